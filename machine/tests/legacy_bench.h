#pragma once
// Test bench of the legacy units: the machine object as the automation object, on the virtual CAN bus
// with the real CANopen master library and simulated legacy boards (simulators/canopen/legacy_board.h),
// all on simulated time.
#include <gtest/gtest.h>

#include <memory>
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
    // (code, axis, sub1, sub2) of every error record so far.
    std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> Errors() {
        std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> errors;
        for (const ErrorRecord& r : app.Records()) errors.emplace_back(r.code, r.axis, r.sub1, r.sub2);
        return errors;
    }

  private:
    bool started_ = false;
};
