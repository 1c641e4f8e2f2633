// Posting speed of the application log: LogPrintf from 4 threads, in messages per second
// (items_per_second). The writer thread runs and writes to a file in a temporary folder meanwhile.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "frameworklib/log/zrf_log.h"

namespace {

std::filesystem::path BenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zrf_log_bench_XXXXXX").string();
    return mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path("zrf_log_bench");
}

ZRFlog& BenchLog() {
    static const std::unique_ptr<ZRFlog> log = [] {
        ZRFlog::Options options;
        options.folder = BenchFolder();
        auto created = std::make_unique<ZRFlog>(options);
        created->OpenFile(false);
        return created;
    }();
    return *log;
}

void BM_LogPrintf(benchmark::State& state) {
    ZRFlog& log = BenchLog();
    static const int source = RegisterLogSource(&log, "Bench");
    int64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(LogPrintf(&log, source, "thread %d message %lld value %.3f",
                                           state.thread_index(), static_cast<long long>(i),
                                           0.5 * static_cast<double>(i)));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) log.Flush();
}

BENCHMARK(BM_LogPrintf)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
