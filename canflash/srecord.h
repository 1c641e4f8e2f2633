#pragma once
// Motorola S-record lines as the flasher reads and sends them.
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace canflash {

inline constexpr size_t kMaxLineLength = 127;  // characters of a line before its line end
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
};

// Bytes of the address field of a record type ('0'..'9'); 0 for the reserved type '4'.
size_t addressLength(char type);

// Parses one line (without its line end). nullopt when the line is not a well-formed record:
// no leading 'S', a character that is not hexadecimal, a count that does not match the line's
// length or is too small to hold the record type's address, more than kMaxRecordBytes address
// and data bytes, or a wrong checksum.
std::optional<SRecord> parseSRecord(std::string_view line);

// Reads the records of a file one line at a time. A line ends with LF or CR LF (the last line may
// have no line end); a line longer than kMaxLineLength is never read whole.
class SRecordReader {
  public:
    explicit SRecordReader(std::istream& in) : in_(in) {}

    // The next record; nullopt when no line can be read (end of file, read error, a line that is
    // too long) or the line is not a well-formed record.
    std::optional<SRecord> next();
    // Bytes of the file the last record took: its line with the line end.
    size_t lineBytes() const { return lineBytes_; }

  private:
    bool readLine();

    std::istream& in_;
    std::string line_;
    size_t lineBytes_ = 0;
};

}  // namespace canflash
