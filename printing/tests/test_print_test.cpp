// The test prints against a recording line intake: the dispatch with the job each id starts, the frame
// (reference channel, canvas failures, feeds, aborts) and the patterns' geometry, worked out by hand
// from the pattern descriptions.
#include <gtest/gtest.h>

#include <string>

#include "oslayer/ui/image.h"
#include "printing/tests/test_print_fixture.h"

namespace {

struct Started {
    int id;
    int reverse;    // option 460
    int direction;  // option 1334
    const char* title;
    int32_t width, height, xResolution, jobDirection, flags;
    size_t jobs;
};

// Model 0 (600 × 600 dpi, 2558 nozzles), two colours of one head each, the second selected; tests 50 mm
// wide and 50 mm long. One test a row: each renders its whole print, and together they take minutes.
constexpr Started kStarted[] = {
    {25, 0, 0, "Test draw", 2054, 2558, 600, 0, 0x10802, 1},
    {454, 0, 0, "Alignment pattern", 2486, 2558, 600, 0, 0x10802, 1},
    {447, 0, 0, "X Fine test", 5905, 2558, 600, 1, 0x802, 1},
    {448, 0, 0, "X Fine test", 5905, 5116, 600, 1, 0x802, 1},
    {453, 0, 0, "Head perfect overlay", 3543, 2558, 600, 0, 0x822, 1},
    {453, 0, 1, "Head perfect overlay", 3543, 5116, 600, 1, 0x832, 1},
    {446, 0, 0, "X Alignment Check Forward", 1181, 2558, 600, 0, 0x10802, 1},
    {445, 0, 0, "X Alignment test Forward", 7086, 2558, 600, 0, 0x10802, 1},
    {445, 1, 0, "X Alignment test Reverse", 4440, 5116, 600, 1, 0x10812, 1},
    {459, 0, 0, "Y Alignment test", 5905, 5116, 600, 0, 0x10802, 1},
    {457, 0, 0, "All colours slant test", 6614, 5116, 600, 0, 0x10822, 1},
    {455, 0, 0, "All colours Stack adjust", 6694, 2558, 600, 0, 0x10802, 1},
    {458, 0, 0, "Fine stack test (color 2)", 3543, 2558, 600, 0, 0x10802, 1},
    {456, 0, 0, "Color 2 stack/slant test", 2834, 5116, 600, 0, 0x10822, 1},
    {456, 1, 0, "Color 2 stack/slant test reverse", 2834, 10232, 600, 1, 0x10832, 1},
    {593, 0, 0, "Head 2 slant test", 2834, 2558, 600, 0, 0x10802, 1},
    {595, 0, 0, "Voltage Adjust 30KHZ Test", 7086, 2558, 600, 0, 0x1080A, 1},
    {596, 0, 0, "Voltage Adjust 20KHZ Test", 7086, 2558, 600, 0, 0x10802, 1},
    {464, 0, 0, "Grid test draw", 1181, 2558, 600, 0, 0x10802, 1},
    {1327, 0, 0, "All levels test draw", 4008, 2558, 600, 0, 0x10002, 1},
    {1331, 0, 0, "Full density test", 1181, 1181, 600, 0, 0x2000, 1},
    {1332, 0, 1, "Vertical lines", 1181, 1181, 600, 1, 0x2000, 1},
    {449, 0, 0, "X encoder check", 1181, 2558 * 17, 600, 0, 0x2, 1},
    {463, 0, 0, "Dots speed check", 1181, 5116, 600, 1, 0x80a, 1},
    {1329, 0, 0, "Planar check", 1181, 5116, 600, 1, 0x80a, 1},
    {1330, 0, 0, "Advance bidirectionl check", 28346, 5116, 600, 1, 0x800, 1},
    {1328, 0, 0, "Bidirection long check", 1181, 5116, 600, 1, 0x1802, 2},
    {1338, 0, 0, "Bidirection alignment test", 6936, 5116, 600, 1, 0x11806, 3},
    {1339, 0, 0, "Bidirection alignment check", 6936, 5116, 600, 1, 0x11802, 3},
    {1341, 0, 0, "Feeding test", 1181, 255800, 600, 0, 0x4800, 1},
    {197, 0, 0, "Feeding cross", 1181, 255800, 600, 0, 0x4800, 1},
    {443, 0, 0, "Head Parms Test XT:1", 8152, 2558, 600, 0, 0x1002, 9},
    {444, 0, 0, "Head Parms Test XT:1", 8152, 2558, 600, 0, 0x1002, 9},
    {1344, 0, 0, nullptr, 0, 0, 0, 0, 0, 0},  // no bitmap "test_draw"
    {199, 0, 0, nullptr, 0, 0, 0, 0, 0, 0},
};

class ControlIdTest : public TestPrintTest, public ::testing::WithParamInterface<Started> {};

TEST_P(ControlIdTest, StartsItsJob) {
    const Started& s = GetParam();
    CreateMachine(0, 2);
    Select({1});
    Set("Status.BoardsPower", 1);
    SetId(460, s.reverse);
    SetId(1334, s.direction);
    Run(s.id);
    ASSERT_EQ(intake_.jobs.size(), s.jobs);
    EXPECT_EQ(TestPrints::HasGenerator(s.id), s.id != 199);
    if (!s.jobs) return;
    const RecordedJob& job = intake_.jobs.front();
    EXPECT_EQ(job.name, s.title);
    EXPECT_EQ(job.request.width, s.width);
    EXPECT_EQ(job.request.height, s.height);
    EXPECT_EQ(job.request.xResolution, s.xResolution);
    EXPECT_EQ(job.request.yResolution, 600);
    EXPECT_EQ(job.request.direction, s.jobDirection);
    EXPECT_EQ(job.request.testFlags, s.flags);
    EXPECT_EQ(job.request.passes, 1);
    for (const RecordedJob& each : intake_.jobs) EXPECT_TRUE(each.ended);
}

INSTANTIATE_TEST_SUITE_P(Each, ControlIdTest, ::testing::ValuesIn(kStarted),
                         [](const ::testing::TestParamInfo<Started>& info) {
                             const Started& s = info.param;
                             return std::to_string(s.id) + (s.reverse ? "Reverse" : "") +
                                    (s.direction ? "Direction1" : "");
                         });

TEST_F(TestPrintTest, SeriesOfJobsCarryTheirSpeedsAndDriveSettings) {
    CreateMachine(0, 2);
    Run(1338);
    ASSERT_EQ(intake_.jobs.size(), 3u);
    // The third speed class prints at 300 dpi across with the narrow geometry: p = 59, W = 100 + 52p + 300.
    EXPECT_EQ(intake_.jobs[1].request.testFlags, 0x1180E);
    EXPECT_EQ(intake_.jobs[2].request.width, 3468);
    EXPECT_EQ(intake_.jobs[2].request.xResolution, 300);
    EXPECT_EQ(intake_.jobs[2].request.testFlags, 0x11806);
    EXPECT_EQ(host_.events.back(), "capping closed");

    intake_.jobs.clear();
    Run(1328);
    ASSERT_EQ(intake_.jobs.size(), 2u);
    EXPECT_EQ(intake_.jobs[1].request.testFlags, 0x180A);

    // The drive-setting series: job x sets the override byte of the test channel's first row at the
    // high-speed place (variant A) to x.
    intake_.jobs.clear();
    Set("Status.BoardsPower", 1);
    Select({1});
    Run(443);
    ASSERT_EQ(intake_.overrides.size(), 9u);
    for (int x = 1; x <= 9; ++x) {
        const auto& job = intake_.jobs[static_cast<size_t>(x - 1)];
        EXPECT_EQ(job.name, "Head Parms Test XT:" + std::to_string(x));
        EXPECT_EQ(job.request.levels, (std::array<int32_t, 4>{0, 1, 2, 3}));
        EXPECT_EQ(intake_.overrides[static_cast<size_t>(x - 1)][1 * 16 + 0 * 2 + 1], x);
        EXPECT_EQ(intake_.overrides[static_cast<size_t>(x - 1)][1 * 16 + 0 * 2 + 0], 0);
    }
    intake_.jobs.clear();
    intake_.overrides.clear();
    Run(444);
    ASSERT_EQ(intake_.overrides.size(), 9u);
    EXPECT_EQ(intake_.jobs[0].request.levels, (std::array<int32_t, 4>{0, 2, 3, 4}));
    EXPECT_EQ(intake_.overrides[4][1 * 16 + 0], 5);

    // Without board power nothing prints; without a head record neither.
    intake_.jobs.clear();
    Set("Status.BoardsPower", 0);
    Run(443);
    Set("Status.BoardsPower", 1);
    host_.noHeadRecords = true;
    Run(443);
    Run(1327);
    EXPECT_TRUE(intake_.jobs.empty());
}

TEST_F(TestPrintTest, AbortsEndSeriesAndModeDrivenLoopsButTheCarriageStillParks) {
    CreateMachine(0, 2);
    Set("Status.BoardsPower", 1);
    intake_.abortAfterLines = 100;
    Run(443);
    ASSERT_EQ(intake_.jobs.size(), 1u);
    EXPECT_EQ(host_.events, (std::vector<std::string>{"capping return off", "capping return off",
                                                      "to capping", "capping closed"}));

    host_.events.clear();
    intake_.jobs.clear();
    Run(1338);
    EXPECT_EQ(intake_.jobs.size(), 1u);
    EXPECT_EQ(host_.events.back(), "capping closed");

    // No parking while the machine status 33 is set or the state word has bit 2.
    host_.events.clear();
    host_.stateWord = 0x4;
    Run(1339);
    EXPECT_EQ(std::count(host_.events.begin(), host_.events.end(), "to capping"), 0);

    // A mode-driven loop leaves at the first line submitted while aborting.
    intake_.jobs.clear();
    intake_.abortedSubmissions = 0;
    Run(1331);
    EXPECT_EQ(intake_.abortedSubmissions, 1);

    // The start of a mode-driven job fails: nothing is fed.
    intake_.jobs.clear();
    intake_.abortAfterLines = -1;
    intake_.refuseStart = true;
    Run(1332);
    ASSERT_EQ(intake_.jobs.size(), 1u);
    EXPECT_EQ(intake_.jobs[0].lines, 0);
    EXPECT_FALSE(intake_.jobs[0].ended);
}

TEST_F(TestPrintTest, TextsAndBarsGoToTheReferenceChannel) {
    // No black channel: the reference is channel 0.
    CreateMachine(0, 3, -1);
    Select({});
    Run(447);
    ASSERT_EQ(intake_.jobs.size(), 1u);
    const RecordedJob& fine = intake_.jobs[0];
    // Only the bars (x = 100 + (K − 1 − i) × 100 and W − x) and the date on channel 0: no selected lines.
    const int W = 5905;
    for (int i = 0; i < 3; ++i) {
        const int x = 100 + (2 - i) * 100;
        EXPECT_EQ(fine.Pixel(i, x, 0), 3) << i;
        EXPECT_EQ(fine.Pixel(i, x + 99, 2557), 3) << i;
        EXPECT_EQ(fine.Pixel(i, W - x, 10), 3) << i;
    }
    const int x0 = 200 + 100 * 3, step = (W - x0 - 50) / 30;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fine.Pixel(i, x0 + step * 5, 1500), 0) << i;
    // The date text runs along the media at x 0..79 of channel 0 only.
    int dateInk = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 80; ++x) dateInk += fine.Pixel(0, x, y) != 0;
    EXPECT_GT(dateInk, 100);
    for (int i = 1; i < 3; ++i)
        for (int y = 0; y < 600; ++y) EXPECT_EQ(fine.Pixel(i, 40, y), 0);

    // With the selection the 30 line groups print on the selected channel at level L.
    intake_.jobs.clear();
    Select({1});
    SetId(1326, 2);
    Run(447);
    EXPECT_EQ(intake_.jobs[0].Pixel(1, x0 + step * 5, 1500), 2);
    EXPECT_EQ(intake_.jobs[0].Pixel(2, x0 + step * 5, 1500), 0);
    EXPECT_EQ(intake_.jobs[0].feedPulses, (std::map<int, int32_t>{{0, 0}}));
}

