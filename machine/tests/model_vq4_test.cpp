// Models 10, 11 and 14 (VQ4'16 family): the device tree by printing width and roll modules, the roll
// managers (hand jogs that learn the roll direction, automatic mode, limits, diameters at the belt's
// stops) and the I/O module's callbacks, stepped on simulated time.
#include "machine/control/model_vq4.h"
#include "machine/model/io_ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "devices/ktb/ktb112.h"
#include "devices/lxm32/lxm32.h"
#include "machine/control/error_sink.h"
#include "machine/control/machine_lifecycle.h"
#include "machine/control/winder_managers.h"
#include "machine_fixture.h"
#include "oslayer/ui/message_queue.h"

namespace {

using namespace std::chrono_literals;
using Posted = std::pair<uint64_t, int64_t>;

const char* const kSwitches[] = {"Devices.Enable.Xaxis", "Devices.Enable.Yaxis", "Devices.Enable.Unwinder",
                                 "Devices.Enable.Winder", "Devices.Enable.IOmodule"};

// Here just the device tree is looked at, without running the roll managers. Build() may be called
// again within a test once ReleaseDrivers() has emptied the tree.
class Vq4TreeTest : public MachineTest {
  protected:
    // The parameters have to stand before the setup call, which reads them while it builds the
    // tree. The belt's range of 3000 and its share of 50 percent are fixed here so that the tests
    // can expect round speeds such as 1500.
    void Build(int width, int builtin = 0) {
        for (const char* name : kSwitches) SetParm(name, 1);
        SetParm("Motion.Carriage.PrintingWidth", width);
        SetParm("Options.BuiltinWinderUnwinder", builtin);
        SetParm("Motion.Belt.MaxSpeedRange", 3000);
        SetParm("Motion.Belt.MaxJogSpeedPercent", 50);
        plotter.SetupModelVQ4_16(control);
    }
    // Where the device sits, written as its creation string names it ("ixxat_can:N" or
    // "tarvo_ktb:G->canL:N").
    static std::string Spec(ZRFdrv* drive) {
        // A drive without a device gives an empty text. On the PC's own interface the node alone
        // tells where the device is; behind a gateway the gateway, the line and the node are
        // needed.
        const ACC_DEV* d = drive->device;
        if (d == nullptr) return "";
        if (d->type == kAccIxxat) return "ixxat_can:" + std::to_string(d->node);
        return "tarvo_ktb:" + std::to_string(d->gateway) + "->can" + std::to_string(d->line) + ":" +
               std::to_string(d->node);
    }
    bool HasInput(ZRFdrv* drive, const char* name) { return drive->FindIOAddress(name, kIOInput) != 0; }
    bool HasOutput(ZRFdrv* drive, const char* name) { return drive->FindIOAddress(name, kIOOutput) != 0; }
};

// The two widths stand for the narrow and the wide machine. 2301 is a wide one already; the
// winder's gear test further down shows 2300 still on the narrow side.
TEST_F(Vq4TreeTest, TheWidthChoosesZonesModulesFilesGearsAndTheBeltRoller) {
    const struct {
        int width;
        int zones;
        double gear;
        double roller;
        const char* yFile;
    } rows[] = {{1800, 3, 40, 125.0, "DeviceConfigs/VQ4'16-Y-02.ccr"},
                {2301, 5, 45, 215.0, "DeviceConfigs/VQ4'16-YW-03.ccr"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.width);
        // Empties the tree left by the previous row, so that nothing of the narrow machine
        // survives into the wide one.
        plotter.ReleaseDrivers();
        Build(row.width);
        auto* io = dynamic_cast<KTB112*>(plotter.ioModuleDrv);
        ASSERT_NE(io, nullptr);
        // The extra output module exists on the wide machine only and carries the zones beyond the
        // third, so the kind of module and the name "Vacuum 5dx" must appear and disappear
        // together.
        EXPECT_EQ(io->Settings(4).kind, row.zones == 5 ? KTB112::kDigitalOut : KTB112::kNoModule);
        EXPECT_EQ(HasOutput(io, "Vacuum 5dx"), row.zones == 5);
        EXPECT_TRUE(HasOutput(io, "Vacuum 3sx"));
        EXPECT_EQ(plotter.vq4.vacuumLevels, row.zones);
        EXPECT_EQ(plotter.rolls[PLOTTER::kUnwinder].gearRatio, row.gear);
        // One motor turn is 32768 pulses, so a gear of 40 gives 1310720 per turn of the roll and
        // 45 gives 1474560.
        EXPECT_EQ(plotter.rolls[PLOTTER::kUnwinder].pulsesPerTurn, static_cast<int32_t>(32768 * row.gear));
        // 0xF0000 is 983040, or 32768 * 30: at this point the winder has the gear 30 at both
        // widths. The managers' first cycle may replace it once the motor type is known.
        EXPECT_EQ(plotter.rolls[PLOTTER::kWinder].pulsesPerTurn, 0xF0000);
        EXPECT_EQ(plotter.yAxis.beltRollerDiameter, row.roller);
        EXPECT_EQ(plotter.yAxis.beltGearRatio, 115);
        EXPECT_EQ(plotter.yAxis.beltMaxSpeed, 3000);
        EXPECT_EQ(plotter.yAxisDrv->axes[0].custom[kLxmMaxSpeed], 1500);  // 3000 * 50 %
        EXPECT_EQ(plotter.yAxisDrv->axes[0].custom[kLxmMinSpeed], 300);
        EXPECT_EQ(plotter.yAxisDrv->axes[0].keepPowered, 1);  // the belt stays powered between moves
        EXPECT_EQ(plotter.rolls[PLOTTER::kWinder].maxDriveSpeed, 2000);
        EXPECT_EQ(plotter.activeWinderDrv, plotter.winderDrv);
        // A starting value; the managers' first cycle raises it to 4300 for some motors.
        EXPECT_EQ(plotter.winderDrv->axes[0].custom[kLxmCurrentLimit], 3700);
    }
}

TEST_F(Vq4TreeTest, TheStandardMachineHasItsNodesKeysAndOutputs) {
    Build(2500);
    const struct {
        ZRFdrv* drive;
        const char* name;
        int node;
    } nodes[] = {{plotter.ioModuleDrv, "IO Module", 1},
                 {plotter.xAxisDrv, "Xaxis", 11},
                 {plotter.yAxisDrv, "Yaxis", 12},
                 {plotter.unwinderDrv, "Unwinder", 14},
                 {plotter.winderDrv, "Winder", 15}};
    for (const auto& n : nodes) {
        ASSERT_NE(n.drive, nullptr) << n.name;
        EXPECT_EQ(n.drive->name, n.name);
        EXPECT_EQ(n.drive->unitId, n.node) << n.name;
    }
    // Devices are reached through the gateway here; with the -usb2can option the same setup gives
    // 1.
    EXPECT_EQ(plotter.directCan, 0);
    EXPECT_EQ(dynamic_cast<LXM32*>(plotter.xAxisDrv)->Kind(), lxm32::kLXM32M);
    EXPECT_EQ(dynamic_cast<LXM32*>(plotter.unwinderDrv.load())->Kind(), lxm32::kLXM32i);
    for (const char* input : {"Media fwd", "Pause button", "Unwinder Fwd", "Unwinder Rev", "Winder Fwd",
                              "Winder Rev", "Restore Halt", "Halt Key", "Emergency", "Phases OK",
                              "IR lamps OK", "Unwinder sens", "Winder sens", "Tsw dryer fan"})
        EXPECT_TRUE(HasInput(plotter.ioModuleDrv, input)) << input;
    for (const char* output :
         {"Heads power", "IR enable", "Exauster", "Power off", "Dryer heater", "Media fwd"})
        EXPECT_TRUE(HasOutput(plotter.ioModuleDrv, output)) << output;
    // Module 1's eighth input is the halt key: the key record's seventh byte.
    plotter.vq4.ioKeys[Vq4Block::kHaltKey] = 1;
    // Setup is called directly this time: the parameters written by Build() still stand, and only
    // the key record was changed by hand.
    plotter.ReleaseDrivers();
    plotter.SetupModelVQ4_16(control);
    EXPECT_EQ(plotter.vq4.ioKeys[Vq4Block::kHaltKey], 0);  // the configuration clears the records
}

// One unit of the range is 65535 / 500 = 131.07 raw counts, rounded down: 103 gives 13500 and 223
// gives 29228. A maximum of 600 is held at 500, thus 0xFFFF, and a maximum of 200 below the
// minimum of 300 is lifted to the minimum, which leaves a span of 0.
TEST_F(Vq4TreeTest, TheDancerRangesOfTheModuleStayWithinTheSensorsReach) {
    // The module's sensors read 0..500 over the raw range 0..65535.
    const struct {
        int32_t minimum, maximum;
        uint16_t rawMinimum, rawMaximum;
    } rows[] = {{103, 223, 13500, 29228}, {0, 600, 0, 0xFFFF}, {300, 200, 39321, 39321}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.maximum);
        plotter.ReleaseDrivers();
        // Written before Build(), since the dancers are scaled during setup.
        SetParm("Motion.Winder.RangeMin", row.minimum);
        SetParm("Motion.Winder.RangeMax", row.maximum);
        Build(1800);
        const ZRFai& winder = plotter.rolls[PLOTTER::kWinder].dancer;
        EXPECT_EQ(winder.rawMinimum, row.rawMinimum);
        EXPECT_EQ(winder.rawMaximum, row.rawMaximum);
        EXPECT_EQ(winder.rawSpan, row.rawMaximum - row.rawMinimum);
    }
}

