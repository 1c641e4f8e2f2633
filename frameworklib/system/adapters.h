#pragma once
// Network adapters of the framework's system helpers: the MAC address of an IPv4 adapter found by name.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct AdapterInfo {
    std::string name;
    std::array<uint8_t, 6> mac{};
};

// The adapters that have an IPv4 address, in the system's order.
std::vector<AdapterInfo> ListIpv4Adapters();

// The first adapter whose name equals `pattern`, or begins with its text before a '*' (a prefix
// pattern). Patterns of more than 63 characters before the end or the '*' match nothing.
const AdapterInfo* MatchAdapter(std::string_view pattern, const std::vector<AdapterInfo>& adapters);

// Bytes 2 to 5 of the matching adapter's MAC address, byte 2 most significant; 0 when none matches.
// `name`, when given, receives the adapter's name.
uint32_t GetAdapterMac(std::string_view pattern, std::string* name);
