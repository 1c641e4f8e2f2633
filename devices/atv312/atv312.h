#pragma once
// ATV312, the driver of a frequency inverter on CANopen with the CiA 402 velocity-mode objects (control
// word 0x6040, status word 0x6041, target velocity 0x6042, actual velocity 0x6044) and its own digital
// and analog I/O and relays. The motor is axis 0, moved by jogs that a small phase runs; under terminal
// control the inverter is run from its terminals and the phase rests.
//
// Threads: ProcessInputs, Execute and PrepareOutputs run on the automation thread, which owns the
// process image; Startup and ResetFault on the caller's (they block on SDO transfers and the reset's
// pauses); SetConfig on the caller's, its effect on the image taken over by the next output step.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "devices/base/zrf_drv.h"
#include "devices/base/zrf_phase.h"

class ACC_MANAGER;

class ATV312 : public ZRFdrv {
  public:
    // States of the jog phase.
    enum JogState : int { IDLE, POWER, WAIT_EXEC, WAIT_RELEASE, WAIT_END, END };

    static constexpr int32_t kErrDeviceFailure = 418;
    static constexpr uint16_t kTerminalControlBit = 0x0800;
    static constexpr std::chrono::milliseconds kResetPause{500};

    static std::unique_ptr<ATV312> Create(const char* name, int unit, const char* spec);
    ATV312(ACC_MANAGER& manager, const char* name, int unit, const char* spec);
    ~ATV312() override = default;

    using ZRFdrv::MapAnalogInput;
    using ZRFdrv::MapAnalogOutput;
    using ZRFdrv::MapDigitalInput;
    using ZRFdrv::MapDigitalOutput;
    using ZRFdrv::SetConfig;

    // "Terminal Control" (value != 0 sets it; setting it puts the jog speed into the speed reference);
    // always 1.
    int SetConfig(const char* key, int32_t value1, int32_t value2) override;
    // "ConfigFile".
    int SetConfigText(const char* key, const char* text);
    // Writes the control word 0, 0x80, 0 by SDO with 500 ms between; true.
    bool ResetFault(int axis) override;
    // Digital inputs 1-6, relays 1-3, analog input 1 and analog output 1; the module is not used.
    void MapDigitalInput(int module, int index, std::atomic<uint8_t>* variable) override;
    void MapDigitalOutput(int module, int index, std::atomic<uint8_t>* variable) override;
    void MapAnalogInput(int module, int index, std::atomic<uint16_t>* variable) override;
    void MapAnalogOutput(int module, int index, std::atomic<uint16_t>* variable) override;
    void ProcessInputs() override;
    void Execute() override;
    void PrepareOutputs() override;
    // 0, or the result of LoadConfigFile when the configuration file could not be sent.
    int Startup() override;

    // --- Read-outs for monitors and tests ---
    int JogPhase() const { return jog_; }
    uint16_t StatusWord() const { return Field(rx_[1], 0); }
    uint16_t CommandWord() const { return Field(tx_[1], 0); }
    int16_t SpeedReference() const { return static_cast<int16_t>(Field(tx_[1], 2)); }
    int16_t ActualSpeed() const { return static_cast<int16_t>(Field(rx_[1], 4)); }
    // The version text of a version word: "ATV312 V%d.%d IE%d%d" with its nibbles, highest first.
    static std::string VersionText(uint16_t word);

  private:
    static uint16_t Field(uint64_t word, int byte) { return static_cast<uint16_t>(word >> (8 * byte)); }
    void SetField(int byte, uint16_t value);
    void SetCommand(uint16_t value) { SetField(0, value); }
    // The speed reference, held within the 16 bits of the object.
    void SetSpeed(int32_t speed);
    int32_t JogSpeed() const;
    bool StatusBit(int bit) const { return (StatusWord() >> bit) & 1; }
    bool Level(int level) const { return logFlags >= level; }
    uint8_t* ImageBytes(uint64_t& word) { return reinterpret_cast<uint8_t*>(&word); }

    void AddProcessImage();
    void AddMonitorList();
    void HandleEmergency();
    void LogStatusChange();
    void JogStep();
    void JogIdleStep();
    void JogEndStep();
    void ReadVersion();

    std::array<uint64_t, 2> rx_{};  // received PDO 1 (not used) and 6
    std::array<uint64_t, 2> tx_{};  // sent PDO 1 (not used) and 6
    ZRFphase jog_;
    std::string configFile_;
    uint16_t loggedStatus_ = 0;
    std::atomic<bool> terminalControl_{false};
    // Set by SetConfig and ResetFault, taken over on the automation thread.
    std::atomic<bool> terminalSpeedPending_{false};
    std::atomic<bool> controlWritten_{false};
};
