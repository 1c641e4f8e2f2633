/*
 * Simulates a servo drive with the CiA 402 profile by putting a motion model on top of a
 * CanopenNode. The node answers the bus and holds the dictionary; the drive reads control values
 * from that dictionary and writes status, position and speed back. Frames change objects as they
 * arrive, while motion advances only in onTick, in steps of the time since the previous tick.
 * onPowerOn creates the node, so it has to come before frames and ticks. The public methods take
 * mutex_, and the private helpers rely on their caller holding it.
 */
#include "simulators/canopen/cia402_drive.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace sim {

namespace {

// Bit 12 depends on the mode: set-point acknowledge in mode 1, standstill in modes 3 and 4, homing
// done in mode 6.
constexpr uint16_t kStatusReady = 0x0001, kStatusOn = 0x0002, kStatusEnabled = 0x0004, kStatusFault = 0x0008;
constexpr uint16_t kStatusQuickStop = 0x0020, kStatusDisabled = 0x0040, kStatusRemote = 0x0200;
constexpr uint16_t kStatusHalt = 0x0100, kStatusTarget = 0x0400, kStatusBit12 = 0x1000;
constexpr uint16_t kStatusEnd = 0x4000, kStatusReference = 0x8000;
constexpr uint16_t kWarmStartCode = 0xA55A;
constexpr uint16_t kRestartRequired = 0x110E;

// One object of the drive's dictionary: index, sub-index, type, access, value.
struct ObjectLine {
    uint16_t index;
    uint8_t sub;
    const char* type;
    const char* access;
    int64_t value;
};

// Writes one object in the text form that parseNodeDescription reads, with the value in decimal:
// the status word entry becomes "object 0x6041 0 u16 ro 64".
std::string Line(const ObjectLine& o) {
    char text[96];
    std::snprintf(text, sizeof text, "object 0x%04X %u %s %s %lld\n", o.index, o.sub, o.type, o.access,
                  static_cast<long long>(o.value));
    return text;
}

// Matches the default receive PDO identifiers: for node 5, 0x205 gives base 0x200. The subtraction
// is done in int, so an identifier below the node number goes negative and matches nothing.
bool IsRpdo(uint16_t id, uint8_t node) {
    const int base = id - node;
    return base == 0x200 || base == 0x300 || base == 0x400 || base == 0x500;
}

bool IsTpdo(uint16_t id, uint8_t node) {
    const int base = id - node;
    return base == 0x180 || base == 0x280 || base == 0x380 || base == 0x480;
}

}  // namespace

