// The motion sequences of LXM32: homing, jog, move and jog to position, torque. One step per
// automation cycle; no step blocks. Every sequence ends in IDLE with the axis's completion event set,
// but for a jog that a homing or move asked meanwhile follows: the axis completes at their end.
#include <cstdlib>

#include "devices/lxm32/lxm32.h"
#include "fieldbus/access/acc_dev.h"

namespace {

constexpr int64_t kPowerWaitMs = 250;
constexpr int64_t kJogPowerWaitMs = 2500;
constexpr int64_t kModeWaitMs = 500;
constexpr int64_t kStartWaitMs = 1600;
constexpr int64_t kRegisterWaitMs = 3000;
constexpr int64_t kJogAdjustMs = 50;

}  // namespace

// ---- Common ----

void LXM32::RaiseHalt(State next, const char* text) {
    OrControl(0x0100);
    if (Level(1)) Log("%s", text);
    sequenceTimer_.Clear();
    phase_ = next;
}

bool LXM32::HaltTimedOut() {
    if (!sequenceTimer_.Expired(AxisTimeoutMs())) return false;
    if (Level(1)) Log("Halt not acknowledged by the drive");
    SetControl(0);
    SetError(kErrHalted, 0, 0, 0);
    return true;
}

bool LXM32::HaltAcknowledgeStep(State next) {
    if (StatusBit(8)) {
        if (logFlags > 1) Log("Halt ackowledged!");
        phase_ = next;
        return false;
    }
    return HaltTimedOut();
}

bool LXM32::HaltWaitStep() {
    if (StatusBit(14)) {
        SetControl(0);
        if (logFlags > 1) Log("Halt done!");
        SetError(kErrHalted, 0, 0, 0);
        return true;
    }
    return HaltTimedOut();
}

bool LXM32::QuickStopTimedOut() {
    if (!sequenceTimer_.Expired(AxisTimeoutMs())) return false;
    if (Level(1)) Log("Quick stop not acknowledged by the drive");
    SetError(kErrMoveTimeout, 0, 0, 0);
    return true;
}

// ---- Homing ----

