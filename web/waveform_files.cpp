/*
 * Checks waveform names and paths and converts between the editor's values, the stored scrambled
 * bytes and their text form. Text export and import work on the stored bytes as they are; only
 * FromTenths scrambles.
 */
#include "web/waveform_files.h"

#include <cmath>
#include <span>

#include "printing/heads/head_link.h"

namespace web::waveform {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool IsFileName(std::string_view folder, std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string_view::npos && name.find('\0') == std::string_view::npos &&
           folder.size() + name.size() <= kMaxPath;
}

bool IsWaveformPath(std::string_view path) {
    // Under "Inks/" alone, "WFtest/a.wf" would fail for its slash, so the test folder needs its
    // own turn.
    for (const std::string_view folder : {kTests, kInks})
        if (path.starts_with(folder) && IsFileName(folder, path.substr(folder.size()))) return true;
    return false;
}

std::string TextExport(const Bytes& stored) {
    std::string text;
    for (const uint8_t b : stored) text += std::to_string(b) + "\n";
    return text;
}

std::optional<Bytes> ParseText(std::string_view text) {
    Bytes stored{};
    size_t at = 0;
    for (uint8_t& b : stored) {
        while (at < text.size() && !IsDigit(text[at])) ++at;
        if (at == text.size()) return std::nullopt;
        unsigned value = 0;
        // The mask stops long digit runs from overflowing and leaves the low byte intact: 479 is
        // stored as 223.
        for (; at < text.size() && IsDigit(text[at]); ++at) value = (value * 10 + (text[at] - '0')) & 0xFFFFu;
        b = static_cast<uint8_t>(value);
    }
    return stored;
}

Bytes FromTenths(const std::array<double, kSize>& values) {
    Bytes plain{};
    for (size_t i = 0; i < kSize; ++i) {
        const double tenths = std::trunc(values[i] * 10);
        // The low byte of the whole number; one beyond any whole number counts as 0.
        const double byte = std::isfinite(tenths) ? std::fmod(tenths, 256.0) : 0;
        // fmod keeps the sign, so -3 becomes 253 before the narrowing.
        plain[i] = static_cast<uint8_t>(static_cast<int>(byte < 0 ? byte + 256 : byte));
    }
    Bytes stored{};
    ScrambleWaveform(plain, stored);
    return stored;
}

}  // namespace web::waveform
