// The belt washer unit with its simulated I/O module and brush inverter on the virtual CAN bus, and a
// rig that moves the washer, the blade and the drawer as the outputs command: raising and lowering, the
// brushes, the water cycle, the drawer guard, the blade cleaning cycle and the thermal switches, on
// simulated time.
#include <gtest/gtest.h>

#include "devices/m200/m200.h"
#include "devices/tests/can_driver_fixture.h"
#include "machine/control/error_sink.h"
#include "machine/model/plotter.h"
#include "machine/tests/catalogue_fixture.h"
#include "machine/units/washer_unit.h"
#include "simulators/canopen/impact67_module.h"
#include "simulators/canopen/m200_inverter.h"

namespace {

using namespace std::chrono_literals;

// Points of the washer control module.
constexpr int kOutMoveUp = 1, kOutBladeUp = 2, kOutWater1 = 3, kOutBladeRot = 5, kOutWater2 = 7;
constexpr int kInBladeUp = 1, kInRotDown = 2, kInWasherUp = 5, kInRotUp = 6, kInPosition = 8;

class WasherTest : public CatalogueTest {
  protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        Create(12);
        sim::IoModuleSettings io;
        io.node = 7;
        module = std::make_shared<sim::Impact67Module>(io);
        sim::M200Settings inverter;
        inverter.node = 6;
        inverter.storedName = "VQKR8-Ws-06";
        motor = std::make_shared<sim::M200Inverter>(inverter);
        motor->setInputs(0b0011);  // both thermal switches closed
        bench.host.add(module);
        bench.host.add(motor);
        WasherUnit::Options options;
        options.manager = &bench.manager;
        options.controlSpec = "ixxat_can:7";
        options.motorSpec = "ixxat_can:6";
        unit = std::make_unique<WasherUnit>("Washer", 10607, bench.automation, status, options);
        bench.automation.AddDriver(unit.get());
        bench.automation.washerDrv = ZRFauto::RefDriver(unit.get());
        bench.host.start();
        ASSERT_TRUE(bench.manager.Connect({})) << bench.manager.LastErrorCode();
        bench.automation.PrepareLoop();
    }

    void TearDown() override {
        bench.manager.Disconnect();
        ZRFauto::ReleaseDriver(&bench.automation.washerDrv);
        CatalogueTest::TearDown();
    }

    // One cycle of `step` simulated time; then the rig: the washer reaches the commanded height a second
    // after the command, the blade follows its outputs at once.
    bool Step(std::chrono::milliseconds step = 2ms) {
        if (step > 2ms) bench.clock.advance(step - 2ms);
        if (!bench.Cycle()) return false;
        const bool up = module->output(kOutMoveUp);
        if (up != commanded) {
            commanded = up;
            commandTime = bench.clock.now();
        }
        if (bench.clock.now() - commandTime >= 1s) module->setInput(kInWasherUp, commanded);
        module->setInput(kInBladeUp, bladeFollows && module->output(kOutBladeUp));
        module->setInput(kInRotUp, module->output(kOutBladeRot));
        module->setInput(kInRotDown, !module->output(kOutBladeRot));
        module->setInput(kInPosition, drawerIn);
        water2Opened = water2Opened || module->output(kOutWater2);
        return true;
    }
    template <typename Condition>
    bool StepsUntil(Condition&& condition, int limit = 20000, std::chrono::milliseconds step = 2ms) {
        for (int k = 0; k < limit; ++k) {
            if (!Step(step)) return false;
            if (condition()) return true;
        }
        return false;
    }
    // Until the unit is Ready and sees the drawer as the rig has it.
    bool Settle() {
        return StepsUntil([&] {
            return unit->axes[0].status[kStReady] == 1 && bool(bench.automation.washer.inputs[4]) == drawerIn;
        });
    }
    bool Raised() { return unit->RaisePhase() == WasherUnit::RAISE_IDLE && !unit->IsMoving(1); }
    static void SetParm(int32_t id, double value) { ZRFparm::ById(id).SetValue(value, false); }
    std::vector<std::tuple<int32_t, int32_t, int32_t>> Errors() {
        std::vector<std::tuple<int32_t, int32_t, int32_t>> errors;
        for (const ErrorRecord& r : bench.app.Records()) errors.emplace_back(r.code, r.axis, r.sub1);
        return errors;
    }

