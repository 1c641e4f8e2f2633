#pragma once
// Helpers of the socket and peer-sharing tests: a raw loopback peer with byte-level control, the log
// lines of one source, and bounded waits.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frameworklib/log/zrf_log.h"
#include "oslayer/process/spawn.h"

namespace net_test {

using namespace std::chrono_literals;

// Polls `done` every 5 ms for at most `limit`.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The texts posted on `source` since message number `mark`.
inline std::vector<std::string> logLinesSince(uint32_t mark, int source) {
    std::vector<std::string> lines;
    ZRFlog::LogEntry entry;
    for (uint32_t k = mark; k < GetLog()->Posted(); ++k) {
        if (GetLog()->ReadEntry(k, entry) && entry.source == source) lines.emplace_back(entry.text);
    }
    return lines;
}

inline int countLines(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
}

inline sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A TCP port on loopback where nothing listens (bound for a moment, then released).
inline uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    auto a = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Fixed TCP ports that no other test process of this machine uses while the lease is held. Tests that
// move a whole set of designed ports (head controllers, a whole program) by one offset take them here
// instead of probing for free ports, which another process could take between the probe and the use.
// A lease holds a base and the ports base + p for its offsets p: a range [base, base + kWidth) at one of
// kRanges fixed bases from kFirst (below the ephemeral ports that `freePort` hands out), or exactly
// the ports a run names, at any base. Each port is a byte of one lock file, locked by the lease's own
// open file, so that two leases conflict exactly where they share a port, within a process as between
// processes, and a process that ends or crashes frees its ports.
class PortRangeLease {
  public:
    static constexpr int kFirst = 10000;
    static constexpr int kWidth = 1200;
    static constexpr int kRanges = 17;

    // Takes a free range whose first port `usable` accepts (it may bind there and keep what it bound);
    // waits at most `limit` while every range is leased or unusable. The ranges over the ports of the
    // whole-program runs with head controllers (their own ports from 20100, their web ports from 11080,
    // see app/tests/program_run.h) are taken last: a range there blocks several such runs.
    static std::optional<PortRangeLease> Claim(const std::function<bool(int)>& usable,
                                               std::chrono::milliseconds limit = 60000ms) {
        std::vector<int> apart, last;
        for (int k = 0; k < kRanges; ++k) {
            const int base = kFirst + kWidth * k;
            const bool headRuns =
                (base < 14000 && base + kWidth > 11000) || (base < 23100 && base + kWidth > 20000);
            (headRuns ? last : apart).push_back(base);
        }
        std::vector<int> range(kWidth);
        for (int p = 0; p < kWidth; ++p) range[p] = p;
        return ClaimPorts(range, {apart, last}, usable, limit);
    }

    // Takes a base among `bases` (each group tried before the next, each from a random one of its
    // bases) where no other lease holds a port base + p (p in `ports`) and `usable` accepts the base;
    // waits at most `limit` while there is none.
    static std::optional<PortRangeLease> ClaimPorts(const std::vector<int>& ports,
                                                    const std::vector<std::vector<int>>& bases,
                                                    const std::function<bool(int)>& usable,
                                                    std::chrono::milliseconds limit = 60000ms) {
        std::mt19937 random(static_cast<unsigned>(::getpid()) ^ std::random_device{}());
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            for (const std::vector<int>& group : bases) {
                const size_t start = group.empty() ? 0 : random() % group.size();
                for (size_t k = 0; k < group.size(); ++k) {
                    PortRangeLease lease(group[(start + k) % group.size()], ports);
                    if (lease.Held() && usable(lease.base())) return lease;
                }
            }
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < end);
        return std::nullopt;
    }

    // The bases in [lowest, highest] that `fits` accepts, each far enough from the one before that the
    // ports (offsets from the base) of two of them never meet: as many leases of these ports as fit.
    static std::vector<int> Bases(const std::vector<int>& ports, int lowest, int highest,
                                  const std::function<bool(int)>& fits) {
        std::vector<int> fitting;
        for (int base = lowest; base <= highest; ++base)
            if (fits(base)) fitting.push_back(base);
        if (fitting.empty()) return fitting;
        const int step = Spacing(ports, fitting.back() - fitting.front());
        std::vector<int> bases;
        for (const int base : fitting)
            if (bases.empty() || base >= bases.back() + step) bases.push_back(base);
        return bases;
    }

