#pragma once
// The wiper of a machine whose wiper motor is switched by a relay: a motor that turns the wiper blade
// round on a cam, and a home switch that is closed while the cam is in its home zone (the blade down).
// Switched on, the blade leaves home, goes round and comes back; switched off, it stops where it is.
// Stepped on the caller's time.
#include <chrono>

namespace sim {

class CamWiper {
  public:
    struct Settings {
        std::chrono::milliseconds round{3000};    // one turn of the cam
        std::chrono::milliseconds homeZone{400};  // the part of the turn in which the switch is closed
    };

    CamWiper() : CamWiper(Settings{}) {}
    explicit CamWiper(Settings settings);

    // The motor turned (or not) for `elapsed`.
    void Step(std::chrono::milliseconds elapsed, bool motorOn);
    bool Home() const { return position_ < settings_.homeZone; }

  private:
    Settings settings_;
    std::chrono::milliseconds position_;  // within the turn, from the start of the home zone
};

}  // namespace sim
