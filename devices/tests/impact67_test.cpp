// The IMPACT67 I/O module driver against the simulated module on the virtual CAN bus: start-up (version,
// the inhibit time of the input PDOs, none for the output-only modules), the inputs and outputs, the
// module's emergencies and the low actuator supply on simulated time.
#include <gtest/gtest.h>

#include "devices/impact67/impact67.h"
#include "devices/tests/can_driver_fixture.h"
#include "simulators/canopen/impact67_module.h"

namespace {

using namespace std::chrono_literals;

constexpr uint8_t kNode = 7;

struct Impact67Test : ::testing::Test {
    Impact67Test() {
        settings.node = kNode;
        bench.automation.AddDriver(&driver);
    }

    bool Connect() {
        module = std::make_shared<sim::Impact67Module>(settings);
        return bench.Connect({module});
    }
    std::string Text(const char* key, bool* result = nullptr) {
        std::string text = "old";
        const bool r = driver.QueryText(key, text, 0);
        if (result != nullptr) *result = r;
        return text;
    }

    CanDriverBench bench{"impact67"};
    IMPACT67 driver{bench.manager, "Washer Control", 107, "ixxat_can:7"};
    sim::IoModuleSettings settings;
    std::shared_ptr<sim::Impact67Module> module;
    ZRFaxis& axis = driver.axes[0];
};

TEST_F(Impact67Test, StartupSetsTheInputInhibitTimeAndThePointsFollowTheModule) {
    driver.SetConfig("DI Inhibit Time", 50, 0);
    std::array<std::atomic<uint8_t>, 16> inputs{}, outputs{};
    driver.MapDigitalInputs(16, 1, 1, inputs.data());
    driver.MapDigitalOutputs(16, 1, 1, outputs.data());
    ASSERT_TRUE(Connect()) << bench.manager.LastErrorCode();
    EXPECT_EQ(driver.Version(), "IMPACT67 C DIO V2.13");
    EXPECT_EQ(module->value(0x1800, 1), Le32(0x180 + kNode));
    EXPECT_EQ(module->value(0x1800, 3), Le16(50));
    EXPECT_EQ(module->value(0x1805, 1), Le32(0x280 + kNode));
    EXPECT_EQ(module->value(0x1805, 3), Le16(50));
    EXPECT_EQ(module->value(0x1805, 5), Le16(0));
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.status[kStReady] == 1; }));

    module->setInputs(0x0101);  // inputs 1 and 9
    outputs[8] = 1;             // output 9: bit 0 of the second byte
    outputs[15] = 1;
    ASSERT_TRUE(bench.CyclesUntil([&] { return inputs[8] == 1; }));
    EXPECT_EQ(inputs[0], 1);
    EXPECT_EQ(inputs[1], 0);
    ASSERT_TRUE(bench.CyclesUntil([&] { return module->outputs() == 0x8100; }));
    for (auto& r : bench.app.Records())
        ADD_FAILURE() << r.code << " " << r.sub1 << " " << r.sub2 << " " << r.text;
}

TEST_F(Impact67Test, AnOutputModuleGetsNoPdoConfiguration) {
    settings.name = "impact67 c do8";
    ASSERT_TRUE(Connect());
    EXPECT_EQ(driver.Version(), "impact67 c do8 V2.13");
    EXPECT_EQ(module->writes(0x1800, 1), 0);
    EXPECT_EQ(module->writes(0x1800, 3), 0);
    EXPECT_EQ(module->writes(0x1805, 1), 0);
}

TEST_F(Impact67Test, EachEmergencyIsRaisedOnceWithItsTextAndUnknownCodesRaiseNothing) {
    ASSERT_TRUE(Connect());
    module->emergency(0x2320);
    ASSERT_TRUE(bench.CyclesUntil([&] { return !bench.app.Records().empty(); }));
    bench.Cycles(50);
    auto records = bench.app.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].code, IMPACT67::kErrModule);
    EXPECT_EQ(records[0].sub1, 0x2320);
    // Without a diagnostic the texts are emptied in the next cycle.
    bool result = true;
    EXPECT_EQ(Text("ErrorMessage", &result), "");
    EXPECT_FALSE(result);

    module->emergency(0x5000);  // not in the table
    module->emergency(0x3320);  // raised only from the status byte
    bench.Cycles(50);
    EXPECT_EQ(bench.app.Records().size(), 1u);

    // A new occurrence while the module reports a diagnostic: raised, and its text stays.
    module->setDiagnostic(0x01);
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.status[kStReady] == 0; }));
    module->emergency(0x2320);
    ASSERT_TRUE(bench.CyclesUntil([&] { return bench.app.Records().size() == 2; }));
    bench.Cycles(10);
    EXPECT_EQ(Text("ErrorMessage", &result), "Output short circuit");
    EXPECT_TRUE(result);
    EXPECT_EQ(Text("WarningMessage", &result), "");
    EXPECT_FALSE(result);
    EXPECT_EQ(bench.app.Records().size(), 2u);
}

TEST_F(Impact67Test, ALowActuatorSupplyIsAnErrorAfterThreeSeconds) {
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.status[kStReady] == 1; }));

    // A dip shorter than three seconds only clears Ready while it lasts.
    module->setDiagnostic(0x04);
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.status[kStReady] == 0; }));
    const auto start = bench.clock.now();
    ASSERT_TRUE(bench.CyclesUntil([&] { return bench.clock.now() - start >= 2500ms; }));
    module->setDiagnostic(0x00);
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.status[kStReady] == 1; }));
    EXPECT_TRUE(bench.app.Records().empty());

    module->setDiagnostic(0x04);
    ASSERT_TRUE(bench.CyclesUntil([&] { return driver.DiagnosticStatus() == 0x04; }));
    const auto low = bench.clock.now();
    ASSERT_TRUE(bench.CyclesUntil([&] { return !bench.app.Records().empty(); }));
    EXPECT_GE(bench.clock.now() - low, 2990ms);
    EXPECT_EQ(bench.app.Records()[0].sub1, IMPACT67::kActuatorSupplyLow);
    EXPECT_EQ(axis.warningCode, IMPACT67::kActuatorSupplyLow);
    bool result = false;
    EXPECT_EQ(Text("WarningMessage", &result), "Actuator power supply too low");
    EXPECT_TRUE(result);
    // Held while the supply stays low: not raised again.
    bench.Cycles(2000);
    EXPECT_EQ(bench.app.Records().size(), 1u);

    module->setDiagnostic(0x00);
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.status[kStReady] == 1; }));
    EXPECT_EQ(axis.warningCode, 0);
    EXPECT_EQ(Text("WarningMessage"), "");
}

}  // namespace
