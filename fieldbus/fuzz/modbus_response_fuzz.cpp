// Fuzzes the Modbus response thread's reading of answers: the input is the byte stream of a PLC
// connection, read by the same reader that serves the real connection, with poll answers delivered to a
// device with direct RxPDOs and the driver's own request waiting for its answer, which is then taken as
// the driver's read takes it.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "fieldbus/access/acc_dev_modbus.h"
#include "fieldbus/tests/access_fakes.h"

namespace {

struct Fixture {
    ACC_MANAGER manager;
    PlcLinkDriver plc{"FuzzPLC"};
    ACC_DEV_MODBUS* device = nullptr;
    uint64_t rx[3] = {};
    Fixture() {
        EnableModbusDevices(manager);
        device = dynamic_cast<ACC_DEV_MODBUS*>(manager.CreateDevice("Fuzz", "modbus:52", &plc));
        device->AddRxPDO(&rx[0], 0, kRxDirect);
        device->AddRxPDO(&rx[1], 0, kRxDirect);
        device->AddRxPDO(&rx[2], 0, 0);
        // RxPDO 1 polls 4 registers, RxPDO 2 one: the answers' byte counts are checked against them.
        const uint32_t four = 0x00C80004, one = 0x012C0001;
        device->SendSDO(0x1A00, 2, 4, &four);
        device->SendSDO(0x1A01, 2, 4, &one);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* f = new Fixture;
    f->manager.ResetError();
    f->plc.replies.Expect(ModbusPlcLink::kReadTransaction);
    size_t at = 0;
    // Like ZRFsocket::Receive with waitAll: the whole length, or -1 once the stream has ended.
    auto read = [&](uint8_t* buffer, uint32_t length) -> int {
        if (size - at < length) return -1;
        std::memcpy(buffer, data + at, length);
        at += length;
        return static_cast<int>(length);
    };
    std::atomic<bool> stopping{false};
    ModbusResponseReader reader(*f->device, f->plc, read, stopping);
    reader.Run();
    // An answer handed to the driver's read of the 18 alarm registers is taken only whole.
    std::array<uint8_t, ModbusReplies::kMaxBody> body;
    if (const auto length = f->plc.replies.Wait(body, std::chrono::milliseconds(0))) {
        const auto answer = modbus::wholeReadAnswer(std::span(body).first(*length), 3, 18);
        if (answer && answer->size() != 36) __builtin_trap();
    }
    f->plc.replies.Forget();
    int32_t ring = f->device->ringWrite.load();
    if (ring < 0 || ring >= kAccRingSize) __builtin_trap();
    return 0;
}
