// The Lexium 32 driver against the simulated CiA 402 drive, on the virtual CAN bus through the real
// CANopen master library and behind the simulated gateway board: start-up with the dictionary
// transfer, the motion sequences cycle by cycle on simulated time, drive faults and a drive that does
// not answer.
#include <gtest/gtest.h>

#include <future>
#include <iostream>
#include <thread>

#include "devices/base/zrf_auto.h"
#include "devices/lxm32/lxm32.h"
#include "devices/tests/device_fixture.h"
#include "fieldbus/access/acc_dev_xat.h"
#include "fieldbus/access/fieldbus_errors.h"
#include "fieldbus/gateway/acc_dev_ktb.h"
#include "fieldbus/tests/gateway_fixture.h"
#include "fieldbus/tests/xat_fixture.h"
#include "frameworklib/tests/work_folder.h"
#include "simulators/canopen/cia402_drive.h"
#include "simulators/canopen/node_host.h"
#include "simulators/gateway/gateway_sim.h"

using namespace std::chrono_literals;

namespace {

constexpr uint8_t kNode = 5;
constexpr int32_t kHome = 5000;
constexpr int32_t kSpeed = 600;  // revolutions per minute: 1310720 units per second

enum class Bus { Ixxat, Gateway };

std::string BusName(const ::testing::TestParamInfo<Bus>& info) {
    return info.param == Bus::Ixxat ? "Can" : "Gateway";
}

sim::DriveSettings Settings() {
    sim::DriveSettings s;
    s.node = kNode;
    s.homePosition = kHome;
    // The drive's time moves only with the cycles, not during a connect: its commands end at its next
    // tick.
    s.commandTime = std::chrono::milliseconds(0);
    return s;
}

sim::GatewaySimOptions BoardOptions(os::Clock& clock) {
    sim::GatewaySimOptions options;
    options.clock = &clock;
    options.heartbeatPeriod = std::chrono::milliseconds(0);  // a heartbeat every board slice
    return options;
}

// The CAN bus or the gateway, whichever the test runs on. The drive and the board run on the cycles'
// simulated time. On the CAN bus the master library's time stands still (no SDO times out unless a test
// moves it) and the manager's waits pass at once; the gateway link keeps a clock of its own, moved at
// twice the pace of real time.
struct Lxm32Test : ::testing::TestWithParam<Bus> {
    Lxm32Test() {
        ticker.setSpeed(2);
        automation.cycleSetting = 3;  // 2 ms
        WorkFolder::Write("DeviceConfigs/VQKR8-B-02.ccr",
                          "// belt drive\r\n0x6065,  0, 4,00,00,04,00\t\t Following error window\r\n"
                          "0x3005,  5, 2,00,00\t\t\t MON_commutat\r\n");
        driver.SetConfigText("ConfigFile", "DeviceConfigs/VQKR8-B-02.ccr");
        automation.AddDriver(&driver);
    }
    ~Lxm32Test() override {
        manager.Disconnect();
        host.stop();
        board.stop();
    }

    bool OnGateway() const { return GetParam() == Bus::Gateway; }
    bool InstallBus() {
        if (OnGateway()) {
            KtbSettings s;
            s.endpoint = [this](int, uint16_t port) {
                return os::net::Endpoint{"127.0.0.1",
                                         port == 50000 ? board.commandPort() : board.eventPort()};
            };
            s.commandLineHas = [](std::string_view) { return false; };
            s.findUpdate = [](std::string_view, std::string*) { return 0; };
            KtbGateways::Install(manager, s);
            return true;
        }
        IxxatOptions options;
        options.programPath = ProgramForVersion(4);
        options.noGuarding = true;
        options.boardDialog = false;
        InstallIxxatAccess(manager, options);
        return true;
    }
    void StartBus() {
        if (OnGateway()) {
            board.addNode(0, kNode, drive);
            ASSERT_TRUE(board.start());
        } else {
            host.add(drive);
            host.start();
        }
    }

    std::string Kept() const {
        const AccError e = manager.LastError();
        return std::to_string(e.code) + " " + std::to_string(e.value1) + " " + std::to_string(e.value2);
    }

