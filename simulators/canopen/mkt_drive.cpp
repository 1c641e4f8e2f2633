/*
 * Simulates a servo drive by running the CiA 402 state machine on top of a CanopenNode. onFrame
 * hands the frame to the node, then acts on resets, saves and control word edges; onTick steps the
 * state again, moves position_ and velocity_ by the elapsed time and publishes them with the
 * status word. Requests arrive through the dictionary, while state, position and velocity live in
 * members that publish copies into it. onPowerOn must come first, since it makes node_. Public
 * methods lock mutex_ and the private helpers expect it held.
 */
#include "simulators/canopen/mkt_drive.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sim {

namespace {

constexpr uint16_t kReadyToSwitchOn = 0x0001, kSwitchedOn = 0x0002, kOperationEnabled = 0x0004,
                   kFault = 0x0008, kVoltage = 0x0010, kQuickStopOff = 0x0020, kSwitchOnDisabled = 0x0040,
                   kRemote = 0x0200, kTargetReached = 0x0400, kModeBit12 = 0x1000;
constexpr uint16_t kNewSetpoint = 0x0010, kRelative = 0x0040, kFaultReset = 0x0080, kHalt = 0x0100;
constexpr uint32_t kSaveSignature = 0x65766173;  // "save"
constexpr ObjectKey kMarker{0x30B1, 0};
constexpr ObjectKey kNodeNumber{0x3002, 0};
constexpr double kHomeOnPositionSeconds = 0.05;

struct ObjectSpec {
    uint16_t index;
    uint8_t sub;
    const char* type;
    long long value;
};

// Objects the process data carries; they are not kept by a save.
bool processObject(ObjectKey key) {
    // A saved control word or target would bring an old command back at power-on. The marker is
    // left out so that a power cycle returns it to its configured value.
    switch (key.first) {
        case 0x6040:
        case 0x6060:
        case 0x607A:
        case 0x6081:
        case 0x6083:
        case 0x6084:
        case 0x60FF:
        case 0x30B1:
        case 0x1010:
            return true;
        default:
            return key.first < 0x2000;
    }
}

}  // namespace

NodeDescription mktDescription(const MktSettings& s) {
    char head[64];
    std::snprintf(head, sizeof head, "node %u\nname Axor MKT\nheartbeat 0\n", s.node);
    std::string text = head;
    const ObjectSpec objects[] = {
        {0x1009, 0, "u32", s.hardwareVersion},
        {0x100A, 0, "u32", s.softwareVersion},
        {0x1010, 1, "u32", 0},
        {0x3002, 0, "u32", s.node},
        {0x30B1, 0, "u16", s.marker},
        {0x306D, 0, "u32", s.terminator ? 1 : 0},
        {0x3045, 0, "u8", 0},
        {0x301F, 0, "u16", s.maxSpeed},
        {0x302A, 0, "u32", 2000},
        {0x3FFF, 1, "u32", 0},
        {0x3014, 0, "u16", 0},
        {0x3017, 0, "u16", 100},
        {0x3018, 0, "u16", 10},
        {0x6085, 0, "u32", 0},
        {0x6083, 0, "u32", 0},
        {0x6084, 0, "u32", 0},
        {0x6092, 1, "u32", 4096},
        {0x6092, 2, "u32", 1},
        {0x6067, 0, "u32", 0},
        {0x6068, 0, "u16", 0},
        {0x6007, 0, "u16", 0},
        {0x605E, 0, "u16", 0},
        {0x6098, 0, "i8", 1},
        {0x607C, 0, "i32", 0},
        {0x6099, 1, "u32", 0},
        {0x6099, 2, "u32", 0},
        {0x6040, 0, "u16", 0},
        {0x6041, 0, "u16", kSwitchOnDisabled},
        {0x6060, 0, "i8", 0},
        {0x6061, 0, "i8", 0},
        {0x6064, 0, "i32", s.position},
        {0x606C, 0, "i32", 0},
        {0x607A, 0, "i32", 0},
        {0x6081, 0, "u32", 0},
        {0x60FF, 0, "i32", 0},
        {0x60FD, 0, "u32", 0},
        {0x603F, 0, "u16", 0},
    };
    for (const ObjectSpec& o : objects) {
        char line[80];
        std::snprintf(line, sizeof line, "object 0x%04X %d %s rw %lld\n", o.index, o.sub, o.type, o.value);
        text += line;
    }
    for (int k = 0; k < 8; ++k) {
        const size_t at = 2 * static_cast<size_t>(k);
        // Two characters to an object, the first in the high byte: "AB" puts 0x4142 in 0x306E.
        // Places past the end are zero, and characters after the sixteenth are dropped.
        const auto first = at < s.storedName.size() ? static_cast<uint8_t>(s.storedName[at]) : 0;
        const auto second = at + 1 < s.storedName.size() ? static_cast<uint8_t>(s.storedName[at + 1]) : 0;
        char line[64];
        std::snprintf(line, sizeof line, "object 0x%04X 0 u16 rw %d\n", 0x306E + k, first << 8 | second);
        text += line;
    }
    ParseResult parsed = parseNodeDescription(text);
    return parsed.description ? *parsed.description : NodeDescription{};
}

