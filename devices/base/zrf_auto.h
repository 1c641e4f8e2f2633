#pragma once
// ZRFauto, the automation object: the table of drivers and of cycle callbacks, the fieldbus connect, and
// the automation loop, the one high-priority thread on which every driver's cyclic steps, every bound
// variable's copy and every cycle callback run, in this order each cycle:
//
//   wait (timer, or with cycle setting 0 also the PDO-received event) -> ReceivePDOs ->
//   ProcessInputs (all drivers) -> mapped inputs -> command bindings -> Execute (all drivers) ->
//   cycle callbacks (from the 21st cycle) -> mapped outputs -> PrepareOutputs -> SendPDOs -> statistics
//
// The loop is PrepareLoop, RunCycle while the run flag is set, EndLoop. Time comes from the clock given
// in the options (absolute deadlines on a grid of the period), so a test drives the cycles on simulated
// time from its own thread.
//
// Threads: StartAutomation and StopAutomation run on the machine-control thread; the statistics are
// written by the loop and read by monitors (atomics); driver and callback slots are atomics so that a
// monitor's GetDriver never reads a slot the loop is clearing.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <thread>

#include "devices/base/zrf_drv.h"
#include "oslayer/time/clock.h"

class ACC_MANAGER;
class ZRFapp;
struct ErrorRecord;
struct RegisteredError;

// A cycle callback: a function called with its pointer-sized argument.
using CycleCallback = void (*)(void* argument);

// An item of a wait list: an axis record, or a driver standing for its axis 0.
class AxisRef {
  public:
    AxisRef(ZRFaxis* axis) : axis_(axis) {}
    AxisRef(ZRFdrv* driver) : axis_(driver ? &driver->axes[0] : nullptr) {}
    AxisRef(std::nullptr_t) : axis_(nullptr) {}
    ZRFaxis* axis() const { return axis_; }

  private:
    ZRFaxis* axis_;
};

// The per-device log flags of "debug.dat": 3 lines of 128 nodes, one byte each.
struct DebugFlags {
    static constexpr int kLines = 3;
    static constexpr int kNodes = 128;
    static constexpr size_t kSize = kLines * kNodes;
    static constexpr uint8_t kDriverBits = 0x07;
    static constexpr uint8_t kTxPdoLog = 0x10;
    static constexpr uint8_t kRxPdoLog = 0x20;

    // Reads the file; when it is missing or cannot be read (logged) every byte becomes
    // (byte & 0xFA) | 0x02. A short file leaves the rest 0.
    void Load(const char* path);
    // Replaces the file with the 384 bytes and commits it; false when it could not be written, or
    // when it existed but could not be read at loading (then it is kept as it is).
    bool Save(const char* path) const;
    // The byte of a device; null outside the table.
    uint8_t* At(int line, int node);

    std::array<uint8_t, kSize> bytes{};
    bool unreadable = false;
};

// What the loop keeps about itself; written by the loop only.
struct AutomationStatistics {
    static constexpr int kDrivers = 64;
    std::atomic<uint32_t> cycles{0};
    std::atomic<int32_t> overruns{0};      // "SC"
    std::atomic<int32_t> overrunShare{0};  // percent of the last interval
    std::atomic<int32_t> waitOverruns{0};
    std::atomic<int32_t> eventWakes{0};  // "FL"
    std::atomic<int32_t> eventWakeShare{0};
    std::atomic<int64_t> lastDuration{0};  // counts
    std::atomic<int64_t> longestDuration{0};
    std::atomic<float> averagePeriod{0};  // ms
    std::atomic<float> largestAverage{0};
    std::atomic<uint32_t> sdoWrites{0}, sdoWriteBytes{0}, sdoWritesInInterval{0};
    std::atomic<uint32_t> sdoReads{0}, sdoReadBytes{0}, sdoReadsInInterval{0};
    std::atomic<uint32_t> pdoSentInInterval{0};
    std::array<std::atomic<uint32_t>, kDrivers> pdoSentPerDriver{};
    std::atomic<uint32_t> pdoReceivedInInterval{0};
    std::array<std::atomic<uint32_t>, kDrivers> pdoReceivedPerDriver{};
};

class ZRFauto {
  public:
    // The end mark of a ReadyMask list: a driver value with all bits set.
    static inline ZRFdrv* const kReadyListEnd = reinterpret_cast<ZRFdrv*>(~uintptr_t{0});

