/*
 * Stores bytes in one heap block and tracks them by size, cursor and capacity, with cursor <= size
 * <= capacity. The copying writers (assign, append, write, poke) meet in copyIn, which rescues
 * bytes that lie in this buffer, grows through ensureSize and then copies. Serialisation puts a
 * length prefix before the payload, and the readers check that length against the remaining bytes
 * before they take anything. Stream loading fills the storage directly.
 */
#include "corelib/io/buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "corelib/crypt/crypt_manager.h"
#include "corelib/io/byte_files.h"
#include "corelib/io/file.h"
#include "corelib/text.h"

namespace zr::io {
namespace {

constexpr uint64_t kMaxSize = std::numeric_limits<uint32_t>::max();
// A step of 2^31 is the largest power of two that fits the 32-bit field.
constexpr uint32_t kMaxStep = 0x80000000u;

}  // namespace

// The copy gets capacity for the contents by its own step, not the other's capacity. If that
// storage cannot be obtained, the copy stays empty.
Buffer::Buffer(const Buffer& other) : Buffer(other.initialStep_) {
    if (other.size_ == 0 || !ensureSize(other.size_)) return;
    std::memcpy(data_, other.data_, other.size_);
    offset_ = other.offset_;
}

Buffer& Buffer::operator=(const Buffer& other) {
    if (this != &other) {
        Buffer copy(other);
        swap(copy);
        // swap leaves step_ alone, so it is set again here to match the initial step just taken
        // over.
        step_ = initialStep_;
    }
    return *this;
}

// Delegating first gives this object a valid empty state, which the swap then hands to the other
// buffer.
Buffer::Buffer(Buffer&& other) noexcept : Buffer(other.initialStep_) {
    swap(other);
}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
    if (this != &other) {
        clear();
        swap(other);
        step_ = initialStep_;
    }
    return *this;
}

void Buffer::clear() {
    // The storage comes from calloc or realloc, so it must go back through free, not delete.
    std::free(data_);
    reset();
    capacity_ = 0;
    step_ = initialStep_;
}

bool Buffer::init(uint32_t step) {
    initialStep_ = normalStep(step);
    clear();
    return true;
}

void Buffer::truncate() {
    size_ = 0;
    offset_ = 0;
}

bool Buffer::ensureSize(uint32_t n) {
    // Within the capacity the size only rises, never falls. Bytes newly counted keep whatever the
    // storage held, for example after truncate, so callers overwrite them.
    if (n <= capacity_) {
        size_ = std::max(size_, n);
        return true;
    }
    // Add the step as many times as needed, then double it once.
    const uint64_t steps = (uint64_t{n} - capacity_ + step_ - 1) / step_;
    // With capacity 0, step 1024 and n = 3000, three steps give 3072 and the step becomes 2048;
    // asking for 3073 next adds one step, giving 5120. The sum is 64-bit, so the cap applies
    // before it is narrowed.
    const auto capacity = static_cast<uint32_t>(std::min(capacity_ + steps * step_, kMaxSize));
    uint8_t* storage = nullptr;
    if (data_ != nullptr) {
        storage = static_cast<uint8_t*>(std::realloc(data_, capacity));
    } else {
        storage = static_cast<uint8_t*>(std::calloc(capacity, 1));
    }
    // A failed realloc leaves the old block valid, so data_ is replaced only after this check.
    if (storage == nullptr) return false;
    data_ = storage;
    capacity_ = capacity;
    // Doubled in 64 bits: a 32-bit product would wrap to 0 past 2^31 and the next growth divide by it.
    step_ = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{step_} * 2, kMaxStep));
    size_ = n;
    return true;
}

bool Buffer::ensureAvailable(uint32_t n) {
    // Summed in 64 bits, since offset plus n could wrap to a small 32-bit value and pass as
    // already available.
    const uint64_t wanted = uint64_t{offset_} + n;
    return wanted <= kMaxSize && ensureSize(static_cast<uint32_t>(wanted));
}

void Buffer::swap(Buffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(offset_, other.offset_);
    std::swap(capacity_, other.capacity_);
    std::swap(initialStep_, other.initialStep_);
}

// Tests the start pointer against the whole capacity, not just the size. The returned pointer may
// lead into `aside`, so the caller's vector must outlive its use.
const void* Buffer::setAside(const void* bytes, uint32_t n, std::vector<uint8_t>& aside) const {
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (n == 0 || data_ == nullptr || p < data_ || p >= data_ + capacity_) return bytes;
    aside.assign(p, p + n);
    return aside.data();
}

// All or nothing: returns n, or 0 with the contents unchanged.
uint32_t Buffer::copyIn(uint32_t at, const void* bytes, uint32_t n) {
    if (n == 0 || bytes == nullptr) return 0;
    const uint64_t end = uint64_t{at} + n;
    if (end > kMaxSize) return 0;
    // Growth may move the storage: bytes taken from this buffer itself are copied aside first.
    std::vector<uint8_t> aside;
    bytes = setAside(bytes, n, aside);
    // The maximum keeps the tail when overwriting in the middle: with size 10, 3 bytes at 4 end at
    // 7 and the size stays 10.
    if (!ensureSize(std::max(size_, static_cast<uint32_t>(end)))) return 0;
    std::memcpy(data_ + at, bytes, n);
    return n;
}

uint32_t Buffer::assign(const void* bytes, uint32_t n) {
    std::vector<uint8_t> aside;
    // Must come before clear, which frees the storage that the bytes may lie in.
    bytes = setAside(bytes, n, aside);
    clear();
    if (bytes == nullptr || n == 0) return n;
    if (copyIn(0, bytes, n) == n) return n;
    clear();
    return 0;
}

