/*
 * Keeps the cam's position as running time within one turn, advanced only while the motor is on.
 */
#include "simulators/plant/cam_wiper.h"

namespace sim {

CamWiper::CamWiper(Settings settings) : settings_(settings), position_(settings.homeZone / 2) {
    // Step takes a remainder by the round, so it must not be zero.
    if (settings_.round <= std::chrono::milliseconds(0)) settings_.round = std::chrono::milliseconds(1);
}

void CamWiper::Step(std::chrono::milliseconds elapsed, bool motorOn) {
    if (!motorOn || elapsed <= std::chrono::milliseconds(0)) return;
    position_ = (position_ + elapsed) % settings_.round;
}

}  // namespace sim
