/*
 * Builds CAN frames with ids masked and lengths clamped to their limits, and works out bit counts,
 * wire time and bit rates, without shared state.
 */
#include "oslayer/can/frame.h"

#include <algorithm>

namespace os::can {

Frame makeFrame(uint16_t id, const uint8_t* bytes, uint8_t len) {
    Frame f;
    f.id = id & kMaxStandardId;
    f.len = std::min(len, kMaxDataLength);
    std::copy_n(bytes, f.len, f.data.begin());
    return f;
}

Frame makeFrame(uint16_t id, std::initializer_list<uint8_t> bytes) {
    // Clamped before narrowing, since a size of 256 would otherwise become length 0.
    return makeFrame(id, bytes.begin(), static_cast<uint8_t>(std::min<size_t>(bytes.size(), kMaxDataLength)));
}

Frame makeRemoteFrame(uint16_t id, uint8_t len) {
    Frame f;
    f.id = id & kMaxStandardId;
    f.len = std::min(len, kMaxDataLength);
    f.rtr = true;
    return f;
}

uint32_t frameBits(const Frame& f) {
    // Remote and error frames count no data bits, whatever their length; eight data bytes give 47
    // + 64 = 111.
    return 47u + (f.rtr || f.error ? 0u : 8u * f.len);
}

uint32_t maxStuffBits(const Frame& f) {
    // Start of frame to CRC: 34 bits and the data; a stuff bit can follow every fourth bit after the
    // first five equal ones.
    const uint32_t stuffed = 34u + (f.rtr || f.error ? 0u : 8u * f.len);
    return (stuffed - 1u) / 4u;
}

std::chrono::nanoseconds frameTime(const Frame& f, uint32_t bitRate) {
    if (bitRate == 0) return std::chrono::nanoseconds(0);
    // The 64-bit product is needed: 111 bits times 10^9 overflows 32 bits.
    return std::chrono::nanoseconds(uint64_t{frameBits(f)} * 1'000'000'000ull / bitRate);
}

uint32_t bitRateFromTiming(uint8_t btr0, uint8_t btr1) {
    const uint32_t prescaler = (btr0 & 0x3Fu) + 1u;
    const uint32_t tseg1 = (btr1 & 0x0Fu) + 1u;
    const uint32_t tseg2 = ((btr1 >> 4) & 0x07u) + 1u;
    const uint32_t quanta = 1u + tseg1 + tseg2;
    // The added ones keep the divisor above zero; 0x00, 0x1C gives 16 quanta, so 500000 bit/s.
    return 8'000'000u / (prescaler * quanta);
}

}  // namespace os::can
