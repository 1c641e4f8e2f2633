// KOAfw as model 8 against the simulated machine (simulators/machines/model8): machine control builds
// the tree on the CAN bus, starts the automation loop and the supervision threads, and the end stops
// them; with one node silent the start-up ends in the fieldbus error and the program runs on. The
// operator's Initialize on the start-up page, pressed through the remote panel, homes the machine and
// brings it to running, which the status port reports; an emergency stop pressed and released leaves it
// needing that initialisation again. Its Remote on the local page opens the data port to a RIP whose job
// prints on the simulated head controllers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/machine_run.h"
#include "app/tests/panel_boxes.h"
#include "app/tests/program_run.h"
#include "app/tests/rip_peer_run.h"
#include "app/tests/web_run.h"
#include "frameworklib/tests/net_fixture.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/tests/data_files_script.h"
#include "oslayer/net/tcp.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/ui/image.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using namespace machine_run;

class Model8Run : public MachineRunTest {
  protected:
    Model8Run() : MachineRunTest("model8") {}

    // The operator acknowledges the error box that an error `code` ("#248") opened, its one button,
    // "<Continue>", tapped until the program has taken the choice. Another error's box open at the time
    // (one box at a time) is the one acknowledged.
    bool Acknowledge(PanelViewer& viewer, const std::string& code) {
        const auto acknowledged = [] {
            const std::vector<std::string> lines = Lines();
            return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                return l.starts_with("MainApp: Error ") && l.ends_with(" acknowledged");
            });
        };
        const auto before = acknowledged();
        return Within(60s, [&] { return StartsWith("Control: SetError: " + code); }) && Within(60s, [&] {
                   return viewer.Tap(6.0, 8.0) && Within(5s, [&] { return acknowledged() > before; });
               });
    }
    static size_t Count(const std::string& line) {
        const std::vector<std::string> lines = Lines();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
    // A job of 1500 lines in model 8's first listed mode; true once the RIP saw the printer end it.
    bool PrintJob(const ProgramPorts& ports, const std::string& name) {
        std::optional<os::ChildProcess> rip =
            StartRipJob(ports.data(), {"--name=" + name, "--width=64", "--height=1500", "--xres=300",
                                       "--yres=600", "--passes=4", "--direction=1", "--dpd=3"});
        return rip && rip->wait(180s) == 0 && ReadPeerFields("rip.txt")["closed"] == "1" &&
               Within(180s, [&] { return StatusCode(ports.status()) == 8; });
    }

    // The same, then the operator's Initialize on the start-up page and Remote on the local page that
    // follows it. True once the machine is in remote mode.
    bool StartInRemoteMode(const ProgramPorts& ports, const std::vector<std::string>& options) {
        if (!StartWithHeads(ports, options)) return false;
        PanelViewer viewer(ports.panel());
        return viewer.Ready() && Initialise(viewer, ports.status()) &&
               EnterRemoteMode(viewer, ports.status());
    }
    // The same with machine control on the simulated machine, whose operator has switched off the
    // question whether to close the pressure roll.
    bool StartMachineInRemoteMode(const ProgramPorts& ports) {
        WorkFolder::Write("Options.par", "Options.DisablePressureRollRequest=1\n");
        return StartMachine() && StartInRemoteMode(ports, {});
    }
};

// The swathes the simulated head controllers have received, by their journals ("journal-N").
size_t SwathesReceived() {
    size_t swathes = 0;
    for (int controller = 1; controller <= 8; ++controller) {
        std::ifstream in("journal-" + std::to_string(controller));
        for (std::string line; std::getline(in, line);) swathes += line.starts_with("swathe ") ? 1 : 0;
    }
    return swathes;
}

// What /proc tells of a process: its threads and its resident memory (kB); 0 when it cannot be read.
struct ProcessUse {
    long threads = 0, residentKb = 0;
};
ProcessUse UseOf(pid_t pid) {
    ProcessUse use;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "Threads:") fields >> use.threads;
        if (key == "VmRSS:") fields >> use.residentKb;
    }
    return use;
}

// The children of a process whose command name is `name`.
std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string id = it->path().filename();
        if (id.empty() || !std::all_of(id.begin(), id.end(), ::isdigit)) continue;
        std::ifstream in(it->path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // "pid (comm) state ppid ...": the name may hold blanks, so it is taken between the brackets.
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && stat.substr(open + 1, close - open - 1) == name) found.push_back(std::stoi(id));
    }
    return found;
}

// Whether the printer closed the connection: its end of the stream arrives within the bound.
bool ClosedByPrinter(int fd) {
    pollfd p{fd, POLLIN, 0};
    std::array<uint8_t, 256> sink{};
    for (int i = 0; i < 60; ++i) {
        if (::poll(&p, 1, 1000) != 1) continue;
        const ssize_t n = ::recv(fd, sink.data(), sink.size(), 0);
        if (n <= 0) return true;
    }
    return false;
}

TEST_F(Model8Run, MachineControlRunsTheTreeOnTheBusAndTheEndStopsIt) {
    ASSERT_TRUE(StartMachine());
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(Within(120s, [] { return InHistory("Machine ready"); }));
    EXPECT_TRUE(InHistory("Initializing"));
    EXPECT_EQ(EndProgram(), 0);
    // The log, complete once the program has ended: the start-up in its order, no fieldbus error, and
    // the end's stop of the loop and the supervision threads.
    EXPECT_FALSE(StartsWith("Control: SetError: #40"));
    ExpectInOrder({"Control: startup...", "A.Loop: Starting automation loop",
                   "Control: InkSupply Hardware type: 9", "MainApp: Ending on signal Terminated",
                   "A.Loop: Automation loop exit OK", "Control: CheckTimedEventsThread thread ended"});
}

// The fieldbus error asks for a restart of the program, which the boot does at most twice: on the third
// start the error is shown and the program runs on.
TEST_F(Model8Run, ASilentNodeEndsTheStartUpInTheFieldbusErrorAndTheProgramRunsOn) {
    WorkFolder::Write("Status.par", "Status.StartupRetryCount=2\r\n");
    ASSERT_TRUE(StartMachine({"drive 11"}));
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(Within(120s, [] { return InHistory("Node not found"); }));
    EXPECT_FALSE(program_->wait(500ms)) << "the program ended";
    EXPECT_EQ(EndProgram(), 0);
    EXPECT_TRUE(Has("Control: SetError: #407,5,11 = <FieldBus>|<Node not found>"));
    EXPECT_FALSE(InHistory("Machine ready"));
    EXPECT_FALSE(Has("A.Loop: Starting automation loop"));
    EXPECT_FALSE(Has("Control: CheckPendingCommands thread started"));
}

