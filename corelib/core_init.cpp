#include "corelib/core_init.h"

#include <atomic>

#include "corelib/log/log_manager.h"
#include "corelib/system/platform_manager.h"

namespace zr {
namespace {

std::atomic<int32_t> libraryFlags{0};

using Platform = Singleton<system::PlatformManager>;
using Log = Singleton<log::LogManager>;

}  // namespace

bool core_initialize(int32_t flags) {
    libraryFlags = flags;
    // The singletons own the objects from here on; a second call keeps the existing ones.
    if (!Platform::hasInstance()) new Platform::DynamicAccessor();
    if ((flags & kCoreLogManager) != 0 && !Log::hasInstance()) new Log::DynamicAccessor();
    return true;
}

void core_finalize() {
    if ((libraryFlags & kCoreLogManager) != 0 && Log::hasInstance()) Log::destroyInstance();
    if (Platform::hasInstance()) Platform::destroyInstance();
}

int32_t core_flags() {
    return libraryFlags;
}

}  // namespace zr
