#include "frameworklib/net/zrf_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <list>
#include <mutex>
#include <thread>

#include "frameworklib/log/zrf_log.h"
#include "oslayer/net/endpoint.h"
#include "oslayer/net/socket_error.h"
#include "oslayer/net/tcp.h"
#include "oslayer/time/clock.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kConnectPause = 500ms;      // between two failed connection attempts
constexpr int64_t kAttemptLimitMs = 1000;  // one attempt of a connect without time-out
constexpr auto kAcceptPause = 100ms;       // after a transient accept() error
constexpr int kAcceptPollMs = 100;         // how often the accept thread looks at the queue's age
constexpr auto kIdleThreadLife = 30s;      // a connection thread without work ends after this
// The stack of a connection's thread: ample for any connection's work, and small enough that the C
// library keeps the stacks of ended threads for the next ones instead of mapping and unmapping one for
// every connection (the unmapping interrupts every processor).
constexpr size_t kConnectionStackSize = size_t{2} << 20;

void closeFd(int fd) {
    if (fd >= 0) ::close(fd);
}

// A thread's own wake-up call: others post it, the thread waits for it. A post costs a system call
// only while the thread sleeps, and wakes that thread alone.
class Parking {
  public:
    Parking() { ::sem_init(&semaphore_, 0, 0); }
    ~Parking() { ::sem_destroy(&semaphore_); }
    Parking(const Parking&) = delete;
    Parking& operator=(const Parking&) = delete;

    void Wake() { ::sem_post(&semaphore_); }
    // False when `limit` passed without a post.
    bool Wait(std::chrono::milliseconds limit) {
        timespec due{};
        ::clock_gettime(CLOCK_MONOTONIC, &due);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
        due.tv_sec += static_cast<time_t>(seconds.count());
        due.tv_nsec += static_cast<long>(std::chrono::nanoseconds(limit - seconds).count());
        if (due.tv_nsec >= 1'000'000'000) {
            ++due.tv_sec;
            due.tv_nsec -= 1'000'000'000;
        }
        for (;;) {
            if (::sem_clockwait(&semaphore_, CLOCK_MONOTONIC, &due) == 0) return true;
            if (errno != EINTR) return false;
        }
    }

  private:
    sem_t semaphore_;
};

bool isTransientAcceptError(int error) {
    switch (error) {
        case EINTR:
        case ECONNABORTED:
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case EPROTO:
        case EPERM:
        case ETIMEDOUT:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The overlapped send of the double buffering: a worker thread sends one buffer while the owner fills the
// other. Start hands it a buffer; Finish waits until that buffer has gone.
class ZRFsocket::OverlappedSend {
  public:
    OverlappedSend() : worker_([this] { Run(); }) {}
    ~OverlappedSend() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }

    void Start(int fd, const uint8_t* data, uint32_t length) {
        std::lock_guard lock(mutex_);
        fd_ = fd;
        data_ = data;
        length_ = length;
        pending_ = true;
        result_ = 0;
        changed_.notify_all();
    }

    // 0: nothing pending; 1: everything has gone; -1: the send failed.
    int Finish() {
        std::unique_lock lock(mutex_);
        if (!pending_ && !finished_) return 0;
        changed_.wait(lock, [this] { return finished_; });
        finished_ = false;
        return result_;
    }

  private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stop_ || pending_; });
            if (!pending_) return;
            const int fd = fd_;
            const uint8_t* data = data_;
            const uint32_t length = length_;
            lock.unlock();
            const int result = SendAll(fd, data, length);
            lock.lock();
            pending_ = false;
            finished_ = true;
            result_ = result;
            changed_.notify_all();
        }
    }

    static int SendAll(int fd, const uint8_t* data, uint32_t length) {
        iovec piece{const_cast<uint8_t*>(data), length};
        return os::net::sendAll(fd, {&piece, 1}).ok() ? 1 : -1;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int fd_ = -1;
    const uint8_t* data_ = nullptr;
    uint32_t length_ = 0;
    bool pending_ = false;
    bool finished_ = false;
    bool stop_ = false;
    int result_ = 0;
    std::thread worker_;  // last: starts after the fields above exist
};

