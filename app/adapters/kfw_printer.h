#pragma once
// The printer as the pages and web resources see it, over the application: machine control, the print
// engine, the head link and the machine data. The application owns one and installs it as the current
// printer for its lifetime.
#include <array>
#include <atomic>

#include "app/adapters/kfw_drives.h"
#include "devices/base/io_records.h"
#include "printer/printer.h"

class KfwApp;

class KfwPrinter final : public printer::Printer {
  public:
    explicit KfwPrinter(KfwApp& app);

    int Model() const override;
    int64_t Status(status::Id id) const override;
    int32_t MachineState() const override;
    bool RemoteMode() const override;
    int32_t JobState() const override;
    printer::EngineState Engine() const override;
    printer::MotionState Motion() const override;
    printer::HeadsState Heads() const override;
    printer::Warnings CurrentWarnings() const override;
    printer::Activity CurrentActivity() const override;
    bool EnvironmentValid() const override;
    std::array<printer::InkChannel, printer::kInkChannels> InkChannels() const override;
    printer::SafetyState Safety() const override;
    bool RequestSet(printer::Request request, int index) const override;
    printer::ProgramOptions Options() const override;
    // What machine control, the dryer program and the print engine hold of them; the environment
    // readings, the UV inks' temperatures and the unwinder's drive are not read (zero, not present).
    printer::Readings Measured() const override;
    printer::TestPrintState TestPrint() const override;
    std::vector<PrintJobRecord> Jobs(bool validOnly) const override;
    // The newest record of the history when it started since this object was made (the program's
    // start): the print engine adds a job's record when the job starts.
    std::optional<PrintJobRecord> CurrentJob() const override;
    std::vector<InkUsageRecord> InkUsage() const override;
    MachineCounters Counters() const override;
    MachineInfo Info() const override;
    std::vector<HeadRecord> HeadsHistory() const override;
    std::vector<EventLogEntry> Events() const override;
    printer::MediaState Media() const override;
    printer::Identity MachineIdentity() const override;
    std::vector<printer::InstalledHead> InstalledHeads() const override;
    EventLog::CodeTable EventCodes() const override;
    std::vector<EnvLogDay> EnvironmentDays() const override;
    uint32_t ColumnAlarms(int column) const override;
    int AccessLevel() const override;
    printer::Mechanics MechanicsState() const override;
    int32_t DiameterRaw(printer::DiameterSensor sensor) const override;
    int ChosenSpeedClass() const override;
    std::string StatusLine() const override;
    std::string PrintModeName(uint32_t code) const override;
    printer::HeadTables HeadTable() const override;
    printer::InkSupplyState InkSupply() const override;
    printer::PmuState Pmu() const override;
    printer::Login CurrentLogin() const override;
    bool AccountExists(const std::string& name) const override;
    bool IsNewerAdminsFile(const std::filesystem::path& file) const override;
    bool DualCmykPossible() const override;
    bool EmbeddedSystem() const override;
    std::chrono::system_clock::time_point Now() const override;
    // The head link's columns; without one (outside the program's run) those of the heads layout.
    printer::HeadGeometry HeadLayout() const override;
    bool DualXCheckRunning() const override;

