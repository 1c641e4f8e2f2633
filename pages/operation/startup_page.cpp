/*
 * Shows the machine's state until it runs, then hands over to the local-mode page. BuildControls
 * picks the controls from the printer's present state and binds the change watches to that same
 * state. OnUpdate compares the watches with the state again and asks for a rebuild on a
 * difference; without one it refreshes the status line and the safety controller's texts in place.
 * A changed controller version restarts machine control, while a new simulator model or a restored
 * backup ends the panel's loop with the restart code.
 */
#include "pages/operation/startup_page.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/system/files.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_popup.h"
#include "frameworklib/ui/zrf_skin.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "machine/model/model_table.h"
#include "oslayer/fs/paths.h"
#include "pages/kit/control_ids.h"
#include "pages/kit/controls.h"
#include "pages/operation/mode_pages.h"

namespace {

constexpr const char* kName = "StartupPage";
// The page the PMU test mode runs on.
constexpr const char* kPmuTestPage = "InkSupplyParms3";
// The updates in the PMU test mode before its page is shown.
constexpr int kPmuTestUpdates = 4;
// "Options.SafetyPLCvers": the configuration version the controller had at the last start.
constexpr int32_t kStoredSafetyVersion = 80;
constexpr int kSafetyVersionError = 206;
// "Settings.Simulator.Model"
constexpr int32_t kSimulatorModel = 6;
// The main window's loop ends with this code to start the program again.
constexpr int kRestartCode = 2;
constexpr auto kRestartPause = std::chrono::milliseconds(2000);

// Ids of the page's own controls.
constexpr int kMaintenance = 2;
constexpr int kEmergencyIcon = 3;
constexpr int kTeach = 4;
constexpr int kSafetyTextFirst = 1628;
constexpr int kYellowTextLast = 1659;  // the controller's lines and the two bus texts
constexpr int kBusText = 1657;

// The statuses that stop the machine.
constexpr status::Id kSafetyStatuses[] = {status::kEmergency, status::kCoversOpen, status::kRollCoverOpen};

constexpr uint32_t kHoldThreeSeconds = kStyleHoldToSwitchOn | kStyleHoldToSwitchOff;
constexpr uint32_t kSmallButton = kKindButton | UI_CENTER | UI_ALTERNATE_SKIN;

constexpr PageElement kInitializeRow =
    kit::Row(control::kInitialize, "ID_INITIALIZE", 0, {1, 5}, "Initialize");
constexpr PageElement kMaintenanceRow =
    kit::Row(kMaintenance, "ID_ENTER_MAINTENANCE", kit::AccessLevel(2), {6, 1}, "Maintenance");
constexpr uint32_t kIconStyle = kit::AccessLevel(4) | kHoldThreeSeconds;
constexpr PageElement kStatusRow =
    kit::Row(control::kInitStatus, "ID_INIT_STATUS", UI_FONT_BOOT, {0.5, 9.0, 5.0, 0.55});
// The control's id is also the number of the model parameter, which LoadParameters reads and
// writes through the same constant, so the two must stay equal.
constexpr PageElement kModelRow =
    kit::Row(kSimulatorModel, "ID_MODEL", kSmallButton, {6.6, 0, 1.4, 0.45}, nullptr, "Select model");
constexpr int kLoadParameters = 160;
constexpr PageElement kLoadParametersRow = kit::Row(kLoadParameters, "ID_PARAMETERS_RESTORE", kSmallButton,
                                                    {6.6, 0.5, 1.4, 0.45}, nullptr, "Load parameters");
constexpr size_t kOfferedBackups = 32;
constexpr int kListRowHeight = 35;
constexpr PageElement kTeachRow = kit::Row(
    kTeach, "ID_ZUDEDUDOV_TEACH", kit::AccessLevel(4) | kHoldThreeSeconds | kSmallButton | UI_FONT_MEDIUM,
    {0.5, 8.0, 4.0, 0.75}, nullptr, "Update safety bus configuration");
constexpr uint32_t kBusTextStyle = kit::AccessLevel(4) | UI_LEFT;
constexpr PageElement kBusTextRows[] = {
    kit::Row(kBusText, "ID_TEXT30", kBusTextStyle, {0.5, 8.25, 5.0, 0.3}, nullptr,
             "One or more previously configured units are not available anymore."),
    kit::Row(kBusText + 1, "ID_TEXT31", kBusTextStyle, {0.5, 8.55, 5.0, 0.3}, nullptr,
             "Please check if the linked units are switched on and the cable is plugged in."),
};
// CheckSafetyController fills these lines by counting up from kSafetyTextFirst, and OnEnter
// colours them by the same ids, so the ids must stay consecutive.
constexpr PageElement kSafetyTextRows =
    kit::Repeated(kit::Row(kSafetyTextFirst, "ID_TEXT1", 0, {3.2, 0, 2.8, 0.3}),
                  UI_PAGE_StartupPage::kSafetyTextLines, {0, 0.3});

using StatusLine = UI_PAGE_StartupPage::StatusLine;

StatusLine Red(std::string text) {
    return {std::move(text), 255, 64, 64};
}

StatusLine Yellow(std::string text) {
    return {std::move(text), 255, 255, 0};
}

StatusLine White(std::string text) {
    return {std::move(text), 255, 255, 255};
}

// The emergency of the first external unit that reports one: its own text, or the text its highest
// selection bit names.
std::string ExternalEmergencyText(const printer::SafetyState& safety) {
    // The first unit with the emergency flag decides, and later units are not looked at. Its texts
    // are tried upwards and an empty one replaces nothing: with bits 1 and 3 set, text 3 wins, but
    // if text 3 is empty text 1 stays. Bit 0 selects nothing, since text 0 is the starting value.
    for (const printer::ExternalUnit& unit : safety.units) {
        if ((unit.flags & printer::ExternalUnit::kEmergency) == 0) continue;
        std::string text = unit.emergencyTexts[0];
        for (size_t k = 1; k < unit.emergencyTexts.size(); ++k)
            if ((unit.flags & (1 << k)) != 0 && !unit.emergencyTexts[k].empty())
                text = unit.emergencyTexts[k];
        return !text.empty() ? text : "<Emergency from external unit>";
    }
    return "<Emergency button engaged!>";
}

StatusLine EmergencyLine(const printer::SafetyState& safety) {
    // Without a controller no closer cause is known, so the plain button text is used. The restart
    // text comes before the bus check: once a restart is enabled it is shown whatever the bus
    // reports.
    if (!safety.controller) return Red("<Emergency button engaged!>");
    if (safety.restartEnabled) return White("<Ready to restart>");
    if (safety.busOk) return Red(ExternalEmergencyText(safety));
    return Red("<Safety bus connection failure>");
}

// The failure text of the first external unit that reports one (units 0 and 1 have an empty one).
std::optional<std::string> UnitFailureText(const printer::SafetyState& safety) {
    // The texts are indexed by unit, so unitFailureTexts needs an entry for each unit. An empty
    // text is still a result and differs from nullopt: StatusOf then shows an empty line and does
    // not go on to the progress texts.
    for (size_t unit = 0; unit < safety.units.size(); ++unit)
        if ((safety.units[unit].flags & printer::ExternalUnit::kFailure) != 0)
            return safety.unitFailureTexts[unit];
    return std::nullopt;
}

bool AnySafetyStatus(const printer::PrinterView& printer) {
    for (const status::Id id : kSafetyStatuses)
        if (printer.Status(id) != 0) return true;
    return false;
}

// The safety bus is operational and reports no unit missing, and no teach is asked for.
bool BusBroken(const printer::SafetyState& safety) {
    return safety.operational && !safety.busOk && !safety.teachRequired;
}

// The teach and the bus texts exist on the machines with a safety controller, outside the simulator.
bool SafetyControls(const printer::PrinterView& printer, const printer::SafetyState& safety) {
    // All three conditions must hold, and the flags in `safety` have to come from the same read
    // the caller uses for its own tests, so that the controls agree with each other.
    return !printer.Options().simulator && model::kVqk20Config.Has(printer.Model()) && safety.operational;
}

int Log() {
    // The static registers the log source on the first call only; later calls return the same
    // number.
    static const int source = RegisterLogSource(GetLog(), "MainApp");
    return source;
}

}  // namespace