// The threads of a listening or datagram socket: the accept thread and a pool of connection threads.
// Each connection is served by one thread from its start to its end; a thread whose connection ended
// takes the next waiting one, or ends after a while without work. Beyond the owner's thread limit a
// connection waits in a queue for a thread, at most the owner's queue wait; the accept thread closes
// the ones that waited longer. Stop shuts every socket down and waits for every thread.
class ZRFsocket::Server {
  public:
    explicit Server(ZRFsocket& owner) : owner_(owner) {}
    ~Server() { Stop(); }

    void StartAccepting() {
        acceptThread_ = std::thread([this] { AcceptLoop(); });
    }

    // Hands the clone to the idle connection thread that went idle last, else queues it for a new
    // thread while the limit allows, else for the next thread whose connection ends. Called by the
    // accept thread, which Stop ends before it reads the list of threads (a datagram socket's by its
    // owner before Stop).
    void ServeOnThread(std::unique_ptr<ZRFsocket> clone) {
        std::list<Worker> finished;
        size_t busy = 0;
        bool closed = false;
        Worker* woken = nullptr;
        {
            std::lock_guard lock(mutex_);
            TakeFinished(finished);
            if (!idle_.empty()) {
                woken = idle_.back();
                idle_.pop_back();
                woken->idle = false;
                woken->handed = std::move(clone);
            } else {
                Queue(std::move(clone), busy, closed);
            }
        }
        // Woken after the lock is released, the thread does not block on it at once.
        if (woken) woken->parking.Wake();
        if (closed) owner_.Log("no thread for the connection, connection closed");
        if (busy > 0) owner_.Log("all %zu connection threads busy, connection queued", busy);
        for (auto& ended : finished) Join(ended);
    }

    void Stop() {
        std::list<Pending> dropped;
        {
            // A connection served on the accept thread ends first: the accept thread waits for it.
            std::lock_guard lock(mutex_);
            stopping_ = true;
            if (inline_) inline_->Abort();
            WakeIdle();
        }
        const int fd = owner_.sock.load();
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        work_.notify_all();
        if (acceptThread_.joinable()) acceptThread_.join();
        std::list<Worker> ending;
        {
            std::lock_guard lock(mutex_);
            for (auto& w : workers_) {
                std::lock_guard serving(w.servingMutex);
                if (w.serving) w.serving->Abort();
            }
            if (inline_) inline_->Abort();
            WakeIdle();
            ending.splice(ending.end(), workers_);
            dropped.splice(dropped.end(), waiting_);
            queued_.store(0, std::memory_order_relaxed);
        }
        for (auto& w : ending) Join(w);
    }

  private:
    struct Pending {
        std::unique_ptr<ZRFsocket> clone;
        std::chrono::steady_clock::time_point since;
    };
    struct Worker {
        explicit Worker(Server& s) : server(s) {}
        Server& server;
        // The connection it serves: set under the server's lock, cleared under servingMutex alone (the
        // thread's own, so that a connection's end does not wait on the server's lock), read under both.
        ZRFsocket* serving = nullptr;
        std::mutex servingMutex;
        std::unique_ptr<ZRFsocket> handed;  // given to the idle thread, under the server's lock
        bool idle = false;                  // listed in idle_, under the server's lock
        Parking parking;                    // posted when handed a connection or the server stops
        pthread_t thread{};
        bool started = false;           // the thread runs or has not been joined yet
        std::atomic<bool> done{false};  // the thread touches the entry no more
    };

    // Under the lock: wakes every idle thread (to see that the server stops).
    void WakeIdle() {
        for (Worker* w : idle_) {
            w->idle = false;
            w->parking.Wake();
        }
        idle_.clear();
    }

    // Under the lock, no thread idle: queues the clone for a new thread while the limit allows, else
    // for a running one; `busy` is the count of threads when all are busy, `closed` whether no thread
    // at all could be had.
    void Queue(std::unique_ptr<ZRFsocket> clone, size_t& busy, bool& closed) {
        waiting_.push_back({std::move(clone), std::chrono::steady_clock::now()});
        const bool below = owner_.connectionThreads_ <= 0 || int(workers_.size()) < owner_.connectionThreads_;
        if (!below) {
            busy = workers_.size();
        } else if (!StartThread(workers_.emplace_back(*this))) {
            // No thread to be had (the system's limit): the connection waits for a running one.
            workers_.pop_back();
            if (workers_.empty()) {
                waiting_.pop_back();
                closed = true;
            }
        }
        queued_.store(waiting_.size(), std::memory_order_relaxed);
    }

