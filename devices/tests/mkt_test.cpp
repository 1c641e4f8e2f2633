// The Axor MKT servo drive driver against the simulated drive on the virtual CAN bus: start-up (identity,
// bus terminator, process data, the start-up values, the configuration file by the name the drive keeps,
// the homed marker), the node-number change, jog, homing on a given position, moves, and the drive's
// alarms on simulated time.
#include <gtest/gtest.h>

#include "devices/mkt/mkt.h"
#include "devices/mkt/mkt_tables.h"
#include "devices/tests/can_driver_fixture.h"
#include "simulators/canopen/mkt_drive.h"

namespace {

constexpr uint8_t kNode = 1;
constexpr int32_t kCounts = 125;  // counts per revolution

struct MktTest : ::testing::Test {
    MktTest() {
        settings.node = kNode;
        driver.SetConfig("EncoderScaling", 1, kCounts);
        driver.SetConfig("PositionWindow", 3, 10);
        axis.positionRefreshMs = 250;
        axis.jogSpeed = 100;
        axis.jogAcceleration = 500;
        axis.jogDeceleration = 500;
        axis.moveSpeed = 300;
        axis.moveAcceleration = 500;
        axis.moveDeceleration = 500;
        bench.automation.AddDriver(&driver);
    }

    bool Connect() {
        if (drive) return bench.ConnectAgain();
        drive = std::make_shared<sim::MktDrive>(settings);
        return bench.Connect({drive});
    }
    bool Reconnect() {
        bench.manager.Disconnect();
        return bench.manager.Connect({});
    }
    bool Idle() { return driver.SequenceState() == MKT::IDLE && !driver.IsBusy(0); }
    // A homed drive on an axis with limits at ±1000, jogging up: true once it has gone past 100.
    bool JogUpToTheLimit() {
        settings.marker = MKT::kHomedMarker;
        if (!Connect()) return false;
        axis.lowerLimit = -1000;
        axis.upperLimit = 1000;
        driver.Jog(0, true, 1, 300, 500, 500);
        return bench.CyclesUntil([&] { return drive->position() > 100; });
    }

