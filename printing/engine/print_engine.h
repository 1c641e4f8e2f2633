#pragma once
// The print engine: one job at a time. The job set-up picks the mode and the swathe geometry; received
// raster lines go into a line ring per head row; the print processor (a scheduling thread, a pool of
// workers and a sender per bank) turns the ring into per-head swathe data and hands it to the head link.
//
// Threads: the data port (or a test print) calls StartPrintJob, GetLineBuffer, SubmitLine and
// EndPrintJob; the processor threads run between StartPrintJob and EndPrintJob; RequestAbort and
// SignalSwathePrinted may come from any thread. The job state and every swathe counter are atomics; the
// geometry is written before the processor starts and only read while it runs.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "machine/data/data_records.h"
#include "machine/model/machine_states.h"
#include "machine/parms/parameter_catalogue.h"
#include "oslayer/fs/shared_section.h"
#include "oslayer/sync/waitable.h"
#include "oslayer/time/clock.h"
#include "printing/engine/head_data.h"
#include "printing/engine/job_setup.h"
#include "printing/engine/print_modes.h"
#include "printing/engine/ring_memory.h"
#include "printing/engine/section_pool.h"

// What the engine needs of the machine around it: the head link, the print loop and the panel. The
// application wires them behind it; tests put a fake in its place.
class PrintEngineHost {
  public:
    struct ActiveRows {
        int banks = 1, activeNozzles = 2558;
    };
    virtual ~PrintEngineHost() = default;
    virtual void RaiseError(int32_t code, int32_t sub1, int32_t sub2) = 0;
    // The head rows in use (after the head link applied the active-rows setting).
    virtual ActiveRows ActiveHeadRows() = 0;
    virtual void ApplyActiveHeadRows() {}
    // Starts the heads for the job; the print-flow window (swathes a bank may send ahead of printing).
    virtual int32_t StartHeads(const struct PrintJobInfo& info, const printjob::JobGeometry& job,
                               const uint8_t* driveOverride) = 0;
    // The print loop: the job's motion profile from its description and geometry (before the
    // processor starts), and the wait until the last swathe is printed.
    virtual void StartMotion(const struct PrintJobInfo& /*info*/, const printjob::JobGeometry& /*job*/) {}
    // A test print changed the job's media feeds or its first move after the start.
    virtual void FeedsChanged(const printjob::JobGeometry& /*job*/) {}
    virtual void WaitPrintingComplete() {}
    virtual void StopPrinting() {}
    // State of the head link (3 ready, 5 printing).
    virtual int32_t HeadLinkState() = 0;
    // The head at (row, bank) prints only drop codes 0 and 2.
    virtual bool ReducedDrops(int row, int bank) = 0;
    // Sends one head's swathe to its controller.
    virtual void SendSwathe(int row, int bank, int swathe, std::span<const uint8_t> data,
                            const std::string& name) = 0;
    virtual void UpdatePages() {}

    // --- The job history (RIP jobs) and the ink use ---
    // Appends a job record to the printed-jobs history, or rewrites the last one.
    virtual void SavePrintJob(const PrintJobRecord& /*record*/, bool /*append*/) {}
    // The machine's idle time before a job: the newest event 103 of the event log (its time, its index
    // and the number of entries from it to the newest), when there is one.
    struct IdleSpan {
        int64_t start = 0;
        int32_t index = 0, count = 0;
    };
    virtual std::optional<IdleSpan> IdleSince() { return std::nullopt; }
    virtual std::string UserName() { return {}; }
    // The current media profile's head gap in tenths of millimetres.
    virtual int16_t MediaHeadGap() { return 0; }
    // The heads' own ink counts go into the job record's colours.
    virtual void UpdateInkConsumption(PrintJobRecord& /*record*/) {}
    // Adds millilitres to the ink-usage entry of that ink name and colour code (none: they are dropped).
    virtual void AddInkUsage(const std::string& /*ink*/, int /*colour*/, double /*millilitres*/) {}
    // The job-start (34) and job-end (35) event dialogs of the panel.
    virtual void EventDialog(int /*code*/) {}
    // A job has ended (at the wall time given, in seconds): the end time for the remote-mode time-out,
    // the counters saved, the print loop's test-print mark cleared.
    virtual void JobEnded(int64_t /*endTime*/) {}
};

struct PrintEngineOptions {
    os::Clock* clock = nullptr;  // null: the system clock
    int model = 0;
    bool secondFamily = false;  // "-uv"
    int workers = 0;            // 0: the processor count, at most 16
    int dumpSource = -1;        // "-dump_source=": head row (0-based), kDumpAll for "all", -1 none
    int dumpSwathe = -1;        // "-dump_swathe[=n]": head row (0-based), -1 none
    static constexpr int kDumpAll = -2;
    // The job state shared with the rest of the machine; null: the engine's own.
    std::atomic<int32_t>* jobState = nullptr;
};

