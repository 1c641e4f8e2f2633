// The pressure roll's supervision on simulated time: relay and thermal switch failures, the roll
// temperature only with a set point, the heater stopped after a temperature error, the E+L checks with
// the widener, the selvedge motors reported once per opener run, and the error cleared by the switches.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "devices/tests/device_fixture.h"
#include "machine/tests/catalogue_fixture.h"
#include "machine/units/moving_roll_supervision.h"

namespace {

using namespace std::chrono_literals;

class Host : public RollSupervisionHost {
  public:
    int32_t JobState() override { return jobState; }
    bool BeltJogging() override { return jogging; }
    void RaiseUnitError(int32_t sub) override { errors.push_back(sub); }
    void StopHeater() override { ++heaterStops; }
    int32_t jobState = 0;
    bool jogging = false;
    int heaterStops = 0;
    std::vector<int32_t> errors;
};

struct RollSupervisionTest : CatalogueTest {
    void SetUp() override {
        CatalogueTest::SetUp();
        Create(12);
        in.ssrReady = in.ssrThermalSwitch = in.elReady = in.selvedgeThermalSwitch = true;
        in.motorReady = true;
        in.rollTemperature = 400;
    }
    bool Run(int cycles, std::chrono::milliseconds dt = 100ms) {
        bool ready = false;
        for (int k = 0; k < cycles; ++k) {
            ready = supervision.Cycle(in, host);
            bench.clock.advance(dt);
        }
        return ready;
    }
    static void Set(const char* name, int value) { ZRFparm::Find(name).SetValue(value); }

    DeviceBench bench;
    Host host;
    RollSupervisionInputs in;
    RollSupervision supervision;
};

TEST_F(RollSupervisionTest, RelayAndThermalSwitchRaiseTheirErrorsAfterTheirDelays) {
    const struct {
        bool RollSupervisionInputs::*input;
        int cyclesBefore;  // 100 ms cycles that pass without an error
        int32_t sub;
    } cases[] = {{&RollSupervisionInputs::ssrReady, 20, 1},
                 {&RollSupervisionInputs::ssrThermalSwitch, 15, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sub);
        host.errors.clear();
        in.*c.input = false;
        EXPECT_TRUE(Run(c.cyclesBefore));
        EXPECT_TRUE(host.errors.empty());
        Run(2);
        EXPECT_EQ(host.errors, std::vector<int32_t>{c.sub});
        in.*c.input = true;
        EXPECT_TRUE(Run(1));
        EXPECT_EQ(supervision.unitError.load(), 0);
    }
}

// The error stands, and the unit is not Ready, until the relay's thermal switch is back.
TEST_F(RollSupervisionTest, AnErrorStandsUntilTheThermalSwitchIsBack) {
    in.ssrThermalSwitch = false;
    Run(17);
    EXPECT_EQ(host.errors, std::vector<int32_t>{2});
    EXPECT_FALSE(Run(30));
    EXPECT_EQ(host.errors.size(), 1u);
    in.ssrThermalSwitch = true;
    EXPECT_TRUE(Run(1));
    EXPECT_EQ(supervision.unitError.load(), 0);
    in.motorReady = false;
    EXPECT_FALSE(Run(1));
}

TEST_F(RollSupervisionTest, TemperatureIsWatchedOnlyWithASetPointAndAnErrorStopsTheHeater) {
    in.rollTemperature = 0;
    Set("Status.PressureRollTemperatureSetpoint", 0);
    EXPECT_TRUE(Run(100));
    in.rollTemperature = 900;
    EXPECT_TRUE(Run(100));
    EXPECT_TRUE(host.errors.empty());

    Set("Status.PressureRollTemperatureSetpoint", 40);
    Run(12);
    EXPECT_EQ(host.errors, std::vector<int32_t>{12});
    EXPECT_EQ(static_cast<int>(ZRFparm::Find("Status.PressureRollTemperatureSetpoint")), 0);
    EXPECT_EQ(host.heaterStops, 1);

    supervision.unitError = 0;
    host.errors.clear();
    Set("Status.PressureRollTemperatureSetpoint", 40);
    in.rollTemperature = 49;
    Run(52);
    EXPECT_EQ(host.errors, std::vector<int32_t>{11});
    EXPECT_EQ(host.heaterStops, 2);
}

TEST_F(RollSupervisionTest, ElUnitIsWatchedOnlyWithTheWidenerAndItsTensionOnlyWhileTheMediaMoves) {
    in.elPresent = true;
    in.elTension = 3000;
    Set("Options.EnableWidener", 2);
    Set("Status.Widener", 1);
    EXPECT_TRUE(Run(20));  // belt still, no job: no tension check
    host.jogging = true;
    Run(7);
    EXPECT_EQ(host.errors, std::vector<int32_t>{10});
    supervision.unitError = 0;
    host.errors.clear();
    in.elTension = 0;
    in.elReady = false;
    Run(17);
    EXPECT_EQ(host.errors, std::vector<int32_t>{6});
    // E+L still not ready: the error stands; ready again: cleared.
    EXPECT_FALSE(Run(3));
    in.elReady = true;
    EXPECT_TRUE(Run(1));
}

TEST_F(RollSupervisionTest, SelvedgeMotorsAreReportedOncePerOpenerRun) {
    Set("Status.WidenerSelvedgesPresent", 1);
    in.selvedgeOpenerOutput = true;
    in.selvedgeThermalSwitch = false;
    Run(7);
    EXPECT_EQ(host.errors, std::vector<int32_t>{5});
    supervision.unitError = 0;
    Run(10);
    EXPECT_EQ(host.errors.size(), 1u);
    in.selvedgeOpenerOutput = false;
    Run(1);
    in.selvedgeOpenerOutput = true;
    Run(7);
    EXPECT_EQ(host.errors.size(), 2u);
}

}  // namespace
