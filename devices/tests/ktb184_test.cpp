// The KTB184 ink-supply board driver against the simulated board with its EEPROM: identity and sensor
// kind, the start-up configuration, the calibration record written, committed and read back, the bank
// keys and their ranges, old firmware, and the process image with the PWM outputs.
#include <gtest/gtest.h>

#include "devices/ktb/ktb184.h"
#include "devices/tests/can_driver_fixture.h"
#include "simulators/canopen/ktb_ink_supply_model.h"

namespace {

// The simulated board's node must match the number after the colon in the driver's connection
// string, "ixxat_can:9" below.
constexpr uint8_t kNode = 9;

struct Ktb184Test : ::testing::Test {
    Ktb184Test() {
        bench.automation.AddDriver(&driver);
        // The bench counts the board's data as delivered once the driver has received at least as
        // many PDOs as the board has sent. The lambda reads board through this, so it follows a
        // board swapped in by UseBoard.
        bench.delivered = [this] { return driver.device->rxPdoCount >= board->pdosSent(); };
    }

    // Call this before Connect, which hands the bench whatever board points to at that moment.
    void UseBoard(const char* software, const char* hardware) {
        board = std::make_shared<sim::KtbInkSupplyModel>(sim::ktb184Model(kNode, software, hardware));
    }
    bool Connect() { return bench.Connect({board}); }
    int Set(const char* key, std::vector<int32_t> values) { return driver.SetConfigValues(key, values); }
    // The values are taken by copy, so what the driver writes back into them is lost here. Tests
    // that need the returned list call driver.QueryValue with a vector of their own.
    int32_t Query(const char* key, std::vector<int32_t> values = {}) {
        return driver.QueryValue(key, values);
    }

    // The driver is built from bench.manager, so the bench has to be declared before it and is
    // destroyed after it.
    CanDriverBench bench{"ktb184"};
    KTB184 driver{bench.manager, "PMU+ISS", 9, "ixxat_can:9"};
    std::shared_ptr<sim::KtbInkSupplyModel> board =
        std::make_shared<sim::KtbInkSupplyModel>(sim::ktb184Model(kNode, "0107", "01"));
};

}  // namespace

TEST_F(Ktb184Test, TheHardwareVersionNamesTheSensorKind) {
    struct Case {
        const char* hardware;
        int kind;
        int32_t highPrecision;
    };
    for (const Case& c : {Case{"01", 1, 0}, Case{"02", 2, 1}, Case{"03", 0, 0}}) {
        SCOPED_TRACE(c.hardware);
        // Each case has a bench and a driver of its own, which hide the fixture's, because the
        // kind is learned from the board that is connected.
        CanDriverBench bench{"ktb184_kind"};
        KTB184 pmu{bench.manager, "PMU+ISS", 9, "ixxat_can:9"};
        ASSERT_TRUE(bench.Connect(
            {std::make_shared<sim::KtbInkSupplyModel>(sim::ktb184Model(kNode, "0107", c.hardware))}));
        EXPECT_EQ(pmu.Version(), std::string("KTB184-") + c.hardware + " V0107");
        EXPECT_EQ(pmu.SensorKind(), c.kind);
        EXPECT_EQ(pmu.QueryValue("HighPrecisionSensor", {}), c.highPrecision);
        bench.manager.Disconnect();
    }
}

// The keys are set before Connect because the start-up is what carries them to the board.
TEST_F(Ktb184Test, StartupConfiguresThePdosThePwmAndTheThresholdsThatAreSet) {
    Set("PWM On Time", {12});
    Set("AI Threshold", {3, 1});
    Set("AI Threshold", {1, 0});
    Set("AI Threshold", {5, 400});
    ASSERT_TRUE(Connect()) << bench.manager.LastErrorCode();
    // Sub 3 of a transmit PDO's parameters is its inhibit time in units of 100 µs, so 500 means 50
    // ms; sub 2 is the transmission type.
    EXPECT_EQ(board->number(0x1800, 3), 0u);
    EXPECT_EQ(board->number(0x1801, 3), 500u);
    EXPECT_EQ(board->number(0x1802, 3), 500u);
    EXPECT_EQ(board->number(0x1802, 2), 255u);
    EXPECT_EQ(board->number(0x2011, 36), 12u);
    EXPECT_EQ(board->number(0x2011, 37), 20u);
    EXPECT_EQ(board->writes(0x2011, 16), 0);  // a threshold of 0 is not written
    // Threshold channels do not lie in one run of subindexes: channel 1 is sub 16, while channel 3
    // is sub 33 and channel 5 is sub 35.
    EXPECT_EQ(board->number(0x2011, 33), 1u);
    EXPECT_EQ(board->number(0x2011, 35), 400u);
    EXPECT_TRUE(bench.app.Records().empty());
}

