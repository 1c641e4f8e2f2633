#include "machine/events/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/system/write_filter.h"
#include "machine/data/data_records.h"
#include "machine/data/record_bytes.h"
#include "oslayer/fs/atomic_file.h"
#include "oslayer/fs/whole_file.h"
#include "oslayer/time/clock.h"

namespace {

constexpr size_t kCodeAt = 0;
constexpr size_t kRemarksAt = 1;
constexpr size_t kCodeDescriptionAt = 2;
static_assert(kCodeDescriptionAt + EventCode::kDescriptionSize == EventCode::kSize);

// The history is read whole: far beyond years of events.
constexpr uint64_t kMaxHistorySize = uint64_t{256} << 20;

// The codes written when only the legacy code file exists.
const EventCode kDefaultCodes[] = {
    {1, 0, "Pausa programmata"}, {2, 1, "Pausa non programmata"}, {3, 0, "Pulizia teste"},
    {4, 0, "Salto piega"},       {5, 0, "Salto cucitura"},
};

int LogSource() {
    static const int source = RegisterLogSource(GetLog(), "MainApp");
    return source;
}

// Whether something of that name is there; also when it cannot be told (then it is kept as it is).
bool Exists(const char* name) {
    std::error_code ec;
    return std::filesystem::exists(name, ec) || ec;
}

// Whether a code entry is as the program writes it: remarks 0 or 1, a description of text characters
// ending in its zero, and only zeros behind it.
bool IsSoundCode(std::span<const uint8_t, EventCode::kSize> entry) {
    if (entry[kRemarksAt] > 1) return false;
    const auto text = entry.subspan(kCodeDescriptionAt);
    const auto end = std::find(text.begin(), text.end(), uint8_t{0});
    return end != text.end() &&
           std::all_of(text.begin(), end, [](uint8_t c) { return c >= 0x20 && c != 0x7F; }) &&
           std::all_of(end, text.end(), [](uint8_t c) { return c == 0; });
}

// The entries at the start of a code file, as many as `table` holds; none when the file is missing or
// cannot be read (`unreadable` tells which). A damaged entry is logged and left empty; `damaged` tells
// whether there was one.
void ReadCodes(const char* name, std::span<EventCode> table, bool* unreadable, bool* damaged) {
    const os::WholeFile file = os::readWholeFile(name, EventLog::kCodeCapacity * EventCode::kSize);
    if (unreadable) *unreadable = file.status == os::FileRead::kUnreadable;
    if (file.status == os::FileRead::kUnreadable)
        LogPrintf(GetLog(), LogSource(), "cannot read %s: %s", name, file.error.message().c_str());
    if (file.status != os::FileRead::kOk) return;
    const bool anyDamaged = ParseEventCodes(
        name, std::span(reinterpret_cast<const uint8_t*>(file.content.data()), file.content.size()), table);
    if (damaged) *damaged = anyDamaged;
}

// Writes all of `bytes` at the file's end; false when any part failed.
bool WriteAll(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return true;
}

// A closed file descriptor at the end of the scope.
struct FileDescriptor {
    explicit FileDescriptor(int value) : fd(value) {}
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    const int fd;
};

}  // namespace

bool ParseEventCodes(const char* name, std::span<const uint8_t> content, std::span<EventCode> table) {
    // Read as bytes into the table: an entry cut short is kept with the rest of it zero.
    std::vector<uint8_t> bytes(content.begin(), content.end());
    bytes.resize((bytes.size() + EventCode::kSize - 1) / EventCode::kSize * EventCode::kSize);
    bool damaged = false;
    for (size_t i = 0; i < bytes.size() / EventCode::kSize && i < table.size(); ++i) {
        const auto entry = std::span(bytes).subspan(i * EventCode::kSize).first<EventCode::kSize>();
        if (IsSoundCode(entry)) {
            table[i] = EventCode::Parse(entry);
            continue;
        }
        LogPrintf(GetLog(), LogSource(), "%s: entry %zu is damaged, not used", name, i);
        damaged = true;
    }
    return damaged;
}

void EventCode::Serialize(std::span<uint8_t, kSize> out) const {
    machinedata::RecordWriter w(out.data(), out.size());
    w.Put<uint8_t>(kCodeAt, code);
    w.Put<uint8_t>(kRemarksAt, remarksRequired);
    w.Text(kCodeDescriptionAt, kDescriptionSize, description);
}

EventCode EventCode::Parse(std::span<const uint8_t, kSize> bytes) {
    const machinedata::RecordReader in(bytes.data(), bytes.size());
    return {in.Get<uint8_t>(kCodeAt), in.Get<uint8_t>(kRemarksAt),
            in.Text(kCodeDescriptionAt, kDescriptionSize)};
}

EventLog::EventLog(os::Clock& clock) : clock_(clock) {}

