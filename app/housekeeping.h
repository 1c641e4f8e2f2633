#pragma once
// The boot thread's housekeeping once the machine is up: every 10 s a look at the calendar clock, and
// when more than 300 s have passed since the last save, a save of the heads data and the counters.
#include <atomic>
#include <chrono>
#include <functional>

namespace os {
class Clock;
}

class Housekeeping {
  public:
    static constexpr std::chrono::seconds kTick{10};
    static constexpr std::chrono::seconds kSavePeriod{300};
    // How often a tick's sleep looks whether the loop is to end.
    static constexpr std::chrono::milliseconds kStopCheck{100};

    // Runs the loop on the calling thread until RequestStop; `save` runs on this thread too.
    void Run(os::Clock& clock, const std::function<void()>& save);
    // Ends Run within one stop check; any thread.
    void RequestStop() { stop_ = true; }

  private:
    // Sleeps one tick; false when the loop is to end.
    bool SleepTick(os::Clock& clock) const;

    std::atomic<bool> stop_{false};
};
