#pragma once
// The printer application object, as far as the program has it yet: it opens the main panel's window
// (which starts the framework's boot: parameters, the machine data files and the event codes, then the
// housekeeping of the boot thread), runs the UI until the process is asked to end (SIGTERM or SIGINT) or
// the window is closed, saves the counters and ends with the exit code of the UI's end. It fills in the
// framework's backups with the printer's files.
#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/adapters/kfw_cleaning.h"
#include "app/adapters/kfw_engine.h"
#include "app/adapters/kfw_heads.h"
#include "app/adapters/kfw_print_job.h"
#include "app/adapters/kfw_printer.h"
#include "app/adapters/kfw_rip.h"
#include "app/adapters/kfw_shell.h"
#include "app/adapters/kfw_test_print.h"
#include "app/boot_steps.h"
#include "app/housekeeping.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/net/zrf_share.h"
#include "machine/control/error_sink.h"
#include "machine/control/machine_control.h"
#include "machine/data/machine_data.h"
#include "machine/data/media_store.h"
#include "machine/events/event_log.h"
#include "machine/model/machine_model.h"
#include "machine/parms/parameter_catalogue.h"
#include "machine/services/waveforms.h"
#include "oslayer/sync/waitable.h"
#include "pages/shell/panel_host.h"
#include "printing/heads/swathe_transfer.h"

class ZRFpanel;

class KfwApp : public ZRFapp, public PanelHost, private ErrorSinkServices {
  public:
    // Exit code when the boot thread could not be started.
    static constexpr int kExitBootFailed = 3;
    // KOA_NET_PORT_OFFSET moves one of the run's ports out of 1 … 65535.
    static constexpr int kExitBadPortOffset = 78;

    KfwApp();

    int AppRun() override;
    void AppBootThread() override;
    void AppCreateParameters() override;
    // The printer's error sink: the machine's reaction, the event history, and whether the main
    // panel shows the record.
    bool SetError(ErrorRecord* record) override;
    // The printer's backup: the rows of BackupRows, named after "Settings.PrinterName".
    std::unique_ptr<ParametersBackup> AppCreateBackup() override;
    // The model name, with "-" and the printer name when there is one; ".vqbk,.vqx".
    int AppBackupFileTypes(std::string& name, std::string& extensions) override;
    // Refused while a job runs ("Printer is not idle!"). In the simulator the restored files are loaded
    // at once; otherwise the caller restarts the program.
    bool AppRestoreBackup(const std::filesystem::path& path, std::span<const uint8_t> selection,
                          std::string& error) override;
    // The rows of a backup: the printer's files under their titles, one entry per media profile, then
    // an empty entry that ends the list.
    static std::vector<BackupEntry> BackupRows();

    // The ink and waveform check: renames old ink names, decides the dual-CMYK mode (`applyDetection`:
    // a changed detection is taken over), lists the waveform files as the inks' option list, marks the
    // channels in use and the loaded inks in the ink usage. Returns 0.
    int ScanWaveforms(bool applyDetection);
    // Whether an ink channel (0-7) has an ink and a colour configured, as the last check found.
    bool InkChannelInUse(int channel) const;
    // Whether the last check found an ink set that allows the dual-CMYK mode.
    bool DualCmykDetected() const { return dualCmykDetected_; }

    // The machine's history and identity: jobs, ink usage, counters, info, environment log, heads.
    MachineData& Data() { return data_; }
    // While on, a write that runs into a full disk raises an error for the operator (once per full disk).
    void WatchDiskFull(bool on);
    // The media profiles; the current one is in the parameters 176 … 204.
    MediaStore& Media() { return media_; }
    const MediaStore& Media() const { return media_; }
    // Aborts the running job, the reason and its two values kept for the job's record; an idle machine
    // stays idle. The job's RIP connection ends once the engine has ended the job.
    void AbortJob(int32_t code = 0, int32_t sub1 = 0, int32_t sub2 = 0);
    // The print engine's job state (JobStateValue).
    std::atomic<int32_t>& JobState() override { return jobState_; }
    // The media meter counter's metres, counted from the belt encoder once the machine is initialised.
    float MediaMetres() const { return mediaMetres_.load(); }
    // Starts the media meter at the belt encoder's count `encoder` (the initialisation's end).
    void StartMeterCounter(int32_t encoder);
    // Running as the simulator ("-simulator", or a program path holding "VQKsimulator"): set by AppRun.
    bool simulator = false;

