// The start-up and end of the process: ZRFapp::InitInstance and its steps.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

#include "corelib/core_init.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/system/processes.h"
#include "frameworklib/system/write_filter.h"
#include "oslayer/fs/paths.h"
#include "oslayer/process/single_instance.h"
#include "oslayer/time/clock.h"

namespace {

constexpr const char* kFrameworkVersionName = "ZR Framework";
constexpr const char* kFrameworkVersion = "2.3.5";

// Network stack start: errors that are retried, how often and how far apart.
constexpr int kNetworkInProgress = 10036;
constexpr int kNetworkNotReady = 10091;
constexpr int kNetworkCalls = 5;
constexpr std::chrono::milliseconds kNetworkRetryPause{500};

constexpr int32_t kFrameworkErrorFlags = 0x20;

struct FrameworkError {
    int32_t code;
    const char* text;
};
constexpr FrameworkError kFrameworkErrors[] = {
    {kMessageErrorCode, "$m"},
    {901, "Shared Object Not Found!|$m"},
    {902, "Shared Object Type Mismatch!|$m"},
    {903, "Shared Object Bad Access!|$m"},
    {904, "$m|Queue Overrun!"},
    {905, "$m|Connection Lost!"},
};

bool CoreInitialize(bool debugMemory) {
    try {
        return zr::core_initialize(debugMemory ? zr::kCoreDebugMemory : 0);
    } catch (const std::exception& e) {
        LogPrintf(GetLog(), 0, "core_initialize: %s", e.what());
        return false;
    }
}

// Copies the new fonts of "Fonts" into the system's fonts folder, never over an existing file, and
// commits each copy. True when at least one font was installed.
bool InstallFonts() {
    const std::filesystem::path executableFolder = std::filesystem::path(ZRFapp::ModulePath()).parent_path();
    std::error_code ec;
    std::filesystem::current_path(executableFolder, ec);
    const std::filesystem::path systemFonts = os::mapDrivePath("C:/Windows/Fonts");
    bool installed = false;
    for (const auto& entry : std::filesystem::directory_iterator("Fonts", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.front() == '.' || entry.is_directory(ec)) continue;
        const std::filesystem::path copy = systemFonts / name;
        if (!std::filesystem::copy_file(entry.path(), copy, std::filesystem::copy_options::none, ec))
            continue;
        CommitFile(copy.string());
        installed = true;
    }
    return installed;
}

// Whether an argument after the program name holds `option`, also inside a longer argument.
bool ArgumentsContain(const std::vector<std::string>& arguments, std::string_view option) {
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (arguments[i].find(option) != std::string::npos) return true;
    return false;
}

}  // namespace

int ZRFapp::InitInstance() {
    if (!StartUp()) return 0;
    return EndInstance(AppRun());
}

bool ZRFapp::StartUp() {
    ZRFlog* const log = GetLog();
    if (!CoreInitialize(ArgumentsContain(rawArguments_, "-debug_memory")))
        LogPrintf(log, 0, "core initialization failed!");
    if (!InitWriteFilter()) LogPrintf(log, 0, "framework initialization failed!");

    std::vector<const char*> argv;
    for (const std::string& argument : rawArguments_) argv.push_back(argument.c_str());
    if (argv.empty()) argv.push_back(exeName.c_str());
    ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    LogPrintf(log, 0, "%s started, pid %d, command line \"%s\"", exeName.c_str(), static_cast<int>(getpid()),
              CommandLineText().c_str());
    AddVersion(kFrameworkVersionName, kFrameworkVersion);
    // No screen saver to turn off here: the operator panel keeps the display awake itself.

    // One lock per executable path; the first instance holds it for its whole life.
    instanceLock_ = std::make_unique<os::SingleInstanceLock>(ModulePath());
    if (!instanceLock_->tryAcquire() && CommandLineContains("-run_once")) {
        LogPrintf(log, 0, "Another instance is running: ending (-run_once)");
        return false;
    }

    if (EmbeddedWindows() && InstallFonts()) {
        LogPrintf(log, 0, "Fonts installed: restarting the system");
        RebootSystem();
        return false;
    }

    NetworkStartup();

    accounts.LoadAccounts();
    LogPrintf(log, 0, "Accounts: %d administrators, %d users", accounts.AdminCount(), accounts.UserCount());
    if (languages.LoadLanguages())
        LogPrintf(log, 0, "Languages: %d", languages.LanguageCount());
    else
        LogPrintf(log, 0, "Languages.csv not found");
    RegisterFrameworkErrors();
    if (registerAxisErrors) registerAxisErrors(errors);
    LogPrintf(log, 0, "Start-up done, running the application");
    return true;
}

int ZRFapp::NetworkStartup() {
    // Linux sockets need no start; the retry rule stays for the start function a test gives.
    const std::function<int()> start = startup.startNetwork ? startup.startNetwork : [] { return 0; };
    int code = start();
    for (int calls = 1; (code == kNetworkInProgress || code == kNetworkNotReady) && calls < kNetworkCalls;
         ++calls) {
        Clock().sleepFor(kNetworkRetryPause);
        code = start();
    }
    if (code != 0) LogPrintf(GetLog(), 0, "Network interface error: %d", code);
    return code;
}

void ZRFapp::RegisterFrameworkErrors() {
    for (const FrameworkError& e : kFrameworkErrors)
        errors.RegisterError(ErrorOwner::System(), kNoAxis, e.code, 0, 0, 0, e.text, kFrameworkErrorFlags);
}

int ZRFapp::EndInstance(int code) {
    ZRFlog* const log = GetLog();
    LogPrintf(log, 0, "Application ended with code %d", code);
    // Saved before the log stops, so that a failed save is still written to the log.
    const bool saved = ZRFparm::Save(true);
    if (!saved) {
        LogPrintf(log, 0, "Parameters could not be saved!");
        // Also where the operator's terminal or the service manager sees it, whatever became of the log.
        std::fprintf(stderr, "%s: parameters could not be saved\n", exeName.c_str());
    }
    const int exitCode = saved || code == kExitRelaunch ? code : kExitSaveFailed;
    if (code == kExitRelaunch) LogPrintf(log, 0, "Relaunching %s", exeName.c_str());
    LogPrintf(log, 0, "Exit code %d", exitCode);
    log->Stop();

    if (code == kExitRelaunch) Relaunch();  // returns only when the new program could not be started
    if (code == kExitDelayed) Clock().sleepFor(kExitDelay);
    ShutdownWriteFilter();
    zr::core_finalize();
    return exitCode;
}

void ZRFapp::Relaunch() {
    std::vector<std::string> argv{exeName};
    argv.insert(argv.end(), Arguments().begin(), Arguments().end());
    // The new program takes the single-instance lock itself, also under "-run_once".
    instanceLock_.reset();
    if (startup.relaunch) {
        startup.relaunch(argv);
        return;
    }
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::fflush(nullptr);
    execv("/proc/self/exe", args.data());
    std::fprintf(stderr, "%s: relaunch failed: %s\n", exeName.c_str(), std::strerror(errno));
}
