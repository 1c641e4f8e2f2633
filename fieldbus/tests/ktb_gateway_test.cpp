// The gateway client and its access devices against the simulated gateway board.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "fieldbus/access/fieldbus_errors.h"
#include "fieldbus/gateway/ktb_fb.h"
#include "fieldbus/tests/gateway_fixture.h"
#include "frameworklib/app/zrf_app.h"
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
    EXPECT_EQ(gateways_->Client(kGateway)->resetCounter.load(), 7);  // from the board's heartbeat events

    // The master heartbeat in every 250 ms period, time moved on by hand.
    EXPECT_TRUE(HeartbeatEachPeriod(8));

    // The board stops its event stream: the client reports the lost connection.
    EXPECT_EQ(manager_.LastErrorCode(), 0);
    sim_.dropEventStream();
    ASSERT_TRUE(Eventually([&] { return manager_.LastErrorCode() == kErrGatewayLost; }));
    EXPECT_EQ(manager_.LastError().value1, kGateway);
    EXPECT_EQ(manager_.LastError().value2, 102);
    EXPECT_FALSE(manager_.ResetError());  // 427 stays until the next Connect

    // A node's firmware through the gateway: the board checks every packet and the final sum.
    ticker_.setSpeed(10);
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

namespace {

std::vector<uint8_t> EventRecord(uint8_t code, uint8_t length) {
    std::vector<uint8_t> r(length, 0);
    r[0] = code;
    r[1] = length;
    return r;
}

class ConnectedGatewayTest : public GatewayTest {
  protected:
    // `configure` sets the echo device up before the connection's threads read it.
    void Connect(const std::function<void(ACC_DEV&)>& configure = {}) {
        StartBoard();
        echo_ = AddEchoDevice();
        ASSERT_NE(echo_, nullptr);
        if (configure) configure(*echo_);
        ASSERT_TRUE(manager_.Connect(nullptr)) << manager_.LastError().code;
    }
    ACC_DEV* echo_ = nullptr;
};

}  // namespace

// A failed command is followed by the status and error-detail queries, which decide the error kept.
struct AnalysisCase {
    const char* what;
    bool statusFails;
    uint32_t line0Status;
    uint32_t detailWord;
    int32_t code, value1, value2, value3;
    const char* text;
};

class GatewayErrorAnalysisTest : public ConnectedGatewayTest,
                                 public ::testing::WithParamInterface<AnalysisCase> {};

