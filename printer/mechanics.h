#pragma once
// The mechanics: the outputs, the carriage, wiper, washer, rolls and heaters the service pages set up,
// and the drives of single functions (DriveService).
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "printer/drive_service.h"

namespace printer {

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

class MechanicsView {
  public:
    virtual ~MechanicsView() = default;

    virtual Mechanics MechanicsState() const = 0;
    // The raw reading of a diameter sensor's analog input; 0 without the sensor.
    virtual int32_t DiameterRaw(DiameterSensor sensor) const = 0;
    // The dual X encoder check runs.
    virtual bool DualXCheckRunning() const = 0;
};

// The capping's moves: open; closed once the carriage stands still over its capping position and the
// wiper is clear; closed without those checks (the service page).
enum class CappingMove : int32_t { Open = 0, Close = 1, CloseUnchecked = 2 };
// The wiper's places: down, at the start and at the end of its stroke.
enum class WiperPlace : int32_t { Down = 0, Start = 1, End = 2 };
// The rolls' operating mode: a request for automatic mode given back or made (the requests are
// counted, the rolls leave automatic mode when none is left), or the media held by tension.
enum class RollsMode : int32_t { Release = 0, Automatic = 1, Tension = 2 };

class MechanicsCommands {
  public:
    virtual ~MechanicsCommands() = default;

    // Machine commands. Those given with `wait`, and those without the choice, return when the command
    // has ended: false on an error or a time-out (the error already reported), so pages give them from
    // the asynchronous executor, never from the UI thread. Without `wait` false means only that the
    // command could not be started. Positions and distances are encoder counts.
    bool MoveCapping(CappingMove move);
    bool HomeCarriage();
    // To an absolute position at `speed`, with the carriage's own acceleration.
    bool MoveCarriage(int32_t position, int32_t speed);
    // A jog in the drive's direction 0 or 1, started or stopped.
    bool JogCarriage(bool on, int direction);
    bool HomeHeight();
    // To an absolute height; `unchecked` skips the checks that the heads stay clear of the belt and the
    // wiper (a move the operator steers by hand).
    bool MoveHeight(int32_t position, bool unchecked = false);
    bool JogHeight(bool on, bool down);
    // The belt moved by `distance` at `speed`.
    bool MoveBelt(int32_t distance, int32_t speed);
    // A running media feed ends; not waited for.
    void StopMediaFeed();
    // Waits at most `seconds` for the washer's move to end; then lowers it.
    bool WaitWasher(int seconds);
    bool LowerWasher();
    bool SetRollsMode(RollsMode mode, bool wait);
    // The diameter search of the rolls.
    bool FindRollDiameters();
    bool HomeWiper();
    bool MoveWiper(WiperPlace place);
    // The wiper's jog from machine control, started or stopped; not waited for.
    void JogWiperStation(bool on);
    // One wiping of the heads with the carriage at `carriagePosition`.
    bool Wipe(int32_t carriagePosition);

    // The drives and units for the service pages; null where there is no machine control.
    virtual DriveService* Drives() = 0;
    // A machine-control output (channel, 0/1).
    virtual void SetOutput(int channel, int value) = 0;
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
    // The dual X encoder check: runs until it ends or is stopped; false when it failed. Blocks its caller
    // (the asynchronous executor). The stop takes effect after the check's current step.
    virtual bool CheckDualXEncoders() = 0;
    virtual void StopDualXCheck() = 0;

  protected:
    // The machine command of that id with its arguments; with `wait` until it ends.
    virtual bool RunCommand(int command, std::initializer_list<int32_t> arguments, bool wait) = 0;
    // Waits until the machine command of that id has ended, at most `seconds`.
    virtual bool WaitCommand(int command, int seconds) = 0;
};

}  // namespace printer
