// The monitor windows, headless: the frame and the title strip in the window's pixels, the phase and
// automation monitors' layouts and their live values from an automation loop run cycle by cycle,
// toggling openers, presses that reset maxima, switch phase logging and open the PID and device
// monitors, and the device monitor's forcing of fields.
#include <gtest/gtest.h>

#include "devices/base/zrf_auto.h"
#include "devices/base/zrf_phase.h"
#include "devices/base/zrpid.h"
#include "devices/monitors/auto_monitor.h"
#include "devices/monitors/device_monitor.h"
#include "devices/monitors/gateway_monitor.h"
#include "devices/monitors/phase_monitor.h"
#include "devices/monitors/pid_monitor.h"
#include "devices/tests/device_fixture.h"
#include "fieldbus/access/acc_dev.h"
#include "frameworklib/ui/hud_draw.h"
#include "frameworklib/ui/zrf_wnd.h"

namespace {

constexpr uint32_t Rgb(uint32_t rgb) {
    return rgb & 0xFFFFFF;
}

uint32_t PixelAt(const HUDwnd& window, int x, int y) {
    return window.Pixels().pixel(x, y) & 0xFFFFFF;
}

// Presses a point of the window and lets go.
void Press(HUDwnd& window, int x, int y, int flags = 0) {
    window.PointerDown(flags, x, y);
    window.PointerUp(x, y);
}

struct MonitorWindowTest : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(PhaseList().empty());
        ASSERT_TRUE(PidList().empty());
        SetScreenSize(1024, 768);
    }
    void TearDown() override {
        for (HUDwnd* window : HUDwnd::OpenWindows()) window->Close();
        SetScreenSize(800, 600);
    }
    ZRFauto::Options Options() { return {&bench.clock, &bench.manager, false}; }

    DeviceBench bench;
    RecordingApp app;
    ZRFauto automation{Options()};
};

}  // namespace

TEST_F(MonitorWindowTest, FrameTitleStripAndCloseDot) {
    ZRFphase phase("Feed", {"Idle"});
    ZRFphaseMonitor monitor;
    monitor.Open();
    ASSERT_TRUE(monitor.IsOpen());
    EXPECT_EQ(monitor.Title(), "ZRFphase Monitor");
    EXPECT_EQ(PixelAt(monitor, monitor.Width() - 10, 12),
              Rgb(hud::Rgb(40, 40, 40)));           // title strip, squared band
    EXPECT_EQ(PixelAt(monitor, 10, 7), 0xFFFFFFu);  // the close dot
    EXPECT_EQ(PixelAt(monitor, 0, 0), 0u);          // rounded corner: transparent
    EXPECT_EQ(PixelAt(monitor, monitor.Width() - 2, monitor.Height() / 2), Rgb(hud::Rgb(128, 128, 128)));
    // A press on the close corner closes it; the second opener call then opens it again.
    Press(monitor, 5, 5);
    EXPECT_FALSE(monitor.IsOpen());
    monitor.Open();
    EXPECT_TRUE(monitor.IsOpen());
    monitor.Open();
    EXPECT_FALSE(monitor.IsOpen());
}

TEST_F(MonitorWindowTest, PhaseLayoutOnA768PixelScreen) {
    std::vector<std::unique_ptr<ZRFphase>> phases;
    for (int i = 0; i < 100; ++i)
        phases.push_back(std::make_unique<ZRFphase>(("P" + std::to_string(i)).c_str(),
                                                    std::initializer_list<const char*>{"S0", "S1"}));
    ZRFphaseMonitor monitor;
    monitor.Open();
    EXPECT_EQ(monitor.Rows(), 51);
    EXPECT_EQ(monitor.Columns(), 2);
    EXPECT_EQ(monitor.Width(), 2 * 250 + 10);
    EXPECT_EQ(monitor.Height(), 51 * 14 + 25);
    // Phase 51 is the first of the second column; its state shows there after a tick.
    *phases[51] = 1;
    monitor.Tick();
    EXPECT_EQ(monitor.TextAt(250 + 122, HudRowY(0)), "S1" + std::string(46, ' '));
    EXPECT_EQ(monitor.TextAt(122, HudRowY(0)), "S0" + std::string(46, ' '));
    // A press on row 2 of the second column switches the log of phase 53 and lights its LOG cell.
    Press(monitor, 260, HudRowY(2) + 3);
    EXPECT_EQ(phases[53]->logFlag.load(), 1);
    EXPECT_EQ(PixelAt(monitor, 250 + 221, HudRowY(2) + 1), Rgb(hud::Rgb(200, 200, 200)));
    EXPECT_EQ(PixelAt(monitor, 221, HudRowY(2) + 1), Rgb(hud::Rgb(128, 128, 128)));
    // A new phase changes the layout at the next tick.
    phases.push_back(std::make_unique<ZRFphase>("P100", std::initializer_list<const char*>{"S0"}));
    monitor.Tick();
    EXPECT_EQ(monitor.Rows(), 51);
    EXPECT_EQ(monitor.Columns(), 2);
    EXPECT_EQ(monitor.TextAt(250 + 5, HudRowY(49)), "P100:");  // phase 100: column 1, row 49
}

