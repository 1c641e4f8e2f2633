// The dual Z axis unit with its two simulated MKT drives and two simulated encoders on the virtual CAN
// bus: homing both motors from the encoders, moves on both motors, the encoder distance check that halts
// both motors, and the single-motor commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "devices/mkt/mkt.h"
#include "devices/msa501/msa501.h"
#include "devices/tests/can_driver_fixture.h"
#include "machine/units/dual_z_axis.h"
#include "simulators/canopen/mkt_drive.h"
#include "simulators/canopen/msa501_encoder.h"

namespace {

using namespace std::chrono_literals;

// The constructor puts two drives and two encoders on the simulated host and registers the unit
// with the bench's automation. A test writes the motors' config file, calls Connect once and then
// moves everything forward with Step or StepsUntil. A command that a test has to wait for runs in
// a second thread, so that the test's own thread can keep the cycles going.
struct DualZTest : ::testing::Test {
    DualZTest() {
        for (int n = 0; n < 2; ++n) {
            sim::MktSettings motor;
            // The nodes have to agree with the specs in Devices: motors at 1 and 2, encoders at 5
            // and 6.
            motor.node = static_cast<uint8_t>(1 + n);
            motor.storedName = "VQKR8-Z-02";
            motors[n] = std::make_shared<sim::MktDrive>(motor);
            sim::EncoderSettings encoder;
            encoder.node = static_cast<uint8_t>(5 + n);
            // The start positions differ, 1000 and 1010, so a test can tell which encoder a motor
            // took its position from.
            encoder.position = 1000 + 10 * n;
            encoders[n] = std::make_shared<sim::Msa501Encoder>(encoder);
            bench.host.add(motors[n]);
            bench.host.add(encoders[n]);
        }
        bench.automation.AddDriver(&unit);
        bench.host.start();
    }

    // The manager stays null here; WithManager fills it in for the fixture's own unit. The options
    // keep a pointer to the clock, so the clock has to outlive them.
    static DualZaxis::Options Devices(os::Clock& clock) {
        DualZaxis::Options o;
        o.manager = nullptr;
        o.motorSpecs = {"ixxat_can:1", "ixxat_can:2"};
        o.encoderSpecs = {"ixxat_can:5", "ixxat_can:6"};
        o.clock = &clock;
        return o;
    }

    // PrepareLoop is called after a successful connect, so a test has to call Connect before its
    // first Step. A failed connect leaves the loop unprepared.
    bool Connect() {
        if (!bench.manager.Connect({})) return false;
        bench.automation.PrepareLoop();
        return true;
    }
    // One cycle; the encoders read the motors' positions (each side's tape starts at its offset).
    bool Step() {
        // The encoders are set after the cycle, so the unit can see a movement in the next cycle
        // at the earliest. A failed cycle returns before homeClock or the encoders change.
        if (!bench.Cycle()) return false;
        homeClock.advance(2ms);
        for (int n = 0; n < 2; ++n) {
            // With motor 2 at 1200 and a drift of 150, encoder 2 reads 1350. Without follow an
            // encoder keeps its last position, however far its motor moves.
            if (follow[n]) encoders[n]->setPosition(motors[n]->position() + offset[n] + drift[n]);
        }
        return true;
    }
    // The condition is tested after a step, so at least one cycle runs even if it already holds.
    // The default limit of 10000 steps moves homeClock by 20 s; false means a failed cycle or that
    // the limit was reached.
    template <typename Condition>
    bool StepsUntil(Condition&& condition, int limit = 10000) {
        for (int k = 0; k < limit; ++k) {
            if (!Step()) return false;
            if (condition()) return true;
        }
        return false;
    }

    CanDriverBench bench{"dualz"};
    os::TestClock homeClock{false};
    // The bench and homeClock are declared above because this initialiser already uses both;
    // moving the unit before them would hand it objects that are not yet constructed.
    DualZaxis unit{"Z Axis", 13, bench.automation, WithManager()};
    std::array<std::shared_ptr<sim::MktDrive>, 2> motors;
    std::array<std::shared_ptr<sim::Msa501Encoder>, 2> encoders;
    std::array<bool, 2> follow{false, false};
    std::array<int32_t, 2> offset{0, 0}, drift{0, 0};
    ZRFaxis& axis = unit.axes[0];

