// Requests per second of the web server beside cpp-httplib, both serving the same small reply on
// loopback, measured by wrk with kept-alive connections and with a new connection per request, then
// again while 200 slow clients trickle their request heads a byte a second.
// Usage: http_bench [seconds per run, default 5]
// Both servers are set up alike: a listen backlog of 1024 (cpp-httplib's own 5 is raised on its
// listening socket), TCP_NODELAY, a thread per connection (cpp-httplib's pool as large as every
// connection of the run, slow clients included: its 32 threads would all be held by slow clients
// otherwise), connections kept as long and for as many requests. Three rounds, the order of the two
// servers alternated from round to round (ours first in the first round).
// Each run prints the rate, the 99th percentile and the largest latency, the processor time the
// process spent per request (only the measured server is busy meanwhile; on a loaded machine this
// varies less than the rate), and the listen-queue overflows the kernel counted meanwhile. Beside the
// slow clients a good client asks one request after another on fresh connections and prints its
// 99th-percentile and largest wait. The output ends with the medians of the rounds' ratios: rates ours
// over cpp-httplib's, and p99 latencies cpp-httplib's over ours (higher is better for both).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frameworklib/http/zrf_http.h"
#include "frameworklib/http/zrf_httpresource.h"
#include "oslayer/bench/rounds.h"
#include "oslayer/process/alternate_stack.h"

extern char** environ;

namespace {

const std::string kSmall(128, 'k');
constexpr int kConnections = 32;
constexpr int kSlowClients = 200;

class SmallResource final : public ZRFhttpresource {
  public:
    SmallResource() { Register("/small", 0, 1); }
    ~SmallResource() override { Unregister(); }
    int HandleRequest(HttpRequest&) override {
        SetDataFormat("text/plain", nullptr);
        SetBody(kSmall.data(), kSmall.size());
        return ZRF_HTTP_OK;
    }
};

// Runs wrk with its standard output in a file; the output, empty when wrk could not run.
std::string RunWrk(const std::vector<std::string>& args) {
    char name[] = "/tmp/http_bench_XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
    int status = 0;
    if (error == 0) ::waitpid(pid, &status, 0);
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    ::unlink(name);
    return error == 0 ? text.str() : std::string();
}

// The value after `key` on the line that begins (after spaces) with it.
std::string Field(const std::string& output, const std::string& key, int column) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word != key) continue;
        for (int i = 0; i < column && words >> word; ++i) {
        }
        return word;
    }
    return "-";
}

// The kernel's count of connections dropped because a listen queue was full (TcpExt ListenOverflows,
// for every listener of the network namespace); -1 when it cannot be read.
long long ListenOverflows() {
    std::ifstream in("/proc/net/netstat");
    std::string names, values;
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("TcpExt:", 0) != 0) continue;
        std::istringstream n(names), v(values);
        std::string name, value;
        while (n >> name && v >> value)
            if (name == "ListenOverflows") return std::atoll(value.c_str());
    }
    return -1;
}

// Processor time (user and system) of this process so far, in microseconds.
double ProcessCpuMicroseconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto micros = [](const timeval& t) { return t.tv_sec * 1e6 + static_cast<double>(t.tv_usec); };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

struct Run {
    double rate = 0;
    std::string p99 = "-";
};

// A wrk latency ("850.00us", "1.20ms", "2.00s") in microseconds; 0 when it cannot be read.
double Microseconds(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    const std::string unit = end ? end : "";
    if (unit == "us") return value;
    if (unit == "ms") return value * 1e3;
    if (unit == "s") return value * 1e6;
    if (unit == "m") return value * 60e6;
    return 0;
}

