/*
 * Turns the host's command word into a motion state and moves position_ with time. afterFrame
 * takes new commands and step advances the running motion by the elapsed seconds; both end in
 * publish, which rebuilds the two sent PDOs from the fields. One motion runs at a time, held in
 * motion_, and an error stops it and blocks further moves until it is cleared. Public methods lock
 * mutex_; the private helpers don't, so the setters call publish with it held.
 */
#include "simulators/canopen/ktb_motor_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace sim {

namespace {

constexpr uint16_t kMotor = 0x2071;
// Command bits.
constexpr int kRelative = 0, kAbsolute = 1, kStartJog = 2, kStopJog = 3, kHome = 4, kRun = 6, kReset = 7,
              kAbort = 8, kSetEncoder = 10;
// Board errors.
constexpr uint8_t kLimitHigh = 1, kLimitLow = 2, kBelowSoftLimit = 11, kAboveSoftLimit = 12, kNotReady = 15,
                  kNotHomed = 21;
constexpr uint16_t kLimitsEnabled = 0x0080;

bool bit(uint64_t word, int n) {
    return (word >> n) & 1;
}

}  // namespace

KtbMotorModel::KtbMotorModel(KtbModelSettings board, KtbMotorSettings motor)
    : KtbBoardModel(std::move(board)), motor_(motor) {}

void KtbMotorModel::afterBoot() {
    // position_ and referenced_ survive a boot. Clearing lastCommand_ makes a bit that is on in
    // the next command word count as a rising edge.
    motion_ = Motion::None;
    error_ = parameter_ = 0;
    lastCommand_ = 0;
    publish();
}

void KtbMotorModel::afterFrame(const Frame&, NodeIo&) {
    takeCommands();
    publish();
}

void KtbMotorModel::step(NodeIo& io) {
    const TimePoint now = io.now();
    // The first step only sets the time base and moves nothing; a clock that goes back counts as
    // no time.
    const double seconds =
        ticked_ ? std::max(0.0, std::chrono::duration<double>(now - lastTick_).count()) : 0.0;
    ticked_ = true;
    lastTick_ = now;
    advance(seconds);
    publish();
}

int32_t KtbMotorModel::speedWord() const {
    // Bits 16-30, so 0 to 32767; bit 31 is masked off because it holds the jog direction. A low
    // half of 0x83E80044 is "Run" and "Start Jog" at 1000 in reverse.
    return static_cast<int32_t>((receivedLocked(1) >> 16) & 0x7FFF);
}

// The commands at their rising edges, in the order the board takes them.
void KtbMotorModel::takeCommands() {
    const uint64_t received = receivedLocked(1);
    const auto command = static_cast<uint16_t>(received);
    // Going from 0x0040 to 0x0041 leaves 0x0001, the relative move alone. lastCommand_ records
    // ignored bits too, so a bit held while ignored starts nothing when the mask is lifted.
    const auto rising = static_cast<uint16_t>(command & ~lastCommand_ & ~ignored_);
    lastCommand_ = command;
    if (ignored_ == kAllCommands) return;
    if (bit(rising, kReset)) error_ = parameter_ = 0;
    const bool run = bit(command, kRun);
    // Stops come before starts, so an abort and a new move in one word end the old motion and
    // begin the new one.
    if (motion_ == Motion::SetEncoder && !bit(command, kSetEncoder)) stop();
    if ((!run && motion_ != Motion::SetEncoder) || bit(rising, kAbort)) stop();
    if (bit(rising, kStopJog) && motion_ == Motion::Jog) stop();
    if (bit(rising, kSetEncoder)) {
        // Works without a ready driver and with an error standing, and leaves referenced_ as it
        // was. The return drops any move edge in the same word.
        position_ = static_cast<int32_t>(received >> 32);
        start(Motion::SetEncoder);
        return;
    }
    const bool moveCommand =
        (rising & (1u << kRelative | 1u << kAbsolute | 1u << kStartJog | 1u << kHome)) != 0;
    // The edge is used up even when an error blocks the move: after a reset the host must drop the
    // bit and raise it again. A reset edge in the same word has already cleared the error.
    if (!moveCommand || error_ != 0) return;
    if (failError_ != 0) {
        fail(failError_, failParameter_);
        failError_ = failParameter_ = 0;
        return;
    }
    if (!run || !driverReady()) {
        fail(kNotReady);
        return;
    }
    const auto target = static_cast<int32_t>(received >> 32);
    // With several edges at once the first match wins: jog, home, absolute, relative.
    if (bit(rising, kStartJog)) {
        velocity_ = bit(received, 31) ? -speedWord() : speedWord();
        start(Motion::Jog);
    } else if (bit(rising, kHome)) {
        start(onHomeSwitch() ? Motion::HomeLeave : Motion::HomeSearch);
    } else if (bit(rising, kAbsolute) && !referenced_) {
        fail(kNotHomed);
    } else {
        // At position 200 a relative 500 gives target 700, an absolute 500 gives 500. The speed
        // word's sign bit is not used here; the direction comes from the side the target lies on.
        target_ = bit(rising, kAbsolute) ? target : position_ + target;
        const int32_t speed = speedWord() != 0 ? speedWord() : static_cast<int32_t>(u32(kMotor, 5));
        velocity_ = target_ >= position_ ? speed : -speed;
        start(Motion::Move);
    }
}

