// Throughput of the print engine's head-data conversion in source bytes per second, beside memcpy of the
// same lines in the same run. The row benchmarks convert one ring line (mode 'C') per iteration, walking
// through one swathe's lines (20 MB, beyond the caches) into a shared section as a worker does: one kept
// from swathe to swathe as the engine keeps them, and, for comparison, a fresh one per swathe. The job
// benchmarks send whole jobs through the engine (eight head rows, so that every worker has a head) with 1,
// 2, 4 and 8 workers, and time the job's start and end. One thread feeds a job's lines, as the data port
// does: a two-pass job converts each line twice, about as fast as the feeding thread copies it once, so
// from two workers on it runs at the feeding thread's speed; a four-pass job ('C2') converts each line
// four times. No job runs faster than the thread that feeds it, so a job's speed-up over one worker is
// bounded by its one-worker time over the feeding thread's own time (printed below as "whole job / the
// feeding thread's own time"), whatever memcpy's own speed-up on as many threads.
//
// Both sides are set alike: memcpy and the job's feeding thread copy the same lines (a ring of 2558
// different lines, 20 MB, beyond the caches) into rings as large as the engine's, and every thread of
// the benchmark runs at the engine workers' priority (nice 5). A job's fixed cost (its start, and its
// end without lines waiting: the time of a one-line job) is shown apart from the conversion. Three
// rounds, the order alternated (the engine's benchmarks first, then memcpy; then the other way); the
// output ends with the medians of the rounds' ratios: the whole two-pass job with one worker over
// memcpy on one thread, and the four-pass jobs' speed-up at 2, 4 and 8 workers over memcpy's own at
// as many threads.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "oslayer/bench/rounds.h"
#include "oslayer/fs/shared_section.h"
#include "printing/bench/bench_printer.h"
#include "printing/engine/head_data.h"
#include "printing/engine/print_engine.h"
#include "printing/engine/section_pool.h"

namespace {

constexpr int kWidth = 16384;  // pixels of a line: 69 cm at 600 dpi
constexpr int kLevelsIndex = 7;
constexpr size_t kSourceBytes = kWidth / 2;  // 4-bit pixels
constexpr int kHeadRows = 8;                 // the lines of one line of the job, one per head row
const std::vector<long> kWorkers{1, 2, 4, 8};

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
};

const ModeC& Mode() {
    static const ModeC mode;
    return mode;
}

void SetRates(benchmark::State& state, int64_t lines) {
    state.SetItemsProcessed(lines * kWidth);
    state.SetBytesProcessed(lines * static_cast<int64_t>(kSourceBytes));
}

// Row conversion into the sections of one swathe after another, each thread its own head. `fresh`: a new
// section per swathe (the first touch of its pages included); else kept sections, renamed per swathe.
void ConvertRows(benchmark::State& state, bool fresh) {
    static printjob::SectionPool pool;
    const ModeC& m = Mode();
    const size_t rowBytes = m.conversion->RowBytes();
    const size_t size = rowBytes * ModeC::kRingLines;
    const int head = state.thread_index();
    int swathe = 0;
    std::unique_ptr<os::SharedSection> section;
    os::SharedSection::Failure failure;
    size_t n = 0;
    for (auto _ : state) {
        const size_t slot = n++ % ModeC::kRingLines;
        if (slot == 0) {
            if (!fresh) pool.Give(head, 0, std::move(section));
            section.reset();
            const std::string name = "KFWSW:" + std::to_string(head) + "-0-" + std::to_string(swathe++);
            section = fresh ? os::SharedSection::Create(name, size, failure)
                            : pool.Take(head, 0, name, size, failure);
            if (!section) {
                state.SkipWithError("no section");
                break;
            }
        }
        m.conversion->ConvertRow(m.Line(slot), {}, static_cast<int>(slot & 1), 0,
                                 section->View().subspan(slot * rowBytes, rowBytes));
        benchmark::ClobberMemory();
    }
    if (!fresh) pool.Give(head, 0, std::move(section));
    SetRates(state, state.iterations());
}

void BM_ConvertRow(benchmark::State& state) {
    ConvertRows(state, false);
}
void BM_ConvertRowFreshSection(benchmark::State& state) {
    ConvertRows(state, true);
}

