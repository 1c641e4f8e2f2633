// The program KOAfw as a whole: start-up, the run until it is asked to end, and the end.
#include "app/kfw_app.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/printer_objects.h"
#include "app/tests/program_run.h"
#include "app/tests/rip_peer_run.h"
#include "fieldbus/access/acc_manager.h"
#include "frameworklib/app/fatal_error.h"
#include "frameworklib/app/global_objects.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/net/zrf_share.h"
#include "frameworklib/tests/net_fixture.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/tests/data_files_script.h"
#include "oslayer/net/tcp.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/tests/unreadable_file.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kProgram = koa_test::Built("KOAfw");

// A leased range whose first port takes the web port (80) moved by the offset, with the dryer program's
// port 8082 moved to a free port too, and every port of the run still a port (the share server's 51667
// the highest).
struct WebPortOffset {
    net_test::PortRangeLease lease;
    int offset;
};
std::optional<WebPortOffset> FreePortOffset() {
    std::optional<net_test::PortRangeLease> lease = net_test::PortRangeLease::Claim([](int base) {
        const int offset = base - 80;
        if (offset + ZRFshare::NodePort(1) > 65535) return false;
        net_test::RawPeer web, dryer;
        return !web.ConnectTo(static_cast<uint16_t>(base)) &&
               !dryer.ConnectTo(static_cast<uint16_t>(offset + 8082));
    });
    if (!lease) return std::nullopt;
    const int offset = lease->base() - 80;
    return WebPortOffset{std::move(*lease), offset};
}

// GETs a page from the program's web port until the reply begins with `status` (the server may not
// listen yet, or be just before its last start-up step); the last reply, head and body.
std::string GetWhenServing(uint16_t port, const std::string& path, const std::string& status) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    std::string reply;
    for (int i = 0; i < 300 && !reply.starts_with(status); ++i) {
        if (i > 0) std::this_thread::sleep_for(100ms);
        const std::optional<int> curl =
            os::runProgram({"curl", "-s", "-i", "--max-time", "30", "-o", "reply", url}, 60s);
        reply = curl == 0 ? WorkFolder::Read("reply") : "";
    }
    return reply;
}

class KOAfwProgramTest : public ::testing::Test {
  protected:
    void SetUp() override { setenv("KOA_LOCK_DIR", folder_.path().c_str(), 1); }
    void TearDown() override {
        unsetenv("KOA_LOCK_DIR");
        if (HasFailure()) program_run::PrintEnd(output_, 80, "|");  // what the started programs printed
        std::error_code ec;
        fs::remove(output_, ec);
    }

