// Fuzz target: the gateway's event stream (frames of records) and its 64-byte command replies.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fieldbus/gateway/ktb_fb.h"
#include "fieldbus/gateway/ktb_protocol.h"
#include "oslayer/net/le_bytes.h"

namespace {

uint64_t Use(const ktb::RawRecord& r, KTB_FB& block) {
    uint64_t sum = r.code;
    switch (r.code) {
        case ktb::HEARTBEAT:
            if (auto e = ktb::DecodeHeartbeat(r)) sum += e->resetCounter + e->status[8];
            break;
        case ktb::LCAN_STATE_CHANGED:
            if (auto e = ktb::DecodeLcanState(r)) sum += e->info[2];
            break;
        case ktb::BRIDGE_STATE_CHANGED:
            if (auto e = ktb::DecodeBridgeState(r)) sum += e->powerError;
            break;
        case ktb::EMCY_OBJECT:
            if (auto e = ktb::DecodeEmcy(r)) sum += e->data[4];
            break;
        case ktb::RD_PDO_OBJECT:
            if (auto e = ktb::DecodePdo(r)) {
                block.OnStreamedValues(e->pdo, e->direction, e->values);
                sum += e->values[3] + e->timestamp.value_or(0);
            }
            break;
        default:
            break;
    }
    return sum;
}

// Walks a byte stream as the event thread does: a length, then a frame of at most 1500 bytes whose
// records are used, or a longer one that is skipped.
void Stream(std::span<const uint8_t> data) {
    KTB_FB_PID block;
    volatile uint64_t sink = 0;
    while (data.size() >= 2) {
        const uint16_t length = os::le::get<uint16_t>(data, 0);
        data = data.subspan(2);
        const size_t take = std::min<size_t>(length, data.size());
        const auto frame = data.first(take);
        data = data.subspan(take);
        if (length > ktb::kMaxFrame) continue;
        size_t offset = 0;
        ktb::RawRecord r;
        while (ktb::NextRecord(frame, offset, r) == ktb::RecordStep::Record) sink = sink + Use(r, block);
    }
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
    const std::span<const uint8_t> bytes(data, size);
    Stream(bytes);
    Replies(bytes);
    return 0;
}
