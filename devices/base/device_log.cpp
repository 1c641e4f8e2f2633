/*
 * Registers the log source on first use and writes one-time records through it.
 */
#include "devices/base/device_log.h"

#include <cstdarg>

#include "frameworklib/log/zrf_log.h"

namespace dev {

int AutomationLogSource() {
    static const int source = RegisterLogSource(GetLog(), "A.Loop");
    return source;
}

void LogOnce(std::atomic<bool>& said, const char* format, ...) {
    // The exchange lets just one of several simultaneous callers log.
    if (said.exchange(true)) return;
    va_list args;
    va_start(args, format);
    LogVPrintf(GetLog(), AutomationLogSource(), format, args);
    va_end(args);
}

}  // namespace dev
