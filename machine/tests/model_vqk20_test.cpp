// Models 12 (MiniVesto) and 13 (VQK'20): their device trees, the safety controller's tables, the error
// filter and the trap, supervision and belt-heater callbacks, stepped on simulated time.
#include "machine/control/model_vqk20.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "devices/ktb/flexi.h"
#include "devices/ktb/ktb238.h"
#include "devices/lxm32/lxm32.h"
#include "devices/mkt/mkt.h"
#include "fieldbus/gateway/acc_dev_ktb.h"
#include "machine/control/machine_lifecycle.h"
#include "machine/units/dual_carriage.h"
#include "machine/units/dual_z_axis.h"
#include "machine/units/washer_unit.h"
#include "machine_fixture.h"

namespace {

using namespace std::chrono_literals;

const char* const kSwitches[] = {
    "Devices.Enable.Xaxis",           "Devices.Enable.Yaxis",          "Devices.Enable.Zaxis",
    "Devices.Enable.Carriage_KTB183", "Devices.Enable.PMU_ISS_KTB184", "Devices.Enable.Unwinder",
    "Devices.Enable.Wiper",           "Devices.Enable.Washer",         "Devices.Enable.Keypad",
    "Devices.Enable.SafetyPLC",       "Devices.Enable.FoldSensors",    "Devices.Enable.MovingRoll"};

class VqkTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        KtbGateways::Install(bench.manager);
        UseModel(13);
    }
    // Builds the tree of the model with every device switched on; `settings` sets parameters of the
    // model's catalogue first.
    void Build(int model, const std::function<void()>& settings = nullptr) {
        UseModel(model);
        for (const char* name : kSwitches) SetParm(name, 1);
        if (settings) settings();
        plotter.SetupModelVQK_20(control);
    }
    // Runs `cycles` cycles of the loop past the start-up delay of the callbacks.
    void RunCycles(int cycles, std::chrono::milliseconds step = 10ms) {
        plotter.PrepareLoop();
        for (int k = 0; k < ZRFauto::kCallbackDelay + cycles; ++k) {
            bench.clock.advance(step);
            ASSERT_TRUE(plotter.RunCycle());
        }
        plotter.EndLoop();
    }
    void Step(void (*callback)(void*), std::chrono::milliseconds later = 10ms) {
        bench.clock.advance(later);
        callback(&vqk);
    }
    static ErrorRecord Record(int32_t unit, int32_t code, int32_t sub1 = 0) {
        ErrorRecord record;
        record.unit = unit;
        record.code = code;
        record.sub1 = sub1;
        return record;
    }
    int ActiveCovers() const {
        int n = 0;
        for (const CoverEntry& entry : plotter.safety.coverInputs) n += entry.active;
        return n;
    }
    void SetAllCoversClosed() {
        for (Byte& input : plotter.vqk.coverInputs) input = 1;
        for (Byte& input : plotter.vqk.emergencyInputs) input = 1;
    }

    VqkCycles& vqk = control.Vqk();
};

// What differs between the two models' trees.
struct TreeRow {
    int model;
    int32_t xRamp;
    bool secondInkBoard;
    double beltGear;
    int32_t beltReference;
};

class VqkTreeTest : public VqkTest, public ::testing::WithParamInterface<TreeRow> {};

