/*
 * Carries what fieldbus drivers have in common: axis requests, bindings of machine variables,
 * mapping of I/O points and reporting of errors. A request such as Move writes its values into the
 * axis record and then raises a flag; the completion event, the fault status and the error code
 * tell a waiting caller how it ended. Bindings and mappings are collected as lists of pointer
 * pairs, which the cycle functions later walk to copy values between variables, axis records and
 * process bytes. These pointers are not owned, so their targets must outlive the last cycle. The
 * I/O list is ordered: bit offsets are summed up from the entries before a point.
 */
#include "devices/base/zrf_drv.h"

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "devices/base/zrf_auto.h"
#include "fieldbus/access/acc_dev.h"
#include "fieldbus/access/acc_manager.h"
#include "fieldbus/access/fieldbus_errors.h"
#include "frameworklib/app/error_query.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"

namespace {

// Copies at most `capacity - 1` characters and ends the text.
template <size_t N>
void CopyText(char (&to)[N], std::string_view from) {
    const size_t n = std::min(from.size(), N - 1);
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

bool SameName(const char* a, const char* b) {
    // A null on either side matches nothing, so NameIndex answers -1 for a null name.
    return a != nullptr && b != nullptr && strcasecmp(a, b) == 0;
}

// The index of `name` in `names` (case ignored), or -1.
template <size_t N>
int NameIndex(const char* const (&names)[N], const char* name) {
    for (size_t i = 0; i < N; ++i) {
        if (SameName(names[i], name)) return static_cast<int>(i);
    }
    return -1;
}

// The position of a name in these three tables is the index into the axis's commands, switches or
// status array, so reordering a table would bind variables to other signals.
constexpr const char* kCommandNames[] = {"Power", "Halt", "UnlockBrake", "ExternalStop"};
constexpr const char* kSwitchNames[] = {"Home", "NegLimit", "PosLimit", "Halt"};
constexpr const char* kStatusNames[] = {"RefDone", "Ready", "Emergency", "Fault"};

// Stores a request argument unless it is the keep value.
void StoreUnlessKept(std::atomic<int32_t>& field, int32_t value) {
    // kKeep leaves the value of an earlier request in place, so a caller can repeat a move without
    // stating its speed again.
    if (value != kKeep) field = value;
}

int FieldWidth(int32_t code) {
    // The sign of a code does not change the space it takes: 16 and -16 both occupy 16 bits.
    return code < 0 ? -code : code;
}

bool IsField(int32_t code) {
    // Separates real fields from the other entries of an I/O list: 0 ends a table, and codes wider
    // than 64 do not describe bits.
    return code != 0 && FieldWidth(code) <= 64;
}

}  // namespace

// ---- ZRFaxis ----

void ZRFaxis::SetName(std::string_view text) {
    CopyText(name, text);
}

void ZRFaxis::SetStatusText(std::string_view text) {
    std::lock_guard lock(statusTextMutex_);
    CopyText(statusText_, text);
}

std::string ZRFaxis::StatusText() const {
    // The returned string is built before the lock is released, so a reader never gets half of a
    // text that SetStatusText is replacing.
    std::lock_guard lock(statusTextMutex_);
    return statusText_;
}

uint32_t PackIOAddress(bool output, int line, int node, int module, int bitOffset, int code) {
    return (output ? 1u : 0u) | (static_cast<uint32_t>(line) & 0x7) << 1 |
           (static_cast<uint32_t>(node) & 0x3F) << 4 | (static_cast<uint32_t>(module) & 0xF) << 10 |
           (static_cast<uint32_t>(bitOffset) & 0x7F) << 14 | (static_cast<uint32_t>(code) & 0x3F) << 21;
}

// ---- ZRFdrv ----

ZRFdrv::ZRFdrv() {
    // The table points into this object's own axes, so its entries are valid only as long as the
    // driver itself.
    for (int k = 0; k < kMaxAxes; ++k) axisTable[k] = &axes[k];
}

ZRFdrv::~ZRFdrv() = default;

int ZRFdrv::LogLevel() const {
    return logFlags.load(std::memory_order_relaxed) & DebugFlags::kDriverBits;
}

void ZRFdrv::SetLogLevel(int level) {
    const auto bits = static_cast<uint8_t>(std::clamp(level, 0, 5));
    uint8_t was = logFlags.load(std::memory_order_relaxed);
    // Only the level bits are replaced; the PDO log bits in the same byte survive. With flags
    // 0x32, level 3 gives 0x33 and level 9, limited to 5, gives 0x35. When another thread changes
    // the byte in between, the exchange fails, reloads the current value and tries again, so that
    // change is not lost.
    while (!logFlags.compare_exchange_weak(was, static_cast<uint8_t>((was & ~DebugFlags::kDriverBits) | bits),
                                           std::memory_order_relaxed)) {
    }
}

void ZRFdrv::SetName(std::string_view text) {
    name = std::string(text.substr(0, kNameLength));
}

void ZRFdrv::SetVersion(std::string_view text) {
    std::lock_guard lock(versionMutex_);
    version_ = std::string(text.substr(0, kVersionLength));
}

std::string ZRFdrv::Version() const {
    std::lock_guard lock(versionMutex_);
    return version_;
}

ZRFaxis* ZRFdrv::Axis(int axis) {
    // The range check for the whole class: the commands below rely on the null answer and do
    // nothing for an axis out of range.
    return ValidAxis(axis) ? &axes[axis] : nullptr;
}

std::string ZRFdrv::ErrorAxisName(int32_t axis) const {
    return ValidAxis(axis) ? axes[axis].Name() : std::string();
}

void ZRFdrv::Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogVPrintf(GetLog(), logSource, format, args);
    va_end(args);
}

