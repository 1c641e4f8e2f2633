// Throughput of the virtual CAN bus: frames per second through the hub from another station, and
// SDO expedited round trips per second between the master and a simulated node, in this process and
// through the hub to a node in a cansim process of its own; each beside what a 1 Mbit/s bus could
// carry at most with the longest stuffing (counter "bus_limit_per_s").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "oslayer/can/copmaster.h"
#include "oslayer/can/hub.h"
#include "oslayer/tests/test_paths.h"
#include "simulators/canopen/canopen_node.h"

extern char** environ;

namespace {

constexpr uint32_t kBitRate = 1'000'000;

// Items per second a bus of kBitRate carries at most when each takes these frames.
double busLimit(std::initializer_list<os::can::Frame> frames) {
    uint32_t bits = 0;
    for (const auto& f : frames) bits += os::can::frameBits(f) + os::can::maxStuffBits(f);
    return static_cast<double>(kBitRate) / bits;
}

const os::can::Frame kSdoFrame = os::can::makeFrame(0x605, {0, 0, 0, 0, 0, 0, 0, 0});
constexpr const char* kSdoNode = "node 5\nobject 0x2001 0 u32 rw 0\n";

// A private folder, removed at the end.
struct TempDir {
    TempDir() {
        char tmpl[] = "/tmp/koa-bench-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string path;
};

void FramesThroughHub(benchmark::State& state) {
    TempDir dir;
    os::can::Hub hub(dir.path + "/bus");
    auto sender = os::can::connectHub(hub.path());
    auto receiver = hub.bus().attach();
    const auto frame = os::can::makeFrame(0x181, {1, 2, 3, 4, 5, 6, 7, 8});
    constexpr int kBatch = 1000;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) sender->send(frame);
        for (int i = 0; i < kBatch; ++i)
            if (!receiver->receive(std::chrono::seconds(5))) state.SkipWithError("frame lost");
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBatch, benchmark::Counter::kIsRate);
    state.counters["bus_limit_per_s"] = busLimit({frame});
}
BENCHMARK(FramesThroughHub)->UseRealTime()->Unit(benchmark::kMillisecond);

void RunSdoRoundTrips(benchmark::State& state, std::unique_ptr<os::can::Channel> channel) {
    os::can::cop::Master master;
    uint16_t board = 0;
    master.initBoard(&board, std::move(channel));
    master.initInterface(board, 0, 0, 0);
    uint8_t value[4] = {1, 2, 3, 4};
    for (auto _ : state)
        if (master.writeSdo(board, 5, 0x2001, 0, value, 4, nullptr) != os::can::cop::kOk)
            state.SkipWithError("SDO failed");
    state.counters["round_trips_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Request and answer: two 8-byte frames on the wire.
    state.counters["bus_limit_per_s"] = busLimit({kSdoFrame, kSdoFrame});
}

void SdoExpeditedRoundTrips(benchmark::State& state) {
    os::can::Bus bus;
    auto description = sim::parseNodeDescription(kSdoNode);
    auto node = std::make_shared<sim::CanopenNode>(*description.description);
    sim::NodeHost host(bus.attach());
    host.add(node);
    host.start();
    RunSdoRoundTrips(state, bus.attach());
}
BENCHMARK(SdoExpeditedRoundTrips)->UseRealTime();

// The node in a cansim process on the hub of this one.
void SdoRoundTripsThroughHubToNodeProcess(benchmark::State& state) {
    TempDir dir;
    os::can::Hub hub(dir.path + "/bus");
    const std::string nodeFile = dir.path + "/node.txt";
    std::ofstream(nodeFile) << kSdoNode;
    std::string args[] = {koa_test::Built("cansim"), "--hub", hub.path(), "--node", nodeFile};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(), nullptr};
    posix_spawn_file_actions_t quiet;  // its "ready" line is not the benchmark's output
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &quiet, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) {
        state.SkipWithError("cansim not started");
        return;
    }
    for (int i = 0; i < 3000 && hub.clientCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (hub.clientCount() == 0) state.SkipWithError("cansim not on the hub");
    if (auto channel = os::can::connectHub(hub.path()); channel && hub.clientCount() > 0)
        RunSdoRoundTrips(state, std::move(channel));
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}
BENCHMARK(SdoRoundTripsThroughHubToNodeProcess)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
