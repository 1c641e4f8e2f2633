#include "printing/engine/head_data.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace printjob {
namespace {

using Rows = std::vector<std::vector<uint8_t>>;

const std::map<char, Rows>& SplitTable() {
    static const std::map<char, Rows> rows{
        {'C', {{0, 1, 0, 2, 2, 3, 2, 3}, {0, 0, 2, 1, 2, 1, 3, 3}}},
        {'D', {{0, 1, 1, 2, 1, 1, 2, 3, 3}, {0, 0, 1, 0, 2, 3, 2, 2, 3}}},
        {'E',
         {{0, 0, 1, 1, 1, 2, 2, 2, 3, 3}, {0, 1, 0, 1, 2, 1, 2, 3, 2, 3}, {0, 0, 1, 1, 1, 2, 2, 2, 3, 3}}},
        {'F',
         {{0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 2, 3},
          {0, 1, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3},
          {0, 0, 1, 0, 1, 1, 2, 2, 2, 3, 2, 3, 3},
          {0, 0, 0, 1, 1, 2, 1, 1, 2, 2, 3, 3, 3}}},
        {'G',
         {{0, 0, 1, 1, 1, 1, 2, 2, 2, 3, 3},
          {0, 1, 0, 1, 2, 2, 1, 2, 3, 2, 3},
          {0, 0, 1, 1, 0, 1, 2, 2, 2, 3, 3}}},
        {'H',
         {{0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 3, 3},
          {0, 1, 0, 1, 1, 1, 2, 1, 2, 2, 2, 2, 2, 3, 3, 3},
          {0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3},
          {0, 0, 0, 1, 1, 2, 1, 2, 1, 2, 2, 2, 3, 2, 2, 3}}},
        // The fourth row gives grey level 0 a drop 1, as the design has it.
        {'V', {{0, 1, 0, 1, 2, 3}, {0, 0, 2, 2, 2, 3}, {0, 0, 0, 0, 0, 0}, {1, 1, 1, 2, 2, 3}}},
        {'W', {{0, 0, 1, 1, 1, 2, 2, 3, 3}, {0, 1, 0, 1, 2, 1, 2, 2, 3}, {0, 0, 1, 1, 1, 2, 2, 3, 3}}},
        {'X',
         {{0, 1, 0, 1, 1, 2, 2, 2, 2, 3, 3},
          {0, 0, 2, 1, 1, 1, 1, 2, 2, 2, 3},
          {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3},
          {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3}}},
    };
    return rows;
}

// Drop code of grey level `level` in split row j (rows repeat); levels beyond a row print nothing.
class Split {
  public:
    explicit Split(std::span<const std::vector<uint8_t>> rows, int usedRows = 0)
        : rows_(rows),
          count_(usedRows ? std::min<size_t>(static_cast<size_t>(usedRows), rows.size()) : rows.size()) {}
    uint32_t operator()(int j, int level) const {
        if (count_ == 0) return 0;
        const auto& row = rows_[static_cast<size_t>(j) % count_];
        return static_cast<size_t>(level) < row.size() ? row[static_cast<size_t>(level)] : 0;
    }

  private:
    std::span<const std::vector<uint8_t>> rows_;
    size_t count_;
};

size_t Ceil(int a, int b) {
    return static_cast<size_t>((std::max(a, 0) + b - 1) / b);
}

// The 4-bit fields of a source word (first byte low) from the top of the head byte down.
int Field(uint32_t word, int k) {
    static constexpr int kShift[4] = {4, 0, 12, 8};
    return static_cast<int>(word >> kShift[k] & 15);
}

#if defined(__x86_64__)
bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

// 32 head bytes from 64 source bytes: the bytes of each word split into their first and second byte,
// their fields looked up with byte shuffles, the codes ORed, the bytes with a field above the top
// cleared.
struct FieldLookUp {
    __m256i split, nibble, highest, t[4];
    bool masked;

