/*
 * Carries the machine through start-up, stop, restart and the homing that makes it ready to print.
 * Start-up empties the event slots, releases the old drivers, presets the outputs, builds the
 * devices and starts automation and supervision before it binds the command events and reports the
 * machine ready; a stop sends its last commands while the automation still runs. Restart and
 * initialisation each run on their own thread, and one mutex guards the handling of both. The
 * status moves from booting over initialisation required and initialising to running, while
 * progress and variant texts have their own mutexes. The host callbacks are optional and are
 * tested before use.
 */
#include "machine/control/machine_lifecycle.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/control/axis_event.h"
#include "machine/control/error_sink.h"
#include "machine/control/machine_control.h"
#include "machine/control/machine_cycles.h"
#include "machine/control/machine_devices.h"
#include "machine/control/machine_settings.h"
#include "machine/control/supervision.h"
#include "machine/model/io_ids.h"
#include "machine/model/model_sets.h"
#include "machine/model/plotter.h"
#include "machine/parms/machine_parameters.h"
#include "machine/units/legacy_units.h"

namespace {

namespace id {
// Parameter numbers from which SwitchStartOutputs takes the first state of the outputs.
constexpr int32_t kStatusWidener = 46;
constexpr int32_t kStatusDryer = 58;
constexpr int32_t kStatusIr = 85;
constexpr int32_t kEnableExtraction = 994;
constexpr int32_t kVacuumType = 1106;
}  // namespace id

constexpr int kWakeAttempts = 5;
// The polls are one second apart, so a fault gets about 30 seconds to clear after each reset.
constexpr int kFaultClearPolls = 30;
constexpr int kBrakeReleaseMs = 1500;
constexpr int kChannelPairAll = 2;
// The highest type number in the table below; ApplyInkSupplyType forces it on the PMU models.
constexpr int kSupplyHardwareShared = 9;

// The ink-supply hardware types: what each does to the pairing mode (-1 kept), whether it sets the
// capping type 2 (1 always, 2 unless "-no_ctrl", 3 except on model 1), whether it disables loading of
// colour 9, and the variant text of model 1.
struct HardwareType {
    int pairing;
    int cappingType;
    bool colour9Disabled;
    const char* variant;
};
// Type n uses row n - 1, so the order of the rows matters. Type 5, for example, sets pairing 2,
// sets the capping type 2 unless control is off, and disables the loading of colour 9.
constexpr HardwareType kHardwareTypes[] = {
    {-1, 0, false, "(WACx4,CAPv1,VALx8)"},
    {-1, 2, false, "(WACx4,CAPv2,VALx8)"},
    {2, 0, false, "(WACx1,CAPv1,VALx8)"},
    {2, 2, false, "(WACx1,CAPv2,VALx8)"},
    {2, 2, true, "(WACx1,CAPv2,VALx1)"},
    {0, 3, false, ""},
    {-1, 1, true, ""},
    {-1, 0, false, ""},
    {-1, 0, false, ""},
};

// A missing drive counts as homed, so the caller starts no homing for it.
bool HomedOrMissing(ZRFdrv* drive, int axis) {
    const ZRFaxis* a = drive != nullptr ? drive->Axis(axis) : nullptr;
    return a == nullptr || a->status[kStRefDone] != 0;
}

// An event that points into a driver (made without an owner) must not outlive its driver.
template <typename Pointer>
bool Unowned(const Pointer& event) {
    // A shared pointer can hold an address without owning anything; it is then non-null with a use
    // count of 0. Such a pointer does not keep its target alive.
    return event != nullptr && event.use_count() == 0;
}

}  // namespace

MachineLifecycle::MachineLifecycle(MachineControl& control)
    : control_(control), logSource_(ControlLogSource()) {}

MachineLifecycle::~MachineLifecycle() {
    // Both threads work on this object, so it must not go before they have ended.
    Join();
}

void MachineLifecycle::Join() {
    // A thread that joined itself would fail with an error, so the calling thread is left out. The
    // mutex stays locked during the wait, so no new restart or initialisation can begin meanwhile.
    std::lock_guard lock(threadsMutex_);
    for (std::thread* thread : {&restart_, &initialization_})
        if (thread->joinable() && thread->get_id() != std::this_thread::get_id()) thread->join();
}

// ---- Progress ----

