// The motion sequences of MKT: homing, jog, move and jog to position. One step per automation cycle; no
// step blocks on the drive's answer (SDO writes aside). Every sequence ends in IDLE with the axis's
// completion event set, and every wait for the drive is bounded.
#include <cstdlib>

#include "devices/mkt/mkt.h"
#include "fieldbus/access/acc_dev.h"

namespace {

// One homing attempt waits this long for the drive to become ready. With kHomePowerRetries at 3
// there are four attempts, so a drive that never reports ready costs about 4 s before kErrHoming.
constexpr int64_t kHomePowerRetryMs = 1000;
constexpr int kHomePowerRetries = 3;
constexpr int64_t kPowerWaitMs = 250;
constexpr int64_t kMovePowerWaitMs = 500;
constexpr int64_t kExecWaitMs = 500;
constexpr int64_t kStartWaitMs = 1600;
constexpr int64_t kModeWaitMs = 4800;
constexpr int64_t kJogEndWaitMs = 5000;
constexpr int64_t kQuickStopWaitMs = 1000;
// Shorter than kStartWaitMs on purpose of use: in MOVE_START_ACK an error flag counts only from
// 500 ms on, while a missing acknowledgement is allowed 1600 ms.
constexpr int64_t kErrorFlagWaitMs = 500;
constexpr uint8_t kHomeOnPosition = 35;

}  // namespace

// ---- Homing ----

void MKT::HomeSequence() {
    // A fault ends the homing without marking the axis homed.
    if (axes[0].status[kStFault] && phase_ != IDLE) {
        // Ending here rather than through HOME_END matters, because HOME_END is the step that sets
        // kStRefDone and writes the homed marker.
        EndHome();
        return;
    }
    // Any phase outside the homing range, IDLE included, starts a new homing. The test relies on
    // the homing states being contiguous in State, so a new one must be placed between HOME_INIT
    // and HOME_END.
    if (phase_ < HOME_INIT || phase_ > HOME_END) phase_ = HOME_INIT;
    HomeStep();
}

