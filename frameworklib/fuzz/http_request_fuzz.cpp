// Fuzzes the reading of HTTP requests on one connection: request lines, headers, Basic credentials,
// query and form pairs and multipart bodies, read in the pieces the input chooses.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "frameworklib/http/http_request.h"

namespace {

// The input as a connection: its first byte sets the largest piece a receive hands out.
class FuzzSource final : public HttpByteSource {
  public:
    FuzzSource(const uint8_t* data, size_t size) : data_(data), size_(size) {
        if (size_ > 0) {
            step_ = 1 + data_[0] % 64;
            at_ = 1;
        }
    }
    int Receive(void* buffer, uint32_t length, bool waitAll) override {
        const size_t left = size_ - at_;
        if (left == 0) return -1;
        size_t n = std::min<size_t>(length, left);
        if (!waitAll) n = std::min(n, step_);
        if (waitAll && n < length) {
            at_ = size_;
            return -1;
        }
        std::memcpy(buffer, data_ + at_, n);
        at_ += n;
        return static_cast<int>(n);
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t step_ = 1;
    size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSource source(data, size);
    HttpRequest request;
    request.limits.maxBody = 1 << 16;
    request.keepRawCopy = true;
    request.login = [](std::string& name, std::string_view password) {
        return name == "admin" && password == "pw" ? 3 : 0;
    };
    while (request.Read(source)) {
        volatile int sink = request.GetInt("a", 0);
        sink = sink + static_cast<int>(request.GetDouble("b", 0.0));
        const char* text = request.GetString("c", "", true);
        sink = sink + static_cast<int>(std::strlen(text));
        for (int32_t i = 0; i < request.uploadLength; ++i) sink = sink + request.uploadData[i];
        (void)sink;
    }
    return 0;
}
