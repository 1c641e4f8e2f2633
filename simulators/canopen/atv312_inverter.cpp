/*
 * Simulates a frequency inverter by putting drive logic around a generic CANopen node. The node
 * owns the protocol and the object dictionary; the drive logic reads its commands from dictionary
 * objects and writes its results back there. A frame passes takeRelays before the node handles it
 * and afterDownload once the node has stored its data. A tick steps the state machine, then the
 * speed ramp, and publishes both before the node's own tick sends the changes. The public methods
 * take mutex_ and the private helpers count on it being held; onPowerOn has to run before frames
 * and ticks, since it creates node_.
 */
#include "simulators/canopen/atv312_inverter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace sim {

namespace {

constexpr uint16_t kStatusReady = 0x0001, kStatusOn = 0x0002, kStatusEnabled = 0x0004, kStatusFault = 0x0008;
constexpr uint16_t kStatusQuickStop = 0x0020, kStatusDisabled = 0x0040, kStatusRemote = 0x0200;
constexpr uint16_t kStatusReached = 0x0400, kStatusReverse = 0x8000;
constexpr uint16_t kControlReverse = 0x0800;
constexpr uint16_t kControlFaultReset = 0x0080;

constexpr ObjectKey kIoWord{0x2016, 41};
constexpr ObjectKey kAnalogIn{0x2016, 43};
constexpr ObjectKey kAnalogOut{0x2016, 62};
constexpr ObjectKey kStore{0x2037, 5};
constexpr uint16_t kStoreCommand = 2;
constexpr uint8_t kExtraPdo = 6;
constexpr ObjectKey kParameters[] = {{0x203C, 2}, {0x203C, 3}};

std::string objectLine(uint16_t index, int sub, const char* type, const char* access, long long value) {
    char text[80];
    std::snprintf(text, sizeof text, "object 0x%04X %d %s %s %lld\n", index, sub, type, access, value);
    return text;
}

// The objects of PDO 6 in one direction: not valid and nothing mapped.
std::string extraPdoLines(bool transmit, uint8_t node) {
    // PDO numbers start at 1, so the objects of PDO n sit at the base index plus n - 1, here base
    // + 5.
    const auto comm =
        static_cast<uint16_t>((transmit ? kTpdoCommunication : kRpdoCommunication) + kExtraPdo - 1);
    const auto map = static_cast<uint16_t>((transmit ? kTpdoMapping : kRpdoMapping) + kExtraPdo - 1);
    // The flag in the top bit keeps the PDO off until the master writes an identifier without it.
    // For node 14 the identifiers are 0x28E (transmit) and 0x30E (receive).
    const long long cobId = kPdoNotValid | ((transmit ? 0x280u : 0x300u) + node);
    std::string text = objectLine(comm, 0, "u8", "const", transmit ? 5 : 2);
    text += objectLine(comm, 1, "u32", "rw", cobId);
    text += objectLine(comm, 2, "u8", "rw", 0xFF);
    if (transmit) {
        text += objectLine(comm, 3, "u16", "rw", 0);
        text += objectLine(comm, 5, "u16", "rw", 0);
    }
    // Sub-index 0 is the count of mapped entries. It starts at 0, which is also what the node
    // demands before it lets the master write an entry.
    for (int k = 0; k <= kMaxMappedObjects; ++k) text += objectLine(map, k, k == 0 ? "u8" : "u32", "rw", 0);
    return text;
}

}  // namespace

