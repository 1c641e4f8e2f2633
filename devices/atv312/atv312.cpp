/*
 * Drives one inverter through two 64-bit words that mirror its PDOs: the received one gives
 * status, speed and inputs, the sent one carries command, speed reference and outputs. In a cycle
 * ProcessInputs copies status to axis 0, Execute reports emergencies and advances the jog phase,
 * and PrepareOutputs applies what other threads asked for through atomic flags. The jog phase
 * first leads the inverter through its CiA 402 states, then follows the jog speed until the
 * request ends and waits for standstill. Startup resets faults before it configures the PDOs.
 * Without a device the driver still exists, but its fieldbus steps do nothing.
 */
#include "devices/atv312/atv312.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "fieldbus/access/acc_dev.h"
#include "fieldbus/access/acc_manager.h"

namespace {

// Command words of the CiA 402 device control.
constexpr uint16_t kShutdown = 6;
constexpr uint16_t kSwitchOn = 7;
constexpr uint16_t kEnableOperation = 15;
constexpr uint16_t kFaultReset = 0x80;

constexpr uint16_t kVersionObject = 0x2003;
constexpr uint16_t kStoreObject = 0x2037;
constexpr int32_t kStoreParameters = 2;

constexpr int kStatusPdo = 1;  // received and sent PDO 6 of the inverter, the second of each image

// Packs a CANopen mapping entry: index in the upper 16 bits, subindex in the next 8, length in
// bits in the lowest 8. Map(0x6041, 0, 16) gives 0x60410010.
constexpr uint32_t Map(uint16_t index, uint8_t subindex, uint8_t bits) {
    return uint32_t{index} << 16 | uint32_t{subindex} << 8 | bits;
}

const AccPdoCommunication kCommunication[] = {
    {2, 1, -1, -1, -1, 10000},
    {2, 6, 0x280, 255, 0, 60000},
    {1, 6, 0x300, 255, 0, -1},
    {0, 0, 0, 0, 0, 0},
};
// Four objects of 16 bits fill the 8 bytes of a PDO, and their order fixes the byte offsets used
// throughout the driver. Received: status word at 0, inputs at 2, actual velocity at 4, analog
// input at 6. Sent: control word at 0, target velocity at 2, relays at 4, analog output at 6.
// Reordering a row means changing those offsets and kIOList too.
const AccPdoMapping kMapping[] = {
    {2, 6, {Map(0x6041, 0, 16), Map(0x2016, 41, 16), Map(0x6044, 0, 16), Map(0x2016, 43, 16)}},
    {1, 6, {Map(0x6040, 0, 16), Map(0x6042, 0, 16), Map(0x2016, 41, 16), Map(0x2016, 62, 16)}},
    {0, 0, {}},
};

// The inverter's dictionary for the dumps; only its first entry is named here.
const DictionaryEntry kDictionary[] = {
    {0x6042, 0, {}, "Target velocity"},
    {0, 0, {}, ""},
};

// From "Ready" to "A.IN:1" the widths add up to 64, the bits of the received PDO from the lowest
// up; from the second "On" to "A.OUT:1" they do the same for the sent one. Nameless entries fill
// the gaps, and the two speeds, which the driver reads as signed, have -16.
const IOPoint kIOList[] = {
    {100, "Status and inputs"},
    {102, nullptr},
    {1, "Ready"},
    {1, "On"},
    {1, "Enable"},
    {1, "Fault"},
    {1, "Vset"},
    {1, "QuickStop"},
    {1, "Disabled"},
    {1, "Warning"},
    {1, nullptr},
    {1, "Remote"},
    {1, "Ref. Speed"},
    {1, "LFRD"},
    {2, nullptr},
    {1, "Stop key"},
    {1, "Reverse"},
    {1, "D.IN:1"},
    {1, "D.IN:2"},
    {1, "D.IN:3"},
    {1, "D.IN:4"},
    {1, "D.IN:5"},
    {1, "D.IN:6"},
    {10, nullptr},
    {-16, "Actual speed"},
    {16, "A.IN:1"},
    {100, "Cmds and outputs"},
    {112, nullptr},
    {1, "On"},
    {1, "Power"},
    {1, "QuickStop"},
    {1, "Enable"},
    {3, nullptr},
    {1, "Reset faults"},
    {3, nullptr},
    {1, "Reverse"},
    {1, "Stop"},
    {1, "Inj. stop"},
    {1, "Fast stop"},
    {1, nullptr},
    {-16, "Speed"},
    {8, nullptr},
    {1, "Relay:1"},
    {1, "Relay:2"},
    {1, "Relay:3"},
    {5, nullptr},
    {16, "A.OUT:1"},
    {0, nullptr},
};

// The texts of the status word's bits in the log: for a set bit and for a clear one.
struct StatusText {
    const char* set;
    const char* clear;
};
// Bits 5, 9 and 15 have a text for the clear state, so a status of 0 reads "QSTOP FLO FWD" and
// 0x0231 reads "READY VSET FWD".
constexpr StatusText kStatusTexts[16] = {
    {"READY ", ""},    {"ON ", ""},    {"ENABLE ", ""}, {"FAULT ", ""}, {"VSET ", ""}, {"", "QSTOP "},
    {"DISABLED ", ""}, {"ALARM ", ""}, {"BIT8", ""},    {"", "FLO "},   {"REF ", ""},  {"LFRD ", ""},
    {"BIT12", ""},     {"BIT13", ""},  {"STOP ", ""},   {"REV", "FWD"},
};

}  // namespace

