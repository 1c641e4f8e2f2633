// Job intake, end and abort of the print engine, with its processor threads.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <utility>

#include "printing/tests/print_engine_fixture.h"

namespace {

using namespace std::chrono_literals;

class EngineIntakeTest : public PrintEngineTest {
  protected:
    // Mode 'C' of two passes on model 0: one bank, 2558 rows per swathe, feeds of 1279 lines, a ring of
    // 5372 lines and 1279 blank lines of preload.
    PrintEngine& StartC(int height, int colours = 2) {
        CreateCatalogue(0, colours);
        PrintEngine& engine = CreateEngine(0);
        PrintJobInfo job;
        job.name = "job";
        auto& r = job.request;
        r.width = 64, r.height = height, r.xResolution = 600, r.yResolution = 600, r.passes = 2,
        r.levelsIndex = 7;
        EXPECT_TRUE(engine.StartPrintJob(job));
        return engine;
    }

    // Submits lines from another thread until `count` are in or the call returns early (abort).
    void Feed(PrintEngine& engine, int count) {
        feeder_ = std::thread([&engine, count, this] {
            for (int i = 0; i < count; ++i) {
                std::fill_n(engine.GetLineBuffer(0).begin(), 8, 0x77);
                engine.SubmitLine();
                if (engine.JobState() == JOB_ABORTING) break;
            }
            fed_.store(true);
        });
    }

    // Waits, bounded, until `done` holds.
    template <typename F>
    static bool Eventually(F done) {
        for (int i = 0; i < 60000 && !done(); ++i) std::this_thread::sleep_for(1ms);
        return done();
    }

    void TearDown() override {
        if (feeder_.joinable()) feeder_.join();
        PrintEngineTest::TearDown();
    }

