/*
 * Queues log records from any thread and hands them to the connected sinks, oldest first. A posted
 * record is filtered, stamped with local time and appended under the queue lock; a dispatch pass
 * then takes records off one by one and runs the sinks under the dispatch lock. The worker makes
 * such passes through execute(), while dispatch() and the destructor make them on the calling
 * thread. Where both locks are needed, the dispatch lock is taken first.
 */
#include "corelib/log/log_manager.h"

#include <list>

#include <boost/thread/exceptions.hpp>
#include <boost/thread/lock_guard.hpp>

#include "corelib/exception.h"
#include "corelib/memory/allocator.h"
#include "corelib/system/iplatform.h"
#include "corelib/threads/steady_executor.h"
#include "corelib/utils/datetime.h"
#include "oslayer/time/clock.h"

namespace {

constexpr uint32_t kWorkerPeriodMilliseconds = 100;
// Records of level 0 and 1 are dropped until setMinimumLevel() lowers this.
constexpr uint32_t kInitialMinimumLevel = 2;

using Lock = boost::lock_guard<boost::recursive_mutex>;

boost::posix_time::ptime localTime(const os::Clock& clock) {
    const auto sinceEpoch =
        std::chrono::duration_cast<std::chrono::microseconds>(clock.wallNow().time_since_epoch());
    // A count of 1,500,000 becomes 1970-01-01 00:00:01.5 UTC, which is then shifted to local time.
    const boost::posix_time::ptime utc(boost::gregorian::date(1970, 1, 1),
                                       boost::posix_time::microseconds(sinceEpoch.count()));
    return zr::utils::utc_to_local(utc);
}

}  // namespace

template <>
class zr::pimpl<zr::log::LogManager> : public zr::threads::ISteadyExecutor {
  public:
    explicit pimpl(os::Clock& clock_) : ISteadyExecutor(kWorkerPeriodMilliseconds, clock_), clock(clock_) {
        setPriority(zr::system::kPriorityIdle);
    }

    bool execute() override { return dispatch(); }

    bool isEnabled() {
        Lock lock(queueLock);
        return enabled;
    }
    void setEnabled(bool value) {
        Lock lock(queueLock);
        enabled = value;
    }
    uint32_t minimumLevel() {
        Lock lock(queueLock);
        return minimum;
    }
    void setMinimumLevel(uint32_t level) {
        Lock lock(queueLock);
        minimum = level;
    }

    void post(const std::string& first, const std::string& second, uint32_t level, const std::string& third,
              int32_t number, const std::string& fourth) {
        Lock lock(queueLock);
        // Tested under the same lock as the append, so once setEnabled(false) has returned, no
        // record enters the queue until it is enabled again. With a minimum of 2, level 1 is
        // dropped and level 2 kept.
        if (!enabled || level < minimum) return;
        zr::log::MessagePtr message(
            new zr::log::Message(first, second, level, localTime(clock), third, number, fourth));
        // Message inherits Object's class-level allocation, where new yields null on exhaustion; a
        // null entry in the queue would look like its end to dispatch().
        if (!message) throw std::bad_alloc();
        queue.push_back(std::move(message));
    }

    // The queue lock is never held while sinks run, so a sink may post; its record goes out in
    // the same pass. Each record is taken under the dispatch lock, so that two passes (the
    // worker's and a caller's) cannot hand records out of posting order.
    bool dispatch() {
        bool handedOut = false;
        for (;;) {
            // Taken anew for each record, so a thread waiting for dispatchLock() can get in
            // between two records.
            Lock lock(dispatchLock);
            zr::log::MessagePtr message = takeOldest();
            if (!message) break;
            sinks(std::move(message));
            handedOut = true;
        }
        return handedOut;
    }

    zr::log::MessagePtr takeOldest() {
        Lock lock(queueLock);
        if (queue.empty()) return nullptr;
        zr::log::MessagePtr oldest = std::move(queue.front());
        queue.pop_front();
        return oldest;
    }

    // Borrowed: the clock must outlive the manager.
    os::Clock& clock;
    boost::recursive_mutex queueLock;  // guards enabled, minimum and queue
    bool enabled = true;
    uint32_t minimum = kInitialMinimumLevel;
    std::list<zr::log::MessagePtr, zr::memory::StdAllocator<zr::log::MessagePtr>> queue;
    boost::recursive_mutex dispatchLock;
    zr::log::Sinks sinks;
};

namespace zr::log {

Message::Message(std::string first, std::string second, uint32_t level, boost::posix_time::ptime time,
                 std::string third, int32_t number, std::string fourth)
    : first_(std::move(first)),
      second_(std::move(second)),
      level_(level),
      time_(time),
      fourth_(std::move(fourth)),
      third_(std::move(third)),
      number_(number) {}

LogManager::LogManager() : LogManager(os::Clock::system()) {}

LogManager::LogManager(os::Clock& clock) : impl_(make_pimpl<LogManager>(clock)) {
    bool started = false;
    try {
        // A failed start shows up either as false or as Boost's exception; both end in the same
        // zr::Exception.
        started = impl_->start();
    } catch (const boost::thread_resource_error&) {
        started = false;
    }
    if (!started) ZR_THROW("failed to start LogManager");
}

LogManager::~LogManager() {
    // Without the pass after the stop, records posted since the worker's final one would be
    // destroyed with the queue. The singleton pointer is cleared only after this body, so sinks
    // can still reach the manager through instance().
    impl_->stop();
    impl_->dispatch();  // the last pass, on this thread
}

void LogManager::post(const std::string& first, const std::string& second, uint32_t level,
                      const std::string& third, int32_t number, const std::string& fourth) {
    impl_->post(first, second, level, third, number, fourth);
}

bool LogManager::isEnabled() {
    return impl_->isEnabled();
}
void LogManager::setEnabled(bool enabled) {
    impl_->setEnabled(enabled);
}
uint32_t LogManager::minimumLevel() {
    return impl_->minimumLevel();
}
void LogManager::setMinimumLevel(uint32_t level) {
    impl_->setMinimumLevel(level);
}
bool LogManager::dispatch() {
    return impl_->dispatch();
}
boost::recursive_mutex& LogManager::dispatchLock() {
    return impl_->dispatchLock;
}
Sinks& LogManager::sinks() {
    return impl_->sinks;
}

}  // namespace zr::log
