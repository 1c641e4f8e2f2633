#include "corelib/crypt/aes_ctr.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace zr::crypt::detail {

#if defined(__x86_64__)
namespace {

constexpr int kRounds = 14;

uint64_t LoadBe64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// One step of the AES-256 key schedule: the previous key of the same parity, mixed with its word
// shifted in, XORed with the broadcast word of the key-generation assist.
__attribute__((target("aes,sse4.1"))) __m128i Mix(__m128i key, __m128i assist) {
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    return _mm_xor_si128(key, assist);
}

template <int kRcon>
__attribute__((target("aes,sse4.1"))) void ExpandPair(__m128i* k, int i) {
    k[i] = Mix(k[i - 2], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k[i - 1], kRcon), 0xFF));
    if (i + 1 <= kRounds)
        k[i + 1] = Mix(k[i - 1], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k[i], 0), 0xAA));
}

__attribute__((target("aes,sse4.1"))) void ExpandKey(const uint8_t* key, uint8_t* roundKeys) {
    __m128i k[kRounds + 1];
    k[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    k[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
    ExpandPair<0x01>(k, 2);
    ExpandPair<0x02>(k, 4);
    ExpandPair<0x04>(k, 6);
    ExpandPair<0x08>(k, 8);
    ExpandPair<0x10>(k, 10);
    ExpandPair<0x20>(k, 12);
    ExpandPair<0x40>(k, 14);
    for (int i = 0; i <= kRounds; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(roundKeys + 16 * i), k[i]);
}

// The counter as a register: the number's low half in the low lane, each half in the processor's order.
__attribute__((target("sse4.1"))) __m128i CounterRegister(uint64_t high, uint64_t low) {
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// The counter block (big-endian bytes) of a counter register.
__attribute__((target("ssse3"))) __m128i BlockOf(__m128i counter) {
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return _mm_shuffle_epi8(counter, reverse);
}

// Single blocks, the counter carried through all 16 bytes.
__attribute__((target("aes,sse4.1"))) void OneBlock(const __m128i* k, uint64_t& high, uint64_t& low,
                                                    const uint8_t* in, uint8_t* out) {
    __m128i x = _mm_xor_si128(BlockOf(CounterRegister(high, low)), k[0]);
    for (int r = 1; r < kRounds; ++r) x = _mm_aesenc_si128(x, k[r]);
    x = _mm_aesenclast_si128(x, k[kRounds]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_xor_si128(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in))));
    if (++low == 0) ++high;
}

// 8 blocks at a time while the counter's low half does not wrap within them; the blocks done.
__attribute__((target("aes,sse4.1"))) size_t EightBlocks(const __m128i* k, uint64_t high, uint64_t& low,
                                                         const uint8_t* in, uint8_t* out, size_t blocks) {
    constexpr size_t kWidth = 8;
    const __m128i one = _mm_set_epi64x(0, 1);
    size_t done = 0;
    __m128i counter = CounterRegister(high, low);
    while (blocks - done >= kWidth && low + kWidth - 1 >= low) {
        __m128i x[kWidth];
        for (size_t b = 0; b < kWidth; ++b) {
            x[b] = _mm_xor_si128(BlockOf(counter), k[0]);
            counter = _mm_add_epi64(counter, one);
        }
        for (int r = 1; r < kRounds; ++r)
            for (auto& v : x) v = _mm_aesenc_si128(v, k[r]);
        for (size_t b = 0; b < kWidth; ++b) {
            const auto* src = reinterpret_cast<const __m128i*>(in + 16 * (done + b));
            const __m128i last = _mm_aesenclast_si128(x[b], k[kRounds]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * (done + b)),
                             _mm_xor_si128(last, _mm_loadu_si128(src)));
        }
        done += kWidth;
        low += kWidth;
    }
    return done;
}

