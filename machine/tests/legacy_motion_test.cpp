// The legacy motion unit against the simulated legacy motion board: start-up, the board's errors and
// their acknowledgement, the command handshakes of the axes and the wiper, and the waiting operations.
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "machine/control/machine_control.h"
#include "machine/model/io_ids.h"
#include "machine/tests/legacy_bench.h"
#include "machine/units/legacy_motion.h"

namespace {

using Errors = std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>>;
// A step of time per cycle while the unit's timers run: the reset pulse's delay (1.6 s) passes in 160
// cycles, and a board that drops its error still has a hundred cycles of the acknowledgement's time-out
// (1 s) for its answer to arrive.
constexpr std::chrono::milliseconds kStep{10};
namespace bits = sim::legacy;

// The board's lamp and beeper command bits.
constexpr int kBeeperBit = 55, kRedLampBit = 56, kYellowLampBit = 57;

// The carriage speed the board measures per unit of an X move's speed.
constexpr int32_t kSpeedPerUnit = 8;

sim::LegacyBoardOptions MotionBoard(uint16_t version = 307) {
    sim::LegacyBoardOptions o;
    o.kind = sim::LegacyKind::Motion;
    o.node = 103;
    o.version = version;
    o.carriageSpeedPerUnit = kSpeedPerUnit;
    return o;
}

// Reads the big-endian field of a parameter record as the board holds it.
int32_t BoardField(const std::vector<uint8_t>& record, size_t offset, size_t width) {
    int32_t value = 0;
    for (size_t i = 0; i < width && offset + i < record.size(); ++i) value = value << 8 | record[offset + i];
    return value;
}

struct LegacyMotionTest : ::testing::Test {
    explicit LegacyMotionTest(const sim::LegacyBoardOptions& options = MotionBoard())
        : board(bench.AddBoard(options)) {}
    void Create(const char* variant = "Motion") {
        unit = new Legacy_Motion_PLC(p, bench.manager, variant, "Motion", 103, "ixxat_can:103");
        unit->SetAutomation(&p);
        unit->SetWaitClock(&waitClock);
        p.AddDriver(unit);
        p.legacyMotionDrv = unit;
        p.xAxisDrv = ZRFauto::RefDriver(unit);
        p.xAxisIndex = 0;
        p.yAxisDrv = ZRFauto::RefDriver(unit);
        p.yAxisIndex = 1;
        p.zAxisDrv = ZRFauto::RefDriver(unit);
        p.zAxisIndex = 2;
    }
    void Start(const char* variant = "Motion") {
        Create(variant);
        ASSERT_TRUE(bench.Connect()) << bench.manager.LastErrorCode();
        p.PrepareLoop();
    }
    bool WhileCycling(const std::function<bool()>& call) { return bench.WhileCycling(call); }
    bool Idle(int axis, AxisFlag flag) {
        return unit->Flag(axis, flag) == 0 && unit->axes[axis].completion.isSet();
    }

