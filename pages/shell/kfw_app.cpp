#include "pages/shell/kfw_app.h"

#include <cstring>

#include "frameworklib/app/fatal_error.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/errors/application_errors.h"
#include "oslayer/process/stop_signal.h"

namespace {

struct AxisError {
    int32_t code;
    int32_t sub;
    const char* text;
    int32_t flags;
};
constexpr AxisError kAxisErrors[] = {
    {501, 0, "$d|<Jog not started>", 0},
    {502, 0, "$d|<Home not started>", 0},
    {503, 0, "$d|<Move not started>", 0},
    {504, 0, "$d|<Jog timeout>", 0},
    {505, 0, "$d|<Home timeout>", 0},
    {506, 0, "$d|<Move timeout>", 0},
    {507, 0, "$d|<Following error>", 16},
    {508, 0, "$d|<Home not executed>", 16},
    {509, 0, "$d|<Requested position out of range>", 50},
    {510, 0, "$d|<Driver halted!>", 256},
    {511, 0, "$d|<Driver fault!>", 0},
    {512, 0, "$d|<Limit switch reached>", 0},
    {512, 1, "$d|<Min. limit switch reached>", 0},
    {512, 2, "$d|<Max. limit switch reached>", 0},
    {513, 1, "$d|<Min. software limit reached>", 0},
    {513, 2, "$d|<Max. software limit reached>", 0},
    {514, 0, "$d|<Invalid parameter>", 0},
    {515, 0, "$d|<STO activated while powered>", 0},
};

constexpr const char* kVersion = "7.78.4";
// How long the end waits for the boot thread to finish loading.
constexpr std::chrono::seconds kBootWait{10};

}  // namespace

void RegisterAxisErrors(ErrorRegistry& registry) {
    for (const AxisError& e : kAxisErrors)
        registry.RegisterError(ErrorOwner::AnyUnit(), kAnyAxis, e.code, e.sub, 0, 0, e.text, e.flags);
}

KfwApp::KfwApp() {
    AddVersion("Print engine", kVersion);
    registerAxisErrors = RegisterAxisErrors;
}

int KfwApp::AppRun() {
    // The machine's own callback (local mode, running job aborted) comes with machine control.
    InstallCrashHandler(true, nullptr);
    ZRFlog* const log = GetLog();
    logSource_ = RegisterLogSource(log, "MainApp");
    StartLogFile(log, CommandLineContains("-no_logs"));
    RegisterApplicationErrors(errors);
    // Registered by machine control when it starts up; until machine control runs, here.
    RegisterMachineErrors(errors);
    if (!Boot()) return kExitBootFailed;
    const std::optional<int> signal = os::waitStopSignal();
    LogPrintf(log, logSource_, "Ending on signal %s", signal ? strsignal(*signal) : "?");
    // The parameters are saved after the return: the boot thread must not be loading them then.
    if (!booted_.wait(kBootWait)) LogPrintf(log, logSource_, "Boot thread still running at the end");
    return 0;
}

void KfwApp::AppCreateParameters() {
    try {
        catalogue_ = std::make_unique<ParameterCatalogue>(model_);
    } catch (const std::exception& e) {
        // Nothing of the catalogue stays; the group files are left as they are.
        LogPrintf(GetLog(), logSource_, "Parameter catalogue not created: %s", e.what());
        return;
    }
    catalogue_->lists().languageKeys.Fill(languages.LanguageKeys());
}

void KfwApp::AppBootThread() {
    LogPrintf(GetLog(), logSource_, "Booting Version %s", kVersion);
    ZRFparm::Load();
    LogPrintf(GetLog(), logSource_, "Parameters loaded");
    booted_.set();
}
