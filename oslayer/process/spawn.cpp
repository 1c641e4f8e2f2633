/*
 * Starts programs with posix_spawnp and collects their exit status, so that ended children do not
 * stay zombies. ChildProcess::start builds the attributes and file actions in a SpawnSetup and
 * returns an object whose only state is the pid. wait, kill and release all collect the child
 * through reap and then give up the pid by setting it to -1, which is also the moved-from state. A
 * pid must not be used after reaping, because the system may give it to another process.
 */
#include "oslayer/process/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace os {
namespace {

// posix_spawn's attribute and file-action records, released on every path.
class SpawnSetup {
  public:
    SpawnSetup() {
        posix_spawnattr_init(&attr_);
        posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Own session, default signal handling, nothing blocked, standard streams on /dev/null (or the
    // given descriptors), every other descriptor closed, and the working directory when one is given.
    int prepare(const std::string& workingDirectory, ChildStdio stdio) {
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        // A signal mask and ignored signals survive exec, so without these flags the child would
        // inherit whatever the calling thread blocks and the process ignores.
        int rc = posix_spawnattr_setflags(
            &attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (rc == 0) rc = posix_spawnattr_setsigmask(&attr_, &none);
        if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr_, &all);
        if (rc == 0)
            rc = stdio.input >= 0 ? posix_spawn_file_actions_adddup2(&actions_, stdio.input, 0)
                                  : posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
        if (rc == 0)
            rc = stdio.output >= 0 ? posix_spawn_file_actions_adddup2(&actions_, stdio.output, 1)
                                   : posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
        // File actions run in the order they were added: standard error copies descriptor 1 once
        // that is in place, and the closing from 3 up comes after the given descriptors have been
        // duplicated.
        if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions_, 1, 2);
        if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        if (rc == 0 && !workingDirectory.empty())
            rc = posix_spawn_file_actions_addchdir_np(&actions_, workingDirectory.c_str());
        return rc;
    }

    const posix_spawnattr_t* attr() const { return &attr_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

  private:
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::optional<int> reap(pid_t pid, int flags) {
    int status = 0;
    for (;;) {
        const pid_t rc = ::waitpid(pid, &status, flags);
        if (rc == pid) return exitCodeOf(status);
        if (rc == 0) return std::nullopt;  // still running (WNOHANG)
        if (errno != EINTR) return -1;     // not our child any more: nothing to report
    }
}

// Waits until the child can be reaped or the timeout passes; true when it has ended.
bool waitForEnd(pid_t pid, std::chrono::milliseconds timeout) {
    // A pidfd becomes readable when the process ends, and polling it does not reap, so the exit
    // status is still there for reap.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        int rc;
        do {
            rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
        } while (rc < 0 && errno == EINTR);
        ::close(fd);
        return rc > 0;
    }
    // Kernels without pidfd: look every few milliseconds until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the child to be reaped later. A failing waitid also counts as ended: the
        // reap that follows then answers instead of this loop running on.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
        if (info.si_pid == pid) return true;
        // Checked after the look at the child, so a zero timeout still notices one that has
        // already ended.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

std::optional<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, std::error_code& error,
                                                const std::string& workingDirectory, ChildStdio stdio) {
    error.clear();
    if (argv.empty() || argv.front().empty()) {
        error = std::make_error_code(std::errc::invalid_argument);
        return std::nullopt;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers refer to the caller's strings, which outlive the spawn call; the cast only
    // satisfies its parameter type.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    SpawnSetup setup;
    int rc = setup.prepare(workingDirectory, stdio);
    pid_t pid = -1;
    if (rc == 0) rc = ::posix_spawnp(&pid, args[0], setup.actions(), setup.attr(), args.data(), environ);
    // The spawn functions return the error number instead of setting errno, so a failure in
    // prepare and one in the spawn itself are both reported here.
    if (rc != 0) {
        error = std::error_code(rc, std::generic_category());
        return std::nullopt;
    }
    return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) {
    other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    release();
}

// Gives up the child without blocking the caller. One that has already ended is reaped on the
// spot; otherwise a detached thread waits for it, with its own copy of the pid because this object
// may be gone by then.
void ChildProcess::release() {
    if (pid_ <= 0) return;
    const pid_t pid = pid_;
    pid_ = -1;
    if (reap(pid, WNOHANG)) return;
    std::thread([pid] { reap(pid, 0); }).detach();
}

std::optional<int> ChildProcess::wait(std::optional<std::chrono::milliseconds> timeout) {
    if (pid_ <= 0) return std::nullopt;
    // On a time-out the pid is kept, so the caller can wait again or kill the child.
    if (timeout && !waitForEnd(pid_, *timeout)) return std::nullopt;
    const std::optional<int> code = reap(pid_, 0);
    pid_ = -1;
    return code;
}

void ChildProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // SIGKILL cannot be caught, so this blocking reap normally ends soon; until it does, the pid
    // still belongs to this child.
    reap(pid_, 0);
    pid_ = -1;
}

std::optional<int> runProgram(const std::vector<std::string>& argv,
                              std::optional<std::chrono::milliseconds> timeout) {
    std::error_code error;
    std::optional<ChildProcess> child = ChildProcess::start(argv, error);
    if (!child) return std::nullopt;
    std::optional<int> code = child->wait(timeout);
    // A started child gives no code only when the time ran out; a reap that failed gives -1, which
    // counts as a code.
    if (!code) child->kill();
    return code;
}

}  // namespace os