    PortRangeLease(PortRangeLease&& other) noexcept : fd_(other.fd_), base_(other.base_) { other.fd_ = -1; }
    PortRangeLease& operator=(PortRangeLease&& other) noexcept {
        std::swap(fd_, other.fd_);
        std::swap(base_, other.base_);
        return *this;
    }
    PortRangeLease(const PortRangeLease&) = delete;
    PortRangeLease& operator=(const PortRangeLease&) = delete;
    ~PortRangeLease() {
        if (fd_ >= 0) ::close(fd_);  // closing the file ends its locks
    }

    // The offset the ports are leased from.
    int base() const { return base_; }

  private:
    // Locks base + p for every p, each run of consecutive ports at once; holds nothing when another lease
    // has one of them or one is no port.
    PortRangeLease(int base, std::vector<int> ports) : base_(base) {
        const auto file = std::filesystem::temp_directory_path() / "koa-test-ports.lock";
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        std::sort(ports.begin(), ports.end());
        for (size_t k = 0; fd_ >= 0 && k < ports.size();) {
            size_t next = k + 1;
            while (next < ports.size() && ports[next] <= ports[next - 1] + 1) ++next;
            const int first = base + ports[k], last = base + ports[next - 1];
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = first;
            lock.l_len = last - first + 1;
            if (first < 1 || last > 65535 || ::fcntl(fd_, F_OFD_SETLK, &lock) != 0) {
                ::close(fd_);  // with every lock taken so far
                fd_ = -1;
            }
            k = next;
        }
    }
    bool Held() const { return fd_ >= 0; }

    // The smallest distance between two bases at which no port of the one is a port of the other, for
    // bases at most `span` apart.
    static int Spacing(const std::vector<int>& ports, int span) {
        for (int step = 1;; ++step) {
            const bool apart = std::none_of(ports.begin(), ports.end(), [&](int a) {
                return std::any_of(ports.begin(), ports.end(),
                                   [&](int b) { return b > a && b - a <= span && (b - a) % step == 0; });
            });
            if (apart) return step;
        }
    }

    int fd_ = -1;
    int base_;
};

// A plain BSD peer: listens on a loopback port of the system's choice and takes one connection, or
// connects to a port. Every wait is bounded.
class RawPeer {
  public:
    RawPeer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        auto a = loopback(0);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 5);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~RawPeer() {
        Close();
        if (listener_ >= 0) ::close(listener_);
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    uint16_t port() const { return port_; }

    bool Accept(std::chrono::milliseconds limit = 5000ms) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
        fd_ = ::accept(listener_, nullptr, nullptr);
        return fd_ >= 0;
    }
    // Takes over a connected socket.
    void Adopt(int fd) {
        Close();
        fd_ = fd;
    }
    bool ConnectTo(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        auto a = loopback(port);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    bool Send(const void* data, size_t n) {
        return ::send(fd_, data, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
    }
    bool Send(const std::vector<uint8_t>& bytes) { return Send(bytes.data(), bytes.size()); }
    // Exactly n bytes, or what arrived before the limit / the close.
    std::vector<uint8_t> Receive(size_t n, std::chrono::milliseconds limit = 5000ms) {
        std::vector<uint8_t> out;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (out.size() < n) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
            uint8_t buf[4096];
            const ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (r <= 0) break;
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }
    // Bytes already waiting, without blocking.
    size_t Available() {
        uint8_t buf[65536];
        const ssize_t r = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT | MSG_PEEK);
        return r > 0 ? static_cast<size_t>(r) : 0;
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

  private:
    int listener_ = -1;
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Python's HTTP server, serving a folder on a loopback port (by default one that is free).
class PythonServer {
  public:
    explicit PythonServer(const std::filesystem::path& folder, uint16_t port = freePort()) : port_(port) {
        std::error_code error;
        child_ = os::ChildProcess::start({"python3", "-m", "http.server", std::to_string(port_), "--bind",
                                          "127.0.0.1", "--directory", folder.string()},
                                         error);
    }
    ~PythonServer() { Stop(); }
    PythonServer(const PythonServer&) = delete;
    PythonServer& operator=(const PythonServer&) = delete;
    bool Ready() const {
        return child_ && waitFor(
                             [&] {
                                 RawPeer probe;
                                 return probe.ConnectTo(port_);
                             },
                             30000ms);
    }
    void Stop() {
        if (child_) child_->kill();
        child_.reset();
    }
    uint16_t port() const { return port_; }

  private:
    uint16_t port_;
    std::optional<os::ChildProcess> child_;
};

}  // namespace net_test
