#pragma once
// Threads with a cooperative stop. A subclass supplies run(), which polls isStopRequested();
// stop() asks for the end and waits until run() has returned.
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/core/noncopyable.hpp>
#include <boost/function.hpp>

#include "corelib/pimpl.h"

namespace boost {
class thread;
}

namespace zr::threads {

class IRunnable {
  public:
    virtual ~IRunnable() = default;
    virtual void run() = 0;
};

class ITask {
  public:
    virtual ~ITask() = default;
    virtual bool isStopRequested() = 0;
    virtual bool start() = 0;
    virtual void stop() = 0;
};

// States: Idle -> start -> Running -> stop -> StopRequested -> (body ends) -> Idle. A body that
// returns by itself also leads back to Idle, and the object may then be started again.
class IThread : public IRunnable, public ITask, private boost::noncopyable {
  public:
    IThread();
    // Neither stops nor joins: a thread still running is detached. Owners stop first.
    ~IThread() override;

    // Starts the thread when Idle and answers true; otherwise answers false. When the system
    // cannot create the thread, the thread library's resource error passes to the caller and the
    // object stays Idle.
    bool start() override;
    // When Running: requests the stop and waits until the thread has ended. From the object's
    // own thread the request is made and the wait fails with the resource-deadlock error.
    void stop() override;
    bool isStopRequested() override;

    bool isIdle();
    bool isRunning();
    // Waits until the current thread, if any, has ended; the state is left as it is.
    void join();
    // The running body's thread id (of the platform layer), or nothing when no body runs.
    std::optional<uint32_t> threadId();
    bool isCurrentThread();
    // Priority level of the platform layer (0 idle ... 4 time-critical, 2 normal), applied when
    // the thread next starts.
    int32_t priority();
    void setPriority(int32_t level);

    static void sleep(uint32_t milliseconds);
    static void yield();

  protected:
    // Run on the new thread before and after run(); overrides call the base versions.
    virtual bool onThreadStart();
    virtual void onThreadExit();
    // Called by stop() on the caller's thread once the stop is requested, before the wait.
    virtual void onStopRequested() {}
    // Creates the operating-system thread that runs body.
    virtual std::shared_ptr<boost::thread> createThread(boost::function<void()> body);

  private:
    void threadMain();
    void joinThread(const std::shared_ptr<boost::thread>& thread);

    pimpl_ptr<IThread> impl_;
};

}  // namespace zr::threads