// Runs one step and returns; waiting means staying in the same phase until a later cycle.
// sequenceTimer_ serves every wait, so a step that starts a new wait clears it first, otherwise
// the time already spent would count against the next limit.
void MKT::HomeStep() {
    ZRFaxis& a = axes[0];
    switch (static_cast<int>(phase_)) {
        case HOME_INIT:
            // Read before method 35 is written over it below, because EndHome writes this value
            // back when a home position was requested.
            savedHomingMethod_ = static_cast<uint8_t>(ReadInt(0x6098, 0, 1));
            if (homePositionRequest_) {
                device->WriteValue(0x6098, 0, 1, kHomeOnPosition, nullptr);
                device->WriteValue(0x607C, 0, 4, homePosition_, nullptr);
            }
            currentLimit_ = static_cast<uint16_t>(a.custom[kMktCurrentLimit]);
            device->WriteValue(0x6099, 1, 4, CountsPerSecond(a.homeHighSpeed), nullptr);
            device->WriteValue(0x6099, 2, 4, CountsPerSecond(a.homeLowSpeed), nullptr);
            SetControl(0x0006);
            // Mode 0 stands while the drive is brought to ready. Homing mode 6 is requested in the
            // next step, together with the enable command.
            RequestMode(0);
            SetRamps(a.homeAcceleration, a.homeDeceleration);
            sequenceTimer_.Clear();
            if (Level(2))
                Log("Home search started SpeedH=%d, SpeedL=%d, Acc=%d, Dec=%d", a.homeHighSpeed.load(),
                    a.homeLowSpeed.load(), a.homeAcceleration.load(), a.homeDeceleration.load());
            phase_ = HOME_WAIT_POWER1;
            break;
        case HOME_WAIT_POWER1:
            if (StatusBit(0)) {
                // The homed state is dropped both here and in the drive before any motion, so a
                // homing that breaks off later leaves no marker for a restart to trust. If the
                // drive never becomes ready, this step is not reached and the earlier homed state
                // stays.
                a.status[kStRefDone] = 0;
                device->WriteValue(0x30B1, 0, 2, 0, nullptr);
                RequestMode(6);
                SetControl(0x000F);
                sequenceTimer_.Clear();
                if (logFlags > 2) Log("Home Driver Power");
                phase_ = HOME_WAIT_POWER2;
            } else if (sequenceTimer_.Expired(kHomePowerRetryMs)) {
                // The counter is tested before it is raised: expiries with 0, 1 and 2 retries
                // start again, the one with 3 gives up.
                if (homeRetries_ >= kHomePowerRetries) {
                    SetError(kErrHoming, 0, 0, 0);
                    EndHome();
                    break;
                }
                // Bit 1 (enable voltage) is low in 0x0004. HOME_INIT then sends 0x0006 in the next
                // cycle, so the drive sees the shutdown command anew instead of an unchanged
                // control word.
                SetControl(0x0004);
                ++homeRetries_;
                if (Level(2)) Log("Home wait power1 retry: %d", homeRetries_);
                phase_ = HOME_INIT;
            }
            break;
        case HOME_WAIT_POWER2:
            // 0x0007 asks for ready to switch on, switched on and operation enabled together;
            // 0x0003 alone would not show that the power stage accepts motion.
            if (StatusBits(0x0007)) {
                RequestMode(6);
                sequenceTimer_.Clear();
                if (logFlags > 2) Log("Home Driver Enabled");
                phase_ = HOME_WAIT_OPMODE;
            } else if (sequenceTimer_.Expired(kPowerWaitMs)) {
                ReportDriveError("Home wait power (2)", 0);
                EndHome();
            }
            break;
        case HOME_WAIT_OPMODE:
            if (ModeDisplay() == 6) {
                if (logFlags > 2) Log("Home OpMode ok");
                // 0x001F is the enabled word 0x000F plus bit 4, which starts the homing. It waits
                // for the mode display to show 6 because bit 4 means something else in other
                // modes, such as a new set point in mode 1.
                SetControl(0x001F);
                sequenceTimer_.Clear();
                phase_ = HOME_WAIT_EXEC;
            } else if (StatusBit(13)) {
                ReportDriveError("Home OpMode failed", 0);
                EndHome();
            } else if (sequenceTimer_.Expired(kModeWaitMs)) {
                if (Level(1)) Log("Home OpMode timeout");
                SetError(kErrHoming, 0, 0, 0);
                EndHome();
            }
            break;
        case HOME_WAIT_EXEC:
            if (StatusBit(13)) {
                if (Level(1)) Log("Homing Error");
                SetError(kErrHoming, 0, 0, 0);
                EndHome();
            } else if (!StatusBit(10)) {
                // Bit 10 has to be seen low first. It may still be set from an earlier motion, and
                // HOME_WAIT_END would take that old flag for a finished homing.
                sequenceTimer_.Clear();
                phase_ = HOME_WAIT_END;
            } else if (sequenceTimer_.Expired(kStartWaitMs)) {
                if (Level(1)) Log("Home Execution Begin Timeout");
                SetError(kErrHoming, 0, 0, 0);
                EndHome();
            }
            break;
        case HOME_WAIT_END:
            if (StatusBit(10)) {
                phase_ = HOME_END;
            } else if (sequenceTimer_.Expired(AxisTimeoutMs())) {
                if (Level(1)) Log("Home Execution Timeout");
                SetError(kErrHomeTimeout, 0, 0, 0);
                EndHome();
            }
            break;
        case HOME_END:
            // Status and marker are written before EndHome sets the completion event, so whoever
            // wakes on it already finds the axis homed.
            a.status[kStRefDone] = 1;
            device->WriteValue(0x30B1, 0, 2, kHomedMarker, nullptr);
            EndHome();
            break;
        default:
            EndHome();
            break;
    }
}

