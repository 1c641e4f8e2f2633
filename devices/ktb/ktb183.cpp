/*
 * Runs a one-axis motor board that also carries level sensors, environment sensors and valves.
 * ProcessInputs copies switches, encoder and ready state from the received PDOs into axis 0;
 * Execute advances a running sequence or, when none runs, lets the power command drive the run
 * bit. Homing is a chain of phases: write parameters, jog until the home switch closes, stop, wait
 * for the jog to end, then start the board's own home. Startup picks the ready mask by firmware,
 * writes the configuration and fills missing ramps with values read from the board.
 */
#include "devices/ktb/ktb183.h"

#include <strings.h>

#include "fieldbus/access/acc_dev.h"
#include "fieldbus/access/acc_manager.h"

namespace {

constexpr KtbRxPdo kRx[] = {{0x180, 0}, {0x280, 0}, {0x380, kRxDirect}};
constexpr uint16_t kTx[] = {0x200, 0x300};
constexpr int kInputPdo = 1;   // the second received PDO: sensors, switches, environment
constexpr int kOutputPdo = 1;  // the second sent PDO: the valves

// Bits of the second received PDO.
constexpr int kHomeSwitch = 17, kLimitHigh = 18, kLimitLow = 19;

constexpr int64_t kHomeParametersMs = 500;
constexpr int64_t kHomeBeginTimeoutMs = 1600;
constexpr int64_t kHomeSearchEndMs = 20;
constexpr uint16_t kNoRefreshBits = 0x0003;

// Widths are in bits and run on from each PDO code, so they give positions: in the second received
// PDO the 16 level bits put Aux In at bit 16, Home at 17 and the limits at 18 and 19, while
// Temperature and Humidity start at 32 and 40. The bit constants above and ProcessInputs use the
// same offsets, so a changed width must be matched there.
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
    {1, "STO"},
    {2, nullptr},
    {8, "Error"},
    {8, "Parm error"},
    {32, "Encoder"},
    {100, "Level sensors"},
    {102, nullptr},
    {1, "Min Level 1"},
    {1, "Max Level 1"},
    {1, "Min Level 2"},
    {1, "Max Level 2"},
    {1, "Min Level 3"},
    {1, "Max Level 3"},
    {1, "Min Level 4"},
    {1, "Max Level 4"},
    {1, "Min Level 5"},
    {1, "Max Level 5"},
    {1, "Min Level 6"},
    {1, "Max Level 6"},
    {1, "Min Level 7"},
    {1, "Max Level 7"},
    {1, "Min Level 8"},
    {1, "Max Level 8"},
    {100, "Status and inputs"},
    {1, "Aux In"},
    {1, "Home"},
    {1, "Limit H"},
    {1, "Limit L"},
    {1, "Dout Failure"},
    {1, "Ready"},
    {1, nullptr},
    {1, "Mot.Pwr.Supply"},
    {8, nullptr},
    {8, "Temperature"},
    {8, "Humidity"},
    {16, "PTC"},
    {100, "Cmds and parms"},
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
    {1, "Encoder req"},
    {6, nullptr},
    {15, "Speed"},
    {1, "Reverse"},
    {32, "Target Pos."},
    {100, "Valves"},
    {112, nullptr},
    {1, "Vi 1"},
    {1, "Vi 2"},
    {1, "Vi 3"},
    {1, "Vi 4"},
    {1, "Vr 1"},
    {1, "Vr 2"},
    {1, "Vr 3"},
    {1, "Vr 4"},
    {1, "Vi 5"},
    {1, "Vi 6"},
    {1, "Vi 7"},
    {1, "Vi 8"},
    {1, "Vr 5"},
    {1, "Vr 6"},
    {1, "Vr 7"},
    {1, "Vr 8"},
    {0, nullptr},
};

int32_t OrCached(int32_t value, int32_t cached) {
    return value != 0 ? value : cached;
}

}  // namespace

const KtbClass KTB183::kClass{"KTB183", 6, "KT183", kRx, kTx, KtbUpdateRule::Ktb183};

std::unique_ptr<KTB183> KTB183::Create(const char* name, int unit, const char* spec) {
    return std::make_unique<KTB183>(AccManager(), name, unit, spec);
}

KTB183::KTB183(ACC_MANAGER& manager, const char* driverName, int unit, const char* spec)
    : KtbMotorBoard(manager, kClass, driverName, unit, spec, {JOG_INIT, MOVE_INIT}, "Spare") {
    DescribeImage(kIOList, sizeof kIOList);
    phase_.SetStates(name.c_str(),
                     "IDLE, HOME_INIT, HOME_SET_PARMS, HOME_SEARCH_START, HOME_SEARCH_WAIT, "
                     "HOME_SEARCH_END, HOME_EXECUTE, HOME_WAIT_EXEC, HOME_WAIT_END, HOME_END, "
                     "JOG_INIT, JOG_START, JOG_WAIT_ENABLE, JOG_WAIT_EXEC, JOG_WAIT_RELEASE, "
                     "JOG_WAIT_END, JOG_END, MOVE_INIT, MOVE_WAIT_POWER, MOVE_START, MOVE_WAIT, "
                     "MOVE_END");
}

