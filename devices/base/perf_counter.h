#pragma once
// The performance counter of the field devices: every cycle, timer, delay filter and controller of the
// devices and machine units reads time here, in nanoseconds of CLOCK_MONOTONIC. Tests hand in a
// simulated clock with PerfClockScope.
#include <cstdint>

#include "oslayer/time/clock.h"

namespace dev {

inline constexpr int64_t kPerfFrequency = 1'000'000'000;  // counts per second

// The clock behind the counter (the system clock unless a test set another).
os::Clock& PerfClock();
// The counter now.
int64_t PerfCounter();
// Counts of a number of milliseconds, and whole milliseconds of a number of counts.
constexpr int64_t MsToCounts(int64_t ms) {
    return ms * (kPerfFrequency / 1000);
}
constexpr int64_t CountsToMs(int64_t counts) {
    return counts / (kPerfFrequency / 1000);
}

// Replaces the clock for its lifetime (tests); the previous one comes back at its end.
class PerfClockScope {
  public:
    explicit PerfClockScope(os::Clock& clock);
    ~PerfClockScope();
    PerfClockScope(const PerfClockScope&) = delete;
    PerfClockScope& operator=(const PerfClockScope&) = delete;

  private:
    os::Clock* previous_;
};

}  // namespace dev
