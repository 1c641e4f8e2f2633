/*
 * Drives the cycle callbacks of MachineCycles by hand against a simulated plotter and checks what
 * the passes leave behind. A test writes inputs, parameters and drive states straight into the
 * plotter, then Run steps the simulated clock and calls one callback, so elapsed time follows from
 * the call count and the step. Results are read from plotter fields, control.machineFlags, the
 * commands posted to the panel, the error codes in app and the log. Phases, edges and timers live
 * on between calls, so the order and number of calls are part of each check. Roll diameters and
 * fold thresholds are tested by direct calls instead.
 */
#include "machine/control/machine_cycles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "machine/model/io_ids.h"
#include "machine_fixture.h"
#include "oslayer/ui/message_queue.h"

namespace {

using namespace std::chrono_literals;
using Posted = std::pair<uint64_t, int64_t>;

// Shared base of the fixtures below. It keeps the main panel queue open for the length of a test,
// so that posted commands can be read back through PanelCommands(), and it gives the tests their
// stepping and log-counting helpers.
class CyclesTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        os::ui::mainPanelQueue().open();
    }
    void TearDown() override {
        os::ui::mainPanelQueue().close();
        // One test turns debugAuto on, and this forces the cover flags off, so it is put back here
        // before the base fixture is torn down.
        app.debugAuto = false;
        MachineTest::TearDown();
    }
    // Runs a callback `count` times, `step` of simulated time apart.
    void Run(CycleCallback callback, int count = 1, std::chrono::milliseconds step = 1ms) {
        // The clock moves before the call. A timer that starts in the first call has therefore
        // seen only count - 1 steps by the last one, which is why the tests below use counts such
        // as 2001 for a limit of 2000 ms.
        for (int k = 0; k < count; ++k) {
            bench.clock.advance(step);
            callback(&cycles);
        }
    }
    // Counts the lines of one log source that equal the text as a whole. A line that only contains
    // the text does not count, so the expected wording has to be complete.
    size_t LogCount(const char* source, const std::string& text) const {
        size_t n = 0;
        for (const std::string& line : log.From(source)) n += line == text ? 1 : 0;
        return n;
    }

    MachineCycles& cycles = control.Cycles();
};

// ---- Covers ----

class CoversTest : public CyclesTest {
  protected:
    // Fills the first three cover inputs and runs one pass with all of them closed. That pass
    // gives the cycle its starting state, so a cover opened later in a test is a change and not a
    // first reading.
    void SetUp() override {
        CyclesTest::SetUp();
        UseModel(13);
        // Kind 1 covers lead to a halt and the kind 2 cover to rollCoverOpen, as the tests below
        // show. The order matters too, since the table is searched from the front and the roll
        // cover stands last.
        const std::pair<uint8_t, const char*> table[] = {
            {1, "<Front cover open>"}, {1, "<Rear cover open>"}, {2, "<Pressure roll cover open>"}};
        for (size_t k = 0; k < 3; ++k) {
            CoverEntry& entry = plotter.safety.coverInputs[k];
            entry.active = 1;
            entry.kind = table[k].first;
            entry.text = table[k].second;
            // The entry holds a pointer into the fixture's array, so a test opens a cover by
            // writing 0 to its element and closes it with 1, without touching the entry again.
            entry.input = &inputs[k];
            inputs[k] = 1;
        }
        Run(MachineCycles::CoversCycle);
        // The result is dropped on purpose: whatever the first pass posted must not be counted
        // among the commands a test expects.
        PanelCommands();
    }
    // Keeps the two lowest bits, where kFlagHalt and kFlagRollCover are compared below, so that
    // other bits of machineFlags cannot disturb the comparison.
    uint32_t CoverFlags() const { return control.machineFlags & 3; }

    std::array<Byte, 3> inputs{};
};

// Entries 1 and 2 are open together. The search ends at entry 1, so the halt is set with that
// entry's text, while entry 2 is not looked at: its filter keeps the old input 1 and rollCoverOpen
// stays false although its input reads 0.
TEST_F(CoversTest, TheFirstOpenCoverInTableOrderIsReportedOnceAndLaterEntriesAreNotFed) {
    inputs[1] = 0;
    inputs[2] = 0;
    Run(MachineCycles::CoversCycle, 5);
    EXPECT_EQ(plotter.haltCommand, 1);
    EXPECT_FALSE(plotter.mediaFeed.rollCoverOpen);  // the pressure-roll cover comes after the first open one
    EXPECT_STREQ(plotter.safety.coverHaltText.load(), "<Rear cover open>");
    // The stop text ends in an exclamation mark that the table's text lacks, so it is not the text
    // of entry 2 as it stands. Changing the table alone would not change this expectation.
    EXPECT_STREQ(plotter.safety.coverStopText.load(), "<Pressure roll cover open!>");
    EXPECT_EQ(plotter.safety.coverInputs[2].filter.input, 1);  // still the closed reading of the start
    EXPECT_EQ(CoverFlags(), MachineCycles::kFlagHalt);
    // The change enters local mode and tells the panel once, not every cycle.
    EXPECT_EQ(PanelCommands(), (std::vector<Posted>{{panel_code::kMediaFeedStop, 0}}));
    EXPECT_EQ(LogCount("MainApp", "MediaFeedStop due to covers status changed"), 1u);
    EXPECT_EQ(plotter.requests.localMode, 1);
}

