/*
 * Exercises the thread base class, the scheduler that blocks and wakes threads, and the steady
 * executor that repeats a step with a pause between steps. Helper classes record what happens on
 * the worker thread, and the test thread polls those records with eventually() in place of fixed
 * sleeps. Timing tests run on a simulated clock that the test moves by hand, so an hour-long
 * period costs nothing and step times can be compared exactly. Several tests aim at narrow
 * moments, such as a stop or a cancel that arrives before the worker has entered its loop.
 */
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/system/error_code.hpp>
#include <boost/thread/exceptions.hpp>

#include "corelib/system/iplatform.h"
#include "corelib/threads/scheduler.h"
#include "corelib/threads/steady_executor.h"
#include "corelib/threads/thread.h"
#include "oslayer/time/clock.h"

using namespace std::chrono_literals;

namespace {

// Polls a condition in real time, bounded; the bound only catches a hang.
bool eventually(const std::function<bool()>& condition) {
    // 20000 polls of at least 1 ms each put the bound at 20 seconds or more; a passing test leaves
    // the loop as soon as the condition holds.
    for (int i = 0; i < 20000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

// A thread whose body is a function of the thread object.
class FnThread : public zr::threads::IThread {
  public:
    explicit FnThread(std::function<void(FnThread&)> body) : body_(std::move(body)) {}
    // The stop has to happen in this destructor: run() uses runs and body_, which are gone by the
    // time the base class destructor runs.
    ~FnThread() override { stop(); }
    void run() override {
        // Counted before the body starts, so a body that is still running is already included in
        // runs.
        ++runs;
        body_(*this);
    }
    std::atomic<int> runs{0};

  private:
    std::function<void(FnThread&)> body_;
};

void untilStopped(FnThread& self) {
    while (!self.isStopRequested()) zr::threads::IThread::sleep(1);
}

TEST(Thread, StartStopAndStateAroundTheBody) {
    std::atomic<bool> inBody{false};
    std::optional<uint32_t> idInside;
    bool currentInside = false;
    FnThread thread([&](FnThread& self) {
        idInside = self.threadId();
        currentInside = self.isCurrentThread();
        // Set last: once the test thread sees inBody, the writes to idInside and currentInside are
        // complete and can be read without a lock.
        inBody = true;
        untilStopped(self);
    });
    EXPECT_TRUE(thread.isIdle());
    EXPECT_FALSE(thread.threadId());
    ASSERT_TRUE(thread.start());
    EXPECT_FALSE(thread.start());  // no second thread while one runs
    ASSERT_TRUE(eventually([&] { return inBody.load(); }));
    EXPECT_TRUE(thread.isRunning());
    EXPECT_FALSE(thread.isCurrentThread());
    EXPECT_EQ(thread.threadId(), idInside);
    thread.stop();
    EXPECT_TRUE(thread.isIdle());
    EXPECT_FALSE(thread.threadId());
    EXPECT_TRUE(currentInside);
    ASSERT_TRUE(idInside);
    EXPECT_NE(*idInside, zr::system::current_thread_id());
    // One run also shows that the refused second start() did not lead to another call of the body.
    EXPECT_EQ(thread.runs, 1);
}

TEST(Thread, StopWithoutStartAndRightAfterStart) {
    FnThread thread(untilStopped);
    thread.stop();
    EXPECT_TRUE(thread.isIdle());
    // Whether or not the new thread has begun, the body runs once, sees the request and ends.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(thread.start());
        thread.stop();
        EXPECT_TRUE(thread.isIdle());
        EXPECT_EQ(thread.runs, i + 1);
    }
}

TEST(Thread, BodyReturningByItselfAllowsARestart) {
    FnThread thread([](FnThread&) {});
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(eventually([&] { return thread.isIdle(); }));
    EXPECT_FALSE(thread.isRunning());
    thread.join();  // the ended thread joins at once, also twice
    thread.join();
    ASSERT_TRUE(thread.start());
    // Idle alone was already true before the restart, so the condition also asks for the second
    // run.
    ASSERT_TRUE(eventually([&] { return thread.isIdle() && thread.runs == 2; }));
}

TEST(Thread, JoiningItselfFailsButTheStopRequestStands) {
    std::atomic<int> stopError{0}, joinError{0};
    std::atomic<bool> sawRequest{false};
    FnThread thread([&](FnThread& self) {
        try {
            // A thread that joins itself would wait for its own end. Boost reports this with an
            // exception, which is caught here so that the body can go on to try stop() as well.
            self.join();
        } catch (const boost::thread_resource_error& e) {
            joinError = e.code().value();
        }
        try {
            self.stop();
        } catch (const boost::thread_resource_error& e) {
            stopError = e.code().value();
            // rfind with position 0 looks at the beginning of the text alone, which makes this a
            // test for a prefix.
            EXPECT_EQ(std::string(e.what()).rfind("boost thread: trying joining itself", 0), 0u) << e.what();
        }
        // stop() has thrown by now, yet the request must be visible: it is made before the join is
        // tried, so the loop of a thread that stops itself still ends.
        sawRequest = self.isStopRequested();
    });
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(eventually([&] { return thread.isIdle(); }));
    // The attempts from inside did not join the thread, so the test thread can still do it.
    thread.join();
    const int deadlock = static_cast<int>(boost::system::errc::resource_deadlock_would_occur);
    EXPECT_EQ(joinError, deadlock);
    EXPECT_EQ(stopError, deadlock);
    EXPECT_TRUE(sawRequest);
}

TEST(Thread, FailedCreationLeavesTheObjectIdle) {
    // Replaces the step that creates the system thread, to imitate a system that has none left.
    // With refuse switched off, the same object must start normally, which shows that the failed
    // start() left nothing behind.
    class Refusing : public FnThread {
      public:
        Refusing() : FnThread(untilStopped) {}
        bool refuse = true;

      protected:
        std::shared_ptr<boost::thread> createThread(boost::function<void()> body) override {
            if (refuse) throw boost::thread_resource_error(EAGAIN, "no thread");
            return FnThread::createThread(std::move(body));
        }
    } thread;
    EXPECT_THROW(thread.start(), boost::thread_resource_error);
    EXPECT_TRUE(thread.isIdle());
    thread.stop();  // nothing to join
    thread.refuse = false;
    ASSERT_TRUE(thread.start());
    thread.stop();
    EXPECT_EQ(thread.runs, 1);
}

TEST(Thread, PriorityIsAppliedWhenTheThreadStarts) {
    // -100 lies outside the range of nice values, so it cannot be mistaken for a measured one.
    std::atomic<int> nice{-100};
    FnThread thread([&](FnThread&) {
        errno = 0;
        // On Linux a nice value belongs to a single thread, and getpriority accepts a thread id
        // here, so this reads the value of the new thread and not of the test thread.
        nice = getpriority(PRIO_PROCESS, static_cast<id_t>(zr::system::current_thread_id()));
    });
    thread.setPriority(zr::system::kPriorityLowest);
    EXPECT_EQ(thread.priority(), zr::system::kPriorityLowest);
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(eventually([&] { return thread.isIdle() && thread.runs == 1; }));
    thread.join();
    // A higher nice value means a lower priority, so the lowest priority must show a greater
    // number than the test thread has.
    EXPECT_GT(nice, getpriority(PRIO_PROCESS, static_cast<id_t>(zr::system::current_thread_id())));
}

TEST(Thread, RealTimePriorityFallsBackWhenNotPermitted) {
    std::atomic<bool> ran{false};
    FnThread thread([&](FnThread&) { ran = true; });
    // Real-time scheduling usually needs a privilege that a test run lacks. The test does not look
    // at the priority reached, just that the body runs either way.
    thread.setPriority(zr::system::kPriorityTimeCritical);
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(eventually([&] { return ran && thread.isIdle(); }));
    thread.join();
}

TEST(ThreadPriority, UnknownThreadIdIsRefused) {
    // For Linux scheduling calls, id 0 means the calling thread. It has to be refused, or the call
    // would change the caller's own priority and report success.
    EXPECT_FALSE(zr::system::set_thread_priority(0, zr::system::kPriorityNormal));
    EXPECT_FALSE(zr::system::set_thread_priority(0x7FFFFFF0u, zr::system::kPriorityNormal));
    EXPECT_FALSE(zr::system::set_thread_priority(0xFFFFFFFFu, zr::system::kPriorityNormal));
}

// --- Scheduler ---------------------------------------------------------------------------------

TEST(Scheduler, StoppedSchedulerNeverBlocks) {
    zr::threads::Scheduler scheduler;
    EXPECT_TRUE(scheduler.isRunning());
    scheduler.notify();  // no waiter: no effect
    EXPECT_TRUE(scheduler.isRunning());
    scheduler.stop();
    scheduler.stop();
    EXPECT_FALSE(scheduler.isRunning());
    // One hour in milliseconds: if the stopped scheduler did block, the test would visibly hang.
    EXPECT_FALSE(scheduler.waitFor(3'600'000));
    EXPECT_FALSE(scheduler.wait());
    scheduler.start();
    EXPECT_TRUE(scheduler.isRunning());
    EXPECT_FALSE(scheduler.waitFor(0));  // deadline already passed
}

TEST(Scheduler, NotifyWakesEveryWaiter) {
    zr::threads::Scheduler scheduler;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&, i] {
            // Waiter 0 uses the wait without a limit, the other two the timed one. Both return
            // true for a wake-up and false for a stop or a time-out, so woken counts wake-ups
            // alone.
            if (i == 0 ? scheduler.wait() : scheduler.waitFor(3'600'000)) ++woken;
        });
    }
    // Notify until each waiter was inside its wait when a wake-up came.
    const bool allWoken = eventually([&] {
        // A notify that comes before a waiter is inside its wait is lost for that waiter, which is
        // why a single call would not be enough.
        scheduler.notify();
        return woken == 3;
    });
    scheduler.stop();  // releases any waiter left, so that the threads can be joined
    for (auto& t : waiters) t.join();
    EXPECT_TRUE(allWoken);
}