    static constexpr int kDriverSlots = 128;  // ended by a null entry: 127 drivers at most
    static constexpr int kCallbackSlots = 128;
    static constexpr int kCallbackDelay = 20;  // cycles without callbacks after the start
    static constexpr int kMaxWaitItems = 32;
    static constexpr int kConnectTries = 20;  // connects in a row that may answer "restart required"
    static constexpr int kRealTimePriority = 40;
    static constexpr const char* kDebugFlagsFile = "debug.dat";

    struct Options {
        os::Clock* clock = nullptr;      // null: the devices' performance clock
        ACC_MANAGER* manager = nullptr;  // null: the program's fieldbus manager
        bool realTimePriority = true;    // false: the loop thread keeps its normal priority
    };

    // The one automation object (the machine object derives from it) is reached through Instance.
    static ZRFauto* Instance;

    ZRFauto();
    explicit ZRFauto(Options options);
    virtual ~ZRFauto();  // stops a running loop
    ZRFauto(const ZRFauto&) = delete;
    ZRFauto& operator=(const ZRFauto&) = delete;

    // Every device, axis and automation error passes here first; false drops it.
    virtual bool OnError(ErrorRecord* record);
    // Start-up progress text.
    virtual void OnProgress(const char* text);

    // --- Tables ---
    // Appends the driver and gives it a log source of its name; a full table refuses it (logged).
    ZRFdrv* AddDriver(ZRFdrv* driver);
    static ZRFdrv* RefDriver(ZRFdrv* driver);
    // Drops one reference of the slot's driver (deleting it at 0) and clears the slot.
    static void ReleaseDriver(ZRFdrv** slot);
    ZRFdrv* GetDriver(int index) const;
    int DriverCount() const { return driverCount_.load(std::memory_order_acquire); }
    // Stores the pair in the first empty slot unless it is there already; a full table refuses it.
    void AddCycleCallback(CycleCallback function, void* argument);
    // The callbacks registered, for monitors.
    int CallbackCount() const;

    // --- Start and stop ---
    bool StartAutomation();
    // Gathers the log flags of the first 64 drivers and their devices into the table and writes
    // "debug.dat"; true when written.
    bool SaveDebugFlags();
    void StopAutomation();
    bool Running() const { return loopThread_.joinable(); }
    // True once the loop has ended by itself on a fieldbus error it could not clear (a lost node, the
    // bus off): the machine is then without control until the next start.
    bool LoopFailed() const { return loopFailed_.load(std::memory_order_acquire); }
    // True on a thread that is running a cycle: it must not wait for the automation cycle.
    static bool InCycle();
    void ShowProgress(const char* text) { OnProgress(text); }

    // --- The loop, step by step ---
    void PrepareLoop();
    // One cycle; false when a fieldbus error that the manager keeps ends the loop.
    bool RunCycle();
    void EndLoop();
    void AutomationLoop();

    // --- Errors ---
    // Clears the kept fieldbus error and raises a system error; true when the kept error was cleared.
    bool RaiseError(int32_t code, int32_t sub1, int32_t sub2, int32_t sub3, const char* text);
    // The error path of every device and automation error: registry record, OnError, the application's
    // SetError, then the main panel. True when the record was posted.
    static bool DeliverError(const RegisteredError& query);
    // The fieldbus and device error texts (automation start) and the axis error texts (application start).
    static void RegisterAutomationErrors(ErrorRegistry& registry);
    static void RegisterAxisErrors(ErrorRegistry& registry);

