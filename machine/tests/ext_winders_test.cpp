// The external unwinder and winder managers on simulated time with plain drives: the drive speed of a
// media speed, direction learning, the refused jog, automatic mode and its time-out, the dancer limits,
// the media end of a remote job, the status and link cycles of the foreign units, and the guards
// against a roll without diameter or a belt without top speed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "devices/tests/device_fixture.h"
#include "machine/model/plotter.h"
#include "machine/tests/catalogue_fixture.h"
#include "machine/tests/ext_winder_host.h"
#include "machine/units/ext_winders.h"

namespace {

using namespace std::chrono_literals;

// Fixture for the manager tests: a plotter whose axes and external rolls point at plain drives, a
// FakeHost that records requests, and a simulated clock. A test sets the dancer, the jog buttons
// or the parameters, calls Cycle() once for each expected phase step, and then reads the phase,
// the drive's jog fields and the host's records. The manager is held by reference and is not part
// of the fixture, so its state outlives a test and has to be put back by hand.
struct ExtWinderTest : CatalogueTest {
    void SetUp() override {
        CatalogueTest::SetUp();
        Create(12);
        plotter.xAxisDrv = &x;
        plotter.yAxisDrv = &y;
        // Both rolls get the same geometry, so the expected speeds below all rest on a ratio of 28
        // and a diameter of 200 unless a test changes them.
        for (auto index : {PLOTTER::kExtUnwinder, PLOTTER::kExtWinder}) {
            RollRecord& roll = plotter.rolls[index];
            roll.gearRatio = 28.0;
            roll.maxDiameter = 1000;
            roll.diameter.SetValue(200);
        }
        plotter.rolls[PLOTTER::kExtUnwinder].externalDrv = &unwinderDrive;
        plotter.rolls[PLOTTER::kExtWinder].externalDrv = &winderDrive;
        plotter.yAxis.beltTopSpeed = 1.0;
        // The phase is forced to IDLE before Setup because an earlier test may have left the
        // shared manager in the middle of a jog.
        manager.phase = ExtWinderManager::IDLE;
        manager.Setup(ExtWinderManager::kUnwinder);
        // The learned direction lives in a parameter and not in the manager, so it needs its own
        // reset; 0 means nothing learned yet.
        SetDirection(0);
    }
    void TearDown() override {
        manager.phase = ExtWinderManager::IDLE;
        // ExtAutoModeDoneCycle reads this flag, so a value left at 1 would make the next test
        // signal the host too early.
        manager.autoReached = 0;
        // The drives are declared after the plotter and are therefore destroyed before it;
        // clearing the pointers keeps the plotter from holding addresses of dead drives.
        plotter.xAxisDrv = plotter.yAxisDrv = nullptr;  // the test's own drives, not the machine's
        CatalogueTest::TearDown();
    }

    RollRecord& Roll() { return plotter.rolls[PLOTTER::kExtUnwinder]; }
    void SetDancer(double percent) { Roll().dancer.SetValue(percent); }
    void SetDirection(int value) { ZRFparm::Find("NVram.ExtUnwinderRollDirection").SetValue(value); }
    int Direction() { return static_cast<int>(ZRFparm::Find("NVram.ExtUnwinderRollDirection")); }
    // One manager pass followed by 10 ms of simulated time. The clock moves after the pass, so a
    // pass sees the time that the earlier calls added up to.
    void Cycle() {
        manager.Cycle(plotter, host);
        bench.clock.advance(10ms);
    }
    void Press(bool forward, bool reverse) {
        Roll().jogForward = forward ? 1 : 0;
        Roll().jogReverse = reverse ? 1 : 0;
    }
    const ZRFaxis& Drive() { return unwinderDrive.axes[0]; }
    bool DriveJogs() { return unwinderDrive.IsJogging(0); }

