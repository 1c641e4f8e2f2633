/*
 * Sets the realtime clock from a time point split into whole seconds and nanoseconds, and returns
 * a failure as an error code.
 */
#include "oslayer/time/system_time.h"

#include <cerrno>
#include <ctime>

namespace os {

std::error_code setSystemTime(std::chrono::system_clock::time_point time) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    // Times before 1970 are refused, so the remainder below is never negative.
    if (ns < 0) return std::make_error_code(std::errc::invalid_argument);
    const timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    if (clock_settime(CLOCK_REALTIME, &ts) != 0) return {errno, std::system_category()};
    return {};
}

}  // namespace os