    std::thread feeder_;
    std::atomic<bool> fed_{false};
};

TEST_F(EngineIntakeTest, AJobEndsWithItsBlankTailAndEverySwatheSent) {
    PrintEngine& engine = StartC(3000);
    EXPECT_EQ(engine.ReceivedLines(), 1279);  // the preload
    EXPECT_EQ(engine.JobState(), JOB_RECEIVING);
    const auto& g = engine.Job();
    EXPECT_EQ(g.totalSwathes, 4);
    const int32_t totalLines = g.totalLines;
    EXPECT_EQ(totalLines, 2558 + 3 * 1279 + 48);
    for (int y = 0; y < 3000; ++y) {
        std::fill_n(engine.GetLineBuffer(0).begin(), 8, 0x77);
        engine.SubmitLine();
    }
    EXPECT_TRUE(engine.EndPrintJob());
    EXPECT_EQ(engine.LastJobStatus(), 1);
    EXPECT_EQ(engine.JobState(), JOB_IDLE);
    EXPECT_EQ(host_.sent.size(), 4u * 2u);
    EXPECT_NE(std::find(host_.names.begin(), host_.names.end(), "KFWSW:1-0-3"), host_.names.end());
    EXPECT_EQ(engine.GetPrintProgress(), 0);
}

// The fill figure is read by the web's threads while the data port's thread starts and ends jobs (the
// rings are made and dropped then): every reading is a percent, and idle reads 0.
TEST_F(EngineIntakeTest, TheFillFigureIsReadFromAnotherThreadAcrossJobs) {
    CreateCatalogue(0, 2);
    PrintEngine& engine = CreateEngine(0);
    std::atomic<bool> done{false};
    std::atomic<int> lowest{0}, highest{0};
    std::thread reader([&] {
        while (!done.load()) {
            const int fill = engine.GetPrintProgress();
            if (fill < lowest.load()) lowest.store(fill);
            if (fill > highest.load()) highest.store(fill);
        }
    });
    for (int job = 0; job < 3; ++job) {
        PrintJobInfo info;
        info.name = "job";
        auto& r = info.request;
        r.width = 64, r.height = 2000, r.xResolution = 600, r.yResolution = 600, r.passes = 2,
        r.levelsIndex = 7;
        ASSERT_TRUE(engine.StartPrintJob(info));
        for (int y = 0; y < 2000; ++y) engine.SubmitLine();
        EXPECT_TRUE(engine.EndPrintJob());
    }
    done.store(true);
    reader.join();
    EXPECT_EQ(lowest.load(), 0);
    EXPECT_LE(highest.load(), (5372 - 5) * 100 / (5372 - 256));
    EXPECT_EQ(engine.GetPrintProgress(), 0);
}

TEST_F(EngineIntakeTest, ALineWithoutDataPrintsNothingOnceTheRingHasTurned) {
    // Data for the first 3000 lines only (ring lines 1279 to 4278, after the preload). Swathe k covers ring
    // lines 24 + 1279 k to 2582 + 1279 k: from swathe 4 on every line lies past the data, in ring slots
    // that held it a turn of the ring (5372 lines) before or that were never written.
    // Later lines either leave the row out or are short: 8 blank bytes of the line's 32, the rest not
    // written.
    PrintEngine& engine = StartC(12000, 1);
    for (int y = 0; y < 12000; ++y) {
        if (y < 3000)
            std::fill_n(engine.GetLineBuffer(0).begin(), 32, 0x77);
        else if (y % 2 == 0)
            std::fill_n(engine.GetLineBuffer(0, 8).begin(), 8, 0);
        engine.SubmitLine();
    }
    ASSERT_TRUE(engine.EndPrintJob());
    ASSERT_GE(host_.sent.size(), 9u);
    EXPECT_NE(host_.sent.at({2, 0, 0}), std::vector<uint8_t>(2558 * 16, 0));
    for (int s = 4; s < static_cast<int>(host_.sent.size()); ++s)
        EXPECT_EQ(host_.sent.at({s, 0, 0}), std::vector<uint8_t>(2558 * 16, 0)) << s;
}

// A line's rows that the intake blanked itself (left out of the line) are not converted: they print what
// rows written blank print, in ring slots that held data a turn of the ring (or a job) before and hold data
// again a turn later. Each head row has its own pattern of blank and written lines.
TEST_F(EngineIntakeTest, RowsLeftOutPrintAsRowsWrittenBlank) {
    PrintEngine& engine = StartC(12000, 2);
    enum class Blank { kNone, kLeftOut, kWritten };
    const auto run = [&engine, this](Blank blank) {
        if (engine.JobState() == JOB_IDLE) {
            PrintJobInfo job;
            job.request = {64, 12000, 600, 600, 2, 0, 0, 0, 7, {0, 1, 2, 3}, 4};
            EXPECT_TRUE(engine.StartPrintJob(job));
        }
        for (int y = 0; y < 12000; ++y) {
            for (int c = 0; c < 2; ++c) {
                const bool data = blank == Blank::kNone || (c == 0 ? y / 700 % 2 == 1 : y / 900 % 2 == 0);
                if (data)
                    std::fill_n(engine.GetLineBuffer(c).begin(), 32, 0x77);
                else if (blank == Blank::kWritten)
                    std::fill_n(engine.GetLineBuffer(c).begin(), 32, 0);
            }
            engine.SubmitLine();
        }
        EXPECT_TRUE(engine.EndPrintJob());
        std::lock_guard lock(host_.mutex);
        return std::exchange(host_.sent, {});
    };
    const auto full = run(Blank::kNone);  // every slot of both rings holds data
    const auto leftOut = run(Blank::kLeftOut);
    run(Blank::kNone);
    const auto written = run(Blank::kWritten);
    ASSERT_EQ(leftOut.size(), written.size());
    ASSERT_GE(leftOut.size(), 2u * 9);
    for (const auto& [key, data] : written) {
        ASSERT_EQ(leftOut.count(key), 1u);
        EXPECT_EQ(leftOut.at(key), data) << std::get<0>(key) << " " << std::get<1>(key);
    }
    // The patterns show in the swathes: neither blank nor as full as the job with data everywhere.
    for (const int row : {0, 1}) {
        const auto& middle = written.at({5, row, 0});
        EXPECT_NE(middle, std::vector<uint8_t>(middle.size(), 0)) << row;
        EXPECT_NE(middle, full.at({5, row, 0})) << row;
    }
}

// The rings are kept from job to job: what a job left in them, ended or aborted with its ring full, prints
// nothing in the next job of the same lines.
TEST_F(EngineIntakeTest, NothingOfAJobsLinesPrintsInTheNextJob) {
    PrintEngine& engine = StartC(5000, 1);
    const auto run = [&engine](int height, bool data, bool abort) {
        PrintJobInfo job;
        job.request = {64, height, 600, 600, 2, 0, 0, 0, 7, {0, 1, 2, 3}, 4};
        if (engine.JobState() == JOB_IDLE) {
            ASSERT_TRUE(engine.StartPrintJob(job));
        }
        for (int y = 0; y < height; ++y) {
            if (data) std::fill_n(engine.GetLineBuffer(0).begin(), 16, 0x77);
            engine.SubmitLine();
        }
        if (data) std::fill_n(engine.GetLineBuffer(0).begin(), 16, 0x77);  // written, never submitted
        if (abort) engine.RequestAbort(0, 0, 0);
        EXPECT_EQ(engine.EndPrintJob(), !abort);
    };
    for (const bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "aborted" : "ended");
        run(5000, true, abort);
        {
            std::lock_guard lock(host_.mutex);
            host_.sent.clear();
        }
        run(12000, false, false);
        std::lock_guard lock(host_.mutex);
        ASSERT_GE(host_.sent.size(), 9u);
        for (const auto& [key, data] : host_.sent)
            EXPECT_EQ(data, std::vector<uint8_t>(2558 * 16, 0)) << std::get<0>(key);
    }
}