TEST_F(TestPrintTest, VoltageBlocksFillTwoThirdsOfTheActiveRows) {
    CreateMachine(0, 4);
    SetId(597, 3);
    host_.rows = {2500, 2, 0};  // U = 2500, two banks: J = 5000
    Run(595);
    ASSERT_EQ(intake_.jobs.size(), 1u);
    const RecordedJob& job = intake_.jobs[0];
    EXPECT_EQ(job.request.height, 5000);
    EXPECT_EQ(job.lines, 5000);  // no 25-line tail
    // w = mm(100) = 2362: bytes 0..589 level 3, byte 590 = 3, 3, 2, 2, then level 2 to pixel 4723.
    ASSERT_EQ(job.inked.at(3).size(), 2500u);
    EXPECT_EQ(job.inked.at(3).back(), 2499);
    const auto& row = job.kept.at(3)[100];
    EXPECT_EQ(row[589], 0xFF);
    EXPECT_EQ(row[590], 0xFA);
    EXPECT_EQ(row[1180], 0xAA);
    EXPECT_EQ(row[1181], 0x00);  // pixels 4724.. empty
    EXPECT_EQ(job.Pixel(3, 4723, 7), 2);
    EXPECT_EQ(job.Pixel(3, 4724, 7), 0);
    EXPECT_EQ(job.inked.count(0), 0u);
}

