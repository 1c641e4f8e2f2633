// The legacy ink-supply unit against the simulated ink-supply board: start-up, signals both ways, the
// parameter record and its failures, and the board's errors with their acknowledgement.
#include <gtest/gtest.h>

#include <thread>

#include "frameworklib/parms/zrf_parm.h"
#include "machine/parms/parameter_catalogue.h"
#include "machine/tests/legacy_bench.h"
#include "machine/units/legacy_ink_supply.h"

namespace {

using Errors = std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>>;

sim::LegacyBoardOptions InkBoard(uint8_t hardwareKind = 9) {
    sim::LegacyBoardOptions o;
    o.kind = sim::LegacyKind::InkSupply;
    o.node = 104;
    o.version = 251;
    o.hardwareKind = hardwareKind;
    return o;
}

int32_t BoardField(const std::vector<uint8_t>& record, size_t offset, size_t width) {
    int32_t value = 0;
    for (size_t i = 0; i < width && offset + i < record.size(); ++i) value = value << 8 | record[offset + i];
    return value;
}

struct LegacyInkSupplyTest : ::testing::Test {
    void Start(uint8_t hardwareKind = 9) {
        board = bench.AddBoard(InkBoard(hardwareKind));
        unit = new Legacy_InkSupply_PLC(p, bench.manager, "InkSupply3", "InkSupply", 104, "ixxat_can:104");
        unit->SetAutomation(&p);
        unit->SetWaitClock(&waitClock);
        p.AddDriver(unit);
        p.legacyInkDrv = unit;
        ASSERT_TRUE(bench.Connect()) << bench.manager.LastErrorCode();
        p.PrepareLoop();
    }
    bool WhileCycling(const std::function<bool()>& call) { return bench.WhileCycling(call); }

