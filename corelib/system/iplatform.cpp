/*
 * Provides platform callbacks, Linux thread priorities, path forms and a guard for the working
 * directory. IPlatform initialises the text library when built, finalises it when destroyed, and
 * forwards events to optional callbacks. set_thread_priority() first checks that the thread
 * belongs to this process, then maps the level to a nice value relative to the program's own or to
 * a real-time priority, falling back to normal scheduling when the latter is not permitted.
 */
#include "corelib/system/iplatform.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>

#include "corelib/core_version.h"
#include "corelib/exception.h"
#include "corelib/system/platform_manager.h"
#include "corelib/text.h"
#include "corelib/utils/filesystem.h"

namespace zr::system {
namespace {

platform_events_t copyEvents(const platform_events_t* events) {
    return events ? *events : platform_events_t{};
}

// Zero is refused because the scheduler calls would take it as the calling thread, and values
// above INT32_MAX because they do not fit pid_t. Passing an error code makes a failed lookup
// answer false instead of throwing.
bool threadBelongsToProcess(uint32_t threadId) {
    if (threadId == 0 || threadId > INT32_MAX) return false;
    std::error_code error;
    return std::filesystem::exists("/proc/self/task/" + std::to_string(threadId), error);
}

// Levels below normal are nice values of the normal scheduler above the one the program was started
// with (idle still runs on a busy machine, only last); the two highest levels are real-time priorities.
constexpr int kHighestFifoPriority = 40;
constexpr int kTimeCriticalFifoPriority = 60;
constexpr int kIdleNice = 19;
constexpr int kLowestNice = 5;
constexpr int kMaxNice = 19;

// The nice value of the program's main thread when first asked: a program started with `nice` keeps
// its threads below normal ones instead of having them raised back.
int processNice() {
    static const int nice = [] {
        // -1 is a valid nice value as well as the error result, so only errno tells them apart.
        errno = 0;
        const int value = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
        return errno == 0 ? value : 0;
    }();
    return nice;
}

// `offset` above the program's own nice value.
bool setNormalScheduling(pid_t tid, int offset) {
    // SCHED_OTHER requires priority 0. The policy is changed first because a real-time thread is
    // not scheduled by its nice value.
    sched_param param{};
    if (sched_setscheduler(tid, SCHED_OTHER, &param) != 0) return false;
    // Started at nice 0, idle gives 19 and lowest 5; started at 10, idle gives 29, capped to 19,
    // and lowest gives 15.
    const int nice = std::min(kMaxNice, processNice() + offset);
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0;
}

bool setRealTime(pid_t tid, int priority) {
    sched_param param{};
    param.sched_priority = priority;
    if (sched_setscheduler(tid, SCHED_FIFO, &param) == 0) return true;
    if (errno == EPERM) {
        static std::atomic<bool> reported{false};
        if (!reported.exchange(true)) {
            debug_output("real-time thread priority not permitted; threads run at normal priority");
        }
        // The thread is put back to normal scheduling, but the result stays false because the
        // requested level was not reached.
        setNormalScheduling(tid, 0);
    }
    return false;
}

}  // namespace

IPlatform::IPlatform(const platform_events_t* events) : events_(copyEvents(events)) {
    // When this throws, the destructor does not run, so text_finalize() follows only a successful
    // initialization.
    if (!text::text_initialize()) ZR_THROW("text initialization failed");
}

IPlatform::~IPlatform() {
    text::text_finalize();
}

void IPlatform::runInitCallback() {
    if (events_.init_callback && !events_.init_callback(this, &events_)) {
        ZR_THROW("internal error (init_callback failed)");
    }
}

void IPlatform::runReleaseCallback() {
    if (events_.release_callback) events_.release_callback(this);
}

void IPlatform::notifyThreadStart() {
    if (events_.thread_start_callback) events_.thread_start_callback(this);
}

void IPlatform::notifyThreadExit() {
    if (events_.thread_exit_callback) events_.thread_exit_callback(this);
}

void IPlatform::yield() {
    sched_yield();
}

std::wstring IPlatform::pathInExecutableFolder(const std::wstring& name) {
    return join_native_path(executableFolder(), name);
}

// The kernel's thread id, as listed under /proc/self/task, which is what set_thread_priority()
// expects.
uint32_t current_thread_id() {
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

bool set_thread_priority(uint32_t threadId, int32_t level) {
    if (!threadBelongsToProcess(threadId)) return false;
    const auto tid = static_cast<pid_t>(threadId);
    switch (level) {
        case kPriorityIdle:
            return setNormalScheduling(tid, kIdleNice);
        case kPriorityLowest:
            return setNormalScheduling(tid, kLowestNice);
        case kPriorityHighest:
            return setRealTime(tid, kHighestFifoPriority);
        case kPriorityTimeCritical:
            return setRealTime(tid, kTimeCriticalFifoPriority);
        default:
            return setNormalScheduling(tid, 0);
    }
}

WindowsVersion GetWindowsVersion() {
    return WindowsVersion{};
}
bool IsWindows10(const WindowsVersion& version) {
    return version.majorVersion == 10 && version.minorVersion == 0;
}
bool IsWindows7(const WindowsVersion& version) {
    return version.majorVersion == 6 && version.minorVersion == 1;
}
bool IsWindows10() {
    return IsWindows10(GetWindowsVersion());
}
bool IsWindows7() {
    return IsWindows7(GetWindowsVersion());
}

std::wstring to_native_path(const std::wstring& path, bool trailing) {
    // Returning early keeps back() off an empty string and an empty path from becoming "/". With
    // trailing set, "a\b" gives "a/b/" and "a/" stays as it is.
    if (path.empty()) return path;
    std::wstring out = path;
    text::replace_all(out, L"\\", L"/", 0);
    if (trailing && out.back() != L'/') out += L'/';
    return out;
}

std::wstring join_native_path(const std::wstring& first, const std::wstring& second) {
    std::wstring joined = utils::join_path(first, second);
    text::replace_all(joined, L"\\", L"/", 0);
    return joined;
}

WorkingDirectoryGuard::WorkingDirectoryGuard() : saved_(utils::current_path()) {}

// The working directory belongs to the whole process, so putting it back affects every thread.
// With no saved path the directory is left alone.
WorkingDirectoryGuard::~WorkingDirectoryGuard() {
    if (!saved_.empty()) utils::set_current_path(saved_);
}

}  // namespace zr::system