    __attribute__((target("avx2")))
    FieldLookUp(const std::array<std::array<uint8_t, 16>, 4>& code, uint8_t top)
        : split(_mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12,
                                 14, 1, 3, 5, 7, 9, 11, 13, 15)),
          nibble(_mm256_set1_epi8(0x0F)),
          highest(_mm256_set1_epi8(static_cast<char>(top))),
          masked(top < 15) {
        for (size_t k = 0; k < 4; ++k)
            t[k] = _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(code[k].data())));
    }

    // The 32 bytes as eight runs of four words' bytes: words 0-7, 16-23, 8-15, 24-31.
    __attribute__((target("avx2"))) __m256i Unordered(const uint8_t* src) const {
        const __m256i a =
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)), split);
        const __m256i b =
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 32)), split);
        const __m256i first = _mm256_unpacklo_epi64(a, b), second = _mm256_unpackhi_epi64(a, b);
        const __m256i p0 = _mm256_and_si256(_mm256_srli_epi16(first, 4), nibble);
        const __m256i p1 = _mm256_and_si256(first, nibble);
        const __m256i p2 = _mm256_and_si256(_mm256_srli_epi16(second, 4), nibble);
        const __m256i p3 = _mm256_and_si256(second, nibble);
        __m256i out =
            _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(t[0], p0), _mm256_shuffle_epi8(t[1], p1)),
                            _mm256_or_si256(_mm256_shuffle_epi8(t[2], p2), _mm256_shuffle_epi8(t[3], p3)));
        if (masked) {
            const __m256i m = _mm256_max_epu8(_mm256_max_epu8(p0, p1), _mm256_max_epu8(p2, p3));
            out = _mm256_and_si256(out, _mm256_cmpeq_epi8(_mm256_min_epu8(m, highest), m));
        }
        return out;
    }
};

// Head bytes j..j+31 of a one-byte table's row: a byte per word.
struct FieldRow {
    FieldLookUp lookUp;
    const uint8_t* src;

    __attribute__((target("avx2"))) __m256i operator()(size_t j) const {
        return _mm256_permute4x64_epi64(lookUp.Unordered(src + 2 * j), 0xD8);
    }
};

// Head bytes j..j+31 of a pair table's row from 64 words: the four bits of the first word of each pair
// and those of the second side by side (x16 + x1, multiplied and added in pairs of bytes), packed back
// to bytes and put in order; masked by the pass mask's bytes where there is one (the mask of a head byte
// from the two nibbles of its mask byte).
struct PairRow {
    FieldLookUp lookUp;
    const uint8_t* src;
    const uint8_t* mask;  // null: no pass mask
    __m256i low, high, nibble, weights, order;

    __attribute__((target("avx2")))
    PairRow(const std::array<std::array<uint8_t, 16>, 4>& code, uint8_t top, const uint8_t* source,
            const uint8_t* maskLine, const std::array<std::array<uint8_t, 16>, 2>& phase)
        : lookUp(code, top),
          src(source),
          mask(maskLine),
          low(_mm256_broadcastsi128_si256(
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(phase[0].data())))),
          high(_mm256_broadcastsi128_si256(
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(phase[1].data())))),
          nibble(_mm256_set1_epi8(0x0F)),
          weights(_mm256_set1_epi16(0x0110)),
          order(_mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)) {}

    __attribute__((target("avx2"))) __m256i operator()(size_t j) const {
        // Each run of four words gives two head bytes: runs of bytes 0-3, 8-11, 4-7, 12-15 from the first
        // 32 words, the same +16 from the next; the packing interleaves the two halves in 4-byte steps.
        const __m256i a = _mm256_maddubs_epi16(lookUp.Unordered(src + 4 * j), weights);
        const __m256i b = _mm256_maddubs_epi16(lookUp.Unordered(src + 4 * j + 64), weights);
        const __m256i out = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order);
        if (!mask) return out;
        const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + j));
        const __m256i keep =
            _mm256_or_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(m, nibble)),
                            _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(m, 4), nibble)));
        return _mm256_and_si256(out, keep);
    }
};

// Head bytes of a row, 32 at a time; the bytes done. A row is written once and read only when its
// swathe goes out, long after it has left the caches: where the row is aligned for it, the head bytes go
// straight to memory (non-temporal stores, fenced before the row is handed on), so the processor neither
// reads the row's old bytes first nor pushes the source lines out of its caches; not when the caller
// reads the row back at once (`readBack`: a mask follows).
template <typename Row>
__attribute__((target("avx2"))) size_t StoreRow(const Row& row, uint8_t* dst, size_t bytes, bool readBack) {
    size_t j = 0;
    if (!readBack && reinterpret_cast<uintptr_t>(dst) % 32 == 0) {
        for (; j + 64 <= bytes; j += 64) {
            const __m256i x = row(j), y = row(j + 32);
            _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + j), x);
            _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + j + 32), y);
        }
        for (; j + 32 <= bytes; j += 32) _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + j), row(j));
        _mm_sfence();
        return j;
    }
    for (; j + 32 <= bytes; j += 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + j), row(j));
    return j;
}

