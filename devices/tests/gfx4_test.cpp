// The GFX4 temperature controller driver against the simulated controller on the virtual CAN bus:
// start-up (version, second alarm thresholds, the configuration file and the name the controller keeps
// of it) and the zones' process data on simulated time.
#include <gtest/gtest.h>

#include "devices/gfx4/gfx4.h"
#include "devices/tests/can_driver_fixture.h"
#include "fieldbus/access/fieldbus_errors.h"
#include "simulators/canopen/gfx4_controller.h"

namespace {

constexpr uint8_t kNode = 83;

sim::Gfx4Settings Settings() {
    sim::Gfx4Settings s;
    s.node = kNode;
    s.alarm2 = {500, 0, 123, 0};
    s.storedName = "VQ-H-00";
    return s;
}

struct Gfx4Test : ::testing::Test {
    Gfx4Test() {
        WorkFolder::Write("DeviceConfigs/VQ-H-01.ccr",
                          "// carriage ink heater\r\n0x6110,  1, 2,03,00\t\t AI Sensor type1\r\n"
                          "# zone 2\r\n0x6110,  2, 2,05,00\r\n");
        bench.automation.AddDriver(&driver);
    }

    bool Connect() {
        if (!started_) bench.host.add(controller);
        if (!started_) bench.host.start();
        started_ = true;
        return bench.manager.Connect({});
    }
    bool Reconnect() {
        bench.manager.Disconnect();
        return bench.manager.Connect({});
    }

    CanDriverBench bench{"gfx4"};
    GFX4 driver{bench.manager, "Carriage Ink Heater (1:4)", 3, "ixxat_can:83"};
    std::shared_ptr<sim::Gfx4Controller> controller = std::make_shared<sim::Gfx4Controller>(Settings());

