#pragma once
// The service technician's reach into the machine's drives and units: the drive bound to each function
// with its status and position, the readings the motion pages show, and the
// jog, home, move, fault-reset and named commands of single drives. The printer's mechanics hand it
// out (MechanicsCommands::Drives); it is null where the printer has no machine control. The outputs are
// written through the mechanics (MechanicsCommands::SetOutput).
//
// Threads: reads are snapshots (the drives' records are written by the automation thread every cycle);
// the waiting commands (MoveAndWait, HomeAndWait) block their caller, so pages give them from the
// asynchronous executor only.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace printer {

// The machine's driven functions (machine control's axis bindings).
enum class Drive : uint8_t {
    Feed,      // Y
    Carriage,  // X
    Height,    // Z; on model 12 the linked Z unit (axes 0 linked, 1 and 2 motors, 3 and 4 encoders)
    Wiper,
    Washer,
    PressureRoll,  // models 12 and 13
    Unwinder,
    Winder,
    MediaFeeder,
    FrontWinder,
    MovingRoll,  // the legacy motion unit's moving-roll axis (models 0-6)
};

// One axis of a drive as the pages show it. Code: −1 offline (no driver), −3 error, −2 warning, 1 ready,
// 0 not ready; the text says the same ("Offline", "Error: …", "Warning: …", "Ready", "Not ready!").
struct AxisState {
    int code = -1;
    std::string text = "Offline";
    bool ready = false;
    bool homed = false;  // the reference is done
    int32_t position = 0;
};

// Machine control's position readings, in encoder counts.
enum class Reading : uint8_t { X, Y, Z, Wiper, PressureRoll };

// Scaled analog inputs of the roll units.
enum class Analog : uint8_t {
    UnwinderDancer,
    UnwinderDiameter,
    FeederSensor,
    WinderDancer,
    WinderDiameter,
    UnwinderDiameter1,  // the dual unwinder's first diameter channel
    UnwinderDiameter2,
    ExternalUnwinderDancer,
    ExternalUnwinderDiameter,
    ExternalWinderDancer,
    ExternalWinderDiameter,
};

// One-byte requests that machine control's roll cycle reads: held on-screen jog keys of the rolls.
enum class RollJog : uint8_t {
    WinderForward,
    WinderReverse,
    UnwinderForward,
    UnwinderReverse,
    FrontWinderForward,
    FrontWinderReverse,
};

// The carriage-height endurance test.
struct Durability {
    bool running = false;
    bool failed = false;
    int32_t cycles = 0;
    int32_t deviation = 0;  // the last position error, counts
};

class DriveService {
  public:
    static constexpr int kBoundAxis = -1;
    // A value of a drive command that keeps the drive's stored value.
    static constexpr int32_t kKeep = INT32_MIN;
    // The results of a waiting command: done, ran out of time (the axis has been stopped), failed.
    static constexpr int kDone = 1;
    static constexpr int kTimedOut = 0;
    static constexpr int kFailed = -1;
    // The result of a command on a drive that does not exist.
    static constexpr int kNoDrive = -2;

    virtual ~DriveService() = default;

    // --- Reads ---
    // The bound axis of the function (kBoundAxis), or that axis of the function's driver.
    virtual AxisState Axis(Drive drive, int axis = kBoundAxis) const = 0;
    virtual bool Present(Drive drive) const = 0;
    virtual int32_t ReadingOf(Reading reading) const = 0;
    // The positions of the linked Z unit's three sub-devices; none without that unit.
    virtual std::optional<std::array<int32_t, 3>> ZUnitPositions() const = 0;
    virtual double AnalogValue(Analog input) const = 0;
    // The washer's bound inputs and outputs by name; false when the washer or the name does not exist.
    // Outputs: the washer unit's "Washer move up", "Blade up", "Blade rot" and "Blade unlock", the legacy
    // washer's water valves "Water 1" and "Water 2", and the antifoam pump "Antifoam" of either.
    virtual bool WasherInput(const std::string& name) const = 0;
    virtual bool WasherOutput(const std::string& name) const = 0;
    // Machine control's "ServiceButton" input.
    virtual bool ServiceButton() const = 0;
    virtual Durability ZDurability() const = 0;
    // Machine control is switched off ("-no_ctrl").
    virtual bool ControlOff() const = 0;

    // --- Commands ---
    virtual void UpdateEncoders() = 0;
    // The encoder reset with the value to every head controller.
    virtual void ResetHeadsEncoder(int32_t value) = 0;
    virtual void Jog(Drive drive, int axis, bool on, int direction, int32_t speed) = 0;
    virtual void ResetFault(Drive drive) = 0;
    // Moves axis 0 of the drive to the position, or homes it, and waits at most `timeoutMs`; a move
    // that does not end in time stops the axis and gives kTimedOut; kDone, kFailed, or kNoDrive without
    // the drive.
    virtual int MoveAndWait(Drive drive, int32_t position, int timeoutMs) = 0;
    virtual int HomeAndWait(Drive drive, int timeoutMs) = 0;
    // Runs a unit's named command ("HomePosition", "M1_MoveToM2" …); its result.
    virtual int NamedCommand(Drive drive, const std::string& name) = 0;
    virtual void SetWasherOutput(const std::string& name, bool on) = 0;
    virtual void SetRollJog(RollJog key, bool on) = 0;
    // Asks the legacy motion unit to home its moving roll.
    virtual void HomeMovingRoll() = 0;
    // Runs or stops the carriage-height endurance test; either clears its failure flag.
    virtual void RunZDurability(bool run) = 0;
};

}  // namespace printer