    // Connects the bus until the drive needs no restart: true when the second connect succeeded.
    bool ConnectTwice() {
        StartBus();
        if (manager.Connect({})) return false;  // the first start-up restarts the drive
        if (manager.LastErrorCode() != kErrRestartRequired) return false;
        return manager.Connect({});
    }

    // Waits (bounded, real time) until the drive has taken every PDO sent and acted on it in a step at
    // the current simulated time, and the device has received every PDO the drive sent. A drive that
    // ticked before a PDO arrived has not acted on it yet: its answer would come a cycle late, or not,
    // as the threads happen to run.
    bool Settle() {
        const auto now = clock.now();
        uint64_t deviceIn = driver.device->rxPdoCount, quiet = 0;
        for (int k = 0; k < 10000; ++k) {
            const bool driveTookAll =
                drive->pdosStepped() - drivePdosIn_ >= driver.device->txPdoCount - devicePdosOut_;
            const bool driveTicked = drive->lastTick() >= now;
            const uint64_t lost =
                drive->pdosSent() - drivePdosOut_ - (driver.device->rxPdoCount - devicePdosIn_);
            if (driveTookAll && driveTicked && static_cast<int64_t>(lost) <= 0) return true;
            // The gateway board drops what its event frame cannot hold; once nothing more arrives,
            // what was dropped is written off.
            quiet = driver.device->rxPdoCount == deviceIn ? quiet + 1 : 0;
            deviceIn = driver.device->rxPdoCount;
            if (driveTookAll && driveTicked && OnGateway() && quiet >= 50) {
                devicePdosIn_ -= lost;
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        ADD_FAILURE() << "not settled: drive in " << drive->pdosReceived() - drivePdosIn_ << " of "
                      << driver.device->txPdoCount - devicePdosOut_ << ", device in "
                      << driver.device->rxPdoCount - devicePdosIn_ << " of "
                      << drive->pdosSent() - drivePdosOut_;
        return false;
    }
    // Takes the counts once the traffic of the connect has ended: no PDO for 100 ms of real time.
    void StartCycles() {
        uint64_t last = ~uint64_t{0};
        for (int k = 0, still = 0; k < 2000 && still < 5; ++k) {
            const uint64_t now = drive->pdosSent() + drive->pdosReceived() + driver.device->rxPdoCount +
                                 driver.device->txPdoCount;
            still = now == last && drive->pdosStepped() == drive->pdosReceived() ? still + 1 : 0;
            last = now;
            std::this_thread::sleep_for(20ms);
        }
        drivePdosIn_ = drive->pdosReceived();
        drivePdosOut_ = drive->pdosSent();
        devicePdosIn_ = driver.device->rxPdoCount;
        devicePdosOut_ = driver.device->txPdoCount;
        automation.PrepareLoop();
    }
    template <typename Condition>
    bool CyclesUntil(Condition&& condition, int limit = 5000) {
        for (int k = 0; k < limit; ++k) {
            if (!automation.RunCycle() || !Settle()) return false;
            if (condition()) return true;
        }
        return false;
    }
    bool Cycles(int count) {
        return CyclesUntil([] { return false; }, count) || true;
    }
    // Power on by the command bit, as a unit does before it moves the axis.
    bool PowerOn() {
        axis.commands[kCmdPower] = 1;
        if (CyclesUntil([&] { return (driver.StatusWord() & 0x7) == 0x7; })) return true;
        const auto control = drive->value(0x6040, 0).value_or(std::vector<uint8_t>{0, 0});
        ADD_FAILURE() << "not powered: status " << drive->statusWord() << " seen " << driver.StatusWord()
                      << ", control " << driver.ControlWord() << " held " << (control[0] | control[1] << 8);
        return false;
    }
    bool Idle() { return driver.SequenceState() == LXM32::IDLE && !driver.IsBusy(0); }
    // A failed case shows where the driver and the drive stood at its end, and the driver's log.
    void TearDown() override {
        if (!HasFailure()) return;
        std::cout << "At the end: sequence " << driver.SequenceState() << ", status " << drive->statusWord()
                  << " seen " << driver.StatusWord() << ", control " << driver.ControlWord() << ", velocity "
                  << drive->velocity() << ", position " << drive->position() << "; the driver's log:\n";
        for (const std::string& line : log_.From("Belt")) std::cout << "  " << line << "\n";
    }
    std::vector<int32_t> Codes() {
        std::vector<int32_t> codes;
        for (const ErrorRecord& r : app.Records()) codes.push_back(r.code);
        return codes;
    }

    const LogLines log_;
    WorkFolder folder{"lxm32"};
    CopLibraryFile library{4};
    os::TestClock clock{true};
    dev::PerfClockScope perfClock{clock};
    os::TestClock busClock{false};
    LibraryClock libraryClock{library, busClock};
    os::TestClock managerClock{true};
    os::TestClock linkClock{false};
    Ticker ticker{linkClock};
    ACC_MANAGER manager{ACC_MANAGER::Options{OnGateway() ? &linkClock : &managerClock}};
    sim::GatewaySim board{BoardOptions(clock)};
    bool installed = InstallBus();
    RecordingApp app;
    ZRFauto automation{ZRFauto::Options{&clock, &manager, false}};
    LXM32 driver{manager, "Belt", 7, OnGateway() ? "tarvo_ktb:1->can0:5" : "ixxat_can:5", lxm32::kLXM32i, ""};
    std::shared_ptr<sim::Cia402Drive> drive = std::make_shared<sim::Cia402Drive>(Settings());
    sim::NodeHost host{os::can::processBus().attach(), clock};
    ZRFaxis& axis = driver.axes[0];

  private:
    uint64_t drivePdosIn_ = 0, drivePdosOut_ = 0, devicePdosIn_ = 0, devicePdosOut_ = 0;
};

}  // namespace

TEST_P(Lxm32Test, FirstStartupSendsTheDictionaryAndRestartsTheSecondSendsNothing) {
    ASSERT_TRUE(ConnectTwice()) << Kept();
    EXPECT_EQ(drive->warmStarts(), 1);
    EXPECT_EQ(drive->saves(), 1);
    EXPECT_EQ(drive->writes(0x6065, 0), 1);
    EXPECT_EQ(drive->value(0x6065, 0), (std::vector<uint8_t>{0x00, 0x00, 0x04, 0x00}));
    // The name of the dictionary ("VQKR8-B-02") is kept in the drive, four characters an object, each
    // group in reversed order.
    EXPECT_EQ(drive->value(0x3001, 0x27), (std::vector<uint8_t>{'R', 'K', 'Q', 'V'}));
    EXPECT_EQ(drive->value(0x3001, 0x29), (std::vector<uint8_t>{0, 0, '2', '0'}));
    EXPECT_EQ(driver.Version(), "LXM32i PR1302.05 V01.05.07");
    EXPECT_EQ(driver.MotorTypeText(), "BMI1002P16A");
    std::string text;
    EXPECT_FALSE(driver.QueryText("ErrorMessage", text, 0));
    EXPECT_EQ(text, "");

    // A dump of the drive's parameters loads back with compare and writes nothing.
    driver.DumpDictionary();
    const int downloads = drive->downloads();
    bool changed = true;
    EXPECT_EQ(driver.LoadConfigFile("Belt.ccr", true, &changed), 0);
    EXPECT_FALSE(changed);
    EXPECT_EQ(drive->downloads(), downloads);
    EXPECT_NE(WorkFolder::Read("Belt.ccr")
                  .find("0x3006,  7, 4,00,00,02,00\t\t ScalePOSdenom: position "
                        "scaling denominator = 131072\r\n"),
              std::string::npos);
}

TEST_P(Lxm32Test, HomeMoveJogJogToPositionAndTorqueEndIdleWhereTheDriveStopped) {
    ASSERT_TRUE(ConnectTwice()) << Kept();
    StartCycles();
    axis.commands[kCmdPower] = 1;

    driver.Home(0, 60, 6);
    ASSERT_TRUE(CyclesUntil([&] { return Idle(); }));
    EXPECT_TRUE(axis.completion.isSet());
    EXPECT_EQ(drive->position(), kHome);
    ASSERT_TRUE(CyclesUntil([&] { return axis.status[kStRefDone] == 1; }));
    EXPECT_EQ(axis.actualPosition, kHome);
    ASSERT_TRUE(PowerOn());  // homing ends with the power stage off; the Power bit brings it back

    driver.Move(0, 0, 100000, kSpeed, 1000, 1000, 0);
    EXPECT_FALSE(axis.completion.isSet());
    ASSERT_TRUE(CyclesUntil([&] { return Idle(); }));
    EXPECT_TRUE(axis.completion.isSet());
    EXPECT_EQ(drive->position(), 100000);
    EXPECT_EQ(driver.LastEndPosition(), 100000);
    EXPECT_EQ(axis.errorCode, 0);

    driver.Move(0, 1, -30000, kSpeed, 1000, 1000, 0);
    ASSERT_TRUE(CyclesUntil([&] { return Idle(); }));
    EXPECT_EQ(drive->position(), 70000);
    EXPECT_EQ(driver.LastEndPosition(), 70000);

    // A jog runs until released and ends where the drive came to a stop.
    driver.Jog(0, true, 1, 60, 100, 100);
    ASSERT_TRUE(CyclesUntil([&] { return driver.SequenceState() == LXM32::JOG_WAIT_RELEASE; }));
    EXPECT_TRUE(axis.completion.isSet());  // a jog's caller goes on at once
    Cycles(50);
    EXPECT_GT(drive->position(), 80000);
    driver.Jog(0, false, kKeep, kKeep, kKeep, kKeep);
    ASSERT_TRUE(CyclesUntil([&] { return Idle(); }));
    ASSERT_TRUE(CyclesUntil([&] { return drive->velocity() == 0; }, 10));
    const int32_t stopped = drive->position();
    EXPECT_EQ(driver.LastEndPosition(), stopped);
    Cycles(5);
    EXPECT_EQ(axis.actualPosition, stopped);

    // With software limits on a homed axis a jog runs to the limit and stops there.
    axis.lowerLimit = 0;
    axis.upperLimit = 200000;
    driver.Jog(0, true, 1, kSpeed, 100, 100);
    ASSERT_TRUE(CyclesUntil([&] { return drive->position() == 200000; }));
    Cycles(10);
    EXPECT_EQ(driver.SequenceState(), LXM32::MOVE_WAIT);
    driver.Jog(0, false, kKeep, kKeep, kKeep, kKeep);
    ASSERT_TRUE(CyclesUntil([&] { return Idle(); }));
    EXPECT_EQ(drive->position(), 200000);
    EXPECT_EQ(driver.LastEndPosition(), 200000);
    axis.lowerLimit = 0;
    axis.upperLimit = 0;

    // Torque 30.0 % turns the motor at 30 revolutions per minute until released.
    axis.torqueValue = 300;
    driver.Torque(0, true, 1, kKeep, 500);
    ASSERT_TRUE(CyclesUntil([&] { return driver.SequenceState() == LXM32::TORQUE_WAIT_RELEASE; }));
    Cycles(100);
    EXPECT_EQ(drive->velocity(), 30);
    EXPECT_EQ(drive->value(0x6087, 0), (std::vector<uint8_t>{0xF4, 0x01, 0, 0}));
    driver.Torque(0, false, kKeep, kKeep, kKeep);
    ASSERT_TRUE(CyclesUntil([&] { return Idle(); }));
    Cycles(5);
    EXPECT_EQ(drive->velocity(), 0);
    EXPECT_GT(drive->position(), 200000);
    EXPECT_EQ(axis.actualPosition, drive->position());
    // A torque sequence ends without waiting for standstill: its end position is one the drive passed.
    EXPECT_GT(driver.LastEndPosition(), 200000);
    EXPECT_LE(driver.LastEndPosition(), axis.actualPosition);
    EXPECT_TRUE(app.Records().empty()) << Codes().front();
}

TEST_P(Lxm32Test, ADriveFaultEndsTheMoveWithTheDriveErrorAndItsText) {
    ASSERT_TRUE(ConnectTwice()) << Kept();
    StartCycles();
    ASSERT_TRUE(PowerOn());
    driver.SetConfig("AllowAbsolutePositioningWithoutHome", 0, 0);
    driver.Move(0, 0, 1000000, 60, 1000, 1000, 0);
    ASSERT_TRUE(CyclesUntil([&] { return driver.SequenceState() == LXM32::MOVE_WAIT; }));
    drive->injectFault(0x7120);
    ASSERT_TRUE(CyclesUntil([&] { return Idle(); }));
    EXPECT_TRUE(axis.completion.isSet());
    EXPECT_EQ(axis.status[kStFault], 1);
    const auto records = app.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].code, LXM32::kErrDrive);
    EXPECT_EQ(records[0].sub1, 0x7120);
    EXPECT_NE(records[0].text.find("Invalid motor data"), std::string::npos) << records[0].text;
    std::string text;
    EXPECT_TRUE(driver.QueryText("ErrorMessage", text, 0));
    EXPECT_EQ(text, "E7120 Invalid motor data");
    EXPECT_FALSE(axis.completion.isSet() && axis.errorCode == 0);

