#pragma once
// WasherUnit, the belt washer: a washing unit moved up to the belt and down again, two brushes on one
// inverter motor, two water valves, a drawer that must be in place and a cleaning blade that is lowered,
// turned and raised again. It is one field device on two sub-devices, the washer control I/O module
// (IMPACT67) and the brush motor inverter (M200), added to the automation object before it. Axis 1
// raises (Move to a target other than 0) or lowers (target 0) the washer, axis 2 jogs the brushes,
// axis 3 runs one blade cleaning cycle (Move); a Move on axis 0 is one on axis 1.
//
// Threads: every sequence runs in Execute on the automation thread; Move and Jog on the caller's thread
// only set axis values and flags and reset completion events, which callers wait on.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "devices/base/io_records.h"
#include "devices/base/zrf_drv.h"
#include "devices/base/zrf_phase.h"

class ACC_MANAGER;
class IMPACT67;
class M200;
class MachineCycles;
class MachineStatus;
class PLOTTER;

class WasherUnit : public ZRFdrv {
  public:
    enum RaiseState : int { RAISE_IDLE, RAISE_WAIT, RAISE_RUN, RAISE_DONE, RAISE_ERROR };
    enum BladeState : int {
        INIT,
        IDLE,
        DOWN,
        TURN_DOWN,
        WAIT_DOWN,
        CLEAN,
        TURN_UP,
        UP,
        DONE,
        DEBOUNCE,
        ERROR
    };
    enum Axis : int { kUnitAxis = 0, kRaiseAxis = 1, kBrushAxis = 2, kBladeAxis = 3 };

    static constexpr int32_t kErrWasher = 500;
    static constexpr int32_t kErrMoveTimeout = 506;
    static constexpr int32_t kBrushFullSpeed = 2815;  // the inverter's speed at 100 percent
    static constexpr int64_t kWaterCycleMs = 60000;
    // Parameters without names.
    static constexpr int32_t kManualWater1 = 1428;
    static constexpr int32_t kManualWater2 = 1429;
    static constexpr int32_t kBrushesByHand = 1432;

    // Where the sub-devices are: the fieldbus manager (null: the program's) and the
    // device addresses of the washer control and the motor (empty: "tarvo_ktb:1->can0:7" and ":6"); the
    // machine's cycle callbacks, whose washer and belt callback the unit registers (null: none).
    struct Options {
        ACC_MANAGER* manager = nullptr;
        std::string controlSpec;
        std::string motorSpec;
        MachineCycles* cycles = nullptr;
    };

    WasherUnit(const char* name, int unit, PLOTTER& plotter, const MachineStatus& status);
    WasherUnit(const char* name, int unit, PLOTTER& plotter, const MachineStatus& status, Options options);
    ~WasherUnit() override;

    using ZRFdrv::IsJogging;
    using ZRFdrv::Jog;
    using ZRFdrv::Move;
    using ZRFdrv::SetConfig;

    int SetConfig(const char*, int32_t, int32_t) override { return 1; }
    bool QueryText(const char* key, std::string& text, int axis) override;
    // Axis 2 only: the brushes.
    int Jog(int axis, bool on, int32_t direction, int32_t speed, int32_t acceleration,
            int32_t deceleration) override;
    // Axis 0 is axis 1, refused while axis 1 moves.
    bool Move(int axis, int32_t mode, int32_t position, int32_t speed, int32_t acceleration,
              int32_t deceleration, int32_t extra) override;
    bool IsJogging(int axis) override;
    void Execute() override;

    M200& Motor() const { return *motor_; }
    // The washer's belt keys, which the keypad of models 12 and 13 takes as its own.
    const std::atomic<uint8_t>* BeltMoveInput() const { return &beltMove_.value; }
    const std::atomic<uint8_t>* BeltSpeedLessInput() const { return &beltSpeedLess_.value; }
    const std::atomic<uint8_t>* BeltSpeedMoreInput() const { return &beltSpeedMore_.value; }
    IMPACT67& Control() const { return *control_; }
    int RaisePhase() const { return raise_; }
    int BladePhase() const { return blade_; }
    bool Active() const { return active_; }
    bool Water(int valve) const { return valve == 1 ? bool(water1_) : bool(water2_); }
    // The brush speed of the "Settings.Washer.BrushSpeed" percent, in the inverter's unit.
    static int32_t BrushSpeed(int percent) { return percent * kBrushFullSpeed / 100; }
    // The on-times of the two valves in a water cycle, for a "Settings.Washer.WaterFlow" percent.
    static std::array<int64_t, 2> WaterOnTimes(int waterFlow);

  private:
    void BindPoints();
    void RegisterErrors();
    bool InPosition() const;
    bool WasherUp() const;
    bool Pause() const;
    void Brushes(bool on);
    void ManualWater();
    void DrawerGuard();
    void RaiseStep();
    void RaiseIdleStep();
    void EndRaise();
    void BladeStep();
    void BladeError(int32_t sub);
    void BladeUpStep();
    void WaterStep();
    void BrushesStep();
    void PauseStep();
    void ThermalStep();
    void Signal(int axis) { axes[axis].completion.set(); }

    PLOTTER& plotter_;
    const MachineStatus& status_;
    int logSource_ = 0;
    std::unique_ptr<IMPACT67> control_;
    std::unique_ptr<M200> motor_;
    ZRFdo water1_, water2_;
    ZRFdi tsFront_, tsRear_;
    ZRFdi beltSpeedLess_, beltMove_, beltSpeedMore_;
    bool active_ = false;
    std::array<PerfTimer, 2> waterTimers_;
    bool waterActiveSeen_ = false;
    ZRFphase raise_;
    PerfTimer raiseTimerA_, raiseTimerB_;
    ZRFphase blade_;
    PerfTimer bladeTimer_, bladeUpTimer_;
    bool bladeUpSeen_ = false;
    bool startRequest_ = false, stopRequest_ = false;
    uint8_t lastPause_ = 0;
    bool thermalRaised_ = false;
};
