#include "frameworklib/app/fatal_error.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <boost/stacktrace/safe_dump_to.hpp>
#include <cerrno>
#include <cstring>
#include <memory>

#include "frameworklib/app/frame_symbols.h"
#include "frameworklib/log/zrf_log.h"
#include "oslayer/process/alternate_stack.h"

const char* FatalLines[kFatalLineCapacity] = {};
int32_t FatalLineCount = 0;

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr size_t kAlternateStackSize = 256 * 1024;  // room for the handler, also with sanitizers
constexpr uintptr_t kStackOverflowReach = 64 * 1024;
// The watchdog ends a report that hangs; the names of the frames and the flush of the log each have
// their own, shorter bound within it.
constexpr unsigned kWatchdogSeconds = 10;
constexpr int64_t kSymbolNanoseconds = 5'000'000'000;
constexpr auto kFlushBound = std::chrono::seconds(3);
constexpr size_t kLineSize = 2 * StackWalker::CallstackEntry::kTextSize + 32;
constexpr uint16_t kX87StackFault = 0x0040;
constexpr uint64_t kPageFaultWrite = 0x2;

std::atomic<CrashCallbackFunction> crashCallback{nullptr};
// Thread that runs the handler; 0 while none does.
std::atomic<pid_t> handlerThread{0};
char fatalText[kFatalLineCapacity - 1][ZRFlog::kMaxTextLength + 1];

pid_t CurrentThread() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

void WriteError(const char* text) {
    const size_t length = std::strlen(text);
    for (size_t done = 0; done < length;) {
        const ssize_t n = write(STDERR_FILENO, text + done, length - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Ends the process with the fatal exit code at once: no exit handlers, no flushing of streams, no
// report of a sanitizer's runtime about the state the fault left behind. Not [[noreturn]], neither declared
// nor found so by an optimising GCC in its body (noipa): before each call of a function that does not
// return, a sanitizer build unpoisons the thread's stack, which reads the thread's attributes under a C
// library lock and allocates. The faulting code may hold that lock (a thread being created), and the
// handler allocates nothing.
#if defined(__GNUC__) && !defined(__clang__)
[[gnu::noipa]]
#endif
void EndProcess() {
    syscall(SYS_exit_group, kFatalExitCode);
    _exit(kFatalExitCode);
}

// Ends a handler that hangs (a lock held by the faulting code, a log that cannot be flushed).
void WatchdogExpired(int) {
    WriteError("FATAL ERROR: the fault could not be reported in time\n");
    EndProcess();
}

// A fault within the handler must reach it again, and the watchdog must ring, whatever mask the
// handler was called with.
void UnblockHandlerSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : kFatalSignals) sigaddset(&signals, signal);
    sigaddset(&signals, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

void ArmWatchdog() {
    struct sigaction action {};
    action.sa_handler = WatchdogExpired;
    sigaction(SIGALRM, &action, nullptr);
    UnblockHandlerSignals();
    ::alarm(kWatchdogSeconds);
}

// Lets only one thread report a fault. A fault within the handler ends the process at once; a fault
// of another thread meanwhile waits for the first report to end the process.
void EnterHandlerOnce() {
    const pid_t self = CurrentThread();
    pid_t owner = 0;
    if (handlerThread.compare_exchange_strong(owner, self)) return;
    if (owner != self) sleep(kWatchdogSeconds + 1);
    EndProcess();
}

// Builds a line in a fixed buffer without allocating; what does not fit is cut.
class Line {
  public:
    Line& Add(const char* text) {
        std::strncat(text_, text, sizeof text_ - std::strlen(text_) - 1);
        return *this;
    }
    Line& AddNumber(uint64_t value, unsigned base) {
        static const char kDigits[] = "0123456789ABCDEF";
        char reversed[24];
        char digits[24];
        size_t n = 0;
        do {
            reversed[n++] = kDigits[value % base];
            value /= base;
        } while (value != 0);
        for (size_t i = 0; i < n; ++i) digits[i] = reversed[n - 1 - i];
        digits[n] = '\0';
        return Add(digits);
    }
    const char* text() const { return text_; }

  private:
    char text_[kLineSize] = {};
};

// Posts the line to the log and adds the text the log stored (or the line itself, when the log's ring
// could not be had) to FatalLines.
void ReportLine(const Line& line) {
    const char* stored = GetLog()->PostFromSignalHandler(0, line.text());
    AddFatalLine(stored != nullptr ? stored : line.text());
}

void ShowFatalLines() {
    for (int32_t i = 0; i < FatalLineCount; ++i) {
        WriteError(FatalLines[i]);
        WriteError("\n");
    }
}

uint64_t InstructionAddress(const ucontext_t* context) {
#if defined(__x86_64__)
    return static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return context->uc_mcontext.pc;
#else
    (void)context;
    return 0;
#endif
}

bool IsStackOverflow(const siginfo_t& info, const ucontext_t* context) {
#if defined(__x86_64__)
    if (context == nullptr) return false;
    const auto address = reinterpret_cast<uintptr_t>(info.si_addr);
    const auto stack = static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RSP]);
    return address + kStackOverflowReach >= stack && address <= stack + kStackOverflowReach;
#else
    (void)info;
    (void)context;
    return false;
#endif
}

bool IsWriteAccess(const ucontext_t* context) {
#if defined(__x86_64__)
    return context != nullptr &&
           (static_cast<uint64_t>(context->uc_mcontext.gregs[REG_ERR]) & kPageFaultWrite);
#else
    (void)context;
    return false;
#endif
}

bool IsX87StackFault(const ucontext_t* context) {
#if defined(__x86_64__)
    return context != nullptr && context->uc_mcontext.fpregs != nullptr &&
           (context->uc_mcontext.fpregs->swd & kX87StackFault);
#else
    (void)context;
    return false;
#endif
}

FatalException ClassifyFloatingPoint(const siginfo_t& info, const ucontext_t* context) {
    switch (info.si_code) {
        case FPE_INTDIV:
        case FPE_INTOVF:
            return {kExceptionIntDivideByZero, false};
        case FPE_FLTDIV:
            return {kExceptionFltDivideByZero, false};
        case FPE_FLTINV:
            if (IsX87StackFault(context)) return {kExceptionFltStackCheck, false};
            return {};
        default:
            return {};
    }
}

}  // namespace