void MachineLifecycle::SetProgress(std::string_view text, bool dots, int percent) {
    // Builds the whole line before taking the lock. "Homing" with dots and 40 gives "Homing...
    // 40%"; a percentage of 0 or less is not shown, and an empty text clears the line.
    std::string line;
    if (!text.empty()) {
        line.assign(text);
        if (dots) line += "...";
        if (percent > 0) line.append(" ").append(std::to_string(percent)).append("%");
        // Leaves one character of the capacity unused, so a longer line is cut at
        // kProgressCapacity - 1.
        line.resize(std::min(line.size(), kProgressCapacity - 1));
    }
    {
        std::lock_guard lock(progressMutex_);
        progress_ = std::move(line);
    }
    // Only -1 marks a step without a percentage; 0 also shows none but does not set this flag.
    progressWithoutPercent_ = percent == -1;
}

std::string MachineLifecycle::ProgressText() const {
    std::lock_guard lock(progressMutex_);
    return progress_;
}

std::string MachineLifecycle::ModelVariantText() const {
    std::lock_guard lock(variantMutex_);
    return modelVariant_;
}

// ---- Host ----

int32_t MachineLifecycle::Status() const {
    // Without a host the machine reads as booting.
    return host.status ? host.status() : int32_t{ST_BOOTING};
}

void MachineLifecycle::SetStatus(int32_t status) {
    if (host.setStatus) host.setStatus(status);
}

// Changes the status only if it is still the expected one, and returns whether it did. This lets
// the end of a long operation leave alone a status that was set in the meantime.
bool MachineLifecycle::ReplaceStatus(int32_t expected, int32_t status) {
    if (host.replaceStatus) return host.replaceStatus(expected, status);
    if (Status() != expected) return false;
    SetStatus(status);
    return true;
}

void MachineLifecycle::AddEvent(int code, std::string_view description) {
    if (host.addEvent) host.addEvent(code, description);
}

// ---- Kinds ----

bool MachineLifecycle::Lifecycle(unsigned kind) {
    // Start-up returns its result and the stopping kinds return true. A restart returns false
    // because it only launches its thread. Kinds 0, 4 and 7 switch the outputs off but keep the
    // heads' power, 5 drops that too, and 3 stops without touching the outputs first.
    switch (kind) {
        case 6:
            SetProgress("<Starting up>", true, -1);
            if (host.registerErrors) host.registerErrors();
            return false;
        case 1:
            return Startup();
        case 2:
            Restart();
            return false;
        case 0:
        case 4:
        case 7:
            ShutdownOutputs(false);
            return Stop();
        case 5:
            ShutdownOutputs(true);
            return Stop();
        case 3:
            return Stop();
        default:
            return false;
    }
}

