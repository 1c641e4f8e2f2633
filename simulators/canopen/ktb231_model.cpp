/*
 * Simulates a controller that recomputes its state at every application tick and packs it into
 * three sent data objects. step() takes set point, run and reset bits from received PDO 2, derives
 * errors and the running state, and calls publish(). The setters for errors and temperatures
 * publish at once, but the run state and the overtemperature check follow only at the next step.
 * The inherited mutex guards all of it, and step() and publish() expect it to be held.
 */
#include "simulators/canopen/ktb231_model.h"

namespace sim {

namespace {

constexpr uint16_t kIoObject = 0x2011;
constexpr uint16_t kPidObject = 0x2012;
constexpr uint8_t kAlarmLimitSub = 25;
constexpr uint16_t kErrorMask = 0x7FFF;

bool bit(uint64_t value, int n) {
    return (value >> n) & 1;
}

}  // namespace

KtbModelSettings ktb231Model(uint8_t node, std::string software) {
    KtbModelSettings s = ktbBoard(node, "KT231 TEMP PID", std::move(software), 4, 2);
    // Both ends of the sub-index range are included.
    const auto add = [&](uint16_t index, int first, int last, const char* type, long long value = 0) {
        for (int sub = first; sub <= last; ++sub) s.objects += ktbObjectLine(index, sub, type, "rw", value);
    };
    add(kIoObject, 8, 11, "u8");
    add(kIoObject, 16, 16, "u16");
    add(kIoObject, 18, 19, "u16");
    add(kIoObject, 40, 55, "u8");  // latch modes, latch times
    add(kIoObject, 62, 62, "u8");
    add(kIoObject, 64, 64, "u8");
    add(kPidObject, 1, 3, "i16");  // Kp, Ki, Kd
    add(kPidObject, 4, 6, "u16");
    add(kPidObject, 8, 9, "u16");
    add(kPidObject, 14, 15, "u8");
    add(kPidObject, 16, 24, "u16");
    // A limit of 0 would raise the alarm at the first tick, since the auxiliary probe starts at
    // 200.
    add(kPidObject, kAlarmLimitSub, kAlarmLimitSub, "u16", Ktb231Model::kDefaultAlarmLimit);
    add(kPidObject, 26, 27, "u16");
    add(kPidObject, 28, 28, "u8");  // analog output configuration
    add(kPidObject, 29, 33, "u16");
    add(kPidObject, 37, 37, "u8");  // configuring (0) or configured (1)
    return s;
}

Ktb231Model::Ktb231Model(uint8_t node, std::string software)
    : KtbBoardModel(ktb231Model(node, std::move(software))) {}

void Ktb231Model::raiseErrors(uint16_t word) {
    std::lock_guard lock(mutex_);
    // Errors accumulate and stay until a reset request in step() clears them.
    errors_ |= word;
    publish();
}

void Ktb231Model::setTemperatures(int16_t main, int16_t aux) {
    std::lock_guard lock(mutex_);
    main_ = main;
    aux_ = aux;
    publish();
}

uint16_t Ktb231Model::errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

bool Ktb231Model::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

int Ktb231Model::alarmResets() const {
    std::lock_guard lock(mutex_);
    return resets_;
}

void Ktb231Model::step(NodeIo&) {
    // Bits 0-15 are the set point, bit 32 is run and bit 33 alarm reset: 0x1000000FA means run at
    // 250.
    const uint64_t command = receivedLocked(2);
    const auto setPoint = static_cast<int16_t>(command & 0xFFFF);
    // Compared as signed numbers, so a negative temperature stays below the limit. The limit is
    // read anew each time and a download of it takes effect at the next tick.
    const bool overtemperature = aux_ >= static_cast<int32_t>(u32(kPidObject, kAlarmLimitSub));
    if (overtemperature) errors_ |= kAuxOvertemperature;
    const bool reset = bit(command, 33);
    // Only the rising edge of the request counts. A bit that stays set must drop before it can
    // clear a later alarm.
    if (reset && !resetHeld_ && (errors_ & kErrorMask) != 0) {
        ++resets_;
        // With 0x0041 and the probe at the limit, 0x0040 remains and the alarm stays on.
        errors_ = overtemperature ? kAuxOvertemperature : 0;
    }
    resetHeld_ = reset;
    // Evaluated after the reset, so a cleared board can run again in the same tick.
    const bool alarm = (errors_ & kErrorMask) != 0;
    running_ = bit(command, 32) && setPoint != 0 && !alarm;
    publish();
}

void Ktb231Model::publish() {
    const bool alarm = (errors_ & kErrorMask) != 0;
    // Set point 250 at a main temperature of 200 gives 50, and the controller word 0x00320032.
    const int16_t error =
        running_ ? static_cast<int16_t>(static_cast<int16_t>(receivedLocked(2) & 0xFFFF) - main_) : 0;
    // The step through uint16_t stops a negative temperature from spreading sign bits over the
    // neighbouring fields.
    const uint64_t temperatures =
        uint64_t{static_cast<uint16_t>(main_)} | uint64_t{static_cast<uint16_t>(aux_)} << 16;
    const uint64_t status = uint64_t{errors_} | uint64_t{running_} << 32 | uint64_t{alarm} << 33;
    // A proportional controller: Y is its P part, I and D stay 0.
    const uint64_t controller =
        uint64_t{static_cast<uint16_t>(error)} | uint64_t{static_cast<uint16_t>(error)} << 16;
    // Objects are written only on a change. After a restart they begin at 0, so the next step
    // fills them again.
    if (sentLocked(2) != temperatures) setSentLocked(2, temperatures);
    if (sentLocked(3) != status) setSentLocked(3, status);
    if (sentLocked(4) != controller) setSentLocked(4, controller);
}

}  // namespace sim