bool AddFatalLine(const char* line) {
    if (FatalLineCount >= kFatalLineCapacity - 1) return false;
    char* copy = fatalText[FatalLineCount];
    std::strncpy(copy, line ? line : "", sizeof fatalText[0] - 1);
    copy[sizeof fatalText[0] - 1] = '\0';
    FatalLines[FatalLineCount++] = copy;
    return true;
}

FatalException ClassifyFatalSignal(int signal, const siginfo_t& info, const ucontext_t* context) {
    switch (signal) {
        case SIGSEGV:
        case SIGBUS:
            if (IsStackOverflow(info, context)) return {kExceptionStackOverflow, false};
            return {kExceptionAccessViolation, IsWriteAccess(context)};
        case SIGILL:
            return {kExceptionIllegalInstruction, false};
        case SIGFPE:
            return ClassifyFloatingPoint(info, context);
        default:
            return {};
    }
}

const char* ExceptionText(const FatalException& exception) {
    switch (exception.code) {
        case kExceptionAccessViolation:
            return exception.write ? "EXCEPTION_ACCESS_VIOLATION (WRITE)"
                                   : "EXCEPTION_ACCESS_VIOLATION (READ)";
        case kExceptionIllegalInstruction:
            return "EXCEPTION_ILLEGAL_INSTRUCTION";
        case kExceptionFltDivideByZero:
            return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
        case kExceptionFltStackCheck:
            return "EXCEPTION_FLT_STACK_CHECK";
        case kExceptionIntDivideByZero:
            return "EXCEPTION_INT_DIVIDE_BY_ZERO";
        case kExceptionStackOverflow:
            return "EXCEPTION_STACK_OVERFLOW";
        default:
            return "EXCEPTION_UNKNOWN";
    }
}

void FatalExceptionFilter(int signal, siginfo_t* info, void* context) {
    EnterHandlerOnce();
    ArmWatchdog();  // also lets a fault within the handler reach EnterHandlerOnce
    const auto* interrupted = static_cast<const ucontext_t*>(context);
    if (const CrashCallbackFunction callback = crashCallback.load()) callback();
    ReportLine(
        Line().Add("FATAL ERROR: ").Add(ExceptionText(ClassifyFatalSignal(signal, *info, interrupted))));
    StackWalker walker;
    walker.WalkStack(interrupted);
    GetLog()->FlushFromSignalHandler(kFlushBound);
    ShowFatalLines();
    EndProcess();
}

