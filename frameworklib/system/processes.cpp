/*
 * Starts child programs and builds the system commands that set an IPv4 address, restart the
 * machine or switch it off. SetIpAddress has IpAddressCommands check its input and build the whole
 * command list before the first command runs. Those commands and the shutdown requests go through
 * runSystemCommand, which uses the replaceable runner if one is set and RunProcess otherwise. The
 * runner is the only shared state and is guarded by a mutex.
 */
#include "frameworklib/system/processes.h"

#include <arpa/inet.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "oslayer/process/spawn.h"

namespace {

std::mutex runnerMutex;
// A function-local static is built on first use, so the runner can be set even during the start-up
// of other static objects. Callers hold runnerMutex.
SystemCommandRunner& runnerOverride() {
    static SystemCommandRunner runner;
    return runner;
}

int32_t runSystemCommand(const std::vector<std::string>& argv) {
    // The runner is copied under the lock and called outside it, so a long command does not block
    // SetSystemCommandRunner, and a runner may itself replace the runner.
    SystemCommandRunner runner;
    {
        std::lock_guard lock(runnerMutex);
        runner = runnerOverride();
    }
    return runner ? runner(argv) : RunProcess(argv, true);
}

std::optional<uint32_t> ipv4(const std::string& text) {
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
    // Host byte order puts the first octet in the top bits, which the count of leading ones in
    // prefixLength relies on.
    return ntohl(address.s_addr);
}

// Prefix length of a contiguous network mask; nothing for any other mask.
std::optional<int> prefixLength(const std::string& mask) {
    const std::optional<uint32_t> bits = ipv4(mask);
    if (!bits) return std::nullopt;
    const int ones = std::countl_one(*bits);
    if (ones < 32 && (*bits << ones) != 0) return std::nullopt;
    return ones;
}

// A network interface name as the kernel accepts it, which also cannot pass for an option.
bool validAdapterName(const std::string& name) {
    // Linux holds interface names in 16 bytes including the terminator, hence at most 15
    // characters.
    if (name.empty() || name.size() > 15 || name == "." || name == ".." || name.front() == '-') return false;
    for (const char c : name) {
        if (c == '/' || c == ':' || static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

int32_t RunProcess(const std::vector<std::string>& argv, bool wait) {
    std::error_code error;
    std::optional<os::ChildProcess> child = os::ChildProcess::start(argv, error);
    if (!child) return kRunProcessFailed;
    if (!wait) return 0;
    // A wait that yields no exit code gives the same answer as a failed start.
    return child->wait().value_or(kRunProcessFailed);
}

void SetSystemCommandRunner(SystemCommandRunner runner) {
    std::lock_guard lock(runnerMutex);
    runnerOverride() = std::move(runner);
}

std::optional<std::vector<std::vector<std::string>>> IpAddressCommands(const std::string& adapter,
                                                                       const std::string& address,
                                                                       const std::string& mask,
                                                                       const std::string& gateway) {
    if (!validAdapterName(adapter)) return std::nullopt;
    // The flush comes first so that the adapter's old addresses do not remain beside the new one.
    std::vector<std::vector<std::string>> commands{{"ip", "address", "flush", "dev", adapter}};
    if (address == "dhcp") {
        commands.push_back({"dhclient", adapter});
        return commands;
    }
    const std::optional<int> prefix = prefixLength(mask);
    if (!ipv4(address) || !prefix || (gateway != "none" && !ipv4(gateway))) return std::nullopt;
    commands.push_back({"ip", "address", "add", address + "/" + std::to_string(*prefix), "dev", adapter});
    if (gateway != "none")
        commands.push_back({"ip", "route", "replace", "default", "via", gateway, "dev", adapter});
    return commands;
}

bool SetIpAddress(const std::string& adapter, const std::string& address, const std::string& mask,
                  const std::string& gateway) {
    const auto commands = IpAddressCommands(adapter, address, mask, gateway);
    if (!commands) return false;
    for (const std::vector<std::string>& command : *commands) {
        // Stops at the first failure; the effects of commands already run remain.
        if (runSystemCommand(command) != 0) return false;
    }
    return true;
}

bool ShutdownWindows(ShutdownMode mode) {
    return runSystemCommand({"systemctl", mode == ShutdownMode::Reboot ? "reboot" : "poweroff"}) == 0;
}

bool RebootSystem() {
    return ShutdownWindows(ShutdownMode::Reboot);
}

bool PowerOffSystem() {
    return ShutdownWindows(ShutdownMode::PowerOff);
}

void ExitProgram(int32_t exitCode) {
    // _Exit need not write out buffered stdio output, so it is flushed here first.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