// Lists the printer's modes in `lists` by the stored settings (dual CMYK, heads per colour, `secondFamily`
// for "-uv"), corrects the direction (1334), level (1326) and head-row ("Settings.ActiveHeadsRows")
// settings that lie beyond their lists, and fills the choice lists of the mode, direction, level and
// head-row settings into `late` when given.
void ApplyPrintModeLists(printmode::PrintModeLists& lists, int model, bool secondFamily,
                         ParameterCatalogue::LateLists* late);

// The description of a job as the RIP gives it.
struct PrintJobInfo {
    std::string name, uuid, order;
    int32_t xOffset = 0, yOffset = 0;
    printjob::JobRequest request;
};

// A unit of work of the print processor: compute or send one head's swathe, or flow control of a bank.
struct WorkOrder {
    enum Command : uint8_t { kData = 0, kWaitPrintFlow = 1, kReleaseSenderFlow = 2, kQuit = 0xFF };
    uint8_t command = kData;
    uint8_t head = 0;
    uint8_t bank = 0;
    int32_t swathe = 0;
    int32_t firstLine = 0;
    std::string name;  // "KFWSW:%d-%d-%d"
    std::unique_ptr<os::SharedSection> section;
    bool failed = false;  // the head data could not be computed

    static WorkOrder Of(Command command, int bank = 0, int32_t swathe = 0) {
        WorkOrder order;
        order.command = command;
        order.bank = static_cast<uint8_t>(bank);
        order.swathe = swathe;
        return order;
    }
};

// The running job as the operator's status lines show it: its name, its print mode, and the width it
// prints (pixels) at its x resolution (dots per inch); empty between jobs.
struct JobLabel {
    std::string name, mode;
    int32_t printWidth = 0, xResolution = 0;
};

class PrintEngine {
  public:
    static constexpr int kHeadRows = printjob::kHeadRows;
    static constexpr int kMaxWorkers = 16;

    PrintEngine(PrintEngineHost& host, PrintEngineOptions options);
    ~PrintEngine();
    PrintEngine(const PrintEngine&) = delete;
    PrintEngine& operator=(const PrintEngine&) = delete;

    // --- Modes ---
    // Lists the modes of the printer and builds the choice lists of the mode (1333), direction (1334),
    // level (1326) and head-row ("Settings.ActiveHeadsRows") settings into `lists` when given; values
    // beyond their lists are corrected.
    void BuildPrintModeLists(ParameterCatalogue::LateLists* lists);
    std::string PrintModeName(uint32_t code) const;
    // The rows the printer lists, in table order.
    std::vector<printmode::PrintMode> ListedModes() const;
    // The mode at an index of the mode choice (option 1333); nullopt beyond the choice.
    std::optional<printmode::PrintMode> ListedMode(int index) const;

    // --- Job ---
    bool StartPrintJob(const PrintJobInfo& job, const uint8_t* driveOverride = nullptr);
    bool StartTestJob(const std::string& name, int32_t width, int32_t height, int32_t xResolution,
                      int32_t yResolution, int32_t direction, int32_t passes, int32_t flags);
    // The head rows whose lines the running job receives (0 without a job).
    int LineRows() const { return static_cast<int>(rings_.size()); }
    // The ring slot of the line being received for a head row (a scratch line beyond the head rows). The
    // caller writes the first `written` bytes; the first time a line asks for a row, the rest of its slot is
    // blanked (all of it for 0 or a count beyond the line). SubmitLine blanks the rows a line did not ask
    // for.
    std::span<uint8_t> GetLineBuffer(int headRow, size_t written = 0);
    void SubmitLine();
    bool EndPrintJob(int32_t reason = 0);
    void RequestAbort(int32_t reason, int32_t value1, int32_t value2);
    void SignalSwathePrinted();
    // A new height of the running job; false when it is refused (no lines, or more than the line
    // counters hold). A height whose swathes are already printed changes nothing.
    bool SetJobHeight(int32_t lines);
    // A test print's own media feed after pass k and first move, in belt encoder pulses; set right after
    // the job start, before its first line.
    void SetFeedPulses(int pass, int32_t pulses);
    void SetFirstMove(int32_t pulses);
    int32_t ComputeShadedSwathes() const;
    int32_t ComputeSpitInterval() const;
    // The percent of the receive ring in use; any thread.
    int GetPrintProgress() const;
    // The machine's status line; empty for a machine status without a text (the caller keeps its own).
    std::string MachineStatusText(int machineStatus, bool remote, float metres, float mlPerHour) const;

