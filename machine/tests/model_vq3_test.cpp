// Model 8 (VQ3): its device tree and the wiper, dryer and winder/unwinder callbacks, stepped on
// simulated time.
#include "machine/control/model_vq3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "devices/atv312/atv312.h"
#include "devices/lxm32/lxm32.h"
#include "machine/model/io_ids.h"
#include "machine_fixture.h"

namespace {

using namespace std::chrono_literals;

// The parameters that switch on the devices of this tree. EnableAll() sets them all to 1, and a
// test that wants a device missing sets its switch back to 0 before the setup call.
const char* const kSwitches[] = {"Devices.Enable.Xaxis",           "Devices.Enable.Yaxis",
                                 "Devices.Enable.Carriage_KTB183", "Devices.Enable.PMU_ISS_KTB184",
                                 "Devices.Enable.Winder",          "Devices.Enable.Unwinder"};

// Callbacks are driven in two ways here: RunCycles() goes through the plotter's own loop, which
// needs the tree set up first and shows which callbacks are registered, while Step() calls one
// callback directly and leaves the loop out.
class Vq3Test : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        UseModel(8);
    }
    void EnableAll() {
        for (const char* name : kSwitches) SetParm(name, 1);
    }
    // Runs `cycles` cycles of the loop past the start-up delay of the callbacks.
    void RunCycles(int cycles) {
        // Callbacks stay silent for the first kCallbackDelay cycles, so these are added and
        // `cycles` counts the cycles in which the callbacks do run.
        plotter.PrepareLoop();
        for (int k = 0; k < ZRFauto::kCallbackDelay + cycles; ++k) ASSERT_TRUE(plotter.RunCycle());
        plotter.EndLoop();
    }
    void Step(void (*callback)(void*), std::chrono::milliseconds later = 0ms) {
        // The clock moves before the call, so `later` is the time that the callback sees as passed
        // since the previous step; with the default of 0 ms two steps happen at the same instant.
        bench.clock.advance(later);
        callback(&vq3);
    }

    Vq3Cycles& vq3 = control.Vq3();
};

TEST_F(Vq3Test, TheTreeSitsOnThePcsInterfaceWithItsNodesAndSettings) {
    EnableAll();
    // An odd range shows the rounding: a tenth of 511 is 51.1 and becomes 51, half of it is 255.5
    // and becomes 255. It has to be set before the setup call, which derives the limits of the Y
    // axis from it.
    SetParm("Motion.Belt.MaxSpeedRange", 511);
    plotter.SetupModelVQ3(control);
    EXPECT_EQ(plotter.directCan, 1);
    const struct {
        ZRFdrv* drive;
        const char* name;
        int node;
    } nodes[] = {{plotter.pmuDrv, "PMU+ISS", 9},        {plotter.carriageDrv, "Carriage", 10},
                 {plotter.xAxisDrv, "Xaxis", 11},       {plotter.yAxisDrv, "Yaxis", 12},
                 {plotter.unwinderDrv, "Unwinder", 14}, {plotter.winderDrv, "Winder+Wiper", 15}};
    for (const auto& n : nodes) {
        ASSERT_NE(n.drive, nullptr) << n.name;
        EXPECT_EQ(n.drive->name, n.name);
        ASSERT_NE(n.drive->device, nullptr) << n.name;
        EXPECT_EQ(n.drive->device->type, kAccIxxat) << n.name;
        EXPECT_EQ(n.drive->device->node, n.node) << n.name;
    }
    EXPECT_NE(dynamic_cast<LXM32*>(plotter.xAxisDrv), nullptr);
    EXPECT_NE(dynamic_cast<ATV312*>(plotter.winderDrv), nullptr);
    // The wiper has no drive of its own: both pointers hold the same object, counted by two
    // references, and so the tree has six drivers and not seven.
    EXPECT_EQ(plotter.wiperDrv, plotter.winderDrv);
    EXPECT_EQ(plotter.winderDrv->referenceCount, 2);
    EXPECT_EQ(plotter.DriverCount(), 6);

    const ZRFaxis& x = *plotter.xAxisDrv->Axis(0);
    EXPECT_EQ(x.jogDeceleration, 4000);
    EXPECT_EQ(x.homeHighSpeed, 350);
    EXPECT_EQ(x.homeDeceleration, 6000);
    EXPECT_EQ(x.moveAcceleration, 20000);
    EXPECT_EQ(x.custom[kLxmMaxSpeed], 150);
    EXPECT_EQ(x.positionRefreshMs, 250);
    EXPECT_EQ(plotter.xAxis.acceleration, 20000);
    const ZRFaxis& y = *plotter.yAxisDrv->Axis(0);
    EXPECT_EQ(y.custom[kLxmMinSpeed], 51);  // 511 * 10 / 100
    EXPECT_EQ(y.custom[kLxmMaxSpeed], 255);
    EXPECT_EQ(y.moveDeceleration, 24000);
    EXPECT_EQ(y.positionRefreshMs, 500);

    // An address of 0 means that the drive has no input or output of that name, so the names
    // themselves are under test here. The unwinder's pointer is read through load(), unlike the
    // winder's.
    for (const char* input :
         {"Ballerino", "Jog rev button", "Thermal switch", "Media fwd button", "Pause button", "Dryer temp."})
        EXPECT_NE(plotter.unwinderDrv.load()->FindIOAddress(input, kIOInput), 0u) << input;
    for (const char* output : {"Dryer", "Vacuum plate"})
        EXPECT_NE(plotter.unwinderDrv.load()->FindIOAddress(output, kIOOutput), 0u) << output;
    for (const char* input : {"Ballerino", "Wiper down", "Water tank low", "Waste tank full"})
        EXPECT_NE(plotter.winderDrv->FindIOAddress(input, kIOInput), 0u) << input;
    for (const char* output : {"Wiper jog", "Wiper water"})
        EXPECT_NE(plotter.winderDrv->FindIOAddress(output, kIOOutput), 0u) << output;
}

