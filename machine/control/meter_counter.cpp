#include "machine/control/meter_counter.h"

namespace {

constexpr double kMillimetresPerInch = 25.4;
constexpr double kMillimetresPerMetre = 1000.0;

}  // namespace

void WrapCounter::SetRange(int64_t range) {
    range_ = range > 2 ? range : kDefaultRange;
}

void WrapCounter::Prime(int64_t raw) {
    last_ = raw;
}

void WrapCounter::Feed(int64_t raw) {
    int64_t step = (raw - last_) % range_;
    if (step > range_ / 2) step -= range_;
    if (step < -range_ / 2) step += range_;
    total_ += step;
    last_ = raw;
}

void MeterCounter::Start(std::atomic<float>* target, int64_t encoderRange, int32_t encoder) {
    std::lock_guard lock(mutex_);
    counter_.SetRange(encoderRange);
    target_ = target;
    startMetres_ = target != nullptr ? target->load() : 0.0f;
    counter_.Prime(encoder);
    origin_ = counter_.Total();
    active_ = true;
}

void MeterCounter::Update(int32_t encoder, double resolution) {
    std::lock_guard lock(mutex_);
    if (target_ == nullptr) return;
    counter_.Feed(encoder);
    // A resolution that is not positive cannot turn counts into metres: the target stays.
    if (!(resolution > 0)) return;
    const double counts = static_cast<double>(counter_.Total() - origin_);
    const double metres = counts * kMillimetresPerInch / resolution / kMillimetresPerMetre;
    target_->store(static_cast<float>(startMetres_ + metres));
}

void MeterCounter::Reset() {
    std::lock_guard lock(mutex_);
    if (target_ != nullptr) target_->store(0.0f);
    startMetres_ = 0;
    origin_ = counter_.Total();
}

bool MeterCounter::Active() const {
    std::lock_guard lock(mutex_);
    return active_;
}
