#pragma once
// The printer as the operator pages and the web resources see it: a read side (PrinterView) and a
// command side (PrinterCommands), and nothing else of the program. The application implements both over
// machine control, the print engine, the head link and the machine data; tests put a fake in its place.
// A page or a web resource reaches the printer only through `printer::Current()`.
//
// Threads: every read is a snapshot taken on the caller's thread (the UI thread, the panel's
// asynchronous executor or an HTTP connection's thread): single values are read from atomics, the job
// list and the data records are copied under their own locks, texts are copied. A snapshot may be stale
// by the time it is used; a page reads again at its next update. Commands may be given from the same
// threads; RunCommand with `wait` blocks its caller until the command ends or times out, so pages give
// it from the asynchronous executor, never from the UI thread.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "machine/data/data_records.h"
#include "machine/data/media_profile.h"
#include "machine/events/event_log.h"
#include "machine/events/event_log_entry.h"
#include "machine/model/io_ids.h"
#include "printer/drive_service.h"

namespace printer {

// Motion control's start-up, as the start-up page shows it.
struct MotionState {
    bool ready = false;           // motion control has come up (a restart clears it)
    bool starting = false;        // the homing and initialisation run
    bool controlStarted = false;  // machine control's start-up has run: the emergency stop is watched
    std::string progress;         // the one-line progress text; empty when there is none
};

// The print engine's current job; all 0 while there is no engine.
struct EngineState {
    bool present = false;
    int32_t jobFlags = 0;  // non-zero while a locally generated test job runs
    int32_t receivedLines = 0, height = 0;
    int32_t printedSwathes = 0, totalSwathes = 0;
    int32_t bufferFill = 0;              // percent of the receive ring in use
    std::string jobName{}, printMode{};  // of the running job; empty between jobs
    double printWidthMetres = 0;         // the width the running job prints
    float metres = 0;                    // printed of the job by the print loop
    float speed = 0;                     // the production speed, metres per hour
};

// The head link: −1 switched off, 0 waiting for head power, 2 initialising, 3 ready, 7 failed.
struct HeadsState {
    static constexpr int32_t kReady = 3;
    bool present = false;  // false outside the program's run
    int32_t state = -1;
    std::string progress;  // the heads' progress or failure text
};

// A head's place on its controllers: controller and head, 0-based; -1 when the port names none.
struct HeadAddress {
    int controller = -1, head = -1;
    bool valid() const { return controller >= 0 && head >= 0; }
};
// A port byte is controller × 10 + head, both from 1; a digit of 0 means no head, and a digit outside
// 1 … 8 names none either.
HeadAddress DecodeHeadPort(uint8_t port);

// One head as its controller last reported it.
struct HeadReading {
    uint8_t status = 0;   // 0 … 6: controller, board, head connecting; ready; error; warning; incompatible
    uint32_t errors = 0;  // error bits
    uint32_t warnings = 0;  // warning bits
    int32_t encoder = 0;
    uint8_t dataRate = 0;   // MB/s of its swathe data during a job
    int32_t jobErrors = 0;  // head errors during the job
};

// The head link's tables as the heads pages read them.
struct HeadTables {
    static constexpr int kControllers = 8, kHeads = 8, kColumns = 8, kRows = 8;
    bool present = false;         // false without a head link
    bool simulatedHeads = false;  // "-no_heads": nothing is sent to the controllers
    bool boardsUpdating = false;  // a controller reports a firmware update
    bool layoutChanged = false;   // the layout changed since the heads were last initialised
    int32_t columns = 0;          // head columns: colours × heads
    int groupSize = 1;            // the model's head group size
    std::array<std::array<uint8_t, kRows>, kColumns> ports{};  // [column][row], see DecodeHeadPort
    std::array<int32_t, kControllers> masks{};                 // active heads; non-zero: active controller
    std::array<std::array<HeadReading, kHeads>, kControllers> heads{};
    std::array<std::array<float, kHeads>, kControllers> temperatures{};  // °C
    // The installed head of each place (its serial text; compatibility 0, or 1, 2, 3 kinds of
    // incompatibility); none where no head was found.
    std::array<std::array<std::optional<HeadRecord>, kRows>, kColumns> installed{};
};

// The warnings word (one bit per warning) and the masks beside it.
struct Warnings {
    uint32_t word = 0;
    uint32_t ignored = 0;      // the operator chose to ignore them
    uint32_t ignorable = 0;    // the operator may ignore them
    uint32_t blocking = 0;     // they forbid remote mode
    bool foldLatched = false;  // a fold during a job, shown until remote mode is entered again
};

// What the machine does besides the job.
struct Activity {
    bool spitting = false;  // idle spitting, or spitting between the passes of a job
    bool recirculation = false;
    bool cleaning = false;  // the heads cleaning procedure
};

// One external unit (winders, dryers) as the safety controller reports it.
struct ExternalUnit {
    static constexpr uint8_t kEmergency = 0x01;
    static constexpr uint8_t kFailure = 0x40;
    uint8_t flags = 0;  // bit 0 emergency, bits 1-4 select emergency text 1-4, bit 6 failure
    // Text 0 the unit's own emergency, 1 and 2 its buttons; 3 and 4 unused (empty).
    std::array<std::string, 5> emergencyTexts{};
};

// The safety state: the safety controller of the models that have one, and the stop inputs' texts.
struct SafetyState {
    static constexpr size_t kUnits = 6;
    bool controller = false;  // a safety controller supervises the machine
    bool restartEnabled = false, busOk = false, operational = false, externalFailure = false;
    std::array<ExternalUnit, kUnits> units{};
    std::array<std::string, kUnits> unitFailureTexts{};
    // The first open stop input of each kind names itself.
    std::string coversText = "<Covers open!>";
    std::string rollCoverText = "<Pressure roll cover open!>";
    // The controller's own state: its bus waits for a teach, its configuration version (0 before the
    // first reading), and its status texts (a module or loop failure, an open safety input), first first.
    bool teachRequired = false;
    int version = 0;
    std::vector<std::string> statusTexts;
};

// What the machine measures and its units report, as the status and unit bar shows them.
struct Readings {
    static constexpr size_t kColours = 8;
    static constexpr size_t kZones = 4;
    double dryerTemperature = 0;                     // degrees, the built-in dryer
    int32_t pressureRollTemperature = 0;             // tenths of a degree
    int32_t beltHeaterTemperature = 0;               // tenths of a degree
    std::array<double, kColours> inkTemperatures{};  // degrees, UV machines
    bool environmentPresent = false;
    int environmentTemperature = 0;     // degrees
    int environmentHumidity = 0;        // percent
    double mediaCounter = 0;            // metres
    int printBuffer = 0;                // percent of the print buffer filled
    int pressureRollMode = 0;           // 0 stop, 1 pendulum, 2 automatic
    uint32_t pressureRollWarnings = 0;  // the warnings that keep the pressure roll off
    bool washerUp = false;              // the washer's up-position input
    int vacuumPlateSteps = 0;           // the vacuum plate's power steps; 0 without
    // The separate dryer program: its power and fault, its zones' temperatures (tenths of a degree,
    // 0 for a zone it does not have) and set points (degrees).
    bool dryerPower = false, dryerFault = false;
    std::array<int32_t, kZones> dryerZoneTemperatures{};
    std::array<int32_t, kZones> dryerZoneSetPoints{};
    // The unwinder of model 12: machine control uses it, its drive's two readings; the media tension
    // control is active.
    bool unwinderInUse = false;
    std::array<double, 2> unwinderReadings{};
    bool tensionActive = false;
};

// How the program was started.
struct ProgramOptions {
    bool simulator = false;  // the program runs as the simulator
    bool testPmu = false;    // the PMU test mode
    bool uv = false;         // the UV lamps option
};

// A test print of the print engine: its thread runs; its job waits in local mode.
struct TestPrintState {
    bool running = false;
    bool paused = false;
};

// One ink channel as the ink status icons show it.
struct InkChannel {
    // The alarm bits, as machine control's supervision last computed them.
    static constexpr uint32_t kLowPressure = 1u << 0, kHighPressure = 1u << 1, kInkLow = 1u << 2,
                              kCold = 1u << 3, kHot = 1u << 4, kWarmingUp = 1u << 7;
    bool inUse = false;    // installed, with an ink and a colour
    int colour = 0;        // colour index 1..24; 0 none
    int secondColour = 0;  // a dual channel's second colour; 0 none
    uint32_t alarms = 0;
    bool closed = false;    // its supply valve is shut
    bool disabled = false;  // switched off in the settings
    bool cleaning = false;  // its heads are being cleaned
};
inline constexpr int kInkChannels = 8;
// How the program was started.
// The mechanics the service pages set up: the carriage speed calibration's progress, the winders'
// automatic mode and the wiper's own drive.
struct Mechanics {
    // Entry 2i is speed i forward, 2i + 1 reverse: 0 not started, 1 running, 2 "running" shown, 3 done,
    // 4 "done" shown. Entries 6 and 7 are spare.
    static constexpr size_t kCalibrationEntries = 8;
    std::array<uint8_t, kCalibrationEntries> calibration{};
    bool winderAuto = false, unwinderAuto = false;
    // The wiper's drive (models 10 to 14): its position, the counts of one step, its jog speed, and
    // whether its axis is in error.
    bool wiperDrive = false;
    int32_t wiperPosition = 0, wiperStep = 0, wiperJogSpeed = 0;
    bool wiperFault = false;
};

// The heaters whose set point the unit bar sends: the belt heater's and the pressure roll's units.
enum class Heater { Belt, PressureRoll };

// The roll diameter sensors whose distance the mechanical page sets.
enum class DiameterSensor { Unwinder, Winder, Unwinder1000, Unwinder500 };

// One-byte flags that the pages set and machine control or the web read.
enum class Request {
    PowerOffAllowed,  // the operation pages are shown and no job exists
    PowerOffRequest,  // switches the machine off where it has a "Power off" output
    BladeCleaning,    // the washer's blade is cleaned at the next chance (consumed by job control)
    ForceLoading,     // index: the ink channel whose tank is loaded while set
    ZDurabilityTest,  // the Z axis's endurance test runs while set
    DryerPanel,       // the dryer program's panel is shown over the pages
    FillUp,           // index: the ink channel whose fill-up the operator requested
    InkPageShown,     // the ink supply page is shown (the error handler of the main panel reads it)
    PmuCalibrating,   // the pressure unit's cycle leaves the meniscus set point and its status text alone
};

// The ink supply as the ink page shows it.
struct InkSupplyChannel {
    uint8_t fillUpState = 0;  // shown as an LED colour; 0 idle
    uint16_t fillUpCount = 0;
    uint8_t status = 0;                       // 0 ink end, 1 ink low, 2 present
    float meniscus = 0;                       // mbar
    std::array<float, 8> headTemperatures{};  // °C, per head row of the channel's column
};
struct InkSupplyState {
    static constexpr size_t kChannels = 8, kTanks = 16;
    int pairing = 0;  // 0 every channel separate, 1 channels in pairs, 2 every channel fed by channel 0
    bool singleValveSet = false;  // one set of valves serves every channel
    bool active = false;          // the ink supply has come up
    bool pmuTestMode = false;     // "-test_pmu"
    bool pumpTest = false;        // "-test_pump": the PWM factor is offered
    uint16_t fillUpBusyMask = 0;  // bit c while channel c's fill-up runs
    std::array<InkSupplyChannel, kChannels> channels{};
    std::array<bool, kTanks> tankMax{}, tankMin{};  // the carriage tanks' level sensors
    std::array<bool, 2> airTrap{}, degasserTrap{};
};

// The pressure management unit of the PMU models.
struct PmuState {
    enum Source : int { kNone = 0, kParameters = 1, kEeprom = 2 };
    bool present = false;              // the unit's board is configured
    bool highPrecisionSensor = false;  // the board reports the high-precision meniscus sensor
    bool fault = false;
    bool pidEnabled = false;
    bool degasserTrap = false;
    int source = kNone;  // where the calibration came from
    int32_t calibrationMbar = 0, calibrationRaw = 0;
    std::string statusText;
    double vacuum = 0, pressure = 0;  // the tanks' pressures, mbar
    double meniscus = 0, smc = 0;     // the carriage tanks' sensors, scaled
    int meniscusRaw = 0, smcRaw = 0;
    uint32_t vacuumSwitches = 0, pressureSwitches = 0, pumpSeconds = 0, pumpCycles = 0;
    // How long the pump took to load the vacuum tank and the pressure tank the last time, in seconds.
    int32_t lastNegativeSeconds = 0, lastPositiveSeconds = 0;
};

// What identifies the machine beyond its data block.
struct Identity {
    std::string modelName;
    std::string modelOptions;  // the model's variant, such as "(WACx4,CAPv1,VALx8)"; may be empty
    uint32_t systemId = 0;     // from the data port's network adapter; 0 when there is none
    int dryerKind = 0;         // the machine's kind of dryer
    // The component versions, "name: version", the program first.
    std::vector<std::string> versions;
};

// A head in its place: its head column and row (from 0) and its record.
struct InstalledHead {
    int column = 0, row = 0;
    HeadRecord record;
};

// The counters the information page clears together.
enum class CounterSet { PowerCycles, PowerOnTime, CappingMotions, CarriageScans, PrintedLength };

// Clears one set of counters: carriage scans with the carriage's travel, the printed length with the
// printed area.
void ClearCounters(MachineCounters& counters, CounterSet set);

// The characters an identity field (manufacturing id, order number) holds.
inline constexpr size_t kIdentityFieldLength = 15;

// The main panel's loop codes that end the program for work done after its end.
inline constexpr int kLoopInstallUpdate = 5;       // an update package waits in "C:/Updates"
inline constexpr int kLoopParametersRestored = 7;  // the counters are not saved over the restored ones
// The head link's geometry: the head columns (colours × heads per colour) and the columns of one head
// group, the heads that print one swathe together (4 on model 8; 2 on models 4, 7, 10 and 14; else 1).
struct HeadGeometry {
    int columns = 0;
    int groupSize = 1;
};

// The media profiles: the current one's name and values, and the names to choose from ("Default" first).
struct MediaState {
    std::string current;
    media::MediaProfile profile;
    std::vector<std::string> names;
};

// Who is logged in: the name and access level (0: nobody), and whether through the web access page.
struct Login {
    std::string name;
    int level = 0;
    bool remote = false;
};

class PrinterView {
  public:
    virtual ~PrinterView() = default;

