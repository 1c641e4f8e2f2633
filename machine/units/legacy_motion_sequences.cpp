// The legacy motion board's command handshakes and signal copies, stepped once per cycle by
// Legacy_Motion_PLC::Execute: set the command bit, wait for the board's busy bit to come, clear the
// command, wait for the busy bit to go, and end the command (flag cleared, completion event signalled).
// Every exit ends the command, the error exits included, so that no caller waits past its end.
#include <cstdio>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/model/model_sets.h"
#include "machine/model/plotter.h"
#include "machine/units/legacy_motion.h"

namespace {

// Bound on the wait for the board to react to a command: the busy bit must come, or the
// encoder-ready bit change, within 1.6 s. After that the step raises an error and gives the
// command up.
constexpr int64_t kBeginTimeoutMs = 1600;
// Bound on the wait for a busy bit to go again. Passing it raises the axis's time-out error and
// ends the command, so a busy bit that stays on cannot keep a caller waiting without end.
constexpr int64_t kEndTimeoutMs = 90000;

// Status bits.
namespace in {
// Bit numbers for GetRxBit. kDrivesFault is one bit for the whole board: the X, Y and Z groups all
// derive their ready and fault status from it, so a drive fault shows on all three axes at once.
constexpr int kDrivesFault = 2, kRearDoor = 7, kFold = 6, kFabric = 5, kExternalStop = 3, kZRefDone = 8;
constexpr int kXRefDone = 9, kRearPause = 11, kRollStatus = 12, kEncoderReady = 14, kBeltRev = 15;
constexpr int kBeltFwd = 16, kRollButton = 17, kZHoming = 18, kZJogging = 19, kZMoving = 20;
// kExecuting is the busy bit of three handshakes: X homing, the wiper cycle and the wiper move.
// The X and Y moves, the jogs and the Z commands have busy bits of their own.
constexpr int kCappingDown = 21, kCappingUp = 22, kYJogging = 23, kXJogging = 24, kExecuting = 27;
constexpr int kYMoving = 28, kXMoving = 29, kErrorFlag = 30, kCappingUp2 = 39, kSpeedMinus = 44;
constexpr int kSpeedPlus = 46, kWiperEnd = 55, kWiperHome = 56, kWarning = 57, kWiperDown = 59;
}  // namespace in
// Command bits.
namespace out {
// Bit numbers for SetTxBit. Motion commands are dropped once the board reports busy, while
// enables, lamps, water and the like are levels that are rewritten to follow their request.
constexpr int kZHome = 0, kZJogRev = 1, kZJogFwd = 2, kZEnable = 3, kCappingEnable = 4, kCappingPos = 5;
constexpr int kXHighSpeed = 6, kWasher = 12, kPressureRoll = 13, kXJogRev = 14, kXJogFwd = 15;
constexpr int kYJogMinus = 17, kYJogPlus = 18, kYKeep = 19, kYEnable = 20, kXEnable = 21, kWiperJog = 22;
constexpr int kEncoderRequest = 23, kYRel = 24, kYAbs = 25, kXRel = 26, kXAbs = 27, kXHome = 29;
constexpr int kYJogRev = 30, kYJogFwd = 31, kRollHeater = 32, kWiperWater = 36, kWiperDown = 37;
constexpr int kWiperEnd = 38, kWiperHome = 39, kRollFwdRev = 43, kWasherWater1 = 44, kSHome = 45;
constexpr int kStopBrush = 48, kPaperVacuum = 52, kRollMove = 54, kBeeper = 55, kRedLamp = 56;
constexpr int kYellowLamp = 57, kWasherWater2 = 58, kAntifoam = 59, kCappingUnlock = 60;
constexpr int kWiperCycle = 61, kZAbs = 63, kCappingAux = 151, kDischargeBars = 152, kKeepX = 153;
constexpr int kXFaultCheck = 154, kStaticBars = 155;
}  // namespace out

// Timer slots.
constexpr int kSlotXMove = 2, kSlotXHome = 3, kSlotXJog = 4, kSlotYMove = 5, kSlotYJog = 6, kSlotEncoder = 7;
// The handshakes run side by side in one cycle, so each needs its own slot. If two shared one, a
// reset by the first would stretch the time-out of the second.
constexpr int kSlotZHome = 8, kSlotZJog = 9, kSlotZMove = 10, kSlotBeeper = 20, kSlotWiperCycle = 23;
constexpr int kSlotSHome = 30, kSlotWiperMove = 31;

// Axis errors.
constexpr int32_t kJogNotStarted = 501, kHomeNotStarted = 502, kMoveNotStarted = 503, kJogTimeout = 504;
// These codes go to RaiseAxis together with the axis number.
constexpr int32_t kHomeTimeout = 505, kMoveTimeout = 506, kDriverFault = 511, kInvalidParameter = 514;
// Reported through SetError for the unit, not through RaiseAxis, because the move is refused for
// the state of the capping and not for a fault of the axis.
constexpr int32_t kCappingWrongPosition = 24;

// States of the phases.
enum HomeState : int { kHIdle, kHStart, kHWaitBegin, kHWaitEnd, kHEnd, kHError };
// Idle must stay the first enumerator, with value 0, in the phase enums used for commands:
// EndCommandAt writes a plain 0 to bring a phase back to rest.
enum JogState : int { kJIdle, kJStart, kJWaitBegin, kJWaitRelease, kJWaitEnd, kJEnd };
// X has one state more than MoveState: kXStart2 sets the command bit a cycle after kXStart has
// written the target and the direction.
enum XMoveState : int {
    kXIdle,
    kXInit,
    kXSetParms,
    kXStart,
    kXStart2,
    kXWaitBegin,
    kXWaitEnd,
    kXEnd,
    kXError
};
// Shared by the Y and Z moves, which route through it differently: Y returns from kMSetParms to
// kMInit, Z goes on to kMStart.
enum MoveState : int { kMIdle, kMInit, kMSetParms, kMStart, kMWaitBegin, kMWaitEnd, kMEnd, kMError };
enum EncoderState : int { kEIdle, kEWaitReadyOff, kESendCmd, kEWait, kEEnd };

// Record offsets the moves write.
constexpr size_t kZTarget = 16, kYExtra = 20, kXExtra = 24, kXDeceleration = 44, kXSpeedAhead = 48;
// Offsets into params1_; the width is given at the Put call, 2 for speeds and ramps, 4 for targets
// and extras. Fields lie close together: the ahead speed of X at 48 ends where the Y speed at 50
// begins, so a wider write would overwrite its neighbour.
constexpr size_t kYSpeed = 50, kXAcceleration = 60, kXSpeedBehind = 68;

int32_t Reciprocal(int32_t value) {
    // Integer division truncates: 300 gives 333, and a value above 100000 gives 0. An input of 0
    // also gives 0 instead of dividing by zero.
    return value != 0 ? 100000 / value : 0;
}

// Sets the status bytes of an axis of another driver (the machine's references).
void SetAxisStatus(ZRFdrv* driver, int axis, int status, bool value) {
    // A reference that is not set, or an index for which the driver has no axis, is passed over
    // silently, so the groups can call this without checking the machine's configuration first.
    if (driver == nullptr) return;
    if (ZRFaxis* a = driver->Axis(axis)) a->status[static_cast<size_t>(status)] = value ? 1 : 0;
}

}  // namespace

