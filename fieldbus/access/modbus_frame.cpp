/*
 * Builds Modbus-TCP requests in fixed-size arrays and checks and decodes the answers to register
 * reads. The builders share one header writer; on the way back, the strict whole-answer check runs
 * first and leaves function and byte count to the looser one. Nothing here keeps state, and the
 * answer views point into the caller's buffer.
 */
#include "fieldbus/access/modbus_frame.h"

#include <algorithm>

#include "frameworklib/net/byte_order.h"

namespace modbus {

namespace {

// The 7-byte header with the given length (the bytes after it, unit id included).
void putHeader(uint8_t* out, uint8_t transactionHigh, uint8_t transactionLow, uint16_t length, uint8_t unit) {
    out[0] = transactionHigh;
    out[1] = transactionLow;
    net::putBe<uint16_t>(out + 2, 0);  // protocol id
    net::putBe<uint16_t>(out + 4, length);
    out[6] = unit;
}

}  // namespace

std::array<uint8_t, kReadRequestSize> readRequest(uint16_t transaction, uint8_t unit, uint8_t function,
                                                  uint16_t start, uint16_t quantity) {
    std::array<uint8_t, kReadRequestSize> r{};
    putHeader(r.data(), static_cast<uint8_t>(transaction >> 8), static_cast<uint8_t>(transaction), 6, unit);
    r[7] = function;
    net::putBe(&r[8], start);
    net::putBe(&r[10], quantity);
    return r;
}

std::array<uint8_t, kReadRequestSize> pollRequest(const PdoHeader& h) {
    std::array<uint8_t, kReadRequestSize> r{};
    // Length 6 counts unit id, function, start and quantity: 1 + 1 + 2 + 2.
    putHeader(r.data(), h[0], h[1], 6, h[2]);
    std::copy(h.begin() + 3, h.end(), r.begin() + kHeaderSize);
    return r;
}

std::array<uint8_t, kWriteRequestSize> writeRequest(const PdoHeader& h, uint64_t value) {
    std::array<uint8_t, kWriteRequestSize> r{};
    // Length 15 is the 6 of a read plus the byte count and 8 data bytes.
    putHeader(r.data(), h[0], h[1], 15, h[2]);
    std::copy(h.begin() + 3, h.end(), r.begin() + kHeaderSize);
    r[12] = 8;  // byte count
    // 0x1122334455667788 goes out as 77 88, 55 66, 33 44, 11 22.
    for (size_t word = 0; word < 4; ++word)
        net::putBe(&r[13 + 2 * word], static_cast<uint16_t>(value >> (16 * word)));
    return r;
}

std::optional<std::span<const uint8_t>> readAnswerData(std::span<const uint8_t> body, uint16_t registers) {
    constexpr size_t kDataOffset = 3;
    // The size test comes first because body[1] and body[2] are read next.
    if (body.size() < kDataOffset || body[1] != kReadHoldingRegisters) return std::nullopt;
    const size_t count = body[2];
    if (count != 2u * registers || body.size() < kDataOffset + count) return std::nullopt;
    return body.subspan(kDataOffset, count);
}

std::optional<std::span<const uint8_t>> wholeReadAnswer(std::span<const uint8_t> body, uint8_t function,
                                                        uint16_t registers) {
    constexpr uint8_t kUnit = 255;
    constexpr size_t kDataOffset = 3;
    if (function != kReadHoldingRegisters || body.size() != kDataOffset + 2u * registers || body[0] != kUnit)
        return std::nullopt;
    return readAnswerData(body, registers);
}

uint64_t registersValue(const uint8_t* data, size_t registerCount) {
    uint64_t value = 0;
    // The cap at four keeps the shift below 64 bits; `data` must hold two bytes per register used.
    for (size_t word = 0; word < std::min<size_t>(registerCount, 4); ++word)
        value |= uint64_t{net::getBe<uint16_t>(data + 2 * word)} << (16 * word);
    return value;
}

}  // namespace modbus
