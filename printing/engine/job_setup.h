#pragma once
// Set-up of a print job: the mode the job prints with and its swathe geometry (bytes per line, line-ring
// size, paper feed per pass, preload, total swathes, section layout per head). Everything here is a pure
// function of the job description and a snapshot of the printer's settings.
#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "printing/engine/print_modes.h"

namespace printjob {

inline constexpr int kHeadRows = 8;
inline constexpr int kMaxPasses = 32;
inline constexpr int kMaxBanks = 8;

// Test flags of a local test job.
inline constexpr int32_t kTestJob = 0x1;
inline constexpr int32_t kTestNoFeed = 0x2;
inline constexpr int32_t kTestNoBidirCorrection = 0x4;
inline constexpr int32_t kTestFasterModes = 0x8;
inline constexpr int32_t kTestTwoBits = 0x800;
inline constexpr int32_t kTestTopSpeed = 0x8000;

// The RIP's parameter error, which refuses a job at its start with one of the sub-codes below.
inline constexpr int32_t kRipParameterError = 249;
inline constexpr int kNoSuchMode = 0;
inline constexpr int kTooWide = 1;
inline constexpr int kModeNotListed = 5;
inline constexpr int kInvalidHeight = 7;  // no lines, or more than the line counters hold
// The mode code on the record of a job refused before any mode matched it: no row has it, so the job
// reads as a print job of an unknown mode (a code of 0 marks an entry that is no print job).
inline constexpr uint32_t kUnknownModeCode = '?';

// What the RIP (or a local test print) tells about a job.
struct JobRequest {
    int32_t width = 0, height = 0;
    int32_t xResolution = 0, yResolution = 0;
    int32_t passes = 0, direction = 0, hq = 0;
    int32_t testFlags = 0;
    int32_t levelsIndex = 0;                    // "dpd"
    std::array<int32_t, 4> levels{0, 1, 2, 3};  // drop size of grey levels 1..3 at [1..3]
    int32_t bitsPerPixel = 4;
};

// The printer's settings a set-up reads.
struct JobSettings {
    int model = 0;
    // Heads of the model.
    int headYResolution = 600, swatheNozzles = 2558, headNozzles = 2558, headOffset = 432;
    bool shiftedRows = false;  // the model's two-column head layout
    // Active head rows.
    int activeNozzles = 2558, banks = 1;
    int headsPerColor = 1;
    double printingWidth = 1800;  // "Motion.Carriage.PrintingWidth", mm
    double printWidth = 0;        // "Status.PrintWidth", mm; 0: the printing width
    double beltEncoderResolution = 32570;
    int shadedPassSize = 0;  // "Settings.Belt.ShadedPassSize"
    int smartBidiOffset = 101;
    bool dghSequence = true;  // "HeadsLayout.DGHsequence"
    bool dualCmyk = false;
    std::array<int, kHeadRows> rowColour{};  // colour index of each head row (dual CMYK sources)
};

// The conversion rule of a mode code.
enum class Rule {
    kCopy,            // '@', 'A', 'B', 'U', test modes
    kMask,            // pass-masked copy
    kHalfColumn,      // 'A2', 'B2', 'U2'
    kHalfColumnMask,  // 'A4', 'B4', 'U4'
    kLevelSplit,      // 'C', 'D', 'F', 'H', 'V', 'X'
    kThreeByte,       // 'E', 'G', 'W'
    kSixByte,         // 'E2', 'W2'
    kPair,            // 'C2', 'D2', 'V2'
    kPairMask,        // 'C4', 'D4', 'V4'
    kHqMask,          // 'C2HQ' ... 'V3'
    kDualHalf,        // '2Q@s', '2QAs', '2QA', '2QBs', '2QB', '2QU'
    kDualHalfMask,    // '2QA2' ... '2QU4'
    kDualSplit,       // '2QC', '2QD', '2QV'
    kDualPair,        // '2QC2', '2QD2', '2QV2'
    kDualPairMask,    // '2QC4', '2QD4', '2QV4'
};

struct ModeRule {
    Rule rule = Rule::kCopy;
    bool halfSection = false;  // section width and x resolution halved
    int maskPhases = 0;        // 0, 2, 3 or 4 (and more for the masked copies of many passes)
    std::array<int16_t, kMaxPasses> oddColumns{};  // pass phase k prints the odd columns
};
// Rule, section and mask settings of a mode code; false for a code without a rule.
bool RuleOf(uint32_t code, int passes, int interlace, int model, ModeRule& out);

struct JobGeometry {
    int model = 0;
    printmode::PrintMode mode{};  // the chosen listed row
    uint32_t code = 0;            // after the substitutions
    int speed = 0;
    std::string modeText;
    std::array<int32_t, 4> levels{};
    int passes = 0, interlace = 1, passesPerInterlace = 1;
    int bitsPerPixel = 4, bitsPerHeadPixel = 2;
    int bytesPerLine = 0;
    int ringLines = 0;
    int linesPerRelease = 1;
    int usableRows = 0, activeNozzles = 0, banks = 1, swatheNozzles = 0, headNozzles = 0;
    std::array<int32_t, kMaxBanks> bankStart{};
    std::array<int32_t, kMaxPasses> feeds{};
    std::array<int32_t, kMaxPasses> mediaSteps{};
    int32_t mediaPerPassGroup = 0;
    int32_t initialFeed = 0;  // lines during the set-up, belt pulses once the job starts
    int32_t preload = 0;
    int32_t totalSwathes = 0, totalLines = 0, height = 0;
    double pulsesPerLine = 0;
    int shadedPassSize = 0;
    bool smart = false;
    int smartOffset = 0;
    int printWidth = 0, width = 0, sectionWidth = 0, sectionXResolution = 0;
    ModeRule rule;
    int maskLineBytes = 0;
    bool shiftedRows = false;
    int32_t bytesPerNozzleRow = 0, rowStartOffset = 0, sectionSize = 0;
    std::array<int32_t, kHeadRows> sourceChannel{};
    std::array<int32_t, kHeadRows> tableIndex{};
};

// The mode and geometry of a job; false with the error 249 sub-code when the job is refused.
bool SetUpJob(const JobRequest& request, const JobSettings& settings, const printmode::PrintModeLists& lists,
              JobGeometry& out, int& subCode);

// Total swathes and lines for a job height (recomputed by a height change while printing).
struct SwatheCount {
    int32_t swathes = 0, lines = 0;
};
SwatheCount CountSwathes(const JobGeometry& g, int32_t height);
// Whether a job of that count fits the engine's line counters: lines beyond them are held at their top,
// and passes that feed no media count nothing.
inline bool FitsLineCounters(const SwatheCount& count) {
    return count.swathes > 0 && count.lines < std::numeric_limits<int32_t>::max();
}

// Nozzle rows of a bank's swathe: a whole head, the last bank what is left of the usable rows.
int BankRows(const JobGeometry& g, int bank);

}  // namespace printjob