// A kind 2 cover sets its own flag and leaves haltCommand at 0. Opening also puts
// introductionActiveMode from 2 back to 0. Each change of the flags counts, in both directions:
// one opening and one closing give two panel commands and two log lines, and the extra cycles
// after closing add none.
TEST_F(CoversTest, APressureRollCoverAloneStopsWithoutHaltingAndClosingItChangesTheFlagsAgain) {
    jobState = JOB_PRINTING;
    plotter.mediaFeed.introductionActiveMode = 2;
    inputs[2] = 0;
    Run(MachineCycles::CoversCycle);
    EXPECT_EQ(plotter.haltCommand, 0);
    EXPECT_TRUE(plotter.mediaFeed.rollCoverOpen);
    EXPECT_EQ(CoverFlags(), MachineCycles::kFlagRollCover);
    EXPECT_EQ(plotter.mediaFeed.introductionActiveMode, 0);
    inputs[2] = 1;
    Run(MachineCycles::CoversCycle, 3);
    EXPECT_FALSE(plotter.mediaFeed.rollCoverOpen);
    EXPECT_EQ(CoverFlags(), 0u);
    EXPECT_EQ(PanelCommands().size(), 2u);
    EXPECT_EQ(LogCount("MainApp", "EnterLocalMode due to covers status changed"), 2u);
}

TEST_F(CoversTest, ACoverFilterHoldsTheOpeningBackForItsDelay) {
    // With a delay of 200 ms the opening is still held back after 150 cycles of 1 ms and has
    // passed after 210. The filter has to see the open input throughout, so the clock is stepped
    // in small steps and not moved in one jump.
    plotter.safety.coverInputs[0].filter.delays.SetFirst(200);
    inputs[0] = 0;
    Run(MachineCycles::CoversCycle, 150);
    EXPECT_EQ(plotter.haltCommand, 0);
    Run(MachineCycles::CoversCycle, 60);
    EXPECT_EQ(plotter.haltCommand, 1);
    EXPECT_STREQ(plotter.safety.coverHaltText.load(), "<Front cover open>");
}

TEST_F(CoversTest, DebugAutoForcesBothCoverFlagsOff) {
    // Covers 0 and 2 would set one flag each. With debugAuto on both stay off, and because the
    // flags do not change against the starting pass, nothing is posted to the panel either.
    app.debugAuto = true;
    inputs[0] = 0;
    inputs[2] = 0;
    Run(MachineCycles::CoversCycle);
    EXPECT_EQ(plotter.haltCommand, 0);
    EXPECT_FALSE(plotter.mediaFeed.rollCoverOpen);
    EXPECT_EQ(CoverFlags(), 0u);
    EXPECT_TRUE(PanelCommands().empty());
}

TEST_F(CoversTest, PauseRequestExternalFailureAndServiceMode) {
    // A rising pause request is told to the panel once.
    plotter.safety.pauseRequest.value = 1;
    Run(MachineCycles::CoversCycle, 3);
    EXPECT_EQ(PanelCommands(), (std::vector<Posted>{{panel_code::kPause, 1}}));
    // A failure counts only in the first six external devices.
    plotter.externalDevices[6].flags = ExternalDevice::kFailure;
    Run(MachineCycles::CoversCycle);
    EXPECT_EQ(plotter.safety.externalFailure, 0);
    plotter.externalDevices[5].flags = ExternalDevice::kFailure | ExternalDevice::kActive;
    Run(MachineCycles::CoversCycle);
    EXPECT_EQ(plotter.safety.externalFailure, 1);
    // Service mode follows the access level; a hold keeps it off for 500 ms and then ends.
    ASSERT_TRUE(app.accounts.SetLogin("service", 4, false, 0));
    Run(MachineCycles::CoversCycle);
    EXPECT_TRUE(plotter.safety.serviceMode);
    // The hold is a request that the cycle clears itself. After 400 ms it still reads 1, after 510
    // ms it has gone to 0, and the pass after that must show service mode again without a new
    // login.
    plotter.safety.serviceModeHold = 1;
    Run(MachineCycles::CoversCycle, 400);
    EXPECT_FALSE(plotter.safety.serviceMode);
    EXPECT_EQ(plotter.safety.serviceModeHold, 1);
    Run(MachineCycles::CoversCycle, 110);
    EXPECT_EQ(plotter.safety.serviceModeHold, 0);
    Run(MachineCycles::CoversCycle);
    EXPECT_TRUE(plotter.safety.serviceMode);
    ASSERT_TRUE(app.accounts.SetLogin("operator", 3, false, 0));
    Run(MachineCycles::CoversCycle);
    EXPECT_FALSE(plotter.safety.serviceMode);
}

// ---- Media detection ----

