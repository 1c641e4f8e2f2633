/*
 * Carries out the platform interface with POSIX calls, the /proc files and the MIME database. Most
 * methods hold no state and turn a system failure into false, null, an empty string or nullopt.
 * What they share lives in the pimpl object: the clock, the processor count and the MIME tables
 * are set at construction, while the CPU-usage sample changes with use and is guarded by a mutex.
 * Paths and modes pass through the UTF-8 helpers on their way between wide strings and the system.
 */
#include "corelib/system/platform_manager.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/thread/mutex.hpp>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "corelib/system/mime_types.h"
#include "corelib/text.h"
#include "oslayer/fs/whole_file.h"
#include "oslayer/time/clock.h"

extern char** environ;

template <>
class zr::pimpl<zr::system::PlatformLinux> : public zr::Object {
  public:
    // Members are initialised in the order of their declaration, so clock must stay above
    // lastSample, which reads it. sysconf returns -1 on failure; the lower bound of 1 keeps
    // processorCount usable as a divisor. The first CPU sample is taken here, so the first usage
    // query covers the time since construction.
    explicit pimpl(os::Clock& clock_)
        : clock(clock_),
          processorCount(std::max<int32_t>(1, static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN)))),
          lastCpu(processCpuNanoseconds().value_or(0)),
          lastSample(clock.now()),
          mime(zr::system::MimeDatabase::loadSystem()) {}

    // CPU time of the whole process, kernel and user, in nanoseconds.
    static std::optional<uint64_t> processCpuNanoseconds() {
        timespec ts{};
        if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return std::nullopt;
        return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<uint64_t>(ts.tv_nsec);
    }

    // Held by reference, not owned: the clock must outlive the platform object.
    os::Clock& clock;
    const int32_t processorCount;
    boost::mutex mutex;  // guards the CPU-usage sample below
    uint64_t lastCpu;
    os::Clock::Steady::time_point lastSample;
    // The last computed percentage, empty until processCpuUsage has succeeded once.
    std::optional<int32_t> lastUsage;
    const zr::system::MimeDatabase mime;
};