TEST_F(Ktb184Test, ACalibrationIsWrittenCommittedAndReadBack) {
    ASSERT_TRUE(Connect());
    EXPECT_EQ(Set("CalibrationData", {5, 1000}), 1);
    const auto eeprom = board->eeprom(0);
    // A record fills four slots, each value followed by its bitwise complement: 5, ~5 =
    // 0xFFFFFFFA, 1000, ~1000. The array counts from 0, so slot 1 is element 0.
    EXPECT_EQ(eeprom[0], 5u);
    EXPECT_EQ(eeprom[1], 0xFFFFFFFAu);
    EXPECT_EQ(eeprom[2], 1000u);
    EXPECT_EQ(eeprom[3], ~1000u);
    // All four slots go to the EEPROM with a single store.
    EXPECT_EQ(board->stores(0), 1);
    std::vector<int32_t> out{0, 0};
    EXPECT_EQ(driver.QueryValue("CalibrationData", out), 1);
    EXPECT_EQ(out, (std::vector<int32_t>{5, 1000}));

    // A record whose complement does not match is absent, until the EEPROM's copy is read back.
    EXPECT_EQ(Set("WriteData", {0, 2, 7}), 1);
    // Slot 2 now holds 7 instead of ~5, which breaks the first pair. No WriteEPROM follows, so the
    // EEPROM keeps the good record.
    EXPECT_EQ(Query("ReadData", {0, 2}), 7);
    // The -1 values show that a query finding no valid record leaves the caller's list untouched.
    out = {-1, -1};
    EXPECT_EQ(driver.QueryValue("CalibrationData", out), 0);
    EXPECT_EQ(out, (std::vector<int32_t>{-1, -1}));
    EXPECT_EQ(Set("ForceReadEPROM", {0}), 1);
    EXPECT_EQ(driver.QueryValue("CalibrationData", out), 1);
    EXPECT_EQ(out, (std::vector<int32_t>{5, 1000}));
}

TEST_F(Ktb184Test, TheSecondBankAndTheStatusByte) {
    ASSERT_TRUE(Connect());
    EXPECT_EQ(Set("WriteData", {3, 10, 0x12345678}), 1);  // any bank but 0 is the second
    EXPECT_EQ(Set("WriteEPROM", {1}), 1);
    // Slot 10 is element 9. WriteData alone changes only the working values; WriteEPROM stores
    // them, and only in the bank it names.
    EXPECT_EQ(board->eeprom(1)[9], 0x12345678u);
    EXPECT_EQ(board->stores(0), 0);
    EXPECT_EQ(Query("ReadData", {1, 10}), 0x12345678);
    board->setStatus(0x42);
    EXPECT_EQ(Query("ReadFStatus"), 0x42);
    EXPECT_EQ(Query("Other"), 1);
}

