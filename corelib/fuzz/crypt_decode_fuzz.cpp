// Decodes arbitrary text as Base64, hexadecimal and PEM-wrapped Base64.
#include <cstddef>
#include <cstdint>
#include <string>

#include <cryptopp/base64.h>

#include "corelib/crypt/cipher_stages.h"
#include "corelib/crypt/crypt_manager.h"
#include "corelib/crypt/hash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built from pointer and size, so zero bytes inside the input reach the decoders too.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto& manager = *zr::crypt::CryptManager::instance();
    zr::io::Buffer out;
    manager.decodeBase64(text, out);
    manager.decodeHex(text, out);
    zr::crypt::Hash hash;
    hash.fromHex(text, zr::crypt::DigestSHA1);
    hash.fromBase64(text, zr::crypt::DigestMD5);
    try {
        // The pump-all flag pushes the whole text through inside this constructor, so decoding
        // errors surface here and the catch below treats them as normal outcomes for malformed
        // input. Each filter owns the one attached to it.
        CryptoPP::StringSource(
            text, true,
            new CryptoPP::PEMStripper(new CryptoPP::Base64Decoder(new CryptoPP::BufferSink(out))));
    } catch (const CryptoPP::Exception&) {
    }
    return 0;
}
