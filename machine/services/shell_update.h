#pragma once
// The operator shell program's update at boot: a newer shell in "C:/Updates" replaces the installed
// one in "C:/ZR-Shell", with the write filter off, and the system restarts.
#include <cstdint>
#include <functional>

struct ShellUpdateServices {
    std::function<bool()> embedded;  // the system is an embedded edition (else nothing happens)
    std::function<bool()> writeFilterEnabled;
    std::function<bool()> disableWriteFilter;
    std::function<bool()> enableWriteFilter;
    std::function<void()> enableShellService;  // the shell's service set to start with the system
    std::function<void()> rebootAndExit;       // restarts the system and ends the process with code 0

    // The system's own: the write filter of the framework, RebootSystem and ExitProgram(0). The
    // shell's service has no counterpart on this system: logged.
    static ShellUpdateServices System();
};

enum class ShellUpdateResult {
    kNothing,         // not embedded, a version unknown, or the installed shell is not older
    kFilterDisabled,  // the write filter was on: turned off, restart; the update comes at the next boot
    kUpdated,         // the new shell is installed, restart
    kFailed,          // the copy failed: the old shell is kept in place, no restart
};

// `installedVersion` receives the version of the installed shell (0 when unknown). The services'
// rebootAndExit does not return on a real system; in tests it does and the result tells what happened.
ShellUpdateResult UpdateShellProgram(uint32_t* installedVersion, const ShellUpdateServices& services);