TEST_P(GatewayErrorAnalysisTest, KeepsTheErrorTheBoardExplains) {
    const AnalysisCase& c = GetParam();
    Connect();
    sim_.failCommand(ktb::KTB_WRITE_SDO, 1);
    if (c.statusFails) sim_.failCommand(ktb::KTB_LCAN_GET_STATUS, 1);
    sim_.setLineStatus(0, c.line0Status, 0);
    std::array<uint8_t, 64> details{};
    os::le::put<uint32_t>(details, 4, ktb::kDetailNodeError);
    os::le::put<uint32_t>(details, 8, c.detailWord);
    details[16] = 9;
    sim_.setErrorDetails(0, details);
    const uint32_t value = 7;
    EXPECT_FALSE(echo_->SendSDO(0x2000, 1, 4, &value));
    const AccError e = manager_.LastError();
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.value1, c.value1);
    EXPECT_EQ(e.value2, c.value2);
    EXPECT_EQ(e.value3, c.value3);
    EXPECT_EQ(e.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GatewayErrorAnalysisTest,
    ::testing::Values(AnalysisCase{"status query fails", true, 0, 0, 443, 1, 0, 0, ""},
                      AnalysisCase{"no devices on line 0", false, 0x20, 0x04, 444, 1, 1, 0, ""},
                      AnalysisCase{"node not ready", false, 0x20, 0x400, 445, 1, 0, 9, " (Echo)"},
                      AnalysisCase{"other detail", false, 0x20, 0x01, 459, 0, 0, 0, ""},
                      AnalysisCase{"no line error: the SDO failure", false, 0, 0, kErrSdoWrite, 0, 9, 0, ""}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// Events that report a lost or failing gateway.
struct EventErrorCase {
    std::vector<uint8_t> record;
    int32_t code;
    int32_t value2;
    int32_t value3 = 0;
    std::optional<std::array<uint8_t, 64>> details;  // the board's answer to KTB_LCAN_GET_ERROR_DETAILS
    std::string text = "";
};

class GatewayEventErrorTest : public ConnectedGatewayTest,
                              public ::testing::WithParamInterface<EventErrorCase> {};

TEST_P(GatewayEventErrorTest, KeepsTheEventsError) {
    Connect();
    if (GetParam().details) sim_.setErrorDetails(0, *GetParam().details);
    sim_.sendFrame(GetParam().record);
    ASSERT_TRUE(Eventually([&] { return manager_.LastErrorCode() != 0; }));
    EXPECT_EQ(manager_.LastError().code, GetParam().code);
    EXPECT_EQ(manager_.LastError().value1, kGateway);
    EXPECT_EQ(manager_.LastError().value2, GetParam().value2);
    EXPECT_EQ(manager_.LastError().value3, GetParam().value3);
    EXPECT_EQ(manager_.LastError().text, GetParam().text);
}

// A line error reported by LCAN_STATE_CHANGED on line 0, and what the error details say of it.
static std::vector<uint8_t> LineZeroError() {
    auto r = EventRecord(ktb::LCAN_STATE_CHANGED, 40);
    r[8] = 1;
    os::le::put<uint32_t>(r, 12, 0x20);
    return r;
}

static std::array<uint8_t, 64> Details(uint32_t code, uint32_t word12) {
    std::array<uint8_t, 64> d{};
    os::le::put<uint32_t>(d, 4, code);
    os::le::put<uint32_t>(d, 12, word12);
    d[16] = 9;
    return d;
}

static std::vector<uint8_t> Bridge(uint8_t error, uint32_t status, uint32_t power) {
    auto r = EventRecord(ktb::BRIDGE_STATE_CHANGED, 20);
    r[8] = error;
    os::le::put<uint32_t>(r, 12, status);
    os::le::put<uint32_t>(r, 16, power);
    return r;
}

static std::vector<uint8_t> FailedHeartbeat() {
    auto r = EventRecord(ktb::HEARTBEAT, 58);
    r[8] = 1;
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GatewayEventErrorTest,
    ::testing::Values(
        EventErrorCase{FailedHeartbeat(), kErrGatewayLost, 91, 0, {}},
        EventErrorCase{Bridge(1, 0, 0), kErrGatewayLost, 95, 0, {}},
        EventErrorCase{Bridge(0, 0x00080000, 0x8000), 454, 0, 0, {}},
        EventErrorCase{Bridge(0, 0x00080000, 0), 453, 0, 0, {}},
        EventErrorCase{LineZeroError(), kErrGatewayLost, 94, 1, Details(ktb::kDetailLineError, 0), ""},
        EventErrorCase{LineZeroError(), kErrNodeguard, 0, 9, Details(ktb::kDetailNodeError, 0x40), " (Echo)"},
        EventErrorCase{LineZeroError(), 446, 0, 9, Details(ktb::kDetailNodeError, 0x200), " (Echo)"},
        EventErrorCase{LineZeroError(), 447, 0, 9, Details(ktb::kDetailNodeError, 0x1), " (Echo)"}));

TEST_F(ConnectedGatewayTest, FramesAreCheckedBeforeTheirRecordsAreUsed) {
    Connect();
    // Too long: read to its end and only traced, although it holds a valid record.
    const uint32_t mark = GetLog()->Posted();
    std::vector<uint8_t> huge(1600, 0);
    const auto inside = EventRecord(ktb::RD_PDO_OBJECT, 16);
    std::copy(inside.begin(), inside.end(), huge.begin());
    huge[4] = 9;
    huge[5] = 1;
    huge[8] = 0x11;
    sim_.sendFrame(huge);
    // A record of length 0 drops the rest of its frame.
    auto zero = EventRecord(ktb::HEARTBEAT, 58);
    zero.insert(zero.end(), {ktb::RD_PDO_OBJECT, 0});
    auto dropped = EventRecord(ktb::RD_PDO_OBJECT, 16);
    dropped[4] = 9;
    dropped[5] = 1;
    dropped[8] = 0x22;
    zero.insert(zero.end(), dropped.begin(), dropped.end());
    sim_.sendFrame(zero);
    // A record too short for its fields is skipped; the next one counts.
    auto shortEmcy = EventRecord(ktb::EMCY_OBJECT, 12);
    auto emcy = EventRecord(ktb::EMCY_OBJECT, 18);
    emcy[4] = 9;
    os::le::put<uint16_t>(emcy, 10, 0x8130);
    emcy[12] = 0x11;
    emcy[17] = 0x5A;
    shortEmcy.insert(shortEmcy.end(), emcy.begin(), emcy.end());
    sim_.sendFrame(shortEmcy);
    sim_.sendPdo(0, 9, 1, 0, 0x33);
    std::vector<uint64_t> seen;  // every value delivered, one per cycle
    ASSERT_TRUE(Eventually([&] {
        manager_.ReceivePDOs();
        if (echo_->rxReceived & 1) seen.push_back(in_);
        return in_ == 0x33;
    }));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0x11), 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0x22), 0);
    EXPECT_EQ(echo_->emcyCode.load(), 0x8130);
    EXPECT_EQ(echo_->emcyRegister.load(), 0x11);
    EXPECT_EQ(echo_->emcyData[4].load(), 0x5A);
    EXPECT_EQ(manager_.LastErrorCode(), 0);
    EXPECT_EQ(CountLog(mark, "Callback: packet size larger than 1500 bytes! (rx_len=1600)"), 1);
    // Only the oversized frame's record is traced (trace level 2 traces no other).
    EXPECT_EQ(CountLog(mark, "Callback 97 - RD_PDO_OBJECT can_id=0, node_id=9, in_out=0, n_pdo=1"), 1);
    EXPECT_EQ(CountLog(mark, "Callback 91 - HEARTBEAT"), 0);
}