namespace zr::system {
namespace {

// The open(2) flags of an fopen mode ("rb", "w+t", "a" ...); -1 for a mode that is not one.
int openFlags(const std::string& mode) {
    if (mode.empty()) return -1;
    // The first letter picks the base mode and a "+" anywhere adds the other direction, so "r+b"
    // and "rb+" both give O_RDWR. Other letters, such as "b", have no effect on the flags.
    const bool update = mode.find('+') != std::string::npos;
    switch (mode.front()) {
        case 'r':
            return update ? O_RDWR : O_RDONLY;
        case 'w':
            return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        case 'a':
            return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        default:
            return -1;
    }
}

// Both converters pass a C string, so text after an embedded null character is lost.
std::wstring fromUtf8(const std::string& text) {
    return text::utf8_to_wide(text.c_str());
}
std::string toUtf8(const std::wstring& text) {
    return text::wide_to_utf8(text.c_str());
}

// An empty folder stays empty; adding the slash would turn it into the root folder.
std::wstring withTrailingSlash(std::wstring folder) {
    if (!folder.empty() && folder.back() != L'/') folder += L'/';
    return folder;
}

// A variable set to an empty string counts as unset, so callers need to test for null only.
const char* environment(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

std::string homeFolder() {
    if (const char* home = environment("HOME")) return home;
    const passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

// A command-line text as arguments: blanks separate, double quotes group (and are dropped).
std::vector<std::string> splitParameters(const std::string& parameters) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, inWord = false;
    for (const char c : parameters) {
        if (c == '"') {
            // Marking the word as begun lets a pair of quotes yield an empty argument: a "b c" ""
            // becomes three words, the last one empty. A quote left open groups everything up to
            // the end of the text.
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is collected.
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

// The test for a regular file matters because folders usually carry the execute permission too.
// stat follows symbolic links, so a link to a program counts.
bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

void waitForChild(pid_t pid) {
    // A signal can interrupt the wait before the child ends, so EINTR repeats it. Other errors,
    // such as the child being reaped already, end the loop.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// The result is in UTC, with no shift to the local time zone.
DateTime fromEpochSeconds(time_t seconds) {
    return boost::posix_time::from_time_t(seconds);
}

}  // namespace

PlatformLinux::PlatformLinux(const platform_events_t* events) : PlatformLinux(events, os::Clock::system()) {}

PlatformLinux::PlatformLinux(const platform_events_t* events, os::Clock& clock)
    : IPlatform(events), impl_(make_pimpl<PlatformLinux>(clock)) {
    // Runs once impl_ is built, so the object's state is in place when the callback is called.
    runInitCallback();
}

PlatformLinux::~PlatformLinux() {
    // The destructor's body runs before the members are destroyed, so impl_ still exists during
    // the callback.
    runReleaseCallback();
}

std::string PlatformLinux::lastErrorText() {
    // Saved first, because later library calls may change errno.
    const int error = errno;
    char buffer[256];
    // The GNU form of strerror_r returns the text's address, which may or may not be the local
    // buffer. The conversion to std::string copies the text before the buffer goes out of scope.
    return strerror_r(error, buffer, sizeof buffer);
}

std::wstring PlatformLinux::executableFolder() {
    char buffer[PATH_MAX];
    // readlink writes no terminating null, so the string below is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    const std::string path(buffer, static_cast<size_t>(n));
    // The slash is kept: "/opt/app/tool" gives "/opt/app/".
    return fromUtf8(path.substr(0, path.rfind('/') + 1));
}

// Unlike tempFolder and executableFolder, the result has no slash added at its end. It is empty
// when no home folder can be found.
std::wstring PlatformLinux::userDataFolder() {
    if (const char* config = environment("XDG_CONFIG_HOME")) return fromUtf8(config);
    const std::string home = homeFolder();
    return home.empty() ? std::wstring() : fromUtf8(home + "/.config");
}

std::wstring PlatformLinux::tempFolder() {
    const char* folder = environment("TMPDIR");
    return withTrailingSlash(fromUtf8(folder ? folder : "/tmp"));
}

std::wstring PlatformLinux::tempFileName(const std::wstring& folder) {
    std::string pattern = toUtf8(withTrailingSlash(folder.empty() ? tempFolder() : folder)) + "XXXXXX.tmp";
    // mkstemps replaces the six X in place and skips the 4 characters of ".tmp" behind them. It
    // also creates the file, which reserves the name; the empty file stays on disk and is the
    // caller's to remove.
    const int fd = mkstemps(pattern.data(), 4);
    if (fd < 0) return {};
    close(fd);
    return fromUtf8(pattern);
}

bool PlatformLinux::isAdmin() {
    return geteuid() == 0;
}

int32_t PlatformLinux::processorCount() {
    return impl_->processorCount;
}

std::optional<size_t> PlatformLinux::processMemory() {
    // The process's private memory: anonymous resident pages plus what was swapped out.
    std::ifstream status("/proc/self/status");
    std::optional<size_t> anonymous, swapped;
    for (std::string line; std::getline(status, line);) {
        std::istringstream words(line);
        std::string key;
        size_t kib = 0;
        // Lines whose second word is not a number are passed over. "RssAnon: 2048 kB" gives 2048,
        // stored as 2,097,152 bytes.
        if (!(words >> key >> kib)) continue;
        if (key == "RssAnon:") anonymous = kib * 1024;
        if (key == "VmSwap:") swapped = kib * 1024;
    }
    // Without the anonymous part there is no answer, whereas a missing swap line counts as 0.
    if (!anonymous) return std::nullopt;
    return *anonymous + swapped.value_or(0);
}

// Gives the average load since the last stored sample, as a percentage of all processors together.
// The sample is shared by all callers, so each successful measurement also starts a new interval
// for the others.
std::optional<int32_t> PlatformLinux::processCpuUsage() {
    // Both samples under the lock: a caller that sampled before another stored its own would
    // subtract a larger CPU time from a smaller one.
    boost::mutex::scoped_lock lock(impl_->mutex);
    const auto cpu = pimpl<PlatformLinux>::processCpuNanoseconds();
    if (!cpu) return std::nullopt;
    const auto now = impl_->clock.now();
    const double elapsed = std::chrono::duration<double, std::nano>(now - impl_->lastSample).count();
    // With no time elapsed the division below has no meaning. The previous answer is returned and
    // the sample stays as it was.
    if (elapsed <= 0) return impl_->lastUsage;
    // Read on one thread, the process's CPU clock leaves out what other threads ran since their last
    // tick: a reading may lie below an earlier one of another thread.
    const uint64_t cpuTime = std::max(*cpu, impl_->lastCpu);
    // Four processors and 2 s of CPU time within 1 s give 500,000,000 ns here, and thus 50
    // percent. The subtraction is unsigned and relies on cpuTime being at least lastCpu.
    const uint64_t busy = (cpuTime - impl_->lastCpu) / static_cast<uint64_t>(impl_->processorCount);
    // The cap at elapsed holds the result at 100 or below, even if the two clocks disagree
    // slightly.
    const auto usage = static_cast<int32_t>(std::min(static_cast<double>(busy), elapsed) * 100 / elapsed);
    impl_->lastSample = now;
    impl_->lastCpu = cpuTime;
    impl_->lastUsage = usage;
    return usage;
}

ModuleHandle PlatformLinux::loadLibrary(const std::string& path) {
    if (path.empty()) return nullptr;
    // First the path made absolute against the working directory, then the system's search.
    std::string absolute = path;
    if (path.front() != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd)) absolute = std::string(cwd) + "/" + path;
    }
    // RTLD_NOW resolves the symbols at once, so a library with unresolved ones fails here and not
    // at a later call. Each successful load takes a reference that freeLibrary gives back.
    if (void* module = dlopen(absolute.c_str(), RTLD_NOW)) return module;
    return dlopen(path.c_str(), RTLD_NOW);
}

// dlclose reports success as 0; here 1 means success, and 0 means failure or a null module.
int32_t PlatformLinux::freeLibrary(ModuleHandle module) {
    return module && dlclose(module) == 0 ? 1 : 0;
}

void* PlatformLinux::procedureAddress(ModuleHandle module, const std::string& name) {
    return module ? dlsym(module, name.c_str()) : nullptr;
}

// No message box at this level: the text goes to standard error.
void PlatformLinux::showError(const std::string& text) {
    // The text is an argument and not the format, so percent signs in it are printed as they are.
    fprintf(stderr, "Error: %s\n", text.c_str());
}

void PlatformLinux::showInformation(const std::string& text) {
    fprintf(stderr, "%s\n", text.c_str());
}

uint32_t PlatformLinux::currentThreadId() {
    return current_thread_id();
}

bool PlatformLinux::setThreadPriority(uint32_t threadId, int32_t level) {
    return set_thread_priority(threadId, level);
}

bool PlatformLinux::threadIdsEqual(uint32_t a, uint32_t b) {
    return a == b;
}

uint32_t PlatformLinux::currentProcessId() {
    return static_cast<uint32_t>(getpid());
}

bool PlatformLinux::isProcessAlive(uint32_t processId) {
    // 0 and values that turn negative as pid_t would address process groups.
    if (processId == 0 || processId > INT32_MAX) return false;
    // Signal 0 delivers nothing and only checks the target. EPERM means the process exists but may
    // not be signalled by this user. A child that has ended but is not yet reaped still counts as
    // alive.
    return kill(static_cast<pid_t>(processId), 0) == 0 || errno == EPERM;
}

double PlatformLinux::milliseconds() {
    return std::chrono::duration<double, std::milli>(impl_->clock.now().time_since_epoch()).count();
}

void PlatformLinux::sleep(uint32_t milliseconds) {
    impl_->clock.sleepFor(std::chrono::milliseconds(milliseconds));
}

// On a miss, out keeps its old value; extensionFromMimeType does the same.
bool PlatformLinux::mimeTypeFromExtension(const std::string& extension, std::string& out) {
    const auto type = impl_->mime.typeOfExtension(extension);
    if (type) out = *type;
    return type.has_value();
}

bool PlatformLinux::extensionFromMimeType(const std::string& mimeType, std::string& out) {
    const auto extension = impl_->mime.extensionOfType(mimeType);
    if (extension) out = *extension;
    return extension.has_value();
}

// True means that the process was started, not that it succeeded: its exit status is dropped even
// with wait. The parameters have no effect on files that are not executable.
bool PlatformLinux::shellOpen(const std::string& file, const std::string& parameters, bool /*visible*/,
                              bool wait) {
    // An executable runs with the parameters; any other file opens with the desktop's default
    // application.
    std::vector<std::string> arguments;
    if (isExecutableFile(file)) {
        arguments.push_back(file);
        for (auto& word : splitParameters(parameters)) arguments.push_back(std::move(word));
    } else {
        arguments = {"xdg-open", file};
    }
    std::vector<char*> argv;
    // The pointers refer to the strings inside arguments, so that vector must not change until the
    // spawn is done. The closing null marks the end of the list.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, hence the comparison with 0.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    if (wait) {
        waitForChild(pid);
    } else {
        // The thread outlives this call, so it holds its own copy of the pid. Without a wait the
        // ended child would stay as a zombie.
        std::thread([pid] { waitForChild(pid); }).detach();  // reaps the child when it ends
    }
    return true;
}

FILE* PlatformLinux::openFile(const std::wstring& path, const std::wstring& mode) {
    const std::string text = toUtf8(mode);
    // Creating and truncating have to happen through these flags, since fdopen neither creates nor
    // truncates a file.
    const int flags = openFlags(text);
    if (flags < 0) return nullptr;
    // Regular files only: a pipe or a device in the file's place must not hold the caller.
    std::error_code error;
    const int fd = os::openRegularFile(toUtf8(path), flags, error);
    if (fd < 0) {
        // Passes the reason on through errno, where lastErrorText looks for it.
        errno = error.value();
        return nullptr;
    }
    FILE* file = fdopen(fd, text.c_str());
    // The stream takes over the descriptor only if fdopen succeeds; otherwise it would leak.
    if (file == nullptr) ::close(fd);
    return file;
}

FILE* PlatformLinux::openFile(const std::string& path, const std::string& mode) {
    return openFile(fromUtf8(path), fromUtf8(mode));
}

// After this call the stream must not be used again, even if the result is false.
bool PlatformLinux::closeFile(FILE* file) {
    return file && fclose(file) == 0;
}

// With an element size of 1 the result counts bytes. Fewer than size means the end of the file or
// an error, and isEndOfFile tells which.
size_t PlatformLinux::readFile(FILE* file, void* buffer, uint32_t size) {
    return file ? fread(buffer, 1, size, file) : 0;
}

size_t PlatformLinux::writeFile(FILE* file, const void* data, uint32_t size) {
    return file ? fwrite(data, 1, size, file) : 0;
}

// The caller's origin 0, 1 or 2 is translated by table, so it does not depend on the system's own
// constants. Others are refused before the table is indexed.
bool PlatformLinux::seekFile(FILE* file, int64_t offset, int32_t origin) {
    static constexpr int kOrigins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (!file || origin < 0 || origin > 2) return false;
    return fseeko(file, static_cast<off_t>(offset), kOrigins[origin]) == 0;
}

int64_t PlatformLinux::tellFile(FILE* file) {
    return file ? static_cast<int64_t>(ftello(file)) : -1;
}

bool PlatformLinux::flushFile(FILE* file) {
    return file && fflush(file) == 0;
}

// Becomes true only after a read has met the end; standing at the end after a seek is not enough.
bool PlatformLinux::isEndOfFile(FILE* file) {
    return file && feof(file) != 0;
}

bool PlatformLinux::fileTimes(FILE* file, DateTime* creation, DateTime* modification, DateTime* access) {
    if (!file) return false;
    struct statx st {};
    // The empty path with AT_EMPTY_PATH makes statx describe the open descriptor itself, so the
    // answer holds even if the file was renamed meanwhile.
    if (statx(fileno(file), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return false;
    // Not every file system records the creation time; the last status change stands in for it.
    const auto created = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : st.stx_ctime.tv_sec;
    // Each pointer may be null when the caller does not need that time. Fractions of a second are
    // dropped.
    if (creation) *creation = fromEpochSeconds(created);
    if (modification) *modification = fromEpochSeconds(st.stx_mtime.tv_sec);
    if (access) *access = fromEpochSeconds(st.stx_atime.tv_sec);
    return true;
}

}  // namespace zr::system