    static bool StartThread(Worker& w) {
        pthread_attr_t attributes;
        if (::pthread_attr_init(&attributes) != 0) return false;
        ::pthread_attr_setstacksize(&attributes, kConnectionStackSize);
        w.started = ::pthread_create(&w.thread, &attributes, &Server::RunWorker, &w) == 0;
        ::pthread_attr_destroy(&attributes);
        return w.started;
    }

    static void* RunWorker(void* worker) {
        auto& w = *static_cast<Worker*>(worker);
        w.server.Work(w);
        return nullptr;
    }

    static void Join(Worker& w) {
        if (!w.started) return;
        ::pthread_join(w.thread, nullptr);
        w.started = false;
    }

    // Connection thread: serves connections one after the other (OnConnection, then the socket is
    // closed and the clone deleted), queued ones first, until the server stops or no connection came
    // for a while. The server's lock is taken once a connection.
    void Work(Worker& w) {
        std::unique_lock lock(mutex_);
        for (;;) {
            std::unique_ptr<ZRFsocket> clone = NextConnection(w, lock);
            if (!clone) break;
            w.serving = clone.get();
            lock.unlock();
            clone->OnConnection();
            {
                std::lock_guard serving(w.servingMutex);
                w.serving = nullptr;  // Stop may be aborting it until here
            }
            clone.reset();
            lock.lock();
        }
        w.done.store(true, std::memory_order_release);
        ++ended_;  // still under the lock
    }

    // Under the lock (released while the thread is idle): the thread's next connection, null when the
    // thread ends. A connection handed to it comes first, then queued ones; without any, the thread
    // lists itself idle and sleeps until a connection is handed to it, the server stops or its idle
    // life ends.
    std::unique_ptr<ZRFsocket> NextConnection(Worker& w, std::unique_lock<std::mutex>& lock) {
        for (;;) {
            std::unique_ptr<ZRFsocket> next = stopping_ ? nullptr : TakeConnection(w);
            if (next || stopping_) {
                Unlist(w);
                return next;
            }
            if (!w.idle) {
                idle_.push_back(&w);
                w.idle = true;
            }
            lock.unlock();
            // A post that comes after the idle life has passed is taken by the next wait, which then
            // returns at once: the loop looks again.
            const bool woken = w.parking.Wait(kIdleThreadLife);
            lock.lock();
            if (!woken && !w.handed && !stopping_ && waiting_.empty()) {
                Unlist(w);
                return nullptr;
            }
        }
    }

    // Under the lock: the connection handed to the thread, else the one that has waited longest.
    std::unique_ptr<ZRFsocket> TakeConnection(Worker& w) {
        if (w.handed) return std::move(w.handed);
        if (waiting_.empty()) return nullptr;
        std::unique_ptr<ZRFsocket> clone = std::move(waiting_.front().clone);
        waiting_.pop_front();
        queued_.store(waiting_.size(), std::memory_order_relaxed);
        return clone;
    }

    // Under the lock: the thread off the list of idle ones.
    void Unlist(Worker& w) {
        if (!w.idle) return;
        std::erase(idle_, &w);
        w.idle = false;
    }

    // Moves the entries of ended connection threads to `finished`; the caller holds the lock. The list
    // is walked only when a thread has ended since the last walk: the accept thread holds the lock that
    // the connection threads take their next connection under.
    void TakeFinished(std::list<Worker>& finished) {
        if (ended_ == endedTaken_) return;
        endedTaken_ = ended_;
        for (auto it = workers_.begin(); it != workers_.end();) {
            const auto next = std::next(it);
            if (it->done.load(std::memory_order_acquire)) finished.splice(finished.end(), workers_, it);
            it = next;
        }
    }

