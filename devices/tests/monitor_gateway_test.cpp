// The gateway and function-block monitors against the simulated gateway board: the gateway's column
// with its status values, the press that clears a PDO maximum, the gateway rows of the automation
// monitor with their function blocks, and the function-block monitor with its value streaming.
#include <gtest/gtest.h>

#include "devices/base/zrf_auto.h"
#include "devices/monitors/auto_monitor.h"
#include "devices/monitors/fb_monitor.h"
#include "devices/monitors/gateway_monitor.h"
#include "fieldbus/gateway/ktb_fb.h"
#include "fieldbus/gateway/ktb_protocol.h"
#include "fieldbus/tests/gateway_fixture.h"
#include "frameworklib/ui/zrf_wnd.h"

namespace {

class GatewayMonitorTest : public GatewayTest {
  protected:
    void SetUp() override {
        StartBoard();
        ASSERT_NE(AddEchoDevice(), nullptr);
        ASSERT_TRUE(gateways_->AddFunctionBlock(kGateway, pid, "Tension"));
        ASSERT_TRUE(manager_.Connect(nullptr)) << manager_.LastError().code;
        automation = std::make_unique<ZRFauto>(ZRFauto::Options{&clock_, &manager_, false});
    }
    void TearDown() override {
        for (HUDwnd* window : HUDwnd::OpenWindows()) window->Close();
        automation.reset();
        GatewayTest::TearDown();
    }
    KTB204& Gateway() { return *gateways_->Client(kGateway); }
    // The board's heartbeat carries the status values 500, 1000, ... 4500; true once one arrived.
    bool StatusArrived() {
        for (int k = 0; k < 5000 && Gateway().statusValues[8] != 4500; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Gateway().statusValues[8] == 4500;
    }
    int Count(uint32_t command) {
        const auto commands = sim_.commands();
        return int(std::count(commands.begin(), commands.end(), command));
    }

    KTB_FB_PID pid;
    std::unique_ptr<ZRFauto> automation;
};

}  // namespace

TEST_F(GatewayMonitorTest, GatewayColumnShowsTheStatusAndClearsAPdoMaximum) {
    ASSERT_EQ(ConnectedGateways().size(), 1u);
    KTB204& gateway = Gateway();
    ZRFgatewayMonitor monitor;
    monitor.Open();
    ASSERT_TRUE(monitor.IsOpen());
    EXPECT_EQ(monitor.Title(), "KTB204 Monitor");
    EXPECT_EQ(monitor.Width(), 200);
    EXPECT_EQ(monitor.Height(), 263);
    EXPECT_EQ(monitor.TextAt(20, 20), gateway.name);
    EXPECT_EQ(monitor.TextAt(10, HudRowY(1)), "Temperature:");
    EXPECT_EQ(monitor.TextAt(10, HudRowY(16)), "Can1 Max Instant.Rate:");

    ASSERT_TRUE(StatusArrived());
    gateway.maxRecordsSent = 17;
    monitor.Tick();
    const std::vector<std::pair<int, std::string>> shown = {
        {1, "         500"},  {2, "        1000"},  {3, "        1500"}, {4, ""},  // a spacer row has no value
        {5, "          17"},  {8, "        2000"},  {11, "        3500"}, {13, "        4000"},
        {14, "        4500"}, {15, "           0"}};  // the status words
    for (const auto& [row, text] : shown) EXPECT_EQ(monitor.TextAt(130, HudRowY(row)), text) << row;
    // A press on "Max PDO sent/cycle:" clears that maximum; one on the temperature does nothing.
    monitor.OnInput(0, 50, HudRowY(1) + 3);
    EXPECT_EQ(gateway.maxRecordsSent, 17u);
    monitor.OnInput(0, 50, HudRowY(5) + 3);
    EXPECT_EQ(gateway.maxRecordsSent, 0u);
    EXPECT_EQ(monitor.TextAt(130, HudRowY(5)), "           0");
}

TEST_F(GatewayMonitorTest, AutomationRowsOfAGatewayOpenItsFunctionBlocks) {
    ZRFautoMonitor monitor;
    monitor.Open();
    // No controllers and no driver: 0-5 statistics, 7 title, 8 and 9 totals; then the gateway:
    // 10 spacer, 11 title, 12 loop, 13 and 14 the CAN lines, 15 the block.
    EXPECT_EQ(monitor.TextAt(0, HudRowY(11)),
              "------------------------------ KTB204[1] (2.1.1.1) ------------------------------");
    EXPECT_EQ(monitor.TextAt(0, HudRowY(12)), "Loop time ( Current / Max ):");
    EXPECT_EQ(monitor.TextAt(0, HudRowY(14)), "CAN1 ( Avg / Max / Peak ):");
    EXPECT_EQ(monitor.TextAt(0, HudRowY(15)), "Tension:");
    ASSERT_TRUE(StatusArrived());
    automation->run = true;
    monitor.Tick();
    automation->run = false;
    EXPECT_EQ(monitor.TextAt(166, HudRowY(12)), std::string(16, ' ') + "1000 / 1500 us");
    EXPECT_EQ(monitor.TextAt(166, HudRowY(13)), std::string(16, ' ') + "2000 / 3000 / 3500 %");

    const int before = Count(ktb::KTB_CONF_MAPPED_IN);
    monitor.OnInput(0, 10, HudRowY(15) + 3);
    ZRFfbMonitor& blockMonitor = FunctionBlockMonitorPool(15);
    ASSERT_TRUE(blockMonitor.IsOpen());
    EXPECT_EQ(blockMonitor.Title(), "Tension");
    EXPECT_EQ(blockMonitor.X(), (5 * 15 - 25) * 4);
    // Inputs, then the named parameters, then the outputs, with spacers between.
    EXPECT_EQ(blockMonitor.TextAt(5, HudRowY(0)), "value:");
    EXPECT_EQ(blockMonitor.TextAt(5, HudRowY(7)), "kff:");
    EXPECT_EQ(blockMonitor.TextAt(5, HudRowY(9)), "setp_is_int:");
    EXPECT_EQ(blockMonitor.TextAt(5, HudRowY(9 + 12)), "dead_band:");
    EXPECT_EQ(blockMonitor.TextAt(5, HudRowY(9 + 14)), "result:");
    EXPECT_EQ(blockMonitor.Height(), (9 + 14 + 6) * 14 + 25);
    pid.OnStreamedValues(255, 1, {0x0000000700000005ull, 0, 0, 0});
    blockMonitor.Tick();
    EXPECT_EQ(blockMonitor.TextAt(95, HudRowY(9 + 14)), std::string(21, ' ') + "5");
    EXPECT_EQ(blockMonitor.TextAt(95, HudRowY(9 + 15)), std::string(21, ' ') + "7");
    // Opening streamed the block's values, closing stops it again.
    for (int k = 0; k < 3000 && Count(ktb::KTB_CONF_MAPPED_IN) < before + 2; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(Count(ktb::KTB_CONF_MAPPED_IN), before + 2);
    blockMonitor.Close();
    for (int k = 0; k < 3000 && Count(ktb::KTB_CONF_MAPPED_IN) < before + 4; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(Count(ktb::KTB_CONF_MAPPED_IN), before + 4);
}
