#include "oslayer/net/endpoint.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace os::net {

static long envNumber(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : 0;
}

// The offset, held within ±2^20 so that no sum overflows (any offset that large is refused anyway).
static long portOffset() {
    constexpr long kLimit = 1L << 20;
    return std::clamp(envNumber("KOA_NET_PORT_OFFSET"), -kLimit, kLimit);
}

std::optional<uint16_t> movedPort(uint16_t port) {
    const long mapped = port + portOffset();
    if (mapped <= 0 || mapped > 65535) return std::nullopt;
    return static_cast<uint16_t>(mapped);
}

uint16_t mapPort(uint16_t port) {
    return movedPort(port).value_or(port);
}

std::string portOffsetError(std::initializer_list<NamedPort> ports) {
    for (const NamedPort& p : ports) {
        if (movedPort(p.port)) continue;
        const long offset = portOffset();
        return "KOA_NET_PORT_OFFSET=" + std::to_string(offset) + " moves port " + std::to_string(p.port) +
               " (" + p.name + ") to " + std::to_string(p.port + offset) + ", outside 1 … 65535";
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