TEST_F(Model8Run, InitializeOnTheStartupPageHomesTheMachineAndBringsItToRunning) {
    const std::optional<ProgramPorts> ports = ProgramPorts::Claim();
    ASSERT_TRUE(ports);
    ASSERT_TRUE(StartMachine());
    ASSERT_TRUE(StartProgramOn(*ports));

    PanelViewer viewer(ports->panel());
    ASSERT_TRUE(viewer.Ready());
    ASSERT_TRUE(Initialise(viewer, ports->status()));
    EXPECT_EQ(EndProgram(), 0);
    // The log, complete once the program has ended: Z homed, X homed, then the carriage lowered onto
    // the capping.
    ExpectInOrder({"Control: Wait pending CMD_Z_HOME = DONE", "Control: Wait pending CMD_X_HOME = DONE",
                   "Control: Executing CMD_SET_CAPPING", "Carriage: Move Target Reached"});
}

// The emergency stop, pressed and released in the simulator (it takes the power of the carriage board's
// motor driver and gives it back) while the machine runs: the status port reports the emergency, then the
// machine waits for its initialisation, which the operator's Initialize on the start-up page runs again.
TEST_F(Model8Run, TheEmergencyStopLeavesTheMachineNeedingItsInitialisation) {
    const std::optional<ProgramPorts> ports = ProgramPorts::Claim();
    ASSERT_TRUE(ports);
    ASSERT_EQ(mkfifo("commands", 0600), 0);
    ASSERT_TRUE(StartMachine({}, {"--commands", "commands"}));
    ASSERT_TRUE(StartProgramOn(*ports));
    PanelViewer viewer(ports->panel());
    ASSERT_TRUE(viewer.Ready());
    ASSERT_TRUE(Initialise(viewer, ports->status()));
    const auto code = [&] { return StatusCode(ports->status()); };
    ASSERT_TRUE(SendToSimulator("power 10 0"));
    EXPECT_TRUE(Within(60s, [&] { return code() == 3; })) << "code " << code();
    ASSERT_TRUE(SendToSimulator("power 10 1"));
    EXPECT_TRUE(Within(60s, [&] { return code() == 1; })) << "code " << code();
    EXPECT_TRUE(Initialise(viewer, ports->status())) << "code " << code();
    EXPECT_EQ(EndProgram(), 0);
}

// The operator's Remote on the local page, pressed through the remote panel, opens the data port: a
// RIP sends a job that prints on the simulated head controllers with the machine in its simulated
// mode; the status port reports it printing with its progress and then done, its record is in the
// job history, discovery answers, and a "copyfile" out of the working folder is refused.
TEST_F(Model8Run, RemoteModeTakesAJobFromTheRipThatPrintsOnTheSimulatedHeads) {
    const std::optional<ProgramPorts> ports = ClaimWithHeadControllerPorts({80 - 9001});
    ASSERT_TRUE(ports);
    web_run::WriteAccounts();
    const std::string status = std::to_string(ports->status()), control = std::to_string(ports->control());
    const auto code = [&] { return StatusCode(ports->status()); };
    ASSERT_TRUE(StartInRemoteMode(*ports, {"-no_ctrl"}));

    // The job: model 8's first listed mode (300 x 600 dpi, 4 passes, bidirectional, 4 levels), long
    // enough that printing starts before its end (after the heads' preload); the RIP holds the job's end
    // until the test has seen it printing.
    std::optional<os::ChildProcess> rip = StartRipJob(
        ports->data(), {"--name=Flowers_4711.tif", "--width=64", "--height=20000", "--xres=300", "--yres=600",
                        "--passes=4", "--direction=1", "--dpd=3", "--hold=send-end"});
    ASSERT_TRUE(rip);
    std::map<std::string, std::string> line;
    const auto printingWithProgress = [&] {
        line = RunRipPeer({"status", "--port", status, "1"});
        return line["replies.0.code"] == "9" && std::stoi("0" + line["replies.0.progress"]) > 0;
    };
    EXPECT_TRUE(Within(60s, printingWithProgress))
        << "code " << line["replies.0.code"] << ", progress " << line["replies.0.progress"];
    EXPECT_EQ(line["replies.0.text"], "Printing...");
    WorkFolder::Write("send-end", "1");
    ASSERT_EQ(rip->wait(60s), 0);
    EXPECT_EQ(ReadPeerFields("rip.txt")["closed"], "1") << "the printer ended the job and closed";
    EXPECT_TRUE(Within(30s, [&] { return code() == 8; })) << "remote mode, no job";
    data_script::ExpectFields(data_script::Read("jobs5", "printjobs5.dat"),
                              {{"0.Name", "Flowers_4711.tif"}, {"0.Status", "1"}});

    const auto found = RunRipPeer({"discover", "--port", status});
    EXPECT_EQ(found.at("answered"), "1");
    EXPECT_EQ(found.at("address"), "192.168.4.101");
    WorkFolder::Write("payload.bin", "media profile");
    const auto refused = RunRipPeer(
        {"control", "--port", control, "copyfile", "--name", "../escape.dat", "--data", "payload.bin"});
    EXPECT_EQ(refused.at("reply"), "0");
    EXPECT_FALSE(fs::exists(folder_.path().parent_path() / "escape.dat"));

    // A job in no mode of model 8 (two passes at this resolution: its modes have 4, 8, 12 or 16) is
    // refused: the printer records it as aborted with the refusal's error (#249, no such mode), which the
    // web's list of printed jobs shows, the RIP ends with 3 saying why, and until the operator acknowledges
    // the error the status port reports it rather than a printer ready for jobs; then the next job prints.
    rip = StartRipJob(ports->data(),
                      {"--name=Refused_1.tif", "--width=64", "--height=400", "--xres=300", "--yres=600",
                       "--passes=2", "--direction=1", "--dpd=3"},
                      "refused.txt");
    ASSERT_TRUE(rip);
    EXPECT_EQ(rip->wait(120s), 3);
    data_script::ExpectFields(data_script::Read("jobs5", "printjobs5.dat"), {{"1.Name", "Refused_1.tif"},
                                                                             {"1.Status", "4"},
                                                                             {"1.Error", "249"},
                                                                             {"1.Sub1", "0"},
                                                                             {"1.PrintedLength", "0"}});
    std::map<std::string, std::string> job = ReadPeerFields("refused.txt");
    EXPECT_EQ(job["verdict"], "aborted");
    EXPECT_EQ(job["record_error"], "249,0,0");
    EXPECT_EQ(job["status"], "6") << "the status port after the refusal";
    const web_run::Reply list = web_run::CurlUrl(
        "http://127.0.0.1:" + std::to_string(ports->Moved(80)) + "/pjlist", web_run::kPowerUser);
    EXPECT_EQ(list.status, 200);
    EXPECT_NE(list.body.find("error #249,0,0"), std::string::npos) << "the web's list of printed jobs";
    EXPECT_EQ(code(), 6);
    PanelViewer viewer(ports->panel());
    ASSERT_TRUE(viewer.Ready());
    ASSERT_TRUE(Acknowledge(viewer, "#249"));
    EXPECT_TRUE(Within(30s, [&] { return code() == 8; })) << "remote mode, ready, once acknowledged";
    EXPECT_TRUE(PrintJob(*ports, "Next_4712.tif"));
    data_script::ExpectFields(data_script::Read("jobs5", "printjobs5.dat"),
                              {{"2.Name", "Next_4712.tif"}, {"2.Status", "1"}, {"2.Error", "0"}});
    EXPECT_EQ(EndProgram(), 0);
}

