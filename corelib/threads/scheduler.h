#pragma once
// The wait-and-wake primitive of the steady executors: a mutex and a condition variable. The
// scheduler is running exactly while its condition variable exists; waits on a stopped
// scheduler answer false at once. Every wake-up wakes all waiters.
//
// Deadlines are taken on the given clock. On the system clock a wait blocks until the absolute
// CLOCK_MONOTONIC deadline; on a simulated clock it re-reads the clock every millisecond, so a
// test that advances the clock ends the wait.
#include <cstdint>

#include <boost/core/noncopyable.hpp>

#include "corelib/object.h"
#include "corelib/pimpl.h"

namespace os {
class Clock;
}

namespace zr::threads {

class Scheduler : public Object, private boost::noncopyable {
  public:
    Scheduler();
    explicit Scheduler(os::Clock& clock);
    ~Scheduler() override;

    // Creates the condition variable when there is none.
    void start();
    // Wakes every waiter and removes the condition variable.
    void stop();
    bool isRunning();
    // Wakes every waiter; the scheduler keeps running.
    void notify();
    // True when woken by notify or stop before the deadline; false when the time passed or the
    // scheduler is not running.
    bool waitFor(uint32_t milliseconds);
    // True after a wake-up; false at once when the scheduler is not running.
    bool wait();

  private:
    pimpl_ptr<Scheduler> impl_;
};

}  // namespace zr::threads