class MediaDetectTest : public CyclesTest {
  protected:
    // Starts a job as the detection sees it and runs one pass, in which the media state of the job
    // start is taken. Remote mode is entered before jobState says printing, so that entering it
    // does not act on a job.
    void StartJob(bool present) {
        control.EnterRemoteMode();
        jobState = JOB_PRINTING;
        plotter.mediaFeed.mediaPresent.value = present ? 1 : 0;
        Run(MachineCycles::MediaDetectCycle);
    }
};

TEST_F(MediaDetectTest, MediaAbsentAtTheJobStartDisablesDetectionForThatJob) {
    StartJob(false);
    EXPECT_EQ(cycles.MediaPhase(), MachineCycles::kMediaDisabled);
    // 50 calls of 100 ms make 5 s without media, well over the 2 s limit. Remote mode must survive
    // that, because a job that began without media is not watched.
    Run(MachineCycles::MediaDetectCycle, 50, 100ms);
    EXPECT_TRUE(control.IsRemoteMode());
    // The next job starts from INIT again.
    jobState = JOB_IDLE;
    Run(MachineCycles::MediaDetectCycle);
    EXPECT_EQ(cycles.MediaPhase(), MachineCycles::kMediaInit);
}

TEST_F(MediaDetectTest, MediaMissingForTwoSecondsInRemoteModeEndsTheJobsRemoteMode) {
    StartJob(true);
    EXPECT_EQ(cycles.MediaPhase(), MachineCycles::kMediaCheck);
    // Missing for less than 2000 ms: nothing.
    plotter.mediaFeed.mediaPresent.value = 0;
    // The timer starts with the first call that finds no media, so 1999 calls reach 1998 ms and
    // stay below the limit. The media then comes back and the phase returns to kMediaCheck, which
    // also throws away the time counted so far.
    Run(MachineCycles::MediaDetectCycle, 1999);
    plotter.mediaFeed.mediaPresent.value = 1;
    Run(MachineCycles::MediaDetectCycle);
    EXPECT_EQ(cycles.MediaPhase(), MachineCycles::kMediaCheck);
    EXPECT_TRUE(control.IsRemoteMode());
    // Missing for 2000 ms.
    plotter.mediaFeed.mediaPresent.value = 0;
    // The first call starts the timer at 0 and the 2001st sees 2000 ms. Had the earlier gap been
    // added to this one, the end would come too early, but only a full stretch without media
    // counts.
    Run(MachineCycles::MediaDetectCycle, 2001);
    EXPECT_FALSE(control.IsRemoteMode());
    EXPECT_NE(control.machineFlags & MachineControl::kFlagMediaEnd, 0u);
    // The phase moves on to kMediaDisabled, so the same job cannot report a second media end if it
    // is put back into remote mode.
    EXPECT_EQ(cycles.MediaPhase(), MachineCycles::kMediaDisabled);
    EXPECT_EQ(LogCount("MainApp", "EnterLocalMode due to media end"), 1u);
}

TEST_F(MediaDetectTest, OutsideRemoteModeAMediaEndWaitsForRemoteMode) {
    StartJob(true);
    control.EnterLocalMode(false);
    plotter.mediaFeed.mediaPresent.value = 0;
    // 30 calls of 100 ms are 3 s and exceed the limit, but the phase waits in kMediaCheckCount and
    // no media-end flag is set while the machine is in local mode.
    Run(MachineCycles::MediaDetectCycle, 30, 100ms);
    EXPECT_EQ(cycles.MediaPhase(), MachineCycles::kMediaCheckCount);
    EXPECT_EQ(control.machineFlags & MachineControl::kFlagMediaEnd, 0u);
    jobState = JOB_IDLE;  // so that remote mode starts nothing of a job
    control.EnterRemoteMode();
    jobState = JOB_PRINTING;
    // One pass is enough here. The time without media ran out long before, so the end takes effect
    // as soon as the machine is in remote mode with the job printing.
    Run(MachineCycles::MediaDetectCycle);
    EXPECT_FALSE(control.IsRemoteMode());
    EXPECT_EQ(cycles.MediaPhase(), MachineCycles::kMediaDisabled);
}

// ---- Fold latch ----

TEST_F(CyclesTest, AFoldAbortLatchHaltsTheCarriageEveryCycleAndReportsOncePerLatch) {
    SimDrive* x = Add(plotter.xAxisDrv);
    MediaFeedBlock& media = plotter.mediaFeed;
    // The abort latch is set while foldAbortLevel still reads 0. A level of 0 counts as no
    // reading, so the first pass must neither halt the carriage nor set foldLatched.
    media.foldAbortLatch.value = 1;
    x->Move(0, 0, 1000, 100, 100, 100, 0);
    // No reading yet: nothing.
    Run(MachineCycles::FoldLatchCycle);
    EXPECT_EQ(x->axes[0].haltRequest, 0);
    EXPECT_FALSE(media.foldLatched);
    media.foldAbortLevel.raw = 900;
    Run(MachineCycles::FoldLatchCycle, 3);
    EXPECT_TRUE(media.foldLatched);
    // Three passes with the latch set give one error code. The report is tied to foldReported,
    // while the halt below is asked for again in each pass.
    EXPECT_EQ(app.Codes(), std::vector<int32_t>{MachineCycles::kErrFold});
    // Clearing the request by hand shows that the next pass sets it again. If the halt were given
    // only once per latch, this would stay 0.
    x->axes[0].haltRequest = 0;
    Run(MachineCycles::FoldLatchCycle);
    EXPECT_EQ(x->axes[0].haltRequest, 1);  // the halt stays every cycle
    // The latch clears and comes again: a new report.
    media.foldAbortLatch.value = 0;
    // The pause latch keeps foldLatched true, but foldReported follows the abort latch alone and
    // drops to false. That re-arms the report, so the second abort adds a second code even though
    // foldLatched never fell in between.
    media.foldPauseLatch.value = 1;
    Run(MachineCycles::FoldLatchCycle);
    EXPECT_TRUE(media.foldLatched);  // the pause latch alone
    EXPECT_FALSE(control.foldReported);
    media.foldAbortLatch.value = 1;
    Run(MachineCycles::FoldLatchCycle);
    EXPECT_EQ(app.Codes().size(), 2u);
}

