#pragma once
// The media-length counter: metres of belt travel counted from the Y encoder into a target value (the
// counters' metres), across the wraps of the encoder's raw count.
//
// Threads: started by the initialisation, updated by the timed-events supervision and reset by the
// panel; the state is guarded by a mutex, the target is an atomic.
#include <atomic>
#include <cstdint>
#include <mutex>

// Turns an encoder count that wraps from its highest value to its lowest (a signed count of limited
// range) into an unbounded position. A step larger than a quarter of the range is a wrap when the sign
// changes from positive to negative (one more turn) or back (one less); any other such jump (a counter
// reset) keeps the distance already counted.
class WrapCounter {
  public:
    static constexpr int64_t kDefaultRange = 0xFFFFFFFF;

    // Counts from -max to max: range 2 x max + 1. A negative max keeps the range.
    void SetRange(int64_t max);
    // Sets the position; the raw count is taken as the position within the range.
    void Set(int64_t value);
    int64_t Update(int32_t raw);
    int64_t Position() const { return position_; }
    int32_t Turns() const { return turns_; }
    int32_t Last() const { return last_; }
    int64_t Range() const { return range_; }
    int64_t Threshold() const { return threshold_; }

  private:
    int32_t turns_ = 0;
    int32_t last_ = 0;
    int64_t range_ = kDefaultRange;
    int64_t threshold_ = kDefaultRange / 4;
    int64_t position_ = 0;
    int64_t offset_ = 0;
};

class MeterCounter {
  public:
    // `encoderRange`: the drive's highest count ("EncoderRange"); 0 keeps the full 32-bit range.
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
