// The main panel's periodic update: the emergency stop's edges, the alternative restore, the abort
// control, the job's status texts, the home button and the enabling of the jog controls.
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "pages/kit/control_ids.h"
#include "pages/kit/ink_drops.h"
#include "pages/operation/startup_page.h"
#include "pages/shell/kfw_panel.h"
#include "printer/printer.h"

namespace {

constexpr auto kHomeThrottle = std::chrono::seconds(2);
constexpr uint32_t kJogFaults = 0x1 | 0x4;  // covers open, fold
constexpr uint32_t kAbortFault = 0x1;
// Up is refused below this access level while a job is active, and on kForwardFeedOnly models also
// while no feed runs.
constexpr int kMinimumUpLevel = 4;

bool JobActive(int32_t state) {
    return state != JOB_IDLE && state != JOB_ABORTING;
}

// Without an application instance the level is 0, which is below kMinimumUpLevel, so the limits on
// the up control apply.
int AccessLevel() {
    return ZRFapp::Instance != nullptr ? ZRFapp::Instance->accounts.CurrentLevel() : 0;
}

}  // namespace

// Turns the sampled stop level into edges. A negative last_ means no sample yet, so the first call
// records the level and reports nothing, even when the stop is already pressed.
KfwPanel::EmergencyWatch::Edge KfwPanel::EmergencyWatch::Step(bool pressed, int32_t machineState) {
    const int before = std::exchange(last_, pressed ? 1 : 0);
    if (before < 0) return kNone;
    if (before != last_) {
        held_ = pressed;
        return pressed ? kPressed : kReleased;
    }
    // While the stop is held, one of these states means that something has replaced the state set
    // for the emergency. kPressed is then reported again without a new edge, on each call until
    // the state is another one.
    const bool overwritten =
        machineState == ST_RUNNING || machineState == ST_INITIALIZING || machineState == ST_INIT_REQUIRED;
    return held_ && overwritten ? kPressed : kNone;
}

// The first matching branch decides carriage and home, so a warning in kJogFaults wins over the
// job state. For example, while printing in local mode the carriage is off and home is on until
// the capping position is reached.
KfwPanel::JogEnabling KfwPanel::JogControls(const printer::PrinterView& p, int accessLevel) {
    const printer::Warnings warnings = p.CurrentWarnings();
    const int32_t job = p.JobState();
    const bool active = JobActive(job);
    const bool atCapping = p.Status(status::kCappingClosedLast) != 0;
    JogEnabling on{};
    if ((warnings.word & kJogFaults) != 0) {
        on.carriage = on.home = false;
    } else if (!active) {
        on.carriage = on.home = true;
    } else if (job != JOB_IDLE && job != JOB_PRINTING) {
        on.carriage = on.home = false;
    } else if (p.RemoteMode()) {
        on.carriage = on.home = false;
    } else {
        on.carriage = false;
        on.home = !atCapping;
    }
    const bool feeding = p.Status(status::kMediaFeeding) != 0;
    const bool blocked = (warnings.word & warnings.blocking) != 0;
    // A feed in either direction has a nonzero status and keeps down and reverse enabled, even
    // under a blocking warning or an active job.
    on.down = feeding || !blocked;
    on.reverse = feeding || !(active || blocked);
    const bool legacyFeed = model::kForwardFeedOnly.Has(p.Model()) && p.Status(status::kMediaFeeding) == 0;
    // A blocking warning refuses up at every level. Otherwise, on a kForwardFeedOnly model with no
    // feed and no job, level 3 gives (false || true) && 3 < 4 and up is off, while level 4 leaves
    // it on.
    on.up = !blocked && !((active || legacyFeed) && accessLevel < kMinimumUpLevel);
    return on;
}

