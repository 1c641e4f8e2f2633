#pragma once
// Control block of the fake CANopen master libraries built for the tests: each call records its
// procedure and parameters in lastCall and answers nextResult, which then returns to 0. Every call is
// also appended to history, one per line, as long as it has room; a test empties it by its first byte.
#include <cstdint>

struct FakeCopControl {
    uint32_t nextResult;
    int32_t calls;
    char lastCall[256];
    char history[4096];
};

extern "C" FakeCopControl* FakeCop_Control();
