// The parameter object: construction, registration, lookups, reading and writing, the edit protocol
// and the bound variable.
#include "frameworklib/parms/zrf_parm.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "frameworklib/parms/parm_registry.h"
#include "frameworklib/parms/parm_text.h"

using parmtext::TruncToInt32;

namespace {

// Copies at most 63 characters of src (null: empty) with the terminator.
void copyText(char (&dst)[ZRFparm::kTextSize], const char* src) {
    // Text past 63 characters is dropped, and strnlen stops there, so src needs no terminator
    // within that span. A null or empty src skips the copy, because memmove must not be given a
    // null pointer even for zero bytes.
    const size_t n = src ? strnlen(src, ZRFparm::kMaxTextLength) : 0;
    if (n) std::memmove(dst, src, n);
    dst[n] = '\0';
}

ParmRegistry& registry() {
    return ParmRegistry::instance();
}

}  // namespace

// ---- construction ---------------------------------------------------------------------------------

ZRFparm::ZRFparm() = default;

// Fills in the type by hand instead of calling Register, so the scratch never enters the store.
// Its group stays -1, which is what makes MarkModified ignore writes to it.
ZRFparm::ZRFparm(ScratchTag) {
    type = kText;
    format = "%s";
    maxEntryLength = kMaxTextLength;
}

ZRFparm::ZRFparm(const char* name, const char* defaultText, char* bound, int32_t id, const char* format,
                 const char* rejected) {
    DefineTextFields(name, defaultText, bound, id, format, rejected, nullptr);
}

// The fixed "%s" format keeps the type at kText, since DefineTextFields picks another type only
// for "%N", "%D" and "%T".
ZRFparm::ZRFparm(const char* name, const char* defaultText, char* bound, int32_t id,
                 const char* const* options) {
    DefineTextFields(name, defaultText, bound, id, "%s", nullptr, options);
}

ZRFparm::ZRFparm(const char* name, const char* defaultText, int32_t id, const char* format,
                 const char* rejected) {
    DefineTextFields(name, defaultText, nullptr, id, format, rejected, nullptr);
}

ZRFparm::ZRFparm(const char* name, int8_t min, int8_t def, int8_t max, int8_t* bound, int32_t id,
                 const char* format) {
    DefineNumeric(kInt8, name, min, def, max, bound, id, format, nullptr);
}

ZRFparm::ZRFparm(const char* name, uint8_t min, uint8_t def, uint8_t max, uint8_t* bound, int32_t id,
                 const char* const* options, const char* format) {
    DefineNumeric(kUInt8, name, min, def, max, bound, id, format, options);
}

ZRFparm::ZRFparm(const char* name, int16_t min, int16_t def, int16_t max, int16_t* bound, int32_t id,
                 const char* format) {
    DefineNumeric(kInt16, name, min, def, max, bound, id, format, nullptr);
}

ZRFparm::ZRFparm(const char* name, uint16_t min, uint16_t def, uint16_t max, uint16_t* bound, int32_t id,
                 const char* format) {
    DefineNumeric(kUInt16, name, min, def, max, bound, id, format, nullptr);
}

ZRFparm::ZRFparm(const char* name, int32_t min, int32_t def, int32_t max, int32_t* bound, int32_t id,
                 const char* format) {
    DefineNumeric(kInt32, name, min, def, max, bound, id, format, nullptr);
}

ZRFparm::ZRFparm(const char* name, uint32_t min, uint32_t def, uint32_t max, uint32_t* bound, int32_t id,
                 const char* format) {
    DefineNumeric(kUInt32, name, min, def, max, bound, id, format, nullptr);
}

ZRFparm::ZRFparm(const char* name, float min, float def, float max, float* bound, int32_t id,
                 const char* format) {
    DefineNumeric(kFloat, name, min, def, max, bound, id, format, nullptr);
}

ZRFparm::ZRFparm(const char* name, double min, double def, double max, double* bound, int32_t id,
                 const char* format) {
    DefineNumeric(kDouble, name, min, def, max, bound, id, format, nullptr);
}

// Also runs for a parameter that was never given a definition, so remove has to accept one that is
// not in the store.
ZRFparm::~ZRFparm() {
    registry().remove(*this);
}