// The feeding thread's copy of the same lines as a job gives them (line n of the job's line ring for the
// n-th line of the job, as RunJob takes them): each line into the ring of its head row, eight rings as
// large as the engine's, written before the timing (a copy into fresh pages would
// time the kernel's page clearing, and a smaller destination would stay in the processor's caches, which
// a job's lines do not).
void BM_Memcpy(benchmark::State& state) {
    const ModeC& m = Mode();
    constexpr size_t kRows = kHeadRows;
    static std::vector<uint8_t> rings(kSourceBytes * ModeC::kRingLines * kRows, 1);
    // The threads take the lines in turn, so no two write one line.
    const auto threads = static_cast<size_t>(state.threads());
    size_t n = static_cast<size_t>(state.thread_index());
    for (auto _ : state) {
        const size_t slot = n / kRows % ModeC::kRingLines, ring = n % kRows;
        std::memcpy(rings.data() + (ring * ModeC::kRingLines + slot) * kSourceBytes, m.Line(n).data(),
                    kSourceBytes);
        n += threads;
        benchmark::DoNotOptimize(rings.data());
        benchmark::ClobberMemory();
    }
    SetRates(state, state.iterations());
}

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The calling thread's processor time in seconds.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The times of a benchmark's jobs, summed: the start, the feeding thread's own processor time while it
// gives the lines (what the job would take if the engine never held the feed back) and the time that
// took, and the time from the last line to the job's end.
struct JobTimes {
    double start = 0, feed = 0, feedWall = 0, end = 0;
};

// One whole job of mode 'C' through the engine: every head row's lines go in, every swathe comes out.
void RunJob(PrintEngine& engine, int height, int passes, JobTimes& times) {
    const ModeC& m = Mode();
    PrintJobInfo job;
    job.request = {kWidth, height, 600, 600, passes, 0, 0, 0, kLevelsIndex, {0, 1, 2, 3}, 4};
    auto t = std::chrono::steady_clock::now();
    engine.StartPrintJob(job);
    times.start += Since(t);
    const double feed = ThreadSeconds();
    const auto feedWall = std::chrono::steady_clock::now();
    for (int y = 0; y < height; ++y) {
        for (int c = 0; c < kHeadRows; ++c) {
            const size_t n = static_cast<size_t>(y) * kHeadRows + static_cast<size_t>(c);
            std::memcpy(engine.GetLineBuffer(c, kSourceBytes).data(), m.Line(n).data(), kSourceBytes);
        }
        engine.SubmitLine();
    }
    times.feed += ThreadSeconds() - feed;
    times.feedWall += Since(feedWall);
    t = std::chrono::steady_clock::now();
    engine.EndPrintJob();
    times.end += Since(t);
}

// Whole jobs, with the mean start, feed and end of a job. The engine's first job makes its rings and
// sections: it runs before the timing, and its whole time is shown apart.
void EngineJobs(benchmark::State& state, int passes) {
    bench::Printer printer("engine_bench");
    PrintEngineOptions options;
    options.workers = static_cast<int>(state.range(0));
    PrintEngine engine(printer.host, options);
    const int height = static_cast<int>(state.range(1));
    JobTimes times;
    const auto first = std::chrono::steady_clock::now();
    RunJob(engine, height, passes, times);
    state.counters["first_job_s"] = Since(first);
    times = {};
    for (auto _ : state) RunJob(engine, height, passes, times);
    state.counters["start_s"] = benchmark::Counter(times.start, benchmark::Counter::kAvgIterations);
    state.counters["feed_s"] = benchmark::Counter(times.feed, benchmark::Counter::kAvgIterations);
    state.counters["feed_wall_s"] = benchmark::Counter(times.feedWall, benchmark::Counter::kAvgIterations);
    state.counters["end_s"] = benchmark::Counter(times.end, benchmark::Counter::kAvgIterations);
    state.counters["job_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    SetRates(state, state.iterations() * int64_t{height} * kHeadRows);
}

void BM_EngineJob(benchmark::State& state) {
    EngineJobs(state, 2);
}
// A job's fixed cost: a job of one line, whose end waits for no backlog of lines.
void BM_EngineFixedCost(benchmark::State& state) {
    EngineJobs(state, 2);
}
void BM_EngineJobFourPasses(benchmark::State& state) {
    EngineJobs(state, 4);
}

BENCHMARK(BM_Memcpy)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_ConvertRow)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_ConvertRowFreshSection)->ThreadRange(1, 8)->UseRealTime();
// 20000 lines of eight rows: 1.3 GB of source.
void JobRuns(benchmark::internal::Benchmark* b) {
    b->ArgsProduct({kWorkers, {20000}})->MinTime(2)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_EngineJob)->Apply(JobRuns);