// Fails only when the automation does not start; StartFailed then stays set and
// MachineControlReady stays false.
bool MachineLifecycle::Startup() {
    PLOTTER& plotter = control_.Plotter();
    const ControlOptions& options = control_.Options();
    LogPrintf(GetLog(), logSource_, "startup...");
    AddEvent(kEventInitializing, "Initializing");
    SetProgress("<Initializing motion control>", true, -1);
    // Cleared first, so that code which checks this flag keeps away while the drivers are
    // replaced.
    control_.MachineControlReady = false;
    InitializationRunning = true;
    StartFailed = false;

    // The command slots that point into the drivers are emptied before the drivers go.
    CommandExecutor& executor = control_.Executor();
    for (int slot : {CMD_X_HOME, CMD_X_JOG, CMD_X_POSITION, CMD_Y_HOME, CMD_Y_POSITION, CMD_Z_HOME, CMD_Z_JOG,
                     CMD_Z_POSITION, CMD_WASHER})
        executor.BindEvent(slot, nullptr);
    // The wiper event is replaced by an owned one instead of being emptied, because
    // BindCommandEvents hands it to the wiper commands again.
    if (Unowned(plotter.wiperReadyEvent)) plotter.wiperReadyEvent = std::make_shared<os::Event>(true, true);
    if (Unowned(plotter.zAxis.completion)) plotter.zAxis.completion.reset();
    plotter.ReleaseDrivers();

    // The outputs are preset before the devices exist, so the first automation cycle already finds
    // the wanted requests in the machine object.
    SwitchStartOutputs();
    plotter.legacy.LegacyCappingEnabled = 0;
    std::atomic_store(&control_.PendingCappingEvent, std::shared_ptr<os::Event>());
    // Every start-up returns to the default warning masks and forgets which warnings were ignored.
    IgnoredWarnings = 0;
    IgnorableWarnings = kIgnorableWarnings;
    BlockingWarnings = kBlockingWarnings;
    PanelWarningMask = kPanelWarningMask;
    StatusPageWarningMask = kStatusPageWarningMask;
    // Only the safety controller of models 12 and 13 reports its bus; without one the machine's safety
    // reads as operational, so that its emergency stop shows as such.
    if (!model::kVqk20Config.Has(plotter.modelId)) {
        plotter.safety.zudedUdovStatus = 1;
        plotter.safety.operational = 1;
    }

    // With control off no device tree is built and no automation is started, yet the rest of the
    // start-up runs and the machine still becomes ready.
    if (!options.noCtrl) {
        BuildDeviceTree();
        if (options.uv) control_.Devices().SetupInkHeaters();
        if (host.showPage) host.showPage("");
    }
    control_.Devices().DryerUnit();
    control_.Devices().SetupInkFillUp();
    control_.ApplyMotionSettings(false);
    if (!options.noCtrl && !plotter.StartAutomation()) {
        // Nothing below runs: no supervision, no command events, no ready machine.
        InitializationRunning = false;
        StartFailed = true;
        return false;
    }
    control_.Supervisor().Start();
    // From here Stop and ShutdownOutputs may send commands, as there is now a running loop to
    // complete them.
    started_ = true;
    // After a pause the capping request is matched to the closed input, and only then is the
    // capping enabled: a closed capping gets an open request of 0, any other gets 1. Enabling it
    // first would let an old request act.
    if (IsLegacyModel(plotter.modelId)) {
        executor.Delay(500);
        plotter.legacy.LegacyCappingOpenRequest = plotter.legacy.CappingClosedInput ? 0 : 1;
        plotter.legacy.LegacyCappingEnabled = 1;
    }
    control_.RemoteModeEvent().reset();
    BindCommandEvents();
    ApplyInkSupplyType();
    // Only a machine that is still booting is moved on, so a status set during the start-up, such
    // as an emergency, survives.
    if (Status() == ST_BOOTING) SetStatus(ST_INIT_REQUIRED);
    MachineSettings& settings = control_.Settings();
    settings.ApplyChannelSettings(true, true);
    if (model::kLegacyMotion3.Has(plotter.modelId)) control_.ApplyMotionSettings(true);
    settings.UpdateHeadsStatus();
    // Set after the events are bound and the settings applied, since others may use the machine as
    // soon as this is true.
    control_.MachineControlReady = true;
    InitializationRunning = false;
    SetProgress("", false, 0);
    AddEvent(kEventReady, "Machine ready");
    return true;
}

// The vacuum starts off, while the other outputs here mostly return to the state held in their
// parameters.
void MachineLifecycle::SwitchStartOutputs() {
    PLOTTER& plotter = control_.Plotter();
    control_.SetOutput(output::kVacuum, 0);
    control_.SetOutput(output::kWidener, parm::Int(id::kStatusWidener));
    parm::Set(parm::kPressureRollCheck, 0);
    // The stored extraction state counts only while its enable parameter is set; with the
    // parameter at 0 the extraction is switched on.
    control_.SetOutput(output::kExtraction,
                       parm::Int(id::kEnableExtraction) != 0 ? parm::Int(parm::kStatusExtraction) : 1);
    control_.SetOutput(output::kDryer, parm::Int(id::kStatusDryer));
    control_.SetOutput(output::kIrLamps, parm::Int(id::kStatusIr));
    control_.SetOutput(output::kBeltHeater, parm::Int(parm::kStatusBeltHeater));
    const bool movingRoll = parm::Enabled(parm::kMovingRollOption);
    // Mode 2 needs both a model of this set and the moving-roll option; either one alone gives 0.
    plotter.movingRollMode = model::kLegacyMotion3.Has(plotter.modelId) && movingRoll ? 2 : 0;
    control_.SetOutput(output::kDegasserPower, parm::Int(id::kVacuumType));
    if (control_.Options().setHeadsPower) control_.SetOutput(output::kHeadsPower, 1);
    if (!movingRoll) parm::Set(parm::kMovingRollHeater, 0);
}

