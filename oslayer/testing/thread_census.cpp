// The thread census of the sanitizer test runs, linked into every test program of those builds.
//
// A test case that starts no thread, no other process and installs no signal handler cannot race, so
// the ThreadSanitizer run may leave it to the AddressSanitizer run (test.sh --tsan-threaded):
// - In the AddressSanitizer build, with KOA_THREAD_CENSUS_RECORD=<file>, each test process that ends
//   normally appends one line to the file: "threads <case>" if it started a thread or a process or set a
//   signal handler, "none <case>" if not. <case> is the case its --gtest_filter names. A process that
//   crashes or ends by _exit records nothing.
// - In the ThreadSanitizer build, with KOA_THREAD_CENSUS_SKIP=<file>, a test process whose case the file
//   records only as "none" reports it skipped and ends before it runs. A case the file does not name
//   runs: new and changed tests are never left out unless recorded.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/single_threaded.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

// The case this process runs: the value of its --gtest_filter argument ("" if none).
std::string CaseOfThisProcess() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr std::string_view kFilter = "--gtest_filter=";
    for (size_t at = 0; at < all.size();) {
        const size_t end = std::min(all.find('\0', at), all.size());
        const std::string_view arg(all.data() + at, end - at);
        if (arg.substr(0, kFilter.size()) == kFilter) return std::string(arg.substr(kFilter.size()));
        at = end + 1;
    }
    return {};
}

#ifdef KOA_THREAD_CENSUS_RECORDS

// Set by the stand-ins below: the process started another process or set a signal handler.
std::atomic<bool> startedOthers{false};

// The next definition of a function this file stands in front of (the sanitizer's, then the C library's).
template <class F>
F Next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

struct Recorder {
    ~Recorder() {
        const char* file = std::getenv("KOA_THREAD_CENSUS_RECORD");
        const std::string name = CaseOfThisProcess();
        if (!file || !*file || name.empty()) return;
        // The C library clears its flag for good when the process starts its first thread.
        const bool threads = startedOthers || !__libc_single_threaded;
        const std::string line = (threads ? "threads " : "none ") + name + "\n";
        // One write of one line to a file opened for appending: lines of parallel processes never mix.
        const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return;
        [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
        ::close(fd);
    }
} recorder;

#else

struct Skipper {
    Skipper() {
        const char* file = std::getenv("KOA_THREAD_CENSUS_SKIP");
        const std::string name = CaseOfThisProcess();
        if (!file || !*file || name.empty()) return;
        std::ifstream in(file);
        bool none = false;
        for (std::string line; std::getline(in, line);) {
            if (line == "threads " + name) return;
            none = none || line == "none " + name;
        }
        if (!none) return;
        std::printf("[  SKIPPED ] %s: started no thread, process or signal handler under AddressSanitizer\n",
                    name.c_str());
        std::fflush(stdout);
        ::_exit(0);
    }
} skipper;

#endif

}  // namespace

#ifdef KOA_THREAD_CENSUS_RECORDS

extern "C" {

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
    startedOthers = true;
    static const auto next = Next<decltype(&posix_spawn)>("posix_spawn");
    return next(pid, path, actions, attributes, argv, envp);
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
    startedOthers = true;
    static const auto next = Next<decltype(&posix_spawnp)>("posix_spawnp");
    return next(pid, file, actions, attributes, argv, envp);
}

pid_t fork() {
    startedOthers = true;
    static const auto next = Next<decltype(&fork)>("fork");
    return next();
}

int sigaction(int signal, const struct sigaction* action, struct sigaction* previous) {
    if (action && action->sa_handler != SIG_DFL && action->sa_handler != SIG_IGN) startedOthers = true;
    static const auto next = Next<decltype(&sigaction)>("sigaction");
    return next(signal, action, previous);
}

sighandler_t signal(int signal, sighandler_t handler) {
    if (handler != SIG_DFL && handler != SIG_IGN) startedOthers = true;
    static const auto next = Next<decltype(&::signal)>("signal");
    return next(signal, handler);
}

}  // extern "C"

#endif
