/*
 * Runs the home, move and counter-loading handshakes of one axis by raising command bits and
 * watching the board's status bits. On the automation thread, ProcessInputs copies the received
 * image into the axis, and Execute steps the active sequence or, when there is none, serves a
 * pending counter load or the motor power. phase_ holds the state shared with the base class,
 * which leaves homing, the target adjustment and the end of a move to the overrides here.
 * SetEncoder works from another thread: it posts its request through atomics and waits on the
 * axis's completion.
 */
#include "devices/ktb/ktb196.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "fieldbus/access/acc_dev.h"
#include "fieldbus/access/acc_manager.h"

namespace {

constexpr KtbRxPdo kRx[] = {{0x180, 0}, {0x280, 0}, {0x380, kRxDirect}};
constexpr uint16_t kTx[] = {0x200, 0x300};
constexpr int kInputPdo = 1;
// Bit numbers count from 0 in the second received PDO: in kIOList 3 + 13 + 1 = 17 bits stand
// before "Home", and 1 + 2 + 1 more bring "Ready" to 21.
constexpr int kHomeSwitch = 17, kReady = 21;
constexpr int64_t kHomeParametersMs = 500;
constexpr uint16_t kLimitsEnabled = 0x0080;

const IOPoint kIOList[] = {
    {100, "Status and inputs"},
    {101, nullptr},
    {1, "Execute"},
    {1, nullptr},
    {1, "Error bit"},
    {1, "Pos.sent"},
    {1, "No parms"},
    {6, nullptr},
    {1, "No Env. Sensors"},
    {1, "Ref.Done"},
    {1, "Emergency"},
    {2, nullptr},
    {8, "Error"},
    {8, "Parm error"},
    {-32, "Encoder"},
    {102, nullptr},
    {1, "D.IN:1"},
    {1, "D.IN:2"},
    {1, "D.IN:3"},
    {13, nullptr},
    {1, nullptr},
    {1, "Home"},
    {2, nullptr},
    {1, "Dout Failure"},
    {1, "Ready"},
    {100, "Cmds and outputs"},
    {111, nullptr},
    {1, "Relative Pos."},
    {1, "Absolute Pos."},
    {1, "Start Jog"},
    {1, "Stop Jog"},
    {1, "Home"},
    {1, "Unlock Brake"},
    {1, "Run"},
    {1, "Reset Error"},
    {1, "Abort op"},
    {1, "Req encoder"},
    {1, "Set encoder"},
    {5, nullptr},
    {15, "Speed"},
    {1, "Reverse"},
    {-32, "Target Pos."},
    {112, nullptr},
    {1, "D.OUT:1"},
    {1, "D.OUT:2"},
    {0, nullptr},
};

// The index is the bit number in the command word, in the order of the command rows of kIOList.
// LogCommandChanges reads up to kSetEncoder, so a name is needed for every bit up to there.
constexpr const char* kCommandNames[] = {"RELPOS ", "ABSPOS ",       "START_JOG ", "STOP_JOG ",
                                         "HOME ",   "UNLOCK BRAKE ", "MOTOR_RUN ", "RESET ",
                                         "ABORT ",  "REQ_ENCODER",   "SET_ENCODER"};

}  // namespace

const KtbClass KTB196::kClass{"KTB196", 8, "KT196", kRx, kTx, KtbUpdateRule::Different};

std::unique_ptr<KTB196> KTB196::Create(const char* name, int unit, const char* spec) {
    return std::make_unique<KTB196>(AccManager(), name, unit, spec);
}

KTB196::KTB196(ACC_MANAGER& manager, const char* driverName, int unit, const char* spec)
    : KtbMotorBoard(manager, kClass, driverName, unit, spec, {JOG_INIT, MOVE_INIT}, "Invert home switch") {
    DescribeImage(kIOList, sizeof kIOList);
    // The names have to keep the order of enum State, since phase_ holds the enum's number:
    // MOVE_RESET_ENCODER is 19 and therefore the twentieth name.
    phase_.SetStates(name.c_str(),
                     "IDLE, HOME_INIT, HOME_WAIT_SDO, HOME_WAIT_POWER, HOME_WAIT_EXEC, "
                     "HOME_WAIT_END, HOME_END, JOG_INIT, JOG_START, JOG_WAIT_ENABLE, "
                     "JOG_WAIT_EXEC, JOG_WAIT_RELEASE, JOG_WAIT_END, JOG_END, MOVE_INIT, "
                     "MOVE_WAIT_POWER, MOVE_START, MOVE_WAIT, MOVE_END, MOVE_RESET_ENCODER");
}

// ---- Configuration and queries ----

int KTB196::SetConfigValues(const char* key, std::span<const int32_t> values) {
    // The brake, direction and home-switch options are read by Startup alone, so a change waits
    // for the next start-up; the round-up and the brake override are read while the axis runs.
    const int32_t value = Value(values, 0);
    if (SameKey(key, "Encoder")) return SetEncoder(value) ? 1 : 0;
    if (SameKey(key, "PowerTimeout")) powerTimeout_ = value;
    if (SameKey(key, "EncoderRoundUp")) roundUp_ = value;
    if (SameKey(key, "ReverseDirection")) reverseDirection_ = value;
    if (SameKey(key, "InvertHomeSwitch")) invertHomeSwitch_ = value != 0;
    if (SameKey(key, "Brake")) brake_ = value != 0;
    if (SameKey(key, "BrakeOverride")) brakeOverride_ = value != 0;
    return 1;
}

