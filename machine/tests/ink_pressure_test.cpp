// The pressure management unit against the ink plant on simulated time: start-up with the zero
// calibration, tank cycles back to idle with their counters, the interrupted positive load, the faults
// that stop the unit until the operator's reset, external air, the silent board, and the meniscus
// controller with its integral watch.
#include "machine/units/ink_pressure.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "machine/tests/ink_rig.h"
#include "machine/tests/machine_fixture.h"

namespace {

using namespace std::chrono_literals;
using Pmu = InkPressureControl;
using Error = std::tuple<int, int, int>;

constexpr int32_t kTargetMeniscus = 1172;

class InkPressureTest : public InkRigTest {
  protected:
    void SetUp() override {
        InkRigTest::SetUp();
        SetParm("InkSupply.PMU.Calib_ReadRawValue", 1408);  // 100 mbar, 408 counts above the zero
        SetParm("InkSupply.PMU.Calib_InputMbarValue", 100);
        SetParm(kTargetMeniscus, 40);
        SetParm("Motion.Carriage.InkTanksHeight", 10);
    }
    Pmu::Services Services() {
        Pmu::Services services;
        services.machineStatus = [this] { return status.Get(); };
        services.jobState = [this] { return jobState; };
        services.addCounter = [this](Pmu::Counter c, uint32_t amount) {
            counters[static_cast<size_t>(c)] += amount;
        };
        return services;
    }
    void Cycle(Ms step = kCycle) {
        bench.clock.advance(step);
        Plant(step);
        unit.Step();
    }
    bool CyclesUntil(const std::function<bool()>& condition, int limit = 100000) {
        for (int k = 0; k < limit; ++k) {
            Cycle();
            if (condition()) return true;
        }
        return false;
    }
    bool ReachesPhase(int phase, int limit = 100000) {
        return CyclesUntil([&] { return unit.Phase() == phase; }, limit);
    }
    bool OutputsOff() const {
        const auto& ink = plotter.inkSupply;
        bool off = !ink.negativeTankLoad && !ink.positiveTankLoad && !ink.tankCycleActive &&
                   ink.vacuumValve[0] == 0 && ink.pressureValve[0] == 0 && ink.ventValve[0] == 0 &&
                   ink.meniscusOutput.Raw() == 0;
        for (size_t c = 0; c < InkSupplyRecord::kChannels; ++c)
            off = off && ink.channelValve[c] == 0 && ink.channelValve2[c] == 0;
        return off;
    }
    // From the start to idle: configuration, zero calibration against the vented sensor.
    void StartToIdle() {
        ASSERT_TRUE(ReachesPhase(Pmu::IDLE, 2000));
        Errors();
    }

