#include "pages/screens/startup_page.h"

#include <optional>
#include <utility>

#include "frameworklib/app/global_objects.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/ui_editor.h"
#include "frameworklib/ui/zrf_panel.h"
#include "machine/control/machine_lifecycle.h"
#include "machine/model/io_ids.h"
#include "pages/screens/mode_pages.h"
#include "pages/shell/kfw_app.h"

namespace {

constexpr const char* kName = "StartupPage";
// Machine-control statuses: the emergency, the covers, the pressure-roll cover and a detected fold.
// Those that stop the machine.
constexpr int kSafetyStatuses[] = {status::kEmergency, status::kCoversOpen, status::kRollCoverOpen};
constexpr int32_t kStatusLineStyle = 0x30;
// The external units whose emergencies and failures the safety controller reports.
constexpr size_t kExternalUnits = 6;

const GlobalObject startupPage(60, "UI_PAGE_StartupPage", [] { static UI_PAGE_StartupPage page; });

KfwApp* App() {
    return static_cast<KfwApp*>(ZRFapp::Instance);
}

bool EditorShowsAll() {
    const UIeditor* editor = UIeditor::Active();
    return editor != nullptr && editor->OptionSet(UIeditor::SHOW_ALL_WIDGETS);
}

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
std::string ExternalEmergencyText(const PLOTTER& plotter) {
    for (size_t unit = 0; unit < kExternalUnits; ++unit) {
        const ExternalDevice& device = plotter.externalDevices[unit];
        const uint8_t flags = device.flags.load();
        if ((flags & 1) == 0) continue;
        const char* text = device.EmergencyText(0);
        for (int k = 1; k <= 4; ++k)
            if ((flags & (1 << k)) != 0 && device.EmergencyText(k) != nullptr) text = device.EmergencyText(k);
        return text != nullptr && *text != 0 ? text : "<Emergency from external unit>";
    }
    return "<Emergency button engaged!>";
}

// Models 12 and 13 create the safety controller when it is enabled. Read from the configuration, not
// from the device's handle, which a restart of machine control releases on its own thread.
bool HasSafetyController(KfwApp& app) {
    const int model = app.Model().id;
    return (model == 12 || model == 13) && !ZRFparm::Find("Devices.Enable.SafetyPLC").IsZero();
}

StatusLine EmergencyLine(KfwApp& app) {
    const PLOTTER& plotter = app.Control().Plotter();
    const SafetyBlock& safety = plotter.safety;
    if (!HasSafetyController(app)) return Red("<Emergency button engaged!>");
    if (safety.restartEnabled.load() != 0) return White("<Ready to restart>");
    if (safety.zudedUdovStatus.load() != 0) return Red(ExternalEmergencyText(plotter));
    return Red("<Safety bus connection failure>");
}

// The failure text of the first external unit that reports one (units 0 and 1 have an empty one).
std::optional<std::string> UnitFailureText(const PLOTTER& plotter) {
    for (size_t unit = 0; unit < kExternalUnits; ++unit) {
        if ((plotter.externalDevices[unit].flags.load() & ExternalDevice::kFailure) == 0) continue;
        const char* text = plotter.safety.unitFailureTexts[unit];
        return text != nullptr ? text : "";
    }
    return std::nullopt;
}

}  // namespace

UI_PAGE_StartupPage::StatusLine UI_PAGE_StartupPage::StatusOf(KfwApp& app) {
    MachineControl& control = app.Control();
    const PLOTTER& plotter = control.Plotter();
    if (control.GetStatus(status::kEmergency) != 0) return EmergencyLine(app);
    if (!control.Lifecycle().InitializationRunning.load()) {
        if (app.Status().Get() == ST_HALT_STATUS) return Yellow("<Halt status engaged>");
        if (control.GetStatus(status::kCoversOpen) != 0) return Yellow("<Covers open!>");
        if (control.GetStatus(status::kRollCoverOpen) != 0) return Yellow("<Pressure roll cover open!>");
        if (control.GetStatus(status::kFold) != 0) return Yellow("<Fold detected!>");
    }
    const SafetyBlock& safety = plotter.safety;
    if (safety.operational.load() != 0 && safety.externalFailure.load() != 0) {
        // A failure that ended between the two reads shows the progress below.
        if (std::optional<std::string> failure = UnitFailureText(plotter)) return Yellow(std::move(*failure));
    }
    std::string progress = control.Lifecycle().ProgressText();
    if (progress.empty() && app.Heads() != nullptr) progress = app.Heads()->ProgressText();
    return White(std::move(progress));
}

UI_PAGE_StartupPage::UI_PAGE_StartupPage() {
    Register(this, kName);
}

bool UI_PAGE_StartupPage::InitializeOffered(KfwApp& app) {
    MachineControl& control = app.Control();
    if (app.Status().Get() != ST_INIT_REQUIRED || !control.MachineControlReady.load() ||
        control.Lifecycle().InitializationRunning.load())
        return false;
    for (const int id : kSafetyStatuses)
        if (control.GetStatus(id) != 0) return false;
    return true;
}

void UI_PAGE_StartupPage::BuildControls(ZRFpage* target) {
    if (target == nullptr) target = this;
    if (target == this) ClearControls();
    KfwApp* app = App();
    initializeBuilt_ = app != nullptr && InitializeOffered(*app);
    if (initializeBuilt_ || EditorShowsAll())
        target->AddControls(1, 0, 0, 1.0, 5.0, 0, 0, "Initialize", 0, ID_INITIALIZE, "ID_INITIALIZE", {""});
    target->AddControls(1, 0, 0, 0.5, 9.0, 5.0, 0.55, nullptr, kStatusLineStyle, ID_INIT_STATUS,
                        "ID_INIT_STATUS", {""});
}

void UI_PAGE_StartupPage::OnUpdate(bool /*blink*/) {
    KfwApp* app = App();
    if (app == nullptr) return;
    if (app->Status().Get() == ST_RUNNING) {
        if (ZRFpanel* panel = ZRFpanel::Main()) panel->ShowPage(LocalModePageName());
        return;
    }
    if (InitializeOffered(*app) != initializeBuilt_) {
        if (ZRFpanel* panel = ZRFpanel::Main()) panel->ShowPage(nullptr);
        return;
    }
    const StatusLine status = StatusOf(*app);
    ZRFwidget* line = GetWidget(ID_INIT_STATUS);
    line->SetTextColor(status.red, status.green, status.blue);
    line->SetTextString(status.text);
}

bool UI_PAGE_StartupPage::OnEvent(int id, bool async) {
    KfwApp* app = App();
    if (id != ID_INITIALIZE || app == nullptr) return ZRFpage::OnEvent(id, async);
    // A second press before the page is built again, or a press after the machine left the state
    // that offers the control, starts nothing.
    if (!InitializeOffered(*app)) return true;
    app->SetStatus(ST_INITIALIZING);
    if (ZRFpanel* panel = ZRFpanel::Main()) panel->ShowPage(nullptr);
    app->Control().Lifecycle().StartInitialization();
    return true;
}

const char* StartupPageName() {
    return kName;
}
