// What the application object connects of the program: every callback of machine control, its
// lifecycle and its supervision, the shell the pages ask, and the run's end shown on the main panel.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/adapters/kfw_test_print.h"
#include "app/kfw_app.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/control/machine_control.h"
#include "machine/control/machine_lifecycle.h"
#include "machine/control/supervision.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "machine/tests/data_files_script.h"
#include "oslayer/time/clock.h"
#include "pages/operation/mode_pages.h"
#include "pages/shell/shell_services.h"
#include "pages/tests/kfw_app_fixture.h"
#include "pages/tests/page_probe.h"

namespace {

class KfwAppWiringTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app_ = MakeLoadedApp(clock_, model::kVq3);
        ASSERT_NE(app_->Catalogue(), nullptr);
    }
    void TearDown() override {
        app_.reset();
        ZRFparm::ResetStore();
    }

    WorkFolder folder_{"kfw_wiring"};
    os::TestClock clock_{false};
    std::unique_ptr<KfwApp> app_;
};

// The program's own start-up connects every callback that machine control, its lifecycle and its
// supervision call; the sizes count the members, so that one added later is listed here too.
TEST_F(KfwAppWiringTest, TheProgramConnectsEveryCallbackOfMachineControl) {
    using Callback = std::function<void()>;
    static_assert(sizeof(ControlPeers) == 18 * sizeof(Callback));
    static_assert(sizeof(SupervisionPeers) == 14 * sizeof(Callback));
    static_assert(sizeof(LifecycleHost) == 9 * sizeof(Callback) + alignof(Callback));  // and `simulator`
    app_->WireMachineControl();
    const ControlPeers& c = app_->Control().peers;
    const SupervisionPeers& s = app_->Control().Supervisor().peers;
    const LifecycleHost& l = app_->Control().Lifecycle().host;
    const struct {
        const char* name;
        bool connected;
    } callbacks[] = {
        {"control.setHeadsPower", bool(c.setHeadsPower)},
        {"control.suspendPrinting", bool(c.suspendPrinting)},
        {"control.rollDiameterEstimate", bool(c.rollDiameterEstimate)},
        {"control.channelInstalled", bool(c.channelInstalled)},
        {"control.headRows", bool(c.headRows)},
        {"control.headsRunning", bool(c.headsRunning)},
        {"control.headTemperature", bool(c.headTemperature)},
        {"control.headEncoder", bool(c.headEncoder)},
        {"control.setEncoderMonitor", bool(c.setEncoderMonitor)},
        {"control.environmentReadings", bool(c.environmentReadings)},
        {"control.saveEnvLog", bool(c.saveEnvLog)},
        {"control.machineStatus", bool(c.machineStatus)},
        {"control.addInkPressureCounter", bool(c.addInkPressureCounter)},
        {"control.jobFlags", bool(c.jobFlags)},
        {"control.testPrint", bool(c.testPrint)},
        {"control.abortJob", bool(c.abortJob)},
        {"control.passAdvance", bool(c.passAdvance)},
        {"control.panelShowsError", bool(c.panelShowsError)},
        {"supervision.machineStatus", bool(s.machineStatus)},
        {"supervision.accessLevel", bool(s.accessLevel)},
        {"supervision.logout", bool(s.logout)},
        {"supervision.reshowPage", bool(s.reshowPage)},
        {"supervision.errorDialogOpen", bool(s.errorDialogOpen)},
        {"supervision.setBusy", bool(s.setBusy)},
        {"supervision.pauseTime", bool(s.pauseTime)},
        {"supervision.eventDialog", bool(s.eventDialog)},
        {"supervision.cleanHeads", bool(s.cleanHeads)},
        {"supervision.headLinkState", bool(s.headLinkState)},
        {"supervision.setHeaterTargets", bool(s.setHeaterTargets)},
        {"supervision.setHeadSpit", bool(s.setHeadSpit)},
        {"supervision.headSpitDone", bool(s.headSpitDone)},
        // Left empty on purpose: the supervision then reads the carriage's position itself.
        {"supervision.carriageAtCapping", !s.carriageAtCapping},
        {"lifecycle.status", bool(l.status)},
        {"lifecycle.setStatus", bool(l.setStatus)},
        {"lifecycle.replaceStatus", bool(l.replaceStatus)},
        {"lifecycle.addEvent", bool(l.addEvent)},
        {"lifecycle.showPage", bool(l.showPage)},
        {"lifecycle.registerErrors", bool(l.registerErrors)},
        {"lifecycle.headLinkLifecycle", bool(l.headLinkLifecycle)},
        {"lifecycle.startMeterCounter", bool(l.startMeterCounter)},
        {"lifecycle.lastPowerOff", bool(l.lastPowerOff)},
    };
    for (const auto& callback : callbacks) EXPECT_TRUE(callback.connected) << callback.name;
}

