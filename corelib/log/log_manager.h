#pragma once
// The core library's own log: callers on any thread post records into a queue; the manager's
// worker hands each record, in posting order, to every connected sink. Records are shared: the
// queue and every sink hold the same record.
//
// Connect a sink to sinks() (a Boost.Signals2 signal with integer groups, lower groups first);
// sinks run one record at a time under the dispatch lock, on the worker, on a thread that calls
// dispatch(), or on the thread that deletes the manager (which delivers what is still queued).
#include <cstdint>
#include <memory>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "corelib/object.h"
#include "corelib/pimpl.h"
#include "corelib/singleton.h"

namespace os {
class Clock;
}

namespace zr::log {

class Message : public Object {
  public:
    Message(std::string first, std::string second, uint32_t level, boost::posix_time::ptime time,
            std::string third, int32_t number, std::string fourth);

    const std::string& first() const { return first_; }
    const std::string& second() const { return second_; }
    uint32_t level() const { return level_; }
    // Local time at which the record was posted, to the microsecond.
    const boost::posix_time::ptime& time() const { return time_; }
    const std::string& fourth() const { return fourth_; }
    const std::string& third() const { return third_; }
    int32_t number() const { return number_; }

  private:
    std::string first_;
    std::string second_;
    uint32_t level_;
    boost::posix_time::ptime time_;
    std::string fourth_;
    std::string third_;
    int32_t number_;
};

using MessagePtr = std::shared_ptr<Message>;
using Sinks = boost::signals2::signal<void(MessagePtr), boost::signals2::optional_last_value<void>, int>;

class LogManager : public Singleton<LogManager>::Dynamic {
  public:
    // Queues a record when the manager is enabled and level >= the minimum level; never waits
    // for the sinks.
    void post(const std::string& first, const std::string& second, uint32_t level, const std::string& third,
              int32_t number, const std::string& fourth);

    bool isEnabled();
    void setEnabled(bool enabled);
    uint32_t minimumLevel();
    void setMinimumLevel(uint32_t level);

    // One pass on the calling thread: hands out every queued record, also those posted meanwhile.
    // True when at least one record was handed out.
    bool dispatch();
    // Held by a caller, no record reaches the sinks meanwhile.
    boost::recursive_mutex& dispatchLock();
    Sinks& sinks();

  protected:
    // Starts the worker (lowest priority, 100 ms idle period); throws zr::Exception
    // "failed to start LogManager" when it cannot.
    LogManager();
    explicit LogManager(os::Clock& clock);
    // Stops the worker, then hands the records still queued to the sinks on this thread.
    ~LogManager();

  private:
    pimpl_ptr<LogManager> impl_;
};

}  // namespace zr::log
