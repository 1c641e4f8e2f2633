#pragma once
// A simulated servo drive of the CiA 402 drive profile with the manufacturer objects of a Lexium 32:
// a CANopen node (canopen_node.h) whose device-control state machine, operation modes (profile
// position, profile velocity, profile torque, homing), position and velocity move on the host's clock.
// The drive keeps its parameters in an EEPROM: the save command stores the parameter objects, and a
// warm start (or power cycle) restarts the node with the stored values. Commands of 0x3004 take a
// while and read 0 when done. Faults on request: a drive error (fault state, error code, emergency),
// commands that never finish, an application that stops answering SDOs, and a halt that is ignored.
//
// Units: positions in user units, unitsPerRevolution = 0x3006:07 / 0x3006:08 (default 131072);
// velocities (0x6081, 0x60FF, 0x606C, 0x6099) in revolutions per minute; target torque 0x6071 in
// tenths of a percent turns the motor at torque / 10 revolutions per minute.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "simulators/canopen/canopen_node.h"

namespace sim {

struct DriveSettings {
    uint8_t node = 1;
    uint32_t programNumber = 130205;  // shown as PR1302.05
    uint16_t version = 105;
    uint16_t revision = 7;
    uint32_t motorCode = 15732101;
    uint16_t motorMaxCurrent = 300;
    std::array<uint16_t, 4> inputFunctions{21, 22, 23, 0};  // reference switch, limits, none
    uint32_t standstillWindow = 10;
    int32_t homePosition = 0;  // HMp_home: the position the homing sets
    std::chrono::milliseconds commandTime{50};
    bool iom1 = false;  // a Lexium 32M with its IOM1 module: the module's inputs, outputs and analog values
};

// The object dictionary of the drive as a node description.
NodeDescription cia402DriveDescription(const DriveSettings& settings);

class Cia402Drive final : public SimNode {
  public:
    explicit Cia402Drive(DriveSettings settings);

    void onPowerOn(NodeIo& io) override;
    void onFrame(const Frame& f, NodeIo& io) override;
    void onTick(NodeIo& io) override;

    uint8_t nodeId() const { return settings_.node; }
    int32_t position() const;
    int32_t velocity() const;
    // The speeds (revolutions per minute) the drive ran at in profile velocity mode, each change in
    // its order, the first kSpeedsKept of them.
    static constexpr size_t kSpeedsKept = 4096;
    std::vector<int32_t> velocitySpeeds() const;
    uint16_t statusWord() const;
    std::optional<std::vector<uint8_t>> value(uint16_t index, uint8_t sub) const;
    bool setValue(uint16_t index, uint8_t sub, std::vector<uint8_t> bytes);
    // SDO downloads to an object since the drive was made.
    int writes(uint16_t index, uint8_t sub) const;
    int downloads() const;
    int saves() const;
    // SDO requests the unresponsive drive left unanswered.
    int unanswered() const;
    int warmStarts() const;
    // Process data frames: received from the bus, sent on it.
    uint64_t pdosReceived() const;
    // Process data frames received before the drive's last tick: those its motion has acted on.
    uint64_t pdosStepped() const;
    uint64_t pdosSent() const;
    TimePoint lastTick() const;

    void setInputs(uint16_t inputs);
    void injectFault(uint16_t code);
    void setStuckCommands(bool stuck);
    void setUnresponsive(bool unresponsive);
    // The drive neither acknowledges nor obeys the halt bit of the control word.
    void setIgnoreHalt(bool ignore);

  private:
    class CountingIo;
    struct Motion {
        double position = 0;
        double velocity = 0;  // revolutions per minute
        double target = 0;
        bool moving = false;
        bool setpointAck = false;
        bool homing = false;
        bool homed = false;
        bool referenced = false;
        TimePoint homingEnd{};
        double homingSpeed = 0;
        bool fault = false;
        uint16_t lastControl = 0;
        int8_t display = 0;
    };

    void restart(NodeIo& io);
    uint32_t u32(uint16_t index, uint8_t sub) const;
    int32_t i32(uint16_t index, uint8_t sub) const;
    void put(uint16_t index, uint8_t sub, uint64_t value);
    double unitsPerRevolution() const;
    void afterSdo(ObjectKey key, NodeIo& io);
    void startCommand(ObjectKey key, TimePoint now);
    void finishCommands(TimePoint now);
    void saveParameters();
    void step(TimePoint now);
    void stepControl();
    void checkFaultReset();
    void stepMode(uint16_t control, double seconds, TimePoint now);
    void recordSpeed(int32_t speed);
    void publish(uint16_t control);

    const DriveSettings settings_;
    NodeDescription stored_;  // the description with the values the EEPROM holds
    mutable std::mutex mutex_;
    std::unique_ptr<CanopenNode> node_;
    Motion motion_;
    std::map<ObjectKey, TimePoint> commands_;
    std::map<ObjectKey, int> writes_;
    int downloads_ = 0;
    int saves_ = 0;
    int warmStarts_ = 0;
    bool parametersChanged_ = false;
    bool stuck_ = false;
    bool unresponsive_ = false;
    int unanswered_ = 0;
    bool ignoreHalt_ = false;
    bool resetBit_ = false;
    uint64_t pdosReceived_ = 0;
    uint64_t pdosStepped_ = 0;
    uint64_t pdosSent_ = 0;
    TimePoint lastTick_{};
    bool ticked_ = false;
    std::vector<int32_t> speeds_;
};

}  // namespace sim