TEST_F(Vq4TreeTest, TheDualUnwinderModuleHasTwoDrivesAndNoUnwinderSensorOnTheModule) {
    Build(2500, 2);
    EXPECT_EQ(plotter.vq4.unwinderKind, 2);
    EXPECT_EQ(plotter.vq4.winderKind, 0);
    ASSERT_NE(plotter.unwinderDrvs[0], nullptr);
    ASSERT_NE(plotter.unwinderDrvs[1], nullptr);
    EXPECT_EQ(plotter.unwinderDrvs[0]->name, std::string("Unwinder 1000"));
    EXPECT_EQ(plotter.unwinderDrvs[0]->unitId, 14);
    EXPECT_EQ(plotter.unwinderDrvs[1]->name, std::string("Unwinder 500"));
    EXPECT_EQ(plotter.unwinderDrvs[1]->unitId, 15);
    // Setup leaves the second drive as the active one; the managers' first cycle then follows the
    // selector input.
    EXPECT_EQ(plotter.unwinderDrv, plotter.unwinderDrvs[1]);
    EXPECT_FALSE(HasInput(plotter.ioModuleDrv, "Unwinder sens"));
    EXPECT_TRUE(HasInput(plotter.ioModuleDrv, "Winder sens"));
    EXPECT_TRUE(HasInput(plotter.unwinderDrvs[0], "Selector"));
    // The dancer of the module reads 100 % at raw 0 and 0 % at raw 9500.
    ZRFai& dancer = plotter.rolls[PLOTTER::kUnwinder].dancer;
    // The same raw value is read on two scales. DancerPercent() takes 100 raw counts as one
    // percent and gives 5, while Value() uses the configured end at 9500 and gives 0.
    dancer.raw = 9500;
    EXPECT_NEAR(Vq4Winders::DancerPercent(dancer), 5.0, 1e-9);  // 100 - 9500 / 100
    EXPECT_NEAR(dancer.Value(), 0.0, 1e-9);
}

TEST_F(Vq4TreeTest, WithUsbToCanEveryStandardDeviceIsOnThePcsInterface) {
    const std::array<const char*, 3> arguments = {"KOAfw", "-vq4'16", "-usb2can"};
    // The option must be parsed before Build(), because setup decides by it which interface the
    // devices are created on.
    app.ParseCommandLine(3, arguments.data());
    Build(2500);
    EXPECT_EQ(plotter.directCan, 1);
    for (ZRFdrv* drive :
         {plotter.ioModuleDrv, plotter.xAxisDrv, plotter.unwinderDrv.load(), plotter.winderDrv})
        EXPECT_EQ(Spec(drive).rfind("ixxat_can:", 0), 0u) << drive->name;
    EXPECT_EQ(plotter.overrunThreshold, 0);
}

// Order of callbacks is what matters here: the feeder writes a page button, and the winder's
// manager must see it as a reverse key within the same cycle. Were the manager to run first, the
// roll record would still hold 0 after the single callback cycle run below.
TEST_F(Vq4TreeTest, TheExternalFeederPressesTheWinderReverseKeyForTheRollsInTheSameCycle) {
    SetParm("Options.ExternalFeeder", 1);
    Build(1800);
    EXPECT_TRUE(HasInput(plotter.winderDrv, "Feeder !Ready"));
    ZRFparm::Find("NVram.WinderRollDirection").SetValue(0, false);
    parm::Set(parm::kFeederVacuum, 1);
    // Set by hand because no manager has run yet: the feeder's callback comes before them and must
    // already find the winder's direction marked as unknown.
    control.machineFlags.fetch_or(Vq4Cycles::kFlagWinderDirection);
    plotter.PrepareLoop();
    // The comparison with <= makes one cycle more than the delay, so the callbacks run exactly
    // once before the results are checked.
    for (int k = 0; k <= ZRFauto::kCallbackDelay; ++k) {  // the first cycle that runs the callbacks
        bench.clock.advance(10ms);
        ASSERT_TRUE(plotter.RunCycle());
    }
    plotter.EndLoop();
    EXPECT_EQ(plotter.vq4.pageButtons[Vq4Block::kPageWinderRev], 1);
    EXPECT_EQ(plotter.rolls[PLOTTER::kWinder].jogReverse, 1);  // the winder's manager saw the key
    EXPECT_TRUE(plotter.vq4.dryerFan);                         // the feeder's vacuum
    // No direction learned within 15 s: the key is released and the vacuum switched off.
    plotter.vq4.feederNotReady.value = 1;
    bench.clock.advance(15000ms);
    // Called directly, so that the time-out is judged without the roll managers running as well.
    Vq4Cycles::ExternalFeederCycle(&control.Vq4());
    EXPECT_EQ(plotter.vq4.pageButtons[Vq4Block::kPageWinderRev], 0);
    EXPECT_EQ(parm::Int(parm::kFeederVacuum), 0);
    EXPECT_NE(control.machineFlags & Vq4Cycles::kFlagFeederNotReady, 0u);
}

// ---- The roll managers on simulated drives ----