// Writes the dictionary as description text and has the parser turn it into objects, so the layout
// is the same as for a node described in text. Text that does not parse gives a default
// NodeDescription.
NodeDescription atv312Description(const InverterSettings& s) {
    char head[64];
    std::snprintf(head, sizeof head, "node %u\nname ATV312\nheartbeat 0\n", s.node);
    std::string text = head;
    text += objectLine(0x6040, 0, "u16", "rw", 0);
    text += objectLine(0x6041, 0, "u16", "ro", kStatusDisabled | kStatusRemote);
    text += objectLine(0x6042, 0, "i16", "rw", 0);
    text += objectLine(0x6044, 0, "i16", "ro", 0);
    text += objectLine(kIoWord.first, kIoWord.second, "u16", "rw", 0);
    text += objectLine(kAnalogIn.first, kAnalogIn.second, "u16", "ro", 0);
    text += objectLine(kAnalogOut.first, kAnalogOut.second, "u16", "rw", 0);
    text += objectLine(0x2003, 3, "u16", "ro", s.version);
    text += objectLine(kStore.first, kStore.second, "u16", "rw", 0);
    text += objectLine(0x203C, 2, "u16", "rw", s.acceleration);
    text += objectLine(0x203C, 3, "u16", "rw", s.deceleration);
    text += "tpdo 1 +0x180 0x6041:0 0x6044:0\nrpdo 1 +0x200 0x6040:0 0x6042:0\n";
    text += extraPdoLines(true, s.node) + extraPdoLines(false, s.node);
    ParseResult parsed = parseNodeDescription(text);
    return parsed.description ? *parsed.description : NodeDescription{};
}

Atv312Inverter::Atv312Inverter(InverterSettings settings) : settings_(settings) {
    // Stored as the dictionary keeps numbers, low byte first: a ramp of 30 becomes 1E 00.
    eeprom_[kParameters[0]] = {static_cast<uint8_t>(settings.acceleration),
                               static_cast<uint8_t>(settings.acceleration >> 8)};
    eeprom_[kParameters[1]] = {static_cast<uint8_t>(settings.deceleration),
                               static_cast<uint8_t>(settings.deceleration >> 8)};
}

// Builds a fresh node, so whatever the old dictionary held is gone. What has to outlive a power
// cycle, such as eeprom_, inputs_ and the counters, is kept in this class instead.
void Atv312Inverter::onPowerOn(NodeIo& io) {
    std::lock_guard lock(mutex_);
    node_ = std::make_unique<CanopenNode>(atv312Description(settings_));
    state_ = State::SwitchOnDisabled;
    speed_ = 0;
    node_->onPowerOn(io);
    // Has to follow the node's power-on, which fills the dictionary from the description and would
    // overwrite the stored ramps.
    for (const auto& [key, bytes] : eeprom_) node_->setValue(key.first, key.second, bytes);
    publish();
}

void Atv312Inverter::onFrame(const Frame& f, NodeIo& io) {
    std::lock_guard lock(mutex_);
    node_->onFrame(takeRelays(f), io);
    // A reset of the node starts from the parameters the EEPROM holds.
    const bool resetNode = f.id == 0 && !f.rtr && f.len >= 2 && f.data[0] == 0x81 &&
                           (f.data[1] == 0 || f.data[1] == settings_.node);
    if (resetNode) {
        for (const auto& [key, bytes] : eeprom_) node_->setValue(key.first, key.second, bytes);
        state_ = State::SwitchOnDisabled;
        speed_ = 0;
    }
    // Reads the written values back from the dictionary, so it can run only after the node has
    // handled the frame.
    afterDownload(f);
    // The reset bit acts when it is written, however soon it is cleared again.
    const bool reset = u16(0x6040, 0) & kControlFaultReset;
    // Only the change of the bit from 0 to 1 clears a fault. A control word left at 0x0080 does
    // not clear a fault that comes later.
    if (reset && !resetBit_ && state_ == State::Fault) state_ = State::SwitchOnDisabled;
    resetBit_ = reset;
}

// The I/O word reads the inputs: a received PDO that writes it sets the relays, and the word keeps the
// inputs, so the inputs go on being sent as they are.
Frame Atv312Inverter::takeRelays(const Frame& f) {
    const auto offset = ioWordOffset(f);
    // Both bytes of the word must lie within the frame; otherwise it goes on unchanged.
    if (!offset || *offset + 2 > f.len) return f;
    // The word travels low byte first, so its bits 8-10 are bits 0-2 of the second byte: 0x0500
    // arrives as 00 05 and switches on relays 1 and 3.
    relays_ = f.data[*offset + 1] & 0x07;
    Frame kept = f;
    // With the current inputs in place of the received word, the node finds the object unchanged
    // and marks no transmit PDO for sending.
    kept.data[*offset] = inputs_;
    kept.data[*offset + 1] = 0;
    return kept;
}

