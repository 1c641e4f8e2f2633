// KOAfw as model 8 against the simulated machine (simulators/machines/model8): machine control builds
// the tree on the CAN bus, starts the automation loop and the supervision threads, and the end stops
// them; with one node silent the start-up ends in the fieldbus error and the program runs on. The
// operator's Initialize on the start-up page, pressed through the remote panel, homes the machine and
// brings it to running, which the status port reports. Its Remote on the local page opens the data
// port to a RIP whose job prints on the simulated head controllers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frameworklib/tests/net_fixture.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/tests/data_files_script.h"
#include "machine_run.h"
#include "oslayer/net/tcp.h"
#include "oslayer/process/spawn.h"
#include "pages/tests/rip_peer_run.h"
#include "program_run.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using namespace machine_run;

class Model8Run : public MachineRunTest {
  protected:
    Model8Run() : MachineRunTest("model8") {}
};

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

TEST_F(Model8Run, ASilentNodeEndsTheStartUpInTheFieldbusErrorAndTheProgramRunsOn) {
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
    // The program's ports moved by one offset into a leased range: the data, status and control ports
    // (9100-9102) to base + 99 .. 101, the remote panel (9201) to base + 200.
    const std::optional<net_test::PortRangeLease> ports = net_test::PortRangeLease::Claim([](int base) {
        std::vector<os::net::TcpListener> taken;
        for (const int port : {99, 100, 101, 200}) {
            taken.push_back(os::net::TcpListener::listen("127.0.0.1", static_cast<uint16_t>(base + port)));
            if (!taken.back().valid()) return false;
        }
        return true;
    });
    ASSERT_TRUE(ports);
    const int offset = ports->base() - 9001;
    const auto statusPort = static_cast<uint16_t>(9101 + offset);
    ASSERT_TRUE(StartMachine());
    setenv("KOA_NET_PORT_OFFSET", std::to_string(offset).c_str(), 1);
    const bool started = StartProgram();
    unsetenv("KOA_NET_PORT_OFFSET");
    ASSERT_TRUE(started);
    ASSERT_TRUE(Within(120s, [] { return InHistory("Machine ready"); }));
    ASSERT_TRUE(Within(60s, [&] { return StatusCode(statusPort) == 1; }));

    PanelViewer viewer(static_cast<uint16_t>(9201 + offset));
    ASSERT_TRUE(viewer.Ready());
    // The control appears at the page's next update after motion control is ready; a tap before that
    // meets the bare background, so the operator taps again.
    const auto initializing = [&] {
        const int code = StatusCode(statusPort);
        return code == 2 || code == 7;
    };
    ASSERT_TRUE(Within(60s, [&] { return viewer.Tap(1.0, 5.0) && Within(2s, initializing); }));
    ASSERT_TRUE(Within(150s, [&] { return StatusCode(statusPort) == 7; }));
    EXPECT_EQ(EndProgram(), 0);
    // The log, complete once the program has ended: Z homed, X homed, then the carriage lowered onto
    // the capping.
    ExpectInOrder({"Control: Wait pending CMD_Z_HOME = DONE", "Control: Wait pending CMD_X_HOME = DONE",
                   "Control: Executing CMD_SET_CAPPING", "Carriage: Move Target Reached"});
}

// The operator's Remote on the local page, pressed through the remote panel, opens the data port: a
// RIP sends a job that prints on the simulated head controllers with the machine in its simulated
// mode; the status port reports it printing with its progress and then done, its record is in the
// job history, discovery answers, and a "copyfile" out of the working folder is refused.
TEST_F(Model8Run, RemoteModeTakesAJobFromTheRipThatPrintsOnTheSimulatedHeads) {
    // One offset moves the data, status and control ports (9100-9102) to base + 99 .. 101, the remote
    // panel (9201) to base + 200 and the head controller's ports (50000-50008, 50100) to base + 40999
    // onwards, where they must still be ports.
    constexpr int kHeads = 50000 - 9001;
    const std::optional<net_test::PortRangeLease> ports = net_test::PortRangeLease::Claim([](int base) {
        if (base + kHeads + 100 > 65535) return false;
        std::vector<os::net::TcpListener> taken;
        for (const int port : {99, 100, 101, 200, kHeads + 0, kHeads + 1, kHeads + 2, kHeads + 3, kHeads + 4,
                               kHeads + 5, kHeads + 6, kHeads + 7, kHeads + 8, kHeads + 100}) {
            taken.push_back(os::net::TcpListener::listen("127.0.0.1", static_cast<uint16_t>(base + port)));
            if (!taken.back().valid()) return false;
        }
        return true;
    });
    ASSERT_TRUE(ports);
    const int offset = ports->base() - 9001;
    // The machine's files switch the head boards on ("Status.BoardsPower").
    const std::string data = std::to_string(9100 + offset), status = std::to_string(9101 + offset),
                      control = std::to_string(9102 + offset);
    setenv("KOA_NET_PORT_OFFSET", std::to_string(offset).c_str(), 1);
    setenv("KOA_HEAD_CONTROLLER_PROGRAM", KOA_ZRHCSIM, 1);
    const bool started = StartProgram({"-no_ctrl"});
    unsetenv("KOA_NET_PORT_OFFSET");
    unsetenv("KOA_HEAD_CONTROLLER_PROGRAM");
    ASSERT_TRUE(started);
    const auto code = [&] { return StatusCode(static_cast<uint16_t>(9101 + offset)); };
    ASSERT_TRUE(Within(120s, [] { return InHistory("Machine ready"); }));
    ASSERT_TRUE(Within(60s, [&] { return code() == 1; }));

    PanelViewer viewer(static_cast<uint16_t>(9201 + offset));
    ASSERT_TRUE(viewer.Ready());
    // Initialize on the start-up page, then Remote on the local page that follows it (each tapped
    // again until its page is up).
    ASSERT_TRUE(Within(60s, [&] { return viewer.Tap(1.0, 5.0) && Within(2s, [&] { return code() == 7; }); }));
    ASSERT_TRUE(Within(60s, [&] { return viewer.Tap(1.0, 0.0) && Within(2s, [&] { return code() == 8; }); }));

    // The job: model 8's first listed mode (300 x 600 dpi, 4 passes, bidirectional, 4 levels), long
    // enough that printing starts before its end (after the heads' preload); the RIP holds the job's end
    // until the test has seen it printing.
    std::vector<std::string> argv{"python3", KOA_SOURCE_DIR "/printing/tests/rip_peers.py", "--out=rip.txt",
                                  "job"};
    for (const std::string& option :
         {"--port=" + data, std::string("--name=Flowers_4711.tif"), std::string("--height=20000"),
          std::string("--xres=300"), std::string("--yres=600"), std::string("--passes=4"),
          std::string("--direction=1"), std::string("--dpd=3"), std::string("--hold=send-end")})
        argv.push_back(option);
    std::error_code error;
    std::optional<os::ChildProcess> rip = os::ChildProcess::start(argv, error);
    ASSERT_TRUE(rip) << error.message();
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
    EXPECT_EQ(EndProgram(), 0);
}

}  // namespace
