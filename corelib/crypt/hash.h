#pragma once
// zr::crypt::Hash: digest bytes together with the number of the algorithm that made them.
#include <cstdint>
#include <memory>
#include <string>

#include "corelib/io/buffer.h"
#include "corelib/object.h"
#include "corelib/pimpl.h"

namespace zr::crypt {

// Digest types, stored in every Hash and selecting the algorithm where an operation takes a type.
enum DigestType : int32_t {
    DigestNone = 0,
    DigestMD4 = 1,
    DigestMD5 = 2,
    DigestSHA1 = 3,
    DigestSHA256 = 4,
    DigestSHA512 = 5,
};

class Hash : public Object {
  public:
    Hash();
    Hash(const io::Buffer& digest, int32_t type);
    Hash(const Hash& other);
    Hash& operator=(const Hash& other);
    Hash(Hash&& other) noexcept;
    Hash& operator=(Hash&& other) noexcept;
    ~Hash() override;

    void assign(const io::Buffer& digest, int32_t type);
    void clear();

    const io::Buffer& buffer() const;
    const uint8_t* data() const { return buffer().data(); }
    uint32_t size() const { return buffer().size(); }
    int32_t type() const;
    // A type other than none and at least one byte.
    bool isValid() const { return type() != DigestNone && size() > 0; }
    bool isEmpty() const { return size() == 0; }

    bool operator==(const Hash& other) const { return type() == other.type() && buffer() == other.buffer(); }
    bool operator!=(const Hash& other) const { return !(*this == other); }

    std::string toBase64() const { return buffer().toBase64(); }
    std::string toHex() const { return buffer().toHex(); }
    // On success replace bytes and type; on failure change nothing.
    bool fromBase64(const std::string& text, int32_t type);
    bool fromHex(const std::string& text, int32_t type);

  private:
    pimpl_ptr<Hash> impl_;
};

}  // namespace zr::crypt
