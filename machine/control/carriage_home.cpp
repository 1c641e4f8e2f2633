/*
 * Brings the carriage back over the capping and closes it. Run first asks Away whether there is
 * anything to do, then opens the way, parks, and updates the panel flags last. The waited commands
 * report failure as 0, which ends the sequence at that step.
 */
#include "machine/control/carriage_home.h"

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/control/command_executor.h"
#include "machine/control/machine_control.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "machine/parms/machine_parameters.h"

namespace carriage_home {

namespace {

constexpr int kZWaitSeconds = 30;
constexpr int kLastModelWithoutCapping = 2;
constexpr int kChannels = 8;

// The carriage leaves the capping: the pumps stop (it comes back onto a closed capping), and a print in
// progress is suspended. False when the capping could not be opened.
bool LeaveCapping(MachineControl& control, const Move& move, bool printing) {
    for (int c = 0; c < kChannels; ++c) control.SetOutput(output::kCappingPump + c, 0);
    const int32_t capping = parm::Int(parm::kCappingPosition);
    const int32_t x = control.Plotter().xAxis.position;
    // At or below the capping position nothing needs opening: with the capping at 500, x = 500
    // returns here with just the pumps off, while x = 501 goes on.
    if (x <= capping) return true;
    LogPrintf(GetLog(), move.logSource, "Move to home: opening capping (x pos = %d, %d)", x, capping);
    if (control.GetStatus(status::kCappingOpen) == 0 &&
        control.Executor().Command(kCommandWait + CMD_SET_CAPPING, {0}) == 0)
        return false;
    control.SetOutput(output::kCarriageEnable, 1);
    ZRFparm::ById(parm::kCappingPumps).SetValue(0);
    if (printing && control.peers.suspendPrinting) control.peers.suspendPrinting(true);
    return true;
}

// Over the capping, the capping closed (on models that have one) and the heads at their gap.
bool ParkOverCapping(MachineControl& control, const Move& move) {
    CommandExecutor& executor = control.Executor();
    if (control.GetStatus(status::kCappingClosed) == 0) {
        LogPrintf(GetLog(), move.logSource, "Move to home: xpos");
        if (executor.Command(kCommandWait + CMD_X_POSITION,
                             {parm::Int(parm::kCappingPosition), 0, CarriageJogSpeed()}) == 0)
            return false;
        LogPrintf(GetLog(), move.logSource, "Move to home: xpos done!");
    }
    // Models up to 2 skip this command and go straight to the head height.
    if (move.model > kLastModelWithoutCapping && executor.Command(kCommandWait + CMD_SET_CAPPING, {1}) == 0)
        return false;
    // Lets an earlier Z move end before the new one is issued; the second wait is for the new one.
    executor.WaitCommand(CMD_Z_POSITION, kZWaitSeconds);
    executor.Command(CMD_Z_POSITION,
                     {ZCounts(parm::Value(parm::kMediaHeadHeight)) + parm::Int(parm::kHeightOffset)});
    executor.WaitCommand(CMD_Z_POSITION, kZWaitSeconds);
    return true;
}

}  // namespace

// False during first setup even when the capping is not closed, so Run then moves nothing.
bool Away(MachineControl& control, int32_t machineStatus) {
    return control.GetStatus(status::kCappingClosed) == 0 && machineStatus != ST_FIRST_SETUP;
}

bool Run(MachineControl& control, const Move& move) {
    if (!Away(control, move.machineStatus)) return false;
    // Read once before LeaveCapping may suspend the print, so both uses below see the state at the
    // start.
    const bool printing = control.JobState() == JOB_PRINTING;
    // The order matters: the capping is opened before the X move. If either step fails, the panel
    // flags keep their values.
    if (!LeaveCapping(control, move, printing) || !ParkOverCapping(control, move)) return false;
    control.panel.parked = false;
    if (printing) control.panel.carriageMovedWhilePaused = true;
    control.SetOutput(output::kCarriageEnable, 0);
    return true;
}

}  // namespace carriage_home
