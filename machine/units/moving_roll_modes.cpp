// The moving roll's mode machine ("M.Roll Mode"): stopped with the manual keys, the pendulum between the
// two limits, and the follow mode with its way to the start position, its return-speed control and its
// way back from the upper limit.
#include <cstdlib>

#include "devices/lxm32/lxm32.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/model/machine_states.h"
#include "machine/model/plotter.h"
#include "machine/units/moving_roll.h"
#include "machine/units/moving_roll_log.h"

namespace {

// The last two are watched through timers that the states must clear when they start a wait:
// followTimer_ for kLimitWatchMs, stopTimer_ for kSoftStopMs.
constexpr int64_t kModeDelayMs = 300, kLimitWatchMs = 30000, kSoftStopMs = 5000;
constexpr int32_t kRangeMarginCounts = 50;  // the pendulum turns this far inside the range
constexpr int32_t kStartMillimetres = 122;  // follow mode starts at or below this roll position
constexpr int32_t kSlowSpeed = 20;          // roll and belt slower than this: follow mode may start
// A position of -100 is neither "below home" (-101 and less) nor "off home" (-99 and more), so the
// two checks never hold together for one position.
constexpr int32_t kBelowHome = -100, kOffHome = -99;
// Motor speeds; negative is downwards, towards home. The waits for a downward run end at -14 and
// at -4, and the soft stop accepts up to 2 in either direction as standing.
constexpr int32_t kReturnedSpeed = -14, kStartedSpeed = -4, kRestSpeed = 2;
constexpr int32_t kClampSpeed = 11;
constexpr int32_t kManualSpeed = 500, kManualRamp = 3000;
constexpr int32_t kFollowRamp = 48000, kPendulumRamp = 6000, kStartRamp = 3000, kMaxLimitRamp = 16000;
constexpr int32_t kMaxLimitSpeed = -600;
constexpr int32_t kJogSpeedMargin = 10;

// The parameter is looked up on every call, so a changed setting acts from the next cycle.
int32_t IntParm(const char* name) {
    return static_cast<int32_t>(ZRFparm::Find(name));
}

// Collected once per cycle, so that the three correction steps of ReturnSpeedControl work with the
// same limits.
moving_roll::ReturnLimits Limits() {
    moving_roll::ReturnLimits l;
    l.minRange = IntParm("Motion.PressureRoll.MinRange");
    l.maxRange = IntParm("Motion.PressureRoll.MaxRange");
    l.startMargin = IntParm("Motion.PressureRoll.StartMargin");
    l.stopMargin = IntParm("Motion.PressureRoll.StopMargin");
    l.slowSpeed = IntParm("Motion.PressureRoll.SlowSpeed");
    l.speedInc = IntParm("Motion.PressureRoll.ReturnSpeedInc");
    l.speedDec = IntParm("Motion.PressureRoll.ReturnSpeedDec");
    return l;
}

}  // namespace

// Both the active and the selected mode must be 2; follow mode counts as left as soon as one of
// them changes.
bool MovingRoll::ModeLeft() const {
    const MediaFeedBlock& media = plotter_.mediaFeed;
    return media.introductionActiveMode.load() != 2 || media.introductionSelectedMode.load() != 2;
}

bool MovingRoll::AtHomeOrBelow() const {
    return RollMotor().axes[0].switches[kSwHome].load() != 0 || Position() < kBelowHome;
}

// Below 11 the clamp 0 keeps the delta's result from going negative, so it cannot drive the roll
// downwards: a compSpeed of 10 clamps, 11 releases.
void MovingRoll::ClampByCompSpeed() {
    SetLowerClamp(compSpeed.load() < kClampSpeed ? 0 : kNoClamp);
}

// The timer is cleared with the phase change so that SoftStop gets its full kSoftStopMs.
void MovingRoll::TimeOutToSoftStop(int32_t sub) {
    modePhase = FM_SOFT_STOP;
    stopTimer_.Clear();
    RaiseUnitError(sub);
}