// Walks the mapping of receive PDOs 1 and 6 as the dictionary holds it now, so a remapping by the
// master counts from the next frame on.
std::optional<size_t> Atv312Inverter::ioWordOffset(const Frame& f) const {
    if (f.rtr || f.error) return std::nullopt;
    for (uint8_t n : {uint8_t{1}, kExtraPdo}) {
        const auto comm = static_cast<uint16_t>(kRpdoCommunication + n - 1);
        const auto map = static_cast<uint16_t>(kRpdoMapping + n - 1);
        const auto cob = node_->value(comm, 1);
        // Passes over a PDO that is missing, has the not-valid flag (bit 31, the top bit of byte
        // 3) or uses another identifier.
        if (!cob || ((*cob)[3] & 0x80) || ((*cob)[0] | (*cob)[1] << 8) != f.id) continue;
        size_t offset = 0;
        const auto count = node_->value(map, 0);
        for (uint8_t k = 1; count && k <= (*count)[0] && k <= kMaxMappedObjects; ++k) {
            const auto entry = node_->value(map, k);
            if (!entry) break;
            // A mapping entry holds the length in bits, the sub-index and the index, from the low
            // byte up: 0x20162910 is stored as 10 29 16 20 and names 0x2016 sub 41 with 16 bits.
            const ObjectKey key{static_cast<uint16_t>((*entry)[2] | (*entry)[3] << 8), (*entry)[1]};
            if (key == kIoWord) return offset;
            // Objects lie in the frame in mapping order. With the 16-bit 0x6040 mapped first, the
            // I/O word starts at offset 2.
            offset += (*entry)[0] / 8;
        }
    }
    return std::nullopt;
}

void Atv312Inverter::afterDownload(const Frame& f) {
    // Command specifier 1 in the top three bits opens a download. The segments that may follow
    // have specifier 0 and are not counted.
    if (f.id != 0x600 + settings_.node || f.rtr || (f.data[0] >> 5) != 1) return;
    const ObjectKey key{static_cast<uint16_t>(f.data[1] | f.data[2] << 8), f.data[3]};
    ++writes_[key];
    if (key == kIoWord) {  // an SDO write of the I/O word sets the relays too
        // The node has just stored the written word, so the relays are taken from its high byte
        // before the inputs are put back.
        relays_ = static_cast<uint8_t>(u16(kIoWord.first, kIoWord.second) >> 8) & 0x07;
        put(kIoWord.first, kIoWord.second, inputs_);
    }
    if (key == kStore && u16(kStore.first, kStore.second) == kStoreCommand) {
        ++stores_;
        for (const ObjectKey& parameter : kParameters) {
            if (auto v = node_->value(parameter.first, parameter.second)) eeprom_[parameter] = *v;
        }
        // The command object returns to 0 once the parameters are stored, so reading it back gives
        // 0 and not 2.
        put(kStore.first, kStore.second, 0);
    }
}

void Atv312Inverter::onTick(NodeIo& io) {
    std::lock_guard lock(mutex_);
    const TimePoint now = io.now();
    // The first tick has no earlier one to measure from and counts as 0 seconds. A clock that went
    // backwards also gives 0, so the ramp never runs in reverse.
    const double seconds =
        ticked_ ? std::max(0.0, std::chrono::duration<double>(now - lastTick_).count()) : 0.0;
    ticked_ = true;
    lastTick_ = now;
    const uint16_t control = u16(0x6040, 0);
    // The order matters: the ramp needs the new state, publish needs both, and the node's tick
    // sends the PDOs whose objects publish has changed.
    stepState(control);
    stepSpeed(control, seconds);
    publish();
    node_->onTick(io);
}

