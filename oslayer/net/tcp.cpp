/*
 * Wraps IPv4 TCP sockets in movable stream and listener objects that hold a descriptor, with -1
 * for none. Connecting and accepting bound their waits with poll in real time, whereas reads
 * measure their time-out on the Clock passed in and poll in short slices. Both readExact forms run
 * through readUntil and differ only in where the time-out comes from. A listener is bound first
 * and accepts only once startListening has succeeded.
 */
#include "oslayer/net/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace os::net {

namespace {

// Real-time slice of one poll while a read waits on a clock: short enough that a test clock moved by
// hand ends the wait promptly.
constexpr std::chrono::milliseconds kPollSlice{20};

bool toAddress(const std::string& host, uint16_t port, sockaddr_in& out) {
    out = {};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    // Takes dotted IPv4 addresses only; a host name is not resolved and makes the callers report
    // EINVAL.
    return inet_pton(AF_INET, host.c_str(), &out.sin_addr) == 1;
}

// Waits for `events` on fd for at most `ms` milliseconds; the poll result.
int pollFor(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    int r;
    do {
        r = ::poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    return r;
}

int pendingError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    // Reading SO_ERROR also clears it, so the value can be fetched only once.
    return error;
}

void setBlocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

void report(int* error, int value) {
    if (error) *error = value;
}

}  // namespace

// The source is left with -1, so that just one object owns the descriptor.
TcpStream::TcpStream(TcpStream&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), receiveTimeoutMs_(other.receiveTimeoutMs_.load()) {}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        receiveTimeoutMs_ = other.receiveTimeoutMs_.load();
    }
    return *this;
}

void TcpStream::setReceiveTimeout(std::optional<std::chrono::milliseconds> timeout) {
    // Zero is stored for "no limit", so a given time-out of 0 ms or less is raised to 1 ms to stay
    // a time-out.
    receiveTimeoutMs_.store(timeout ? std::max<int64_t>(timeout->count(), 1) : 0, std::memory_order_relaxed);
}

TcpStream TcpStream::connect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout,
                             int* error) {
    sockaddr_in address;
    if (!toAddress(host, port, address)) {
        report(error, EINVAL);
        return {};
    }
    // The socket starts non-blocking so that connect() returns at once with EINPROGRESS and the
    // wait can be limited by poll.
    TcpStream s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.valid()) {
        report(error, errno);
        return {};
    }
    if (::connect(s.fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) {
            report(error, errno);
            return {};
        }
        const int r = pollFor(s.fd_, POLLOUT, static_cast<int>(timeout.count()));
        if (r <= 0) {
            report(error, r == 0 ? ETIMEDOUT : errno);
            return {};
        }
        // A socket becomes writable when the connection attempt fails as well as when it succeeds;
        // only SO_ERROR tells which.
        if (const int e = pendingError(s.fd_); e != 0) {
            report(error, e);
            return {};
        }
    }
    // From here on sends wait for buffer space again; reads stay non-blocking through
    // MSG_DONTWAIT.
    setBlocking(s.fd_, true);
    report(error, 0);
    return s;
}

IoResult sendAll(int fd, std::span<iovec> pieces) {
    // With MSG_NOSIGNAL, a send to a closed connection fails with EPIPE instead of raising
    // SIGPIPE, which would end the process by default.
    return sendAllWith(pieces, [fd](const msghdr& message) { return ::sendmsg(fd, &message, MSG_NOSIGNAL); });
}

IoResult TcpStream::writeAll(std::span<const uint8_t> data) {
    // iovec has no const form; sending only reads the bytes.
    iovec piece{const_cast<uint8_t*>(data.data()), data.size()};
    return sendAll(fd_, {&piece, 1});
}

IoResult TcpStream::readExact(std::span<uint8_t> data, Clock& clock,
                              std::optional<std::chrono::milliseconds> timeout) {
    return readUntil(data, clock, [timeout] { return timeout; });
}

IoResult TcpStream::readExact(std::span<uint8_t> data, Clock& clock) {
    // The stored limit is loaded again on every pass, so a change made by setReceiveTimeout acts
    // on a read that is already waiting, within about one poll slice.
    return readUntil(data, clock, [this]() -> std::optional<std::chrono::milliseconds> {
        const int64_t ms = receiveTimeoutMs_.load(std::memory_order_relaxed);
        return ms > 0 ? std::optional(std::chrono::milliseconds(ms)) : std::nullopt;
    });
}

