#pragma once
// Small TCP streams for request/response links and simulated equipment: connect with a bounded wait,
// listen on a loopback or any address, exact reads whose time-out is measured on an os::Clock (so tests
// move time by hand), whole writes without SIGPIPE, and a shutdown that wakes a blocked reader.
// Addresses are used as given: callers map the designed ones through mapEndpoint first.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <sys/socket.h>
#include <sys/uio.h>

#include "oslayer/time/clock.h"

namespace os::net {

enum class IoStatus { Ok, Timeout, Closed, Error };

struct IoResult {
    IoStatus status = IoStatus::Ok;
    int error = 0;           // errno for IoStatus::Error
    size_t transferred = 0;  // bytes read or written before it ended (all of them when it succeeded)
    bool ok() const { return status == IoStatus::Ok; }
};

// Sends the pieces one after the other, as one stream of bytes: each system call hands the kernel all
// that is left of them, so that they leave together as far as the socket takes them. A call that sends
// part continues where it stopped; an interrupted one is repeated. Ends with IoStatus::Timeout when the
// socket's send time-out (SO_SNDTIMEO) ran out without a byte going, IoStatus::Error on any other
// failure; `transferred` counts the bytes that went. The pieces are advanced past what was sent.
IoResult sendAll(int fd, std::span<iovec> pieces);

// The same through `send`, which is given the message of one system call and returns what sendmsg
// returns (tests put their own in place of the system's).
template <typename SendCall>
IoResult sendAllWith(std::span<iovec> pieces, SendCall&& send);

class TcpStream {
  public:
    TcpStream() = default;
    explicit TcpStream(int fd) : fd_(fd) {}
    ~TcpStream() { close(); }
    TcpStream(TcpStream&& other) noexcept;
    TcpStream& operator=(TcpStream&& other) noexcept;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // One connection attempt to a dotted IPv4 address, waiting at most `timeout` (real time). On
    // failure the stream is invalid and *error holds the errno (ETIMEDOUT when the wait ran out).
    static TcpStream connect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout,
                             int* error = nullptr);

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    IoResult writeAll(std::span<const uint8_t> data);
    // Reads exactly data.size() bytes. With a time-out, gives up once `timeout` has passed on `clock`
    // without a byte arriving; without one, waits until data, the peer's close or shutdown().
    IoResult readExact(std::span<uint8_t> data, Clock& clock,
                       std::optional<std::chrono::milliseconds> timeout);
    // The same with the stream's receive time-out, which also applies to a read already waiting when
    // it is set.
    IoResult readExact(std::span<uint8_t> data, Clock& clock);
    void setReceiveTimeout(std::optional<std::chrono::milliseconds> timeout);

    // Reads and drops whatever has arrived and not been read (a late answer to a request that timed
    // out); the number of bytes dropped.
    size_t discardPending();
    void setNoDelay();
    void setSendBuffer(int bytes);
    // Bounds each blocking send (real time); a send that runs out reports IoStatus::Timeout.
    void setSendTimeout(std::chrono::milliseconds timeout);
    // Ends the connection in both directions and wakes a thread blocked in readExact; the descriptor
    // stays open until close().
    void shutdown();
    void close();

  private:
    template <typename Timeout>
    IoResult readUntil(std::span<uint8_t> data, Clock& clock, Timeout timeoutNow);

    int fd_ = -1;
    std::atomic<int64_t> receiveTimeoutMs_{0};  // 0: none
};

class TcpListener {
  public:
    TcpListener() = default;
    ~TcpListener() { close(); }
    TcpListener(TcpListener&& other) noexcept;
    TcpListener& operator=(TcpListener&& other) noexcept;
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Listens on a dotted IPv4 address; port 0 lets the system choose (see port()). Invalid on failure,
    // with the errno in *error.
    static TcpListener listen(const std::string& host, uint16_t port, int* error = nullptr);
    // Binds without listening: the port stays this listener's, and connections to it are refused until
    // startListening(). A port the system chooses (0) is held alone: nothing else on the host can take it
    // meanwhile, not even as the source port of a connection to it (which would connect to itself). A
    // named port is bound like a listener's, so an earlier run's lingering connections do not block it.
    static TcpListener reserve(const std::string& host, uint16_t port, int* error = nullptr);
    // Listens on a reserved port; true when it listens.
    bool startListening();

    bool valid() const { return fd_ >= 0; }
    bool listening() const { return listening_; }
    uint16_t port() const { return port_; }
    // Waits at most `timeout` (real time) for a connection; an invalid stream when none came.
    TcpStream accept(std::chrono::milliseconds timeout);
    void close();

  private:
    static TcpListener bound(const std::string& host, uint16_t port, bool reuseAddress, int* error);

    int fd_ = -1;
    uint16_t port_ = 0;
    bool listening_ = false;
};

// Drops the first `count` bytes of the pieces; the pieces left, the first of them begun where the
// count ended.
inline std::span<iovec> skipBytes(std::span<iovec> pieces, size_t count) {
    while (!pieces.empty() && count >= pieces.front().iov_len) {
        count -= pieces.front().iov_len;
        pieces = pieces.subspan(1);
    }
    if (!pieces.empty()) {
        pieces.front().iov_base = static_cast<uint8_t*>(pieces.front().iov_base) + count;
        pieces.front().iov_len -= count;
    }
    return pieces;
}

template <typename SendCall>
IoResult sendAllWith(std::span<iovec> pieces, SendCall&& send) {
    IoResult result;
    pieces = skipBytes(pieces, 0);  // empty pieces at the front
    while (!pieces.empty()) {
        msghdr message{};
        message.msg_iov = pieces.data();
        message.msg_iovlen = pieces.size();
        const ssize_t n = send(message);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return {IoStatus::Timeout, errno, result.transferred};
        // A send of a non-empty message that reports nothing sent would repeat for ever.
        if (n <= 0) return {IoStatus::Error, n < 0 ? errno : EIO, result.transferred};
        result.transferred += size_t(n);
        pieces = skipBytes(pieces, size_t(n));
    }
    return result;
}

}  // namespace os::net
