#pragma once
// M200, the driver of a Unidrive M200 inverter on CANopen: one speed-controlled motor (axis 0) run by
// jogs that a small phase steps, and the inverter's own digital and analog I/O. The inverter's
// parameters are CANopen objects: menu m, parameter p is object 0x2000 + m, sub-index p.
//
// Threads: ProcessInputs and Execute run on the automation thread, which owns the process image;
// Startup and ResetFault on the caller's (they block on SDO transfers and the reset's pause); the
// control word a fault reset clears is taken over by the next cycle.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "devices/base/zrf_drv.h"
#include "devices/base/zrf_phase.h"

class ACC_MANAGER;

class M200 : public ZRFdrv {
  public:
    enum JogState : int { IDLE, JOG_START, JOG_WAIT_RESET, JOG_WAIT_RELEASE, JOG_WAIT_END, JOG_END };

    static constexpr int32_t kErrDeviceFailure = 418;
    static constexpr std::chrono::milliseconds kResetPause{200};
    static constexpr size_t kStoredNameLength = 16;
    // Control word bits.
    static constexpr uint16_t kEnable = 1 << 0;
    static constexpr uint16_t kReverse = 1 << 4;
    static constexpr uint16_t kRun = 1 << 5;
    static constexpr uint16_t kAutoManual = 1 << 7;
    static constexpr uint16_t kReset = 1 << 13;

    static std::unique_ptr<M200> Create(const char* name, int unit, const char* spec);
    M200(ACC_MANAGER& manager, const char* name, int unit, const char* spec);
    ~M200() override = default;

    using ZRFdrv::IsJogging;
    using ZRFdrv::MapAnalogInput;
    using ZRFdrv::MapAnalogOutput;
    using ZRFdrv::MapDigitalInput;
    using ZRFdrv::MapDigitalOutput;
    using ZRFdrv::SetConfig;

    // Every key answers 1; "ConfigFile" is given with SetConfigText.
    int SetConfig(const char* key, int32_t value1, int32_t value2) override;
    int SetConfigText(const char* key, const char* text);
    // "ErrorMessage" and "WarningMessage" answer an empty text; the result is false.
    bool QueryText(const char* key, std::string& text, int axis) override;
    // The reset bit by SDO for 200 ms; true.
    bool ResetFault(int axis) override;
    // Digital inputs 1-4, digital output 1, analog inputs 1-2, analog output 1; the module is not used.
    void MapDigitalInput(int module, int index, std::atomic<uint8_t>* variable) override;
    void MapDigitalOutput(int module, int index, std::atomic<uint8_t>* variable) override;
    void MapAnalogInput(int module, int index, std::atomic<uint16_t>* variable) override;
    void MapAnalogOutput(int module, int index, std::atomic<uint16_t>* variable) override;
    bool IsJogging(int axis) override;
    void ProcessInputs() override;
    void Execute() override;
    // 0, or the result of LoadConfigFile when the configuration file could not be sent.
    int Startup() override;

    // --- Read-outs for monitors and tests ---
    int JogPhase() const { return jog_; }
    uint16_t StatusWord() const { return Field(rx_[0], 0); }
    int16_t Speed() const { return static_cast<int16_t>(Field(rx_[0], 2)); }
    uint16_t ControlWord() const { return Field(tx_[0], 0); }
    int16_t SpeedReference() const { return static_cast<int16_t>(Field(tx_[0], 2)); }
    int32_t RatedFrequency() const { return ratedFrequency_; }
    int32_t RatedSpeed() const { return ratedSpeed_; }
    // The speed reference of a jog speed, and the axis speed of a speed read back; 0 while a rated value
    // that divides is 0.
    static int32_t SpeedReferenceOf(int32_t jogSpeed, int32_t ratedFrequency, int32_t ratedSpeed);
    static int32_t AxisSpeedOf(int32_t speed, int32_t ratedFrequency, int32_t ratedSpeed);
    // The version text of the inverter's software version object.
    static std::string VersionText(const char* version, size_t length);

  private:
    static uint16_t Field(uint64_t word, int byte) { return static_cast<uint16_t>(word >> (8 * byte)); }
    static uint8_t* Bytes(uint64_t& word) { return reinterpret_cast<uint8_t*>(&word); }
    void SetControl(uint16_t value);
    void SetControlBits(uint16_t bits, bool on) {
        SetControl(on ? ControlWord() | bits : ControlWord() & ~bits);
    }
    void SetSpeedReference(int32_t reference);
    bool Healthy() const { return StatusWord() & 1; }
    bool Level(int level) const { return logFlags >= level; }

    void AddProcessImage();
    void AddMonitorList();
    void HandleEmergency();
    void LogStatusChange();
    void JogStep();
    void ApplyJogSpeed();
    void EndJog();
    void ReadVersion();
    int SendConfigFile();
    std::string ReadStoredName();
    void WriteStoredName(const std::string& fileName);
    int32_t ReadRated(uint8_t parameter, const char* text, int32_t current);

    std::array<uint64_t, 2> rx_{};  // status word and speed; digital and analog inputs
    std::array<uint64_t, 2> tx_{};  // control word and speed reference; digital and analog output
    std::string configFile_;
    std::atomic<int32_t> ratedFrequency_{5000};
    std::atomic<int32_t> ratedSpeed_{20000};
    uint16_t loggedStatus_ = 0;
    ZRFphase jog_;
    // Set by ResetFault: the next cycle clears the control word of the image and sends it again.
    std::atomic<bool> controlCleared_{false};
};