// ---- Washer and belt ----

TEST_F(CyclesTest, ACoolerOverloadIsRaisedOncePerEpisodeWhileTheBeltIsHaltedEveryCycle) {
    SimDrive* y = Add(plotter.yAxisDrv);
    plotter.washer.yCoolerOverload.value = 1;
    Run(MachineCycles::WasherBeltCycle);  // the belt stands: nothing
    EXPECT_TRUE(app.Codes().empty());
    y->Move(0, 0, 5000, 100, 100, 100, 0);
    for (int k = 0; k < 5; ++k) {
        // The request is taken back before each pass, so a value of 1 afterwards comes from that
        // pass. Five passes ask for five halts but raise one error code.
        y->axes[0].haltRequest = 0;
        Run(MachineCycles::WasherBeltCycle);
        EXPECT_EQ(y->axes[0].haltRequest, 1);
    }
    EXPECT_EQ(app.Codes(), std::vector<int32_t>{MachineCycles::kErrYCoolerOverload});
    // One pass with the overload gone ends the episode. Without that pass the cycle would see the
    // input at 1 throughout and would not raise the second code.
    plotter.washer.yCoolerOverload.value = 0;
    Run(MachineCycles::WasherBeltCycle);
    plotter.washer.yCoolerOverload.value = 1;
    Run(MachineCycles::WasherBeltCycle);
    EXPECT_EQ(app.Codes().size(), 2u);
}

// Uses the drive's move flag and target to see the lowering. The timeout of 2 is in seconds: 3 s
// with the media feeding do not count, 1.9 s of rest are too short, and after 2.1 s the washer is
// sent to position 0.
TEST_F(CyclesTest, AnIdleRaisedWasherIsLoweredAfterItsTimeoutAndAnAntifoamPulseEndsOnTime) {
    SimDrive* washer = Add(plotter.washerDrv);
    SetParm(parm::kWasherTimeout, 2);
    plotter.washer.inputs[0].value = 1;
    plotter.mediaFeed.mediaFeeding = 1;
    Run(MachineCycles::WasherBeltCycle, 30, 100ms);
    EXPECT_FALSE(washer->IsMoving());
    plotter.mediaFeed.mediaFeeding = 0;
    Run(MachineCycles::WasherBeltCycle, 19, 100ms);
    EXPECT_FALSE(washer->IsMoving());
    Run(MachineCycles::WasherBeltCycle, 2, 100ms);
    EXPECT_TRUE(washer->IsMoving());
    EXPECT_EQ(washer->axes[0].moveTarget, 0);

    // antifoamTime is both the request and the length in ms. The first pass switches the output
    // on, 290 ms later it is still on, and after 310 ms it is off with the time set back to 0, so
    // the pulse is not repeated.
    plotter.washer.antifoamTime = 300;
    Run(MachineCycles::WasherBeltCycle);
    EXPECT_TRUE(plotter.washer.antifoam);
    Run(MachineCycles::WasherBeltCycle, 29, 10ms);
    EXPECT_TRUE(plotter.washer.antifoam);
    Run(MachineCycles::WasherBeltCycle, 2, 10ms);
    EXPECT_FALSE(plotter.washer.antifoam);
    EXPECT_EQ(plotter.washer.antifoamTime, 0);
}

// ---- Electrostatic bars ----