    int32_t jobState = 0;
    std::array<uint32_t, 4> counters{};
    Pmu unit{plotter, Services()};
};

TEST_F(InkPressureTest, StartsWithTheZeroCalibrationAndOpensTheValvesOnceTheMeniscusIsUp) {
    status.Set(ST_BOOTING);
    for (int k = 0; k < 50; ++k) Cycle();
    EXPECT_EQ(unit.Phase(), Pmu::CONFIG);
    status.Set(ST_RUNNING);
    ASSERT_TRUE(ReachesPhase(Pmu::CALIBRATING, 10));
    EXPECT_EQ(plotter.pmuCalibration.source, 1);
    EXPECT_STREQ(unit.StatusText(), "Zero calibration");
    Cycle();
    EXPECT_EQ(plotter.inkSupply.ventValve[0], 1);
    ASSERT_TRUE(ReachesPhase(Pmu::IDLE, 600));
    EXPECT_EQ(plotter.pmuCalibration.zeroRaw, 1000);
    EXPECT_EQ(plotter.inkSupply.ventValve[0], 0);
    // The vacuum valve opens at once; the channel valves only once the meniscus is above the tanks.
    Cycle();
    EXPECT_EQ(plotter.inkSupply.InkSupplyReady, 1);
    EXPECT_EQ(plotter.inkSupply.vacuumValve[0], 1);
    EXPECT_EQ(plotter.inkSupply.channelValve[0], 0);
    ASSERT_TRUE(CyclesUntil([&] { return plotter.inkSupply.channelValve[0] != 0; }, 2000));
    EXPECT_GE(plotter.inkSupply.meniscusFeedback.Value() / 100, 12);
    const int colours = parm::Int(parm::kNumberOfColors);
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(plotter.inkSupply.channelValve[static_cast<size_t>(c)], c < colours);
    EXPECT_STREQ(unit.StatusText(), "Idle");
    EXPECT_TRUE(Errors().empty());
}

// The unit's configuration on a board without the high-precision sensor asks only for thresholds of the
// board's five threshold channels (the sixth input, the sensor's, is not read then): a clean start logs
// no refused setting.
TEST_F(InkPressureTest, TheConfigurationWithoutTheHighPrecisionSensorSetsOnlyTheBoardsThresholds) {
    SimDrive board;
    plotter.pmuDrv = &board;
    ASSERT_TRUE(ReachesPhase(Pmu::CALIBRATING, 10));
    plotter.pmuDrv = nullptr;
    std::vector<int32_t> channels;
    for (const auto& [key, values] : board.valueConfigs)
        if (key == "AI Threshold" && !values.empty()) channels.push_back(values[0]);
    EXPECT_FALSE(channels.empty());
    for (const int32_t channel : channels) EXPECT_TRUE(channel >= 1 && channel <= 5) << channel;
}

TEST_F(InkPressureTest, TankCyclesLoadTheVacuumThenThePositiveTankAndReturnToIdle) {
    StartToIdle();
    plant.SetNegative(700);
    plant.SetPositive(5300);
    ASSERT_TRUE(ReachesPhase(Pmu::START, 10));
    EXPECT_TRUE(plotter.inkSupply.tankCycleActive);
    ASSERT_TRUE(ReachesPhase(Pmu::RUN_NEGATIVE, 30));
    EXPECT_TRUE(plotter.inkSupply.negativeTankLoad);
    EXPECT_STREQ(unit.StatusText(), "Negative pressure tank cycle");
    ASSERT_TRUE(ReachesPhase(Pmu::RUN_POSITIVE));
    EXPECT_FALSE(plotter.inkSupply.negativeTankLoad);
    EXPECT_TRUE(plotter.inkSupply.positiveTankLoad);
    EXPECT_GE(plant.NegativeRaw(), 850);
    ASSERT_TRUE(ReachesPhase(Pmu::IDLE));
    EXPECT_GE(plant.PositiveRaw(), 5800);
    EXPECT_FALSE(plotter.inkSupply.positiveTankLoad);
    EXPECT_FALSE(plotter.inkSupply.tankCycleActive);
    // Start and end of the cycle, each output on and off; the load time of both tanks in seconds.
    EXPECT_EQ(counters[Pmu::kTankCycles], 2u);
    EXPECT_EQ(counters[Pmu::kNegativeSwitches], 2u);
    EXPECT_EQ(counters[Pmu::kPositiveSwitches], 2u);
    EXPECT_GE(counters[Pmu::kLoadSeconds], 10u);  // the whole cycle: 150 at 18/s, then 500 at 190/s
    // Each tank's own load time, as the ink page shows it: 150 mbar at 18/s, 500 mbar at 190/s.
    EXPECT_NEAR(plotter.inkSupply.lastNegativeLoadSeconds.load(), 8, 1);
    EXPECT_NEAR(plotter.inkSupply.lastPositiveLoadSeconds.load(), 2, 1);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(InkPressureTest, AVacuumDropInterruptsThePositiveLoadWhichResumesAfterIt) {
    StartToIdle();
    plant.SetPositive(5300);
    ASSERT_TRUE(ReachesPhase(Pmu::RUN_POSITIVE, 40));
    ASSERT_TRUE(CyclesUntil([&] { return plant.PositiveRaw() >= 5500; }));  // above its minimum now
    plant.SetNegative(700);
    Cycle();
    EXPECT_EQ(unit.Phase(), Pmu::RUN_NEGATIVE);
    EXPECT_TRUE(plotter.inkSupply.negativeTankLoad);
    EXPECT_FALSE(plotter.inkSupply.positiveTankLoad);
    ASSERT_TRUE(ReachesPhase(Pmu::RUN_POSITIVE));
    EXPECT_TRUE(plotter.inkSupply.positiveTankLoad);
    ASSERT_TRUE(ReachesPhase(Pmu::IDLE));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(InkPressureTest, StartWaitsWhileBothTanksAreAboveTheirMinimums) {
    StartToIdle();
    plant.SetNegative(700);
    Cycle();
    ASSERT_EQ(unit.Phase(), Pmu::START);
    plant.SetNegative(800);  // recovered before the start delay ended
    for (int k = 0; k < 100; ++k) Cycle();
    EXPECT_EQ(unit.Phase(), Pmu::START);
    EXPECT_TRUE(plotter.inkSupply.tankCycleActive);
    EXPECT_FALSE(plotter.inkSupply.negativeTankLoad);
}

// Every fault: the error, all outputs off, and the unit kept in its reset wait until the operator clears
// the fault; then it starts again from INIT.
TEST_F(InkPressureTest, LoadingFaultsStopTheUnitUntilTheOperatorsReset) {
    struct Case {
        const char* name;
        std::function<void()> inject;
        Error error;
        int64_t earliestMs;
    };
    const Case cases[] = {
        {"stuck vacuum",
         [this] {
             plant.StallNegativePump(true);
             plant.SetNegative(700);
         },
         {61, 1, 2},
         Pmu::kProgressMs},
        {"stuck positive pump",
         [this] {
             plant.StallPositivePump(true);
             plant.SetPositive(5300);
         },
         {61, 1, 1},
         Pmu::kProgressMs},
        {"slow vacuum",  // progress every few seconds, but not to the maximum within the cycle time
         [this] {
             plant = sim::InkPlant({.negativeRate = 2.5, .negativeLeak = 2});
             plant.SetNegative(700);
         },
         {61, 4, 0},
         Pmu::kCycleMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plant = sim::InkPlant();
        StoreFlag(plotter.inkSupply.pmuFault, 0);
        ASSERT_TRUE(ReachesPhase(Pmu::IDLE, 2000));
        Errors();
        c.inject();
        const auto start = bench.clock.now();
        ASSERT_TRUE(ReachesPhase(Pmu::FAULT, 100000));
        EXPECT_GE(bench.clock.now() - start, std::chrono::milliseconds(c.earliestMs));
        EXPECT_EQ(Errors(), std::vector<Error>{c.error});
        Cycle();
        EXPECT_EQ(unit.Phase(), Pmu::WAIT_RESET);
        EXPECT_EQ(plotter.inkSupply.pmuFault, 1);
        EXPECT_TRUE(OutputsOff());
        EXPECT_STREQ(unit.StatusText(), "Fault!");
        plant.StallNegativePump(false);
        plant.StallPositivePump(false);
        for (int k = 0; k < 3000; ++k) Cycle();  // well past every timer: still waiting, nothing raised
        EXPECT_EQ(unit.Phase(), Pmu::WAIT_RESET);
        EXPECT_TRUE(OutputsOff());
        EXPECT_TRUE(Errors().empty());
        EXPECT_STREQ(unit.StatusText(), "Fault!");
        StoreFlag(plotter.inkSupply.pmuFault, 0);  // the operator's reset
        ASSERT_TRUE(ReachesPhase(Pmu::INIT, 2));
        ASSERT_TRUE(ReachesPhase(Pmu::IDLE, 10000));
    }
}

TEST_F(InkPressureTest, AZeroReadingOutsideNineHundredToElevenHundredFailsTheCalibration) {
    for (const auto& [zero, fails] : {std::pair{899, true}, {900, false}, {1100, false}, {1101, true}}) {
        SCOPED_TRACE(zero);
        sim::InkPlant::Settings settings;
        settings.sensorZeroRaw = zero;
        plant = sim::InkPlant(settings);
        status.Set(ST_BOOTING);  // a restart of the machine sends the unit back to its configuration
        Cycle();
        status.Set(ST_RUNNING);
        StoreFlag(plotter.inkSupply.pmuFault, 0);
        ASSERT_TRUE(
            CyclesUntil([&] { return unit.Phase() == Pmu::IDLE || unit.Phase() == Pmu::FAULT; }, 2000));
        EXPECT_EQ(unit.Phase() == Pmu::FAULT, fails);
        EXPECT_EQ(Errors(), fails ? (std::vector<Error>{{61, 7, 0}}) : std::vector<Error>{});
    }
}

TEST_F(InkPressureTest, ABoardThatDeliversNoReadingsIsABoardFailureAfterFiveSeconds) {
    boardSilent = true;
    ASSERT_TRUE(ReachesPhase(Pmu::INIT, 10));
    const auto start = bench.clock.now();
    ASSERT_TRUE(ReachesPhase(Pmu::FAULT, 1000));
    EXPECT_GE(bench.clock.now() - start, 5s);
    EXPECT_EQ(Errors(), (std::vector<Error>{{61, 8, 0}}));
    boardSilent = false;
    Cycle();
    StoreFlag(plotter.inkSupply.pmuFault, 0);
    EXPECT_TRUE(ReachesPhase(Pmu::IDLE, 2000));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(InkPressureTest, ExternalAirNeverLoadsThePositiveTankAndWarnsWhileItIsLow) {
    StoreFlag(plotter.inkSupply.externalAir, 1);
    StartToIdle();
    plant.SetPositive(5000);  // below the tank's minimum, above the external source's
    for (int k = 0; k < 1000; ++k) Cycle();
    EXPECT_EQ(unit.Phase(), Pmu::IDLE);
    EXPECT_TRUE(Errors().empty());
    plant.SetPositive(4000);
    for (int k = 0; k < 160; ++k) Cycle();  // 1.6 s below 4500: three warnings, the unit stays
    EXPECT_EQ(Errors(), (std::vector<Error>{{61, 10, 0}, {61, 10, 0}, {61, 10, 0}}));
    EXPECT_EQ(unit.Phase(), Pmu::IDLE);
    plant.SetNegative(700);
    plant.SetPositive(4000);
    ASSERT_TRUE(ReachesPhase(Pmu::RUN_NEGATIVE, 30));
    ASSERT_TRUE(ReachesPhase(Pmu::IDLE));
    EXPECT_EQ(counters[Pmu::kPositiveSwitches], 0u);
}

TEST_F(InkPressureTest, TheDegasserTrapWarnsOnEachRise) {
    StartToIdle();
    for (int rise = 0; rise < 2; ++rise) {
        StoreFlag(plotter.inkSupply.degasserTrap.value, 1);
        for (int k = 0; k < 10; ++k) Cycle();
        StoreFlag(plotter.inkSupply.degasserTrap.value, 0);
        Cycle();
    }
    EXPECT_EQ(Errors(), (std::vector<Error>{{61, 9, 0}, {61, 9, 0}}));
    EXPECT_EQ(unit.Phase(), Pmu::IDLE);
}

TEST_F(InkPressureTest, TheMeniscusControllerHoldsTheTargetAndPausesForFillUps) {
    plotter.inkSupply.pmu.Enable(true);
    StartToIdle();
    ASSERT_TRUE(CyclesUntil([&] { return unit.PidPhase() == Pmu::RUNNING; }, 2000));
    for (int k = 0; k < 6000; ++k) Cycle();  // a minute
    EXPECT_NEAR(plant.Meniscus(), 4000, 200);
    plotter.inkSupply.fillingMask = 0x4;
    Cycle();
    EXPECT_EQ(unit.PidPhase(), Pmu::PAUSED);
    plotter.inkSupply.fillingMask = 0;
    Cycle();
    EXPECT_EQ(unit.PidPhase(), Pmu::DISABLED);
    for (int k = 0; k < 290; ++k) Cycle();
    EXPECT_EQ(unit.PidPhase(), Pmu::DISABLED);
    for (int k = 0; k < 20; ++k) Cycle();
    EXPECT_EQ(unit.PidPhase(), Pmu::RUNNING);
    EXPECT_TRUE(Errors().empty());
}

// While the operator calibrates, the cycle leaves the meniscus set point and the status text to the
// calibration, with and without the controller, and takes them back afterwards.
TEST_F(InkPressureTest, TheOperatorsCalibrationKeepsTheSetPointAndTheStatusText) {
    auto& ink = plotter.inkSupply;
    for (const bool pid : {false, true}) {
        SCOPED_TRACE(pid ? "controller enabled" : "controller disabled");
        ink.pmu.Enable(pid);
        StartToIdle();
        if (pid) {
            ASSERT_TRUE(CyclesUntil([&] { return unit.PidPhase() == Pmu::RUNNING; }, 2000));
        }
        StoreFlag(plotter.pmuCalibration.calibrating, 1);
        ink.meniscusOutput.SetIntValue(7000);
        plotter.pmuCalibration.statusText = "PMU Calibration: negative pressure";
        for (int k = 0; k < 600; ++k) Cycle();  // six seconds, three controller periods
        EXPECT_EQ(ink.meniscusOutput.Raw(), 7000);
        EXPECT_STREQ(unit.StatusText(), "PMU Calibration: negative pressure");
        StoreFlag(plotter.pmuCalibration.calibrating, 0);
        for (int k = 0; k < 600; ++k) Cycle();
        EXPECT_NE(ink.meniscusOutput.Raw(), 7000);
        EXPECT_STRNE(unit.StatusText(), "PMU Calibration: negative pressure");
    }
    EXPECT_TRUE(Errors().empty());
}

TEST_F(InkPressureTest, AMeniscusLeakSaturatesTheIntegralAndFaultsTheUnit) {
    plotter.inkSupply.pmu.Enable(true);
    StartToIdle();
    ASSERT_TRUE(CyclesUntil([&] { return unit.PidPhase() == Pmu::RUNNING; }, 2000));
    plant.SetMeniscusLeak(5000);
    ASSERT_TRUE(CyclesUntil([&] { return unit.OverflowCount() > 0; }, 100000));
    EXPECT_STREQ(unit.StatusText(), "Negative pressure adjustment overflow");
    ASSERT_TRUE(ReachesPhase(Pmu::FAULT, 10 * 200 + 10));  // ten more clamps, one every 2 s
    EXPECT_EQ(Errors(), (std::vector<Error>{{61, 6, 0}}));
    Cycle();
    EXPECT_TRUE(OutputsOff());
    EXPECT_EQ(unit.PidPhase(), Pmu::PAUSED);
}

TEST_F(InkPressureTest, ATargetChangeOfTenRestartsTheIntegralAndNineDoesNot) {
    plotter.inkSupply.pmu.Enable(true);
    StartToIdle();
    ASSERT_TRUE(CyclesUntil([&] { return unit.PidPhase() == Pmu::RUNNING; }, 2000));
    plant.SetMeniscusLeak(300);  // a steady offset the integral makes up
    for (int k = 0; k < 3000; ++k) Cycle();
    for (const auto& [change, resets] : {std::pair{9, false}, {10, true}}) {
        SCOPED_TRACE(change);
        const double before = plotter.inkSupply.pmu.integralTerm;
        ASSERT_NE(before, 0.0);
        SetParm(kTargetMeniscus, 40 + change);
        Cycle();
        EXPECT_EQ(plotter.inkSupply.pmu.integralTerm == 0.0, resets);
        SetParm(kTargetMeniscus, 40);
        for (int k = 0; k < 3000; ++k) Cycle();
    }
}

}  // namespace
