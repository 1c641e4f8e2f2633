#pragma once
// The application object: exactly one object of a subclass of ZRFapp exists per process, defined by the
// program as a global object. Every other part of the program reaches it through ZRFapp::Instance.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frameworklib/app/accounts.h"
#include "frameworklib/app/error_registry.h"
#include "frameworklib/app/languages.h"
#include "frameworklib/app/parameters_backup.h"
#include "frameworklib/app/utilities.h"
#include "frameworklib/ui/zrf_graph.h"

namespace os {
class Clock;
class SingleInstanceLock;
}  // namespace os
class ZRFparm;

// Ticks per second of the performance counter that every elapsed-time measurement divides by
// (CLOCK_MONOTONIC in nanoseconds). Set by the application object's constructor.
extern int64_t PerfCounterFrequency;

class ZRFapp {
  public:
    // The command-line parser: each argument goes through ParseParam; flags of the form key=value are
    // kept in `options`.
    class ZRFCommandLineInfo {
      public:
        virtual ~ZRFCommandLineInfo() = default;
        // One argument; `isFlag` when it began with '-' or '/', which has been removed from `param`.
        virtual void ParseParam(const char* param, bool isFlag, bool isLast);

        std::map<std::string, std::string> options;  // a later key replaces the value of an earlier one
    };

    static constexpr size_t kExeNameLength = 31;
    static constexpr const char* kDefaultFrameworkPath = "../src/frameworklib/data";

    // Process-wide pointer to the one application object, set by its constructor.
    static ZRFapp* Instance;

    // Runs before main as part of the construction of the application's global object, so it uses
    // neither the core library nor the log.
    ZRFapp();
    virtual ~ZRFapp();
    ZRFapp(const ZRFapp&) = delete;
    ZRFapp& operator=(const ZRFapp&) = delete;

    // Exit codes of AppRun that InitInstance acts on.
    static constexpr int kExitRelaunch = -1;  // start the program again with the same arguments
    static constexpr int kExitDelayed = 1;    // wait kExitDelay before the exit
    static constexpr std::chrono::milliseconds kExitDelay{5000};
    // The process's exit code when the parameters could not be saved at the end (the I/O error code
    // of sysexits.h); it replaces AppRun's code, except a relaunch, which still happens.
    static constexpr int kExitSaveFailed = 74;

    // What the start-up reaches outside the process; tests replace them.
    struct StartupServices {
        os::Clock* clock = nullptr;  // null: the system clock (network retry pauses, the delayed exit)
        // Starts the network stack; 0 or an error code. Null: the system's, always ready on Linux.
        std::function<int()> startNetwork;
        // Replaces the process by a new run of the program with `argv`; returns only on failure.
        // Null: exec of the running executable.
        std::function<void(const std::vector<std::string>& argv)> relaunch;
        // Starts the boot thread detached; false when it could not be started. Null: a std::thread.
        std::function<bool(std::function<void()> body)> startThread;
    };

    // The start-up and end of the process (startup.cpp): core library, write filter, command line,
    // single instance, network stack, accounts, languages, error texts, AppRun, then parameters saved,
    // relaunch or delayed exit, core library ended. The result is the process exit code, for
    // ExitProgram (kExitSaveFailed when the final save failed); a relaunch that succeeds does not
    // return.
    virtual int InitInstance();

    // The application's operations, overridden by the program built on the framework.
    // Opens the windows, calls Boot, runs the user interface until it ends and returns the exit code.
    virtual int AppRun();
    // The body of the boot thread started by Boot.
    virtual void AppBootThread();
    // Creates the application's parameters; called by Boot before the boot thread starts.
    virtual void AppCreateParameters();
    // The error sink: true asks the raiser to post the record to the main panel.
    virtual bool SetError(ErrorRecord* record);
    // A packed backup of the application's settings (BuildBackup); null when it has none.
    virtual std::unique_ptr<ParametersBackup> AppCreateBackup();
    // The default backup file name (at most 39 characters, no extension) and the comma-separated
    // extensions, each with its dot; the first is used for writing. Returns 0.
    virtual int AppBackupFileTypes(std::string& name, std::string& extensions);
    // Restores a backup file; `selection` empty (everything) or one byte per entry, 0 = leave it out.
    // `error` receives the reason of a failure.
    virtual bool AppRestoreBackup(const std::filesystem::path& path, std::span<const uint8_t> selection,
                                  std::string& error);

    // Creates the framework's parameters and the application's, then starts the boot thread. Called
    // once on the UI thread when the main window exists. False when the boot thread could not be
    // started (logged): the application must then end with an error.
    bool Boot();
    // Posts UiCommandMessage(code, argument) to the main panel; false when the panel does not exist
    // (the command is lost). Any thread.
    static bool PostCommand(uint64_t code, int64_t argument);