TEST_F(ConnectedGatewayTest, PdoRecordsBeyondTheBufferAreSentNotOverrun) {
    Connect();
    KTB204& client = *gateways_->Client(kGateway);
    for (uint64_t i = 0; i < 300; ++i) {
        client.AppendPdo({0, 20, 1, i});
        ASSERT_LE(client.PendingPdoBytes(), KTB204::kPdoBufferSize);
    }
    client.FlushPdos();
    // The echo device's own process data may arrive in between: only node 20's records count.
    const auto valuesOfNode20 = [&] {
        std::vector<uint64_t> values;
        for (const auto& r : sim_.pdoRecords())
            if (r.node == 20) values.push_back(r.value);
        return values;
    };
    ASSERT_TRUE(Eventually([&] { return valuesOfNode20().size() >= 300; }));
    const std::vector<uint64_t> values = valuesOfNode20();
    ASSERT_EQ(values.size(), 300u);
    for (uint64_t i = 0; i < 300; ++i) EXPECT_EQ(values[i], i);
}

TEST_F(ConnectedGatewayTest, FunctionBlockValuesStreamBack) {
    StartBoard();
    echo_ = AddEchoDevice();
    KTB_FB_COMPUTE compute;
    ASSERT_TRUE(gateways_->AddFunctionBlock(kGateway, compute, "A very long block name that is cut"));
    EXPECT_EQ(compute.name.size(), KTB_FB::kNameLength);
    ASSERT_TRUE(compute.CompileFormula("r1=v1+v2;"));
    ASSERT_TRUE(manager_.Connect(nullptr));
    const auto writes = sim_.sdoWrites();
    EXPECT_TRUE(std::any_of(writes.begin(), writes.end(), [](const sim::SimSdoWrite& w) {
        return w.line == 5 && w.index == 0xF003 && w.subindex == 1;
    }));
    const auto mapped = sim_.commandFrames(ktb::KTB_CONF_MAPPED_IN);
    ASSERT_EQ(mapped.size(), 3u);
    EXPECT_EQ(mapped[2][8], 255);  // a block without an alert: output monitor on PDO 15, disabled
    EXPECT_EQ(mapped[2][5], 0);

    auto all = EventRecord(ktb::RD_PDO_OBJECT, 40);
    all[3] = 5;
    all[4] = 1;
    all[5] = 255;
    all[6] = 1;
    for (int i = 0; i < 4; ++i) os::le::put<uint64_t>(all, 8 + 8 * i, 10 + i);
    sim_.sendFrame(all);
    ASSERT_TRUE(Eventually([&] { return compute.Output(4) == 13; }));

    // Host-fed inputs go out with the flush when they change, once.
    compute.SetInput(2, 77);
    manager_.SendPDOs();
    manager_.SendPDOs();
    ASSERT_TRUE(Eventually([&] {
        const auto r = sim_.pdoRecords();
        return std::count_if(r.begin(), r.end(), [](const auto& p) { return p.line == 5; }) >= 1;
    }));
    const auto records = sim_.pdoRecords();
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const auto& p) { return p.line == 5; }), 1);

    compute.SetMonitoring(5);
    const auto monitor = sim_.commandFrames(ktb::KTB_CONF_MAPPED_IN);
    ASSERT_EQ(monitor.size(), 5u);
    EXPECT_EQ(monitor[3][5], 1);
    EXPECT_EQ(os::le::get<uint16_t>(monitor[3], 12), 5);
}