    // Once the UI's loop has ended, while its window still shows: the machine status 0 and the start-up
    // page, where the operator follows the machine's stop.
    void ShowRunEnd(ZRFpanel& panel);
    // Connects what machine control, its lifecycle and its supervision reach of the program: the head
    // link, the print engine, the panel, the accounts and the data files. AppRun does it first.
    void WireMachineControl();
    // An error's dialog is open on the main panel.
    bool ErrorDialogOpen() const;
    // The remote mode's time-out in the event history (code 101) from when it began, which is cleared;
    // nothing while the event log is off.
    void RecordRemoteTimeOut();
    // The event dialogs that ask nothing (33-39; `channel` for 38 and 39, an ink channel 0-7), appended
    // to the event log while "Settings.EventLog.EnableLog" is set: the remote mode's time-out (101), a
    // job's start (102, then the media code) and end (103), the power off (100), the media code (104)
    // and a channel's ink low (105) and ink end (106). Any thread.
    void RecordEvent(int dialog, int channel = 0) override;
    // The event log's index of the last job's start; -1 none.
    int JobStartEvent() const { return jobStartEvent_.load(); }
    // The machine status; each change wakes the companion unit's connection when it runs.
    int32_t SetStatus(int32_t status) override { return status_.Set(status); }
    MachineStatus& Status() override { return status_; }
    MachineControl& Control() override { return control_; }
    // The event log ("events2.dat", "events.log"); see EventLog.
    EventLog& GetEventLog() override { return eventLog_; }
    int LoadEventCodes() { return eventLog_.Load(); }
    int SaveEventCodes() { return eventLog_.Save(); }
    // The record's index in the history, or -1; `time` 0: now.
    int AppendEvent(EventLogEntry& entry, int32_t time) override { return eventLog_.Append(entry, time); }
    int AddEvent(int code, std::string_view description, std::string_view notes) override {
        return eventLog_.Add(code, description, notes);
    }
    // The whole history, oldest first.
    std::vector<EventLogEntry> ReadEvents() const { return eventLog_.Read(); }

    // Appends an environment sample of the two readings to "envlog.dat" (nothing with "-no_ctrl", where
    // the readings are simulated); false when none was written.
    bool SaveEnvLog(int32_t time);
    // The two environment readings of the carriage, written by machine control's heads status update.
    std::array<std::atomic<uint8_t>, 2> environmentReadings{};

    MachineModel& Model() override { return model_; }
    // The parameter catalogue; null before Boot, or when it could not be created (logged).
    ParameterCatalogue* Catalogue() override { return catalogue_.get(); }
    // The link to the head controllers; null outside AppRun.
    HeadLink* Heads() override { return heads_.get(); }
    // The swathe transfer and the heads' print steps; null outside AppRun.
    SwatheTransfer* Swathes() { return swathes_.get(); }
    // One heads-cleaning cycle of kind 0 (soft), 1 (normal) or 2 (strong) on the channels chosen for
    // cleaning (or on `channels`, bit c for channel c); 0 when it failed or did not run.
    int CleanHeads(int kind);
    int CleanHeads(int kind, uint8_t channels) override;
    PrintEngine* Engine() override { return engine_.get(); }
    // The RIP ports; null outside AppRun.
    ripports::RipPorts* Ports() { return ripPorts_.get(); }
    // The print loop that moves the machine for the engine's jobs; null outside AppRun.
    PrintJobControl* PrintJob() { return printJob_.get(); }
    // The inks of the head rows as the head link sees them.
    KfwHeadHost& HeadHost() { return headHost_; }
    // Starts a test print by the control id of its button (from the operator pages), or finishes the
    // one that ended (0). Nothing before the print engine exists.
    void RunTestDraw(int controlId);
    KfwTestPrinting* TestPrinting() { return testPrinting_.get(); }
    bool TestPrintRunning() override { return testPrinting_ && testPrinting_->runner.Running(); }
    // A heads cleaning runs (false outside AppRun).
    bool CleaningRunning() const { return cleaningMachine_ && cleaningMachine_->CleaningActive(); }
    // The printer as the pages and web resources see it; the current printer while this object lives.
    printer::Printer& Printer() override { return printer_; }
    // What the pages and web resources ask of the shell; the current shell while this object lives.
    KfwShell& Shell() { return shell_; }

    // The boot's steps on the parameters before the dryer program's update is looked at: the first-start
    // rule, the parameter files, the stored language and the model's corrections.
    void LoadParameters();
    // Its steps on them after it: the print area, the head height's display offset, the dryer and lamp
    // options of an older parameter set, the winder types and the washer's menu indexes.
    void SettleParameters();

  private:
    bool GlueApplicationMode() override;
    void PostPanelCommand(uint64_t code, int64_t argument) override;
    void EnterLocalMode() override;
    void HandleError(const ErrorRecord& record) override;
    void RequestAbort(int32_t code, int32_t sub1, int32_t sub2) override;
    void AppendEvent(const EventLogEntry& entry) override;

