// The absolute encoder driver against the simulated CiA 406 encoder on the virtual CAN bus: identity and
// start-up writes, position and speed by PDO, the preset, emergencies and the Ready delay on simulated
// time, refresh periods, and the change of the node number.
#include <gtest/gtest.h>

#include "devices/msa501/msa501.h"
#include "devices/tests/can_driver_fixture.h"
#include "fieldbus/access/fieldbus_errors.h"
#include "simulators/canopen/msa501_encoder.h"

namespace {

using namespace std::chrono_literals;

constexpr uint8_t kNode = 5;

sim::EncoderSettings Settings(uint8_t node = kNode) {
    sim::EncoderSettings s;
    s.node = node;
    s.serial = 90210;
    s.offset = -12;
    s.position = 1500;
    return s;
}

struct Msa501Test : ::testing::Test {
    Msa501Test() { bench.automation.AddDriver(&driver); }

    bool Connect() {
        if (started_) return bench.ConnectAgain();
        started_ = true;
        for (auto& e : encoders) bench.host.add(e);
        return bench.Connect({});
    }

    CanDriverBench bench{"msa501"};
    MSA501 driver{bench.manager, "Z1 Encoder", 105, "ixxat_can:5"};
    std::shared_ptr<sim::Msa501Encoder> encoder = std::make_shared<sim::Msa501Encoder>(Settings());
    std::vector<std::shared_ptr<sim::Msa501Encoder>> encoders{encoder};
    ZRFaxis& axis = driver.axes[0];

  private:
    bool started_ = false;
};

TEST_F(Msa501Test, StartupChecksTheIdentityWritesTheTimersAndFollowsThePosition) {
    axis.positionRefreshMs = 10;
    const LogLines log;
    ASSERT_TRUE(Connect()) << bench.manager.LastErrorCode();
    EXPECT_EQ(driver.Version(), "MSA501-001 1234");
    EXPECT_EQ(encoder->value(0x1800, 5), Le16(100));
    EXPECT_EQ(encoder->value(0x1015, 0), Le16(1000));
    EXPECT_EQ(encoder->writes(0x5F0A, 1), 0);
    EXPECT_EQ(axis.status[kStReady], 0);  // until the position arrives
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.status[kStReady] == 1; }));
    EXPECT_EQ(driver.QueryValue("Serial"), 90210);
    EXPECT_TRUE(log.Contains("Serial: 90210, Error: 0, Offset: -12"));

    EXPECT_EQ(axis.actualPosition, 1500);
    encoder->setPosition(500);
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.actualPosition == 500; }));
    // 1000 counts down within the encoder's 100 ms speed window.
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.reserved == -10000; }));
    EXPECT_TRUE(bench.app.Records().empty());
}

// An encoder that stands at 0 sends 0: that first position counts as arrived like any other.
TEST_F(Msa501Test, AnEncoderStandingAtZeroBecomesReady) {
    sim::EncoderSettings zero = Settings();
    zero.position = 0;
    zero.offset = 0;
    encoder = std::make_shared<sim::Msa501Encoder>(zero);
    encoders = {encoder};
    axis.positionRefreshMs = 10;
    ASSERT_TRUE(Connect()) << bench.manager.LastErrorCode();
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.status[kStReady] == 1; }));
    EXPECT_EQ(axis.actualPosition, 0);
}

// The first position arrives while a cycle runs, after its receive step and before the driver looks at
// the encoder (here on a device whose bus is the test, so the arrival falls exactly there). Ready never
// shows with a position other than the one received; the next cycle brings it. A value that differs
// from the variable's 0, and one that equals it (seen by the count of received PDOs alone).
TEST(Msa501Cycle, ReadyComesWithThePositionThatArrivedWhileACycleRan) {
    for (const int32_t position : {2500, 0}) {
        SCOPED_TRACE(position);
        DeviceBench bench;
        MSA501 driver{bench.manager, "Z1 Encoder", 105, "ixxat_can:5"};
        ASSERT_NE(driver.device, nullptr);
        const ZRFaxis& axis = driver.axes[0];
        driver.ProcessInputs();  // starts the Ready delay
        bench.clock.advance(std::chrono::milliseconds(MSA501::kReadyDelayMs));

        ASSERT_TRUE(bench.manager.ReceivePDOs());
        ASSERT_TRUE(driver.device->StoreRxPdo(0, static_cast<uint32_t>(position)));
        driver.ProcessInputs();
        if (axis.status[kStReady] == 1) {
            EXPECT_EQ(axis.actualPosition, position);
        }
        ASSERT_TRUE(bench.manager.ReceivePDOs());
        driver.ProcessInputs();
        EXPECT_EQ(axis.status[kStReady], 1);
        EXPECT_EQ(axis.actualPosition, position);
    }
}

TEST_F(Msa501Test, AnotherDeviceOnTheNodeIsAMismatch) {
    sim::EncoderSettings other = Settings();
    other.deviceName = "MSB100";
    encoders = {std::make_shared<sim::Msa501Encoder>(other)};
    EXPECT_FALSE(Connect());
    EXPECT_EQ(bench.Codes(), (std::vector<int32_t>{kErrDeviceMismatch}));
}

