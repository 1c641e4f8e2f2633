/*
 * Runs the local and the remote mode page, which share their mode buttons, status line and job
 * watch through the common base class. Building a page binds the watch to the job's state. Each
 * update then first checks whether the page still fits the machine's mode and the job's state, and
 * stops if another page display was requested. Otherwise the local page refreshes its warning bits
 * and shows warnings or activity, while the remote page shows progress and falls back to local
 * mode when a blocking warning is up.
 */
#include "pages/screens/mode_pages.h"

#include <algorithm>
#include <cstdio>

#include "frameworklib/app/global_objects.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/ui/zrf_panel.h"
#include "machine/control/machine_lifecycle.h"
#include "machine/control/supervision.h"
#include "machine/model/io_ids.h"
#include "pages/shell/kfw_app.h"
#include "pages/shell/kfw_panel.h"

namespace {

constexpr const char* kLocalName = "LocalModePage";
constexpr const char* kRemoteName = "RemoteModePage";
constexpr int32_t kLocalStyle = 0x403;   // button with image, yellow tint
constexpr int32_t kRemoteStyle = 0x401;  // button with image, green tint
constexpr int32_t kAbortStyle = 0x400;
constexpr int32_t kStatusLineStyle = 0x202A8;
// Machine-control statuses the local page reports as warnings.

const GlobalObject localModePage(57, "UI_PAGE_LocalModePage", [] { static UI_PAGE_LocalModePage page; });
// The page is a function-local static: it is constructed, and so registered under its name, the
// first time the lambda runs.
const GlobalObject remoteModePage(58, "UI_PAGE_RemoteModePage", [] { static UI_PAGE_RemoteModePage page; });

// The cast is unchecked and keeps a null instance null, so callers test the result before using
// it.
KfwApp* App() {
    return static_cast<KfwApp*>(ZRFapp::Instance);
}

void Show(const char* name) {
    if (ZRFpanel* panel = ZRFpanel::Main()) panel->ShowPage(name);
}

// "<text>: n %" with n = part × 100 / whole, at most 100; `unchanged` while the whole is not known.
std::string Percent(const char* text, int64_t part, int64_t whole, const std::string& unchanged) {
    // Guards the division too. The quotient is truncated, so 5 of 8 gives 62 %, and a part beyond
    // the whole stays at 100 %.
    if (whole <= 0) return unchanged;
    char line[96];
    std::snprintf(line, sizeof line, "%s: %d %%", text,
                  static_cast<int>(std::min<int64_t>(100, part * 100 / whole)));
    return line;
}

std::string Dots(const char* text) {
    return std::string(text) + "...";
}

// The idle spitting of the supervision, or the spitting between the passes of a job.
bool Spitting(KfwApp& app) {
    // Both sources count. The job's markers are looked at after the null check, as there may be no
    // print job.
    if (app.Control().Supervisor().spitting.load()) return true;
    PrintJobControl* job = app.PrintJob();
    return job != nullptr && job->Markers().spittingBusy.load();
}

// What the machine does besides the job, for the local line; "" when nothing.
std::string LocalActivity(KfwApp& app) {
    // The first match wins, so the end of the media hides any recirculation, cleaning or spitting
    // going on at the same time.
    MachineControl& control = app.Control();
    if ((control.machineFlags.load() & MachineControl::kFlagMediaEnd) != 0) return "<End of media>";
    if (control.Supervisor().recirculation.load()) return Dots("<Recirculation>");
    if (app.CleaningRunning()) return Dots("<Cleaning>");
    if (Spitting(app)) return Dots("<Spitting>");
    return "";
}

std::string OrElse(const std::string& text, const char* otherwise) {
    return text.empty() ? otherwise : text;
}

// The job states whose text is the same on both pages.
std::string SharedStatusText(KfwApp& app, int32_t state, const std::string& unchanged) {
    // The engine may be null; the receiving state then keeps the old text instead of showing a
    // percentage.
    const PrintEngine* engine = app.Engine();
    switch (state) {
        case JOB_STARTING:
            return "<Starting print job...>";
        case JOB_RECEIVING:
            return engine ? Percent("<Receiving data>", engine->ReceivedLines(), engine->Height(), unchanged)
                          : unchanged;
        case JOB_HEATING:
            return "<Warming up inks...>";
        case JOB_ABORTING:
            return "<Aborting...>";
        default:
            return unchanged;
    }
}

}  // namespace

// A job in the printing state reads as ready here, because on this page it is paused. Activity
// such as cleaning takes precedence over both ready texts.
std::string ModePage::LocalStatusText(KfwApp& app, const std::string& unchanged) {
    const int32_t state = app.JobState().load();
    switch (state) {
        case JOB_IDLE:
            return OrElse(LocalActivity(app), "<Ready>");
        case JOB_RESERVED:
        case JOB_PRINTING:  // printing, paused in local mode
            return OrElse(LocalActivity(app), "<Ready to print...>");
        default:
            return SharedStatusText(app, state, unchanged);
    }
}

