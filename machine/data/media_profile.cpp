/*
 * Converts a media profile between its three forms: the struct, an array of 13 numbers, and the
 * bytes of a record or file. MediaStore passes the number array between profiles and parameters
 * and checks ranges on it, and uses the bytes for its files. A value's array index, its row in the
 * field table and its slot in both conversion functions must agree, so a change to one means
 * changing them together. The conversions keep no state and check no ranges.
 */
#include "machine/data/media_profile.h"

#include "frameworklib/app/utilities.h"
#include "machine/data/record_bytes.h"

namespace media {

// Each row is parameter, minimum, default, maximum. The parameter numbers do not ascend (195 comes
// before 187, 204 before 203), so a row can only be found by its index; rows 4 to 7 are the four
// bidirectional values.
const std::array<MediaField, kFieldCount> kFields = {{
    {176, 0, 0, 5000},
    {177, 0, 0, 5000},
    {181, 0, 0, 50},
    {195, -5, 0, 5},
    {187, -1000, 0, 1000},
    {188, -1000, 0, 1000},
    {189, -1000, 0, 1000},
    {190, -1000, 0, 1000},
    {204, 0, 0, 15},
    {203, 0, 50, 200},
    {178, 10, 50, 100},
    {179, 0, 0, 100},
    {180, 0, 0, 1},
}};

// Encode and Decode use fixed byte offsets, which hold only with these type sizes.
static_assert(sizeof(int16_t) == 2 && sizeof(float) == 4 && sizeof(uint8_t) == 1);
static_assert(kFileSize == 108);

std::array<double, kFieldCount> FieldValues(const MediaProfile& p) {
    std::array<double, kFieldCount> v{};
    v[0] = p.width;
    v[1] = p.width2;
    v[2] = p.headHeight;
    v[3] = p.feedCompensation;
    for (size_t i = 0; i < p.bidirectional.size(); ++i) v[4 + i] = p.bidirectional[i];
    v[8] = p.antiFoamTime;
    v[9] = p.antiFoamInterval;
    v[10] = p.tension;
    v[11] = p.uvPower;
    v[12] = p.uvLamps;
    return v;
}

// The casts drop fractions (12.7 becomes 12) and are undefined for a number the target type cannot
// hold, so callers bring the values into range first.
void SetFieldValues(MediaProfile& p, const std::array<double, kFieldCount>& v) {
    p.width = static_cast<int16_t>(v[0]);
    p.width2 = static_cast<int16_t>(v[1]);
    p.headHeight = static_cast<float>(v[2]);
    p.feedCompensation = static_cast<float>(v[3]);
    for (size_t i = 0; i < p.bidirectional.size(); ++i) p.bidirectional[i] = static_cast<int16_t>(v[4 + i]);
    p.antiFoamTime = static_cast<uint8_t>(v[8]);
    p.antiFoamInterval = static_cast<uint8_t>(v[9]);
    p.tension = static_cast<uint8_t>(v[10]);
    p.uvPower = static_cast<uint8_t>(v[11]);
    p.uvLamps = static_cast<uint8_t>(v[12]);
}

std::array<uint8_t, kRecordSize> Encode(const MediaProfile& p) {
    // Starting from the stored bytes carries the spare bytes through a load and save; the writes
    // below then replace only the fields.
    std::array<uint8_t, kRecordSize> bytes = p.stored;
    machinedata::RecordWriter w(bytes.data(), bytes.size());
    w.Put<int16_t>(0, p.width);
    w.Put<int16_t>(2, p.width2);
    w.Put<float>(4, p.headHeight);
    w.Put<float>(8, p.feedCompensation);
    // The four values land at 12, 14, 16 and 18, ending just before the spare bytes at 20.
    for (size_t i = 0; i < p.bidirectional.size(); ++i) w.Put<int16_t>(12 + 2 * i, p.bidirectional[i]);
    w.Put<uint8_t>(28, p.antiFoamTime);
    w.Put<uint8_t>(29, p.antiFoamInterval);
    w.Put<uint8_t>(40, p.tension);
    w.Put<uint8_t>(41, p.uvPower);
    w.Put<uint8_t>(42, p.uvLamps);
    return bytes;
}

MediaProfile Decode(std::span<const uint8_t, kRecordSize> bytes) {
    const machinedata::RecordReader r(bytes.data(), bytes.size());
    MediaProfile p;
    p.width = r.Get<int16_t>(0);
    p.width2 = r.Get<int16_t>(2);
    p.headHeight = r.Get<float>(4);
    p.feedCompensation = r.Get<float>(8);
    for (size_t i = 0; i < p.bidirectional.size(); ++i) p.bidirectional[i] = r.Get<int16_t>(12 + 2 * i);
    p.antiFoamTime = r.Get<uint8_t>(28);
    p.antiFoamInterval = r.Get<uint8_t>(29);
    p.tension = r.Get<uint8_t>(40);
    p.uvPower = r.Get<uint8_t>(41);
    p.uvLamps = r.Get<uint8_t>(42);
    // The whole record is kept, field bytes included; those copies do not matter, because Encode
    // overwrites them.
    std::copy(bytes.begin(), bytes.end(), p.stored.begin());
    return p;
}

uint32_t RecordCrc(std::span<const uint8_t, kRecordSize> bytes) {
    return Crc32(bytes.data(), bytes.size());
}

std::array<uint8_t, kFileSize> EncodeFile(const MediaProfile& profile) {
    std::array<uint8_t, kFileSize> file{};
    const std::array<uint8_t, kRecordSize> record = Encode(profile);
    std::copy(record.begin(), record.end(), file.begin());
    // The checksum goes to bytes 104 to 107 and covers only the record before it.
    machinedata::RecordWriter(file.data(), file.size()).Put<uint32_t>(kRecordSize, RecordCrc(record));
    return file;
}

}  // namespace media
