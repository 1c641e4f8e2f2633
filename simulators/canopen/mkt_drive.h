#pragma once
// A simulated Axor MKT servo drive on CANopen (a CANopen node, canopen_node.h) with the CiA 402 drive
// profile: the device-control state machine on the control word 0x6040, the operation mode requested in
// 0x6060 (shown in 0x6061), profile position (1), profile velocity (3) and homing (6), positions and
// speeds in encoder counts and counts per second on the host's clock. Its PDOs are neither valid nor
// mapped until the master configures them.
//
// The maker's objects: 0x30B1 keeps a marker word until the drive loses power; 0x3045 = 2 with "save" in
// 0x1010 sub 1 stores the parameters (a node number written to 0x3002 takes effect at the next power-on
// once saved); 0x306D is the bus terminator; 0x306E to 0x3075 hold the name of the last configuration
// file, two characters each; 0x301F is the maximum speed. Homing on the current position (method 35)
// sets the position to the home offset 0x607C; any other method moves to the home switch at the homing
// speed and sets the position there.
//
// Alarms on request: an alarm bit (emergency 0x1000 with the alarm word in the manufacturer bytes) or an
// emergency code puts the drive in fault; ending the alarm sends the emergency "no error", after which a
// fault reset (control word bit 7) clears the fault.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "simulators/canopen/canopen_node.h"

namespace sim {

struct MktSettings {
    uint8_t node = 1;
    uint32_t hardwareVersion = 0x0102;
    uint32_t softwareVersion = 0x00040315;
    bool terminator = false;
    std::string storedName;    // 0x306E-0x3075
    uint16_t marker = 0;       // 0x30B1 at power-on
    int32_t position = 0;      // counts
    int32_t homeSwitch = 0;    // where homing methods other than 35 find the switch
    uint16_t maxSpeed = 3000;  // 0x301F
};

NodeDescription mktDescription(const MktSettings& settings);

class MktDrive final : public SimNode {
  public:
    explicit MktDrive(MktSettings settings);

    void onPowerOn(NodeIo& io) override;
    void onFrame(const Frame& f, NodeIo& io) override;
    void onTick(NodeIo& io) override;

    int32_t position() const;
    int32_t velocity() const;
    uint16_t statusWord() const;
    uint16_t controlWord() const;
    int8_t modeDisplay() const;
    std::optional<std::vector<uint8_t>> value(uint16_t index, uint8_t sub) const;
    std::string storedName() const;
    int writes(uint16_t index, uint8_t sub) const;
    int saves() const;
    void setInputs(uint32_t inputs);
    // Alarm bit 0-31 of the alarm word, or an emergency code, puts the drive in fault.
    void raiseAlarmBit(int bit);
    void raiseEmergency(uint16_t code);
    void endAlarm();
    // Turns the drive off and on again: RAM values (the marker) are lost.
    void powerCycle();

  private:
    enum class State { SwitchOnDisabled, ReadyToSwitchOn, SwitchedOn, OperationEnabled, QuickStop, Fault };

    void powerOn(NodeIo& io);
    int64_t number(uint16_t index, uint8_t sub) const;
    void put(uint16_t index, uint8_t sub, int64_t value);
    void afterDownload(ObjectKey key);
    void stepState(uint16_t control);
    void stepMotion(uint16_t control, double seconds);
    void moveTowards(double target, double speed, double seconds);
    void onControlEdges(uint16_t control);
    void publish();
    void fault(uint16_t code, std::vector<uint8_t> data);

    MktSettings settings_;
    mutable std::mutex mutex_;
    std::unique_ptr<CanopenNode> node_;
    std::map<ObjectKey, std::vector<uint8_t>> stored_;
    std::map<ObjectKey, int> writes_;
    int saves_ = 0;
    bool powerCyclePending_ = false;
    State state_ = State::SwitchOnDisabled;
    double position_ = 0;
    double velocity_ = 0;
    double target_ = 0;
    bool moving_ = false;
    bool setpointAck_ = false;
    bool homing_ = false;
    bool homed_ = false;
    double homingElapsed_ = 0;
    uint16_t lastControl_ = 0;
    uint16_t errorCode_ = 0;
    uint32_t inputs_ = 0;
    TimePoint lastTick_{};
    bool ticked_ = false;
};

}  // namespace sim
