#pragma once
// Modbus-TCP frames as the PLC link uses them, big-endian on the wire and built byte by byte: the 7-byte
// header (transaction id, protocol id 0, length, unit id), function 3 (read holding registers) and
// function 16 (write multiple registers) requests.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace modbus {

inline constexpr size_t kHeaderSize = 7;           // transaction, protocol, length, unit
inline constexpr size_t kReadRequestSize = 12;     // header, function, start, quantity
inline constexpr size_t kWriteRequestSize = 21;    // header, function, start, quantity, count, 4 registers
inline constexpr uint16_t kMaxFrameLength = 1500;  // what a frame's length field may announce
inline constexpr uint32_t kMaxReadBytes = 250;     // 125 registers, the most one read returns
inline constexpr uint8_t kReadHoldingRegisters = 3;
inline constexpr uint8_t kWriteMultipleRegisters = 16;
inline constexpr uint8_t kExceptionFlag = 0x80;
static_assert(kReadRequestSize == kHeaderSize + 5);
static_assert(kWriteRequestSize == kHeaderSize + 6 + 8);

// The 8 bytes the access device keeps per PDO, in wire order: transaction id high and low, unit id,
// function, start address high and low, quantity high and low.
using PdoHeader = std::array<uint8_t, 8>;

std::array<uint8_t, kReadRequestSize> readRequest(uint16_t transaction, uint8_t unit, uint8_t function,
                                                  uint16_t start, uint16_t quantity);
// The poll of an RxPDO from its header.
std::array<uint8_t, kReadRequestSize> pollRequest(const PdoHeader& header);
// The write of a TxPDO: the value as four registers, least significant word first, each high byte first.
std::array<uint8_t, kWriteRequestSize> writeRequest(const PdoHeader& header, uint64_t value);
// The register data of a function-3 answer's body (unit id, function, byte count, data) that asked for
// `registers` registers: present only when the function is 3, the byte count is twice the registers
// asked and the body holds that many bytes.
std::optional<std::span<const uint8_t>> readAnswerData(std::span<const uint8_t> body, uint16_t registers);
// The register data of the answer (body as above) to a read of `registers` registers with `function`,
// taken only whole: unit 255, that function, a byte count of exactly the registers asked and a body
// that holds exactly those bytes. An exception (function | 0x80) or any other answer gives nothing.
std::optional<std::span<const uint8_t>> wholeReadAnswer(std::span<const uint8_t> body, uint8_t function,
                                                        uint16_t registers);
// The value of up to four registers of a function-3 answer, least significant word first.
uint64_t registersValue(const uint8_t* data, size_t registerCount);

}  // namespace modbus