// The heads' heaters stay on while the machine waits in remote mode after a job; back in local mode
// they go off once "Settings.HeadsHeaterTimeout" has passed since the job's end (0: the shortest
// count, a second).
TEST_F(Model8Run, TheHeadsHeatersGoOffAfterTheirTimeOutOnceAJobEnded) {
    const std::optional<ProgramPorts> ports = ClaimWithHeadControllerPorts({80 - 9001});
    ASSERT_TRUE(ports);
    WorkFolder::Write("Settings.par", "Settings.HeadsHeaterTimeout=0\r\n");
    ASSERT_TRUE(StartInRemoteMode(*ports, {"-no_ctrl"}));
    ASSERT_TRUE(PrintJob(*ports, "Heaters.tif"));
    const std::string message = "Head heater 24V off!";  // the live log shows it without its source
    const std::string off = "Control: " + message;
    EXPECT_EQ(Count(off), 0u) << "off in remote mode";
    PanelViewer viewer(ports->panel());
    ASSERT_TRUE(viewer.Ready());
    // Local, the mode page's first button.
    ASSERT_TRUE(Within(60s, [&] {
        return viewer.Tap(0.0, 0.0) && Within(2s, [&] { return StatusCode(ports->status()) == 7; });
    }));
    EXPECT_TRUE(web_run::LiveLogShows(ports->Moved(80), message, 120s));
    EXPECT_EQ(EndProgram(), 0);
    EXPECT_EQ(Count(off), 1u);
}

// The screen's pixels in `area`, to tell one drawing of it from another.
std::vector<uint32_t> Pixels(const os::Surface& screen, std::array<int, 4> area) {
    std::vector<uint32_t> pixels;
    for (int y = area[1]; y < area[1] + area[3] && y < screen.height(); ++y)
        for (int x = area[0]; x < area[0] + area[2] && x < screen.width(); ++x)
            pixels.push_back(screen.pixel(x, y));
    return pixels;
}

// The operator's pages on the simulated model 8 with machine control, as the remote panel shows them
// (the grid: 8 columns of 99 pixels and 10 rows of 59 from (4, 5)). After Initialize the local page
// shows the status bar: the media counter in columns 5 to 7 of the top row, the unit bar's buttons over
// the bottom row's whole width (from row 8.7, 1.3 rows high). After Remote a RIP job prints while the
// remote page's status line (columns 1 to 6, from row 1.25) follows its progress, and its job lines show
// the job's name and print mode. The page background is the skin's.
TEST_F(Model8Run, TheLocalPageShowsItsStatusBarAndTheRemotePageFollowsAPrintingJob) {
    const std::optional<ProgramPorts> ports = ClaimWithHeadControllerPorts();
    ASSERT_TRUE(ports);
    WorkFolder::Write("Options.par", "Options.DisablePressureRollRequest=1\n");
    WorkFolder::Write("Settings.par", "Settings.ShowMediaCounter=1\r\n");
    const std::optional<os::Surface> background =
        os::loadImage(koa_test::SourcePath("frameworklib/data/Skins/Default/BackGround.png"));
    ASSERT_TRUE(background);
    ASSERT_TRUE(StartMachine());
    ASSERT_TRUE(StartWithHeads(*ports, {}));
    PanelViewer viewer(ports->panel(), true);
    ASSERT_TRUE(viewer.Ready());
    ASSERT_TRUE(Initialise(viewer, ports->status()));

    constexpr std::array<int, 4> kCounter{4 + 5 * 99, 5, 2 * 99, 59}, kUnitBar{4, 5 + 513 + 12, 792, 50};
    constexpr std::array<int, 4> kStatusLine{4 + 99, 5 + 74, 5 * 99, 59};
    constexpr int kUnitBarPoints = (792 / 4) * (50 / 4 + 1);
    os::Surface screen;
    const bool statusBar = Within(30s, [&] {
        screen = viewer.Screen();
        // The bar's buttons cover nine in ten of its points; the counter's digits a few dozen.
        return Drawn(screen, *background, kUnitBar, 24) > kUnitBarPoints * 9 / 10 &&
               Drawn(screen, *background, kCounter, 48) > 20;
    });
    os::savePng(screen, fs::path(koa_test::BuildPath("model8_local_page.png")), false);
    EXPECT_TRUE(statusBar) << "unit bar " << Drawn(screen, *background, kUnitBar, 24) << " of "
                           << kUnitBarPoints << ", counter " << Drawn(screen, *background, kCounter, 48);

    ASSERT_TRUE(EnterRemoteMode(viewer, ports->status()));
    // The RIP holds the job's end until the test has seen it printing.
    std::optional<os::ChildProcess> rip = StartRipJob(
        ports->data(), {"--name=Flowers_4711.tif", "--width=64", "--height=8000", "--xres=300", "--yres=600",
                        "--passes=4", "--direction=1", "--dpd=3", "--hold=send-end"});
    ASSERT_TRUE(rip);
    ASSERT_TRUE(Within(120s, [&] { return StatusCode(ports->status()) == 9; })) << "no job printing";
    std::vector<std::vector<uint32_t>> lines;  // the status line's drawings while the job prints
    const bool followed = Within(120s, [&] {
        screen = viewer.Screen();
        std::vector<uint32_t> line = Pixels(screen, kStatusLine);
        if (lines.empty() || lines.back() != line) lines.push_back(std::move(line));
        return lines.size() >= 3;
    });
    os::savePng(screen, fs::path(koa_test::BuildPath("model8_remote_page.png")), false);
    EXPECT_TRUE(followed) << lines.size() << " drawings of the status line";
    // The job's name and its print mode stand on their lines (columns 1 to 7, from rows 3 and 3.5)
    // while it prints.
    constexpr std::array<int, 4> kJobName{4 + 99, 5 + 3 * 59, 6 * 99, 29},
        kPrintMode{4 + 99, 5 + 3 * 59 + 29, 6 * 99, 29};
    EXPECT_TRUE(Within(30s,
                       [&] {
                           screen = viewer.Screen();
                           return Drawn(screen, *background, kJobName, 48) > 20 &&
                                  Drawn(screen, *background, kPrintMode, 48) > 20;
                       }))
        << "job name " << Drawn(screen, *background, kJobName, 48) << ", print mode "
        << Drawn(screen, *background, kPrintMode, 48);
    WorkFolder::Write("send-end", "1");
    ASSERT_EQ(rip->wait(180s), 0);
    EXPECT_EQ(ReadPeerFields("rip.txt")["closed"], "1") << "the printer ended the job and closed";
    EXPECT_TRUE(Within(180s, [&] { return StatusCode(ports->status()) == 8; })) << "remote mode, no job";
    EXPECT_EQ(EndProgram(), 0);
}

