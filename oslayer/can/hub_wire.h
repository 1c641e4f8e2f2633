#pragma once
// The records that cross the hub's UNIX-domain socket, in both directions. Each record is 24 bytes,
// little-endian, field by field:
//   0  u8  kind (1 = frame, 2 = overrun notice: the hub dropped frames for this client)
//   1  u8  flags (bit 0 remote request, bit 1 error frame)
//   2  u8  data length 0-8
//   3  u8  reserved, 0
//   4  u32 identifier (11 bits)
//   8  u64 bus time in microseconds
//   16 u8[8] data
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "oslayer/can/frame.h"

namespace os::can::wire {

inline constexpr size_t kRecordSize = 24;

enum class Kind : uint8_t { Frame = 1, Overrun = 2 };

struct Record {
    Kind kind = Kind::Frame;
    Frame frame;
};

void encode(const Record& r, std::span<uint8_t, kRecordSize> out);
// nullopt for a record that no peer may send (unknown kind or flags, length above 8, identifier
// above 11 bits, reserved byte set).
std::optional<Record> decode(std::span<const uint8_t, kRecordSize> in);

// Cuts a byte stream into records. A malformed record makes the stream bad for good: the hub then
// drops the connection rather than guess where the next record starts.
class StreamDecoder {
  public:
    // Appends bytes and moves every complete record into out. False once the stream is bad.
    bool feed(std::span<const uint8_t> bytes, std::vector<Record>& out);
    bool bad() const { return bad_; }

  private:
    std::vector<uint8_t> pending_;
    bool bad_ = false;
};

}  // namespace os::can::wire