    // Closes the connections that waited for a thread longer than the owner allows. Asked after every
    // accepted connection, it takes the lock only while connections wait.
    void DropStale() {
        if (owner_.queueWait_.count() <= 0 || queued_.load(std::memory_order_relaxed) == 0) return;
        std::list<Pending> stale;
        {
            std::lock_guard lock(mutex_);
            const auto limit = std::chrono::steady_clock::now() - owner_.queueWait_;
            while (!waiting_.empty() && waiting_.front().since < limit) {
                stale.splice(stale.end(), waiting_, waiting_.begin());
            }
            queued_.store(waiting_.size(), std::memory_order_relaxed);
        }
        if (!stale.empty())
            owner_.Log("closed %zu connections that found no free thread in time", stale.size());
    }

    // After an accepted connection the queue is asked again at once: connections that came in a burst
    // are taken one after the other, and the socket is polled only once the queue is empty.
    void AcceptLoop() {
        owner_.Log("waiting connection...");
        bool queued = false;
        for (;;) {
            int ready = 1;
            if (!queued) {
                pollfd listening{owner_.sock.load(), POLLIN, 0};
                ready = ::poll(&listening, 1, kAcceptPollMs);
            }
            if (stopping_) return;
            DropStale();
            if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
            sockaddr_in peer{};
            socklen_t size = sizeof peer;
            const int fd =
                ::accept4(owner_.sock.load(), reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
            queued = fd >= 0;
            if (fd < 0) {
                const int error = errno;
                if (error == EAGAIN || error == EWOULDBLOCK) continue;
                if (!stopping_ && isTransientAcceptError(error) && PauseAfterError()) continue;
                owner_.Log("accept() failed");
                return;
            }
            if (stopping_) {
                closeFd(fd);
                return;
            }
            Accepted(fd, peer);
        }
    }

    // False when the server is stopping.
    bool PauseAfterError() {
        std::unique_lock lock(mutex_);
        work_.wait_for(lock, kAcceptPause, [this] { return stopping_.load(); });
        return !stopping_;
    }

    void Accepted(int fd, const sockaddr_in& peer) {
        const auto* a = reinterpret_cast<const uint8_t*>(&peer.sin_addr.s_addr);
        owner_.Log("connection accepted  from %d.%d.%d.%d", a[0], a[1], a[2], a[3]);
        auto clone = CloneOf(owner_);
        if (!clone) {
            closeFd(fd);
            return;
        }
        clone->sock = fd;
        clone->peer_ = peer;
        if (owner_.threadPerConnection) {
            ServeOnThread(std::move(clone));
            return;
        }
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;  // the clone closes its socket
            inline_ = clone.get();
        }
        clone->OnConnection();
        std::lock_guard lock(mutex_);
        inline_ = nullptr;
    }

    static std::unique_ptr<ZRFsocket> CloneOf(const ZRFsocket& socket) {
        auto copy = socket.Clone();
        auto* typed = dynamic_cast<ZRFsocket*>(copy.get());
        if (!typed) return nullptr;
        copy.release();
        return std::unique_ptr<ZRFsocket>(typed);
    }

    ZRFsocket& owner_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable work_;
    std::list<Worker> workers_;
    std::list<Pending> waiting_;
    std::vector<Worker*> idle_;  // threads waiting for a connection, the last gone idle last
    // The size of waiting_, written under the lock; read without it by the accept thread, which alone
    // adds to the list, so a count it reads 0 stays 0 until its next connection.
    std::atomic<size_t> queued_{0};
    uint64_t ended_ = 0;           // connection threads that have ended (under the lock)
    uint64_t endedTaken_ = 0;      // the count TakeFinished last walked the list at (under the lock)
    ZRFsocket* inline_ = nullptr;  // the clone served on the accept thread
    std::thread acceptThread_;
};

ZRFsocket::ZRFsocket() : clock_(&os::Clock::system()) {}

ZRFsocket::ZRFsocket(const ZRFsocket& other)
    : ZRFclonable(other),
      connected(other.connected.load()),
      logSource(other.logSource),
      clock_(other.clock_) {
    std::memcpy(name, other.name, sizeof name);
}