TEST(Scheduler, StopReleasesEveryWaiter) {
    zr::threads::Scheduler scheduler;
    std::atomic<int> inside{0}, returned{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&, i] {
            ++inside;
            i == 0 ? scheduler.wait() : scheduler.waitFor(3'600'000);
            ++returned;
        });
    }
    ASSERT_TRUE(eventually([&] { return inside == 3; }));
    scheduler.stop();  // a waiter not yet waiting finds the scheduler stopped and returns too
    for (auto& t : waiters) t.join();
    EXPECT_EQ(returned, 3);
    EXPECT_FALSE(scheduler.isRunning());
}

TEST(Scheduler, TimedWaitEndsWhenTheSimulatedClockPassesTheDeadline) {
    os::TestClock clock(false);
    zr::threads::Scheduler scheduler(clock);
    // -1 means that the waiter has not returned yet; 0 and 1 stand for the two answers of waitFor.
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = scheduler.waitFor(50) ? 1 : 0; });
    int advanced = 0;
    // The clock moves on in small steps because the test cannot know when the waiter reads it to
    // set its deadline. If 7 ms have passed by then, the deadline is 57, and advanced ends at 57
    // or more; hence the check for at least 50.
    ASSERT_TRUE(eventually([&] {
        clock.advance(1ms);
        ++advanced;
        return result != -1;
    }));
    EXPECT_EQ(result, 0);  // a time-out, not a wake-up
    EXPECT_GE(advanced, 50);
    waiter.join();
}

