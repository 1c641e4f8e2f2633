#pragma once
// InkPressureControl, the pressure management unit of the ink-supply board: it keeps the vacuum tank
// and the positive-pressure tank charged in tank cycles, opens the meniscus valves once the unit is
// ready, calibrates the zero of the older meniscus sensor and regulates the meniscus pressure with an
// integral controller on the meniscus output. Faults stop the unit with every valve and loading output
// off until the operator resets `pmuFault`.
//
// Threads: Cycle runs once per automation cycle on the automation thread and keeps all of its state
// here, so that it survives a restart of the automation loop. The pages write `pmuFault`,
// `manualOverride`, the calibration's flag and the controller's enable flag; the phases and the status
// text are read by monitors and pages.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

#include "devices/base/io_records.h"
#include "devices/base/member_cycle.h"
#include "devices/base/zrf_phase.h"

class PLOTTER;

class InkPressureControl {
  public:
    enum PmuState : int {
        CONFIG,
        INIT,
        CALIBRATING,
        IDLE,
        START,
        RUN_NEGATIVE,
        RUN_POSITIVE,
        FAULT,
        WAIT_RESET
    };
    enum PidState : int { WAITING, PID_INIT, RUNNING, PAUSED, DISABLED };
    // The counters of the unit, in the order of the machine counters' ink-pressure block.
    enum Counter : int { kLoadSeconds, kTankCycles, kNegativeSwitches, kPositiveSwitches };

    static constexpr int32_t kError = 61;
    static constexpr int64_t kBoardMs = 5000;
    static constexpr int64_t kCalibrationMs = 5000;
    static constexpr int64_t kStartMs = 200;
    static constexpr int64_t kCycleMs = 150000;
    static constexpr int64_t kProgressMs = 20000;
    static constexpr int64_t kAirSettleMs = 2000;
    static constexpr int64_t kAirLowMs = 500;
    static constexpr int64_t kPidInitMs = 2000;
    static constexpr int64_t kPidPeriodMs = 2000;
    static constexpr int64_t kPidResumeMs = 3000;
    static constexpr int32_t kExternalAirMinimum = 4500;
    static constexpr int32_t kZeroLow = 900, kZeroHigh = 1100;
    static constexpr double kIntegralLimit = 20.0;
    static constexpr int kOverflowLimit = 10;

    struct Services {
        std::function<int32_t()> machineStatus;             // null: the machine runs
        std::function<int32_t()> jobState;                  // null: no job ever runs
        std::function<void(Counter, uint32_t)> addCounter;  // null: not counted
        bool testPmu = false;                               // "-test_pmu": channel valves stay closed
    };

    InkPressureControl(PLOTTER& plotter, Services services);
    InkPressureControl(const InkPressureControl&) = delete;
    InkPressureControl& operator=(const InkPressureControl&) = delete;

    // The cycle callback; `self` is this object.
    static const CycleCallback Cycle;
    void Step();

    const ZRFphase& Phase() const { return phase_; }
    const ZRFphase& PidPhase() const { return pid_; }
    int OverflowCount() const { return overflows_; }
    // The text the pages show; unchanged in the phases that have none.
    const char* StatusText() const;

  private:
    bool HighPrecisionSensor();
    void Configure();
    void Initialise();
    void Calibrate();
    void Idle();
    void WatchExternalAir();
    void OpenValves();
    void StartCycle();
    void RunNegative();
    void RunPositive();
    // The progress watch of a loading tank: false after `kProgressMs` without a rise of `step`.
    bool Progressing(int32_t value, int32_t& last, int32_t step);
    void Fault();
    void WaitReset();
    void ClearChannelValves();
    void ChangePressureTank(bool negative, bool on);
    void EndCycle(int64_t startedMs);
    void Raise(int32_t sub1, int32_t sub2 = 0);
    void Count(Counter counter, uint32_t amount = 1);
    void Meniscus();
    void PidRunning(int32_t target);
    void WatchIntegral();
    bool PidPaused() const;
    void UpdateStatusText();
    // The operator holds the meniscus set point and the status text: by hand, or for a calibration.
    bool LeftToOperator() const;
    int32_t Target() const;
    int64_t NowMs() const;
    int32_t MachineStatusNow() const;

    PLOTTER& plotter_;
    Services services_;
    int logSource_;
    ZRFphase phase_;
    ZRFphase pid_;
    PerfTimer boardTimer_, stateTimer_, cycleTimer_, progressTimer_, airTimer_, airLowTimer_, pidTimer_;
    int64_t cycleStartMs_ = 0;
    // When the pump began to load the vacuum and the pressure tank; -1 while it does not.
    int64_t negativeLoadStartMs_ = -1, positiveLoadStartMs_ = -1;
    int32_t lastNegative_ = 0, lastPositive_ = 0;
    bool valvesPending_ = false, positivePending_ = false;
    bool airReady_ = true;
    int overflows_ = 0;
    int32_t lastTarget_ = 0;
    int32_t lastStatus_ = 0;
    uint8_t lastTrap_ = 0;
    bool textShown_ = false;
};
