#pragma once
// Test bench of a driver on the virtual CAN bus: the real CANopen master library (its time stands still,
// so no SDO times out unless a test moves it), a manager with the IXXAT side whose waits pass at once,
// the automation object on simulated time and a host that runs the simulated nodes on that time.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "devices/base/zrf_auto.h"
#include "devices/tests/device_fixture.h"
#include "fieldbus/access/acc_dev_xat.h"
#include "fieldbus/tests/xat_fixture.h"
#include "frameworklib/tests/work_folder.h"
#include "simulators/canopen/node_host.h"

// A value's bytes as a node's dictionary holds it (little-endian).
inline std::vector<uint8_t> Le16(uint16_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}
inline std::vector<uint8_t> Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// `Automation` is the automation object the drivers are added to (the machine object in the machine's
// tests).
template <typename Automation>
struct CanDriverBenchOf {
    explicit CanDriverBenchOf(const char* folderName) : folder(folderName) {
        automation.cycleSetting = 3;  // 2 ms
        IxxatOptions options;
        options.programPath = ProgramForVersion(4);
        options.noGuarding = true;
        options.boardDialog = false;
        InstallIxxatAccess(manager, options);
    }
    ~CanDriverBenchOf() {
        manager.Disconnect();
        host.stop();
    }

    // Starts the nodes, connects the fieldbus and readies the loop; false when the connect failed.
    bool Connect(std::initializer_list<std::shared_ptr<sim::SimNode>> nodes) {
        for (const auto& node : nodes) host.add(node);
        host.start();
        return ConnectAgain();
    }
    // Connects the fieldbus to the nodes already running and readies the loop.
    bool ConnectAgain() {
        if (!manager.Connect({})) return false;
        automation.PrepareLoop();
        return true;
    }
    // One automation cycle; then waits (bounded, in real time) until the nodes have run at the new time
    // and, when the test says how to tell, until what they sent has reached the drivers.
    bool Cycle() {
        return automation.RunCycle() && host.waitTicked(clock.now(), std::chrono::seconds(30)) && Delivered();
    }
    bool Delivered() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (delivered && !delivered()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return true;
    }
    // Cycles until the condition holds, at most `limit` of them.
    template <typename Condition>
    bool CyclesUntil(Condition&& condition, int limit = 5000) {
        for (int k = 0; k < limit; ++k) {
            if (!Cycle()) return false;
            if (condition()) return true;
        }
        return false;
    }
    void Cycles(int count) {
        for (int k = 0; k < count; ++k) ASSERT_TRUE(Cycle());
    }
    std::vector<int32_t> Codes() {
        std::vector<int32_t> codes;
        for (const ErrorRecord& r : app.Records()) codes.push_back(r.code);
        return codes;
    }
    // The raised errors: code and first sub-code.
    std::vector<std::pair<int32_t, int32_t>> Errors() {
        std::vector<std::pair<int32_t, int32_t>> errors;
        for (const ErrorRecord& r : app.Records()) errors.emplace_back(r.code, r.sub1);
        return errors;
    }

    // Whether the process data the nodes sent has reached the drivers; unset: not waited for.
    std::function<bool()> delivered;
    WorkFolder folder;
    CopLibraryFile library{4};
    os::TestClock clock{true};
    dev::PerfClockScope perfClock{clock};
    os::TestClock busClock{false};
    LibraryClock libraryClock{library, busClock};
    os::TestClock managerClock{true};
    ACC_MANAGER manager{ACC_MANAGER::Options{&managerClock}};
    RecordingApp app;
    Automation automation{ZRFauto::Options{&clock, &manager, false}};
    sim::NodeHost host{os::can::processBus().attach(), clock};
};

using CanDriverBench = CanDriverBenchOf<ZRFauto>;