// Builds the dictionary as text and parses it, so the drive is described by the same format as
// other nodes. A text that does not parse yields a default NodeDescription.
NodeDescription cia402DriveDescription(const DriveSettings& s) {
    std::vector<ObjectLine> objects = {
        // Profile objects.
        {0x6040, 0, "u16", "rw", 0},
        {0x6041, 0, "u16", "ro", 0x0040},
        {0x6060, 0, "i8", "rw", 0},
        {0x6061, 0, "i8", "ro", 0},
        {0x607A, 0, "i32", "rw", 0},
        {0x6081, 0, "u32", "rw", 60},
        {0x6083, 0, "u32", "rw", 600},
        {0x6084, 0, "u32", "rw", 600},
        {0x6071, 0, "i16", "rw", 0},
        {0x60FF, 0, "i32", "rw", 0},
        {0x6064, 0, "i32", "ro", 0},
        {0x606C, 0, "i32", "ro", 0},
        {0x603F, 0, "u16", "ro", 0},
        {0x6087, 0, "u32", "rw", 10000},
        {0x6098, 0, "i8", "rw", 18},
        {0x6099, 1, "u32", "rw", 60},
        {0x6099, 2, "u32", "rw", 6},
        {0x605D, 0, "i16", "rw", 1},
        {0x6065, 0, "u32", "rw", 131072},
        {0x607F, 0, "u32", "rw", 13200},
        // Identity, access, commands and the stored dictionary name.
        {0x3001, 0x01, "u32", "ro", s.programNumber},
        {0x3001, 0x02, "u16", "ro", s.version},
        {0x3001, 0x04, "u16", "ro", s.revision},
        {0x3001, 0x0B, "u32", "rw", 0},
        {0x3001, 0x1D, "u16", "rw", 0},
        {0x3001, 0x27, "u32", "rw", 0},
        {0x3001, 0x28, "u32", "rw", 0},
        {0x3001, 0x29, "u32", "rw", 0},
        {0x3001, 0x2A, "u32", "rw", 0},
        {0x3004, 0x01, "u16", "rw", 0},
        {0x3004, 0x0F, "u32", "rw", 0},
        {0x3004, 0x10, "u32", "rw", 0},
        // Parameters.
        {0x3005, 0x05, "u16", "rw", 1},
        {0x3006, 0x03, "u16", "rw", 1},
        {0x3006, 0x06, "u16", "rw", 0},
        {0x3006, 0x07, "i32", "rw", 131072},
        {0x3006, 0x08, "i32", "rw", 1},
        {0x3006, 0x0D, "u16", "rw", 0},
        {0x3006, 0x3D, "u16", "rw", 0},
        {0x3006, 0x40, "u32", "rw", s.standstillWindow},
        {0x3007, 0x01, "u16", "rw", s.inputFunctions[0]},
        {0x3007, 0x02, "u16", "rw", s.inputFunctions[1]},
        {0x3007, 0x03, "u16", "rw", s.inputFunctions[2]},
        {0x3007, 0x04, "u16", "rw", s.inputFunctions[3]},
        {0x3008, 0x0F, "u16", "ro", 0},
        {0x3008, 0x11, "u16", "rw", 0},
        {0x300B, 0x01, "u16", "ro", 0},
        {0x300B, 0x08, "i32", "rw", 0},
        {0x300B, 0x0A, "i32", "rw", 0},
        {0x300D, 0x02, "u32", "ro", s.motorCode},
        {0x300D, 0x06, "u16", "ro", s.motorMaxCurrent},
        {0x3011, 0x0C, "u16", "rw", s.motorMaxCurrent},
        {0x301C, 0x08, "u32", "ro", 0},
        {0x301C, 0x09, "u16", "ro", 0},
        {0x301C, 0x0C, "u32", "ro", 0},
        {0x3028, 0x0B, "i32", "rw", s.homePosition},
        {0x3041, 0x0B, "u16", "rw", 0},
        {0x3041, 0x0C, "u16", "rw", 0},
        {0x3041, 0x0D, "u16", "rw", 0},
        {0x3041, 0x0E, "u16", "rw", 0},
        {0x305D, 0x03, "u16", "rw", s.motorMaxCurrent},
    };
    for (uint8_t sub : {0x02, 0x03, 0x04, 0x05, 0x0C, 0x0D, 0x0E, 0x0F})
        objects.push_back({0x300B, sub, "u16", "rw", 0});
    for (uint8_t sub : {0x12, 0x13, 0x14, 0x15}) objects.push_back({0x300B, sub, "i32", "rw", 0});
    if (s.iom1)
        for (uint8_t sub : {0x01, 0x05, 0x24, 0x2E, 0x35, 0x37})
            objects.push_back({0x304F, sub, "u16", "rw", 0});
    char head[64];
    std::snprintf(head, sizeof head, "node %u\nname Lexium 32\nheartbeat 0\n", s.node);
    std::string text = head;
    for (const ObjectLine& o : objects) text += Line(o);
    ParseResult parsed = parseNodeDescription(text);
    return parsed.description ? *parsed.description : NodeDescription{};
}

// Forwards what the node sends and counts its process data.
class Cia402Drive::CountingIo final : public NodeIo {
  public:
    // Keeps references to the caller's io and to the counter, so an instance must not outlive the
    // call it was made for.
    CountingIo(NodeIo& io, uint8_t node, uint64_t& sent) : io_(io), node_(node), sent_(sent) {}
    void send(const Frame& f) override {
        if (!f.rtr && IsTpdo(f.id, node_)) ++sent_;
        io_.send(f);
    }
    TimePoint now() const override { return io_.now(); }

  private:
    NodeIo& io_;
    uint8_t node_;
    uint64_t& sent_;
};

// Members are initialised in declaration order, so settings_ has to be declared before stored_,
// which is built from it.
Cia402Drive::Cia402Drive(DriveSettings settings)
    : settings_(settings), stored_(cia402DriveDescription(settings_)) {}

void Cia402Drive::onPowerOn(NodeIo& io) {
    std::lock_guard lock(mutex_);
    restart(io);
}

