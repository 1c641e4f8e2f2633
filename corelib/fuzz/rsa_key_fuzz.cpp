// Imports arbitrary bytes as DER public and private RSA keys and uses them.
#include <cstddef>
#include <cstdint>

#include "corelib/crypt/crypt_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const auto& manager = *zr::crypt::CryptManager::instance();
    zr::io::Buffer key;
    key.assign(data, static_cast<uint32_t>(size));
    zr::io::Buffer out;
    manager.rsaEncrypt(key, "message", 7, out);
    manager.rsaVerify(key, "message", 7, out);
    manager.rsaSign(key, "message", 7, out);
    manager.rsaDecrypt(key, data, static_cast<uint32_t>(size), out);
    return 0;
}
