// Named state machines and PID controllers: state texts, the change log, the global lists, the PID
// step with its dead band, sign reset, limits and scaling, and the history on simulated time.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "devices/base/zrf_phase.h"
#include "devices/base/zrpid.h"
#include "devices/tests/device_fixture.h"

using namespace std::chrono_literals;

namespace {

// Compares addresses, not names, so a second record of the same name does not count as the listed
// one.
template <typename T>
bool Listed(const std::vector<T*>& list, const T* record) {
    return std::find(list.begin(), list.end(), record) != list.end();
}

}  // namespace

TEST(Phase, StateTextIsTheNameOrTheNumber) {
    ZRFphase phase("Washer", {"IDLE", "RUN"});
    EXPECT_EQ(phase.Name(), "Washer:");
    EXPECT_EQ(phase.StateText(), "IDLE");
    // The phase has two names, so 5 lies past them and -1 before them. Both states are accepted
    // and read back as their number.
    phase = 5;
    EXPECT_EQ(phase.StateText(), "5");
    phase = -1;
    EXPECT_EQ(phase.StateText(), "-1");
    phase.Set(0);
    EXPECT_EQ(phase.StateText(), "IDLE");
    // The prefix form returns the new state. previous then reads 1 as well, so it has caught up
    // with the change and does not hold the 0 the phase came from.
    EXPECT_EQ(++phase, 1);
    EXPECT_EQ(phase.StateText(), "RUN");
    EXPECT_EQ(static_cast<int>(phase), 1);
    EXPECT_EQ(phase.previous, 1);
}

TEST(Phase, OnlyChangesAreLogged) {
    ZRFphase phase("Loader", {"IDLE", "LOAD", "DONE"});
    phase.logFlag = 1;
    const LogLines log;
    phase = 1;
    // Assigning the state the phase is already in is no change, so it adds no second LOAD line.
    phase = 1;
    phase = 2;
    phase.logFlag = 0;
    phase = 0;
    // The lines are filed under the source A.Loop, and the phase's name stands in the text. The
    // change back to IDLE is missing because logFlag was 0 by then.
    EXPECT_EQ(log.From("A.Loop"), (std::vector<std::string>{"Loader: LOAD", "Loader: DONE"}));
}

TEST(Phase, StateListsInThreeForms) {
    ZRFphase phase;
    EXPECT_EQ(phase.StateText(), "");
    EXPECT_FALSE(Listed(PhaseList(), &phase));  // an empty record is not listed
    // Blanks in front of a name are dropped but those behind it stay, hence "B " in the result.
    phase.SetStates("Text", " A,  B ,C");
    EXPECT_EQ(phase.StateNames(), (std::vector<std::string>{"A", "B ", "C"}));
    EXPECT_TRUE(Listed(PhaseList(), &phase));
    static const char* const kArray[] = {"OFF", "ON", nullptr, "NEVER"};
    // The null pointer ends the names, so NEVER behind it is not taken.
    phase.SetStates("Array", kArray);
    EXPECT_EQ(phase.StateNames(), (std::vector<std::string>{"OFF", "ON"}));
    // An array without a null name: all of its names, nothing beyond its end.
    static const char* const kWhole[] = {"IDLE", "RUN", "STOP"};
    phase.SetStates("Whole", kWhole);
    EXPECT_EQ(phase.StateNames(), (std::vector<std::string>{"IDLE", "RUN", "STOP"}));
    // The record has been given three names since it was first listed, and must still have one
    // entry, not one for each name.
    const std::vector<ZRFphase*> list = PhaseList();
    EXPECT_EQ(std::count(list.begin(), list.end(), &phase), 1);
    std::string many;
    // Builds "S0,S1,...,S69,", which is 70 names. Those beyond the 64th are dropped.
    for (int k = 0; k < 70; ++k) many += "S" + std::to_string(k) + ",";
    phase.SetStates("Many", many.c_str());
    EXPECT_EQ(phase.StateNames().size(), 64u);
}

TEST(Phase, TheListHoldsEachNameOnceAndForgetsDestroyedPhases) {
    auto first = std::make_unique<ZRFphase>("Same", std::initializer_list<const char*>{"A"});
    // A later phase with a listed name takes over the entry, so first drops off the list while it
    // still exists.
    ZRFphase second("Same", {"B"});
    std::vector<ZRFphase*> list = PhaseList();
    EXPECT_FALSE(Listed(list, first.get()));
    EXPECT_TRUE(Listed(list, &second));
    // Destroying the displaced phase must leave the entry alone, as the name now belongs to
    // second.
    first.reset();
    EXPECT_TRUE(Listed(PhaseList(), &second));
    {
        ZRFphase other("Other", {"X"});
        EXPECT_TRUE(Listed(PhaseList(), &other));
    }
    // Leaving the block took other off the list. The list is global, so this count also needs
    // every phase of earlier tests to be gone.
    EXPECT_EQ(PhaseList().size(), 1u);
}

