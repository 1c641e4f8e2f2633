#pragma once
// Print-job control as the program wires it: the job's counters are the print engine's, the heads are the
// head link's, and the swathe transfer tells when the heads are ready and when a pass was triggered.
#include <atomic>
#include <functional>

#include "machine/control/print_job_control.h"
#include "printing/engine/print_engine.h"

class HeadLink;
class KfwEngineHost;
class SwatheTransfer;
class ZRFapp;

class KfwPrintJobLink : public PrintJobLink {
  public:
    KfwPrintJobLink(ZRFapp& app, HeadLink& heads, std::atomic<int32_t>& jobState)
        : app_(app), heads_(heads), jobState_(jobState) {}

    // Set once the engine exists; until then there is no job.
    void SetEngine(PrintEngine* engine) { engine_.store(engine); }
    PrintEngine* Engine() const { return engine_.load(); }
    // The swathe transfer's side: heads at temperature, the pass semaphore, and a cleaning cycle.
    std::function<bool()> startPrinting;
    std::function<os::Semaphore*()> passSemaphore;
    std::function<bool()> swatheLost;
    std::function<bool(int kind)> cleanHeads;
    // The machine's counters.
    std::function<void(const MachineCounts&)> countMachine;

    int32_t JobState() override { return jobState_.load(); }
    void SetJobState(int32_t state) override { jobState_.store(state); }
    void RequestAbort(int32_t code, int32_t sub1, int32_t sub2) override;
    int32_t TotalSwathes() override;
    int32_t PrintedSwathes() override;
    void AddPrintedSwathe() override;
    int32_t AvailableSwathes() override;
    void SignalSwathePrinted() override;
    void SetMetresPrinted(float metres) override;
    void AddMachineCounts(const MachineCounts& counts) override {
        if (countMachine) countMachine(counts);
    }
    int32_t HeadState() override;
    os::Semaphore* PassSemaphore() override { return passSemaphore ? passSemaphore() : nullptr; }
    bool SwatheLost() override { return swatheLost && swatheLost(); }
    bool StartPrinting() override { return startPrinting ? startPrinting() : true; }
    void NotifyPass() override;
    void UpdateInkConsumption() override;
    int32_t SuspendPrinting(int32_t flag) override;
    int32_t GetAllStatus() override;
    int32_t GetStatus(int controller) override;
    int32_t SetHeadSpit(int type, int32_t value) override;
    int32_t GetHeadSpit() override;
    bool CleanHeads(int kind) override { return cleanHeads ? cleanHeads(kind) : true; }
    void RaiseError(int32_t code, int32_t sub1, int32_t sub2) override;

  private:
    ZRFapp& app_;
    HeadLink& heads_;
    std::atomic<int32_t>& jobState_;
    std::atomic<PrintEngine*> engine_{nullptr};
};

// The print-job control's job from the engine's: its description, geometry and the head set-up.
void FillPrintJob(PrintJobMotion& motion, const PrintJobInfo& info, const printjob::JobGeometry& job,
                  const HeadLink& heads);

// Puts print-job control on the print road: the engine's jobs get their motion profile and wait for their
// last pass; the swathe transfer starts the print loop once the preload is in, tells it each further
// swathe and when a pass was triggered, and waits for the heads' temperature; the engine keeps the
// available swathes.
void WirePrintJob(KfwEngineHost& host, PrintEngine& engine, SwatheTransfer& swathes, KfwPrintJobLink& link,
                  PrintJobControl& control);
