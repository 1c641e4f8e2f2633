/*
 * Runs the motor axis's home, jog and move actions as step sequences and keeps the board's motor
 * parameters in line with the axis data. StepSequences is called repeatedly and does one step per
 * call, without waiting inside it. The shared phase_ holds the action and its step at once: 0 is
 * idle, and layout_ says where the jog and move phases begin. Steps set command bits, watch the
 * status bits against a timer, and finish through End or Fail, which return phase_ to 0. Ramps,
 * limits and the axis configuration are cached so that only changes are written to the board.
 */
#include "devices/ktb/ktb_motor.h"

#include <array>
#include <cstdarg>
#include <string>

#include "fieldbus/access/acc_dev.h"
#include "frameworklib/log/zrf_log.h"

namespace {

constexpr uint8_t kSubConfiguration = 3;
constexpr uint8_t kSubAcceleration = 7;
constexpr uint8_t kSubDeceleration = 8;
constexpr uint8_t kSubLowerLimit = 17;
constexpr uint8_t kSubUpperLimit = 18;
constexpr uint8_t kSubSpare = 40;
constexpr uint16_t kLimitsEnabled = 0x0080;

// Bounds the wait for the execute status after a move or home command; a jog uses its own shorter
// limit below.
constexpr int64_t kBeginTimeoutMs = 1600;
constexpr int64_t kJogEnableMs = 5;
constexpr int64_t kJogBeginTimeoutMs = 250;
constexpr int64_t kJogEndTimeoutMs = 1000;

struct MotorParameter {
    uint8_t sub;
    const char* name;
};
// The constructor copies these rows in order into dictionary_, which must have room for each of
// them because the index is not checked. Sub-index 26 has no row.
constexpr MotorParameter kMotorParameters[] = {
    {1, "Motor Type"},
    {2, "Encoder Check Time"},
    {3, "Axis configuration (bitfield)"},
    {4, "Operation mode"},
    {5, "Positioning Speed"},
    {6, "Jog Speed"},
    {7, "Acceleration"},
    {8, "Deceleration"},
    {9, "Jog Direction"},
    {10, "Brake Unlock Time"},
    {11, "Positioning Error Window"},
    {12, "Home Speed 1"},
    {13, "Home Speed 2"},
    {14, "Motor Pulse per Round"},
    {15, "Encoder Pulse per Round"},
    {16, "Positioning Timeout"},
    {17, "Min Software Limit"},
    {18, "Max Software Limit"},
    {19, "Pos Register 1"},
    {20, "Pos Register 2"},
    {21, "Pos Register 3"},
    {22, "Encoder Refresh Timer"},
    {23, "Encoder Check Min Steps"},
    {24, "Minimum Speed"},
    {25, "Alarm Enabled"},
    {27, "Full Step Speed"},
    {28, "KVal Hold"},
    {29, "KVal Run"},
    {30, "KVal Acc"},
    {31, "KVal Dec"},
    {32, "Int Speed"},
    {33, "Start Slope"},
    {34, "Acc Final Slope"},
    {35, "Dec Final Slope"},
    {36, "KTherm"},
    {37, "Ocd Threshold"},
    {38, "Stall Threshold"},
    {39, "Step Mode"},
    {40, "Spare"},
    {41, "Config"},
    {42, "Monitor Selector"},
};

struct ErrorText {
    std::array<int32_t, 4> subs;  // ended by 0
    int32_t flags;
    const char* text;
};
// One row can cover several board codes: {1, 2} is filled up to {1, 2, 0, 0}, registered once for
// 1 and once for 2, and the zeros are skipped.
const ErrorText kBoardErrors[] = {
    {{1, 2}, 0x20, "$u|<Limit switch reached>"}, {{5}, 0, "$u|<Emergency input>"},
    {{6}, 0, "$u|<Operation timeout>"},          {{7}, 0, "$u|<Configuration missing>"},
    {{8}, 0, "$u|<Invalid parameter>"},          {{9}, 0, "$u|<Communication not init>"},
    {{10}, 0, "$u|<Encoder failure>"},           {{11, 12, 17, 18}, 0x20, "$u|<Position limit reached>"},
    {{15}, 0, "$u|<Driver not ready>"},          {{21}, 0, "$u|<Home not executed>"},
    {{22}, 0, "$u|<Axis out of position>"},      {{24}, 0, "$u|<Target not reached or encoder failure>"},
    {{72}, 0, "$u|<Axis positioning error>"},
};

// Names of set bits in the debug log.
constexpr const char* kStatusNames[16] = {
    "RUN ", "", "ERROR ", "SND_POS ",    "NO_PARMS ", "POS_1 ",    "POS_2 ", "POS_3 ",
    "",     "", "",       "NO_ENV_SENS", "REF_DONE",  "EMERGENCY", "",       ""};
constexpr const char* kInputNames[5] = {"READY ", "HOME ", "LIMIT_H ", "LIMIT_L ", "DO_OK"};

// Bits with an empty name add nothing, so status 0x1001 gives "RUN REF_DONE". The count must not
// exceed the length of the name table.
std::string BitNames(uint16_t word, const char* const* names, int count) {
    std::string text;
    for (int bit = 0; bit < count; ++bit)
        if ((word >> bit) & 1) text += names[bit];
    return text;
}

}  // namespace

