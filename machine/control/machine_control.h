#pragma once
// Machine control outside the automation thread: outputs and statuses by number, the encoder refresh,
// remote and local mode with the event the print-job control waits on, the job-request count, the
// machine's status-flag word, the media-length counter, the reaction to errors that ends every waiting
// command, and the actions of the machine commands.
//
// Threads: every operation runs on the caller's thread and only writes or reads members of the machine
// object, which the automation thread picks up in its next cycle. Nothing here waits for the automation
// cycle when it is called on the automation thread itself (an error raised by a unit ends here too).
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>

#include "frameworklib/app/error_registry.h"
#include "machine/control/command_executor.h"
#include "machine/control/machine_cycles.h"
#include "machine/control/meter_counter.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "machine/model/plotter.h"
#include "oslayer/sync/waitable.h"

// Command-line switches that machine control obeys.
struct ControlOptions {
    bool noCtrl = false;         // "-no_ctrl": machine control switched off
    bool noMotion = false;       // "-no_motion"
    bool uv = false;             // "-uv"
    bool noHeads = false;        // "-no_heads"
    bool setHeadsPower = false;  // "-set_heads_power"
    bool testPmu = false;        // "-test_pmu": the channel valves stay closed
    bool testPump = false;       // "-test_pump": every pump runs at pump 1's speed
};

class CommandActions;
class MachineDevices;
class MachineLifecycle;
class MachineSettings;
class Supervision;
class Vq3Cycles;
class MachineRollHost;
class MovingRollHost;
class VqkCycles;
class Vq4Cycles;
class Vq4Winders;
class ZRFapp;
// The switches as the command line of the application gives them.
ControlOptions ReadControlOptions(const ZRFapp& app);

// What machine control reaches of the print engine, the head link and the main panel. Null members do
// nothing, as on a machine without that subsystem.
struct ControlPeers {
    std::function<void(int, int)> setHeadsPower;  // to every head controller
    std::function<void(bool)> suspendPrinting;    // on every head controller
    // Estimates the roll diameters from media moved `length` millimetres while the encoders counted.
    std::function<void(double length, int32_t unwinderPulses, int32_t winderPulses)> rollDiameterEstimate;
    // Whether heads are installed on an ink colour (0-7); null: every colour below the number of colours.
    std::function<bool(int channel)> channelInstalled;
    // The head link's read-outs: the head rows it reports, whether it has a state, a head's temperature
    // (hundredths of a degree) and encoder reading, and the encoder monitor it sets on the controllers.
    std::function<int()> headRows;
    std::function<bool()> headsRunning;
    std::function<int32_t(int controller, int head)> headTemperature;
    std::function<int32_t(int index)> headEncoder;
    std::function<void(int32_t value)> setEncoderMonitor;
    // The two environment readings of the carriage, and an environment sample stored with a time.
    std::function<void(int32_t first, int32_t second)> environmentReadings;
    std::function<bool(int32_t time)> saveEnvLog;
    // The application's machine status (null: running), and the ink-pressure counters kept with the
    // machine counters, added to by index.
    std::function<int32_t()> machineStatus;
    std::function<void(int index, uint32_t amount)> addInkPressureCounter;
    // The running job's flags word (null: 0), and the abort of the running job; both called on the
    // automation thread.
    std::function<int32_t()> jobFlags;
    // A test print runs (the print job's test-print flag; null: none).
    std::function<bool()> testPrint;
    std::function<void()> abortJob;
    // The print engine's belt advance per pass of the current job, in belt counts (null: 0), and
    // whether the main panel shows an error (null: it does not); read on the automation thread.
    std::function<int32_t()> passAdvance;
    std::function<bool()> panelShowsError;
};

