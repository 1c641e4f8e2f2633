/*
 * Looks up an IPv4 neighbour's hardware address in the kernel's ARP table. lookupNeighbour takes
 * the text of /proc/net/arp and hands it to findNeighbour, which parses it line by line and needs
 * no system access, so it works on any table text.
 */
#include "oslayer/net/arp.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace os::net {

namespace {

constexpr unsigned kEntryComplete = 0x2;  // ATF_COM

std::optional<HardwareAddress> parseHardware(const std::string& text) {
    HardwareAddress out{};
    unsigned b[6];
    char tail;
    // The extra %c catches trailing characters: "00:11:22:33:44:55" converts exactly 6 fields,
    // while "00:11:22:33:44:55x" converts 7 and is refused.
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
                    &tail) != 6)
        return std::nullopt;
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(b[i]);
    return out;
}

}  // namespace

std::optional<HardwareAddress> findNeighbour(std::string_view table, std::string_view address) {
    std::istringstream in{std::string(table)};
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string ip, type, flags, hardware;
        // Columns after the hardware address are ignored; a line with fewer than four is skipped.
        if (!(fields >> ip >> type >> flags >> hardware) || ip != address) continue;
        unsigned long f = 0;
        try {
            f = std::stoul(flags, nullptr, 16);
        } catch (...) {
            continue;
        }
        // The flags are a bit set, so 0x6 also counts as complete. An incomplete entry does not
        // end the search, since a later line may hold the same address.
        if (f & kEntryComplete) return parseHardware(hardware);
    }
    return std::nullopt;
}

std::optional<HardwareAddress> lookupNeighbour(std::string_view address) {
    std::ifstream file("/proc/net/arp");
    if (!file) return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    return findNeighbour(text.str(), address);
}

}  // namespace os::net