    // A fault reset clears the drive, and the next move runs.
    driver.ResetFault(0);
    EXPECT_FALSE(driver.QueryText("ErrorMessage", text, 0));
    ASSERT_TRUE(CyclesUntil([&] { return axis.status[kStFault] == 0; }));
    ASSERT_TRUE(PowerOn());
    const int32_t from = drive->position();
    driver.Move(0, 1, 2000, kSpeed, 1000, 1000, 0);
    ASSERT_TRUE(CyclesUntil([&] { return Idle(); }));
    EXPECT_EQ(drive->position(), from + 2000);
    EXPECT_EQ(axis.errorCode, 0);
}

TEST_P(Lxm32Test, SequenceErrors) {
    ASSERT_TRUE(ConnectTwice()) << Kept();
    StartCycles();
    ASSERT_TRUE(PowerOn());
    // An absolute move before homing is refused with 508.
    driver.Move(0, 0, 1000, kSpeed, 1000, 1000, 0);
    ASSERT_TRUE(CyclesUntil([&] { return Idle(); }));
    EXPECT_EQ(axis.errorCode, LXM32::kErrNotHomed);
    // A halt during a jog stops the drive and ends with 510.
    driver.Jog(0, true, 0, 60, 100, 100);
    ASSERT_TRUE(CyclesUntil([&] { return driver.SequenceState() == LXM32::JOG_WAIT_RELEASE; }));
    Cycles(20);
    EXPECT_LT(drive->position(), 0);
    driver.SetAxisRequest(0);
    ASSERT_TRUE(CyclesUntil([&] { return Idle(); }));
    EXPECT_EQ(axis.errorCode, LXM32::kErrHalted);
    EXPECT_EQ(drive->velocity(), 0);
    EXPECT_EQ(Codes(), (std::vector<int32_t>{LXM32::kErrNotHomed, LXM32::kErrHalted}));
}

