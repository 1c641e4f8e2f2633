#pragma once
// zr::crypt::Key: the key and IV of the core library's symmetric encryption, and the AES-CTR
// operations over it. The key is always the SHA-256 digest of its material (AES-256), the IV the MD5
// digest of its material (16 bytes).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/secblock.h>

#include "corelib/crypt/aes_ctr.h"
#include "corelib/crypt/cipher_stages.h"
#include "corelib/io/buffer.h"
#include "corelib/object.h"
#include "corelib/pimpl.h"

namespace zr::crypt {

class Key : public Object {
  public:
    Key();
    // Raises "Invalid password" when the password is empty.
    Key(const std::string& password, const std::string& salt);
    // Raises "Invalid key" for null bytes or length 0.
    Key(const void* bytes, uint32_t length);
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() override;

    // key := SHA-256(password followed by salt); the IV is not touched.
    const io::Buffer& generateKey(const std::string& password, const std::string& salt);
    // With reset, key := SHA-256(material); otherwise SHA-256(current key followed by material).
    const io::Buffer& updateKey(const void* bytes, uint32_t length, bool reset);
    const io::Buffer& updateKey(const std::string& material) {
        return updateKey(material.data(), static_cast<uint32_t>(material.size()), false);
    }
    const io::Buffer& updateKey(const void* bytes, uint32_t length) {
        return updateKey(bytes, length, false);
    }
    const io::Buffer& setKey(const io::Buffer& material) {
        return updateKey(material.data(), material.size(), true);
    }
    const io::Buffer& setKey(const void* bytes, uint32_t length) { return updateKey(bytes, length, true); }

    // iv := MD5(material); raises "Invalid iv" for null bytes or length 0.
    const io::Buffer& updateIV(const void* bytes, uint32_t length);
    // The value's four bytes, little-endian.
    const io::Buffer& updateIV(uint32_t value);
    const io::Buffer& updateIV(const io::Buffer& material) {
        return updateIV(material.data(), material.size());
    }
    const io::Buffer& updateIV(const std::string& material) {
        return updateIV(material.data(), static_cast<uint32_t>(material.size()));
    }

    // HMAC-SHA1 of the bytes keyed with the key bytes as they stand.
    io::Buffer hmac(const void* bytes, uint32_t length) const;
    static constexpr uint32_t macSize() { return 20; }

    const io::Buffer& key() const;
    const io::Buffer& iv() const;

    bool operator==(const Key& other) const { return key() == other.key() && iv() == other.iv(); }
    bool operator!=(const Key& other) const { return !(*this == other); }

  private:
    pimpl_ptr<Key> impl_;
};

namespace detail {

// The first counter block of the key: its IV, or the all-zero block for an empty IV. Raises "Invalid iv
// length" for an IV of neither 0 nor 16 bytes.
const CryptoPP::byte* counterBlock(const Key& key);
// Runs the prefix (when there is one) and the bytes through the cipher into out at its cursor; the
// cursor ends behind them.
void runCipher(CryptoPP::StreamTransformation& cipher, const void* bytes, uint32_t length, io::Buffer& out,
               const io::Buffer* prefix = nullptr);
void runCipher(AesCtr& cipher, const void* bytes, uint32_t length, io::Buffer& out,
               const io::Buffer* prefix = nullptr);
// Splits the HMAC-SHA1 code off a decrypted message and checks it; out keeps the message.
bool checkMac(const Key& key, const io::Buffer& decrypted, io::Buffer& out);

// The counter-mode cipher of the calling thread, kept between calls so that the key schedule is built
// only when the key bytes change; every call starts it again at the key's first counter block.
template <typename Cipher>
Cipher& keptCounterCipher(const Key& key) {
    struct Kept {
        Cipher cipher;
        CryptoPP::SecByteBlock keyBytes;  // what the cipher is keyed with; empty until it is
    };
    thread_local Kept kept;
    const io::Buffer& bytes = key.key();
    const CryptoPP::byte* counter = counterBlock(key);
    if (bytes.size() > 0 && kept.keyBytes.size() == bytes.size() &&
        std::equal(bytes.data(), bytes.data() + bytes.size(), kept.keyBytes.begin())) {
        kept.cipher.Resynchronize(counter, 16);
        return kept.cipher;
    }
    kept.keyBytes.New(0);
    kept.cipher.SetKeyWithIV(bytes.data(), bytes.size(), counter, 16);
    kept.keyBytes.Assign(bytes.data(), bytes.size());
    return kept.cipher;
}

// The calling thread's AES-256 counter-mode cipher on the processor's AES instructions, keyed with the
// key and started at its first counter block; null when the processor has none or the key is not of
// 32 bytes (the cipher library's cipher then runs, and refuses a key it cannot take). Raises for an IV
// of a wrong length, as counterBlock.
AesCtr* keptAesCtr(const Key& key);

// Keys the cipher, empties out (keeping its storage) and runs the body; any exception answers false. A
// key or IV that the cipher refuses fails before out is touched. AES runs on the processor's AES
// instructions where it has them.
template <typename BlockCipher, typename Cipher, typename Body>
bool runCounterMode(const Key& key, const void* bytes, uint32_t length, io::Buffer& out, Body body) {
    if (bytes == nullptr && length > 0) return false;
    try {
        if constexpr (std::is_same_v<BlockCipher, CryptoPP::AES>) {
            if (AesCtr* fast = keptAesCtr(key)) {
                out.truncate();
                return body(*fast);
            }
        }
        Cipher& cipher = keptCounterCipher<Cipher>(key);
        out.truncate();
        return body(cipher);
    } catch (...) {
        return false;
    }
}

}  // namespace detail

// Encrypts in counter mode; with mac the plaintext's HMAC-SHA1 (20 bytes) goes first. Never raises.
template <typename BlockCipher>
bool cipherEncrypt(const Key& key, const void* bytes, uint32_t length, io::Buffer& out, bool mac) {
    using Cipher = typename CryptoPP::CTR_Mode<BlockCipher>::Encryption;
    return detail::runCounterMode<BlockCipher, Cipher>(key, bytes, length, out, [&](auto& cipher) {
        const io::Buffer code = mac ? key.hmac(bytes, length) : io::Buffer();
        detail::runCipher(cipher, bytes, length, out, mac ? &code : nullptr);
        return true;
    });
}

// Decrypts what cipherEncrypt made with the same key, IV and mac flag. With mac, a code that does not
// match the message answers false with out empty. Never raises.
template <typename BlockCipher>
bool cipherDecrypt(const Key& key, const void* bytes, uint32_t length, io::Buffer& out, bool mac) {
    using Cipher = typename CryptoPP::CTR_Mode<BlockCipher>::Decryption;
    return detail::runCounterMode<BlockCipher, Cipher>(key, bytes, length, out, [&](auto& cipher) {
        if (!mac) {
            detail::runCipher(cipher, bytes, length, out);
            return true;
        }
        io::Buffer decrypted;
        detail::runCipher(cipher, bytes, length, decrypted);
        return detail::checkMac(key, decrypted, out);
    });
}

}  // namespace zr::crypt