// --- Steady executor ---------------------------------------------------------------------------

class Recorder : public zr::threads::ISteadyExecutor {
  public:
    // The answer is what each step returns: true asks for the next step at once, false for a wait
    // of one period first.
    Recorder(uint32_t period, os::TestClock& clock, bool answer = false)
        : ISteadyExecutor(period, clock), clock_(clock), answer_(answer) {}
    ~Recorder() override { stop(); }

    bool execute() override {
        // Steps run on the executor's thread while the test thread asks for counts and times, so
        // both sides take the mutex.
        std::lock_guard lock(mutex_);
        times_.push_back(clock_.now());
        // Taken after now() above, so the step's own reading is included and a higher count later
        // means that someone read the clock after the step.
        readsAtStep_ = clock_.reads();
        return answer_;
    }
    size_t steps() {
        std::lock_guard lock(mutex_);
        return times_.size();
    }
    // The given step is the last one and the wait after it has taken its deadline (it read the
    // clock after the step did): time moved on from here counts for that wait.
    bool waitingAfterStep(size_t step) {
        std::lock_guard lock(mutex_);
        return times_.size() == step && clock_.reads() > readsAtStep_;
    }
    std::vector<os::Clock::Steady::time_point> times() {
        std::lock_guard lock(mutex_);
        return times_;
    }

  private:
    os::TestClock& clock_;
    const bool answer_;
    std::mutex mutex_;
    std::vector<os::Clock::Steady::time_point> times_;
    uint64_t readsAtStep_ = 0;
};