class Vq4WindersTest : public MachineTest {
  protected:
    // Order counts here: the queue is opened before a manager can post to it, the drives are in
    // place before SetActiveWinder() points at one, and both dancers stand at the set point of 50
    // before the first cycle, so that no limit is hit by accident.
    void SetUp() override {
        MachineTest::SetUp();
        os::ui::mainPanelQueue().open();
        SetParm("Devices.Enable.Unwinder", 1);
        SetParm("Devices.Enable.Winder", 1);
        SetParm("Devices.Enable.IOmodule", 1);
        SetParm("Motion.Unwinder.Type", 1);
        SetParm("Motion.Winder.Type", 1);
        SetParm("Motion.Belt.EncoderResolution", 254.0);  // 10 counts per millimetre
        unwinder = Add(plotter.unwinderDrv);
        winder = Add(plotter.winderDrv);
        belt = Add(plotter.yAxisDrv);
        plotter.SetActiveWinder(plotter.winderDrv);
        for (RollRecord* roll : {&plotter.rolls[PLOTTER::kUnwinder], &plotter.rolls[PLOTTER::kWinder]})
            roll->dancer.SetScale(0, 100, 0xFFFF, 0);
        SetDancer(PLOTTER::kUnwinder, 50);
        SetDancer(PLOTTER::kWinder, 50);
        Direction("NVram.UnwinderRollDirection", 0);
        Direction("NVram.WinderRollDirection", 0);
        // Keeps the reports instead of computing a diameter, so that a test can count them and
        // look at the lengths and pulses passed on.
        control.peers.rollDiameterEstimate = [this](double length, int32_t u, int32_t w) {
            estimates.push_back({length, u, w});
        };
        winders.Prepare();
        // The first call does the work done once per process, such as looking at the winder's
        // motor. Reading the panel commands afterwards throws away whatever it posted, so a test
        // starts from an empty queue.
        Cycle();  // the first call
        PanelCommands();
    }
    void TearDown() override {
        // Closed before the base class takes the rest of the machine down.
        os::ui::mainPanelQueue().close();
        MachineTest::TearDown();
    }
    // The inverse of the scale set in SetUp(): 30 percent gives 70 * 65535 / 100 = 45874.5,
    // rounded to raw 45875. A test can therefore state a dancer in percent and be off by no more
    // than half a raw count.
    void SetDancer(int roll, double percent) {
        plotter.rolls[static_cast<size_t>(roll)].dancer.raw =
            static_cast<uint16_t>(std::lround((100 - percent) * 0xFFFF / 100));
    }
    static void Direction(const char* name, double value) { ZRFparm::Find(name).SetValue(value, false); }
    static double Direction(const char* name) { return ZRFparm::Find(name).Value(); }
    void Cycle(std::chrono::milliseconds later = 0ms) {
        bench.clock.advance(later);
        Vq4Winders::WinderMasterCycle(&winders);
    }
    // Counts over the whole test and is not reset by reading, so a second error shows as 2.
    int Raised(int32_t code) {
        const std::vector<int32_t> codes = app.Codes();
        return static_cast<int>(std::count(codes.begin(), codes.end(), code));
    }
    bool Jogging(ZRFdrv* drive) { return drive->Flag(0, kFlagJog) != 0; }
    // Both rolls learned, printing, in automatic mode and in their windows.
    void EnterAutoWhilePrinting() {
        Direction("NVram.UnwinderRollDirection", 1);
        Direction("NVram.WinderRollDirection", 1);
        plotter.printingOn = true;
        for (int r : {PLOTTER::kWinder, PLOTTER::kUnwinder})
            plotter.rolls[static_cast<size_t>(r)].autoMode = 1;
        Cycle();
        Cycle();
        // 200 steps of 10 ms make two seconds, which leaves a margin over the second that the
        // dancers have to stay in their windows while printing.
        for (int k = 0; k < 200; ++k) Cycle(10ms);  // in the window for a second
        ASSERT_EQ(winders.Unwinder().phase, WinderManager::kAuto);
        ASSERT_EQ(winders.Winder().phase, WinderManager::kAuto);
    }

    // A report concerns one roll; the field of the other roll is then 0, which is how a test tells
    // the two apart.
    struct Estimate {
        double length;
        int32_t unwinder, winder;
    };
    Vq4Winders& winders = control.Winders();
    SimDrive *unwinder = nullptr, *winder = nullptr, *belt = nullptr;
    std::vector<Estimate> estimates;
};

// What is learned is the sign of the key times the sign of the dancer's change: forward with +11
// gives 1, reverse with +11 gives -1, and forward with -11 gives -1 as well. The limit itself is
// not enough, so a change of 10 leaves the direction at 0.
TEST_F(Vq4WindersTest, AnUnwinderHandJogLearnsTheDirectionOnlyFromADancerRiseAboveTen) {
    const struct {
        double rise;
        bool forward;
        double learned;
    } rows[] = {{11, true, 1}, {10, true, 0}, {11, false, -1}, {-11, true, -1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rise);
        // Forgets the result of the previous row; with a direction already stored there would be
        // nothing left to learn.
        Direction("NVram.UnwinderRollDirection", 0);
        SetDancer(PLOTTER::kUnwinder, 40);
        plotter.vq4.ioKeys[row.forward ? Vq4Block::kUnwinderFwd : Vq4Block::kUnwinderRev] = 1;
        Cycle();  // IDLE -> RUN
        Cycle();  // RUN: the dancer is noted, the jog starts
        EXPECT_TRUE(Jogging(unwinder));
        EXPECT_EQ(unwinder->axes[0].jogDirection, row.forward ? 1 : 0);
        // The change is measured from the 40 percent noted when the jog started, not from the set
        // point.
        SetDancer(PLOTTER::kUnwinder, 40 + row.rise);
        Cycle();
        EXPECT_EQ(Direction("NVram.UnwinderRollDirection"), row.learned);
        plotter.vq4.ioKeys[Vq4Block::kUnwinderFwd] = 0;
        plotter.vq4.ioKeys[Vq4Block::kUnwinderRev] = 0;
        Cycle();  // released: the jog stops
        EXPECT_FALSE(Jogging(unwinder));
        Cycle();  // not busy: IDLE
        EXPECT_EQ(winders.Unwinder().phase, WinderManager::kIdle);
    }
    EXPECT_TRUE(log.Contains("UnwinderRollDirection=-1"));
}

// Direction 1 with the reverse key pulls against the roll, and such a jog may run only while the
// dancer is above the set point. It starts at 60 and is stopped at 49, although the key is still
// held.
TEST_F(Vq4WindersTest, AWinderJogAgainstTheLearnedDirectionStopsBelowTheThreshold) {
    Direction("NVram.WinderRollDirection", 1);
    SetDancer(PLOTTER::kWinder, 60);
    plotter.vq4.ioKeys[Vq4Block::kWinderRev] = 1;  // signed direction -1
    Cycle();
    Cycle();
    EXPECT_TRUE(Jogging(winder));
    EXPECT_EQ(winder->axes[0].jogSpeed, 300);
    SetDancer(PLOTTER::kWinder, 49);  // below the set point 50
    Cycle();
    EXPECT_FALSE(Jogging(winder));
    EXPECT_TRUE(log.Contains("Stop for limit reached, winder.direction=1"));
    Cycle();
    // Without this phase the held key would start the jog again in the next cycle.
    EXPECT_EQ(winders.Winder().phase, WinderManager::kWaitEnd2);  // until the key is released
    plotter.vq4.ioKeys[Vq4Block::kWinderRev] = 0;
    Cycle();
    EXPECT_EQ(winders.Winder().phase, WinderManager::kIdle);
    // Starting below the threshold against the roll does not jog at all.
    plotter.vq4.ioKeys[Vq4Block::kWinderRev] = 1;
    Cycle();
    Cycle();
    EXPECT_FALSE(Jogging(winder));
    EXPECT_EQ(winders.Winder().phase, WinderManager::kIdle);
}

