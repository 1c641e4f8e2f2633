/*
 * Drives the inverter through two process data words received and two sent, held as byte images
 * that the automation thread reads and writes. ProcessInputs turns the received status and speed
 * into axis 0's state, and Execute then takes over a pending reset, reports emergencies and steps
 * the jog. Startup runs on the caller's thread: it resets the inverter, sets up its PDOs, sends a
 * configuration file if its name differs from the stored one, and reads the two rated values.
 * Those rated values are shared atomics, because the cycle uses them to convert between axis speed
 * and inverter frequency.
 */
#include "devices/m200/m200.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>

#include "devices/base/config_file.h"
#include "fieldbus/access/acc_dev.h"
#include "fieldbus/access/acc_manager.h"

namespace {

constexpr uint16_t kControlObject = 0x2006;  // 06.042
constexpr uint8_t kControlParameter = 42;
constexpr uint16_t kNameObject = 0x200B;  // 11.079 to 11.082
constexpr uint8_t kFirstNameParameter = 79;
constexpr uint16_t kAnalogOutputStart = 0x417F;
// As a little-endian 32-bit value this goes out as the bytes 73 61 76 65, which is "save" in
// reading order.
constexpr uint32_t kSaveSignature = 0x65766173;  // "save"

// Packs a CANopen mapping entry: index in the upper 16 bits, then sub-index, then length in bits.
// Map(0x2006, 42, 16) gives 0x20062A10.
constexpr uint32_t Map(uint16_t index, uint8_t subindex, uint8_t bits) {
    return uint32_t{index} << 16 | uint32_t{subindex} << 8 | bits;
}

// Transmit PDOs 1 and 3 of the inverter (received here), its receive PDOs 1 and 3.
const AccPdoMapping kMapping[] = {
    {2, 1, {Map(0x200A, 40, 16), Map(0x2002, 1, 16)}},
    {2, 3, {Map(0x2008, 20, 16), Map(0x2007, 1, 16), Map(0x2007, 2, 16)}},
    {1, 1, {Map(0x2006, 42, 16), Map(0x2001, 21, 16)}},
    {1, 3, {Map(0x2012, 31, 16), Map(0x2012, 11, 16)}},
    {0, 0, {}},
};
// The identifiers 0x180, 0x280, 0x200 and 0x300 are also registered in AddProcessImage, so both
// places must change together. PDO 3 of the inverter uses the identifiers CANopen predefines for
// PDO 2.
const AccPdoCommunication kCommunication[] = {
    {2, 1, 0x180, 255, -1, 200}, {2, 3, 0x280, 255, -1, 200}, {1, 1, 0x200, 255, -1, -1},
    {1, 3, 0x300, 255, -1, -1},  {0, 0, 0, 0, 0, 0},
};
const AccDictionaryEntry kStartupDictionary[] = {
    {0x2008, 22, 2, nullptr, 0, nullptr},
    {0x2831, 3, 4, nullptr, 6042, nullptr},
    {0x2831, 2, 4, nullptr, 2, nullptr},
    {0, 0, 0, nullptr, 0, nullptr},
};

// The inverter's parameter names for the dumps; only the entry named here is known.
const DictionaryEntry kDictionary[] = {
    {0x2001, 5, {}, "#0.01.005: JogReference"},
    {0, 0, {}, ""},
};

// The widths follow the PDO layout of kMapping bit by bit: 32 bits under 101, 48 under 102, 32
// under 111 and 32 under 112. Unnamed entries keep the later bits in place, so a changed mapping
// needs a changed list.
const IOPoint kIOList[] = {
    {100, "Status and inputs"},
    {101, nullptr},
    {1, "Drive Healthy"},
    {1, "Active"},
    {1, "Zero"},
    {1, "Below min"},
    {1, "Below set"},
    {1, "At frequency"},
    {1, "Above Set"},
    {1, "Rated Load"},
    {1, "Current limit"},
    {1, "Regenerating"},
    {1, "Braking IGBT"},
    {1, "Brk res Alarm"},
    {1, "Reverse cmd"},
    {1, "Reverse run"},
    {1, "Supply loss"},
    {1, nullptr},
    {-16, "speed"},
    {102, nullptr},
    {1, nullptr},
    {1, "D.IN:1"},
    {1, "D.IN:2"},
    {1, "D.IN:3"},
    {1, "D.IN:4"},
    {11, nullptr},
    {16, "A.IN:1"},
    {16, "A.IN:2"},
    {100, "Cmds and outputs"},
    {111, nullptr},
    {1, "enable"},
    {1, "run fwd"},
    {1, "jog fwd"},
    {1, "run rev"},
    {1, "fwd/rev"},
    {1, "run"},
    {1, "not stop"},
    {1, "auto/manual"},
    {1, "anal/preset"},
    {1, "Jog rev"},
    {2, nullptr},
    {1, "trip"},
    {1, "reset"},
    {1, "whatchdog"},
    {1, nullptr},
    {-16, "Speed"},
    {112, nullptr},
    {1, "D.OUT:1"},
    {15, nullptr},
    {16, "A.OUT:1"},
    {0, nullptr},
};

// The texts of the status word's bits 0-14 in the log: for a set bit and for a clear one.
struct StatusText {
    const char* set;
    const char* clear;
};
// The index is the bit number. An empty text keeps a clear bit out of the log line.
constexpr StatusText kStatusTexts[15] = {
    {"Healthy ", "Not_Healthy "},
    {"Active ", "Not_Active "},
    {"Zero ", "Not_Zero "},
    {"Below_min ", ""},
    {"Below_set ", ""},
    {"At_frequency ", "speed_not_reached "},
    {"Above_set ", ""},
    {"Rated_load ", ""},
    {"Current_limit", ""},
    {"Regenerating", ""},
    {"Brake_IGBT ", ""},
    {"Brake_resist_Alarm ", ""},
    {"Reverse_cmd ", "Forward_cmd "},
    {"Reverse_run ", "Forward_run "},
    {"Supply_loss ", ""},
};

}  // namespace

