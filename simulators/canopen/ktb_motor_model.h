#pragma once
// A simulated KTB motor board (KTB183 or KTB196; ktb_board_model.h): one axis that moves on the host's
// clock at the commanded speed in counts per second, a home switch, limit switches, and the handshakes
// of the first PDO pair.
//
// Commands (received PDO 1, acted on at their rising edge): "Start Jog" runs at the speed word (bit 31
// reverse) until "Stop Jog"; "Home" looks for the home switch in the negative direction at "Home Speed
// 1" (0x2071 sub 12) unless the axis stands on it, leaves it in the positive direction at "Home Speed
// 2" (sub 13) and sets the position to 0 there ("Ref.Done"); "Absolute Pos." and "Relative Pos." move
// to the target at the speed word (0: "Positioning Speed", sub 5), the absolute move only once the
// axis is referenced (else error 21); "Set encoder" loads the target into the position counter and
// holds "Execute" until the bit drops; "Reset Error" clears the error; "Abort op" or a dropped "Run"
// stops. Every command but the reset needs "Run" (else error 15). "Execute" is set while a command
// runs. With software limits enabled (sub 3 bit 7) a motion stops at sub 17 (error 11) or sub 18
// (error 12); a jog stops at the limit switches (errors 2 and 1).
//
// Sent PDO 1: bit 0 "Execute", 2 "Error bit", 12 "Ref.Done", 13 power missing, byte 2 the error, byte 3
// the invalid parameter, bytes 4-7 the position. Sent PDO 2: the inputs (KTB183: level sensors 0-15,
// "Aux In" 16, "Home" 17, "Limit H" 18, "Limit L" 19; KTB196: inputs 0-2, "Home" 17), the ready bit,
// and (KTB183) temperature and humidity in bytes 4 and 5. The ready bit is the motor driver's ready
// output: on while the driver has power and its enable is not cut (the machine's safety chain),
// whether "Run" is on or not; it is the firmware's bit 16 below firmware 104 and at 9999, bit 21
// otherwise.
#include <cstdint>
#include <limits>

#include "simulators/canopen/ktb_board_model.h"

namespace sim {

struct KtbMotorSettings {
    bool ktb196 = false;
    int32_t homeSwitchAt = -100;  // the home switch is active at and below this position
    int32_t lowerSwitchAt = std::numeric_limits<int32_t>::min();  // "Limit L" at and below
    int32_t upperSwitchAt = std::numeric_limits<int32_t>::max();  // "Limit H" at and above
    // A rotary axis (a wiper on its cam) of `turn` counts, 0: a linear one. Its home switch is closed
    // over the last `homeZone` counts of each turn, up to `homeSwitchAt` before the turn's end.
    int32_t turn = 0;
    int32_t homeZone = 0;
};

class KtbMotorModel final : public KtbBoardModel {
  public:
    KtbMotorModel(KtbModelSettings board, KtbMotorSettings motor);

    int32_t position() const;
    bool referenced() const;
    bool moving() const;
    // Moves the axis by hand.
    void setPosition(int32_t position);
    void setDriverPower(bool present);
    // The motor driver's enable cut (not ready) or restored while it keeps its power.
    void setDriverReady(bool ready);
    void setInputs(uint16_t inputs);  // KTB183: the level sensors; KTB196: bits 0-2
    void setAuxIn(bool on);
    void setEnvironment(uint8_t temperature, uint8_t humidity);
    // The next command fails at once with this board error (and invalid parameter number).
    void failNextCommand(uint8_t error, uint8_t parameter);
    // Takes none of the commands of the mask's bits (kAllCommands: none at all, not even a stop).
    static constexpr uint16_t kAllCommands = 0xFFFF;
    void ignoreCommands(uint16_t mask);
    uint16_t commandWord() const;
    uint16_t outputs() const;  // received PDO 2: the valves (KTB183) or outputs (KTB196)
    uint8_t error() const;

  protected:
    void afterFrame(const Frame& f, NodeIo& io) override;
    void step(NodeIo& io) override;
    void afterBoot() override;

  private:
    enum class Motion { None, Jog, HomeSearch, HomeLeave, Move, SetEncoder };

    void takeCommands();
    void start(Motion motion);
    void stop() { motion_ = Motion::None; }
    void fail(uint8_t error, uint8_t parameter = 0);
    void advance(double seconds);
    bool checkLimits();
    bool onHomeSwitch() const;
    bool driverReady() const { return powerPresent_ && driverReady_; }
    int32_t speedWord() const;
    void publish();

    const KtbMotorSettings motor_;
    double position_ = 0;
    Motion motion_ = Motion::None;
    double velocity_ = 0;  // counts per second
    double target_ = 0;
    bool referenced_ = false;
    bool powerPresent_ = true;
    bool driverReady_ = true;
    uint16_t ignored_ = 0;
    uint16_t inputs_ = 0;
    bool auxIn_ = false;
    uint8_t temperature_ = 0, humidity_ = 0;
    uint8_t error_ = 0, parameter_ = 0;
    uint8_t failError_ = 0, failParameter_ = 0;
    uint16_t lastCommand_ = 0;
    TimePoint lastTick_{};
    bool ticked_ = false;
};

}  // namespace sim
