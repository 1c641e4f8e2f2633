// The main panel's error dialog: one error box at a time, the machine's preparations before it, the
// acknowledgement after it and the effect of the operator's choice.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frameworklib/app/error_registry.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/control/command_executor.h"
#include "machine/control/error_sink.h"
#include "machine/control/machine_control.h"
#include "machine/control/machine_lifecycle.h"
#include "machine/errors/application_errors.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "pages/operation/startup_page.h"
#include "pages/shell/kfw_panel.h"
#include "pages/shell/panel_host.h"

namespace {

constexpr int kCheckedUnitsError = 72;
constexpr int kFoldError = 71;
constexpr int kInkUnit = 104;
constexpr int kSupplyErrorCode = 64;
constexpr int kSupplySubCode = 31;
constexpr int kMaxStartupRetries = 2;
constexpr int kStartupRetryDelayMs = 2000;
constexpr int kLiftDelayMs = 250;
constexpr int kLiftStepMs = 100;
constexpr int kLiftWaitSteps = 300;  // at most 30 s while the machine initialises
constexpr int kUnitCheckDelayMs = 500;
// The safety controller's restore buttons, named by the doors beside them.
constexpr int32_t kRightDoor = 11, kRightRestore = 12, kLeftDoor = 19, kLeftRestore = 20;
constexpr unsigned kRestartKind = 2;  // machine control restarts in the background
// The UI thread waits this long at most for the log file to hold an error and its acknowledgement.
constexpr std::chrono::milliseconds kLogFlushBound{1000};

int LogSource() {
    return RegisterLogSource(GetLog(), "MainApp");
}

// The first of the safety controller's supervised inputs that is open: its number, a restore button
// named by its door (12 by 11, 20 by 19); 0 when every one is closed.
int32_t FirstOpenSafetyInput(const PLOTTER& plotter) {
    for (const CoverEntry& cover : plotter.safety.coverInputs) {
        if (cover.active == 0) break;  // the inputs in use come first
        if (cover.input == nullptr || cover.input->load() != 0) continue;
        if (cover.unit == kRightRestore) return kRightDoor;
        if (cover.unit == kLeftRestore) return kLeftDoor;
        return cover.unit;
    }
    return 0;
}

// The sub-codes that name error 72's cause: by the machine's fault bits, else the first supervised
// input that is open (sub-code 1 with the input); none (0) when neither tells.
std::pair<int32_t, int32_t> UnitErrorCause(MachineControl& control) {
    const uint32_t faults = control.machineFlags.load();
    if (faults & 0x4000) return {2, 0};
    if (faults & 0x20) return {4, 0};
    if (faults & 0x200) return {5, 0};
    const int32_t input = FirstOpenSafetyInput(control.Plotter());
    return {input != 0 ? 1 : 0, input};
}

// Error 72 names its cause once the machine's state has settled; a cause not found leaves it as posted.
void RefineUnitError(MachineControl& control, ErrorRecord& record) {
    control.Executor().Delay(kUnitCheckDelayMs);
    const auto [sub1, sub2] = UnitErrorCause(control);
    if (sub1 == 0) return;
    RegisteredError query = record;
    query.sub1 = sub1;
    query.sub2 = sub2;
    if (ZRFapp::Instance == nullptr) return;
    query.text.clear();
    if (const std::unique_ptr<ErrorRecord> rebuilt = ZRFapp::Instance->errors.MakeErrorRecord(query, false))
        record = *rebuilt;
}

// An ink-supply error that the ink supply page, while it is shown, shows itself.
bool SupplyPageShowsIt(const ErrorRecord& record) {
    const printer::Printer* printer = printer::Current();
    if (printer == nullptr || !printer->RequestSet(printer::Request::InkPageShown)) return false;
    return record.sub1 == kSupplySubCode &&
           ((record.unit == kInkUnit && record.code == kUnitErrorCode) || record.code == kSupplyErrorCode);
}

// The carriage of unit 103's collision errors is lifted before the box: after the initialisation, if
// one runs (bounded), without waiting for the move.
void LiftHeads(PanelHost& app, const ErrorRecord& record) {
    const bool collision = record.sub1 == '&' || record.sub1 == 'X' || record.sub1 == 'Y';
    if (record.unit != kLegacyMotionUnit || record.code != kUnitErrorCode || !collision) return;
    CommandExecutor& executor = app.Control().Executor();
    executor.Delay(kLiftDelayMs);
    for (int k = 0; k < kLiftWaitSteps && app.Status().Get() == ST_INITIALIZING; ++k)
        executor.Delay(kLiftStepMs);
    executor.Command(CMD_Z_POSITION, {0});
    app.Control().panel.carriageMovedWhilePaused = true;
}

// The error box's buttons by option, in bit order.
struct ErrorButton {
    int32_t option;
    const char* caption;
};
constexpr ErrorButton kErrorButtons[] = {
    {error_option::kRetry, "<Retry>"},
    {error_option::kRestart, "<Restart>"},
    {error_option::kPowerOff, "<Power off>"},
    {error_option::kIgnore, "<Ignore>"},
    {error_option::kMaintenance, "<Maintenance>"},
    {error_option::kContinue, "<Continue>"},
    {error_option::kRestartProgram, "<Restart>"},
    {error_option::kReset, "<Reset>"},
    {error_option::kReinit, "<Reinit>"},
    {error_option::kRecovery, "Recovery"},
    {error_option::kHeadsDiagnostic, "<Heads|diagnostic>"},
};

// The box of the record with the buttons of its options; the option of the button pressed (0: none).
int32_t AskErrorChoice(ZRFpanel& panel, const ErrorRecord& record, int32_t options) {
    std::vector<const char*> captions;
    std::vector<int32_t> chosen;
    for (const ErrorButton& button : kErrorButtons) {
        if ((options & button.option) == 0) continue;
        captions.push_back(button.caption);
        chosen.push_back(button.option);
    }
    if (captions.empty()) {  // only the silent options: a box that can be closed
        captions.push_back("<Continue>");
        chosen.push_back(error_option::kContinue);
    }
    captions.push_back(nullptr);
    const int pressed = panel.ErrorBox(record.text.c_str(), record.codeText.c_str(), captions.data());
    return pressed >= 0 && static_cast<size_t>(pressed) < chosen.size() ? chosen[static_cast<size_t>(pressed)]
                                                                        : 0;
}

}  // namespace

