#pragma once
// The moving roll's log source "MovingRoll", shared by the unit and its sequences.
#include "frameworklib/log/zrf_log.h"

namespace moving_roll {

inline int LogSource() {
    static const int source = RegisterLogSource(GetLog(), "MovingRoll");
    return source;
}

template <typename... Args>
void Log(const char* format, Args... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"  // the caller's format, passed on
    LogPrintf(GetLog(), LogSource(), format, args...);
#pragma GCC diagnostic pop
}

}  // namespace moving_roll
