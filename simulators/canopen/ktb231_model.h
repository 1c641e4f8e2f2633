#pragma once
// A simulated KTB231 temperature controller board (ktb_board_model.h): its I/O object 0x2011 and PID
// object 0x2012, and a controller that runs while the run command is given with a set point and no
// alarm. The auxiliary probe above the high-temperature alarm limit (0x2012 sub 25) raises the
// overtemperature error (bit 6); any error word sets the alarm. The alarm-reset request clears the
// error word, except the overtemperature while the auxiliary probe is still at or above the limit.
//
// PDOs the board sends: 1 inputs, 2 temperatures (main, auxiliary) and analog input, 3 error word, PID
// output and the run, alarm and valve bits, 4 the controller's Y, P, I and D. It receives 1 outputs and
// 2 set point, analog output, run and alarm-reset bits.
#include <cstdint>
#include <string>

#include "simulators/canopen/ktb_board_model.h"

namespace sim {

KtbModelSettings ktb231Model(uint8_t node, std::string software);

class Ktb231Model : public KtbBoardModel {
  public:
    static constexpr uint16_t kAuxOvertemperature = 0x0040;
    static constexpr uint16_t kDefaultAlarmLimit = 1100;

    Ktb231Model(uint8_t node, std::string software);

    // Errors the board detects (bits 0-14; bit 15 is the board's own and raises no alarm).
    void raiseErrors(uint16_t word);
    void setTemperatures(int16_t main, int16_t aux);
    uint16_t errors() const;
    bool running() const;
    int alarmResets() const;  // requests the board took

  protected:
    void step(NodeIo& io) override;

  private:
    void publish();

    uint16_t errors_ = 0;
    int16_t main_ = 200;
    int16_t aux_ = 200;
    bool running_ = false;
    bool resetHeld_ = false;
    int resets_ = 0;
};

}  // namespace sim
