// Swathes to the simulated head controllers: the header, bytes and shared sections, the acknowledge
// counting up to the release of printing and the pass semaphore, the heads' temperature wait and the
// stop.
#include "printing/heads/swathe_transfer.h"
#include "machine/model/machine_states.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <numeric>
#include <thread>

#include "oslayer/fs/shared_section.h"
#include "printing/engine/print_modes.h"
#include "printing/tests/head_link_fixture.h"

namespace {

constexpr int kVirtualModel = 5;
constexpr int32_t kJobReceiving = 2;
constexpr int kNozzles = 4;
constexpr int kWidth = 64;

TEST(HeadDataHeader, PositionKeepsTwentyFourBitsAndTheDirectionBit) {
    struct Case {
        int32_t position;
        bool reverse;
        uint32_t word;
    };
    const Case cases[] = {
        {4900, true, 0x80001324u},        // reverse: PDrev 5000 - offset 100, no shift
        {-1, false, 0x00FFFFFFu},         // a negative forward position wraps
        {0x1234567, false, 0x00234567u},  // bits above 24 are dropped
        {0, true, 0x80000000u},
    };
    for (const Case& c : cases) {
        const HeadDataHeader h{c.position, c.reverse};
        EXPECT_EQ(h.Word(), c.word) << c.position;
        const auto bytes = h.Bytes();
        EXPECT_EQ(bytes[0], c.word & 0xFF);
        EXPECT_EQ(bytes[3], c.word >> 24);
        const HeadDataHeader back = HeadDataHeader::Parse(bytes);
        EXPECT_EQ(back.position, static_cast<int32_t>(c.word & 0xFFFFFF));
        EXPECT_EQ(back.reverse, c.reverse);
    }
}

TEST(PassShift, DualSetModesShiftByTheRowsPlace) {
    for (const char* mode :
         {"2QA", "2QA2", "2QA3", "2QA4", "2QB", "2QB2", "2QB3", "2QB4", "2QU", "2QU2", "2QU3", "2QU4"})
        EXPECT_EQ(PassShift(printmode::Code(mode), 1), 1) << mode;
    for (const char* mode : {"2QC", "2QD", "2QV", "2QC2", "2QD4", "2QV4", "A2", "B", "A2HQ", "2Q@s"})
        EXPECT_EQ(PassShift(printmode::Code(mode), 1), 0) << mode;
}

class SwatheTransferTest : public HeadLinkTest {
  protected:
    void SetUp() override {
        HeadLinkTest::SetUp();
        // Sections of this process stay apart from those of tests running beside it.
        setenv("KOA_SHM_PREFIX", ("koa-swathe-" + std::to_string(getpid()) + "-").c_str(), 1);
    }
    void TearDown() override {
        transfer_.reset();
        HeadLinkTest::TearDown();
        unsetenv("KOA_SHM_PREFIX");
    }

    // Two colours on controllers 1 and 2 (head 1 each), initialised, a job of `bits` bits per pixel and
    // `swathes` swathes started on them.
    SwatheTransfer& Ready(int bits, int swathes, SwatheTransferOptions options = {}, bool noHeads = false) {
        CreateCatalogue(kVirtualModel);
        sim::HeadControllerOptions base;
        base.swatheNozzles = kNozzles;
        StartControllers(2, base);
        HeadLinkOptions o = Options(kVirtualModel);
        o.noHeads = noHeads;
        HeadLink& link = CreateLink(o);
        Initialise();
        if (!noHeads) {
            EXPECT_TRUE(
                Eventually([&] { return Sim(1).DataConnections() == 1 && Sim(2).DataConnections() == 1; }));
        }
        options.clock = &clock_;
        transfer_ = std::make_unique<SwatheTransfer>(link, jobState_, options);
        transfer_->SetPrintLoop({[this] { ++ready_; }, [this] { ++started_; }, {}});
        HeadLink::HeadJob job;
        job.width = job.realWidth = kWidth;
        job.height = 100;
        job.xResolution = job.yResolution = job.realXResolution = 600;
        job.totalSwathes = swathes;
        job.bitsPerPixel = bits;
        job.direction = 1;
        link.HEAD_StartJob(job, nullptr);
        SwatheJob sj;
        sj.direction = 1;
        sj.sharedMemory = bits == 2;
        transfer_->StartJob(sj);
        jobState_.store(kJobReceiving);
        return *transfer_;
    }