    int32_t JobState() const { return jobState_.load(); }
    void SetJobState(int32_t state) { jobState_.store(state); }
    const printjob::JobGeometry& Job() const { return job_; }
    int32_t ReceivedLines() const { return received_.load(); }
    // The job's height and the swathes and lines it runs through (a height change moves them).
    int32_t Height() const { return height_.load(); }
    int32_t TotalSwathes() const { return totalSwathes_.load(); }
    int32_t TotalLines() const { return totalLines_.load(); }
    int32_t ConsumedLines() const { return consumed_.load(); }
    int32_t ProcessingPass() const { return processingPass_.load(); }
    int32_t PrintedSwathes() const { return printedSwathes_.load(); }
    // The current job's flags word: 0 for a RIP job, bit 0 set for a local test job, 0 between jobs.
    int32_t JobFlags() const { return jobFlags_.load(); }
    // The media advance per pass of the job or test print started last (its first media step), in belt
    // encoder pulses; 0 before the first.
    int32_t PassAdvance() const { return passAdvance_.load(); }
    void SetPrintedSwathes(int32_t n) { printedSwathes_.store(n); }
    int32_t AvailableSwathes() const { return availableSwathes_.load(); }
    void AddAvailableSwathes(int32_t n) { availableSwathes_.fetch_add(n); }
    std::array<int32_t, 3> AbortValues() const;
    int WorkerCount() const { return workerCount_; }
    // The running job's label; any thread.
    JobLabel Label() const;
    // Kept by the print loop.
    void SetMetresPrinted(float metres) { metres_.store(metres); }
    float MetresPrinted() const { return metres_.load(); }
    // A pause of the running job that the operator gave a reason for: its count and seconds go into the
    // job's record when the job ends. Any thread.
    void AddPause(int32_t seconds) {
        pauses_.fetch_add(1);
        pauseSeconds_.fetch_add(seconds);
    }
    // The job's record in the history (the last job's once it ended).
    const PrintJobRecord& Record() const { return record_; }
    // Millilitres of ink estimated from the received data, per colour.
    std::array<double, kHeadRows> InkEstimate() const;
    // Status of the last ended job's record: 1 complete, 2 ended short, 3 aborted, 4 aborted with a reason.
    uint8_t LastJobStatus() const { return endStatus_.load(); }

    // One head's swathe into a section of its own (the worker's step, used by the tests of the conversion).
    bool ComputeHeadData(WorkOrder& order);
    // The shared sections kept for the swathes to come.
    size_t KeptSections() const { return sections_.Kept(); }
    // Lets go every kept section: the program ends, and nothing of it stays in the system's memory.
    void ReleaseSections() { sections_.Keep(0); }

    // The swathes' sections are named "KFWSW:<head>-<bank>-<swathe>" after a prefix of the process's own
    // (unless KOA_SHM_PREFIX gives one), which the head-controller programs it starts inherit: two runs
    // on one machine never meet in them. Called at the program's start, before any other thread runs.
    static void NameSectionsPerProcess();
    // Removes the sections an earlier run left when it ended without letting them go (a crash); the
    // count removed.
    static int RemoveLeftoverSections();
    static constexpr const char* kSectionStem = "KFWSW:";

  private:
    class Channel;
    struct Processor;

    void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    printjob::JobSettings ReadSettings() const;
    bool RowPrints(int row) const;
    int HeadRows() const;
    bool ConvertSwathe(const WorkOrder& order, std::span<uint8_t> section, int& rowAt);
    static void ClearUnwritten(std::vector<size_t>& starts, size_t rowBytes, std::span<uint8_t> section);
    void ApplyShading(const WorkOrder& order, int rows, std::span<uint8_t> section) const;
    size_t RowStart(int position) const;
    void DumpSource(const WorkOrder& order) const;
    void DumpSwathe(const WorkOrder& order, std::span<const uint8_t> section) const;
    void LogWriteFault(const WorkOrder& order, int row) const;
    void PrepareMasks();
    void FillMaskLine(int32_t line);

