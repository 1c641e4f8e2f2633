#pragma once
// Machine control as the moving roll sees it: the job state, the mode, the machine status and the
// paused job.
//
// Threads: read on the automation thread; every answer is a whole atomic value.
#include "machine/units/moving_roll.h"

class MachineControl;

class MachineRollHost : public MovingRollHost {
  public:
    explicit MachineRollHost(MachineControl& control) : control_(control) {}

    int32_t JobState() override;
    bool IsRemoteMode() override;
    // The application's machine status is ST_RUNNING (no status known: running).
    bool MachineRunning() override;
    // The running job stands paused: the panel holds a pause reason.
    bool JobPaused() override;
    bool TestPrint() override;

  private:
    MachineControl& control_;
};
