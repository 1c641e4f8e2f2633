#pragma once
// The parameter store. Every setting of the program is a ZRFparm: a typed value (a double for the
// numeric types, a text of at most 63 characters for the text types) with limits, a display offset and
// format, the characters refused on entry, an optional choice list and an optional bound program
// variable that it keeps equal to the value. Parameters register themselves under a numeric ID, a
// dotted name "Group.Key", or both; code reaches them with ParmStore[id] or ParmStore["Group.Key"].
//
// Named parameters are kept in one file per group ("Group.par", lines "name=raw"), read by
// ZRFparm::Load and rewritten in the background by the save thread whenever a group changed.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace os {
class Clock;
}

// Peer links subscribed to a parameter; defined and owned by peer sharing.
class ShareSubscriberList;
// A registered page of the UI.
class ZRFpage;

class ZRFparm {
  public:
    static constexpr size_t kTextSize = 64;  // 63 characters and the terminator
    static constexpr int kMaxTextLength = 63;
    static constexpr int32_t kMaxId = 1 << 20;  // IDs are fixed in the program; larger ones are refused

    // Type codes; stored in `type` and sent to peers, so the numbers are fixed.
    enum Type : int8_t {
        kInt8 = 0,
        kUInt8 = 1,
        kInt16 = 2,
        kUInt16 = 3,
        kInt32 = 4,
        kUInt32 = 5,
        kFloat = 6,
        kDouble = 7,
        kText = 8,
        kAddress = 9,  // dotted IPv4 address, format "%N"
        kTime = 10,    // time of day, format "%T"
        kDate = 11,    // date, format "%D"
    };

    // An unregistered parameter, to be given a type later by one of the Define operations.
    ZRFparm();
    // Text parameter bound to a buffer of kTextSize bytes; the format decides the type: "%N" address,
    // "%T" time, "%D" date, anything else a plain text.
    ZRFparm(const char* name, const char* defaultText, char* bound, int32_t id, const char* format,
            const char* rejected);
    // Text parameter whose value is one of the options (a null-terminated list).
    ZRFparm(const char* name, const char* defaultText, char* bound, int32_t id, const char* const* options);
    ZRFparm(const char* name, const char* defaultText, int32_t id, const char* format, const char* rejected);
    ZRFparm(const char* name, int8_t min, int8_t def, int8_t max, int8_t* bound, int32_t id,
            const char* format);
    ZRFparm(const char* name, uint8_t min, uint8_t def, uint8_t max, uint8_t* bound, int32_t id,
            const char* const* options, const char* format);
    ZRFparm(const char* name, int16_t min, int16_t def, int16_t max, int16_t* bound, int32_t id,
            const char* format);
    ZRFparm(const char* name, uint16_t min, uint16_t def, uint16_t max, uint16_t* bound, int32_t id,
            const char* format);
    ZRFparm(const char* name, int32_t min, int32_t def, int32_t max, int32_t* bound, int32_t id,
            const char* format);
    ZRFparm(const char* name, uint32_t min, uint32_t def, uint32_t max, uint32_t* bound, int32_t id,
            const char* format);
    ZRFparm(const char* name, float min, float def, float max, float* bound, int32_t id, const char* format);
    ZRFparm(const char* name, double min, double def, double max, double* bound, int32_t id,
            const char* format);

    // A destroyed parameter leaves the store, so nothing reaches it afterwards. Named parameters are
    // meant to live as long as the program.
    virtual ~ZRFparm();

    ZRFparm(const ZRFparm&) = delete;
    // Copies only the value (numbers) or the text (text types); no bound variable, no notification.
    ZRFparm& operator=(const ZRFparm& other);

    // Definition of a default-constructed parameter; each registers it.
    void DefineInt32(const char* name, int32_t min, int32_t def, int32_t max, const char* format, int32_t id);
    void DefineDouble(const char* name, double min, double def, double max, const char* format, int32_t id);
    void DefineChoice(const char* name, const char* const* options, int32_t id);
    void DefineNumber(int type, const char* name, double min, double def, double max, void* bound, int32_t id,
                      const char* format, const char* const* options);
    void DefineText(const char* name, const char* defaultText, const char* format, int32_t id,
                    const char* rejected);

    // Enters the parameter in the store with the given type: by ID, or in the list without ID. Throws
    // std::logic_error for a named parameter created after the first Load.
    void Register(int type);