// Common exit for success, time-out and fault; the caller reports any error beforehand. It returns
// the drive to ready without power (0x0006) and requests mode 1, the mode a move needs.
void MKT::EndHome() {
    if (Level(2)) Log("Home Execution Done");
    // The exchange tests and clears the request in one step, so a home position request serves a
    // single homing, even one that failed.
    if (homePositionRequest_.exchange(false)) {
        device->WriteValue(0x607C, 0, 4, 0, nullptr);
        device->WriteValue(0x6098, 0, 1, savedHomingMethod_, nullptr);
    }
    SetControl(0x0006);
    RequestMode(1);
    phase_ = IDLE;
    // Reset here and not in HOME_INIT, which each retry passes through again; resetting there
    // would make the retries endless.
    homeRetries_ = 0;
    // The flag falls before the event is set, so a woken waiter does not find this homing still
    // pending.
    SetFlag(0, kFlagHome, 0);
    axes[0].completion.set();
}

// ---- Jog ----

void MKT::JogSequence() {
    // On a fault the phase is only redirected; JogStep below then runs JOG_END, so the jog ends in
    // this same cycle.
    if (axes[0].status[kStFault] && phase_ != IDLE) phase_ = JOG_END;
    // The jog states sit between IDLE and JOG_HALT_ACK in State. A phase left by homing or a move
    // compares greater and restarts the jog from JOG_INIT.
    if (phase_ == IDLE || phase_ > JOG_HALT_ACK) phase_ = JOG_INIT;
    JogStep();
}

// Adds the halt bit to the current control word, so the drive stays enabled while it slows down.
// The cleared timer bounds the wait in HaltAcknowledged.
void MKT::JogHalt() {
    OrControl(0x0100);
    if (Level(1)) Log("Halt raised!");
    sequenceTimer_.Clear();
    phase_ = JOG_HALT_ACK;
}

void MKT::JogStep() {
    ZRFaxis& a = axes[0];
    switch (static_cast<int>(phase_)) {
        case JOG_INIT: {
            currentLimit_ = static_cast<uint16_t>(a.custom[kMktCurrentLimit]);
            const int32_t maxSpeed = a.custom[kMktMaxSpeed];
            // A maximum of 0 or less means no cap. With a maximum of 3000, a request of 4000 gives
            // 3000 and a request of 2000 stays 2000.
            jogSpeed_ = maxSpeed > 0 ? std::min(maxSpeed, a.jogSpeed.load()) : a.jogSpeed.load();
            if (logFlags > 1)
                Log("%s Jog Request Speed=%d MaxCurrent=%d, Acc=%d, Dec=%d",
                    Signed(1) > 0 ? "Positive" : "Negative", jogSpeed_, currentLimit_,
                    a.jogAcceleration.load(), a.jogDeceleration.load());
            // The velocity is zeroed before the drive is enabled, so it does not start with the
            // speed of an earlier command. The real speed follows in JOG_WAIT_OPMODE, once mode 3
            // is displayed.
            SetTargetVelocity(0);
            SetControl(0x0006);
            RequestMode(0);
            SetRamps(a.jogAcceleration, a.jogDeceleration);
            sequenceTimer_.Clear();
            // Set at the start, not at the end: a caller waiting on the axis is released while the
            // jog goes on for as long as its flag is held.
            a.completion.set();
            phase_ = JOG_WAIT_POWER1;
            break;
        }
        case JOG_WAIT_POWER1:
            if (StatusBit(0)) {
                RequestMode(3);
                SetControl(0x000F);
                sequenceTimer_.Clear();
                if (logFlags > 2) Log("Jog Driver Power");
                phase_ = JOG_WAIT_POWER2;
            } else if (sequenceTimer_.Expired(kPowerWaitMs)) {
                ReportDriveError("Jog wait power (1)", 0);
                EndJog();
            }
            break;
        case JOG_WAIT_POWER2:
            if (StatusBits(0x0007)) {
                RequestMode(3);
                sequenceTimer_.Clear();
                if (logFlags > 2) Log("Jog Driver Enabled");
                phase_ = JOG_WAIT_OPMODE;
            } else if (sequenceTimer_.Expired(kPowerWaitMs)) {
                ReportDriveError("Jog wait power (2)", 0);
                EndJog();
            }
            break;
        case JOG_WAIT_OPMODE:
            if (Halt()) {
                JogHalt();
            } else if (ModeDisplay() != 3 && StatusBit(13)) {
                // Bit 13 is an error here only while the display shows another mode than 3; once
                // mode 3 is displayed the jog proceeds, and later steps look at the bit again.
                ReportDriveError("Jog wait opmode", 0);
                EndJog();
            } else if (ModeDisplay() == 3) {
                if (logFlags > 2) Log("Jog OpMode");
                SetTargetVelocity(Signed(CountsPerSecond(jogSpeed_)));
                sequenceTimer_.Clear();
                phase_ = JOG_WAIT_EXEC;
            } else if (sequenceTimer_.Expired(kModeWaitMs)) {
                if (Level(1)) Log("Jog Execution Begin Timeout!");
                SetError(kErrJogStart, 0, 0, 0);
                EndJog();
            }
            break;
        case JOG_WAIT_EXEC:
            if (Halt()) {
                JogHalt();
            } else if (ModeDisplay() == 3) {
                sequenceTimer_.Clear();
                phase_ = JOG_WAIT_RELEASE;
            } else if (StatusBit(13)) {
                ReportDriveError("Jog wait exec", 0);
                EndJog();
            } else if (sequenceTimer_.Expired(kExecWaitMs)) {
                if (Level(1)) Log("Jog Execution Begin Timeout!");
                SetError(kErrJogStart, 0, 0, 0);
                EndJog();
            }
            break;
        case JOG_WAIT_RELEASE:
            JogReleaseStep();
            break;
        case JOG_WAIT_END:
            // A jog asked for again while the axis is still slowing down resumes from here,
            // without repeating the power and mode steps.
            if (Flag(0, kFlagJog)) {
                jogSpeed_ = a.jogSpeed;
                SetTargetVelocity(Signed(CountsPerSecond(jogSpeed_)));
                phase_ = JOG_WAIT_RELEASE;
            } else if (StatusBit(12)) {
                // In profile velocity mode status bit 12 reports speed 0, so the jog ends on
                // actual standstill rather than on the stop command.
                powerOffTimer_.Clear();
                phase_ = JOG_END;
            } else if (StatusBit(13)) {
                ReportDriveError("Jog wait end", 0);
                EndJog();
            } else if (sequenceTimer_.Expired(kJogEndWaitMs)) {
                if (Level(1)) Log("Jog Execution End Timeout!");
                SetError(kErrJogEnd, 0, 0, 0);
                EndJog();
            }
            break;
        case JOG_END:
            if (logFlags > 1) Log("Jog Execution done");
            EndJog();
            break;
        case JOG_HALT_ACK:
            if (HaltAcknowledged()) EndJog();
            break;
        default:
            EndJog();
            break;
    }
}

