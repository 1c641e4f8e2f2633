// The RIP ports on loopback, with the print engine behind the data port and peers written in Python: a
// RIP that sends a job, a status client, a control client and a discovery client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frameworklib/tests/net_fixture.h"
#include "frameworklib/tests/work_folder.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"
#include "printing/ports/rip_ports.h"
#include "printing/tests/print_engine_fixture.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kPeers = koa_test::SourcePath("printing/tests/rip_peers.py");

// Joins the ports to a real engine: job state, progress and the listed modes come from engine_,
// while names, machine status and inks are fixed answers the peers' replies are compared with. The
// engine is held by reference and must outlive the host.
class PortsHost : public ripports::RipPortsHost {
  public:
    explicit PortsHost(PrintEngine& engine) : engine_(engine) {}
    void RaiseError(int32_t code, int32_t sub1, int32_t) override {
        // The ports work while the test thread waits on peers, so entries to errors are made under
        // the mutex.
        std::lock_guard lock(mutex);
        errors.push_back({code, sub1, {}});
    }
    void RaisePortError(int32_t code, std::string_view text) override {
        std::lock_guard lock(mutex);
        errors.push_back({code, 0, std::string(text)});
    }
    int EnterLocalMode(bool) override {
        remote = false;
        return 0;
    }
    bool IsRemoteMode() override { return remote; }
    int32_t MachineStatus() override { return 3; }
    int32_t JobState() override { return engine_.JobState(); }
    int32_t PrintedSwathes() override { return engine_.PrintedSwathes(); }
    int32_t TotalSwathes() override { return engine_.TotalSwathes(); }
    float MetresPrinted() override { return engine_.MetresPrinted(); }
    // Colours 0 and 1 are installed and higher ones not, which the status test sees as ink 100 for
    // colour 0 and 0 for colour 2.
    bool ColourInstalled(int c) override { return c < 2; }
    int InkStatus(int) override { return 2; }
    std::string MachineName() override { return "Line 3"; }
    std::string ModelName() override { return "Model"; }
    MachineInfo Identity() override { return {}; }
    uint32_t SystemId() override { return 7; }
    std::vector<uint8_t> ParametersBackup() override { return {1, 2, 3}; }
    std::vector<printmode::PrintMode> ListedModes() override { return engine_.ListedModes(); }
    int64_t Now() override { return 0; }
    void CommitFile(const fs::path&) override {}
    void ReloadAccounts() override {}
    void RequestUpdateExit() override {}
    void AddVersion(std::string_view, std::string_view) override {}
    std::shared_ptr<os::Semaphore> StatusSemaphore() override { return nullptr; }
    void ResetStatusSemaphore(bool) override {}

    struct Raised {
        int32_t code, sub;
        std::string text;
        bool operator==(const Raised&) const = default;
    };
    std::mutex mutex;
    std::vector<Raised> errors;
    // Atomic because a test switches it while the ports may be reading it.
    std::atomic<bool> remote{false};

  private:
    PrintEngine& engine_;
};