    // The printer model (0 … 14).
    virtual int Model() const = 0;
    // A machine-control status by its id (a per-channel status: its first id plus the channel); ids
    // outside the table read 0.
    virtual int64_t Status(status::Id id) const = 0;
    // The machine status (ST_BOOTING … ST_HALT_STATUS).
    virtual int32_t MachineState() const = 0;
    virtual bool RemoteMode() const = 0;
    // The print engine's job state (a JobState value).
    virtual int32_t JobState() const = 0;
    virtual EngineState Engine() const = 0;
    virtual MotionState Motion() const = 0;
    virtual HeadsState Heads() const = 0;
    virtual Warnings CurrentWarnings() const = 0;
    virtual Activity CurrentActivity() const = 0;
    virtual std::array<InkChannel, kInkChannels> InkChannels() const = 0;
    // The room's temperature and humidity readings are plausible (the environment history samples them).
    virtual bool EnvironmentValid() const = 0;
    virtual SafetyState Safety() const = 0;
    virtual bool RequestSet(Request request, int index = 0) const = 0;
    virtual ProgramOptions Options() const = 0;
    // The logged-in operator's access level (0 … 5).
    virtual int AccessLevel() const = 0;
    virtual Mechanics MechanicsState() const = 0;
    // The raw reading of a diameter sensor's analog input; 0 without the sensor.
    virtual int32_t DiameterRaw(DiameterSensor sensor) const = 0;
    // The speed class (0 … 3) of the print mode chosen in the mode choice; -1 without one.
    virtual int ChosenSpeedClass() const = 0;
    virtual Readings Measured() const = 0;
    virtual TestPrintState TestPrint() const = 0;

