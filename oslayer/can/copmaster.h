#pragma once
// A CANopen master (CiA 301) on the virtual bus: NMT, SDO client (expedited and segmented, abort
// codes, time-out), PDOs, node guarding and heartbeat consumer, emergency messages and the
// library's event queue. It is the inside of the CANopen master libraries (coplib/cop_api.h),
// which give each of its operations a procedure; their statuses are the values of Status.
//
// Threads: a receive thread sorts the bus's frames into the PDO, emergency, sync and event queues
// and the SDO answers; a transmit thread puts the transmit queue on the bus; a callback thread
// supervises the nodes and calls the callbacks, each of which reads its queue until it answers
// kQueueEmpty. Time-outs and supervision times run on the master's clock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "oslayer/can/bus.h"
#include "oslayer/time/clock.h"

namespace os::can::cop {

enum Status : uint16_t {
    kOk = 0,
    kErrBoard = 1,    // no such board handle
    kErrParam = 2,    // argument out of range, unknown PDO
    kErrNode = 3,     // node number out of range
    kSdoAbort = 4,    // the node aborted the transfer; the abort code says why
    kSdoTimeout = 5,  // no answer within the SDO time-out (abort code 0x05040000)
    kErrState = 6,    // called in the wrong order (interface not initialised, board already open)
    kErrBuffer = 7,   // the answer does not fit the buffer
    kNoBoard = 8,     // no CAN adapter, or the bus cannot be reached
    kQueueEmpty = 9,  // nothing queued
    kBusy = 17,       // the transmit queue is full; try again
};

// Events of the event queue: kind, byte a, byte b.
enum EventKind : uint8_t {
    kEventNodeState = 1,     // a = node, b = NodeEvent
    kEventDataLink = 2,      // a = 0, b = DataLinkEvent: the controller or its queues
    kEventTxPdo = 3,         // a transmit PDO event (this master raises none)
    kEventRxPdo = 4,         // a receive PDO event (this master raises none)
    kEventQueueOverrun = 5,  // a = the library queue that was full (QueueNumber), b = the node or 0
};
enum NodeEvent : uint8_t {
    kNodeGuardingLost = 1,   // no or a wrong guarding answer within guard time x life time factor
    kNodeBooted = 2,         // the node sent its boot-up message
    kNodeHeartbeatLost = 3,  // no heartbeat within the consumer time
};
// Sub-codes of kEventDataLink. Error frames alone raise no event: a controller that only sees them
// stays on the bus (error warning or error passive), as getStatus reports.
enum DataLinkEvent : uint8_t {
    kRxQueueOverrun = 1,  // the station's receive queue dropped frames
    kBusOff = 4,          // the controller cannot send: the bus is out of reach
};
enum QueueNumber : uint8_t { kQueuePdo = 1, kQueueEmergency = 2, kQueueSync = 3 };

// Node supervision modes of addNode.
enum SupervisionMode : uint8_t { kGuarding = 0, kHeartbeat = 1 };
// PDO kinds of createPdo, from the master's side.
enum PdoKind : uint8_t { kReceivePdo = 0, kTransmitPdo = 1 };
// NMT command specifiers.
enum NmtCommand : uint8_t {
    kNmtStart = 0x01,
    kNmtStop = 0x02,
    kNmtPreOperational = 0x80,
    kNmtReset = 0x81,
    kNmtResetComm = 0x82
};

inline constexpr uint32_t kAbortTimeout = 0x05040000;
inline constexpr uint32_t kAbortCommand = 0x05040001;
inline constexpr uint32_t kAbortToggle = 0x05030000;
inline constexpr uint32_t kAbortOutOfMemory = 0x05040005;
inline constexpr uint32_t kAbortLength = 0x06070010;

struct MasterOptions {
    Clock* clock = nullptr;  // null: the system clock
    size_t txQueueCapacity = 256;
    size_t queueCapacity = 1024;  // each of the PDO, emergency, sync and event queues
};

// Supervision of one node: the pure timing rule, kept apart for its tests.
struct Supervision {
    using TimePoint = Clock::Steady::time_point;
    SupervisionMode mode = kHeartbeat;
    std::chrono::milliseconds time{0};
    uint8_t factor = 0;
    bool heard = false;  // heartbeat consumers start with the first heartbeat
    bool lost = false;
    TimePoint lastHeard{};
    bool awaiting = false;     // guarding: a request of the master is still unanswered
    TimePoint awaitedSince{};  // when the oldest unanswered request went out

