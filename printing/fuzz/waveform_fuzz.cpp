// Arbitrary bytes as a waveform file (after a first byte: the Fire6 pulses asked for, any number), loaded
// as for a head. What is sent is the file's first bytes, at most a waveform; a whole waveform with
// pulses keeps its first 192 values and gets the pulses, held to four, in its Fire6 area.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "frameworklib/fuzz/sandbox.h"
#include "printing/heads/head_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::fs::path file = fuzz::InputFile("waveform_fuzz", "Ink.wf");
    if (size < 1) return 0;
    const int pulses = static_cast<int8_t>(data[0]);
    const std::span<const uint8_t> content(data + 1, size - 1);
    fuzz::WriteInput(file, content.data(), content.size());
    const auto sent = LoadWaveform(file, pulses);
    if (!sent || sent->size() != std::min<size_t>(content.size(), HeadLink::kWaveformSize)) __builtin_trap();
    const int fire6 = std::clamp(pulses, 0, 4);
    if (fire6 == 0 || sent->size() < HeadLink::kWaveformSize) {
        if (!std::equal(sent->begin(), sent->end(), content.begin())) __builtin_trap();
        return 0;
    }
    if (!std::equal(sent->begin(), sent->begin() + 192, content.begin())) __builtin_trap();
    std::array<uint8_t, HeadLink::kWaveformSize> plain{};
    ScrambleWaveform(*sent, plain);
    for (size_t i = 192; i < plain.size(); ++i) {
        const size_t pulse = (i - 193) / 2;
        const bool inPulse = i >= 193 && pulse < static_cast<size_t>(fire6);
        const uint8_t expected = !inPulse ? 0 : (i - 193) % 2 == 0 ? 10 : 80;
        if (plain[i] != expected) __builtin_trap();
    }
    return 0;
}
