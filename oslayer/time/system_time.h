#pragma once
// Setting the system's calendar clock.
#include <chrono>
#include <system_error>

namespace os {

// Sets the system's calendar clock. Needs the privilege to set the time (CAP_SYS_TIME): without it the
// system refuses, and the error says so (EPERM); nothing changes then.
std::error_code setSystemTime(std::chrono::system_clock::time_point time);

}  // namespace os