// ---- Slots with a base behaviour ----

bool ZRFdrv::SameKey(const char* key, const char* name) {
    // A null key matches nothing, but the name must not be null.
    return key != nullptr && strcasecmp(key, name) == 0;
}

// The base versions let a driver leave out what it has no use for: the steps ReadStatus,
// Synchronize and SendParameters count as done, QueryText and ResetFault answer false, and mapping
// a point has no effect.
int ZRFdrv::SetConfig(const char*, int32_t, int32_t) {
    return 0;
}
int ZRFdrv::SetConfigValues(const char* key, std::span<const int32_t> values) {
    // Missing values are passed as 0 and those after the second are dropped: {7} becomes
    // SetConfig(key, 7, 0).
    return SetConfig(key, values.empty() ? 0 : values[0], values.size() < 2 ? 0 : values[1]);
}
bool ZRFdrv::QueryText(const char*, std::string&, int) {
    return false;
}
bool ZRFdrv::ReadStatus() {
    return true;
}
bool ZRFdrv::Synchronize() {
    return true;
}
bool ZRFdrv::SendParameters() {
    return true;
}
bool ZRFdrv::ResetFault(int) {
    return false;
}
int ZRFdrv::Startup() {
    return 0;
}
void ZRFdrv::MapDigitalInput(int, int, std::atomic<uint8_t>*) {}
void ZRFdrv::MapDigitalOutput(int, int, std::atomic<uint8_t>*) {}
void ZRFdrv::MapAnalogInput(int, int, std::atomic<uint16_t>*) {}
void ZRFdrv::MapAnalogOutput(int, int, std::atomic<uint16_t>*) {}

// ---- Axis commands ----

int ZRFdrv::Home(int axis, int32_t lowSpeed, int32_t highSpeed) {
    ZRFaxis* a = Axis(axis);
    if (a == nullptr) return 0;
    // The event is reset before the flag is raised. In the other order a cycle could finish the
    // request in between, and the reset would wipe out its signal and leave the caller waiting.
    a->completion.reset();
    a->errorCode = 0;
    a->warningCode = 0;
    StoreUnlessKept(a->homeLowSpeed, lowSpeed);
    StoreUnlessKept(a->homeHighSpeed, highSpeed);
    // Raised last, so that a cycle that sees the flag finds the speeds already stored.
    SetFlag(axis, kFlagHome, 1);
    return 0;
}