TEST_P(VqkTreeTest, TheTreeSitsBehindTheGatewayWithTheModelsCarriageZAxisAndFiles) {
    const TreeRow& row = GetParam();
    Build(row.model, [] { SetParm("Motion.Carriage.PrintingWidth", 1800); });
    EXPECT_EQ(plotter.directCan, 0);
    EXPECT_EQ(bench.manager.gatewayInitAttempts, 2);
    EXPECT_EQ(plotter.overrunThreshold, 25);
    EXPECT_EQ(bench.manager.GatewayName(1), "Plotter");
    EXPECT_EQ(bench.manager.GatewayName(5), "External Winder");
    EXPECT_EQ(control.Lifecycle().PanelWarningMask, 0x83u);

    const struct {
        ZRFdrv* drive;
        const char* name;
        int32_t unit;
    } drives[] = {{plotter.xAxisDrv, "Xaxis", 111},         {plotter.yAxisDrv, "Yaxis", 112},
                  {plotter.unwinderDrv, "Unwinder", 214},   {plotter.keypadDrv, "Keypad", 202},
                  {plotter.safetyPlcDrv, "SafetyPLC", 116}, {plotter.zAxisDrv, "Z Axis", 13},
                  {plotter.washerDrv, "Washer", 10607},     {plotter.movingRollDrv, "MovingRoll", 20712}};
    for (const auto& d : drives) {
        ASSERT_NE(d.drive, nullptr) << d.name;
        EXPECT_EQ(d.drive->name, std::string(d.name));
        EXPECT_EQ(d.drive->unitId, d.unit) << d.name;
    }
    EXPECT_EQ(plotter.iss2Drv != nullptr, row.secondInkBoard);
    if (row.model == 12) {
        EXPECT_NE(dynamic_cast<DualZaxis*>(plotter.zAxisDrv), nullptr);
        EXPECT_NE(dynamic_cast<DualCarriageBoard*>(plotter.carriageDrv), nullptr);
    } else {
        EXPECT_NE(dynamic_cast<MKT*>(plotter.zAxisDrv), nullptr);
        EXPECT_EQ(plotter.carriageDrv->referenceCount, 1);  // no longer held as the Z axis too
        EXPECT_EQ(plotter.vqk.vacuumTraps[1], true);        // no second board: its traps read clear
    }
    EXPECT_EQ(plotter.xAxisDrv->axes[0].moveAcceleration, row.xRamp);
    EXPECT_EQ(plotter.xAxis.deceleration, row.xRamp);
    EXPECT_EQ(plotter.yAxisDrv->axes[0].keepPowered, 1);  // the belt stays powered between moves
    EXPECT_EQ(plotter.xAxisDrv->axes[0].keepPowered, 1);  // and the carriage between a job's passes
    EXPECT_EQ(plotter.yAxis.beltGearRatio, row.beltGear);
    EXPECT_EQ(parm::Int(parm::kBeltMaxSpeedRange), row.beltReference);
    EXPECT_NEAR(plotter.yAxis.beltTopSpeed, row.beltReference / row.beltGear * 0.393 * 3.14159265 / 60, 1e-6);
    EXPECT_EQ(plotter.rolls[PLOTTER::kUnwinder].pulsesPerTurn, 327680);
    EXPECT_NE(plotter.unwinderDrv.load()->FindIOAddress("LowerSensor", kIOInput), 0u);
    for (const char* key : {"Media feed", "Unwinder Fwd", "Unwinder Feed", "EL CenteringAutoEn"})
        EXPECT_NE(plotter.keypadDrv->FindIOAddress(key, kIOInput), 0u) << key;
    EXPECT_EQ(ZRFparm::Find("Options.PressureRoll").Value(), 1);
    EXPECT_EQ(ZRFparm::Find("Options.MovingRollHeater").Value(), 1);
}

INSTANTIATE_TEST_SUITE_P(Models, VqkTreeTest,
                         ::testing::Values(TreeRow{12, 15000, true, 63.0, 2250},
                                           TreeRow{13, 20000, false, 119.0, 2400}),
                         [](const ::testing::TestParamInfo<TreeRow>& info) {
                             return std::string(info.param.model == 12 ? "MiniVesto" : "Vqk20");
                         });

TEST_F(VqkTest, AWideVqk20BeltUsesTheMiniVestoGearing) {
    Build(13, [] { SetParm("Motion.Carriage.PrintingWidth", 2500); });
    EXPECT_EQ(plotter.yAxis.beltGearRatio, 63.0);
    EXPECT_EQ(parm::Int(parm::kBeltMaxSpeedRange), 2250);
}