void KfwPanel::OnPostedPayload(std::unique_ptr<os::ui::Payload> payload) {
    auto* owned = dynamic_cast<os::ui::OwnedPayload<ErrorRecord>*>(payload.get());
    if (owned == nullptr || owned->value == nullptr || owned->value->code == 0) return;
    std::atomic<bool>& mark = ErrorMark();
    if (mark.exchange(true)) {
        // Another error's box is open: the first error posted meanwhile gets its box once that one
        // closes. The error sink has logged every one.
        if (heldError_ == nullptr) heldError_ = std::move(owned->value);
        return;
    }
    struct Clear {
        KfwPanel& panel;
        std::atomic<bool>& mark;
        ~Clear() {
            panel.heldError_.reset();
            mark = false;
        }
    } clear{*this, mark};
    std::unique_ptr<ErrorRecord> next = std::move(owned->value);
    while (next != nullptr && ShowError(*next)) {
        next = std::move(heldError_);
        // The waiting error was acknowledged with the one before: it holds the machine's commands again
        // until the operator has seen it.
        if (next != nullptr && host_ != nullptr)
            host_->Control().Executor().SetErrorEvent({next->code, next->sub1, next->sub2, next->codeText});
    }
}

bool KfwPanel::ShowError(ErrorRecord& record) {
    PanelHost* app = host_;
    if (app == nullptr) {
        AskErrorChoice(*this, record, record.flags & ~kErrorHexSubCodes);
        return true;
    }
    MachineControl& control = app->Control();
    control.StopJogs();
    GetLog()->Flush(kLogFlushBound);
    if (record.code == kCheckedUnitsError) RefineUnitError(control, record);
    if ((record.flags & ~kErrorHexSubCodes) == 0)
        record.flags |= error_option::kRestart | error_option::kMaintenance;
    const int options = record.flags & ~kErrorHexSubCodes;
    if ((options & error_option::kRestartProgram) && app->Status().Get() == ST_BOOTING) {
        ZRFparm& retries = ZRFparm::Find("Status.StartupRetryCount");
        if (retries.Value() < kMaxStartupRetries) {
            LogPrintf(GetLog(), LogSource(), "Error requiring restart during boot!");
            retries.SetValue(retries.Value() + 1);
            control.Executor().Delay(kStartupRetryDelayMs);
            EndModalLoop(kEndBootFailed);
            return false;
        }
    }
    if ((options & error_option::kIgnore) || SupplyPageShowsIt(record)) {
        control.Executor().ResetErrorEvent();
        return true;
    }
    LiftHeads(*app, record);
    if (CloseRemotePanel()) ShowPage(nullptr);
    const int32_t choice = AskErrorChoice(*this, record, options);
    if (EndRequested()) {
        // The program ends (a signal, the power off) while the box is open: nobody acknowledged the
        // error, so it keeps holding the machine through the end, and no choice is carried out.
        NoteUnacknowledged(record.codeText);
        return false;
    }
    // The operator has acknowledged the error: machine commands run again.
    control.Executor().ResetErrorEvent();
    if (record.code == kFoldError) control.Cycles().SetFoldSensorThresholds();
    LogPrintf(GetLog(), LogSource(), "Error %s acknowledged", record.codeText.c_str());
    // The acknowledgement is on file at once, as the error was before the box: support reads the two
    // together, and a log pass may otherwise be up to a minute away.
    GetLog()->Flush(kLogFlushBound);
    ShowPage(nullptr);
    return ApplyErrorChoice(*app, choice);
}

