/*
 * Advances the air tanks, the meniscus and the ink tanks by one step of time, taking the given
 * outputs as constant throughout it. The tank pressures are settled first because the meniscus
 * follows the positive tank behind the pressure valve. The readings only convert or compare the
 * state that the latest step or setter left.
 */
#include "simulators/plant/ink_plant.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr double kRawMaximum = 0xFFFF;

// Moves `value` towards `goal` by at most `step`.
double Approach(double value, double goal, double step) {
    // Both directions stop at the goal, so a long step cannot overshoot. At 2000 a second, a step
    // of 100 ms moves 0 towards 7500 by 200.
    if (value < goal) return std::min(goal, value + step);
    return std::max(goal, value - step);
}

}  // namespace

InkPlant::InkPlant(const Settings& settings)
    : settings_(settings), negative_(settings.negativeStart), positive_(settings.positiveStart) {
    level_.fill(settings.tankLevelStart);
}

size_t InkPlant::Index(int tank) {
    // A tank number out of range falls on the nearest tank: 16 is taken as 15.
    return static_cast<size_t>(std::clamp(tank, 0, kTanks - 1));
}

int InkPlant::Raw(double value) {
    return static_cast<int>(std::clamp(std::round(value), 0.0, kRawMaximum));
}

void InkPlant::Step(std::chrono::milliseconds elapsed, const Outputs& out) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const Settings& s = settings_;
    negative_ -= s.negativeLeak * seconds;
    if (out.negativeLoad && !negativeStalled_) negative_ += s.negativeRate * seconds;
    positive_ -= s.positiveLeak * seconds;
    if (out.positiveLoad && !positiveStalled_) positive_ += s.positiveRate * seconds;
    const bool purging = out.pressureValve && std::any_of(out.channelOpen.begin(), out.channelOpen.end(),
                                                          [](bool open) { return open; });
    if (purging) positive_ -= s.purgeDrain * seconds;
    // Comes after the leak, loading and purge so that it overrides them all.
    if (s.externalAir > 0) positive_ = s.externalAir;
    negative_ = std::max(negative_, 0.0);
    positive_ = std::max(positive_, 0.0);

    // The meniscus: the regulator's set point behind the vacuum valve, the positive tank behind the
    // pressure valve, the atmosphere behind the vent.
    double goal = meniscus_;
    // The first open valve in this order wins; with none open the goal is the present value and
    // the meniscus stays.
    if (out.ventValve) {
        goal = 0;
    } else if (out.pressureValve) {
        goal = positive_;
    } else if (out.vacuumValve) {
        goal = out.meniscusSetpoint - meniscusLeak_;
    }
    meniscus_ = held_ ? *held_ : Approach(meniscus_, goal, s.meniscusRate * seconds);

    for (int tank = 0; tank < kTanks; ++tank) {
        const size_t k = Index(tank);
        double& level = level_[k];
        if (out.pumpOn[k]) level += s.fillRate * seconds;
        // Front and rear tanks share the eight channels: tanks 3 and 11 both follow channel 3.
        const bool open = out.channelOpen[k % out.channelOpen.size()];
        if (open && out.pressureValve) level -= s.purgeRate * seconds;
        if (open) level -= s.useRate * seconds;
        level = std::clamp(level, 0.0, 100.0);
    }
}

int InkPlant::MeniscusRaw() const {
    // With the default settings, 7500 hundredths read 1000 + 7500 * 0.0408 = 1306.
    return Raw(settings_.sensorZeroRaw + meniscus_ * settings_.sensorRawPerHundredths);
}

bool InkPlant::TankLow(int tank) const {
    return level_[Index(tank)] < settings_.lowLevel;
}

bool InkPlant::TankMax(int tank) const {
    const size_t k = Index(tank);
    return maxStuck_[k] || level_[k] >= settings_.maxLevel;
}

}  // namespace sim