// Runs one state per call; a phase set by a state is handled at the next call. An unknown phase
// falls back to STOPPED.
void MovingRoll::Modes() {
    switch (static_cast<int>(modePhase)) {
        case STOPPED:
            Stopped();
            break;
        case ENTER_PENDULUM_MODE:
            EnterPendulum();
            break;
        case PENDULUM_MODE:
            Pendulum();
            break;
        case EXIT_PENDULUM_MODE:
            rollMotor_->SetAxisRequest(0);
            modePhase = STOPPED;
            break;
        case ENTER_FOLLOW_MODE:
            EnterFollow();
            break;
        case FM_MOVE_TO_START:
            MoveToStart();
            break;
        case FM_WAIT_MOVE_TO_START:
            WaitMoveToStart();
            break;
        case FM_BEGIN:
            Begin();
            break;
        case FOLLOW_MODE:
            Follow();
            break;
        case FM_LIMIT_REACHED_MAX:
            LimitMax();
            break;
        case FM_LIMIT_REACHED_MIN:
            LimitMin();
            break;
        case FM_EXITING_LIMITS:
            ExitingLimits();
            break;
        case FM_SOFT_STOP:
            SoftStop();
            break;
        default:
            modePhase = STOPPED;
            break;
    }
}

void MovingRoll::Stopped() {
    MediaFeedBlock& media = plotter_.mediaFeed;
    elPid.SetInputHalf("enable", 1);
    int32_t elIndex = ElSelectInput();
    const bool rollIdle = !rollMotor_->IsJogging(0) && !rollMotor_->IsMoving(0);
    // The E+L may be jogged by key only while the roll stands and no print runs, or the print is
    // paused. With both keys pressed, forward wins; without a key the selector stays on the input
    // for the widener's state.
    if (rollIdle && (host_.JobState() != JOB_PRINTING || host_.JobPaused())) {
        if (Key(plotter_.vqk.elJogFwd))
            elIndex = 3;
        else if (Key(plotter_.vqk.elJogRev))
            elIndex = 2;
    }
    SetElIndex(elIndex);
    // The other mode states do not touch the power command, so it keeps the value from the last
    // cycle in STOPPED.
    motorPower =
        media.mediaFeeding.Get() != 0 || (host_.IsRemoteMode() && host_.JobState() != JOB_IDLE) ? 1 : 0;

    const uint8_t active = media.introductionActiveMode.load();
    // The mode must stay at 1 or 2 for kModeDelayMs. A change between 1 and 2 does not restart the
    // delay; the value read when it expires decides which mode is entered.
    if (active == 1 || active == 2) {
        if (modeTimer_.Expired(kModeDelayMs)) {
            modeTimer_.Clear();
            modePhase = active == 1 ? ENTER_PENDULUM_MODE : ENTER_FOLLOW_MODE;
        }
    } else {
        modeTimer_.Clear();
    }

    const int32_t minRange = IntParm("Motion.PressureRoll.MinRange");
    const int32_t maxRange = IntParm("Motion.PressureRoll.MaxRange");
    axes[0].lowerLimit = minRange;
    axes[0].upperLimit = maxRange;
    // The upper end is checked on each cycle: with button62 still held at maxRange this branch
    // fails, and unless button61 is pressed the last branch ends the jog with the soft
    // deceleration.
    if (media.button62.load() != 0 && Position() < maxRange) {
        JogWithSelector(true, 1, kManualSpeed, kManualRamp, kManualRamp);
    } else if (media.button61.load() != 0) {
        JogWithSelector(true, 0, kManualSpeed, kManualRamp, kManualRamp);
    } else if (rollMotor_->IsJogging(0)) {
        JogWithSelector(false, kKeep, 0, kKeep, SoftDeceleration());
    }
}

void MovingRoll::EnterPendulum() {
    SetRollRamp(kPendulumRamp, kPendulumRamp);
    // The parameter is in hundredths of a turn: 50 gives 50 * 2000 / 100 = 1000 counts.
    const int32_t speed = IntParm("Motion.PressureRoll.PendulumSpeed") * kRollCountsPerTurn / 100;
    Move(0, 0, IntParm("Motion.PressureRoll.MaxRange") - kRangeMarginCounts, speed, kPendulumRamp,
         kPendulumRamp, kKeep);
    pendulumRising = 1;
    modePhase = PENDULUM_MODE;
}