// ---- Construction ----

std::unique_ptr<ATV312> ATV312::Create(const char* name, int unit, const char* spec) {
    return std::make_unique<ATV312>(AccManager(), name, unit, spec);
}

ATV312::ATV312(ACC_MANAGER& manager, const char* driverName, int unit, const char* spec) {
    SetName(driverName ? driverName : "");
    unitId = unit;
    device = manager.CreateDevice(name.c_str(), spec ? spec : "", this);
    AddProcessImage();
    AddMonitorList();
    const std::string phaseName = name + "::Jog";
    jog_.SetStates(phaseName.c_str(), {"IDLE", "POWER", "WAIT EXEC", "WAIT RELEASE", "WAIT END", "END"});
    AddDictionary(kDictionary, "ccr");
}

void ATV312::AddProcessImage() {
    if (device == nullptr) return;
    device->nodeFlags = kNodeResetAtConnect | kNodeGuarding;
    device->AddRxPDO(&rx_[0], 0x180, kRxDirect);
    // The second PDO of each direction must stay second, because kStatusPdo indexes rx_, tx_ and
    // the device's own list. Its identifiers 0x280 and 0x300 appear again in kCommunication.
    device->AddRxPDO(&rx_[1], 0x280, kRxDirect);
    device->AddTxPDO(&tx_[0], 0x200);
    device->AddTxPDO(&tx_[1], 0x300);
}

void ATV312::AddMonitorList() {
    SetIOList(kIOList, sizeof kIOList);
    if (device != nullptr) device->SetIOList(kIOList, sizeof kIOList);
}

// ---- Process image ----

void ATV312::SetField(int byte, uint16_t value) {
    uint64_t& word = tx_[kStatusPdo];
    // Clears just the 16 bits at the byte offset and keeps the neighbouring fields: for byte 2 the
    // mask is 0xFFFF0000.
    const uint64_t mask = uint64_t{0xFFFF} << (8 * byte);
    word = (word & ~mask) | (uint64_t{value} << (8 * byte));
}

void ATV312::SetSpeed(int32_t speed) {
    // 40000 is held at 32767; the cast alone would wrap it to -25536 and reverse the motor.
    const int32_t held =
        std::clamp<int32_t>(speed, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max());
    SetField(2, static_cast<uint16_t>(held));
}

// The jog speed of axis 0, negative for a negative direction (0 or a negative byte).
int32_t ATV312::JogSpeed() const {
    const int32_t speed = axes[0].jogSpeed;
    // The direction byte is read as signed, so 0xFF counts as -1.
    return static_cast<int8_t>(axes[0].jogDirection.load()) > 0 ? speed : -speed;
}

// ---- Configuration ----

int ATV312::SetConfig(const char* key, int32_t value, int32_t) {
    if (SameKey(key, "Terminal Control")) {
        terminalControl_ = value != 0;
        // Only noted here, since the image belongs to the automation thread. Switching terminal
        // control off leaves the speed reference as it is.
        if (value != 0) terminalSpeedPending_ = true;
    }
    return 1;
}