// ---- Common ----

void Legacy_Motion_PLC::EndCommand(int axis, AxisFlag flag) {
    // The flag goes down before the event is set, so a caller woken by the event already finds its
    // command finished. In the reverse order it could still read the flag as set.
    SetFlag(axis, flag, 0);
    axes[static_cast<size_t>(axis)].completion.set();
}

// Puts a phase back to idle and ends its command in one go. Both halves are needed: an idle phase
// with its flag still set would start the same command again on the next cycle.
void Legacy_Motion_PLC::EndCommandAt(ZRFphase& phase, int axis, AxisFlag flag) {
    phase = 0;
    EndCommand(axis, flag);
}

// True only for an error bit that is not accompanied by the warning bit. The X and Y moves use it,
// so a mere warning lets them go on; X homing and the Z move test the error bit alone and stop on
// either.
bool Legacy_Motion_PLC::BoardErrorWithoutWarning() const {
    return GetRxBit(in::kErrorFlag) && !GetRxBit(in::kWarning);
}

// ---- Encoders ----

void Legacy_Motion_PLC::CopyEncoders() {
    PLOTTER& p = plotter_;
    // The order of the words is X, Y, S, Z, while the axis indices run X, Y, Z, S, so word 4
    // belongs to index 3 and word 5 to index 2. Both the machine model and the axis objects get
    // the readings and must be kept equal.
    p.xAxis.position = GetRxWord32(2);
    p.yAxis.position = GetRxWord32(3);
    p.legacy.sEncoder = GetRxWord32(4);
    p.zAxis.position = GetRxWord32(5);
    axes[kAxisX].actualPosition = GetRxWord32(2);
    axes[kAxisY].actualPosition = GetRxWord32(3);
    axes[kAxisS].actualPosition = GetRxWord32(4);
    axes[kAxisZ].actualPosition = GetRxWord32(5);
}

// Refreshes the encoder positions. At rest it copies them on each call; a set encoderRequest
// starts a handshake instead: wait for the ready bit to go off, set the request bit, wait for
// ready to come on, copy, and clear both the bit and the flag. While the handshake waits, the
// positions keep their previous values. A time-out reports a unit error but still clears the flag,
// so whoever watches encoderRequest is released with or without a new reading.
void Legacy_Motion_PLC::ReadEncoderStep() {
    // Without a connection the phase and the request flag stay as they are, and the handshake
    // resumes where it stood.
    if (!IsConnected()) return;
    ZRFphase& phase = readEncoder_;
    const auto leave = [&](int state) {
        phase = state;
        if (state == kEIdle) {
            encoderRequest = 0;
            SetTxBit(out::kEncoderRequest, false);
        }
    };
    switch (static_cast<int>(phase)) {
        case kEIdle:
            CopyEncoders();
            if (!encoderRequest) break;
            phase = kEWaitReadyOff;
            [[fallthrough]];
        case kEWaitReadyOff:
            // A ready bit still on from an earlier request must go off first; otherwise kEWait
            // would take it for the answer to the new one and copy old positions.
            if (!GetRxBit(in::kEncoderReady)) {
                phase = kESendCmd;
            } else if (LegacyTimerElapsed(kBeginTimeoutMs, kSlotEncoder)) {
                // The third argument tells the two failures apart: 3 means the ready bit never
                // went off, 2 means it never came on after the request.
                SetError(kErrorUnit, 100, 3, 0);
                leave(kEIdle);
            }
            break;
        case kESendCmd:
            SetTxBit(out::kEncoderRequest, true);
            LegacyTimerReset(kSlotEncoder);
            phase = kEWait;
            break;
        case kEWait:
            if (GetRxBit(in::kEncoderReady)) {
                CopyEncoders();
                SetTxBit(out::kEncoderRequest, false);
                LegacyTimerReset(kSlotEncoder);
                phase = kEEnd;
            } else if (LegacyTimerElapsed(kBeginTimeoutMs, kSlotEncoder)) {
                SetError(kErrorUnit, 100, 2, 0);
                // The request bit is still set on this path; the end state takes it back on the
                // next step, through leave().
                phase = kEEnd;
            }
            break;
        default:
            // encoderRequest falls only here, a step after the copy, so a thread that sees it at 0
            // after a successful handshake finds the new positions in place.
            leave(kEIdle);
            break;
    }
}

// ---- Signals ----

