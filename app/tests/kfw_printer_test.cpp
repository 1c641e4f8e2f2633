// The printer's seam over the real program: what the pages read of machine control, the safety
// controller and the job, and what their commands do to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/adapters/kfw_rip.h"
#include "app/kfw_app.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/control/command_executor.h"
#include "machine/control/machine_lifecycle.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "oslayer/time/clock.h"
#include "pages/kit/control_ids.h"
#include "pages/operation/mode_pages.h"
#include "pages/operation/startup_page.h"
#include "pages/tests/kfw_app_fixture.h"
#include "pages/tests/page_probe.h"
#include "printing/ports/status_port.h"

using namespace std::chrono_literals;

namespace {

TEST(KfwPrinterTest, TheApplicationIsTheCurrentPrinterWhileItLives) {
    WorkFolder folder("kfw_printer_current");
    const printer::Printer* before = printer::Current();
    {
        KfwApp app;
        EXPECT_EQ(printer::Current(), &app.Printer());
        {
            printer::FakePrinter fake;
            EXPECT_EQ(printer::Current(), &fake);
        }
        EXPECT_EQ(printer::Current(), &app.Printer());
    }
    EXPECT_EQ(printer::Current(), before);
}

// Machine control that could not start, or whose loop a fieldbus error ended, is the error status for the
// pages and the RIP's status port, whatever the machine status was; with machine control off it never is.
TEST(KfwPrinterTest, LostMachineControlIsTheErrorStatus) {
    WorkFolder folder("kfw_printer_lost");
    KfwApp app;
    KfwRipHost rip(app);
    app.SetStatus(ST_RUNNING);
    ControlOptions on;
    on.noCtrl = false;
    app.Control().SetOptions(on);
    EXPECT_EQ(app.Printer().MachineState(), ST_RUNNING);
    app.Control().Lifecycle().StartFailed = true;
    EXPECT_EQ(app.Printer().MachineState(), ST_ERROR);
    EXPECT_EQ(rip.MachineStatus(), ST_ERROR);
    ControlOptions off;
    off.noCtrl = true;
    app.Control().SetOptions(off);
    EXPECT_EQ(app.Printer().MachineState(), ST_RUNNING);
    app.Control().Lifecycle().StartFailed = false;
}

// While an error waits for the operator's acknowledgement nothing moves: the RIP's status port reports
// the error status (code 6) of a running machine, and the pages keep the machine status, as their box is
// up. The acknowledgement brings the running status back; a machine that is not running keeps its own.
TEST(KfwPrinterTest, AnErrorWaitingForTheOperatorIsTheErrorStatusOfThePorts) {
    WorkFolder folder("kfw_printer_pending");
    KfwApp app;
    KfwRipHost rip(app);
    CTRL_Executor().CreateOwnEvents();
    CTRL_ResetErrorEvent();
    app.SetStatus(ST_RUNNING);
    app.Control().EnterRemoteMode();
    EXPECT_EQ(ripports::BuildStatusReply(1, rip)[2], 8);

    ErrorRecord garbage;
    garbage.code = 248, garbage.sub1 = 2, garbage.codeText = "#248:2";
    garbage.text = "<RIP command error>|<Incomplete sequence>";
    ASSERT_TRUE(app.SetError(&garbage));
    EXPECT_EQ(rip.MachineStatus(), ST_ERROR);
    EXPECT_EQ(ripports::BuildStatusReply(1, rip)[2], 6);
    EXPECT_EQ(app.Printer().MachineState(), ST_RUNNING);
    const std::optional<PendingErrorCodes> pending = app.Control().Executor().PendingError();
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->code, 248);
    EXPECT_EQ(pending->sub1, 2);
    app.SetStatus(ST_INIT_REQUIRED);
    EXPECT_EQ(rip.MachineStatus(), ST_INIT_REQUIRED);

    app.SetStatus(ST_RUNNING);
    CTRL_ResetErrorEvent();  // the operator's acknowledgement
    EXPECT_EQ(rip.MachineStatus(), ST_RUNNING);
    EXPECT_EQ(ripports::BuildStatusReply(1, rip)[2], 8);
    app.Control().EnterLocalMode(false);
}

