/*
 * Plays one CANopen node on top of an object dictionary that holds each value as little-endian
 * bytes. onFrame sorts frames by identifier into NMT commands, SDO requests, guarding and, in the
 * operational state, PDOs. SDO writes and receive PDOs both end in store, which marks the transmit
 * PDOs that carry a changed object; sendChangedTpdos sends the marked ones. PDO layouts are read
 * from the dictionary at each use, so a new mapping acts at once. The public methods take mutex_
 * and the private ones work under that lock.
 */
#include "simulators/canopen/canopen_node.h"

#include <algorithm>

namespace sim {

namespace {

// Bounds what a client can make the node collect for an object without a fixed size.
constexpr size_t kMaxDownload = 4096;

// An SDO request holds the index low byte first in bytes 1-2 and the sub-index in byte 3.
ObjectKey keyOf(const Frame& f) {
    return {static_cast<uint16_t>(f.data[1] | f.data[2] << 8), f.data[3]};
}

std::array<uint8_t, 8> withKey(uint8_t command, ObjectKey key) {
    return {
        command, static_cast<uint8_t>(key.first), static_cast<uint8_t>(key.first >> 8), key.second, 0, 0, 0,
        0};
}

uint32_t u32At(const Frame& f, size_t offset) {
    return uint32_t{f.data[offset]} | uint32_t{f.data[offset + 1]} << 8 | uint32_t{f.data[offset + 2]} << 16 |
           uint32_t{f.data[offset + 3]} << 24;
}

uint32_t littleEndian(const std::vector<uint8_t>& bytes) {
    uint32_t v = 0;
    // Reads from the highest byte down: 8E 02 gives 0x028E. Bytes after the fourth are ignored,
    // and an empty value gives 0.
    for (size_t i = std::min<size_t>(bytes.size(), 4); i-- > 0;) v = v << 8 | bytes[i];
    return v;
}

bool isMapping(uint16_t index) {
    return (index >= kRpdoMapping && index < kRpdoMapping + kPdoObjectsPerKind) ||
           (index >= kTpdoMapping && index < kTpdoMapping + kPdoObjectsPerKind);
}

// The numbers of the PDOs whose communication objects the dictionary has.
std::vector<uint16_t> pdoNumbers(const std::map<ObjectKey, ObjectEntry>& objects, uint16_t communication) {
    std::vector<uint16_t> numbers;
    // Sub-index 1 holds the identifier of a PDO, so its presence decides whether the PDO exists.
    for (uint16_t n = 1; n <= kPdoObjectsPerKind; ++n)
        if (objects.count({static_cast<uint16_t>(communication + n - 1), 1})) numbers.push_back(n);
    return numbers;
}

}  // namespace

// Members are initialised in the order the class declares them, so initial_ and objects_ have to
// be declared ahead of the PDO lists built from them. The lists stay fixed afterwards; whether a
// PDO is in use is decided by livePdo.
CanopenNode::CanopenNode(NodeDescription description)
    : initial_(std::move(description)),
      objects_(initial_.objects),
      faults_(initial_.faults),
      tpdoNumbers_(pdoNumbers(objects_, kTpdoCommunication)),
      rpdoNumbers_(pdoNumbers(objects_, kRpdoCommunication)),
      tpdoDirty_(tpdoNumbers_.size(), false) {}

void CanopenNode::onPowerOn(NodeIo& io) {
    std::lock_guard lock(mutex_);
    boot(io, true);
}

void CanopenNode::boot(NodeIo& io, bool resetApplication) {
    // Reset communication restores the communication objects; reset node restores them all.
    for (const auto& [key, entry] : initial_.objects)
        if (resetApplication || (key.first >= 0x1000 && key.first <= 0x1FFF)) objects_[key] = entry;
    // A transfer in progress and delayed answers do not survive a reset, so a client has to start
    // its transfer again.
    sdo_ = Segmented{};
    outbox_.clear();
    guardToggle_ = false;
    state_ = NmtState::PreOperational;
    ++bootCount_;
    // A silent node still resets its dictionary and counts the boot, but sends no boot-up message.
    if (faults_.silent) return;
    io.send(os::can::makeFrame(static_cast<uint16_t>(0x700 + initial_.node), {0x00}));
    // The first heartbeat is due one full period after the boot-up message. With a period of 0 the
    // time is set but onTick never uses it.
    nextHeartbeat_ = io.now() + std::chrono::milliseconds(heartbeatMs());
    nextBusError_ = io.now() + std::chrono::milliseconds(faults_.busErrorPeriodMs);
}

uint16_t CanopenNode::heartbeatMs() const {
    // The dictionary must hold 0x1017 with two bytes, as at throws when the object is missing.
    const auto& v = objects_.at({0x1017, 0}).value;
    return static_cast<uint16_t>(v[0] | v[1] << 8);
}

void CanopenNode::onFrame(const Frame& f, NodeIo& io) {
    std::lock_guard lock(mutex_);
    if (faults_.silent || f.error) return;
    const uint8_t node = initial_.node;
    if (f.id == 0 && !f.rtr) {
        onNmt(f, io);
    } else if (f.id == cobSdoRx() && !f.rtr) {
        // SDO requests are served before the node is started as well, which is how a master
        // configures it; only a stopped node ignores them.
        if (state_ != NmtState::Stopped) onSdo(f, io);
    } else if (f.id == 0x700 + node && f.rtr) {
        if (heartbeatMs() == 0) onGuard(io);  // a heartbeat producer is not guarded
    } else if (state_ == NmtState::Operational) {
        // Receive PDOs are stored before remote requests are answered and changes are sent, so a
        // change that this frame causes goes out within the same call.
        for (uint16_t n : rpdoNumbers_)
            if (auto m = livePdo(false, n); m && f.id == m->cobId && !f.rtr) onRpdo(*m, f);
        for (uint16_t n : tpdoNumbers_)
            if (auto m = livePdo(true, n); m && f.id == m->cobId && f.rtr) sendTpdo(*m, io);
        // Runs for each frame that gets this far, whatever its identifier, and so also sends
        // changes left by earlier SDO writes.
        sendChangedTpdos(io);
    }
}

void CanopenNode::onTick(NodeIo& io) {
    std::lock_guard lock(mutex_);
    if (faults_.silent) return;
    outbox_.flush(io);
    const auto now = io.now();
    if (const uint16_t hb = heartbeatMs(); hb > 0 && now >= nextHeartbeat_) {
        io.send(
            os::can::makeFrame(static_cast<uint16_t>(0x700 + initial_.node), {static_cast<uint8_t>(state_)}));
        // Counts on from the due time and not from now, so late ticks do not shift the rhythm:
        // with a period of 100 and a beat due at 1000, a tick at 1030 sets 1100. A tick at 1250
        // sets 1250, so missed beats do not pile up.
        nextHeartbeat_ = std::max(nextHeartbeat_ + std::chrono::milliseconds(hb), now);
    }
    if (faults_.busErrorPeriodMs > 0 && now >= nextBusError_) {
        Frame error;
        error.error = true;
        io.send(error);
        nextBusError_ = now + std::chrono::milliseconds(faults_.busErrorPeriodMs);
    }
    // Cleared in either case: an emergency raised while the node is stopped is dropped and does
    // not go out later.
    if (state_ != NmtState::Stopped)
        for (const auto& e : pendingEmcy_) io.send(e);
    pendingEmcy_.clear();
    // Picks up changes made through setNumber and setValue, which have no NodeIo to send with.
    if (state_ == NmtState::Operational) sendChangedTpdos(io);
}

void CanopenNode::onNmt(const Frame& f, NodeIo& io) {
    // Node number 0 in the second byte addresses all nodes.
    if (f.len < 2 || (f.data[1] != 0 && f.data[1] != initial_.node)) return;
    switch (f.data[0]) {
        case 0x01:
            state_ = NmtState::Operational;
            std::fill(tpdoDirty_.begin(), tpdoDirty_.end(), true);  // each PDO goes out once on start
            sendChangedTpdos(io);
            break;
        case 0x02:
            state_ = NmtState::Stopped;
            break;
        case 0x80:
            // Only the state changes here; the objects keep their values, unlike after the two
            // resets below.
            state_ = NmtState::PreOperational;
            break;
        case 0x81:
            boot(io, true);
            break;
        case 0x82:
            boot(io, false);
            break;
        default:
            break;
    }
}

void CanopenNode::onGuard(NodeIo& io) {
    // Bit 7 alternates between answers so that the master can tell a new one from a repeated one;
    // the first answer after a boot has it clear.
    const uint8_t toggle = guardToggle_ ? 0x80 : 0x00;
    guardToggle_ = !guardToggle_;
    io.send(os::can::makeFrame(static_cast<uint16_t>(0x700 + initial_.node),
                               {static_cast<uint8_t>(toggle | static_cast<uint8_t>(state_))}));
}

void CanopenNode::sdoReply(std::array<uint8_t, 8> data, NodeIo& io) {
    const auto f = os::can::makeFrame(static_cast<uint16_t>(0x580 + initial_.node), data.data(), 8);
    // A delayed answer goes out with the first tick at or after its time, and a reset in between
    // drops it.
    if (faults_.sdoDelayMs > 0)
        outbox_.at(io.now() + std::chrono::milliseconds(faults_.sdoDelayMs), f);
    else
        io.send(f);
}

void CanopenNode::sdoAbort(ObjectKey key, uint32_t code, NodeIo& io) {
    auto data = withKey(0x80, key);
    // The abort code goes into bytes 4-7 low byte first: 0x05030000 becomes 00 00 03 05.
    for (int i = 0; i < 4; ++i) data[4 + i] = static_cast<uint8_t>(code >> (8 * i));
    sdo_ = Segmented{};
    sdoReply(data, io);
}

void CanopenNode::onSdo(const Frame& f, NodeIo& io) {
    const uint8_t command = f.data[0];
    // Meaningful only for requests that name an object. In segments these bytes are data, which is
    // why the segment methods use the key kept in sdo_.
    const ObjectKey key = keyOf(f);
    switch (command >> 5) {
        case 1:
            initiateDownload(f, key, io);
            break;
        case 0:
            downloadSegment(f, io);
            break;
        case 2:
            initiateUpload(key, io);
            break;
        case 3:
            uploadSegment(f, io);
            break;
        case 4:
            // An abort from the client gets no answer.
            sdo_ = Segmented{};  // the client aborted
            break;
        default:
            sdoAbort(key, abort::kCommand, io);
            break;
    }
}

// Tells an unknown sub-index of a known object apart from an index that does not exist at all.
uint32_t CanopenNode::missingCode(ObjectKey key) const {
    const bool indexExists = std::any_of(objects_.begin(), objects_.end(),
                                         [&](const auto& o) { return o.first.first == key.first; });
    return indexExists ? abort::kNoSubIndex : abort::kNoObject;
}

std::optional<uint32_t> CanopenNode::checkWrite(ObjectKey key, size_t size) const {
    // Injected aborts come first, so they also work for objects that are missing or read-only.
    if (auto it = faults_.aborts.find(key); it != faults_.aborts.end()) return it->second;
    auto it = objects_.find(key);
    if (it == objects_.end()) return missingCode(key);
    if (it->second.access == Access::ReadOnly || it->second.access == Access::Const) return abort::kReadOnly;
    // A type size of 0 stands for a type without a fixed length, for which only the upper limit
    // applies.
    const size_t expected = typeSize(it->second.type);
    if (expected != 0 && size != expected) return abort::kLength;
    if (expected == 0 && size > kMaxDownload) return abort::kTooLong;
    return std::nullopt;
}

void CanopenNode::initiateDownload(const Frame& f, ObjectKey key, NodeIo& io) {
    const bool expedited = f.data[0] & 0x02;
    const bool sized = f.data[0] & 0x01;
    if (expedited) {
        // Bits 2-3 give the number of unused bytes: 0x2B has 2 there, so 2 bytes are data. Without
        // the size flag all four count.
        const size_t size = sized ? 4u - ((f.data[0] >> 2) & 0x03u) : 4u;
        if (auto code = checkWrite(key, size)) return sdoAbort(key, *code, io);
        std::vector<uint8_t> bytes(f.data.begin() + 4,
                                   f.data.begin() + 4 + static_cast<std::ptrdiff_t>(size));
        // Checked before store, so a refused mapping leaves the dictionary as it was.
        if (auto code = checkPdoValue(key, bytes)) return sdoAbort(key, *code, io);
        store(key, std::move(bytes));
        return sdoReply(withKey(0x60, key), io);
    }
    const std::optional<uint32_t> size = sized ? std::optional(u32At(f, 4)) : std::nullopt;
    if (auto code = checkWrite(key, size.value_or(0))) {
        // Without an announced size the check ran with 0, which fails for a type of fixed length.
        // That one error is put aside here, and the true size is checked after the last segment.
        const bool unknownSizeOfNumber = !size && *code == abort::kLength;
        if (!unknownSizeOfNumber) return sdoAbort(key, *code, io);
    }
    // Replaces a transfer that was still open, so there is one at a time.
    sdo_ = Segmented{true, false, key, {}, 0, size, false};
    sdoReply(withKey(0x60, key), io);
}

void CanopenNode::downloadSegment(const Frame& f, NodeIo& io) {
    const bool toggle = f.data[0] & 0x10;
    if (!sdo_.active || sdo_.upload) return sdoAbort(sdo_.key, abort::kCommand, io);
    // The toggle bit starts at 0 and flips with each segment, so a repeated or lost segment ends
    // the transfer.
    if (toggle != sdo_.toggle) return sdoAbort(sdo_.key, abort::kToggle, io);
    // Bits 1-3 give the unused bytes of the seven: 0x09 has 4 there, so 3 bytes are data, and its
    // bit 0 marks the last segment.
    const size_t n = 7u - ((f.data[0] >> 1) & 0x07u);
    sdo_.data.insert(sdo_.data.end(), f.data.begin() + 1,
                     f.data.begin() + 1 + static_cast<std::ptrdiff_t>(n));
    // Tested with each segment, so the buffer cannot grow far beyond the limit before the transfer
    // is refused.
    if (sdo_.data.size() > kMaxDownload) return sdoAbort(sdo_.key, abort::kTooLong, io);
    std::array<uint8_t, 8> reply{static_cast<uint8_t>(0x20 | (toggle ? 0x10 : 0)), 0, 0, 0, 0, 0, 0, 0};
    sdo_.toggle = !sdo_.toggle;
    if (!(f.data[0] & 0x01)) return sdoReply(reply, io);
    // Nothing reaches the dictionary before the last segment has passed the checks below, so an
    // aborted download changes no object.
    const ObjectKey key = sdo_.key;
    if (sdo_.size && *sdo_.size != sdo_.data.size()) return sdoAbort(key, abort::kLength, io);
    // Repeats the check of the first request with the real size, which may not have been known
    // then.
    if (auto code = checkWrite(key, sdo_.data.size())) return sdoAbort(key, *code, io);
    if (auto code = checkPdoValue(key, sdo_.data)) return sdoAbort(key, *code, io);
    store(key, std::move(sdo_.data));
    sdo_ = Segmented{};
    sdoReply(reply, io);
}

void CanopenNode::initiateUpload(ObjectKey key, NodeIo& io) {
    if (auto it = faults_.aborts.find(key); it != faults_.aborts.end()) return sdoAbort(key, it->second, io);
    auto it = objects_.find(key);
    if (it == objects_.end()) return sdoAbort(key, missingCode(key), io);
    if (it->second.access == Access::WriteOnly) return sdoAbort(key, abort::kWriteOnly, io);
    const auto& value = it->second.value;
    // One to four bytes fit into the answer itself: a two-byte value gives the command 0x43 | 2 <<
    // 2 = 0x4B.
    if (!value.empty() && value.size() <= 4) {
        auto reply = withKey(static_cast<uint8_t>(0x43 | ((4 - value.size()) << 2)), key);
        std::copy(value.begin(), value.end(), reply.begin() + 4);
        return sdoReply(reply, io);
    }
    auto reply = withKey(0x41, key);
    for (int i = 0; i < 4; ++i) reply[4 + i] = static_cast<uint8_t>(value.size() >> (8 * i));
    // The transfer works on a copy of the value, so the client gets a consistent one even if the
    // object changes between segments.
    sdo_ = Segmented{true, true, key, value, 0, static_cast<uint32_t>(value.size()), false};
    sdoReply(reply, io);
}

void CanopenNode::uploadSegment(const Frame& f, NodeIo& io) {
    const bool toggle = f.data[0] & 0x10;
    if (!sdo_.active || !sdo_.upload) return sdoAbort(sdo_.key, abort::kCommand, io);
    if (toggle != sdo_.toggle) return sdoAbort(sdo_.key, abort::kToggle, io);
    const size_t n = std::min<size_t>(7, sdo_.data.size() - sdo_.offset);
    const bool last = sdo_.offset + n == sdo_.data.size();
    std::array<uint8_t, 8> reply{};
    // A value of 10 bytes goes out as 7 bytes with command 0x00 and 3 bytes with 0x19: toggle set,
    // 4 unused bytes, last segment. An empty value takes one segment with command 0x0F.
    reply[0] = static_cast<uint8_t>((toggle ? 0x10 : 0) | ((7 - n) << 1) | (last ? 0x01 : 0));
    std::copy_n(sdo_.data.begin() + static_cast<std::ptrdiff_t>(sdo_.offset), n, reply.begin() + 1);
    sdo_.offset += n;
    sdo_.toggle = !sdo_.toggle;
    // Comes after the reply has been filled, since it drops the data being sent.
    if (last) sdo_ = Segmented{};
    sdoReply(reply, io);
}

uint32_t CanopenNode::numberAt(ObjectKey key) const {
    auto it = objects_.find(key);
    // A missing object reads as 0, the same as an unused mapping entry.
    return it == objects_.end() ? 0 : littleEndian(it->second.value);
}

// Gives nothing for a PDO whose not-valid flag is set. The identifier is cut to its low 11 bits.
std::optional<PdoMapping> CanopenNode::livePdo(bool transmit, uint16_t number) const {
    const auto comm =
        static_cast<uint16_t>((transmit ? kTpdoCommunication : kRpdoCommunication) + number - 1);
    const auto map = static_cast<uint16_t>((transmit ? kTpdoMapping : kRpdoMapping) + number - 1);
    const uint32_t cobId = numberAt({comm, 1});
    if (cobId & kPdoNotValid) return std::nullopt;
    PdoMapping m;
    m.number = static_cast<uint8_t>(number);
    m.cobId = static_cast<uint16_t>(cobId & 0x7FF);
    const uint32_t count = std::min<uint32_t>(numberAt({map, 0}), kMaxMappedObjects);
    for (uint8_t k = 1; k <= count; ++k) {
        const uint32_t entry = numberAt({map, k});
        // Entries are checked here too, because the description can set them without passing
        // checkPdoValue. The rest of the PDO code can therefore rely on each mapped object
        // existing and having a fixed size.
        if (entry == 0 || checkMappingEntry(transmit, entry)) continue;  // only what can be mapped
        m.objects.push_back({static_cast<uint16_t>(entry >> 16), static_cast<uint8_t>(entry >> 8)});
    }
    return m;
}

// An entry may name a numeric object of its own size that the PDO's direction can reach.
std::optional<uint32_t> CanopenNode::checkMappingEntry(bool transmit, uint32_t entry) const {
    // A zero entry is an unused slot, and writing one is accepted.
    if (entry == 0) return std::nullopt;
    auto it = objects_.find({static_cast<uint16_t>(entry >> 16), static_cast<uint8_t>(entry >> 8)});
    if (it == objects_.end()) return abort::kCannotMap;
    const size_t size = typeSize(it->second.type);
    const Access access = it->second.access;
    // A transmit PDO needs an object that can be read, a receive PDO one that can be written.
    const bool reachable =
        transmit ? access != Access::WriteOnly : access == Access::ReadWrite || access == Access::WriteOnly;
    // The low byte of the entry is the length in bits: 0x60410010 fits a two-byte object, while
    // 0x60410008 would be refused for it.
    if (size == 0 || (entry & 0xFF) != size * 8 || !reachable) return abort::kCannotMap;
    return std::nullopt;
}

// Dynamic mapping: the entries change while the count is 0; setting the count checks them.
std::optional<uint32_t> CanopenNode::checkPdoValue(ObjectKey key, const std::vector<uint8_t>& bytes) const {
    const uint16_t index = key.first;
    if (!isMapping(index)) return std::nullopt;
    // Relies on isMapping having passed and on the transmit mappings having the higher indexes.
    const bool transmit = index >= kTpdoMapping;
    const uint32_t value = littleEndian(bytes);
    if (key.second != 0) {
        // The master therefore has to set the count to 0, write the entries and set the count
        // last.
        if (numberAt({index, 0}) != 0) return abort::kUnsupported;
        return checkMappingEntry(transmit, value);
    }
    if (value > kMaxMappedObjects) return abort::kValueTooHigh;
    uint32_t bits = 0;
    for (uint8_t k = 1; k <= value; ++k) {
        const uint32_t entry = numberAt({index, k});
        // Each entry up to the count must be in use, and objects are checked again, since a zero
        // entry was accepted when written.
        if (entry == 0 || checkMappingEntry(transmit, entry)) return abort::kCannotMap;
        bits += entry & 0xFF;
    }
    // A frame carries 8 data bytes: four 16-bit objects fill it exactly, a fifth would make 80
    // bits.
    if (bits > 64) return abort::kPdoTooLong;
    return std::nullopt;
}

void CanopenNode::store(ObjectKey key, std::vector<uint8_t> bytes) {
    auto& entry = objects_.at(key);
    // Writing the value an object already has does not trigger a PDO. The key has to exist, as at
    // throws otherwise.
    if (entry.value == bytes) return;
    entry.value = std::move(bytes);
    markChanged(key);
}

// Marks also while the node is not operational; the marks then wait until it is. A PDO that is not
// valid gets none.
void CanopenNode::markChanged(ObjectKey key) {
    for (size_t i = 0; i < tpdoNumbers_.size(); ++i) {
        const auto m = livePdo(true, tpdoNumbers_[i]);
        if (m && std::find(m->objects.begin(), m->objects.end(), key) != m->objects.end())
            tpdoDirty_[i] = true;
    }
}

void CanopenNode::onRpdo(const PdoMapping& m, const Frame& f) {
    size_t length = 0;
    // Added up before anything is stored, so a frame that is too short changes no object at all.
    // Surplus bytes of a longer frame are ignored.
    for (const auto& key : m.objects) length += typeSize(objects_.at(key).type);
    if (length > f.len) return;  // too short: CiA 301 leaves it unprocessed
    size_t offset = 0;
    for (const auto& key : m.objects) {
        // The objects take the data one after the other: with two 16-bit objects the first gets
        // bytes 0-1 and the second bytes 2-3.
        const size_t size = typeSize(objects_.at(key).type);
        store(key, {f.data.begin() + static_cast<std::ptrdiff_t>(offset),
                    f.data.begin() + static_cast<std::ptrdiff_t>(offset + size)});
        offset += size;
    }
}

void CanopenNode::sendTpdo(const PdoMapping& m, NodeIo& io) {
    std::vector<uint8_t> data;
    for (const auto& key : m.objects) {
        // The values are already little-endian, so they are joined in mapping order without
        // conversion.
        const auto& v = objects_.at(key).value;
        data.insert(data.end(), v.begin(), v.end());
    }
    io.send(os::can::makeFrame(m.cobId, data.data(), static_cast<uint8_t>(data.size())));
}

void CanopenNode::sendChangedTpdos(NodeIo& io) {
    for (size_t i = 0; i < tpdoNumbers_.size(); ++i)
        if (tpdoDirty_[i]) {
            if (auto m = livePdo(true, tpdoNumbers_[i])) sendTpdo(*m, io);
            // Cleared even when the PDO is not valid any more, so an old change is not sent once
            // it is enabled again.
            tpdoDirty_[i] = false;
        }
}

NmtState CanopenNode::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

int CanopenNode::bootCount() const {
    std::lock_guard lock(mutex_);
    return bootCount_;
}

std::optional<std::vector<uint8_t>> CanopenNode::value(uint16_t index, uint8_t sub) const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find({index, sub});
    if (it == objects_.end()) return std::nullopt;
    // Hands out a copy, so the caller can use it after the lock is released.
    return it->second.value;
}