TEST(Phase, TheListRefusesThe129th) {
    const LogLines log;
    std::vector<std::unique_ptr<ZRFphase>> phases;
    for (int k = 0; k < 129; ++k) {
        // The names must differ, or each phase would replace the one before and the list would
        // never fill up.
        const std::string name = "P" + std::to_string(k);
        phases.push_back(std::make_unique<ZRFphase>(name.c_str(), std::initializer_list<const char*>{"S"}));
    }
    EXPECT_EQ(PhaseList().size(), 128u);
    EXPECT_FALSE(Listed(PhaseList(), phases.back().get()));
    EXPECT_TRUE(log.Contains("ZRFphase refused: the list holds 128 entries"));
    phases.back()->Set(0);  // a refused phase still works
}

namespace {

// Members are built in the order declared: the clock, the scope that refers to it, then the
// controller. They go in reverse, so the controller never outlives its clock. Tests that set no
// limits of their own run with -100 to 100.
struct PidTest : ::testing::Test {
    PidTest() {
        pid.Enable(true);
        pid.SetOutputLimits(-100, 100);
    }
    os::TestClock clock{false};
    dev::PerfClockScope scope{clock};
    ZRPID pid{"Pressure"};
};

}  // namespace

TEST_F(PidTest, ProportionalIntegralDerivativeAndLimits) {
    pid.kp = 2;
    pid.ki = 0.5;
    pid.kd = 2;
    pid.derivativeFactor = 1;
    pid.SetSetpoint(10);
    struct Step {
        double input, p, i, d, output;
    };
    // Each row builds on the one before. In the second, p is 2*2 = 4, i is 2 + 0.5*2 = 3 and d is
    // 2*(2-4) = -4, which sum to 3. In the third the error is 310: the integral 3 + 155 is held at
    // 100, and the sum is limited to 100 too.
    const Step steps[] = {
        {6, 8, 2, 8, 18},            // error 4; derivative from a previous error of 0
        {8, 4, 3, -4, 3},            // error 2
        {-300, 620, 100, 616, 100},  // integral and output at their limits
    };
    for (const Step& s : steps) {
        EXPECT_DOUBLE_EQ(pid.Compute(s.input), s.output) << s.input;
        EXPECT_DOUBLE_EQ(pid.proportionalTerm, s.p);
        EXPECT_DOUBLE_EQ(pid.integralTerm, s.i);
        EXPECT_DOUBLE_EQ(pid.derivativeTerm, s.d);
    }
}

TEST_F(PidTest, SignChangeClearsTheIntegralBeforeTheOutput) {
    pid.kp = 1;
    pid.ki = 1;
    pid.resetOnSignChange = 1;
    pid.SetSetpoint(0);
    pid.Compute(-2);  // error +2 from 0: leaving 0 clears too
    EXPECT_DOUBLE_EQ(pid.integralTerm, 0);
    // The error stays at +2, so nothing is cleared this time and the integral grows from 0 by
    // ki*2.
    pid.Compute(-2);
    EXPECT_DOUBLE_EQ(pid.integralTerm, 2);
    EXPECT_DOUBLE_EQ(pid.Compute(1), -1);  // error -1: integral 1 cleared, output is p alone
    EXPECT_DOUBLE_EQ(pid.integralTerm, 0);
}

TEST_F(PidTest, DeadBandSilencesTheErrorButNotTheFeedForward) {
    pid.kp = 10;
    pid.ki = 10;
    pid.kf = 0.5;
    pid.deadBand = 0.5;
    pid.SetFeedForwardScale(0, 0, 10, 20);  // 3 scales to 6
    pid.SetSetpoint(5);
    // The error of 0.3 lies inside the band of 0.5 and counts as 0, so p and i stay 0 although
    // both gains are 10.
    EXPECT_DOUBLE_EQ(pid.Compute(4.7, 3), 3);  // the scaled feed-forward times the feed-forward gain
    EXPECT_DOUBLE_EQ(pid.error, 0);
    EXPECT_DOUBLE_EQ(pid.proportionalTerm, 0);
    EXPECT_DOUBLE_EQ(pid.integralTerm, 0);
    EXPECT_DOUBLE_EQ(pid.feedForwardTerm, 3);
    // The feed-forward gain's sign turns the term; a gain of 0 (as constructed) leaves it out.
    pid.kf = -1;
    EXPECT_DOUBLE_EQ(pid.Compute(4.7, 3), -6);
    pid.kf = 0;
    EXPECT_DOUBLE_EQ(pid.Compute(4.7, 3), 0);
}