    // Copies of the machine data, each taken under its lock: the print jobs (all, oldest first, or only
    // those with a start time and a name not beginning with '#'), the ink usage, the counters, the
    // machine's identity, the heads history and the event history.
    virtual std::vector<PrintJobRecord> Jobs(bool validOnly) const = 0;
    // The record of the job in progress, or of the last job since the program started; none before the
    // program's first job.
    virtual std::optional<PrintJobRecord> CurrentJob() const = 0;
    virtual std::vector<InkUsageRecord> InkUsage() const = 0;
    virtual MachineCounters Counters() const = 0;
    virtual MachineInfo Info() const = 0;
    virtual std::vector<HeadRecord> HeadsHistory() const = 0;
    virtual std::vector<EventLogEntry> Events() const = 0;
    virtual MediaState Media() const = 0;
    virtual Identity MachineIdentity() const = 0;
    // The heads in their places: a record for each head column and row that holds a head.
    virtual std::vector<InstalledHead> InstalledHeads() const = 0;
    // The event codes the operator dialogs offer.
    virtual EventLog::CodeTable EventCodes() const = 0;
    // The environment log by day, from the first sample's day to the last; empty without samples.
    virtual std::vector<EnvLogDay> EnvironmentDays() const = 0;
    // A head column's alarm bits (bit 2: its ink is low); 0 outside the columns.
    virtual uint32_t ColumnAlarms(int column) const = 0;

