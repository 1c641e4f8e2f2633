#pragma once
// Helpers of the socket and peer-sharing tests: a raw loopback peer with byte-level control, the log
// lines of one source, and bounded waits.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A range of fixed TCP ports that no other test process of this machine uses while the lease is held.
// Tests that move a whole set of designed ports (head controllers, a whole program) by one offset take
// their range here instead of probing for free ports, which another process could take between the
// probe and the use. The ranges lie below the ephemeral ports that `freePort` hands out; each has a lock
// file, so a process that ends or crashes frees its range.
class PortRangeLease {
  public:
    static constexpr int kFirst = 10000;
    static constexpr int kWidth = 1200;
    static constexpr int kRanges = 17;

    // Takes a free range whose first port `usable` accepts (it may bind there and keep what it bound);
    // waits at most `limit` while every range is leased or unusable.
    static std::optional<PortRangeLease> Claim(const std::function<bool(int)>& usable,
                                               std::chrono::milliseconds limit = 60000ms) {
        return ClaimAmong(0, kRanges, usable, limit);
    }
    // The same among the ranges whose first port lies in [lowest, highest]; they may lie beyond the
    // usual ranges.
    static std::optional<PortRangeLease> ClaimBetween(int lowest, int highest,
                                                      const std::function<bool(int)>& usable,
                                                      std::chrono::milliseconds limit = 60000ms) {
        const int first = (std::max(lowest, kFirst) - kFirst + kWidth - 1) / kWidth;
        const int end = (highest - kFirst) / kWidth + 1;
        if (end <= first) return std::nullopt;
        return ClaimAmong(first, end - first, usable, limit);
    }

  private:
    static std::optional<PortRangeLease> ClaimAmong(int first, int count,
                                                    const std::function<bool(int)>& usable,
                                                    std::chrono::milliseconds limit) {
        std::mt19937 random(static_cast<unsigned>(::getpid()) ^ std::random_device{}());
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            const int start = static_cast<int>(random() % count);
            for (int k = 0; k < count; ++k) {
                PortRangeLease lease(first + (start + k) % count);
                if (lease.Held() && usable(lease.base())) return lease;
            }
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < end);
        return std::nullopt;
    }

  public:
    PortRangeLease(PortRangeLease&& other) noexcept : fd_(other.fd_), base_(other.base_) { other.fd_ = -1; }
    PortRangeLease& operator=(PortRangeLease&& other) noexcept {
        std::swap(fd_, other.fd_);
        std::swap(base_, other.base_);
        return *this;
    }
    PortRangeLease(const PortRangeLease&) = delete;
    PortRangeLease& operator=(const PortRangeLease&) = delete;
    ~PortRangeLease() {
        if (fd_ >= 0) ::close(fd_);  // closing the file ends the lock
    }

    // The first port of the range; the range is [base, base + kWidth).
    int base() const { return base_; }

  private:
    explicit PortRangeLease(int range) : base_(kFirst + kWidth * range) {
        const auto file =
            std::filesystem::temp_directory_path() / ("koa-test-ports-" + std::to_string(base_) + ".lock");
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    bool Held() const { return fd_ >= 0; }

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
