#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fstream>

#include "oslayer/can/copmaster.h"
#include "oslayer/can/hub.h"
#include "simulators/tests/cansim_process.h"

using namespace std::chrono_literals;
namespace can = os::can;
namespace cop = os::can::cop;

namespace {

std::optional<can::Frame> expect(can::Channel& ch, uint16_t id) {
    for (int i = 0; i < 3000; ++i)  // at most 30 s
        if (auto f = ch.receive(10ms); f && f->id == id) return f;
    return std::nullopt;
}

// A folder of its own for the hub and the configuration files, and a master in this process that reads
// the simulated nodes by SDO.
struct CansimTest : ::testing::Test {
    CansimTest() {
        char tmpl[] = "/tmp/koa-cansim-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~CansimTest() override { std::filesystem::remove_all(dir); }

    void OpenMaster() {
        ASSERT_EQ(master.initBoard(&board, can::connectHub(dir + "/bus")), cop::kOk);
        ASSERT_EQ(master.initInterface(board, 0, 0, 0), cop::kOk);
    }
    // An object's bytes read by SDO; empty (and the test failed) when the read failed.
    std::string Read(uint8_t node, uint16_t index, uint8_t sub) {
        char value[64] = {};
        uint32_t length = sizeof value;
        const uint16_t result = master.readSdo(board, node, index, sub, value, &length, nullptr);
        EXPECT_EQ(result, cop::kOk) << int(node) << " " << index << ":" << int(sub);
        return result == cop::kOk ? std::string(value, length) : std::string();
    }
    // The first four bytes of an object, little-endian.
    uint32_t ReadNumber(uint8_t node, uint16_t index, uint8_t sub) {
        const std::string bytes = Read(node, index, sub) + std::string(4, '\0');
        uint32_t number = 0;
        for (size_t k = 4; k-- > 0;) number = number << 8 | static_cast<uint8_t>(bytes[k]);
        return number;
    }

    struct Text {
        uint8_t node;
        uint16_t index;
        uint8_t sub;
        std::string begin;
    };
    // Each object's text begins as given.
    void ExpectTexts(std::initializer_list<Text> texts) {
        for (const Text& t : texts)
            EXPECT_EQ(Read(t.node, t.index, t.sub).substr(0, t.begin.size()), t.begin)
                << int(t.node) << " " << t.index;
    }

    std::string dir;
    os::TestClock time{false};  // no SDO time-out passes, however long the other process takes
    cop::Master master{{.clock = &time}};
    uint16_t board = 0;
};

TEST_F(CansimTest, HostsABootloaderNodeOnTheHubForOtherProcesses) {
    const std::string hub = dir + "/bus";
    Cansim sim({"--hub", hub, "--bootloader", "0x21"});
    ASSERT_TRUE(sim.waitLine("cansim: ready"));
    auto ch = can::connectHub(hub);
    ASSERT_TRUE(ch);
    // The board answers once it has booted: its boot-up may come before this station joined.
    std::optional<can::Frame> answer;
    for (int attempt = 0; attempt < 300 && !answer; ++attempt) {  // at most 30 s
        ch->send(can::makeFrame(0x621, {0x2F, 0x00, 0x48, 0x00, 0x28, 0, 0, 0}));
        for (int i = 0; i < 10 && !answer; ++i)
            if (auto f = ch->receive(10ms); f && f->id == 0x5A1) answer = f;
    }
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->data[0], 0x60);
    auto ready = expect(*ch, 0x5E1);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->data[0], 'k');
    EXPECT_EQ(sim.stop(), 0);
}