    // --- Waiting for axes ---
    // Until any (or, with waitAll, every) listed axis signals its completion event or the time-out
    // (ms, -1 without limit) passes: -1 when a listed axis has an error code, else 1, or 0 on time-out.
    // The list ends at its first null item and holds at most 32 items.
    int WaitAxis(int timeoutMs, std::span<const AxisRef> items, bool waitAll = false);
    int WaitAxis(int timeoutMs, std::initializer_list<AxisRef> items) {
        return WaitAxis(timeoutMs, std::span<const AxisRef>(items.begin(), items.size()));
    }
    int WaitAxisAll(int timeoutMs, std::initializer_list<AxisRef> items) {
        return WaitAxis(timeoutMs, std::span<const AxisRef>(items.begin(), items.size()), true);
    }
    int HomeAndWait(int timeoutMs, ZRFdrv* driver, int axis, int32_t lowSpeed, int32_t highSpeed);
    int JogAndWait(int timeoutMs, ZRFdrv* driver, int axis, bool on, int32_t direction, int32_t speed,
                   int32_t acceleration, int32_t deceleration);
    int MoveAndWait(int timeoutMs, ZRFdrv* driver, int axis, int32_t mode, int32_t position, int32_t speed,
                    int32_t acceleration, int32_t deceleration, int32_t extra);
    // Axis 0 of the driver: 0x80000000 keeps a value; a time-out of 0 starts the move without waiting, -1
    // waits without limit.
    int MoveAndWait(int timeoutMs, ZRFdrv* driver, int32_t mode, int32_t position, int32_t speed,
                    int32_t acceleration, int32_t deceleration, int32_t extra) {
        return MoveAndWait(timeoutMs, driver, 0, mode, position, speed, acceleration, deceleration, extra);
    }
    int MoveAndWait(ZRFdrv* driver, int32_t mode, int32_t position, int32_t speed, int32_t acceleration,
                    int32_t deceleration, int32_t extra);

    // --- Status of drivers for pages and monitors ---
    static std::string DriverStatusText(ZRFdrv* driver, int axis, int* state);
    // Bit k: the Ready bit of pair k (a null driver leaves it 0); the list ends at its end, at 32 pairs
    // or at a driver of kReadyListEnd.
    struct ReadyItem {
        ZRFdrv* driver;
        int axis;
    };
    static uint32_t ReadyMask(std::span<const ReadyItem> items);
    static uint32_t ReadyMask(std::span<ZRFdrv* const> drivers);
    static std::string ErrorMessage(ZRFdrv* driver);
    static std::string WarningMessage(ZRFdrv* driver);

    ACC_MANAGER& manager() const { return manager_; }
    os::Clock& clock() const { return clock_; }
    // The timer expiry that the current cycle's wait was for (the loop's own thread).
    os::Clock::Steady::time_point TickDeadline() const { return tickDeadline_; }

    // --- Fields ---
    int logSource = 0;
    DebugFlags debugFlags;
    std::atomic<int32_t> overrunThreshold{0};  // ms; 0 means 10
    std::atomic<int8_t> cycleSetting{0};
    std::atomic<bool> run{false};
    AutomationStatistics statistics;

  private:
    struct CallbackSlot {
        std::atomic<CycleCallback> function{nullptr};
        std::atomic<void*> argument{nullptr};
    };
    // Per cycle: performance-counter readings t0 ... t5.
    struct CycleTimes {
        int64_t t[6] = {};
    };

    int64_t Now() const;
    void UnloadDrivers();
    void ApplyDebugFlags();
    bool ConnectFieldbus();
    void StartLoopThread();
    bool WaitForTick();
    bool RaiseKeptError(bool allValues);
    template <typename Step>
    void ForEachDriver(Step&& step);
    void CountCycle(const CycleTimes& times);
    void CloseInterval(int64_t end);
    void CountOverrun(const CycleTimes& times);
    void LogOverrun(const CycleTimes& times, int64_t duration);

    os::Clock& clock_;
    ACC_MANAGER& manager_;
    const bool realTimePriority_;
    std::array<std::atomic<ZRFdrv*>, kDriverSlots> drivers_{};
    std::atomic<int> driverCount_{0};
    std::array<CallbackSlot, kCallbackSlots> callbacks_{};
    std::thread loopThread_;
    std::atomic<bool> loopFailed_{false};

    // Loop state, on the loop's thread only.
    os::Clock::Steady::time_point deadline_{};
    os::Clock::Steady::time_point tickDeadline_{};
    std::chrono::nanoseconds period_{};
    bool waitForEvent_ = false;
    int callbackDelay_ = 0;
    int64_t thresholdCounts_ = 0;
    int64_t intervalStart_ = 0;
    int64_t intervalLength_ = 0;
    uint32_t cyclesInInterval_ = 0;
    struct Snapshot {
        int32_t overruns = 0;
        int32_t eventWakes = 0;
        uint32_t sdoWrites = 0;
        uint32_t sdoReads = 0;
        uint32_t pdoSent = 0;
        uint32_t pdoReceived = 0;
        std::array<uint32_t, AutomationStatistics::kDrivers> sentPerDriver{};
        std::array<uint32_t, AutomationStatistics::kDrivers> receivedPerDriver{};
    } snapshot_;
};