void KfwPanel::NoteErrorLeftAtEnd() {
    PanelHost* app = host_;
    if (app == nullptr || endNotedError_) return;
    const std::optional<PendingErrorCodes> pending = app->Control().Executor().PendingError();
    // The program ended before the error's box opened: nobody acknowledged it either.
    if (pending && pending->code != 0) NoteUnacknowledged(pending->codeText);
}

void KfwPanel::NoteUnacknowledged(const std::string& codeText) {
    LogPrintf(GetLog(), LogSource(), "Error %s not acknowledged: the program ends", codeText.c_str());
    endNotedError_ = true;
}

bool KfwPanel::ApplyErrorChoice(PanelHost& app, int choice) {
    MachineControl& control = app.Control();
    switch (choice) {
        case error_option::kRestart:
            control.Lifecycle().Lifecycle(kRestartKind);
            break;
        case error_option::kPowerOff:
            EndModalLoop(0);
            return false;
        case error_option::kMaintenance:
            if (app.Status().Get() < ST_INIT_REQUIRED + 1) OnEvent(panel_code::kEnterMaintenance, 0, false);
            app.SetStatus(ST_MAINTENANCE);
            break;
        case error_option::kRestartProgram:
            app.SetStatus(ST_BOOTING);
            ShowPage(StartupPageName());
            EndModalLoop(kEndBootFailed);
            return false;
        case error_option::kReset:
            control.SetOutput(output::kErrorReset, 1);
            break;
        case error_option::kReinit:
            app.SetStatus(ST_INIT_REQUIRED);
            ShowPage(StartupPageName());
            control.SetOutput(output::kErrorReset, 1);
            break;
        case error_option::kRecovery:
            control.panel.recovery = true;
            control.Lifecycle().Lifecycle(kRestartKind);
            break;
        case error_option::kHeadsDiagnostic:
            ShowPage("HeadsDiagnostics");
            break;
        default:  // retry, continue: nothing beyond the acknowledgement
            break;
    }
    return true;
}
