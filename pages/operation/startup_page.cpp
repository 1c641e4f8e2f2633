#include "pages/operation/startup_page.h"

#include <optional>
#include <utility>

#include "frameworklib/ui/zrf_panel.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "pages/kit/control_ids.h"
#include "pages/kit/controls.h"
#include "pages/operation/mode_pages.h"

namespace {

constexpr const char* kName = "StartupPage";
// The statuses that stop the machine.
constexpr status::Id kSafetyStatuses[] = {status::kEmergency, status::kCoversOpen, status::kRollCoverOpen};

constexpr PageElement kInitializeRow{.id = control::kInitialize,
                                     .count = 1,
                                     .x = 1.0,
                                     .y = 5.0,
                                     .bitmap = "Initialize",
                                     .name = "ID_INITIALIZE",
                                     .caption = ""};
constexpr PageElement kStatusRow{.id = control::kInitStatus,
                                 .count = 1,
                                 .style = UI_FONT_BOOT,
                                 .x = 0.5,
                                 .y = 9.0,
                                 .w = 5.0,
                                 .h = 0.55,
                                 .name = "ID_INIT_STATUS",
                                 .caption = ""};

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
    if (!safety.controller) return Red("<Emergency button engaged!>");
    if (safety.restartEnabled) return White("<Ready to restart>");
    if (safety.busOk) return Red(ExternalEmergencyText(safety));
    return Red("<Safety bus connection failure>");
}

// The failure text of the first external unit that reports one (units 0 and 1 have an empty one).
std::optional<std::string> UnitFailureText(const printer::SafetyState& safety) {
    for (size_t unit = 0; unit < safety.units.size(); ++unit)
        if ((safety.units[unit].flags & printer::ExternalUnit::kFailure) != 0)
            return safety.unitFailureTexts[unit];
    return std::nullopt;
}

}  // namespace

UI_PAGE_StartupPage::StatusLine UI_PAGE_StartupPage::StatusOf(const printer::PrinterView& printer) {
    // Machine control could not start, or was lost: the error box names the fieldbus error.
    if (printer.MachineState() == ST_ERROR) return Red("<Printer error condition!>");
    const printer::SafetyState safety = printer.Safety();
    if (printer.Status(status::kEmergency) != 0) return EmergencyLine(safety);
    const printer::MotionState motion = printer.Motion();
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
    if (!motion.progress.empty()) return White(std::move(motion.progress));
    std::string heads = printer.Heads().progress;
    // Nothing in progress while the machine waits for Initialize: say so, as the status port does.
    if (heads.empty() && printer.MachineState() == ST_INIT_REQUIRED)
        heads = "<Printer initialization required!>";
    return White(std::move(heads));
}

UI_PAGE_StartupPage::UI_PAGE_StartupPage() {
    Register(this, kName);
}

bool UI_PAGE_StartupPage::InitializeOffered(const printer::PrinterView& printer) {
    const printer::MotionState motion = printer.Motion();
    if (printer.MachineState() != ST_INIT_REQUIRED || !motion.ready || motion.starting) return false;
    for (const status::Id id : kSafetyStatuses)
        if (printer.Status(id) != 0) return false;
    return true;
}

void UI_PAGE_StartupPage::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    const printer::Printer* printer = printer::Current();
    initializeBuilt_ = printer != nullptr && InitializeOffered(*printer);
    if (initializeBuilt_ || kit::EditorShowsAll()) kit::AddRow(into, kInitializeRow);
    kit::AddRow(into, kStatusRow);
}

void UI_PAGE_StartupPage::OnUpdate(bool /*blink*/) {
    const printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    if (printer->MachineState() == ST_RUNNING) {
        kit::ShowPage(LocalModePageName());
        return;
    }
    if (InitializeOffered(*printer) != initializeBuilt_) {
        kit::ShowPage(nullptr);
        return;
    }
    const StatusLine status = StatusOf(*printer);
    ZRFwidget* line = GetWidget(control::kInitStatus);
    line->SetTextColor(status.red, status.green, status.blue);
    line->SetTextString(status.text);
}

bool UI_PAGE_StartupPage::OnEvent(int id, bool async) {
    printer::Printer* printer = printer::Current();
    if (id != control::kInitialize || printer == nullptr) return ZRFpage::OnEvent(id, async);
    // A second press before the page is built again, or a press after the machine left the state
    // that offers the control, starts nothing.
    if (!InitializeOffered(*printer)) return true;
    printer->RequestInitialization();
    kit::ShowPage(nullptr);
    return true;
}

const char* StartupPageName() {
    return kName;
}
