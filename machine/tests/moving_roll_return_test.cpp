// The pressure roll's return-speed control: the drift correction curve and its limit, one correction
// per stroke, the steps near the top and bottom of the range in proportion to the margin depth, and
// margins of 0 that must not divide by zero.
#include <gtest/gtest.h>

#include <cmath>

#include "machine/units/moving_roll_return.h"

namespace {

using moving_roll::ReturnLimits;
using moving_roll::ReturnSpeed;

ReturnLimits Limits() {
    ReturnLimits l;
    l.minRange = 43576;
    l.maxRange = 544739;
    l.startMargin = 50000;
    l.stopMargin = 70000;
    l.slowSpeed = 40;
    l.speedInc = 15;
    l.speedDec = 15;
    return l;
}

TEST(MovingRollReturn, DriftCorrectionFollowsThePowerCurveWithinEighty) {
    const struct {
        int32_t delta;
        double expected;
    } cases[] = {{10000, 60.0},     {-10000, -60.0},    {20000, 80.0}, {-20000, -80.0},
                 {5000, 39.585237}, {15000, 76.525470}, {0, 0.0},      {INT32_MIN, -80.0}};
    for (const auto& c : cases)
        EXPECT_NEAR(moving_roll::DriftCorrection(c.delta), c.expected, 1e-5) << c.delta;
}

TEST(MovingRollReturn, OneCorrectionPerStrokeAndSlowerBelowTheStartMargin) {
    ReturnSpeed r;
    r.lastPosition = 100000;
    r.Correct(110000, false, Limits(), 48000, 48000);
    EXPECT_EQ(r.returnCorrection.load(), 60);
    EXPECT_DOUBLE_EQ(r.returnSpeed.load(), 660.0);
    r.Correct(130000, false, Limits(), 48000, 48000);  // same stroke
    EXPECT_DOUBLE_EQ(r.returnSpeed.load(), 660.0);
    r.Correct(130000, true, Limits(), 48000, 48000);  // stroke over: rearmed
    EXPECT_DOUBLE_EQ(r.returnSpeed.load(), 660.0);
    // Next stroke 25000 counts into the start margin with no drift: 15 x 25000 / 50000 = 7 slower.
    r.lastPosition = 68576;
    r.Correct(68576, false, Limits(), 48000, 48000);
    EXPECT_EQ(r.returnCorrection.load(), 0);
    EXPECT_DOUBLE_EQ(r.returnSpeed.load(), 653.0);
}

TEST(MovingRollReturn, StepsNearTheEndsScaleWithTheMarginDepthOncePerVisit) {
    ReturnSpeed r;
    const int32_t top = 544739 - 70000 + 35000;  // half way into the stop margin
    r.IncreaseNearTop(top, 0, false, Limits());
    EXPECT_DOUBLE_EQ(r.returnSpeed.load(), 607.0);
    r.IncreaseNearTop(top, 0, false, Limits());
    EXPECT_DOUBLE_EQ(r.returnSpeed.load(), 607.0);
    r.IncreaseNearTop(top, 0, true, Limits());    // belt stopped: rearmed
    r.IncreaseNearTop(top, 30, false, Limits());  // roll still following fast: no step
    EXPECT_DOUBLE_EQ(r.returnSpeed.load(), 607.0);
    r.IncreaseNearTop(top, 29, false, Limits());
    EXPECT_DOUBLE_EQ(r.returnSpeed.load(), 614.0);

    r.DecreaseNearBottom(43576, -30, Limits());
    EXPECT_DOUBLE_EQ(r.returnSpeed.load(), 614.0);
    r.DecreaseNearBottom(43576, -29, Limits());  // the whole margin deep: the full step
    EXPECT_DOUBLE_EQ(r.returnSpeed.load(), 599.0);
    r.DecreaseNearBottom(43576, 0, Limits());
    EXPECT_DOUBLE_EQ(r.returnSpeed.load(), 599.0);

    r.returnSpeed = 50;  // 50 - 15 is not above the slow speed of 40
    r.decreaseLatch = 0;
    r.DecreaseNearBottom(43576, 0, Limits());
    EXPECT_DOUBLE_EQ(r.returnSpeed.load(), 50.0);
    r.returnSpeed = 2990;  // 2990 + 15 is above the top speed of 3000
    r.increaseLatch = 0;
    r.IncreaseNearTop(top, 0, false, Limits());
    EXPECT_DOUBLE_EQ(r.returnSpeed.load(), 2990.0);
}

// Margins set to 0: a roll beyond the range end takes the full step, never a division by zero.
TEST(MovingRollReturn, ZeroMarginsTakeTheFullStep) {
    ReturnLimits l = Limits();
    l.startMargin = 0;
    l.stopMargin = 0;
    ReturnSpeed r;
    r.IncreaseNearTop(l.maxRange + 10, 0, false, l);
    EXPECT_DOUBLE_EQ(r.returnSpeed.load(), 615.0);
    r.DecreaseNearBottom(l.minRange - 10, 0, l);
    EXPECT_DOUBLE_EQ(r.returnSpeed.load(), 600.0);
    r.lastPosition = l.minRange - 10;
    r.Correct(l.minRange - 10, false, l, 0, 0);
    EXPECT_DOUBLE_EQ(r.returnSpeed.load(), 585.0);
    EXPECT_TRUE(std::isfinite(r.returnSpeed.load()));
    EXPECT_EQ(moving_roll::MarginStep(15, 1e12, 1, 1), 15);
}

}  // namespace