    LegacyBench bench{"legacy_motion"};
    os::TestClock& waitClock = bench.waitClock;
    PLOTTER& p = bench.plotter();
    std::shared_ptr<sim::LegacyBoard> board;
    Legacy_Motion_PLC* unit = nullptr;  // owned by the machine object's references
};

TEST_F(LegacyMotionTest, StartupReadsTheVersionAndSendsTheRecordsOfItsVariant) {
    Start("Motion");
    EXPECT_EQ(unit->Version(), "KTB801 V3.07");
    EXPECT_EQ(unit->FirmwarePrefix(), "Motion1step2");
    EXPECT_EQ(board->parameterWrites(0), 1);
    EXPECT_EQ(board->parameterWrites(1), 0);
    EXPECT_EQ(board->parameters(0)[99], 0);
    EXPECT_TRUE(bench.app.Records().empty());
}

TEST_F(LegacyMotionTest, TheMotion3VariantSendsBothRecords) {
    Start("Motion3");
    EXPECT_EQ(unit->FirmwarePrefix(), "Motion3step2");
    EXPECT_EQ(board->parameterWrites(0), 1);
    ASSERT_EQ(board->parameterWrites(1), 1);
    EXPECT_EQ(board->parameters(1)[99], 1);
}

TEST_F(LegacyMotionTest, BoardErrorsAreDecodedOncePerEpisodeAndAcknowledged) {
    Start();
    struct Case {
        uint16_t code;
        Errors expected;
    };
    const Case cases[] = {
        {205, {{500, 1, 205, 0}}},
        {311, {}},
        {550, {{500, kNoAxis, 2, 50}}},
        {3, {{508, 0, 3, 0}}},
        {22, {{508, 2, 22, 0}}},
        {107, {{514, 0, 0, 0}}},
        {208, {{514, 1, 1, 0}}},
        {102, {{512, 0, 2, 102}}},
        {315, {{511, 2, 315, 0}}},
        {47, {{500, kNoAxis, 47, 0}}},
        {650, {{500, 5, 650, 0}}},
        // A code beyond the six axis records names no axis: it goes to the unit as a whole.
        {750, {{500, kNoAxis, 750, 0}}},
        {65535, {{500, kNoAxis, 65535, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const size_t before = bench.Errors().size();
        const int pulses = board->resetPulses();
        board->raiseError(c.code);
        ASSERT_TRUE(bench.Until([&] { return p.legacy.motionErrorPending != 0; }));
        ASSERT_TRUE(bench.UntilInSteps(kStep, [&] { return p.legacy.motionErrorPending == 0; }));
        EXPECT_EQ(board->resetPulses(), pulses + 1);
        // The dropped reset bit reaches the board with the next process data it takes.
        EXPECT_TRUE(bench.Until([&] { return !board->receivedBit(bits::kResetError); }, 200));
        const Errors all = bench.Errors();
        EXPECT_EQ(Errors(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.expected);
        EXPECT_EQ(unit->StatusRecord()[14] | unit->StatusRecord()[15] << 8, c.code);
    }
}

TEST_F(LegacyMotionTest, AnErrorTheBoardKeepsRaisesAcknowledgeTimeoutsUntilItDrops) {
    Start();
    board->raiseError(205, true);
    ASSERT_TRUE(bench.UntilInSteps(kStep, [&] { return board->resetPulses() == 2; }));
    const Errors errors = bench.Errors();
    ASSERT_GE(errors.size(), 2u);
    EXPECT_EQ(errors[0], std::make_tuple(500, 1, 205, 0));  // decoded once in the episode
    EXPECT_EQ(errors[1], std::make_tuple(500, kNoAxis, 100, 1));
    board->clearError();
    ASSERT_TRUE(bench.UntilInSteps(kStep, [&] { return p.legacy.motionErrorPending == 0; }));
    bench.CyclesOver(std::chrono::seconds(4), kStep);  // several pulse delays and time-outs
    EXPECT_EQ(p.legacy.motionErrorPending, 0);
    for (size_t k = 1; k < bench.Errors().size(); ++k)
        EXPECT_EQ(bench.Errors()[k], std::make_tuple(500, kNoAxis, 100, 1));
}

TEST_F(LegacyMotionTest, HomingXAndZEndsWithTheBoardsReferenceBits) {
    Start();
    unit->Home(Legacy_Motion_PLC::kAxisX, kKeep, kKeep);
    unit->Home(Legacy_Motion_PLC::kAxisZ, kKeep, kKeep);
    ASSERT_TRUE(bench.Until([&] { return Idle(0, kFlagHome) && Idle(2, kFlagHome); }));
    EXPECT_EQ(board->commandsSeen(bits::kXHome), 1);
    EXPECT_EQ(board->commandsSeen(bits::kZHome), 1);
    EXPECT_FALSE(board->receivedBit(bits::kXHome));
    EXPECT_FALSE(board->receivedBit(bits::kZHome));
    bench.Cycles(5);
    EXPECT_EQ(unit->axes[0].status[kStRefDone], 1);
    EXPECT_EQ(unit->axes[2].status[kStRefDone], 1);
    EXPECT_TRUE(bench.app.Records().empty());
}

// The board's passes may come late (a loaded host): a home whose whole run falls between two passes
// still shows its busy bit for a run, so the unit sees it start and end.
TEST_F(LegacyMotionTest, AHomeBetweenTwoLatePassesOfTheBoardStillStartsAndEnds) {
    Start();
    unit->Home(Legacy_Motion_PLC::kAxisX, kKeep, kKeep);
    ASSERT_TRUE(bench.Until([&] { return board->commandsSeen(bits::kXHome) == 1; }));
    ASSERT_FALSE(board->sentBit(bits::kExecuting));
    bench.clock.advance(std::chrono::seconds(1));  // far past the busy delay and the run
    ASSERT_TRUE(bench.host.waitTicked(bench.clock.now(), std::chrono::seconds(30)));
    EXPECT_TRUE(board->sentBit(bits::kExecuting));
    EXPECT_FALSE(board->sentBit(bits::kXRefDone));
    ASSERT_TRUE(bench.Until([&] { return Idle(0, kFlagHome); }));
    bench.Cycles(5);
    EXPECT_EQ(unit->axes[0].status[kStRefDone], 1);
    EXPECT_TRUE(bench.app.Records().empty());
}

TEST_F(LegacyMotionTest, AnXMoveIsRefusedWhileTheCappingIsClosed) {
    Start();
    unit->Move(0, 0, 5000, 100, 10, 10, 0);
    ASSERT_TRUE(bench.Until([&] { return Idle(0, kFlagMove); }));
    EXPECT_EQ(bench.Errors(), (Errors{{24, kNoAxis, 0, 0}}));
    EXPECT_EQ(board->commandsSeen(bits::kXAbsMove), 0);
}

// The printers from model 3 on cap the heads with the carriage height and never ask the board for its
// capping: its "Capping down" input is wired on, and the carriage moves sideways whatever the request.
struct LegacyMotionWithoutCappingTest : LegacyMotionTest {
    static sim::LegacyBoardOptions WithoutCappingStation() {
        sim::LegacyBoardOptions o = MotionBoard();
        o.cappingStation = false;
        return o;
    }
    LegacyMotionWithoutCappingTest() : LegacyMotionTest(WithoutCappingStation()) {}
};

TEST_F(LegacyMotionWithoutCappingTest, XMovesWhateverTheCappingRequest) {
    Start();
    for (const int open : {0, 1, 0}) {
        SCOPED_TRACE(open);
        p.legacy.LegacyCappingOpenRequest = open;
        bench.CyclesOver(std::chrono::milliseconds(300), kStep);  // longer than a capping's motion
        EXPECT_TRUE(p.legacy.CappingOpenInput);
        EXPECT_FALSE(p.legacy.CappingClosedInput);
        const int32_t target = 5000 + 1000 * open;
        unit->Move(0, 0, target, 100, 10, 10, 0);
        ASSERT_TRUE(bench.Until([&] { return Idle(0, kFlagMove); }));
        EXPECT_EQ(board->encoder(0), target);
    }
    EXPECT_TRUE(bench.app.Records().empty());
}

TEST_F(LegacyMotionTest, XMovesSendChangedSpeedsAndRampsFirstAndChooseTheSpeedByDirection) {
    Start();
    p.legacy.LegacyCappingOpenRequest = 1;
    ASSERT_TRUE(bench.Until([&] { return static_cast<bool>(p.legacy.CappingOpenInput); }));
    const int writes = board->parameterWrites(0);
    unit->Move(0, 0, 5000, 100, 50, 40, 7);
    ASSERT_TRUE(bench.Until([&] { return Idle(0, kFlagMove); }));
    EXPECT_EQ(board->encoder(0), 5000);
    EXPECT_EQ(board->parameterWrites(0), writes + 1);
    std::vector<uint8_t> record = board->parameters(0);
    EXPECT_EQ(BoardField(record, 48, 2), 100);
    EXPECT_EQ(BoardField(record, 60, 2), 100000 / 50);
    EXPECT_EQ(BoardField(record, 44, 2), 100000 / 40);
    EXPECT_EQ(BoardField(record, 24, 4), 7);
    // The end of the move reads the encoders; the board measured the carriage's speed.
    ASSERT_TRUE(bench.Until([&] { return p.xAxis.position == 5000; }));
    ASSERT_TRUE(WhileCycling([&] { return unit->ReadStatus(); }));
    EXPECT_EQ(p.legacy.carriageSpeed, 100 * kSpeedPerUnit);

    // Backwards: the speed goes to its own field and the high-speed bit is set.
    unit->Move(0, 0, 1000, 300, 50, 40, 7);
    ASSERT_TRUE(bench.Until([&] { return Idle(0, kFlagMove); }));
    EXPECT_EQ(board->encoder(0), 1000);
    record = board->parameters(0);
    EXPECT_EQ(BoardField(record, 68, 2), 300);
    EXPECT_EQ(BoardField(record, 48, 2), 100);
    EXPECT_TRUE(board->receivedBit(6));
    // The status is asked for again once the last read is 50 ms old.
    bool measured = false;
    for (int i = 0; i < 500 && !measured; ++i) {
        ASSERT_TRUE(WhileCycling([&] { return unit->ReadStatus(); }));
        measured = p.legacy.carriageSpeed == 300 * kSpeedPerUnit;
        if (!measured) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(measured) << p.legacy.carriageSpeed;

    // Nothing changed: no transfer.
    const int before = board->parameterWrites(0);
    unit->Move(0, 0, 500, 300, 50, 40, 7);
    ASSERT_TRUE(bench.Until([&] { return Idle(0, kFlagMove); }));
    EXPECT_EQ(board->parameterWrites(0), before);
    EXPECT_EQ(board->encoder(0), 500);
    EXPECT_TRUE(bench.app.Records().empty());
}

TEST_F(LegacyMotionTest, YAndZMovesReachTheirTargets) {
    Start();
    unit->Move(1, 0, 12345, 80, kKeep, kKeep, 3);
    unit->Move(2, 0, -700, 10, kKeep, kKeep, 0);
    ASSERT_TRUE(bench.Until([&] { return Idle(1, kFlagMove) && Idle(2, kFlagMove); }));
    EXPECT_EQ(board->encoder(1), 12345);
    EXPECT_EQ(board->encoder(3), -700);
    EXPECT_EQ(BoardField(board->parameters(0), 16, 4), -700);
    EXPECT_EQ(BoardField(board->parameters(0), 50, 2), 80);
    EXPECT_TRUE(bench.app.Records().empty());
}

// A board error during a move ends the move once the board has dropped the error; the waiting caller
// is woken.
TEST_F(LegacyMotionTest, AMoveEndedByABoardErrorWakesItsCaller) {
    Start();
    unit->Move(2, 0, 900, 10, kKeep, kKeep, 0);
    ASSERT_TRUE(bench.Until([&] { return board->sentBit(bits::kZMoving); }));
    board->raiseError(311);
    ASSERT_TRUE(bench.Until([&] { return Idle(2, kFlagMove); }));
    EXPECT_EQ(board->resetPulses(), 1);
}

TEST_F(LegacyMotionTest, AJogEndsItsCommandAtOnceAndStopsWhenReleased) {
    Start();
    unit->Jog(0, true, 1, 50, kKeep, kKeep);
    ASSERT_TRUE(bench.Cycle());
    EXPECT_TRUE(unit->axes[0].completion.isSet());
    EXPECT_TRUE(unit->GetTxBit(bits::kXJogFwd));
    ASSERT_TRUE(bench.Until([&] { return unit->GetRxBit(bits::kXJogging); }));
    unit->Jog(0, false, 1, 50, kKeep, kKeep);
    ASSERT_TRUE(bench.Cycle());
    EXPECT_FALSE(unit->GetTxBit(bits::kXJogFwd));
    ASSERT_TRUE(bench.Until([&] { return Idle(0, kFlagJog) && !board->sentBit(bits::kXJogging); }));
    EXPECT_GT(board->encoder(0), 0);
}

TEST_F(LegacyMotionTest, WiperCommandsSignalTheWiperEventOnEveryEnd) {
    Start();
    p.wiperReadyEvent->reset();
    p.wiper.WipingRequest = 1;
    ASSERT_TRUE(bench.Until([&] { return p.wiper.WipingRequest == 0; }));
    EXPECT_TRUE(p.wiperReadyEvent->isSet());
    EXPECT_EQ(board->commandsSeen(bits::kWiperCycle), 1);

    p.wiperReadyEvent->reset();
    p.wiper.WiperMoveTarget = 1;
    p.wiper.WiperMoveRequest = 1;
    ASSERT_TRUE(bench.Until([&] { return p.wiper.WiperMoveRequest == 0; }));
    EXPECT_TRUE(p.wiperReadyEvent->isSet());

    // Target 3 sets no wiper bit: the board never starts, the move times out, and its caller is woken.
    p.wiperReadyEvent->reset();
    p.wiper.WiperMoveTarget = 3;
    p.wiper.WiperMoveRequest = 1;
    ASSERT_TRUE(bench.Until([&] { return p.wiper.WiperMoveRequest == 0; }));
    EXPECT_TRUE(p.wiperReadyEvent->isSet());
    EXPECT_EQ(bench.Errors(), (Errors{{503, Legacy_Motion_PLC::kAxisWiper, 0, 0}}));
}

// The board reports where the wiper stands; the machine reads its home from "Wiper down", where the
// wiper parks out of the carriage's way.
TEST_F(LegacyMotionTest, TheWiperSensorsReachTheMachineAsItsHomeAndItsTwoInputs) {
    Start();
    const auto sensors = [&] {
        return std::array<bool, 3>{bool(p.wiperIo.home), bool(p.legacy.wiperInputA),
                                   bool(p.legacy.wiperInputB)};
    };
    ASSERT_TRUE(bench.Until([&] { return bool(p.wiperIo.home); }));
    EXPECT_EQ(sensors(), (std::array<bool, 3>{true, false, false}));
    struct Case {
        int32_t target;
        std::array<bool, 3> sensors;  // home ("Wiper down"), A ("Wiper home"), B ("Wiper end")
    };
    const Case cases[] = {{1, {false, true, false}}, {2, {false, false, true}}, {0, {true, false, false}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        p.wiper.WiperMoveTarget = c.target;
        p.wiper.WiperMoveRequest = 1;
        ASSERT_TRUE(bench.Until([&] { return p.wiper.WiperMoveRequest == 0; }));
        EXPECT_TRUE(bench.Until([&] { return sensors() == c.sensors; }));
    }
    // The second "Capping up" is the wiper's up position byte of the oldest models.
    EXPECT_TRUE(p.legacy.wiperPosition);
    board->setInput(bits::kCappingUp2, false);
    EXPECT_TRUE(bench.Until([&] { return !p.legacy.wiperPosition; }));
    EXPECT_TRUE(bench.app.Records().empty());
}

// Machine control's signal outputs reach the board: the red and the yellow lamp each on its own bit, the
// beeper sounding in its off and on times; the media-feed lamp is none of them.
TEST_F(LegacyMotionTest, TheSignalOutputsLightTheBoardsLampsAndSoundItsBeeper) {
    Start();
    os::TestClock controlClock;
    CommandExecutor executor{controlClock};
    std::atomic<int32_t> jobState{JOB_IDLE};
    MachineControl control{executor, p, jobState};
    struct Lamps {
        bool red, yellow, beeper;
        bool operator==(const Lamps&) const = default;
    };
    const auto lamps = [&] {
        return Lamps{board->receivedBit(kRedLampBit), board->receivedBit(kYellowLampBit),
                     board->receivedBit(kBeeperBit)};
    };
    const int signals[] = {output::kLampRed, output::kLampYellow, output::kLamp, output::kBeeper};
    const struct {
        int output;
        Lamps lamps;
    } cases[] = {
        {output::kLampRed, {true, false, false}},
        {output::kLampYellow, {false, true, false}},
        {output::kLamp, {false, false, false}},
    };
    control.SetOutput(output::kBeeperOffTime, 200);
    control.SetOutput(output::kBeeperOnTime, 100);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        for (const int signal : signals) control.SetOutput(signal, signal == c.output ? 1 : 0);
        bench.CyclesOver(std::chrono::milliseconds(500), kStep);
        EXPECT_EQ(lamps(), c.lamps);
    }

    // The beeper: off for its off time, then on for its on time, then off again.
    for (const int signal : signals) control.SetOutput(signal, signal == output::kBeeper ? 1 : 0);
    ASSERT_TRUE(bench.Cycle());
    const auto sounding = [&] { return board->receivedBit(kBeeperBit); };
    const auto start = bench.clock.now();
    ASSERT_TRUE(bench.UntilInSteps(kStep, sounding));
    const auto on = bench.clock.now();
    ASSERT_TRUE(bench.UntilInSteps(kStep, [&] { return !sounding(); }));
    const auto off = bench.clock.now();
    const auto ms = [](auto span) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
    };
    EXPECT_NEAR(ms(on - start), 200, 30);
    EXPECT_NEAR(ms(off - on), 100, 30);
    EXPECT_FALSE(board->receivedBit(kRedLampBit) || board->receivedBit(kYellowLampBit));
}

TEST_F(LegacyMotionTest, WaitingOperationsHandTheirRequestToTheCycle) {
    Start();
    board->setCarriageSpeed(1234);
    board->setEncoder(3, 4321);
    bench.Cycles(3);  // the board has published them
    ASSERT_TRUE(WhileCycling([&] { return unit->ReadStatus(); }));
    EXPECT_EQ(p.legacy.carriageSpeed, 1234);
    // Within 49 ms of the last read the status is taken as it is.
    board->setCarriageSpeed(999);
    EXPECT_TRUE(unit->ReadStatus());
    EXPECT_EQ(p.legacy.carriageSpeed, 1234);

    ASSERT_TRUE(WhileCycling([&] { return unit->Synchronize(); }));
    EXPECT_EQ(p.zAxis.position, 4321);
    EXPECT_EQ(unit->encoderRequest, 0);

    // Nothing changed since the start-up: no request, at once.
    EXPECT_TRUE(unit->SendParameters());
    EXPECT_EQ(unit->params1Request, 0);
    unit->SetConfig("approach", 1, 321);
    const int32_t keep[] = {1, 11, 2};
    unit->SetConfigValues("KeepPosition", keep);
    unit->SetConfig("Approach", 2, 999);  // no such axis: nothing
    ASSERT_TRUE(WhileCycling([&] { return unit->SendParameters(); }));
    EXPECT_EQ(BoardField(board->parameters(0), 42, 2), 321);
    EXPECT_EQ(BoardField(board->parameters(0), 54, 2), 11);
    EXPECT_EQ(BoardField(board->parameters(0), 52, 2), 2);
}

TEST(LegacyMotionRamp, TheRampSumFollowsItsSteps) {
    EXPECT_EQ(Legacy_Motion_PLC::AccDecRampSum(3, 512, 2, 0), 9);
    EXPECT_EQ(Legacy_Motion_PLC::AccDecRampSum(3, 512, 2, 1), 7);
    EXPECT_EQ(Legacy_Motion_PLC::AccDecRampSum(0, 512, 0, 0), 0);
    EXPECT_EQ(Legacy_Motion_PLC::AccDecRampSum(600, 512, 0, 0), 511 * 512 / 2);
}

}  // namespace