KtbMotorBoard::KtbMotorBoard(ACC_MANAGER& manager, const KtbClass& boardClass, const char* driverName,
                             int unit, const char* spec, PhaseLayout layout, const char* spareName)
    : KtbBoard(manager, boardClass, driverName, unit, spec), layout_(layout) {
    size_t k = 0;
    // Only sub-index 40 is named by the concrete board; the other names are shared.
    for (const MotorParameter& p : kMotorParameters)
        dictionary_[k++] = {kMotorObject, p.sub, {}, p.sub == kSubSpare ? spareName : p.name};
    AddDictionary(dictionary_.data(), "ccr");
    // An idle axis has its completion set, the same state in which End leaves it.
    Axis0().completion.set();
    Axis0().custom[kAxisTimeout] = kAxisTimeoutMs;
    RegisterBoardErrors();
}

// BoardFailed reports kErrBoard with the board's own error number as sub-code, which is how these
// rows are registered.
void KtbMotorBoard::RegisterBoardErrors() {
    RegisterError(kErrBoard, "$u|<Driver error>", 0);
    for (const ErrorText& e : kBoardErrors)
        for (int32_t sub : e.subs)
            if (sub != 0) RegisterError(kErrBoard, sub, e.text, e.flags);
}

// A null text clears the file name, and LoadConfiguration then loads nothing. Other keys are
// accepted without effect.
int KtbMotorBoard::SetConfigText(const char* key, const char* text) {
    if (SameKey(key, "ConfigFile")) configFile_ = text ? text : "";
    return 1;
}

// ---- Words ----

void KtbMotorBoard::SetSpeed(int32_t speed, bool reverse) {
    // The upper half of the PDO's first four bytes carries a 15-bit speed with the direction above
    // it: 500 in reverse gives 0x81F4. The direction has to come from `reverse`, since a sign in
    // `speed` would be lost in the cut to 15 bits.
    SetTxField(0, 16, 15, static_cast<uint32_t>(speed));
    SetTxBit(0, 31, reverse);
}

// ---- Board objects ----

bool KtbMotorBoard::WriteMotor(uint8_t sub, uint32_t length, int32_t value) {
    return WriteValue(kMotorObject, sub, length, value, nullptr);
}

// The two bytes arrive low byte first. On failure `value` is left untouched, so the caller keeps
// what it had.
bool KtbMotorBoard::ReadMotorWord(uint8_t sub, uint16_t& value) {
    uint8_t bytes[2] = {};
    if (device == nullptr || device->ReadSDO(kMotorObject, sub, sizeof bytes, bytes, true) <= 0) return false;
    value = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    return true;
}

// Each ramp is compared on its own with the last one sent, so repeating a move with the same ramps
// writes nothing.
void KtbMotorBoard::WriteCachedRamps(int32_t acceleration, int32_t deceleration) {
    if (acceleration != acceleration_) {
        WriteMotor(kSubAcceleration, 2, acceleration);
        acceleration_ = acceleration;
    }
    if (deceleration != deceleration_) {
        WriteMotor(kSubDeceleration, 2, deceleration);
        deceleration_ = deceleration;
    }
}

// The copy in axisConfig_ lets FollowSoftwareLimits change one bit without reading the object
// back.
void KtbMotorBoard::WriteAxisConfiguration(uint16_t config) {
    WriteMotor(kSubConfiguration, 2, config);
    axisConfig_ = config;
}