  private:
    DualZaxis::Options WithManager() {
        DualZaxis::Options o = Devices(homeClock);
        o.manager = &bench.manager;
        return o;
    }
};

TEST_F(DualZTest, HomingTakesEachEncodersPositionAndCompletesOnBothMotors) {
    WorkFolder::Write("DeviceConfigs/VQKR8-Z-02.ccr", "// Z motor\r\n");
    ASSERT_TRUE(Connect()) << bench.manager.LastErrorCode();
    // Ready comes before homing: the reference flag is still 0 at this point.
    ASSERT_TRUE(StepsUntil([&] { return axis.status[kStReady] == 1; }));
    EXPECT_EQ(axis.status[kStRefDone], 0);
    EXPECT_EQ(unit.axes[3].actualPosition, 1000);
    EXPECT_EQ(unit.axes[4].actualPosition, 1010);
    EXPECT_EQ(unit.Motor(1).axes[0].custom[kMktTimeout], 20000);
    EXPECT_EQ(motors[0]->value(0x6092, 1), (std::vector<uint8_t>{125, 0, 0, 0}));
    axis.lowerLimit = -5000;
    axis.upperLimit = 5000;

    const LogLines log;
    std::atomic<bool> done{false};
    // Home is called from a second thread, and this one goes on running cycles until it has
    // returned.
    std::thread caller([&] {
        unit.Home(0, kKeep, kKeep);
        done = true;
    });
    ASSERT_TRUE(StepsUntil([&] { return done.load(); }, 2000));
    caller.join();
    // Home's return is not taken as the end of the homing: the completion and the end of the busy
    // state are awaited as well.
    ASSERT_TRUE(StepsUntil([&] { return axis.completion.isSet() && !unit.IsBusy(0); }));
    EXPECT_EQ(axis.status[kStRefDone], 1);
    EXPECT_EQ(unit.axes[1].status[kStRefDone], 1);
    EXPECT_EQ(unit.axes[2].status[kStRefDone], 1);
    EXPECT_EQ(motors[0]->value(0x30B1, 0), (std::vector<uint8_t>{0x4D, 0x48}));
    // Each motor took its own side's encoder position (1000 and 1010); the forced jog moved both up and
    // both stopped at motor 1's position + 8.
    EXPECT_GT(motors[0]->position(), 1000);
    EXPECT_EQ(motors[1]->position(), motors[0]->position());
    EXPECT_EQ(unit.Motor(1).TargetPosition(), unit.Motor(2).TargetPosition());
    EXPECT_TRUE(log.Contains("ZHome START: ABS_E 1=1000, ABS_E 2=1010, delta ABS_E =10"));
    EXPECT_TRUE(log.Contains("Forced Z JOG 1 OFF"));
    // The streamed text is evaluated only when the check fails, so Records()[0] is not touched on
    // an empty list.
    EXPECT_TRUE(bench.app.Records().empty()) << bench.app.Records()[0].code;
}

// An encoder that drifts away from the other while both motors move: "Encoders mismatch" once, both
// motors halted, the unit not Ready.
TEST_F(DualZTest, AnEncoderDriftRaisesTheMismatchOnceAndHaltsBothMotors) {
    WorkFolder::Write("DeviceConfigs/VQKR8-Z-02.ccr", "// Z motor\r\n");
    ASSERT_TRUE(Connect());
    // The encoder's position has to reach the unit before HomeFromE1 makes use of it.
    ASSERT_TRUE(StepsUntil([&] { return unit.axes[3].actualPosition == 1000; }));
    unit.SetConfig("HomeFromE1", 0, 0);  // both motors at 1000
    ASSERT_TRUE(StepsUntil([&] { return axis.status[kStRefDone] == 1 && !unit.IsBusy(0); }));
    // Encoder 2 now leaves its start value of 1010 and reads its motor's position, so the two
    // encoders agree before the move begins.
    follow = {true, true};
    offset = {0, 0};
    ASSERT_TRUE(StepsUntil([&] { return axis.status[kStReady] == 1; }));
    const LogLines log;
    ASSERT_TRUE(unit.Move(0, 0, 3000, kKeep, kKeep, kKeep, 0));
    EXPECT_FALSE(axis.completion.isSet());
    ASSERT_TRUE(StepsUntil([&] { return motors[0]->position() > 1200; }));
    EXPECT_FALSE(unit.Mismatch());
    // 150 counts are well over the 80 that the checks further down show to be allowed.
    drift[1] = 150;
    ASSERT_TRUE(StepsUntil([&] { return unit.Mismatch(); }));
    ASSERT_TRUE(StepsUntil([&] { return axis.completion.isSet() && !unit.IsBusy(0); }));
    // Another 100 cycles give a repeated report the chance to appear; the count of one below
    // depends on them.
    for (int k = 0; k < 100; ++k) ASSERT_TRUE(Step());
    EXPECT_TRUE(unit.Mismatch());
    EXPECT_EQ(axis.status[kStReady], 0);
    EXPECT_LT(motors[0]->position(), 3000);
    EXPECT_LT(motors[1]->position(), 3000);
    std::vector<int32_t> halted;
    for (const ErrorRecord& r : bench.app.Records())
        if (r.code == MKT::kErrHalted) halted.push_back(r.unit);
    // The order in which the two motors report the halt is left open, so the list is sorted. 113
    // and 213 are the unit's number 13 with 100 and 200 added.
    std::sort(halted.begin(), halted.end());
    EXPECT_EQ(halted, (std::vector<int32_t>{113, 213}));
    std::vector<int32_t> mismatches;
    for (const ErrorRecord& r : bench.app.Records())
        if (r.code == DualZaxis::kErrDriver && r.sub1 == DualZaxis::kSubMismatch)
            mismatches.push_back(r.unit);
    EXPECT_EQ(mismatches.size(), 1u);
    EXPECT_EQ(log.From("Z Axis").size(), 1u);
    std::string text;
    EXPECT_TRUE(unit.QueryText("ErrorMessage", text, 0));
    EXPECT_EQ(text, "Encoders mismatch");

    // With the motors standing: one count beyond the allowed distance is a mismatch, exactly the distance
    // is none; a second drift is reported again.
    const int32_t standing = motors[0]->position() - motors[1]->position();
    // This cancels the gap between the motors. With them at 1300 and 1298, standing is 2 and the
    // drift -79, so encoder 2 reads 1219, which is 81 below encoder 1. A drift of standing - 80
    // gives 1220 and a distance of exactly 80.
    drift[1] = standing - 81;
    for (int k = 0; k < 50; ++k) ASSERT_TRUE(Step());
    EXPECT_TRUE(unit.Mismatch());
    drift[1] = standing - 80;
    ASSERT_TRUE(StepsUntil([&] { return !unit.Mismatch(); }));
    drift[1] = -100;
    ASSERT_TRUE(StepsUntil([&] { return unit.Mismatch(); }));
    // The application's records pile up over the whole test, so the list is rebuilt from the start
    // and the expected 2 includes the first mismatch.
    mismatches.clear();
    for (const ErrorRecord& r : bench.app.Records())
        if (r.code == DualZaxis::kErrDriver && r.sub1 == DualZaxis::kSubMismatch)
            mismatches.push_back(r.unit);
    EXPECT_EQ(mismatches.size(), 2u);
}

TEST_F(DualZTest, OneMotorIsBroughtToTheOtherWithTheCheckOffAndAJogOffWhileIdleSendsNothing) {
    WorkFolder::Write("DeviceConfigs/VQKR8-Z-02.ccr", "// Z motor\r\n");
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(StepsUntil([&] { return unit.axes[4].actualPosition == 1010; }));
    unit.SetConfig("HomePosition", 0, 0);  // motor 1 at 1000, motor 2 at 1010
    ASSERT_TRUE(StepsUntil([&] { return axis.status[kStRefDone] == 1 && !unit.IsBusy(0); }));
    ASSERT_TRUE(StepsUntil([&] { return axis.status[kStReady] == 1; }));

    std::atomic<bool> done{false};
    std::thread caller([&] {
        unit.SetConfig("M1_MoveToM2", 0, 0);
        done = true;
    });
    ASSERT_TRUE(StepsUntil([&] { return done.load(); }));
    caller.join();
    EXPECT_EQ(motors[0]->position(), 1010);
    EXPECT_EQ(motors[1]->position(), 1010);
    EXPECT_FALSE(unit.SyncCheck());

    const int before = motors[0]->writes(0x6040, 0);
    // The reset makes the check below meaningful: no cycle runs in between, so it must be Jog
    // itself that sets the completion.
    axis.completion.reset();
    unit.Jog(0, false, 1, kKeep, kKeep, kKeep);
    EXPECT_TRUE(axis.completion.isSet());
    EXPECT_FALSE(unit.WaitPending());
    EXPECT_EQ(motors[0]->writes(0x6040, 0), before);
    EXPECT_TRUE(bench.app.Records().empty());
}

TEST_F(DualZTest, TextsOfTheMirrorAxesComeFromTheirDevices) {
    WorkFolder::Write("DeviceConfigs/VQKR8-Z-02.ccr", "// Z motor\r\n");
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(StepsUntil([&] { return unit.axes[3].status[kStReady] == 1; }));
    encoders[0]->raiseError(0xFF13);
    // The lost Ready state and the error record are awaited together, as the queries below need
    // both.
    ASSERT_TRUE(
        StepsUntil([&] { return unit.axes[3].status[kStReady] == 0 && !bench.app.Records().empty(); }));
    std::string text;
    EXPECT_FALSE(unit.QueryText("ErrorMessage", text, 3));
    EXPECT_EQ(text, "Plausibility error");
    // The unit's own axis gives the same text with the name of the device in front. QueryText
    // returns false although it fills in the text, so the two are checked separately.
    EXPECT_FALSE(unit.QueryText("ErrorMessage", text, 0));
    EXPECT_EQ(text, "Z1 Encoder: Plausibility error");
    EXPECT_FALSE(unit.QueryText("Serial", text, 0));
}

}  // namespace
