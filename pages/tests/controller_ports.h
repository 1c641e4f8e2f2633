#pragma once
// Test support: a leased port range where a head controller's ten ports (base + 0 .. 8 and base + 100)
// could be bound on loopback just now, for moving the controllers' ports there with KOA_NET_PORT_OFFSET.
#include <optional>
#include <vector>

#include "frameworklib/tests/net_fixture.h"
#include "oslayer/net/tcp.h"

inline std::optional<net_test::PortRangeLease> FreeControllerPorts() {
    return net_test::PortRangeLease::Claim([](int base) {
        std::vector<os::net::TcpListener> taken;
        for (const int port : {0, 1, 2, 3, 4, 5, 6, 7, 8, 100}) {
            taken.push_back(os::net::TcpListener::listen("127.0.0.1", static_cast<uint16_t>(base + port)));
            if (!taken.back().valid()) return false;
        }
        return true;
    });
}
