/*
 * Moves PDO values between a node and its driver's variables and carries out SDO transfers and PDO
 * set-up over the virtual SendSDO and ReadSDO of the derived device. A receiving thread calls
 * StoreRxPdo, which puts a value into the ring or into the entry itself; ReceiveCycle later copies
 * it to the driver's variable on the automation thread and publishes it to the monitors. On the
 * way out, TxChanged picks the masked values that differ from the last ones kept. PDOs have to be
 * added first, because StoreRxPdo refuses an index at or above rxCount.
 */
#include "fieldbus/access/acc_dev.h"

#include <algorithm>
#include <cstring>

#include "fieldbus/access/acc_manager.h"
#include "fieldbus/access/fieldbus_errors.h"
#include "frameworklib/app/utilities.h"
#include "frameworklib/log/zrf_log.h"

namespace {

constexpr uint16_t kDefaultRxCobIds[4] = {0x180, 0x280, 0x380, 0x480};
constexpr uint16_t kDefaultTxCobIds[4] = {0x200, 0x300, 0x400, 0x500};
// Bit 31 of a PDO's COB-ID entry, which in CANopen marks the PDO as not in use.
constexpr uint32_t kPdoNotValid = 0x80000000u;
// Keeps the object numbers inside their ranges: PDO 512 gives 0x1400 + 511 = 0x15FF, just below
// the mapping objects at 0x1600, and 0x19FF, just below 0x1A00.
constexpr int kMaxPdoNumber = 512;

// Only the first four positions have a default; from the fifth PDO on, a driver that passes cobId
// 0 gets base 0.
uint16_t DefaultCobId(const uint16_t (&defaults)[4], int position) {
    return position < 4 ? defaults[position] : 0;
}

// Bytes past the fourth become 0, because shifting a 32-bit value by 32 or more is undefined.
// Value 0x1234 with length 2 gives 34 12.
void PutLittleEndian(uint8_t* bytes, uint32_t length, uint32_t value) {
    for (uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i < 4 ? value >> (8 * i) : 0);
}

uint32_t GetLittleEndian(const uint8_t* bytes, uint32_t length) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < length && i < 4; ++i) value |= uint32_t{bytes[i]} << (8 * i);
    return value;
}

bool HasLayout(const char* layout) {
    return layout != nullptr && *layout != '\0';
}

}  // namespace

// Adds up the digits that ConvertByLayout acts on, so both must accept the same characters: "1 24"
// gives 7.
size_t LayoutSize(std::string_view layout) {
    size_t size = 0;
    for (char c : layout) {
        if (c == '1' || c == '2' || c == '4') size += static_cast<size_t>(c - '0');
    }
    return size;
}

// The caller must provide LayoutSize(layout) bytes on both sides, and the two areas must not
// overlap, as std::reverse_copy requires. Layout "24" turns 01 02 03 04 05 06 into 02 01 06 05 04
// 03.
void ConvertByLayout(const uint8_t* from, uint8_t* to, std::string_view layout) {
    for (char c : layout) {
        if (c != '1' && c != '2' && c != '4') continue;
        const int width = c - '0';
        // Reversing a single byte is a plain copy, so '1' needs no case of its own.
        std::reverse_copy(from, from + width, to);
        from += width;
        to += width;
    }
}

// ---- ACC_DEV ----

ACC_DEV::ACC_DEV(ACC_MANAGER& manager, int16_t type) : type(type), manager_(manager) {}

ACC_DEV::~ACC_DEV() = default;

bool ACC_DEV::SendTxPDOs() {
    return true;
}
void ACC_DEV::StartNode() {}
void ACC_DEV::EnterPreOperational() {}
bool ACC_DEV::PrepareDisconnect() {
    return true;
}
bool ACC_DEV::DeleteNode() {
    return true;
}
// The base answers false here, whereas ACC_DEV_VIRTUAL answers true; a kind of device that can
// request PDOs has to override this.
bool ACC_DEV::RequestPDO(int) {
    return false;
}
int ACC_DEV::UpdateFirmware(const char*) {
    return 0;
}

