// The module list of a KTB112 base board, as the machine's set-up gives it: every kind read is one of
// the module kinds, every refused position is outside 1-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/ktb/ktb112.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string list(reinterpret_cast<const char*>(data), size);
    std::vector<int> refused;
    for (uint8_t kind : KTB112::ParseModuleList(list.c_str(), &refused))
        if (kind > KTB112::kAnalog) __builtin_trap();
    for (int position : refused)
        if (position >= 1 && position <= KTB112::kPositions) __builtin_trap();
    return 0;
}
