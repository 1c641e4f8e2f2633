#include "corelib/log/log_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "oslayer/time/clock.h"

using namespace std::chrono_literals;

namespace {

using zr::log::LogManager;
using zr::log::MessagePtr;
using Log = zr::Singleton<LogManager>;

bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 30000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

// Collects what a sink receives.
class Collector {
  public:
    void operator()(const MessagePtr& message) {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
    }
    std::vector<MessagePtr> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    size_t size() { return messages().size(); }

  private:
    std::mutex mutex_;
    std::vector<MessagePtr> messages_;
};

class LogManagerTest : public ::testing::Test {
  protected:
    // The worker runs its first pass at once and then waits on the simulated clock, which the
    // tests do not advance: records reach the sinks through dispatch() or the last pass.
    void create(os::Clock& clock) {
        new Log::DynamicAccessor(clock);
        log = Log::instance();
        ASSERT_NE(log, nullptr);
        log->sinks().connect([this](const MessagePtr& m) { sink(m); });
    }
    void TearDown() override { Log::destroyInstance(); }

    void post(uint32_t level, int32_t number, const std::string& source = "test") {
        log->post(source, "text", level, "third", number, "fourth");
    }
    // Waits until the worker's first pass is over (its wait has read the clock), then hands out
    // a probe record on this thread.
    void waitForIdleWorker() {
        ASSERT_TRUE(eventually([&] { return clock.reads() > 0; }));
        post(2, -1, "probe");
        ASSERT_TRUE(log->dispatch());
        ASSERT_EQ(sink.size(), 1u);
    }

    os::TestClock clock{false};
    LogManager* log = nullptr;
    Collector sink;
};

TEST_F(LogManagerTest, FilterByLevelAndEnabledFlag) {
    create(clock);
    waitForIdleWorker();
    EXPECT_TRUE(log->isEnabled());
    EXPECT_EQ(log->minimumLevel(), 2u);
    post(1, 1);  // below the minimum: dropped
    post(2, 2);
    log->setMinimumLevel(5);
    post(4, 3);
    post(0xFFFFFFFFu, 4);  // unsigned comparison
    log->setEnabled(false);
    EXPECT_FALSE(log->isEnabled());
    post(9, 5);
    log->dispatch();  // what was queued before disabling still goes out
    EXPECT_FALSE(log->dispatch());
    const auto messages = sink.messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1]->number(), 2);
    EXPECT_EQ(messages[2]->number(), 4);
}

TEST_F(LogManagerTest, RecordCarriesItsFieldsAndTheLocalPostingTime) {
    create(clock);
    waitForIdleWorker();
    clock.advance(1234567us);  // the worker's hundred milliseconds pass too; fine
    const auto expected = boost::date_time::c_local_adjustor<boost::posix_time::ptime>::utc_to_local(
        boost::posix_time::from_time_t(1'700'000'001) + boost::posix_time::microseconds(234567));
    log->post("first", "second", 7, "third", -42, "fourth");
    ASSERT_TRUE(eventually([&] {
        log->dispatch();
        return sink.size() == 2;
    }));
    const MessagePtr m = sink.messages()[1];
    EXPECT_EQ(m->first(), "first");
    EXPECT_EQ(m->second(), "second");
    EXPECT_EQ(m->level(), 7u);
    EXPECT_EQ(m->third(), "third");
    EXPECT_EQ(m->number(), -42);
    EXPECT_EQ(m->fourth(), "fourth");
    EXPECT_EQ(m->time(), expected);
}

TEST_F(LogManagerTest, DispatchOnAnEmptyQueueCallsNoSink) {
    create(clock);
    waitForIdleWorker();
    EXPECT_FALSE(log->dispatch());
    EXPECT_EQ(sink.size(), 1u);
}

TEST_F(LogManagerTest, SinksRunInGroupOrderAndMayPost) {
    create(clock);
    waitForIdleWorker();
    std::vector<std::string> calls;
    log->sinks().connect(2, [&](const MessagePtr& m) { calls.push_back("group 2: " + m->first()); });
    log->sinks().connect(1, [&](const MessagePtr& m) {
        calls.push_back("group 1: " + m->first());
        if (m->first() == "outer") post(2, 0, "inner");  // goes out in the same pass
    });
    post(2, 0, "outer");
    log->dispatch();  // after it, both records are out, whoever handed them out
    const std::vector<std::string> expected{"group 1: outer", "group 2: outer", "group 1: inner",
                                            "group 2: inner"};
    EXPECT_EQ(calls, expected);
    log->sinks().disconnect_all_slots();
}

TEST_F(LogManagerTest, LastPassOnShutdownDeliversWhatIsStillQueued) {
    create(clock);
    waitForIdleWorker();
    for (int i = 0; i < 1000; ++i) post(2, i);
    Log::destroyInstance();  // the idle worker never saw these: only the last pass can deliver them
    EXPECT_FALSE(Log::hasInstance());
    const auto messages = sink.messages();
    ASSERT_EQ(messages.size(), 1001u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(messages[i + 1]->number(), i);
}

TEST(LogManager, WorkerDeliversRecordsFromSeveralThreadsInPerThreadOrder) {
    new Log::DynamicAccessor();  // system clock: the worker passes every 100 ms when idle
    LogManager* log = Log::instance();
    Collector first, second;
    log->sinks().connect(std::ref(first));
    log->sinks().connect(std::ref(second));

    constexpr int kThreads = 4, kPerThread = 500;
    std::atomic<bool> posting{true};
    // A second dispatcher competes with the worker while the threads post.
    std::thread dispatcher([&] {
        while (posting) log->dispatch();
    });
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) log->post("thread " + std::to_string(t), "", 2, "", i, "");
        });
    }
    for (auto& p : posters) p.join();
    posting = false;
    dispatcher.join();
    log->post("late", "", 2, "", 0, "");
    // The worker hands this one out by itself within its period.
    ASSERT_TRUE(eventually([&] { return first.size() == kThreads * kPerThread + 1; }));
    Log::destroyInstance();

    const auto messages = first.messages();
    ASSERT_EQ(messages.size(), size_t{kThreads * kPerThread + 1});
    EXPECT_EQ(second.messages(), messages);  // each sink sees each record once, the same record
    std::map<std::string, int> next;
    for (size_t i = 0; i + 1 < messages.size(); ++i) {
        EXPECT_EQ(messages[i]->number(), next[messages[i]->first()]++) << messages[i]->first();
    }
    EXPECT_EQ(messages.back()->first(), "late");
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next["thread " + std::to_string(t)], kPerThread);
}

}  // namespace
