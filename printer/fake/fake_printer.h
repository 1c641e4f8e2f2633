#pragma once
// A printer for tests: its state is what the test sets, and every command it receives is recorded as a
// line of text ("RequestInitialization", "SetOutput 115 1", "RunCommand 25 wait 1 0"). The commands
// that change what the printer shows change its state as the real printer would: the initialisation
// request sets ST_INITIALIZING, local mode clears remote mode, an abort of a running job sets the job
// state to aborting, and warnings and requests are set and cleared. It installs itself as the current
// printer for its lifetime. State and records are guarded: pages read on the UI thread and the panel's
// executor while the test writes.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "machine/model/model_sets.h"
#include "printer/fake/fake_drives.h"
#include "printer/printer.h"

namespace printer {

class FakePrinter final : public Printer {
  public:
    struct State {
        int model = model::kVq3;
        std::map<status::Id, int64_t> statuses;  // the others read 0
        int32_t machineState = 0;
        bool remote = false;
        int32_t jobState = 0;
        EngineState engine;
        MotionState motion;
        HeadsState heads;
        Warnings warnings;
        Activity activity;
        bool environmentValid = false;
        std::array<InkChannel, kInkChannels> inkChannels{};
        SafetyState safety;
        std::map<std::pair<Request, int>, bool> requests;
        bool commandResult = true;  // what RunCommand answers
        std::vector<PrintJobRecord> jobs;
        std::optional<PrintJobRecord> currentJob;
        std::vector<InkUsageRecord> inkUsage;
        MachineCounters counters{};
        MachineInfo info{};
        std::vector<HeadRecord> headsHistory;
        std::vector<EventLogEntry> events;
        MediaState media{.current = "Default", .profile = {}, .names = {"Default"}};
        Identity identity;
        std::vector<InstalledHead> installedHeads;
        EventLog::CodeTable eventCodes{};
        std::vector<EnvLogDay> environment;
        std::map<int, uint32_t> columnAlarms;  // the others read 0
        int mediaLoadResult = 0;               // what LoadMedia answers
        ProgramOptions options;
        int accessLevel = 0;
        Mechanics mechanics;
        std::map<DiameterSensor, int32_t> diameterRaw;  // the others read 0
        int chosenSpeedClass = -1;
        std::string statusLine;
        std::map<uint32_t, std::string> modeNames;  // the others are unknown
        // Called after RunCommand recorded its line, outside the lock (a test moves its clock there).
        std::function<void(int command)> onCommand;
        // Called after DownloadHeadWaveform recorded its line, outside the lock, for its answer (a test
        // hands the download to a head link there).
        std::function<int(int column, int row, const std::string& ink, int code, bool force)> onDownload;
        // Called by WriteBackup and RestoreBackup after they recorded their line, outside the lock.
        std::function<void()> onBackup;
        HeadTables headTable;
        int32_t controllerStatus = 0;  // what ControllerStatus answers
        Readings readings;
        TestPrintState testPrint;
        InkSupplyState inkSupply;
        PmuState pmu;  // its `meniscus` is the scale below applied to `meniscusRaw`
        struct Scale {
            double gain = 1, offset = 0;
        } meniscusScale;
        bool boardTakesCalibration = true;  // what StorePmuCalibration answers
        // Called under the lock after an output is written (and read back as its status), as the
        // machine would react to it.
        std::function<void(State&, int id, int value)> onOutput;
        // The settings pages: the login, the accounts (name → password), the revision of the loaded
        // administrators, the ink set's dual-CMYK possibility, an embedded system, its calendar time
        // and what setting it answers.
        Login login;
        std::map<std::string, std::string> accounts;
        uint32_t adminsRevision = 0;
        bool dualCmyk = false;
        bool embedded = false;
        std::chrono::system_clock::time_point now{std::chrono::seconds(1'700'000'000)};
        std::error_code clockRefusal;
        HeadGeometry headLayout{.columns = 4, .groupSize = 1};
        bool dualXCheckRunning = false;
    };

    FakePrinter();
    ~FakePrinter() override = default;

    // Changes the state under its lock.
    void Set(const std::function<void(State&)>& change);
    State Get() const;
    // The commands received so far, oldest first; and forgets them.
    std::vector<std::string> Commands() const;
    void ClearCommands();
    // How many received commands begin with `prefix`.
    int Count(const std::string& prefix) const;
    // Records a line of a command given to the printer's parts (its drives).
    void Note(std::string line);
    FakeDriveService& FakeDrives() { return drives_; }
    DriveService* Drives() override { return &drives_; }

    int Model() const override;
    int64_t Status(status::Id id) const override;
    int32_t MachineState() const override;
    bool RemoteMode() const override;
    int32_t JobState() const override;
    EngineState Engine() const override;
    MotionState Motion() const override;
    HeadsState Heads() const override;
    Warnings CurrentWarnings() const override;
    Activity CurrentActivity() const override;
    bool EnvironmentValid() const override;
    std::array<InkChannel, kInkChannels> InkChannels() const override;
    SafetyState Safety() const override;
    bool RequestSet(Request request, int index) const override;
    ProgramOptions Options() const override;
    Readings Measured() const override;
    TestPrintState TestPrint() const override;
    std::vector<PrintJobRecord> Jobs(bool validOnly) const override;
    std::optional<PrintJobRecord> CurrentJob() const override;
    std::vector<InkUsageRecord> InkUsage() const override;
    MachineCounters Counters() const override;
    MachineInfo Info() const override;
    std::vector<HeadRecord> HeadsHistory() const override;
    std::vector<EventLogEntry> Events() const override;
    MediaState Media() const override;
    Identity MachineIdentity() const override;
    std::vector<InstalledHead> InstalledHeads() const override;
    EventLog::CodeTable EventCodes() const override;
    std::vector<EnvLogDay> EnvironmentDays() const override;
    uint32_t ColumnAlarms(int column) const override;
    int AccessLevel() const override;
    Mechanics MechanicsState() const override;
    int32_t DiameterRaw(DiameterSensor sensor) const override;
    int ChosenSpeedClass() const override;
    std::string StatusLine() const override;
    std::string PrintModeName(uint32_t code) const override;
    HeadTables HeadTable() const override;
    InkSupplyState InkSupply() const override;
    PmuState Pmu() const override;
    Login CurrentLogin() const override;
    bool AccountExists(const std::string& name) const override;
    // Reads the file and judges it as the program does, against the state's administrators revision.
    bool IsNewerAdminsFile(const std::filesystem::path& file) const override;
    bool DualCmykPossible() const override;
    bool EmbeddedSystem() const override;
    std::chrono::system_clock::time_point Now() const override;
    HeadGeometry HeadLayout() const override;
    bool DualXCheckRunning() const override;

    bool RunCommand(int command, std::initializer_list<int32_t> arguments, bool wait) override;
    // "WaitCommand <id> <seconds>"; answers what RunCommand answers.
    bool WaitCommand(int command, int seconds) override;
    void RequestAbort() override;
    void RequestInitialization() override;
    // Records "EmergencyChanged 1" or "EmergencyChanged 0"; pressed leaves remote mode.
    void EmergencyChanged(bool pressed) override;
    void EnterLocalMode(bool wait) override;
    void SetWarning(uint32_t bits, bool on) override;
    void IgnoreWarning(uint32_t bits, bool ignore) override;
    void SetRequest(Request request, int index, bool on) override;
    // Recorded as "RestartMachineControl", "RebuildPrintModes", "CalibrateCarriageSpeed" (which marks every
    // calibration step done and answers commandResult), "WiperJog <on> <speed>", "WiperMove <position>
    // <speed>" (the wiper is then there; answers commandResult), "WiperRoundUp <value>" and "ScaleDiameter
    // <sensor> <raw1> <value1> <raw2> <value2>".
    void RestartMachineControl() override;
    void RebuildPrintModes() override;
    bool CalibrateCarriageSpeed() override;
    bool AdvanceCalibration(size_t entry, uint8_t from, uint8_t to) override;
    bool WiperJog(bool on, int32_t speed) override;
    bool WiperMove(int32_t position, int32_t speed) override;
    void WiperRoundUp(int32_t value) override;
    void ScaleDiameter(DiameterSensor sensor, int32_t raw1, double value1, int32_t raw2,
                       double value2) override;
    // Recorded; the restart sets ST_BOOTING, the end of a test print clears it and leaves remote mode,
    // the continuation enters remote mode and clears the pause.
    void TeachSafetyBus() override;
    void RaiseError(int code) override;  // "RaiseError <code>"
    void EndTestPrint() override;
    void ContinueTestPrint() override;
    // Recorded as "LoadMedia <name>" and so on; a loaded or new name becomes the current one (a new one
    // joins the names), a deletion makes "Default" current.
    int LoadMedia(const std::string& name) override;
    bool SaveMedia(const std::string& name) override;
    bool NewMedia(const std::string& name) override;
    bool DeleteMedia() override;
    // Recorded as "UpdateHeadsStatus", "SetPmuStatusText <text>", "StorePmuCalibration <raw> <mbar>",
    // "ApplyPmuCalibration <source> <mbar> <raw> <zero raw>" and so on. The calibration takes the scale as
    // the machine's analog input does (equal raw points keep it).
    void UpdateHeadsStatus() override;
    void OpenInkInletValves() override;
    void ResetPmuFault() override;
    void EnableMeniscusPid(bool on) override;
    void SetPmuStatusText(const char* text) override;
    void SetMeniscusPressure(int32_t hundredths) override;
    bool StorePmuCalibration(int32_t raw, int32_t mbar) override;
    void ApplyPmuCalibration(int source, int32_t mbar, int32_t raw, int32_t zeroRaw) override;
    // Recorded as "SetMachineInfo <id> <order>" (cut as the printer cuts them); changes the info and
    // answers commandResult.
    bool SetMachineInfo(const std::string& manufacturingId, const std::string& orderNumber) override;
    // Recorded as "SetInstallationDate <date>", "ResetCounters <set index>", "WriteBackup <file>" (which
    // writes the file with the line "backup" unless commandResult is false) and "RestoreBackup <file>"; they
    // change the info and the counters and answer commandResult.
    bool SetInstallationDate(int32_t date) override;
    bool ResetCounters(CounterSet counters) override;
    bool WriteBackup(const std::filesystem::path& file) override;
    bool RestoreBackup(const std::filesystem::path& file) override;
    // Recorded as "SaveEventCodes", "ScanWaveforms" and "DownloadWaveform <column> <name>"; the codes
    // replace the state's and the save answers commandResult.
    bool SaveEventCodes(const EventLog::CodeTable& codes) override;
    void ScanWaveforms() override;
    void DownloadWaveform(int column, const std::string& name) override;
    // The head commands are recorded with their arguments ("SetHeadsEnable 1", "SetVoltageOffset 0 1 1.50",
    // "SetHeadMasks 3 0 0 0 0 0 0 0"); the masks and the layout mark change the head table.
    void HeadsLifecycle(HeadsStep step) override;
    void SetHeadMasks(const std::array<int32_t, HeadTables::kControllers>& masks) override;
    void SetHeadsEnable(bool on) override;
    void SetEncoderMonitor(int32_t value) override;
    int32_t ControllerStatus(int controller) override;
    void SetVoltageOffset(int column, int row, float value) override;
    void SetSubVoltageOffsets(int column, int row, const std::array<float, 4>& values) override;
    int DownloadHeadWaveform(int column, int row, const std::string& inkName, int code, bool force) override;
    void SetHeadsLayoutChanged() override;
    void ApplyHeadsLayout(bool headsChanged) override;
    bool StartSpeedTest() override;
    // Recorded as "SetOutput 115 1"; the output reads back as its status, then `onOutput` runs.
    void SetOutput(int channel, int value) override;
    // Recorded as "ApplyMotionSettings", "SetHeater 0 400 1" (the heater's number), "SetPressureRollMode 1"
    // (the mode read back by Measured), "MoveWasher 1", "StartAntiFoam 5000", "ResetMediaCounter" (the
    // counter reads 0 afterwards).
    void ApplyMotionSettings() override;
    void SetHeater(Heater heater, int32_t tenths, bool run) override;
    void SetPressureRollMode(int mode) override;
    void MoveWasher(int position) override;
    void StartAntiFoam(int32_t milliseconds) override;
    void ResetMediaCounter() override;
    // Recorded as "ResetUnwinderTorqueCorrection".
    void ResetUnwinderTorqueCorrection() override;
    // Recorded as "AddAccount <admin> <name> <level>" (added unless the name is taken or the
    // confirmation differs), "SetPassword <name>", "ReplaceAdmins <file>",
    // "ScanInkSet", "SaveCounters", "RestartPorts" and "SetSystemClock <seconds since 1970>" (the time
    // becomes the state's unless clockRefusal is set).
    int AddAccount(bool admin, const std::string& name, const std::string& password,
                   const std::string& confirm, int level) override;
    bool SetPassword(const std::string& name, const std::string& password) override;
    bool ReplaceAdmins(const std::filesystem::path& file) override;
    void ScanInkSet() override;
    bool SaveCounters() override;
    void RestartPorts() override;
    std::error_code SetSystemClock(std::chrono::system_clock::time_point time) override;
    // Recorded as "ApplyAutoCleaning", "CheckDualXEncoders" (which runs until StopDualXCheck, at most ten
    // seconds, and answers commandResult) and "StopDualXCheck".
    void ApplyAutoCleaning() override;
    bool CheckDualXEncoders() override;
    void StopDualXCheck() override;

  private:
    template <class Value>
    Value Read(Value State::*field) const {
        std::lock_guard lock(mutex_);
        return state_.*field;
    }
    void Record(std::string line);
    // Records a backup or restore, calls onBackup, and answers commandResult.
    bool RecordBackup(std::string line);

    mutable std::mutex mutex_;
    std::condition_variable checkStopped_;
    State state_;
    std::vector<std::string> commands_;
    FakeDriveService drives_{*this};
    Installation installation_{*this};
};

}  // namespace printer