TEST_P(Lxm32Test, ADriveThatDoesNotAnswerEndsTheStartupWith428) {
    drive->setUnresponsive(true);
    StartBus();
    // Once the master waits for the drive's answer, its SDO time-out passes.
    auto connected = std::async(std::launch::async, [&] { return manager.Connect({}); });
    for (int k = 0; k < 30000 && drive->unanswered() == 0 && !OnGateway(); ++k)
        std::this_thread::sleep_for(1ms);
    for (int step = 0; step < 30000 && connected.wait_for(1ms) != std::future_status::ready; ++step)
        busClock.advance(100ms);
    ASSERT_EQ(connected.wait_for(0s), std::future_status::ready);
    EXPECT_FALSE(connected.get());
    EXPECT_EQ(Codes(), (std::vector<int32_t>{kErrDeviceInit}));
}

TEST_P(Lxm32Test, ADriveCommandThatNeverEndsEndsTheStartupWith428) {
    drive->setStuckCommands(true);
    StartBus();
    EXPECT_FALSE(manager.Connect({}));
    EXPECT_EQ(Codes(), (std::vector<int32_t>{kErrDeviceInit}));
    EXPECT_EQ(drive->saves(), 1);
    EXPECT_EQ(drive->warmStarts(), 0);
}

INSTANTIATE_TEST_SUITE_P(Buses, Lxm32Test, ::testing::Values(Bus::Ixxat, Bus::Gateway), BusName);

