/*
 * Adjusts returnSpeed from the roll's position. Correct applies a drift correction once per stroke
 * and then, below the start margin, a slow-down step; IncreaseNearTop and DecreaseNearBottom each
 * make at most one step per visit to their margin. All three set a latch on the first qualifying
 * call and release it on the opposite condition, so they can be called every cycle. MarginStep
 * scales the steps, and SlowDown serves both Correct and DecreaseNearBottom.
 */
#include "machine/units/moving_roll_return.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "machine/units/moving_roll_log.h"

namespace moving_roll {

namespace {

constexpr double kCorrectionGain = 60.0, kCorrectionExponent = 0.6, kCorrectionLimit = 80.0;
constexpr double kDriftUnit = 10000.0;

}  // namespace

// A drift of 10000 counts gives 60, 2500 gives about 26, and beyond roughly 16150 counts the limit
// of 80 holds.
double DriftCorrection(int32_t delta) {
    const double magnitude =
        kCorrectionGain * std::pow(std::abs(static_cast<double>(delta)) / kDriftUnit, kCorrectionExponent);
    const double c = delta < 0 ? -magnitude : magnitude;
    return std::clamp(c, -kCorrectionLimit, kCorrectionLimit);
}

int32_t MarginStep(int32_t limit, double depth, int32_t margin, int32_t low) {
    if (margin <= 0) return std::max(limit, low);
    const double step = static_cast<double>(limit) * depth / margin;
    // Also catches NaN, and keeps the cast below from overflowing upward. With limit 100 and
    // margin 2000, a depth of 500 gives 25, while 2000 or more gives the full 100.
    if (!(step < limit)) return std::max(limit, low);
    return std::clamp(static_cast<int32_t>(step), low, std::max(limit, low));
}

bool ReturnSpeed::SlowDown(int32_t position, const ReturnLimits& limits, int32_t low, int32_t& dec,
                           int32_t& depth) {
    // Tested with the full speedDec although the scaled step may be smaller, so no step is made
    // once a full one would reach slowSpeed.
    if (!(returnSpeed.load() - limits.speedDec > limits.slowSpeed)) return false;
    const int64_t d = std::llabs(int64_t{position} - limits.startMargin - limits.minRange);
    depth = static_cast<int32_t>(std::min<int64_t>(d, INT32_MAX));
    dec = MarginStep(limits.speedDec, static_cast<double>(d), limits.startMargin, low);
    returnSpeed -= dec;
    return true;
}

void ReturnSpeed::Correct(int32_t position, bool strokeOver, const ReturnLimits& limits, int32_t acceleration,
                          int32_t deceleration) {
    if (strokeOver) {
        correctionLatch = 0;
        return;
    }
    if (correctionLatch != 0) return;
    correctionLatch = 1;
    const int32_t delta =
        static_cast<int32_t>(std::clamp<int64_t>(int64_t{position} - lastPosition, INT32_MIN, INT32_MAX));
    lastPosition = position;
    const auto correction = static_cast<int32_t>(DriftCorrection(delta));
    returnCorrection = correction;
    returnSpeed += correction;
    Log("return speed: %d (correction: %d) (pos: %d, acc-dec: %d %d)", static_cast<int>(returnSpeed.load()),
        correction, position, acceleration, deceleration);
    if (int64_t{position} >= int64_t{limits.minRange} + limits.startMargin) return;
    int32_t dec = 0, depth = 0;
    // low is 1 here, so even a tiny depth slows the roll by one; DecreaseNearBottom passes 0 and
    // may round down to no change.
    if (SlowDown(position, limits, 1, dec, depth))
        Log("return_speed-= %lf, dec=%d, delta=%d", returnSpeed.load(), dec, depth);
}

void ReturnSpeed::IncreaseNearTop(int32_t position, int32_t compSpeed, bool beltIdle,
                                  const ReturnLimits& limits) {
    const int64_t depth = int64_t{position} + limits.stopMargin - limits.maxRange;
    if (depth <= 0 || beltIdle) {
        increaseLatch = 0;
        return;
    }
    if (compSpeed >= 30 || increaseLatch != 0) return;
    // Latched before the speed check, so a rise refused because of kMaxSpeed is not tried again
    // until the roll leaves the margin or the belt idles.
    increaseLatch = 1;
    if (returnSpeed.load() + limits.speedInc > kMaxSpeed) return;
    const int32_t inc = MarginStep(limits.speedInc, static_cast<double>(depth), limits.stopMargin, 1);
    returnSpeed += inc;
    Log("return_speed+= %lf,inc=%d,delta=%d,MargineMax:%d", returnSpeed.load(), inc,
        static_cast<int32_t>(std::min<int64_t>(depth, INT32_MAX)), limits.stopMargin);
}

void ReturnSpeed::DecreaseNearBottom(int32_t position, int32_t compSpeed, const ReturnLimits& limits) {
    if (int64_t{position} >= int64_t{limits.minRange} + limits.startMargin) {
        decreaseLatch = 0;
        return;
    }
    if (compSpeed < -29 || decreaseLatch != 0) return;
    decreaseLatch = 1;
    int32_t dec = 0, depth = 0;
    if (SlowDown(position, limits, 0, dec, depth))
        Log("return_speed- = %lf,dec=%d,delta=%d", returnSpeed.load(), dec, depth);
}

}  // namespace moving_roll
