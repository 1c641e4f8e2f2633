#pragma once
// Bringing machine control up, restarting it and shutting it down, and the homing and initialisation of
// the mechanics that the operator starts from the start-up page. Start-up builds the model's device
// tree, starts the automation loop and the supervision threads and binds the command events; the
// initialisation runs on a thread of its own and sets the machine status from its result. While either
// runs, a one-line progress text tells the operator what happens.
//
// Threads: Prepare and start-up run on the boot thread, the stops on the UI thread at exit, a restart's
// stop and start on the restart thread, the initialisation on its own thread. Both threads are joined
// before another of their kind starts and when this object ends, so nothing is left running. The flags
// and the progress line are read by the pages on other threads (atomics, the line under a mutex).
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class MachineControl;

// What the lifecycle reaches of the application. Null members do nothing.
struct LifecycleHost {
    std::function<int32_t()> status;  // null: the machine status reads ST_BOOTING
    std::function<void(int32_t)> setStatus;
    // Sets the status only while it still is `expected`; false when another was given meanwhile. Null:
    // the status is read, then set.
    std::function<bool(int32_t expected, int32_t status)> replaceStatus;
    std::function<void(int code, std::string_view description)> addEvent;
    std::function<void(const char* page)> showPage;  // "" shows the current page again
    std::function<void()> registerErrors;            // the machine's error texts
    std::function<void(int kind)> headLinkLifecycle;
    // Starts the media counter of the machine counters from the Y encoder's count.
    std::function<void(int32_t encoder)> startMeterCounter;
    // Seconds since 1970 of the last power-off in the counters file; 0 when unknown.
    std::function<int64_t()> lastPowerOff;
    bool simulator = false;  // the program runs as the simulator
};

class MachineLifecycle {
  public:
    static constexpr size_t kProgressCapacity = 92;  // bytes with the terminating zero
    static constexpr int kRestartPauseMs = 3000;
    // Warning masks over machineFlags, set by every start-up.
    static constexpr uint32_t kIgnorableWarnings = 0x400;
    static constexpr uint32_t kBlockingWarnings = 0x31FADDF;
    static constexpr uint32_t kPanelWarningMask = 2;
    static constexpr uint32_t kStatusPageWarningMask = 2;
    // Errors raised by the initialisation.
    static constexpr int32_t kErrXCalibration = 53;
    static constexpr int32_t kErrFoldAtInit = 54;
    static constexpr int32_t kErrZNotReady = 76;
    // Events added to the history.
    static constexpr int kEventInitializing = 120;
    static constexpr int kEventReady = 121;

    explicit MachineLifecycle(MachineControl& control);
    ~MachineLifecycle();
    MachineLifecycle(const MachineLifecycle&) = delete;
    MachineLifecycle& operator=(const MachineLifecycle&) = delete;

    // Kinds: 0, 4, 7 shut down (outputs off, then stop); 1 start up; 2 restart in the background;
    // 3 stop without switching outputs off; 5 heads power off, then as 0; 6 prepare. True when a
    // start-up or a stop ran to its end; false for kinds 2 and 6, a failed automation start and an
    // unknown kind.
    bool Lifecycle(unsigned kind);
    // Sets the machine status to initialising and runs RunInitialization on a thread of its own; its
    // result becomes the status unless another status was given meanwhile (the emergency stop's).
    void StartInitialization();
    // The homing and initialisation on the calling thread; false at the first failed step.
    bool RunInitialization();
    // Empty text clears the line; else text, "..." with `dots`, and " <percent>%" when percent > 0.
    void SetProgress(std::string_view text, bool dots, int percent);
    std::string ProgressText() const;
    bool ProgressWithoutPercent() const { return progressWithoutPercent_.load(); }
    // Waits for a running restart and initialisation to end.
    void Join();
    // The automation loop and the supervision threads run (a start-up got that far).
    bool Started() const { return started_.load(); }

    LifecycleHost host;
    std::atomic<bool> InitializationRunning{false};
    // Set when the start-up could not start the automation (a fieldbus error); cleared by the next start.
    std::atomic<bool> StartFailed{false};
    std::atomic<uint32_t> IgnoredWarnings{0}, IgnorableWarnings{0}, BlockingWarnings{0};
    std::atomic<uint32_t> PanelWarningMask{0}, StatusPageWarningMask{0};
    // The ink-supply variant of model 1 for the information pages; empty otherwise.
    std::string ModelVariantText() const;

  private:
    bool Startup();
    void SwitchStartOutputs();
    void BuildDeviceTree();
    void BindCommandEvents();
    void ApplyInkSupplyType();
    void ShutdownOutputs(bool headsPowerOff);
    bool Stop();
    // An error the operator has not acknowledged holds the machine where its reaction left it: a stop
    // then runs no machine command (logged).
    bool HeldByError() const;
    void Restart();
    void RestartThread();
    int32_t Status() const;
    void SetStatus(int32_t status);
    bool ReplaceStatus(int32_t expected, int32_t status);
    void AddEvent(int code, std::string_view description);
    // The initialisation's steps; each false when the initialisation fails there.
    bool MechanicsInPlace();
    bool HomeZ();
    bool ClearWiper();
    bool HomeX();
    bool WakeAndShake();
    bool ParkAtCapping();
    void Finish();
    void SetIdleSince();
    int Run(int command, std::initializer_list<int32_t> args = {});
    bool Fail(int32_t code);

    MachineControl& control_;
    int logSource_;
    mutable std::mutex progressMutex_;
    std::string progress_;
    std::atomic<bool> progressWithoutPercent_{false};
    mutable std::mutex variantMutex_;
    std::string modelVariant_;
    std::atomic<bool> started_{false};  // the automation loop and the supervision threads run
    std::mutex threadsMutex_;
    std::thread restart_, initialization_;
};
