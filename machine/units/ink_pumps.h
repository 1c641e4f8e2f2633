#pragma once
// The carriage's ink pumps and the operator's fill-up of an ink channel.
//
// InkPumps runs one pump per channel and tank bank from the secondary tanks' level switches: a low tank
// starts its pump, a loaded one stops it a second later, a maximum-level switch stops it at once, a
// pump that loads too long takes its channel off, and an empty main tank keeps it off.
//
// InkFillUp runs the fill-up of a channel that the operator requested: it waits until the tank is
// loaded, purges the channel with positive pressure, discharges the air and restores the meniscus,
// again and again until the request is withdrawn. With one pressure unit shared by all channels the
// requested channels go through the steps in lock-step and the others are taken off meanwhile.
//
// Threads: both Step functions run once per automation cycle on the automation thread. The ink page
// toggles `requested` and `forceLoading` and reads the phases, stages and load times.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

#include "devices/base/io_records.h"
#include "devices/base/member_cycle.h"
#include "devices/base/zrf_phase.h"

class PLOTTER;

class InkPumps {
  public:
    enum State : int { IDLE, START, STOP, MAX_LEVEL, QUICKSTOP };
    static constexpr int kPumps = 16;
    static constexpr int64_t kLoadLimitMs = 100000;
    static constexpr int64_t kKickMs = 5000;
    static constexpr int64_t kStopMs = 1000;
    static constexpr int kKickBoost = 2;

    explicit InkPumps(PLOTTER& plotter);
    InkPumps(const InkPumps&) = delete;
    InkPumps& operator=(const InkPumps&) = delete;

    // Names the phases by the number of tank banks.
    void Init();
    static const CycleCallback Cycle;
    void Step();

    const ZRFphase& Phase(int pump) const { return phases_[Index(pump)]; }

  private:
    static size_t Index(int pump);
    void Pair();
    void Pump(int bank, int channel);
    void Idle(int pump, int channel, int pwm);
    void Reserve(int channel);
    void Run(int pump, int channel, int pwm);
    void Off(int pump);
    void UpdateRunning(int channel);

    PLOTTER& plotter_;
    std::array<ZRFphase, kPumps> phases_;
    std::array<PerfTimer, kPumps> loadTimers_, kickTimers_;
    std::array<PerfTimer, kPumps / 2> reserveTimers_;
    std::array<bool, kPumps / 2> checked_{};  // the channel's reserve was looked at once
};

// The operator's fill-up request of one channel.
struct FillUpRequest {
    enum Stage : uint8_t { kNone = 0, kRunning = 1, kWaiting = 3 };
    std::atomic<uint8_t> requested{0};
    std::atomic<uint8_t> stage{kNone};
    std::atomic<uint16_t> loadSeconds{0};  // how long the last loading took
    std::atomic<int64_t> startTime{0};     // seconds since 1970
};

class InkFillUp {
  public:
    enum State : int {
        IDLE,
        BEGIN,
        LOAD,
        READY_TO_PURGE,
        RAISE_PRESSURE,
        PURGE,
        READY_TO_DISCHARGE,
        AIR_DISCHARGE,
        INK_LOADING,
        WAIT_DISCHARGE,
        END
    };
    static constexpr int kChannels = 8;
    static constexpr int32_t kLoadingMeniscus = 12000;
    static constexpr int64_t kTestPressureMs = 5000;
    static constexpr int64_t kDischargeMs = 8000;
    static constexpr int64_t kInkLoadingMs = 500;
    static constexpr int64_t kEndMs = 3000;
    static constexpr int kDischargedMeniscus = -19;
    static constexpr int32_t kDischargeHardware = 9;

    // What the fill-up reaches of machine control.
    struct Services {
        std::function<void(int id, int value)> setOutput;  // the outputs by number
        std::function<int64_t(int id)> getStatus;          // the statuses by number
        std::function<void()> openChannelValves;           // of the installed channels
        std::function<bool(int channel)> installed;        // null: every served channel
        bool sharedPmu = false;
        bool testPmu = false;  // "-test_pmu"
        int model = 0;
    };

    InkFillUp(PLOTTER& plotter, Services services);
    InkFillUp(const InkFillUp&) = delete;
    InkFillUp& operator=(const InkFillUp&) = delete;

    static const CycleCallback Cycle;
    void Step();

    FillUpRequest& Request(int channel) { return requests_[Slot(channel)]; }
    const ZRFphase& Phase(int channel) const { return phases_[Slot(channel)]; }

  private:
    static size_t Slot(int channel);
    void Cancel(int p);
    void Begin(int p);
    void Load(int p);
    void ReadyToPurge(int p);
    void RaisePressure(int p);
    void Purge(int p);
    void ReadyToDischarge(int p);
    void AirDischarge(int p);
    void Reload(int p);
    void End(int p);
    void Finish(int p);
    // The valves of channel p, the exclusive ones (pressure, vacuum, vent) switched on last.
    void Valves(int p, bool channel, bool channel2, bool supply, bool pressure, bool vacuum, bool vent);
    void SetOutput(int id, int value);
    void SetChannelOff(int p, bool off);
    bool TankLow(int p) const;
    bool Requested(int p) const { return requests_[Slot(p)].requested != 0; }
    bool Waiting(int p) const { return requests_[Slot(p)].stage == FillUpRequest::kWaiting; }
    // With the shared unit: every requested, non-waiting channel has reached `state`.
    bool AllRequestedAt(int state) const;
    int Served() const;
    int64_t PurgeMs() const;
    int64_t NowSeconds() const;

    PLOTTER& plotter_;
    Services services_;
    std::array<ZRFphase, kChannels> phases_;
    std::array<PerfTimer, kChannels> timers_;
    std::array<FillUpRequest, kChannels> requests_;
    std::array<bool, kChannels> moved_{};  // moved by a group step in this cycle
};
