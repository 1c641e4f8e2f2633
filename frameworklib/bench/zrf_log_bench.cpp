// The application log beside spdlog's asynchronous logger, both posting the same lines from 4 threads
// ("DD/MM/YY HH:MM:SS.mmm Bench: thread T message I value V", CRLF ended) while one writer thread writes them
// to a file in a fresh temporary folder of the run, removed at its end. spdlog has its default queue of 8192
// lines, as large as our ring, and one writer thread; it blocks a poster while its queue is full, where
// ours drops the line, and later writes one line that counts what it dropped.
//
// Each run says what both sides did: lines posted, lines that reached the files (read back from them)
// and lines dropped (ours: the counts its own "messages lost" lines give; spdlog: the posts that are
// not in its file). A rate (lines on disk per second, from the first post until every line is on disk)
// is given only for a run that dropped none, and only such runs are compared:
// - bursts: 80 bursts of 4096 lines, 1024 per thread, each burst written to disk before the next one
//   starts: the queues of both hold a whole burst (and our log's own lines beside it), so neither
//   drops nor blocks (the compared rate);
// - flood: 250,000 lines per thread as fast as the threads can post (ours drops, spdlog blocks), shown
//   for what each side did.
// Three rounds, the order alternated; the ratio of the burst rates ends the output.
#include <spdlog/async.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frameworklib/log/zrf_log.h"
#include "oslayer/bench/rounds.h"

namespace {

constexpr int kThreads = 4;
constexpr int kQueue = 8192;       // our ring, and spdlog's queue
constexpr int kBurstLines = 4096;  // half of it: our log posts lines of its own too
constexpr int kBursts = 80;
constexpr int kFloodLinesPerThread = 250'000;

struct Counts {
    uint64_t posted = 0, written = 0, dropped = 0;
    double seconds = 0;
};

std::filesystem::path MakeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zrf_log_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

// The folder's log lines (CRLF ended; a roll-over mark ends a file without one): the posted lines, and
// the lines our log drops counted by its own lines "N messages lost: more than M were waiting".
void ReadFolder(const std::filesystem::path& folder, Counts& counts) {
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        if (file.path().extension() != ".log") continue;
        std::ifstream in(file.path(), std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line.back() != '\r') continue;
            const size_t lost = line.find(" messages lost: ");
            if (lost == std::string::npos) {
                if (line.find(" message ") != std::string::npos) ++counts.written;
                continue;
            }
            const size_t number = line.rfind(' ', lost - 1);
            counts.dropped += std::strtoull(line.c_str() + number + 1, nullptr, 10);
        }
    }
}

// Runs `post` on kThreads threads, `lines` times each, started together; then `drain` until every line
// is on disk. The time from the start to the end of the drain.
double PostLines(int lines, const std::function<void(int, int)>& post, const std::function<void()>& drain) {
    std::barrier start(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < lines; ++i) post(t, i);
        });
    start.arrive_and_wait();
    const auto begin = std::chrono::steady_clock::now();
    for (auto& thread : threads) thread.join();
    drain();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// One side: bursts or a flood in a fresh folder.
class Side {
  public:
    virtual ~Side() = default;
    virtual const char* Name() const = 0;
    Counts Run(bool flood) {
        folder_ = MakeFolder();
        Open();
        Counts counts;
        if (flood) {
            counts.seconds = PostLines(kFloodLinesPerThread, Poster(), Drainer());
            counts.posted = uint64_t{kFloodLinesPerThread} * kThreads;
        } else {
            for (int b = 0; b < kBursts; ++b)
                counts.seconds += PostLines(kBurstLines / kThreads, Poster(), Drainer());
            counts.posted = uint64_t{kBurstLines} * kBursts;
        }
        Close();
        ReadFolder(folder_, counts);
        AddDropped(counts);
        std::filesystem::remove_all(folder_);
        return counts;
    }

  protected:
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual std::function<void(int, int)> Poster() = 0;
    virtual std::function<void()> Drainer() = 0;
    virtual void AddDropped(Counts&) const {}
    std::filesystem::path folder_;
};

class OurLog final : public Side {
  public:
    const char* Name() const override { return "KOAfw"; }

  protected:
    void Open() override {
        ZRFlog::Options options;
        options.folder = folder_;
        log_ = std::make_unique<ZRFlog>(options);
        log_->OpenFile(false);
        source_ = RegisterLogSource(log_.get(), "Bench");
    }
    void Close() override { log_.reset(); }
    std::function<void(int, int)> Poster() override {
        return [this](int t, int i) {
            LogPrintf(log_.get(), source_, "thread %d message %d value %.3f", t, i, 0.5 * i);
        };
    }
    std::function<void()> Drainer() override {
        return [this] { log_->Flush(); };
    }

