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
    LogPrintf(GetLog(), LogSource(), format, args...);
}

}  // namespace moving_roll
