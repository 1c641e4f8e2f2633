// The KTB224 I/O board driver against the simulated board: the configuration written at start-up and
// its order, the latch and threshold settings written at once once the board runs, the error states of
// the outputs, the inhibit times shared by the class, and numbers outside their ranges.
#include <gtest/gtest.h>

#include "devices/ktb/ktb224.h"
#include "devices/tests/can_driver_fixture.h"
#include "simulators/canopen/ktb_board_model.h"

namespace sim {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// the type it prints. The subindex is converted to int because a uint8_t would be printed as a
// character.
void PrintTo(const KtbBoardModel::Download& d, std::ostream* out) {
    *out << std::hex << "0x" << d.index << " sub " << std::dec << int{d.subindex} << " := " << d.value;
}
}  // namespace sim

namespace {

// This is the 13 in "ixxat_can:13"; the 104 passed to the driver is a different number and need
// not match.
constexpr uint8_t kNode = 13;
using Download = sim::KtbBoardModel::Download;

// Builds the expected writes to index 0x2011 from pairs of subindex and value. The order is kept,
// because the lists are compared element by element.
std::vector<Download> Config(std::initializer_list<std::pair<uint8_t, uint32_t>> writes) {
    std::vector<Download> list;
    for (const auto& [sub, value] : writes) list.push_back({0x2011, sub, value});
    return list;
}

struct Ktb224Test : ::testing::Test {
    Ktb224Test() {
        bench.automation.AddDriver(&driver);
        // The board's data counts as delivered when the driver has received as many PDOs as were
        // sent.
        bench.delivered = [this] { return driver.device->rxPdoCount >= board->pdosSent(); };
    }

    bool Connect() { return bench.Connect({board}); }
    // Returns the writes that came after mark, which must be an earlier size of the download list.
    // The list is copied once, so both iterators belong to the same vector even if the board
    // records more meanwhile.
    std::vector<Download> Since(size_t mark) const {
        const auto all = board->downloads();
        return {all.begin() + static_cast<std::ptrdiff_t>(mark), all.end()};
    }

    CanDriverBench bench{"ktb224"};
    KTB224 driver{bench.manager, "AFS-IO", 104, "ixxat_can:13"};
    std::shared_ptr<sim::KtbBoardModel> board =
        std::make_shared<sim::KtbBoardModel>(sim::ktb224Model(kNode, "0102"));
};

}  // namespace

TEST_F(Ktb224Test, AFreshBoardGetsTheDefaultsInTheBoardsOrder) {
    ASSERT_TRUE(Connect()) << bench.manager.LastErrorCode();
    // The whole list is compared, so an additional, missing or swapped write fails the test too.
    std::vector<Download> expected = Config({{8, 10},
                                             {9, 10},
                                             {10, 5},
                                             {11, 8},
                                             {16, 0},
                                             {17, 0},
                                             {18, 0xFFFF},
                                             {19, 0},
                                             {20, 1},
                                             {21, 0},
                                             {22, 1},
                                             {23, 0}});
    // The two latch entries of an input are written as a pair, input by input: 40, 48, 41, 49 and
    // so on up to 47, 55.
    for (uint8_t i = 1; i <= 8; ++i) {
        expected.push_back({0x2011, static_cast<uint8_t>(39 + i), 0});
        expected.push_back({0x2011, static_cast<uint8_t>(47 + i), 0});
    }
    // The threshold actions go channel by channel, not entry by entry: 56, 58, 60, 62 for channel
    // 1, then 57, 59, 61, 63 for channel 2.
    for (uint8_t c = 1; c <= 2; ++c)
        for (uint8_t base : {55, 57, 59, 61}) expected.push_back({0x2011, static_cast<uint8_t>(base + c), 0});
    EXPECT_EQ(board->downloads(), expected);
    // The board's transmitted PDOs: transmission type 255, no inhibit time, no event timer.
    EXPECT_EQ(board->number(0x1800, 2), 255u);
    EXPECT_EQ(board->number(0x1801, 2), 255u);
    EXPECT_EQ(board->number(0x1801, 3), 0u);
    EXPECT_TRUE(bench.app.Records().empty());
}

