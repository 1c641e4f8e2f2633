// The ATV312 inverter driver against the simulated inverter on the virtual CAN bus: start-up (fault
// reset, process data, the configuration file compared and stored), the jog phase on simulated time,
// terminal control, emergencies and fault reset, and the inverter's own I/O.
#include <gtest/gtest.h>

#include "devices/atv312/atv312.h"
#include "devices/base/zrf_phase.h"
#include "devices/tests/can_driver_fixture.h"
#include "fieldbus/access/fieldbus_errors.h"
#include "simulators/canopen/atv312_inverter.h"

namespace {

constexpr uint8_t kNode = 14;

ZRFphase* FindPhase(const std::string& prefix) {
    for (ZRFphase* phase : PhaseList())
        if (phase->Name().rfind(prefix, 0) == 0) return phase;
    return nullptr;
}

struct Atv312Test : ::testing::Test {
    Atv312Test() {
        sim::InverterSettings s;
        s.node = kNode;
        s.version = 0x1234;
        inverter = std::make_shared<sim::Atv312Inverter>(s);
        bench.automation.AddDriver(&driver);
    }

    bool Connect() { return bench.Connect({inverter}); }
    bool Idle() { return driver.JogPhase() == ATV312::IDLE && !driver.IsBusy(0); }
    void JogOn(int32_t direction, int32_t speed) { driver.Jog(0, true, direction, speed, kKeep, kKeep); }
    void JogOff() { driver.Jog(0, false, kKeep, kKeep, kKeep, kKeep); }