// Equal limits mean no limits, so 0 and 0 switch the check off. With limits -100 and 5000 and a
// configuration of 0x0003, both limits are written and then 0x0083. The limits go first so that
// the enable bit does not take effect with old values. limitsEnabled_ and the cached limits also
// serve the check in JogStart.
void KtbMotorBoard::FollowSoftwareLimits() {
    const int32_t lower = Axis0().lowerLimit;
    const int32_t upper = Axis0().upperLimit;
    if (lower == lowerLimit_ && upper == upperLimit_) return;
    limitsEnabled_ = lower != upper;
    if (lower != lowerLimit_) WriteMotor(kSubLowerLimit, 4, lowerLimit_ = lower);
    if (upper != upperLimit_) WriteMotor(kSubUpperLimit, 4, upperLimit_ = upper);
    const auto config =
        static_cast<uint16_t>(limitsEnabled_ ? axisConfig_ | kLimitsEnabled : axisConfig_ & ~kLimitsEnabled);
    if (config != axisConfig_) WriteAxisConfiguration(config);
}

int KtbMotorBoard::LoadConfiguration() {
    if (configFile_.empty()) return kKtbStarted;
    if (const int result = LoadConfigFile(configFile_.c_str(), false); result != 0) return result;
    // The file may have changed the axis configuration, so it is read back; otherwise
    // FollowSoftwareLimits would add its bit to an outdated word.
    ReadMotorWord(kSubConfiguration, axisConfig_);
    return kKtbStarted;
}

void KtbMotorBoard::LogStatusChanges() {
    const uint16_t status = StatusWord();
    if (status != loggedStatus_) {
        loggedStatus_ = status;
        Log("status: %s", BitNames(status, kStatusNames, 16).c_str());
    }
    // The inputs are bytes 2 and 3 of the second receive PDO. The comparison covers 16 bits but
    // only five have names, so a change in the others logs a line with no new name.
    const auto inputs = static_cast<uint16_t>(RxField(1, 16, 16));
    if (inputs != loggedInputs_) {
        loggedInputs_ = inputs;
        Log("m_inputs: %s", BitNames(inputs, kInputNames, 5).c_str());
    }
}

// ---- Sequences ----

void KtbMotorBoard::Trace(int level, const char* format, ...) {
    // Level 1 needs logFlags above 0, and level 2 needs it above 1.
    if (!Logs(level - 1)) return;
    va_list args;
    va_start(args, format);
    LogVPrintf(GetLog(), logSource, format, args);
    va_end(args);
}

// A running action keeps control until phase_ is 0 again; requests for other actions wait. When
// idle, home goes before move and move before jog. The layout must therefore keep home phases from
// 1 to below jogInit, and jog phases from there to below moveInit: with 10 and 20, phase 12
// belongs to the jog. False means that nothing is running or requested.
bool KtbMotorBoard::StepSequences() {
    const int state = phase_;
    const bool running = state != 0;
    if (running ? state < layout_.jogInit : Flag(0, kFlagHome)) {
        HomeSequence();
    } else if (running ? state >= layout_.moveInit : Flag(0, kFlagMove)) {
        MoveSequence();
    } else if (running || Flag(0, kFlagJog)) {
        JogSequence();
    } else {
        return false;
    }
    return true;
}

// For states that measure time: Elapsed() counts from this entry. States without a time limit are
// entered by setting phase_ alone.
void KtbMotorBoard::EnterWithTimer(int state) {
    phase_ = state;
    timer_.Start(true);
}

// Both resets are needed: phase_ 0 lets StepSequences choose again, and the cleared flag keeps it
// from starting the same request a second time.
void KtbMotorBoard::End(AxisFlag flag) {
    EndActions(flag);
    Axis0().completion.set();
    phase_ = 0;
    SetFlag(0, flag, 0);
}

void KtbMotorBoard::Fail(AxisFlag flag, int32_t code, int32_t sub) {
    // The error is recorded before End sets the completion, so whoever waits on that finds the
    // error in place.
    SetError(code, sub, 0, 0);
    End(flag);
}

