#pragma once
// KTB231, the driver of the temperature controller board: two temperature probes and an analog input, a
// PID controller running on the board, eight digital inputs with latches and four digital outputs. The
// driver writes the board's PID and I/O parameters at start-up, sends the set point and the run command
// each cycle, turns the board's 15-bit error word into device errors with their own texts, requests the
// alarm reset itself once the auxiliary probe has cooled down, and logs the controller's working values.
//
// Threads: SetConfig before the loop, except "SetPoint" and "Run", which the unit may give at any time
// (kept in atomics and put into the sent PDO by the automation thread); ResetFault and the error text
// from any thread; Execute on the automation thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "devices/base/io_records.h"
#include "devices/ktb/ktb_board.h"

class KTB231 : public KtbBoard {
  public:
    static constexpr int32_t kErrBoard = 500;
    static constexpr int kErrorBits = 15;
    static constexpr uint16_t kErrorMask = 0x7FFF;
    static constexpr uint16_t kAuxOvertemperature = 0x0040;
    static constexpr int kInputs = 8;
    static constexpr int32_t kMaxLatchMs = 255000;
    static constexpr int32_t kResetMargin = 50;     // below the alarm limit, in the probe's unit
    static constexpr int64_t kLogPeriodMs = 60000;  // of the working values while the controller runs
    static constexpr uint16_t kDefaultInhibit = 1000;

    // The process image: received PDOs 1-4, sent PDOs 1-2 (from 0).
    static constexpr int kInputPdo = 0, kTemperaturePdo = 1, kStatusPdo = 2, kControllerPdo = 3;
    static constexpr int kOutputPdo = 0, kCommandPdo = 1;
    static constexpr int kRunBit = 32, kAlarmBit = 33;          // of received PDO 3
    static constexpr int kPidRunBit = 32, kAlarmResetBit = 33;  // of sent PDO 2

    static const KtbClass kClass;

    static std::unique_ptr<KTB231> Create(const char* name, int unit, const char* spec);
    KTB231(ACC_MANAGER& manager, const char* name, int unit, const char* spec);

    using KtbBoard::MapAnalogInput;
    using KtbBoard::MapAnalogOutput;
    using KtbBoard::MapDigitalInput;
    using KtbBoard::MapDigitalOutput;

    // The family's I/O keys and "DI Set Latch Time" (input, ms), "OUT Diagnostic", "AO Type", "Kp", "Ki",
    // "Kd", "SetPoint", "Run"; always 1.
    int SetConfigValues(const char* key, std::span<const int32_t> values) override;
    // "ConfigFile": the configuration file loaded at start-up before the settings.
    int SetConfigText(const char* key, const char* text) override;
    // "ErrorMessage": "E%04X <text>" of the board's current error (false when none); "WarningMessage":
    // empty, false.
    bool QueryText(const char* key, std::string& text, int axis) override;
    // Requests the board's alarm reset; true.
    bool ResetFault(int axis) override;
    // Digital input k: received PDO 1 bit k-1; output k: sent PDO 1 bit k-1; analog input k: the k-th
    // word from the start of received PDO 2 (1-12); analog outputs map nothing.
    void MapDigitalInput(int module, int index, std::atomic<uint8_t>* variable) override;
    void MapDigitalOutput(int module, int index, std::atomic<uint8_t>* variable) override;
    void MapAnalogInput(int module, int index, std::atomic<uint16_t>* variable) override;
    void MapAnalogOutput(int module, int index, std::atomic<uint16_t>* variable) override;
    void Execute() override;
    int Startup() override;

    int32_t ErrorCode() const { return errorCode_; }
    uint16_t AlarmLimit() const { return alarmLimit_; }
    uint16_t SetPoint() const { return setPoint_; }
    bool RunRequested() const { return run_; }
    bool AlarmResetRequested() const { return alarmReset_; }
    // Latch time of input 1-8 in seconds.
    uint8_t LatchTime(int input) const { return latchTime_[input - 1]; }

  private:
    // The settings written at start-up only once their key was used (bits of used_).
    enum Setting : uint32_t {
        kDRefresh = 1u << 0,
        kARefresh = 1u << 1,
        kDiFilter = 1u << 2,
        kAiFilter = 1u << 3,
        kAiThreshold = 1u << 4,
        kAoType = 1u << 5,
        kKp = 1u << 6,
        kKi = 1u << 7,
        kKd = 1u << 8,
        kOutDiagnostic = 1u << 9,
    };

    bool TakeOwnKey(const char* key, std::span<const int32_t> values);
    void TakeIoKey(const char* key, std::span<const int32_t> values);
    void SetLatchTime(int32_t input, int32_t ms);
    void TakeErrorWord(uint16_t word);
    void LogWorkingValues();
    void ConfigurePdos();
    void WriteUsedSettings();
    bool Write(uint16_t index, uint8_t subindex, uint32_t length, int32_t value);
    bool Used(Setting s) const { return (used_ & s) != 0; }

    // Settings.
    KtbIoConfig io_;
    uint32_t used_ = 0;
    uint8_t aoType_ = 0;
    uint8_t outDiagnostic_ = 0;
    std::array<int16_t, 3> gains_{};  // Kp, Ki, Kd
    std::array<uint8_t, kInputs> latchMode_{};
    std::array<uint8_t, kInputs> latchTime_{};
    std::array<bool, kInputs> latchSet_{};
    std::string configFile_;

    // Commands of the unit, put into sent PDO 2 each cycle.
    std::atomic<uint16_t> setPoint_{0};
    std::atomic<bool> run_{false};
    std::atomic<bool> alarmReset_{false};

    // The board's state.
    std::atomic<uint16_t> alarmLimit_{0};
    uint16_t lastErrors_ = 0;
    std::atomic<int32_t> errorCode_{0};
    mutable std::mutex errorTextMutex_;
    std::string errorText_;
    bool idleLogged_ = false;
};
