// The KTB112 I/O base board driver against the simulated base board: the groups and points of the
// module list, each module kind's configuration written at start-up, the board's own kinds with their
// "not ready" answers, mapping by module and point, and numbers outside their ranges.
#include <gtest/gtest.h>

#include "devices/ktb/ktb112.h"
#include "devices/tests/can_driver_fixture.h"
#include "simulators/canopen/ktb112_model.h"

namespace {

// The driver takes its node from the end of "ixxat_can:21", so this number and that string must
// change together.
constexpr uint8_t kNode = 21;
using Download = sim::KtbBoardModel::Download;
// The index is the position minus one and the value is the module's kind: 1 for a KTB106, 2 for a
// KTB105, 3 for a KTB107, 4 for a KTB131 and 0 for an empty position.
constexpr sim::Ktb112Kinds kIoModule = {1, 4, 2, 0, 0, 0, 0, 0};  // "1:106,2:131,3:105"

// The configuration of a fresh board with a KTB106 at 1, a KTB131 at 2 and a KTB105 at 3.
std::vector<Download> FreshConfiguration() {
    // Each entry is object index, subindex and value. The last hex digit of the index is the
    // position and the digit before it follows the module type: 0x2042 is a KTB131 at position 2.
    // The tests compare whole lists, so the order of the writes counts too, and one test cuts out
    // the KTB131 by its place in this list.
    return {
        {0x2021, 3, 10}, {0x2021, 4, 5},                        // KTB106: D refresh, DI filter
        {0x2042, 9, 10}, {0x2042, 10, 8},     {0x2042, 12, 0},  // KTB131: refresh, filter, inhibit
        {0x2042, 13, 0}, {0x2042, 14, 0},     {0x2042, 15, 0}, {0x2042, 16, 0},  // thresholds 1-4
        {0x2033, 3, 10}, {0x2033, 4, 0xFFFF}, {0x2033, 5, 0},  // KTB105: refresh, error words
    };
}

struct Ktb112Test : ::testing::Test {
    Ktb112Test() { bench.automation.AddDriver(&driver); }

    // The board is looked up when the test connects, so a test can put another model in its place
    // beforehand.
    bool Connect() { return bench.Connect({board}); }

    CanDriverBench bench{"ktb112"};
    KTB112 driver{bench.manager, "IO Module", 2100, "ixxat_can:21", "1:106,2:131,3:105"};
    std::shared_ptr<sim::Ktb112Model> board = std::make_shared<sim::Ktb112Model>(kNode, "0103", kIoModule);
};

// The code selects what is listed: kGroup gives the module titles, 1 the single-bit points and 16
// the 16-bit words. Entries without a name are left out.
std::vector<std::string> Names(const ZRFdrv& driver, int32_t code) {
    std::vector<std::string> names;
    for (const ZRFdrv::IOEntry& e : driver.GetIOList(nullptr, nullptr))
        if (e.code == code && e.named) names.push_back(e.name);
    return names;
}

}  // namespace

TEST(Ktb112ModuleList, GivesTheKindOfEachListedPosition) {
    struct Case {
        const char* list;
        sim::Ktb112Kinds kinds;
        std::vector<int> refused;
    };
    const Case cases[] = {
        {"1:106,2:131,3:105", {1, 4, 2, 0, 0, 0, 0, 0}, {}},
        {"1:106,2:131,3:105,4:105", {1, 4, 2, 2, 0, 0, 0, 0}, {}},
        {"4:107,8:131", {0, 0, 0, 3, 0, 0, 0, 4}, {}},
        {"1:106,2:999,3:105", {1, 0, 2, 0, 0, 0, 0, 0}, {}},  // an unknown module leaves its position empty
        {"1:106,x:105,3:105", {1, 0, 0, 0, 0, 0, 0, 0}, {}},  // reading stops at the first bad entry
        {"1:106,9:105,0:131", {1, 0, 0, 0, 0, 0, 0, 0}, {9, 0}},
        {"1:106,1:106,1:106,1:106,1:106,1:106,1:106,1:106,2:105", {1, 0, 0, 0, 0, 0, 0, 0}, {}},  // 8 entries
        {"", {}, {}},
        {nullptr, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list ? c.list : "(null)");
        std::vector<int> refused;
        // Only position numbers outside 1-8 go into the refused list, in the order read. An
        // unknown module type or a malformed entry leaves no trace there. Entries are counted even
        // when they repeat a position, so the ninth one, 2:105, is not read.
        EXPECT_EQ(KTB112::ParseModuleList(c.list, &refused), c.kinds);
        EXPECT_EQ(refused, c.refused);
    }
}

