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
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/machine_run.h"
#include "app/tests/rip_peer_run.h"
#include "app/tests/web_run.h"
#include "frameworklib/tests/net_fixture.h"
#include "frameworklib/tests/work_folder.h"
#include "oslayer/net/tcp.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/ui/image.h"
#include "simulators/canopen/cia402_drive.h"
#include "simulators/canopen/ktb238_model.h"
#include "simulators/canopen/mkt_drive.h"
#include "simulators/machines/vqk_machine.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using namespace machine_run;

// The machine's device switches, its safety controller's version and its drive configuration files.
const std::string kMachine = koa_test::SourcePath("simulators/machines/vqk");
constexpr uint16_t kGatewayCommandPort = 50000;
constexpr int kShareServerPort = 51667;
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
            if (kShareServerPort + offset > 65535) return false;  // the run's highest port
            std::vector<os::net::TcpListener> taken;
            for (const int port : {80 - 9001, 99, 100, 101, 200}) {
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
        setenv("LD_LIBRARY_PATH", koa_test::Built("coplib").c_str(), 1);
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
        program_ = os::ChildProcess::start({koa_test::Built("KOAfw"), program_run::FrameworkPathOption(),
                                            GetParam() == 12 ? "-vqkR8" : "-vqk4", "-no_heads"},
                                           error, {}, os::ChildStdio{-1, out});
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
    // The web server's page `path` as `login`: its status.
    int WebStatus(const std::string& path, web_run::Login login) const {
        return web_run::CurlUrl("http://127.0.0.1:" + std::to_string(80 + offset_) + path, login).status;
    }
    // Initialize on the start-up page; true once the machine runs, idle in local mode.
    bool Initialize() {
        if (!Within(60s, [&] { return StatusCode(StatusPort()) == 1; })) return false;
        viewer_.emplace(static_cast<uint16_t>(9201 + offset_), keepScreen_);
        return viewer_->Ready() && Initialise(*viewer_, StatusPort());
    }
    // The machine, then the program without head controllers (their "switched off" warning would
    // withhold remote mode), then Initialize: true once the machine is idle in local mode.
    bool StartInitialised() {
        std::ofstream("Devices.par", std::ios::app) << "Devices.Debug.IgnoreWarnings=1\n";
        return StartMachine() && StartProgram() && Within(180s, [] { return InHistory("Machine ready"); }) &&
               Initialize();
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
    bool keepScreen_ = false;  // the viewer paints the frames into its screen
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
    ASSERT_TRUE(StartInitialised());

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

std::string ModelName(const ::testing::TestParamInfo<int>& info) {
    return info.param == 12 ? std::string("MiniVesto") : std::string("Vqk20");
}

INSTANTIATE_TEST_SUITE_P(Models, VqkRun, ::testing::Values(13, 12), ModelName);

class UnwinderFeedRun : public VqkRun {};

// Model 12 in feed mode with a RIP job: between the passes the belt draws the media off the lower
// sensor, and the unwinder feeds it at the speed the job's advance per pass gives (a feed that starts
// anew at that speed each time the media is back on the sensor, and grows in steps of 50 while it is
// not), read from the simulated drive.
TEST_P(UnwinderFeedRun, AJobsFeedsRunTheUnwinderAtTheSpeedOfItsAdvancePerPass) {
    // The geometry that fixes the advance: one head per colour, all its nozzles, no shaded pass.
    WorkFolder::Write("HeadsLayout.par",
                      "HeadsLayout.HeadsPerColor=1\r\nHeadsLayout.DisableNozzles.Bottom=0\r\n");
    // The belt's resolution beside the machine's own motion parameters (its carriage's print position).
    WorkFolder::Write("Motion.par",
                      WorkFolder::Read("Motion.par") + "Motion.Belt.EncoderResolution=32570\r\n");
    WorkFolder::Write("Settings.par", "Settings.Belt.ShadedPassSize=0\r\nSettings.ActiveHeadsRows=0\r\n");
    ASSERT_TRUE(StartInitialised());

    // Forward winding in feed mode: the search confirms the direction on the sensor, where the unwinder
    // stands.
    sim::Cia402Drive& unwinder = machine_->unwinder();
    sim::Ktb238Model& keypad = machine_->keypad();
    keypad.press(12, 1);
    keypad.press(4, 2);
    ASSERT_TRUE(Within(60s, [&] { return machine_->sensorReached() >= 1; })) << "no direction search";
    ASSERT_TRUE(EnterRemoteMode());
    const size_t before = unwinder.velocitySpeeds().size();

    // One pass at 600 x 600 dpi: each pass advances the media by the whole swathe of 2558 nozzle rows,
    // in belt counts trunc(2558 x 32570 / 600); the feed speed is 1100 x advance (mm) / (heads per
    // colour x 108), at least 300.
    constexpr double kResolution = 32570, kRows = 2558;
    const double advance = std::trunc(kRows * (kResolution / 600));
    const int32_t expected =
        std::max(300, static_cast<int32_t>(1100 * (advance * 25.4 / kResolution) / (1 * 108.0)));
    ASSERT_EQ(expected, 1102);
    std::optional<os::ChildProcess> rip =
        StartRipJob(static_cast<uint16_t>(9100 + offset_),
                    {"--name=Feed.tif", "--width=64", "--height=8000", "--xres=600", "--yres=600",
                     "--passes=1", "--direction=1", "--dpd=3"});
    ASSERT_TRUE(rip);
    ASSERT_EQ(rip->wait(180s), 0);
    EXPECT_EQ(ReadPeerFields("rip.txt")["closed"], "1") << "the printer ended the job and closed";

    std::vector<int32_t> speeds = unwinder.velocitySpeeds();
    speeds.erase(speeds.begin(), speeds.begin() + static_cast<std::ptrdiff_t>(before));
    std::erase(speeds, 0);
    ASSERT_FALSE(speeds.empty()) << "the unwinder never fed";
    EXPECT_EQ(*std::min_element(speeds.begin(), speeds.end()), expected);
    for (const int32_t speed : speeds) EXPECT_EQ((speed - expected) % 50, 0) << speed;
    EXPECT_EQ(EndProgram(), 0);
}

INSTANTIATE_TEST_SUITE_P(Models, UnwinderFeedRun, ::testing::Values(12), ModelName);

// The linked Z motors page of model 12, which the motion page's Z row opens.
class LinkedZRun : public VqkRun {
  protected:
    // Controls in grid units (x, y, width, height): the local page's maintenance icon; the Z row's
    // "More..." (the motion page's third row, y 0.5 + 2 x 1.2, after Position and Home or Reset from
    // x 1.5, each 0.75 wide); on the linked page the up arrows of motor 1 (row y 3.4) and motor 2 (row
    // y 7.0), each after the position field (0.75) and three buttons of 1.3125 from x 1.5, 0.7 wide, and
    // motor 2's "Align to M1", its third button.
    struct Control {
        double x, y, w, h;
    };
    static constexpr Control kMaintenance{0, 5.5, 1, 1}, kMore{3.0, 2.9, 0.75, 0.75};
    static constexpr Control kM1Up{6.1875, 3.4, 0.7, 0.75}, kM2Up{6.1875, 7.0, 0.7, 0.75};
    static constexpr Control kAlignToM1{4.875, 7.0, 1.3125, 0.75};
    // Where the motion page has its parameters menu's second to fourth entries, which neither the local
    // page nor the linked page has, and the back arrow of the linked page and of the menu.
    static constexpr Control kMenuEntries{0, 1, 1, 3}, kBack{0, 9, 1, 1};

    void SetUp() override {
        VqkRun::SetUp();
        keepScreen_ = true;
    }
    // Whether the page drew over most of the control's place.
    bool Shows(const Control& c) const { return viewer_->Shows(c.x, c.y, c.w, c.h); }
    // The local page, judged on one picture: its maintenance button drawn, the motion menu's column not.
    bool LocalPageShown() const {
        const os::Surface screen = viewer_->Screen();
        const auto shows = [&](const Control& c) { return viewer_->Shows(screen, c.x, c.y, c.w, c.h); };
        return shows(kMaintenance) && !shows(kMenuEntries);
    }
    bool Tap(const Control& c) { return viewer_->TapControl(c.x, c.y, c.w, c.h); }
    // A motor's up arrow held until the motor has gone up `distance` counts, then let go: true once it
    // stands again.
    bool JogUp(const Control& arrow, sim::MktDrive& motor, int32_t distance) {
        const int32_t before = motor.position();
        if (!viewer_->PressControl(arrow.x, arrow.y, arrow.w, arrow.h)) return false;
        const bool moved = Within(60s, [&] { return motor.position() - before >= distance; });
        const bool released = viewer_->ReleaseControl(arrow.x, arrow.y, arrow.w, arrow.h);
        EXPECT_TRUE(moved) << "the motor did not move";
        return moved && released && Within(60s, [&] { return motor.velocity() == 0; });
    }
};

// With the service button on, each motor's up arrow jogs that motor alone, and its release stops it;
// "Align to M1" then moves motor 2 to where motor 1 stands. The motors are read from the simulated
// machine.
TEST_P(LinkedZRun, EachMotorJogsAloneAndAlignMovesOneToTheOther) {
    web_run::WriteAccounts();
    ASSERT_TRUE(StartMachine());
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(Within(180s, [] { return InHistory("Machine ready"); }));
    ASSERT_TRUE(Initialize());
    // The linked page's commands need the service administrator, its jogs the service button.
    ASSERT_EQ(WebStatus("/access_authenticate?level=4", web_run::kService), 200);
    machine_->setInput(sim::VqkMachine::kServiceButton, true);
    ASSERT_TRUE(Within(60s, [&] { return LocalPageShown(); })) << "no local page";
    ASSERT_TRUE(Tap(kMaintenance));
    ASSERT_TRUE(Within(60s, [&] { return Shows(kMenuEntries); })) << "no motion page";
    ASSERT_TRUE(Tap(kMore));
    ASSERT_TRUE(Within(60s, [&] { return Shows(kBack) && !Shows(kMenuEntries); })) << "no linked page";
    os::savePng(viewer_->Screen(), fs::path(koa_test::BuildPath("model12_linked_z_page.png")), false);

    sim::MktDrive& m1 = machine_->zMotor(1);
    sim::MktDrive& m2 = machine_->zMotor(2);
    const int32_t m2Before = m2.position();
    // Motor 2 goes further, so that the two stand apart.
    ASSERT_TRUE(JogUp(kM1Up, m1, 100));
    EXPECT_EQ(m2.position(), m2Before) << "motor 2 moved with motor 1";
    const int32_t m1After = m1.position();
    ASSERT_TRUE(JogUp(kM2Up, m2, 400));
    EXPECT_EQ(m1.position(), m1After) << "motor 1 moved with motor 2";
    ASSERT_NE(m1.position(), m2.position());

    ASSERT_TRUE(Tap(kAlignToM1));
    EXPECT_TRUE(Within(60s, [&] { return m2.position() == m1.position() && m2.velocity() == 0; }))
        << "motor 2 at " << m2.position() << ", motor 1 at " << m1.position();
    EXPECT_EQ(m1.position(), m1After);
    EXPECT_EQ(EndProgram(), 0);
}

INSTANTIATE_TEST_SUITE_P(Models, LinkedZRun, ::testing::Values(12), ModelName);

}  // namespace
