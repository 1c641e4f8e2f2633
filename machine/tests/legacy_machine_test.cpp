// A model 3 machine on simulated legacy boards that share a CAN hub with the flasher program: the
// machine start brings the motion board to the newer firmware file with the real flasher, reconnects,
// and the machine initialises; a board error raises its axis error and the reset handshake clears it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "devices/tests/can_driver_fixture.h"
#include "machine/model/plotter.h"
#include "machine/units/legacy_motion.h"
#include "machine/units/legacy_units.h"
#include "oslayer/can/hub.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"
#include "simulators/canopen/legacy_board.h"

namespace fs = std::filesystem;

namespace {

namespace bits = sim::legacy;

// The hub of the test, named to the programs it starts, for the life of the fixture.
class HubScope {
  public:
    HubScope() : dir_(MakeDir()), hub_(dir_ + "/bus") {
        EXPECT_EQ(setenv(os::can::kHubEnvironment, hub_.path().c_str(), 1), 0);
    }
    ~HubScope() {
        unsetenv(os::can::kHubEnvironment);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    os::can::Bus& bus() { return hub_.bus(); }

  private:
    static std::string MakeDir() {
        char dir[] = "/tmp/koa-legacy-machine-XXXXXX";
        return mkdtemp(dir) != nullptr ? dir : "/tmp";
    }
    std::string dir_;
    os::can::Hub hub_;
};

sim::LegacyBoardOptions Board(sim::LegacyKind kind, uint8_t node, uint16_t version) {
    sim::LegacyBoardOptions o;
    o.kind = kind;
    o.node = node;
    o.version = version;
    // The boards run on real time and the cycle samples their bits once a pass: a run long beside a
    // cycle of a loaded machine, so that the cycle sees each busy bit.
    o.busyDelay = std::chrono::milliseconds(1);
    o.runTime = std::chrono::milliseconds(50);
    o.bootloader.announcePeriod = std::chrono::milliseconds(50);
    return o;
}

struct LegacyMachineTest : ::testing::Test {
    LegacyMachineTest() {
        IxxatOptions options;
        options.programPath = ProgramForVersion(4);
        options.noGuarding = true;
        options.boardDialog = false;
        InstallIxxatAccess(manager, options);
        plotter.progress = [this](const char* text) { progress.emplace_back(text); };
        host.add(motionBoard);
        host.add(inkBoard);
        host.start();
    }
    ~LegacyMachineTest() override {
        manager.Disconnect();
        host.stop();
        plotter.ReleaseDrivers();
    }
    // The machine start's connect: again while a device asks for a restart, three times at most.
    bool Connect() {
        for (int attempt = 1; attempt <= 3; ++attempt) {
            if (manager.Connect([this](const char* text) { plotter.ShowProgress(text); })) return true;
            if (manager.LastErrorCode() != 400) return false;
        }
        return false;
    }
    // Cycles until the condition holds (bounded). The boards run on real time: each cycle waits until they
    // have run once after it, so that the cycles' simulated time never outruns them.
    template <typename Condition>
    bool Until(Condition&& condition, int limit = 20000) {
        for (int k = 0; k < limit; ++k) {
            if (!plotter.RunCycle()) return false;
            if (!host.waitTicked(os::Clock::system().now(), std::chrono::seconds(30))) return false;
            if (condition()) return true;
        }
        return false;
    }
    bool Idle(int axis, AxisFlag flag) {
        return motion->Flag(axis, flag) == 0 && motion->axes[static_cast<size_t>(axis)].completion.isSet();
    }