void MachineLifecycle::BuildDeviceTree() {
    PLOTTER& plotter = control_.Plotter();
    // Models not named here fall through to the legacy units, so a new model needs its own case if
    // it has a different set of devices.
    switch (plotter.modelId) {
        case model::kVq3:
            plotter.SetupModelVQ3(control_);
            break;
        case model::kMiniVesto:
        case model::kVqk20:
            plotter.SetupModelVQK_20(control_);
            break;
        case model::kVq4_16:
        case model::kVq4Evo17:
        case model::kVq3Evo:
            plotter.SetupModelVQ4_16(control_);
            break;
        default:
            plotter.SetupLegacyUnits();
            break;
    }
}

void MachineLifecycle::BindCommandEvents() {
    PLOTTER& plotter = control_.Plotter();
    CommandExecutor& executor = control_.Executor();
    executor.CreateOwnEvents();
    // The four wiper commands share one event, so the completion of one is seen by waiters on the
    // others.
    for (int slot : {CMD_WIPING, CMD_WIPER_HOME, CMD_WIPER_JOG, CMD_WIPER_MOVETO})
        executor.BindEvent(slot, plotter.wiperReadyEvent);
    const struct {
        ZRFdrv* drive;
        int axis;
        std::initializer_list<int> slots;
    } axes[] = {{plotter.xAxisDrv, plotter.xAxisIndex, {CMD_X_HOME, CMD_X_JOG, CMD_X_POSITION}},
                {plotter.yAxisDrv, plotter.yAxisIndex, {CMD_Y_HOME, CMD_Y_POSITION}},
                {plotter.zAxisDrv, plotter.zAxisIndex, {CMD_Z_HOME, CMD_Z_JOG, CMD_Z_POSITION}},
                {plotter.washerDrv, 0, {CMD_WASHER}}};
    for (const auto& a : axes) {
        // A missing drive gets no binding. ShutdownOutputs relies on this when it tests the
        // washer's event before it sends the command.
        if (a.drive == nullptr) continue;
        // One event per axis serves homing, jogging and positioning alike, because the drive
        // completes one motion of that axis at a time.
        const std::shared_ptr<os::Event> event = AxisCompletionEvent(a.drive, a.axis);
        for (int slot : a.slots) executor.BindEvent(slot, event);
    }
}

// First sets the pairing by model, then lets the row of the hardware type override it. PMU models
// do not use a configured type; theirs is fixed before the table is consulted.
void MachineLifecycle::ApplyInkSupplyType() {
    PLOTTER& plotter = control_.Plotter();
    InkSupplyRecord& ink = plotter.inkSupply;
    const int model = plotter.modelId;
    const bool noCtrl = control_.Options().noCtrl;
    if (IsPmuModel(model)) {
        ink.hardwareType = kSupplyHardwareShared;
        ink.ChannelPairingMode = kChannelPairAll;
        parm::Set(parm::kColour9LoadingDisabled, 1);
        parm::Set(parm::kCappingType, 2);
    } else {
        // The default by model: 1 for model 1, 2 for the legacy supply set, else 0. On model 1,
        // type 3 changes it to 2 while type 1 has -1 in its row and keeps 1.
        ink.ChannelPairingMode =
            model == model::kVq6 ? 1 : (model::kLegacySupplyFromChannel0.Has(model) ? 2 : 0);
    }
    control_.Settings().UpdateHeadsStatus();
    // Without control there is no supply to wait for, so it is ready at once.
    ink.InkSupplyReady = noCtrl ? 1 : 0;
    const int type = ink.hardwareType;
    LogPrintf(GetLog(), logSource_, "InkSupply Hardware type: %d", type);
    std::string variant;
    // A type outside 1 to 9, such as 0, skips the table: the pairing by model stays and the
    // variant text is empty.
    if (type >= 1 && type <= static_cast<int>(std::size(kHardwareTypes))) {
        const HardwareType& t = kHardwareTypes[type - 1];
        if (t.pairing >= 0) ink.ChannelPairingMode = static_cast<uint8_t>(t.pairing);
        // A row can only set the capping type to 2. When the condition fails, the parameter keeps
        // its value and is not reset.
        const bool cappingType2 = t.cappingType == 1 || (t.cappingType == 2 && !noCtrl) ||
                                  (t.cappingType == 3 && model != model::kVq6);
        if (cappingType2) parm::Set(parm::kCappingType, 2);
        if (t.colour9Disabled) parm::Set(parm::kColour9LoadingDisabled, 1);
        if (model == model::kVq6) variant = t.variant;
        // The shared supply is ready at once when its unit is disabled by the parameter or the
        // host is a simulator.
        if (type == kSupplyHardwareShared && (parm::Int(parm::kEnablePmuIss) == 0 || host.simulator))
            ink.InkSupplyReady = 1;
    }
    std::lock_guard lock(variantMutex_);
    modelVariant_ = variant;
}

