#pragma once
// The winder, unwinder and feeder of models 10, 11 and 14: Lexium drives whose speed follows a dancer.
// Each roll has a manager, a state machine with a PID controller, that jogs its drive from the keys,
// learns the roll's winding direction from the dancer's answer, and in automatic mode keeps the dancer
// at its set point while the belt moves. WinderMasterCycle merges the keys, watches the roll limits,
// runs the three managers and ends an operating-mode change of CMD_UW_SETOPMODE once all three are done.
//
// Threads: the master cycle runs on the automation thread; the auto-mode flags are written by the
// command actions and read here; the learned directions are parameters saved by the parameter store.
#include <cstdint>

#include "devices/base/io_records.h"
#include "devices/base/member_cycle.h"
#include "devices/base/zrf_phase.h"
#include "devices/base/zrpid.h"
#include "frameworklib/log/log_source.h"

class MachineControl;
class PLOTTER;
struct ZRFai;
class ZRFdrv;
class ZRFparm;
struct RollRecord;

// One roll's manager.
struct WinderManager {
    enum State : int {
        kIdle,
        kRun,
        kSearchT0,
        kWaitRelease,
        kWaitEnd,
        kWaitEnd2,
        kEnterAuto,
        kWaitAuto,
        kAuto
    };
    static constexpr const char* kStates[] = {"IDLE",         "RUN",       "SEARCH T0",
                                              "WAIT RELEASE", "WAIT END",  "WAIT END 2",
                                              "ENTER AUTO",   "WAIT AUTO", "AUTO"};

    WinderManager() = default;
    WinderManager(const WinderManager&) = delete;
    WinderManager& operator=(const WinderManager&) = delete;
    // Names the phase and the controller and prepares them again (each start of machine control).
    void Prepare(const char* phaseName, const char* controllerName);

    ZRPID pid;
    ZRFphase phase;
    PerfTimer period, inWindow, timeout;
    double startDancer = 0;       // the dancer at the start of a hand jog
    int32_t signedDirection = 0;  // keys times the stored roll direction
    double threshold = 0;         // the dancer below which a hand jog against the roll stops
    uint8_t done = 0;             // an operating-mode change of this roll has finished
    int32_t window = 0, windowTime = 0;
    double lowerLimit = 0, upperLimit = 100;
    // The belt and roll positions at the last stop, for the diameter estimate.
    int32_t beltAt = 0, rollAt = 0;
    bool estimated = false;
};

class Vq4Winders {
  public:
    static constexpr int32_t kErrUnwinder = 66;
    static constexpr int32_t kErrWinder = 67;
    static constexpr int32_t kErrFeeder = 69;
    static constexpr int32_t kSubLimit = 1, kSubWindow = 2, kSubFeederHigh = 3;
    static constexpr uint32_t kFlagMediaEnd = 0x10;
    static constexpr uint32_t kFlagUnwinderDirection = 0x80;
    static constexpr uint32_t kFlagWinderDirection = 0x400;
    static constexpr uint32_t kFlagWinderFull = 0x800;
    static constexpr uint32_t kFlagNearEnd = 0x1000;
    static constexpr int64_t kWindowTimeoutMs = 10000;

    explicit Vq4Winders(MachineControl& control);
    Vq4Winders(const Vq4Winders&) = delete;
    Vq4Winders& operator=(const Vq4Winders&) = delete;

    // Names the managers and sets up their controllers (the configuration, at each start).
    void Prepare();
    static const CycleCallback WinderMasterCycle;

    void UnwinderManagerStep();
    void WinderManagerStep();
    void FeederManagerStep();

    WinderManager& Unwinder() { return unwinder_; }
    WinderManager& Winder() { return winder_; }
    WinderManager& Feeder() { return feeder_; }
    // The dancer in percent of the input's raw range (mirrored for a negative gain).
    static double DancerPercent(const ZRFai& dancer);

  private:
    struct Keys {
        bool unwinderForward = false, unwinderReverse = false;
        bool winderForward = false, winderReverse = false;
        bool any = false;
    };
    // A roll's dancer as its limits see it: percent with the percent inputs, else the sensor's units.
    struct Dancer {
        double percent = 0;  // the controllers' input
        double value = 0;    // compared with the limits and the hand jog's threshold
    };