// The first condition that holds gives the line, so the order of the tests is the order of
// importance: machine error, emergency, halt, covers and fold, external failure, then progress.
// Moving a test up hides those that now follow it.
UI_PAGE_StartupPage::StatusLine UI_PAGE_StartupPage::StatusOf(const printer::PrinterView& printer) {
    // Machine control could not start, or was lost: the error box names the fieldbus error.
    if (printer.MachineState() == ST_ERROR) return Red("<Printer error condition!>");
    const printer::SafetyState safety = printer.Safety();
    if (printer.Status(status::kEmergency) != 0) return EmergencyLine(safety);
    const printer::MotionState motion = printer.Motion();
    // While the motion is starting, the halt, cover and fold texts are left out and the start's
    // progress can be seen instead. An emergency is tested earlier and is shown even then.
    if (!motion.starting) {
        if (printer.MachineState() == ST_HALT_STATUS) return Yellow("<Halt status engaged>");
        if (printer.Status(status::kCoversOpen) != 0) return Yellow("<Covers open!>");
        if (printer.Status(status::kRollCoverOpen) != 0) return Yellow("<Pressure roll cover open!>");
        if (printer.Status(status::kFold) != 0) return Yellow("<Fold detected!>");
    }
    if (safety.operational && safety.externalFailure) {
        // A failure that ended between the two reads shows the progress below.
        if (std::optional<std::string> failure = UnitFailureText(safety)) return Yellow(std::move(*failure));
    }
    // Motion progress goes before the heads' progress; the heads' text appears only when the
    // motion has nothing to say.
    if (!motion.progress.empty()) return White(std::move(motion.progress));
    std::string heads = printer.Heads().progress;
    // Nothing in progress while the machine waits for Initialize: say so, as the status port does.
    if (heads.empty() && printer.MachineState() == ST_INIT_REQUIRED)
        heads = "<Printer initialization required!>";
    return White(std::move(heads));
}

