// The main panel's periodic update: the emergency stop's edges, the alternative restore, the abort
// control, the home button and the enabling of the jog controls.
#include <chrono>
#include <utility>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "pages/kit/control_ids.h"
#include "pages/operation/startup_page.h"
#include "pages/shell/kfw_panel.h"
#include "printer/printer.h"

namespace {

constexpr auto kHomeThrottle = std::chrono::seconds(2);
constexpr uint32_t kJogFaults = 0x1 | 0x4;  // covers open, fold
constexpr uint32_t kAbortFault = 0x1;
constexpr int kMinimumUpLevel = 4;

bool JobActive(int32_t state) {
    return state != JOB_IDLE && state != JOB_ABORTING;
}

int AccessLevel() {
    return ZRFapp::Instance != nullptr ? ZRFapp::Instance->accounts.CurrentLevel() : 0;
}

}  // namespace

KfwPanel::EmergencyWatch::Edge KfwPanel::EmergencyWatch::Step(bool pressed) {
    const int before = std::exchange(last_, pressed ? 1 : 0);
    if (before < 0 || before == last_) return kNone;
    return pressed ? kPressed : kReleased;
}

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
    on.down = feeding || !blocked;
    on.reverse = feeding || !(active || blocked);
    const bool legacyFeed = p.Model() >= 7 && p.Model() <= 9 && p.Status(status::kMediaFeeding) == 0;
    on.up = !blocked && !((active || legacyFeed) && accessLevel < kMinimumUpLevel);
    return on;
}

void KfwPanel::OnTick(bool blink) {
    if (blink) ++blinkPhases_;
    printer::Printer* p = printer::Current();
    if (p == nullptr) return;
    if (p->Motion().controlStarted) {
        switch (emergency_.Step(p->Status(status::kEmergency) != 0)) {
            case EmergencyWatch::kPressed:
                p->EmergencyChanged(true);
                ShowPage(StartupPageName());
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
    const bool statusChanged = std::exchange(lastStatus_, status) != status;
    if (statusChanged && status == ST_HALT_STATUS && !ZRFparm::Find("Options.EnableTUVAltRestore").IsZero()) {
        ZRFapp::PostCommand(panel_code::kPause, 1);
        ShowPage(StartupPageName());
    }
    const int32_t job = p->JobState();
    Widget(panel_code::kAbortPrint)
        ->SetValue(JobActive(job) && (p->CurrentWarnings().word & kAbortFault) == 0 ? 1 : 0);
    UpdateJogControls(*p, blink);
}

void KfwPanel::UpdateJogControls(const printer::PrinterView& p, bool blink) {
    const JogEnabling on = JogControls(p, AccessLevel());
    // The home button follows the capping position at most every 2 s on the blink ticks.
    const auto now = Clock().now();
    bool home = on.home;
    if (blink && now - lastHomeUpdate_ < kHomeThrottle)
        home = Widget(control::kHome)->enabled != 0;
    else
        lastHomeUpdate_ = now;
    SetWidgetsEnabled(on.carriage, {control::kLeft, control::kRight});
    SetWidgetsEnabled(home, {control::kHome});
    SetWidgetsEnabled(on.down, {control::kDown, panel_code::kMediaFeedForward});
    SetWidgetsEnabled(on.reverse, {panel_code::kMediaFeedReverse});
    SetWidgetsEnabled(on.up, {control::kUp});
    const int64_t direction = p.Status(status::kMediaFeeding);
    Widget(panel_code::kMediaFeedForward)->SetValue(direction == 1 ? 1 : 0);
    Widget(panel_code::kMediaFeedReverse)->SetValue(direction == -1 ? 1 : 0);
}
