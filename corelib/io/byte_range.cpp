/*
 * Reads, moves and searches within a byte range it does not allocate or free. Every cursor move
 * here keeps the offset between 0 and the size, which is what lets remaining() subtract without
 * wrapping.
 */
#include "corelib/io/byte_range.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "corelib/utils/strings.h"

namespace zr::io {

uint32_t ByteRange::peek(void* out, uint32_t n) const {
    const uint32_t count = std::min(n, remaining());
    // With nothing to copy, data_ may be null, which memcpy must not be given.
    if (count > 0) std::memcpy(out, data_ + offset_, count);
    return count;
}

uint32_t ByteRange::read(void* out, uint32_t n) {
    const uint32_t count = peek(out, n);
    offset_ += count;
    return count;
}

bool ByteRange::seek(uint32_t offset) {
    if (offset > size_) return false;
    offset_ = offset;
    return true;
}

bool ByteRange::setPosition(const uint8_t* position) {
    // A null position is accepted only while the range holds nothing.
    if (position == nullptr || data_ == nullptr) return position == data_ && seek(0);
    if (position < data_ || position > data_ + size_) return false;
    return seek(static_cast<uint32_t>(position - data_));
}

bool ByteRange::skip(uint32_t n) {
    if (n > remaining()) return false;
    offset_ += n;
    return true;
}

const uint8_t* ByteRange::find(const void* pattern, uint32_t n, const uint8_t* from) const {
    if (data_ == nullptr) return nullptr;
    if (from == nullptr) from = data_;
    const uint8_t* end = data_ + size_;
    // The end itself is refused, so even an empty pattern finds nothing there.
    if (from < data_ || from >= end) return nullptr;
    if (n > static_cast<uint32_t>(end - from)) return nullptr;
    if (n == 0) return from;
    const std::string bytes(static_cast<const char*>(pattern), n);
    const uint8_t* hit = utils::find_bytes(from, static_cast<uint32_t>(end - from), bytes);
    // find_bytes reports a miss by returning the end, which becomes null for callers.
    return hit == end ? nullptr : hit;
}

bool ByteRange::equals(const void* bytes, uint32_t n) const {
    if (n != size_) return false;
    return n == 0 || std::memcmp(data_, bytes, n) == 0;
}

}  // namespace zr::io