TEST_F(Ktb224Test, TheIoKeysAreWrittenAtStartup) {
    driver.SetConfig("d refresh", 20, 0);
    driver.SetConfig("A Refresh", 30, 0);
    driver.SetConfig("DI Filter", 2, 0);
    driver.SetConfig("AI Filter", 4, 0);
    driver.SetConfig("AI Threshold", 1, 5);
    driver.SetConfig("AI Threshold", 2, 1000);
    driver.SetConfig("DO Set Value On Error", 3, 1);
    driver.SetConfig("DO Keep Last On Error", 1, 0);
    driver.SetConfig("AO Keep Last On Error", 2, 0);
    driver.SetConfig("AO Set Value On Error", 1, 0x1234);
    driver.SetConfig("AI Inhibit Time", 20, 0);
    driver.SetConfig("DI Inhibit Time", 7, 0);
    // The mode starts as 0xFFFF, one bit per output. Keeping the last value clears the output's
    // bit, so output 1 gives 0xFFFE; a value on error for output 3 sets bit 2 of the value word,
    // 0x0004.
    EXPECT_EQ(driver.IoConfig().doErrorMode, 0xFFFE);
    EXPECT_EQ(driver.IoConfig().doErrorValue, 0x0004);
    ASSERT_TRUE(Connect());
    const auto all = board->downloads();
    // The range below reaches 12 elements past begin(), so a shorter list has to stop the test
    // here.
    ASSERT_GE(all.size(), 12u);
    // Subs 20 and 21 are the error mode and value of analog output 1, subs 22 and 23 those of
    // output 2. Keeping the last value on output 2 turns its mode from 1 to 0.
    EXPECT_EQ(std::vector<Download>(all.begin(), all.begin() + 12), Config({{8, 20},
                                                                            {9, 30},
                                                                            {10, 2},
                                                                            {11, 4},
                                                                            {16, 5},
                                                                            {17, 1000},
                                                                            {18, 0xFFFE},
                                                                            {19, 4},
                                                                            {20, 1},
                                                                            {21, 0x1234},
                                                                            {22, 0},
                                                                            {23, 0}}));
    // The inhibit times are not among the writes above: the digital inputs' goes to the first
    // transmit PDO and the analog inputs' to the second.
    EXPECT_EQ(board->number(0x1800, 3), 7u);
    EXPECT_EQ(board->number(0x1801, 3), 20u);
}

TEST_F(Ktb224Test, LatchTimesAreWrittenAtOnceOnceTheBoardRuns) {
    driver.SetConfig("DI Set Latch Time", 2, 120);  // before the start-up: kept for it
    ASSERT_TRUE(Connect());
    EXPECT_EQ(board->number(0x2011, 41), 1u);
    // Input 2 uses sub 39 + 2 for the switch and 47 + 2 for the time. The time is passed on in
    // tenths of the given value, so 120 becomes 12.
    EXPECT_EQ(board->number(0x2011, 49), 12u);

    size_t mark = board->downloads().size();
    driver.SetConfig("DI Set Latch Time", 3, 250);
    // No cycle runs between the call and this check: on a running board the setting is written
    // inside SetConfig itself.
    EXPECT_EQ(Since(mark), Config({{42, 1}, {50, 25}}));
    mark = board->downloads().size();
    driver.SetConfig("DI Set Latch Time", 3, 0);
    // A time of 0 switches the latch off and clears the time, so both entries are written.
    EXPECT_EQ(Since(mark), Config({{42, 0}, {50, 0}}));
    // A time beyond the byte is held at its largest value, not cut to its low bits.
    mark = board->downloads().size();
    driver.SetConfig("DI Set Latch Time", 3, 3000);
    // 3000 / 10 is 300, more than a byte holds; its low bits alone would give 44, a much shorter
    // time.
    EXPECT_EQ(Since(mark), Config({{42, 1}, {50, 255}}));
}

// Unlike a latch time, a threshold action is not kept for the start-up, so it has to be set again
// once the board is connected.
TEST_F(Ktb224Test, AThresholdActionWritesWhatChangedAndOnlyOnceTheBoardRuns) {
    const int32_t early[] = {1, 2, 100, 3000, 0};
    driver.SetConfigValues("AI Set Threshold Action", early);  // before the start-up: lost
    ASSERT_TRUE(Connect());
    EXPECT_EQ(board->number(0x2011, 56), 0u);

    size_t mark = board->downloads().size();
    driver.SetConfigValues("AI Set Threshold Action", early);
    // The values are channel, action, threshold, time and option. The time is divided by 100 here,
    // not by 10 as for the latch, so 3000 becomes 30. Only entries that differ from what the board
    // already has are written.
    EXPECT_EQ(Since(mark), Config({{56, 2}, {58, 100}, {60, 30}}));  // the option stays 0
    mark = board->downloads().size();
    driver.SetConfigValues("AI Set Threshold Action", early);
    EXPECT_TRUE(Since(mark).empty());
    const int32_t second[] = {2, 4, 62, 3000, 1};
    driver.SetConfigValues("AI Set Threshold Action", second);
    // The mark from before the repeated call still holds, because that call wrote nothing. Channel
    // 2 uses the odd subindexes, and its option 1 differs from 0, so this time all four are
    // written.
    EXPECT_EQ(Since(mark), Config({{57, 4}, {59, 62}, {61, 30}, {63, 1}}));
}