    // Starts the program in the working folder and waits until its start-up has taken the stop
    // signals and loaded the accounts (it writes them back).
    std::optional<os::ChildProcess> Start(std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.begin(), kProgram);
        std::error_code error;
        // Beside the working folder, which some tests empty: the runs' output, sanitizer reports included.
        const int out = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        auto child = os::ChildProcess::start(arguments, error, {}, os::ChildStdio{-1, out});
        if (out >= 0) ::close(out);
        EXPECT_TRUE(child) << error.message();
        for (int i = 0; child && i < 3000 && !fs::exists("users.dat"); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(fs::exists("users.dat"));
        return child;
    }
    // Whether something listens on a port of loopback.
    static bool Listening(int port) {
        net_test::RawPeer probe;
        return probe.ConnectTo(static_cast<uint16_t>(port));
    }
    // A range for the RIP's ports (9100-9102 moved by KOA_NET_PORT_OFFSET). The offset moves the web
    // port too: to below the leased ranges, where no other test's ports lie.
    static std::optional<net_test::PortRangeLease> ClaimRipPorts() {
        return net_test::PortRangeLease::Claim([](int base) {
            return base - 9100 + 80 < net_test::PortRangeLease::kFirst && !Listening(base) &&
                   !Listening(base + 1) && !Listening(base + 2);
        });
    }
    // Whether the program has opened its log file: its start-up is done.
    static bool LogFileOpened() {
        std::error_code ec;
        for (fs::directory_iterator it("Logs", ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".log") return true;
        return false;
    }
    static bool WaitForLogFile() {
        for (int i = 0; i < 6000 && !LogFileOpened(); ++i) std::this_thread::sleep_for(10ms);
        return LogFileOpened();
    }
    // The text of the one log file, without the time stamps: "Source: text" lines.
    static std::vector<std::string> LogLines() {
        std::vector<std::string> lines;
        for (const auto& file : fs::directory_iterator("Logs")) {
            std::istringstream in(WorkFolder::Read(file.path()));
            for (std::string line; std::getline(in, line);) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                const size_t text = line.find(' ', line.find(' ') + 1);
                lines.push_back(text == std::string::npos ? line : line.substr(text + 1));
            }
        }
        return lines;
    }
    // A run with the local controller program: its start options, its initialisation to the boards'
    // versions, and its end with the program.
    // `thenCommand`: a request the controller must see after the initialisation.
    void RunHeadControllerProgram(const std::vector<std::string>& options, const std::string& started,
                                  const char* thenCommand = nullptr) {
        fs::remove("journal-1");
        fs::remove_all("Logs");
        WorkFolder::Write("Status.par", "Status.BoardsPower=1\r\n");
        // The controller's ports 50000, 50001 .. 50008 and 50100 moved below the ephemeral range, to
        // where all of them are free just now.
        const std::optional<program_run::ProgramPorts> ports = program_run::ClaimWithHeadControllerPorts();
        ASSERT_TRUE(ports);
        setenv("KOA_NET_PORT_OFFSET", std::to_string(ports->offset()).c_str(), 1);
        setenv("KOA_HEAD_CONTROLLER_PROGRAM", koa_test::Built("zrhcsim").c_str(), 1);
        setenv("KOA_ZRHCSIM_JOURNAL", (folder_.path() / "journal").c_str(), 1);
        auto program = Start(options);
        for (const char* name : {"KOA_NET_PORT_OFFSET", "KOA_HEAD_CONTROLLER_PROGRAM", "KOA_ZRHCSIM_JOURNAL"})
            unsetenv(name);
        ASSERT_TRUE(program);
        // The initialisation ends with the boards' versions (commands 0 and 21); without machine
        // control ("-no_ctrl") there are no X axis waits and no encoder reset.
        const auto journal = [] {
            std::vector<std::string> lines;
            std::istringstream in(WorkFolder::Read("journal-1"));
            // The start line whole, of each request its code.
            for (std::string line; std::getline(in, line);)
                lines.push_back(line.starts_with("pid ") ? line : line.substr(0, line.find(' ')));
            return lines;
        };
        for (int i = 0; i < 6000 && (journal().empty() || journal().back() != "21"); ++i)
            std::this_thread::sleep_for(10ms);
        const std::vector<std::string> lines = journal();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "21");
        ASSERT_EQ(lines.front().rfind("pid ", 0), 0u);
        size_t digits = 0;
        const pid_t controller = static_cast<pid_t>(std::stol(lines.front().substr(4), &digits));
        EXPECT_EQ(lines.front().substr(4 + digits), started);
        EXPECT_EQ(kill(controller, 0), 0);
        if (thenCommand != nullptr) {
            const auto seen = [&] {
                const std::vector<std::string> now = journal();
                return std::find(now.begin() + static_cast<long>(lines.size()), now.end(), thenCommand) !=
                       now.end();
            };
            for (int i = 0; i < 6000 && !seen(); ++i) std::this_thread::sleep_for(10ms);
            EXPECT_TRUE(seen()) << "no request " << thenCommand << " after the initialisation";
        }
        ASSERT_EQ(kill(program->pid(), SIGTERM), 0);
        EXPECT_EQ(program->wait(60s), 0);
        // Ended and reaped by the program.
        EXPECT_EQ(kill(controller, 0), -1);
        const std::vector<std::string> log = LogLines();
        EXPECT_NE(std::find(log.begin(), log.end(), "HeadDriver: ZRHC #1 version: 3.46"), log.end());
        EXPECT_NE(std::find(log.begin(), log.end(), "HeadDriver: BootCheck done"), log.end());
    }

    WorkFolder folder_{"koafw"};
    const fs::path output_ = folder_.path().string() + ".out";
};

// The program's global objects bring the fieldbus manager with every kind of access device, so that the
// drivers' CreateDevice finds them.
TEST(KOAfwStartUp, GlobalObjectsInstallEveryKindOfAccessDevice) {
    ConstructPrinterGlobalObjects();
    const auto rows = GlobalObjects().Constructed();
    EXPECT_NE(std::find(rows.begin(), rows.end(), GlobalObjectRow{91, "ACC_MANAGER"}), rows.end());
    ACC_MANAGER& manager = AccManager();
    const std::pair<const char*, int16_t> kinds[] = {{"ixxat_can:3", kAccIxxat},
                                                     {"tarvo_ktb:1->can0:9", kAccGateway},
                                                     {"modbus:52", kAccModbus},
                                                     {"virtual_can:", kAccVirtual}};
    for (const auto& [specString, type] : kinds) {
        SCOPED_TRACE(specString);
        ACC_DEV* device = manager.CreateDevice("Drive", specString, nullptr);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->type, type);
    }
    manager.DeleteDevices();
}