TEST_F(CyclesTest, StaticBarsFollowTheirParametersAndSwitchOffAfterTheIdleTimeout) {
    StaticBarsBlock& bars = plotter.staticBars;
    // Maps 0 to 100 percent onto raw values 0 to 2047, so the power parameter of 100 must come out
    // as 2047.
    bars.esbPower.SetScale(0, 0, 100, 2047);
    SetParm(parm::kStaticBarsEnable, 1);
    SetParm(parm::kStaticBarsDischarge, 1);
    SetParm(parm::kStaticBarsPower, 100);
    // A timeout of 0 means no switching off: the bars are still on after 100 idle seconds.
    SetParm(parm::kStaticBarsTimeout, 0);
    Run(MachineCycles::StaticBarsCycle, 100, 1s);
    EXPECT_TRUE(bars.esbEnable);
    EXPECT_TRUE(bars.esbDischargeEnable);
    EXPECT_EQ(bars.esbPower.Raw(), 2047);
    SetParm(parm::kStaticBarsTimeout, 20);
    jobState = JOB_PRINTING;
    // 60 s are three times the new timeout of 20 s, but a printing job keeps the bars on. The idle
    // time is counted from the end of the job: 20 calls one second apart leave them on and the
    // next one switches them off.
    Run(MachineCycles::StaticBarsCycle, 60, 1s);
    EXPECT_TRUE(bars.esbEnable);
    jobState = JOB_IDLE;
    Run(MachineCycles::StaticBarsCycle, 20, 1s);
    EXPECT_TRUE(bars.esbEnable);
    Run(MachineCycles::StaticBarsCycle, 1, 1s);
    EXPECT_FALSE(bars.esbEnable);
    EXPECT_FALSE(bars.esbDischargeEnable);
    // Idle, an enable that comes back does not switch them on; a job does.
    Run(MachineCycles::StaticBarsCycle, 5, 1s);
    EXPECT_FALSE(bars.esbEnable);
    // A negative value counts as feeding too. It is enough to bring the bars back within one pass,
    // although jobState is still idle.
    plotter.mediaFeed.mediaFeeding = -1;
    Run(MachineCycles::StaticBarsCycle);
    EXPECT_TRUE(bars.esbEnable);
}

// ---- Z axis endurance test ----

class ZDurabilityTest : public CyclesTest {
  protected:
    void SetUp() override {
        CyclesTest::SetUp();
        z = Add(plotter.zAxisDrv);
        SetParm(parm::kCappingPositionZ, 1000);
    }
    // The drive reaches the target, off by `error` counts.
    void Arrive(int32_t error) {
        // The target is taken from the running move, so this must be called after the cycle has
        // commanded one. The move flag is cleared last, when the position already holds the value
        // that the cycle will check.
        z->axes[0].actualPosition = z->axes[0].moveTarget + error;
        z->SetFlag(0, kFlagMove, 0);
    }
    SimDrive* z = nullptr;
};

TEST_F(ZDurabilityTest, ARoundTripMovesUpPausesMovesDownAndChecksBothPositions) {
    plotter.zAxis.durabilityRequest = 1;
    Run(MachineCycles::ZDurabilityCycle);
    EXPECT_EQ(cycles.ZPhase(), MachineCycles::kZPos1);
    EXPECT_EQ(z->axes[0].moveTarget, 3000);
    // The round is counted when it starts, not when it ends, so a round that breaks off later is
    // counted as well.
    EXPECT_EQ(plotter.zAxis.durabilityCycles, 1);
    Run(MachineCycles::ZDurabilityCycle, 10);
    EXPECT_EQ(cycles.ZPhase(), MachineCycles::kZPos1);
    // The deviation is judged by its size. Here -49 is stored as 49 and passes, and further down
    // 50 fails, so the limit lies between the two.
    Arrive(-49);
    Run(MachineCycles::ZDurabilityCycle);
    EXPECT_EQ(cycles.ZPhase(), MachineCycles::kZPause);
    Run(MachineCycles::ZDurabilityCycle, 299);
    EXPECT_EQ(cycles.ZPhase(), MachineCycles::kZPause);
    // Together with the 299 passes before, this carries the pause over its 300 ms. The error is
    // expected only now, because the position is checked after the pause and before the move down
    // to 0.
    Run(MachineCycles::ZDurabilityCycle, 2);
    EXPECT_EQ(cycles.ZPhase(), MachineCycles::kZPos2);
    EXPECT_EQ(plotter.zAxis.durabilityError, 49);
    EXPECT_EQ(plotter.zAxis.durabilityFailed, 0);
    EXPECT_EQ(z->axes[0].moveTarget, 0);
    Arrive(50);
    // One pass sees the arrival and the other 301 cover the second pause, so the whole lower half
    // of the round is done in this single call.
    Run(MachineCycles::ZDurabilityCycle, 302);
    EXPECT_EQ(cycles.ZPhase(), MachineCycles::kZIdle);
    EXPECT_EQ(plotter.zAxis.durabilityError, 50);
    EXPECT_EQ(plotter.zAxis.durabilityFailed, 1);
    // The request stays: the next round starts at once.
    Run(MachineCycles::ZDurabilityCycle);
    EXPECT_EQ(cycles.ZPhase(), MachineCycles::kZPos1);
    EXPECT_EQ(plotter.zAxis.durabilityCycles, 2);
}

TEST_F(ZDurabilityTest, TheCounterWrapsAfterTenThousandAndAStuckMoveEndsTheRound) {
    // Starting at 9999 shows both sides of the wrap: this round is number 10000, and the next one
    // is counted as 0, not 1.
    plotter.zAxis.durabilityCycles = 9999;
    plotter.zAxis.durabilityRequest = 1;
    Run(MachineCycles::ZDurabilityCycle);
    EXPECT_EQ(plotter.zAxis.durabilityCycles, 10000);
    // The drive never clears its move flag here. 29.9 s of waiting are accepted, and after 30.1 s
    // the round ends with one error code and returns to kZIdle.
    Run(MachineCycles::ZDurabilityCycle, 299, 100ms);
    EXPECT_EQ(cycles.ZPhase(), MachineCycles::kZPos1);
    EXPECT_TRUE(app.Codes().empty());
    Run(MachineCycles::ZDurabilityCycle, 2, 100ms);
    EXPECT_EQ(cycles.ZPhase(), MachineCycles::kZIdle);
    EXPECT_EQ(app.Codes(), std::vector<int32_t>{MachineCycles::kErrZDurability});
    // The stuck move is ended by hand so that the request, which is still set, can start another
    // round in the next pass.
    z->SetFlag(0, kFlagMove, 0);
    Run(MachineCycles::ZDurabilityCycle);
    EXPECT_EQ(plotter.zAxis.durabilityCycles, 0);
}

