// The media feed, washer and winder commands.
#include <cmath>
#include <cstdlib>
#include <memory>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/control/command_actions.h"
#include "machine/control/machine_control.h"
#include "machine/model/io_ids.h"
#include "machine/parms/machine_parameters.h"
#include "machine/units/moving_roll.h"

namespace {

using namespace std::chrono_literals;

constexpr int32_t kExternalType2 = 2;
constexpr int32_t kDiameterRun = 50;  // millimetres of belt per diameter measurement
constexpr int kDiameterSpeed = 10;    // percent
// Twenty polls in a row, 5 ms apart, mean about 100 ms of standstill before the encoders are read.
constexpr int kSteadyPolls = 20;
constexpr auto kSteadyLimit = 5000ms;
constexpr auto kSteadyPeriod = 5ms;

// A drive reports steady through its "Steady" text; one without it is steady while it runs no command.
bool ReportsSteady(ZRFdrv& drive) {
    std::string text;
    if (drive.QueryText("Steady", text, 0)) return text == "1";
    return !drive.IsBusy(0);
}

// Needs a drive that has an axis 0.
int32_t Encoder(ZRFdrv& drive) {
    return drive.Axis(0)->actualPosition;
}

}  // namespace

// Starts, reverses or stops the continuous belt jog: 1 and -1 are the two directions, 0 stops. The
// event of the command is reset while the change is under way and set once the jog has been
// started or stopped.
void CommandActions::MediaFeed(CommandStart&, const CommandArgs& args) {
    const int32_t direction = args[0];
    MediaFeedBlock& feed = plotter_.mediaFeed;
    LogPrintf(GetLog(), ControlLogSource(), "MEDIA_FEED: arg=%d, current=%d", direction,
              feed.mediaFeeding.Get());
    std::shared_ptr<os::Event> event = executor_.Event(CMD_MEDIA_FEED);
    // A refused or pointless request sets the event at once, so that a caller waiting on it is not
    // held up. Feeding is refused while FindDiameters runs, because its measuring moves use the
    // same belt.
    const bool unknown = direction < -1 || direction > 1;
    if (unknown || direction == feed.mediaFeeding.Get() || control_.FindDiametersActive ||
        plotter_.yAxisDrv == nullptr) {
        event->set();
        return;
    }
    event->reset();
    if (direction == 0) {
        StopFeed();
        event->set();
        return;
    }
    // A change from 1 to -1 goes through a full stop first. The new direction is stored only
    // afterwards, since StopFeed sets it to 0.
    if (feed.mediaFeeding.Get() != 0) StopFeed();
    feed.mediaFeeding = direction;
    if (IsWasherModel(plotter_.modelId)) {
        // Lets a washer move that is still running end before the next one is ordered. Direction 1
        // then needs the washer up, -1 needs it down, and the belt does not start if that fails.
        executor_.WaitCommand(CMD_WASHER, kDefaultCommandTimeout);
        if (direction == 1 && !RaiseWasherForFeed()) return;
        if (direction == -1 && !Run(kCommandWait + CMD_WASHER, {0})) return;
    }
    control_.SetOutput(output::kVacuum, parm::Int(parm::kStatusVacuum));
    control_.SetOutput(output::kLamp, 1);
    // The winders are switched before the belt starts, and StopFeed releases them only after the
    // belt jog has been ended, so they follow for the whole feed.
    StartWinders(true);
    JogAxis(plotter_.yAxisDrv, plotter_.yAxisIndex, true, direction == 1 ? 1 : 0,
            BeltSpeed(parm::Int(parm::kBeltJogSpeed)));
    event->set();
}

void CommandActions::StopFeed() {
    // During a job the vacuum keeps its configured value; only an idle machine gets it switched
    // off here.
    control_.SetOutput(output::kVacuum, control_.JobState() != JOB_IDLE ? parm::Int(parm::kStatusVacuum) : 0);
    control_.WasherRaiseDelayPending = true;
    control_.SetOutput(output::kLamp, 0);
    plotter_.mediaFeed.mediaFeeding = 0;
    JogAxis(plotter_.yAxisDrv, plotter_.yAxisIndex, false, kKeep, kKeep);
    StartWinders(false);
}

