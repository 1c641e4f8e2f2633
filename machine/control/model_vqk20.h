#pragma once
// The logic of models 12 (MiniVesto) and 13 (VQK'20) that runs in the automation cycle and their error
// filter: the carriage boards' vacuum and degasser traps, the supervision of the mains phases, the heads'
// power contactor and the fold switch, the belt heater, and the unwinder (vqk_unwinder.h).
// PLOTTER::SetupModelVQK_20 builds the device tree and registers these callbacks.
//
// The callbacks keep their timers and latches here, owned by machine control for the life of the
// program, so a restart of machine control keeps them. Each callback's argument is this object.
//
// Threads: the callbacks run on the automation thread; OnError runs on the thread that reports the
// error (the automation thread for device errors).
#include <cstdint>
#include <memory>

#include "devices/base/io_records.h"
#include "devices/base/member_cycle.h"
#include "machine/control/error_sink.h"
#include "machine/control/vqk_unwinder.h"

class MachineControl;
class PLOTTER;
struct ErrorRecord;
struct ExtUnits;
class ExtWinderHost;

class VqkCycles {
  public:
    static constexpr int32_t kErrTraps = 64, kSubDegasserTrap = 32, kSubVacuumTrap = 33;
    static constexpr int32_t kErrPhases = 65;
    static constexpr int32_t kErrHeadsEdm = 70;
    static constexpr int32_t kErrFoldSwitch = 71;
    static constexpr int32_t kErrSafety = 72;
    static constexpr int32_t kErrBeltHeater = 73;
    static constexpr uint32_t kFlagDegasserTrap = 0x80000, kFlagVacuumTrap = 0x40000;
    static constexpr int64_t kPhasesMs = 2000, kHeadsEdmMs = 2000, kThermalMs = 1000;
    static constexpr int64_t kBeltIdleMs = 30000;
    static constexpr int32_t kCoverDelayMs = 3000;  // an opening cover counts after this
    static constexpr int32_t kAxisHalted = 510, kAxisSafeTorqueOff = 515;
    static constexpr int32_t kWasherControlUnit = 107, kWasherError = 500, kWasherDrawerSub = 13088;
    static constexpr int32_t kXMovingSpeed = 20;

    explicit VqkCycles(MachineControl& control);
    ~VqkCycles();
    VqkCycles(const VqkCycles&) = delete;
    VqkCycles& operator=(const VqkCycles&) = delete;

    static const CycleCallback CarriageTrapsCycle;
    static const CycleCallback VqkSupervisionCycle;
    static const CycleCallback BeltHeaterCycle;

    // The machine's error filter on these models: false drops the error.
    bool OnError(ErrorRecord* record);

    // The number of carriage boards whose traps the traps cycle reads (1 or 2).
    void SetCarriageBoards(int boards) { boards_ = boards == 2 ? 2 : 1; }
    VqkUnwinder& Unwinder() { return unwinder_; }
    // The machine status as the automation thread last saw it, for the units that read one.
    const MachineStatus& StatusMirror() const { return status_; }
    // The external units of the current device tree; made anew by each build.
    ExtUnits& NewExtUnits();

  private:
    void CarriageTraps();
    void Supervision();
    void BeltHeater();
    bool TrapsClear() const;
    bool ResetAxisFault(int32_t unit, bool& passAsSystemError);
    void Raise(int32_t code, int32_t sub1 = 0);

    MachineControl& control_;
    PLOTTER& plotter_;
    int logSource_;
    int boards_ = 1;
    VqkUnwinder unwinder_;
    MachineStatus status_;
    std::unique_ptr<ExtWinderHost> extHost_;
    std::unique_ptr<ExtUnits> extUnits_;

    // Supervision.
    PerfTimer phasesTimer_, headsTimer_;
    bool phasesRaised_ = false, headsRaised_ = false, foldRaised_ = false;
    // Belt heater.
    bool beltActive_ = false;
    PerfTimer beltTimer_;
    PerfTimer thermalTimers_[3];
};