void Legacy_Motion_PLC::ButtonsStep() {
    // The position in this list is the button's index in legacy.buttons, in lastButtons_ and in
    // the table of posts below. Changing the order means changing all of them.
    static constexpr int kBits[6] = {in::kRollButton, in::kBeltFwd,   in::kBeltRev,
                                     in::kSpeedMinus, in::kSpeedPlus, in::kRearPause};
    struct Post {
        int button;
        uint64_t command;
        bool withValue;
    };
    // Button index, command number and whether the reading goes along as value. The speed buttons,
    // indices 3 and 4, have no entry: they are copied to the model but post nothing.
    static constexpr Post kPosts[] = {{0, 8, true}, {1, 103, false}, {2, 104, false}, {5, 9, true}};
    std::array<uint8_t, 6> now{};
    for (size_t k = 0; k < now.size(); ++k) {
        now[k] = GetRxBit(kBits[k]) ? 1 : 0;
        plotter_.legacy.buttons[k] = now[k];
    }
    for (const Post& post : kPosts) {
        const auto k = static_cast<size_t>(post.button);
        // Posts on the change from 0 to 1 only. A button held for many cycles gives one command,
        // and letting it go gives none.
        if (now[k] != 0 && lastButtons_[k] == 0)
            ZRFapp::PostCommand(post.command, post.withValue ? now[k] : 1);
    }
    // Must follow the loop above: stored earlier, the old and new states would be equal and no
    // press would be seen.
    lastButtons_ = now;
}

void Legacy_Motion_PLC::PressureRollStep() {
    PLOTTER& p = plotter_;
    p.legacy.rollDown = GetRxBit(in::kRollStatus);
    const ZRFparm& command = p.mediaFeed.pressureRollRequest;
    std::atomic<uint8_t>& rePress = p.legacy.rePressState;
    // Re-pressing lifts the roll and presses it again while its command stays on. State 1 asks for
    // it, 2 is the lifted pause, 3 the renewed press, 0 is normal running. With the command off,
    // the branch below drives the output and the state is left as it is.
    if (command.Value() != 0 && rePress != 0) {
        if (rePress == 1) {
            if (p.legacy.rollDown) {
                // The roll already reports down, so the request is dropped without touching the
                // output.
                rePress = 0;
            } else {
                SetTxBit(out::kPressureRoll, false);
                rePress = 2;
                rePressTimer_.Start(true);
            }
        } else if (rePress == 2 && rePressTimer_.ElapsedMs() >= 250) {
            // The output has been off for at least 250 ms before it comes on again.
            SetTxBit(out::kPressureRoll, true);
            rePress = 3;
            rePressTimer_.Start(true);
        } else if (rePress == 3 && rePressTimer_.ElapsedMs() >= 1500) {
            // After 1.5 s of renewed pressing the output simply follows the command again, whether
            // or not the roll reports down.
            rePress = 0;
        }
    } else {
        SetTxBit(out::kPressureRoll, static_cast<int>(command.Value()) != 0);
    }
    SetTxBit(out::kPaperVacuum, p.requests.vacuum != 0);
    SetTxBit(out::kStaticBars, p.staticBars.enable != 0);
    SetTxBit(out::kDischargeBars, p.staticBars.discharge != 0);
    const bool movingRollOption = model::kMovingRollWithoutModes.Has(p.modelId);
    // On models with the moving roll option, that option alone decides kRollMove. On the others
    // any mode but 0 sets it, and mode 1 adds the direction bit: mode 1 gives both bits, mode 2
    // gives kRollMove without kRollFwdRev.
    const uint8_t mode = p.legacy.pressureRollMode;
    SetTxBit(out::kRollMove,
             movingRollOption ? ZRFparm::Find("Options.EnableMovingRoll").Value() != 0 : mode != 0);
    SetTxBit(out::kRollFwdRev, mode == 1);
    SetTxBit(out::kRollHeater, p.mediaFeed.rollTemperatureSetpoint != 0);
    // The requester only sets sHomePulse. The bit is held until the slot reports 1100 ms, then
    // flag and bit are cleared together, which ends the pulse.
    if (p.legacy.sHomePulse) {
        SetTxBit(out::kSHome, true);
        if (LegacyTimerElapsed(1100, kSlotSHome)) {
            p.legacy.sHomePulse = 0;
            SetTxBit(out::kSHome, false);
        }
    }
    p.legacy.rearDoor = GetRxBit(in::kRearDoor);
    p.legacy.fold = GetRxBit(in::kFold);
    p.legacy.fabricPresent = GetRxBit(in::kFabric);
    p.legacy.externalStop = GetRxBit(in::kExternalStop);
}

void Legacy_Motion_PLC::WasherSignals() {
    const PLOTTER& p = plotter_;
    // Levels without a handshake: the board gets the present state of the requests, and nothing
    // here waits for an answer.
    SetTxBit(out::kWasher, p.legacy.washerRaise != 0);
    SetTxBit(out::kWasherWater1, p.washer.outputs[0]);
    SetTxBit(out::kWasherWater2, p.washer.outputs[1]);
    SetTxBit(out::kAntifoam, p.washer.antifoam);
    SetTxBit(out::kStopBrush, p.washer.pause != 0);
}

void Legacy_Motion_PLC::LampsStep() {
    const RequestBlock& r = plotter_.requests;
    SetTxBit(out::kYellowLamp, r.signalLamp[RequestBlock::kYellowLamp] != 0);
    SetTxBit(out::kRedLamp, r.signalLamp[RequestBlock::kRedLamp] != 0);
    // Switching the beeper off also restarts its timer, so the next enabling begins with a full
    // off time. With an off time of 800 ms and an on time of 200 ms, the first sound comes after
    // 800 ms and lasts 200 ms.
    if (r.signalLamp[RequestBlock::kBeeperEnable] == 0) {
        beeperOn_ = false;
        LegacyTimerReset(kSlotBeeper);
    } else if (LegacyTimerElapsed(
                   r.lampTiming[beeperOn_ ? RequestBlock::kBeeperOnTime : RequestBlock::kBeeperOffTime],
                   kSlotBeeper)) {
        beeperOn_ = !beeperOn_;
    }
    SetTxBit(out::kBeeper, beeperOn_);
}