MktDrive::MktDrive(MktSettings settings) : settings_(std::move(settings)), position_(settings_.position) {}

void MktDrive::onPowerOn(NodeIo& io) {
    std::lock_guard lock(mutex_);
    powerOn(io);
}

// Kept apart from onPowerOn because onTick calls it with the lock already held, and std::mutex
// cannot be taken twice by one thread. position_ is not touched, so the motor stays where it
// stood.
void MktDrive::powerOn(NodeIo& io) {
    // A saved node number takes effect here, not when it is written. Outside 1 to 127 the old
    // number stays. It is set before the node is made, so that the description carries it.
    if (auto it = stored_.find(kNodeNumber);
        it != stored_.end() && it->second[0] >= 1 && it->second[0] <= 127)
        settings_.node = it->second[0];
    node_ = std::make_unique<CanopenNode>(mktDescription(settings_));
    node_->onPowerOn(io);
    for (const auto& [key, bytes] : stored_) node_->setValue(key.first, key.second, bytes);
    state_ = State::SwitchOnDisabled;
    velocity_ = 0;
    moving_ = homing_ = homed_ = setpointAck_ = false;
    lastControl_ = 0;
    publish();
}

void MktDrive::onFrame(const Frame& f, NodeIo& io) {
    std::lock_guard lock(mutex_);
    // A reset of the node reloads the dictionary: the motor stays where it is, the marker in RAM stays.
    const bool reset = f.id == 0 && !f.rtr && f.len >= 2 && (f.data[0] == 0x81 || f.data[0] == 0x82) &&
                       (f.data[1] == 0 || f.data[1] == settings_.node);
    // Read before the node handles the frame, because a reset overwrites it.
    const auto marker = node_->value(kMarker.first, kMarker.second);
    node_->onFrame(f, io);
    if (reset) {
        for (const auto& [key, bytes] : stored_) node_->setValue(key.first, key.second, bytes);
        if (marker) node_->setValue(kMarker.first, kMarker.second, *marker);
        state_ = State::SwitchOnDisabled;
        velocity_ = 0;
        moving_ = homing_ = setpointAck_ = false;
    }
    if (f.id == 0x600 + settings_.node && !f.rtr && !f.error && (f.data[0] >> 5) == 1)
        afterDownload({static_cast<uint16_t>(f.data[1] | f.data[2] << 8), f.data[3]});
    const auto control = static_cast<uint16_t>(number(0x6040, 0));
    onControlEdges(control);
    publish();
}

void MktDrive::afterDownload(ObjectKey key) {
    ++writes_[key];
    if (key != ObjectKey{0x1010, 1} || static_cast<uint32_t>(number(0x1010, 1)) != kSaveSignature) return;
    ++saves_;
    // writes_ is never cleared, so a save stores the present value of each parameter downloaded
    // since construction, not just those changed since the last save.
    for (const auto& [written, count] : writes_) {
        if (processObject(written)) continue;
        if (auto v = node_->value(written.first, written.second)) stored_[written] = *v;
    }
}