bool KTB196::SetEncoder(int32_t value) {
    ZRFaxis& a = Axis0();
    // The value and the reset must come before encoderRequest_ is raised. The automation thread
    // may act on the flag at once: it would load an old value, or its completion.set() would be
    // wiped by a late reset and the wait would run out.
    encoderValue_ = value;
    a.completion.reset();
    encoderRequest_ = true;
    // A negative axis time-out becomes a wait of zero, which only looks whether completion is
    // already set.
    const bool done = a.completion.wait(std::chrono::milliseconds(std::max(AxisTimeout(), 0)));
    if (!done) Log("Encoder %d: the board did not take it in time", value);
    // The settling pause is taken after a time-out as well.
    if (device != nullptr) device->manager().clock().sleepFor(std::chrono::milliseconds(kEncoderSettleMs));
    return done;
}

bool KTB196::QueryText(const char* key, std::string& text, int) {
    if (SameKey(key, "ErrorMessage") || SameKey(key, "WarningMessage")) text.clear();
    return false;
}

// ---- Mapping ----

// ---- Cycle ----

void KTB196::ProcessInputs() {
    ZRFaxis& a = Axis0();
    a.actualPosition = Encoder();
    a.status[kStRefDone] = Status(kRefDone);
    a.status[kStEmergency] = Status(kPowerMissing);
    const bool ready = RxBit(kInputPdo, kReady);
    a.status[kStReady] = ready;
    // A motor that is not ready shows up as an active halt switch.
    a.switches[kSwHalt] = !ready;
    // The switch is passed on as received; its inversion is an option of the board, written in
    // Startup.
    a.switches[kSwHome] = RxBit(kInputPdo, kHomeSwitch);
}

void KTB196::Execute() {
    if (Logs(3)) {
        LogCommandChanges();
        LogStatusChanges();
    }
    // Both brake bits are set again in each pass, because the end of a sequence may clear the
    // whole command word.
    SetCommandBit(kUnlockBrake, Axis0().commands[kCmdUnlockBrake] != 0);
    SetTxBit(0, kBrakeOverrideBit, brakeOverride_);
    FollowSoftwareLimits();
    // A counter load uses the target field that moves use too, so it waits until no sequence is
    // active. The run bit follows the power command only when neither is under way.
    if (!StepSequences()) {
        if (encoderRequest_)
            SetEncoderStep();
        else
            SetCommandBit(kRun, Axis0().commands[kCmdPower] != 0);
    }
    AcknowledgeErrors();
}

// The handshake takes several passes: the first raises the bit and puts the value into the target
// field, later ones wait for the Execute status before dropping the bit. A request that outlasts
// SetEncoder's wait is still completed here.
void KTB196::SetEncoderStep() {
    if (!CommandBit(kSetEncoder)) {
        SetCommandBit(kSetEncoder, true);
        SetTarget(encoderValue_);
    } else if (Status(kExecute)) {
        SetCommandBit(kSetEncoder, false);
        encoderRequest_ = false;
        Axis0().completion.set();
    }
}

// The reset bit doubles as the memory that the present error was logged, which avoids a trace line
// in every pass. Dropping it once the error is gone lets the next error raise it anew.
void KTB196::AcknowledgeErrors() {
    if (!Status(kErrorBit)) {
        SetCommandBit(kResetError, false);
    } else if (!CommandBit(kResetError)) {
        SetCommandBit(kResetError, true);
        Trace(1, "Error code: %d ", BoardError());
    }
}

void KTB196::LogCommandChanges() {
    const uint16_t command = CommandWord();
    if (command == loggedCommands_) return;
    loggedCommands_ = command;
    std::string names;
    // A word of 0x0041 has bits 0 and 6 set and logs "RELPOS MOTOR_RUN ".
    for (int bit = 0; bit <= kSetEncoder; ++bit)
        if ((command >> bit) & 1) names += kCommandNames[bit];
    Log("cmds: %s", names.c_str());
}

void KTB196::EndActions(AxisFlag flag) {
    switch (flag) {
        case kFlagHome:
            SetCommandBit(kHome, false);
            break;
        case kFlagJog:
            SetCommandBit(kStopJog, false);
            break;
        // A move may end while its counter reset is still pending, so kSetEncoder is dropped along
        // with the two move bits.
        default:
            SetCommandBit(kRelativePos, false);
            SetCommandBit(kAbsolutePos, false);
            SetCommandBit(kSetEncoder, false);
            Axis0().actualPosition = Encoder();
            break;
    }
    // Without a power time-out the run bit goes too; Execute sets it again from the power command
    // once no sequence is active.
    if (powerTimeout_ == 0) SetCommandWord(0);
}

// ---- Home: the board searches the switch ----