ZRFsocket::~ZRFsocket() {
    StopListening();
    if (overlapped_) {
        // A send still under way (a peer that stopped reading) ends with the shutdown, so its worker
        // can end.
        if (const int fd = sock.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
        overlapped_.reset();
    }
    CloseSocket();
}

std::unique_ptr<ZRFclonable> ZRFsocket::Clone() const {
    return std::make_unique<ZRFsocket>(*this);
}

void ZRFsocket::Log(const char* format, ...) const {
    if (logSource == 0) return;
    va_list args;
    va_start(args, format);
    LogVPrintf(GetLog(), logSource, format, args);
    va_end(args);
}

void ZRFsocket::SetName(const char* text, bool ownLogSource) {
    std::snprintf(name, sizeof name, "%s", text ? text : "");
    if (ownLogSource) logSource = RegisterLogSource(GetLog(), name);
}

void ZRFsocket::CloseSocket() {
    const int fd = sock.exchange(-1);
    if (fd < 0) return;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

// ---- client ----

bool ZRFsocket::TryConnect(const std::string& host, uint16_t port, int64_t budgetMs, int32_t& error) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) {
        error = os::net::wsaErrorFromErrno(EINVAL);
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = os::net::lastSocketError();
        return false;
    }
    int result = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (result < 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        result = ::poll(&p, 1, static_cast<int>(std::clamp<int64_t>(budgetMs, 1, kAttemptLimitMs)));
        int soError = ETIMEDOUT;
        socklen_t len = sizeof soError;
        if (result > 0) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        errno = soError;
        result = soError == 0 ? 0 : -1;
    }
    if (result < 0) {
        error = os::net::lastSocketError();
        closeFd(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    sock = fd;
    return true;
}

bool ZRFsocket::Connect(const char* name_, const char* address, uint16_t port, int32_t timeoutSeconds,
                        bool ownLogSource) {
    SetName(name_, ownLogSource);
    CloseSocket();
    const auto target = os::net::mapEndpoint(address, port);
    const auto start = clock_->now();
    int32_t error = 0;
    for (;;) {
        if (abort_) return false;
        const auto elapsed = clock_->now() - start;
        const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
        if (timeoutSeconds != 0 && seconds >= timeoutSeconds) {
            lastError = error;
            Log("connect %s:%d failed error code %d", address, port, error);
            return false;
        }
        if (timeoutSeconds == 0 || seconds < 1) {
            Log("connecting to %s:%d", address, port);
        } else {
            Log("connecting to %s:%d (elapsed time %d/%d)", address, port, static_cast<int>(seconds),
                timeoutSeconds);
        }
        const int64_t budget =
            timeoutSeconds == 0 ? kAttemptLimitMs
                                : timeoutSeconds * 1000 -
                                      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        if (TryConnect(target.host, target.port, budget, error)) {
            if (!abort_) break;
            CloseSocket();  // aborted while the attempt succeeded
            return false;
        }
        clock_->sleepFor(kConnectPause);
    }
    Log("connected to %s:%d", address, port);
    connected = true;
    return true;
}

void ZRFsocket::Shutdown() {
    const int fd = sock.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void ZRFsocket::Abort() {
    abort_ = true;
    Shutdown();
}

void ZRFsocket::Disconnect() {
    if (sock.load() >= 0 && doubleBufferSize != 0) {
        Send(nullptr, 0);
        FinishSend();
    }
    CloseSocket();
    connected = false;
    Log("Disconnected");
}

// ---- server ----

bool ZRFsocket::Listen(const char* name_, uint16_t port, bool perConnection, bool ownLogSource, int backlog) {
    SetName(name_, ownLogSource);
    threadPerConnection = perConnection;
    StopListening();
    CloseSocket();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Log("bind() failed");
        return false;
    }
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    SetListenerOptions(fd);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port == 0 ? 0 : os::net::mapPort(port));
    const char* failure = nullptr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
        failure = "bind() failed";
    } else if (::listen(fd, backlog) < 0) {
        failure = "listen() failed";
    }
    if (failure) {
        closeFd(fd);
        Log("%s", failure);
        return false;
    }
    // The accept thread polls the socket: an accept that finds the connection gone meanwhile returns.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    sock = fd;
    server_ = std::make_unique<Server>(*this);
    server_->StartAccepting();
    return true;
}

