// The unwinder of models 12 and 13 (torque and feed modes, direction search, torque limit, free-running
// watch), stepped on simulated time with a simulated unwinder drive and belt.
#include "machine/control/vqk_unwinder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "machine/control/model_vqk20.h"
#include "machine_fixture.h"

namespace {

using namespace std::chrono_literals;

// Each test sets the selector, sensor and keys by hand, then steps the unwinder with Cycle and
// reads back what it wrote to the simulated drive's axis. No real time passes, so a wait costs one
// call with a longer step.
class VqkUnwinderTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        UseModel(13);
        Add(plotter.unwinderDrv);
        Add(plotter.yAxisDrv);
        plotter.rolls[PLOTTER::kUnwinder].pulsesPerTurn = kPulsesPerTurn;
        // The callback reads the status atomically at the time of the call, so a test changes the
        // machine's state just by assigning to status.
        control.peers.machineStatus = [this] { return status.load(); };
        Axis().status[kStReady] = 1;
    }
    ZRFaxis& Axis() { return plotter.unwinderDrv.load()->axes[0]; }
    // The clock moves before the unwinder runs, so the cycle already sees the whole step as
    // elapsed. Cycle(2900ms) therefore tests a timer at 2.9 s, not at the time of the cycle
    // before.
    void Cycle(std::chrono::milliseconds later = 10ms) {
        bench.clock.advance(later);
        unwinder.Cycle();
    }
    static double Target() { return ZRFparm::Find("Settings.Unwinder.TargetTorque").Value(); }
    // Sets both inputs at once, so the two directions can't be on together; 0 clears both, which
    // is the position for hand jogging.
    void Selector(int direction) {
        plotter.vqk.unwinderFwd = direction > 0 ? 1 : 0;
        plotter.vqk.unwinderRev = direction < 0 ? 1 : 0;
    }
    void Sensor(bool on) { StoreFlag(plotter.rolls[PLOTTER::kUnwinder].sensors[0].value, on ? 1 : 0); }
    bool Unconfirmed() const { return (control.machineFlags & VqkUnwinder::kFlagDirectionUnconfirmed) != 0; }

    // 327680 pulses, the figure that comes back as delta_u in the diameter log for one turn.
    static constexpr int32_t kPulsesPerTurn = 0x50000;
    std::atomic<int32_t> status{ST_RUNNING};
    VqkUnwinder& unwinder = control.Vqk().Unwinder();
};

// The percentage is scaled by 1.6 and the limit by 10 before they are compared: 90 % gives 144
// against 160 for a limit of 16, while 100 % gives 160 against 100 for a limit of 10 and is cut to
// 100.
TEST_F(VqkUnwinderTest, TheTorqueIsCutToItsLimitAndZeroUnlessTheMachineRuns) {
    const struct {
        double maxTarget;
        int32_t percent;
        int32_t machineStatus;
        int32_t expected;
    } rows[] = {
        {16, 90, ST_RUNNING, 144},      // 90 x 1.6 within 160
        {16, 100, ST_RUNNING, 160},     // exactly at the limit
        {10, 100, ST_RUNNING, 100},     // over the limit: the limit
        {16, 90, ST_INIT_REQUIRED, 0},  // not running: no torque
        {0, 50, ST_RUNNING, 0},         // no limit at all
    };
    for (const auto& row : rows) {
        SetParm("Settings.Unwinder.MaxTargetTorque", row.maxTarget);
        status = row.machineStatus;
        // A value the limit can't produce, so that an expected 0 shows it was written and not just
        // left over from the row before.
        Axis().torqueValue = -1;
        unwinder.UnwinderTorqueLimit(row.percent);
        EXPECT_EQ(Axis().torqueValue, row.expected) << row.maxTarget << " " << row.percent;
    }
    status = ST_RUNNING;
    SetParm("Settings.Unwinder.MaxTargetTorque", 16);
    // The halt input alone takes the torque to zero, although the status is running and 90 % is
    // within the limit, the case that gave 144 above.
    plotter.haltInput = 1;
    unwinder.UnwinderTorqueLimit(90);
    EXPECT_EQ(Axis().torqueValue, 0);
}

TEST_F(VqkUnwinderTest, AnOverLimitTorqueIsLoggedOncePerFiveHundredCalls) {
    SetParm("Settings.Unwinder.MaxTargetTorque", 10);
    // All 1000 calls ask for 160 against 100, so the two lines expected below mean one log line in
    // 500 calls. The text is compared whole, trailing space included.
    for (int k = 0; k < 1000; ++k) unwinder.UnwinderTorqueLimit(100);
    int lines = 0;
    for (const std::string& line : log.From("Automat"))
        if (line == "ERROR Unwind TORQUE VALUE over MAX : 160 MAX: 100 ") ++lines;
    EXPECT_EQ(lines, 2);
}

