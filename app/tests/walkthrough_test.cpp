// The README's walk-through as a newcomer runs it, on an X display of its own (Xvfb): scripts/machine.sh
// (what ./run.sh ends in) runs the simulated machine and KOAfw in a framed window, its output piped
// through tee; the operator taps Initialize and Remote (answering the pressure-roll question where it is
// asked), the README's RIP command sends a job that ends printed, and Ctrl+C on the terminal (SIGINT to
// the pipeline's process group) ends everything the run started. The run of the README's quick start
// (model 8 with machine control) writes the picture of the panel that the README shows, and fails while
// the README's copy is not that picture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/process_tree.h"
#include "app/tests/program_run.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/tests/data_files_script.h"
#include "oslayer/process/spawn.h"
// Last: Xlib defines macros with common names.
#include "app/tests/virtual_display.h"
#include "oslayer/tests/test_paths.h"

namespace {

using namespace std::chrono_literals;
using namespace program_run;
using namespace process_tree;
namespace fs = std::filesystem;

// How the pressure-roll question that Remote asks with machine control on is answered.
enum class Answer { NotAsked, Yes, No };

struct Walk {
    const char* name;
    const char* machine;             // simulators/machines/NAME
    std::vector<std::string> extra;  // KOAfw options beside -window
    Answer answer;
    std::vector<std::string> job;  // the README's job options beside --port
};

void PrintTo(const Walk& walk, std::ostream* out) {
    *out << walk.name;
}

// The README's job for model 8 (its first listed mode) and for model 10.
const std::vector<std::string> kModel8Job = {"--height", "4000", "--xres",      "300", "--yres", "600",
                                             "--passes", "4",    "--direction", "1",   "--dpd",  "3"};
const std::vector<std::string> kModel10Job = {"--height", "4000", "--xres",      "300", "--yres", "600",
                                              "--passes", "2",    "--direction", "1",   "--dpd",  "3"};

// The number after "(" in the first line of the file that holds `text`; 0 when there is none.
pid_t PidAfter(const fs::path& file, const std::string& text) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(text);
        if (at == std::string::npos) continue;
        const size_t open = line.rfind('(', at);
        return open == std::string::npos ? 0 : static_cast<pid_t>(std::atol(line.c_str() + open + 1));
    }
    return 0;
}

// The share of the pixels of `shown` that differ from `kept` by more than a little in some channel
// (1 when the sizes differ).
double ChangedShare(const os::Surface& shown, const os::Surface& kept) {
    if (shown.width() != kept.width() || shown.height() != kept.height()) return 1;
    long changed = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const uint32_t a = shown.pixel(x, y), b = kept.pixel(x, y);
            for (int shift = 0; shift < 24; shift += 8)
                if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 24) {
                    ++changed;
                    break;
                }
        }
    return double(changed) / (double(shown.width()) * shown.height());
}

// Whether a line of the log files in `folder` holds the text.
bool InLogs(const fs::path& folder, const std::string& text) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream in(it->path(), std::ios::binary);
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

