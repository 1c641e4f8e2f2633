#pragma once
// The return-speed control of the moving pressure roll in follow mode: the roll follows the belt and
// returns against it at `returnSpeed`; once per return stroke the speed is corrected by the distance
// the roll drifted since the last stroke, and near either end of its range it is raised (top) or
// lowered (bottom) in proportion to how far into the margin the roll is.
//
// Threads: the automation thread only.
#include <atomic>
#include <cstdint>

namespace moving_roll {

// The range and margins in roll-motor counts and the speed steps (parameters "Motion.PressureRoll.*").
struct ReturnLimits {
    int32_t minRange = 0, maxRange = 0;
    int32_t startMargin = 0, stopMargin = 0;
    int32_t slowSpeed = 0;
    int32_t speedInc = 0, speedDec = 0;
};

// The speed correction of a drift of `delta` counts: 60 x sign x (|delta| / 10000)^0.6, within -80..80.
double DriftCorrection(int32_t delta);

// The step `limit` x depth / margin within [low, limit]; a margin of 0 or less counts as fully inside
// (the step is `limit`).
int32_t MarginStep(int32_t limit, double depth, int32_t margin, int32_t low);

class ReturnSpeed {
  public:
    static constexpr double kInitialSpeed = 600.0;
    static constexpr double kMaxSpeed = 3000.0;

    // Once per stroke: `strokeOver` (compSpeed < 1, belt still, washer moving, or the roll at Home)
    // rearms the latch; otherwise the first call corrects by the drift and slows down below the start
    // margin. `acceleration`, `deceleration` are only logged.
    void Correct(int32_t position, bool strokeOver, const ReturnLimits& limits, int32_t acceleration,
                 int32_t deceleration);
    // Near the top: faster while compSpeed < 30, once until the roll leaves the stop margin or the belt
    // stops (`beltIdle`: the belt does not move or the washer moves it).
    void IncreaseNearTop(int32_t position, int32_t compSpeed, bool beltIdle, const ReturnLimits& limits);
    // Near the bottom: slower while compSpeed >= -29, once until the roll leaves the start margin.
    void DecreaseNearBottom(int32_t position, int32_t compSpeed, const ReturnLimits& limits);

    // Written by the job start (the print-job thread) as well as by the corrections.
    std::atomic<double> returnSpeed{kInitialSpeed};
    int32_t lastPosition = 0;
    std::atomic<int32_t> returnCorrection{0};  // read by the monitors
    uint8_t correctionLatch = 0, increaseLatch = 0, decreaseLatch = 0;

  private:
    // Slower by the depth below MinRange + StartMargin, at least `low`; false when already at slow speed.
    bool SlowDown(int32_t position, const ReturnLimits& limits, int32_t low, int32_t& dec, int32_t& depth);
};

}  // namespace moving_roll
