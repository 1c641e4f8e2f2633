// Crashes on purpose for the fatal-error tests: starts the log in the given folder, installs the crash
// handler with a callback that logs a line, and then faults in the way the mode names.
// Usage: crash_helper FOLDER MODE STDERR-FILE
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "oslayer/process/sanitizers.h"

#if defined(KOA_ASAN_BUILD) || defined(KOA_TSAN_BUILD)
#define CRASH_HELPER_ALLOCATION_HOOKS 1
#endif

#include "frameworklib/app/fatal_error.h"
#include "frameworklib/log/zrf_log.h"

namespace crash_helper {

volatile int zero = 0;
volatile bool deeper = true;
int* volatile nowhere = nullptr;

__attribute__((noinline)) void CrashByNullWrite() {
    *nowhere = 42;
}

__attribute__((noinline)) int CrashByNullRead() {
    return *nowhere;
}

__attribute__((noinline)) int CrashByDivision() {
    return 100 / zero;
}

__attribute__((noinline)) int Recurse(int depth) {
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    if (depth == 0) {
        CrashByNullWrite();
        return 0;
    }
    return Recurse(depth - 1) + frame[0];
}

__attribute__((noinline)) int Overflow(int depth) {
    volatile char frame[1024];
    frame[depth % 1024] = 1;
    if (!deeper) return 0;
    return Overflow(depth + 1) + frame[0];
}

// A block freed twice: the C library's allocator notices it inside free, with the heap's lock held,
// and aborts.
__attribute__((noinline)) void CorruptHeap() {
    void* volatile block = std::malloc(4096);
    void* const guard = std::malloc(16);  // keeps the block from merging with the free top of the heap
    std::free(block);
    std::free(block);
    std::free(guard);
}

#ifdef CRASH_HELPER_ALLOCATION_HOOKS
// The thread that faults on purpose: an allocation on it from then on can only be the handler's.
std::atomic<pid_t> faultingThread{0};

// Ends with code 4 by the system call: a call of _exit, which does not return, would first have the
// sanitizer unpoison the stack, which allocates, here inside an allocation.
void FailOnHandlerAllocation(const volatile void*, size_t) {
    if (faultingThread.load() != static_cast<pid_t>(syscall(SYS_gettid))) return;
    static const char kText[] = "allocation in the fault handler\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kText, sizeof kText - 1);
    syscall(SYS_exit_group, 4);
}

void WatchHandlerAllocations() {
    if (!os::installAllocationHook(FailOnHandlerAllocation)) _exit(5);  // else the mode proves nothing
    faultingThread = static_cast<pid_t>(syscall(SYS_gettid));
}
#endif

void FaultingCallback() {
    CrashByNullWrite();
}

void SecureMachine() {
    LogPrintf(GetLog(), 0, "CrashCallback: machine secured");
}

int Run(const char* mode) {
    if (std::strcmp(mode, "null-write") == 0) CrashByNullWrite();
    if (std::strcmp(mode, "null-read") == 0) return CrashByNullRead();
    if (std::strcmp(mode, "divide") == 0) return CrashByDivision();
    if (std::strcmp(mode, "abort") == 0) std::abort();
    if (std::strcmp(mode, "deep") == 0) return Recurse(150);
    if (std::strcmp(mode, "overflow") == 0) return Overflow(0);
    if (std::strcmp(mode, "thread") == 0) {
        std::thread([] { CrashByNullWrite(); }).join();
    }
    if (std::strcmp(mode, "thread-overflow") == 0) {
        std::thread([] { Overflow(0); }).join();
    }
    if (std::strcmp(mode, "heap") == 0) CorruptHeap();
#ifdef CRASH_HELPER_ALLOCATION_HOOKS
    if (std::strcmp(mode, "no-allocation") == 0) {
        WatchHandlerAllocations();
        CrashByNullWrite();
    }
#endif
    if (std::strcmp(mode, "fault-in-callback") == 0) {
        InstallCrashHandler(true, FaultingCallback);
        CrashByNullWrite();
    }
    return 0;
}

}  // namespace crash_helper

int main(int argc, char** argv) {
    if (argc != 4 || chdir(argv[1]) != 0) return 2;
    const int error = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (error < 0 || dup2(error, STDERR_FILENO) < 0) return 2;
    StartLogFile(GetLog(), false);
    InstallCrashHandler(true, crash_helper::SecureMachine);
    return crash_helper::Run(argv[2]);
}
