// The automation loop on simulated time, cycle by cycle from the test's thread: the order of the cycle
// steps, the held-back callbacks, the timer and event waits, overruns and their log, the statistics
// intervals, fieldbus errors in the cycle, and the end of the loop.
#include <gtest/gtest.h>

#include "devices/base/zrf_auto.h"
#include "devices/tests/device_fixture.h"
#include "fieldbus/access/fieldbus_errors.h"

using namespace std::chrono_literals;

namespace {

// A driver that writes what it sees at each of its slots into a shared trace.
class ProbeDriver : public ImageDriver {
  public:
    ProbeDriver(ACC_MANAGER& manager, const char* name, int node, std::vector<std::string>& trace)
        : ImageDriver(manager, name, node), trace_(trace) {
        MapDigitalInput(0, &input);
        MapDigitalOutput(0, &output);
        BindCommand("Power", &input);  // the command follows the input only when it is copied after it
        probe().onSend = [this](int, uint64_t value) { Note("send", "tx=" + std::to_string(value)); };
    }
    void ProcessInputs() override { Note("ProcessInputs", State()); }
    void Execute() override {
        Note("Execute", State());
        if (onExecute) onExecute();
    }
    void PrepareOutputs() override { Note("PrepareOutputs", "tx=" + std::to_string(tx)); }
    void Unload() override { Note("Unload", ""); }

    std::string State() const {
        return "rx=" + std::to_string(rx) + " in=" + std::to_string(input.load()) +
               " cmd=" + std::to_string(axes[0].commands[kCmdPower].load());
    }
    void Note(const char* slot, const std::string& what) { trace_.push_back(name + "." + slot + " " + what); }

    std::atomic<uint8_t> input{0};
    std::atomic<uint8_t> output{0};
    std::function<void()> onExecute;

  private:
    std::vector<std::string>& trace_;
};

struct LoopTest : ::testing::Test {
    ZRFauto::Options Options() { return {&bench.clock, &bench.manager, false}; }

    // Runs cycles until `count` have run in all; false when one ended the loop.
    bool Cycles(int count) {
        for (int k = 0; k < count; ++k) {
            if (!automation.RunCycle()) return false;
        }
        return true;
    }
    int64_t NowMs() const { return dev::CountsToMs(dev::PerfCounter()); }

    DeviceBench bench;
    RecordingApp app;
    ZRFauto automation{Options()};
    std::vector<std::string> trace;
};

struct Counter {
    static void Count(void* argument) { ++*static_cast<int*>(argument); }
};

}  // namespace

TEST_F(LoopTest, ACycleRunsItsStepsInTheDesignedOrder) {
    ProbeDriver a(bench.manager, "A", 1, trace), b(bench.manager, "B", 2, trace);
    automation.AddDriver(&a);
    automation.AddDriver(&b);
    struct Callback {
        ProbeDriver* a;
        static void Run(void* self) {
            ProbeDriver& d = *static_cast<Callback*>(self)->a;
            d.Note("callback", "in=" + std::to_string(d.input.load()) + " tx=" + std::to_string(d.tx));
            d.output = 1;
        }
    } callback{&a};
    automation.AddCycleCallback(Callback::Run, &callback);
    automation.PrepareLoop();
    ASSERT_TRUE(Cycles(ZRFauto::kCallbackDelay));
    trace.clear();

    a.device->StoreRxPdo(0, 0x01);  // input bit 0 of A arrives before the 21st cycle
    ASSERT_TRUE(Cycles(1));
    const std::vector<std::string> expected = {
        "A.ProcessInputs rx=1 in=0 cmd=0",  // received before the drivers' inputs, copies not yet made
        "B.ProcessInputs rx=0 in=0 cmd=0",
        "A.Execute rx=1 in=1 cmd=1",  // input copied, then the command binding from it
        "B.Execute rx=0 in=0 cmd=0",
        "A.callback in=1 tx=0",  // callbacks before the mapped outputs
        "A.PrepareOutputs tx=1",
        "B.PrepareOutputs tx=0",
        "A.send tx=1",  // only the changed TxPDO goes out, last
    };
    EXPECT_EQ(trace, expected);
}