    // A two-bit job whose shared sections controller 1 never takes; each send waits `waits` × `wait`.
    SwatheTransfer& ReadyWithSectionsUntaken(std::chrono::milliseconds wait, int waits) {
        SwatheTransferOptions o;
        o.sectionWait = wait;
        o.sectionWaits = waits;
        SwatheTransfer& t = Ready(2, 3, o);
        Sim(1).SetSectionsUnacknowledged(true);
        return t;
    }

    static std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
        std::vector<uint8_t> out(size);
        std::iota(out.begin(), out.end(), seed);
        return out;
    }

    std::atomic<int32_t> jobState_{0};
    std::atomic<int> ready_{0}, started_{0};
    std::unique_ptr<SwatheTransfer> transfer_;
};

TEST_F(SwatheTransferTest, BytesGoBehindTheirHeaderAndPrintingIsReleasedAfterThePreload) {
    SwatheTransfer& t = Ready(1, 2);
    const HeadLink::JobTiming timing = link_->Timing();
    ASSERT_EQ(timing.preload, 2);
    const size_t length = kNozzles * kWidth / 8;
    for (int pass = 0; pass < 2; ++pass)
        for (int row = 0; row < 2; ++row)
            EXPECT_TRUE(
                t.HEAD_SendSwathe(row, 0, pass, Pattern(length, static_cast<uint8_t>(10 * pass + row)), ""));
    for (int n = 1; n <= 2; ++n) {
        ASSERT_TRUE(Sim(n).WaitForSwathes(0, 2, kBound));
        const auto swathes = Sim(n).Swathes(0);
        const int c = n - 1;
        // Pass 0 forward, pass 1 reverse; no pass shift.
        const HeadDataHeader forward{timing.forwardOffset[c][0] + timing.printDelayForward, false};
        const HeadDataHeader reverse{timing.printDelayReverse - timing.reverseOffset[c][0], true};
        EXPECT_EQ(swathes[0].header, forward.Word());
        EXPECT_EQ(swathes[1].header, reverse.Word());
        EXPECT_EQ(swathes[0].data, Pattern(length, static_cast<uint8_t>(c)));
        EXPECT_EQ(swathes[1].data, Pattern(length, static_cast<uint8_t>(10 + c)));
        EXPECT_TRUE(swathes[1].section.empty());
    }
    // Every head acknowledged two loads: two swathes ready, the preload is in, printing begins.
    EXPECT_TRUE(Eventually([&] { return t.LoadedSwathes() == 2 && started_.load() == 1; }));
    EXPECT_EQ(t.AvailableSwathes(), 2);
    EXPECT_EQ(ready_.load(), 2);
    EXPECT_EQ(t.LoadsSeen(), 4);
    EXPECT_EQ(t.PreloadCountdown(), 0);
    EXPECT_TRUE(Sim(1).WaitForCommand(zrhc::kBeginPrinting, kBound));
    EXPECT_TRUE(Sim(2).WaitForCommand(zrhc::kBeginPrinting, kBound));
    // Each pass start fires one loaded swathe per head; the pass counts once both have fired.
    link_->ZRHC_NotifyPass();
    EXPECT_TRUE(t.PassSemaphore().wait(kBound));
    EXPECT_EQ(t.TriggeredSwathes(), 1);
    link_->ZRHC_NotifyPass();
    EXPECT_TRUE(t.PassSemaphore().wait(kBound));
    EXPECT_EQ(t.TriggeredSwathes(), 2);
    // A print loop that keeps the available swathes itself gets them.
    std::atomic<int32_t> kept{5};
    t.SetPrintLoop({{}, {}, [&] { return ++kept; }});
    t.CountSwatheLoaded(0, 0);
    t.CountSwatheLoaded(1, 0);
    EXPECT_EQ(kept.load(), 6);
    EXPECT_EQ(t.AvailableSwathes(), 2);
}