TEST_F(Ktb112Test, TheModuleListGivesTheGroupsPointsAndPdos) {
    EXPECT_EQ(
        Names(driver, IOPoint::kGroup),
        (std::vector<std::string>{"Digital in KTB106:1", "Analog in/out KTB131:2", "Digital out KTB105:3"}));
    const std::vector<std::string> bits = Names(driver, 1);
    // 16 inputs of the KTB106 and 16 outputs of the KTB105; the KTB131 adds no bits.
    ASSERT_EQ(bits.size(), 32u);
    EXPECT_EQ(bits[0], "D.IN:1:1");
    EXPECT_EQ(bits[15], "D.IN:1:16");
    EXPECT_EQ(bits[16], "D.OUT:3:1");
    EXPECT_EQ(Names(driver, 16),
              (std::vector<std::string>{"A.IN:2:1", "A.IN:2:2", "A.IN:2:3", "A.IN:2:4", "A.OUT:2:1",
                                        "A.OUT:2:2", "A.OUT:2:3", "A.OUT:2:4"}));
    // Points are found in their module's PDO.
    EXPECT_EQ(driver.FindIOAddress("D.IN:1:16", kIOInput), PackIOAddress(false, 0, kNode, 0, 15, 1));
    // The address holds direction, a zero, node, PDO, first bit and width. The PDO is the position
    // minus one and the bit follows from the channel: output 4 of module 2 is in PDO 1 at bit (4 -
    // 1) * 16 = 48.
    EXPECT_EQ(driver.FindIOAddress("A.OUT:2:4", kIOOutput), PackIOAddress(true, 0, kNode, 1, 48, 16));
    EXPECT_EQ(driver.FindIOAddress("D.OUT:3:1", kIOOutput), PackIOAddress(true, 0, kNode, 2, 0, 1));

    const ACC_DEV& device = *driver.device;
    EXPECT_EQ(device.model, "KTB112");
    EXPECT_EQ(device.gatewayNodeRecord.kind, 1);
    // The kind of position 1 stands in its own field and the array holds positions 2-8, so
    // "1:106,2:131,3:105" gives kind 1 and then 4, 2 and zeros.
    EXPECT_EQ(device.gatewayNodeRecord.pdo, (std::array<uint8_t, 7>{4, 2, 0, 0, 0, 0, 0}));
    // These are the base identifiers by position, without the node number. The fifth pair jumps to
    // 0x680 and 0x780, as 0x580 and 0x600 are CANopen's default SDO identifiers. From the sixth
    // on, the bases lie 0x40 above the first ones.
    const uint16_t rx[] = {0x180, 0x280, 0x380, 0x480, 0x680, 0x1C0, 0x2C0, 0x3C0};
    const uint16_t tx[] = {0x200, 0x300, 0x400, 0x500, 0x780, 0x240, 0x340, 0x440};
    ASSERT_EQ(device.rxCount, 8);
    ASSERT_EQ(device.txCount, 8);
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(device.rx[n].cobId, rx[n]);
        EXPECT_EQ(device.rx[n].flags, kRxDirect);
        EXPECT_EQ(device.tx[n].cobId, tx[n]);
    }
}

TEST_F(Ktb112Test, AFreshBoardGetsEachKindsConfiguration) {
    ASSERT_TRUE(Connect()) << bench.manager.LastErrorCode();
    EXPECT_EQ(driver.Version(), "KTB112 V0103");
    EXPECT_EQ(board->downloads(), FreshConfiguration());
    EXPECT_TRUE(bench.app.Records().empty());
}