TEST_F(VqkTest, TheCoverRowsFollowTheSafetyControllersVersionAndTheEmergencyRowsAreAlwaysThere) {
    const struct {
        int version;
        int covers;
        int lastInputOfKind1;
    } rows[] = {{0, 0, 0}, {1, 9, 19}, {2, 13, 21}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.version);
        plotter.ReleaseDrivers();
        plotter.safety.coverInputs = {};
        plotter.safety.safetyMessages = {};
        Build(13, [&] { SetParm("Options.SafetyPLCvers", row.version); });
        EXPECT_EQ(ActiveCovers(), row.covers);
        int messages = 0;
        for (const SafetyMessage& m : plotter.safety.safetyMessages) messages += m.active;
        EXPECT_EQ(messages, 6);
        EXPECT_STREQ(plotter.safety.safetyMessages[3].text, "<Emergency from internal rope>");
        if (row.covers == 0) continue;
        // No gaps, in table order: the window rows of kind 2 close the list.
        EXPECT_STREQ(plotter.safety.coverInputs[0].text, "<Lower right door open>");
        EXPECT_EQ(plotter.safety.coverInputs[static_cast<size_t>(row.covers) - 1].kind, 2);
        EXPECT_STREQ(plotter.safety.coverInputs[static_cast<size_t>(row.covers) - 1].text,
                     "<Rear laser barrier engaged>");
        EXPECT_NE(plotter.safetyPlcDrv->FindIOAddress("Rear barrier", kIOInput), 0u);
        EXPECT_EQ(plotter.safetyPlcDrv->FindIOAddress("R.Int.Restore", kIOInput) != 0u, row.version >= 2);
    }
}

TEST_F(VqkTest, ACoverOpenForThreeSecondsHaltsTheMachineAndEntersLocalModeAndClosingItReleasesTheHalt) {
    Build(13, [] { SetParm("Options.SafetyPLCvers", 1); });
    // The cover cycle on its own: the loop would copy the safety controller's (empty) image over the
    // input bytes.
    const auto covers = [&](int cycles) {
        for (int k = 0; k < cycles; ++k) {
            bench.clock.advance(20ms);
            MachineCycles::CoversCycle(&control.Cycles());
        }
    };
    SetAllCoversClosed();
    covers(2);
    EXPECT_EQ(control.machineFlags & MachineCycles::kFlagHalt, 0u);
    control.EnterRemoteMode();
    plotter.vqk.coverInputs[2] = 0;  // "Right door": the third row of version 1
    covers(140);                     // 2.8 s: a cover that bounces open is not yet counted
    EXPECT_EQ(plotter.haltCommand, 0);
    EXPECT_TRUE(control.IsRemoteMode());
    covers(20);
    EXPECT_EQ(plotter.haltCommand, 1);
    EXPECT_NE(control.machineFlags & MachineCycles::kFlagHalt, 0u);
    EXPECT_FALSE(control.IsRemoteMode());
    EXPECT_STREQ(plotter.safety.coverHaltText.load(), "<Right side door open>");
    plotter.vqk.coverInputs[2] = 1;
    covers(1);
    EXPECT_EQ(plotter.haltCommand, 0);
}

TEST_F(VqkTest, TheErrorFilterResetsAxisFaultsAndPassesOnlyThoseOfAMovingXOrOfZ) {
    Build(13);
    // A standing carriage's halt is dropped; one that ends a move of it (the move's start refused by an
    // unpowered drive: "Drive Halted") tells the move's waiter that the carriage did not get there.
    const struct {
        int32_t unit, code, sub1;
        int32_t xSpeed;
        bool xMoveCommanded;
        bool passes;
        int32_t passedCode;
    } rows[] = {
        {112, 510, 0, 0, false, false, 0},    // belt: fault reset, dropped
        {112, 510, 0, 0, true, false, 0},     // belt, whatever X does: dropped
        {111, 510, 0, 25, false, true, 72},   // moving X: a system error
        {111, 510, 0, 0, true, true, 72},     // a move of X refused at its start: a system error
        {111, 515, 0, 10, false, false, 0},   // standing X: dropped
        {113, 510, 0, 0, false, true, 72},    // Z: always a system error
        {214, 515, 0, 0, false, false, 0},    // unwinder: dropped
        {20016, 510, 0, 0, false, false, 0},  // moving roll's second unit: dropped
        {116, 510, 0, 0, false, true, 510},   // any other unit passes as it is
        {111, 500, 0, 0, false, true, 500},   // other codes pass
    };
    for (const auto& row : rows) {
        plotter.xAxisDrv->axes[0].reserved = row.xSpeed;
        plotter.xAxisDrv->SetFlag(0, kFlagMove, row.xMoveCommanded ? 1 : 0);
        ErrorRecord record = Record(row.unit, row.code, row.sub1);
        EXPECT_EQ(plotter.OnError(&record), row.passes) << row.unit << " " << row.code;
        if (row.passes) {
            EXPECT_EQ(record.code, row.passedCode) << row.unit;
        }
    }
    EXPECT_TRUE(log.Contains("VQK_OnError: unit=112 code=510"));
}

