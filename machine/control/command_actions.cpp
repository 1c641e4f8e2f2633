/*
 * Hands the executor a body for each machine command bound here and holds the helpers those bodies
 * share. The executor calls a body back on the thread that started the command, and the body
 * starts its inner commands through Run, so they pass the same idle test and may fail it. The
 * helpers that wait look first whether they are on the automation thread, since that thread is the
 * one that ends the commands.
 */
#include "machine/control/command_actions.h"

#include "devices/base/zrf_auto.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "machine/control/machine_control.h"

CommandActions::CommandActions(MachineControl& control)
    : control_(control), executor_(control.Executor()), plotter_(control.Plotter()) {}

void CommandActions::Bind(int id, Action action) {
    // The stored function keeps a bare pointer to this object, so the object must live as long as
    // the executor may run commands.
    executor_.SetAction(
        id, [this, action](CommandStart& start, const CommandArgs& args) { (this->*action)(start, args); });
}

void CommandActions::Install() {
    Bind(CMD_MEDIA_FEED, &CommandActions::MediaFeed);
    Bind(CMD_X_HOME, &CommandActions::XHome);
    Bind(CMD_X_JOG, &CommandActions::XJog);
    Bind(CMD_X_POSITION, &CommandActions::XPosition);
    Bind(CMD_Y_POSITION, &CommandActions::YPosition);
    Bind(CMD_Z_HOME, &CommandActions::ZHome);
    Bind(CMD_Z_JOG, &CommandActions::ZJog);
    Bind(CMD_Z_POSITION, &CommandActions::ZPosition);
    Bind(CMD_SET_CAPPING, &CommandActions::SetCapping);
    Bind(CMD_WASHER, &CommandActions::Washer);
    Bind(CMD_WIPING, &CommandActions::Wiping);
    Bind(CMD_WIPER_HOME, &CommandActions::WiperHome);
    Bind(CMD_WIPER_JOG, &CommandActions::WiperJog);
    Bind(CMD_WIPER_MOVETO, &CommandActions::WiperMoveTo);
    Bind(CMD_UW_SETOPMODE, &CommandActions::SetOpMode);
    Bind(CMD_UW_FIND_DIAMETERS, &CommandActions::FindDiameters);
}

int CommandActions::Run(int command, const CommandArgs& args) {
    return executor_.Command(command, args);
}

// The constant false lets a guard raise and fail in one return statement; it fails even when no
// application instance exists to report to.
bool CommandActions::Raise(int32_t code) {
    if (ZRFapp::Instance != nullptr) ZRFapp::Instance->RaiseError(code);
    return false;
}

bool CommandActions::Status(int id) {
    return control_.GetStatus(id) != 0;
}

int32_t CommandActions::X() const {
    return plotter_.xAxis.position;
}

int32_t CommandActions::Z() const {
    return plotter_.zAxis.position;
}

bool CommandActions::PollUntil(const std::function<bool()>& done, std::chrono::milliseconds period) {
    if (OnAutomationThread()) return done();
    os::Clock& clock = executor_.Clock();
    // The condition is tested before the clock, so one that holds at the deadline still counts;
    // the last sleep can overrun the limit by up to one period.
    const auto end = clock.now() + kPollLimit;
    while (!done()) {
        if (clock.now() >= end) return false;
        clock.sleepFor(period);
    }
    return true;
}

int CommandActions::JogAxis(ZRFdrv* drive, int axis, bool on, int32_t direction, int32_t speed) {
    if (drive == nullptr) return 0;
    if (OnAutomationThread()) return drive->Jog(axis, on, direction, speed, kKeep, kKeep);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(kUnitWait);
    return plotter_.JogAndWait(static_cast<int>(ms.count()), drive, axis, on, direction, speed, kKeep, kKeep);
}

int CommandActions::MoveAxis(ZRFdrv* drive, int axis, int32_t position, std::chrono::milliseconds wait) {
    if (drive == nullptr) return 0;
    if (OnAutomationThread()) wait = std::chrono::milliseconds::zero();
    return plotter_.MoveAndWait(static_cast<int>(wait.count()), drive, axis, 0, position, kKeep, kKeep, kKeep,
                                kKeep);
}
