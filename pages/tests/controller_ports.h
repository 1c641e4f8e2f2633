#pragma once
// Test support: a leased port range where a head controller's ten ports (base + 0 .. 8 and base + 100)
// could be bound on loopback just now, for moving the controllers' ports there with KOA_NET_PORT_OFFSET
// (base - 50000). The range lies above the ephemeral ports and low enough that the offset keeps every
// port of the program within 1 … 65535, as the program requires at its start.
#include <fstream>
#include <optional>
#include <vector>

#include "frameworklib/tests/net_fixture.h"
#include "oslayer/net/tcp.h"

inline std::optional<net_test::PortRangeLease> FreeControllerPorts() {
    int firstEphemeral = 32768, lastEphemeral = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> firstEphemeral >> lastEphemeral;
    constexpr int kHighestOffset = 65535 - 51667;  // the share server's port, the run's highest
    return net_test::PortRangeLease::ClaimBetween(lastEphemeral + 1, 50000 + kHighestOffset, [](int base) {
        std::vector<os::net::TcpListener> taken;
        for (const int port : {0, 1, 2, 3, 4, 5, 6, 7, 8, 100}) {
            taken.push_back(os::net::TcpListener::listen("127.0.0.1", static_cast<uint16_t>(base + port)));
            if (!taken.back().valid()) return false;
        }
        return true;
    });
}
