#pragma once
// The clocks every time-dependent behaviour goes through. Production code takes a Clock& (default
// Clock::system()); tests hand in a TestClock and move time forward by hand.
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>

namespace os {

class Clock {
public:
    using Steady = std::chrono::steady_clock;
    using Wall = std::chrono::system_clock;

    virtual ~Clock() = default;
    virtual Steady::time_point now() const = 0;       // monotonic time, for periods and time-outs
    virtual Wall::time_point wallNow() const = 0;     // calendar time, for timestamps
    virtual void sleepUntil(Steady::time_point deadline) = 0;
    void sleepFor(std::chrono::nanoseconds d) { sleepUntil(now() + d); }

    static Clock& system();
};

class SystemClock final : public Clock {
public:
    Steady::time_point now() const override { return Steady::now(); }
    Wall::time_point wallNow() const override { return Wall::now(); }
    void sleepUntil(Steady::time_point deadline) override;  // clock_nanosleep on CLOCK_MONOTONIC
};

// Simulated time. sleepUntil blocks until another thread advances the clock past the deadline,
// or, with autoAdvance, moves the clock to the deadline at once (single-threaded tests).
class TestClock final : public Clock {
public:
    explicit TestClock(bool autoAdvance = true,
                       Wall::time_point wallStart = Wall::time_point(std::chrono::seconds(1'700'000'000)));
    Steady::time_point now() const override;
    Wall::time_point wallNow() const override;
    void sleepUntil(Steady::time_point deadline) override;
    void advance(std::chrono::nanoseconds d);
    void setWall(Wall::time_point t);
    // How often now() was read. A wait on this clock reads it when it takes its deadline, so a test
    // learns from the count that another thread has begun its wait before it moves time on.
    uint64_t reads() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    const bool autoAdvance_;
    std::chrono::nanoseconds elapsed_{0};
    mutable uint64_t reads_ = 0;
    Steady::time_point steadyStart_{std::chrono::hours(1)};
    Wall::time_point wallStart_;
};

}  // namespace os