TEST_P(Lxm32Test, TheMotorsFileIsChosenByTheMotorTypeAndAMotorDictionaryRestartsTheDrive) {
    WorkFolder::Write("DeviceConfigs/VQKR8-W-03.ccr", "0x6065,  0, 4,00,00,08,00\r\n");
    WorkFolder::Write("DeviceConfigs/BMI1002P16A.cfm", "0x305D,  3, 2,2C,01\t\t\t M_I_max\r\n");
    driver.SetConfigText("ConfigFile:BMI1002P16A", "DeviceConfigs/VQKR8-W-03.ccr");
    driver.SetConfigText("ConfigFile:BMI1002P16A", "DeviceConfigs/other.ccr");  // the first entry stays
    driver.SetConfigText("MotorConfigFile", "DeviceConfigs/BMI1002P16A.cfm");
    ASSERT_TRUE(ConnectTwice()) << Kept();
    EXPECT_EQ(drive->value(0x6065, 0), (std::vector<uint8_t>{0x00, 0x00, 0x08, 0x00}));
    EXPECT_EQ(drive->value(0x305D, 3), (std::vector<uint8_t>{0x2C, 0x01}));
    EXPECT_EQ(drive->writes(0x3004, 0x10), 2);  // motor data opened, then closed
    EXPECT_EQ(drive->writes(0x3004, 0x0F), 1);
    EXPECT_EQ(drive->warmStarts(), 1);
    EXPECT_EQ(drive->value(0x3001, 0x28), (std::vector<uint8_t>{'-', 'W', '-', '8'}));
}