// The safety controller's state and the external units as the start-up page reads them; the controller
// counts only on models 12 and 13 with it enabled.
TEST(KfwPrinterTest, TheSafetyStateIsCopiedFromTheMachine) {
    WorkFolder folder("kfw_printer_safety");
    ZRFparm::ResetStore();
    os::TestClock clock{false};
    ZRFparm::SetSaveClock(clock);  // nothing is saved
    KfwApp app;
    app.Model().id = model::kVqk20;
    app.AppCreateParameters();
    ZRFparm::Load();
    PLOTTER& plotter = app.Control().Plotter();
    SafetyBlock& block = plotter.safety;
    ExternalDevice& dryer = plotter.externalDevices[3];
    static constexpr std::array<const char*, 8> failureTexts{"", "", "", "", "<Unwinder failure>"};
    block.unitFailureTexts = &failureTexts;
    block.restartEnabled = 1;
    block.operational = 1;
    block.externalFailure = 1;
    block.coverHaltText = "<Front cover open>";
    dryer.emergencyText = "<Emergency from dryer>";
    dryer.name = "<Dryer left emergency button>";
    dryer.flags = 0x5;

    printer::Printer& printer = app.Printer();
    ZRFparm::Find("Devices.Enable.SafetyPLC").SetValue(1);
    printer::SafetyState safety = printer.Safety();
    EXPECT_TRUE(safety.controller);
    EXPECT_TRUE(safety.restartEnabled);
    EXPECT_FALSE(safety.busOk);
    EXPECT_TRUE(safety.operational && safety.externalFailure);
    EXPECT_EQ(safety.units[3].flags, 0x5);
    EXPECT_EQ(
        safety.units[3].emergencyTexts,
        (std::array<std::string, 5>{"<Emergency from dryer>", "<Dryer left emergency button>", "", "", ""}));
    EXPECT_EQ(safety.unitFailureTexts[4], "<Unwinder failure>");
    EXPECT_EQ(safety.unitFailureTexts[0], "");
    EXPECT_EQ(safety.coversText, "<Front cover open>");
    EXPECT_EQ(safety.rollCoverText, "<Pressure roll cover open!>");
    ZRFparm::Find("Devices.Enable.SafetyPLC").SetValue(0);
    EXPECT_FALSE(printer.Safety().controller);
    app.Model().id = model::kVq3;
    ZRFparm::Find("Devices.Enable.SafetyPLC").SetValue(1);
    EXPECT_FALSE(printer.Safety().controller);

    // The plotter is the process's: back to how the other tests find it.
    block.restartEnabled = block.operational = block.externalFailure = 0;
    block.unitFailureTexts = nullptr;
    block.coverHaltText = "<Covers open!>";
    dryer.emergencyText = "";
    dryer.name = "";
    dryer.flags = 0;
    ZRFparm::ResetStore();
}

TEST(KfwPrinterTest, StatusesWarningsAndRequestsReachMachineControl) {
    WorkFolder folder("kfw_printer_commands");
    KfwApp app;
    printer::Printer& printer = app.Printer();
    PLOTTER& plotter = app.Control().Plotter();
    plotter.haltInput = 1;
    EXPECT_NE(printer.Status(status::kEmergency), 0);
    plotter.haltInput = 0;
    EXPECT_EQ(printer.Status(status::kEmergency), 0);

    printer.SetWarning(0x5, true);
    printer.SetWarning(0x1, false);
    EXPECT_EQ(app.Control().machineFlags.load(), 0x4u);
    printer.IgnoreWarning(0x400, true);
    EXPECT_EQ(printer.CurrentWarnings().ignored, 0x400u);
    printer.IgnoreWarning(0x400, false);
    EXPECT_EQ(app.Control().Lifecycle().IgnoredWarnings.load(), 0u);
    app.Control().machineFlags = 0;

    printer.SetRequest(printer::Request::ForceLoading, 2, true);
    EXPECT_EQ(plotter.inkSupply.forceLoading[2].load(), 1);
    EXPECT_TRUE(printer.RequestSet(printer::Request::ForceLoading, 2));
    // A channel out of range changes nothing and reads as not set.
    printer.SetRequest(printer::Request::ForceLoading, 8, true);
    printer.SetRequest(printer::Request::ForceLoading, -1, true);
    EXPECT_FALSE(printer.RequestSet(printer::Request::ForceLoading, 8));
    printer.SetRequest(printer::Request::ForceLoading, 2, false);
    EXPECT_EQ(plotter.inkSupply.forceLoading[2].load(), 0);
    // Without a print loop there is no blade-cleaning request to set.
    printer.SetRequest(printer::Request::BladeCleaning, 0, true);
    EXPECT_FALSE(printer.RequestSet(printer::Request::BladeCleaning));
    printer.SetRequest(printer::Request::PowerOffAllowed, 0, true);
    EXPECT_TRUE(printer.RequestSet(printer::Request::PowerOffAllowed));
}

