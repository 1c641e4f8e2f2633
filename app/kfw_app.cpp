#include "app/kfw_app.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/kfw_usage.h"
#include "devices/base/zrf_auto.h"
#include "fieldbus/access/modbus_plc_services.h"
#include "fieldbus/gateway/ktb_protocol.h"
#include "frameworklib/app/fatal_error.h"
#include "frameworklib/http/zrf_http.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/net/share_panel.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/system/adapters.h"
#include "frameworklib/system/files.h"
#include "frameworklib/system/update_package.h"
#include "frameworklib/system/versions.h"
#include "frameworklib/system/write_filter.h"
#include "frameworklib/ui/zrf_rpanel.h"
#include "machine/control/machine_devices.h"
#include "machine/control/machine_lifecycle.h"
#include "machine/control/machine_settings.h"
#include "machine/control/supervision.h"
#include "machine/data/ink_names.h"
#include "machine/errors/application_errors.h"
#include "machine/model/io_ids.h"
#include "machine/model/model_sets.h"
#include "machine/model/model_table.h"
#include "machine/model/plotter.h"
#include "machine/parms/machine_parameters.h"
#include "machine/services/shell_update.h"
#include "machine/services/system_info.h"
#include "oslayer/fs/atomic_file.h"
#include "oslayer/fs/paths.h"
#include "oslayer/net/endpoint.h"
#include "oslayer/process/stop_signal.h"
#include "oslayer/time/clock.h"
#include "pages/shell/kfw_panel.h"

namespace {

constexpr const char* kVersion = "7.78.4";

// The log sources of the program, registered in this order at the start.
constexpr std::array<const char*, 6> kLogSources = {"MainApp", "Control",     "Automat",
                                                    "Network", "PrintEngine", "HeadDriver"};
// The dryer program's panel widget told of that end.
constexpr int kDryerUpdateWidget = 241;
// The share server's node: port 51666 + 1.
constexpr int32_t kShareNode = 1;
constexpr double kWideMachine = 2300;  // millimetres of printing width
// The separate dryer program, its update package and where the launcher takes an update from.
constexpr int kDryerProgram = 6;
constexpr uint8_t kPowerOffEvent = 100;
constexpr const char* kDryerPackage = "C:/Updates/ZR-BrenX.pkg";
constexpr const char* kDryerProgramFile = "../Bren-X/ZR-BDryer64.exe";
constexpr const char* kUpdatePackage = "C:/Updates/fw_update.pkg";

// How long the end waits for the boot thread to finish loading.
constexpr std::chrono::seconds kBootWait{10};
// How often the run looks for a stop signal while the UI runs.
constexpr std::chrono::milliseconds kStopSignalPoll{100};
// The glue application mode, in which the legacy motion unit's error 500/58 is expected.
// The event dialog of the remote mode's time-out, and its event code.
constexpr uint8_t kRemoteTimeOutCode = 101;
// Supervision passes before the legacy ink supply's start-up warnings count.
constexpr int32_t kStartupCountdown = 12;

constexpr int kColours = ParameterCatalogue::kColours;
constexpr const char* kObsoleteInkFiles[] = {"Inks/[S] Sensient Elvajet SY170.wf.test",
                                             "Inks/[S] Sensient Elvajet SY170.wf"};

constexpr const char* kBackupExtensions = ".vqbk,.vqx";
constexpr size_t kBackupNameLength = 39;
// Written when restored files could not all be written back (the framework logs which).
constexpr const char* kRestoreWriteFailed = "<Backup files not written>";
constexpr const char* kNotIdle = "Printer is not idle!";

struct BackupRow {
    const char* path;
    const char* title;
};
constexpr BackupRow kBackupFileList[] = {
    {"[TITLE]", "Parameters and settings"},
    {"Motion.par", "Motion Controller Parameters"},
    {"HeadsAlignment.par", "Head Alignments Values"},
    {"HeadsLayout.par", "Heads Configuration Layout"},
    {"InkSet.par", "Loaded Ink Set and Waveforms"},
    {"InkSupply.par", "Ink Supply System Parameter"},
    {"Options.par", "Optional Installed Modules"},
    {"Settings.par", "User Preferences Settings"},
    {"Devices.par", "Connected devices"},
    {"HeadsParms.par", "Heads parameters"},
    {"users.dat", "Authentication Passwords"},
    {"events2.dat", "Event log settings"},
    {"[TITLE]", "Info and counters"},
    {"info.dat", "Machine information data"},
    {"heads.dat", "Heads Logging and Counters"},
    {"counters2.dat", "Machine Usage Counters"},
    {"inkusage.dat", "Inks Consumption Counter"},
    {"[TITLE]", "Logs"},
    {"printjobs5.dat", "Printed Jobs List"},
    {"events.log", "Event log data"},
    {"envlog.dat", "Environment data"},
    {"[COLUMN]", ""},
    {"[TITLE]", "Media settings"},
};

ZRFparm& ColourParm(const char* pattern, int colour) {
    return ZRFparm::Find(fmt::format(fmt::runtime(pattern), colour + 1).c_str());
}
ZRFparm& InkParm(int colour) {
    return ColourParm("InkSet.Color{}.InkWaveform", colour);
}
ZRFparm& ColourIndexParm(int colour) {
    return ColourParm("InkSet.Color{}.ColorIndex", colour);
}

int NumberOfColours() {
    return std::clamp(static_cast<int>(ZRFparm::Find("HeadsLayout.NumberOfColors").Value()), 0, kColours);
}

// Empty when KOA_NET_PORT_OFFSET is a whole number that keeps every port of the run within range,
// else the error naming the value and the first port it moves out: the program's own listeners (the
// share server's included), the equipment it connects to, and the first head controller's where the run
// has heads (a further controller's port that leaves the range is refused when its connection opens).
// Checked before anything starts, so that no part of the run goes on without its port.
std::string PortOffsetError(bool heads) {
    const std::string own = os::net::portOffsetError({
        {80, "web server"},
        {ModbusPlcLink::kPort, "PLC"},
        {ripports::kDefaultDataPort, "RIP data port"},
        {uint16_t(ripports::kDefaultDataPort + 1), "RIP status port and discovery"},
        {uint16_t(ripports::kDefaultDataPort + 2), "RIP control port"},
        {uint16_t(ZRFrpanel::kBasePort + 1), "remote panel"},
        {ktb::kCommandPort, "gateway board, commands"},
        {ktb::kEventPort, "gateway board, events"},
        {ZRFshare::NodePort(kShareNode), "share server"},
    });
    if (!own.empty() || !heads) return own;
    return os::net::portOffsetError({{HeadLink::kCommandPort, "head controller 1, commands"},
                                     {HeadLink::kLogPort, "head controller 1, log"}});
}

}  // namespace

