/*
 * Turns a job request and a snapshot of the printer's settings into the numbers a print run works
 * with, or refuses the job with a sub-code. SetUpJob drives it: ChooseMode picks the mode row and
 * RuleOf the conversion rule for its code. Then come the feeds of the passes, from which the
 * preload is derived and CountSwathes computes the totals, and last the section layout. The
 * helpers fill one JobGeometry in turn, so each relies on fields set before it and the order of
 * the calls matters. Feeds are in lines; mediaSteps are derived from them in belt pulses.
 */
#include "printing/engine/job_setup.h"
#include "machine/model/model_sets.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <numeric>

namespace printjob {
namespace {

using printmode::Code;
using printmode::PrintMode;

bool OneOf(uint32_t code, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [code](const char* n) { return Code(n) == code; });
}

// A row's maxDirection is the highest direction it supports, so a row with 2 also matches jobs of
// direction 0 or 1. The pass count is a parameter because ChooseMode may have raised it above the
// request's.
bool Matches(const PrintMode& row, const JobRequest& r, int passes) {
    return row.xResolution == r.xResolution && row.yResolution == r.yResolution && row.passes == passes &&
           row.levelsIndex == r.levelsIndex && row.maxDirection >= r.direction && row.hq == r.hq;
}

// The test reads the levels of the request, before ChooseMode puts the row's own sizes in their
// place: a request with 4 at levels[3] prints A4 as B4. A code without a pair comes back
// unchanged.
uint32_t Substituted(uint32_t code, const JobRequest& r) {
    static constexpr std::pair<const char*, const char*> kAtoB[] = {
        {"A", "B"},       {"A2", "B2"},     {"A3", "B3"},     {"A4", "B4"},
        {"A2HQ", "B2HQ"}, {"A4HQ", "B4HQ"}, {"2QAs", "2QBs"}, {"2QA", "2QB"},
        {"2QA2", "2QB2"}, {"2QA3", "2QB3"}, {"2QA4", "2QB4"}};
    if (r.levels[3] == 4)
        for (const auto& [a, b] : kAtoB)
            if (code == Code(a)) return Code(b);
    if (r.testFlags & kTestFasterModes) {
        if (code == Code("T1")) return Code("T2");
        if (code == Code("T3")) return Code("T4");
    }
    return code;
}

// The listed row with that code, preferring the job's resolutions.
const PrintMode* ListedRow(const printmode::PrintModeLists& lists, uint32_t code, const PrintMode& found) {
    // Without a listed row of that code the caller gets the matched row back, never null. The mode
    // then keeps its own code while g.code holds the substituted one.
    const PrintMode* first = nullptr;
    for (const size_t i : lists.Listed()) {
        const PrintMode& row = lists.Table()[i];
        if (row.code != code) continue;
        if (row.xResolution == found.xResolution && row.yResolution == found.yResolution) return &row;
        if (!first) first = &row;
    }
    return first ? first : &found;
}

void SetOddColumns(ModeRule& rule, int first, int last) {
    for (int k = first; k <= last; ++k) rule.oddColumns[static_cast<size_t>(k)] = 1;
}

// Feeds of the passes: equal shares, each earlier pass with its interlace adjustment, the last pass
// taking what is left so that the feeds add up to the swathe's lines.
void PassFeeds(JobGeometry& g) {
    // Example with 2556 usable rows, no shaded rows, 4 passes and interlace 2: the share is 639 *
    // 2 = 1278, the first three feeds are 1279, 1277 and 1279, and the last is 5112 - 3835 = 1277.
    const int rows = g.usableRows - g.shadedPassSize;
    int32_t sum = 0;
    for (int i = 0; i + 1 < g.passes; ++i) {
        int32_t feed = rows / g.passes * g.interlace;
        if (g.interlace == 2) feed += i % 2 == 0 ? 1 : -1;
        // The adjustments of four passes add up to zero, so the drift is gone after each full
        // group.
        if (g.interlace == 4) feed += std::array{1, 1, 1, -3}[static_cast<size_t>(i % 4)];
        g.feeds[static_cast<size_t>(i)] = feed;
        sum += feed;
    }
    g.feeds[static_cast<size_t>(g.passes - 1)] = rows * g.interlace - sum;
    // The caller must have set initialFeed to the full swathe height. What is subtracted here,
    // 3835 lines in the example, comes back in SetUpJob as the preload.
    g.initialFeed -= sum;
}

bool ChooseMode(const JobRequest& r, const JobSettings& s, const printmode::PrintModeLists& lists,
                JobGeometry& g, int& subCode) {
    int passes = r.passes;
    // Raised before the search, so that the row, the feeds and the swathe count all use the same
    // pass count. Test jobs keep the passes they ask for.
    if (!(r.testFlags & kTestJob) && s.model == model::kVq4x && passes < 2) passes = 2;
    const PrintMode* row = nullptr;
    for (const size_t i : lists.Listed())
        if (Matches(lists.Table()[i], r, passes)) {
            row = &lists.Table()[i];
            break;
        }
    if (!row) {
        // The whole table is searched only to choose the sub-code: a mode that exists but isn't
        // listed is told apart from one that no row describes.
        const auto& t = lists.Table();
        subCode = std::any_of(t.begin(), t.end(), [&](const PrintMode& m) { return Matches(m, r, passes); })
                      ? kModeNotListed
                      : kNoSuchMode;
        return false;
    }
    // The mode is known before the width check: a job refused for its width is recorded with it.
    g.code = Substituted(row->code, r);
    g.mode = *ListedRow(lists, g.code, *row);
    // A width the RIP got wrong (none, or negative) is refused as a job too wide for the carriage.
    if (r.width <= 0 || r.width > (s.printingWidth + 200) * r.xResolution / 25.4) {
        // With a printing width of 1800 mm at 600 dpi the limit is 2000 * 600 / 25.4 = 47244.09,
        // so a width of 47244 passes and 47245 is refused.
        subCode = kTooWide;
        return false;
    }
    g.passes = passes;
    g.speed = g.mode.speed;
    if (r.testFlags & kTestTopSpeed) g.speed = printmode::HasFullSpeedRange(s.model) ? 3 : 2;
    static constexpr const char* kDirections[] = {" Uni", " Bidi", " SmartBidi"};
    g.modeText = g.mode.label + kDirections[std::clamp(r.direction, 0, 2)];
    g.levels = r.levels;
    g.levels[0] = 0;
    // A nonzero first size means that the row brings its own three drop sizes, which replace those
    // of the request.
    if (g.mode.levelSizes[0])
        for (size_t k = 0; k < 3; ++k) g.levels[k + 1] = g.mode.levelSizes[k];
    const char letter = g.mode.name[0];
    // Must come last: it overrides the sizes of both the request and the row.
    if (!s.dghSequence && (letter == 'D' || letter == 'G' || letter == 'H')) g.levels = {0, 1, 2, 4};
    return true;
}

void DualSources(const JobSettings& s, JobGeometry& g) {
    // Cyan, Magenta, Yellow and Black read colour buffers 0 to 3.
    static constexpr std::pair<int, int> kBuffers[] = {{8, 0}, {11, 1}, {6, 2}, {1, 3}};
    for (int c = 0; c < kHeadRows; ++c) {
        g.sourceChannel[static_cast<size_t>(c)] = c;
        // Without dual CMYK each row reads its own channel with table 0, and so does a row whose
        // colour is not in kBuffers.
        g.tableIndex[static_cast<size_t>(c)] = 0;
        if (!s.dualCmyk) continue;
        const int colour = s.rowColour[static_cast<size_t>(c)];
        for (const auto& [index, buffer] : kBuffers) {
            if (colour != index) continue;
            g.sourceChannel[static_cast<size_t>(c)] = buffer;
            // The second and later rows of a colour use table 1. With colours 8, 11, 6, 1, 8 the
            // fifth row reads buffer 0, as the first does, but through table 1.
            g.tableIndex[static_cast<size_t>(c)] = static_cast<int32_t>(
                std::count(s.rowColour.begin(), s.rowColour.begin() + c, colour) > 0 ? 1 : 0);
        }
    }
}

void SectionLayout(const JobSettings& s, JobGeometry& g) {
    g.shiftedRows = s.shiftedRows;
    // The copy modes send the source pixels as they are: a row holds them at the job's head pixel depth.
    const int packed = g.sectionWidth * (g.rule.rule == Rule::kCopy ? g.bitsPerHeadPixel : 2) / 8;
    if (g.shiftedRows) {
        // With a head offset of 432 at 600 dpi, a row gets (864 + 1056) * 600 / 2400 = 480 extra
        // bytes and starts 240 bytes in, which leaves as many spare bytes behind it.
        g.bytesPerNozzleRow = (s.headOffset * 2 + 1056) * g.sectionXResolution / 2400 + packed;
        g.rowStartOffset = (s.headOffset + 528) * g.sectionXResolution / 2400;
    } else {
        g.bytesPerNozzleRow = packed;
        g.rowStartOffset = 0;
    }
    g.sectionSize = g.swatheNozzles * g.bytesPerNozzleRow;
}

}  // namespace

