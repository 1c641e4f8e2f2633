#include "frameworklib/app/frame_symbols.h"

#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace frame_symbols {
namespace {

constexpr size_t kMaxModules = 32;
constexpr size_t kPathSize = 512;
constexpr size_t kMapsChunk = 8192;         // holds any line of /proc/self/maps
constexpr size_t kOutputSize = 256 * 1024;  // addr2line's answer for one module
constexpr size_t kAddressTextSize = 20;     // "0x" and 16 hexadecimal digits
constexpr int kFixedArguments = 5;          // program, -C, -f, -e, file
constexpr int64_t kMillisecond = 1'000'000;

struct Module {
    char path[kPathSize];
    uint64_t bias;  // subtracted from an address to give the address within the file
};

// All memory is reserved here: nothing is allocated while a fault is reported. One caller at a time.
char addr2line[PATH_MAX];
Module modules[kMaxModules];
size_t moduleCount = 0;
int16_t frameModule[kMaxFrames];
char mapsChunk[kMapsChunk];
char output[kOutputSize];
char addressTexts[kMaxFrames][kAddressTextSize];
const char* arguments[kFixedArguments + kMaxFrames + 1];
size_t argumentFrames[kMaxFrames];  // the frame behind each address argument

void CopyText(char* to, size_t size, const char* from, size_t length) {
    const size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(to, from, n);
    to[n] = '\0';
}

bool SameText(const char* a, const char* b, size_t bLength) {
    return std::strlen(a) == bLength && std::memcmp(a, b, bLength) == 0;
}

// The system call itself: a sanitizer's wrapper of nanosleep takes locks of its own, which the thread
// that the fatal signal interrupted may hold (it may be starting a thread).
void SleepMillisecond() {
    const timespec step{0, kMillisecond};
    syscall(SYS_nanosleep, &step, nullptr);
}

// A hexadecimal field at `p`, which then points behind it.
uint64_t ReadHex(const char*& p, const char* end) {
    uint64_t value = 0;
    for (; p < end; ++p) {
        const char c = *p;
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    return value;
}

const char* SkipField(const char* p, const char* end) {
    while (p < end && *p != ' ') ++p;
    while (p < end && *p == ' ') ++p;
    return p;
}

int16_t FindOrAddModule(const char* path, size_t length, uint64_t bias) {
    for (size_t i = 0; i < moduleCount; ++i)
        if (SameText(modules[i].path, path, length)) return static_cast<int16_t>(i);
    if (moduleCount == kMaxModules || length >= kPathSize) return -1;
    CopyText(modules[moduleCount].path, kPathSize, path, length);
    modules[moduleCount].bias = bias;
    return static_cast<int16_t>(moduleCount++);
}

// The mappings of one file follow each other in /proc/self/maps; its first one (file offset 0) is where
// the file's first byte is loaded.
struct MapsGroup {
    char path[kPathSize] = {};
    uint64_t loadStart = 0;
};

// One line "start-end perms offset dev inode path": the frames within it get the path's module.
void TakeMapsLine(const char* line, const char* end, MapsGroup& group, const FrameSymbol* frames,
                  size_t count) {
    const char* p = line;
    const uint64_t start = ReadHex(p, end);
    if (p < end && *p == '-') ++p;
    const uint64_t stop = ReadHex(p, end);
    p = SkipField(p, end);  // perms
    p = SkipField(p, end);
    const uint64_t offset = ReadHex(p, end);
    p = SkipField(p, end);              // offset
    p = SkipField(p, end);              // device
    p = SkipField(p, end);              // inode
    if (p >= end || *p != '/') return;  // anonymous memory, stacks, [vdso]: no file to read
    const auto pathLength = static_cast<size_t>(end - p);
    if (!SameText(group.path, p, pathLength)) {
        CopyText(group.path, kPathSize, p, pathLength);
        group.loadStart = offset == 0 ? start : 0;
    }
    for (size_t i = 0; i < count; ++i) {
        if (frameModule[i] >= 0 || frames[i].address < start || frames[i].address >= stop) continue;
        frameModule[i] = FindOrAddModule(p, pathLength, group.loadStart);
    }
}

void FindModules(const FrameSymbol* frames, size_t count) {
    moduleCount = 0;
    for (size_t i = 0; i < count; ++i) frameModule[i] = -1;
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    MapsGroup group;
    size_t filled = 0;
    for (;;) {
        const ssize_t n = read(fd, mapsChunk + filled, kMapsChunk - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        filled += static_cast<size_t>(n);
        size_t begin = 0;
        for (size_t i = 0; i < filled; ++i) {
            if (mapsChunk[i] != '\n') continue;
            TakeMapsLine(mapsChunk + begin, mapsChunk + i, group, frames, count);
            begin = i + 1;
        }
        if (begin == 0 && filled == kMapsChunk) begin = filled;  // a line longer than the chunk: dropped
        std::memmove(mapsChunk, mapsChunk + begin, filled - begin);
        filled -= begin;
    }
    close(fd);
}

// Files linked at fixed addresses (ET_EXEC) need no bias; position-independent ones are read relative
// to where their first byte was loaded.
void FixFixedAddressModules() {
    for (size_t i = 0; i < moduleCount; ++i) {
        const int fd = open(modules[i].path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        unsigned char header[EI_NIDENT + 2];
        const bool read = ::read(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header);
        close(fd);
        if (read && std::memcmp(header, ELFMAG, SELFMAG) == 0 &&
            (header[EI_NIDENT] | header[EI_NIDENT + 1] << 8) == ET_EXEC)
            modules[i].bias = 0;
    }
}

void FormatAddress(char (&text)[kAddressTextSize], uint64_t value) {
    static const char kDigits[] = "0123456789abcdef";
    char reversed[16];
    int n = 0;
    do {
        reversed[n++] = kDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    text[0] = '0';
    text[1] = 'x';
    int i = 2;
    while (n > 0) text[i++] = reversed[--n];
    text[i] = '\0';
}

// Runs addr2line on the module's addresses; the answer goes to `output`. Only system calls between the
// fork and the exec: the child of a multithreaded process may find any lock taken.
size_t RunAddr2line(const char* const* argv, int64_t deadline) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return 0;
    const pid_t child = _Fork();
    if (child == 0) {
        if (pipeFds[1] == STDOUT_FILENO)
            syscall(SYS_fcntl, STDOUT_FILENO, F_SETFD, 0);
        else
            syscall(SYS_dup3, pipeFds[1], STDOUT_FILENO, 0);
        const long devNull = syscall(SYS_openat, AT_FDCWD, "/dev/null", O_WRONLY | O_CLOEXEC);
        if (devNull >= 0) syscall(SYS_dup3, devNull, STDERR_FILENO, 0);
        syscall(SYS_execve, argv[0], argv, environ);
        syscall(SYS_exit_group, 127);
    }
    close(pipeFds[1]);
    size_t used = 0;
    while (child > 0 && used < kOutputSize) {
        const int64_t left = deadline - MonotonicNanoseconds();
        if (left <= 0) break;
        pollfd ready{pipeFds[0], POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(left / kMillisecond) + 1);
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) break;
        const ssize_t n = read(pipeFds[0], output + used, kOutputSize - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += static_cast<size_t>(n);
    }
    close(pipeFds[0]);
    if (child < 0) return 0;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (MonotonicNanoseconds() >= deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        SleepMillisecond();
    }
    return used;
}

// The next line of the answer, without its line end; null at the end.
const char* NextLine(const char*& p, const char* end, size_t& length) {
    if (p >= end) return nullptr;
    const char* line = p;
    while (p < end && *p != '\n') ++p;
    length = static_cast<size_t>(p - line);
    if (p < end) ++p;
    return line;
}

// "file:line", "file:line (discriminator n)", "??:0" or "??:?".
void TakeLocation(FrameSymbol& frame, const char* text, size_t length) {
    for (size_t i = 0; i + 1 < length; ++i) {
        if (text[i] == ' ' && text[i + 1] == '(') {
            length = i;
            break;
        }
    }
    size_t colon = length;
    while (colon > 0 && text[colon - 1] != ':') --colon;
    if (colon == 0) return;
    uint32_t line = 0;
    for (size_t i = colon; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return;
        line = line * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    const size_t fileLength = colon - 1;
    if (line == 0 || (fileLength == 2 && std::memcmp(text, "??", 2) == 0)) return;
    frame.line = line;
    CopyText(frame.file, kTextSize, text, fileLength);
}

void TakeAnswer(FrameSymbol* frames, size_t argumentCount, size_t used) {
    const char* p = output;
    const char* const end = output + used;
    for (size_t a = 0; a < argumentCount; ++a) {
        size_t functionLength = 0, locationLength = 0;
        const char* function = NextLine(p, end, functionLength);
        const char* location = NextLine(p, end, locationLength);
        if (location == nullptr) return;
        FrameSymbol& frame = frames[argumentFrames[a]];
        if (!(functionLength == 2 && std::memcmp(function, "??", 2) == 0))
            CopyText(frame.function, kTextSize, function, functionLength);
        TakeLocation(frame, location, locationLength);
    }
}

void ReadModule(size_t module, FrameSymbol* frames, size_t count, int64_t deadline) {
    arguments[0] = addr2line;
    arguments[1] = "-C";
    arguments[2] = "-f";
    arguments[3] = "-e";
    arguments[4] = modules[module].path;
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
        if (frameModule[i] != static_cast<int16_t>(module)) continue;
        // A return address points behind the call: one byte back lies within the call itself.
        const uint64_t address = frames[i].address - modules[module].bias - (frames[i].returnAddress ? 1 : 0);
        FormatAddress(addressTexts[n], address);
        arguments[kFixedArguments + n] = addressTexts[n];
        argumentFrames[n] = i;
        ++n;
    }
    arguments[kFixedArguments + n] = nullptr;
    if (n == 0) return;
    TakeAnswer(frames, n, RunAddr2line(arguments, deadline));
}

}  // namespace

int64_t MonotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool PrepareSymbolReader() {
    addr2line[0] = '\0';
    const char* path = std::getenv("PATH");
    if (path == nullptr) path = "/usr/bin:/bin";
    while (*path != '\0') {
        const char* colon = std::strchr(path, ':');
        const size_t length = colon ? static_cast<size_t>(colon - path) : std::strlen(path);
        static constexpr char kProgram[] = "/addr2line";
        if (length > 0 && length + sizeof kProgram <= sizeof addr2line) {
            char candidate[PATH_MAX];
            std::memcpy(candidate, path, length);
            std::memcpy(candidate + length, kProgram, sizeof kProgram);
            if (access(candidate, X_OK) == 0) {
                std::memcpy(addr2line, candidate, sizeof candidate);
                return true;
            }
        }
        path += colon ? length + 1 : length;
    }
    return false;
}

void ReadFrameSymbols(FrameSymbol* frames, size_t count, int64_t deadline) {
    if (count > kMaxFrames) count = kMaxFrames;
    for (size_t i = 0; i < count; ++i) {
        frames[i].function[0] = '\0';
        frames[i].file[0] = '\0';
        frames[i].line = 0;
    }
    if (addr2line[0] == '\0') return;
    FindModules(frames, count);
    FixFixedAddressModules();
    for (size_t module = 0; module < moduleCount && MonotonicNanoseconds() < deadline; ++module)
        ReadModule(module, frames, count, deadline);
}

}  // namespace frame_symbols