void Legacy_Motion_PLC::CappingStep() {
    PLOTTER& p = plotter_;
    SetTxBit(out::kCappingPos, p.legacy.LegacyCappingOpenRequest != 0);
    SetTxBit(out::kCappingEnable, p.legacy.LegacyCappingEnabled != 0);
    SetTxBit(out::kCappingUnlock, p.legacy.cappingUnlock != 0);
    SetTxBit(out::kCappingAux, p.legacy.cappingAux != 0);
    // Up means closed and down means open. XMoveStep tests the same down bit before it lets the
    // carriage go.
    p.legacy.CappingClosedInput.value = GetRxBit(in::kCappingUp);
    p.legacy.CappingOpenInput.value = GetRxBit(in::kCappingDown);
}

// ---- Wiper ----

void Legacy_Motion_PLC::WiperStep() {
    PLOTTER& p = plotter_;
    // The cycle advances only while its request is set. The request must therefore stay set until
    // finish() clears it; the same holds for WiperMoveRequest below.
    if (p.wiper.WipingRequest) WiperCycleStep();
    // The wiper parks down: that is its home, which tells machine control that the wiper is clear.
    p.wiperIo.home.value = GetRxBit(in::kWiperDown);
    p.legacy.wiperPosition.value = GetRxBit(in::kCappingUp2);
    p.legacy.wiperInputA.value = GetRxBit(in::kWiperHome);
    p.legacy.wiperInputB.value = GetRxBit(in::kWiperEnd);
    if (p.wiper.WiperMoveRequest) WiperMoveStep();
    // Jogging the wiper has no handshake: the bit follows the request for as long as it is set.
    SetTxBit(out::kWiperJog, p.wiper.WiperJogRequest != 0);
    SetTxBit(out::kWiperWater, p.legacy.wiperWaterRequest != 0);
}

void Legacy_Motion_PLC::WiperCycleStep() {
    PLOTTER& p = plotter_;
    // The request is cleared before the event is set, so the woken caller finds it down. The event
    // is shared with WiperMoveStep and does not tell which of the two has ended, or whether it
    // succeeded; a failure shows as the raised axis error.
    const auto finish = [&] {
        wiperCycleState_ = 10;
        p.wiper.WipingRequest = 0;
        p.wiperReadyEvent->set();
    };
    switch (wiperCycleState_) {
        // State 10 is both rest and start, since the step is called only when there is a request.
        case 10:
            SetTxBit(out::kWiperCycle, true);
            LegacyTimerReset(kSlotWiperCycle);
            wiperCycleState_ = 20;
            break;
        case 20:
            // The busy bit shows that the board has taken the command, so the command bit can go.
            // From here the end is read from the busy bit alone.
            if (GetRxBit(in::kExecuting)) {
                SetTxBit(out::kWiperCycle, false);
                wiperCycleState_ = 30;
                LegacyTimerReset(kSlotWiperCycle);
            } else if (LegacyTimerElapsed(kBeginTimeoutMs, kSlotWiperCycle)) {
                SetTxBit(out::kWiperCycle, false);
                RaiseAxis(kAxisWiper, kMoveNotStarted);
                finish();
            }
            break;
        case 30:
            if (!GetRxBit(in::kExecuting)) {
                wiperCycleState_ = 40;
                LegacyTimerReset(kSlotWiperCycle);
            } else if (LegacyTimerElapsed(kEndTimeoutMs, kSlotWiperCycle)) {
                SetTxBit(out::kWiperCycle, false);
                RaiseAxis(kAxisWiper, kMoveTimeout);
                finish();
            }
            break;
        default:
            // Normal end, one step after the busy bit went. Clearing the command bit again does no
            // harm and guarantees that it is off before the caller is woken.
            SetTxBit(out::kWiperCycle, false);
            LegacyTimerReset(kSlotWiperCycle);
            finish();
            break;
    }
}

void Legacy_Motion_PLC::WiperMoveStep() {
    PLOTTER& p = plotter_;
    const auto clearBits = [&] {
        SetTxBit(out::kWiperHome, false);
        SetTxBit(out::kWiperEnd, false);
        SetTxBit(out::kWiperDown, false);
    };
    // Every end of the move wakes the waiting caller, the time-outs included.
    const auto finish = [&] {
        wiperMoveState_ = 10;
        p.wiper.WiperMoveRequest = 0;
        p.wiperReadyEvent->set();
    };
    switch (wiperMoveState_) {
        case 10: {
            const int32_t target = p.wiper.WiperMoveTarget;
            if (target > 3) RaiseAxis(kAxisWiper, kInvalidParameter);
            // For targets 0 to 2 exactly one bit is set: 0 moves down, 1 to the start and 2 to the
            // end.
            SetTxBit(out::kWiperHome, target == 1);
            SetTxBit(out::kWiperEnd, target == 2);
            SetTxBit(out::kWiperDown, target == 0);
            wiperMoveState_ = 15;
            LegacyTimerReset(kSlotWiperMove);
            static const char* const kTargets[] = {"Down", "Start", "End"};
            // The range check guards the index, as the table has only three names; another target
            // is logged with an empty name.
            if (logFlags != 0) Log("Move Wiper to %s", target >= 0 && target <= 2 ? kTargets[target] : "");
            break;
        }
        case 15:
            if (GetRxBit(in::kExecuting)) {
                wiperMoveState_ = 20;
                // Clears all three bits without looking which one was set, so the target may
                // change after the start without leaving a command bit behind.
                clearBits();
                LegacyTimerReset(kSlotWiperMove);
                if (logFlags != 0) Log("Move Wiper Begin");
            } else if (LegacyTimerElapsed(kBeginTimeoutMs, kSlotWiperMove)) {
                clearBits();
                RaiseAxis(kAxisWiper, kMoveNotStarted);
                finish();
            }
            break;
        case 20:
            if (!GetRxBit(in::kExecuting)) {
                wiperMoveState_ = 30;
                LegacyTimerReset(kSlotWiperMove);
            } else if (LegacyTimerElapsed(kEndTimeoutMs, kSlotWiperMove)) {
                RaiseAxis(kAxisWiper, kMoveTimeout);
                finish();
            }
            break;
        default:
            if (logFlags != 0) Log("Move Wiper done");
            // Reached one step after the busy bit went; the request is cleared and the waiting
            // caller released.
            finish();
            break;
    }
}