// Builds a new node from stored_, so parameters written but not saved are lost. Fault, homing
// reference and pending commands go too; the counters and the injected behaviours (stuck, ignore
// halt, unresponsive) stay.
void Cia402Drive::restart(NodeIo& io) {
    node_ = std::make_unique<CanopenNode>(stored_);
    commands_.clear();
    parametersChanged_ = false;
    const double position = motion_.position;
    motion_ = Motion{};
    motion_.position = position;  // the motor stays where it is
    CountingIo counting(io, settings_.node, pdosSent_);
    node_->onPowerOn(counting);
    // The new dictionary starts with position 0, because the read-only 0x6064 is never saved, so
    // the kept position is written back.
    put(0x6064, 0, static_cast<uint32_t>(static_cast<int32_t>(std::lround(position))));
}

void Cia402Drive::onFrame(const Frame& f, NodeIo& io) {
    std::lock_guard lock(mutex_);
    const uint8_t node = settings_.node;
    const bool sdo = f.id == 0x600 + node && !f.rtr;
    // The index is little-endian in bytes 1 and 2: 0x40, 0x60 gives 0x6040.
    const ObjectKey key{static_cast<uint16_t>(f.data[1] | f.data[2] << 8), f.data[3]};
    // Requests for 0x2000 and above are dropped before the node sees them, so they have no effect
    // and get no reply; the communication objects below still answer.
    if (sdo && unresponsive_ && key.first >= 0x2000) {
        ++unanswered_;
        return;
    }
    if (!f.rtr && !f.error && IsRpdo(f.id, node) && node_->state() == NmtState::Operational) ++pdosReceived_;
    CountingIo counting(io, node, pdosSent_);
    node_->onFrame(f, counting);
    checkFaultReset();  // the reset bit acts when it is written, however soon it is cleared again
    // The top three bits are the command: 0x2B >> 5 is 1, the start of a download, while an upload
    // request 0x40 gives 2. This runs after the node has handled the frame, so the new value can
    // be read. The plain io is passed because restart wraps it itself; a second wrapper would
    // count PDOs twice.
    if (sdo && (f.data[0] >> 5) == 1) afterSdo(key, io);
}

// Reacts to the rising edge of control bit 7, remembered in resetBit_. If the bit is already 1
// when a fault comes, it has to go to 0 and back to 1 before the fault clears.
void Cia402Drive::checkFaultReset() {
    const bool reset = u32(0x6040, 0) & 0x0080;
    if (reset && !resetBit_ && motion_.fault) {
        motion_.fault = false;
        put(0x603F, 0, 0);
    }
    resetBit_ = reset;
}

void Cia402Drive::afterSdo(ObjectKey key, NodeIo& io) {
    ++writes_[key];
    ++downloads_;
    if (key.first >= 0x3005 && key.first <= 0x30FF) parametersChanged_ = true;
    if (key == ObjectKey{0x3001, 0x1D} && u32(0x3001, 0x1D) == kWarmStartCode) {
        ++warmStarts_;
        // Returns at once, since the restart has replaced the node and cleared the commands.
        return restart(io);
    }
    // Writing 0 starts nothing. A started command keeps its non-zero value until finishCommands
    // sets it to 0, which a master can poll for.
    if (key.first == 0x3004 && u32(key.first, key.second) != 0) startCommand(key, io.now());
}

// Saving takes effect immediately; only the return to 0 waits for the command time. Writing the
// same object again replaces its deadline: with 100 ms, writes at 0 and 60 ms finish at 160 ms.
void Cia402Drive::startCommand(ObjectKey key, TimePoint now) {
    if (key == ObjectKey{0x3004, 0x01}) saveParameters();
    commands_[key] = now + settings_.commandTime;
}

// The EEPROM keeps the parameters (0x2000 and above, without the commands); a drive whose parameters
// changed asks for a restart.
void Cia402Drive::saveParameters() {
    ++saves_;
    for (auto& [key, entry] : stored_.objects) {
        // Commands are left out so that a restarted drive does not come up with one still showing
        // as running. There is no upper limit, so writable profile objects such as 0x6081 are kept
        // as well.
        if (key.first < 0x2000 || key.first == 0x3004 || entry.access != Access::ReadWrite) continue;
        if (auto v = node_->value(key.first, key.second)) entry.value = *v;
    }
    if (parametersChanged_) put(0x301C, 0x09, kRestartRequired);
}

void Cia402Drive::finishCommands(TimePoint now) {
    // Deadlines stay in the map while stuck, so overdue commands finish on the first tick after
    // release.
    if (stuck_) return;
    for (auto it = commands_.begin(); it != commands_.end();) {
        if (now < it->second) {
            ++it;
            continue;
        }
        put(it->first.first, it->first.second, 0);
        it = commands_.erase(it);
    }
}

