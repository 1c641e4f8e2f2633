// What the KTB board drivers share, against simulated boards on the virtual CAN bus: the access device
// the driver builds, the identity check that stops the fieldbus, the version text, the firmware-update
// rule of each class and an update carried out through the board's bootloader.
#include <gtest/gtest.h>

#include "devices/ktb/ktb224.h"
#include "devices/tests/can_driver_fixture.h"
#include "fieldbus/access/fieldbus_errors.h"
#include "fieldbus/gateway/ktb_protocol.h"
#include "fieldbus/tests/gateway_fixture.h"
#include "simulators/canopen/ktb_board_model.h"
#include "simulators/gateway/gateway_sim.h"

namespace {

constexpr uint8_t kNode = 13;

// A firmware file for the boards: a few data bytes behind a header record that names the version,
// made by srec_cat.
void WriteFirmwareFile(const std::string& path, const std::string& header) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_EQ(RunProgram({"srec_cat", "-generate", "0", "64", "-constant", "0x5A", "-header", header, "-o",
                          path, "-motorola"}),
              0);
}

struct KtbFamilyTest : ::testing::Test {
    void Start(sim::KtbModelSettings settings) {
        board = std::make_shared<sim::KtbBoardModel>(std::move(settings));
        bench.host.add(board);
        bench.host.start();
    }

    CanDriverBench bench{"ktb_family"};
    KTB224 driver{bench.manager, "E+L Control", 21300, "ixxat_can:13"};
    std::shared_ptr<sim::KtbBoardModel> board;
};

}  // namespace

TEST(KtbUpdateRule, EachClassUpdatesAsItsRuleSays) {
    struct Case {
        KtbUpdateRule rule;
        int32_t current, file;
        bool update;
    };
    const Case cases[] = {
        {KtbUpdateRule::Ktb183, 104, 105, true},
        {KtbUpdateRule::Ktb183, 103, 200, false},
        {KtbUpdateRule::Ktb183, 9999, 10000, false},
        {KtbUpdateRule::Ktb183, 105, 105, false},
        {KtbUpdateRule::Ktb183, 106, 105, false},
        {KtbUpdateRule::Different, 107, 105, true},
        {KtbUpdateRule::Different, 105, 107, true},
        {KtbUpdateRule::Different, 999, 1000, false},
        {KtbUpdateRule::Different, 105, 105, false},
        {KtbUpdateRule::Newer, 999, 1000, true},
        {KtbUpdateRule::Newer, 105, 105, false},
        {KtbUpdateRule::NewerNot999, 104, 105, true},
        {KtbUpdateRule::NewerNot999, 999, 1000, false},
        {KtbUpdateRule::NewerNot999, 106, 105, false},
        {KtbUpdateRule::Never, 1, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.rule) << " " << c.current << " " << c.file);
        EXPECT_EQ(KtbUpdateWanted(c.rule, c.current, c.file), c.update);
    }
    // No file, no update, whatever the rule.
    for (KtbUpdateRule rule : {KtbUpdateRule::Ktb183, KtbUpdateRule::Different, KtbUpdateRule::Newer})
        EXPECT_FALSE(KtbUpdateWanted(rule, 105, 0));
}

TEST(KtbVersionNumber, IsTheDecimalValueOfTheFourCharacters) {
    EXPECT_EQ(KtbVersionNumber("0105"), 105);
    EXPECT_EQ(KtbVersionNumber("9999"), 9999);
    EXPECT_EQ(KtbVersionNumber("01055"), 105);  // four characters only
    EXPECT_EQ(KtbVersionNumber(""), 0);         // a failed read
    EXPECT_EQ(KtbVersionNumber("1x"), 1);
}

TEST_F(KtbFamilyTest, TheDriverBuildsItsAccessDeviceFromTheClassTable) {
    ACC_DEV* device = driver.device;
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->model, "KTB224");
    EXPECT_NE(device->nodeFlags & kNodeGuarding, 0);
    EXPECT_EQ(device->gatewayNodeRecord.kind, 9);
    for (uint8_t b : device->gatewayNodeRecord.pdo) EXPECT_EQ(b, 0);
    ASSERT_EQ(device->rxCount, 2);
    EXPECT_EQ(device->rx[0].cobId, 0x180);
    EXPECT_EQ(device->rx[0].flags, 0);
    EXPECT_EQ(device->rx[1].cobId, 0x280);
    EXPECT_EQ(device->rx[1].flags, kRxDirect);
    ASSERT_EQ(device->txCount, 2);
    EXPECT_EQ(device->tx[0].cobId, 0x200);
    EXPECT_EQ(device->tx[1].cobId, 0x300);
    // The points are found by their names: A.IN:2 is bits 16-31 of the second received PDO.
    const uint32_t address = driver.FindIOAddress("A.IN:2", kIOInput);
    EXPECT_EQ(address, PackIOAddress(false, 0, kNode, 1, 16, 16));
    EXPECT_EQ(driver.FindIOAddress("D.OUT:4", kIOOutput), PackIOAddress(true, 0, kNode, 0, 3, 1));
}

TEST_F(KtbFamilyTest, ABoardWithTheExpectedNameStartsWithItsVersion) {
    Start(sim::ktb224Model(kNode, "0105"));
    ASSERT_TRUE(bench.manager.Connect({})) << bench.manager.LastErrorCode();
    EXPECT_EQ(driver.Version(), "KTB224 V0105");
    EXPECT_EQ(driver.Firmware(), 105);
    EXPECT_TRUE(bench.app.Records().empty());
}