TEST_F(VqkUnwinderTest, TheDirectionSearchOpensOffTheSensorAndClosesBackOntoIt) {
    Selector(1);
    plotter.vqk.unwinderFeed = 1;
    // Media already at the sensor says nothing about the winding direction, so the search first
    // has to move off it. With the sensor clear at the start it goes straight to the closing
    // phase, as the later tests show.
    Sensor(true);
    Cycle();
    EXPECT_EQ(unwinder.SearchPhase(), VqkUnwinder::kSearchOpen);
    EXPECT_TRUE(Unconfirmed());
    EXPECT_TRUE(plotter.unwinderDrv.load()->IsJogging(0));
    EXPECT_EQ(Axis().jogSpeed, VqkUnwinder::kSearchSpeed);
    EXPECT_EQ(Axis().jogDirection, 0);  // forward winding opens backwards
    Cycle(1000ms);
    Sensor(false);
    Cycle();
    EXPECT_EQ(unwinder.SearchPhase(), VqkUnwinder::kSearchClose);
    EXPECT_TRUE(plotter.unwinderDrv.load()->IsJogging(0));  // the same jog, turned round: forwards
    EXPECT_EQ(Axis().jogDirection, 0);
    EXPECT_EQ(Axis().jogSpeed, -VqkUnwinder::kSearchSpeed);
    // By now 3.51 s have passed since the search began but 2.5 s since it turned round. Still
    // being in the closing phase shows that the turn restarted the time limit.
    Cycle(2500ms);  // a new 3 s from the turn
    EXPECT_EQ(unwinder.SearchPhase(), VqkUnwinder::kSearchClose);
    Sensor(true);
    // Reaching the sensor takes two cycles: the first stops the jog, the second confirms the
    // direction and clears the flag. The checks between them depend on that order.
    Cycle();
    EXPECT_FALSE(plotter.unwinderDrv.load()->IsJogging(0));
    Cycle();
    EXPECT_EQ(unwinder.ConfirmedDirection(), 1);
    EXPECT_FALSE(Unconfirmed());

    // Confirmed: the unwinder is powered and holds at the sensor.
    Cycle();
    EXPECT_EQ(Axis().commands[kCmdPower], 1);
    EXPECT_TRUE(plotter.unwinderDrv.load()->IsJogging(0));
    EXPECT_EQ(Axis().jogSpeed, 0);
    EXPECT_EQ(Axis().jogDirection, 1);
    // Media taken off the sensor: fed at the feed speed, which grows while the belt jogs.
    Sensor(false);
    Cycle();
    EXPECT_EQ(Axis().jogSpeed, VqkUnwinder::kMinFeedSpeed);
    // The belt's jog is what lets the feed speed grow; the cycle before it, with the belt
    // standing, gave the minimum speed.
    plotter.yAxisDrv->Jog(0, true, 1, 100, 100, 100);
    for (int k = 0; k < 4; ++k) Cycle(500ms);
    EXPECT_GT(unwinder.FeedSpeed(), VqkUnwinder::kMinFeedSpeed);
}

