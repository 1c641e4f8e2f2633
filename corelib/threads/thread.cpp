/*
 * Runs a subclass's body on a boost::thread and tracks it through a three-value state guarded by
 * one mutex. start() moves Idle to Running and launches threadMain(), which puts onThreadStart()
 * and onThreadExit() around run(); stop() moves Running to StopRequested, and the exit hook brings
 * the state back to Idle. Waits happen outside the state mutex, because the ending thread needs
 * that mutex to record its exit. Calls that need the platform object fall back to plain functions
 * while there is none.
 */
#include "corelib/threads/thread.h"

#include <boost/system/error_code.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "corelib/object.h"
#include "corelib/system/platform_manager.h"
#include "corelib/threads/heap_shared.h"
#include "oslayer/time/clock.h"

namespace {

enum class State : int32_t { Idle = 0, Running = 1, StopRequested = 2 };

// The platform layer's answers, also when no platform object exists (before core_initialize).
uint32_t currentThreadId() {
    auto* platform = zr::system::PlatformManager::instance();
    return platform ? platform->currentThreadId() : zr::system::current_thread_id();
}

}  // namespace

template <>
class zr::pimpl<zr::threads::IThread> : public zr::Object {
  public:
    boost::mutex mutex;  // guards the fields below
    std::optional<uint32_t> threadId;
    int32_t priority = zr::system::kPriorityNormal;
    State state = State::Idle;
    std::shared_ptr<boost::thread> thread;
    boost::mutex joinMutex;  // one joiner at a time on the thread object
};

namespace zr::threads {

using Lock = boost::mutex::scoped_lock;

IThread::IThread() : impl_(make_pimpl<IThread>()) {}

IThread::~IThread() = default;

std::shared_ptr<boost::thread> IThread::createThread(boost::function<void()> body) {
    return make_heap_shared<boost::thread>(std::move(body));
}

// The mutex stays held while the thread is created, so a concurrent stop() cannot see Running
// together with the previous handle, and the new thread waits in the base onThreadStart() until
// the handle is stored.
bool IThread::start() {
    Lock lock(impl_->mutex);
    if (impl_->state != State::Idle) return false;
    impl_->state = State::Running;
    try {
        // Replacing the handle detaches a previous thread whose body has already returned.
        impl_->thread = createThread([this] { threadMain(); });
    } catch (...) {
        impl_->state = State::Idle;
        throw;
    }
    return true;
}

void IThread::stop() {
    std::shared_ptr<boost::thread> thread;
    {
        Lock lock(impl_->mutex);
        // Only the caller that makes this transition waits here. A second stop() during
        // StopRequested returns at once, and join() is the call that waits in that state.
        if (impl_->state != State::Running) return;
        impl_->state = State::StopRequested;
        // The copy keeps the thread object alive during the wait, even if the body ends and
        // another start() replaces the handle.
        thread = impl_->thread;
    }
    // Called without the mutex, so an override can use isStopRequested() and similar methods,
    // which lock this non-recursive mutex.
    onStopRequested();
    joinThread(thread);
}

void IThread::join() {
    std::shared_ptr<boost::thread> thread;
    {
        Lock lock(impl_->mutex);
        thread = impl_->thread;
    }
    joinThread(thread);
}

void IThread::joinThread(const std::shared_ptr<boost::thread>& thread) {
    // The handle is null until the first successful start().
    if (!thread) return;
    // Checked before taking the join lock, which another joiner may hold while it waits for us.
    if (thread->get_id() == boost::this_thread::get_id()) {
        throw boost::thread_resource_error(
            static_cast<int>(boost::system::errc::resource_deadlock_would_occur),
            "boost thread: trying joining itself");
    }
    Lock lock(impl_->joinMutex);
    thread->join();  // returns at once for a thread already joined
}

bool IThread::isStopRequested() {
    Lock lock(impl_->mutex);
    return impl_->state == State::StopRequested;
}

bool IThread::isIdle() {
    Lock lock(impl_->mutex);
    return impl_->state == State::Idle;
}

bool IThread::isRunning() {
    Lock lock(impl_->mutex);
    return impl_->state == State::Running;
}

std::optional<uint32_t> IThread::threadId() {
    Lock lock(impl_->mutex);
    return impl_->threadId;
}

bool IThread::isCurrentThread() {
    Lock lock(impl_->mutex);
    // The id exists only between onThreadStart() and onThreadExit(), so outside that span the
    // answer is false.
    if (!impl_->threadId) return false;
    auto* platform = system::PlatformManager::instance();
    const uint32_t current = currentThreadId();
    return platform ? platform->threadIdsEqual(*impl_->threadId, current) : *impl_->threadId == current;
}

int32_t IThread::priority() {
    Lock lock(impl_->mutex);
    return impl_->priority;
}

void IThread::setPriority(int32_t level) {
    Lock lock(impl_->mutex);
    impl_->priority = level;
}

void IThread::sleep(uint32_t milliseconds) {
    if (auto* platform = system::PlatformManager::instance()) {
        platform->sleep(milliseconds);
    } else {
        os::Clock::system().sleepFor(std::chrono::milliseconds(milliseconds));
    }
}

void IThread::yield() {
    if (auto* platform = system::PlatformManager::instance()) {
        platform->yield();
    } else {
        boost::this_thread::yield();
    }
}

// Must run on the new thread, since it records the id of whichever thread calls it. A priority
// left at normal causes no priority call.
bool IThread::onThreadStart() {
    Lock lock(impl_->mutex);
    impl_->threadId = currentThreadId();
    if (impl_->priority != system::kPriorityNormal) {
        auto* platform = system::PlatformManager::instance();
        if (platform) {
            platform->setThreadPriority(*impl_->threadId, impl_->priority);
        } else {
            system::set_thread_priority(*impl_->threadId, impl_->priority);
        }
    }
    return true;
}

// From here start() succeeds again, although the old system thread may still be finishing
// threadMain().
void IThread::onThreadExit() {
    Lock lock(impl_->mutex);
    impl_->threadId.reset();
    impl_->state = State::Idle;
}

void IThread::threadMain() {
    if (auto* platform = system::PlatformManager::instance()) platform->notifyThreadStart();
    // Also runs while an exception leaves the body. The object may be gone by then, so the guard
    // touches only the platform.
    struct ExitNotice {
        ~ExitNotice() {
            if (auto* platform = system::PlatformManager::instance()) platform->notifyThreadExit();
        }
    } exitNotice;
    // A false answer from onThreadStart() skips the body, but onThreadExit() still runs so that
    // the state leaves Running.
    if (onThreadStart()) run();
    onThreadExit();
}

}  // namespace zr::threads