TEST_F(KtbFamilyTest, AnotherBoardAtTheNodeStopsTheFieldbusWithDeviceMismatch) {
    Start(sim::ktb183Model(kNode, "0105"));
    const LogLines log;
    EXPECT_FALSE(bench.manager.Connect({}));
    EXPECT_EQ(bench.Codes(), (std::vector<int32_t>{kErrDeviceMismatch}));
    EXPECT_FALSE(driver.device->connected);
    EXPECT_TRUE(driver.Version().empty());
    EXPECT_EQ(board->downloads().size(), 0u);  // nothing was configured
}

// The update runs on real time: the bootloader restarts and announces itself on its own clock.
TEST(KtbFirmwareUpdate, ANewerFileUpdatesTheBoardAndTheConnectionStartsOver) {
    CanDriverBench bench{"ktb_update"};
    KTB224 driver{bench.manager, "AFS-IO", 104, "ixxat_can:13"};
    WriteFirmwareFile("Updates/KTB224-0106.mhx", "KTB224 0106");
    WriteFirmwareFile("Updates/KTB183-0200.mhx", "KTB183 0200");  // another class's file
    auto board = std::make_shared<sim::KtbBoardModel>(sim::ktb224Model(kNode, "0105"));
    sim::NodeHost host{os::can::processBus().attach()};
    host.add(board);
    host.start();

    EXPECT_FALSE(bench.manager.Connect({}));
    EXPECT_EQ(bench.manager.LastErrorCode(), kErrRestartRequired);
    ASSERT_TRUE(Eventually([&] { return board->updates() == 1; }));  // at the board's next tick
    EXPECT_EQ(board->software(), "0106");

    // The board starts again with the new firmware, and the newest file is no longer newer.
    bench.manager.ResetError();
    ASSERT_TRUE(bench.manager.Connect({})) << bench.manager.LastErrorCode();
    EXPECT_EQ(driver.Version(), "KTB224 V0106");
    EXPECT_EQ(board->updates(), 1);
    EXPECT_EQ(board->boots(), 2);
    bench.manager.Disconnect();
    host.stop();
}

TEST(KtbFirmwareUpdate, ABoardAt999IsNeverUpdated) {
    CanDriverBench bench{"ktb_no_update"};
    KTB224 driver{bench.manager, "AFS-IO", 104, "ixxat_can:13"};
    WriteFirmwareFile("Updates/KTB224-1000.mhx", "KTB224 1000");
    auto board = std::make_shared<sim::KtbBoardModel>(sim::ktb224Model(kNode, "0999"));
    bench.host.add(board);
    bench.host.start();
    ASSERT_TRUE(bench.manager.Connect({})) << bench.manager.LastErrorCode();
    EXPECT_EQ(board->updates(), 0);
    EXPECT_EQ(driver.Version(), "KTB224 V0999");
}

// Behind the gateway board the node goes to the gateway with the board's module-kind code, its seven
// PDO bytes cleared and node guarding; the start-up reaches the board through the gateway.
TEST(KtbOnTheGateway, ABoardStartsBehindTheGatewayWithItsModuleKind) {
    WorkFolder folder{"ktb_gateway"};
    os::TestClock clock{true};
    dev::PerfClockScope perfClock{clock};
    os::TestClock linkClock{false};
    Ticker ticker{linkClock};
    ticker.setSpeed(2);
    ACC_MANAGER manager{ACC_MANAGER::Options{&linkClock}};
    sim::GatewaySimOptions options;
    options.clock = &clock;
    options.heartbeatPeriod = std::chrono::milliseconds(0);
    sim::GatewaySim gateway{options};
    KtbSettings settings;
    settings.endpoint = [&](int, uint16_t port) {
        return os::net::Endpoint{"127.0.0.1", port == 50000 ? gateway.commandPort() : gateway.eventPort()};
    };
    settings.commandLineHas = [](std::string_view) { return false; };
    settings.findUpdate = [](std::string_view, std::string*) { return 0; };
    KtbGateways::Install(manager, settings);
    RecordingApp app;
    KTB224 driver{manager, "AFS-IO", 104, "tarvo_ktb:1->can0:13"};
    auto board = std::make_shared<sim::KtbBoardModel>(sim::ktb224Model(kNode, "0102"));
    gateway.addNode(0, kNode, board);
    ASSERT_TRUE(gateway.start());

    ASSERT_TRUE(manager.Connect({})) << manager.LastErrorCode();
    EXPECT_EQ(driver.Version(), "KTB224 V0102");
    const auto configs = gateway.commandFrames(ktb::KTB_LCAN_NODE_CONFIG);
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0][5], kNode);
    EXPECT_EQ(configs[0][7], 9);  // the module-kind code
    for (int k = 8; k < 15; ++k) EXPECT_EQ(configs[0][k], 0) << k;
    EXPECT_EQ(configs[0][15], 0x81);  // node guarding
    EXPECT_EQ(board->number(0x2011, 18), 0xFFFFu);
    EXPECT_TRUE(app.Records().empty());
    manager.Disconnect();
    gateway.stop();
}
