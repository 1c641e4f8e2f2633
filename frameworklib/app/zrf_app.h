#pragma once
// The application object: exactly one object of a subclass of ZRFapp exists per process, defined by the
// program as a global object. Every other part of the program reaches it through ZRFapp::Instance.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct ErrorRecord;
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

    // --- Fields, in the order of the application object ---
    // Language keys: added with the language table.
    // Version list: added with the framework utilities.
    std::string machineName;    // set by the application in its run operation; empty until then
    std::string exeName;        // executable file name without folder and extension, at most 31 characters
    bool noAuto = false;        // the command line contains "-no_auto"
    bool debugAuto = false;     // the command line contains "-debug_auto"
    std::string frameworkPath;  // folder of the framework's data files
    // Login fields (name, level, remote, time): added with the user accounts.
    std::unique_ptr<ZRFCommandLineInfo> commandLine;
    // Account counts, logout timer and account lists: added with the user accounts.
    // Error registry: added with the error registry.
    // Language names, count, current language, rows, checkLocalization: added with the language table.
    // Authentication flags: added with the application slots.

  private:
    std::string commandLineText_;
    std::vector<std::string> arguments_;
};