TEST_F(TestPrintTest, EncoderCheckBandsMoveDownEveryBlock) {
    CreateMachine(7, 2);  // 300 dpi heads of 1328 nozzles
    host_.rows = {1328, 2, 0};
    Select({0});
    intake_.mode.yResolution = 300;
    SetId(1326, 2);
    Run(449);
    ASSERT_EQ(intake_.jobs.size(), 1u);
    const RecordedJob& job = intake_.jobs[0];
    const int J = 2656;
    EXPECT_EQ(job.request.height, J * 8);
    EXPECT_EQ(job.firstMove, 0);
    std::vector<int32_t> expected;
    for (int q = 0; q < 8; ++q)
        for (int k = 0; k < 3; ++k)
            for (int m = q * 150 + k * 1328 + 1; m < (q + 1) * 150 + k * 1328 && m < J; ++m)
                expected.push_back(q * J + m);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(job.inked.at(0), expected);
    EXPECT_EQ(job.inked.at(0).front(), 1);
    EXPECT_TRUE(job.Inked(0, 1329));
    EXPECT_TRUE(job.Inked(0, 1477));
    EXPECT_FALSE(job.Inked(0, 1478));
    EXPECT_TRUE(job.Inked(0, J + 151));
    EXPECT_EQ(job.inked.count(1), 0u);  // not selected
}

