// Lateness of the automation loop: the real loop at 2 ms (cycle setting 3) with 20 drivers on simulated
// CANopen nodes, for 60 s, and beside it, in the same run, cyclictest at the same period and priority.
// Both measure the same thing: how late a thread wakes after its timer's expiry; the loop's first driver
// logs its lateness every cycle into a table sized before the start, cyclictest keeps a histogram of
// one-microsecond bins up to 1 s (later wake-ups count as its overflows, placed at 1 s, and its largest
// as it reports it), written to a file of this run's own that the run removes. Prints the percentiles of
// both, the share of cycles late by more than a period, and ends with the ratio of cyclictest's p99 over
// the loop's (higher is better for the loop). When the fieldbus does not connect, cyclictest is ended.
//
// Not run by CI. cyclictest comes from Debian's rt-tests:   sudo apt-get install rt-tests
// Real-time priority needs the right to use it (root or CAP_SYS_NICE); without it both run at normal
// priority and the program says so.
//
//   build/bench/automation_latency_bench [seconds]
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devices/base/perf_counter.h"
#include "devices/base/zrf_auto.h"
#include "fieldbus/access/acc_dev_xat.h"
#include "fieldbus/coplib/cop_variants.h"
#include "frameworklib/app/zrf_app.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"
#include "simulators/canopen/canopen_node.h"
#include "simulators/canopen/node_host.h"

namespace {

constexpr int kDrivers = 20;
constexpr int kCycleSetting = 3;  // 2 ms
constexpr int64_t kPeriodUs = 2000;
constexpr int64_t kHistogramUs = 1'000'000;  // cyclictest's bins: one a microsecond up to 1 s

// Lateness in microseconds, kept in a table sized before the loop starts.
class LatenessLog {
  public:
    explicit LatenessLog(size_t capacity) : values_(capacity) {}
    void Add(int64_t us) {
        if (count_ < values_.size()) values_[count_++] = us;
    }
    std::vector<int64_t> Values() const {
        return {values_.begin(), values_.begin() + static_cast<long>(count_)};
    }

  private:
    std::vector<int64_t> values_;
    size_t count_ = 0;
};

// A driver on an echo node that writes a new output word every cycle; the first one also measures.
class BenchDriver : public ZRFdrv {
  public:
    BenchDriver(ACC_MANAGER& manager, int node, ZRFauto& automation, LatenessLog* log)
        : automation_(automation), log_(log) {
        SetName("Bench" + std::to_string(node));
        unitId = node;
        device = manager.CreateDevice(name.c_str(), ("ixxat_can:" + std::to_string(node)).c_str(), this);
        if (device == nullptr) return;
        device->AddRxPDO(&rx, 0, 0);
        device->AddTxPDO(&tx, 0);
    }
    void ProcessInputs() override {
        if (log_ == nullptr) return;
        const auto late = automation_.clock().now() - automation_.TickDeadline();
        log_->Add(std::chrono::duration_cast<std::chrono::microseconds>(late).count());
    }
    void Execute() override { ++tx; }

    uint64_t rx = 0, tx = 0;

