/*
 * Turns the settings, queries and mapped variables of one ink-supply board into process-image
 * fields and SDO transfers. Plain settings are only stored by SetConfigValues and reach the board
 * when Startup runs, so they have to be set before it; the calibration and EEPROM keys go straight
 * to the board and depend on its firmware number. The PWM values take a detour through pwm_, from
 * which PrepareOutputs packs them into the second sent PDO. ReadIdentity supplies the hardware
 * text and sensor kind that VersionText and QueryValue use later.
 */
#include "devices/ktb/ktb184.h"

#include "fieldbus/access/acc_dev.h"
#include "fieldbus/access/acc_manager.h"

namespace {

constexpr KtbRxPdo kRx[] = {{0x180, kRxDirect}, {0x280, kRxDirect}, {0x380, kRxDirect}};
constexpr uint16_t kTx[] = {0x200, 0x300};
constexpr int kOutputPdo = 0, kPwmPdo = 1;
// In kIOList the set point (16 bits) and 8 unused bits come before "D.OUT:1", so adding the output
// number 1-8 gives bits 25-32, counted from 1.
constexpr int kFirstOutputBit = 24;

constexpr uint16_t kConfigObject = 0x2011;
// The subindexes are not consecutive (channel 2 is 17, channel 3 is 33), so a base plus the
// channel would not do. The table needs kThresholdChannels entries, because Startup's loop runs to
// that count.
constexpr uint8_t kThresholdSubs[] = {16, 17, 33, 34, 35};
constexpr uint8_t kPwmOnTimeSub = 36, kPwmTimeoutSub = 37;
constexpr uint16_t kBank0 = 0x2075, kBank1 = 0x2076;
constexpr uint8_t kCommandSub = 11;
constexpr uint8_t kWriteEeprom = 2, kReadEeprom = 1;
constexpr uint16_t kStatusObject = 0x207F;
constexpr int32_t kOldFirmware = -1;
constexpr int32_t kFailed = 1;

// Analog input k: the received PDO (from 0) and word of its channel; index 0 is channel 1.
struct Channel {
    int pdo;
    int word;  // from 1
};
// Index 3, for example, gives {2, 1}: the first word of the third received PDO, which kIOList
// names "SMC Feedback".
constexpr Channel kAnalogInputs[] = {{1, 1}, {1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3}, {2, 4}};

// Rows stand in bit order, each with its width and name; unnamed rows fill the gaps, so a changed
// width shifts the later rows of the same PDO. Under 111 the widths 16 + 8 + 8 + 32 make the 64
// bits of a full CAN frame.
const IOPoint kIOList[] = {
    {100, "Input"},
    {101, nullptr},
    {1, "LowLevel 1"},
    {1, "LowLevel 2"},
    {1, "LowLevel 3"},
    {1, "LowLevel 4"},
    {1, "LowLevel 5"},
    {1, "LowLevel 6"},
    {1, "LowLevel 7"},
    {1, "LowLevel 8"},
    {8, nullptr},
    {1, "D.IN:17"},
    {1, "D.IN:18"},
    {1, "Degasser Trap"},
    {1, "D.IN:20"},
    {4, nullptr},
    {40, nullptr},
    {102, nullptr},
    {16, "A.IN:1"},
    {16, "CKD Feeback"},
    {103, nullptr},
    {16, "SMC Feedback"},
    {16, "Pos.Tank"},
    {16, "Neg.Tank"},
    {16, "HPS feedback"},
    {100, "Output"},
    {111, nullptr},
    {16, "SMC SetPoint"},
    {8, nullptr},
    {1, "D.OUT:1"},
    {1, "Vp"},
    {1, "Vd"},
    {1, "Vn"},
    {1, "PosTankValve"},
    {1, "NegTankValve"},
    {1, "Air Pump"},
    {1, "D.OUT:8"},
    {32, nullptr},
    {112, nullptr},
    {8, "PWM Out1"},
    {8, "PWM Out2"},
    {8, "PWM Out3"},
    {8, "PWM Out4"},
    {8, "PWM Out5"},
    {8, "PWM Out6"},
    {8, "PWM Out7"},
    {8, "PWM Out8"},
    {0, nullptr},
};

// Every bank number other than 0, negative ones included, selects the second object, so no bank is
// refused.
uint16_t BankObject(int32_t bank) {
    return bank == 0 ? kBank0 : kBank1;
}

}  // namespace

const KtbClass KTB184::kClass{"KTB184", 7, "KT184", kRx, kTx, KtbUpdateRule::Newer};

std::unique_ptr<KTB184> KTB184::Create(const char* name, int unit, const char* spec) {
    return std::make_unique<KTB184>(AccManager(), name, unit, spec);
}

KTB184::KTB184(ACC_MANAGER& manager, const char* driverName, int unit, const char* spec)
    : KtbBoard(manager, kClass, driverName, unit, spec) {
    DescribeImage(kIOList, sizeof kIOList);
}

// ---- Configuration ----