// ---- Media speed and the dryer ----

TEST_F(CyclesTest, MediaSpeedIsPublishedEveryFiveMillisecondsAndAZeroRangeKeepsTheFeedForward) {
    SimDrive* y = Add(plotter.yAxisDrv);
    plotter.yAxis.beltSpeedScale = 0.5;
    SetParm(parm::kBeltMaxSpeedRange, 400);
    // The cycle takes the belt speed from the field called reserved. Scaled by 0.5, the 200 here
    // become a feeding speed of 100, and 200 out of the range of 400 fits the feed-forward of 50
    // percent.
    y->axes[0].reserved = 200;
    Run(MachineCycles::MediaSpeedCycle);  // starts the period
    EXPECT_EQ(plotter.mediaSpeeds.feedingSpeed.Get(), 0.0f);
    Run(MachineCycles::MediaSpeedCycle, 1, 5ms);
    EXPECT_EQ(plotter.mediaSpeeds.feedingSpeed.Get(), 100.0f);
    EXPECT_EQ(plotter.mediaSpeeds.feedForward.Get(), 50.0);
    SetParm(parm::kBeltMaxSpeedRange, 0);
    y->axes[0].reserved = 100;
    // The speed goes on being published, 100 * 0.5 = 50, while the feed-forward keeps its last
    // value because the range of 0 cannot be divided by. Three passes meet the zero, but one log
    // line is written.
    Run(MachineCycles::MediaSpeedCycle, 3, 5ms);
    EXPECT_EQ(plotter.mediaSpeeds.feedingSpeed.Get(), 50.0f);
    EXPECT_EQ(plotter.mediaSpeeds.feedForward.Get(), 50.0);
    EXPECT_EQ(log.From("Control").size(), 1u);  // logged once
    // With the safety controller the belt's motion is published too.
    Add(plotter.safetyPlcDrv);
    y->Move(0, 0, 10, 1, 1, 1, 0);
    // This step is 1 ms long and the last publication lies just that far back, so the belt's
    // motion does not wait for the 5 ms period.
    Run(MachineCycles::MediaSpeedCycle);
    EXPECT_EQ(plotter.mediaFeed.mediaIsMoving.Get(), 1);
}

TEST_F(CyclesTest, TheDryerPlcGetsTheSpeedsAndTheBeltDirectionAndReportsItsStatus) {
    UseModel(13);
    SetParm(parm::kEnableDryer, 2);  // "3rd party via RE-Dodo": the dryer PLC
    SimDrive* y = Add(plotter.yAxisDrv);
    // Both speeds are scaled by the same factor of 1200 for the analog outputs: 0.5 gives 600 and
    // 0.25 gives 300.
    plotter.mediaSpeeds.feedingSpeed = 0.5f;
    plotter.mediaSpeeds.averageProductionSpeed = 0.25f;
    // The sign picks the direction output: -11 sets output 1 and, in the second half, +11 sets
    // output 0, never both. Output 2 follows the printing job.
    y->axes[0].reserved = -11;
    plotter.externalDevices[2].flags = 0x20;
    jobState = JOB_PRINTING;
    Run(MachineCycles::DryerCycle);
    EXPECT_EQ(plotter.requests.dryerAnalog[0].Raw(), 600);
    EXPECT_EQ(plotter.requests.dryerAnalog[1].Raw(), 300);
    EXPECT_FALSE(plotter.requests.dryerOutputs[0]);
    EXPECT_TRUE(plotter.requests.dryerOutputs[1]);
    EXPECT_TRUE(plotter.requests.dryerOutputs[2]);
    // The mask 0xC000 covers the not-ready and the fault bit together, so the comparison also
    // proves that the other one is clear. Status 0x20 gives not ready, 0x40 gives the fault.
    EXPECT_EQ(control.machineFlags & 0xC000u, MachineCycles::kFlagDryerNotReady);
    y->axes[0].reserved = 11;
    plotter.externalDevices[2].flags = 0x40;
    jobState = JOB_IDLE;
    Run(MachineCycles::DryerCycle);
    EXPECT_TRUE(plotter.requests.dryerOutputs[0]);
    EXPECT_FALSE(plotter.requests.dryerOutputs[1]);
    EXPECT_FALSE(plotter.requests.dryerOutputs[2]);
    EXPECT_EQ(control.machineFlags & 0xC000u, MachineCycles::kFlagDryerFault);
}