std::vector<const char*> UI_PAGE_StartupPage::EmergencyIcons(const printer::PrinterView& printer) {
    std::vector<const char*> icons;
    // Halt is added on its own, so the list can hold two icons: a halted machine with an open
    // cover and a working bus gives Halt, then Emergency. An emergency keeps Halt out, and a
    // broken bus takes the place of Emergency.
    if (printer.Status(status::kEmergency) == 0 && printer.MachineState() == ST_HALT_STATUS)
        icons.push_back("Halt");
    const printer::SafetyState safety = printer.Safety();
    if (!safety.operational) return icons;
    if (BusBroken(safety))
        icons.push_back("SafetyBusBroken");
    else if (AnySafetyStatus(printer) || kit::EditorShowsAll())
        icons.push_back("Emergency");
    return icons;
}

UI_PAGE_StartupPage::VersionCheck UI_PAGE_StartupPage::CheckVersion(int reported, int stored) {
    // Zero or less means that the controller has not reported yet, so the caller asks again.
    // Otherwise the range is tested before the stored value: reported 3 is unsupported even if 3
    // is stored, reported 2 with 1 stored is a change, and 2 with 2 is the same.
    if (reported <= 0) return VersionCheck::kNotYet;
    if (reported != 1 && reported != 2) return VersionCheck::kUnsupported;
    return reported != stored ? VersionCheck::kChanged : VersionCheck::kSame;
}

UI_PAGE_StartupPage::UI_PAGE_StartupPage() {
    Register(this, kName);
}

bool UI_PAGE_StartupPage::InitializeOffered(const printer::PrinterView& printer) {
    const printer::MotionState motion = printer.Motion();
    // The state alone is not enough: the motion must also be ready and not already starting, and
    // no emergency or open cover may be present. OnEvent asks the same question again at the
    // press.
    if (printer.MachineState() != ST_INIT_REQUIRED || !motion.ready || motion.starting) return false;
    return !AnySafetyStatus(printer);
}