// Holds the jog while its flag is set and begins the stop when it falls. Halt is tested first, so
// it wins over both an error flag and a release.
void MKT::JogReleaseStep() {
    ZRFaxis& a = axes[0];
    const bool jogging = Flag(0, kFlagJog) != 0;
    if (Halt()) {
        JogHalt();
    } else if (jogging && StatusBit(13)) {
        ReportDriveError("Jog wait release", 0);
        EndJog();
    } else if (jogging) {
        // The axis's jog speed is followed only while jogStep_ is 0; otherwise this step leaves
        // the speed alone.
        if (jogStep_ == 0 && a.jogSpeed != jogSpeed_) {
            const int32_t speed = ClampSpeed(a.jogSpeed);
            // The clamped speed is written back so that the comparison above settles. If
            // ClampSpeed turned 5000 into 3000 and the axis kept 5000, the two would differ in
            // every cycle and the speed would be sent again each time.
            a.jogSpeed = speed;
            jogSpeed_ = speed;
            SetTargetVelocity(Signed(CountsPerSecond(speed)));
            if (logFlags > 3) Log("Jog speed changed (%d)", speed);
        }
    } else {
        // Only the velocity goes to 0; the control word keeps the drive enabled, so it brakes on
        // its ramp while JOG_WAIT_END waits for standstill.
        SetTargetVelocity(0);
        if (logFlags > 3) Log("Jog stop");
        sequenceTimer_.Clear();
        phase_ = JOG_WAIT_END;
    }
}

