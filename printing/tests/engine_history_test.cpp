// The job's history record and the ink estimate.
#include "printing/tests/print_engine_fixture.h"

namespace {

using printmode::Code;

class EngineHistoryTest : public PrintEngineTest {
  protected:
    // Runs a job of `height` lines whose every line is `line` in head row 0 (and blank elsewhere).
    bool RunJob(PrintEngine& engine, PrintJobInfo job, const std::vector<uint8_t>& line) {
        if (!engine.StartPrintJob(job)) return false;
        for (int y = 0; y < job.request.height; ++y) {
            std::copy(line.begin(), line.end(), engine.GetLineBuffer(0).begin());
            engine.SubmitLine();
        }
        return engine.EndPrintJob();
    }
    // Model 0 with one colour, whose idle time since event 103 is due for a placeholder record.
    PrintEngine& EngineWithIdleTimeDue() {
        CreateCatalogue(0, 1);
        Set("Settings.EventLog.EnableLog", 1);
        Set("Settings.EventLog.CreateIdlePrintJob", 1);
        host_.idle = PrintEngineHost::IdleSpan{1'699'990'000, 40, 3};
        return CreateEngine(0);
    }
    static PrintJobInfo JobC(int height) {
        PrintJobInfo job;
        job.name = "Order 12345 flowers";
        job.uuid = "0f1e2d3c";
        job.order = "12345";
        job.request = {64, height, 600, 600, 2, 1, 0, 0, 7, {0, 1, 2, 3}, 4};
        return job;
    }
};

TEST_F(EngineHistoryTest, ARipJobIsRecordedAtItsStartAndCompletedAtItsEnd) {
    CreateCatalogue(0, 2);
    Set("HeadsLayout.Fire6Pulses", 2);
    PrintEngine& engine = CreateEngine(0);
    ASSERT_TRUE(engine.StartPrintJob(JobC(300)));
    ASSERT_EQ(host_.saved.size(), 1u);
    const PrintJobRecord start = host_.saved[0].first;
    EXPECT_TRUE(host_.saved[0].second);
    EXPECT_EQ(start.name, "Order 12345 flowers");
    EXPECT_EQ(start.user, "operator");
    EXPECT_EQ(start.direction, 1);
    EXPECT_EQ(start.printMode, static_cast<int32_t>(Code("C")));
    EXPECT_EQ(start.width, 2);             // 64 pixels at 600 dpi: 2.7 mm
    EXPECT_EQ(start.requestedLength, 12);  // 300 lines: 12.7 mm
    EXPECT_EQ(start.startTime, 1'700'000'000);
    EXPECT_EQ(start.inks[1].name, "Ink");
    EXPECT_EQ(start.inks[1].color, 2);
    EXPECT_EQ(start.inkCount, 2);
    EXPECT_EQ(start.activeRows, 1);
    EXPECT_EQ(start.order, "12345");
    EXPECT_EQ(start.uuid, "0f1e2d3c");
    EXPECT_EQ(start.firingPresent, 1);
    EXPECT_EQ(start.firePulses, 2);
    EXPECT_EQ(start.status, 0);
    // The operator's status lines show the job's name and mode while it runs, nothing once it ended.
    const JobLabel label = engine.Label();
    EXPECT_EQ(label.name, "Order 12345 flowers");
    EXPECT_TRUE(label.mode.starts_with("C:") && label.mode.ends_with(" Bidi")) << label.mode;
    EXPECT_EQ(label.printWidth, 64);
    EXPECT_EQ(label.xResolution, 600);
    for (int y = 0; y < 300; ++y) engine.SubmitLine();
    engine.SetMetresPrinted(1.2345f);
    engine.AddPause(90);  // two pauses that the operator gave reasons for
    engine.AddPause(30);
    ASSERT_TRUE(engine.EndPrintJob());
    ASSERT_EQ(host_.saved.size(), 2u);
    const PrintJobRecord& end = host_.saved[1].first;
    EXPECT_FALSE(host_.saved[1].second);  // the last record is rewritten
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.printedLength, 1234);
    EXPECT_EQ(end.endTime, 1'700'000'000);
    EXPECT_EQ(end.name, start.name);
    EXPECT_EQ(end.pauseCounter, 2);
    EXPECT_EQ(end.pauseTime, 120);
    EXPECT_TRUE(engine.Label().name.empty());
    EXPECT_TRUE(engine.Label().mode.empty());

    // The next job starts without pauses.
    ASSERT_TRUE(engine.StartPrintJob(JobC(300)));
    for (int y = 0; y < 300; ++y) engine.SubmitLine();
    ASSERT_TRUE(engine.EndPrintJob());
    EXPECT_EQ(host_.saved.back().first.pauseCounter, 0);
    EXPECT_EQ(host_.saved.back().first.pauseTime, 0);
}

TEST_F(EngineHistoryTest, AbortsAndShortJobsAreRecordedAsSuch) {
    CreateCatalogue(0, 1);
    PrintEngine& engine = CreateEngine(0);
    ASSERT_TRUE(engine.StartPrintJob(JobC(300)));
    engine.RequestAbort(232, 7, 9);
    EXPECT_FALSE(engine.EndPrintJob());
    const PrintJobRecord& aborted = host_.saved.back().first;
    EXPECT_EQ(aborted.status, 4);
    EXPECT_EQ((std::array{aborted.errorCode, aborted.errorSub1, aborted.errorSub2}), (std::array{232, 7, 9}));

    ASSERT_TRUE(engine.StartPrintJob(JobC(300)));
    EXPECT_EQ(host_.saved.back().first.errorCode, 0);  // nothing carried over
    for (int y = 0; y < 100; ++y) engine.SubmitLine();
    EXPECT_FALSE(engine.EndPrintJob());
    EXPECT_EQ(host_.saved.back().first.status, 2);

    // Every line arrived, then the print loop gave the job up before its last pass.
    ASSERT_TRUE(engine.StartPrintJob(JobC(300)));
    for (int y = 0; y < 300; ++y) engine.SubmitLine();
    host_.whilePrinting = [&engine] { engine.SetJobState(JOB_ABORTING); };
    EXPECT_FALSE(engine.EndPrintJob());
    EXPECT_EQ(host_.saved.back().first.status, 3);
    EXPECT_EQ(engine.JobState(), JOB_IDLE);
}

// A RIP job the printer refuses at its start is recorded as aborted with the refusal's error and sub-code,
// with the sizes the RIP asked for: the operator, the web and the RIP read why it did not print. Nothing of
// it ran: no idle placeholder, no job events, no ink, and the job's end writes nothing more; the next job
// is recorded as usual. A refused test job records nothing.
TEST_F(EngineHistoryTest, ARefusedRipJobIsRecordedAsAbortedWithItsError) {
    PrintEngine& engine = EngineWithIdleTimeDue();
    struct Case {
        const char* what;
        int32_t width, height, xResolution, passes;
        int32_t subCode;
        uint32_t mode;  // '?' when no mode matched: a print job of an unknown mode, as the web shows it
        int32_t widthMm, lengthMm;
    };
    const Case cases[] = {
        {"no mode of 3 passes", 64, 300, 600, 3, 0, '?', 2, 12},
        {"wider than the carriage", 2147483647, 300, 600, 2, 1, Code("C"), 90910141, 12},
        {"sizes beyond the record's fields", 2147483647, -5, 1, 2, 0, '?', 2147483647, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host_.saved.clear();
        host_.errors.clear();
        PrintJobInfo job = JobC(c.height);
        job.request.width = c.width, job.request.xResolution = c.xResolution, job.request.passes = c.passes;
        EXPECT_FALSE(engine.StartPrintJob(job));
        EXPECT_EQ(host_.errors, (std::vector<FakeEngineHost::Raised>{{249, c.subCode, 0}}));
        ASSERT_EQ(host_.saved.size(), 1u);
        const auto& [record, append] = host_.saved[0];
        EXPECT_TRUE(append);
        EXPECT_EQ(record.name, "Order 12345 flowers");
        EXPECT_EQ(record.user, "operator");
        EXPECT_EQ(record.order, "12345");
        EXPECT_EQ(record.uuid, "0f1e2d3c");
        EXPECT_EQ(record.status, 4);
        EXPECT_EQ((std::array{record.errorCode, record.errorSub1, record.errorSub2}),
                  (std::array{249, c.subCode, 0}));
        EXPECT_EQ(record.printMode, static_cast<int32_t>(c.mode));
        EXPECT_EQ(record.width, c.widthMm);
        EXPECT_EQ(record.requestedLength, c.lengthMm);
        EXPECT_EQ(record.printedLength, 0);
        EXPECT_EQ(record.startTime, 1'700'000'000);
        EXPECT_EQ(record.endTime, 1'700'000'000);
        EXPECT_EQ(record.inks[0].name, "Ink");
        EXPECT_EQ(record.inks[0].toPrint, 0.0f);
        EXPECT_EQ(engine.LastJobStatus(), 4);
        EXPECT_EQ(engine.JobState(), JOB_IDLE);
        // The data port ends the refused job's session.
        EXPECT_FALSE(engine.EndPrintJob());
        EXPECT_EQ(host_.saved.size(), 1u) << "the refused job's record is written once";
    }
    EXPECT_TRUE(host_.dialogs.empty());
    EXPECT_TRUE(host_.inkUsage.empty());

    host_.saved.clear();
    ASSERT_TRUE(RunJob(engine, JobC(10), {}));
    ASSERT_EQ(host_.saved.size(), 3u);
    EXPECT_EQ(host_.saved[0].first.name, "#IDLE#");
    const PrintJobRecord& next = host_.saved[2].first;
    EXPECT_EQ(next.status, 1);
    EXPECT_EQ(next.errorCode, 0);
    EXPECT_EQ(next.errorSub1, 0);
    EXPECT_EQ(next.width, 2);
    EXPECT_EQ(host_.dialogs, (std::vector<int>{34, 35}));

    host_.saved.clear();
    EXPECT_FALSE(engine.StartTestJob("test", 64, 10, 600, 600, 0, 3, 0));
    EXPECT_TRUE(host_.saved.empty());
}

TEST_F(EngineHistoryTest, TestJobsWriteNoRecordAndNoPlaceholder) {
    PrintEngine& engine = EngineWithIdleTimeDue();
    ASSERT_TRUE(engine.StartTestJob("test", 64, 10, 600, 600, 0, 1, 0));
    for (int y = 0; y < 10; ++y) engine.SubmitLine();
    EXPECT_TRUE(engine.EndPrintJob());
    EXPECT_TRUE(host_.saved.empty());
}

TEST_F(EngineHistoryTest, TheIdlePlaceholderComesBeforeTheJobWhenDue) {
    CreateCatalogue(0, 1);
    PrintEngine& engine = CreateEngine(0);
    Set("Settings.EventLog.EnableLog", 1);
    Set("Settings.EventLog.CreateIdlePrintJob", 1);
    ASSERT_TRUE(engine.StartPrintJob(JobC(10)));  // no event 103: the job's record only
    EXPECT_EQ(host_.saved.size(), 1u);
    engine.RequestAbort(0, 0, 0);
    engine.EndPrintJob();
    host_.saved.clear();
    host_.idle = PrintEngineHost::IdleSpan{1'699'990'000, 40, 3};
    ASSERT_TRUE(engine.StartPrintJob(JobC(10)));
    ASSERT_EQ(host_.saved.size(), 2u);
    const PrintJobRecord& idle = host_.saved[0].first;
    EXPECT_EQ(idle.name, "#IDLE#");
    EXPECT_EQ(idle.startTime, 1'699'990'000);
    EXPECT_EQ(idle.endTime, 1'700'000'000);
    EXPECT_EQ(idle.status, 1);
    EXPECT_EQ(idle.firstEvent, 40);
    EXPECT_EQ(idle.eventCount, 3);
    EXPECT_EQ(idle.printMode, 0);
    EXPECT_EQ(host_.saved[1].first.name, "Order 12345 flowers");
    engine.RequestAbort(0, 0, 0);
    engine.EndPrintJob();
}

TEST_F(EngineHistoryTest, InkEstimateOfABJobCountsItsDropSizes) {
    CreateCatalogue(0, 1);
    SetId(216, 1);
    PrintEngine& engine = CreateEngine(0);
    PrintJobInfo job = JobC(200);
    job.request = {64, 200, 600, 600, 1, 0, 0, 0, 3, {0, 1, 3, 4}, 2};  // 'A' with level 3 at size 4: 'B'
    std::vector<uint8_t> line(8, 0);
    line[0] = 0b00011011;  // pixels 0, 1, 2, 3: 0 + 4 + 12 + 18 picolitres
    ASSERT_TRUE(RunJob(engine, job, line));
    EXPECT_EQ(host_.saved.back().first.printMode, static_cast<int32_t>(Code("B")));
    EXPECT_DOUBLE_EQ(engine.InkEstimate()[0], 200 * 34 / 1e9);
    EXPECT_FLOAT_EQ(host_.saved.back().first.inks[0].toPrint, static_cast<float>(200 * 34 / 1e9));
    ASSERT_EQ(host_.inkUsage.size(), 1u);
    EXPECT_EQ(host_.inkUsage[0].ink, "Ink");
    EXPECT_EQ(host_.inkUsage[0].colour, 1);
    EXPECT_DOUBLE_EQ(host_.inkUsage[0].millilitres, 200 * 34 / 1e9);
}

// Lines that leave the row out have no ink, also in ring slots that held lines with ink a turn of the
// ring (5372 lines) before.
TEST_F(EngineHistoryTest, InkEstimateCountsNoInkForLinesThatLeaveTheRowOut) {
    CreateCatalogue(0, 1);
    SetId(216, 1);
    PrintEngine& engine = CreateEngine(0);
    const PrintJobInfo job = JobC(12000);
    ASSERT_TRUE(engine.StartPrintJob(job));
    int inked = 0;
    for (int y = 0; y < job.request.height; ++y) {
        if (y < 5000 || y % 3 == 0) {
            std::fill_n(engine.GetLineBuffer(0).begin(), 32, 0x77);  // 64 pixels of level 7: 24 pl each
            ++inked;
        }
        engine.SubmitLine();
    }
    ASSERT_TRUE(engine.EndPrintJob());
    EXPECT_DOUBLE_EQ(engine.InkEstimate()[0], inked * 64 * 24 / 1e9);
}

TEST_F(EngineHistoryTest, DualInkSetSharesAColoursEstimateBetweenItsTwoHeads) {
    CreateCatalogue(0, 8);
    Set("InkSet.EnableDualCMYKmode", 1);
    const int colours[] = {8, 11, 6, 1, 1, 6, 11, 8};  // C M Y K K Y M C
    for (int c = 0; c < 8; ++c)
        Set(("InkSet.Color" + std::to_string(c + 1) + ".ColorIndex").c_str(), colours[c]);
    SetId(216, 1);
    PrintEngine& engine = CreateEngine(0);
    PrintJobInfo job = JobC(100);
    job.request = {64, 100, 600, 600, 1, 0, 0, 0, 7, {0, 1, 2, 3}, 4};  // '2QC'
    std::vector<uint8_t> line(4, 0x77);                                 // eight pixels of level 7
    ASSERT_TRUE(RunJob(engine, job, line));
    const double total = 100 * 8 * 24 / 1e9;
    EXPECT_DOUBLE_EQ(engine.InkEstimate()[0], total / 2);
    EXPECT_DOUBLE_EQ(engine.InkEstimate()[7], total / 2);
    EXPECT_DOUBLE_EQ(engine.InkEstimate()[1], 0);
}

}  // namespace