// The winders follow the feed on the built-in models and with external units of type 2 (these only while
// media is present when the feed starts).
void CommandActions::StartWinders(bool on) {
    const bool builtin = HasBuiltinWinder(plotter_.modelId);
    const bool unwinder2 = parm::Int(parm::kExtUnwinderType) == kExternalType2;
    const bool winder2 = parm::Int(parm::kExtWinderType) == kExternalType2;
    if (!on) {
        // The release does not look at the media, which may have run out since the start. If no
        // request was counted, SetOpMode brings the count back from -1 to 0.
        if (builtin || unwinder2 || winder2) Run(kCommandWait + CMD_UW_SETOPMODE, {0});
        return;
    }
    const bool media = plotter_.mediaFeed.mediaPresent;
    for (bool matches : {builtin, unwinder2 && media, winder2 && media})
        if (matches) Run(kCommandWait + CMD_UW_SETOPMODE, {1});
}

// False keeps the belt from starting. A roll that is not down does not lead to false:
// CheckPressureRoll reports it as an error of the moving roll.
bool CommandActions::RaiseWasherForFeed() {
    if (parm::Int(parm::kStatusWasher) != 0) {
        if (!Run(kCommandWait + CMD_WASHER, {1})) return false;
        // The exchange uses up the flag, so one stop causes at most one delay. Washer clears the
        // flag itself when it really raises the unit, which leaves the delay to a washer that was
        // already up.
        if (control_.WasherRaiseDelayPending.exchange(false)) executor_.Delay(500);
    }
    // Only the moving roll unit answers the check (see PrintJobControl::PressureRollCheck).
    if (parm::Int(parm::kPressureRollCheck) != 0 && plotter_.movingRollDrv != nullptr) CheckPressureRoll();
    return true;
}

// The pressure-roll automation answers the check by clearing the request; a roll that is then not down,
// or no answer within the poll limit, is the moving roll's error.
void CommandActions::CheckPressureRoll() {
    MediaFeedBlock& feed = plotter_.mediaFeed;
    feed.rollSyncRequest = 1;
    const bool answered = PollUntil([&] { return feed.rollSyncRequest == 0; }, 10ms);
    if (answered && feed.rollDownSensor) return;
    // Withdraws a request that got no answer, so that the roll does not act on it later; after an
    // answer it is already 0.
    feed.rollSyncRequest = 0;
    LogPrintf(GetLog(), ControlLogSource(), "Pressure roll down but sensor not covered");
    LogPrintf(GetLog(), ControlLogSource(),
              "PressureRollDown=%d,PressureRollUp=%d,ProtectionStatus=%d,FoldDetected=%d,MediaPresent=%d,"
              "ExternalStop=%d,FlagPaperOutOfRange=%d,AbortFoldSensor=%d,PauseFoldSensor=%d,",
              int{feed.rollDownSensor}, int{feed.rollUpSensor}, int{feed.rollCoverOpen},
              int{feed.foldLatched}, int{feed.mediaPresent}, int{feed.externalStop},
              int{feed.paperOutOfRange}, int{feed.foldAbortLatch}, int{feed.foldPauseLatch});
    if (plotter_.movingRollDrv != nullptr)
        plotter_.movingRollDrv->SetError(MovingRoll::kErrorCode, MovingRoll::kSubDownSensor,
                                         MovingRoll::kDownSensorDetail, 0);
}