TEST_F(MonitorWindowTest, AutomationMonitorShowsTheLoopAndResetsItsMaxima) {
    ImageDriver unit(bench.manager, "Unit", 3);
    automation.AddDriver(&unit);
    ZRFautoMonitor monitor;
    monitor.Open();
    ASSERT_TRUE(monitor.IsOpen());
    EXPECT_EQ(monitor.X(), 1024 - 10 - 250);
    EXPECT_EQ(monitor.Height(), 11 * 14 + 25);
    // No controllers: the PDO/SDO title at row 7, "Total SDO:" at row 8, the device at row 10.
    EXPECT_EQ(monitor.TextAt(0, HudRowY(7)).find("PDO/SDO monitor ( Tx / Rx )") != std::string::npos, true);
    EXPECT_EQ(monitor.TextAt(0, HudRowY(8)), "Total SDO:");
    EXPECT_EQ(monitor.TextAt(0, HudRowY(10)), "Unit:");
    // Values only while the loop runs.
    EXPECT_EQ(monitor.TextAt(166, HudRowY(0)), "");

    automation.run = true;
    automation.PrepareLoop();
    for (int k = 0; k < 30; ++k) ASSERT_TRUE(automation.RunCycle());
    monitor.Tick();
    EXPECT_EQ(monitor.TextAt(166, HudRowY(0)), std::string(18, ' ') + "10 ms");
    EXPECT_FALSE(monitor.TextAt(166, HudRowY(5)).empty());

    automation.statistics.longestDuration = 9'000'000;
    automation.statistics.largestAverage = 3.5f;
    Press(monitor, 10, HudRowY(3) + 2);  // "Average Cycle Time:" does nothing
    EXPECT_EQ(automation.statistics.longestDuration.load(), 9'000'000);
    EXPECT_EQ(automation.statistics.largestAverage.load(), 3.5f);
    Press(monitor, 10, HudRowY(5) + 2);  // "Max Absolute Cycle Time:"
    EXPECT_EQ(automation.statistics.longestDuration.load(), 0);
    EXPECT_EQ(monitor.TextAt(166, HudRowY(5)), std::string(16, ' ') + "0.00 ms");
    Press(monitor, 10, HudRowY(4) + 2);  // "Max Average Cycle Time:"
    EXPECT_EQ(automation.statistics.largestAverage.load(), 0.0f);
    automation.run = false;
}

TEST_F(MonitorWindowTest, RowsOpenThePidAndDeviceMonitors) {
    ZRPID pid("Dancer");
    ImageDriver unit(bench.manager, "Unit", 3);
    unit.SetIOList(
        std::array<IOPoint, 4>{{{IOPoint::kGroup, "Module"}, {101, "In"}, {1, "Ready"}, {0, nullptr}}}.data(),
        4 * sizeof(IOPoint));
    automation.AddDriver(&unit);
    ZRFautoMonitor monitor;
    monitor.Open();
    // Controller row 8, device row 8 + 1 + 4 = 13 (spacer, title, SDO, PDO).
    EXPECT_EQ(monitor.TextAt(0, HudRowY(8)), "Dancer PID:");
    Press(monitor, 10, HudRowY(8) + 2);
    ZRFpidMonitor& pidMonitor = PidMonitorPool(8);
    ASSERT_TRUE(pidMonitor.IsOpen());
    EXPECT_EQ(pidMonitor.Title(), "Dancer PID Monitor");
    EXPECT_EQ(pidMonitor.X(), (5 * 8 - 25) * 4);
    EXPECT_EQ(monitor.TextAt(0, HudRowY(13)), "Unit:");
    Press(monitor, 10, HudRowY(13) + 2);
    ZRFdrvMonitor& deviceMonitor = DeviceMonitorPool(13);
    ASSERT_TRUE(deviceMonitor.IsOpen());
    EXPECT_EQ(deviceMonitor.Title(), "Unit");
    EXPECT_EQ(deviceMonitor.X(), (5 * 13 - 5 - 35) * 4);
    // The same row again closes it.
    Press(monitor, 10, HudRowY(13) + 2);
    EXPECT_FALSE(deviceMonitor.IsOpen());
}