bool ZRFdrv::BeginOnOff(ZRFaxis& a, int axis, bool on, AxisFlag flag) {
    a.errorCode = 0;
    a.warningCode = 0;
    a.stopKind = kStopNone;
    // Switching off something that is not running has no end to wait for, so the event is set here
    // at once and the caller skips the rest. Jog(0, false, ...) on an idle axis therefore clears
    // the old error codes, releases a waiter and stores none of its parameters.
    if (!on && !Flag(axis, flag)) {
        a.completion.set();
        return false;
    }
    a.completion.reset();
    return true;
}

int ZRFdrv::Jog(int axis, bool on, int32_t direction, int32_t speed, int32_t acceleration,
                int32_t deceleration) {
    ZRFaxis* a = Axis(axis);
    if (a == nullptr || !BeginOnOff(*a, axis, on, kFlagJog)) return 0;
    // The direction is a byte, so it is tested for kKeep before narrowing; a direction of -1 is
    // stored as 255.
    if (direction != kKeep) a->jogDirection = static_cast<uint8_t>(direction);
    StoreUnlessKept(a->jogSpeed, speed);
    StoreUnlessKept(a->jogAcceleration, acceleration);
    StoreUnlessKept(a->jogDeceleration, deceleration);
    // Also when switching off, the new deceleration is stored before the flag falls.
    SetFlag(axis, kFlagJog, on ? 1 : 0);
    return 0;
}

bool ZRFdrv::Move(int axis, int32_t mode, int32_t position, int32_t speed, int32_t acceleration,
                  int32_t deceleration, int32_t extra) {
    ZRFaxis* a = Axis(axis);
    if (a == nullptr) return false;
    a->completion.reset();
    a->errorCode = 0;
    a->warningCode = 0;
    // Mode 3 is a stop: it goes to Stop and leaves the stored target, speeds and move flag as they
    // are. The event has been reset by then, so the caller can still wait for the axis.
    if (mode == 3) {
        Stop(axis);
        return true;
    }
    a->stopKind = kStopNone;
    a->moveMode = static_cast<uint8_t>(mode);
    // The target is stored as given; only the speed, the ramps and the extra value are tested for
    // kKeep.
    a->moveTarget = position;
    StoreUnlessKept(a->moveSpeed, speed);
    StoreUnlessKept(a->moveAcceleration, acceleration);
    StoreUnlessKept(a->moveDeceleration, deceleration);
    StoreUnlessKept(a->moveExtra, extra);
    SetFlag(axis, kFlagMove, 1);
    return true;
}

int ZRFdrv::Torque(int axis, bool on, int32_t mode, int32_t value1, int32_t value2) {
    ZRFaxis* a = Axis(axis);
    if (a == nullptr || !BeginOnOff(*a, axis, on, kFlagTorque)) return 0;
    if (mode != kKeep) a->torqueMode = static_cast<uint8_t>(mode);
    StoreUnlessKept(a->torqueValue1, value1);
    StoreUnlessKept(a->torqueValue2, value2);
    SetFlag(axis, kFlagTorque, on ? 1 : 0);
    return 0;
}

void ZRFdrv::SetAxisRequest(int axis) {
    // Leaves the command flags, stopKind and the completion event alone.
    if (ZRFaxis* a = Axis(axis)) a->haltRequest = 1;
}

void ZRFdrv::Stop(int axis) {
    ZRFaxis* a = Axis(axis);
    if (a == nullptr) return;
    // The stop is passed on through stopKind. Only the jog flag is cleared here; a home, move or
    // torque flag stays set, so IsBusy can still answer true right after this call.
    a->stopKind = kStopNow;
    SetFlag(axis, kFlagJog, 0);
}

