/*
 * Turns passwords and raw material into a key and an IV by hashing, and runs the counter-mode
 * ciphers that use them. An AES message goes through keptAesCtr, runCipher and, when decrypted
 * with a code, checkMac; counterBlock supplies the starting block. Every message starts again from
 * that block, so the same key and IV give the same keystream until one of them changes. The keyed
 * AES state is kept per thread, outside the Key.
 */
#include "corelib/crypt/key.h"

#include <algorithm>
#include <array>

#include <cryptopp/hmac.h>
#include <cryptopp/misc.h>
#include <cryptopp/sha.h>

#include "corelib/crypt/crypt_manager.h"
#include "corelib/exception.h"

template <>
class zr::pimpl<zr::crypt::Key> : public zr::Object {
  public:
    zr::io::Buffer key{1024};
    zr::io::Buffer iv{1024};
};

namespace zr::crypt {

Key::Key() : impl_(make_pimpl<Key>()) {}

Key::Key(const std::string& password, const std::string& salt) : Key() {
    generateKey(password, salt);
}

Key::Key(const void* bytes, uint32_t length) : Key() {
    setKey(bytes, length);
}

Key::~Key() = default;

const io::Buffer& Key::key() const {
    return impl_->key;
}

const io::Buffer& Key::iv() const {
    return impl_->iv;
}

const io::Buffer& Key::generateKey(const std::string& password, const std::string& salt) {
    if (password.empty()) ZR_THROW("Invalid password");
    const std::string material = password + salt;
    return updateKey(material.data(), static_cast<uint32_t>(material.size()), true);
}

const io::Buffer& Key::updateKey(const void* bytes, uint32_t length, bool reset) {
    if (bytes == nullptr || length == 0) ZR_THROW("Invalid key");
    io::Buffer& key = impl_->key;
    // With reset the bytes must not lie in the key's own buffer, which is emptied before they are
    // read.
    if (reset) key.clear();
    CryptoPP::SHA256 sha;
    // After updates with "a" and then "b" the key is the SHA-256 of 33 bytes: the 32 digest bytes
    // of "a", then "b". An empty key adds nothing, so a first update equals a reset.
    if (key.size() > 0) sha.Update(key.data(), key.size());
    sha.Update(static_cast<const CryptoPP::byte*>(bytes), length);
    CryptoPP::byte digest[CryptoPP::SHA256::DIGESTSIZE];
    sha.Final(digest);
    key.assign(digest, sizeof digest);
    return key;
}

const io::Buffer& Key::updateIV(const void* bytes, uint32_t length) {
    if (bytes == nullptr || length == 0) ZR_THROW("Invalid iv");
    impl_->iv.clear();
    const Hash md5 = CryptManager::instance()->digestMD5(bytes, length);
    impl_->iv.assign(md5.data(), md5.size());
    return impl_->iv;
}

const io::Buffer& Key::updateIV(uint32_t value) {
    // Shifts fix the byte order whatever the machine: 0x01020304 is hashed as 04 03 02 01.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return updateIV(bytes, sizeof bytes);
}

io::Buffer Key::hmac(const void* bytes, uint32_t length) const {
    static const CryptoPP::byte kNoKey = 0;
    const io::Buffer& key = impl_->key;
    CryptoPP::HMAC<CryptoPP::SHA1> mac(key.size() > 0 ? key.data() : &kNoKey, key.size());
    if (bytes != nullptr && length > 0) mac.Update(static_cast<const CryptoPP::byte*>(bytes), length);
    io::Buffer code(macSize());
    code.ensureSize(macSize());
    mac.Final(code.data());
    return code;
}

namespace detail {

// The pointer leads into the key's own IV buffer or to the static block, so it has to be used
// before the IV changes.
const CryptoPP::byte* counterBlock(const Key& key) {
    const io::Buffer& iv = key.iv();
    if (iv.size() != 0 && iv.size() != 16) ZR_THROW("Invalid iv length");
    // The cipher library refuses a missing IV: an empty IV stands for the all-zero counter block.
    static const CryptoPP::byte kZeroBlock[16] = {};
    return iv.size() == 0 ? kZeroBlock : iv.data();
}

namespace {

template <typename Cipher>
void runAnyCipher(Cipher& cipher, const void* bytes, uint32_t length, io::Buffer& out,
                  const io::Buffer* prefix) {
    const auto* in = static_cast<const CryptoPP::byte*>(bytes);
    // Compared with the capacity, not the size: runCounterMode has already truncated out, so bytes
    // in its storage lie beyond its size.
    const bool ownBytes =
        length > 0 && out.data() != nullptr && in >= out.data() && in < out.data() + out.capacity();
    const uint32_t prefixLength = prefix != nullptr ? prefix->size() : 0;
    // The prefix, and bytes of out's own storage (which growth may move), are copied in and enciphered
    // where they lie; other bytes go through the cipher straight into out.
    const uint32_t copied = prefixLength + (ownBytes ? length : 0);
    const uint32_t start = out.offset();
    if (prefixLength > 0 && out.write(prefix->data(), prefixLength) != prefixLength)
        ZR_THROW("Buffer cannot grow");
    if (ownBytes && out.write(bytes, length) != length) ZR_THROW("Buffer cannot grow");
    // With out at its start, a 20-byte prefix and 100 outside bytes, this enciphers positions 0 to
    // 19 and the later call 20 to 119 as one keystream; the cursor ends at 120.
    if (copied > 0) cipher.ProcessData(out.data() + start, out.data() + start, copied);
    if (length == 0 || ownBytes) return;
    const uint32_t at = out.offset();
    if (!out.ensureAvailable(length)) ZR_THROW("Buffer cannot grow");
    // data() is read after ensureAvailable, which may have moved the storage. The cipher does not
    // move the cursor, so seek has to.
    cipher.ProcessData(out.data() + at, in, length);
    out.seek(at + length);
}

}  // namespace

void runCipher(CryptoPP::StreamTransformation& cipher, const void* bytes, uint32_t length, io::Buffer& out,
               const io::Buffer* prefix) {
    runAnyCipher(cipher, bytes, length, out, prefix);
}

void runCipher(AesCtr& cipher, const void* bytes, uint32_t length, io::Buffer& out,
               const io::Buffer* prefix) {
    runAnyCipher(cipher, bytes, length, out, prefix);
}

AesCtr* keptAesCtr(const Key& key) {
    const CryptoPP::byte* counter = counterBlock(key);
    const io::Buffer& bytes = key.key();
    if (!AesCtr::Available() || bytes.size() != 32) return nullptr;
    struct Kept {
        AesCtr cipher;
        std::array<uint8_t, 32> keyBytes{};
        bool keyed = false;
    };
    thread_local Kept kept;
    // The bytes are compared, not the Key object: another Key with equal bytes reuses the
    // schedule, and a changed Key gets a new one.
    if (!kept.keyed || !std::equal(kept.keyBytes.begin(), kept.keyBytes.end(), bytes.data())) {
        kept.cipher.SetKey(bytes.data());
        std::copy_n(bytes.data(), kept.keyBytes.size(), kept.keyBytes.begin());
        kept.keyed = true;
    }
    kept.cipher.Start(counter);
    return &kept.cipher;
}

bool checkMac(const Key& key, const io::Buffer& decrypted, io::Buffer& out) {
    // 120 decrypted bytes split into a 20-byte code and 100 of message. With only 5 the code
    // length is 5, so the length test fails first and nothing past the end is compared.
    const uint32_t codeLength = std::min(Key::macSize(), decrypted.size());
    out.clear();
    out.assign(decrypted.data() + codeLength, decrypted.size() - codeLength);
    const io::Buffer expected = key.hmac(out.data(), out.size());
    const bool valid = codeLength == expected.size() &&
                       CryptoPP::VerifyBufsEqual(decrypted.data(), expected.data(), expected.size());
    if (!valid) out.clear();
    return valid;
}

}  // namespace detail
}  // namespace zr::crypt
