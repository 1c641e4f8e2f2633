#pragma once
// zr::memory::Block: a fixed-size view over bytes with a read cursor; the bytes are owned or borrowed.
#include <cstdint>
#include <string>

#include "corelib/io/byte_range.h"
#include "corelib/io/stream.h"
#include "corelib/object.h"

namespace zr::memory {

class Block : public Object, public io::ByteRange {
  public:
    Block() = default;
    // Owned bytes must come from the C heap (malloc); the block frees them.
    Block(const void* bytes, uint32_t size, bool owned) { attach(bytes, size, owned); }
    // A copy never owns: it views the other block's bytes, with its cursor and size.
    Block(const Block& other) : Object(), io::ByteRange() { viewOf(other); }
    Block& operator=(const Block& other);
    ~Block() override { release(); }

    void attach(const void* bytes, uint32_t size, bool owned);
    // Frees owned bytes; then the block is empty.
    void release();
    // Empties the block without freeing; the caller takes over owned bytes.
    void detach();

    bool owned() const { return owned_; }
    // The byte at index; raises "Invalid buffer position" when index >= size.
    uint8_t getAt(uint32_t index) const;

    bool operator==(const Block& other) const { return sameBytes(other); }
    bool operator!=(const Block& other) const { return !(*this == other); }

    // Replace the block with an owned copy of everything from the stream's position to its end.
    bool load(const std::string& path);
    bool readFrom(const io::StreamPtr& stream);
    // Write all bytes from the start.
    bool save(const std::string& path) const;
    bool writeTo(const io::StreamPtr& stream) const;

  private:
    void viewOf(const Block& other);

    bool owned_ = false;
};

}  // namespace zr::memory