// The conflict is settled before the keys reach the roll: its jogForward stays 0, so neither drive
// gets a command.
TEST_F(Vq4WindersTest, KeysOfTwoWindersTogetherDoNothing) {
    SetParm("Devices.Enable.FrontWinder", 1);
    SimDrive* front = Add(plotter.frontWinderDrv);
    plotter.vq4.ioKeys[Vq4Block::kWinderFwd] = 1;
    plotter.vq4.rearKeys[Vq4Block::kFrontWinderFwd] = 1;
    for (int k = 0; k < 3; ++k) Cycle();
    EXPECT_FALSE(Jogging(winder));
    EXPECT_FALSE(Jogging(front));
    EXPECT_EQ(plotter.rolls[PLOTTER::kWinder].jogForward, 0);
    // The front key alone makes the front winder the active one while no direction is learned.
    plotter.vq4.ioKeys[Vq4Block::kWinderFwd] = 0;
    // One cycle makes the choice of the winder and the next one starts the jog. The choice is
    // stored as 2 in the parameter, and the active drive follows it.
    Cycle();
    Cycle();
    EXPECT_EQ(Direction("NVram.WinderActiveMotor"), 2);
    EXPECT_EQ(plotter.activeWinderDrv, plotter.frontWinderDrv);
    EXPECT_TRUE(Jogging(front));
    EXPECT_FALSE(Jogging(winder));
}

// The flag needs more than 300 to be set and less than 250 to clear. The steps build on one
// another: 251 keeps the flag set by 301, 249 clears it, and 280, between the limits, then leaves
// it clear.
TEST_F(Vq4WindersTest, AFullWinderSetsItsFlagWhichClearsOnlyFiftyMillimetresBelowTheMaximum) {
    RollRecord& roll = plotter.rolls[PLOTTER::kWinder];
    roll.maxDiameter = 300;
    // Raw value and diameter are the same number here, so the steps are not blurred by rounding.
    roll.diameter.SetScale(0, 0, 1000, 1000);
    const struct {
        int diameter;
        bool full;
    } steps[] = {{300, false}, {301, true}, {260, true}, {251, true}, {249, false}, {280, false}};
    for (const auto& step : steps) {
        roll.diameter.SetValue(step.diameter);
        Cycle();
        EXPECT_EQ((control.machineFlags & Vq4Winders::kFlagWinderFull) != 0, step.full) << step.diameter;
    }
}

// An episode begins when the dancer is at or below 10 percent and ends when it is above. Five
// cycles at 9 raise one error; 12 ends the episode, and 10, which already counts as reached,
// raises the second.
TEST_F(Vq4WindersTest, DancerLimitErrorsWhilePrintingComeOncePerEpisode) {
    Direction("NVram.UnwinderRollDirection", 1);
    Direction("NVram.WinderRollDirection", 1);
    plotter.printingOn = true;
    SetDancer(PLOTTER::kUnwinder, 9);  // the lower limit is 10 %
    for (int k = 0; k < 5; ++k) Cycle(10ms);
    EXPECT_EQ(Raised(Vq4Winders::kErrUnwinder), 1);
    SetDancer(PLOTTER::kUnwinder, 12);
    Cycle();
    SetDancer(PLOTTER::kUnwinder, 10);
    for (int k = 0; k < 3; ++k) Cycle(10ms);
    EXPECT_EQ(Raised(Vq4Winders::kErrUnwinder), 2);
    EXPECT_EQ(Raised(Vq4Winders::kErrWinder), 0);
    // An unlearned winder raises nothing.
    Direction("NVram.WinderRollDirection", 0);
    SetDancer(PLOTTER::kWinder, 5);
    Cycle();
    EXPECT_EQ(Raised(Vq4Winders::kErrWinder), 0);
}

// Which roll can stop the belt depends on the direction of the jog: forward it is the unwinder,
// backward the winder. Stopping needs just the dancer at its limit, while the error also needs a
// learned direction.
TEST_F(Vq4WindersTest, TheBeltJogStopsAtTheRollsLowerLimit) {
    Direction("NVram.UnwinderRollDirection", 1);
    belt->Jog(0, true, 1, 100, kKeep, kKeep);  // forward: the unwinder gives the media
    SetDancer(PLOTTER::kUnwinder, 10);
    Cycle();
    EXPECT_FALSE(Jogging(belt));
    EXPECT_TRUE(log.Contains("Unwinder limit reached!"));
    // Reading the commands also empties the queue, so the check after the three cycles sees new
    // posts only.
    EXPECT_EQ(PanelCommands(), (std::vector<Posted>{{panel_code::kMediaFeedStop, 0}}));
    EXPECT_EQ(Raised(Vq4Winders::kErrUnwinder), 1);
    // A drive still ramping down keeps its jog flag a while: the stop is reported once.
    belt->SetFlag(0, kFlagJog, 1);
    for (int k = 0; k < 3; ++k) Cycle(10ms);
    EXPECT_EQ(Raised(Vq4Winders::kErrUnwinder), 1);
    EXPECT_TRUE(PanelCommands().empty());
    // The flag has to be taken back, otherwise the backward jog below would look like the
    // continuation of the stopped one.
    belt->SetFlag(0, kFlagJog, 0);
    // Backward the winder's dancer counts; an unlearned winder stops the belt without an error.
    belt->Jog(0, true, 0, 100, kKeep, kKeep);
    SetDancer(PLOTTER::kWinder, 3);
    Cycle();
    EXPECT_FALSE(Jogging(belt));
    EXPECT_TRUE(log.Contains("Winder limit reached!"));
    EXPECT_EQ(Raised(Vq4Winders::kErrWinder), 0);
}

// The mode change ends when both rolls have reached automatic mode, not when the first one has:
// the winder stands at its set point and gets there at once, while the event stays unset until the
// unwinder follows.
TEST_F(Vq4WindersTest, AutomaticModeReachesTheWindowAndEndsTheModeChange) {
    Direction("NVram.UnwinderRollDirection", 1);
    Direction("NVram.WinderRollDirection", -1);
    auto done = control.Executor().Event(CMD_UW_SETOPMODE);
    // An event left set from before would make the change look finished at once.
    done->reset();
    SetDancer(PLOTTER::kUnwinder, 30);
    SetDancer(PLOTTER::kWinder, 50);
    for (int r : {PLOTTER::kWinder, PLOTTER::kUnwinder, PLOTTER::kFeeder})
        plotter.rolls[static_cast<size_t>(r)].autoMode = 1;
    Cycle();  // IDLE -> ENTER AUTO
    Cycle();  // ENTER AUTO: the jog starts at speed 0
    EXPECT_TRUE(Jogging(unwinder));
    EXPECT_EQ(unwinder->axes[0].jogAcceleration, 65000);
    EXPECT_EQ(winder->axes[0].jogAcceleration, 40000);
    // From here on time must pass, since the controller works in steps of 10 ms and a cycle at the
    // same instant would change no speed.
    Cycle(10ms);  // the winder is in its window at once; the unwinder is 20 % away
    EXPECT_EQ(winders.Winder().phase, WinderManager::kAuto);
    EXPECT_EQ(winders.Unwinder().phase, WinderManager::kWaitAuto);
    EXPECT_FALSE(done->isSet());
    // Every 10 ms the controller turns the unwinder to pay media out until the dancer rises.
    Cycle(10ms);
    Cycle(10ms);
    EXPECT_GT(unwinder->axes[0].jogSpeed, 0);
    // 45 is 5 from the set point of 50 and thus inside; the 30 from before was 20 away.
    SetDancer(PLOTTER::kUnwinder, 45);  // inside the window of 10 outside printing
    Cycle(10ms);
    Cycle(10ms);
    EXPECT_EQ(winders.Unwinder().phase, WinderManager::kAuto);
    EXPECT_TRUE(done->isSet());
    // Once in automatic mode the controller works with the gain of the unwinder's parameter.
    EXPECT_DOUBLE_EQ(winders.Unwinder().pid.kp, ZRFparm::Find("Motion.UnwinderWide.Kp").Value());
    // Clearing the flags stops the rolls and ends the change again.
    done->reset();
    for (int r : {PLOTTER::kWinder, PLOTTER::kUnwinder, PLOTTER::kFeeder})
        plotter.rolls[static_cast<size_t>(r)].autoMode = 0;
    Cycle(10ms);
    EXPECT_FALSE(Jogging(unwinder));
    EXPECT_FALSE(Jogging(winder));
    EXPECT_TRUE(done->isSet());
    EXPECT_EQ(Raised(Vq4Winders::kErrUnwinder), 0);
}

