/*
 * Drives simulated nodes from one thread: start powers them on, then run hands received frames to
 * each node and ticks them all, publishing the clock time of each pass under tickMutex_ for
 * waitTicked. The node list has no lock, which is why nodes are added before start. Outbox is a
 * time-ordered queue for frames that go out at a later flush.
 */
#include "simulators/canopen/node_host.h"

#include <algorithm>

namespace sim {

void Outbox::at(TimePoint when, const Frame& f) {
    // upper_bound places a frame behind those of the same time: with 5, 10, 10 pending, a new 10
    // goes last, so equal times leave in the order they were scheduled.
    auto pos = std::upper_bound(pending_.begin(), pending_.end(), when,
                                [](TimePoint t, const auto& entry) { return t < entry.first; });
    pending_.insert(pos, {when, f});
}

void Outbox::flush(NodeIo& io) {
    const TimePoint now = io.now();
    size_t due = 0;
    while (due < pending_.size() && pending_[due].first <= now) ++due;
    // Take them out first: sending may schedule more.
    std::vector<std::pair<TimePoint, Frame>> ready(pending_.begin(),
                                                   pending_.begin() + static_cast<std::ptrdiff_t>(due));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(due));
    for (const auto& [when, f] : ready) io.send(f);
}

class NodeHost::Io final : public NodeIo {
  public:
    Io(os::can::Channel& ch, os::Clock& clock) : ch_(ch), clock_(clock) {}
    void send(const Frame& f) override { ch_.send(f); }
    TimePoint now() const override { return clock_.now(); }

  private:
    os::can::Channel& ch_;
    os::Clock& clock_;
};

NodeHost::NodeHost(std::unique_ptr<os::can::Channel> channel, os::Clock& clock,
                   std::chrono::milliseconds tick)
    : channel_(std::move(channel)), clock_(clock), tick_(tick) {}

NodeHost::~NodeHost() {
    stop();
}

void NodeHost::add(std::shared_ptr<SimNode> node) {
    nodes_.push_back(std::move(node));
}

void NodeHost::start() {
    if (running_.exchange(true)) return;
    Io io(*channel_, clock_);
    for (auto& n : nodes_) n->onPowerOn(io);
    thread_ = std::thread([this] { run(); });
}

void NodeHost::stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
}

void NodeHost::run() {
    Io io(*channel_, clock_);
    while (running_) {
        if (auto f = channel_->receive(tick_)) {
            for (auto& n : nodes_) n->onFrame(*f, io);
            // Take everything already queued before ticking, so bursts are not slowed by the tick.
            while (auto more = channel_->tryReceive())
                for (auto& n : nodes_) n->onFrame(*more, io);
        }
        // Read before the ticks, so ticked_ is never later than the time the nodes saw; read
        // afterwards, it could release a waiter whose timers had not run yet.
        const TimePoint now = clock_.now();
        for (auto& n : nodes_) n->onTick(io);
        {
            std::lock_guard lock(tickMutex_);
            ticked_ = now;
        }
        tickCv_.notify_all();
    }
}

bool NodeHost::waitTicked(TimePoint t, std::chrono::milliseconds wait) {
    std::unique_lock lock(tickMutex_);
    return tickCv_.wait_for(lock, wait, [&] { return ticked_ >= t; });
}

}  // namespace sim
