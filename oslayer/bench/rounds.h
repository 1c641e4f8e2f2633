#pragma once
// What the benchmarks that set this system beside a peer share. The machine may be shared with other
// work, so a benchmark runs both sides in rounds, the order alternated from round to round (ours first
// in even rounds, the peer first in odd ones), takes the ratio of the two rates within each round and
// ends with the median of those ratios, one line per ratio: "ratio <what> <value>", ours over the peer's,
// so that higher is better.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

constexpr int kRounds = 3;

// Whether the peer goes first in this round.
inline bool PeerFirst(int round) {
    return round % 2 == 1;
}

// The median of the values (the mean of the middle two of an even count); 0 when there are none.
inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The ratios of the rounds by name, in the order first added; Print ends the benchmark's output.
class RatioTable {
  public:
    // One round's ratio; a ratio of 0 (a side that did not run) is left out.
    void Add(const std::string& what, double value) {
        if (table_.find(what) == table_.end()) order_.push_back(what);
        auto& values = table_[what];
        if (value > 0) values.push_back(value);
    }
    void Print() const {
        std::printf("\nMedians of the rounds' ratios (ours over the peer's rate, higher is better):\n");
        for (const auto& what : order_) {
            const auto& values = table_.at(what);
            std::printf("ratio %s %.2f\n", what.c_str(), Median(values));
        }
    }

  private:
    std::vector<std::string> order_;
    std::map<std::string, std::vector<double>> table_;
};

// google-benchmark's table, and the counters of each run kept by the function's name and its argument
// (or thread count).
class RateReporter : public benchmark::ConsoleReporter {
  public:
    RateReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            Figures& f = figures_[Key(run.run_name.function_name, Which(run))];
            for (const auto& [name, counter] : run.counters) f[name] = counter.value;
        }
    }
    // A counter of a run: the function's name and its argument (or thread count); 0 when it did not run.
    double Figure(const std::string& function, long which,
                  const std::string& counter = "bytes_per_second") const {
        const auto run = figures_.find(Key(function, which));
        if (run == figures_.end()) return 0;
        const auto it = run->second.find(counter);
        return it == run->second.end() ? 0 : it->second;
    }
    // a / b, or 0 when either did not run.
    double Ratio(const std::string& a, long whichA, const std::string& b, long whichB,
                 const std::string& counter = "bytes_per_second") const {
        const double x = Figure(a, whichA, counter), y = Figure(b, whichB, counter);
        return x > 0 && y > 0 ? x / y : 0;
    }
    // Forgets the figures of the round before.
    void Clear() { figures_.clear(); }

  private:
    using Figures = std::map<std::string, double>;
    static long Which(const Run& run) {
        return run.run_name.args.empty() ? run.threads : std::atol(run.run_name.args.c_str());
    }
    static std::string Key(const std::string& function, long which) {
        return function + "/" + std::to_string(which);
    }
    std::map<std::string, Figures> figures_;
};

// A round's ratios by name, computed from its figures.
using RoundRatios = std::vector<std::pair<std::string, double>>;

// Runs kRounds rounds of the benchmarks that `sides` name (google-benchmark filters, one per side:
// ours first, then the peers), in that order in even rounds and reversed in odd ones. After each round
// `detail` prints what the round showed beside its table and `ratios` gives its ratios, which are
// printed; the medians end the output. Shared sections get a name prefix of their own (the program's
// name and process id), so that two benchmarks can run at once. A command-line filter
// (--benchmark_filter) is not combined with the sides: they replace it.
inline int RunRounds(const char* program, int argc, char** argv, const std::vector<std::string>& sides,
                     const std::function<RoundRatios(const RateReporter&)>& ratios,
                     const std::function<void(const RateReporter&)>& detail = {}) {
    const std::string prefix = std::string(program) + "-" + std::to_string(getpid()) + "-";
    setenv("KOA_SHM_PREFIX", prefix.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RateReporter reporter;
    RatioTable table;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::string> order = sides;
        if (PeerFirst(round)) std::reverse(order.begin(), order.end());
        std::printf("\nRound %d of %d (%s first):\n", round + 1, kRounds, PeerFirst(round) ? "peer" : "ours");
        std::fflush(stdout);
        reporter.Clear();
        for (const auto& filter : order) benchmark::RunSpecifiedBenchmarks(&reporter, filter);
        if (detail) detail(reporter);
        for (const auto& [what, value] : ratios(reporter)) {
            std::printf("  round %d: %s %.3f\n", round + 1, what.c_str(), value);
            table.Add(what, value);
        }
        std::fflush(stdout);
    }
    benchmark::Shutdown();
    table.Print();
    return 0;
}

}  // namespace bench