TEST_F(KOAfwProgramTest, StartsAndEndsOnSigtermWithTheParametersSaved) {
    auto program = Start({"-no_auto", "--bogus-option"});
    ASSERT_TRUE(program);
    const pid_t pid = program->pid();
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(program->wait(60s), 0);

    EXPECT_EQ(WorkFolder::Read("ZRF.par"),
              "ZRF.AdminsLogoutTimer=10\r\nZRF.DisableHTTPAuthentication=0\r\n"
              "ZRF.DisableXMLauthentication=1\r\nZRF.KTB204.PowerDownTimeout=100\r\n");
    const std::vector<std::string> expected = {
        "ZRF: KOAfw started, pid " + std::to_string(pid) + ", command line \"-no_auto --bogus-option\"",
        "ZRF: Start-up done, running the application",
        // The argument that holds no option, named once; the option is not.
        "MainApp: Warning: no option matches '--bogus-option': ignored (--help lists the options)",
        "MainApp: Ending on signal Terminated",
        "ZRF: Application ended with code 0",
        "ZRF: Exit code 0",
    };
    const std::vector<std::string> lines = LogLines();
    // The parameters are saved at the end, or earlier by the save thread when the boot ran long.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Parms: saving ZRF.par (4 items modified)"), lines.end());
    // The boot thread runs beside the run operation: its lines come before the end.
    const auto end = std::find(lines.begin(), lines.end(), "ZRF: Application ended with code 0");
    const auto booting = std::find(lines.begin(), lines.end(), "MainApp: Booting Version 7.78.4");
    EXPECT_TRUE(booting < std::find(booting, end, "MainApp: Loading parms..."));
    auto at = lines.begin();
    for (const std::string& line : expected) {
        at = std::find(at, lines.end(), line);
        ASSERT_TRUE(at != lines.end()) << "missing or out of order: " << line;
    }
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& l) { return l.find("no option matches") != std::string::npos; }),
        1);
}

// Ports that another program holds: the panel shows one error box, the first failed port's, that names
// each port that could not open with its number and the reason (its picture is kept for review); the
// status port between them opens.
TEST_F(KOAfwProgramTest, PortsThatCannotOpenAreNamedWithTheirReasonOnThePanelOnce) {
    const std::optional<program_run::ProgramPorts> ports = program_run::ProgramPorts::Claim();
    ASSERT_TRUE(ports);
    const os::net::TcpListener control = os::net::TcpListener::listen("127.0.0.1", ports->control());
    const os::net::TcpListener data = os::net::TcpListener::listen("127.0.0.1", ports->data());
    ASSERT_TRUE(control.valid() && data.valid());
    setenv("KOA_NET_PORT_OFFSET", std::to_string(ports->offset()).c_str(), 1);
    setenv("KOA_DISPLAY", "headless", 1);
    auto program = Start({"-no_auto", "-no_ctrl", "-no_heads", program_run::FrameworkPathOption()});
    unsetenv("KOA_NET_PORT_OFFSET");
    unsetenv("KOA_DISPLAY");
    ASSERT_TRUE(program);
    program_run::PanelViewer viewer(ports->panel(), true);
    ASSERT_TRUE(viewer.Ready());

    const std::string raised = "Control: SetError: #245 = <Can't open control port>|ControlPort " +
                               std::to_string(ports->control()) + ": Address already in use|DataPort " +
                               std::to_string(ports->data());
    ASSERT_TRUE(program_run::Within(120s, [&] { return program_run::StartsWith(raised); }));
    EXPECT_GE(program_run::StatusCode(ports->status()), 0) << "the status port opened";
    // The box (up since long before the log's line was written) once the screen stands still: its
    // picture, then the operator's Continue, tapped until the box has gone (the page below sends its
    // whole screen).
    os::Surface box = viewer.Screen();
    program_run::Within(60s, [&] {
        std::this_thread::sleep_for(1s);
        const os::Surface now = viewer.Screen();
        const bool still = viewer.WholeScreens() > 0 && now == box;
        box = now;
        return still;
    });
    os::savePng(box, fs::path(koa_test::BuildPath("koafw_port_error.png")), false);
    const int screens = viewer.WholeScreens();
    EXPECT_TRUE(program_run::Within(120s, [&] {
        return viewer.Tap(6.0, 8.0) &&
               program_run::Within(5s, [&] { return viewer.WholeScreens() > screens; });
    }));
    ASSERT_EQ(kill(program->pid(), SIGTERM), 0);
    EXPECT_EQ(program->wait(60s), 0);
    const std::vector<std::string> lines = LogLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("Control: SetError: #24"); }),
              1)
        << "one error for the ports";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "MainApp: Error #245 acknowledged"), lines.end());
}

