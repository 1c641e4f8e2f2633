/*
 * Pins down how events and semaphores behave when waited on alone or in a group: which waits
 * consume a signal, which index a group wait returns, and what a failed wait leaves untouched.
 * Most waits use 0ms, so they poll the current state without blocking.
 */
#include "oslayer/sync/waitable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

TEST(Waitable, AutoResetEventIsTakenByOneWait) {
    os::Event e(false, true);
    EXPECT_TRUE(e.wait(0ms));
    EXPECT_FALSE(e.wait(0ms));
}

TEST(Waitable, ManualResetEventStaysSignalledUntilReset) {
    os::Event e(true, true);
    EXPECT_TRUE(e.wait(0ms));
    EXPECT_TRUE(e.wait(0ms));
    e.reset();
    EXPECT_FALSE(e.wait(0ms));
}

TEST(Waitable, WaitAnyReportsFirstSignalledInListOrder) {
    os::Event a(false), b(false), c(true);
    b.set();
    c.set();
    // a is unset, so b at index 1 wins over c, although both are signalled.
    EXPECT_EQ(os::waitAny({&a, &b, &c}, 0ms), 1);
    EXPECT_EQ(os::waitAny({&a, &b, &c}, 0ms), 2);  // b was auto-reset by the first wait
    EXPECT_EQ(os::waitAny({&a, &b, &c}, 0ms), 2);  // c is manual-reset
    c.reset();
    EXPECT_EQ(os::waitAny({&a, &b, &c}, 10ms), os::kWaitTimeout);
}

TEST(Waitable, WaitAnyWakesWhenAnotherThreadSignals) {
    os::Event a(false), b(true);
    std::thread t([&] { a.set(); });
    // Passes whether the thread signals before or after the wait begins, because a stays set until
    // a wait takes it.
    EXPECT_EQ(os::waitAny({&b, &a}), 1);
    t.join();
}

TEST(Waitable, WaitAllNeedsEveryObjectAndTakesThemTogether) {
    os::Event a(false, true), b(false, false);
    os::Semaphore s(1, 2);
    // Only b is missing here, yet the wait must leave a and the semaphore's single count alone.
    EXPECT_EQ(os::waitAll({&a, &b, &s}, 10ms), os::kWaitTimeout);
    EXPECT_TRUE(a.isSet()) << "a failed waitAll must not take anything";
    EXPECT_EQ(s.count(), 1);
    b.set();
    EXPECT_EQ(os::waitAll({&a, &b, &s}, 10ms), 0);
    EXPECT_FALSE(a.isSet());
    EXPECT_FALSE(b.isSet());
    EXPECT_EQ(s.count(), 0);
}

TEST(Waitable, SemaphoreCountsAndRefusesToPassItsMaximum) {
    os::Semaphore s(0, 2);
    int32_t previous = -1;
    EXPECT_TRUE(s.release(2, &previous));
    EXPECT_EQ(previous, 0);
    // The count already stands at its maximum of 2.
    EXPECT_FALSE(s.release(1));
    EXPECT_TRUE(s.wait(0ms));
    EXPECT_TRUE(s.wait(0ms));
    EXPECT_FALSE(s.wait(0ms));
    // The count is 0 and there is room, so it is the zero amount itself that is refused.
    EXPECT_FALSE(s.release(0));
}

}  // namespace
