/*
 * Moves bytes between the ports' protocols and their connections. SocketStream works on a TCP
 * socket and MemoryStream on bytes in memory; both receive by one convention: a positive count, 0
 * when nothing came, -1 when the stream has ended or failed. DataReader builds on it, buffering
 * small reads, receiving large ones straight into the caller's memory and mirroring what arrives
 * to an optional dump file. OpenListenSocket and AcceptConnection supply the sockets.
 */
#include "printing/ports/port_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "frameworklib/log/zrf_log.h"
#include "oslayer/net/socket_error.h"
#include "oslayer/net/tcp.h"

namespace ripports {

int LogSource() {
    static const int source = RegisterLogSource(GetLog(), "Network");
    return source;
}

// Loops over ReceiveSome until the span is full. A 0 or -1 on the way is passed on without the
// count of bytes already stored, so the caller cannot resume the read.
int Stream::ReceiveExact(std::span<uint8_t> data) {
    size_t done = 0;
    while (done < data.size()) {
        const int n = ReceiveSome(data.subspan(done));
        if (n <= 0) return n;
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(data.size());
}

SocketStream::~SocketStream() {
    if (fd_ >= 0) ::close(fd_);
}

int SocketStream::ReceiveSome(std::span<uint8_t> data) {
    return ReceiveSome(data, {});
}

int SocketStream::ReceiveSome(std::span<uint8_t> first, std::span<uint8_t> then) {
    if (first.empty()) std::swap(first, then);
    // A receive into no space would return 0, which below means a closed connection.
    if (first.empty()) return 0;
    iovec parts[2] = {{first.data(), first.size()}, {then.data(), then.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = then.empty() ? 1 : 2;
    while (true) {
        const ssize_t n = ::recvmsg(fd_, &message, 0);
        if (n > 0) return static_cast<int>(n);
        // The peer has closed. This becomes -1, as 0 is kept for a receive timeout.
        if (n == 0) return -1;
        if (errno == EINTR) continue;
        const int32_t error = os::net::wsaErrorFromErrno(errno);
        if (error == os::net::kWsaTimedOut || error == os::net::kWsaWouldBlock) return 0;
        if (error != os::net::kWsaConnectionReset) LogPrintf(GetLog(), LogSource(), "error code: %d", error);
        return -1;
    }
}

int SocketStream::SendAll(std::span<const uint8_t> data) {
    iovec piece{const_cast<uint8_t*>(data.data()), data.size()};
    return os::net::sendAll(fd_, {&piece, 1}).ok() ? static_cast<int>(data.size()) : -1;
}

void SocketStream::SetReceiveTimeout(int milliseconds) {
    // 1500 ms becomes 1 s and 500000 microseconds; 0 turns the timeout off.
    timeval tv{milliseconds / 1000, (milliseconds % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Ends both directions but keeps the descriptor, which the destructor closes; a receive blocked in
// another thread returns.
void SocketStream::Shutdown() {
    ::shutdown(fd_, SHUT_RDWR);
}

int MemoryStream::ReceiveSome(std::span<uint8_t> data) {
    if (input_.empty()) return -1;
    const size_t n = std::min({data.size(), input_.size(), piece_});
    std::copy_n(input_.begin(), n, data.begin());
    input_ = input_.subspan(n);
    return static_cast<int>(n);
}

int MemoryStream::ReceiveSome(std::span<uint8_t> first, std::span<uint8_t> then) {
    const int n = ReceiveSome(first);
    // The second span is used only when the first is full and the piece has bytes left. With
    // piece_ 10 and a first span of 4, the second call may take 6, so one call gives no more than
    // 10 in all.
    if (n <= 0 || static_cast<size_t>(n) < first.size() || piece_ <= first.size()) return n;
    const size_t saved = piece_;
    piece_ -= first.size();
    const int more = then.empty() ? 0 : ReceiveSome(then);
    piece_ = saved;
    return n + std::max(more, 0);
}

int MemoryStream::SendAll(std::span<const uint8_t> data) {
    if (failSends_) return -1;
    sent_.insert(sent_.end(), data.begin(), data.end());
    return static_cast<int>(data.size());
}

int OpenListenSocket(const char* name, uint16_t port, std::string* reason) {
    const auto fail = [&](const char* text, int fd) {
        // Taken before logging and close, which may change errno.
        const int error = errno;
        LogPrintf(GetLog(), LogSource(), text, name);
        if (fd >= 0) ::close(fd);
        if (reason) *reason = std::generic_category().message(error);
        return -1;
    };
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("bind() failed on socket %s", fd);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail("bind() failed on socket %s", fd);
    if (::listen(fd, 5) != 0) return fail("listen() failed on socket %s", fd);
    return fd;
}

int AcceptConnection(const char* name, int listening, bool log, const std::atomic<bool>& stopping) {
    if (log) LogPrintf(GetLog(), LogSource(), "%s waiting connection...", name);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd;
    // An interrupted call, or a client gone before it was accepted, is tried again unless the port
    // is stopping.
    do {
        fd = ::accept4(listening, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED) && !stopping);
    if (fd < 0) {
        if (!stopping) LogPrintf(GetLog(), LogSource(), "accept() failed on socket %s", name);
        return -1;
    }
    // Sends small replies at once instead of holding them back to be joined with later data.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (log) {
        const uint32_t a = ntohl(peer.sin_addr.s_addr);
        LogPrintf(GetLog(), LogSource(), "%s connection accepted from %d.%d.%d.%d", name, int(a >> 24),
                  int(a >> 16 & 0xFF), int(a >> 8 & 0xFF), int(a & 0xFF));
    }
    return fd;
}

DataReader::DataReader(Stream& stream, std::function<bool()> aborting)
    : stream_(stream), aborting_(std::move(aborting)), buffer_(kBufferSize) {}

bool DataReader::StartDump(const std::string& path) {
    dump_.reset(std::fopen(path.c_str(), "wb"));
    return dump_ != nullptr;
}

void DataReader::StopDump() {
    dump_.reset();
}

void DataReader::Mirror(std::span<const uint8_t> bytes) {
    if (dump_ && !bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), dump_.get());
}

// Replaces the buffer's content, so it is called once the buffer is used up. A timeout repeats the
// receive until bytes come or the abort callback says to give up, which returns 0.
int DataReader::Fill() {
    while (true) {
        const int n = stream_.ReceiveSome(buffer_);
        if (n < 0) return -1;
        if (n > 0) {
            Mirror(std::span(buffer_).first(static_cast<size_t>(n)));
            offset_ = 0;
            count_ = static_cast<size_t>(n);
            return n;
        }
        if (aborting_ && aborting_()) return 0;
    }
}

int DataReader::ReceiveDirect(std::span<uint8_t> data) {
    while (true) {
        const int n = stream_.ReceiveSome(data, buffer_);
        if (n < 0) return -1;
        if (n > 0) {
            // Bytes beyond the request landed in the buffer: when 5000 are wanted and 7000 arrive,
            // direct is 5000 and 2000 wait for the next read.
            const size_t direct = std::min(data.size(), static_cast<size_t>(n));
            offset_ = 0;
            count_ = static_cast<size_t>(n) - direct;
            Mirror(data.first(direct));
            Mirror(std::span(buffer_).first(count_));
            return static_cast<int>(direct);
        }
        if (aborting_ && aborting_()) return 0;
    }
}

int DataReader::Read(std::span<uint8_t> data) {
    size_t done = 0;
    while (done < data.size()) {
        if (offset_ < count_) {
            const size_t take = std::min(data.size() - done, count_ - offset_);
            std::memcpy(data.data() + done, buffer_.data() + offset_, take);
            offset_ += take;
            done += take;
            continue;
        }
        const std::span<uint8_t> rest = data.subspan(done);
        // The buffer is used up here, so a large rest can bypass it without overtaking older
        // bytes.
        const int n = rest.size() >= kDirectRead ? ReceiveDirect(rest) : Fill();
        if (n <= 0) return n;
        // Bytes from Fill are still in the buffer; the next turn copies and counts them.
        if (rest.size() >= kDirectRead) done += static_cast<size_t>(n);
    }
    return static_cast<int>(data.size());
}

bool DataReader::Discard(size_t count) {
    while (count > 0) {
        // Going through the buffer mirrors the skipped bytes to the dump as well.
        if (offset_ == count_ && Fill() <= 0) return false;
        const size_t take = std::min(count, count_ - offset_);
        offset_ += take;
        count -= take;
    }
    return true;
}

}  // namespace ripports