    CanDriverBenchOf<PLOTTER> bench{"washer"};
    MachineStatus status;
    std::shared_ptr<sim::Impact67Module> module;
    std::shared_ptr<sim::M200Inverter> motor;
    std::unique_ptr<WasherUnit> unit;
    bool drawerIn = true;
    bool bladeFollows = true;
    bool commanded = false;
    bool water2Opened = false;
    os::Clock::Steady::time_point commandTime{};
};

TEST(WasherWater, OnTimesOfTheWaterFlow) {
    const struct {
        int flow;
        int64_t valve1, valve2;
    } cases[] = {{50, 60000, 0}, {10, 12000, 0}, {45, 48000, 0}, {100, 60000, 60000}, {75, 60000, 24000}};
    for (const auto& c : cases) {
        EXPECT_EQ(WasherUnit::WaterOnTimes(c.flow), (std::array<int64_t, 2>{c.valve1, c.valve2})) << c.flow;
    }
    EXPECT_EQ(WasherUnit::BrushSpeed(50), 1407);
    EXPECT_EQ(WasherUnit::BrushSpeed(100), 2815);
}

// Raised, the washer runs the brushes and the water cycle; lowered, it stops both after its wait.
TEST_F(WasherTest, RaisingRunsTheBrushesAndTheWaterCycleAndLoweringStopsThem) {
    SetParm(69, 30);  // water flow: valve 1 open 36 s a minute, valve 2 closed
    SetParm(72, 50);
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(unit->Move(0, 0, 1, kKeep, kKeep, kKeep, 0));
    EXPECT_FALSE(unit->Move(0, 0, 1, kKeep, kKeep, kKeep, 0));  // axis 1 is moving
    ASSERT_TRUE(StepsUntil([&] { return Raised(); }));
    EXPECT_TRUE(unit->axes[0].completion.isSet());
    EXPECT_TRUE(unit->axes[1].completion.isSet());
    EXPECT_TRUE(unit->Active());
    ASSERT_TRUE(StepsUntil([&] { return motor->speed() != 0; }));
    EXPECT_TRUE(unit->IsJogging(2));
    EXPECT_EQ(unit->Motor().SpeedReference(), M200::SpeedReferenceOf(1407, 500, 1500));

    // The water cycle: valve 1 open for 36 s, closed for 24 s; valve 2 stays closed.
    ASSERT_TRUE(StepsUntil([&] { return module->output(kOutWater1); }));
    const auto opened = bench.clock.now();
    ASSERT_TRUE(StepsUntil([&] { return !module->output(kOutWater1); }, 2000, 100ms));
    EXPECT_NEAR(std::chrono::duration<double>(bench.clock.now() - opened).count(), 36.0, 0.3);
    const auto closed = bench.clock.now();
    ASSERT_TRUE(StepsUntil([&] { return module->output(kOutWater1); }, 2000, 100ms));
    EXPECT_NEAR(std::chrono::duration<double>(bench.clock.now() - closed).count(), 24.0, 0.3);
    EXPECT_FALSE(water2Opened);  // a valve without on-time never opens, not even for a cycle

    // Lowering: the brushes stop, the water closes, the washer goes down after its 3 s wait.
    ASSERT_TRUE(unit->Move(1, 0, 0, kKeep, kKeep, kKeep, 0));
    ASSERT_TRUE(StepsUntil([&] { return !unit->Active(); }));
    ASSERT_TRUE(StepsUntil([&] { return !module->output(kOutWater1); }));
    const auto lowering = bench.clock.now();
    ASSERT_TRUE(StepsUntil([&] { return !module->output(kOutMoveUp); }));
    EXPECT_GE(bench.clock.now() - lowering, 2900ms);
    ASSERT_TRUE(StepsUntil([&] { return Raised() && !module->output(kOutMoveUp); }));
    ASSERT_TRUE(StepsUntil([&] { return !unit->IsJogging(2); }));
    EXPECT_TRUE(bench.app.Records().empty());
}

