/*
 * Simulates an absolute encoder on top of a CanopenNode: the node handles the protocol, while this
 * class supplies the position, speed, preset, saved node number and error state behind its
 * objects. Each frame goes to the node first and is then examined for resets and for writes that
 * trigger an action. onPowerOn creates the node and must run before onFrame or onTick. The public
 * methods share one mutex, which is not recursive, so the private helpers rely on the caller's
 * lock and must not take it themselves.
 */
#include "simulators/canopen/msa501_encoder.h"

#include <cstdio>
#include <string>

namespace sim {

namespace {

using namespace std::chrono_literals;

constexpr ObjectKey kPosition{0x6004, 0};
constexpr ObjectKey kSpeed{0x6030, 1};
constexpr ObjectKey kPreset{0x6003, 0};
constexpr ObjectKey kPresetActivate{0x5115, 0};
constexpr ObjectKey kErrorState{0x5122, 1};
constexpr ObjectKey kNodeNumber{0x5F0A, 1};
constexpr ObjectKey kStore{0x1010, 1};
// Absent from the description text below: the parser adds it for transmit PDO 1 as a u16 of value
// 0.
constexpr ObjectKey kEventTimer{0x1800, 5};
constexpr uint32_t kSaveSignature = 0x65766173;  // "save"
constexpr auto kSpeedWindow = 100ms;

// Writes one statement of the node description language; position 1000 becomes "object 0x6004 0
// i32 ro 1000".
std::string objectLine(ObjectKey key, const char* type, const char* access, long long value) {
    char text[80];
    std::snprintf(text, sizeof text, "object 0x%04X %d %s %s %lld\n", key.first, key.second, type, access,
                  value);
    return text;
}

// Lowest byte first, as the dictionary keeps its values: 0x65766173 becomes 73 61 76 65, the
// letters "save" in order.
std::vector<uint8_t> le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

}  // namespace

// Goes through the text parser so that the standard objects and the PDO parameters are filled in
// as for a description file. With node 5 the transmit PDO gets COB-ID 0x180 + 5 = 0x185 and
// carries 4 + 2 = 6 bytes.
NodeDescription msa501Description(const EncoderSettings& s) {
    char head[96];
    std::snprintf(head, sizeof head, "node %u\nname %s\nheartbeat 0\n", s.node, s.deviceName.c_str());
    std::string text = head;
    text += "object 0x1008 0 string const \"" + s.deviceName + "\"\n";
    text += objectLine({0x1009, 0}, "u32", "const", s.hardwareVersion);
    text += objectLine({0x100A, 0}, "u32", "const", s.softwareVersion);
    text += objectLine(kStore, "u32", "rw", 0);
    text += objectLine({0x1015, 0}, "u16", "rw", 0);
    text += objectLine(kNodeNumber, "u8", "rw", s.node);
    text += objectLine(kPresetActivate, "u8", "rw", 0);
    text += objectLine(kErrorState, "u8", "ro", 0);
    text += objectLine(kPreset, "i32", "rw", 0);
    text += objectLine(kPosition, "i32", "ro", s.position);
    text += objectLine(kSpeed, "i16", "ro", 0);
    text += objectLine({0x6509, 0}, "i32", "ro", s.offset);
    text += objectLine({0x650B, 0}, "u32", "ro", s.serial);
    text += "tpdo 1 +0x180 0x6004:0 0x6030:1\n";
    ParseResult parsed = parseNodeDescription(text);
    return parsed.description ? *parsed.description : NodeDescription{};
}

Msa501Encoder::Msa501Encoder(EncoderSettings settings)
    : settings_(std::move(settings)), position_(settings_.position), lastPosition_(settings_.position) {}

void Msa501Encoder::onPowerOn(NodeIo& io) {
    std::lock_guard lock(mutex_);
    // Must come before the description is built, because both the node number and the COB-ID of
    // the PDO are derived from it.
    if (storedNode_) settings_.node = *storedNode_;
    node_ = std::make_unique<CanopenNode>(msa501Description(settings_));
    node_->onPowerOn(io);
    // The new dictionary holds the starting position from the settings and no error, so the
    // present state is written over it.
    putPosition(position_);
    node_->setValue(kErrorState.first, kErrorState.second, {static_cast<uint8_t>(errorActive_)});
    lastSpeedTime_ = io.now();
    nextEvent_ = io.now();
}

void Msa501Encoder::onFrame(const Frame& f, NodeIo& io) {
    std::lock_guard lock(mutex_);
    // The node goes first, because the code below works on the dictionary it leaves behind:
    // reloaded after a reset, or holding the value just written.
    node_->onFrame(f, io);
    // A reset of the node reloads the dictionary; the tape position and an active error stay.
    const bool reset = f.id == 0 && !f.rtr && f.len >= 2 && (f.data[0] == 0x81 || f.data[0] == 0x82) &&
                       (f.data[1] == 0 || f.data[1] == settings_.node);
    // 0x81 is the NMT command "reset node" and 0x82 "reset communication"; node number 0 addresses
    // every node.
    if (reset) {
        putPosition(position_);
        node_->setValue(kErrorState.first, kErrorState.second, {static_cast<uint8_t>(errorActive_)});
    }
    // The top three bits of an SDO request are its command; 1 starts a download, as in 0x23 >> 5 =
    // 1. The index follows low byte first, so 03 60 means 0x6003.
    const bool download = f.id == 0x600 + settings_.node && !f.rtr && !f.error && (f.data[0] >> 5) == 1;
    if (download) afterDownload({static_cast<uint16_t>(f.data[1] | f.data[2] << 8), f.data[3]});
}

void Msa501Encoder::afterDownload(ObjectKey key) {
    ++writes_[key];
    if (key == kPresetActivate && node_->value(key.first, key.second) == std::vector<uint8_t>{1}) {
        ++presets_;
        position_ = i32(kPreset.first, kPreset.second);
        // Moving the reference along keeps the jump out of the speed: a preset from 1000 to 0
        // would otherwise read as about -10000 counts per second in a 100 ms window.
        lastPosition_ = position_;
        putPosition(position_);
        // Back to 0, so that a 1 found here stems from a new request.
        node_->setValue(key.first, key.second, {0});
    }
    // The written node number is only noted here; the encoder keeps its present number until
    // onPowerOn. CANopen node numbers run from 1 to 127.
    if (key == kStore && node_->value(key.first, key.second) == le32(kSaveSignature)) {
        const auto number = node_->value(kNodeNumber.first, kNodeNumber.second);
        if (number && (*number)[0] >= 1 && (*number)[0] <= 127 && (*number)[0] != settings_.node)
            storedNode_ = (*number)[0];
    }
}

void Msa501Encoder::onTick(NodeIo& io) {
    std::lock_guard lock(mutex_);
    const TimePoint now = io.now();
    if (now - lastSpeedTime_ >= kSpeedWindow) {
        const double seconds = std::chrono::duration<double>(now - lastSpeedTime_).count();
        // 50 counts in 0.1 s give 500 counts per second. The measured time is used, not the
        // nominal window, so a late tick does not inflate the speed.
        const auto speed = static_cast<int16_t>((position_ - lastPosition_) / seconds);
        node_->setValue(
            kSpeed.first, kSpeed.second,
            {static_cast<uint8_t>(speed), static_cast<uint8_t>(static_cast<uint16_t>(speed) >> 8)});
        lastPosition_ = position_;
        lastSpeedTime_ = now;
    }
    const auto timer = node_->value(kEventTimer.first, kEventTimer.second);
    // A missing timer object counts as 0, which turns the periodic sending off.
    const int units = timer && timer->size() == 2 ? ((*timer)[0] | (*timer)[1] << 8) : 0;
    if (units > 0 && now >= nextEvent_) {
        // A timer value of 1000 gives 100 ms. The next event is counted from this tick, so a late
        // tick shifts the schedule and does not cause a burst of PDOs.
        nextEvent_ = now + std::chrono::microseconds(100 * units);
        node_->sendTpdoNow(1, io);
    }
    node_->onTick(io);
}

int32_t Msa501Encoder::i32(uint16_t index, uint8_t sub) const {
    const auto v = node_->value(index, sub);
    if (!v || v->size() != 4) return 0;
    return static_cast<int32_t>((*v)[0] | (*v)[1] << 8 | (*v)[2] << 16 |
                                static_cast<uint32_t>((*v)[3]) << 24);
}

void Msa501Encoder::putPosition(int32_t position) {
    // Before the first power-on there is no dictionary; position_ keeps the value and onPowerOn
    // writes it.
    if (node_) node_->setValue(kPosition.first, kPosition.second, le32(static_cast<uint32_t>(position)));
}

uint8_t Msa501Encoder::nodeId() const {
    std::lock_guard lock(mutex_);
    return settings_.node;
}

int32_t Msa501Encoder::position() const {
    std::lock_guard lock(mutex_);
    return position_;
}

void Msa501Encoder::setPosition(int32_t position) {
    std::lock_guard lock(mutex_);
    // lastPosition_ stays as it is, so the next speed window sees this change as movement.
    position_ = position;
    putPosition(position);
}

void Msa501Encoder::raiseError(uint16_t code) {
    std::lock_guard lock(mutex_);
    if (!node_) return;
    // Kept outside the dictionary so that the error survives a reset or a new power-on until
    // clearError.
    errorActive_ = true;
    node_->setValue(kErrorState.first, kErrorState.second, {1});
    node_->emitEmergency(code, 0x01);
}

void Msa501Encoder::clearError() {
    std::lock_guard lock(mutex_);
    if (!node_) return;
    errorActive_ = false;
    node_->setValue(kErrorState.first, kErrorState.second, {0});
    node_->emitEmergency(0, 0x00);
}

std::optional<std::vector<uint8_t>> Msa501Encoder::value(uint16_t index, uint8_t sub) const {
    std::lock_guard lock(mutex_);
    return node_ ? node_->value(index, sub) : std::nullopt;
}

int Msa501Encoder::writes(uint16_t index, uint8_t sub) const {
    std::lock_guard lock(mutex_);
    const auto it = writes_.find({index, sub});
    return it == writes_.end() ? 0 : it->second;
}

uint8_t Msa501Encoder::nodeAfterRestart() const {
    std::lock_guard lock(mutex_);
    return storedNode_.value_or(settings_.node);
}

int Msa501Encoder::presets() const {
    std::lock_guard lock(mutex_);
    return presets_;
}

}  // namespace sim
