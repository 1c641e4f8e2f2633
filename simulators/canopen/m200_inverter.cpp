/*
 * Simulates an inverter that a CANopen master sees through the object dictionary of a CanopenNode.
 * A frame goes to that node first; the code then reads the dictionary back to act on resets, saves
 * and the control word. Ticks ramp speed_ on the host's clock, and publish turns trip state, speed
 * and inputs into status objects. onPowerOn must come before onFrame and onTick, since it makes
 * node_. Public methods lock mutex_ and the private helpers expect it held, so a helper that
 * called a public method would deadlock.
 */
#include "simulators/canopen/m200_inverter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

constexpr ObjectKey kControl{0x2006, 42};
constexpr ObjectKey kReference{0x2001, 21};
constexpr ObjectKey kSpeed{0x2002, 1};
constexpr ObjectKey kStatus{0x200A, 40};
constexpr ObjectKey kInputs{0x2008, 20};
constexpr ObjectKey kAnalogIn[] = {{0x2007, 1}, {0x2007, 2}};
constexpr ObjectKey kDigitalOut{0x2012, 31};
constexpr ObjectKey kAnalogOut{0x2012, 11};
constexpr ObjectKey kStore{0x1010, 1};
constexpr uint8_t kFirstName = 79;
constexpr uint32_t kSaveSignature = 0x65766173;  // "save"

constexpr uint16_t kEnable = 0x0001, kReverse = 0x0010, kRun = 0x0020, kAuto = 0x0080, kReset = 0x2000;
constexpr uint16_t kHealthy = 0x0001, kActive = 0x0002, kZero = 0x0004, kAtFrequency = 0x0020;
constexpr uint16_t kReverseCommand = 0x1000, kReverseRun = 0x2000;

std::string objectLine(uint16_t index, int sub, const char* type, const char* access, long long value) {
    char text[80];
    std::snprintf(text, sizeof text, "object 0x%04X %d %s %s %lld\n", index, sub, type, access, value);
    return text;
}

// Packs characters 4k to 4k+3 of the name into one word, the first in the low byte. Places past
// the end are zero: "AB" gives 0x4241 for k = 0 and 0 for k = 1.
uint32_t nameWord(const std::string& name, size_t k) {
    char part[4] = {};
    if (name.size() > 4 * k) std::memcpy(part, name.data() + 4 * k, std::min<size_t>(4, name.size() - 4 * k));
    return static_cast<uint8_t>(part[0]) | static_cast<uint8_t>(part[1]) << 8 |
           static_cast<uint8_t>(part[2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(part[3])) << 24;
}

}  // namespace

NodeDescription m200Description(const M200Settings& s) {
    char head[64];
    std::snprintf(head, sizeof head, "node %u\nname Unidrive M200\nheartbeat 0\n", s.node);
    std::string text = head;
    text += "object 0x100A 0 string const \"" + s.version + "\"\n";
    text += objectLine(kStore.first, kStore.second, "u32", "rw", 0);
    text += objectLine(kControl.first, kControl.second, "u16", "rw", 0);
    text += objectLine(kReference.first, kReference.second, "i16", "rw", 0);
    text += objectLine(kSpeed.first, kSpeed.second, "i16", "ro", 0);
    text += objectLine(kStatus.first, kStatus.second, "u16", "ro", 0);
    text += objectLine(kInputs.first, kInputs.second, "u16", "ro", 0);
    for (const ObjectKey& key : kAnalogIn) text += objectLine(key.first, key.second, "u16", "ro", 0);
    text += objectLine(kDigitalOut.first, kDigitalOut.second, "u16", "rw", 0);
    text += objectLine(kAnalogOut.first, kAnalogOut.second, "u16", "rw", 0);
    text += objectLine(0x2005, 6, "u32", "rw", s.ratedFrequency);
    text += objectLine(0x2005, 8, "u32", "rw", s.ratedSpeed);
    text += objectLine(0x2001, 5, "i16", "rw", 0);    // jog reference
    text += objectLine(0x2002, 11, "u32", "rw", 50);  // acceleration rate
    text += objectLine(0x2002, 21, "u32", "rw", 50);  // deceleration rate
    text += objectLine(0x2008, 22, "u16", "rw", 1);
    text += objectLine(0x2831, 2, "u32", "rw", 0);
    text += objectLine(0x2831, 3, "u32", "rw", 0);
    text += objectLine(0x2101, 14, "u32", "rw", 0);
    for (size_t k = 0; k < 4; ++k)
        text += objectLine(0x200B, static_cast<int>(kFirstName + k), "u32", "rw", nameWord(s.storedName, k));
    ParseResult parsed = parseNodeDescription(text);
    return parsed.description ? *parsed.description : NodeDescription{};
}

M200Inverter::M200Inverter(M200Settings settings) : settings_(std::move(settings)) {}