// Limits and default travel as double, which holds every 8, 16 and 32 bit integer exactly. Only
// the name is copied: the format, the options and the bound variable are kept as pointers and must
// outlive the parameter.
void ZRFparm::DefineNumeric(int newType, const char* newName, double newMin, double def, double newMax,
                            void* newBound, int32_t newId, const char* newFormat,
                            const char* const* newOptions) {
    // Checked before any field is touched, so a refused type leaves the parameter as it was.
    if (newType < kInt8 || newType > kDouble) throw std::logic_error("Invalid parameter type");
    copyText(name, newName);
    id = newId;
    format = newFormat ? newFormat : "";
    bound = newBound;
    options = newOptions;
    min = newMin;
    max = newMax;
    defaultValue = def;
    // The default is stored as given, without a check against min and max. It must be in place
    // before Register, which copies the value into the bound variable.
    SetValueField(def);
    numericEntry = 1;
    maxEntryLength = 20;
    // Signs are refused only when no entry could need one: an integer with 0..100 refuses ".+-",
    // one with -10..10 only ".". An empty range such as 0..0 counts as not non-negative and leaves
    // the signs allowed.
    const bool nonNegativeRange = max - min > 0 && min >= 0;
    if (newType == kFloat || newType == kDouble)
        rejected = nonNegativeRange ? "+-" : "";
    else
        rejected = nonNegativeRange ? ".+-" : ".";
    Register(newType);
}

// Default, current and saved text all start out the same, cut to 63 characters. For the address,
// date and time formats the caller's rejected characters are replaced by a fixed set.
void ZRFparm::DefineTextFields(const char* newName, const char* defText, void* newBound, int32_t newId,
                               const char* newFormat, const char* newRejected,
                               const char* const* newOptions) {
    copyText(name, newName);
    id = newId;
    format = newFormat ? newFormat : "";
    bound = newBound;
    options = newOptions;
    copyText(defaultText, defText);
    StoreText(defaultText);
    copyText(savedText, defaultText);
    rejected = newRejected;
    // Wrapped in a string_view so that the comparisons below look at the characters; == between
    // two char pointers would compare addresses.
    const std::string_view f(format);
    int newType = kText;
    numericEntry = 0;
    maxEntryLength = kMaxTextLength;
    if (f == "%N") {
        newType = kAddress;
        numericEntry = 1;
        maxEntryLength = 15;
        rejected = "+-";
    } else if (f == "%D" || f == "%T") {
        newType = f == "%D" ? kDate : kTime;
        numericEntry = 1;
        maxEntryLength = 6;
        rejected = "+-.";
    }
    Register(newType);
}

void ZRFparm::DefineInt32(const char* newName, int32_t newMin, int32_t def, int32_t newMax,
                          const char* newFormat, int32_t newId) {
    DefineNumeric(kInt32, newName, newMin, def, newMax, nullptr, newId, newFormat, nullptr);
}

void ZRFparm::DefineDouble(const char* newName, double newMin, double def, double newMax,
                           const char* newFormat, int32_t newId) {
    DefineNumeric(kDouble, newName, newMin, def, newMax, nullptr, newId, newFormat, nullptr);
}

// The limits are 0..100 with default 0 whatever the length of the option list.
void ZRFparm::DefineChoice(const char* newName, const char* const* newOptions, int32_t newId) {
    DefineNumeric(kUInt8, newName, 0, 0, 100, nullptr, newId, "", newOptions);
}

void ZRFparm::DefineNumber(int newType, const char* newName, double newMin, double def, double newMax,
                           void* newBound, int32_t newId, const char* newFormat,
                           const char* const* newOptions) {
    DefineNumeric(newType, newName, newMin, def, newMax, newBound, newId, newFormat, newOptions);
}

void ZRFparm::DefineText(const char* newName, const char* defText, const char* newFormat, int32_t newId,
                         const char* newRejected) {
    DefineTextFields(newName, defText, nullptr, newId, newFormat, newRejected, nullptr);
}

// Expects the value or text and the bound pointer to be set already. It clears the half the type
// does not use, so a parameter defined anew as text keeps no old limits, and one defined as a
// number no old text.
void ZRFparm::Register(int newType) {
    sign = 0;
    offset = 0;
    // An edit left pending would make UpdateBoundVar below return without writing the variable.
    editing = 0;
    type = static_cast<int8_t>(newType);
    formatted[0] = '\0';
    if (IsText()) {
        savedValue = min = max = defaultValue = 0;
        SetValueField(0);
    } else {
        savedText[0] = defaultText[0] = '\0';
        StoreText("");
    }
    // Entering the store comes first: if it throws, the bound variable is not overwritten. Once it
    // succeeds, the variable receives the default and loses whatever it held before.
    registry().add(*this);
    UpdateBoundVar();
}

