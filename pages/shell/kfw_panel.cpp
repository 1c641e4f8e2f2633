/*
 * Carries out the operator's panel actions: maintenance, media feed, local and remote mode,
 * pressure roll, abort, and the restoring of dropped backups. Most handlers reach the machine
 * through host_, which may be null, and then do nothing. Entering remote mode is a chain of steps
 * that can stop at the login or the pause reason, while entering local mode asks nothing. The
 * media feed is split in two: one method settles the direction in feedDirection_, the other sends
 * it to the machine.
 */
#include "pages/shell/kfw_panel.h"

#include <filesystem>
#include <memory>
#include <string>

#include "frameworklib/app/error_registry.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/control/command_executor.h"
#include "machine/control/error_sink.h"
#include "machine/control/machine_control.h"
#include "machine/control/machine_lifecycle.h"
#include "machine/control/machine_settings.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_model.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "machine/model/model_table.h"
#include "oslayer/ui/dropped_file.h"
#include "pages/info/general_settings.h"
#include "pages/info/passwords_page.h"
#include "pages/kit/control_ids.h"
#include "pages/kit/controls.h"
#include "pages/operation/mode_pages.h"
#include "pages/operation/startup_page.h"
#include "pages/shell/panel_host.h"
#include "pages/shell/shell_services.h"
#include "printing/engine/print_engine.h"

namespace {

constexpr int kMaintenanceEvent = 122;
constexpr int kServiceLevel = 5;
constexpr unsigned kRestartKind = 2;  // machine control restarts in the background

// The printer's application; none where another application object stands (the page tests').
// A job runs: neither idle nor already being aborted.
bool JobActive(PanelHost& app) {
    // Read once, so that both comparisons judge the same state even if the job changes in between.
    const int32_t state = app.JobState().load();
    return state != JOB_IDLE && state != JOB_ABORTING;
}

// The job is aborted unless it ended meanwhile: an idle machine never becomes "aborting".
void RequestAbort(PanelHost& app) {
    app.Printer().RequestAbort();
}

// The machine's pressure-roll switch; null on a machine without one.
ZRFparm* PressureRollSwitch() {
    // ById returns a reference even for an id the machine does not have, namely the shared scratch
    // parameter. Comparing addresses detects that, and callers must check for null before they use
    // the switch.
    ZRFparm& roll = ZRFparm::ById(panel_code::kPressureRoll);
    return &roll == &ParmScratch() ? nullptr : &roll;
}

}  // namespace

KfwPanel::KfwPanel(os::Clock& clock, PanelHost* host) : ZRFpanel(clock), host_(host) {
    SetGeometry(800, 600, 8, 10);
}

// The emergency picture, the boot image of each table row with this model's id, and six LED
// colours, named like "Led_Round[13,13]#FF00FF00". A model without a row gets seven names.
std::vector<std::string> KfwPanel::PanelBitmapNames(int model) {
    std::vector<std::string> names = {"Emergency"};
    for (const ModelInfo& row : ModelTable())
        if (row.id == model) names.emplace_back(row.bootImage);
    for (const char* colour : {"#80C0C0C0", "#FF00FF00", "#FFFF0000", "#FFFFFF00", "#FF0000FF", "#FFC0C0C0"})
        names.push_back(std::string("Led_Round[13,13]") + colour);
    return names;
}

void KfwPanel::OnInit() {
    // The pictures that the pages draw of the panel's are loaded once, at the start.
    const printer::Printer* p = printer::Current();
    for (const std::string& name : PanelBitmapNames(p != nullptr ? p->Model() : -1))
        bitmaps_.push_back(GetSkinBitmap(name, true, false));
    ShowPage(StartupPageName());
    StartRemotePanel(1);
}

void KfwPanel::OnRefresh() {
    PanelHost* app = host_;
    if (app == nullptr) return;
    MachineControl& control = app->Control();
    control.ApplyMotionSettings(true);
    control.Settings().ApplyChannelSettings(true, false);
    // The local shared_ptr keeps the semaphore alive during the release; the pointer is null when
    // there is none to wake.
    if (const std::shared_ptr<os::Semaphore> wake = app->Status().Semaphore()) wake->release();
}

