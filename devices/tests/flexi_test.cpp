// The safety-controller gateway driver against the simulated gateway: the description of its image,
// the version text with names that do not fit cut, the status list of modules, loops and input
// messages with its room, named states and command bits bound to variables, and the teach pulse.
#include <gtest/gtest.h>

#include <thread>

#include "devices/ktb/flexi.h"
#include "devices/tests/can_driver_fixture.h"
#include "simulators/canopen/flexi_gateway.h"

namespace {

constexpr uint8_t kNode = 40;
using Lines = std::vector<std::string>;

struct FlexiTest : ::testing::Test {
    // The driver has to be added before Connect and the cycles, which reach it through the bench's
    // automation.
    FlexiTest() { bench.automation.AddDriver(&driver); }

    bool Connect() { return bench.Connect({gateway}); }
    // Cycles until the driver's copy of the gateway's PDOs is current.
    bool Current() {
        return bench.CyclesUntil(
                   [&] {
                       // The driver counts its PDOs from 0 and the gateway from 1, so RxPdo(2)
                       // belongs to sent(3). One more cycle runs after the match, before a test
                       // looks at the driver.
                       return driver.RxPdo(2) == gateway->sent(3) && driver.RxPdo(3) == gateway->sent(4) &&
                              driver.RxPdo(0) == gateway->sent(1);
                   },
                   200) &&
               bench.Cycle();
    }
    Lines Status(bool* healthy = nullptr) {
        Lines list;
        // StatusList fills the list and returns whether there is no fault; input messages can
        // stand in the list of a healthy controller.
        const bool ok = driver.StatusList(list);
        if (healthy != nullptr) *healthy = ok;
        return list;
    }

    CanDriverBench bench{"flexi"};
    FLEXI driver{bench.manager, "Safety", 4000, "ixxat_can:40"};
    std::shared_ptr<sim::FlexiGateway> gateway =
        std::make_shared<sim::FlexiGateway>(kNode, "FLEXI GATEWAY", "1.05", 12);
};

}  // namespace

TEST_F(FlexiTest, TheImageIsDescribedByItsNames) {
    // Numbered points count from 1 and their bits from 0, so "D.IN:33" is bit 32. The devices
    // start with Dev2 and take eight bits each: "Dev4 Switch3" is (4 - 2) * 8 + 3 = 19, and "Dev7
    // Connected" is 5 * 8 + 7 = 47.
    const struct {
        const char* name;
        int kind;
        uint32_t address;
    } points[] = {
        {"D.IN:33", kIOInput, PackIOAddress(false, 0, kNode, 0, 32, 1)},
        {"Dev2 EMCY", kIOInput, PackIOAddress(false, 0, kNode, 1, 0, 1)},
        {"Dev4 Switch3", kIOInput, PackIOAddress(false, 0, kNode, 1, 19, 1)},
        {"Dev7 Connected", kIOInput, PackIOAddress(false, 0, kNode, 1, 47, 1)},
        {"Restart Enabled", kIOInput, PackIOAddress(false, 0, kNode, 1, 49, 1)},
        {"TeachReq", kIOInput, PackIOAddress(false, 0, kNode, 1, 57, 1)},
        {"Operational", kIOInput, PackIOAddress(false, 0, kNode, 1, 63, 1)},
        {"D.OUT:32", kIOOutput, PackIOAddress(true, 0, kNode, 0, 31, 1)},
        {"Media feeding", kIOOutput, PackIOAddress(true, 0, kNode, 3, 2, 1)},
    };
    for (const auto& p : points) EXPECT_EQ(driver.FindIOAddress(p.name, p.kind), p.address) << p.name;
    int groups = 0;
    // Without a list to fill, the call just gives the number of groups.
    driver.GetIOList(&groups, nullptr);
    EXPECT_EQ(groups, 6);  // Inputs twice, Devices, Flexi Line, Outputs, Flexi Line
}

TEST_F(FlexiTest, TheVersionTextIsTheDeviceNameAndVersion) {
    ASSERT_TRUE(Connect()) << bench.manager.LastErrorCode();
    EXPECT_EQ(driver.Version(), "FLEXI GATEWAY 1.05");
    EXPECT_TRUE(gateway->downloads().empty());  // nothing is configured
    ASSERT_TRUE(Current());
    // This is the number 12 given to the simulated gateway, not the "1.05" of the device version.
    // It is checked only once the PDOs are current.
    EXPECT_EQ(driver.ControllerVersion(), 12);
    std::string text;
    EXPECT_TRUE(driver.QueryText("Version", text, 0));
    EXPECT_EQ(text, "12");
}

