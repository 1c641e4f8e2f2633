/*
 * Runs a PLC's Modbus-TCP connection, where a thread that sends a read request and a response
 * thread share one socket. A request first registers its transaction in a one-place reply slot,
 * then tries to take the reading role, sends, and either reads the socket itself or leaves that to
 * the role's holder. Either way the answer comes back through the slot, whose state word is also
 * the futex the requester sleeps on. One lock admits a single request at a time; another covers
 * sending and closing.
 */
#include "fieldbus/access/modbus_plc_services.h"

#include <linux/futex.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "fieldbus/access/acc_manager.h"
#include "fieldbus/access/modbus_frame.h"
#include "frameworklib/log/zrf_log.h"

// ---- replies ----

namespace {

// Sleeps while *word holds `expected`, at most `limit`; a wake-up, a change or the end of the limit
// ends it.
void futexWait(std::atomic<int32_t>& word, int32_t expected, std::chrono::nanoseconds limit) {
    // The kernel wants whole seconds and a remainder below one second: 1.5 s becomes 1 and
    // 500000000. The result of the call is ignored, so callers must look at the word again
    // afterwards.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    timespec timeout{static_cast<time_t>(seconds.count()), static_cast<long>((limit - seconds).count())};
    ::syscall(SYS_futex, reinterpret_cast<int32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, &timeout, nullptr,
              0);
}

void futexWakeAll(std::atomic<int32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<int32_t*>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr,
              0);
}

}  // namespace

void ModbusReplies::Expect(uint16_t transaction) {
    // The number is stored before the state is released, so a thread that sees kExpecting also
    // sees the number that goes with it.
    transaction_.store(transaction, std::memory_order_relaxed);
    state_.store(kExpecting, std::memory_order_release);
}

void ModbusReplies::Forget() {
    Finish();
}

bool ModbusReplies::ExpectsHighByte(uint8_t high) const {
    return state_.load(std::memory_order_acquire) == kExpecting &&
           (transaction_.load(std::memory_order_relaxed) >> 8) == high;
}

bool ModbusReplies::Deliver(uint16_t transaction, std::span<const uint8_t> body) {
    if (transaction_.load(std::memory_order_relaxed) != transaction) return false;
    int32_t expecting = kExpecting;
    // Deliver, Cancel, Reject and Finish compete for kExpecting by compare-exchange, so one of
    // them wins. While kFilling stands, the body belongs to this thread.
    if (!state_.compare_exchange_strong(expecting, kFilling, std::memory_order_acquire)) return false;
    // A body too large for the slot still arrives, with length 0, so the waiter ends at once and
    // finds no usable answer.
    length_ = body.size() <= body_.size() ? body.size() : 0;
    std::copy_n(body.begin(), length_, body_.begin());
    state_.store(kArrived, std::memory_order_seq_cst);
    WakeSleeper();
    return true;
}

void ModbusReplies::Cancel() {
    int32_t expecting = kExpecting;
    // An answer already being copied or arrived is left as it is; the waiter still gets it.
    if (state_.compare_exchange_strong(expecting, kCancelled, std::memory_order_seq_cst)) WakeSleeper();
}

bool ModbusReplies::Reject(uint16_t transaction) {
    if (transaction_.load(std::memory_order_relaxed) != transaction) return false;
    int32_t expecting = kExpecting;
    if (!state_.compare_exchange_strong(expecting, kCancelled, std::memory_order_seq_cst)) return false;
    WakeSleeper();
    return true;
}

void ModbusReplies::WakeSleeper() {
    // The state is changed before this flag is read, while Wait sets the flag before it reads the
    // state. With sequentially consistent order at least one side sees the other, so no wake-up is
    // lost and the system call is spared when nobody sleeps.
    if (sleeping_.load(std::memory_order_seq_cst) != 0) futexWakeAll(state_);
}