// The emergency stop takes the power of the carriage board's motor driver: the board's power-missing bit
// (bit 13 of its first PDO) is the machine's emergency, status 1, for as long as it is set.
TEST_F(Vq3Test, TheCarriageBoardsMissingPowerIsTheMachinesEmergency) {
    // All other devices are left out, so the emergency status can come from the carriage board
    // alone.
    for (const char* name : kSwitches) SetParm(name, 0);
    SetParm("Devices.Enable.Carriage_KTB183", 1);
    plotter.SetupModelVQ3(control);
    ASSERT_NE(plotter.carriageDrv, nullptr);
    ACC_DEV& board = *plotter.carriageDrv->device;
    plotter.PrepareLoop();
    // Uses up the start-up delay, so that the very next RunCycle() in the loop below already runs
    // the callbacks and one cycle per value is enough.
    for (int k = 0; k < ZRFauto::kCallbackDelay; ++k) ASSERT_TRUE(plotter.RunCycle());
    // The repeated true checks that the status holds while the bit stays set, and the final false
    // that it falls back by itself without an acknowledgement.
    for (const bool missing : {false, true, true, false}) {
        // The bool is widened to 64 bits before the shift; true gives 0x2000 and false gives 0.
        board.StoreRxPdo(0, uint64_t{missing} << 13);
        ASSERT_TRUE(plotter.RunCycle());
        EXPECT_EQ(control.GetStatus(status::kEmergency), missing ? 1 : 0);
    }
    plotter.EndLoop();
}

// All three cycles get something to do, and each leaves a trace of its own: the heater, the wiper
// motor and the unwinder's direction flag. A missing trace therefore means that the cycle was not
// registered, not that it had no work.
TEST_F(Vq3Test, WithoutAWinderOnlyTheDryerCycleRuns) {
    EnableAll();
    SetParm("Devices.Enable.Winder", 0);
    plotter.SetupModelVQ3(control);
    EXPECT_EQ(plotter.winderDrv, nullptr);
    EXPECT_EQ(plotter.wiperDrv, nullptr);
    plotter.requests.dryer = 1;
    plotter.unitSettings.dryerPower = 100;
    plotter.wiper.WiperMoveRequest = 1;
    RunCycles(3);
    EXPECT_TRUE(plotter.dryerLink.heater);                                    // the dryer cycle ran
    EXPECT_FALSE(plotter.wiperIo.motor);                                      // no wiper cycle
    EXPECT_EQ(control.machineFlags & Vq3Cycles::kFlagUnwinderDirection, 0u);  // no winder/unwinder cycle
}

