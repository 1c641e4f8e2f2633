// Loading and saving the group files, the background save thread and the early single-value read.
#include "frameworklib/parms/parm_files.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/parm_registry.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/system/write_filter.h"
#include "oslayer/fs/atomic_file.h"
#include "oslayer/time/clock.h"

namespace parmfiles {

ReadStatus ReadWholeFile(const std::filesystem::path& path, std::string& content) {
    os::WholeFile file = os::readWholeFile(path, kMaxFileSize);
    switch (file.status) {
        case os::FileRead::kOk:
            content = std::move(file.content);
            return ReadStatus::kOk;
        case os::FileRead::kMissing:
            return ReadStatus::kMissing;
        case os::FileRead::kUnreadable:
            break;
    }
    return ReadStatus::kUnreadable;
}

std::string GroupFileName(std::string_view parmName) {
    return std::string(ParmRegistry::groupOf(parmName)) + ".par";
}

}  // namespace parmfiles

namespace {

using namespace std::chrono_literals;
using parmfiles::ReadStatus;

constexpr auto kPollPeriod = 10s;  // the save thread looks for directly changed bound variables
constexpr auto kGatherDelay = 1s;  // after a wake-up, so that a burst of changes is written once

ParmRegistry& registry() {
    return ParmRegistry::instance();
}

std::atomic<int> logSource{0};

// The save thread and its clock.
struct Saver {
    std::mutex mutex;  // guards the members below
    os::Clock* clock = &os::Clock::system();
    std::thread thread;
};

Saver& saver() {
    static Saver* s = new Saver;  // never destroyed: the thread runs until the process ends
    return *s;
}

// Holds the loading flag for the duration of a Load.
class LoadingScope {
  public:
    LoadingScope() { registry().loading.store(true); }
    ~LoadingScope() { registry().loading.store(false); }
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;
};

constexpr int kToldLines = 3;  // lines told one by one; the rest only counted

bool isTextByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 0x20 && u != 0x7F) || u == '\t';
}

// The file's lines without those holding bytes that are no text (control characters, zeros), which
// are told and left out; `damaged` tells whether there was one.
std::string soundLines(const std::string& fileName, std::string_view content, bool& damaged) {
    std::string sound;
    sound.reserve(content.size());
    size_t number = 0, bad = 0;
    while (!content.empty()) {
        const size_t lf = content.find('\n');
        const std::string_view line =
            content.substr(0, lf == std::string_view::npos ? content.size() : lf + 1);
        content.remove_prefix(line.size());
        ++number;
        const std::string_view text = line.substr(0, line.find_first_of("\r\n"));
        if (std::all_of(text.begin(), text.end(), isTextByte)) {
            sound.append(line);
            continue;
        }
        if (++bad <= kToldLines)
            LogPrintf(GetLog(), logSource, "%s: line %zu holds bytes that are no text, not used",
                      fileName.c_str(), number);
    }
    if (bad > 0) {
        LogPrintf(GetLog(), logSource,
                  "%s is damaged (%zu lines not used): it is not written until the next start",
                  fileName.c_str(), bad);
        damaged = true;
    }
    return sound;
}

bool loadGroup(ParmGroup& group) {
    std::string content;
    const ReadStatus status = parmfiles::ReadWholeFile(group.fileName, content);
    group.unreadable.store(status == ReadStatus::kUnreadable);
    switch (status) {
        case ReadStatus::kOk:
            break;
        case ReadStatus::kMissing:
            // Written again, whole, from the current values at the next save.
            group.modified.store(static_cast<int32_t>(group.members.size()));
            return false;
        case ReadStatus::kUnreadable:
            // Kept as it is: a file that exists is never replaced by defaults.
            LogPrintf(GetLog(), logSource, "cannot read %s: it is not written until the next start",
                      group.fileName.c_str());
            return false;
    }
    bool damaged = false;
    int refused = 0;
    parmfiles::ForEachLine(
        soundLines(group.fileName, content, damaged), [&](std::string_view name, std::string_view value) {
            if (name.size() > ZRFparm::kMaxTextLength) return true;
            ZRFparm* p = registry().findName(name);
            if (!p) return true;
            if (!p->SetText(std::string(value).c_str(), false)) {
                // Out of its range or not a value of its kind: the value it had stays.
                if (++refused <= kToldLines)
                    LogPrintf(GetLog(), logSource, "%s: the value of %.*s is refused, not used",
                              group.fileName.c_str(), static_cast<int>(name.size()), name.data());
                return true;
            }
            if (p->IsText())
                std::memcpy(p->savedText, p->text, ZRFparm::kTextSize);
            else
                p->savedValue = p->Value();
            return true;
        });
    if (refused > kToldLines)
        LogPrintf(GetLog(), logSource, "%s: %d values refused in all", group.fileName.c_str(), refused);
    // A damaged file is kept as it is, as one that cannot be read.
    if (damaged) group.unreadable.store(true);
    return true;
}

