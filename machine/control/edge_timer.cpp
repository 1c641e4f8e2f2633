/*
 * Moves at most one step through three states per call, so a level that comes and goes between two
 * calls is missed.
 */
#include "machine/control/edge_timer.h"

bool EdgeTimer::Update(uint8_t level, bool force, int delayMs) {
    const bool atTarget = (level != 0) == target_;
    switch (state_) {
        case kWaitOpposite:
            if (!atTarget) {
                timer_.Clear();
                state_ = kWaitTarget;
            }
            return false;
        case kWaitTarget:
            if (atTarget) {
                timer_.Clear();
                timer_.Start(true);
                state_ = kTiming;
            }
            return false;
        case kTiming:
            // Checked only on a call: with a delay of 500 and calls every 200 ms, the report comes
            // at 600.
            if (delayMs <= 0 || force || timer_.ElapsedMs() >= delayMs) {
                state_ = kWaitOpposite;
                return true;
            }
            return false;
    }
    return false;
}
