#pragma once
// The logic of model 8 (VQ3) that runs in the automation cycle: the wiper on a relay of the winder's
// inverter, the dryer on the unwinder's inverter (relay pulses or a temperature-controlled analog
// output), and the winder and unwinder with their dancers, jog keys and the learning of the roll
// directions, with the two panel keys on the unwinder's inputs. PLOTTER::SetupModelVQ3 builds the
// device tree and registers these callbacks.
//
// The callbacks keep their phases, timers and latches here, owned by machine control for the life of
// the program, so they keep their state across a restart of machine control. Each callback's argument
// is this object.
//
// Threads: the callbacks run on the automation thread; they share only single bytes with the command
// actions (the wiper request, the automatic-mode flags) and hand completion back through the commands'
// events.
#include <cstdint>

#include "devices/base/io_records.h"
#include "devices/base/member_cycle.h"
#include "devices/base/zrf_phase.h"
#include "frameworklib/log/log_source.h"

class MachineControl;
class PLOTTER;
class ZRFparm;
class ZRFdrv;

class Vq3Cycles {
  public:
    // Wiper states.
    enum WiperState : int { kWiperIdle, kWaitHomeOut, kWaitHomeIn, kMoveEnd, kJogEnd };
    // Operating-mode states of the rolls.
    enum ModeState : int {
        kModeIdle,
        kEnterAuto,
        kWaitAuto,
        kEnterManual,
        kWaitManual,
        kMoving,
        kOpModeChanged,
        kModeError
    };
    // Keyboard states of a roll.
    enum KeyState : int { kKeyIdle, kKeySlow, kKeyRun, kKeyWaitRelease, kKeyEnd };

    static constexpr int32_t kErrDryer = 63;
    static constexpr int32_t kSubThermalSwitch = 1;
    static constexpr int32_t kSubTemperatureSensor = 4;
    static constexpr uint32_t kFlagMediaEnd = 0x10;
    static constexpr uint32_t kFlagUnwinderDirection = 0x80;
    static constexpr uint32_t kFlagWinderDirection = 0x400;
    static constexpr int kDryerAnalog = 2;  // "Options.EnableDryer": the temperature-controlled dryer

    explicit Vq3Cycles(MachineControl& control);
    Vq3Cycles(const Vq3Cycles&) = delete;
    Vq3Cycles& operator=(const Vq3Cycles&) = delete;

    static const CycleCallback WiperCycleVQ3;
    static const CycleCallback DryerCycleVQ3;
    static const CycleCallback WinderUnwinderCycleVQ3;

    const ZRFphase& WiperPhase() const { return wiper_; }
    const ZRFphase& UnwinderModePhase() const { return mode_; }
    const ZRFphase& WinderKeysPhase() const { return winderKeys_; }
    const ZRFphase& UnwinderKeysPhase() const { return unwinderKeys_; }

  private:
    // One roll's keyboard: its drive, buttons and dancer.
    struct RollKeys {
        ZRFdrv* drive;
        bool forward, reverse, dancer;
    };

    void Wiper();
    void Dryer();
    void AnalogDryer(double temperature, bool request);
    void RelayDryer(bool request);
    void HeaterTimeout();
    void WinderUnwinder();
    void ForgetDirectionsAtStart();
    void OperatingMode();
    void PanelButtonsVQ3();
    void WatchDancers();
    void WatchMediaEnd();
    void UpdateFlags();
    void StopBeltAtDancers();
    void WinderKeyboard();
    void UnwinderKeyboard();
    bool InverterStill(ZRFdrv* drive) const;
    static void JogInverter(ZRFdrv* drive, bool on, int32_t speed = 0);
    void SetDryerOutput(bool on);
    bool DryerOutput() const;

    // The parameters of the callbacks, looked up once the catalogue exists.
    void FindParameters();

    MachineControl& control_;
    PLOTTER& plotter_;
    LogSource log_{"Automat"};
    ZRFparm* winderDirection_ = nullptr;
    ZRFparm* unwinderDirection_ = nullptr;
    ZRFparm* enableDryer_ = nullptr;
    ZRFparm* beltResolution_ = nullptr;

    // Wiper.
    ZRFphase wiper_{"Wiper cycle", {"IDLE", "WAIT HOME OUT", "WAIT HOME IN", "MOVE END", "JOG END"}};
    PerfTimer wiperA_, wiperB_;
    bool motorLatch_ = false;

    // Dryer.
    PerfTimer pulse_, heaters_;
    bool enableLatch_ = true;
    bool thermalBefore_ = false;
    bool requestBefore_ = false;
    int32_t setTemperature_ = -1;
    double peak_ = 0, trough_ = 100.0;
    bool sensorFault_ = false;
    bool output_ = false;  // the analog dryer's output value

    // Winder and unwinder.
    bool firstCall_ = true;
    ZRFphase mode_{"UnWinder CCS",
                   {"IDLE", "ENTER AUTO", "WAIT AUTO", "ENTER MANUAL", "WAIT MANUAL", "MOVING",
                    "OPMODE CHANGED", "ERROR"}};
    PerfTimer modeTimer_;
    uint8_t autoSeen_ = 0;
    bool mediaForwardBefore_ = false;
    bool pauseBefore_ = false;
    PerfTimer winderTimer_, unwinderTimer_;
    uint8_t winderDancerSeen_ = 255, unwinderDancerSeen_ = 255;
    int32_t mediaEndReference_ = 0;
    ZRFphase winderKeys_{"Winder Keyb", {"IDLE", "SLOW", "RUN", "WAIT RELEASE", "END"}};
    ZRFphase unwinderKeys_{"Unwinder Keyb", {"IDLE", "SLOW", "RUN", "WAIT RELEASE", "END"}};
    PerfTimer keyTimer_;
    bool learning_ = false;
    bool dancerAtStart_ = false;
};