// Any stored value other than 0 must act as its sign. If the number itself were multiplied in, a
// stored 2 would turn the roll twice as fast as a stored 1.
TEST_F(Vq4WindersTest, AStoredRollDirectionTurnsTheRollsByItsSignOnly) {
    SetDancer(PLOTTER::kUnwinder, 30);  // 20 % from the set point: the unwinder keeps searching
    // The same search with each stored value: the speed the controller gives, by the sign.
    const auto search = [&](double stored) {
        Direction("NVram.UnwinderRollDirection", stored);
        plotter.rolls[PLOTTER::kUnwinder].autoMode = 1;
        Cycle();  // IDLE -> ENTER AUTO
        Cycle();  // ENTER AUTO
        for (int k = 0; k < 3; ++k) Cycle(10ms);
        const int32_t speed = unwinder->axes[0].jogSpeed;
        // Leaving automatic mode brings the manager back to idle, so that the next search begins
        // from the same state.
        plotter.rolls[PLOTTER::kUnwinder].autoMode = 0;
        Cycle(10ms);  // back to IDLE
        return speed;
    };
    search(1);  // the controller's timers settle into the same rhythm for every search
    // The speed found here is the yardstick for the two stored values below; if it were 0, the
    // comparisons with it and with its negative would prove nothing.
    const int32_t learned = search(1);
    ASSERT_NE(learned, 0);
    EXPECT_EQ(search(2), learned);
    EXPECT_EQ(search(-2), -learned);
}

// The steps after the start of the time-out add up to 5000 + 1 + 10 + 4980 = 9991 ms, still
// without an error, and the last 20 ms bring them to 10011. Had the short return to 50 restarted
// the time, less than 5 s would have passed and the mode would still be on.
TEST_F(Vq4WindersTest, ADancerOutsideItsWindowForTenSecondsDropsAutomaticMode) {
    Direction("NVram.UnwinderRollDirection", 1);
    Direction("NVram.WinderRollDirection", 1);
    SetDancer(PLOTTER::kUnwinder, 20);
    plotter.rolls[PLOTTER::kUnwinder].autoMode = 1;
    Cycle();
    Cycle();
    Cycle();  // the time-out starts at the first cycle outside
    Cycle(5000ms);
    SetDancer(PLOTTER::kUnwinder, 50);
    Cycle(1ms);  // inside for a moment: the time-out is not restarted
    SetDancer(PLOTTER::kUnwinder, 20);
    Cycle(10ms);
    EXPECT_TRUE(log.Contains("Unwinder OUT OF THE WINDOW (delta=10)"));
    Cycle(4980ms);
    EXPECT_EQ(Raised(Vq4Winders::kErrUnwinder), 0);
    Cycle(20ms);
    EXPECT_EQ(Raised(Vq4Winders::kErrUnwinder), 1);
    // Only the roll's own flag is cleared by the manager, which then stops the drive and returns
    // to idle; the panel is told to stop the feed.
    EXPECT_EQ(plotter.rolls[PLOTTER::kUnwinder].autoMode, 0);
    EXPECT_FALSE(Jogging(unwinder));
    EXPECT_EQ(winders.Unwinder().phase, WinderManager::kIdle);
    EXPECT_EQ(PanelCommands(), (std::vector<Posted>{{panel_code::kMediaFeedStop, 0}}));
}

// Both dancers are 30 away from their set points, so neither roll can reach its window. Taking the
// flags back in that state is an ordinary stop: it must not be treated like the time-out, which
// raises an error and posts a feed stop.
TEST_F(Vq4WindersTest, AFeedStoppedWhileTheRollsSearchTheirSetPointEndsWithoutAnError) {
    Direction("NVram.UnwinderRollDirection", 1);
    Direction("NVram.WinderRollDirection", 1);
    auto done = control.Executor().Event(CMD_UW_SETOPMODE);
    SetDancer(PLOTTER::kUnwinder, 20);
    SetDancer(PLOTTER::kWinder, 80);
    for (int r : {PLOTTER::kWinder, PLOTTER::kUnwinder}) plotter.rolls[static_cast<size_t>(r)].autoMode = 1;
    Cycle();
    Cycle();
    Cycle(10ms);
    ASSERT_EQ(winders.Unwinder().phase, WinderManager::kWaitAuto);
    ASSERT_EQ(winders.Winder().phase, WinderManager::kWaitAuto);
    // Reset after the search has begun, so that the event found set below comes from the cancelled
    // search.
    done->reset();
    for (int r : {PLOTTER::kWinder, PLOTTER::kUnwinder}) plotter.rolls[static_cast<size_t>(r)].autoMode = 0;
    Cycle(10ms);
    EXPECT_EQ(winders.Unwinder().phase, WinderManager::kIdle);
    EXPECT_EQ(winders.Winder().phase, WinderManager::kIdle);
    EXPECT_FALSE(Jogging(unwinder));
    EXPECT_FALSE(Jogging(winder));
    EXPECT_TRUE(done->isSet());
    EXPECT_EQ(Raised(Vq4Winders::kErrUnwinder), 0);
    EXPECT_EQ(Raised(Vq4Winders::kErrWinder), 0);
    EXPECT_TRUE(PanelCommands().empty());
}

// A stop of the belt is turned into one report per roll: the belt's way in millimetres and the
// roll's pulses since the last stop. Counters may pass their 32-bit ends in between, and the
// differences must still come out right.
TEST_F(Vq4WindersTest, WhilePrintingTheRollsStopWithTheBeltAndTheirDiametersAreEstimatedOncePerStop) {
    EnterAutoWhilePrinting();
    // The belt moves 100 mm (1000 counts); the unwinder turns 20000 counts, the winder 30000; from
    // positions where the counters wrap too.
    constexpr int32_t kTop = std::numeric_limits<int32_t>::max(),
                      kBottom = std::numeric_limits<int32_t>::min();
    // In the second row all three counters wrap: belt and unwinder pass the top on their way up,
    // and the winder passes the bottom on its way down.
    const struct {
        int32_t belt, unwinder, winder;
    } origins[] = {{0, 0, 0}, {kTop - 499, kTop - 9999, kBottom + 10000}};
    for (const auto& at : origins) {
        SCOPED_TRACE(at.belt);
        estimates.clear();
        belt->axes[0].actualPosition = at.belt;
        unwinder->axes[0].actualPosition = at.unwinder;
        winder->axes[0].actualPosition = at.winder;
        // Moving the simulated positions to the row's origin is a jump that no roll made. One
        // cycle outside printing takes them over as the new starting points, so the jump enters no
        // estimate.
        plotter.printingOn = false;  // outside printing the rolls take the positions as they are
        Cycle(10ms);
        plotter.printingOn = true;
        belt->Jog(0, true, 1, 100, kKeep, kKeep);
        belt->axes[0].reserved = 100;
        Cycle(10ms);
        // The sum is formed in unsigned arithmetic because signed overflow is undefined in C++;
        // converted back, kTop - 499 plus 1000 becomes a value near the negative end, as a real
        // counter would show.
        belt->axes[0].actualPosition = static_cast<int32_t>(static_cast<uint32_t>(at.belt) + 1000u);
        unwinder->axes[0].actualPosition = static_cast<int32_t>(static_cast<uint32_t>(at.unwinder) + 20000u);
        // The winder counts downwards, yet 30000 is expected below: the report carries the amount
        // of turning and not its sign.
        winder->axes[0].actualPosition = static_cast<int32_t>(static_cast<uint32_t>(at.winder) - 30000u);
        belt->Jog(0, false, kKeep, kKeep, kKeep, kKeep);
        belt->axes[0].reserved = 0;
        // Several cycles at standstill must not repeat the report, hence exactly two estimates.
        for (int k = 0; k < 5; ++k) Cycle(10ms);
        EXPECT_EQ(unwinder->axes[0].jogSpeed, 0);
        EXPECT_EQ(winder->axes[0].jogSpeed, 0);
        ASSERT_EQ(estimates.size(), 2u);
        // The order in which the rolls report is left open; the field that is not 0 tells whose
        // estimate it is.
        const Estimate unwound = estimates[0].unwinder != 0 ? estimates[0] : estimates[1];
        const Estimate wound = estimates[0].winder != 0 ? estimates[0] : estimates[1];
        // 1000 counts at 10 counts per millimetre.
        EXPECT_DOUBLE_EQ(unwound.length, 100.0);
        EXPECT_EQ(unwound.unwinder, 20000);
        EXPECT_EQ(wound.winder, 30000);
    }
}

