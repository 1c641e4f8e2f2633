#pragma once
// GFX4, the driver of a four-zone temperature and power controller on CANopen. Each zone exchanges one
// pair of PDOs: the controller sends the zone's process value, status bits and the set point in force;
// the printer sends the set point, the command bits and the first alarm threshold. The machine binds a
// zone's process value and set point with the analog mapping slots (module = zone, index 0). At start-up
// the driver keeps the second alarm thresholds and the configuration file in step with the controller,
// which stores the name of the last file it was given.
//
// Threads: Startup runs on the thread that connects the fieldbus; SetConfig on the caller's (a first
// alarm threshold reaches the process image in the next cycle's output step, on the automation thread);
// the process image belongs to the automation thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "devices/base/zrf_drv.h"

class ACC_MANAGER;

class GFX4 : public ZRFdrv {
  public:
    static constexpr int kZones = 4;
    static constexpr size_t kFileNameLength = 16;
    static constexpr uint16_t kAlarm2Object = 0x751A;  // sub-index = zone
    static constexpr uint16_t kNameObjects[] = {0x2371, 0x2372};

    static std::unique_ptr<GFX4> Create(const char* name, int unit, const char* spec);
    GFX4(ACC_MANAGER& manager, const char* name, int unit, const char* spec);
    ~GFX4() override = default;

    using ZRFdrv::MapAnalogInput;
    using ZRFdrv::MapAnalogOutput;
    using ZRFdrv::MapDigitalInput;
    using ZRFdrv::MapDigitalOutput;
    using ZRFdrv::SetConfig;

    // "ConfigFile" (SetConfigText), "Alarm_1" and "Alarm_2" (zone 1-4, threshold); always 1.
    int SetConfig(const char* key, int32_t value1, int32_t value2) override;
    int SetConfigText(const char* key, const char* text);
    // The controller has no named status bits and no digital points.
    void BindStatus(int, const char*, std::atomic<uint8_t>*) override {}
    void MapDigitalInput(int, int, std::atomic<uint8_t>*) override {}
    void MapDigitalOutput(int, int, std::atomic<uint8_t>*) override {}
    // Module = zone 1-4, index 0: the zone's process value (received) or set point (sent).
    void MapAnalogInput(int module, int index, std::atomic<uint16_t>* variable) override;
    void MapAnalogOutput(int module, int index, std::atomic<uint16_t>* variable) override;
    // Puts the first alarm thresholds given since the last cycle into the zones' sent PDOs.
    void PrepareOutputs() override;
    // 0, or the result of LoadConfigFile when the configuration file could not be sent.
    int Startup() override;

    // The name a configuration file is stored under in the controller: the file name without folder
    // and extension, at most 16 characters.
    static std::string StoredFileName(const std::string& path);

  private:
    void AddProcessImage();
    void AddMonitorList();
    void ReadVersion();
    void CheckAlarm2Thresholds();
    std::string ReadStoredName();
    bool WriteStoredName(const std::string& fileName);
    uint8_t* SentBytes(int zone) { return reinterpret_cast<uint8_t*>(&tx_[zone - 1]); }
    static bool ValidZone(int zone) { return zone >= 1 && zone <= kZones; }

    std::array<uint64_t, kZones> rx_{};
    std::array<uint64_t, kZones> tx_{};
    std::array<std::atomic<int32_t>, kZones> alarm2_{};  // the configured second thresholds; 0 = none
    std::array<std::atomic<int32_t>, kZones> alarm1_{};
    std::array<std::atomic<bool>, kZones> alarm1Given_{};
    std::string configFile_;
};
