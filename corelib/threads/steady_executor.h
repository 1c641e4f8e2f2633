#pragma once
// A thread that repeats one step. When a step answers false (nothing more to do for now), the
// executor waits one period from that moment before the next step; a stop ends the wait at once.
#include <atomic>
#include <cstdint>

#include "corelib/object.h"
#include "corelib/threads/scheduler.h"
#include "corelib/threads/thread.h"

namespace zr::threads {

class ISteadyExecutor : public IThread, public Object {
  public:
    explicit ISteadyExecutor(uint32_t periodMilliseconds);
    ISteadyExecutor(uint32_t periodMilliseconds, os::Clock& clock);
    // Wakes any wait; does not stop the thread (owners call stop first).
    ~ISteadyExecutor() override;

    // Starts the thread when Idle; a cancel made while it was Idle does not carry over to the new run.
    bool start() override;
    void run() final;
    // One step. True: run the next step at once. False: wait one period first.
    virtual bool execute() = 0;

    // Stops the scheduler, requests the stop and waits until the thread has ended.
    void stop() override;
    // Stops the scheduler only: the loop ends after the current step and the thread by itself, also
    // when the thread has not reached its loop yet.
    void cancel();

    uint32_t period() const;
    // Takes effect from the next wait.
    void setPeriod(uint32_t milliseconds);

  protected:
    void onStopRequested() override;
    void onThreadExit() override;

  private:
    std::atomic<uint32_t> period_;
    // Kept like a stop request: the run restarts the scheduler, so the stopped scheduler alone would
    // not tell it about a cancel made before its loop.
    std::atomic<bool> cancelled_{false};
    Scheduler scheduler_;
};

}  // namespace zr::threads