    // Declared before the plotter, which keeps pointers to the bench's clock and manager: members
    // are built in order and destroyed in reverse, so the bench outlives it.
    DeviceBench bench;
    PLOTTER plotter{ZRFauto::Options{&bench.clock, &bench.manager, false}};
    ZRFdrv x, y, unwinderDrive, winderDrive;
    FakeHost host;
    ExtWinderManager& manager = ExtUnwinderManager();
};

TEST_F(ExtWinderTest, RollRpmFollowsGearRatioAndDiameterAndRefusesARollWithoutDiameter) {
    // The rpm is speed x 60 x ratio / (pi x diameter), cut to an integer: 150 x 60 x 28 / (pi x
    // 200) = 401.07 gives 401. The ramp is the same formula at speed 500, which is why it equals
    // the rpm in the second case and depends on the diameter alone.
    const struct {
        double diameter, speed;
        int32_t rpm, ramp;
    } cases[] = {{200, 150, 401, 1336}, {200, 500, 1336, 1336}, {500, 150, 160, 534}};
    for (const auto& c : cases) {
        Roll().diameter.SetValue(c.diameter);
        int32_t rpm = -1, ramp = -1;
        EXPECT_TRUE(extwind::ComputeRollRpm(c.speed, Roll(), rpm, ramp));
        EXPECT_EQ(rpm, c.rpm) << c.diameter << " " << c.speed;
        EXPECT_EQ(ramp, c.ramp);
    }
    Roll().diameter.SetValue(0);
    // Starting from -1 shows that the refusal itself writes zeros; a caller that ignores the false
    // result still gets a standstill.
    int32_t rpm = -1, ramp = -1;
    EXPECT_FALSE(extwind::ComputeRollRpm(150, Roll(), rpm, ramp));
    EXPECT_EQ(rpm, 0);
    EXPECT_EQ(ramp, 0);
    // A zero top speed yields 0 percent instead of a division; with a top speed of 2.0, 0.5 is a
    // quarter, so 25.
    EXPECT_EQ(extwind::PercentOfTopSpeed(0.5, 0.0), 0.0);
    EXPECT_EQ(extwind::PercentOfTopSpeed(0.5, 2.0), 25.0);
}

// A manual jog with no learned direction: the dancer going down by more than 3 points learns F - R, going
// up learns -(F - R); the release holds the roll and the torque time-out ends the jog.
TEST_F(ExtWinderTest, ManualJogLearnsTheRollDirectionFromTheDancer) {
    // The learned value is the jog's sign, turned round when the dancer rises. Reverse with the
    // dancer going up by 5 gives -(-1) = 1, the same as forward with it going down: in both,
    // forward is the way that lowers the dancer.
    const struct {
        bool forward, reverse;
        double travel;
        int learned;
    } cases[] = {{true, false, -5, 1}, {true, false, +5, -1}, {false, true, -5, -1}, {false, true, +5, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.travel);
        // Cleared for each case, so that the direction learned by the case before cannot pass for
        // this one's result.
        SetDirection(0);
        manager.phase = ExtWinderManager::IDLE;
        SetDancer(40);
        Press(c.forward, c.reverse);
        // The first pass only leaves IDLE; the drive is started by the second, which then waits
        // for the button to be released.
        Cycle();
        EXPECT_EQ(manager.StateNow(), ExtWinderManager::RUN);
        Cycle();
        EXPECT_EQ(manager.StateNow(), ExtWinderManager::WAIT_RELEASE);
        EXPECT_TRUE(DriveJogs());
        EXPECT_EQ(Drive().jogDirection.load(), c.forward ? 1 : 0);
        // 401 is the table value for speed 150 on a roll of 200, so a manual jog runs at that
        // media speed.
        EXPECT_EQ(Drive().jogSpeed.load(), 401);
        SetDancer(40 + c.travel / 2);  // within 3 points: nothing learned yet
        Cycle();
        EXPECT_EQ(Direction(), 0);
        SetDancer(40 + c.travel);
        Cycle();
        EXPECT_EQ(Direction(), c.learned);
        Press(false, false);
        Cycle();
        EXPECT_EQ(manager.StateNow(), ExtWinderManager::WAIT_TORQUE);
        EXPECT_EQ(Drive().jogSpeed.load(), 0);
        ZRFparm::Find("Motion.ExtUnwinder.TorqueTimeout").SetValue(1000);
        // The release pass has already added 10 ms, so with this second the next pass sees 1010 ms
        // and is past the 1000 ms time-out.
        bench.clock.advance(1s);
        Cycle();
        EXPECT_EQ(manager.StateNow(), ExtWinderManager::WAIT_END);
        EXPECT_FALSE(DriveJogs());
        // Two more passes are allowed for WAIT_END to fall back to IDLE, from which the next case
        // starts.
        Cycle();
        Cycle();
        EXPECT_EQ(manager.StateNow(), ExtWinderManager::IDLE);
    }
}

TEST_F(ExtWinderTest, AJogAgainstTheLearnedDirectionIsRefusedWhileTheDancerIsAtTheSetPoint) {
    SetDirection(1);
    // With direction 1 a reverse jog raises the dancer. The unwinder's set point is 30, so the jog
    // is refused at exactly 30 and accepted at 29, where raising the dancer brings it back towards
    // the set point.
    Press(false, true);  // direction sign -1
    SetDancer(30);
    Cycle();
    EXPECT_EQ(manager.StateNow(), ExtWinderManager::IDLE);
    SetDancer(29);
    Cycle();
    EXPECT_EQ(manager.StateNow(), ExtWinderManager::RUN);
}

TEST_F(ExtWinderTest, WinderSetPointBecomes67AtItsFirstJogAndStays) {
    ExtWinderManager& winder = ExtWinderManagerObject();
    // The fixture prepares only the unwinder's manager, so this test sets up the winder's itself
    // and returns it to IDLE at the end.
    winder.phase = ExtWinderManager::IDLE;
    winder.Setup(ExtWinderManager::kWinder);
    EXPECT_EQ(winder.SetPoint(), 65);
    ZRFparm::Find("NVram.ExtWinderRollDirection").SetValue(0);
    plotter.rolls[PLOTTER::kExtWinder].dancer.SetValue(50);
    plotter.rolls[PLOTTER::kExtWinder].jogForward = 1;
    winder.Cycle(plotter, host);
    EXPECT_EQ(winder.SetPoint(), 67);
    plotter.rolls[PLOTTER::kExtWinder].jogForward = 0;
    // Passes with the button released and the clock standing still: the set point must not drop
    // back to 65 once the jog is over.
    for (int k = 0; k < 5; ++k) winder.Cycle(plotter, host);
    EXPECT_EQ(winder.SetPoint(), 67);
    winder.phase = ExtWinderManager::IDLE;
}

TEST_F(ExtWinderTest, AutomaticModeReachesTheSetPointOrGivesUpAfterFiveSeconds) {
    SetDirection(1);
    Roll().autoMode = 1;
    SetDancer(50);
    Cycle();  // IDLE -> ENTER AUTO
    Cycle();  // the jog towards the set point
    EXPECT_EQ(manager.StateNow(), ExtWinderManager::WAIT_AUTO);
    EXPECT_TRUE(DriveJogs());
    EXPECT_EQ(Drive().jogDirection.load(), 1);  // above the set point with dir 1: sign x dir < 0
    // Automatic mode brakes harder than it accelerates: the ramp of 1336 times 1.6 is 2137.6, cut
    // to 2137.
    EXPECT_EQ(Drive().jogDeceleration.load(), static_cast<int32_t>(1336 * 1.6));
    // 2.5 points from the set point of 30, so inside the 3-point window that ends the approach.
    SetDancer(32.5);
    Cycle();
    EXPECT_EQ(manager.StateNow(), ExtWinderManager::AUTO);
    EXPECT_EQ(manager.autoReached.load(), 1);
    EXPECT_EQ(Drive().jogSpeed.load(), 0);
    // The manager only raises autoReached; this separate cycle tells the host and clears the flag,
    // so one arrival is signalled once.
    ExtAutoModeDoneCycle(host, extwind::kTypeOwn, extwind::kTypeNone);
    EXPECT_EQ(host.autoModeDone, 1);
    EXPECT_EQ(manager.autoReached.load(), 0);

    // The media moves: the jog controller sets a forward speed every 100 ms.
    plotter.mediaSpeeds.feedingSpeed = 0.5f;
    y.axes[0].reserved = 100;
    // Twelve passes cover 120 ms, enough for the 100 ms controller interval to elapse at least
    // once.
    for (int k = 0; k < 12; ++k) Cycle();
    EXPECT_EQ(Drive().jogDirection.load(), 1);
    EXPECT_GT(Drive().jogSpeed.load(), 0);
    Roll().autoMode = 0;
    Cycle();
    EXPECT_EQ(manager.StateNow(), ExtWinderManager::WAIT_TORQUE);

    // Given up: the dancer never comes within 3 points.
    manager.phase = ExtWinderManager::IDLE;
    Roll().autoMode = 1;
    // 30 points above the set point and never moved, so only the time-out can end the approach.
    SetDancer(60);
    Cycle();
    Cycle();
    bench.clock.advance(5s);
    Cycle();
    EXPECT_EQ(manager.StateNow(), ExtWinderManager::IDLE);
    EXPECT_EQ(Roll().autoMode.load(), 0);
    // Comparing the whole list also proves that the successful run above raised no error. The
    // second number tells the causes apart: 2 for this time-out, 1 for the dancer limit, while
    // both post notification 105.
    EXPECT_EQ(host.errors, (std::vector<std::pair<int32_t, int32_t>>{{66, 2}}));
    EXPECT_EQ(host.notifications, std::vector<int32_t>{105});
}

TEST_F(ExtWinderTest, NeitherManagedUnitSignalsAutoModeDoneAtOnce) {
    ExtAutoModeDoneCycle(host, extwind::kTypeUnmanaged, extwind::kTypeNone);
    EXPECT_EQ(host.autoModeDone, 1);
    // An own unwinder has to set autoReached first; it is still 0 here, so the count stays at 1
    // from the call before.
    ExtAutoModeDoneCycle(host, extwind::kTypeOwn, extwind::kTypeNone);
    EXPECT_EQ(host.autoModeDone, 1);  // the unwinder has not reached it
}

TEST_F(ExtWinderTest, TheDancerLimitStopsABeltJogOnceUntilItFallsBelow85) {
    SetDirection(1);
    y.Jog(0, true, 1, 100, 100, 100);
    SetDancer(92);
    Cycle();
    EXPECT_FALSE(y.IsJogging(0));
    // The belt is started again with the dancer still at 92 to show that the stop acts once, not
    // on every pass over the limit.
    y.Jog(0, true, 1, 100, 100, 100);
    Cycle();
    EXPECT_TRUE(y.IsJogging(0));  // latched: the second pass leaves the belt alone
    EXPECT_EQ(host.errors, (std::vector<std::pair<int32_t, int32_t>>{{66, 1}}));
    EXPECT_EQ(host.notifications, std::vector<int32_t>{105});
    // Below 85 the latch is released without stopping anything. The belt jog from before is still
    // running, so the rise to 91 has something to stop and adds the second error.
    SetDancer(84);
    Cycle();
    SetDancer(91);
    Cycle();
    EXPECT_FALSE(y.IsJogging(0));
    EXPECT_EQ(host.errors.size(), 2u);
}

TEST_F(ExtWinderTest, MediaEndDuringARemoteJobGoesLocalAndForgetsTheDirection) {
    SetDirection(1);
    Roll().autoMode = 1;
    // The phase is set directly to AUTO, which skips the approach to the set point; the test needs
    // only a running automatic mode inside a remote job.
    manager.phase = ExtWinderManager::AUTO;
    host.jobState = 5;
    host.remote = true;
    SetDancer(3);
    Cycle();
    EXPECT_EQ(host.localModeEntered, 1);
    // The direction is forgotten with the media, so the next jog has to learn it again from the
    // dancer.
    EXPECT_EQ(Direction(), 0);
    EXPECT_NE(host.flags.load() & extwind::kMediaEnd, 0u);
    EXPECT_EQ(Roll().autoMode.load(), 0);
    EXPECT_EQ(Drive().jogSpeed.load(), 0);
    // A manual jog clears the media-end bit.
    Press(true, false);
    Cycle();
    EXPECT_EQ(host.flags.load() & extwind::kMediaEnd, 0u);
}

TEST_F(ExtWinderTest, StatusCycleReportsNotReadyAndFilteredFailureOfAConnectedUnit) {
    // Entry 4 is the unwinder's device and entry 5 the winder's; the last argument of
    // ExtStatusCycle picks the unit, false for the unwinder and true for the winder.
    ExternalDevice& device = plotter.externalDevices[4];
    host.fabric = true;
    device.flags = 0;  // not connected: nothing
    ExtStatusCycle(plotter, host, false);
    EXPECT_EQ(host.flags.load(), 0u);
    device.flags = ExternalDevice::kActive;
    ExtStatusCycle(plotter, host, false);
    EXPECT_EQ(host.flags.load(), extwind::kUnwinderNotReady);
    device.flags = ExternalDevice::kActive | ExternalDevice::kFault | ExternalDevice::kFailure;
    ExtStatusCycle(plotter, host, false);
    // The exact comparison shows that the not-ready bit of the previous pass is gone and not
    // merely joined by the failure bit. The failure also requests a halt of the X drive.
    EXPECT_EQ(host.flags.load(), extwind::kUnwinderFailure);
    EXPECT_EQ(x.axes[0].haltRequest.load(), 1);
    // A job started without fabric: no not-ready warning while it runs.
    device.flags = ExternalDevice::kActive;
    // fabricAtStart is still false in the host, so job state 5 stands for a job begun without
    // fabric, and the warning stays off although fabric is present now.
    host.jobState = 5;
    ExtStatusCycle(plotter, host, false);
    EXPECT_EQ(host.flags.load() & extwind::kUnwinderNotReady, 0u);
    plotter.externalDevices[5].flags = ExternalDevice::kActive;
    host.jobState = 0;
    ExtStatusCycle(plotter, host, true);
    EXPECT_NE(host.flags.load() & extwind::kWinderNotReady, 0u);
}

TEST_F(ExtWinderTest, LinkCycleWritesTheMediaSpeedsAndTheBeltState) {
    plotter.mediaSpeeds.feedingSpeed = 0.5f;
    plotter.mediaSpeeds.averageProductionSpeed = 0.25f;
    y.axes[0].reserved = 11;
    host.jobState = 5;
    ExtLinkCycle(plotter, host);
    // Both speeds are scaled by 1200: 0.5 gives 600 and 0.25 gives 300.
    EXPECT_EQ(plotter.requests.dryerAnalog[0].Raw(), 600);
    EXPECT_EQ(plotter.requests.dryerAnalog[1].Raw(), 300);
    EXPECT_TRUE(plotter.requests.dryerOutputs[0]);
    EXPECT_FALSE(plotter.requests.dryerOutputs[1]);
    EXPECT_TRUE(plotter.requests.dryerOutputs[2]);
    // The sign of this field selects the belt output, the first for positive and the second for
    // negative; the third output follows the job state alone.
    y.axes[0].reserved = -11;
    host.jobState = 0;
    ExtLinkCycle(plotter, host);
    EXPECT_FALSE(plotter.requests.dryerOutputs[0]);
    EXPECT_TRUE(plotter.requests.dryerOutputs[1]);
    EXPECT_FALSE(plotter.requests.dryerOutputs[2]);
}

// A belt without top speed or a roll without diameter gives a zero speed, never a division by zero.
TEST_F(ExtWinderTest, PrintSpeedControlIsGuardedAgainstZeroTopSpeedAndDiameter) {
    SetDirection(1);
    SetDancer(50);
    plotter.mediaSpeeds.averageProductionSpeed = 0.5f;
    // SpeedControl is called directly, without the phases of Cycle. This first call has a valid
    // top speed and diameter, so the guards are then tried one at a time.
    manager.SpeedControl(plotter, 1);
    plotter.yAxis.beltTopSpeed = 0;
    manager.SpeedControl(plotter, 5);
    EXPECT_EQ(Drive().jogSpeed.load(), 0);
    plotter.yAxis.beltTopSpeed = 1.0;
    Roll().diameter.SetValue(0);
    manager.SpeedControl(plotter, 5);
    EXPECT_EQ(Drive().jogSpeed.load(), 0);
    // The ramp is derived from the diameter as well, so the acceleration falls to 0 together with
    // the speed.
    EXPECT_EQ(Drive().jogAcceleration.load(), 0);
}

}  // namespace