void MachineLifecycle::ShutdownOutputs(bool headsPowerOff) {
    // Comes first because it may pause for the heads to switch off; the other outputs stay as they
    // are during that time.
    if (headsPowerOff) control_.SetOutput(output::kHeadsPower, 0);
    control_.SetOutput(output::kVacuum, 0);
    control_.SetOutput(output::kWidener, 0);
    parm::Set(parm::kPressureRollCheck, 0);
    for (int output : {output::kExtraction, output::kDryer, output::kBeltHeater})
        control_.SetOutput(output, 0);
    // Without a running loop nothing would complete the washer's command, and a machine without a
    // washer has no event for it (the command would only be refused).
    CommandExecutor& executor = control_.Executor();
    // The washer is sent to 0 only if no error waits for the operator, in addition to the two
    // conditions above.
    if (started_ && !HeldByError() && executor.Event(CMD_WASHER))
        executor.Command(kCommandWait + CMD_WASHER, {0});
    // Stop follows directly after this, so the delay leaves the automation time to act on the
    // withdrawn capping enable before its loop ends.
    if (IsLegacyModel(control_.Plotter().modelId)) {
        control_.Plotter().legacy.LegacyCappingEnabled = 0;
        executor.Delay(100);
    }
}

// True while an error is pending. Both the washer command and the final media-feed command are
// then left out, so the machine stays where the operator found it.
bool MachineLifecycle::HeldByError() const {
    if (!control_.Executor().PendingError()) return false;
    LogPrintf(GetLog(), logSource_, "An error waits for the operator: the stop moves nothing");
    return true;
}

bool MachineLifecycle::Stop() {
    // Must come before the automation stops, as the command needs the running loop. A second stop
    // finds started_ false and sends nothing.
    if (started_ && !HeldByError()) control_.Executor().Command(CMD_MEDIA_FEED, {0});
    control_.Plotter().StopAutomation();
    control_.Supervisor().Stop();
    started_ = false;
    return true;
}

// Returns as soon as the thread is launched; the machine is still stopping at that moment, and the
// result shows later in the status and in StartFailed.
void MachineLifecycle::Restart() {
    SetStatus(ST_BOOTING);
    if (host.showPage) host.showPage("StartupPage");
    // Cleared before the thread starts, so that they never overwrite the flags of its start-up.
    control_.MachineControlReady = false;
    InitializationRunning = false;
    {
        std::lock_guard lock(threadsMutex_);
        // Assigning to a thread object that is still joinable would end the program, so the
        // previous restart is waited for first.
        if (restart_.joinable()) restart_.join();
        restart_ = std::thread([this] { RestartThread(); });
    }
    if (model::kLate.Has(control_.Plotter().modelId) && host.headLinkLifecycle) host.headLinkLifecycle(2);
}

void MachineLifecycle::RestartThread() {
    SetStatus(ST_BOOTING);
    SetProgress("<Disconnecting motion control>", true, -1);
    // Kind 0 keeps the heads' power on during a restart. The pause after it separates the stop
    // from the new start-up.
    Lifecycle(0);
    control_.Executor().Clock().sleepFor(std::chrono::milliseconds(kRestartPauseMs));
    SetProgress("<Restarting motion control>", true, -1);
    Lifecycle(1);
}

// ---- Initialisation ----

void MachineLifecycle::StartInitialization() {
    std::lock_guard lock(threadsMutex_);
    // An earlier initialisation must be joined before its thread object can be used again, even if
    // it finished long ago.
    if (initialization_.joinable()) initialization_.join();
    // Set before the thread exists, because the thread replaces the status at its end only if it
    // still finds ST_INITIALIZING.
    SetStatus(ST_INITIALIZING);
    initialization_ = std::thread([this] {
        InitializationRunning = true;
        const int32_t result = RunInitialization() ? ST_RUNNING : ST_INIT_REQUIRED;
        // A status given while the initialisation ran stays: an emergency stop pressed (or pressed and
        // released) meanwhile leaves the machine in the emergency, or needing its initialisation again.
        ReplaceStatus(ST_INITIALIZING, result);
        SetProgress("", false, 0);
        InitializationRunning = false;
    });
}

