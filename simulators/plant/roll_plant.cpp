/*
 * Turns the changes of three drive positions into millimetres of media and moves each dancer by
 * the difference between what enters and what leaves it.
 */
#include "simulators/plant/roll_plant.h"

#include <algorithm>
#include <numbers>

namespace sim {

namespace {

constexpr double kMillimetresPerInch = 25.4;

double Clamp(double percent) {
    return std::clamp(percent, 0.0, 100.0);
}

}  // namespace

RollPlant::RollPlant(RollPlantSettings settings)
    : settings_(settings), unwinderDancer_(settings.startDancer), winderDancer_(settings.startDancer) {}

double RollPlant::RollMillimetres(int32_t delta, double gear, double diameter) const {
    // The gear is motor turns per roll turn. With the defaults 32768 * 45 = 1474560 units turn the
    // roll once, which on a diameter of 200 is about 628 mm.
    const double turns = delta / (settings_.unitsPerMotorTurn * gear);
    return turns * std::numbers::pi * diameter;
}

void RollPlant::Step(int32_t belt, int32_t unwinder, int32_t winder) {
    if (!last_) {
        last_ = Positions{belt, unwinder, winder};
        return;
    }
    const double drawn = (int64_t{belt} - last_->belt) * kMillimetresPerInch / settings_.beltCountsPerInch;
    const double paidOut =
        settings_.unwinderSense *
        RollMillimetres(unwinder - last_->unwinder, settings_.unwinderGear, settings_.unwinderDiameter);
    const double takenUp =
        settings_.winderSense *
        RollMillimetres(winder - last_->winder, settings_.winderGear, settings_.winderDiameter);
    // With 200 mm of travel, 1 mm of slack is 0.5 %. Slack beyond a stop is dropped, not
    // remembered.
    const double percentPerMillimetre = 100 / settings_.dancerTravel;
    unwinderDancer_ = Clamp(unwinderDancer_ + (paidOut - drawn) * percentPerMillimetre);
    winderDancer_ = Clamp(winderDancer_ + (drawn - takenUp) * percentPerMillimetre);
    beltTravel_ += drawn;
    last_ = Positions{belt, unwinder, winder};
}

}  // namespace sim