TEST_F(ConnectedGatewayTest, NoHeartbeatOptionLeavesTheStreamWithoutTimeOut) {
    options_ = {"-no_heartbeat"};
    Connect();
    sim_.dropEventStream();
    clock_.advance(5s);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(sim_.heartbeats().empty());
    EXPECT_EQ(manager_.LastErrorCode(), 0);
}

TEST_F(ConnectedGatewayTest, NodesOnLineThreeAreNeitherConfiguredNorStarted) {
    StartBoard();
    echo_ = AddEchoDevice();
    ACC_DEV* aside = manager_.CreateDevice("Aside", "tarvo_ktb:1->can3:2", &driver_);
    ASSERT_NE(aside, nullptr);
    ASSERT_TRUE(manager_.Connect(nullptr));
    EXPECT_FALSE(aside->connected);
    EXPECT_EQ(sim_.commandFrames(ktb::KTB_LCAN_NODE_CONFIG).size(), 1u);
}

TEST_F(ConnectedGatewayTest, StartUpResultOneAsksForARestart) {
    StartBoard();
    echo_ = AddEchoDevice();
    driver_.startUpResult = 1;
    EXPECT_FALSE(manager_.Connect(nullptr));
    EXPECT_EQ(manager_.LastErrorCode(), kErrRestartRequired);
}

TEST_F(ConnectedGatewayTest, NetworkScanReadsTheExpectedNodes) {
    ticker_.setSpeed(5);
    StartBoard();
    echo_ = AddEchoDevice();
    std::array<uint8_t, 17> wiring;
    wiring.fill(0xFF);
    wiring[0] = 0;
    wiring[1] = 9;
    wiring[2] = 12;  // no device there: skipped
    gateways_->SetGatewayLineConfig(kGateway, 0, wiring);
    ASSERT_TRUE(manager_.Connect(nullptr));
    const auto reads = sim_.commandFrames(ktb::KTB_READ_SDO);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0][5], 9);
    EXPECT_EQ(os::le::get<uint16_t>(reads[0], 6), 0x1000);
}

// The firmware versions decide the updates; a board reporting 9999 and a missing update file never
// ask for one.
struct UpdateCase {
    uint32_t cpuReported;
    int32_t cpuFile;
    bool updated;
};

class GatewayUpdateDecisionTest : public GatewayTest, public ::testing::WithParamInterface<UpdateCase> {
  protected:
    GatewayUpdateDecisionTest() : GatewayTest(Options()) {}
    static sim::GatewaySimOptions Options() {
        sim::GatewaySimOptions o;
        o.cpuVersion = GetParam().cpuReported;
        o.cpuVersionAfterUpdate = 101;
        return o;
    }
};