// Counterpart of the test without a winder: the same flag and motor must now change after a single
// cycle. The wiper starts with its home input set, so its first phase waits for that input to
// drop.
TEST_F(Vq3Test, AllThreeCyclesRunWithTheWinder) {
    EnableAll();
    plotter.SetupModelVQ3(control);
    plotter.wiper.WiperMoveRequest = 1;
    plotter.wiperIo.home.value = 1;
    RunCycles(1);
    EXPECT_TRUE(plotter.wiperIo.motor);
    EXPECT_EQ(vq3.WiperPhase(), Vq3Cycles::kWaitHomeOut);
    EXPECT_NE(control.machineFlags & Vq3Cycles::kFlagUnwinderDirection, 0u);
}

TEST_F(Vq3Test, AWiperStuckAtHomeStopsAfterTwoSecondsWithoutComplaint) {
    plotter.wiperIo.home.value = 1;
    // Cleared beforehand, so that finding it set at the end proves that the wiper cycle signalled
    // it.
    plotter.wiperReadyEvent->reset();
    plotter.wiper.WiperMoveRequest = 1;
    Step(Vq3Cycles::WiperCycleVQ3);
    EXPECT_TRUE(plotter.wiperIo.motor);
    Step(Vq3Cycles::WiperCycleVQ3);  // the wait starts
    // The time is counted from the step before, not from the start of the motor: 1999 ms is still
    // inside the limit of 2000, and the 2 ms that follow make 2001 and stop the motor.
    Step(Vq3Cycles::WiperCycleVQ3, 1999ms);
    EXPECT_TRUE(plotter.wiperIo.motor);
    Step(Vq3Cycles::WiperCycleVQ3, 2ms);
    EXPECT_FALSE(plotter.wiperIo.motor);
    // The pause after the stop also takes its start time in one step and ends in a later one, here
    // 101 ms on. Only then is the request cleared and the ready event set, so waiting code is
    // released even though the wiper never moved.
    Step(Vq3Cycles::WiperCycleVQ3);
    Step(Vq3Cycles::WiperCycleVQ3, 101ms);
    EXPECT_EQ(vq3.WiperPhase(), Vq3Cycles::kWiperIdle);
    EXPECT_TRUE(plotter.wiperReadyEvent->isSet());
    EXPECT_EQ(plotter.wiper.WiperMoveRequest, 0);
    EXPECT_FALSE(log.Contains("Wiper out of position!"));
}

// The second way to fail: home was left but is not reached again. The wait for it is longer, 10 s
// instead of 2 s, and ends with a message because the wiper now stands somewhere over its path.
TEST_F(Vq3Test, AWiperThatNeverReturnsStopsAfterTenSecondsAndSaysSo) {
    plotter.wiperIo.home.value = 1;
    plotter.wiper.WiperMoveRequest = 1;
    Step(Vq3Cycles::WiperCycleVQ3);
    plotter.wiperIo.home.value = 0;  // the wiper leaves home
    Step(Vq3Cycles::WiperCycleVQ3);
    EXPECT_EQ(vq3.WiperPhase(), Vq3Cycles::kWaitHomeIn);
    // Takes the start time of the wait; 9999 ms later the motor still runs, and at 10001 ms it is
    // stopped.
    Step(Vq3Cycles::WiperCycleVQ3);
    Step(Vq3Cycles::WiperCycleVQ3, 9999ms);
    EXPECT_TRUE(plotter.wiperIo.motor);
    Step(Vq3Cycles::WiperCycleVQ3, 2ms);
    EXPECT_FALSE(plotter.wiperIo.motor);
    Step(Vq3Cycles::WiperCycleVQ3);
    Step(Vq3Cycles::WiperCycleVQ3, 101ms);
    EXPECT_TRUE(log.Contains("Wiper out of position!"));
    EXPECT_EQ(plotter.wiper.WiperMoveRequest, 0);
}