// Without a print engine the abort marks a running job as aborting; an idle machine stays idle.
TEST(KfwPrinterTest, AnAbortNeverMakesAnIdleMachineAborting) {
    WorkFolder folder("kfw_printer_abort");
    KfwApp app;
    app.Printer().RequestAbort();
    EXPECT_EQ(app.JobState().load(), JOB_IDLE);
    app.JobState() = JOB_PRINTING;
    app.Printer().RequestAbort();
    EXPECT_EQ(app.JobState().load(), JOB_ABORTING);
}

// The identity set through the printer lands in "info.dat" (16 bytes of id, the installation date, 16
// bytes of order number), read back here byte by byte; the versions are the application's.
TEST(KfwPrinterTest, TheMachineInfoSetIsSavedAndTheIdentityReadsTheApplication) {
    WorkFolder folder("kfw_printer_identity");
    KfwApp app;
    app.Data().UpdateInfo([](MachineInfo& info) { info.installationDate = 0x01020304; });
    ASSERT_TRUE(app.Printer().SetMachineInfo("M-9", "O-77"));
    const std::string file = WorkFolder::Read("info.dat");
    ASSERT_EQ(file.size(), 36u);
    EXPECT_EQ(file.substr(0, 4), std::string("M-9\0", 4));
    EXPECT_EQ(file.substr(16, 4), "\x04\x03\x02\x01");
    EXPECT_EQ(file.substr(20, 5), std::string("O-77\0", 5));
    app.AddVersion("Web test part", "9.9");
    const std::vector<std::string> versions = app.Printer().MachineIdentity().versions;
    EXPECT_NE(std::find(versions.begin(), versions.end(), "Web test part: 9.9"), versions.end());
}

// The start-up page's Initialize on the real program: one initialisation, which ends with the machine
// running.
TEST(KfwPrinterTest, InitializeOnTheStartupPageStartsOneInitialisationThatEndsRunning) {
    WorkFolder folder("kfw_printer_initialize");
    KfwApp app;
    ControlOptions options;
    options.noCtrl = true;  // the initialisation finds nothing to move
    app.Control().SetOptions(options);
    // The program's run ties the lifecycle's status to the application's.
    app.Control().Lifecycle().host.status = [&app] { return app.Status().Get(); };
    app.Control().Lifecycle().host.setStatus = [&app](int32_t status) { app.SetStatus(status); };
    app.Control().Lifecycle().host.replaceStatus = [&app](int32_t expected, int32_t status) {
        return app.Status().Replace(expected, status);
    };
    app.SetStatus(ST_INIT_REQUIRED);
    app.Control().MachineControlReady = true;
    PageProbe probe(app);
    ASSERT_TRUE(probe.Show(StartupPageName()));
    ASSERT_TRUE(probe.Press(control::kInitialize));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (app.Status().Get() != ST_RUNNING && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(app.Status().Get(), ST_RUNNING);
    app.Control().Lifecycle().Join();
}

// The status bar's pressure-roll switch takes no input while a warning under machine control's roll mask
// for that page (the roll's protection, as the start-up sets it) is set.
TEST(KfwPrinterTest, TheRollsProtectionOpenLocksThePressureRollSwitch) {
    WorkFolder folder("kfw_printer_roll_lock");
    static os::TestClock clock(false);  // the parameter store keeps it
    std::unique_ptr<KfwApp> app = MakeLoadedApp(clock, model::kVqk20);
    ZRFparm::Find("Options.PressureRoll").SetValue(1);
    MachineControl& control = app->Control();
    control.Lifecycle().StatusPageWarningMask = MachineLifecycle::kStatusPageWarningMask;
    {
        PageProbe probe(*app);
        ASSERT_TRUE(probe.Show(LocalModePageName()));
        for (const uint32_t flags : {0x0u, 0x2u, 0x1u}) {
            SCOPED_TRACE(flags);
            control.machineFlags = flags;
            probe.Update();
            ASSERT_TRUE(probe.Find(panel_code::kPressureRoll));
            EXPECT_EQ(probe.Find(panel_code::kPressureRoll)->enabled, flags != 0x2u);
        }
    }
    app.reset();
    ZRFparm::ResetStore();
}

// From the initialisation's end the media meter counts the belt: metres = counts x 25.4 / counts per
// inch / 1000, from the count at its start.
TEST(KfwPrinterTest, TheMediaMeterCountsTheBeltFromItsStart) {
    WorkFolder folder("kfw_printer_meter");
    KfwApp app;
    EXPECT_FALSE(app.Control().meterCounter.Active());
    app.StartMeterCounter(5000);
    EXPECT_TRUE(app.Control().meterCounter.Active());
    app.Control().meterCounter.Update(5000 + 39370, 1000);
    EXPECT_NEAR(app.MediaMetres(), 39370 * 25.4 / 1000 / 1000, 1e-4);
}

}  // namespace

