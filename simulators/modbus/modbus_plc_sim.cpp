/*
 * Answers Modbus TCP requests from a table of holding registers that callers can read and change
 * while a client is connected. Start opens the listener and a thread that takes one client at a
 * time; each request is recorded, then answered from the table or with bytes queued beforehand.
 * One mutex guards the table, the request record and the queued reply.
 */
#include "simulators/modbus/modbus_plc_sim.h"

#include <arpa/inet.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

namespace {
// Longest wait in poll, and so about how late an idle thread notices a stop or drop flag.
constexpr int kPollMs = 20;
}

ModbusPlc::ModbusPlc(std::string address, uint16_t port) : address_(std::move(address)), port_(port) {}

ModbusPlc::~ModbusPlc() {
    Stop();
}

bool ModbusPlc::Start() {
    stop_ = false;
    ctx_ = modbus_new_tcp(address_.c_str(), port_);
    mapping_ = modbus_mapping_new(0, 0, kRegisters, 0);
    if (!ctx_ || !mapping_) return false;
    listener_ = modbus_tcp_listen(ctx_, 1);
    if (listener_ < 0) return false;
    // Reads back the bound port, so a port of 0 ends up as the one the system picked.
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &size);
    port_ = ntohs(local.sin_port);
    thread_ = std::thread([this] { Run(); });
    return true;
}

void ModbusPlc::Stop() {
    stop_ = true;
    // Refuses new connections at once, before the client's connection closes.
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    // The thread uses the context, the table and the listener, so it must end before they are
    // released. The resets below make a second call harmless.
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    if (mapping_) modbus_mapping_free(mapping_);
    mapping_ = nullptr;
    if (ctx_) modbus_free(ctx_);
    ctx_ = nullptr;
}

void ModbusPlc::Run() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) != 1) continue;
        int listener = listener_;
        const int client = modbus_tcp_accept(ctx_, &listener);
        if (client < 0) continue;
        ++connections_;
        Serve(client);
        ::close(client);
        // The descriptor is closed and its number may be reused, so the context must not keep it.
        modbus_set_socket(ctx_, -1);
    }
}

void ModbusPlc::Serve(int client) {
    // Cleared per connection: a drop request ends only the client being served.
    dropRequested_ = false;
    while (!stop_ && !dropRequested_) {
        pollfd p{client, POLLIN, 0};
        const int ready = ::poll(&p, 1, kPollMs);
        if (ready < 0) return;
        if (ready == 0) continue;
        if (!HandleRequest(client)) return;
    }
}

bool ModbusPlc::HandleRequest(int client) {
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    const int length = modbus_receive(ctx_, query);
    if (length < 0) return false;  // closed or broken
    if (length == 0) return true;  // not for this server
    std::lock_guard lock(mutex_);
    const auto transaction = static_cast<uint16_t>(query[0] << 8 | query[1]);
    requests_.push_back({transaction, query[6], query[7], static_cast<uint16_t>(query[8] << 8 | query[9]),
                         static_cast<uint16_t>(query[10] << 8 | query[11]),
                         std::vector<uint8_t>(query, query + length)});
    // A queued reply tied to a transaction waits until that one arrives; other requests get normal
    // answers meanwhile. It replaces the normal handling, so a write request answered this way
    // leaves the registers unchanged.
    if (!rawReply_.empty() && (!rawTransaction_ || *rawTransaction_ == transaction)) {
        const bool sent = ::send(client, rawReply_.data(), rawReply_.size(), MSG_NOSIGNAL) ==
                          static_cast<ssize_t>(rawReply_.size());
        rawReply_.clear();
        return sent;
    }
    return modbus_reply(ctx_, query, length, mapping_) >= 0;
}

uint16_t ModbusPlc::Register(int address) const {
    std::lock_guard lock(mutex_);
    return mapping_ && address >= 0 && address < kRegisters ? mapping_->tab_registers[address] : 0;
}

void ModbusPlc::SetRegister(int address, uint16_t value) {
    std::lock_guard lock(mutex_);
    if (mapping_ && address >= 0 && address < kRegisters) mapping_->tab_registers[address] = value;
}

std::vector<ModbusPlc::Request> ModbusPlc::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void ModbusPlc::ReplyRawOnce(std::vector<uint8_t> bytes, std::optional<uint16_t> transaction) {
    std::lock_guard lock(mutex_);
    rawReply_ = std::move(bytes);
    rawTransaction_ = transaction;
}

// Blocks count from 1 and take four registers, lowest 16 bits first: for n = 2, value 0x10002 puts
// 2 at offset 4 and 1 at offset 5.
void ModbusPlc::SetInputBlock(int n, uint64_t value) {
    for (int k = 0; k < 4; ++k)
        SetRegister(m221::kInputRegister + 4 * (n - 1) + k, static_cast<uint16_t>(value >> (16 * k)));
}

uint64_t ModbusPlc::OutputBlock(int n) const {
    uint64_t value = 0;
    for (int k = 0; k < 4; ++k)
        value |= uint64_t{Register(m221::kOutputRegister + 4 * (n - 1) + k)} << (16 * k);
    return value;
}

}  // namespace sim
