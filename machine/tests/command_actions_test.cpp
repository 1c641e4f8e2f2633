// The machine commands with simulated axes: a thread stands for the automation side and ends each armed
// request as the drives would (home done, move at its target, jog started or stopped), mirroring the
// positions into the machine object's axis records.
#include "machine/control/command_actions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "axis_bench.h"
#include "machine/control/axis_event.h"
#include "machine/parms/machine_parameters.h"
#include "machine_fixture.h"

namespace {

using namespace std::chrono_literals;

// A test that creates no simulator leaves its requests armed, so the drive's flags and targets can
// be read after the command returns. With a simulator the request is ended from another thread.
class CommandActionsTest : public AxisBenchTest {};

TEST_F(CommandActionsTest, HomeEndsDoneAndASecondStartWhileBusyIsRejected) {
    {
        // The block limits the simulator's life: its destructor joins the thread, so the homes
        // started further down stay pending.
        auto sim = Simulate();
        EXPECT_EQ(executor.Command(kCommandWait + CMD_X_HOME), 1);
    }
    EXPECT_EQ(log.From("Control"),
              (std::vector<std::string>{"Executing CMD_X_HOME", "Wait pending CMD_X_HOME",
                                        "Wait pending CMD_X_HOME = DONE"}));
    EXPECT_EQ(control.GetStatus(25), 1);

    EXPECT_EQ(executor.Command(CMD_X_HOME), 0);  // armed; nothing ends it
    // An accepted command that is not waited for returns 0 as well, so the rejection can be told
    // only from the log.
    EXPECT_EQ(executor.Command(CMD_X_HOME), 0);
    // The jog is bound to the same completion event of the X drive as the home, so a pending home
    // blocks it too.
    EXPECT_EQ(executor.Command(kCommandWait + CMD_X_JOG, {1, 1}), 0);
    EXPECT_TRUE(log.Contains("Rejecting CMD_X_HOME already in progress!"));
    EXPECT_TRUE(log.Contains("Rejecting CMD_X_JOG already in progress!"));
    EXPECT_FALSE(x->IsJogging());
}

TEST_F(CommandActionsTest, GuardFailureEndsAsErrorWithinOneSliceAndReachesTheSink) {
    CountSlices();
    // The X jog is refused while the Z axis is not ready, before anything reaches the X drive.
    z->Axis(0)->status[kStReady] = 0;
    EXPECT_EQ(executor.Command(kCommandWait + CMD_X_JOG, {1, 0}), 0);
    // The error is already raised when the wait begins, so the first slice finds it and the
    // timeout is not used up.
    EXPECT_EQ(slices, 1);
    EXPECT_TRUE(log.Contains("Wait pending CMD_X_JOG = ERROR"));
    EXPECT_EQ(app.Codes(), std::vector<int32_t>{77});
    EXPECT_FALSE(x->IsJogging());
    // A refused command has to leave its event set, or the next start would be taken for one
    // already in progress.
    EXPECT_TRUE(executor.Event(CMD_X_JOG)->isSet());
}

TEST_F(CommandActionsTest, AMoveThatNeverEndsTimesOut) {
    CountSlices();
    EXPECT_EQ(executor.Command(kCommandWait + CMD_X_POSITION, {50000, 0, 100}), 0);
    EXPECT_TRUE(log.Contains("Wait pending CMD_X_POSITION = TIMEOUT"));
    // No simulator runs, so every slice ends empty and the count equals the timeout. The slices
    // poll without waiting, which keeps the test short.
    EXPECT_EQ(slices, kDefaultCommandTimeout);
    EXPECT_EQ(x->Axis(0)->moveTarget, 50000);
    EXPECT_TRUE(executor.Event(CMD_X_POSITION)->isSet());  // idle again for the next command
    // Homing and height moves get 45 seconds.
    slices = 0;
    EXPECT_EQ(executor.Command(kCommandWait + CMD_Z_HOME, {1}), 0);
    EXPECT_EQ(slices, CommandActions::kLongTimeout);
}

// The barrier is passed twice per round: first to release both threads at the same moment, then to
// make sure both commands have returned before the outcome is read.
TEST_F(CommandActionsTest, TwoThreadsRacingToStartAHomeStartItOnce) {
    constexpr int kRounds = 100;
    std::barrier sync(2);
    std::atomic<int> accepted{0};
    auto racer = [&] {
        for (int round = 0; round < kRounds; ++round) {
            sync.arrive_and_wait();
            executor.Command(CMD_Z_HOME, {1});
            sync.arrive_and_wait();
        }
    };
    std::thread other(racer);
    for (int round = 0; round < kRounds; ++round) {
        sync.arrive_and_wait();
        executor.Command(CMD_Z_HOME, {1});
        sync.arrive_and_wait();
        // Counts the rounds that left the home flag up, one at most per round.
        if (z->Flag(0, kFlagHome)) ++accepted;
        // The other thread is held at the barrier of the next round by now, so the drive can be
        // made idle again without racing it.
        z->SetFlag(0, kFlagHome, 0);
        z->Axis(0)->completion.set();
    }
    other.join();
    EXPECT_EQ(accepted, kRounds);
    EXPECT_EQ(static_cast<int>(log.From("Control").size()), 2 * kRounds);  // one start, one rejection each
}

TEST_F(CommandActionsTest, CarriageGuardsProtectTheWiperAndTheBelt) {
    struct Case {
        const char* what;
        int command;
        CommandArgs args;
        int32_t z;
        bool wiperParked;
        int32_t error;
    };
    // At 1000 counts per millimetre the wiping height is 10000 and the height offset over the belt
    // 2000. The wiper jog is refused even at 10900, 0.9 mm above the wiping height, so the guards
    // keep a clearance and do not compare with the bare value. The Z cases start high at 20000 and
    // fail on their target: 9800 with the wiper out, 1800 with the wiper parked.
    const Case cases[] = {
        {"X move low over the wiper", CMD_X_POSITION, {1000}, 10200, false, 55},
        {"X move low over the belt", CMD_X_POSITION, {1000}, 1500, true, 58},
        {"X home below the wiper", CMD_X_HOME, {}, 10300, true, 58},
        {"Z down onto the wiper", CMD_Z_POSITION, {9800}, 20000, false, 59},
        {"Z down onto the belt away from the capping", CMD_Z_POSITION, {1800}, 20000, true, 60},
        {"wiper under a low carriage", CMD_WIPER_JOG, {1}, 10900, true, 56},
        {"wiper to its end under a low carriage", CMD_WIPER_MOVETO, {2}, 9600, true, 56},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetZ(c.z);
        plotter.wiperIo.home.value = c.wiperParked ? 1 : 0;
        const auto before = app.Codes().size();
        EXPECT_EQ(executor.Command(c.command, c.args), 0);
        // Exactly one new error per case; the assertion also ensures that there is a last code to
        // read.
        ASSERT_EQ(app.Codes().size(), before + 1);
        EXPECT_EQ(app.Codes().back(), c.error);
        // None of the axes may be armed after a refusal. This also leaves them idle for the next
        // case, which would otherwise be rejected as in progress.
        EXPECT_FALSE(x->IsBusy());
        EXPECT_FALSE(z->IsBusy());
        EXPECT_FALSE(wiper->IsBusy());
    }
    // A wiper position lost: no height move but to 0.
    plotter.wiper.WiperPositionUnknown = 1;
    executor.Command(CMD_Z_POSITION, {15000});
    EXPECT_EQ(app.Codes().back(), 50);
    EXPECT_FALSE(z->IsBusy());
}

TEST_F(CommandActionsTest, GuardsPassingArmTheDrive) {
    SetZ(20000);
    // The first argument is the target and the sixth arrives in moveExtra.
    executor.Command(CMD_X_POSITION, {60000, 0, 300, 0, 0, 7});
    EXPECT_EQ(x->Axis(0)->moveTarget, 60000);
    EXPECT_EQ(x->Axis(0)->moveExtra, 7);
    // The target 1000 lies below the height offset of 2000; the third argument, 1, is what lets it
    // pass.
    executor.Command(CMD_Z_POSITION, {1000, 0, 1});  // no guard asked for
    EXPECT_EQ(z->Axis(0)->moveTarget, 1000);
    // The recorded Z position is still 20000, since no simulator carries out the move armed above,
    // so the wiper's guard passes.
    executor.Command(CMD_WIPER_MOVETO, {2});
    EXPECT_EQ(wiper->Axis(0)->moveTarget, parm::Int(parm::kWiperEndPos));
    // Ends the wiper's move by hand. Without this the next command would be rejected as in
    // progress and would not get as far as its target check.
    wiper->Axis(0)->completion.set();
    EXPECT_EQ(executor.Command(CMD_WIPER_MOVETO, {4}), 0);  // no such target
    EXPECT_TRUE(log.Contains("CMD_WIPER_MOVETO: no target 4"));
    EXPECT_EQ(wiper->Axis(0)->moveTarget, parm::Int(parm::kWiperEndPos));
    EXPECT_TRUE(app.Codes().empty());
}

TEST_F(CommandActionsTest, JogOffOnAnIdleAxisSendsNothing) {
    // The completion event stays set, so a stop on an idle axis leaves nothing pending that would
    // block the jog that follows.
    executor.Command(CMD_X_JOG, {0, 1});
    EXPECT_EQ(x->Axis(0)->jogDirection, 0);
    EXPECT_TRUE(x->Axis(0)->completion.isSet());
    executor.Command(CMD_X_JOG, {1, 1});
    EXPECT_TRUE(x->IsJogging());
    EXPECT_EQ(x->Axis(0)->jogDirection, 1);
    executor.Command(CMD_Z_JOG, {1, 0});
    EXPECT_EQ(z->Axis(0)->jogDirection, 1);  // down = 0 jogs up
}

TEST_F(CommandActionsTest, CappingWithADriftingCarriageRaisesAndDoesNotMoveZ) {
    plotter.xAxis.position = 50000;
    // Each encoder refresh finds the carriage 1.5 mm further: it still moves.
    SimDrive* legacy = Add(plotter.legacyMotionDrv);
    // The position grows from 50000 to 51500 at the first refresh and to 53000 at the second;
    // these are the two values in the log line below.
    legacy->onSynchronize = [this] { plotter.xAxis.position += 1500; };
    CountSlices();
    EXPECT_EQ(executor.Command(CMD_SET_CAPPING, {1}), 0);  // the wait is forced: it ends as ERROR
    EXPECT_EQ(app.Codes(), std::vector<int32_t>{51});
    EXPECT_TRUE(log.Contains("CMD_SET_CAPPING error 51500 53000"));
    // The lowering is waited for under the Z position command, so the log names that command and
    // not the capping.
    EXPECT_TRUE(log.Contains("Wait pending CMD_Z_POSITION = ERROR"));
    EXPECT_EQ(slices, 1);
    EXPECT_FALSE(z->IsBusy());
}

TEST_F(CommandActionsTest, CappingClosesOverTheCappingPosition) {
    // 500 counts from the capping position are 0.5 mm. The 52000 used further down is 2 mm away
    // and is refused.
    plotter.xAxis.position = 50500;  // within 1.2 mm
    auto sim = Simulate();
    EXPECT_EQ(executor.Command(CMD_SET_CAPPING, {1}), 1);
    EXPECT_TRUE(log.Contains("Wait pending CMD_Z_POSITION = DONE"));
    // The simulator copies the end of the move into the machine's axis record, so this is the
    // capping height actually reached.
    EXPECT_EQ(plotter.zAxis.position, 8000);
    // Too far from it: 52, and the expected and current X are logged.
    plotter.xAxis.position = 52000;
    EXPECT_EQ(executor.Command(CMD_SET_CAPPING, {1}), 0);
    EXPECT_EQ(app.Codes(), std::vector<int32_t>{52});
    EXPECT_TRUE(log.Contains("CMD_SET_CAPPING - Encoder X in wrong position: expected=50000, current=52000"));
}

TEST_F(CommandActionsTest, WipingMovesTheCarriageAndTheWiperInTurn) {
    SetParm(parm::kWiperStartPos, -100);
    SetParm(parm::kWiperEndPos, -200);
    SetParm(parm::kWiperDownPos, 300);
    auto sim = Simulate();
    EXPECT_EQ(executor.Command(CMD_WIPING), 1);  // waits even without the wait bit
    // The carriage is 4 mm above the wiping height (14000) while the wiper goes to its start,
    // comes down to 10000 for the stroke to the end position, and rises again before the wiper
    // goes down. The order matters: a wiper travelling under a low carriage is what the guards
    // refuse elsewhere.
    const std::vector<AxisSimulator::Move> expected = {{"Z", 14000}, {"W", -100},  {"Z", 10000},
                                                       {"W", -200},  {"Z", 14000}, {"W", 300}};
    EXPECT_EQ(sim->Moves(), expected);
    EXPECT_TRUE(log.Contains("Wait pending CMD_WIPING = DONE"));
}

TEST_F(CommandActionsTest, WiperHomeThatNeverFindsItsSwitchEndsWithTheWiperPositionUnknown) {
    // The simulator ends the jog but does not touch this input, so the switch stays open however
    // long the wiper travels.
    plotter.wiperIo.home.value = 0;
    auto sim = Simulate();
    EXPECT_EQ(executor.Command(kCommandWait + CMD_WIPER_HOME), 0);
    EXPECT_TRUE(log.Contains("CMD_WIPER_HOME: home switch not reached"));
    EXPECT_EQ(app.Codes(), std::vector<int32_t>{50});
    // The mark outlasts the command: later height moves are refused with the same error 50, as the
    // guard test shows.
    EXPECT_EQ(plotter.wiper.WiperPositionUnknown, 1);
    EXPECT_FALSE(wiper->IsJogging());  // the jog was stopped
    EXPECT_FALSE(wiper->Flag(0, kFlagHome));
}

TEST_F(CommandActionsTest, WiperHomeHomesAndParksTheWiper) {
    auto sim = Simulate();
    EXPECT_EQ(executor.Command(kCommandWait + CMD_WIPER_HOME), 1);
    // Homes are not recorded as moves, so the list holds just the parking move, made from the
    // position 0 that homing sets.
    EXPECT_EQ(sim->Moves(), (std::vector<AxisSimulator::Move>{{"W", -2000}}));
    // The simulator sets this status when it serves a home flag, so it proves that the drive was
    // really homed.
    EXPECT_EQ(wiper->Axis(0)->status[kStRefDone], 1);
}

class MediaFeedTest : public CommandActionsTest {
  protected:
    void SetUp() override {
        CommandActionsTest::SetUp();
        UseModel(3);  // a washer model
        // Set after the model is chosen, so that the belt has 10 counts per millimetre in these
        // tests.
        SetParm(parm::kBeltResolution, 254.0);
        washer = Add(plotter.washerDrv);
        // The bench binds the X, Y, Z and wiper commands only; the washer needs its own completion
        // event.
        executor.BindEvent(CMD_WASHER, AxisCompletionEvent(washer, 0));
        SetParm(parm::kStatusWasher, 1);
        SetParm(parm::kWasherOverrun, 0);
    }
    std::unique_ptr<AxisSimulator> SimulateWithWasher() {
        // Only the belt and the washer are served. The washer's position goes to washerUp and not
        // to the machine's washer input, so a test that needs the washer reported up sets that
        // input itself.
        auto sim = std::make_unique<AxisSimulator>(std::vector<AxisSimulator::Axis>{
            {"Y", y, &plotter.yAxis.position}, {"washer", washer, &washerUp}});
        return sim;
    }