// ---- Configuration and queries ----

int KTB183::SetConfigValues(const char* key, std::span<const int32_t> values) {
    // Values are only stored here; the threshold is written to the board in Startup, so a later
    // change waits for the next start. Unknown keys are passed over and also give 1.
    if (SameKey(key, "PowerTimeout")) powerTimeout_ = Value(values, 0);
    if (SameKey(key, "AI Threshold")) aiThreshold_ = Value(values, 1);
    return 1;
}

// Returns false for every key. Missing driver power is tested before the ready bit, so it wins
// when both apply; an unknown key leaves text as it was.
bool KTB183::QueryText(const char* key, std::string& text, int) {
    if (SameKey(key, "ErrorMessage")) {
        text.clear();
    } else if (SameKey(key, "WarningMessage")) {
        const ZRFaxis& a = axes[0];
        text = a.status[kStEmergency] ? "Driver power missing" : !a.status[kStReady] ? "Motor disabled" : "";
    }
    return false;
}

void* KTB183::QueryAddress(const char* key) {
    if (SameKey(key, "D.OUT PDO Address")) return &Tx(kOutputPdo);
    if (SameKey(key, "D.IN PDO Address")) return &Rx(kInputPdo);
    if (SameKey(key, "ENV Status Address")) return environment_.data();
    return nullptr;
}

// ---- Mapping ----

void KTB183::BindStatus(int axis, const char* statusName, std::atomic<uint8_t>* variable) {
    static constexpr const char* kNames[] = {"Aux In", "Home", "Limit H", "Limit L"};
    for (int k = 0; k < 4; ++k) {
        if (SameKey(statusName, kNames[k])) {
            // Byte 2 holds bits 16-23, so name k is PDO bit 16 + k: Limit H, k = 2, is bit 18, the
            // same as kLimitHigh. The names have to stay in bit order.
            AddInputBit(variable, RxBytes(kInputPdo) + 2, k);
            return;
        }
    }
    ZRFdrv::BindStatus(axis, statusName, variable);
}

// Inputs 1 and 2 are temperature and humidity. They are bound to environment_ rather than to the
// PDO, because the PDO packs each into one byte and the variable takes a word.
void KTB183::MapAnalogInput(int, int index, std::atomic<uint16_t>* variable) {
    if (index == 1 || index == 2)
        AddInputWord(variable, reinterpret_cast<const uint8_t*>(&environment_[index - 1]));
    else
        Log("MapAnalogInput: input %d refused", index);
}

// ---- Cycle ----

void KTB183::ProcessInputs() {
    environment_[0] = static_cast<uint16_t>(RxField(kInputPdo, 32, 8));
    environment_[1] = static_cast<uint16_t>(RxField(kInputPdo, 40, 8));
    ZRFaxis& a = Axis0();
    a.actualPosition = Encoder();
    a.status[kStRefDone] = Status(kRefDone);
    a.status[kStEmergency] = Status(kPowerMissing);
    // The field starts at bit 16, so bit 0 of the mask stands for PDO bit 16. The halt switch
    // below is the reverse of the same result, so both change together.
    const bool ready = (RxField(kInputPdo, 16, 16) & ReadyMask()) != 0;
    a.status[kStReady] = ready;
    a.switches[kSwHalt] = !ready;
    a.switches[kSwHome] = Input(kHomeSwitch);
    a.switches[kSwPosLimit] = Input(kLimitHigh);
    a.switches[kSwNegLimit] = Input(kLimitLow);
}

void KTB183::Execute() {
    if (Logs(3)) LogStatusChanges();
    SetCommandBit(kUnlockBrake, Axis0().commands[kCmdUnlockBrake] != 0);
    if (!StepSequences()) IdleStep();
    // Reset follows the error bit: on while the board reports an error, off once it clears. Being
    // written last, it holds whatever a sequence step did to the command word.
    SetCommandBit(kResetError, Status(kErrorBit));
}

// Called only in cycles where StepSequences returned false. Software limits need a referenced
// position, hence the test; the run bit follows the power command here, while homing sets it
// itself.
void KTB183::IdleStep() {
    if (Status(kRefDone)) FollowSoftwareLimits();
    SetCommandBit(kRun, Axis0().commands[kCmdPower] != 0);
}

void KTB183::WriteRamps(int32_t acceleration, int32_t deceleration) {
    WriteCachedRamps(acceleration, deceleration);
}

void KTB183::EndActions(AxisFlag flag) {
    switch (flag) {
        case kFlagHome:
            SetCommandBit(kHome, false);
            break;
        case kFlagJog:
            // Clears the whole word, run bit included; IdleStep sets that bit again from the power
            // command once no sequence runs.
            SetCommandWord(0);
            break;
        default:
            SetCommandBit(kRelativePos, false);
            SetCommandBit(kAbsolutePos, false);
            Axis0().actualPosition = Encoder();
            break;
    }
}

// ---- Home ----