TEST_F(Ktb112Test, TheKeysReachTheirModules) {
    // The numbers after the key are module, channel and value. A KTB131 threshold is written as
    // its low byte only: 700 is 0x2BC, so 0xBC = 188 is sent to subindex 15, channel 3.
    driver.SetConfig("AI Threshold", 2, 3, 700);
    // Keys match without regard to case, and module 0 addresses all eight positions. Output 5 is
    // bit 4, so clearing it turns the default 0xFFFF into 0xFFEF, also at positions that hold no
    // output module.
    driver.SetConfig("do keep last on error", 0, 5, 0);  // every position
    // Output 2 is bit 1, which gives the error value 0x0002.
    driver.SetConfig("DO Set Value On Error", 3, 2, 1);
    driver.SetConfig("D Refresh", 1, 20, 0);
    driver.SetConfig("A Refresh", 2, 30, 0);
    // Given for all positions, but in the expected writes only the KTB131 has an analog filter to
    // take it.
    driver.SetConfig("AI Filter", 0, 3, 0);
    driver.SetConfig("DI Filter", 1, 7, 0);
    driver.SetConfig("AI Inhibit Time", 2, 12, 0);
    driver.SetConfig("DI Inhibit Time", 1, 9, 0);  // stored, not sent
    driver.SetConfig("Unknown Key", 1, 1, 1);
    for (int m = 1; m <= 8; ++m) EXPECT_EQ(driver.Settings(m).io.doErrorMode, 0xFFEF) << m;
    EXPECT_EQ(driver.Settings(1).io.diInhibitTime, 9);
    ASSERT_TRUE(Connect());
    const std::vector<Download> expected = {
        {0x2021, 3, 20}, {0x2021, 4, 7},                                                  //
        {0x2042, 9, 30}, {0x2042, 10, 3},     {0x2042, 12, 12},                           //
        {0x2042, 13, 0}, {0x2042, 14, 0},     {0x2042, 15, 700 & 0xFF}, {0x2042, 16, 0},  // 188
        {0x2033, 3, 10}, {0x2033, 4, 0xFFEF}, {0x2033, 5, 0x0002},                        //
    };
    EXPECT_EQ(board->downloads(), expected);
}