// With machine control on the simulated machine a RIP job prints to its end: the carriage's passes
// trigger the swathes on the simulated head controllers (the print loop waits for each), the heads heat
// to their targets first, and the belt's feeds draw media from the unwinder, whose dancer switch the
// roll keeps on (else the machine stops the job at media end).
TEST_F(Model8Run, WithMachineControlARipJobPrintsToItsEnd) {
    const std::optional<ProgramPorts> ports = ClaimWithHeadControllerPorts();
    ASSERT_TRUE(ports);
    // Remote asks whether to close the pressure roll (a question box that ends the remote panel's
    // session); this operator has switched the question off.
    WorkFolder::Write("Options.par", "Options.DisablePressureRollRequest=1\n");
    WorkFolder::Write("Settings.par", "Settings.EventLog.EnableLog=1\n");
    ASSERT_TRUE(StartMachine());
    ASSERT_TRUE(StartInRemoteMode(*ports, {}));

    // 8000 lines in 4 passes of about 640 lines: 16 passes, more than enough to draw the dancer's slack
    // many times over.
    std::optional<os::ChildProcess> rip =
        StartRipJob(ports->data(), {"--name=Flowers_4711.tif", "--width=64", "--height=8000", "--xres=300",
                                    "--yres=600", "--passes=4", "--direction=1", "--dpd=3"});
    ASSERT_TRUE(rip);
    ASSERT_EQ(rip->wait(180s), 0);
    EXPECT_EQ(ReadPeerFields("rip.txt")["closed"], "1") << "the printer ended the job and closed";
    EXPECT_TRUE(Within(180s, [&] { return StatusCode(ports->status()) == 8; })) << "remote mode, no job";
    data_script::ExpectFields(data_script::Read("jobs5", "printjobs5.dat"),
                              {{"0.Name", "Flowers_4711.tif"}, {"0.Status", "1"}});
    EXPECT_EQ(EndProgram(), 0);
    EXPECT_FALSE(StartsWith("Control: SetError: #225")) << "a pass was not triggered";
    EXPECT_FALSE(Has("Automat: EnterLocalMode due to media end"));
    EXPECT_FALSE(StartsWith("Control: PrintJobControl::Loop aborted"));
    ExpectInOrder({"Control: PrintJobControl::Loop running", "Control: PrintJobControl::EndJob ",
                   "Control: PrintJobControl::EndJob return to capping", "Control: Printing complete"});
    // The event log, as an independent reader sees it: the job's start and end.
    ASSERT_EQ(os::runProgram({"/usr/bin/python3", koa_test::SourcePath("pages/tests/events_log.py"),
                              "events.log", "events.txt"},
                             60s),
              std::optional<int>(0));
    const std::string events = WorkFolder::Read("events.txt");
    const size_t start = events.find("102|Start job|"), end = events.find("103|End job|");
    EXPECT_NE(start, std::string::npos) << events;
    EXPECT_NE(end, std::string::npos) << events;
    EXPECT_LT(start, end) << events;
}