bool TcpFree(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    auto a = net_test::loopback(port);
    // Binding to all addresses also finds a port that is taken on just one of them. A socket that
    // could not be made gives -1, bind then fails, and the port counts as not free.
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}
bool UdpFree(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    auto a = net_test::loopback(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A data port whose two neighbours (and the UDP port beside it) are free too.
bool PortTripleFree(int p) {
    const auto port = [p](int k) { return static_cast<uint16_t>(p + k); };
    // Data, status and control take p, p+1 and p+2 over TCP; discovery uses UDP on the status
    // port's number.
    return TcpFree(port(0)) && TcpFree(port(1)) && TcpFree(port(2)) && UdpFree(port(1));
}

// The "path=value" lines a peer wrote.
std::map<std::string, std::string> ReadResult(const fs::path& file) {
    std::map<std::string, std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // Split at the first '=', so a value may contain more of them. Lines without one are
        // dropped, a missing file gives an empty map, and a key that was not written reads as an
        // empty string, which fails a comparison with text.
        const size_t eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// Builds the chain of engine, host, target and ports on a leased range of port numbers, and offers
// Peer and StartJob to run the Python side against it. The ports are constructed here but not
// opened; each test calls StartPorts itself.
class RipPortsLoopback : public PrintEngineTest {
  protected:
    void SetUp() override {
        PrintEngineTest::SetUp();
        CreateCatalogue(0, 2);
        CreateEngine(0);
        // The host and the target are both built on the engine, so CreateEngine has to come first.
        portsHost_ = std::make_unique<PortsHost>(*engine_);
        target_ = std::make_unique<ripports::EngineJobTarget>(*engine_);
        lease_ = net_test::PortRangeLease::Claim(PortTripleFree);
        ASSERT_TRUE(lease_);
        dataPort_ = static_cast<uint16_t>(lease_->base());
        // The offset moves the standard port numbers onto the leased ones: with a default of 9100
        // and a lease at 20100 it would be 11000. It is set before RipPorts is built and removed
        // in TearDown, so that later tests in the process do not inherit it.
        setenv("KOA_NET_PORT_OFFSET", std::to_string(dataPort_ - ripports::kDefaultDataPort).c_str(), 1);
        ripports::RipPortsOptions o;
        o.workFolder = folder_.path();
        ports_ = std::make_unique<ripports::RipPorts>(*portsHost_, *target_, o);
    }
    void TearDown() override {
        // The ports go first, while the host, the target and the engine they call are still there.
        ports_.reset();
        unsetenv("KOA_NET_PORT_OFFSET");
        PrintEngineTest::TearDown();
    }

    // Runs a peer to its end (bounded) and answers what it wrote.
    std::map<std::string, std::string> Peer(std::vector<std::string> args) {
        const fs::path out = folder_.path() / ("peer" + std::to_string(++peers_) + ".txt");
        std::vector<std::string> argv{"python3", kPeers, "--out", out.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::optional<int> code = os::runProgram(argv, 60s);
        EXPECT_EQ(code, 0);
        return ReadResult(out);
    }
    std::string Port(int offset) const { return std::to_string(dataPort_ + offset); }

    // A RIP's job (rip_peers.py "job", without a web server to ask) with these options, left running; its
    // output, error output included, goes to `said`.
    std::optional<os::ChildProcess> StartJob(const std::vector<std::string>& options, const fs::path& out,
                                             const fs::path& said) {
        std::vector<std::string> argv{"python3", kPeers,  "--out",      out.string(), "job",
                                      "--port",  Port(0), "--web-port", "0"};
        argv.insert(argv.end(), options.begin(), options.end());
        // The child gets fd for its output; the parent's own copy is closed after the start, also
        // when the start failed.
        const int fd = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::error_code error;
        std::optional<os::ChildProcess> rip =
            os::ChildProcess::start(argv, error, {}, os::ChildStdio{-1, fd});
        if (fd >= 0) ::close(fd);
        EXPECT_TRUE(rip) << error.message();
        return rip;
    }

    WorkFolder folder_{"rip_ports"};
    std::optional<net_test::PortRangeLease> lease_;
    std::unique_ptr<PortsHost> portsHost_;
    std::unique_ptr<ripports::EngineJobTarget> target_;
    std::unique_ptr<ripports::RipPorts> ports_;
    uint16_t dataPort_ = 0;
    int peers_ = 0;
};

}  // namespace

TEST_F(RipPortsLoopback, RipSendsAJobThatPrintsInRemoteModeOnly) {
    ASSERT_EQ(ports_->StartPorts(), 0);
    // The RIP keeps back the job's end until this file exists, which holds the job in the
    // receiving state while the status is checked.
    const fs::path hold = folder_.path() / "send-end";
    const fs::path ripOut = folder_.path() / "rip.txt";
    std::error_code error;
    std::optional<os::ChildProcess> rip = os::ChildProcess::start(
        {"python3", kPeers,    "--out", ripOut.string(), "job",        "--port",   Port(0), "--web-port",
         "0",       "--width", "64",    "--height",      "40",         "--passes", "2",     "--dpd",
         "7",       "--rows",  "2",     "--hold",        hold.string()},
        error);
    ASSERT_TRUE(rip) << error.message();

    // In local mode the connection waits, and no job starts.
    auto status = Peer({"status", "--port", Port(1), "1"});
    // Code 7 goes with local mode; further down 9 is seen while the job prints and 8 once it is
    // over.
    EXPECT_EQ(status["replies.0.code"], "7");
    EXPECT_EQ(status["replies.0.text"], "Printer in local mode...");
    EXPECT_EQ(engine_->JobState(), JOB_IDLE);

    portsHost_->remote = true;
    ASSERT_TRUE(net_test::waitFor([&] { return engine_->JobState() == JOB_RECEIVING; }, 60000ms));
    // With one swathe printed the progress is 100 / TotalSwathes in whole numbers; with 8 swathes
    // it would read 12.
    engine_->SetPrintedSwathes(1);
    status = Peer({"status", "--port", Port(1), "1", "4"});
    EXPECT_EQ(status["replies.0.code"], "9");
    EXPECT_EQ(status["replies.0.text"], "Printing...");
    EXPECT_EQ(status["replies.0.progress"], std::to_string(100 / engine_->TotalSwathes()));
    EXPECT_EQ(status["replies.0.inks.0"], "100");
    EXPECT_EQ(status["replies.0.inks.2"], "0");
    EXPECT_EQ(status["replies.1.machine"], "Line 3");
    EXPECT_EQ(status["replies.1.state"], "Printing...");
    EXPECT_EQ(status["replies.1.version"], "7.78.4");

    std::ofstream(hold).put('1');
    ASSERT_EQ(rip->wait(60s), 0);
    EXPECT_EQ(ReadResult(ripOut)["closed"], "1");
    EXPECT_EQ(ReadResult(ripOut)["verdict"], "printed");
    status = Peer({"status", "--port", Port(1), "1"});
    EXPECT_EQ(status["replies.0.code"], "8");
    EXPECT_EQ(status["replies.0.text"], "");
    EXPECT_EQ(engine_->JobState(), JOB_IDLE);
    EXPECT_TRUE(portsHost_->errors.empty());
    // The job went through the engine whole and its record was kept.
    EXPECT_FALSE(host_.saved.empty());
    // 1 is the status of a job that printed; the aborted job in the next test ends with 3.
    EXPECT_EQ(engine_->LastJobStatus(), 1);
    // The job's channel bytes are no drive table: the heads start with their own settings.
    EXPECT_EQ(host_.headStarts, 1);
    EXPECT_EQ(host_.driveOverride, nullptr);
    EXPECT_GT(host_.sentCount, 0u);
}

// The RIP tells a job that did not print from one that did: in local mode it sends nothing, waits for
// remote mode no longer than its --wait and ends with 1 saying why; a job the printer aborts ends with 3.
TEST_F(RipPortsLoopback, TheRipSaysWhyAJobDidNotPrint) {
    ASSERT_EQ(ports_->StartPorts(), 0);
    const fs::path out = folder_.path() / "rip.txt", said = folder_.path() / "said.txt";
    // remote is still false here, so the RIP gives up after its two seconds without a job having
    // started.
    std::optional<os::ChildProcess> rip = StartJob({"--wait", "2"}, out, said);
    ASSERT_TRUE(rip);
    EXPECT_EQ(rip->wait(60s), 1);
    auto result = ReadResult(out);
    EXPECT_EQ(result["verdict"], "not taken");
    EXPECT_EQ(result["sent"], "0");
    EXPECT_EQ(result["reason"],
              "the printer did not take the job within 2 s: the printer is in local mode (status code 7): it "
              "takes a job only in remote mode; press Remote on its local page");
    EXPECT_NE(WorkFolder::Read(said).find("rip_peers: the printer is in local mode"), std::string::npos)
        << "the hint while it waits";
    EXPECT_EQ(engine_->JobState(), JOB_IDLE);

    // Aborted while the RIP holds the job's end: the printer closes the connection.
    portsHost_->remote = true;
    const fs::path hold = folder_.path() / "never";
    // The hold file is never created, and --hold-max 120 is longer than the 60 s allowed below, so
    // the RIP ends in time only if the printer's close ends it.
    rip = StartJob({"--width", "64", "--height", "40", "--passes", "2", "--dpd", "7", "--rows", "2", "--hold",
                    hold.string(), "--hold-max", "120"},
                   out, said);
    ASSERT_TRUE(rip);
    ASSERT_TRUE(net_test::waitFor([&] { return engine_->JobState() == JOB_RECEIVING; }, 60000ms));
    engine_->RequestAbort(0, 0, 0);
    EXPECT_EQ(rip->wait(60s), 3);
    result = ReadResult(out);
    EXPECT_EQ(result["verdict"], "aborted");
    EXPECT_EQ(result["cut"], "1");
    EXPECT_TRUE(
        result["reason"].starts_with("the printer ended the connection before the whole job was sent"))
        << result["reason"];
    EXPECT_EQ(engine_->LastJobStatus(), 3) << "terminated from the printer";
}

TEST_F(RipPortsLoopback, StatusControlAndDiscoveryPeers) {
    ASSERT_EQ(ports_->StartPorts(), 0);
    // Replies are numbered by position, not by request: replies.1 is the answer to 6 and replies.3
    // the one to 5.
    auto status = Peer({"status", "--port", Port(1), "0", "6", "3", "5", "7", "8"});
    EXPECT_EQ(status["replies.0.length"], "0");
    EXPECT_EQ(status["replies.1.raw"], "554f59");
    EXPECT_EQ(status["replies.2.length"], "3");
    // Each listed mode takes 52 bytes, so two modes would make 104.
    EXPECT_EQ(status["replies.3.length"], std::to_string(52 * engine_->ListedModes().size()));
    EXPECT_EQ(status["replies.3.modes.0.letter"], std::string(1, engine_->ListedModes()[0].name[0]));
    EXPECT_EQ(status["replies.4.address"], "192.168.4.101");
    EXPECT_EQ(status["replies.4.status"], "3");
    EXPECT_EQ(status["replies.5.length"], "0");

    auto refused =
        Peer({"control", "--port", Port(2), "copyfile", "--name", "../outside.dat", "--data", kPeers});
    EXPECT_EQ(refused["first"], "1");
    // 0 is also the reply to the copy that succeeds below; the missing file is what shows the
    // refusal.
    EXPECT_EQ(refused["reply"], "0");
    // The work folder is folder_.path() itself, so "../" would lead to its parent.
    EXPECT_FALSE(fs::exists(folder_.path().parent_path() / "outside.dat"));
    auto copied = Peer({"control", "--port", Port(2), "copyfile", "--name", "inside.dat", "--data", kPeers});
    EXPECT_EQ(copied["reply"], "0");
    EXPECT_EQ(WorkFolder::Read(folder_.path() / "inside.dat"), WorkFolder::Read(kPeers));
    auto date = Peer({"control", "--port", Port(2), "set_date"});
    EXPECT_EQ(date["first"], "1");
    EXPECT_EQ(date["reply"], "0");

    auto found = Peer({"discover", "--port", Port(1)});
    EXPECT_EQ(found["answered"], "1");
    EXPECT_EQ(found["length"], "64");
    EXPECT_EQ(found["magic"], "KOAsoft");
    EXPECT_EQ(found["kind"], "HereIM");
    EXPECT_EQ(found["address"], "192.168.4.101");
    EXPECT_EQ(found["from_port"], Port(1));
    // No answer is the expected result, and --wait 1 bounds how long the peer looks for one.
    auto ignored = Peer({"discover", "--port", Port(1), "--garbage", "--wait", "1"});
    EXPECT_EQ(ignored["answered"], "0");
}

// A peer that has sent its last request and half-closed gets its replies, then the printer's close.
TEST_F(RipPortsLoopback, StatusAndControlConnectionsCloseWhenThePeerHalfCloses) {
    ASSERT_EQ(ports_->StartPorts(), 0);
    // The printer's end of the connection: the peer reads the end of the stream, bounded.
    const auto closedByPrinter = [](net_test::RawPeer& peer) {
        pollfd p{peer.fd(), POLLIN, 0};
        uint8_t byte = 0;
        // recv gives 0 at an orderly end of the stream; a stray byte gives 1 and a reset -1, and
        // both fail. poll keeps a connection that stays open from blocking the test for more than
        // 30 s.
        return ::poll(&p, 1, 30000) == 1 && ::recv(peer.fd(), &byte, 1, 0) == 0;
    };
    net_test::RawPeer status;
    ASSERT_TRUE(status.ConnectTo(static_cast<uint16_t>(dataPort_ + 1)));
    const uint8_t hello = 6;
    ASSERT_TRUE(status.Send(&hello, 1));
    ::shutdown(status.fd(), SHUT_WR);
    // The first two bytes are the length, 3 with the low byte first. The reply is read to its end
    // here because closedByPrinter accepts no further byte.
    EXPECT_EQ(status.Receive(5), (std::vector<uint8_t>{3, 0, 0x55, 0x4F, 0x59}));
    EXPECT_TRUE(closedByPrinter(status));

    net_test::RawPeer control;
    // No command is sent at all: an end of stream in place of the first command must close the
    // connection too.
    ASSERT_TRUE(control.ConnectTo(static_cast<uint16_t>(dataPort_ + 2)));
    ::shutdown(control.fd(), SHUT_WR);
    EXPECT_TRUE(closedByPrinter(control));
}

// Ports taken by another program: one error, the first failed port's, names each failed port with its
// number and the reason; the free port opens.
TEST_F(RipPortsLoopback, BusyPortsAreNamedWithTheirReasonInOneErrorAndTheOthersOpen) {
    // Holds the data port for the rest of the test, so the second round finds it taken as well.
    const int data = ripports::OpenListenSocket("Blocker", static_cast<uint16_t>(dataPort_));
    ASSERT_GE(data, 0);
    // A taken port does not make StartPorts fail; it is told through RaisePortError.
    EXPECT_EQ(ports_->StartPorts(), 0);
    EXPECT_EQ(
        portsHost_->errors,
        (std::vector<PortsHost::Raised>{{243, 0, "|DataPort " + Port(0) + ": Address already in use"}}));
    auto status = Peer({"status", "--port", Port(1), "6"});
    EXPECT_EQ(status["replies.0.raw"], "554f59");
    // Frees the status and control ports for the second round, in which a blocker takes the
    // control port.
    ports_->StopPorts();

    const int control = ripports::OpenListenSocket("Blocker", static_cast<uint16_t>(dataPort_ + 2));
    ASSERT_GE(control, 0);
    portsHost_->errors.clear();
    EXPECT_EQ(ports_->StartPorts(), 0);
    // With both taken the code is 245, the control port's, and not the 243 seen above, and its
    // name comes first: the control port counts as the first that failed.
    EXPECT_EQ(
        portsHost_->errors,
        (std::vector<PortsHost::Raised>{{245, 0,
                                         "|ControlPort " + Port(2) + ": Address already in use|DataPort " +
                                             Port(0) + ": Address already in use"}}));
    status = Peer({"status", "--port", Port(1), "6"});
    EXPECT_EQ(status["replies.0.raw"], "554f59");
    ports_->StopPorts();
    ::close(control);
    ::close(data);
}

TEST_F(RipPortsLoopback, CompanionUnitMovesThePortsAndStopEndsConnections) {
    EXPECT_EQ(ripports::DataPortNumber({"-pellix_mode_printer_port:9200"}, true), 9200);
    // The option has an effect only when the second argument is true.
    EXPECT_EQ(ripports::DataPortNumber({"-pellix_mode_printer_port:9200"}, false), 9100);
    EXPECT_EQ(ripports::DataPortNumber({"-x", "-pellix_mode_printer_port:"}, true), 9100);
    EXPECT_EQ(ripports::DataPortNumber({"-pellix_mode_printer_port:12ab"}, true), 9100);
    // The control port lies two above the data port and would be 65536, beyond the last port
    // number.
    EXPECT_EQ(ripports::DataPortNumber({"-pellix_mode_printer_port:65534"}, true), 9100);

    // A job connection and a status connection open at the stop: both end, and the job is aborted.
    ASSERT_EQ(ports_->StartPorts(), 0);
    portsHost_->remote = true;
    net_test::RawPeer rip, watcher;
    ASSERT_TRUE(rip.ConnectTo(dataPort_));
    ASSERT_TRUE(watcher.ConnectTo(static_cast<uint16_t>(dataPort_ + 1)));
    // The bare connection is enough: no byte is sent, yet in remote mode the job state becomes
    // JOB_STARTING.
    ASSERT_TRUE(net_test::waitFor([&] { return engine_->JobState() == JOB_STARTING; }, 10000ms));
    ports_->StopPorts();
    // Checked without waiting, so StopPorts has to end the session before it returns.
    EXPECT_EQ(engine_->JobState(), JOB_IDLE);
    net_test::RawPeer late;
    EXPECT_FALSE(late.ConnectTo(dataPort_));
}
