// The device tree of the older models, the legacy washer and the error texts of the legacy boards.
#include <gtest/gtest.h>

#include <algorithm>

#include "devices/tests/device_fixture.h"
#include "fieldbus/access/acc_manager.h"
#include "machine/model/plotter.h"
#include "machine/units/legacy_ink_supply.h"
#include "machine/units/legacy_motion.h"
#include "machine/units/legacy_units.h"

namespace {

struct LegacyUnitsTest : ::testing::Test {
    // The fixture's manager replaces the one in the options, so a test sets only the switches it
    // is about. Building another tree on the same plotter comes after ReleaseDrivers, as the tests
    // below do between models.
    void SetUpModel(int model, LegacySetupOptions options = {}) {
        plotter.modelId = static_cast<int8_t>(model);
        options.manager = &manager;
        plotter.SetupLegacyUnits(options);
    }
    // The cast gives null both for an absent driver and for one that is not a LegacyUnit. Either
    // reads as an empty prefix, which fails the comparison with a name instead of crashing.
    std::string Prefix(ZRFdrv* unit) {
        auto* legacy = dynamic_cast<LegacyUnit*>(unit);
        return legacy != nullptr ? legacy->FirmwarePrefix() : "";
    }
    // The registry's rows of a unit with the code and first sub-code.
    std::vector<RegisteredError> Rows(int32_t unit, int32_t code, int32_t sub1) {
        std::vector<RegisteredError> rows;
        // Neither sub2 nor the axis is compared, so one call can return several rows. They keep
        // the registry's order, which the tank check relies on.
        for (const RegisteredError& r : app.errors.Rows())
            if (r.unit == unit && r.code == code && r.sub1 == sub1) rows.push_back(r);
        return rows;
    }

