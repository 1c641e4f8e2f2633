// The supervision threads of machine control: the pending capping command completed or given up, the
// idle recirculation with its phases and channel valves, the automatic log-out, folds during a job, and
// both threads started and stopped.
#include "machine/control/supervision.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "machine/control/machine_devices.h"
#include "machine/control/machine_settings.h"
#include "machine/tests/machine_fixture.h"
#include "machine/units/ink_pressure.h"

namespace {

using namespace std::chrono_literals;

class SupervisionTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        supervision.peers.accessLevel = [this] { return level.load(); };
        supervision.peers.logout = [this] { ++logouts; };
        for (int c = 0; c < 8; ++c) SetParm(parm::kDisableInkLoading + c, 0);
    }
    void TearDown() override {
        supervision.Stop();
        MachineTest::TearDown();
    }
    // A pass every 100 milliseconds.
    void Passes(int n) {
        for (int k = 0; k < n; ++k) {
            clock.advance(100ms);
            supervision.TimedPass();
        }
    }
    std::shared_ptr<os::Event> PendCapping(bool open) {
        auto event = std::make_shared<os::Event>(true, false);
        plotter.legacy.LegacyCappingOpenRequest = open ? 1 : 0;
        std::atomic_store(&control.PendingCappingEvent, event);
        return event;
    }
    int Count(const char* line) const {
        int n = 0;
        for (const std::string& text : log.From("Control")) n += text == line;
        return n;
    }
    int ClosedValves() const {
        int closed = 0;
        for (const auto& valve : plotter.inkSupply.channelValve) closed += valve == 0;
        return closed;
    }

    std::atomic<int> level{0};
    std::atomic<int> logouts{0};
    dev::PerfClockScope perfClock{clock};  // the valve edges' timers run on the passes' clock
    Supervision supervision{control, clock};
};

TEST_F(SupervisionTest, ACappingThatReportsAfterTwentyPollsCompletesAfterItsSettleTime) {
    UseModel(1);
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open);
        auto event = PendCapping(open);
        for (int k = 0; k < 20; ++k) supervision.PendingPoll();
        EXPECT_FALSE(event->isSet());
        (open ? plotter.legacy.CappingOpenInput : plotter.legacy.CappingClosedInput).value = 1;
        const auto before = clock.now();
        supervision.PendingPoll();
        EXPECT_TRUE(event->isSet());
        EXPECT_GE(clock.now() - before, 500ms);
        EXPECT_EQ(std::atomic_load(&control.PendingCappingEvent), nullptr);
        plotter.legacy.CappingClosedInput.value = 0;
        plotter.legacy.CappingOpenInput.value = 0;
    }
    EXPECT_TRUE(app.Codes().empty());
}

TEST_F(SupervisionTest, ACappingThatNeverReportsRaisesFortyTwoOnceAndIsDropped) {
    UseModel(1);
    auto event = PendCapping(false);
    for (int k = 0; k < 29; ++k) supervision.PendingPoll();
    EXPECT_TRUE(app.Codes().empty());
    supervision.PendingPoll();
    EXPECT_EQ(app.Codes(), std::vector<int32_t>{42});
    EXPECT_EQ(std::atomic_load(&control.PendingCappingEvent), nullptr);
    EXPECT_FALSE(event->isSet());
    for (int k = 0; k < 100; ++k) supervision.PendingPoll();
    EXPECT_EQ(app.Codes(), std::vector<int32_t>{42});
}

