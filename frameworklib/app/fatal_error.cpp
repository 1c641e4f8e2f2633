#include "frameworklib/app/fatal_error.h"

#define BOOST_STACKTRACE_LINK
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/stacktrace.hpp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "frameworklib/log/zrf_log.h"

const char* FatalLines[kFatalLineCapacity] = {};
int32_t FatalLineCount = 0;

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr size_t kAlternateStackSize = 256 * 1024;  // room for symbol reading, also with sanitizers
constexpr uintptr_t kStackOverflowReach = 64 * 1024;
constexpr unsigned kWatchdogSeconds = 10;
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

// Ends a handler that hangs (a lock held by the faulting code, a log that cannot be flushed).
void WatchdogExpired(int) {
    WriteError("FATAL ERROR: the fault could not be reported in time\n");
    _exit(kFatalExitCode);
}

void ArmWatchdog() {
    struct sigaction action {};
    action.sa_handler = WatchdogExpired;
    sigaction(SIGALRM, &action, nullptr);
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    ::alarm(kWatchdogSeconds);
}

// Lets only one thread report a fault. A fault within the handler ends the process at once; a fault
// of another thread meanwhile waits for the first report to end the process.
void EnterHandlerOnce() {
    const pid_t self = CurrentThread();
    pid_t owner = 0;
    if (handlerThread.compare_exchange_strong(owner, self)) return;
    if (owner != self) sleep(kWatchdogSeconds + 1);
    _exit(kFatalExitCode);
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
    std::snprintf(copy, sizeof fatalText[0], "%s", line ? line : "");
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
    ArmWatchdog();
    const auto* interrupted = static_cast<const ucontext_t*>(context);
    if (const CrashCallbackFunction callback = crashCallback.load()) callback();
    const char* text = ExceptionText(ClassifyFatalSignal(signal, *info, interrupted));
    AddFatalLine(LogPrintf(GetLog(), 0, "FATAL ERROR: %s", text));
    StackWalker walker;
    walker.WalkStack(interrupted);
    GetLog()->Flush();
    ShowFatalLines();
    _exit(kFatalExitCode);
}

void InstallCrashStack() {
    thread_local std::unique_ptr<std::array<char, kAlternateStackSize>> stack;
    if (stack) return;
    stack = std::make_unique<std::array<char, kAlternateStackSize>>();
    stack_t alternate{};
    alternate.ss_sp = stack->data();
    alternate.ss_size = stack->size();
    sigaltstack(&alternate, nullptr);
}

void InstallCrashHandler(bool enable, CrashCallbackFunction callback) {
    crashCallback.store(callback);
    if (enable) {
        InstallCrashStack();
        // Reads the program's symbols once now, not first in a damaged process.
        (void)boost::stacktrace::stacktrace().as_vector();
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

bool StackWalker::WalkStack(const ucontext_t* context) {
    const boost::stacktrace::stacktrace trace;
    const std::vector<boost::stacktrace::frame>& frames = trace.as_vector();
    size_t first = frames.empty() ? 0 : 1;  // without a context: the caller of WalkStack
    if (context != nullptr) {
        const uint64_t interrupted = InstructionAddress(context);
        for (size_t i = 0; i < frames.size(); ++i) {
            if (reinterpret_cast<uint64_t>(frames[i].address()) == interrupted) {
                first = i;
                break;
            }
        }
    }
    if (first >= frames.size()) {
        OnWalkError("StackWalk", 0, 0);
        return false;
    }
    CallstackEntry entry;
    for (size_t i = first; i < frames.size(); ++i) {
        const boost::stacktrace::frame& frame = frames[i];
        entry = CallstackEntry{};
        entry.offset = reinterpret_cast<uint64_t>(frame.address());
        Dl_info symbol{};
        if (dladdr(frame.address(), &symbol) != 0 && symbol.dli_sname != nullptr)
            entry.name = symbol.dli_sname;
        entry.undFullName = frame.name();
        entry.lineNumber = static_cast<uint32_t>(frame.source_line());
        if (entry.lineNumber != 0) entry.lineFileName = frame.source_file();
        OnStackEntry(i == first ? kFirstEntry : kNextEntry, entry);
    }
    OnStackEntry(kLastEntry, entry);
    return true;
}

void StackWalker::OnStackEntry(EntryType type, const CallstackEntry& entry) {
    if (type == kLastEntry || entry.offset == 0) return;
    const std::string& name = !entry.undFullName.empty() ? entry.undFullName : entry.name;
    const char* line;
    if (name.empty())
        line = LogPrintf(GetLog(), 0, "    <Unknown function at offset #0x%llX>",
                         static_cast<unsigned long long>(entry.offset));
    else if (entry.lineNumber != 0)
        line = LogPrintf(GetLog(), 0, "    %s:%u", name.c_str(), entry.lineNumber);
    else
        line = LogPrintf(GetLog(), 0, "    %s", name.c_str());
    AddFatalLine(line);
}

void StackWalker::OnWalkError(const char* /*function*/, int /*error*/, uint64_t /*address*/) {}