    // The ink supply and the pressure management unit, read anew.
    virtual InkSupplyState InkSupply() const = 0;
    virtual PmuState Pmu() const = 0;

    // The machine's one-line status text (as the status bar shows it); empty without a print engine.
    virtual std::string StatusLine() const = 0;
    // The name of a print mode code; empty for an unknown code or without a print engine.
    virtual std::string PrintModeName(uint32_t code) const = 0;
    // The head link's tables; `present` false without a head link.
    virtual HeadTables HeadTable() const = 0;

    // The settings pages: the login; whether an account has the name; whether `file` is a replacement
    // administrators file that is intact and newer than the accounts loaded; whether the ink set allows
    // the dual-CMYK mode; whether the system keeps its clock in UTC and lets the panel set it (an
    // embedded system); the calendar time.
    virtual Login CurrentLogin() const = 0;
    virtual bool AccountExists(const std::string& name) const = 0;
    virtual bool IsNewerAdminsFile(const std::filesystem::path& file) const = 0;
    virtual bool DualCmykPossible() const = 0;
    virtual bool EmbeddedSystem() const = 0;
    virtual std::chrono::system_clock::time_point Now() const = 0;
    virtual HeadGeometry HeadLayout() const = 0;
    // The dual X encoder check runs.
    virtual bool DualXCheckRunning() const = 0;
};

class PrinterCommands {
  public:
    virtual ~PrinterCommands() = default;