TEST_P(Lxm32Test, MoveEdgeCases) {
    ASSERT_TRUE(ConnectTwice()) << Kept();
    StartCycles();
    ASSERT_TRUE(PowerOn());
    driver.logFlags = 5;
    const LogLines log;
    // A relative move of 0 ends at once.
    driver.Move(0, 1, 0, kSpeed, 1000, 1000, 0);
    ASSERT_TRUE(CyclesUntil([&] { return Idle(); }, 3));
    EXPECT_TRUE(log.Contains("Move RELATIVE on same position"));
    EXPECT_EQ(axis.errorCode, 0);

    // A new target while the move runs is taken on the way.
    driver.SetConfig("AllowAbsolutePositioningWithoutHome", 0, 0);
    driver.Move(0, 0, 400000, kSpeed, 1000, 1000, 0);
    ASSERT_TRUE(CyclesUntil([&] { return driver.SequenceState() == LXM32::MOVE_WAIT && !driver.Bit12(); }));
    axis.moveTarget = 30000;
    ASSERT_TRUE(CyclesUntil([&] { return Idle(); }));
    EXPECT_TRUE(log.Contains("Move Target Updated: 30000"));
    EXPECT_EQ(drive->position(), 30000);
    EXPECT_EQ(axis.errorCode, 0);
    EXPECT_TRUE(app.Records().empty());
}