std::optional<CanopenNode::Number> CanopenNode::number(uint16_t index, uint8_t sub) const {
    std::lock_guard lock(mutex_);
    const auto it = objects_.find({index, sub});
    if (it == objects_.end()) return std::nullopt;
    const std::vector<uint8_t>& bytes = it->second.value;
    // Carries the object's real size, by which a caller can check the type. The value covers the
    // first 8 bytes only.
    Number out{0, bytes.size()};
    for (size_t i = std::min<size_t>(bytes.size(), 8); i-- > 0;) out.value = out.value << 8 | bytes[i];
    return out;
}

bool CanopenNode::setNumber(uint16_t index, uint8_t sub, uint64_t value) {
    std::lock_guard lock(mutex_);
    const auto it = objects_.find({index, sub});
    if (it == objects_.end()) return false;
    bool changed = false;
    for (size_t i = 0; i < it->second.value.size(); ++i) {
        // The object keeps its length: 0x0123 in a two-byte object becomes 23 01, and higher bits
        // that do not fit are dropped. Bytes from the ninth on become 0, because a shift by 64 or
        // more is undefined.
        const auto byte = static_cast<uint8_t>(i < 8 ? value >> (8 * i) : 0);
        changed |= it->second.value[i] != byte;
        it->second.value[i] = byte;
    }
    if (changed) markChanged(it->first);
    return true;
}