  private:
    std::unique_ptr<ZRFlog> log_;
    int source_ = 0;
};

// Counts the lines the logger's writer thread has handed to the sinks before it: the file sink then has
// each of them in its file's buffer.
class CountingSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
  public:
    std::atomic<uint64_t> lines{0};

  protected:
    void sink_it_(const spdlog::details::log_msg&) override { lines.fetch_add(1, std::memory_order_release); }
    void flush_() override {}
};

class Spdlog final : public Side {
  public:
    const char* Name() const override { return "spdlog"; }

  protected:
    void Open() override {
        spdlog::init_thread_pool(kQueue, 1);
        file_ = std::make_shared<spdlog::sinks::basic_file_sink_mt>((folder_ / "spdlog.log").string(), true);
        counter_ = std::make_shared<CountingSink>();
        logger_ = std::make_shared<spdlog::async_logger>("Bench", spdlog::sinks_init_list{file_, counter_},
                                                         spdlog::thread_pool(),
                                                         spdlog::async_overflow_policy::block);
        logger_->set_pattern("%d/%m/%y %H:%M:%S.%e %n: %v\r", spdlog::pattern_time_type::local);
        posted_ = 0;
    }
    void Close() override {
        logger_.reset();
        file_.reset();
        counter_.reset();
        spdlog::shutdown();
    }
    std::function<void(int, int)> Poster() override {
        return [this](int t, int i) {
            logger_->info("thread {} message {} value {:.3f}", t, i, 0.5 * i);
            posted_.fetch_add(1, std::memory_order_relaxed);
        };
    }
    // spdlog's flush does not wait for its writer: the counting sink tells when every line went to the
    // file sink, whose buffer then goes to the file.
    std::function<void()> Drainer() override {
        return [this] {
            const uint64_t posted = posted_.load();
            while (counter_->lines.load(std::memory_order_acquire) < posted) std::this_thread::yield();
            file_->flush();
        };
    }
    void AddDropped(Counts& counts) const override {
        counts.dropped = counts.posted > counts.written ? counts.posted - counts.written : 0;
    }

  private:
    std::shared_ptr<spdlog::sinks::basic_file_sink_mt> file_;
    std::shared_ptr<CountingSink> counter_;
    std::shared_ptr<spdlog::async_logger> logger_;
    std::atomic<uint64_t> posted_{0};
};

// One run's line; its rate, or 0 when it dropped lines.
double Report(const char* side, const char* kind, const Counts& c) {
    const double rate = c.dropped == 0 && c.seconds > 0 ? static_cast<double>(c.written) / c.seconds : 0;
    std::printf("  %-7s %-6s posted %9llu  written %9llu  dropped %9llu  %7.3f s  ", side, kind,
                static_cast<unsigned long long>(c.posted), static_cast<unsigned long long>(c.written),
                static_cast<unsigned long long>(c.dropped), c.seconds);
    if (rate > 0)
        std::printf("%10.0f lines/s\n", rate);
    else
        std::printf("no rate: lines were dropped\n");
    return rate;
}

}  // namespace

int main() {
    std::printf(
        "%d threads post; bursts: %d x %d lines, each on disk before the next; flood: %d lines per "
        "thread\n",
        kThreads, kBursts, kBurstLines, kFloodLinesPerThread);
    OurLog ours;
    Spdlog theirs;
    bench::RatioTable table;
    for (int round = 0; round < bench::kRounds; ++round) {
        std::printf("Round %d of %d (%s first):\n", round + 1, bench::kRounds,
                    bench::PeerFirst(round) ? "peer" : "ours");
        std::vector<Side*> order{&ours, &theirs};
        if (bench::PeerFirst(round)) std::swap(order[0], order[1]);
        double bursts[2] = {0, 0};
        for (Side* side : order)
            bursts[side == &ours ? 0 : 1] = Report(side->Name(), "bursts", side->Run(false));
        for (Side* side : order) Report(side->Name(), "flood", side->Run(true));
        const double ratio = bursts[0] > 0 && bursts[1] > 0 ? bursts[0] / bursts[1] : 0;
        std::printf("  round %d: log-bursts %.3f\n", round + 1, ratio);
        std::fflush(stdout);
        table.Add("log-bursts", ratio);
    }
    table.Print();
    return 0;
}
