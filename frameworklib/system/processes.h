#pragma once
// Child programs and system commands of the framework's system helpers. Programs are started from an
// argument vector, never through a shell.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// RunProcess's answer for a program that could not be started.
constexpr int32_t kRunProcessFailed = -1234567890;

// Starts argv[0] (searched in PATH when it has no '/') detached from the terminal. With `wait`, waits
// for its end and answers its exit code (128 + the signal number when a signal ended it); without, 0 once
// it runs. kRunProcessFailed when it could not be started.
int32_t RunProcess(const std::vector<std::string>& argv, bool wait);

// Runs one system command (network setup, restart, power-off) to its end and answers its exit code. The
// system's runner is RunProcess with wait; tests replace it (null restores the system's).
using SystemCommandRunner = std::function<int32_t(const std::vector<std::string>& argv)>;
void SetSystemCommandRunner(SystemCommandRunner runner);

// The commands that give the adapter the IPv4 address, or DHCP when `address` is "dhcp" (mask and gateway
// then ignored). `gateway` is an address or "none". Nothing when the adapter name or an address is not
// valid, so no command is built from unchecked text.
std::optional<std::vector<std::vector<std::string>>> IpAddressCommands(const std::string& adapter,
                                                                       const std::string& address,
                                                                       const std::string& mask,
                                                                       const std::string& gateway);
// Runs those commands in order; true when every one of them ran and answered 0.
bool SetIpAddress(const std::string& adapter, const std::string& address, const std::string& mask,
                  const std::string& gateway);

enum class ShutdownMode { Reboot, PowerOff };
// Asks the system to restart or switch off; false when the request was refused (no right to do it).
bool ShutdownWindows(ShutdownMode mode);
bool RebootSystem();
bool PowerOffSystem();

// Ends the process with the exit code at once, without running destructors.
[[noreturn]] void ExitProgram(int32_t exitCode);
