/*
 * Connects four control zones to the machine's variables and keeps their alarm thresholds and
 * configuration file up to date. The constructor registers rx_ and tx_ as PDO buffers and
 * publishes a monitor list describing the same bits; the mapping slots then bind variables into
 * those buffers. First alarm thresholds wait in SetConfig's fields until PrepareOutputs copies
 * them into tx_, while second thresholds are written as objects, at once on a connected controller
 * or else from Startup. Startup also sends the configuration file when its shortened name differs
 * from the name read back.
 */
#include "devices/gfx4/gfx4.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "devices/base/config_file.h"
#include "fieldbus/access/acc_dev.h"
#include "fieldbus/access/acc_manager.h"

namespace {

constexpr uint16_t kVersionObject = 0x100A;
constexpr int kCharactersPerObject = 2;
// Follows from the sent half of ZonePoints: 16 + 16 + 3 + 4 single bits + 9 are 48 bits before
// "AL.threshold", so it starts at byte 6. A change to that layout must change this offset too.
constexpr int kSentAlarmByte = 6;  // "AL.threshold" of the sent PDO
constexpr const char* kNameLayout = "2";

// The controller's dictionary for the dumps; only its first entry is named here.
const DictionaryEntry kDictionary[] = {
    {0x6110, 1, {}, "AI Sensor type1"},
    {0, 0, {}, ""},
};

// One zone's points: the PDO the printer sends, then the one the controller sends.
std::vector<IOPoint> ZonePoints(int zone) {
    // Static because the points keep only the pointers to these names. The index is zone - 1, so
    // the zone must be 1-4.
    static const char* const kGroups[] = {"Zone 1", "Zone 2", "Zone 3", "Zone 4"};
    return {
        {IOPoint::kGroup, kGroups[zone - 1]},
        {IOPoint::kFirstOutputModule + zone - 1, nullptr},
        {-16, "SetPoint"},
        {16, nullptr},
        {3, nullptr},
        {1, "Off"},
        {1, "Manual"},
        {1, nullptr},
        {1, "Remote"},
        {9, nullptr},
        {-16, "AL.threshold"},
        {IOPoint::kFirstInputModule + zone - 1, nullptr},
        {-16, "Temp."},
        {1, "Alarm (1-4,HB)"},
        {1, "Low"},
        {1, "High"},
        {1, "ERR"},
        {1, "SBR"},
        {1, "Heating"},
        {1, "Cooling"},
        {1, "LBA"},
        {1, "AL1"},
        {1, "AL2"},
        {1, "AL3"},
        {1, "AL4"},
        {1, "ALHB"},
        {1, "Off"},
        {1, "Manual"},
        {1, "Remote"},
        {16, nullptr},
        {-16, "Active set"},
    };
}

}  // namespace

// ---- Construction ----

std::unique_ptr<GFX4> GFX4::Create(const char* name, int unit, const char* spec) {
    return std::make_unique<GFX4>(AccManager(), name, unit, spec);
}

GFX4::GFX4(ACC_MANAGER& manager, const char* driverName, int unit, const char* spec) {
    SetName(driverName ? driverName : "");
    unitId = unit;
    device = manager.CreateDevice(name.c_str(), spec ? spec : "", this);
    AddProcessImage();
    AddMonitorList();
    AddDictionary(kDictionary, "ccr");
}

void GFX4::AddProcessImage() {
    if (device == nullptr) return;
    device->nodeFlags = kNodeGuarding;
    // Zones 1-4 receive on 0x180, 0x280, 0x380 and 0x480 and send on 0x200, 0x300, 0x400 and
    // 0x500.
    for (int z = 0; z < kZones; ++z)
        device->AddRxPDO(&rx_[z], static_cast<uint16_t>(0x180 + 0x100 * z), kRxDirect);
    for (int z = 0; z < kZones; ++z) device->AddTxPDO(&tx_[z], static_cast<uint16_t>(0x200 + 0x100 * z));
}

void GFX4::AddMonitorList() {
    std::vector<IOPoint> all;
    for (int zone = 1; zone <= kZones; ++zone) {
        const std::vector<IOPoint> points = ZonePoints(zone);
        all.insert(all.end(), points.begin(), points.end());
    }
    // The zero entry ends the list, and the byte size passed on includes it.
    all.push_back({0, nullptr});
    SetIOList(all.data(), all.size() * sizeof(IOPoint));
    if (device != nullptr) device->SetIOList(all.data(), all.size() * sizeof(IOPoint));
}

// ---- Configuration ----

int GFX4::SetConfig(const char* key, int32_t zone, int32_t threshold) {
    if (SameKey(key, "Alarm_1") && ValidZone(zone)) {
        alarm1_[zone - 1] = threshold;
        // Set after the threshold is stored, so a cycle that sees the flag also finds the new
        // value.
        alarm1Given_[zone - 1] = true;
    } else if (SameKey(key, "Alarm_2") && ValidZone(zone)) {
        // A controller that is not connected yet gets the threshold at start-up.
        if (alarm2_[zone - 1].exchange(threshold) != threshold && device != nullptr && device->connected)
            device->WriteValue(kAlarm2Object, static_cast<uint8_t>(zone), 2, threshold, nullptr);
    }
    return 1;
}

