// Throughput of the virtual CAN bus: frames per second through the hub from another station, and
// SDO expedited round trips per second between the master and a simulated node, each beside what
// a 1 Mbit/s bus could carry at most (counter "bus_limit_per_s").
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "oslayer/can/copmaster.h"
#include "oslayer/can/hub.h"
#include "simulators/canopen/canopen_node.h"

namespace {

constexpr uint32_t kBitRate = 1'000'000;

double busLimit(uint32_t bitsPerItem) {
    return static_cast<double>(kBitRate) / bitsPerItem;
}

void FramesThroughHub(benchmark::State& state) {
    char tmpl[] = "/tmp/koa-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    {
        os::can::Hub hub(dir + "/bus");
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
        state.counters["bus_limit_per_s"] = busLimit(os::can::frameBits(frame));
    }
    rmdir(dir.c_str());
}
BENCHMARK(FramesThroughHub)->UseRealTime()->Unit(benchmark::kMillisecond);

void SdoExpeditedRoundTrips(benchmark::State& state) {
    os::can::Bus bus;
    auto description = sim::parseNodeDescription("node 5\nobject 0x2001 0 u32 rw 0\n");
    auto node = std::make_shared<sim::CanopenNode>(*description.description);
    sim::NodeHost host(bus.attach());
    host.add(node);
    host.start();
    os::can::cop::Master master;
    uint16_t board = 0;
    master.initBoard(&board, bus.attach());
    master.initInterface(board, 0, 0, 0);
    uint8_t value[4] = {1, 2, 3, 4};
    for (auto _ : state)
        if (master.writeSdo(board, 5, 0x2001, 0, value, 4, nullptr) != os::can::cop::kOk)
            state.SkipWithError("SDO failed");
    state.counters["round_trips_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Request and answer: two 8-byte frames on the wire.
    state.counters["bus_limit_per_s"] =
        busLimit(2 * os::can::frameBits(os::can::makeFrame(0x605, {0, 0, 0, 0, 0, 0, 0, 0})));
}
BENCHMARK(SdoExpeditedRoundTrips)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
