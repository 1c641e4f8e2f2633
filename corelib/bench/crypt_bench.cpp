// AES-256-CTR: the crypt manager's encrypt beside OpenSSL's EVP interface, both with the same key and
// counter block on the same messages of 1 KiB, 16 KiB and 1 MiB (bytes_per_second of each). Both start
// every message at its first counter block, as encrypt does, and write it to an output kept between
// messages. Three rounds, the order alternated; the ratios of each message size end the output.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corelib/crypt/crypt_manager.h"
#include "corelib/crypt/key.h"
#include "corelib/io/buffer.h"
#include "oslayer/bench/rounds.h"

namespace {

constexpr uint32_t kLargest = 1024 * 1024;
const std::vector<int64_t> kSizes{1024, 16 * 1024, kLargest};

const std::vector<uint8_t>& Message() {
    static const std::vector<uint8_t> message = [] {
        std::vector<uint8_t> bytes(kLargest);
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
    const auto size = static_cast<uint32_t>(state.range(0));
    zr::io::Buffer out;
    for (auto _ : state) {
        if (!zr::crypt::CryptManager::instance()->encrypt(key, Message().data(), size, out, false))
            state.SkipWithError("encrypt failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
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
    const auto size = static_cast<int>(state.range(0));
    std::vector<uint8_t> out(kLargest);
    for (auto _ : state) {
        int length = 0;
        if (EVP_EncryptInit_ex(context.get(), nullptr, nullptr, nullptr, key.iv().data()) != 1 ||
            EVP_EncryptUpdate(context.get(), out.data(), &length, Message().data(), size) != 1)
            state.SkipWithError("EVP_EncryptUpdate failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_EncryptAesCtr)->ArgsProduct({kSizes});
BENCHMARK(BM_OpenSslEvpAesCtr)->ArgsProduct({kSizes});

bench::RoundRatios Ratios(const bench::RateReporter& r) {
    bench::RoundRatios ratios;
    for (const int64_t size : kSizes)
        ratios.emplace_back("aes-ctr-" + std::to_string(size / 1024) + "KiB",
                            r.Ratio("BM_EncryptAesCtr", size, "BM_OpenSslEvpAesCtr", size));
    return ratios;
}

}  // namespace

int main(int argc, char** argv) {
    return bench::RunRounds("crypt_bench", argc, argv, {"^BM_EncryptAesCtr/", "^BM_OpenSslEvpAesCtr/"},
                            Ratios);
}
