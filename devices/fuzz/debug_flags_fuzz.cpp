// Arbitrary bytes as "debug.dat", the per-device log flags: loaded into the 384-byte table, every
// device's byte is reachable and nothing outside the table is.
#include <cstddef>
#include <cstdint>

#include "devices/base/zrf_auto.h"
#include "frameworklib/fuzz/sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::fs::path file = fuzz::InputFile("debug_flags_fuzz", "debug.dat");
    fuzz::WriteInput(file, data, size);
    DebugFlags flags;
    flags.Load(file.c_str());
    for (size_t i = 0; i < DebugFlags::kSize; ++i)
        if (flags.bytes[i] != (i < size ? data[i] : 0)) __builtin_trap();
    // The line and node of each input byte pair, in range or not.
    for (size_t i = 0; i + 1 < size; i += 2) {
        const int line = static_cast<int8_t>(data[i]), node = static_cast<int8_t>(data[i + 1]) * 2;
        const bool inside = line >= 0 && line < DebugFlags::kLines && node >= 0 && node < DebugFlags::kNodes;
        if ((flags.At(line, node) != nullptr) != inside) __builtin_trap();
    }
    return 0;
}