template <typename Timeout>
IoResult TcpStream::readUntil(std::span<uint8_t> data, Clock& clock, Timeout timeoutNow) {
    const size_t wanted = data.size();
    const auto ended = [&](IoStatus status, int error) {
        // `data` shrinks as bytes arrive, so the difference is the count received: 10 wanted with
        // 4 still open gives 6. Those bytes are in the caller's buffer even when the read fails.
        return IoResult{status, error, wanted - data.size()};
    };
    // The time-out runs from the last bytes received, not from the start of the call: with 100 ms,
    // a peer sending one byte every 80 ms never times out.
    auto lastProgress = clock.now();
    while (!data.empty()) {
        auto slice = kPollSlice;
        // When the time is up, bytes that already arrived are still taken: a reader that runs late
        // must not report a time-out for data that came in time.
        bool timeIsUp = false;
        if (const auto timeout = timeoutNow()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(lastProgress + *timeout - clock.now());
            timeIsUp = left.count() <= 0;
            slice = timeIsUp ? std::chrono::milliseconds(0) : std::min(slice, left);
        }
        const int r = pollFor(fd_, POLLIN, static_cast<int>(slice.count()));
        if (r < 0) return ended(IoStatus::Error, errno);
        if (r == 0) {
            // An empty slice alone is no time-out; the loop goes round to look at the clock again.
            if (timeIsUp) return ended(IoStatus::Timeout, 0);
            continue;
        }
        // Readiness from poll is no promise, so MSG_DONTWAIT keeps this call from blocking past
        // the time-out.
        const ssize_t n = ::recv(fd_, data.data(), data.size(), MSG_DONTWAIT);
        if (n == 0) return ended(IoStatus::Closed, 0);
        if (n < 0) {
            if (errno == EAGAIN && timeIsUp) return ended(IoStatus::Timeout, 0);
            if (errno == EINTR || errno == EAGAIN) continue;
            return ended(IoStatus::Error, errno);
        }
        data = data.subspan(static_cast<size_t>(n));
        lastProgress = clock.now();
    }
    return ended(IoStatus::Ok, 0);
}

size_t TcpStream::discardPending() {
    size_t dropped = 0;
    uint8_t scratch[256];
    for (;;) {
        const ssize_t n = ::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
        // An empty queue, a closed connection and an error all end the loop alike; the caller
        // learns only the number of bytes dropped.
        if (n <= 0) return dropped;
        dropped += static_cast<size_t>(n);
    }
}

void TcpStream::setNoDelay() {
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void TcpStream::setSendBuffer(int bytes) {
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

void TcpStream::setSendTimeout(std::chrono::milliseconds timeout) {
    // 1500 ms is split into 1 s and 500000 µs. A time-out of zero means no limit to the system.
    timeval tv{static_cast<time_t>(timeout.count() / 1000),
               static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void TcpStream::shutdown() {
    // The descriptor stays open, so a reader waiting in another thread wakes up to the end of the
    // stream while the number cannot yet be reused for another file.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void TcpStream::close() {
    // The field is set to -1 as the descriptor is taken out, so a second call does nothing.
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

TcpListener::TcpListener(TcpListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      port_(std::exchange(other.port_, 0)),
      listening_(std::exchange(other.listening_, false)) {}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        port_ = std::exchange(other.port_, 0);
        listening_ = std::exchange(other.listening_, false);
    }
    return *this;
}

// A socket bound to the address, not yet listening. SO_REUSEADDR lets a listener take a port whose
// earlier connections linger; without it no other socket can bind the port.
TcpListener TcpListener::bound(const std::string& host, uint16_t port, bool reuseAddress, int* error) {
    sockaddr_in address;
    if (!toAddress(host, port, address)) {
        report(error, EINVAL);
        return {};
    }
    TcpListener l;
    l.fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l.fd_ < 0) {
        report(error, errno);
        return {};
    }
    const int on = 1;
    if (reuseAddress) ::setsockopt(l.fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t length = sizeof address;
    // The address is read back after binding because port 0 lets the system choose; `port_` then
    // holds the real number.
    if (::bind(l.fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(l.fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        report(error, errno);
        return {};
    }
    l.port_ = ntohs(address.sin_port);
    report(error, 0);
    return l;
}

TcpListener TcpListener::listen(const std::string& host, uint16_t port, int* error) {
    TcpListener l = bound(host, port, true, error);
    if (l.valid() && !l.startListening()) {
        // startListening leaves the errno of the failed listen() behind, which is read here before
        // anything else runs.
        report(error, errno);
        return {};
    }
    return l;
}

TcpListener TcpListener::reserve(const std::string& host, uint16_t port, int* error) {
    // A port chosen by the system is held without SO_REUSEADDR, so that no other socket can bind
    // it before startListening; a fixed port may still have lingering connections and needs the
    // option.
    return bound(host, port, port != 0, error);
}

bool TcpListener::startListening() {
    // Repeated calls are harmless: once listening, the result stays true without another system
    // call.
    if (fd_ >= 0 && !listening_) listening_ = ::listen(fd_, 8) == 0;
    return listening_;
}

TcpStream TcpListener::accept(std::chrono::milliseconds timeout) {
    // Not listening, a time-out and a poll error all give a stream without a descriptor, so the
    // caller has to check valid().
    if (!listening_ || pollFor(fd_, POLLIN, static_cast<int>(timeout.count())) <= 0) return {};
    return TcpStream(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
}

void TcpListener::close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    // Port and flag are reset with the descriptor, so a closed listener equals a moved-from one.
    port_ = 0;
    listening_ = false;
}

}  // namespace os::net