int EventLog::Load() {
    CodeTable table{};
    const bool legacyOnly = !Exists(kCodesFile) && Exists(kLegacyCodesFile);
    if (!legacyOnly) {
        const std::shared_lock lock(lock_);
        bool unreadable = false, damaged = false;
        ReadCodes(kCodesFile, table, &unreadable, &damaged);
        if (damaged) LogPrintf(GetLog(), LogSource(), "%s is damaged: it is kept as it is", kCodesFile);
        const std::lock_guard table_lock(tableMutex_);
        codes_ = table;
        codesUnreadable_ = unreadable || damaged;
        return 0;
    }
    std::copy(std::begin(kDefaultCodes), std::end(kDefaultCodes), table.begin());
    ReadCodes(kLegacyCodesFile, std::span(table).subspan(std::size(kDefaultCodes), kLegacyCodes), nullptr,
              nullptr);
    SaveCodes(table);
    return 0;
}

int EventLog::Save() {
    const std::unique_lock lock(lock_);
    return WriteCodes();
}

EventLog::CodeTable EventLog::Codes() const {
    const std::lock_guard lock(tableMutex_);
    return codes_;
}

int EventLog::SaveCodes(const CodeTable& codes) {
    const std::unique_lock lock(lock_);
    {
        const std::lock_guard table_lock(tableMutex_);
        codes_ = codes;
    }
    return WriteCodes();
}

int EventLog::WriteCodes() {
    LogPrintf(GetLog(), LogSource(), "saving event list...");
    const CodeTable table = Codes();
    {
        const std::lock_guard table_lock(tableMutex_);
        if (codesUnreadable_) {
            LogPrintf(GetLog(), LogSource(), "%s could not be read at loading: it is kept", kCodesFile);
            return -1;
        }
    }
    const std::vector<uint8_t> bytes = SerializeRecords<EventCode>(table);
    const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (const std::error_code ec = os::replaceFileAtomically(kCodesFile, content)) {
        LogPrintf(GetLog(), LogSource(), "cannot write %s: %s", kCodesFile, ec.message().c_str());
        return -1;
    }
    CommitFile(kCodesFile);
    return 0;
}

int EventLog::Append(EventLogEntry& entry, int32_t time) {
    std::error_code error;
    const int index = AppendLocked(entry, time, error);
    // Outside the lock: the report of a full disk raises an error, which is appended in turn.
    if (error) os::reportWrite(kHistoryFile, error);
    return index;
}

int EventLog::AppendLocked(EventLogEntry& entry, int32_t time, std::error_code& error) {
    const std::unique_lock lock(lock_);
    struct stat st {};
    // Something else in the file's place (a pipe, a folder, a device) is never opened: a pipe without
    // a reader would hold the caller for good. Non-blocking all the same, for one put there meanwhile.
    if (::stat(kHistoryFile, &st) == 0 && !S_ISREG(st.st_mode)) {
        LogPrintf(GetLog(), LogSource(), "cannot append to %s: it is not a regular file", kHistoryFile);
        return -1;
    }
    const FileDescriptor file(
        ::open(kHistoryFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644));
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
        LogPrintf(GetLog(), LogSource(), "cannot append to %s: %s", kHistoryFile, std::strerror(errno));
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        LogPrintf(GetLog(), LogSource(), "cannot append to %s: it is not a regular file", kHistoryFile);
        return -1;
    }
    const off_t whole = st.st_size - st.st_size % static_cast<off_t>(EventLogEntry::kSize);
    if (whole != st.st_size) {
        LogPrintf(GetLog(), LogSource(), "%s: a torn record of %lld bytes at the end is cut off",
                  kHistoryFile, static_cast<long long>(st.st_size - whole));
        if (::ftruncate(file.fd, whole) != 0) return -1;
    }
    entry.time = time != 0 ? time
                           : static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                      clock_.wallNow().time_since_epoch())
                                                      .count());
    if (!WriteAll(file.fd, entry.Pack())) {
        error = std::error_code(errno, std::generic_category());
        LogPrintf(GetLog(), LogSource(), "cannot append to %s: %s", kHistoryFile, error.message().c_str());
        // Nothing of a record cut short stays behind.
        [[maybe_unused]] const int ignored = ::ftruncate(file.fd, whole);
        return -1;
    }
    CommitFile(kHistoryFile);
    return static_cast<int>(whole / static_cast<off_t>(EventLogEntry::kSize));
}

int EventLog::Add(int code, std::string_view description, std::string_view notes) {
    EventLogEntry entry;
    entry.code = static_cast<uint8_t>(code);
    entry.description = std::string(description);
    entry.notes = std::string(notes);
    return Append(entry, 0);
}

std::vector<EventLogEntry> EventLog::Read() const {
    const std::shared_lock lock(lock_);
    const os::WholeFile file = os::readWholeFile(kHistoryFile, kMaxHistorySize);
    if (file.status == os::FileRead::kUnreadable)
        LogPrintf(GetLog(), LogSource(), "cannot read %s: %s", kHistoryFile, file.error.message().c_str());
    if (file.status != os::FileRead::kOk) return {};
    const auto bytes = std::span(reinterpret_cast<const uint8_t*>(file.content.data()), file.content.size());
    return ParseRecords<EventLogEntry>(bytes);
}
