#pragma once
// A media profile: the settings of one printed fabric, stored as a file of 108 bytes in the folder
// "Media" (the 104-byte record, little-endian, then the CRC-32 of the record). The fields of the current
// profile are the parameters 176 … 204, which machine control, the print engine and the head link read.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace media {

inline constexpr size_t kRecordSize = 104;
inline constexpr size_t kCrcSize = 4;
inline constexpr size_t kFileSize = kRecordSize + kCrcSize;

struct MediaProfile {
    int16_t width = 0;                       // millimetres
    int16_t width2 = 0;                      // stored and edited, read by nothing
    float headHeight = 0;                    // millimetres above the media, without the display offset
    float feedCompensation = 0;              // every feed distance × (1 + value / 300)
    std::array<int16_t, 4> bidirectional{};  // per job speed class 0 … 3
    uint8_t antiFoamTime = 0;                // seconds
    uint8_t antiFoamInterval = 0;            // metres of media
    uint8_t tension = 0;                     // percent
    uint8_t uvPower = 0;                     // percent
    uint8_t uvLamps = 0;                     // 0 single, 1 double
    // The record's bytes as the file held them: the spare bytes (20-27, 30-39, 43-103) are kept from
    // them, zero in a profile made here.
    std::array<uint8_t, kRecordSize> stored{};
};

// The parameter of one field of the record, with its range and default.
struct MediaField {
    int32_t parameter;
    double min, def, max;
};
inline constexpr size_t kFieldCount = 13;
// In the order of the record: width, width2, head height, feeding compensation, the four alignments,
// anti-foam time and interval, tension, UV power, UV lamps.
extern const std::array<MediaField, kFieldCount> kFields;
inline constexpr size_t kWidthField = 0, kHeadHeightField = 2, kTensionField = 10;

inline constexpr int32_t kCurrentNameParameter = 172;  // "Status.CurrentMediaName"

// The fields as numbers, in the order of kFields, and back (each value already in its type's range).
std::array<double, kFieldCount> FieldValues(const MediaProfile& profile);
void SetFieldValues(MediaProfile& profile, const std::array<double, kFieldCount>& values);

std::array<uint8_t, kRecordSize> Encode(const MediaProfile& profile);
MediaProfile Decode(std::span<const uint8_t, kRecordSize> bytes);
// The file: the record and its CRC-32.
std::array<uint8_t, kFileSize> EncodeFile(const MediaProfile& profile);
uint32_t RecordCrc(std::span<const uint8_t, kRecordSize> bytes);

}  // namespace media
