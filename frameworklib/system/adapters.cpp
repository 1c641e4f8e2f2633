/*
 * Lists the machine's network interfaces that carry an IPv4 address and picks one by name to get
 * part of its MAC address. getifaddrs reports an interface's hardware address and its IPv4
 * addresses as separate entries, so ListIpv4Adapters merges them by interface name. GetAdapterMac
 * takes a fresh list on each call and lets MatchAdapter choose from it, so nothing is cached
 * between calls.
 */
#include "frameworklib/system/adapters.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kMaxPattern = 63;

// Finds the entry of that name or appends one with a zero MAC. The reference holds only until the
// next append, which may move the vector's elements.
AdapterInfo& adapterNamed(std::vector<AdapterInfo>& list, const char* name) {
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const AdapterInfo& a) { return a.name == name; });
    if (it != list.end()) return *it;
    return list.emplace_back(AdapterInfo{name, {}});
}

}  // namespace

std::vector<AdapterInfo> ListIpv4Adapters() {
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return {};
    std::vector<AdapterInfo> seen;  // every interface, with its hardware address when it has one
    std::vector<std::string> ipv4;  // names with an IPv4 address, in order
    for (const ifaddrs* ifa = all; ifa; ifa = ifa->ifa_next) {
        // An interface without an address has a null ifa_addr, which must be skipped before its
        // family is read.
        if (!ifa->ifa_addr || !ifa->ifa_name) continue;
        AdapterInfo& adapter = adapterNamed(seen, ifa->ifa_name);
        if (ifa->ifa_addr->sa_family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
            // Hardware addresses of any other length are not copied, so mac stays zero for them.
            if (link->sll_halen == adapter.mac.size()) std::memcpy(adapter.mac.data(), link->sll_addr, 6);
        } else if (ifa->ifa_addr->sa_family == AF_INET &&
                   std::find(ipv4.begin(), ipv4.end(), ifa->ifa_name) == ipv4.end()) {
            ipv4.emplace_back(ifa->ifa_name);
        }
    }
    ::freeifaddrs(all);
    std::vector<AdapterInfo> result;
    for (const std::string& name : ipv4) result.push_back(adapterNamed(seen, name.c_str()));
    return result;
}

const AdapterInfo* MatchAdapter(std::string_view pattern, const std::vector<AdapterInfo>& adapters) {
    const size_t star = pattern.find('*');
    const bool prefix = star != std::string_view::npos;
    // Without a star, substr gets npos as its length and text is the whole pattern.
    const std::string_view text = pattern.substr(0, star);
    if (text.size() > kMaxPattern) return nullptr;
    for (const AdapterInfo& a : adapters) {
        if (prefix ? a.name.starts_with(text) : a.name == text) return &a;
    }
    return nullptr;
}

uint32_t GetAdapterMac(std::string_view pattern, std::string* name) {
    const std::vector<AdapterInfo> adapters = ListIpv4Adapters();
    const AdapterInfo* adapter = MatchAdapter(pattern, adapters);
    if (!adapter) return 0;
    if (name) *name = adapter->name;
    const auto& m = adapter->mac;
    // For 00:11:22:33:44:55 the result is 0x22334455.
    return static_cast<uint32_t>(m[2]) << 24 | static_cast<uint32_t>(m[3]) << 16 |
           static_cast<uint32_t>(m[4]) << 8 | m[5];
}