void M200Inverter::onPowerOn(NodeIo& io) {
    std::lock_guard lock(mutex_);
    node_ = std::make_unique<CanopenNode>(m200Description(settings_));
    node_->onPowerOn(io);
    // Follows the node's own power-on, so that the saved values replace the defaults of the
    // description.
    restoreStored();
    tripped_ = false;
    speed_ = 0;
    publish();
}

void M200Inverter::restoreStored() {
    for (const auto& [key, bytes] : stored_) node_->setValue(key.first, key.second, bytes);
}

void M200Inverter::onFrame(const Frame& f, NodeIo& io) {
    std::lock_guard lock(mutex_);
    node_->onFrame(f, io);
    // NMT command 0x81 (reset node) counts when it is addressed to this node or, with 0, to the
    // whole network.
    const bool resetNode = f.id == 0 && !f.rtr && f.len >= 2 && (f.data[0] == 0x81) &&
                           (f.data[1] == 0 || f.data[1] == settings_.node);
    if (resetNode) {
        restoreStored();
        speed_ = 0;
    }
    afterDownload(f);
    // The reset bit acts when it is written, however soon it is cleared again.
    const bool reset = u16(kControl.first, kControl.second) & kReset;
    // Needs a rising edge: resetBit_ follows the bit even while the trip is held, so after
    // holdTrip(false) a bit still set clears nothing until it has dropped and risen again.
    if (reset && !resetBit_ && !tripHeld_) tripped_ = false;
    resetBit_ = reset;
    publish();
}

// Picks out the start of an SDO download to this node: the top three bits of byte 0 are 1, as in
// 0x23. The index follows low byte first, then the sub-index, so 23 10 10 01 73 61 76 65 writes
// "save" to 0x1010:1.
void M200Inverter::afterDownload(const Frame& f) {
    if (f.id != 0x600 + settings_.node || f.rtr || f.error || (f.data[0] >> 5) != 1) return;
    const ObjectKey key{static_cast<uint16_t>(f.data[1] | f.data[2] << 8), f.data[3]};
    ++writes_[key];
    // The signature can remain in the object after a save; without this test a later write to
    // another object would save again.
    if (key != kStore) return;
    const auto v = node_->value(kStore.first, kStore.second);
    if (!v || v->size() != 4 ||
        (v->at(0) | v->at(1) << 8 | v->at(2) << 16 | uint32_t{v->at(3)} << 24) != kSaveSignature)
        return;
    ++saves_;
    // writes_ is never cleared, so a save takes the present value of each parameter downloaded
    // since construction. The process values are left out: a stored control word could start the
    // motor after a power-on.
    for (const auto& [written, count] : writes_) {
        if (written.first < 0x2000 || written == kControl || written == kReference ||
            written == kDigitalOut || written == kAnalogOut)
            continue;
        if (auto value = node_->value(written.first, written.second)) stored_[written] = *value;
    }
}

void M200Inverter::onTick(NodeIo& io) {
    std::lock_guard lock(mutex_);
    const TimePoint now = io.now();
    // The first tick has no earlier time to measure from and counts as zero seconds, as does a
    // clock that steps back.
    const double seconds =
        ticked_ ? std::max(0.0, std::chrono::duration<double>(now - lastTick_).count()) : 0.0;
    ticked_ = true;
    lastTick_ = now;
    const uint16_t control = u16(kControl.first, kControl.second);
    const bool running = !tripped_ && (control & (kEnable | kAuto | kRun)) == (kEnable | kAuto | kRun);
    double target = 0;
    if (running) {
        target = static_cast<int16_t>(u16(kReference.first, kReference.second));
        if (control & kReverse) target = -target;
    }
    if (tripped_) {
        speed_ = 0;
    } else {
        const double change = settings_.rampPerSecond * seconds;
        // Lands on the target once it is within one step, so the ramp never overshoots. At 5000
        // per second a 10 ms tick changes the speed by 50: from 2980 towards 3000 it goes straight
        // to 3000.
        speed_ = std::abs(target - speed_) <= change ? target : speed_ + (target > speed_ ? change : -change);
    }
    // Comes before the PDOs below, so that they carry this tick's speed and status.
    publish();
    // The event timers of its transmit PDOs 1 and 3, in milliseconds.
    for (size_t k = 0; k < kEventPdos.size(); ++k) {
        const auto timer =
            static_cast<uint16_t>(number(static_cast<uint16_t>(0x1800 + kEventPdos[k] - 1), 5));
        if (timer == 0 || now < nextEvent_[k]) continue;
        // Counts from the present tick, not from the missed deadline, so a late tick sends the PDO
        // once instead of in a burst.
        nextEvent_[k] = now + std::chrono::milliseconds(timer);
        node_->sendTpdoNow(kEventPdos[k], io);
    }
    node_->onTick(io);
}

uint32_t M200Inverter::number(uint16_t index, uint8_t sub) const {
    const auto v = node_->value(index, sub);
    uint32_t value = 0;
    for (size_t k = 0; v && k < v->size() && k < 4; ++k) value |= uint32_t{(*v)[k]} << (8 * k);
    return value;
}

