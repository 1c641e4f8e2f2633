/*
 * Lets threads sleep until a deadline or until another thread wakes them. Waiters compare a shared
 * counter, guarded by the mutex, with the value they saw on entry, so a wake-up is told apart from
 * a time-out or a spurious return.
 */
#include "corelib/threads/scheduler.h"

#include <boost/thread/lock_types.hpp>
#include <boost/thread/mutex.hpp>
#include <condition_variable>
#include <memory>

#include "corelib/threads/heap_shared.h"
#include "oslayer/time/clock.h"

template <>
class zr::pimpl<zr::threads::Scheduler> : public zr::Object {
  public:
    explicit pimpl(os::Clock& clock_)
        : clock(clock_), native(dynamic_cast<os::SystemClock*>(&clock_) != nullptr) {}

    os::Clock& clock;
    const bool native;  // the clock is CLOCK_MONOTONIC itself, so its deadlines can be waited on
    boost::mutex mutex;
    std::shared_ptr<std::condition_variable_any> condition;  // empty while stopped
    uint64_t wakeups = 0;  // counts notify and stop, so that a waiter tells a wake-up from a time-out
};

namespace zr::threads {
namespace {

using Lock = boost::unique_lock<boost::mutex>;
constexpr auto kSimulatedClockPoll = std::chrono::milliseconds(1);

}  // namespace

Scheduler::Scheduler() : Scheduler(os::Clock::system()) {}

Scheduler::Scheduler(os::Clock& clock) : impl_(make_pimpl<Scheduler>(clock)) {
    start();
}

Scheduler::~Scheduler() {
    stop();
}

void Scheduler::start() {
    Lock lock(impl_->mutex);
    // An existing variable is kept, so a repeated start does not cut off threads already waiting
    // on it.
    if (!impl_->condition) impl_->condition = make_heap_shared<std::condition_variable_any>();
}

void Scheduler::stop() {
    Lock lock(impl_->mutex);
    if (!impl_->condition) return;
    // Raised under the lock before notifying, so that each woken waiter finds the count changed
    // and leaves its loop.
    ++impl_->wakeups;
    impl_->condition->notify_all();
    impl_->condition.reset();
}

bool Scheduler::isRunning() {
    Lock lock(impl_->mutex);
    return impl_->condition != nullptr;
}

void Scheduler::notify() {
    std::shared_ptr<std::condition_variable_any> condition;
    {
        Lock lock(impl_->mutex);
        // The copy keeps the variable alive for the notification, which happens after the lock is
        // released.
        condition = impl_->condition;
        if (condition) ++impl_->wakeups;
    }
    if (condition) condition->notify_all();
}

bool Scheduler::waitFor(uint32_t milliseconds) {
    Lock lock(impl_->mutex);
    // The reference keeps the variable alive while a concurrent stop empties the pointer.
    const auto condition = impl_->condition;
    if (!condition) return false;
    const auto deadline = impl_->clock.now() + std::chrono::milliseconds(milliseconds);
    const uint64_t wakeups = impl_->wakeups;
    while (impl_->wakeups == wakeups) {
        // A period of 0 ends here on the first pass without sleeping.
        if (impl_->clock.now() >= deadline) return false;
        if (impl_->native) {
            condition->wait_until(lock, deadline);  // CLOCK_MONOTONIC, absolute
        } else {
            condition->wait_for(lock, kSimulatedClockPoll);
        }
    }
    return true;
}

bool Scheduler::wait() {
    Lock lock(impl_->mutex);
    const auto condition = impl_->condition;
    if (!condition) return false;
    // Read under the lock that the wait releases, so a notify cannot slip in between unnoticed.
    const uint64_t wakeups = impl_->wakeups;
    while (impl_->wakeups == wakeups) condition->wait(lock);
    return true;
}

}  // namespace zr::threads
