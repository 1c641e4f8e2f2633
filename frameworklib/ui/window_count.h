#pragma once
// How many windows have opened over the main panel's life so far. A driver of the UI from another
// thread (the tests' operators) tells a window that has just opened from one that closed, even where
// the new one takes the address of the old.
#include <cstdint>

uint64_t OpenedWindowCount();