// Faults on the print road with machine control on: a RIP command the printer does not know ends the
// RIP's session and raises an error whose box the operator acknowledges, after which the next job
// prints; 1 MB of random bytes on the data port ends their session at the first error and leaves the
// program's threads and memory as they were. Each job records its own printed length, and the machine's
// counters grow by what was printed.
TEST_F(Model8Run, ErrorsOnTheDataPortEndTheSessionAndAfterTheAcknowledgementJobsPrint) {
    // AddressSanitizer keeps freed blocks resident in its quarantine until it holds 256 MB of them, so
    // the program's resident memory grows by whatever it frees until then: by up to an eighth of it in
    // the time measured below, with clang's runtime, although the program itself grows by well under 1%.
    // A quarantine of 16 MB, which the program's start fills, keeps the check of freed memory and
    // leaves the program's own growth to the measurement.
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    const ScopedEnvironment quarantine(
        "ASAN_OPTIONS", std::string(asanOptions ? asanOptions : "") + ":quarantine_size_mb=16");
    const std::optional<ProgramPorts> ports = ClaimWithHeadControllerPorts();
    ASSERT_TRUE(ports);
    ASSERT_TRUE(StartMachineInRemoteMode(*ports));
    PanelViewer viewer(ports->panel());
    ASSERT_TRUE(viewer.Ready());
    const auto counters = [] {
        return fs::exists("counters2.dat") ? data_script::Read("counters2", "counters2.dat")
                                           : data_script::Fields{};
    };
    const auto number = [](const data_script::Fields& f, const std::string& key) {
        const auto at = f.find(key);
        return at == f.end() ? 0.0 : std::stod(at->second);
    };
    const data_script::Fields before = counters();

    // 'B' is no command: the printer raises #248 and closes the connection.
    int rip = Connect(ports->data());
    ASSERT_GE(rip, 0);
    const std::array<uint8_t, 4> unknown{'X', 'B', 1, 0};
    ASSERT_EQ(send(rip, unknown.data(), unknown.size(), MSG_NOSIGNAL), 4);
    EXPECT_TRUE(ClosedByPrinter(rip));
    close(rip);
    // Until the operator acknowledges the error nothing moves: the status port says so, and a job sent
    // meanwhile ends aborted with the error's code on its record.
    ASSERT_TRUE(Within(60s, [&] { return StatusCode(ports->status()) == 6; }));
    {
        // A RIP that follows the status port sends nothing while it says error; this one sends at once.
        std::optional<os::ChildProcess> waiting = StartRipJob(
            ports->data(), {"--name=Waiting_1000000.tif", "--width=64", "--height=1500", "--xres=300",
                            "--yres=600", "--passes=4", "--direction=1", "--dpd=3", "--status-port=0"});
        ASSERT_TRUE(waiting && waiting->wait(180s) == 3) << "the RIP saw the job aborted";
        EXPECT_TRUE(ReadPeerFields("rip.txt")["record_error"].starts_with("248,")) << "the data port's error";
        const data_script::Fields refused = data_script::Read("jobs5", "printjobs5.dat");
        EXPECT_EQ(refused.at("0.Name"), "Waiting_1000000.tif");
        EXPECT_EQ(refused.at("0.Status"), "4");
        EXPECT_EQ(refused.at("0.Error"), "248");
        EXPECT_EQ(StatusCode(ports->status()), 6);
    }
    ASSERT_TRUE(Acknowledge(viewer, "#248"));
    ASSERT_TRUE(PrintJob(*ports, "First_1000001.tif"));

    // Random bytes: one error, one box; the session ends at its first command error.
    const ProcessUse settled = UseOf(program_->pid());
    std::vector<uint8_t> noise(1 << 20);
    std::mt19937 random(54);
    std::generate(noise.begin(), noise.end(), [&] { return static_cast<uint8_t>(random()); });
    noise[0] = 0;  // no command head
    rip = Connect(ports->data());
    ASSERT_GE(rip, 0);
    send(rip, noise.data(), noise.size(), MSG_NOSIGNAL);  // the printer may close before the end
    EXPECT_TRUE(ClosedByPrinter(rip));
    close(rip);
    ASSERT_TRUE(Acknowledge(viewer, "#248"));
    const ProcessUse after = UseOf(program_->pid());
    EXPECT_NEAR(after.threads, settled.threads, settled.threads / 10.0);
    EXPECT_NEAR(after.residentKb, settled.residentKb, settled.residentKb / 10.0);
    EXPECT_EQ(Count("Control: SetError: #248 = <RIP command error>"), 2u);

    ASSERT_TRUE(PrintJob(*ports, "Second_1000002.tif"));
    ASSERT_TRUE(PrintJob(*ports, "Third_1000003.tif"));
    const data_script::Fields jobs = data_script::Read("jobs5", "printjobs5.dat");
    double printed = 0;
    for (int k = 1; k < 4; ++k) {
        SCOPED_TRACE(k);
        const std::string record = std::to_string(k) + ".";
        EXPECT_EQ(jobs.at(record + "Status"), "1");
        EXPECT_EQ(jobs.at(record + "Error"), "0");
        // The same job three times: each prints the same length, counted from its own start.
        EXPECT_EQ(jobs.at(record + "PrintedLength"), jobs.at("1.PrintedLength"));
        printed += number(jobs, record + "PrintedLength") / 1000;
    }
    EXPECT_GT(number(jobs, "1.PrintedLength"), 0);
    EXPECT_FALSE(jobs.contains("4.Name"));
    const data_script::Fields grown = counters();
    // Each record keeps whole millimetres; the counters keep what was printed.
    EXPECT_NEAR(number(grown, "0.PrintedMetres") - number(before, "0.PrintedMetres"), printed, 0.003);
    EXPECT_GT(number(grown, "0.PrintedSquareMetres"), number(before, "0.PrintedSquareMetres"));
    EXPECT_GT(number(grown, "0.CarriageScans"), number(before, "0.CarriageScans"));
    EXPECT_GT(number(grown, "0.ScannedLength"), number(before, "0.ScannedLength"));

    // The program is stopped while an error's box is open: nobody acknowledged it, and the end runs no
    // machine command. The swathes' sections, named after the program's process, are gone with it.
    rip = Connect(ports->data());
    ASSERT_GE(rip, 0);
    ASSERT_EQ(send(rip, unknown.data(), unknown.size(), MSG_NOSIGNAL), 4);
    EXPECT_TRUE(ClosedByPrinter(rip));
    close(rip);
    ASSERT_TRUE(Within(60s, [&] { return StatusCode(ports->status()) == 6; }));
    const std::string sections = "KOAfw." + std::to_string(program_->pid()) + ".KFWSW:";
    const auto sectionsLeft = [&sections] {
        size_t left = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator("/dev/shm"))
            left += entry.path().filename().string().starts_with(sections) ? 1 : 0;
        return left;
    };
    EXPECT_GT(sectionsLeft(), 0u);  // kept for the next swathes
    const size_t acknowledgedBefore = Count("MainApp: Error #248 acknowledged");
    EXPECT_EQ(EndProgram(), 0);
    EXPECT_EQ(Count("MainApp: Error #248 acknowledged"), acknowledgedBefore);
    EXPECT_EQ(Count("MainApp: Error #248 not acknowledged: the program ends"), 1u);
    // The log files in the order they were written (their names hold the time they were opened).
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator("Logs"))
        if (entry.path().extension() == ".log") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    bool ending = false;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            ending = ending || line.find(" MainApp: Ending on signal") != std::string::npos;
            if (ending) {
                EXPECT_EQ(line.find(" Control: Executing "), std::string::npos) << line;
            }
        }
    }
    EXPECT_TRUE(ending);
    EXPECT_EQ(sectionsLeft(), 0u);
}