TEST_F(Vq4WindersTest, WhilePrintingTheControllersRestDuringTheBeltsStops) {
    // An integrating controller would wind up on the dancer's error while the rolls stand, and the
    // first speed after the stop would then jerk the media.
    SetParm("Motion.UnwinderWide.Ki", 0.01);
    SetParm("Motion.WinderWide.Ki", 0.01);
    EnterAutoWhilePrinting();
    SetDancer(PLOTTER::kUnwinder, 30);
    SetDancer(PLOTTER::kWinder, 70);
    // Read after the dancers were moved but before a cycle ran, so any integration during the stop
    // would show as a difference.
    const double unwinderBefore = winders.Unwinder().pid.integralTerm;
    const double winderBefore = winders.Winder().pid.integralTerm;
    for (int k = 0; k < 400; ++k) Cycle(5ms);  // two seconds of standing belt
    EXPECT_EQ(unwinder->axes[0].jogSpeed, 0);
    EXPECT_EQ(winder->axes[0].jogSpeed, 0);
    EXPECT_DOUBLE_EQ(winders.Unwinder().pid.integralTerm, unwinderBefore);
    EXPECT_DOUBLE_EQ(winders.Winder().pid.integralTerm, winderBefore);
    // Once the belt moves the controllers follow the dancers again.
    belt->Jog(0, true, 1, 100, kKeep, kKeep);
    // One step of 5 ms is enough: the integral term changes again and the unwinder gets a speed at
    // once.
    Cycle(5ms);
    EXPECT_NE(winders.Unwinder().pid.integralTerm, unwinderBefore);
    EXPECT_NE(unwinder->axes[0].jogSpeed, 0);
}

// The gear depends on the motor and, for some motors, on the width: with the same motor 2300 gives
// 30 and 3200 gives 45. The last row is a motor without an entry, which keeps the gear 40 and the
// current limit 3700 that were there before.
TEST_F(Vq4WindersTest, TheWindersMotorSetsItsGearOnTheFirstCycleOfTheProcess) {
    const struct {
        const char* motor;
        int width;
        double gear;
        int32_t currentLimit;
    } rows[] = {{"BMI0703P16A", 2500, 30, 3700},
                {"BMI1002P16A", 2300, 30, 4300},
                {"BMI1002P32A", 2301, 45, 4300},
                {"BMI1002P16A", 3200, 45, 4300},
                {"SH31001P12A", 2500, 40, 3700}};  // another motor keeps the gear
    for (const auto& row : rows) {
        SCOPED_TRACE(row.motor);
        SetParm("Motion.Carriage.PrintingWidth", row.width);
        winder->texts["MotorType"] = row.motor;
        winder->axes[0].custom[kLxmCurrentLimit] = 3700;
        RollRecord& roll = plotter.rolls[PLOTTER::kWinder];
        roll.gearRatio = 40;
        // The mark of the first cycle lives in the manager object, and the fixture's own has
        // already spent it in SetUp(). A new object therefore looks at the motor again.
        Vq4Winders fresh(control);  // a new process
        Vq4Winders::WinderMasterCycle(&fresh);
        EXPECT_EQ(roll.gearRatio, row.gear);
        // Pulses per turn have to follow the gear, also when it was not replaced: 32768 * 30 =
        // 983040, and with the kept gear 32768 * 40 = 1310720.
        EXPECT_EQ(roll.pulsesPerTurn, static_cast<int32_t>(32768 * row.gear));
        EXPECT_EQ(winder->axes[0].custom[kLxmCurrentLimit], row.currentLimit);
        EXPECT_TRUE(log.Contains("Plotter.Winder.GearRatio=" + std::to_string(static_cast<int>(row.gear))));
        // A restart of machine control keeps what the first cycle found.
        winder->texts["MotorType"] = "BMI0703P16A";
        roll.gearRatio = 40;
        Vq4Winders::WinderMasterCycle(&fresh);
        EXPECT_EQ(roll.gearRatio, 40);
    }
}

// The limit itself counts as near: 116 is clear and 115 is flagged. A diameter of 0 means that
// none was measured, so it must clear the flag instead of passing for an empty roll.
TEST_F(Vq4WindersTest, TheNearEndOfTheUnwinderIsFlaggedAndAnnouncedOnceDuringAJob) {
    SetParm("Settings.Unwinder.NearEndDiameter", 115);
    ZRFai& diameter = plotter.rolls[PLOTTER::kUnwinder].diameter;
    const auto nearEnd = [&] { return (control.machineFlags & Vq4Winders::kFlagNearEnd) != 0; };
    jobState = JOB_PRINTING;
    diameter.SetValue(116);
    Cycle();
    EXPECT_FALSE(nearEnd());
    diameter.SetValue(115);
    Cycle();
    // The second cycle at the same diameter must not post the command again.
    Cycle();
    EXPECT_TRUE(nearEnd());
    EXPECT_EQ(PanelCommands(), (std::vector<Posted>{{panel_code::kPauseAndPark, 0}}));
    diameter.SetValue(0);  // no diameter measured
    Cycle();
    EXPECT_FALSE(nearEnd());
    // Outside a job the flag still follows the diameter, but there is nothing to park, so no
    // command is posted.
    jobState = JOB_IDLE;
    diameter.SetValue(90);
    Cycle();
    EXPECT_TRUE(nearEnd());
    EXPECT_TRUE(PanelCommands().empty());
    SetParm("Settings.Unwinder.NearEndDiameter", 0);  // off
    Cycle();
    EXPECT_FALSE(nearEnd());
}