void Cia402Drive::onTick(NodeIo& io) {
    std::lock_guard lock(mutex_);
    const TimePoint now = io.now();
    finishCommands(now);
    // The step comes before the node's own tick, so that what the node sends there can carry the
    // new values.
    step(now);
    CountingIo counting(io, settings_.node, pdosSent_);
    node_->onTick(counting);
    // Set only after the step, which measures its duration from the previous value.
    lastTick_ = now;
    // Marks the PDOs received so far as taken into account by a motion step. The lock is held for
    // the whole tick, so none can slip in between.
    pdosStepped_ = pdosReceived_;
}

// Gives the raw bits without sign extension, and 0 for an object that does not exist: an i16 of -1
// reads as 65535.
uint32_t Cia402Drive::u32(uint16_t index, uint8_t sub) const {
    const auto v = node_->number(index, sub);
    return v ? static_cast<uint32_t>(v->value) : 0;
}

// Extends the sign from the object's own size, so the two bytes 0xFFFF read as -1.
int32_t Cia402Drive::i32(uint16_t index, uint8_t sub) const {
    const auto v = node_->number(index, sub);
    if (!v) return 0;
    if (v->size == 1) return static_cast<int8_t>(v->value);
    if (v->size == 2) return static_cast<int16_t>(v->value);
    return static_cast<int32_t>(v->value);
}

// The value is cut to the object's size, so negative numbers pass through as their low bytes. A
// missing object is ignored.
void Cia402Drive::put(uint16_t index, uint8_t sub, uint64_t value) {
    node_->setNumber(index, sub, value);
}

double Cia402Drive::unitsPerRevolution() const {
    const int32_t denominator = i32(0x3006, 0x07), numerator = i32(0x3006, 0x08);
    // Falls back to the default resolution instead of dividing by zero or reversing the direction.
    if (denominator <= 0 || numerator <= 0) return 131072.0;
    return static_cast<double>(denominator) / numerator;
}

void Cia402Drive::step(TimePoint now) {
    // The first tick has no predecessor and moves nothing.
    const double seconds = ticked_ ? std::chrono::duration<double>(now - lastTick_).count() : 0.0;
    ticked_ = true;
    const auto control = static_cast<uint16_t>(u32(0x6040, 0));
    stepControl();
    stepMode(control, std::max(0.0, seconds), now);
    publish(control);
    // Stored last, because stepMode compares against the previous tick's word to find a new
    // set-point.
    motion_.lastControl = control;
}

void Cia402Drive::stepControl() {
    checkFaultReset();
    const auto mode = static_cast<int8_t>(i32(0x6060, 0));
    // A mode change abandons the running move or homing and its acknowledge, but keeps the
    // reference.
    if (mode != motion_.display) {
        motion_.display = mode;
        motion_.homing = false;
        motion_.homed = false;
        motion_.moving = false;
        motion_.setpointAck = false;
    }
}

