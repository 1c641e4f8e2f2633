#pragma once
// Conversion of source lines into head data. Source pixels are 2 or 4 bits (grey levels); head pixels
// are 2-bit drop codes (0 none, 1..3 drop sizes), four per byte, the first pixel in the highest bits.
// The mode decides how grey levels are split over the passes, whether a pass prints all columns or every
// second one, whether two heads of a colour share the work, and whether a random pass mask decides which
// pass prints which pixel. All of it is folded into lookup tables built once per job: one lookup per
// 16-bit source word (the word as it lies in the line, little-endian).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "printing/engine/job_setup.h"

namespace printjob {

// Drop code per grey level of each pass row of a mode letter's level split.
std::span<const std::vector<uint8_t>> LevelSplitRows(char letter);

class Conversion {
  public:
    static constexpr int kMaxMaskPhases = 4;

    // `vectorUnit` false converts word by word, as on a processor without AVX2 (the tests compare both).
    explicit Conversion(const JobGeometry& g, bool vectorUnit = true);

    // Bytes one nozzle row receives, and source bytes one line must hold.
    size_t RowBytes() const { return rowBytes_; }
    size_t SourceBytes() const { return sourceBytes_; }

    // Converts a ring line into a nozzle row for pass phase p (swathe mod passes) of a head row with
    // conversion-table index `table`. `mask` is the line's pass-mask line (empty for modes without one).
    // False, with nothing written, when the line or mask is too short or the row does not fit `out`.
    bool ConvertRow(std::span<const uint8_t> line, std::span<const uint8_t> mask, int p, int table,
                    std::span<uint8_t> out) const;

    // Whether a line of blank pixels converts to a blank row whatever the pass, table and mask: such a
    // row need not be converted.
    bool BlankStaysBlank() const { return blankStaysBlank_; }

    // Phase table q: a random mask byte to the byte mask of the four head pixels of phase q.
    const std::array<uint8_t, 256>& PhaseTable(int q) const { return phase_[static_cast<size_t>(q)]; }
    int MaskPhases() const { return phases_; }

  private:
    // A table whose bits for a source word are the OR of what each 4-bit field of the word gives on its
    // own (each field in bits of the head byte no other field has), blank when a field lies above `top`:
    // such a table converts 32 words at a time with vector shuffles, 16 entries per field in place of
    // 65536 per word. The bits of a word are a one-byte table's entry, or the four head bits a pair table
    // gives it (its second byte; the first is the same four bits higher up).
    struct FieldTable {
        std::array<std::array<uint8_t, 16>, 4> code{};  // by field: high and low nibble of the first byte,
                                                        // then of the second
        uint8_t top = 15;
    };
    // The pass mask of phase q by the low and the high nibble of a mask byte.
    using PhaseNibbles = std::array<std::array<uint8_t, 16>, 2>;
    void FindFieldTables();
    // Convert the longest run of head bytes the vector unit takes (none without AVX2 or for a table
    // without the field form); the count converted. Fields: one word per head byte; pairs: two words per
    // head byte, masked by phase q of the mask line unless q is negative.
    size_t ConvertFields(int t, const uint8_t* src, uint8_t* dst, size_t words, bool readBack) const;
    size_t ConvertPairs(int t, const uint8_t* src, const uint8_t* mask, int q, uint8_t* dst,
                        size_t bytes) const;
    const FieldTable* Fields(int t) const;
    const uint8_t* Table(int t) const;
    uint8_t Mask(std::span<const uint8_t> mask, size_t j, int q) const;
    void BuildTables();
    void BuildPhaseTables();

    const JobGeometry& g_;
    bool vectorUnit_ = true;
    bool blankStaysBlank_ = false;
    int entryWidth_ = 1;
    int phases_ = 0;
    size_t rowBytes_ = 0, sourceBytes_ = 0, maskBytes_ = 0;
    std::vector<std::vector<uint8_t>> tables_;
    std::vector<std::optional<FieldTable>> fields_;  // per table, where it has that form
    std::array<std::array<uint8_t, 256>, kMaxMaskPhases> phase_{};
    std::array<PhaseNibbles, kMaxMaskPhases> phaseNibbles_{};
};

}  // namespace printjob
