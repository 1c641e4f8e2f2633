// The ink plant's positive tank with and without an external air source: on its own it leaks and a
// purge draws it down, so over a slow start-up it falls below the 4500 that a machine fed by compressed
// air expects; the external source holds it at the line's pressure through both.
#include "simulators/plant/ink_plant.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

// Three minutes of standing in 5-ms steps (a start-up on a loaded machine), then a five-second purge
// through the first channel; the positive tank's pressure after each.
struct PositiveAfter {
    int standing, purged;
};
PositiveAfter RunPlant(sim::InkPlant& plant) {
    sim::InkPlant::Outputs idle;
    for (int k = 0; k < 36'000; ++k) plant.Step(5ms, idle);
    PositiveAfter after{plant.PositiveRaw(), 0};
    sim::InkPlant::Outputs purge;
    purge.pressureValve = true;
    purge.channelOpen[0] = true;
    for (int k = 0; k < 1'000; ++k) plant.Step(5ms, purge);
    after.purged = plant.PositiveRaw();
    return after;
}

TEST(InkPlant, AnExternalAirSourceHoldsThePositiveTankThroughLeaksAndPurges) {
    sim::InkPlant alone;
    const PositiveAfter leaking = RunPlant(alone);
    EXPECT_LT(leaking.standing, 4500);
    EXPECT_LT(leaking.purged, leaking.standing);

    sim::InkPlant::Settings settings;
    settings.externalAir = 5700;
    sim::InkPlant fed(settings);
    const PositiveAfter held = RunPlant(fed);
    EXPECT_EQ(held.standing, 5700);
    EXPECT_EQ(held.purged, 5700);
}

}  // namespace