// Simulated drives take the places of winder and unwinder, so jogs started by the callback can be
// read back from them without any tree being set up.
class Vq3RollsTest : public Vq3Test {
  protected:
    void SetUp() override {
        Vq3Test::SetUp();
        winder = Add(plotter.winderDrv);
        unwinder = Add(plotter.unwinderDrv);
        // A stored direction of 0 means that the roll's direction has not been learned; the tests
        // expect the callback to write it.
        SetParm("NVram.WinderRollDirection", 0);
        SetParm("NVram.UnwinderRollDirection", 0);
    }
    void Cycle(std::chrono::milliseconds later = 0ms) { Step(Vq3Cycles::WinderUnwinderCycleVQ3, later); }
    RollRecord& Winder() { return plotter.rolls[PLOTTER::kWinder]; }
    RollRecord& Unwinder() { return plotter.rolls[PLOTTER::kUnwinder]; }
    static double Direction(const char* name) { return ZRFparm::Find(name).Value(); }

    SimDrive* winder = nullptr;
    SimDrive* unwinder = nullptr;
};

// Traces the winder's keys: pressed with the dancer switch at 1 the jog runs at 1000, the switch
// falling to 0 stops it and stores direction 1, and the phase then waits for the key. Without that
// wait a key still held would start the next jog at once.
TEST_F(Vq3RollsTest, ForwardWithTheDancerUpLearnsTheWinderDirection) {
    Unwinder().dancerSwitch.value = 1;
    Winder().dancerSwitch.value = 1;
    Cycle();
    Winder().jogForward = 1;
    Cycle();
    EXPECT_EQ(vq3.WinderKeysPhase(), Vq3Cycles::kKeyRun);
    EXPECT_EQ(winder->Axis(0)->jogSpeed, 1000);
    EXPECT_TRUE(winder->IsJogging());
    Winder().dancerSwitch.value = 0;  // the media is taken up
    Cycle();
    EXPECT_FALSE(winder->IsJogging());
    EXPECT_EQ(Direction("NVram.WinderRollDirection"), 1);
    EXPECT_TRUE(log.Contains("=== WINDER DIRECTION CONFIRMED = 1"));
    EXPECT_EQ(vq3.WinderKeysPhase(), Vq3Cycles::kKeyWaitRelease);
    Winder().jogForward = 0;
    Cycle();
    Cycle();
    EXPECT_EQ(vq3.WinderKeysPhase(), Vq3Cycles::kKeyIdle);
    // The flag marks a winder whose direction is unknown, so learning the direction has cleared
    // it.
    EXPECT_EQ(control.machineFlags & Vq3Cycles::kFlagWinderDirection, 0u);
}

// The winder's dancer switch is left unset, so there is no slack to take up: the jog creeps at 200
// instead of 1000 and is cut after one second, at 999 + 2 = 1001 ms. Since the switch never
// changed, nothing is learned and the direction flag stays set.
TEST_F(Vq3RollsTest, ForwardWithTheDancerDownCreepsAndStopsAfterASecond) {
    Unwinder().dancerSwitch.value = 1;
    Cycle();
    Winder().jogForward = 1;
    Cycle();
    EXPECT_EQ(vq3.WinderKeysPhase(), Vq3Cycles::kKeySlow);
    EXPECT_EQ(winder->Axis(0)->jogSpeed, 200);
    Cycle();  // the limit's time starts
    Cycle(999ms);
    EXPECT_TRUE(winder->IsJogging());
    Cycle(2ms);
    EXPECT_FALSE(winder->IsJogging());
    EXPECT_TRUE(log.Contains("=== WINDER CRITICAL STOP!!"));
    EXPECT_EQ(Direction("NVram.WinderRollDirection"), 0);
    EXPECT_NE(control.machineFlags & Vq3Cycles::kFlagWinderDirection, 0u);
}