void KtbMotorModel::start(Motion motion) {
    motion_ = motion;
}

void KtbMotorModel::fail(uint8_t error, uint8_t parameter) {
    stop();
    error_ = error;
    parameter_ = parameter;
}

bool KtbMotorModel::onHomeSwitch() const {
    bool active = position_ <= motor_.homeSwitchAt;
    if (motor_.turn > 0) {
        // The double fmod brings a negative position into the range from 0 up to turn. With turn
        // 1000, homeZone 100 and homeSwitchAt -20, positions -50 and 1950 both give 950, which is
        // -50 from the turn's end and so inside -100 to -20.
        const double within = std::fmod(std::fmod(position_, motor_.turn) + motor_.turn, motor_.turn);
        active = within - motor_.turn >= -motor_.homeZone && within - motor_.turn <= motor_.homeSwitchAt;
    }
    const bool inverted = motor_.ktb196 && u32(kMotor, 40) != 0;
    return active != inverted;
}

void KtbMotorModel::advance(double seconds) {
    switch (motion_) {
        case Motion::Jog:
            position_ += velocity_ * seconds;
            break;
        case Motion::HomeSearch:
            position_ -= u32(kMotor, 12) * seconds;
            if (onHomeSwitch()) motion_ = Motion::HomeLeave;
            break;
        case Motion::HomeLeave:
            position_ += u32(kMotor, 13) * seconds;
            if (!onHomeSwitch()) {
                position_ = 0;
                referenced_ = true;
                stop();
            }
            break;
        case Motion::Move: {
            const double next = position_ + velocity_ * seconds;
            // The axis lands on the target instead of passing it: from 95 at 100 counts per
            // second, 0.1 s would give 105, but a target of 100 holds it at 100.
            const bool reached = velocity_ >= 0 ? next >= target_ : next <= target_;
            position_ = reached ? target_ : next;
            if (reached) stop();
            break;
        }
        default:
            return;
    }
    checkLimits();
}

bool KtbMotorModel::checkLimits() {
    // The sign check lets a jog away from a switch run while the axis still stands on it.
    if (motion_ == Motion::Jog && velocity_ > 0 && position_ >= motor_.upperSwitchAt) {
        fail(kLimitHigh);
        return true;
    }
    if (motion_ == Motion::Jog && velocity_ < 0 && position_ <= motor_.lowerSwitchAt) {
        fail(kLimitLow);
        return true;
    }
    if (!(u32(kMotor, 3) & kLimitsEnabled) || motion_ == Motion::None) return false;
    const auto lower = static_cast<int32_t>(u32(kMotor, 17));
    const auto upper = static_cast<int32_t>(u32(kMotor, 18));
    if (position_ < lower) {
        // Put back on the limit itself, which counts as inside, so a later move can lead away from
        // it without failing at once.
        position_ = lower;
        fail(kBelowSoftLimit);
        return true;
    }
    if (position_ > upper) {
        position_ = upper;
        fail(kAboveSoftLimit);
        return true;
    }
    return false;
}

