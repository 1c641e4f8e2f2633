// The main panel's commands besides the mode keys: the navigation, the carriage's moves (home, the
// maintenance position) and the capping, the print area, the washer and anti-foam, and the posted codes
// of machine control.
#include <algorithm>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/control/carriage_home.h"
#include "machine/control/command_executor.h"
#include "machine/control/error_sink.h"
#include "machine/control/machine_control.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "machine/parms/machine_parameters.h"
#include "machine/parms/parameter_catalogue.h"
#include "pages/info/passwords_page.h"
#include "pages/kit/control_ids.h"
#include "pages/kit/controls.h"
#include "pages/operation/cleaning_page.h"
#include "pages/shell/kfw_panel.h"
#include "pages/shell/panel_host.h"
#include "pages/shell/shell_services.h"
#include "printing/heads/head_link.h"

namespace {

constexpr int kLastPressureRollMode = 2;
constexpr int kPrintStart = parm::kPrintStart, kPrintWidth = parm::kPrintWidth;
constexpr double kNarrowestPrint = 10;  // millimetres
constexpr int kAntiFoamShot = 5000;     // milliseconds
constexpr int kChannels = 8;

int LogSource() {
    return RegisterLogSource(GetLog(), "MainApp");
}

// A start at the machine's far edge moves back to leave the narrowest print on it.
void KeepStartOnMachine(ZRFparm& start, double machineWidth) {
    if (start.Value() > machineWidth - kNarrowestPrint)
        start.SetValue(std::max(0.0, machineWidth - kNarrowestPrint));
}

int Colours() {
    return std::clamp(static_cast<int>(ZRFparm::Find("HeadsLayout.NumberOfColors").Value()), 0, kChannels);
}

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
    {127, "Cleaning"},
    {171, "MediaAndAlignments"},
};

}  // namespace

void KfwPanel::Navigate(const Press& press) {
    const int id = press.id;
    if (id == control::kInfo || id == control::kPrintedJobs) {
        // The job list may be switched off: the firmware page stands in for it.
        ShowPage(ZRFparm::Find("Settings.DisablePrintjobList").IsZero() ? "Info_PrintedJobs"
                                                                        : "Info_Firmware");
        return;
    }
    for (const Destination& d : kDestinations) {
        if (d.id != id) continue;
        if (id == control::kLogViewer || id == control::kLogFromParameters) kit::SetLogPageOpener(id);
        // Leaving the parameters ends the Z axis's endurance test.
        printer::Printer* p = printer::Current();
        if (id == control::kSaveParameters && p != nullptr)
            p->SetRequest(printer::Request::ZDurabilityTest, 0, false);
        ShowPage(d.page);
        return;
    }
}

void KfwPanel::Update(const Press&) {
    UpdatePages(false);
}

void KfwPanel::BeltSpeedKeys(const Press& press) {
    // The keypad's belt speed key acts as the feed speed's "more" control, held while pressed.
    if (PanelHost* app = host_)
        AdjustWinderJogSpeed(app->Control(), control::kFeedSpeedMore, press.param != 0);
}

void KfwPanel::PressureRollMode(const Press& press) {
    PanelHost* app = host_;
    if (app != nullptr && press.param >= 0 && press.param <= kLastPressureRollMode)
        app->Control().Plotter().movingRollMode = static_cast<uint8_t>(press.param);
}

void KfwPanel::InkEvent(const Press& press) {
    if (PanelHost* app = host_)
        app->RecordEvent(press.id == panel_code::kWarning ? event_dialog::kInkLow : event_dialog::kInkEnd,
                         press.param);
}

void KfwPanel::TestDraw(const Press& press) {
    if (shell::Services* shell = shell::Current()) shell->RunTestDraw(press.id);
}

void KfwPanel::MediaCode(const Press&) {
    PanelHost* app = host_;
    if (app == nullptr) return;
    app->RecordEvent(event_dialog::kMediaCode);
    ShowPage(nullptr);
}

void KfwPanel::ActiveHeadRows(const Press&) {
    PanelHost* app = host_;
    if (HeadLink* heads = app != nullptr ? app->Heads() : nullptr) heads->ApplyActiveHeadRows();
}

void KfwPanel::Language(const Press& press) {
    PanelHost* app = host_;
    if (app == nullptr) return;
    ZRFapp::Instance->languages.SetLanguage(std::max(0, static_cast<int>(ZRFparm::ById(press.id).Value())));
    ShowPage(nullptr);
}

void KfwPanel::AddAccount(const Press& press) {
    UI_PAGE_Passwords2::AddAccount(*this, press.id);
}

// ---- The print area ----

void KfwPanel::PrintStartEdited(const Press&) {
    // The print area keeps its end: the width is what is left of it after the new start, and no more
    // than the machine has beside it (an end beyond the machine, kept from before, is cut).
    ZRFparm& start = ZRFparm::ById(kPrintStart);
    ZRFparm& width = ZRFparm::ById(kPrintWidth);
    const double machineWidth = ZRFparm::ById(parm::kPrintingWidth).Value();
    KeepStartOnMachine(start, machineWidth);
    double end = 0;
    if (PanelHost* app = host_) end = app->Control().panel.printEnd.load();
    const double room = machineWidth - start.Value();
    width.SetValue(std::max(kNarrowestPrint, std::min(end - start.Value(), room)));
    width.SetRange(kNarrowestPrint, room);
    Widget(kPrintStart)->UpdateFromParameter();
    Widget(kPrintWidth)->UpdateFromParameter();
}