    // Posts a command code to the main panel's handler (the UI thread takes it in its loop).
    virtual void PostPanelCode(int code, int64_t argument) = 0;
    // Runs a machine command with its arguments; with `wait` until it ends (false on an error or a
    // time-out, the error already reported), else false only when it could not be started.
    virtual bool RunCommand(int command, std::initializer_list<int32_t> arguments, bool wait) = 0;
    // Waits until the machine command of that id has ended, at most `seconds` (asynchronous executor
    // only); false on an error or the time-out.
    virtual bool WaitCommand(int command, int seconds) = 0;
    // Aborts the running job; nothing when no job runs.
    virtual void RequestAbort() = 0;
    // The homing and initialisation: the machine status becomes ST_INITIALIZING and they run on a
    // thread of their own.
    virtual void RequestInitialization() = 0;
    // Leaves remote mode; with `wait`, a printing job's carriage and belt stop first.
    virtual void EnterLocalMode(bool wait) = 0;
    // The machine's reaction to an edge of the emergency stop. Pressed: local mode, the machine status
    // ST_EMERGENCY, the machine's error reaction, the carriage's power off, the test print stopped and,
    // on the models whose heads lose their power, the head link stopped. Released: the head link started
    // again where it was stopped, the error acknowledged and the machine status ST_INIT_REQUIRED.
    virtual void EmergencyChanged(bool pressed) = 0;
    // Sets or clears warning bits in the warnings word, or in the ignored mask.
    virtual void SetWarning(uint32_t bits, bool on) = 0;
    virtual void IgnoreWarning(uint32_t bits, bool ignore) = 0;
    virtual void SetRequest(Request request, int index, bool on) = 0;
    // Machine control stops and starts again in the background; the start-up page follows it.
    virtual void RestartMachineControl() = 0;
    // The print-mode choices again after the chosen mode changed (directions, levels, head rows).
    virtual void RebuildPrintModes() = 0;
    // A test print of the print engine by the id of the control that asks for it.
    virtual void RunTestDraw(int controlId) = 0;
    // The carriage speed calibration, run on the caller's thread (never the UI thread) to its end; false
    // when it failed. It clears the calibration entries first and advances them as it goes.
    virtual bool CalibrateCarriageSpeed() = 0;
    // Calibration entry `entry` becomes `to` if it is `from`; false when it was not.
    virtual bool AdvanceCalibration(size_t entry, uint8_t from, uint8_t to) = 0;
    // The wiper's drive: a jog at `speed` (direction 0) on or off; a move to `position` at `speed`,
    // waited for with a bound (false on a fault or the time-out); its "EncoderRoundUp" setting. Each
    // false (or nothing) without a wiper drive.
    virtual bool WiperJog(bool on, int32_t speed) = 0;
    virtual bool WiperMove(int32_t position, int32_t speed) = 0;
    virtual void WiperRoundUp(int32_t value) = 0;
    // The sensor's analog input reads value1 at raw1 and value2 at raw2.
    virtual void ScaleDiameter(DiameterSensor sensor, int32_t raw1, double value1, int32_t raw2,
                               double value2) = 0;
    // The safety controller's bus takes the units now present as its configuration (nothing without a
    // controller).
    virtual void TeachSafetyBus() = 0;
    // Raises one of the program's registered errors (its box and its history entry).
    virtual void RaiseError(int code) = 0;
    // Ends the test print that ran: local mode, and the page it was started from is shown again.
    virtual void EndTestPrint() = 0;
    // A paused test print goes on: remote mode, the pause forgotten. Nothing in remote mode.
    virtual void ContinueTestPrint() = 0;
    // The media profiles. Load: 0, or -1 when the profile has no file or is damaged (then error 202 and
    // the current profile stays). Save: the current values under a name. New: the current values under a
    // new name, made current. Delete: the current profile (never "Default"), then "Default" is loaded.
    // The others: false for a refused name or a failed write.
    virtual int LoadMedia(const std::string& name) = 0;
    virtual bool SaveMedia(const std::string& name) = 0;
    virtual bool NewMedia(const std::string& name) = 0;
    virtual bool DeleteMedia() = 0;
    // Recomputes the channels' statuses, meniscus readings and head temperatures.
    virtual void UpdateHeadsStatus() = 0;
    // Opens the ink inlet valve of every channel in use whose loading is not disabled, closes the others.
    virtual void OpenInkInletValves() = 0;
    // The pressure unit: clears its fault latch; switches its meniscus controller; its status text (a
    // text that lives as long as the program); the meniscus pressure set point in hundredths of mbar.
    virtual void ResetPmuFault() = 0;
    virtual void EnableMeniscusPid(bool on) = 0;
    virtual void SetPmuStatusText(const char* text) = 0;
    virtual void SetMeniscusPressure(int32_t hundredths) = 0;
    // Offers the meniscus calibration point to the unit's board; false when the board refuses it or there
    // is none.
    virtual bool StorePmuCalibration(int32_t raw, int32_t mbar) = 0;
    // Takes a calibration: its source and values, and the meniscus sensor's scale through (zero raw → 0)
    // and (raw → mbar × 100).
    virtual void ApplyPmuCalibration(int source, int32_t mbar, int32_t raw, int32_t zeroRaw) = 0;
    // Replaces the manufacturing id and the order number of the machine's identity (each cut to the 15
    // characters its field holds) and saves it; false when it could not be saved.
    virtual bool SetMachineInfo(const std::string& manufacturingId, const std::string& orderNumber) = 0;
    // Replaces the installation date of the machine's identity and saves it; false when it could not
    // be saved.
    virtual bool SetInstallationDate(int32_t date) = 0;
    // Clears a set of counters and saves them; false when they could not be saved.
    virtual bool ResetCounters(CounterSet counters) = 0;
    // A backup of the machine's parameters and data files written to the file; false when it was not
    // written whole.
    virtual bool WriteBackup(const std::filesystem::path& file) = 0;
    // Restores everything of a backup file; false when it was refused (a job runs) or failed.
    virtual bool RestoreBackup(const std::filesystem::path& file) = 0;
    // Ends the main panel's loop with a loop code: the program ends.
    virtual void EndProgram(int loopCode) = 0;
    // Replaces the event codes and saves them; false when they could not be saved.
    virtual bool SaveEventCodes(const EventLog::CodeTable& codes) = 0;
    // The ink and waveform check again, after the waveform files changed.
    virtual void ScanWaveforms() = 0;
    // Downloads a waveform to every head of a head column (from 0); a head that holds it already is not
    // sent it again.
    virtual void DownloadWaveform(int column, const std::string& name) = 0;

