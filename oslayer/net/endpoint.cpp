#include "oslayer/net/endpoint.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <string>

namespace os::net {

static long envNumber(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : 0;
}

uint16_t mapPort(uint16_t port) {
    const long mapped = port + envNumber("KOA_NET_PORT_OFFSET");
    return mapped > 0 && mapped < 65536 ? static_cast<uint16_t>(mapped) : port;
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
