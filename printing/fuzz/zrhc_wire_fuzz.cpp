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

template <size_t N>
bool Take(std::span<const uint8_t>& in, std::span<const uint8_t, N>& out) {
    if (in.size() < N) return false;
    out = in.template first<N>();
    in = in.subspan(N);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static NoMachine host;
    static HeadLink link(host, HeadLinkOptions{});
    if (size < 2) return 0;
    std::span<const uint8_t> in(data + 2, size - 2);
    const int controller = data[1] % HeadLink::kControllers;
    switch (data[0] % 4) {
        case 0: {
            std::span<const uint8_t, zrhc::ZRHC_LogRecord::kSize> record;
            while (Take(in, record)) link.HandleLogRecord(controller, zrhc::ZRHC_LogRecord::Parse(record));
            break;
        }
        case 1: {
            std::span<const uint8_t, zrhc::VoltageAnswer::kOffsetSize> first;
            std::span<const uint8_t, zrhc::VoltageAnswer::kSubSize> rest;
            if (Take(in, first) && Take(in, rest)) zrhc::VoltageAnswer::Parse(first, rest);
            break;
        }
        case 2: {
            std::span<const uint8_t, zrhc::DropCounters::kSize> block;
            if (Take(in, block)) zrhc::DropCounters::Parse(block);
            break;
        }
        default: {
            zrhc::FieldText(in.first(std::min(in.size(), zrhc::kHeadTypeSize)));
            std::span<const uint8_t, zrhc::ZRHC_Request::kSize> frame;
            if (Take(in, frame)) zrhc::ZRHC_Request::Parse(frame);
            for (const uint8_t byte : in) link.HandleAcknowledge(controller, data[1] / 8 % 8, byte);
            break;
        }
    }
    return 0;
}