    // The head link; nothing without one. Those that talk to the controllers wait for their answers
    // (bounded by the link's socket time-outs); the long ones are given from the asynchronous executor.
    // Lifecycle: 0 heads off, 1 start (head columns := colours × heads, the initialisation thread), 2
    // restart (about 3 s).
    virtual void HeadsLifecycle(int kind) = 0;
    virtual void SetHeadMasks(const std::array<int32_t, HeadTables::kControllers>& masks) = 0;
    virtual void SetHeadsEnable(bool on) = 0;
    virtual void SetEncoderMonitor(int32_t value) = 0;
    // A controller's status word (0-7); 0 when it does not answer.
    virtual int32_t ControllerStatus(int controller) = 0;
    // Command 27 / 39 to the head of (column, row); nothing for a position without a head.
    virtual void SetVoltageOffset(int column, int row, float value) = 0;
    virtual void SetSubVoltageOffsets(int column, int row, const std::array<float, 4>& values) = 0;
    // The waveform of an ink and colour code to the head of (column, row); 0 when nothing was done.
    virtual int DownloadHeadWaveform(int column, int row, const std::string& inkName, int code,
                                     bool force) = 0;
    virtual void SetHeadsLayoutChanged() = 0;
    // Head columns := colours × heads; with `headsChanged` the waveforms are scanned again and the print
    // mode lists rebuilt.
    virtual void ApplyHeadsLayout(bool headsChanged) = 0;
    // The heads speed test on a thread of its own (a job that runs until it is aborted); false when it
    // could not start.
    virtual bool StartSpeedTest() = 0;
    // A machine-control output (channel, 0/1).
    virtual void SetOutput(int channel, int value) = 0;
    // The motion settings the operator changed (powers, speeds, tensions) pushed to the drives again.
    virtual void ApplyMotionSettings() = 0;
    // A heater's set point in tenths of a degree, sent to its unit; the pressure roll's heater is also
    // started (`run`) or stopped. Nothing where the machine has no such unit.
    virtual void SetHeater(Heater heater, int32_t tenths, bool run) = 0;
    // The pressure roll's mode: 0 stopped, 1 pendulum, 2 automatic; other values change nothing.
    virtual void SetPressureRollMode(int mode) = 0;
    // The washer's axis is sent to 0 (down) or 1 (up); the move is started, not waited for. Nothing
    // without a washer drive.
    virtual void MoveWasher(int position) = 0;
    // One anti-foam shot of `milliseconds` on the washer.
    virtual void StartAntiFoam(int32_t milliseconds) = 0;
    // The media length counter starts again from 0 at the belt's present position.
    virtual void ResetMediaCounter() = 0;
    // The unwinder's learned torque correction starts again (after its target torque changed).
    virtual void ResetUnwinderTorqueCorrection() = 0;
    // Opens the belt and roll graph window at (x, y) on the screen (UI thread); nothing when it is open.
    virtual void OpenGraph(int x, int y) = 0;

