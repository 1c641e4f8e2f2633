#pragma once
// One virtual CAN adapter board: a CAN controller on the virtual bus with a start/stop state and
// an acceptance filter. The adapter-library stand-ins (vci2.h, vci3.h) are thin shells around it.
//
// Boards present: KOA_CAN_ADAPTERS (default 1) boards with the indices 0.. ; each open board is a
// station on the bus that openChannel() reaches (see hub.h). An index past the count, or a bus that
// cannot be reached, is a board that is not there.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "oslayer/can/bus.h"

namespace os::can {

inline constexpr const char* kAdaptersEnvironment = "KOA_CAN_ADAPTERS";

unsigned adapterCount();

class Adapter {
  public:
    // nullptr (reason in error) when the board is not there.
    static std::unique_ptr<Adapter> open(unsigned index, std::string* error = nullptr);
    explicit Adapter(std::unique_ptr<Channel> channel) : channel_(std::move(channel)) {}

    void setBitRate(uint32_t bitRate);
    uint32_t bitRate() const;
    // Frames that arrive while the controller is stopped are lost, as on a controller in reset.
    void start();
    void stop();
    bool started() const;

    // A frame passes when (id & mask) == (code & mask) for any filter; no filter passes all, and
    // error frames always pass.
    void clearFilters();
    void addFilter(uint32_t code, uint32_t mask);

    // False when the controller is stopped or the bus is gone.
    bool transmit(const Frame& f);
    // The next frame that passes the filter, waiting at most timeout. overrun is set when frames
    // were lost since the previous read.
    std::optional<Frame> receive(std::chrono::milliseconds timeout, bool* overrun = nullptr);
    bool connected() const { return channel_->connected(); }

  private:
    bool accepts(const Frame& f) const;

    std::unique_ptr<Channel> channel_;
    mutable std::mutex mutex_;
    bool started_ = false;
    uint32_t bitRate_ = 0;
    struct Filter {
        uint32_t code, mask;
    };
    std::vector<Filter> filters_;
};

}  // namespace os::can
