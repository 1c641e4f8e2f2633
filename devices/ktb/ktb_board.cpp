/*
 * Turns a board class's table entry into an access device and a process image, offers bit, field
 * and mapping access to that image, and runs the common start-up. The constructor registers one
 * image word per PDO, and the accessors and Map functions then work on those same words.
 * StartFamily is meant to run before a board's own configuration: it checks the device name, reads
 * the version and lets StartUpdate compare it with the firmware file. Its result tells the board
 * driver whether to go on. A driver without a device passes through start-up as started.
 */
#include "devices/ktb/ktb_board.h"

#include <algorithm>
#include <cstring>

#include "fieldbus/access/acc_dev.h"
#include "fieldbus/access/acc_manager.h"

namespace {

constexpr uint16_t kDeviceNameObject = 0x1008;
constexpr uint16_t kSoftwareVersionObject = 0x100A;
constexpr uint32_t kVersionLength = 4;
constexpr size_t kPrefixLength = 5;

// Shifting a 64-bit value by 64 is undefined in C++, so the full width has its own case. A width
// of 15 gives 0x7FFF.
uint64_t FieldMask(int width) {
    return width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
}

}  // namespace

// A file version of 0 rules out an update under each rule; without that first test, Different
// would take 105 against 0 as a reason to update.
bool KtbUpdateWanted(KtbUpdateRule rule, int32_t c, int32_t f) {
    if (f == 0) return false;
    switch (rule) {
        case KtbUpdateRule::Ktb183:
            return c >= 104 && c != 9999 && c < f;
        case KtbUpdateRule::Different:
            return c != f && c != 999;
        case KtbUpdateRule::Newer:
            return c < f;
        case KtbUpdateRule::NewerNot999:
            return c < f && c != 999;
        case KtbUpdateRule::Never:
            return false;
    }
    return false;
}

// Digits are gathered from the left, so "0105" runs 0, 1, 10, 105 and "01A5" stops at 1. Empty
// text gives 0, and the cut at four characters keeps the result at 9999 or below.
int32_t KtbVersionNumber(std::string_view characters) {
    int32_t value = 0;
    for (char c : characters.substr(0, kVersionLength)) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
    }
    return value;
}

// ---- Construction ----

KtbBoard::KtbBoard(ACC_MANAGER& manager, const KtbClass& boardClass, const char* driverName, int unit,
                   const char* spec)
    : class_(boardClass) {
    SetName(driverName ? driverName : "");
    unitId = unit;
    if (spec == nullptr) return;  // a driver without a board
    device = manager.CreateDevice(name.c_str(), spec, this);
    // Name and unit are set by now, so the driver stays usable without its device; DescribeImage,
    // ReadText and StartFamily test for null.
    if (device == nullptr) return;
    device->nodeFlags |= kNodeGuarding;
    device->model = class_.accessName;
    if (class_.moduleKind >= 0) {
        GatewayNodeRecord& record = device->gatewayNodeRecord;
        record.kind = static_cast<uint8_t>(class_.moduleKind);
        record.pdo.fill(0);
    }
    // A PDO's place in the class's list is its number n in Rx(n) and Tx(n). With two receive PDOs,
    // Tx(0) is image_[2]. Both lists together must fit the 16 words of image_, which nothing here
    // checks.
    int n = 0;
    for (const KtbRxPdo& pdo : class_.rx) device->AddRxPDO(&Rx(n++), pdo.cobId, pdo.flags);
    n = 0;
    for (const uint16_t cobId : class_.tx) device->AddTxPDO(&Tx(n++), cobId);
}

void KtbBoard::DescribeImage(const IOPoint* table, size_t size) {
    SetIOList(table, size);
    if (device != nullptr) device->SetIOList(table, size);
}

// ---- Configuration ----

int KtbBoard::SetConfig(const char* key, int32_t value1, int32_t value2) {
    // Going through the virtual SetConfigValues lets a board that overrides it receive the
    // two-value keys as well. The array lives only during this call, so an override must not keep
    // the span.
    const int32_t values[] = {value1, value2};
    return SetConfigValues(key, values);
}