bool RuleOf(uint32_t code, int passes, int interlace, int model, ModeRule& out) {
    out = ModeRule{};
    // The guard keeps an interlace of 0 from dividing by zero.
    const int perInterlace = passes / std::max(interlace, 1);
    const int dualPhases = passes / printmode::PassMultiplier(model);
    if (OneOf(code, {"@", "A", "B", "U", "T1", "T2", "T3", "T4"})) {
        out.rule = Rule::kCopy;
    } else if (OneOf(code,
                     {"@2", "@3", "@4", "A3", "B3", "U3", "A2HQ", "A4HQ", "B2HQ", "B4HQ", "U2HQ", "U4HQ"})) {
        out.rule = Rule::kMask;
        out.maskPhases = perInterlace;
    } else if (OneOf(code, {"A2", "B2", "U2"})) {
        // The aggregate assignment also clears oddColumns, so SetOddColumns has to follow it, here
        // and in the branches below.
        out = {Rule::kHalfColumn, true, 0, {}};
        SetOddColumns(out, 1, 1);
    } else if (OneOf(code, {"A4", "B4", "U4"})) {
        out = {Rule::kHalfColumnMask, true, 2, {}};
        SetOddColumns(out, 2, 3);
    } else if (OneOf(code, {"C", "D", "F", "H", "V", "X"})) {
        out.rule = Rule::kLevelSplit;
    } else if (OneOf(code, {"E", "G", "W"})) {
        out.rule = Rule::kThreeByte;
    } else if (OneOf(code, {"E2", "W2"})) {
        out = {Rule::kSixByte, true, 0, {}};
        SetOddColumns(out, 3, 5);
    } else if (OneOf(code, {"C2", "D2", "V2"})) {
        out = {Rule::kPair, true, 0, {}};
        SetOddColumns(out, 2, 3);
    } else if (OneOf(code, {"C4", "D4", "V4"})) {
        out = {Rule::kPairMask, true, 2, {}};
        SetOddColumns(out, 4, 7);
    } else if (OneOf(code, {"C2HQ", "C4HQ", "C3", "D2HQ", "D4HQ", "D3", "V2HQ", "V4HQ", "V3"})) {
        out.rule = Rule::kHqMask;
        out.maskPhases = OneOf(code, {"C2HQ", "D2HQ", "V2HQ"}) ? 2 : perInterlace / 2;
    } else if (OneOf(code, {"2Q@s", "2QAs", "2QA", "2QBs", "2QB", "2QU"})) {
        // One phase is stored as 0, because a nonzero maskPhases is what makes the engine reserve
        // and fill a mask ring.
        out = {Rule::kDualHalf, true, dualPhases > 1 ? dualPhases : 0, {}};
    } else if (OneOf(code, {"2QA2", "2QA3", "2QA4", "2QB2", "2QB3", "2QB4", "2QU2", "2QU3", "2QU4"})) {
        out = {Rule::kDualHalfMask, true, dualPhases > 1 ? dualPhases : 0, {}};
    } else if (OneOf(code, {"2QC", "2QD", "2QV"})) {
        out.rule = Rule::kDualSplit;
    } else if (OneOf(code, {"2QC2", "2QD2", "2QV2"})) {
        out = {Rule::kDualPair, true, 0, {}};
        SetOddColumns(out, 1, 1);
    } else if (OneOf(code, {"2QC4", "2QD4", "2QV4"})) {
        out = {Rule::kDualPairMask, true, 2, {}};
        SetOddColumns(out, 2, 3);
    } else {
        return false;
    }
    return true;
}