TEST(SteadyExecutor, WaitsOnePeriodAfterAnIdleStep) {
    os::TestClock clock(false);
    Recorder executor(100, clock);
    const auto t0 = clock.now();
    ASSERT_TRUE(executor.start());
    ASSERT_TRUE(eventually([&] { return executor.waitingAfterStep(1); }));
    // One millisecond short of the period. The real pause that follows gives a step that comes too
    // early the time to show itself.
    clock.advance(99ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(executor.steps(), 1u);
    clock.advance(1ms);
    ASSERT_TRUE(eventually([&] { return executor.waitingAfterStep(2); }));
    executor.setPeriod(10);  // the wait in progress keeps its length
    EXPECT_EQ(executor.period(), 10u);
    clock.advance(10ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(executor.steps(), 2u);
    // 10 ms have already passed in this wait, so 90 more complete the old period of 100 and not
    // the new one of 10.
    clock.advance(90ms);
    ASSERT_TRUE(eventually([&] { return executor.waitingAfterStep(3); }));
    clock.advance(10ms);
    ASSERT_TRUE(eventually([&] { return executor.steps() == 4; }));
    executor.stop();
    EXPECT_TRUE(executor.isIdle());
    // Simulated time stands still between the advances, so the times are exact: two waits of 100
    // ms, then one of 10 ms, the first to use the new period.
    const std::vector expected{t0, t0 + 100ms, t0 + 200ms, t0 + 210ms};
    EXPECT_EQ(executor.times(), expected);
}

TEST(SteadyExecutor, StopEndsAWaitAtOnce) {
    os::TestClock clock(false);  // never advanced: only the stop can end the hour-long wait
    Recorder executor(3'600'000, clock);
    ASSERT_TRUE(executor.start());
    ASSERT_TRUE(eventually([&] { return executor.steps() == 1; }));
    executor.stop();
    EXPECT_TRUE(executor.isIdle());
    EXPECT_EQ(executor.steps(), 1u);
    // A stopped executor starts again.
    ASSERT_TRUE(executor.start());
    ASSERT_TRUE(eventually([&] { return executor.steps() == 2; }));
    executor.stop();
}

TEST(SteadyExecutor, BusyStepsRunBackToBackAndStillStop) {
    os::TestClock clock(false);
    Recorder busy(3'600'000, clock, true);
    ASSERT_TRUE(busy.start());
    // The clock does not move, so 100 steps can be reached only if no step is followed by a wait
    // of the hour-long period.
    ASSERT_TRUE(eventually([&] { return busy.steps() >= 100; }));
    busy.stop();
    EXPECT_TRUE(busy.isIdle());

    // With a period of 0 the wait after an idle step ends at once, so this runs on like the busy
    // one.
    Recorder zeroPeriod(0, clock, false);
    ASSERT_TRUE(zeroPeriod.start());
    ASSERT_TRUE(eventually([&] { return zeroPeriod.steps() >= 100; }));
    zeroPeriod.stop();
}

TEST(SteadyExecutor, StopBeforeTheLoopMeansNoStep) {
    os::TestClock clock(false);
    // Delays the start hook until the stop is requested, which makes a rare order of events
    // certain: the request is there before the loop begins, and no step may run.
    class Late : public Recorder {
      public:
        using Recorder::Recorder;

      protected:
        bool onThreadStart() override {
            // Holds the new thread back until the stop has been requested.
            while (!isStopRequested()) std::this_thread::sleep_for(1ms);
            return Recorder::onThreadStart();
        }
    } executor(100, clock);
    executor.stop();  // never started: only the scheduler stops
    ASSERT_TRUE(executor.start());
    executor.stop();
    EXPECT_TRUE(executor.isIdle());
    EXPECT_EQ(executor.steps(), 0u);
}

TEST(SteadyExecutor, CancelEndsTheThreadByItself) {
    os::TestClock clock(false);
    Recorder executor(3'600'000, clock);
    ASSERT_TRUE(executor.start());
    ASSERT_TRUE(eventually([&] { return executor.steps() == 1; }));
    // Unlike stop() in the tests above, cancel() is followed by a poll and a separate join(): the
    // thread ends its wait and goes idle by itself.
    executor.cancel();
    ASSERT_TRUE(eventually([&] { return executor.isIdle(); }));
    executor.join();
    EXPECT_EQ(executor.steps(), 1u);
}

TEST(SteadyExecutor, CancelBeforeTheLoopIsKept) {
    os::TestClock clock(false);  // never advanced: a lost cancel would leave the thread in an hour's wait
    // Holds the thread in its start hook until the test sets release, so that cancel() certainly
    // arrives before the loop.
    class Held : public Recorder {
      public:
        using Recorder::Recorder;
        std::atomic<bool> release{false};

      protected:
        bool onThreadStart() override {
            while (!release) std::this_thread::sleep_for(1ms);
            return Recorder::onThreadStart();
        }
    } executor(3'600'000, clock);
    ASSERT_TRUE(executor.start());
    executor.cancel();
    executor.release = true;
    ASSERT_TRUE(eventually([&] { return executor.isIdle(); }));
    executor.join();
    EXPECT_EQ(executor.steps(), 0u);

    // The cancel belonged to that run: the next start runs its steps.
    executor.cancel();  // while Idle
    // A cancel made while no thread runs must not carry over, or this run would end without its
    // step.
    ASSERT_TRUE(executor.start());
    ASSERT_TRUE(eventually([&] { return executor.steps() == 1; }));
    executor.stop();
}

}  // namespace
