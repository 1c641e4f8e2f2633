#pragma once
// MSA501, the driver of an absolute position encoder on CANopen (encoder profile CiA 406): position and
// speed by PDO into axis 0, a preset of the position on request, the encoder's emergency codes raised as
// errors, and the identity checked at start-up. The encoder is Ready once its position has arrived and
// it reports no error (again for a second after an error).
//
// Threads: ProcessInputs runs on the automation thread; Startup on the thread that connects the
// fieldbus; SetConfig and QueryText on the caller's (a preset is an SDO write on that thread).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "devices/base/io_records.h"
#include "devices/base/zrf_drv.h"

class ACC_MANAGER;

class MSA501 : public ZRFdrv {
  public:
    static constexpr int32_t kErrDevice = 500;
    static constexpr int32_t kDefaultRefreshMs = 500;
    static constexpr int64_t kReadyDelayMs = 1000;
    // Start-up results.
    static constexpr int kStartupReconnect = 1;
    static constexpr int kStartupMismatch = 8;

    static std::unique_ptr<MSA501> Create(const char* name, int unit, const char* spec);
    MSA501(ACC_MANAGER& manager, const char* name, int unit, const char* spec);
    ~MSA501() override = default;

    using ZRFdrv::SetConfig;

    // "Node_ID", "Bus_Terminator", "Value" (preset the position); always 1.
    int SetConfig(const char* key, int32_t value1, int32_t value2) override;
    // "ErrorMessage" (the text of the current error), "WarningMessage" (none); the result is false.
    bool QueryText(const char* key, std::string& text, int axis) override;
    // "Serial": the serial number read at start-up; 0 for other keys.
    int64_t QueryValue(const char* key) const;
    void ProcessInputs() override;
    // 0, 1 after a change of the node number (connect again), 8 when the node is not this encoder.
    int Startup() override;

    uint32_t CurrentError() const { return currentError_; }
    // The table text of an emergency code without its "$u|" prefix; empty for a code not in the table.
    static std::string ErrorText(uint16_t code);

  private:
    void AddProcessImage();
    void HandleEmergency(uint16_t code);
    void ApplyRefreshPeriod();
    bool Level(int level) const { return logFlags >= level; }

    uint64_t rx_ = 0;
    int32_t refreshSent_ = -1;
    std::atomic<uint8_t> nodeNumber_{0};
    std::atomic<bool> busTerminator_{false};
    PerfTimer readyTimer_;
    bool ready_ = false;          // no error reported, or none for a second
    bool positionValid_ = false;  // a position arrived since the start-up
    uint32_t pdosAtStart_ = 0;    // the device's count of received PDOs at the start-up
    uint32_t pdosSeen_ = 0;       // that count as the previous cycle read it
    bool errorPending_ = false;
    std::atomic<uint32_t> serial_{0};
    std::atomic<uint32_t> currentError_{0};
    mutable std::mutex textMutex_;
    std::string errorText_;
};
