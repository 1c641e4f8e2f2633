// Arbitrary bytes as what a head controller sends: the first byte picks a log record, the long answers
// (voltages, drop counters, head serial) or a command frame; each goes through the head link's own
// parser, and log records through the link's handling of them. Nothing may crash or read outside the bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "printing/heads/head_link.h"
#include "printing/heads/zrhc_wire.h"

namespace {

class NoMachine : public HeadLinkHost {
  public:
    bool MachineControlStarted() override { return true; }
    bool MachineHalted() override { return false; }
    bool HeadPowerOn() override { return true; }
    bool XAxisHomed() override { return true; }
    int32_t XEncoderPosition() override { return 0; }
    void SetOutput(int, int) override {}
    void RaiseError(int32_t, int32_t, int32_t) override {}
    void AddVersion(const std::string&, const std::string&) override {}
    int32_t JobState() override { return 0; }
    RowInk InkOfRow(int) override { return {}; }
    MachineData* InstalledHeads() override { return nullptr; }
};

// Calls `f` with each whole record of N bytes at the front of `in`, and takes them off.
template <size_t N, typename F>
void EachRecord(std::span<const uint8_t>& in, F f) {
    for (; in.size() >= N; in = in.subspan(N)) f(in.template first<N>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static NoMachine host;
    static HeadLink link(host, HeadLinkOptions{});
    if (size < 2) return 0;
    std::span<const uint8_t> in(data + 2, size - 2);
    const int controller = data[1] % HeadLink::kControllers;
    switch (data[0] % 4) {
        case 0:
            EachRecord<zrhc::ZRHC_LogRecord::kSize>(in, [&](auto record) {
                link.HandleLogRecord(controller, zrhc::ZRHC_LogRecord::Parse(record));
            });
            break;
        case 1:
            EachRecord<zrhc::VoltageAnswer::kOffsetSize + zrhc::VoltageAnswer::kSubSize>(in, [](auto answer) {
                zrhc::VoltageAnswer::Parse(answer.template first<zrhc::VoltageAnswer::kOffsetSize>(),
                                           answer.template last<zrhc::VoltageAnswer::kSubSize>());
            });
            break;
        case 2:
            EachRecord<zrhc::DropCounters::kSize>(in, [](auto block) { zrhc::DropCounters::Parse(block); });
            break;
        default:
            zrhc::FieldText(in.first(std::min(in.size(), zrhc::kHeadTypeSize)));
            EachRecord<zrhc::ZRHC_Request::kSize>(in, [](auto frame) { zrhc::ZRHC_Request::Parse(frame); });
            for (const uint8_t byte : std::span(data + 2, size - 2))
                link.HandleAcknowledge(controller, data[1] / 8 % 8, byte);
            break;
    }
    return 0;
}
