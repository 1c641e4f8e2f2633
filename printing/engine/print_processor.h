#pragma once
// The objects of the print processor of one job (private to the engine).
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "oslayer/sync/waitable.h"
#include "printing/engine/print_engine.h"

// Clears bytes with memset: a fill would clear them one by one in an unoptimised or sanitized build,
// where a ring of a wide job then takes minutes.
inline void ZeroBytes(std::span<uint8_t> bytes) {
    if (!bytes.empty()) std::memset(bytes.data(), 0, bytes.size());
}

// A one-way channel of work orders between two threads: the stand-in for an anonymous pipe. A read
// waits for the next order; it fails once the channel is closed and empty.
class PrintEngine::Channel {
  public:
    void Write(WorkOrder order) {
        {
            std::lock_guard lock(mutex_);
            orders_.push_back(std::move(order));
        }
        ready_.notify_one();
    }
    bool Read(WorkOrder& order) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !orders_.empty() || closed_; });
        if (orders_.empty()) return false;
        order = std::move(orders_.front());
        orders_.pop_front();
        return true;
    }
    // Drops the orders no reader took yet.
    void Discard() {
        std::lock_guard lock(mutex_);
        orders_.clear();
    }
    void Close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<WorkOrder> orders_;
    bool closed_ = false;
};

struct PrintEngine::Processor {
    static constexpr int kSenders = 8;
    // Swathes of a bank between the scheduler and its sender: the next swathe is computed while the sender
    // still passes the last one on (or while the workers still finish the last one's heads).
    static constexpr int kSenderWindow = 2;

    // A swathe of a bank handed to the workers and not yet passed on whole to its sender. The oldest of a
    // bank is open: its sender has its print-flow order, and each head's order goes on as it is computed;
    // those of a younger swathe wait here until it is the oldest, so that a sender gets a swathe's
    // orders between its print-flow and sender-flow orders, swathe after swathe.
    struct Flight {
        int32_t swathe = 0;
        int outstanding = 0;   // heads not yet computed
        bool skipped = false;  // beyond a shortened job: nothing computed or sent
        std::vector<WorkOrder> held;
    };

    Processor(int banks, int32_t printFlowWindow, int32_t ringLines) : receive(ringLines - 5, ringLines) {
        for (int s = 0; s < kSenders; ++s) senderOrders.push_back(std::make_unique<Channel>());
        for (int b = 0; b < banks; ++b) {
            printFlow.push_back(std::make_unique<os::Semaphore>(printFlowWindow, printFlowWindow));
            senderFlow.push_back(std::make_unique<os::Semaphore>(kSenderWindow, kSenderWindow));
        }
    }

    // The head orders of the swathes in flight: whichever worker is free takes the next.
    Channel work;
    // Computed orders on their way back to the scheduler, one count of `done` each.
    std::mutex doneMutex;
    std::deque<WorkOrder> doneOrders;
    os::Semaphore done{0, INT32_MAX};
    std::vector<std::unique_ptr<Channel>> senderOrders;
    os::Semaphore lines{0, 100};  // released by SubmitLine every lines-per-release lines
    os::Event abort{true};
    std::vector<std::unique_ptr<os::Semaphore>> printFlow;
    std::vector<std::unique_ptr<os::Semaphore>> senderFlow;
    os::Semaphore receive;  // free ring lines
    os::Event dataProcessDone{true};

    // The scheduler's own, per bank: the end line of the next swathe to hand out and that swathe's count;
    // the swathes passed on whole and the end line of the swathe after them; a sender-flow count taken
    // before the bank's lines were in; the swathes in flight, oldest first.
    std::array<int32_t, printjob::kMaxBanks> bankStart{}, next{}, completed{}, completedStart{};
    std::array<bool, printjob::kMaxBanks> senderToken{};
    std::array<std::deque<Flight>, printjob::kMaxBanks> flights;

    std::thread dataProcess;
    std::vector<std::thread> workers, senders;
};