// True means that the action is already closed and phase_ is 0, so the caller must leave its step
// at once. `text` is a format that takes the board's error number.
bool KtbMotorBoard::BoardFailed(AxisFlag flag, const char* text) {
    if (!Status(kErrorBit)) return false;
    Trace(1, text, BoardError());
    if (flag == kFlagMove && BoardError() == kErrInvalidParameter)
        Trace(1, "Move Execution Parameter %d invalid", ParameterError());
    // This test has to come before Fail, which resets phase_. Only a jog that was already
    // executing has its command word cleared here.
    if (flag == kFlagJog && phase_ == layout_.jogInit + kJogWaitRelease) SetCommandWord(0);
    Fail(flag, kErrBoard, BoardError());
    return true;
}

void KtbMotorBoard::JogSequence() {
    // Phase 0 means that the request has just been seen and the sequence starts; otherwise the
    // step is the distance from the layout's first jog phase.
    const int step = phase_ == 0 ? kJogInit : phase_ - layout_.jogInit;
    switch (step) {
        case kJogInit:
        case kJogStart:
            JogStart();
            break;
        case kJogWaitEnable:
            // The start bit follows the run bit and the speed, set in JogStart, by at least 5 ms.
            if (Elapsed() >= kJogEnableMs) {
                SetCommandBit(kStartJog, true);
                EnterWithTimer(layout_.jogInit + kJogWaitExec);
            }
            break;
        case kJogWaitExec:
            if (BoardFailed(kFlagJog, "Jog Execution Error %d")) break;
            // The execute status shows that the board has taken up the jog; from here it lasts
            // until the flag is released.
            if (Status(kExecute)) {
                EnterWithTimer(layout_.jogInit + kJogWaitRelease);
            } else if (Elapsed() >= kJogBeginTimeoutMs) {
                Trace(1, "Jog Execution Begin Timeout!");
                Fail(kFlagJog, kErrJogNotStarted, 0);
            }
            break;
        case kJogWaitRelease:
            JogWaitRelease();
            break;
        case kJogWaitEnd:
            // After the stop command the jog is over once the execute status drops; the next call
            // then closes it through kJogEnd.
            if (!Status(kExecute)) {
                phase_ = layout_.jogInit + kJogEnd;
            } else if (Elapsed() >= kJogEndTimeoutMs) {
                Trace(1, "Jog Execution End Timeout!");
                Fail(kFlagJog, kErrJogTimeout, 0);
            }
            break;
        default:  // kJogEnd
            Trace(2, "Jog Execution done");
            End(kFlagJog);
            break;
    }
}

void KtbMotorBoard::JogStart() {
    ZRFaxis& a = Axis0();
    WriteRamps(a.jogAcceleration, a.jogDeceleration);
    a.completion.set();  // the jog has started
    const bool negative = a.jogDirection == 0;
    Trace(2, "%s Jog Request Speed=%d", negative ? "Negative" : "Positive", a.jogSpeed.load());
    // Writing the whole word drops bits left from an earlier command, such as the stop bit of the
    // last jog.
    SetCommandWord(static_cast<uint16_t>(1u << kRun));
    SetSpeed(a.jogSpeed, negative);
    EnterWithTimer(layout_.jogInit + kJogWaitEnable);
    // Only a jog leading further out is ended: with limits 0 and 5000 and position 5001, the
    // positive direction is refused and the negative one goes on. End puts phase_ back to 0 over
    // the state entered above, so the start bit is not set.
    if (!limitsEnabled_) return;
    const int32_t position = a.actualPosition;
    if (negative && position < lowerLimit_) {
        Trace(1, "Jog Software Negative Limit");
        End(kFlagJog);
    } else if (a.jogDirection == 1 && position > upperLimit_) {
        Trace(1, "Jog Software Positive Limit");
        End(kFlagJog);
    }
}

void KtbMotorBoard::JogWaitRelease() {
    if (BoardFailed(kFlagJog, "Jog Execution Error %d")) return;
    if (Flag(0, kFlagJog)) return;
    // The single write drops the start bit and raises the stop bit while the run bit stays on.
    SetCommandWord(static_cast<uint16_t>(1u << kRun | 1u << kStopJog));
    EnterWithTimer(layout_.jogInit + kJogWaitEnd);
}

