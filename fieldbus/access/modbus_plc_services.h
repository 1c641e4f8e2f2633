#pragma once
// What the Modbus access device needs of the PLC driver (SchneiderPLC of the field-device library): the
// PLC's TCP connection to port 502, its log source, PLC number and name, Connect, Disconnect and SendCmd,
// the driver's own function-3 read. The driver derives from ModbusPlcLink beside its driver base; the
// access device finds the link through the driver it is bound to.
//
// One reader at a time: whoever holds the reading role reads the PLC connection and hands each answer
// to its owner by transaction id. The Modbus response thread takes the role for every answer that comes
// while nobody waits; SendCmd announces its transaction id to `replies`, takes the role when it is free
// and reads until its own answer has come, handing the others (poll answers, writes' answers,
// exceptions) on through the response thread's reader. When the response thread holds the role, SendCmd
// waits for the thread to hand over its answer instead. A lone request so reads its answer itself, with
// no hand-over between threads.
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
    // Whether the announced request still waits for its answer.
    bool Pending() const { return state_.load(std::memory_order_acquire) == kExpecting; }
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

// Reads the answers of a PLC connection: the response thread's reader, used by whoever holds the
// reading role.
class ModbusAnswerReader {
  public:
    // Reads one answer and hands it to its owner. False when the connection is to be given up: the
    // response thread then ends its reading and makes the connection again.
    virtual bool ReadAnswer() = 0;
    // Nothing arrived within the connection's receive time-out; false as above.
    virtual bool NothingArrived() = 0;

  protected:
    ~ModbusAnswerReader() = default;
};

// The right to read the PLC connection. A requester takes it only when it is free and never waits for
// it. The response thread, finding it held by a requester, sleeps until the requester gives it back,
// but is woken for that only when answers to other requests (polls, writes) are still awaited: a driver
// reading one register after another over an otherwise quiet link does not wake it per transaction.
// Otherwise it sleeps a short while and then watches the connection again, which bounds how late an
// answer nobody asked for is read.
class ModbusReadingRole {
  public:
    static constexpr std::chrono::milliseconds kParkLimit{10};

    bool TakeForRequest() { return Take(kRequester); }
    bool TakeForThread() { return Take(kThread); }
    // Gives the role back; wakes the response thread when it waits for it and answers are awaited.
    void Release();
    // The response thread: sleeps while a requester holds the role (see above), at most kParkLimit.
    void AwaitRelease();
    // A request of the automation (a poll, a write) was sent; its answer is awaited. Wakes the response
    // thread when it sleeps.
    void AnswerAwaited();
    // An answer to such a request was read.
    void AnswerRead();
    // A new connection: nothing is awaited on it yet.
    void ForgetAwaited() { awaited_.store(0, std::memory_order_relaxed); }

  private:
    enum State : int32_t { kFree, kThread, kRequester, kRequesterAwaited };
    bool Take(State holder);

    std::atomic<int32_t> state_{kFree};
    std::atomic<int32_t> awaited_{0};  // answers to the automation's requests not read yet
    std::atomic<int32_t> sleeping_{0};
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

    // The response thread's reader while it reads the connection (null otherwise). Detach waits until no
    // requester uses the reader any more.
    void Attach(ModbusAnswerReader& reader);
    void Detach();
    // Whether an answer (or the connection's end) waits to be read: with `wait`, for at most the
    // connection's receive time-out. The bytes stay in the connection.
    bool AnswerWaiting(bool wait);
    // Reads exactly `length` bytes of an answer for whoever holds the reading role, like
    // ZRFsocket::Receive with waitAll: `length`, 0 when the receive time-out passed, -1 when the
    // connection failed. For a request reading its own answer, also 0 once the request's time is up,
    // so that a peer trickling its bytes cannot hold the request beyond it by more than one receive
    // time-out.
    int ReceiveAnswer(uint8_t* buffer, uint32_t length);

    // Fields the access device uses.
    ZRFsocket connection;
    int32_t linkLog = 0;    // the log source named after the address, registered by Connect
    int32_t plcNumber = 0;  // the node of its access device; the sub-code of errors 460 to 465
    int32_t netAddress = 1;
    std::string plcName;
    ACC_MANAGER* manager = nullptr;  // the manager that keeps its errors; set by the access device
    ModbusReplies replies;
    ModbusReadingRole readingRole;

  protected:
    std::string Address() const;

  private:
    static constexpr int32_t kReconnectSeconds = 1;  // one round of paced attempts

    void Opened();
    // With the reading role: reads answers until this request's has come, the time is up or the
    // connection is given up.
    void ReadOwnAnswer(std::chrono::steady_clock::time_point deadline);
    void ReadUntilAnswered(ModbusAnswerReader& reader, std::chrono::steady_clock::time_point deadline);

    std::atomic<ModbusAnswerReader*> reader_{nullptr};
    // The time limit of the request that holds the reading role (used under the role only).
    std::optional<std::chrono::steady_clock::time_point> readUntil_;
    std::mutex requestLock_;     // one request of the driver at a time
    std::mutex connectionLock_;  // see LockConnection
};