TEST_P(Lxm32Test, JogSpeedStepsAndAHaltDuringTorque) {
    ASSERT_TRUE(ConnectTwice()) << Kept();
    StartCycles();
    ASSERT_TRUE(PowerOn());
    axis.custom[kLxmMinSpeed] = 10;
    axis.custom[kLxmMaxSpeed] = 1024;  // a step of 10 revolutions per minute
    driver.Jog(0, true, 1, 100, 100, 100);
    ASSERT_TRUE(CyclesUntil([&] { return driver.SequenceState() == LXM32::JOG_WAIT_RELEASE; }));
    driver.SetConfig("AdjustJogSpeed", 0, 1);
    ASSERT_TRUE(CyclesUntil([&] { return drive->velocity() >= 150; }));  // five steps of 50 ms
    EXPECT_EQ(drive->velocity() % 10, 0);
    driver.SetConfig("AdjustJogSpeed", 0, 0);
    driver.Jog(0, false, kKeep, kKeep, kKeep, kKeep);
    ASSERT_TRUE(CyclesUntil([&] { return Idle(); }));
    EXPECT_EQ(axis.errorCode, 0);

    axis.torqueValue = 200;
    driver.Torque(0, true, 1, kKeep, 0);
    ASSERT_TRUE(CyclesUntil([&] { return driver.SequenceState() == LXM32::TORQUE_WAIT_RELEASE; }));
    axis.commands[kCmdHalt] = 1;
    ASSERT_TRUE(CyclesUntil([&] { return driver.SequenceState() == LXM32::TORQUE_HALT_WAIT; }));
    ASSERT_TRUE(CyclesUntil([&] { return Idle(); }));
    EXPECT_EQ(axis.errorCode, LXM32::kErrHalted);
    EXPECT_EQ(drive->velocity(), 0);
    axis.commands[kCmdHalt] = 0;
}

// A move or homing asked while a released jog is still stopping runs once the stop has ended, and only
// its own end completes the axis: the jog's stop neither ends it unrun nor cuts the power under it. Both
// kinds of jog: a plain one (no limits) and a jog to position (a homed axis with limits).
TEST_P(Lxm32Test, AMoveOrHomingAskedWhileAReleasedJogStopsRunsAfterTheStop) {
    struct Row {
        const char* name;
        bool toPosition;
        bool home;
    };
    constexpr Row kRows[] = {{"jog, then a move", false, false},
                             {"jog, then a homing", false, true},
                             {"jog to position, then a move", true, false},
                             {"jog to position, then a homing", true, true}};
    constexpr int32_t kTarget = 50000;
    ASSERT_TRUE(ConnectTwice()) << Kept();
    StartCycles();
    driver.logFlags = 5;  // a failure shows the steps
    axis.commands[kCmdPower] = 1;
    driver.Home(0, 60, 6);
    ASSERT_TRUE(CyclesUntil([&] { return Idle() && axis.status[kStRefDone] == 1; }));
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(PowerOn());
        axis.lowerLimit = 0;
        axis.upperLimit = row.toPosition ? 50'000'000 : 0;
        driver.Jog(0, true, 1, kSpeed, 1000, 1000);
        ASSERT_TRUE(CyclesUntil([&] { return drive->velocity() == kSpeed; }));
        driver.Jog(0, false, kKeep, kKeep, kKeep, kKeep);
        const int stopping = row.toPosition ? LXM32::MOVE_QUICKSTOP_ACK : LXM32::JOG_WAIT_END;
        ASSERT_TRUE(CyclesUntil([&] { return driver.SequenceState() == stopping; }));
        if (row.home)
            driver.Home(0, kSpeed, kSpeed);
        else
            driver.Move(0, 0, kTarget, kSpeed, 1000, 1000, 0);
        ASSERT_TRUE(CyclesUntil([&] { return driver.SequenceState() == LXM32::IDLE; }));
        EXPECT_FALSE(axis.completion.isSet()) << "the jog's stop completed the request";
        EXPECT_TRUE(driver.IsBusy(0)) << "the jog's stop ended the request unrun";
        ASSERT_TRUE(CyclesUntil([&] { return Idle(); }));
        EXPECT_TRUE(axis.completion.isSet());
        EXPECT_EQ(axis.errorCode, 0);
        EXPECT_EQ(drive->position(), row.home ? kHome : kTarget);
    }
    EXPECT_TRUE(app.Records().empty()) << Codes().front();
}