void KtbMotorModel::publish() {
    const bool execute = motion_ != Motion::None;
    const auto position = static_cast<int32_t>(std::lround(position_));
    // A referenced axis moving at position 1000, with power and no error, gives
    // 0x000003E800001001.
    uint64_t status = uint64_t{execute} | uint64_t{error_ != 0} << 2 | uint64_t{referenced_} << 12 |
                      uint64_t{!powerPresent_} << 13 | uint64_t{error_} << 16 | uint64_t{parameter_} << 24 |
                      uint64_t{static_cast<uint32_t>(position)} << 32;
    setSentLocked(1, status);
    const int firmware = std::atoi(softwareLocked().c_str());
    // 103 gives bit 16 and 104 gives bit 21; a version text without a leading number reads as 0
    // and gives bit 16.
    const int readyBit = firmware < 104 || firmware == 9999 ? 16 : 21;
    const bool ready = driverReady();
    uint64_t inputs = motor_.ktb196 ? (inputs_ & 0x7u) : inputs_;
    inputs |= uint64_t{onHomeSwitch()} << 17;
    if (!motor_.ktb196) {
        inputs |= uint64_t{auxIn_} << 16 | uint64_t{position_ >= motor_.upperSwitchAt} << 18 |
                  uint64_t{position_ <= motor_.lowerSwitchAt} << 19 | uint64_t{temperature_} << 32 |
                  uint64_t{humidity_} << 40;
    }
    if (ready) inputs |= uint64_t{1} << readyBit;
    setSentLocked(2, inputs);
}

// ---- Read-outs and settings ----

int32_t KtbMotorModel::position() const {
    std::lock_guard lock(mutex_);
    return static_cast<int32_t>(std::lround(position_));
}

bool KtbMotorModel::referenced() const {
    std::lock_guard lock(mutex_);
    return referenced_;
}

bool KtbMotorModel::moving() const {
    std::lock_guard lock(mutex_);
    return motion_ != Motion::None;
}

void KtbMotorModel::setPosition(int32_t position) {
    std::lock_guard lock(mutex_);
    position_ = position;
    publish();
}

void KtbMotorModel::setDriverPower(bool present) {
    std::lock_guard lock(mutex_);
    powerPresent_ = present;
    if (!present) stop();
    publish();
}

void KtbMotorModel::setDriverReady(bool ready) {
    std::lock_guard lock(mutex_);
    driverReady_ = ready;
    if (!ready) stop();
    publish();
}

void KtbMotorModel::setInputs(uint16_t inputs) {
    std::lock_guard lock(mutex_);
    inputs_ = inputs;
    publish();
}

void KtbMotorModel::setAuxIn(bool on) {
    std::lock_guard lock(mutex_);
    auxIn_ = on;
    publish();
}

void KtbMotorModel::setEnvironment(uint8_t temperature, uint8_t humidity) {
    std::lock_guard lock(mutex_);
    temperature_ = temperature;
    humidity_ = humidity;
    publish();
}

void KtbMotorModel::failNextCommand(uint8_t error, uint8_t parameter) {
    std::lock_guard lock(mutex_);
    // Stays armed until a move command arrives with no error standing, then is used once, ahead of
    // the readiness check. An error of 0 disarms it.
    failError_ = error;
    failParameter_ = parameter;
}

void KtbMotorModel::ignoreCommands(uint16_t mask) {
    std::lock_guard lock(mutex_);
    ignored_ = mask;
}

uint16_t KtbMotorModel::commandWord() const {
    std::lock_guard lock(mutex_);
    return static_cast<uint16_t>(receivedLocked(1));
}

uint16_t KtbMotorModel::outputs() const {
    std::lock_guard lock(mutex_);
    return static_cast<uint16_t>(receivedLocked(2));
}

uint8_t KtbMotorModel::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

}  // namespace sim
