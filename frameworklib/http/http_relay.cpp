#include "frameworklib/http/http_relay.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

namespace http {

namespace {

constexpr uint32_t kRelayChunk = 2048;
constexpr std::string_view kConnectionClose = "Connection: close\r\n";

// A single head line: false on a receive failure or a line over HttpRequest::kMaxLine characters.
bool ReadLine(HttpByteSource& from, std::string& line) {
    line.clear();
    for (;;) {
        char c = 0;
        if (from.Receive(&c, 1, true) < 1) return false;
        if (c == '\n') return true;
        if (c == '\r') continue;
        if (line.size() >= HttpRequest::kMaxLine) return false;
        line += c;
    }
}

// Whether the head line is the header `name` (with its colon), in any case.
bool IsHeader(std::string_view line, std::string_view name) {
    return line.size() >= name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0;
}

}  // namespace

int64_t RelayedContentLength(std::string_view line) {
    static constexpr std::string_view kName = "Content-Length:";
    if (!IsHeader(line, kName)) return -1;
    std::string_view value = line.substr(kName.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    int64_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    return error == std::errc() && length > 0 ? length : 0;
}

Relay RelayReply(HttpByteSource& target, const RelaySend& send, bool closing, size_t maxHead) {
    std::string head;
    std::string line;
    int64_t remaining = 0;
    bool whole = false;
    size_t read = 0;  // as sent on: every line end two bytes
    while (read <= maxHead && ReadLine(target, line)) {
        read += line.size() + 2;
        // What an earlier reply left after the length of its body: no head yet.
        if (line.empty() && head.empty()) continue;
        if (line.empty()) {
            // The browser is told that the connection ends, whatever the target said of its own link.
            if (closing) head += kConnectionClose;
            head += "\r\n";
            whole = true;
            break;
        }
        if (const int64_t length = RelayedContentLength(line); length >= 0) remaining = length;
        if (closing && IsHeader(line, "Connection:")) continue;
        head += line;
        head += "\r\n";
    }
    if (head.empty()) return Relay::kNothingSent;
    if (!send(head.data(), head.size()) || !whole) return Relay::kBroken;
    std::array<char, kRelayChunk> buffer;
    while (remaining > 0) {
        const auto chunk = static_cast<uint32_t>(std::min<int64_t>(remaining, kRelayChunk));
        if (target.Receive(buffer.data(), chunk, true) != static_cast<int>(chunk) ||
            !send(buffer.data(), chunk))
            return Relay::kBroken;
        remaining -= chunk;
    }
    return Relay::kDone;
}

}  // namespace http