TEST_F(CyclesTest, TheDryerProgramsFaultLeavesRemoteModeWhenItRises) {
    UseModel(13);
    SetParm(parm::kEnableDryer, 1);  // the dryer program
    control.EnterRemoteMode();
    plotter.dryerLink.fault = true;
    plotter.dryerLink.maxDiamReached = true;
    // The fault stays for five passes, but the panel gets one stop command: leaving remote mode
    // hangs on the rise, while the flags show the present state.
    Run(MachineCycles::DryerCycle, 5);
    EXPECT_FALSE(control.IsRemoteMode());
    EXPECT_EQ(PanelCommands(), (std::vector<Posted>{{panel_code::kMediaFeedStop, 0}}));
    EXPECT_EQ(control.machineFlags & 0xC800u,
              MachineCycles::kFlagDryerFault | MachineCycles::kFlagMaxDiameter);
    // Without a connected link fabric in a dryer that is not ready is not reported.
    plotter.dryerLink.fabricPresent = true;
    Run(MachineCycles::DryerCycle);
    EXPECT_EQ(control.machineFlags & MachineCycles::kFlagDryerNotReady, 0u);
}

// ---- Roll diameters ----

class RollDiameterTest : public CyclesTest {
  protected:
    void SetUp() override {
        CyclesTest::SetUp();
        // The estimate is skipped when this parameter is 1, so the tests need it at 0 before they
        // call RollDiameterEstimate.
        SetParm(parm::kBuiltinWinderUnwinder, 0);
        for (RollRecord* roll : {&unwinder, &winder}) {
            roll->pulsesPerTurn = kTurn;
            roll->gearRatio = 2;
            roll->maxDriveSpeed = 3000;
        }
        // 1500 against the rolls' 3000 gives the speed ratio of 0.5 that appears in the expected
        // kff values.
        plotter.yAxis.beltMaxSpeed = 1500;
        plotter.yAxis.beltGearRatio = 1;
        plotter.yAxis.beltRollerDiameter = 100;
    }
    // The length of media that turns a roll of diameter d once.
    static double Turn(double d) { return d * std::numbers::pi; }

    // Pulses for one turn of the roll itself. A length of Turn(200) with kTurn pulses is thus a
    // diameter of 200, and the gear ratio enters only into kff.
    static constexpr int32_t kTurn = 32768;
    RollRecord& unwinder = plotter.rolls[PLOTTER::kUnwinder];
    RollRecord& winder = plotter.rolls[PLOTTER::kWinder];
};

TEST_F(RollDiameterTest, SamplesAtTheLimitsAreDroppedAndTheUnwinderAveragesItsNonZeroSamples) {
    // 70 and 550 are the limits and already count as outside, so neither sample is stored and the
    // diameter stays 0.
    for (double d : {70.0, 550.0}) cycles.RollDiameterEstimate(Turn(d), kTurn, 0);
    EXPECT_EQ(unwinder.diameter.Raw(), 0);
    cycles.RollDiameterEstimate(Turn(200), kTurn, 0);
    cycles.RollDiameterEstimate(Turn(300), kTurn, 0);
    EXPECT_NEAR(unwinder.diameter.Value(), 250, 1);
    // A turn of the belt's motor moves 100 pi mm of media (belt gear 1, drive roll 100 mm), which the
    // 250-mm roll on its gear of 2 pays out in 2 * 100 / 250 turns of its motor; times the speed ratio
    // 1500 / 3000.
    EXPECT_NEAR(unwinder.kff, 0.5 * 2 * 100 / 250.0, 1e-6);
    EXPECT_EQ(winder.diameter.Raw(), 0);
    // Two turns' worth of pulses over the same length: half the diameter.
    cycles.RollDiameterEstimate(Turn(400), 2 * kTurn, 0);
    EXPECT_NEAR(unwinder.diameter.Value(), (200 + 300 + 200) / 3.0, 1);
}

TEST_F(RollDiameterTest, TheWinderAveragesItsLastSixteenSamplesAndTurnsTheOtherWay) {
    for (int k = 0; k < 16; ++k) cycles.RollDiameterEstimate(Turn(100), 0, kTurn);
    EXPECT_NEAR(winder.diameter.Value(), 100, 1);
    EXPECT_LT(winder.kff, 0);
    // Eight new samples push out the eight oldest: (8 * 100 + 8 * 300) / 16 = 200. A mean over all
    // 24 samples would be 166.7 and fail.
    for (int k = 0; k < 8; ++k) cycles.RollDiameterEstimate(Turn(300), 0, kTurn);
    EXPECT_NEAR(winder.diameter.Value(), 200, 1);
    EXPECT_NEAR(winder.kff, -(0.5 * 2 * 100 / 200.0), 1e-5);
    // A diameter read as 0 starts the samples anew.
    winder.diameter.raw = 0;
    cycles.RollDiameterEstimate(Turn(120), 0, kTurn);
    EXPECT_NEAR(winder.diameter.Value(), 120, 1);
    // The first line comes from the very first estimate, when the diameter was still 0, and the
    // second from the reset above.
    EXPECT_EQ(LogCount("Automat", "Diameters: Winder reset!"), 2u);
}