int KTB184::SetConfigValues(const char* key, std::span<const int32_t> values) {
    const int32_t first = Value(values, 0);
    if (SameKey(key, "A Refresh")) aRefresh_ = static_cast<uint8_t>(first);
    if (SameKey(key, "AI Filter")) aiFilter_ = static_cast<uint8_t>(first);
    if (SameKey(key, "PWM On Time")) pwmOnTime_ = static_cast<uint8_t>(first);
    if (SameKey(key, "PWM Timeout")) pwmTimeout_ = static_cast<uint8_t>(first);
    if (SameKey(key, "AI Threshold")) {
        // A refused channel is logged, but the key still returns 1, as an unknown key does.
        if (first >= 1 && first <= kThresholdChannels)
            thresholds_[first - 1] = Value(values, 1);
        else
            Log("AI Threshold: channel %d refused (1-%d)", first, kThresholdChannels);
    }
    // This key has to be handled before the next test, which would return 1 for it without
    // writing. On old firmware the && stops before any transfer.
    if (SameKey(key, "CalibrationData"))
        return CalibrationFirmware() && WriteCalibration(first, Value(values, 1));
    if (!SameKey(key, "WriteData") && !SameKey(key, "WriteEPROM") && !SameKey(key, "ForceReadEPROM"))
        return 1;
    if (!CalibrationFirmware()) return 0;
    if (SameKey(key, "WriteData"))
        return WriteSlot(first, Value(values, 1), static_cast<uint32_t>(Value(values, 2)), first);
    if (SameKey(key, "WriteEPROM")) return BankCommand(first, kWriteEeprom, "WriteEPROM", first);
    return BankCommand(first, kReadEeprom, "ForceReadEPROM", first);
}

// Slots are checked before they are narrowed to an 8-bit subindex: slot 11 would hit the EEPROM
// command, and 257 would become subindex 1.
bool KTB184::ValidSlot(int32_t slot, const char* key) {
    if (slot >= 1 && slot <= kSlots) return true;
    Log("KTB184 %s: slot %d refused (1-%d)", key, slot, kSlots);
    return false;
}

// bank selects the object; loggedBank only appears in the message. A unit without a device fails
// like a refused transfer.
bool KTB184::WriteSlot(int32_t bank, int32_t slot, uint32_t value, int32_t loggedBank) {
    if (!ValidSlot(slot, "WriteData")) return false;
    if (device != nullptr && device->WriteValue(BankObject(bank), static_cast<uint8_t>(slot), 4,
                                                static_cast<int32_t>(value), nullptr))
        return true;
    if (Logs(0)) Log("KTB184 sendSDO par error. bank:%d,slot:%d", loggedBank, slot);
    return false;
}

bool KTB184::BankCommand(int32_t bank, uint8_t command, const char* name, int32_t loggedBank) {
    if (device != nullptr && device->WriteValue(BankObject(bank), kCommandSub, 1, command, nullptr))
        return true;
    if (Logs(0)) Log("KTB184 %s par error. bank:%d", name, loggedBank);
    return false;
}

// Each number is stored with its complement so that ReadCalibration can recognise a valid record:
// 5 gives 0x00000005 and 0xFFFFFFFA. The first failed slot ends the method, so the EEPROM command
// goes out only after all four slots were accepted.
bool KTB184::WriteCalibration(int32_t a, int32_t b) {
    const auto ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
    const uint32_t record[] = {ua, ~ua, ub, ~ub};
    for (int slot = 1; slot <= 4; ++slot)
        if (!WriteSlot(0, slot, record[slot - 1], 1)) return false;
    return BankCommand(0, kWriteEeprom, "WriteEPROM", 1);
}

// ---- Queries ----

bool KTB184::QueryText(const char* key, std::string& text, int) {
    if (SameKey(key, "ErrorMessage") || SameKey(key, "WarningMessage")) text.clear();
    return false;
}

bool KTB184::ReadSlot(int32_t bank, int32_t slot, uint32_t& value) {
    if (!ValidSlot(slot, "ReadData")) return false;
    uint8_t bytes[4] = {};
    // Anything but exactly four bytes counts as a failure and leaves value as it was.
    if (device == nullptr ||
        device->ReadObject(BankObject(bank), static_cast<uint8_t>(slot), 4, bytes, nullptr) != 4)
        return false;
    // The low byte comes first: 78 56 34 12 gives 0x12345678. Widening each byte before the shift
    // keeps a top byte of 0x80 or more out of the sign bit of an int.
    value =
        uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
    return true;
}

bool KTB184::ReadCalibration(std::span<int32_t> values) {
    std::array<uint32_t, 4> record{};
    for (int slot = 1; slot <= 4; ++slot)
        if (!ReadSlot(0, slot, record[slot - 1])) return false;
    // A bank of all zeros or all ones fails here, because no word equals its own complement. The
    // outs are filled only after both pairs match, and a span shorter than two gets just what
    // fits.
    if (record[0] != ~record[1] || record[2] != ~record[3]) return false;
    if (values.size() > 0) values[0] = static_cast<int32_t>(record[0]);
    if (values.size() > 1) values[1] = static_cast<int32_t>(record[2]);
    return true;
}

