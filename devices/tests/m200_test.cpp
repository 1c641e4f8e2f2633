// The M200 inverter driver against the simulated inverter on the virtual CAN bus: start-up (the fixed
// writes, process data, the configuration file compared by the name the inverter keeps, the rated
// values), the jog phase on simulated time, trips and fault reset, and the inverter's own I/O.
#include <gtest/gtest.h>

#include "devices/m200/m200.h"
#include "devices/tests/can_driver_fixture.h"
#include "fieldbus/access/fieldbus_errors.h"
#include "simulators/canopen/m200_inverter.h"

namespace {

// The expected CAN identifiers are sums with this number, so the first transmit PDO comes on 0x180
// + 6 = 0x186. It equals the 6 at the end of the driver's "ixxat_can:6".
constexpr uint8_t kNode = 6;

struct M200Test : ::testing::Test {
    M200Test() {
        settings.node = kNode;
        settings.storedName = "VQKR8-Ws-05";
        bench.automation.AddDriver(&driver);
    }

    // The simulated inverter is built from the settings on the first call, so a test has to change
    // the settings before it connects. A later call keeps the same inverter, with its stored name
    // and its write counts.
    bool Connect() {
        if (inverter) return bench.ConnectAgain();
        inverter = std::make_shared<sim::M200Inverter>(settings);
        return bench.Connect({inverter});
    }
    // Both conditions have to hold: the phase is back at IDLE and the axis no longer reports a
    // jog.
    bool Idle() { return driver.JogPhase() == M200::IDLE && !driver.IsJogging(0); }
    void JogOn(int32_t direction, int32_t speed) { driver.Jog(0, true, direction, speed, kKeep, kKeep); }
    void JogOff() { driver.Jog(0, false, kKeep, kKeep, kKeep, kKeep); }