namespace {

// A unit with one module: received PDO 1 with a ready bit, an unsigned byte and a signed word, and
// transmitted PDO 1 with an unnamed gap and a 4-bit field.
struct IoUnit {
    explicit IoUnit(ACC_MANAGER& manager) : driver(manager, "Valves", 5) {
        static const IOPoint list[] = {{IOPoint::kGroup, "Module A"},
                                       {101, "RX"},
                                       {1, "Ready"},
                                       {8, "Speed"},
                                       {-16, "Torque"},
                                       {111, "TX"},
                                       {3, nullptr},
                                       {4, "Mode"},
                                       {0, nullptr}};
        driver.SetIOList(list, sizeof list);
    }
    ImageDriver driver;
};

}  // namespace

TEST_F(MonitorWindowTest, DeviceMonitorShowsFieldsAndForcesThem) {
    IoUnit unit(bench.manager);
    ZRFdrvMonitor monitor;
    monitor.Open(20, 20, &unit.driver);
    ASSERT_TRUE(monitor.IsOpen());
    EXPECT_EQ(monitor.Title(), "Valves");
    EXPECT_EQ(monitor.ModuleColumns(), 1);
    EXPECT_EQ(monitor.Width(), 160);
    EXPECT_EQ(monitor.Height(), 7 * 14 + 25);  // every named entry is a row, the gap is none

    // Ready: bit 0; Speed: bits 1-8; Torque: bits 9-24 (signed).
    unit.driver.rx = (uint64_t{0xFFFE} << 9) | (uint64_t{42} << 1) | 1;
    monitor.Tick();
    EXPECT_EQ(monitor.TextAt(5, HudRowY(1)), "RX1: 0x" + std::string(9, '0') + "1FFFC55 ");
    EXPECT_EQ(monitor.TextAt(95, HudRowY(2)), "bit 0");
    EXPECT_EQ(monitor.TextAt(95, HudRowY(3)), "         42");
    EXPECT_EQ(monitor.TextAt(95, HudRowY(4)), "         -2");
    EXPECT_EQ(monitor.TextAt(95, HudRowY(6)), "         0");
    const auto speed = monitor.CellAt(0, 3);
    EXPECT_EQ(std::vector<int>({speed.pdo, speed.width, speed.offset, speed.forced}),
              std::vector<int>({0, 8, 1, 0}));
    const auto mode = monitor.CellAt(0, 6);
    EXPECT_EQ(std::vector<int>({mode.pdo, mode.width, mode.offset}), std::vector<int>({8, 4, 3}));
    EXPECT_EQ(ZRFdrvMonitor::Cell::Unpack(speed.Pack()).offset, 1);

    ACC_PDO& rx = unit.driver.device->rx[0];
    // A plain click on an unforced bit does nothing.
    Press(monitor, 10, HudRowY(2) + 3);
    EXPECT_EQ(unit.driver.rx & 1, 1u);
    // Ctrl: force the speed field; its bits leave the AND mask and keep their value in the OR value.
    Press(monitor, 10, HudRowY(3) + 3, HUDwnd::kCtrlKey);
    EXPECT_TRUE(monitor.CellAt(0, 3).forced);
    EXPECT_EQ(rx.andMask, ~(uint64_t{0xFF} << 1));
    EXPECT_EQ(rx.orMask, uint64_t{42} << 1);
    EXPECT_NE(unit.driver.device->rxFlagsUnion & kRxMasked, 0u);
    // A forced wide field takes a value typed into its box.
    Press(monitor, 10, HudRowY(3) + 3);
    ASSERT_NE(monitor.EditBox(), nullptr);
    EXPECT_EQ(monitor.EditBox()->Rect(), (os::Rect{100, HudRowY(3), 56, 14}));
    monitor.EditBox()->SetText("300");  // 300 = 0x12C: the field keeps its 8 bits, 0x2C
    monitor.EditBox()->Enter();
    EXPECT_EQ(monitor.EditBox(), nullptr);
    EXPECT_EQ((unit.driver.rx >> 1) & 0xFF, 0x2Cu);
    Press(monitor, 10, HudRowY(3) + 3);
    monitor.EditBox()->SetText("12x");
    monitor.EditBox()->Enter();
    EXPECT_EQ((unit.driver.rx >> 1) & 0xFF, 0u);
    // Ctrl again releases it: the masks are as before.
    Press(monitor, 10, HudRowY(3) + 3, HUDwnd::kCtrlKey);
    EXPECT_FALSE(monitor.CellAt(0, 3).forced);
    EXPECT_EQ(rx.andMask, ~uint64_t{0});
    EXPECT_EQ(rx.orMask, 0u);
    EXPECT_EQ(unit.driver.device->rxFlagsUnion & kRxMasked, 0u);
    // A forced bit flips with a plain click, in the OR value and the received value.
    Press(monitor, 10, HudRowY(2) + 3, HUDwnd::kCtrlKey);
    Press(monitor, 10, HudRowY(2) + 3);
    EXPECT_EQ(rx.orMask & 1, 0u);
    EXPECT_EQ(unit.driver.rx & 1, 0u);
    // A forced transmitted field is written into the OR value.
    Press(monitor, 10, HudRowY(6) + 3, HUDwnd::kCtrlKey);
    Press(monitor, 10, HudRowY(6) + 3);
    monitor.EditBox()->SetText("9");
    monitor.EditBox()->Enter();
    EXPECT_EQ(unit.driver.device->tx[0].orMask, uint64_t{9} << 3);
}