// ---- X ----

void Legacy_Motion_PLC::XGroup() {
    const PLOTTER& p = plotter_;
    // The status goes to the driver the machine refers to as its X axis, which is looked up by
    // pointer and index and may be absent.
    SetAxisStatus(p.xAxisDrv, p.xAxisIndex, kStRefDone, GetRxBit(in::kXRefDone));
    SetAxisStatus(p.xAxisDrv, p.xAxisIndex, kStReady, !GetRxBit(in::kDrivesFault));
    SetAxisStatus(p.xAxisDrv, p.xAxisIndex, kStFault, GetRxBit(in::kDrivesFault));
    SetTxBit(out::kXEnable, p.xAxis.power != 0);
    SetTxBit(out::kKeepX, p.xAxis.secondCommand != 0);
    SetTxBit(out::kXFaultCheck, perAxis_[kAxisX].checkDriverFault != 0);
    XMoveStep();
    XHomeStep();
    // The initialiser is positional. For X the jog can be released before the board starts it, the
    // error bit stops it, and a failed start passes through kJEnd instead of going straight to
    // idle.
    JogStep(xJog_, {kAxisX, out::kXJogFwd, out::kXJogRev, in::kXJogging, kSlotXJog, true, true, false,
                    kJogNotStarted, " Xjog Execution"});
}

// Homes X with kExecuting as busy bit. The start must show within 1.6 s and the end within 90 s,
// each with its own axis error. A board error seen while homing raises no axis error here: the
// phase waits for the error bit to go and then ends the command.
void Legacy_Motion_PLC::XHomeStep() {
    ZRFphase& phase = xHome_;
    switch (static_cast<int>(phase)) {
        case kHIdle:
            if (!Flag(kAxisX, kFlagHome)) break;
            [[fallthrough]];
        case kHStart:
            SetTxBit(out::kXHome, true);
            phase = kHWaitBegin;
            LegacyTimerReset(kSlotXHome);
            if (logFlags != 0) Log("XReset Execution Start");
            break;
        case kHWaitBegin:
            if (GetRxBit(in::kExecuting)) {
                SetTxBit(out::kXHome, false);
                phase = kHWaitEnd;
                LegacyTimerReset(kSlotXHome);
                if (logFlags != 0) Log("XReset Execution Start raised");
            } else if (LegacyTimerElapsed(kBeginTimeoutMs, kSlotXHome)) {
                SetTxBit(out::kXHome, false);
                RaiseAxis(kAxisX, kHomeNotStarted);
                EndCommandAt(phase, kAxisX, kFlagHome);
            }
            break;
        case kHWaitEnd:
            // Tested before the busy bit, so homing that stops because of an error is not taken
            // for a normal end.
            if (GetRxBit(in::kErrorFlag)) {
                phase = kHError;
            } else if (!GetRxBit(in::kExecuting)) {
                phase = kHEnd;
                if (logFlags != 0) Log("XReset Execution END raised");
            } else if (LegacyTimerElapsed(kEndTimeoutMs, kSlotXHome)) {
                RaiseAxis(kAxisX, kHomeTimeout);
                EndCommandAt(phase, kAxisX, kFlagHome);
            }
            break;
        case kHEnd:
            SetTxBit(out::kXHome, false);
            EndCommandAt(phase, kAxisX, kFlagHome);
            if (logFlags != 0) Log("XReset Execution END");
            break;
        default:
            // The command stays open, and its caller waiting, while the error bit stands; no time
            // limit applies in this state.
            if (GetRxBit(in::kErrorFlag)) break;
            SetTxBit(out::kXHome, false);
            EndCommandAt(phase, kAxisX, kFlagHome);
            if (logFlags > 2) Log(" XReset Execution ERROR End");
            break;
    }
}