TEST_F(Msa501Test, APresetMovesThePositionToTheValue) {
    ASSERT_TRUE(Connect());
    driver.SetConfig("Value", 0, 0);
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.actualPosition == 0; }));
    EXPECT_EQ(encoder->presets(), 1);
    driver.SetConfig("Value", 777, 0);
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.actualPosition == 777; }));
    EXPECT_EQ(encoder->position(), 777);
}

// An emergency raises 500 with the code once and clears Ready; Ready comes back one second after the
// encoder sent "no error", not before.
TEST_F(Msa501Test, AnEmergencyIsRaisedOnceAndReadyReturnsASecondAfterItEnds) {
    ASSERT_TRUE(Connect());
    const LogLines log;
    encoder->raiseError(0xFF13);
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.status[kStReady] == 0; }));
    bench.Cycles(100);
    ASSERT_EQ(bench.app.Records().size(), 1u);
    EXPECT_EQ(bench.app.Records()[0].code, MSA501::kErrDevice);
    EXPECT_EQ(bench.app.Records()[0].sub1, 0xFF13);
    EXPECT_EQ(axis.warningCode, 0xFF13);
    EXPECT_TRUE(log.Contains("error 0xFF13 Plausibility error"));
    std::string text;
    EXPECT_FALSE(driver.QueryText("ErrorMessage", text, 0));
    EXPECT_EQ(text, "Plausibility error");

    encoder->clearError();
    ASSERT_TRUE(bench.CyclesUntil([&] { return bench.manager.Lookup(0, 0, kNode)->emcyCode == 0; }));
    const auto cleared = bench.clock.now();
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.status[kStReady] == 1; }));
    EXPECT_GE(bench.clock.now() - cleared, 990ms);

    // A code the table does not hold: raised with an empty text.
    encoder->raiseError(0x1234);
    ASSERT_TRUE(bench.CyclesUntil([&] { return bench.app.Records().size() == 2; }));
    EXPECT_EQ(bench.app.Records()[1].sub1, 0x1234);
    EXPECT_TRUE(log.Contains("error 0x1234 "));
    driver.QueryText("ErrorMessage", text, 0);
    EXPECT_EQ(text, "");
}

TEST_F(Msa501Test, AnErrorFoundAtStartupIsRaisedOnceWithTheCodeInForce) {
    ASSERT_TRUE(Connect());
    encoder->raiseError(0xFF10);
    ASSERT_TRUE(bench.CyclesUntil([&] { return bench.app.Records().size() == 1; }));
    // The encoder restarts with its error still active: not Ready, and the error is raised once more.
    bench.manager.Disconnect();
    ASSERT_TRUE(bench.manager.Connect({}));
    EXPECT_EQ(axis.status[kStReady], 0);
    ASSERT_TRUE(bench.CyclesUntil([&] { return bench.app.Records().size() == 2; }));
    EXPECT_EQ(bench.app.Records()[1].sub1, 0xFF10);
    bench.Cycles(100);
    EXPECT_EQ(bench.app.Records().size(), 2u);
    EXPECT_EQ(axis.status[kStReady], 0);
}

TEST_F(Msa501Test, ARefreshPeriodChangedAtRunTimeIsWrittenOnce) {
    ASSERT_TRUE(Connect());
    EXPECT_EQ(encoder->value(0x1800, 5), Le16(5000));
    const int before = encoder->writes(0x1800, 5);
    driver.logFlags = 2;
    const LogLines log;
    axis.positionRefreshMs = 250;
    bench.Cycles(20);
    EXPECT_EQ(encoder->value(0x1800, 5), Le16(2500));
    EXPECT_EQ(encoder->writes(0x1800, 5), before + 1);
    EXPECT_TRUE(log.Contains("encoder refresh changed to 250 ms"));
}

TEST_F(Msa501Test, TwoEncodersKeepTheirOwnRefreshPeriods) {
    MSA501 second{bench.manager, "Z2 Encoder", 205, "ixxat_can:6"};
    bench.automation.AddDriver(&second);
    auto other = std::make_shared<sim::Msa501Encoder>(Settings(6));
    encoders.push_back(other);
    axis.positionRefreshMs = 10;
    second.axes[0].positionRefreshMs = 40;
    ASSERT_TRUE(Connect());
    EXPECT_EQ(encoder->value(0x1800, 5), Le16(100));
    EXPECT_EQ(other->value(0x1800, 5), Le16(400));
}

TEST_F(Msa501Test, ANewNodeNumberIsStoredAndTheConnectionIsMadeAgain) {
    driver.SetConfig("Node_ID", 0x109, 0);  // the low byte: node 9
    EXPECT_FALSE(Connect());
    EXPECT_EQ(encoder->writes(0x5F0A, 1), 1);
    EXPECT_EQ(encoder->writes(0x1010, 1), 1);
    EXPECT_EQ(encoder->nodeAfterRestart(), 9);
    EXPECT_EQ(bench.manager.LastErrorCode(), kErrRestartRequired);
}

}  // namespace
