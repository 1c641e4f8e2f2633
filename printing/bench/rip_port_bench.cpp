// The data port's throughput into the print engine beside a plain loopback TCP transfer of the same
// bytes in the same run: a RIP thread sends a whole job (eight head rows of 16384 4-bit pixels and
// 20000 lines in mode 'C', as the engine benchmark's jobs) over loopback; the data port's session reads it
// into the engine, which converts every swathe. The loopback run reads the same bytes into a buffer and drops
// them. Both sides receive through the same socket class with the same options, and the RIP thread sends
// the same bytes in the same pieces. Three rounds, the order alternated (the port's benchmarks first,
// then loopback; then the other way); the medians of the rounds' ratios end the output.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "oslayer/bench/rounds.h"
#include "printing/bench/bench_printer.h"
#include "printing/ports/data_port.h"
#include "printing/ports/port_stream.h"

namespace {

constexpr int kWidth = 16384;
constexpr int kHeight = 20000;
constexpr int kRows = 8;
constexpr uint32_t kLineBytes = kWidth / 2;

void Command(std::vector<uint8_t>& out, char letter, std::vector<uint8_t> p) {
    out.insert(out.end(), {'X', static_cast<uint8_t>(letter), static_cast<uint8_t>(p.size()),
                           p.empty() ? uint8_t{0} : p[0]});
    if (p.size() > 1) out.insert(out.end(), p.begin() + 1, p.end());
}

void Le32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The job as a RIP sends it: the description, then the same block of one line for every row
// (eight 'D' commands with their data and an 'L'), then 'E'.
struct Job {
    std::vector<uint8_t> head, line, end;
    int64_t Bytes() const { return static_cast<int64_t>(head.size() + line.size() * kHeight + end.size()); }
};

const Job& JobBytes() {
    static const Job job = [] {
        Job j;
        std::vector<uint8_t> size;
        Le32(size, kWidth);
        Le32(size, kHeight);
        Command(j.head, 'S', size);
        Command(j.head, 'R', {0x58, 0x02, 0x58, 0x02});
        Command(j.head, 'P', {2, 0});
        Command(j.head, 'G', {7});
        std::vector<uint8_t> data(kLineBytes);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>((i * 37) % 8 << 4 | (i * 11) % 8);
        for (int r = 0; r < kRows; ++r) {
            Command(j.line, 'D',
                    {static_cast<uint8_t>(r), 0, static_cast<uint8_t>(kLineBytes),
                     static_cast<uint8_t>(kLineBytes >> 8), static_cast<uint8_t>(kLineBytes >> 16)});
            j.line.insert(j.line.end(), data.begin(), data.end());
        }
        Command(j.line, 'L', {});
        Command(j.end, 'E', {});
        return j;
    }();
    return job;
}

// A connected loopback pair: the sender's end and the receiver's end.
std::pair<int, int> LoopbackPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    const int sender = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(sender, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int receiver = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    const int on = 1;
    ::setsockopt(receiver, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return {sender, receiver};
}

std::thread SendAll(int fd) {
    return std::thread([fd] {
        ripports::SocketStream stream(fd);
        const Job& job = JobBytes();
        bool sent = stream.SendAll(job.head) > 0;
        for (int y = 0; y < kHeight && sent; ++y) sent = stream.SendAll(job.line) > 0;
        if (sent) stream.SendAll(job.end);
        ::shutdown(fd, SHUT_WR);
        uint8_t drain[64];
        while (::recv(fd, drain, sizeof drain, 0) > 0) {
        }
    });
}

void BM_Loopback(benchmark::State& state) {
    std::vector<uint8_t> buffer(ripports::DataReader::kBufferSize);
    for (auto _ : state) {
        const auto [sender, receiver] = LoopbackPair();
        std::thread rip = SendAll(sender);
        {
            ripports::SocketStream stream(receiver);
            while (stream.ReceiveSome(buffer) > 0) benchmark::DoNotOptimize(buffer.data());
        }
        rip.join();
    }
    state.SetBytesProcessed(state.iterations() * JobBytes().Bytes());
}

class NoMachine : public ripports::DataPortMachine {
  public:
    void RaiseError(int32_t, int32_t, int32_t) override {}
    int EnterLocalMode(bool) override { return 0; }
};

void BM_DataPortIntoEngine(benchmark::State& state) {
    bench::Printer printer("rip_port_bench");
    PrintEngineOptions options;
    PrintEngine engine(printer.host, options);
    ripports::EngineJobTarget target(engine);
    NoMachine machine;
    const auto job = [&] {
        const auto [sender, receiver] = LoopbackPair();
        std::thread rip = SendAll(sender);
        {
            ripports::SocketStream stream(receiver);
            ripports::DataPortSession(stream, target, machine, {}).Run();
        }
        rip.join();
        return engine.LastJobStatus() == 1;
    };
    // The engine's first job makes its rings and sections: it runs before the timing.
    job();
    for (auto _ : state)
        if (!job()) state.SkipWithError("the job did not end complete");
    state.SetBytesProcessed(state.iterations() * JobBytes().Bytes());
}

// The port alone: the same session into a job that keeps one line per row and drops it on 'L'.
class SinkTarget : public ripports::JobTarget {
  public:
    bool StartPrintJob(const PrintJobInfo&, const uint8_t*) override {
        state_ = JOB_RECEIVING;
        for (auto& row : rows_) row.assign(kLineBytes, 0);
        return true;
    }
    std::span<uint8_t> GetLineBuffer(int row, size_t) override {
        return rows_[static_cast<size_t>(row % kRows)];
    }
    void SubmitLine() override { benchmark::DoNotOptimize(rows_[0].data()); }
    bool EndPrintJob() override {
        state_ = JOB_IDLE;
        return true;
    }
    bool SetJobHeight(int32_t) override { return true; }
    bool HasHeadRow(int row) const override { return row >= 0 && row < kRows; }
    int32_t JobState() const override { return state_; }
    void SetJobState(int32_t state) override { state_ = state; }
    int32_t BytesPerLine() const override { return static_cast<int32_t>(kLineBytes); }

  private:
    int32_t state_ = JOB_IDLE;
    std::array<std::vector<uint8_t>, kRows> rows_;
};

void BM_DataPortAlone(benchmark::State& state) {
    SinkTarget target;
    NoMachine machine;
    for (auto _ : state) {
        const auto [sender, receiver] = LoopbackPair();
        std::thread rip = SendAll(sender);
        {
            ripports::SocketStream stream(receiver);
            ripports::DataPortSession(stream, target, machine, {}).Run();
        }
        rip.join();
    }
    state.SetBytesProcessed(state.iterations() * JobBytes().Bytes());
}

BENCHMARK(BM_Loopback)->MinTime(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DataPortAlone)->MinTime(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DataPortIntoEngine)->MinTime(2)->Unit(benchmark::kMillisecond)->UseRealTime();

bench::RoundRatios Ratios(const bench::RateReporter& r) {
    return {{"data-port", r.Ratio("BM_DataPortIntoEngine", 1, "BM_Loopback", 1)},
            {"data-port-alone", r.Ratio("BM_DataPortAlone", 1, "BM_Loopback", 1)}};
}

}  // namespace

int main(int argc, char** argv) {
    return bench::RunRounds("rip_port_bench", argc, argv,
                            {"^BM_DataPort(IntoEngine|Alone)(/|$)", "^BM_Loopback(/|$)"}, Ratios);
}