TEST_F(Ktb184Test, SlotsAndChannelsOutsideTheirRangesAreRefusedWithALogLine) {
    ASSERT_TRUE(Connect());
    const LogLines log;
    // Refused calls are measured against this count, which must not move: nothing may reach the
    // board.
    const size_t downloads = board->downloads().size();
    EXPECT_EQ(Set("WriteData", {0, 11, 2}), 0);  // sub 11 is the bank's command
    EXPECT_TRUE(log.Contains("KTB184 WriteData: slot 11 refused (1-10)"));
    EXPECT_EQ(Set("WriteData", {0, 0, 2}), 0);
    EXPECT_TRUE(log.Contains("KTB184 WriteData: slot 0 refused (1-10)"));
    // A refused read answers 1, whereas the refused writes above answer 0.
    EXPECT_EQ(Query("ReadData", {0, 11}), 1);
    EXPECT_TRUE(log.Contains("KTB184 ReadData: slot 11 refused (1-10)"));
    // The threshold key answers 1 even when it refuses the channel, so only the log line shows the
    // refusal.
    EXPECT_EQ(Set("AI Threshold", {6, 100}), 1);
    EXPECT_TRUE(log.Contains("AI Threshold: channel 6 refused (1-5)"));
    EXPECT_EQ(Set("AI Threshold", {0, 100}), 1);
    EXPECT_EQ(board->downloads().size(), downloads);
    EXPECT_EQ(board->stores(0), 0);
}

// With firmware 0106 the EEPROM and status keys give fixed answers: -1 for the reads, 0 for the
// calibration and the writes. The sensor kind still works, since it depends on the hardware
// version, here 02.
TEST_F(Ktb184Test, OldFirmwareAnswersWithoutTouchingTheBoard) {
    UseBoard("0106", "02");
    ASSERT_TRUE(Connect());
    const size_t downloads = board->downloads().size();
    EXPECT_EQ(Query("ReadData", {0, 1}), -1);
    EXPECT_EQ(Query("ReadFStatus"), -1);
    std::vector<int32_t> out{3, 4};
    EXPECT_EQ(driver.QueryValue("CalibrationData", out), 0);
    EXPECT_EQ(Set("CalibrationData", {5, 1000}), 0);
    EXPECT_EQ(Set("WriteData", {0, 1, 5}), 0);
    EXPECT_EQ(board->downloads().size(), downloads);
    EXPECT_EQ(Query("HighPrecisionSensor"), 1);
}

TEST_F(Ktb184Test, TheProcessImageAndThePwmOutputs) {
    std::atomic<uint8_t> lowLevel3{0}, degasser{0}, vp{0}, out8{0};
    std::atomic<uint16_t> ckd{0}, hps{0}, setPoint{0};
    std::array<std::atomic<uint16_t>, 8> pwm{};
    driver.MapDigitalInput(3, &lowLevel3);
    driver.MapDigitalInput(19, &degasser);
    driver.MapDigitalOutput(2, &vp);
    driver.MapDigitalOutput(8, &out8);
    driver.MapAnalogInput(2, &ckd);
    driver.MapAnalogInput(6, &hps);
    driver.MapAnalogOutput(1, &setPoint);
    driver.MapAnalogOutputs(8, 2, 1, pwm.data());
    ASSERT_TRUE(Connect());
    // Digital input n is bit n - 1: input 3 is bit 2 (0x4) and input 19 is bit 18 (0x40000).
    board->setSent(1, 0x0004'0004);             // LowLevel 3, Degasser Trap
    board->setSent(2, 0x0222'0000);             // CKD Feeback
    // Analog input 6 is the fourth 16-bit word of this PDO, hence the shift by 48; input 2 is the
    // second word of the one before.
    board->setSent(3, uint64_t{0x0333} << 48);  // HPS feedback
    vp = 1;
    out8 = 1;
    setPoint = 0x0ABC;
    pwm[0] = 0x0123;
    pwm[7] = 0x00FF;
    ASSERT_TRUE(
        bench.CyclesUntil([&] { return lowLevel3 == 1 && degasser == 1 && ckd == 0x0222 && hps == 0x0333; }));
    // Each PWM output takes one byte, the low one of its mapped word: 0x0123 goes out as 0x23 in
    // byte 0, and 0x00FF as 0xFF in byte 7.
    ASSERT_TRUE(bench.CyclesUntil([&] { return board->received(2) == 0xFF00'0000'0000'0023u; }));
    // The set point fills the low word and the digital outputs the top byte: outputs 2 and 8 are
    // bits 1 and 7, together 0x82.
    EXPECT_EQ(board->received(1), 0x8200'0ABCu);
}