TEST_F(KOAfwProgramTest, ARunLeavesTheGroupFilesOfTheCatalogue) {
    auto program = Start({"-no_auto"});
    ASSERT_TRUE(program);
    ASSERT_EQ(kill(program->pid(), SIGTERM), 0);
    EXPECT_EQ(program->wait(60s), 0);
    // A first run of model 0: every group file holds the model's defaults, but for the dual-CMYK mode,
    // which the ink check at boot turns off (no dual-CMYK ink layout is configured), the moving roll's
    // heater, which machine control's start-up turns off on a machine without a moving roll, and the
    // boot's corrections: no wide winder types on this model, the IR lamps of a parameter set that
    // never had them taken from the dryer option (none), and the print width of 0 made the machine's.
    const fs::path golden = fs::path(koa_test::SourcePath("machine/tests/golden/par/model0"));
    const std::map<std::string, std::vector<std::pair<std::string, std::string>>> changed = {
        {"InkSet.par", {{"InkSet.EnableDualCMYKmode", "0"}}},
        {"Options.par", {{"Options.MovingRollHeater", "0"}, {"Options.EnableIRlamps", "0"}}},
        {"Motion.par", {{"Motion.Unwinder.Type", "0"}, {"Motion.Winder.Type", "0"}}},
        {"Status.par", {{"Status.PrintWidth", "1800"}}},
    };
    int files = 0;
    for (const auto& entry : fs::directory_iterator(golden)) {
        SCOPED_TRACE(entry.path().filename());
        std::string expected = WorkFolder::Read(entry.path());
        const auto found = changed.find(entry.path().filename().string());
        for (const auto& [key, value] : found == changed.end() ? decltype(found->second){} : found->second) {
            const size_t at = expected.find(key + "=");
            ASSERT_NE(at, std::string::npos) << key;
            const size_t start = at + key.size() + 1;
            expected.replace(start, expected.find('\r', start) - start, value);
        }
        EXPECT_EQ(WorkFolder::Read(entry.path().filename()), expected);
        ++files;
    }
    EXPECT_EQ(files, 11);
}

// The machine data files at boot: older files converted, the ink usage rebuilt from the job history,
// the event codes taken over from the legacy file, one more power cycle counted and the counters saved
// at the end of each run.
TEST_F(KOAfwProgramTest, BootLoadsTheMachineDataFilesAndTheEndSavesTheCounters) {
    data_script::Make("jobs3", "printjobs3.dat");
    data_script::Make("counters1", "counters.dat");
    data_script::Make("info-order", "info.dat");
    data_script::Make("eventcodes-legacy", "events.dat");
    const std::string info = WorkFolder::Read("info.dat");
    for (const int run : {1, 2}) {
        SCOPED_TRACE(run);
        // What tells that a start-up is done: written anew by each run.
        fs::remove("users.dat");
        fs::remove_all("Logs");
        auto program = Start({"-no_auto"});
        ASSERT_TRUE(program);
        ASSERT_TRUE(WaitForLogFile());
        ASSERT_EQ(kill(program->pid(), SIGTERM), 0);
        EXPECT_EQ(program->wait(60s), 0);
        const data_script::Fields counters = data_script::Read("counters2", "counters2.dat");
        data_script::ExpectFields(counters, {{"0.PowerCycles", std::to_string(41 + run)},
                                             {"0.CarriageScans", "700"},
                                             {"0.ScannedLength", "840000"},
                                             {"0.PrintedMetres", "1500.5"}});
        EXPECT_GE(std::stoll(counters.at("0.PowerOnTime")), 123456);
    }
    data_script::ExpectFields(data_script::Read("jobs5", "printjobs5.dat"),
                              {{"0.Name", "Job v3-0"}, {"1.Name", "Job v3-1"}, {"1.PauseCounter", "0"}});
    data_script::ExpectFields(data_script::Read("inkusage", "inkusage.dat"),
                              {{"0.Name", "[R] Stork Nebula"}, {"0.Total", "60"}, {"0.Soft", "4"}});
    data_script::ExpectFields(data_script::Read("eventcodes", "events2.dat"),
                              {{"0.Description", "Pausa programmata"}, {"5.Description", "Legacy 0"}});
    // The installation date was known: the identity is not written.
    EXPECT_EQ(WorkFolder::Read("info.dat"), info);
}

