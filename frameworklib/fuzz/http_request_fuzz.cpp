// Fuzzes the reading of HTTP requests on one connection: request lines, headers, Basic credentials,
// query and form pairs and multipart bodies, read in the pieces the input chooses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frameworklib/fuzz/byte_stream.h"
#include "frameworklib/http/http_request.h"

namespace {

// An upload part lies inside the body, is not empty, and is followed by its delimiter: CR LF, "--" and
// the boundary.
void CheckUploadPart(const HttpRequest& request) {
    if (request.uploadData == nullptr) {
        if (request.uploadLength != 0) std::abort();
        return;
    }
    const char* begin = request.body.data();
    const char* end = begin + request.contentLength;
    if (request.uploadLength <= 0 || request.uploadData < begin ||
        request.uploadData + request.uploadLength > end)
        std::abort();
    const std::string delimiter = std::string("\r\n--") + request.boundary;
    const char* after = request.uploadData + request.uploadLength;
    if (static_cast<size_t>(end - after) < delimiter.size() ||
        delimiter.compare(0, delimiter.size(), after, delimiter.size()) != 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte sets the largest piece a receive hands out.
    const size_t skip = size > 0 ? 1 : 0;
    fuzz::ByteStream stream(data + skip, size - skip, size > 0 ? 1 + data[0] % 64 : 1);
    fuzz::HttpStream source(stream);
    HttpRequest request;
    request.limits.maxBody = 1 << 16;
    request.keepRawCopy = true;
    request.login = [](std::string& name, std::string_view password) {
        return name == "admin" && password == "pw" ? 3 : 0;
    };
    while (request.Read(source)) {
        // What the accessors give is kept, not computed with: any value they return is valid, and
        // arithmetic on it could overflow in the harness itself.
        volatile int keptInt = request.GetInt("a", 0);
        volatile double keptDouble = request.GetDouble("b", 0.0);
        volatile size_t keptLength = std::strlen(request.GetString("c", "", true));
        volatile uint8_t keptBytes = 0;
        for (int32_t i = 0; i < request.uploadLength; ++i)
            keptBytes = static_cast<uint8_t>(keptBytes ^ static_cast<uint8_t>(request.uploadData[i]));
        (void)keptInt, (void)keptDouble, (void)keptLength, (void)keptBytes;
        CheckUploadPart(request);
    }
    return 0;
}
