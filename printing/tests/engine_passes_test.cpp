// Shaded passes, height changes and the per-job swathe figures of the print engine.
#include "printing/tests/print_engine_fixture.h"

namespace {

class EnginePassesTest : public PrintEngineTest {
  protected:
    static PrintJobInfo JobC(int height) {
        PrintJobInfo job;
        job.name = "job";
        job.request = {64, height, 600, 600, 2, 0, 0, 0, 7, {0, 1, 2, 3}, 4};
        return job;
    }
};

TEST_F(EnginePassesTest, ShadedRowsFadeOutAndTheNextPassFadesIn) {
    CreateCatalogue(0, 1);
    Set("Settings.Belt.ShadedPassSize", 8);
    PrintEngine& engine = CreateEngine(0);
    ASSERT_TRUE(engine.StartPrintJob(JobC(6000)));
    const auto& g = engine.Job();
    ASSERT_EQ(g.shadedPassSize, 8);
    EXPECT_EQ(g.feeds[0], (2558 - 8) / 2);
    for (int y = 0; y < 6000; ++y) {
        std::fill_n(engine.GetLineBuffer(0).begin(), 32, 0x77);  // 64 pixels of level 7: drop 3 everywhere
        engine.SubmitLine();
    }
    ASSERT_TRUE(engine.EndPrintJob());
    // Swathe 3 lies wholly in the job's lines. Its first rows take the complement of the fading mask, its
    // last rows the fading mask: together every pixel prints once.
    const auto& section = host_.sent.at({3, 0, 0});
    const size_t row = 16, rows = 2558, k = 8;
    const auto at = [&](size_t r, size_t b) { return section[r * row + b]; };
    for (size_t b = 0; b < row; ++b) {
        EXPECT_EQ(at(0, b), 0x00) << b;         // the complement of the full first fading row
        EXPECT_EQ(at(rows - k, b), 0xFF) << b;  // the first fading row prints everything
        EXPECT_EQ(at(k, b), 0xFF) << b;         // beyond the shaded rows nothing is masked
        for (size_t i = 0; i < k; ++i) EXPECT_EQ(at(i, b) | at(rows - k + i, b), 0xFF) << i;
        for (size_t i = 0; i < k; ++i) EXPECT_EQ(at(i, b) & at(rows - k + i, b), 0x00) << i;
    }
    // Before the pass count, bank 0 fades nothing in: swathe 1's first row (the job's first line) is whole.
    EXPECT_EQ(host_.sent.at({1, 0, 0})[0], 0xFF);
}

TEST_F(EnginePassesTest, HeightChangesRecountTheSwathes) {
    CreateCatalogue(0, 1);
    PrintEngine& engine = CreateEngine(0);
    EXPECT_EQ(engine.PassAdvance(), 0) << "no job started yet";
    ASSERT_TRUE(engine.StartPrintJob(JobC(3000)));
    EXPECT_EQ(engine.TotalSwathes(), 4);
    // The advance per pass that the unwinder of models 12 and 13 feeds by: the feed of 1279 lines in
    // belt pulses.
    const double pulsesPerLine = ZRFparm::Find("Motion.Belt.EncoderResolution").Value() / 600;
    ASSERT_GT(pulsesPerLine, 0);
    EXPECT_EQ(engine.PassAdvance(), static_cast<int32_t>(1279 * pulsesPerLine));
    engine.SetJobHeight(6000);
    EXPECT_EQ(engine.TotalSwathes(), 6);  // 1279 preload + 6000 lines over feeds of 1279
    EXPECT_EQ(engine.TotalLines(), 2558 + 5 * 1279 + 48);
    engine.SetJobHeight(-1);  // ignored
    EXPECT_EQ(engine.Height(), 6000);
    engine.SetPrintedSwathes(5);
    engine.SetJobHeight(100);  // fewer swathes than printed: nothing changes
    EXPECT_EQ(engine.TotalSwathes(), 6);
    engine.RequestAbort(0, 0, 0);
    engine.EndPrintJob();
}

TEST_F(EnginePassesTest, ShadedSwathesAndSpittingInterval) {
    CreateCatalogue(0, 1);
    PrintEngine& engine = CreateEngine(0);
    EXPECT_EQ(engine.ComputeShadedSwathes(), 0);  // no job
    SetId(139, 1);
    SetId(141, 1);
    SetId(140, 5);
    Set("InkSupply.Spitting.OnPrintCount", 20);
    Set("InkSupply.Spitting.OnPrintSpace", 5);
    PrintJobInfo job = JobC(3000);
    job.request.direction = 1;
    ASSERT_TRUE(engine.StartPrintJob(job));
    // 5 m at 600 dpi is 118110 lines; over 2558 rows, 46 swathes of 2 passes: 92, made odd.
    EXPECT_EQ(engine.ComputeShadedSwathes(), 93);
    // Every 5 m, as the shading: 92 swathes, even already.
    EXPECT_EQ(engine.ComputeSpitInterval(), 92);
    // Every 0.1 m: 2362 lines, no whole swathe; at least 1, made even for a bidirectional job.
    Set("InkSupply.Spitting.OnPrintSpace", 0.1);
    EXPECT_EQ(engine.ComputeSpitInterval(), 2);
    Set("InkSupply.Spitting.OnPrintCount", 0);
    EXPECT_EQ(engine.ComputeSpitInterval(), 0);
    engine.RequestAbort(0, 0, 0);
    engine.EndPrintJob();
}

}  // namespace

