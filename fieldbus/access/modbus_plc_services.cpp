#include "fieldbus/access/modbus_plc_services.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "fieldbus/access/acc_manager.h"
#include "fieldbus/access/modbus_frame.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"

// ---- replies ----

namespace {

// How long a requester looks for its answer before it sleeps: about a round trip on a fast link.
constexpr auto kReplySpin = std::chrono::microseconds(100);

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

void ModbusReplies::Expect(uint16_t transaction) {
    transaction_.store(transaction, std::memory_order_relaxed);
    state_.store(kExpecting, std::memory_order_release);
}

void ModbusReplies::Forget() {
    std::lock_guard lock(mutex_);
    state_.store(kIdle, std::memory_order_relaxed);
}

bool ModbusReplies::ExpectsHighByte(uint8_t high) const {
    return state_.load(std::memory_order_acquire) == kExpecting &&
           (transaction_.load(std::memory_order_relaxed) >> 8) == high;
}

bool ModbusReplies::Deliver(uint16_t transaction, std::span<const uint8_t> body) {
    std::lock_guard lock(mutex_);
    if (state_.load(std::memory_order_relaxed) != kExpecting ||
        transaction_.load(std::memory_order_relaxed) != transaction)
        return false;
    length_ = body.size() <= body_.size() ? body.size() : 0;
    std::copy_n(body.begin(), length_, body_.begin());
    state_.store(kArrived, std::memory_order_release);
    if (sleeping_) arrived_.notify_all();
    return true;
}

std::optional<size_t> ModbusReplies::Wait(std::span<uint8_t, kMaxBody> out, std::chrono::milliseconds limit) {
    const uint64_t cancelled = cancelled_.load(std::memory_order_acquire);
    const auto spinEnd = std::chrono::steady_clock::now() + kReplySpin;
    while (!Arrived(cancelled) && std::chrono::steady_clock::now() < spinEnd) cpuRelax();
    std::unique_lock lock(mutex_);
    sleeping_ = true;
    arrived_.wait_for(lock, limit, [&] { return Arrived(cancelled); });
    sleeping_ = false;
    const bool arrived = state_.load(std::memory_order_relaxed) == kArrived;
    state_.store(kIdle, std::memory_order_relaxed);
    if (!arrived) return std::nullopt;
    std::copy_n(body_.begin(), length_, out.begin());
    return length_;
}

void ModbusReplies::Cancel() {
    std::lock_guard lock(mutex_);
    cancelled_.fetch_add(1, std::memory_order_acq_rel);
    arrived_.notify_all();
}

// ---- the PLC driver's connection ----

SchneiderPLC::SchneiderPLC(const char* driverName, int32_t net)
    : netAddress(net), name(driverName ? driverName : "") {}

std::string SchneiderPLC::Address() const {
    char address[32];
    std::snprintf(address, sizeof address, "2.1.%d.%d", netAddress, plcNumber);
    return address;
}

void SchneiderPLC::RegisterErrorTexts() const {
    if (!ZRFapp::Instance) return;
    static constexpr std::pair<int32_t, const char*> kTexts[] = {
        {460, "<Modbus connection with PLC lost>"},
        {461, "<Modbus connection with PLC failed>"},
        {462, "<Unknown Modbus error>"},
        {463, "<Not connected with modbus PLC>"},
        {464, "<PDO write failure on PLC modbus>"},
        {465, "<sDO read failure on PLC modbus>"},
    };
    for (const auto& [code, text] : kTexts) ZRFapp::Instance->errors.RegisterError(code, plcNumber, text, 0);
}

int SchneiderPLC::Connect() {
    RegisterErrorTexts();
    const std::string address = Address();
    logSource = RegisterLogSource(GetLog(), address.c_str());
    LogPrintf(GetLog(), logSource, "Connect");
    if (!connection.Connect("sckModBus", address.c_str(), kPort, kConnectSeconds, false)) {
        if (manager) manager->RaiseError(3, 461, plcNumber, connection.lastError, 0, nullptr);
        LogPrintf(GetLog(), logSource, "ACC_ERR_MODBUS_CONNECT_FAILED nella Connect(). WSAGetLastError=%d",
                  connection.lastError);
        return 0;
    }
    Opened();
    return 1;
}

void SchneiderPLC::Opened() {
    LogPrintf(GetLog(), logSource, "Connected to userproc!");
    connection.SetNoDelay();
    const int yes = 1;
    if (::setsockopt(connection.sock.load(), SOL_SOCKET, SO_KEEPALIVE, &yes, sizeof yes) == 0)
        LogPrintf(GetLog(), logSource, "Socket options settate");
    else
        LogPrintf(GetLog(), logSource, "err2 = %u", static_cast<unsigned>(errno));
}

bool SchneiderPLC::Reconnect(const std::atomic<bool>& stopping) {
    const std::string address = Address();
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

std::unique_lock<std::mutex> SchneiderPLC::LockConnection(bool wait) {
    return wait ? std::unique_lock(connectionLock_) : std::unique_lock(connectionLock_, std::try_to_lock);
}

void SchneiderPLC::Disconnect() {
    {
        std::lock_guard lock(connectionLock_);
        connection.Disconnect();
    }
    replies.Cancel();
    LogPrintf(GetLog(), logSource, "Disconnect %s", Address().c_str());
}

int SchneiderPLC::SendCmd(uint8_t function, uint16_t start, uint32_t length, uint8_t* destination) {
    if (length == 0 || length > modbus::kMaxReadBytes) return 0;
    const uint16_t registers = static_cast<uint16_t>((length + 1) / 2);
    const auto request = modbus::readRequest(kReadTransaction, 255, function, start, registers);
    std::lock_guard lock(requestLock_);
    replies.Expect(kReadTransaction);
    bool sent = false;
    {
        const auto link = LockConnection(true);
        sent = connection.IsConnected() &&
               connection.Send(request.data(), static_cast<uint32_t>(request.size())) ==
                   static_cast<int>(request.size());
    }
    if (!sent) {
        replies.Forget();
        return 0;
    }
    std::array<uint8_t, ModbusReplies::kMaxBody> body;
    const auto size = replies.Wait(body, kReplyLimit);
    if (!size) return 0;
    // The answer: unit, function, byte count and the data; an exception or a short answer fails.
    const auto data = modbus::readAnswerData(std::span(body).first(*size), registers);
    if (!data) return 0;
    std::memcpy(destination, data->data(), length);
    return static_cast<int>(length);
}
