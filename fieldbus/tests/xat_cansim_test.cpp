// The IXXAT side end to end: the program's CANopen master library in this process, three simulated
// nodes in cansim processes, all on one virtual bus through the hub.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fieldbus/access/fieldbus_errors.h"
#include "fieldbus/tests/xat_fixture.h"
#include "oslayer/can/hub.h"
#include "simulators/tests/cansim_process.h"

namespace {

// The nodes in the cansim processes run on real time, the library on bus time, which stands still
// unless the test moves it. The rewind's heartbeat is the one supervision that a move of bus time can
// end; the other two are guarded with a life time (4 minutes of bus time) that the test never reaches.
constexpr int kFeed = 11;    // guarding
constexpr int kRewind = 12;  // heartbeat; the node that goes silent
constexpr int kWinder = 13;  // guarding, reset at connect
constexpr int32_t kLongGuardTimeMs = 60'000;

class XatCansim : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() / ("koa-xat-sim-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        hub = std::make_unique<os::can::Hub>((folder / "bus").string());
        setenv("KOA_CAN_HUB", hub->path().c_str(), 1);
        unsetenv("KOA_CAN_ADAPTERS");
        for (auto [node, name] : {std::pair{kFeed, "Feed"}, {kRewind, "Rewind"}, {kWinder, "Winder"}})
            std::ofstream(NodeFile(node)) << EchoNodeDescription(node, name);
    }
    void TearDown() override {
        unsetenv("KOA_CAN_HUB");
        std::filesystem::remove_all(folder);
    }
    std::string NodeFile(int node) const {
        return (folder / ("node" + std::to_string(node) + ".txt")).string();
    }
    std::unique_ptr<Cansim> StartCansim(std::vector<int> nodes) {
        std::vector<std::string> args{"--hub", hub->path()};
        for (int node : nodes) {
            args.push_back("--node");
            args.push_back(NodeFile(node));
        }
        auto sim = std::make_unique<Cansim>(args);
        EXPECT_TRUE(sim->waitLine("cansim: ready"));
        return sim;
    }

    std::filesystem::path folder;
    std::unique_ptr<os::can::Hub> hub;
};

// Runs PDO cycles: each device sends a new value every cycle, its node echoes it, and every 100th
// cycle the node's own copy is read back by SDO.
testing::AssertionResult Exchange(ACC_MANAGER& manager, std::vector<EchoDevice*> devices, int cycles) {
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        for (EchoDevice* d : devices)
            d->out = uint64_t{d->device->node} << 56 | uint64_t(cycle) * 0x9E3779B1u;
        if (!manager.SendPDOs()) return testing::AssertionFailure() << "send failed in cycle " << cycle;
        if (!WaitForEchoes(manager, devices))
            return testing::AssertionFailure() << "no echo in cycle " << cycle;
        if (cycle % 100 != 0) continue;
        for (EchoDevice* d : devices) {
            uint64_t held = 0;
            if (d->device->ReadObject(0x2000, 0, 8, &held, nullptr) != 8 || held != d->out)
                return testing::AssertionFailure() << "node " << int(d->device->node) << " holds " << held;
        }
    }
    return testing::AssertionSuccess();
}

}  // namespace

TEST_F(XatCansim, ThreeNodesExchangePdosAndASilencedNodeIsReconnectedAfterItsRestart) {
    auto feedAndWinder = StartCansim({kFeed, kWinder});
    auto rewindSim = StartCansim({kRewind});

    CopLibraryFile library(6);
    BusTime busTime;
    LibraryClock libraryClock(library, busTime.clock);
    os::TestClock clock;
    auto manager = std::make_unique<ACC_MANAGER>(ACC_MANAGER::Options{&clock});
    manager->guardTime = kLongGuardTimeMs;
    IxxatOptions options;
    options.programPath = ProgramForVersion(6);
    options.noGuarding = false;
    options.boardDialog = false;
    InstallIxxatAccess(*manager, options);
    EchoDevice feed, rewind, winder;
    feed.Create(*manager, "Feed", kFeed, kNodeGuarding);
    rewind.Create(*manager, "Rewind", kRewind, kNodeHeartbeat);
    winder.Create(*manager, "Winder", kWinder, kNodeGuarding | kNodeResetAtConnect);
    const std::vector<EchoDevice*> all{&feed, &rewind, &winder};

    ASSERT_TRUE(manager->Connect({})) << manager->LastError().code;
    ASSERT_TRUE(Exchange(*manager, all, 1000));
    EXPECT_EQ(manager->LastErrorCode(), 0);

    // The rewind's node goes silent: its loss is kept and the whole line is disconnected.
    rewindSim->stop();
    ASSERT_TRUE(busTime.PassUntil([&] { return manager->LastErrorCode() != 0; }, std::chrono::seconds(200)));
    const AccError error = manager->LastError();
    EXPECT_EQ(error.code, kErrHeartbeat);  // the library reports the heartbeat as lost
    EXPECT_EQ(error.value2, kRewind);
    EXPECT_TRUE(Eventually(
        [&] { return !feed.device->connected && !rewind.device->connected && !winder.device->connected; }));
    EXPECT_FALSE(manager->ResetError());
    EXPECT_FALSE(manager->ReceivePDOs());

    // After the node's restart the manager reconnects every node.
    rewindSim = StartCansim({kRewind});
    ASSERT_TRUE(manager->Connect({})) << manager->LastError().code;
    EXPECT_TRUE(feed.device->connected && rewind.device->connected && winder.device->connected);
    EXPECT_TRUE(Exchange(*manager, all, 200));
    EXPECT_EQ(manager->LastErrorCode(), 0);
    manager.reset();
}