    void PrepareRings();
    void StartPrintProcessor();
    void StopPrintProcessor();
    void DataProcess();
    // Hands out the next swathe of each bank whose lines are in and whose sender takes one more; whether
    // any was handed out (or skipped).
    bool DispatchSwathes();
    // Hands each head row its order of the bank's next swathe.
    void DispatchSwathe(int b);
    // Waits (bounded) for a computed order, new lines, a sender-flow count or the abort; false on the abort.
    bool WaitForProgress();
    // A computed order: on to its sender, or held until its swathe is the oldest of its bank.
    void TakeComputed(WorkOrder order);
    // Passes on the bank's oldest swathes that are computed whole, and frees the lines no swathe to come
    // reads.
    void CompleteFlights(int b);
    void OpenFlight(int b);
    void ReleaseFreeLines();
    // The oldest computed order; the caller took its count.
    WorkOrder PopComputed();
    // Gives the section of an order never passed on back to the pool.
    void ReturnSection(WorkOrder& order);
    std::span<uint8_t> RingSlot(size_t row, int32_t line) const;
    size_t SlotIndex(int32_t line) const;
    void ClearRingLines(int row, int32_t first, int32_t count);
    void Worker();
    void Sender(int s);
    bool Aborting() const { return jobState_.load() == JOB_ABORTING; }
    void ClearJob();
    void FillRecordStart(PrintJobRecord& record) const;
    void OpenRecord();
    void CloseRecord(bool aborted);
    // A RIP job refused at its start goes into the history as aborted with the refusal's error.
    void RecordRefusal(int32_t subCode);
    void BuildInkTable();
    void EstimateInk();

    PrintEngineHost& host_;
    PrintEngineOptions options_;
    os::Clock* clock_;
    int logSource_ = 0;
    int workerCount_ = 1;
    printmode::PrintModeLists lists_;
    mutable std::mutex listsMutex_;

    // The current job.
    std::atomic<int32_t> ownState_{JOB_IDLE};
    std::atomic<int32_t>& jobState_;
    PrintJobInfo info_;
    printjob::JobGeometry job_;
    mutable std::mutex labelMutex_;
    JobLabel label_;  // of info_ and job_, for other threads
    std::unique_ptr<printjob::Conversion> conversion_;
    printjob::JobSettings settings_;
    std::array<bool, kHeadRows> rowPrints_{};
    int blankRows_ = 0;  // nozzle rows left blank at the end of each head
    std::atomic<int32_t> received_{0}, consumed_{0}, processingPass_{0};
    std::atomic<int32_t> height_{0}, totalSwathes_{0}, totalLines_{0};
    std::atomic<int32_t> printedSwathes_{0}, availableSwathes_{0};
    std::atomic<int32_t> jobFlags_{0};
    std::atomic<int32_t> passAdvance_{0};
    std::atomic<int32_t> abortReason_{0}, abortValue1_{0}, abortValue2_{0};
    std::atomic<bool> ringFullLogged_{false};
    // The ring lines the fill figure counts (those beyond the 256 held back), published with the rings
    // for the threads that read the figure; 0 without rings.
    std::atomic<int32_t> ringSpan_{0};
    int32_t printFlowWindow_ = 1;
    // Status of the job's record: 1 complete, 2 ended short, 3 aborted, 4 aborted with a reason.
    std::atomic<uint8_t> endStatus_{0};
    // The line rings of the job's head rows, views into the kept ring memory (sized by the largest job).
    std::vector<std::span<uint8_t>> rings_;
    std::vector<printjob::RingMemory> ringMemory_;
    // Per head row and ring slot: 1 while the slot holds a line the engine blanked itself, which the
    // workers need not convert when a blank line converts to a blank row. Written by the intake before
    // the line is counted in, read by the workers like the ring's bytes.
    std::vector<std::vector<uint8_t>> blankSlots_;
    // Whether nothing reads the bytes of such a slot (the conversion skips it, no source dump, the ink
    // estimate counts it as blank): the intake then only marks it and leaves its old bytes, which spares
    // the receiving thread clearing the preload, the tail and the rows a line leaves out.
    bool blankUnread_ = false;
    uint32_t lineRows_ = 0;  // the head rows asked for in the line being received, a bit each
    printjob::SectionPool sections_;
    std::vector<uint8_t> scratch_;
    std::vector<uint8_t> maskRing_;
    std::vector<uint16_t> maskRandom_;
    std::vector<std::vector<uint32_t>> fading_, complement_;
    std::unique_ptr<Processor> processor_;

    // History and ink estimate.
    PrintJobRecord record_;
    std::atomic<int32_t> pauses_{0}, pauseSeconds_{0};  // of the running job
    std::atomic<float> metres_{0};
    std::vector<uint16_t> dropVolume_;  // picolitres of the pixels of each 16-bit source word
    std::array<uint64_t, kHeadRows> inkPicolitres_{};
    std::array<double, kHeadRows> inkMillilitres_{};
};
