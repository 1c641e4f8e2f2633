// The end of a print job: carriage back to the capping, the final feed and the outputs off. Errors here
// are only logged; every step runs.
#include <cmath>
#include <thread>

#include "frameworklib/parms/zrf_parm.h"
#include "machine/control/machine_control.h"
#include "machine/control/print_job_control.h"
#include "machine/model/io_ids.h"
#include "machine/model/plotter.h"
#include "machine/parms/machine_parameters.h"

namespace {

using namespace std::chrono_literals;

double P(const char* key) {
    return ZRFparm::Find(key).Value();
}

}  // namespace

// Takes one of three paths: an abort only records the job state, a fold lowers the work to a Z
// move, and a normal end caps the carriage and feeds the media. All three then fall through to the
// shared shutdown below, so whatever must happen after every job belongs there.
void PrintJobControl::EndJob(bool aborting) {
    plotter_.mediaSpeeds.averageProductionSpeed = 0.0f;
    Log("PrintJobControl::EndJob %s", aborting ? "aborting" : "");
    control_.Executor().Clock().sleepFor(500ms);
    link_.SuspendPrinting(1);
    control_.SetOutput(output::kCarriageEnable, 1);
    control_.SetOutput(output::kBeltEnable, 0);
    markers_.exhausterRequest = false;
    markers_.lampsActive = true, markers_.forwardLamp = false, markers_.backwardLamp = false;
    if (aborting) {
        // A job that could not go on while an error waits for the operator's acknowledgement carries
        // that error on its record: the RIP and the web read why it did not print.
        const std::optional<PendingErrorCodes> pending = control_.Executor().PendingError();
        // A pending entry with code 0 counts as no error and gives a plain abort.
        if (pending && pending->code != 0)
            link_.RequestAbort(pending->code, pending->sub1, pending->sub2);
        else
            link_.SetJobState(JOB_ABORTING);
    } else if (control_.GetStatus(status::kFold) != 0) {
        // The carriage stays where it is on a fold; only Z is commanded to 0, and the marker
        // leaves a reposition request behind.
        Log("PrintJobControl::EndJob - Fold detected: can't move to home position");
        Command(CMD_Z_POSITION | kCommandWait, {0});
        markers_.zRepositionRequest = true;
    } else {
        if (control_.GetStatus(status::kCappingClosed) == 0) MediaBack(1);
        ReturnToCapping();
        const double feed = P("Settings.EndOfPrintFeeding");
        if (feed != 0 && !(job_.printFlags & kPrintNoFeed)) {
            MediaBack(-2);
            // Dividing by 25.4 turns millimetres into inches: a feed of 100 at 600 pulses per inch
            // gives 2362.2, cut to 2362 pulses.
            const int32_t pulses =
                static_cast<int32_t>(std::trunc(feed * parm::Value(parm::kBeltResolution) / 25.4));
            // The jog speed is a percentage of the range: 30 of 2000 gives 600.
            const int32_t speed = parm::Int(parm::kBeltJogSpeed) * parm::Int(parm::kBeltMaxSpeedRange) / 100;
            if (Command(CMD_Y_POSITION | kCommandWait, {pulses, 1, speed, 0}) != 1)
                Log("PrintJobControl::EndJob - Error while moving Y axis");
        }
    }
    ZRFdrv* belt = plotter_.yAxisDrv;
    // A belt that is still jogging keeps its vacuum, and the washer is not paused.
    if (!control_.Options().noCtrl && belt != nullptr && !belt->IsJogging(plotter_.yAxisIndex)) {
        if (plotter_.washer.inputs[0]) plotter_.washer.pause = 1;
        control_.SetOutput(output::kVacuum, 0);
    }
    // Comes after the waited moves above, which need the carriage output switched on at the start.
    control_.SetOutput(output::kCarriageEnable, 0);
    control_.SetOutput(output::kBeltEnable, 0);
    control_.SetOutput(output::kPrintingOn, 0);
    control_.SetOutput(output::kDegasserPower, static_cast<int>(P("InkSupply.VacuumType")));
    if (!MediaBack(-2)) Log("PrintJobControl::EndJob - Error while moving Y axis to previous position");
    if (belt != nullptr) {
        if (!belt->IsJogging(0) && Command(CMD_UW_SETOPMODE | kCommandWait, {0}) != 1)
            Log("PrintJobControl::EndJob - Error while moving Y axis");
        belt->SetConfig("InvalidateLastRequestedPosition", 0, 0);
    }
    if (aborting) link_.GetAllStatus();
}

// Each step depends on the one before: a failed Z or X move returns early, so the capping is never
// closed on a carriage that did not arrive.
void PrintJobControl::ReturnToCapping() {
    if (!job_.returnToCapping) return;
    Log("PrintJobControl::EndJob return to capping");
    control_.UpdateEncoders();
    // The Z command sits inside the condition and runs only if both tests before it hold. With
    // x_end 50000, a carriage at 49500 is raised first, one at 48000 is not.
    if (P("Settings.Carriage.RaiseZOnJobEnd") != 0 && job_.x_end - 1000 < plotter_.xAxis.position &&
        Command(CMD_Z_POSITION | kCommandWait, {0}) != 1) {
        Log("PrintJobControl::EndJob - Error while moving z axis to 0 position");
        return;
    }
    const int32_t speed =
        2 * parm::Int(parm::kCarriageJogSpeed) * parm::Int(parm::kCarriageMaxSpeedRange) / 100;
    if (Command(CMD_X_POSITION | kCommandWait, {parm::Int(parm::kCappingPosition), 0, speed}) != 1) {
        Log("PrintJobControl::EndJob - Error while moving X axis to home position");
        return;
    }
    if (Command(CMD_SET_CAPPING | kCommandWait, {1}) != 1)
        Log("PrintJobControl::EndJob - Error while closing capping");
}