TEST_F(Ktb112Test, NumbersOutsideTheirRangesAreRefusedWithALogLine) {
    const LogLines log;
    // The log may already hold lines, so the count at the end starts from this mark.
    const uint32_t mark = GetLog()->Posted();
    struct Case {
        std::vector<int32_t> values;
        const char* key;
        const char* line;
    };
    const Case cases[] = {
        {{9, 1, 5}, "AI Threshold", "AI Threshold: module 9 refused (0-8)"},
        {{-1, 3}, "DO Keep Last On Error", "DO Keep Last On Error: module -1 refused (0-8)"},
        {{2, 5, 100}, "AI Threshold", "AI Threshold: channel 5 refused (1-4)"},
        {{0, 17, 1}, "DO Set Value On Error", "DO Set Value On Error: output 17 refused (1-16)"},
        {{0, 0}, "DO Keep Last On Error", "DO Keep Last On Error: output 0 refused (1-16)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The call returns 1 for refused numbers as well, so here the log line is what tells of
        // the refusal.
        EXPECT_EQ(driver.SetConfigValues(c.key, c.values), 1);
        EXPECT_TRUE(log.Contains(c.line));
    }
    // Two of the refused calls addressed all positions, so each module is checked for its
    // defaults: a partly applied call would show here.
    for (int m = 1; m <= 8; ++m) {
        EXPECT_EQ(driver.Settings(m).io.doErrorMode, 0xFFFF);
        EXPECT_EQ(driver.Settings(m).io.doErrorValue, 0);
        EXPECT_EQ(driver.Settings(m).io.aiThreshold, (std::array<int32_t, 4>{}));
    }
    // A refused output of all positions is logged once.
    int lines = 0;
    ZRFlog::LogEntry entry;
    // ReadEntry comes first in the condition, so the text is compared only for an entry that could
    // be read. Each match adds 1.
    for (uint32_t k = mark; k < GetLog()->Posted(); ++k)
        lines += GetLog()->ReadEntry(k, entry) &&
                 std::string(entry.text) == "DO Set Value On Error: output 17 refused (1-16)";
    EXPECT_EQ(lines, 1);
}

TEST_F(Ktb112Test, PointsMoveWithTheirModulesProcessData) {
    // The 7 marks variables that must stay unconnected. A mapped digital point would be written as
    // 0 or 1, and the analog one would take the module's word, so a 7 that survives the cycles
    // shows that nothing was bound.
    std::atomic<uint8_t> in16{0}, out1{0}, mediaForward{0}, wrongKind{7}, wrongModule{7}, wrongIndex{7};
    std::atomic<uint16_t> analogIn3{0}, analogOut4{0}, analogOnDigital{7};
    driver.MapDigitalInput(1, 16, &in16);
    driver.MapDigitalOutput(3, 1, &out1);
    // The point is output 16 of module 3 under a name of its own. That name replaces the standard
    // one, which is why "D.OUT:3:16" is no longer found below.
    driver.AddDigitalOutput(3, 16, &mediaForward, "Media fwd");
    driver.MapAnalogInput(2, 3, &analogIn3);
    driver.MapAnalogOutput(2, 4, &analogOut4);
    {
        const LogLines log;
        driver.MapDigitalInput(2, 1, &wrongKind);  // a KTB131 has no digital points
        driver.MapDigitalInput(9, 1, &wrongModule);
        driver.MapDigitalInput(1, 17, &wrongIndex);
        driver.MapAnalogInput(1, 1, &analogOnDigital);
        EXPECT_TRUE(log.Contains("MapDigitalInput: the module at position 2 has no such points"));
        EXPECT_TRUE(log.Contains("MapDigitalInput: module 9 refused (1-8)"));
        EXPECT_TRUE(log.Contains("MapDigitalInput: point 17 of module 1 refused (1-16)"));
        EXPECT_TRUE(log.Contains("MapAnalogInput: the module at position 1 has no such points"));
    }
    EXPECT_NE(driver.FindIOAddress("Media fwd", kIOOutput), 0u);
    EXPECT_EQ(driver.FindIOAddress("D.OUT:3:16", kIOOutput), 0u);
    ASSERT_TRUE(Connect());
    board->setSent(1, 0x8000);                           // D.IN:1:16
    // Channel 3 starts at bit 32. With the lower 32 bits all ones, a wrong shift or a missing mask
    // would not give 0x0ABC.
    board->setSent(2, 0xFFFFFFFFull | 0x0ABCull << 32);  // A.IN:2:3 and every bit below it
    out1 = 1;
    mediaForward = 1;
    analogOut4 = 0x1234;
    ASSERT_TRUE(bench.CyclesUntil([&] { return in16 == 1 && analogIn3 == 0x0ABC; }));
    // Outputs 1 and 16 of module 3 are bits 0 and 15, together 0x8001. Analog output 4 fills the
    // top 16 bits. Comparing the whole words also shows that the unmapped points stay 0.
    ASSERT_TRUE(bench.CyclesUntil(
        [&] { return board->received(3) == 0x8001 && board->received(2) == uint64_t{0x1234} << 48; }));
    EXPECT_EQ(wrongKind, 7);
    EXPECT_EQ(wrongModule, 7);
    EXPECT_EQ(wrongIndex, 7);
    EXPECT_EQ(analogOnDigital, 7);
}

TEST(Ktb112Mixed, TheAnalogPointsOfAKtb107FollowItsDigitalWords) {
    CanDriverBench bench{"ktb112_mixed"};
    // The list names position 4 only, so the module's data goes through the fourth PDO and its
    // objects end in 4.
    KTB112 driver{bench.manager, "IO Module", 2100, "ixxat_can:21", "4:107"};
    bench.automation.AddDriver(&driver);
    std::atomic<uint16_t> analogIn1{0}, analogOut2{0};
    std::atomic<uint8_t> in1{0};
    driver.MapAnalogInput(4, 1, &analogIn1);
    driver.MapAnalogOutput(4, 2, &analogOut2);
    driver.MapDigitalInput(4, 1, &in1);
    // Only the title describes a KTB107.
    std::vector<std::string> names;
    for (const ZRFdrv::IOEntry& e : driver.GetIOList(nullptr, nullptr)) names.push_back(e.name);
    // The points of this module have no list entries, yet the mappings by module and point above
    // still bind.
    EXPECT_EQ(names, (std::vector<std::string>{"Mixed in/out KTB107:4"}));

    driver.SetConfig("AI Threshold", 4, 2, 0x1234);
    driver.SetConfig("AI Inhibit Time", 4, 6, 0);
    auto board = std::make_shared<sim::Ktb112Model>(kNode, "0103", sim::Ktb112Kinds{0, 0, 0, 3, 0, 0, 0, 0});
    ASSERT_TRUE(bench.Connect({board}));
    // Subindex 15 is the inhibit time, and 16 and 17 are the thresholds of channels 1 and 2.
    // Unlike on the KTB131 the threshold goes out whole, as 0x1234.
    EXPECT_EQ(board->downloads(),
              (std::vector<Download>{{0x2014, 15, 6}, {0x2014, 16, 0}, {0x2014, 17, 0x1234}}));
    // The low 32 bits belong to the digital points, so analog channel n starts at bit 32 + (n - 1)
    // * 16: input 1 at 32 and output 2 at 48. The 1 in the lowest bit is digital input 1.
    board->setSent(4, uint64_t{0x0321} << 32 | 1);  // bytes 4-5: analog input 1
    analogOut2 = 0x4321;
    ASSERT_TRUE(bench.CyclesUntil([&] { return analogIn1 == 0x0321 && in1 == 1; }));
    ASSERT_TRUE(bench.CyclesUntil([&] { return board->received(4) == uint64_t{0x4321} << 48; }));
}

TEST_F(Ktb112Test, APositionNotReadyIsReadAgainEvery100Milliseconds) {
    // Position 6 holds a digital input module that the driver's list does not name.
    board = std::make_shared<sim::Ktb112Model>(kNode, "0103", sim::Ktb112Kinds{1, 4, 2, 0, 0, 1, 0, 0});
    board->setNotReady(6, 2);
    const auto start = bench.managerClock.now();
    ASSERT_TRUE(Connect());
    // Two refusals cost two waits of 100 ms and the third read brings the kind. The exact
    // comparison holds because the rest of the start-up takes no time on this clock.
    EXPECT_EQ(bench.managerClock.now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(board->kindReads(6), 3);
    EXPECT_EQ(driver.Settings(6).kind, KTB112::kDigitalIn);  // not in the list: the board's kind counts
    std::vector<Download> expected = FreshConfiguration();
    // Positions are configured in ascending order, so the writes for position 6 come last, with
    // the same defaults as those for the KTB106 at 1.
    expected.push_back({0x2026, 3, 10});
    expected.push_back({0x2026, 4, 5});
    EXPECT_EQ(board->downloads(), expected);
}

TEST_F(Ktb112Test, APositionThatStaysNotReadyIsGivenUpAfterFiveSeconds) {
    // 1000 refusals are far more than the driver reads, so the position never becomes ready within
    // this start-up.
    board->setNotReady(2, 1000);
    const LogLines log;
    const auto start = bench.managerClock.now();
    ASSERT_TRUE(Connect());
    EXPECT_EQ(board->kindReads(2), KTB112::kNotReadyReads);
    // 50 reads have 49 waits of 100 ms between them, hence 4900 ms and not 5000.
    EXPECT_EQ(bench.managerClock.now() - start, std::chrono::milliseconds(4900));
    EXPECT_TRUE(log.Contains("Module 2: still not ready after 50 reads, not configured"));
    // The module list names a KTB131 here, but without an answer from the board the position
    // counts as empty.
    EXPECT_EQ(driver.Settings(2).kind, KTB112::kNoModule);
    // The other modules are configured as usual.
    std::vector<Download> expected = FreshConfiguration();
    // Entries 2 to 8 are the seven writes of the KTB131. The end iterator is exclusive, so the
    // KTB105's first write at index 9 stays.
    expected.erase(expected.begin() + 2, expected.begin() + 9);
    EXPECT_EQ(board->downloads(), expected);
}
