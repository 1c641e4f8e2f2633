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
    blankSlots_.assign(rows, std::vector<uint8_t>(static_cast<size_t>(std::max(job_.ringLines, 0)), 0));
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
    processor_ = std::make_unique<Processor>(job_.banks, printFlowWindow_, job_.ringLines);
    Processor& p = *processor_;
    p.bankStart = job_.bankStart;
    p.completedStart = job_.bankStart;
    for (int w = 0; w < workerCount_; ++w) p.workers.emplace_back([this] { Worker(); });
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
    // The workers and senders end before the objects they wait on go; heads of an aborted job that no
    // worker took yet are not computed.
    p.work.Discard();
    for (size_t w = 0; w < p.workers.size(); ++w) p.work.Write(WorkOrder::Of(WorkOrder::kQuit));
    for (auto& worker : p.workers) worker.join();
    for (size_t s = 0; s < p.senders.size(); ++s) {
        p.senderOrders[s]->Write(WorkOrder::Of(WorkOrder::kQuit));
        p.senders[s].join();
    }
    for (WorkOrder& order : p.doneOrders) ReturnSection(order);
    for (auto& flights : p.flights)
        for (auto& flight : flights)
            for (WorkOrder& order : flight.held) ReturnSection(order);
    processor_.reset();
    ringSpan_.store(0);
    rings_.clear();
    blankSlots_.clear();
}

void PrintEngine::ReturnSection(WorkOrder& order) {
    if (order.section) sections_.Give(order.head, order.bank, std::move(order.section));
}

WorkOrder PrintEngine::PopComputed() {
    Processor& p = *processor_;
    std::lock_guard lock(p.doneMutex);
    WorkOrder order = std::move(p.doneOrders.front());
    p.doneOrders.pop_front();
    return order;
}

void PrintEngine::DataProcess() {
    RunAtLowestPriority();
    Processor& p = *processor_;
    Log("DataProcess thread started");
    const auto inFlight = [&p] {
        return std::any_of(p.flights.begin(), p.flights.end(), [](const auto& f) { return !f.empty(); });
    };
    // A swathe in flight when the job's height shrinks below it is still computed and passed on whole.
    while (processingPass_.load() < totalSwathes_.load() || inFlight()) {
        if (p.abort.isSet()) {
            Log("DataProcess shutdown (outer loop)");
            break;
        }
        // Computed heads go on first: they free the lines of whole swathes.
        while (p.done.wait(0ms)) TakeComputed(PopComputed());
        if (DispatchSwathes()) continue;
        if (!WaitForProgress()) {
            Log("DataProcess shutdown (inner loop)");
            break;
        }
    }
    // The heads of an aborted swathe are not waited for; its sender gets the time to let its print flow go.
    if (Aborting() && inFlight()) clock_->sleepFor(3s);
    Log("DataProcess job ended");
    host_.WaitPrintingComplete();
    host_.StopPrinting();
    Log("DataProcess thread ended");
    p.dataProcessDone.set();
}

bool PrintEngine::DispatchSwathes() {
    Processor& p = *processor_;
    bool any = false;
    for (int b = 0; b < job_.banks && !Aborting(); ++b) {
        const size_t bank = static_cast<size_t>(b);
        if (received_.load() < p.bankStart[bank] + 24) continue;
        if (p.next[bank] >= totalSwathes_.load()) {
            // Beyond a shortened job: another bank still has swathes to go.
            if (!p.flights[bank].empty() || processingPass_.load() >= totalSwathes_.load()) continue;
            Log("Skip swathe SwatheCounter[%d]=%d", b, p.next[bank]);
            p.flights[bank].push_back({p.next[bank], 0, true, {}});
        } else {
            if (!p.senderToken[bank] && !p.senderFlow[bank]->wait(0ms)) continue;
            p.senderToken[bank] = false;
            DispatchSwathe(b);
        }
        p.bankStart[bank] += job_.feeds[static_cast<size_t>(p.next[bank] % job_.passes)];
        p.next[bank] += 1;
        CompleteFlights(b);
        any = true;
    }
    return any;
}

void PrintEngine::DispatchSwathe(int b) {
    Processor& p = *processor_;
    const size_t bank = static_cast<size_t>(b);
    const int32_t swathe = p.next[bank];
    const int rows = static_cast<int>(rings_.size());
    p.flights[bank].push_back({swathe, rows, false, {}});
    if (p.flights[bank].size() == 1) OpenFlight(b);
    const int32_t first = p.bankStart[bank] - printjob::BankRows(job_, b) * job_.interlace;
    for (int head = 0; head < rows; ++head) {
        WorkOrder order = WorkOrder::Of(WorkOrder::kData, b, swathe);
        order.head = static_cast<uint8_t>(head);
        order.firstLine = first;
        p.work.Write(std::move(order));
    }
}

