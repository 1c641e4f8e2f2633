/*
 * Carries CAN frames between the stations of a Bus and other processes over a UNIX-domain stream
 * socket. On the hub's side one thread runs a poll loop: it decodes what clients send, puts it on
 * the bus through each client's own channel, then drains the channels back into the sockets. On
 * the client's side a channel writes records directly, while a reader thread fills its receive
 * queue. openChannel chooses between the process's own bus, a hub that already listens and one
 * started here under a file lock.
 */
#include "oslayer/can/hub.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "oslayer/can/hub_wire.h"

namespace os::can {

namespace {

// Not a multiple of the 24-byte record: a full read of 65536 bytes that starts on a record
// boundary holds 2730 records and 16 bytes over, which the decoder keeps for the next read.
constexpr size_t kReadChunk = 64 * 1024;
// Limit on a client's unsent bytes at which flush takes no more frames from its channel; the rest
// waits in the channel's own queue.
constexpr size_t kOutHighWater = 256 * 1024;

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// Reads errno, so it has to be called straight after the failing call, before anything else can
// overwrite it.
std::system_error sysError(const char* what) {
    return std::system_error(errno, std::generic_category(), what);
}

// A path as long as sun_path is refused too, since a zero byte must remain after it as terminator:
// with Linux's 108 bytes the longest path is 107.
bool makeAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

void encodeInto(std::vector<uint8_t>& out, wire::Kind kind, const Frame& f) {
    std::array<uint8_t, wire::kRecordSize> rec{};
    wire::encode({kind, f}, rec);
    out.insert(out.end(), rec.begin(), rec.end());
}

// send may take only part of the data, so it repeats until n reaches 0. MSG_NOSIGNAL turns a
// vanished peer into an error return instead of SIGPIPE. After false, part of a record may already
// be out.
bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// A station of this process on a hub of another process.
class HubClientChannel final : public Channel {
  public:
    explicit HubClientChannel(Fd fd)
        : Channel(std::make_shared<RxQueue>(BusOptions{}.queueCapacity)), fd_(std::move(fd)) {
        reader_ = std::thread([this] { readLoop(); });
    }
    ~HubClientChannel() override {
        ::shutdown(fd_.get(), SHUT_RDWR);
        // The shutdown above ends the reader's blocking recv; without it this join could wait
        // forever. The descriptor closes only afterwards, with the members.
        reader_.join();
    }
    bool send(const Frame& f) override {
        std::array<uint8_t, wire::kRecordSize> rec{};
        wire::encode({wire::Kind::Frame, f}, rec);
        // Keeps the records of concurrent senders whole, as writeAll may need several send calls
        // for one.
        std::lock_guard lock(writeMutex_);
        if (!connected_) return false;
        // A failed write may have left part of a record in the stream, so the channel gives up for
        // good.
        if (!writeAll(fd_.get(), rec.data(), rec.size())) connected_ = false;
        return connected_;
    }
    bool connected() const override { return connected_; }

  private:
    void readLoop() {
        wire::StreamDecoder decoder;
        std::vector<uint8_t> buf(kReadChunk);
        std::vector<wire::Record> records;
        for (;;) {
            const ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            records.clear();
            const bool ok = decoder.feed({buf.data(), static_cast<size_t>(n)}, records);
            // Records decoded ahead of a malformed one are still delivered; only then does the
            // loop end.
            for (const auto& r : records) {
                if (r.kind == wire::Kind::Overrun)
                    rx_->markOverrun();
                else
                    rx_->push(r.frame);
            }
            if (!ok) break;
        }
        connected_ = false;
        rx_->close();
    }

    Fd fd_;
    std::mutex writeMutex_;
    std::atomic<bool> connected_{true};
    std::thread reader_;
};

// Clears the way for a hub's socket at path: nothing there, or a stale socket that refuses
// connections (its hub ended without removing it), which is removed. Anything else is an error: a
// hub that still listens, or a file that is not a socket.
void clearSocketPath(const std::string& path, const sockaddr_un& addr) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link at the path counts as a file of another
    // kind, even a dangling one.
    if (::lstat(path.c_str(), &st) < 0) {
        if (errno == ENOENT) return;
        throw sysError("hub socket path");
    }
    if (!S_ISSOCK(st.st_mode))
        throw std::system_error(EEXIST, std::generic_category(),
                                "hub socket path is taken by a file that is not a socket");
    Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe.get() < 0) throw sysError("hub socket");
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
        throw std::system_error(EADDRINUSE, std::generic_category(),
                                "a hub already listens on the socket path");
    if (errno != ECONNREFUSED) throw sysError("hub socket path");
    if (::unlink(path.c_str()) < 0 && errno != ENOENT) throw sysError("hub stale socket");
}

}  // namespace