Run Measure(const char* server, uint16_t port, bool keepAlive, int seconds, const char* note) {
    std::vector<std::string> args = {"wrk", "-t2", "-c" + std::to_string(kConnections),
                                     "-d" + std::to_string(seconds) + "s", "--latency"};
    if (!keepAlive) args.insert(args.end(), {"-H", "Connection: close"});
    args.push_back("http://127.0.0.1:" + std::to_string(port) + "/small");
    const long long overflowsBefore = ListenOverflows();
    const double cpuBefore = ProcessCpuMicroseconds();
    const std::string out = RunWrk(args);
    const double cpu = ProcessCpuMicroseconds() - cpuBefore;
    const long long overflows = ListenOverflows() - overflowsBefore;
    if (out.empty()) {
        std::printf("%-12s %-10s wrk did not run (is it installed?)\n", server,
                    keepAlive ? "keep-alive" : "close");
        return {};
    }
    Run run{std::atof(Field(out, "Requests/sec:", 1).c_str()), Field(out, "99%", 1)};
    const double requests = run.rate * seconds;
    std::printf("%-12s %-10s%s %12.0f req/s  p99 %9s  max %9s  cpu %6.1f us/req  listen overflows %lld %s\n",
                server, keepAlive ? "keep-alive" : "close", note, run.rate, run.p99.c_str(),
                Field(out, "Latency", 3).c_str(), requests > 0 ? cpu / requests : 0.0, overflows,
                out.find("Socket errors") != std::string::npos ? "(socket errors reported)" : "");
    return run;
}

