#pragma once
// The settings and the accounts: the login, the accounts, the ink set's modes, the clock and the
// network ports.
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

namespace printer {

// Who is logged in: the name and access level (0: nobody), and whether through the web access page.
struct Login {
    std::string name;
    int level = 0;
    bool remote = false;
};

class SettingsView {
  public:
    virtual ~SettingsView() = default;

    // The settings pages: the login; whether an account has the name; whether `file` is a replacement
    // administrators file that is intact and newer than the accounts loaded; whether the ink set allows
    // the dual-CMYK mode; whether the system keeps its clock in UTC and lets the panel set it (an
    // embedded system); the calendar time.
    virtual Login CurrentLogin() const = 0;
    virtual bool AccountExists(const std::string& name) const = 0;
    virtual bool IsNewerAdminsFile(const std::filesystem::path& file) const = 0;
    virtual bool DualCmykPossible() const = 0;
    virtual bool EmbeddedSystem() const = 0;
    virtual std::chrono::system_clock::time_point Now() const = 0;
    // The logged-in operator's access level (0 … 5).
    virtual int AccessLevel() const = 0;
};

class SettingsCommands {
  public:
    virtual ~SettingsCommands() = default;

    // The settings pages. Accounts: an administrator (else a user) account added and the files saved
    // (0, or the account error's code); the named account's password replaced and saved (false when no
    // account has the name); the administrators replaced by those of a newer intact file and saved. The
    // waveforms scanned again, a changed dual-CMYK possibility becoming the mode. The counters saved (false
    // when not written). The RIP ports started again on the network settings. The system clock set (the
    // system's refusal as the error).
    virtual int AddAccount(bool admin, const std::string& name, const std::string& password,
                           const std::string& confirm, int level) = 0;
    virtual bool SetPassword(const std::string& name, const std::string& password) = 0;
    virtual bool ReplaceAdmins(const std::filesystem::path& file) = 0;
    virtual void ScanInkSet() = 0;
    virtual bool SaveCounters() = 0;
    virtual void RestartPorts() = 0;
    virtual std::error_code SetSystemClock(std::chrono::system_clock::time_point time) = 0;
};

}  // namespace printer