    CanDriverBench bench{"atv312"};
    ATV312 driver{bench.manager, "Unwinder", kNode, "ixxat_can:14"};
    std::shared_ptr<sim::Atv312Inverter> inverter;
    ZRFaxis& axis = driver.axes[0];
};

TEST_F(Atv312Test, StartupResetsConfiguresTheProcessDataAndStoresAChangedFileOnce) {
    WorkFolder::Write("DeviceConfigs/VQ3-U-02.ccr",
                      "// unwinder\r\n0x203C,  2, 2,14,00\t\t ACC\r\n0x203C,  3, 2,1E,00\t\t DEC\r\n");
    driver.SetConfigText("ConfigFile", "DeviceConfigs/VQ3-U-02.ccr");
    ASSERT_TRUE(Connect()) << bench.manager.LastErrorCode();
    EXPECT_EQ(inverter->writes(0x6040, 0), 3);  // 0, 0x80, 0
    EXPECT_EQ(driver.Version(), "ATV312 V1.2 IE34");
    // PDO 6 of the inverter, both ways, and the event timer of its PDO 1.
    EXPECT_EQ(inverter->value(0x1805, 1), Le32(0x280 + kNode));
    EXPECT_EQ(inverter->value(0x1805, 5), Le16(60000));
    EXPECT_EQ(inverter->value(0x1800, 5), Le16(10000));
    EXPECT_EQ(inverter->value(0x1A05, 0), (std::vector<uint8_t>{4}));
    EXPECT_EQ(inverter->value(0x1A05, 2), Le32(0x20162910));
    EXPECT_EQ(inverter->value(0x1A05, 4), Le32(0x20162B10));
    EXPECT_EQ(inverter->value(0x1405, 1), Le32(0x300 + kNode));
    EXPECT_EQ(inverter->value(0x1605, 2), Le32(0x60420010));
    EXPECT_EQ(inverter->value(0x1605, 4), Le32(0x20163E10));
    // The file differed in ACC only: it is written and stored.
    EXPECT_EQ(inverter->value(0x203C, 2), Le16(20));
    EXPECT_EQ(inverter->writes(0x203C, 2), 1);
    EXPECT_EQ(inverter->writes(0x203C, 3), 0);
    EXPECT_EQ(inverter->stores(), 1);

    // The next start-up finds every value in place: nothing written, nothing stored.
    bench.manager.Disconnect();
    ASSERT_TRUE(bench.manager.Connect({}));
    EXPECT_EQ(inverter->writes(0x203C, 2), 1);
    EXPECT_EQ(inverter->stores(), 1);
    EXPECT_TRUE(bench.app.Records().empty());
}

TEST_F(Atv312Test, AMissingConfigurationFileFailsTheStartupWith431) {
    driver.SetConfigText("ConfigFile", "DeviceConfigs/missing.ccr");
    bench.host.add(inverter);
    bench.host.start();
    EXPECT_FALSE(bench.manager.Connect({}));
    EXPECT_EQ(bench.Codes(), (std::vector<int32_t>{kErrMissingConfiguration}));
}

TEST_F(Atv312Test, AJogPowersTheInverterRunsUntilReleasedAndEndsWhenTheMotorStands) {
    ASSERT_TRUE(Connect());
    driver.logFlags = 4;
    ZRFphase* phase = FindPhase("Unwinder::Jog");
    ASSERT_NE(phase, nullptr);
    phase->logFlag = 1;
    const LogLines log;

    JogOn(1, 500);
    EXPECT_FALSE(axis.completion.isSet());
    ASSERT_TRUE(bench.CyclesUntil([&] { return driver.JogPhase() == ATV312::WAIT_RELEASE; }));
    EXPECT_EQ(driver.CommandWord(), 15);
    EXPECT_EQ(driver.SpeedReference(), 500);
    EXPECT_TRUE(log.Contains("Positive Jog Request Speed=500"));
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.reserved == 500; }));
    EXPECT_EQ(inverter->actualSpeed(), 500);
    EXPECT_EQ(axis.status[kStReady], 1);
    EXPECT_FALSE(axis.completion.isSet());

    JogOff();
    ASSERT_TRUE(bench.CyclesUntil([&] { return driver.JogPhase() == ATV312::WAIT_END; }));
    EXPECT_EQ(driver.SpeedReference(), 0);
    EXPECT_TRUE(log.Contains("Jog Released"));
    ASSERT_TRUE(bench.CyclesUntil([&] { return Idle(); }));
    EXPECT_EQ(inverter->actualSpeed(), 0);
    EXPECT_TRUE(axis.completion.isSet());
    EXPECT_EQ(driver.CommandWord(), 7);
    EXPECT_TRUE(log.Contains("Jog Execution done"));
    // The phase passed through POWER on its way to WAIT RELEASE; the status words were logged.
    const auto phaseLines = log.From("A.Loop");
    std::string states;
    for (const std::string& line : phaseLines) states += line + "\n";
    EXPECT_NE(states.find("Unwinder::Jog: POWER\nUnwinder::Jog: WAIT RELEASE\n"), std::string::npos)
        << states;
    EXPECT_TRUE(log.Contains("etad: 0x240: QSTOP DISABLED FWD"));
    EXPECT_TRUE(log.Contains("etad: 0x627: READY ON ENABLE REF FWD"));

    // A negative direction turns the reference round.
    JogOn(0, 300);
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.reserved == -300; }));
    EXPECT_EQ(driver.SpeedReference(), -300);
    EXPECT_TRUE(log.Contains("Negative Jog Request Speed=-300"));
    EXPECT_NE(driver.StatusWord() & 0x8000, 0);
    JogOff();
    ASSERT_TRUE(bench.CyclesUntil([&] { return Idle(); }));
    EXPECT_TRUE(bench.app.Records().empty());
}

TEST_F(Atv312Test, AJogSwitchedOnAgainWhileStoppingGoesOnWithoutEnding) {
    ASSERT_TRUE(Connect());
    JogOn(1, 600);
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.reserved == 600; }));
    JogOff();
    ASSERT_TRUE(bench.CyclesUntil([&] { return driver.JogPhase() == ATV312::WAIT_END; }));
    bench.Cycles(20);  // the motor runs down along the ramp
    ASSERT_EQ(driver.JogPhase(), ATV312::WAIT_END);
    JogOn(1, 600);
    for (int k = 0; k < 300; ++k) {
        ASSERT_TRUE(bench.Cycle());
        ASSERT_NE(driver.JogPhase(), ATV312::IDLE);
        ASSERT_NE(driver.JogPhase(), ATV312::END);
        ASSERT_FALSE(axis.completion.isSet());
    }
    EXPECT_EQ(driver.JogPhase(), ATV312::WAIT_RELEASE);
    EXPECT_EQ(driver.SpeedReference(), 600);
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.reserved == 600; }));
    JogOff();
    ASSERT_TRUE(bench.CyclesUntil([&] { return Idle(); }));
    EXPECT_TRUE(axis.completion.isSet());
}