// Runs one X move. Speed, ramps and extra value go into the parameter record, and only if that
// changed does the move wait for its transfer. Then come the checks of drive and capping, the
// target, a step later the command bit, and the wait for kXMoving to come and go. A refused or
// timed-out move ends the command like a finished one; the caller tells them apart by the error
// raised.
void Legacy_Motion_PLC::XMoveStep() {
    ZRFphase& phase = xMove_;
    ZRFaxis& a = axes[kAxisX];
    const auto clearBits = [&] {
        SetTxBit(out::kXAbs, false);
        SetTxBit(out::kXRel, false);
    };
    switch (static_cast<int>(phase)) {
        case kXIdle:
            if (!Flag(kAxisX, kFlagMove)) break;
            [[fallthrough]];
        case kXInit: {
            const int32_t speed = a.moveSpeed;
            // Refused before anything is written, so a zero speed never reaches the record.
            if (speed == 0) {
                RaiseAxis(kAxisX, kInvalidParameter, 1);
                EndCommandAt(phase, kAxisX, kFlagMove);
                break;
            }
            // From position 5000 a target of 3000 is backward and a target of 8000 is not; an
            // equal target counts as ahead. The result selects the speed field in the record and
            // later the kXHighSpeed bit, which must agree.
            xBackward_ = a.moveTarget < plotter_.xAxis.position;
            const int32_t acceleration = Reciprocal(a.moveAcceleration),
                          deceleration = Reciprocal(a.moveDeceleration);
            bool changed;
            {
                // Held for the writes only. The transfer takes place later in the cycle, after the
                // request flag is set.
                std::lock_guard lock(recordsMutex_);
                changed = params1_.Put(xBackward_ ? kXSpeedBehind : kXSpeedAhead, 2, speed);
                // Put stands left of the || on purpose: the other way round, a change already
                // found would skip the call and the field would keep its old value.
                changed = params1_.Put(kXAcceleration, 2, acceleration) || changed;
                changed = params1_.Put(kXDeceleration, 2, deceleration) || changed;
                changed = params1_.Put(kXExtra, 4, a.moveExtra) || changed;
            }
            phase = kXStart;
            if (changed) {
                if (logFlags > 2)
                    Log("XPos speed=%d,index=%d,ramps=%d;%d,ant=%d", speed, xBackward_ ? 1 : 0, acceleration,
                        deceleration, a.moveExtra.load());
                // The start is put off until the record has been transferred, so the move does not
                // run with the former speed or ramps. If nothing changed, control falls through
                // and starts in this same step.
                phase = kXSetParms;
                params1Request = 1;
                break;
            }
            [[fallthrough]];
        }
        case kXStart:
            // Both checks come after any parameter transfer, so they judge the state at the start
            // of the move. The drive fault counts only if "CheckDriverFault" is switched on for
            // this axis.
            if (GetRxBit(in::kDrivesFault) && perAxis_[kAxisX].checkDriverFault != 0) {
                RaiseAxis(kAxisX, kDriverFault);
                // The carriage may move only while the capping reports down, which is its open
                // position. Otherwise the move is refused with a unit error and the command ends
                // at once.
                EndCommandAt(phase, kAxisX, kFlagMove);
            } else if (GetRxBit(in::kCappingDown)) {
                if (logFlags > 2)
                    Log("XPos pos=%d,speed=%d,index=%d", a.moveTarget.load(), a.moveSpeed.load(),
                        xBackward_ ? 1 : 0);
                // Target and direction are written a step before the command bit, so the board
                // does not see the command together with an old target.
                SetTxWord32(2, a.moveTarget);
                SetTxBit(out::kXHighSpeed, xBackward_);
                phase = kXStart2;
            } else {
                if (logFlags != 0) Log("X Move rejected due to capping in wrong position");
                SetError(kCappingWrongPosition, 0, 0, 0);
                EndCommandAt(phase, kAxisX, kFlagMove);
            }
            break;
        case kXSetParms:
            // The cycle clears the flag when it has served the request; until then the move stays
            // here.
            if (params1Request == 0) phase = kXStart;
            break;
        case kXStart2:
            // Mode 0 is absolute and 1 relative. Another mode sets neither bit, so the move
            // normally ends with kMoveNotStarted after 1.6 s.
            SetTxBit(out::kXAbs, a.moveMode == 0);
            SetTxBit(out::kXRel, a.moveMode == 1);
            phase = kXWaitBegin;
            LegacyTimerReset(kSlotXMove);
            break;
        case kXWaitBegin:
            // The error goes first: a move that has failed must not be taken for one that is
            // starting.
            if (BoardErrorWithoutWarning()) {
                phase = kXError;
            } else if (GetRxBit(in::kXMoving)) {
                clearBits();
                phase = kXWaitEnd;
                LegacyTimerReset(kSlotXMove);
            } else if (LegacyTimerElapsed(kBeginTimeoutMs, kSlotXMove)) {
                clearBits();
                if (logFlags > 2)
                    Log("XPos Execution pos=%d,cur=%d", a.moveTarget.load(), plotter_.xAxis.position.load());
                RaiseAxis(kAxisX, kMoveNotStarted);
                EndCommandAt(phase, kAxisX, kFlagMove);
            }
            break;
        case kXWaitEnd:
            if (BoardErrorWithoutWarning()) {
                phase = kXError;
                if (logFlags > 2) Log("XPos Execution unit error");
            } else if (!GetRxBit(in::kXMoving)) {
                phase = kXEnd;
                LegacyTimerReset(kSlotXMove);
            } else if (LegacyTimerElapsed(kEndTimeoutMs, kSlotXMove)) {
                RaiseAxis(kAxisX, kMoveTimeout);
                EndCommandAt(phase, kAxisX, kFlagMove);
            }
            break;
        case kXEnd:
            if (logFlags > 2) Log("XPos done");
            clearBits();
            EndCommandAt(phase, kAxisX, kFlagMove);
            // Asks for a fresh encoder reading after a completed move; ReadEncoderStep serves it.
            // The failed exits do not ask.
            encoderRequest = 1;
            break;
        default:
            // Waits for the error to clear before the command ends. The bits are cleared here too,
            // because an error during the wait for the start comes with the command bit still set.
            if (GetRxBit(in::kErrorFlag)) break;
            clearBits();
            EndCommandAt(phase, kAxisX, kFlagMove);
            break;
    }
}