// The halt's acknowledgement (target reached while halted), bounded by the axis time-out.
bool MKT::HaltAcknowledged() {
    // While halted, bit 10 means the axis has come to rest. Both this exit and the time-out below
    // set 0x0006, which removes power and also clears the halt bit, and both report kErrHalted;
    // only the log tells them apart.
    if (StatusBit(10)) {
        SetControl(0x0006);
        if (logFlags > 1) Log("Halt done!");
        SetError(kErrHalted, 0, 0, 0);
        return true;
    }
    if (!sequenceTimer_.Expired(AxisTimeoutMs())) return false;
    if (Level(1)) Log("Halt not acknowledged by the drive");
    SetControl(0x0006);
    SetError(kErrHalted, 0, 0, 0);
    return true;
}

void MKT::EndJog() {
    phase_ = IDLE;
    SetFlag(0, kFlagJog, 0);
    CompleteUnlessPending();
}

// The axis's completion, unless a homing or move asked while a jog stopped is still to run: its waiters
// wait for it.
void MKT::CompleteUnlessPending() {
    if (!Flag(0, kFlagHome) && !Flag(0, kFlagMove)) axes[0].completion.set();
}

// ---- Move and jog to position ----

void MKT::MoveSequence(bool jogToPosition) {
    // As with the jog, the redirected phase is run by MoveStep at once, so a fault ends the move
    // in this cycle.
    if (axes[0].status[kStFault] && phase_ != IDLE) phase_ = MOVE_END;
    // There is no upper test because the move states are the last in State. A state added behind
    // MOVE_QSTOP_ACK would be taken for part of a move.
    if (phase_ < MOVE_INIT) phase_ = MOVE_INIT;
    MoveStep(jogToPosition);
}

// Unlike homing and jog, the mode is settled before the power steps. From a drive at rest the
// control word goes 0x0026, 0x0027, 0x002F, then 0x003F for an absolute or 0x007F for a relative
// move, and back to 0x000F once the set point is acknowledged.
void MKT::MoveStep(bool jogToPosition) {
    switch (static_cast<int>(phase_)) {
        case MOVE_INIT:
            MoveInitStep(jogToPosition);
            break;
        case MOVE_WAIT_OPMODE:
            if (ModeDisplay() == 1) {
                SetControl(0x0026);
                sequenceTimer_.Clear();
                phase_ = MOVE_WAIT_POWER1;
            } else if (sequenceTimer_.Expired(kModeWaitMs)) {
                if (Level(1)) Log("Move Execution OpMode Not Set!");
                SetError(kErrMoveStart, 0, 0, 0);
                EndMove(jogToPosition);
            }
            break;
        case MOVE_WAIT_POWER1:
            if (StatusBit(0)) {
                RequestMode(1);
                SetControl(0x0027);
                sequenceTimer_.Clear();
                phase_ = MOVE_WAIT_POWER2;
            } else if (sequenceTimer_.Expired(kMovePowerWaitMs)) {
                if (Level(1)) Log("---------------------> MOVE_WAIT_POWER_1 timeout");
                ReportDriveError("Move wait power (1)", 0);
                EndMove(jogToPosition);
            }
            break;
        case MOVE_WAIT_POWER2:
            if (StatusBits(0x0003)) {
                RequestMode(1);
                // Adds enable operation to the 0x0027 already standing, giving 0x002F. Bit 4 stays
                // low until MOVE_START, because the drive takes a set point on that bit's rising
                // edge.
                OrControl(0x0008);
                sequenceTimer_.Clear();
                phase_ = MOVE_START;
            } else if (sequenceTimer_.Expired(kMovePowerWaitMs)) {
                ReportDriveError("Move wait power (2)", 0);
                EndMove(jogToPosition);
            }
            break;
        case MOVE_START:
            if (ModeDisplay() == 1 && StatusBit(2)) {
                // Raising bit 4 hands over the target already in the process image, bit 5 asks for
                // it at once, and bit 6 marks it as relative. A jog to position goes to an
                // absolute limit, so it never sets bit 6.
                OrControl(static_cast<uint16_t>(0x0030 | (!jogToPosition && RelativeMove() ? 0x0040 : 0)));
                sequenceTimer_.Clear();
                phase_ = MOVE_START_ACK;
            } else if (sequenceTimer_.Expired(kModeWaitMs)) {
                if (Level(1)) Log("Move Execution OpMode Not Set!");
                SetError(kErrMoveStart, 0, 0, 0);
                EndMove(jogToPosition);
            }
            break;
        case MOVE_START_ACK:
            MoveStartAckStep(jogToPosition);
            break;
        case MOVE_WAIT:
            MoveWaitStep(jogToPosition);
            break;
        case MOVE_END:
            // A fault or a relative move of 0 passes through here; a move that reaches its target
            // ends directly from MOVE_WAIT.
            if (device != nullptr) device->RequestPDO(1);
            EndMove(jogToPosition);
            break;
        case MOVE_HALT_ACK:
            if (HaltAcknowledged()) EndMove(jogToPosition);
            break;
        case MOVE_QSTOP_ACK:
            // Status bit 5 is active low: 0 means the quick stop is in effect. The time-out ends
            // the sequence as well, without setting an error.
            if (!StatusBit(5)) {
                if (logFlags > 1) Log("QuickStop ackowledged!");
                EndMove(jogToPosition);
            } else if (sequenceTimer_.Expired(kQuickStopWaitMs)) {
                if (logFlags > 1) Log("QuickStop ackowledged TIMEOUT!");
                EndMove(jogToPosition);
            }
            break;
        default:
            EndMove(jogToPosition);
            break;
    }
}