void MovingRoll::Pendulum() {
    const MediaFeedBlock& media = plotter_.mediaFeed;
    const int32_t minRange = IntParm("Motion.PressureRoll.MinRange");
    const int32_t maxRange = IntParm("Motion.PressureRoll.MaxRange");
    const int32_t speed = IntParm("Motion.PressureRoll.PendulumSpeed") * kRollCountsPerTurn / 100;
    // 64 bits, so that the sums of range and margin below cannot overflow.
    const int64_t position = Position();
    // The roll is turned before its move ends: with MaxRange 10000 and StopMargin 300 the target
    // is 9950, but the way down starts from 9701. Both margins must be larger than
    // kRangeMarginCounts, or the turning point lies at or beyond the target.
    if (pendulumRising != 0 && position > int64_t{maxRange} - IntParm("Motion.PressureRoll.StopMargin")) {
        Move(0, 0, minRange + kRangeMarginCounts, speed, kPendulumRamp, kPendulumRamp, kKeep);
        pendulumRising = 0;
    } else if (pendulumRising == 0 &&
               position < int64_t{minRange} + IntParm("Motion.PressureRoll.StartMargin")) {
        Move(0, 0, maxRange - kRangeMarginCounts, speed, kPendulumRamp, kPendulumRamp, kKeep);
        pendulumRising = 1;
    } else if (!rollMotor_->IsBusy(0)) {
        // The move ended without a turn; the pendulum starts again upwards, whichever way it was
        // going.
        modePhase = ENTER_PENDULUM_MODE;
    }
    // Checked last, so that leaving the mode overrides a restart set above.
    if (media.introductionActiveMode.load() != 1 || media.introductionSelectedMode.load() != 1)
        modePhase = EXIT_PENDULUM_MODE;
}

void MovingRoll::EnterFollow() {
    if (ModeLeft()) {
        modePhase = STOPPED;
        return;
    }
    SetFollowIndex(0);
    SetFollowConstant(0);
    elPid.SetInputHalf("enable", 1);
    // The state repeats with the selector at 0 until both roll and belt are slower than 20, in
    // either direction.
    if (std::abs(MotorSpeed()) >= kSlowSpeed || std::abs(BeltSpeed()) >= kSlowSpeed) return;
    axes[0].lowerLimit = 0;
    axes[0].upperLimit = 0;
    // The jog is started with speed 0; from here SelectFollow decides whether the belt or
    // compSpeed moves the roll.
    JogWithSelector(true, 0, 0, kFollowRamp, kFollowRamp);
    // The reduction becomes a multiplier over the block's divisor: 0.5 with a divisor of 1000
    // gives 500, any fraction cut off. The step through int32_t keeps a negative value defined,
    // which a direct conversion from floating point to unsigned would not.
    followDelta.parameters[kResultMul] = static_cast<uint32_t>(static_cast<int32_t>(
        ZRFparm::Find("Motion.PressureRoll.AccDecReduction").Value() * followDelta.parameters[kResultDiv]));
    followDelta.WriteParameter(kResultMul);
    SetElIndex(ElSelectInput());
    // Taken anew so that the return control does not start from a position of an earlier run.
    returnControl.lastPosition = Position();
    followTimer_.Clear();
    modePhase = plotter_.mediaFeed.moveToStartRequest.load() != 0 ? FM_MOVE_TO_START : FM_WAIT_MOVE_TO_START;
}

void MovingRoll::MoveToStart() {
    MediaFeedBlock& media = plotter_.mediaFeed;
    if (followTimer_.Expired(kLimitWatchMs)) {
        // Dropped along with the time-out, or the next entry into follow mode would start the
        // drive again.
        media.moveToStartRequest = 0;
        TimeOutToSoftStop(7);
        return;
    }
    // With 145 counts per mm the start position is 122 * 145 = 17690 counts; a roll already at or
    // below it is not driven.
    if (Position() > kStartMillimetres * media.rollCountsPerMm.load()) {
        if (plotter_.haltCommand.load() != 0 || media.rollCoverOpen || plotter_.haltInput.load() != 0) {
            modePhase = STOPPED;
            media.moveToStartRequest = 0;
            return;
        }
        SetRollRamp(kStartRamp, kStartRamp);
        // Negative because the start position is approached from above; written again on each
        // cycle until it is reached.
        compSpeed = -rollMotor_->axes[0].moveSpeed.load();
        SelectFollow(false);
        return;
    }
    compSpeed = 0;
    SelectFollow(false);
    modePhase = FM_WAIT_MOVE_TO_START;
}

