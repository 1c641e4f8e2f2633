// The automation loop of ZRFauto: set-up, one cycle, statistics and overruns, and the end.
#include <algorithm>
#include <chrono>

#include "devices/base/perf_counter.h"
#include "devices/base/zrf_auto.h"
#include "fieldbus/access/acc_manager.h"
#include "frameworklib/log/zrf_log.h"

namespace {

using namespace std::chrono_literals;

constexpr int kDefaultThresholdMs = 10;
// The first statistics interval lasts 10 s, the later ones 1 s.
constexpr int64_t kFirstIntervalMs = 10'000;
constexpr int64_t kIntervalMs = 1'000;
constexpr auto kEndPause = 100ms;

// Indexes of the manager's per-cycle SDO statistics.
enum SdoCounter : int { kReads, kReadTicks, kReadBytes, kWrites, kWriteTicks, kWriteBytes };

// The timer period of a cycle setting and whether the PDO-received event also ends the wait.
struct CycleTiming {
    std::chrono::milliseconds period;
    bool withEvent;
};

// Setting 0 is the only one that wakes on received PDOs; 2 to 5 give 1 to 4 ms, so 3 means 2 ms.
// Any other value, 1 and negative ones included, falls back to 5 ms.
CycleTiming TimingOf(int setting) {
    if (setting == 0) return {1ms, true};
    if (setting >= 2 && setting <= 5) return {std::chrono::milliseconds(setting - 1), false};
    return {5ms, false};
}

double CountsToMsDouble(int64_t counts) {
    return static_cast<double>(counts) * 1000.0 / static_cast<double>(dev::kPerfFrequency);
}

int WholeMs(int64_t counts) {
    return static_cast<int>(dev::CountsToMs(counts));
}

}  // namespace

// The result is compared with MsToCounts values and divided by kPerfFrequency, so one count has to
// be one nanosecond.
int64_t ZRFauto::Now() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.now().time_since_epoch()).count();
}

// The count is read once per pass: a driver added meanwhile joins in the next pass, and an empty
// slot is skipped.
template <typename Step>
void ZRFauto::ForEachDriver(Step&& step) {
    const int count = driverCount_.load(std::memory_order_acquire);
    for (int k = 0; k < count; ++k) {
        if (ZRFdrv* driver = drivers_[k].load(std::memory_order_acquire)) step(*driver);
    }
}

void ZRFauto::PrepareLoop() {
    if (overrunThreshold == 0) overrunThreshold = kDefaultThresholdMs;
    thresholdCounts_ = dev::MsToCounts(overrunThreshold);
    const CycleTiming timing = TimingOf(cycleSetting);
    period_ = timing.period;
    waitForEvent_ = timing.withEvent;
    deadline_ = clock_.now();  // due at once
    snapshot_ = Snapshot{};
    // The totals run on across loops; the snapshot takes their present values so that the first
    // interval counts only what happens from here on.
    snapshot_.overruns = statistics.overruns;
    snapshot_.eventWakes = statistics.eventWakes;
    snapshot_.sdoWrites = statistics.sdoWrites;
    snapshot_.sdoReads = statistics.sdoReads;
    snapshot_.pdoSent = manager_.pdoSent;
    snapshot_.pdoReceived = manager_.pdoReceived;
    intervalLength_ = dev::MsToCounts(kFirstIntervalMs);
    intervalStart_ = Now();
    cyclesInInterval_ = 0;
    callbackDelay_ = kCallbackDelay;
}