bool ZRFsocket::OpenUdp(const char* name_, uint16_t port, bool ownLogSource) {
    SetName(name_, ownLogSource);
    StopListening();
    CloseSocket();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port == 0 ? 0 : os::net::mapPort(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
        closeFd(fd);
        return false;
    }
    auto copy = Clone();
    auto* clone = dynamic_cast<ZRFsocket*>(copy.get());
    if (!clone) {
        closeFd(fd);
        return false;
    }
    copy.release();
    clone->sock = fd;
    server_ = std::make_unique<Server>(*this);
    server_->ServeOnThread(std::unique_ptr<ZRFsocket>(clone));
    return true;
}

void ZRFsocket::SetConnectionThreads(int threads, std::chrono::milliseconds queueWait) {
    connectionThreads_ = threads;
    queueWait_ = queueWait;
}

void ZRFsocket::StopListening() {
    if (!server_) return;
    server_->Stop();
    server_.reset();
}

uint16_t ZRFsocket::LocalPort() const {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    const int fd = sock.load();
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) < 0) return 0;
    return ntohs(local.sin_port);
}

// ---- sending ----

int ZRFsocket::Send(const void* data, uint32_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (length == 0 && bytes) length = static_cast<uint32_t>(std::strlen(static_cast<const char*>(data)));
    if (doubleBufferSize == 0) return bytes ? SendDirect({bytes, length}) : 0;
    return SendBuffered(bytes, length);
}

int ZRFsocket::Send(std::span<const uint8_t> first, std::span<const uint8_t> second) {
    const size_t total = first.size() + second.size();
    if (total > size_t(INT32_MAX)) return -1;
    if (doubleBufferSize == 0) return SendDirect(first, second);
    for (const auto piece : {first, second})
        if (!piece.empty() && SendBuffered(piece.data(), uint32_t(piece.size())) < 0) return -1;
    return int(total);
}

int ZRFsocket::SendValue(int32_t value, uint32_t length) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
    if (length == 0) {
        while (length < 4 && bytes[length] != 0) ++length;
        if (length == 0) return 0;
    }
    return Send(bytes, std::min<uint32_t>(length, 4));
}

int ZRFsocket::SendDirect(std::span<const uint8_t> first, std::span<const uint8_t> second) {
    std::array<iovec, 2> pieces{iovec{const_cast<uint8_t*>(first.data()), first.size()},
                                iovec{const_cast<uint8_t*>(second.data()), second.size()}};
    const os::net::IoResult result = os::net::sendAll(sock.load(), pieces);
    return result.ok() ? static_cast<int>(result.transferred) : -1;
}

int ZRFsocket::SendBuffered(const uint8_t* data, uint32_t length) {
    if (data && length > doubleBufferSize) {
        // Too large for a buffer: whatever is buffered goes first, then the message itself.
        if (SwitchBuffers() < 0 || FinishSend() < 0) return -1;
        return SendDirect({data, length});
    }
    SendBuffer& current = sendBuffer[currentBuffer];
    if (!data || current.length + length > doubleBufferSize) {
        if (SwitchBuffers() < 0) return -1;
        if (!data) return static_cast<int>(length);
    }
    SendBuffer& target = sendBuffer[currentBuffer];
    std::memcpy(target.data.data() + target.length, data, length);
    target.length += length;
    return static_cast<int>(length);
}

// Waits for the send in progress, starts sending the current buffer and continues in the other one.
int ZRFsocket::SwitchBuffers() {
    if (FinishSend() < 0 || StartSend() < 0) return -1;
    currentBuffer ^= 1u;
    sendBuffer[currentBuffer].length = 0;
    return 0;
}

int ZRFsocket::StartSend() {
    const SendBuffer& current = sendBuffer[currentBuffer];
    if (current.length == 0) return 0;
    if (sock.load() < 0) return -1;
    overlapped_->Start(sock.load(), current.data.data(), current.length);
    return 0;
}

int ZRFsocket::FinishSend() {
    return overlapped_ ? overlapped_->Finish() : 0;
}

void ZRFsocket::EnableDoubleBuffer(uint32_t size) {
    if (doubleBufferSize != 0 || size == 0) return;
    doubleBufferSize = size;
    for (auto& b : sendBuffer) {
        b.data.assign(size, 0);
        b.length = 0;
    }
    overlapped_ = std::make_unique<OverlappedSend>();
}

// ---- receiving ----