void MovingRoll::WaitMoveToStart() {
    if (ModeLeft()) {
        modePhase = STOPPED;
        return;
    }
    // Still running down. The fast follow ramp is set only after this, since the drive to the
    // start has to brake with kStartRamp.
    if (MotorSpeed() < kStartedSpeed) return;
    SetRollRamp(kFollowRamp, kFollowRamp);
    modePhase = FM_BEGIN;
    plotter_.mediaFeed.moveToStartRequest = 0;
    // The drive to the start moved the roll, so the position kept by EnterFollow no longer fits.
    returnControl.lastPosition = Position();
}

void MovingRoll::Begin() {
    if (ModeLeft()) {
        modePhase = STOPPED;
        return;
    }
    // The return speed is cut to whole counts and passed as its 32-bit pattern, so a negative
    // value keeps its sign bits.
    followDelta.SetInputHalf("value2", static_cast<uint32_t>(static_cast<int32_t>(ReturnSpeed())));
    ClampByCompSpeed();
    // compSpeed is not set in this state; it waits here, clamped at 0, until compSpeed has risen
    // to 11.
    if (compSpeed.load() >= kClampSpeed) {
        SetElIndex(ElSelectInput());
        modePhase = FOLLOW_MODE;
    }
    SelectFollow(true);
}

void MovingRoll::Follow() {
    if (ModeLeft()) {
        modePhase = FM_SOFT_STOP;
        stopTimer_.Clear();
        return;
    }
    // Runs before the limit check: above MaxRange it has normally already switched the roll to the
    // return drive by compSpeed, and LimitMax only waits for home.
    ReturnSpeedControl();
    if (AtHomeOrBelow()) SetElIndex(ElSelectInput());
    if (Position() > IntParm("Motion.PressureRoll.MaxRange")) {
        // Starts the one kLimitWatchMs period that LimitMax and LimitMin share; LimitMin does not
        // clear it again.
        followTimer_.Clear();
        SetElIndex(ElSelectInput());
        moving_roll::Log("Moving Roll pos over Introduction.Range.Max ");
        modePhase = FM_LIMIT_REACHED_MAX;
    }
}

void MovingRoll::LimitMax() {
    // The way down ends here: compSpeed 0 through the selector brakes the roll with the soft
    // deceleration, and LimitMin waits for it to slow down. ModeLeft is not consulted until
    // ExitingLimits.
    if (AtHomeOrBelow()) {
        SetRollRamp(kKeep, SoftDeceleration());
        compSpeed = 0;
        SelectFollow(false);
        modePhase = FM_LIMIT_REACHED_MIN;
    } else if (followTimer_.Expired(kLimitWatchMs)) {
        TimeOutToSoftStop(7);
    }
}

void MovingRoll::LimitMin() {
    if (MotorSpeed() < kReturnedSpeed) {
        if (followTimer_.Expired(kLimitWatchMs)) TimeOutToSoftStop(7);
        return;
    }
    SetRollRamp(kFollowRamp, kFollowRamp);
    // Set before following resumes, so that the roll can only be moved up, away from home.
    SetLowerClamp(0);
    modePhase = FM_EXITING_LIMITS;
}

void MovingRoll::ExitingLimits() {
    if (ModeLeft()) {
        modePhase = FM_SOFT_STOP;
        stopTimer_.Clear();
        return;
    }
    ClampByCompSpeed();
    SelectFollow(true);
    // The roll must have left the switch and be at -99 or higher.
    if (RollMotor().axes[0].switches[kSwHome].load() == 0 && Position() >= kOffHome) {
        SetElIndex(ElSelectInput());
        modePhase = FOLLOW_MODE;
    }
}