// A dancer above 90 percent is taken as the end of the media. The rolls are forgotten in either
// case, with directions and diameters back to 0, while leaving remote mode, aborting and setting
// the media-end flag belong to a running job.
TEST_F(Vq4WindersTest, ADancerAboveItsUpperLimitEndsTheMediaAndForgetsTheRoll) {
    int aborts = 0;
    control.peers.abortJob = [&] { ++aborts; };
    const struct {
        // The row without a job comes first, so the log cannot yet hold the media-end message when
        // its absence is checked.
        bool job;  // a remote job prints
    } rows[] = {{false}, {true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.job);
        aborts = 0;
        // Flags of the previous row would otherwise be taken for results of this one.
        control.machineFlags = 0;
        if (row.job) control.EnterRemoteMode();
        jobState = row.job ? JOB_PRINTING : JOB_IDLE;
        Direction("NVram.UnwinderRollDirection", 1);
        Direction("NVram.WinderRollDirection", -1);
        for (int r : {PLOTTER::kWinder, PLOTTER::kUnwinder})
            plotter.rolls[static_cast<size_t>(r)].diameter.SetValue(300);
        SetDancer(PLOTTER::kUnwinder, 90);  // at the limit: not above it
        Cycle();
        EXPECT_EQ(Direction("NVram.UnwinderRollDirection"), 1);
        SetDancer(PLOTTER::kUnwinder, 95);
        SetDancer(PLOTTER::kWinder, 95);
        Cycle();
        EXPECT_EQ(Direction("NVram.UnwinderRollDirection"), 0);
        EXPECT_EQ(Direction("NVram.WinderRollDirection"), 0);
        EXPECT_EQ(plotter.rolls[PLOTTER::kUnwinder].diameter.Value(), 0);
        EXPECT_EQ(plotter.rolls[PLOTTER::kWinder].diameter.Value(), 0);
        EXPECT_EQ(control.IsRemoteMode(), false);
        EXPECT_EQ(aborts, row.job ? 1 : 0);
        EXPECT_EQ((control.machineFlags & Vq4Winders::kFlagMediaEnd) != 0, row.job);
        EXPECT_EQ(log.Contains("EnterLocalMode due to media end"), row.job);
        // Both rolls now read as not learned.
        EXPECT_NE(control.machineFlags & Vq4Winders::kFlagUnwinderDirection, 0u);
        EXPECT_NE(control.machineFlags & Vq4Winders::kFlagWinderDirection, 0u);
        // Back to the set point, since a dancer left at 95 would already be above the limit when
        // the next row checks the case of 90.
        SetDancer(PLOTTER::kUnwinder, 50);
        SetDancer(PLOTTER::kWinder, 50);
    }
}

// A change of the selector acts in two stages. Remote mode, the learned direction, automatic mode
// and the diameter sensor change at once; the active drive is exchanged later, when neither belt
// nor unwinder jogs, because otherwise a turning drive would be left without its manager.
TEST_F(Vq4WindersTest, TheDualUnwinderSwitchesOnlyOnceBeltAndUnwinderStand) {
    SetParm("Options.BuiltinWinderUnwinder", 2);
    plotter.vq4.unwinderKind = 2;
    // The fixture's simulated unwinder becomes the first of the pair and a new one the second.
    plotter.unwinderDrvs[0] = plotter.unwinderDrv;
    SimDrive* second = Add(plotter.unwinderDrvs[1]);
    plotter.vq4.unwinderDiameters[0].raw = 400;
    plotter.vq4.unwinderDiameters[1].raw = 250;
    StoreFlag(plotter.vq4.selector.value, 1);  // the first unwinder
    Direction("NVram.WinderRollDirection", 1);
    SetParm("Status.FeederVacuum", 1);
    // The fixture's manager had its first cycle before the pair existed, so the first choice by
    // the selector needs a new one.
    Vq4Winders dual(control);  // a new process: its first cycle
    const auto cycle = [&] {
        bench.clock.advance(10ms);
        Vq4Winders::WinderMasterCycle(&dual);
    };
    // The first choice counts as a change of roll as well: the winder's direction is forgotten,
    // the feeder's vacuum goes off and the diameter comes from the first sensor, raw 400.
    cycle();
    EXPECT_EQ(plotter.unwinderDrv, plotter.unwinderDrvs[0]);
    EXPECT_EQ(Direction("NVram.WinderRollDirection"), 0);
    EXPECT_EQ(ZRFparm::Find("Status.FeederVacuum").Value(), 0);
    EXPECT_EQ(plotter.rolls[PLOTTER::kUnwinder].diameter.Raw(), 400);

    // While printing the selector moves to the second unwinder.
    control.EnterRemoteMode();
    Direction("NVram.UnwinderRollDirection", 1);
    plotter.rolls[PLOTTER::kUnwinder].autoMode = 1;
    belt->Jog(0, true, 1, 100, kKeep, kKeep);
    unwinder->Jog(0, true, 1, 100, kKeep, kKeep);
    StoreFlag(plotter.vq4.selector.value, 0);
    cycle();
    EXPECT_FALSE(control.IsRemoteMode());
    EXPECT_EQ(Direction("NVram.UnwinderRollDirection"), 0);
    EXPECT_EQ(plotter.rolls[PLOTTER::kUnwinder].autoMode, 0);
    EXPECT_EQ(plotter.rolls[PLOTTER::kUnwinder].diameter.Raw(), 250);  // the selected sensor at once
    for (int k = 0; k < 5; ++k) cycle();
    EXPECT_EQ(plotter.unwinderDrv, plotter.unwinderDrvs[0]);  // the belt still jogs
    belt->Jog(0, false, kKeep, kKeep, kKeep, kKeep);
    // Dropping automatic mode may have stopped this drive, so it is jogged again. The belt now
    // stands and the unwinder alone holds back the exchange.
    unwinder->Jog(0, true, 1, 100, kKeep, kKeep);
    cycle();
    EXPECT_EQ(plotter.unwinderDrv, plotter.unwinderDrvs[0]);  // the first unwinder still jogs
    EXPECT_FALSE(log.Contains("Dual unwinder switch to 1 "));
    unwinder->Jog(0, false, kKeep, kKeep, kKeep, kKeep);
    cycle();
    EXPECT_EQ(plotter.unwinderDrv, second);
    EXPECT_TRUE(log.Contains("Dual unwinder switch to 1 "));
}

// Divisors that can be 0 in practice are set to 0 here: the span of a dancer, the unwinder's top
// speed and the belt's gear ratio.
TEST_F(Vq4WindersTest, ZeroSpansAndTopSpeedsAreGuarded) {
    ZRFai dancer;
    dancer.SetRawRange(5000, 5000);  // equal ends
    dancer.raw = 0xFFFF;
    // With equal ends there is no percentage to compute; the result is fixed at 100 instead of
    // infinity or NaN.
    EXPECT_DOUBLE_EQ(Vq4Winders::DancerPercent(dancer), 100.0);
    // A big-roll unwinder whose drive reports no top speed jogs at a finite speed.
    SetParm("Options.BuiltinWinderUnwinder", 1);
    plotter.vq4.unwinderKind = 1;
    plotter.rolls[PLOTTER::kUnwinder].maxDriveSpeed = 0;
    plotter.yAxis.beltGearRatio = 0;
    Direction("NVram.UnwinderRollDirection", 1);
    plotter.rolls[PLOTTER::kUnwinder].autoMode = 1;
    // Three seconds in automatic mode let the feed factor and the controller's output be computed
    // many times; an unguarded division by one of the zeros would show as infinity or NaN below.
    for (int k = 0; k < 300; ++k) Cycle(10ms);
    EXPECT_TRUE(std::isfinite(winders.Unwinder().pid.kf));
    EXPECT_TRUE(std::isfinite(winders.Unwinder().pid.output));
}

// ---- The I/O module's callbacks ----

class Vq4CyclesTest : public Vq4WindersTest {
  protected:
    void Step(void (*callback)(void*), std::chrono::milliseconds later = 0ms) {
        bench.clock.advance(later);
        callback(&control.Vq4());
    }
};

// With the vacuum requested, power p opens the first p + 1 zones: 0 gives one, 1 gives two and 2
// gives three. Without the request all zones stay closed, whatever the power.
TEST_F(Vq4CyclesTest, TheVacuumPowerLevelChoosesTheRowOfZones) {
    const struct {
        int levels, power;
        uint8_t vacuum;
        std::array<uint8_t, 5> zones;
    } rows[] = {{3, 1, 0, {0, 0, 0, 0, 0}},
                {3, 1, 1, {1, 1, 0, 0, 0}},
                {5, 2, 1, {1, 1, 1, 0, 0}},
                {5, 0, 1, {1, 0, 0, 0, 0}}};
    for (const auto& row : rows) {
        SetParm("Settings.VacuumPlate.Power", row.power);
        plotter.vq4.vacuumLevels = row.levels;
        plotter.requests.vacuum = row.vacuum;
        Step(Vq4Cycles::VacuumZonesCycle);
        for (size_t z = 0; z < 5; ++z)
            EXPECT_EQ(plotter.vq4.zones[z], row.zones[z]) << row.levels << " " << z;
    }
}