// 16 blocks at a time, two in each 256-bit register, while the counter's low half does not wrap
// within them; the blocks done.
__attribute__((target("aes,avx2,vaes"))) size_t SixteenBlocks(const uint8_t* roundKeys, uint64_t high,
                                                              uint64_t& low, const uint8_t* in, uint8_t* out,
                                                              size_t blocks) {
    constexpr size_t kRegisters = 8, kWidth = 2 * kRegisters;
    const __m256i reverse = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13,
                                             12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i two = _mm256_set_epi64x(0, 2, 0, 2);
    __m256i k[kRounds + 1];
    for (int r = 0; r <= kRounds; ++r)
        k[r] =
            _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(roundKeys + 16 * r)));
    size_t done = 0;
    __m256i counter = _mm256_set_epi64x(static_cast<long long>(high), static_cast<long long>(low + 1),
                                        static_cast<long long>(high), static_cast<long long>(low));
    while (blocks - done >= kWidth && low + kWidth - 1 >= low) {
        __m256i x[kRegisters];
        for (auto& v : x) {
            v = _mm256_xor_si256(_mm256_shuffle_epi8(counter, reverse), k[0]);
            counter = _mm256_add_epi64(counter, two);
        }
        for (int r = 1; r < kRounds; ++r)
            for (auto& v : x) v = _mm256_aesenc_epi128(v, k[r]);
        for (size_t b = 0; b < kRegisters; ++b) {
            const auto* src = reinterpret_cast<const __m256i*>(in + 16 * (done + 2 * b));
            const __m256i last = _mm256_aesenclast_epi128(x[b], k[kRounds]);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * (done + 2 * b)),
                                _mm256_xor_si256(last, _mm256_loadu_si256(src)));
        }
        done += kWidth;
        low += kWidth;
    }
    return done;
}

// VAES: bit 9 of ECX in leaf 7 (asked of the processor: not every compiler's feature test knows it).
bool HaveVaes() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (c & (1u << 9)) != 0;
}

}  // namespace

AesCtr::Level AesCtr::BestLevel() {
    static const Level level = [] {
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("aes") || !__builtin_cpu_supports("sse4.1")) return Level::kNone;
        return __builtin_cpu_supports("avx2") && HaveVaes() ? Level::kVaes : Level::kAesNi;
    }();
    return level;
}

AesCtr::AesCtr(Level level) : level_(std::min(level, BestLevel())) {}

AesCtr::~AesCtr() {
    std::fill(roundKeys_.begin(), roundKeys_.end(), 0);
    std::fill(pad_.begin(), pad_.end(), 0);
}

void AesCtr::SetKey(const uint8_t* key) {
    if (level_ != Level::kNone) ExpandKey(key, roundKeys_.data());
}

void AesCtr::Start(const uint8_t* counter) {
    high_ = LoadBe64(counter);
    low_ = LoadBe64(counter + 8);
    used_ = pad_.size();
}

void AesCtr::Blocks(uint8_t* out, const uint8_t* in, size_t blocks) {
    const auto* k = reinterpret_cast<const __m128i*>(roundKeys_.data());
    size_t done = 0;
    while (done < blocks) {
        if (level_ == Level::kVaes)
            done +=
                SixteenBlocks(roundKeys_.data(), high_, low_, in + 16 * done, out + 16 * done, blocks - done);
        done += EightBlocks(k, high_, low_, in + 16 * done, out + 16 * done, blocks - done);
        // The rest, and the blocks where the low half wraps, one at a time.
        const size_t single = std::min<size_t>(blocks - done, 8);
        for (size_t b = 0; b < single; ++b, ++done) OneBlock(k, high_, low_, in + 16 * done, out + 16 * done);
    }
}

void AesCtr::ProcessData(uint8_t* out, const uint8_t* in, size_t length) {
    if (level_ == Level::kNone) return;
    // The rest of a block begun by the last call.
    while (length > 0 && used_ < pad_.size()) {
        *out++ = *in++ ^ pad_[used_++];
        --length;
    }
    const size_t blocks = length / 16;
    Blocks(out, in, blocks);
    out += 16 * blocks;
    in += 16 * blocks;
    length -= 16 * blocks;
    if (length == 0) return;
    // A block begun: its key stream is kept for the next call.
    const std::array<uint8_t, 16> zero{};
    Blocks(pad_.data(), zero.data(), 1);
    for (used_ = 0; used_ < length; ++used_) out[used_] = in[used_] ^ pad_[used_];
}

#else

AesCtr::Level AesCtr::BestLevel() {
    return Level::kNone;
}
AesCtr::AesCtr(Level) : level_(Level::kNone) {}
AesCtr::~AesCtr() = default;
void AesCtr::SetKey(const uint8_t*) {}
void AesCtr::Start(const uint8_t*) {}
void AesCtr::Blocks(uint8_t*, const uint8_t*, size_t) {}
void AesCtr::ProcessData(uint8_t*, const uint8_t*, size_t) {}

#endif

}  // namespace zr::crypt::detail