// Sends the command in its waiting form. The callers treat a result of 0 as failure.
int MachineLifecycle::Run(int command, std::initializer_list<int32_t> args) {
    return control_.Executor().Command(kCommandWait + command, CommandArgs(args));
}

// Code 0 clears the progress without raising an error and is used after a failed command. The
// constant false lets a step fail in one return statement.
bool MachineLifecycle::Fail(int32_t code) {
    if (code != 0 && ZRFapp::Instance != nullptr) ZRFapp::Instance->RaiseError(code);
    SetProgress("", false, 0);
    return false;
}

void MachineLifecycle::SetIdleSince() {
    int64_t since = std::chrono::duration_cast<std::chrono::seconds>(
                        control_.Executor().Clock().wallNow().time_since_epoch())
                        .count();
    // When the power-off reason is requested, the idle time counts from the last power-off. A time
    // of 0 or less is not used, and the current time stands.
    if (ZRFparm::Find("Settings.EventLog.RequestPowerOffReason").Value() != 0 && host.lastPowerOff) {
        if (const int64_t off = host.lastPowerOff(); off > 0) since = off;
    }
    control_.IdleSince = since;
}

// Homes in a fixed order: Z and wiper first, then X, then the carriage parks and the capping
// closes. Any failing step ends the run, and StartInitialization then returns the machine to
// initialisation required.
bool MachineLifecycle::RunInitialization() {
    ZRFapp* const app = ZRFapp::Instance;
    // In this debug mode success is reported without any movement, and Finish is skipped as well.
    if (app != nullptr && app->debugAuto) return true;
    ZRFparm::Find("Status.StartupRetryCount").SetValue(0, false);
    if (control_.Options().noCtrl) {
        SetIdleSince();
        return true;
    }
    // If everything is already in place, all the movements are skipped and only Finish runs.
    if (!MechanicsInPlace()) {
        PLOTTER& plotter = control_.Plotter();
        const int model = plotter.modelId;
        const bool movingRollHoming = plotter.movingRollDrv != nullptr &&
                                      !HomedOrMissing(plotter.movingRollDrv, plotter.movingRollAxisIndex);
        // Only started here. The roll homes while the other axes move, and its end is awaited
        // after the last step.
        if (movingRollHoming) plotter.movingRollDrv->Home(plotter.movingRollAxisIndex, kKeep, kKeep);
        control_.Cycles().SetFoldSensorThresholds();
        if (!HomeZ() || !ClearWiper()) return false;
        // The sensor is read twice and both readings must show a fold, so a single stray reading
        // does not end the initialisation.
        if (control_.GetStatus(status::kFold) != 0 && control_.GetStatus(status::kFold) != 0)
            return Fail(kErrFoldAtInit);
        if (plotter.yAxisDrv != nullptr && model::kLegacyWasher.Has(model)) {
            SetProgress("<Check belt motion>", true, -1);
            control_.SetOutput(output::kBeltEnable, 1);
            const int32_t speed = parm::Int(parm::kBeltJogSpeed);
            // The belt is moved by the same amount forwards and backwards, and a failure of either
            // move ends the initialisation. The belt is enabled just for this check.
            if (!Run(CMD_Y_POSITION, {1000, 1, speed, 0})) return Fail(0);
            control_.Executor().Delay(200);
            if (!Run(CMD_Y_POSITION, {-1000, 1, speed, 0})) return Fail(0);
            control_.SetOutput(output::kBeltEnable, 0);
            control_.Executor().Delay(1000);
        }
        if (plotter.yAxisDrv != nullptr) plotter.yAxisDrv->SetConfig("HomePosition", 0, 0);
        plotter.movingRollEnabled = parm::Enabled(parm::kMovingRollOption) ? 1 : 0;
        const bool xz = plotter.xAxisDrv != nullptr && plotter.zAxisDrv != nullptr;
        if (IsLegacyModel(model) && xz) {
            SetProgress("<Opening capping>", true, -1);
            // On legacy models the capping has to open before X homes. The wiper move after it is
            // sent only for capping type 2, and its result does not matter here.
            if (!Run(CMD_SET_CAPPING, {0})) return Fail(0);
            if (parm::Int(parm::kCappingType) == 2) Run(CMD_WIPER_MOVETO, {1});
        }
        if (!HomeX() || !ParkAtCapping()) return false;
        if (IsLegacyModel(model) && xz) {
            SetProgress("<Setting head height>", true, -1);
            // The head height is converted to Z counts before the offset is added, so the offset
            // must already be in counts.
            const int32_t height =
                ZCounts(parm::Value(parm::kMediaHeadHeight)) + parm::Int(parm::kHeightOffset);
            if (!Run(CMD_Z_POSITION, {height})) return Fail(0);
        }
        if (movingRollHoming)
            plotter.WaitAxis(-1, {AxisRef(plotter.movingRollDrv->Axis(plotter.movingRollAxisIndex))});
    }
    Finish();
    return true;
}