// The emergency comes first because a press ends the tick early. The phase counter advances before
// the printer check, so blinking goes on counting without a printer.
void KfwPanel::OnTick(bool blink) {
    if (blink) ++blinkPhases_;
    printer::Printer* p = printer::Current();
    if (p == nullptr) return;
    if (p->Motion().controlStarted) {
        switch (emergency_.Step(p->Status(status::kEmergency) != 0, p->MachineState())) {
            case EmergencyWatch::kPressed:
                p->EmergencyChanged(true);
                ShowPage(StartupPageName());
                // Leaving here skips the exchange of lastStatus_ below, so a status change that
                // comes with the press still counts as a change on the next tick that gets that
                // far.
                return;
            case EmergencyWatch::kReleased:
                p->EmergencyChanged(false);
                ShowPage(StartupPageName());
                break;
            case EmergencyWatch::kNone:
                break;
        }
    }
    const int32_t status = p->MachineState();
    // The old status is replaced on each tick that gets here, so the restore below runs once on
    // entering the halt status and not again while it lasts.
    const bool statusChanged = std::exchange(lastStatus_, status) != status;
    if (statusChanged && status == ST_HALT_STATUS && !ZRFparm::Find("Options.EnableTUVAltRestore").IsZero()) {
        ZRFapp::PostCommand(panel_code::kPause, 1);
        ShowPage(StartupPageName());
    }
    const int32_t job = p->JobState();
    Widget(panel_code::kAbortPrint)
        ->SetValue(JobActive(job) && (p->CurrentWarnings().word & kAbortFault) == 0 ? 1 : 0);
    UpdateJobTexts(*p);
    UpdateJogControls(*p, blink);
    DrawInkIcons(blink);
    // The start-up page shows the heads' states (while the machine starts or stands in its emergency);
    // they blink while the heads initialise.
    if (const ZRFpage* page = CurrentPage(); page != nullptr && page->Name() == StartupPageName())
        DrawHeadsStatus(p->Heads().state != printer::HeadLinkState::Initialising || blinkPhases_ % 2 == 1);
}

// Gives an empty text unless a job prints at a positive speed that is not hidden. At 10 m/h and a
// print width of 1.6 m the square metre form shows 16.0.
std::string KfwPanel::SpeedText(const printer::EngineState& engine, int32_t jobState, bool hidden,
                                bool squareMetres) {
    if (jobState != JOB_PRINTING || hidden || engine.speed <= 0) return "";
    char text[32];
    if (squareMetres)
        std::snprintf(text, sizeof text, "%.1fm\u00b2/h", engine.speed * engine.printWidthMetres);
    else
        std::snprintf(text, sizeof text, "%.1fm/h", engine.speed);
    return text;
}

void KfwPanel::UpdateJobTexts(const printer::PrinterView& p) {
    const printer::EngineState engine = p.Engine();
    Widget(control::kJobName)->SetTextString(engine.jobName);
    Widget(control::kPrintMode)->SetTextString(engine.printMode);
    char metres[32] = "";
    // Exactly zero metres leaves the text empty instead of showing "0.0m".
    if (engine.metres != 0) std::snprintf(metres, sizeof metres, "%.1fm", engine.metres);
    Widget(control::kMeters)->SetTextString(metres);
    const bool squareMetres = !ZRFparm::Find("Settings.ShowSpeedInSquareMeters").IsZero();
    Widget(control::kSpeed)->SetTextString(SpeedText(engine, p.JobState(), speedHidden_, squareMetres));
}

// Where hiding is allowed the control toggles visibility and leaves the unit alone; otherwise it
// flips the unit parameter, which UpdateJobTexts reads again on the next tick.
void KfwPanel::ToggleSpeed() {
    if (!ZRFparm::Find("Options.AllowHideSpeed").IsZero()) {
        speedHidden_ = !speedHidden_;
        return;
    }
    ZRFparm& squareMetres = ZRFparm::Find("Settings.ShowSpeedInSquareMeters");
    squareMetres.SetValue(squareMetres.IsZero() ? 1 : 0);
}

namespace {

constexpr int kInkIconBase = 111;  // widget of channel 0's icon
constexpr int kUnused = 255;

}  // namespace

int KfwPanel::InkIconState(const printer::InkChannel& ink) {
    if (!ink.inUse) return kUnused;
    using I = printer::InkChannel;
    // Each rule overrides the ones before it.
    constexpr std::pair<uint32_t, int> kRules[] = {{I::kCold, 1},        {I::kHot, 2},
                                                   {I::kLowPressure, 3}, {I::kHighPressure, 4},
                                                   {I::kInkLow, 7},      {I::kWarmingUp, 8}};
    int state = 0;
    // The loop has no early exit, so the table's order is the priority: a channel both cold and
    // low on ink gets 1 first and ends as 7.
    for (const auto& [bit, value] : kRules)
        if (ink.alarms & bit) state = value;
    return state;
}