TEST_F(LoopTest, CallbacksRunFromThe21stCycleEachPairOnce) {
    int once = 0, twice = 0;
    automation.AddCycleCallback(Counter::Count, &once);
    automation.AddCycleCallback(Counter::Count, &once);  // the same pair again: not added
    automation.AddCycleCallback(Counter::Count, &twice);
    automation.AddCycleCallback([](void* a) { ++*static_cast<int*>(a); }, &twice);
    automation.PrepareLoop();
    ASSERT_TRUE(Cycles(20));
    EXPECT_EQ(once, 0);
    EXPECT_EQ(twice, 0);
    ASSERT_TRUE(Cycles(1));
    EXPECT_EQ(once, 1);
    EXPECT_EQ(twice, 2);
    ASSERT_TRUE(Cycles(2));
    EXPECT_EQ(once, 3);
}

TEST_F(LoopTest, TablesRefuseWhatDoesNotFit) {
    const LogLines log;
    std::vector<std::unique_ptr<ZRFdrv>> drivers;
    for (int k = 0; k < ZRFauto::kDriverSlots; ++k) {
        drivers.push_back(std::make_unique<ZRFdrv>());
        drivers.back()->SetName("D" + std::to_string(k));
        EXPECT_EQ(automation.AddDriver(drivers.back().get()), drivers.back().get());
    }
    EXPECT_EQ(automation.DriverCount(), 127);
    EXPECT_EQ(automation.GetDriver(126), drivers[126].get());
    EXPECT_EQ(automation.GetDriver(127), nullptr);
    EXPECT_EQ(automation.GetDriver(-1), nullptr);
    EXPECT_TRUE(log.Contains("AddDriver D127 refused: the table holds 127 drivers"));

    std::vector<int> counts(ZRFauto::kCallbackSlots + 1);
    for (int& c : counts) automation.AddCycleCallback(Counter::Count, &c);
    EXPECT_TRUE(log.Contains("AddCycleCallback refused: all 128 slots are taken"));
    automation.PrepareLoop();
    ASSERT_TRUE(Cycles(ZRFauto::kCallbackDelay + 1));
    EXPECT_EQ(counts[127], 1);
    EXPECT_EQ(counts[128], 0);
}

TEST_F(LoopTest, CycleSettingsChooseThePeriod) {
    struct Case {
        int setting;
        int64_t periodMs;
    };
    for (const Case c : {Case{1, 5}, {2, 1}, {3, 2}, {5, 4}, {6, 5}, {7, 5}, {-1, 5}}) {
        automation.cycleSetting = static_cast<int8_t>(c.setting);
        automation.PrepareLoop();
        ASSERT_TRUE(Cycles(1));  // due at once
        const int64_t start = NowMs();
        ASSERT_TRUE(Cycles(3));
        EXPECT_EQ(NowMs() - start, 3 * c.periodMs) << "setting " << c.setting;
    }
    EXPECT_EQ(automation.statistics.eventWakes, 0);
}

TEST_F(LoopTest, SettingZeroAlsoWakesOnThePdoEvent) {
    automation.cycleSetting = 0;
    automation.PrepareLoop();
    ASSERT_TRUE(Cycles(1));
    const int64_t start = NowMs();
    bench.manager.receiveEvent.set();
    ASSERT_TRUE(Cycles(1));
    EXPECT_EQ(NowMs(), start);  // woken at once by the event
    EXPECT_EQ(automation.statistics.eventWakes, 1);
    ASSERT_TRUE(Cycles(2));  // by the 1 ms timer
    EXPECT_EQ(automation.statistics.eventWakes, 1);
    EXPECT_EQ(automation.statistics.cycles, 4u);
}

// A stall of the automation thread leaves a backlog of one PDO's values in the ring: the first cycle
// takes the newest of those beyond the catch-up depth, the cycles that follow one value each, in order,
// back to back without waiting for the timer, and then the timer paces them again.
TEST_F(LoopTest, ABacklogInTheReceiveRingDrainsInBackToBackCycles) {
    ImageDriver driver(bench.manager, "Streaming", 1);
    automation.AddDriver(&driver);
    automation.cycleSetting = 0;
    automation.PrepareLoop();
    ASSERT_TRUE(Cycles(1));
    constexpr uint64_t kBacklog = 300;
    for (uint64_t v = 1; v <= kBacklog; ++v) ASSERT_TRUE(driver.device->StoreRxPdo(0, v));
    const int64_t start = NowMs();
    for (uint64_t v = kBacklog - kAccRingCatchUp; v <= kBacklog; ++v) {
        ASSERT_TRUE(Cycles(1));
        ASSERT_EQ(driver.rx, v);
    }
    EXPECT_EQ(NowMs(), start);
    ASSERT_TRUE(Cycles(1));
    EXPECT_EQ(NowMs(), start + 1);
    EXPECT_EQ(bench.manager.LastErrorCode(), 0);
}

