#pragma once
// The neighbour (ARP) table of the system, the Linux counterpart of asking a host's hardware address.
// Nothing is sent: the kernel's table is read, so an address it does not know yet is simply not found.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace os::net {

using HardwareAddress = std::array<uint8_t, 6>;

// The hardware address of a dotted IPv4 address from a neighbour table in the format of /proc/net/arp;
// nothing when the address has no complete entry.
std::optional<HardwareAddress> findNeighbour(std::string_view table, std::string_view address);
// The same from the system's table; nothing when it cannot be read.
std::optional<HardwareAddress> lookupNeighbour(std::string_view address);

}  // namespace os::net
