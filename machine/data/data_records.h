#pragma once
// The records of the machine data files in the working folder: the print-job history
// ("printjobs5.dat"), the ink usage ("inkusage.dat"), the counters ("counters2.dat"), the machine
// identity ("info.dat"), the environment log ("envlog.dat") and the heads history ("heads.dat").
// All numbers little-endian, texts NUL-terminated in fixed fields, times in seconds since 1970 (UTC).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// One ink of a print job.
struct JobInkEntry {
    static constexpr size_t kSize = 60;
    std::string name;                          // ink (waveform) name, at most 31 characters
    std::string partNumber;                    // at most 15 characters
    uint8_t color = 0;                         // colour index, 1 = Black
    uint8_t soft = 0, normal = 0, strong = 0;  // cleanings during the job
    float toPrint = 0;                         // millilitres used for printing
    float toClean = 0;                         // millilitres used for cleaning
};

// One print job of "printjobs5.dat".
struct PrintJobRecord {
    static constexpr size_t kSize = 1024;
    static constexpr size_t kInkCount = 8;
    static constexpr uint8_t kStatusError = 4;
    static constexpr uint8_t kStatusInterrupted = 5;

    std::string name;  // '#' first marks a placeholder job ("#IDLE#")
    std::string user;
    uint8_t direction = 0;
    int32_t printMode = 0, width = 0, requestedLength = 0, printedLength = 0;
    int64_t startTime = 0;  // 0: not a valid record
    int64_t endTime = 0;    // 0: not finished
    std::string media;
    int16_t headGap = 0;  // tenths of millimetres
    std::array<JobInkEntry, kInkCount> inks{};
    uint8_t status = 0;
    uint8_t inkCount = 0;
    uint8_t reserved = 0;  // byte 706, carried over from the older layouts
    uint8_t activeRows = 0;
    uint16_t foldDetected = 0;
    uint16_t pauseCounter = 0;
    int32_t pauseTime = 0;
    int32_t errorCode = 0, errorSub1 = 0, errorSub2 = 0;
    int32_t firstEvent = 0;  // index in the event log of the last event before the job
    int32_t eventCount = 0;
    std::string order;
    std::string uuid;
    uint8_t firingPresent = 0;
    uint8_t fireDensity = 0;  // 0 = 100 %, 1 = 75 %, 2 = 50 %, 3 = 25 %
    uint8_t firePulses = 0;
    uint16_t shadedSize = 0, fireCount = 0, fireDistance = 0;

    void Serialize(std::span<uint8_t, kSize> out) const;
    static PrintJobRecord Parse(std::span<const uint8_t, kSize> bytes);
};

// Records of the older job files, converted once into PrintJobRecord.
namespace oldjobs {
inline constexpr size_t kVersion2Size = 512;
inline constexpr size_t kVersion34Size = 632;
// Version 2 records; the ink names are returned as stored (at most 20 characters).
PrintJobRecord ParseVersion2(std::span<const uint8_t, kVersion2Size> bytes);
// Version 3 and 4 records; version 3 has no pause data.
PrintJobRecord ParseVersion34(std::span<const uint8_t, kVersion34Size> bytes, int version);
}  // namespace oldjobs

// Usage of one ink ("inkusage.dat"), identified by name and colour index together.
struct InkUsageRecord {
    static constexpr size_t kSize = 96;
    std::string name;
    uint8_t color = 0;
    uint8_t channel = 0;  // 1-based channel the ink is loaded in now, 0 = not loaded
    int32_t firstSeen = 0, lastSeen = 0;
    uint32_t soft = 0, normal = 0, strong = 0;
    double total = 0;  // millilitres used

    void Serialize(std::span<uint8_t, kSize> out) const;
    static InkUsageRecord Parse(std::span<const uint8_t, kSize> bytes);
};

// The counters block of "counters2.dat". The reserved bytes are kept as read.
struct MachineCounters {
    static constexpr size_t kSize = 2128;
    static constexpr size_t kLegacySize = 64;  // "counters.dat"

    int32_t powerCycles = 0;
    int32_t powerOnTime = 0;  // seconds
    int32_t carriageScans = 0;
    double scannedLength = 0;  // millimetres
    int32_t cappingMotions = 0;
    double printedMetres = 0;
    double printedSquareMetres = 0;
    float meterCounter = 0;  // media counter, metres
    std::array<uint32_t, 4> inkPressure{};
    std::array<uint8_t, kSize> raw{};  // the block as read, for the reserved bytes

    void Serialize(std::span<uint8_t, kSize> out) const;
    static MachineCounters Parse(std::span<const uint8_t, kSize> bytes);
    static MachineCounters ParseLegacy(std::span<const uint8_t, kLegacySize> bytes);
};

// The machine identity of "info.dat".
struct MachineInfo {
    static constexpr size_t kSize = 36;
    std::string manufacturingId;
    int32_t installationDate = 0;
    std::string orderNumber;  // serial number and order ID

    void Serialize(std::span<uint8_t, kSize> out) const;
    static MachineInfo Parse(std::span<const uint8_t, kSize> bytes);
};

// One sample of "envlog.dat".
struct EnvLogSample {
    static constexpr size_t kSize = 8;
    int32_t time = 0;  // a multiple of 900
    uint8_t first = 0, second = 0;

    void Serialize(std::span<uint8_t, kSize> out) const;
    static EnvLogSample Parse(std::span<const uint8_t, kSize> bytes);
};

// One day of the environment log as handed to the pages.
struct EnvLogDay {
    static constexpr size_t kSize = 196;
    static constexpr int kSlots = 96;                       // quarter hours
    int32_t day = 0;                                        // time / 86400
    std::array<std::array<uint8_t, 2>, kSlots> readings{};  // zero where no sample exists

    void Serialize(std::span<uint8_t, kSize> out) const;
};

// One head of "heads.dat". The bytes not named here belong to the head link and are kept as read.
struct HeadRecord {
    static constexpr size_t kSize = 496;
    static constexpr size_t kInkTextSize = 32;
    static constexpr size_t kSerialTextSize = 10;
    static constexpr int32_t kLowestSavedSerial = 10000;

    int32_t serial = 0;
    int32_t firstSeen = 0, lastSeen = 0;
    std::string inkText;  // ink name, '#' and a code of at most two characters
    std::string serialText;
    uint8_t listed = 0;      // cleared when the file is loaded
    uint8_t compatible = 0;  // cleared when a head controller reports the head
    std::string inkText2;
    std::array<uint8_t, kSize> raw{};

    void Serialize(std::span<uint8_t, kSize> out) const;
    static HeadRecord Parse(std::span<const uint8_t, kSize> bytes);
};

// Records of `Record::kSize` bytes from a file's content; a trailing partial record is left out and
// counted in `partial`.
template <typename Record>
std::vector<Record> ParseRecords(std::span<const uint8_t> content, size_t* partial = nullptr) {
    const size_t count = content.size() / Record::kSize;
    if (partial) *partial = content.size() % Record::kSize;
    std::vector<Record> records;
    records.reserve(count);
    for (size_t i = 0; i < count; ++i)
        records.push_back(Record::Parse(content.subspan(i * Record::kSize).template first<Record::kSize>()));
    return records;
}

template <typename Record>
std::vector<uint8_t> SerializeRecords(std::span<const Record> records) {
    std::vector<uint8_t> bytes(records.size() * Record::kSize);
    for (size_t i = 0; i < records.size(); ++i)
        records[i].Serialize(std::span(bytes).subspan(i * Record::kSize).template first<Record::kSize>());
    return bytes;
}