// Edges of the control word act when the word arrives, however soon it changes again.
void MktDrive::onControlEdges(uint16_t control) {
    // A bit has risen when it is set now and was clear in the last word: 0x000F followed by 0x001F
    // gives rising 0x0010.
    const uint16_t rising = control & ~lastControl_;
    const uint16_t falling = lastControl_ & ~control;
    lastControl_ = control;
    // The reset is refused until errorCode_ is zero, which endAlarm sees to. Once it is accepted,
    // stepState below runs on the same word, so 0x0086 goes straight on to ReadyToSwitchOn.
    if ((rising & kFaultReset) && state_ == State::Fault && errorCode_ == 0) {
        state_ = State::SwitchOnDisabled;
        put(0x603F, 0, 0);
    }
    // Stepping before the setpoint test lets one word enable and start: in mode 1, 0x001F after
    // 0x0006 begins the move.
    if (state_ != State::Fault) stepState(control);
    // The displayed mode follows the requested one in onTick, so a newly written mode counts here
    // from the next tick on.
    const auto mode = static_cast<int8_t>(number(0x6061, 0));
    if (falling & kNewSetpoint) setpointAck_ = false;
    if (!(rising & kNewSetpoint) || state_ != State::OperationEnabled) return;
    if (mode == 1) {
        const auto requested = static_cast<double>(static_cast<int32_t>(number(0x607A, 0)));
        // A relative move counts from the present position, not from the last target: 500
        // requested at 1000 gives 1500, even while an earlier move is running.
        target_ = (control & kRelative) ? position_ + requested : requested;
        moving_ = true;
        setpointAck_ = true;
    } else if (mode == 6) {
        homing_ = true;
        homed_ = false;
        homingElapsed_ = 0;
    }
}

// The CiA 402 device control: shutdown (6), switch on (7), enable operation (15), disable voltage
// (bit 1 clear), quick stop (bit 2 clear).
void MktDrive::stepState(uint16_t control) {
    // Tested before the quick stop, because a word with both bits clear has to disable the
    // voltage: 0x0000 ends in SwitchOnDisabled, while 0x0002 asks for a quick stop.
    if (!(control & 0x0002)) {
        state_ = State::SwitchOnDisabled;
        return;
    }
    if (!(control & 0x0004)) {
        state_ = state_ == State::OperationEnabled || state_ == State::QuickStop ? State::QuickStop
                                                                                 : State::SwitchOnDisabled;
        return;
    }
    const uint16_t command = control & 0x000F;
    switch (state_) {
        // Leaving this state takes a shutdown command. A 15 sent straight away changes nothing; 6,
        // 7, 15 or 6, 15 enables the drive.
        case State::SwitchOnDisabled:
            if ((command & 0x7) == 0x6) state_ = State::ReadyToSwitchOn;
            break;
        case State::ReadyToSwitchOn:
            if (command == 0x7) state_ = State::SwitchedOn;
            if (command == 0xF) state_ = State::OperationEnabled;
            break;
        case State::SwitchedOn:
        case State::OperationEnabled:
            if ((command & 0x7) == 0x6)
                state_ = State::ReadyToSwitchOn;
            else if (command == 0x7)
                state_ = State::SwitchedOn;
            else if (command == 0xF)
                state_ = State::OperationEnabled;
            break;
        // The word moves neither state on at this point: stepMotion ends a quick stop, and the
        // fault reset in onControlEdges ends a fault.
        case State::QuickStop:
        case State::Fault:
            break;
    }
}

void MktDrive::onTick(NodeIo& io) {
    std::lock_guard lock(mutex_);
    // powerCycle has no NodeIo to start a node with, so the restart waits for this tick.
    if (powerCyclePending_) {
        powerCyclePending_ = false;
        powerOn(io);
    }
    const TimePoint now = io.now();
    const double seconds =
        ticked_ ? std::max(0.0, std::chrono::duration<double>(now - lastTick_).count()) : 0.0;
    ticked_ = true;
    lastTick_ = now;
    const auto control = static_cast<uint16_t>(number(0x6040, 0));
    if (state_ != State::Fault) stepState(control);
    put(0x6061, 0, static_cast<int8_t>(number(0x6060, 0)));
    stepMotion(control, seconds);
    publish();
    node_->onTick(io);
}

// Snaps to the target when the rest is no longer than one step: at speed 1000 a 10 ms tick covers
// 10, so 995 becomes exactly 1000. The homing test relies on that equality. At speed 0 the drive
// arrives only if it already stands there.
void MktDrive::moveTowards(double target, double speed, double seconds) {
    const double step = std::abs(speed) * seconds;
    if (std::abs(target - position_) <= step) {
        velocity_ = 0;
        position_ = target;
        moving_ = false;
        return;
    }
    velocity_ = target > position_ ? std::abs(speed) : -std::abs(speed);
    position_ += velocity_ * seconds;
}

