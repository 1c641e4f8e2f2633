#pragma once
// Runs simulated CAN nodes on one bus station: one thread receives the frames and hands each to
// every node, and ticks the nodes so that their timers (heartbeat, delayed answers) run. Timers use
// the host's clock; with a TestClock the test moves node time by hand.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "oslayer/can/bus.h"
#include "oslayer/time/clock.h"

namespace sim {

using Frame = os::can::Frame;
using TimePoint = os::Clock::Steady::time_point;

// What a node may do on the bus.
class NodeIo {
  public:
    virtual ~NodeIo() = default;
    virtual void send(const Frame& f) = 0;
    virtual TimePoint now() const = 0;
};

class SimNode {
  public:
    virtual ~SimNode() = default;
    virtual void onPowerOn(NodeIo& io) = 0;
    virtual void onFrame(const Frame& f, NodeIo& io) = 0;
    virtual void onTick(NodeIo& io) = 0;
};

// Frames a node sends later (delayed answers, boot-up after a restart), in time order.
class Outbox {
  public:
    void at(TimePoint when, const Frame& f);
    void flush(NodeIo& io);  // sends what is due
    void clear() { pending_.clear(); }
    bool empty() const { return pending_.empty(); }

  private:
    std::vector<std::pair<TimePoint, Frame>> pending_;
};

class NodeHost {
  public:
    NodeHost(std::unique_ptr<os::can::Channel> channel, os::Clock& clock = os::Clock::system(),
             std::chrono::milliseconds tick = std::chrono::milliseconds(1));
    ~NodeHost();
    NodeHost(const NodeHost&) = delete;
    NodeHost& operator=(const NodeHost&) = delete;

    // Before start.
    void add(std::shared_ptr<SimNode> node);
    // Powers every node on and starts the thread.
    void start();
    void stop();
    // Waits until the nodes' timers have run at clock time t or later, so that a test that moved a
    // TestClock on knows that what fell due is on the bus; false when the real-time wait passes first.
    bool waitTicked(TimePoint t, std::chrono::milliseconds wait);

  private:
    class Io;
    void run();

    std::unique_ptr<os::can::Channel> channel_;
    os::Clock& clock_;
    const std::chrono::milliseconds tick_;
    std::vector<std::shared_ptr<SimNode>> nodes_;
    std::atomic<bool> running_{false};
    std::mutex tickMutex_;
    std::condition_variable tickCv_;
    TimePoint ticked_{};  // clock time of the last pass over the timers
    std::thread thread_;
};

}  // namespace sim
