#pragma once
// The one place where the fixed addresses and ports of the design meet the test set-up.
// With KOA_NET_LOOPBACK=1 every IPv4 address a.b.c.d becomes 127.b.c.d, so that simulated
// equipment with its designed addresses ("2.1.1.5") lives on loopback. KOA_NET_PORT_OFFSET=N adds
// N to every port the program connects to or listens on (for running without the right to bind
// ports below 1024, or several instances side by side).
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace os::net {

struct Endpoint {
    std::string host;
    uint16_t port = 0;
};

// A designed port with what it is for, as an error names it.
struct NamedPort {
    uint16_t port = 0;
    const char* name = "";
};

Endpoint mapEndpoint(std::string_view host, uint16_t port);
// The port moved by the offset; the port itself where the offset would move it out of 1 … 65535 or is
// not a whole number (programs refuse such an offset at their start, see portOffsetError).
uint16_t mapPort(uint16_t port);
// The port moved by the offset; nothing when the offset moves it out of 1 … 65535 or is not a whole
// number.
std::optional<uint16_t> movedPort(uint16_t port);
// Empty when the offset is a whole number (an optional sign and decimal digits, nothing else; unset or
// empty is 0) that moves every port within 1 … 65535, else an error naming the value given and, for a
// number, the first port that leaves the range.
std::string portOffsetError(std::initializer_list<NamedPort> ports);

}  // namespace os::net
