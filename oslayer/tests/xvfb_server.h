#pragma once
// A private Xvfb server for a test program, on the first display number from a given one that is free.
// Test programs run in parallel, so two of them may pick one number at once: the server that gets the
// number's lock serves it, the other one ends, and its test must not take the winner's server for its
// own (the winner stops it when its test ends). A server is ours only when the lock names our child.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "oslayer/process/spawn.h"

// Last: Xlib defines macros with common names.
#include <X11/Xlib.h>

namespace xvfb_test {

class XvfbServer {
  public:
    static constexpr std::chrono::milliseconds kBound{30000};

    static std::optional<std::string> Program() {
        for (const char* folder : {"/usr/bin", "/usr/local/bin"})
            if (std::filesystem::exists(std::string(folder) + "/Xvfb")) return std::string(folder) + "/Xvfb";
        return std::nullopt;
    }

    // Starts the server with the screen given ("WxHxD") on the first free number of [first, first + 100).
    // It does not reset when its last client leaves: a test connects, leaves and connects again.
    bool Start(int first, const std::string& screen) {
        const std::optional<std::string> program = Program();
        if (!program) return false;
        for (int n = first; n < first + 100; ++n) {
            if (OwnerOf(n)) continue;
            const std::vector<std::string> argv{
                *program, ":" + std::to_string(n), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
            std::error_code error;
            std::optional<os::ChildProcess> child = os::ChildProcess::start(argv, error);
            if (!child) return false;
            if (Serves(*child, n)) {
                server_ = std::move(child);
                name_ = ":" + std::to_string(n);
                return true;
            }
            child->kill();
        }
        return false;
    }

    // Ended with SIGTERM, the server removes its lock and socket; SIGKILL after the bound.
    ~XvfbServer() {
        if (!server_) return;
        ::kill(server_->pid(), SIGTERM);
        if (!server_->wait(kBound)) server_->kill();
    }

    const std::string& Name() const { return name_; }
    // The server's process; 0 when none was started.
    pid_t Pid() const { return server_ ? server_->pid() : 0; }

  private:
    // True once `child` answers on display n and holds its lock; false when it ended first (another
    // server holds the number) or another server answers there.
    static bool Serves(os::ChildProcess& child, int n) {
        const std::string name = ":" + std::to_string(n);
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Display* d = XOpenDisplay(name.c_str())) {
                XCloseDisplay(d);
                // Whoever answers holds the lock (it is written before the server listens).
                return OwnerOf(n) == child.pid();
            }
            if (child.wait(std::chrono::milliseconds(50))) return false;
        }
        return false;
    }

    // The running process whose lock holds display n, or nothing. A server that was killed leaves a
    // stale lock naming no process; the next server on that number replaces it. A lock that cannot be
    // read yet is taken.
    static std::optional<pid_t> OwnerOf(int n) {
        std::ifstream lock("/tmp/.X" + std::to_string(n) + "-lock");
        if (!lock) return std::nullopt;
        long pid = 0;
        if (!(lock >> pid) || pid <= 0) return pid_t(-1);
        if (::kill(pid_t(pid), 0) == 0 || errno == EPERM) return pid_t(pid);
        return std::nullopt;
    }

    std::optional<os::ChildProcess> server_;
    std::string name_;
};

}  // namespace xvfb_test
