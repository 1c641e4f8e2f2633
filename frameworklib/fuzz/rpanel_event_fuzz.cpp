// The remote panel's event records as a viewer sends them: 8 bytes each, any content.
#include <cstddef>
#include <cstdint>
#include <span>

#include "frameworklib/ui/zrf_rpanel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (; size >= rpanel::kEventSize; data += rpanel::kEventSize, size -= rpanel::kEventSize) {
        const auto event =
            rpanel::ParseEvent(std::span<const uint8_t, rpanel::kEventSize>(data, rpanel::kEventSize));
        if (event && event->message != rpanel::kPress && event->message != rpanel::kRelease) __builtin_trap();
    }
    return 0;
}
