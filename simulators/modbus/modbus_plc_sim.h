#pragma once
// A Modbus-TCP PLC for tests and demonstrations, built on libmodbus's server side: holding registers
// 0..999, answered through modbus_reply, one client at a time. It records every request (function, start
// register, count) and can misbehave on demand: drop the connection, or answer the next request with
// raw bytes of the test's choosing.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _modbus;
typedef struct _modbus modbus_t;
struct _modbus_mapping_t;

namespace sim {

class ModbusPlc {
  public:
    static constexpr int kRegisters = 1000;

    struct Request {
        uint16_t transaction;
        uint8_t unit;
        uint8_t function;
        uint16_t start;
        uint16_t count;
    };

    // Listens on the address (a loopback address) and port (0: one the system chooses).
    ModbusPlc(std::string address, uint16_t port);
    ~ModbusPlc();
    ModbusPlc(const ModbusPlc&) = delete;
    ModbusPlc& operator=(const ModbusPlc&) = delete;

    // Start again after Stop listens on the same port, with every register 0: a PLC that restarted.
    bool Start();
    // Closes the client connection and the listener: connections are refused until Start.
    void Stop();
    uint16_t Port() const { return port_; }

    uint16_t Register(int address) const;
    void SetRegister(int address, uint16_t value);
    std::vector<Request> Requests() const;
    int Connections() const { return connections_.load(); }

    // Closes the client connection at once.
    void DropConnection() { dropRequested_ = true; }
    // The next request is answered with these bytes instead of a proper reply.
    void ReplyRawOnce(std::vector<uint8_t> bytes);

  private:
    void Run();
    void Serve(int client);
    bool HandleRequest(int client);

    std::string address_;
    uint16_t port_;
    modbus_t* ctx_ = nullptr;
    _modbus_mapping_t* mapping_ = nullptr;
    int listener_ = -1;
    mutable std::mutex mutex_;  // the registers, the request list and the raw reply
    std::vector<Request> requests_;
    std::vector<uint8_t> rawReply_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> dropRequested_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace sim
