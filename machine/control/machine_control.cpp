/*
 * Switches the machine between remote mode, where a job prints, and local mode, and turns errors
 * into closed ink channels and disabled axes. The constructor builds helper objects around one
 * shared plotter object and hangs two callbacks on the command executor: one adds settling work
 * after a command, the other says which waits to leave out. Control goes out two ways: through
 * executor commands, which can be waited for, and through outputs and request fields in the
 * plotter. Entering remote mode ends by setting an event, which entering local mode resets first.
 * The normal and the crash path to local mode share one request routine, so that routine has to
 * stay free of locks, logging and commands.
 */
#include "machine/control/machine_control.h"

#include <chrono>

#include "devices/base/zrf_auto.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/net/zrf_shvar.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/control/command_actions.h"
#include "machine/control/error_sink.h"
#include "machine/control/machine_devices.h"
#include "machine/control/machine_lifecycle.h"
#include "machine/control/machine_settings.h"
#include "machine/control/model_vq3.h"
#include "machine/control/model_vq4.h"
#include "machine/control/model_vqk20.h"
#include "machine/control/moving_roll_host.h"
#include "machine/control/supervision.h"
#include "machine/control/winder_managers.h"
#include "machine/model/io_ids.h"
#include "machine/model/model_sets.h"
#include "machine/parms/machine_parameters.h"

namespace {

constexpr int32_t kLegacyInkUnit = 104;
constexpr int32_t kIssError = 62;
constexpr uint32_t kAllChannels = 0xFF;
constexpr double kFindDiametersBelow = 70.0;  // millimetres
constexpr int32_t kHeadsAdvance = 110;        // millimetres per head of a colour
constexpr int kReturnPause = 1000;            // ms between the two carriage moves back to the job

// First output of each per-channel run: channel i is switched by adding i to an entry, so the
// outputs of a run must stay contiguous and in channel order.
constexpr int kChannelOutputsOff[] = {output::kInletValve, output::kOutletValve,   output::kVacuumValve,
                                      output::kVentValve,  output::kPressureValve, output::kInkChannel};

// Which channels an error takes out of ink loading.
uint32_t ErrorChannels(const ErrorRecord& record) {
    // Bit c stands for channel c, counted from 0, while sub2 counts from 1: sub1 31 with sub2 3
    // gives 1 << 2, or 0x04. A sub2 outside 1 to 8 leaves the mask at 0, which also keeps the
    // shift in range.
    uint32_t mask = 0;
    if (record.code == kUnitErrorCode && record.unit == kLegacyInkUnit) {
        if (record.sub1 == 3) mask = kAllChannels;
        if ((record.sub1 == 31 || record.sub1 == 51) && record.sub2 >= 1 && record.sub2 <= 8)
            mask = 1u << (record.sub2 - 1);
        // Widens a single-channel error to all eight channels when the parameter is set, so 0x04
        // becomes 0xFF. The test for a non-zero mask keeps errors that concern no channel from
        // closing the ink.
        if (mask != 0 && parm::Int(parm::kColour9LoadingDisabled) != 0) mask = kAllChannels;
    }
    if (record.code == kCarriageUnitError && record.sub1 >= 31 && record.sub1 <= 33) mask = kAllChannels;
    if (record.code == kIssError && record.sub1 == 51) mask = kAllChannels;
    return mask;
}

}  // namespace

ControlOptions ReadControlOptions(const ZRFapp& app) {
    ControlOptions options;
    options.noCtrl = app.CommandLineContains("-no_ctrl");
    options.noMotion = app.CommandLineContains("-no_motion");
    options.uv = app.CommandLineContains("-uv");
    options.noHeads = app.CommandLineContains("-no_heads");
    options.setHeadsPower = app.CommandLineContains("-set_heads_power");
    options.testPmu = app.CommandLineContains("-test_pmu");
    options.testPump = app.CommandLineContains("-test_pump");
    return options;
}

bool OnAutomationThread() {
    return ZRFauto::InCycle();
}

