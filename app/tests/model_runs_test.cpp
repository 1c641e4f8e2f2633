// Every printer model as a new user runs it: scripts/machine.sh --machine modelN starts the model's
// simulated machine (simulators/machines/modelN) and KOAfw against it, headless; the operator taps
// Initialize and Remote on the remote panel (answering the pressure-roll question where the model asks
// it); a RIP asks the status port for the printer's print modes and sends a small job in the first one;
// the job must end as printed, with the simulated carriage drive having moved while it ran, counted
// from the lines the simulator prints for each stop of the carriage; SIGTERM then ends the run and
// everything it started. The operator of model 8 also cleans the heads in each of the three ways.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/tests/panel_boxes.h"
#include "app/tests/process_tree.h"
#include "app/tests/program_run.h"
#include "app/tests/rip_peer_run.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/tests/data_files_script.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/ui/surface.h"

namespace {

using namespace std::chrono_literals;
using namespace program_run;
using namespace process_tree;
namespace fs = std::filesystem;

struct ModelRun {
    int model;
    // The simulator's output below the working folder and the start of its line for each stop of the
    // carriage, the position after it.
    const char* simulatorOutput;
    const char* carriageStop;
};

void PrintTo(const ModelRun& run, std::ostream* out) {
    *out << "model" << run.model;
}

std::string ModelName(const ::testing::TestParamInfo<ModelRun>& info) {
    return "Model" + std::to_string(info.param.model);
}

// The simulators' words for a stop of the carriage: a servo drive at node 11 (on the CAN bus of cansim
// or behind ktbsim's gateway), or the legacy motion board at node 103, which moves the carriage itself.
constexpr const char* kCansim = "Logs/cansim.txt";
constexpr const char* kKtbsim = "Logs/ktbsim.txt";
constexpr const char* kDriveStop = "drive 11 stopped at ";
constexpr const char* kLegacyStop = "board 103 carriage at ";

// The positions at which the carriage stood, in the order of the simulator's lines from line `from` on.
std::vector<long> CarriageStops(const fs::path& output, const std::string& stop, size_t from, size_t& lines) {
    std::vector<long> stops;
    std::ifstream in(output);
    lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        const size_t at = line.find(stop);
        if (lines < from || at == std::string::npos) continue;
        stops.push_back(std::atol(line.c_str() + at + stop.size()));
    }
    return stops;
}

// How often the event history holds `text` (its records are binary: counted as substrings).
size_t EventsHolding(const fs::path& events, const std::string& text) {
    std::ifstream in(events, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t count = 0;
    for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) ++count;
    return count;
}

// The lines of the program's log files below `folder` that hold `text`.
std::vector<std::string> LogLinesHolding(const fs::path& folder, const std::string& text) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".log") continue;  // the program's own log files
        std::ifstream in(it->path(), std::ios::binary);
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
}

// The printer's first listed print mode as job options of rip_peers.py, from the status port's
// request 5; empty when it did not answer.
std::vector<std::string> FirstModeJob(uint16_t statusPort) {
    std::map<std::string, std::string> modes =
        RunRipPeer({"status", "--port", std::to_string(statusPort), "5"});
    if (!modes.contains("replies.0.modes.0.x")) return {};
    const auto field = [&](const char* name) { return modes["replies.0.modes.0." + std::string(name)]; };
    const int levels = std::atoi(field("levels").c_str());
    return {"--xres",      field("x"),
            "--yres",      field("y"),
            "--passes",    field("passes"),
            "--dpd",       std::to_string(std::max(levels - 1, 0)),
            "--direction", field("direction") == "0" ? "0" : "1"};
}

class ModelRuns : public ::testing::TestWithParam<ModelRun> {
  protected:
    // machine.sh starts the model's simulated machine and the program; the operator taps Initialize.
    // `keepEvents`: the event history is on, where each cleaning records its end, and the panel's
    // pictures are kept.
    void StartAndInitialise(bool keepEvents) {
        // The program's ports, the head controllers' (a program of this PC's or a board's), the
        // gateway's (50000 and 50001 at its own address), moved into a free range.
        ports_ = ClaimWithHeadControllerPorts({80 - 9001});
        ASSERT_TRUE(ports_);
        const std::string machine = "model" + std::to_string(GetParam().model);
        if (keepEvents)
            WorkFolder::Write(folder_.path() / "run/Settings.par", "Settings.EventLog.EnableLog=1\r\n");
        setenv("KOA_NET_PORT_OFFSET", std::to_string(ports_->offset()).c_str(), 1);
        setenv("KOA_LOCK_DIR", folder_.path().c_str(), 1);
        setenv("KOA_DISPLAY", "headless", 1);
        const int out = OutputFile(folder_.path() / "terminal.txt");
        std::error_code error;
        run_ = os::ChildProcess::start({"/bin/bash", koa_test::SourcePath("scripts/machine.sh"),
                                        koa_test::BuildPath(), "run", "--machine", machine},
                                       error, folder_.path().string(), os::ChildStdio{-1, out});
        close(out);
        for (const char* name : {"KOA_NET_PORT_OFFSET", "KOA_LOCK_DIR", "KOA_DISPLAY"}) unsetenv(name);
        ASSERT_TRUE(run_) << error.message();
        const uint16_t status = ports_->status();
        ASSERT_TRUE(Within(180s, [&] { return StatusCode(status) == 1; }))
            << "no machine waiting for Initialize";
        viewer_ = std::make_unique<PanelViewer>(ports_->panel(), keepEvents);
        ASSERT_TRUE(viewer_->Ready());
        ASSERT_TRUE(Initialise(*viewer_, status)) << "Initialize did not bring the machine to running";
    }

