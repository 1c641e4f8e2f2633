/*
 * Computes a scaled control output from a setpoint, an input and a feed-forward value, and records
 * and publishes each step for the monitors. Compute stores and scales the inputs, then Step runs
 * ComputeTerms if enabled, RecordHistory and Publish, in that order, so that history and monitors
 * see the finished step. The integral, the previous error and the last output carry over from step
 * to step, so the calls must come from one thread. Only the words in shown_ are meant for readers
 * on other threads.
 */
#include "devices/base/zrpid.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <type_traits>

#include "devices/base/device_log.h"
#include "devices/base/monitor_list.h"
#include "devices/base/perf_counter.h"
#include "frameworklib/log/zrf_log.h"

// Publish copies Shown bit by bit into 64-bit words, which needs a trivially copyable type that
// fills whole words.
static_assert(std::is_trivially_copyable_v<ZRPID::Shown> && sizeof(ZRPID::Shown) % sizeof(uint64_t) == 0);

namespace {

MonitorList<ZRPID>& Controllers() {
    static MonitorList<ZRPID> list;
    return list;
}

std::atomic<bool> scaleSaid{false};

// gain and offset of the line that takes x1 to y1 and x2 to y2; equal x keep both.
void SetLine(double& gain, double& offset, double x1, double y1, double x2, double y2, const char* what) {
    if (x1 == x2) {
        dev::LogOnce(scaleSaid, "%s with equal points: the scale is kept", what);
        return;
    }
    // Example: 4 to 0 and 20 to 100 give gain 6.25 and offset -25, so 12 becomes 50.
    gain = (y2 - y1) / (x2 - x1);
    offset = y1 - gain * x1;
}

}  // namespace

std::vector<ZRPID*> PidList() {
    return Controllers().Entries();
}

ZRPID::ZRPID(const char* name) {
    SetName(name);
}

ZRPID::~ZRPID() {
    Controllers().Remove(this);
}

void ZRPID::SetName(const char* name) {
    if (name == nullptr || Controllers().Contains(this)) return;
    name_ = std::string(name).substr(0, kNameLength);
    char source[64];
    std::snprintf(source, sizeof source, "PID: %s", name_.c_str());
    logSource = RegisterLogSource(GetLog(), source);
    Controllers().Add(
        this, [](const ZRPID&) { return false; }, "ZRPID");
}

void ZRPID::SetOutputLimits(double minimum, double maximum) {
    outputMinimum = minimum;
    outputMaximum = maximum;
}

void ZRPID::SetSetpoint(double value) {
    setpoint = value;
    // Scaled with the input scale in force now. A later SetInputScale does not touch this value,
    // so set the scale first or set the setpoint again.
    scaledSetpoint = value * inputGain + inputOffset;
}

void ZRPID::SetInputScale(double x1, double y1, double x2, double y2) {
    SetLine(inputGain, inputOffset, x1, y1, x2, y2, "ZRPID input scale");
}

void ZRPID::SetFeedForwardScale(double x1, double y1, double x2, double y2) {
    SetLine(feedForwardGain, feedForwardOffset, x1, y1, x2, y2, "ZRPID feed-forward scale");
}

void ZRPID::SetOutputScale(double y1, double x1, double y2, double x2) {
    SetLine(outputGain, outputOffset, x1, y1, x2, y2, "ZRPID output scale");
}

double ZRPID::Compute(double value, double forward) {
    input = value;
    scaledInput = value * inputGain + inputOffset;
    feedForward = forward;
    scaledFeedForward = forward * feedForwardGain + feedForwardOffset;
    return Step();
}