void KfwPanel::PrintWidthEdited(const Press&) {
    if (PanelHost* app = host_)
        app->Control().panel.printEnd =
            ZRFparm::ById(kPrintStart).Value() + ZRFparm::ById(kPrintWidth).Value();
}

void KfwPanel::PrintingWidthEdited(const Press&) {
    PanelHost* app = host_;
    if (app == nullptr) return;
    if (ParameterCatalogue* catalogue = app->Catalogue()) catalogue->ApplyModelDefaults(false);
    // A narrower machine cuts the print area to what it can print: start and width stay on it.
    ZRFparm& start = ZRFparm::ById(kPrintStart);
    ZRFparm& width = ZRFparm::ById(kPrintWidth);
    const double machineWidth = ZRFparm::ById(parm::kPrintingWidth).Value();
    start.SetRange(0, machineWidth);
    KeepStartOnMachine(start, machineWidth);
    width.SetRange(kNarrowestPrint, machineWidth - start.Value());
    if (width.Value() > machineWidth - start.Value()) width.SetValue(machineWidth - start.Value());
    app->Control().panel.printEnd = start.Value() + width.Value();
    Widget(kPrintStart)->UpdateFromParameter();
    Widget(kPrintWidth)->UpdateFromParameter();
}

// ---- The carriage and the capping ----

bool KfwPanel::HomeStarts(const Press& press) {
    LogPrintf(GetLog(), LogSource(), "Move to home: start (%d)", press.id);
    PanelHost* app = host_;
    return app != nullptr && carriage_home::Away(app->Control(), app->Status().Get());
}

bool KfwPanel::NearEndStarts(const Press&) {
    PanelHost* app = host_;
    if (app == nullptr) return false;
    // The unwinder is near its end while printing, or a pause asks for the carriage to park: the print
    // pauses at once, and the carriage parks once it and the belt have stopped.
    LogPrintf(GetLog(), LogSource(), "Pause and park");
    app->Control().EnterLocalMode(false);
    return true;
}

void KfwPanel::MoveToHome(const Press& press) {
    PanelHost* app = host_;
    if (app == nullptr) return;
    MachineControl& machine = app->Control();
    if (press.id != control::kHome) {
        CommandExecutor& executor = machine.Executor();
        executor.WaitCommand(CMD_X_POSITION, MachineControl::kLocalWaitSeconds);
        executor.WaitCommand(CMD_Y_POSITION, MachineControl::kLocalWaitSeconds);
        LogPrintf(GetLog(), LogSource(), "Move to home: start (%d)", press.id);
    }
    if (carriage_home::Run(machine, {app->Status().Get(), app->Model().id, LogSource()})) ShowPage(nullptr);
}

void KfwPanel::Capping(const Press&) {
    PanelHost* app = host_;
    if (app == nullptr) return;
    MachineControl& control = app->Control();
    // Open capping closes, closed capping opens.
    const int32_t close = control.GetStatus(status::kCappingOpen) != 0 ? 1 : 0;
    if (control.Executor().Command(kCommandWait + CMD_SET_CAPPING, {close}) == 0) return;
    if (control.GetStatus(status::kCappingClosed) == 0) SetWidgetsEnabled(true, {control::kHome});
}

void KfwPanel::MaintenancePosition(const Press&) {
    PanelHost* app = host_;
    if (app == nullptr) return;
    CommandExecutor& executor = app->Control().Executor();
    if (executor.Command(kCommandWait + CMD_SET_CAPPING, {0}) == 0) return;
    const int32_t position =
        static_cast<int32_t>(ZRFparm::Find("Motion.Carriage.MaintenancePosition").Value());
    if (executor.Command(kCommandWait + CMD_X_POSITION, {position, 0, CarriageJogSpeed()}) == 0) return;
    ShowPage(nullptr);
}

void KfwPanel::CappingPumps(const Press&) {
    PanelHost* app = host_;
    if (app == nullptr) return;
    MachineControl& control = app->Control();
    // The pumps run under an open capping.
    if (control.GetStatus(status::kCappingClosed) != 0 &&
        control.Executor().Command(kCommandWait + CMD_SET_CAPPING, {0}) == 0)
        return;
    const int pumps = ZRFparm::ById(UI_PAGE_Cleaning::kCappingPumps).IsZero() ? 0 : 1;
    for (int c = 0; c < Colours(); ++c) control.SetOutput(output::kCappingPump + c, pumps);
    ShowPage(nullptr);
}

void KfwPanel::KeepCappingOpen(const Press&) {
    PanelHost* app = host_;
    if (app == nullptr || ZRFparm::ById(parm::kCappingKeptOpen).IsZero()) return;
    app->Control().Executor().Command(kCommandWait + CMD_SET_CAPPING, {0});
}

// ---- The washer ----

void KfwPanel::Washer(const Press&) {
    printer::Printer* p = printer::Current();
    if (p == nullptr) return;
    // The control has toggled the washer's switch. Up only while the belt moves the media (a job, a
    // forward feed): otherwise the job's or the feed's start raises it.
    const bool up = !ZRFparm::ById(UI_PAGE_Cleaning::kWasher).IsZero();
    if (!up) {
        p->MoveWasher(0);
        return;
    }
    if (p->JobState() != JOB_IDLE || p->Status(status::kMediaFeeding) > 0) p->MoveWasher(1);
}

void KfwPanel::AntiFoam(const Press& press) {
    // A momentary control: the shot starts at the press, not again at the release.
    if (GetWidget(press.id) != EmptyWidget() && !JogHeld(press.id)) return;
    if (printer::Printer* p = printer::Current()) p->StartAntiFoam(kAntiFoamShot);
}
