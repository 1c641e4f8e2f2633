#pragma once
// A simulated digital I/O module on CANopen (a CANopen node, canopen_node.h) with 16 inputs and 16
// outputs (CiA 401 objects 0x6000 sub 1-2 and 0x6200 sub 1-2, eight points a byte) and a diagnostic
// status byte (0x2001; bit 2: actuator supply too low). The inputs go out on its first transmit PDO
// (0x180 + node), the status byte on its sixth (0x280 + node); the outputs come in on its first receive
// PDO (0x200 + node). Emergencies on request.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "simulators/canopen/canopen_node.h"

namespace sim {

struct IoModuleSettings {
    uint8_t node = 7;
    std::string name = "IMPACT67 C DIO";
    std::string version = "2.13";  // 0x100A, four characters
};

NodeDescription impact67Description(const IoModuleSettings& settings);

class Impact67Module final : public SimNode {
  public:
    explicit Impact67Module(IoModuleSettings settings);

    void onPowerOn(NodeIo& io) override;
    void onFrame(const Frame& f, NodeIo& io) override;
    void onTick(NodeIo& io) override;

    // Input n (1-16) is bit n - 1.
    void setInputs(uint16_t inputs);
    void setInput(int n, bool on);
    uint16_t outputs() const;
    bool output(int n) const;
    void setDiagnostic(uint8_t status);
    void emergency(uint16_t code);
    std::optional<std::vector<uint8_t>> value(uint16_t index, uint8_t sub) const;
    int writes(uint16_t index, uint8_t sub) const;

  private:
    void publish();

    const IoModuleSettings settings_;
    mutable std::mutex mutex_;
    std::unique_ptr<CanopenNode> node_;
    uint16_t inputs_ = 0;
    uint8_t diagnostic_ = 0;
    std::map<ObjectKey, int> writes_;
};

}  // namespace sim
