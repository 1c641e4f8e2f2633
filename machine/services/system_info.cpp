#include "machine/services/system_info.h"

#include <time.h>

std::string OsVersionText() {
    // The version query of the original system does not exist here.
    return "Unknown";
}

uint32_t TickCount() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1'000'000u;
    return static_cast<uint32_t>(ms);
}
