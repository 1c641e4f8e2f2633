// The ink pumps and the fill-up against the ink plant on simulated time: loading a low tank with the
// periodic kick, the loading time-out and the maximum level, the main tank's reserve, paired and rear
// tanks; a fill-up through loading, purge and discharge back to the meniscus position, its cancel, and
// two channels on a shared pressure unit in lock-step.
#include "machine/units/ink_pumps.h"

#include <gtest/gtest.h>

#include <functional>

#include "machine/control/command_executor.h"
#include "machine/control/machine_control.h"
#include "machine/tests/ink_rig.h"

namespace {

using namespace std::chrono_literals;
using Error = std::tuple<int, int, int>;

// At 16 the tests below expect a pump speed of 16, and 18 in a cycle with a kick.
constexpr int32_t kPwmFactor = 1281;
constexpr int32_t kColour9Disabled = 1116;  // the valves of every channel are the first channel's

// Fixture of the pump tests, and base of the fill-up tests. A test sets levels and flags, then
// steps simulated time with Cycle or CyclesUntil and reads the phases and the ink-supply record.
// UseSettings has to come before a test's own SetLevel calls, since it replaces the whole plant.
class InkPumpsTest : public InkRigTest {
  protected:
    void SetUp() override {
        InkRigTest::SetUp();
        SetParm(parm::kNumberOfColors, 4);
        SetParm(kPwmFactor, 16);
        SetParm(kColour9Disabled, 0);
        // Eight channels are enabled although four are configured, because the paired-tank test
        // raises the count to 8.
        for (int c = 0; c < 8; ++c) SetParm(parm::kDisableInkLoading + c, 0);
        // In milliseconds: 30 s, or 3000 cycles of 10 ms, which the reserve test brackets with
        // 2990 and then 20 more cycles.
        plotter.inkSupply.inkReserveTime = 30000;
        // At 60 percent no tank asks for ink, so a pump starts only where a test lowers its tank.
        for (int t = 0; t < sim::InkPlant::kTanks; ++t) plant.SetLevel(t, 60);
        executor.CreateOwnEvents();
        control.MachineControlReady = true;
    }
    // The hook that decides what runs in a cycle; the fill-up fixture overrides it to step its own
    // unit too.
    virtual void Units() { pumps.Step(); }
    // The order matters: time moves first, then the plant acts on the outputs of the previous
    // cycle and refreshes the inputs, and the units step last. A changed sensor is therefore seen
    // within the same cycle, while a changed output reaches the plant one cycle later.
    void Cycle(Ms step = kCycle) {
        bench.clock.advance(step);
        Plant(step);
        Units();
    }
    // The condition is checked after each cycle, so at least one cycle runs even if it already
    // held. The default limit is 100000 cycles of 10 ms, or 1000 s of simulated time; reaching it
    // answers false.
    bool CyclesUntil(const std::function<bool()>& condition, int limit = 100000) {
        for (int k = 0; k < limit; ++k) {
            Cycle();
            if (condition()) return true;
        }
        return false;
    }
    // A new plant loses the levels given in SetUp, so they are set to 60 again.
    void UseSettings(const sim::InkPlant::Settings& settings) {
        plant = sim::InkPlant(settings);
        for (int t = 0; t < sim::InkPlant::kTanks; ++t) plant.SetLevel(t, 60);
    }
    uint8_t On(int pump) const { return plotter.inkSupply.pumpOn[static_cast<size_t>(pump)]; }
    uint16_t Speed(int pump) const { return plotter.inkSupply.pumpSpeed[static_cast<size_t>(pump)]; }

