#pragma once
// What the Modbus access device needs of the PLC driver, SchneiderPLC. The field-device library provides
// the real driver (with its process image, start-up and alarms); this is the least of it that the
// fieldbus uses: the PLC's TCP connection to port 502, its log source, PLC number and name, Connect,
// Disconnect and SendCmd, the driver's own function-3 read.
//
// One reader: the Modbus response thread reads every byte of the PLC connection. SendCmd therefore does
// not read the socket; it announces its transaction id to `replies`, sends, and waits for the response
// thread to hand over the answer with that id.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fieldbus/access/driver_services.h"
#include "frameworklib/net/zrf_socket.h"

class ACC_MANAGER;

// Answers to the PLC driver's own requests, matched by transaction id.
class ModbusReplies {
  public:
    // Announces a request before it is sent.
    void Expect(uint16_t transaction);
    // Whether a request whose transaction id begins with this byte waits for its answer.
    bool ExpectsHighByte(uint8_t high) const;
    // The response thread hands over the body (unit id, function, data) of a frame; false when no
    // request waits for that transaction id.
    bool Deliver(uint16_t transaction, std::vector<uint8_t> body);
    // The body of the answer, or nothing when none came within the limit or the connection ended.
    std::optional<std::vector<uint8_t>> Wait(uint16_t transaction, std::chrono::milliseconds limit);
    // Ends every wait (the connection is gone).
    void Cancel();

  private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::map<uint16_t, std::optional<std::vector<uint8_t>>> pending_;
    uint64_t cancelled_ = 0;
};

class SchneiderPLC : public AccDriver {
  public:
    static constexpr uint16_t kPort = 502;
    static constexpr uint16_t kReadTransaction = 0xD0D0;  // the driver's own requests
    static constexpr int32_t kConnectSeconds = 10;
    static constexpr std::chrono::milliseconds kReplyLimit{5000};

    // `netAddress` is the third number of the PLC's address "2.1.<net>.<node>".
    explicit SchneiderPLC(const char* name, int32_t netAddress = 1);

    // Opens the connection to "2.1.<net>.<plcNumber>" port 502 and logs "Connected to userproc!": 1.
    // After 10 s without success keeps 461 with the manager and answers 0.
    virtual int Connect();
    // Closes the connection and logs "Disconnect 2.1.%d.%d".
    virtual void Disconnect();
    // Reads ceil(length / 2) holding registers from `start` with `function` (3) and copies `length` bytes
    // of their data to `destination`. The data bytes copied; 0 or less on failure.
    virtual int SendCmd(uint8_t function, uint16_t start, uint32_t length, uint8_t* destination);

    // AccDriver: the real driver raises its errors, configures the PLC and maps its outputs.
    void RaiseError(int32_t, int32_t, int32_t, int32_t, const char*) override {}
    int StartUp() override { return 0; }
    void WriteMappedOutputs() override {}

    // Fields the access device uses.
    ZRFsocket connection;
    int32_t logSource = 0;
    int32_t plcNumber = 0;  // the node of its access device; the sub-code of errors 460 to 465
    int32_t netAddress = 1;
    std::string name;
    ACC_MANAGER* manager = nullptr;  // the manager that keeps its errors; set by the access device
    ModbusReplies replies;

  private:
    // The texts of errors 460 to 465, with the PLC number as sub-code.
    void RegisterErrorTexts() const;
    std::string Address() const;
    std::mutex requestLock_;  // one request of the driver at a time
};