// ---- lookup ---------------------------------------------------------------------------------------

ZRFparm& ParmScratch() {
    static ZRFparm* scratch = new ZRFparm(ZRFparm::ScratchTag{});  // never destroyed, like the registry
    return *scratch;
}

// Never fails, but every unknown ID yields the same scratch object, so a value written through one
// bad ID is seen through the next. Use At where a missing ID is an error.
ZRFparm& ZRFparm::ById(int32_t id) {
    ZRFparm* p = registry().findId(id);
    return p ? *p : ParmScratch();
}

ZRFparm& ZRFparm::At(int32_t id) {
    const int32_t size = registry().idTableSize();
    // Tested ahead of the range, so that a lookup made too early gets its own message instead of
    // "out of bound".
    if (size == 0) throw std::logic_error("Cannot access parameter before calling 'Load()'");
    if (id < 0 || id > size) throw std::logic_error("Parameter ID out of bound");
    ZRFparm* p = registry().findId(id);
    if (!p) throw std::logic_error("Invalid parameter ID");
    return *p;
}

ZRFparm& ZRFparm::Find(const char* wanted) {
    // The scratch carries the name last looked up, found or not.
    ZRFparm& scratch = ParmScratch();
    {
        // The lock covers only the rewriting of the scratch's name and is released before the
        // registry is searched.
        std::lock_guard lock(registry().textMutex);
        copyText(scratch.name, wanted);
    }
    // A name longer than a parameter's is nobody's, not that of the parameter named by its first part.
    const std::string_view key = wanted ? std::string_view(wanted) : std::string_view();
    // A 63 character name is still searched for, one of 64 goes straight to the scratch. A null
    // name is looked up as the empty name.
    if (key.size() <= kMaxTextLength) {
        if (ZRFparm* p = registry().findName(key)) return *p;
    }
    return scratch;
}

// ---- reading --------------------------------------------------------------------------------------

ZRFparm::operator int() const {
    // The only numeric read that hides a pending edit; the comparison and arithmetic operators
    // below use Value() and see the number being typed.
    return TruncToInt32(Editing() ? savedValue : Value());
}

// For the text types this tests for an empty text, so "0" is not zero. operator bool looks at the
// number instead, whatever the type.
bool ZRFparm::IsZero() const {
    return IsText() ? text[0] == '\0' : Value() == 0;
}

// The parameter is truncated before the comparison: at 2.7 it equals 2 and is not greater than 2.
// The operators with the int on the left follow the same rule.
bool ZRFparm::operator==(int n) const {
    return n == TruncToInt32(Value());
}
bool ZRFparm::operator<(int n) const {
    return TruncToInt32(Value()) < n;
}
bool ZRFparm::operator>(int n) const {
    return TruncToInt32(Value()) > n;
}

// The type of the left operand alone decides whether texts or numbers are compared, so both sides
// should be of the same kind.
bool ZRFparm::operator!=(const ZRFparm& other) const {
    return IsText() ? std::strcmp(text, other.text) != 0 : Value() != other.Value();
}

bool operator!=(int n, const ZRFparm& p) {
    return n != TruncToInt32(p.Value());
}
bool operator<(int n, const ZRFparm& p) {
    return n < TruncToInt32(p.Value());
}
bool operator>(int n, const ZRFparm& p) {
    return n > TruncToInt32(p.Value());
}
// Multiplies as double and truncates the product: 2 times a value of 1.5 is 3, not 2.
int operator*(int n, const ZRFparm& p) {
    return TruncToInt32(n * p.Value());
}
int operator*(const ZRFparm& p, int n) {
    return n * p;
}
double operator*(double x, const ZRFparm& p) {
    return x * p.Value();
}
double operator*(const ZRFparm& p, double x) {
    return x * p.Value();
}
// Here the value is truncated before the addition: 3 plus a value of -0.5 is 3, while truncating
// the sum 2.5 would give 2.
int operator+(int n, const ZRFparm& p) {
    return n + TruncToInt32(p.Value());
}
// An overloaded && evaluates both operands, so the right side must not rely on the left one having
// been tested first.
bool operator&&(const ZRFparm& p, bool b) {
    return b && p.Value() != 0;
}
bool operator&&(bool b, const ZRFparm& p) {
    return b && p.Value() != 0;
}

// ---- writing --------------------------------------------------------------------------------------