TEST_F(RollDiameterTest, NothingIsEstimatedOutsideItsConditionsAndZeroDivisorsKeepTheValues) {
    const struct {
        int builtin;
        double length;
        int32_t pulses;
    } skipped[] = {{1, Turn(200), kTurn}, {0, 4.9, 1000}, {0, Turn(200), 0x20000000}};
    for (const auto& c : skipped) {
        SetParm(parm::kBuiltinWinderUnwinder, c.builtin);
        // Both rolls get the same pulses, so one call per case covers the unwinder and the winder.
        cycles.RollDiameterEstimate(c.length, c.pulses, c.pulses);
        EXPECT_EQ(unwinder.diameter.Raw(), 0);
        EXPECT_EQ(winder.diameter.Raw(), 0);
    }
    SetParm(parm::kBuiltinWinderUnwinder, 0);
    cycles.RollDiameterEstimate(Turn(200), kTurn, 0);
    // The value from a valid estimate is kept for comparison. The next call runs with the belt
    // gear ratio and the drive speed at 0 and must leave it exactly as it was.
    const double kff = unwinder.kff;
    plotter.yAxis.beltGearRatio = 0;
    unwinder.maxDriveSpeed = 0;
    cycles.RollDiameterEstimate(Turn(200), kTurn, 0);
    EXPECT_EQ(unwinder.kff, kff);
    winder.pulsesPerTurn = 0;
    cycles.RollDiameterEstimate(Turn(200), 0, kTurn);
    cycles.RollDiameterEstimate(Turn(200), 0, kTurn);
    EXPECT_EQ(winder.diameter.Raw(), 0);
    EXPECT_EQ(log.From("Control").size(), 2u);  // each zero divisor once
}

// ---- Fold-sensor thresholds ----

TEST_F(CyclesTest, FoldThresholdsFollowTheCarriageHeight) {
    UseModel(13);
    SimDrive* board = Add(plotter.afsIoDrv);
    SetParm(parm::kHeightResolution, 2540);  // 100 counts per millimetre
    SetParm(parm::kHeightOffset, 1000);
    SetParm(parm::kFoldSensorRes, 100);
    SetParm(parm::kFoldSensorAbortOffset, 2000);
    SetParm(parm::kFoldSensorPauseOffset, 3000);
    SetParm(parm::kFoldSensorSensibility, 7);
    // The expected values fit pause = 2000 - 100 * (h + 2) and abort = 3000 - 100 * (h + 2.3),
    // with h = (z - 1000) / 100. For z = 1500, h is 5, which gives 1300 and 2270. The pause level
    // starts from the value set through kFoldSensorAbortOffset and the abort level from
    // kFoldSensorPauseOffset.
    const struct {
        int32_t z;
        int32_t pause, abort;
    } cases[] = {
        {989, 0, 0},         // more than 0.1 mm (10 counts) below the offset
        {990, 1810, 2780},   // h = -0.1
        {1000, 1800, 2771},  // h = 0: 3000 - int(229.99...)
        {1500, 1300, 2270},  // h = 5
        {3000, 0, 770},      // h = 20: 2000 - 2200 is below 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.z);
        plotter.zAxis.position = c.z;
        cycles.SetFoldSensorThresholds();
        EXPECT_EQ(plotter.foldPauseLevel, c.pause);
        EXPECT_EQ(plotter.foldAbortLevel, c.abort);
    }
    EXPECT_EQ(plotter.foldSensibility, 7);
    EXPECT_EQ(log.From("Control").back(), "Fold sensor pause=0 abort=770");
    // The board gets each threshold in its 12-bit scale with its action and filter time.
    using Values = std::pair<std::string, std::vector<int32_t>>;
    // Each of the five calls sends two entries, so 6 and 7 belong to the fourth case, z = 1500.
    // Dividing by 16 drops the fraction: 1300 becomes 81 and 2270 becomes 141.
    ASSERT_EQ(board->valueConfigs.size(), 10u);
    EXPECT_EQ(board->valueConfigs[6], (Values{"AI Set Threshold Action", {1, 2, 1300 / 16, 3000, 0}}));
    EXPECT_EQ(board->valueConfigs[7], (Values{"AI Set Threshold Action", {2, 4, 2270 / 16, 3000, 1}}));
    // A resolution of 0 keeps them, logged once.
    SetParm(parm::kHeightResolution, 0);
    // At this height the levels would be 1300 and 2270. With the resolution at 0 they keep the 0
    // and 770 of the last case, and two calls write one log line.
    plotter.zAxis.position = 1500;
    cycles.SetFoldSensorThresholds();
    cycles.SetFoldSensorThresholds();
    EXPECT_EQ(plotter.foldPauseLevel, 0);
    EXPECT_EQ(plotter.foldAbortLevel, 770);
    EXPECT_EQ(
        LogCount(
            "Control",
            "Division by zero: Motion.CarriageHeight.EncoderResolution is 0, the previous value is kept"),
        1u);
    // Other models keep their thresholds.
    UseModel(10);
    plotter.zAxis.position = 1500;
    cycles.SetFoldSensorThresholds();
    EXPECT_EQ(plotter.foldAbortLevel, 770);
}

}  // namespace
