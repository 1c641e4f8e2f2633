// The automation start and stop, the waits for axes, and drivers stepped by the loop thread on
// simulated CANopen nodes through the real CANopen master library.
#include <gtest/gtest.h>

#include <thread>

#include "devices/base/zrf_auto.h"
#include "devices/tests/device_fixture.h"
#include "fieldbus/access/acc_dev_xat.h"
#include "fieldbus/access/fieldbus_errors.h"
#include "fieldbus/tests/xat_fixture.h"
#include "simulators/canopen/node_host.h"

using namespace std::chrono_literals;

namespace {

// A bus side whose connect fails with a kept error a given number of times.
class FailingSide : public AccBusSide {
  public:
    FailingSide(ACC_MANAGER& manager, std::vector<int32_t> codes)
        : manager_(manager), codes_(std::move(codes)) {}
    // Each failing call takes the next code off the front of the list, and an empty list means
    // success: with two codes the third call connects. The error is raised before false is
    // returned, so the caller can already read the reason from the manager.
    bool Connect() override {
        ++connects;
        if (codes_.empty()) return true;
        const int32_t code = codes_.front();
        codes_.erase(codes_.begin());
        manager_.RaiseError(1, code, -34, 0, 0, nullptr);
        return false;
    }
    void Release() override { ++releases; }
    // Public, because the tests read the counts through a reference they keep after the side
    // itself has moved into the manager.
    int connects = 0;
    int releases = 0;

  private:
    ACC_MANAGER& manager_;
    std::vector<int32_t> codes_;
};

// Shows that a failed start or a stop unloads the driver exactly once.
struct UnloadCounter : ImageDriver {
    using ImageDriver::ImageDriver;
    void Unload() override { ++unloads; }
    int unloads = 0;
};

// The order of the members matters: `automation` takes pointers to the clock and the manager in
// `bench`, and `driver` is built on that manager. Members are destroyed in reverse, so `bench`
// outlives both.
struct StartTest : ::testing::Test {
    DeviceBench bench;
    RecordingApp app;
    ZRFauto automation{ZRFauto::Options{&bench.clock, &bench.manager, false}};
    UnloadCounter driver{bench.manager, "Winder", 9};
};

}  // namespace

// With noAuto the start still returns true, so only Running() tells that no loop was started.
TEST_F(StartTest, WithoutAutomationNothingConnectsButVersionsAndTextsAreRegistered) {
    app.noAuto = true;
    driver.SetVersion("FW 2.07");
    automation.AddDriver(&driver);
    auto side = std::make_unique<FailingSide>(bench.manager, std::vector<int32_t>{});
    // The reference is taken before the unique_ptr is moved away; afterwards `side` is null and
    // `bus` is the way to the counters.
    FailingSide& bus = *side;
    bench.manager.SetBusSide(kAccIxxat, std::move(side));
    EXPECT_TRUE(automation.StartAutomation());
    EXPECT_FALSE(automation.Running());
    EXPECT_EQ(bus.connects, 0);
    const std::vector<std::string> versions = app.versions.Entries();
    EXPECT_NE(std::find(versions.begin(), versions.end(), "Winder: FW 2.07"), versions.end());
    std::unique_ptr<ErrorRecord> record = app.errors.MakeErrorRecord(Query(0, "", -1, "", 431), false);
    EXPECT_EQ(record->flags, 0x10);
    // No debug.dat: every driver gets log flag bit 1 and no PDO logging.
    EXPECT_EQ(driver.logFlags, 2);
    EXPECT_FALSE(driver.device->debug.logRxPdo);
    EXPECT_FALSE(driver.device->debug.logTxPdo);
}

TEST_F(StartTest, AFailedConnectRaisesUnloadsAndDeletesTheDevices) {
    automation.AddDriver(&driver);
    bench.manager.SetBusSide(
        kAccIxxat, std::make_unique<FailingSide>(bench.manager, std::vector<int32_t>{kErrInitFailure}));
    // The failed start cleans up by itself, without a StopAutomation: the driver is unloaded, its
    // table entry is gone and the manager has no devices left. The driver object is a member of
    // the fixture and lives on.
    EXPECT_FALSE(automation.StartAutomation());
    EXPECT_FALSE(automation.Running());
    EXPECT_EQ(driver.unloads, 1);
    EXPECT_EQ(automation.DriverCount(), 0);
    EXPECT_EQ(bench.manager.deviceCount, 0);
    const auto records = app.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "<FieldBus Init failure>|<Interface not found>");
}