// The CiA 402 device control: shutdown (6), switch on (7), enable operation (15), disable voltage
// (bit 1 clear), disable operation (7 from enabled), quick stop (bit 2 clear).
void Atv312Inverter::stepState(uint16_t control) {
    // A fault is not left here but in onFrame, by the reset bit or a node reset, or by a new
    // power-on.
    if (state_ == State::Fault) return;
    // Checked ahead of the commands, so these conditions drop the drive out of each state except a
    // fault.
    if (freewheel_ || !(control & 0x0002) || !(control & 0x0004)) {
        state_ = State::SwitchOnDisabled;
        return;
    }
    // Keeps bits 0-3 and the fault reset bit, so the direction bit does not disturb the
    // comparison: 0x080F counts as 0x000F.
    const uint16_t command = control & 0x008F;
    // Bit 3 is left out of this test, so 0x0006 and 0x000E both mean shutdown.
    const bool shutdown = (command & 0x0087) == 0x0006;
    switch (state_) {
        case State::SwitchOnDisabled:
            if (shutdown) state_ = State::ReadyToSwitchOn;
            break;
        case State::ReadyToSwitchOn:
            // A tick makes one transition at most. Writing 15 here has no effect until 7 has been
            // seen, so a master has to hold 6, 7 and 15 for a tick each.
            if (command == 0x0007) state_ = State::SwitchedOn;
            break;
        case State::SwitchedOn:
        case State::OperationEnabled:
            if (shutdown)
                state_ = State::ReadyToSwitchOn;
            else if (command == 0x0007)
                state_ = State::SwitchedOn;
            else if (command == 0x000F)
                state_ = State::OperationEnabled;
            break;
        case State::Fault:
            break;
    }
}

// The speed follows the reference while operation is enabled and ramps down to 0 otherwise; a fault
// lets the motor run down at once.
void Atv312Inverter::stepSpeed(uint16_t control, double seconds) {
    if (state_ == State::Fault) {
        speed_ = 0;
        return;
    }
    double target = 0;
    if (state_ == State::OperationEnabled) {
        target = static_cast<int16_t>(u16(0x6042, 0));
        if (control & kControlReverse) target = -target;
    }
    const bool speedingUp = std::abs(target) > std::abs(speed_);
    // Moving to a larger magnitude uses the acceleration ramp (sub 2); everything else uses the
    // deceleration ramp (sub 3).
    const uint16_t ramp = u16(0x203C, speedingUp ? 2 : 3);
    // A ramp of 30 means 3.0 s to 1500 rpm, so 500 rpm per second and 50 rpm in a tick of 0.1 s. A
    // ramp of 0 would divide by zero and gets a rate that reaches the target practically at once.
    const double rate = ramp == 0 ? 1e9 : settings_.nominalSpeed / (ramp / 10.0);
    const double change = rate * seconds;
    // The last step lands exactly on the target: with a change of 50 and a target of 1000, 900
    // goes to 950 but 980 goes to 1000.
    speed_ = std::abs(target - speed_) <= change ? target : speed_ + (target > speed_ ? change : -change);
}

// Rebuilds the status word from nothing on each call, so no bit of an earlier state stays behind.
// Writing an unchanged value marks no PDO, so steady running sends none.
void Atv312Inverter::publish() {
    uint16_t status = kStatusRemote;
    switch (state_) {
        case State::SwitchOnDisabled:
            status |= kStatusDisabled;
            break;
        case State::ReadyToSwitchOn:
            status |= kStatusReady | kStatusQuickStop;
            break;
        case State::SwitchedOn:
            status |= kStatusReady | kStatusOn | kStatusQuickStop;
            break;
        case State::OperationEnabled:
            status |= kStatusReady | kStatusOn | kStatusEnabled | kStatusQuickStop;
            if (std::lround(speed_) == static_cast<int16_t>(u16(0x6042, 0))) status |= kStatusReached;
            break;
        case State::Fault:
            status |= kStatusFault;
            break;
    }
    const auto speed = static_cast<int16_t>(std::lround(speed_));
    // Goes by the rounded speed, so -0.4 counts as standstill and does not set the direction bit.
    if (speed < 0) status |= kStatusReverse;
    put(0x6041, 0, status);
    put(0x6044, 0, static_cast<uint16_t>(speed));
    put(kIoWord.first, kIoWord.second, inputs_);
}