TEST_F(TestPrintTest, FeedingTestsPutTheDashedRowOneFeedStepLower) {
    struct Case {
        int model, nozzles;
        double stepMm;
        bool cross;
        int dashedRow;  // first row of the dashed copy, -1 none
    };
    const Case cases[] = {
        {0, 2558, 0, false, 4},    {0, 2558, 1.0, false, 4 + 24},  // D = trunc(600 / 25.4 + 0.5) = 24
        {7, 1328, 0, false, 3},    {7, 1328, 2.0, false, 3 + 24},  // D = trunc(2 × 300 / 25.4 + 0.5) = 24
        {0, 2000, 1.0, false, -1},
    };
    for (const Case& c : cases) {
        CreateMachine(c.model, 1);
        host_.rows = {c.nozzles, 1, 0};
        Set("Status.Test.FeedStepMM", c.stepMm);
        intake_.jobs.clear();
        Run(1341);
        ASSERT_EQ(intake_.jobs.size(), 1u);
        const RecordedJob& job = intake_.jobs[0];
        EXPECT_EQ(job.lines, 100 * c.nozzles);
        EXPECT_EQ(job.firstMove, 0);
        const int yr = c.model == 7 ? 300 : 600;
        const int D = static_cast<int>(c.stepMm * yr / 25.4 + 0.5);
        EXPECT_EQ(job.feedPulses.at(0), static_cast<int32_t>(D * 32570.0 / yr + 0.5)) << c.model;
        if (c.dashedRow < 0) {
            EXPECT_EQ(job.inked.count(0), 0u);  // 100 blank swathes
            continue;
        }
        // "....____" from x 50: pixels 50..53 inked, 54..57 not.
        EXPECT_EQ(job.Pixel(0, 50, c.dashedRow), 2) << c.model << " " << c.stepMm;
        EXPECT_EQ(job.Pixel(0, 53, c.dashedRow), 2);
        EXPECT_EQ(job.Pixel(0, 54, c.dashedRow), 0);
        EXPECT_EQ(job.Pixel(0, 49, c.dashedRow), 0);
        // The solid first row over the whole width, in every swathe.
        EXPECT_EQ(job.Pixel(0, 0, 0), 2);
        EXPECT_EQ(job.Pixel(0, 1179, 0), 2);  // W = 1181: the row's partial last byte is not fed
        EXPECT_EQ(job.Pixel(0, 1180, 0), 0);
        EXPECT_TRUE(job.Inked(0, 99 * c.nozzles));
    }
}

