/*
 * Converts records to and from their fixed 24-byte form and cuts a received stream back into
 * records. Encoding copies the fields as given, while decoding checks kind, flags, length,
 * reserved byte and identifier, and a failed check makes feed declare the stream bad.
 * StreamDecoder keeps an incomplete tail between calls, so each connection needs its own decoder,
 * fed in order of arrival.
 */
#include "oslayer/can/hub_wire.h"

#include <algorithm>

namespace os::can::wire {

namespace {
constexpr uint8_t kFlagRtr = 0x01;
constexpr uint8_t kFlagError = 0x02;

void putU32(uint8_t* p, uint32_t v) {
    // Shifts make the byte order independent of the host: 0x123 becomes 23 01 00 00.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void putU64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t getU32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{p[i]} << (8 * i);
    return v;
}
uint64_t getU64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t{p[i]} << (8 * i);
    return v;
}
}  // namespace

void encode(const Record& r, std::span<uint8_t, kRecordSize> out) {
    uint8_t* p = out.data();
    p[0] = static_cast<uint8_t>(r.kind);
    p[1] = static_cast<uint8_t>((r.frame.rtr ? kFlagRtr : 0) | (r.frame.error ? kFlagError : 0));
    p[2] = r.frame.len;
    p[3] = 0;
    putU32(p + 4, r.frame.id);
    putU64(p + 8, r.frame.timestampUs);
    std::copy(r.frame.data.begin(), r.frame.data.end(), p + 16);
}

std::optional<Record> decode(std::span<const uint8_t, kRecordSize> in) {
    const uint8_t* p = in.data();
    if (p[0] != static_cast<uint8_t>(Kind::Frame) && p[0] != static_cast<uint8_t>(Kind::Overrun))
        return std::nullopt;
    if ((p[1] & ~(kFlagRtr | kFlagError)) != 0 || p[2] > kMaxDataLength || p[3] != 0) return std::nullopt;
    // Compared at full width before narrowing: 0x10123 cut to 16 bits would pass as 0x123.
    const uint32_t id = getU32(p + 4);
    if (id > kMaxStandardId) return std::nullopt;
    Record r;
    r.kind = static_cast<Kind>(p[0]);
    r.frame.id = static_cast<uint16_t>(id);
    r.frame.len = p[2];
    r.frame.rtr = (p[1] & kFlagRtr) != 0;
    r.frame.error = (p[1] & kFlagError) != 0;
    r.frame.timestampUs = getU64(p + 8);
    std::copy_n(p + 16, 8, r.frame.data.begin());
    return r;
}

bool StreamDecoder::feed(std::span<const uint8_t> bytes, std::vector<Record>& out) {
    if (bad_) return false;
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    size_t used = 0;
    // With 30 bytes pending, one record is taken and 6 bytes stay for the next call.
    while (pending_.size() - used >= kRecordSize) {
        auto rec = decode(std::span<const uint8_t, kRecordSize>(pending_.data() + used, kRecordSize));
        if (!rec) {
            // Records taken before the bad one stay in out, so the caller can still use them.
            bad_ = true;
            pending_.clear();
            return false;
        }
        out.push_back(*rec);
        used += kRecordSize;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    return true;
}

}  // namespace os::can::wire