uint16_t Atv312Inverter::u16(uint16_t index, uint8_t sub) const {
    // Gives 0 before power-on, for an object that does not exist and for one that is not two bytes
    // long.
    const auto v = node_ ? node_->number(index, sub) : std::nullopt;
    return v && v->size == 2 ? static_cast<uint16_t>(v->value) : 0;
}

void Atv312Inverter::put(uint16_t index, uint8_t sub, uint16_t value) {
    if (node_ && node_->number(index, sub).value_or(CanopenNode::Number{}).size == 2)
        node_->setNumber(index, sub, value);
}

uint16_t Atv312Inverter::statusWord() const {
    std::lock_guard lock(mutex_);
    return u16(0x6041, 0);
}

uint16_t Atv312Inverter::controlWord() const {
    std::lock_guard lock(mutex_);
    return u16(0x6040, 0);
}

int16_t Atv312Inverter::speedReference() const {
    std::lock_guard lock(mutex_);
    return static_cast<int16_t>(u16(0x6042, 0));
}

int16_t Atv312Inverter::actualSpeed() const {
    std::lock_guard lock(mutex_);
    return static_cast<int16_t>(u16(0x6044, 0));
}

std::optional<std::vector<uint8_t>> Atv312Inverter::value(uint16_t index, uint8_t sub) const {
    std::lock_guard lock(mutex_);
    return node_ ? node_->value(index, sub) : std::nullopt;
}

uint8_t Atv312Inverter::relays() const {
    std::lock_guard lock(mutex_);
    return relays_;
}

uint16_t Atv312Inverter::analogOutput() const {
    std::lock_guard lock(mutex_);
    return u16(kAnalogOut.first, kAnalogOut.second);
}

void Atv312Inverter::setInputs(uint8_t inputs) {
    std::lock_guard lock(mutex_);
    // Six inputs, so bits 6 and 7 are dropped. The value is kept here as well, so inputs set
    // before power-on reach the dictionary with the first publish.
    inputs_ = inputs & 0x3F;
    put(kIoWord.first, kIoWord.second, inputs_);
}

void Atv312Inverter::setAnalogInput(uint16_t value) {
    std::lock_guard lock(mutex_);
    // Held only in the dictionary: it has no effect before power-on, and a node reset puts the
    // object back to 0.
    put(kAnalogIn.first, kAnalogIn.second, value);
}

// Needs a node that has been powered on. The status word changes at once, while the emergency
// message waits in the node for its next tick.
void Atv312Inverter::injectFault(uint16_t code, uint8_t errorRegister) {
    std::lock_guard lock(mutex_);
    state_ = State::Fault;
    speed_ = 0;
    publish();
    node_->emitEmergency(code, errorRegister);
}

void Atv312Inverter::setFreewheelStop(bool active) {
    std::lock_guard lock(mutex_);
    // Takes effect in stepState on the next tick; a drive in fault stays in fault.
    freewheel_ = active;
}

int Atv312Inverter::writes(uint16_t index, uint8_t sub) const {
    std::lock_guard lock(mutex_);
    const auto it = writes_.find({index, sub});
    return it == writes_.end() ? 0 : it->second;
}

int Atv312Inverter::stores() const {
    std::lock_guard lock(mutex_);
    return stores_;
}

TimePoint Atv312Inverter::lastTick() const {
    std::lock_guard lock(mutex_);
    return lastTick_;
}

}  // namespace sim
