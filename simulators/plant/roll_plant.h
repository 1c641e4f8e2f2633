#pragma once
// The media path of a roll-to-roll machine between its unwinder, the belt and its winder: two dancers,
// each a pivoting arm that stores the slack between a roll and the belt. The belt draws media from the
// unwinder's dancer and delivers it to the winder's; the unwinder roll turning pays media out, the
// winder roll turning takes it up. A dancer reads 0 % with no slack (the media taut) and 100 % at the
// end of its travel; it stays at its stops. Stepped with the drives' positions on the caller's time.
#include <cstdint>
#include <optional>

namespace sim {

struct RollPlantSettings {
    double beltCountsPerInch = 32570;  // the belt drive's position counts per inch of media
    double unitsPerMotorTurn = 32768;  // position units of a roll drive per motor turn
    double unwinderGear = 45, winderGear = 45;
    double unwinderDiameter = 200, winderDiameter = 160;  // millimetres: media already on both
    double dancerTravel = 200;                            // millimetres of slack over the dancer's 0..100 %
    double startDancer = 50;                              // percent
    // +1: the motor turning forward pays media out of the unwinder / takes it up on the winder.
    int unwinderSense = 1, winderSense = 1;
};

class RollPlant {
  public:
    RollPlant() : RollPlant(RollPlantSettings{}) {}
    explicit RollPlant(RollPlantSettings settings);

    // The drives' positions now; the first call only takes them as the start.
    void Step(int32_t belt, int32_t unwinder, int32_t winder);
    // Percent of the dancers' travel.
    double UnwinderDancer() const { return unwinderDancer_; }
    double WinderDancer() const { return winderDancer_; }
    // Millimetres of media the belt moved since the start.
    double BeltTravel() const { return beltTravel_; }

  private:
    double RollMillimetres(int32_t delta, double gear, double diameter) const;

    RollPlantSettings settings_;
    struct Positions {
        int32_t belt, unwinder, winder;
    };
    std::optional<Positions> last_;
    double unwinderDancer_, winderDancer_;
    double beltTravel_ = 0;
};

}  // namespace sim
