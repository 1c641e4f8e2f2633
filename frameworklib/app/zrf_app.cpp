#include "frameworklib/app/zrf_app.h"

#include <unistd.h>

#include <climits>
#include <cstring>

int64_t PerfCounterFrequency = 0;

ZRFapp* ZRFapp::Instance = nullptr;

namespace {

constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;

// File name of the running executable without folder and extension.
std::string ExecutableName() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    std::string name(path, static_cast<size_t>(length));
    if (const size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
    return name;
}

}  // namespace

void ZRFapp::ZRFCommandLineInfo::ParseParam(const char* param, bool isFlag, bool /*isLast*/) {
    if (!isFlag || param == nullptr) return;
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
    if (Instance == this) Instance = nullptr;
}

int ZRFapp::InitInstance() {
    return AppRun();
}

int ZRFapp::AppRun() {
    return 0;
}

void ZRFapp::AppBootThread() {}

void ZRFapp::AppCreateParameters() {}

bool ZRFapp::SetError(ErrorRecord* /*record*/) {
    return true;
}

ParametersBackup* ZRFapp::AppCreateBackup() {
    return nullptr;
}

int ZRFapp::AppBackupFileTypes(char* /*name*/, char* /*extensions*/) {
    return 0;
}

bool ZRFapp::AppRestoreBackup(const char* /*path*/, const unsigned char* /*selection*/, char* /*error*/) {
    return false;
}

void ZRFapp::ParseCommandLine(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        arguments_.emplace_back(argument);
        if (!commandLineText_.empty()) commandLineText_ += ' ';
        commandLineText_ += argument;
        const bool isFlag = argument[0] == '-' || argument[0] == '/';
        commandLine->ParseParam(isFlag ? argument + 1 : argument, isFlag, i == argc - 1);
    }
    noAuto = CommandLineContains("-no_auto");
    debugAuto = CommandLineContains("-debug_auto");
    languages.SetCheckLocalization(CommandLineContains("-check_localization"));
    const auto path = commandLine->options.find("framework_path");
    frameworkPath =
        path != commandLine->options.end() && !path->second.empty() ? path->second : kDefaultFrameworkPath;
}

bool ZRFapp::CommandLineContains(std::string_view option) const {
    return commandLineText_.find(option) != std::string::npos;
}
