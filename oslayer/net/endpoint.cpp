#include "oslayer/net/endpoint.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

namespace os::net {

static long envNumber(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : 0;
}

namespace {

// KOA_NET_PORT_OFFSET as given: its text, and its value when the text is a whole number (an optional
// sign and decimal digits, nothing else) that fits 64 bits. Unset or empty is 0.
struct PortOffset {
    std::string text;
    std::optional<int64_t> value;
};

PortOffset portOffset() {
    const char* v = std::getenv("KOA_NET_PORT_OFFSET");
    if (v == nullptr || *v == '\0') return {"", 0};
    PortOffset offset{v, std::nullopt};
    const std::string_view text(v);
    const bool plus = text.front() == '+';
    const char* first = text.data() + (plus ? 1 : 0);
    const char* last = text.data() + text.size();
    if (plus && first != last && *first == '-') return offset;  // "+-5"
    int64_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (end != last) return offset;  // nothing, or something after the digits
    if (error == std::errc())
        offset.value = value;
    else if (error == std::errc::result_out_of_range)  // a whole number beyond 64 bits
        offset.value =
            *first == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return offset;
}

// The port moved by a valid offset, when that stays within 1 … 65535.
std::optional<uint16_t> moved(uint16_t port, const PortOffset& offset) {
    if (!offset.value) return std::nullopt;
    // A port and an offset within ±2^62 cannot overflow; a larger offset moves every port out anyway.
    constexpr int64_t kLimit = int64_t{1} << 62;
    if (*offset.value > kLimit || *offset.value < -kLimit) return std::nullopt;
    const int64_t mapped = int64_t{port} + *offset.value;
    if (mapped <= 0 || mapped > 65535) return std::nullopt;
    return static_cast<uint16_t>(mapped);
}

}  // namespace

std::optional<uint16_t> movedPort(uint16_t port) {
    return moved(port, portOffset());
}

uint16_t mapPort(uint16_t port) {
    return movedPort(port).value_or(port);
}

std::string portOffsetError(std::initializer_list<NamedPort> ports) {
    const PortOffset offset = portOffset();
    if (!offset.value)
        return "KOA_NET_PORT_OFFSET=\"" + offset.text + "\" is not a whole number of ports to move by";
    for (const NamedPort& p : ports) {
        if (moved(p.port, offset)) continue;
        std::string to = "out of range";
        if (*offset.value > -(int64_t{1} << 62) && *offset.value < (int64_t{1} << 62))
            to = "to " + std::to_string(int64_t{p.port} + *offset.value);
        return "KOA_NET_PORT_OFFSET=" + offset.text + " moves port " + std::to_string(p.port) + " (" +
               p.name + ") " + to + ", outside 1 … 65535";
    }
    return {};
}

Endpoint mapEndpoint(std::string_view host, uint16_t port) {
    Endpoint out{std::string(host), mapPort(port)};
    in_addr addr{};
    if (envNumber("KOA_NET_LOOPBACK") == 1 && inet_pton(AF_INET, out.host.c_str(), &addr) == 1) {
        const auto pos = out.host.find('.');
        out.host = "127" + out.host.substr(pos);
    }
    return out;
}

}  // namespace os::net