void MktDrive::stepMotion(uint16_t control, double seconds) {
    const auto mode = static_cast<int8_t>(number(0x6061, 0));
    // A halt or a disable cancels the job instead of pausing it: clearing kHalt resumes no move or
    // homing, which needs a new rising kNewSetpoint.
    if (state_ != State::OperationEnabled || (control & kHalt)) {
        velocity_ = 0;
        moving_ = false;
        homing_ = false;
        // The speed drops to zero at once, so a quick stop ends at the next tick; a status
        // published before that still shows it.
        if (state_ == State::QuickStop) state_ = State::SwitchOnDisabled;
        return;
    }
    if (mode == 3) {
        const auto target = static_cast<double>(static_cast<int32_t>(number(0x60FF, 0)));
        // Acceleration applies when the target has the larger magnitude, deceleration otherwise,
        // so a reversal from 100 to -300 uses 0x6083.
        const double ramp =
            static_cast<double>(number(std::abs(target) > std::abs(velocity_) ? 0x6083 : 0x6084, 0));
        // A ramp of 0 means no limit, and the speed jumps to the target. With 2000, a 10 ms tick
        // changes it by 20.
        const double change = ramp <= 0 ? 1e12 : ramp * seconds;
        velocity_ = std::abs(target - velocity_) <= change
                        ? target
                        : velocity_ + (target > velocity_ ? change : -change);
        position_ += velocity_ * seconds;
    } else if (mode == 1 && moving_) {
        moveTowards(target_, static_cast<double>(number(0x6081, 0)), seconds);
    } else if (mode == 6 && homing_) {
        homingElapsed_ += seconds;
        const bool onPosition = number(0x6098, 0) == 35;
        if (!onPosition) moveTowards(settings_.homeSwitch, static_cast<double>(number(0x6099, 1)), seconds);
        // Even a drive that stands on its switch takes a moment to move off it and back: the status
        // shows the homing under way before it ends.
        const bool found =
            homingElapsed_ >= kHomeOnPositionSeconds && (onPosition || position_ == settings_.homeSwitch);
        if (found) {
            // The place found is renamed to the home offset: with the switch at 2000 and 0x607C at
            // 100, position_ goes from 2000 to 100 without motion.
            position_ = static_cast<double>(static_cast<int32_t>(number(0x607C, 0)));
            velocity_ = 0;
            homing_ = false;
            homed_ = true;
        }
    } else {
        velocity_ = 0;
    }
}

void MktDrive::publish() {
    uint16_t status = kRemote | kVoltage;
    switch (state_) {
        case State::SwitchOnDisabled:
            status |= kSwitchOnDisabled;
            break;
        case State::ReadyToSwitchOn:
            status |= kReadyToSwitchOn | kQuickStopOff;
            break;
        case State::SwitchedOn:
            status |= kReadyToSwitchOn | kSwitchedOn | kQuickStopOff;
            break;
        case State::OperationEnabled:
            status |= kReadyToSwitchOn | kSwitchedOn | kOperationEnabled | kQuickStopOff;
            break;
        case State::QuickStop:
            status |= kReadyToSwitchOn | kSwitchedOn | kOperationEnabled;
            break;
        case State::Fault:
            status = kRemote | kFault;
            break;
    }
    // Bits 10 and 12 depend on the mode. In mode 1 an enabled drive reads 0x1237 while it runs to
    // an accepted setpoint and 0x1637 once it has arrived with kNewSetpoint still set.
    const auto mode = static_cast<int8_t>(number(0x6061, 0));
    if (mode == 3) {
        if (velocity_ == 0) status |= kModeBit12;
        // The exact comparison works because stepMotion assigns the target itself at the end of
        // the ramp.
        if (velocity_ == static_cast<double>(static_cast<int32_t>(number(0x60FF, 0))))
            status |= kTargetReached;
    } else if (mode == 6) {
        if (!homing_) status |= kTargetReached;
        if (homed_) status |= kModeBit12;
    } else {
        if (!moving_) status |= kTargetReached;
        if (setpointAck_) status |= kModeBit12;
    }
    put(0x6041, 0, status);
    put(0x6064, 0, static_cast<int32_t>(std::lround(position_)));
    put(0x606C, 0, static_cast<int32_t>(std::lround(velocity_)));
    put(0x60FD, 0, inputs_);
}

// Does nothing before power-on. errorCode_ keeps the code until endAlarm, which holds off a fault
// reset, and the objects are published before the emergency goes out.
void MktDrive::fault(uint16_t code, std::vector<uint8_t> data) {
    if (!node_) return;
    state_ = State::Fault;
    errorCode_ = code;
    velocity_ = 0;
    moving_ = homing_ = false;
    put(0x603F, 0, code);
    publish();
    node_->emitEmergency(code, 0x81, std::move(data));
}