TEST_P(GatewayUpdateDecisionTest, UpdatesOnlyAKnownDifferentVersion) {
    ticker_.setSpeed(10);
    if (GetParam().cpuFile > 0)
        updates_.emplace_back("KTB204M", GetParam().cpuFile, WriteFirmware("cpu.mhx", 23));
    StartBoard();
    AddEchoDevice();
    ASSERT_TRUE(manager_.Connect(nullptr)) << manager_.LastErrorCode();
    const auto commands = sim_.commands();
    const bool reset =
        std::find(commands.begin(), commands.end(), uint32_t{ktb::KTB_RESET_BOARD}) != commands.end();
    EXPECT_EQ(reset, GetParam().updated);
    const auto fw = sim_.firmware();
    ASSERT_EQ(fw.size(), GetParam().updated ? 1u : 0u);
    if (GetParam().updated) {
        EXPECT_TRUE(fw[0].complete);
        EXPECT_EQ(fw[0].command, ktb::kFirmwareCpu);
        EXPECT_EQ(fw[0].lines.size(), 25u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GatewayUpdateDecisionTest,
                         ::testing::Values(UpdateCase{100, 101, true}, UpdateCase{9999, 101, false},
                                           UpdateCase{100, 0, false}, UpdateCase{101, 101, false}));

// The version entry shows the CAN firmware number as reported; only its first four digits are compared
// with the update file.
class GatewayVersionTest : public GatewayTest {
  protected:
    GatewayVersionTest() : GatewayTest(Options()) {}
    static sim::GatewaySimOptions Options() {
        sim::GatewaySimOptions o;
        o.cpuVersion = 101;
        o.canVersion = 12345678;
        return o;
    }
};

TEST_F(GatewayVersionTest, RegistersTheReportedVersionsAndComparesFourCanDigits) {
    ZRFapp app;
    updates_.emplace_back("KTB204M", 101, WriteFirmware("cpu.mhx", 23));
    updates_.emplace_back("KTB204C", 1234, WriteFirmware("can.mhx", 23));
    StartBoard();
    AddEchoDevice();
    ASSERT_TRUE(manager_.Connect(nullptr)) << manager_.LastErrorCode();
    EXPECT_TRUE(sim_.firmware().empty());
    const auto entries = app.versions.Entries();
    EXPECT_NE(std::find(entries.begin(), entries.end(), "FieldBus: KTB204 V101.12345678"), entries.end())
        << (entries.empty() ? "" : entries.back());
}

class GatewayBootloaderTest : public GatewayTest {
  protected:
    GatewayBootloaderTest() : GatewayTest(Options()) {}
    static sim::GatewaySimOptions Options() {
        sim::GatewaySimOptions o;
        o.bootloader = true;
        return o;
    }
};

TEST_F(GatewayBootloaderTest, ABoardInItsBootloaderGetsItsCpuFirmwareFirst) {
    ticker_.setSpeed(10);
    updates_.emplace_back("KTB204M", 7, WriteFirmware("cpu.mhx", 30));
    StartBoard();
    AddEchoDevice();
    ASSERT_TRUE(manager_.Connect(nullptr)) << manager_.LastErrorCode();
    const auto fw = sim_.firmware();
    const auto transfer = std::find_if(fw.begin(), fw.end(), [](const auto& f) { return f.command != 0; });
    ASSERT_NE(transfer, fw.end());
    EXPECT_TRUE(transfer->complete);
    EXPECT_EQ(transfer->command, ktb::kFirmwareCpu);
    const auto progress = Progress();
    EXPECT_NE(std::find(progress.begin(), progress.end(), "Updating KTB204[1] CPU(BL)..."), progress.end());
    EXPECT_EQ(sim_.commands().at(0), uint32_t{ktb::KTB_GET_VERSION});
}

TEST_F(GatewayTest, AFirmwareFileWithoutEndRecordIsRefused) {
    ticker_.setSpeed(10);
    StartBoard();
    AddEchoDevice();
    ASSERT_TRUE(manager_.Connect(nullptr));
    const std::string file = WriteFirmware("broken.mhx", 20, false);
    EXPECT_FALSE(gateways_->Client(kGateway)->UpdateFirmware("Echo", file, ktb::kFirmwareNode, 0, 9, 3));
    EXPECT_EQ(Progress().back(), "Echo update failed! Restarting...");
    EXPECT_FALSE(gateways_->Client(kGateway)->UpdateFirmware("Echo", "/nonexistent/x.mhx", ktb::kFirmwareNode,
                                                             0, 9, 3));
}

// A board that stops answering: the command gives up on the clock, and the answers it sends late are
// never taken for those of later commands.
TEST_F(ConnectedGatewayTest, AStalledBoardFailsCommandsAndItsLateRepliesAreDropped) {
    Connect();
    sim_.setStall(true);
    uint8_t heartbeatTime[4] = {};
    EXPECT_EQ(echo_->ReadSDO(0x1017, 0, 2, heartbeatTime, true), 0);
    EXPECT_EQ(manager_.LastErrorCode(), kErrSdoRead);
    sim_.setStall(false);
    std::this_thread::sleep_for(50ms);  // the late answers arrive
    uint8_t deviceType[4] = {};
    EXPECT_EQ(echo_->ReadSDO(0x1000, 0, 4, deviceType, true), 4);
}

// The late reply lands after the next command was written: that command must not take it for its own.
TEST_F(ConnectedGatewayTest, ALateReplyIsNeverTakenForTheNextCommandsReply) {
    Connect();
    sim_.setStall(true);
    uint8_t heartbeatTime[2] = {};
    EXPECT_EQ(echo_->ReadSDO(0x1017, 0, 2, heartbeatTime, true), 0);
    ticker_.setSpeed(0);  // from here the clock stands: no wait of the client runs out
    const uint32_t mark = GetLog()->Posted();
    std::atomic<int> read{-1};
    uint8_t deviceType[4] = {};
    std::thread next([&] { read = echo_->ReadSDO(0x1000, 0, 4, deviceType, true); });
    const auto sdoReads = [&] {
        const auto c = sim_.commands();
        return std::count(c.begin(), c.end(), uint32_t{ktb::KTB_READ_SDO});
    };
    // Either the next command is on the wire, or the client waits for the late reply before writing it.
    EXPECT_TRUE(Eventually(
        [&] { return sdoReads() == 2 || CountLog(mark, "cmd code=3: waiting for the late reply") == 1; }));
    sim_.setStall(false);  // the late reply goes out now
    ticker_.setSpeed(1);
    next.join();
    EXPECT_EQ(read.load(), 4);
    EXPECT_EQ(CountLog(mark, "cmd code=3: late reply dropped"), 1);
    uint8_t again[4] = {};
    ASSERT_EQ(echo_->ReadSDO(0x1000, 0, 4, again, true), 4);
    EXPECT_EQ(std::memcmp(deviceType, again, 4), 0);
}

// A board that answers every command too late: each command times out, and the next one first drops
// the late reply. The master heartbeat keeps its period all along (the board's watchdog is 1 s).
TEST_F(ConnectedGatewayTest, TheHeartbeatKeepsItsPeriodWhileCommandsTimeOut) {
    Connect();
    sim_.setReplyDelay(600ms);
    const uint32_t mark = GetLog()->Posted();
    const size_t before = sim_.heartbeats().size();
    uint8_t data[4];
    for (int i = 0; i < 6; ++i) EXPECT_EQ(echo_->ReadSDO(0x1000, 0, 4, data, false), 0) << i;
    sim_.setReplyDelay(0ms);
    const auto beats = sim_.heartbeats();
    ASSERT_GT(beats.size(), before + 8);  // six commands take more than 3 s
    for (size_t i = before + 1; i < beats.size(); ++i)
        EXPECT_LT(beats[i] - beats[i - 1], 1000ms) << "heartbeat " << i;
    EXPECT_EQ(CountLog(mark, "Master Heartbeat Delayed"), 0);
    EXPECT_EQ(CountLog(mark, "cmd code=3: late reply dropped"), 5);
    EXPECT_EQ(manager_.LastErrorCode(), 0);
}

// A record for a node beyond its line's part of the device table, or for a line no device can be on,
// reaches no device (line 0 node 73 is where line 1 node 9 sits in the table).
TEST_F(ConnectedGatewayTest, RecordsForNodesOutsideTheirLineAreDropped) {
    sim_.addNode(1, EchoNode(9));
    StartBoard();
    echo_ = AddEchoDevice();
    TestDriver other;
    ACC_DEV* line1 = manager_.CreateDevice("Line1", "tarvo_ktb:1->can1:9", &other);
    ASSERT_NE(line1, nullptr);
    uint64_t line1In = 0;
    line1->AddRxPDO(&line1In, 0, kRxDirect);
    ASSERT_TRUE(manager_.Connect(nullptr)) << manager_.LastError().code;
    const uint32_t mark = GetLog()->Posted();
    sim_.sendPdo(0, 73, 1, 0, 0xBAD);
    sim_.sendPdo(2, 9, 1, 0, 0xBAD);
    auto emcy = EventRecord(ktb::EMCY_OBJECT, 18);
    emcy[3] = 0;
    emcy[4] = 73;
    os::le::put<uint16_t>(emcy, 10, 0x8130);
    sim_.sendFrame(emcy);
    sim_.sendPdo(0, 9, 1, 0, 0x600D);  // last: once it arrived, the ones before were handled
    ASSERT_TRUE(Eventually([&] {
        manager_.ReceivePDOs();
        return in_ == 0x600D;
    }));
    EXPECT_NE(line1->rx[0].value.load(), 0xBADu);
    EXPECT_NE(line1->emcyCode.load(), 0x8130);
    EXPECT_EQ(CountLog(mark, "Callback: RD_PDO_OBJECT for line 0 node 73 dropped"), 1);
    EXPECT_EQ(CountLog(mark, "Callback: RD_PDO_OBJECT for line 2 node 9 dropped"), 1);
    EXPECT_EQ(CountLog(mark, "Callback: EMCY_OBJECT for line 0 node 73 dropped"), 1);
}

// With the platform layer's address override the default gateway address "2.1.1.<n>" and ports
// 50000/50001 reach a board on loopback.
TEST(GatewayAddress, DefaultAddressesReachTheBoardThroughTheLoopbackOverride) {
    struct Environment {
        ~Environment() {
            ::unsetenv("KOA_NET_LOOPBACK");
            ::unsetenv("KOA_NET_PORT_OFFSET");
        }
    } restore;
    ::setenv("KOA_NET_LOOPBACK", "1", 1);
    os::TestClock clock(false);
    Ticker ticker(clock);
    std::unique_ptr<sim::GatewaySim> board;
    for (int attempt = 0; attempt < 20 && !board; ++attempt) {
        const int offset = 1000 + (::getpid() * 7 + attempt * 131) % 12000;
        ::setenv("KOA_NET_PORT_OFFSET", std::to_string(offset).c_str(), 1);
        sim::GatewaySimOptions o;
        const auto command = os::net::mapEndpoint("2.1.1.7", 50000);
        o.host = command.host;
        o.commandPort = command.port;
        o.eventPort = os::net::mapPort(50001);
        o.clock = &clock;
        board = std::make_unique<sim::GatewaySim>(o);
        board->addNode(1, EchoNode(3));
        if (!board->start()) board.reset();
    }
    ASSERT_TRUE(board);
    ACC_MANAGER manager(ACC_MANAGER::Options{&clock});
    KtbGateways::Install(manager);
    TestDriver driver;
    ASSERT_NE(manager.CreateDevice("Plain", "tarvo_ktb:7->can1:3", &driver), nullptr);
    EXPECT_TRUE(manager.Connect(nullptr)) << manager.LastErrorCode();
    EXPECT_EQ(board->commands().at(0), uint32_t{ktb::KTB_GET_VERSION});
    manager.Disconnect();
    manager.DeleteDevices();
    board->stop();
}

TEST_F(ConnectedGatewayTest, ALostGatewayIsConnectedAgainAfterADisconnect) {
    Connect();
    sim_.dropEventStream();
    ASSERT_TRUE(Eventually([&] { return manager_.LastErrorCode() == kErrGatewayLost; }));
    manager_.Disconnect();
    EXPECT_FALSE(echo_->connected);
    ticker_.setSpeed(10);  // the reconnect delay
    ASSERT_TRUE(manager_.Connect(nullptr)) << manager_.LastErrorCode();
    ticker_.setSpeed(1);
    EXPECT_EQ(manager_.LastErrorCode(), 0);
    EXPECT_EQ(sim_.eventConnections(), 2);
    out_ = 0xABCDEF;
    manager_.SendPDOs();
    ASSERT_TRUE(Eventually([&] {
        manager_.ReceivePDOs();
        return in_ == out_;
    }));
}

TEST_F(ConnectedGatewayTest, DeltaMonitorAndTimeStampJitterAreLogged) {
    Connect([](ACC_DEV& echo) {
        PdoMonitor& monitor = echo.pdoMonitors[0];
        monitor.minimumDeltaUs = 1000;
        monitor.mask = 0xFF;
        monitor.low = 0;
        monitor.high = 100;
        monitor.enabled = 1;
        // A value's log line comes after the monitor has run on it: only then may the clock move on.
        echo.debug.logRxPdo = true;
    });
    const uint32_t mark = GetLog()->Posted();
    const auto deliver = [&](uint64_t value, std::optional<uint32_t> stamp) {
        // The line of that very value: the echo node's own PDO may arrive in between.
        char line[40];
        std::snprintf(line, sizeof line, "RxPDO1=0x%016llX", static_cast<unsigned long long>(value));
        const int before = CountLog(mark, line);
        sim_.sendPdo(0, 9, 1, 0, value, stamp);
        ASSERT_TRUE(Eventually([&] { return CountLog(mark, line) > before; }));
        manager_.ReceivePDOs();
    };
    ticker_.setSpeed(0);           // the clock stands but for the 20 ms
    deliver(0x105, std::nullopt);  // masked 5: in range, the first sets the time
    clock_.advance(20ms);
    deliver(0x205, std::nullopt);  // 20 ms later: logged
    deliver(0x1C8, std::nullopt);  // masked 200: out of range
    ticker_.setSpeed(1);
    EXPECT_TRUE(Eventually([&] { return CountLog(mark, "++++++++++++++++++++++++++++ PDO1, delta=") == 1; }));

    // Fifty stamps learn the offset; a stamp a minute ahead of its arrival is jitter.
    for (uint32_t i = 0; i <= 50; ++i) deliver(i, 1000 + i);
    EXPECT_EQ(CountLog(mark, "RxPDO1-Jitter="), 0);
    deliver(60, 61000);
    EXPECT_TRUE(Eventually([&] { return CountLog(mark, "RxPDO1-Jitter=") == 1; }));
}

TEST_F(ConnectedGatewayTest, TheDeviceUpdatesItsNodeThroughTheGatewayOrResetsTheGateway) {
    Connect();
    ticker_.setSpeed(10);
    EXPECT_EQ(echo_->UpdateFirmware(WriteFirmware("echo.mhx", 3).c_str()), 1);
    const auto fw = sim_.firmware();
    ASSERT_EQ(fw.size(), 1u);
    EXPECT_TRUE(fw[0].complete);
    EXPECT_EQ(fw[0].command, ktb::kFirmwareNode);
    EXPECT_EQ(fw[0].line, 0u);
    EXPECT_EQ(fw[0].node, 9u);
    EXPECT_EQ(Progress().back(), "Echo updated. Restarting...");

    // A failed update reports it: a file that does not end with an end record, or no file at all.
    EXPECT_EQ(echo_->UpdateFirmware(WriteFirmware("broken.mhx", 3, false).c_str()), 0);
    EXPECT_EQ(Progress().back(), "Echo update failed! Restarting...");
    EXPECT_EQ(echo_->UpdateFirmware((FirmwareFolder() / "missing.mhx").c_str()), 0);

    EXPECT_EQ(echo_->UpdateFirmware(nullptr), 1);
    EXPECT_EQ(sim_.commands().back(), uint32_t{ktb::KTB_RESET_BOARD});
    EXPECT_FALSE(gateways_->Client(kGateway)->Connected());
}