TEST_F(StartTest, RestartRequiredConnectsAgainAndTheLoopRunsUntilStopped) {
    automation.AddDriver(&driver);
    // Both codes lead to another try. Connects one and two use them up and the third finds the
    // list empty, hence three connects but two "restart required" lines in the log.
    auto side = std::make_unique<FailingSide>(bench.manager, std::vector<int32_t>{kErrRestartRequired, 400});
    FailingSide& bus = *side;
    bench.manager.SetBusSide(kAccIxxat, std::move(side));
    const LogLines log;
    ASSERT_TRUE(automation.StartAutomation());
    EXPECT_EQ(bus.connects, 3);
    EXPECT_EQ(log.From("A.Loop"),
              (std::vector<std::string>{"Acc.Connect: restart required...",
                                        "Acc.Connect: restart required...", "Starting automation loop"}));
    EXPECT_TRUE(automation.Running());
    EXPECT_TRUE(Eventually([&] { return automation.statistics.cycles > 30; }));
    // The refused start must leave the running loop alone; the single unload and single release
    // counted after the stop would show a second clean-up.
    EXPECT_FALSE(automation.StartAutomation());  // not while the loop runs
    // The results are checked right after this call without polling, so the stop has to return
    // only when the loop has ended, the drivers are unloaded and the bus side is released.
    automation.StopAutomation();
    EXPECT_FALSE(automation.Running());
    EXPECT_EQ(driver.unloads, 1);
    EXPECT_EQ(bus.releases, 1);
    EXPECT_EQ(bench.manager.deviceCount, 0);
    EXPECT_TRUE(log.Contains("Automation loop exit OK"));
    automation.StopAutomation();  // a second stop does nothing
}

TEST_F(StartTest, RestartRequiredWithoutEndGivesUp) {
    automation.AddDriver(&driver);
    // The parentheses matter: they make kConnectTries copies of 400, where braces would make a
    // list of two numbers. The side would connect on the very next call, so a start that tried
    // once more than kConnectTries would return true and fail the test.
    bench.manager.SetBusSide(
        kAccIxxat,
        std::make_unique<FailingSide>(bench.manager, std::vector<int32_t>(ZRFauto::kConnectTries, 400)));
    EXPECT_FALSE(automation.StartAutomation());
    EXPECT_EQ(driver.unloads, 1);
}

TEST_F(StartTest, DebugAutomationRunsTheLoopWithoutConnecting) {
    app.debugAuto = true;
    automation.AddDriver(&driver);
    // The side would fail if it were asked, so a start that connected after all would show both in
    // its result and in the count.
    auto side = std::make_unique<FailingSide>(bench.manager, std::vector<int32_t>{kErrInitFailure});
    FailingSide& bus = *side;
    bench.manager.SetBusSide(kAccIxxat, std::move(side));
    ASSERT_TRUE(automation.StartAutomation());
    EXPECT_EQ(bus.connects, 0);
    EXPECT_TRUE(Eventually([&] { return automation.statistics.cycles > 5; }));
    automation.StopAutomation();
}

// ---- Waiting for axes ----

TEST_F(StartTest, WaitAxisAnyAllTimeOutAndErrors) {
    // A driver in the list stands for its axis 0, so {&driver, &b} waits for `a` and `b`. The
    // result is 1 when the wait is fulfilled, 0 on time-out and -1 when an axis has an error.
    ImageDriver other(bench.manager, "Other", 10);
    ZRFaxis& a = driver.axes[0];
    ZRFaxis& b = other.axes[1];
    a.completion.reset();
    b.completion.reset();
    EXPECT_EQ(automation.WaitAxis(10, {&driver, &b}), 0);
    b.completion.set();
    EXPECT_EQ(automation.WaitAxis(-1, {&driver, &b}), 1);
    // `b` is set only once, above, and still counts in the WaitAxisAll that succeeds below: a wait
    // leaves the completion set. Here only `a` is missing.
    EXPECT_EQ(automation.WaitAxisAll(10, {&driver, &b}), 0);
    a.completion.set();
    EXPECT_EQ(automation.WaitAxisAll(-1, {&driver, &b}), 1);
    // The error wins over completion: both axes are complete by now, and the wait still returns
    // -1.
    b.errorCode = 506;
    EXPECT_EQ(automation.WaitAxis(-1, {&driver, &b}), -1);
    EXPECT_EQ(automation.WaitAxis(-1, {&driver, nullptr, &b}), 1);  // the list ends at the null item
    // An empty list has nothing that could complete, so it gives 0 like a time-out, not 1.
    EXPECT_EQ(automation.WaitAxis(10, {}), 0);
}

