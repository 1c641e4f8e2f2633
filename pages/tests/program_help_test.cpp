// Every program and script of the repository answers "--help" with its usage and exit code 0,
// before it starts anything (no package check, no build, no bus, no window).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"

using namespace std::chrono_literals;

namespace {

// An empty code means no child was started or it gave no exit code in time. An empty optional
// equals neither 0 nor 2, so the tests' EXPECT_EQ fails without a separate check.
struct Outcome {
    std::optional<int> code;
    std::string out;
};

// The program's output (standard output and error together) and exit code, everything within 30 s.
Outcome RunProgram(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    std::error_code error;
    auto child = os::ChildProcess::start(argv, error, {}, os::ChildStdio{-1, fds[1]});
    // The child now holds the writing end. If this copy stayed open, read() could not report the
    // end of the output, and each run would last the full 30 s.
    close(fds[1]);
    Outcome run;
    // One deadline covers the whole output, and the time left is worked out again on each round. A
    // program that keeps printing therefore can't extend it.
    const auto end = std::chrono::steady_clock::now() + 30s;
    for (char chunk[4096];;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        // The check for time left comes first because poll() takes a negative timeout as "wait
        // forever".
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the output: every process that held the writing end has closed it or
        // ended.
        if (n <= 0) break;
        run.out.append(chunk, static_cast<size_t>(n));
    }
    // Closed before the wait, so that a child still printing after the deadline gets a write error
    // instead of blocking on a full pipe.
    close(fds[0]);
    if (child) {
        // A program may close its output a little before it exits, hence this further wait; one
        // that is still running after it is killed and leaves the code empty.
        run.code = child->wait(5s);
        if (!run.code) child->kill();
    }
    return run;
}

struct Program {
    const char* path;  // below the build folder, or a script of the source tree
    bool script;
    const char* usage;                  // the first words of the usage
    std::vector<const char*> mentions;  // what the usage must name
};

TEST(ProgramHelp, EveryProgramPrintsItsUsageAndExitsWithZero) {
    const Program programs[] = {
        {"pages/KOAfw",
         false,
         "usage: KOAfw",
         {"-no_ctrl", "-window", "-vq3", "model 8 (VQ3)", "KOA_NET_PORT_OFFSET"}},
        {"canflash/TarvoFlash", false, "usage: TarvoFlash", {"-node=N", "-reset", "Board not found"}},
        {"simulators/cansim", false, "usage: cansim", {"--hub", "--config", "--commands"}},
        {"simulators/ktbsim", false, "usage: ktbsim", {"--machine 12|13", "KOA_NET_LOOPBACK"}},
        {"simulators/zrhcsim", false, "usage: zrhcsim", {"-vhN", "KOA_HEAD_CONTROLLER_PROGRAM"}},
        {"simulators/dryersim", false, "usage: dryersim", {"-run_once"}},
        {"oslayer/canhub", false, "usage: canhub", {"--bitrate"}},
        {"oslayer/canpeer", false, "usage: canpeer", {"send", "expect"}},
        {"frameworklib/default_skin", false, "usage: default_skin", {"<skin folder>"}},
        {"pages/page_pictures", false, "usage: page_pictures", {"--model N"}},
        {"scripts/machine.sh", true, "usage: ", {"--machine NAME", "model8", "model10", "--cansim"}},
        {"run.sh", true, "usage: ", {"--real", "--machine"}},
        {"test.sh", true, "usage: ", {"--tsan"}},
    };
    for (const Program& p : programs) {
        const std::string path = p.script ? koa_test::SourcePath(p.path) : koa_test::BuildPath(p.path);
        std::vector<std::string> argv = {path, "--help"};
        // A script is passed to bash by path, giving {"/bin/bash", path, "--help"}, so it needs no
        // execute permission.
        if (p.script) argv.insert(argv.begin(), "/bin/bash");
        const Outcome run = RunProgram(argv);
        EXPECT_EQ(run.code, 0) << p.path;
        // Position 0, not just present: a warning printed before the usage, even on standard
        // error, fails here.
        EXPECT_EQ(run.out.find(p.usage), 0u) << p.path << ":\n" << run.out;
        for (const char* text : p.mentions)
            EXPECT_NE(run.out.find(text), std::string::npos) << p.path << ": " << text;
    }
}

// A wrong option is refused with code 2 and the usage.
TEST(ProgramHelp, AWrongOptionIsRefusedWithTwoAndTheUsage) {
    for (const char* path : {"simulators/cansim", "simulators/ktbsim", "oslayer/canhub", "oslayer/canpeer"}) {
        const Outcome run = RunProgram({koa_test::BuildPath(path), "--no-such-option"});
        EXPECT_EQ(run.code, 2) << path;
        EXPECT_NE(run.out.find("usage: "), std::string::npos) << path << ":\n" << run.out;
    }
    // The script is run without any argument here, which counts as wrong use too.
    const Outcome run = RunProgram({"/bin/bash", koa_test::SourcePath("scripts/machine.sh")});
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.out.find("usage: "), std::string::npos) << run.out;
}

}  // namespace
