#pragma once
// The media-length counter: metres of belt travel counted from the Y encoder into a target value (the
// counters' metres), across the wraps of the encoder's raw count.
//
// Threads: started by the initialisation, updated by the timed-events supervision and reset by the
// panel; the state is guarded by a mutex, the target is an atomic.
#include <atomic>
#include <cstdint>
#include <mutex>

// Extends a raw count that wraps within a range to a 64-bit total: each step is taken the short way
// round, so a count that passes the end of its range goes on counting.
class WrapCounter {
  public:
    static constexpr int64_t kDefaultRange = int64_t{1} << 32;

    // A range of 2 or less keeps the default (the full 32-bit range).
    void SetRange(int64_t range);
    void Prime(int64_t raw);
    void Feed(int64_t raw);
    int64_t Total() const { return total_; }

  private:
    int64_t range_ = kDefaultRange;
    int64_t last_ = 0;
    int64_t total_ = 0;
};

class MeterCounter {
  public:
    // `encoderRange` 0 keeps the full 32-bit range.
    void Start(std::atomic<float>* target, int64_t encoderRange, int32_t encoder);
    // `resolution`: the belt encoder's counts per inch.
    void Update(int32_t encoder, double resolution);
    void Reset();
    bool Active() const;

  private:
    mutable std::mutex mutex_;
    bool active_ = false;
    WrapCounter counter_;
    std::atomic<float>* target_ = nullptr;
    float startMetres_ = 0;
    int64_t origin_ = 0;
};