// Moves the washer up for a nonzero argument and down for 0. Raising it can include a short belt
// move back and forth, whose length is the overrun parameter.
void CommandActions::Washer(CommandStart&, const CommandArgs& args) {
    const bool up = args[0] != 0;
    LogPrintf(GetLog(), ControlLogSource(), "Washer cmd (%s)", up ? "up" : "down");
    const bool isUp = plotter_.washer.inputs[0];
    if (isUp == up) {
        LogPrintf(GetLog(), ControlLogSource(), "Washer already in requested position");
        if (auto event = executor_.Event(CMD_WASHER)) event->set();
        return;
    }
    plotter_.mediaFeed.WasherMoving = 1;
    const int32_t overrun = parm::Int(parm::kWasherOverrun);
    ZRFdrv* washer = plotter_.washerDrv;
    if (up) {
        // The belt first backs up by the overrun and is waited for. It then covers the same
        // distance forwards at slow speed, so it ends where it began. An overrun of 0 skips both
        // moves.
        if (overrun != 0 && !Run(kCommandWait + CMD_Y_POSITION,
                                 {-YCounts(overrun), 1, BeltSpeed(parm::Int(parm::kBeltJogSpeed)), 0})) {
            plotter_.mediaFeed.WasherMoving = 0;
            return;
        }
        control_.WasherRaiseDelayPending = false;
        // Ordered without waiting, so that the washer rises while the belt creeps forward; the
        // wait for the belt follows after the lift has been ordered.
        if (overrun != 0)
            Run(CMD_Y_POSITION, {YCounts(overrun), 1, BeltSpeed(parm::Int(parm::kBeltSlowSpeed)), 0});
        MoveAxis(washer, 0, 1, 0ms);
        if (overrun != 0) executor_.WaitCommand(CMD_Y_POSITION, kDefaultCommandTimeout);
    } else {
        MoveAxis(washer, 0, 0, kUnitWait);
    }
    plotter_.mediaFeed.WasherMoving = 0;
}

// Counts the requests for automatic winding, so that several users can share it: a nonzero
// argument adds one, 0 takes one away. The rolls are switched on by the first request and off by
// the last release.
void CommandActions::SetOpMode(CommandStart& start, const CommandArgs& args) {
    const int32_t arg = args[0];
    const int model = plotter_.modelId;
    std::shared_ptr<os::Event> event = executor_.Event(CMD_UW_SETOPMODE);
    const bool builtin = HasBuiltinWinder(model);
    const bool unwinder2 = parm::Int(parm::kExtUnwinderType) == kExternalType2;
    const bool winder2 = parm::Int(parm::kExtWinderType) == kExternalType2;
    if (!builtin && !unwinder2 && !winder2) return event->set();
    auto& rolls = plotter_.rolls;
    // Mode 2 is written straight to the built-in rolls and leaves the count alone.
    if (arg == 2) {
        if (model::kVq4_16Config.Has(model) && parm::Int(parm::kWinderType) == 0 &&
            parm::Int(parm::kBuiltinWinderUnwinder) != 1) {
            event->reset();
            for (int r : {PLOTTER::kWinder, PLOTTER::kUnwinder, PLOTTER::kFeeder})
                rolls[static_cast<size_t>(r)].autoMode = 2;
        }
        return;
    }
    bool active = false;
    if (builtin) {
        const int w = rolls[PLOTTER::kWinder].autoMode, u = rolls[PLOTTER::kUnwinder].autoMode,
                  f = rolls[PLOTTER::kFeeder].autoMode;
        // Any nonzero mode counts as active, so rolls in mode 2 are not switched to 1 by a later
        // request.
        active = w != 0 || u != 0 || f != 0;
        LogPrintf(GetLog(), ControlLogSource(),
                  "Plotter.Winder.EnableAutoMode=%d,Plotter.Unwinder.EnableAutoMode=%d,Plotter.Feeder."
                  "EnableAutoMode=%d",
                  w, u, f);
    }
    if (winder2) active = active || rolls[PLOTTER::kExtWinder].autoMode != 0;
    const int media = plotter_.mediaFeed.mediaPresent ? 1 : 0;
    if (unwinder2) {
        const int direction = static_cast<int>(ZRFparm::Find("NVram.ExtUnwinderRollDirection"));
        // This exit comes before the count, so a call without media or without a roll direction
        // neither adds a request nor releases one.
        if (media == 0 || direction == 0) {
            event->set();
            LogPrintf(GetLog(), ControlLogSource(), "CMD_UW_SETOPMODE MediaPresent:%d Direction:%d", media,
                      direction);
            return;
        }
        active = active || rolls[PLOTTER::kExtUnwinder].autoMode != 0;
    }
    // A starting job brings the count to 1 and switches the rolls on. FindDiameters then raises it
    // to 2 and releases it to 1, which changes nothing, and the rolls stay on until the job's own
    // release reaches 0.
    int count = arg != 0 ? ++control_.WinderAutoModeRequests : --control_.WinderAutoModeRequests;
    if (arg == 0) start.timeoutSeconds = kReleaseTimeout;
    LogPrintf(GetLog(), ControlLogSource(), "UW_OpmodeCounter:%d, status:%d, MediaPresent:%d", count,
              active ? 1 : 0, media);
    // A release too many must not stay in the count: from -1 the next request would only reach 0
    // and would not switch the rolls on.
    if (count < 0) {
        control_.WinderAutoModeRequests = 0;
        event->set();
    } else if (count == 0 && active) {
        // Reset before the mode is written, so that a completion signalled during the switch is
        // not lost.
        event->reset();
        SwitchAutoMode(0);
    } else if (count >= 1 && !active) {
        event->reset();
        SwitchAutoMode(1);
    } else {
        event->set();
    }
}