// Legacy models never pass, so they home at every initialisation. A missing X or Z drive does not
// prevent a pass, as its status reads 1, but the pressure roll required on some models reads 0
// without its drive.
bool MachineLifecycle::MechanicsInPlace() {
    const int model = control_.Plotter().modelId;
    const auto on = [this](int status) { return control_.GetStatus(status) != 0; };
    return on(status::kZHomed) && !IsLegacyModel(model) && on(status::kCappingClosed) &&
           on(status::kXHomed) && (!model::kVqk20Config.Has(model) || on(status::kPressureRollHomed)) &&
           on(status::kZReady);
}

bool MachineLifecycle::HomeZ() {
    PLOTTER& plotter = control_.Plotter();
    if (plotter.zAxisDrv == nullptr) return true;
    // Homed alone is not enough: an axis that is homed but not ready is homed again.
    if (control_.GetStatus(status::kZHomed) != 0 && control_.GetStatus(status::kZReady) != 0) return true;
    SetProgress("<Homing Z axis>", true, -1);
    // Models with a built-in winder get their Z brake released for 1.5 seconds and closed again
    // before the homing starts.
    if (HasBuiltinWinder(plotter.modelId)) {
        control_.SetOutput(output::kZBrakeRelease, 1);
        control_.Executor().Delay(kBrakeReleaseMs);
        control_.SetOutput(output::kZBrakeRelease, 0);
    }
    if (!Run(CMD_Z_HOME, {0})) return Fail(0);
    // The command may succeed and still leave the drive not ready, so the status is checked
    // separately and raises its own error.
    if (control_.GetStatus(status::kZReady) == 0) {
        SetProgress("<Z not ready! Init fail>", true, -1);
        LogPrintf(GetLog(), logSource_, "Z not ready! Init fail");
        return Fail(kErrZNotReady);
    }
    return true;
}

// Raises Z before the wiper moves, so that the two do not meet. Legacy models and machines without
// an X or Z drive skip this step.
bool MachineLifecycle::ClearWiper() {
    PLOTTER& plotter = control_.Plotter();
    const int model = plotter.modelId;
    if (IsLegacyModel(model) || plotter.xAxisDrv == nullptr || plotter.zAxisDrv == nullptr) return true;
    // Four units above the wiping position, but not below 0 if that parameter is strongly
    // negative.
    const int32_t above = std::max(0, parm::Int(parm::kWipingPositionZ) + ZCounts(4));
    if (!Run(CMD_Z_POSITION, {above})) return Fail(0);
    // Both positions are visited in turn, and only after both moves succeeded does the wiper
    // position count as known.
    if (IsModelIn(model, {model::kVq6Evo, model::kVq7})) {
        SetProgress("<Checking wiper>", true, -1);
        if (!Run(CMD_WIPER_MOVETO, {1}) || !Run(CMD_WIPER_MOVETO, {2})) return Fail(0);
        plotter.wiper.WiperPositionUnknown = 0;
    }
    // A wiper with its own drive is homed at each pass. Any other is moved to position 0 only if
    // its home status does not already show it there.
    if (HasWiperDrive(model)) {
        SetProgress("<Homing wiper>", true, -1);
        Run(CMD_WIPER_HOME);
    } else if (control_.GetStatus(status::kWiperHome) == 0) {
        SetProgress("<Moving down wiper>", true, -1);
        if (!Run(CMD_WIPER_MOVETO, {0})) return Fail(0);
    }
    return true;
}