TEST_F(WasherTest, ARaiseWithTheDrawerOutIsRefusedAndTheDrawerGuardLowersARaisedWasher) {
    drawerIn = false;
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(unit->Move(0, 0, 1, kKeep, kKeep, kKeep, 0));
    ASSERT_TRUE(StepsUntil([&] { return unit->axes[0].completion.isSet(); }));
    EXPECT_FALSE(module->output(kOutMoveUp));
    ASSERT_EQ(Errors(), (std::vector<std::tuple<int32_t, int32_t, int32_t>>{{500, 1, 1}}));
    EXPECT_NE(bench.app.Records()[0].text.find("<Drawer out of position>"), std::string::npos)
        << bench.app.Records()[0].text;
    std::string text;
    EXPECT_TRUE(unit->QueryText("WarningMessage", text, 0));
    EXPECT_EQ(text, "drawer out of position!");

    drawerIn = true;
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(unit->Move(0, 0, 1, kKeep, kKeep, kKeep, 0));
    ASSERT_TRUE(StepsUntil([&] { return Raised() && unit->Active(); }));
    const LogLines log;
    drawerIn = false;
    ASSERT_TRUE(StepsUntil([&] { return !module->output(kOutMoveUp); }));
    EXPECT_TRUE(log.Contains("drawer out of position!"));
    ASSERT_TRUE(StepsUntil([&] { return !unit->IsJogging(2); }));
}

// With the blade fitted the blade is parked once the machine runs; a cleaning then lowers it, turns it
// down and back up and raises it again.
TEST_F(WasherTest, TheBladeIsParkedAtStartAndACleaningRunsItsWholeCycle) {
    SetParm(74, 1);
    for (int k = 0; k < 50; ++k) ASSERT_TRUE(Step());
    EXPECT_EQ(unit->BladePhase(), WasherUnit::INIT);
    status.Set(ST_RUNNING);
    ASSERT_TRUE(StepsUntil([&] { return unit->BladePhase() == WasherUnit::IDLE; }));
    EXPECT_TRUE(module->output(kOutBladeUp));
    EXPECT_TRUE(module->output(kOutBladeRot));

    ASSERT_TRUE(unit->Move(3, 0, 1, kKeep, kKeep, kKeep, 0));
    std::vector<int> states{unit->BladePhase()};
    ASSERT_TRUE(StepsUntil([&] {
        const int s = unit->BladePhase();
        if (states.back() != s) states.push_back(s);
        return s == WasherUnit::IDLE && !unit->IsMoving(3);
    }));
    EXPECT_EQ(states,
              (std::vector<int>{WasherUnit::IDLE, WasherUnit::DOWN, WasherUnit::TURN_DOWN,
                                WasherUnit::WAIT_DOWN, WasherUnit::CLEAN, WasherUnit::TURN_UP, WasherUnit::UP,
                                WasherUnit::DONE, WasherUnit::DEBOUNCE, WasherUnit::IDLE}));
    EXPECT_TRUE(unit->axes[3].completion.isSet());
    EXPECT_TRUE(bench.app.Records().empty());

    // A blade that does not come up is a raise time-out; the sequence then stays in ERROR.
    bladeFollows = false;
    ASSERT_TRUE(unit->Move(3, 0, 1, kKeep, kKeep, kKeep, 0));
    ASSERT_TRUE(StepsUntil([&] { return unit->BladePhase() == WasherUnit::ERROR; }));
    EXPECT_EQ(Errors(), (std::vector<std::tuple<int32_t, int32_t, int32_t>>{{500, 3, 4}}));
    EXPECT_TRUE(unit->axes[3].completion.isSet());
}