    // SIGTERM ends the program, the simulated machine and everything else the run started. The log,
    // complete then, must hold none of `errors`.
    void EndRun(const std::vector<const char*>& errors) {
        const std::set<pid_t> started = ChildrenOf(run_->pid());
        ASSERT_EQ(kill(run_->pid(), SIGTERM), 0);
        EXPECT_EQ(run_->wait(90s), 143);
        std::set<pid_t> all = started;
        for (pid_t pid : started)
            for (pid_t child : ChildrenOf(pid)) all.insert(child);
        AwaitGone(all, 3s);
        for (pid_t pid : ChildrenOf(getpid())) ADD_FAILURE() << "left running: " << CommandLineOf(pid);
        const fs::path logs = folder_.path() / "run/Logs";
        for (const char* text : errors)
            for (const std::string& line : LogLinesHolding(logs, text)) ADD_FAILURE() << line;
    }

    // Local mode, the cleaning page (the local page's cleaning button), then its soft cleaning, cleaning
    // and strong purge of every colour ("<Clean all colors?>": Yes), each waited for until its event is
    // in the history. While the soft cleaning runs its button flashes: the operator sees it run.
    void RunCleanings() {
        PanelViewer& viewer = *viewer_;
        const uint16_t status = ports_->status();
        ASSERT_TRUE(Within(60s, [&] {
            return viewer.Tap(0.0, 0.0) && Within(3s, [&] { return StatusCode(status) == 7; });
        })) << "no local mode";
        const fs::path events = folder_.path() / "run/events.log";
        struct Cleaning {
            double x;
            const char* event;
        };
        for (const Cleaning& c :
             {Cleaning{1.5, "Heads cleaning (Soft)"}, Cleaning{3.5, "Heads cleaning (Normal)"},
              Cleaning{5.5, "Heads cleaning (Strong)"}}) {
            SCOPED_TRACE(c.event);
            const std::array<int, 4> button = viewer.Area(c.x, 1.5, 2.0, 1.25);
            const auto pixels = [&] {
                const os::Surface screen = viewer.Screen();
                std::vector<uint32_t> out;
                for (int y = button[1]; y < button[1] + button[3] && y < screen.height(); y += 2)
                    for (int x = button[0]; x < button[0] + button[2] && x < screen.width(); x += 2)
                        out.push_back(screen.pixel(x, y));
                return out;
            };
            // The cleaning page (the strong purge's place is bare on the local page; the cleaning page's
            // left edge is bare above its back button, where the question box covers it), then the
            // cleaning and the answer to its question, each waited for long enough that a panel drawn
            // late on a loaded machine is not taken for one that did not answer.
            const auto question = [&] {
                const os::Surface screen = viewer.Screen();
                return viewer.Shows(screen, 0.3, 1.0, 0.7, 5.5) && QuestionShown(viewer, screen);
            };
            const bool started = Within(90s, [&] {
                if (!viewer.Shows(5.5, 1.5, 2.0, 1.25)) {
                    viewer.Tap(7.0, 4.5);
                    return false;
                }
                return NoMessageBox(viewer) && viewer.TapControl(c.x, 1.5, 2.0, 1.25) &&
                       Within(10s, question) && viewer.Tap(4.28, 8.0) &&
                       Within(10s, [&] { return !question(); });
            });
            ASSERT_TRUE(started) << "the cleaning did not start";
            std::set<std::vector<uint32_t>> drawings;  // of the button while the cleaning runs
            const bool ended = Within(300s, [&] {
                if (EventsHolding(events, c.event) == 1) return true;
                drawings.insert(pixels());
                return false;
            });
            ASSERT_TRUE(ended) << "the cleaning did not end";
            EXPECT_GE(drawings.size(), 2u) << "its button did not flash while it ran";
        }
    }

    void SetUp() override {
        // Whatever the run leaves behind becomes this process's child, where the test finds it.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    void TearDown() override {
        if (HasFailure()) {
            PrintEnd(folder_.path() / "terminal.txt", 60, "terminal>");
            PrintEnd(folder_.path() / "run" / GetParam().simulatorOutput, 40, "simulator>");
            PrintEnd(folder_.path() / "rip.txt", 40, "rip>");
            std::error_code ec;
            for (fs::directory_iterator it(folder_.path() / "run/Logs", ec), end; !ec && it != end;
                 it.increment(ec))
                if (it->path().extension() == ".log") PrintEnd(it->path(), 150, "log>");
        }
        KillChildren();
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    WorkFolder folder_{"model_runs"};
    std::optional<ProgramPorts> ports_;
    std::optional<os::ChildProcess> run_;
    std::unique_ptr<PanelViewer> viewer_;
};

// A clean run refuses no setting of its own and reads no queue of a released CAN board.
const std::vector<const char*> kCleanRunErrors = {" refused (", "failed with error code"};

TEST_P(ModelRuns, AJobFromTheRipMovesTheCarriageAndEndsPrinted) {
    const ModelRun model = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartAndInitialise(false));
    PanelViewer& viewer = *viewer_;

