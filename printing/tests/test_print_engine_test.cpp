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

}  // namespace