TEST_F(CansimTest, HostsGenericNodesForAMasterInAnotherProcess) {
    std::ofstream(dir + "/drive.txt") << "node 9\nname Winder drive\nobject 0x1000 0 u32 ro 0x00020192\n";
    std::ofstream(dir + "/sim.cfg") << "# test set-up\nnode " << dir
                                    << "/drive.txt\nbootloader 0x21\ndrive 12\n";
    Cansim sim({"--hub", dir + "/bus", "--config", dir + "/sim.cfg"});
    ASSERT_TRUE(sim.waitLine("node 9 (Winder drive)"));
    ASSERT_TRUE(sim.waitLine("cansim: ready"));
    ASSERT_NO_FATAL_FAILURE(OpenMaster());
    EXPECT_EQ(ReadNumber(9, 0x1000, 0), 0x00020192u);
    // The servo drive answers with its status word: switch on disabled, remote, at a standstill.
    EXPECT_EQ(ReadNumber(12, 0x6041, 0), 0x4240u);
    EXPECT_EQ(sim.stop(), 0);
}

TEST_F(CansimTest, HostsLegacyBoardsWithTheirFirmwareVersions) {
    // The motion board measures the carriage's speed of its X moves, 800 units per unit of speed, and
    // has no capping station.
    std::ofstream(dir + "/sim.cfg") << "legacy 104 inksupply 251\ncarriagespeed 103 800\nnocapping 103\n";
    Cansim sim({"--hub", dir + "/bus", "--legacy", "103:motion:307", "--config", dir + "/sim.cfg"});
    ASSERT_TRUE(sim.waitLine("cansim: ready"));
    ASSERT_NO_FATAL_FAILURE(OpenMaster());
    // The status records hold the version big-endian: at 18 on the motion board, at 26 on the other.
    const auto version = [](const std::string& status, size_t at) {
        return static_cast<uint8_t>(status[at]) << 8 | static_cast<uint8_t>(status[at + 1]);
    };
    const std::string motion = Read(103, 0x2510, 0);
    ASSERT_EQ(motion.size(), 40u);
    EXPECT_EQ(version(motion, 18), 307);
    const std::string inkSupply = Read(104, 0x2510, 0);
    ASSERT_GE(inkSupply.size(), 28u);
    EXPECT_EQ(version(inkSupply, 26), 251);
    EXPECT_EQ(sim.stop(), 0);
    // Both belong to a motion board given before; the measure's factor is from 1 to 100000.
    for (const char* bad : {"carriagespeed 104 800", "carriagespeed 105 800", "carriagespeed 103 0",
                            "carriagespeed 103 100001", "carriagespeed 103 8x", "carriagespeed 103 800 1",
                            "nocapping 104", "nocapping 105", "nocapping 103 1", "nocapping"}) {
        std::ofstream(dir + "/bad.cfg") << "legacy 104 inksupply 251\n" << bad << "\n";
        Cansim refused({"--hub", dir + "/bus", "--legacy", "103:motion:307", "--config", dir + "/bad.cfg"});
        EXPECT_EQ(refused.wait(), 2) << bad;
    }
}

// The encoder, servo drive, inverter and I/O module models, from the configuration and the options.
TEST_F(CansimTest, HostsTheDeviceModelsByKindAndNode) {
    std::ofstream(dir + "/sim.cfg") << "encoder 5\nmkt 13  # the Z motor\n";
    Cansim sim({"--hub", dir + "/bus", "--config", dir + "/sim.cfg", "--m200", "6", "--impact67", "7"});
    ASSERT_TRUE(sim.waitLine("cansim: impact67 7"));
    ASSERT_TRUE(sim.waitLine("cansim: ready"));
    ASSERT_NO_FATAL_FAILURE(OpenMaster());
    struct Number {
        uint8_t node;
        uint16_t index;
        uint8_t sub;
        uint32_t expected;
    };
    // The encoder's name begins "MSA5", the drive's status word is switch on disabled, the inverter's
    // rated speed, the module's first input byte.
    for (const Number& n : {Number{5, 0x1008, 0, 0x3541534D}, Number{13, 0x6041, 0, 0x0650},
                            Number{6, 0x2005, 8, 1500}, Number{7, 0x6000, 1, 0}}) {
        EXPECT_EQ(ReadNumber(n.node, n.index, n.sub), n.expected) << int(n.node);
    }
    EXPECT_EQ(sim.stop(), 0);
}