// Model 8's covers reach the program through the carriage board alone: an opened cover cuts the safety
// chain that enables the board's motor driver, and the board reports its driver not ready. While a job
// prints and feeds the belt, that raises the halt of the carriage and belt drives (a drive that is
// moving at that moment is halted where it is; the simulator's own test shows the halt bits) and leaves
// remote mode.
TEST_F(Model8Run, ACoverOpenedWhileAJobFeedsLeavesRemoteMode) {
    const std::optional<ProgramPorts> ports = ClaimWithHeadControllerPorts();
    ASSERT_TRUE(ports);
    ASSERT_EQ(mkfifo("commands", 0600), 0);
    WorkFolder::Write("Options.par", "Options.DisablePressureRollRequest=1\n");
    ASSERT_TRUE(StartMachine({}, {"--commands", "commands"}));
    ASSERT_TRUE(StartInRemoteMode(*ports, {}));
    std::optional<os::ChildProcess> rip =
        StartRipJob(ports->data(), {"--name=Cover_1.tif", "--width=64", "--height=20000", "--xres=300",
                                    "--yres=600", "--passes=4", "--direction=1", "--dpd=3"});
    ASSERT_TRUE(rip);
    // Some passes printed: the belt has fed between them.
    ASSERT_TRUE(Within(120s, [&] { return PrintingWithProgress(ports->status()); }));
    EXPECT_FALSE(Has("MainApp: EnterLocalMode due to Cover Open status changed"));

    ASSERT_TRUE(SendToSimulator("ready 10 0"));
    EXPECT_TRUE(Within(60s, [&] {
        const int code = StatusCode(ports->status());
        return code != 8 && code != 9;
    })) << "out of remote mode";
    // The cover stays open until the aborted job has ended: the halted feed raises its error at once,
    // and the supervision's pass that sees the halt may come later on a loaded machine. A cover closed
    // before that pass would leave no halt to see.
    if (!rip->wait(60s)) rip->kill();
    ASSERT_TRUE(SendToSimulator("ready 10 1"));
    EXPECT_EQ(EndProgram(), 0);
    // The log, complete once the program has ended (it reaches its file at least once a minute before),
    // names the cover as the reason.
    EXPECT_TRUE(Has("MainApp: EnterLocalMode due to Cover Open status changed"));
}

// A head controller that dies while a job prints: the job is aborted (the status port says so and the
// RIP's connection ends), its record says "aborted". The program reaps the ended controller program,
// reports it with its port and starts it again: the heads come back and the next job prints. The
// program still ends on SIGTERM.
TEST_F(Model8Run, AHeadControllerLostMidJobAbortsTheJobAndTheProgramStillEnds) {
    const std::optional<ProgramPorts> ports = ClaimWithHeadControllerPorts();
    ASSERT_TRUE(ports);
    ASSERT_TRUE(StartMachineInRemoteMode(*ports));
    std::optional<os::ChildProcess> rip = StartRipJob(
        ports->data(), {"--name=Lost_1000004.tif", "--width=64", "--height=20000", "--xres=300", "--yres=600",
                        "--passes=4", "--direction=1", "--dpd=3", "--hold=send-end"});
    ASSERT_TRUE(rip);
    ASSERT_TRUE(Within(120s, [&] { return PrintingWithProgress(ports->status()); }));
    const std::vector<pid_t> controllers = ChildrenNamed(program_->pid(), "zrhcsim");
    ASSERT_FALSE(controllers.empty());
    ASSERT_EQ(kill(controllers.front(), SIGKILL), 0);

    // The job ends as aborted: the printer closes the RIP's connection before the job's end, and the RIP
    // ends with 3, naming the error that the printer recorded on the job (from its web server).
    EXPECT_EQ(rip->wait(120s), 3);
    const std::map<std::string, std::string> said = ReadPeerFields("rip.txt");
    EXPECT_EQ(said.at("cut"), "1");
    EXPECT_EQ(said.at("verdict"), "aborted");
    EXPECT_EQ(said.at("record_status"), "4");
    EXPECT_TRUE(said.at("record_error").starts_with("22")) << "the head link's error";
    EXPECT_TRUE(said.at("reason").starts_with("the printer recorded the job as ended by an error #" +
                                              said.at("record_error")))
        << said.at("reason");
    EXPECT_TRUE(Within(120s, [&] { return StatusCode(ports->status()) == 6; }))
        << "the head link's error waits for the operator";
    const data_script::Fields jobs = data_script::Read("jobs5", "printjobs5.dat");
    EXPECT_EQ(jobs.at("0.Name"), "Lost_1000004.tif");
    EXPECT_EQ(jobs.at("0.Status"), "4") << "aborted by an error";
    EXPECT_FALSE(jobs.contains("1.Name"));
    // The killed program is reaped (no zombie child stays), another serves its controller, and a job
    // prints again once the heads are back (Remote is withheld while they are not).
    EXPECT_TRUE(Within(60s, [&] {
        const std::vector<pid_t> now = ChildrenNamed(program_->pid(), "zrhcsim");  // zombies too
        return !now.empty() && std::find(now.begin(), now.end(), controllers.front()) == now.end();
    })) << "the ended controller program was not reaped and started again";
    PanelViewer viewer(ports->panel());
    ASSERT_TRUE(viewer.Ready());
    ASSERT_TRUE(Acknowledge(viewer, "#224"));
    ASSERT_TRUE(EnterRemoteMode(viewer, ports->status())) << "no remote mode once the heads are back";
    EXPECT_TRUE(PrintJob(*ports, "Again_1000005.tif")) << "no job printed after the restart";
    EXPECT_EQ(EndProgram(), 0);
    EXPECT_TRUE(StartsWith("Control: SetError: #22")) << "the head link's error";
    const std::string port = std::to_string(ports->Moved(50000));
    EXPECT_TRUE(Has("HeadDriver: ZRHC #1 program ended (exit code 137): port " + port + " no longer served"));
    EXPECT_TRUE(StartsWith("Control: SetError: #224,1," + port)) << "its error, with the controller and port";
}

