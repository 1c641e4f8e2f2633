#pragma once
// The cycle callbacks of models 10, 11 and 14 (VQ4'16 family) besides the roll managers: the vacuum
// zones, the media-move keys, the mains-phase watch, the dryer and infrared lamps on the I/O module, and
// the external feeder. PLOTTER::SetupModelVQ4_16 builds the device tree and registers them with the
// roll managers' master cycle (winder_managers.h).
//
// The callbacks keep their phases, timers and latches here, owned by machine control for the life of
// the program, so they keep their state across a restart of machine control. Each callback's argument
// is this object.
//
// Threads: the callbacks run on the automation thread; they share single bytes and parameters with
// the pages and the command actions.
#include <cstdint>

#include "devices/base/io_records.h"
#include "devices/base/member_cycle.h"
#include "devices/base/zrf_phase.h"
#include "frameworklib/log/log_source.h"

class MachineControl;
class PLOTTER;

class Vq4Cycles {
  public:
    enum MediaMoveState : int { kMoveIdle, kPressed, kWaitRelease, kMoving, kStop };

    static constexpr int32_t kErrDryer = 63;
    static constexpr int32_t kSubFanSwitch = 2, kSubHeatSwitch = 3;
    static constexpr int32_t kErrPhases = 65;
    static constexpr int32_t kErrIrLamps = 68;
    static constexpr uint32_t kFlagFeederNotReady = 0x40;
    static constexpr uint32_t kFlagWinderDirection = 0x400;
    static constexpr int64_t kLongPressMs = 2000;
    static constexpr int64_t kDryerPeriodStepMs = 300;  // a percent of the 30-second period
    static constexpr int64_t kFanRunOnMs = 30000;
    static constexpr int64_t kIrRunOnMs = 15000;
    static constexpr int64_t kIrFaultRepeatMs = 1000;
    static constexpr int64_t kFeederWatchMs = 15000;

    explicit Vq4Cycles(MachineControl& control);
    Vq4Cycles(const Vq4Cycles&) = delete;
    Vq4Cycles& operator=(const Vq4Cycles&) = delete;

    static const CycleCallback VacuumZonesCycle;
    static const CycleCallback MediaMoveCycle;
    static const CycleCallback PhasesCheckCycle;
    static const CycleCallback DryerIrCycle;
    static const CycleCallback ExternalFeederCycle;

    const ZRFphase& MediaMovePhase() const { return mediaMove_; }

  private:
    void VacuumZones();
    void MediaMove();
    void MediaMovePhaseStep(bool key, bool pause);
    void HaltKeys();
    void PhasesCheck();
    // The dryer and the infrared lamps, each when its option is on.
    void DryerIr();
    void Dryer();
    void DryerHeaterTimeout();
    void Infrared();
    void ExternalFeeder();
    int32_t MachineStatus() const;

    MachineControl& control_;
    PLOTTER& plotter_;
    LogSource log_{"Automat"};

    int32_t zoneIndex_ = -1;

    ZRFphase mediaMove_{"Media move", {"IDLE", "PRESSED", "WAIT RELEASE", "MOVING", "STOP"}};
    PerfTimer mediaTimer_;
    int32_t jogRequest_ = 0;
    bool pauseBefore_ = false;

    bool phasesReported_ = false;

    bool fanSwitchBefore_ = false, heatSwitchBefore_ = false;
    bool enableLatch_ = true, externalLatch_ = true;
    PerfTimer pulse_, heaters_, fanRunOn_;
    PerfTimer irFault_, irRunOn_;

    bool feederWatch_ = false;
    PerfTimer feederTimer_;
};
