/*
 * Simulates the zones by building a node description as text, letting a CanopenNode serve it on
 * the bus, and moving the temperatures on each tick. The node's object dictionary is the shared
 * state: step() reads set points, commands and thresholds from it and writes process values and
 * status back, and the getters read the same objects. Only the unrounded temperatures live outside
 * it. onPowerOn() creates the node and has to come before onFrame() and onTick(), which use it
 * unchecked. Public methods take mutex_; the private helpers rely on their caller holding it.
 */
#include "simulators/canopen/gfx4_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sim {

namespace {

constexpr int kZones = 4;
constexpr uint16_t kSentZone = 0x2100;      // + zone: 1 process value, 2 status, 3 reserved, 4 active set
constexpr uint16_t kReceivedZone = 0x2110;  // + zone: 1 set point, 2 reserved, 3 commands, 4 AL threshold
constexpr uint16_t kNameObjects[] = {0x2371, 0x2372};
constexpr size_t kNameLength = 16;

uint16_t sent(int zone) {
    return static_cast<uint16_t>(kSentZone + zone);
}
uint16_t received(int zone) {
    return static_cast<uint16_t>(kReceivedZone + zone);
}

std::string objectLine(uint16_t index, int sub, const char* type, const char* access, long long value) {
    char text[80];
    std::snprintf(text, sizeof text, "object 0x%04X %d %s %s %lld\n", index, sub, type, access, value);
    return text;
}

// The two characters of the name at `at` as the controller holds them: the first in the high byte.
uint16_t nameWord(const std::string& name, size_t at) {
    // Positions past the end read as zero, which pads short names: "ABC" at 2 gives 0x4300, and at
    // 4 gives 0.
    const auto c = [&](size_t k) { return k < name.size() ? static_cast<uint8_t>(name[k]) : uint8_t{0}; };
    return static_cast<uint16_t>(c(at) << 8 | c(at + 1));
}

}  // namespace

NodeDescription gfx4Description(const Gfx4Settings& s) {
    char head[96];
    // The precision in %.4s cuts a longer version to four characters.
    std::snprintf(head, sizeof head,
                  "node %u\nname GFX4\nheartbeat 0\nobject 0x100A 0 string const \"%.4s\"\n", s.node,
                  s.version.c_str());
    std::string text = head;
    for (int i = 1; i <= kZones; ++i) {
        text += objectLine(0x751A, i, "i16", "rw", s.alarm2[static_cast<size_t>(i - 1)]);
        text += objectLine(0x6110, i, "u16", "rw", 1);
        // Each sub-index holds four characters, two per object: i = 2, k = 1 gives offset 6, so
        // the seventh and eighth characters go to 0x2372 sub 2.
        for (int k = 0; k < 2; ++k)
            text += objectLine(kNameObjects[k], i, "u16", "rw", nameWord(s.storedName, 4 * (i - 1) + 2 * k));
    }
    for (int z = 1; z <= kZones; ++z) {
        text += objectLine(sent(z), 1, "i16", "ro", s.ambient);
        text += objectLine(sent(z), 2, "u16", "ro", gfx4::kStatusOff);
        text += objectLine(sent(z), 3, "u16", "ro", 0);
        text += objectLine(sent(z), 4, "i16", "ro", 0);
        text += objectLine(received(z), 1, "i16", "rw", 0);
        text += objectLine(received(z), 2, "u16", "rw", 0);
        text += objectLine(received(z), 3, "u16", "rw", gfx4::kCommandOff);
        text += objectLine(received(z), 4, "i16", "rw", 0);
        char pdos[160];
        // Zone 2 has offset 0x100, so it sends on 0x280 and receives on 0x300, each plus the node
        // number.
        const int offset = 0x100 * (z - 1);
        std::snprintf(pdos, sizeof pdos,
                      "tpdo %d +0x%X 0x%04X:1 0x%04X:2 0x%04X:3 0x%04X:4\n"
                      "rpdo %d +0x%X 0x%04X:1 0x%04X:2 0x%04X:3 0x%04X:4\n",
                      z, 0x180 + offset, sent(z), sent(z), sent(z), sent(z), z, 0x200 + offset, received(z),
                      received(z), received(z), received(z));
        text += pdos;
    }
    ParseResult parsed = parseNodeDescription(text);
    // Text that does not parse yields an empty description instead of an error.
    return parsed.description ? *parsed.description : NodeDescription{};
}