  private:
    ZRFauto& automation_;
    LatenessLog* log_;
};

std::string NodeDescription(int node) {
    char text[256];
    std::snprintf(
        text, sizeof text,
        "node %d\nname Bench\nobject 0x2000 0 u64 rw 0\nrpdo 1 +0x200 0x2000:0\ntpdo 1 0x%X 0x2000:0\n", node,
        0x180 + node);
    return text;
}

struct Percentiles {
    int64_t p50 = 0, p99 = 0, p999 = 0, max = 0;
    double lateShare = 0;  // percent of cycles late by more than a period
    size_t count = 0;
};

Percentiles FromSorted(const std::vector<int64_t>& sorted) {
    Percentiles p;
    p.count = sorted.size();
    if (sorted.empty()) return p;
    const auto at = [&](double q) {
        return sorted[std::min(sorted.size() - 1, static_cast<size_t>(q * sorted.size()))];
    };
    p.p50 = at(0.50);
    p.p99 = at(0.99);
    p.p999 = at(0.999);
    p.max = sorted.back();
    const auto late = std::count_if(sorted.begin(), sorted.end(), [](int64_t us) { return us > kPeriodUs; });
    p.lateShare = 100.0 * static_cast<double>(late) / static_cast<double>(sorted.size());
    return p;
}

// The histogram file of cyclictest: lines "<microseconds> <count>" of one thread, then comment lines
// with its largest lateness ("# Max Latencies: N") and the wake-ups beyond the histogram ("# Histogram
// Overflows: N"), which are counted at the histogram's end. The values, and cyclictest's largest.
std::vector<int64_t> ReadHistogram(const std::string& path, int64_t& largest) {
    std::vector<int64_t> values;
    std::ifstream in(path);
    largest = 0;
    for (std::string line; std::getline(in, line);) {
        long long us = 0, count = 0;
        if (std::sscanf(line.c_str(), "# Max Latencies: %lld", &us) == 1) {
            largest = us;
        } else if (std::sscanf(line.c_str(), "# Histogram Overflows: %lld", &count) == 1) {
            values.insert(values.end(), static_cast<size_t>(std::max(0LL, count)), kHistogramUs);
        } else if (!line.empty() && line[0] != '#' &&
                   std::sscanf(line.c_str(), "%lld %lld", &us, &count) == 2) {
            values.insert(values.end(), static_cast<size_t>(std::max(0LL, count)), us);
        }
    }
    return values;
}

// A file name of this run's own for cyclictest's histogram; empty when none could be made.
std::string HistogramPath() {
    std::string pattern = (std::filesystem::temp_directory_path() / "automation_latency_XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return {};
    ::close(fd);
    return pattern;
}

void Print(const char* what, const Percentiles& p) {
    std::printf(
        "%-12s cycles %8zu  p50 %6lld us  p99 %6lld us  p99.9 %6lld us  max %6lld us  late>period %.3f%%\n",
        what, p.count, static_cast<long long>(p.p50), static_cast<long long>(p.p99),
        static_cast<long long>(p.p999), static_cast<long long>(p.max), p.lateShare);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    ZRFapp app;
    const std::string library = koa_test::Built("coplib") + "/" + CopLibraryFileName(4);
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", library.c_str(), dlerror());
        return 1;
    }
    ACC_MANAGER manager;
    IxxatOptions options;
    options.programPath = "/opt/koa/KOAfw";
    options.noGuarding = true;
    options.boardDialog = false;
    InstallIxxatAccess(manager, options);
    ZRFauto automation(ZRFauto::Options{nullptr, &manager, true});
    automation.cycleSetting = kCycleSetting;
    LatenessLog lateness(static_cast<size_t>(seconds) * 1000'000 / kPeriodUs + 1000);
    std::vector<std::unique_ptr<BenchDriver>> drivers;
    sim::NodeHost host{os::can::processBus().attach()};
    for (int node = 1; node <= kDrivers; ++node) {
        drivers.push_back(
            std::make_unique<BenchDriver>(manager, node, automation, node == 1 ? &lateness : nullptr));
        automation.AddDriver(drivers.back().get());
        auto parsed = sim::parseNodeDescription(NodeDescription(node));
        host.add(std::make_shared<sim::CanopenNode>(*parsed.description));
    }
    host.start();

    std::error_code error;
    const std::string histogram = HistogramPath();
    std::optional<os::ChildProcess> cyclictest;
    if (!histogram.empty())
        cyclictest = os::ChildProcess::start(
            {"cyclictest", "-m", "-q", "-p", std::to_string(ZRFauto::kRealTimePriority), "-i",
             std::to_string(kPeriodUs), "-D", std::to_string(seconds), "-h", std::to_string(kHistogramUs),
             "--histfile=" + histogram},
            error);
    if (!cyclictest)
        std::printf("cyclictest not started (%s): sudo apt-get install rt-tests\n", error.message().c_str());

    if (!automation.StartAutomation()) {
        std::fprintf(stderr, "the fieldbus did not connect\n");
        if (cyclictest) cyclictest->kill();
        host.stop();
        if (!histogram.empty()) std::filesystem::remove(histogram);
        dlclose(handle);
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    automation.StopAutomation();
    host.stop();

    std::vector<int64_t> loop = lateness.Values();
    std::sort(loop.begin(), loop.end());
    const Percentiles mine = FromSorted(loop);
    std::printf("Automation loop at 2 ms, %d drivers on simulated nodes, %d s\n", kDrivers, seconds);
    Print("loop", mine);
    if (cyclictest) {
        const std::optional<int> code = cyclictest->wait(std::chrono::seconds(30));
        if (!code) cyclictest->kill();
        int64_t largest = 0;
        std::vector<int64_t> reference = ReadHistogram(histogram, largest);
        std::sort(reference.begin(), reference.end());
        Percentiles theirs = FromSorted(reference);
        theirs.max = std::max(theirs.max, largest);
        Print("cyclictest", theirs);
        if (theirs.count > 0)
            std::printf(
                "ratio automation-p99 %.2f\n",
                static_cast<double>(theirs.p99) / static_cast<double>(std::max<int64_t>(1, mine.p99)));
    }
    if (!histogram.empty()) std::filesystem::remove(histogram);
    dlclose(handle);
    return 0;
}
