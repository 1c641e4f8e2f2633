// Feeds arbitrary bytes, cut at arbitrary points, to the hub's record decoder.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "oslayer/can/hub_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    os::can::wire::StreamDecoder decoder;
    std::vector<os::can::wire::Record> out;
    // The first byte picks the cut. With 30 bytes and a cut of 5, the first feed gets bytes 1 to 4
    // and the second bytes 5 to 29. A cut of 0 makes the first feed empty and gives the second the
    // whole input.
    const size_t cut = data[0] % (size + 1);
    decoder.feed({data + 1, cut > 0 ? cut - 1 : 0}, out);
    if (cut < size) decoder.feed({data + cut, size - cut}, out);
    for (const auto& r : out) {
        if (r.frame.len > 8 || r.frame.id > 0x7FF) __builtin_trap();
        uint8_t buf[os::can::wire::kRecordSize];
        os::can::wire::encode(r, buf);
        auto again = os::can::wire::decode(buf);
        if (!again || !(again->frame == r.frame)) __builtin_trap();
    }
    return 0;
}
