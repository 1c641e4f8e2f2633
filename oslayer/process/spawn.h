#pragma once
// Child programs started with posix_spawn from an argument vector; no shell ever parses a command line.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace os {

// Where a child's standard streams go: a descriptor of the parent, or -1 for /dev/null. `output`
// takes standard output and standard error.
struct ChildStdio {
    int input = -1;
    int output = -1;
};

// One started program. The child runs in its own session with standard input, output and error on
// /dev/null (or the descriptors given) and no other descriptor of the parent, like a detached program
// without a console.
class ChildProcess {
  public:
    // Starts argv[0] (searched in PATH when it holds no '/') with the whole vector as its arguments and
    // the current environment, in `workingDirectory` when one is given (a relative argv[0] is then found
    // from there), with the standard streams `stdio` gives. On failure returns nothing and sets `error`.
    static std::optional<ChildProcess> start(const std::vector<std::string>& argv, std::error_code& error,
                                             const std::string& workingDirectory = {}, ChildStdio stdio = {});

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child that was not waited for is left to a reaper thread, so that it never stays a zombie.
    ~ChildProcess();

    // Waits for the end of the program and answers its exit code (128 + the signal number when a signal
    // ended it). With a timeout, nothing when the program still runs after it.
    std::optional<int> wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // Ends the program with SIGKILL and reaps it.
    void kill();

    pid_t pid() const { return pid_; }

  private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    void release();

    pid_t pid_ = -1;
};

// Runs a program to its end and answers its exit code; nothing when it could not be started or, with a
// timeout, did not end in time (it is killed then).
std::optional<int> runProgram(const std::vector<std::string>& argv,
                              std::optional<std::chrono::milliseconds> timeout = std::nullopt);

}  // namespace os