// The jog handshake of X, Y and Z: the command ends (its event signalled) as soon as the jog starts;
// the outputs follow the jog flag until it is released or the board stops jogging.
void Legacy_Motion_PLC::JogStep(ZRFphase& phase, const JogBits& b) {
    ZRFaxis& a = axes[static_cast<size_t>(b.axis)];
    const auto clearBits = [&] {
        SetTxBit(b.forward, false);
        SetTxBit(b.reverse, false);
    };
    switch (static_cast<int>(phase)) {
        case kJIdle:
            if (!Flag(b.axis, kFlagJog)) break;
            [[fallthrough]];
        case kJStart:
            // Only the event is signalled; the jog flag stays set. It now serves as the hold
            // signal, and clearing it from outside stops the jog in kJWaitRelease.
            a.completion.set();
            if (b.logFormat != nullptr && logFlags > 2) Log(b.logFormat, a.jogDirection.load());
            // Direction 1 is forward and 0 reverse; another value sets neither bit.
            SetTxBit(b.forward, a.jogDirection == 1);
            SetTxBit(b.reverse, a.jogDirection == 0);
            phase = kJWaitBegin;
            LegacyTimerReset(b.slot);
            break;
        case kJWaitBegin:
            // A short press may be over before the board reports the jog. kJEnd then takes the
            // command bits back. Z does not look here, so its release is noticed once the busy bit
            // has come.
            if (b.checksReleaseFlag && !Flag(b.axis, kFlagJog)) {
                phase = kJEnd;
            } else if (GetRxBit(b.busy)) {
                phase = kJWaitRelease;
                LegacyTimerReset(b.slot);
            } else if (LegacyTimerElapsed(kBeginTimeoutMs, b.slot)) {
                clearBits();
                // The code comes from the caller: X and Y report 501, Z reports 504.
                RaiseAxis(b.axis, b.beginTimeoutCode);
                if (b.timeoutToIdle)
                    EndCommandAt(phase, b.axis, kFlagJog);
                else {
                    EndCommand(b.axis, kFlagJog);
                    phase = kJEnd;
                }
            }
            break;
        case kJWaitRelease:
            // The jog lasts while the flag is set, the board is busy and, for X and Y, no error
            // stands. Whichever of these fails first stops it.
            if (Flag(b.axis, kFlagJog) && GetRxBit(b.busy) && (!b.checksError || !GetRxBit(in::kErrorFlag)))
                break;
            clearBits();
            phase = kJWaitEnd;
            // If the board stopped by itself the flag is still set; left so, the idle state would
            // start the jog again.
            SetFlag(b.axis, kFlagJog, 0);
            break;
        case kJWaitEnd:
            if (!GetRxBit(b.busy)) {
                phase = kJEnd;
                LegacyTimerReset(b.slot);
            } else if (LegacyTimerElapsed(kEndTimeoutMs, b.slot)) {
                RaiseAxis(b.axis, kJogTimeout);
                EndCommandAt(phase, b.axis, kFlagJog);
            }
            break;
        default:
            // Also the way out for a jog released before it began, which arrives here with its
            // command bits still set.
            clearBits();
            EndCommandAt(phase, b.axis, kFlagJog);
            break;
    }
}

// ---- Y ----

void Legacy_Motion_PLC::YGroup() {
    const PLOTTER& p = plotter_;
    SetTxBit(out::kYEnable, p.yAxis.power != 0);
    SetTxBit(out::kYKeep, p.yAxis.secondCommand != 0);
    SetAxisStatus(p.yAxisDrv, p.yAxisIndex, kStReady, !GetRxBit(in::kDrivesFault));
    SetAxisStatus(p.yAxisDrv, p.yAxisIndex, kStFault, GetRxBit(in::kDrivesFault));
    YMoveStep();
    // As for X, but a failed start goes straight to idle. The null format switches the log line
    // off.
    JogStep(yJog_, {kAxisY, out::kYJogFwd, out::kYJogRev, in::kYJogging, kSlotYJog, true, true, true,
                    kJogNotStarted, nullptr});
    // 1 sets the plus bit and -1 the minus bit; 0 clears both. The bits follow the setting whether
    // or not a jog is running.
    SetTxBit(out::kYJogPlus, adjustJogSpeed_ == 1);
    SetTxBit(out::kYJogMinus, adjustJogSpeed_ == -1);
}

// Runs one Y move, on the same pattern as X but without checks of speed, drive fault or capping.
// After a transfer it goes back to kMInit and compares the record once more: normally nothing
// differs and it goes on, while a speed changed in the meantime is sent as well before the move
// starts.
void Legacy_Motion_PLC::YMoveStep() {
    ZRFphase& phase = yMove_;
    ZRFaxis& a = axes[kAxisY];
    const auto clearBits = [&] {
        SetTxBit(out::kYAbs, false);
        SetTxBit(out::kYRel, false);
    };
    switch (static_cast<int>(phase)) {
        case kMIdle:
            if (!Flag(kAxisY, kFlagMove)) break;
            [[fallthrough]];
        case kMInit: {
            bool changed;
            {
                std::lock_guard lock(recordsMutex_);
                changed = params1_.Put(kYSpeed, 2, a.moveSpeed);
                changed = params1_.Put(kYExtra, 4, a.moveExtra) || changed;
            }
            if (changed) {
                phase = kMSetParms;
                params1Request = 1;
                break;
            }
            // Written one step ahead of the command bit, as for X.
            SetTxWord32(3, a.moveTarget);
            const int32_t current = plotter_.yAxis.position;
            if (logFlags > 2)
                Log("YPos delta=%d,pos=%d,speed=%d,ant=%d", current - lastYReading_, a.moveTarget.load(),
                    a.moveSpeed.load(), a.moveExtra.load());
            // Serves the log only: with 1000 at the last move and 1250 now, the line shows
            // delta=250. It starts at 0, so the first delta is the position itself.
            lastYReading_ = current;
            phase = kMStart;
            break;
        }
        case kMSetParms:
            if (params1Request == 0) phase = kMInit;
            break;
        case kMStart:
            SetTxBit(out::kYAbs, a.moveMode == 0);
            SetTxBit(out::kYRel, a.moveMode == 1);
            phase = kMWaitBegin;
            LegacyTimerReset(kSlotYMove);
            break;
        case kMWaitBegin:
            if (BoardErrorWithoutWarning()) {
                phase = kMError;
            } else if (GetRxBit(in::kYMoving)) {
                clearBits();
                phase = kMWaitEnd;
                LegacyTimerReset(kSlotYMove);
            } else if (LegacyTimerElapsed(kBeginTimeoutMs, kSlotYMove)) {
                clearBits();
                if (logFlags > 2)
                    Log(" YPos Execution pos=%d,cur=%d", a.moveTarget.load(), plotter_.yAxis.position.load());
                RaiseAxis(kAxisY, kMoveNotStarted);
                EndCommandAt(phase, kAxisY, kFlagMove);
            }
            break;
        case kMWaitEnd:
            if (BoardErrorWithoutWarning()) {
                phase = kMError;
            } else if (!GetRxBit(in::kYMoving)) {
                phase = kMEnd;
                LegacyTimerReset(kSlotYMove);
            } else if (LegacyTimerElapsed(kEndTimeoutMs, kSlotYMove)) {
                RaiseAxis(kAxisY, kMoveTimeout);
                EndCommandAt(phase, kAxisY, kFlagMove);
            }
            break;
        case kMEnd:
            clearBits();
            EndCommandAt(phase, kAxisY, kFlagMove);
            break;
        default:
            // The command stays open until the error bit has gone, and only then is the caller
            // released.
            if (GetRxBit(in::kErrorFlag)) break;
            clearBits();
            LegacyTimerReset(kSlotYMove);
            EndCommandAt(phase, kAxisY, kFlagMove);
            break;
    }
}