// The flag is not the type number: kAccModbus is 4 but gives 3, and a virtual device falls to 0.
int ACC_DEV::DisconnectFlag() const {
    switch (type) {
        case kAccIxxat:
            return 1;
        case kAccGateway:
            return 2;
        case kAccModbus:
            return 3;
        default:
            return 0;
    }
}

bool ACC_DEV_VIRTUAL::DeleteNode() {
    connected = false;
    return true;
}

// Fills the next free entry and raises rxCount last. The position, not the COB-ID, is what
// StoreRxPdo and the bits of rxReceived refer to, so the order of the calls fixes each PDO's
// number.
bool ACC_DEV::AddRxPDO(uint64_t* data, uint16_t cobId, uint8_t flags) {
    if (rxCount >= kAccMaxPdos) {
        LogPrintf(GetLog(), manager_.LogSource(), "%s: more than %d RxPDOs refused", name.c_str(),
                  kAccMaxPdos);
        return false;
    }
    const int n = rxCount;
    ACC_PDO& entry = rx[n];
    entry.flags = flags;
    // The union lets ReceiveValues skip its direct and masked passes when no entry asks for them.
    rxFlagsUnion |= flags;
    entry.cobId = cobId != 0 ? cobId : DefaultCobId(kDefaultRxCobIds, n);
    entry.data = data != nullptr ? data : reinterpret_cast<uint64_t*>(&entry.value);
    // Both masks are reset to have no effect, so a driver that needs others must set them after
    // this call.
    entry.andMask = ~uint64_t{0};
    entry.orMask = 0;
    entry.shown.store(*entry.data, std::memory_order_relaxed);
    // The gateway record has room for seven PDOs while the device takes eight, so the eighth is
    // not marked there.
    if (gatewayNodeRecord.kind == GatewayNodeRecord::kKindGatewayNode && n < 7) {
        gatewayNodeRecord.pdo[n] = GatewayNodeRecord::kPdoRegistered;
    }
    ++rxCount;
    return true;
}

bool ACC_DEV::AddTxPDO(uint64_t* data, uint16_t cobId) {
    if (txCount >= kAccMaxPdos) {
        LogPrintf(GetLog(), manager_.LogSource(), "%s: more than %d TxPDOs refused", name.c_str(),
                  kAccMaxPdos);
        return false;
    }
    const int n = txCount;
    ACC_PDO& entry = tx[n];
    entry.cobId = cobId != 0 ? cobId : DefaultCobId(kDefaultTxCobIds, n);
    entry.data = data != nullptr ? data : &ownTxVariables_[n];
    entry.andMask = ~uint64_t{0};
    entry.orMask = 0;
    // Flipping the low byte makes the last value differ from the variable: a variable of 0 is
    // stored as 0xFF. TxChanged then finds a difference at its first comparison, provided variable
    // and masks are still the same.
    entry.value = *entry.data ^ 0xFF;
    entry.shown.store(*entry.data, std::memory_order_relaxed);
    ++txCount;
    return true;
}

// Replaces an earlier list; a null table leaves it empty whatever the size says.
void ACC_DEV::SetIOList(const void* table, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(table);
    ioList_.assign(bytes, bytes + (table != nullptr ? size : 0));
}

int32_t ACC_DEV::FindUpdateFile(std::string* path) const {
    return FindLatestUpdate(model, "mhx", path);
}

// Code 1 is raised through the manager and so needs no driver; codes 2 to 8 go through the driver
// and are dropped when there is none. Code 0 and anything outside the range raise nothing.
void ACC_DEV::ReportStartupResult(int code) {
    // Indexed by the code itself, so the first two places are fillers: code 4 gives
    // kErrInvalidFirmware.
    static constexpr int32_t kDriverErrors[] = {0,
                                                0,
                                                kErrMissingConfiguration,
                                                kErrInvalidConfiguration,
                                                kErrInvalidFirmware,
                                                kErrInvalidConfigurationData,
                                                kErrUpgradeFailed,
                                                kErrDeviceInit,
                                                kErrDeviceMismatch};
    if (code == 1) {
        manager_.RaiseError(DisconnectFlag(), kErrRestartRequired, 0, node, 0, nullptr);
        return;
    }
    if (code < 2 || code > 8 || driver == nullptr) return;
    driver->RaiseError(kDriverErrors[code], 0, 0, 0, "");
}