    CanDriverBench bench{"mkt"};
    MKT driver{bench.manager, "Z1 Motor", 113, "ixxat_can:1"};
    sim::MktSettings settings;
    std::shared_ptr<sim::MktDrive> drive;
    ZRFaxis& axis = driver.axes[0];
};

TEST_F(MktTest, StartupConfiguresTheDriveAndSendsAChangedFileOnce) {
    settings.terminator = true;
    settings.storedName = "VQKR8-Z-01";
    WorkFolder::Write("DeviceConfigs/VQKR8-Z-02.ccr",
                      "// Z motor\r\n0x3017,  0, 2,2C,01\t\t [kps] profile velocity\r\n"
                      "0x3018,  0, 2,14,00\r\n");
    driver.SetConfigText("ConfigFile", "DeviceConfigs/VQKR8-Z-02.ccr");
    driver.SetConfig("HomingMethod", 1, 0);
    driver.SetConfig("SW Inhibit Time", 5, 0);
    driver.logFlags = 3;
    const LogLines log;
    ASSERT_TRUE(Connect()) << bench.manager.LastErrorCode();
    EXPECT_EQ(driver.Version(), "Axor-MKT Hw:0102 Sw:0315");
    EXPECT_TRUE(log.Contains("CAN BUS Termination enabled"));
    EXPECT_TRUE(log.Contains("Disabling termination"));
    EXPECT_EQ(drive->value(0x306D, 0), Le32(0));
    // Process data: three PDOs each way, the fourth of each disabled.
    EXPECT_EQ(drive->value(0x1800, 1), Le32(0x180 + kNode));
    EXPECT_EQ(drive->value(0x1800, 3), Le16(50));
    EXPECT_EQ(drive->value(0x1801, 3), Le16(2500));
    EXPECT_EQ(drive->value(0x1803, 1), Le32(0x80000000u + kNode));
    EXPECT_EQ(drive->value(0x1A00, 3), Le32(0x60610008));
    EXPECT_EQ(drive->value(0x1A02, 1), Le32(0x60FD0020));
    EXPECT_EQ(drive->value(0x1402, 1), Le32(0x400 + kNode));
    EXPECT_EQ(drive->value(0x1602, 3), Le32(0x60600008));
    EXPECT_EQ(drive->value(0x1403, 1), Le32(0x80000000u + kNode));
    // The start-up values.
    EXPECT_EQ(drive->value(0x6085, 0), Le32(kCounts * 5000 / 60));
    EXPECT_EQ(drive->value(0x6092, 1), Le32(kCounts));
    EXPECT_EQ(drive->value(0x6092, 2), Le32(1));
    EXPECT_EQ(drive->value(0x6067, 0), Le32(3));
    EXPECT_EQ(drive->value(0x6068, 0), Le16(10));
    EXPECT_EQ(drive->value(0x6007, 0), Le16(3));
    EXPECT_EQ(drive->value(0x605E, 0), Le16(2));
    EXPECT_EQ(drive->value(0x6098, 0), (std::vector<uint8_t>{1}));
    EXPECT_TRUE(log.Contains("Position window=3"));
    // The file's name differs from the drive's: the file goes, its name is kept, the drive saves.
    EXPECT_TRUE(log.Contains("MKT send dict (VQKR8-Z-02!=VQKR8-Z-01)"));
    EXPECT_EQ(drive->value(0x3017, 0), Le16(300));
    EXPECT_EQ(drive->storedName(), "VQKR8-Z-02");
    EXPECT_EQ(drive->saves(), 2);  // the terminator and the file
    EXPECT_EQ(axis.status[kStRefDone], 0);

    ASSERT_TRUE(Reconnect());
    EXPECT_EQ(drive->writes(0x3017, 0), 1);
    EXPECT_EQ(drive->saves(), 2);
    EXPECT_TRUE(log.Contains("CAN BUS Termination disabled"));
    EXPECT_TRUE(bench.app.Records().empty());
}

TEST_F(MktTest, ANewNodeNumberIsWrittenWithItsMarkerAndNothingElse) {
    driver.SetConfig("CAN Address", 12, 0);
    ASSERT_TRUE(Connect());
    EXPECT_EQ(drive->value(0x30B1, 0), Le16(MKT::kNodeChangedMarker));
    EXPECT_EQ(drive->value(0x3002, 0), Le32(12));
    EXPECT_EQ(drive->writes(0x1800, 1), 0);
    EXPECT_EQ(drive->writes(0x6085, 0), 0);
    EXPECT_EQ(drive->saves(), 0);

    // The next start-up finds the marker and saves the drive's parameters.
    driver.SetConfig("CAN Address", 0, 0);
    ASSERT_TRUE(Reconnect());
    EXPECT_EQ(drive->saves(), 1);
    EXPECT_EQ(drive->value(0x30B1, 0), Le16(0));
}

TEST_F(MktTest, AJogRunsInCountsPerSecondAndKeepsItsDirectionWhenTheSpeedChanges) {
    ASSERT_TRUE(Connect());
    driver.logFlags = 4;
    const LogLines log;
    driver.Jog(0, true, 0, 120, 600, 600);
    ASSERT_TRUE(bench.CyclesUntil([&] { return driver.SequenceState() == MKT::JOG_WAIT_RELEASE; }));
    EXPECT_TRUE(axis.completion.isSet());  // a jog's caller goes on once it has started
    EXPECT_EQ(driver.TargetVelocity(), -120 * kCounts / 60);
    EXPECT_EQ(driver.Acceleration(), 600 * kCounts / 60);
    EXPECT_EQ(driver.RequestedMode(), 3);
    EXPECT_TRUE(log.Contains("Negative Jog Request Speed=120 MaxCurrent=0, Acc=600, Dec=600"));
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.reserved == -250; }));

    axis.jogSpeed = 60;
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.reserved == -125; }));
    EXPECT_TRUE(log.Contains("Jog speed changed (60)"));
    EXPECT_LT(axis.actualPosition, 0);

    driver.Jog(0, false, kKeep, kKeep, kKeep, kKeep);
    ASSERT_TRUE(bench.CyclesUntil([&] { return Idle(); }));
    EXPECT_EQ(drive->velocity(), 0);
    EXPECT_TRUE(log.Contains("Jog Execution done"));
    EXPECT_TRUE(bench.app.Records().empty());
}