    // The executor's clock is separate from the bench clock, and Cycle does not advance it. It is
    // declared first because members are constructed in this order and the executor takes it by
    // reference.
    os::TestClock controlClock;
    CommandExecutor executor{controlClock};
    std::atomic<int32_t> jobState{JOB_IDLE};
    MachineControl control{executor, plotter, jobState};
    InkPumps pumps{plotter};
};

TEST_F(InkPumpsTest, ALowTankRunsItsPumpWithAKickEveryFiveSecondsUntilLoadedAndOneSecondMore) {
    UseSettings({.fillRate = 1});  // 28 to 40 percent in twelve seconds
    pumps.Init();
    plant.SetLevel(2, 28);
    Cycle();
    ASSERT_EQ(pumps.Phase(2), InkPumps::START);
    EXPECT_EQ(plotter.inkSupply.pumpRunning[2], 1);
    int kicks = 0, previous = 0;
    // The condition also inspects every cycle on the way: a speed of 18 counts as a kick, and
    // `previous` shows whether the cycle before was one too.
    ASSERT_TRUE(CyclesUntil([&] {
        if (Speed(2) == 18) {
            ++kicks;
            EXPECT_NE(previous, 18) << "a kick lasts one cycle";
        } else if (pumps.Phase(2) == InkPumps::START) {
            EXPECT_EQ(Speed(2), 16);
        }
        previous = Speed(2);
        return pumps.Phase(2) == InkPumps::STOP;
    }));
    // Loading lasts about 12 s, so kicks fall near 5 s and 10 s, and a third at 15 s would come
    // too late.
    EXPECT_EQ(kicks, 2);
    // In STOP the pump still runs; it goes off on reaching IDLE, at least one second later.
    EXPECT_TRUE(On(2));
    const auto stopped = bench.clock.now();
    ASSERT_TRUE(CyclesUntil([&] { return pumps.Phase(2) == InkPumps::IDLE; }));
    EXPECT_GE(bench.clock.now() - stopped, 1s);
    EXPECT_FALSE(On(2));
    EXPECT_EQ(Speed(2), 0);
    // pumpRunning is checked one cycle after IDLE, not in the same cycle.
    Cycle();
    EXPECT_EQ(plotter.inkSupply.pumpRunning[2], 0);
    for (int pump : {0, 1, 3, 8}) EXPECT_FALSE(On(pump));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(InkPumpsTest, APumpThatNeverLoadsTakesItsChannelOffAfterAHundredSeconds) {
    // With a fill rate of 0 the level stays at 10 however long the pump runs, so only the time-out
    // can end the loading.
    UseSettings({.fillRate = 0});
    plant.SetLevel(1, 10);
    Cycle();
    const auto started = bench.clock.now();
    // 20000 cycles are 200 s, twice the expected time-out. The check of the elapsed time then also
    // fails if the pump never left IDLE.
    ASSERT_TRUE(CyclesUntil([&] { return pumps.Phase(1) == InkPumps::IDLE; }, 20000));
    EXPECT_GE(bench.clock.now() - started, 100s);
    // The last number is the channel counted from 1: index 1 gives 2.
    EXPECT_EQ(Errors(), (std::vector<Error>{{62, 51, 2}}));
    EXPECT_EQ(plotter.inkSupply.channelOff[1], 1);
    for (int k = 0; k < 1000; ++k) Cycle();  // stays off until the operator or a fill-up clears it
    EXPECT_FALSE(On(1));
    EXPECT_EQ(pumps.Phase(1), InkPumps::IDLE);
    // Errors() answers only what was raised since the last call, so this shows that the time-out
    // was not reported again.
    EXPECT_TRUE(Errors().empty());
}

TEST_F(InkPumpsTest, AMaximumLevelStopsThePumpAtOnceAndRaisesOncePerEvent) {
    plant.SetLevel(0, 30);
    Cycle();
    ASSERT_TRUE(On(0));
    // The switch is forced while the tank is still near 30 percent, so the stop comes from the
    // switch and not from a loaded tank.
    plant.StickMaxSwitch(0, true);
    Cycle();
    EXPECT_EQ(pumps.Phase(0), InkPumps::QUICKSTOP);
    EXPECT_FALSE(On(0));
    EXPECT_EQ(Speed(0), 0);
    // One second with the switch held: the pump stays stopped and the error must not repeat each
    // cycle.
    for (int k = 0; k < 100; ++k) Cycle();
    EXPECT_EQ(Errors(), (std::vector<Error>{{64, 31, 1}}));
    plant.StickMaxSwitch(0, false);
    Cycle();
    EXPECT_EQ(pumps.Phase(0), InkPumps::IDLE);
    // The release in between makes this a new event, so the same error is raised a second time.
    plant.StickMaxSwitch(0, true);
    Cycle();
    EXPECT_EQ(Errors(), (std::vector<Error>{{64, 31, 1}}));
}

TEST_F(InkPumpsTest, AnEmptyMainTankKeepsThePumpOffAndALaterLowLevelWaitsTheReserveTime) {
    StoreFlag(plotter.inkSupply.inkLow[0], 1);  // already low at program start: no reserve
    plant.SetLevel(0, 30);
    Cycle();
    EXPECT_EQ(plotter.inkSupply.inkEmpty[0], 1);
    EXPECT_FALSE(On(0));
    StoreFlag(plotter.inkSupply.inkLow[0], 0);
    Cycle();
    EXPECT_EQ(plotter.inkSupply.inkEmpty[0], 0);
    // Lets pump 0 come to rest before channel 2 is tried.
    ASSERT_TRUE(CyclesUntil([&] { return pumps.Phase(0) == InkPumps::IDLE && !On(0); }));
    StoreFlag(plotter.inkSupply.inkLow[1], 1);  // low later: the reserve runs first
    // 2990 cycles are 29.9 s, just short of the 30 s reserve; the 20 cycles after them bring it to
    // 30.1 s, when the tank must count as empty.
    for (int k = 0; k < 2990; ++k) Cycle();
    EXPECT_EQ(plotter.inkSupply.inkEmpty[1], 0);
    for (int k = 0; k < 20; ++k) Cycle();
    EXPECT_EQ(plotter.inkSupply.inkEmpty[1], 1);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(InkPumpsTest, PairedAndRearTanksStartTheirPumps) {
    SetParm(parm::kNumberOfColors, 8);
    StoreFlag(plotter.inkSupply.pairMode, 1);
    plant.SetLevel(7, 30);  // channel 8 asks for ink: the pump of channel 1 serves it
    Cycle();
    EXPECT_TRUE(On(0));
    StoreFlag(plotter.inkSupply.pairMode, 0);
    StoreFlag(plotter.inkSupply.pumpBanks, 2);
    // A second pump object is made and initialised after pumpBanks is set to 2. It is stepped by
    // hand below, because Cycle would step `pumps` instead.
    InkPumps banks{plotter};
    banks.Init();
    EXPECT_EQ(banks.Phase(9).Name(), "Ink 2R Pump:");
    // The tank of channel 8 is filled again so that only the rear tank asks for ink.
    plant.SetLevel(7, 60);
    plant.SetLevel(9, 30);  // the rear tank of channel 2
    bench.clock.advance(kCycle);
    Plant(kCycle);
    banks.Step();
    EXPECT_TRUE(On(9));
    // Pumps are numbered through both banks but pumpRunning goes by channel: pump 9 is 8 + 1, so
    // index 1 is set.
    EXPECT_EQ(plotter.inkSupply.pumpRunning[1], 1);
    EXPECT_EQ(banks.Phase(9), InkPumps::START);
}

// Adds the fill-up to the pump fixture. Each test must call Make before its first cycle, since
// Units uses fillUp, which is null until then. The pumps keep running beside it, because the
// loading phase depends on them to raise the tank level.
class InkFillUpTest : public InkPumpsTest {
  protected:
    void SetUp() override {
        InkPumpsTest::SetUp();
        // With 40 here, the shared-unit test expects the meniscus output to return to raw 4000.
        SetParm(1172, 40);  // the first colour's meniscus target
        pumps.Init();
    }
    void Units() override {
        pumps.Step();
        fillUp->Step();
    }
    // Builds the unit with its outputs and status reads going through MachineControl, while the
    // opening of the channel valves is only counted. `shared` is passed on twice, as sharedPmu and
    // as parameter 1116, so that the two agree.
    void Make(bool shared) {
        InkFillUp::Services services;
        services.setOutput = [this](int id, int value) { control.SetOutput(id, value); };
        services.getStatus = [this](int id) { return control.GetStatus(id); };
        services.openChannelValves = [this] { ++valveOpenings; };
        services.sharedPmu = shared;
        services.model = 10;
        SetParm(kColour9Disabled, shared ? 1 : 0);
        fillUp = std::make_unique<InkFillUp>(plotter, services);
    }
    int Phase(int p) const { return fillUp->Phase(p); }
    // The resting state: only the vacuum valve is open among vacuum, vent, pressure and supply,
    // and the channel is not taken off. The channel valve is not part of this check.
    bool MeniscusPosition(int p) const {
        const auto& ink = plotter.inkSupply;
        const auto k = static_cast<size_t>(p);
        return ink.vacuumValve[k] == 1 && ink.ventValve[k] == 0 && ink.pressureValve[k] == 0 &&
               ink.supplyValve[k] == 0 && ink.channelOff[k] == 0;
    }

    std::unique_ptr<InkFillUp> fillUp;
    int valveOpenings = 0;
};

TEST_F(InkFillUpTest, AFillUpLoadsPurgesDischargesAndEndsInTheMeniscusPosition) {
    Make(false);
    plant.SetLevel(1, 30);
    fillUp->Request(1).requested = 1;
    ASSERT_TRUE(CyclesUntil([&] { return Phase(1) == InkFillUp::LOAD; }, 5));
    EXPECT_EQ(fillUp->Request(1).stage, FillUpRequest::kRunning);
    // One bit per channel: index 1 gives 0x2.
    EXPECT_EQ(plotter.inkSupply.fillingMask, 0x2);
    EXPECT_EQ(plotter.inkSupply.meniscusOutput.Raw(), 12000);
    // The valves are read one cycle after a phase is first seen, here and after the later phase
    // changes.
    Cycle();
    EXPECT_EQ(plotter.inkSupply.vacuumValve[1], 1);
    EXPECT_TRUE(On(1)) << "the pump loads the tank";
    ASSERT_TRUE(CyclesUntil([&] { return Phase(1) == InkFillUp::PURGE; }));
    Cycle();
    const auto& ink = plotter.inkSupply;
    EXPECT_EQ(ink.pressureValve[1], 1);
    EXPECT_EQ(ink.vacuumValve[1], 0);
    EXPECT_EQ(ink.channelValve[1], 1);
    EXPECT_EQ(ink.channelValve2[1], 1);
    EXPECT_EQ(ink.supplyValve[1], 1);
    // The channel is taken off during the purge, by the same flag that the loading time-out sets.
    EXPECT_EQ(ink.channelOff[1], 1);
    ASSERT_TRUE(CyclesUntil([&] { return Phase(1) == InkFillUp::AIR_DISCHARGE; }));
    EXPECT_LT(plant.Level(1), 40) << "purged down to the low level";
    const auto discharge = bench.clock.now();
    Cycle();
    EXPECT_EQ(ink.ventValve[1], 1);
    EXPECT_EQ(ink.pressureValve[1], 0);
    EXPECT_EQ(ink.channelValve[1], 0);
    // While the request stands, the fill-up goes round again from discharge to loading; clearing
    // `requested` is what ends it.
    ASSERT_TRUE(CyclesUntil([&] { return Phase(1) == InkFillUp::LOAD; }));
    EXPECT_GE(bench.clock.now() - discharge, 8500ms);
    fillUp->Request(1).requested = 0;  // the operator ends it
    ASSERT_TRUE(CyclesUntil([&] { return Phase(1) == InkFillUp::IDLE; }, 5));
    EXPECT_TRUE(MeniscusPosition(1));
    EXPECT_EQ(ink.channelValve[1], 1);
    EXPECT_EQ(ink.fillingMask, 0);
    EXPECT_EQ(fillUp->Request(1).stage, FillUpRequest::kNone);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(InkFillUpTest, ACancelledFillUpStillDischargesAndRestoresTheMeniscusPosition) {
    Make(false);
    plant.SetLevel(2, 30);
    fillUp->Request(2).requested = 1;
    ASSERT_TRUE(CyclesUntil([&] { return Phase(2) == InkFillUp::PURGE; }));
    // Disabling ink loading in mid-purge is the cancel: the unit clears the request itself, yet
    // still passes through the discharge before IDLE.
    SetParm(parm::kDisableInkLoading + 2, 1);
    Cycle();
    EXPECT_EQ(fillUp->Request(2).requested, 0);
    ASSERT_TRUE(CyclesUntil([&] { return Phase(2) == InkFillUp::AIR_DISCHARGE; }, 3));
    ASSERT_TRUE(CyclesUntil([&] { return Phase(2) == InkFillUp::IDLE; }));
    EXPECT_TRUE(MeniscusPosition(2));
    EXPECT_EQ(plotter.inkSupply.fillingMask, 0);
}

TEST_F(InkFillUpTest, TwoChannelsOnASharedUnitFillInStep) {
    Make(true);
    plant.SetLevel(0, 30);
    plant.SetLevel(3, 20);  // takes longer to load
    fillUp->Request(0).requested = 1;
    fillUp->Request(3).requested = 1;
    ASSERT_TRUE(CyclesUntil([&] { return Phase(0) == InkFillUp::LOAD && Phase(3) == InkFillUp::LOAD; }, 5));
    EXPECT_EQ(plotter.inkSupply.channelOff[1], 1) << "the channels not filling are taken off";
    EXPECT_EQ(plotter.inkSupply.channelOff[2], 1);
    // Bits 0 and 3, 1 + 8, for the two filling channels.
    EXPECT_EQ(plotter.inkSupply.fillingMask, 0x9);
    for (int state : {InkFillUp::RAISE_PRESSURE, InkFillUp::AIR_DISCHARGE, InkFillUp::INK_LOADING}) {
        SCOPED_TRACE(state);
        // Waits for whichever channel arrives first and then demands the same phase of both, so a
        // lag of even one cycle fails.
        ASSERT_TRUE(CyclesUntil([&] { return Phase(0) == state || Phase(3) == state; }));
        EXPECT_EQ(Phase(0), Phase(3));
    }
    fillUp->Request(0).requested = 0;
    fillUp->Request(3).requested = 0;
    ASSERT_TRUE(CyclesUntil([&] { return Phase(0) == InkFillUp::END && Phase(3) == InkFillUp::END; }, 100));
    Cycle();
    EXPECT_EQ(plotter.inkSupply.meniscusOutput.Raw(), 4000);  // back to the first colour's target
    const auto end = bench.clock.now();
    ASSERT_TRUE(CyclesUntil([&] { return Phase(0) == InkFillUp::IDLE && Phase(3) == InkFillUp::IDLE; }));
    // The time mark was taken one 10 ms cycle after END was seen, hence 2990 ms and not 3 s.
    EXPECT_GE(bench.clock.now() - end, 2990ms);
    // One opening serves both channels.
    EXPECT_EQ(valveOpenings, 1);
    // Includes channels 2 and 3, which were taken off only for the time of the fill-up.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(plotter.inkSupply.channelOff[static_cast<size_t>(c)], 0);
    EXPECT_EQ(plotter.inkSupply.fillingMask, 0);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(InkFillUpTest, OnASharedUnitALateRequestWaitsWhileAnotherChannelIsPastLoading) {
    Make(true);
    plant.SetLevel(0, 30);
    fillUp->Request(0).requested = 1;
    ASSERT_TRUE(CyclesUntil([&] { return Phase(0) == InkFillUp::PURGE; }));
    fillUp->Request(2).requested = 1;
    Cycle();
    Cycle();
    // The request is noticed but held in BEGIN, as channel 1 is already purging on the shared
    // unit.
    EXPECT_EQ(Phase(2), InkFillUp::BEGIN);
    EXPECT_EQ(fillUp->Request(2).stage, FillUpRequest::kWaiting);
    // Ending the first fill-up frees the unit, and the waiting channel goes on to LOAD without a
    // new request.
    fillUp->Request(0).requested = 0;
    ASSERT_TRUE(CyclesUntil([&] { return Phase(2) == InkFillUp::LOAD; }));
    EXPECT_EQ(fillUp->Request(2).stage, FillUpRequest::kRunning);
}

}  // namespace