MachineControl::MachineControl(CommandExecutor& executor, PLOTTER& plotter,
                               const std::atomic<int32_t>& jobState)
    : executor_(executor), plotter_(plotter), jobState_(jobState), logSource_(ControlLogSource()) {
    // The hooks capture this object, as does the estimate callback below, so the object must not
    // move and the destructor has to take the hooks out again.
    InstallExecutorHooks();
    peers.rollDiameterEstimate = [this](double length, int32_t unwinderPulses, int32_t winderPulses) {
        cycles_.RollDiameterEstimate(length, unwinderPulses, winderPulses);
    };
    actions_ = std::make_unique<CommandActions>(*this);
    actions_->Install();
    settings_ = std::make_unique<MachineSettings>(*this);
    devices_ = std::make_unique<MachineDevices>(*this);
    supervision_ = std::make_unique<Supervision>(*this, executor_.Clock());
    vq3_ = std::make_unique<Vq3Cycles>(*this);
    rollHost_ = std::make_unique<MachineRollHost>(*this);
    vqk_ = std::make_unique<VqkCycles>(*this);
    vq4_ = std::make_unique<Vq4Cycles>(*this);
    winders_ = std::make_unique<Vq4Winders>(*this);
    lifecycle_ = std::make_unique<MachineLifecycle>(*this);
}

MovingRollHost& MachineControl::RollHost() {
    return *rollHost_;
}

MachineControl::~MachineControl() {
    // Nothing of machine control may run on once it is gone: the restart and initialisation threads
    // end, and a loop still running (its callbacks point here) is stopped.
    lifecycle_->Join();
    if (lifecycle_->Started()) lifecycle_->Lifecycle(3);
    supervision_->Stop();
    // The executor comes from the caller and can outlive this object, so its actions and both
    // hooks are cleared. This comes after the threads are joined and supervision is stopped.
    for (int id = 0; id < kCommandCount; ++id) executor_.SetAction(id, nullptr);
    executor_.SetAfterCommand(nullptr);
    executor_.SetWaitSkip(nullptr);
}

void MachineControl::SetOptions(const ControlOptions& options) {
    options_ = options;
    // The executor gets its own copy of noCtrl, so options have to be changed through here;
    // writing options_ directly would leave the two disagreeing.
    executor_.SetDisabled(options.noCtrl);
}

void MachineControl::InstallExecutorHooks() {
    executor_.SetAfterCommand([this](int id) { AfterCommand(id); });
    executor_.SetWaitSkip([this](int id) { return SkipsWait(id); });
}

bool MachineControl::SkipsWait(int id) {
    const int model = plotter_.modelId;
    if (id == CMD_Y_POSITION) return parm::Int(parm::kBeltMovesDisabled) != 0;
    if (id == CMD_Z_POSITION) return options_.noMotion;
    // True means the wait is left out. A model without a washer skips it, and so does a model of
    // the kVqk20Config set whose washer driver is absent. Other washer models still wait, even
    // when that driver pointer is null.
    if (id == CMD_WASHER)
        return !IsWasherModel(model) || (model::kVqk20Config.Has(model) && !plotter_.washerDrv);
    return false;
}

void MachineControl::AfterCommand(int id) {
    constexpr std::chrono::milliseconds kUvFlagTime{100};
    switch (id) {
        case CMD_X_HOME:
            // The offset is dropped only when the axis reports its reference as done. With no
            // drive, no axis or an unfinished reference the old offset stays in force.
            if (ZRFdrv* x = plotter_.xAxisDrv; x != nullptr && x->Axis(plotter_.xAxisIndex) != nullptr &&
                                               x->Axis(plotter_.xAxisIndex)->status[kStRefDone] != 0)
                plotter_.xAxis.offset = 0;
            // The flag is a pulse of 100 ms made by sleeping, which would hold up the automation
            // cycle if it ran on that thread.
            if (options_.uv && !OnAutomationThread()) {
                plotter_.legacy.uvFlag = 1;
                executor_.Clock().sleepFor(kUvFlagTime);
                plotter_.legacy.uvFlag = 0;
            }
            executor_.Delay(500);
            break;
        case CMD_Z_HOME:
        case CMD_Z_JOG:
        case CMD_Z_POSITION:
            // The axis gets time to settle before its position is read: 500 ms after homing, 100
            // ms after a jog or a positioning. The encoders are then refreshed before the motion
            // settings are applied.
            executor_.Delay(id == CMD_Z_HOME ? 500 : 100);
            UpdateEncoders();
            ApplyMotionSettings(true);
            break;
        case CMD_SET_CAPPING:
            if (IsLegacyModel(plotter_.modelId)) executor_.Delay(300);
            break;
        default:
            break;
    }
}

