// scripts/machine.sh, which ./run.sh ends in: the simulated model 8 machine and KOAfw against it, all of
// it ended by Ctrl+C or SIGTERM within a bounded time, nothing left running, also when the script's
// output has gone (Ctrl+C through "| tee"); a second run in the same folder says so and ends. KOAfw's
// exit code 3 starts it again, a bounded number of times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/process_tree.h"
#include "app/tests/program_run.h"
#include "frameworklib/tests/work_folder.h"
#include "oslayer/can/hub.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using namespace process_tree;

// The script's output, read line by line with a bounded wait.
class Output {
  public:
    explicit Output(int fd) : fd_(fd) {}
    ~Output() { close(fd_); }
    // The first line holding text, within the wait; nothing when the output ends or the wait passes.
    std::optional<std::string> waitLine(const std::string& text, std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                transcript_ += line + '\n';
                if (line.find(text) != std::string::npos) return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return std::nullopt;
            char chunk[512];
            const ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            pending_.append(chunk, static_cast<size_t>(n));
        }
    }

    // Every line read so far (the script's and the program's output, error output included), after
    // reading for at most `wait` what is still to come.
    std::string Transcript(std::chrono::milliseconds wait) {
        waitLine("\n", wait);  // no line holds a line end: reads until the output ends or the wait passes
        return transcript_ + pending_;
    }

  private:
    int fd_;
    std::string pending_;
    std::string transcript_;
};

// The number in the parentheses of a line "... (1234 ...".
pid_t PidIn(const std::string& line) {
    const size_t open = line.find('(');
    return open == std::string::npos ? 0 : static_cast<pid_t>(std::atol(line.c_str() + open + 1));
}

// Who is stopped how, and the script's exit code then.
enum class Target {
    Terminal,  // the script's process group, as the terminal sends Ctrl+C to its foreground group
    Script,
    Program,  // KOAfw ends on its own: killed, it leaves its head controller programs behind
};
struct Stop {
    const char* name;
    int signal;
    Target target;
    int exitCode;
    bool outputGone = false;  // the reader of the script's output ends first, as tee does on Ctrl+C
};

void PrintTo(const Stop& stop, std::ostream* out) {
    *out << stop.name;
}

