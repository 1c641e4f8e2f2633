#pragma once
// Reports the arrival of a level after a delay: the level must first be seen away from the target,
// then at the target; from then on the timer runs, and the report comes once the delay has passed (or at
// once when forced), whatever the level does meanwhile. After a report it waits for the next edge.
#include <cstdint>

#include "devices/base/io_records.h"

class EdgeTimer {
  public:
    enum State : uint8_t {
        kWaitOpposite = 0,  // waiting for the level away from the target
        kWaitTarget = 1,    // waiting for the target level
        kTiming = 2,
    };

    void SetTarget(uint8_t level) { target_ = level != 0; }
    // One look at the level; true when the edge is reported. `delayMs` 0 reports on the next call.
    bool Update(uint8_t level, bool force, int delayMs);
    State state() const { return state_; }

  private:
    State state_ = kWaitOpposite;
    bool target_ = true;
    PerfTimer timer_;
};
