#pragma once
// The media between an unwinder roll and the belt of a machine whose unwinder dancer is read by a switch:
// the dancer arm stores slack, the belt feeding forward draws it, the roll turning forward pays media out
// into it. The switch reads 1 while the dancer holds more slack than its switching point; with no slack
// left the media is taut and the arm rests at its stop (the belt pulls the roll round), likewise with the
// arm full. Stepped with the belt drive's position on the caller's time.
#include <cstdint>
#include <optional>

namespace sim {

struct DancerSwitchSettings {
    double beltCountsPerInch = 188631;  // the belt drive's position counts per inch of media
    double travel = 60;                 // millimetres of slack over the dancer's whole travel
    double switchAt = 30;               // the switch reads 1 above this much slack
    double start = 45;
    double rollSpeed = 250;  // millimetres per second that the roll pays out while it turns
};

class DancerSwitch {
  public:
    DancerSwitch() : DancerSwitch(DancerSwitchSettings{}) {}
    explicit DancerSwitch(DancerSwitchSettings settings);

    // The belt's position now, the seconds since the last step and how the roll turns: +1 paying out,
    // -1 taking media back, 0 still. The first call only takes the belt's position as the start.
    void Step(int32_t belt, double seconds, int roll);
    bool Switch() const { return slack_ > settings_.switchAt; }
    double Slack() const { return slack_; }

  private:
    DancerSwitchSettings settings_;
    std::optional<int32_t> belt_;
    double slack_;
};

}  // namespace sim
