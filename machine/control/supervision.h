#pragma once
// The two supervision threads of machine control besides the automation loop. The pending-commands
// thread completes the capping command of the legacy models, whose unit only reports the capping's
// position. The timed-events thread does what depends on time or a slowly changing state: the head
// statuses, the automatic log-out of administrators, the ink recirculation while idle with its channel
// valves, the covers, the external stop and folds, the remote-mode time-out, the heads' heater
// switch-off, cleaning and spitting while idle, the capping-pump countdowns and the media counter.
//
// Threads: Start runs both threads until Stop signals their stop event; each pass (PendingPoll,
// TimedPass) may also be called by a test on its own thread while the threads are not running. The
// flags shared with the pages are atomics. The delayed edges of the channel valves time on the devices'
// performance counter (dev::PerfClock); everything else on the clock given.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "machine/control/edge_timer.h"
#include "oslayer/sync/waitable.h"
#include "oslayer/time/clock.h"

class MachineControl;

// What the supervision reaches of the panel and the head link. Null members do nothing, as on a
// machine without that part.
struct SupervisionPeers {
    std::function<int32_t()> machineStatus;         // the application's machine status
    std::function<int()> accessLevel;               // the logged-in access level
    std::function<void()> logout;                   // the panel's log-out
    std::function<void()> reshowPage;               // the panel shows its current page again
    std::function<bool()> errorDialogOpen;          // an error's recovery dialog is shown
    std::function<void(bool)> setBusy;              // the panel's busy flag
    std::function<int64_t()> pauseTime;             // seconds since 1970 of the panel's pause; 0 none
    std::function<void(int)> eventDialog;           // the panel's event dialog
    std::function<bool(uint32_t mask)> cleanHeads;  // the soft cleaning of the selected channels
    std::function<int()> headLinkState;             // 3: the heads run
    std::function<void(bool)> setHeaterTargets;     // the heads' 24 V heaters
    std::function<int32_t(int mode, int32_t value)> setHeadSpit;  // 0 on success
    std::function<int32_t()> headSpitDone;                        // non-zero once the spit has ended
    std::function<bool()> carriageAtCapping;                      // null: the carriage position is read
};

class Supervision {
  public:
    static constexpr auto kPendingPeriod = std::chrono::milliseconds(250);
    static constexpr auto kTimedPeriod = std::chrono::milliseconds(100);
    static constexpr auto kCappingSettle = std::chrono::milliseconds(500);
    static constexpr int kCappingPolls = 30;
    static constexpr int32_t kErrCapping = 42;
    static constexpr int kValveRestoreMs = 9000;
    static constexpr int kPumps = 8;

    Supervision(MachineControl& control, os::Clock& clock);
    ~Supervision();
    Supervision(const Supervision&) = delete;
    Supervision& operator=(const Supervision&) = delete;

    void Start();
    // Signals the stop event and joins both threads; nothing when they do not run.
    void Stop();
    bool Running() const { return pending_.joinable(); }

    // One poll of the pending capping command.
    void PendingPoll();
    // One pass of the timed events.
    void TimedPass();

    SupervisionPeers peers;
    std::atomic<bool> recirculation{false};  // shown by the pages
    std::atomic<bool> onPhase{false};
    std::atomic<int32_t> headsHeaterCountdown{0};                      // passes; set by the head link
    std::array<std::atomic<int32_t>, kPumps> cappingPumpCountdowns{};  // passes; set by the cleaning
    std::atomic<bool> spitting{false};
    std::atomic<int32_t> foldCount{0};

  private:
    void PendingLoop();
    void TimedLoop();
    void Logout();
    void RecirculationPhases();
    void ChannelValves();
    void Covers();
    void Fold();
    void IdleWork();
    void LocalIdle(int64_t now);
    void Recirculate(int64_t now, bool blocked);
    void Clean(int64_t now, bool blocked, bool atCapping);
    void Spit(int64_t now, bool blocked, bool atCapping);
    void EndSpitting();
    void CappingPumps();
    bool SupplyFault() const;
    bool AtCapping() const;
    bool RecirculationModel() const;
    int64_t NowSeconds() const;

    MachineControl& control_;
    os::Clock& clock_;
    os::Event stop_{true, false};
    std::thread pending_, timed_;
    int controlSource_, mainSource_;

    // Pending-commands state.
    int budget_ = 0;

    // Timed-events state, one pass after the other.
    uint64_t passes_ = 0;
    int64_t loginTime_ = 0;
    int32_t phaseCounter_ = 0;
    int64_t lastCleaning_ = 0, lastSpitting_ = 0, lastRecirculation_ = 0;
    int64_t spitStart_ = 0;
    uint32_t lastFlags_ = 0;
    // The delayed edges of the recirculation flag and of its ON phase (rising, falling).
    EdgeTimer recirculationOn_, recirculationOff_, phaseOn_, phaseOff_;
};