  private:
    bool started_ = false;
};

TEST_F(Gfx4Test, StartupKeepsAlarmThresholdsAndTheConfigurationFileInStep) {
    driver.SetConfig("Alarm_2", 1, 500);  // as the controller holds it
    driver.SetConfig("Alarm_2", 2, 350);
    driver.SetConfig("Alarm_2", 3, 0);  // not configured: the controller's 123 stays
    driver.SetConfigText("ConfigFile", "DeviceConfigs/VQ-H-01.ccr");
    const LogLines log;
    ASSERT_TRUE(Connect()) << bench.manager.LastErrorCode();
    EXPECT_EQ(driver.Version(), "GFX4 V1.05");
    EXPECT_EQ(controller->writes(0x751A, 1), 0);
    EXPECT_EQ(controller->writes(0x751A, 2), 1);
    EXPECT_EQ(controller->value(0x751A, 2), (std::vector<uint8_t>{0x5E, 0x01}));
    EXPECT_EQ(controller->writes(0x751A, 3), 0);
    EXPECT_EQ(controller->value(0x751A, 3), (std::vector<uint8_t>{123, 0}));
    // The file went out, and the controller keeps its name, two characters an object.
    EXPECT_EQ(controller->value(0x6110, 1), (std::vector<uint8_t>{3, 0}));
    EXPECT_EQ(controller->value(0x6110, 2), (std::vector<uint8_t>{5, 0}));
    EXPECT_TRUE(log.Contains("GFX4 send dict (VQ-H-01!=VQ-H-00)"));
    EXPECT_EQ(controller->storedName(), "VQ-H-01");
    EXPECT_EQ(controller->value(0x2371, 1), (std::vector<uint8_t>{'Q', 'V'}));
    EXPECT_EQ(controller->value(0x2372, 1), (std::vector<uint8_t>{'H', '-'}));

    // The next start-up finds the same name and thresholds: nothing is written.
    const int downloads = controller->downloads();
    ASSERT_TRUE(Reconnect());
    EXPECT_EQ(controller->downloads(), downloads);
    EXPECT_TRUE(bench.app.Records().empty());
}

TEST_F(Gfx4Test, ALongFileNameIsStoredAndComparedByItsFirstSixteenCharacters) {
    WorkFolder::Write("DeviceConfigs/Carriage.Heater-Zones-Long.ccr", "0x6110,  3, 2,07,00\r\n");
    driver.SetConfigText("ConfigFile", "DeviceConfigs/Carriage.Heater-Zones-Long.ccr");
    ASSERT_TRUE(Connect());
    EXPECT_EQ(controller->storedName(), "Carriage.Heater-");
    EXPECT_EQ(controller->writes(0x6110, 3), 1);
    ASSERT_TRUE(Reconnect());
    EXPECT_EQ(controller->writes(0x6110, 3), 1);
}

TEST_F(Gfx4Test, AMissingConfigurationFileFailsTheStartupWith431) {
    driver.SetConfigText("ConfigFile", "DeviceConfigs/missing.ccr");
    EXPECT_FALSE(Connect());
    EXPECT_EQ(bench.Codes(), (std::vector<int32_t>{kErrMissingConfiguration}));
    EXPECT_EQ(controller->storedName(), "VQ-H-00");
}

TEST_F(Gfx4Test, ZonesExchangeSetPointsTemperaturesAndThresholds) {
    std::atomic<uint16_t> setPoint{0}, temperature{0}, zone1Temperature{0}, unused{0};
    driver.MapAnalogOutput(2, 0, &setPoint);
    driver.MapAnalogInput(2, 0, &temperature);
    driver.MapAnalogInput(1, 0, &zone1Temperature);
    driver.MapAnalogInput(2, 1, &unused);  // only index 0 is a point
    driver.MapAnalogInput(5, 0, &unused);  // no zone 5
    driver.MapAnalogOutput(0, 0, &unused);
    ASSERT_TRUE(Connect());
    bench.automation.PrepareLoop();

    // Zone 2 gets its set point (45.0 degrees) and first alarm threshold, and heats up to it; zone 1,
    // without a set point, stays at the ambient temperature.
    setPoint = 450;
    driver.SetConfig("Alarm_1", 2, 400);
    driver.SetConfig("Alarm_1", 7, 400);  // no zone 7
    ASSERT_TRUE(
        bench.CyclesUntil([&] { return controller->setPoint(2) == 450 && controller->alarm1(2) == 400; }));
    EXPECT_EQ(controller->alarm1(1), 0);
    EXPECT_EQ(controller->setPoint(1), 0);
    ASSERT_TRUE(bench.CyclesUntil([&] { return temperature == 450; }));
    EXPECT_EQ(zone1Temperature, 200);
    EXPECT_NE(controller->status(2) & sim::gfx4::kStatusAl1, 0);
    EXPECT_EQ(unused, 0);

    // A new threshold goes out with the cycle after it was given.
    driver.SetConfig("Alarm_1", 2, 480);
    ASSERT_TRUE(bench.CyclesUntil([&] { return controller->alarm1(2) == 480; }));
    ASSERT_TRUE(bench.CyclesUntil([&] { return (controller->status(2) & sim::gfx4::kStatusAl1) == 0; }));
}

TEST_F(Gfx4Test, Alarm2IsWrittenAtOnceOnlyWhenItChanges) {
    ASSERT_TRUE(Connect());
    const int downloads = controller->downloads();
    driver.SetConfig("Alarm_2", 4, 610);
    EXPECT_EQ(controller->writes(0x751A, 4), 1);
    EXPECT_EQ(controller->value(0x751A, 4), (std::vector<uint8_t>{0x62, 0x02}));
    driver.SetConfig("Alarm_2", 4, 610);
    EXPECT_EQ(controller->writes(0x751A, 4), 1);
    driver.SetConfig("Alarm_2", 9, 610);  // no zone 9
    EXPECT_EQ(controller->downloads(), downloads + 1);
}

}  // namespace
