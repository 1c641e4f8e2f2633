#pragma once
// Start and end of the core library. core_initialize creates the platform object and, with
// kCoreLogManager, the log manager; core_finalize deletes them, the log manager first. Failures
// of core_initialize leave as zr::Exception: the caller catches it and reports.
#include <cstdint>

namespace zr {

inline constexpr int32_t kCoreDebugMemory = 1;  // kept with the flags; nothing acts on it
inline constexpr int32_t kCoreLogManager = 2;   // also create and start the log manager

bool core_initialize(int32_t flags);
void core_finalize();
// The flags of the last core_initialize call; 0 before any; never reset.
int32_t core_flags();

}  // namespace zr
