/*
 * Turns a character stream into checked records. Each call of next() has readLine() fill line_ and
 * lineBytes_, then parseSRecord() tests the text before any record is handed out. Both stages fail
 * with the same nullopt, so a caller sees no difference between the end of the file and a
 * malformed line.
 */
#include "canflash/srecord.h"

#include <exception>

namespace canflash {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<uint8_t> hexByte(std::string_view text, size_t at) {
    if (at + 2 > text.size()) return std::nullopt;
    const int hi = hexDigit(text[at]);
    const int lo = hexDigit(text[at + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    return static_cast<uint8_t>(hi << 4 | lo);
}

}  // namespace

size_t addressLength(char type) {
    switch (type) {
        case '2':
        case '6':
        case '8':
            return 3;
        case '3':
        case '7':
            return 4;
        case '4':
            return 0;
        default:
            return 2;
    }
}

std::optional<SRecord> parseSRecord(std::string_view line) {
    if (line.size() > kMaxLineLength || line.size() < 4 || line[0] != 'S') return std::nullopt;
    SRecord record;
    record.type = line[1];
    if (hexDigit(record.type) < 0 || record.type > '9') return std::nullopt;
    const auto count = hexByte(line, 2);
    // With the length tied to the count here, the reads below stay inside the line: count 3 needs
    // 4 + 2 * 3 = 10 characters.
    if (!count || *count < 1 || line.size() != 4 + 2u * *count) return std::nullopt;
    record.count = *count;
    // The count is at least 1 by now, so the unsigned subtraction cannot wrap.
    if (record.count - 1u < addressLength(record.type)) return std::nullopt;
    if (record.count - 1u > kMaxRecordBytes) return std::nullopt;
    unsigned sum = record.count;
    for (size_t i = 0; i + 1 < record.count; ++i) {
        const auto b = hexByte(line, 4 + 2 * i);
        if (!b) return std::nullopt;
        record.payload.push_back(*b);
        sum += *b;
    }
    const auto checksum = hexByte(line, 2 + 2u * record.count);
    // The checksum is the complement of the sum's low byte, count included: S9030000FC sums to 03,
    // and ~03 is FC.
    if (!checksum || static_cast<uint8_t>(~sum) != *checksum) return std::nullopt;
    record.checksum = *checksum;
    return record;
}

// Reads up to and including the next LF, keeping at most kMaxLineLength characters and a CR.
// False at the end of the file, on a read error and on a line that does not fit.
bool SRecordReader::readLine() {
    line_.clear();
    lineBytes_ = 0;
    try {
        std::streambuf* buffer = in_.rdbuf();
        if (!buffer) return false;
        for (;;) {
            const auto c = buffer->sbumpc();
            if (c == std::char_traits<char>::eof()) break;
            ++lineBytes_;
            if (c == '\n') break;
            // The buffer may reach 128 characters, since the last may be a CR that is dropped
            // below; without one, the final size test refuses the line.
            if (line_.size() > kMaxLineLength) return false;  // not even a CR fits any more
            line_.push_back(static_cast<char>(c));
        }
    } catch (const std::exception&) {
        return false;
    }
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    // An empty line still passes, as its LF was counted; parseSRecord() then rejects it.
    return lineBytes_ > 0 && line_.size() <= kMaxLineLength;
}

std::optional<SRecord> SRecordReader::next() {
    if (!readLine()) return std::nullopt;
    return parseSRecord(line_);
}

}  // namespace canflash