    void start(TimePoint now);  // node added or restarted
    void heardAt(TimePoint now);
    void requested(TimePoint now);  // the master sent a guarding request
    // True once when the node is lost: no heartbeat for time, or a guarding request unanswered for
    // time x factor. A master running late, which sent no request meanwhile, loses no guarded node.
    bool checkLost(TimePoint now);
};

class Master {
  public:
    using Callback = void (*)();

    explicit Master(MasterOptions options = {});
    ~Master();
    Master(const Master&) = delete;
    Master& operator=(const Master&) = delete;

    // The clock of the boards opened from now on (null: the system clock). It must outlive them.
    void setClock(Clock* clock);

    // Opens the board (one per master, handle 1) on channel, or on openChannel() when it is null.
    uint16_t initBoard(uint16_t* handle, std::unique_ptr<Channel> channel = nullptr);
    uint16_t releaseBoard(uint16_t board);
    // bitRateIndex: 0 1000, 1 800, 2 500, 3 250, 4 125, 5 100, 6 50, 7 20, 8 10 kbit/s. masterNode
    // and masterHeartbeatMs: when both are set, the master produces its own heartbeat.
    uint16_t initInterface(uint16_t board, uint8_t bitRateIndex, uint8_t masterNode,
                           uint16_t masterHeartbeatMs);
    uint16_t defineCallbacks(uint16_t board, Callback pdo, Callback emergency, Callback event, Callback sync);
    uint16_t setSdoTimeout(uint16_t board, uint16_t ms);
    uint16_t setCommTimeout(uint16_t board, uint16_t ms);
    // mode kGuarding: guard time timeMs and life time factor (0: no guarding); kHeartbeat: consumer
    // time timeMs (0: no supervision).
    uint16_t addNode(uint16_t board, uint8_t node, uint8_t mode, uint16_t timeMs, uint8_t factor);
    uint16_t deleteNode(uint16_t board, uint8_t node);
    uint16_t createPdo(uint16_t board, uint8_t node, uint8_t pdo, uint8_t kind, uint8_t length,
                       uint16_t cobId);
    // node 0: every node.
    uint16_t nmt(uint16_t board, uint8_t node, uint8_t command);
    // Asks the node for its device type (0x1000); kOk when it answers at all.
    uint16_t searchNode(uint16_t board, uint8_t node);
    uint16_t writeSdo(uint16_t board, uint8_t node, uint16_t index, uint8_t sub, const void* data,
                      uint32_t length, uint32_t* abortCode);
    // *length: in the buffer size, out the bytes read.
    uint16_t readSdo(uint16_t board, uint8_t node, uint16_t index, uint8_t sub, void* buffer,
                     uint32_t* length, uint32_t* abortCode);
    uint16_t writePdo(uint16_t board, uint8_t node, uint8_t pdo, const uint8_t* data);
    uint16_t requestPdo(uint16_t board, uint8_t node, uint8_t pdo);
    // Queue reads: kOk with one entry, kQueueEmpty when none is left. Null out-pointers are skipped.
    uint16_t readPdo(uint16_t board, uint8_t* node, uint8_t* pdo, uint8_t* data, uint8_t* length,
                     uint32_t* timestampUs);
    uint16_t getEmergency(uint16_t board, uint8_t* node, uint16_t* code, uint8_t* errorRegister,
                          uint8_t* data5);
    uint16_t checkSync(uint16_t board, uint32_t* counter);
    uint16_t getEvent(uint16_t board, uint8_t* kind, uint8_t* a, uint8_t* b, uint32_t* timestampUs);
    // busState: 0 no error frames seen, 1 error frames seen since the last call, 2 the controller is
    // error passive (more error frames than intact ones of late), 3 bus-off. pending: events queued.
    uint16_t getStatus(uint16_t board, uint16_t* busState, uint16_t* pendingEvents);
    // The NMT state last heard (0 boot-up, 4 stopped, 5 operational, 127 pre-operational, 0xFF never).
    uint16_t getNodeState(uint16_t board, uint8_t node, uint8_t* state);

    struct Board;

  private:
    std::shared_ptr<Board> find(uint16_t handle);
    uint16_t setTimeout(uint16_t board, uint16_t ms, std::atomic<uint16_t> Board::*which);

    const MasterOptions options_;
    std::mutex mutex_;
    Clock* clock_;  // under mutex_
    std::shared_ptr<Board> board_;
};

}  // namespace os::can::cop
