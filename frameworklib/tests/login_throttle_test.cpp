// The hold on the answers to an address that keeps failing logins, driven by times given by the test.
#include <gtest/gtest.h>

#include <chrono>

#include "frameworklib/http/login_throttle.h"

namespace {

using namespace std::chrono_literals;
using Clock = LoginThrottle::Clock;

constexpr uint32_t kOne = 0x0100007F, kTwo = 0x0200007F;

TEST(LoginThrottle, TenFailuresWithinAMinuteSpaceTheAnswersUntilTheyLeaveTheMinute) {
    LoginThrottle throttle;
    const Clock::time_point t0{};
    EXPECT_TRUE(throttle.Idle());
    for (int i = 0; i < 9; ++i) throttle.Failed(kOne, t0 + i * 1s);
    EXPECT_FALSE(throttle.Idle());
    const LoginThrottle::Hold free = throttle.Answer(kOne, t0 + 9s);
    EXPECT_FALSE(free.refused);
    EXPECT_EQ(free.wait, Clock::duration::zero()) << "nine failures hold nothing";

    throttle.Failed(kOne, t0 + 10s);
    const LoginThrottle::Hold first = throttle.Answer(kOne, t0 + 10s);
    EXPECT_TRUE(first.started);
    EXPECT_EQ(first.wait, LoginThrottle::Limits::kDelay);
    // Answers asked at once, over several connections, go out one per delay.
    const LoginThrottle::Hold second = throttle.Answer(kOne, t0 + 10s);
    EXPECT_FALSE(second.started);
    EXPECT_EQ(second.wait, 2 * LoginThrottle::Limits::kDelay);
    EXPECT_EQ(throttle.Answer(kOne, t0 + 13s).wait, LoginThrottle::Limits::kDelay) << "after the queue";
    // Another address is not held.
    EXPECT_EQ(throttle.Answer(kTwo, t0 + 13s).wait, Clock::duration::zero());

    // The first failure leaves the minute at 60 s: nine remain, the address is let go.
    EXPECT_GT(throttle.Answer(kOne, t0 + 59s).wait, Clock::duration::zero());
    EXPECT_EQ(throttle.Answer(kOne, t0 + 60s).wait, Clock::duration::zero());
    // One failure more holds it again, and the hold is said again.
    throttle.Failed(kOne, t0 + 60s);
    EXPECT_TRUE(throttle.Answer(kOne, t0 + 60s).started);
    // Once every failure has left the minute, the address is forgotten.
    EXPECT_EQ(throttle.Answer(kOne, t0 + 200s).wait, Clock::duration::zero());
    EXPECT_TRUE(throttle.Idle());
}

TEST(LoginThrottle, FailuresSpreadOverMoreThanAMinuteHoldNothing) {
    LoginThrottle throttle;
    const Clock::time_point t0{};
    for (int i = 0; i < 30; ++i) {
        throttle.Failed(kOne, t0 + i * 7s);
        EXPECT_EQ(throttle.Answer(kOne, t0 + i * 7s).wait, Clock::duration::zero()) << i;
    }
}

TEST(LoginThrottle, AnAnswerBeyondTheLongestWaitIsRefusedWithoutTakingASlot) {
    LoginThrottle::Limits limits;
    limits.delay = 10s;
    limits.longestWait = 25s;
    LoginThrottle throttle(limits);
    const Clock::time_point t0{};
    for (int i = 0; i < 10; ++i) throttle.Failed(kOne, t0);
    EXPECT_EQ(throttle.Answer(kOne, t0).wait, 10s);
    EXPECT_EQ(throttle.Answer(kOne, t0).wait, 20s);
    EXPECT_TRUE(throttle.Answer(kOne, t0).refused);
    EXPECT_TRUE(throttle.Answer(kOne, t0).refused);
    EXPECT_EQ(throttle.Answer(kOne, t0 + 15s).wait, 15s) << "the queue moved on; refusals took no slot";
}

TEST(LoginThrottle, ManyAddressesKeepTheTableBounded) {
    LoginThrottle throttle;
    const Clock::time_point t0{};
    for (uint32_t a = 0; a < LoginThrottle::kMaxAddresses; ++a) throttle.Failed(a, t0);
    // A new address past the bound: the ones whose failures left the window go first.
    throttle.Failed(0xFFFFFFFF, t0 + 120s);
    for (int i = 0; i < 9; ++i) throttle.Failed(0xFFFFFFFF, t0 + 120s);
    EXPECT_GT(throttle.Answer(0xFFFFFFFF, t0 + 120s).wait, Clock::duration::zero());
    // Full of addresses that all still count: one of them makes room, the table stays bounded.
    for (uint32_t a = 0; a < 2 * LoginThrottle::kMaxAddresses; ++a) throttle.Failed(a, t0 + 130s);
    for (int i = 0; i < 10; ++i) throttle.Failed(0xFFFFFFF0, t0 + 130s);
    EXPECT_GT(throttle.Answer(0xFFFFFFF0, t0 + 130s).wait, Clock::duration::zero());
}

}  // namespace
