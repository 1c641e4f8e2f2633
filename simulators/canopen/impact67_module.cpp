/*
 * Builds a CanopenNode from a text description at power-on and passes frames and ticks on to it
 * under one mutex. The input word and diagnostic byte are also kept outside the node, so publish()
 * can write them again after a power-on or a reset command. Outputs are read back from the node's
 * own objects. onPowerOn must run before onFrame and onTick, which need node_ to exist.
 */
#include "simulators/canopen/impact67_module.h"

#include <cstdio>

namespace sim {

namespace {

constexpr ObjectKey kDiagnostic{0x2001, 0};

}  // namespace

NodeDescription impact67Description(const IoModuleSettings& s) {
    char head[96];
    std::snprintf(head, sizeof head, "node %u\nname %s\nheartbeat 0\n", s.node, s.name.c_str());
    std::string text = head;
    text += "object 0x1008 0 string const \"" + s.name + "\"\n";
    text += "object 0x100A 0 string const \"" + s.version + "\"\n";
    text += "object 0x6000 1 u8 ro 0\nobject 0x6000 2 u8 ro 0\n";
    text += "object 0x6200 1 u8 rw 0\nobject 0x6200 2 u8 rw 0\n";
    text += "object 0x2001 0 u8 ro 0\n";
    text += "tpdo 1 +0x180 0x6000:1 0x6000:2\ntpdo 6 +0x280 0x2001:0\nrpdo 1 +0x200 0x6200:1 0x6200:2\n";
    ParseResult parsed = parseNodeDescription(text);
    return parsed.description ? *parsed.description : NodeDescription{};
}

Impact67Module::Impact67Module(IoModuleSettings settings) : settings_(std::move(settings)) {}

void Impact67Module::onPowerOn(NodeIo& io) {
    std::lock_guard lock(mutex_);
    node_ = std::make_unique<CanopenNode>(impact67Description(settings_));
    node_->onPowerOn(io);
    publish();
}

void Impact67Module::onFrame(const Frame& f, NodeIo& io) {
    std::lock_guard lock(mutex_);
    node_->onFrame(f, io);
    // Comes after the node has handled the command, so that the inputs overwrite whatever the
    // reset left in the objects.
    if (f.id == 0 && !f.rtr && f.len >= 2 && f.data[0] == 0x81) publish();  // a reset keeps the inputs
    // Counts SDO download requests by their top three bits (0x2F >> 5 is 1). The index is
    // little-endian: bytes 0x00 0x62 give 0x6200.
    if (f.id == 0x600 + settings_.node && !f.rtr && !f.error && (f.data[0] >> 5) == 1)
        ++writes_[{static_cast<uint16_t>(f.data[1] | f.data[2] << 8), f.data[3]}];
}

void Impact67Module::onTick(NodeIo& io) {
    std::lock_guard lock(mutex_);
    node_->onTick(io);
}

// The caller holds mutex_. Before power-on nothing is written; the members keep the values until
// onPowerOn publishes them.
void Impact67Module::publish() {
    if (!node_) return;
    node_->setValue(0x6000, 1, {static_cast<uint8_t>(inputs_)});
    node_->setValue(0x6000, 2, {static_cast<uint8_t>(inputs_ >> 8)});
    node_->setValue(kDiagnostic.first, kDiagnostic.second, {diagnostic_});
}

void Impact67Module::setInputs(uint16_t inputs) {
    std::lock_guard lock(mutex_);
    inputs_ = inputs;
    publish();
}

void Impact67Module::setInput(int n, bool on) {
    std::lock_guard lock(mutex_);
    if (n < 1 || n > 16) return;
    // Input 10 is bit 9, 0x0200, which publish() sends as 0x02 in sub 2.
    const auto bit = static_cast<uint16_t>(1u << (n - 1));
    inputs_ = on ? inputs_ | bit : inputs_ & ~bit;
    publish();
}

uint16_t Impact67Module::outputs() const {
    std::lock_guard lock(mutex_);
    if (!node_) return 0;
    const auto low = node_->value(0x6200, 1), high = node_->value(0x6200, 2);
    // The shift binds tighter than the |, so only the high byte moves up; a missing object counts
    // as 0.
    return static_cast<uint16_t>((low ? (*low)[0] : 0) | (high ? (*high)[0] : 0) << 8);
}

bool Impact67Module::output(int n) const {
    // outputs() takes the lock itself, so locking here would deadlock. The range test comes first
    // to keep the shift within 0-15.
    return n >= 1 && n <= 16 && ((outputs() >> (n - 1)) & 1);
}

void Impact67Module::setDiagnostic(uint8_t status) {
    std::lock_guard lock(mutex_);
    diagnostic_ = status;
    publish();
}

void Impact67Module::emergency(uint16_t code) {
    std::lock_guard lock(mutex_);
    // Before power-on the request is dropped, not kept for later.
    if (node_) node_->emitEmergency(code, 0x01);
}

std::optional<std::vector<uint8_t>> Impact67Module::value(uint16_t index, uint8_t sub) const {
    std::lock_guard lock(mutex_);
    return node_ ? node_->value(index, sub) : std::nullopt;
}

int Impact67Module::writes(uint16_t index, uint8_t sub) const {
    std::lock_guard lock(mutex_);
    const auto it = writes_.find({index, sub});
    return it == writes_.end() ? 0 : it->second;
}

}  // namespace sim
