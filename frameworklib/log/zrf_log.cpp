#include "frameworklib/log/zrf_log.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "frameworklib/log/log_index.h"
#include "oslayer/process/sanitizers.h"

#if defined(KOA_ASAN_BUILD)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

constexpr size_t kBatchSize = 256;  // slots copied from the ring per lock
constexpr int kMaxNameSuffix = 100;
constexpr int kWriterNice = 10;
constexpr auto kFlushStep = std::chrono::milliseconds(100);
constexpr int kHandlerLockTries = 1000;  // one millisecond apart

void SleepMillisecond() {
    const timespec step{0, 1'000'000};
    nanosleep(&step, nullptr);
}

std::tm LocalTime(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// "%d/%m/%y %H:%M:%S" of a message's time. No allocation: the writer must go on writing while the
// fatal-error handler waits for it, also when the fault left the heap locked.
// Where the clock begins in a LineTime's text (after "%d/%m/%y ").
constexpr size_t kClockColumn = 9;

struct LineTime {
    explicit LineTime(uint32_t seconds) {
        const std::tm tm = LocalTime(seconds);
        if (std::strftime(text, sizeof text, "%d/%m/%y %H:%M:%S", &tm) == 0) text[0] = '\0';
    }
    char text[32];
};

// Name of a log file opened at `seconds`; `copy` > 1 tells it from an earlier file of the same second.
std::string LogFileName(int64_t seconds, int copy) {
    const std::tm tm = LocalTime(seconds);
    char name[80];
    const int length = std::snprintf(name, sizeof name, "20%02d-%02d-%02d %02d.%02d.%02d", tm.tm_year - 100,
                                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    const size_t end = std::min(static_cast<size_t>(std::max(length, 0)), sizeof name - 1);
    if (copy > 1)
        std::snprintf(name + end, sizeof name - end, "_%d.log", copy);
    else
        std::snprintf(name + end, sizeof name - end, ".log");
    return name;
}

bool EndsWithLog(const std::string& name) {
    if (name.size() < 4) return false;
    const std::string ext = name.substr(name.size() - 4);
    return std::equal(ext.begin(), ext.end(), ".log", [](char a, char b) { return std::tolower(a) == b; });
}

void CopyName(char (&to)[ZRFlog::kSourceNameSize], const char* from) {
    std::strncpy(to, from, ZRFlog::kSourceNameSize - 1);
    to[ZRFlog::kSourceNameSize - 1] = '\0';
}

}  // namespace

ZRFlog* GetLog() {
    // Never destroyed: messages may be posted until the process ends.
    static ZRFlog* const log = new ZRFlog();
    return log;
}

int RegisterLogSource(ZRFlog* log, const char* name) {
    return log->Register(name);
}

const char* LogPrintf(ZRFlog* log, int source, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* text = LogVPrintf(log, source, format, args);
    va_end(args);
    return text;
}

const char* LogVPrintf(ZRFlog* log, int source, const char* format, va_list args) {
    return log->Post(source, format, args);
}

void StartLogFile(ZRFlog* log, bool noLogs) {
    log->CleanLog();
    log->StartErrorLogThread();
    if (!noLogs) log->OpenFile(false);
}

ZRFlog::ZRFlog() : ZRFlog(Options{}) {}

ZRFlog::ZRFlog(Options options)
    : options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : os::Clock::system()),
      ring_(std::make_unique<std::array<LogEntry, kRingSize>>()) {
    batch_.resize(kBatchSize);
    std::error_code ec;
    std::filesystem::create_directories(options_.folder, ec);
    CopyName(sourceNames_[0], "ZRF");
    lastPass_ = WallSeconds();
    running_ = true;
    if (options_.startWriter) {
#if defined(KOA_ASAN_BUILD)
        // The process's own log is never destroyed, so its writer's thread state lives to the end; only
        // the writer's stack holds it then, which the leak check does not always see.
        const __lsan::ScopedDisabler kept;
#endif
        writer_ = std::thread([this] { WriteLogThread(); });
    }
    LogPrintf(this, 0, "Starting log");
}

ZRFlog::~ZRFlog() {
    Stop();
}