struct Hub::Impl {
    struct Client {
        Fd fd;
        std::unique_ptr<Channel> port;
        wire::StreamDecoder decoder;
        std::vector<uint8_t> out;
        size_t outOffset = 0;
        bool dead = false;
    };

    Impl(const std::string& p, BusOptions options) : path(p), bus(options) {
        sockaddr_un addr{};
        if (!makeAddress(path, addr))
            throw std::system_error(ENAMETOOLONG, std::generic_category(), "hub socket path");
        listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (listener.get() < 0) throw sysError("hub socket");
        clearSocketPath(path, addr);
        if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
            throw sysError("hub bind");
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) socketFile = {st.st_dev, st.st_ino};
        if (::listen(listener.get(), 64) < 0) throw sysError("hub listen");
        wake = Fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (wake.get() < 0) throw sysError("hub eventfd");
        // Started last, because the loop uses the listener, the wake descriptor and the bus from
        // its first pass.
        thread = std::thread([this] { loop(); });
    }

    ~Impl() {
        // Set before the wake-up, so that the loop, which polls without a time-out, sees it when
        // it wakes. The eventfd stays readable until it is read, so a signal sent just before poll
        // is not lost.
        stopping = true;
        signal();
        thread.join();
        // Only our own socket: another hub may have taken the path since.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && std::pair{st.st_dev, st.st_ino} == socketFile)
            ::unlink(path.c_str());
    }

    void signal() const {
        const uint64_t one = 1;
        [[maybe_unused]] auto r = ::write(wake.get(), &one, sizeof one);
    }

    void loop() {
        loopThread = std::this_thread::get_id();
        std::vector<pollfd> fds;
        while (!stopping) {
            fds.clear();
            fds.push_back({listener.get(), POLLIN, 0});
            fds.push_back({wake.get(), POLLIN, 0});
            for (auto& c : clients) {
                short ev = POLLIN;
                // POLLOUT is asked for only while bytes are waiting: an idle socket is usually
                // writable, and poll would return at once each time.
                if (c.outOffset < c.out.size()) ev |= POLLOUT;
                fds.push_back({c.fd.get(), ev, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
            // Reset before the flush below, so a frame queued after its channel was drained
            // signals again and brings another pass.
            if (fds[1].revents & POLLIN) {
                uint64_t v;
                [[maybe_unused]] auto r = ::read(wake.get(), &v, sizeof v);
            }
            // Slots 0 and 1 are the listener and the wake descriptor. Client slots follow in list
            // order, which holds because clients are removed and added only after this walk.
            size_t i = 2;
            for (auto& c : clients) {
                const short rev = fds[i++].revents;
                if (rev & (POLLIN | POLLHUP | POLLERR)) readFrom(c);
            }
            for (auto& c : clients) flush(c);
            // Only this thread changes the list, so the walks above need no lock; the changes do,
            // because clientCount reads it from other threads.
            std::lock_guard lock(clientsMutex);
            clients.remove_if([](const Client& c) { return c.dead; });
            if (fds[0].revents & POLLIN) acceptClients();
        }
        std::lock_guard lock(clientsMutex);
        clients.clear();
    }

    void acceptClients() {
        for (;;) {
            // The listener does not block, so the loop takes the waiting connections and ends at
            // the first failure, EAGAIN when none is left.
            Fd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (fd.get() < 0) return;
            Client& c = clients.emplace_back();
            c.fd = std::move(fd);
            // A frame the hub's own loop delivers is flushed by that loop's pass; only frames from
            // stations of other threads need to wake it.
            c.port = bus.attach([this] {
                if (std::this_thread::get_id() != loopThread.load(std::memory_order_relaxed)) signal();
            });
        }
    }

    void readFrom(Client& c) {
        std::vector<uint8_t>& buf = readBuffer;
        records.clear();
        const ssize_t n = ::recv(c.fd.get(), buf.data(), buf.size(), 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n <= 0) {
            c.dead = true;
            return;
        }
        const bool ok = c.decoder.feed({buf.data(), static_cast<size_t>(n)}, records);
        // Overrun notices from a client are ignored; good frames ahead of a malformed record still
        // reach the bus.
        for (const auto& r : records)
            if (r.kind == wire::Kind::Frame) c.port->send(r.frame);
        if (!ok) c.dead = true;
    }

    void flush(Client& c) {
        if (c.dead) return;
        if (c.outOffset == c.out.size()) {
            c.out.clear();
            c.outOffset = 0;
        }
        while (c.out.size() - c.outOffset < kOutHighWater) {
            auto f = c.port->tryReceive();
            if (!f) break;
            encodeInto(c.out, wire::Kind::Frame, *f);
        }
        if (c.port->takeOverrun()) encodeInto(c.out, wire::Kind::Overrun, Frame{});
        while (c.outOffset < c.out.size()) {
            const ssize_t w = ::send(c.fd.get(), c.out.data() + c.outOffset, c.out.size() - c.outOffset,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w < 0) {
                if (errno == EINTR) continue;
                // On EAGAIN the rest stays from outOffset on, and the next poll asks for POLLOUT.
                // If 100 of 240 bytes went out, the next send starts at byte 100, in the middle of
                // a record.
                if (errno != EAGAIN) c.dead = true;
                return;
            }
            c.outOffset += static_cast<size_t>(w);
        }
        // More may be queued than one pass took: come back at once.
        if (c.port->pending() > 0) signal();
    }

    const std::string path;
    std::pair<dev_t, ino_t> socketFile{};
    Bus bus;
    Fd listener;
    Fd wake;
    std::atomic<bool> stopping{false};
    std::atomic<std::thread::id> loopThread{};
    std::vector<uint8_t> readBuffer = std::vector<uint8_t>(kReadChunk);  // the loop's, for every client
    std::vector<wire::Record> records;
    mutable std::mutex clientsMutex;  // guards the list's size for clientCount
    std::list<Client> clients;
    std::thread thread;
};

Hub::Hub(const std::string& path, BusOptions options) : impl_(std::make_unique<Impl>(path, options)) {}
Hub::~Hub() = default;
Bus& Hub::bus() {
    return impl_->bus;
}
const std::string& Hub::path() const {
    return impl_->path;
}
size_t Hub::clientCount() const {
    std::lock_guard lock(impl_->clientsMutex);
    return impl_->clients.size();
}

std::unique_ptr<Channel> connectHub(const std::string& path, std::string* error) {
    sockaddr_un addr{};
    if (!makeAddress(path, addr)) {
        if (error) *error = "bad hub socket path '" + path + "'";
        return nullptr;
    }
    // Left blocking, unlike the hub's sockets: writeAll and the reader thread rely on send and
    // recv that wait.
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0 || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        if (error) *error = "cannot reach CAN hub '" + path + "': " + std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<HubClientChannel>(std::move(fd));
}

namespace {

// The hub this process started because none was running (one per process, by design).
struct OwnHub {
    std::mutex mutex;
    std::unique_ptr<Hub> hub;
};

OwnHub& ownHub() {
    static OwnHub own;
    return own;
}

std::unique_ptr<Channel> startOrConnect(const std::string& path, std::string* error) {
    OwnHub& own = ownHub();
    std::lock_guard lock(own.mutex);
    if (own.hub && own.hub->path() == path) return own.hub->bus().attach();
    if (auto ch = connectHub(path, nullptr)) return ch;
    // No hub: start one here, unless another process wins the race to do so.
    const std::string lockPath = path + ".lock";
    // The lock is held until lockFd closes on return, so other processes wait here while the hub
    // starts.
    Fd lockFd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lockFd.get() < 0 || ::flock(lockFd.get(), LOCK_EX) < 0) {
        if (error) *error = "cannot lock '" + lockPath + "': " + std::strerror(errno);
        return nullptr;
    }
    // Tried again under the lock: the process that held it before may have started the hub
    // meanwhile. This precedes the test for an own hub, so a process that runs one can still join
    // another.
    if (auto ch = connectHub(path, nullptr)) return ch;
    if (own.hub) {
        if (error) *error = "this process already runs the CAN hub '" + own.hub->path() + "'";
        return nullptr;
    }
    try {
        own.hub = std::make_unique<Hub>(path);
    } catch (const std::system_error& e) {
        if (error) *error = std::string("cannot start CAN hub '") + path + "': " + e.what();
        return nullptr;
    }
    return own.hub->bus().attach();
}

}  // namespace

std::unique_ptr<Channel> openChannel(std::string* error) {
    const char* env = std::getenv(kHubEnvironment);
    if (!env || !*env) return processBus().attach();
    return startOrConnect(env, error);
}

}  // namespace os::can