int32_t ModbusReplies::Finish() {
    // Empties the slot and returns the state it found. If kExpecting is swapped for kIdle, an
    // answer that comes later is refused by Deliver; kArrived means the body is complete and can
    // be read.
    int32_t state = state_.load(std::memory_order_acquire);
    // A body being copied is waited for: the response thread is between two of its own instructions.
    while (state == kFilling || (state == kExpecting && !state_.compare_exchange_weak(state, kIdle)))
        state = state == kFilling ? state_.load(std::memory_order_acquire) : state;
    state_.store(kIdle, std::memory_order_relaxed);
    return state;
}

std::optional<size_t> ModbusReplies::Wait(std::span<uint8_t, kMaxBody> out, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    sleeping_.store(1, std::memory_order_seq_cst);
    for (;;) {
        const int32_t state = state_.load(std::memory_order_seq_cst);
        if (state != kExpecting && state != kFilling) break;
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero()) break;
        // Sleeps in kExpecting alone. In kFilling the loop just looks again, since the copy is
        // about to end.
        if (state == kExpecting) futexWait(state_, kExpecting, left);
    }
    sleeping_.store(0, std::memory_order_relaxed);
    // Finish decides, not the clock: an answer that slipped in as the limit ran out is still
    // returned. The body is copied after the slot is idle, which holds because SendCmd's
    // requestLock_ keeps the next Expect away.
    if (Finish() != kArrived) return std::nullopt;
    std::copy_n(body_.begin(), length_, out.begin());
    return length_;
}

// ---- the reading role ----

bool ModbusReadingRole::Take(State holder) {
    int32_t free = kFree;
    return state_.compare_exchange_strong(free, holder, std::memory_order_acquire, std::memory_order_relaxed);
}

void ModbusReadingRole::Release() {
    // The exchange frees the role and tells whether a thread had announced that it waits. It is
    // woken here just when answers are still awaited; otherwise it sleeps on until AnswerAwaited
    // or kParkLimit.
    if (state_.exchange(kFree, std::memory_order_seq_cst) == kRequesterAwaited &&
        awaited_.load(std::memory_order_seq_cst) > 0)
        futexWakeAll(state_);
}

void ModbusReadingRole::AwaitRelease() {
    int32_t held = kRequester;
    // Marks the requester's hold as awaited so that Release knows of the sleeper. If the role is
    // not held by a requester there is nothing to wait for. A return does not mean the role is
    // free: the caller has to try to take it again, as Detach does.
    if (!state_.compare_exchange_strong(held, kRequesterAwaited, std::memory_order_seq_cst) &&
        held != kRequesterAwaited)
        return;
    sleeping_.store(1, std::memory_order_seq_cst);
    futexWait(state_, kRequesterAwaited, kParkLimit);
    sleeping_.store(0, std::memory_order_relaxed);
}

void ModbusReadingRole::AnswerAwaited() {
    awaited_.fetch_add(1, std::memory_order_seq_cst);
    if (sleeping_.load(std::memory_order_seq_cst) != 0) futexWakeAll(state_);
}

void ModbusReadingRole::AnswerRead() {
    int32_t awaited = awaited_.load(std::memory_order_relaxed);
    // Counts down but stops at zero, so an answer nobody counted cannot push the number negative
    // and hide a later one.
    while (awaited > 0 && !awaited_.compare_exchange_weak(awaited, awaited - 1, std::memory_order_relaxed)) {
    }
}

// ---- the PLC driver's connection ----

ModbusPlcLink::ModbusPlcLink(const char* driverName, int32_t net)
    : netAddress(net), plcName(driverName ? driverName : "") {}

std::string ModbusPlcLink::Address() const {
    // Two ints with signs make at most 27 characters here, so 32 bytes are enough.
    char address[32];
    std::snprintf(address, sizeof address, "2.1.%d.%d", netAddress, plcNumber);
    return address;
}

int ModbusPlcLink::Connect() {
    const std::string address = Address();
    linkLog = RegisterLogSource(GetLog(), address.c_str());
    LogPrintf(GetLog(), linkLog, "Connect");
    if (!connection.Connect("sckModBus", address.c_str(), kPort, kConnectSeconds, false)) {
        // By the manager's rule for disconnect flags this error is kept but disconnects nothing.
        // Without a manager the failure is just logged.
        if (manager) manager->RaiseError(3, 461, plcNumber, connection.lastError, 0, nullptr);
        LogPrintf(GetLog(), linkLog, "ACC_ERR_MODBUS_CONNECT_FAILED nella Connect(). WSAGetLastError=%d",
                  connection.lastError);
        return 0;
    }
    Opened();
    return 1;
}

