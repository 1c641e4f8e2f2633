/*
 * Sets up the process-wide application object and supplies the base versions of the operations
 * that a program overrides. The constructor publishes the object, the timer frequency and the
 * executable's name, while work that needs parameters or the log waits for Boot. Boot creates the
 * framework's parameters, then the application's, and then hands AppBootThread to a detached
 * thread. The command line is kept as joined text for substring tests, as separate arguments, and
 * as key=value options. Replaceable services in `startup` decide which clock and thread starter
 * are used.
 */
#include "frameworklib/app/zrf_app.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <exception>
#include <system_error>
#include <thread>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/system/write_filter.h"
#include "oslayer/process/single_instance.h"
#include "oslayer/time/clock.h"
#include "oslayer/ui/message_queue.h"

int64_t PerfCounterFrequency = 0;

// Constant-initialised, as is the frequency above, so a global application object in another
// source file can set both before main without a later initialiser undoing it.
ZRFapp* ZRFapp::Instance = nullptr;

namespace {

constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;

// File name of the running executable without folder and extension.
std::string ExecutableName() {
    std::string name = ZRFapp::ModulePath();
    // The folder goes first, so a dot in a folder name cannot cut the result: "/opt/v1.2/demo.bin"
    // becomes "demo.bin", then "demo".
    if (const size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
    return name;
}

constexpr const char* kParmFormat = "%.0lf";
constexpr const char* kBackupExtensions = ".zrfbk";

// A detached thread; false when the system refused it.
bool StartDetachedThread(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

std::string ZRFapp::ModulePath() {
    char path[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length; a failure (-1)
    // yields an empty path.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

void ZRFapp::ZRFCommandLineInfo::ParseParam(const char* param, bool isFlag, bool /*isLast*/) {
    if (!isFlag || param == nullptr) return;
    // Splits at the first '=', so "key=a=b" stores "a=b" under "key".
    const char* equals = std::strchr(param, '=');
    if (equals == nullptr) return;
    options[std::string(param, equals)] = equals + 1;
}

ZRFapp::ZRFapp() : commandLine(std::make_unique<ZRFCommandLineInfo>()) {
    Instance = this;
    PerfCounterFrequency = kNanosecondsPerSecond;
    exeName = ExecutableName().substr(0, kExeNameLength);
}

ZRFapp::~ZRFapp() {
    // Clears the pointer only while it still names this object, so a later instance stays
    // registered.
    if (Instance == this) Instance = nullptr;
}

int ZRFapp::AppRun() {
    return 0;
}

void ZRFapp::AppBootThread() {}

void ZRFapp::AppCreateParameters() {}

bool ZRFapp::SetError(ErrorRecord* /*record*/) {
    return true;
}

std::unique_ptr<ParametersBackup> ZRFapp::AppCreateBackup() {
    return nullptr;
}

int ZRFapp::AppBackupFileTypes(std::string& name, std::string& extensions) {
    // The present date; an embedded system keeps its clock in UTC.
    const std::time_t now = std::chrono::system_clock::to_time_t(Clock().wallNow());
    std::tm tm{};
    if (EmbeddedWindows())
        gmtime_r(&now, &tm);
    else
        localtime_r(&now, &tm);
    char date[16] = {};
    std::strftime(date, sizeof date, "%Y%m%d", &tm);
    name = date;
    extensions = kBackupExtensions;
    return 0;
}

bool ZRFapp::AppRestoreBackup(const std::filesystem::path& path, std::span<const uint8_t> selection,
                              std::string& error) {
    error.clear();
    // The reader's reason stays in `error` when it returns null, because extraction is then
    // skipped.
    const std::unique_ptr<ParametersBackup> image = ReadBackup(path, error);
    return image && ExtractBackup(*image, selection, &error);
}

bool ZRFapp::Boot() {
    CreateFrameworkParameters();
    AppCreateParameters();
    const auto start = startup.startThread ? startup.startThread : StartDetachedThread;
    // The detached thread captures `this` and is never joined, so the object must outlive
    // AppBootThread.
    if (start([this] { AppBootThread(); })) return true;
    LogPrintf(GetLog(), 0, "Boot thread could not be started!");
    return false;
}

void ZRFapp::CreateFrameworkParameters() {
    const auto create = [this](auto make) {
        // A parameter that cannot be created is left out; the others still are.
        try {
            frameworkParameters_.push_back(make());
        } catch (const std::exception& e) {
            LogPrintf(GetLog(), 0, "Parameter not created: %s", e.what());
        }
    };
    create([this] {
        // The middle number matches the field's initialiser in the class: 0 here, 1 for XML, 10
        // for the logout timer.
        return std::make_unique<ZRFparm>("ZRF.DisableHTTPAuthentication", uint8_t{0}, uint8_t{0}, uint8_t{1},
                                         &disableHttpAuthentication, 0, nullptr, kParmFormat);
    });
    create([this] {
        return std::make_unique<ZRFparm>("ZRF.DisableXMLauthentication", uint8_t{0}, uint8_t{1}, uint8_t{1},
                                         &disableXmlAuthentication, 0, nullptr, kParmFormat);
    });
    create([this] {
        return std::make_unique<ZRFparm>("ZRF.AdminsLogoutTimer", int16_t{1}, int16_t{10}, int16_t{100},
                                         &adminsLogoutTimer, 0, kParmFormat);
    });
    create([] {
        // Passes null where the others pass a field's address, so no member of this class is bound
        // to this parameter.
        return std::make_unique<ZRFparm>("ZRF.KTB204.PowerDownTimeout", int32_t{1}, int32_t{100},
                                         int32_t{200}, nullptr, 0, kParmFormat);
    });
}

bool ZRFapp::PostCommand(uint64_t code, int64_t argument) {
    return os::ui::mainPanelQueue().post({os::ui::UiCommandMessage, code, argument, nullptr});
}

os::Clock& ZRFapp::Clock() const {
    return startup.clock ? *startup.clock : os::Clock::system();
}

void ZRFapp::SetCommandLine(int argc, const char* const* argv) {
    rawArguments_.assign(argv, argv + argc);
}

void ZRFapp::ParseCommandLine(int argc, const char* const* argv) {
    // Appends to the stored arguments and text, so a second call would accumulate both.
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        arguments_.emplace_back(argument);
        if (!commandLineText_.empty()) commandLineText_ += ' ';
        commandLineText_ += argument;
        const bool isFlag = argument[0] == '-' || argument[0] == '/';
        commandLine->ParseParam(isFlag ? argument + 1 : argument, isFlag, i == argc - 1);
    }
    // Tested once the text is complete, with the dash included: "--no_auto" matches, "/no_auto"
    // does not. A later SetCommandLineText leaves these flags unchanged.
    noAuto = CommandLineContains("-no_auto");
    debugAuto = CommandLineContains("-debug_auto");
    languages.SetCheckLocalization(CommandLineContains("-check_localization"));
    // One leading character was stripped, so "-framework_path=/data" is found but
    // "--framework_path=/data" is not; a missing or empty value selects the default folder.
    const auto path = commandLine->options.find("framework_path");
    frameworkPath =
        path != commandLine->options.end() && !path->second.empty() ? path->second : kDefaultFrameworkPath;
}

bool ZRFapp::CommandLineContains(std::string_view option) const {
    return commandLineText_.find(option) != std::string::npos;
}