// The KTB boards with their identity objects: device name, firmware and (KTB184) hardware version.
TEST_F(CansimTest, HostsTheKtbBoardsWithTheirVersions) {
    std::ofstream(dir + "/sim.cfg") << "ktb184 9 0106 02  # the ink supply\nktb196 8\n";
    Cansim sim(
        {"--hub", dir + "/bus", "--ktb183", "10:0103", "--config", dir + "/sim.cfg", "--ktb224", "13"});
    ASSERT_TRUE(sim.waitLine("cansim: ktb224 13, version 0102"));
    ASSERT_TRUE(sim.waitLine("cansim: ready"));
    ASSERT_NO_FATAL_FAILURE(OpenMaster());
    ExpectTexts({Text{10, 0x1008, 0, "KT183"}, Text{10, 0x100A, 0, "0103"}, Text{8, 0x1008, 0, "KT196"},
                 Text{8, 0x100A, 0, "0106"}, Text{9, 0x1009, 0, "02"}, Text{9, 0x100A, 0, "0106"},
                 Text{13, 0x1008, 0, "KT224"}});
    EXPECT_EQ(sim.stop(), 0);
}

// The I/O base board with its modules, the temperature controller, the keypads and the safety gateway.
TEST_F(CansimTest, HostsTheIoKeypadAndSafetyBoards) {
    std::ofstream(dir + "/sim.cfg") << "ktb231 17\nflexi 40  # the safety controller\nktb112 22 0104 03\n";
    Cansim sim({"--hub", dir + "/bus", "--ktb112", "21:0103:1420", "--config", dir + "/sim.cfg", "--ktb243",
                "30:0107", "--ktb238", "31"});
    ASSERT_TRUE(sim.waitLine("cansim: ready"));
    ASSERT_NO_FATAL_FAILURE(OpenMaster());
    // Names and versions, and the module kinds of the base boards.
    ExpectTexts({Text{21, 0x100A, 0, "0103"}, Text{21, 0x2000, 2, "\x04"}, Text{21, 0x2000, 3, "\x02"},
                 Text{21, 0x2000, 4, std::string(1, '\0')}, Text{22, 0x2000, 2, "\x03"},
                 Text{17, 0x1008, 0, "KT231"}, Text{40, 0x1008, 0, "FLEXI"}, Text{40, 0x100A, 0, "1.05"},
                 Text{30, 0x1008, 0, "KT243"}, Text{30, 0x100A, 0, "0107"}, Text{31, 0x1008, 0, "KT238"}});
    EXPECT_EQ(sim.stop(), 0);
}

// Bad node numbers, kinds and versions; a wiper without an inverter to turn it, an ink plant without its
// boards.
TEST(Cansim, RefusesABadConfiguration) {
    // clang-format off
    const std::pair<const char*, const char*> bad[] = {
        {"--bootloader", "200"},           {"--legacy", "103:pump"},   {"--legacy", "103:motion:70000"},
        {"--legacy", "0:motion"},          {"--ktb183", "10:01x5"},    {"--ktb183", "10:0105:02"},
        {"--ktb184", "9:0107:3"},          {"--ktb196", "0"},          {"--ktb112", "21:0103:15"},
        {"--ktb112", "21:0103:123456789"}, {"--ktb231", "17:0102:01"}, {"--flexi", "40:1"},
        {"--atv312", "128"},               {"--wiper", "0"},           {"--wiper", "15"},
        {"--inkplant", "9:10"}};
    // clang-format on
    for (const auto& [option, value] : bad) {
        Cansim sim({"--hub", "/tmp/unused", option, value});
        EXPECT_EQ(sim.wait(), 2) << option << " " << value;
    }
}

}  // namespace
