// The machine-control helpers: the edge timer's states and delays.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "devices/base/perf_counter.h"
#include "machine/control/edge_timer.h"
#include "oslayer/time/clock.h"

namespace {

using namespace std::chrono_literals;

struct Look {
    uint8_t level;
    bool force;
    int delayMs;
    std::chrono::milliseconds before;  // simulated time passing before this look
    bool reported;
};

TEST(EdgeTimerTest, ReportsTheTargetLevelAfterItsEdgeAndDelay) {
    struct Case {
        const char* name;
        uint8_t target;
        std::vector<Look> looks;
    };
    const Case cases[] = {
        // Level 1 at first is no edge: it must go to 0 and back. Delay 0 reports on the call after the edge.
        {"no delay",
         1,
         {{1, false, 0, 0ms, false},
          {1, false, 0, 0ms, false},
          {0, false, 0, 0ms, false},
          {1, false, 0, 0ms, false},
          {1, false, 0, 0ms, true},
          {1, false, 0, 0ms, false}}},
        // With a delay: nothing until it has passed; the level is not looked at while timing.
        {"delay",
         1,
         {{0, false, 500, 0ms, false},
          {1, false, 500, 0ms, false},
          {0, false, 500, 499ms, false},
          {0, false, 500, 1ms, true},
          {0, false, 500, 1000ms, false}}},
        // Forced: at once, whatever the delay.
        {"forced", 1, {{0, false, 500, 0ms, false}, {1, false, 500, 0ms, false}, {1, true, 500, 0ms, true}}},
        // Target 0: a falling edge; any non-zero byte is the high level.
        {"falling",
         0,
         {{7, false, 100, 0ms, false},
          {0, false, 100, 0ms, false},
          {0, false, 100, 100ms, true},
          {0, false, 100, 0ms, false},
          {2, false, 100, 0ms, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        os::TestClock clock(false);
        const dev::PerfClockScope scope(clock);
        EdgeTimer timer;
        timer.SetTarget(c.target);
        for (size_t i = 0; i < c.looks.size(); ++i) {
            const Look& look = c.looks[i];
            clock.advance(look.before);
            EXPECT_EQ(timer.Update(look.level, look.force, look.delayMs), look.reported) << "look " << i;
        }
    }
}

}  // namespace