namespace {

struct ExtSetupTest : ExtWinderTest {
    int Callbacks() { return plotter.CallbackCount(); }
};

// Type 0 creates nothing, type 1 only the status cycle, type 3 the Modbus PLC with the link outputs
// and the link and status cycles, type 2 the drive with its points and the manager.
TEST_F(ExtSetupTest, EachTypeCreatesItsDevicesAndCycles) {
    ExtUnits units{plotter, host};
    const int drivers = plotter.DriverCount();
    // The counts are compared with this baseline and add up over the test, since nothing is
    // removed between the setups: one callback for type 1, two more for type 3 and two more for
    // type 2, five in all.
    const int callbacks = Callbacks();
    ZRFparm::Find("Options.ExternalUnwinderType").SetValue(0);
    SetupExtUnwinder(units);
    EXPECT_EQ(plotter.DriverCount(), drivers);
    EXPECT_EQ(Callbacks(), callbacks);

    ZRFparm::Find("Options.ExternalUnwinderType").SetValue(1);
    SetupExtUnwinder(units);
    EXPECT_EQ(units.unwinderType, 1);
    EXPECT_EQ(plotter.DriverCount(), drivers);
    EXPECT_EQ(Callbacks(), callbacks + 1);

    ZRFparm::Find("Options.ExternalWinderType").SetValue(3);
    SetupExtWinder(units);
    ASSERT_NE(plotter.extWinderPlc, nullptr);
    EXPECT_EQ(plotter.extWinderPlc->name, "RE-Dodo::Winder");
    EXPECT_EQ(plotter.extWinderPlc->unitId, 55);
    EXPECT_EQ(Callbacks(), callbacks + 3);

    ZRFparm::Find("Options.ExternalUnwinderType").SetValue(2);
    // The fixture's own drive is taken off the roll first, so a pointer found afterwards can only
    // come from the setup.
    plotter.rolls[PLOTTER::kExtUnwinder].externalDrv = nullptr;
    SetupExtUnwinder(units);
    ZRFdrv* drive = plotter.rolls[PLOTTER::kExtUnwinder].externalDrv;
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->name, "ExtUnwinder");
    EXPECT_EQ(plotter.rolls[PLOTTER::kExtUnwinder].gearRatio, 28.0);
    EXPECT_EQ(ExtUnwinderManager().SetPoint(), 30);
    EXPECT_EQ(ExtUnwinderManager().phase.Name(), "ZR Ex Unwinder mgr:");
    EXPECT_EQ(Callbacks(), callbacks + 5);
    // The dancer's scale: raw 9800 is 100 %, raw 4900 50 %.
    plotter.rolls[PLOTTER::kExtUnwinder].dancer.raw = 4900;
    EXPECT_NEAR(plotter.rolls[PLOTTER::kExtUnwinder].dancer.Value(), 50.0, 1e-9);
    plotter.rolls[PLOTTER::kExtUnwinder].externalDrv = nullptr;
}

}  // namespace