TEST_F(LoopTest, AnOverrunWakesOnceAndKeepsTheTimersGrid) {
    ImageDriver slow(bench.manager, "Slow", 1);
    automation.AddDriver(&slow);
    automation.cycleSetting = 1;
    automation.PrepareLoop();
    const int64_t start = NowMs();
    ASSERT_TRUE(Cycles(1));
    bench.clock.advance(12ms);  // a stall of more than two periods
    ASSERT_TRUE(Cycles(1));     // no wait: the timer is due
    EXPECT_EQ(NowMs() - start, 12);
    ASSERT_TRUE(Cycles(1));  // the next point of the grid
    EXPECT_EQ(NowMs() - start, 15);
}

TEST_F(LoopTest, OverrunsAreCountedAndLoggedLessTheirSdoTime) {
    ProbeDriver driver(bench.manager, "Sdo", 1, trace);
    automation.AddDriver(&driver);
    automation.overrunThreshold = 25;
    driver.probe().clock = &bench.clock;
    driver.onExecute = [&] {
        bench.clock.advance(30ms - driver.probe().sdoTime);
        driver.WriteValue(0x2000, 0, 4, 1, nullptr);
    };
    struct Case {
        std::chrono::milliseconds sdo;
        bool logged;
    };
    int overruns = 0;
    for (const Case c : {Case{10ms, false}, {2ms, true}}) {
        const LogLines log;
        driver.probe().sdoTime = c.sdo;
        automation.PrepareLoop();
        ASSERT_TRUE(Cycles(1));  // due at once: the cycle is the 30 ms of the driver
        EXPECT_EQ(automation.statistics.overruns, ++overruns);
        EXPECT_EQ(automation.statistics.waitOverruns, 0);
        EXPECT_EQ(automation.statistics.lastDuration, dev::MsToCounts(30));
        const std::vector<std::string> lines = log.From("A.Loop");
        if (!c.logged) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        const std::vector<std::string> expected = {
            "Cycle Abs:30ms, MxAbs:30ms, Avg:0.0ms, MxAvg:0.0ms, SC:2 FL:0",
            "TxSdo: 1=2ms, RxSdo: 0=0ms",
            "Slp: 0.000 Rcv: 0.000, Rd+Exc: 30.000, Fnc+Wr: 0.000, Send: 0.000",
        };
        EXPECT_EQ(lines, expected);
    }
}

TEST_F(LoopTest, AWaitLongerThanTheThresholdIsAWaitOverrun) {
    automation.overrunThreshold = 1;
    automation.cycleSetting = 1;  // 5 ms
    automation.PrepareLoop();
    ASSERT_TRUE(Cycles(1));  // due at once
    EXPECT_EQ(automation.statistics.overruns, 0);
    ASSERT_TRUE(Cycles(1));
    EXPECT_EQ(automation.statistics.overruns, 1);
    EXPECT_EQ(automation.statistics.waitOverruns, 1);
}

TEST_F(LoopTest, StatisticsIntervalsLastTenSecondsThenOne) {
    ProbeDriver driver(bench.manager, "Stats", 1, trace);
    automation.AddDriver(&driver);
    driver.onExecute = [&] { driver.WriteValue(0x2000, 0, 4, 1, nullptr); };
    automation.cycleSetting = 1;  // 5 ms
    automation.PrepareLoop();
    // Cycle k ends at k * 5 ms; the first interval closes at the first end more than 10 s after its start.
    ASSERT_TRUE(Cycles(2001));
    EXPECT_EQ(automation.statistics.sdoWritesInInterval, 0u);
    ASSERT_TRUE(Cycles(1));
    EXPECT_EQ(automation.statistics.sdoWritesInInterval, 2002u);
    EXPECT_FLOAT_EQ(automation.statistics.averagePeriod, 10005.0f / 2002.0f);
    ASSERT_TRUE(Cycles(200));
    EXPECT_EQ(automation.statistics.sdoWritesInInterval, 2002u);
    ASSERT_TRUE(Cycles(1));
    EXPECT_EQ(automation.statistics.sdoWritesInInterval, 201u);
    EXPECT_FLOAT_EQ(automation.statistics.averagePeriod, 5.0f);
    EXPECT_FLOAT_EQ(automation.statistics.largestAverage, 5.0f);
    EXPECT_EQ(automation.statistics.sdoWrites, 2203u);
    EXPECT_EQ(automation.statistics.sdoWriteBytes, 4u * 2203u);
}