ZRFparm& ZRFparm::operator=(const ZRFparm& other) {
    if (IsText()) {
        char copy[kTextSize];
        copyText(copy, other.text);
        StoreText(copy);
    } else {
        SetValueField(other.Value());
    }
    return *this;
}

void ZRFparm::StoreText(const char* src) {
    std::lock_guard lock(registry().textMutex);
    copyText(text, src);
}

bool ZRFparm::SetValue(int v, bool notifyPeers) {
    return SetValue(static_cast<double>(v), notifyPeers);
}

// During a pending edit only the value field changes, because the other two steps return early; a
// later CancelEdit then puts the saved value back over it.
bool ZRFparm::SetValue(double v, bool notifyPeers) {
    SetValueField(v);
    UpdateBoundVar();
    NotifyChanged(notifyPeers);
    return true;
}

ZRFparm& ZRFparm::operator=(int v) {
    SetValue(v, true);
    return *this;
}

// The current value is not pulled into the new range.
void ZRFparm::SetRange(double newMin, double newMax) {
    min = newMin;
    max = newMax;
}

void ZRFparm::ResetToDefault() {
    if (IsText())
        StoreText(defaultText);
    else
        SetValueField(defaultValue);
    UpdateBoundVar();
    NotifyChanged(true);
}

bool ZRFparm::SetDefault(double v) {
    const bool changed = !(v == defaultValue);  // false only for two equal numbers, never for a NaN
    defaultValue = v;
    return changed;
}

// Writes and notifies even when the default was already v, since the result of SetDefault is not
// used.
void ZRFparm::ApplyDefault(double v) {
    SetDefault(v);
    ResetToDefault();
}

// notifyPeers governs only the peers; the group is marked for saving either way. The loading test
// keeps values set during a load from being sent out or counted as changes.
void ZRFparm::NotifyChanged(bool notifyPeers) {
    if (Editing() || registry().loading.load()) return;
    if (notifyPeers) NotifyPeers();
    MarkModified();
}

void ZRFparm::NotifyPeers() {
    if (!subscribers) return;
    // Loaded once into a local, so the pointer tested is the one called even if another thread
    // installs a different notifier meanwhile. A null notifier turns sending off.
    if (PeerNotifier notify = registry().peerNotifier.load()) notify(*this, false);
}

void ZRFparm::MarkModified() {
    // The group first: the scratch (no group) has its name rewritten by lookups on other threads.
    if (group < 0 || name[0] == '\0') return;
    ParmTables* tables = registry().tables();
    if (!tables || static_cast<size_t>(group) >= tables->groups.size()) return;
    // Counted before the signal, so that the save thread finds the raised count when it wakes.
    tables->groups[group]->modified.fetch_add(1);
    registry().signalSave();
}

void ZRFparm::SetPeerNotifier(PeerNotifier notifier) {
    registry().peerNotifier.store(notifier);
}

// ---- edit protocol --------------------------------------------------------------------------------

const char* ZRFparm::BeginEdit() {
    if (IsText())
        copyText(savedText, text);
    else
        savedValue = Value();
    editing = kEditPending;
    return type == kText ? text : "";
}

void ZRFparm::NoteEditResult(bool taken) {
    // A result that arrives after the edit has ended is ignored. A text taken later clears an
    // earlier refusal, so only the last one counts for EndEdit.
    if (Editing()) editing = taken ? kEditPending : kEditRefused;
}

void ZRFparm::EndEdit() {
    // The keyboard shows a refused text, but confirming it keeps the value from before the edit.
    if (editing.load() == kEditRefused) {
        CancelEdit();
        return;
    }
    // Must be cleared first: UpdateBoundVar and NotifyChanged both do nothing while an edit is
    // pending.
    editing = 0;
    UpdateBoundVar();
    NotifyChanged(true);
}

// Needs no bound write or notification, because both were held back during the edit and the
// variable and the peers still have the old value. Without a preceding BeginEdit it would bring
// back whatever was saved last.
void ZRFparm::CancelEdit() {
    editing = 0;
    if (IsText())
        StoreText(savedText);
    else
        SetValueField(savedValue);
}

// ---- bound variable -------------------------------------------------------------------------------