    WorkFolder folder{"legacy_machine"};
    HubScope hub;
    CopLibraryFile library{4};
    os::TestClock clock{true};
    dev::PerfClockScope perfClock{clock};
    os::TestClock busClock{false};
    LibraryClock libraryClock{library, busClock};
    ACC_MANAGER manager{ACC_MANAGER::Options{&clock}};
    RecordingApp app;
    PLOTTER plotter{ZRFauto::Options{&clock, &manager, false}};
    std::shared_ptr<sim::LegacyBoard> motionBoard =
        std::make_shared<sim::LegacyBoard>(Board(sim::LegacyKind::Motion, 103, 307));
    std::shared_ptr<sim::LegacyBoard> inkBoard =
        std::make_shared<sim::LegacyBoard>(Board(sim::LegacyKind::InkSupply, 104, 251));
    sim::NodeHost host{hub.bus().attach()};
    std::vector<std::string> progress;
    Legacy_Motion_PLC* motion = nullptr;
};

// The records, one a line, for a failure message.
std::string Listed(const std::vector<ErrorRecord>& records) {
    std::string text;
    for (const ErrorRecord& r : records)
        text += std::to_string(r.code) + " axis " + std::to_string(r.axis) + " " + std::to_string(r.sub1) +
                "/" + std::to_string(r.sub2) + " " + r.text + "\n";
    return text;
}

TEST_F(LegacyMachineTest, AModel3MachineUpdatesItsMotionBoardAndInitialises) {
    fs::create_directories("Updates");
    ASSERT_EQ(os::runProgram({"srec_cat", "-generate", "0", "2", "-repeat-data", "1", "52", "-generate", "2",
                              "0x400", "-repeat-data", "0xA5", "-o", "Updates/Motion3step2-308.mhx",
                              "-motorola", "-line-termination", "crlf", "-execution-start-address", "0"},
                             std::chrono::seconds(60)),
              0);
    plotter.modelId = 3;
    LegacySetupOptions options;
    options.manager = &manager;
    options.flasher.program = koa_test::Built("TarvoFlash");
    options.flasher.clock = &clock;  // the pause after the flasher passes at once
    plotter.SetupLegacyUnits(options);
    motion = dynamic_cast<Legacy_Motion_PLC*>(plotter.legacyMotionDrv);
    ASSERT_NE(motion, nullptr);

    // The start-up finds version 308 for a board that runs 307: the flasher loads it, the fieldbus
    // connects again and finds the new version.
    ASSERT_TRUE(Connect()) << manager.LastErrorCode();
    EXPECT_EQ(motionBoard->imagesTaken(), 1);
    EXPECT_EQ(motionBoard->version(), 308);
    EXPECT_EQ(motion->Version(), "KTB801 V3.08");
    EXPECT_EQ(plotter.legacyInkDrv->Version(), "KTB801 V2.51");
    const auto has = [&](const std::string& line) {
        return std::find(progress.begin(), progress.end(), line) != progress.end();
    };
    EXPECT_TRUE(has("Updating motion unit... 1%"));
    EXPECT_TRUE(has("Update done: reconnecting..."));
    EXPECT_TRUE(motionBoard->inApplication());
    plotter.PrepareLoop();

    // Initialisation: X and Z home, the wiper cycle, the capping opened and closed again.
    motion->Home(Legacy_Motion_PLC::kAxisX, kKeep, kKeep);
    motion->Home(Legacy_Motion_PLC::kAxisZ, kKeep, kKeep);
    ASSERT_TRUE(Until([&] { return Idle(0, kFlagHome) && Idle(2, kFlagHome); }));
    ASSERT_TRUE(
        Until([&] { return motion->axes[0].status[kStRefDone] && motion->axes[2].status[kStRefDone]; }));
    plotter.wiperReadyEvent->reset();
    plotter.wiper.WipingRequest = 1;
    ASSERT_TRUE(Until([&] { return plotter.wiper.WipingRequest == 0; }));
    EXPECT_TRUE(plotter.wiperReadyEvent->isSet());
    plotter.legacy.LegacyCappingOpenRequest = 1;
    ASSERT_TRUE(Until([&] { return static_cast<bool>(plotter.legacy.CappingOpenInput); }));
    plotter.legacy.LegacyCappingOpenRequest = 0;
    ASSERT_TRUE(Until([&] { return static_cast<bool>(plotter.legacy.CappingClosedInput); }));
    EXPECT_TRUE(app.Records().empty()) << Listed(app.Records());

    // A board error of the belt: its axis error, then the reset handshake clears the board.
    motionBoard->raiseError(206);
    ASSERT_TRUE(Until([&] { return plotter.legacy.motionErrorPending != 0; }));
    ASSERT_TRUE(Until([&] { return plotter.legacy.motionErrorPending == 0; }));
    EXPECT_EQ(motionBoard->resetPulses(), 1);
    EXPECT_FALSE(motionBoard->sentBit(bits::kErrorFlag));
    const std::vector<ErrorRecord> records = app.Records();
    ASSERT_EQ(records.size(), 1u) << Listed(records);
    EXPECT_EQ(records[0].code, 500);
    EXPECT_EQ(records[0].unit, 103);
    EXPECT_EQ(records[0].axis, 1);
    EXPECT_EQ(records[0].sub1, 206);
    EXPECT_NE(records[0].text.find("timeout"), std::string::npos) << records[0].text;
}

}  // namespace
