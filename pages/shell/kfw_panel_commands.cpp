// The main panel's handler for the commands that machine control posts besides the mode keys, and the
// move of the carriage to its home (the capping).
#include <algorithm>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/control/command_executor.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "machine/parms/machine_parameters.h"
#include "pages/kit/control_ids.h"
#include "pages/kit/controls.h"
#include "pages/shell/kfw_app.h"
#include "pages/shell/kfw_panel.h"
#include "printing/heads/head_link.h"

namespace {

constexpr int kMediaCodeControl = 173;
constexpr int kActiveHeadRows = 211;
constexpr int kLanguage = 231;
constexpr int kCleaningControl = 127;
constexpr int kMediaControl = 171;
constexpr int kZWaitSeconds = 30;
constexpr int kCarriageParkedOutput = 28;
constexpr int kLastModelWithoutCapping = 2;
constexpr int kLastPressureRollMode = 2;
constexpr int kFirstCleaning = 128, kLastCleaning = 130;

int LogSource() {
    return RegisterLogSource(GetLog(), "MainApp");
}

}  // namespace

bool KfwPanel::OtherCommand(KfwApp& app, int id, int param, bool async) {
    switch (id) {
        case panel_code::kPressureRollKey:
            OnEvent(panel_code::kPressureRoll, 1, false);
            return true;
        case panel_code::kBeltSpeedKeys:
            // The keypad's belt speed key acts as the feed speed's "more" control, held while pressed.
            AdjustWinderJogSpeed(app.Control(), control::kFeedSpeedMore, param != 0);
            return true;
        case panel_code::kUnwinderKeys:
        case panel_code::kUpdate:
            UpdatePages(false);
            return true;
        case panel_code::kNearEnd:
            if (!async) {
                // The unwinder is near its end while printing: the print pauses at once, and the carriage
                // parks once it and the belt have stopped.
                LogPrintf(GetLog(), LogSource(), "Pause and park");
                app.Control().EnterLocalMode(false);
                PostAsyncEvent(id, false);
                return true;
            }
            app.Control().Executor().WaitCommand(CMD_X_POSITION, MachineControl::kLocalWaitSeconds);
            app.Control().Executor().WaitCommand(CMD_Y_POSITION, MachineControl::kLocalWaitSeconds);
            MoveToHome(app, id);
            return true;
        case control::kHome:
            if (!async) {
                LogPrintf(GetLog(), LogSource(), "Move to home: start (%d)", id);
                if (!CarriageAway(app)) return true;
                PostAsyncEvent(id, false);
                return true;
            }
            MoveToHome(app, id);
            return true;
        case panel_code::kWarning:
            app.RecordEvent(event_dialog::kInkLow, param);
            return true;
        case panel_code::kFault:
            app.RecordEvent(event_dialog::kInkEnd, param);
            return true;
        case panel_code::kPressureRollMode:
            if (param >= 0 && param <= kLastPressureRollMode)
                app.Control().Plotter().movingRollMode = static_cast<uint8_t>(param);
            return true;
        case kActiveHeadRows:
            if (HeadLink* heads = app.Heads()) heads->ApplyActiveHeadRows();
            return true;
        case kLanguage:
            app.languages.SetLanguage(std::max(0, static_cast<int>(ZRFparm::ById(kLanguage).Value())));
            ShowPage(nullptr);
            return true;
        case kMediaCodeControl:
            app.RecordEvent(event_dialog::kMediaCode);
            ShowPage(nullptr);
            return true;
        default:
            if (TestDrawCommand(app, id)) return true;
            break;
    }
    if (id >= kFirstCleaning && id <= kLastCleaning) {
        CleanHeads(id, async);
        return true;
    }
    return Jog(id, async) || SettingPopup(id);
}