std::string ModePage::RemoteStatusText(KfwApp& app, uint32_t blinks, const std::string& unchanged) {
    const int32_t state = app.JobState().load();
    switch (state) {
        case JOB_IDLE:
            return Spitting(app) ? "<Spitting>" : "<Ready>";
        case JOB_RESERVED:
            return unchanged;
        case JOB_PRINTING: {
            const char* activity = app.CleaningRunning() ? "<Cleaning>"
                                   : Spitting(app)       ? "<Spitting>"
                                                         : nullptr;
            // An odd blink count gives an empty line and an even one the activity, so the text
            // flashes: count 4 shows "<Cleaning>...", count 5 nothing.
            if (activity != nullptr) return blinks % 2 != 0 ? "" : Dots(activity);
            const PrintEngine* engine = app.Engine();
            return engine ? Percent("<Printing>", engine->PrintedSwathes(), engine->TotalSwathes(), unchanged)
                          : unchanged;
        }
        default:
            return SharedStatusText(app, state, unchanged);
    }
}

void ModePage::BeginControls() {
    KfwApp* app = App();
    // Binding takes the current state as already seen, so a freshly built page does not count it
    // as a change on its first update.
    jobState_.Bind(app ? &app->JobState() : nullptr);
}

void ModePage::ShowMode(bool remote) {
    GetWidget(panel_code::kLocal)->SetValue(remote ? 0 : 1);
    GetWidget(panel_code::kRemote)->SetValue(remote ? 1 : 0);
}

// True means a page display was requested and the caller must end its update. The mode is checked
// before the job's state, so a mode change leads to the other page even if the job changed too.
bool ModePage::Switched(bool remote, const char* other) {
    KfwApp* app = App();
    if (app == nullptr) return false;
    if (app->Control().IsRemoteMode() != remote) {
        Show(other);
        return true;
    }
    // Changed() consumes the change, so it must be called once per update; a second call would
    // miss it.
    if (!jobState_.Changed()) return false;
    Show(nullptr);
    return true;
}

// The colour is set on both branches, so yellow from an ignored warning does not stay on the next
// text.
void ModePage::SetStatusLine(const std::string& text, bool ignored) {
    ZRFwidget* line = GetWidget(ID_STATUS);
    if (ignored)
        line->SetTextColor(255, 255, 0);
    else
        line->SetTextColor(0, 0, 0);
    line->SetTextString(text);
}

