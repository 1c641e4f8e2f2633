// Fuzz target: the gateway's event stream (frames of records) and its 64-byte command replies. The
// frames go through the client's own frame handler, with devices on lines 0, 1 and 3 and a function
// block behind the gateway, so the record decoding, the device look-up and the stores into the
// devices and the block are all exercised.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fieldbus/access/acc_manager.h"
#include "fieldbus/gateway/acc_dev_ktb.h"
#include "fieldbus/gateway/ktb204.h"
#include "fieldbus/gateway/ktb_fb.h"
#include "fieldbus/gateway/ktb_protocol.h"
#include "oslayer/net/le_bytes.h"

namespace {

struct QuietDriver : AccDriver {
    void RaiseError(int32_t, int32_t, int32_t, int32_t, const char*) override {}
    int StartUp() override { return 0; }
    void WriteMappedOutputs() override {}
};

// One gateway client that is never connected: the commands an event asks for fail at once.
struct Fixture {
    ACC_MANAGER manager;
    KtbGateways& gateways = KtbGateways::Install(manager);
    QuietDriver driver;
    KTB_FB_PID block;
    uint64_t rx[3] = {};
    KTB204* client = nullptr;

    Fixture() {
        const char* specs[] = {"tarvo_ktb:1->can0:9", "tarvo_ktb:1->can1:63", "tarvo_ktb:1->can3:5"};
        for (int i = 0; i < 3; ++i) {
            ACC_DEV* d = manager.CreateDevice("Fuzz", specs[i], &driver);
            if (!d) __builtin_trap();
            d->AddRxPDO(&rx[i], 0, i == 0 ? 0 : kRxDirect);
        }
        gateways.AddFunctionBlock(1, block, "PID");
        client = gateways.Client(1);
    }
};

// Walks a byte stream as the event thread reads it: a length, then that many bytes of frame.
void Stream(Fixture& f, std::span<const uint8_t> data) {
    while (data.size() >= 2) {
        const uint16_t length = os::le::get<uint16_t>(data, 0);
        data = data.subspan(2);
        const auto body = data.first(std::min<size_t>(length, data.size()));
        data = data.subspan(body.size());
        f.client->HandleEventFrame(length, body);
    }
    // The ring of the line-0 device is emptied as the automation would, so it never stays full.
    f.manager.ReceivePDOs();
    f.manager.ResetError();
}

void Replies(std::span<const uint8_t> data) {
    if (data.size() < ktb::kCommandSize) return;
    const auto reply = data.first<ktb::kCommandSize>();
    std::array<uint8_t, 255> out{};
    volatile uint64_t sink = ktb::ParseVersion(reply).cpu + ktb::ParseLineStatus(reply).line1 +
                             ktb::ParseErrorDetails(reply).counters[4] +
                             ktb::CopySdoData(reply, std::span(out).first(data[0])) +
                             ktb::LeadingDigits(ktb::ParseVersion(reply).can, 4);
    (void)sink;
    if (auto r = ktb::DecodePdoRecord(data.first<ktb::kPdoRecordSize>())) sink = r->value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture* f = new Fixture;
    const std::span<const uint8_t> bytes(data, size);
    Stream(*f, bytes);
    Replies(bytes);
    return 0;
}
