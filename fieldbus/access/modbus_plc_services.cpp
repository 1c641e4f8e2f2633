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

void ModbusReplies::Expect(uint16_t transaction) {
    std::lock_guard lock(mutex_);
    pending_[transaction].reset();
}

bool ModbusReplies::ExpectsHighByte(uint8_t high) const {
    std::lock_guard lock(mutex_);
    return std::any_of(pending_.begin(), pending_.end(),
                       [high](const auto& p) { return (p.first >> 8) == high && !p.second; });
}

bool ModbusReplies::Deliver(uint16_t transaction, std::vector<uint8_t> body) {
    {
        std::lock_guard lock(mutex_);
        const auto it = pending_.find(transaction);
        if (it == pending_.end() || it->second) return false;
        it->second = std::move(body);
    }
    arrived_.notify_all();
    return true;
}

std::optional<std::vector<uint8_t>> ModbusReplies::Wait(uint16_t transaction,
                                                        std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const uint64_t cancelled = cancelled_;
    arrived_.wait_for(lock, limit, [&] {
        const auto it = pending_.find(transaction);
        return cancelled_ != cancelled || it == pending_.end() || it->second.has_value();
    });
    const auto it = pending_.find(transaction);
    if (it == pending_.end()) return std::nullopt;
    auto body = std::move(it->second);
    pending_.erase(it);
    return body;
}

void ModbusReplies::Cancel() {
    {
        std::lock_guard lock(mutex_);
        ++cancelled_;
    }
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
    LogPrintf(GetLog(), logSource, "Connected to userproc!");
    connection.SetNoDelay();
    const int yes = 1;
    if (::setsockopt(connection.sock.load(), SOL_SOCKET, SO_KEEPALIVE, &yes, sizeof yes) == 0)
        LogPrintf(GetLog(), logSource, "Socket options settate");
    else
        LogPrintf(GetLog(), logSource, "err2 = %u", static_cast<unsigned>(errno));
    return 1;
}

void SchneiderPLC::Disconnect() {
    connection.Disconnect();
    replies.Cancel();
    LogPrintf(GetLog(), logSource, "Disconnect %s", Address().c_str());
}

int SchneiderPLC::SendCmd(uint8_t function, uint16_t start, uint32_t length, uint8_t* destination) {
    if (!connection.IsConnected() || length == 0 || length > modbus::kMaxReadBytes) return 0;
    const uint16_t registers = static_cast<uint16_t>((length + 1) / 2);
    const auto request = modbus::readRequest(kReadTransaction, 255, function, start, registers);
    LogPrintf(GetLog(), logSource,
              " SendCmd(M221_READ_SDO, board:%d, trans_id:%d, func:%d, start:%d, length:%d)", plcNumber,
              kReadTransaction & 0xFF, function, start, 6);
    std::lock_guard lock(requestLock_);
    replies.Expect(kReadTransaction);
    if (connection.Send(request.data(), static_cast<uint32_t>(request.size())) !=
        static_cast<int>(request.size())) {
        replies.Wait(kReadTransaction, std::chrono::milliseconds(0));  // forgets the request
        return 0;
    }
    const auto body = replies.Wait(kReadTransaction, kReplyLimit);
    // The answer: unit, function, byte count and the data; an exception or a short answer fails.
    if (!body || body->size() < 3 || (*body)[1] != function) return 0;
    const size_t count = std::min<size_t>((*body)[2], body->size() - 3);
    if (count < length) return 0;
    std::memcpy(destination, body->data() + 3, length);
    return static_cast<int>(length);
}
