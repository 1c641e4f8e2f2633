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

using namespace std::chrono_literals;
namespace can = os::can;

namespace {

// cansim in a process of its own, its standard output read line by line.
class Cansim {
  public:
    explicit Cansim(std::vector<std::string> args) {
        args.insert(args.begin(), KOA_CANSIM);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
    }
    ~Cansim() {
        if (pid_ > 0) stop();
        if (out_) fclose(out_);
    }
    // The next line that contains text (reads block; cansim prints as it goes).
    bool waitLine(const std::string& text) {
        char line[512];
        while (fgets(line, sizeof line, out_))
            if (std::string(line).find(text) != std::string::npos) return true;
        return false;
    }
    int stop() {
        kill(pid_, SIGTERM);
        return wait();
    }
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

std::optional<can::Frame> expect(can::Channel& ch, uint16_t id) {
    for (int i = 0; i < 500; ++i)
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
        std::optional<can::Frame> answer;
        for (int attempt = 0; attempt < 20 && !answer; ++attempt) {  // the board may still be starting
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
        std::ofstream(dir + "/sim.cfg") << "# test set-up\nnode " << dir << "/drive.txt\nbootloader 0x21\n";
        Cansim sim({"--hub", dir + "/bus", "--config", dir + "/sim.cfg"});
        ASSERT_TRUE(sim.waitLine("node 9 (Winder drive)"));
        ASSERT_TRUE(sim.waitLine("cansim: ready"));
        os::can::cop::Master master;
        uint16_t board = 0;
        ASSERT_EQ(master.initBoard(&board, can::connectHub(dir + "/bus")), os::can::cop::kOk);
        ASSERT_EQ(master.initInterface(board, 0, 0, 0), os::can::cop::kOk);
        uint8_t value[4] = {};
        uint32_t length = 4;
        ASSERT_EQ(master.readSdo(board, 9, 0x1000, 0, value, &length, nullptr), os::can::cop::kOk);
        EXPECT_EQ(value[0], 0x92);
        EXPECT_EQ(sim.stop(), 0);
    }
    std::filesystem::remove_all(dir);
}

TEST(Cansim, RefusesABadConfiguration) {
    Cansim sim({"--hub", "/tmp/unused", "--bootloader", "200"});
    EXPECT_EQ(sim.wait(), 2);
}

}  // namespace