// State that the main panel and the print-job control share with the mode changes.
struct PanelJobState {
    std::atomic<bool> carriageMovedWhilePaused{false};  // set by the panel
    std::atomic<int32_t> pauseReason{0};
    std::atomic<bool> fabricAtStart{false};  // the fabric-present input at the job's start
    std::atomic<int32_t> jobStartX{0};       // set by the print-job control
    std::atomic<int32_t> jobReturnX{0};
    // The panel's on-screen moving-roll keys, added to the keypad of models 12 and 13.
    std::atomic<uint8_t> movingRollReverse{0}, movingRollForward{0};
    // Kept by the main panel: an error's dialog is open (the supervision holds back its idle work, the
    // unwinder of models 12 and 13 drops its torque).
    std::atomic<bool> errorDialogOpen{false};
    // When the printer last stopped printing, in seconds since 1970 (0: not yet): the entry of remote mode,
    // a job's end, or a job leaving remote mode; set by the mode changes and the print engine's job end.
    // The remote mode's time-out, the pause-reason dialog and the "End job" event read it.
    std::atomic<int64_t> pauseStartTime{0};
    // When the remote mode's time-out began (seconds since 1970, 0: none): the last job's end, cleared
    // when a test print starts.
    std::atomic<int64_t> remoteTimeOutTime{0};
    // Set by the boot: the first forward feed after the start asks once for the pressure roll, and the
    // print area's end (print start + print width), which the panel keeps when either is edited.
    std::atomic<bool> startupPressureRollQuestion{false};
    std::atomic<double> printEnd{0};
    // The main panel's other marks: the operation pages are shown and no job exists (the power off is
    // offered), the operator chose "Recovery" on an error, the operator parked the carriage (a move to
    // home clears it). The print to resume after a move to home is `carriageMovedWhilePaused`.
    std::atomic<bool> powerOffAllowed{false};
    std::atomic<bool> inkPageShown{false};  // the ink supply page is shown
    std::atomic<bool> recovery{false};
    std::atomic<bool> parked{false};
    // Models 12 and 13: the pressure roll was asked for while its heater runs.
    std::atomic<bool> rollHeaterRequest{false};
};

class MachineControl {
  public:
    static constexpr uint32_t kFlagMediaEnd = 0x10;
    static constexpr uint32_t kFlagUnwinderNearEnd = 0x1000;
    static constexpr int32_t kJobRequestMaximum = 1000;
    static constexpr int kLocalWaitSeconds = 30;
    static constexpr int kChannels = 8;

    // `jobState` is the print engine's job state, read on every mode change.
    MachineControl(CommandExecutor& executor, PLOTTER& plotter, const std::atomic<int32_t>& jobState);
    ~MachineControl();
    MachineControl(const MachineControl&) = delete;
    MachineControl& operator=(const MachineControl&) = delete;

    // The switches of the command line; "-no_ctrl" also switches the executor off.
    void SetOptions(const ControlOptions& options);
    const ControlOptions& Options() const { return options_; }

    // --- Outputs and statuses by number ---
    // Channels outside the table do nothing.
    void SetOutput(int channel, int value);
    // Ids outside the table read 0.
    int64_t GetStatus(int id);
    // Bit n: the status of the n-th id; the list ends at its first 0.
    int GetStatusMask(std::initializer_list<int> ids);
    // Asks the legacy motion unit to read its encoders; on the other models the encoders are process
    // values kept by the automation loop.
    void UpdateEncoders();

    // --- Modes ---
    bool IsRemoteMode() const { return remote_.load(std::memory_order_acquire); }
    int EnterRemoteMode();
    // With `wait` and a job printing, first waits for the carriage and the belt and stops the winders.
    int EnterLocalMode(bool wait);
    // Local mode from the fatal-error handler: without waiting, locking or allocating.
    void EnterLocalModeOnCrash();
    // The machine's reaction to an error (null: the emergency); always ends with the error event set.
    void HandleError(const ErrorRecord* record);
    void StopJogs();
    // Pushes the motion settings to the drives; with `send` also to the legacy motion unit.
    void ApplyMotionSettings(bool send);