void MKT::MoveInitStep(bool jogToPosition) {
    currentLimit_ = static_cast<uint16_t>(axes[0].custom[kMktCurrentLimit]);
    if (jogToPosition) {
        PrepareJogToPosition();
    } else if (!PrepareMove()) {
        // PrepareMove has already set the phase, to IDLE or MOVE_END; going on would overwrite it
        // and start the refused move.
        return;
    }
    sequenceTimer_.Clear();
    // A drive still enabled in mode 1 skips the power steps. From the 0x000F left by the previous
    // move this gives 0x003F, or 0x007F for a relative move, and bit 4 rises as the drive needs.
    if (StatusBits(0x0007) && ModeDisplay() == 1) {
        OrControl(static_cast<uint16_t>(0x0038 | (!jogToPosition && RelativeMove() ? 0x0040 : 0)));
        phase_ = MOVE_START_ACK;
    } else {
        RequestMode(1);
        phase_ = MOVE_WAIT_OPMODE;
    }
}

// False when the move ends here (refused, or a relative move of 0).
bool MKT::PrepareMove() {
    ZRFaxis& a = axes[0];
    // Read once, so the value tested against the limits is the one sent. A target changed
    // afterwards differs from TargetPosition() and is picked up by MoveStartAckStep or
    // UpdateMoveTarget.
    const int32_t target = a.moveTarget;
    if (logFlags > 1)
        Log("%s Move to Pos=%d Speed=%d, Enc=%d, Acc=%d, Dec=%d", RelativeMove() ? "Relative" : "Absolute",
            target, a.moveSpeed.load(), a.actualPosition.load(), a.moveAcceleration.load(),
            a.moveDeceleration.load());
    if (!RelativeMove()) {
        if (!a.status[kStRefDone]) {
            SetError(kErrNotHomed, 0, 0, 0);
            EndMove(false);
            return false;
        }
        // Equal limits mean no limits. Otherwise both ends are allowed: with 0 and 1000, a target
        // of 1000 passes and 1001 is refused.
        if (a.lowerLimit != a.upperLimit && (target < a.lowerLimit || target > a.upperLimit)) {
            SetError(kErrOutsideLimits, 0, 0, 0);
            EndMove(false);
            return false;
        }
    } else if (target == 0) {
        if (Level(2)) Log("Move RELATIVE on same position");
        // There is nothing to travel, so no set point is sent; the next cycle finishes through
        // MOVE_END and still sets the completion event.
        phase_ = MOVE_END;
        return false;
    }
    SetTargetVelocity(CountsPerSecond(a.moveSpeed));
    SetProfileVelocity(CountsPerSecond(a.moveSpeed));
    SetRamps(a.moveAcceleration, a.moveDeceleration);
    SetTargetPosition(target);
    return true;
}