void Cia402Drive::stepMode(uint16_t control, double seconds, TimePoint now) {
    // Follows directly from the low four control bits, without passing through the intermediate
    // states.
    const bool enabled = !motion_.fault && (control & 0x000F) == 0x000F;
    const bool halted = enabled && (control & 0x0100) && !ignoreHalt_;
    // Only a rising bit 4 counts: 0x0F then 0x1F starts a motion, 0x1F held does not start
    // another.
    const bool newSetpoint = (control & 0x0010) && !(motion_.lastControl & 0x0010);
    // With the default scaling this is 131072 / 60, about 2184.5.
    const double units = unitsPerRevolution() / 60.0;  // units per second for 1 revolution per minute
    motion_.velocity = 0;
    if (!(control & 0x0010)) motion_.setpointAck = false;
    if (!enabled) {  // a disabled power stage drops the motion it was doing
        motion_.moving = false;
        motion_.homing = false;
        return;
    }
    if (halted) return;  // a halt keeps the target: the motion goes on when the halt is released
    switch (motion_.display) {
        case 1: {
            if (newSetpoint) {
                const double target = i32(0x607A, 0);
                // Bit 6 makes the target relative to the current position, not to the previous
                // target: at 1000, a value of 500 leads to 1500.
                motion_.target = (control & 0x0040) ? motion_.position + target : target;
                motion_.moving = true;
                motion_.setpointAck = true;
            }
            if (!(control & 0x0010)) motion_.setpointAck = false;
            if (!motion_.moving) break;
            const double speed = u32(0x6081, 0);
            const double left = motion_.target - motion_.position;
            const double stepLength = speed * units * seconds;
            // Lands exactly on the target when the rest fits into one step, so the move cannot
            // overshoot. At 60 revolutions per minute a 10 ms tick covers about 1310.7 units.
            // Ramps are not modelled.
            if (std::abs(left) <= stepLength) {
                motion_.position = motion_.target;
                motion_.moving = false;
            } else {
                motion_.position += left > 0 ? stepLength : -stepLength;
                motion_.velocity = left > 0 ? speed : -speed;
            }
            break;
        }
        case 3:
            motion_.velocity = i32(0x60FF, 0);
            recordSpeed(i32(0x60FF, 0));
            break;
        case 4:
            // A torque target of 100 turns the motor at 10 revolutions per minute.
            motion_.velocity = i32(0x6071, 0) / 10.0;
            break;
        case 6: {
            const double home = i32(0x3028, 0x0B);
            if (newSetpoint) {
                motion_.homing = true;
                motion_.homed = false;
                // At least 1, because the travel time below divides by it.
                motion_.homingSpeed = std::max<double>(1, u32(0x6099, 1));
                const double travel = std::abs(motion_.position - home) / (motion_.homingSpeed * units);
                // Homing ends by time: one revolution away at 60 revolutions per minute takes 1000
                // ms plus 20. The fixed part keeps homing active for a while even when the motor
                // is already at home.
                motion_.homingEnd = now + std::chrono::milliseconds(20 + std::lround(travel * 1000));
            }
            if (!motion_.homing) break;
            if (now >= motion_.homingEnd) {
                motion_.position = home;
                motion_.homing = false;
                motion_.homed = true;
                motion_.referenced = true;
                break;
            }
            const double stepLength = motion_.homingSpeed * units * seconds;
            const double left = home - motion_.position;
            motion_.position += std::abs(left) <= stepLength ? left : (left > 0 ? stepLength : -stepLength);
            motion_.velocity = left > 0 ? motion_.homingSpeed : -motion_.homingSpeed;
            // The position has already been advanced here; going on to the common line below would
            // move it twice.
            return;
        }
        default:
            break;
    }
    // Mode 1 has moved the position itself; a finished homing adds nothing, as its velocity is 0.
    if (motion_.display != 1) motion_.position += motion_.velocity * units * seconds;
}

// Derives the status word afresh each tick, with a fault overriding the control bits. Control
// 0x000F gives 0x0227 before the halt and mode bits, and 0x000B gives 0x0207: the quick stop bit
// is active when clear.
void Cia402Drive::publish(uint16_t control) {
    uint16_t status = kStatusRemote;
    const bool enabled = !motion_.fault && (control & 0x000F) == 0x000F;
    const bool quickStop = !motion_.fault && (control & 0x000B) == 0x000B && !(control & 0x0004);
    if (motion_.fault)
        status |= kStatusFault;
    else if (enabled)
        status |= kStatusReady | kStatusOn | kStatusEnabled | kStatusQuickStop;
    else if (quickStop)
        status |= kStatusReady | kStatusOn | kStatusEnabled;
    else if (!(control & 0x0002))
        status |= kStatusDisabled;
    else
        status |= kStatusReady | kStatusQuickStop;
    if (enabled && (control & 0x0100) && !ignoreHalt_) status |= kStatusHalt;
    const bool still = motion_.velocity == 0;
    switch (motion_.display) {
        case 1:
            if (!motion_.moving) status |= kStatusTarget;
            if (motion_.setpointAck) status |= kStatusBit12;
            break;
        case 3:
        case 4:
            status |= kStatusTarget;
            if (still) status |= kStatusBit12;
            break;
        case 6:
            if (!motion_.homing) status |= kStatusTarget;
            if (motion_.homed) status |= kStatusBit12;
            break;
        default:
            break;
    }
    // A halted move has velocity 0 but is still moving, so the end bit stays off until the target
    // is reached.
    if (still && !motion_.moving && !motion_.homing) status |= kStatusEnd;
    if (motion_.referenced) status |= kStatusReference;
    put(0x6041, 0, status);
    put(0x6061, 0, static_cast<uint8_t>(motion_.display));
    const auto position = static_cast<int32_t>(std::lround(motion_.position));
    put(0x6064, 0, static_cast<uint32_t>(position));
    put(0x606C, 0, static_cast<uint32_t>(static_cast<int32_t>(std::lround(motion_.velocity))));
    // Both comparisons include the limit itself and work only while their enable object is 1: with
    // 0x300B:08 at 5000, position 5000 sets bit 0.
    uint16_t registers = 0;
    if (u32(0x300B, 0x0C) == 1 && position >= i32(0x300B, 0x08)) registers |= 1;
    if (u32(0x300B, 0x0D) == 1 && position <= i32(0x300B, 0x0A)) registers |= 2;
    put(0x300B, 0x01, registers);
}