__attribute__((target("avx2"))) size_t ConvertFieldsAvx2(const std::array<std::array<uint8_t, 16>, 4>& code,
                                                         uint8_t top, const uint8_t* src, uint8_t* dst,
                                                         size_t words, bool readBack) {
    return StoreRow(FieldRow{FieldLookUp(code, top), src}, dst, words, readBack);
}

__attribute__((target("avx2"))) size_t ConvertPairsAvx2(const std::array<std::array<uint8_t, 16>, 4>& code,
                                                        uint8_t top, const uint8_t* src, const uint8_t* mask,
                                                        const std::array<std::array<uint8_t, 16>, 2>& phase,
                                                        uint8_t* dst, size_t bytes) {
    return StoreRow(PairRow(code, top, src, mask, phase), dst, bytes, false);
}
#endif

}  // namespace

std::span<const std::vector<uint8_t>> LevelSplitRows(char letter) {
    const auto& table = SplitTable();
    const auto it = table.find(letter);
    if (it == table.end()) return {};
    return it->second;
}

Conversion::Conversion(const JobGeometry& g, bool vectorUnit) : g_(g), vectorUnit_(vectorUnit) {
    BuildTables();
    BuildPhaseTables();
    FindFieldTables();
    // Every rule looks a blank word up at entry 0 of its tables (and masks the entry), or copies or masks
    // the blank source itself.
    const auto width = static_cast<size_t>(entryWidth_);
    blankStaysBlank_ = std::all_of(tables_.begin(), tables_.end(), [width](const std::vector<uint8_t>& t) {
        return std::all_of(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(width),
                           [](uint8_t b) { return b == 0; });
    });
    const size_t half = static_cast<size_t>(g.sectionWidth / 4);
    const size_t quads = Ceil(g.printWidth, 4);
    size_t words = 0, maskBytes = 0;
    switch (g.rule.rule) {
        case Rule::kCopy:
            rowBytes_ = static_cast<size_t>(g.width * g.bitsPerHeadPixel / 8);
            sourceBytes_ = rowBytes_;
            break;
        case Rule::kMask:
            rowBytes_ = static_cast<size_t>(g.width / 4);
            sourceBytes_ = maskBytes = rowBytes_;
            break;
        case Rule::kHalfColumn:
        case Rule::kHalfColumnMask:
        case Rule::kDualHalf:
            rowBytes_ = words = maskBytes = half;
            break;
        case Rule::kDualHalfMask:
            rowBytes_ = words = half;
            maskBytes = 2 * half;
            break;
        case Rule::kLevelSplit:
        case Rule::kHqMask:
        case Rule::kDualSplit:
            rowBytes_ = words = maskBytes = quads;
            break;
        case Rule::kThreeByte:
            rowBytes_ = words = 3 * Ceil(g.printWidth, 12);
            break;
        case Rule::kSixByte:
            rowBytes_ = 3 * Ceil(g.printWidth, 24);
            words = 2 * rowBytes_;
            break;
        case Rule::kPair:
        case Rule::kPairMask:
        case Rule::kDualPair:
        case Rule::kDualPairMask:
            rowBytes_ = maskBytes = half;
            words = 2 * half;
            break;
    }
    sourceBytes_ = std::max(sourceBytes_, 2 * words);
    if (phases_ == 0) maskBytes = 0;
    maskBytes_ = maskBytes;
}