TEST(FlexiNames, ANameOrVersionTooLongIsCut) {
    CanDriverBench bench{"flexi_names"};
    FLEXI driver{bench.manager, "Safety", 4000, "ixxat_can:40"};
    const LogLines log;
    ASSERT_TRUE(bench.Connect(
        {std::make_shared<sim::FlexiGateway>(kNode, "FLEXI GATEWAY 12345678901", "V1.05 BUILD 2026.11", 1)}));
    // The name and the version are cut separately, to 19 and 15 characters, and then joined by a
    // blank.
    EXPECT_EQ(driver.Version(), "FLEXI GATEWAY 12345 V1.05 BUILD 202");
    EXPECT_TRUE(log.Contains("Device name \"FLEXI GATEWAY 12345678901\" cut to 19 characters"));
    EXPECT_TRUE(log.Contains("Version \"V1.05 BUILD 2026.11\" cut to 15 characters"));
}

TEST_F(FlexiTest, TheStatusListNamesFaultyModulesAndLoopsAndInputsWithMessages) {
    std::string text;
    // False does not always mean a fault: before the first cycle there is no status yet, and the
    // text stays empty.
    EXPECT_FALSE(driver.QueryText("Status", text, 0));  // before the first cycle
    EXPECT_EQ(text, "");
    driver.SetConfig("Input message", 10, "Door 2 open");
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(Current());
    bool healthy = false;
    EXPECT_EQ(Status(&healthy), (Lines{"Door 2 open"}));  // input 10 is 0
    EXPECT_TRUE(healthy);                                 // a message is not a fault

    // An input message shows while its input is 0, so setting input 10 takes "Door 2 open" off the
    // list.
    gateway->setInput(10, true);
    // Each set bit gives one detail line below the module's heading: 0x09 has bits 0 and 3 set,
    // hence two lines.
    gateway->setModule(3, 0x09);
    gateway->setLoop(2, 0x01);  // online
    // In a loop's byte bit 0 means online and is no fault, while bit 2 reports node 1 as not
    // found.
    gateway->setLoop(5, 0x04);
    ASSERT_TRUE(Current());
    EXPECT_EQ(Status(&healthy),
              (Lines{"Module 3 failure", "  > Missing power supply", "  > Q1 output shortcut",
                     "FlexiLoop 5 chain failure", "  > Node 1 not found"}));
    EXPECT_FALSE(healthy);
    EXPECT_FALSE(driver.QueryText("Status", text, 0));
    EXPECT_EQ(text,
              "Module 3 failure\n  > Missing power supply\n  > Q1 output shortcut\nFlexiLoop 5 chain "
              "failure\n  > Node 1 not found\n");
    EXPECT_FALSE(driver.QueryText("ErrorMessage", text, 0));
    // The name "Anything" gets true even while the faults stand.
    EXPECT_TRUE(driver.QueryText("Anything", text, 0));
}

TEST_F(FlexiTest, AFullStatusListKeepsItsFaultsAndDropsWhatDoesNotFit) {
    for (int input = 1; input <= FLEXI::kInputs; ++input)
        driver.SetConfig("Input message", input, ("Input " + std::to_string(input)).c_str());
    const LogLines log;
    driver.SetConfig("Input message", 65, "Nowhere");
    driver.SetConfig("Input message", 0, "Nowhere");
    EXPECT_TRUE(log.Contains("Input message: input 65 refused (1-64)"));
    EXPECT_TRUE(log.Contains("Input message: input 0 refused (1-64)"));
    ASSERT_TRUE(Connect());
    // Every module gives a heading and eight details, 8 * 9 = 72 lines, so the first loop starts
    // at index 72.
    for (int m = 1; m <= 8; ++m) gateway->setModule(m, 0xFF);
    // Bit 0 is left out, so every loop gives a heading and seven details, 7 * 8 = 56 lines.
    for (int loop = 1; loop <= 7; ++loop) gateway->setLoop(loop, 0xFE);
    ASSERT_TRUE(Current());
    const Lines list = Status();
    // The faults make 72 + 56 = 128 lines, and 64 messages follow because all inputs are 0. Of
    // these 192 the list takes 127, which leaves out the 65 named in the log.
    ASSERT_EQ(list.size(), FLEXI::kStatusTexts);
    EXPECT_EQ(list[0], "Module 1 failure");
    EXPECT_EQ(list[72], "FlexiLoop 1 chain failure");
    EXPECT_EQ(list[126], "  > Node 5 not found");  // the last loop's last line and the messages are left out
    EXPECT_TRUE(log.Contains("Status: 65 texts left out of a full list"));
}

