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
    // still passes the last one on.
    static constexpr int kSenderWindow = 2;

    Processor(int workers, int banks, int32_t printFlowWindow, int32_t ringLines)
        : receive(ringLines - 5, ringLines) {
        for (int w = 0; w < workers; ++w) {
            workerOrders.push_back(std::make_unique<Channel>());
            workerFree.push_back(std::make_unique<os::Semaphore>(1, 1));
        }
        for (int s = 0; s < kSenders; ++s) senderOrders.push_back(std::make_unique<Channel>());
        for (int b = 0; b < banks; ++b) {
            printFlow.push_back(std::make_unique<os::Semaphore>(printFlowWindow, printFlowWindow));
            senderFlow.push_back(std::make_unique<os::Semaphore>(kSenderWindow, kSenderWindow));
        }
    }

    std::vector<std::unique_ptr<Channel>> workerOrders;
    std::vector<std::unique_ptr<os::Semaphore>> workerFree;
    std::vector<std::unique_ptr<Channel>> senderOrders;
    std::array<os::Event, kHeadRows> headDone{os::Event(true), os::Event(true), os::Event(true),
                                              os::Event(true), os::Event(true), os::Event(true),
                                              os::Event(true), os::Event(true)};
    os::Semaphore lines{0, 100};  // released by SubmitLine every lines-per-release lines
    os::Event abort{true};
    std::vector<std::unique_ptr<os::Semaphore>> printFlow;
    std::vector<std::unique_ptr<os::Semaphore>> senderFlow;
    os::Semaphore receive;  // free ring lines
    os::Event dataProcessDone{true};
    std::array<int32_t, printjob::kMaxBanks> bankStart{};

    std::thread dataProcess;
    std::vector<std::thread> workers, senders;
};