// Every change to FM_SOFT_STOP must clear stopTimer_ as well. The stop values are repeated on each
// cycle until the motor is halted or at rest; after kSoftStopMs the state ends with an error
// instead.
void MovingRoll::SoftStop() {
    SetRollRamp(kStartRamp, SoftDeceleration());
    compSpeed = 0;
    SelectFollow(false);
    const ZRFaxis& motor = rollMotor_->axes[0];
    const bool running = motor.switches[kSwHalt].load() == 0 && std::abs(MotorSpeed()) > kRestSpeed;
    if (!running) {
        modePhase = STOPPED;
        plotter_.mediaFeed.moveToStartRequest = 0;
        return;
    }
    if (!stopTimer_.Expired(kSoftStopMs)) return;
    moving_roll::Log("TimeOutSpeedZero mot_speed=%d comp_speed=%d mr_select=%d", MotorSpeed(),
                     compSpeed.load(), static_cast<int32_t>(followSelect.Input(1) & 0xFFFFFFFFu));
    RaiseUnitError(8);
    modePhase = STOPPED;
}

// ---- Return speed ----

void MovingRoll::ReturnSpeedControl() {
    const ZRFaxis& motor = rollMotor_->axes[0];
    // Without a reference the position cannot be compared with the range. Selector, clamp and
    // return speed then keep their last values.
    if (!host_.MachineRunning() || motor.status[kStRefDone].load() == 0) return;
    const moving_roll::ReturnLimits limits = Limits();
    const MediaFeedBlock& media = plotter_.mediaFeed;
    ZRFdrv* belt = Belt();
    const int yAxis = plotter_.yAxisIndex;
    const bool beltMoves = belt != nullptr && belt->IsBusy(yAxis);
    const bool beltJogs = belt != nullptr && belt->IsJogging(yAxis);
    const bool washer = media.WasherMoving.load() != 0;
    const int32_t position = Position();
    // True when this cycle drives the roll by compSpeed instead of following the belt; applied
    // once, at the end.
    bool dropped = false;

    // Must come before the corrections, because they are passed the compSpeed set here.
    if (position > limits.maxRange) {
        compSpeed = kMaxLimitSpeed;
        SetRollRamp(kMaxLimitRamp, kMaxLimitRamp);
        moving_roll::Log("MovingRoll Max limit reached: return speed=%d", kMaxLimitSpeed);
        dropped = true;
    }
    const bool atHome = motor.switches[kSwHome].load() != 0;
    returnControl.Correct(position, compSpeed.load() < 1 || !beltMoves || washer || atHome, limits,
                          motor.jogAcceleration.load(), motor.jogDeceleration.load());
    returnControl.IncreaseNearTop(position, compSpeed.load(), !beltMoves || washer, limits);
    returnControl.DecreaseNearBottom(position, compSpeed.load(), limits);

    // Written after the three corrections, so the delta block gets this cycle's return speed.
    followDelta.SetInputHalf("value2", static_cast<uint32_t>(static_cast<int32_t>(ReturnSpeed())));
    // The default for this cycle; the belt jog and the standstill at home below replace it with 0.
    SetLowerClamp(kNoClamp);
    // While the belt jogs, value2 is the jog speed scaled like value1, plus 10: with a ratio of
    // 3/2 a jog speed of 100 gives 150 + 10 = 160. The product is formed in 64 bits, and a zero
    // divisor leaves just the margin.
    if (beltJogs) {
        const int64_t divisor = static_cast<int32_t>(followDelta.parameters[kValue1Div]);
        const int64_t jogSpeed = belt->axes[static_cast<size_t>(yAxis)].jogSpeed.load();
        const int64_t scaled =
            divisor != 0 ? jogSpeed * static_cast<int32_t>(followDelta.parameters[kValue1Mul]) / divisor : 0;
        followDelta.SetInputHalf("value2",
                                 static_cast<uint32_t>(static_cast<int32_t>(scaled + kJogSpeedMargin)));
        SetLowerClamp(0);
        SetRollRamp(kKeep, SoftDeceleration());
    }
    // At home there are three cases: a return drive has arrived and is braked; the belt moves
    // without the washer, so the roll may follow it up again with the fast ramp; otherwise the
    // roll is held at compSpeed 0.
    if (AtHomeOrBelow()) {
        if (compSpeed.load() < 0) {
            compSpeed = 0;
            SetRollRamp(kKeep, SoftDeceleration());
            dropped = true;
        } else if (beltMoves && !washer) {
            SetRollRamp(kFollowRamp, kFollowRamp);
            SetElIndex(ElSelectInput());
        } else {
            compSpeed = 0;
            SetLowerClamp(0);
            dropped = true;
        }
    }
    SelectFollow(!dropped);
}