// True when the PDO event ended the wait, false when the timer did. The event leaves deadline_
// alone, so the next cycle still waits for the same point of the grid.
bool ZRFauto::WaitForTick() {
    tickDeadline_ = deadline_;
    auto now = clock_.now();
    if (now < deadline_ && waitForEvent_) {
        // The cast cuts off fractions: with 0.7 ms left the event is waited for 0 ms, and the
        // sleep below covers the rest.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now);
        if (manager_.receiveEvent.wait(left)) return true;
        now = clock_.now();
    }
    if (now < deadline_) clock_.sleepUntil(deadline_);
    // The timer fired: its next expiry is the first point of its grid after now, so an overrun of
    // several periods wakes once, as a periodic timer's single signal does.
    now = clock_.now();
    // With a deadline of 10 ms, a period of 5 ms and now at 23 ms, two expiries were missed and
    // the next deadline is 25 ms. Exactly on time, missed is 0 and the deadline moves by one
    // period.
    const auto missed = (now - deadline_) / period_;
    deadline_ += period_ * (missed + 1);
    return false;
}

// Whether the loop may go on: true when the manager kept no error, else whatever RaiseError
// answers.
bool ZRFauto::RaiseKeptError(bool allValues) {
    const AccError kept = manager_.LastError();
    if (kept.code == 0) return true;
    return RaiseError(kept.code, kept.value1, kept.value2, allValues ? kept.value3 : 0,
                      allValues ? kept.text.c_str() : nullptr);
}

namespace {

// One counter per thread, so InCycle is true only for code called from a cycle on the same thread.
// A depth instead of a flag keeps it true when an inner scope ends before an outer one.
thread_local int cycleDepth = 0;

// Marks the thread as the automation thread while a cycle runs on it.
class CycleScope {
  public:
    CycleScope() { ++cycleDepth; }
    ~CycleScope() { --cycleDepth; }
    CycleScope(const CycleScope&) = delete;
    CycleScope& operator=(const CycleScope&) = delete;
};

}  // namespace

bool ZRFauto::InCycle() {
    return cycleDepth > 0;
}

bool ZRFauto::RunCycle() {
    const CycleScope scope;
    // A period of 0 means that the loop was not prepared yet, so a cycle can also be run without
    // AutomationLoop.
    if (period_.count() == 0) PrepareLoop();
    CycleTimes times;
    times.t[0] = Now();
    // Cleared before the wait, so CountCycle and the overrun log see the transfers of this cycle
    // alone.
    manager_.ClearSdoStatistics();
    statistics.cycles.fetch_add(1, std::memory_order_relaxed);
    if (WaitForTick()) statistics.eventWakes.fetch_add(1, std::memory_order_relaxed);
    times.t[1] = Now();
    // A failed receive ends the loop only if RaiseKeptError says so; otherwise the cycle continues
    // with the image as it stands. A cycle that ends here or at the send is missing from the
    // duration statistics.
    if (!manager_.ReceivePDOs() && !RaiseKeptError(true)) return false;
    times.t[2] = Now();
    // Each step runs over all drivers before the next begins, so a driver's Execute finds the
    // inputs of all the others already updated.
    ForEachDriver([](ZRFdrv& d) { d.ProcessInputs(); });
    ForEachDriver([](ZRFdrv& d) { d.ReadMappedInputs(); });
    ForEachDriver([](ZRFdrv& d) { d.WriteCommandBindings(); });
    ForEachDriver([](ZRFdrv& d) { d.Execute(); });
    times.t[3] = Now();
    // Callbacks are held back for the first kCallbackDelay cycles, while the drivers already run.
    if (callbackDelay_ != 0) {
        --callbackDelay_;
    } else {
        for (CallbackSlot& slot : callbacks_) {
            const CycleCallback function = slot.function.load(std::memory_order_acquire);
            // The first empty slot ends the list, so callbacks behind a gap would not be called.
            // The argument is loaded after the function and must therefore be stored before it.
            if (function == nullptr) break;
            function(slot.argument.load(std::memory_order_relaxed));
        }
    }
    // Mapped variables, which a callback may just have changed, enter the image before the drivers
    // finish it in PrepareOutputs.
    ForEachDriver([](ZRFdrv& d) { d.WriteMappedOutputs(); });
    ForEachDriver([](ZRFdrv& d) { d.PrepareOutputs(); });
    times.t[4] = Now();
    // A failed send without an error code does not stop the loop.
    if (!manager_.SendPDOs() && manager_.LastErrorCode() != 0 && !RaiseKeptError(false)) return false;
    times.t[5] = Now();
    CountCycle(times);
    return true;
}

