// AES-256-CTR over 16 KiB messages: the crypt manager's encrypt beside OpenSSL's EVP interface with the
// same key and counter block, in the same run (bytes_per_second of each). Both start every message at
// its first counter block, as encrypt does.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corelib/crypt/crypt_manager.h"
#include "corelib/crypt/key.h"
#include "corelib/io/buffer.h"

namespace {

constexpr uint32_t kMessageSize = 16 * 1024;

const std::vector<uint8_t>& Message() {
    static const std::vector<uint8_t> message = [] {
        std::vector<uint8_t> bytes(kMessageSize);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
        return bytes;
    }();
    return message;
}

const zr::crypt::Key& BenchKey() {
    static const std::unique_ptr<zr::crypt::Key> key = [] {
        auto made = std::make_unique<zr::crypt::Key>("benchmark password", "salt");
        made->updateIV(std::string("counter block"));
        return made;
    }();
    return *key;
}

void BM_EncryptAesCtr(benchmark::State& state) {
    const zr::crypt::Key& key = BenchKey();
    zr::io::Buffer out;
    for (auto _ : state) {
        if (!zr::crypt::CryptManager::instance()->encrypt(key, Message().data(), kMessageSize, out, false))
            state.SkipWithError("encrypt failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMessageSize);
}

void BM_OpenSslEvpAesCtr(benchmark::State& state) {
    const zr::crypt::Key& key = BenchKey();
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                  EVP_CIPHER_CTX_free);
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_ctr(), nullptr, key.key().data(), nullptr) != 1) {
        state.SkipWithError("EVP_EncryptInit_ex failed");
        return;
    }
    std::vector<uint8_t> out(kMessageSize);
    for (auto _ : state) {
        int length = 0;
        if (EVP_EncryptInit_ex(context.get(), nullptr, nullptr, nullptr, key.iv().data()) != 1 ||
            EVP_EncryptUpdate(context.get(), out.data(), &length, Message().data(), kMessageSize) != 1)
            state.SkipWithError("EVP_EncryptUpdate failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMessageSize);
}

BENCHMARK(BM_EncryptAesCtr);
BENCHMARK(BM_OpenSslEvpAesCtr);

}  // namespace

BENCHMARK_MAIN();
