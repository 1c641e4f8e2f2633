// Arbitrary bytes as a forward target's reply, relayed to a browser that takes at most a chosen number
// of bytes. The first byte: whether the browser's request ends the connection (bit 7) and the largest
// piece a receive hands out; the second: the browser's limit in 64-byte steps (0: none). A reply relayed
// whole has one head end, its body of the length its head gave, and, when the connection ends, exactly
// one "Connection:" line, which says close.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "frameworklib/fuzz/byte_stream.h"
#include "frameworklib/http/http_relay.h"

namespace {

constexpr size_t kMaxHead = 4096;

bool IsConnectionLine(std::string_view line) {
    return line.size() >= 11 && strncasecmp(line.data(), "Connection:", 11) == 0;
}

void CheckWholeReply(const std::string& sent, bool closing) {
    const size_t headEnd = sent.find("\r\n\r\n");
    if (headEnd == std::string::npos || headEnd + 4 > kMaxHead + HttpRequest::kMaxLine + 64) __builtin_trap();
    int64_t length = 0;
    int connectionLines = 0;
    for (size_t at = 0; at < headEnd + 2;) {
        const size_t end = sent.find("\r\n", at);
        const std::string_view line(sent.data() + at, end - at);
        if (const int64_t value = http::RelayedContentLength(line); value >= 0) length = value;
        if (IsConnectionLine(line)) {
            ++connectionLines;
            if (closing && line != "Connection: close") __builtin_trap();
        }
        at = end + 2;
    }
    if (closing && connectionLines != 1) __builtin_trap();
    if (sent.size() - (headEnd + 4) != static_cast<size_t>(length)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool closing = data[0] & 0x80;
    const size_t limit = data[1] * size_t{64};
    fuzz::ByteStream stream(data + 2, size - 2, 1 + data[0] % 64);
    fuzz::HttpStream target(stream);
    std::string sent;
    const auto send = [&](const char* bytes, size_t n) {
        if (limit != 0 && sent.size() + n > limit) return false;
        sent.append(bytes, n);
        return true;
    };
    const http::Relay relay = http::RelayReply(target, send, closing, kMaxHead);
    if (relay == http::Relay::kNothingSent && !sent.empty()) __builtin_trap();
    if (relay == http::Relay::kDone) CheckWholeReply(sent, closing);
    return 0;
}