void UI_PAGE_StartupPage::BindWatches(const printer::PrinterView& printer) {
    // Takes the present values as those the page is built for. The flags must be listed in the
    // same order here and in WatchesChanged; otherwise an unchanged state could look like a change
    // and the page would be rebuilt again and again.
    const printer::SafetyState safety = printer.Safety();
    safetyFlags_.Reset({printer.Status(status::kEmergency) != 0, printer.Status(status::kCoversOpen) != 0,
                        printer.Status(status::kRollCoverOpen) != 0});
    busFlags_.Reset({safety.busOk, safety.operational});
    teachFlag_.Reset({safety.teachRequired});
    machineStatus_.Reset(printer.MachineState());
}

bool UI_PAGE_StartupPage::WatchesChanged(const printer::PrinterView& printer) {
    const printer::SafetyState safety = printer.Safety();
    // In this order, the first change ends the asking (the others are seen at the rebuild).
    return safetyFlags_.Changed({printer.Status(status::kEmergency) != 0,
                                 printer.Status(status::kCoversOpen) != 0,
                                 printer.Status(status::kRollCoverOpen) != 0}) ||
           busFlags_.Changed({safety.busOk, safety.operational}) ||
           machineStatus_.Changed(printer.MachineState()) || teachFlag_.Changed({safety.teachRequired});
}

void UI_PAGE_StartupPage::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    const printer::Printer* printer = printer::Current();
    // Keeps what the printer offered, not what is on the screen. When the editor shows everything
    // the row is added although this stays false; counting it as offered would make OnUpdate see a
    // difference at each update and rebuild endlessly.
    initializeBuilt_ = printer != nullptr && InitializeOffered(*printer);
    if (initializeBuilt_ || kit::EditorShowsAll()) kit::AddRow(into, kInitializeRow);
    kit::AddRow(into, kMaintenanceRow);
    if (printer != nullptr) {
        // The watches are bound during the build, so a state change after this point is found by
        // the next OnUpdate.
        BindWatches(*printer);
        for (const char* icon : EmergencyIcons(*printer))
            kit::AddRow(into, kit::Row(kEmergencyIcon, "ID_EMERGENCY", kIconStyle, {0.5, 3.65}, icon));
    }
    kit::AddRow(into, kStatusRow);
    if (printer != nullptr && printer->Options().simulator) {
        kit::AddRow(into, kModelRow);
        kit::AddRow(into, kLoadParametersRow);
    }
    if (printer != nullptr) {
        const printer::SafetyState safety = printer->Safety();
        // The teach button and the bus texts exclude each other: a required teach gives the
        // button, and only a failed bus without that request gives the two texts.
        if (SafetyControls(*printer, safety) && safety.teachRequired) kit::AddRow(into, kTeachRow);
        if (SafetyControls(*printer, safety) && !safety.teachRequired && !safety.busOk)
            kit::AddRows(into, kBusTextRows);
    }
    kit::AddRow(into, kSafetyTextRows);
}

void UI_PAGE_StartupPage::Draw(ZRFwnd* window) {
    const printer::Printer* printer = printer::Current();
    if (window == nullptr || printer == nullptr) {
        ZRFpage::Draw(window);
        return;
    }
    // Declared outside the loop so that the bitmap is still held while the background is painted
    // from it. If no table row has the printer's model, it stays empty and PaintBackground gets
    // its empty pointer.
    SkinBitmap boot;
    for (const ModelInfo& row : ModelTable())
        if (row.id == printer->Model()) boot = GetSkinBitmap(row.bootImage, true, false);
    window->PaintBackground(boot.get());
    const os::Surface& background = window->Background();
    window->WorkDC().copy(0, 0, background, background.bounds());
}

void UI_PAGE_StartupPage::OnEnter() {
    for (int id = kSafetyTextFirst; id <= kYellowTextLast; ++id) GetWidget(id)->SetTextColor(255, 255, 0);
    // A test print still running when the page is entered during an emergency is ended here;
    // without an emergency it is left alone.
    printer::Printer* printer = printer::Current();
    if (printer != nullptr && printer->Status(status::kEmergency) != 0 && printer->TestPrint().running)
        printer->EndTestPrint();
}

