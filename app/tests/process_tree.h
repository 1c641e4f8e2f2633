#pragma once
// The processes a test started and what they started, from /proc: a process's parent, its children and
// its command line.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace process_tree {

// The parent of a process, from /proc; nothing once it is gone.
inline std::optional<pid_t> ParentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    const size_t end = stat.rfind(')');
    if (end == std::string::npos) return std::nullopt;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + end + 1, " %c %d", &state, &parent) != 2) return std::nullopt;
    return static_cast<pid_t>(parent);
}

// The command line of a process, its arguments separated by spaces, and its state.
inline std::string CommandLineOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string line;
    std::getline(in, line);
    std::replace(line.begin(), line.end(), '\0', ' ');
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string state;
    std::getline(stat, state);
    return std::to_string(pid) + " " + line + " [" + state.substr(state.rfind(')') + 2, 1) + "]";
}

inline std::set<pid_t> ChildrenOf(pid_t parent) {
    std::set<pid_t> children;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (ParentOf(pid) == parent) children.insert(pid);
    }
    return children;
}

// Waits up to `wait` for the processes to be gone, reaping what ends as this process's child (a
// subreaper's orphan ends as its zombie, possibly only after whoever killed it has moved on).
inline void AwaitGone(const std::set<pid_t>& pids, std::chrono::milliseconds wait) {
    for (const auto end = std::chrono::steady_clock::now() + wait;;) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        const bool left =
            std::any_of(pids.begin(), pids.end(), [](pid_t pid) { return ParentOf(pid).has_value(); });
        if (!left || std::chrono::steady_clock::now() >= end) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Kills every child of this process but those kept, with what they leave to it (a subreaper's orphans
// become its children as their parents die), within a bounded number of rounds.
inline void KillChildren(const std::set<pid_t>& kept = {}) {
    for (int round = 0; round < 100; ++round) {
        std::set<pid_t> left = ChildrenOf(getpid());
        for (pid_t pid : kept) left.erase(pid);
        if (left.empty()) return;
        for (pid_t pid : left) kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
}

}  // namespace process_tree
