#include "corelib/threads/steady_executor.h"

#include "oslayer/time/clock.h"

namespace zr::threads {

ISteadyExecutor::ISteadyExecutor(uint32_t periodMilliseconds)
    : ISteadyExecutor(periodMilliseconds, os::Clock::system()) {}

ISteadyExecutor::ISteadyExecutor(uint32_t periodMilliseconds, os::Clock& clock)
    : period_(periodMilliseconds), scheduler_(clock) {}

ISteadyExecutor::~ISteadyExecutor() = default;

bool ISteadyExecutor::start() {
    if (isIdle()) cancelled_ = false;
    return IThread::start();
}

void ISteadyExecutor::run() {
    // A restart after stop or cancel needs the scheduler running again.
    scheduler_.start();
    while (!cancelled_ && scheduler_.isRunning() && !isStopRequested()) {
        if (!execute()) scheduler_.waitFor(period_.load());
    }
}

void ISteadyExecutor::stop() {
    scheduler_.stop();
    IThread::stop();
}

// The thread may restart the scheduler between the first stop of the scheduler and the stop
// request; stopping it again once the request is visible keeps stop() from waiting a period.
void ISteadyExecutor::onStopRequested() {
    scheduler_.stop();
}

void ISteadyExecutor::onThreadExit() {
    cancelled_ = false;
    IThread::onThreadExit();
}

void ISteadyExecutor::cancel() {
    cancelled_ = true;
    scheduler_.stop();
}

uint32_t ISteadyExecutor::period() const {
    return period_.load();
}

void ISteadyExecutor::setPeriod(uint32_t milliseconds) {
    period_.exchange(milliseconds);
}

}  // namespace zr::threads