int32_t KTB184::QueryValue(const char* key, std::span<int32_t> values) {
    if (SameKey(key, "HighPrecisionSensor")) return sensorKind_ == 2 ? 1 : 0;
    if (SameKey(key, "CalibrationData")) return CalibrationFirmware() && ReadCalibration(values) ? 1 : 0;
    if (SameKey(key, "ReadData")) {
        if (!CalibrationFirmware()) return kOldFirmware;
        // A missing bank reads as 0; a missing slot becomes 0 too, which ValidSlot refuses.
        const int32_t bank = values.size() > 0 ? values[0] : 0;
        const int32_t slot = values.size() > 1 ? values[1] : 0;
        uint32_t value = 0;
        if (ReadSlot(bank, slot, value)) return static_cast<int32_t>(value);
        if (Logs(0)) Log("KTB184 readSDO par error. bank:%d,slot:%d", bank, slot);
        return kFailed;
    }
    if (SameKey(key, "ReadFStatus")) {
        if (!CalibrationFirmware()) return kOldFirmware;
        uint8_t status = 0;
        if (device != nullptr && device->ReadObject(kStatusObject, 0, 1, &status, nullptr) == 1)
            return status;
        if (Logs(0)) Log("KTB184 ReadFStatus par error. ");
        return kFailed;
    }
    return 1;
}

// ---- Mapping ----

void KTB184::MapDigitalInput(int, int index, std::atomic<uint8_t>* variable) {
    MapRxBit(0, index, variable);
}

void KTB184::MapDigitalOutput(int, int index, std::atomic<uint8_t>* variable) {
    if (index >= 1 && index <= 8)
        MapTxBit(kOutputPdo, kFirstOutputBit + index, variable);
    else
        Log("MapDigitalOutput: output %d refused (1-8)", index);
}

void KTB184::MapAnalogInput(int, int index, std::atomic<uint16_t>* variable) {
    // The bounds match the seven entries of kAnalogInputs.
    if (index < 0 || index > 6) {
        Log("MapAnalogInput: input %d refused (1-6)", index);
        return;
    }
    const Channel& c = kAnalogInputs[index];
    MapRxWord(c.pdo, c.word, variable);
}

void KTB184::MapAnalogOutput(int, int index, std::atomic<uint16_t>* variable) {
    // The set point fills a whole word of the PDO and is bound to it directly. A PWM field is only
    // 8 bits wide while the mapped variable has 16, so outputs 2-9 are bound to pwm_[0] to pwm_[7]
    // instead.
    if (index == 1)
        MapTxWord(kOutputPdo, 1, variable);
    else if (index >= 2 && index <= kPwmOutputs + 1)
        AddOutputWord(reinterpret_cast<uint8_t*>(&pwm_[index - 2]), variable);
    else
        Log("MapAnalogOutput: output %d refused (1-9)", index);
}

// Value j goes to the eight bits from 8 * j on, low byte only: pwm_[2] = 0x0132 puts 0x32 into
// bits 16-23.
void KTB184::PrepareOutputs() {
    for (int j = 0; j < kPwmOutputs; ++j) SetTxField(kPwmPdo, 8 * j, 8, pwm_[j] & 0xFF);
}

// ---- Start-up ----

void KTB184::ReadIdentity() {
    // 0x1009 is the CANopen hardware version object. Any text but "01" and "02" gives kind 0, and
    // only kind 2 makes "HighPrecisionSensor" answer 1.
    hardware_ = ReadText(0x1009, 2);
    sensorKind_ = hardware_ == "01" ? 1 : hardware_ == "02" ? 2 : 0;
}

std::string KTB184::VersionText(std::string_view characters) const {
    return "KTB184-" + hardware_ + " V" + std::string(characters);
}

int KTB184::Startup() {
    // A unit without a device has nothing to configure and counts as started.
    if (device == nullptr) return kKtbStarted;
    if (const int result = StartFamily(); result != kKtbStarted) return result;
    // The fifth field is the inhibit time: the first PDO, with the digital inputs, has none, while
    // the two analog PDOs are held to 500 so that changing readings do not flood the bus.
    const AccPdoCommunication communication[] = {
        {2, 1, -1, 255, 0, 0},
        {2, 2, -1, 255, 500, 0},
        {2, 3, -1, 255, 500, 0},
        {0, 0, 0, 0, 0, 0},
    };
    device->ConfigurePDOs(communication, nullptr);
    WriteValue(kConfigObject, kPwmOnTimeSub, 1, pwmOnTime_, nullptr);
    WriteValue(kConfigObject, kPwmTimeoutSub, 1, pwmTimeout_, nullptr);
    // A threshold of 0 means not configured and is not sent, so the board keeps its own value for
    // that channel.
    for (int c = 0; c < kThresholdChannels; ++c)
        if (thresholds_[c] != 0) WriteValue(kConfigObject, kThresholdSubs[c], 2, thresholds_[c], nullptr);
    return kKtbStarted;
}
