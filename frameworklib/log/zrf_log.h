#pragma once
// The program's application log. Every subsystem posts printf-style lines under a named source; a post
// only formats the text into a slot of an in-memory ring. A writer thread of low priority appends the
// waiting lines to a dated text file in the folder "Logs", rolls the file over at 1 MiB and keeps the
// folder under 100 MiB.
//
//   static const int source = RegisterLogSource(GetLog(), "Parms");
//   LogPrintf(GetLog(), source, "Loaded %d groups", count);
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "oslayer/sync/waitable.h"
#include "oslayer/time/clock.h"

class ZRFlog;

// The one log object of the process, built on the first call (thread-safe); it lives until the process
// ends.
ZRFlog* GetLog();

// Slot number (1..63) of the source `name`, cut to 15 characters: the slot that already holds that name,
// else the first free one. 0 (source "ZRF") when all 63 slots hold other names.
int RegisterLogSource(ZRFlog* log, const char* name);

// Posts one message under `source` and returns the text as stored (at most 118 characters), valid until
// its ring slot is reused. Never touches a file and never blocks for longer than one slot fill.
const char* LogPrintf(ZRFlog* log, int source, const char* format, ...) __attribute__((format(printf, 3, 4)));
const char* LogVPrintf(ZRFlog* log, int source, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// The start of logging by the main panel's start options: cleans the folder, starts the index rebuild
// and opens the first file, unless the command line holds "-no_logs" (`noLogs`): then no file is ever
// opened and the messages stay in the ring.
void StartLogFile(ZRFlog* log, bool noLogs);

class ZRFlog {
  public:
    static constexpr uint32_t kRingSize = 8192;
    static constexpr int kSourceCount = 64;
    static constexpr size_t kSourceNameSize = 16;  // 15 characters and the terminating zero
    static constexpr size_t kTextSize = 120;
    static constexpr size_t kMaxTextLength = 118;
    static constexpr uint32_t kWriteThreshold = 6144;  // pending messages that force a write pass
    static constexpr int64_t kWriteIntervalSeconds = 60;
    static constexpr uint64_t kRollOverSize = 0x100000;     // 1 MiB
    static constexpr uint64_t kFolderLimit = 100ull << 20;  // 100 MiB
    static constexpr size_t kCleanLogMaxFiles = 1000;

    // One ring slot.
    struct LogEntry {
        uint32_t time = 0;    // seconds since 1970, low 32 bits
        uint16_t millis = 0;  // 0..999
        uint8_t source = 0;   // 0..63
        char text[kTextSize] = {};
    };

    struct Options {
        std::filesystem::path folder = "Logs";
        os::Clock* clock = nullptr;                 // null: the system clock; wall time stamps the messages
        std::chrono::milliseconds pollPeriod{500};  // the writer's wait for a wake-up
        bool startWriter = true;  // false: no writer thread; tests drive WriterStep themselves
    };

    ZRFlog();
    explicit ZRFlog(Options options);
    ~ZRFlog();  // stops the writer thread and closes the files (GetLog's object is never destroyed)
    ZRFlog(const ZRFlog&) = delete;
    ZRFlog& operator=(const ZRFlog&) = delete;

    // Opens a new dated log file unless one is open. Fresh (continued false): part 1, description
    // "Starting log Version %s". Continued: the next part, whose description is posted as its first line.
    void OpenFile(bool continued);
    // Deletes the oldest "*.log" files of the folder so that the rest stay within 100 MiB.
    void CleanLog();
    // Starts the rebuild of the index files; they are handed over with SetIndexFiles.
    void StartErrorLogThread();
    // Returns when every message posted before the call is written, or at once when no file is open.
    void Flush();
    // The same for a thread that may not wait long (the UI thread): returns after `bound` at the latest;
    // false when the messages were not all written by then.
    bool Flush(std::chrono::milliseconds bound);

    // For the fatal-error handler, which may have interrupted any code: they take no lock that the
    // interrupted code may hold for long and allocate nothing.
    // Posts `text` as it is (cut to 118 characters) and returns the stored text; null when the ring
    // could not be had within about a second.
    const char* PostFromSignalHandler(int source, const char* text);
    // Has the writer thread write and flush what is posted; returns when that is done or `bound` has
    // passed, or at once when no file is open.
    void FlushFromSignalHandler(std::chrono::milliseconds bound);
    // Ends logging at program end: writes what is pending, stops the writer and closes the files.
    // Without an open file it only ends the writer thread. Posts still reach the ring afterwards.
    void Stop();
    // The folder "Logs" as a zip archive; empty when it cannot be made.
    std::vector<uint8_t> ZipLogs();

    // Hands the opened errors and history index files to the writer, which appends to them from then on
    // and closes them at Stop. Either may be null.
    void SetIndexFiles(std::FILE* errorsIndex, std::FILE* historyIndex);

    // Version text quoted in the first file's description; set by the application at start-up.
    void SetVersion(const char* version);

    // For the on-screen log window: called on the posting thread after every post, outside the ring lock.
    // The writer thread posts too (at a roll-over), so the function must not call Flush, Stop or OpenFile.
    using NotifyFunction = void (*)(void* data);
    void SetNotify(NotifyFunction function, void* data);
    uint32_t Posted() const { return posted_.load(std::memory_order_acquire); }
    uint32_t Written() const { return written_.load(std::memory_order_acquire); }
    // Copy of message k (counting from 0); false when it is not (or no longer) in the ring.
    bool ReadEntry(uint32_t k, LogEntry& out) const;
    std::string SourceName(int source) const;
    int32_t SourceTableChanges() const { return sourceChanges_.load(std::memory_order_acquire); }

    // State of the current file.
    bool FileOpen() const;
    // The lines go to standard error: no log file could be opened, or the file refused a write (a
    // full disk). Told once on standard error; it lasts until Stop.
    bool WritingToStderr() const { return toStderr_.load(std::memory_order_acquire); }
    std::string CurrentFileName() const;
    std::string Description() const;
    uint32_t PartNumber() const;
    const std::filesystem::path& Folder() const { return options_.folder; }

    // One round of the writer loop after its wait: `signalled` when the wake semaphore ended the wait.
    // Writes a pass when one is due. The writer thread calls it; tests without a writer thread too.
    void WriterStep(bool signalled);

    // Whether a wait that timed out leads to a write pass.
    static bool WriteDue(uint32_t pending, int64_t now, int64_t lastPass);

  private:
    friend int RegisterLogSource(ZRFlog* log, const char* name);
    friend const char* LogVPrintf(ZRFlog* log, int source, const char* format, va_list args);

    // Flush with an optional deadline; false when it passed first.
    bool FlushUntil(std::optional<std::chrono::steady_clock::time_point> deadline);

    struct FileCloser {
        void operator()(std::FILE* f) const {
            if (f) std::fclose(f);
        }
    };
    using File = std::unique_ptr<std::FILE, FileCloser>;
    struct PendingLine {
        LogEntry entry;
        char sourceName[kSourceNameSize];
    };

    const char* Post(int source, const char* format, va_list args);
    // The next ring slot, with the time and source filled in; under ringMutex_.
    LogEntry& ClaimSlotLocked(int source);
    // Counts the claimed slot as posted; true when the post makes kWriteThreshold pending.
    bool PublishSlotLocked();
    int Register(const char* name);
    void WriteLogThread();
    void WritePass();
    void WriteBatch(size_t count);
    void FallBackToStderr(const char* what, int error);
    bool Writing() const { return FileOpen() || WritingToStderr(); }
    void WriteLine(const LogEntry& entry, const char* sourceName);
    // The line that counts messages overwritten in the ring before the writer took them, placed before
    // `next`, the first line after them (null: none yet).
    void WriteLostLine(uint32_t lost, const LogEntry* next);
    void RollOverIfFull();
    void CloseCurrentFile(bool trailer);
    void OpenFileLocked(bool continued);
    void WriteHistoryLine(uint64_t size);
    int64_t WallSeconds() const;
    uint32_t Pending() const { return Posted() - Written(); }

    Options options_;
    os::Clock& clock_;
    std::vector<PendingLine> batch_;  // the writer's copy of the slots it is writing

    mutable std::mutex ringMutex_;  // guards the ring slots, the source names and the posted counter
    std::array<char[kSourceNameSize], kSourceCount> sourceNames_{};
    std::atomic<uint32_t> posted_{0};
    std::atomic<int32_t> sourceChanges_{0};
    std::unique_ptr<std::array<LogEntry, kRingSize>> ring_;
    std::atomic<NotifyFunction> notify_{nullptr};
    std::atomic<void*> notifyData_{nullptr};

    mutable std::mutex fileMutex_;  // guards the files and their counters below
    char version_[16] = {};
    File file_;
    File errorsIndex_;
    File historyIndex_;
    std::string fileName_;
    std::string description_;
    uint32_t lineCounter_ = 0;
    LogEntry lastWritten_;  // the last message written (its time tells when lost ones came after it)
    int32_t setErrorCounter_ = 0;
    uint32_t partNumber_ = 1;
    std::atomic<bool> fileOpen_{false};
    std::atomic<bool> toStderr_{false};
    std::atomic<uint32_t> written_{0};
    std::atomic<uint32_t> flushed_{0};  // written and handed to the system
    std::atomic<bool> flushRequested_{false};
    int64_t lastPass_ = 0;
    std::condition_variable writtenChanged_;

    std::atomic<bool> running_{false};
    os::Semaphore wake_{0, 100};
    std::thread writer_;
    std::mutex indexThreadMutex_;
    std::thread indexThread_;  // the rebuild of the index files, joined at Stop
};
