#pragma once
// Swathes on their way to the head controllers: each head's swathe goes on its data connection behind a
// 4-byte header (trigger position and direction), either as bytes or, with local controller programs
// and 2-bit head data, as the name of the shared section that holds it. The controllers acknowledge
// every swathe loaded and every pass triggered; once every head in use has done so, the print loop is
// told that a swathe is ready or that a pass has been triggered. The heads' steps of the print road live
// here too: the release of printing after the preload, the wait for the heads' temperature and the stop.
//
// Threads: up to eight sender threads call HEAD_SendSwathe at once, each for its own heads; the head
// link's acknowledge threads count; the print loop waits on the pass semaphore and takes the available
// swathes. The counters are guarded by one mutex; the available swathes are an atomic.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>

#include "oslayer/sync/waitable.h"
#include "oslayer/time/clock.h"
#include "printing/heads/head_link.h"

// The header sent before every swathe of one head.
struct HeadDataHeader {
    static constexpr size_t kSize = 4;
    static constexpr uint32_t kPositionMask = 0xFFFFFF;
    static constexpr uint32_t kReverseBit = 0x80000000u;
    int32_t position = 0;  // X encoder counts; only the low 24 bits travel
    bool reverse = false;

    uint32_t Word() const {
        return (static_cast<uint32_t>(position) & kPositionMask) | (reverse ? kReverseBit : 0u);
    }
    std::array<uint8_t, kSize> Bytes() const;
    static HeadDataHeader Parse(std::span<const uint8_t, kSize> bytes);
};

// What the swathe transfer needs to know of a job (set before its first swathe).
struct SwatheJob {
    uint32_t modeCode = 0;  // the print mode's packed code
    int32_t direction = 0;  // 0 unidirectional
    int32_t flags = 0;      // the job's test flags
    bool sharedMemory = false;
    // Per head row: its place among the rows of the same ink (0 for the first).
    std::array<int32_t, HeadLink::kRows> rowPlace{};
    int dumpRow = -1;  // "-dump_swathe": head row (0-based) whose sends are logged, -1 none
};

// The pass shift of a print-mode code: the rows' own place for the dual-set A, B and U modes of one to
// four passes; no shift for every other mode.
int32_t PassShift(uint32_t modeCode, int32_t rowPlace);

struct SwatheTransferOptions {
    os::Clock* clock = nullptr;  // null: the system clock
    // One wait for a controller to take a shared section, and how many of them before giving up.
    std::chrono::milliseconds sectionWait{1000};
    int sectionWaits = 60;
    // The temperature poll of StartPrinting.
    std::chrono::milliseconds heatingPoll{100};
    // The heaters' countdown that the end of printing arms, where machine control counts it down; null:
    // the transfer's own.
    std::atomic<int32_t>* heaterCountdown = nullptr;
};

class SwatheTransfer {
  public:
    static constexpr int32_t kPassSemaphoreMaximum = 100;

    // The print loop's side: one more swathe ready (does nothing while the job aborts), the start of the
    // print loop once the preload is in, and the available swathes the print loop takes from (adds one,
    // answers the count; unset: the transfer's own count). Called under the counters mutex: they must not
    // call back into the counting.
    struct PrintLoop {
        std::function<void()> swatheReady;
        std::function<void()> start;
        std::function<int32_t()> addAvailable;
    };

    // Registers itself as the link's swathe counter; `jobState` is the machine's job state.
    SwatheTransfer(HeadLink& link, std::atomic<int32_t>& jobState, SwatheTransferOptions options = {});
    ~SwatheTransfer();
    SwatheTransfer(const SwatheTransfer&) = delete;
    SwatheTransfer& operator=(const SwatheTransfer&) = delete;

    void SetPrintLoop(PrintLoop loop);

    // A job starts (after HEAD_StartJob): the counters are zeroed and the preload countdown set.
    void StartJob(const SwatheJob& job);

    // One head's swathe of one pass. Always true; a failed send shows at the print loop's pass wait.
    bool HEAD_SendSwathe(int row, int bank, int pass, std::span<const uint8_t> data,
                         const std::string& section);
    // 1 sent (or, for a shared section, taken), 0 failed.
    // The rate of `bytes` sent in `took`, in MB/s held to 0-255 (255 when no time was measured).
    static uint8_t DataRate(size_t bytes, std::chrono::nanoseconds took);
    int ZRHC_SendHeadData(int c, int h, const HeadDataHeader& header, std::span<const uint8_t> data,
                          const std::string& section);
    void CountSwatheLoaded(int c, int h);
    void CountSwatheTriggered(int c, int h);

    // Waits for the heads to reach their temperature; false when the job was aborted meanwhile.
    bool StartPrinting();
    int StopPrinting();

    // --- What the print loop reads and takes ---
    os::Semaphore& PassSemaphore() { return passSemaphore_; }
    // The transfer's own count of available swathes (when the print loop keeps none).
    int32_t AvailableSwathes() const { return available_.load(); }
    int64_t LoadsSeen() const { return loadsSeen_.load(); }
    int32_t LoadedSwathes() const;
    int32_t TriggeredSwathes() const;
    int32_t PreloadCountdown() const;
    // A swathe of this job that did not reach its head (its controller gone or never taking it): the
    // heads will not trigger that pass, so the print loop must not wait for it.
    bool SwatheLost() const { return swatheLost_.load(); }
    // Ticks of 100 milliseconds until the heads' heaters go off; counted down by machine control.
    std::atomic<int32_t>& HeaterCountdown() { return *heaterCountdown_; }

  private:
    void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    os::Clock& clock() const { return *clock_; }
    bool Aborting() const;
    bool RowHasInk(int row) const;
    bool HeadsReady() const;
    void OnAcknowledge(int c, int h, uint8_t byte);
    // Swathe release once every head in use holds one more swathe (under the counters mutex).
    void SwatheLoadedEverywhere();
    SwatheJob Job() const;

    HeadLink& link_;
    std::atomic<int32_t>& jobState_;
    SwatheTransferOptions options_;
    os::Clock* clock_;
    int logSource_ = 0;

    mutable std::mutex jobMutex_;
    SwatheJob job_;
    PrintLoop loop_;

    mutable std::mutex countersMutex_;
    std::array<std::array<int32_t, HeadLink::kHeads>, HeadLink::kControllers> loaded_{};
    std::array<std::array<int32_t, HeadLink::kHeads>, HeadLink::kControllers> triggered_{};
    int32_t loadedSwathes_ = 0;
    int32_t triggeredSwathes_ = 0;
    int32_t preloadCountdown_ = 0;
    std::atomic<int64_t> loadsSeen_{0};
    std::atomic<int32_t> available_{0};
    std::atomic<bool> swatheLost_{false};
    os::Semaphore passSemaphore_{0, kPassSemaphoreMaximum};
    std::atomic<int32_t> ownHeaterCountdown_{0};
    std::atomic<int32_t>* heaterCountdown_;
};
