// KOAfw as model 12 (MiniVesto) and model 13 (VQK'20) against the simulated machine behind its gateway
// (simulators/machines/vqk_machine.h): machine control builds the whole tree and starts the loop; the
// keypad's unwinder keys make the unwinder search its direction against the lower sensor and then hold
// the media in torque mode; an opening cover halts the machine (the unwinder drops its torque until the
// cover is closed again) and puts it into local mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frameworklib/tests/net_fixture.h"
#include "frameworklib/tests/work_folder.h"
#include "machine_run.h"
#include "oslayer/net/tcp.h"
#include "oslayer/process/spawn.h"
#include "simulators/canopen/cia402_drive.h"
#include "simulators/canopen/ktb238_model.h"
#include "simulators/machines/vqk_machine.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using namespace machine_run;

// The machine's device switches, its safety controller's version and its drive configuration files.
const std::string kMachine = KOA_SOURCE_DIR "/simulators/machines/vqk";
constexpr uint16_t kGatewayCommandPort = 50000;
constexpr int kRightDoor = 11;
constexpr int8_t kProfileTorque = 4;
const fs::path kOutput = "koafw.out";

int64_t Integer(const std::optional<std::vector<uint8_t>>& bytes) {
    if (!bytes || bytes->empty()) return 0;
    uint64_t value = 0;
    for (size_t k = 0; k < bytes->size() && k < 8; ++k) value |= uint64_t{(*bytes)[k]} << (8 * k);
    return static_cast<int64_t>(value);
}

class VqkRun : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        // The program's ports and the gateway's move by one offset into a leased range.
        ports_ = net_test::PortRangeLease::Claim([](int base) {
            const int offset = base - 9001;
            if (kGatewayCommandPort + 1 + offset > 65535) return false;
            std::vector<os::net::TcpListener> taken;
            for (const int port : {99, 100, 101, 200}) {
                taken.push_back(
                    os::net::TcpListener::listen("127.0.0.1", static_cast<uint16_t>(base + port)));
                if (!taken.back().valid()) return false;
            }
            return true;
        });
        ASSERT_TRUE(ports_);
        offset_ = ports_->base() - 9001;
        setenv("KOA_LOCK_DIR", folder_.path().c_str(), 1);
        setenv("KOA_DISPLAY", "headless", 1);
        setenv("KOA_NET_LOOPBACK", "1", 1);
        setenv("LD_LIBRARY_PATH", KOA_BINARY_DIR "/lib", 1);
        fs::create_directories("Logs");
        fs::copy(kMachine + "/folder", ".", fs::copy_options::recursive);
    }
    void TearDown() override {
        if (program_ && program_->pid() > 0 && !program_->wait(0ms)) EndProgram();  // its log complete
        if (program_ && !program_->wait(0ms)) program_->kill();
        viewer_.reset();
        if (machine_) machine_->stop();
        if (HasFailure()) PrintRun();
        for (const char* name : {"KOA_LOCK_DIR", "KOA_DISPLAY", "KOA_NET_LOOPBACK", "LD_LIBRARY_PATH"})
            unsetenv(name);
    }
    bool StartMachine() {
        sim::VqkMachineOptions options;
        options.model = GetParam();
        options.gateway.host = "127.1.1.1";
        options.gateway.commandPort = static_cast<uint16_t>(kGatewayCommandPort + offset_);
        options.gateway.eventPort = static_cast<uint16_t>(kGatewayCommandPort + 1 + offset_);
        machine_.emplace(options);
        return machine_->start();
    }
    bool StartProgram() {
        setenv("KOA_NET_PORT_OFFSET", std::to_string(offset_).c_str(), 1);
        const int out = OutputFile(kOutput);  // sanitizer reports too
        std::error_code error;
        program_ = os::ChildProcess::start(
            {KOA_BINARY_DIR "/pages/KOAfw", GetParam() == 12 ? "-vqkR8" : "-vqk4", "-no_heads"}, error, {},
            os::ChildStdio{-1, out});
        if (out >= 0) close(out);
        unsetenv("KOA_NET_PORT_OFFSET");
        EXPECT_TRUE(program_) << error.message();
        return program_.has_value();
    }
    std::optional<int> EndProgram() {
        if (!program_ || program_->pid() <= 0) return std::nullopt;  // never kill(-1, ...)
        kill(program_->pid(), SIGTERM);
        return program_->wait(60s);
    }
    // After a failure: the end of the logs and the program's own output tell why.
    static void PrintRun() {
        std::vector<std::string> lines = Lines();
        std::erase_if(lines, [](const std::string& l) { return l.starts_with("Network: StatusPort"); });
        for (size_t k = lines.size() > 300 ? lines.size() - 300 : 0; k < lines.size(); ++k)
            std::fprintf(stderr, "| %s\n", lines[k].c_str());
        PrintEnd(kOutput, 200, "koafw>");
    }
    uint16_t StatusPort() const { return static_cast<uint16_t>(9101 + offset_); }
    // Initialize on the start-up page; true once the machine runs, idle in local mode.
    bool Initialize() {
        if (!Within(60s, [&] { return StatusCode(StatusPort()) == 1; })) return false;
        viewer_.emplace(static_cast<uint16_t>(9201 + offset_));
        return viewer_->Ready() && Initialise(*viewer_, StatusPort());
    }
    // Remote on the local page; the machine's pressure roll is off, so the program asks
    // "<Enable pressure roll ?>", answered No (the box's first button, bottom right). True in remote mode.
    bool EnterRemoteMode() {
        const auto remote = [&] { return StatusCode(StatusPort()) == 8; };
        const auto answered = [&] {
            if (Within(2s, remote)) return true;
            viewer_->Tap(6.0, 8.0);  // No, once the question is up
            return false;
        };
        return viewer_ && viewer_->Tap(1.0, 0.0) && Within(60s, answered);
    }
    // The unwinder's drive in "operation enabled".
    bool UnwinderEnabled() { return (machine_->unwinder().statusWord() & 0x6F) == 0x27; }
    int8_t UnwinderMode() { return static_cast<int8_t>(Integer(machine_->unwinder().value(0x6061, 0))); }

    WorkFolder folder_{"vqk_run"};
    std::optional<net_test::PortRangeLease> ports_;
    int offset_ = 0;
    std::optional<sim::VqkMachine> machine_;
    std::optional<os::ChildProcess> program_;
    std::optional<PanelViewer> viewer_;
};

