// The print processor: the scheduling thread, the workers that compute head data and the senders that
// pass it to the head link, with the semaphores that hold the flow between receiving, computing,
// sending and printing.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <span>
#include <thread>

#include "printing/engine/print_engine.h"
#include "printing/engine/print_processor.h"

namespace {
using namespace std::chrono_literals;
constexpr int kComputeAttempts = 5;
// Lines of the receive ring beyond the heads' own, which the fill figure leaves out.
constexpr int kHeldBackLines = 256;

// The processor's threads run at the lowest priority (the platform's lowest level, nice 5), so that the
// user interface and the motion threads keep the processor.
void RunAtLowestPriority() {
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 5);
}
}  // namespace

void PrintEngine::PrepareRings() {
    const size_t bytes = static_cast<size_t>(job_.bytesPerLine) * static_cast<size_t>(job_.ringLines);
    const size_t rows = static_cast<size_t>(HeadRows());
    if (ringMemory_.size() < rows) ringMemory_.resize(rows);
    rings_.clear();
    lineRows_ = 0;
    // A ring kept from an earlier job holds its lines: each slot is written whole (or blanked) when its line
    // is received, so only the lines the first swathes read before the job's first line need clearing.
    int64_t lowest = 0;
    for (int b = 0; b < job_.banks; ++b)
        lowest = std::min(lowest, int64_t{job_.bankStart[static_cast<size_t>(b)]} -
                                      int64_t{printjob::BankRows(job_, b)} * job_.interlace);
    const auto before = static_cast<int32_t>(std::min<int64_t>(-lowest, job_.ringLines));
    for (size_t c = 0; c < rows; ++c) {
        printjob::RingMemory& memory = ringMemory_[c];
        if (memory.size() < bytes) memory = printjob::RingMemory(bytes);
        rings_.push_back(memory.View().first(bytes));
        if (before > 0) ClearRingLines(static_cast<int>(c), job_.ringLines - before, before);
    }
    ringSpan_.store(rows > 0 && job_.ringLines > kHeldBackLines ? job_.ringLines - kHeldBackLines : 0);
}

void PrintEngine::StartPrintProcessor() {
    PrepareRings();
    sections_.Keep(static_cast<size_t>(std::max(job_.sectionSize, 0)));
    consumed_.store(0);
    processingPass_.store(0);
    processor_ = std::make_unique<Processor>(workerCount_, job_.banks, printFlowWindow_, job_.ringLines);
    Processor& p = *processor_;
    p.bankStart = job_.bankStart;
    for (int w = 0; w < workerCount_; ++w) p.workers.emplace_back([this, w] { Worker(w); });
    for (int s = 0; s < Processor::kSenders; ++s) p.senders.emplace_back([this, s] { Sender(s); });
    p.dataProcess = std::thread([this] { DataProcess(); });
}

void PrintEngine::StopPrintProcessor() {
    if (!processor_) return;
    Processor& p = *processor_;
    Log("terminating print processor...");
    while (!p.dataProcessDone.wait(1000ms))
        if (Aborting()) p.abort.set();
    p.dataProcess.join();
    Log("print processor thread ended...");
    // The workers and senders end before the objects they wait on go.
    for (size_t w = 0; w < p.workers.size(); ++w) {
        p.workerOrders[w]->Write(WorkOrder::Of(WorkOrder::kQuit));
        p.workers[w].join();
    }
    for (size_t s = 0; s < p.senders.size(); ++s) {
        p.senderOrders[s]->Write(WorkOrder::Of(WorkOrder::kQuit));
        p.senders[s].join();
    }
    processor_.reset();
    ringSpan_.store(0);
    rings_.clear();
}

void PrintEngine::DataProcess() {
    RunAtLowestPriority();
    Processor& p = *processor_;
    Log("DataProcess thread started");
    std::array<int32_t, printjob::kMaxBanks> counter{};
    bool advanced = false;
    while (processingPass_.load() < totalSwathes_.load()) {
        // New lines are waited for only when no bank could go on with the lines there are: at the end of a
        // job every line is in and the last swathes follow one another without a wait.
        if (advanced ? p.abort.isSet() : os::waitAny({&p.abort, &p.lines}, 250ms) == 0) {
            Log("DataProcess shutdown (outer loop)");
            break;
        }
        advanced = false;
        for (int b = 0; b < job_.banks && !Aborting(); ++b) {
            const size_t bank = static_cast<size_t>(b);
            if (received_.load() < p.bankStart[bank] + 24) continue;
            if (counter[bank] >= totalSwathes_.load()) {
                Log("Skip swathe SwatheCounter[%d]=%d", b, counter[bank]);
            } else {
                const int got = os::waitAny({&p.abort, p.senderFlow[bank].get()}, 250ms);
                if (got == os::kWaitTimeout) continue;
                if (got == 0) {
                    Log("DataProcess shutdown (inner loop)");
                    break;
                }
                ProcessBank(b, counter);
            }
            p.bankStart[bank] += job_.feeds[static_cast<size_t>(counter[bank] % job_.passes)];
            counter[bank] += 1;
            advanced = true;
            const int32_t pass = processingPass_.load();
            if (std::all_of(counter.begin(), counter.begin() + job_.banks,
                            [pass](int32_t c) { return c > pass; })) {
                processingPass_.store(pass + 1);
                if (host_.HeadLinkState() == 3) Log("ProcessingPass=%d", pass + 1);
            }
            if (!Aborting()) ReleaseFreeLines();
        }
    }
    Log("DataProcess job ended");
    host_.WaitPrintingComplete();
    host_.StopPrinting();
    Log("DataProcess thread ended");
    p.dataProcessDone.set();
}