TEST_F(VqkTest, TheWashersDrawerErrorPassesOnlyWhileTheWasherIsInPositionAndNothingHalts) {
    Build(13);
    const struct {
        uint8_t halt, inPosition;
        bool passes;
    } rows[] = {{0, 1, true}, {1, 1, false}, {0, 0, false}};
    for (const auto& row : rows) {
        plotter.haltInput = row.halt;
        StoreFlag(plotter.washer.inputs[4].value, row.inPosition);
        ErrorRecord record = Record(107, 500, 13088);
        EXPECT_EQ(plotter.OnError(&record), row.passes);
    }
}

TEST_F(VqkTest, TheTrapCheckArmsItselfOnceTheTrapsAreClearAndReportsATrapOncePerEpisode) {
    Build(12);
    SetParm("InkSupply.EnableWacuumTrapCheck", 0);
    for (size_t b = 0; b < 2; ++b) {
        StoreFlag(plotter.vqk.vacuumTraps[b].value, 1);
        StoreFlag(plotter.vqk.degasserTraps[b].value, 1);
    }
    Step(VqkCycles::CarriageTrapsCycle);
    EXPECT_EQ(ZRFparm::Find("InkSupply.EnableWacuumTrapCheck").Value(), 1);
    StoreFlag(plotter.vqk.vacuumTraps[1].value, 0);  // the second board's
    for (int k = 0; k < 5; ++k) Step(VqkCycles::CarriageTrapsCycle);
    EXPECT_EQ(app.Codes(), std::vector<int32_t>{VqkCycles::kErrTraps});
    EXPECT_NE(control.machineFlags & VqkCycles::kFlagVacuumTrap, 0u);
    StoreFlag(plotter.vqk.vacuumTraps[1].value, 1);
    Step(VqkCycles::CarriageTrapsCycle);
    EXPECT_EQ(control.machineFlags & VqkCycles::kFlagVacuumTrap, 0u);
    StoreFlag(plotter.vqk.degasserTraps[0].value, 0);
    Step(VqkCycles::CarriageTrapsCycle);
    EXPECT_EQ(app.Codes().size(), 2u);
    EXPECT_NE(control.machineFlags & VqkCycles::kFlagDegasserTrap, 0u);
}

TEST_F(VqkTest, PhasesHeadsContactorAndFoldSwitchAreEachRaisedOnce) {
    Build(13);
    StoreFlag(plotter.vqk.phasesOk.value, 0);
    Step(VqkCycles::VqkSupervisionCycle);
    Step(VqkCycles::VqkSupervisionCycle, 1900ms);
    EXPECT_TRUE(app.Codes().empty());
    Step(VqkCycles::VqkSupervisionCycle, 200ms);
    Step(VqkCycles::VqkSupervisionCycle, 5s);
    EXPECT_EQ(app.Codes(), std::vector<int32_t>{VqkCycles::kErrPhases});

    plotter.requests.headsPower = true;
    for (int k = 0; k < 3; ++k) Step(VqkCycles::VqkSupervisionCycle, 1s);
    EXPECT_EQ(app.Codes().size(), 2u);
    plotter.requests.headsPower = false;  // a new episode after the power went off
    Step(VqkCycles::VqkSupervisionCycle);
    plotter.requests.headsPower = true;
    for (int k = 0; k < 3; ++k) Step(VqkCycles::VqkSupervisionCycle, 1s);
    EXPECT_EQ(app.Codes().size(), 3u);

    StoreFlag(plotter.vqk.foldSwitch.value, 1);
    plotter.xAxisDrv->Jog(0, true, 1, 100, 100, 100);
    plotter.xAxisDrv->axes[0].haltRequest = 0;
    for (int k = 0; k < 3; ++k) Step(VqkCycles::VqkSupervisionCycle);
    EXPECT_EQ(plotter.xAxisDrv->axes[0].haltRequest, 1);
    EXPECT_EQ(app.Codes().back(), VqkCycles::kErrFoldSwitch);
    EXPECT_EQ(app.Codes().size(), 4u);
}

