#pragma once
// Names and source lines of raw call-stack addresses, read without allocating memory so that a fatal
// signal's handler can use it: the modules come from /proc/self/maps, the names and lines from the
// binutils program "addr2line", run in a child process on each module's file. Only system calls that
// are safe in a signal handler are used.
#include <cstddef>
#include <cstdint>

namespace frame_symbols {

inline constexpr size_t kMaxFrames = 256;
inline constexpr size_t kTextSize = 1024;  // 1023 characters and the terminating zero

struct FrameSymbol {
    uint64_t address = 0;           // the instruction address as captured
    bool returnAddress = true;      // false for the interrupted instruction itself
    char function[kTextSize] = {};  // demangled name with its parameters; empty when unknown
    char file[kTextSize] = {};      // source file; empty when unknown
    uint32_t line = 0;              // 0 when unknown
};

// Finds "addr2line" in PATH; call before any fault. False when there is none: frames then stay
// without names.
bool PrepareSymbolReader();

// Fills function, file and line of the `count` frames as far as the modules' files tell them. Every
// child process ends, or is killed, before `deadline` (CLOCK_MONOTONIC nanoseconds).
void ReadFrameSymbols(FrameSymbol* frames, size_t count, int64_t deadline);

// CLOCK_MONOTONIC in nanoseconds.
int64_t MonotonicNanoseconds();

}  // namespace frame_symbols
