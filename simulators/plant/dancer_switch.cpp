/*
 * Balances slack drawn by the belt against media paid out by the roll, kept between the arm's two
 * stops.
 */
#include "simulators/plant/dancer_switch.h"

#include <algorithm>

namespace sim {

DancerSwitch::DancerSwitch(DancerSwitchSettings settings)
    : settings_(settings), slack_(std::clamp(settings.start, 0.0, settings.travel)) {}

void DancerSwitch::Step(int32_t belt, double seconds, int roll) {
    if (!belt_) {
        belt_ = belt;
        return;
    }
    // Widened to 64 bits so that the difference of two distant positions cannot overflow.
    const double drawn = (int64_t{belt} - *belt_) * 25.4 / settings_.beltCountsPerInch;
    belt_ = belt;
    const double paid = std::clamp(roll, -1, 1) * settings_.rollSpeed * std::max(seconds, 0.0);
    slack_ = std::clamp(slack_ - drawn + paid, 0.0, settings_.travel);
}

}  // namespace sim