// Each data file of the framework, with a folder in its place or failing to read: the program logs
// it, keeps running and ends normally; that file and every other data file stay as they were.
TEST_F(KOAfwProgramTest, UnreadableDataFilesAreLoggedAndKept) {
    const std::string zrfPar =
        "ZRF.AdminsLogoutTimer=12\r\nZRF.DisableHTTPAuthentication=0\r\n"
        "ZRF.DisableXMLauthentication=1\r\nZRF.KTB204.PowerDownTimeout=100\r\n";
    const std::map<std::string, std::string> files = {
        {"admins.dat", std::string(64, 'a')},
        {"users.dat", std::string(64, 'u')},
        {"Languages.csv",
         WorkFolder::Read(fs::path(koa_test::SourcePath("frameworklib/tests/data/Languages.csv")))},
        {"ZRF.par", zrfPar},
    };
    const std::map<std::string, std::string> logged = {
        {"admins.dat", "ZRF: Accounts: cannot read ./admins.dat"},
        {"users.dat", "ZRF: Accounts: cannot read ./users.dat"},
        {"Languages.csv", "ZRF: Languages.csv: cannot read: "},
        {"ZRF.par", "Parms: cannot read ZRF.par: it is not written until the next start"},
    };
    for (const auto& [broken, unused] : files) {
        for (const koa_test::Unreadable how : koa_test::kUnreadableKinds) {
            SCOPED_TRACE(broken + " with " + koa_test::UnreadableName(how));
            for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
            for (const auto& [name, content] : files) {
                if (name != broken) WorkFolder::Write(name, content);
            }
            koa_test::MakeUnreadable(broken, how);

            std::error_code error;
            auto program = os::ChildProcess::start({kProgram, "-no_auto"}, error);
            ASSERT_TRUE(program) << error.message();
            ASSERT_TRUE(WaitForLogFile());
            ASSERT_EQ(kill(program->pid(), SIGTERM), 0);
            EXPECT_EQ(program->wait(60s), 0);

            EXPECT_TRUE(koa_test::StillUnreadable(broken, how));
            for (const auto& [name, content] : files) {
                if (name == broken) continue;
                EXPECT_EQ(WorkFolder::Read(name), content) << name;
            }
            const std::vector<std::string> lines = LogLines();
            const std::string said = logged.at(broken);
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.starts_with(said);
            })) << said;
            EXPECT_NE(std::find(lines.begin(), lines.end(), "ZRF: Exit code 0"), lines.end());
        }
    }
}

// Each machine data file with a folder or a pipe in its place (all at once): the boot goes on to open
// the RIP's ports, the log names every such file, and the end leaves them as they were.
TEST_F(KOAfwProgramTest, MachineDataFilesThatAreNoFilesAreLoggedAndTheBootGoesOn) {
    const char* const kFiles[] = {"printjobs5.dat", "inkusage.dat", "counters2.dat", "info.dat",
                                  "heads.dat",      "events2.dat",  "events.log"};
    for (const koa_test::Unreadable how : {koa_test::Unreadable::kFolder, koa_test::Unreadable::kPipe}) {
        SCOPED_TRACE(koa_test::UnreadableName(how));
        for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
        for (const char* name : kFiles) koa_test::MakeUnreadable(name, how);
        const std::optional<net_test::PortRangeLease> ports = ClaimRipPorts();
        ASSERT_TRUE(ports);
        setenv("KOA_NET_PORT_OFFSET", std::to_string(ports->base() - 9100).c_str(), 1);
        auto program = Start({"-no_auto", "-no_ctrl"});
        unsetenv("KOA_NET_PORT_OFFSET");
        ASSERT_TRUE(program);
        EXPECT_TRUE(net_test::waitFor([&] { return Listening(ports->base() + 2); }, 60000ms));
        ASSERT_EQ(kill(program->pid(), SIGTERM), 0);
        EXPECT_EQ(program->wait(60s), 0);
        const std::vector<std::string> lines = LogLines();
        for (const char* name : kFiles) {
            EXPECT_TRUE(koa_test::StillUnreadable(name, how)) << name;
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.starts_with("MainApp: cannot ") && line.find(name) != std::string::npos;
            })) << name;
        }
    }
}

// A full disk (here: a file size limit of 0, so every write of a byte fails): the program says so on
// standard error, and the failed final save of the parameters shows in its exit code.
TEST_F(KOAfwProgramTest, FullDiskIsToldOnStandardErrorAndInTheExitCode) {
    int errors[2];
    ASSERT_EQ(pipe(errors), 0);
    const std::string program = kProgram;
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("-no_auto"), nullptr};
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Only calls that are safe between fork and exec.
        const rlimit full{0, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &full);
        signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of ending the program
        dup2(errors[1], STDERR_FILENO);
        close(errors[0]);
        close(errors[1]);
        execv(argv[0], argv);
        _exit(127);
    }
    close(errors[1]);
    std::string text;
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t n; (n = read(errors[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(n));
    });
    const bool started = WaitForLogFile();
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 6000 && waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "did not end";
    }
    reader.join();
    close(errors[0]);
    EXPECT_TRUE(started);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), ZRFapp::kExitSaveFailed);
    EXPECT_NE(
        text.find("Log: cannot write the log file in Logs: File too large; the log goes to standard error"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("KOAfw: parameters could not be saved"), std::string::npos) << text;
    EXPECT_NE(text.find(" ZRF: Exit code 74"), std::string::npos) << text;
}