TEST_F(SupervisionTest, IdleRecirculationStartsClosesTheValvesEndsAndReopensThem) {
    SetParm("InkSupply.Recirculation.Enable", 1);
    SetParm("InkSupply.Recirculation.OnIdleFreq", 1);
    SetParm("InkSupply.Recirculation.OnIdleDuration", 30);
    SetParm(1172, 40);  // the meniscus stays below its target: the valves reopen on the time-out
    supervision.TimedPass();
    EXPECT_TRUE(supervision.recirculation);
    EXPECT_EQ(Count("Start recirculation"), 1);
    control.Settings().OpenChannelValves();
    ASSERT_LT(ClosedValves(), 8);
    // The rise is seen on the next pass and reported on the one after.
    Passes(1);
    EXPECT_EQ(Count("Trig ON recirculation"), 0);
    Passes(1);
    EXPECT_EQ(Count("Trig ON recirculation"), 1);
    EXPECT_EQ(ClosedValves(), 8);
    Passes(300);
    EXPECT_FALSE(supervision.recirculation);
    EXPECT_EQ(Count("End recirculation"), 1);
    Passes(85);
    EXPECT_EQ(ClosedValves(), 8);
    Passes(10);
    EXPECT_EQ(Count("Trig Off recirculation, so open valves for timeout"), 1);
    EXPECT_LT(ClosedValves(), 8);
    // A job ends any recirculation and holds the next start back.
    jobState = JOB_PRINTING;
    Passes(700);
    EXPECT_EQ(Count("Start recirculation"), 1);
    jobState = JOB_IDLE;
    Passes(610);
    EXPECT_EQ(Count("Start recirculation"), 2);
}

TEST_F(SupervisionTest, TheOnPhaseLastsFiftyPassesAndTheCycleRestartsAfter151) {
    UseModel(9);
    for (int c = 0; c < 8; ++c) SetParm(parm::kDisableInkLoading + c, 0);
    SetParm("InkSupply.Recirculation.Enable", 1);
    SetParm("InkSupply.Recirculation.OnIdleDuration", 3000);
    SetParm("InkSupply.Recirculation.OnIdleDurationON", 5);
    SetParm("InkSupply.Recirculation.OnIdleDurationOFF", 10);
    supervision.TimedPass();
    ASSERT_TRUE(supervision.recirculation);
    control.Settings().OpenChannelValves();
    std::vector<bool> phases, closed;
    for (int k = 0; k < 302; ++k) {
        Passes(1);
        phases.push_back(supervision.onPhase);
        closed.push_back(ClosedValves() == 8);
    }
    for (int k = 0; k < 302; ++k) EXPECT_EQ(phases[static_cast<size_t>(k)], k % 151 < 50) << k;
    // The valves follow the phases one pass late: closed on the pass after an ON phase ends, open on the
    // pass after the next one starts.
    for (int k = 1; k < 302; ++k) EXPECT_EQ(closed[static_cast<size_t>(k)], (k - 1) % 151 >= 50) << k;
}

TEST_F(SupervisionTest, AnAdministratorIsLoggedOutOnTheFirstPassAfterTheTimeout) {
    SetParm("Options.AutomaticLogout", 1);
    SetParm("Options.AutomaticLogoutTimeout", 10);
    level = 2;
    Passes(100);
    level = 3;  // logs in
    supervision.TimedPass();
    clock.advance(10min - 100ms);  // the passes in between change nothing: the time since the login counts
    Passes(1);                     // ten minutes
    EXPECT_EQ(logouts, 0);
    Passes(9);
    EXPECT_EQ(logouts, 0);
    Passes(1);  // the first pass of the eleventh minute
    EXPECT_EQ(logouts, 1);
    Passes(20);
    EXPECT_EQ(logouts, 1);
    EXPECT_TRUE(log.Contains("Automatic admin logout!"));
}

TEST_F(SupervisionTest, AFoldDuringAJobEntersLocalModeOncePerRemoteMode) {
    control.EnterRemoteMode();
    ASSERT_TRUE(control.IsRemoteMode());
    jobState = JOB_PRINTING;
    plotter.mediaFeed.foldLatched.value = 1;
    Passes(1);
    EXPECT_FALSE(control.IsRemoteMode());
    EXPECT_NE(control.machineFlags & 0x4, 0u);
    plotter.mediaFeed.foldLatched.value = 0;
    Passes(1);
    plotter.mediaFeed.foldLatched.value = 1;
    Passes(1);
    EXPECT_EQ(supervision.foldCount, 1);
    EXPECT_NE(control.machineFlags & 0x4, 0u);
}