    LegacyBench bench{"legacy_ink"};
    os::TestClock& waitClock = bench.waitClock;
    PLOTTER& p = bench.plotter();
    std::shared_ptr<sim::LegacyBoard> board;
    Legacy_InkSupply_PLC* unit = nullptr;  // owned by the machine object's reference
};

TEST_F(LegacyInkSupplyTest, StartupReadsTheBoardAndSendsTheRecord) {
    p.inkSupply.hardwareType = 0;
    Start(9);
    EXPECT_EQ(unit->Version(), "KTB801 V2.51");
    EXPECT_EQ(unit->FirmwarePrefix(), "InkSupply3");
    EXPECT_EQ(p.inkSupply.hardwareType, 2);
    ASSERT_EQ(board->parameterWrites(0), 1);
    const std::vector<uint8_t> record = board->parameters(0);
    EXPECT_EQ(BoardField(record, 58, 2), 1600);
    EXPECT_EQ(record[85], 1);
    EXPECT_EQ(record[86], 0);
}

TEST_F(LegacyInkSupplyTest, AnUnknownHardwareKindLeavesTheTypeAsItWas) {
    p.inkSupply.hardwareType = 4;
    Start(7);
    EXPECT_EQ(p.inkSupply.hardwareType, 4);
}

TEST_F(LegacyInkSupplyTest, SignalsGoBothWays) {
    p.legacyInk.temperatureRangeMax = 120;
    p.legacyInk.inkReserveTime = 100;
    Start();
    board->setRaw(16, 255);   // temperature
    board->setRaw(17, 255);   // humidity
    board->setRaw(15, 0xF6);  // channel 0: -10 on the board, 10 below the atmosphere
    p.legacyInk.vp[0] = 1;
    p.legacyInk.vr[7] = 1;
    p.legacyInk.mainTankPressure[0] = 1;
    p.legacy.cappingPumps[1] = 1;
    bench.Cycles(20);
    EXPECT_EQ(p.legacyInk.temperature.Value(), 132);
    EXPECT_EQ(p.legacyInk.humidity.Value(), 110);
    EXPECT_EQ(p.legacyInk.negativePressure[0], 10.0);
    EXPECT_TRUE(board->receivedBit(7));        // "Ink 1 Vp": channel 0 in the top bit of byte 0
    EXPECT_TRUE(board->receivedBit(56));       // "Ink 8 Vr"
    EXPECT_TRUE(board->receivedBit(24));       // "MainTank 1 pres"
    EXPECT_TRUE(board->receivedBit(64 + 30));  // channel 1's capping pump
    for (int k = 0; k < 8; ++k) EXPECT_TRUE(board->receivedBit(64 + 16 + k)) << k;  // nothing loads
    EXPECT_EQ(p.legacyInk.running, 1);

    // Main tank 1 runs low: the channel is low at once and empty after the reserve time.
    EXPECT_EQ(p.legacyInk.inkLow[0], 0);
    board->setInput(24, false);
    ASSERT_TRUE(bench.Until([&] { return p.legacyInk.inkLow[0] == 1; }));
    EXPECT_EQ(p.legacyInk.inkEmpty[0], 0);
    ASSERT_TRUE(bench.Until([&] { return p.legacyInk.inkEmpty[0] == 1; }));
    EXPECT_EQ(p.legacyInk.inkLow[1], 0);
}

TEST_F(LegacyInkSupplyTest, ChangedUvAndChannelValuesAreSent) {
    Start();
    EXPECT_TRUE(unit->SendParameters());  // nothing changed
    EXPECT_EQ(board->parameterWrites(0), 1);
    p.legacyInk.uvPower = 50;
    p.legacyInk.uvPositions[2] = 123456;
    p.legacy.inkChannels[3] = 7;
    ASSERT_TRUE(WhileCycling([&] { return unit->SendParameters(); }));
    ASSERT_EQ(board->parameterWrites(0), 2);
    const std::vector<uint8_t> record = board->parameters(0);
    EXPECT_EQ(BoardField(record, 60, 2), 50 * 4095 / 100);
    EXPECT_EQ(BoardField(record, 16, 4), 123456);
    EXPECT_EQ(record[65], 7);
}

// A transfer the board keeps refusing is tried every cycle; the fourth failure in a row raises 414 once,
// and a success starts the count anew.
TEST_F(LegacyInkSupplyTest, ARefusedRecordRaises414OncePerRunOfFailures) {
    Start();
    board->refuseObject(0x2500, true);
    bench.Cycles(3);
    p.legacyInk.uvPower = 10;
    std::thread caller([&] { unit->SendParameters(); });
    ASSERT_TRUE(bench.Until([&] { return unit->inkParamsRequest != 0; }));
    bench.Cycles(40);
    waitClock.advance(std::chrono::hours(1));
    caller.join();
    EXPECT_EQ(bench.Errors(), (Errors{{414, kNoAxis, 0, 0}}));
    board->refuseObject(0x2500, false);
    ASSERT_TRUE(bench.Until([&] { return unit->inkParamsRequest == 0; }));
    board->refuseObject(0x2500, true);
    unit->inkParamsRequest = 1;
    bench.Cycles(40);
    EXPECT_EQ(bench.Errors(), (Errors{{414, kNoAxis, 0, 0}, {414, kNoAxis, 0, 0}}));
}

TEST_F(LegacyInkSupplyTest, BoardErrorsAreDecodedAndAcknowledged) {
    Start();
    struct Case {
        uint16_t code;
        Errors expected;
    };
    const Case cases[] = {
        {35, {{500, kNoAxis, 31, 5}}}, {69, {{500, kNoAxis, 69, 0}}}, {30, {}},
        {55, {{500, kNoAxis, 51, 5}}}, {62, {{500, kNoAxis, 60, 3}}}, {3, {{500, kNoAxis, 3, 0}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const size_t before = bench.Errors().size();
        const int pulses = board->resetPulses();
        board->raiseError(c.code);
        ASSERT_TRUE(bench.Until([&] { return p.legacyInk.errorPending != 0; }));
        ASSERT_TRUE(bench.Until([&] { return p.legacyInk.errorPending == 0; }));
        EXPECT_EQ(board->resetPulses(), pulses + 1);
        EXPECT_EQ(unit->ResetPhase(), 0);
        const Errors all = bench.Errors();
        EXPECT_EQ(Errors(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.expected);
    }
}

TEST_F(LegacyInkSupplyTest, AStatusReadThatFailsThreeTimesRaisesTheFieldbusError) {
    Start();
    board->refuseObject(0x2510, true);
    bench.Cycles(3);
    board->raiseError(35);
    ASSERT_TRUE(bench.Until([&] { return p.legacyInk.errorPending != 0; }));
    // Only the read's own fieldbus error is raised, never a decoded code.
    const Errors errors = bench.Errors();
    ASSERT_FALSE(errors.empty());
    for (const auto& e : errors) EXPECT_EQ(std::get<0>(e), std::get<0>(errors[0]));
    EXPECT_NE(std::get<0>(errors[0]), 500);
    // The acknowledgement runs all the same.
    const int pulses = board->resetPulses();
    board->refuseObject(0x2510, false);
    ASSERT_TRUE(bench.Until([&] { return p.legacyInk.errorPending == 0; }));
    EXPECT_EQ(board->resetPulses(), pulses + 1);
}

// With a tank count set, the unit reads four main tanks and mirrors them onto channels 7 to 4.
TEST_F(LegacyInkSupplyTest, WithATankCountChannelsFourToSevenMirrorTheFirstFour) {
    os::TestClock saveClock{false};
    ZRFparm::ResetStore();
    ZRFparm::SetSaveClock(saveClock);
    MachineModel model;
    model.id = 3;
    auto catalogue = std::make_unique<ParameterCatalogue>(model);
    ZRFparm::Load();
    ZRFparm::Find("InkSupply.NumberOftanks").SetValue(1);
    Start();
    board->setInput(23, false);  // main tank 2 low
    board->setInput(17, false);  // main tank 8: not read
    bench.Cycles(20);
    const std::vector<int> low = {0, 1, 0, 0, 0, 0, 1, 0};
    for (size_t k = 0; k < low.size(); ++k) EXPECT_EQ(p.legacyInk.inkLow[k], low[k]) << k;
    catalogue.reset();
    ZRFparm::ResetStore();
}

}  // namespace
