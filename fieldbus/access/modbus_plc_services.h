#pragma once
// What the Modbus access device needs of the PLC driver (SchneiderPLC of the field-device library): the
// PLC's TCP connection to port 502, its log source, PLC number and name, Connect, Disconnect and SendCmd,
// the driver's own function-3 read. The driver derives from ModbusPlcLink beside its driver base; the
// access device finds the link through the driver it is bound to.
//
// One reader: the Modbus response thread reads every byte of the PLC connection. SendCmd therefore does
// not read the socket; it announces its transaction id to `replies`, sends, and waits for the response
// thread to hand over the answer with that id.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "fieldbus/access/modbus_frame.h"
#include "frameworklib/net/zrf_socket.h"

class ACC_MANAGER;

// The answer to the PLC driver's own request, handed from the response thread to the requester. The
// driver has one request out at a time, so one slot holds it: no allocation per transaction. The
// requester sleeps on the slot's state word itself (a futex), and the response thread wakes it only
// when it sleeps: one wake-up per transaction, no lock.
class ModbusReplies {
  public:
    static constexpr size_t kMaxBody = 3 + modbus::kMaxReadBytes;  // unit, function, count, data

    // Announces a request before it is sent.
    void Expect(uint16_t transaction);
    // Forgets the announced request (it could not be sent).
    void Forget();
    // Whether the request waiting for its answer has a transaction id beginning with this byte.
    bool ExpectsHighByte(uint8_t high) const;
    // The response thread hands over the body (unit id, function, data) of a frame; false when no
    // request waits for that transaction id. A body too long for any answer is handed over empty.
    bool Deliver(uint16_t transaction, std::span<const uint8_t> body);
    // Copies the answer's body to `out` and gives its length, or nothing when none came within the
    // limit (real time) or the connection ended. The request is then no longer expected.
    std::optional<size_t> Wait(std::span<uint8_t, kMaxBody> out, std::chrono::milliseconds limit);
    // Ends the wait of the request (the connection is gone).
    void Cancel();
    // Ends the wait of the request with this transaction id: its answer came in a frame that cannot be
    // read (a wrong protocol id or an oversized length). False when no request waits for that id.
    bool Reject(uint16_t transaction);

  private:
    // kExpecting -> kFilling (the response thread copies the body) -> kArrived; kExpecting -> kCancelled.
    enum State : int32_t { kIdle, kExpecting, kFilling, kArrived, kCancelled };
    static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t));
    // Ends the request: kIdle, once a body being copied has arrived. The state it ended in.
    int32_t Finish();
    void WakeSleeper();

    std::atomic<int32_t> state_{kIdle};
    std::atomic<int32_t> sleeping_{0};
    std::atomic<uint16_t> transaction_{0};
    size_t length_ = 0;  // written in kFilling, read in kArrived
    std::array<uint8_t, kMaxBody> body_{};
};

class ModbusPlcLink {
  public:
    static constexpr uint16_t kPort = 502;
    static constexpr uint16_t kReadTransaction = 0xD0D0;  // the driver's own requests
    static constexpr int32_t kConnectSeconds = 10;
    static constexpr std::chrono::milliseconds kReplyLimit{5000};

    // `netAddress` is the third number of the PLC's address "2.1.<net>.<node>".
    explicit ModbusPlcLink(const char* name, int32_t netAddress = 1);
    virtual ~ModbusPlcLink() = default;
    ModbusPlcLink(const ModbusPlcLink&) = delete;
    ModbusPlcLink& operator=(const ModbusPlcLink&) = delete;

    // Opens the connection to "2.1.<net>.<plcNumber>" port 502 and logs "Connected to userproc!": 1.
    // After 10 s without success keeps 461 with the manager and answers 0.
    virtual int Connect();
    // Closes the connection and logs "Disconnect 2.1.%d.%d".
    virtual void Disconnect();
    // After a lost connection: connects again, an attempt every half second as the socket paces them,
    // until one succeeds or `stopping` is set (Interrupt ends the attempt under way). True when
    // connected; "Connected to userproc!" is logged.
    bool Reconnect(const std::atomic<bool>& stopping);
    // Wakes the response thread from its receive and ends a reconnection under way; the socket stays
    // open until Disconnect, so its descriptor is not reused while a thread may still use it.
    void Interrupt() { connection.Shutdown(); }
    // The connection for sending: while the lock is held it is neither closed nor replaced. Without
    // `wait`, a lock held elsewhere (a close or a reconnection under way) is not waited for.
    std::unique_lock<std::mutex> LockConnection(bool wait);
    // Reads ceil(length / 2) holding registers from `start` with `function` (3) and copies `length` bytes
    // of their data to `destination`. The data bytes copied; 0 or less on failure. Only a whole answer
    // counts: unit 255, the function asked, a byte count of exactly the registers asked and a frame
    // length that holds exactly those bytes; an exception, any other answer or none within the limit
    // fails the request.
    virtual int SendCmd(uint8_t function, uint16_t start, uint32_t length, uint8_t* destination);

    // Fields the access device uses.
    ZRFsocket connection;
    int32_t linkLog = 0;    // the log source named after the address, registered by Connect
    int32_t plcNumber = 0;  // the node of its access device; the sub-code of errors 460 to 465
    int32_t netAddress = 1;
    std::string plcName;
    ACC_MANAGER* manager = nullptr;  // the manager that keeps its errors; set by the access device
    ModbusReplies replies;

  protected:
    std::string Address() const;

  private:
    static constexpr int32_t kReconnectSeconds = 1;  // one round of paced attempts

    void Opened();
    std::mutex requestLock_;     // one request of the driver at a time
    std::mutex connectionLock_;  // see LockConnection
};
