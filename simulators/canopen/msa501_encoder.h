#pragma once
// A simulated absolute position encoder on CANopen with the encoder profile CiA 406 (a CANopen node,
// canopen_node.h). Its first transmit PDO (0x180 + node) carries the position value 0x6004 (32-bit) and
// the speed 0x6030 sub 1 (signed 16-bit); it goes out when the position or speed changes and, while the
// event timer 0x1800 sub 5 is not 0, again every event-timer period (in units of 100 microseconds).
//
// Its maker's objects: a preset value written to 0x6003 takes effect when 1 is written to 0x5115 (the
// position then reads the preset and moves on from there); 0x5122 sub 1 reads 1 while an error is
// active; 0x6509 is the offset and 0x650B the serial number; a node number written to 0x5F0A sub 1 and
// stored with "save" in 0x1010 sub 1 becomes the node's number at its next power-on.
//
// Errors on request: an error raises an emergency message with its code and holds 0x5122; clearing it
// sends the emergency "no error" (code 0).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "simulators/canopen/canopen_node.h"

namespace sim {

struct EncoderSettings {
    uint8_t node = 5;
    std::string deviceName = "MSA501-CAN";
    uint32_t hardwareVersion = 0x31303041;  // bytes "A001"
    uint32_t softwareVersion = 0x34333231;  // bytes "1234"
    uint32_t serial = 4711;
    int32_t offset = 0;
    int32_t position = 0;
};

NodeDescription msa501Description(const EncoderSettings& settings);

class Msa501Encoder final : public SimNode {
  public:
    explicit Msa501Encoder(EncoderSettings settings);

    void onPowerOn(NodeIo& io) override;
    void onFrame(const Frame& f, NodeIo& io) override;
    void onTick(NodeIo& io) override;

    uint8_t nodeId() const;
    int32_t position() const;
    // The tape position under the head; the speed follows from the change per second.
    void setPosition(int32_t position);
    void raiseError(uint16_t code);
    void clearError();
    std::optional<std::vector<uint8_t>> value(uint16_t index, uint8_t sub) const;
    // SDO downloads to an object since the encoder was made.
    int writes(uint16_t index, uint8_t sub) const;
    int presets() const;
    // The node number the encoder takes at its next power-on.
    uint8_t nodeAfterRestart() const;

  private:
    int32_t i32(uint16_t index, uint8_t sub) const;
    void putPosition(int32_t position);
    void afterDownload(ObjectKey key);

    EncoderSettings settings_;
    mutable std::mutex mutex_;
    std::unique_ptr<CanopenNode> node_;
    int32_t position_ = 0;  // the position value the encoder reports
    int32_t lastPosition_ = 0;
    TimePoint lastSpeedTime_{};
    TimePoint nextEvent_{};
    std::optional<uint8_t> storedNode_;  // a node number saved for the next power-on
    std::map<ObjectKey, int> writes_;
    int presets_ = 0;
    bool errorActive_ = false;
};

}  // namespace sim