// ---- Z ----

void Legacy_Motion_PLC::ZGroup() {
    const PLOTTER& p = plotter_;
    SetAxisStatus(p.zAxisDrv, p.zAxisIndex, kStRefDone, GetRxBit(in::kZRefDone));
    SetAxisStatus(p.zAxisDrv, p.zAxisIndex, kStReady, !GetRxBit(in::kDrivesFault));
    SetAxisStatus(p.zAxisDrv, p.zAxisIndex, kStFault, GetRxBit(in::kDrivesFault));
    SetTxBit(out::kZEnable, p.zAxis.power != 0);
    ZMoveStep();
    ZHomeStep();
    // Z differs from X and Y in its flags: neither an early release nor the error bit is looked
    // at, and a failed start goes straight to idle. Its format prints the direction.
    JogStep(zJog_, {kAxisZ, out::kZJogFwd, out::kZJogRev, in::kZJogging, kSlotZJog, false, false, true,
                    kJogTimeout, " ZJog Execution Direction:%d"});
}

// Homes Z with a busy bit of its own, kZHoming. The error bit is not read here, so a board error
// shows only through the busy bit: it fails to come, goes early or stays until the time-out.
void Legacy_Motion_PLC::ZHomeStep() {
    ZRFphase& phase = zHome_;
    switch (static_cast<int>(phase)) {
        case kHIdle:
            if (!Flag(kAxisZ, kFlagHome)) break;
            [[fallthrough]];
        case kHStart:
            SetTxBit(out::kZHome, true);
            LegacyTimerReset(kSlotZHome);
            phase = kHWaitBegin;
            break;
        case kHWaitBegin:
            if (GetRxBit(in::kZHoming)) {
                SetTxBit(out::kZHome, false);
                phase = kHWaitEnd;
                LegacyTimerReset(kSlotZHome);
            } else if (LegacyTimerElapsed(kBeginTimeoutMs, kSlotZHome)) {
                SetTxBit(out::kZHome, false);
                RaiseAxis(kAxisZ, kHomeNotStarted);
                EndCommandAt(phase, kAxisZ, kFlagHome);
            }
            break;
        case kHWaitEnd:
            if (!GetRxBit(in::kZHoming)) {
                phase = kHEnd;
                LegacyTimerReset(kSlotZHome);
            } else if (LegacyTimerElapsed(kEndTimeoutMs, kSlotZHome)) {
                RaiseAxis(kAxisZ, kHomeTimeout);
                EndCommandAt(phase, kAxisZ, kFlagHome);
            }
            break;
        default:
            SetTxBit(out::kZHome, false);
            EndCommandAt(phase, kAxisZ, kFlagHome);
            break;
    }
}

// Runs one Z move. Unlike X and Y, the target travels in the parameter record and not in an output
// word, so a transfer by SDO is part of each move that is started.
void Legacy_Motion_PLC::ZMoveStep() {
    ZRFphase& phase = zMove_;
    ZRFaxis& a = axes[kAxisZ];
    switch (static_cast<int>(phase)) {
        case kMIdle:
            if (!Flag(kAxisZ, kFlagMove)) break;
            [[fallthrough]];
        case kMInit:
            SetTxBit(out::kZAbs, a.moveMode == 0);
            {
                std::lock_guard lock(recordsMutex_);
                // The result of Put is not used: the transfer is requested even if the target is
                // the same as before.
                params1_.Put(kZTarget, 4, a.moveTarget);
            }
            if (logFlags > 2) Log(" ZPosition Execution Posx:%d", a.moveTarget.load());
            phase = kMSetParms;
            params1Request = 1;
            break;
        case kMSetParms:
            if (params1Request == 0) phase = kMStart;
            break;
        case kMStart:
            // The timer starts after the transfer, so the time the SDO takes does not count
            // towards the 1.6 s for the start.
            LegacyTimerReset(kSlotZMove);
            phase = kMWaitBegin;
            break;
        case kMWaitBegin:
            // Any error bit stops a Z move, even one marked as a warning, which the X and Y moves
            // would pass over.
            if (GetRxBit(in::kErrorFlag)) {
                phase = kMError;
            } else if (GetRxBit(in::kZMoving)) {
                SetTxBit(out::kZAbs, false);
                phase = kMWaitEnd;
                LegacyTimerReset(kSlotZMove);
            } else if (LegacyTimerElapsed(kBeginTimeoutMs, kSlotZMove)) {
                SetTxBit(out::kZAbs, false);
                RaiseAxis(kAxisZ, kMoveNotStarted);
                EndCommandAt(phase, kAxisZ, kFlagMove);
            }
            break;
        case kMWaitEnd:
            if (GetRxBit(in::kErrorFlag)) {
                phase = kMError;
            } else if (!GetRxBit(in::kZMoving)) {
                phase = kMEnd;
                LegacyTimerReset(kSlotZMove);
            } else if (LegacyTimerElapsed(kEndTimeoutMs, kSlotZMove)) {
                SetTxBit(out::kZAbs, false);
                RaiseAxis(kAxisZ, kMoveTimeout);
                EndCommandAt(phase, kAxisZ, kFlagMove);
            }
            break;
        case kMEnd:
            SetTxBit(out::kZAbs, false);
            EndCommandAt(phase, kAxisZ, kFlagMove);
            if (logFlags != 0) Log(" ZPosition Execution done");
            break;
        default:
            // Holds the command until the error has gone, then clears the bit, which is still set
            // if the error came before the move began.
            if (GetRxBit(in::kErrorFlag)) break;
            SetTxBit(out::kZAbs, false);
            LegacyTimerReset(kSlotZMove);
            EndCommandAt(phase, kAxisZ, kFlagMove);
            break;
    }
}