    CanDriverBench bench{"m200"};
    M200 driver{bench.manager, "Washer Motor", 106, "ixxat_can:6"};
    sim::M200Settings settings;
    std::shared_ptr<sim::M200Inverter> inverter;
    // Refers into the driver, so it has to stay declared after it.
    ZRFaxis& axis = driver.axes[0];
};

TEST_F(M200Test, StartupConfiguresTheInverterAndSendsAChangedFileOnce) {
    // Each line gives index, subindex, length and then the bytes in hexadecimal, lowest first:
    // E8,03 is 0x03E8 = 1000 and 64,00,00,00 is 100, the values expected in the inverter below.
    WorkFolder::Write("DeviceConfigs/VQKR8-Ws-06.ccr",
                      "// washer motor\r\n0x2001,  5, 2,E8,03\t\t #0.01.005: JogReference\r\n"
                      "0x2002, 11, 4,64,00,00,00\r\n");
    driver.SetConfigText("ConfigFile", "DeviceConfigs/VQKR8-Ws-06.ccr");
    driver.logFlags = 3;
    const LogLines log;
    ASSERT_TRUE(Connect()) << bench.manager.LastErrorCode();
    EXPECT_EQ(inverter->value(0x2101, 14), Le32(1));
    EXPECT_EQ(inverter->writes(0x2006, 42), 2);  // the fault reset: 0x2000, then 0
    EXPECT_EQ(inverter->value(0x2008, 22), Le16(0));
    EXPECT_EQ(inverter->value(0x2831, 3), Le32(6042));
    EXPECT_EQ(inverter->value(0x2831, 2), Le32(2));
    // Transmit PDOs 1 and 3, receive PDOs 1 and 3 of the inverter.
    EXPECT_EQ(inverter->value(0x1800, 1), Le32(0x180 + kNode));
    // Subindex 5 is the PDO's event timer in milliseconds. The event-timer test further down
    // counts on these 200 ms.
    EXPECT_EQ(inverter->value(0x1800, 5), Le16(200));
    // A mapping entry packs index, subindex and length in bits: 0x200A, 0x28 = 40 and 0x10 = 16
    // bits.
    EXPECT_EQ(inverter->value(0x1A00, 1), Le32(0x200A2810));
    // The third transmit PDO uses 0x280 + node, which CANopen's default assignment gives to the
    // second one. The third receive PDO likewise uses 0x300 + node.
    EXPECT_EQ(inverter->value(0x1802, 1), Le32(0x280 + kNode));
    EXPECT_EQ(inverter->value(0x1802, 5), Le16(200));
    EXPECT_EQ(inverter->value(0x1A02, 0), (std::vector<uint8_t>{3}));
    EXPECT_EQ(inverter->value(0x1A02, 3), Le32(0x20070210));
    EXPECT_EQ(inverter->value(0x1400, 1), Le32(0x200 + kNode));
    // Index 0x2006, subindex 0x2A = 42, 16 bits: the same object that took the two fault reset
    // writes above now receives process data.
    EXPECT_EQ(inverter->value(0x1600, 1), Le32(0x20062A10));
    EXPECT_EQ(inverter->value(0x1402, 1), Le32(0x300 + kNode));
    EXPECT_EQ(inverter->value(0x1602, 2), Le32(0x20120B10));
    EXPECT_EQ(driver.Version(), "M200 SW V01.05.00");

    // The names compared are the file's name without folder and extension and the name the
    // inverter holds; a difference sends the file.
    EXPECT_TRUE(log.Contains("Unidrive M200 send dict (VQKR8-Ws-06!=VQKR8-Ws-05)"));
    EXPECT_EQ(inverter->value(0x2001, 5), Le16(1000));
    EXPECT_EQ(inverter->value(0x2002, 11), Le32(100));
    EXPECT_EQ(inverter->storedName(), "VQKR8-Ws-06");
    EXPECT_EQ(inverter->saves(), 1);
    EXPECT_EQ(driver.RatedFrequency(), 500);
    EXPECT_EQ(driver.RatedSpeed(), 1500);
    EXPECT_TRUE(log.Contains("Max Hz=500"));
    EXPECT_TRUE(log.Contains("Max rpm=1500"));
    EXPECT_EQ(bench.manager.LastErrorCode(), 0);

    // The inverter now keeps the file's name: the next start-up sends nothing.
    bench.manager.Disconnect();
    ASSERT_TRUE(bench.manager.Connect({}));
    // The counts run on over the reconnect because the simulated inverter is the same object, so 1
    // means that the second start-up added no write.
    EXPECT_EQ(inverter->writes(0x2001, 5), 1);
    EXPECT_EQ(inverter->saves(), 1);
    EXPECT_TRUE(bench.app.Records().empty());
}

TEST_F(M200Test, AMissingConfigurationFileFailsTheStartup) {
    driver.SetConfigText("ConfigFile", "DeviceConfigs/missing.ccr");
    EXPECT_FALSE(Connect());
    EXPECT_EQ(bench.Codes(), (std::vector<int32_t>{kErrMissingConfiguration}));
}

TEST_F(M200Test, SpeedsConvertWithTheRatedValues) {
    // The results fit speed * rated frequency * 10 / rated speed: 1500 * 500 * 10 / 1500 = 5000.
    // The sign is kept, and a rated value of zero in the divisor gives 0 instead of a division.
    EXPECT_EQ(M200::SpeedReferenceOf(1500, 500, 1500), 5000);
    EXPECT_EQ(M200::AxisSpeedOf(5000, 500, 1500), 1500);
    EXPECT_EQ(M200::SpeedReferenceOf(-750, 500, 1500), -2500);
    EXPECT_EQ(M200::SpeedReferenceOf(1500, 500, 0), 0);
    EXPECT_EQ(M200::AxisSpeedOf(5000, 0, 1500), 0);
    EXPECT_EQ(M200::SpeedReferenceOf(100000, 5000, 1500), 32767);  // held within the 16-bit reference
}

TEST_F(M200Test, RatedValuesReadAsZeroAreNotTaken) {
    // Has to come before Connect, which builds the inverter from the settings. The driver then
    // keeps 5000 as its rated frequency instead of taking the zero.
    settings.ratedFrequency = 0;
    ASSERT_TRUE(Connect());
    EXPECT_EQ(driver.RatedFrequency(), 5000);
    EXPECT_EQ(driver.RatedSpeed(), 1500);
    JogOn(1, 150);
    ASSERT_TRUE(bench.CyclesUntil([&] { return driver.JogPhase() == M200::JOG_WAIT_RELEASE; }));
    // With the kept 5000 the conversion gives 150 * 5000 * 10 / 1500 = 5000.
    EXPECT_EQ(driver.SpeedReference(), 5000);
    JogOff();
    ASSERT_TRUE(bench.CyclesUntil([&] { return Idle(); }));
}

TEST_F(M200Test, AJogRunsTheMotorUntilReleasedAndEndsWhenItStands) {
    ASSERT_TRUE(Connect());
    driver.logFlags = 4;
    const LogLines log;
    JogOn(1, 1500);
    // The request itself leaves the completion unset. It stays so through the run and the release,
    // until the motor stands.
    EXPECT_FALSE(axis.completion.isSet());
    ASSERT_TRUE(bench.CyclesUntil([&] { return driver.JogPhase() == M200::JOG_WAIT_RELEASE; }));
    EXPECT_EQ(driver.SpeedReference(), 5000);
    EXPECT_EQ(driver.ControlWord(), M200::kEnable | M200::kAutoManual | M200::kRun);
    EXPECT_TRUE(log.Contains("Positive Jog Request Speed=5000"));
    // The driver reports the measured speed in axis.reserved, converted back to the axis's unit
    // and negative in reverse.
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.reserved == 1500; }));
    EXPECT_TRUE(driver.IsJogging(0));
    EXPECT_EQ(axis.status[kStReady], 1);

    // A new speed and direction take effect at once.
    axis.jogSpeed = 750;
    // Direction 0 is reverse. The reference stays positive, 750 * 500 * 10 / 1500 = 2500, and the
    // kReverse bit alone carries the direction.
    axis.jogDirection = 0;
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.reserved == -750; }));
    EXPECT_EQ(driver.SpeedReference(), 2500);
    EXPECT_NE(driver.ControlWord() & M200::kReverse, 0);
    // 0x3023 has five bits set but six names are printed, so the names do not simply match the set
    // bits one for one.
    EXPECT_TRUE(
        log.Contains("StatusWord: 0x3023: Healthy Active Not_Zero At_frequency Reverse_cmd Reverse_run "));

    JogOff();
    // Releasing only takes kRun away. The jog is still open in this phase while the motor runs
    // down, which is why the completion is checked before and after Idle.
    ASSERT_TRUE(bench.CyclesUntil([&] { return driver.JogPhase() == M200::JOG_WAIT_END; }));
    EXPECT_EQ(driver.ControlWord() & M200::kRun, 0);
    EXPECT_TRUE(log.Contains("Jog Released"));
    EXPECT_FALSE(axis.completion.isSet());
    ASSERT_TRUE(bench.CyclesUntil([&] { return Idle(); }));
    EXPECT_EQ(inverter->speed(), 0);
    EXPECT_TRUE(axis.completion.isSet());
    EXPECT_TRUE(log.Contains("Jog Execution done"));
    EXPECT_TRUE(bench.app.Records().empty());
}