namespace {

// The pages that the navigation buttons show.
struct Destination {
    int id;
    const char* page;
};
constexpr Destination kDestinations[] = {
    {control::kLocalModePage, "LocalModePage"},
    {control::kSaveParameters, "LocalModePage"},
    {control::kEnvHistory, "Info_EnvHistory"},
    {control::kFirmware, "Info_Firmware"},
    {control::kInstalledHeads, "Info_Installed_Heads"},
    {control::kSetup, "GeneralSettings"},
    {control::kSettings, "GeneralSettings"},
    {control::kSystemSettings, "SystemSettings"},
    {control::kInkSet, "InkSet"},
    {control::kPasswords, "Passwords2"},
    {control::kParameters, "Diagnostics"},
    {control::kMotionDiagnostics, "Diagnostics"},
    {control::kHeadsLayout, "HeadsLayout2"},
    {control::kHeadsAlignment, "HeadsAlignment2"},
    {control::kHeadsVoltages, "HeadsVoltages"},
    {control::kMechanicalParameters, "MechanicalParametersTree"},
    {control::kInkSupplyParameters, "InkSupplyParms3"},
    {control::kAdvancedTests, "AdvancedTests"},
    {control::kHeadsDiagnostics, "HeadsDiagnostics"},
    {control::kLogViewer, "LogsPage"},
    {control::kLogFromParameters, "LogsPage"},
    {kCleaningControl, "Cleaning"},
    {kMediaControl, "MediaAndAlignments"},
};

}  // namespace

bool KfwPanel::Navigate(int id) {
    if (id == control::kInfo || id == control::kPrintedJobs) {
        // The job list may be switched off: the firmware page stands in for it.
        ShowPage(ZRFparm::Find("Settings.DisablePrintjobList").IsZero() ? "Info_PrintedJobs"
                                                                        : "Info_Firmware");
        return true;
    }
    for (const Destination& d : kDestinations) {
        if (d.id != id) continue;
        if (id == control::kLogViewer || id == control::kLogFromParameters) kit::SetLogPageOpener(id);
        // Leaving the parameters ends the Z axis's endurance test.
        printer::Printer* p = printer::Current();
        if (id == control::kSaveParameters && p != nullptr)
            p->SetRequest(printer::Request::ZDurabilityTest, 0, false);
        ShowPage(d.page);
        return true;
    }
    return false;
}

bool KfwPanel::CarriageAway(KfwApp& app) {
    return app.Control().GetStatus(status::kCappingClosed) == 0 && app.Status().Get() != ST_FIRST_SETUP;
}

// Every step waits for the machine, with the command's own bound; a failed step ends the move (machine
// control has reported its error).
void KfwPanel::MoveToHome(KfwApp& app, int id) {
    MachineControl& control = app.Control();
    CommandExecutor& executor = control.Executor();
    if (id != control::kHome) LogPrintf(GetLog(), LogSource(), "Move to home: start (%d)", id);
    if (!CarriageAway(app)) return;
    const int32_t capping = parm::Int(parm::kCappingPosition);
    const int32_t x = control.Plotter().xAxis.position;
    const bool printing = app.JobState().load() == JOB_PRINTING;
    if (x > capping) {
        LogPrintf(GetLog(), LogSource(), "Move to home: opening capping (x pos = %d, %d)", x, capping);
        if (control.GetStatus(status::kCappingOpen) == 0 &&
            executor.Command(kCommandWait + CMD_SET_CAPPING, {0}) == 0)
            return;
        control.SetOutput(kCarriageParkedOutput, 1);
        if (printing && control.peers.suspendPrinting) control.peers.suspendPrinting(true);
    }
    if (control.GetStatus(status::kCappingClosed) == 0) {
        LogPrintf(GetLog(), LogSource(), "Move to home: xpos");
        const int32_t speed =
            parm::Int(parm::kCarriageJogSpeed) * parm::Int(parm::kCarriageMaxSpeedRange) / 100;
        if (executor.Command(kCommandWait + CMD_X_POSITION, {capping, 0, speed}) == 0) return;
        LogPrintf(GetLog(), LogSource(), "Move to home: xpos done!");
    }
    if (app.Model().id > kLastModelWithoutCapping &&
        executor.Command(kCommandWait + CMD_SET_CAPPING, {1}) == 0)
        return;
    executor.WaitCommand(CMD_Z_POSITION, kZWaitSeconds);
    executor.Command(CMD_Z_POSITION,
                     {ZCounts(parm::Value(parm::kMediaHeadHeight)) + parm::Int(parm::kHeightOffset)});
    executor.WaitCommand(CMD_Z_POSITION, kZWaitSeconds);
    control.panel.parked = false;
    if (printing) control.panel.carriageMovedWhilePaused = true;
    control.SetOutput(kCarriageParkedOutput, 0);
    ShowPage(nullptr);
}