    // The settings pages. Accounts: an administrator (else a user) account added and the files saved
    // (0, or the account error's code); the named account's password replaced and saved (false when no
    // account has the name); the administrators replaced by those of a newer intact file and saved. The
    // waveforms scanned again, a changed dual-CMYK possibility becoming the mode. The counters saved (false
    // when not written). The RIP ports started again on the network settings. The system clock set (the
    // system's refusal as the error).
    virtual int AddAccount(bool admin, const std::string& name, const std::string& password,
                           const std::string& confirm, int level) = 0;
    virtual bool SetPassword(const std::string& name, const std::string& password) = 0;
    virtual bool ReplaceAdmins(const std::filesystem::path& file) = 0;
    virtual void ScanInkSet() = 0;
    virtual bool SaveCounters() = 0;
    virtual void RestartPorts() = 0;
    virtual std::error_code SetSystemClock(std::chrono::system_clock::time_point time) = 0;
    // While a job runs, its automatic cleaning interval is computed again from the cleaning settings.
    virtual void ApplyAutoCleaning() = 0;
    // The dual X encoder check: runs until it ends or is stopped; false when it failed. Blocks its caller
    // (the asynchronous executor). The stop takes effect after the check's current step.
    virtual bool CheckDualXEncoders() = 0;
    virtual void StopDualXCheck() = 0;
};

class Printer : public PrinterView, public PrinterCommands {
  public:
    // The drives and units for the service pages; null where there is no machine control.
    virtual DriveService* Drives() { return nullptr; }
};

// The printer the pages and web resources use; null while none is installed.
Printer* Current();

// Installs a printer for its own lifetime; the one installed before comes back at its end.
class Installation {
  public:
    explicit Installation(Printer& printer);
    ~Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

  private:
    Printer* previous_;
};

}  // namespace printer
