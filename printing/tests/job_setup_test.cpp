/*
 * Checks how a job request and the machine's settings become the geometry a job is printed with:
 * its mode, the feed of each pass, the swathe and line counts, the speed. A fixture builds the
 * mode lists for one model; each set-up then looks its mode up in them and leaves either the
 * geometry or a sub-code that names the refusal. Both results stay in the fixture, so the next
 * set-up overwrites them, and settings changed in between take effect there.
 */
#include "printing/engine/job_setup.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>

using namespace printjob;
using printmode::Code;

namespace {

// Heads of the models by their class: full-height heads, half-height heads of 300 dpi, the 150-dpi heads.
JobSettings SettingsOf(int model) {
    // Models named in neither branch keep the defaults of JobSettings. In both branches a swathe
    // covers the same 2656 lines at 600 dpi: 664 nozzles times 4, or 1328 times 2.
    JobSettings s;
    s.model = model;
    if (model == 8) {
        s.headYResolution = 150, s.swatheNozzles = 664, s.headNozzles = 2656, s.headOffset = 688;
    } else if (model == 4 || model == 7 || model == 10 || model == 14) {
        s.headYResolution = 300, s.swatheNozzles = 1328, s.headNozzles = 2656, s.headOffset = 624;
    }
    // The whole swathe is in use at first; a test that wants fewer rows lowers activeNozzles after
    // making the fixture.
    s.activeNozzles = s.swatheNozzles;
    s.shiftedRows = model == 4 || model == 7 || model == 8 || model == 10 || model == 14;
    s.printWidth = 100;
    return s;
}

// Direction, quality, drop levels and test flags keep their defaults, so assigning a new Request
// to a variable also drops what was set on it before.
JobRequest Request(int xres, int yres, int passes, int levelsIndex, int bits = 4) {
    JobRequest r;
    r.width = 64, r.height = 2000;
    r.xResolution = xres, r.yResolution = yres, r.passes = passes, r.levelsIndex = levelsIndex;
    r.bitsPerPixel = bits;
    return r;
}

struct Fixture {
    // `dual` goes to the settings and to the lists, so that both describe the same ink set; `uv`
    // only selects the mode family of the lists.
    explicit Fixture(int model, bool dual = false, bool uv = false)
        : settings(SettingsOf(model)), lists(model) {
        settings.dualCmyk = dual;
        // Has to come before the first set-up, as a mode that is not among the listed rows is
        // refused with kModeNotListed.
        lists.Build({model, dual, uv, 1}, {});
    }
    bool SetUp(const JobRequest& r) { return SetUpJob(r, settings, lists, g, subCode); }
    JobSettings settings;
    printmode::PrintModeLists lists;
    JobGeometry g;
    int subCode = -1;
};

// Cuts the array at the job's passes, so that entries beyond the last pass take no part in a
// comparison.
std::vector<int32_t> Feeds(const JobGeometry& g) {
    return {g.feeds.begin(), g.feeds.begin() + g.passes};
}

TEST(JobSetup, InterlacedFeedsTakeTheirAdjustmentAndTheLastPassTheRest) {
    Fixture f(4);
    f.settings.activeNozzles = 200;
    f.settings.banks = 2;  // 400 usable rows
    ASSERT_TRUE(f.SetUp(Request(600, 600, 4, 3, 2)));
    EXPECT_EQ(f.g.code, Code("A2"));
    EXPECT_EQ(f.g.interlace, 2);
    EXPECT_EQ(f.g.usableRows, 400);
    // 400 rows at interlace 2 cover 800 lines, 200 for each of four passes. The +1 and -1 make
    // every feed odd, which moves nozzles two lines apart onto the lines between; the last pass
    // takes 800 - 601 = 199.
    EXPECT_EQ(Feeds(f.g), (std::vector<int32_t>{201, 199, 201, 199}));
    EXPECT_EQ(f.g.initialFeed, 800 - 601);
    EXPECT_EQ(f.g.preload, 601);
    // A bank of 200 nozzles spans 400 lines, so the starts lie 400 apart.
    EXPECT_EQ(f.g.bankStart[0], 400);
    EXPECT_EQ(f.g.bankStart[1], 800);
}

// Heights of many rounds of the passes, up to the largest a job can ask for, are counted as the media
// is fed pass after pass (lines beyond the counter's range are held at its top).
TEST(JobSetup, HugeHeightsCountTheirSwathesWithoutFeedingEachPass) {
    Fixture f(4);
    f.settings.activeNozzles = 200;
    f.settings.banks = 2;
    ASSERT_TRUE(f.SetUp(Request(600, 600, 4, 3, 2)));  // feeds 201, 199, 201, 199; preload 601
    struct Case {
        int32_t height, swathes, lines;
    };
    // 2000 lines and the preload of 601 make 2601, which three rounds of 800 and one feed of 201
    // just reach: 13 swathes. The lines are these 2601, the three feeds that follow (599) and 48,
    // together 3248.
    for (const Case& c :
         {Case{2000, 13, 3248}, Case{1'780'000'000, 8'900'003, 1'780'001'248},
          Case{std::numeric_limits<int32_t>::max(), 10'737'422, std::numeric_limits<int32_t>::max()}}) {
        SCOPED_TRACE(c.height);
        const SwatheCount count = CountSwathes(f.g, c.height);
        EXPECT_EQ(count.swathes, c.swathes);
        EXPECT_EQ(count.lines, c.lines);
    }
}

TEST(JobSetup, HalfColumnJobOnAHalfHeightModel) {
    // The worked example of the swathe reference: 'A2' on model 4, four passes of 1328 rows.
    Fixture f(4);
    ASSERT_TRUE(f.SetUp(Request(600, 600, 4, 3, 2)));
    // 1328 rows at interlace 2 cover 2656 lines, 664 a pass before the +1 and -1. The preload is
    // the sum of the first three feeds.
    EXPECT_EQ(Feeds(f.g), (std::vector<int32_t>{665, 663, 665, 663}));
    EXPECT_EQ(f.g.preload, 1993);
    EXPECT_EQ(f.g.ringLines, 2656 + 256);
    EXPECT_EQ(f.g.linesPerRelease, 332);
    EXPECT_EQ(f.g.sectionWidth, 32);
    EXPECT_EQ(f.g.bytesPerNozzleRow, 296);
    EXPECT_EQ(f.g.rowStartOffset, 144);
    EXPECT_EQ(f.g.sectionSize, 1328 * 296);
    EXPECT_EQ(f.g.rule.rule, Rule::kHalfColumn);
    EXPECT_EQ(f.g.rule.oddColumns[1], 1);
}

TEST(JobSetup, InterlaceFourAdjustsByOneOneOneMinusThree) {
    Fixture f(8);
    ASSERT_TRUE(f.SetUp(Request(600, 600, 8, 7)));  // 'C' on model 8: 8 passes, interlace 4
    EXPECT_EQ(f.g.interlace, 4);
    EXPECT_EQ(f.g.usableRows, 664);
    const auto feeds = Feeds(f.g);
    // 664 rows at interlace 4 cover 2656 lines, 332 a pass. Both 333 and 329 leave 1 when divided
    // by 4, so each pass moves on to the next of the four line positions.
    EXPECT_EQ((std::vector<int32_t>(feeds.begin(), feeds.begin() + 4)),
              (std::vector<int32_t>{333, 333, 333, 329}));
    // The adjustments cancel within each group of four, so the eight feeds still add up to the
    // full 2656 lines.
    EXPECT_EQ(std::accumulate(feeds.begin(), feeds.end(), 0), 664 * 4);
    EXPECT_EQ(f.g.ringLines, 2656 + 256);
}

TEST(JobSetup, SwathesAndLinesOfASmallJob) {
    Fixture f(0);
    auto r = Request(600, 600, 2, 7);
    r.width = 8, r.height = 3;
    ASSERT_TRUE(f.SetUp(r));
    EXPECT_EQ(Feeds(f.g), (std::vector<int32_t>{1279, 1279}));
    EXPECT_EQ(f.g.preload, 1279);
    // The 3 lines and the preload of 1279 need two feeds of 1279. The total below is those 2558
    // lines, one further feed and 48.
    EXPECT_EQ(f.g.totalSwathes, 2);
    EXPECT_EQ(f.g.totalLines, 2558 + 1279 + 48);
    EXPECT_EQ(f.g.ringLines, 2 * 2558 + 256);
    // A source line is 64 pixels longer than the job is wide: 72 pixels of 4 bits take 36 bytes.
    EXPECT_EQ(f.g.bytesPerLine, (8 + 64) * 4 / 8);
    EXPECT_EQ(f.g.bytesPerNozzleRow, 8);
    EXPECT_EQ(f.g.modeText, "C: 2passes 8levels HiSpeed Uni");
    // A height change recounts; a negative height counts as none.
    EXPECT_EQ(CountSwathes(f.g, 2000).swathes, 3);
    EXPECT_EQ(CountSwathes(f.g, -5).swathes, 1);
}

TEST(JobSetup, HeightsWithoutLinesOrBeyondTheCountersAreRefused) {
    Fixture f(0);
    for (const int32_t height :
         {0, -1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
        SCOPED_TRACE(height);
        JobRequest r = Request(600, 600, 2, 7);
        r.height = height;
        // Reset so that the code left by the previous height cannot pass for this one's.
        f.subCode = -1;
        EXPECT_FALSE(f.SetUp(r));
        EXPECT_EQ(f.subCode, kInvalidHeight);
    }
    // A height change within the counters is taken; one beyond them is not.
    ASSERT_TRUE(f.SetUp(Request(600, 600, 2, 7)));
    // CountSwathes holds a total that is too large at the counter's top instead of failing, so a
    // changed height needs this check of its count.
    EXPECT_TRUE(FitsLineCounters(CountSwathes(f.g, 1'000'000'000)));
    EXPECT_FALSE(FitsLineCounters(CountSwathes(f.g, std::numeric_limits<int32_t>::max())));
}

TEST(JobSetup, ModeChoiceAndItsRefusals) {
    Fixture f(0);
    struct Case {
        int xres, yres, passes, levels, direction, hq;
        uint32_t code;  // 0: refused with subCode
        int subCode;
    };
    // kNoSuchMode stands for a request that no mode row matches, kModeNotListed for one whose row
    // exists but is left out of the lists built for this model and family.
    const Case cases[] = {
        {600, 600, 2, 3, 0, 0, Code("A2"), 0},
        {600, 600, 2, 3, 0, 1, Code("A2HQ"), 0},
        {600, 600, 2, 7, 2, 0, Code("C"), 0},
        {600, 600, 4, 7, 2, 0, 0, kNoSuchMode},  // 'C2' goes only bidirectional
        {600, 600, 3, 7, 0, 0, 0, kNoSuchMode},
        {600, 600, 1, 3, 0, 0, Code("A"), 0},
        {600, 600, 2, 5, 0, 0, 0, kModeNotListed},  // 'V' belongs to the other ink family
        {600, 300, 1, 4, 0, 0, 0, kModeNotListed},  // the 300-dpi test rows belong to other heads
    };
    for (const Case& c : cases) {
        JobRequest r = Request(c.xres, c.yres, c.passes, c.levels);
        r.direction = c.direction, r.hq = c.hq;
        const bool ok = f.SetUp(r);
        EXPECT_EQ(ok, c.code != 0) << c.passes << " " << c.levels;
        if (ok)
            EXPECT_EQ(f.g.code, c.code);
        else
            EXPECT_EQ(f.subCode, c.subCode);
    }
}

TEST(JobSetup, WidthIsRefusedClampedAndRounded) {
    Fixture f(0);
    f.settings.printingWidth = 1800;
    auto r = Request(600, 600, 2, 7);
    // 2000 mm at 600 dpi are 47244.09 pixels, so 47245 is the first width beyond them. Zero and
    // negative widths share the sub-code.
    for (const int width : {0, -10, static_cast<int>(2000 * 600 / 25.4) + 1}) {
        r.width = width;
        EXPECT_FALSE(f.SetUp(r)) << width;
        EXPECT_EQ(f.subCode, kTooWide) << width;
    }
    f.settings.printWidth = 10;  // 236 pixels at 600 dpi
    // Wider than the 10 mm available, but cut to fit and not refused. printWidth keeps the pixels
    // to print, while width is rounded up: 236 to 256, and 33 to 64 below.
    r.width = 1000;
    ASSERT_TRUE(f.SetUp(r));
    EXPECT_EQ(f.g.printWidth, 236);
    EXPECT_EQ(f.g.width, 256);
    r.width = 33;
    ASSERT_TRUE(f.SetUp(r));
    EXPECT_EQ(f.g.printWidth, 33);
    EXPECT_EQ(f.g.width, 64);
}

TEST(JobSetup, SubstitutionsLevelsAndSpeed) {
    Fixture f(0);
    auto r = Request(600, 600, 2, 3, 2);
    // Two passes with levels index 3 give 'A2' with the default drop levels; these levels turn the
    // choice into 'B2'.
    r.levels = {0, 1, 3, 4};
    ASSERT_TRUE(f.SetUp(r));
    EXPECT_EQ(f.g.code, Code("B2"));
    EXPECT_EQ(f.g.levels, (std::array<int32_t, 4>{0, 1, 3, 4}));

    r = Request(600, 600, 2, 8);  // 'D' brings its own drop sizes
    ASSERT_TRUE(f.SetUp(r));
    EXPECT_EQ(f.g.levels, (std::array<int32_t, 4>{0, 1, 3, 4}));
    // Changes just the third drop size of 'D', from 3 to 2, for the same request.
    f.settings.dghSequence = false;
    ASSERT_TRUE(f.SetUp(r));
    EXPECT_EQ(f.g.levels, (std::array<int32_t, 4>{0, 1, 2, 4}));

    r = Request(600, 600, 1, 4);
    r.testFlags = kTestJob | kTestFasterModes;
    ASSERT_TRUE(f.SetUp(r));
    EXPECT_EQ(f.g.code, Code("T2"));
    EXPECT_EQ(f.g.speed, 1);
    EXPECT_EQ(f.g.bitsPerHeadPixel, 4);
    EXPECT_EQ(f.g.bytesPerNozzleRow, 64 * 4 / 8);
    // Replaces the flags, so kTestFasterModes no longer applies.
    r.testFlags = kTestJob | kTestTopSpeed | kTestTwoBits;
    ASSERT_TRUE(f.SetUp(r));
    EXPECT_EQ(f.g.speed, 2);
    EXPECT_EQ(f.g.bitsPerHeadPixel, 2);

    // The top-speed flag gives speed class 2 on model 0 but 3 on model 10.
    Fixture f10(10);
    r.testFlags = kTestJob | kTestTopSpeed;
    r.yResolution = 300;
    ASSERT_TRUE(f10.SetUp(r));
    EXPECT_EQ(f10.g.speed, 3);
}

TEST(JobSetup, NoFeedKeepsLineFeedsAndPreload) {
    Fixture f(0);
    auto r = Request(600, 600, 2, 7);
    ASSERT_TRUE(f.SetUp(r));
    const JobGeometry fed = f.g;
    r.testFlags = kTestJob | kTestNoFeed;
    ASSERT_TRUE(f.SetUp(r));
    EXPECT_EQ(f.g.initialFeed, 0);
    EXPECT_EQ(f.g.mediaSteps[0], 0);
    EXPECT_EQ(f.g.mediaSteps[1], 0);
    // Only the media moves become zero; the line feeds and the preload still place the image lines
    // on the nozzles as in the fed job.
    EXPECT_EQ(Feeds(f.g), Feeds(fed));
    EXPECT_EQ(f.g.preload, fed.preload);
    EXPECT_NE(fed.mediaSteps[0], 0);
    // 1279 lines times 32570 / 600 is 69428.38, cut to 69428.
    EXPECT_EQ(fed.mediaSteps[0], static_cast<int32_t>(1279 * (32570.0 / 600)));
}

TEST(JobSetup, SmartBidirectionalPasses) {
    Fixture f(0);
    f.settings.banks = 2;
    auto r = Request(600, 600, 2, 7);
    r.direction = 2;
    ASSERT_TRUE(f.SetUp(r));
    // Two banks of 2558 rows make 5116 lines, and both starts lie 101 lower. The feeds are 101 and
    // 5116 - 202 = 4914, so the pair moves 5015 lines, the figure mediaPerPassGroup converts.
    EXPECT_EQ(f.g.bankStart[0], 2558 - 101);
    EXPECT_EQ(f.g.bankStart[1], 2 * 2558 - 101);
    EXPECT_EQ(Feeds(f.g), (std::vector<int32_t>{101, 2 * 2558 - 202}));
    EXPECT_EQ(f.g.mediaPerPassGroup, static_cast<int32_t>((2 * 2558 - 101) * (32570.0 / 600)));
}

TEST(JobSetup, ShadedPassesShortenTheFeeds) {
    Fixture f(0);
    f.settings.shadedPassSize = 58;
    auto r = Request(600, 600, 2, 7);
    ASSERT_TRUE(f.SetUp(r));
    // The shaded rows come off before the split: (2558 - 58) / 2 = 1250.
    EXPECT_EQ(Feeds(f.g), (std::vector<int32_t>{1250, 1250}));
    r.testFlags = kTestJob;  // test jobs print no shaded passes
    ASSERT_TRUE(f.SetUp(r));
    EXPECT_EQ(f.g.shadedPassSize, 0);
}

TEST(JobSetup, SecondFamilyWithoutTestRowsRefusesATestJob) {
    Fixture f(4, false, true);
    auto r = Request(600, 600, 1, 4);
    r.testFlags = kTestJob;
    // The second family's lists for model 4 hold no test row, and the job is refused instead of
    // taking another mode.
    EXPECT_FALSE(f.SetUp(r));
    EXPECT_EQ(f.subCode, kModeNotListed);
}

TEST(JobSetup, DualInkSetReadsTheSourceColourOfEachHeadRow) {
    Fixture f(0, true);
    // Black, Cyan, Magenta, Yellow, then the same four again.
    f.settings.rowColour = {1, 8, 11, 6, 1, 8, 11, 6};
    ASSERT_TRUE(f.SetUp(Request(600, 600, 1, 7)));
    EXPECT_EQ(f.g.code, Code("2QC"));
    // Each head row gets the job channel of its colour: black (1) reads channel 3, cyan (8)
    // channel 0. The repeated four read the same channels and differ by table index 1.
    EXPECT_EQ(f.g.sourceChannel, (std::array<int32_t, 8>{3, 0, 1, 2, 3, 0, 1, 2}));
    EXPECT_EQ(f.g.tableIndex, (std::array<int32_t, 8>{0, 0, 0, 0, 1, 1, 1, 1}));
}

}  // namespace

namespace {

// A RIP picks its job's mode from the modes the printer lists: every listed mode of every model, in
// each direction it allows, is one a job of that model is set up in.
TEST(JobSetup, EveryListedModeOfEveryModelTakesAJob) {
    for (int model = 0; model <= 14; ++model) {
        Fixture f(model);
        for (const size_t index : f.lists.Listed()) {
            const printmode::PrintMode& row = f.lists.Table()[index];
            // Test rows stand last in the lists, so the first one ends the loop.
            if (row.IsTestRow()) break;
            JobRequest r = Request(row.xResolution, row.yResolution, row.passes, row.levelsIndex);
            r.hq = row.hq;
            // The row's own highest direction suits modes that do not print in every direction,
            // such as 'C2'.
            r.direction = row.maxDirection;
            EXPECT_TRUE(f.SetUp(r)) << "model " << model << ", mode " << row.label << " (" << f.subCode
                                    << ")";
        }
    }
}

}  // namespace
