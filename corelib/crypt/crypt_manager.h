#pragma once
// zr::crypt::CryptManager: the one entry point of the core library's cryptography: digests, CRC-32,
// Base64 and hexadecimal codings, random bytes, AES-256-CTR with a zr::crypt::Key and RSA.
#include <cstddef>
#include <cstdint>
#include <string>

#include "corelib/crypt/hash.h"
#include "corelib/io/buffer.h"
#include "corelib/object.h"
#include "corelib/singleton.h"

namespace zr::crypt {

class Key;

class CryptManager : public Object, public Singleton<CryptManager>::Static<1> {
  public:
    // instance(): created on first use, once even when several threads ask at the same time.

    // Digest by type; a type outside 1 to 5 gives the empty digest (type 0).
    Hash digest(const void* bytes, uint32_t length, int32_t type) const;
    Hash digestMD4(const void* bytes, uint32_t length) const { return digest(bytes, length, DigestMD4); }
    Hash digestMD5(const void* bytes, uint32_t length) const { return digest(bytes, length, DigestMD5); }
    Hash digestSHA1(const void* bytes, uint32_t length) const { return digest(bytes, length, DigestSHA1); }
    Hash digestSHA256(const void* bytes, uint32_t length) const {
        return digest(bytes, length, DigestSHA256);
    }
    Hash digestSHA512(const void* bytes, uint32_t length) const {
        return digest(bytes, length, DigestSHA512);
    }

    // Digest of a whole file read as bytes; a file that cannot be read raises the cipher library's
    // file error.
    Hash digestFile(const std::string& path, int32_t type) const;
    Hash digestFileMD4(const std::string& path) const { return digestFile(path, DigestMD4); }
    Hash digestFileMD5(const std::string& path) const { return digestFile(path, DigestMD5); }
    Hash digestFileSHA1(const std::string& path) const { return digestFile(path, DigestSHA1); }
    Hash digestFileSHA256(const std::string& path) const { return digestFile(path, DigestSHA256); }
    Hash digestFileSHA512(const std::string& path) const { return digestFile(path, DigestSHA512); }

    // CRC-32 (ISO-HDLC, IEEE 802.3); 0 for null bytes or length 0.
    uint32_t crc32(const void* bytes, size_t length) const;

    // Base64 with "=" filling and no line breaks; two upper-case hexadecimal digits per byte.
    bool encodeBase64(const void* bytes, uint32_t length, std::string& out) const;
    bool encodeHex(const void* bytes, uint32_t length, std::string& out) const;
    // out is emptied, receives the decoded bytes and its cursor is put at the start.
    bool decodeBase64(const std::string& text, io::Buffer& out) const;
    bool decodeHex(const std::string& text, io::Buffer& out) const;

    // Random bytes from a pool seeded from the operating system's generator.
    void randomBytes(void* destination, uint32_t length) const;
    // Digest of 128 fresh random bytes.
    Hash randomHash(int32_t type) const;

    // AES-256-CTR with the key, optionally with the plaintext's HMAC-SHA1 in front (see key.h).
    bool encrypt(const Key& key, const void* bytes, uint32_t length, io::Buffer& out, bool mac) const;
    bool decrypt(const Key& key, const void* bytes, uint32_t length, io::Buffer& out, bool mac) const;

    // RSA: private keys are DER PKCS #8, public keys DER X.509 SubjectPublicKeyInfo. Encryption is
    // RSAES-OAEP-SHA1, signatures RSASSA-PKCS1-v1_5-SHA1. Each answers false on any failure.
    bool rsaEncrypt(const io::Buffer& publicKey, const void* bytes, uint32_t length, io::Buffer& out) const;
    bool rsaDecrypt(const io::Buffer& privateKey, const void* bytes, uint32_t length, io::Buffer& out) const;
    // out receives the signature alone.
    bool rsaSign(const io::Buffer& privateKey, const void* bytes, uint32_t length, io::Buffer& out) const;
    bool rsaVerify(const io::Buffer& publicKey, const void* bytes, uint32_t length,
                   const io::Buffer& signature) const;
    // A new pair with the public exponent 17. The seed text is added to the operating system's
    // randomness, never used alone. Modulus lengths above kMaxModulusBits are refused.
    bool rsaGenerateKeys(uint32_t modulusBits, io::Buffer& privateKey, io::Buffer& publicKey,
                         const std::string& seed) const;
    // True when a signature made with the private key over "checker" verifies with the public key.
    bool rsaCheckKeys(const io::Buffer& privateKey, const io::Buffer& publicKey) const;

    static constexpr uint32_t kMaxModulusBits = 16384;

  protected:
    CryptManager();
    ~CryptManager() override = default;
};

}  // namespace zr::crypt
