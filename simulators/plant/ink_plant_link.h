#pragma once
// The ink plant (ink_plant.h) piped and wired to the boards that drive it on a machine with an
// ink-supply board (KTB184) and a carriage board (KTB183). Each step takes the outputs the boards last
// received (the ink-supply board's air valves, tank loading valves, pressure regulator set point and pump
// PWM bytes; the carriage board's channel valves), steps the plant, and puts its readings into the
// inputs the boards send (the tank pressures and the meniscus sensor of the ink-supply board, the level
// sensors of the carriage's secondary tanks). The raw values are those of the machine's sensors and
// regulator: positive tank raw 185 at 0 and 3170 at 4700, vacuum tank raw 180 at 0 and 598 at 689,
// regulator set point raw 2360 at 7500.
//
// Threads: one thread steps the link; the boards lock themselves.
#include <chrono>
#include <memory>

#include "simulators/canopen/ktb_board_model.h"
#include "simulators/canopen/ktb_motor_model.h"
#include "simulators/plant/ink_plant.h"

namespace sim {

class InkPlantLink {
  public:
    // The carriage board may be missing: the plant's channels then stay closed and no level is read.
    InkPlantLink(std::shared_ptr<KtbBoardModel> inkSupply, std::shared_ptr<KtbMotorModel> carriage,
                 const InkPlant::Settings& settings = {});

    void Step(std::chrono::milliseconds elapsed);
    const InkPlant& Plant() const { return plant_; }
    InkPlant& Plant() { return plant_; }

  private:
    InkPlant::Outputs Outputs() const;
    void PublishReadings();

    std::shared_ptr<KtbBoardModel> inkSupply_;
    std::shared_ptr<KtbMotorModel> carriage_;
    InkPlant plant_;
};

}  // namespace sim