    // Boot steps: the head controllers' mode, the dryer program's update package (true: the run ends for
    // the launcher to install it), the power-off event, the start of the machine's parts, the shared items
    // and the share server.
    void ChooseHeadControllers();
    bool InstallDryerPackage();
    void RecordPowerOff();
    void StartMachine();
    void Publish();
    // After the end for an update: the dryer program is told and given up to 5 s to leave.
    void WaitForDryerProgram();
    // The crash handler's callback: the running job is aborted and remote mode left.
    static void OnCrash();
    // Machine control's channel statuses read the inks in use, the head link and the environment log.
    void WireChannelStatusPeers();
    // The main panel while the UI runs; the lifecycle shows pages on it.
    std::atomic<ZRFpanel*> panel_{nullptr};
    // The machine data files at boot, in their order (the ink check among them).
    void LoadDataFiles();
    // The run's end: the housekeeping stopped, machine control stopped with the loop code's kind, then
    // (unless the loop code is 7) the counters saved and the inks checked once more.
    void EndRun(int loopCode);
    // The printer model: from the command line, or in the simulator from its stored setting.
    void SelectModel();
    void WireSupervision();
    // The lifecycle's reach into the application, and the stop of machine control at the end.
    void WireLifecycle();
    void StopMachineControl(int loopCode);
    // A test print still drawing is aborted until its thread has left (bounded), then ended.
    void StopTestPrint();
    // Steps of ScanWaveforms.
    std::vector<InkChannelSetting> RenameConfiguredInks();
    void DecideDualCmykMode(std::span<const InkChannelSetting> channels, int colours, bool applyDetection);
    void MarkChannelsInUse(std::vector<InkChannelSetting>& channels, int colours);

    // Settled before the catalogue is created; model 0 until the model table chooses one.
    MachineModel model_;
    std::unique_ptr<ParameterCatalogue> catalogue_;
    int logSource_ = 0;  // "MainApp"
    std::array<int, 6>
        logSources_{};      // "MainApp", "Control", "Automat", "Network", "PrintEngine", "HeadDriver"
    bool testPmu_ = false;  // "-test_pmu"
    // Peer programs: the shared items' server and "MachineIsWide".
    ZRFshare share_;
    ZRFvar<int> machineIsWide_;
    // The print engine's job state; no job runs until the print engine comes.
    std::atomic<int32_t> jobState_{JOB_IDLE};
    std::atomic<float> mediaMetres_{0};
    std::atomic<int> jobStartEvent_{-1};  // the media length counted since the operator's last reset
    MachineControl control_{CTRL_Executor(), thePlotter(), jobState_};
    KfwHeadHost headHost_{*this, control_, data_};
    std::unique_ptr<HeadLink> heads_;
    std::unique_ptr<SwatheTransfer> swathes_;
    std::unique_ptr<KfwEngineHost> engineHost_;
    std::unique_ptr<PrintEngine> engine_;
    KfwRipHost ripHost_{*this};
    std::unique_ptr<ripports::EngineJobTarget> ripTarget_;
    std::unique_ptr<ripports::RipPorts> ripPorts_;
    std::unique_ptr<KfwPrintJobLink> printLink_;
    MotionDrives motionDrives_;
    std::unique_ptr<PrintJobControl> printJob_;
    std::unique_ptr<KfwTestPrinting> testPrinting_;  // ended before the engine it prints on
    MachineStatus status_;
    EventLog eventLog_;
    MachineData data_;
    MediaStore media_{MediaHost()};
    MediaStore::Host MediaHost();
    std::atomic<bool> dataLoaded_{false};  // the boot thread has loaded the data files
    std::atomic<bool> machineStarted_{
        false};  // the boot thread has started the head link and machine control
    Housekeeping housekeeping_;
    os::Event bootEnded_{true, false};  // the boot thread has loaded everything and left its housekeeping
    std::mutex scanMutex_;              // one ink check at a time
    std::atomic<bool> dualCmykDetected_{false};
    std::array<std::atomic<bool>, ParameterCatalogue::kColours> inkChannelInUse_{};
    // The heads cleaning; made by AppRun, destroyed first (its restore thread drives machine control).
    JobCleanings jobCleanings_;
    std::unique_ptr<KfwCleaningMachine> cleaningMachine_;
    std::unique_ptr<HeadsCleaning> cleaning_;
    KfwPrinter printer_{*this};
    printer::Installation printerInstallation_{printer_};
    KfwShell shell_{*this};
    shell::Installation shellInstallation_{shell_};
};
