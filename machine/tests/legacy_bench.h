#pragma once
// Test bench of the legacy units: the machine object as the automation object, on the virtual CAN bus
// with the real CANopen master library and simulated legacy boards (simulators/canopen/legacy_board.h),
// all on simulated time.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "devices/tests/can_driver_fixture.h"
#include "machine/model/plotter.h"
#include "simulators/canopen/legacy_board.h"

struct LegacyBench : CanDriverBenchOf<PLOTTER> {
    explicit LegacyBench(const char* folder) : CanDriverBenchOf<PLOTTER>(folder) {}

    PLOTTER& plotter() { return automation; }

    std::shared_ptr<sim::LegacyBoard> AddBoard(sim::LegacyBoardOptions options) {
        auto board = std::make_shared<sim::LegacyBoard>(options);
        host.add(board);
        return board;
    }
    bool Connect() {
        if (!started_) host.start();
        started_ = true;
        return manager.Connect({});
    }
    // Cycles until the condition holds (bounded).
    template <typename Condition>
    bool Until(Condition&& condition, int limit = 20000) {
        return CyclesUntil(std::forward<Condition>(condition), limit);
    }
    // The same with time moving `step` further before each cycle: a wait that the unit's timers end (the
    // reset pulse's delay, the acknowledgement's time-out) in tens of cycles instead of thousands.
    template <typename Condition>
    bool UntilInSteps(std::chrono::milliseconds step, Condition&& condition, int limit = 1000) {
        return CyclesUntil(
            [&] {
                if (condition()) return true;
                clock.advance(step);
                return false;
            },
            limit);
    }
    // Cycles over `span` of time, `step` at a time.
    void CyclesOver(std::chrono::milliseconds span, std::chrono::milliseconds step) {
        for (auto passed = std::chrono::milliseconds(0); passed < span; passed += step) {
            clock.advance(step);
            ASSERT_TRUE(Cycle());
        }
    }
    // Runs `call` (a waiting operation of a unit whose wait clock is `waitClock`) on a thread of its own
    // while the automation cycles, its sleeps passing one millisecond per cycle; answers its result.
    bool WhileCycling(const std::function<bool()>& call) {
        std::atomic<bool> done{false};
        bool result = false;
        std::thread caller([&] {
            result = call();
            done = true;
        });
        const bool ended = Until([&] {
            waitClock.advance(std::chrono::milliseconds(1));
            return done.load();
        });
        waitClock.advance(std::chrono::hours(1));  // a caller still waiting times out now
        caller.join();
        return ended && result;
    }
    // (code, axis, sub1, sub2) of every error record so far.
    std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> Errors() {
        std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> errors;
        for (const ErrorRecord& r : app.Records()) errors.emplace_back(r.code, r.axis, r.sub1, r.sub2);
        return errors;
    }

    os::TestClock waitClock{false};

  private:
    bool started_ = false;
};
