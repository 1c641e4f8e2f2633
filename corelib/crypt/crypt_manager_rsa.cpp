// The crypt manager's RSA operations.
#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include "corelib/crypt/cipher_stages.h"
#include "corelib/crypt/crypt_manager.h"

namespace zr::crypt {
namespace {

using Encryptor = CryptoPP::RSAES_OAEP_SHA_Encryptor;
using Decryptor = CryptoPP::RSAES_OAEP_SHA_Decryptor;
using Signer = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Signer;
using Verifier = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Verifier;

const std::string kCheckText = "checker";

// A pool seeded from the operating system's generator.
struct RandomPool : CryptoPP::AutoSeededRandomPool {
    // Raises when the operating system gives no seed; each use here lies inside a try block, so
    // that ends as false.
    RandomPool() : CryptoPP::AutoSeededRandomPool(false, 32) {}
};

// Decodes a DER key and checks that its numbers are consistent; raises on failure.
template <typename KeyType>
KeyType loadKey(const io::Buffer& der) {
    KeyType key;
    CryptoPP::BufferSource source(der, true);
    key.Load(source);
    RandomPool random;
    // Level 1 checks that a private key's numbers fit each other, such as p times q being n, and
    // leaves out the slow primality tests of level 2. Validate only answers false, so the throw is
    // what makes the callers fail.
    if (!key.Validate(random, 1)) throw CryptoPP::InvalidArgument("RSA key fails validation");
    return key;
}

const CryptoPP::byte* asBytes(const void* bytes) {
    return static_cast<const CryptoPP::byte*>(bytes);
}

// Puts the message through the filter and ends it.
void runMessage(CryptoPP::BufferedTransformation& filter, const void* bytes, uint32_t length) {
    if (bytes != nullptr && length > 0) filter.Put(asBytes(bytes), length);
    // The RSA filters collect their input and do their work only at the message end, so this has
    // to run for an empty message too.
    filter.MessageEnd();
}

// Loads the key, empties out and runs the whole message through the scheme's filter into out.
// The key is loaded before out is touched; any failure answers false.
template <typename Scheme, typename KeyType, typename FilterType, typename... Options>
bool runScheme(const io::Buffer& keyDer, const void* bytes, uint32_t length, io::Buffer& out,
               Options... options) {
    try {
        const Scheme scheme(loadKey<KeyType>(keyDer));
        // From here on a failure costs out its old content. The bytes must not lie in out, because
        // they are read after this.
        out.clear();
        RandomPool random;
        FilterType filter(random, scheme, new CryptoPP::BufferSink(out), options...);
        runMessage(filter, bytes, length);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

// OAEP with SHA-1 takes 42 bytes of the modulus length: a 2048-bit key encrypts at most 256 - 42 =
// 214 bytes, into 256, and a longer message answers false.
bool CryptManager::rsaEncrypt(const io::Buffer& publicKey, const void* bytes, uint32_t length,
                              io::Buffer& out) const {
    return runScheme<Encryptor, CryptoPP::RSA::PublicKey, CryptoPP::PK_EncryptorFilter>(publicKey, bytes,
                                                                                        length, out);
}

// The input has to be one block of the modulus length, 256 bytes for a 2048-bit key. Another
// length, or padding that does not decode, raises in the filter and gives false.
bool CryptManager::rsaDecrypt(const io::Buffer& privateKey, const void* bytes, uint32_t length,
                              io::Buffer& out) const {
    return runScheme<Decryptor, CryptoPP::RSA::PrivateKey, CryptoPP::PK_DecryptorFilter>(privateKey, bytes,
                                                                                         length, out);
}

bool CryptManager::rsaSign(const io::Buffer& privateKey, const void* bytes, uint32_t length,
                           io::Buffer& out) const {
    // The signer passes the signature alone, not the message.
    return runScheme<Signer, CryptoPP::RSA::PrivateKey, CryptoPP::SignerFilter>(privateKey, bytes, length,
                                                                                out, false);
}

bool CryptManager::rsaVerify(const io::Buffer& publicKey, const void* bytes, uint32_t length,
                             const io::Buffer& signature) const {
    try {
        const Verifier verifier(loadKey<CryptoPP::RSA::PublicKey>(publicKey));
        // The filter below takes the first SignatureLength() bytes as the signature. A shorter one
        // would draw in bytes of the message, a longer one would spill into it.
        if (signature.size() != verifier.SignatureLength()) return false;
        // Without the throwing flag a mismatch is no exception: it shows in GetLastResult, which
        // holds the answer only after runMessage has ended the message.
        CryptoPP::SignatureVerificationFilter filter(
            verifier, nullptr, CryptoPP::SignatureVerificationFilter::SIGNATURE_AT_BEGIN);
        filter.Put(signature.data(), signature.size());
        runMessage(filter, bytes, length);
        return filter.GetLastResult();
    } catch (...) {
        return false;
    }
}

bool CryptManager::rsaGenerateKeys(uint32_t modulusBits, io::Buffer& privateKey, io::Buffer& publicKey,
                                   const std::string& seed) const {
    try {
        privateKey.clear();
        publicKey.clear();
        CryptoPP::BufferSink privateSink(privateKey);
        CryptoPP::BufferSink publicSink(publicKey);
        // Both buffers are empty by now, so a refused length also drops the old keys. Lengths
        // below 16 bits raise in Initialize and end as false.
        if (modulusBits > kMaxModulusBits) return false;
        RandomPool random;
        if (!seed.empty()) random.IncorporateEntropy(asBytes(seed.data()), seed.size());
        CryptoPP::RSA::PrivateKey key;
        key.Initialize(random, static_cast<unsigned int>(modulusBits), 17);
        key.DEREncode(privateSink);
        privateSink.MessageEnd();
        // The copy into the public type keeps just the modulus and the exponent, so no private
        // number reaches publicKey.
        CryptoPP::RSA::PublicKey(key).DEREncode(publicSink);
        publicSink.MessageEnd();
        return true;
    } catch (...) {
        return false;
    }
}

bool CryptManager::rsaCheckKeys(const io::Buffer& privateKey, const io::Buffer& publicKey) const {
    io::Buffer signature(1024);
    if (!rsaSign(privateKey, kCheckText.data(), static_cast<uint32_t>(kCheckText.size()), signature))
        return false;
    return rsaVerify(publicKey, kCheckText.data(), static_cast<uint32_t>(kCheckText.size()), signature);
}

}  // namespace zr::crypt