KfwApp::KfwApp() : eventLog_(os::Clock::system()), data_(os::Clock::system()) {
    AddVersion("Print engine", kVersion);
    registerAxisErrors = ZRFauto::RegisterAxisErrors;
}

int KfwApp::AppRun() {
    ZRFlog* const log = GetLog();
    for (size_t i = 0; i < kLogSources.size(); ++i) logSources_[i] = RegisterLogSource(log, kLogSources[i]);
    logSource_ = logSources_[0];
    InstallCrashHandler(true, OnCrash);
    const boot::RunOptions run = boot::RewriteCommandLine(CommandLineText(), ModulePath());
    SetCommandLineText(run.commandLine);
    simulator = run.simulator;
    testPmu_ = run.testPmu;
    SelectModel();
    StartLogFile(log, CommandLineContains("-no_logs"));
    for (const std::string& warning : UnmatchedArgumentWarnings(Arguments())) {
        LogPrintf(log, logSource_, "%s", warning.c_str());
        std::fprintf(stderr, "%s: %s\n", exeName.c_str(), warning.c_str());
    }
    if (const std::string error = PortOffsetError(!CommandLineContains("-no_heads")); !error.empty()) {
        LogPrintf(log, logSource_, "%s", error.c_str());
        std::fprintf(stderr, "%s: %s\n", exeName.c_str(), error.c_str());
        return kExitBadPortOffset;
    }
    if (const int left = PrintEngine::RemoveLeftoverSections())
        LogPrintf(log, logSource_, "%d shared sections that an earlier run left removed", left);
    RegisterApplicationErrors(errors);
    WatchDiskFull(true);
    CTRL_Executor().CreateOwnEvents();
    control_.SetOptions(ReadControlOptions(*this));
    WireMachineControl();
    HeadLinkOptions headOptions = HeadLinkOptionsOf(*this, model_.id);
    headOptions.simulator = simulator;
    heads_ = std::make_unique<HeadLink>(headHost_, headOptions);
    // The print engine prints on the head link's heads; its job state is the one machine control reads.
    // The heaters' countdown that the end of printing arms runs in the supervision.
    SwatheTransferOptions transferOptions;
    transferOptions.heaterCountdown = &control_.Supervisor().headsHeaterCountdown;
    swathes_ = std::make_unique<SwatheTransfer>(*heads_, jobState_, transferOptions);
    PrintEngineOptions engineOptions = PrintEngineOptionsOf(*this, model_.id);
    engineHost_ = std::make_unique<KfwEngineHost>(*this, *heads_, *swathes_, data_, eventLog_, jobCleanings_,
                                                  engineOptions.dumpSwathe);
    engineHost_->remoteTimeOutStart = &control_.panel.remoteTimeOutTime;
    engineHost_->pauseStart = &control_.panel.pauseStartTime;
    engineHost_->eventDialog = [this](int dialog) { RecordEvent(dialog); };
    engineOptions.jobState = &jobState_;
    engine_ = std::make_unique<PrintEngine>(*engineHost_, engineOptions);
    // The RIP ports feed the print engine; they open once the boot has loaded the parameters.
    ripTarget_ = std::make_unique<ripports::EngineJobTarget>(*engine_);
    ripports::RipPortsOptions portOptions;
    portOptions.arguments = Arguments();
    ripPorts_ = std::make_unique<ripports::RipPorts>(ripHost_, *ripTarget_, portOptions);
    // The print loop moves the machine for the engine's jobs.
    printLink_ = std::make_unique<KfwPrintJobLink>(*this, *heads_, jobState_);
    printJob_ = std::make_unique<PrintJobControl>(control_, *printLink_, motionDrives_);
    WirePrintJob(*engineHost_, *engine_, *swathes_, *printLink_, *printJob_);
    testPrinting_ = std::make_unique<KfwTestPrinting>(*this, *engine_, model_.id);
    cleaningMachine_ = std::make_unique<KfwCleaningMachine>(control_, data_, eventLog_, jobCleanings_);
    cleaning_ = std::make_unique<HeadsCleaning>(*cleaningMachine_);
    printLink_->cleanHeads = [this](int kind) { return CleanHeads(kind) != 0; };
    printLink_->countMachine = [this](const MachineCounts& add) {
        data_.UpdateCounters([&add](MachineCounters& c) {
            c.printedMetres += add.metres;
            c.printedSquareMetres += add.squareMetres;
            c.carriageScans += add.scans;
            c.scannedLength += add.travel;
        });
    };
    // The main window and the UI, which also starts the boot; a stop signal ends the UI.
    KfwPanel panel(os::Clock::system(), this);
    panel_ = &panel;
    const char* skin = ZRFparm::Find("Settings.Skin").GetText();
    panel.LoadSkin(skin && *skin ? skin : nullptr);
    if (CommandLineContains("-GUI=1024x768")) panel.SetScreenSize(1024, 768);
    panel.loopEnded = [this, &panel](int) { ShowRunEnd(panel); };
    std::atomic<bool> uiEnded{false};
    std::thread stopWatch([&] {
        while (!uiEnded) {
            const std::optional<int> signal = os::waitStopSignal(kStopSignalPoll);
            if (!signal) continue;
            LogPrintf(log, logSource_, "Ending on signal %s", strsignal(*signal));
            panel.EndModalLoop(ZRFpanel::kEndClosed);
            return;
        }
    });
    int loopCode = 0;
    if (CommandLineContains("-window"))
        loopCode = panel.CreateFramed("VQ Series");
    else if (simulator)
        loopCode = panel.CreateFramed("VQx Simulator");
    else
        loopCode = panel.CreateFullScreen();
    uiEnded = true;
    stopWatch.join();
    panel.NoteErrorLeftAtEnd();
    panel_ = nullptr;
    if (panel.BootFailed()) {
        WatchDiskFull(false);
        return kExitBootFailed;
    }
    EndRun(loopCode);
    WatchDiskFull(false);
    share_.Stop();
    if (loopCode == shell::kLoopInstallUpdate) WaitForDryerProgram();
    return KfwPanel::ExitCodeOf(loopCode, simulator);
}