void UI_PAGE_StartupPage::OnLeave() {
    // Withdraws the permission that OnUpdate renews at each update, so that it lasts only as long
    // as this page is shown.
    if (printer::Printer* printer = printer::Current())
        printer->SetRequest(printer::Request::PowerOffAllowed, 0, false);
}

void UI_PAGE_StartupPage::OnUpdate(bool /*blink*/) {
    printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    // Set before the early returns below, so the permission holds in each branch.
    printer->SetRequest(printer::Request::PowerOffAllowed, 0, true);
    const int32_t status = printer->MachineState();
    if (status == ST_INIT_REQUIRED && printer->Options().testPmu) {
        // The count is compared before it is raised. Counting from 0, the first four updates
        // compare 0 to 3 and the fifth shows the test page; after that the count is past the limit
        // and the page is not asked for again. The return follows on each of these updates, so
        // neither the status line nor the controller check runs.
        if (pmuTestUpdates_++ == kPmuTestUpdates) kit::ShowPage(kPmuTestPage);
        return;
    }
    if (status == ST_RUNNING) {
        kit::ShowPage(LocalModePageName());
        return;
    }
    // The second test is needed because Initialize also depends on the motion being ready and not
    // starting, which no watch follows. The rebuild binds the watches afresh and sets
    // initializeBuilt_, which ends the difference.
    if (WatchesChanged(*printer) || InitializeOffered(*printer) != initializeBuilt_) {
        kit::ShowPage(nullptr);
        return;
    }
    // The status line is written first because CheckSafetyController may replace it with the
    // restart message, which must stay readable during the pause.
    ShowStatusLine(*printer);
    CheckSafetyController(*printer);
}

void UI_PAGE_StartupPage::ShowStatusLine(const printer::PrinterView& printer) {
    const StatusLine status = StatusOf(printer);
    ZRFwidget* line = GetWidget(control::kInitStatus);
    line->SetTextColor(status.red, status.green, status.blue);
    line->SetTextString(status.text);
}

void UI_PAGE_StartupPage::CheckSafetyController(printer::Printer& printer) {
    const printer::SafetyState safety = printer.Safety();
    if (!safety.controller || !safety.operational) return;
    ZRFparm& stored = ZRFparm::ById(kStoredSafetyVersion);
    // A negative checkedSafetyVersion_ means not checked yet. A reported 0 leaves it negative and
    // the next update tries again; the first version above 0 is kept in it, so the log entry, the
    // error and the restart each happen at most once for this page object.
    const VersionCheck check = checkedSafetyVersion_ < 0
                                   ? CheckVersion(safety.version, static_cast<int>(stored.Value()))
                                   : VersionCheck::kNotYet;
    if (check != VersionCheck::kNotYet) {
        checkedSafetyVersion_ = safety.version;
        LogPrintf(GetLog(), Log(), "SafePLC version: %d", safety.version);
    }
    // An unsupported version raises the error but is not stored, and the controller's text lines
    // below are still filled.
    if (check == VersionCheck::kUnsupported) printer.RaiseError(kSafetyVersionError);
    if (check == VersionCheck::kChanged) {
        LogPrintf(GetLog(), Log(), "SafePLC version changed. Old=%d New=%d", static_cast<int>(stored.Value()),
                  safety.version);
        // Stored before the restart, so that the next comparison finds equal versions; otherwise
        // each start would see the same change and restart again.
        stored.SetValue(safety.version);
        ZRFwidget* line = GetWidget(control::kInitStatus);
        line->SetTextColor(255, 255, 255);
        line->SetText("New SafetyPLC version:%d. Restarting...", safety.version);
        // The operator reads the line before machine control goes; the panel's clock bounds the wait.
        if (ZRFpanel* panel = ZRFpanel::Main()) panel->Clock().sleepFor(kRestartPause);
        printer.RestartMachineControl();
        return;
    }
    // Lines beyond the reported texts are set to an empty string, so a text from an earlier update
    // does not stay when the controller reports fewer.
    for (int line = 0; line < kSafetyTextLines; ++line) {
        const size_t index = static_cast<size_t>(line);
        GetWidget(kSafetyTextFirst + line)
            ->SetTextString(index < safety.statusTexts.size() ? safety.statusTexts[index] : std::string());
    }
}