int GFX4::SetConfigText(const char* key, const char* text) {
    if (SameKey(key, "ConfigFile")) configFile_ = text ? text : "";
    return 1;
}

// ---- Mapping slots ----

void GFX4::MapAnalogInput(int module, int index, std::atomic<uint16_t>* variable) {
    if (ValidZone(module) && index == 0)
        AddInputWord(variable, reinterpret_cast<const uint8_t*>(&rx_[module - 1]));
}

void GFX4::MapAnalogOutput(int module, int index, std::atomic<uint16_t>* variable) {
    if (ValidZone(module) && index == 0) AddOutputWord(SentBytes(module), variable);
}

void GFX4::PrepareOutputs() {
    for (int zone = 1; zone <= kZones; ++zone) {
        // The flag is cleared before the value is read. A threshold given in between sets it again
        // and is copied once more in the next cycle, so no change is lost.
        if (!alarm1Given_[zone - 1].exchange(false)) continue;
        const auto threshold = static_cast<uint16_t>(alarm1_[zone - 1].load());
        uint8_t* bytes = SentBytes(zone) + kSentAlarmByte;
        // Low byte first: a threshold of 300 (0x012C) puts 0x2C in byte 6 and 0x01 in byte 7. A
        // negative threshold goes out as its low 16 bits.
        bytes[0] = static_cast<uint8_t>(threshold);
        bytes[1] = static_cast<uint8_t>(threshold >> 8);
    }
}

// ---- Start-up ----

int GFX4::Startup() {
    if (device == nullptr) return 0;
    ReadVersion();
    CheckAlarm2Thresholds();
    if (configFile_.empty()) return 0;
    const std::string fileName = StoredFileName(configFile_);
    const std::string stored = ReadStoredName();
    // Only the names are compared, not the contents; equal names end the start-up without a
    // transfer.
    if (fileName == stored) return 0;
    Log("GFX4 send dict (%s!=%s)", fileName.c_str(), stored.c_str());
    if (const int result = LoadConfigFile(configFile_.c_str(), false, nullptr); result != 0) return result;
    // Written only after a successful load, so after a failed one the controller still holds the
    // old name and the next start-up sends the file again.
    WriteStoredName(fileName);
    return 0;
}

void GFX4::ReadVersion() {
    char version[4] = {};
    if (device->ReadObject(kVersionObject, 0, sizeof version, version, nullptr) == 0) return;
    char text[32];
    std::snprintf(text, sizeof text, "GFX4 V%c%c%c%c", version[0], version[1], version[2], version[3]);
    SetVersion(text);
}

void GFX4::CheckAlarm2Thresholds() {
    for (int zone = 1; zone <= kZones; ++zone) {
        const auto configured = static_cast<uint16_t>(alarm2_[zone - 1].load());
        // Zero means no threshold is configured, and the controller keeps its own.
        if (configured == 0) continue;
        uint8_t bytes[2] = {};
        device->ReadObject(kAlarm2Object, static_cast<uint8_t>(zone), sizeof bytes, bytes, nullptr);
        // The two bytes are joined low byte first: 0x2C and 0x01 give 300. If the read leaves them
        // at zero they differ from the non-zero configured value, and the threshold is written.
        if ((bytes[0] | bytes[1] << 8) != configured)
            device->WriteValue(kAlarm2Object, static_cast<uint8_t>(zone), 2, configured, nullptr);
    }
}

std::string GFX4::StoredFileName(const std::string& path) {
    return dev::StoredConfigName(path, kFileNameLength);
}

// Characters 4(i - 1) to 4(i - 1) + 3 of the name are sub-index i of the two name objects, two each.
std::string GFX4::ReadStoredName() {
    // One byte more than the longest name and zeroed, so the text is terminated even when all 16
    // characters are in use.
    char name[kFileNameLength + 1] = {};
    for (uint8_t i = 1; i <= kFileNameLength / 4; ++i) {
        for (int k = 0; k < 2; ++k) {
            // For i = 2 and k = 1 the offset is 4 + 2 = 6: the second name object's sub-index 2
            // holds characters 6 and 7.
            char* at = name + 4 * (i - 1) + kCharactersPerObject * k;
            device->ReadObject(kNameObjects[k], i, kCharactersPerObject, at, kNameLayout);
        }
    }
    return name;
}

bool GFX4::WriteStoredName(const std::string& fileName) {
    // Zero padding overwrites what is left of a longer name stored before. A name of 16 characters
    // fills the buffer without a terminator, which the fixed-size writes don't need.
    char name[kFileNameLength] = {};
    std::memcpy(name, fileName.data(), std::min(fileName.size(), kFileNameLength));
    bool ok = true;
    for (uint8_t i = 1; i <= kFileNameLength / 4; ++i) {
        for (int k = 0; k < 2; ++k) {
            const char* at = name + 4 * (i - 1) + kCharactersPerObject * k;
            // The write stands before "&& ok" so that the remaining pieces are still written after
            // one fails.
            ok = device->WriteObject(kNameObjects[k], i, kCharactersPerObject, at, kNameLayout) && ok;
        }
    }
    return ok;
}