void MachineControl::UpdateEncoders() {
    // The thread test stands before the lock, so the automation thread never blocks on this mutex
    // behind another caller's synchronisation.
    if (options_.noCtrl || options_.noMotion || OnAutomationThread()) return;
    std::lock_guard lock(encoderMutex_);
    if (plotter_.legacyMotionDrv != nullptr && !plotter_.legacyMotionDrv->Synchronize())
        LogPrintf(GetLog(), ControlLogSource(), "UpdateEncoders Failed!");
}

void MachineControl::ApplyMotionSettings(bool send) {
    settings_->ApplyMotionSettings(send);
}

int MachineControl::EnterRemoteMode() {
    LogPrintf(GetLog(), ControlLogSource(), "CTRL_EnterRemoteMode");
    const int model = plotter_.modelId;
    const bool job = JobState() != JOB_IDLE;
    // The carriage goes back before anything else is switched, and only for a job in the printing
    // state; the other steps for a job need just a state that isn't idle.
    if (JobState() == JOB_PRINTING && panel.carriageMovedWhilePaused) ReturnCarriageToJob();
    if (job || IsModelIn(model, {model::kVq6Evo, model::kVq7}))
        plotter_.requests.dustExhausterRun = parm::Int(parm::kDustExhauster) != 0 ? 1 : 0;
    if (job) {
        SetOutput(output::kBeltEnable, 1);
        // The distance is the heads per colour times 110 mm, converted to counts: two heads per
        // colour give 220 mm.
        if (plotter_.yAxisDrv != nullptr)
            plotter_.yAxisDrv->SetConfig("MoveToLastRequestedPosition",
                                         YCounts(parm::Value(parm::kHeadsPerColor) * kHeadsAdvance),
                                         parm::Int(parm::kBeltMaxSpeed));
    }
    // The atomic AND clears this one bit and keeps changes that other threads make to the
    // remaining flags at the same time.
    machineFlags.fetch_and(~kFlagMediaEnd);
    foldReported = false;
    if (job) {
        if (model::kLegacyMotion3.Has(model)) ApplyMotionSettings(true);
        SetOutput(output::kPrintingOn, 1);
        executor_.Command(kCommandWait + CMD_UW_SETOPMODE, {1});
        // One small roll is enough: 65 mm on the winder and 200 mm on the unwinder count as small,
        // while exactly 70 mm on both doesn't. The diameters are then measured only for a job on a
        // kVq4_16Config model.
        const bool smallRoll = plotter_.rolls[PLOTTER::kWinder].diameter.Value() < kFindDiametersBelow ||
                               plotter_.rolls[PLOTTER::kUnwinder].diameter.Value() < kFindDiametersBelow;
        if (model::kVq4_16Config.Has(model) && smallRoll)
            executor_.Command(kCommandWait + CMD_UW_FIND_DIAMETERS);
    }
    // Set after the waited commands above have returned, so a thread waiting on the event doesn't
    // go on while they still run.
    remoteModeEvent_.set();
    remote_ = true;
    // The printer waits for the RIP from now on: the remote mode's time-out counts from here (a job's
    // end restarts it), after the panel has asked why the printer stood.
    panel.pauseStartTime = WallSeconds();
    return 0;
}