int Connect(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Clients that each send one byte of a request head a second, on connections of their own, and open
// a new connection when the server closed theirs.
class SlowClients {
  public:
    explicit SlowClients(uint16_t port) : port_(port), fds_(kSlowClients, -1), sent_(kSlowClients, 0) {
        thread_ = std::thread([this] { Run(); });
    }
    ~SlowClients() {
        stop_ = true;
        thread_.join();
        for (const int fd : fds_)
            if (fd >= 0) ::close(fd);
    }

  private:
    void Run() {
        static const std::string head = "GET /small HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(4000, 's');
        while (!stop_) {
            for (size_t i = 0; i < fds_.size(); ++i) {
                if (fds_[i] < 0) {
                    fds_[i] = Connect(port_);
                    sent_[i] = 0;
                }
                if (fds_[i] < 0) continue;
                if (sent_[i] >= head.size() || ::send(fds_[i], &head[sent_[i]], 1, MSG_NOSIGNAL) != 1) {
                    ::close(fds_[i]);
                    fds_[i] = -1;
                    continue;
                }
                ++sent_[i];
            }
            for (int t = 0; t < 10 && !stop_; ++t)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    const uint16_t port_;
    std::vector<int> fds_;
    std::vector<size_t> sent_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A good client's waits for whole replies, one request a fresh connection, for `seconds`: the 99th
// percentile and the largest, in milliseconds; requests that got no reply within 10 s count as failed.
void GoodClient(const char* server, uint16_t port, int seconds) {
    using Clock = std::chrono::steady_clock;
    const std::string request = "GET /small HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    std::vector<double> waits;
    int failed = 0;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        const auto start = Clock::now();
        const int fd = Connect(port);
        bool whole = false;
        if (fd >= 0) {
            const timeval limit{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            std::string reply;
            char buffer[4096];
            if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()))
                for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                    reply.append(buffer, size_t(n));
            whole = reply.size() >= kSmall.size() &&
                    reply.compare(reply.size() - kSmall.size(), kSmall.size(), kSmall) == 0;
            ::close(fd);
        }
        if (!whole) {
            ++failed;
            continue;
        }
        waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(waits.begin(), waits.end());
    const double p99 = waits.empty() ? 0 : waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
    std::printf("%-12s good client beside %d slow ones: %zu answered, %d failed, p99 %.1f ms, max %.1f ms\n",
                server, kSlowClients, waits.size(), failed, p99, waits.empty() ? 0 : waits.back());
}

// The round's ratios of a kind of run: the rates ours over theirs, the p99 latencies theirs over ours.
void Ratio(bench::RatioTable& table, const std::string& what, const Run& ours, const Run& theirs) {
    const double rate = theirs.rate > 0 ? ours.rate / theirs.rate : 0.0;
    const double ourP99 = Microseconds(ours.p99), theirP99 = Microseconds(theirs.p99);
    const double p99 = ourP99 > 0 ? theirP99 / ourP99 : 0.0;
    std::printf("  %s: rate ours / cpp-httplib %.3f, p99 cpp-httplib / ours %.3f (p99 %s against %s)\n",
                what.c_str(), rate, p99, ours.p99.c_str(), theirs.p99.c_str());
    table.Add(what, rate);
    table.Add(what + "-p99", p99);
}

struct Server {
    const char* name;
    uint16_t port;
};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // As in the program, whose fatal-error handling gives every thread a signal stack of its own.
    os::giveNewThreadsAlternateStacks(256 * 1024);
    SmallResource resource;
    ZRFhttp ours;
    if (!ours.Start("/", 0)) return 1;

    httplib::Server theirs;
    theirs.set_tcp_nodelay(true);
    // A thread for every connection the runs make: wrk's, the slow clients' and the good client's.
    theirs.new_task_queue = [] { return new httplib::ThreadPool(kConnections + kSlowClients + 8); };
    theirs.set_keep_alive_max_count(INT_MAX);
    theirs.set_keep_alive_timeout(ZRFhttp::kIdleTimeoutMs / 1000);
    int theirListener = -1;
    theirs.set_socket_options([&theirListener](int fd) {
        httplib::default_socket_options(fd);
        if (theirListener < 0) theirListener = fd;
    });
    theirs.Get("/small", [](const httplib::Request&, httplib::Response& reply) {
        reply.set_content(kSmall, "text/plain");
    });
    const int theirPort = theirs.bind_to_any_port("127.0.0.1");
    // The library listens with its compiled-in backlog of 5; listening again sets ours.
    if (theirListener < 0 || ::listen(theirListener, ZRFhttp::kListenBacklog) != 0) {
        std::fprintf(stderr, "cpp-httplib's listen backlog could not be set\n");
        return 1;
    }
    std::thread theirThread([&] { theirs.listen_after_bind(); });

    std::printf(
        "%d s per run, 2 threads, %d connections, a %zu-byte reply, listen backlog %d on both; a latency "
        "of 40 ms or more is a stall, one of 1 s or more a dropped connection attempt; listen overflows "
        "count the whole machine's\n",
        seconds, kConnections, kSmall.size(), ZRFhttp::kListenBacklog);
    const Server servers[] = {{"KOAfw", ours.LocalPort()}, {"cpp-httplib", static_cast<uint16_t>(theirPort)}};
    bench::RatioTable table;
    for (int round = 0; round < bench::kRounds; ++round) {
        const bool peerFirst = bench::PeerFirst(round);
        const Server& first = servers[peerFirst ? 1 : 0];
        const Server& second = servers[peerFirst ? 0 : 1];
        std::printf("Round %d of %d (%s first):\n", round + 1, bench::kRounds, first.name);
        for (const bool keepAlive : {true, false}) {
            const Run a = Measure(first.name, first.port, keepAlive, seconds, "");
            const Run b = Measure(second.name, second.port, keepAlive, seconds, "");
            Ratio(table, keepAlive ? "http-keepalive" : "http-close", peerFirst ? b : a, peerFirst ? a : b);
        }
        Run slow[2][2];
        for (const Server* server : {&first, &second}) {
            const int side = server == &servers[0] ? 0 : 1;
            SlowClients clients(server->port);
            std::this_thread::sleep_for(std::chrono::seconds(2));
            GoodClient(server->name, server->port, seconds);
            slow[side][0] = Measure(server->name, server->port, true, seconds, " +slow");
            slow[side][1] = Measure(server->name, server->port, false, seconds, " +slow");
        }
        Ratio(table, "http-keepalive-slow", slow[0][0], slow[1][0]);
        Ratio(table, "http-close-slow", slow[0][1], slow[1][1]);
        std::fflush(stdout);
    }
    table.Print();
    theirs.stop();
    theirThread.join();
    ours.StopListening();
    return 0;
}