    // Remote, answering No to the pressure-roll question where the model asks it.
    const uint16_t status = ports_->status();
    const auto inRemoteMode = [&] { return StatusCode(status) == 8; };
    const auto remote = [&] {
        if (!viewer.Tap(1.0, 0.0)) return false;
        if (Within(3s, inRemoteMode)) return true;
        viewer.Tap(6.0, 8.0);  // the question box's No, where one is up
        return Within(3s, inRemoteMode);
    };
    ASSERT_TRUE(Within(120s, remote)) << "no remote mode";

    // A small job in the first mode the printer lists, as a RIP picks one.
    const std::vector<std::string> mode = FirstModeJob(status);
    ASSERT_FALSE(mode.empty()) << "the status port listed no print mode";
    const fs::path simulator = folder_.path() / "run" / model.simulatorOutput;
    size_t before = 0;
    const std::vector<long> initialised = CarriageStops(simulator, model.carriageStop, 0, before);
    ASSERT_FALSE(initialised.empty())
        << "the carriage never stood anywhere (no line \"" << model.carriageStop << "\")";
    std::vector<std::string> job = {"--name=Model_1234567.tif", "--width=64", "--height=600"};
    job.insert(job.end(), mode.begin(), mode.end());
    std::optional<os::ChildProcess> rip = StartRipJob(ports_->data(), job, folder_.path() / "rip.txt");
    ASSERT_TRUE(rip);
    ASSERT_EQ(rip->wait(240s), 0) << "the RIP's job did not end";
    const std::map<std::string, std::string> sent = ReadPeerFields(folder_.path() / "rip.txt");
    EXPECT_EQ(sent.count("closed") ? sent.at("closed") : "", "1") << "the printer ended the job and closed";
    EXPECT_EQ(sent.count("cut") ? sent.at("cut") : "", "0") << "the printer cut the job short";
    ASSERT_TRUE(Within(120s, inRemoteMode)) << "remote mode, no job";
    data_script::ExpectFields(data_script::Read("jobs5", (folder_.path() / "run/printjobs5.dat").string()),
                              {{"0.Name", "Model_1234567.tif"}, {"0.Status", "1"}});
    // The carriage went out across the media and came back: at least two stops at other places than
    // where it stood before the job.
    size_t lines = 0;
    const std::vector<long> stops = CarriageStops(simulator, model.carriageStop, before, lines);
    std::set<long> places(stops.begin(), stops.end());
    places.erase(initialised.back());
    EXPECT_GE(places.size(), 2u) << "the carriage did not move while the job ran (" << stops.size()
                                 << " stops)";

    EndRun(kCleanRunErrors);
}

// The operator of model 8 runs a soft cleaning, a cleaning and a strong purge of every colour from the
// cleaning page, each to its end without an error (a run of its own: the three cycles take minutes).
class ModelCleanings : public ModelRuns {};

TEST_P(ModelCleanings, SoftCleaningCleaningAndStrongPurgeEndWithoutAnError) {
    ASSERT_NO_FATAL_FAILURE(StartAndInitialise(true));
    ASSERT_NO_FATAL_FAILURE(RunCleanings());
    std::vector<const char*> errors = kCleanRunErrors;
    errors.push_back("SetError");
    EndRun(errors);
}

INSTANTIATE_TEST_SUITE_P(
    Models, ModelRuns,
    ::testing::Values(ModelRun{0, kCansim, kLegacyStop}, ModelRun{1, kCansim, kLegacyStop},
                      ModelRun{2, kCansim, kLegacyStop}, ModelRun{3, kCansim, kLegacyStop},
                      ModelRun{4, kCansim, kLegacyStop}, ModelRun{5, kCansim, kLegacyStop},
                      ModelRun{6, kCansim, kLegacyStop}, ModelRun{7, kCansim, kLegacyStop},
                      ModelRun{8, kCansim, kDriveStop}, ModelRun{9, kCansim, kLegacyStop},
                      ModelRun{10, kCansim, kDriveStop}, ModelRun{11, kCansim, kDriveStop},
                      ModelRun{12, kKtbsim, kDriveStop}, ModelRun{13, kKtbsim, kDriveStop},
                      ModelRun{14, kCansim, kDriveStop}),
    ModelName);
INSTANTIATE_TEST_SUITE_P(Models, ModelCleanings, ::testing::Values(ModelRun{8, kCansim, kDriveStop}),
                         ModelName);

}  // namespace