void Conversion::BuildTables() {
    const char letter = g_.mode.name[0];
    const auto rows = LevelSplitRows(letter);
    const int levels = g_.mode.levelsIndex;
    const int ppi = g_.passesPerInterlace;
    const auto each = [levels](auto&& f) {
        for (int p0 = 0; p0 <= levels; ++p0)
            for (int p1 = 0; p1 <= levels; ++p1)
                for (int p2 = 0; p2 <= levels; ++p2)
                    for (int p3 = 0; p3 <= levels; ++p3)
                        f(static_cast<size_t>(p0 * 16 + p1 + p2 * 4096 + p3 * 256), p0, p1, p2, p3);
    };
    const auto make = [this](size_t count, int width) {
        entryWidth_ = width;
        tables_.assign(count, std::vector<uint8_t>(65536 * static_cast<size_t>(width), 0));
    };
    const Split R(rows);
    const Split pair(rows, 2);  // the letter's two-row set
    const auto u8 = [](uint32_t v) { return static_cast<uint8_t>(v); };

    switch (g_.rule.rule) {
        case Rule::kCopy:
        case Rule::kMask:
            break;
        case Rule::kHalfColumn:
        case Rule::kHalfColumnMask:
        case Rule::kDualHalf:
        case Rule::kDualHalfMask:
            make(2, 1);
            for (uint32_t w = 0; w < 65536; ++w) {
                uint32_t even = 0, odd = 0;
                for (int k = 0; k < 8; ++k) {
                    const uint32_t byte = k < 4 ? (w & 0xFF) : (w >> 8);
                    const uint32_t px = (byte >> (6 - 2 * (k % 4))) & 3;
                    if (k % 2 == 0)
                        even = even << 2 | px;
                    else
                        odd = odd << 2 | px;
                }
                tables_[0][w] = u8(even);
                tables_[1][w] = u8(odd);
            }
            break;
        case Rule::kLevelSplit:
            make(static_cast<size_t>(ppi), 1);
            for (int i = 0; i < ppi; ++i)
                each([&](size_t idx, int p0, int p1, int p2, int p3) {
                    tables_[static_cast<size_t>(i)][idx] =
                        u8(R(i, p0) << 6 | R(i + 1, p1) << 4 | R(i + 2, p2) << 2 | R(i + 3, p3));
                });
            break;
        case Rule::kThreeByte:
            make(static_cast<size_t>(ppi), 3);
            for (int i = 0; i < ppi; ++i)
                for (int a = 0; a < 3; ++a)
                    each([&](size_t idx, int p0, int p1, int p2, int p3) {
                        tables_[static_cast<size_t>(i)][idx * 3 + static_cast<size_t>(a)] = u8(
                            R(a + i, p0) << 6 | R(a + i + 1, p1) << 4 | R(a + i + 2, p2) << 2 | R(a + i, p3));
                    });
            break;
        case Rule::kSixByte:
            make(6, 6);
            for (int i = 0; i < ppi / 2 && i < 3; ++i)
                for (int a = 0; a < 3; ++a)
                    each([&](size_t idx, int p0, int p1, int p2, int p3) {
                        const size_t at = idx * 6 + 2 * static_cast<size_t>(a);
                        auto& even = tables_[static_cast<size_t>(i)];
                        auto& odd = tables_[static_cast<size_t>(i + 3)];
                        even[at] = u8(R(a + i, p0) << 6 | R(a + i + 1, p2) << 4);
                        even[at + 1] = u8(R(a + i + 2, p0) << 2 | R(a + i, p2));
                        odd[at] = u8(R(a + i, p1) << 6 | R(a + i + 1, p3) << 4);
                        odd[at + 1] = u8(R(a + i + 2, p1) << 2 | R(a + i, p3));
                    });
            break;
        case Rule::kPair:
        case Rule::kPairMask:
        case Rule::kDualPair:
        case Rule::kDualPairMask:
            make(4, 2);
            each([&](size_t idx, int p0, int p1, int p2, int p3) {
                const uint32_t pairs[4] = {pair(0, p0) << 2 | pair(1, p2), pair(1, p0) << 2 | pair(0, p2),
                                           pair(0, p1) << 2 | pair(1, p3), pair(1, p1) << 2 | pair(0, p3)};
                for (size_t t = 0; t < 4; ++t) {
                    tables_[t][idx * 2] = u8(pairs[t] << 4);
                    tables_[t][idx * 2 + 1] = u8(pairs[t]);
                }
            });
            break;
        case Rule::kHqMask:
        case Rule::kDualSplit:
            make(2, 1);
            for (int i = 0; i < 2; ++i)
                each([&](size_t idx, int p0, int p1, int p2, int p3) {
                    tables_[static_cast<size_t>(i)][idx] =
                        u8(pair(i, p0) << 6 | pair(i + 1, p1) << 4 | pair(i, p2) << 2 | pair(i + 1, p3));
                });
            break;
    }
}