int ATV312::SetConfigText(const char* key, const char* text) {
    if (SameKey(key, "ConfigFile")) configFile_ = text ? text : "";
    return 1;
}

bool ATV312::ResetFault(int) {
    if (device == nullptr) return true;
    os::Clock& clock = device->manager().clock();
    // The inverter resets a fault on the rising edge of bit 7, so the bit goes to 0 first; if it
    // already stood at 1, writing 0x80 would make no edge. The two pauses keep the caller here for
    // at least a second.
    device->WriteValue(0x6040, 0, 2, 0, nullptr);
    clock.sleepFor(kResetPause);
    device->WriteValue(0x6040, 0, 2, kFaultReset, nullptr);
    clock.sleepFor(kResetPause);
    device->WriteValue(0x6040, 0, 2, 0, nullptr);
    // The inverter now holds a control word of 0: the next cycle sends the image's again.
    controlWritten_ = true;
    return true;
}

// ---- Mapping slots ----

void ATV312::MapDigitalInput(int, int index, std::atomic<uint8_t>* variable) {
    // Input 1 is bit 0 of byte 2 and input 6 is bit 5; other indexes map nothing. Byte addresses
    // into the image match the shifts of Field and SetField only on a little-endian machine.
    if (index >= 1 && index <= 6) AddInputBit(variable, ImageBytes(rx_[kStatusPdo]) + 2, index - 1);
}

void ATV312::MapDigitalOutput(int, int index, std::atomic<uint8_t>* variable) {
    // Relay 1 is bit 0 of byte 5, which is bit 8 of the third mapped object and bit 40 of the
    // image.
    if (index >= 1 && index <= 3) AddOutputBit(ImageBytes(tx_[kStatusPdo]) + 5, variable, index - 1);
}

void ATV312::MapAnalogInput(int, int index, std::atomic<uint16_t>* variable) {
    if (index == 1) AddInputWord(variable, ImageBytes(rx_[kStatusPdo]) + 6);
}

void ATV312::MapAnalogOutput(int, int index, std::atomic<uint16_t>* variable) {
    if (index == 1) AddOutputWord(ImageBytes(tx_[kStatusPdo]) + 6, variable);
}

// ---- Cycle ----

void ATV312::ProcessInputs() {
    // While the inverter is not connected, the axis keeps its last speed and status.
    if (device == nullptr || !device->connected) return;
    ZRFaxis& a = axes[0];
    // For this driver the axis's reserved field carries the actual speed.
    a.reserved = ActualSpeed();
    a.status[kStReady] = StatusBit(0);
    a.status[kStFault] = StatusBit(3);
}

void ATV312::Execute() {
    HandleEmergency();
    if (terminalControl_) {
        SetCommand(CommandWord() | kTerminalControlBit);
    } else {
        // The bit is cleared before the jog step, which may write a whole new command word. The
        // second condition below keeps the phase running after the jog flag drops, so that it can
        // still bring the speed to 0 and wait for standstill.
        SetCommand(CommandWord() & ~kTerminalControlBit);
        if (Flag(0, kFlagJog) || jog_ != IDLE) JogStep();
    }
    if (Level(4)) LogStatusChange();
}

void ATV312::PrepareOutputs() {
    // exchange takes a request exactly once; one that arrives after it waits for the next cycle.
    if (terminalSpeedPending_.exchange(false)) SetSpeed(axes[0].jogSpeed);
    if (controlWritten_.exchange(false) && device != nullptr) {
        ACC_PDO& entry = device->tx[kStatusPdo];
        // Stores the complement of the masked image, which differs from it in every bit, so the
        // entry cannot pass for already sent: a masked control word of 0x000F is kept as 0xFFF0.
        entry.value.store(~((tx_[kStatusPdo] & entry.andMask) | entry.orMask), std::memory_order_relaxed);
    }
}

void ATV312::HandleEmergency() {
    if (device == nullptr) return;
    // Taking the code and clearing it in one step reports an emergency once and loses none that
    // arrives in between.
    const uint16_t code = device->emcyCode.exchange(0);
    if (code != 0) SetError(kErrDeviceFailure, code, device->emcyRegister, 0);
}