BENCHMARK(BM_EngineJobFourPasses)->Apply(JobRuns);
BENCHMARK(BM_EngineFixedCost)
    ->ArgsProduct({kWorkers, {1}})
    ->MinTime(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One line of a benchmark's rate with 1, 2, 4 and 8 workers (or threads) over its rate with one.
void PrintSpeedUps(const bench::RateReporter& r, const char* label, const char* function) {
    std::printf("  %s:", label);
    for (const long w : kWorkers) std::printf("  %ld: %.2f", w, r.Ratio(function, w, function, 1));
    std::printf("\n");
}

// One line of a figure of a job benchmark with 1, 2, 4 and 8 workers.
void PrintJobFigures(const char* label, const std::function<double(long)>& figure, int decimals = 3) {
    std::printf("    %s:", label);
    for (const long w : kWorkers) std::printf("  %ld: %.*f", w, decimals, figure(w));
    std::printf("\n");
}

// A time of a job benchmark with w workers over its feeding thread's own processor time.
double OverFeed(const bench::RateReporter& r, const char* function, long w, const char* counter) {
    const double feed = r.Figure(function, w, "feed_s");
    return feed > 0 ? r.Figure(function, w, counter) / feed : 0;
}

void PrintJobs(const bench::RateReporter& r, const char* label, const char* function) {
    std::printf("  %s\n", label);
    PrintSpeedUps(r, "  speed-up over 1 worker", function);
    PrintJobFigures("start + end (s)", [&](long w) {
        return r.Figure(function, w, "start_s") + r.Figure(function, w, "end_s");
    });
    // The conversion alone: the whole job less a one-line job's time.
    PrintJobFigures(
        "conversion without the fixed cost, GB/s",
        [&](long w) {
            const double job = r.Figure(function, w, "job_s"),
                         fixed = r.Figure("BM_EngineFixedCost", w, "job_s");
            const double rate = r.Figure(function, w);
            return job > fixed && fixed > 0 ? rate * job / (job - fixed) / 1e9 : 0;
        },
        2);
    PrintJobFigures(
        "whole job / the feeding thread's own time",
        [&](long w) { return OverFeed(r, function, w, "job_s"); }, 2);
    // Above 1: the feeding thread waited for free ring lines or for a processor (the workers and the
    // machine's other work share them at one priority).
    PrintJobFigures(
        "the feeding thread's time / its own processor time",
        [&](long w) { return OverFeed(r, function, w, "feed_wall_s"); }, 2);
    PrintJobFigures("an engine's first job, whole (s)",
                    [&](long w) { return r.Figure(function, w, "first_job_s"); });
}

void Detail(const bench::RateReporter& r) {
    std::printf("\n  memcpy of the same lines on 1 thread: %.2f GB/s\n", r.Figure("BM_Memcpy", 1) / 1e9);
    // Conversion reads and writes about as many bytes as a copy does: where memcpy itself does not scale
    // (a shared memory bus, cores busy with other work), the whole job cannot either.
    PrintSpeedUps(r, "memcpy speed-up over 1 thread, the memory system's bound", "BM_Memcpy");
    PrintJobFigures(
        "a job's fixed cost: a one-line job, start to end (s)",
        [&](long w) { return r.Figure("BM_EngineFixedCost", w, "job_s"); }, 4);
    // A job cannot be faster than the one thread that feeds it its lines (1.00 in the ratio to its time).
    PrintJobs(r, "two-pass jobs (BM_EngineJob):", "BM_EngineJob");
    PrintJobs(r, "four-pass jobs (BM_EngineJobFourPasses):", "BM_EngineJobFourPasses");
    std::printf("  row conversion into a kept section / memcpy, 1 thread: %.3f\n",
                r.Ratio("BM_ConvertRow", 1, "BM_Memcpy", 1));
    std::printf("  row conversion into a fresh section / into a kept section, 1 thread: %.3f\n",
                r.Ratio("BM_ConvertRowFreshSection", 1, "BM_ConvertRow", 1));
    PrintSpeedUps(r, "row conversion speed-up over 1 thread", "BM_ConvertRow");
    std::printf("  cores: %u\n", std::thread::hardware_concurrency());
}

bench::RoundRatios Ratios(const bench::RateReporter& r) {
    bench::RoundRatios ratios{{"engine-1-worker", r.Ratio("BM_EngineJob", 1, "BM_Memcpy", 1)},
                              {"engine-row-conversion", r.Ratio("BM_ConvertRow", 1, "BM_Memcpy", 1)}};
    for (const long w : kWorkers) {
        if (w == 1) continue;
        const double ours = r.Ratio("BM_EngineJobFourPasses", w, "BM_EngineJobFourPasses", 1);
        const double memcpy = r.Ratio("BM_Memcpy", w, "BM_Memcpy", 1);
        ratios.emplace_back("engine-4pass-speedup-" + std::to_string(w), memcpy > 0 ? ours / memcpy : 0);
    }
    return ratios;
}

}  // namespace

int main(int argc, char** argv) {
    // Every thread at the workers' priority: the threads the benchmark starts inherit it.
    setpriority(PRIO_PROCESS, 0, 5);
    return bench::RunRounds("engine_bench", argc, argv,
                            {"^BM_Engine(Job|JobFourPasses|FixedCost)/", "^BM_ConvertRow", "^BM_Memcpy/"},
                            Ratios, Detail);
}
