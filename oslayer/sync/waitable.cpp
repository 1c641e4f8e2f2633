/*
 * Lets a thread sleep until one or several events and semaphores are signalled. A wait tests its
 * objects under the process-wide lock and, if they are not ready, links a Waiter from its own
 * stack into their lists and sleeps on it. Setting an event or releasing a semaphore changes the
 * state under that same lock and wakes the linked waiters, which test again. Since test and take
 * happen without letting go of the lock, no other thread can take a signal in between.
 */
#include "oslayer/sync/waitable.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace os {

namespace {
std::mutex& globalLock() {
    static std::mutex lock;
    return lock;
}
}  // namespace

struct Waiter {
    std::condition_variable cv;
};

// Registers a waiter on every object of a wait for the wait's duration.
struct WaitRegistration {
    WaitRegistration(std::span<Waitable* const> objects, Waiter& waiter) : objects_(objects), waiter_(waiter) {
        for (Waitable* w : objects_) w->waiters_.push_back(&waiter_);
    }
    // Erases one entry per listed object, so an object named twice in a wait, and thus registered
    // twice, is also removed twice.
    ~WaitRegistration() {
        for (Waitable* w : objects_) {
            auto it = std::find(w->waiters_.begin(), w->waiters_.end(), &waiter_);
            if (it != w->waiters_.end()) w->waiters_.erase(it);
        }
    }
    std::span<Waitable* const> objects_;
    Waiter& waiter_;
};

Waitable::~Waitable() = default;

void Waitable::notifyLocked() {
    for (Waiter* w : waiters_) w->cv.notify_all();
}

template <typename Ready, typename Take>
static int waitFor(std::span<Waitable* const> objects, Timeout timeout, Ready ready, Take takeAll) {
    std::unique_lock lock(globalLock());
    int index = ready();
    if (index != kWaitTimeout) return takeAll(index);
    if (timeout && timeout->count() <= 0) return kWaitTimeout;
    Waiter waiter;
    // Declared after the lock and the waiter, so it is destroyed before them: the lists are
    // changed with the lock still held and never keep a pointer to a dead Waiter.
    WaitRegistration registration(objects, waiter);
    // Computed once, so wake-ups that find nothing ready do not lengthen the wait.
    const auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout
                                  : std::chrono::steady_clock::time_point::max();
    for (;;) {
        if (timeout) {
            if (waiter.cv.wait_until(lock, deadline) == std::cv_status::timeout) {
                // A signal may arrive between the time-out and getting the lock back, hence one
                // last test.
                index = ready();
                return index == kWaitTimeout ? kWaitTimeout : takeAll(index);
            }
        } else {
            waiter.cv.wait(lock);
        }
        index = ready();
        if (index != kWaitTimeout) return takeAll(index);
    }
}

int waitAny(std::span<Waitable* const> objects, Timeout timeout) {
    auto ready = [&] {
        for (size_t i = 0; i < objects.size(); ++i)
            if (objects[i]->signalled()) return static_cast<int>(i);
        return kWaitTimeout;
    };
    auto take = [&](int index) {
        objects[index]->take();
        return index;
    };
    return waitFor(objects, timeout, ready, take);
}

int waitAll(std::span<Waitable* const> objects, Timeout timeout) {
    // An empty list counts as ready, so waitAll returns 0 at once.
    auto ready = [&] {
        for (Waitable* w : objects)
            if (!w->signalled()) return kWaitTimeout;
        return 0;
    };
    auto take = [&](int) {
        for (Waitable* w : objects) w->take();
        return 0;
    };
    return waitFor(objects, timeout, ready, take);
}

bool Waitable::wait(Timeout timeout) {
    Waitable* self = this;
    return waitAny(std::span<Waitable* const>(&self, 1), timeout) == 0;
}

Event::Event(bool manualReset, bool initialState) : manualReset_(manualReset), state_(initialState) {}

void Event::set() {
    std::lock_guard lock(globalLock());
    state_ = true;
    notifyLocked();
}

void Event::reset() {
    std::lock_guard lock(globalLock());
    state_ = false;
}

bool Event::isSet() const {
    std::lock_guard lock(globalLock());
    return state_;
}

// After an auto-reset event is set, the first waiter to get the lock clears it here; the others
// find it unset and sleep on.
void Event::take() {
    if (!manualReset_) state_ = false;
}

Semaphore::Semaphore(int32_t initialCount, int32_t maximumCount)
    : count_(std::clamp(initialCount, 0, maximumCount)), maximum_(maximumCount) {}

bool Semaphore::release(int32_t count, int32_t* previous) {
    std::lock_guard lock(globalLock());
    if (previous) *previous = count_;
    // Compares with the room left rather than adding first, which could overflow: with maximum 10
    // and count 8, releasing 3 is refused because 3 > 2. The previous count is reported even then.
    if (count <= 0 || count > maximum_ - count_) return false;
    count_ += count;
    notifyLocked();
    return true;
}

int32_t Semaphore::count() const {
    std::lock_guard lock(globalLock());
    return count_;
}

}  // namespace os
