// The fieldbus steps of one automation cycle, ReceivePDOs and SendPDOs, over 32 devices with 8 PDOs
// each in both directions: in ns per cycle. Run under valgrind --tool=massif, or read the
// "allocations" counter, to see that a cycle allocates nothing.
#include <benchmark/benchmark.h>

#include "fieldbus/tests/counting_allocator.h"
#include "fieldbus/tests/cycle_fixture.h"

namespace {

// Every PDO changes in every cycle: each cycle drains 7 ring values and 1 direct value per device and
// sends 8 TxPDOs per device.
void BM_CycleEverythingChanges(benchmark::State& state) {
    CycleFixture bus;
    uint64_t value = 0;
    allocationCount = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bus.Feed(++value);
        state.ResumeTiming();
        countingAllocations = true;
        benchmark::DoNotOptimize(bus.Cycle());
        countingAllocations = false;
    }
    state.counters["allocations"] = static_cast<double>(allocationCount.load());
}
BENCHMARK(BM_CycleEverythingChanges);

// The steady state: nothing arrives and nothing changes.
void BM_CycleNothingChanges(benchmark::State& state) {
    CycleFixture bus;
    bus.Cycle();
    allocationCount = 0;
    countingAllocations = true;
    for (auto _ : state) benchmark::DoNotOptimize(bus.Cycle());
    countingAllocations = false;
    state.counters["allocations"] = static_cast<double>(allocationCount.load());
}
BENCHMARK(BM_CycleNothingChanges);

// A receiver storing one value (ring write and receive event).
void BM_StoreRxPdo(benchmark::State& state) {
    CycleFixture bus;
    uint64_t value = 0;
    FakeDevice* device = bus.devices[0];
    for (auto _ : state) {
        device->StoreRxPdo(0, ++value);
        device->ringRead.store(device->ringWrite.load());
    }
}
BENCHMARK(BM_StoreRxPdo);

}  // namespace

BENCHMARK_MAIN();
