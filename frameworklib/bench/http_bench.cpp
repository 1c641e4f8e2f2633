// Requests per second of the web server beside cpp-httplib, both serving the same small reply on
// loopback, measured by wrk with kept-alive connections and with a new connection per request.
// Usage: http_bench [seconds per run, default 5]
// Each run prints the rate, the 99th percentile and the largest latency, the processor time the
// process spent per request (only the measured server is busy meanwhile; on a loaded machine this
// varies less than the rate), and the listen-queue overflows the kernel counted meanwhile.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frameworklib/http/zrf_http.h"
#include "frameworklib/http/zrf_httpresource.h"
#include "oslayer/process/alternate_stack.h"

extern char** environ;

namespace {

const std::string kSmall(128, 'k');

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

void Measure(const char* server, uint16_t port, bool keepAlive, int seconds) {
    std::vector<std::string> args = {"wrk", "-t2", "-c32", "-d" + std::to_string(seconds) + "s", "--latency"};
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
        return;
    }
    const double requests = std::atof(Field(out, "Requests/sec:", 1).c_str()) * seconds;
    std::printf("%-12s %-10s %12s req/s  p99 %9s  max %9s  cpu %6.1f us/req  listen overflows %lld %s\n",
                server, keepAlive ? "keep-alive" : "close", Field(out, "Requests/sec:", 1).c_str(),
                Field(out, "99%", 1).c_str(), Field(out, "Latency", 3).c_str(),
                requests > 0 ? cpu / requests : 0.0, overflows,
                out.find("Socket errors") != std::string::npos ? "(socket errors reported)" : "");
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // As in the program, whose fatal-error handling gives every thread a signal stack of its own.
    os::giveNewThreadsAlternateStacks(256 * 1024);
    SmallResource resource;
    ZRFhttp ours;
    if (!ours.Start("/", 0)) return 1;

    httplib::Server theirs;
    theirs.Get("/small", [](const httplib::Request&, httplib::Response& reply) {
        reply.set_content(kSmall, "text/plain");
    });
    const int theirPort = theirs.bind_to_any_port("127.0.0.1");
    std::thread theirThread([&] { theirs.listen_after_bind(); });

    std::printf(
        "%d s per run, 2 threads, 32 connections, a %zu-byte reply; a latency of 40 ms or more is a "
        "stall, one of 1 s or more a dropped connection attempt; listen overflows count the whole "
        "machine's\n",
        seconds, kSmall.size());
    for (const bool keepAlive : {true, false}) {
        Measure("KOAfw", ours.LocalPort(), keepAlive, seconds);
        Measure("cpp-httplib", static_cast<uint16_t>(theirPort), keepAlive, seconds);
    }
    theirs.stop();
    theirThread.join();
    ours.StopListening();
    return 0;
}
