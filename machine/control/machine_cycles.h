#pragma once
// The machine's supervision tasks that run as cycle callbacks of the automation loop, once per cycle on
// the automation thread: the dryer link, the covers, the washer and belt, media detection, the fold
// latch, the electrostatic bars, the Z axis endurance test and the published media speed; and two
// computations other threads call: the roll-diameter estimate and the fold-sensor thresholds.
//
// The callbacks keep their phases and timers here, for the life of machine control, so that they keep
// their state across a machine restart. Each callback's argument is this object.
//
// Threads: the callbacks run on the automation thread; they neither wait nor allocate, except for the
// log line of a state change. RollDiameterEstimate and SetFoldSensorThresholds run on their callers'
// threads and write only their own results, as atomics; the estimate's sample rings are guarded by a
// mutex of their own.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "devices/base/io_records.h"
#include "devices/base/member_cycle.h"
#include "devices/base/zrf_phase.h"

class MachineControl;
class PLOTTER;
struct RollRecord;
class ZRFshare;

class MachineCycles {
  public:
    // Bits of machineFlags written here.
    static constexpr uint32_t kFlagHalt = 0x1;           // a halting cover is open
    static constexpr uint32_t kFlagRollCover = 0x2;      // the pressure-roll cover is open
    static constexpr uint32_t kFlagMaxDiameter = 0x800;  // the dryer's roll reached its maximum
    static constexpr uint32_t kFlagDryerFault = 0x4000;
    static constexpr uint32_t kFlagDryerNotReady = 0x8000;  // fabric in the dryer that is not ready

    // Panel notifications.

    // Errors raised here.
    static constexpr int32_t kErrFold = 71;
    static constexpr int32_t kErrYCoolerOverload = 74;
    static constexpr int32_t kErrZDurability = 75;

    // Media detection.
    enum MediaState : int { kMediaInit, kMediaDisabled, kMediaCheck, kMediaCheckCount };
    static constexpr int64_t kMediaEndMs = 2000;
    // Z endurance test.
    enum ZState : int { kZIdle, kZPos1, kZPause, kZPos2, kZEnd };
    static constexpr int32_t kZStroke = 2000;   // counts above the capping height
    static constexpr int32_t kZTolerance = 50;  // counts
    static constexpr int64_t kZMoveLimitMs = 30000;
    static constexpr int64_t kZPauseMs = 300;
    static constexpr int32_t kZCountLimit = 9999;
    static constexpr int64_t kServiceHoldMs = 500;
    static constexpr int kServiceLevel = 4;  // access levels from here on count as service
    static constexpr int64_t kSpeedPeriodMs = 5;

    // Roll-diameter samples.
    static constexpr size_t kDiameterSamples = 16;
    static constexpr double kMinDiameter = 70.0;   // millimetres, exclusive
    static constexpr double kMaxDiameter = 550.0;  // millimetres, exclusive
    static constexpr double kMinLength = 5.0;      // millimetres
    static constexpr int32_t kMaxPulses = 0x1FFFFFFF;

    explicit MachineCycles(MachineControl& control);
    MachineCycles(const MachineCycles&) = delete;
    MachineCycles& operator=(const MachineCycles&) = delete;

    // The cycle callbacks; `self` is this object.
    static const CycleCallback DryerCycle;
    static const CycleCallback CoversCycle;
    static const CycleCallback WasherBeltCycle;
    static const CycleCallback MediaDetectCycle;
    static const CycleCallback FoldLatchCycle;
    static const CycleCallback StaticBarsCycle;
    static const CycleCallback ZDurabilityCycle;
    static const CycleCallback MediaSpeedCycle;

    // Roll diameters and feed-forward factors from `length` millimetres of media moved while the
    // encoders counted the pulses. Any thread.
    void RollDiameterEstimate(double length, int32_t unwinderPulses, int32_t winderPulses);
    // The fold-sensor thresholds from the carriage height; on models 12 and 13 also sent to the
    // fold-sensor board. Any thread.
    void SetFoldSensorThresholds();

    // The link to the dryer program (dryer kind 6); null while there is none.
    void SetDryerLink(ZRFshare* link) { dryerShare_.store(link, std::memory_order_release); }

    const ZRFphase& MediaPhase() const { return mediaPhase_; }
    const ZRFphase& ZPhase() const { return zPhase_; }

  private:
    struct RollSamples {
        std::array<double, kDiameterSamples> ring{};
        uint32_t index = 0;  // unwinder: the next slot; winder: the number of samples taken
        double sum = 0;      // winder only
    };

    void Dryer();
    void DryerProgram();
    void DryerPlc();
    void Covers();
    bool ScanCovers(const char** haltText, const char** stopText);
    void ServiceMode();
    void WasherBelt();
    void MediaDetect();
    void FoldLatch();
    void StaticBars();
    void ZDurability();
    void StartZMove(int32_t target);
    bool ZMoveEnded(ZState next);
    void CheckZError(int32_t error);
    void MediaSpeed();
    void LocalModeWithNotice();
    void SetFlag(uint32_t bit, bool on);
    bool Flag(uint32_t bit) const;
    // A sample of a roll's diameter, or 0 when it is outside the kept range.
    double DiameterSample(double length, int32_t pulses, int32_t pulsesPerTurn);
    void UnwinderSample(double length, int32_t pulses);
    void WinderSample(double length, int32_t pulses);
    // The divisors guarded by Divide, each logged once when it is 0.
    enum Divisor : int {
        kDivBeltSpeedRange,
        kDivHeightResolution,
        kDivUnwinderTurn,
        kDivWinderTurn,
        kDivUnwinderFactor,
        kDivWinderFactor,
        kDivisors
    };
    // dividend / divisor; a divisor of 0 answers `previous` and is logged once.
    double Divide(double dividend, double divisor, double previous, Divisor which);
    double FeedForwardFactor(const RollRecord& roll, double diameter, double previous, Divisor which);

    MachineControl& control_;
    PLOTTER& plotter_;
    std::atomic<ZRFshare*> dryerShare_{nullptr};

    // Automation-thread state.
    bool dryerFeedingReacted_ = false;  // the dryer's not-ready reaction to media feeding, once per episode
    bool coolerOverloadRaised_ = false;
    bool pauseRequestBefore_ = false;
    PerfTimer serviceTimer_;
    PerfTimer washerTimer_;
    PerfTimer antifoamTimer_;
    PerfTimer mediaTimer_;
    PerfTimer staticBarsTimer_;
    PerfTimer zMoveTimer_;
    PerfTimer zPauseTimer_;
    PerfTimer speedTimer_;
    ZRFphase mediaPhase_;
    ZRFphase zPhase_;

    // Caller-thread state.
    std::mutex rollMutex_;
    RollSamples unwinder_;
    RollSamples winder_;
    std::atomic<uint32_t> loggedDivisors_{0};  // bit per Divisor
};
