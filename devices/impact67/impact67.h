#pragma once
// IMPACT67, the driver of a digital I/O module on CANopen: up to 16 inputs and 16 outputs and the
// module's diagnostic status byte. The module's emergencies and a low actuator supply are raised as
// errors; axis 0 holds the Ready flag (no diagnostic) and, in its warning code, the error code held.
//
// Threads: ProcessInputs and Execute run on the automation thread; Startup on the thread that connects
// the fieldbus; SetConfig and QueryText on the caller's (the texts are guarded).
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "devices/base/io_records.h"
#include "devices/base/zrf_drv.h"

class ACC_MANAGER;

class IMPACT67 : public ZRFdrv {
  public:
    static constexpr int32_t kErrModule = 500;
    static constexpr uint16_t kActuatorSupplyLow = 0x3320;
    static constexpr int64_t kSupplyDelayMs = 3000;

    static std::unique_ptr<IMPACT67> Create(const char* name, int unit, const char* spec);
    IMPACT67(ACC_MANAGER& manager, const char* name, int unit, const char* spec);
    ~IMPACT67() override = default;

    using ZRFdrv::MapDigitalInput;
    using ZRFdrv::MapDigitalOutput;
    using ZRFdrv::SetConfig;

    // "DI Inhibit Time"; always 1.
    int SetConfig(const char* key, int32_t value1, int32_t value2) override;
    // "ErrorMessage" and "WarningMessage": true with the text held, else false and an empty text.
    bool QueryText(const char* key, std::string& text, int axis) override;
    // Inputs and outputs 1-16; the module is not used.
    void MapDigitalInput(int module, int index, std::atomic<uint8_t>* variable) override;
    void MapDigitalOutput(int module, int index, std::atomic<uint8_t>* variable) override;
    void ProcessInputs() override;
    void Execute() override;
    int Startup() override;

    uint8_t DiagnosticStatus() const { return static_cast<uint8_t>(rx_[1]); }

  private:
    static uint8_t* Bytes(uint64_t& word) { return reinterpret_cast<uint8_t*>(&word); }
    void HoldError(uint16_t code);
    void SetTexts(const std::string* error, const std::string* warning);

    std::array<uint64_t, 2> rx_{};  // inputs; diagnostic status byte
    uint64_t tx_ = 0;               // outputs
    std::atomic<int32_t> inhibitTime_{100};
    PerfTimer supplyTimer_;
    mutable std::mutex textMutex_;
    std::string errorText_, warningText_;
};
