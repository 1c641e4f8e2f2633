/*
 * Holds one fixed table of print modes and derives from it what a given printer offers.
 * PrinterTable copies the table for a model, scaling passes, capping speeds and composing labels.
 * PrintModeLists::Build then filters its table into listed row indices and builds from those the
 * mode, direction, level and head-row choices, pulling stored choices back into range where it
 * checks them. Lookups by code see only the rows of the last Build. Nothing here takes a lock, and
 * Build clears and refills the lists in place, so callers must keep lookups from running during a
 * Build.
 */
#include "printing/engine/print_modes.h"
#include "machine/model/model_sets.h"

#include <algorithm>
#include <cstdio>

namespace printmode {
namespace {

constexpr std::array<uint8_t, 3> kKeep{0, 0, 0};
constexpr std::array<uint8_t, 3> k134{1, 3, 4};
constexpr std::array<uint8_t, 3> k123{1, 2, 3};

// name, code, x dpi, y dpi, passes, levels - 1, HQ, speed, max direction, figure, level sizes, flags, label
#define KOA_MODE(name, code, x, y, passes, levels, hq, speed, dir, figure, sizes, flags, label) \
    PrintMode {                                                                                 \
        name, Code(code), x, y, passes, levels - 1, hq, speed, dir, figure, sizes, flags, label \
    }

// The row order carries meaning. The operator's mode choice is a position among the listed rows,
// so inserting or moving a row shifts what a stored index selects. The test rows must stay
// together at the end, since PrinterTable stops at the first one and Build ends the operator's
// choice at the first listed T1. Codes are not unique either: T1 to T4 occur three times with
// different y resolutions, and the flags decide which variant a printer lists.
const std::vector<PrintMode>& Rows() {
    static const std::vector<PrintMode> rows{
        KOA_MODE("@s", "2Q@s", 600, 300, 0, 4, 0, 2, 1, 18, k134, 0xA0, ""),
        KOA_MODE("@", "@", 300, 600, 1, 4, 0, 2, 1, 18, k134, 0x88, ""),
        KOA_MODE("@2", "@2", 300, 600, 2, 4, 0, 2, 1, 18, k134, 0x88, ""),
        KOA_MODE("@3", "@3", 300, 600, 3, 4, 0, 2, 1, 18, k134, 0x88, ""),
        KOA_MODE("@4", "@4", 300, 600, 4, 4, 0, 2, 1, 18, k134, 0x88, ""),
        KOA_MODE("As", "2QAs", 1200, 300, 0, 4, 0, 1, 1, 12, kKeep, 0xA0, ""),
        KOA_MODE("A", "A", 600, 600, 1, 4, 0, 1, 1, 12, kKeep, 0x88, ""),
        KOA_MODE("A2", "A2", 600, 600, 2, 4, 0, 3, 1, 12, kKeep, 0x88, ""),
        KOA_MODE("A2", "A2HQ", 600, 600, 2, 4, 1, 1, 1, 12, kKeep, 0x88, ""),
        KOA_MODE("A3", "A3", 600, 600, 3, 4, 0, 1, 1, 12, kKeep, 0x88, ""),
        KOA_MODE("A4", "A4", 600, 600, 4, 4, 0, 3, 1, 12, kKeep, 0x88, ""),
        KOA_MODE("A4", "A4HQ", 600, 600, 4, 4, 1, 1, 1, 12, kKeep, 0x88, ""),
        KOA_MODE("A", "2QA", 600, 600, 1, 4, 0, 3, 1, 12, kKeep, 0x90, ""),
        KOA_MODE("A2", "2QA2", 600, 600, 2, 4, 0, 3, 1, 12, kKeep, 0x90, ""),
        KOA_MODE("A3", "2QA3", 600, 600, 3, 4, 0, 3, 1, 12, kKeep, 0x90, ""),
        KOA_MODE("A4", "2QA4", 600, 600, 4, 4, 0, 3, 1, 12, kKeep, 0x90, ""),
        KOA_MODE("Bs", "2QBs", 1200, 300, 0, 4, 0, 0, 1, 18, kKeep, 0xA0, ""),
        KOA_MODE("B", "B", 600, 600, 1, 4, 0, 0, 1, 18, kKeep, 0x88, ""),
        KOA_MODE("B2", "B2", 600, 600, 2, 4, 0, 2, 1, 18, kKeep, 0x88, ""),
        KOA_MODE("B2", "B2HQ", 600, 600, 2, 4, 1, 0, 1, 18, kKeep, 0x88, ""),
        KOA_MODE("B3", "B3", 600, 600, 3, 4, 0, 0, 1, 18, kKeep, 0x88, ""),
        KOA_MODE("B4", "B4", 600, 600, 4, 4, 0, 2, 1, 18, kKeep, 0x88, ""),
        KOA_MODE("B4", "B4HQ", 600, 600, 4, 4, 1, 0, 1, 18, kKeep, 0x88, ""),
        KOA_MODE("B", "2QB", 600, 600, 1, 4, 0, 2, 1, 18, kKeep, 0x90, ""),
        KOA_MODE("B2", "2QB2", 600, 600, 2, 4, 0, 2, 1, 18, kKeep, 0x90, ""),
        KOA_MODE("B3", "2QB3", 600, 600, 3, 4, 0, 2, 1, 18, kKeep, 0x90, ""),
        KOA_MODE("B4", "2QB4", 600, 600, 4, 4, 0, 2, 1, 18, kKeep, 0x90, ""),
        KOA_MODE("C", "C", 600, 600, 2, 8, 0, 1, 2, 24, k123, 0x88, ""),
        KOA_MODE("C2", "C2", 600, 600, 4, 8, 0, 3, 1, 24, k123, 0x88, ""),
        KOA_MODE("C2", "C2HQ", 600, 600, 4, 8, 1, 1, 1, 24, k123, 0x88, ""),
        KOA_MODE("C3", "C3", 600, 600, 6, 8, 0, 1, 1, 24, k123, 0x88, ""),
        KOA_MODE("C4", "C4", 600, 600, 8, 8, 0, 3, 1, 24, k123, 0x88, ""),
        KOA_MODE("C4", "C4HQ", 600, 600, 8, 8, 1, 1, 1, 24, k123, 0x88, ""),
        KOA_MODE("C", "2QC", 600, 600, 1, 8, 0, 1, 2, 24, k123, 0x90, ""),
        KOA_MODE("C2", "2QC2", 600, 600, 2, 8, 0, 3, 1, 24, k123, 0x90, ""),
        KOA_MODE("C4", "2QC4", 600, 600, 4, 8, 0, 3, 1, 24, k123, 0x90, ""),
        KOA_MODE("D", "D", 600, 600, 2, 9, 0, 0, 2, 36, k134, 0x88, ""),
        KOA_MODE("D2", "D2", 600, 600, 4, 9, 0, 2, 1, 36, k134, 0x88, ""),
        KOA_MODE("D2", "D2HQ", 600, 600, 4, 9, 1, 0, 1, 36, k134, 0x88, ""),
        KOA_MODE("D3", "D3", 600, 600, 6, 9, 0, 0, 1, 36, k134, 0x88, ""),
        KOA_MODE("D4", "D4", 600, 600, 8, 9, 0, 2, 1, 36, k134, 0x88, ""),
        KOA_MODE("D4", "D4HQ", 600, 600, 8, 9, 1, 0, 1, 36, k134, 0x88, ""),
        KOA_MODE("D", "2QD", 600, 600, 1, 9, 0, 0, 2, 36, k134, 0x90, ""),
        KOA_MODE("D2", "2QD2", 600, 600, 2, 9, 0, 2, 1, 36, k134, 0x90, ""),
        KOA_MODE("D4", "2QD4", 600, 600, 4, 9, 0, 2, 1, 36, k134, 0x90, ""),
        KOA_MODE("E", "E", 600, 600, 3, 10, 0, 1, 1, 36, k123, 0x88, ""),
        KOA_MODE("E2", "E2", 600, 600, 6, 10, 0, 3, 1, 36, k123, 0x88, ""),
        KOA_MODE("F", "F", 600, 600, 4, 13, 0, 1, 1, 48, k123, 0x88, ""),
        KOA_MODE("G", "G", 600, 600, 3, 11, 0, 0, 1, 54, k134, 0x88, ""),
        KOA_MODE("H", "H", 600, 600, 4, 16, 0, 0, 1, 72, k134, 0x88, ""),
        KOA_MODE("U", "U", 600, 600, 1, 4, 0, 0, 1, 14, k134, 0x48, ""),
        KOA_MODE("U2", "U2", 600, 600, 2, 4, 0, 2, 1, 14, k134, 0x48, ""),
        KOA_MODE("U2", "U2HQ", 600, 600, 2, 4, 1, 0, 1, 14, k134, 0x48, ""),
        KOA_MODE("U3", "U3", 600, 600, 3, 4, 0, 0, 1, 14, k134, 0x48, ""),
        KOA_MODE("U4", "U4", 600, 600, 4, 4, 0, 2, 1, 14, k134, 0x48, ""),
        KOA_MODE("U4", "U4HQ", 600, 600, 4, 4, 1, 0, 1, 14, k134, 0x48, ""),
        KOA_MODE("U", "2QU", 600, 600, 1, 4, 0, 2, 1, 14, k134, 0x50, ""),
        KOA_MODE("U2", "2QU2", 600, 600, 2, 4, 0, 2, 1, 14, k134, 0x50, ""),
        KOA_MODE("U3", "2QU3", 600, 600, 3, 4, 0, 2, 1, 14, k134, 0x50, ""),
        KOA_MODE("U4", "2QU4", 600, 600, 4, 4, 0, 2, 1, 14, k134, 0x50, ""),
        KOA_MODE("V", "V", 600, 600, 2, 6, 0, 0, 2, 28, k134, 0x48, ""),
        KOA_MODE("V2", "V2", 600, 600, 4, 6, 0, 2, 1, 28, k134, 0x48, ""),
        KOA_MODE("V2", "V2HQ", 600, 600, 4, 6, 1, 0, 1, 28, k134, 0x48, ""),
        KOA_MODE("V3", "V3", 600, 600, 6, 6, 0, 0, 1, 28, k134, 0x48, ""),
        KOA_MODE("V4", "V4", 600, 600, 8, 6, 0, 2, 1, 28, k134, 0x48, ""),
        KOA_MODE("V4", "V4HQ", 600, 600, 8, 6, 1, 0, 1, 28, k134, 0x48, ""),
        KOA_MODE("V", "2QV", 600, 600, 1, 6, 0, 0, 2, 28, k134, 0x50, ""),
        KOA_MODE("V2", "2QV2", 600, 600, 2, 6, 0, 2, 1, 28, k134, 0x50, ""),
        KOA_MODE("V4", "2QV4", 600, 600, 4, 6, 0, 2, 1, 28, k134, 0x50, ""),
        KOA_MODE("W", "W", 600, 600, 3, 9, 0, 0, 1, 42, k134, 0x48, ""),
        KOA_MODE("W2", "W2", 600, 600, 6, 9, 0, 2, 1, 42, k134, 0x48, ""),
        KOA_MODE("X", "X", 600, 600, 4, 11, 0, 0, 1, 56, k134, 0x48, ""),
        KOA_MODE("T1", "T1", 600, 600, 1, 5, 0, 0, 1, 18, kKeep, 0xC1, "SinglePass Test StdSpeed"),
        KOA_MODE("T2", "T2", 600, 600, 1, 5, 0, 1, 1, 12, kKeep, 0xC1, "SinglePass Test HiSpeed"),
        KOA_MODE("T3", "T3", 300, 600, 1, 5, 0, 2, 1, 18, kKeep, 0xC1, "SinglePass Test FastSpeed"),
        KOA_MODE("T4", "T4", 300, 600, 1, 5, 0, 3, 1, 12, kKeep, 0xC1, "SinglePass Test MaxSpeed"),
        KOA_MODE("T1", "T1", 600, 300, 1, 5, 0, 0, 1, 18, kKeep, 0x82, "SinglePass Test StdSpeed"),
        KOA_MODE("T2", "T2", 600, 300, 1, 5, 0, 1, 1, 12, kKeep, 0x82, "SinglePass Test HiSpeed"),
        KOA_MODE("T3", "T3", 300, 300, 1, 5, 0, 2, 1, 18, kKeep, 0x82, "SinglePass Test FastSpeed"),
        KOA_MODE("T4", "T4", 300, 300, 1, 5, 0, 3, 1, 12, kKeep, 0x82, "SinglePass Test MaxSpeed"),
        KOA_MODE("T1", "T1", 600, 150, 1, 5, 0, 0, 1, 12, kKeep, 0x84, "SinglePass Test StdSpeed"),
        KOA_MODE("T2", "T2", 600, 150, 1, 5, 0, 1, 1, 18, kKeep, 0x84, "SinglePass Test HiSpeed"),
        KOA_MODE("T3", "T3", 300, 150, 1, 5, 0, 2, 1, 18, kKeep, 0x84, "SinglePass Test FastSpeed"),
        KOA_MODE("T4", "T4", 300, 150, 1, 5, 0, 3, 1, 18, kKeep, 0x84, "SinglePass Test MaxSpeed"),
    };
    return rows;
}
#undef KOA_MODE

// Composes the label from the row as it stands, so passes and speed must already be adjusted for
// the model. The A2HQ row with 2 passes, 4 levels and speed 1 gives "A2: 2passes 4levels HiSpeed
// HQ". The result is cut to kLabelSize - 1 characters.
std::string Label(int model, const PrintMode& row) {
    char text[kLabelSize + 32];
    std::snprintf(text, sizeof text, "%s: %d%s %dlevels %s%s", row.name, row.passes,
                  row.passes == 1 ? "pass" : "passes", row.Levels(), SpeedName(model, row.speed),
                  row.hq ? " HQ" : "");
    return std::string(text).substr(0, kLabelSize - 1);
}

}  // namespace

// The view stays valid for the life of the program because the rows are a function-local static.
// They are the unscaled rows: passes may be 0, and rows other than the test rows have an empty
// label.
std::span<const PrintMode> BaseTable() {
    return Rows();
}

// The result serves twice: as the factor on a row's passes in PrinterTable and as a flag bit in
// Build's filter. It must therefore stay a single bit (1, 2 or 4) that matches the low flag bits
// of the test rows.
int PassMultiplier(int model) {
    if (model == model::kVq3) return 4;
    if (model::kHeadPairs.Has(model)) return 2;
    return 1;
}

bool HasFullSpeedRange(int model) {
    return IsPmuModel(model);
}

// Without the full range, speeds 2 and 3 share the name MaxSpeed, which fits the cap at 2 in
// PrinterTable. A speed outside 0 to 3 is clamped, so the array index stays in bounds.
const char* SpeedName(int model, int speed) {
    static constexpr const char* kFull[] = {"StdSpeed", "HiSpeed", "FastSpeed", "MaxSpeed"};
    static constexpr const char* kCapped[] = {"StdSpeed", "HiSpeed", "MaxSpeed", "MaxSpeed"};
    const int s = std::clamp(speed, 0, 3);
    return HasFullSpeedRange(model) ? kFull[s] : kCapped[s];
}

std::vector<PrintMode> PrinterTable(int model) {
    // Works on a copy, so the scaling starts from the base passes on each call and does not build
    // up in the shared static rows.
    std::vector<PrintMode> table(Rows());
    const int m = PassMultiplier(model);
    for (PrintMode& row : table) {
        // Test rows keep their own passes, speed and label. Leaving the loop here rather than
        // skipping the row relies on no ordinary row following a test row.
        if (row.IsTestRow()) break;
        // The lower bound turns the rows with 0 passes into 1 pass whatever the multiplier, while
        // a 2-pass row becomes 4 on a model with multiplier 2. The largest product, 8 times 4, is
        // 32 and fits the byte.
        row.passes = static_cast<uint8_t>(std::max(row.passes * m, 1));
        // A speed 3 row becomes 2 here and is still labelled MaxSpeed; on a full-range model speed
        // 2 reads FastSpeed.
        if (!HasFullSpeedRange(model)) row.speed = std::min<uint8_t>(row.speed, 2);
        row.label = Label(model, row);
    }
    return table;
}

// Takes the stored choices and returns them with direction, level and head rows corrected against
// the new lists. The mode index comes back unchanged even when it lies beyond the choice; the
// other lists are then built as for no mode, with a single level 0 and no SmartBidi.
PrintModeLists::Choices PrintModeLists::Build(const ListSettings& settings, Choices chosen) {
    // The multiplier goes in as a flag bit and so picks the test rows: 1 matches flags 0xC1 (y
    // 600), 2 matches 0x82 (y 300) and 4 matches 0x84 (y 150). In each case the y resolution times
    // the multiplier is 600.
    int mask = PassMultiplier(settings.model);
    if (settings.dualCmyk) {
        mask |= kDualCmyk;
        if (model::kHeadPairs.Has(settings.model)) mask |= kDualCmykWide;
    } else {
        mask |= kSingleInkSet;
    }
    const int family = settings.secondFamily ? kSecondFamily : kFirstFamily;
    listed_.clear();
    // A row needs the family bit and at least one bit of the mask. Indices are kept in table
    // order, which lets the first T1 mark the end of the operator's modes.
    for (size_t i = 0; i < table_.size(); ++i)
        if ((table_[i].flags & family) && (table_[i].flags & mask)) listed_.push_back(i);

    // The modes an operator chooses: the listed rows before the first test row (all of them on a
    // printer that lists none).
    modeLabels_.clear();
    std::vector<const PrintMode*> choosable;
    for (const size_t i : listed_) {
        // Each group of test rows with equal flags starts with T1, so this stops before T2 to T4
        // as well. As only the tail is left out, an index into the mode choice is also the same
        // index into listed_.
        if (table_[i].code == Code("T1")) break;
        modeLabels_.push_back(table_[i].label);
        choosable.push_back(&table_[i]);
    }
    // The pointers refer to rows of table_, which Build does not change, so they hold until it
    // returns.
    const PrintMode* mode = chosen.mode >= 0 && chosen.mode < static_cast<int>(choosable.size())
                                ? choosable[static_cast<size_t>(chosen.mode)]
                                : nullptr;

    const bool smart = mode && (mode->code == Code("C") || mode->code == Code("D"));
    directionNames_ = {"Unidirection", "Bidirection"};
    if (smart) directionNames_.push_back("SmartBidi");
    // Index 2 exists only while SmartBidi is listed. Switching from mode C to another mode such as
    // A with 2 stored would point past the list, so it falls back to Unidirection.
    if (chosen.direction == 2 && !smart) chosen.direction = 0;

    levelTexts_.clear();
    // Must be at least 1, as the clamp below needs an upper bound not under 0. With 4 levels the
    // texts are 0 to 3, and a stored level 7 becomes 3.
    const int levels = mode ? mode->Levels() : 1;
    for (int l = 0; l < levels; ++l) levelTexts_.push_back(std::to_string(l));
    chosen.level = std::clamp(chosen.level, 0, levels - 1);

    headRows_.clear();
    const int heads = std::clamp(settings.headsPerColor, 1, 8);
    // Lists each run of b adjacent head rows, longest first, with its zero-based start stored
    // beside a one-based text. For 3 heads that gives "3: 1..3", "2: 1..2", "2: 2..3", "1: 1..1",
    // "1: 2..2" and "1: 3..3". Index 0 is thus the full set of rows, which is why an invalid
    // choice falls back to it.
    for (int b = heads; b >= 1; --b)
        for (int r = 1; r <= heads - b + 1; ++r)
            headRows_.push_back(
                {b, r - 1, std::to_string(b) + ": " + std::to_string(r) + ".." + std::to_string(r + b - 1)});
    if (chosen.headRows < 0 || chosen.headRows >= static_cast<int>(headRows_.size())) chosen.headRows = 0;
    return chosen;
}

// Searches only the listed rows, so a code the printer does not list gives null even if the table
// has it. For T1 to T4 this also selects the variant that fits the printer. The pointer refers
// into table_ and is not owned by the caller.
const PrintMode* PrintModeLists::ListedByCode(uint32_t code) const {
    for (const size_t i : listed_)
        if (table_[i].code == code) return &table_[i];
    return nullptr;
}

std::string PrintModeLists::ModeName(uint32_t code) const {
    const PrintMode* row = ListedByCode(code);
    return row ? row->label : "Unknown print mode";
}

}  // namespace printmode