void MKT::PrepareJogToPosition() {
    ZRFaxis& a = axes[0];
    // As in a plain jog, the caller is released at the start and does not wait for the limit to be
    // reached.
    a.completion.set();
    const int32_t target = Signed(1) > 0 ? a.upperLimit.load() : a.lowerLimit.load();
    // Kept in step with the target sent to the drive, so that UpdateMoveTarget sees a difference
    // only when a stop on ramp brings a new position.
    a.moveTarget = target;
    SetTargetPosition(target);
    SetTargetVelocity(CountsPerSecond(a.jogSpeed));
    SetProfileVelocity(CountsPerSecond(a.jogSpeed));
    SetRamps(a.jogAcceleration, a.jogDeceleration);
    if (logFlags > 1)
        Log("%s JogPos Request Speed=%d, Acc=%d, Dec=%d, Target=%d", Signed(1) > 0 ? "Positive" : "Negative",
            a.jogSpeed.load(), a.jogAcceleration.load(), a.jogDeceleration.load(), target);
}

void MKT::MoveStartAckStep(bool jogToPosition) {
    ZRFaxis& a = axes[0];
    // The target may change before the drive has acknowledged the first one. The new value is sent
    // from here and the start wait begins again.
    if (!jogToPosition && a.moveTarget != TargetPosition()) {
        sequenceTimer_.Clear();
        SetTargetPosition(a.moveTarget);
        if (Level(1)) Log("MOVE_START_ACK: postion updated %d", a.moveTarget.load());
        OrControl(SetpointBits());
    } else if (!StatusBit(12)) {
        if (sequenceTimer_.Expired(kStartWaitMs)) {
            if (Level(1)) Log("Move Begin Timeout!");
            SetError(kErrMoveStart, 0, 0, 0);
            EndMove(jogToPosition);
        } else if (StatusBit(13) && sequenceTimer_.ElapsedMs() >= kErrorFlagWaitMs) {
            // An error flag seen at 300 ms is ignored until 500 ms have passed, which gives the
            // drive time to drop one left from before; if it is still set then, the move ends
            // without waiting for the full 1600 ms.
            const char* text = "Error flag AND 500ms timer expired on MOVE_START_ACK";
            if (Level(1)) Log("%s", text);
            ReportDriveError(text, 0);
            EndMove(jogToPosition);
        }
    } else {
        // Bit 4 must fall after the acknowledgement, or the next set point would have no rising
        // edge. Bits 5 and 6 fall with it. The timer keeps running, so the axis time-out counts
        // from the sending of the set point.
        SetControl(0x000F);
        phase_ = MOVE_WAIT;
    }
}

// A changed target (a new move target, or the position of a stop on ramp) goes to the drive as a new set
// point; true when one went.
bool MKT::UpdateMoveTarget() {
    ZRFaxis& a = axes[0];
    if (a.stopKind == kStopRamp) {
        // Despite its name, stopDeceleration is used here as a position: it replaces the move
        // target. With 10000 sent and a stop at 4200, the first call sends 4200 and returns true;
        // later calls find the two equal and return false.
        const int32_t stop = a.stopDeceleration;
        if (stop != a.moveTarget) {
            a.moveTarget = stop;
            if (logFlags > 1) Log("MOVE_WAIT: QuickStop on position %d", stop);
        }
    }
    if (a.moveTarget == TargetPosition()) return false;
    SetTargetVelocity(CountsPerSecond(a.moveSpeed));
    SetProfileVelocity(CountsPerSecond(a.moveSpeed));
    SetTargetPosition(a.moveTarget);
    if (logFlags > 2) Log("MOVE_WAIT: Move Target Updated: %d", a.moveTarget.load());
    OrControl(SetpointBits());
    sequenceTimer_.Clear();
    return true;
}

