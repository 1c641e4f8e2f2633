#pragma once
// The registry behind ZRFparm: the ID table, the parameters in creation order, the name table and the
// group records built by the first Load, the loading flag and the save signal. One object for the
// process, created on first use (so parameters with static storage may register from any place of
// the start-up order) and never destroyed (so parameters destroyed at exit still find it).
//
// Lookups by ID and by name take no lock: the tables are published through atomic pointers and a
// table that is replaced (the ID table grows) is kept until the process ends.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "frameworklib/parms/zrf_parm.h"

namespace os {
class Clock;
}

// One group file: the parameters whose names share the text before the first '.'.
struct ParmGroup {
    std::string name;                  // the group text, at most 31 characters
    std::string fileName;              // the group text and ".par"
    std::atomic<int32_t> modified{0};  // changes since the group was last written
    // The file existed but could not be read at Load: it is never written during the run, so that
    // the values it holds are not replaced by defaults.
    std::atomic<bool> unreadable{false};
    std::vector<size_t> members;  // indexes in the name table, in name order
};

// The name table and the group records; built once, by the first Load.
struct ParmTables {
    struct Entry {
        std::string name;
        std::atomic<ZRFparm*> parm{nullptr};  // null once the parameter is destroyed
    };
    std::unique_ptr<Entry[]> entries;
    size_t size = 0;
    std::vector<std::unique_ptr<ParmGroup>> groups;
};

class ParmRegistry {
  public:
    static constexpr size_t kMaxGroupLength = 31;
    static constexpr int32_t kIdTableSlack = 16;

    static ParmRegistry& instance();

    // Registration: under the registry lock. Throws std::logic_error, and enters nothing, for a named
    // parameter after the name table exists or for an ID beyond ZRFparm::kMaxId.
    void add(ZRFparm& parm);
    void remove(ZRFparm& parm) noexcept;

    ZRFparm* findId(int32_t id) const noexcept;
    int32_t idTableSize() const noexcept;
    // Bisection of the name table, byte-wise; null when absent or before the table exists.
    ZRFparm* findName(std::string_view name) const noexcept;

    // The tables of the files; null before the first Load.
    ParmTables* tables() const noexcept { return tables_.load(std::memory_order_acquire); }
    // Builds the name table from the named parameters now registered, and the group records. Every
    // named parameter is in it once, whatever IDs collided. Returns the tables.
    ParmTables& buildTables();

    // The group text of a name: up to the first '.', at most 31 characters.
    static std::string_view groupOf(std::string_view name);

    std::atomic<bool> loading{false};

    // The save signal: set by every change marking, taken by the save thread. `wait` returns
    // kSignalled, kTimedOut (the clock reached the deadline) or kStopped.
    enum class Wake { kSignalled, kTimedOut, kStopped };
    void signalSave();
    Wake waitSave(os::Clock& clock, std::chrono::steady_clock::time_point deadline, bool takeSignal);
    void requestStop();
    void clearStop();
    bool savePending() const;

    // Held by Load, Save and the removal of a parameter: one writer of the group files at a time, and
    // a parameter never leaves the store in the middle of a save.
    std::mutex saveMutex;
    // Guards the text fields of every parameter against torn reads by the save thread.
    std::mutex textMutex;

    std::atomic<ZRFparm::PeerNotifier> peerNotifier{nullptr};

    // For tests: forgets every registration and the tables.
    void reset();

  private:
    ParmRegistry() = default;

    struct IdTable {
        int32_t size = 0;  // highest valid index
        std::unique_ptr<std::atomic<ZRFparm*>[]> slots;
    };
    void growIdTable(int32_t id);
    void clearIdSlot(ZRFparm& parm);
    static void clearTableEntry(ParmTables& t, ZRFparm& parm);

    mutable std::mutex mutex_;       // guards registration
    std::vector<ZRFparm*> created_;  // every registered parameter, in creation order
    std::atomic<IdTable*> ids_{nullptr};
    std::vector<std::unique_ptr<IdTable>> idTables_;  // the current one and the replaced ones
    std::atomic<ParmTables*> tables_{nullptr};
    std::vector<std::unique_ptr<ParmTables>> oldTables_;  // kept by reset for readers still using them

    mutable std::mutex waitMutex_;
    std::condition_variable waitCv_;
    bool savePending_ = false;
    bool stop_ = false;
};