// ---- Construction ----

std::unique_ptr<M200> M200::Create(const char* name, int unit, const char* spec) {
    return std::make_unique<M200>(AccManager(), name, unit, spec);
}

// The name is set first because the device and the jog phase are given it. The device may be null;
// the methods that use it on the cycle and at start-up check for that.
M200::M200(ACC_MANAGER& manager, const char* driverName, int unit, const char* spec) {
    SetName(driverName ? driverName : "");
    unitId = unit;
    device = manager.CreateDevice(name.c_str(), spec ? spec : "", this);
    AddProcessImage();
    AddMonitorList();
    jog_.SetStates(name.c_str(), "IDLE, JOG_START, JOG_WAIT_RESET, JOG_WAIT_RELEASE, JOG_WAIT_END, JOG_END");
    AddDictionary(kDictionary, "ccr");
}

void M200::AddProcessImage() {
    // The analog output starts at this value, low byte first, before the image is handed to the
    // device. It stays until a mapped output overwrites bytes 2 and 3.
    Bytes(tx_[1])[2] = static_cast<uint8_t>(kAnalogOutputStart);
    Bytes(tx_[1])[3] = static_cast<uint8_t>(kAnalogOutputStart >> 8);
    if (device == nullptr) return;
    device->nodeFlags = kNodeHeartbeat;
    device->AddRxPDO(&rx_[0], 0x180, kRxDirect);
    device->AddTxPDO(&tx_[0], 0x200);
    device->AddRxPDO(&rx_[1], 0x280, kRxDirect);
    device->AddTxPDO(&tx_[1], 0x300);
}

void M200::AddMonitorList() {
    SetIOList(kIOList, sizeof kIOList);
    if (device != nullptr) device->SetIOList(kIOList, sizeof kIOList);
}

// ---- Conversions ----

int32_t M200::SpeedReferenceOf(int32_t jogSpeed, int32_t ratedFrequency, int32_t ratedSpeed) {
    if (ratedSpeed == 0) return 0;
    // The product is formed in 64 bits so that it cannot overflow before the division. With the
    // initial ratings of 5000 and 20000, a jog speed of 1000 gives 5000 * 1000 * 100 / 200000 =
    // 2500.
    const int64_t reference = int64_t{ratedFrequency} * jogSpeed * 100 / (int64_t{ratedSpeed} * 10);
    // The reference travels in a 16-bit signed field; without the clamp a large speed would wrap
    // and could change its sign.
    return static_cast<int32_t>(std::clamp<int64_t>(reference, std::numeric_limits<int16_t>::min(),
                                                    std::numeric_limits<int16_t>::max()));
}