void ZRFdrv::StopRamp(int axis, int32_t deceleration) {
    ZRFaxis* a = Axis(axis);
    if (a == nullptr) return;
    // Stored before stopKind, so that a cycle that sees kStopRamp finds the deceleration that
    // belongs to it.
    a->stopDeceleration = deceleration;
    a->stopKind = kStopRamp;
    SetFlag(axis, kFlagJog, 0);
}

int ZRFdrv::CommandState(int axis) {
    const ZRFaxis* a = Axis(axis);
    if (a == nullptr) return 0;
    // The order sets the priority: a fault hides any running command, and with both the jog and
    // the move flag set the answer is 3. An axis out of range gives 0, the same as an idle one.
    if (a->status[kStFault]) return -1;
    if (Flag(axis, kFlagHome)) return 2;
    if (Flag(axis, kFlagJog)) return 3;
    if (Flag(axis, kFlagMove)) return 4;
    if (Flag(axis, kFlagTorque)) return 5;
    return 0;
}

bool ZRFdrv::IsBusy(int axis) {
    if (!ValidAxis(axis)) return false;
    // Looks at the flags only, so an axis with a fault can be busy here while CommandState answers
    // -1.
    return Flag(axis, kFlagHome) || Flag(axis, kFlagMove) || Flag(axis, kFlagJog) || Flag(axis, kFlagTorque);
}

bool ZRFdrv::IsJogging(int axis) {
    return ValidAxis(axis) && Flag(axis, kFlagJog) != 0;
}

bool ZRFdrv::IsMoving(int axis) {
    return ValidAxis(axis) && Flag(axis, kFlagMove) != 0;
}

bool ZRFdrv::IsTorqueActive(int axis) {
    return ValidAxis(axis) && Flag(axis, kFlagTorque) != 0;
}

bool ZRFdrv::WaitDone(int axis) {
    ZRFaxis* a = Axis(axis);
    if (a == nullptr) return false;
    // Waits without a time limit. On the loop thread this would hold up the very cycle that has to
    // bring the axis to its end. The event says only that the request is over; whether it
    // succeeded is read from the fault status and the error code afterwards.
    a->completion.wait();
    return !a->status[kStFault] && a->errorCode == 0;
}

// ---- Bindings ----

void ZRFdrv::BindAxisValue(int axis, std::atomic<int32_t>* variable) {
    // Adding to a binding list can move its storage, so no binding may be added while a cycle is
    // walking the lists. This holds for the mapping lists too.
    if (ZRFaxis* a = Axis(axis); a != nullptr && variable != nullptr)
        valueBindings_.push_back({variable, &a->actualPosition});
}

void ZRFdrv::BindCommand(int axis, const char* commandName, std::atomic<uint8_t>* variable) {
    ZRFaxis* a = Axis(axis);
    const int k = NameIndex(kCommandNames, commandName);
    if (a == nullptr || variable == nullptr || k < 0) return;
    commandBindings_.push_back({&a->commands[k], variable});
}

const std::atomic<uint8_t>* ZRFdrv::NamedStatus(int axis, const char* statusName) const {
    const ZRFaxis& a = axes[axis];
    // Switch names are searched before status names, and case is ignored. The axis is not checked
    // here, so the caller must have done it, as BindStatus does.
    if (const int k = NameIndex(kSwitchNames, statusName); k >= 0) return &a.switches[k];
    if (const int k = NameIndex(kStatusNames, statusName); k >= 0) return &a.status[k];
    return nullptr;
}

void ZRFdrv::BindStatus(int axis, const char* statusName, std::atomic<uint8_t>* variable) {
    if (!ValidAxis(axis) || variable == nullptr) return;
    if (const std::atomic<uint8_t>* source = NamedStatus(axis, statusName))
        statusBindings_.push_back({variable, source});
}

// ---- Mapping lists ----

void ZRFdrv::AddInputBit(std::atomic<uint8_t>* variable, const uint8_t* source, int bit) {
    // A null pointer or a bit outside 0 to 7 adds nothing, so the cycle functions can use the
    // entries without checking them.
    if (variable && source && bit >= 0 && bit < 8)
        digitalInputs_.push_back({variable, source, static_cast<uint8_t>(bit)});
}