TEST_F(TestPrintTest, SlantAndOverlayPassesCarryWhatTheyShould) {
    // Interleave 1: Q's rows replace P's rows in the one channel buffer.
    CreateMachine(0, 2);
    Select({});
    Run(593);
    ASSERT_EQ(intake_.jobs.size(), 1u);
    const RecordedJob& slant = intake_.jobs[0];
    EXPECT_EQ(slant.name, "Head 1 slant test");
    EXPECT_EQ(slant.Pixel(0, 0, 5), 0);  // P's column 0 ("._") replaced by Q's ("_.")
    EXPECT_EQ(slant.Pixel(0, 1, 5), 2);
    EXPECT_EQ(slant.Pixel(0, 300, 16), 0);  // P's dashes on row 16 are gone
    EXPECT_EQ(slant.Pixel(0, 308, 17), 3);  // Q's "________........" on row 17 starts inking at x 308
    EXPECT_EQ(slant.Pixel(0, 300, 17), 0);

    // The bidirectional overlay: its second pass is the reference channel's bank-0 lines only.
    intake_.jobs.clear();
    host_.rows = {2558, 2, 0};
    Select({1});
    SetId(1334, 1);
    SetId(1326, 1);
    Run(453);
    const RecordedJob& overlay = intake_.jobs[0];
    const int H = 2 * 2558;
    EXPECT_EQ(overlay.lines, H + H + H + H);  // pass 1, bank 0, blank lines, bank 1
    EXPECT_TRUE(overlay.Inked(1, 10));
    EXPECT_TRUE(overlay.Inked(0, H + 10));
    EXPECT_FALSE(overlay.Inked(1, H + 10));
    EXPECT_FALSE(overlay.Inked(0, 2 * H + 10));  // blank lines between the banks
    EXPECT_TRUE(overlay.Inked(0, 3 * H));
    EXPECT_EQ(overlay.feedPulses.at(0), static_cast<int32_t>(2558 * 10.5));
}

TEST_F(TestPrintTest, StackAdjustNarrowsAndIndentsEverySecondHead) {
    CreateMachine(0, 1);
    Set("HeadsLayout.HeadsPerColor", 2);
    Run(455);
    const RecordedJob& job = intake_.jobs[0];
    // W = mm(280) + 80 = 6694, w = W − 400 = 6294: head 0 from 80 to 6374 (right half every second row),
    // head 1 from 100 to 6354.
    EXPECT_EQ(job.Pixel(0, 80, 2500), 1);
    EXPECT_EQ(job.Pixel(0, 79, 2500), 0);
    EXPECT_EQ(job.Pixel(0, 6374, 2500), 1);
    EXPECT_EQ(job.Pixel(0, 6374, 2501), 0);
    EXPECT_EQ(job.Pixel(0, 3227, 2501), 1);  // the left half: 80 + 6294 / 2
    EXPECT_EQ(job.Pixel(0, 99, 2600), 0);
    EXPECT_EQ(job.Pixel(0, 100, 2600), 1);
    EXPECT_EQ(job.Pixel(0, 6354, 2600), 1);
    EXPECT_EQ(job.Pixel(0, 6355, 2600), 0);
}