void LXM32::HomeSequence() {
    ZRFaxis& a = axis();
    if (a.status[kStFault] && phase_ != IDLE) phase_ = HOME_END;
    if (phase_ == IDLE) phase_ = HOME_INIT;
    switch (static_cast<int>(phase_)) {
        case HOME_INIT: {
            bool ok = false;
            savedHomingMethod_ = static_cast<uint8_t>(ReadInt(0x6098, 0, 1, &ok));
            if (homePositionRequest_ && device != nullptr) {
                device->WriteValue(0x6098, 0, 1, 35, nullptr);
                device->WriteValue(0x3028, 0x0B, 4, homePosition_, nullptr);
            }
            UpdateCurrentLimit();
            if (device != nullptr && a.homeHighSpeed != 0)
                device->WriteValue(0x6099, 1, 4, a.homeHighSpeed, nullptr);
            if (device != nullptr && a.homeLowSpeed != 0)
                device->WriteValue(0x6099, 2, 4, a.homeLowSpeed, nullptr);
            UpdateAcceleration(a.homeAcceleration, a.homeDeceleration, 99, "", "");
            SetControl(0x000F);
            sequenceTimer_.Clear();
            if (Level(2))
                Log("Home search started SpeedH=%d, SpeedL=%d Acc,Dec=%d,%d", a.homeHighSpeed.load(),
                    a.homeLowSpeed.load(), a.homeAcceleration.load(), a.homeDeceleration.load());
            phase_ = HOME_WAIT_POWER;
            break;
        }
        case HOME_WAIT_POWER:
            if (Powered()) {
                SetOperationMode(6);
                if (logFlags > 2) Log("Home Driver Power");
                phase_ = HOME_WAIT_OPMODE;
            } else if (StatusBit(13) && sequenceTimer_.Expired(kPowerWaitMs)) {
                ReportDriveError("Home");
                EndHome();
            }
            break;
        case HOME_WAIT_OPMODE:
            if (OpModeDisplay() == 6) {
                if (logFlags > 2) Log("Home OpMode ok");
                SetControl(0x001F);
                sequenceTimer_.Clear();
                phase_ = HOME_WAIT_START;
            } else if (StatusBit(13)) {
                ReportDriveError("Home");
                EndHome();
            }
            break;
        case HOME_WAIT_START:
            if (StatusBit(13)) {
                if (Level(1)) Log("Homing Error");
                SetError(kErrHoming, 0, 0, 0);
                EndHome();
            } else if (!StatusBit(10)) {
                sequenceTimer_.Clear();
                phase_ = HOME_WAIT_END;
            } else if (StatusBit(12)) {
                phase_ = HOME_END;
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
            if (logFlags > 1) Log("Home Execution Ended");
            EndHome();
            break;
        default:
            EndHome();
            break;
    }
}

void LXM32::EndHome() {
    if (homePositionRequest_ && device != nullptr) {
        device->WriteValue(0x3028, 0x0B, 4, 0, nullptr);
        device->WriteValue(0x6098, 0, 1, savedHomingMethod_, nullptr);
    }
    homePositionRequest_ = false;
    SetControl(0);
    phase_ = IDLE;
    SetFlag(0, kFlagHome, 0);
    axis().completion.set();
}

// ---- Jog ----

void LXM32::JogSequence() {
    ZRFaxis& a = axis();
    if (a.status[kStFault] && phase_ != IDLE) phase_ = JOG_END;
    if (phase_ == IDLE) phase_ = JOG_INIT;
    switch (static_cast<int>(phase_)) {
        case JOG_INIT: {
            UpdateCurrentLimit();
            const int32_t maxSpeed = a.custom[kLxmMaxSpeed];
            jogSpeed_ = maxSpeed > 0 ? std::min(maxSpeed, a.jogSpeed.load()) : a.jogSpeed.load();
            UpdateAcceleration(a.jogAcceleration, a.jogDeceleration, 99, "", "");
            if (logFlags > 1)
                Log("%s Jog Request Speed=%d MaxCurrent=%d, Acc,Dec=%d,%d",
                    Signed(1, a.jogDirection) > 0 ? "Positive" : "Negative", a.jogSpeed.load(),
                    currentLimitSent_, a.jogAcceleration.load(), a.jogDeceleration.load());
            SetTargetVelocity(0);
            SetControl(0x000F);
            sequenceTimer_.Clear();
            a.completion.set();
            phase_ = JOG_WAIT_POWER;
            break;
        }
        case JOG_WAIT_POWER:
            if (Powered()) {
                SetOperationMode(3);
                if (logFlags > 2) Log("Jog Driver Power");
                phase_ = JOG_WAIT_OPMODE;
            } else if (sequenceTimer_.Expired(kJogPowerWaitMs)) {
                ReportDriveError("Jog wait power");
                EndJog();
            }
            break;
        case JOG_WAIT_OPMODE:
            if (Halt()) {
                RaiseHalt(JOG_HALT_ACK, "Halt raised!");
            } else if (OpModeDisplay() != 3 && StatusBit(13)) {
                ReportDriveError("Jog wait opmode");
                EndJog();
            } else if (OpModeDisplay() == 3) {
                if (logFlags > 2) Log("Jog OpMode");
                SetTargetVelocity(Signed(jogSpeed_, a.jogDirection));
                sequenceTimer_.Clear();
                phase_ = JOG_WAIT_START;
            }
            break;
        case JOG_WAIT_START:
            if (Halt()) {
                RaiseHalt(JOG_HALT_ACK, "Halt raised!");
            } else if (OpModeDisplay() == 3) {
                sequenceTimer_.Clear();
                phase_ = JOG_WAIT_RELEASE;
            } else if (StatusBit(13)) {
                ReportDriveError("Jog wait exec");
                EndJog();
            } else if (sequenceTimer_.Expired(kModeWaitMs)) {
                if (Level(1)) Log("Jog Execution Begin Timeout!");
                SetError(kErrJogStart, 0, 0, 0);
                EndJog();
            }
            break;
        case JOG_WAIT_RELEASE:
            JogReleaseStep();
            break;
        case JOG_WAIT_END: {
            const int32_t deceleration = a.jogDeceleration;
            // Without a deceleration the stop time is unknown: the axis time-out bounds it.
            const int64_t limit =
                deceleration > 0 ? std::max<int64_t>(1000, int64_t{jogStopSpeed_} * 1000 / deceleration + 250)
                                 : AxisTimeoutMs();
            if (Flag(0, kFlagJog)) {
                jogSpeed_ = a.jogSpeed;
                SetTargetVelocity(Signed(jogSpeed_, a.jogDirection));
                phase_ = JOG_WAIT_RELEASE;
            } else if (StatusBit(12)) {
                powerOffTimer_.Clear();
                phase_ = JOG_END;
            } else if (StatusBit(13)) {
                ReportDriveError("Jog wait end");
                EndJog();
            } else if (sequenceTimer_.Expired(limit)) {
                if (Level(1))
                    Log("Jog Execution End Timeout! (speed=%d, acc=%d)", jogStopSpeed_, deceleration);
                SetError(kErrJogEnd, 0, 0, 0);
                EndJog();
            }
            break;
        }
        case JOG_END:
            if (logFlags > 1) Log("Jog Execution Ended");
            EndJog();
            break;
        case JOG_HALT_ACK:
            if (HaltAcknowledgeStep(JOG_HALT_WAIT)) EndJog();
            break;
        case JOG_HALT_WAIT:
            if (HaltWaitStep()) EndJog();
            break;
        default:
            EndJog();
            break;
    }
}

void LXM32::JogReleaseStep() {
    ZRFaxis& a = axis();
    if (Halt()) return RaiseHalt(JOG_HALT_ACK, "Halt raised!");
    const bool jog = Flag(0, kFlagJog) != 0;
    if (jog && StatusBit(13)) {
        ReportDriveError("Jog wait release");
        return EndJog();
    }
    if (jog && jogStep_ != 0) {
        if (jogAdjustTimer_.Expired(kJogAdjustMs)) {
            const int32_t v = TargetVelocity();
            const int32_t magnitude = ClampSpeed(std::abs(v) + (a.custom[kLxmMaxSpeed] * 5 / 512) * jogStep_);
            a.jogSpeed = magnitude;
            jogSpeed_ = magnitude;
            SetTargetVelocity(v < 0 ? -magnitude : magnitude);
            if (logFlags > 3) Log("Jog speed adjusted %d", magnitude);
        }
    } else if (jog && a.jogSpeed != jogSpeed_) {
        const int32_t speed = ClampSpeed(a.jogSpeed);
        a.jogSpeed = speed;
        jogSpeed_ = speed;
        SetTargetVelocity(Signed(speed, a.jogDirection));
        if (logFlags > 3) Log("Jog speed changed (%d)", speed);
    } else if (!jog) {
        SetTargetVelocity(0);
        jogStopSpeed_ = std::abs(jogSpeed_);
        if (logFlags > 3) Log("Jog stop");
        sequenceTimer_.Clear();
        phase_ = JOG_WAIT_END;
    }
    UpdateAcceleration(a.jogAcceleration, a.jogDeceleration, 3, "Jog acceleration changed from %d to %d",
                       "Jog deceleration changed from %d to %d");
}

void LXM32::EndJog() {
    lastEndPosition_ = Pdo1Position();
    lastRequestedValid_ = false;
    phase_ = IDLE;
    SetFlag(0, kFlagJog, 0);
    CompleteUnlessPending();
}

// The axis's completion at a jog's end, unless a homing or move asked meanwhile is still to run: its
// waiters wait for that one.
void LXM32::CompleteUnlessPending() {
    if (!Flag(0, kFlagHome) && !Flag(0, kFlagMove)) axis().completion.set();
}

// ---- Move and jog to position ----

void LXM32::MoveSequence(bool jogToPosition) {
    ZRFaxis& a = axis();
    if (a.status[kStFault] && phase_ != IDLE) phase_ = MOVE_END;
    if (phase_ == IDLE) phase_ = MOVE_INIT;
    const bool relative = !jogToPosition && a.moveMode == 1;
    switch (static_cast<int>(phase_)) {
        case MOVE_INIT:
            if (StatusBit(6) || StatusBit(8)) {
                if (logFlags > 1) Log("Drive Halted");
                SetError(kErrHalted, 0, 0, 0);
                return EndMove(jogToPosition);
            }
            UpdateCurrentLimit();
            if (jogToPosition)
                PrepareJogToPosition();
            else if (!PrepareMove())
                return;
            sequenceTimer_.Clear();
            SetControl(relative ? 0x006F : 0x002F);
            if (Powered() && OpModeDisplay() == 1) {
                OrControl(0x0010);
                phase_ = MOVE_START_ACK;
            } else {
                phase_ = MOVE_WAIT_POWER;
            }
            break;
        case MOVE_WAIT_POWER:
            if (Powered()) {
                SetOperationMode(1);
                sequenceTimer_.Clear();
                if (logFlags > 2) Log("Move Driver Power");
                phase_ = MOVE_START;
            } else if (StatusBit(13) && sequenceTimer_.Expired(kModeWaitMs)) {
                ReportDriveError("Move (MOVE_WAIT_POWER)");
                EndMove(jogToPosition);
            }
            break;
        case MOVE_START:
            if (!jogToPosition) {
                SetProfileVelocity(a.moveSpeed);
                SetTargetPosition(a.moveTarget);
            }
            if (OpModeDisplay() == 1) {
                if (logFlags > 2) Log("Move Start");
                OrControl(0x0010);
                sequenceTimer_.Clear();
                phase_ = MOVE_START_ACK;
            } else if (sequenceTimer_.Expired(kStartWaitMs)) {
                if (Level(1)) Log("Move Execution OpMode Not Set!");
                SetError(kErrMoveStart, 0, 0, 0);
                EndMove(jogToPosition);
            }
            break;
        case MOVE_START_ACK:
            if (!jogToPosition) {
                SetProfileVelocity(a.moveSpeed);
                if (a.moveTarget != TargetPosition()) {
                    if (logFlags > 2) Log("Move Target Updated: %d", a.moveTarget.load());
                    OrControl(0x0030);
                    SetTargetPosition(a.moveTarget);
                    break;
                }
            }
            if (regMask_ & RxU16(0, 2)) {
                if (sequenceTimer_.Expired(kRegisterWaitMs)) {
                    if (Level(1)) Log("Move reg_mask Timeout!");
                    SetError(kErrMoveStart, 0, 0, 0);
                    EndMove(jogToPosition);
                }
            } else if (!StatusBit(12)) {
                const bool driveError = StatusBit(13);
                if (sequenceTimer_.Expired(driveError ? kModeWaitMs : kStartWaitMs)) {
                    if (driveError) {
                        ReportDriveError("Move (MOVE_START_ACK)");
                    } else {
                        if (Level(1)) Log("Move Begin Timeout!");
                        SetError(kErrMoveStart, 0, 0, 0);
                    }
                    EndMove(jogToPosition);
                }
            } else {
                if (logFlags > 2) Log("Move Target Ack %d", Pdo1Position());
                lastRequested_ =
                    jogToPosition ? TargetPosition() : a.moveTarget + (relative ? Pdo1Position() : 0);
                lastRequestedValid_ = true;
                AndControl(static_cast<uint16_t>(~0x0030));
                sequenceTimer_.Clear();
                phase_ = MOVE_WAIT;
            }
            break;
        case MOVE_WAIT:
            MoveWaitStep(jogToPosition);
            break;
        case MOVE_END:
            if (device != nullptr) device->RequestPDO(1);
            EndMove(jogToPosition);
            break;
        case MOVE_HALT_ACK:
            if (HaltAcknowledgeStep(MOVE_HALT_WAIT)) EndMove(jogToPosition);
            break;
        case MOVE_HALT_WAIT:
            if (HaltWaitStep()) EndMove(jogToPosition);
            break;
        case MOVE_QUICKSTOP_ACK:
            if (std::abs(Pdo3Velocity()) <= 9) {
                if (logFlags > 3) Log("JogStop ackowledged!");
                AndControl(static_cast<uint16_t>(~0x0034));
                sequenceTimer_.Clear();
                phase_ = MOVE_QUICKSTOP_WAIT;
            } else if (QuickStopTimedOut()) {
                EndMove(jogToPosition);
            }
            break;
        case MOVE_QUICKSTOP_WAIT:
            if (!StatusBit(5)) {
                OrControl(0x0004);
                EndMove(jogToPosition);
            } else if (QuickStopTimedOut()) {
                OrControl(0x0004);
                EndMove(jogToPosition);
            }
            break;
        default:
            EndMove(jogToPosition);
            break;
    }
}

bool LXM32::PrepareMove() {
    ZRFaxis& a = axis();
    const bool relative = a.moveMode == 1;
    const int32_t target = a.moveTarget;
    if (logFlags > 1)
        Log("%s Move to Pos=%d Speed=%d Enc=%d Acc,Dec=%d,%d", relative ? "Rel" : "Abs", target,
            a.moveSpeed.load(), a.actualPosition.load(), a.moveAcceleration.load(),
            a.moveDeceleration.load());
    if (relative && target == 0) {
        phase_ = MOVE_END;
        if (logFlags >= 5) Log("Move RELATIVE on same position");
        return false;
    }
    if (!relative && !allowAbsoluteWithoutHome_) {
        const bool limits = a.lowerLimit != a.upperLimit;
        if (!StatusBit(15) || (limits && (target < a.lowerLimit || target > a.upperLimit))) {
            SetError(StatusBit(15) ? kErrOutsideLimits : kErrNotHomed, 0, 0, 0);
            EndMove(false);
            return false;
        }
    }
    SetRegisterSelectors(2, 2);
    if (!iomAnalogOut_ && Pdo1Position() < target && forward_.enable) {
        WritePositionRegister(0x12, forward_.value1, forward_.last1);
        WritePositionRegister(0x13, forward_.value2, forward_.last2);
        SetTx16(0, 0, 1);
    } else if (!iomAnalogOut_ && Pdo1Position() >= target && reverse_.enable) {
        WritePositionRegister(0x14, reverse_.value1, reverse_.last1);
        WritePositionRegister(0x15, reverse_.value2, reverse_.last2);
        SetTx16(0, 2, 1);
    }
    SetProfileVelocity(a.moveSpeed);
    SetTargetPosition(target);
    regMask_ = 0;
    UpdateAcceleration(a.moveAcceleration, a.moveDeceleration, 1, "Acceleration changed %d -> %d",
                       "Deceleration changed %d -> %d");
    if (anticipation_ && a.moveExtra != 0) ArmAnticipation(relative, target, a.moveExtra);
    return true;
}

void LXM32::WritePositionRegister(uint16_t subindex, int32_t value, int32_t& last) {
    if (value == last || device == nullptr) return;
    if (device->WriteValue(0x300B, static_cast<uint8_t>(subindex), 4, value, nullptr)) last = value;
}

void LXM32::ArmAnticipation(bool relative, int32_t target, int32_t distance) {
    const int32_t p = Pdo1Position();
    if (relative && target < 1) {
        const int32_t value = distance + p + target;
        SetTx32(2, 4, value);
        if (value < p) regMask_ = 2;
    } else if (relative) {
        const int32_t value = target + p - distance;
        SetTx32(2, 0, value);
        if (p < value)
            regMask_ = 1;
        else if (logFlags > 1)
            Log("Anticipation aborted for pos<ant");
    } else if (p < target) {
        regMask_ = 1;
        SetTx32(2, 0, target - distance);
        if (logFlags > 4) Log("Position register");
    } else {
        regMask_ = 2;
        SetTx32(2, 4, distance + target);
    }
}

void LXM32::PrepareJogToPosition() {
    ZRFaxis& a = axis();
    a.completion.set();
    SetRegisterSelectors(2, 2);
    SetProfileVelocity(a.jogSpeed);
    regMask_ = 0;
    const bool positive = Signed(1, a.jogDirection) > 0;
    SetTargetPosition(positive ? a.upperLimit : a.lowerLimit);
    UpdateAcceleration(a.jogAcceleration, a.jogDeceleration, 1, "Acceleration changed %d -> %d",
                       "Deceleration changed %d -> %d");
    if (logFlags > 1)
        Log("%s JogPos Request Speed=%d Acc,Dec=%d,%d Target=%d", positive ? "Positive" : "Negative",
            a.jogSpeed.load(), a.jogAcceleration.load(), a.jogDeceleration.load(), TargetPosition());
}

void LXM32::CheckAnticipation() {
    const uint16_t status = RxU16(0, 2);
    if (!anticipation_ || (regMask_ & status) == 0) return;
    regMask_ = 0;
    axis().completion.set();
    if (Level(1))
        Log("Move Anticipation reg_mask=%d, pos_reg_1=%d, pos_reg_2=%d", status, TxI32(2, 0), TxI32(2, 4));
}

void LXM32::MoveWaitStep(bool jogToPosition) {
    ZRFaxis& a = axis();
    const bool relative = !jogToPosition && a.moveMode == 1;
    if (!jogToPosition) {
        SetProfileVelocity(a.moveSpeed);
        if (a.moveTarget != TargetPosition()) {
            if (logFlags > 2) Log("Move Target Updated: %d", a.moveTarget.load());
            SetTargetPosition(a.moveTarget);
            SetControl(static_cast<uint16_t>((ControlWord() & ~0x0200) | 0x0030));
            sequenceTimer_.Clear();
            phase_ = MOVE_START_ACK;
            return;
        }
    }
    if (Halt()) {
        OrControl(0x0100);
        if (Level(1)) Log("Halt raised! (%d)", a.haltRequest.load());
        sequenceTimer_.Clear();
        phase_ = MOVE_HALT_ACK;
        return CheckAnticipation();
    }
    if (StatusBit(8)) {
        if (Level(1)) Log("Halt status!");
        sequenceTimer_.Clear();
        phase_ = MOVE_HALT_WAIT;
        return CheckAnticipation();
    }
    if (jogToPosition && !Flag(0, kFlagJog)) {
        if (logFlags > 3) Log("JogStop!");
        SetProfileVelocity(1);
        SetControl(static_cast<uint16_t>((ControlWord() & ~0x0200) | 0x0030));
        sequenceTimer_.Clear();
        phase_ = MOVE_QUICKSTOP_ACK;
        return CheckAnticipation();
    }
    if (StatusBit(13)) {
        ReportDriveError("Move (MOVE_WAIT)");
        return EndMove(jogToPosition);
    }
    if (!jogToPosition && StatusBit(10)) {
        const int32_t target = a.moveTarget;
        if (relative) {
            if (Level(2))
                Log("Move Target Reached POS:%d ENC:%d RT_ENC:%d", target, Pdo1Position(), Pdo3Position());
            return EndMove(false);
        }
        const int32_t difference = static_cast<int32_t>(std::abs(int64_t{target} - a.actualPosition));
        if (static_cast<uint32_t>(difference) > standstillWindow_ && difference != lastOutOfWindow_) {
            if (Level(1)) Log("Warning: Move TARGET but position out of window DIFF:%d", difference);
            lastOutOfWindow_ = difference;
            return;
        }
        if (Level(2))
            Log("Move Target Reached POS:%d ENC:%d RT_ENC:%d DIFF:%d", target, Pdo1Position(), Pdo3Position(),
                difference);
        return EndMove(false);
    }
    if (sequenceTimer_.Expired(AxisTimeoutMs())) {
        if (Level(1)) Log("Move Timeout!");
        SetError(kErrMoveTimeout, 0, 0, 0);
        return EndMove(jogToPosition);
    }
    CheckAnticipation();
}

void LXM32::EndMove(bool jogToPosition) {
    phase_ = IDLE;
    SetRegisterSelectors(2, 2);
    lastEndPosition_ = Pdo1Position();
    powerOffTimer_.Clear();
    if (Level(1)) Log("Move End");
    if (jogToPosition) {
        SetFlag(0, kFlagJog, 0);
        CompleteUnlessPending();
    } else {
        SetFlag(0, kFlagMove, 0);
        axis().completion.set();
    }
}

// ---- Torque ----

void LXM32::TorqueSequence() {
    ZRFaxis& a = axis();
    if (a.status[kStFault] && phase_ != IDLE) phase_ = TORQUE_END;
    if (phase_ == IDLE) phase_ = TORQUE_INIT;
    switch (static_cast<int>(phase_)) {
        case TORQUE_INIT:
            if (a.torqueValue2 != torqueSlopeSent_ && device != nullptr) {
                torqueSlopeSent_ = a.torqueValue2;
                device->WriteValue(0x6087, 0, 4, torqueSlopeSent_, nullptr);
            }
            if (logFlags > 1)
                Log("%s Torque Percent=%d Acc,Dec=%d", Signed(1, a.torqueMode) > 0 ? "Positive" : "Negative",
                    a.torqueValue.load(), a.torqueValue2.load());
            SetControl(0x000F);
            sequenceTimer_.Clear();
            a.completion.set();
            phase_ = TORQUE_WAIT_POWER;
            break;
        case TORQUE_WAIT_POWER:
            if (Powered()) {
                SetOperationMode(4);
                if (logFlags > 2) Log("Torque Driver Power");
                phase_ = TORQUE_WAIT_OPMODE;
            } else if (StatusBit(13) && sequenceTimer_.Expired(kPowerWaitMs)) {
                ReportDriveError("Torque wait power");
                EndTorque();
            }
            break;
        case TORQUE_WAIT_OPMODE:
            if (Halt()) {
                RaiseHalt(TORQUE_HALT_ACK, "Halt raised!");
            } else if (OpModeDisplay() != 4 && StatusBit(13)) {
                ReportDriveError("Torque wait opmode");
                EndTorque();
            } else if (OpModeDisplay() == 4) {
                if (logFlags > 2) Log("Torque OpMode");
                torqueWorking_ = a.torqueValue;
                SetTargetTorque(static_cast<int16_t>(Signed(torqueWorking_, a.torqueMode)));
                sequenceTimer_.Clear();
                phase_ = TORQUE_WAIT_START;
            }
            break;
        case TORQUE_WAIT_START:
            if (Halt()) {
                RaiseHalt(TORQUE_HALT_ACK, "Halt raised!");
            } else if (OpModeDisplay() == 4) {
                sequenceTimer_.Clear();
                phase_ = TORQUE_WAIT_RELEASE;
            } else if (StatusBit(13)) {
                ReportDriveError("Jog wait exec");
                EndTorque();
            } else if (sequenceTimer_.Expired(kModeWaitMs)) {
                if (Level(1)) Log("Jog Execution Begin Timeout!");
                SetError(kErrJogStart, 0, 0, 0);
                EndTorque();
            }
            break;
        case TORQUE_WAIT_RELEASE:
            TorqueReleaseStep();
            break;
        case TORQUE_WAIT_END:
            powerOffTimer_.Clear();
            phase_ = TORQUE_END;
            break;
        case TORQUE_END:
            if (logFlags > 1) Log("Torque Execution done");
            EndTorque();
            break;
        case TORQUE_HALT_ACK:
            if (HaltAcknowledgeStep(TORQUE_HALT_WAIT)) EndTorque();
            break;
        case TORQUE_HALT_WAIT:
            if (HaltWaitStep()) EndTorque();
            break;
        default:
            EndTorque();
            break;
    }
}

void LXM32::TorqueReleaseStep() {
    ZRFaxis& a = axis();
    if (Halt()) return RaiseHalt(TORQUE_HALT_ACK, "Halt raised!");
    const bool torque = Flag(0, kFlagTorque) != 0;
    if (torque && StatusBit(13)) {
        ReportDriveError("Torque wait release");
        return EndTorque();
    }
    if (torque && a.torqueValue != torqueWorking_) {
        torqueWorking_ = a.torqueValue;
        SetTargetTorque(static_cast<int16_t>(Signed(torqueWorking_, a.torqueMode)));
        if (logFlags > 3) Log("Torque changed (%d)", torqueWorking_);
    } else if (!torque) {
        SetTargetTorque(0);
        if (logFlags > 3) Log("Torque stop");
        sequenceTimer_.Clear();
        phase_ = TORQUE_WAIT_END;
    }
}

void LXM32::EndTorque() {
    phase_ = IDLE;
    lastEndPosition_ = Pdo1Position();
    SetFlag(0, kFlagTorque, 0);
    axis().completion.set();
}
