// A KTB board's start-up against a node whose answers are arbitrary bytes: the identity, hardware and
// software versions and every other object read come from the input, in turn. The start-up ends with a
// result of its own, a version text within its field and a sensor kind of the board's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "devices/ktb/ktb184.h"
#include "fieldbus/access/acc_manager.h"
#include "oslayer/time/clock.h"

namespace {

// A device whose reads answer the next bytes of the input (the first byte of each answer is its length).
class InputDevice : public ACC_DEV {
  public:
    InputDevice(ACC_MANAGER& manager, const uint8_t* data, size_t size)
        : ACC_DEV(manager, kAccIxxat), data_(data), size_(size) {
        connected = true;
    }
    bool SendSDO(uint16_t, uint8_t, uint32_t, const void*) override {
        return Take(1) && (data_[offset_ - 1] & 1) != 0;
    }
    int ReadSDO(uint16_t, uint8_t, uint32_t length, void* buffer, bool) override {
        if (!Take(1)) return 0;
        const size_t count = std::min<size_t>({data_[offset_ - 1], length, size_ - offset_});
        std::memcpy(buffer, data_ + offset_, count);
        offset_ += count;
        return static_cast<int>(count);
    }

    static const uint8_t* input;
    static size_t inputSize;

  private:
    bool Take(size_t count) {
        if (offset_ + count > size_) return false;
        offset_ += count;
        return true;
    }
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

const uint8_t* InputDevice::input = nullptr;
size_t InputDevice::inputSize = 0;

std::unique_ptr<ACC_DEV> MakeInputDevice(ACC_MANAGER& manager, const AccAddress&) {
    return std::make_unique<InputDevice>(manager, InputDevice::input, InputDevice::inputSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputDevice::input = data;
    InputDevice::inputSize = size;
    os::TestClock clock;
    ACC_MANAGER manager{ACC_MANAGER::Options{&clock}};
    manager.SetDeviceFactory(kAccIxxat, MakeInputDevice);
    KTB184 board{manager, "PMU+ISS", 9, "ixxat_can:9"};
    const int result = board.Startup();
    if (result != kKtbStarted && result != kKtbDeviceMismatch && result != kKtbUpdateStarted)
        __builtin_trap();
    if (board.Version().size() > ZRFdrv::kVersionLength || board.SensorKind() < 0 || board.SensorKind() > 2)
        __builtin_trap();
    int32_t values[2] = {};
    board.QueryValue("CalibrationData", values);
    return 0;
}
