#pragma once
// Test bench of the field devices: an application that keeps every error record its sink receives, a
// simulated performance clock, a fieldbus manager on that clock with a device kind whose bus is the
// test itself, and a driver with a byte-wide receive and transmit image.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/base/perf_counter.h"
#include "devices/base/zrf_auto.h"
#include "fieldbus/access/acc_manager.h"
#include "frameworklib/app/error_query.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "oslayer/time/clock.h"
#include "oslayer/ui/message_queue.h"

// An application whose error sink keeps a copy of each record and answers `accept`.
class RecordingApp : public ZRFapp {
  public:
    bool SetError(ErrorRecord* record) override {
        std::lock_guard lock(mutex);
        records.push_back(*record);
        return accept;
    }
    std::vector<ErrorRecord> Records() {
        std::lock_guard lock(mutex);
        return records;
    }

    bool accept = false;  // true: the records go on to the main panel's queue

  private:
    std::mutex mutex;
    std::vector<ErrorRecord> records;
};

// Lines of the application log posted since the mark was taken.
class LogLines {
  public:
    LogLines() : mark_(GetLog()->Posted()) {}
    std::vector<std::string> From(const std::string& sourceName) const {
        std::vector<std::string> lines;
        ZRFlog::LogEntry entry;
        for (uint32_t k = mark_; k < GetLog()->Posted(); ++k) {
            if (GetLog()->ReadEntry(k, entry) && GetLog()->SourceName(entry.source) == sourceName)
                lines.push_back(entry.text);
        }
        return lines;
    }
    bool Contains(const std::string& text) const {
        ZRFlog::LogEntry entry;
        for (uint32_t k = mark_; k < GetLog()->Posted(); ++k) {
            if (GetLog()->ReadEntry(k, entry) && text == entry.text) return true;
        }
        return false;
    }

  private:
    uint32_t mark_;
};

// A device kind whose bus is the test: it records what it sends, and an SDO write takes `sdoTime` of
// simulated time.
class ProbeDevice : public ACC_DEV {
  public:
    ProbeDevice(ACC_MANAGER& manager, int16_t type) : ACC_DEV(manager, type) { connected = true; }

    bool SendTxPDOs() override {
        ForEachChangedTxPDO([this](int n, uint64_t value) {
            if (onSend) onSend(n, value);
        });
        return sendResult;
    }
    bool SendSDO(uint16_t, uint8_t, uint32_t, const void*) override {
        if (clock != nullptr) clock->advance(sdoTime);
        return writeResult;
    }
    int ReadSDO(uint16_t, uint8_t, uint32_t length, void*, bool) override { return static_cast<int>(length); }

    static std::unique_ptr<ACC_DEV> Make(ACC_MANAGER& manager, const AccAddress&) {
        return std::make_unique<ProbeDevice>(manager, kAccIxxat);
    }

    std::function<void(int, uint64_t)> onSend;
    os::TestClock* clock = nullptr;
    std::chrono::nanoseconds sdoTime{0};
    bool sendResult = true;
    bool writeResult = true;
};

// A driver with one RxPDO and one TxPDO; digital point k of module 0 is bit k of the image, analog
// point k the 16-bit word at byte 2k.
class ImageDriver : public ZRFdrv {
  public:
    using ZRFdrv::MapAnalogInput;
    using ZRFdrv::MapAnalogOutput;
    using ZRFdrv::MapDigitalInput;
    using ZRFdrv::MapDigitalOutput;

    ImageDriver(ACC_MANAGER& manager, const char* driverName, int node) {
        SetName(driverName);
        unitId = node;
        device = manager.CreateDevice(driverName, ("ixxat_can:" + std::to_string(node)).c_str(), this);
        if (device == nullptr) return;
        device->AddRxPDO(&rx, 0, 0);
        device->AddTxPDO(&tx, 0);
    }
    ProbeDevice& probe() { return static_cast<ProbeDevice&>(*device); }

    void MapDigitalInput(int, int index, std::atomic<uint8_t>* variable) override {
        AddInputBit(variable, RxBytes() + index / 8, index % 8);
    }
    void MapDigitalOutput(int, int index, std::atomic<uint8_t>* variable) override {
        AddOutputBit(TxBytes() + index / 8, variable, index % 8);
    }
    void MapAnalogInput(int, int index, std::atomic<uint16_t>* variable) override {
        AddInputWord(variable, RxBytes() + 2 * index);
    }
    void MapAnalogOutput(int, int index, std::atomic<uint16_t>* variable) override {
        AddOutputWord(TxBytes() + 2 * index, variable);
    }

    uint8_t* RxBytes() { return reinterpret_cast<uint8_t*>(&rx); }
    uint8_t* TxBytes() { return reinterpret_cast<uint8_t*>(&tx); }

    uint64_t rx = 0;
    uint64_t tx = 0;
};

// An error query of a unit's axis (axis -1: none), as a driver raises it.
inline RegisteredError Query(int32_t unit, const char* unitName, int32_t axis, const char* axisName,
                             int32_t code, int32_t sub1 = 0, int32_t sub2 = 0, const char* text = "") {
    return ErrorQuery(unit, unitName, axis, axisName, code, sub1, sub2, 0, text);
}

// Simulated time for the performance counter and a manager whose "ixxat_can:" devices are probes.
struct DeviceBench {
    DeviceBench() { manager.SetDeviceFactory(kAccIxxat, ProbeDevice::Make); }

    os::TestClock clock{true};
    dev::PerfClockScope perfClock{clock};
    ACC_MANAGER manager{ACC_MANAGER::Options{&clock}};
};
