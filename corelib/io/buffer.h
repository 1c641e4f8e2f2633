#pragma once
// zr::io::Buffer: a growable byte buffer with a cursor, length-prefixed serialisation and whole-file
// load and save. It is the value type of every digest, key, ciphertext and signature of the library.
#include <cstdint>
#include <string>
#include <vector>

#include "corelib/io/byte_range.h"
#include "corelib/io/stream.h"
#include "corelib/memory/block.h"
#include "corelib/object.h"

namespace zr::io {

class Buffer : public Object, public ByteRange {
  public:
    static constexpr uint32_t kDefaultStep = 1024;
    // Length prefixes from this value on take six bytes: 0xFFFF, then the length as 32 bits.
    static constexpr uint32_t kLongLength = 0xFFFF;

    // Growth step: the first allocation takes one step; the step doubles after every growth.
    // 0 and 1 both mean 1.
    explicit Buffer(uint32_t step = kDefaultStep) : initialStep_(normalStep(step)), step_(initialStep_) {}
    // Copies the bytes and the initial step; the cursor keeps its offset from the start.
    Buffer(const Buffer& other);
    Buffer& operator=(const Buffer& other);
    Buffer(Buffer&& other) noexcept;
    Buffer& operator=(Buffer&& other) noexcept;
    ~Buffer() override { clear(); }

    // Frees the storage; the step returns to the initial step.
    void clear();
    // Empties the buffer with a new step; true.
    bool init(uint32_t step);
    // Size 0 and cursor at the start; the storage stays.
    void truncate();
    // Grows to at least n bytes. False when the storage cannot be obtained; the contents then stay.
    bool ensureSize(uint32_t n);
    // ensureSize of the cursor offset + n.
    bool ensureAvailable(uint32_t n);
    // Exchanges contents, cursor, capacity and initial step; each keeps its current step.
    void swap(Buffer& other) noexcept;

    uint32_t capacity() const { return capacity_; }
    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    // The byte at index; the caller guarantees index < size().
    uint8_t at(uint32_t index) const { return data_[index]; }

    bool operator==(const Buffer& other) const { return sameBytes(other); }
    bool operator!=(const Buffer& other) const { return !(*this == other); }

    // Replaces the contents with a copy of the bytes, cursor at the start; n, or 0 when nothing could
    // be stored. Null bytes or n = 0 leave the buffer empty.
    uint32_t assign(const void* bytes, uint32_t n);
    // Copies to the end of the contents; the cursor stays.
    uint32_t append(const void* bytes, uint32_t n);
    uint32_t append(const Buffer& other) { return append(other.data_, other.size_); }
    // Copies at the cursor (overwriting, growing past the end) and advances the cursor.
    uint32_t write(const void* bytes, uint32_t n);
    uint32_t write(const Buffer& other) { return write(other.data_, other.size_); }
    // As write, but the cursor stays.
    uint32_t poke(const void* bytes, uint32_t n);
    // Removes min(n, size - offset) bytes at offset; false when offset > size.
    bool erase(uint32_t offset, uint32_t n);
    // Removes the bytes before the cursor; the cursor ends at the start.
    void compact() { erase(0, offset_); }

    // Borrowed views of the whole contents, or of the first min(n, size) bytes.
    memory::Block block() const { return memory::Block(data_, size_, false); }
    memory::Block block(uint32_t n) const;

    // Length prefix and length-prefixed strings, little-endian (see kLongLength).
    bool writeLength(uint32_t n);
    bool readLength(uint32_t& n);
    bool writeString(const std::string& text);
    // Stored as UTF-8, the prefix counting bytes.
    bool writeString(const std::wstring& text);
    bool writeBuffer(const Buffer& other);
    bool readString(std::string& out);
    bool readString(std::wstring& out);
    // out then holds exactly the stored bytes, its cursor at the start.
    bool readBuffer(Buffer& out);

    bool load(const std::string& path);
    bool load(const std::wstring& path);
    bool save(const std::string& path) const;
    bool save(const std::wstring& path) const;
    // Replaces the contents with everything from the stream's position to its end.
    bool readFrom(const StreamPtr& stream);
    // Writes all bytes from the start, not from the cursor.
    bool writeTo(const StreamPtr& stream) const;

    // Base64 without line breaks; upper-case hexadecimal.
    std::string toBase64() const;
    std::string toHex() const;
    // Replace the contents with the decoded bytes, cursor at the start; false when decoding fails.
    bool fromBase64(const std::string& text);
    bool fromHex(const std::string& text);

  private:
    static uint32_t normalStep(uint32_t step) { return step < 1 ? 1 : step; }
    // Bytes from this buffer's own storage are copied aside: growth or clearing may move them.
    const void* setAside(const void* bytes, uint32_t n, std::vector<uint8_t>& aside) const;
    uint32_t copyIn(uint32_t at, const void* bytes, uint32_t n);
    bool takeString(uint32_t n, std::string& out);

    uint32_t capacity_ = 0;
    uint32_t initialStep_;
    uint32_t step_;
};

}  // namespace zr::io