void ZRFdrv::AddOutputBit(uint8_t* destination, std::atomic<uint8_t>* variable, int bit) {
    if (variable && destination && bit >= 0 && bit < 8)
        digitalOutputs_.push_back({destination, variable, static_cast<uint8_t>(bit)});
}

void ZRFdrv::AddInputWord(std::atomic<uint16_t>* variable, const uint8_t* source) {
    if (variable && source) analogInputs_.push_back({variable, source});
}

void ZRFdrv::AddOutputWord(uint8_t* destination, std::atomic<uint16_t>* variable) {
    if (variable && destination) analogOutputs_.push_back({destination, variable});
}

void ZRFdrv::AddInputByte(std::atomic<uint8_t>* variable, const uint8_t* source) {
    if (variable && source) byteInputs_.push_back({variable, source});
}

void ZRFdrv::AddCommandBinding(std::atomic<uint8_t>* destination, const std::atomic<uint8_t>* variable) {
    if (destination && variable) commandBindings_.push_back({destination, variable});
}

void ZRFdrv::AddStatusBinding(std::atomic<uint8_t>* variable, const std::atomic<uint8_t>* source) {
    if (variable && source) statusBindings_.push_back({variable, source});
}

void ZRFdrv::ReadMappedInputs() {
    for (const ValueBinding& b : valueBindings_) b.variable->store(b.source->load(std::memory_order_relaxed));
    for (const ByteBinding& b : statusBindings_)
        b.destination->store(b.source->load(std::memory_order_relaxed));
    // Delivers 0 or 1: from a byte 0x28, bit 3 gives 1 and bit 4 gives 0.
    for (const InputBit& b : digitalInputs_)
        b.variable->store(static_cast<uint8_t>((*b.source >> b.bit) & 1));
    for (const InputByte& b : byteInputs_) b.variable->store(*b.source);
    for (const InputWord& w : analogInputs_) {
        uint16_t value;
        // Copied byte by byte, because a word in the process data may lie at an odd address.
        std::memcpy(&value, w.source, sizeof value);
        w.variable->store(value);
    }
}

void ZRFdrv::WriteCommandBindings() {
    for (const ByteBinding& b : commandBindings_)
        b.destination->store(b.source->load(std::memory_order_relaxed));
}

void ZRFdrv::WriteMappedOutputs() {
    // Changes one bit and keeps its neighbours, which may belong to other points: with bit 3 the
    // mask is 0x08, so 0x21 becomes 0x29 for a variable that is not 0, and 0x29 goes back to 0x21
    // for 0.
    for (const OutputBit& b : digitalOutputs_) {
        const auto mask = static_cast<uint8_t>(1u << b.bit);
        *b.destination = b.variable->load() ? (*b.destination | mask) : (*b.destination & ~mask);
    }
    for (const OutputWord& w : analogOutputs_) {
        const uint16_t value = w.variable->load();
        std::memcpy(w.destination, &value, sizeof value);
    }
}

// ---- I/O points by name ----

bool ZRFdrv::AddNamedPoint(const char* prefix, int module, int index, const char* newName) {
    if (newName == nullptr) return false;
    // Builds the name under which the point stands in the I/O list: module 2, index 5 gives
    // "D.IN:2:5", and module 0 gives "D.IN:5". The longest result, "A.OUT" with two
    // eleven-character numbers, has 29 characters and fits.
    char defaultName[32];
    if (module != 0)
        std::snprintf(defaultName, sizeof defaultName, "%s:%d:%d", prefix, module, index);
    else
        std::snprintf(defaultName, sizeof defaultName, "%s:%d", prefix, index);
    return RenameIO(defaultName, newName);
}

void ZRFdrv::AddDigitalInput(int module, int index, std::atomic<uint8_t>* variable, const char* pointName) {
    // The result of naming is not used: the variable is mapped even when no name is given or the
    // list has no such point.
    AddNamedPoint("D.IN", module, index, pointName);
    MapDigitalInput(module, index, variable);
}