int ZRFlog::Register(const char* name) {
    char cut[kSourceNameSize];
    CopyName(cut, name ? name : "");
    std::lock_guard lock(ringMutex_);
    for (int slot = 1; slot < kSourceCount; ++slot) {
        char* const slotName = sourceNames_[slot];
        if (slotName[0] == '\0' || std::strcmp(slotName, cut) == 0) {
            std::memcpy(slotName, cut, kSourceNameSize);
            sourceChanges_.fetch_add(1, std::memory_order_acq_rel);
            return slot;
        }
    }
    return 0;
}

ZRFlog::LogEntry& ZRFlog::ClaimSlotLocked(int source) {
    // An index outside the table would name no source: such messages go to "ZRF".
    const uint8_t sourceIndex = source >= 0 && source < kSourceCount ? static_cast<uint8_t>(source) : 0;
    const auto now = clock_.wallNow().time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    LogEntry& slot = (*ring_)[posted_.load(std::memory_order_relaxed) % kRingSize];
    slot.source = sourceIndex;
    slot.time = static_cast<uint32_t>(millis / 1000);
    slot.millis = static_cast<uint16_t>(millis % 1000);
    return slot;
}

bool ZRFlog::PublishSlotLocked() {
    const uint32_t posted = posted_.load(std::memory_order_relaxed) + 1;
    posted_.store(posted, std::memory_order_release);
    // Pending grows by one per post, so exactly one post of a burst reaches the threshold.
    return posted - Written() == kWriteThreshold;
}

const char* ZRFlog::Post(int source, const char* format, va_list args) {
    const char* text;
    bool wakeWriter;
    {
        std::lock_guard lock(ringMutex_);
        LogEntry& slot = ClaimSlotLocked(source);
        if (std::vsnprintf(slot.text, kMaxTextLength + 1, format, args) < 0) slot.text[0] = '\0';
        text = slot.text;
        wakeWriter = PublishSlotLocked();
    }
    if (wakeWriter) wake_.release();
    if (const NotifyFunction notify = notify_.load(std::memory_order_acquire)) notify(notifyData_.load());
    return text;
}

const char* ZRFlog::PostFromSignalHandler(int source, const char* text) {
    std::unique_lock lock(ringMutex_, std::defer_lock);
    for (int tries = 0; !lock.try_lock(); ++tries) {
        if (tries == kHandlerLockTries) return nullptr;
        SleepMillisecond();
    }
    LogEntry& slot = ClaimSlotLocked(source);
    std::strncpy(slot.text, text ? text : "", kMaxTextLength);
    slot.text[kMaxTextLength] = '\0';
    PublishSlotLocked();  // the writer is asked by FlushFromSignalHandler
    return slot.text;
}

void ZRFlog::FlushFromSignalHandler(std::chrono::milliseconds bound) {
    if (!FileOpen()) return;
    const uint32_t target = Posted();
    flushRequested_.store(true, std::memory_order_release);
    // The writer sees the request at its next poll (pollPeriod); a wake-up through the semaphore would
    // take its lock.
    for (auto left = bound; left.count() > 0; left -= std::chrono::milliseconds(1)) {
        if (static_cast<int32_t>(target - flushed_.load(std::memory_order_acquire)) <= 0) return;
        SleepMillisecond();
    }
}

bool ZRFlog::ReadEntry(uint32_t k, LogEntry& out) const {
    std::lock_guard lock(ringMutex_);
    const uint32_t age = posted_.load(std::memory_order_relaxed) - k;
    if (age == 0 || age > kRingSize) return false;
    out = (*ring_)[k % kRingSize];
    return true;
}

std::string ZRFlog::SourceName(int source) const {
    if (source < 0 || source >= kSourceCount) return {};
    std::lock_guard lock(ringMutex_);
    return sourceNames_[source];
}

void ZRFlog::SetNotify(NotifyFunction function, void* data) {
    notifyData_.store(data, std::memory_order_release);
    notify_.store(function, std::memory_order_release);
}

void ZRFlog::SetVersion(const char* version) {
    std::lock_guard lock(fileMutex_);
    std::snprintf(version_, sizeof version_, "%s", version ? version : "");
}