// A fatal error: the application's crash callback leaves remote mode before the fault is reported, and
// the process ends with the fatal exit code.
TEST_F(KOAfwProgramTest, FatalErrorRunsTheMachineCallbackFirst) {
#ifdef __SANITIZE_THREAD__
    // ThreadSanitizer runs a SIGSEGV's handler at once wherever the signal lands, also inside its own
    // runtime with its locks held, where the handler then waits for them for good; and it holds back
    // the handler's watchdog alarm until the thread leaves that wait, which it never does. A fault of
    // the program's own code cannot land there; a signal sent from outside can.
    GTEST_SKIP() << "a SIGSEGV sent from outside can deadlock ThreadSanitizer's runtime";
#endif
    auto program = Start({"-no_auto"});
    ASSERT_TRUE(program);
    ASSERT_TRUE(WaitForLogFile());
    // The window is open and the boot thread runs: the start-up no longer starts threads of its own
    // (a sanitizer's crash report cannot run while the signal interrupts a thread's creation).
    const auto booted = [] {
        const std::vector<std::string> lines = LogLines();
        return std::find(lines.begin(), lines.end(), "MainApp: Divuzuzud mode: physical") != lines.end();
    };
    for (int i = 0; i < 6000 && !booted(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(kill(program->pid(), SIGSEGV), 0);
    const std::optional<int> code = program->wait(60s);
    if (!code) program->kill();  // hung: nothing is left running
    EXPECT_EQ(code, kFatalExitCode);
    const std::vector<std::string> lines = LogLines();
    const auto local = std::find(lines.begin(), lines.end(), "Control: CTRL_EnterLocalMode");
    const auto fatal = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("FATAL ERROR") != std::string::npos;
    });
    EXPECT_NE(fatal, lines.end());
    EXPECT_TRUE(local < fatal);
}

TEST_F(KOAfwProgramTest, RunOnceEndsAtOnceBesideARunningInstance) {
    auto first = Start();
    ASSERT_TRUE(first);
    const auto second = os::runProgram({kProgram, "-run_once"}, 60s);
    EXPECT_EQ(second, 0);
    EXPECT_FALSE(first->wait(0ms));  // the first one still runs
    ASSERT_EQ(kill(first->pid(), SIGINT), 0);
    EXPECT_EQ(first->wait(60s), 0);
}

TEST_F(KOAfwProgramTest, ServesTheWebPortMovedByTheOffset) {
    // Port 80 moved to a free port, so that the program needs no right to bind low ports.
    const std::optional<WebPortOffset> ports = FreePortOffset();
    ASSERT_TRUE(ports);
    const int offset = ports->offset;
    const uint16_t port = static_cast<uint16_t>(offset + 80);
    setenv("KOA_NET_PORT_OFFSET", std::to_string(offset).c_str(), 1);
    auto program = Start({"-no_auto", "-no_heads"});
    unsetenv("KOA_NET_PORT_OFFSET");
    ASSERT_TRUE(program);
    EXPECT_EQ(GetWhenServing(port, "/nothing.html", "HTTP/1.1 404"),
              "HTTP/1.1 404 Not Found\r\nContent-Length: 51\r\n\r\n<html><body><h1>404: Not "
              "found</h1></body></html>\r\n");
    ASSERT_EQ(kill(program->pid(), SIGTERM), 0);
    EXPECT_EQ(program->wait(60s), 0);
}

