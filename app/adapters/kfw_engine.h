#pragma once
// The print engine as the program wires it: the heads are the head link's, the job state is the one
// machine control reads, and the start options come from the command line.
#include <atomic>
#include <functional>

#include "printing/engine/print_engine.h"

class EventLog;
class HeadLink;
class JobCleanings;
class SwatheTransfer;
class KfwPrintJobLink;
class PrintJobControl;
class MachineData;
class ZRFapp;

class KfwEngineHost : public PrintEngineHost {
  public:
    KfwEngineHost(ZRFapp& app, HeadLink& heads, SwatheTransfer& swathes, MachineData& data, EventLog& events,
                  JobCleanings& cleanings, int dumpSwathe)
        : app_(app),
          heads_(heads),
          swathes_(swathes),
          data_(data),
          events_(events),
          cleanings_(cleanings),
          dumpSwathe_(dumpSwathe) {}

    void RaiseError(int32_t code, int32_t sub1, int32_t sub2) override;
    ActiveRows ActiveHeadRows() override;
    void ApplyActiveHeadRows() override;
    int32_t StartHeads(const PrintJobInfo& info, const printjob::JobGeometry& job,
                       const uint8_t* driveOverride) override;
    int32_t HeadLinkState() override;
    bool ReducedDrops(int row, int bank) override;
    void StopPrinting() override;
    void SendSwathe(int row, int bank, int swathe, std::span<const uint8_t> data,
                    const std::string& name) override;

    void SavePrintJob(const PrintJobRecord& record, bool append) override;
    std::optional<IdleSpan> IdleSince() override;
    void UpdateInkConsumption(PrintJobRecord& record) override;
    void AddInkUsage(const std::string& ink, int colour, double millilitres) override;
    // The end time starts the printer's pause (`pauseStart`), from which the remote mode's time-out
    // counts, and is the start of that time-out's event (`remoteTimeOutStart`).
    void JobEnded(int64_t endTime) override;
    std::atomic<int64_t>* remoteTimeOutStart = nullptr;
    std::atomic<int64_t>* pauseStart = nullptr;
    // A job's start and end event (null: not recorded).
    void EventDialog(int code) override {
        if (eventDialog) eventDialog(code);
    }
    std::function<void(int)> eventDialog;
    // The current media profile's head height.
    int16_t MediaHeadGap() override;

    // The print-job control that moves the machine for the engine's jobs; none: the jobs do not move it.
    void SetPrintJob(PrintJobControl* control, KfwPrintJobLink* link) {
        printJob_ = control;
        printLink_ = link;
    }
    // The job's motion profile, before the processor starts.
    void StartMotion(const PrintJobInfo& info, const printjob::JobGeometry& job) override;
    void FeedsChanged(const printjob::JobGeometry& job) override;
    void WaitPrintingComplete() override;

  private:
    ZRFapp& app_;
    HeadLink& heads_;
    SwatheTransfer& swathes_;
    MachineData& data_;
    EventLog& events_;
    JobCleanings& cleanings_;
    int dumpSwathe_;
    PrintJobControl* printJob_ = nullptr;
    KfwPrintJobLink* printLink_ = nullptr;
};

// The engine's start options from the command line ("-uv", "-dump_source=", "-dump_swathe").
PrintEngineOptions PrintEngineOptionsOf(const ZRFapp& app, int model);
