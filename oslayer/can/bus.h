#pragma once
// The virtual CAN bus. Stations attach a Channel; a frame one channel sends reaches every other
// channel on the bus (not the sender's own), in the order the bus carried them. Each channel keeps
// its received frames in a bounded queue; when it is full, further frames are dropped and the
// channel reports an overrun once, as a CAN controller does.
//
// A bus has a bit rate. With modelTiming, it carries one frame at a time and each frame takes its
// time on the wire (frameTime) on the bus's clock, so transfer times are those of a real bus; the
// sender blocks until its frame is through. Without it, frames pass as fast as the host allows.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "oslayer/can/frame.h"
#include "oslayer/time/clock.h"

namespace os::can {

// A bounded queue of received frames, filled by the bus and read by the station.
class RxQueue {
  public:
    explicit RxQueue(size_t capacity) : capacity_(capacity) {}
    // False (frame dropped, overrun noted) when full or closed.
    bool push(const Frame& f);
    std::optional<Frame> pop(std::chrono::milliseconds timeout);
    // Waits until a frame is queued or the queue is closed, at most timeout.
    bool waitReadable(std::chrono::milliseconds timeout);
    void markOverrun();
    bool takeOverrun();
    void close();
    bool closed() const;
    size_t size() const;
    void clear();
    // Called (outside the lock) after every frame or overrun pushed; used by the hub to wake its loop.
    void setNotify(std::function<void()> notify);

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Frame> frames_;
    const size_t capacity_;
    bool overrun_ = false;
    bool closed_ = false;
    std::function<void()> notify_;
};

class Channel {
  public:
    explicit Channel(std::shared_ptr<RxQueue> rx) : rx_(std::move(rx)) {}
    virtual ~Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Puts a frame on the bus. False when the bus cannot be reached any more.
    virtual bool send(const Frame& f) = 0;
    virtual bool connected() const = 0;
    // Whether send blocks until the frame's time on the wire has passed (a bus with modelTiming).
    virtual bool sendWaitsForWire() const { return false; }

    // The next received frame, waiting at most timeout (real time); nullopt on time-out.
    std::optional<Frame> receive(std::chrono::milliseconds timeout) { return rx_->pop(timeout); }
    std::optional<Frame> tryReceive() { return rx_->pop(std::chrono::milliseconds(0)); }
    bool waitReadable(std::chrono::milliseconds timeout) { return rx_->waitReadable(timeout); }
    // True once after received frames were dropped because the queue was full.
    bool takeOverrun() { return rx_->takeOverrun(); }
    size_t pending() const { return rx_->size(); }
    void clearReceived() { rx_->clear(); }

  protected:
    std::shared_ptr<RxQueue> rx_;
};

struct BusOptions {
    uint32_t bitRate = 1'000'000;
    bool modelTiming = false;
    Clock* clock = nullptr;  // null: the system clock
    size_t queueCapacity = 1u << 16;
};

class Bus {
  public:
    explicit Bus(BusOptions options = {});
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // A new station on this bus; it keeps the bus running while it exists.
    std::unique_ptr<Channel> attach();
    // A station whose queue calls notify after each received frame (the hub's clients).
    std::unique_ptr<Channel> attach(std::function<void()> notify);

    uint32_t bitRate() const;
    uint64_t framesCarried() const;

    struct Core;

  private:
    std::shared_ptr<Core> core_;
};

// The bus of this process (bit rate 1 Mbit/s, no timing model), created on first use. Shared by
// every module of the process, also by the shared libraries it loads.
Bus& processBus();

}  // namespace os::can

// The process bus as one exported symbol, so that a shared library built with its own copy of this
// code still finds the program's bus.
extern "C" os::can::Bus* koa_can_process_bus();
