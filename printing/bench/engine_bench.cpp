// Throughput of the print engine's head-data conversion in source pixels per second, beside memcpy of
// the same bytes in the same run: one row conversion (mode 'C') per iteration, walking through one
// swathe's lines (20 MB, beyond the caches) as a worker does, on one thread and on every core; and whole
// jobs through the engine with one worker and with all (eight head rows, so that every worker has a head).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include "frameworklib/parms/zrf_parm.h"
#include "machine/parms/parameter_catalogue.h"
#include "oslayer/time/clock.h"
#include "printing/bench/bench_printer.h"
#include "printing/engine/head_data.h"
#include "printing/engine/print_engine.h"

namespace {

constexpr int kWidth = 16384;  // pixels of a line: 69 cm at 600 dpi
constexpr int kLevelsIndex = 7;

struct ModeC {
    ModeC() : lists(0) {
        lists.Build({0, false, false, 1}, {});
        printjob::JobSettings s;
        s.printWidth = 1000;
        printjob::JobRequest r;
        r.width = kWidth, r.height = 1000, r.xResolution = 600, r.yResolution = 600, r.passes = 2;
        r.levelsIndex = kLevelsIndex;
        int sub = 0;
        printjob::SetUpJob(r, s, lists, g, sub);
        conversion = std::make_unique<printjob::Conversion>(g);
        std::mt19937 random(7);
        ring.resize(static_cast<size_t>(g.bytesPerLine) * kRingLines);
        for (uint8_t& b : ring) b = static_cast<uint8_t>((random() % 8) << 4 | random() % 8);
        line.assign(ring.begin(), ring.begin() + g.bytesPerLine);
    }
    // One swathe's lines, as the workers read them from the line ring.
    std::span<const uint8_t> Line(size_t n) const {
        return std::span<const uint8_t>(ring).subspan(n % kRingLines * static_cast<size_t>(g.bytesPerLine),
                                                      static_cast<size_t>(g.bytesPerLine));
    }
    static constexpr size_t kRingLines = 2558;
    std::vector<uint8_t> ring;
    printmode::PrintModeLists lists;
    printjob::JobGeometry g;
    std::unique_ptr<printjob::Conversion> conversion;
    std::vector<uint8_t> line;
};

const ModeC& Mode() {
    static const ModeC mode;
    return mode;
}

constexpr size_t kSourceBytes = kWidth / 2;  // 4-bit pixels

void BM_ConvertRow(benchmark::State& state) {
    const ModeC& m = Mode();
    std::vector<uint8_t> out(m.conversion->RowBytes() * ModeC::kRingLines);
    const size_t rowBytes = m.conversion->RowBytes();
    size_t n = static_cast<size_t>(state.thread_index()) * 97;
    for (auto _ : state) {
        const size_t slot = n++ % ModeC::kRingLines;
        m.conversion->ConvertRow(m.Line(slot), {}, static_cast<int>(slot & 1), 0,
                                 std::span(out).subspan(slot * rowBytes, rowBytes));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSourceBytes));
}

void BM_Memcpy(benchmark::State& state) {
    const ModeC& m = Mode();
    std::vector<uint8_t> out(kSourceBytes * ModeC::kRingLines);
    size_t n = static_cast<size_t>(state.thread_index()) * 97;
    for (auto _ : state) {
        const size_t slot = n++ % ModeC::kRingLines;
        std::memcpy(out.data() + slot * kSourceBytes, m.Line(slot).data(), kSourceBytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSourceBytes));
}

// Whole jobs of mode 'C' through the engine: every head row's lines go in, every swathe comes out.
void BM_EngineJob(benchmark::State& state) {
    const int workers = static_cast<int>(state.range(0));
    bench::Printer printer("engine_bench");
    PrintEngineOptions options;
    options.workers = workers;
    PrintEngine engine(printer.host, options);
    const int height = 20000;
    const ModeC& m = Mode();
    for (auto _ : state) {
        PrintJobInfo job;
        job.request = {kWidth, height, 600, 600, 2, 0, 0, 0, kLevelsIndex, {0, 1, 2, 3}, 4};
        engine.StartPrintJob(job);
        for (int y = 0; y < height; ++y) {
            for (int c = 0; c < 8; ++c)
                std::memcpy(engine.GetLineBuffer(c).data(), m.line.data(), kSourceBytes);
            engine.SubmitLine();
        }
        engine.EndPrintJob();
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * height * 8);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSourceBytes) * height * 8);
}

const int kCores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

BENCHMARK(BM_ConvertRow)->Threads(1)->Threads(kCores)->UseRealTime();
BENCHMARK(BM_Memcpy)->Threads(1)->Threads(kCores)->UseRealTime();
BENCHMARK(BM_EngineJob)->Arg(1)->Arg(std::min(kCores, 8))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
