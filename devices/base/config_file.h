#pragma once
// The text format of device configuration files (".ccr", ".cfm") and of dictionary dumps: one CANopen
// object value a line,
//
//   0x6060,  0, 1,06			 DS402 operation mode = 6
//
// index (hexadecimal), sub-index, byte count, then the bytes as two hexadecimal digits each, the first
// right after the comma that ends the byte count and each further one 3 columns later (a separator and
// two digits), least significant first for numbers. What follows the last byte is a comment; a line
// that starts with '/' or '#' is a comment.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace dev {

inline constexpr size_t kConfigLineLength = 259;  // characters of a line, without its end
inline constexpr size_t kConfigMaxBytes = 16;

struct ConfigLine {
    uint16_t index = 0;
    uint8_t subindex = 0;
    uint8_t length = 0;
    std::array<uint8_t, kConfigMaxBytes> data{};
};

enum class ConfigLineKind { Data, Skip, Invalid };

// Reads one line (without its line end). Skip: a comment, a blank line or an entry of no bytes (a
// dump's read error); Invalid: a line that is neither, or a byte count or byte that does not fit.
ConfigLineKind ParseConfigLine(std::string_view line, ConfigLine& out);

// One line of a dictionary dump, with its line end: the bytes read (none: a read error) and the
// entry's description.
std::string FormatDumpLine(uint16_t index, uint8_t subindex, const uint8_t* data, size_t count,
                           const char* description);

// The name a device keeps of the configuration file it was last given: the file name after the last
// '/', without its extension, at most `maxLength` characters.
std::string StoredConfigName(const std::string& path, size_t maxLength);

}  // namespace dev