// A double tap stands for the standby control, but only on the local mode page. The page is read
// after the base class has handled the tap.
void KfwPanel::OnDoubleTap(int flags, int x, int y) {
    ZRFpanel::OnDoubleTap(flags, x, y);
    const ZRFpage* page = CurrentPage();
    if (page != nullptr && page->Name() == LocalModePageName()) DispatchWidgetEvent(control::kStandby);
}

void KfwPanel::HandleMessage(os::ui::Message& message) {
    if (message.id != os::ui::kDropFileMessage) {
        ZRFpanel::HandleMessage(message);
        return;
    }
    // The payload is owned from here on and freed at the end of the statement; a message without
    // one is ignored.
    if (const std::unique_ptr<std::string> path = os::ui::takePayload<std::string>(message))
        RestoreDroppedFile(*path);
}

// Returns true only when the backup was restored. A file of another kind is refused without a log
// line, a failed restore is logged with its reason.
bool KfwPanel::RestoreDroppedFile(const std::string& path) {
    PanelHost* app = host_;
    // The extension is looked for in the file name alone, so a directory called "old.vqbk" does
    // not make its files count as backups.
    const std::string name = std::filesystem::path(path).filename().string();
    if (app == nullptr || (name.find(".vqx") == std::string::npos && name.find(".vqbk") == std::string::npos))
        return false;
    std::string error;
    const int source = RegisterLogSource(GetLog(), "MainApp");
    LogPrintf(GetLog(), source, "Restoring the dropped backup %s", path.c_str());
    if (!ZRFapp::Instance->AppRestoreBackup(path, {}, error)) {
        LogPrintf(GetLog(), source, "The dropped backup was not restored: %s", error.c_str());
        return false;
    }
    ShowPage(nullptr);
    return true;
}

void KfwPanel::EnterMaintenance(const Press&) {
    PanelHost* app = host_;
    if (app == nullptr) return;
    app->AddEvent(kMaintenanceEvent, "Entering maintenance mode", "");
    app->SetStatus(ST_MAINTENANCE);
    ShowPage("Diagnostics");
}

void KfwPanel::ExitMaintenance(const Press&) {
    PanelHost* app = host_;
    if (app == nullptr) return;
    if (ZRFapp::Instance->accounts.CurrentLevel() < kServiceLevel) Login(false);
    app->Control().Lifecycle().Lifecycle(kRestartKind);
}

// Settles feedDirection_ for MediaFeed to send: 1 forward, -1 backward, 0 stop. A false result
// means the feed was refused, and the stored direction is left as it was.
bool KfwPanel::MediaFeedStarts(const Press& press) {
    PanelHost* app = host_;
    if (app == nullptr) return false;
    MachineControl& control = app->Control();
    // Models 3 and above feed only in local mode; the stop always runs.
    if (press.id != panel_code::kMediaFeedStop && !IsLegacyModel(control.Plotter().modelId) &&
        control.IsRemoteMode())
        return false;
    // The stop code gets -1 here too, which has no effect because feeding is then false and 0 is
    // stored.
    const int direction = press.id == panel_code::kMediaFeedForward ? 1 : -1;
    // A posted code (a unit's key) feeds while its argument says so. The panel's button, lit while the
    // media feeds its way, starts the feed and stops it when pressed again; only it asks about the
    // pressure roll, a unit's key feeds at once.
    const bool button = press.param == 0 && JogHeld(press.id);
    // With the media at rest (status 0), the forward button finds 0 != 1 and feeds. Pressed again
    // at status 1 it finds 1 != 1 false and stops. The backward button pressed at status 1 finds 1
    // != -1 and reverses the feed without a stop between.
    const bool feeding =
        press.id != panel_code::kMediaFeedStop &&
        (press.param != 0 || (button && control.GetStatus(status::kMediaFeeding) != direction));
    if (press.id == panel_code::kMediaFeedForward && button && feeding) OfferPressureRollOnce(*app);
    feedDirection_ = feeding ? direction : 0;
    return true;
}