class Walkthrough : public ::testing::TestWithParam<Walk> {
  protected:
    void SetUp() override {
        // Whatever the run leaves behind becomes this process's child, where the test finds it.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    void TearDown() override {
        if (HasFailure()) {
            PrintEnd(folder_.path() / "terminal.txt", 120, "terminal>");
            PrintEnd(folder_.path() / "rip.txt", 40, "rip>");
        }
        KillChildren({x_.pid()});  // whatever a failed test left, but the X server, which ends with the test
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    WorkFolder folder_{"walkthrough"};
    virtual_display::VirtualDisplay x_;
};

TEST_P(Walkthrough, TheJobPrintsAndCtrlCThroughTeeEndsEverything) {
    const Walk walk = GetParam();
    if (!x_.display()) GTEST_SKIP() << "Xvfb could not be started";
    // The program's ports with the head controllers' (50000-50008, 50100), moved into a free range.
    constexpr int kHeads = 50000 - 9001;
    const std::optional<ProgramPorts> ports =
        ProgramPorts::Claim({kHeads, kHeads + 1, kHeads + 2, kHeads + 3, kHeads + 4, kHeads + 5, kHeads + 6,
                             kHeads + 7, kHeads + 8, kHeads + 100});
    ASSERT_TRUE(ports);

    // The terminal: the script's output, error output included, through tee into terminal.txt.
    std::vector<std::string> argv = {"/bin/bash",
                                     "-c",
                                     "\"$0\" \"$@\" 2>&1 | tee terminal.txt",
                                     koa_test::SourcePath("scripts/machine.sh"),
                                     koa_test::BuildPath(),
                                     "run",
                                     "--machine",
                                     walk.machine,
                                     "-window"};
    argv.insert(argv.end(), walk.extra.begin(), walk.extra.end());
    setenv("DISPLAY", x_.name().c_str(), 1);
    setenv("KOA_NET_PORT_OFFSET", std::to_string(ports->offset()).c_str(), 1);
    setenv("KOA_LOCK_DIR", folder_.path().c_str(), 1);
    unsetenv("KOA_DISPLAY");
    std::error_code error;
    std::optional<os::ChildProcess> terminal = os::ChildProcess::start(argv, error, folder_.path().string());
    for (const char* name : {"DISPLAY", "KOA_NET_PORT_OFFSET", "KOA_LOCK_DIR"}) unsetenv(name);
    ASSERT_TRUE(terminal) << error.message();

    // The window shows the start-up page; once the machine waits for Initialize, its picture.
    const uint16_t status = ports->status();
    ASSERT_TRUE(Within(180s, [&] { return StatusCode(status) == 1; }));
    XSetErrorHandler(virtual_display::CountXError);
    const auto shown = virtual_display::WaitForShownWindow(x_, "VQ Series", *terminal);
    ASSERT_TRUE(shown) << "no window titled VQ Series";
    if (std::string(walk.name) == "PressureRollYes") {
        // Once the page's next updates show Initialize and the status line: the README's picture, which
        // is this one (but for a few pixels, as of an animation).
        const auto again = virtual_display::SettledScreenshot(x_.display(), shown->first, 800, 600);
        ASSERT_TRUE(again);
        const fs::path picture = koa_test::BuildPath("walkthrough_panel.png");
        EXPECT_TRUE(os::savePng(*again, picture, false));
        const std::optional<os::Surface> kept = os::loadImage(koa_test::SourcePath("docs/panel.png"));
        ASSERT_TRUE(kept);
        EXPECT_LT(ChangedShare(*again, *kept), 0.005)
            << "docs/panel.png is not the start-up page the program shows: copy " << picture.string()
            << " over it";
    }

    // Initialize, then Remote: the operator's taps (through the remote panel, on the window's pixels).
    PanelViewer viewer(ports->panel());
    ASSERT_TRUE(viewer.Ready());
    ASSERT_TRUE(Initialise(viewer, status));
    // Remote, tapped again until it takes (the local page may still be building), and the answer to the
    // pressure-roll question once it is up.
    const auto inRemoteMode = [&] { return StatusCode(status) == 8; };
    const auto remote = [&] {
        if (!viewer.Tap(1.0, 0.0)) return false;
        if (Within(3s, inRemoteMode)) return true;
        if (walk.answer == Answer::Yes) viewer.Tap(4.28, 8.0);  // the box's Yes
        if (walk.answer == Answer::No) viewer.Tap(6.0, 8.0);    // its No, the right-hand button
        return Within(3s, inRemoteMode);
    };
    ASSERT_TRUE(Within(120s, remote)) << "remote mode";

    // The README's job, as documented: its exit code 0 says the printer ended it.
    std::vector<std::string> job = {"python3", koa_test::SourcePath("printing/tests/rip_peers.py"), "job",
                                    "--port", std::to_string(ports->data())};
    job.insert(job.end(), walk.job.begin(), walk.job.end());
    const int out = OutputFile(folder_.path() / "rip.txt");
    std::optional<os::ChildProcess> rip = os::ChildProcess::start(job, error, {}, os::ChildStdio{-1, out});
    close(out);
    ASSERT_TRUE(rip) << error.message();
    EXPECT_EQ(rip->wait(240s), 0);
    EXPECT_TRUE(Within(60s, [&] { return StatusCode(status) == 8; })) << "remote mode, no job";
    data_script::ExpectFields(data_script::Read("jobs5", (folder_.path() / "run/printjobs5.dat").string()),
                              {{"0.Name", "Job_1234567.tif"}, {"0.Status", "1"}});

    // Ctrl+C on the terminal: the whole pipeline's group, tee included, gets SIGINT.
    const fs::path said = folder_.path() / "terminal.txt";
    const pid_t program = PidAfter(said, ") started");
    std::set<pid_t> run = {PidAfter(said, "ready: the simulated"), program};
    ASSERT_FALSE(run.count(0));
    for (pid_t controller : ChildrenOf(program)) run.insert(controller);
    for (pid_t child : ChildrenOf(terminal->pid())) run.insert(child);  // machine.sh and tee
    ASSERT_EQ(kill(-terminal->pid(), SIGINT), 0);
    // The script's waits are bounded: 20 s for the program, 5 s for the devices, 5 s for the rest.
    EXPECT_TRUE(terminal->wait(90s)) << "the pipeline did not end";
    AwaitGone(run, 3s);
    for (pid_t pid : run) EXPECT_FALSE(ParentOf(pid)) << "left running: " << CommandLineOf(pid);
    // The log, complete once the program has ended: whatever the answer, the job did not wait for a
    // pressure-roll sensor that model 8 does not have.
    EXPECT_FALSE(InLogs(folder_.path() / "run/Logs", "Pressure roll down but sensor not covered"));
    std::set<pid_t> left = ChildrenOf(getpid());
    left.erase(x_.pid());
    for (pid_t pid : left) ADD_FAILURE() << "left running: " << CommandLineOf(pid);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Walkthrough,
    ::testing::Values(Walk{"NoMachineControl", "model8", {"-no_ctrl"}, Answer::NotAsked, kModel8Job},
                      Walk{"PressureRollYes", "model8", {}, Answer::Yes, kModel8Job},
                      Walk{"PressureRollNo", "model8", {}, Answer::No, kModel8Job},
                      Walk{"Model10", "model10", {}, Answer::NotAsked, kModel10Job}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