int BankRows(const JobGeometry& g, int bank) {
    // Rounding the usable rows down to a multiple of the passes shortens only the last bank: 3
    // banks of 100 nozzles with 8 passes give 296 rows, so 100, 100 and 96.
    return bank == g.banks - 1 ? g.usableRows - (g.banks - 1) * g.activeNozzles : g.activeNozzles;
}

SwatheCount CountSwathes(const JobGeometry& g, int32_t height) {
    const auto feed = [&g](int64_t k) { return g.feeds[static_cast<size_t>(k % g.passes)]; };
    // One round of the passes feeds `round` lines; within a round the feed reaches `peak` at most.
    int64_t round = 0, peak = 0;
    // A feed may be negative, so the highest point can lie inside the round rather than at its
    // end.
    for (int k = 0; k < g.passes; ++k) peak = std::max(peak, round += feed(k));
    const int64_t target = static_cast<int64_t>(std::max(height, 0)) + g.preload;
    if (round <= 0) return {0, 0};  // never reaches the height (refused by the set-up)
    // Whole rounds that end before the target, taken at once: a height of many lines fed a few at a
    // time is no reason for a long loop.
    const int64_t rounds = target > peak ? (target - peak) / round : 0;
    // With the feeds 1279, 1277, 1279, 1277, a preload of 3835 and a height of 10000, the target
    // is 13835. One round of 5112 lines is skipped, and the loop goes on from 4 swathes to 11,
    // where 14059 lines are fed.
    int64_t fed = rounds * round, count = rounds * g.passes;
    while (fed < target) fed += feed(count++);
    const int64_t base = g.smart ? int64_t{g.activeNozzles} * g.interlace * g.banks - g.smartOffset
                                 : int64_t{g.usableRows} * g.interlace;
    // The last swathe starts where the feeds before it ended, and its own height is added: 5112 +
    // 48 + 12780 = 17940 lines in the example.
    const int64_t lines = base + 48 + (count > 0 ? fed - feed(count - 1) : 0);
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    // Both counts saturate instead of wrapping, and FitsLineCounters recognises a line count held
    // at the maximum.
    return {static_cast<int32_t>(std::min(count, kMax)),
            static_cast<int32_t>(std::clamp<int64_t>(lines, 0, kMax))};
}