void ZRPID::ComputeTerms() {
    error = scaledSetpoint - scaledInput;
    feedForwardTerm = scaledFeedForward * kf;
    // Inside the dead band the error counts as 0, so the integral holds its value instead of
    // growing.
    if (std::fabs(deadBand) > std::fabs(error)) error = 0;
    proportionalTerm = error * kp;
    // std::clamp requires integralMinimum not to exceed integralMaximum.
    integralTerm = std::clamp(integralTerm + error * ki, integralMinimum, integralMaximum);
    // Zero on either side counts as a crossing, so a step from 0 to 5 does too. The integral is
    // then cleared before the sum, including what this step added.
    const bool crossed = (previousError <= 0 && error >= 0) || (previousError >= 0 && error <= 0);
    if (resetOnSignChange && crossed) integralTerm = 0;
    // The change is per step, not per unit of time, and derivativeFactor starts at 0, which keeps
    // this term at 0 until it is set.
    derivativeTerm = (error - previousError) * derivativeFactor * kd;
    const double sum = proportionalTerm + feedForwardTerm + integralTerm + derivativeTerm;
    output = std::max(std::min(sum, outputMaximum), outputMinimum);
    scaledOutput = output * outputGain + outputOffset;
    previousError = error;
    const int64_t now = dev::PerfCounter();
    countsSinceLastStep = now - lastStep;
    lastStep = now;
}

double ZRPID::Step() {
    if (enable) ComputeTerms();
    RecordHistory();
    Publish();
    return scaledOutput;
}

ZRPID::Sample ZRPID::Terms() const {
    return {scaledInput,      scaledFeedForward, error,          output,
            proportionalTerm, integralTerm,      derivativeTerm, feedForwardTerm};
}

void ZRPID::Publish() {
    const auto words =
        std::bit_cast<std::array<uint64_t, kShownWords>>(Shown{Terms(), kp, ki, kd, kf, countsSinceLastStep});
    for (size_t k = 0; k < kShownWords; ++k) shown_[k].store(words[k], std::memory_order_relaxed);
}

ZRPID::Shown ZRPID::Published() const {
    std::array<uint64_t, kShownWords> words;
    for (size_t k = 0; k < kShownWords; ++k) words[k] = shown_[k].load(std::memory_order_relaxed);
    return std::bit_cast<Shown>(words);
}

void ZRPID::RecordHistory() {
    // Read once, because another thread may set it to 0 and WriteSample divides by it.
    const int32_t period = historyPeriodMs;
    if (period <= 0 || historyFrozen) return;
    reading = dev::PerfCounter();
    // The first call only starts the clock and records nothing.
    if (lastSample == 0) {
        lastSample = reading;
        return;
    }
    const int64_t elapsedMs = dev::CountsToMs(reading - lastSample);
    if (elapsedMs < period) return;
    sampleInterval = reading - lastSample;
    lastSample = reading;
    // One sample for each full period passed: 350 ms at a period of 100 write three copies of the
    // current terms. Time spent frozen is filled in the same way.
    int64_t count = std::max<int64_t>(1, elapsedMs / period);
    if (count > kHistory) {  // the ring holds the last 350 of them
        // Skipped samples still advance the count, so ring positions and second marks keep step
        // with time: of 400 due, 50 are only counted and 350 written.
        samplesRecorded += static_cast<int32_t>(count - kHistory);
        count = kHistory;
    }
    for (int64_t k = 0; k < count; ++k) WriteSample(period);
}

void ZRPID::WriteSample(int32_t periodMs) {
    const int32_t recorded = samplesRecorded;
    const size_t at = static_cast<size_t>(recorded % kHistory);
    history_[at] = Terms();
    // A period longer than a second puts every sample on a whole second.
    const int32_t perSecond = 1000 / periodMs;
    secondMarks_[at] = perSecond == 0 || recorded % perSecond == 0 ? 1 : 0;
    samplesRecorded = recorded + 1;
}

void ZRPID::Reset() {
    proportionalTerm = 0;
    integralTerm = 0;
    derivativeTerm = 0;
    samplesRecorded = 0;
    Publish();
}

void ZRPID::LogState() const {
    // IN and set are unscaled while err is in scaled units. The working fields are read directly,
    // so call this on the stepping thread.
    LogPrintf(GetLog(), logSource,
              "IN: %5.2f, OUT: %5.2f, set: %5.2f, err: %5.2f(p=%5.2f,i=%5.2f,d=%5.2f,ff=%5.2f)", input,
              output, setpoint.load(), error, proportionalTerm, integralTerm, derivativeTerm,
              feedForwardTerm);
}
