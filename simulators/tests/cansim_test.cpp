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

namespace {

std::optional<can::Frame> expect(can::Channel& ch, uint16_t id) {
    for (int i = 0; i < 3000; ++i)  // at most 30 s
        if (auto f = ch.receive(10ms); f && f->id == id) return f;
    return std::nullopt;
}

TEST(Cansim, HostsABootloaderNodeOnTheHubForOtherProcesses) {
    char tmpl[] = "/tmp/koa-cansim-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string hub = dir + "/bus";
    {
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
    std::filesystem::remove_all(dir);
}

TEST(Cansim, HostsGenericNodesForAMasterInAnotherProcess) {
    char tmpl[] = "/tmp/koa-cansim-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    {
        std::ofstream(dir + "/drive.txt") << "node 9\nname Winder drive\nobject 0x1000 0 u32 ro 0x00020192\n";
        std::ofstream(dir + "/sim.cfg")
            << "# test set-up\nnode " << dir << "/drive.txt\nbootloader 0x21\ndrive 12\n";
        Cansim sim({"--hub", dir + "/bus", "--config", dir + "/sim.cfg"});
        ASSERT_TRUE(sim.waitLine("node 9 (Winder drive)"));
        ASSERT_TRUE(sim.waitLine("cansim: ready"));
        os::TestClock time(false);  // no SDO time-out passes, however long the other process takes
        os::can::cop::Master master({.clock = &time});
        uint16_t board = 0;
        ASSERT_EQ(master.initBoard(&board, can::connectHub(dir + "/bus")), os::can::cop::kOk);
        ASSERT_EQ(master.initInterface(board, 0, 0, 0), os::can::cop::kOk);
        uint8_t value[4] = {};
        uint32_t length = 4;
        ASSERT_EQ(master.readSdo(board, 9, 0x1000, 0, value, &length, nullptr), os::can::cop::kOk);
        EXPECT_EQ(value[0], 0x92);
        // The servo drive answers with its status word: switch on disabled, remote, at a standstill.
        length = 2;
        ASSERT_EQ(master.readSdo(board, 12, 0x6041, 0, value, &length, nullptr), os::can::cop::kOk);
        EXPECT_EQ(value[0] | value[1] << 8, 0x4240);
        EXPECT_EQ(sim.stop(), 0);
    }
    std::filesystem::remove_all(dir);
}

TEST(Cansim, HostsLegacyBoardsWithTheirFirmwareVersions) {
    char tmpl[] = "/tmp/koa-cansim-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    {
        // The motion board measures the carriage's speed of its X moves, 800 units per unit of speed, and
        // has no capping station.
        std::ofstream(dir + "/sim.cfg") << "legacy 104 inksupply 251\ncarriagespeed 103 800\nnocapping 103\n";
        Cansim sim({"--hub", dir + "/bus", "--legacy", "103:motion:307", "--config", dir + "/sim.cfg"});
        ASSERT_TRUE(sim.waitLine("cansim: ready"));
        os::TestClock time(false);
        os::can::cop::Master master({.clock = &time});
        uint16_t board = 0;
        ASSERT_EQ(master.initBoard(&board, can::connectHub(dir + "/bus")), os::can::cop::kOk);
        ASSERT_EQ(master.initInterface(board, 0, 0, 0), os::can::cop::kOk);
        // The status records hold the version big-endian: at 18 on the motion board, at 26 on the other.
        uint8_t status[40] = {};
        uint32_t length = sizeof status;
        ASSERT_EQ(master.readSdo(board, 103, 0x2510, 0, status, &length, nullptr), os::can::cop::kOk);
        EXPECT_EQ(length, 40u);
        EXPECT_EQ(status[18] << 8 | status[19], 307);
        length = sizeof status;
        ASSERT_EQ(master.readSdo(board, 104, 0x2510, 0, status, &length, nullptr), os::can::cop::kOk);
        EXPECT_EQ(status[26] << 8 | status[27], 251);
        EXPECT_EQ(sim.stop(), 0);
    }
    // Both belong to a motion board given before; the measure's factor is from 1 to 100000.
    for (const char* bad : {"carriagespeed 104 800", "carriagespeed 105 800", "carriagespeed 103 0",
                            "carriagespeed 103 100001", "carriagespeed 103 8x", "carriagespeed 103 800 1",
                            "nocapping 104", "nocapping 105", "nocapping 103 1", "nocapping"}) {
        std::ofstream(dir + "/bad.cfg") << "legacy 104 inksupply 251\n" << bad << "\n";
        Cansim sim({"--hub", dir + "/bus", "--legacy", "103:motion:307", "--config", dir + "/bad.cfg"});
        EXPECT_EQ(sim.wait(), 2) << bad;
    }
    std::filesystem::remove_all(dir);
}

