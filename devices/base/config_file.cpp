/*
 * Converts between text lines holding one CANopen object value each and records or raw bytes, and
 * shortens a path to a bare file name. Parsing runs in two stages: the header gives index,
 * sub-index and byte count, and the position where it ended is where the byte reader takes over.
 * Nothing is kept between calls.
 */
#include "devices/base/config_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace dev {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// An empty line counts as blank. The cast matters because isspace is undefined for negative char
// values.
bool IsBlank(std::string_view line) {
    for (char c : line) {
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Reads the header "0x%4X, %d, %d"; `end` is the position after the byte count.
bool ParseHeader(const std::string& text, ConfigLine& out, size_t& end) {
    unsigned index = 0;
    int subindex = -1, length = -1, consumed = 0;
    // %n is not counted in the result, so 3 means that all three numbers were read. %d skips
    // blanks, which lets the padded sub-index of a dump through.
    if (std::sscanf(text.c_str(), "0x%4X, %d, %d%n", &index, &subindex, &length, &consumed) != 3)
        return false;
    // Checked before the narrowing below, where a sub-index of 256 would turn into 0. The length
    // limit also keeps ParseBytes inside the data array.
    if (subindex < 0 || subindex > 0xFF || length < 0 || length > static_cast<int>(kConfigMaxBytes))
        return false;
    out.index = static_cast<uint16_t>(index);
    out.subindex = static_cast<uint8_t>(subindex);
    out.length = static_cast<uint8_t>(length);
    end = static_cast<size_t>(consumed);
    return true;
}

// The bytes: the first after the comma (and blanks) that follow the byte count, each further one 3
// columns later.
bool ParseBytes(std::string_view line, size_t position, ConfigLine& out) {
    while (position < line.size() && line[position] == ' ') ++position;
    if (position < line.size() && line[position] == ',') ++position;
    while (position < line.size() && (line[position] == ' ' || line[position] == '\t')) ++position;
    // The step of 3 passes over two digits and one separator, whatever character that is.
    for (size_t k = 0; k < out.length; ++k, position += 3) {
        // Both digits must lie within the line: "0x6060, 0, 2,06" fails at its second byte.
        if (position + 1 >= line.size()) return false;
        const int high = HexDigit(line[position]), low = HexDigit(line[position + 1]);
        if (high < 0 || low < 0) return false;
        out.data[k] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

}  // namespace

ConfigLineKind ParseConfigLine(std::string_view line, ConfigLine& out) {
    // Clears what an earlier line left. After Invalid the record may be partly filled, so use it
    // only after Data.
    out = ConfigLine{};
    if (!line.empty() && (line.front() == '/' || line.front() == '#')) return ConfigLineKind::Skip;
    if (IsBlank(line)) return ConfigLineKind::Skip;
    size_t end = 0;
    if (!ParseHeader(std::string(line), out, end)) return ConfigLineKind::Invalid;
    // Decided before the bytes are read, since a dump's read error has text in their place.
    if (out.length == 0) return ConfigLineKind::Skip;
    return ParseBytes(line, end, out) ? ConfigLineKind::Data : ConfigLineKind::Invalid;
}

std::string FormatDumpLine(uint16_t index, uint8_t subindex, const uint8_t* data, size_t count,
                           const char* description) {
    if (data == nullptr) count = 0;
    count = std::min(count, kConfigMaxBytes);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "0x%4X, %2d, %d", index, subindex, static_cast<int>(count));
    std::string line = buffer;
    for (size_t k = 0; k < count; ++k) {
        std::snprintf(buffer, sizeof buffer, ",%02X", data[k]);
        line += buffer;
    }
    // Fewer tabs for more bytes keep the descriptions roughly aligned: 1 byte gives 31 / 8 = 3
    // tabs, 4 bytes give 2, and 9 or more give none.
    const int tabs = (34 - 3 * static_cast<int>(count)) / 8;
    if (tabs > 0) line.append(static_cast<size_t>(tabs), '\t');
    const char* text = description ? description : "";
    if (count == 0) {
        line += " Read Error!";
    } else if (count == 1 || count == 2 || count == 4) {
        // One byte is shown unsigned, two and four bytes signed: FF gives 255, FF FF gives -1.
        int32_t value = 0;
        if (count == 1) value = data[0];
        if (count == 2) value = static_cast<int16_t>(data[0] | data[1] << 8);
        if (count == 4)
            value = static_cast<int32_t>(uint32_t{data[0]} | uint32_t{data[1]} << 8 |
                                         uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24);
        line.append(" ").append(text).append(" = ").append(std::to_string(value));
    } else {
        line.append(" ").append(text);
    }
    line += "\r\n";
    return line;
}

std::string StoredConfigName(const std::string& path, size_t maxLength) {
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only the last extension goes: "a.b.ccr" becomes "a.b".
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
    return name.substr(0, maxLength);
}

}  // namespace dev
