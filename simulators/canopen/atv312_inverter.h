#pragma once
// A simulated frequency inverter on CANopen (a CANopen node, canopen_node.h) with the CiA 402 velocity
// mode: the device-control state machine on the control word 0x6040 (status word 0x6041), the speed
// reference 0x6042 and the actual speed 0x6044 in revolutions per minute, which follows the reference
// along the acceleration and deceleration ramps (0x203C sub 2 and 3, tenths of a second from 0 to the
// nominal speed) on the host's clock. Control word bit 11 reverses the direction.
//
// Its own I/O: 0x2016 sub 41 reads the six logic inputs (bits 0-5) and, written, sets the relays
// (bits 8-10 of the written word, relays 1-3); 0x2016 sub 43 is analog input 1, sub 62 analog output 1.
// 0x2003 sub 3 is the version word; writing 2 to 0x2037 sub 5 stores the parameters (the ramps) in its
// EEPROM, from which a reset of the node or a power-on takes them. Its PDOs: the
// predefined PDO 1 pair (status word and actual speed; control word and reference) and PDO 6, neither
// valid nor mapped until the master configures it.
//
// Faults on request: a drive fault (fault state and an emergency message) and the freewheel stop input,
// which holds the inverter switch-on disabled while it is active.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "simulators/canopen/canopen_node.h"

namespace sim {

struct InverterSettings {
    uint8_t node = 14;
    uint16_t version = 0x1234;
    uint16_t nominalSpeed = 1500;  // revolutions per minute
    uint16_t acceleration = 30;    // tenths of a second from 0 to the nominal speed
    uint16_t deceleration = 30;
};

NodeDescription atv312Description(const InverterSettings& settings);

class Atv312Inverter final : public SimNode {
  public:
    explicit Atv312Inverter(InverterSettings settings);

    void onPowerOn(NodeIo& io) override;
    void onFrame(const Frame& f, NodeIo& io) override;
    void onTick(NodeIo& io) override;

    uint16_t statusWord() const;
    uint16_t controlWord() const;
    int16_t speedReference() const;
    int16_t actualSpeed() const;
    std::optional<std::vector<uint8_t>> value(uint16_t index, uint8_t sub) const;
    // Relays 1-3 as bits 0-2.
    uint8_t relays() const;
    uint16_t analogOutput() const;
    void setInputs(uint8_t inputs);
    void setAnalogInput(uint16_t value);
    void injectFault(uint16_t code, uint8_t errorRegister);
    void setFreewheelStop(bool active);
    // SDO downloads to an object, and parameter stores.
    int writes(uint16_t index, uint8_t sub) const;
    int stores() const;
    TimePoint lastTick() const;

  private:
    enum class State { SwitchOnDisabled, ReadyToSwitchOn, SwitchedOn, OperationEnabled, Fault };

    uint16_t u16(uint16_t index, uint8_t sub) const;
    void put(uint16_t index, uint8_t sub, uint16_t value);
    // The offset of the I/O word in the process data frame `f` when the frame is a received PDO that
    // carries it.
    std::optional<size_t> ioWordOffset(const Frame& f) const;
    Frame takeRelays(const Frame& f);
    void afterDownload(const Frame& f);
    void stepState(uint16_t control);
    void stepSpeed(uint16_t control, double seconds);
    void publish();

    const InverterSettings settings_;
    mutable std::mutex mutex_;
    std::unique_ptr<CanopenNode> node_;
    State state_ = State::SwitchOnDisabled;
    bool resetBit_ = false;
    bool freewheel_ = false;
    double speed_ = 0;
    uint8_t inputs_ = 0;
    uint8_t relays_ = 0;
    std::map<ObjectKey, int> writes_;
    std::map<ObjectKey, std::vector<uint8_t>> eeprom_;  // the stored parameters
    int stores_ = 0;
    TimePoint lastTick_{};
    bool ticked_ = false;
};

}  // namespace sim