namespace {

void AddModeButtons(ZRFpage& target) {
    target.AddControls(1, 0, 0, 0, 0, 1, 1, "Icon_Pause", kLocalStyle, panel_code::kLocal, "ID_LOCAL", {""});
    target.AddControls(1, 0, 0, 1, 0, 1, 1, "Icon_Play", kRemoteStyle, panel_code::kRemote, "ID_REMOTE",
                       {""});
}

void AddAbortButton(ZRFpage& target) {
    target.AddControls(1, 0, 0, 7, 0, 1, 1, "Icon_Abort", kAbortStyle, panel_code::kAbortPrint,
                       "ID_ABORTPRINT", {""});
}

void AddStatusLineTo(ZRFpage& target) {
    target.AddControls(1, 0, 0, 1, 1.25, 5, 1, nullptr, kStatusLineStyle, ModePage::ID_STATUS, "ID_STATUS",
                       {""});
}

// Clears the page's own controls so that a rebuild does not add them twice. A different target
// keeps what it already holds, as the controls are added to it.
ZRFpage& TargetOf(ZRFpage& page, ZRFpage* target) {
    if (target == nullptr || target == &page) {
        page.ClearControls();
        return page;
    }
    return *target;
}

// Atomic read-modify-write operations change this one bit without losing bits that another thread
// sets in the same word meanwhile.
void SetBit(std::atomic<uint32_t>& word, uint32_t bit, bool on) {
    if (on)
        word.fetch_or(bit);
    else
        word.fetch_and(~bit);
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
    const bool job = app != nullptr && app->JobState().load() != JOB_IDLE;
    if (job || ZRFparm::Find("Devices.Enable.PowerControl").IsZero()) AddAbortButton(into);
}

void UI_PAGE_LocalModePage::OnEnter() {
    ShowMode(false);
    rotation_.Restart();
}

void UI_PAGE_LocalModePage::OnUpdate(bool /*blink*/) {
    if (Switched(false, kRemoteName)) return;
    KfwApp* app = App();
    if (app == nullptr) return;
    // Must come before the status line and the Remote button, which both read the flags this call
    // updates.
    MarkPageWarnings(*app);
    ZRFpanel* panel = ZRFpanel::Main();
    if (panel) panel->SetWidgetsVisible(app->JobState().load() != JOB_IDLE, {panel_code::kAbortPrint});
    ShowStatusLine(*app);
    if (panel)
        panel->SetWidgetsEnabled(!warnings::Blocks(*app, app->Control().machineFlags.load()),
                                 {panel_code::kRemote});
}

// Each bit is set or cleared on every call, so a warning goes away by itself once its cause has
// gone.
void UI_PAGE_LocalModePage::MarkPageWarnings(KfwApp& app) {
    MachineControl& control = app.Control();
    // Without a head link (outside the program's run) there is no heads state to report.
    if (const HeadLink* heads = app.Heads())
        SetBit(control.machineFlags, warnings::kHeads, heads->State() != HeadLink::kReady);
    SetBit(control.machineFlags, warnings::kWiperWater, control.GetStatus(status::kWiperWaterEmpty) != 0);
    SetBit(control.machineFlags, warnings::kWasteTank, control.GetStatus(status::kWasteTankFull) != 0);
}

void UI_PAGE_LocalModePage::ShowStatusLine(KfwApp& app) {
    MachineControl& control = app.Control();
    // One read serves the whole method, so the rotation and the choice between warning and job
    // text work from the same flags.
    const uint32_t word = control.machineFlags.load();
    // A fold during a job stays on the line until remote mode is entered again.
    const uint32_t shown = word | (control.foldReported.load() ? warnings::kFold : 0);
    const ZRFpanel* panel = ZRFpanel::Main();
    // The rotation gets the raised warnings separately from those shown, since a reported fold may
    // be shown after its flag has gone.
    const int index = rotation_.Update(shown, word, panel ? panel->blinkCounter.load() : 0);
    if (shown == 0) {
        SetStatusLine(LocalStatusText(app, GetWidget(ID_STATUS)->captionSource), false);
        return;
    }
    // The index is tested first because a negative one names no warning and must not reach Bit().
    const bool ignored =
        index >= 0 && (control.Lifecycle().IgnoredWarnings.load() & warnings::Bit(index)) != 0;
    SetStatusLine(warnings::Text(app, index), ignored);
}

bool UI_PAGE_LocalModePage::OnEvent(int id, bool async) {
    if (id != ID_STATUS) return ModePage::OnEvent(id, async);
    KfwApp* app = App();
    ZRFpanel* panel = ZRFpanel::Main();
    // The warning last chosen by the rotation is the one the press refers to; a negative index
    // means there is none to ask about.
    const int index = rotation_.Index();
    if (app == nullptr || panel == nullptr || index < 0) return true;
    MachineLifecycle& life = app->Control().Lifecycle();
    const uint32_t bit = warnings::Bit(index);
    // The warning must be both raised now and ignorable. A fold that is shown from foldReported
    // alone fails this test, so pressing it asks nothing.
    if ((app->Control().machineFlags.load() & life.IgnorableWarnings.load() & bit) == 0) return true;
    // Any answer but Yes clears the bit, so pressing an ignored warning again and declining brings
    // it back into force.
    if (KfwPanel::AskYesNo(*panel, "<Ignore this warning>?"))
        life.IgnoredWarnings.fetch_or(bit);
    else
        life.IgnoredWarnings.fetch_and(~bit);
    return true;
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

void UI_PAGE_RemoteModePage::OnUpdate(bool blink) {
    // Counted before the early returns, so the flashing keeps its rhythm.
    if (blink) ++blinks_;
    if (Switched(true, kLocalName)) return;
    KfwApp* app = App();
    if (app == nullptr) return;
    SetStatusLine(RemoteStatusText(*app, blinks_, GetWidget(ID_STATUS)->captionSource), false);
    // Comes last because it may ask for the local page.
    LeaveOnBlockingWarning(*app);
}

void UI_PAGE_RemoteModePage::LeaveOnBlockingWarning(KfwApp& app) {
    MachineControl& control = app.Control();
    const uint32_t word = control.machineFlags.load();
    if (!warnings::Blocks(app, word)) return;
    // The mode changes before the local page is requested; that page's update checks the mode and
    // would send the panel back here if it were still remote.
    control.EnterLocalMode(true);
    if ((word & warnings::kInkEmpty) != 0) {
        static const int source = RegisterLogSource(GetLog(), "MainApp");
        LogPrintf(GetLog(), source, "EnterLocalMode due to InkEnd");
        // The home event goes out first and the local page is requested after it, so the request
        // for the local page is the later one.
        if (ZRFpanel* panel = ZRFpanel::Main()) panel->OnEvent(ID_HOME, 0, false);
    }
    Show(kLocalName);
}

const char* LocalModePageName() {
    return kLocalName;
}

const char* RemoteModePageName() {
    return kRemoteName;
}