TEST_F(StartTest, WaitAxisReturnsWhenTheDriverSignalsFromAnotherThread) {
    // Time-out 0 starts the move and returns 2 without waiting. The start leaves the completion
    // reset, so the wait below can end only by the signal of the other thread.
    ASSERT_EQ(automation.MoveAndWait(0, &driver, 2, 1, 100, 1, 1, 1, 0), 2);
    EXPECT_FALSE(driver.axes[2].completion.isSet());
    std::thread executor([&] {
        driver.SetFlag(2, kFlagMove, 0);
        driver.axes[2].completion.set();
    });
    EXPECT_EQ(automation.WaitAxis(-1, {&driver.axes[2]}), 1);
    executor.join();
    // A null driver gives -2 whatever the time-out is.
    EXPECT_EQ(automation.HomeAndWait(0, nullptr, 0, 1, 2), -2);
    EXPECT_EQ(automation.JogAndWait(5, nullptr, 0, true, 1, 1, 1, 1), -2);
    EXPECT_EQ(automation.MoveAndWait(&driver, 1, 5, 1, 1, 1, 0), 2);
    // Nothing completes this homing, so the wait runs into its time-out and returns 0.
    EXPECT_EQ(automation.HomeAndWait(10, &driver, 1, 1, 2), 0);
}

// The axis-0 shorthands: homing takes the fast speed first; a move keeps what is passed as 0x80000000
// and, with time-out -1, waits until the axis completes.
TEST_F(StartTest, AxisZeroShorthandsHomeAndMoveAxisZero) {
    ZRFaxis& a = driver.axes[0];
    // Values set beforehand, so that the checks below can tell a kept setting from an overwritten
    // one.
    a.moveSpeed = 70, a.moveAcceleration = 80;
    driver.Home(900, 30);
    EXPECT_EQ(a.homeHighSpeed, 900);
    EXPECT_EQ(a.homeLowSpeed, 30);
    EXPECT_NE(driver.axes[1].homeHighSpeed, 900);
    std::thread executor([&] {
        // Waits for the target to arrive before signalling, as a completion set before the move
        // starts would be lost and the wait without time-out would hang. The bound of 5000 rounds
        // lets the thread end even if the target never comes.
        for (int i = 0; i < 5000 && a.moveTarget.load() != 1234; ++i) std::this_thread::sleep_for(1ms);
        a.completion.set();
    });
    EXPECT_EQ(automation.MoveAndWait(-1, &driver, 1, 1234, kKeep, kKeep, 55, kKeep), 1);
    executor.join();
    EXPECT_EQ(a.moveMode, 1);
    EXPECT_EQ(a.moveSpeed, 70);
    EXPECT_EQ(a.moveAcceleration, 80);
    EXPECT_EQ(a.moveDeceleration, 55);
    EXPECT_EQ(automation.MoveAndWait(0, &driver, 0, 5, kKeep, kKeep, kKeep, kKeep), 2);  // started only
    EXPECT_EQ(automation.MoveAndWait(-1, nullptr, 0, 5, kKeep, kKeep, kKeep, kKeep), -2);
}

TEST_F(StartTest, WaitAxisTakesAtMost32Items) {
    // The completions are reset one by one so that only the chosen axis can end a wait. With just
    // index 32 set the wait times out; index 31, the 32nd item, ends it.
    std::vector<std::unique_ptr<ZRFdrv>> drivers(33);
    std::vector<AxisRef> items;
    for (auto& d : drivers) {
        d = std::make_unique<ZRFdrv>();
        d->axes[0].completion.reset();
        items.emplace_back(d.get());
    }
    drivers[32]->axes[0].completion.set();  // the 33rd is left out
    EXPECT_EQ(automation.WaitAxis(10, items), 0);
    drivers[31]->axes[0].completion.set();
    EXPECT_EQ(automation.WaitAxis(10, items), 1);
}

// ---- Status texts and ready masks ----

