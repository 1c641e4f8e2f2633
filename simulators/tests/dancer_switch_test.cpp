// The unwinder's dancer switch: the belt draws the slack, the roll pays it back, the arm stops at both
// ends of its travel.
#include "simulators/plant/dancer_switch.h"

#include <gtest/gtest.h>

namespace {

// One inch of belt travel is 1000 counts; 60 mm of travel, the switch at 30 mm, 45 mm at the start, and
// the roll pays out 100 mm per second.
sim::DancerSwitch Dancer() {
    sim::DancerSwitchSettings s;
    s.beltCountsPerInch = 1000;
    s.travel = 60;
    s.switchAt = 30;
    s.start = 45;
    s.rollSpeed = 100;
    return sim::DancerSwitch(s);
}

TEST(DancerSwitch, TheBeltDrawsTheSlackAndTheRollPaysItBack) {
    struct Step {
        int32_t belt;
        double seconds;
        int roll;
        double slack;
        bool on;
    };
    // clang-format off
    const Step steps[] = {
        {50000, 0.0, 1, 45, true},    // the first step only takes the belt's start
        {50500, 0.5, 0, 32.3, true},  // 12.7 mm drawn, the roll still
        {51000, 0.0, 0, 19.6, false}, // below the switching point
        {51000, 0.2, 1, 39.6, true},  // the roll paid 20 mm out
        {49000, 0.0, 0, 60, true},    // the belt backing up fills the arm to its stop
        {49000, 1.0, 1, 60, true},    // and the roll cannot push more into it
        {53000, 0.0, 0, 0, false},    // drawn taut: the arm rests at its other stop
        {53000, 0.1, -1, 0, false},   // the roll taking media back cannot make it tauter
        {53000, 0.4, 5, 40, true},    // a turning roll pays out at its one speed
    };
    // clang-format on
    sim::DancerSwitch dancer = Dancer();
    for (const Step& s : steps) {
        dancer.Step(s.belt, s.seconds, s.roll);
        EXPECT_NEAR(dancer.Slack(), s.slack, 1e-9) << "at belt " << s.belt;
        EXPECT_EQ(dancer.Switch(), s.on) << "at belt " << s.belt;
    }
}

}  // namespace