TEST_F(TestPrintTest, BitmapPrintGoesToEverySelectedChannel) {
    CreateMachine(0, 3);
    os::Surface picture(8, 3);
    picture.fill(0xFFFFFFFF);
    picture.setPixel(4, 1, 0xFF000000);
    ASSERT_TRUE(os::savePng(picture, "test_draw.png"));
    Select({0, 2});
    Run(1344);
    ASSERT_EQ(intake_.jobs.size(), 1u);
    const RecordedJob& job = intake_.jobs[0];
    EXPECT_EQ(job.name, "Print bitmap 'test_draw'");
    EXPECT_EQ(job.request.width, 18);
    EXPECT_EQ(job.request.height, 3);
    EXPECT_EQ(job.request.testFlags, 0x802);
    EXPECT_EQ(job.lines, 3);
    for (const int c : {0, 2}) {
        EXPECT_EQ(job.inked.at(c), (std::vector<int32_t>{1}));
        EXPECT_EQ(job.Pixel(c, 4, 1), 3);
    }
    EXPECT_EQ(job.inked.count(1), 0u);
}

TEST_F(TestPrintTest, CanvasThatCannotBeHadEndsTheTestWithALogLine) {
    const PrintLog log;
    CreateMachine(0, 1);
    intake_.widthOverride = 1 << 28;  // the job's width after clamping
    Run(1328);
    ASSERT_EQ(intake_.jobs.size(), 1u);
    EXPECT_EQ(intake_.jobs[0].lines, 0);
    EXPECT_TRUE(intake_.jobs[0].ended);
    EXPECT_TRUE(log.Contains("Test print: no memory for a canvas"));
    EXPECT_TRUE(log.Contains("TestDrawDataThreadFunction 1328 begin"));
    EXPECT_TRUE(log.Contains("TestDrawDataThreadFunction 1328 completed"));
}

TEST_F(TestPrintTest, TheInkDustExhausterPausesForAllButTheFullDensityTest) {
    struct Case {
        int model, id;
        bool paused;
    };
    const Case cases[] = {{12, 25, true}, {13, 454, true}, {7, 25, true}, {12, 1331, false}, {0, 25, false}};
    for (const Case& c : cases) {
        CreateMachine(c.model, 1);
        SetId(1326, 1);
        Set("Options.InkDustExauster", 1);
        Set("Settings.Enable.InkDustExauster", 1);
        std::vector<int> during;
        intake_.onStart = [&] {
            during.push_back(static_cast<int>(ZRFparm::Find("Settings.Enable.InkDustExauster")));
        };
        Run(c.id);
        EXPECT_EQ(during, (std::vector<int>{c.paused ? 0 : 1})) << c.model << " " << c.id;
        EXPECT_EQ(static_cast<int>(ZRFparm::Find("Settings.Enable.InkDustExauster")), 1);
    }
}

TEST_F(TestPrintTest, BidirectionalSeriesKeepThePrintStartAndTheHeadsConnectionTestFeedsBlankLines) {
    CreateMachine(0, 1);
    Set("Status.PrintStart", 7);
    intake_.onStart = [] { ZRFparm::Find("Status.PrintStart").SetValue(99); };
    Run(1338);
    EXPECT_EQ(static_cast<int>(ZRFparm::Find("Status.PrintStart")), 7);
    Run(1328);
    EXPECT_EQ(static_cast<int>(ZRFparm::Find("Status.PrintStart")), 7);

    intake_.onStart = nullptr;
    intake_.jobs.clear();
    Prints().HeadsConnectionTest();
    ASSERT_EQ(intake_.jobs.size(), 1u);
    const RecordedJob& job = intake_.jobs[0];
    EXPECT_EQ(job.name, "Heads connection test");
    EXPECT_EQ(job.request.width, 1181);
    EXPECT_EQ(job.request.height, 1181);
    EXPECT_EQ(job.request.passes, 4);
    EXPECT_EQ(job.request.direction, 1);
    EXPECT_EQ(job.request.testFlags, 0x2040);
    EXPECT_EQ(job.request.levels, (std::array<int32_t, 4>{0, 1, 2, 3}));
    EXPECT_EQ(job.lines, 1181);
    EXPECT_TRUE(job.inked.empty());
    EXPECT_TRUE(job.ended);
}

}  // namespace