TEST_P(Lxm32Test, AFaultDuringHomingRestoresTheHomePositionSettings) {
    ASSERT_TRUE(ConnectTwice()) << Kept();
    StartCycles();
    ASSERT_TRUE(PowerOn());
    driver.logFlags = 2;
    const LogLines log;
    drive->setValue(0x6099, 1, {1, 0, 0, 0});  // a slow search: 1 revolution per minute
    driver.SetConfig("HomePosition", 777, 0);
    ASSERT_TRUE(CyclesUntil([&] { return driver.SequenceState() == LXM32::HOME_WAIT_END; }));
    EXPECT_EQ(drive->value(0x6098, 0), (std::vector<uint8_t>{35}));
    drive->injectFault(0x2300);
    ASSERT_TRUE(CyclesUntil([&] { return Idle(); }));
    EXPECT_TRUE(log.Contains("Home Execution Ended"));
    EXPECT_EQ(drive->value(0x6098, 0), (std::vector<uint8_t>{18}));
    EXPECT_EQ(drive->value(0x3028, 0x0B), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(Codes(), (std::vector<int32_t>{LXM32::kErrDrive}));
}

TEST_P(Lxm32Test, AHaltTheDriveNeverAcknowledgesEndsAfterTheAxisTimeOut) {
    ASSERT_TRUE(ConnectTwice()) << Kept();
    StartCycles();
    ASSERT_TRUE(PowerOn());
    axis.custom[kLxmTimeout] = 1000;
    drive->setIgnoreHalt(true);
    driver.Jog(0, true, 1, 60, 100, 100);
    ASSERT_TRUE(CyclesUntil([&] { return driver.SequenceState() == LXM32::JOG_WAIT_RELEASE; }));
    driver.SetAxisRequest(0);
    ASSERT_TRUE(CyclesUntil([&] { return Idle(); }, 600));
    EXPECT_EQ(axis.errorCode, LXM32::kErrHalted);
    EXPECT_EQ(driver.ControlWord(), 0);  // the power stage is switched off
    EXPECT_EQ(Codes(), (std::vector<int32_t>{LXM32::kErrHalted}));
}

namespace {

// Without the keep-powered flag the power stage goes off at the power time-out after a move, and the
// next move meets the drive switched off and is refused; with it the drive stays powered and moves.
TEST_P(Lxm32Test, AnAxisThatKeepsItsPowerMovesAfterThePowerTimeOut) {
    ASSERT_TRUE(ConnectTwice()) << Kept();
    StartCycles();
    ASSERT_TRUE(PowerOn());
    driver.SetConfig("AllowAbsolutePositioningWithoutHome", 0, 0);
    driver.Move(0, 0, 20000, kSpeed, 1000, 1000, 0);
    ASSERT_TRUE(CyclesUntil([&] { return Idle(); }));
    axis.commands[kCmdPower] = 0;
    // The cycles that the power time-out takes without the flag.
    int timeOut = 0;
    ASSERT_TRUE(CyclesUntil([&] { return ++timeOut, driver.ControlWord() == 0; }));
    ASSERT_TRUE(Cycles(20));
    driver.Move(0, 0, 40000, kSpeed, 1000, 1000, 0);
    ASSERT_TRUE(CyclesUntil([&] { return Idle(); }));
    EXPECT_EQ(axis.errorCode, LXM32::kErrHalted);

    axis.errorCode = 0;
    ASSERT_TRUE(PowerOn());
    axis.keepPowered = 1;
    driver.Move(0, 0, 40000, kSpeed, 1000, 1000, 0);
    ASSERT_TRUE(CyclesUntil([&] { return Idle(); }));
    axis.commands[kCmdPower] = 0;
    ASSERT_TRUE(Cycles(2 * timeOut + 20));
    EXPECT_NE(driver.ControlWord() & 0x000F, 0) << "the power stage stays on";
    driver.Move(0, 0, 60000, kSpeed, 1000, 1000, 0);
    ASSERT_TRUE(CyclesUntil([&] { return Idle(); }));
    EXPECT_EQ(axis.errorCode, 0);
    EXPECT_EQ(drive->position(), 60000);
}

}  // namespace