// A rectangle of the remote panel's grid (8 columns of 99 pixels and 10 rows of 59 from (4, 5)) in
// pixels: x, y, width, height.
constexpr std::array<int, 4> Cells(double column, double row, double columns, double rows) {
    return {4 + static_cast<int>(column * 99), 5 + static_cast<int>(row * 59), static_cast<int>(columns * 99),
            static_cast<int>(rows * 59)};
}

// What the pages of the test prints and the cleaning draw on the skin's background, told from the frames
// of the remote panel: the share (in hundredths) of an area's points that differ from the background.
class PageOnScreen {
  public:
    explicit PageOnScreen(PanelViewer& viewer)
        : viewer_(viewer),
          background_(os::loadImage(koa_test::SourcePath("frameworklib/data/Skins/Default/BackGround.png"))) {
    }
    bool Ready() const { return background_.has_value(); }

    // The test prints page: the parameters menu down the left edge and its Test draw button; the corner
    // where the test print page has its abort button is bare.
    bool TestPrints() { return Covered(kMenu) > 60 && Covered(kTestDraw) > 60 && Covered(kAbort) < 10; }
    // The test print page: its abort button in the top right corner and no menu.
    bool TestPrint() { return Covered(kAbort) > 60 && Covered(kMenu) < 10; }
    // The cleaning page: its <Strong purge> button where the local page has nothing, and none of the local
    // page's buttons on the left edge.
    bool Cleaning() { return Covered(kStrongPurge) > 60 && Covered(kLocalButtons) < 10; }
    // A question box: it covers the left edge, which the cleaning page leaves bare above its back button,
    // and has its Yes (the busy box, which refuses a press, only its Ok).
    bool Question() { return Covered(kQuestion) > 60 && QuestionShown(viewer_, screen_); }

    // The screen as it was last looked at, kept for the reader.
    void Save(const char* name) const { os::savePng(screen_, fs::path(koa_test::BuildPath()) / name, false); }

  private:
    static constexpr std::array<int, 4> kMenu = Cells(0.1, 1.1, 0.8, 2.2);
    static constexpr std::array<int, 4> kTestDraw = Cells(6.1, 5.6, 1.3, 0.55);
    static constexpr std::array<int, 4> kAbort = Cells(7.55, 0.1, 0.4, 0.8);
    static constexpr std::array<int, 4> kStrongPurge = Cells(5.6, 1.6, 1.8, 0.6);
    static constexpr std::array<int, 4> kLocalButtons = Cells(0.1, 3.6, 0.8, 2.8);
    static constexpr std::array<int, 4> kQuestion = Cells(0.3, 1.0, 0.7, 5.5);

    int Covered(std::array<int, 4> area) {
        screen_ = viewer_.Screen();
        const int points = ((area[2] + 3) / 4) * ((area[3] + 3) / 4);
        return points > 0 ? Drawn(screen_, *background_, area, 24) * 100 / points : 0;
    }

    PanelViewer& viewer_;
    std::optional<os::Surface> background_;
    os::Surface screen_;
};

// The test prints page on model 8 with machine control off, reached through the remote panel (the
// wrench on the local page, Test in the parameters menu): its Test draw, the nozzle test, is tapped until
// the heads are ready and it takes. The test print goes through the print engine to the simulated head
// controllers, which receive its swathes, while the test print page shows; at its end that page ends the
// test print and the test prints page comes back, where the same tap starts the test again.
TEST_F(Model8Run, ANozzleTestFromTheTestPrintsPageReachesTheHeadsAndThePageComesBack) {
    const std::optional<ProgramPorts> ports = ClaimWithHeadControllerPorts();
    ASSERT_TRUE(ports);
    setenv("KOA_ZRHCSIM_JOURNAL", (folder_.path() / "journal").c_str(), 1);
    const bool started = StartWithHeads(*ports, {"-no_ctrl"});
    unsetenv("KOA_ZRHCSIM_JOURNAL");
    ASSERT_TRUE(started);
    PanelViewer viewer(ports->panel(), true);
    ASSERT_TRUE(viewer.Ready());
    PageOnScreen page(viewer);
    ASSERT_TRUE(page.Ready());
    ASSERT_TRUE(Initialise(viewer, ports->status()));
    const auto local = [&] { return StatusCode(ports->status()) == 7; };
    const auto testDraw = [&] { return viewer.Tap(6.25, 5.375) && Within(2s, [&] { return !local(); }); };

    const bool shown = Within(60s, [&] {
        return viewer.Tap(0.0, 5.5) && viewer.Tap(0.0, 6.0) && Within(5s, [&] { return page.TestPrints(); });
    });
    page.Save("model8_test_prints_page.png");
    ASSERT_TRUE(shown) << "the test prints page did not show";
    ASSERT_TRUE(Within(120s, testDraw)) << "the nozzle test did not start";
    const bool printing = Within(60s, [&] { return page.TestPrint(); });
    page.Save("model8_test_print_page.png");
    EXPECT_TRUE(printing) << "the test print page did not show";
    EXPECT_TRUE(Within(120s, [] { return SwathesReceived() > 0; })) << "no swathe reached the heads";
    ASSERT_TRUE(Within(180s, local)) << "the test print did not end";
    const bool back = Within(60s, [&] { return page.TestPrints(); });
    page.Save("model8_test_prints_page_back.png");
    ASSERT_TRUE(back) << "the test prints page did not come back";
    const size_t first = SwathesReceived();

    ASSERT_TRUE(Within(60s, testDraw)) << "the nozzle test did not start again";
    EXPECT_TRUE(Within(120s, [&] { return SwathesReceived() > first; }));
    ASSERT_TRUE(Within(180s, local));
    EXPECT_EQ(EndProgram(), 0);
    // The log, complete once the program has ended: the test print page ended each test print.
    EXPECT_EQ(Count("PrintEngine: TestDraw ended"), 2u);
}

