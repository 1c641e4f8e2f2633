#pragma once
// The unwinder of models 12 and 13: a Lexium drive with a lower sensor at the roll instead of a dancer.
// The keypad's direction selector gives the winding direction, which a short search against the lower
// sensor confirms before the drive may run. Then the unwinder either holds the media with a torque that
// the operator trims with the jog keys and that the measured roll diameter corrects (torque mode), or
// feeds media by speed while the belt moves (feed mode, the keypad's feed key).
//
// Threads: the cycle runs on the automation thread; ResetUnwinderTorqueCorrection runs on the UI thread
// and writes three values of the roll record, each whole.
#include <cstdint>

#include "devices/base/io_records.h"
#include "devices/base/member_cycle.h"
#include "devices/base/zrf_phase.h"

class MachineControl;
class PLOTTER;
class ZRFdrv;

class VqkUnwinder {
  public:
    enum SearchState : int { kSearchIdle, kSearchOpen, kSearchClose, kSearchDone, kSearchError };

    static constexpr uint32_t kFlagDirectionUnconfirmed = 0x100;  // of machineFlags
    static constexpr int32_t kErrWrongDirection = 79;
    static constexpr int64_t kHoldReleaseMs = 1500;
    static constexpr int64_t kSearchMs = 3000;
    static constexpr int64_t kFeedStepMs = 500;
    static constexpr int64_t kCheckPeriodMs = 1000;
    static constexpr int32_t kHandJogSpeed = 100, kSearchSpeed = 50;
    static constexpr int32_t kAcceleration = 1600, kDeceleration = 3100;
    static constexpr int32_t kMinFeedSpeed = 300, kFeedSpeedStep = 50, kFeedSpeedCeiling = 2600;
    static constexpr double kMinTorque = 20, kMaxTorque = 100, kTorqueStep = 5, kSelectorOffTorque = 5;
    static constexpr int32_t kTorqueFullScale = 10000;
    static constexpr int32_t kFreeRevolutions = 15;
    static constexpr int32_t kLogEvery = 500;

    explicit VqkUnwinder(MachineControl& control);
    VqkUnwinder(const VqkUnwinder&) = delete;
    VqkUnwinder& operator=(const VqkUnwinder&) = delete;

    // The cycle callback; its argument is this object.
    static const CycleCallback UnwinderDirectionCycle;
    void Cycle();
    // The torque-mode step. While `hold` (a halt was seen) the torque is not switched on again.
    void UnwinderTorqueControl(bool hold, int direction);
    // Writes the drive's torque percentage for `percent` of target torque within the limit.
    void UnwinderTorqueLimit(int32_t percent);
    // The watch for an unwinder that turns freely (its torque pulls the wrong way).
    void UnwinderDirectionCheck();
    // Starts a new diameter measurement.
    void ResetUnwinderTorqueCorrection();

    int ConfirmedDirection() const { return confirmed_; }
    const ZRFphase& SearchPhase() const { return search_; }
    bool Holding() const { return hold_; }
    int32_t FeedSpeed() const { return feedSpeed_; }

  private:
    ZRFdrv* Drive() const;
    void Stop(ZRFdrv& drive);
    void SetPower(ZRFdrv& drive, bool on);
    void HandJog(ZRFdrv& drive);
    void Feed(ZRFdrv& drive, int direction, bool feedKey);
    void FeedSpeedStep(ZRFdrv& drive, bool sensor);
    void DirectionSearch(ZRFdrv& drive, int direction, bool sensor);
    void TrimTorque(double& target, int direction);
    void SampleDiameter(ZRFdrv& drive, double target);
    bool BeltJogsOrMoves() const;
    bool BeltStopped() const;
    void SetFlag(bool on);

    MachineControl& control_;
    PLOTTER& plotter_;
    int logSource_;

    int confirmed_ = 0;
    int lastFeedKey_ = -1;
    bool hold_ = false;
    bool haltBefore_ = false;
    PerfTimer holdTimer_;
    int32_t feedSpeed_ = kMinFeedSpeed;
    bool firstSample_ = true;
    PerfTimer feedStepTimer_;
    ZRFphase search_{"Unwinder Dir", {"IDLE", "OPEN", "CLOSE", "DONE", "ERROR"}};
    PerfTimer searchTimer_;
    bool searchForward_ = false;
    bool torqueKeyLatch_ = false;
    int32_t freeRevolutions_ = 0;
    int32_t lastPosition_ = 0;
    PerfTimer checkTimer_;
    bool originSet_ = false;
    int32_t beltOrigin_ = 0, unwinderOrigin_ = 0;
    int32_t overLimitCalls_ = 0, negativeCalls_ = 0;
};