TEST_F(Ktb224Test, NumbersOutsideTheirRangesAreRefusedWithALogLine) {
    ASSERT_TRUE(Connect());
    const LogLines log;
    const size_t mark = board->downloads().size();
    struct Case {
        const char* key;
        std::vector<int32_t> values;
        const char* line;
    };
    // The numbers lie just outside the ranges, at 0 or one past the last, because an off-by-one in
    // the check would show there first; -1 covers a negative channel.
    const Case cases[] = {
        {"DI Set Latch Time", {9, 100}, "DI Set Latch Time: input 9 refused (1-8)"},
        {"DI Set Latch Time", {0, 100}, "DI Set Latch Time: input 0 refused (1-8)"},
        {"AI Set Threshold Action", {3, 2, 100, 3000, 0}, "AI Set Threshold Action: channel 3 refused (1-2)"},
        {"AI Threshold", {3, 100}, "AI Threshold: channel 3 refused (1-2)"},
        {"AO Set Value On Error", {-1, 5}, "AO Set Value On Error: channel -1 refused (1-2)"},
        {"DO Set Value On Error", {17, 1}, "DO Set Value On Error: output 17 refused (1-16)"},
        {"DO Keep Last On Error", {0, 0}, "DO Keep Last On Error: output 0 refused (1-16)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The answer is 1 although the number is refused, so the refusal shows only in the log and
        // in the unchanged state checked below.
        EXPECT_EQ(driver.SetConfigValues(c.key, c.values), 1);
        EXPECT_TRUE(log.Contains(c.line));
    }
    EXPECT_TRUE(Since(mark).empty());
    // The stored configuration is checked as well as the writes. A wrongly accepted value might
    // only be kept in memory and reach the board at the next start-up.
    EXPECT_EQ(driver.IoConfig().doErrorMode, 0xFFFF);
    EXPECT_EQ(driver.IoConfig().doErrorValue, 0);
    // The array has four elements, so an accepted channel 3 would land inside it and be seen here.
    EXPECT_EQ(driver.IoConfig().aiThreshold, (std::array<int32_t, 4>{}));
}

TEST_F(Ktb224Test, MappedPointsMoveWithTheBoardsProcessData) {
    std::atomic<uint8_t> in3{0}, latch3{0}, out2{0};
    std::atomic<uint16_t> analogIn2{0}, analogOut1{0};
    driver.MapDigitalInput(3, &in3);
    driver.MapDigitalInput(11, &latch3);
    driver.MapDigitalOutput(2, &out2);
    driver.MapAnalogInput(2, &analogIn2);
    driver.MapAnalogOutput(1, &analogOut1);
    ASSERT_TRUE(Connect());
    // The latches follow the eight inputs as points 9 to 16, so the latch of input 3 is point 11:
    // bit 2 and bit 10 make 0x0404.
    board->setSent(1, 0x0404);                  // input 3 and its latch
    board->setSent(2, uint64_t{0x0321} << 16);  // A.IN:2
    out2 = 1;
    analogOut1 = 0x0BB8;
    ASSERT_TRUE(bench.CyclesUntil([&] { return analogIn2 == 0x0321 && latch3 == 1; }));
    // Input 3 needs no wait of its own, as it arrives in the same PDO as the latch already
    // awaited.
    EXPECT_EQ(in3, 1);
    ASSERT_TRUE(
        bench.CyclesUntil([&] { return board->received(1) == 0x02 && board->received(2) == 0x0BB8; }));
}

// A plain TEST, because two drivers must share one manager while the fixture holds only one.
TEST(Ktb224Class, TheFirstBoardsInhibitTimesServeEveryBoardOfTheClass) {
    CanDriverBench bench{"ktb224_class"};
    KTB224 first{bench.manager, "AFS-IO", 104, "ixxat_can:13"};
    KTB224 second{bench.manager, "E+L Control", 105, "ixxat_can:14"};
    first.SetConfig("DI Inhibit Time", 30, 0);
    second.SetConfig("DI Inhibit Time", 50, 0);
    auto a = std::make_shared<sim::KtbBoardModel>(sim::ktb224Model(13, "0102"));
    auto b = std::make_shared<sim::KtbBoardModel>(sim::ktb224Model(14, "0102"));
    bench.host.add(a);
    bench.host.add(b);
    // The boards are added to the host directly and started before the manager connects, so that
    // both are there to answer the start-up.
    bench.host.start();
    ASSERT_TRUE(bench.manager.Connect({}));
    EXPECT_EQ(a->number(0x1800, 3), 30u);
    // The 30 set through the first driver also reaches the second board; the 50 set on the second
    // driver has no effect.
    EXPECT_EQ(b->number(0x1800, 3), 30u);
}