TEST_P(VqkRun, TheTreeRunsACoverHaltsAndTheUnwinderFindsItsDirectionAndHoldsTorque) {
    ASSERT_TRUE(StartMachine());
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(Within(180s, [] { return InHistory("Machine ready"); }));

    // Forward winding in feed mode: the search turns the roll back off the lower sensor and forwards
    // onto it again.
    // The keys only once the loop exchanges the unwinder's process data, so the program reads its lower
    // sensor as the machine has it.
    sim::Cia402Drive& unwinder = machine_->unwinder();
    ASSERT_TRUE(Within(60s, [&] { return unwinder.pdosReceived() > 0; }));
    const uint64_t sent = unwinder.pdosSent();
    ASSERT_TRUE(Within(60s, [&] { return unwinder.pdosSent() >= sent + 8; }));
    sim::Ktb238Model& keypad = machine_->keypad();
    keypad.press(12, 1);
    keypad.press(4, 2);
    EXPECT_TRUE(Within(60s, [&] { return machine_->sensorLeft() >= 1; }))
        << "the search never left the sensor";
    EXPECT_TRUE(Within(60s, [&] { return machine_->sensorReached() >= 1; })) << "the search never came back";
    // Torque mode: the feed key released, the drive holds the media by torque.
    keypad.release(12, 1);
    EXPECT_TRUE(Within(60s, [&] { return UnwinderMode() == kProfileTorque && UnwinderEnabled(); }));

    // A cover opens: after its 3 s the machine halts, which drops the unwinder's torque; closing it
    // gives the torque back.
    machine_->setCover(kRightDoor, false);
    EXPECT_TRUE(Within(60s, [&] { return !UnwinderEnabled(); }));
    machine_->setCover(kRightDoor, true);
    EXPECT_TRUE(Within(60s, [&] { return UnwinderEnabled(); }));

    EXPECT_EQ(EndProgram(), 0);
    EXPECT_FALSE(StartsWith("Control: SetError: #40"));  // no fieldbus error
    EXPECT_FALSE(StartsWith("Control: SetError: #61"));  // the ink supply reads the plant's pressures
    ExpectInOrder({"Control: startup...", "A.Loop: Starting automation loop",
                   "Automat: Unwinder disable torque mode to enter in fold mode",
                   "MainApp: MediaFeedStop due to covers status changed",
                   "MainApp: Ending on signal Terminated", "A.Loop: Automation loop exit OK"});
}