// The workers go on to the next swathe's heads while a swathe's last heads are still computed; its head
// rows still get the swathes in order, each once, a swathe's sections all before the next one's.
TEST_F(EngineIntakeTest, SwathesReachTheHeadsInOrderWhileWorkersRunAhead) {
    PrintEngine& engine = StartC(12000, 8);
    const int32_t swathes = engine.Job().totalSwathes;
    ASSERT_GT(swathes, 8);
    for (int y = 0; y < 12000; ++y) {
        for (int c = 0; c < 8; ++c) std::fill_n(engine.GetLineBuffer(c).begin(), 8, 0x77);
        engine.SubmitLine();
    }
    EXPECT_TRUE(engine.EndPrintJob());
    std::lock_guard lock(host_.mutex);
    EXPECT_EQ(host_.sent.size(), static_cast<size_t>(swathes) * 8);
    ASSERT_EQ(host_.names.size(), static_cast<size_t>(swathes) * 8);
    int last = 0;
    for (const std::string& name : host_.names) {
        const int swathe = std::stoi(name.substr(name.rfind('-') + 1));
        EXPECT_GE(swathe, last) << name;
        last = swathe;
    }
}

TEST_F(EngineIntakeTest, TheRingFillsUntilPrintedSwathesFreeIt) {
    host_.printFlowWindow = 1;  // the carriage prints one swathe ahead of nothing: the sender waits
    PrintEngine& engine = StartC(20000);
    Feed(engine, 20000);
    // Swathes 0, 1 and 2 are computed (the second waits for the print flow, the third behind it at the
    // sender) and free 3 × 1279 lines; then the scheduler waits for its sender and the ring fills: ring
    // lines - 5 lines beyond those freed.
    ASSERT_TRUE(Eventually(
        [&] { return engine.ReceivedLines() == 5372 - 5 + 3837 && engine.ConsumedLines() == 3837; }));
    EXPECT_EQ(engine.GetPrintProgress(), (5372 - 5) * 100 / (5372 - 256));
    EXPECT_FALSE(fed_.load());
    ASSERT_TRUE(host_.WaitSent(1));
    engine.SignalSwathePrinted();  // swathe 0 printed: swathe 1 goes out, swathe 3 is computed
    ASSERT_TRUE(Eventually([&] { return engine.ReceivedLines() > 5372 - 5 + 3837; }));
    EXPECT_LE(engine.ReceivedLines(), engine.ConsumedLines() + 5372 - 5);
    engine.RequestAbort(0, 0, 0);
    feeder_.join();
    EXPECT_FALSE(engine.EndPrintJob());
    EXPECT_EQ(engine.LastJobStatus(), 3);
}

TEST_F(EngineIntakeTest, AnAbortReleasesABlockedSubmitAndEndsEveryThread) {
    host_.printFlowWindow = 1;
    PrintEngine& engine = StartC(20000);
    Feed(engine, 20000);
    ASSERT_TRUE(Eventually([&] { return engine.ReceivedLines() == 5372 - 5 + 3837; }));
    std::thread aborter([&engine] { engine.RequestAbort(249, 3, 4); });
    aborter.join();
    feeder_.join();  // the blocked SubmitLine returned
    EXPECT_EQ(engine.JobState(), JOB_ABORTING);
    EXPECT_EQ(engine.AbortValues(), (std::array<int32_t, 3>{249, 3, 4}));
    EXPECT_FALSE(engine.EndPrintJob());
    EXPECT_EQ(engine.LastJobStatus(), 4);
    EXPECT_EQ(engine.JobState(), JOB_IDLE);
    engine.RequestAbort(1, 0, 0);  // no job: nothing changes
    EXPECT_EQ(engine.JobState(), JOB_IDLE);
}

