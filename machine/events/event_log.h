#pragma once
// The event log of the working folder: the table of the 40 event codes the operator chooses from
// ("events2.dat", 40-byte entries) and the append-only history of events ("events.log", 128-byte
// EventLogEntry records). One reader/writer lock guards both files: loading the table and reading the
// history share it, saving the table and appending take it alone.
#include <array>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "machine/events/event_log_entry.h"

namespace os {
class Clock;
}

// One entry of the code table: 0 code, 1 remarks required (0/1), 2 description (38 bytes with its zero).
struct EventCode {
    static constexpr size_t kSize = 40;
    static constexpr size_t kDescriptionSize = 38;

    uint8_t code = 0;  // 0: an empty entry
    uint8_t remarksRequired = 0;
    std::string description;  // cut to 37 characters when written

    void Serialize(std::span<uint8_t, kSize> out) const;
    static EventCode Parse(std::span<const uint8_t, kSize> bytes);
    bool operator==(const EventCode&) const = default;
};

// The entries of a code file's bytes into `table`, as many as it holds: an entry cut short is taken
// with the rest of it zero; a damaged one (as the program never writes it) is logged under the file's
// name and left as it was. True when there was a damaged entry.
bool ParseEventCodes(const char* name, std::span<const uint8_t> content, std::span<EventCode> table);

class EventLog {
  public:
    static constexpr size_t kCodeCapacity = 40;
    static constexpr size_t kLegacyCodes = 35;  // entries of "events.dat", behind the 5 defaults
    using CodeTable = std::array<EventCode, kCodeCapacity>;

    static constexpr const char* kCodesFile = "events2.dat";
    static constexpr const char* kLegacyCodesFile = "events.dat";
    static constexpr const char* kHistoryFile = "events.log";

    explicit EventLog(os::Clock& clock);

    // Fills the code table from "events2.dat"; when only the legacy "events.dat" exists, the five
    // default codes and its entries, saved at once as "events2.dat". Returns 0.
    int Load();
    // Writes the code table to "events2.dat" and commits it. 0, or -1 when it was not written (logged;
    // also when "events2.dat" exists but could not be read at loading: it is kept).
    int Save();
    // The code table as it is now, and its replacement by an edited copy, saved at once (Save's result).
    CodeTable Codes() const;
    int SaveCodes(const CodeTable& codes);

    // Appends `entry` with its time set to `time`, or to now when `time` is 0, and commits the file.
    // Returns the record's index in the file, or -1 when it was not written (a full disk is reported,
    // os::reportWrite). A torn record at the end of the file (an append cut short) is cut off first.
    int Append(EventLogEntry& entry, int32_t time);
    // Appends a record of a code, a description and notes (time now, no duration, no position).
    int Add(int code, std::string_view description, std::string_view notes);
    // The whole history, oldest first; empty when the file is missing, empty or unreadable. A partial
    // record at the end is left out.
    std::vector<EventLogEntry> Read() const;

    // The files' lock, held by a backup while it packs them.
    std::shared_mutex& Lock() { return lock_; }

  private:
    // Append under the lock; `error` tells why a record was not written.
    int AppendLocked(EventLogEntry& entry, int32_t time, std::error_code& error);
    int WriteCodes();  // under the exclusive lock

    os::Clock& clock_;
    mutable std::shared_mutex lock_;
    mutable std::mutex tableMutex_;  // the table in memory
    CodeTable codes_;
    bool codesUnreadable_ = false;  // "events2.dat" exists but could not be read: never overwritten
};
