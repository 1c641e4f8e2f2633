// Digests, checksums, text codings and random bytes come from Crypto++ here, while AES goes on to
// the cipher templates of key.h. digest and digestFile share digestFrom, which picks the algorithm
// and lets a lambda feed the input through the hash into a buffer; the codings share encodeWith
// and decodeWith. Exceptions in a coding pipeline become false, but digests and random bytes let
// them reach the caller. The macro has to stand before the includes, because the MD4 and MD5
// headers offer the Weak namespace only when it is set.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include "corelib/crypt/crypt_manager.h"

#include <memory>

#include <cryptopp/base64.h>
#include <cryptopp/crc.h>
#include <cryptopp/files.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/md4.h>
#include <cryptopp/md5.h>
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>

#include "corelib/crypt/cipher_stages.h"
#include "corelib/crypt/key.h"

namespace zr::crypt {
namespace {

std::unique_ptr<CryptoPP::HashTransformation> makeHash(int32_t type) {
    switch (type) {
        case DigestMD4:
            return std::make_unique<CryptoPP::Weak::MD4>();
        case DigestMD5:
            return std::make_unique<CryptoPP::Weak::MD5>();
        case DigestSHA1:
            return std::make_unique<CryptoPP::SHA1>();
        case DigestSHA256:
            return std::make_unique<CryptoPP::SHA256>();
        case DigestSHA512:
            return std::make_unique<CryptoPP::SHA512>();
        default:
            return nullptr;
    }
}

// Null bytes count as no bytes.
uint32_t usableLength(const void* bytes, uint32_t length) {
    return bytes == nullptr ? 0 : length;
}

// makeSource takes ownership of the filter and must run the whole input through it before it
// returns, since the result is read right after. The filter only refers to the hash, which has to
// stay alive in this frame.
template <typename MakeSource>
Hash digestFrom(int32_t type, MakeSource makeSource) {
    const auto hash = makeHash(type);
    if (!hash) return {};
    io::Buffer result(hash->DigestSize());
    makeSource(new CryptoPP::HashFilter(*hash, new CryptoPP::BufferSink(result)));
    return Hash(result, type);
}

template <typename Encoder>
bool encodeWith(const void* bytes, uint32_t length, std::string& out, Encoder* encoder) {
    std::unique_ptr<Encoder> owned(encoder);
    // StringSink appends, so old text has to go first. On false, out may hold a part of the new
    // text.
    out.clear();
    try {
        owned->Attach(new CryptoPP::StringSink(out));
        owned->Put(static_cast<const CryptoPP::byte*>(bytes), usableLength(bytes, length));
        // Writes out the bytes still waiting for a full group: a single byte 0x4D becomes "TQ=="
        // only here.
        owned->MessageEnd();
        return true;
    } catch (...) {
        return false;
    }
}

// Crypto++ decoders skip characters outside their alphabet: "4D 61" in hexadecimal gives the bytes
// 0x4D and 0x61.
bool decodeWith(const std::string& text, io::Buffer& out, CryptoPP::BufferedTransformation* decoder) {
    std::unique_ptr<CryptoPP::BufferedTransformation> owned(decoder);
    out.clear();
    try {
        owned->Attach(new CryptoPP::BufferSink(out));
        owned->Put(reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
        owned->MessageEnd();
        out.rewind();
        return true;
    } catch (...) {
        return false;
    }
}

// Each call seeds a pool of its own, so threads share no generator state. With length 0 the
// destination is not touched and may be null.
void fillRandom(void* destination, uint32_t length) {
    CryptoPP::AutoSeededRandomPool pool(false, 32);
    if (length > 0) pool.GenerateBlock(static_cast<CryptoPP::byte*>(destination), length);
}

}  // namespace

CryptManager::CryptManager() {
    // The first use fails loudly when the operating system cannot seed a random pool.
    CryptoPP::AutoSeededRandomPool probe(false, 32);
}

// Null bytes give the digest of the empty message, not the empty Hash: for MD5, 16 bytes beginning
// d4 1d 8c d9.
Hash CryptManager::digest(const void* bytes, uint32_t length, int32_t type) const {
    return digestFrom(type, [&](CryptoPP::BufferedTransformation* filter) {
        CryptoPP::StringSource(static_cast<const CryptoPP::byte*>(bytes), usableLength(bytes, length), true,
                               filter);
    });
}

Hash CryptManager::digestFile(const std::string& path, int32_t type) const {
    return digestFrom(type, [&](CryptoPP::BufferedTransformation* filter) {
        // The last argument opens the file in binary mode, so no line-end translation changes the
        // digest. For an unknown type digestFrom returns earlier and the path is not opened.
        CryptoPP::FileSource(path.c_str(), true, filter, true);
    });
}

uint32_t CryptManager::crc32(const void* bytes, size_t length) const {
    if (bytes == nullptr || length == 0) return 0;
    CryptoPP::CRC32 crc;
    crc.Update(static_cast<const CryptoPP::byte*>(bytes), length);
    CryptoPP::byte digest[CryptoPP::CRC32::DIGESTSIZE];
    crc.Final(digest);
    // Crypto++ hands the CRC out lowest byte first: "123456789" gives 26 39 F4 CB, put together as
    // 0xCBF43926.
    return digest[0] | (uint32_t{digest[1]} << 8) | (uint32_t{digest[2]} << 16) | (uint32_t{digest[3]} << 24);
}

bool CryptManager::encodeBase64(const void* bytes, uint32_t length, std::string& out) const {
    return encodeWith(bytes, length, out, new CryptoPP::Base64Encoder(nullptr, false));
}

bool CryptManager::encodeHex(const void* bytes, uint32_t length, std::string& out) const {
    return encodeWith(bytes, length, out, new CryptoPP::HexEncoder(nullptr, true, 0));
}

bool CryptManager::decodeBase64(const std::string& text, io::Buffer& out) const {
    return decodeWith(text, out, new CryptoPP::Base64Decoder());
}

bool CryptManager::decodeHex(const std::string& text, io::Buffer& out) const {
    return decodeWith(text, out, new CryptoPP::HexDecoder());
}

void CryptManager::randomBytes(void* destination, uint32_t length) const {
    fillRandom(destination, length);
}

Hash CryptManager::randomHash(int32_t type) const {
    io::Buffer random(128);
    random.ensureSize(128);
    fillRandom(random.data(), random.size());
    return digest(random.data(), random.size(), type);
}

// With mac the code is enciphered along with the message, so 100 bytes give 120.
bool CryptManager::encrypt(const Key& key, const void* bytes, uint32_t length, io::Buffer& out,
                           bool mac) const {
    return cipherEncrypt<CryptoPP::AES>(key, bytes, length, out, mac);
}

bool CryptManager::decrypt(const Key& key, const void* bytes, uint32_t length, io::Buffer& out,
                           bool mac) const {
    return cipherDecrypt<CryptoPP::AES>(key, bytes, length, out, mac);
}

}  // namespace zr::crypt