int32_t Cia402Drive::position() const {
    std::lock_guard lock(mutex_);
    return static_cast<int32_t>(std::lround(motion_.position));
}

int32_t Cia402Drive::velocity() const {
    std::lock_guard lock(mutex_);
    return static_cast<int32_t>(std::lround(motion_.velocity));
}

// Keeps changes only: 100, 100, 0, 100 is stored as 100, 0, 100. Once kSpeedsKept entries exist,
// later speeds are dropped and the earliest remain.
void Cia402Drive::recordSpeed(int32_t speed) {
    if ((speeds_.empty() || speeds_.back() != speed) && speeds_.size() < kSpeedsKept)
        speeds_.push_back(speed);
}

std::vector<int32_t> Cia402Drive::velocitySpeeds() const {
    std::lock_guard lock(mutex_);
    return speeds_;
}

uint16_t Cia402Drive::statusWord() const {
    std::lock_guard lock(mutex_);
    return static_cast<uint16_t>(u32(0x6041, 0));
}

std::optional<std::vector<uint8_t>> Cia402Drive::value(uint16_t index, uint8_t sub) const {
    std::lock_guard lock(mutex_);
    return node_ ? node_->value(index, sub) : std::nullopt;
}

// Bypasses the SDO path, so it neither counts as a write nor starts a command; a control word set
// here acts at the next tick.
bool Cia402Drive::setValue(uint16_t index, uint8_t sub, std::vector<uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    return node_ && node_->setValue(index, sub, std::move(bytes));
}

int Cia402Drive::writes(uint16_t index, uint8_t sub) const {
    std::lock_guard lock(mutex_);
    auto it = writes_.find({index, sub});
    return it == writes_.end() ? 0 : it->second;
}

int Cia402Drive::downloads() const {
    std::lock_guard lock(mutex_);
    return downloads_;
}

int Cia402Drive::saves() const {
    std::lock_guard lock(mutex_);
    return saves_;
}

int Cia402Drive::unanswered() const {
    std::lock_guard lock(mutex_);
    return unanswered_;
}

int Cia402Drive::warmStarts() const {
    std::lock_guard lock(mutex_);
    return warmStarts_;
}

uint64_t Cia402Drive::pdosReceived() const {
    std::lock_guard lock(mutex_);
    return pdosReceived_;
}

uint64_t Cia402Drive::pdosStepped() const {
    std::lock_guard lock(mutex_);
    return pdosStepped_;
}

uint64_t Cia402Drive::pdosSent() const {
    std::lock_guard lock(mutex_);
    return pdosSent_;
}

TimePoint Cia402Drive::lastTick() const {
    std::lock_guard lock(mutex_);
    return lastTick_;
}

// The inputs live only in the node's dictionary and read 0 again after a restart.
void Cia402Drive::setInputs(uint16_t inputs) {
    std::lock_guard lock(mutex_);
    put(0x3008, 0x0F, inputs);
}

// The error code is readable at once, while the fault bit in the status word and the end of the
// motion follow at the next tick, as does the emergency message.
void Cia402Drive::injectFault(uint16_t code) {
    std::lock_guard lock(mutex_);
    motion_.fault = true;
    put(0x603F, 0, code);
    node_->emitEmergency(code, 0x01);
}

void Cia402Drive::setStuckCommands(bool stuck) {
    std::lock_guard lock(mutex_);
    stuck_ = stuck;
}

void Cia402Drive::setIgnoreHalt(bool ignore) {
    std::lock_guard lock(mutex_);
    ignoreHalt_ = ignore;
}

void Cia402Drive::setUnresponsive(bool unresponsive) {
    std::lock_guard lock(mutex_);
    unresponsive_ = unresponsive;
}

}  // namespace sim
