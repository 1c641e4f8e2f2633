/*
 * Answers what the RIP ports ask and carries out what they request by calling the application's
 * own parts: machine control, the print engine, the machine data and the main panel. The class
 * keeps no state besides its reference to the application. The print engine may be absent; counts
 * are then zero and the mode list is empty. StartWebServer also sets up the relay to a dryer
 * program on the same computer.
 */
#include "app/adapters/kfw_rip.h"

#include <algorithm>
#include <chrono>

#include "app/kfw_app.h"
#include "frameworklib/http/zrf_http.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/system/adapters.h"
#include "frameworklib/system/write_filter.h"
#include "frameworklib/ui/zrf_panel.h"
#include "machine/control/machine_settings.h"
#include "oslayer/time/clock.h"

namespace {

constexpr uint16_t kHttpPort = 80;
// A machine whose dryer is a program of its own has its web interface relayed under "/brenx/".
constexpr int kDryerProgram = 6;
constexpr const char* kDryerPrefix = "/brenx/";
constexpr const char* kDryerHost = "127.0.0.1";
constexpr int kDryerPort = 8082;
// The main window's end code that installs an update package.
constexpr int kEndUpdate = 5;
constexpr int kColours = 8;

}  // namespace

void KfwRipHost::RaiseError(int32_t code, int32_t sub1, int32_t sub2) {
    app_.RaiseError(code, sub1, sub2);
}

void KfwRipHost::RaisePortError(int32_t code, std::string_view text) {
    app_.RaiseError(code, 0, 0, 0, text);
}

int KfwRipHost::EnterLocalMode(bool wait) {
    return app_.Control().EnterLocalMode(wait);
}

bool KfwRipHost::IsRemoteMode() {
    return app_.Control().IsRemoteMode();
}

int32_t KfwRipHost::MachineStatus() {
    // The error status too, once machine control is lost or while an error waits for the operator.
    return ReportedStatus(app_.Printer().MachineState(),
                          app_.Control().Executor().PendingError().has_value());
}

int32_t KfwRipHost::JobState() {
    return app_.JobState().load();
}

int32_t KfwRipHost::PrintedSwathes() {
    return app_.Engine() ? app_.Engine()->PrintedSwathes() : 0;
}

int32_t KfwRipHost::TotalSwathes() {
    return app_.Engine() ? app_.Engine()->TotalSwathes() : 0;
}

float KfwRipHost::MetresPrinted() {
    return app_.Engine() ? app_.Engine()->MetresPrinted() : 0;
}

bool KfwRipHost::ColourInstalled(int colour) {
    return app_.InkChannelInUse(colour);
}

int KfwRipHost::InkStatus(int colour) {
    // An index outside 0 to 7 reads as status 0 and never reaches the reports.
    if (colour < 0 || colour >= kColours) return 0;
    return app_.Control().Settings().Report(colour).status.load();
}

std::string KfwRipHost::MachineName() {
    return ZRFparm::Find("Settings.PrinterName").GetText();
}

std::string KfwRipHost::ModelName() {
    const MachineModel& model = app_.Model();
    // A negative id becomes a huge index in this cast, so the id is checked for validity and
    // against the table's length before the table is read; otherwise the name is empty.
    const size_t id = static_cast<size_t>(model.id);
    return MachineModel::IsValidId(model.id) && id < model.names.size() ? model.names.data()[id] : "";
}

MachineInfo KfwRipHost::Identity() {
    return app_.Data().Info();
}

uint32_t KfwRipHost::SystemId() {
    return GetAdapterMac("DataPort*", nullptr);
}

std::vector<uint8_t> KfwRipHost::ParametersBackup() {
    const std::unique_ptr<::ParametersBackup> image = app_.AppCreateBackup();
    // An image that is missing, not packed or of a length other than its packed size gives an
    // empty result: 900 bytes under a packed size of 1000 are dropped whole.
    if (!image || !image->packed || image->data.size() != image->packedSize) return {};
    std::vector<uint8_t> file = image->SerializeHead();
    file.insert(file.end(), image->data.begin(), image->data.end());
    return file;
}

std::vector<printmode::PrintMode> KfwRipHost::ListedModes() {
    return app_.Engine() ? app_.Engine()->ListedModes() : std::vector<printmode::PrintMode>{};
}

int64_t KfwRipHost::Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(os::Clock::system().wallNow().time_since_epoch())
        .count();
}

// The leading colons pick the free function; without them the text would convert back to a path
// and the method would call itself without end.
void KfwRipHost::CommitFile(const std::filesystem::path& path) {
    ::CommitFile(path.string());
}

void KfwRipHost::ReloadAccounts() {
    app_.accounts.LoadAccounts();
}

void KfwRipHost::RequestUpdateExit() {
    if (ZRFpanel* panel = ZRFpanel::Main()) panel->EndModalLoop(kEndUpdate);
}

void KfwRipHost::AddVersion(std::string_view name, std::string_view version) {
    app_.AddVersion(name, version);
}

std::shared_ptr<os::Semaphore> KfwRipHost::StatusSemaphore() {
    return app_.Status().Semaphore();
}

void KfwRipHost::ResetStatusSemaphore(bool create) {
    app_.Status().ClearSemaphore();
    if (create) app_.Status().CreateSemaphore();
}

void KfwRipHost::StartWebServer() {
    ZRFhttp::StartServer(&app_, "/", kHttpPort);
    // The dryer type comes from the catalogue; without one, or for a type other than 6, only the
    // server itself is started.
    ParameterCatalogue* catalogue = app_.Catalogue();
    if (catalogue && catalogue->GetDryerType() == kDryerProgram)
        ZRFhttp::AddForward(&app_, kDryerPrefix, kDryerHost, kDryerPort);
}