void ZRFdrv::AddDigitalOutput(int module, int index, std::atomic<uint8_t>* variable, const char* pointName) {
    AddNamedPoint("D.OUT", module, index, pointName);
    MapDigitalOutput(module, index, variable);
}

void ZRFdrv::AddAnalogInput(int module, int index, std::atomic<uint16_t>* variable, const char* pointName) {
    AddNamedPoint("A.IN", module, index, pointName);
    MapAnalogInput(module, index, variable);
}

void ZRFdrv::AddAnalogOutput(int module, int index, std::atomic<uint16_t>* variable, const char* pointName) {
    AddNamedPoint("A.OUT", module, index, pointName);
    MapAnalogOutput(module, index, variable);
}

template <typename Variable, typename Add>
void ZRFdrv::MapRun(int count, int first, int step, Variable* variables, Add&& add) {
    if (step <= 0 || variables == nullptr) return;
    // Maps consecutive variables to spaced points: count 3, first 1, step 2 connects variables 0,
    // 1 and 2 to the points 1, 3 and 5. A count of 0 or less maps nothing.
    for (int k = 0; k < count; ++k) add(first + k * step, &variables[k]);
}

void ZRFdrv::MapDigitalInputs(int count, int first, int step, std::atomic<uint8_t>* variables) {
    // The forms without a module are the module forms with module 0.
    MapModuleDigitalInputs(count, 0, first, step, variables);
}
void ZRFdrv::MapDigitalOutputs(int count, int first, int step, std::atomic<uint8_t>* variables) {
    MapModuleDigitalOutputs(count, 0, first, step, variables);
}
void ZRFdrv::MapAnalogInputs(int count, int first, int step, std::atomic<uint16_t>* variables) {
    MapModuleAnalogInputs(count, 0, first, step, variables);
}
void ZRFdrv::MapAnalogOutputs(int count, int first, int step, std::atomic<uint16_t>* variables) {
    MapModuleAnalogOutputs(count, 0, first, step, variables);
}
void ZRFdrv::MapModuleDigitalInputs(int count, int module, int first, int step,
                                    std::atomic<uint8_t>* variables) {
    MapRun(count, first, step, variables, [&](int index, auto* v) { MapDigitalInput(module, index, v); });
}
void ZRFdrv::MapModuleDigitalOutputs(int count, int module, int first, int step,
                                     std::atomic<uint8_t>* variables) {
    MapRun(count, first, step, variables, [&](int index, auto* v) { MapDigitalOutput(module, index, v); });
}
void ZRFdrv::MapModuleAnalogInputs(int count, int module, int first, int step,
                                   std::atomic<uint16_t>* variables) {
    MapRun(count, first, step, variables, [&](int index, auto* v) { MapAnalogInput(module, index, v); });
}
void ZRFdrv::MapModuleAnalogOutputs(int count, int module, int first, int step,
                                    std::atomic<uint16_t>* variables) {
    MapRun(count, first, step, variables, [&](int index, auto* v) { MapAnalogOutput(module, index, v); });
}

bool ZRFdrv::RenameIO(const char* defaultName, const char* newName) {
    if (defaultName == nullptr || newName == nullptr) return false;
    for (IOEntry& entry : ioList_) {
        // Compares with exact case, unlike FindIOAddress. Once renamed, a point is no longer found
        // under its default name, so a second renaming must give the current one.
        if (entry.named && IsField(entry.code) && entry.name == defaultName) {
            entry.name = newName;
            return true;
        }
    }
    return false;
}

// ---- I/O description table ----

void ZRFdrv::SetIOList(const IOPoint* table, size_t size) {
    ioList_.clear();
    // The size is in bytes. Reading ends at the first code 0 or at the end of the table, whichever
    // comes first; a null table leaves the list empty.
    const size_t count = table != nullptr ? size / sizeof(IOPoint) : 0;
    for (size_t k = 0; k < count && table[k].code != 0; ++k)
        ioList_.push_back({table[k].code, table[k].name ? table[k].name : "", table[k].name != nullptr});
}