// One recv: the count received, 0 on the receive time-out, -1 on close or failure.
int ZRFsocket::ReceiveOnce(uint8_t* buffer, uint32_t length) {
    for (;;) {
        const ssize_t n = ::recv(sock.load(), buffer, length, 0);
        if (n > 0) return static_cast<int>(n);
        if (n == 0) return -1;
        const int32_t error = os::net::lastSocketError();
        if (error == os::net::kWsaInterrupted || error == os::net::kWsaIoPending) continue;
        if (error == os::net::kWsaTimedOut) return 0;
        if (error != os::net::kWsaConnectionReset && error != 0) Log("error code: %d", error);
        return -1;
    }
}

int ZRFsocket::ReceiveBuffered(uint8_t* buffer, uint32_t length) {
    if (length == 1 && rxCount > 0) {  // a parser reading a byte at a time
        *buffer = rxBuffer[static_cast<size_t>(rxOffset++)];
        --rxCount;
        return 1;
    }
    uint32_t delivered = 0;
    while (delivered < length) {
        if (rxCount == 0) {
            const int n = ReceiveOnce(rxBuffer.data(), rxSize);
            if (n <= 0) return n;
            rxOffset = 0;
            rxCount = n;
        }
        const uint32_t take = std::min<uint32_t>(length - delivered, static_cast<uint32_t>(rxCount));
        std::memcpy(buffer + delivered, rxBuffer.data() + rxOffset, take);
        delivered += take;
        rxOffset += static_cast<int32_t>(take);
        rxCount -= static_cast<int32_t>(take);
    }
    return static_cast<int>(length);
}

int ZRFsocket::ReceiveDirect(uint8_t* buffer, uint32_t length, bool waitAll) {
    uint32_t received = 0;
    do {
        const int n = ReceiveOnce(buffer + received, length - received);
        if (n <= 0) return n;
        received += static_cast<uint32_t>(n);
    } while (waitAll && received < length);
    return static_cast<int>(received);
}

int ZRFsocket::Receive(void* buffer, uint32_t length, bool waitAll) {
    if (length == 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    return rxSize != 0 ? ReceiveBuffered(out, length) : ReceiveDirect(out, length, waitAll);
}

int ZRFsocket::SendTo(const sockaddr_in& address, const void* data, uint32_t length) {
    return static_cast<int>(::sendto(sock.load(), data, length, MSG_NOSIGNAL,
                                     reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

int ZRFsocket::ReceiveFrom(sockaddr_in& address, void* buffer, uint32_t size) {
    socklen_t len = sizeof address;
    const ssize_t n = ::recvfrom(sock.load(), buffer, size, 0, reinterpret_cast<sockaddr*>(&address), &len);
    if (n < 0) return -1;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    Log("UDP from %s:%d", text, ntohs(address.sin_port));
    return static_cast<int>(n);
}

// ---- options ----

namespace {
void setTimeout(int fd, int option, uint32_t milliseconds) {
    if (fd < 0) return;
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

void setNoDelay(int fd) {
    const int yes = 1;
    if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}
}  // namespace

void ZRFsocket::SetReceiveTimeout(uint32_t milliseconds) {
    setTimeout(sock.load(), SO_RCVTIMEO, milliseconds);
}
void ZRFsocket::SetSendTimeout(uint32_t milliseconds) {
    setTimeout(sock.load(), SO_SNDTIMEO, milliseconds);
}

void ZRFsocket::SetNoDelay() {
    setNoDelay(sock.load());
}

// The accepted connections' options on the listening socket, before it listens.
void ZRFsocket::SetListenerOptions(int fd) const {
    if (acceptedOptions_.noDelay) setNoDelay(fd);
    if (acceptedOptions_.receiveTimeoutMs != 0)
        setTimeout(fd, SO_RCVTIMEO, acceptedOptions_.receiveTimeoutMs);
    if (acceptedOptions_.sendTimeoutMs != 0) setTimeout(fd, SO_SNDTIMEO, acceptedOptions_.sendTimeoutMs);
}

void ZRFsocket::SetReceiveBuffer(uint32_t size) {
    rxBuffer.clear();
    rxBuffer.shrink_to_fit();
    rxOffset = rxCount = 0;
    rxSize = size;
    if (size != 0) rxBuffer.assign(size, 0);
}