// The key is judged when it is released or when 2 s are over, whichever comes first: released
// after 500 ms it posts the forward command, held for 1999 + 2 = 2001 ms it posts the other one
// without waiting for the release.
TEST_F(Vq4CyclesTest, AShortPressStartsAFeedAndALongOneAContinuousFeed) {
    auto& key = plotter.vq4.ioKeys[Vq4Block::kMediaFwd];
    key = 1;
    Step(Vq4Cycles::MediaMoveCycle);
    Step(Vq4Cycles::MediaMoveCycle, 500ms);
    key = 0;
    Step(Vq4Cycles::MediaMoveCycle);
    EXPECT_EQ(PanelCommands(), (std::vector<Posted>{{panel_code::kMediaFeedForward, 1}}));
    Step(Vq4Cycles::MediaMoveCycle);  // no feed running: back to IDLE
    key = 1;
    Step(Vq4Cycles::MediaMoveCycle);  // IDLE -> PRESSED
    Step(Vq4Cycles::MediaMoveCycle);  // the 2 s start
    Step(Vq4Cycles::MediaMoveCycle, 1999ms);
    EXPECT_TRUE(PanelCommands().empty());
    Step(Vq4Cycles::MediaMoveCycle, 2ms);
    EXPECT_EQ(PanelCommands(), (std::vector<Posted>{{panel_code::kMediaFeedReverse, 1}}));
    // The phase holds here until the key is let go, so the release that follows is not taken for a
    // short press.
    EXPECT_EQ(control.Vq4().MediaMovePhase(), Vq4Cycles::kWaitRelease);
}

TEST_F(Vq4CyclesTest, WithTheAlternativeRestoreTheHaltKeysHaltAndRestoreTheMachine) {
    SetParm("Options.EnableTUVAltRestore", 1);
    int32_t status = ST_INIT_REQUIRED;
    std::vector<int32_t> set;
    // The status is fed back: what the cycle sets is what it reads next time. With a fixed status
    // the held halt key would halt the machine again in each cycle, and the list would grow.
    control.peers.machineStatus = [&] { return status; };
    control.Lifecycle().host.setStatus = [&](int32_t s) {
        set.push_back(s);
        status = s;
    };
    auto& keys = plotter.vq4.ioKeys;
    keys[Vq4Block::kHaltKey] = 0;  // pressed: the key is active low
    Step(Vq4Cycles::MediaMoveCycle);
    EXPECT_TRUE(set.empty());  // not before the machine is initialised
    status = ST_RUNNING;
    Step(Vq4Cycles::MediaMoveCycle);
    Step(Vq4Cycles::MediaMoveCycle);
    EXPECT_EQ(set, std::vector<int32_t>{ST_HALT_STATUS});
    // Both keys change together: the halt key is let go, which is 1, and the restore key is
    // pressed, which is 1 too. The halt key alone is active low.
    keys[Vq4Block::kHaltKey] = 1;
    keys[Vq4Block::kRestoreHalt] = 1;
    plotter.haltInput = 1;  // the emergency circuit still open: no restore
    Step(Vq4Cycles::MediaMoveCycle);
    EXPECT_EQ(set.size(), 1u);
    plotter.haltInput = 0;
    Step(Vq4Cycles::MediaMoveCycle);
    EXPECT_EQ(set, (std::vector<int32_t>{ST_HALT_STATUS, ST_RUNNING}));
}

// This error is raised once for good: unlike the dancer errors, a recovery in between does not
// make it ready to be raised again.
TEST_F(Vq4CyclesTest, ThePhasesErrorIsRaisedOnce) {
    plotter.vq4.phasesOk.value = 0;
    for (int k = 0; k < 3; ++k) Step(Vq4Cycles::PhasesCheckCycle);
    plotter.vq4.phasesOk.value = 1;
    Step(Vq4Cycles::PhasesCheckCycle);
    plotter.vq4.phasesOk.value = 0;
    Step(Vq4Cycles::PhasesCheckCycle);
    EXPECT_EQ(Raised(Vq4Cycles::kErrPhases), 1);
}

TEST_F(Vq4CyclesTest, TheDryerHeaterIsOnForItsPowerShareOfThirtySeconds) {
    SetParm("Options.EnableDryer", 1);
    plotter.requests.dryer = 1;
    for (const DryerShare& row : kDryerShares) {
        SCOPED_TRACE(row.power);
        // Starts afresh with each row, as it collects whether the fan ran at some time in the
        // counted span. The fan must run for any power other than 0, even if the heater is off for
        // most of the period.
        bool fan = false;  // in the counted minute
        const int on = DryerSecondsOn(
            row.power, [&] { Step(Vq4Cycles::DryerIrCycle, 1000ms); },
            [&]() -> bool {
                fan = fan || plotter.vq4.dryerFan;
                return plotter.vq4.dryerHeater;
            });
        EXPECT_EQ(on, row.onSeconds);
        EXPECT_EQ(fan, row.power != 0);
    }
    // A thermal switch stops the heater and reports once per opening.
    plotter.requests.dryerInputs[1].value = 1;
    // 40 s cover more than one period of 30 s, so the start of a new period must neither switch
    // the heater on again nor repeat the error.
    for (int s = 0; s < 40; ++s) Step(Vq4Cycles::DryerIrCycle, 1000ms);
    EXPECT_FALSE(plotter.vq4.dryerHeater);
    EXPECT_EQ(Raised(Vq4Cycles::kErrDryer), 1);
}

TEST_F(Vq4CyclesTest, TheInfraredLampsRunOnFifteenSecondsAfterPrintingAndComplainEverySecond) {
    SetParm("Options.EnableIRlamps", 1);
    // The demand is a percentage: 40 gives 40 * 65535 / 100 = 26214 at the output.
    plotter.vq4.irPower.SetScale(0, 0, 100, 0xFFFF);
    plotter.unitSettings.irPower = 40;
    plotter.printingOn = true;
    plotter.requests.irLamps = 1;
    plotter.requests.irLampInput.value = 1;
    Step(Vq4Cycles::DryerIrCycle);
    EXPECT_TRUE(plotter.vq4.irEnable);
    EXPECT_EQ(plotter.vq4.irPower.Raw(), 40 * 0xFFFF / 100);
    plotter.printingOn = false;
    // The end of printing takes the power away at once, while the enable output runs on; this step
    // is where its 15 s begin.
    Step(Vq4Cycles::DryerIrCycle);
    EXPECT_EQ(plotter.vq4.irPower.Raw(), 0);
    Step(Vq4Cycles::DryerIrCycle, 14999ms);
    EXPECT_TRUE(plotter.vq4.irEnable);
    // The run-on is at 14999 ms, so the lamps are still enabled and the missing input counts as a
    // fault. The step of 1000 ms after it also ends the run-on, which is why the enable output is
    // off at the end.
    plotter.requests.irLampInput.value = 0;  // the lamps fail while enabled
    Step(Vq4Cycles::DryerIrCycle);
    Step(Vq4Cycles::DryerIrCycle, 1000ms);
    EXPECT_EQ(Raised(Vq4Cycles::kErrIrLamps), 1);
    EXPECT_FALSE(plotter.vq4.irEnable);
}

}  // namespace