void KTB196::WriteHomeSpeeds() {
    // The assignment inside the argument records what was sent, so an unchanged speed costs no
    // transfer.
    const ZRFaxis& a = Axis0();
    if (a.homeHighSpeed != homeHighSpeed_) WriteMotor(12, 2, homeHighSpeed_ = a.homeHighSpeed);
    if (a.homeLowSpeed != homeLowSpeed_) WriteMotor(13, 2, homeLowSpeed_ = a.homeLowSpeed);
}

void KTB196::HomeSequence() {
    switch (phase_) {
        case IDLE:
        case HOME_INIT:
            WriteHomeSpeeds();
            SetCommandBit(kRun, true);
            Trace(2, "Home request");
            EnterWithTimer(HOME_WAIT_SDO);
            break;
        case HOME_WAIT_SDO:
            // The home command is held back for 500 ms after the speeds were written and the motor
            // was switched on.
            if (Elapsed() >= kHomeParametersMs) EnterWithTimer(HOME_WAIT_POWER);
            break;
        case HOME_WAIT_POWER:
            SetCommandBit(kHome, true);
            EnterWithTimer(HOME_WAIT_EXEC);
            break;
        default:
            // The base class handles the remaining home states, told here where they begin.
            HomeLastStates(HOME_WAIT_EXEC, 0);
            break;
    }
}

// ---- Move: the encoder round-up ----

void KTB196::AdjustMoveTarget() {
    const int32_t target = TargetPosition();
    const int32_t encoder = Encoder();
    // With a round-up of 1000, an encoder at 700 and a target of 100, the target becomes 1100 and
    // the axis keeps going forward; a negative round-up mirrors this. Just one turn is added, so
    // the target must lie less than a turn behind the encoder.
    if ((roundUp_ > 0 && target < encoder) || (roundUp_ < 0 && encoder < target)) {
        Trace(2, "Roundup adjustment: encoder=%d cur_pos=%d new_pos=%d", encoder, target, target + roundUp_);
        SetTarget(target + roundUp_);
    }
}

void KTB196::MoveEnd() {
    if (phase_ == MOVE_RESET_ENCODER) {
        if (Status(kExecute)) {
            SetCommandBit(kSetEncoder, false);
            FinishMove();
        } else if (Elapsed() >= AxisTimeout()) {
            Trace(1, "Encoder Reset Timeout!");
            Fail(kFlagMove, kErrMoveTimeout, 1);
        }
        return;
    }
    SetCommandBit(kRelativePos, false);
    SetCommandBit(kAbsolutePos, false);
    // Clearing the word has to come before kSetEncoder is raised below, or it would wipe that
    // request.
    if (powerTimeout_ == 0) SetCommandWord(0);
    // This exit also keeps a zero round-up away from the modulo below.
    if (roundUp_ == 0) {
        FinishMove();
        return;
    }
    SetCommandBit(kSetEncoder, true);
    // The target 1100 of the example gives 1100 % 1000 = 100, the position first asked for. The
    // remainder keeps the target's sign, so negative turns work alike.
    SetTarget(TargetPosition() % roundUp_);
    EnterWithTimer(MOVE_RESET_ENCODER);
}

// Moves without a round-up and moves whose counter was reset both end here; the position is read
// again because the reset has changed the counter.
void KTB196::FinishMove() {
    Axis0().completion.set();
    phase_ = IDLE;
    Axis0().actualPosition = Encoder();
    SetFlag(0, kFlagMove, 0);
}

// ---- Start-up ----

int KTB196::Startup() {
    if (device == nullptr) return kKtbStarted;
    if (const int result = StartFamily(); result != kKtbStarted) return result;
    device->StartNode();
    WriteMotor(5, 2, 10000);
    WriteMotor(7, 2, 2000);
    WriteMotor(8, 2, 2000);
    // The default is set before a configuration file is loaded, since the word built below starts
    // from axisConfig_ whichever branch ran.
    axisConfig_ = 0x2800;
    if (!configFile_.empty()) {
        if (const int result = LoadConfiguration(); result != kKtbStarted) return result;
    } else {
        // Forgetting the last written speeds makes WriteHomeSpeeds send them again, even if an
        // earlier start-up had sent the same ones.
        homeHighSpeed_ = homeLowSpeed_ = -1;
        WriteHomeSpeeds();
        if (Firmware() > 105) WriteMotor(40, 1, invertHomeSwitch_ ? 1 : 0);
    }
    // With brake, limits and reversed direction all in use, 0x2800 becomes 0x6888.
    uint16_t config = axisConfig_;
    if (brake_) config |= kBrakePresent;
    const ZRFaxis& a = Axis0();
    // Equal limits mean that the axis has no software limits.
    if (a.lowerLimit != a.upperLimit) {
        config |= kLimitsEnabled;
        limitsEnabled_ = true;
        WriteMotor(17, 4, lowerLimit_ = a.lowerLimit);
        WriteMotor(18, 4, upperLimit_ = a.upperLimit);
    }
    if (reverseDirection_ != 0) config |= kReverseDirection;
    WriteAxisConfiguration(config);
    return kKtbStarted;
}