// The encoder, servo drive, inverter and I/O module models, from the configuration and the options.
TEST(Cansim, HostsTheDeviceModelsByKindAndNode) {
    char tmpl[] = "/tmp/koa-cansim-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    {
        std::ofstream(dir + "/sim.cfg") << "encoder 5\nmkt 13  # the Z motor\n";
        Cansim sim({"--hub", dir + "/bus", "--config", dir + "/sim.cfg", "--m200", "6", "--impact67", "7"});
        ASSERT_TRUE(sim.waitLine("cansim: impact67 7"));
        ASSERT_TRUE(sim.waitLine("cansim: ready"));
        os::TestClock time(false);
        os::can::cop::Master master({.clock = &time});
        uint16_t board = 0;
        ASSERT_EQ(master.initBoard(&board, can::connectHub(dir + "/bus")), os::can::cop::kOk);
        ASSERT_EQ(master.initInterface(board, 0, 0, 0), os::can::cop::kOk);
        struct Read {
            uint8_t node;
            uint16_t index;
            uint8_t sub;
            uint32_t expected;
        };
        // The encoder's name begins "MSA5", the drive's status word is switch on disabled, the inverter's
        // rated speed, the module's first input byte.
        for (const Read& r : {Read{5, 0x1008, 0, 0x3541534D}, Read{13, 0x6041, 0, 0x0650},
                              Read{6, 0x2005, 8, 1500}, Read{7, 0x6000, 1, 0}}) {
            uint8_t value[16] = {};
            uint32_t length = sizeof value;
            ASSERT_EQ(master.readSdo(board, r.node, r.index, r.sub, value, &length, nullptr),
                      os::can::cop::kOk)
                << int(r.node);
            EXPECT_EQ(uint32_t(value[0] | value[1] << 8 | value[2] << 16 | uint32_t(value[3]) << 24),
                      r.expected)
                << int(r.node);
        }
        EXPECT_EQ(sim.stop(), 0);
    }
    std::filesystem::remove_all(dir);
}

// The KTB boards with their identity objects: device name, firmware and (KTB184) hardware version.
TEST(Cansim, HostsTheKtbBoardsWithTheirVersions) {
    char tmpl[] = "/tmp/koa-cansim-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    {
        std::ofstream(dir + "/sim.cfg") << "ktb184 9 0106 02  # the ink supply\nktb196 8\n";
        Cansim sim(
            {"--hub", dir + "/bus", "--ktb183", "10:0103", "--config", dir + "/sim.cfg", "--ktb224", "13"});
        ASSERT_TRUE(sim.waitLine("cansim: ktb224 13, version 0102"));
        ASSERT_TRUE(sim.waitLine("cansim: ready"));
        os::TestClock time(false);
        os::can::cop::Master master({.clock = &time});
        uint16_t board = 0;
        ASSERT_EQ(master.initBoard(&board, can::connectHub(dir + "/bus")), os::can::cop::kOk);
        ASSERT_EQ(master.initInterface(board, 0, 0, 0), os::can::cop::kOk);
        struct Read {
            uint8_t node;
            uint16_t index;
            std::string expected;
        };
        for (const Read& r : {Read{10, 0x1008, "KT183"}, Read{10, 0x100A, "0103"}, Read{8, 0x1008, "KT196"},
                              Read{8, 0x100A, "0106"}, Read{9, 0x1009, "02"}, Read{9, 0x100A, "0106"},
                              Read{13, 0x1008, "KT224"}}) {
            char value[32] = {};
            uint32_t length = sizeof value - 1;
            ASSERT_EQ(master.readSdo(board, r.node, r.index, 0, value, &length, nullptr), os::can::cop::kOk)
                << int(r.node);
            EXPECT_EQ(std::string(value, length).substr(0, r.expected.size()), r.expected) << int(r.node);
        }
        EXPECT_EQ(sim.stop(), 0);
    }
    std::filesystem::remove_all(dir);
}

// The I/O base board with its modules, the temperature controller, the keypads and the safety gateway.
TEST(Cansim, HostsTheIoKeypadAndSafetyBoards) {
    char tmpl[] = "/tmp/koa-cansim-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    {
        std::ofstream(dir + "/sim.cfg")
            << "ktb231 17\nflexi 40  # the safety controller\nktb112 22 0104 03\n";
        Cansim sim({"--hub", dir + "/bus", "--ktb112", "21:0103:1420", "--config", dir + "/sim.cfg",
                    "--ktb243", "30:0107", "--ktb238", "31"});
        ASSERT_TRUE(sim.waitLine("cansim: ready"));
        os::TestClock time(false);
        os::can::cop::Master master({.clock = &time});
        uint16_t board = 0;
        ASSERT_EQ(master.initBoard(&board, can::connectHub(dir + "/bus")), os::can::cop::kOk);
        ASSERT_EQ(master.initInterface(board, 0, 0, 0), os::can::cop::kOk);
        struct Read {
            uint8_t node;
            uint16_t index;
            uint8_t sub;
            std::string expected;
        };
        // Names and versions, and the module kinds of the base boards.
        for (const Read& r :
             {Read{21, 0x100A, 0, "0103"}, Read{21, 0x2000, 2, "\x04"}, Read{21, 0x2000, 3, "\x02"},
              Read{21, 0x2000, 4, std::string(1, '\0')}, Read{22, 0x2000, 2, "\x03"},
              Read{17, 0x1008, 0, "KT231"}, Read{40, 0x1008, 0, "FLEXI"}, Read{40, 0x100A, 0, "1.05"},
              Read{30, 0x1008, 0, "KT243"}, Read{30, 0x100A, 0, "0107"}, Read{31, 0x1008, 0, "KT238"}}) {
            char value[32] = {};
            uint32_t length = sizeof value - 1;
            ASSERT_EQ(master.readSdo(board, r.node, r.index, r.sub, value, &length, nullptr),
                      os::can::cop::kOk)
                << int(r.node) << " " << r.index;
            EXPECT_EQ(std::string(value, length).substr(0, r.expected.size()), r.expected) << int(r.node);
        }
        EXPECT_EQ(sim.stop(), 0);
    }
    std::filesystem::remove_all(dir);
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
