/*
 * Remembers the last value or flag pattern and reports a difference once, by taking the new one
 * over as it reports it.
 */
#include "pages/kit/change_watch.h"

bool ChangeWatch::Changed(int32_t value) {
    if (value == last_) return false;
    last_ = value;
    return true;
}

uint16_t FlagWatch::Pattern(std::initializer_list<bool> flags) {
    uint16_t pattern = 0;
    int bit = 0;
    for (const bool flag : flags) {
        // Stops before a shift by 16, whose bit would not fit the pattern.
        if (bit == kMaxFlags) break;
        if (flag) pattern |= uint16_t(1u << bit);
        ++bit;
    }
    return pattern;
}

bool FlagWatch::Changed(std::initializer_list<bool> flags) {
    const uint16_t now = Pattern(flags);
    if (now == last_) return false;
    last_ = now;
    return true;
}
