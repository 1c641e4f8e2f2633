/*
 * Paces the periodic save on the caller's thread: Run measures the save period by the wall clock,
 * while SleepTick sleeps in short slices to notice a stop request.
 */
#include "app/housekeeping.h"

#include <algorithm>

#include "oslayer/time/clock.h"

void Housekeeping::Run(os::Clock& clock, const std::function<void()>& save) {
    auto lastSave = clock.wallNow();
    while (SleepTick(clock)) {
        // Whole seconds must exceed 300, so with 10 s ticks a save comes after about 310 s.
        if (std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow() - lastSave) <= kSavePeriod)
            continue;
        save();
        lastSave = clock.wallNow();
    }
}

bool Housekeeping::SleepTick(os::Clock& clock) const {
    const auto deadline = clock.now() + kTick;
    for (auto now = clock.now(); now < deadline; now = clock.now()) {
        if (stop_) return false;
        clock.sleepUntil(std::min(deadline, now + kStopCheck));
    }
    return !stop_;
}
