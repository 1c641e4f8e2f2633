// Arbitrary frames as what a legacy board's bootloader answers the flasher: the reset answer, the
// handshake, the echoes and checksums of the transfer and anything else on the pipe, each frame from
// 10 bytes of the input (identifier choice, length and flags, 8 data bytes). Every run ends within the
// flasher's own limits with one of its result codes; nothing is read outside a frame.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <span>
#include <sstream>

#include "canflash/adapter.h"
#include "canflash/flasher.h"
#include "frameworklib/fuzz/sandbox.h"
#include "oslayer/time/clock.h"

namespace {

constexpr int kNode = 5;
constexpr size_t kFrameBytes = 10;

class InputAdapter : public canflash::Adapter {
  public:
    InputAdapter(std::span<const uint8_t> input, os::TestClock& clock) : input_(input), clock_(clock) {}

    int prepareBoard(int, int) override { return 3; }
    int initCan(int, int, uint8_t, uint8_t, int) override { return 1; }
    int configQueue(int, int, int kind, int, uint16_t* queue) override {
        *queue = static_cast<uint16_t>(kind + 1);
        return 1;
    }
    int startCan(int, int) override { return 1; }
    int resetCan(int, int) override { return 1; }
    int assignRxFilter(int, uint16_t, int, uint32_t, uint32_t) override { return 1; }
    // A read of the receive queue takes a millisecond of bus time: the flasher's waits end.
    int readQueueObject(int, uint16_t, canflash::CanObject* object) override {
        clock_.advance(std::chrono::milliseconds(1));
        if (input_.size() < kFrameBytes) return 0;
        const auto frame = input_.first(kFrameBytes);
        input_ = input_.subspan(kFrameBytes);
        static constexpr uint32_t kIds[] = {0x5C0, 0x580, 0x640, 0x600};
        object->id = kIds[frame[0] % 4] + kNode + (frame[0] >= 0xF0 ? 1 : 0);  // a neighbour now and then
        object->length = frame[1] & (0x0F | canflash::kRemoteRequestBit);
        object->status = frame[1] & canflash::kQueueOverrun;
        std::memcpy(object->data, frame.data() + 2, sizeof object->data);
        return 1;
    }
    int transmit(int, uint16_t, uint32_t, uint8_t, const uint8_t*) override {
        clock_.advance(std::chrono::microseconds(1));
        return 1;
    }
    void closeBoard(int) override {}
    void releaseBoard(int) override {}

  private:
    std::span<const uint8_t> input_;
    os::TestClock& clock_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::fs::path firmware = [] {
        const fuzz::fs::path file = fuzz::InputFile("bootloader_reply_fuzz", "fw.s19");
        std::ofstream(file) << "S0030000FC\r\nS1130000000102030405060708090A0B0C0D0E0F74\r\nS9030000FC\r\n";
        return file;
    }();
    if (size == 0) return 0;
    os::TestClock clock;
    InputAdapter adapter(std::span(data + 1, size - 1), clock);
    std::ostringstream out, err;
    canflash::Flasher flasher(adapter, canflash::FlasherIo{out, err}, clock);
    canflash::Options options;
    options.node = kNode;
    options.reset = (data[0] & 1) != 0;
    options.log = (data[0] & 2) != 0;
    options.path = firmware.string();
    const int result = flasher.run(options);
    if (canflash::resultText(result)[0] == '\0') __builtin_trap();
    return 0;
}