Gfx4Controller::Gfx4Controller(Gfx4Settings settings) : settings_(std::move(settings)) {
    temperature_.fill(settings_.ambient);
}

// A power-on builds a fresh node, so the objects return to the values in settings_, while the
// temperatures, the write counters and the last tick time carry on.
void Gfx4Controller::onPowerOn(NodeIo& io) {
    std::lock_guard lock(mutex_);
    node_ = std::make_unique<CanopenNode>(gfx4Description(settings_));
    node_->onPowerOn(io);
}

// The controller keeps its settings through a reset: what a reset of the node restores from the
// description is written back.
void Gfx4Controller::onFrame(const Frame& f, NodeIo& io) {
    std::lock_guard lock(mutex_);
    // Network management frames have identifier 0; command 0x81 resets the node named in the
    // second byte, and 0 there addresses all nodes.
    const bool resetNode = f.id == 0 && !f.rtr && f.len >= 2 && f.data[0] == 0x81 &&
                           (f.data[1] == 0 || f.data[1] == settings_.node);
    // The values must be read before the node handles the frame, as afterwards they are already
    // overwritten. Zone set points and commands are not among them, so those are not written back.
    const auto kept = resetNode ? settings() : std::map<ObjectKey, std::vector<uint8_t>>{};
    node_->onFrame(f, io);
    for (const auto& [key, bytes] : kept) node_->setValue(key.first, key.second, bytes);
    // A command specifier of 1 in the top three bits starts an SDO download, as in 0x23. Later
    // segments carry another specifier, so a segmented transfer counts once. The request is
    // counted whatever the node answers.
    const bool download = f.id == 0x600 + settings_.node && !f.rtr && (f.data[0] >> 5) == 1;
    if (!download) return;
    // The index comes low byte first: 1A 75 02 in bytes 1 to 3 means 0x751A sub 2.
    const ObjectKey key{static_cast<uint16_t>(f.data[1] | f.data[2] << 8), f.data[3]};
    ++writes_[key];
    if (key.first >= 0x2000) ++downloads_;
}

void Gfx4Controller::onTick(NodeIo& io) {
    std::lock_guard lock(mutex_);
    // Stepping first lets the node's own tick work with the new process values.
    step(io.now());
    node_->onTick(io);
}

// Runs under the lock onFrame() already holds; taking mutex_ again here would deadlock. Objects
// without a value are left out.
std::map<ObjectKey, std::vector<uint8_t>> Gfx4Controller::settings() const {
    std::map<ObjectKey, std::vector<uint8_t>> values;
    for (int i = 1; i <= kZones; ++i) {
        for (uint16_t index : {uint16_t{0x751A}, uint16_t{0x6110}, kNameObjects[0], kNameObjects[1]}) {
            if (auto v = node_->value(index, static_cast<uint8_t>(i)))
                values[{index, static_cast<uint8_t>(i)}] = *v;
        }
    }
    return values;
}

// Sign-extends a two-byte value stored low byte first: 38 FF gives -200. No node, no object or
// another size gives 0. Callers that want bits cast back to uint16_t, which restores bit 15.
int32_t Gfx4Controller::number(uint16_t index, uint8_t sub) const {
    const auto v = node_ ? node_->value(index, sub) : std::nullopt;
    if (!v || v->size() != 2) return 0;
    return static_cast<int16_t>((*v)[0] | (*v)[1] << 8);
}