void ModbusPlcLink::Opened() {
    LogPrintf(GetLog(), linkLog, "Connected to userproc!");
    // Requests are small, so they should leave at once instead of being held back to be merged.
    connection.SetNoDelay();
    const int yes = 1;
    if (::setsockopt(connection.sock.load(), SOL_SOCKET, SO_KEEPALIVE, &yes, sizeof yes) == 0)
        LogPrintf(GetLog(), linkLog, "Socket options settate");
    else
        LogPrintf(GetLog(), linkLog, "err2 = %u", static_cast<unsigned>(errno));
}

bool ModbusPlcLink::Reconnect(const std::atomic<bool>& stopping) {
    const std::string address = Address();
    // `stopping` is looked at between attempts, so a stop takes effect after the attempt under
    // way.
    while (!stopping) {
        // Connect takes a fresh socket and assigns it while the connection counts as down, so no sender
        // uses it before it is connected.
        if (connection.Connect("sckModBus", address.c_str(), kPort, kReconnectSeconds, false)) {
            if (stopping) return false;  // Disconnect closes it
            Opened();
            return true;
        }
    }
    return false;
}

std::unique_lock<std::mutex> ModbusPlcLink::LockConnection(bool wait) {
    // Without `wait` the returned lock may not own the mutex; the caller must test it before using
    // the connection.
    return wait ? std::unique_lock(connectionLock_) : std::unique_lock(connectionLock_, std::try_to_lock);
}

void ModbusPlcLink::Disconnect() {
    {
        std::lock_guard lock(connectionLock_);
        connection.Disconnect();
    }
    // Ends a pending request now, so its thread does not sit out the reply limit.
    replies.Cancel();
    LogPrintf(GetLog(), linkLog, "Disconnect %s", Address().c_str());
}

void ModbusPlcLink::Attach(ModbusAnswerReader& reader) {
    readingRole.ForgetAwaited();
    reader_.store(&reader, std::memory_order_release);
}

void ModbusPlcLink::Detach() {
    // The order matters: with the reader cleared first, a requester that takes the role later
    // finds null. Taking the role once then proves that no earlier one is still using the reader,
    // so it may be destroyed after this returns.
    reader_.store(nullptr, std::memory_order_release);
    // A requester that took the role before may still be reading through the reader.
    while (!readingRole.TakeForThread()) readingRole.AwaitRelease();
    readingRole.Release();
}