    SimDrive* washer = nullptr;
    std::atomic<int32_t> washerUp{0};
};

TEST_F(MediaFeedTest, ForwardRaisesTheWasherAndJogsTheBelt) {
    auto sim = SimulateWithWasher();
    EXPECT_EQ(executor.Command(kCommandWait + CMD_MEDIA_FEED, {1}), 1);
    EXPECT_EQ(plotter.mediaFeed.mediaFeeding.Get(), 1);
    // The command is done once the jog has started; the belt keeps running until a stop or a
    // reversal.
    EXPECT_TRUE(y->IsJogging());
    EXPECT_EQ(y->Axis(0)->jogDirection, 1);
    // Jogs are not recorded as moves, so the washer's raise stands alone here.
    EXPECT_EQ(sim->Moves(), (std::vector<AxisSimulator::Move>{{"washer", 1}}));
    EXPECT_TRUE(log.Contains("Washer cmd (up)"));
    EXPECT_EQ(plotter.requests.signalLamp[0], 3);

    // The same direction again completes at once and changes nothing.
    const size_t lines = log.From("Control").size();
    EXPECT_EQ(executor.Command(kCommandWait + CMD_MEDIA_FEED, {1}), 1);
    EXPECT_EQ(log.From("Control").size(), lines + 4);  // executing, arg line, wait, done
    EXPECT_TRUE(y->IsJogging());
}

TEST_F(MediaFeedTest, ReverseWhileFeedingForwardStopsLowersTheWasherAndJogsBack) {
    auto sim = SimulateWithWasher();
    ASSERT_EQ(executor.Command(kCommandWait + CMD_MEDIA_FEED, {1}), 1);
    // The simulated drive does not change this input. It has to be set for the reversal to find
    // the washer up and lower it.
    plotter.washer.inputs[0].value = 1;  // the washer reports up
    EXPECT_EQ(executor.Command(kCommandWait + CMD_MEDIA_FEED, {-1}), 1);
    EXPECT_EQ(plotter.mediaFeed.mediaFeeding.Get(), -1);
    EXPECT_TRUE(y->IsJogging());
    EXPECT_EQ(y->Axis(0)->jogDirection, 0);
    // The first move belongs to the forward feed; the reversal adds only the lowering.
    EXPECT_EQ(sim->Moves(), (std::vector<AxisSimulator::Move>{{"washer", 1}, {"washer", 0}}));
    EXPECT_TRUE(log.Contains("Washer cmd (down)"));
    EXPECT_TRUE(control.WasherRaiseDelayPending);  // set by the stop in between
    // Stop.
    EXPECT_EQ(executor.Command(kCommandWait + CMD_MEDIA_FEED, {0}), 1);
    EXPECT_FALSE(y->IsJogging());
    EXPECT_EQ(plotter.requests.signalLamp[0], 0);
}

TEST_F(MediaFeedTest, WasherAlreadyInPlaceCompletesAtOnce) {
    plotter.washer.inputs[0].value = 1;
    // No simulator runs, so a result of 1 shows that the command finished without needing the
    // drive.
    EXPECT_EQ(executor.Command(kCommandWait + CMD_WASHER, {1}), 1);
    EXPECT_TRUE(log.Contains("Washer already in requested position"));
    EXPECT_FALSE(washer->IsBusy());
}

TEST_F(MediaFeedTest, UnansweredPressureRollCheckEndsWithTheRollsError) {
    // No simulator serves this drive, so the check gets no answer.
    SimDrive* roll = Add(plotter.movingRollDrv);
    roll->unitId = 40;
    const ZRFparm check("", int32_t{0}, int32_t{1}, int32_t{1}, nullptr, parm::kPressureRollCheck, "%d");
    auto sim = SimulateWithWasher();
    // The roll's error is the error event: the feed goes on, the waiting caller sees ERROR.
    EXPECT_EQ(executor.Command(kCommandWait + CMD_MEDIA_FEED, {1}), 0);
    EXPECT_TRUE(log.Contains("Wait pending CMD_MEDIA_FEED = ERROR"));
    // ERROR is what the caller gets, yet the belt runs: a result of 0 does not mean that the feed
    // has stopped.
    EXPECT_TRUE(y->IsJogging());
    EXPECT_TRUE(log.Contains("Pressure roll down but sensor not covered"));
    bool inputsLogged = false;
    for (const std::string& line : log.From("Control"))
        inputsLogged |=
            line.starts_with("PressureRollDown=0,PressureRollUp=0,ProtectionStatus=0,FoldDetected=0,");
    EXPECT_TRUE(inputsLogged);
    EXPECT_EQ(app.Codes(), std::vector<int32_t>{500});
    // The request is withdrawn after the failed check, so it does not stay pending.
    EXPECT_EQ(plotter.mediaFeed.rollSyncRequest, 0);
}

// Without a moving roll unit nothing answers the check (model 8): the feed neither waits nor fails.
TEST_F(MediaFeedTest, PressureRollCheckIsLeftOutWithoutARollUnit) {
    // Same parameter and same simulator as in the test before; only the roll drive is absent, so
    // the different outcome comes from that alone.
    const ZRFparm check("", int32_t{0}, int32_t{1}, int32_t{1}, nullptr, parm::kPressureRollCheck, "%d");
    auto sim = SimulateWithWasher();
    EXPECT_EQ(executor.Command(kCommandWait + CMD_MEDIA_FEED, {1}), 1);
    EXPECT_TRUE(y->IsJogging());
    EXPECT_FALSE(log.Contains("Pressure roll down but sensor not covered"));
    EXPECT_EQ(plotter.mediaFeed.rollSyncRequest, 0);
    EXPECT_TRUE(app.Codes().empty());
}

TEST_F(CommandActionsTest, WinderModeIsCountedByItsHolders) {
    auto& rolls = plotter.rolls;
    EXPECT_EQ(executor.Command(CMD_UW_SETOPMODE, {0}), 0);
    EXPECT_EQ(executor.Command(CMD_UW_SETOPMODE, {0}), 0);
    // Two releases without a holder leave the count at 0. If it went negative, the next request
    // would not bring it to 1 and the mode would stay off.
    EXPECT_EQ(control.WinderAutoModeRequests, 0);  // never below 0
    EXPECT_EQ(rolls[PLOTTER::kWinder].autoMode, 0);
    EXPECT_TRUE(executor.Event(CMD_UW_SETOPMODE)->isSet());

    executor.Command(CMD_UW_SETOPMODE, {1});
    EXPECT_EQ(rolls[PLOTTER::kWinder].autoMode, 1);
    EXPECT_EQ(rolls[PLOTTER::kFeeder].autoMode, 1);
    EXPECT_FALSE(executor.Event(CMD_UW_SETOPMODE)->isSet());  // until the managers reach the mode
    // No simulator runs here, so the test itself reports that the managers have reached the mode.
    executor.Event(CMD_UW_SETOPMODE)->set();
    executor.Command(CMD_UW_SETOPMODE, {1});  // a second holder: already on
    EXPECT_TRUE(executor.Event(CMD_UW_SETOPMODE)->isSet());
    executor.Command(CMD_UW_SETOPMODE, {0});
    // The count goes from 2 to 1, so one holder remains and the mode stays on; the next release
    // brings it to 0 and switches it off.
    EXPECT_EQ(rolls[PLOTTER::kWinder].autoMode, 1);
    executor.Command(CMD_UW_SETOPMODE, {0});
    EXPECT_EQ(rolls[PLOTTER::kWinder].autoMode, 0);
    EXPECT_TRUE(log.Contains("UW_OpmodeCounter:0, status:1, MediaPresent:0"));
    // Releasing is waited for 3 seconds only.
    executor.Event(CMD_UW_SETOPMODE)->set();
    executor.Command(CMD_UW_SETOPMODE, {1});
    // Ends the request just made, so that the release below starts from an idle command and its
    // timeout is the only one counted.
    executor.Event(CMD_UW_SETOPMODE)->set();
    CountSlices();
    EXPECT_EQ(executor.Command(kCommandWait + CMD_UW_SETOPMODE, {0}), 0);
    EXPECT_EQ(slices, CommandActions::kReleaseTimeout);
    EXPECT_TRUE(log.Contains("Wait pending CMD_UW_SETOPMODE = TIMEOUT"));
}

// The belt is off when a job starts and asks for the diameters: the runs switch it on.
TEST_F(CommandActionsTest, DiametersAreMeasuredOverAForwardAndABackwardRunOfTheBeltSwitchedOn) {
    SimDrive* winder = Add(plotter.winderDrv);
    SimDrive* unwinder = Add(plotter.unwinderDrv);
    std::vector<std::array<double, 3>> estimates;
    std::vector<int> beltPower;
    double next = 100;
    plotter.yAxis.power = 0;
    // Stands for the estimate: the first run gives 100 and 150, the second 120 and 170. It also
    // notes the belt's power at the moment of each call.
    control.peers.rollDiameterEstimate = [&](double length, int32_t u, int32_t w) {
        estimates.push_back({length, static_cast<double>(u), static_cast<double>(w)});
        beltPower.push_back(plotter.yAxis.power.load());
        plotter.rolls[PLOTTER::kUnwinder].diameter.SetValue(next);
        plotter.rolls[PLOTTER::kWinder].diameter.SetValue(next + 50);
        next += 20;
    };
    winder->Axis(0)->actualPosition = 1000;
    unwinder->Axis(0)->actualPosition = 5000;
    // Chosen between the average of 110 and the second estimate of 120: the near-end flag is
    // raised only if the average is what gets compared.
    SetParm(parm::kNearEndDiameter, 115);
    plotter.printingOn = true;
    auto sim = Simulate();
    EXPECT_EQ(executor.Command(kCommandWait + CMD_UW_FIND_DIAMETERS), 1);
    // One run forward and one back, so the belt ends where it began. The 500 counts at 10 per
    // millimetre are the length of 50.0 passed to the first estimate.
    EXPECT_EQ(sim->Moves(), (std::vector<AxisSimulator::Move>{{"Y", 500}, {"Y", 0}}));
    ASSERT_EQ(estimates.size(), 2u);
    EXPECT_EQ(estimates[0][0], 50.0);
    EXPECT_EQ(beltPower, (std::vector<int>{1, 1}));
    EXPECT_EQ(plotter.rolls[PLOTTER::kUnwinder].diameter.Value(), 110);
    EXPECT_EQ(plotter.rolls[PLOTTER::kWinder].diameter.Value(), 160);
    EXPECT_TRUE(log.Contains("Avg Diameters: Unwinder=110 Winder=160"));
    EXPECT_NE(control.machineFlags & MachineControl::kFlagUnwinderNearEnd, 0u);
    // Printing was on before the command and must be on after it, since a job asks for the
    // diameters while it starts.
    EXPECT_TRUE(plotter.printingOn.Get());
    EXPECT_FALSE(control.FindDiametersActive);
}

}  // namespace
