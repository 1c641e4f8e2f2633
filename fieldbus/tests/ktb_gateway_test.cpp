// The gateway client and its access devices against the simulated gateway board.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "fieldbus/access/fieldbus_errors.h"
#include "fieldbus/gateway/ktb_fb.h"
#include "fieldbus/tests/gateway_fixture.h"
#include "oslayer/net/le_bytes.h"

using namespace std::chrono_literals;

namespace {

bool Eventually(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = 20s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

// Version query, network and node configuration, 200 cycles of process data both ways, the master
// heartbeat as the board measures it, function-block download, a lost event stream and a firmware
// transfer, in one session as the machine would run it.
TEST_F(GatewayTest, EndToEndSessionAgainstTheBoard) {
    StartBoard();
    ACC_DEV* echo = AddEchoDevice();
    ASSERT_NE(echo, nullptr);
    echo->nodeFlags = kNodeHeartbeat;
    KTB_FB_PID pid;
    ASSERT_TRUE(gateways_->AddFunctionBlock(kGateway, pid, "Tension"));
    ASSERT_TRUE(pid.ConnectInput("value", 0x0400002A));
    ASSERT_TRUE(pid.ConnectOutput(0x0400012B, "result"));

    ASSERT_TRUE(manager_.Connect(nullptr)) << manager_.LastError().code;
    EXPECT_TRUE(echo->connected);
    EXPECT_EQ(driver_.mappedOutputs, 1);

    // Version, reinitialisation, network and node configuration in that order.
    const auto commands = sim_.commands();
    ASSERT_GE(commands.size(), 6u);
    EXPECT_EQ(commands[0], uint32_t{ktb::KTB_GET_VERSION});
    EXPECT_EQ(commands[1], uint32_t{ktb::KTB_LCAN_REINIT_ALL});
    EXPECT_EQ(commands[2], uint32_t{ktb::KTB_LCAN_NET_CONFIG});
    EXPECT_EQ(commands[3], uint32_t{ktb::KTB_LCAN_NODE_CONFIG});
    EXPECT_EQ(commands.back(), uint32_t{ktb::KTB_LCAN_OPERATIONAL});
    const auto net = sim_.commandFrames(ktb::KTB_LCAN_NET_CONFIG).at(0);
    EXPECT_EQ(net[4], 1);
    EXPECT_EQ(net[5], 0);
    EXPECT_EQ(os::le::get<uint16_t>(net, 6), 500);  // gatewayBaud 3 after Connect's default
    const auto node = sim_.commandFrames(ktb::KTB_LCAN_NODE_CONFIG).at(0);
    EXPECT_EQ(node[5], 9);
    EXPECT_EQ(node[7], 14);
    EXPECT_EQ(node[8], 0x88);  // the registered RxPDO
    EXPECT_EQ(node[9], 0x80);
    EXPECT_EQ(node[15], 0x42);
    EXPECT_EQ(os::le::get<uint32_t>(node, 22), 0x03E801F4u);
    EXPECT_EQ(node[30], 127);

    // The block's parameters, wiring and monitor entries went to the gateway.
    const auto writes = sim_.sdoWrites();
    const auto blockWrites = std::count_if(writes.begin(), writes.end(), [](const sim::SimSdoWrite& w) {
        return w.line == 5 && w.node == 1 && w.index == 0xF001;
    });
    EXPECT_EQ(blockWrites, 15);
    const auto param1 = std::find_if(writes.begin(), writes.end(), [](const sim::SimSdoWrite& w) {
        return w.line == 5 && w.index == 0xF001 && w.subindex == 2;
    });
    ASSERT_NE(param1, writes.end());
    float minI;
    std::memcpy(&minI, param1->data.data(), 4);
    EXPECT_EQ(minI, -100.0f);
    const auto source = std::find_if(writes.begin(), writes.end(), [](const sim::SimSdoWrite& w) {
        return w.index == 0xF101 && w.subindex == 1;
    });
    ASSERT_NE(source, writes.end());
    EXPECT_EQ(os::le::get<uint32_t>(source->data, 0), KtbFbSourceWord(0x0400002A));
    ASSERT_EQ(sim_.commandFrames(ktb::KTB_PDO_TO_PDO_MAP).size(), 1u);
    const auto mapped = sim_.commandFrames(ktb::KTB_CONF_MAPPED_IN);
    ASSERT_EQ(mapped.size(), 3u);  // the echo node's RxPDO, the block's input and output monitors
    EXPECT_EQ(mapped[1][6], 5);
    EXPECT_EQ(mapped[1][8], 255);
    EXPECT_EQ(mapped[2][8], 4);  // the PID's alert slot
    EXPECT_EQ(mapped[2][5], 1);

    // 200 cycles: each written value comes back from the node through the event stream.
    for (uint64_t cycle = 1; cycle <= 200; ++cycle) {
        out_ = 0x1122334400000000ull + cycle;
        ASSERT_TRUE(manager_.SendPDOs());
        ASSERT_TRUE(Eventually([&] {
            manager_.ReceivePDOs();
            return in_ == out_;
        })) << "cycle "
            << cycle << " error " << manager_.LastErrorCode() << "/" << manager_.LastError().value2 << " in "
            << std::hex << in_ << " records " << std::dec << sim_.pdoRecords().size();
    }
    const auto records = sim_.pdoRecords();
    EXPECT_GE(records.size(), 200u);
    EXPECT_EQ(records.back().value, out_);
    EXPECT_GE(echo->rxPdoCount.load(), 200u);

    // The master heartbeat every 250 ms as the board measured it.
    ASSERT_TRUE(Eventually([&] { return sim_.heartbeats().size() >= 8; }));
    const auto beats = sim_.heartbeats();
    for (size_t i = 1; i < beats.size(); ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(beats[i] - beats[i - 1]);
        EXPECT_GE(gap.count(), 200) << "heartbeat " << i;
        EXPECT_LE(gap.count(), 300) << "heartbeat " << i;
    }

    // The board stops its event stream: the client reports the lost connection.
    EXPECT_EQ(manager_.LastErrorCode(), 0);
    sim_.dropEventStream();
    ASSERT_TRUE(Eventually([&] { return manager_.LastErrorCode() == kErrGatewayLost; }));
    EXPECT_EQ(manager_.LastError().value1, kGateway);
    EXPECT_EQ(manager_.LastError().value2, 102);
    EXPECT_FALSE(manager_.ResetError());  // 427 stays until the next Connect

    // A node's firmware through the gateway: the board checks every packet and the final sum.
    ticker_.setSpeed(20);
    const std::string file = WriteFirmware("node.mhx", 20);
    ASSERT_TRUE(gateways_->Client(kGateway)->UpdateFirmware("Echo", file, ktb::kFirmwareNode, 0, 9, 3));
    const auto fw = sim_.firmware();
    ASSERT_EQ(fw.size(), 1u);
    EXPECT_TRUE(fw[0].complete);
    EXPECT_EQ(fw[0].command, ktb::kFirmwareNode);
    EXPECT_EQ(fw[0].announcedLines, 22u);
    EXPECT_EQ(fw[0].lines.size(), 22u);
    EXPECT_EQ(fw[0].node, 9u);
    EXPECT_EQ(fw[0].hostSum, fw[0].sum);
    const auto progress = Progress();
    EXPECT_NE(std::find(progress.begin(), progress.end(), "Updating Echo... 100%"), progress.end());
    EXPECT_EQ(progress.back(), "Echo updated. Restarting...");

    ticker_.setSpeed(1);
    manager_.Disconnect();
    EXPECT_TRUE(sim_.lastHeartbeatWasFinal());
    EXPECT_FALSE(echo->connected);
}
