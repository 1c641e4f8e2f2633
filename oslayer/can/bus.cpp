/*
 * Carries frames between stations: a channel hands its frame to the shared core, which may first
 * wait out the wire time, then stamps it and pushes it into the queue of each other attached
 * station for its reader to pop. The wire mutex puts timed sends in sequence, and the members
 * mutex, taken after it, covers attaching, detaching and delivery. Channels share ownership of the
 * core, so they can outlive the Bus that made them.
 */
#include "oslayer/can/bus.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

namespace os::can {

bool RxQueue::push(const Frame& f) {
    std::function<void()> notify;
    bool accepted = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        // A full queue keeps its older frames and loses the new one: at capacity 2 with A and B
        // waiting, C is dropped and the overrun flag set.
        if (frames_.size() >= capacity_) {
            overrun_ = true;
        } else {
            frames_.push_back(f);
            accepted = true;
        }
        // Copied under the lock but called after its release, so the callback can use this queue
        // without deadlock. It runs for a dropped frame too.
        notify = notify_;
    }
    cv_.notify_one();
    if (notify) notify();
    return accepted;
}

std::optional<Frame> RxQueue::pop(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (frames_.empty() && timeout.count() > 0)
        cv_.wait_for(lock, timeout, [&] { return !frames_.empty() || closed_; });
    // Tests the frames, not closed_, so frames queued before a close can still be read.
    if (frames_.empty()) return std::nullopt;
    Frame f = frames_.front();
    frames_.pop_front();
    return f;
}

bool RxQueue::waitReadable(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The second test tells a frame from a close or a timeout, which both give false.
    return cv_.wait_for(lock, timeout, [&] { return !frames_.empty() || closed_; }) && !frames_.empty();
}

void RxQueue::markOverrun() {
    std::function<void()> notify;
    {
        std::lock_guard lock(mutex_);
        overrun_ = true;
        notify = notify_;
    }
    // Waiting readers are not woken, since the condition they wait for does not depend on the
    // overrun flag.
    if (notify) notify();
}

bool RxQueue::takeOverrun() {
    std::lock_guard lock(mutex_);
    // Read and reset in one locked step, so several losses between two calls are reported once.
    return std::exchange(overrun_, false);
}

void RxQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    cv_.notify_all();
}

bool RxQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

size_t RxQueue::size() const {
    std::lock_guard lock(mutex_);
    return frames_.size();
}

void RxQueue::clear() {
    std::lock_guard lock(mutex_);
    frames_.clear();
}

void RxQueue::setNotify(std::function<void()> notify) {
    std::lock_guard lock(mutex_);
    notify_ = std::move(notify);
}

namespace {
constexpr std::chrono::milliseconds kWakeUpSlack{1};
}  // namespace

struct Bus::Core {
    explicit Core(const BusOptions& o) : options(o), clock(o.clock ? *o.clock : Clock::system()) {}

    void transmit(const RxQueue* from, Frame f) {
        if (options.modelTiming) {
            // One frame at a time on the wire: the sender holds the wire for the frame's duration.
            // Frames are timed from absolute deadlines: a sender back within kWakeUpSlack of the wire
            // coming free was only late waking up, and its frame follows the last one directly, so
            // oversleeping does not add up. A later frame found the bus idle and starts now.
            std::lock_guard wire(wireMutex);
            const auto now = clock.now();
            // With the wire free at 10.0 ms, a sender arriving at 10.4 starts at 10.0, one
            // arriving at 12.0 starts at 12.0.
            const auto start = now - wireFree <= kWakeUpSlack ? wireFree : now;
            wireFree = start + frameTime(f, options.bitRate);
            // Sleeps with the wire lock held, which keeps other senders waiting until this frame
            // has ended.
            clock.sleepUntil(wireFree);
            deliver(from, f, wireFree);
        } else {
            deliver(from, f, clock.now());
        }
    }

    void deliver(const RxQueue* from, Frame& f, Clock::Steady::time_point at) {
        f.timestampUs = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count());
        std::lock_guard lock(membersMutex);
        // Notify callbacks run inside this loop with membersMutex held, so they must not send,
        // attach or destroy a channel on the same bus.
        for (const auto& m : members)
            if (m.get() != from) m->push(f);
        carried.fetch_add(1, std::memory_order_relaxed);
    }

    void add(const std::shared_ptr<RxQueue>& q) {
        std::lock_guard lock(membersMutex);
        members.push_back(q);
    }

    void remove(const RxQueue* q) {
        // Waits for a delivery in progress; once this returns, the bus pushes nothing more into
        // the queue.
        std::lock_guard lock(membersMutex);
        std::erase_if(members, [q](const auto& m) { return m.get() == q; });
    }

    const BusOptions options;
    Clock& clock;
    std::mutex wireMutex;
    Clock::Steady::time_point wireFree{};
    std::mutex membersMutex;
    std::vector<std::shared_ptr<RxQueue>> members;
    std::atomic<uint64_t> carried{0};
};

namespace {

// A station attached directly to a bus of this process. Its queue is shared with the bus core so
// that neither side outlives what it uses.
class LocalChannel final : public Channel {
  public:
    // The base class is initialised before core_, so the capacity is read before core is moved
    // from.
    LocalChannel(std::shared_ptr<Bus::Core> core, std::function<void()> notify)
        : Channel(std::make_shared<RxQueue>(core->options.queueCapacity)), core_(std::move(core)) {
        // Set before joining the bus, so that even the first delivered frame triggers the
        // callback.
        if (notify) rx_->setNotify(std::move(notify));
        core_->add(rx_);
    }
    ~LocalChannel() override {
        core_->remove(rx_.get());
        rx_->close();
    }
    bool send(const Frame& f) override {
        // Passing its own queue as the sender keeps a station from receiving its own frames.
        core_->transmit(rx_.get(), f);
        return true;
    }
    bool connected() const override { return true; }
    bool sendWaitsForWire() const override { return core_->options.modelTiming; }

  private:
    std::shared_ptr<Bus::Core> core_;
};

}  // namespace

Bus::Bus(BusOptions options) : core_(std::make_shared<Core>(options)) {}

Bus::~Bus() = default;

std::unique_ptr<Channel> Bus::attach() {
    return attach(nullptr);
}

std::unique_ptr<Channel> Bus::attach(std::function<void()> notify) {
    return std::make_unique<LocalChannel>(core_, std::move(notify));
}

uint32_t Bus::bitRate() const {
    return core_->options.bitRate;
}
uint64_t Bus::framesCarried() const {
    return core_->carried.load(std::memory_order_relaxed);
}

Bus& processBus() {
    return *koa_can_process_bus();
}

}  // namespace os::can

extern "C" os::can::Bus* koa_can_process_bus() {
    // Built with default options on the first call; the language makes that safe when threads race
    // to it.
    static os::can::Bus bus;
    return &bus;
}