int KtbBoard::SetConfigValues(const char*, std::span<const int32_t>) {
    return 1;
}

int KtbBoard::SetConfigText(const char*, const char*) {
    return 1;
}

// False means only that the key is not an I/O key, so the caller can try its own. `refused` is set
// but not cleared here; the caller has to start it at false.
bool KtbBoard::TakeIoKey(KtbIoConfig& config, const char* key, std::span<const int32_t> values,
                         int thresholdChannels, bool* refused) {
    const int32_t first = Value(values, 0);
    const int32_t second = Value(values, 1);
    const auto byte = static_cast<uint8_t>(first);
    if (SameKey(key, "D Refresh")) {
        config.dRefresh = byte;
    } else if (SameKey(key, "A Refresh")) {
        config.aRefresh = byte;
    } else if (SameKey(key, "DI Filter")) {
        config.diFilter = byte;
    } else if (SameKey(key, "AI Filter")) {
        config.aiFilter = byte;
    } else if (SameKey(key, "AI Inhibit Time")) {
        config.aiInhibitTime = static_cast<uint16_t>(first);
    } else if (SameKey(key, "DI Inhibit Time")) {
        config.diInhibitTime = static_cast<uint16_t>(first);
    } else if (SameKey(key, "AI Threshold")) {
        // The channel becomes an array index, so the array's four entries cap whatever the board
        // allows. With thresholdChannels 0, each channel is refused.
        if (first < 1 || first > std::min(thresholdChannels, KtbIoConfig::kThresholdChannels)) {
            Log("AI Threshold: channel %d refused (1-%d)", first, thresholdChannels);
            if (refused != nullptr) *refused = true;
            return true;
        }
        config.aiThreshold[first - 1] = second;
        config.set |= KtbIoConfig::kSetThreshold;
    } else if (SameKey(key, "DO Keep Last On Error") || SameKey(key, "DO Set Value On Error")) {
        if (first < 1 || first > KtbIoConfig::kErrorOutputs) {
            Log("%s: output %d refused (1-%d)", key, first, KtbIoConfig::kErrorOutputs);
            if (refused != nullptr) *refused = true;
            return true;
        }
        const auto bit = static_cast<uint16_t>(1u << (first - 1));
        // Both keys change the mode word, so its mark is set before they part. Keeping the last
        // value clears the output's mode bit and leaves doErrorValue alone.
        config.set |= KtbIoConfig::kSetErrorMode;
        if (SameKey(key, "DO Keep Last On Error")) {
            config.doErrorMode &= static_cast<uint16_t>(~bit);
            return true;
        }
        // Output 3 with value 1 uses bit 0x0004: the mode bit is set and doErrorValue goes from 0
        // to 0x0004. Value 0 would clear that bit again.
        config.doErrorMode |= bit;
        config.doErrorValue =
            static_cast<uint16_t>(second != 0 ? config.doErrorValue | bit : config.doErrorValue & ~bit);
        config.set |= KtbIoConfig::kSetErrorValue;
    } else {
        return false;
    }
    return true;
}

// ---- The image ----

void KtbBoard::SetTxBit(int n, int bit, bool on) {
    const uint64_t mask = uint64_t{1} << bit;
    Tx(n) = on ? Tx(n) | mask : Tx(n) & ~mask;
}

uint32_t KtbBoard::RxField(int n, int first, int width) const {
    return static_cast<uint32_t>((image_[n] >> first) & FieldMask(width));
}

uint32_t KtbBoard::TxField(int n, int first, int width) const {
    return static_cast<uint32_t>((TxPdo(n) >> first) & FieldMask(width));
}

// The mask cuts a value that is too wide, so neighbouring fields keep their bits. At first 16 and
// width 15 the mask is 0x7FFF0000, and 0x8001 is stored as 1.
void KtbBoard::SetTxField(int n, int first, int width, uint32_t value) {
    const uint64_t mask = FieldMask(width) << first;
    Tx(n) = (Tx(n) & ~mask) | ((uint64_t{value} << first) & mask);
}

// ---- Mapping ----