    // Lookups. operator[](int) on a parameter that is an element of an array gives the element that
    // many places further; ParmStore[id] is the store lookup.
    ZRFparm& operator[](int n) { return this[n]; }
    ZRFparm& operator[](const char* name) const { return Find(name); }
    // The parameter of that name, or ParmScratch (also before the first Load).
    static ZRFparm& Find(const char* name);
    // The parameter of that ID, or ParmScratch for a negative, free or too large ID.
    static ZRFparm& ById(int32_t id);
    // Checked lookup: throws std::logic_error when the ID table is empty, the ID is outside it, or
    // no parameter holds the ID.
    static ZRFparm& At(int32_t id);

    // Reading.
    operator int() const;  // while an edit is pending: the value from before the edit
    operator bool() const { return Value() != 0; }
    bool operator!() const { return IsZero(); }
    bool IsZero() const;
    bool operator==(int n) const;
    bool operator<(int n) const;
    bool operator>(int n) const;
    bool operator!=(const ZRFparm& other) const;
    const char* GetText() const { return text; }
    double Value() const { return value.load(std::memory_order_relaxed); }

    // Writing. SetValue applies no limit.
    bool SetValue(int v, bool notifyPeers = true);
    bool SetValue(double v, bool notifyPeers = true);
    ZRFparm& operator=(int v);
    void SetRange(double newMin, double newMax);
    void SetOffset(double newOffset) { offset = newOffset; }
    void ResetToDefault();
    // The default of a number := v; true when it changed (a NaN on either side counts as a change).
    // The value is not touched.
    bool SetDefault(double v);
    // SetDefault, then ResetToDefault.
    void ApplyDefault(double v);

    // Text forms. SetText takes a value from the keyboard, a file line, a web command or a peer;
    // false when the text is not valid for the parameter (the previous value then stays, except during
    // a pending edit, where the typed value is kept for the keyboard to show).
    bool SetText(const char* input, bool notifyPeers = true);
    // Display form (what the operator and peers see) or raw form (what the files store), built in
    // this parameter's own `formatted` buffer.
    const char* Format(bool display);
    // The same, into a caller's buffer.
    void FormatInto(char (&out)[kTextSize], bool display);
    // The raw form for the group file, into a caller's buffer, without writing to the parameter (the
    // save thread runs beside the threads that change it): the value from before a pending edit, else
    // the bound variable's content, else the value.
    void FormatForFile(char (&out)[kTextSize]) const;
    bool IsCharRejected(int ch) const;
    // Another value of this parameter as its display text (its limits on the keyboard).
    void FormatValue(double v, char (&out)[kTextSize]) const;
    // A JSON object describing the parameter, for the web pages.
    std::string ToJson();

    // Edit protocol of the on-screen keyboard.
    const char* BeginEdit();
    void EndEdit();
    void CancelEdit();
    // The page the on-screen keyboard builds into its own window while it edits this parameter (a
    // page that reads a position into the value, say); null for none.
    void SetKeyboardPage(ZRFpage* page) { keyboardPage = page; }

    // Bound variable. The parameter reads and writes a bound number as one atomic access (a bound text
    // under the store's text lock), so the save thread may compare it while other threads change the
    // parameter. A program that writes its variable directly from several threads does so atomically
    // too (std::atomic_ref).
    void UpdateBoundVar();
    void ReadBoundVar();
    // True when the program changed the bound variable directly: it holds something other than what
    // the parameter last wrote to it or read from it. (Comparing with the value instead would take back
    // a change that another thread is just making through the parameter.)
    bool BoundVarDiffers() const;
    // ReadBoundVar when BoundVarDiffers, outside a pending edit.
    void TakeBoundVarChange();

    // Passes a change on: to the subscribed peers when notifyPeers is set, and, for a named parameter
    // after the first Load, to its group's modified count and the save thread. Nothing while an edit is
    // pending or the store is loading. Other subsystems call it after changing `value` directly.
    void NotifyChanged(bool notifyPeers);

    // Files (see parm_files.cpp).
    static bool Load();
    static bool Save(bool syncFromBoundVars);
    static const char* ReadFromFile(const char* name);

    // Peer sharing installs the function that sends a changed parameter to its subscribed links.
    using PeerNotifier = void (*)(ZRFparm& parm, bool force);
    static void SetPeerNotifier(PeerNotifier notifier);
    // The clock of the save thread's periods; to be set before the first Load (tests).
    static void SetSaveClock(os::Clock& clock);
    // For tests: stops the save thread and forgets every registration, the name table and the groups.
    static void ResetStore();