void KfwPanel::MediaFeed(const Press&) {
    // A stored direction of 0 goes out as the same command and stops the feed.
    CTRL_Command(CMD_MEDIA_FEED | kCommandWait, {feedDirection_.load()});
    ShowPage(nullptr);
}

// With a host the mark lives in machine control's panel state, otherwise in the panel itself.
// OnPostedPayload sets it by exchange, so that only one error box is open at a time.
std::atomic<bool>& KfwPanel::ErrorMark() const {
    PanelHost* app = host_;
    return app != nullptr ? app->Control().panel.errorDialogOpen : errorBoxOpen_;
}

bool KfwPanel::AskYesNo(ZRFpanel& panel, const char* text) {
    return kit::AskYesNo(panel, text);
}

// ShowDryerPanel returns whether the panel was shown before. The peers are therefore told only
// when it really closes, and ShowError uses the result to decide whether to show the page again.
bool KfwPanel::CloseRemotePanel() {
    shell::Services* shell = shell::Current();
    if (shell == nullptr || !shell->ShowDryerPanel(false)) return false;
    NotifyWidgetPeers(panel_code::kCloseRemotePanel, 1);
    return true;
}

void KfwPanel::EnterLocalMode(PanelHost& app) {
    app.Control().EnterLocalMode(true);
    CloseRemotePanel();
    ShowPage(LocalModePageName());
}

void KfwPanel::Local(const Press&) {
    if (PanelHost* app = host_) EnterLocalMode(*app);
}

void KfwPanel::Pause(const Press&) {
    PanelHost* app = host_;
    if (app == nullptr) return;
    MachineControl& control = app->Control();
    // Outside remote mode there is no printing to pause, so the button only stops the media feed.
    if (!control.IsRemoteMode()) {
        OnEvent(panel_code::kMediaFeedStop, 0, false);
        return;
    }
    LogPrintf(GetLog(), RegisterLogSource(GetLog(), "MainApp"),
              "EnterLocalMode due to Front/Rear Pause Button pressed");
    control.EnterLocalMode(true);
    // Local mode is entered in any case; in the halt status the page on show stays.
    if (app->Status().Get() != ST_HALT_STATUS) ShowPage(LocalModePageName());
}

// Each step that can refuse comes before EnterRemoteMode, so a cancelled login or pause reason
// leaves the machine in local mode. The media feed has been stopped and the dryer panel closed by
// then.
void KfwPanel::Remote(const Press&) {
    PanelHost* app = host_;
    if (app == nullptr || app->Control().IsRemoteMode()) return;
    CTRL_Command(CMD_MEDIA_FEED | kCommandWait, {0});
    CloseRemotePanel();
    if (ZRFparm::Find("Options.LoginRequiredToPrint") && ZRFapp::Instance->accounts.CurrentLevel() == 0) {
        Login(true);
        // The level is read again because the login may have been cancelled; without a user the
        // option forbids printing.
        if (ZRFapp::Instance->accounts.CurrentLevel() == 0) return;
    }
    OfferPressureRoll(*app);
    if (!PauseReasonDialog(*app)) return;
    app->Control().EnterRemoteMode();
    ShowPage(app->TestPrintRunning() ? "TestPrintPage" : RemoteModePageName());
}

void KfwPanel::OfferPressureRoll(PanelHost& app) {
    const ZRFparm* roll = PressureRollSwitch();
    const PrintEngine* engine = app.Engine();
    const bool testJob = engine != nullptr && engine->JobFlags() != 0;
    // The question is asked only when the roll exists and is off, no test job is set, machine
    // control is in use, the roll option is on and the request is not disabled. The null test must
    // come first, as the next one dereferences the switch.
    if (roll == nullptr || !roll->IsZero() || testJob || app.Control().Options().noCtrl ||
        ZRFparm::Find("Options.PressureRoll").IsZero() ||
        !ZRFparm::Find("Options.DisablePressureRollRequest").IsZero())
        return;
    // Sends 1, the one value on which PressureRoll changes the switch.
    if (AskYesNo(*this, "<Enable pressure roll ?>")) OnEvent(panel_code::kPressureRoll, 1, false);
}

