#pragma once
// The application object: exactly one object of a subclass of ZRFapp exists per process, defined by the
// program as a global object. Every other part of the program reaches it through ZRFapp::Instance.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frameworklib/app/accounts.h"
#include "frameworklib/app/error_registry.h"
#include "frameworklib/app/languages.h"
#include "frameworklib/app/utilities.h"

struct ParametersBackup;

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

    // The start-up and end of the process; its result is the process exit code.
    virtual int InitInstance();

    // The application's operations, overridden by the program built on the framework.
    virtual int AppRun();
    virtual void AppBootThread();
    virtual void AppCreateParameters();
    virtual bool SetError(ErrorRecord* record);
    virtual ParametersBackup* AppCreateBackup();
    virtual int AppBackupFileTypes(char* name, char* extensions);
    virtual bool AppRestoreBackup(const char* path, const unsigned char* selection, char* error);

    // Passes every argument after the program name through commandLine->ParseParam and sets the
    // framework's flags: `noAuto`, `debugAuto`, `frameworkPath`.
    void ParseCommandLine(int argc, const char* const* argv);
    // Whether the command-line text holds `option` anywhere, also inside a longer argument.
    bool CommandLineContains(std::string_view option) const;
    // The arguments after the program name joined by single spaces.
    const std::string& CommandLineText() const { return commandLineText_; }
    // The arguments after the program name, as given (for a relaunch with the same arguments).
    const std::vector<std::string>& Arguments() const { return arguments_; }

    // Reports a system error: the record goes to SetError and, when it accepts, to the main panel.
    bool RaiseError(int32_t code, int32_t sub1 = 0, int32_t sub2 = 0, int32_t sub3 = 0,
                    std::string_view customText = {});
    // Sets the version entry of a component; the first entry also becomes the log's version text.
    void AddVersion(std::string_view name, std::string_view version);

    // --- Fields, in the order of the application object ---
    LanguageTable languages;  // the language table, current language and "-check_localization"
    VersionList versions;     // component version list
    std::string machineName;    // set by the application in its run operation; empty until then
    std::string exeName;        // executable file name without folder and extension, at most 31 characters
    bool noAuto = false;        // the command line contains "-no_auto"
    bool debugAuto = false;     // the command line contains "-debug_auto"
    std::string frameworkPath;  // folder of the framework's data files
    AccountStore accounts;  // the account lists and files, and the current login
    std::unique_ptr<ZRFCommandLineInfo> commandLine;
    // Logout timer: added with the application slots.
    ErrorRegistry errors;  // the error registry
    // Authentication flags: added with the application slots.

  private:
    std::string commandLineText_;
    std::vector<std::string> arguments_;
};
