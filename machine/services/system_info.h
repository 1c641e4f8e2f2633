#pragma once
// The operating system's name and a millisecond tick, as the program reports them.
#include <cstdint>
#include <string>

// "Windows 10" or "Windows 7" where the system reports those versions; "Unknown" on every other system.
std::string OsVersionText();
// Milliseconds since the system started, in 32 bits (wraps after 49.7 days).
uint32_t TickCount();