namespace {

// A bound number is read and written as one atomic access: the save thread compares it while other
// threads change the parameter, and never sees half a value.
template <typename T>
void storeAs(void* bound, T v) {
    // T must have the width of the bound variable, which also has to be aligned as atomic_ref
    // requires. Relaxed order is enough for the number itself; boundWritten_ carries the ordering.
    std::atomic_ref(*static_cast<T*>(bound)).store(v, std::memory_order_relaxed);
}

template <typename T>
double loadAs(const void* bound) {
    // atomic_ref takes a non-const object; the load does not write it.
    return static_cast<double>(
        std::atomic_ref(*static_cast<T*>(const_cast<void*>(bound))).load(std::memory_order_relaxed));
}

// Reading needs the exact signedness: the byte 0xFF is -1 as kInt8 but 255 as kUInt8. The default
// case takes the memory for a double, so text types must not get here.
double boundNumber(int type, const void* bound) {
    switch (type) {
        case ZRFparm::kInt8:
            return loadAs<int8_t>(bound);
        case ZRFparm::kUInt8:
            return loadAs<uint8_t>(bound);
        case ZRFparm::kInt16:
            return loadAs<int16_t>(bound);
        case ZRFparm::kUInt16:
            return loadAs<uint16_t>(bound);
        case ZRFparm::kInt32:
            return loadAs<int32_t>(bound);
        case ZRFparm::kUInt32:
            return loadAs<uint32_t>(bound);
        case ZRFparm::kFloat:
            return loadAs<float>(bound);
        default:
            return loadAs<double>(bound);
    }
}

}  // namespace

void ZRFparm::UpdateBoundVar() {
    if (Editing() || !bound) return;
    if (IsText()) {
        std::lock_guard lock(registry().textMutex);
        // Writes only the used part and its terminator into the program's buffer, while the record
        // below takes the whole array. Both happen under one lock, so they cannot disagree.
        std::memcpy(bound, text, std::strlen(text) + 1);
        std::memcpy(boundWrittenText_, text, kTextSize);
        return;
    }
    const double v = Value();
    // What gets recorded afterwards is read back from the variable, not taken from v. A value of
    // 2.7 bound to an int32_t is stored and recorded as 2, so the lost fraction does not look like
    // a change by the program.
    switch (type) {
        case kInt8:
        case kUInt8:
            // Signed and unsigned share a case because the stored bits are the same: -1 becomes
            // 0xFF for both. A value beyond the width keeps its low bits, 300 becoming 44.
            storeAs(bound, static_cast<uint8_t>(TruncToInt32(v)));
            break;
        case kInt16:
        case kUInt16:
            storeAs(bound, static_cast<uint16_t>(TruncToInt32(v)));
            break;
        case kInt32:
            storeAs(bound, TruncToInt32(v));
            break;
        case kUInt32:
            // Goes through 64 bits because the upper half of the range, 3000000000 for example,
            // does not fit a signed 32 bit integer.
            storeAs(bound, static_cast<uint32_t>(parmtext::TruncToInt64(v)));
            break;
        case kFloat:
            storeAs(bound, parmtext::ToFloat(v));
            break;
        default:
            storeAs(bound, v);
            break;
    }
    // After the variable: a reader that sees the new variable but the old record takes the new value.
    boundWritten_.store(BoundValue(), std::memory_order_release);
}

// Takes the program's value without limits and without notifying; passing the change on is left to
// the caller.
void ZRFparm::ReadBoundVar() {
    if (Editing() || !bound) return;
    if (IsText()) {
        // StoreText takes the text lock itself, so the lock for the record is acquired only after
        // it returns.
        StoreText(static_cast<const char*>(bound));
        std::lock_guard lock(registry().textMutex);
        std::memcpy(boundWrittenText_, text, kTextSize);
    } else {
        // Read once, so value and record agree even if the program changes the variable in
        // between.
        const double v = BoundValue();
        SetValueField(v);
        boundWritten_.store(v, std::memory_order_release);
    }
}

bool ZRFparm::BoundVarDiffers() const {
    if (!bound) return false;
    if (IsText()) {
        std::lock_guard lock(registry().textMutex);
        // Stops at the terminator, so leftover bytes behind a shorter text in the program's buffer
        // do not count as a change.
        return std::strncmp(static_cast<const char*>(bound), boundWrittenText_, kMaxTextLength) != 0;
    }
    const double v = BoundValue();
    // The acquire pairs with the release stores in UpdateBoundVar and ReadBoundVar.
    return v != boundWritten_.load(std::memory_order_acquire);
}

void ZRFparm::TakeBoundVarChange() {
    if (!Editing() && BoundVarDiffers()) ReadBoundVar();
}

// Checks neither the pointer nor the type; callers first make sure that there is a bound variable
// and that the parameter is a number.
double ZRFparm::BoundValue() const {
    return boundNumber(type, bound);
}
