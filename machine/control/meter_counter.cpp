/*
 * Derives metres of travel from a wrapping encoder count and publishes them in an atomic target.
 * Start records the target's present value and the present position as origin, Update writes the
 * start value plus the distance since that origin, and Reset zeroes both the target and the start
 * value. Before Start has given a target, Update does nothing.
 */
#include "machine/control/meter_counter.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr double kMillimetresPerInch = 25.4;
constexpr double kMillimetresPerMetre = 1000.0;

}  // namespace

void WrapCounter::SetRange(int64_t max) {
    // Far beyond any encoder; keeps 2 x max + 1 and the positions built from it within 64 bits.
    constexpr int64_t kLargest = int64_t{1} << 40;
    if (max < 0) return;
    range_ = 2 * std::min(max, kLargest) + 1;
    threshold_ = range_ / 4;
}

void WrapCounter::Set(int64_t value) {
    position_ = value;
    turns_ = static_cast<int32_t>(value / range_);
    last_ = static_cast<int32_t>(value % range_);
}

int64_t WrapCounter::Update(int32_t raw) {
    const int64_t d = std::abs(int64_t{last_} - raw);
    if (d > threshold_) {
        // For a maximum of 1000 the range is 2001 and the threshold 500. Going from 990 to -1000
        // is a jump of 1990, so one turn is added and the position becomes 2001 - 1000 = 1001,
        // which is 11 counts further on.
        if (last_ > 0 && raw < 0)
            ++turns_;
        else if (last_ < 0 && raw > 0)
            --turns_;
        else
            offset_ += last_;
    }
    last_ = raw;
    position_ = int64_t{turns_} * range_ + raw + offset_;
    return position_;
}

void MeterCounter::Start(std::atomic<float>* target, int64_t encoderRange, int32_t encoder) {
    std::lock_guard lock(mutex_);
    if (encoderRange > 0) counter_.SetRange(encoderRange);
    target_ = target;
    startMetres_ = target != nullptr ? target->load() : 0.0f;
    counter_.Set(encoder);
    origin_ = counter_.Position();
    active_ = true;
}

void MeterCounter::Update(int32_t encoder, double resolution) {
    std::lock_guard lock(mutex_);
    if (target_ == nullptr) return;
    counter_.Update(encoder);
    // A resolution that is not positive cannot turn counts into metres: the target stays.
    if (!(resolution > 0)) return;
    const double counts = static_cast<double>(counter_.Position() - origin_);
    // At 1000 counts per inch, 10000 counts are 254 mm, or 0.254 m.
    const double metres = counts * kMillimetresPerInch / resolution / kMillimetresPerMetre;
    target_->store(static_cast<float>(startMetres_ + metres));
}

void MeterCounter::Reset() {
    std::lock_guard lock(mutex_);
    if (target_ != nullptr) target_->store(0.0f);
    startMetres_ = 0;
    origin_ = counter_.Position();
}

bool MeterCounter::Active() const {
    std::lock_guard lock(mutex_);
    return active_;
}
