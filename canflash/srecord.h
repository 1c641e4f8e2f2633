#pragma once
// Motorola S-record lines as the flasher reads and sends them.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace canflash {

inline constexpr size_t kMaxLineLength = 127;
inline constexpr size_t kMaxRecordBytes = 40;  // address and data bytes a record may carry

struct SRecord {
    char type = 0;                 // the character after 'S'
    uint8_t count = 0;             // byte count: address, data and checksum
    std::vector<uint8_t> payload;  // count - 1 address and data bytes
    uint8_t checksum = 0;

    // Records of type 0, 3 and 8, and records of count 4, are not sent to the board.
    bool isSent() const { return !(type == '0' || type == '3' || type == '8' || count == 4); }
    // A type of '7' or above ends the file.
    bool isEnd() const { return type >= '7'; }
    // Length of the record's line with a two-byte line end, as the progress count takes it.
    uint32_t lineLength() const { return 2u * count + 6u; }
};

// Parses one line (without its line end). nullopt when the line is not a well-formed record:
// no leading 'S', a character that is not hexadecimal, a count that does not match the line's
// length or is below 1, more than kMaxRecordBytes address and data bytes, or a wrong checksum.
std::optional<SRecord> parseSRecord(std::string_view line);

}  // namespace canflash