void PrintEngine::ProcessBank(int b, std::array<int32_t, printjob::kMaxBanks>& counter) {
    Processor& p = *processor_;
    const size_t bank = static_cast<size_t>(b);
    const int32_t swathe = counter[bank];
    p.senderOrders[bank]->Write(WorkOrder::Of(WorkOrder::kWaitPrintFlow, b, swathe));
    const int32_t first = p.bankStart[bank] - printjob::BankRows(job_, b) * job_.interlace;
    RunPerRow(b, swathe, first);
    if (Aborting()) clock_->sleepFor(3s);
    p.senderOrders[bank]->Write(WorkOrder::Of(WorkOrder::kReleaseSenderFlow, b));
}

void PrintEngine::RunPerRow(int bank, int32_t swathe, int32_t firstLine) {
    Processor& p = *processor_;
    const int rows = static_cast<int>(rings_.size());
    std::vector<os::Waitable*> free(p.workerFree.size());
    std::transform(p.workerFree.begin(), p.workerFree.end(), free.begin(), [](auto& s) { return s.get(); });
    for (int j = 0; j < rows; ++j) p.headDone[static_cast<size_t>(j)].reset();
    int sent = 0;
    for (; sent < rows && !Aborting(); ++sent) {
        int w = os::kWaitTimeout;
        while (w == os::kWaitTimeout && !Aborting()) w = os::waitAny(free, 500ms);
        if (w == os::kWaitTimeout) break;
        WorkOrder order = WorkOrder::Of(WorkOrder::kData, bank, swathe);
        order.head = static_cast<uint8_t>(sent);
        order.firstLine = firstLine;
        p.workerOrders[static_cast<size_t>(w)]->Write(std::move(order));
    }
    std::vector<os::Waitable*> done;
    for (int j = 0; j < sent; ++j) done.push_back(&p.headDone[static_cast<size_t>(j)]);
    while (!Aborting() && !done.empty() && os::waitAll(done, 500ms) == os::kWaitTimeout) {
    }
}

void PrintEngine::ReleaseFreeLines() {
    Processor& p = *processor_;
    // Lines below every bank's next swathe are free again. Early in a job the bound can lie below 0.
    int64_t freeLine = INT64_MAX;
    for (int b = 0; b < job_.banks; ++b) {
        const int64_t start = p.bankStart[static_cast<size_t>(b)];
        const int64_t line = b == job_.banks - 1 ? start + int64_t{job_.banks - 1} * job_.headNozzles -
                                                       int64_t{job_.usableRows} * job_.interlace
                                                 : start - job_.headNozzles;
        freeLine = std::min(freeLine, line);
    }
    // No swathe to come reads them; the intake writes each slot whole again (see GetLineBuffer).
    const int32_t consumed = consumed_.load();
    if (freeLine > consumed) {
        consumed_.store(static_cast<int32_t>(freeLine));
        p.receive.release(static_cast<int32_t>(freeLine - consumed));
    }
}

void PrintEngine::ClearRingLines(int row, int32_t first, int32_t count) {
    const auto ring = rings_[static_cast<size_t>(row)];
    const size_t bytes = static_cast<size_t>(job_.bytesPerLine), lines = static_cast<size_t>(job_.ringLines);
    const size_t slot = static_cast<size_t>((first % job_.ringLines + job_.ringLines) % job_.ringLines);
    const size_t n = std::min(static_cast<size_t>(std::max(count, 0)), lines);
    const size_t before = std::min(n, lines - slot);  // up to the ring's end, the rest from its start
    ZeroBytes(ring.subspan(slot * bytes, before * bytes));
    ZeroBytes(ring.first((n - before) * bytes));
}

void PrintEngine::Worker(int w) {
    RunAtLowestPriority();
    Processor& p = *processor_;
    auto& orders = *p.workerOrders[static_cast<size_t>(w)];
    while (true) {
        WorkOrder order;
        if (!orders.Read(order) || order.command == WorkOrder::kQuit) return;
        bool ok = false;
        for (int attempt = 0; attempt < kComputeAttempts && !ok; ++attempt) {
            ok = ComputeHeadData(order);
            if (!ok) clock_->sleepFor(200ms);
        }
        order.failed = !ok;
        const size_t head = order.head;
        p.senderOrders[order.bank]->Write(std::move(order));
        p.headDone[head].set();
        p.workerFree[static_cast<size_t>(w)]->release();
    }
}

void PrintEngine::Sender(int s) {
    RunAtLowestPriority();
    Processor& p = *processor_;
    auto& orders = *p.senderOrders[static_cast<size_t>(s)];
    const size_t bank = static_cast<size_t>(s);
    while (true) {
        WorkOrder order;
        if (!orders.Read(order) || order.command == WorkOrder::kQuit) return;
        switch (order.command) {
            case WorkOrder::kWaitPrintFlow:
                if (bank < p.printFlow.size())
                    while (!Aborting() && !p.printFlow[bank]->wait(1000ms)) {
                    }
                break;
            case WorkOrder::kReleaseSenderFlow:
                if (bank < p.senderFlow.size()) p.senderFlow[bank]->release();
                break;
            case WorkOrder::kData:
                if (order.failed || !order.section) {
                    // The head gets nothing from a section that was never filled: the job cannot go on.
                    Log("Swathe %s not sent: no head data", order.name.c_str());
                    RequestAbort(0, 0, 0);
                } else if (!Aborting()) {
                    host_.SendSwathe(order.head, order.bank, order.swathe, order.section->View(), order.name);
                }
                sections_.Give(order.head, order.bank, std::move(order.section));
                break;
            default:
                break;
        }
    }
}