void ZRFdrv::AppendIOList(const IOPoint* table) {
    // No size is given here, so the table must end with an entry of code 0.
    for (const IOPoint* p = table; p != nullptr && p->code != 0; ++p)
        ioList_.push_back({p->code, p->name ? p->name : "", p->name != nullptr});
}

const std::vector<ZRFdrv::IOEntry>& ZRFdrv::GetIOList(int* groups, int* width) const {
    int groupCount = 0, widest = 0, named = 0;
    for (const IOEntry& entry : ioList_) {
        if (entry.code == IOPoint::kGroup) {
            ++groupCount;
            named = 0;
        } else if (IsField(entry.code) && entry.named) {
            // Counts the named fields since the last group entry and keeps the largest count.
            // Groups with 8 and 16 named fields give 2 groups and a width of 17; an empty list
            // gives 0 and 1.
            widest = std::max(widest, ++named);
        }
    }
    if (groups) *groups = groupCount;
    if (width) *width = widest + 1;
    return ioList_;
}

uint32_t ZRFdrv::FindIOAddress(const char* pointName, int kind) const {
    if (pointName == nullptr) return 0;
    bool output = false;
    int module = 0, offset = 0;
    for (const IOEntry& entry : ioList_) {
        // A module entry sets the direction and module number for the fields after it and starts
        // their bit offsets at 0 again.
        if (entry.code > IOPoint::kGroup) {
            output = entry.code >= IOPoint::kFirstOutputModule;
            module = entry.code - (output ? IOPoint::kFirstOutputModule : IOPoint::kFirstInputModule);
            offset = 0;
            continue;
        }
        if (!IsField(entry.code)) continue;
        const bool kindMatches = kind == kIOAny || (kind == kIOOutput) == output;
        if (entry.named && kindMatches && SameName(entry.name.c_str(), pointName)) {
            const int line = device ? device->line : 0;
            const int node = device ? device->node : 0;
            return PackIOAddress(output, line, node, module, offset, entry.code);
        }
        // Unnamed fields and fields that do not match count too, so they serve as padding: after
        // fields of 1, 1 and -8, the next one starts at bit 10.
        offset += FieldWidth(entry.code);
    }
    return 0;
}

void ZRFdrv::SetModuleOption(const char* pointName, int32_t value) {
    if (device == nullptr) return;
    const int module = static_cast<int>((FindIOAddress(pointName, kIOAny) >> 10) & 0xF);
    GatewayNodeRecord& record = device->gatewayNodeRecord;
    // Module 0 stands for the node's own kind and module m for pdo[m - 1], so a point in module 2
    // changes pdo[1].
    if (module == 0) {
        record.kind = static_cast<uint8_t>(value);
    } else if (module <= static_cast<int>(record.pdo.size())) {
        record.pdo[module - 1] = static_cast<uint8_t>(value);
    } else {
        Log("SetModuleOption %s: module %d has no value", pointName ? pointName : "", module);
    }
}

// ---- Object dictionaries ----

void ZRFdrv::AddDictionary(const DictionaryEntry* table, const char* dictionaryName) {
    for (Dictionary& slot : dictionaries) {
        // The first free slot is taken; with none free, the table is not added. The table is kept
        // by pointer and must stay valid as long as the driver can search it.
        if (slot.table == nullptr) {
            slot.table = table;
            slot.name = dictionaryName ? dictionaryName : "";
            return;
        }
    }
}

const DictionaryEntry* ZRFdrv::FindDictionaryEntry(uint16_t index, uint8_t subindex) const {
    for (const Dictionary& slot : dictionaries) {
        // A table ends at index 0. Slots are searched in the order they were filled, so the first
        // table wins when two describe the same object.
        for (const DictionaryEntry* e = slot.table; e != nullptr && e->index != 0; ++e) {
            if (e->index == index && e->subindex == subindex) return e;
        }
    }
    return nullptr;
}

