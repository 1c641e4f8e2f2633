#pragma once
// One frame of the virtual CAN bus: 11-bit identifier, 0-8 data bytes, remote-request flag and the
// bus time (microseconds) at which it was delivered. An error frame carries no data; it stands for
// the error signalling a faulty station puts on a real bus.
#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>

namespace os::can {

inline constexpr uint16_t kMaxStandardId = 0x7FF;
inline constexpr uint8_t kMaxDataLength = 8;

struct Frame {
    uint16_t id = 0;
    uint8_t len = 0;
    bool rtr = false;
    bool error = false;
    std::array<uint8_t, 8> data{};
    uint64_t timestampUs = 0;

    bool operator==(const Frame& o) const {
        return id == o.id && len == o.len && rtr == o.rtr && error == o.error && data == o.data;
    }
};

// A data frame with the given bytes (at most 8 are taken).
Frame makeFrame(uint16_t id, std::initializer_list<uint8_t> bytes);
Frame makeFrame(uint16_t id, const uint8_t* bytes, uint8_t len);
Frame makeRemoteFrame(uint16_t id, uint8_t len = 0);

// Nominal bits a standard data frame occupies on the wire, interframe space included, without
// stuff bits: 47 + 8 per data byte (a remote frame carries no data bits).
uint32_t frameBits(const Frame& f);
// Stuff bits the frame can carry at most (a data frame of 8 bytes: 24, so 135 bits in all).
uint32_t maxStuffBits(const Frame& f);
std::chrono::nanoseconds frameTime(const Frame& f, uint32_t bitRate);

// Bit rate of the classic bus-timing register pair of an 8 MHz CAN controller (0x03/0x1C -> 125000,
// 0x00/0x14 -> 1000000).
uint32_t bitRateFromTiming(uint8_t btr0, uint8_t btr1);

}  // namespace os::can