    os::Event& RemoteModeEvent() { return remoteModeEvent_; }
    os::Semaphore& JobRequestSemaphore() { return jobRequests_; }
    CommandExecutor& Executor() { return executor_; }
    // The supervision callbacks of the automation cycle and their state.
    MachineCycles& Cycles() { return cycles_; }
    // The settings pushed to the drives and units, the channel statuses and the calibrations.
    MachineSettings& Settings() { return *settings_; }
    // The machine-level devices that several models share.
    MachineDevices& Devices() { return *devices_; }
    // The supervision threads, started and stopped by the machine start-up.
    Supervision& Supervisor() { return *supervision_; }
    // Start-up, restart, stop and the initialisation of the mechanics.
    MachineLifecycle& Lifecycle() { return *lifecycle_; }
    // The cycle callbacks of model 8 and their state.
    Vq3Cycles& Vq3() { return *vq3_; }
    // Machine control as the moving roll of models 12 and 13 sees it.
    MovingRollHost& RollHost();
    // The cycle callbacks, unwinder control and error filter of models 12 and 13 and their state.
    VqkCycles& Vqk() { return *vqk_; }
    // The cycle callbacks of models 10, 11 and 14 and their roll managers.
    Vq4Cycles& Vq4() { return *vq4_; }
    Vq4Winders& Winders() { return *winders_; }
    PLOTTER& Plotter() { return plotter_; }
    // The power-off request: 1 switches the machine off through the "Power off" output on the models
    // that have one; elsewhere a flag only.
    std::atomic<uint8_t>& PowerOffRequest();
    int32_t JobState() const { return jobState_.load(std::memory_order_acquire); }

    std::atomic<uint32_t> machineFlags{0};
    // Set by remote mode; read and cleared by the timed-events supervision.
    std::atomic<bool> foldReported{false};
    std::atomic<bool> WasherRaiseDelayPending{false};
    std::atomic<bool> FindDiametersActive{false};
    std::atomic<int32_t> WinderAutoModeRequests{0};
    std::atomic<int32_t> CappingMotionCount{0};
    std::shared_ptr<os::Event> PendingCappingEvent;  // completed by the pending-commands supervision
    std::atomic<int64_t> IdleSince{0};               // seconds since 1970
    std::atomic<bool> MachineControlReady{false};
    // One set of valves serves every ink channel: the models with a pressure management unit and the ink
    // supplies of hardware types 5 and 7.
    bool SingleValveSet() const;
    // Machine control is on but has no automation: its start or its loop ended on a fieldbus error. The
    // machine then reports the error status, shows the error on its pages and takes no jobs.
    bool ControlLost() const;
    MeterCounter meterCounter;
    PanelJobState panel;
    ControlPeers peers;

  private:
    void InstallExecutorHooks();
    void AfterCommand(int id);
    bool SkipsWait(int id);
    void DisableChannels(uint32_t mask);
    void ReturnCarriageToJob();
    // The wall clock of the executor, in seconds since 1970.
    int64_t WallSeconds() const;
    int64_t ChannelStatus(int id);
    int64_t AxisStatus(int id);
    int64_t MachineStatusValue(int id);
    bool SetChannelOutput(int channel, int value);
    bool SetAxisOutput(int channel, int value);
    void SetWiperWater(int value);
    void SetHeadsPower(int value);
    int64_t CarriageSpeed();
    void RequestLocalMode();
    bool BeltFollowsJob() const;

    CommandExecutor& executor_;
    PLOTTER& plotter_;
    const std::atomic<int32_t>& jobState_;
    const int logSource_;  // for the fatal-error handler, which must not register it
    ControlOptions options_;
    std::atomic<bool> remote_{false};
    os::Event remoteModeEvent_{true, false};
    os::Semaphore jobRequests_{0, kJobRequestMaximum};
    std::mutex encoderMutex_;
    std::unique_ptr<CommandActions> actions_;
    MachineCycles cycles_{*this};
    std::unique_ptr<MachineSettings> settings_;
    std::unique_ptr<MachineDevices> devices_;
    std::unique_ptr<Supervision> supervision_;
    std::unique_ptr<Vq3Cycles> vq3_;
    std::unique_ptr<MachineRollHost> rollHost_;
    std::unique_ptr<VqkCycles> vqk_;
    std::unique_ptr<Vq4Cycles> vq4_;
    std::unique_ptr<Vq4Winders> winders_;
    std::unique_ptr<MachineLifecycle> lifecycle_;
};

// True on the automation thread: an operation there must not wait for the automation cycle.
bool OnAutomationThread();