// A printer that waits in remote mode without a job for the time-out set goes back to local mode and
// records the time-out. The count starts when the printer entered remote mode and again at a job's end;
// in local mode, or while a job runs, nothing is counted.
TEST_F(SupervisionTest, RemoteModeWithoutAJobEndsAfterItsTimeOut) {
    SetParm("Settings.EventLog.EnableLog", 1);
    SetParm("Settings.EventLog.RemoteModeTimeout", 2);  // minutes
    supervision.peers.pauseTime = [this] { return control.panel.pauseStartTime.load(); };
    std::vector<int> dialogs;
    supervision.peers.eventDialog = [&dialogs](int event) { dialogs.push_back(event); };
    const auto waited = [&](std::chrono::seconds span) {
        clock.advance(span);
        Passes(5);
        return control.IsRemoteMode();
    };
    // No job since the remote mode's entry.
    control.EnterRemoteMode();
    EXPECT_TRUE(waited(118s));  // the time-out counts whole seconds
    EXPECT_FALSE(waited(3s));
    EXPECT_EQ(dialogs, std::vector<int>{33});
    // A job runs (no time-out while it does); its end, as the print engine writes it, restarts the count.
    control.EnterRemoteMode();
    jobState = JOB_PRINTING;
    EXPECT_TRUE(waited(300s));
    jobState = JOB_IDLE;
    control.panel.pauseStartTime =
        std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count();
    EXPECT_TRUE(waited(118s));  // the time-out counts whole seconds
    EXPECT_FALSE(waited(3s));
    EXPECT_EQ(dialogs, (std::vector<int>{33, 33}));
}

// The passes rewrite the cover, halt and fold bits of the warnings word while the pages and the units
// write bits of their own: no bit that another thread set is lost to a pass.
TEST_F(SupervisionTest, APassKeepsTheWarningBitsOfOtherWriters) {
    constexpr uint32_t kPageBit = 1u << 16;  // the heads warning, set by the local page
    std::atomic<bool> stop{false};
    std::thread passes([this, &stop] {
        for (int k = 0; k < 200000 && !stop; ++k) {
            plotter.mediaFeed.foldLatched.value = static_cast<uint8_t>(k & 1);
            supervision.TimedPass();
        }
    });
    int lost = 0;
    for (int k = 0; k < 20000; ++k) {
        SetFlagBits(control.machineFlags, kPageBit, true);
        std::this_thread::yield();
        if ((control.machineFlags.load() & kPageBit) == 0) ++lost;
        SetFlagBits(control.machineFlags, kPageBit, false);
    }
    stop = true;
    passes.join();
    EXPECT_EQ(lost, 0);
}

TEST_F(SupervisionTest, TheThreadsRunUntilStoppedAndCompleteAPendingCapping) {
    UseModel(1);
    supervision.Start();
    auto event = PendCapping(false);
    plotter.legacy.CappingClosedInput.value = 1;
    EXPECT_TRUE(event->wait(10s));
    supervision.Stop();
    EXPECT_FALSE(supervision.Running());
    EXPECT_EQ(Count("CheckPendingCommands thread started"), 1);
    EXPECT_EQ(Count("CheckPendingCommands thread ended"), 1);
    EXPECT_EQ(Count("CheckTimedEventsThread thread ended"), 1);
}

TEST_F(SupervisionTest, MachineSetUpMakesTheInkUnitsOnceAndKeepsThemAcrossRestarts) {
    MachineDevices& devices = control.Devices();
    devices.SetupInkSupply("ixxat_can:9", false);
    devices.SetupInkFillUp();
    ASSERT_NE(devices.Pressure(), nullptr);
    ASSERT_NE(devices.Pumps(), nullptr);
    ASSERT_NE(devices.FillUp(), nullptr);
    InkPressureControl* pressure = devices.Pressure();
    plotter.ReleaseDrivers();  // a restart
    devices.SetupInkSupply("ixxat_can:9", false);
    devices.SetupInkFillUp();
    EXPECT_EQ(devices.Pressure(), pressure);
    EXPECT_FALSE(control.Supervisor().Running());
    plotter.ReleaseDrivers();
}

}  // namespace