TEST_F(VqkTest, TheBeltHeaterRunsWhileTheBeltMovedWithinHalfAMinuteAndAThermalFaultSwitchesItOff) {
    Build(13, [] { SetParm("Options.EnableBeltHeater", 1); });
    ASSERT_NE(plotter.beltHeaterDrv, nullptr);
    SetParm("Status.BeltHeater", 1);
    for (ZRFdi* input : {&plotter.vqk.thermalHeater, &plotter.vqk.thermalPad, &plotter.vqk.thermalFans})
        StoreFlag(input->value, 1);
    Step(VqkCycles::BeltHeaterCycle);
    EXPECT_FALSE(plotter.vqk.beltHeaterFans);  // the belt has not moved
    plotter.yAxisDrv->Jog(0, true, 1, 100, 100, 100);
    Step(VqkCycles::BeltHeaterCycle);
    EXPECT_TRUE(plotter.vqk.beltHeaterFans);
    plotter.yAxisDrv->Jog(0, false, 1, 100, 100, 100);
    Step(VqkCycles::BeltHeaterCycle, 29s);
    EXPECT_TRUE(plotter.vqk.beltHeaterFans);
    Step(VqkCycles::BeltHeaterCycle, 2s);
    EXPECT_FALSE(plotter.vqk.beltHeaterFans);

    plotter.yAxisDrv->Jog(0, true, 1, 100, 100, 100);
    StoreFlag(plotter.vqk.thermalPad.value, 0);
    Step(VqkCycles::BeltHeaterCycle);
    Step(VqkCycles::BeltHeaterCycle, 900ms);
    EXPECT_EQ(ZRFparm::Find("Status.BeltHeater").Value(), 1);
    Step(VqkCycles::BeltHeaterCycle, 200ms);
    EXPECT_EQ(ZRFparm::Find("Status.BeltHeater").Value(), 0);
    EXPECT_EQ(app.Codes(), std::vector<int32_t>{VqkCycles::kErrBeltHeater});
}

// The configuration registers the belt, unwinder and roll channels in the application's graph; opened,
// the graph samples them on its own thread while the automation loop runs, and they go before the
// drivers that hold them.
TEST_F(VqkTest, TheGraphSamplesTheMachinesChannelsWhileTheLoopRunsAndDropsThemWithTheDrivers) {
    Build(13, [] { SetParm("Options.EnableWidener", 2); });
    ZRFgraph& graph = app.graph;
    std::vector<std::string> names;
    for (int k = 0; k < graph.ChannelCount(); ++k) names.push_back(graph.ChannelName(k));
    // Eight channels fill the graph: the widener's "ELpid" finds no place.
    EXPECT_EQ(names, (std::vector<std::string>{"UW speed", "Y g/min", "Cyl g/min", "Cyl enc", "MR index",
                                               "MR result", "CompSpeed", "Tens. N"}));

    plotter.unwinderDrv.load()->axes[0].jogSpeed = 1500;  // half of 0 … 3000
    graph.Start(10, 10);
    graph.OnButton(6);  // "1ms"
    graph.OnButton(1);  // RUN
    RunCycles(200);     // the loop writes the channels' values meanwhile
    for (int k = 0; k < 5000 && graph.SampleCount(0) < 3; ++k) std::this_thread::sleep_for(1ms);
    ASSERT_GE(graph.SampleCount(0), 3);
    EXPECT_EQ(graph.SampleValue(0, graph.SampleCount(0) - 1), 50);

    plotter.ReleaseDrivers();
    EXPECT_EQ(graph.ChannelCount(), 0);
    const uint32_t after = graph.SampleCounter();
    for (int k = 0; k < 5000 && graph.SampleCounter() < after + 3; ++k) std::this_thread::sleep_for(1ms);
    EXPECT_GE(graph.SampleCounter(), after + 3);  // still sampling, nothing of the drivers left to read
    graph.Close();
}

}  // namespace