bool ModbusPlcLink::AnswerWaiting(bool wait) {
    uint8_t byte;
    for (;;) {
        // Peeking leaves the byte in the socket for the thread that reads the frame.
        const ssize_t n = ::recv(connection.sock.load(), &byte, 1, MSG_PEEK | (wait ? 0 : MSG_DONTWAIT));
        if (n >= 0) return true;  // a byte, or the connection's end
        if (errno == EINTR) continue;
        // A failed connection is read, and found failed, like an answer.
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

int ModbusPlcLink::ReceiveAnswer(uint8_t* buffer, uint32_t length) {
    if (!readUntil_) return connection.Receive(buffer, length, true);
    for (uint32_t received = 0; received < length;) {
        // The deadline is checked between pieces, so a frame that trickles in cannot stretch the
        // request without end. It gives 0 even when part of the data has been read.
        if (std::chrono::steady_clock::now() >= *readUntil_) return 0;
        const int n = connection.Receive(buffer + received, length - received, false);
        if (n <= 0) return n;
        received += static_cast<uint32_t>(n);
    }
    return static_cast<int>(length);
}

namespace {

// The socket's receive time-out; zero when it has none.
std::chrono::milliseconds receiveTimeout(int fd) {
    timeval tv{};
    socklen_t size = sizeof tv;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &size) != 0) return {};
    // 2 s and 500000 µs give 2500 ms; fractions of a millisecond are dropped.
    return std::chrono::milliseconds(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

}  // namespace

// Reads as the response thread would: an answer when one is there, and a failed start of a frame for
// every receive time-out that passes without one. Every answer that is not this request's goes to its
// owner through the reader.
void ModbusPlcLink::ReadOwnAnswer(std::chrono::steady_clock::time_point deadline) {
    ModbusAnswerReader* reader = reader_.load(std::memory_order_acquire);
    // With no reader attached the request is not read here; SendCmd goes on to wait on the slot.
    if (!reader) return;
    readUntil_ = deadline;
    ReadUntilAnswered(*reader, deadline);
    // Cleared before SendCmd releases the role, so the next holder's reads are not bound by this
    // deadline.
    readUntil_.reset();
}

void ModbusPlcLink::ReadUntilAnswered(ModbusAnswerReader& reader,
                                      std::chrono::steady_clock::time_point deadline) {
    const int fd = connection.sock.load();
    const auto patience = receiveTimeout(fd);
    while (replies.Pending()) {
        // Rounded up so that a rest of 0.4 ms polls for 1 ms instead of counting as expired.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) return;
        // With a time-out of 500 ms and 1200 ms left, the polls last 500, 500 and 200 ms. The
        // first two report NothingArrived when they pass empty; the last just ends the request.
        const bool patienceFirst = patience > std::chrono::milliseconds::zero() && patience < left;
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>((patienceFirst ? patience : left).count()));
        if (ready < 0 && errno == EINTR) continue;
        bool goOn = true;
        if (ready != 0)
            goOn = reader.ReadAnswer();  // a failure of the socket is found by the read
        else if (patienceFirst)
            goOn = reader.NothingArrived();
        if (!goOn) {
            // The response thread ends its reading on the connection and makes it again.
            replies.Cancel();
            Interrupt();
            return;
        }
    }
}

int ModbusPlcLink::SendCmd(uint8_t function, uint16_t start, uint32_t length, uint8_t* destination) {
    if (function != modbus::kReadHoldingRegisters || destination == nullptr || length == 0 ||
        length > modbus::kMaxReadBytes)
        return 0;
    // An odd length is rounded up to whole registers: 5 bytes ask for 3 registers, and the sixth
    // byte is dropped at the copy. The limit of 250 bytes gives 125 registers.
    const uint16_t registers = static_cast<uint16_t>((length + 1) / 2);
    const auto request = modbus::readRequest(kReadTransaction, 255, function, start, registers);
    LogPrintf(GetLog(), linkLog,
              " SendCmd(M221_READ_SDO, board:%d, trans_id:%d, func:%d, start:%d, length:%d)", plcNumber,
              kReadTransaction >> 8, function, start, 6);
    std::lock_guard lock(requestLock_);
    // Must come before the send, or a fast answer would find no one expecting it and be refused.
    replies.Expect(kReadTransaction);
    // False means another holder is reading the socket and has to deliver the answer.
    const bool reading = readingRole.TakeForRequest();
    bool sent = false;
    {
        // Held for the send alone, so other senders are not blocked while this request waits.
        const auto link = LockConnection(true);
        sent = connection.IsConnected() &&
               connection.Send(request.data(), static_cast<uint32_t>(request.size())) ==
                   static_cast<int>(request.size());
    }
    if (!sent) {
        if (reading) readingRole.Release();
        replies.Forget();
        return 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + kReplyLimit;
    if (reading) {
        ReadOwnAnswer(deadline);
        readingRole.Release();
    }
    std::array<uint8_t, ModbusReplies::kMaxBody> body;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Reading and waiting share one deadline. If reading used it up, the limit becomes zero, and
    // Wait still collects a body that has already arrived.
    const auto size = replies.Wait(body, std::max(left, std::chrono::milliseconds::zero()));
    if (!size) return 0;
    const auto data = modbus::wholeReadAnswer(std::span(body).first(*size), function, registers);
    if (!data) return 0;
    // The bytes stay in wire order, high byte of each register first; `destination` must have room
    // for `length` bytes and is untouched on failure.
    std::memcpy(destination, data->data(), length);
    return static_cast<int>(length);
}
