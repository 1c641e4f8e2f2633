#pragma once
// Waiting in page tests for what a page hands to the panel's asynchronous executor: at most 10 s.
#include <chrono>
#include <functional>
#include <thread>

#include "pages/tests/page_probe.h"

inline bool Eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The executor has done its work: nothing waits for it or runs on it, and the panel takes presses.
// Meanwhile the probe handles what the executor posts to the UI thread (page switches), which the
// executor may wait for.
inline bool PanelIdle(PageProbe& probe) {
    return Eventually([&probe] {
        probe.HandlePending();
        return probe.Panel().IsIdle() && probe.Panel().AsyncEventsQueued() == 0;
    });
}