    // Members are built top down and destroyed in reverse. The clock comes first because the
    // manager and the plotter get its address, and the manager precedes the plotter for the same
    // reason.
    os::TestClock clock{true};
    dev::PerfClockScope perfClock{clock};
    RecordingApp app;
    ACC_MANAGER manager{ACC_MANAGER::Options{&clock}};
    PLOTTER plotter{ZRFauto::Options{&clock, &manager, false}};
};

TEST_F(LegacyUnitsTest, EachModelGetsItsVariantsAndWasher) {
    struct Case {
        int model;
        const char* motion;
        const char* ink;
        bool washer;
        bool checkDriverFault;
    };
    const Case cases[] = {
        {0, "Motion1step2", "InkSupply", true, false}, {1, "Motion1step2", "InkSupply", true, false},
        {2, "Motion1step2", "InkSupply", true, true},  {3, "Motion3step2", "InkSupply3", true, true},
        {5, "Motion3step2", "InkSupply", true, true},  {6, "Motion3step2", "InkSupply", true, true},
        {7, "Motion1step2", "InkSupply", false, true}, {9, "Motion1step2", "InkSupply", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        SetUpModel(c.model);
        EXPECT_EQ(Prefix(plotter.legacyMotionDrv), c.motion);
        EXPECT_EQ(Prefix(plotter.legacyInkDrv), c.ink);
        EXPECT_EQ(plotter.washerDrv != nullptr, c.washer);
        EXPECT_EQ(plotter.xAxisDrv, plotter.legacyMotionDrv);
        EXPECT_EQ(plotter.zAxisDrv, plotter.legacyMotionDrv);
        EXPECT_EQ(plotter.zAxisIndex, 2);
        EXPECT_EQ(plotter.wiperAxisIndex, 3);
        EXPECT_EQ(plotter.legacy.safetyLine, 1);
        auto* motion = dynamic_cast<Legacy_Motion_PLC*>(plotter.legacyMotionDrv);
        ASSERT_NE(motion, nullptr);
        // One cycle runs before the transmit bit is read. The check is expected off on models 0
        // and 1 and on for the other models of the table.
        motion->Execute();
        EXPECT_EQ(motion->GetTxBit(154), c.checkDriverFault);  // "X fault check"
        plotter.ReleaseDrivers();
    }
}

TEST_F(LegacyUnitsTest, OptionsLeaveBoardsOut) {
    LegacySetupOptions options;
    options.noMotion = true;
    SetUpModel(3, options);
    EXPECT_EQ(plotter.legacyMotionDrv, nullptr);
    EXPECT_EQ(plotter.xAxisDrv, nullptr);
    EXPECT_NE(plotter.legacyInkDrv, nullptr);
    EXPECT_NE(plotter.washerDrv, nullptr);  // its command bit has no effect then
    EXPECT_TRUE(Rows(103, 500, 0).empty());
    plotter.ReleaseDrivers();
    // Assigning empty options clears noMotion, so this half leaves out the ink supply board alone.
    options = {};
    options.noInkSupply = true;
    SetUpModel(3, options);
    EXPECT_NE(plotter.legacyMotionDrv, nullptr);
    EXPECT_EQ(plotter.legacyInkDrv, nullptr);
    plotter.ReleaseDrivers();
}

TEST_F(LegacyUnitsTest, ErrorTextsOfBothBoards) {
    SetUpModel(0);
    // The tank texts exist for tanks 1 to 8 only.
    for (int32_t sub1 : {31, 51, 60}) {
        std::vector<int32_t> tanks;
        for (const RegisteredError& r : Rows(104, 500, sub1)) tanks.push_back(r.sub2);
        // Comparing whole vectors demands exactly these eight rows in ascending order; a duplicate
        // or a ninth tank fails.
        EXPECT_EQ(tanks, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8})) << sub1;
    }
    ASSERT_EQ(Rows(104, 500, 3).size(), 1u);
    EXPECT_EQ(Rows(104, 500, 3)[0].text, "<Ink Supply unit>|<Primary tank max level reached>");
    ASSERT_EQ(Rows(103, 500, 100).size(), 3u);
    EXPECT_EQ(Rows(103, 500, 100)[0].flags, 128);
    // The board's per-axis codes on any axis of the unit.
    for (int32_t code : {103, 104, 106, 109, 110, 203, 310, 410}) {
        const auto rows = Rows(103, 500, code);
        ASSERT_EQ(rows.size(), 1u) << code;
        EXPECT_EQ(rows[0].axis, kAnyAxis);
    }
    EXPECT_TRUE(Rows(103, 500, 105).empty());
    EXPECT_EQ(Rows(103, 514, 1).size(), 1u);
    plotter.ReleaseDrivers();
    SetUpModel(3);
    // The same code has another text on model 3, so the row of model 0 must not be found first
    // after the release and the new set-up.
    EXPECT_EQ(Rows(104, 500, 3)[0].text, "<Ink Supply unit>|<Air pressure low or Venturi failure>");
    plotter.ReleaseDrivers();
}

TEST_F(LegacyUnitsTest, TheWasherFollowsItsCommandForItsTime) {
    // The washer is built directly on the plotter without a motion board, so nothing but its own
    // Move and Execute can change the washer record checked below.
    Legacy_WasherUnit washer(plotter, "Washer", 0);
    const auto run = [&](int32_t target) {
        washer.Move(0, 0, target, kKeep, kKeep, kKeep, kKeep);
        int cycles = 0;
        // Each pass runs one cycle and then adds 1 ms, so the returned count is the simulated time
        // in milliseconds. The cap ends the loop after 100 s if the move flag never clears.
        while (washer.Flag(0, kFlagMove) && cycles < 100000) {
            washer.Execute();
            clock.advance(std::chrono::milliseconds(1));
            ++cycles;
        }
        return cycles;
    };
    // Raise: the bit goes out at once, the command takes its 3.5 s, the input follows.
    const int raising = run(1);
    EXPECT_GE(raising, 3500);
    EXPECT_LT(raising, 3600);
    EXPECT_EQ(plotter.legacy.washerRaise, 1);
    EXPECT_EQ(plotter.washer.inputs[0].value, 1);
    EXPECT_TRUE(washer.axes[0].completion.isSet());
    // Raised already: done at once.
    EXPECT_LE(run(1), 3);
    // Lower: 5.5 s.
    const int lowering = run(0);
    EXPECT_GE(lowering, 5500);
    EXPECT_LT(lowering, 5600);
    EXPECT_EQ(plotter.legacy.washerRaise, 0);
    EXPECT_EQ(plotter.washer.inputs[0].value, 0);
    EXPECT_EQ(washer.Phase(), 0);
}

}  // namespace
