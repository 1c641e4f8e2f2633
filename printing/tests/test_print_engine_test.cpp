// A test print through the print engine: its lines become swathes for the heads of the channels it
// prints on, and it leaves no record in the job history.
#include "printing/testprint/engine_intake.h"
#include "printing/tests/print_engine_fixture.h"
#include "printing/tests/test_print_fixture.h"

namespace {

class TestPrintEngineTest : public PrintEngineTest {};

TEST_F(TestPrintEngineTest, TestDrawPrintsItsSwathesAndLeavesNoHistoryRecord) {
    CreateCatalogue(0, 2);
    Set("Settings.EventLog.EnableLog", 1);
    PrintEngine& engine = CreateEngine(0, 2);
    EngineIntake intake(engine);
    RecordingHost host;
    host.channels = {{"Ink", "Black", 1, true}, {"Ink", "Cyan", 8, true}};
    host.rows = {2558, 1, 0};
    TestPrints prints(intake, host, 0);
    prints.Run(25);

    EXPECT_EQ(engine.JobState(), JOB_IDLE);
    EXPECT_EQ(engine.LastJobStatus(), 1);  // ended complete
    EXPECT_TRUE(host_.saved.empty());
    EXPECT_TRUE(host_.errors.empty());
    EXPECT_EQ(host.events, (std::vector<std::string>{"test print flag"}));
    // Both head rows received swathes with ink: the bars and staircases of both channels.
    std::lock_guard lock(host_.mutex);
    ASSERT_FALSE(host_.sent.empty());
    for (const int row : {0, 1}) {
        bool ink = false;
        for (const auto& [key, data] : host_.sent)
            if (std::get<1>(key) == row)
                ink = ink || std::any_of(data.begin(), data.end(), [](uint8_t b) { return b != 0; });
        EXPECT_TRUE(ink) << row;
    }
}

TEST_F(TestPrintEngineTest, FeedsSetAfterTheStartReachThePrintLoop) {
    CreateCatalogue(0, 1);
    Set("Motion.Belt.EncoderResolution", 32570);
    PrintEngine& engine = CreateEngine(0, 2);
    EngineIntake intake(engine);
    RecordingHost host;
    host.channels = {{"Ink", "Black", 1, true}};
    host.rows = {2558, 1, 0};
    TestPrints prints(intake, host, 0);
    prints.Run(459);  // "Y Alignment test": advance 0 = trunc(3U / 4) = 1918 lines
    ASSERT_EQ(host_.feeds.size(), 1u);
    EXPECT_EQ(host_.feeds[0].first, static_cast<int32_t>(1918 * (32570.0 / 600)));
    host_.feeds.clear();
    Set("Status.Test.FeedStepMM", 2);
    prints.Run(1341);  // "Feeding test": first move 0, then advance 0 = trunc(D × 32570 / 600 + 0.5), D = 47
    ASSERT_EQ(host_.feeds.size(), 2u);
    EXPECT_EQ(host_.feeds[0].second, 0);
    EXPECT_EQ(host_.feeds[1],
              (std::pair<int32_t, int32_t>{static_cast<int32_t>(47 * 32570.0 / 600 + 0.5), 0}));
}

}  // namespace