void InstallCrashStack() {
    thread_local std::unique_ptr<os::AlternateSignalStack> stack;
    if (!stack) stack = std::make_unique<os::AlternateSignalStack>(kAlternateStackSize);
}

void InstallCrashHandler(bool enable, CrashCallbackFunction callback) {
    crashCallback.store(callback);
    if (enable) {
        InstallCrashStack();
        os::giveNewThreadsAlternateStacks(kAlternateStackSize);
        frame_symbols::PrepareSymbolReader();
        // The first unwinding sets up the unwinder's tables: now, not first in a damaged process.
        const void* frames[4];
        boost::stacktrace::safe_dump_to(frames, sizeof frames);
    } else {
        os::giveNewThreadsAlternateStacks(0);
    }
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    if (enable) {
        action.sa_sigaction = FatalExceptionFilter;
        // SA_NODEFER: a fault within the handler reaches it again instead of killing the process with
        // the signal's own status.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    } else {
        action.sa_handler = SIG_DFL;
    }
    for (const int signal : kFatalSignals) sigaction(signal, &action, nullptr);
}

namespace {

// The frames of a walk, reserved once; one walk at a time.
const void* rawFrames[frame_symbols::kMaxFrames + 1];
frame_symbols::FrameSymbol walkFrames[frame_symbols::kMaxFrames];
std::atomic_flag walking = ATOMIC_FLAG_INIT;

// Index of the frame that `context` was interrupted in; `otherwise` when it is not among them.
size_t InterruptedFrame(const ucontext_t* context, size_t count, size_t otherwise) {
    if (context == nullptr) return otherwise;
    const uint64_t interrupted = InstructionAddress(context);
    for (size_t i = 0; i < count; ++i)
        if (reinterpret_cast<uint64_t>(rawFrames[i]) == interrupted) return i;
    return otherwise;
}

void CopyEntryText(char (&to)[StackWalker::CallstackEntry::kTextSize], const char* from) {
    std::strncpy(to, from, sizeof to - 1);
    to[sizeof to - 1] = '\0';
}

}  // namespace

bool StackWalker::WalkStack(const ucontext_t* context) {
    if (walking.test_and_set()) {
        OnWalkError("WalkStack", EBUSY, 0);
        return false;
    }
    // Counts the terminating null; rawFrames[0] is this function.
    const size_t dumped = boost::stacktrace::safe_dump_to(rawFrames, sizeof rawFrames);
    const size_t captured = dumped > 0 ? dumped - 1 : 0;
    const size_t first = InterruptedFrame(context, captured, 1);
    if (first >= captured) {
        walking.clear();
        OnWalkError("StackWalk", 0, 0);
        return false;
    }
    const size_t count = captured - first;
    for (size_t i = 0; i < count; ++i) {
        walkFrames[i].address = reinterpret_cast<uint64_t>(rawFrames[first + i]);
        walkFrames[i].returnAddress = i > 0 || context == nullptr;
    }
    frame_symbols::ReadFrameSymbols(walkFrames, count,
                                    frame_symbols::MonotonicNanoseconds() + kSymbolNanoseconds);
    CallstackEntry entry;
    for (size_t i = 0; i < count; ++i) {
        entry.offset = walkFrames[i].address;
        CopyEntryText(entry.undFullName, walkFrames[i].function);
        entry.lineNumber = walkFrames[i].line;
        CopyEntryText(entry.lineFileName, walkFrames[i].file);
        OnStackEntry(i == 0 ? kFirstEntry : kNextEntry, entry);
    }
    OnStackEntry(kLastEntry, entry);
    walking.clear();
    return true;
}

void StackWalker::OnStackEntry(EntryType type, const CallstackEntry& entry) {
    if (type == kLastEntry || entry.offset == 0) return;
    const char* name = entry.undFullName[0] != '\0' ? entry.undFullName : entry.name;
    Line line;
    if (name[0] == '\0')
        line.Add("    <Unknown function at offset #0x").AddNumber(entry.offset, 16).Add(">");
    else if (entry.lineNumber != 0)
        line.Add("    ").Add(name).Add(":").AddNumber(entry.lineNumber, 10);
    else
        line.Add("    ").Add(name);
    ReportLine(line);
}

void StackWalker::OnWalkError(const char* /*function*/, int /*error*/, uint64_t /*address*/) {}