bool CanopenNode::setValue(uint16_t index, uint8_t sub, std::vector<uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    auto it = objects_.find({index, sub});
    if (it == objects_.end()) return false;
    const size_t size = typeSize(it->second.type);
    // Access rights are not checked here or in setNumber, so the simulator can change objects that
    // are read-only for the bus.
    if (size != 0 && bytes.size() != size) return false;
    store({index, sub}, std::move(bytes));
    return true;
}

bool CanopenNode::sendTpdoNow(uint16_t number, NodeIo& io) {
    std::lock_guard lock(mutex_);
    // Sends whether or not a value has changed and leaves the change mark as it is.
    if (state_ != NmtState::Operational || faults_.silent) return false;
    const auto m = livePdo(true, number);
    if (!m) return false;
    sendTpdo(*m, io);
    return true;
}

void CanopenNode::emitEmergency(uint16_t code, uint8_t errorRegister, std::vector<uint8_t> data) {
    std::lock_guard lock(mutex_);
    // The message has room for five extra bytes: shorter data is filled with zeros, longer data is
    // cut.
    data.resize(5, 0);
    objects_.at({0x1001, 0}).value = {errorRegister};
    // Queued, because there is no NodeIo here to send with; the next tick sends it unless the node
    // is stopped. The code goes low byte first, so 0x1234 becomes 34 12.
    pendingEmcy_.push_back(os::can::makeFrame(static_cast<uint16_t>(0x80 + initial_.node),
                                              {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8),
                                               errorRegister, data[0], data[1], data[2], data[3], data[4]}));
}

void CanopenNode::setFaults(const Faults& faults) {
    std::lock_guard lock(mutex_);
    // Acts from the next frame or tick on. The settings outlast a reset, as boot does not touch
    // them.
    faults_ = faults;
}

Faults CanopenNode::faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

}  // namespace sim
