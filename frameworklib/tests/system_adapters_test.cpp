/*
 * Checks how a network adapter is picked by name or pattern and how its hardware address becomes a
 * 32-bit number. Matching runs on a fixed list; the address tests use the adapters of the machine,
 * so they assume a loopback adapter called "lo" and nothing about the others.
 */
#include <gtest/gtest.h>

#include "frameworklib/system/adapters.h"

namespace {

TEST(SystemAdapters, PatternMatchingTable) {
    const std::vector<AdapterInfo> adapters = {
        {"Ethernet", {}}, {"DataPort 2", {}}, {"DataPort", {}}, {"lo", {}}};
    struct Case {
        std::string pattern;
        const char* match;  // null: none
    };
    const Case cases[] = {
        {"DataPort*", "DataPort 2"},  // the first whose name begins with it
        {"DataPort", "DataPort"},     // exact name only
        {"DataPort 2", "DataPort 2"},
        {"Data", nullptr},
        {"*", "Ethernet"},
        {"eth*", nullptr},  // names compare with case
        {std::string(64, 'x') + "*", nullptr},
        {"", nullptr},
    };
    // The list order decides between several matches: "DataPort*" gives "DataPort 2" because it
    // stands before "DataPort".
    for (const Case& c : cases) {
        const AdapterInfo* found = MatchAdapter(c.pattern, adapters);
        if (c.match) {
            ASSERT_NE(found, nullptr) << c.pattern;
            EXPECT_EQ(found->name, c.match);
        } else {
            EXPECT_EQ(found, nullptr) << c.pattern;
        }
    }
}

TEST(SystemAdapters, LoopbackAndMissingAdapter) {
    std::string name = "unchanged";
    // The loopback adapter is found; its hardware address is all zeros.
    EXPECT_EQ(GetAdapterMac("lo", &name), 0u);
    EXPECT_EQ(name, "lo");
    name = "unchanged";
    EXPECT_EQ(GetAdapterMac("l*", &name), 0u);
    EXPECT_EQ(name, "lo");
    name = "unchanged";
    // The result 0 is the same as for "lo", so only the untouched name tells that nothing was
    // found. A null name pointer is accepted.
    EXPECT_EQ(GetAdapterMac("koa-missing0", &name), 0u);
    EXPECT_EQ(name, "unchanged");
    EXPECT_EQ(GetAdapterMac("koa-missing0", nullptr), 0u);
}

TEST(SystemAdapters, MacBytesTwoToFive) {
    const std::vector<AdapterInfo> adapters = ListIpv4Adapters();
    for (const AdapterInfo& a : adapters) {
        if (a.name == "lo") continue;
        // Bytes 22 33 44 55 at places two to five give 0x22334455. The first is cast before the
        // shift, since a byte from 0x80 upwards would overflow a signed int.
        const uint32_t expected =
            static_cast<uint32_t>(a.mac[2]) << 24 | a.mac[3] << 16 | a.mac[4] << 8 | a.mac[5];
        EXPECT_EQ(GetAdapterMac(a.name, nullptr), expected) << a.name;
    }
}

}  // namespace
