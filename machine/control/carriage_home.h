#pragma once
// Move to home: the carriage goes back over the capping from wherever it is, the capping closes and
// the heads go down to their gap (the media's head height plus the height offset). Leaving the
// capping on its way, the carriage stops the capping pumps, clears their switch, shows itself away on
// the carriage output and suspends a print in progress on the head controllers; the output shows it
// parked again at the end.
//
// Threads: runs on the asynchronous executor's thread, never on the UI thread: every step waits for
// the machine with the command's own bound, and a failed step ends the move (machine control has
// reported its error then).
#include <cstdint>

class MachineControl;

namespace carriage_home {

// The carriage is away from home: the capping is not closed and the machine (`machineStatus`) is past
// its first setup.
bool Away(MachineControl& control, int32_t machineStatus);

struct Move {
    int32_t machineStatus;  // the machine status (MachineStatusValue)
    int model;              // the printer model: models up to 2 have no capping to close
    int logSource;          // the caller's log, which names the steps
};
// Brings the carriage home; true once the heads have gone to their gap, false when the carriage was
// home already or a step failed.
bool Run(MachineControl& control, const Move& move);

}  // namespace carriage_home