// The carriage was moved while the job stood: back to the head height and to where the job left it.
void MachineControl::ReturnCarriageToJob() {
    const int model = plotter_.modelId;
    // The height comes first in both branches and is waited for, so the carriage moves below start
    // only after that command has returned.
    if (IsLegacyModel(model)) {
        executor_.Command(kCommandWait + CMD_SET_CAPPING, {0});
    } else {
        const double height = parm::Value(parm::kMediaHeadHeight);
        const int32_t offset = parm::Int(parm::kHeightOffset);
        // This model takes two steps, so it comes to the final height from a setting 0.5 larger:
        // for a height of 2.0 it goes to 2.5 and then to 2.0, with the same offset added to both.
        if (model == model::kVqkEvo)
            executor_.Command(kCommandWait + CMD_Z_POSITION, {ZCounts(height + 0.5) + offset});
        executor_.Command(kCommandWait + CMD_Z_POSITION, {ZCounts(height) + offset});
    }
    // The jog speed is a percentage of the maximum range: 50 of 1200 gives 600, and the first move
    // runs at half of that, 300. Multiplying before dividing keeps the fraction that integer
    // division would otherwise lose.
    const int32_t jog = parm::Int(parm::kCarriageJogSpeed) * parm::Int(parm::kCarriageMaxSpeedRange) / 100;
    executor_.Command(kCommandWait + CMD_X_POSITION, {panel.jobStartX.load(), 0, jog / 2});
    executor_.Delay(kReturnPause);
    executor_.Command(kCommandWait + CMD_X_POSITION, {panel.jobReturnX.load(), 0, jog});
    if (peers.suspendPrinting) peers.suspendPrinting(false);
    // Cleared once the moves are done, so entering remote mode again doesn't repeat them unless
    // the carriage has been moved anew.
    panel.carriageMovedWhilePaused = false;
}

bool MachineControl::SingleValveSet() const {
    const int32_t type = plotter_.inkSupply.hardwareType.load();
    return IsPmuModel(plotter_.modelId) || type == 5 || type == 7;
}

std::atomic<uint8_t>& MachineControl::PowerOffRequest() {
    // Hands out the plotter's own atomic rather than a copy, so a store by the caller takes effect
    // there directly.
    return *plotter_.vq4.powerOff.Ptr();
}

bool MachineControl::ControlLost() const {
    // With control switched off by option there is nothing to lose, so a failed start or loop
    // isn't reported then.
    return !options_.noCtrl && (lifecycle_->StartFailed.load() || plotter_.LoopFailed());
}

int MachineControl::EnterLocalMode(bool wait) {
    LogPrintf(GetLog(), ControlLogSource(), "CTRL_EnterLocalMode");
    if (ZRFshvar* speed = FindSharedVariable("AverageProductionSpeed")) {
        const uint64_t zero = 0;
        speed->PutValue(&zero);
        speed->subscribers.NotifyVar(*speed, false);
    }
    remoteModeEvent_.reset();
    // A job that leaves remote mode pauses from now on; without a job the printer has stood since it
    // entered remote mode or since the last job's end, and that pause goes on.
    const bool wasRemote = remote_.exchange(false);
    if ((wasRemote && JobState() != JOB_IDLE) || panel.pauseStartTime.load() == 0)
        panel.pauseStartTime = WallSeconds();
    // Lets carriage and belt finish their current moves before local mode is requested. Without a
    // printing job, or when the caller doesn't ask for it, the request goes out at once.
    if (wait && JobState() == JOB_PRINTING) {
        LogPrintf(GetLog(), ControlLogSource(), "CTRL_EnterLocalMode - Waiting.......");
        executor_.WaitCommand(CMD_X_POSITION, kLocalWaitSeconds);
        executor_.WaitCommand(CMD_Y_POSITION, kLocalWaitSeconds);
        executor_.Command(kCommandWait + CMD_UW_SETOPMODE, {0});
    }
    RequestLocalMode();
    if (JobState() != JOB_IDLE) {
        SetOutput(output::kPrintingOn, 0);
        if (BeltFollowsJob()) SetOutput(output::kBeltEnable, 0);
    }
    // Restarted on every call, unlike the pause start above, which survives a repeated call.
    IdleSince = WallSeconds();
    panel.pauseReason = 0;
    return 0;
}

int64_t MachineControl::WallSeconds() const {
    // Whole seconds of wall time, with the fraction cut off. The pause logic treats a stored 0 as
    // not yet set.
    return std::chrono::duration_cast<std::chrono::seconds>(executor_.Clock().wallNow().time_since_epoch())
        .count();
}

