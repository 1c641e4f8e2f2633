#include "pages/screens/startup_page.h"

#include "frameworklib/app/global_objects.h"
#include "frameworklib/ui/ui_editor.h"
#include "frameworklib/ui/zrf_panel.h"
#include "machine/control/machine_lifecycle.h"
#include "pages/screens/mode_pages.h"
#include "pages/shell/kfw_app.h"

namespace {

constexpr const char* kName = "StartupPage";
// Machine-control statuses that stop the machine: the emergency, the covers and the pressure-roll cover.
constexpr int kSafetyStatuses[] = {1, 61, 97};
constexpr int32_t kStatusLineStyle = 0x30;

const GlobalObject startupPage(60, "UI_PAGE_StartupPage", [] { static UI_PAGE_StartupPage page; });

KfwApp* App() {
    return static_cast<KfwApp*>(ZRFapp::Instance);
}

bool EditorShowsAll() {
    const UIeditor* editor = UIeditor::Active();
    return editor != nullptr && editor->OptionSet(UIeditor::SHOW_ALL_WIDGETS);
}

}  // namespace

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
    ZRFwidget* line = GetWidget(ID_INIT_STATUS);
    line->SetTextColor(255, 255, 255);
    line->SetText("%s", app->Control().Lifecycle().ProgressText().c_str());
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