    // Fields. Other subsystems read them directly (the web pages, peer sharing, the keyboard).
    char name[kTextSize] = {};
    const char* const* options = nullptr;
    int32_t id = 0;
    // 0: no edit; kEditPending: an edit whose text was taken; kEditRefused: the last text was refused.
    std::atomic<uint8_t> editing{0};
    static constexpr uint8_t kEditPending = 1;
    static constexpr uint8_t kEditRefused = 2;
    uint8_t numericEntry = 0;
    int32_t maxEntryLength = 0;
    char defaultText[kTextSize] = {};
    char text[kTextSize] = {};
    char savedText[kTextSize] = {};
    double min = 0, max = 0, defaultValue = 0;
    std::atomic<double> value{0};
    double offset = 0;
    double savedValue = 0;
    int8_t type = kText;
    int8_t sign = 0;
    const char* format = "";
    const char* rejected = nullptr;
    char formatted[kTextSize] = {};
    int32_t group = -1;  // index of the group record, set by the first Load
    void* bound = nullptr;
    ShareSubscriberList* subscribers = nullptr;
    ZRFpage* keyboardPage = nullptr;  // UI thread only
    uint8_t peerWritable = 0;
    std::string shareName;

    bool IsText() const { return type >= kText; }
    bool Editing() const { return editing.load(std::memory_order_relaxed) != 0; }
    // During an edit, records whether the last text was taken, so that EndEdit never confirms a
    // refused one.
    void NoteEditResult(bool taken);

    // The parameter's definition lock. A definition that changes while other threads use the parameter
    // (a parameter mirrored from a peer is described by the peer's link) changes under it; the text
    // forms (SetText, Format, FormatForFile, IsCharRejected, ToJson) read the definition under it. It
    // is taken before the store's locks, and again by the same thread when a change notifies.
    std::unique_lock<std::recursive_mutex> LockDefinition() const {
        return std::unique_lock(definitionLock_);
    }

  private:
    friend class ParmRegistry;
    friend ZRFparm& ParmScratch();

    struct ScratchTag {};
    explicit ZRFparm(ScratchTag);

    void DefineNumeric(int type, const char* name, double min, double def, double max, void* bound,
                       int32_t id, const char* format, const char* const* options);
    void DefineTextFields(const char* name, const char* defaultText, void* bound, int32_t id,
                          const char* format, const char* rejected, const char* const* options);
    void SetValueField(double v) { value.store(v, std::memory_order_relaxed); }
    void StoreText(const char* src);  // `text` := src, cut to 63 characters, under the text lock
    // `text` := the input without line ends and, with `filter`, without the refused characters.
    void StoreFiltered(const char* input, bool filter);
    void NotifyPeers();
    void MarkModified();
    bool SetTextChoice(const char* input, bool notifyPeers);
    bool SetTextPlain(const char* input);
    bool SetTextAddress(const char* input);
    bool SetTextTimeOrDate(const char* input);
    bool SetTextNumber(const char* input);
    void FormatFrom(char (&out)[kTextSize], bool display, double v, const char* textValue) const;
    double BoundValue() const;  // the bound variable of a number, read with its own signedness

    mutable std::recursive_mutex definitionLock_;  // see LockDefinition
    std::atomic<double> boundWritten_{0};          // what the bound number last held for the parameter
    char boundWrittenText_[kTextSize] = {};        // the same for a bound text (under the text lock)
    bool inStore_ = false;                         // entered in the store by Register
    int32_t tableId_ = 0;  // the ID under which it sits in the ID table, 0 when it does not
};

// The scratch parameter: unnamed, of type 8, without bound variable. Lookups that find nothing
// return it; it accepts reads and writes without effect on any file.
ZRFparm& ParmScratch();

// The handle of the store: ParmStore[id] and ParmStore["Group.Key"].
struct ZRFparmStore {
    ZRFparm& operator[](int32_t id) const { return ZRFparm::ById(id); }
    ZRFparm& operator[](const char* name) const { return ZRFparm::Find(name); }
};
inline constexpr ZRFparmStore ParmStore{};

// Free operators with numbers read the current value, truncated to int where an int is involved.
bool operator!=(int n, const ZRFparm& p);
bool operator<(int n, const ZRFparm& p);
bool operator>(int n, const ZRFparm& p);
int operator*(int n, const ZRFparm& p);
int operator*(const ZRFparm& p, int n);
double operator*(double x, const ZRFparm& p);
double operator*(const ZRFparm& p, double x);
int operator+(int n, const ZRFparm& p);
bool operator&&(const ZRFparm& p, bool b);
bool operator&&(bool b, const ZRFparm& p);
