#pragma once
// Fatal-error handling: a fault that no code handles (an access violation, a division by zero, a stack
// overflow, an abort ...) ends in the framework's handler. It lets the application secure the machine
// first, writes the fault and the call stack into the application log, makes sure the log is on disk,
// shows the same lines and ends the process with exit code 3.
//
// On Linux the faults arrive as signals. The handler runs on an alternate stack, which every thread of
// the program gets, so that a stack overflow can still be reported. It allocates no memory and takes no
// lock that the faulting code may hold: the call stack is captured as raw addresses and named by
// "addr2line" in a child process (frameworklib/app/frame_symbols.h). Until the UI framework can show
// its restart window, the lines go to standard error.
#include <csignal>
#include <cstddef>
#include <cstdint>

#include <ucontext.h>

// The application's function that secures the machine; may be null. It runs inside the handler, so it
// may only do what a signal handler may: no allocation, no lock, logging through the log's signal-safe
// post.
using CrashCallbackFunction = void (*)();

// With `enable`, installs the handler for the fatal signals and alternate stacks for the calling thread
// and every thread started from then on; without, restores the default handling and new threads get no
// alternate stack. Stores `callback` in both cases.
void InstallCrashHandler(bool enable, CrashCallbackFunction callback);
// Gives the calling thread its own alternate stack for the rest of its life, so that a stack overflow
// on it is reported too: for threads that were running before InstallCrashHandler.
void InstallCrashStack();

inline constexpr int kFatalExitCode = 3;
inline constexpr int kFatalLineCapacity = 100;

// The lines of the fatal error in the order they were logged; the entry after the last is null, and the
// last entry of the table always stays null. Lines are never removed.
extern const char* FatalLines[kFatalLineCapacity];
extern int32_t FatalLineCount;
// Adds a copy of `line` (the text as the log stored it); false when the table is full.
bool AddFatalLine(const char* line);

// Exception codes the fatal handler tells apart.
inline constexpr uint32_t kExceptionAccessViolation = 0xC0000005;
inline constexpr uint32_t kExceptionIllegalInstruction = 0xC000001D;
inline constexpr uint32_t kExceptionFltDivideByZero = 0xC000008E;
inline constexpr uint32_t kExceptionFltStackCheck = 0xC0000092;
inline constexpr uint32_t kExceptionIntDivideByZero = 0xC0000094;
inline constexpr uint32_t kExceptionStackOverflow = 0xC00000FD;
inline constexpr uint32_t kExceptionUnknown = 0xE0000000;

struct FatalException {
    uint32_t code = kExceptionUnknown;
    bool write = false;  // an access violation by a write
};

// The exception a fatal signal stands for; `context` (the interrupted thread's) may be null.
FatalException ClassifyFatalSignal(int signal, const siginfo_t& info, const ucontext_t* context);
// "EXCEPTION_ACCESS_VIOLATION (WRITE)", "EXCEPTION_INT_DIVIDE_BY_ZERO" ..., "EXCEPTION_UNKNOWN".
const char* ExceptionText(const FatalException& exception);

// The handler itself: runs the callback, logs "FATAL ERROR: %s" and the call stack, flushes the log,
// shows the lines and ends the process with exit code 3. A second fault while it runs ends the process
// at once with the same code.
void FatalExceptionFilter(int signal, siginfo_t* info, void* context);

// Reads the call stack of the present thread.
class StackWalker {
  public:
    enum EntryType { kFirstEntry = 0, kNextEntry = 1, kLastEntry = 2 };
    // Texts of at most 1023 characters, empty when unknown.
    struct CallstackEntry {
        static constexpr size_t kTextSize = 1024;
        uint64_t offset = 0;                // the frame's instruction address
        char name[kTextSize] = {};          // the symbol's name as the binary holds it (not read here)
        char undFullName[kTextSize] = {};   // the demangled name with its parameters
        uint32_t lineNumber = 0;            // 0 when unknown
        char lineFileName[kTextSize] = {};  // source file, when known
    };

    StackWalker() = default;
    virtual ~StackWalker() = default;
    StackWalker(const StackWalker&) = delete;
    StackWalker& operator=(const StackWalker&) = delete;

    // Walks the present thread's stack from the frame that `context` was interrupted in, or from the
    // caller when `context` is null. Every frame goes to OnStackEntry, then the last once more as
    // kLastEntry. False when no frame could be read, or while another walk runs. Safe in a signal
    // handler; the names take up to 5 s.
    bool WalkStack(const ucontext_t* context);

    // Logs the frame under source 0 ("    name:line", "    name" or "    <Unknown function at offset
    // #0x...>") and adds the stored line to FatalLines; nothing for kLastEntry or a frame at address 0.
    virtual void OnStackEntry(EntryType type, const CallstackEntry& entry);
    // Called when a step of the walk fails; does nothing here.
    virtual void OnWalkError(const char* function, int error, uint64_t address);
};