namespace {

TEST_F(PrintEngineTest, ModeListsReachTheirSettings) {
    CreateCatalogue(0, 1);
    Set("HeadsLayout.HeadsPerColor", 2);
    SetId(1334, 2);  // smart bidirectional, but the first mode ('@') has no such direction
    SetId(1326, 9);
    CreateEngine(0);
    const auto& lists = catalogue_->lists();
    EXPECT_EQ(lists.printModeLabels.size(), 33u);
    EXPECT_STREQ(lists.printModeLabels.data()[0], "@: 1pass 4levels MaxSpeed");
    EXPECT_EQ(lists.directionNames.size(), 2u);
    EXPECT_EQ(static_cast<int>(ZRFparm::ById(1334)), 0);
    EXPECT_EQ(lists.levels.size(), 4u);
    EXPECT_EQ(static_cast<int>(ZRFparm::ById(1326)), 3);
    ASSERT_EQ(lists.activeRows.size(), 3u);
    EXPECT_STREQ(lists.activeRows.data()[2], "1: 2..2");
}

}  // namespace

namespace {

TEST_F(EnginePassesTest, KeptSectionsCarryNothingOfTheirLastSwathe) {
    // The sections of a job serve the next job of the same size. The first job prints drop 3 everywhere on
    // both head rows; the second leaves head row 0 blank and its heads' last ten nozzle rows unused: none of
    // it may print what the first job left in the sections.
    CreateCatalogue(0, 2);
    PrintEngine& engine = CreateEngine(0);
    const auto run = [&](bool rowZero) {
        host_.sent.clear();
        host_.names.clear();
        ASSERT_TRUE(engine.StartPrintJob(JobC(6000)));
        for (int y = 0; y < 6000; ++y) {
            if (rowZero) std::fill_n(engine.GetLineBuffer(0).begin(), 32, 0x77);
            std::fill_n(engine.GetLineBuffer(1).begin(), 32, 0x77);
            engine.SubmitLine();
        }
        ASSERT_TRUE(engine.EndPrintJob());
    };
    run(true);
    ASSERT_EQ(host_.sent.at({3, 0, 0}), std::vector<uint8_t>(2558 * 16, 0xFF));
    // At most two swathes of a head are between computing and sending.
    const size_t kept = engine.KeptSections();
    EXPECT_GE(kept, 2u);
    EXPECT_LE(kept, 4u);

    SetId(1340, 10);  // nozzle rows left blank at the end of each head
    run(false);
    ASSERT_EQ(host_.sent.size(), 6u * 2u);
    for (int s = 0; s < 6; ++s) EXPECT_EQ(host_.sent.at({s, 0, 0}), std::vector<uint8_t>(2558 * 16, 0)) << s;
    std::vector<uint8_t> expected(2548 * 16, 0xFF);
    expected.resize(2558 * 16, 0);
    EXPECT_EQ(host_.sent.at({3, 1, 0}), expected);
    EXPECT_NE(std::find(host_.names.begin(), host_.names.end(), "KFWSW:1-0-5"), host_.names.end());
    EXPECT_LE(engine.KeptSections(), 4u);
}

}  // namespace