    void Master();
    void FirstCall();
    void DualUnwinder();
    void MergeKeys();
    void DancerLimits();
    void BeltJogLimits();
    void PrintingLimits();
    void RaiseLatched(bool condition, bool& latch, int32_t code, int32_t sub);
    void NearEnd();
    void MediaEnd();
    void UpdateFlags();
    void ReportDone();

    Dancer UnwinderDancer() const;
    Dancer WinderDancer() const;
    Dancer FeederDancer() const;
    bool UnwinderPercentInput() const;
    bool WinderPercentInput() const;
    bool BigRoll() const;
    bool Printing() const;
    double WindowDelta(const Dancer& dancer, const WinderManager& m) const;
    void AutoStep(WinderManager& m, ZRFdrv* drive, RollRecord& roll, const Dancer& dancer, double direction,
                  bool winder);
    void EnterAuto(WinderManager& m, ZRFdrv* drive, double kp, double ki, int32_t ramp);
    void StopJog(ZRFdrv* drive, int32_t acceleration);
    // The dancer did not come into its window in time: automatic mode ends, the drive stops, the error
    // (kSubWindow, `sub2`) is raised and the media stops.
    void WindowTimeout(WinderManager& m, ZRFdrv* drive, RollRecord& roll, int32_t acceleration, int32_t code,
                       int32_t sub2);
    bool Halted() const;
    // The dancer below which a hand jog against the roll stops: the set point, in the sensor's units
    // between the two range parameters unless the input reads percent.
    double HandJogThreshold(const WinderManager& m, bool percentInput, int32_t rangeMin,
                            int32_t rangeMax) const;
    // A key pressed in IDLE: the jog runs unless it goes against the roll with the dancer already below
    // the threshold; then the drive holds.
    void StartHandJog(WinderManager& m, ZRFdrv* drive, const Dancer& dancer, bool forward,
                      double signedDirection, double threshold, bool standstill);
    // IDLE without keys: the drive switches off while the halt input is on, else holds the roll at
    // standstill when asked to.
    void HoldIdle(ZRFdrv* drive, bool standstill);
    void Hold(ZRFdrv* drive, bool standstill);
    double UnwinderFeedForward(double diameter) const;
    double WinderFeedForward(double diameter) const;
    void DiameterAtStop(WinderManager& m, ZRFdrv* drive, const Dancer& dancer, double direction, bool winder);
    // The belt's actual speed while it is busy, else 0: the controllers' feed-forward input.
    double BeltFeedForward() const;
    // One controller step on the dancer: the roll's jog speed, signed by the roll's direction.
    double FollowDancer(WinderManager& m, const Dancer& dancer, double direction);
    double WinderSetpoint() const;
    // A hand jog of a roll whose direction is not stored yet: once the dancer has moved by more than
    // `travel` since the jog started, the side it moved to tells which way the keys turn the roll; the
    // direction is stored and the jog's signed direction follows it.
    void LearnDirection(WinderManager& m, ZRFparm& stored, double travel, const Dancer& dancer, int keys);

    MachineControl& control_;
    PLOTTER& plotter_;
    LogSource log_{"Automat"};
    ZRFparm* winderDirection_ = nullptr;
    ZRFparm* unwinderDirection_ = nullptr;
    ZRFparm* activeMotor_ = nullptr;
    WinderManager unwinder_, winder_, feeder_;
    Keys keys_;
    bool firstCall_ = true;
    int selected_ = -1;  // the dual unwinder the selector chooses
    bool switchPending_ = false;
    // Dancer-limit errors while printing: raised once per episode, again only after the dancer left
    // the limit.
    bool unwinderLow_ = false, winderLow_ = false, feederLow_ = false, feederHigh_ = false;
    // The same for the stops of a belt jog at a roll's limit (backward: the winder's, forward: the
    // unwinder's) or the feeder's.
    bool beltRollLimit_[2] = {false, false};
    bool beltFeederLimit_ = false;
};
