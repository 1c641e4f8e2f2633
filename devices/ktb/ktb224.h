#pragma once
// KTB224, the driver of the digital and analog I/O board: eight digital inputs the board can latch, two
// analog inputs with threshold actions, four digital and two analog outputs, each output with its state
// on error. The automation loop's mapped copies move the points; the driver configures the board
// through object 0x2011 at start-up and, once started, writes latch and threshold changes at once.
//
// Threads: SetConfig before the loop; after the start-up "DI Set Latch Time" and "AI Set Threshold
// Action" make their SDO transfers on the caller's thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "devices/ktb/ktb_board.h"

class KTB224 : public KtbBoard {
  public:
    static constexpr int kInputs = 8;
    static constexpr int kAnalogChannels = 2;
    static constexpr int kMaxTimeUnits = 255;
    static constexpr int32_t kLatchUnitMs = 10;    // the latch times
    static constexpr int32_t kActionUnitMs = 100;  // the threshold actions' times

    static const KtbClass kClass;

    static std::unique_ptr<KTB224> Create(const char* name, int unit, const char* spec);
    KTB224(ACC_MANAGER& manager, const char* name, int unit, const char* spec);

    using KtbBoard::MapAnalogInput;
    using KtbBoard::MapAnalogOutput;
    using KtbBoard::MapDigitalInput;
    using KtbBoard::MapDigitalOutput;

    // The family's I/O keys and "AO Keep Last On Error" (channel), "AO Set Value On Error" (channel,
    // value), "DI Set Latch Time" (input, milliseconds), "AI Set Threshold Action" (channel, action,
    // threshold, milliseconds, option); always 1.
    int SetConfigValues(const char* key, std::span<const int32_t> values) override;
    // Digital input k: received PDO 1 bit k-1; output k: sent PDO 1 bit k-1; analog input and output k:
    // word k-1 of the second PDO.
    void MapDigitalInput(int module, int index, std::atomic<uint8_t>* variable) override;
    void MapDigitalOutput(int module, int index, std::atomic<uint8_t>* variable) override;
    void MapAnalogInput(int module, int index, std::atomic<uint16_t>* variable) override;
    void MapAnalogOutput(int module, int index, std::atomic<uint16_t>* variable) override;
    int Startup() override;

    const KtbIoConfig& IoConfig() const { return io_; }

  private:
    struct ThresholdAction {
        uint8_t action = 0;
        int32_t threshold = 0;
        uint8_t time = 0;  // units of 100 ms
        uint8_t option = 0;
    };
    struct AnalogOutput {
        uint8_t errorMode = 1;  // 1: set the value on error; 0: keep the last value
        int32_t errorValue = 0;
    };

    void SetLatchTime(int32_t input, int32_t ms);
    void SetThresholdAction(std::span<const int32_t> values);
    void SetAnalogOutputError(const char* key, std::span<const int32_t> values);
    void WriteLatch(int input);
    void WriteSettings();
    void ConfigurePdos();
    void Write(uint8_t subindex, uint32_t length, int32_t value);
    // A time in milliseconds as the board's byte of units, held at its largest value.
    uint8_t TimeUnits(int32_t ms, int32_t unitMs, const char* key);

    KtbIoConfig io_;
    std::array<AnalogOutput, kAnalogChannels> analogOutputs_{};
    std::array<uint8_t, kInputs> latchMode_{};
    std::array<uint8_t, kInputs> latchTime_{};
    std::array<ThresholdAction, kAnalogChannels> thresholds_{};
    std::mutex configMutex_;  // the latch and threshold settings: the caller's thread and the start-up
    std::atomic<bool> started_{false};
};