// Writes the mode only to the units this machine has. SetOpMode reads the same fields back to tell
// whether automatic winding is active.
void CommandActions::SwitchAutoMode(uint8_t mode) {
    auto& rolls = plotter_.rolls;
    if (HasBuiltinWinder(plotter_.modelId))
        for (int r : {PLOTTER::kWinder, PLOTTER::kUnwinder, PLOTTER::kFeeder})
            rolls[static_cast<size_t>(r)].autoMode = mode;
    if (parm::Int(parm::kExtWinderType) == kExternalType2) rolls[PLOTTER::kExtWinder].autoMode = mode;
    if (parm::Int(parm::kExtUnwinderType) == kExternalType2) rolls[PLOTTER::kExtUnwinder].autoMode = mode;
}

// Measures the roll diameters by moving the belt a short way and reading how far the rolls turn
// with it. The rolls have to be in automatic mode and at rest before the first reading.
void CommandActions::FindDiameters(CommandStart&, const CommandArgs&) {
    std::shared_ptr<os::Event> event = executor_.Event(CMD_UW_FIND_DIAMETERS);
    const int builtinKind = parm::Int(parm::kBuiltinWinderUnwinder);
    if (!model::kVq4_16Config.Has(plotter_.modelId) || builtinKind == 1 || builtinKind == 2)
        return event->set();
    control_.FindDiametersActive = true;
    event->reset();
    // Printing reads as off during the runs and gets its former value back at the end.
    const bool printing = plotter_.printingOn.Get();
    plotter_.printingOn = false;
    ZRFdrv scratch;  // stands for a missing roll drive: idle, its encoder still
    ZRFdrv* const unwinderDrive = plotter_.unwinderDrv;
    RollDrives drives{plotter_.winderDrv != nullptr ? *plotter_.winderDrv : scratch,
                      unwinderDrive != nullptr ? *unwinderDrive : scratch};
    // The runs move the belt: a job starting asks for the diameters before it switches the belt on, and
    // the belt drive refuses to move while it is off. The job keeps the belt on in any case.
    control_.SetOutput(output::kBeltEnable, 1);
    LogPrintf(GetLog(), ControlLogSource(), "FIND_DIAMETERS: EnterAutoMode");
    Run(kCommandWait + CMD_UW_SETOPMODE, {1});
    // Entering automatic mode can turn the rolls, which would otherwise be counted as part of the
    // first run.
    WaitSteady(drives);
    LogPrintf(GetLog(), ControlLogSource(), "FIND_DIAMETERS: EnterAutoMode done");
    double unwinder = 0, winder = 0;
    MeasureDiameters(drives, kDiameterRun, unwinder, winder);
    // Without an external dryer a second run takes the belt back, and the two results are
    // averaged: 200 and 204 give 202. The mean is stored because the rolls would otherwise keep
    // what the second run left. With a dryer the first run stands alone.
    if (parm::Int(parm::kExternalDryer) == 0) {
        double unwinderBack = 0, winderBack = 0;
        MeasureDiameters(drives, -kDiameterRun, unwinderBack, winderBack);
        unwinder = (unwinder + unwinderBack) / 2;
        winder = (winder + winderBack) / 2;
        plotter_.rolls[PLOTTER::kUnwinder].diameter.SetValue(unwinder);
        plotter_.rolls[PLOTTER::kWinder].diameter.SetValue(winder);
    }
    LogPrintf(GetLog(), ControlLogSource(), "Avg Diameters: Unwinder=%d Winder=%d",
              static_cast<int>(unwinder), static_cast<int>(winder));
    Run(kCommandWait + CMD_UW_SETOPMODE, {0});
    const int nearEnd = parm::Int(parm::kNearEndDiameter);
    // A limit of 0 turns the warning off and also clears a flag set earlier. With a limit of 90, a
    // diameter of 85.5 sets the flag and exactly 90 clears it.
    if (nearEnd != 0 && unwinder < nearEnd)
        control_.machineFlags.fetch_or(MachineControl::kFlagUnwinderNearEnd);
    else
        control_.machineFlags.fetch_and(~MachineControl::kFlagUnwinderNearEnd);
    // Put back before the event is set, so that whoever waits for the command finds the former
    // state.
    plotter_.printingOn = printing;
    event->set();
    control_.FindDiametersActive = false;
}