void ZRFlog::SetIndexFiles(std::FILE* errorsIndex, std::FILE* historyIndex) {
    std::lock_guard lock(fileMutex_);
    errorsIndex_.reset(errorsIndex);
    historyIndex_.reset(historyIndex);
}

bool ZRFlog::FileOpen() const {
    return fileOpen_.load(std::memory_order_acquire);
}

std::string ZRFlog::CurrentFileName() const {
    std::lock_guard lock(fileMutex_);
    return fileName_;
}

std::string ZRFlog::Description() const {
    std::lock_guard lock(fileMutex_);
    return description_;
}

uint32_t ZRFlog::PartNumber() const {
    std::lock_guard lock(fileMutex_);
    return partNumber_;
}

int64_t ZRFlog::WallSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.wallNow().time_since_epoch()).count();
}

void ZRFlog::OpenFile(bool continued) {
    std::lock_guard lock(fileMutex_);
    OpenFileLocked(continued);
}

void ZRFlog::OpenFileLocked(bool continued) {
    if (file_) return;
    // Opened exclusively: a second file within the same second gets a suffix instead of emptying the
    // file of that name, which may be the one just closed.
    const int64_t now = WallSeconds();
    for (int copy = 1; copy <= kMaxNameSuffix && !file_; ++copy) {
        const std::string name = LogFileName(now, copy);
        file_.reset(std::fopen((options_.folder / name).c_str(), "wbx"));
        if (file_)
            fileName_ = name;
        else if (errno != EEXIST)
            break;
    }
    if (!file_) {
        fileOpen_ = false;
        // The ring and the log window go on; the lines are written to standard error instead.
        FallBackToStderr("cannot open a log file in", errno);
        return;
    }
    lineCounter_ = 0;
    setErrorCounter_ = 0;
    char description[40];
    if (continued) {
        ++partNumber_;
        std::snprintf(description, sizeof description, "continued from previous log (part %u)", partNumber_);
        LogPrintf(this, 0, "%s", description);
    } else {
        partNumber_ = 1;
        std::snprintf(description, sizeof description, "Starting log Version %s", version_);
    }
    description_ = description;
    fileOpen_ = true;
}

void ZRFlog::CleanLog() {
    struct LogFile {
        std::filesystem::path path;
        uint64_t size;
        std::filesystem::file_time_type written;
    };
    std::vector<LogFile> files;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(options_.folder, ec);
         !ec && it != std::filesystem::directory_iterator() && files.size() < kCleanLogMaxFiles;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.' || !EndsWithLog(name)) continue;
        std::error_code fileEc;
        if (it->is_directory(fileEc)) continue;
        const uint64_t size = it->file_size(fileEc);
        if (fileEc) continue;
        const auto written = it->last_write_time(fileEc);
        if (fileEc) continue;
        files.push_back({it->path(), size, written});
    }
    std::sort(files.begin(), files.end(),
              [](const LogFile& a, const LogFile& b) { return a.written > b.written; });
    uint64_t total = 0;
    int failed = 0;
    for (const LogFile& file : files) {
        total += file.size;
        if (total <= kFolderLimit) continue;
        std::error_code removeEc;
        if (!std::filesystem::remove(file.path, removeEc)) ++failed;
    }
    if (failed > 0) LogPrintf(this, 0, "CleanLog failed %d files", failed);
}

void ZRFlog::StartErrorLogThread() {
    // The index rebuild hands its files over through SetIndexFiles; until then nothing is indexed.
    std::lock_guard lock(indexThreadMutex_);
    if (!indexThread_.joinable()) indexThread_ = std::thread([this] { CreateErrorLogThread(this); });
}

std::vector<uint8_t> ZRFlog::ZipLogs() {
    Flush();
    return ZipFolder(options_.folder, kLogArchiveName, kZipTimeLimit);
}

void ZRFlog::Flush() {
    FlushUntil(std::nullopt);
}

bool ZRFlog::Flush(std::chrono::milliseconds bound) {
    return FlushUntil(std::chrono::steady_clock::now() + bound);
}