TEST_F(VqkUnwinderTest, TheFeedSpeedFollowsThePassAdvanceAndGrowsWhileTheSensorIsClear) {
    SetParm("Motion.Belt.EncoderResolution", 254.0);  // 10 belt counts per millimetre
    int32_t advance = 0;
    // The callback captures advance by reference, so each row below changes the pass advance by
    // assigning to it.
    control.peers.passAdvance = [&] { return advance; };
    Selector(1);
    plotter.vqk.unwinderFeed = 1;
    Sensor(false);
    // The feed speed is examined after the direction is confirmed, so the search is run through
    // first: one cycle to start closing, one to stop at the sensor and one to confirm.
    Cycle();  // the search closes onto the sensor
    Sensor(true);
    Cycle();
    Cycle();
    ASSERT_EQ(unwinder.ConfirmedDirection(), 1);
    // Speed := max(300, 1100 x advance in millimetres / (heads per colour x 108)).
    const struct {
        // The advance is in belt counts, 10 to the millimetre. 500 counts are 50 mm, and 1100 x 50
        // / 108 = 509.3 gives 509 with one head per colour; with two it is 254, which the lower
        // bound lifts to 300. 1200 counts with four heads give 1100 x 120 / 432 = 305.
        int32_t counts;
        int heads;
        int32_t speed;
        const char* line;
    } rows[] = {{500, 1, 509, "Initial unwinder speed=509, y_advance_mm=50.00"},
                {500, 2, 300, "Initial unwinder speed=300, y_advance_mm=50.00"},
                {1200, 4, 305, "Initial unwinder speed=305, y_advance_mm=120.00"},
                {0, 1, 300, "Initial unwinder speed=300, y_advance_mm=0.00"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        advance = row.counts;
        SetParm("HeadsLayout.HeadsPerColor", row.heads);
        Sensor(false);  // the next sample at the sensor logs again
        Cycle();
        Sensor(true);
        Cycle();
        EXPECT_EQ(unwinder.FeedSpeed(), row.speed);
        EXPECT_EQ(Axis().jogSpeed, 0);  // media at the sensor: the unwinder holds
        EXPECT_TRUE(log.Contains(row.line));
    }
    // Clear of the sensor while the belt jogs: 50 more every 500 ms, up to 2600.
    Sensor(false);
    plotter.yAxisDrv->Jog(0, true, 1, 100, 100, 100);
    Cycle(500ms);  // the step timer starts
    // The last row left the speed at 300, and three steps of 50 bring it to 450. The cycle before
    // the loop adds nothing because it starts the timer.
    for (int k = 0; k < 3; ++k) Cycle(500ms);
    EXPECT_EQ(unwinder.FeedSpeed(), 450);
    EXPECT_EQ(Axis().jogSpeed, 450);
    // From 450 the ceiling of 2600 is 43 steps away, so 100 steps run well past it and show that
    // the speed stops there.
    for (int k = 0; k < 100; ++k) Cycle(500ms);
    EXPECT_EQ(unwinder.FeedSpeed(), VqkUnwinder::kFeedSpeedCeiling);
}

TEST_F(VqkUnwinderTest, ASearchThatNeverReachesTheSensorLeavesTheDriveUnpoweredUntilTheSelectorIsReset) {
    Selector(-1);
    plotter.vqk.unwinderFeed = 1;
    Sensor(false);
    Cycle();
    EXPECT_EQ(unwinder.SearchPhase(), VqkUnwinder::kSearchClose);
    EXPECT_EQ(Axis().jogDirection, 0);  // reverse winding closes backwards
    Cycle(2900ms);
    EXPECT_EQ(unwinder.SearchPhase(), VqkUnwinder::kSearchClose);
    // This brings the closing phase to 3.1 s, past its 3 s limit; the cycle before had stopped at
    // 2.9 s.
    Cycle(200ms);
    EXPECT_EQ(unwinder.SearchPhase(), VqkUnwinder::kSearchError);
    Cycle();
    EXPECT_FALSE(plotter.unwinderDrv.load()->IsJogging(0));
    EXPECT_TRUE(Unconfirmed());
    // The selector still asks for reverse all this time. The unconfirmed flag keeps the drive
    // without power and holds back another search until the selector has gone through zero.
    for (int k = 0; k < 5; ++k) Cycle(1s);
    EXPECT_EQ(Axis().commands[kCmdPower], 0);
    EXPECT_EQ(unwinder.SearchPhase(), VqkUnwinder::kSearchIdle);  // no new search
    Selector(0);
    Cycle();
    EXPECT_FALSE(Unconfirmed());
    Selector(-1);
    Cycle();
    EXPECT_EQ(unwinder.SearchPhase(), VqkUnwinder::kSearchClose);  // searches again
}

TEST_F(VqkUnwinderTest, AHaltDuringTheSearchStopsItAndTheSearchStartsAgainAfterTheHold) {
    Selector(1);
    plotter.vqk.unwinderFeed = 1;
    Sensor(true);
    Cycle();
    ASSERT_EQ(unwinder.SearchPhase(), VqkUnwinder::kSearchOpen);
    plotter.haltCommand = 1;
    // The ten seconds of halt must not count towards the search's time limit, or the phase would
    // end in the error state and need the selector reset.
    for (int k = 0; k < 10; ++k) Cycle(1s);  // far beyond the search's 3 s
    EXPECT_FALSE(plotter.unwinderDrv.load()->IsJogging(0));
    EXPECT_NE(unwinder.SearchPhase(), VqkUnwinder::kSearchError);
    plotter.haltCommand = 0;
    Cycle();
    // The cycle before saw the halt cleared and began the hold of 1.5 s; 1600 ms takes it past the
    // end. The sensor is still covered, so the new search begins by opening again.
    Cycle(1600ms);
    Cycle();
    EXPECT_EQ(unwinder.SearchPhase(), VqkUnwinder::kSearchOpen);
    EXPECT_TRUE(plotter.unwinderDrv.load()->IsJogging(0));
}

TEST_F(VqkUnwinderTest, WithTheSelectorAtZeroTheJogKeysMoveTheUnwinderAndTheTargetTorqueResets) {
    // Values left from an earlier roll: the selector at zero drops them, the target to 5 and the
    // start diameter to 0, so that the next roll is measured afresh.
    SetParm("Settings.Unwinder.TargetTorque", 60);
    plotter.rolls[PLOTTER::kUnwinder].startDiameter = 400;
    plotter.vqk.unwinderJogFwd = 1;
    Cycle();
    EXPECT_TRUE(plotter.unwinderDrv.load()->IsJogging(0));
    EXPECT_EQ(Axis().jogSpeed, VqkUnwinder::kHandJogSpeed);
    EXPECT_EQ(Axis().jogDirection, 1);
    EXPECT_EQ(Target(), 5);
    EXPECT_EQ(plotter.rolls[PLOTTER::kUnwinder].startDiameter, 0);
    plotter.vqk.unwinderJogFwd = 0;
    Cycle();
    EXPECT_FALSE(plotter.unwinderDrv.load()->IsJogging(0));
    plotter.vqk.unwinderJogRev = 1;
    Cycle();
    EXPECT_EQ(Axis().jogDirection, 0);
}

TEST_F(VqkUnwinderTest, EachTorqueKeyPressTrimsTheTargetByFiveWithinTwentyAndAHundred) {
    Selector(1);
    // unwinderFeed stays 0 here, which selects torque mode; the search tests set it to 1.
    Cycle();  // torque mode: the target of 5 starts at 20
    EXPECT_TRUE(plotter.unwinderDrv.load()->IsTorqueActive(0));
    EXPECT_EQ(Target(), 20);
    EXPECT_EQ(plotter.vqk.centringPermission, 1);
    // A press is held for two cycles and then released for one. The target moves on the change
    // from 0 to 1, so without the released cycle the next press would not count.
    const auto press = [&](Byte& key) {
        key = 1;
        Cycle();
        Cycle();  // held: no second step
        key = 0;
        Cycle();
    };
    press(plotter.vqk.unwinderJogFwd);
    EXPECT_EQ(Target(), 25);
    press(plotter.vqk.unwinderJogRev);
    // From 25 the first press gives 20 and the second would give 15, so the lower bound holds it
    // at 20.
    press(plotter.vqk.unwinderJogRev);
    EXPECT_EQ(Target(), 20);
    // Twenty presses from 20 would reach 120; the target stops at 100 after sixteen.
    for (int k = 0; k < 20; ++k) press(plotter.vqk.unwinderJogFwd);
    EXPECT_EQ(Target(), 100);
    EXPECT_EQ(Axis().torqueValue, 160);  // 100 % at the default limit of 16
    EXPECT_EQ(Axis().torqueMode, 1);
}

TEST_F(VqkUnwinderTest, AHaltStopsTheTorqueUntilItHasBeenClearForASecondAndAHalf) {
    Selector(1);
    Cycle();
    ASSERT_TRUE(plotter.unwinderDrv.load()->IsTorqueActive(0));
    plotter.haltCommand = 1;
    Cycle();
    EXPECT_FALSE(plotter.unwinderDrv.load()->IsTorqueActive(0));
    EXPECT_TRUE(unwinder.Holding());
    plotter.haltCommand = 0;
    Cycle();
    // 1.4 s after the cycle that saw the halt cleared, the hold still stands; the next 200 ms make
    // it 1.6 s and the torque returns in that same cycle.
    Cycle(1400ms);
    EXPECT_TRUE(unwinder.Holding());
    EXPECT_FALSE(plotter.unwinderDrv.load()->IsTorqueActive(0));
    Cycle(200ms);
    EXPECT_FALSE(unwinder.Holding());
    EXPECT_TRUE(plotter.unwinderDrv.load()->IsTorqueActive(0));
}

TEST_F(VqkUnwinderTest, FifteenSecondsOfFreeRunningInTorqueModeRaiseTheWrongDirection) {
    Selector(1);
    int32_t position = 1000;
    bool raised = false;
    for (int second = 0; second < 20 && !raised; ++second) {
        for (int k = 0; k < 10; ++k) {
            // Ten steps of a hundredth of a turn make a tenth of a turn in each simulated second.
            // The roll turns slowly but without a stop, which is what the watch counts.
            position += kPulsesPerTurn / 100;  // 0.1 turn a second
            Axis().actualPosition = position;
            // Written before each cycle, so the 0 checked at the end must come from the unwinder.
            // The loop leaves as soon as the error is raised, before this line could put the 7
            // back.
            Axis().torqueValue1 = 7;
            Cycle(100ms);
            raised = !app.Codes().empty();
            if (raised) break;
        }
    }
    ASSERT_TRUE(raised);
    EXPECT_EQ(app.Codes(), std::vector<int32_t>{VqkUnwinder::kErrWrongDirection});
    EXPECT_EQ(Axis().torqueValue1, 0);
    EXPECT_TRUE(log.Contains("ERROR: CheckTorqueDirOk Wrong direction detected"));
    EXPECT_TRUE(log.Contains("CheckTorqueDirOk,FreeRevCounter:14"));
}

TEST_F(VqkUnwinderTest, TheRollDiameterMeasuredAtTheBeltsStopsCorrectsTheTorque) {
    SetParm("Motion.Belt.EncoderResolution", 254.0);  // 10 belt counts per millimetre
    SetParm("Settings.Unwinder.TargetTorque", 90);
    jobState = JOB_PRINTING;
    Selector(1);
    // Start near the top of the position counters: the samples wrap them.
    int32_t beltAt = std::numeric_limits<int32_t>::max() - 40000, unwinderAt = beltAt;
    const auto sample = [&](int32_t beltCounts, int32_t unwinderCounts) {
        // The sum is made in unsigned arithmetic, which wraps by definition; the same overflow in
        // int32_t would be undefined behaviour.
        beltAt = static_cast<int32_t>(static_cast<uint32_t>(beltAt) + static_cast<uint32_t>(beltCounts));
        unwinderAt =
            static_cast<int32_t>(static_cast<uint32_t>(unwinderAt) - static_cast<uint32_t>(unwinderCounts));
        plotter.yAxisDrv->axes[0].actualPosition = beltAt;
        Axis().actualPosition = unwinderAt;
        Cycle();
    };
    sample(0, 0);  // the origins
    // Belt millimetres over unwinder turns over pi.
    const auto diameter = [](int32_t beltCounts, int32_t turns) { return beltCounts / 10.0 / turns / M_PI; };
    // The first three samples only count; the fourth gives the start diameter.
    for (int k = 0; k < 3; ++k) sample(31416, kPulsesPerTurn);
    EXPECT_TRUE(log.Contains("+++++ *** delta_b=31416 delta_u=327680"));
    EXPECT_EQ(plotter.rolls[PLOTTER::kUnwinder].startDiameter, 0);
    sample(31416, kPulsesPerTurn);
    // 31416 counts are 3141.6 mm; over one turn and pi that is 1000.002 mm, stored as the whole
    // number 1000.
    const int32_t start = static_cast<int32_t>(diameter(31416, 1));
    EXPECT_EQ(plotter.rolls[PLOTTER::kUnwinder].startDiameter, start);
    EXPECT_TRUE(log.Contains("+++++ *** Unwinder StartDiameter=1000.00             INIT"));
    EXPECT_DOUBLE_EQ(plotter.rolls[PLOTTER::kUnwinder].correction, 1.0);
    // Half the diameter: twice the turns for the same media.
    sample(31416, 2 * kPulsesPerTurn);
    const double correction = diameter(31416, 2) / start;
    EXPECT_NEAR(plotter.rolls[PLOTTER::kUnwinder].correction, correction, 1e-9);
    EXPECT_TRUE(log.Contains("+++++ *** Unwinder diameter=500.00 StartDiameter=1000 CALCULATE"));
    // Two truncations in this order: 90 x 0.5 is cut to a whole 45 percent, then 45 x 1.6 gives
    // 72.
    EXPECT_EQ(Axis().torqueValue, static_cast<int32_t>(static_cast<int32_t>(90 * correction) * 1.6));
    // A sample that would give a roll of 50 mm or less is a measuring fault: the correction stays.
    sample(2000, 3 * kPulsesPerTurn);
    EXPECT_TRUE(log.Contains("+++++ WRONG  Unwinder KCalc=21.22  WROMG   CALCULATE"));
    EXPECT_NEAR(plotter.rolls[PLOTTER::kUnwinder].correction, correction, 1e-9);
    EXPECT_EQ(plotter.rolls[PLOTTER::kUnwinder].diameterSamples, 6);
}

TEST_F(VqkUnwinderTest, AnUnwinderThatStandsStillNeverRaisesTheWrongDirection) {
    Selector(1);
    Axis().actualPosition = 5000;
    // Thirty seconds, twice the time that raises the error for a turning roll.
    for (int k = 0; k < 300; ++k) Cycle(100ms);
    EXPECT_TRUE(app.Codes().empty());
}

}  // namespace