// Homing on a given position marks the axis homed in the drive: after a restart of the program the drive
// still holds the marker and an absolute move is accepted at once.
TEST_F(MktTest, HomingOnAPositionMarksTheDriveAndAMoveAfterARestartIsAccepted) {
    settings.position = 777;
    ASSERT_TRUE(Connect());
    driver.Move(0, 0, 100, kKeep, kKeep, kKeep, 0);  // absolute, not homed
    ASSERT_TRUE(bench.CyclesUntil([&] { return Idle(); }));
    ASSERT_EQ(bench.Codes(), (std::vector<int32_t>{MKT::kErrNotHomed}));

    driver.SetConfig("HomePosition", 5000, 0);
    ASSERT_TRUE(bench.CyclesUntil([&] { return Idle(); }));
    EXPECT_EQ(axis.status[kStRefDone], 1);
    EXPECT_EQ(drive->position(), 5000);
    EXPECT_EQ(drive->value(0x30B1, 0), Le16(MKT::kHomedMarker));
    EXPECT_EQ(drive->value(0x6098, 0), (std::vector<uint8_t>{1}));  // the drive's own method again
    EXPECT_EQ(drive->value(0x607C, 0), Le32(0));
    EXPECT_EQ(driver.ControlWord(), 0x0006);
    EXPECT_EQ(driver.RequestedMode(), 1);
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.actualPosition == 5000; }));

    // A new start of the program finds the marker; a drive that lost its power does not.
    axis.status[kStRefDone] = 0;
    ASSERT_TRUE(Reconnect());
    EXPECT_EQ(axis.status[kStRefDone], 1);
    drive->powerCycle();
    axis.status[kStRefDone] = 0;
    bench.Cycles(5);
    ASSERT_TRUE(Reconnect());
    EXPECT_EQ(axis.status[kStRefDone], 0);
}

// A drive that already stands on its home switch still shows the search under way, so the homing ends
// homed and not in "Home not started".
TEST_F(MktTest, HomingOnTheSwitchTheDriveStandsOnEndsHomed) {
    ASSERT_TRUE(Connect());
    axis.homeHighSpeed = 60;
    driver.Home(0, 60, 60);
    ASSERT_TRUE(bench.CyclesUntil([&] { return Idle(); }));
    EXPECT_EQ(axis.status[kStRefDone], 1);
    EXPECT_EQ(drive->value(0x30B1, 0), Le16(MKT::kHomedMarker));
    EXPECT_TRUE(bench.app.Records().empty());
}

TEST_F(MktTest, AnAbsoluteMoveOnAHomedDriveReachesItsTarget) {
    settings.marker = MKT::kHomedMarker;
    settings.position = 1000;
    ASSERT_TRUE(Connect());
    EXPECT_EQ(axis.status[kStRefDone], 1);
    driver.logFlags = 2;
    const LogLines log;
    driver.Move(0, 0, 1500, 300, 500, 500, 0);
    EXPECT_FALSE(axis.completion.isSet());
    ASSERT_TRUE(bench.CyclesUntil([&] { return Idle(); }));
    EXPECT_TRUE(axis.completion.isSet());
    EXPECT_EQ(drive->position(), 1500);
    EXPECT_EQ(driver.ProfileVelocity(), 300 * kCounts / 60);
    EXPECT_TRUE(log.Contains("Move Target Reached POS:1500 RT_ENC:1500 DIFF:0"));
    EXPECT_TRUE(bench.app.Records().empty());

    // A relative move; then a target outside the software limits is refused.
    driver.Move(0, 1, -200, 300, 500, 500, 0);
    ASSERT_TRUE(bench.CyclesUntil([&] { return Idle(); }));
    EXPECT_EQ(drive->position(), 1300);
    axis.lowerLimit = 0;
    axis.upperLimit = 2000;
    driver.Move(0, 0, 2500, 300, 500, 500, 0);
    ASSERT_TRUE(bench.CyclesUntil([&] { return Idle(); }));
    EXPECT_EQ(bench.Codes(), (std::vector<int32_t>{MKT::kErrOutsideLimits}));
    EXPECT_EQ(drive->position(), 1300);
}

TEST_F(MktTest, AJogOnAHomedAxisWithLimitsRunsToTheLimitAndStopsOnRampAtAPosition) {
    ASSERT_TRUE(JogUpToTheLimit());
    EXPECT_EQ(driver.TargetPosition(), 1000);
    driver.StopRamp(0, 300);
    ASSERT_TRUE(bench.CyclesUntil([&] { return Idle(); }));
    EXPECT_EQ(drive->position(), 300);
    EXPECT_TRUE(bench.app.Records().empty());
}

// A move asked while a released jog still waits for the drive to stop runs after the stop, to its
// target, and only its end completes the axis: the stop does not end it before it began.
TEST_F(MktTest, AMoveAskedWhileAReleasedJogStopsRunsAfterTheStop) {
    ASSERT_TRUE(JogUpToTheLimit());
    driver.Jog(0, false, 1, kKeep, kKeep, kKeep);
    ASSERT_TRUE(bench.CyclesUntil([&] { return driver.SequenceState() == MKT::MOVE_QSTOP_ACK; }));
    driver.Move(0, 0, -500, 300, 500, 500, 0);
    ASSERT_TRUE(bench.CyclesUntil([&] { return driver.SequenceState() == MKT::IDLE; }));
    EXPECT_FALSE(axis.completion.isSet()) << "the jog's stop completed the move";
    ASSERT_TRUE(bench.CyclesUntil([&] { return Idle(); }));
    EXPECT_TRUE(axis.completion.isSet());
    EXPECT_EQ(drive->position(), -500);
    EXPECT_TRUE(bench.app.Records().empty());
}