TEST_F(WasherTest, ACleaningWaitsInIdleWhileTheDrawerIsOut) {
    SetParm(74, 1);
    status.Set(ST_RUNNING);
    ASSERT_TRUE(StepsUntil([&] { return unit->BladePhase() == WasherUnit::IDLE; }));
    drawerIn = false;
    ASSERT_TRUE(Settle());
    unit->Move(3, 0, 1, kKeep, kKeep, kKeep, 0);
    for (int k = 0; k < 500; ++k) ASSERT_TRUE(Step());
    EXPECT_EQ(unit->BladePhase(), WasherUnit::IDLE);
    EXPECT_FALSE(unit->axes[3].completion.isSet());
    drawerIn = true;
    ASSERT_TRUE(StepsUntil([&] { return unit->BladePhase() == WasherUnit::DOWN; }));
    ASSERT_TRUE(StepsUntil([&] { return unit->axes[3].completion.isSet(); }));
}

// An open thermal switch while the brushes run stops them and raises its error once for the episode.
TEST_F(WasherTest, AnOpenThermalSwitchStopsTheBrushesAndIsRaisedOnce) {
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(unit->Move(0, 0, 1, kKeep, kKeep, kKeep, 0));
    ASSERT_TRUE(StepsUntil([&] { return Raised() && motor->speed() != 0; }));
    motor->setInputs(0b0001);  // rear switch open
    ASSERT_TRUE(StepsUntil([&] { return !unit->IsJogging(2); }));
    for (int k = 0; k < 200; ++k) ASSERT_TRUE(Step());
    EXPECT_EQ(Errors(), (std::vector<std::tuple<int32_t, int32_t, int32_t>>{{500, 2, 2}}));
    EXPECT_EQ(unit->axes[0].status[kStReady], 0);
    std::string text;
    EXPECT_TRUE(unit->QueryText("ErrorMessage", text, 0));
    EXPECT_EQ(text, "rear brush thermal switch off");
}

// A pause stops the washing (the belt stands); lowering while paused does not wait; the end of the
// pause with the washer up starts the washing again.
TEST_F(WasherTest, APauseStopsTheWashingAndLoweringWhilePausedDoesNotWait) {
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(unit->Move(0, 0, 1, kKeep, kKeep, kKeep, 0));
    ASSERT_TRUE(StepsUntil([&] { return Raised() && unit->Active() && unit->IsJogging(2); }));
    const LogLines log;
    bench.automation.washer.pause = 1;
    ASSERT_TRUE(StepsUntil([&] { return !unit->Active() && !unit->IsJogging(2); }));
    EXPECT_TRUE(log.Contains("pause status changed (1)"));
    EXPECT_FALSE(unit->Water(1));

    bench.automation.washer.pause = 0;
    ASSERT_TRUE(StepsUntil([&] { return unit->Active() && unit->IsJogging(2); }));
    EXPECT_TRUE(log.Contains("pause status changed (0)"));

    bench.automation.washer.pause = 1;
    ASSERT_TRUE(StepsUntil([&] { return !unit->Active(); }));
    ASSERT_TRUE(unit->Move(1, 0, 0, kKeep, kKeep, kKeep, 0));
    ASSERT_TRUE(Step());
    ASSERT_TRUE(Step());
    EXPECT_FALSE(module->output(kOutMoveUp));  // at once, without the 3 s wait
    ASSERT_TRUE(StepsUntil([&] { return Raised() && !bench.automation.washer.inputs[0]; }));
    EXPECT_TRUE(bench.app.Records().empty());
}

}  // namespace