TEST_F(M200Test, AnUnhealthyInverterIsResetEveryOtherCycleUntilTheJogCanStart) {
    ASSERT_TRUE(Connect());
    // Set before the trip so that the resets sent in the following cycles cannot clear it.
    inverter->holdTrip(true);
    inverter->trip(0x0021, 0x01);
    // Both the status word and the trip's emergency message (whose error ends a running command) have
    // arrived before the jog is asked for; they come in either order.
    ASSERT_TRUE(
        bench.CyclesUntil([&] { return axis.status[kStFault] == 1 && !bench.app.Records().empty(); }));
    JogOn(1, 300);
    std::vector<bool> resets;
    // Steps single cycles because the exact pattern matters: the reset bit falls after each
    // attempt, so every second cycle gives a new rising edge.
    for (int k = 0; k < 6; ++k) {
        ASSERT_TRUE(bench.Cycle());
        resets.push_back(driver.ControlWord() & M200::kReset);
    }
    EXPECT_EQ(resets, (std::vector<bool>{true, false, true, false, true, false}));
    EXPECT_EQ(driver.JogPhase(), M200::JOG_START);
    inverter->holdTrip(false);
    // No second JogOn is needed: the request has waited in JOG_START and runs once the trip can be
    // cleared.
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.reserved == 300; }));
    JogOff();
    ASSERT_TRUE(bench.CyclesUntil([&] { return Idle(); }));
    // The trip's emergency was raised once, as a device failure with its code and register.
    const auto records = bench.app.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].code, M200::kErrDeviceFailure);
    EXPECT_EQ(records[0].sub1, 0x0021);
    EXPECT_EQ(records[0].sub2, 0x01);
}