    // --- Parameters backup (parameters_backup.cpp) ---
    // Packs the files of `rows` (path and title; the list ends at the first empty path). A file that
    // does not exist or cannot be read is left out. Null when the data does not compress into its room.
    static std::unique_ptr<ParametersBackup> BuildBackup(std::string_view name,
                                                         std::span<const BackupEntry> rows, os::Clock& clock);
    static std::unique_ptr<ParametersBackup> BuildBackup(std::string_view name,
                                                         std::span<const BackupEntry> rows);
    // Length of the file of a packed image.
    static int64_t GetBackupSize(const ParametersBackup& image);
    // Writes a packed image to a file, replacing it; false when it was not written whole.
    static bool WriteBackup(const std::filesystem::path& path, const ParametersBackup& image);
    // Reads a backup file (or an old-format parameter file) into an unpacked image; null with the reason
    // in `error`.
    static std::unique_ptr<ParametersBackup> ReadBackup(const std::filesystem::path& path,
                                                        std::string& error);
    // The same from a file's bytes in memory (a web upload).
    static std::unique_ptr<ParametersBackup> UnpackBackup(std::span<const uint8_t> bytes, std::string& error);
    // Writes the selected files of an unpacked image back to their paths and commits them; never
    // "admins.dat". An image whose list is not safe to write writes nothing ("<Invalid backup file
    // list>" in `error`). False when a file could not be written.
    static bool ExtractBackup(const ParametersBackup& image, std::span<const uint8_t> selection = {},
                              std::string* error = nullptr);

    // The process's arguments, program name first, as main received them; read by InitInstance.
    void SetCommandLine(int argc, const char* const* argv);
    // Full path of the running executable.
    static std::string ModulePath();

    // Passes every argument after the program name through commandLine->ParseParam and sets the
    // framework's flags: `noAuto`, `debugAuto`, `frameworkPath`.
    void ParseCommandLine(int argc, const char* const* argv);
    // Whether the command-line text holds `option` anywhere, also inside a longer argument.
    bool CommandLineContains(std::string_view option) const;
    // The arguments after the program name joined by single spaces.
    const std::string& CommandLineText() const { return commandLineText_; }
    // The application may make the effective command line longer (options implied by others) before
    // anything reads it; a relaunch still takes Arguments().
    void SetCommandLineText(std::string text) { commandLineText_ = std::move(text); }
    // The arguments after the program name, as given (for a relaunch with the same arguments).
    const std::vector<std::string>& Arguments() const { return arguments_; }

    // Reports a system error: the record goes to SetError and, when it accepts, to the main panel.
    bool RaiseError(int32_t code, int32_t sub1 = 0, int32_t sub2 = 0, int32_t sub3 = 0,
                    std::string_view customText = {});
    // Sets the version entry of a component; the first entry also becomes the log's version text.
    void AddVersion(std::string_view name, std::string_view version);

    // --- Fields, in the order of the application object ---
    LanguageTable languages;    // the language table, current language and "-check_localization"
    VersionList versions;       // component version list
    std::string machineName;    // set by the application in its run operation; empty until then
    std::string exeName;        // executable file name without folder and extension, at most 31 characters
    bool noAuto = false;        // the command line contains "-no_auto"
    bool debugAuto = false;     // the command line contains "-debug_auto"
    std::string frameworkPath;  // folder of the framework's data files
    AccountStore accounts;      // the account lists and files, and the current login
    std::unique_ptr<ZRFCommandLineInfo> commandLine;
    int16_t adminsLogoutTimer = 10;         // "ZRF.AdminsLogoutTimer"
    ErrorRegistry errors;                   // the error registry
    uint8_t disableHttpAuthentication = 0;  // "ZRF.DisableHTTPAuthentication"
    uint8_t disableXmlAuthentication = 1;   // "ZRF.DisableXMLauthentication"
    // The automation object's registration of the axis error texts (501-515). The device side lies
    // above the framework, so the automation object installs it; null: none.
    std::function<void(ErrorRegistry&)> registerAxisErrors;
    StartupServices startup;
    // The monitor graph: the machine configuration registers its channels, a diagnostics page opens it.
    ZRFgraph graph;

  protected:
    os::Clock& Clock() const;
    void CreateFrameworkParameters();
    // Start-up steps of InitInstance; false from StartUp ends the process at once with exit code 0.
    bool StartUp();
    int NetworkStartup();
    void RegisterFrameworkErrors();
    int EndInstance(int code);
    void Relaunch();

  private:
    std::string commandLineText_;
    std::vector<std::string> arguments_;
    std::vector<std::string> rawArguments_;                      // as given to SetCommandLine
    std::unique_ptr<os::SingleInstanceLock> instanceLock_;       // held for the life of the process
    std::vector<std::unique_ptr<ZRFparm>> frameworkParameters_;  // created by Boot
};