TEST_F(EngineIntakeTest, AnAbortHalfwayWhileWorkersAndSendersRun) {
    PrintEngine& engine = StartC(40000, 4);
    Feed(engine, 40000);
    ASSERT_TRUE(host_.WaitSent(6));
    engine.RequestAbort(0, 0, 0);
    feeder_.join();
    EXPECT_FALSE(engine.EndPrintJob());
    EXPECT_EQ(engine.LastJobStatus(), 3);
    EXPECT_LT(host_.sent.size(), 4u * static_cast<size_t>(32));
    // A new job starts cleanly after the aborted one.
    PrintJobInfo job;
    job.request = {64, 10, 600, 600, 2, 0, 0, 0, 7, {0, 1, 2, 3}, 4};
    ASSERT_TRUE(engine.StartPrintJob(job));
    for (int y = 0; y < 10; ++y) engine.SubmitLine();
    EXPECT_TRUE(engine.EndPrintJob());
}

TEST_F(EngineIntakeTest, AJobShortOfItsHeightEndsAsAborted) {
    PrintEngine& engine = StartC(3000);
    for (int y = 0; y < 2000; ++y) engine.SubmitLine();
    EXPECT_FALSE(engine.EndPrintJob());
    EXPECT_EQ(engine.LastJobStatus(), 2);
    EXPECT_EQ(engine.JobState(), JOB_IDLE);
}

TEST_F(EngineIntakeTest, RefusedJobsRaiseError249) {
    CreateCatalogue(0, 1);
    PrintEngine& engine = CreateEngine(0);
    PrintJobInfo job;
    job.request = {0, 10, 600, 600, 2, 0, 0, 0, 7, {0, 1, 2, 3}, 4};
    EXPECT_FALSE(engine.StartPrintJob(job));
    job.request.width = 64, job.request.passes = 3;
    EXPECT_FALSE(engine.StartPrintJob(job));
    EXPECT_EQ(host_.errors, (std::vector<FakeEngineHost::Raised>{{249, 1, 0}, {249, 0, 0}}));
    EXPECT_EQ(engine.JobState(), JOB_IDLE);
    EXPECT_FALSE(engine.StartTestJob("test", 64, 10, 600, 300, 0, 1, 0));  // a test row of other heads
    EXPECT_TRUE(engine.StartTestJob("test", 64, 10, 600, 600, 0, 1, 0));
    for (int y = 0; y < 10; ++y) engine.SubmitLine();
    EXPECT_TRUE(engine.EndPrintJob());
}

TEST_F(EngineIntakeTest, HeadsThatCannotGetDataAbortTheJobAndGetNothing) {
    PrintEngine& engine = StartC(3000);
    // No file of more than one byte can be made: no section can be created for any swathe.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit tight = saved;
    tight.rlim_cur = 1;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    for (int y = 0; y < 3000 && engine.JobState() != JOB_ABORTING; ++y) engine.SubmitLine();
    const bool aborted = Eventually([&] { return engine.JobState() == JOB_ABORTING; });
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_TRUE(aborted);
    EXPECT_FALSE(engine.EndPrintJob());
    EXPECT_TRUE(host_.sent.empty());
}

TEST_F(EngineIntakeTest, StatusTextsFollowMachineStatusAndJobState) {
    CreateCatalogue(0, 1);
    PrintEngine& engine = CreateEngine(0);
    EXPECT_EQ(engine.MachineStatusText(0, true, 0, 0), "Booting...");
    EXPECT_EQ(engine.MachineStatusText(3, true, 0, 0), "Ready...");
    EXPECT_EQ(engine.MachineStatusText(3, false, 0, 0), "Printer in local mode...");
    EXPECT_EQ(engine.MachineStatusText(7, false, 0, 0), "Printer error condition!");
    engine.SetJobState(JOB_HEATING);
    EXPECT_EQ(engine.MachineStatusText(3, true, 0, 0), "Heating heads...");
    engine.SetJobState(JOB_PRINTING);
    EXPECT_EQ(engine.MachineStatusText(3, true, 1.25f, 30.0f), "Printing... (0 %, 1.2 meters, 30.0 ml/h)");
    EXPECT_EQ(engine.MachineStatusText(3, false, 2.0f, 0), "Paused... (0 %, 2.0 meters)");
    engine.SetJobState(JOB_IDLE);
}

}  // namespace