TEST_F(MktTest, AnAlarmBitFaultsTheDriveAndItsEndResetsTheFault) {
    ASSERT_TRUE(Connect());
    const LogLines log;
    drive->raiseAlarmBit(1);
    // The emergency message and the status word with the fault bit arrive in either order.
    ASSERT_TRUE(bench.CyclesUntil([&] { return !bench.app.Records().empty() && axis.status[kStFault] == 1; }))
        << bench.app.Records().size() << " records, fault bit " << +axis.status[kStFault] << ", sequence "
        << driver.SequenceState() << ", the driver's log:\n"
        << testing::PrintToString(log.From("Z1 Motor"));
    const auto records = bench.app.Records();
    EXPECT_EQ(records[0].code, MKT::kErrDrive);
    EXPECT_EQ(records[0].sub1, 2);
    EXPECT_TRUE(log.Contains("Fault error 0x0002!"));
    EXPECT_EQ(axis.status[kStFault], 1);
    std::string text;
    EXPECT_TRUE(driver.QueryText("ErrorMessage", text, 0));
    EXPECT_EQ(text, "bit 1: unknown");

    drive->endAlarm();
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.status[kStFault] == 0; }));
    EXPECT_FALSE(driver.QueryText("ErrorMessage", text, 0));
    EXPECT_EQ(text, "");

    // Safe torque off: 515 without a sub-code.
    drive->raiseEmergency(0xFF09);
    ASSERT_TRUE(bench.CyclesUntil([&] { return bench.app.Records().size() == 2; }));
    EXPECT_EQ(bench.app.Records()[1].code, MKT::kErrSafeTorqueOff);
    EXPECT_EQ(bench.app.Records()[1].sub1, 0);
}

// A fault while homing ends the homing: the axis is not marked homed, in the driver nor in the drive.
TEST_F(MktTest, AFaultWhileHomingLeavesTheAxisNotHomed) {
    settings.homeSwitch = 5000;
    ASSERT_TRUE(Connect());
    axis.homeHighSpeed = 60;
    driver.Home(0, 60, 60);
    ASSERT_TRUE(bench.CyclesUntil([&] { return drive->position() > 100; }));
    drive->raiseAlarmBit(20);
    ASSERT_TRUE(bench.CyclesUntil([&] { return Idle(); }));
    EXPECT_TRUE(axis.completion.isSet());
    EXPECT_EQ(axis.status[kStRefDone], 0);
    EXPECT_EQ(drive->value(0x30B1, 0), Le16(0));
    // The alarm's emergency message may reach the driver after the status word that ended the homing.
    ASSERT_TRUE(bench.CyclesUntil([&] { return !bench.app.Records().empty(); }));
    EXPECT_EQ(bench.Codes(), (std::vector<int32_t>{MKT::kErrDrive}));
    EXPECT_EQ(bench.app.Records()[0].sub1, 21);
}

TEST_F(MktTest, APowerWarningOnADriveNotEnabledIsOnlyKept) {
    ASSERT_TRUE(Connect());
    drive->raiseEmergency(0x3200);
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.status[kStFault] == 1; }));
    // The emergency message may come cycles after the status word: its warning text tells it was taken.
    std::string text;
    ASSERT_TRUE(bench.CyclesUntil([&] { return driver.QueryText("WarningMessage", text, 0); }));
    EXPECT_TRUE(bench.app.Records().empty());
    EXPECT_EQ(text, "Power voltage out of range");
    EXPECT_FALSE(driver.QueryText("ErrorMessage", text, 0));
}

TEST(MktTables, NamesOfModesAndBits) {
    EXPECT_STREQ(mkt::ModeName(-1), "NONE");
    EXPECT_STREQ(mkt::ModeName(3), "PROFILE_VELOCITY");
    EXPECT_STREQ(mkt::StatusBitName(1, 12), "T.ACK ");
    EXPECT_STREQ(mkt::StatusBitName(3, 12), "STEADY ");
    EXPECT_STREQ(mkt::StatusBitName(2, 12), "12 ");
    EXPECT_STREQ(mkt::ControlBitName(1, 5), "IMMEDIATE ");
    EXPECT_STREQ(mkt::ControlBitName(3, 9), "SETPOINT ");
    EXPECT_STREQ(mkt::ControlBitName(4, 4), "BIT4 ");
    EXPECT_EQ(mkt::kAlarmCount, 57u);
    EXPECT_TRUE(mkt::FindAlarm(0x3200)->warning);
}

}  // namespace