namespace {

// The information page's commands on the real program: a parameters backup written to a drive folder
// and restored from it brings the stored values back (what the program loads at its next start), and is
// refused while a job runs; the identity's fields are cut to what "info.dat" holds (bytes read back);
// a counter reset clears its set and saves it.
TEST(KfwPrinterTest, BackupRestoreIdentityAndCountersOfTheInformationPage) {
    WorkFolder folder("kfw_printer_backup");
    os::TestClock clock(false);
    std::unique_ptr<KfwApp> app = MakeLoadedApp(clock, model::kVq3);
    ZRFparm& name = ZRFparm::Find("Settings.PrinterName");
    ASSERT_TRUE(name.SetText("Before", false));
    ASSERT_TRUE(ZRFparm::Save(true));
    const std::filesystem::path backup = folder.path() / "drive_d" / "VQ3 231115.vqbk";
    std::filesystem::create_directories(backup.parent_path());
    ASSERT_TRUE(app->Printer().WriteBackup(backup));
    ASSERT_GT(std::filesystem::file_size(backup), 0u);
    EXPECT_FALSE(app->Printer().WriteBackup(folder.path() / "drive_e" / "missing" / "x.vqbk"));

    ASSERT_TRUE(name.SetText("After", false));
    ASSERT_TRUE(ZRFparm::Save(true));
    ASSERT_STREQ(ZRFparm::ReadFromFile("Settings.PrinterName"), "After");
    app->JobState() = JOB_PRINTING;
    EXPECT_FALSE(app->Printer().RestoreBackup(backup)) << "refused while a job runs";
    EXPECT_STREQ(ZRFparm::ReadFromFile("Settings.PrinterName"), "After");
    app->JobState() = JOB_IDLE;
    ASSERT_TRUE(app->Printer().RestoreBackup(backup));
    EXPECT_STREQ(ZRFparm::ReadFromFile("Settings.PrinterName"), "Before");

    ASSERT_TRUE(app->Printer().SetMachineInfo("ABCDEFGHIJKLMNOPQRST", "0123456789abcdefXYZ"));
    ASSERT_TRUE(app->Printer().SetInstallationDate(0x0A0B0C0D));
    const std::string info = WorkFolder::Read("info.dat");
    ASSERT_EQ(info.size(), 36u);
    EXPECT_EQ(info.substr(0, 16), std::string("ABCDEFGHIJKLMNO\0", 16));
    EXPECT_EQ(info.substr(16, 4), "\x0D\x0C\x0B\x0A");
    EXPECT_EQ(info.substr(20, 16), std::string("0123456789abcde\0", 16));
    EXPECT_EQ(app->Printer().Info().manufacturingId, "ABCDEFGHIJKLMNO");

    app->Data().UpdateCounters([](MachineCounters& c) {
        c.carriageScans = 7;
        c.scannedLength = 70;
        c.printedMetres = 5;
    });
    ASSERT_TRUE(app->Printer().ResetCounters(printer::CounterSet::CarriageScans));
    EXPECT_EQ(app->Printer().Counters().carriageScans, 0);
    EXPECT_EQ(app->Printer().Counters().scannedLength, 0);
    EXPECT_EQ(app->Printer().Counters().printedMetres, 5) << "the other sets stay";
    EXPECT_TRUE(std::filesystem::exists("counters2.dat"));
    ZRFparm::ResetStore();
}

}  // namespace
