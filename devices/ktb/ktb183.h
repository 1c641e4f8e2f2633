#pragma once
// KTB183, the driver of the motor and I/O board: one stepper axis with home and limit switches and a
// brake, sixteen level-sensor inputs, sixteen valve outputs, temperature and humidity. It runs the
// board's home, jog and move handshakes on axis 0 and keeps the board's software limits in step with
// the axis's.
//
// The bit that tells that the motor is ready depends on the board's firmware: bit 16 of the second
// received PDO below firmware 104 and at 9999, bit 21 ("Ready") otherwise. Each board keeps its own
// mask, set at its start-up, so boards with different firmware each read their own bit.
//
// Threads: as KtbMotorBoard; QueryText reads the axis's status copies.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "devices/ktb/ktb_motor.h"

class KTB183 : public KtbMotorBoard {
  public:
    enum State : int {
        IDLE,
        HOME_INIT,
        HOME_SET_PARMS,
        HOME_SEARCH_START,
        HOME_SEARCH_WAIT,
        HOME_SEARCH_END,
        HOME_EXECUTE,
        HOME_WAIT_EXEC,
        HOME_WAIT_END,
        HOME_END,
        JOG_INIT,
        JOG_START,
        JOG_WAIT_ENABLE,
        JOG_WAIT_EXEC,
        JOG_WAIT_RELEASE,
        JOG_WAIT_END,
        JOG_END,
        MOVE_INIT,
        MOVE_WAIT_POWER,
        MOVE_START,
        MOVE_WAIT,
        MOVE_END,
    };
    static constexpr uint16_t kReadyOldFirmware = 0x0001;  // bit 16: firmware below 104 and 9999
    static constexpr uint16_t kReadyBit = 0x0020;          // bit 21, "Ready"

    static const KtbClass kClass;

    static std::unique_ptr<KTB183> Create(const char* name, int unit, const char* spec);
    KTB183(ACC_MANAGER& manager, const char* name, int unit, const char* spec);

    using KtbBoard::BindStatus;
    using KtbBoard::MapAnalogInput;
    using KtbMotorBoard::MapDigitalInput;
    using KtbMotorBoard::MapDigitalOutput;

    // "PowerTimeout" (stored), "AI Threshold" (channel, value: the channel is ignored); 1.
    int SetConfigValues(const char* key, std::span<const int32_t> values) override;
    // "ErrorMessage": empty; "WarningMessage": "Driver power missing" or "Motor disabled"; always false.
    bool QueryText(const char* key, std::string& text, int axis) override;
    // "D.OUT PDO Address", "D.IN PDO Address", "ENV Status Address": the second sent PDO, the second
    // received PDO and the temperature and humidity copies, for units that read and write the raw
    // words on the automation thread; null for other keys.
    void* QueryAddress(const char* key);
    // "Aux In", "Home", "Limit H", "Limit L": bits 16-19 of the second received PDO.
    void BindStatus(int axis, const char* name, std::atomic<uint8_t>* variable) override;
    // Inputs: the second received PDO's bits (1-16 the level sensors); outputs: the second sent PDO's
    // bits (the valves); analog inputs 1 temperature, 2 humidity.
    void MapAnalogInput(int module, int index, std::atomic<uint16_t>* variable) override;
    void ProcessInputs() override;
    void Execute() override;
    int Startup() override;

    uint16_t ReadyMask() const { return readyMask_.load(std::memory_order_relaxed); }
    uint16_t Temperature() const { return environment_[0]; }
    uint16_t Humidity() const { return environment_[1]; }

  private:
    void HomeSequence() override;
    void HomeSearchWait();
    void HomeSearchEnd();
    void WriteRamps(int32_t acceleration, int32_t deceleration) override;
    void EndActions(AxisFlag flag) override;
    void IdleStep();
    bool Input(int bit) const { return RxBit(1, bit); }

    std::atomic<uint16_t> readyMask_{kReadyBit};
    std::array<uint16_t, 2> environment_{};  // temperature, humidity
    int32_t aiThreshold_ = 0;
};
