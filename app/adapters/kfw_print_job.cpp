/*
 * Connects print-job control with the print engine, the head link and the swathe transfer.
 * KfwPrintJobLink forwards counter calls to the engine through an atomic pointer, so until
 * WirePrintJob has set it the counts read zero and the counting calls do nothing. FillPrintJob
 * turns an engine job into the motion profile and bounds the values the motion side relies on.
 * WirePrintJob ties the callbacks both ways: the print loop asks the transfer for readiness, lost
 * swathes and the pass semaphore, and the transfer starts and signals the loop and raises the
 * engine's available count.
 */
#include "app/adapters/kfw_print_job.h"

#include <algorithm>

#include "app/adapters/kfw_engine.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/parms/machine_parameters.h"
#include "printing/heads/head_link.h"
#include "printing/heads/swathe_transfer.h"

int32_t KfwPrintJobLink::TotalSwathes() {
    // The pointer is loaded once into a local, so the null test and the call see the same engine.
    PrintEngine* engine = engine_.load();
    return engine ? engine->TotalSwathes() : 0;
}

int32_t KfwPrintJobLink::PrintedSwathes() {
    PrintEngine* engine = engine_.load();
    return engine ? engine->PrintedSwathes() : 0;
}

void KfwPrintJobLink::AddPrintedSwathe() {
    // One writer: the print loop.
    if (PrintEngine* engine = engine_.load()) engine->SetPrintedSwathes(engine->PrintedSwathes() + 1);
}

int32_t KfwPrintJobLink::AvailableSwathes() {
    PrintEngine* engine = engine_.load();
    return engine ? engine->AvailableSwathes() : 0;
}

void KfwPrintJobLink::SignalSwathePrinted() {
    if (PrintEngine* engine = engine_.load()) engine->SignalSwathePrinted();
}

void KfwPrintJobLink::SetMetresPrinted(float metres) {
    if (PrintEngine* engine = engine_.load()) engine->SetMetresPrinted(metres);
}

// Without an engine the codes are dropped and the job state alone shows the abort.
void KfwPrintJobLink::RequestAbort(int32_t code, int32_t sub1, int32_t sub2) {
    if (PrintEngine* engine = engine_.load())
        engine->RequestAbort(code, sub1, sub2);
    else
        jobState_.store(JOB_ABORTING);
}

int32_t KfwPrintJobLink::HeadState() {
    return heads_.State();
}

void KfwPrintJobLink::NotifyPass() {
    heads_.ZRHC_NotifyPass();
}

// The row figures stay in this local array, so the caller gets nothing back per row.
void KfwPrintJobLink::UpdateInkConsumption() {
    std::array<HeadLink::RowInkUse, HeadLink::kRows> rows{};
    heads_.HEAD_UpdateInkConsumption(rows);
}

int32_t KfwPrintJobLink::SuspendPrinting(int32_t flag) {
    return heads_.HEAD_SuspendPrinting(flag);
}

int32_t KfwPrintJobLink::GetAllStatus() {
    return heads_.HEAD_GetAllStatus();
}

int32_t KfwPrintJobLink::GetStatus(int controller) {
    return heads_.ZRHC_GetStatus(controller);
}

int32_t KfwPrintJobLink::SetHeadSpit(int type, int32_t value) {
    return heads_.ZRHC_SetHeadSpit(type, value);
}

int32_t KfwPrintJobLink::GetHeadSpit() {
    return heads_.ZRHC_GetHeadSpit();
}

void KfwPrintJobLink::RaiseError(int32_t code, int32_t sub1, int32_t sub2) {
    app_.RaiseError(code, sub1, sub2);
}

void FillPrintJob(PrintJobMotion& motion, const PrintJobInfo& info, const printjob::JobGeometry& job,
                  const HeadLink& heads) {
    const printjob::JobRequest& r = info.request;
    motion.width = r.width;
    motion.xResolution = r.xResolution;
    // A job with 0 passes is moved as 1 pass.
    motion.passes = std::clamp(job.passes, 1, PrintJobMotion::kMaxPasses);
    motion.direction = r.direction;
    motion.printFlags = r.testFlags;
    motion.speedClass = std::clamp(job.speed, 0, printmotion::kSpeedClasses - 1);
    // The length comes from the job's steps, so the motion's array must hold at least as many.
    std::copy(job.mediaSteps.begin(), job.mediaSteps.end(), motion.mediaSteps.begin());
    motion.initialFeed = job.initialFeed;
    motion.yOffset = info.yOffset;
    motion.mediaPerPassGroup = job.mediaPerPassGroup;
    motion.xOffset = info.xOffset;
    motion.returnToCapping = true;
    motion.headCount = parm::Int(parm::kNumberOfColors) * parm::Int(parm::kHeadsPerColor);
    motion.banks = std::max(job.banks, 1);
    motion.headRowSpan = heads.HeadGeometry().headOffset;
    const double firing = heads.Timing().jobEncoderResolution;
    // The fallback keeps the resolution positive when the head link gives zero or less.
    motion.firingResolution = firing > 0 ? firing : 600;
}

// The callbacks hold references, so the engine, transfer and control must outlive them.
void WirePrintJob(KfwEngineHost& host, PrintEngine& engine, SwatheTransfer& swathes, KfwPrintJobLink& link,
                  PrintJobControl& control) {
    // The engine goes in before the host learns of the link, so a job coming through the host
    // finds real counters.
    link.SetEngine(&engine);
    host.SetPrintJob(&control, &link);
    link.startPrinting = [&swathes] { return swathes.StartPrinting(); };
    link.passSemaphore = [&swathes] { return &swathes.PassSemaphore(); };
    link.swatheLost = [&swathes] { return swathes.SwatheLost(); };
    swathes.SetPrintLoop({[&control] { control.SignalSwatheReady(); }, [&control] { control.StartThread(); },
                          [&engine] {
                              engine.AddAvailableSwathes(1);
                              return engine.AvailableSwathes();
                          }});
}
