#pragma once
// The one place where the fixed addresses and ports of the design meet the test set-up.
// With KOA_NET_LOOPBACK=1 every IPv4 address a.b.c.d becomes 127.b.c.d, so that simulated
// equipment with its designed addresses ("2.1.1.5") lives on loopback. KOA_NET_PORT_OFFSET=N adds
// N to every port the program connects to or listens on (for running without the right to bind
// ports below 1024, or several instances side by side).
#include <cstdint>
#include <string>
#include <string_view>

namespace os::net {

struct Endpoint {
    std::string host;
    uint16_t port = 0;
};

Endpoint mapEndpoint(std::string_view host, uint16_t port);
uint16_t mapPort(uint16_t port);

}  // namespace os::net