TEST_F(PidTest, OutputIsClampedBeforeItsScaling) {
    pid.kp = 1;
    pid.SetOutputLimits(0, 100);
    // The scales take two points, each with the outside value first and the controller's own value
    // second. Output gain is therefore 1000/100 and input gain 100/10, both 10.
    pid.SetOutputScale(0, 0, 1000, 100);     // output 100 -> 1000
    pid.SetInputScale(0, 0, 10, 100);        // input and setpoint in tenths
    pid.SetSetpoint(50);                     // scaled 500
    EXPECT_DOUBLE_EQ(pid.Compute(1), 1000);  // error 490, output 100
    // output holds the limited value before scaling, while Compute returns the scaled one.
    EXPECT_DOUBLE_EQ(pid.output, 100);
    EXPECT_DOUBLE_EQ(pid.scaledInput, 10);
    // Two equal points give no slope, since it would be 0 divided by 0, so the earlier gain has to
    // survive the call.
    pid.SetOutputScale(1, 5, 1, 5);  // equal points: kept
    EXPECT_DOUBLE_EQ(pid.outputGain, 10);
}

TEST_F(PidTest, ADisabledControllerAnswersItsLastOutput) {
    pid.kp = 1;
    pid.SetSetpoint(10);
    EXPECT_DOUBLE_EQ(pid.Compute(4), 6);
    pid.Enable(false);
    // Enabled, an input of 0 would give 10. The input is ignored and the terms of the last step
    // stay readable until Reset clears them.
    EXPECT_DOUBLE_EQ(pid.Compute(0), 6);
    EXPECT_DOUBLE_EQ(pid.proportionalTerm, 6);
    pid.Reset();
    EXPECT_DOUBLE_EQ(pid.proportionalTerm, 0);
}

TEST_F(PidTest, HistoryFillsThePeriodsALateStepMissed) {
    pid.kp = 1;
    pid.SetSetpoint(1);
    pid.historyPeriodMs = 10;
    pid.Compute(0);  // the first step only takes the time
    EXPECT_EQ(pid.samplesRecorded, 0);
    clock.advance(9ms);
    pid.Compute(0);
    EXPECT_EQ(pid.samplesRecorded, 0);
    clock.advance(26ms);  // 35 ms since the last sample time
    // 35 ms hold three whole periods of 10 ms, and all three samples get the error of this late
    // step. The call at 9 ms was too short for a sample and did not move the sample time.
    pid.Compute(0.5);
    EXPECT_EQ(pid.samplesRecorded, 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_DOUBLE_EQ(pid.HistorySample(k).error, 0.5);
        EXPECT_EQ(pid.SecondMark(k), k == 0 ? 1 : 0);
    }
    EXPECT_EQ(pid.sampleInterval, dev::MsToCounts(35));
    // 98 steps of one period each bring the count from 3 to 101, so that sample 100 exists.
    for (int k = 0; k < 98; ++k) {
        clock.advance(10ms);
        pid.Compute(0.5);
    }
    EXPECT_EQ(pid.samplesRecorded, 101);
    EXPECT_EQ(pid.SecondMark(99), 0);
    EXPECT_EQ(pid.SecondMark(100), 1);  // sample 100 of a 10 ms history falls on a whole second
    pid.historyFrozen = 1;
    clock.advance(50ms);
    pid.Compute(0.5);
    EXPECT_EQ(pid.samplesRecorded, 101);
    pid.historyFrozen = 0;
    clock.advance(10min);  // with the frozen 50 ms: far more periods than the ring holds
    pid.Compute(0.5);
    // The pause is 600,050 ms, or 60,005 periods. The counter adds them all, though the ring keeps
    // only the latest samples.
    EXPECT_EQ(pid.samplesRecorded, 101 + 60'005);
}

TEST_F(PidTest, NamedControllersAreListedAndLogUnderTheirName) {
    ZRPID unnamed;
    EXPECT_FALSE(Listed(PidList(), &unnamed));
    EXPECT_TRUE(Listed(PidList(), &pid));
    unnamed.SetName("Winder");
    EXPECT_TRUE(Listed(PidList(), &unnamed));
    // The first name given stays, and a later SetName changes nothing.
    unnamed.SetName("Again");
    EXPECT_EQ(unnamed.Name(), "Winder");
    const LogLines log;
    pid.kp = 1;
    pid.SetSetpoint(2);
    pid.Compute(1.5);
    pid.LogState();
    EXPECT_EQ(log.From("PID: Pressure"),
              (std::vector<std::string>{
                  "IN:  1.50, OUT:  0.50, set:  2.00, err:  0.50(p= 0.50,i= 0.00,d= 0.00,ff= 0.00)"}));
    {
        ZRPID gone("Gone");
        EXPECT_TRUE(Listed(PidList(), &gone));
    }
    // Only pid and unnamed are left, because gone removed itself at the end of its block.
    EXPECT_EQ(PidList().size(), 2u);
}

TEST(Pid, TheListRefusesThe129thNamedController) {
    const LogLines log;
    std::vector<std::unique_ptr<ZRPID>> controllers;
    for (int k = 0; k < 129; ++k)
        controllers.push_back(std::make_unique<ZRPID>(("C" + std::to_string(k)).c_str()));
    EXPECT_EQ(PidList().size(), 128u);
    EXPECT_TRUE(log.Contains("ZRPID refused: the list holds 128 entries"));
    // The first controller was listed, unlike the refused last one, so destroying it brings the
    // count down to 127.
    controllers.front().reset();
    EXPECT_EQ(PidList().size(), 127u);
}