void ZRFauto::CountCycle(const CycleTimes& times) {
    // Counted from before the wait, so the duration includes the time slept.
    const int64_t duration = times.t[5] - times.t[0];
    statistics.lastDuration.store(duration, std::memory_order_relaxed);
    if (duration > statistics.longestDuration.load(std::memory_order_relaxed))
        statistics.longestDuration.store(duration, std::memory_order_relaxed);
    const auto& sdo = manager_.sdoStatistics;
    statistics.sdoWrites.fetch_add(sdo[kWrites], std::memory_order_relaxed);
    statistics.sdoWriteBytes.fetch_add(sdo[kWriteBytes], std::memory_order_relaxed);
    statistics.sdoReads.fetch_add(sdo[kReads], std::memory_order_relaxed);
    statistics.sdoReadBytes.fetch_add(sdo[kReadBytes], std::memory_order_relaxed);
    // Raised before CloseInterval, which divides by it. As the interval closes before CountOverrun
    // runs, an overrun in the closing cycle goes into the next interval's share.
    ++cyclesInInterval_;
    if (times.t[5] - intervalStart_ > intervalLength_) CloseInterval(times.t[5]);
    if (duration > thresholdCounts_) CountOverrun(times);
}

void ZRFauto::CloseInterval(int64_t end) {
    const auto share = [this](int32_t now, int32_t then) {
        // Whole percent, rounded down: 3 overruns in 200 cycles give 1. The product is formed in
        // 64 bits so that it cannot overflow.
        return static_cast<int32_t>(int64_t{now - then} * 100 / cyclesInInterval_);
    };
    const int32_t overruns = statistics.overruns, wakes = statistics.eventWakes;
    statistics.overrunShare = share(overruns, snapshot_.overruns);
    statistics.eventWakeShare = share(wakes, snapshot_.eventWakes);
    // The factor 1000 turns the average into milliseconds: 200 cycles in 1 s give 5.0.
    const int64_t wholeTicks = (end - intervalStart_) * 1000 / cyclesInInterval_;
    const float average =
        static_cast<float>(static_cast<double>(wholeTicks) / static_cast<double>(dev::kPerfFrequency));
    statistics.averagePeriod = average;
    if (average > statistics.largestAverage) statistics.largestAverage = average;
    statistics.sdoWritesInInterval = statistics.sdoWrites - snapshot_.sdoWrites;
    statistics.sdoReadsInInterval = statistics.sdoReads - snapshot_.sdoReads;
    // Read once and used for both the difference and the new snapshot, so a PDO counted meanwhile
    // falls into the next interval. Unsigned subtraction stays right when a counter wraps.
    const uint32_t sent = manager_.pdoSent, received = manager_.pdoReceived;
    statistics.pdoSentInInterval = sent - snapshot_.pdoSent;
    statistics.pdoReceivedInInterval = received - snapshot_.pdoReceived;
    // The statistics hold kDrivers entries; drivers beyond that run but get no PDO figures of
    // their own.
    const int count = std::min(DriverCount(), AutomationStatistics::kDrivers);
    for (int k = 0; k < count; ++k) {
        const ZRFdrv* driver = drivers_[k].load(std::memory_order_acquire);
        if (driver == nullptr || driver->device == nullptr) continue;
        const uint32_t tx = driver->device->txPdoCount, rx = driver->device->rxPdoCount;
        statistics.pdoSentPerDriver[k] = tx - snapshot_.sentPerDriver[k];
        statistics.pdoReceivedPerDriver[k] = rx - snapshot_.receivedPerDriver[k];
        snapshot_.sentPerDriver[k] = tx;
        snapshot_.receivedPerDriver[k] = rx;
    }
    snapshot_.overruns = overruns;
    snapshot_.eventWakes = wakes;
    snapshot_.sdoWrites = statistics.sdoWrites;
    snapshot_.sdoReads = statistics.sdoReads;
    snapshot_.pdoSent = sent;
    snapshot_.pdoReceived = received;
    // The next interval starts where this one ended, so no time is lost between them.
    intervalStart_ = end;
    intervalLength_ = dev::MsToCounts(kIntervalMs);
    cyclesInInterval_ = 0;
}

