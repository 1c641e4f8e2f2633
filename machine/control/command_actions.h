#pragma once
// What each machine command does once the executor has accepted it: its guards, the drive or unit
// requests it arms, and the event it resets or sets. The guards keep the carriage mechanics safe: the
// carriage height must be clear of the wiper and the belt before the carriage moves sideways, the wiper
// moves only with the carriage high enough, and the capping closes only with the carriage parked over it.
//
// Threads: the actions run on the caller's thread and start their inner commands through the executor.
// A failed guard raises its error, which the error sink turns into the error event, and leaves the
// command's event as it was. On the automation thread nothing waits: a wait there ends at once.
#include <chrono>
#include <cstdint>
#include <functional>

#include "machine/control/command_executor.h"

class MachineControl;
class PLOTTER;
class ZRFdrv;

class CommandActions {
  public:
    // Bound for a wait the machine would otherwise leave open: a jog or a unit's move to its end.
    static constexpr std::chrono::seconds kUnitWait{60};
    // Bound of the polls for the wiper's home switch and the pressure-roll check.
    static constexpr std::chrono::seconds kPollLimit{kDefaultCommandTimeout};
    static constexpr int kLongTimeout = 45;    // homing and height moves
    static constexpr int kReleaseTimeout = 3;  // the winders leaving their automatic mode

    explicit CommandActions(MachineControl& control);
    // Gives every command its action.
    void Install();

  private:
    using Action = void (CommandActions::*)(CommandStart&, const CommandArgs&);
    void Bind(int id, Action action);

    void MediaFeed(CommandStart& start, const CommandArgs& args);
    void XHome(CommandStart& start, const CommandArgs& args);
    void XJog(CommandStart& start, const CommandArgs& args);
    void XPosition(CommandStart& start, const CommandArgs& args);
    void YPosition(CommandStart& start, const CommandArgs& args);
    void ZHome(CommandStart& start, const CommandArgs& args);
    void ZJog(CommandStart& start, const CommandArgs& args);
    void ZPosition(CommandStart& start, const CommandArgs& args);
    void SetCapping(CommandStart& start, const CommandArgs& args);
    void Washer(CommandStart& start, const CommandArgs& args);
    void Wiping(CommandStart& start, const CommandArgs& args);
    void WiperHome(CommandStart& start, const CommandArgs& args);
    void WiperJog(CommandStart& start, const CommandArgs& args);
    void WiperMoveTo(CommandStart& start, const CommandArgs& args);
    void SetOpMode(CommandStart& start, const CommandArgs& args);
    void FindDiameters(CommandStart& start, const CommandArgs& args);

    // --- Parts of the actions ---
    void StopFeed();
    bool RaiseWasherForFeed();
    void CheckPressureRoll();
    void StartWinders(bool on);
    bool LegacyCappingGuards();
    bool CappingGuards();
    void WipeLegacyCapping();
    void WipeWithDrive();
    void WipeModel8();
    bool StopWiperJogAtHome();
    void SwitchAutoMode(uint8_t mode);
    struct RollDrives {
        ZRFdrv& winder;
        ZRFdrv& unwinder;
    };
    void MeasureDiameters(const RollDrives& drives, int32_t millimetres, double& unwinder, double& winder);
    void WaitSteady(const RollDrives& drives);

    // --- Helpers ---
    int Run(int command, const CommandArgs& args = {});  // with wait: 1 done
    bool Raise(int32_t code);                            // always false
    bool Status(int id);
    bool ZGuard(double millimetres);
    int32_t X() const;
    int32_t Z() const;
    void LogEncoders();
    // Polls `done` every `period` until it holds or kPollLimit has passed; true when it held. On the
    // automation thread it only looks once.
    bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds period);
    // The unit-side waits of the actions: bounded by kUnitWait, never on the automation thread.
    int JogAxis(ZRFdrv* drive, int axis, bool on, int32_t direction, int32_t speed);
    int MoveAxis(ZRFdrv* drive, int axis, int32_t position, std::chrono::milliseconds wait);

    MachineControl& control_;
    CommandExecutor& executor_;
    PLOTTER& plotter_;
};