bool SetUpJob(const JobRequest& r, const JobSettings& s, const printmode::PrintModeLists& lists,
              JobGeometry& g, int& subCode) {
    g = JobGeometry{};
    if (!ChooseMode(r, s, lists, g, subCode)) return false;
    g.model = s.model;
    g.bitsPerPixel = r.bitsPerPixel;
    g.bytesPerLine = (r.width + 64) * r.bitsPerPixel / 8;
    g.shadedPassSize = (r.testFlags & kTestJob) ? 0 : std::max(s.shadedPassSize, 0);
    g.pulsesPerLine = s.beltEncoderResolution / r.yResolution;
    // Integer division: 1200 dpi on 600 dpi heads gives 2, and a resolution below that of the
    // heads gives 0, which is refused below.
    g.interlace = r.yResolution / std::max(s.headYResolution, 1);
    g.activeNozzles = s.activeNozzles;
    g.banks = std::clamp(s.banks, 1, kMaxBanks);
    g.swatheNozzles = s.swatheNozzles;
    g.headNozzles = s.headNozzles;
    // Rounded down to a multiple of the passes, so that each pass gets a whole share: 2558 nozzles
    // in 4 passes leave 2556 rows.
    g.usableRows = g.activeNozzles * g.banks / g.passes * g.passes;
    g.smart = r.direction == 2;
    g.smartOffset = s.smartBidiOffset;
    // A mode whose passes the heads cannot interlace, or whose passes leave no row to print, would never
    // advance the media: the printer cannot print it.
    if (g.interlace < 1 || g.passes < g.interlace || g.passes > kMaxPasses ||
        g.usableRows <= g.shadedPassSize || !RuleOf(g.code, g.passes, g.interlace, s.model, g.rule)) {
        subCode = kModeNotListed;
        return false;
    }
    g.passesPerInterlace = g.passes / g.interlace;

    g.ringLines = std::max(s.headsPerColor, 2) * s.headNozzles + 256;
    if (s.model == model::kMiniVesto) g.ringLines *= 2;
    if (s.model == model::kVq3 || model::kHeadPairs.Has(s.model)) g.ringLines = s.headNozzles + 256;
    // At least 1, since the engine takes the received line count modulo this value.
    g.linesPerRelease = std::max(g.activeNozzles / g.passes, 1);

    // Each start is the line count at the far end of the bank; the last bank ends at the usable
    // rows unless the job is smart.
    for (int b = 0; b < g.banks; ++b) {
        int32_t& start = g.bankStart[static_cast<size_t>(b)];
        start = g.activeNozzles * g.interlace * (b + 1);
        if (g.smart)
            start -= g.smartOffset;
        else if (b == g.banks - 1)
            start = g.usableRows * g.interlace;
    }

    const double clampMm = s.printWidth > 0 ? s.printWidth : s.printingWidth;
    g.printWidth = std::min(r.width, static_cast<int>(clampMm * r.xResolution / 25.4));
    // Rounded up to a multiple of 32 pixels: 6401 becomes 6432.
    g.width = (g.printWidth + 31) / 32 * 32;
    const bool testMode = g.mode.IsTestRow();
    g.bitsPerHeadPixel = testMode && !(r.testFlags & kTestTwoBits) ? 4 : 2;
    g.sectionWidth = g.rule.halfSection ? g.width / 2 : g.width;
    g.sectionXResolution = g.rule.halfSection ? r.xResolution / 2 : r.xResolution;
    DualSources(s, g);
    // Four bytes for 16 pixels, which is two mask bits per pixel.
    if (g.rule.maskPhases) g.maskLineBytes = (g.width + 15) / 16 * 4;

    // Has to be set before PassFeeds, which subtracts from it. In the smart branch it stays whole,
    // so the preload is 0.
    g.initialFeed = g.usableRows * g.interlace;
    const int rows = g.usableRows - g.shadedPassSize;
    g.mediaPerPassGroup = static_cast<int32_t>(
        std::trunc((model::kVq3AndLater.Has(s.model) ? rows : g.usableRows) * g.interlace * g.pulsesPerLine));
    if (g.smart) {
        // Only the first two passes feed; the others stay at 0.
        g.feeds[0] = g.smartOffset;
        if (g.passes > 1) g.feeds[1] = g.activeNozzles * g.banks - 2 * g.smartOffset - g.shadedPassSize;
        g.mediaPerPassGroup = static_cast<int32_t>(std::trunc((g.feeds[0] + g.feeds[1]) * g.pulsesPerLine));
    } else {
        PassFeeds(g);
    }
    int64_t fed = 0;
    for (int i = 0; i < g.passes; ++i) {
        fed += g.feeds[static_cast<size_t>(i)];
        // Truncated for each pass on its own: 1279 lines at 32570 / 1200 pulses per line give
        // 34714.
        g.mediaSteps[static_cast<size_t>(i)] =
            static_cast<int32_t>(std::trunc(g.feeds[static_cast<size_t>(i)] * g.pulsesPerLine));
    }
    if (fed <= 0) {
        subCode = kModeNotListed;
        return false;
    }
    g.preload = g.usableRows * g.interlace - g.initialFeed;
    g.height = r.height;
    const SwatheCount count = CountSwathes(g, g.height);
    // A job without lines, or longer than the line counters hold, would print what the RIP never sent.
    if (r.height <= 0 || !FitsLineCounters(count)) {
        subCode = kInvalidHeight;
        return false;
    }
    g.totalSwathes = count.swathes;
    g.totalLines = count.lines;
    // Cleared only after the totals are known. The feeds in lines stay, so a later CountSwathes
    // still gets a valid count.
    if (r.testFlags & kTestNoFeed) {
        g.initialFeed = 0;
        g.mediaSteps.fill(0);
    }
    SectionLayout(s, g);
    return true;
}

}  // namespace printjob