// An offset that is not a whole number, or that moves a port of the run past 65535 (the share server's
// included, also without heads), ends the program at its start with an error naming the value and the
// port, instead of leaving that port where another instance may have it.
TEST_F(KOAfwProgramTest, RefusesAnOffsetMovingAPortOutOfRange) {
    struct Case {
        const char* offset;
        std::vector<std::string> arguments;
        const char* error;
    };
    const Case cases[] = {
        {"23000",
         {"-no_auto"},
         "=23000 moves port 50000 (gateway board, commands) to 73000, outside 1 … 65535"},
        {"14000",
         {"-no_auto", "-no_heads"},
         "=14000 moves port 51667 (share server) to 65667, outside 1 … 65535"},
        {"60000",
         {"-no_auto", "-no_heads"},
         "=60000 moves port 9100 (RIP data port) to 69100, outside 1 … 65535"},
        {"-100", {"-no_auto", "-no_heads"}, "=-100 moves port 80 (web server) to -20, outside 1 … 65535"},
        {"abc", {"-no_auto", "-no_heads"}, "=\"abc\" is not a whole number of ports to move by"},
        {"7117x", {"-no_auto", "-no_heads"}, "=\"7117x\" is not a whole number of ports to move by"},
    };
    for (const Case& c : cases) {
        setenv("KOA_NET_PORT_OFFSET", c.offset, 1);
        std::vector<std::string> arguments{kProgram};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        std::error_code error;
        const int out = ::open("output.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        auto program = os::ChildProcess::start(arguments, error, {}, os::ChildStdio{-1, out});
        ::close(out);
        unsetenv("KOA_NET_PORT_OFFSET");
        ASSERT_TRUE(program) << error.message();
        EXPECT_EQ(program->wait(60s), KfwApp::kExitBadPortOffset) << c.offset;
        EXPECT_NE(WorkFolder::Read("output.txt").find(std::string("KOA_NET_PORT_OFFSET") + c.error),
                  std::string::npos)
            << WorkFolder::Read("output.txt");
    }
}

// A machine whose dryer kind is 6 (model 0 with the dryer option 4) relays "/brenx/" to the dryer
// program on port 8082; with another dryer the path is the program's own and not found.
TEST_F(KOAfwProgramTest, RelaysTheDryerProgramsPagesWhenTheDryerIsAProgram) {
    const std::optional<WebPortOffset> ports = FreePortOffset();
    ASSERT_TRUE(ports);
    const int offset = ports->offset;
    WorkFolder::Write("dryer/brenx/index.html", "<p>dryer</p>");
    net_test::PythonServer dryer(folder_.path() / "dryer", static_cast<uint16_t>(offset + 8082));
    ASSERT_TRUE(dryer.Ready());
    setenv("KOA_NET_PORT_OFFSET", std::to_string(offset).c_str(), 1);
    const uint16_t port = static_cast<uint16_t>(offset + 80);
    struct Case {
        const char* option;
        const char* status;  // of the reply's first line
        const char* body;
    };
    const Case cases[] = {
        {"4", "HTTP/1.0 200 OK\r\n", "\r\n\r\n<p>dryer</p>"},
        {"1", "HTTP/1.1 404 Not Found\r\n", "<h1>404: Not found</h1></body></html>\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        // A current parameter set (the IR lamps set): the boot keeps its dryer option.
        WorkFolder::Write("Options.par",
                          std::string("Options.EnableIRlamps=0\r\nOptions.EnableDryer=") + c.option + "\r\n");
        fs::remove("users.dat");
        auto program = Start({"-no_auto", "-no_heads"});
        ASSERT_TRUE(program);
        const std::string reply = GetWhenServing(port, "/brenx/index.html", c.status);
        EXPECT_TRUE(reply.starts_with(c.status)) << reply;
        EXPECT_TRUE(reply.ends_with(c.body)) << reply;
        ASSERT_EQ(kill(program->pid(), SIGTERM), 0);
        EXPECT_EQ(program->wait(60s), 0);
    }
    unsetenv("KOA_NET_PORT_OFFSET");
}

// Model 0 with "-vh": one local controller program for the eight heads of controller 1, with the small
// switch; model 3 with "-vh" starts it with the large switch and its memory.
TEST_F(KOAfwProgramTest, StartsTheHeadControllerProgramAndEndsItAtItsEnd) {
    const struct {
        std::vector<std::string> options;
        const char* started;  // the controller program's options
    } cases[] = {{{"-vh", "-no_auto", "-no_ctrl"}, " -vh1 -small-switch"},
                 {{"-vqk3", "-vh", "-no_auto", "-no_ctrl"}, " -vh1 -mem=800 -large-switch"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.front());
        RunHeadControllerProgram(c.options, c.started);
    }
}

// The supervision spits the idle heads on the controllers once they run: the spitting request (46)
// follows their initialisation.
TEST_F(KOAfwProgramTest, IdleSpittingReachesTheHeadControllers) {
    WorkFolder::Write("InkSupply.par",
                      "InkSupply.Spitting.OnIdleEnable=1\r\nInkSupply.Spitting.OnIdleCount=20\r\n"
                      "InkSupply.Spitting.OnIdleFreq=30\r\n");
    RunHeadControllerProgram({"-vh", "-no_auto", "-no_ctrl"}, " -vh1 -small-switch", "46");
    const std::vector<std::string> log = LogLines();
    EXPECT_NE(std::find(log.begin(), log.end(), "Control: Execute spittingOnIdle"), log.end());
}

// An offset that moves the share server's port 51667 to a free port, the web port to one that needs no
// privilege, and keeps the program's other ports within range.
std::optional<int> FreeShareOffset() {
    for (int attempt = 0; attempt < 500; ++attempt) {
        const int offset = net_test::freePort() - ZRFshare::NodePort(1);
        if (offset + 80 < 1024 || offset + 9201 > 65535) continue;
        net_test::RawPeer probe;
        if (!probe.ConnectTo(static_cast<uint16_t>(offset + 8082))) return offset;
    }
    return std::nullopt;
}

// A boot of a VQ3 corrects its stored options: no pressure roll, and the IR lamps and the dryer of an
// older parameter set taken apart. A peer program links a published variable on the share server.
TEST_F(KOAfwProgramTest, BootCorrectsTheModelsOptionsAndPublishesToPeers) {
    WorkFolder::Write("Options.par",
                      "Options.PressureRoll=1\r\nOptions.EnableIRlamps=255\r\nOptions.EnableDryer=2\r\n");
    WorkFolder::Write("Motion.par", "Motion.Carriage.PrintingWidth=2600\r\n");
    const std::optional<int> offset = FreeShareOffset();
    ASSERT_TRUE(offset);
    setenv("KOA_NET_PORT_OFFSET", std::to_string(*offset).c_str(), 1);
    auto program = Start({"-vq3", "-no_auto", "-no_heads", "-no_ctrl"});
    ASSERT_TRUE(program);

    ZRFvar<int> wide;
    ZRFshare peer;
    peer.LinkVar("MachineIsWide", wide, false);
    peer.StartClient("peer", 1, true, 0);
    bool linked = false;
    for (int i = 0; i < 6000 && !(linked = peer.IsOperational() && wide.Get() == 1); ++i)
        std::this_thread::sleep_for(10ms);
    peer.Stop();
    unsetenv("KOA_NET_PORT_OFFSET");
    EXPECT_TRUE(linked) << "MachineIsWide never read 1 from the share server";

    ASSERT_EQ(kill(program->pid(), SIGTERM), 0);
    EXPECT_EQ(program->wait(60s), 0);
    const std::string options = WorkFolder::Read("Options.par");
    EXPECT_NE(options.find("Options.PressureRoll=0\r\n"), std::string::npos) << options;
    EXPECT_NE(options.find("Options.EnableIRlamps=1\r\n"), std::string::npos) << options;
    EXPECT_NE(options.find("Options.EnableDryer=0\r\n"), std::string::npos) << options;
    const std::vector<std::string> lines = LogLines();
    for (const char* line : {"MainApp: Loading parms...", "MainApp: Divuzuzud mode: virtual"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
}

TEST(KfwAppTest, FailedBootThreadEndsTheRunWithAnError) {
    WorkFolder folder("kfwapp");
    KfwApp app;
    app.startup.startThread = [](std::function<void()>) { return false; };
    EXPECT_EQ(app.AppRun(), KfwApp::kExitBootFailed);
    // The run's end does this in the program: the log's index rebuild, started with the log
    // file, must end before its folder goes and before the process tears down its statics.
    GetLog()->Stop();
}

TEST(KfwAppTest, InstallsTheAxisErrorTexts) {
    KfwApp app;
    ASSERT_TRUE(app.registerAxisErrors);
    ErrorRegistry registry;
    app.registerAxisErrors(registry);
    const std::vector<RegisteredError> rows = registry.Rows();
    EXPECT_EQ(rows.size(), 18u);
    for (const RegisteredError& row : rows) {
        EXPECT_EQ(row.unit, kAnyUnit);
        EXPECT_EQ(row.axis, kAnyAxis);
        EXPECT_TRUE(row.code >= 501 && row.code <= 515) << row.code;
    }
}

}  // namespace

// The RIP's ports open with the program: the discovery responder answers with the printer's address,
// the status port answers its requests and the control port refuses a file name that leaves the
// working folder while it takes a plain one.
TEST_F(KOAfwProgramTest, OpensTheRipPortsAtBoot) {
    const std::optional<net_test::PortRangeLease> ports = ClaimRipPorts();
    ASSERT_TRUE(ports);
    const int data = ports->base();
    setenv("KOA_NET_PORT_OFFSET", std::to_string(data - 9100).c_str(), 1);
    auto program = Start({"-no_auto", "-no_ctrl"});
    unsetenv("KOA_NET_PORT_OFFSET");
    ASSERT_TRUE(program);
    const auto peer = [](const std::vector<std::string>& args) { return RunRipPeer(args); };
    ASSERT_TRUE(net_test::waitFor([&] { return Listening(data + 2); }, 60000ms));
    auto status = peer({"status", "--port", std::to_string(data + 1), "6", "1", "4"});
    EXPECT_EQ(status["replies.0.raw"], "554f59");
    EXPECT_EQ(status["replies.1.length"], "52");
    EXPECT_EQ(status["replies.2.version"], "7.78.4");
    auto found = peer({"discover", "--port", std::to_string(data + 1)});
    EXPECT_EQ(found["kind"], "HereIM");
    EXPECT_EQ(found["address"], "192.168.4.101");
    WorkFolder::Write("payload.bin", "media profile");
    auto refused = peer({"control", "--port", std::to_string(data + 2), "copyfile", "--name", "../escape.dat",
                         "--data", "payload.bin"});
    EXPECT_EQ(refused["reply"], "0");
    EXPECT_FALSE(fs::exists(folder_.path().parent_path() / "escape.dat"));
    auto copied = peer({"control", "--port", std::to_string(data + 2), "copyfile", "--name", "copied.dat",
                        "--data", "payload.bin"});
    EXPECT_EQ(copied["reply"], "0");
    EXPECT_EQ(WorkFolder::Read("copied.dat"), "media profile");
    ASSERT_EQ(kill(program->pid(), SIGTERM), 0);
    EXPECT_EQ(program->wait(60s), 0);
}
