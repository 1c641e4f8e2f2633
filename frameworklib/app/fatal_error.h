#pragma once
// Fatal-error handling: a fault that no code handles (an access violation, a division by zero, a stack
// overflow, an abort ...) ends in the framework's handler. It lets the application secure the machine
// first, writes the fault and the call stack into the application log, makes sure the log is on disk,
// shows the same lines and ends the process with exit code 3.
//
// On Linux the faults arrive as signals; the handler runs on an alternate stack so that a stack overflow
// can still be reported. Until the UI framework can show its restart window, the lines go to standard
// error.
#include <csignal>
#include <cstdint>
#include <string>

#include <ucontext.h>

// The application's function that secures the machine; may be null.
using CrashCallbackFunction = void (*)();

// With `enable`, installs the handler for the fatal signals (and an alternate stack for the calling
// thread); without, restores the default handling. Stores `callback` in both cases.
void InstallCrashHandler(bool enable, CrashCallbackFunction callback);
// Gives the calling thread its own alternate stack, so that a stack overflow on it is reported too.
// The thread that installs the handler has one already.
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
    struct CallstackEntry {
        uint64_t offset = 0;       // the frame's instruction address
        std::string name;          // the symbol's name as the binary holds it
        std::string undFullName;   // the demangled name with its parameters
        uint32_t lineNumber = 0;   // 0 when unknown
        std::string lineFileName;  // source file, when known
    };

    StackWalker() = default;
    virtual ~StackWalker() = default;
    StackWalker(const StackWalker&) = delete;
    StackWalker& operator=(const StackWalker&) = delete;

    // Walks the present thread's stack from the frame that `context` was interrupted in, or from the
    // caller when `context` is null. Every frame goes to OnStackEntry, then the last once more as
    // kLastEntry. False when no frame could be read.
    bool WalkStack(const ucontext_t* context);

    // Logs the frame under source 0 ("    name:line", "    name" or "    <Unknown function at offset
    // #0x...>") and adds the stored line to FatalLines; nothing for kLastEntry or a frame at address 0.
    virtual void OnStackEntry(EntryType type, const CallstackEntry& entry);
    // Called when a step of the walk fails; does nothing here.
    virtual void OnWalkError(const char* function, int error, uint64_t address);
};
