#pragma once
// A Modbus-TCP PLC for tests and demonstrations, built on libmodbus's server side: holding registers
// 0..999, answered through modbus_reply, one client at a time. It records every request (function, start
// register, count and the bytes as they came) and can misbehave on demand: drop the connection, or
// answer the next request (or the next with a given transaction id) with raw bytes of the test's choosing.
//
// The printer's M221 program keeps its process image in three blocks of four registers each way: the
// inputs the printer polls from register 0, the 18 alarm registers from 12 (one state a register, 0 or
// 1), and the outputs the printer writes from register 100. A value of a block is its four registers
// least significant first.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct _modbus;
typedef struct _modbus modbus_t;
struct _modbus_mapping_t;

namespace sim {

namespace m221 {
inline constexpr int kInputRegister = 0;   // RxPDO n of the printer: 4 registers from 4 (n - 1)
inline constexpr int kAlarmRegister = 12;  // 18 registers
inline constexpr int kAlarmCount = 18;
inline constexpr int kOutputRegister = 100;  // TxPDO n of the printer: 4 registers from 100 + 4 (n - 1)
}  // namespace m221

class ModbusPlc {
  public:
    static constexpr int kRegisters = 1000;

    struct Request {
        uint16_t transaction;
        uint8_t unit;
        uint8_t function;
        uint16_t start;
        uint16_t count;
        std::vector<uint8_t> bytes;  // the whole request as it came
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
    // The next request (with a transaction id, the next one with that id) is answered with these bytes
    // instead of a proper reply.
    void ReplyRawOnce(std::vector<uint8_t> bytes, std::optional<uint16_t> transaction = std::nullopt);
    // The value of an input or output block of the M221 program (n from 1), registers least
    // significant first.
    void SetInputBlock(int n, uint64_t value);
    uint64_t OutputBlock(int n) const;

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
    std::optional<uint16_t> rawTransaction_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> dropRequested_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace sim