TEST_F(FlexiTest, StatesAndCommandsBindToVariables) {
    std::atomic<uint8_t> dev4{0}, module8{0}, loop3{0}, operational{0}, teachRequired{0}, wide{1}, feeding{0};
    // A value that no binding would produce here; it must still be 99 at the end, which shows that
    // a refused name leaves its variable alone.
    std::atomic<uint8_t> refused{99};
    driver.BindStatus("Dev4", &dev4);
    // Names are matched without regard to upper and lower case, as "operational" and "media
    // feeding" below show too.
    driver.BindStatus("module 8", &module8);
    driver.BindStatus("FlexiLoop 3", &loop3);
    driver.BindStatus("operational", &operational);
    driver.BindStatus("ZudedUdov Teach Required", &teachRequired);
    driver.BindCommand("Machine is Wide", &wide);
    driver.BindCommand("media feeding", &feeding);
    const LogLines log;
    for (const char* name : {"Dev1", "Dev8", "Module 0", "Module 9", "FlexiLoop 8", "Unknown"})
        driver.BindStatus(name, &refused);
    EXPECT_TRUE(log.Contains("BindStatus Dev8 refused (Dev2-7)"));
    EXPECT_TRUE(log.Contains("BindStatus Module 9 refused (Module 1-8)"));
    EXPECT_TRUE(log.Contains("BindStatus FlexiLoop 8 refused (FlexiLoop 1-7)"));
    ASSERT_TRUE(Connect());
    // Dev4 is bound as a whole byte, so 0xA5 arrives unchanged, whereas single states such as
    // operational arrive as 0 or 1.
    gateway->setDevice(4, 0xA5);
    gateway->setModule(8, 0x80);
    gateway->setLoop(3, 0x03);
    gateway->requireTeach();
    ASSERT_TRUE(bench.CyclesUntil(
        [&] {
            return dev4 == 0xA5 && module8 == 0x80 && loop3 == 0x03 && operational == 1 && teachRequired == 1;
        },
        200));
    // "Machine is Wide" is bit 1 and "Media feeding" bit 2 of the command byte, so swapping the
    // two variables turns 0x02 into 0x04. The whole byte is compared, so no other command bit may
    // be set.
    ASSERT_TRUE(bench.CyclesUntil([&] { return gateway->received(4) == 0x02; }, 200));
    feeding = 1;
    wide = 0;
    ASSERT_TRUE(bench.CyclesUntil([&] { return gateway->received(4) == 0x04; }, 200));
    EXPECT_EQ(refused, 99);
}

TEST_F(FlexiTest, TeachSendsAPulseOf500Milliseconds) {
    os::TestClock pulseClock{false};  // moved by the test only
    // For the length of this test the pulse is timed by this clock and not by the bench's, so
    // running cycles does not use up its 500 ms.
    dev::PerfClockScope perf{pulseClock};
    ASSERT_TRUE(Connect());
    gateway->requireTeach();
    // The call returns only when the pulse is over, so it needs a thread of its own while this one
    // runs the cycles that carry the command to the gateway.
    std::thread caller([&] { driver.SetConfig("Teach", 0, 0); });
    ASSERT_TRUE(bench.CyclesUntil([&] { return gateway->teachPulses() == 1; }, 500));
    EXPECT_FALSE(gateway->teachRequired());
    bench.Cycles(20);
    EXPECT_EQ(gateway->received(4) & 1, 1u);  // still held: 500 ms have not passed
    // Time moves on in steps until the caller ends its pulse: not before 500 ms.
    std::chrono::milliseconds moved{0};
    // The 5 s limit ends the loop if the pulse never does. The short real sleep gives the caller's
    // thread a chance to notice the new time before the next step.
    for (; driver.Teaching() && moved < std::chrono::seconds(5); moved += std::chrono::milliseconds(10)) {
        pulseClock.advance(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (driver.Teaching()) pulseClock.advance(std::chrono::hours(1));  // let the caller go whatever happens
    caller.join();
    // Simulated time moves only in the loop above, so moved is at least as long as the pulse
    // lasted. Only the lower limit is checked, since the caller may notice the end some steps
    // late.
    EXPECT_GE(moved, std::chrono::milliseconds(FLEXI::kTeachPulseMs));
    // The end of the pulse reaches the gateway only with a later cycle, so cycles have to run
    // again before the bit drops.
    ASSERT_TRUE(bench.CyclesUntil([&] { return (gateway->received(4) & 1) == 0; }, 200));
    EXPECT_EQ(gateway->teachPulses(), 1);
}
