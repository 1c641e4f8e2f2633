#include "canflash/srecord.h"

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

std::optional<SRecord> parseSRecord(std::string_view line) {
    if (line.size() > kMaxLineLength || line.size() < 4 || line[0] != 'S') return std::nullopt;
    SRecord record;
    record.type = line[1];
    if (hexDigit(record.type) < 0 || record.type > '9') return std::nullopt;
    const auto count = hexByte(line, 2);
    if (!count || *count < 1 || line.size() != 4 + 2u * *count) return std::nullopt;
    record.count = *count;
    if (record.count - 1u > kMaxRecordBytes) return std::nullopt;
    unsigned sum = record.count;
    for (size_t i = 0; i + 1 < record.count; ++i) {
        const auto b = hexByte(line, 4 + 2 * i);
        if (!b) return std::nullopt;
        record.payload.push_back(*b);
        sum += *b;
    }
    const auto checksum = hexByte(line, 2 + 2u * record.count);
    if (!checksum || static_cast<uint8_t>(~sum) != *checksum) return std::nullopt;
    record.checksum = *checksum;
    return record;
}

}  // namespace canflash