// Initialize homes the machine and leaves it idle in local mode. The keypad's media-feed key then feeds:
// a short press starts the forward feed, which runs until the pause key stops it; a long press feeds
// backwards. In remote mode the pause key returns to local mode, as an opening cover does.
TEST_P(VqkRun, InitializeHomesTheMachineAndTheKeypadFeedsTheMedia) {
    // The run has no head controllers: their "switched off" warning would withhold remote mode.
    std::ofstream("Devices.par", std::ios::app) << "Devices.Debug.IgnoreWarnings=1\n";
    ASSERT_TRUE(StartMachine());
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(Within(180s, [] { return InHistory("Machine ready"); }));
    ASSERT_TRUE(Initialize());

    sim::Ktb238Model& keypad = machine_->keypad();
    sim::Cia402Drive& belt = machine_->belt();
    const auto tap = [&](int key, std::chrono::milliseconds held) {
        keypad.press(key, 1);
        std::this_thread::sleep_for(held);
        keypad.release(key, 1);
    };
    const auto stops = [&] {
        // Standing and staying so for a moment.
        if (!Within(60s, [&] { return belt.velocity() == 0; })) return false;
        const int32_t at = belt.position();
        std::this_thread::sleep_for(500ms);
        return belt.velocity() == 0 && belt.position() == at;
    };
    constexpr int kMediaFeed = 1, kPause = 5;
    constexpr int32_t kTravel = 20000;  // drive counts, far more than a stop's overshoot
    const int32_t start = belt.position();
    tap(kMediaFeed, 200ms);
    EXPECT_TRUE(Within(60s, [&] { return belt.position() - start > kTravel; })) << "no forward feed";
    tap(kPause, 200ms);
    EXPECT_TRUE(stops()) << "the pause key did not stop the feed";

    const int32_t back = belt.position();
    keypad.press(kMediaFeed, 1);  // held past the long press
    EXPECT_TRUE(Within(60s, [&] { return back - belt.position() > kTravel; })) << "no reverse feed";
    keypad.release(kMediaFeed, 1);
    tap(kPause, 200ms);
    EXPECT_TRUE(stops());

    // In remote mode the pause key goes back to local mode, and so does an open cover.
    const auto local = [&] { return StatusCode(StatusPort()) == 7; };
    ASSERT_TRUE(EnterRemoteMode());
    tap(kPause, 200ms);
    EXPECT_TRUE(Within(60s, local));
    ASSERT_TRUE(EnterRemoteMode());
    machine_->setCover(kRightDoor, false);
    EXPECT_TRUE(Within(60s, local));
    machine_->setCover(kRightDoor, true);

    EXPECT_EQ(EndProgram(), 0);
    ExpectInOrder({"MainApp: EnterLocalMode due to Front/Rear Pause Button pressed",
                   "MainApp: MediaFeedStop due to covers status changed"});
    ExpectInOrder({"Control: Wait pending CMD_Z_HOME = DONE", "Control: Wait pending CMD_X_HOME = DONE",
                   "Control: Executing CMD_SET_CAPPING", "Control: MEDIA_FEED: arg=1, current=0",
                   "Control: MEDIA_FEED: arg=0, current=1", "Control: MEDIA_FEED: arg=-1, current=0",
                   "Control: MEDIA_FEED: arg=0, current=-1"});
}

INSTANTIATE_TEST_SUITE_P(Models, VqkRun, ::testing::Values(13, 12),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 12 ? std::string("MiniVesto") : std::string("Vqk20");
                         });

}  // namespace