TEST_F(SwatheTransferTest, TriggersCountOnlyOnceEveryHeadInUseFired) {
    SwatheTransfer& t = Ready(1, 3);
    t.CountSwatheTriggered(0, 0);
    t.CountSwatheTriggered(0, 0);
    EXPECT_EQ(t.TriggeredSwathes(), 0);
    EXPECT_FALSE(t.PassSemaphore().wait(std::chrono::milliseconds(0)));
    t.CountSwatheTriggered(1, 0);
    EXPECT_EQ(t.TriggeredSwathes(), 1);
    t.CountSwatheTriggered(-1, -1);  // counts nothing, completes nothing
    EXPECT_EQ(t.TriggeredSwathes(), 1);
    t.CountSwatheTriggered(1, 0);
    EXPECT_EQ(t.TriggeredSwathes(), 2);
    EXPECT_TRUE(t.PassSemaphore().wait(std::chrono::milliseconds(0)));
    EXPECT_TRUE(t.PassSemaphore().wait(std::chrono::milliseconds(0)));
    // Loads seen also counts calls that name no head; the preload only runs while receiving.
    jobState_.store(JOB_PRINTING);
    for (int i = 0; i < 3; ++i) {
        t.CountSwatheLoaded(0, 0);
        t.CountSwatheLoaded(1, 0);
    }
    t.CountSwatheLoaded(-1, 0);
    EXPECT_EQ(t.LoadsSeen(), 7);
    EXPECT_EQ(t.LoadedSwathes(), 3);
    EXPECT_EQ(t.PreloadCountdown(), 3);
    EXPECT_EQ(started_.load(), 0);
}

TEST_F(SwatheTransferTest, TwoBitSwathesTravelAsTheNameOfTheirSharedSection) {
    SwatheTransfer& t = Ready(2, 3);
    os::SharedSection::Failure failure;
    auto section = os::SharedSection::Create("KFWSW:0-0-7", 256, failure);
    ASSERT_TRUE(section);
    const auto content = Pattern(256, 3);
    std::copy(content.begin(), content.end(), section->View().begin());
    const HeadDataHeader header{-1, false};
    // Taken (acknowledge 4) before the call returns.
    EXPECT_EQ(t.ZRHC_SendHeadData(0, 0, header, section->View(), "KFWSW:0-0-7"), 1);
    const auto swathes = Sim(1).Swathes(0);
    ASSERT_EQ(swathes.size(), 1u);
    EXPECT_EQ(swathes[0].header, 0x00FFFFFFu);
    EXPECT_EQ(swathes[0].section, "KFWSW:0-0-7");
    EXPECT_TRUE(swathes[0].sectionFound);
    EXPECT_EQ(swathes[0].data, content);
    // Exactly the 32-byte name followed the header.
    EXPECT_EQ(Sim(1).DataReceived(0).size(), 4u + 32u);
}

TEST_F(SwatheTransferTest, ASectionNeverTakenTimesOutAndAnAbortEndsTheWait) {
    SwatheTransfer& t = ReadyWithSectionsUntaken(std::chrono::milliseconds(5), 3);
    const uint32_t mark = GetLog()->Posted();
    EXPECT_EQ(t.ZRHC_SendHeadData(0, 0, {}, {}, "KFWSW:0-0-1"), 0);
    EXPECT_EQ(LogCount("HeadDriver", "ShmAck[0][0] timeout", mark), 1);
    jobState_.store(JOB_ABORTING);
    EXPECT_EQ(t.ZRHC_SendHeadData(0, 0, {}, {}, "KFWSW:0-0-2"), 1);
    // A closed data connection fails the send.
    EXPECT_EQ(t.ZRHC_SendHeadData(3, 0, {}, {}, "KFWSW:0-0-3"), 0);
}

// A swathe that does not reach its head marks the job: the print loop must not wait for its pass. A
// send that ends because the job aborts does not, and the next job starts unmarked.
TEST_F(SwatheTransferTest, ASwatheThatDoesNotReachItsHeadMarksTheJob) {
    SwatheTransfer& t = ReadyWithSectionsUntaken(std::chrono::milliseconds(5), 3);
    EXPECT_TRUE(t.HEAD_SendSwathe(0, 0, 0, {}, "KFWSW:0-0-1"));
    EXPECT_TRUE(t.SwatheLost());
    t.StartJob({.sharedMemory = true});
    EXPECT_FALSE(t.SwatheLost());
    jobState_.store(JOB_ABORTING);
    EXPECT_TRUE(t.HEAD_SendSwathe(0, 0, 0, {}, "KFWSW:0-0-2"));
    EXPECT_FALSE(t.SwatheLost());
}

