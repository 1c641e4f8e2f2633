#include "oslayer/process/stop_signal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(StopSignal, SignalsAreTakenInsteadOfEndingTheProcess) {
    os::catchStopSignals();
    EXPECT_FALSE(os::waitStopSignal(0ms));
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_EQ(os::waitStopSignal(10s), SIGTERM);
    EXPECT_FALSE(os::waitStopSignal(0ms));  // taken once

    // Delivered to another thread, taken by the waiting one.
    std::thread sender([] { std::raise(SIGINT); });
    EXPECT_EQ(os::waitStopSignal(10s), SIGINT);
    sender.join();
}

}  // namespace