void Gfx4Controller::put(uint16_t index, uint8_t sub, uint16_t value) {
    node_->setValue(index, sub, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
}

// Each zone on heats towards its set point, each zone off cools down to the ambient temperature.
void Gfx4Controller::step(TimePoint now) {
    // The first tick has no predecessor and counts as zero seconds, so the temperatures do not
    // jump.
    const double seconds = ticked_ ? std::chrono::duration<double>(now - lastTick_).count() : 0.0;
    ticked_ = true;
    lastTick_ = now;
    for (int z = 1; z <= kZones; ++z) {
        const auto commands = static_cast<uint16_t>(number(received(z), 3));
        const bool off = commands & gfx4::kCommandOff;
        const int32_t setPoint = number(received(z), 1);
        // Heating only: a set point below the ambient temperature leaves the zone at the ambient.
        const double target = off ? settings_.ambient : std::max<double>(setPoint, settings_.ambient);
        double& t = temperature_[static_cast<size_t>(z - 1)];
        const double change = settings_.ratePerSecond * std::max(0.0, seconds);
        // Lands exactly on the target once it is within one step, which prevents swinging around
        // it. At 100 per second a 0.1 s tick moves 10: from 200 towards 205 gives 205, towards 300
        // gives 210.
        t = std::abs(target - t) <= change ? target : t + (target > t ? change : -change);
        // Only the published value is rounded; t keeps its fraction, so ticks too short to change
        // the rounded value still add up.
        const auto pv = static_cast<int16_t>(std::lround(t));
        const int32_t threshold = number(received(z), 4);
        uint16_t status = 0;
        if (off) status |= gfx4::kStatusOff;
        if (!off && pv < setPoint) status |= gfx4::kStatusHeating;
        if (commands & gfx4::kCommandManual) status |= gfx4::kStatusManual;
        if (commands & gfx4::kCommandRemote) status |= gfx4::kStatusRemote;
        // A threshold of 0 turns the alarm off. The alarm does not depend on the zone being on, so
        // a hot zone that was switched off keeps it until it cools below the threshold.
        if (threshold != 0 && pv >= threshold) status |= gfx4::kStatusAl1;
        put(sent(z), 1, static_cast<uint16_t>(pv));
        put(sent(z), 2, status);
        put(sent(z), 4, static_cast<uint16_t>(setPoint));
    }
}

int16_t Gfx4Controller::processValue(int zone) const {
    std::lock_guard lock(mutex_);
    return static_cast<int16_t>(number(sent(zone), 1));
}

int16_t Gfx4Controller::setPoint(int zone) const {
    std::lock_guard lock(mutex_);
    return static_cast<int16_t>(number(received(zone), 1));
}

uint16_t Gfx4Controller::status(int zone) const {
    std::lock_guard lock(mutex_);
    return static_cast<uint16_t>(number(sent(zone), 2));
}

int16_t Gfx4Controller::alarm1(int zone) const {
    std::lock_guard lock(mutex_);
    return static_cast<int16_t>(number(received(zone), 4));
}

// Changes the simulated temperature, not the object, so processValue() shows it only after the
// next step(), which also moves it towards the target. The zone must be 1 to 4, as the index is
// not checked.
void Gfx4Controller::setProcessValue(int zone, int16_t value) {
    std::lock_guard lock(mutex_);
    temperature_[static_cast<size_t>(zone - 1)] = value;
}

std::optional<std::vector<uint8_t>> Gfx4Controller::value(uint16_t index, uint8_t sub) const {
    std::lock_guard lock(mutex_);
    return node_ ? node_->value(index, sub) : std::nullopt;
}

std::string Gfx4Controller::storedName() const {
    std::lock_guard lock(mutex_);
    std::string name;
    // Reverses nameWord(), reading both objects of a sub-index before the next one.
    for (uint8_t i = 1; i <= kNameLength / 4; ++i) {
        for (uint16_t object : kNameObjects) {
            const auto word = static_cast<uint16_t>(number(object, i));
            name += static_cast<char>(word >> 8);
            name += static_cast<char>(word & 0xFF);
        }
    }
    // A full 16-character name has no zero; find() then returns npos and substr() keeps the whole
    // string.
    return name.substr(0, name.find('\0'));
}

int Gfx4Controller::writes(uint16_t index, uint8_t sub) const {
    std::lock_guard lock(mutex_);
    // Looks up with find() because operator[] would insert an entry and is not available in a
    // const method.
    const auto it = writes_.find({index, sub});
    return it == writes_.end() ? 0 : it->second;
}

int Gfx4Controller::downloads() const {
    std::lock_guard lock(mutex_);
    return downloads_;
}

}  // namespace sim