TEST_F(M200Test, ATripWhileJoggingEndsTheJogAndAFaultResetClearsIt) {
    ASSERT_TRUE(Connect());
    JogOn(1, 600);
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.reserved == 600; }));
    inverter->holdTrip(true);
    inverter->trip(0x3210, 0x05);
    // Nobody releases this jog; the trip alone has to bring the driver to idle, set the completion
    // and drop kRun.
    ASSERT_TRUE(bench.CyclesUntil([&] { return Idle(); }));
    EXPECT_TRUE(axis.completion.isSet());
    EXPECT_EQ(axis.status[kStFault], 1);
    EXPECT_EQ(driver.ControlWord() & M200::kRun, 0);

    inverter->holdTrip(false);
    EXPECT_TRUE(driver.ResetFault(0));
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.status[kStReady] == 1; }));
    // Leaves time for the reset bit to fall again and for that word to reach the inverter. Zero on
    // both sides also shows that the ended jog does not start again.
    bench.Cycles(5);
    EXPECT_EQ(driver.ControlWord(), 0);
    EXPECT_EQ(inverter->controlWord(), 0);
}

// The inverter repeats its status and its inputs every 200 ms even when nothing changes.
TEST_F(M200Test, TheInverterRepeatsItsProcessDataOnItsEventTimer) {
    ASSERT_TRUE(Connect());
    // Lets the traffic of the start-up settle before the count begins.
    bench.Cycles(50);
    const uint32_t before = driver.device->rxPdoCount;
    const auto start = bench.clock.now();
    ASSERT_TRUE(bench.CyclesUntil([&] { return bench.clock.now() - start >= std::chrono::seconds(2); }));
    const uint32_t received = driver.device->rxPdoCount - before;
    // 2 s / 200 ms * 2 PDOs = 20; the margin of two allows for periods cut at either end.
    EXPECT_GE(received, 18u);  // two PDOs, ten periods
    EXPECT_LE(received, 22u);
}

TEST_F(M200Test, InputsOutputsAndAnalogPointsReachTheInverter) {
    std::array<std::atomic<uint8_t>, 4> inputs{};
    std::atomic<uint8_t> output{0}, ignored{0};
    std::atomic<uint16_t> analogIn1{0}, analogIn2{0}, ignoredWord{0};
    driver.MapDigitalInputs(4, 1, 1, inputs.data());
    driver.MapDigitalOutput(1, &output);
    driver.MapDigitalOutput(2, &ignored);
    driver.MapAnalogInput(1, &analogIn1);
    driver.MapAnalogInput(2, &analogIn2);
    driver.MapAnalogInput(3, &ignoredWord);
    ASSERT_TRUE(Connect());
    // Analog output 1 is not mapped: it keeps its start value.
    ASSERT_TRUE(bench.CyclesUntil([&] { return inverter->analogOutput() == 0x417F; }));

    // Bit 0 is the first input, so 0b1010 sets inputs[1] and inputs[3].
    inverter->setInputs(0b1010);
    inverter->setAnalogInput(1, 1234);
    inverter->setAnalogInput(2, 4321);
    output = 1;
    // Waits for both values, as the digital inputs and the analog words need not arrive in the
    // same cycle.
    ASSERT_TRUE(bench.CyclesUntil([&] { return inputs[3] == 1 && analogIn2 == 4321; }));
    EXPECT_EQ((std::array<int, 4>{inputs[0], inputs[1], inputs[2], inputs[3]}),
              (std::array<int, 4>{0, 1, 0, 1}));
    EXPECT_EQ(analogIn1, 1234);
    ASSERT_TRUE(bench.CyclesUntil([&] { return inverter->digitalOutput(); }));
    EXPECT_EQ(ignoredWord, 0);
}

}  // namespace