// Before a print engine exists the unwinder reads no advance, and the panel's error flag and pause
// time reach machine control's readers.
TEST_F(KfwAppWiringTest, PanelFlagsReachTheSupervisionAndTheUnwinder) {
    app_->WireMachineControl();
    const ControlPeers& c = app_->Control().peers;
    const SupervisionPeers& s = app_->Control().Supervisor().peers;
    EXPECT_EQ(c.passAdvance(), 0);
    EXPECT_FALSE(c.panelShowsError());
    EXPECT_FALSE(s.errorDialogOpen());
    app_->Control().panel.errorDialogOpen = true;
    EXPECT_TRUE(c.panelShowsError());
    EXPECT_TRUE(s.errorDialogOpen());
    app_->Control().panel.pauseStartTime = 1700000000;
    EXPECT_EQ(s.pauseTime(), 1700000000);
}

// The supervision's remote-mode time-out is recorded as event 101 from the last job's end, which is
// then cleared; with the event log off nothing is recorded.
TEST_F(KfwAppWiringTest, TheRemoteModeTimeOutIsRecordedFromTheLastJobsEnd) {
    app_->WireMachineControl();
    ZRFparm::Find("Settings.EventLog.RemoteModeTimeout").SetValue(5);
    std::atomic<int64_t>& began = app_->Control().panel.remoteTimeOutTime;
    const auto timeOut = app_->Control().Supervisor().peers.eventDialog;
    ZRFparm::Find("Settings.EventLog.EnableLog").SetValue(0);
    began = 1700000000;
    timeOut(33);
    EXPECT_TRUE(app_->ReadEvents().empty());
    ZRFparm::Find("Settings.EventLog.EnableLog").SetValue(1);
    timeOut(33);
    const std::vector<EventLogEntry> events = app_->ReadEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, 101);
    EXPECT_EQ(events[0].description, "Remote mode timeout");
    EXPECT_EQ(events[0].time, 1700000000);
    EXPECT_EQ(events[0].duration, 300);
    EXPECT_EQ(began.load(), 0);
}

// A test print's header names the machine by the manufacturing id of its information file (written
// by an independent writer) and parks by machine control's fault bits.
TEST_F(KfwAppWiringTest, TestPrintsReadTheMachinesIdAndFaultBits) {
    data_script::Make("info-order", "info.dat");
    app_->Data().LoadCounters();
    KfwTestPrintHost host(*app_);
    EXPECT_EQ(host.MachineInformation(), "MF-00042");
    app_->Control().machineFlags = 0x5;
    EXPECT_EQ(host.MachineStateWord(), 0x5u);
}

// Once the UI's loop has ended the operator sees the start-up page with the machine status 0 while the
// machine stops, whatever page was shown.
TEST_F(KfwAppWiringTest, TheRunsEndShowsTheStartupPageWithStatus0) {
    PageProbe probe(*app_);
    ASSERT_TRUE(probe.Show(LocalModePageName()));
    app_->SetStatus(ST_RUNNING);
    app_->ShowRunEnd(probe.Panel());
    probe.HandlePending();
    EXPECT_EQ(app_->Status().Get(), 0);
    EXPECT_EQ(probe.Shown(), "StartupPage");
}

// The application is the shell the pages ask while it lives: the dryer program's panel that a page
// shows is the one a test print's end closes (once), and no shell is left behind at its end.
TEST_F(KfwAppWiringTest, TheApplicationIsTheShellOfThePagesWhileItLives) {
    shell::Services* shell = shell::Current();
    ASSERT_EQ(shell, &app_->Shell());
    EXPECT_FALSE(shell->DryerPanelShown());
    EXPECT_FALSE(shell->ShowDryerPanel(true));
    KfwTestDrawSession session(*app_);
    EXPECT_TRUE(session.TakeWidget30Pending());
    EXPECT_FALSE(shell->DryerPanelShown());
    EXPECT_FALSE(session.TakeWidget30Pending());
    app_.reset();
    EXPECT_EQ(shell::Current(), nullptr);
}

// The head link reads a row's ink from the ink set: its ink name, its colour index and the colour's plain
// name (which names the waveform file); a row holds an ink only with a set ink and a colour.
TEST_F(KfwAppWiringTest, TheHeadLinkReadsARowsInkAndColourNameFromTheInkSet) {
    app_->HeadHost().SetCatalogue(app_->Catalogue());
    const struct {
        int colour;
        const char* ink;
        const char* colourName;
        bool hasInk;
    } rows[] = {{1, "InkA", "Black", true},
                {24, "InkB", "Flavine", true},
                {0, "InkC", "Unused", false},
                {5, "", "Golden Yellow", false}};
    for (int row = 0; row < static_cast<int>(std::size(rows)); ++row) {
        const std::string head = "InkSet.Color" + std::to_string(row + 1);
        ZRFparm::Find((head + ".ColorIndex").c_str()) = rows[row].colour;
        ZRFparm::Find((head + ".InkWaveform").c_str()).SetText(rows[row].ink);
    }
    for (int row = 0; row < static_cast<int>(std::size(rows)); ++row) {
        SCOPED_TRACE(row);
        const HeadLinkHost::RowInk ink = app_->HeadHost().InkOfRow(row);
        EXPECT_EQ(ink.inkName, rows[row].ink);
        EXPECT_EQ(ink.colorIndex, rows[row].colour);
        EXPECT_EQ(ink.colorName, rows[row].colourName);
        EXPECT_EQ(ink.hasInk, rows[row].hasInk);
    }
}

}  // namespace