int32_t M200::AxisSpeedOf(int32_t speed, int32_t ratedFrequency, int32_t ratedSpeed) {
    if (ratedFrequency == 0) return 0;
    // The inverse of SpeedReferenceOf, apart from truncation: 2500 with ratings 5000 and 20000
    // gives 2500 * 20000 * 10 / 5000 / 100 = 1000.
    return static_cast<int32_t>(int64_t{speed} * ratedSpeed * 10 / ratedFrequency / 100);
}

void M200::SetControl(uint16_t value) {
    // Writing single bytes leaves the speed reference in bytes 2 and 3 of the same word untouched.
    // ControlWord reads the value back by shifting, which matches this byte order on a
    // little-endian host.
    Bytes(tx_[0])[0] = static_cast<uint8_t>(value);
    Bytes(tx_[0])[1] = static_cast<uint8_t>(value >> 8);
}

void M200::SetSpeedReference(int32_t reference) {
    // The conversion keeps the two's complement pattern: -2500 becomes 0xF63C and is stored as 3C
    // F6.
    const auto value = static_cast<uint16_t>(reference);
    Bytes(tx_[0])[2] = static_cast<uint8_t>(value);
    Bytes(tx_[0])[3] = static_cast<uint8_t>(value >> 8);
}

// ---- Configuration and texts ----

int M200::SetConfig(const char*, int32_t, int32_t) {
    return 1;
}

int M200::SetConfigText(const char* key, const char* text) {
    // The name takes effect at the next Startup. A null text empties it, and Startup then skips
    // the file.
    if (SameKey(key, "ConfigFile")) configFile_ = text ? text : "";
    return 1;
}

bool M200::QueryText(const char* key, std::string& text, int) {
    if (SameKey(key, "ErrorMessage") || SameKey(key, "WarningMessage")) text.clear();
    return false;
}

bool M200::ResetFault(int) {
    if (device != nullptr) {
        // The reset bit is raised, held for the pause and dropped again by SDO, past the process
        // image, so this call blocks for at least 200 ms.
        device->WriteValue(kControlObject, kControlParameter, 2, kReset, nullptr);
        device->manager().clock().sleepFor(kResetPause);
        device->WriteValue(kControlObject, kControlParameter, 2, 0, nullptr);
    }
    // Set after the last SDO write, so that the cycle sends its own control word after the reset
    // has finished with the object.
    controlCleared_ = true;
    return true;
}

// ---- Mapping slots ----

void M200::MapDigitalInput(int, int index, std::atomic<uint8_t>* variable) {
    // The index is used directly as the bit number, since bit 0 of the input word is not a
    // numbered input: input 3 is bit 3.
    if (index >= 1 && index <= 4) AddInputBit(variable, Bytes(rx_[1]), index);
}

void M200::MapDigitalOutput(int, int index, std::atomic<uint8_t>* variable) {
    if (index == 1) AddOutputBit(Bytes(tx_[1]), variable, 0);
}

void M200::MapAnalogInput(int, int index, std::atomic<uint16_t>* variable) {
    // The digital word fills bytes 0 and 1, so input 1 starts at byte 2 and input 2 at byte 4.
    if (index == 1 || index == 2) AddInputWord(variable, Bytes(rx_[1]) + 2 * index);
}

void M200::MapAnalogOutput(int, int index, std::atomic<uint16_t>* variable) {
    if (index == 1) AddOutputWord(Bytes(tx_[1]) + 2, variable);
}

bool M200::IsJogging(int) {
    // Remains true after the jog flag is released until the phase is back in IDLE, which covers
    // the time the motor runs down.
    return Flag(0, kFlagJog) != 0 || jog_ != IDLE;
}

// ---- Cycle ----

void M200::ProcessInputs() {
    // Without a connection the axis keeps its last status and speed.
    if (device == nullptr || !device->connected) return;
    ZRFaxis& a = axes[0];
    a.status[kStReady] = Healthy();
    a.status[kStFault] = !Healthy();
    a.reserved = AxisSpeedOf(Speed(), ratedFrequency_, ratedSpeed_);
}

