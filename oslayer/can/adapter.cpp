/*
 * Puts a run state and an acceptance filter in front of a bus channel: sending needs a started
 * controller, and receiving pulls frames from the channel until one passes both checks. The mutex
 * guards run state, bit rate and filters, and is not held across a send or a blocking read.
 */
#include "oslayer/can/adapter.h"

#include <cstdlib>

#include "oslayer/can/hub.h"

namespace os::can {

unsigned adapterCount() {
    const char* env = std::getenv(kAdaptersEnvironment);
    if (!env || !*env) return 1;
    // Text that does not begin with a number parses as 0, which leaves no index that can be
    // opened.
    return static_cast<unsigned>(std::strtoul(env, nullptr, 10));
}

std::unique_ptr<Adapter> Adapter::open(unsigned index, std::string* error) {
    if (index >= adapterCount()) {
        if (error) *error = "no CAN adapter with index " + std::to_string(index);
        return nullptr;
    }
    auto channel = openChannel(error);
    if (!channel) return nullptr;
    return std::make_unique<Adapter>(std::move(channel));
}

void Adapter::setBitRate(uint32_t bitRate) {
    std::lock_guard lock(mutex_);
    bitRate_ = bitRate;
}

uint32_t Adapter::bitRate() const {
    std::lock_guard lock(mutex_);
    return bitRate_;
}

void Adapter::start() {
    std::lock_guard lock(mutex_);
    // Only the change from stopped to started empties the queue; a repeated start keeps frames not
    // yet read.
    if (!started_) channel_->clearReceived();
    started_ = true;
}

void Adapter::stop() {
    std::lock_guard lock(mutex_);
    started_ = false;
    channel_->clearReceived();
}

bool Adapter::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

void Adapter::clearFilters() {
    std::lock_guard lock(mutex_);
    filters_.clear();
}

void Adapter::addFilter(uint32_t code, uint32_t mask) {
    std::lock_guard lock(mutex_);
    filters_.push_back({code, mask});
}

bool Adapter::accepts(const Frame& f) const {
    std::lock_guard lock(mutex_);
    if (!started_) return false;
    if (filters_.empty() || f.error) return true;
    // With code 0x120 and mask 0x7F0, ids 0x120 to 0x12F pass.
    for (const auto& flt : filters_)
        if ((f.id & flt.mask) == (flt.code & flt.mask)) return true;
    return false;
}

bool Adapter::transmit(const Frame& f) {
    if (!started()) return false;
    return channel_->send(f);
}

std::optional<Frame> Adapter::receive(std::chrono::milliseconds timeout, bool* overrun) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (overrun && channel_->takeOverrun()) *overrun = true;
        // Recomputed on each pass, so rejected frames do not prolong the wait: of 100 ms, a
        // rejection after 30 leaves about 70.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        auto f = channel_->receive(std::max(left, std::chrono::milliseconds(0)));
        if (!f) return std::nullopt;
        if (accepts(*f)) return f;
    }
}

}  // namespace os::can