namespace {
constexpr int kPdoBits = 64;
constexpr int kPdoWords = 4;
bool InPdo(int index, int count) {
    return index >= 1 && index <= count;
}
}  // namespace

// Index 10 is bit 1 of byte 1. The range check comes first because the index becomes a pointer
// offset into the image.
void KtbBoard::MapRxBit(int pdo, int index, std::atomic<uint8_t>* variable) {
    if (InPdo(index, kPdoBits))
        AddInputBit(variable, RxBytes(pdo) + (index - 1) / 8, (index - 1) % 8);
    else
        Log("MapDigitalInput: input %d refused", index);
}

// The arguments run from source to destination, so the image byte comes first here and the
// variable first in MapRxBit.
void KtbBoard::MapTxBit(int pdo, int index, std::atomic<uint8_t>* variable) {
    if (InPdo(index, kPdoBits))
        AddOutputBit(TxBytes(pdo) + (index - 1) / 8, variable, (index - 1) % 8);
    else
        Log("MapDigitalOutput: output %d refused", index);
}

void KtbBoard::MapRxWord(int pdo, int index, std::atomic<uint16_t>* variable) {
    if (InPdo(index, kPdoWords))
        AddInputWord(variable, RxBytes(pdo) + 2 * (index - 1));
    else
        Log("MapAnalogInput: input %d refused", index);
}

void KtbBoard::MapTxWord(int pdo, int index, std::atomic<uint16_t>* variable) {
    if (InPdo(index, kPdoWords))
        AddOutputWord(TxBytes(pdo) + 2 * (index - 1), variable);
    else
        Log("MapAnalogOutput: output %d refused", index);
}

// ---- Start-up ----

std::string KtbBoard::ReadText(uint16_t index, uint32_t length) {
    // At most 31 bytes are read into the zeroed buffer, and strnlen ends the text at its first
    // zero.
    std::array<char, 32> text{};
    const uint32_t read = std::min<uint32_t>(length, text.size() - 1);
    if (device == nullptr || device->ReadSDO(index, 0, read, text.data(), true) <= 0) return {};
    return std::string(text.data(), strnlen(text.data(), read));
}

std::string KtbBoard::VersionText(std::string_view characters) const {
    return std::string(class_.accessName) + " V" + std::string(characters);
}

int KtbBoard::StartFamily() {
    if (device == nullptr) return kKtbStarted;
    if (class_.prefix != nullptr) {
        const std::string deviceName = ReadText(kDeviceNameObject, kDeviceNameLength);
        // The first five characters are compared with the whole prefix, so a prefix of another
        // length would not match. An empty name from a failed read counts as a mismatch too.
        if (deviceName.compare(0, kPrefixLength, class_.prefix) != 0) {
            Log("Device mismatch: \"%s\" found, %s expected", deviceName.c_str(), class_.prefix);
            device->manager().Disconnect();
            return kKtbDeviceMismatch;
        }
    }
    ReadIdentity();
    const std::string characters = ReadText(kSoftwareVersionObject, kVersionLength);
    // Stored before StartUpdate runs, which compares this number with the file's.
    firmware_ = KtbVersionNumber(characters);
    SetVersion(VersionText(characters));
    return StartUpdate() ? kKtbUpdateStarted : kKtbStarted;
}

bool KtbBoard::StartUpdate() {
    std::string path;
    const int32_t file = device->FindUpdateFile(&path);
    if (!MayUpdate() || !KtbUpdateWanted(class_.updateRule, firmware_, file)) return false;
    // The call with null serves as a question: 0 means no update can be made, and the board stays
    // connected and starts normally.
    if (device->UpdateFirmware(nullptr) == 0) {
        Log("Firmware %d: the update to %d is not possible here", Firmware(), file);
        return false;
    }
    Log("Firmware %d: updating to %d from %s", Firmware(), file, path.c_str());
    // The connection is dropped before the file is handed over. The result of the second call is
    // not looked at, so true means that the update was started, not that it finished.
    device->manager().Disconnect();
    device->UpdateFirmware(path.c_str());
    return true;
}
