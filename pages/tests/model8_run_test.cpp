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

    // The program's ports with the head controller's (50000-50008, 50100), which move with them.
    static std::optional<ProgramPorts> ClaimWithHeadPorts() {
        constexpr int kHeads = 50000 - 9001;
        return ProgramPorts::Claim({kHeads + 0, kHeads + 1, kHeads + 2, kHeads + 3, kHeads + 4, kHeads + 5,
                                    kHeads + 6, kHeads + 7, kHeads + 8, kHeads + 100});
    }

    // KOAfw with the simulated head controllers (the machine's files switch the head boards on,
    // "Status.BoardsPower"), then the operator's Initialize on the start-up page and Remote on the local
    // page that follows it. True once the machine is in remote mode.
    bool StartInRemoteMode(const ProgramPorts& ports, const std::vector<std::string>& options) {
        setenv("KOA_HEAD_CONTROLLER_PROGRAM", KOA_ZRHCSIM, 1);
        const bool started = StartProgramOn(ports, options);
        unsetenv("KOA_HEAD_CONTROLLER_PROGRAM");
        if (!started) return false;
        PanelViewer viewer(ports.panel());
        return viewer.Ready() && Initialise(viewer, ports.status()) &&
               EnterRemoteMode(viewer, ports.status());
    }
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

// The operator's Remote on the local page, pressed through the remote panel, opens the data port: a
// RIP sends a job that prints on the simulated head controllers with the machine in its simulated
// mode; the status port reports it printing with its progress and then done, its record is in the
// job history, discovery answers, and a "copyfile" out of the working folder is refused.
TEST_F(Model8Run, RemoteModeTakesAJobFromTheRipThatPrintsOnTheSimulatedHeads) {
    const std::optional<ProgramPorts> ports = ClaimWithHeadPorts();
    ASSERT_TRUE(ports);
    const std::string status = std::to_string(ports->status()), control = std::to_string(ports->control());
    const auto code = [&] { return StatusCode(ports->status()); };
    ASSERT_TRUE(StartInRemoteMode(*ports, {"-no_ctrl"}));

    // The job: model 8's first listed mode (300 x 600 dpi, 4 passes, bidirectional, 4 levels), long
    // enough that printing starts before its end (after the heads' preload); the RIP holds the job's end
    // until the test has seen it printing.
    std::optional<os::ChildProcess> rip =
        StartRipJob(ports->data(), {"--name=Flowers_4711.tif", "--height=20000", "--xres=300", "--yres=600",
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
    EXPECT_EQ(EndProgram(), 0);
}

// With machine control on the simulated machine a RIP job prints to its end: the carriage's passes
// trigger the swathes on the simulated head controllers (the print loop waits for each), the heads heat
// to their targets first, and the belt's feeds draw media from the unwinder, whose dancer switch the
// roll keeps on (else the machine stops the job at media end).
TEST_F(Model8Run, WithMachineControlARipJobPrintsToItsEnd) {
    const std::optional<ProgramPorts> ports = ClaimWithHeadPorts();
    ASSERT_TRUE(ports);
    // Remote asks whether to close the pressure roll (a question box that ends the remote panel's
    // session); this operator has switched the question off.
    WorkFolder::Write("Options.par", "Options.DisablePressureRollRequest=1\n");
    ASSERT_TRUE(StartMachine());
    ASSERT_TRUE(StartInRemoteMode(*ports, {}));

    // 8000 lines in 4 passes of about 640 lines: 16 passes, more than enough to draw the dancer's slack
    // many times over.
    std::optional<os::ChildProcess> rip =
        StartRipJob(ports->data(), {"--name=Flowers_4711.tif", "--height=8000", "--xres=300", "--yres=600",
                                    "--passes=4", "--direction=1", "--dpd=3"});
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
}

}  // namespace