// The fatal-error handler may have interrupted any code, even code holding the log's or a shared
// variable's lock: only stores into the machine object, which the automation thread sends out while the
// handler runs, and the log's signal-safe post. The production speed and the remote-mode event are left
// as they are: the process ends right after.
void MachineControl::EnterLocalModeOnCrash() {
    GetLog()->PostFromSignalHandler(logSource_, "CTRL_EnterLocalMode");
    remote_ = false;
    RequestLocalMode();
    if (JobState() != JOB_IDLE) {
        // Plain stores take the place of the SetOutput calls that the normal path makes here.
        plotter_.printingOn.value = false;
        if (BeltFollowsJob()) {
            plotter_.yAxis.power = 0;
            plotter_.yAxis.secondCommand = 0;
        }
    }
    panel.pauseReason = 0;
}

void MachineControl::RequestLocalMode() {
    // Also runs inside the fatal-error handler, so nothing may be added here that locks,
    // allocates, logs or waits.
    RequestBlock& requests = plotter_.requests;
    if (options_.uv) {
        requests.uvLamps[0] = 0;
        requests.uvLamps[1] = 0;
    }
    requests.dustExhausterRun = 0;
    requests.localMode = 1;
    WasherRaiseDelayPending = true;
}

// The models whose belt is switched off with the printing when a job leaves remote mode.
bool MachineControl::BeltFollowsJob() const {
    return model::kLegacyUnits.Has(plotter_.modelId);
}

void MachineControl::HandleError(const ErrorRecord* record) {
    if (record != nullptr) {
        // After these two errors the wiper position no longer counts as known, and Z is sent to 0
        // without waiting for it to arrive.
        if (record->code == kUnitErrorCode && record->unit == kLegacyMotionUnit &&
            (record->sub1 == 91 || record->sub1 == 92)) {
            plotter_.wiper.WiperPositionUnknown = 1;
            executor_.Command(CMD_Z_POSITION, {0});
        }
        DisableChannels(ErrorChannels(*record));
    } else if (plotter_.mediaFeed.mediaFeeding.Get() != 0) {
        executor_.Command(kCommandWait + CMD_MEDIA_FEED, {0});
    }
    // Reached with and without a record, and before the error event is set, so belt and carriage
    // are already told to stop when a waiter sees the error. Without a record the event carries
    // default codes.
    SetOutput(output::kBeltEnable, 0);
    SetOutput(output::kCarriageEnable, 0);
    executor_.SetErrorEvent(
        record != nullptr ? PendingErrorCodes{record->code, record->sub1, record->sub2, record->codeText}
                          : PendingErrorCodes{});
}

void MachineControl::DisableChannels(uint32_t mask) {
    const int colours = parm::Int(parm::kNumberOfColors);
    // Bounded by the number of colours as well as by the channel count: with four colours a mask
    // of 0xFF closes channels 0 to 3.
    for (int i = 0; i < kChannels && i < colours; ++i) {
        if ((mask & (1u << i)) == 0) continue;
        // The parameter and the output are set together so that both show loading as disabled;
        // then the channel's six outputs go off. For channel 2 each of these is the run's first id
        // plus 2.
        ZRFparm::ById(parm::kDisableInkLoading + i) = 1;
        SetOutput(output::kLoadingDisabled + i, 1);
        for (int output : kChannelOutputsOff) SetOutput(output + i, 0);
    }
}

void MachineControl::StopJogs() {
    // While the start-up builds the drivers (on its own thread) no jog runs, and the driver slots are
    // being written: they are read only once machine control is ready.
    if (!MachineControlReady.load()) return;
    // The table copies the driver pointers, so it has to be built after the readiness check above.
    const std::pair<ZRFdrv*, int32_t> axes[] = {{plotter_.xAxisDrv, plotter_.xAxisIndex},
                                                {plotter_.yAxisDrv, plotter_.yAxisIndex},
                                                {plotter_.zAxisDrv, plotter_.zAxisIndex}};
    // An axis without a drive is skipped. The stop is sent whether or not a jog is running, with
    // kKeep for the remaining arguments.
    for (const auto& [drive, axis] : axes)
        if (drive != nullptr) drive->Jog(axis, false, kKeep, kKeep, kKeep, kKeep);
}
