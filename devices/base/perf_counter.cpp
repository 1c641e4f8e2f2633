/*
 * Reads time through one process-wide clock pointer, which a scope object swaps and restores.
 */
#include "devices/base/perf_counter.h"

#include <atomic>

namespace dev {

namespace {

std::atomic<os::Clock*>& CurrentClock() {
    // Created on first use, so static objects elsewhere can already read the counter.
    static std::atomic<os::Clock*> clock{&os::Clock::system()};
    return clock;
}

}  // namespace

os::Clock& PerfClock() {
    return *CurrentClock().load(std::memory_order_acquire);
}

int64_t PerfCounter() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(PerfClock().now().time_since_epoch()).count();
}

PerfClockScope::PerfClockScope(os::Clock& clock)
    : previous_(CurrentClock().exchange(&clock, std::memory_order_acq_rel)) {}

PerfClockScope::~PerfClockScope() {
    // Nested scopes must end in reverse order.
    CurrentClock().store(previous_, std::memory_order_release);
}

}  // namespace dev
