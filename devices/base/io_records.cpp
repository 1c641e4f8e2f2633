/*
 * Scales between 16-bit raw words and engineering values, delays changes of a boolean, and times
 * the steps of state machines. Analog values are computed from gain and offset at each call, not
 * stored. The delay filter and the timer have no thread of their own: they advance only when
 * polled, and a counter value of 0 means that nothing is running.
 */
#include "devices/base/io_records.h"

#include <cmath>

#include "devices/base/device_log.h"
#include "devices/base/perf_counter.h"

namespace {

// The low 16 bits of the integer part of a finite value (two's complement for negative values).
uint16_t Low16(double value) {
    // Reduced while still a double, because converting an out-of-range double to an integer is
    // undefined. 70000 gives 4464; -1.5 gives -1, then 65535.
    double low = std::fmod(std::trunc(value), 65536.0);
    if (low < 0) low += 65536.0;
    return static_cast<uint16_t>(low);
}

// Stores the low 16 bits of `value` unless it is not a finite number.
int StoreLow16(std::atomic<uint16_t>& raw, double value, std::atomic<bool>& said, const char* what) {
    if (std::isfinite(value))
        raw.store(Low16(value), std::memory_order_relaxed);
    else
        dev::LogOnce(said, "%s: no finite raw value, the raw value is kept", what);
    return raw.load(std::memory_order_relaxed);
}

// gain and offset of the line through (x1, y1) and (x2, y2); equal x keep both.
void SetLine(std::atomic<double>& gain, std::atomic<double>& offset, int x1, int y1, int x2, int y2,
             std::atomic<bool>& said, const char* what) {
    // Equal x would divide by zero below.
    if (x1 == x2) {
        dev::LogOnce(said, "%s with equal points: the scale is kept", what);
        return;
    }
    const double slope = static_cast<double>(y2 - y1) / static_cast<double>(x2 - x1);
    gain = slope;
    // Points (4000, 0) and (20000, 100) give gain 0.00625 and offset -25, so x = 12000 yields 50.
    offset = y1 - slope * x1;
}

// Shared by all records: after one record has logged its message, the others stay silent.
std::atomic<bool> aiSetValueSaid{false}, aiScaleSaid{false}, aoSetValueSaid{false}, aoScaleSaid{false};

}  // namespace

// ---- ZRFai ----

double ZRFai::Value() const {
    // The raw word counts as unsigned: 0xFFFF is 65535, not -1.
    return Raw() * gain.load() + offset.load();
}

int ZRFai::SetValue(double value) {
    // Read once, so the gain tested for 0 is the one divided by.
    const double g = gain;
    if (g == 0) {
        dev::LogOnce(aiSetValueSaid, "ZRFai::SetValue with gain 0: the raw value is kept");
        return Raw();
    }
    return StoreLow16(raw, (value - offset) / g, aiSetValueSaid, "ZRFai::SetValue");
}

void ZRFai::SetScale(int raw1, int value1, int raw2, int value2) {
    SetLine(gain, offset, raw1, value1, raw2, value2, aiScaleSaid, "ZRFai::SetScale");
}

void ZRFai::SetRawRange(int minimum, int maximum) {
    rawMinimum = static_cast<uint16_t>(minimum);
    rawMaximum = static_cast<uint16_t>(maximum);
    rawSpan = static_cast<uint16_t>(maximum - minimum);
}

int ZRFai::ToRaw(double amount) const {
    const double g = gain;
    if (g == 0) return 0;
    // The offset is left out because the amount is a difference, not a position on the scale.
    const double counts = std::trunc(amount / g);
    // Also answers 0 for a result that does not fit an int, as that cast would be undefined.
    if (!std::isfinite(counts) || std::fabs(counts) > 2147483647.0) return 0;
    return static_cast<int>(counts);
}

// ---- ZRFao ----

int ZRFao::SetValue(double value) {
    return StoreLow16(raw, value * gain.load() + offset.load(), aoSetValueSaid, "ZRFao::SetValue");
}

void ZRFao::SetScale(int value1, int raw1, int value2, int raw2) {
    SetLine(gain, offset, value1, raw1, value2, raw2, aoScaleSaid, "ZRFao::SetScale");
}

// ---- ZRFdelay ----

void ZRFdelay::Set(bool value) {
    const uint8_t v = value ? 1 : 0;
    // Only a change starts a delay; repeating the same value does not extend it.
    if (v != input) {
        if (!value && delays.offDelay != 0) {
            // With an off delay of 200 ms, Get still answers true for 200 ms after the fall. If
            // the input returns within that time, the gap never shows.
            deadline = dev::PerfCounter() + dev::MsToCounts(delays.offDelay);
            held = 1;
        } else if (value && delays.onDelay != 0) {
            deadline = dev::PerfCounter() + dev::MsToCounts(delays.onDelay);
            held = 0;
        }
    }
    input = v;
}

bool ZRFdelay::Get() {
    if (deadline == 0) return input != 0;
    if (dev::PerfCounter() < deadline) return held != 0;
    deadline = 0;
    return input != 0;
}

// ---- PerfTimer ----

void PerfTimer::Start(bool running) {
    start = running ? dev::PerfCounter() : 0;
}

int64_t PerfTimer::ElapsedMs() {
    if (start == 0) return 0;
    last = dev::PerfCounter();
    return dev::CountsToMs(last - start);
}

bool PerfTimer::Expired(int64_t ms) {
    // The start is left alone, so time spent on hold still counts.
    if (hold) return false;
    if (start == 0) {
        Start(true);
        return false;
    }
    if (ElapsedMs() < ms) return false;
    // Relies on ElapsedMs having just set `last`. A 100 ms timer polled at 130 ms records 130 ms
    // and is next due at 230 ms.
    period = last - start;
    start = last;
    return true;
}

bool PerfTimer::ElapsedWhile(bool condition, int64_t ms) {
    if (condition) return Expired(ms);
    // A single poll with the condition false restarts the whole wait.
    Start(false);
    return false;
}