void ATV312::LogStatusChange() {
    const uint16_t status = StatusWord();
    // loggedStatus_ starts at 0, so a first status of 0 is not logged. It also stands still while
    // the log level is below 4.
    if (status == loggedStatus_) return;
    loggedStatus_ = status;
    std::string bits;
    for (int bit = 0; bit < 16; ++bit)
        bits += (status >> bit) & 1 ? kStatusTexts[bit].set : kStatusTexts[bit].clear;
    Log("etad: 0x%X: %s", status, bits.c_str());
}

// ---- Jog phase ----

void ATV312::JogStep() {
    const bool jogging = Flag(0, kFlagJog) != 0;
    switch (jog_) {
        case IDLE:
            JogIdleStep();
            break;
        case WAIT_RELEASE:
            if (jogging) {
                // Written again in each cycle, so a new jog speed or direction takes effect during
                // the jog.
                SetSpeed(JogSpeed());
                break;
            }
            SetSpeed(0);
            if (Level(4)) Log("Jog Released");
            jog_ = WAIT_END;
            break;
        case WAIT_END:
            if (jogging) {
                SetSpeed(JogSpeed());
                // A new request during the slowdown takes the motor up again without passing
                // through IDLE, and no completion is signalled for the first one.
                jog_ = WAIT_RELEASE;
            } else if (ActualSpeed() == 0) {
                jog_ = END;
            }
            break;
        case END:
            JogEndStep();
            break;
        default:  // POWER and WAIT EXEC are only passed through
            jog_ = IDLE;
            break;
    }
}

void ATV312::JogIdleStep() {
    // One CiA 402 transition per call, chosen by what the status word reports: disabled gets 6,
    // ready gets 7, ready and switched on gets 15. In other states, such as a fault, the command
    // is left alone and the phase stays in IDLE.
    if (StatusBit(6)) {  // switch-on disabled
        SetCommand(kShutdown);
        return;
    }
    if (StatusBit(0) && StatusBit(1)) {
        const int32_t speed = JogSpeed();
        // Speed and enable command lie in the same PDO, so the motor is enabled with its reference
        // already set.
        SetSpeed(speed);
        if (Level(2)) Log("%s Jog Request Speed=%d", speed < 0 ? "Negative" : "Positive", SpeedReference());
        SetCommand(kEnableOperation);
        jog_ = POWER;
        jog_ = WAIT_RELEASE;
        return;
    }
    if (StatusBit(0)) SetCommand(kSwitchOn);
}

void ATV312::JogEndStep() {
    if (Level(2)) Log("Jog Execution done");
    axes[0].completion.set();
    SetFlag(0, kFlagJog, 0);
    // Command 7 ends operation but leaves the inverter switched on, so the next jog can go
    // straight to the enable command.
    SetCommand(kSwitchOn);
    jog_ = IDLE;
}

// ---- Start-up ----

int ATV312::Startup() {
    if (device == nullptr) return 0;
    // Runs before the PDOs are configured and sets controlWritten_, so the first output step
    // afterwards renews the control word.
    ResetFault(0);
    device->ConfigurePDOs(kCommunication, kMapping);
    if (!configFile_.empty()) {
        bool changed = false;
        if (const int result = LoadConfigFile(configFile_.c_str(), true, &changed); result != 0)
            return result;
        // The store command is written only when loading changed something; an unchanged
        // configuration skips it.
        if (changed) device->WriteValue(kStoreObject, 5, 2, kStoreParameters, nullptr);
    }
    ReadVersion();
    SetSpeed(0);
    // Drops a speed request that SetConfig left before start-up, which would otherwise overwrite
    // the 0 just set.
    terminalSpeedPending_ = false;
    return 0;
}

// Each nibble is printed as a decimal number: 0x1234 gives "ATV312 V1.2 IE34".
std::string ATV312::VersionText(uint16_t word) {
    char text[32];
    std::snprintf(text, sizeof text, "ATV312 V%d.%d IE%d%d", (word >> 12) & 0xF, (word >> 8) & 0xF,
                  (word >> 4) & 0xF, word & 0xF);
    return text;
}

void ATV312::ReadVersion() {
    uint8_t bytes[2] = {};
    if (device->ReadObject(kVersionObject, 3, sizeof bytes, bytes, nullptr) == 0) return;
    // CANopen sends the low byte first: 0x34, 0x12 becomes 0x1234. When the read fails, the
    // version stays as it was.
    SetVersion(VersionText(static_cast<uint16_t>(bytes[0] | bytes[1] << 8)));
}