// Locked in glue mode, or while a machine flag within the panel's warning mask is set.
bool KfwPanel::PressureRollLocked(PanelHost& app) {
    MachineControl& control = app.Control();
    return !ZRFparm::ById(UI_PAGE_GeneralSettings::kGlueMode).IsZero() ||
           (control.machineFlags.load() & control.Lifecycle().PanelWarningMask.load()) != 0;
}

void KfwPanel::PressureRollKey(const Press&) {
    OnEvent(panel_code::kPressureRoll, 1, false);
}

void KfwPanel::PressureRoll(const Press& press) {
    PanelHost* app = host_;
    if (app == nullptr) return;
    // The lock is tested before the parameter of the press, so any press while locked switches the
    // roll off.
    if (PressureRollLocked(*app)) {
        ReleasePressureRoll(*app);
        return;
    }
    // On models 12 and 13 the roll's heater, while it runs, takes the roll's requests: the roll stays.
    if (model::kVqk20Config.Has(app->Model().id) &&
        !ZRFparm::Find("Status.PressureRollTemperatureSetpoint").IsZero()) {
        app->Control().panel.rollHeaterRequest = true;
        return;
    }
    if (press.param == 1) SwitchPressureRoll();
}

void KfwPanel::SwitchPressureRoll() {
    ZRFparm* roll = PressureRollSwitch();
    if (roll == nullptr) return;
    // Zero becomes 1 and any other value becomes 0.
    roll->SetValue(roll->IsZero() ? 1 : 0);
    Widget(panel_code::kPressureRoll)->UpdateFromParameter();
}

void KfwPanel::ReleasePressureRoll(PanelHost& app) {
    // Cleared ahead of the null test, so the heater request also goes on a machine without a roll
    // switch.
    app.Control().panel.rollHeaterRequest = false;
    ZRFparm* roll = PressureRollSwitch();
    if (roll == nullptr) return;
    roll->SetValue(0);
    Widget(panel_code::kPressureRoll)->UpdateFromParameter();
}

void KfwPanel::Abort(const Press&) {
    PanelHost* app = host_;
    if (app == nullptr || !JobActive(*app)) return;
    CloseRemotePanel();
    const PrintEngine* engine = app->Engine();
    if (engine != nullptr && engine->JobFlags() != 0) {
        RequestAbort(*app);  // a test job of the printer's own: no question
        return;
    }
    // Local mode comes before the question, so the machine is already out of remote mode while the
    // operator decides. Answering no keeps the job but does not return to remote mode.
    app->Control().EnterLocalMode(true);
    if (AskYesNo(*this, "<Abort current job?>")) RequestAbort(*app);
}

void KfwPanel::CloseRemotePanelPressed(const Press&) {
    // Unlike CloseRemotePanel this does not notify the widget peers, and the page is shown again
    // whether or not the panel was open.
    if (shell::Services* shell = shell::Current()) shell->ShowDryerPanel(false);
    ShowPage(nullptr);
}

void KfwPanel::Speed(const Press&) {
    ToggleSpeed();
}

// Translates the code that ended the panel's loop into an exit code. Loop code 0, which the error
// dialog's power off uses, gives 2, and loop code 5 gives 1. Code 2 gives 0, or -1 on a simulator,
// and codes without a case, such as 1 or 4, give 0.
int KfwPanel::ExitCodeOf(int loopCode, bool simulator) {
    switch (loopCode) {
        case 0:
            return 2;
        case 2:
            return simulator ? -1 : 0;
        case 3:
        case kEndRestartDelayed:
            return 3;
        case 5:
            return 1;
        default:
            return 0;
    }
}
