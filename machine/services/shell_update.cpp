/*
 * Replaces the installed shell by a newer one from the updates folder on embedded systems, spread
 * over restarts because of the write filter. If the filter is on, the first run only switches it
 * off and reboots. The next run finds it off, swaps the files in InstallShell, switches the filter
 * on and reboots again. After that the versions are equal and nothing more happens.
 */
#include "machine/services/shell_update.h"

#include <filesystem>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/system/processes.h"
#include "frameworklib/system/versions.h"
#include "frameworklib/system/write_filter.h"
#include "oslayer/fs/paths.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUpdate = "C:/Updates/ZR-Shell.exe";
constexpr const char* kInstalled = "C:/ZR-Shell/ZR-Shell.exe";
constexpr const char* kOld = "C:/ZR-Shell/ZR-Shell.old";
constexpr const char* kVersionKey = "InstallerVersion ";

int LogSource() {
    static const int source = RegisterLogSource(GetLog(), "MainApp");
    return source;
}

// Copies the update beside the installed shell under a temporary name, then swaps it in; the old
// shell is kept as ".old". False with the old shell back in place when any step failed.
bool InstallShell(const fs::path& update, const fs::path& installed, const fs::path& old) {
    // The copy lies in the target's own folder, so the swap needs only renames and a failed copy
    // leaves the installed shell untouched.
    const fs::path temporary = installed.string() + ".new";
    std::error_code ec;
    fs::remove(old, ec);
    fs::copy_file(update, temporary, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        // Logged before the clean-up, because remove overwrites ec.
        LogPrintf(GetLog(), LogSource(), "shell update not copied: %s", ec.message().c_str());
        fs::remove(temporary, ec);
        return false;
    }
    CommitFile(temporary.string());
    fs::rename(installed, old, ec);
    if (!ec) fs::rename(temporary, installed, ec);
    if (!ec) return true;
    LogPrintf(GetLog(), LogSource(), "shell update not installed: %s", ec.message().c_str());
    std::error_code ignored;
    // The installed file is missing only if the first rename worked and the second failed; then
    // the old shell moves back. If the first one failed, it never left its place.
    if (!fs::exists(installed, ignored)) fs::rename(old, installed, ignored);
    fs::remove(temporary, ignored);
    return false;
}

}  // namespace

ShellUpdateServices ShellUpdateServices::System() {
    return {EmbeddedWindows,
            IsWriteFilterEnabled,
            DisableWriteFilter,
            EnableWriteFilter,
            [] { LogPrintf(GetLog(), LogSource(), "shell service start: not available on this system"); },
            [] {
                RebootSystem();
                ExitProgram(0);
            }};
}

ShellUpdateResult UpdateShellProgram(uint32_t* installedVersion, const ShellUpdateServices& services) {
    // Set first, so that a system that is not embedded reports 0.
    if (installedVersion) *installedVersion = 0;
    if (!services.embedded()) return ShellUpdateResult::kNothing;
    const fs::path update = os::mapDrivePath(kUpdate);
    const fs::path installed = os::mapDrivePath(kInstalled);
    const uint32_t newVersion = FindVersionInFile(update.string(), kVersionKey);
    const uint32_t oldVersion = FindVersionInFile(installed.string(), kVersionKey);
    if (installedVersion) *installedVersion = oldVersion;
    // Equal versions count as nothing to do; without that, each start would install and reboot
    // again.
    if (newVersion == 0 || oldVersion == 0 || oldVersion >= newVersion) return ShellUpdateResult::kNothing;
    if (services.writeFilterEnabled()) {
        services.disableWriteFilter();
        services.rebootAndExit();
        return ShellUpdateResult::kFilterDisabled;
    }
    services.enableShellService();
    if (!InstallShell(update, installed, os::mapDrivePath(kOld))) return ShellUpdateResult::kFailed;
    services.enableWriteFilter();
    services.rebootAndExit();
    return ShellUpdateResult::kUpdated;
}
