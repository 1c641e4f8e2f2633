// Throughput of the application log beside spdlog's asynchronous logger: 4 threads post the same lines
// while the writer thread writes them to a file in a temporary folder. items_per_second counts the
// lines that reached the files, not the posts; "posted" and "lost" (posts that never reached a file)
// are totals of the run. Every run has its own log and folder (a private temporary name), which the
// run removes at its end. spdlog's logger has its default queue of 8192 lines, one writer thread, and
// blocks a poster while its queue is full, where ours drops the line and counts it lost.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "frameworklib/log/zrf_log.h"

namespace {

constexpr int kThreads = 4;
// Per thread: the lines of a run stay far below the 100 MiB the log keeps in its folder.
constexpr benchmark::IterationCount kPostsPerThread = 250'000;

std::filesystem::path benchFolder;
std::unique_ptr<ZRFlog> benchLog;
int benchSource = 0;

std::shared_ptr<spdlog::logger> spdLogger;

void MakeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zrf_log_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    benchFolder = pattern;
}

void StartLog(const benchmark::State&) {
    MakeFolder();
    ZRFlog::Options options;
    options.folder = benchFolder;
    benchLog = std::make_unique<ZRFlog>(options);
    benchLog->OpenFile(false);
    benchSource = RegisterLogSource(benchLog.get(), "Bench");
}

void RemoveLog(const benchmark::State&) {
    benchLog.reset();
    std::filesystem::remove_all(benchFolder);
}

// The same time stamp and source columns as our lines: "HH:MM:SS.mmm Bench: text", CRLF ended.
void StartSpdlog(const benchmark::State&) {
    MakeFolder();
    spdlog::init_thread_pool(8192, 1);
    auto sink =
        std::make_shared<spdlog::sinks::basic_file_sink_mt>((benchFolder / "spdlog.log").string(), true);
    spdLogger = std::make_shared<spdlog::async_logger>("Bench", sink, spdlog::thread_pool(),
                                                       spdlog::async_overflow_policy::block);
    spdLogger->set_pattern("%H:%M:%S.%e %n: %v\r", spdlog::pattern_time_type::local);
}

void RemoveSpdlog(const benchmark::State&) {
    spdLogger.reset();
    spdlog::shutdown();
    std::filesystem::remove_all(benchFolder);
}

// Posted messages in the folder's log files: every line but the roll-over marks (which end a file
// without a line end) and the writer's own lines that count lost messages.
uint64_t LinesOnDisk() {
    uint64_t lines = 0;
    for (const auto& file : std::filesystem::directory_iterator(benchFolder)) {
        if (file.path().extension() != ".log") continue;
        std::ifstream in(file.path(), std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line.back() != '\r') continue;
            if (line.find(" messages lost: more than ") == std::string::npos) ++lines;
        }
    }
    return lines;
}

void BM_LogLinesOnDisk(benchmark::State& state) {
    ZRFlog& log = *benchLog;
    const int source = benchSource;
    int64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(LogPrintf(&log, source, "thread %d message %lld value %.3f",
                                           state.thread_index(), static_cast<long long>(i),
                                           0.5 * static_cast<double>(i)));
        ++i;
    }
    if (state.thread_index() != 0) return;
    // Every thread has ended its timed loop here: what is in the files now reached them in time.
    const uint64_t reached = LinesOnDisk();
    const uint32_t posted = log.Posted();
    log.Flush();
    state.SetItemsProcessed(static_cast<int64_t>(reached));
    state.counters["posted"] = posted;
    state.counters["lost"] = static_cast<double>(posted - LinesOnDisk());
}

BENCHMARK(BM_LogLinesOnDisk)
    ->Threads(kThreads)
    ->Iterations(kPostsPerThread)
    ->UseRealTime()
    ->Setup(StartLog)
    ->Teardown(RemoveLog);

void BM_SpdlogAsyncLinesOnDisk(benchmark::State& state) {
    spdlog::logger& log = *spdLogger;  // shared by the threads, as our log is
    int64_t i = 0;
    for (auto _ : state) {
        log.info("thread {} message {} value {:.3f}", state.thread_index(), static_cast<long long>(i),
                 0.5 * static_cast<double>(i));
        ++i;
    }
    if (state.thread_index() != 0) return;
    // Its posters block while the queue is full: no line is lost, and none is counted here.
    state.SetItemsProcessed(static_cast<int64_t>(LinesOnDisk()));
    state.counters["posted"] = static_cast<double>(kPostsPerThread * kThreads);
}

BENCHMARK(BM_SpdlogAsyncLinesOnDisk)
    ->Threads(kThreads)
    ->Iterations(kPostsPerThread)
    ->UseRealTime()
    ->Setup(StartSpdlog)
    ->Teardown(RemoveSpdlog);

}  // namespace

BENCHMARK_MAIN();