TEST_F(StartTest, DriverStatusTextsAndReadyMasks) {
    struct Texts : ImageDriver {
        using ImageDriver::ImageDriver;
        // An empty text is reported as not available, so the status falls through from error to
        // warning to the ready state.
        bool QueryText(const char* key, std::string& text, int) override {
            if (key == std::string("ErrorMessage") && !error.empty())
                text = error;
            else if (key == std::string("WarningMessage") && !warning.empty())
                text = warning;
            else
                return false;
            return true;
        }
        std::string error, warning;
    } d(bench.manager, "Axis", 11);
    // A value that none of the expected states uses, so the first check proves that the state is
    // written for a null driver too.
    int state = 9;
    EXPECT_EQ(ZRFauto::DriverStatusText(nullptr, 0, &state), "Offline");
    EXPECT_EQ(state, -1);
    EXPECT_EQ(ZRFauto::DriverStatusText(&d, 0, &state), "Not ready!");
    EXPECT_EQ(state, 0);
    d.axes[0].status[kStReady] = 1;
    EXPECT_EQ(ZRFauto::DriverStatusText(&d, 0, &state), "Ready");
    EXPECT_EQ(state, 1);
    d.warning = "Low voltage";
    EXPECT_EQ(ZRFauto::DriverStatusText(&d, 0, &state), "Warning: Low voltage");
    EXPECT_EQ(state, -2);
    // The message is cut to 72 characters in the status: "Error: " has 7, which makes the 79
    // checked below. ErrorMessage returns all 100. The error also takes precedence over the
    // warning, which is still set.
    d.error = std::string(100, 'x');
    EXPECT_EQ(ZRFauto::DriverStatusText(&d, 0, &state), "Error: " + std::string(72, 'x'));
    EXPECT_EQ(state, -3);
    EXPECT_EQ(d.axes[0].StatusText().size(), 79u);
    EXPECT_EQ(ZRFauto::ErrorMessage(&d), d.error);
    EXPECT_EQ(ZRFauto::WarningMessage(nullptr), "");

    driver.axes[1].status[kStReady] = 1;
    // Item k gives bit k. Items 0 and 2 are ready, which makes 0b101; the null driver leaves its
    // bit clear but keeps its place, and the end marker stops the list before the last item could
    // set bit 5. The error text of `d` does not count here.
    const ZRFauto::ReadyItem items[] = {
        {&d, 0}, {&driver, 0}, {&driver, 1}, {nullptr, 0}, {ZRFauto::kReadyListEnd, 0}, {&d, 0}};
    EXPECT_EQ(ZRFauto::ReadyMask(items), 0b101u);
    // This form looks at axis 0 of each driver: `driver` is ready on axis 1 only, so its bit 2
    // stays clear.
    ZRFdrv* const drivers[] = {nullptr, &d, &driver};
    EXPECT_EQ(ZRFauto::ReadyMask(drivers), 0b010u);
}

// ---- Drivers on simulated nodes ----

namespace {

// A driver on an echo node: its output word goes out in the TxPDO and comes back in the RxPDO.
struct EchoDriver : ImageDriver {
    EchoDriver(ACC_MANAGER& manager, const char* name, int node) : ImageDriver(manager, name, node) {
        MapAnalogOutput(0, 0, &out);
        MapAnalogInput(0, 0, &in);
    }
    int Startup() override {
        ++startups;
        // Set here and not in the constructor, so the entry the test finds shows that versions are
        // registered after Startup has run.
        SetVersion("echo 1.0");
        return 0;
    }
    // Atomic, because the test's thread writes and reads them while the loop thread copies the
    // images.
    std::atomic<uint16_t> out{0}, in{0};
    std::atomic<int> startups{0};
};

}  // namespace

TEST(AutomationOnNodes, DriversExchangeTheirImagesThroughTheLoop) {
    CopLibraryFile library{4};
    ACC_MANAGER manager;
    IxxatOptions options;
    options.programPath = ProgramForVersion(4);
    options.noGuarding = true;
    options.boardDialog = false;
    InstallIxxatAccess(manager, options);
    RecordingApp app;
    ZRFauto automation(ZRFauto::Options{nullptr, &manager, false});
    automation.cycleSetting = 3;  // 2 ms
    // Declared after the manager and the automation object, so the drivers are destroyed before
    // both.
    EchoDriver feed(manager, "Feed", 5), winder(manager, "Winder", 9);
    automation.AddDriver(&feed);
    automation.AddDriver(&winder);
    sim::NodeHost host{os::can::processBus().attach()};
    host.add(MakeEchoNode(5, "Feed"));
    host.add(MakeEchoNode(9, "Winder"));
    // The nodes must be on the bus before the start, which connects to them.
    host.start();

    ASSERT_TRUE(automation.StartAutomation());
    EXPECT_EQ(feed.startups, 1);
    EXPECT_EQ(winder.startups, 1);
    const std::vector<std::string> versions = app.versions.Entries();
    EXPECT_NE(std::find(versions.begin(), versions.end(), "Feed: echo 1.0"), versions.end());
    for (uint16_t value : {0x1234, 0xBEEF}) {
        feed.out = value;
        // The two drivers get complementary values, 0x1234 and 0xEDCB in the first round, so an
        // image that reached the wrong driver would be noticed. The cast is needed because ~ works
        // on int: without it the result is negative and never equals a uint16_t.
        winder.out = static_cast<uint16_t>(~value);
        EXPECT_TRUE(
            Eventually([&] { return feed.in == value && winder.in == static_cast<uint16_t>(~value); }));
    }
    automation.StopAutomation();
    EXPECT_EQ(manager.deviceCount, 0);
    // Read after the stop, so an error raised while disconnecting would be found as well; the
    // nodes keep running until then.
    EXPECT_TRUE(app.Records().empty());
    host.stop();
}
