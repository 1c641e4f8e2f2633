#pragma once
// KTB184, the driver of the ink-supply board: ink low-level and degasser-trap inputs, the analog
// feedbacks of the pressure regulator, the tanks and the high-precision pressure sensor, the regulator's
// set point, valve and air-pump outputs and eight PWM outputs. Besides its process image it reaches two
// banks of calibration slots kept in the board's EEPROM (objects 0x2075 and 0x2076: bank 0 and any
// other bank number) and the board's status byte; these need firmware 107 or later.
//
// Threads: the calibration and EEPROM keys make their SDO transfers on the caller's thread (a page of
// the user interface) while the automation thread runs; the PWM values are written by the loop's
// mapped-output copy and read by PrepareOutputs, both on the automation thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "devices/ktb/ktb_board.h"

class KTB184 : public KtbBoard {
  public:
    static constexpr int32_t kCalibrationFirmware = 107;
    static constexpr int kThresholdChannels = 5;
    static constexpr int kPwmOutputs = 8;
    static constexpr int kSlots = 10;  // slots 1-10 of a bank; sub 11 is its EEPROM command

    static const KtbClass kClass;

    static std::unique_ptr<KTB184> Create(const char* name, int unit, const char* spec);
    KTB184(ACC_MANAGER& manager, const char* name, int unit, const char* spec);

    using KtbBoard::MapAnalogInput;
    using KtbBoard::MapAnalogOutput;
    using KtbBoard::MapDigitalInput;
    using KtbBoard::MapDigitalOutput;

    // "A Refresh", "AI Filter", "AI Threshold" (channel 1-5, value), "PWM On Time", "PWM Timeout":
    // stored, 1. "CalibrationData" (A, B): bank 0 slots 1-4 := A, NOT A, B, NOT B and the bank written
    // to EEPROM; the command write's success, 0 on firmware below 107. "WriteData" (bank, slot, value),
    // "WriteEPROM" (bank), "ForceReadEPROM" (bank): 1 when the write succeeded.
    int SetConfigValues(const char* key, std::span<const int32_t> values) override;
    // "ErrorMessage" and "WarningMessage": empty, false.
    bool QueryText(const char* key, std::string& text, int axis) override;
    // QueryText's keys with numbers: "ReadData" (bank, slot) the slot, 1 when the read failed;
    // "ReadFStatus" the status byte, 1 when the read failed (both -1 on firmware below 107);
    // "CalibrationData" (out A, out B) 1 with the record when it is valid, else 0 and the outs as they
    // were; "HighPrecisionSensor" 1 with sensor kind 2; any other key 1.
    int32_t QueryValue(const char* key, std::span<int32_t> values);
    // Inputs: the first received PDO's bits; outputs 1-8: its bits 24-31; analog inputs 1-6 by the
    // channel table (0 is 1); analog output 1 the set point, 2-9 the PWM values.
    void MapDigitalInput(int module, int index, std::atomic<uint8_t>* variable) override;
    void MapDigitalOutput(int module, int index, std::atomic<uint8_t>* variable) override;
    void MapAnalogInput(int module, int index, std::atomic<uint16_t>* variable) override;
    void MapAnalogOutput(int module, int index, std::atomic<uint16_t>* variable) override;
    void PrepareOutputs() override;
    int Startup() override;

    int SensorKind() const { return sensorKind_; }

  private:
    void ReadIdentity() override;
    std::string VersionText(std::string_view characters) const override;
    bool CalibrationFirmware() const { return Firmware() >= kCalibrationFirmware; }
    bool WriteCalibration(int32_t a, int32_t b);
    bool ReadCalibration(std::span<int32_t> values);
    bool WriteSlot(int32_t bank, int32_t slot, uint32_t value, int32_t loggedBank);
    bool ReadSlot(int32_t bank, int32_t slot, uint32_t& value);
    bool BankCommand(int32_t bank, uint8_t command, const char* name, int32_t loggedBank);
    bool ValidSlot(int32_t slot, const char* key);

    uint8_t aRefresh_ = 10;
    uint8_t aiFilter_ = 8;
    uint8_t pwmOnTime_ = 10;
    uint8_t pwmTimeout_ = 20;
    std::array<int32_t, kThresholdChannels> thresholds_{};
    std::array<uint16_t, kPwmOutputs> pwm_{};
    std::string hardware_;
    std::atomic<int> sensorKind_{0};
};