// The belt's position is compared with a reference noted while the dancer was still held. From
// 1000 to 1800 are 800 counts, exactly 80.0 mm, and the machine stays in remote mode; one count
// more is 80.1 mm and ends the media.
TEST_F(Vq3RollsTest, EightyMillimetresOfBeltWithTheDancerReleasedEndTheMediaOnce) {
    SetParm("Motion.Belt.EncoderResolution", 254.0);  // 10 counts per millimetre
    SetParm("NVram.UnwinderRollDirection", 1);
    int aborts = 0;
    control.peers.abortJob = [&] { ++aborts; };
    Unwinder().dancerSwitch.value = 1;
    Winder().dancerSwitch.value = 1;
    Cycle();
    control.EnterRemoteMode();
    jobState = JOB_PRINTING;
    plotter.yAxis.position = 1000;
    // Must come before the dancer is released, otherwise the distance would have no starting point
    // at 1000.
    Cycle();  // the reference
    Unwinder().dancerSwitch.value = 0;
    plotter.yAxis.position = 1800;  // exactly 80 mm: not yet
    Cycle();
    EXPECT_TRUE(control.IsRemoteMode());
    plotter.yAxis.position = 1801;
    Cycle();
    EXPECT_FALSE(control.IsRemoteMode());
    EXPECT_TRUE(log.Contains("EnterLocalMode due to media end"));
    EXPECT_NE(control.machineFlags & MachineControl::kFlagMediaEnd, 0u);
    EXPECT_EQ(Direction("NVram.UnwinderRollDirection"), 0);
    // Far beyond the distance once more: the media end has been handled, so the job must not be
    // aborted a second time.
    plotter.yAxis.position = 3000;
    Cycle();
    EXPECT_EQ(aborts, 1);
}

// The clock moves one second per step, and DryerSecondsOn() counts the seconds in which the
// predicate reports the heater on; a row pairs a power setting with the seconds expected for it.
TEST_F(Vq3Test, TheRelayDryerIsOnForItsPowerShareOfThirtySeconds) {
    SetParm("Options.EnableDryer", 1);
    plotter.requests.dryer = 1;
    for (const DryerShare& row : kDryerShares) {
        SCOPED_TRACE(row.power);
        const int on = DryerSecondsOn(
            row.power, [&] { Step(Vq3Cycles::DryerCycleVQ3, 1000ms); },
            [&]() -> bool { return plotter.dryerLink.heater; });
        EXPECT_EQ(on, row.onSeconds);
    }
}

TEST_F(Vq3Test, ATemperatureSensorBelowTwoDegreesKeepsTheDryerOffAndRaisesOnce) {
    SetParm("Options.EnableDryer", 2);
    // A demand of 1 gives the raw output 10000, and the input has 100 raw counts per degree, so
    // raw 100 reads as 1 degree, 3000 as 30 and 2970 as 29.70.
    plotter.dryerLink.output.SetScale(0, 0, 1, 10000);
    plotter.dryerLink.input.SetScale(0, 0, 10000, 100);
    plotter.unitSettings.dryerTemperature = 40;
    plotter.requests.dryer = 1;
    plotter.dryerLink.input.raw = 100;  // 1 degree
    // Three cycles on the same bad reading must add one error and not three.
    for (int k = 0; k < 3; ++k) Step(Vq3Cycles::DryerCycleVQ3);
    EXPECT_EQ(plotter.dryerLink.output.Raw(), 0);
    const std::vector<int32_t> codes = app.Codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), Vq3Cycles::kErrDryer), 1);
    // Back at 30 degrees the dryer heats again once the temperature falls; a second fault raises again.
    plotter.dryerLink.input.raw = 3000;
    // A valid reading ends the fault, but 30 degrees does not switch the heater on although the
    // target is 40; the fall to 29.70 does.
    Step(Vq3Cycles::DryerCycleVQ3);
    EXPECT_EQ(plotter.dryerLink.output.Raw(), 0);
    plotter.dryerLink.input.raw = 2970;
    Step(Vq3Cycles::DryerCycleVQ3);
    EXPECT_EQ(plotter.dryerLink.output.Raw(), 10000);
    EXPECT_TRUE(log.Contains("Dryer ON 29.70°)"));
    plotter.dryerLink.input.raw = 0;
    Step(Vq3Cycles::DryerCycleVQ3);
    EXPECT_EQ(plotter.dryerLink.output.Raw(), 0);
    // The list of codes keeps the first error, so the total of 2 stands for one more. The valid
    // readings in between are what allowed the fault to be raised again.
    const std::vector<int32_t> after = app.Codes();
    EXPECT_EQ(std::count(after.begin(), after.end(), Vq3Cycles::kErrDryer), 2);
}

}  // namespace