TEST_F(LoopTest, PerDriverPdoCountsPerInterval) {
    ImageDriver driver(bench.manager, "Counted", 1);
    automation.AddDriver(&driver);
    automation.cycleSetting = 1;
    automation.PrepareLoop();
    for (int k = 0; k < 2002; ++k) {  // one value each way per cycle
        driver.tx = k + 1;
        driver.device->StoreRxPdo(0, k);
        ASSERT_TRUE(Cycles(1));
    }
    EXPECT_EQ(automation.statistics.pdoSentPerDriver[0], 2002u);
    EXPECT_EQ(automation.statistics.pdoReceivedPerDriver[0], 2002u);
    EXPECT_EQ(automation.statistics.pdoSentInInterval, 2002u);
    EXPECT_EQ(automation.statistics.pdoReceivedInInterval, 2002u);
}

TEST_F(LoopTest, AKeptFieldbusErrorIsRaisedAndEndsTheLoopOnlyWhenItStays) {
    ZRFauto::RegisterAutomationErrors(app.errors);
    automation.PrepareLoop();
    bench.manager.RaiseError(2, kErrPdoRead, 7, 8, 9, "rx");
    ASSERT_TRUE(Cycles(1));  // raised and cleared: the loop goes on
    EXPECT_EQ(bench.manager.LastErrorCode(), 0);
    bench.manager.RaiseError(2, kErrHeartbeat, 3, 0, 0, nullptr);
    EXPECT_FALSE(automation.RunCycle());  // the manager keeps 420
    const auto records = app.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].code, kErrPdoRead);
    EXPECT_EQ(records[0].codeText, "#411,7,8,9");
    EXPECT_EQ(records[0].text, "<FieldBus>|<PDO read failure>rx");
    EXPECT_EQ(records[1].text, "<FieldBus>|<Heartbeat failure>");
}

// A loop that a kept error ends leaves the machine without control, and says so.
TEST_F(LoopTest, ALoopEndedByAKeptErrorCountsAsFailed) {
    ZRFauto::RegisterAutomationErrors(app.errors);
    automation.run = true;
    bench.manager.RaiseError(2, kErrNodeguard, 0, 11, 0, "|Node:11 Xaxis");
    const LogLines log;
    automation.AutomationLoop();
    EXPECT_TRUE(automation.LoopFailed());
    EXPECT_TRUE(log.Contains("Automation loop stopped by a fieldbus error: no machine control"));
    const auto records = app.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "<FieldBus>|<Nodeguard failure>|Node:11 Xaxis");
    automation.run = false;
}

TEST_F(LoopTest, ASendErrorIsRaisedWithTwoValues) {
    ImageDriver driver(bench.manager, "Tx", 1);
    automation.AddDriver(&driver);
    ZRFauto::RegisterAutomationErrors(app.errors);
    automation.PrepareLoop();
    driver.probe().onSend = [&](int, uint64_t) { bench.manager.RaiseError(1, kErrPdoWrite, 1, 2, 3, "tx"); };
    driver.probe().sendResult = false;
    ASSERT_TRUE(Cycles(1));
    const auto records = app.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].codeText, "#412,1,2");
    EXPECT_EQ(records[0].text, "<FieldBus>|<PDO write failure>");
}

TEST_F(LoopTest, TheEndUnloadsEveryDriverAndEmptiesTheTables) {
    ProbeDriver a(bench.manager, "A", 1, trace), b(bench.manager, "B", 2, trace);
    automation.AddDriver(&a);
    automation.AddDriver(&b);
    int calls = 0;
    automation.AddCycleCallback(Counter::Count, &calls);
    automation.cycleSetting = 1;
    automation.run = true;
    int cycles = 0;
    a.onExecute = [&] {
        if (++cycles == 25) automation.run = false;
    };
    const LogLines log;
    automation.AutomationLoop();
    EXPECT_EQ(cycles, 25);
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "A.Unload "), 1);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "B.Unload "), 1);
    EXPECT_EQ(automation.DriverCount(), 0);
    EXPECT_EQ(automation.GetDriver(0), nullptr);
    EXPECT_TRUE(log.Contains("Automation loop exit OK"));
    EXPECT_FALSE(automation.LoopFailed()) << "stopped, not failed";
    // Nothing of the old tables runs in a new loop.
    automation.PrepareLoop();
    ASSERT_TRUE(Cycles(ZRFauto::kCallbackDelay + 1));
    EXPECT_EQ(calls, 5);
}