// The order of the tests is the priority: immediate stop, changed target, halt, error flag, target
// reached, time-out, and last the released jog.
void MKT::MoveWaitStep(bool jogToPosition) {
    ZRFaxis& a = axes[0];
    const bool jogging = Flag(0, kFlagJog) != 0;
    const bool stopRamp = a.stopKind == kStopRamp;
    if (a.stopKind == kStopNow) {
        // Quick stop is commanded by a low bit 2, so 0x000F becomes 0x000B and the other enable
        // bits stay set.
        SetControl(ControlWord() & ~0x0004);
        sequenceTimer_.Clear();
        if (Level(2)) Log("MOVE_WAIT: QuickStop raised");
        phase_ = MOVE_QSTOP_ACK;
    } else if ((!jogToPosition || stopRamp) && UpdateMoveTarget()) {
        // Tested before target reached, so a bit 10 that belongs to the old target does not end
        // the move to the new one.
        phase_ = MOVE_START_ACK;
    } else if (Halt()) {
        OrControl(0x0100);
        if (Level(1)) Log("Halt raised!");
        sequenceTimer_.Clear();
        phase_ = MOVE_HALT_ACK;
    } else if (StatusBit(13)) {
        ReportDriveError("Move (MOVE_WAIT)", 0);
        EndMove(jogToPosition);
    } else if (StatusBit(10) && !jogToPosition) {
        MoveTargetReached();
        EndMove(false);
    } else if (StatusBit(10) && jogToPosition) {
        // At the limit a held jog simply stays here; this branch also keeps the time-out below
        // from firing. The sequence ends when the flag falls.
        if (!jogging) EndMove(true);
    } else if ((!jogToPosition || jogging || stopRamp) && AxisTimeoutMs() != 0 &&
               sequenceTimer_.Expired(AxisTimeoutMs())) {
        // An axis time-out of 0 disables this limit. A released jog without a stop on ramp is
        // excluded, as the next branch stops it.
        if (Level(1)) Log("Move Timeout!");
        SetError(kErrMoveTimeout, 0, 0, 0);
        EndMove(jogToPosition);
    } else if (jogToPosition && !jogging && !stopRamp) {
        if (Level(4)) Log("Jog Stop (QuickStop)");
        // The released jog clears the whole control word, where the immediate stop above clears
        // bit 2 alone; both then wait in MOVE_QSTOP_ACK.
        SetControl(0);
        sequenceTimer_.Clear();
        phase_ = MOVE_QSTOP_ACK;
    }
}

void MKT::MoveTargetReached() {
    // The positions come from the drive's frames: any two 32-bit values, whose difference needs 64 bits.
    const int64_t target = axes[0].moveTarget;
    // Widened before the 1 is added, so even the largest 32-bit window does not wrap to 0. A
    // window of 10 gives 11, and a difference of 11 still passes.
    const int64_t window = int64_t{positionWindowRead_} + 1;
    const int64_t diff1 = std::llabs(target - Pdo1Position());
    const int64_t diff2 = std::llabs(target - Pdo2Position());
    // Only a log entry: the drive's target reached flag decides the end of the move. Both
    // positions must be outside, since one PDO may carry an older value than the other.
    if (diff1 > window && diff2 > window && Level(2))
        Log(".Warning: Move TARGET but position out of window DIFF1:%lld, diff2:%lld",
            static_cast<long long>(diff1), static_cast<long long>(diff2));
    if (Level(2))
        Log("Move Target Reached POS:%lld RT_ENC:%d DIFF:%lld", static_cast<long long>(target),
            Pdo2Position(), static_cast<long long>(target - Pdo2Position()));
}

// Common exit of moves and jogs to position. It leaves the control word alone; after a reached
// target that is 0x000F, which lets MoveInitStep take its short path if the drive is still
// enabled.
void MKT::EndMove(bool jogToPosition) {
    phase_ = IDLE;
    if (jogToPosition) {
        SetProfileVelocity(0);
        SetFlag(0, kFlagJog, 0);
        if (Level(1)) Log("exec->jog=false");
        // A homing or move requested during the jog keeps the event unset until it has run itself.
        CompleteUnlessPending();
    } else {
        axes[0].completion.set();
        SetFlag(0, kFlagMove, 0);
        if (Level(1)) Log("exec->move=false");
    }
    // A stop request is spent with the sequence it ended; left standing, it would stop the next
    // move in MOVE_WAIT.
    axes[0].stopKind = kStopNone;
    powerOffTimer_.Clear();
    if (Level(1)) Log("Move End");
}
