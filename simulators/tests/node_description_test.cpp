/*
 * Checks the parser that turns a node's text description into its object dictionary, PDO mappings
 * and faults. One complete description is compared with the bytes and identifiers it must yield,
 * then a table of faulty texts and a missing file must leave the description empty and put a
 * reason in the error string. The tests share no state, so they can run in any order.
 */
#include "simulators/canopen/node_description.h"

#include <gtest/gtest.h>

namespace {

TEST(NodeDescription, ReadsObjectsPdosFaultsAndAddsTheCommunicationObjects) {
    const auto r = sim::parseNodeDescription(R"(# a drive
node 0x05
name Feed drive
heartbeat 100
object 0x6040 0 u16 rw 0x000F   # control word
object 0x6064 0 i32 ro -12
object 0x1008 0 string const "Feed drive"
object 0x2F00 0 domain rw 0102A0FF
tpdo 1 +0x180 0x6064:0 0x6040:0
rpdo 1 0x205 0x6040:0
fault delay 30
fault abort 0x2F00 0 0x08000020
)");
    // Stops the test here on a parse error, since the next line dereferences the result.
    ASSERT_TRUE(r.description) << r.error;
    const auto& d = *r.description;
    EXPECT_EQ(d.node, 5);
    EXPECT_EQ(d.name, "Feed drive");
    EXPECT_EQ(d.objects.at({0x6040, 0}).value, (std::vector<uint8_t>{0x0F, 0x00}));
    // Values are stored least significant byte first: -12 as i32 is 0xFFFFFFF4, hence F4 FF FF FF.
    EXPECT_EQ(d.objects.at({0x6064, 0}).value, (std::vector<uint8_t>{0xF4, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(d.objects.at({0x1008, 0}).value,
              (std::vector<uint8_t>{'F', 'e', 'e', 'd', ' ', 'd', 'r', 'i', 'v', 'e'}));
    EXPECT_EQ(d.objects.at({0x2F00, 0}).value, (std::vector<uint8_t>{0x01, 0x02, 0xA0, 0xFF}));
    // No object line gives 0x1017; its two bytes come from "heartbeat 100".
    EXPECT_EQ(d.objects.at({0x1017, 0}).value, (std::vector<uint8_t>{100, 0}));
    EXPECT_TRUE(d.objects.count({0x1000, 0}) && d.objects.count({0x1016, 1}) && d.objects.count({0x1018, 4}));
    ASSERT_EQ(d.tpdos.size(), 1u);
    // A leading + adds the node number: 0x180 + 5 = 0x185. The rpdo line has no +, so its 0x205
    // stays as written.
    EXPECT_EQ(d.tpdos[0].cobId, 0x185);
    EXPECT_EQ(d.tpdos[0].objects, (std::vector<sim::ObjectKey>{{0x6064, 0}, {0x6040, 0}}));
    EXPECT_EQ(d.rpdos.at(0).cobId, 0x205);
    EXPECT_EQ(d.faults.sdoDelayMs, 30u);
    EXPECT_EQ(d.faults.aborts.at({0x2F00, 0}), 0x08000020u);
}

TEST(NodeDescription, BadLinesAreNamedWithTheirNumber) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Numeric cases sit just past a limit: 256 for u8, -129 for i8, three u32 making 12 bytes, and
    // +0x7FF on node 1 giving 0x800.
    const Case cases[] = {
        {"object 1 0 u8 rw 1\n", "no 'node' statement"},
        {"node 0\n", "line 1: '0' is out of range"},
        {"node 128\n", "line 1: '128' is out of range"},
        {"node 1\nobject 0x2000 0 u8 rw 256\n", "line 2: '256' is out of range"},
        {"node 1\nobject 0x2000 0 i8 rw -129\n", "line 2: '-129' is out of range"},
        {"node 1\nobject 0x2000 0 float rw 1\n", "line 2: unknown type 'float'"},
        {"node 1\nobject 0x2000 0 u8 rx 1\n", "line 2: unknown access 'rx'"},
        {"node 1\nobject 0x2000 0 string rw \"open\n", "line 2: unterminated string"},
        {"node 1\nobject 0x2000 0 domain rw 123\n", "line 2: bad domain value"},
        {"node 1\nobject 0x2000 0 u8 rw 1\nobject 0x2000 0 u8 rw 2\n", "line 3: object described twice"},
        {"node 1\nobject 0x2000 0 u32 rw\ntpdo 1 0x181 0x2000:0 0x2000:0 0x2000:0\n",
         "more than 8 bytes mapped"},
        {"node 1\ntpdo 1 0x181 0x2000:0\n", "object cannot be mapped"},
        {"node 1\nobject 0x2000 0 string rw \"x\"\nrpdo 1 0x201 0x2000:0\n", "object cannot be mapped"},
        {"node 1\ntpdo 1 +0x7FF\n", "COB-ID above 0x7FF"},
        {"node 1\nfault melt\n", "line 2: unknown fault 'melt'"},
        {"node 1\nwhatever\n", "line 2: unknown statement 'whatever'"},
        {"node 1\nobject 0x2000 0 u8 rw 0x\n", "line 2: '0x' is no number"},
        {"node 1\nobject 0x2000 0 u64 rw -9223372036854775809\n", "out of range"},
    };
    for (const auto& c : cases) {
        const auto r = sim::parseNodeDescription(c.text);
        EXPECT_FALSE(r.description) << c.text;
        // Searches for a substring, so a table entry may leave out the line number.
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.text << " -> " << r.error;
    }
}

TEST(NodeDescription, MissingFileIsAnError) {
    const auto r = sim::loadNodeDescription("/nonexistent/node.txt");
    EXPECT_FALSE(r.description);
    EXPECT_NE(r.error.find("cannot read"), std::string::npos);
}

}  // namespace
