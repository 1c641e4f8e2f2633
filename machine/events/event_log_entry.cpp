/*
 * Converts a history entry to and from its fixed 128-byte record. Pack and Parse share the offsets
 * below, so moving a field changes both and makes records already stored read wrongly.
 */
#include "machine/events/event_log_entry.h"

#include <algorithm>
#include <bit>
#include <boost/endian/conversion.hpp>
#include <cstring>

#include "machine/data/record_bytes.h"

namespace {

constexpr size_t kTimeAt = 0;
constexpr size_t kDurationAt = 4;
constexpr size_t kMetresAt = 8;
constexpr size_t kCodeAt = 12;
constexpr size_t kDescriptionAt = 13;
constexpr size_t kNotesAt = 51;
// The two texts adjoin and end with the record: 13 + 38 = 51 and 51 + 77 = 128.
static_assert(kNotesAt + EventLogEntry::kNotesSize == EventLogEntry::kSize);
static_assert(kDescriptionAt + EventLogEntry::kDescriptionSize == kNotesAt);

// Copies at most size - 1 characters; the rest of the field stays zero.
void PutText(uint8_t* field, size_t size, std::string_view text) {
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

std::array<uint8_t, EventLogEntry::kSize> EventLogEntry::Pack() const {
    // The zero fill supplies the terminators that PutText does not write.
    std::array<uint8_t, kSize> bytes{};
    boost::endian::store_little_s32(bytes.data() + kTimeAt, time);
    boost::endian::store_little_s32(bytes.data() + kDurationAt, duration);
    // The float goes out as its bit pattern, so 1.0 (0x3F800000) is stored as 00 00 80 3F.
    boost::endian::store_little_u32(bytes.data() + kMetresAt, std::bit_cast<uint32_t>(metres));
    bytes[kCodeAt] = code;
    PutText(bytes.data() + kDescriptionAt, kDescriptionSize, description);
    PutText(bytes.data() + kNotesAt, kNotesSize, notes);
    return bytes;
}

EventLogEntry EventLogEntry::Parse(std::span<const uint8_t, kSize> bytes) {
    const machinedata::RecordReader in(bytes.data(), bytes.size());
    EventLogEntry entry;
    entry.time = in.Get<int32_t>(kTimeAt);
    entry.duration = in.Get<int32_t>(kDurationAt);
    entry.metres = in.Get<float>(kMetresAt);
    entry.code = in.Get<uint8_t>(kCodeAt);
    // A field without a zero yields all 38 characters; packing that entry again keeps 37.
    entry.description = in.Text(kDescriptionAt, kDescriptionSize);
    entry.notes = in.Text(kNotesAt, kNotesSize);
    return entry;
}
