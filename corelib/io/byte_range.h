#pragma once
// The read side shared by zr::io::Buffer and zr::memory::Block: a byte range with a cursor in it.
#include <cstdint>
#include <string_view>

namespace zr::io {

class ByteRange {
  public:
    const uint8_t* data() const { return data_; }
    uint32_t size() const { return size_; }
    // The cursor, within data() ... data() + size(); null while nothing is held.
    const uint8_t* position() const { return data_ == nullptr ? nullptr : data_ + offset_; }
    uint32_t offset() const { return offset_; }
    // Bytes from the cursor to the end.
    uint32_t remaining() const { return size_ - offset_; }

    // Copies min(n, remaining) bytes from the cursor and advances past them.
    uint32_t read(void* out, uint32_t n);
    // As read, without moving the cursor.
    uint32_t peek(void* out, uint32_t n) const;

    // Cursor moves; each fails and leaves the cursor when the target lies outside start ... end.
    bool seek(uint32_t offset);
    bool setPosition(const uint8_t* position);
    bool skip(uint32_t n);
    bool rewind() { return seek(0); }
    bool seekEnd() { return seek(size_); }

    // First occurrence of the pattern at or after `from` (null: the start). Null when there is none,
    // when `from` lies outside the contents or when fewer bytes than the pattern follow it.
    // An empty pattern matches at `from`.
    const uint8_t* find(const void* pattern, uint32_t n, const uint8_t* from = nullptr) const;
    const uint8_t* find(std::string_view pattern, const uint8_t* from = nullptr) const {
        return find(pattern.data(), static_cast<uint32_t>(pattern.size()), from);
    }

    // Same size and same bytes; cursors are not compared.
    bool equals(const void* bytes, uint32_t n) const;

  protected:
    ByteRange() = default;
    ByteRange(uint8_t* data, uint32_t size) : data_(data), size_(size) {}
    ~ByteRange() = default;

    bool sameBytes(const ByteRange& other) const { return equals(other.data_, other.size_); }
    void reset() {
        data_ = nullptr;
        size_ = 0;
        offset_ = 0;
    }

    uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t offset_ = 0;
};

}  // namespace zr::io
