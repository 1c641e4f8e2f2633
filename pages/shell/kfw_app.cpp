#include "pages/shell/kfw_app.h"

#include <cstring>
#include <ctime>

#include "devices/base/zrf_auto.h"
#include "fieldbus/access/acc_device_kinds.h"
#include "frameworklib/app/fatal_error.h"
#include "frameworklib/app/global_objects.h"
#include "frameworklib/http/zrf_http.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/errors/application_errors.h"
#include "oslayer/process/stop_signal.h"

namespace {

constexpr const char* kVersion = "7.78.4";
constexpr uint16_t kHttpPort = 80;

// The fieldbus manager, with the kinds of access device the machine's drivers ask for.
const GlobalObject fieldbusManager(91, "ACC_MANAGER", ConstructFieldbusManager);

// How long the end waits for the boot thread to finish loading.
constexpr std::chrono::seconds kBootWait{10};
// The glue application mode, in which the legacy motion unit's error 500/58 is expected.
constexpr int32_t kGlueModeParameter = 215;

}  // namespace

KfwApp::KfwApp() {
    AddVersion("Print engine", kVersion);
    registerAxisErrors = ZRFauto::RegisterAxisErrors;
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
    CTRL_Executor().CreateOwnEvents();
    control_.SetOptions(ReadControlOptions(*this));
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
    // The network ports: the web server. The dryer program's forward rule comes with the machine model,
    // which knows the dryer kind.
    ZRFhttp::StartServer(this, "/", kHttpPort);
    booted_.set();
}

bool KfwApp::SetError(ErrorRecord* record) {
    return record != nullptr && SinkError(*this, *record);
}

bool KfwApp::GlueApplicationMode() {
    return static_cast<bool>(ZRFparm::ById(kGlueModeParameter));
}

void KfwApp::PostPanelCommand(uint64_t code, int64_t argument) {
    PostCommand(code, argument);
}

void KfwApp::EnterLocalMode() {
    control_.EnterLocalMode(false);
}

void KfwApp::HandleError(const ErrorRecord& record) {
    control_.HandleError(&record);
}

void KfwApp::RequestAbort(int32_t, int32_t, int32_t) {
    // No print engine yet, so no job that an error could abort.
}

void KfwApp::AppendEvent(const EventLogEntry& entry) {
    EventLogEntry stamped = entry;
    if (stamped.time == 0) stamped.time = static_cast<int32_t>(std::time(nullptr));
    std::lock_guard lock(eventsMutex_);
    events_.push_back(std::move(stamped));
}

std::vector<EventLogEntry> KfwApp::Events() const {
    std::lock_guard lock(eventsMutex_);
    return events_;
}
