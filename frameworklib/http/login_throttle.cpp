/*
 * Keeps the times of each address's latest failed logins and turns them into a waiting time for
 * its answers. Failed records a failure; Answer first prunes the old ones and, while enough
 * remain, hands out time slots spaced by the delay. Both work under mutex_ and refresh size_ after
 * changing the map, which lets Idle skip the lock.
 */
#include "frameworklib/http/login_throttle.h"

#include <algorithm>
#include <iterator>

LoginThrottle::LoginThrottle() : LoginThrottle(Limits{}) {}

LoginThrottle::LoginThrottle(const Limits& limits) : limits_(limits) {}

void LoginThrottle::Failed(uint32_t address, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (!entries_.contains(address) && entries_.size() >= kMaxAddresses) {
        if (now - lastForget_ >= std::chrono::seconds(1)) {
            Forget(now);
            lastForget_ = now;
        }
        if (entries_.size() >= kMaxAddresses) entries_.erase(entries_.begin());
    }
    std::deque<Clock::time_point>& failures = entries_[address].failures;
    failures.push_back(now);
    while (failures.size() > static_cast<size_t>(std::max(limits_.failures, 1))) failures.pop_front();
    size_.store(entries_.size(), std::memory_order_relaxed);
}

LoginThrottle::Hold LoginThrottle::Answer(uint32_t address, Clock::time_point now) {
    if (Idle()) return {};
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(address);
    if (found == entries_.end()) return {};
    Entry& entry = found->second;
    if (!Held(entry, now)) {
        entry.held = false;
        if (entry.failures.empty()) entries_.erase(found);
        size_.store(entries_.size(), std::memory_order_relaxed);
        return {};
    }
    // With the default limits, answers asked for at the same moment wait 1 s, 2 s and so on up to
    // 30 s; the 31st is refused. A refusal returns before nextAnswer moves, so it takes up no
    // slot.
    const Clock::time_point slot = std::max(now, entry.nextAnswer) + limits_.delay;
    if (slot - now > limits_.longestWait) return {.refused = true};
    const bool started = !entry.held;
    entry.held = true;
    entry.nextAnswer = slot;
    return {.wait = slot - now, .started = started};
}

// Drops the failures that have left the window; true when the address is still held.
bool LoginThrottle::Held(Entry& entry, Clock::time_point now) const {
    std::erase_if(entry.failures, [&](Clock::time_point t) { return t + limits_.window <= now; });
    return static_cast<int>(entry.failures.size()) >= limits_.failures;
}

// Lets go of every address none of whose failures counts any more.
void LoginThrottle::Forget(Clock::time_point now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        // Called for its pruning only; the result is not needed here.
        Held(it->second, now);
        it = it->second.failures.empty() ? entries_.erase(it) : std::next(it);
    }
}