// Joins the bytes low byte first without extending the sign: -1 in an i8 reads as 255. Callers
// cast to the object's own width to get the sign back. A missing object reads as 0.
int64_t MktDrive::number(uint16_t index, uint8_t sub) const {
    const auto v = node_ ? node_->value(index, sub) : std::nullopt;
    if (!v || v->empty()) return 0;
    uint64_t raw = 0;
    for (size_t k = 0; k < v->size() && k < 8; ++k) raw |= uint64_t{(*v)[k]} << (8 * k);
    return static_cast<int64_t>(raw);
}

// Takes the width from the value the object holds now and cuts the number to it: -2 in a four-byte
// object becomes FE FF FF FF. An object the node lacks is left alone.
void MktDrive::put(uint16_t index, uint8_t sub, int64_t value) {
    const auto v = node_ ? node_->value(index, sub) : std::nullopt;
    if (!v) return;
    std::vector<uint8_t> bytes(v->size());
    for (size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * k));
    node_->setValue(index, sub, bytes);
}

int32_t MktDrive::position() const {
    std::lock_guard lock(mutex_);
    return static_cast<int32_t>(std::lround(position_));
}

int32_t MktDrive::velocity() const {
    std::lock_guard lock(mutex_);
    return static_cast<int32_t>(std::lround(velocity_));
}

uint16_t MktDrive::statusWord() const {
    std::lock_guard lock(mutex_);
    return static_cast<uint16_t>(number(0x6041, 0));
}

uint16_t MktDrive::controlWord() const {
    std::lock_guard lock(mutex_);
    return static_cast<uint16_t>(number(0x6040, 0));
}

int8_t MktDrive::modeDisplay() const {
    std::lock_guard lock(mutex_);
    return static_cast<int8_t>(number(0x6061, 0));
}

std::optional<std::vector<uint8_t>> MktDrive::value(uint16_t index, uint8_t sub) const {
    std::lock_guard lock(mutex_);
    return node_ ? node_->value(index, sub) : std::nullopt;
}

// The first character of each pair is the high byte of its object.
std::string MktDrive::storedName() const {
    std::lock_guard lock(mutex_);
    std::string name;
    for (uint16_t k = 0; k < 8; ++k) {
        const auto word = static_cast<uint16_t>(number(static_cast<uint16_t>(0x306E + k), 0));
        name += static_cast<char>(word >> 8);
        name += static_cast<char>(word & 0xFF);
    }
    // A name of sixteen characters has no zero byte and comes back whole.
    return name.substr(0, name.find('\0'));
}

int MktDrive::writes(uint16_t index, uint8_t sub) const {
    std::lock_guard lock(mutex_);
    const auto it = writes_.find({index, sub});
    return it == writes_.end() ? 0 : it->second;
}

int MktDrive::saves() const {
    std::lock_guard lock(mutex_);
    return saves_;
}

// Published without waiting for a tick. Before power-on the value stays in inputs_ until powerOn
// publishes it.
void MktDrive::setInputs(uint32_t inputs) {
    std::lock_guard lock(mutex_);
    inputs_ = inputs;
    publish();
}

void MktDrive::raiseAlarmBit(int bit) {
    std::lock_guard lock(mutex_);
    // The mask keeps the shift inside 32 bits, so 33 acts as bit 1. Bit 17 gives the word
    // 0x00020000 and the data bytes 0, 2, 0, 0, 0.
    const uint32_t word = 1u << (bit & 31);
    // Manufacturer bytes 3-7 of the message: bytes 4-5 the high half, 6-7 the low half, low byte first.
    fault(0x1000, {0, static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24),
                   static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)});
}

void MktDrive::raiseEmergency(uint16_t code) {
    std::lock_guard lock(mutex_);
    fault(code, {});
}

// The drive stays in Fault and 0x603F keeps its code; zeroing errorCode_ lets the next rising
// kFaultReset bring it out.
void MktDrive::endAlarm() {
    std::lock_guard lock(mutex_);
    errorCode_ = 0;
    if (node_) node_->emitEmergency(0, 0);
}

// Several calls before the next tick make one restart.
void MktDrive::powerCycle() {
    std::lock_guard lock(mutex_);
    powerCyclePending_ = true;
}

}  // namespace sim