// Takes the bound variables that the program changed directly.
void syncFromBoundVars(const ParmTables& tables) {
    for (size_t i = 0; i < tables.size; ++i) {
        ZRFparm* p = tables.entries[i].parm.load(std::memory_order_acquire);
        if (!p || !p->bound || p->Editing() || !p->BoundVarDiffers()) continue;
        p->ReadBoundVar();
        p->NotifyChanged(true);
    }
}

bool writeGroup(const ParmTables& tables, ParmGroup& group) {
    const int32_t changes = group.modified.exchange(0);
    if (group.unreadable.load()) {
        LogPrintf(GetLog(), logSource, "%s was not read: %d changes not saved", group.fileName.c_str(),
                  changes);
        return false;
    }
    LogPrintf(GetLog(), logSource, "saving %s (%d items modified)", group.fileName.c_str(), changes);
    std::string content;
    for (const size_t index : group.members) {
        ZRFparm* p = tables.entries[index].parm.load(std::memory_order_acquire);
        if (!p) continue;
        char raw[ZRFparm::kTextSize];
        p->FormatForFile(raw);
        content.append(tables.entries[index].name).append("=").append(raw).append(parmfiles::kLineEnd);
    }
    // Written beside the old file, flushed and renamed over it: a crash leaves the old file or the new.
    if (const std::error_code ec = os::replaceFileAtomically(group.fileName, content)) {
        group.modified.fetch_add(changes);  // written again at the next save
        LogPrintf(GetLog(), logSource, "cannot write %s: %s", group.fileName.c_str(), ec.message().c_str());
        return false;
    }
    CommitReplacedFile(group.fileName);  // a failed commit is logged there; the save goes on
    return true;
}

// Save with the save mutex held.
bool saveLocked(bool syncBoundVars) {
    ParmTables* tables = registry().tables();
    if (!tables) return true;
    if (syncBoundVars) syncFromBoundVars(*tables);
    bool ok = true;
    for (const auto& group : tables->groups) {
        if (group->modified.load() != 0) ok = writeGroup(*tables, *group) && ok;
    }
    return ok;
}

// The background saver: writes the modified groups about a second after a change, and every ten
// seconds takes the bound variables that the program changed directly.
void ParmSaveThread(os::Clock& clock) {
    pthread_setname_np(pthread_self(), "ParmSaveThread");
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);  // lowest; failure leaves it normal
    for (;;) {
        switch (registry().waitSave(clock, clock.now() + kPollPeriod, true)) {
            case ParmRegistry::Wake::kStopped:
                return;
            case ParmRegistry::Wake::kSignalled:
                if (registry().waitSave(clock, clock.now() + kGatherDelay, false) ==
                    ParmRegistry::Wake::kStopped)
                    return;
                ZRFparm::Save(false);
                break;
            case ParmRegistry::Wake::kTimedOut:
                ZRFparm::Save(true);
                break;
        }
    }
}

void startSaveThreadOnce() {
    Saver& s = saver();
    std::lock_guard lock(s.mutex);
    if (s.thread.joinable()) return;
    registry().clearStop();
    s.thread = std::thread(ParmSaveThread, std::ref(*s.clock));
}

void stopSaveThread() {
    Saver& s = saver();
    std::lock_guard lock(s.mutex);
    if (!s.thread.joinable()) return;
    registry().requestStop();
    s.thread.join();
    registry().clearStop();
}

}  // namespace

bool ZRFparm::Load() {
    std::lock_guard saving(registry().saveMutex);
    LoadingScope loading;
    logSource = RegisterLogSource(GetLog(), "Parms");
    ParmTables& tables = registry().buildTables();
    startSaveThreadOnce();
    bool ok = true;
    for (const auto& group : tables.groups) ok = loadGroup(*group) && ok;
    return ok;
}

bool ZRFparm::Save(bool syncBoundVars) {
    std::lock_guard saving(registry().saveMutex);
    return saveLocked(syncBoundVars);
}

const char* ZRFparm::ReadFromFile(const char* wanted) {
    if (!wanted) return nullptr;
    std::string content;
    if (parmfiles::ReadWholeFile(parmfiles::GroupFileName(wanted), content) != ReadStatus::kOk)
        return nullptr;
    thread_local std::string result;
    bool found = false;
    parmfiles::ForEachLine(content, [&](std::string_view name, std::string_view value) {
        if (name != wanted) return true;
        result.assign(value);
        found = true;
        return false;
    });
    return found ? result.c_str() : nullptr;
}

void ZRFparm::SetSaveClock(os::Clock& clock) {
    Saver& s = saver();
    std::lock_guard lock(s.mutex);
    s.clock = &clock;
}

void ZRFparm::ResetStore() {
    stopSaveThread();
    registry().reset();
    SetSaveClock(os::Clock::system());
}
