#pragma once
// A simulated four-zone temperature and power controller on CANopen (a CANopen node, canopen_node.h).
// Zone z sends its process value, status bits, a reserved word and the set point in force on
// 0x180 + 0x100 (z - 1) + node, and takes its set point, a reserved word, the command bits and the first
// alarm threshold on 0x200 + 0x100 (z - 1) + node. Temperatures are in tenths of a degree; a zone that
// is on heats towards its set point, one that is off cools towards the ambient temperature, each at a
// fixed rate on the host's clock.
//
// Its dictionary: the software version 0x100A (four characters), the second alarm thresholds 0x751A
// sub 1-4, the name of the last configuration file in 0x2371 and 0x2372 sub 1-4 (two characters each,
// the first in the high byte), the sensor types 0x6110 sub 1-4 and the zones' process data
// (0x2100 + z sub 1-4 sent, 0x2110 + z sub 1-4 received). The settings are kept at once and survive a
// reset of the node. It counts the SDO downloads to each object.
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

struct Gfx4Settings {
    uint8_t node = 83;
    std::string version = "1.05";     // 0x100A, four characters
    std::array<int16_t, 4> alarm2{};  // 0x751A sub 1-4
    std::string storedName;           // 0x2371/0x2372, at most 16 characters
    int16_t ambient = 200;            // 20.0 degrees
    double ratePerSecond = 100.0;     // tenths of a degree per second, heating and cooling
};

// Command bits the printer sends and status bits the controller answers with.
namespace gfx4 {
inline constexpr uint16_t kCommandOff = 1 << 3;
inline constexpr uint16_t kCommandManual = 1 << 4;
inline constexpr uint16_t kCommandRemote = 1 << 6;
inline constexpr uint16_t kStatusHeating = 1 << 5;
inline constexpr uint16_t kStatusAl1 = 1 << 8;
inline constexpr uint16_t kStatusOff = 1 << 13;
inline constexpr uint16_t kStatusManual = 1 << 14;
inline constexpr uint16_t kStatusRemote = 1 << 15;
}  // namespace gfx4

NodeDescription gfx4Description(const Gfx4Settings& settings);

class Gfx4Controller final : public SimNode {
  public:
    explicit Gfx4Controller(Gfx4Settings settings);

    void onPowerOn(NodeIo& io) override;
    void onFrame(const Frame& f, NodeIo& io) override;
    void onTick(NodeIo& io) override;

    // Zone z from 1.
    int16_t processValue(int zone) const;
    int16_t setPoint(int zone) const;
    uint16_t status(int zone) const;
    int16_t alarm1(int zone) const;
    void setProcessValue(int zone, int16_t value);
    std::optional<std::vector<uint8_t>> value(uint16_t index, uint8_t sub) const;
    // The stored name of the configuration file, as the name objects hold it.
    std::string storedName() const;
    int writes(uint16_t index, uint8_t sub) const;
    // SDO downloads to the application's objects (0x2000 and above), the supervision's not counted.
    int downloads() const;

  private:
    // The values of the settings objects (thresholds, sensor types, the stored name).
    std::map<ObjectKey, std::vector<uint8_t>> settings() const;
    int32_t number(uint16_t index, uint8_t sub) const;
    void put(uint16_t index, uint8_t sub, uint16_t value);
    void step(TimePoint now);

    const Gfx4Settings settings_;
    mutable std::mutex mutex_;
    std::unique_ptr<CanopenNode> node_;
    std::array<double, 4> temperature_{};
    std::map<ObjectKey, int> writes_;
    int downloads_ = 0;
    TimePoint lastTick_{};
    bool ticked_ = false;
};

}  // namespace sim