void KtbMotorBoard::MoveSequence() {
    const int step = phase_ == 0 ? kMoveInit : phase_ - layout_.moveInit;
    switch (step) {
        case kMoveInit:
            MoveInit();
            break;
        case kMoveWaitPower:
            // Set one call after MoveInit, so speed and target are in the image before the bit
            // that starts the move.
            SetCommandBit(Axis0().moveMode == 0 ? kAbsolutePos : kRelativePos, true);
            EnterWithTimer(layout_.moveInit + kMoveStart);
            break;
        case kMoveStart:
            if (BoardFailed(kFlagMove, "Move Execution Error %d")) break;
            if (Status(kExecute)) {
                // Once the board executes, the start bits are taken back, so that the next move
                // sets them afresh.
                SetCommandBit(kRelativePos, false);
                SetCommandBit(kAbsolutePos, false);
                EnterWithTimer(layout_.moveInit + kMoveWait);
            } else if (Elapsed() >= kBeginTimeoutMs) {
                Trace(1, "Move Execution Begin Timeout!");
                Fail(kFlagMove, kErrMoveNotStarted, 0);
            }
            break;
        case kMoveWait:
            MoveWait();
            break;
        default:
            MoveEnd();
            break;
    }
}

void KtbMotorBoard::MoveInit() {
    ZRFaxis& a = Axis0();
    const bool relative = a.moveMode != 0;
    Trace(2, "%s Move Request Position=%d Speed=%d Encoder=%d", relative ? "Relative" : "Absolute",
          a.moveTarget.load(), a.moveSpeed.load(), Encoder());
    // An absolute target needs a completed reference; a relative move does not. The refusal comes
    // before ramps, speed or target are written.
    if (!relative && !Status(kRefDone)) {
        Fail(kFlagMove, kErrHomeNotExecuted, 0);
        return;
    }
    WriteRamps(a.moveAcceleration, a.moveDeceleration);
    SetCommandBit(kRun, true);
    SetSpeedWord(a.moveSpeed);
    SetTarget(a.moveTarget);
    AdjustMoveTarget();
    phase_ = layout_.moveInit + kMoveWaitPower;
}

void KtbMotorBoard::MoveWait() {
    // The error is tested first because a board that stopped on an error could also have dropped
    // its execute status, which below counts as having arrived.
    if (BoardFailed(kFlagMove, "Move Execution Error %d")) return;
    if (!Status(kExecute)) {
        Trace(2, "Move Target Reached");
        // phase_ is set before the call, so if MoveEnd needs more than one call, MoveSequence
        // brings control back to it.
        phase_ = layout_.moveInit + kMoveEnd;
        MoveEnd();
    } else if (Elapsed() >= AxisTimeout()) {
        Trace(1, "Move Timeout!");
        Fail(kFlagMove, kErrMoveTimeout, 0);
    }
}

// The common tail of a home sequence, for three consecutive phases: with waitExec 5 they are 5, 6
// and 7. False leaves other phases to the caller. The three must lie below layout_.jogInit, or
// StepSequences would hand them to another action.
bool KtbMotorBoard::HomeLastStates(int waitExec, int32_t timeoutSub) {
    switch (phase_ - waitExec) {
        case 0:
            HomeWaitExec(waitExec + 1);
            return true;
        case 1:
            HomeWaitEnd(waitExec + 2, timeoutSub);
            return true;
        case 2:
            Trace(2, "Home Execution Done");
            End(kFlagHome);
            return true;
        default:
            return false;
    }
}

void KtbMotorBoard::HomeWaitExec(int next) {
    if (BoardFailed(kFlagHome, "Home Execution Error %d")) return;
    if (Status(kExecute)) {
        // Entering the next state restarts the timer, so the axis time-out in HomeWaitEnd does not
        // include the wait for the start.
        EnterWithTimer(next);
    } else if (Elapsed() >= kBeginTimeoutMs) {
        Trace(1, "Home Execution Begin Timeout");
        Fail(kFlagHome, kErrHomeNotStarted, 0);
    }
}

void KtbMotorBoard::HomeWaitEnd(int next, int32_t timeoutSub) {
    if (BoardFailed(kFlagHome, "Home Execution Error (2) %d")) return;
    if (!Status(kExecute)) {
        EnterWithTimer(next);
    } else if (Elapsed() >= AxisTimeout()) {
        Trace(1, "Home Execution Timeout");
        // The caller's sub-code tells apart time-outs that share the code kErrHomeTimeout.
        Fail(kFlagHome, kErrHomeTimeout, timeoutSub);
    }
}
