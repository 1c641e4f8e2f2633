// Every program and script of the README's table answers "--help" with its usage and exit code 0
// before it starts anything (no package check, no build, no bus, no window), and refuses a wrong
// option with its usage and exit code 2 before it does anything either: its working folder stays
// empty. KOAfw alone keeps its options found anywhere in an argument: it runs on and names the
// argument that holds none in a warning.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/tests/program_run.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct Outcome {
    std::optional<int> code;
    std::string out;
};

// The program's output (standard output and error together) and exit code, run in `folder`. It ends
// within 30 s, or once `until` is in its output (then it gets SIGTERM and 60 s to end).
Outcome RunProgram(const std::vector<std::string>& argv, const fs::path& folder,
                   const std::string& until = {}) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    std::error_code error;
    auto child = os::ChildProcess::start(argv, error, folder.string(), os::ChildStdio{-1, fds[1]});
    close(fds[1]);
    Outcome run;
    const auto end = std::chrono::steady_clock::now() + (until.empty() ? 30s : 120s);
    for (char chunk[4096];;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        run.out.append(chunk, static_cast<size_t>(n));
        if (!until.empty() && run.out.find(until) != std::string::npos && child) kill(child->pid(), SIGTERM);
    }
    close(fds[0]);
    if (child) {
        run.code = child->wait(60s);
        if (!run.code) child->kill();
    }
    return run;
}

enum class Kind { Program, Bash, Python };

struct Row {
    const char* path;  // below the build folder, or a script of the source tree
    Kind kind;
    const char* usage;                  // the first words of the usage
    std::vector<const char*> mentions;  // what the usage must name
};

const Row kRows[] = {
    {"app/KOAfw",
     Kind::Program,
     "usage: KOAfw",
     {"-no_ctrl", "-window", "-vh ", "-vq3", "model 8 (VQ3)", "KOA_NET_PORT_OFFSET", "named in a warning"}},
    {"canflash/TarvoFlash", Kind::Program, "usage: TarvoFlash", {"-node=N", "-reset", "Board not found"}},
    {"simulators/cansim", Kind::Program, "usage: cansim", {"--hub", "--config", "--commands"}},
    {"simulators/ktbsim", Kind::Program, "usage: ktbsim", {"--machine 12|13", "KOA_NET_LOOPBACK"}},
    {"simulators/zrhcsim",
     Kind::Program,
     "usage: zrhcsim",
     {"-vhN", "KOA_HEAD_CONTROLLER_PROGRAM", "-mem=N"}},
    {"simulators/dryersim", Kind::Program, "usage: dryersim", {"-run_once", "-Release2"}},
    {"oslayer/canhub", Kind::Program, "usage: canhub", {"--bitrate"}},
    {"oslayer/canpeer", Kind::Program, "usage: canpeer", {"send", "expect"}},
    {"frameworklib/default_skin", Kind::Program, "usage: default_skin", {"<skin folder>"}},
    {"web/web_logo", Kind::Program, "usage: web_logo", {"<file>"}},
    {"frameworklib/koa_accounts",
     Kind::Program,
     "usage: koa_accounts",
     {"password", "admins FILE", "tAdmin"}},
    {"pages/page_pictures", Kind::Program, "usage: page_pictures", {"--model N"}},
    {"run.sh", Kind::Bash, "usage: ", {"--real", "--machine"}},
    {"test.sh", Kind::Bash, "usage: ", {"--tsan"}},
    {"scripts/machine.sh", Kind::Bash, "usage: ", {"--machine NAME", "model8", "model10", "--cansim"}},
    {"scripts/fuzz.sh", Kind::Bash, "usage: ", {"SECONDS", "FILTER", "fuzz_seeds.sh"}},
    {"scripts/fuzz_seeds.sh", Kind::Bash, "usage: ", {"SEED-FOLDER"}},
    {"scripts/ci-timing", Kind::Bash, "usage: ", {"--cpus", "--cold"}},
    {"printing/tests/rip_peers.py",
     Kind::Python,
     "usage: rip_peers.py",
     {"job", "status", "control", "discover"}},
};

std::vector<std::string> Command(const Row& row, const std::string& argument) {
    switch (row.kind) {
        case Kind::Bash:
            return {"/bin/bash", koa_test::SourcePath(row.path), argument};
        case Kind::Python:
            return {"python3", koa_test::SourcePath(row.path), argument};
        default:
            return {koa_test::BuildPath(row.path), argument};
    }
}

class ProgramHelp : public ::testing::Test {
  protected:
    // A fresh, empty folder for each run.
    fs::path Folder(const Row& row) {
        const fs::path folder = folder_ / fs::path(row.path).filename();
        fs::remove_all(folder);
        fs::create_directories(folder);
        return folder;
    }
    void TearDown() override { fs::remove_all(folder_); }

    const fs::path folder_ = fs::temp_directory_path() / ("program_help_" + std::to_string(getpid()));
};

TEST_F(ProgramHelp, EveryProgramPrintsItsUsageAndExitsWithZero) {
    for (const Row& row : kRows) {
        const Outcome run = RunProgram(Command(row, "--help"), Folder(row));
        EXPECT_EQ(run.code, 0) << row.path;
        EXPECT_EQ(run.out.find(row.usage), 0u) << row.path << ":\n" << run.out;
        for (const char* text : row.mentions)
            EXPECT_NE(run.out.find(text), std::string::npos) << row.path << ": " << text;
    }
}

// A wrong option is refused with code 2 and the usage, and nothing is written. KOAfw (headless, its
// ports moved into a free range) names it in a warning and runs on until SIGTERM.
TEST_F(ProgramHelp, AWrongOptionIsRefusedWithTwoAndTheUsage) {
    for (const Row& row : kRows) {
        const fs::path folder = Folder(row);
        if (std::string(row.path) == "app/KOAfw") {
            const std::optional<program_run::ProgramPorts> ports = program_run::ProgramPorts::Claim();
            ASSERT_TRUE(ports);
            const program_run::ScopedEnvironment offset("KOA_NET_PORT_OFFSET",
                                                        std::to_string(ports->offset()));
            const program_run::ScopedEnvironment display("KOA_DISPLAY", "headless");
            const program_run::ScopedEnvironment lock("KOA_LOCK_DIR", folder.string());
            const std::string warning =
                "KOAfw: Warning: no option matches '--bogus-option': ignored (--help lists the options)";
            std::vector<std::string> argv = Command(row, "-no_ctrl");
            argv.insert(argv.end(), {"-no_heads", "--bogus-option"});
            const Outcome run = RunProgram(argv, folder, warning);
            EXPECT_EQ(run.code, 0) << run.out;
            EXPECT_NE(run.out.find(warning), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find("no option matches '-no_heads'"), std::string::npos) << run.out;
            continue;
        }
        const Outcome run = RunProgram(Command(row, "--bogus-option"), folder);
        EXPECT_EQ(run.code, 2) << row.path << ":\n" << run.out;
        EXPECT_NE(run.out.find(row.usage), std::string::npos) << row.path << ":\n" << run.out;
        EXPECT_TRUE(fs::is_empty(folder)) << row.path << " wrote into its working folder";
    }
}

}  // namespace