TEST_F(Atv312Test, UnderTerminalControlTheJogPhaseRestsAndBit11StaysSet) {
    ASSERT_TRUE(Connect());
    axis.jogSpeed = 2000;
    driver.SetConfig("Terminal Control", 1, 0);
    JogOn(1, 2000);
    for (int k = 0; k < 50; ++k) {
        ASSERT_TRUE(bench.Cycle());
        ASSERT_NE(driver.CommandWord() & ATV312::kTerminalControlBit, 0) << "cycle " << k;
        ASSERT_EQ(driver.JogPhase(), ATV312::IDLE);
    }
    EXPECT_EQ(driver.SpeedReference(), 2000);
    EXPECT_EQ(driver.CommandWord() & 0x000F, 0);
    ASSERT_TRUE(bench.CyclesUntil([&] { return inverter->controlWord() & ATV312::kTerminalControlBit; }));

    // Back under the printer's control the waiting jog runs.
    driver.SetConfig("Terminal Control", 0, 0);
    ASSERT_TRUE(bench.CyclesUntil([&] { return driver.JogPhase() == ATV312::WAIT_RELEASE; }));
    EXPECT_EQ(driver.CommandWord(), 15);
    JogOff();
    ASSERT_TRUE(bench.CyclesUntil([&] { return Idle(); }));
}

// A fault raises 418 once with the emergency code and register. The inverter then holds a control word
// of 0 after the fault reset, which the next cycles must send again even when the image has not changed.
TEST_F(Atv312Test, AnEmergencyRaises418OnceAndAJogWaitsForTheFaultReset) {
    ASSERT_TRUE(Connect());
    inverter->setFreewheelStop(true);  // held switch-on disabled: the jog asks for a shutdown and waits
    JogOn(1, 400);
    ASSERT_TRUE(bench.CyclesUntil([&] { return inverter->controlWord() == 6; }));
    inverter->injectFault(0x2310, 0x03);
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.status[kStFault] == 1; }));
    ASSERT_TRUE(bench.CyclesUntil([&] { return !bench.app.Records().empty(); }));
    bench.Cycles(50);
    const auto records = bench.app.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].code, kErrDeviceFailure);
    EXPECT_EQ(records[0].sub1, 0x2310);
    EXPECT_EQ(records[0].sub2, 0x03);
    EXPECT_EQ(driver.JogPhase(), ATV312::IDLE);
    EXPECT_EQ(driver.CommandWord(), 6);

    inverter->setFreewheelStop(false);
    EXPECT_TRUE(driver.ResetFault(0));
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.reserved == 400; }));
    EXPECT_EQ(axis.status[kStFault], 0);
    JogOff();
    ASSERT_TRUE(bench.CyclesUntil([&] { return Idle(); }));
}

TEST_F(Atv312Test, InputsRelaysAndAnalogPointsReachTheInverter) {
    std::array<std::atomic<uint8_t>, 6> inputs{};
    std::array<std::atomic<uint8_t>, 3> relays{};
    std::atomic<uint16_t> analogIn{0}, analogOut{0}, unused{0};
    driver.MapDigitalInputs(6, 1, 1, inputs.data());
    driver.MapDigitalOutputs(3, 1, 1, relays.data());
    driver.MapAnalogInput(1, &analogIn);
    driver.MapAnalogOutput(1, &analogOut);
    driver.MapAnalogInput(2, &unused);  // only index 1
    driver.MapDigitalInput(7, reinterpret_cast<std::atomic<uint8_t>*>(&unused));
    ASSERT_TRUE(Connect());

    inverter->setInputs(0b100101);
    inverter->setAnalogInput(7300);
    relays[1] = 1;
    analogOut = 5000;
    ASSERT_TRUE(bench.CyclesUntil([&] { return inputs[5] == 1 && analogIn == 7300; }));
    EXPECT_EQ((std::array<int, 6>{inputs[0], inputs[1], inputs[2], inputs[3], inputs[4], inputs[5]}),
              (std::array<int, 6>{1, 0, 1, 0, 0, 1}));
    ASSERT_TRUE(
        bench.CyclesUntil([&] { return inverter->relays() == 0b010 && inverter->analogOutput() == 5000; }));
    // The relays written into the I/O word leave the inputs the inverter reports as they are.
    bench.Cycles(10);
    EXPECT_EQ(inputs[0], 1);
    EXPECT_EQ(inputs[1], 0);
    EXPECT_EQ(unused, 0);
}

}  // namespace