void ZRFauto::CountOverrun(const CycleTimes& times) {
    statistics.overruns.fetch_add(1, std::memory_order_relaxed);
    // Counts separately the overruns in which the wait alone was already too long.
    if (times.t[1] - times.t[0] > thresholdCounts_)
        statistics.waitOverruns.fetch_add(1, std::memory_order_relaxed);
    const auto& sdo = manager_.sdoStatistics;
    const int64_t duration = times.t[5] - times.t[0];
    // Logged only when the cycle is too long even without its SDO transfers: at a threshold of 10
    // ms, 14 ms with 6 ms of SDO is counted as an overrun but not logged.
    if (duration - int64_t{sdo[kReadTicks]} - int64_t{sdo[kWriteTicks]} > thresholdCounts_)
        LogOverrun(times, duration);
}

void ZRFauto::LogOverrun(const CycleTimes& times, int64_t duration) {
    ZRFlog* log = GetLog();
    // "SC" shows the total of overruns and "FL" the total of wakes by the event.
    LogPrintf(log, logSource, "Cycle Abs:%dms, MxAbs:%dms, Avg:%.1fms, MxAvg:%.1fms, SC:%d FL:%d",
              WholeMs(duration), WholeMs(statistics.longestDuration),
              static_cast<double>(statistics.averagePeriod.load()),
              static_cast<double>(statistics.largestAverage.load()), statistics.overruns.load(),
              statistics.eventWakes.load());
    const auto& sdo = manager_.sdoStatistics;
    if (sdo[kWrites] != 0 || sdo[kReads] != 0) {
        LogPrintf(log, logSource, "TxSdo: %d=%dms, RxSdo: %d=%dms", static_cast<int>(sdo[kWrites]),
                  WholeMs(sdo[kWriteTicks]), static_cast<int>(sdo[kReads]), WholeMs(sdo[kReadTicks]));
    }
    const int64_t* t = times.t;
    // Five stages between the six time stamps; "Fnc+Wr" covers the callbacks, the mapped outputs
    // and PrepareOutputs.
    LogPrintf(log, logSource, "Slp: %.3f Rcv: %.3f, Rd+Exc: %.3f, Fnc+Wr: %.3f, Send: %.3f",
              CountsToMsDouble(t[1] - t[0]), CountsToMsDouble(t[2] - t[1]), CountsToMsDouble(t[3] - t[2]),
              CountsToMsDouble(t[4] - t[3]), CountsToMsDouble(t[5] - t[4]));
}

void ZRFauto::EndLoop() {
    // The drivers go first, so the send after it can still carry what unloading left in the
    // outputs.
    UnloadDrivers();
    manager_.SendPDOs();
    clock_.sleepFor(kEndPause);
    LogPrintf(GetLog(), logSource, "Automation loop exit OK");
}

void ZRFauto::AutomationLoop() {
    PrepareLoop();
    // The flag is looked at between cycles only, so a stop request takes effect once the running
    // cycle, including its wait, is over.
    while (run.load(std::memory_order_acquire)) {
        if (!RunCycle()) {
            loopFailed_ = true;
            LogPrintf(GetLog(), logSource, "Automation loop stopped by a fieldbus error: no machine control");
            break;
        }
    }
    // Reached after a stop request and after a fieldbus error alike, so the drivers are unloaded
    // in both cases; loopFailed_ tells them apart.
    EndLoop();
}