void Conversion::BuildPhaseTables() {
    phases_ = std::min(g_.rule.maskPhases, kMaxMaskPhases);
    for (int q = 0; q < phases_; ++q)
        for (int r = 0; r < 256; ++r) {
            uint32_t mask = 0;
            for (int j = 0; j < 4; ++j) {
                const int field = (r >> (2 * j)) & 3;
                const bool match = phases_ == 2 ? (field & 1) == q : field == q;
                if (match) mask |= 3u << (2 * j);
            }
            phase_[static_cast<size_t>(q)][static_cast<size_t>(r)] = static_cast<uint8_t>(mask);
        }
    // Each 2-bit field of a mask byte decides its own head pixel: the mask of a byte is that of its low
    // nibble ORed with that of its high one.
    for (size_t q = 0; q < static_cast<size_t>(phases_); ++q)
        for (size_t n = 0; n < 16; ++n) {
            phaseNibbles_[q][0][n] = phase_[q][n] & 0x0F;
            phaseNibbles_[q][1][n] = phase_[q][n << 4] & 0xF0;
        }
}

void Conversion::FindFieldTables() {
    fields_.assign(tables_.size(), std::nullopt);
    if (entryWidth_ != 1 && entryWidth_ != 2) return;
    const auto compose = [](const FieldTable& f, uint32_t w) -> uint8_t {
        uint8_t out = 0;
        for (size_t k = 0; k < 4; ++k) {
            const int v = Field(w, static_cast<int>(k));
            if (v > f.top) return 0;
            out |= f.code[k][static_cast<size_t>(v)];
        }
        return out;
    };
    static constexpr uint32_t kPlace[4] = {16, 1, 4096, 256};
    // The table is taken apart with every other field at 0 and must come out whole again.
    for (size_t t = 0; t < tables_.size(); ++t) {
        const auto& table = tables_[t];
        const auto bits = [&](uint32_t w) { return entryWidth_ == 1 ? table[w] : table[2 * w + 1]; };
        if (entryWidth_ == 2) {
            uint32_t w = 0;
            while (w < 65536 && bits(w) < 16 && table[2 * w] == static_cast<uint8_t>(bits(w) << 4)) ++w;
            if (w < 65536) continue;
        }
        for (const int top : {static_cast<int>(g_.mode.levelsIndex), 15}) {
            if (top < 0 || top > 15) continue;
            FieldTable f;
            f.top = static_cast<uint8_t>(top);
            // The bits each field changes on its own; bits that none changes are those of a blank word.
            std::array<uint8_t, 4> own{};
            for (size_t k = 0; k < 4; ++k)
                for (uint32_t v = 0; v <= static_cast<uint32_t>(top); ++v)
                    own[k] = static_cast<uint8_t>(own[k] | (bits(v * kPlace[k]) ^ bits(0)));
            if ((own[0] & own[1]) || ((own[0] | own[1]) & own[2]) || ((own[0] | own[1] | own[2]) & own[3]))
                continue;
            const auto fixed = static_cast<uint8_t>(bits(0) & ~(own[0] | own[1] | own[2] | own[3]));
            for (size_t k = 0; k < 4; ++k)
                for (uint32_t v = 0; v <= static_cast<uint32_t>(top); ++v)
                    f.code[k][v] =
                        static_cast<uint8_t>((bits(v * kPlace[k]) & own[k]) | (k == 0 ? fixed : 0));
            uint32_t w = 0;
            while (w < 65536 && bits(w) == compose(f, w)) ++w;
            if (w == 65536) {
                fields_[t] = f;
                break;
            }
        }
    }
}

const Conversion::FieldTable* Conversion::Fields(int t) const {
    if (!vectorUnit_ || t < 0 || static_cast<size_t>(t) >= fields_.size() || !fields_[static_cast<size_t>(t)])
        return nullptr;
    return &*fields_[static_cast<size_t>(t)];
}

size_t Conversion::ConvertFields(int t, const uint8_t* src, uint8_t* dst, size_t words, bool readBack) const {
#if defined(__x86_64__)
    const FieldTable* f = Fields(t);
    if (!f || entryWidth_ != 1 || !HaveAvx2()) return 0;
    return ConvertFieldsAvx2(f->code, f->top, src, dst, words, readBack);
#else
    (void)t, (void)src, (void)dst, (void)words, (void)readBack;
    return 0;
#endif
}

size_t Conversion::ConvertPairs(int t, const uint8_t* src, const uint8_t* mask, int q, uint8_t* dst,
                                size_t bytes) const {
#if defined(__x86_64__)
    const FieldTable* f = Fields(t);
    if (!f || entryWidth_ != 2 || !HaveAvx2()) return 0;
    const bool masked = q >= 0 && phases_ > 0;
    return ConvertPairsAvx2(f->code, f->top, src, masked ? mask : nullptr,
                            phaseNibbles_[static_cast<size_t>(masked ? q % phases_ : 0)], dst, bytes);
#else
    (void)t, (void)src, (void)mask, (void)q, (void)dst, (void)bytes;
    return 0;
#endif
}

