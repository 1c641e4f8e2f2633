#pragma once
// The benchmarks of the printing folder print, after google-benchmark's table, the ratios between their
// runs: the machine may be shared with other work, so only figures of one run are compared. Shared
// sections get a name prefix of their own (the program's name and process id), so that two benchmarks
// can run at once.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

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
    double Ratio(const std::string& a, long whichA, const std::string& b, long whichB) const {
        const double x = Figure(a, whichA), y = Figure(b, whichB);
        return x > 0 && y > 0 ? x / y : 0;
    }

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

// Runs the benchmarks chosen on the command line, then `summary` with their figures.
inline int RunWithSummary(const char* program, int argc, char** argv,
                          const std::function<void(const RateReporter&)>& summary) {
    const std::string prefix = std::string(program) + "-" + std::to_string(getpid()) + "-";
    setenv("KOA_SHM_PREFIX", prefix.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nRatios within this run (the machine may be shared: compare only figures of one run):\n");
    summary(reporter);
    return 0;
}

}  // namespace bench