uint32_t Buffer::append(const void* bytes, uint32_t n) {
    return copyIn(size_, bytes, n);
}

uint32_t Buffer::write(const void* bytes, uint32_t n) {
    const uint32_t written = copyIn(offset_, bytes, n);
    offset_ += written;
    return written;
}

uint32_t Buffer::poke(const void* bytes, uint32_t n) {
    return copyIn(offset_, bytes, n);
}

bool Buffer::erase(uint32_t offset, uint32_t n) {
    if (offset > size_) return false;
    const uint32_t count = std::min(n, size_ - offset);
    if (count == 0) return true;
    std::memmove(data_ + offset, data_ + offset + count, size_ - offset - count);
    size_ -= count;
    // Removing 3 bytes at offset 2 moves a cursor at 7 to 4, pulls one at 4 back to 2 and leaves
    // one at 1 alone.
    if (offset_ >= offset + count) {
        offset_ -= count;
    } else if (offset_ > offset) {
        offset_ = offset;
    }
    return true;
}

memory::Block Buffer::block(uint32_t n) const {
    // The view points into this storage, so it must not be used after a growth or clear.
    return memory::Block(data_, std::min(n, size_), false);
}

bool Buffer::writeLength(uint32_t n) {
    uint8_t prefix[6];
    uint32_t count = 2;
    // 0xFFFF itself takes the long form, because the short field uses that value as its marker.
    // 300 becomes 2C 01; 70000 becomes FF FF 70 11 01 00.
    const uint16_t shortForm = n < kLongLength ? static_cast<uint16_t>(n) : kLongLength;
    prefix[0] = static_cast<uint8_t>(shortForm);
    prefix[1] = static_cast<uint8_t>(shortForm >> 8);
    if (n >= kLongLength) {
        for (int i = 0; i < 4; ++i) prefix[2 + i] = static_cast<uint8_t>(n >> (8 * i));
        count = 6;
    }
    return write(prefix, count) == count;
}

// The cursor is not put back on failure: it stays behind whatever bytes were read.
bool Buffer::readLength(uint32_t& n) {
    uint8_t bytes[4];
    if (read(bytes, 2) != 2) return false;
    n = bytes[0] | (uint32_t{bytes[1]} << 8);
    if (n != kLongLength) return true;
    if (read(bytes, 4) != 4) return false;
    n = bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
    return true;
}

bool Buffer::writeString(const std::string& text) {
    if (text.size() > kMaxSize) return false;
    const auto n = static_cast<uint32_t>(text.size());
    return writeLength(n) && (n == 0 || write(text.data(), n) == n);
}

bool Buffer::writeString(const std::wstring& text) {
    return writeString(toUtf8(text));
}

bool Buffer::writeBuffer(const Buffer& other) {
    // Writing the prefix would change this buffer's own size before the payload is written, so a
    // copy fixes both beforehand.
    if (&other == this) return writeBuffer(Buffer(other));
    return writeLength(other.size_) && (other.size_ == 0 || write(other) == other.size_);
}

bool Buffer::takeString(uint32_t n, std::string& out) {
    // Checked before the copy, so a huge stored length cannot cause an allocation larger than the
    // bytes present.
    if (n > remaining()) return false;
    out.assign(reinterpret_cast<const char*>(position()), n);
    offset_ += n;
    return true;
}

bool Buffer::readString(std::string& out) {
    out.clear();
    uint32_t n = 0;
    if (!readLength(n)) return false;
    if (takeString(n, out)) return true;
    out.clear();
    return false;
}

bool Buffer::readString(std::wstring& out) {
    out.clear();
    std::string bytes;
    if (!readString(bytes)) return false;
    out = text::utf8_to_wide(bytes.data(), static_cast<int32_t>(bytes.size()));
    return true;
}

bool Buffer::readBuffer(Buffer& out) {
    uint32_t n = 0;
    if (!readLength(n) || n > remaining()) return false;
    const uint8_t* start = position();
    // Advances before assign because out may be this same buffer: assign then resets the cursor to
    // the start, and a later advance would spoil that.
    offset_ += n;
    return out.assign(start, n) == n;
}

bool Buffer::load(const std::string& path) {
    const StreamPtr stream = openFileStream(path, File::Read);
    return stream && readFrom(stream);
}

bool Buffer::load(const std::wstring& path) {
    return load(toUtf8(path));
}

bool Buffer::save(const std::string& path) const {
    const StreamPtr stream = openFileStream(path, File::Write);
    return stream && writeTo(stream);
}

bool Buffer::save(const std::wstring& path) const {
    return save(toUtf8(path));
}

bool Buffer::readFrom(const StreamPtr& stream) {
    clear();
    if (!stream) return false;
    const auto count = remainingBytes(*stream);
    if (!count) return false;
    if (*count == 0) return true;
    if (!ensureSize(*count)) return false;
    // A short read keeps the bytes that arrived, with the size cut to match, and the call returns
    // false.
    size_ = stream->read(data_, *count);
    return size_ == *count;
}

bool Buffer::writeTo(const StreamPtr& stream) const {
    return stream && writeAll(*stream, data_, size_);
}

std::string Buffer::toBase64() const {
    std::string text;
    crypt::CryptManager::instance()->encodeBase64(data_, size_, text);
    return text;
}

std::string Buffer::toHex() const {
    std::string text;
    crypt::CryptManager::instance()->encodeHex(data_, size_, text);
    return text;
}

bool Buffer::fromBase64(const std::string& text) {
    return crypt::CryptManager::instance()->decodeBase64(text, *this);
}

bool Buffer::fromHex(const std::string& text) {
    return crypt::CryptManager::instance()->decodeHex(text, *this);
}

}  // namespace zr::io