bool ZRFdrv::WriteObject(uint16_t index, uint8_t subindex, uint32_t length, const void* data,
                         const char* layout) {
    if (device != nullptr && device->WriteObject(index, subindex, length, data, layout)) return true;
    if (const DictionaryEntry* entry = FindDictionaryEntry(index, subindex)) {
        // For an object found in a dictionary, the manager's error is reset and replaced by one
        // raised under this driver's name with the object's description. For an unknown object the
        // manager's error stays as it is. The caller gets false either way.
        if (device != nullptr) device->manager().ResetError();
        RaiseError(kErrInvalidParameter, index, subindex, 0, entry->description);
    }
    return false;
}

bool ZRFdrv::WriteValue(uint16_t index, uint8_t subindex, uint32_t length, int32_t value,
                        const char* layout) {
    uint8_t bytes[4];
    // Lowest byte first, whatever the byte order of the machine: 0x1234 becomes 34 12 00 00, and a
    // length of 2 writes 34 12. A length above 4 is cut to the four bytes there are.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
    return WriteObject(index, subindex, std::min<uint32_t>(length, 4), bytes, layout);
}

// ---- Errors ----

bool ZRFdrv::RaiseAxisError(int axis, int32_t code, int32_t sub1, int32_t sub2, int32_t sub3,
                            const char* text) {
    // An axis out of range is reported as kNoAxis with an empty axis name, so the error still gets
    // through as one of the whole driver.
    const int32_t queryAxis = ValidAxis(axis) ? axis : kNoAxis;
    ZRFauto::DeliverError(
        ErrorQuery(unitId, name, queryAxis, ErrorAxisName(axis), code, sub1, sub2, sub3, text ? text : ""));
    return true;
}

void ZRFdrv::RaiseError(int32_t code, int32_t sub1, int32_t sub2, int32_t sub3, const char* text) {
    RaiseAxisError(kNoAxis, code, sub1, sub2, sub3, text);
}

void ZRFdrv::SetAxisError(int axis, int32_t code, int32_t sub1, int32_t sub2, int32_t sub3) {
    // The code is stored before the error is delivered, so WaitDone already fails for this axis
    // while the message is on its way.
    if (ZRFaxis* a = Axis(axis)) a->errorCode = code;
    RaiseAxisError(axis, code, sub1, sub2, sub3, nullptr);
}

void ZRFdrv::SetError(int32_t code, int32_t sub1, int32_t sub2, int32_t sub3) {
    // A driver error has no axis in its report, yet its code is kept in axis 0. A wait that names
    // only the driver looks at axis 0 and so notices it.
    axes[0].errorCode = code;
    RaiseAxisError(kNoAxis, code, sub1, sub2, sub3, nullptr);
}

void ZRFdrv::RegisterError(int32_t code, std::string_view text, int32_t flags) {
    RegisterAxisError(kNoAxis, code, 0, text, flags);
}

void ZRFdrv::RegisterError(int32_t code, int32_t sub, std::string_view text, int32_t flags) {
    RegisterAxisError(kNoAxis, code, sub, text, flags);
}

void ZRFdrv::RegisterError(int32_t code, int32_t sub, int32_t sub2, std::string_view text, int32_t flags) {
    // Without an application object there is no registry, and the text is not registered.
    if (ZRFapp::Instance != nullptr)
        ZRFapp::Instance->errors.RegisterError(ErrorOwner(*this), kNoAxis, code, sub, sub2, 0, text, flags);
}

void ZRFdrv::RegisterAxisError(int axis, int32_t code, std::string_view text, int32_t flags) {
    RegisterAxisError(axis, code, 0, text, flags);
}

void ZRFdrv::RegisterAxisError(int axis, int32_t code, int32_t sub, std::string_view text, int32_t flags) {
    if (ZRFapp::Instance != nullptr)
        ZRFapp::Instance->errors.RegisterError(ErrorOwner(*this), axis, code, sub, 0, 0, text, flags);
}
