#include "oslayer/time/clock.h"

#include <cerrno>
#include <ctime>
#include <new>

namespace os {

Clock& Clock::system() {
    // Never destroyed: threads that run until the process ends (the log writer) still read it while the
    // static objects are destroyed at exit. Built in static storage, so a library unloaded with dlclose
    // leaves no heap block behind.
    alignas(SystemClock) static unsigned char storage[sizeof(SystemClock)];
    static SystemClock* clock = new (storage) SystemClock;
    return *clock;
}

void SystemClock::sleepUntil(Steady::time_point deadline) {
    // std::chrono::steady_clock is CLOCK_MONOTONIC on Linux, so its epoch is the kernel's.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    if (ns <= 0) return;
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

TestClock::TestClock(bool autoAdvance, Wall::time_point wallStart) : autoAdvance_(autoAdvance), wallStart_(wallStart) {}

Clock::Steady::time_point TestClock::now() const {
    std::lock_guard lock(mutex_);
    ++reads_;
    return steadyStart_ + elapsed_;
}

uint64_t TestClock::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

Clock::Wall::time_point TestClock::wallNow() const {
    std::lock_guard lock(mutex_);
    return wallStart_ + std::chrono::duration_cast<Wall::duration>(elapsed_);
}

void TestClock::sleepUntil(Steady::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (autoAdvance_) {
        if (deadline > steadyStart_ + elapsed_) elapsed_ = deadline - steadyStart_;
        cv_.notify_all();
        return;
    }
    cv_.wait(lock, [&] { return steadyStart_ + elapsed_ >= deadline; });
}

void TestClock::advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    elapsed_ += d;
    cv_.notify_all();
}

void TestClock::setWall(Wall::time_point t) {
    std::lock_guard lock(mutex_);
    wallStart_ = t - std::chrono::duration_cast<Wall::duration>(elapsed_);
}

}  // namespace os