void KfwApp::ShowRunEnd(ZRFpanel& panel) {
    SetStatus(0);
    panel.ShowPage("StartupPage");
}

// The dryer program is told that the program ends for an update, and has up to 5 s to leave.
void KfwApp::WaitForDryerProgram() {
    ZRFshare* const link = control_.Devices().DryerShare();
    if (link == nullptr || !link->IsConnected()) return;
    NotifyWidgetPeers(kDryerUpdateWidget, 1);
    boot::WaitWhileLinked(Clock(), [link] { return link->IsConnected(); });
}

void KfwApp::RunTestDraw(int controlId) {
    if (testPrinting_) testPrinting_->runner.RunTestDraw(controlId);
}

void KfwApp::StopTestPrint() {
    if (!testPrinting_) return;
    for (int i = 0; i < 300 && testPrinting_->runner.Running(); ++i) {
        engine_->RequestAbort(0, 0, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (testPrinting_->runner.Running()) {
        // Its thread cannot be joined: it is left to the process's end rather than waited for.
        LogPrintf(GetLog(), logSource_, "Test print still running at the end");
        static_cast<void>(testPrinting_.release());
        return;
    }
    testPrinting_.reset();
}

void KfwApp::SelectModel() {
    model_.names.Fill(ModelNames());
    model_.id = boot::SelectModel(CommandLineText(), simulator,
                                  simulator ? ZRFparm::ReadFromFile("Settings.Simulator.Model") : nullptr);
    thePlotter().modelId = model_.id;
}

void KfwApp::EndRun(int loopCode) {
    const bool saveData = loopCode != ZRFpanel::kEndRestartDelayed;
    // A job still running is aborted first: its data port then stops waiting for ring space that no
    // printing frees any more, and its print loop leaves at its next wait, whatever the heads do.
    engine_->RequestAbort(0, 0, 0);
    housekeeping_.RequestStop();
    // The parameters are saved after the return: the boot thread must not be loading them then.
    const bool bootEnded = bootEnded_.wait(kBootWait);
    // The head controllers are told that the link stops; their programs end with it. A boot that ended
    // for an update started neither.
    const bool started = bootEnded && machineStarted_;
    if (started) heads_->HEAD_Lifecycle(5);
    if (started) StopMachineControl(loopCode);
    // No RIP connection stays: a job it was sending ends as aborted.
    ripPorts_->StopPorts();
    // A test print still drawing is aborted until its thread has left (bounded), then ended.
    StopTestPrint();
    // A job that is still there is ended before its heads go.
    if (engine_->JobState() != JOB_IDLE) {
        engine_->RequestAbort(0, 0, 0);
        engine_->EndPrintJob();
    }
    heads_->Shutdown();
    // The swathes' sections live in the system's memory beyond the process: none stays after the run.
    engine_->ReleaseSections();
    if (!bootEnded) {
        LogPrintf(GetLog(), logSource_, "Boot thread still running at the end");
        return;
    }
    // Without loaded counters a save would replace the file with an empty block.
    if (!dataLoaded_ || !saveData) return;
    data_.SaveCounters();
    ScanWaveforms(false);
}

void KfwApp::OnCrash() {
    // Installed by AppRun only, so the application object is a KfwApp. Runs inside the fatal-error
    // handler: only signal-safe work. The job state first, done even when leaving remote mode cannot
    // finish.
    auto* app = static_cast<KfwApp*>(Instance);
    app->jobState_ = JOB_ABORTING;
    app->control_.EnterLocalModeOnCrash();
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
    control_.Lifecycle().Lifecycle(6);
    ZRFlog* const log = GetLog();
    const boot::DiagnosisOptions diagnosis = boot::ParseDiagnosis(CommandLineText());
    for (const std::string& line : diagnosis.logLines) LogPrintf(log, logSource_, "%s", line.c_str());
    LogPrintf(log, logSource_, "Booting Version %s", kVersion);
    const uint32_t systemId = GetAdapterMac("DataPort*", nullptr);
    uint32_t shellVersion = 0;
    UpdateShellProgram(&shellVersion, ShellUpdateServices::System());
    LogPrintf(log, logSource_, "Environment: os=%s, writefilter=%s, zr-shell=%s, system_id=%u",
              OsVersionText().c_str(), IsWriteFilterEnabled() ? "on" : "off",
              FormatVersion(shellVersion, true).c_str(), systemId);
    LogPrintf(log, logSource_, "Loading parms...");
    LoadParameters();
    ChooseHeadControllers();
    if (InstallDryerPackage()) {
        bootEnded_.set();
        return;  // the run ends for the launcher to install the dryer program
    }
    SettleParameters();
    control_.panel.startupPressureRollQuestion = true;
    control_.panel.printEnd = boot::PrintEnd();
    LoadDataFiles();
    RecordPowerOff();
    StartMachine();
    Publish();
    housekeeping_.Run(Clock(), [this] {
        data_.SaveHeadsData();
        data_.SaveCounters();
    });
    bootEnded_.set();
}

void KfwApp::LoadParameters() {
    boot::FirstStartRule();
    ZRFparm::Load();
    languages.SetLanguage(boot::StoredLanguage());
    boot::ApplyModelCorrections(model_.id, testPmu_);
}

void KfwApp::SettleParameters() {
    boot::ApplyPrintArea();
    boot::ApplyHeadHeightOffset();
    boot::MigrateDryerAndLamps();
    boot::SetWinderTypes(model_.id);
    boot::SetWasherIndexes();
}

// The head controllers' mode: physical or virtual, and the large switch.
void KfwApp::ChooseHeadControllers() {
    const bool virtualHeads = boot::VirtualHeadControllers(model_.id, CommandLineText());
    heads_->SetControllerSwitch(boot::LargeControllerSwitch(model_.id, virtualHeads));
    LogPrintf(GetLog(), logSource_, "Divuzuzud mode: %s", virtualHeads ? "virtual" : "physical");
}

bool KfwApp::InstallDryerPackage() {
    if (!CheckEmbeddedWindows() || !catalogue_ || catalogue_->GetDryerType() != kDryerProgram) return false;
    UpdatePackage package;
    if (!package.Open(os::mapDrivePath(kDryerPackage).string())) return false;
    const uint32_t current = FindVersionInFile(kDryerProgramFile, "InstallerVersion ");
    const uint32_t offered = package.GetVersion();
    LogPrintf(GetLog(), logSource_, "Bren-X: Current=%s, Package=%s", FormatVersion(current, true).c_str(),
              FormatVersion(offered, true).c_str());
    if (offered <= current) return false;
    if (!package.AnyFileMissing()) {
        package.ExtractAll(true);
        return false;
    }
    package.Close();
    // The launcher installs it after the end; without the copy in place the program goes on.
    const std::filesystem::path target = os::mapDrivePath(kUpdatePackage);
    std::error_code ec;
    std::filesystem::copy_file(os::mapDrivePath(kDryerPackage), target,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec || !CommitFile(target.string())) {
        LogPrintf(GetLog(), logSource_, "Error: dryer package not copied for the update: %s",
                  ec ? ec.message().c_str() : "not committed");
        return false;
    }
    if (ZRFpanel* panel = panel_.load()) panel->EndModalLoop(shell::kLoopInstallUpdate);
    return true;
}

// The time the printer was off, as a "Power off" event, when the last power-off is known.
void KfwApp::RecordPowerOff() {
    const int64_t off = data_.LastPowerOff();
    if (off <= 0) return;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(Clock().wallNow().time_since_epoch()).count();
    EventLogEntry entry;
    entry.time = static_cast<int32_t>(std::clamp<int64_t>(off, 0, INT32_MAX));
    entry.duration = static_cast<int32_t>(std::clamp<int64_t>(now - off, 0, INT32_MAX));
    entry.code = kPowerOffEvent;
    entry.description = "Power off";
    eventLog_.Append(entry, entry.time);
}

// Print engine, ports, head link and machine control, with the drive settings and the power-off event.
void KfwApp::StartMachine() {
    machineStarted_ = true;
    control_.ApplyMotionSettings(false);
    control_.Settings().ApplyChannelSettings(false, false);
    // The heads, once the installed-heads list is loaded.
    headHost_.SetCatalogue(catalogue_.get());
    headHost_.SetMachineControlStarted(true);
    heads_->HEAD_Lifecycle(6);
    // The print modes of this printer and the choice lists of the mode, direction, level and head-row
    // settings.
    engine_->BuildPrintModeLists(catalogue_ ? &catalogue_->lists() : nullptr);
    // The network ports: the RIP's ports, the web server and the discovery responder.
    ripPorts_->StartPorts();
    heads_->HEAD_Lifecycle(1);
    // Machine control: the model's device tree, the automation loop and the supervision threads.
    control_.Lifecycle().Lifecycle(1);
    thePlotter().legacyInk.startupCountdown = kStartupCountdown;
}

// The shared command and variables for the peer programs, then the share server.
void KfwApp::Publish() {
    PLOTTER& plotter = thePlotter();
    ZRFshare::ShareCommand("Pause", panel_code::kPause);
    // Offering a variable names it anew; its value stays what it was.
    const auto offer = [](const char* name, ZRFshvar& variable) {
        std::array<uint8_t, 8> value{};
        variable.GetValue(value.data());
        ZRFshare::ShareVar(name, variable, false);
        variable.PutValue(value.data());
    };
    offer("MediaFeeding", plotter.mediaFeed.mediaFeeding);
    offer("MediaIsMoving", plotter.mediaFeed.mediaIsMoving);
    offer("MediaFeedingSpeed", plotter.mediaSpeeds.feedingSpeed);
    offer("MediaFeedForward", plotter.mediaSpeeds.feedForward);
    offer("PrintingON", plotter.printingOn);
    offer("AverageProductionSpeed", plotter.mediaSpeeds.averageProductionSpeed);
    machineIsWide_ = ZRFparm::ById(parm::kPrintingWidth).Value() > kWideMachine ? 1 : 0;
    offer("MachineIsWide", machineIsWide_);
    // Peers are optional: a port the offset moves out of range, or one taken, leaves the run without them.
    const std::optional<uint16_t> port = os::net::movedPort(ZRFshare::NodePort(kShareNode));
    if (!port) {
        LogPrintf(GetLog(), logSource_,
                  "Error: share server not started: the port offset moves port %u out of range",
                  ZRFshare::NodePort(kShareNode));
        return;
    }
    if (!ShareServerStart(share_, kShareNode))
        LogPrintf(GetLog(), logSource_, "Error: share server not started on port %u", *port);
}

void KfwApp::LoadDataFiles() {
    data_.LoadPrintJobs(ListWaveforms());
    data_.LoadInkUsage();
    ScanWaveforms(false);
    data_.LoadCounters();
    data_.LoadHeadsData();
    dataLoaded_ = true;
    LoadEventCodes();
    // The media folder (made where a fresh working folder has none; Default made when missing, older
    // profiles given their checksum), then the current profile.
    media_.MakeFolder();
    media_.Scan(true);
    media_.Load(media_.CurrentName());
}

void KfwApp::WatchDiskFull(bool on) {
    if (!on) {
        os::setDiskFullHandler({});
        return;
    }
    // Once per full disk (again after a write succeeded in between): an error the operator sees, not
    // only a line of the log.
    os::setDiskFullHandler([this](const std::filesystem::path& path, std::error_code error) {
        RaiseError(kMessageErrorCode, 0, 0, 0, "<Disk full>|" + path.string() + ": " + error.message());
    });
}

MediaStore::Host KfwApp::MediaHost() {
    return {
        .printingWidth = [] { return static_cast<int>(ZRFparm::ById(parm::kPrintingWidth)); },
        .raiseError = [this](int code, const std::string& detail) { RaiseError(code, 0, 0, 0, detail); },
        .namesChanged =
            [this](std::span<const std::string> names) {
                if (catalogue_) catalogue_->lists().mediaProfileNames.Fill(names);
            },
        .updatePages =
            [this] {
                if (ZRFpanel* panel = panel_.load()) panel->UpdatePages(false);
            },
        .saveFailed =
            [this](const std::string& name, const std::string& reason) {
                RaiseError(kMessageErrorCode, 0, 0, 0, "<Media not saved>|" + name + ": " + reason);
            },
    };
}

std::vector<BackupEntry> KfwApp::BackupRows() {
    std::vector<BackupEntry> rows;
    for (const BackupRow& row : kBackupFileList) rows.push_back({row.path, row.title});
    for (const FileListEntry& media : ListFiles("Media/*"))
        rows.push_back({"Media/" + media.name, media.name});
    rows.emplace_back();
    return rows;
}

std::unique_ptr<ParametersBackup> KfwApp::AppCreateBackup() {
    // No event is appended while the history is packed.
    const std::unique_lock lock(eventLog_.Lock());
    return BuildBackup(ZRFparm::Find("Settings.PrinterName").GetText(), BackupRows(), Clock());
}

int KfwApp::AppBackupFileTypes(std::string& name, std::string& extensions) {
    const size_t id = static_cast<size_t>(model_.id);
    name = MachineModel::IsValidId(model_.id) && id < model_.names.size() ? model_.names.data()[id] : "";
    const std::string printer = ZRFparm::Find("Settings.PrinterName").GetText();
    if (!printer.empty()) name += "-" + printer;
    name.resize(std::min(name.size(), kBackupNameLength));
    extensions = kBackupExtensions;
    return 0;
}

bool KfwApp::AppRestoreBackup(const std::filesystem::path& path, std::span<const uint8_t> selection,
                              std::string& error) {
    error.clear();
    // Refused while a job runs, also for a restore of everything.
    if (jobState_ != JOB_IDLE) {
        error = kNotIdle;
        return false;
    }
    const std::unique_ptr<ParametersBackup> image = ReadBackup(path, error);
    if (!image) return false;
    if (!ExtractBackup(*image, selection, &error)) {
        if (error.empty()) error = kRestoreWriteFailed;
        return false;
    }
    if (!simulator) return true;  // the caller restarts the program
    ZRFparm::Load();
    languages.SetLanguage(static_cast<int>(ZRFparm::Find("Settings.LanguageString").Value()));
    ScanWaveforms(false);
    data_.LoadPrintJobs(ListWaveforms());
    data_.LoadCounters();
    data_.LoadHeadsData();
    LoadEventCodes();
    return true;
}

int KfwApp::ScanWaveforms(bool applyDetection) {
    // Without the catalogue there are no inks to check.
    if (!catalogue_) return 0;
    const std::lock_guard lock(scanMutex_);
    std::vector<InkChannelSetting> channels = RenameConfiguredInks();
    const int colours = NumberOfColours();
    DecideDualCmykMode(channels, colours, applyDetection);
    catalogue_->lists().waveformNames.Fill(ListWaveforms());
    MarkChannelsInUse(channels, colours);
    std::vector<MachineData::LoadedInk> loaded;
    for (int c = 0; c < colours; ++c)
        loaded.push_back({channels[c].ink, static_cast<uint8_t>(channels[c].colorIndex)});
    data_.MarkLoadedInks(loaded);
    return 0;
}

std::vector<InkChannelSetting> KfwApp::RenameConfiguredInks() {
    std::vector<InkChannelSetting> channels(kColours);
    for (int c = 0; c < kColours; ++c) {
        ZRFparm& ink = InkParm(c);
        if (const auto renamed = RenamedInk(ink.GetText())) ink.SetText(renamed->c_str());
        channels[c] = {ink.GetText(), static_cast<int>(ColourIndexParm(c).Value())};
    }
    for (const char* obsolete : kObsoleteInkFiles) {
        std::error_code ignored;
        std::filesystem::remove(obsolete, ignored);
    }
    return channels;
}

void KfwApp::DecideDualCmykMode(std::span<const InkChannelSetting> channels, int colours,
                                bool applyDetection) {
    const bool wasDetected = dualCmykDetected_.exchange(false);
    dualCmykDetected_ = IsDualCmykLayout(channels, colours);
    ZRFparm& mode = ZRFparm::Find("InkSet.EnableDualCMYKmode");
    if (!dualCmykDetected_) mode = 0;
    if (applyDetection && wasDetected != dualCmykDetected_) mode = dualCmykDetected_ ? 1 : 0;
    if (ZRFparm::Find("HeadsLayout.ForceDualCMYK") == 1) mode = 1;
    if (mode == 2) {
        LogPrintf(GetLog(), logSource_, "DUALcmyk override parameter forced to %d",
                  dualCmykDetected_ ? 1 : 0);
        mode = dualCmykDetected_ ? 1 : 0;
    }
}

void KfwApp::MarkChannelsInUse(std::vector<InkChannelSetting>& channels, int colours) {
    for (int c = 0; c < kColours; ++c)
        inkChannelInUse_[c] = c < colours && channels[c].ink != kInkNotSet && channels[c].colorIndex != 0;
    // The VQ3's two-head machines mirror channels 0-3 into 7-4.
    if (model_.id != model::kVq3 || ZRFparm::Find("HeadsLayout.NumberOfHeads") != 2) return;
    for (int c = kColours / 2; c < kColours; ++c) {
        const int from = kColours - 1 - c;
        inkChannelInUse_[c] = inkChannelInUse_[from].load();
        channels[c] = channels[from];
        InkParm(c).SetText(channels[from].ink.c_str());
        ColourIndexParm(c) = channels[from].colorIndex;
    }
    ZRFparm::Find("InkSet.EnableDualCMYKmode") = 1;
}

bool KfwApp::InkChannelInUse(int channel) const {
    return channel >= 0 && channel < kColours && inkChannelInUse_[static_cast<size_t>(channel)];
}

bool KfwApp::SetError(ErrorRecord* record) {
    return record != nullptr && SinkError(*this, *record);
}

bool KfwApp::GlueApplicationMode() {
    return static_cast<bool>(ZRFparm::ById(parm::kGlueMode));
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

void KfwApp::RequestAbort(int32_t code, int32_t sub1, int32_t sub2) {
    AbortJob(code, sub1, sub2);
}

void KfwApp::AbortJob(int32_t code, int32_t sub1, int32_t sub2) {
    // The engine keeps the values for the job's record; its data port then ends the RIP's connection.
    if (engine_) {
        engine_->RequestAbort(code, sub1, sub2);
        return;
    }
    int32_t state = jobState_.load();
    while (state != JOB_IDLE && !jobState_.compare_exchange_weak(state, JOB_ABORTING)) {
    }
}

int KfwApp::CleanHeads(int kind) {
    return cleaning_ ? cleaning_->Execute(kind) : 0;
}

int KfwApp::CleanHeads(int kind, uint8_t channels) {
    return cleaning_ ? cleaning_->Execute(kind, channels) : 0;
}

void KfwApp::AppendEvent(const EventLogEntry& entry) {
    EventLogEntry appended = entry;
    eventLog_.Append(appended, entry.time);
}

void KfwApp::WireMachineControl() {
    WireLifecycle();
    // Machine control reaches every head controller through the head link.
    control_.peers.setHeadsPower = [this](int a, int b) { heads_->ZRHC_SetHeadsPower(a, b); };
    control_.peers.suspendPrinting = [this](bool suspend) { heads_->HEAD_SuspendPrinting(suspend ? 1 : 0); };
    WireChannelStatusPeers();
    // The unwinder of models 12 and 13 feeds by the job's advance per pass and drops its torque while
    // an error shows.
    control_.peers.passAdvance = [this] { return engine_ ? engine_->PassAdvance() : 0; };
    control_.peers.panelShowsError = [this] { return ErrorDialogOpen(); };
    WireSupervision();
}

bool KfwApp::ErrorDialogOpen() const {
    return control_.panel.errorDialogOpen.load();
}

void KfwApp::WireSupervision() {
    SupervisionPeers& supervision = control_.Supervisor().peers;
    supervision.machineStatus = [this] { return status_.Get(); };
    // The automatic log-out of an administrator, as the panel's log-out form does it.
    supervision.accessLevel = [this] { return static_cast<int>(accounts.CurrentLevel()); };
    supervision.logout = [this] {
        if (ZRFpanel* panel = panel_.load())
            panel->Login(false);
        else
            accounts.SetLogin("", 0, false, 0);
    };
    supervision.reshowPage = [this] {
        if (ZRFpanel* panel = panel_.load()) panel->ShowPage(nullptr);
    };
    supervision.errorDialogOpen = [this] { return ErrorDialogOpen(); };
    supervision.pauseTime = [this] { return control_.panel.pauseStartTime.load(); };
    // The supervision's one event dialog, the remote mode's time-out, has nothing to ask.
    supervision.eventDialog = [this](int event) {
        if (event == event_dialog::kRemoteTimeOut) RecordEvent(event);
    };
    // The idle cleaning: a soft cycle of its channels, the panel busy meanwhile.
    supervision.cleanHeads = [this](uint32_t mask) {
        return cleaning_ && cleaning_->Execute(HeadsCleaning::kSoft, static_cast<uint8_t>(mask)) != 0;
    };
    supervision.setBusy = [this](bool busy) {
        if (ZRFpanel* panel = panel_.load()) panel->SetIdle(!busy);
    };
    // The idle spitting and the heaters on the head link: its commands answer non-zero when done, the
    // supervision counts 0 as done.
    supervision.headLinkState = [this] { return heads_ ? static_cast<int>(heads_->State()) : 0; };
    supervision.setHeaterTargets = [this](bool on) {
        if (heads_) heads_->HEAD_SetHeaterTargets(on);
    };
    supervision.setHeadSpit = [this](int mode, int32_t value) {
        return heads_ && heads_->ZRHC_SetHeadSpit(mode, value) != 0 ? 0 : 1;
    };
    supervision.headSpitDone = [this] { return heads_ ? heads_->ZRHC_GetHeadSpit() : 0; };
}

void KfwApp::RecordRemoteTimeOut() {
    if (ZRFparm::Find("Settings.EventLog.EnableLog").IsZero()) return;
    const int64_t began = control_.panel.remoteTimeOutTime.exchange(0);
    EventLogEntry entry;
    entry.code = kRemoteTimeOutCode;
    entry.description = "Remote mode timeout";
    entry.duration = static_cast<int32_t>(ZRFparm::Find("Settings.EventLog.RemoteModeTimeout").Value() * 60);
    entry.time = static_cast<int32_t>(std::clamp<int64_t>(began, 0, INT32_MAX));
    eventLog_.Append(entry, entry.time);
}

void KfwApp::WireLifecycle() {
    MachineLifecycle& lifecycle = control_.Lifecycle();
    thePlotter().progress = [&lifecycle](const char* text) {
        lifecycle.SetProgress(text ? text : "", false, -1);
    };
    LifecycleHost& host = lifecycle.host;
    host.status = [this] { return status_.Get(); };
    host.setStatus = [this](int32_t status) { SetStatus(status); };
    host.replaceStatus = [this](int32_t expected, int32_t status) {
        return status_.Replace(expected, status);
    };
    host.addEvent = [this](int code, std::string_view description) { AddEvent(code, description, ""); };
    host.showPage = [this](const char* page) {
        if (ZRFpanel* panel = panel_.load()) panel->ShowPage(page != nullptr && *page != 0 ? page : nullptr);
    };
    host.registerErrors = [this] { RegisterMachineErrors(errors); };
    host.headLinkLifecycle = [this](int kind) { heads_->HEAD_Lifecycle(kind); };
    host.lastPowerOff = [this] { return data_.LastPowerOff(); };
    host.simulator = simulator;
    host.startMeterCounter = [this](int32_t encoder) { StartMeterCounter(encoder); };
    control_.peers.abortJob = [this] { jobState_ = JOB_ABORTING; };
}

// The media meter counts from the belt encoder, wrapping where the belt drive's encoder does.
void KfwApp::StartMeterCounter(int32_t encoder) {
    int64_t range = 0;
    std::string text;
    if (ZRFdrv* belt = thePlotter().yAxisDrv; belt != nullptr && belt->QueryText("EncoderRange", text, 0))
        range = std::strtoll(text.c_str(), nullptr, 10);
    control_.meterCounter.Start(&mediaMetres_, range, encoder);
}

// At the end the loop code is machine control's kind of stop. A restart or start-up code would leave
// machine control running while the program ends: those codes shut it down as a normal end does.
void KfwApp::StopMachineControl(int loopCode) {
    MachineLifecycle& lifecycle = control_.Lifecycle();
    unsigned kind = 0;
    for (int stop : {0, 3, 4, 5, 7})
        if (loopCode == stop) kind = static_cast<unsigned>(stop);
    // A restart in progress ends first; then the stop, whose error event ends an initialisation's waits.
    lifecycle.Join();
    lifecycle.Lifecycle(kind);
    control_.Executor().SetErrorEvent();
    lifecycle.Join();
}

void KfwApp::WireChannelStatusPeers() {
    ControlPeers& peers = control_.peers;
    peers.channelInstalled = [this](int channel) { return InkChannelInUse(channel); };
    peers.machineStatus = [this] { return status_.Get(); };
    peers.addInkPressureCounter = [this](int index, uint32_t amount) {
        constexpr int kCounters = std::tuple_size_v<decltype(MachineCounters::inkPressure)>;
        if (index < 0 || index >= kCounters) return;
        data_.UpdateCounters(
            [&](MachineCounters& c) { c.inkPressure[static_cast<size_t>(index)] += amount; });
    };
    peers.headRows = [this] { return heads_->HeadRows(); };
    peers.jobFlags = [this] { return engine_ ? engine_->JobFlags() : 0; };
    peers.testPrint = [this] { return printJob_ && printJob_->Markers().testPrint.load(); };
    peers.headsRunning = [this] {
        const int32_t state = heads_->State();
        return state == HeadLink::kReady || state == HeadLink::kSimulated;
    };
    // Controller and head come from the head-port map, a parameter: outside the link's tables they read 0.
    const auto valid = [](int c, int h) {
        return c >= 0 && c < HeadLink::kControllers && h >= 0 && h < HeadLink::kHeads;
    };
    peers.headTemperature = [this, valid](int c, int h) {
        return valid(c, h) ? heads_->Temperature(c, h) : 0;
    };
    peers.headEncoder = [this, valid](int index) {
        const int c = index / HeadLink::kHeads, h = index % HeadLink::kHeads;
        return valid(c, h) ? heads_->EncoderMonitor(c, h) : 0;
    };
    peers.setEncoderMonitor = [this](int32_t value) { heads_->ZRHC_SetEncoderMonitor(value); };
    peers.environmentReadings = [this](int32_t first, int32_t second) {
        environmentReadings[0] = static_cast<uint8_t>(std::clamp(first, 0, 255));
        environmentReadings[1] = static_cast<uint8_t>(std::clamp(second, 0, 255));
    };
    peers.saveEnvLog = [this](int32_t time) { return SaveEnvLog(time); };
}

bool KfwApp::SaveEnvLog(int32_t time) {
    if (CommandLineContains("-no_ctrl")) return false;
    return data_.SaveEnvLog(time, environmentReadings[0], environmentReadings[1]);
}
