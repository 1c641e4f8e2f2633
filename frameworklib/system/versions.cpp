#include "frameworklib/system/versions.h"

#include <algorithm>
#include <cctype>

#include "oslayer/fs/whole_file.h"

namespace {

// A program file searched for its version text; far beyond any installed program.
constexpr uint64_t kMaxProgramFileSize = 256u << 20;

// One "%u" field at text[i]: blanks skipped, an optional '+', then decimal digits. Nothing when no digit
// follows; `tooLarge` when the number is above 255.
bool readPart(std::string_view text, size_t& i, uint32_t& value, bool& tooLarge) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = std::min<uint32_t>(value * 10 + static_cast<uint32_t>(text[i] - '0'), 1000);
    }
    tooLarge = value > 255;
    return true;
}

uint32_t parseVersion(std::string_view text) {
    uint32_t parts[4] = {0, 0, 0, 0};
    size_t i = 0;
    for (int n = 0; n < 4; ++n) {
        bool tooLarge = false;
        if (!readPart(text, i, parts[n], tooLarge)) {
            if (n == 0) return 0;
            break;
        }
        if (tooLarge) return 0;
        if (n == 3 || i >= text.size() || text[i] != '.') break;
        ++i;
    }
    return PackVersion(parts[0], parts[1], parts[2], parts[3]);
}

}  // namespace

uint32_t ParseVersion(const char* text) {
    return text ? parseVersion(text) : 0;
}

uint32_t PackVersion(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (a & 0xFF) << 24 | (b & 0xFF) << 16 | (c & 0xFF) << 8 | (d & 0xFF);
}

std::string FormatVersion(uint32_t version, bool trim) {
    uint8_t parts[4];
    SplitU32(version, parts[0], parts[1], parts[2], parts[3]);
    int count = 4;
    while (trim && count > 1 && parts[count - 1] == 0) --count;
    std::string text = std::to_string(parts[0]);
    for (int i = 1; i < count; ++i) text += "." + std::to_string(parts[i]);
    return text;
}

void SplitU32(uint32_t value, uint8_t& a, uint8_t& b, uint8_t& c, uint8_t& d) {
    a = static_cast<uint8_t>(value >> 24);
    b = static_cast<uint8_t>(value >> 16);
    c = static_cast<uint8_t>(value >> 8);
    d = static_cast<uint8_t>(value);
}

uint32_t FindVersionInText(std::string_view data, std::string_view key) {
    const auto sameLetter = [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    };
    const auto found = std::search(data.begin(), data.end(), key.begin(), key.end(), sameLetter);
    if (found == data.end() && !key.empty()) return 0;
    const std::string_view rest = data.substr(static_cast<size_t>(found - data.begin()) + key.size());
    return parseVersion(rest.substr(0, rest.find_first_of("/\\\"'\r\n\t")));
}

uint32_t FindVersionInFile(const std::string& path, std::string_view key) {
    const os::WholeFile file = os::readWholeFile(path, kMaxProgramFileSize);
    if (file.status != os::FileRead::kOk) return 0;
    return FindVersionInText(file.content, key);
}

bool GetFileVersion(const std::string&, std::string& version) {
    version.clear();
    return false;
}