uint8_t Conversion::Mask(std::span<const uint8_t> mask, size_t j, int q) const {
    if (phases_ == 0) return 0xFF;
    return phase_[static_cast<size_t>(q % phases_)][mask[j]];
}

const uint8_t* Conversion::Table(int t) const {
    // A table the mode does not have converts everything to blank.
    static const std::vector<uint8_t> blank(65536 * 6, 0);
    if (t < 0 || static_cast<size_t>(t) >= tables_.size()) return blank.data();
    return tables_[static_cast<size_t>(t)].data();
}

bool Conversion::ConvertRow(std::span<const uint8_t> line, std::span<const uint8_t> mask, int p, int table,
                            std::span<uint8_t> out) const {
    if (line.size() < sourceBytes_ || mask.size() < maskBytes_ || out.size() < rowBytes_) return false;
    const int ph = p / std::max(g_.interlace, 1);
    const size_t n = rowBytes_;
    const uint8_t* src = line.data();
    uint8_t* dst = out.data();
    const auto w = [src](size_t j) -> uint32_t {
        return src[2 * j] | static_cast<uint32_t>(src[2 * j + 1]) << 8;
    };
    // Two words of pair table `index` per head byte, masked by phase q of the mask line unless q < 0.
    const auto pairs = [&](int index, int q) {
        const uint8_t* t = Table(index);
        for (size_t j = ConvertPairs(index, src, mask.data(), q, dst, n); j < n; ++j)
            dst[j] = static_cast<uint8_t>((t[w(2 * j) * 2] | t[w(2 * j + 1) * 2 + 1]) &
                                          (q < 0 ? 0xFF : Mask(mask, j, q)));
    };
    // One entry of one-byte table `index` per word; `readBack` when a mask is applied to the row next.
    const auto lookUp = [&](int index, bool readBack = false) {
        const uint8_t* t = Table(index);
        for (size_t j = ConvertFields(index, src, dst, n, readBack); j < n; ++j) dst[j] = t[w(j)];
    };
    switch (g_.rule.rule) {
        case Rule::kCopy:
            std::copy_n(src, n, dst);
            break;
        case Rule::kMask:
            for (size_t j = 0; j < n; ++j) dst[j] = src[j] & Mask(mask, j, ph);
            break;
        case Rule::kHalfColumn:
        case Rule::kLevelSplit:
            lookUp(ph);
            break;
        case Rule::kHalfColumnMask:
            lookUp(ph / 2, true);
            for (size_t j = 0; j < n; ++j) dst[j] &= Mask(mask, j, ph % 2);
            break;
        case Rule::kThreeByte: {
            const uint8_t* t = Table(ph);
            for (size_t j = 0; j < n; ++j) dst[j] = t[w(j) * 3 + j % 3];
            break;
        }
        case Rule::kSixByte: {
            const uint8_t* t = Table(ph);
            for (size_t j = 0; j < n; ++j) {
                const size_t k = 2 * (j % 3);
                const size_t first = 6 * (j / 3) + k;
                dst[j] = t[w(first) * 6 + k] | t[w(first + 1) * 6 + k + 1];
            }
            break;
        }
        case Rule::kPair:
            pairs(ph, -1);
            break;
        case Rule::kPairMask:
            pairs(ph / 2, ph % 2);
            break;
        case Rule::kHqMask:
            lookUp(ph % 2, true);
            for (size_t j = 0; j < n; ++j) dst[j] &= Mask(mask, j, ph / 2);
            break;
        case Rule::kDualHalf:
            lookUp(table);
            break;
        case Rule::kDualHalfMask: {
            const uint8_t* t = Table(table);
            const int q = p / printmode::PassMultiplier(g_.model);
            for (size_t j = 0; j < n; ++j) {
                const uint32_t y0 = src[2 * j] & Mask(mask, 2 * j, q);
                const uint32_t y1 = src[2 * j + 1] & Mask(mask, 2 * j + 1, q);
                dst[j] = t[y0 + 256 * y1];
            }
            break;
        }
        case Rule::kDualSplit:
            lookUp(table + 2 * ph);
            break;
        case Rule::kDualPair:
            pairs(table + 2 * ph, -1);
            break;
        case Rule::kDualPairMask:
            pairs(table + 2 * (ph / 2), ph % 2);
            break;
    }
    return true;
}

}  // namespace printjob