// The swathes that the simulated head controllers saved under `prefix` ("prefix-N-H-I"), by file name.
std::map<std::string, std::string> SavedSwathes(const std::string& prefix) {
    std::map<std::string, std::string> swathes;
    for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix + "-") && !name.ends_with(".part"))
            swathes[name.substr(prefix.size())] = WorkFolder::Read(name);
    }
    return swathes;
}

// The "All levels test draw" from the test prints page names the machine in the header of each head
// row: "Machine:" with the model, the manufacturing id of the information file and the printer's name,
// written along the media in the pixel columns 100 to 199. The test draw's lines and head pixels are
// 4 bits, two pixels to a byte (the pattern is 64 x 47 + 1000 pixels wide at 600 dpi, the head job 4032,
// 2016 bytes). Model 8's heads have two columns: each nozzle row of the swathe takes
// (688 x 2 + 1056) x 600 / 2400 + 2016 = 2624 bytes, its pixels from byte (688 + 528) x 600 / 2400 = 304
// of it, so the band is bytes 304 + 50 to 304 + 99 of each row. Printed once on a machine without an
// information file and once with one that an independent writer made ("MF-00042"), the band differs and is
// drawn; the date elsewhere in the header differs between the runs too, but not in that band.
TEST_F(Model8Run, AnAllLevelsTestDrawNamesTheMachineInItsHeader) {
    const auto print = [&](const std::string& prefix) {
        const std::optional<ProgramPorts> ports = ClaimWithHeadControllerPorts();
        if (!ports) return false;
        setenv("KOA_ZRHCSIM_SWATHES", (folder_.path() / prefix).c_str(), 1);
        const bool started = StartWithHeads(*ports, {"-no_ctrl"});
        unsetenv("KOA_ZRHCSIM_SWATHES");
        PanelViewer viewer(ports->panel(), true);
        PageOnScreen page(viewer);
        if (!started || !viewer.Ready() || !page.Ready() || !Initialise(viewer, ports->status()))
            return false;
        const auto local = [&] { return StatusCode(ports->status()) == 7; };
        const bool shown = Within(60s, [&] {
            return viewer.Tap(0.0, 5.5) && viewer.Tap(0.0, 6.0) &&
                   Within(5s, [&] { return page.TestPrints(); });
        });
        const bool ran =
            shown && Within(120s, [&] {
                return viewer.TapControl(6, 4.75, 1.5, 0.75) && Within(2s, [&] { return !local(); });
            });
        return ran && Within(180s, local) && EndProgram() == 0;
    };
    ASSERT_TRUE(print("unnamed")) << "the test draw without an information file did not run";
    data_script::Make("info-order", "info.dat");
    ASSERT_TRUE(print("named")) << "the test draw with an information file did not run";

    constexpr size_t kRowBytes = 2624, kBandFrom = 304 + 50, kBandTo = 304 + 100;
    const auto unnamed = SavedSwathes("unnamed"), named = SavedSwathes("named");
    ASSERT_FALSE(named.empty()) << "no swathe was saved";
    bool differs = false, drawn = false;
    for (const auto& [name, bytes] : named) {
        const auto other = unnamed.find(name);
        ASSERT_NE(other, unnamed.end()) << name;
        ASSERT_EQ(bytes.size(), other->second.size()) << name;
        ASSERT_EQ(bytes.size() % kRowBytes, 0u) << name;
        for (size_t row = 0; row < bytes.size(); row += kRowBytes)
            for (size_t k = row + kBandFrom; k < row + kBandTo; ++k) {
                differs = differs || bytes[k] != other->second[k];
                drawn = drawn || bytes[k] != 0;
            }
    }
    EXPECT_TRUE(drawn) << "no machine line in the header";
    EXPECT_TRUE(differs) << "the header does not name the machine's manufacturing id";
}

// The cleaning page on model 8 with machine control off: Cleaning on the local page, then the page's
// <Cleaning> with no colour chosen and Yes to cleaning every colour; the cleaning records its event,
// which the independent reader finds in "events.log" with the four colours of the layout.
TEST_F(Model8Run, ACleaningFromTheCleaningPageRecordsItsEvent) {
    const std::optional<ProgramPorts> ports = ProgramPorts::Claim();
    ASSERT_TRUE(ports);
    WorkFolder::Write("Settings.par", "Settings.EventLog.EnableLog=1\n");
    ASSERT_TRUE(StartProgramOn(*ports, {"-no_heads", "-no_ctrl"}));
    PanelViewer viewer(ports->panel(), true);
    ASSERT_TRUE(viewer.Ready());
    PageOnScreen page(viewer);
    ASSERT_TRUE(page.Ready());
    ASSERT_TRUE(Initialise(viewer, ports->status()));

    const bool shown =
        Within(60s, [&] { return viewer.Tap(7.0, 4.5) && Within(5s, [&] { return page.Cleaning(); }); });
    page.Save("model8_cleaning_page.png");
    ASSERT_TRUE(shown) << "the cleaning page did not show";
    const bool asked =
        Within(60s, [&] { return viewer.Tap(4.0, 1.6) && Within(5s, [&] { return page.Question(); }); });
    page.Save("model8_cleaning_question.png");
    ASSERT_TRUE(asked) << "no question whether to clean every colour";
    const auto recorded = [] { return InHistory("Heads cleaning (Normal)"); };
    ASSERT_TRUE(Within(60s, [&] { return viewer.Tap(4.28, 8.0) && Within(30s, recorded); }));
    EXPECT_EQ(EndProgram(), 0);
    ASSERT_EQ(os::runProgram({"/usr/bin/python3", koa_test::SourcePath("pages/tests/events_log.py"),
                              "events.log", "events.txt"},
                             60s),
              std::optional<int>(0));
    const std::string events = WorkFolder::Read("events.txt");
    EXPECT_NE(events.find("141|Heads cleaning (Normal)|Inks: 1, 2, 3, 4\n"), std::string::npos) << events;
}

}  // namespace