bool ZRFlog::FlushUntil(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!Writing()) return true;
    const uint32_t target = Posted();
    if (!writer_.joinable()) {
        WriterStep(true);
        return true;
    }
    wake_.release();
    std::unique_lock lock(fileMutex_);
    while (running_ && Writing() && static_cast<int32_t>(target - Written()) > 0) {
        if (deadline && std::chrono::steady_clock::now() >= *deadline) return false;
        if (writtenChanged_.wait_for(lock, kFlushStep) == std::cv_status::timeout) wake_.release();
    }
    return true;
}

void ZRFlog::Stop() {
    {
        // The index files are handed over by the rebuild: it ends before they are closed.
        std::lock_guard lock(indexThreadMutex_);
        if (indexThread_.joinable()) indexThread_.join();
    }
    // Without a file there is nothing to write; the writer thread still ends, so that nothing of the log
    // runs on while the process tears down its static objects.
    const bool fileOpen = Writing();
    if (fileOpen) {
        // A pass that fills the file rolls it over, and the next file's first line is posted after that
        // pass: flush again until nothing posted before the stop waits (a few passes at most).
        Flush();
        for (int pass = 0; pass < 3 && Pending() > 0; ++pass) Flush();
    }
    running_ = false;
    wake_.release();
    if (fileOpen) LogPrintf(this, 0, "Waiting WriteLogThread termination...");
    if (writer_.joinable()) writer_.join();
    if (!fileOpen) return;
    LogPrintf(this, 0, "WriteLogThread terminated.");
    std::lock_guard lock(fileMutex_);
    if (file_) {
        std::fflush(file_.get());
        WriteHistoryLine(static_cast<uint64_t>(std::ftell(file_.get())));
    }
    file_.reset();
    errorsIndex_.reset();
    historyIndex_.reset();
    fileOpen_ = false;
    toStderr_ = false;
}

void ZRFlog::FallBackToStderr(const char* what, int error) {
    if (!toStderr_.exchange(true)) {
        std::fprintf(stderr, "Log: %s %s: %s; the log goes to standard error\n", what,
                     options_.folder.c_str(), std::strerror(error));
    }
}

void ZRFlog::WriteLogThread() {
    // Lowest priority: the writer must never take time from the threads that post.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kWriterNice);
    while (running_) {
        // A burst that kept the threshold pending through the last pass goes on at once: its posts
        // will not reach the threshold again to wake the writer.
        const bool burst = (FileOpen() || WritingToStderr()) && Pending() >= kWriteThreshold;
        const bool signalled = burst || wake_.wait(options_.pollPeriod);
        if (!running_) break;
        WriterStep(signalled);
    }
}

bool ZRFlog::WriteDue(uint32_t pending, int64_t now, int64_t lastPass) {
    if (pending == 0) return false;
    return pending >= kWriteThreshold || now >= lastPass + kWriteIntervalSeconds;
}

void ZRFlog::WriterStep(bool signalled) {
    std::lock_guard lock(fileMutex_);
    const int64_t now = WallSeconds();
    if (!file_ && !toStderr_) return;
    const bool requested = flushRequested_.exchange(false, std::memory_order_acq_rel);
    if (!signalled && !requested && !WriteDue(Pending(), now, lastPass_)) return;
    WritePass();
    RollOverIfFull();
    lastPass_ = now;
    writtenChanged_.notify_all();
}

void ZRFlog::WritePass() {
    const uint32_t target = Posted();
    for (;;) {
        uint32_t lost = 0;
        size_t count = 0;
        {
            std::lock_guard lock(ringMutex_);
            uint32_t written = Written();
            // More than a ring of messages pending: the oldest were overwritten and are skipped.
            const uint32_t pending = posted_.load(std::memory_order_relaxed) - written;
            if (pending > kRingSize) {
                lost = pending - kRingSize;
                written += lost;
                written_.store(written, std::memory_order_release);
            }
            const auto todo = static_cast<int32_t>(target - written);
            count = todo > 0 ? std::min<size_t>(static_cast<size_t>(todo), batch_.size()) : 0;
            for (size_t i = 0; i < count; ++i) {
                PendingLine& line = batch_[i];
                line.entry = (*ring_)[(written + i) % kRingSize];
                std::memcpy(line.sourceName, sourceNames_[line.entry.source], kSourceNameSize);
            }
        }
        if (lost > 0) WriteLostLine(lost, count > 0 ? &batch_[0].entry : nullptr);
        if (count == 0) break;
        WriteBatch(count);
        written_.fetch_add(static_cast<uint32_t>(count), std::memory_order_acq_rel);
    }
    if (errorsIndex_) std::fflush(errorsIndex_.get());
    flushed_.store(Written(), std::memory_order_release);
}