// One run of the belt over `millimetres`; the diameters estimated from the encoder changes.
void CommandActions::MeasureDiameters(const RollDrives& drives, int32_t millimetres, double& unwinder,
                                      double& winder) {
    const int32_t w0 = Encoder(drives.winder), u0 = Encoder(drives.unwinder);
    Run(kCommandWait + CMD_Y_POSITION, {YCounts(millimetres), 1, BeltSpeed(kDiameterSpeed), 0});
    // The rolls follow the belt and may still be turning when it has stopped, so the second
    // reading waits for them.
    WaitSteady(drives);
    const int32_t winderDelta = std::abs(Encoder(drives.winder) - w0);
    const int32_t unwinderDelta = std::abs(Encoder(drives.unwinder) - u0);
    LogPrintf(GetLog(), ControlLogSource(), "FIND_DIAMETERS: winder_delta=%d, unwinder_delta=%d", winderDelta,
              unwinderDelta);
    // The estimate takes sizes without sign, so a run backwards counts like one forwards. With no
    // estimator attached, the diameters read below are simply those the rolls already had.
    if (control_.peers.rollDiameterEstimate)
        control_.peers.rollDiameterEstimate(std::abs(millimetres), unwinderDelta, winderDelta);
    unwinder = plotter_.rolls[PLOTTER::kUnwinder].diameter.Value();
    winder = plotter_.rolls[PLOTTER::kWinder].diameter.Value();
}

// Returns after enough steady polls in a row, or silently when the time limit is reached; the
// measurement then goes on with the encoders as they are. On the automation thread it does not
// wait at all.
void CommandActions::WaitSteady(const RollDrives& drives) {
    int steady = 0;
    int resets = 0;
    os::Clock& clock = executor_.Clock();
    const auto end = clock.now() + kSteadyLimit;
    while (steady < kSteadyPolls && clock.now() < end && !OnAutomationThread()) {
        if (ReportsSteady(drives.winder) && ReportsSteady(drives.unwinder)) {
            ++steady;
        } else {
            // One unsteady poll starts the count again, so a brief pause between two movements
            // does not pass for standstill.
            steady = 0;
            ++resets;
        }
        clock.sleepFor(kSteadyPeriod);
    }
    LogPrintf(GetLog(), ControlLogSource(), "FIND_DIAMETERS: steady_reset_counter=%d steady_counter=%d",
              resets, steady);
    LogPrintf(GetLog(), ControlLogSource(), "FIND_DIAMETERS: w_encoder=%d, u_encoder=%d",
              Encoder(drives.winder), Encoder(drives.unwinder));
}
