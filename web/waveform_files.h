#pragma once
// Waveform files as the waveform editor reads and writes them: 224 stored (scrambled) bytes, the names
// it accepts, and the text form of the stored bytes.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace web::waveform {

inline constexpr size_t kSize = 224;
using Bytes = std::array<uint8_t, kSize>;

inline constexpr std::string_view kInks = "Inks/";
inline constexpr std::string_view kTests = "Inks/WFtest/";
// A waveform's path, its folder included, has at most 63 characters.
inline constexpr size_t kMaxPath = 63;

// A file name the editor writes into `folder`: no folder part, not "." or "..", and the path within the
// limit.
bool IsFileName(std::string_view folder, std::string_view name);
// A path the list offers and the loader reads: "Inks/" or "Inks/WFtest/" and a file name.
bool IsWaveformPath(std::string_view path);

// One line "%d\n" per stored byte.
std::string TextExport(const Bytes& stored);
// The stored bytes of a text export: 224 decimal numbers, each started where the previous one's digits
// end and the characters that are no digits skipped, each kept as its low byte. None when the text
// holds fewer numbers.
std::optional<Bytes> ParseText(std::string_view text);

// The stored bytes of the editor's values, given in tenths: each value × 10, truncated, its low byte,
// then scrambled. A value that is no finite number counts as 0.
Bytes FromTenths(const std::array<double, kSize>& values);

}  // namespace web::waveform