void M200Inverter::publish() {
    const uint16_t control = u16(kControl.first, kControl.second);
    const auto speed = static_cast<int16_t>(std::lround(speed_));
    uint16_t status = 0;
    if (!tripped_) status |= kHealthy;
    if (!tripped_ && (control & (kEnable | kAuto | kRun)) == (kEnable | kAuto | kRun)) status |= kActive;
    if (speed == 0) status |= kZero;
    const auto reference = static_cast<int16_t>(u16(kReference.first, kReference.second));
    // Compares magnitudes because kReverse turns the sign: reference 3000 then runs at -3000 and
    // still counts as at frequency.
    if ((status & kActive) && std::abs(speed) == std::abs(reference)) status |= kAtFrequency;
    // This bit follows the control word and the next one the actual speed, so they differ while a
    // reversal ramps through zero.
    if (control & kReverse) status |= kReverseCommand;
    if (speed < 0) status |= kReverseRun;
    put(kStatus.first, kStatus.second, status);
    put(kSpeed.first, kSpeed.second, static_cast<uint16_t>(speed));
    // inputs_ has input 1 in bit 0, the object has it in bit 1: 0x05 is published as 0x0A.
    put(kInputs.first, kInputs.second, static_cast<uint16_t>(inputs_ << 1));
}

// Gives 0 before power-on and for an object that is not exactly two bytes long.
uint16_t M200Inverter::u16(uint16_t index, uint8_t sub) const {
    const auto v = node_ ? node_->value(index, sub) : std::nullopt;
    return v && v->size() == 2 ? static_cast<uint16_t>((*v)[0] | (*v)[1] << 8) : 0;
}

void M200Inverter::put(uint16_t index, uint8_t sub, uint16_t value) {
    if (node_) node_->setValue(index, sub, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
}

uint16_t M200Inverter::statusWord() const {
    std::lock_guard lock(mutex_);
    return u16(kStatus.first, kStatus.second);
}

uint16_t M200Inverter::controlWord() const {
    std::lock_guard lock(mutex_);
    return u16(kControl.first, kControl.second);
}

int16_t M200Inverter::speed() const {
    std::lock_guard lock(mutex_);
    return static_cast<int16_t>(u16(kSpeed.first, kSpeed.second));
}

std::optional<std::vector<uint8_t>> M200Inverter::value(uint16_t index, uint8_t sub) const {
    std::lock_guard lock(mutex_);
    return node_ ? node_->value(index, sub) : std::nullopt;
}

std::string M200Inverter::storedName() const {
    std::lock_guard lock(mutex_);
    std::string name;
    for (uint8_t k = 0; k < 4 && node_; ++k) {
        const auto v = node_->value(0x200B, static_cast<uint8_t>(kFirstName + k));
        if (v) name.append(v->begin(), v->end());
    }
    // A short name ends at its first zero byte; with none, find gives npos and the whole text is
    // returned.
    return name.substr(0, name.find('\0'));
}

void M200Inverter::setInputs(uint8_t inputs) {
    std::lock_guard lock(mutex_);
    inputs_ = inputs & 0x0F;
    publish();
}

// Unlike the digital inputs, the value is held in the dictionary alone, so one set before power-on
// is lost. Other input numbers are ignored.
void M200Inverter::setAnalogInput(int input, uint16_t value) {
    std::lock_guard lock(mutex_);
    if (input == 1 || input == 2) put(kAnalogIn[input - 1].first, kAnalogIn[input - 1].second, value);
}

bool M200Inverter::digitalOutput() const {
    std::lock_guard lock(mutex_);
    return u16(kDigitalOut.first, kDigitalOut.second) & 1;
}

uint16_t M200Inverter::analogOutput() const {
    std::lock_guard lock(mutex_);
    return u16(kAnalogOut.first, kAnalogOut.second);
}

// Has no effect before power-on. The status is published before the emergency goes out, so that
// healthy is already cleared when the message arrives.
void M200Inverter::trip(uint16_t code, uint8_t errorRegister) {
    std::lock_guard lock(mutex_);
    if (!node_) return;
    tripped_ = true;
    speed_ = 0;
    publish();
    node_->emitEmergency(code, errorRegister);
}

// Neither trips the drive nor clears a trip; it decides whether the next rising reset bit takes
// effect.
void M200Inverter::holdTrip(bool held) {
    std::lock_guard lock(mutex_);
    tripHeld_ = held;
}

int M200Inverter::writes(uint16_t index, uint8_t sub) const {
    std::lock_guard lock(mutex_);
    const auto it = writes_.find({index, sub});
    return it == writes_.end() ? 0 : it->second;
}

int M200Inverter::saves() const {
    std::lock_guard lock(mutex_);
    return saves_;
}

}  // namespace sim