// A controller that is gone takes no section: the send fails as soon as its data connection is seen
// closed, not after the whole time-out.
TEST_F(SwatheTransferTest, ASectionSentToAControllerThatIsGoneFailsAtOnce) {
    SwatheTransfer& t = ReadyWithSectionsUntaken(std::chrono::milliseconds(100), 100);  // ten seconds
    const uint32_t mark = GetLog()->Posted();
    // The controller goes once the section's name reached it.
    std::thread gone([&] {
        EXPECT_TRUE(Eventually([&] { return Sim(1).DataReceived(0).size() == 4u + 32u; }));
        Sim(1).Stop();
    });
    EXPECT_EQ(t.ZRHC_SendHeadData(0, 0, {}, {}, "KFWSW:0-0-1"), 0);
    gone.join();
    EXPECT_EQ(LogCount("HeadDriver", "ShmAck[0][0] connection lost", mark), 1);
    EXPECT_EQ(LogCount("HeadDriver", "ShmAck[0][0] timeout", mark), 0);
}

TEST_F(SwatheTransferTest, SimulatedHeadsSendNothingAndCountEachCallAtOnce) {
    SwatheTransfer& t = Ready(1, 3, {}, true);
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_TRUE(t.HEAD_SendSwathe(0, 0, pass, {}, ""));
        EXPECT_EQ(t.AvailableSwathes(), pass);
        EXPECT_TRUE(t.HEAD_SendSwathe(1, 0, pass, {}, ""));
        EXPECT_EQ(t.AvailableSwathes(), pass + 1);
    }
    EXPECT_EQ(started_.load(), 1);
    EXPECT_TRUE(Sim(1).Swathes(0).empty());
    // The heads are not heated: printing starts at once.
    EXPECT_TRUE(t.StartPrinting());
    EXPECT_EQ(jobState_.load(), JOB_PRINTING);
}

TEST_F(SwatheTransferTest, PrintingWaitsForTheHeadsTemperatureOrTheAbort) {
    SwatheTransfer& t = Ready(1, 3);
    Set("InkSupply.Color1.TargetTemperature", 40);
    Set("InkSupply.Color2.TargetTemperature", 35);
    ASSERT_TRUE(Sim(1).SendReport(zrhc::kReportTemperatures, {3900}));
    ASSERT_TRUE(Sim(2).SendReport(zrhc::kReportTemperatures, {2000}));
    ASSERT_TRUE(Eventually([&] { return link_->Temperature(1, 0) == 2000; }));
    std::thread heat([&] {
        // Controller 2 reaches its target less one degree.
        Sim(2).SendReport(zrhc::kReportTemperatures, {3400});
    });
    EXPECT_TRUE(t.StartPrinting());
    heat.join();
    EXPECT_EQ(jobState_.load(), JOB_PRINTING);
    EXPECT_TRUE(Sim(1).WaitForCommand(zrhc::kHeatingValue, kBound));

    ASSERT_TRUE(Sim(2).SendReport(zrhc::kReportTemperatures, {1000}));
    ASSERT_TRUE(Eventually([&] { return link_->Temperature(1, 0) == 1000; }));
    jobState_.store(kJobReceiving);
    std::thread abort([&] { jobState_.store(JOB_ABORTING); });
    EXPECT_FALSE(t.StartPrinting());
    abort.join();
    EXPECT_EQ(jobState_.load(), JOB_ABORTING);
}

TEST_F(SwatheTransferTest, StopDisablesPrintingAndArmsTheHeaterCountdown) {
    struct Case {
        double minutes;
        int32_t ticks;
    };
    for (const Case c : {Case{2, 1200}, Case{0, 10}}) {
        SCOPED_TRACE(c.minutes);
        if (!transfer_) Ready(1, 3);
        Set("Settings.HeadsHeaterTimeout", c.minutes);
        EXPECT_EQ(transfer_->StopPrinting(), 1);
        EXPECT_EQ(transfer_->HeaterCountdown().load(), c.ticks);
    }
    for (int n = 1; n <= 2; ++n) {
        const auto commands = Sim(n).Commands();
        std::vector<std::pair<int32_t, int32_t>> tail;
        for (const auto& command : commands)
            if (command.code == zrhc::kEnablePrint || command.code == zrhc::kStop)
                tail.emplace_back(command.code, command.arguments[0]);
        ASSERT_GE(tail.size(), 2u);
        // The last stop: printing disabled, then stopped with the "no job flags" mark.
        EXPECT_EQ(tail[tail.size() - 2], std::make_pair(int32_t{zrhc::kEnablePrint}, int32_t{0}));
        EXPECT_EQ(tail.back(), std::make_pair(int32_t{zrhc::kStop}, int32_t{1}));
    }
}

}  // namespace