class MachineScript : public ::testing::TestWithParam<Stop> {
  protected:
    void SetUp() override {
        // Whatever the script leaves behind becomes this process's child, where the test finds it.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        setenv("KOA_LOCK_DIR", folder_.path().c_str(), 1);
        setenv("KOA_DISPLAY", "headless", 1);
    }
    void TearDown() override {
        if (HasFailure() && output_)
            std::cout << "output of the script and the program:\n" << output_->Transcript(2s);
        unsetenv("KOA_LOCK_DIR");
        unsetenv("KOA_DISPLAY");
        unsetenv("KOA_NET_PORT_OFFSET");
        KillChildren();  // whatever a failed test left
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    WorkFolder folder_{"machine_script"};
    std::optional<Output> output_;
};

TEST_P(MachineScript, EndsEverythingItStarted) {
    const Stop stop = GetParam();
    // The head controllers powered, so that the program starts its controller programs too, on ports
    // that are free just now.
    WorkFolder::Write("run/Status.par", "Status.BoardsPower=1\r\n");
    const std::optional<program_run::ProgramPorts> ports = program_run::ClaimWithHeadControllerPorts();
    ASSERT_TRUE(ports);
    setenv("KOA_NET_PORT_OFFSET", std::to_string(ports->offset()).c_str(), 1);

    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::error_code error;
    auto script = os::ChildProcess::start({"/bin/bash", koa_test::SourcePath("scripts/machine.sh"),
                                           koa_test::BuildPath(), (folder_.path() / "run").string(), "-vh"},
                                          error, {}, os::ChildStdio{-1, fds[1]});
    close(fds[1]);
    Output& output = output_.emplace(fds[0]);
    ASSERT_TRUE(script) << error.message();

    // The machine is up; the program runs, has started every node of the machine (each sends its process
    // data once it is operational) and its head controller program.
    const auto machine = output.waitLine("ready: the simulated model 8 machine", 60s);
    ASSERT_TRUE(machine);
    const pid_t cansim = PidIn(*machine);
    auto bus = os::can::connectHub((folder_.path() / "run/canbus").string());
    ASSERT_TRUE(bus);
    const auto started = output.waitLine(") started", 60s);
    ASSERT_TRUE(started);
    const pid_t program = PidIn(*started);
    ASSERT_GT(cansim, 0);
    ASSERT_GT(program, 0);
    const std::set<int> tree = {9, 10, 11, 12, 14, 15};
    std::set<int> sending;
    for (const auto end = std::chrono::steady_clock::now() + 120s;
         !std::includes(sending.begin(), sending.end(), tree.begin(), tree.end()) &&
         std::chrono::steady_clock::now() < end;) {
        if (auto f = bus->receive(10ms); f && f->id >= 0x180 && f->id < 0x500) sending.insert(f->id & 0x7F);
    }
    for (int node : tree) EXPECT_TRUE(sending.count(node)) << "node " << node << " was not started";
    std::set<pid_t> controllers;
    for (int i = 0; i < 1200 && controllers.empty(); ++i) {
        std::this_thread::sleep_for(50ms);
        controllers = ChildrenOf(program);
    }
    EXPECT_FALSE(controllers.empty()) << "no head controller program was started";

    // A second run in the same folder names the run that goes on and ends at once, starting nothing.
    {
        int second[2];
        ASSERT_EQ(pipe2(second, O_CLOEXEC), 0);
        auto again =
            os::ChildProcess::start({"/bin/bash", koa_test::SourcePath("scripts/machine.sh"),
                                     koa_test::BuildPath(), (folder_.path() / "run").string(), "-vh"},
                                    error, {}, os::ChildStdio{-1, second[1]});
        close(second[1]);
        Output said(second[0]);
        ASSERT_TRUE(again) << error.message();
        EXPECT_EQ(again->wait(30s), 3);
        const std::string text = said.Transcript(5s);
        EXPECT_NE(text.find("is in use by another run (machine.sh " + std::to_string(script->pid()) + ")"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(std::to_string(program) + " " + koa_test::Built("KOAfw")), std::string::npos)
            << text;
        EXPECT_EQ(ParentOf(program), script->pid()) << "the program of the first run ended";
    }
    if (stop.outputGone) output_.reset();

    const pid_t target = stop.target == Target::Terminal ? -script->pid()
                         : stop.target == Target::Script ? script->pid()
                                                         : program;
    ASSERT_EQ(kill(target, stop.signal), 0);
    // The script's waits are bounded: 20 s for the program, 5 s for the devices, 5 s for the rest.
    const std::optional<int> code = script->wait(90s);
    ASSERT_TRUE(code) << "the script did not end";
    EXPECT_EQ(*code, stop.exitCode);

    // Everything the script started, and what they started, has ended (and nothing it left is running
    // as this process's child now).
    std::set<pid_t> all = controllers;
    all.insert({cansim, program});
    AwaitGone(all, 3s);
    for (pid_t pid : all) EXPECT_FALSE(ParentOf(pid)) << "process " << pid << " still runs";
    for (pid_t pid : ChildrenOf(getpid())) ADD_FAILURE() << "left running: " << CommandLineOf(pid);
}

INSTANTIATE_TEST_SUITE_P(Stops, MachineScript,
                         ::testing::Values(Stop{"CtrlC", SIGINT, Target::Terminal, 130},
                                           Stop{"CtrlCOutputGone", SIGINT, Target::Terminal, 130, true},
                                           Stop{"Hangup", SIGHUP, Target::Script, 129},
                                           Stop{"Terminate", SIGTERM, Target::Script, 143},
                                           Stop{"ProgramKilled", SIGKILL, Target::Program, 128 + SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stand-in for KOAfw that counts its starts in "starts" and ends with the code of its start in
// "codes" (one a line; past the last line, the last code).
constexpr const char* kStandIn = R"(#!/bin/sh
n=$(( $(cat starts 2>/dev/null || echo 0) + 1 ))
echo $n > starts
code=$(sed -n "${n}p" codes)
[ -n "$code" ] || code=$(tail -n 1 codes)
exit $code
)";

// Exit code 3 asks for the program to be started again: the script does, at most five times within a
// minute, and ends with the code of the start it does not follow.
TEST(MachineScriptRestarts, ExitCodeThreeStartsTheProgramAgainAtMostFiveTimesAMinute) {
    struct Case {
        const char* name;
        const char* codes;
        int starts;
        int exitCode;
        const char* said;
    };
    const Case cases[] = {
        {"restarted twice, then ended", "3\n3\n0\n", 3, 0, "(start me again): starting it again"},
        {"asking for ever", "3\n", 6, 3, "6 times within 60s: not started again"},
        {"power off", "2\n", 1, 2, "started"},
        {"a restart after a failure", "1\n3\n", 1, 1, "started"},
    };
    for (const Case& c : cases) {
        WorkFolder folder("machine_restarts");
        WorkFolder::Write("build/app/KOAfw", kStandIn);
        fs::permissions("build/app/KOAfw", fs::perms::owner_all);
        WorkFolder::Write("run/codes", c.codes);
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        std::error_code error;
        auto script = os::ChildProcess::start(
            {"/bin/bash", koa_test::SourcePath("scripts/machine.sh"), "build", "run", "--real"}, error, {},
            os::ChildStdio{-1, fds[1]});
        close(fds[1]);
        Output output(fds[0]);
        ASSERT_TRUE(script) << error.message();
        EXPECT_EQ(script->wait(60s), c.exitCode) << c.name;
        const std::string said = output.Transcript(5s);
        EXPECT_EQ(WorkFolder::Read("run/starts"), std::to_string(c.starts) + "\n") << c.name << "\n" << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << c.name << "\n" << said;
    }
}

}  // namespace