bool MachineLifecycle::HomeX() {
    PLOTTER& plotter = control_.Plotter();
    // An X axis that is already homed keeps its reference; only the offset is cleared.
    if (plotter.xAxisDrv == nullptr || control_.GetStatus(status::kXHomed) != 0) {
        if (plotter.xAxisDrv != nullptr) plotter.xAxis.offset = 0;
        return true;
    }
    const int model = plotter.modelId;
    // These two models go straight to the homing without the motor calibration.
    if (!IsModelIn(model, {model::kVqk, model::kVq3}) && !WakeAndShake()) return false;
    control_.SetOutput(output::kXPower, 1);
    control_.Executor().Delay(500);
    SetProgress("<Homing X axis>", true, -1);
    // X may only home with the capping open, so it is opened first unless it already reads open.
    if (control_.GetStatus(status::kCappingOpen) == 0 && !Run(CMD_SET_CAPPING, {0})) return Fail(0);
    if (!Run(CMD_X_HOME)) return Fail(0);
    return true;
}

// The X motor is powered up and down until it comes up without a fault; a fault that a reset clears
// counts as a failed attempt, one that stays ends the calibration.
bool MachineLifecycle::WakeAndShake() {
    CommandExecutor& executor = control_.Executor();
    SetProgress("<Calibrating X motor>", true, -1);
    LogPrintf(GetLog(), logSource_, "Wake and Shake...");
    const auto fault = [this] { return control_.GetStatus(status::kXFault) != 0; };
    int attempt = 1;
    // A break on success or on a lasting fault leaves attempt at 5 or less. Only five cleared
    // faults in a row bring it to 6, which the check below uses.
    for (; attempt <= kWakeAttempts; ++attempt) {
        control_.SetOutput(output::kXPower, 1);
        // Each attempt powers the motor for 5.5 seconds and waits one second more before it judges
        // the fault, so an attempt takes at least 6.5 seconds.
        executor.Delay(5500);
        control_.SetOutput(output::kXPower, 0);
        executor.Delay(1000);
        if (!fault()) break;
        control_.SetOutput(output::kErrorReset, 1);
        for (int poll = 0; poll < kFaultClearPolls && fault(); ++poll) executor.Delay(1000);
        if (fault()) break;
        LogPrintf(GetLog(), logSource_, "Wake and Shake failed (%d)", attempt);
    }
    // Covers both ways to fail: a fault that did not clear, and no attempt without a fault. In the
    // second case the last reset may have cleared the fault, so the counter is needed as well.
    if (fault() || attempt > kWakeAttempts) return Fail(kErrXCalibration);
    if (model::kLate.Has(control_.Plotter().modelId)) {
        control_.SetOutput(output::kXPower, 1);
        executor.Delay(2000);
        control_.SetOutput(output::kXPower, 0);
        executor.Delay(1000);
    }
    return true;
}

bool MachineLifecycle::ParkAtCapping() {
    if (control_.Plotter().xAxisDrv == nullptr) return true;
    // The carriage stays enabled until the capping has closed, so it is held in place over the
    // capping position.
    control_.SetOutput(output::kCarriageEnable, 1);
    SetProgress("<Move to capping position>", true, -1);
    // Whole-number arithmetic from left to right: a jog speed of 1001 and a range of 50 give 500,
    // then 25000, then 250.
    const int32_t speed =
        parm::Int(parm::kCarriageJogSpeed) / 2 * parm::Int(parm::kCarriageMaxSpeedRange) / 100;
    if (!Run(CMD_X_POSITION, {parm::Int(parm::kCappingPosition), 0, speed, 0, 0, 0})) return Fail(0);
    SetProgress("<Closing capping>", true, -1);
    if (!Run(CMD_SET_CAPPING, {1})) return Fail(0);
    control_.SetOutput(output::kCarriageEnable, 0);
    return true;
}

// Runs after the homing and also when the mechanics were already in place. The meter counter
// starts from the belt position reached by then.
void MachineLifecycle::Finish() {
    MachineSettings& settings = control_.Settings();
    settings.UpdateHeadsStatus();
    settings.UpdateHeadsAlarms();
    if (host.startMeterCounter) host.startMeterCounter(control_.Plotter().yAxis.position);
    SetIdleSince();
    SetProgress("", false, 0);
}
