// The drives as the pages see them on the program (the application's drives adapter): a move or a
// homing bounded in time, and the washer outputs by name.
#include <gtest/gtest.h>

#include <vector>

#include "app/kfw_app.h"
#include "devices/base/zrf_drv.h"
#include "devices/tests/device_fixture.h"
#include "fieldbus/access/acc_manager.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/model/model_sets.h"
#include "machine/units/legacy_motion.h"
#include "oslayer/time/clock.h"
#include "printer/drive_service.h"

namespace {

using printer::Drive;
using printer::DriveService;

// A drive that never completes a move: its axis is stopped once the wait's bound has passed.
TEST(KfwDrivesTest, AMoveOrHomingThatDoesNotEndInItsBoundStopsTheAxisAndLogs) {
    WorkFolder folder("kfw_drives_bound");
    ZRFdrv stuck;  // outlives the application that points at it
    stuck.SetName("Stuck");
    KfwApp app;
    PLOTTER& plotter = app.Control().Plotter();
    plotter.movingRollDrv = &stuck;
    plotter.movingRollAxisIndex = 0;
    DriveService* drives = app.Printer().Drives();
    ASSERT_NE(drives, nullptr);
    LogLines log;
    // Nothing completes the axis, so the bound always runs out.
    EXPECT_EQ(drives->MoveAndWait(Drive::PressureRoll, 500, 10), DriveService::kTimedOut);
    EXPECT_EQ(stuck.Axis(0)->stopKind.load(), kStopNow);
    stuck.Axis(0)->stopKind = kStopNone;
    EXPECT_EQ(drives->HomeAndWait(Drive::PressureRoll, 10), DriveService::kTimedOut);
    EXPECT_EQ(stuck.Axis(0)->stopKind.load(), kStopNow);
    EXPECT_EQ(log.From("Control").size(), 2u);
    // Without the drive nothing waits.
    plotter.movingRollDrv = nullptr;
    EXPECT_EQ(drives->MoveAndWait(Drive::PressureRoll, 500, 10), DriveService::kNoDrive);
}

// The washer outputs by name reach the machine. On a legacy washer model the motion board's bits
// "Washer water 1" (44), "Washer water 2" (58) and "Antifoam" (59) follow them, and the washer unit's
// names switch none of its valves; on the washer unit's models the antifoam output follows, and the
// legacy water valves' names touch none of the unit's outputs.
TEST(KfwDrivesTest, TheWasherOutputsByNameReachTheMachine) {
    WorkFolder folder("kfw_drives_washer");
    os::TestClock clock{true};
    dev::PerfClockScope perfClock{clock};
    ACC_MANAGER manager{ACC_MANAGER::Options{&clock}};
    ZRFdrv washer;
    KfwApp app;
    PLOTTER& plotter = app.Control().Plotter();
    plotter.modelId = model::kVqkEvo;
    plotter.washerDrv = &washer;
    Legacy_Motion_PLC motion(plotter, manager, "Motion3", "Motion", 103, "ixxat_can:103");
    DriveService* drives = app.Printer().Drives();
    ASSERT_NE(drives, nullptr);
    constexpr int kBits[] = {44, 58, 59};
    const auto sent = [&] {
        motion.Execute();
        std::vector<int> bits;
        for (const int bit : kBits)
            if (motion.GetTxBit(bit)) bits.push_back(bit);
        return bits;
    };
    struct Case {
        const char* name;
        int bit;
    };
    for (const Case& c : {Case{"Water 1", 44}, Case{"Water 2", 58}, Case{"Antifoam", 59}}) {
        SCOPED_TRACE(c.name);
        drives->SetWasherOutput(c.name, true);
        EXPECT_TRUE(drives->WasherOutput(c.name));
        EXPECT_EQ(sent(), std::vector<int>{c.bit});
        drives->SetWasherOutput(c.name, false);
        EXPECT_FALSE(drives->WasherOutput(c.name));
        EXPECT_EQ(sent(), std::vector<int>{});
    }
    for (const char* name : {"Washer move up", "Blade up", "Blade rot", "Blade unlock"})
        drives->SetWasherOutput(name, true);
    EXPECT_EQ(sent(), std::vector<int>{}) << "the legacy washer has no blade and moves by its own bit";

    plotter.modelId = model::kVqk20;
    drives->SetWasherOutput("Antifoam", true);
    EXPECT_TRUE(plotter.washer.antifoam);
    drives->SetWasherOutput("Water 1", true);
    drives->SetWasherOutput("Water 2", true);
    for (const ZRFdo& output : plotter.washer.outputs) EXPECT_FALSE(output);
    // Without a washer nothing is switched.
    plotter.washerDrv = nullptr;
    drives->SetWasherOutput("Antifoam", false);
    EXPECT_TRUE(plotter.washer.antifoam);
    EXPECT_FALSE(drives->WasherOutput("Antifoam"));
}

}  // namespace