void ZRFlog::WriteBatch(size_t count) {
    for (size_t i = 0; i < count; ++i) WriteLine(batch_[i].entry, batch_[i].sourceName);
    if (count > 0) lastWritten_ = batch_[count - 1].entry;
    if (!file_) return;
    // Each batch reaches the file before the next one: a batch the file refuses (a full disk) is
    // written again to standard error, and so is everything after it.
    if (std::fflush(file_.get()) == 0 && !std::ferror(file_.get())) return;
    const int error = errno;
    file_.reset();
    fileOpen_ = false;
    FallBackToStderr("cannot write the log file in", error);
    for (size_t i = 0; i < count; ++i) WriteLine(batch_[i].entry, batch_[i].sourceName);
}

void ZRFlog::WriteLine(const LogEntry& entry, const char* sourceName) {
    const LineTime time(entry.time);
    if (file_)
        std::fprintf(file_.get(), "%s.%03d %s: %s\r\n", time.text, entry.millis, sourceName, entry.text);
    else
        std::fprintf(stderr, "%s.%03d %s: %s\n", time.text, entry.millis, sourceName, entry.text);
    if (errorsIndex_ && std::strstr(entry.text, "SetError:")) {
        ++setErrorCounter_;
        std::fprintf(errorsIndex_.get(), "%s;%u;%s.%03d %s: %s\r\n", fileName_.c_str(), lineCounter_,
                     time.text, entry.millis, sourceName, entry.text);
    }
    ++lineCounter_;
}

void ZRFlog::WriteLostLine(uint32_t lost, const LogEntry* next) {
    // In time order with the lines around it: the time of the first line after the lost ones (or now),
    // and when the lost ones were posted, after the last line written before them.
    LogEntry entry;
    if (next != nullptr) {
        entry.time = next->time, entry.millis = next->millis;
    } else {
        const auto now = clock_.wallNow().time_since_epoch();
        const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
        entry.time = static_cast<uint32_t>(millis / 1000);
        entry.millis = static_cast<uint16_t>(millis % 1000);
    }
    const LineTime from(lastWritten_.time), to(entry.time);
    if (lastWritten_.time == 0)  // nothing written yet: they came first
        std::snprintf(entry.text, sizeof entry.text,
                      "%u messages lost: posted up to %.8s.%03d, while more than %u were waiting", lost,
                      to.text + kClockColumn, entry.millis, kRingSize);
    else
        std::snprintf(
            entry.text, sizeof entry.text,
            "%u messages lost: posted between %.8s.%03d and %.8s.%03d, while more than %u were waiting", lost,
            from.text + kClockColumn, lastWritten_.millis, to.text + kClockColumn, entry.millis, kRingSize);
    WriteLine(entry, "ZRF");
}

void ZRFlog::RollOverIfFull() {
    if (!file_) return;
    const long size = std::ftell(file_.get());
    if (size < 0 || static_cast<uint64_t>(size) <= kRollOverSize) return;
    std::fputs("---------- Automatic log close ----------", file_.get());
    std::fflush(file_.get());
    WriteHistoryLine(static_cast<uint64_t>(std::ftell(file_.get())));
    file_.reset();
    fileOpen_ = false;
    CleanLog();
    OpenFileLocked(true);
}

void ZRFlog::WriteHistoryLine(uint64_t size) {
    if (!historyIndex_) return;
    std::fprintf(historyIndex_.get(), "%s;%llu;%d;%s\r\n", fileName_.c_str(),
                 static_cast<unsigned long long>(size), setErrorCounter_, description_.c_str());
    std::fflush(historyIndex_.get());
}