    bool RunCommand(int command, std::initializer_list<int32_t> arguments, bool wait) override;
    bool WaitCommand(int command, int seconds) override;
    // The print engine's abort; without an engine the job state becomes aborting unless it is idle.
    void RequestAbort() override;
    void RequestInitialization() override;
    void EnterLocalMode(bool wait) override;
    void EmergencyChanged(bool pressed) override;
    void SetWarning(uint32_t bits, bool on) override;
    void IgnoreWarning(uint32_t bits, bool ignore) override;
    // Index: the ink channel of ForceLoading; out of range (0-7) it changes nothing.
    void SetRequest(printer::Request request, int index, bool on) override;
    void RestartMachineControl() override;
    void RebuildPrintModes() override;
    bool CalibrateCarriageSpeed() override;
    bool AdvanceCalibration(size_t entry, uint8_t from, uint8_t to) override;
    bool WiperJog(bool on, int32_t speed) override;
    // Waits at most 30 s for the move.
    bool WiperMove(int32_t position, int32_t speed) override;
    void WiperRoundUp(int32_t value) override;
    void ScaleDiameter(printer::DiameterSensor sensor, int32_t raw1, double value1, int32_t raw2,
                       double value2) override;
    // Only while machine control has started and is not restarting: the controller's handle is
    // released by a restart on its own thread.
    void TeachSafetyBus() override;
    void RaiseError(int code) override;
    void EndTestPrint() override;
    void ContinueTestPrint() override;
    int LoadMedia(const std::string& name) override;
    bool SaveMedia(const std::string& name) override;
    bool NewMedia(const std::string& name) override;
    bool DeleteMedia() override;
    bool SetMachineInfo(const std::string& manufacturingId, const std::string& orderNumber) override;
    printer::DriveService* Drives() override { return &drives_; }
    bool SetInstallationDate(int32_t date) override;
    bool ResetCounters(printer::CounterSet counters) override;
    bool WriteBackup(const std::filesystem::path& file) override;
    bool RestoreBackup(const std::filesystem::path& file) override;
    bool SaveEventCodes(const EventLog::CodeTable& codes) override;
    void ScanWaveforms() override;
    // Nothing outside the run, or for a column outside the head link's.
    void DownloadWaveform(int column, const std::string& name) override;
    void HeadsLifecycle(printer::HeadsStep step) override;
    void SetHeadMasks(const std::array<int32_t, printer::HeadTables::kControllers>& masks) override;
    void SetHeadsEnable(bool on) override;
    void SetEncoderMonitor(int32_t value) override;
    int32_t ControllerStatus(int controller) override;
    void SetVoltageOffset(int column, int row, float value) override;
    void SetSubVoltageOffsets(int column, int row, const std::array<float, 4>& values) override;
    int DownloadHeadWaveform(int column, int row, const std::string& inkName, int code, bool force) override;
    void SetHeadsLayoutChanged() override;
    void ApplyHeadsLayout(bool headsChanged) override;
    bool StartSpeedTest() override;
    void SetOutput(int channel, int value) override;
    void ApplyMotionSettings() override;
    void SetHeater(printer::Heater heater, int32_t tenths, bool run) override;
    void SetPressureRollMode(int mode) override;
    void MoveWasher(int position) override;
    void StartAntiFoam(int32_t milliseconds) override;
    void ResetMediaCounter() override;
    void ResetUnwinderTorqueCorrection() override;
    void UpdateHeadsStatus() override;
    void OpenInkInletValves() override;
    void ResetPmuFault() override;
    void EnableMeniscusPid(bool on) override;
    void SetPmuStatusText(const char* text) override;
    void SetMeniscusPressure(int32_t hundredths) override;
    // The board's "CalibrationData"; false without a board.
    bool StorePmuCalibration(int32_t raw, int32_t mbar) override;
    void ApplyPmuCalibration(int source, int32_t mbar, int32_t raw, int32_t zeroRaw) override;
    int AddAccount(bool admin, const std::string& name, const std::string& password,
                   const std::string& confirm, int level) override;
    bool SetPassword(const std::string& name, const std::string& password) override;
    bool ReplaceAdmins(const std::filesystem::path& file) override;
    void ScanInkSet() override;
    bool SaveCounters() override;
    void RestartPorts() override;
    std::error_code SetSystemClock(std::chrono::system_clock::time_point time) override;
    void ApplyAutoCleaning() override;
    bool CheckDualXEncoders() override;
    void StopDualXCheck() override;

  private:
    // A channel's force-loading flag; null out of range.
    std::atomic<uint8_t>* ForceLoadingFlag(int channel) const;
    // The analog input of a diameter sensor; null for an unknown sensor.
    ZRFai* DiameterInput(printer::DiameterSensor sensor) const;
    // A channel's fill-up request flag; null out of range or before the fill-up unit exists.
    std::atomic<uint8_t>* FillUpFlag(int channel) const;

    KfwApp& app_;
    const int64_t started_;
    KfwDrives drives_{app_};
};