void M200::Execute() {
    // The exchange takes the request once. It comes before JogStep, so a running jog puts its
    // enable and auto/manual bits back into the cleared word in this same cycle.
    if (controlCleared_.exchange(false)) {
        SetControl(0);
        // The inverter holds the control word the reset wrote: the image's goes out again.
        if (device != nullptr) {
            ACC_PDO& entry = device->tx[0];
            // The complement of the masked image differs from it in every bit, so the stored value
            // cannot pass for the current one.
            entry.value.store(~((tx_[0] & entry.andMask) | entry.orMask), std::memory_order_relaxed);
        }
    }
    HandleEmergency();
    if (Level(4)) LogStatusChange();
    // The phase is stepped after the flag is gone as well, because stopping and completion still
    // have to be worked through.
    if (Flag(0, kFlagJog) || jog_ != IDLE) JogStep();
}

void M200::HandleEmergency() {
    if (device == nullptr) return;
    // Taking the code and leaving 0 reports one emergency once rather than in every cycle.
    const uint16_t code = device->emcyCode.exchange(0);
    if (code != 0) SetError(kErrDeviceFailure, code, device->emcyRegister, 0);
}

void M200::LogStatusChange() {
    const uint16_t status = StatusWord();
    if (status == loggedStatus_) return;
    loggedStatus_ = status;
    std::string bits;
    // Bit 15 has no text, though a change in it still causes a line. Status 0x0003 logs "Healthy
    // Active Not_Zero speed_not_reached Forward_cmd Forward_run ".
    for (int bit = 0; bit < 15; ++bit)
        bits += (status >> bit) & 1 ? kStatusTexts[bit].set : kStatusTexts[bit].clear;
    Log("StatusWord: 0x%X: %s", status, bits.c_str());
}

// ---- Jog phase ----

// The speed reference and the direction bit of the axis's jog speed and direction.
void M200::ApplyJogSpeed() {
    const ZRFaxis& a = axes[0];
    SetSpeedReference(SpeedReferenceOf(a.jogSpeed, ratedFrequency_, ratedSpeed_));
    // The cast makes a stored 0xFF count as -1. Direction 0 selects reverse too.
    SetControlBits(kReverse, static_cast<int8_t>(a.jogDirection.load()) <= 0);
}

void M200::JogStep() {
    // Set again in each step, since a fault reset clears the whole control word. The phase itself
    // does not take these bits away when a jog ends.
    SetControlBits(kEnable | kAutoManual, true);
    const bool jogging = Flag(0, kFlagJog) != 0;
    switch (jog_) {
        case IDLE:
            jog_ = JOG_START;
            [[fallthrough]];
        case JOG_START:
            if (Healthy()) {
                // Speed and direction are in the image before the run bit is set, so the motor
                // does not start on the values of an earlier jog.
                ApplyJogSpeed();
                if (Level(2))
                    Log("%s Jog Request Speed=%d", ControlWord() & kReverse ? "Negative" : "Positive",
                        SpeedReference());
                SetControlBits(kRun, true);
                jog_ = JOG_WAIT_RELEASE;
            } else {
                // The reset is a pulse: this cycle sets the bit, the next clears it in
                // JOG_WAIT_RESET, and the one after tests Healthy again. This repeats while the
                // inverter stays unhealthy.
                SetControlBits(kReset, true);
                jog_ = JOG_WAIT_RESET;
            }
            break;
        case JOG_WAIT_RESET:
            SetControlBits(kReset, false);
            jog_ = JOG_START;
            break;
        case JOG_WAIT_RELEASE:
            if (jogging) {
                // Applied again in each cycle, so speed and direction can change while the jog is
                // held.
                ApplyJogSpeed();
            } else {
                SetControlBits(kRun, false);
                jog_ = JOG_WAIT_END;
                if (Level(4)) Log("Jog Released");
            }
            // Tested after the release, so a trip overrides JOG_WAIT_END and goes straight to
            // JOG_END.
            if (!Healthy()) {
                SetControlBits(kRun, false);
                jog_ = JOG_END;
            }
            break;
        case JOG_WAIT_END:
            // An inverter that trips while running down ends the wait too.
            if ((Speed() == 0 && (StatusWord() & 0x4)) || !Healthy()) jog_ = JOG_END;
            break;
        case JOG_END:
            EndJog();
            break;
        default:
            jog_ = IDLE;
            break;
    }
}

