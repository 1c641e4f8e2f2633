#pragma once
// A simulated Unidrive M200 inverter on CANopen (a CANopen node, canopen_node.h). Its parameters are
// objects 0x2000 + menu, sub-index = parameter: the control word 06.042, the speed reference 01.021 and
// the speed 02.001 (both in hundredths of a hertz), the status word 10.040, the digital inputs 08.020
// (inputs 1-4 in bits 1-4), the analog inputs 07.001 and 07.002, the digital output 18.031 and the
// analog output 18.011, the rated frequency 05.006 (tenths of a hertz) and rated speed 05.008, and the
// name of the last configuration file in 11.079 to 11.082. Its PDOs are neither valid nor mapped until
// the master configures them.
//
// The drive runs while the control word has enable, auto and run set; the speed follows the reference
// (bit 4 reverses it) along a fixed ramp on the host's clock. Status: bit 0 healthy, 1 active, 2 zero
// speed, 5 at frequency, 12 reverse command, 13 reverse run. A trip (on request) clears healthy, lets the
// motor coast to a stop and sends an emergency message; a rising reset bit (13) clears it unless the
// trip is held. "save" in 0x1010 sub 1 stores the parameters; a reset of the node or a power-on takes
// them back. Transmit PDOs 1 and 3 go out on a change and again every event-timer period.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "simulators/canopen/canopen_node.h"

namespace sim {

struct M200Settings {
    uint8_t node = 6;
    std::string version = "SW V01.05.00 (B)";  // 0x100A, 16 characters
    uint32_t ratedFrequency = 500;             // 05.006
    uint32_t ratedSpeed = 1500;                // 05.008
    double rampPerSecond = 5000;               // hundredths of a hertz per second
    std::string storedName;                    // 11.079 to 11.082
};

NodeDescription m200Description(const M200Settings& settings);

class M200Inverter final : public SimNode {
  public:
    explicit M200Inverter(M200Settings settings);

    void onPowerOn(NodeIo& io) override;
    void onFrame(const Frame& f, NodeIo& io) override;
    void onTick(NodeIo& io) override;

    uint16_t statusWord() const;
    uint16_t controlWord() const;
    int16_t speed() const;
    std::optional<std::vector<uint8_t>> value(uint16_t index, uint8_t sub) const;
    std::string storedName() const;
    // Inputs 1-4 as bits 0-3.
    void setInputs(uint8_t inputs);
    void setAnalogInput(int input, uint16_t value);
    bool digitalOutput() const;
    uint16_t analogOutput() const;
    void trip(uint16_t code, uint8_t errorRegister);
    // A held trip is not cleared by the reset bit.
    void holdTrip(bool held);
    int writes(uint16_t index, uint8_t sub) const;
    int saves() const;

  private:
    static constexpr std::array<uint8_t, 2> kEventPdos{1, 3};

    uint16_t u16(uint16_t index, uint8_t sub) const;
    uint32_t number(uint16_t index, uint8_t sub) const;
    void put(uint16_t index, uint8_t sub, uint16_t value);
    void restoreStored();
    void afterDownload(const Frame& f);
    void publish();

    M200Settings settings_;
    mutable std::mutex mutex_;
    std::unique_ptr<CanopenNode> node_;
    std::map<ObjectKey, std::vector<uint8_t>> stored_;  // the parameters kept by "save"
    std::map<ObjectKey, int> writes_;
    int saves_ = 0;
    bool tripped_ = false;
    bool tripHeld_ = false;
    bool resetBit_ = false;
    uint8_t inputs_ = 0;
    double speed_ = 0;
    TimePoint lastTick_{};
    bool ticked_ = false;
    std::array<TimePoint, 2> nextEvent_{};
};

}  // namespace sim