// ---- Receiving ----

void ACC_DEV::StoreEmergency(uint16_t code, uint8_t errorRegister, std::span<const uint8_t> data) {
    emcyRegister.store(errorRegister);
    // A message with fewer than five data bytes clears the rest, so nothing of the previous
    // message remains; bytes beyond the fifth are dropped.
    for (size_t k = 0; k < emcyData.size(); ++k) emcyData[k].store(k < data.size() ? data[k] : 0);
    emcyCode.store(code);
}

// Runs on the one receiving thread. A direct entry holds just its newest value, so a later one
// overwrites a value not yet taken; the ring keeps every accepted value in order.
bool ACC_DEV::StoreRxPdo(int n, uint64_t value, int32_t tablePosition) {
    if (n < 0 || n >= rxCount) return false;
    ACC_PDO& entry = rx[n];
    const uint32_t stamp = manager_.pdoReceived.load(std::memory_order_relaxed);
    if (entry.flags & kRxDirect) {
        entry.value.store(value, std::memory_order_relaxed);
        entry.stamp.store(stamp, std::memory_order_relaxed);
    } else {
        // Only this thread moves ringWrite, so its own index needs no ordering.
        const int32_t write = ringWrite.load(std::memory_order_relaxed);
        const int32_t next = (write + 1) % kAccRingSize;
        // One slot stays empty, since equal indexes mean an empty ring; 1023 values fit. The
        // acquire pairs with the release in ReceiveValues, so a slot is reused only after the
        // automation thread has finished reading it.
        if (next == ringRead.load(std::memory_order_acquire)) {
            // Full: the waiting values stay in order for the automation thread, this one is dropped.
            LogNewestRingValues(write);
            manager_.RaiseError(DisconnectFlag(), kErrInternalQueueOverrun,
                                tablePosition >= 0 ? tablePosition : node, n + 1, 0, nullptr);
            manager_.receiveEvent.set();
            return false;
        }
        rxRing[write] = AccRingSlot{static_cast<uint8_t>(n), stamp, value};
        // The release publishes the slot written just before; moved ahead of that write, it would
        // let the automation thread read a half-filled slot.
        ringWrite.store(next, std::memory_order_release);
    }
    manager_.receiveEvent.set();
    rxPdoCount.fetch_add(1, std::memory_order_release);
    manager_.pdoReceived.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void ACC_DEV::LogNewestRingValues(int32_t write) const {
    // Goes from the newest value backwards. Adding the ring size keeps the index from turning
    // negative: write 3 and k 5 give slot 1022. The call comes with a full ring, so all eight
    // slots hold waiting values.
    for (int k = 1; k <= 8; ++k) {
        const AccRingSlot& slot = rxRing[(write - k + kAccRingSize) % kAccRingSize];
        LogPrintf(GetLog(), static_cast<int>(debug.logSource), "RxPDO%d=0x%016llX", slot.index + 1,
                  static_cast<unsigned long long>(slot.value));
    }
}

// The monitors get their copy after ReceiveValues has finished, so they see the masked result and
// not an intermediate value.
bool ACC_DEV::ReceiveCycle(bool debugAuto) {
    const bool waiting = ReceiveValues(debugAuto);
    for (int n = 0; n < rxCount; ++n)
        if (rxReceived & (1u << n)) rx[n].shown.store(*rx[n].data, std::memory_order_relaxed);
    return waiting;
}

bool ACC_DEV::ReceiveValues(bool debugAuto) {
    rxReceived = 0;
    // The ring is left alone here: every variable takes its entry's own value and counts as
    // received.
    if (debugAuto) {
        for (int n = 0; n < rxCount; ++n) {
            *rx[n].data = rx[n].value.load(std::memory_order_relaxed);
            rxReceived |= 1u << n;
        }
        return false;
    }
    // Values that arrive after this load wait for the next cycle, which bounds the loop below.
    const int32_t write = ringWrite.load(std::memory_order_acquire);
    // CatchUp may already have taken values and set their bits in rxReceived; the loop below then
    // stops at the next value of such a PDO.
    int32_t read = CatchUp(ringRead.load(std::memory_order_relaxed), write);
    while (read != write) {
        const AccRingSlot& slot = rxRing[read];
        const int n = slot.index;
        // A slot whose index is no longer below rxCount is passed over, yet still freed.
        if (n < rxCount) {
            // A second value of the same PDO waits for the next cycle: each variable changes once.
            if (rxReceived & (1u << n)) break;
            Take(slot);
        }
        read = (read + 1) % kAccRingSize;
    }
    // Hands the slots back to the receiving thread, so it must follow the last access to them.
    // After the break, read still points at the waiting value, which therefore comes first in the
    // next cycle.
    ringRead.store(read, std::memory_order_release);
    const bool waiting = read != write;
    if (rxFlagsUnion & kRxDirect) {
        for (int n = 0; n < rxCount; ++n) {
            if (!(rx[n].flags & kRxDirect)) continue;
            const uint64_t value = rx[n].value.load(std::memory_order_relaxed);
            // A direct entry counts as received only when its value differs from the variable,
            // whereas a ring value sets the bit even when it repeats.
            if (*rx[n].data == value) continue;
            *rx[n].data = value;
            rxReceived |= 1u << n;
        }
    }
    // The masks come after both kinds of reception, so they act on this cycle's values. Variable
    // 0x1234 with andMask 0x00FF and orMask 0x8000 becomes 0x8034. One masked entry makes the pass
    // run over all entries and set all their bits.
    if (rxFlagsUnion & kRxMasked) {
        for (int n = 0; n < rxCount; ++n) {
            *rx[n].data = (*rx[n].data & rx[n].andMask) | rx[n].orMask;
            rxReceived |= 1u << n;
        }
    }
    return waiting;
}

// With read 1000 and write 200 the backlog is (200 - 1000 + 1024) % 1024 = 224. The end is then
// slot 72, so 96 older values are taken at once and 128 stay for the normal loop.
int32_t ACC_DEV::CatchUp(int32_t read, int32_t write) {
    const int32_t backlog = (write - read + kAccRingSize) % kAccRingSize;
    if (backlog <= kAccRingCatchUp) {
        // The flag is cleared only by an empty ring, so a backlog that swings around the limit
        // does not log again each time.
        if (backlog == 0) catchingUp_ = false;  // one log line while the backlog lasts
        return read;
    }
    if (!catchingUp_) {
        LogPrintf(GetLog(), manager_.LogSource(), "%s: %d RxPDO values wait; the older ones are skipped",
                  name.c_str(), backlog);
        catchingUp_ = true;
    }
    const int32_t end = (write - kAccRingCatchUp + kAccRingSize) % kAccRingSize;
    // Going from old to new, each Take overwrites the one before, which leaves every PDO with its
    // newest value of this part.
    for (; read != end; read = (read + 1) % kAccRingSize) {
        if (rxRing[read].index < rxCount) Take(rxRing[read]);
    }
    return read;
}

void ACC_DEV::Take(const AccRingSlot& slot) {
    ACC_PDO& entry = rx[slot.index];
    *entry.data = slot.value;
    entry.stamp.store(slot.stamp, std::memory_order_relaxed);
    rxReceived |= 1u << slot.index;
}

// ---- Sending ----

bool ACC_DEV::TxChanged(int n, uint64_t& value) {
    ACC_PDO& entry = tx[n];
    // The masks act on a copy; the driver's variable stays as it is, unlike on the receiving side.
    value = (*entry.data & entry.andMask) | entry.orMask;
    if (value == entry.value.load(std::memory_order_relaxed)) return false;
    if (debug.logTxPdo) {
        LogPrintf(GetLog(), static_cast<int>(debug.logSource), "TxPDO%d=0x%016llX", n + 1,
                  static_cast<unsigned long long>(value));
    }
    // Kept before ForEachChangedTxPDO calls send, so an unchanged variable is not offered again in
    // the next cycle.
    entry.value.store(value, std::memory_order_relaxed);
    entry.shown.store(value, std::memory_order_relaxed);
    txPdoCount.fetch_add(1, std::memory_order_relaxed);
    manager_.pdoSent.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// ---- SDO access ----

int64_t ACC_DEV::Ticks() const {
    return manager_.clock().now().time_since_epoch().count();
}

// Elements 0 to 2 of the statistics hold the number, the ticks and the bytes of reads;
// CountSdoWrite uses 3 to 5 in the same order.
void ACC_DEV::CountSdoRead(int64_t startTicks, uint32_t bytes) {
    auto& s = manager_.sdoStatistics;
    s[0].fetch_add(1, std::memory_order_relaxed);
    s[1].fetch_add(static_cast<uint32_t>(Ticks() - startTicks), std::memory_order_relaxed);
    s[2].fetch_add(bytes, std::memory_order_relaxed);
}

void ACC_DEV::CountSdoWrite(int64_t startTicks, uint32_t bytes) {
    auto& s = manager_.sdoStatistics;
    s[3].fetch_add(1, std::memory_order_relaxed);
    s[4].fetch_add(static_cast<uint32_t>(Ticks() - startTicks), std::memory_order_relaxed);
    s[5].fetch_add(bytes, std::memory_order_relaxed);
}

// Guards the buffers of `length` bytes that ConvertByLayout works on: layout "44" needs 8 bytes
// and is refused for an object of 6. A null or empty layout means no conversion and passes.
bool ACC_DEV::RefuseLayout(const char* layout, uint32_t length, uint16_t index, uint8_t subindex) const {
    if (!HasLayout(layout) || LayoutSize(layout) <= length) return false;
    LogPrintf(GetLog(), manager_.LogSource(), "%s: layout '%s' longer than object 0x%04X.%u of %u bytes",
              name.c_str(), layout, index, subindex, length);
    return true;
}

// Any nonzero result of ReadSDO counts as success, and the requested length is returned instead of
// the device's count. A layout shorter than the length changes only the bytes it covers in the
// destination.
int ACC_DEV::ReadObject(uint16_t index, uint8_t subindex, uint32_t length, void* destination,
                        const char* layout) {
    if (destination == nullptr || length == 0 || RefuseLayout(layout, length, index, subindex)) return 0;
    const int64_t start = Ticks();
    // The read goes into a buffer of its own, so that a failed read leaves the caller's variable as it
    // was. Without a layout the buffer starts as the variable, so a device that answers without
    // writing leaves it unchanged.
    std::vector<uint8_t> buffer(length);
    if (!HasLayout(layout)) std::memcpy(buffer.data(), destination, length);
    const int r = ReadSDO(index, subindex, length, buffer.data(), true);
    if (r != 0) {
        if (HasLayout(layout)) {
            ConvertByLayout(buffer.data(), static_cast<uint8_t*>(destination), layout);
        } else {
            std::memcpy(destination, buffer.data(), length);
        }
    }
    // Failed reads are counted here too, with the full length; ACC_SDO::Read counts only the
    // successful ones.
    CountSdoRead(start, length);
    return r != 0 ? static_cast<int>(length) : 0;
}

bool ACC_DEV::WriteObject(uint16_t index, uint8_t subindex, uint32_t length, const void* source,
                          const char* layout) {
    if (source == nullptr || RefuseLayout(layout, length, index, subindex)) return false;
    const int64_t start = Ticks();
    bool r;
    if (HasLayout(layout)) {
        // The buffer starts zeroed, so bytes that the layout does not cover go out as 0.
        std::vector<uint8_t> buffer(length);
        ConvertByLayout(static_cast<const uint8_t*>(source), buffer.data(), layout);
        r = SendSDO(index, subindex, length, buffer.data());
    } else {
        r = SendSDO(index, subindex, length, source);
    }
    CountSdoWrite(start, length);
    return r;
}

bool ACC_DEV::WriteValue(uint16_t index, uint8_t subindex, uint32_t length, int32_t value,
                         const char* layout) {
    // The value has four bytes to offer, so a longer object is refused before WriteObject could
    // read past them.
    if (length > sizeof value) return false;
    uint8_t bytes[sizeof value];
    PutLittleEndian(bytes, sizeof bytes, static_cast<uint32_t>(value));
    return WriteObject(index, subindex, length, bytes, layout);
}

// An entry with data sends that memory, one without sends its `value`. A failed write does not
// stop the entries after it.
bool ACC_DEV::SendDictionary(const AccDictionaryEntry* table) {
    for (const AccDictionaryEntry* e = table; e != nullptr && e->index != 0; ++e) {
        if (e->data != nullptr) {
            WriteObject(e->index, e->subindex, e->length, e->data, e->layout);
        } else {
            WriteValue(e->index, e->subindex, e->length, e->value, e->layout);
        }
    }
    return true;
}

// The length must not exceed 4, the size of the local buffer; the callers pass 1, 2 or 4.
bool ACC_DEV::WriteSdoValue(uint16_t index, uint8_t subindex, uint32_t length, uint32_t value) {
    uint8_t bytes[4];
    PutLittleEndian(bytes, length, value);
    const int64_t start = Ticks();
    const bool r = SendSDO(index, subindex, length, bytes);
    CountSdoWrite(start, length);
    return r;
}

int ACC_DEV::ReadSdoValue(uint16_t index, uint8_t subindex, uint32_t length, uint32_t& value) {
    uint8_t bytes[4] = {};
    const int64_t start = Ticks();
    const int r = ReadSDO(index, subindex, length, bytes, true);
    CountSdoRead(start, length);
    // A failed read gives 0, which ConfigureCommunication takes as a node without the optional
    // subindexes.
    value = r != 0 ? GetLittleEndian(bytes, length) : 0;
    return r;
}

bool ACC_DEV::ConfigurePDOs(const AccPdoCommunication* communication, const AccPdoMapping* mapping) {
    bool ok = true;
    for (const AccPdoCommunication* e = communication; e != nullptr && e->kind != 0; ++e) {
        // The call stands before `&& ok`, so a failure is remembered without short-circuiting the
        // remaining entries.
        ok = ConfigureCommunication(*e) && ok;
    }
    for (const AccPdoMapping* e = mapping; e != nullptr && e->kind != 0; ++e) ok = ConfigureMapping(*e) && ok;
    return ok;
}

bool ACC_DEV::ConfigureCommunication(const AccPdoCommunication& e) {
    if ((e.kind != 1 && e.kind != 2) || e.pdo < 1 || e.pdo > kMaxPdoNumber) return true;  // skipped
    // The objects count from 0 and the PDOs from 1: transmitted PDO 3 is object 0x1802.
    const auto object = static_cast<uint16_t>((e.kind == 2 ? 0x1800 : 0x1400) + e.pdo - 1);
    // Offset 0 switches the PDO off: for node 5 the entry becomes 0x80000005, and the other
    // parameters are not written.
    if (e.cobOffset == 0) return WriteSdoValue(object, 1, 4, node | kPdoNotValid);
    if (e.kind == 1) {
        const bool cob = WriteSdoValue(object, 1, 4, static_cast<uint32_t>(node + e.cobOffset));
        return WriteSdoValue(object, 2, 1, static_cast<uint32_t>(e.transmissionType)) && cob;
    }
    uint32_t entries = 0;
    // Subindex 0 tells the highest subindex the node supports, so the inhibit time (3) and the
    // event timer (5) are written only where they exist.
    ReadSdoValue(object, 0, 1, entries);
    bool ok = true;
    // For a transmitted PDO a negative field means that the node's own setting stays.
    if (e.cobOffset > 0) ok = WriteSdoValue(object, 1, 4, static_cast<uint32_t>(node + e.cobOffset)) && ok;
    if (e.transmissionType >= 0)
        ok = WriteSdoValue(object, 2, 1, static_cast<uint32_t>(e.transmissionType)) && ok;
    if (entries >= 3 && e.inhibitTime >= 0)
        ok = WriteSdoValue(object, 3, 2, static_cast<uint32_t>(e.inhibitTime)) && ok;
    if (entries >= 5 && e.eventTimer >= 0)
        ok = WriteSdoValue(object, 5, 2, static_cast<uint32_t>(e.eventTimer)) && ok;
    return ok;
}

bool ACC_DEV::ConfigureMapping(const AccPdoMapping& e) {
    if (e.pdo < 1 || e.pdo > kMaxPdoNumber) return true;  // skipped
    const auto object = static_cast<uint16_t>((e.kind == 2 ? 0x1A00 : 0x1600) + e.pdo - 1);
    // CANopen wants the mapping count at 0 while the entries change; the real count, written last,
    // makes the new mapping valid. Two entries before the ending 0 fill subindexes 1 and 2, and
    // then 2 goes to subindex 0.
    bool ok = WriteSdoValue(object, 0, 1, 0);
    uint32_t count = 0;
    // A table entry that uses all eight places has no ending 0, so the size ends the loop.
    while (count < e.mapping.size() && e.mapping[count] != 0) {
        ok = WriteSdoValue(object, static_cast<uint8_t>(count + 1), 4, e.mapping[count]) && ok;
        ++count;
    }
    return WriteSdoValue(object, 0, 1, count) && ok;
}

// A copyCount of 0 stands for the whole length. The record keeps plain pointers to this device and
// to the destination, so both must outlive it.
std::unique_ptr<ACC_SDO> ACC_DEV::NewSdoRead(uint16_t index, uint8_t subindex, uint8_t length,
                                             void* destination, uint8_t copyCount) {
    const uint8_t count = copyCount != 0 ? copyCount : length;
    if (length > kAccSdoBufferSize || count > length) return nullptr;
    return std::make_unique<ACC_SDO>(*this, index, subindex, length, count, ACC_SDO::kRead, destination);
}

std::unique_ptr<ACC_SDO> ACC_DEV::NewSdoWrite(uint16_t index, uint8_t subindex, uint8_t length, void* source,
                                              uint8_t copyCount) {
    const uint8_t count = copyCount != 0 ? copyCount : length;
    if (length > kAccSdoBufferSize || count > length) return nullptr;
    return std::make_unique<ACC_SDO>(*this, index, subindex, length, count, ACC_SDO::kWrite, source);
}

// ---- ACC_SDO ----

ACC_SDO::ACC_SDO(ACC_DEV& device, uint32_t index, uint8_t subindex, uint8_t length, uint8_t copyCount,
                 uint8_t direction, void* variable)
    : device(&device),
      index(index),
      subindex(subindex),
      length(length),
      copyCount(copyCount),
      direction(direction),
      variable(variable) {}

// Null removes the layout and succeeds; one that is too long also removes the earlier layout but
// answers false. The null test comes first because a string_view must not be built from null.
bool ACC_SDO::SetLayout(const char* text) {
    if (text == nullptr || LayoutSize(text) > length) {
        layout.clear();
        return text == nullptr;
    }
    layout = text;
    return true;
}

// Read and Write ask this only after the online test, so an offline device raises no error.
bool ACC_SDO::Usable() {
    if (device->connected) return true;
    device->manager().RaiseError(device->DisconnectFlag(), kErrNodeNotConnected, 0, device->node, 0,
                                 "Node not connected");
    return false;
}

bool ACC_SDO::Read(void* destination) {
    if (!device->online) return true;
    if (!Usable()) return false;
    const int64_t start = device->Ticks();
    if (device->ReadSDO(static_cast<uint16_t>(index), subindex, length, buffer.data(), true) == 0)
        return false;
    // With neither a destination nor a variable, the data just stays in `buffer`, where the caller
    // can fetch it.
    auto* to = static_cast<uint8_t*>(destination != nullptr ? destination : variable);
    if (to != nullptr) {
        if (!layout.empty()) {
            ConvertByLayout(buffer.data(), to, layout);
        } else {
            // copyCount matters only without a layout; with one, the layout decides how many bytes
            // are moved.
            std::memcpy(to, buffer.data(), copyCount);
        }
    }
    device->CountSdoRead(start, length);
    return true;
}

bool ACC_SDO::Write(const void* source) {
    if (!device->online) return true;
    if (!Usable()) return false;
    const auto* from = static_cast<const uint8_t*>(source != nullptr ? source : variable);
    // Without a source the buffer goes out as it stands. Bytes past copyCount or past the layout
    // also keep what an earlier transfer left there, or the initial 0.
    if (from != nullptr) {
        if (!layout.empty()) {
            ConvertByLayout(from, buffer.data(), layout);
        } else {
            std::memcpy(buffer.data(), from, copyCount);
        }
    }
    const int64_t start = device->Ticks();
    if (!device->SendSDO(static_cast<uint16_t>(index), subindex, length, buffer.data())) return false;
    device->CountSdoWrite(start, length);
    return true;
}
