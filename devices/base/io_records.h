#pragma once
// The records that hold the machine's process signals, bound to a driver's mapping slots and copied by
// the automation loop once per cycle, and the timers and delay filters of the state machines, timed by
// the devices' performance counter.
//
// Threads: the loop and the state machines write and read these on the automation thread; pages read an
// input or write an output from other threads, so the bound bytes and words are atomics.
#include <atomic>
#include <cstdint>

// A digital input: 0 or 1, written by the loop from the bound input bit.
struct ZRFdi {
    operator bool() const { return value.load(std::memory_order_relaxed) != 0; }
    std::atomic<uint8_t>* Ptr() { return &value; }
    std::atomic<uint8_t> value{0};
};

// A digital output: any non-zero value sets the bound output bit.
struct ZRFdo {
    bool operator=(bool on) {
        value.store(on ? 1 : 0, std::memory_order_relaxed);
        return on;
    }
    operator bool() const { return value.load(std::memory_order_relaxed) != 0; }
    std::atomic<uint8_t>* Ptr() { return &value; }
    std::atomic<uint8_t> value{0};
};

// A one-byte flag of the same shape that starts set.
struct ZRFflag {
    operator bool() const { return value.load(std::memory_order_relaxed) != 0; }
    std::atomic<uint8_t>* Ptr() { return &value; }
    std::atomic<uint8_t> value{1};
};

// Stores a byte value into a flag.
inline void StoreFlag(std::atomic<uint8_t>& flag, uint8_t value) {
    flag.store(value, std::memory_order_relaxed);
}

// An analog input with linear scaling: value = raw * gain + offset.
struct ZRFai {
    double Value() const;
    // raw := the low 16 bits of the integer part of (value - offset) / gain; returns the raw. A gain of 0
    // or a result that is not a number keeps the raw.
    int SetValue(double value);
    int Raw() const { return raw.load(std::memory_order_relaxed); }
    std::atomic<uint16_t>* Ptr() { return &raw; }
    bool IsZero() const { return Raw() == 0; }
    // The line through (raw1, value1) and (raw2, value2); equal raw points keep the scale (logged once).
    void SetScale(int raw1, int value1, int raw2, int value2);
    void SetRawRange(int minimum, int maximum);
    // The integer part of amount / gain; 0 when the gain is 0.
    int ToRaw(double amount) const;

    // Set on the automation thread while other threads read values: each one atomic.
    std::atomic<double> offset{0.0};
    std::atomic<double> gain{1.0};
    std::atomic<uint16_t> raw{0};
    uint16_t rawMinimum = 0;
    uint16_t rawMaximum = 0xFFFF;
    uint16_t rawSpan = 0xFFFF;
};

// An analog output with linear scaling: raw = value * gain + offset.
struct ZRFao {
    int SetValue(double value);
    int SetIntValue(int value) { return SetValue(value); }
    int Raw() const { return raw.load(std::memory_order_relaxed); }
    std::atomic<uint16_t>* Ptr() { return &raw; }
    // The line through (value1, raw1) and (value2, raw2); equal value points keep the scale (logged once).
    void SetScale(int value1, int raw1, int value2, int raw2);

    std::atomic<uint16_t> raw{0};
    std::atomic<double> offset{0.0};
    std::atomic<double> gain{1.0};
};

// The two delays of a ZRFdelay, in milliseconds.
struct DelayPair {
    void SetFirst(int32_t ms) {
        offDelay = ms;
        onDelay = 0;
    }
    void SetSecond(int32_t ms) {
        onDelay = ms;
        offDelay = 0;
    }
    int32_t offDelay = 0;  // a change to false is held back this long
    int32_t onDelay = 0;   // a change to true is held back this long
};

// An on/off delay filter of a boolean.
struct ZRFdelay {
    void Set(bool value);
    bool Get();

    uint8_t input = 0;
    uint8_t held = 0;  // answered while a delay runs
    DelayPair delays;
    int64_t deadline = 0;  // counter value at which the running delay ends; 0: none
};

// A millisecond timer over the performance counter.
struct PerfTimer {
    void Start(bool running);
    void Clear() { Start(false); }
    // Whole milliseconds since the start; 0 when not started.
    int64_t ElapsedMs();
    // True once `ms` have passed, and then starts the next period at this poll; false while held; a
    // timer that was not started starts now.
    bool Expired(int64_t ms);
    bool operator()(int64_t ms) { return Expired(ms); }
    // Expired(ms) while the condition holds; otherwise stops the timer and answers false.
    bool ElapsedWhile(bool condition, int64_t ms);

    uint8_t hold = 0;
    int64_t start = 0;  // 0: not started
    int64_t last = 0;
    int64_t period = 0;  // counts of the last completed period
};
