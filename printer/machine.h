#pragma once
// The machine and its mode: the model, the machine status and remote mode, motion control's start-up,
// the warnings, the safety state, what the machine measures, and the requests the pages set.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/model/io_ids.h"

namespace printer {

// Motion control's start-up, as the start-up page shows it.
struct MotionState {
    bool ready = false;           // motion control has come up (a restart clears it)
    bool starting = false;        // the homing and initialisation run
    bool controlStarted = false;  // machine control's start-up has run: the emergency stop is watched
    std::string progress;         // the one-line progress text; empty when there is none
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

// One-byte flags that the pages set and machine control or the web read.
enum class Request {
    PowerOffAllowed,  // the operation pages are shown and no job exists
    PowerOffRequest,  // switches the machine off where it has a "Power off" output
    BladeCleaning,    // the washer's blade is cleaned at the next chance (consumed by job control)
    ForceLoading,     // index: the ink channel whose tank is loaded while set
    ZDurabilityTest,  // the Z axis's endurance test runs while set
    FillUp,           // index: the ink channel whose fill-up the operator requested
    InkPageShown,     // the ink supply page is shown (the error handler of the main panel reads it)
    PmuCalibrating,   // the pressure unit's cycle leaves the meniscus set point and its status text alone
};

class MachineView {
  public:
    virtual ~MachineView() = default;

    // The printer model (0 … 14).
    virtual int Model() const = 0;
    // A machine-control status by its id (a per-channel status: its first id plus the channel); ids
    // outside the table read 0.
    virtual int64_t Status(status::Id id) const = 0;
    // The machine status (ST_BOOTING … ST_HALT_STATUS).
    virtual int32_t MachineState() const = 0;
    virtual bool RemoteMode() const = 0;
    virtual MotionState Motion() const = 0;
    virtual Warnings CurrentWarnings() const = 0;
    virtual Activity CurrentActivity() const = 0;
    virtual SafetyState Safety() const = 0;
    virtual bool RequestSet(Request request, int index = 0) const = 0;
    virtual ProgramOptions Options() const = 0;
    virtual Readings Measured() const = 0;
};

class MachineCommands {
  public:
    virtual ~MachineCommands() = default;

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
    // The safety controller's bus takes the units now present as its configuration (nothing without a
    // controller).
    virtual void TeachSafetyBus() = 0;
    // Raises one of the program's registered errors (its box and its history entry).
    virtual void RaiseError(int code) = 0;
};

}  // namespace printer
