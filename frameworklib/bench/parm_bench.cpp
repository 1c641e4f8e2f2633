// Parameter look-ups by ID and by name, and SetText of a number, per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "frameworklib/parms/zrf_parm.h"

namespace {

constexpr int kCount = 1500;  // about the size of the printer's catalogue

struct Catalogue {
    std::vector<std::string> names;
    std::vector<std::unique_ptr<ZRFparm>> parms;
    Catalogue() {
        for (int i = 0; i < kCount; ++i)
            names.push_back("Group" + std::to_string(i % 11) + ".Key" + std::to_string(i));
        for (int i = 0; i < kCount; ++i)
            parms.push_back(
                std::make_unique<ZRFparm>(names[i].c_str(), 0.0, 1.0, 1000.0, nullptr, i + 1, "%.2lf"));
        // Builds the name table; the group files are written by the save thread into the working folder.
        ZRFparm::Load();
    }
};

Catalogue& catalogue() {
    static Catalogue c;
    return c;
}

void LookupById(benchmark::State& state) {
    catalogue();
    int id = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ParmStore[id].Value());
        id = id % kCount + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LookupById);

void LookupByName(benchmark::State& state) {
    Catalogue& c = catalogue();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(&ParmStore[c.names[i].c_str()]);
        i = (i + 1) % c.names.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LookupByName);

void SetTextNumber(benchmark::State& state) {
    ZRFparm p("", 0.0, 1.0, 1000.0, nullptr, 0, "%.2lf");
    const char* inputs[] = {"12.5", "999", "0.25", "431"};
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p.SetText(inputs[i], false));
        i = (i + 1) % 4;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SetTextNumber);

}  // namespace

BENCHMARK_MAIN();
