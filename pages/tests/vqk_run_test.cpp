// KOAfw as model 12 (MiniVesto) and model 13 (VQK'20) against the simulated machine behind its gateway
// (simulators/machines/vqk_machine.h): machine control builds the whole tree and starts the loop; the
// keypad's unwinder keys make the unwinder search its direction against the lower sensor and then hold
// the media in torque mode; an opening cover halts the machine (the unwinder drops its torque until the
// cover is closed again) and puts it into local mode.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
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
#include "oslayer/net/tcp.h"
#include "oslayer/process/spawn.h"
#include "program_run.h"
#include "simulators/canopen/cia402_drive.h"
#include "simulators/canopen/ktb238_model.h"
#include "simulators/machines/vqk_machine.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using namespace program_run;

// The machine's device switches, its safety controller's version and its drive configuration files.
const std::string kMachine = KOA_SOURCE_DIR "/simulators/machines/vqk";
constexpr uint16_t kGatewayCommandPort = 50000;
constexpr int kRightDoor = 11;
constexpr int8_t kProfileTorque = 4;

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
        if (program_ && !program_->wait(0ms)) program_->kill();
        if (machine_) machine_->stop();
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
        std::error_code error;
        program_ = os::ChildProcess::start(
            {KOA_BINARY_DIR "/pages/KOAfw", GetParam() == 12 ? "-vqkR8" : "-vqk4", "-no_heads"}, error);
        unsetenv("KOA_NET_PORT_OFFSET");
        EXPECT_TRUE(program_) << error.message();
        return program_.has_value();
    }
    std::optional<int> EndProgram() {
        if (!program_) return std::nullopt;
        kill(program_->pid(), SIGTERM);
        return program_->wait(60s);
    }
    // The unwinder's drive in "operation enabled".
    bool UnwinderEnabled() { return (machine_->unwinder().statusWord() & 0x6F) == 0x27; }
    int8_t UnwinderMode() { return static_cast<int8_t>(Integer(machine_->unwinder().value(0x6061, 0))); }

    WorkFolder folder_{"vqk_run"};
    std::optional<net_test::PortRangeLease> ports_;
    int offset_ = 0;
    std::optional<sim::VqkMachine> machine_;
    std::optional<os::ChildProcess> program_;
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

INSTANTIATE_TEST_SUITE_P(Models, VqkRun, ::testing::Values(13, 12),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 12 ? std::string("MiniVesto") : std::string("Vqk20");
                         });

}  // namespace