std::string KfwPanel::InkIconName(const printer::InkChannel& ink, int state) {
    switch (state) {
        case kUnused:
            return "";
        case 1:
            return "Icon_Temp_Low";
        case 2:
            return "Icon_Temp_High";
        case 3:
            return "Icon_Pressure_Low";
        case 4:
            return "Icon_Pressure_High";
        case 7:
            return "Icon_LowInk";
        default:
            break;
    }
    // States 0 and 8 reach this point and build a layered picture name from the ink's drop, a
    // second drop if there is one, and at most one overlay. Warm-up wins over closed, closed over
    // disabled, and disabled over cleaning.
    std::string name = kit::InkDropPicture(ink.colour);
    if (ink.secondColour != 0)
        name.append("+").append(kit::InkDropPicture(ink.secondColour)).append("(24,0)");
    if (state == 8) return name + "+InkBig_Warmup";
    if (ink.closed) return name + "+InkBig_Closed";
    if (ink.disabled) return name + "+InkBig_Disabled";
    if (ink.cleaning) return name + "+InkBig_Cleaning";
    return name;
}

void KfwPanel::DrawInkIcons(bool blink) {
    const printer::Printer* p = printer::Current();
    if (p == nullptr) return;
    // No icon state is -1, so a call without blink redraws every icon found, while blink calls
    // redraw just those whose shown state or cleaning flag differs.
    if (!blink) inkShown_.fill(-1);
    const std::array<printer::InkChannel, printer::kInkChannels> channels = p->InkChannels();
    for (size_t c = 0; c < channels.size(); ++c) {
        ZRFwidget* icon = GetWidget(kInkIconBase + static_cast<int>(c));
        if (icon == ZRFwnd::EmptyWidget()) continue;  // no shown page has the icon
        const printer::InkChannel& ink = channels[c];
        int state = InkIconState(ink);
        // On odd phases an alarm falls back to state 0, so low ink alternates between its warning
        // icon and the plain drop. Unused channels stay blank.
        if (blink && state != kUnused && blinkPhases_ % 2 == 1) state = 0;
        // Closed, disabled and the colours are not compared here; a change in them is drawn at the
        // latest by the next call without blink, which empties the cache.
        if (state == inkShown_[c] && ink.cleaning == inkCleaningShown_[c]) continue;
        inkShown_[c] = state;
        inkCleaningShown_[c] = ink.cleaning;
        icon->SetImage(InkIconName(ink, state).c_str(), false);
    }
}

void KfwPanel::UpdateJogControls(const printer::PrinterView& p, bool blink) {
    const JogEnabling on = JogControls(p, AccessLevel());
    // The home button follows the capping position at most every 2 s on the blink ticks.
    const auto now = Clock().now();
    bool home = on.home;
    // Within the interval a blink tick writes back the button's present state. A tick without
    // blink applies the new value at once and restarts the interval.
    if (blink && now - lastHomeUpdate_ < kHomeThrottle)
        home = Widget(control::kHome)->enabled != 0;
    else
        lastHomeUpdate_ = now;
    SetWidgetsEnabled(on.carriage, {control::kLeft, control::kRight});
    SetWidgetsEnabled(home, {control::kHome});
    SetWidgetsEnabled(on.down, {control::kDown, panel_code::kMediaFeedForward});
    SetWidgetsEnabled(on.reverse, {panel_code::kMediaFeedReverse});
    SetWidgetsEnabled(on.up, {control::kUp});
    // The status is signed: 1 lights forward, -1 lights reverse, and 0 clears both.
    const int64_t direction = p.Status(status::kMediaFeeding);
    Widget(panel_code::kMediaFeedForward)->SetValue(direction == 1 ? 1 : 0);
    Widget(panel_code::kMediaFeedReverse)->SetValue(direction == -1 ? 1 : 0);
}
