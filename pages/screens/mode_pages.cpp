#include "pages/screens/mode_pages.h"

#include <algorithm>
#include <cstdio>

#include "frameworklib/app/global_objects.h"
#include "frameworklib/ui/zrf_panel.h"
#include "pages/shell/kfw_app.h"

namespace {

constexpr const char* kLocalName = "LocalModePage";
constexpr const char* kRemoteName = "RemoteModePage";
constexpr int32_t kLocalStyle = 0x403;   // button with image, yellow tint
constexpr int32_t kRemoteStyle = 0x401;  // button with image, green tint
constexpr int32_t kAbortStyle = 0x400;
constexpr int32_t kStatusLineStyle = 0x202A8;

const GlobalObject localModePage(57, "UI_PAGE_LocalModePage", [] { static UI_PAGE_LocalModePage page; });
const GlobalObject remoteModePage(58, "UI_PAGE_RemoteModePage", [] { static UI_PAGE_RemoteModePage page; });

KfwApp* App() {
    return static_cast<KfwApp*>(ZRFapp::Instance);
}

void Show(const char* name) {
    if (ZRFpanel* panel = ZRFpanel::Main()) panel->ShowPage(name);
}

// "<text>: n %" with n = part × 100 / whole, at most 100; `unchanged` while the whole is not known.
std::string Percent(const char* text, int64_t part, int64_t whole, const std::string& unchanged) {
    if (whole <= 0) return unchanged;
    char line[96];
    std::snprintf(line, sizeof line, "%s: %d %%", text,
                  static_cast<int>(std::min<int64_t>(100, part * 100 / whole)));
    return line;
}

}  // namespace

std::string ModePage::JobStatusText(KfwApp& app, bool remote, const std::string& unchanged) {
    const PrintEngine* engine = app.Engine();
    switch (app.JobState().load()) {
        case 0:
            return "<Ready>";
        case 1:
            return "<Starting print job...>";
        case 2:
            return engine ? Percent("<Receiving data>", engine->ReceivedLines(), engine->Height(), unchanged)
                          : unchanged;
        case 3:
            return remote ? unchanged : "<Ready to print...>";
        case 4:
            return "<Warming up inks...>";
        case 5:
            if (!remote) return "<Ready to print...>";
            return engine ? Percent("<Printing>", engine->PrintedSwathes(), engine->TotalSwathes(), unchanged)
                          : unchanged;
        case 6:
            return "<Aborting...>";
        default:
            return unchanged;
    }
}

void ModePage::BeginControls() {
    KfwApp* app = App();
    jobState_.Bind(app ? &app->JobState() : nullptr);
}

void ModePage::ShowMode(bool remote) {
    GetWidget(ID_LOCAL)->SetValue(remote ? 0 : 1);
    GetWidget(ID_REMOTE)->SetValue(remote ? 1 : 0);
}

bool ModePage::Switched(bool remote, const char* other) {
    KfwApp* app = App();
    if (app == nullptr) return false;
    if (app->Control().IsRemoteMode() != remote) {
        Show(other);
        return true;
    }
    if (!jobState_.Changed()) return false;
    Show(nullptr);
    return true;
}

void ModePage::SetStatusLine(bool remote) {
    KfwApp* app = App();
    if (app == nullptr) return;
    ZRFwidget* line = GetWidget(ID_STATUS);
    line->SetTextColor(0, 0, 0);
    line->SetTextString(JobStatusText(*app, remote, line->captionSource));
}

namespace {

void AddModeButtons(ZRFpage& target) {
    target.AddControls(1, 0, 0, 0, 0, 1, 1, "Icon_Pause", kLocalStyle, ModePage::ID_LOCAL, "ID_LOCAL", {""});
    target.AddControls(1, 0, 0, 1, 0, 1, 1, "Icon_Play", kRemoteStyle, ModePage::ID_REMOTE, "ID_REMOTE",
                       {""});
}

void AddAbortButton(ZRFpage& target) {
    target.AddControls(1, 0, 0, 7, 0, 1, 1, "Icon_Abort", kAbortStyle, ModePage::ID_ABORTPRINT,
                       "ID_ABORTPRINT", {""});
}

void AddStatusLineTo(ZRFpage& target) {
    target.AddControls(1, 0, 0, 1, 1.25, 5, 1, nullptr, kStatusLineStyle, ModePage::ID_STATUS, "ID_STATUS",
                       {""});
}

ZRFpage& TargetOf(ZRFpage& page, ZRFpage* target) {
    if (target == nullptr || target == &page) {
        page.ClearControls();
        return page;
    }
    return *target;
}

}  // namespace

UI_PAGE_LocalModePage::UI_PAGE_LocalModePage() {
    Register(this, kLocalName);
}

void UI_PAGE_LocalModePage::BuildControls(ZRFpage* target) {
    ZRFpage& into = TargetOf(*this, target);
    BeginControls();
    AddModeButtons(into);
    AddStatusLineTo(into);
    // Abort while a job exists; without power control there is no power-off button to take its place.
    KfwApp* app = App();
    const bool job = app != nullptr && app->JobState().load() != 0;
    if (job || ZRFparm::Find("Devices.Enable.PowerControl").IsZero()) AddAbortButton(into);
}

void UI_PAGE_LocalModePage::OnEnter() {
    ShowMode(false);
}

void UI_PAGE_LocalModePage::OnUpdate(bool /*blink*/) {
    if (Switched(false, kRemoteName)) return;
    KfwApp* app = App();
    if (ZRFpanel* panel = ZRFpanel::Main(); panel && app)
        panel->SetWidgetsVisible(app->JobState().load() != 0, {ID_ABORTPRINT});
    SetStatusLine(false);
}

UI_PAGE_RemoteModePage::UI_PAGE_RemoteModePage() {
    Register(this, kRemoteName);
}

void UI_PAGE_RemoteModePage::BuildControls(ZRFpage* target) {
    ZRFpage& into = TargetOf(*this, target);
    BeginControls();
    AddModeButtons(into);
    AddAbortButton(into);
    AddStatusLineTo(into);
}

void UI_PAGE_RemoteModePage::OnEnter() {
    ShowMode(true);
}

void UI_PAGE_RemoteModePage::OnUpdate(bool /*blink*/) {
    if (Switched(true, kLocalName)) return;
    SetStatusLine(true);
}

const char* LocalModePageName() {
    return kLocalName;
}

const char* RemoteModePageName() {
    return kRemoteName;
}