void KTB183::HomeSequence() {
    ZRFaxis& a = Axis0();
    switch (phase_) {
        case IDLE:
        case HOME_INIT:
            WriteMotor(12, 2, a.homeHighSpeed);
            WriteMotor(13, 2, a.homeLowSpeed);
            WriteRamps(a.homeAcceleration, a.homeDeceleration);
            SetCommandBit(kRun, true);
            SetSpeed(a.homeHighSpeed, true);
            Trace(2, "Home");
            EnterWithTimer(HOME_SET_PARMS);
            break;
        case HOME_SET_PARMS:
            // The board gets 500 ms after the parameter writes. An axis already on the switch then
            // skips the search and goes straight to HOME_EXECUTE.
            if (Elapsed() >= kHomeParametersMs)
                EnterWithTimer(Input(kHomeSwitch) ? HOME_EXECUTE : HOME_SEARCH_START);
            break;
        case HOME_SEARCH_START:
            timer_.Start(true);
            SetCommandBit(kStartJog, true);
            SetSpeed(a.homeHighSpeed, true);
            phase_ = HOME_SEARCH_WAIT;
            break;
        case HOME_SEARCH_WAIT:
            HomeSearchWait();
            break;
        case HOME_SEARCH_END:
            HomeSearchEnd();
            break;
        case HOME_EXECUTE:
            SetCommandBit(kStopJog, false);
            SetCommandBit(kHome, true);
            EnterWithTimer(HOME_WAIT_EXEC);
            break;
        default:
            HomeLastStates(HOME_WAIT_EXEC, 2);
            break;
    }
}

void KTB183::HomeSearchWait() {
    // The start bit is held until the board answers with Execute. With Execute off at 1600 ms or
    // later the home fails at once, even if the switch has just closed, because that branch
    // returns before the switch is read.
    if (Status(kExecute)) {
        SetCommandBit(kStartJog, false);
    } else if (Elapsed() >= kHomeBeginTimeoutMs) {
        Trace(1, "Home Execution Begin Timeout (search phase)");
        Fail(kFlagHome, kErrHomeNotStarted, 0);
        return;
    }
    if (Input(kHomeSwitch)) {
        SetCommandBit(kStopJog, true);
        EnterWithTimer(HOME_SEARCH_END);
    } else if (Elapsed() >= AxisTimeout()) {
        Trace(1, "Home Execution Timeout (Sensor not found)");
        Fail(kFlagHome, kErrHomeTimeout, 1);
    }
}

// The home starts once the board reports the search jog ended: a home sent while the jog still runs
// would take the jog's "Execute" for its own and end with it, unreferenced.
void KTB183::HomeSearchEnd() {
    // Execute is not consulted for the first 20 ms after the stop. From then on the first cycle
    // with it off moves to HOME_EXECUTE.
    if (Elapsed() < kHomeSearchEndMs) return;
    if (!Status(kExecute)) {
        phase_ = HOME_EXECUTE;
    } else if (Elapsed() >= AxisTimeout()) {
        Trace(1, "Home Execution Timeout (search jog not ended)");
        Fail(kFlagHome, kErrHomeTimeout, 1);
    }
}

// ---- Start-up ----

int KTB183::Startup() {
    if (device == nullptr) return kKtbStarted;
    if (const int result = StartFamily(); result != kKtbStarted) return result;
    // Firmware 103 and 9999 get the old mask, 104 the new one. ProcessInputs takes the mask
    // through ReadyMask().
    readyMask_ = Firmware() < 104 || Firmware() == 9999 ? kReadyOldFirmware : kReadyBit;
    device->StartNode();
    WriteMotor(4, 2, 1);
    WriteMotor(5, 2, 1250);
    WriteMotor(11, 4, 100);
    WriteMotor(28, 1, 55);
    axisConfig_ = 0x2800;
    if (const int result = LoadConfiguration(); result != kKtbStarted) return result;
    // The refresh bits are added to a local copy: with a refresh of 0 ms, 0x2800 goes out as
    // 0x2803 if LoadConfiguration left it unchanged.
    uint16_t config = axisConfig_;
    if (Axis0().positionRefreshMs == 0) config |= kNoRefreshBits;
    WriteAxisConfiguration(config);
    if (aiThreshold_ != 0) WriteValue(0x2011, 16, 2, aiThreshold_, nullptr);
    uint16_t ramp = 0;
    if (ReadMotorWord(7, ramp)) acceleration_ = ramp;
    if (ReadMotorWord(8, ramp)) deceleration_ = ramp;
    ZRFaxis& a = Axis0();
    // The ramps must have been read by now. Zero counts as not set: with 300 read from the board,
    // a jog acceleration of 0 becomes 300, while one of 500 stays 500.
    for (auto* value : {&a.jogAcceleration, &a.moveAcceleration, &a.homeAcceleration})
        *value = OrCached(*value, acceleration_);
    for (auto* value : {&a.jogDeceleration, &a.moveDeceleration, &a.homeDeceleration})
        *value = OrCached(*value, deceleration_);
    return kKtbStarted;
}