void M200::EndJog() {
    if (Level(2)) Log("Jog Execution done");
    axes[0].completion.set();
    jog_ = IDLE;
    // Clearing the flag matters after a trip with the jog still requested: otherwise the next
    // cycle would start again from IDLE.
    SetFlag(0, kFlagJog, 0);
}

// ---- Start-up ----

int M200::Startup() {
    if (device == nullptr) return 0;
    uint8_t value[6] = {};
    // The read finds out how long the object is, and the write of 1 then uses that length, at most
    // 4 bytes. When nothing is read, the write is skipped.
    const int length = device->ReadSDO(0x2101, 14, sizeof value, value, true);
    if (length > 0) device->WriteValue(0x2101, 14, static_cast<uint32_t>(std::min(length, 4)), 1, nullptr);
    ResetFault(0);
    device->SendDictionary(kStartupDictionary);
    device->ConfigurePDOs(nullptr, kMapping);
    device->ConfigurePDOs(kCommunication, nullptr);
    ReadVersion();
    if (!configFile_.empty()) {
        // A failed file ends the start-up before the ratings are read, so they keep their earlier
        // values.
        if (const int result = SendConfigFile(); result != 0) return result;
    }
    // Read after the configuration file, which may have changed parameters of the inverter.
    ratedFrequency_ = ReadRated(6, "Max Hz=%d", ratedFrequency_);
    ratedSpeed_ = ReadRated(8, "Max rpm=%d", ratedSpeed_);
    return 0;
}

std::string M200::VersionText(const char* version, size_t length) {
    std::string text(version, strnlen(version, std::min<size_t>(length, 8)));
    for (size_t k = text.size(); k < length; ++k) {
        const char c = version[k];
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') break;
        text += c;
    }
    return "M200 " + text;
}

void M200::ReadVersion() {
    char version[16] = {};
    if (device->ReadObject(0x100A, 0, sizeof version, version, nullptr) == 0) return;
    SetVersion(VersionText(version, sizeof version));
}

int M200::SendConfigFile() {
    const std::string fileName = dev::StoredConfigName(configFile_, kStoredNameLength);
    const std::string stored = ReadStoredName();
    // Names are compared, not contents: a file edited under the same name is not sent again.
    if (fileName == stored) return 0;
    Log("Unidrive M200 send dict (%s!=%s)", fileName.c_str(), stored.c_str());
    if (const int result = LoadConfigFile(configFile_.c_str(), true, nullptr); result != 0) return result;
    // The name is written after the file has gone through, so a failed transfer leaves the old
    // name and is tried again at the next Startup. The save follows, so that it covers the
    // parameters and the name together.
    WriteStoredName(fileName);
    device->WriteValue(0x1010, 1, 4, static_cast<int32_t>(kSaveSignature), nullptr);
    device->manager().clock().sleepFor(kResetPause);
    device->manager().ResetError();
    return 0;
}

// Four characters in each of 11.079 to 11.082.
std::string M200::ReadStoredName() {
    // The extra zero byte terminates a name that fills all 16 characters.
    char name[kStoredNameLength + 1] = {};
    for (size_t k = 0; k < kStoredNameLength / 4; ++k)
        device->ReadObject(kNameObject, static_cast<uint8_t>(kFirstNameParameter + k), 4, name + 4 * k,
                           nullptr);
    return name;
}

void M200::WriteStoredName(const std::string& fileName) {
    // The zero padding overwrites the rest of a longer earlier name. All four parameters are
    // written, whatever the length.
    char name[kStoredNameLength] = {};
    std::memcpy(name, fileName.data(), std::min(fileName.size(), kStoredNameLength));
    for (size_t k = 0; k < kStoredNameLength / 4; ++k)
        device->WriteObject(kNameObject, static_cast<uint8_t>(kFirstNameParameter + k), 4, name + 4 * k,
                            nullptr);
}

// A rated value of menu 5; one the inverter answers with 0 (or not at all) would divide by 0 and is not
// taken.
int32_t M200::ReadRated(uint8_t parameter, const char* text, int32_t current) {
    int32_t value = 0;
    // The value is signed, so a reading above the 32-bit signed range counts as negative and is
    // refused like 0.
    if (device->ReadObject(0x2005, parameter, 4, &value, nullptr) == 0 || value <= 0) {
        Log("Unidrive M200: 05.%03d reads %d, kept %d", parameter, value, current);
        return current;
    }
    if (Level(3)) Log(text, value);
    return value;
}
