// The main panel's momentary jogs: the media up and down, the carriage left and right, the heads up and
// down and the feed speed of the external winder, each running while its control is held and stopped
// when it is let go. The jogs start without waiting for the machine: the UI thread must stay free to see
// the control let go.
#include "devices/base/zrf_drv.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/control/command_executor.h"
#include "machine/control/error_sink.h"
#include "machine/control/machine_control.h"
#include "machine/model/io_ids.h"
#include "machine/parms/machine_parameters.h"
#include "pages/kit/control_ids.h"
#include "pages/shell/kfw_panel.h"
#include "pages/shell/panel_host.h"
#include "printer/printer.h"

namespace {

constexpr int kHeadsUp = 183, kHeadsDown = 184;
constexpr int kJogLeft = 0, kJogRight = 1;

// A blocking media fault holds the media jogs.
bool MediaBlocked() {
    const printer::Printer* p = printer::Current();
    if (p == nullptr) return false;
    const printer::Warnings w = p->CurrentWarnings();
    return (w.word & w.blocking) != 0;
}

}  // namespace

bool KfwPanel::JogHeld(int id) {
    ZRFwidget* control = GetWidget(id);
    return control != ZRFwnd::EmptyWidget() && control->pressed;
}

void KfwPanel::Jog(const Press& press) {
    PanelHost* app = host_;
    if (app == nullptr) return;
    MachineControl& control = app->Control();
    CommandExecutor& executor = control.Executor();
    const int id = press.id;
    const bool held = JogHeld(id);
    switch (id) {
        case control::kUp:
            if (MediaBlocked()) return;
            executor.Command(CMD_MEDIA_FEED, {held ? -1 : 0});
            return;
        case control::kDown:
            if (held) OfferPressureRollOnce(*app);
            if (MediaBlocked()) return;
            executor.Command(CMD_MEDIA_FEED, {held ? 1 : 0});
            return;
        case control::kLeft:
            if (press.async) {
                // From the capping the carriage first goes to where it prints.
                const int32_t speed =
                    parm::Int(parm::kCarriageJogSpeed) * parm::Int(parm::kCarriageMaxSpeedRange) / 100;
                executor.Command(
                    CMD_X_POSITION | kCommandWait,
                    {static_cast<int32_t>(ZRFparm::Find("Motion.Carriage.PrintingPosition").Value()), 0,
                     speed});
                return;
            }
            if (held && control.GetStatus(status::kCappingClosed) != 0) {
                PostAsyncEvent(id, false);
                return;
            }
            executor.Command(CMD_X_JOG, {held ? 1 : 0, kJogLeft});
            return;
        case control::kRight:
            if (held && control.GetStatus(status::kCappingClosed) != 0) return;
            executor.Command(CMD_X_JOG, {held ? 1 : 0, kJogRight});
            return;
        case kHeadsUp:
        case kHeadsDown:
            executor.Command(CMD_Z_JOG, {held ? 1 : 0, id == kHeadsUp ? 0 : 1});
            return;
        case control::kFeedSpeedMore:
        case control::kFeedSpeedLess:
            AdjustWinderJogSpeed(control, id, held);
            return;
        default:
            return;
    }
}

void KfwPanel::AdjustWinderJogSpeed(MachineControl& control, int id, bool held) {
    if (ZRFdrv* winder = control.Plotter().extWinderPlc)
        winder->SetConfig("AdjustJogSpeed", id == control::kFeedSpeedMore ? 1 : -1, held ? 1 : 0);
}

void KfwPanel::OfferPressureRollOnce(PanelHost& app) {
    const ZRFparm* roll = &ZRFparm::ById(panel_code::kPressureRoll);
    if (!pressureRollQuestionPending_ || !roll->IsZero() || ZRFparm::Find("Options.PressureRoll").IsZero())
        return;
    pressureRollQuestionPending_ = false;
    if (app.Control().GetStatus(status::kMediaFeeding) != 0 ||
        !ZRFparm::Find("Options.DisablePressureRollRequest").IsZero())
        return;
    if (AskYesNo(*this, "<Enable pressure roll ?>")) OnEvent(panel_code::kPressureRoll, 1, false);
}