bool UI_PAGE_StartupPage::OnEvent(int id, bool async) {
    printer::Printer* printer = printer::Current();
    if (printer == nullptr) return ZRFpage::OnEvent(id, async);
    switch (id) {
        case control::kInitialize:
            // A second press before the page is built again, or a press after the machine left the
            // state that offers the control, starts nothing.
            if (!InitializeOffered(*printer)) return true;
            printer->RequestInitialization();
            kit::ShowPage(nullptr);
            return true;
        // The Halt, SafetyBusBroken and Emergency icons share one id, so holding any of them asks
        // for the same teach as the teach button. Without a controller the press is taken and does
        // nothing.
        case kEmergencyIcon:
        case kTeach:
            if (printer->Safety().controller) printer->TeachSafetyBus();
            return true;
        case kSimulatorModel:
            // Ending the loop with the restart code starts the program again, since the model is
            // chosen for a whole run.
            if (ZRFpanel* panel = ZRFpanel::Main()) panel->EndModalLoop(kRestartCode);
            return true;
        case kLoadParameters:
            LoadParameters(*printer);
            return true;
        // The maintenance button has no case of its own, so its press is handled by the base page.
        default:
            return ZRFpage::OnEvent(id, async);
    }
}

std::vector<std::string> UI_PAGE_StartupPage::OfferedBackups() {
    std::vector<std::string> offered;
    // The names without a folder come first and those on D: after them, each group sorted by
    // itself. The limit cuts the end of the joined list: 30 names in the first group and 5 on D:
    // leave only the first 2 from D:. The folder is put before the name so that the entry can
    // later be opened as a path.
    for (const char* folder : {"", "D:/"})
        for (const FileListEntry& file :
             ListFiles(std::string(folder) + "*.vqx|" + std::string(folder) + "*.vqbk", CompareNameAscending))
            offered.push_back(folder + file.name);
    if (offered.size() > kOfferedBackups) offered.resize(kOfferedBackups);
    return offered;
}

void UI_PAGE_StartupPage::LoadParameters(printer::Printer& printer) {
    ZRFpanel* panel = ZRFpanel::Main();
    // Tested again although the button is built only in the simulator, because a restore
    // overwrites the machine's parameters.
    if (panel == nullptr || !printer.Options().simulator) return;
    const std::vector<std::string> offered = OfferedBackups();
    if (offered.empty()) {
        kit::Tell(*panel, "No parameters backup (*.vqx, *.vqbk) found");
        return;
    }
    std::vector<const char*> items;
    // The menu gets pointers into the strings of `offered`, so that list must neither change nor
    // go away before ShowModal returns. The null pointer added last marks the end.
    for (const std::string& name : offered) items.push_back(name.c_str());
    items.push_back(nullptr);
    const int choice = ZRFpopup::ShowModal(*panel->Widget(kLoadParameters), "Load parms", items.data(),
                                           nullptr, kListRowHeight);
    // Choices count from 1, so choice 3 is offered[2]; zero or less means nothing was chosen, and
    // no parameter is touched.
    if (choice <= 0) return;
    const std::string& chosen = offered[static_cast<size_t>(choice - 1)];
    ZRFparm& model = ZRFparm::ById(kSimulatorModel);
    // Read before the restore, which may overwrite the model parameter; afterwards the running
    // model could no longer be learned from it.
    const double running = model.Value();
    LogPrintf(GetLog(), Log(), "Loading the parameters backup %s", chosen.c_str());
    // After a failed restore the page stays and the program is not restarted; the operator gets
    // the message and can choose again.
    if (!printer.RestoreBackup(os::mapDrivePath(chosen))) {
        kit::Tell(*panel, "The parameters backup was not restored");
        return;
    }
    // The backup's model is not the simulator's choice: it starts again as the model it runs now.
    model.SetValue(running);
    panel->EndModalLoop(kRestartCode);
}

const char* StartupPageName() {
    return kName;
}