TEST_F(MonitorWindowTest, DeviceMonitorColumnOf64NamedRowsAndDriversWithoutData) {
    ImageDriver unit(bench.manager, "Big", 6);
    std::vector<IOPoint> list{{IOPoint::kGroup, "M"}, {101, "RX1"}};
    std::vector<std::string> names;
    for (int k = 0; k < 70; ++k) names.push_back("b" + std::to_string(k));
    for (const auto& name : names) list.push_back({1, name.c_str()});
    list.push_back({0, nullptr});
    unit.SetIOList(list.data(), list.size() * sizeof(IOPoint));
    ZRFdrvMonitor monitor;
    monitor.Open(0, 0, &unit);
    EXPECT_EQ(monitor.Height(), 64 * 14 + 25);
    monitor.Close();

    ImageDriver bare(bench.manager, "Bare", 7);  // no I/O list
    monitor.Open(0, 0, &bare);
    EXPECT_FALSE(monitor.IsOpen());
    monitor.Open(0, 0, nullptr);
    EXPECT_FALSE(monitor.IsOpen());
}

TEST_F(MonitorWindowTest, PidMonitorTracesTheControllerHistory) {
    ZRPID pid("Dancer");
    ZRFpidMonitor monitor;
    monitor.Open(30, 30, &pid);
    ASSERT_TRUE(monitor.IsOpen());
    EXPECT_EQ(monitor.Title(), "Dancer PID Monitor");
    EXPECT_EQ(monitor.Width(), 520);
    EXPECT_EQ(monitor.Height(), 207);
    EXPECT_EQ(pid.historyPeriodMs.load(), 100);  // running, 100 ms
    EXPECT_TRUE(monitor.TraceOn(3));             // ERR
    EXPECT_TRUE(monitor.TraceOn(4));             // OUT
    EXPECT_FALSE(monitor.TraceOn(1));
    // Stopped, then "1s": the controller keeps sampling period 0 until RUN.
    monitor.OnButton(1);
    EXPECT_EQ(pid.historyPeriodMs.load(), 0);
    monitor.OnButton(11);
    EXPECT_EQ(monitor.Period(), 1000);
    EXPECT_EQ(pid.historyPeriodMs.load(), 0);
    monitor.OnButton(1);
    EXPECT_EQ(pid.historyPeriodMs.load(), 1000);

    pid.error = 1.5;
    pid.kp = 0.25;
    monitor.Tick();
    EXPECT_EQ(monitor.TextAt(55, HudRowY(3)), "     0.000 %");  // the monitor shows what a step published
    pid.Step();
    monitor.Tick();
    EXPECT_EQ(monitor.TextAt(55, HudRowY(3)), "     1.500 %");
    EXPECT_EQ(monitor.TextAt(55, HudRowY(9)), "     0.25000");
    // A press on the colour square of IN switches its trace on.
    monitor.OnInput(0, 8, HudRowY(1) + 4);
    EXPECT_TRUE(monitor.TraceOn(1));
    EXPECT_EQ(monitor.Pixels().pixel(8, HudRowY(1) + 4) & 0xFFFFFF, hud::Rgb(170, 130, 74));
    // The trace: ERR at 50 % with zoom x4 (s = 182 · 4): y = 91 - 728 · 50 / 200 = -91, off the plot;
    // OUT at 5 %: y = 91 - 728 · 5 / 200 = 72.8.
    pid.output = 5;
    pid.error = 50;
    for (int k = 0; k < 10; ++k) {
        bench.clock.advance(std::chrono::seconds(1));
        pid.Step();
    }
    ASSERT_GT(pid.samplesRecorded.load(), 2);
    monitor.Tick();
    const int recorded = std::min(pid.samplesRecorded.load(), ZRPID::kHistory);
    EXPECT_EQ(
        monitor.Pixels().pixel(ZRFpidMonitor::kTraceX + 20 + recorded - 2, ZRFpidMonitor::kTraceY + 72) &
            0xFFFFFF,
        hud::Rgb(0, 0, 255));
}

// On a machine without a connected gateway the gateway monitor says so instead of showing an empty box.
TEST_F(MonitorWindowTest, GatewayMonitorWithoutAGatewaySaysSo) {
    ZRFgatewayMonitor monitor;
    monitor.Open();
    ASSERT_TRUE(monitor.IsOpen());
    EXPECT_EQ(monitor.TextAt(10, 20), ZRFgatewayMonitor::kNoGateway);
}