bool PrintEngine::WaitForProgress() {
    Processor& p = *processor_;
    // The abort, a computed head, new lines, then the sender flow of each bank whose next swathe's lines
    // are in.
    std::vector<os::Waitable*> objects{&p.abort, &p.done, &p.lines};
    std::vector<size_t> banks;
    for (int b = 0; b < job_.banks; ++b) {
        const size_t bank = static_cast<size_t>(b);
        if (p.senderToken[bank] || p.next[bank] >= totalSwathes_.load() ||
            received_.load() < p.bankStart[bank] + 24)
            continue;
        objects.push_back(p.senderFlow[bank].get());
        banks.push_back(bank);
    }
    const int got = os::waitAny(objects, 250ms);
    if (got == 0) return false;
    if (got == 1) TakeComputed(PopComputed());
    if (got >= 3) p.senderToken[banks[static_cast<size_t>(got - 3)]] = true;
    return true;
}

void PrintEngine::TakeComputed(WorkOrder order) {
    Processor& p = *processor_;
    const size_t bank = order.bank;
    auto& flights = p.flights[bank];
    const auto flight = std::find_if(flights.begin(), flights.end(),
                                     [&order](const auto& f) { return f.swathe == order.swathe; });
    if (flight == flights.end()) {  // not expected: every order belongs to a swathe in flight
        ReturnSection(order);
        return;
    }
    flight->outstanding -= 1;
    if (flight == flights.begin())
        p.senderOrders[bank]->Write(std::move(order));
    else
        flight->held.push_back(std::move(order));
    CompleteFlights(static_cast<int>(bank));
}

void PrintEngine::OpenFlight(int b) {
    Processor& p = *processor_;
    const size_t bank = static_cast<size_t>(b);
    Processor::Flight& flight = p.flights[bank].front();
    if (flight.skipped) return;
    p.senderOrders[bank]->Write(WorkOrder::Of(WorkOrder::kWaitPrintFlow, b, flight.swathe));
    for (WorkOrder& order : flight.held) p.senderOrders[bank]->Write(std::move(order));
    flight.held.clear();
}

void PrintEngine::CompleteFlights(int b) {
    Processor& p = *processor_;
    const size_t bank = static_cast<size_t>(b);
    auto& flights = p.flights[bank];
    while (!flights.empty() && flights.front().outstanding == 0) {
        if (!flights.front().skipped)
            p.senderOrders[bank]->Write(WorkOrder::Of(WorkOrder::kReleaseSenderFlow, b));
        flights.pop_front();
        p.completedStart[bank] += job_.feeds[static_cast<size_t>(p.completed[bank] % job_.passes)];
        p.completed[bank] += 1;
        const int32_t pass = processingPass_.load();
        if (std::all_of(p.completed.begin(), p.completed.begin() + job_.banks,
                        [pass](int32_t c) { return c > pass; })) {
            processingPass_.store(pass + 1);
            if (host_.HeadLinkState() == 3) Log("ProcessingPass=%d", pass + 1);
        }
        if (!Aborting()) ReleaseFreeLines();
        if (!flights.empty()) OpenFlight(b);
    }
}

void PrintEngine::ReleaseFreeLines() {
    Processor& p = *processor_;
    // Lines below every bank's oldest swathe still to be computed are free again. Early in a job the bound
    // can lie below 0.
    int64_t freeLine = INT64_MAX;
    for (int b = 0; b < job_.banks; ++b) {
        const int64_t start = p.completedStart[static_cast<size_t>(b)];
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
    if (!blankUnread_) {
        ZeroBytes(ring.subspan(slot * bytes, before * bytes));
        ZeroBytes(ring.first((n - before) * bytes));
    }
    auto& blank = blankSlots_[static_cast<size_t>(row)];
    std::fill_n(blank.begin() + static_cast<std::ptrdiff_t>(slot), before, uint8_t{1});
    std::fill_n(blank.begin(), n - before, uint8_t{1});
}

void PrintEngine::Worker() {
    RunAtLowestPriority();
    Processor& p = *processor_;
    while (true) {
        WorkOrder order;
        if (!p.work.Read(order) || order.command == WorkOrder::kQuit) return;
        bool ok = false;
        for (int attempt = 0; attempt < kComputeAttempts && !ok; ++attempt) {
            ok = ComputeHeadData(order);
            if (!ok) clock_->sleepFor(200ms);
        }
        order.failed = !ok;
        {
            std::lock_guard lock(p.doneMutex);
            p.doneOrders.push_back(std::move(order));
        }
        p.done.release();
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
