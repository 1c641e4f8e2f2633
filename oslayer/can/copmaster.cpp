/*
 * Runs a CANopen master on one CAN station. An open board has three threads: one receives frames,
 * sorts them into bounded queues, SDO slots and node records, and supervises the nodes; one sends
 * queued frames in order; one calls the user's callbacks while queues hold entries. The Master
 * methods look up the board, check their arguments and work on this shared state under its locks;
 * an SDO transfer blocks its caller until the receive thread hands over the answer. initBoard and
 * then initInterface must succeed before operations on nodes are accepted; releaseBoard takes the
 * board away again.
 */
#include "oslayer/can/copmaster.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "oslayer/can/adapter.h"
#include "oslayer/can/hub.h"

namespace os::can::cop {

using namespace std::chrono_literals;
using TimePoint = Clock::Steady::time_point;

// Begins supervision afresh. Guarding counts as heard from the start, because the master asks and
// a node that never answers must be reported; a heartbeat consumer stays idle until the first sign
// of life, so a node that is still starting is not reported lost.
void Supervision::start(TimePoint now) {
    heard = mode == kGuarding;
    lost = false;
    awaiting = false;
    lastHeard = now;
}

// Any sign of life ends a loss, so that checkLost can report the next one, and settles every
// guarding request still open.
void Supervision::heardAt(TimePoint now) {
    heard = true;
    lost = false;
    awaiting = false;
    lastHeard = now;
}

// Keeps the time of the oldest unanswered request: if each request renewed it, a life time longer
// than the guard time would never run out.
void Supervision::requested(TimePoint now) {
    if (awaiting) return;
    awaiting = true;
    awaitedSince = now;
}

// True once per loss: lost stays set until heardAt or start clears it. Guarding is measured from
// the oldest unanswered request: 100 ms with factor 3 is a loss once more than 300 ms have passed.
// A heartbeat is measured from the last sign of life. A time of 0, or a guarding factor of 0,
// never gives a loss.
bool Supervision::checkLost(TimePoint now) {
    if (lost || !heard || time.count() == 0) return false;
    if (mode == kGuarding) {
        const auto lifeTime = time * factor;
        if (lifeTime.count() == 0 || !awaiting || now - awaitedSince <= lifeTime) return false;
    } else if (now - lastHeard <= time) {
        return false;
    }
    lost = true;
    return true;
}

namespace {

constexpr uint8_t kMaxNode = 127;
constexpr auto kSupervisionSlice = std::chrono::milliseconds(1);  // the receive thread's longest wait
// Each error frame adds 8 and each good frame takes off 1, so 16 error frames in a row reach the
// error-passive limit (16 * 8 = 128). The cap at 255 bounds the way back: from there 128 good
// frames bring the counter down to 127.
constexpr int kErrorFrameWeight = 8;
constexpr int kErrorPassive = 128;
constexpr int kMaxReceiveErrors = 255;
// In the order of the bit-rate index. initInterface uses only the table's length, so 8 is the last
// index accepted.
constexpr uint32_t kBitRates[] = {1'000'000, 800'000, 500'000, 250'000, 125'000,
                                  100'000,   50'000,  20'000,  10'000};

// A first-in, first-out queue between threads. When full it refuses the new entry, neither
// blocking the producer nor dropping older entries, and the false from push lets the caller report
// the overrun. Closing ends waits only: entries already queued can still be popped.
template <typename T>
class BoundedQueue {
  public:
    explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}
    bool push(const T& v) {
        {
            std::lock_guard lock(mutex_);
            if (items_.size() >= capacity_) return false;
            items_.push_back(v);
        }
        // Notified after the lock is released, so the woken thread does not run straight into a
        // held mutex.
        cv_.notify_one();
        return true;
    }
    bool pop(T& out) {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return false;
        out = items_.front();
        items_.pop_front();
        return true;
    }
    // Also true, at once, once the queue is closed.
    bool waitNotEmpty(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return !items_.empty() || closed_; });
    }
    // Ends every wait: the thread that waits is to end.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        cv_.notify_all();
    }
    // A snapshot: another thread may push or pop before the caller acts on it.
    size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<T> items_;
    const size_t capacity_;
    bool closed_ = false;
};

struct PdoMessage {
    uint8_t node = 0, pdo = 0, length = 0;
    std::array<uint8_t, 8> data{};
    uint32_t timestampUs = 0;
};
struct EmergencyMessage {
    uint8_t node = 0;
    uint16_t code = 0;
    uint8_t errorRegister = 0;
    std::array<uint8_t, 5> data{};
};
struct EventMessage {
    uint8_t kind = 0, a = 0, b = 0;
    uint32_t timestampUs = 0;
};

// Where an SDO answer passes from the receive thread to the waiting caller. transfer is held for a
// whole transfer, mutex only while answer is touched: if the receive thread needed transfer, it
// would wait for a caller that is waiting for it. There is room for one answer, and a newer one
// replaces it.
struct SdoSlot {
    std::mutex transfer;  // one transfer per node at a time
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Frame> answer;
};

// What the master knows of one node, guarded by nodesMutex. state is filled for any node heard,
// added or not, and 0xFF means nothing heard yet. guardToggle is the toggle bit expected in the
// next guarding answer.
struct NodeRecord {
    bool added = false;
    Supervision supervision;
    uint8_t state = 0xFF;
    bool guardToggle = false;
    uint8_t guardsAwaited = 0;  // guarding requests sent since the node was added or restarted, unanswered
    TimePoint nextGuard{};
};

struct PdoEntry {
    uint8_t node = 0, pdo = 0, length = 0;
    uint16_t cobId = 0;
};

// Keeps the low 32 bits of the microsecond count, so the value wraps about every 71.6 minutes;
// differences must be taken modulo 2^32.
uint32_t micros(TimePoint t) {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
}

// The index goes low byte first: 0x1018 becomes 0x18, 0x10. Bytes 4 to 7 are left zero for the
// caller to fill with data, a size or an abort code.
std::array<uint8_t, 8> sdoRequest(uint8_t command, uint16_t index, uint8_t sub) {
    return {command, static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8), sub, 0, 0, 0, 0};
}

void putU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t getU32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

// One opened station with its threads, queues and tables. nodesMutex guards the node records and
// pdoMutex the three PDO maps; the two are never held together, so there is no order to keep
// between them. Single values that several threads share are atomics instead.
struct Master::Board {
    Board(Clock& c, std::unique_ptr<Channel> ch, const MasterOptions& o)
        : clock(c),
          systemClock(dynamic_cast<SystemClock*>(&c) != nullptr),
          channel(std::move(ch)),
          directSend(!channel->sendWaitsForWire()),
          tx(o.txQueueCapacity),
          pdos(o.queueCapacity),
          emergencies(o.queueCapacity),
          syncs(o.queueCapacity),
          events(o.queueCapacity) {
        // Started in the body, when every member is built, since the threads use them at once.
        // Members are initialised in declaration order, so channel must stay declared before
        // directSend, which asks the channel already moved in.
        rxThread = std::thread([this] { receiveLoop(); });
        txThread = std::thread([this] { transmitLoop(); });
        callbackThread = std::thread([this] { callbackLoop(); });
    }

    ~Board() { stop(); }

    // Ends the threads; a call from one of them (a callback releasing the board) leaves that one
    // to end by itself.
    void stop() {
        // Cleared before the waits are ended: a thread woken now sees it and leaves its loop,
        // whereas in the other order it could go back to waiting.
        running = false;
        tx.close();
        wake();
        for (auto* t : {&rxThread, &txThread, &callbackThread}) {
            // A second stop, such as the destructor's after releaseBoard, finds nothing left to
            // join.
            if (!t->joinable()) continue;
            if (t->get_id() == std::this_thread::get_id())
                t->detach();
            else
                t->join();
        }
    }

    // --- receiving -------------------------------------------------------------------------
    // Every pass reads the clock first and then takes each frame the station holds before it
    // supervises the nodes: a heartbeat or guarding answer that reached the station before the check
    // counts, however late this thread ran.
    void receiveLoop() {
        while (running) {
            channel->waitReadable(kSupervisionSlice);
            const auto now = clock.now();
            bool received = false;
            // The count is taken once, so a steady stream of frames cannot keep the pass from
            // reaching supervise; frames that arrive meanwhile wait for the next pass.
            for (size_t n = channel->pending(); n > 0; --n) {
                auto f = channel->tryReceive();
                if (!f) break;
                dispatch(*f);
                received = true;
            }
            if (channel->takeOverrun()) event(kEventDataLink, 0, kRxQueueOverrun);
            supervise(now);
            // anyQueued repeats the wake on each pass while entries are unread, so a callback that
            // read only part of its queue is called again.
            if (received || anyQueued()) wake();
            receivePasses.fetch_add(1, std::memory_order_release);
        }
    }

    // Waits until the receive thread has made a whole pass that began after this call.
    void awaitReceivePass() {
        // The pass running at the time of the call may have looked at the station before the frame
        // arrived; its end gives start + 1. Only the pass after it surely began later, and its end
        // gives start + 2.
        const uint64_t start = receivePasses.load(std::memory_order_acquire);
        while (running && receivePasses.load(std::memory_order_acquire) < start + 2)
            std::this_thread::sleep_for(kSupervisionSlice / 4);
    }
    std::atomic<uint64_t> receivePasses{0};

    bool anyQueued() const {
        return pdos.size() > 0 || emergencies.size() > 0 || syncs.size() > 0 || events.size() > 0;
    }

    // Sorts a frame by COB-ID: 0x080 sync, 0x081-0x0FF emergency, 0x581-0x5FF SDO answer,
    // 0x701-0x77F node state; what is left is looked up as a PDO. Remote frames match no branch
    // and only lower the error counter. Runs on the receive thread.
    void dispatch(const Frame& f) {
        if (f.error) {
            // A receiver counts error frames against itself and becomes error passive, but never
            // bus-off by them: the line stays up.
            busErrors = true;
            receiveErrors = std::min(receiveErrors + kErrorFrameWeight, kMaxReceiveErrors);
            return;
        }
        if (receiveErrors > 0) --receiveErrors;
        const uint16_t id = f.id;
        if (id == 0x080 && !f.rtr) {
            // The counter advances even when the queue is full, so lost syncs show as a gap: after
            // 7 comes 9 when 8 was dropped.
            if (!syncs.push(++syncCounter)) event(kEventQueueOverrun, kQueueSync, 0);
        } else if (id > 0x080 && id <= 0x080 + kMaxNode && !f.rtr) {
            onEmergency(f);
        } else if (id > 0x580 && id <= 0x580 + kMaxNode && !f.rtr) {
            onSdoAnswer(static_cast<uint8_t>(id - 0x580), f);
        } else if (id > 0x700 && id <= 0x700 + kMaxNode && !f.rtr && f.len >= 1) {
            onNodeState(static_cast<uint8_t>(id - 0x700), f.data[0]);
        } else if (!f.rtr) {
            onPdo(f);
        }
    }

    void onEmergency(const Frame& f) {
        EmergencyMessage m;
        m.node = static_cast<uint8_t>(f.id - 0x080);
        // The error code comes low byte first: 0x10, 0x81 gives 0x8110. The error register
        // follows, then five further bytes.
        m.code = static_cast<uint16_t>(f.data[0] | f.data[1] << 8);
        m.errorRegister = f.data[2];
        std::copy_n(f.data.begin() + 3, 5, m.data.begin());
        if (!emergencies.push(m)) event(kEventQueueOverrun, kQueueEmergency, m.node);
    }

    // Stores the answer whether or not a transfer is waiting; exchange empties the slot before
    // each request, so a leftover is dropped there.
    void onSdoAnswer(uint8_t node, const Frame& f) {
        SdoSlot& s = sdo[node];
        {
            std::lock_guard lock(s.mutex);
            s.answer = f;
        }
        s.cv.notify_all();
    }

    // Handles the messages that share COB-ID 0x700 + node: boot-up (byte 0), heartbeat and
    // guarding answer. The low seven bits are the state and bit 7 is the guarding toggle: 0x85 is
    // state 0x05 with the toggle set. Each counts as a sign of life, even one with a wrong toggle.
    void onNodeState(uint8_t node, uint8_t byte) {
        const auto now = clock.now();
        std::lock_guard lock(nodesMutex);
        NodeRecord& n = nodes[node];
        if (byte == 0) {  // boot-up
            // A CANopen node goes from boot-up to pre-operational (0x7F) by itself, without a
            // further message.
            n.state = 0x7F;
            // Requests still awaited are answered in the new toggle sequence.
            n.guardToggle = false;
            n.supervision.heardAt(now);
            event(kEventNodeState, node, kNodeBooted);
            return;
        }
        // Only the answer to a request of ours is checked: one to a request sent before the node was
        // added or told to restart belongs to the old toggle sequence.
        if (n.added && n.supervision.mode == kGuarding && n.supervision.time.count() > 0 &&
            n.guardsAwaited > 0) {
            // Guarding answers alternate the toggle bit, starting with 0: 0x05, 0x85, 0x05. The
            // next expected bit is derived from the one received, not from the one expected, so a
            // single slip is reported once and not again with every later answer.
            const bool toggle = byte & 0x80;
            if (toggle != n.guardToggle) event(kEventNodeState, node, kNodeGuardingLost);
            n.guardToggle = !toggle;
            --n.guardsAwaited;
        }
        n.state = byte & 0x7F;
        n.supervision.heardAt(now);
    }

    // An ID without a receive PDO is passed over without an event, as other stations' traffic is
    // normal. A frame longer than the created length is cut: 8 bytes on a PDO created with 4
    // arrive as the first 4.
    void onPdo(const Frame& f) {
        PdoEntry e;
        {
            std::lock_guard lock(pdoMutex);
            auto it = receivePdos.find(f.id);
            if (it == receivePdos.end()) return;
            e = it->second;
        }
        // A PDO may map fewer bytes than the length it was created with (one 16-bit value, say):
        // it is delivered with its own length, the bytes beyond it zero.
        PdoMessage m{e.node, e.pdo, std::min(f.len, e.length), {}, static_cast<uint32_t>(f.timestampUs)};
        std::copy_n(f.data.begin(), m.length, m.data.begin());
        if (!pdos.push(m)) event(kEventQueueOverrun, kQueuePdo, e.node);
    }

    // Stamped from the board's clock, whereas a PDO carries its frame's own time stamp. An event
    // that finds the event queue full is dropped.
    void event(uint8_t kind, uint8_t a, uint8_t b) { events.push({kind, a, b, micros(clock.now())}); }

    // --- transmitting ----------------------------------------------------------------------
    // The queue's frames go out in order: the frame is taken and sent under the transmit lock, which
    // a direct send of send() takes as well.
    void transmitLoop() {
        Frame f;
        while (running) {
            if (!tx.waitNotEmpty(20ms)) continue;
            // Were the frame popped before this lock is taken, the queue would look empty while
            // the frame is still unsent, and a direct send could overtake it.
            std::lock_guard wire(transmitMutex);
            // The wait also ends when the queue is closed, so there may be nothing to pop.
            if (!tx.pop(f)) continue;
            transmitted(channel->send(f));
            // Counted even when the send failed: flushTransmit waits for frames to be dealt with,
            // not for their arrival.
            ++framesSent;
        }
    }

    // A controller that cannot reach the bus is bus-off: one event when it happens.
    void transmitted(bool ok) {
        if (ok)
            busOff = false;
        else if (!busOff.exchange(true))
            event(kEventDataLink, 0, kBusOff);
    }

    // A frame goes straight onto a bus that takes it at once when nothing is queued before it and no
    // other frame is being sent; otherwise the transmit thread sends it.
    uint16_t send(const Frame& f) {
        // try_to_lock keeps a caller, such as the receive thread inside supervise, from waiting
        // behind another send; its frame is queued instead. kOk means accepted: a direct send that
        // fails still answers kOk and shows as the bus-off event.
        if (directSend) {
            std::unique_lock wire(transmitMutex, std::try_to_lock);
            if (wire.owns_lock() && tx.size() == 0) {
                transmitted(channel->send(f));
                return kOk;
            }
        }
        if (!tx.push(f)) return kBusy;
        ++framesQueued;
        return kOk;
    }

    // Waits at most `limit` until every queued frame went out (the stop and reset of a close that
    // releases the board next).
    void flushTransmit(std::chrono::milliseconds limit) {
        // Direct sends are counted on neither side, so only frames handed to the queue are waited
        // for.
        const auto deadline = clock.now() + limit;
        while (framesSent.load() != framesQueued.load() && clock.now() < deadline)
            std::this_thread::sleep_for(1ms);
    }
    std::atomic<uint64_t> framesQueued{0}, framesSent{0};
    std::mutex transmitMutex;

    // --- supervision and callbacks ---------------------------------------------------------
    void wake() {
        {
            // A flag, not just a notification: a wake that comes while the callbacks are running
            // is kept, and the next wait returns at once.
            std::lock_guard lock(wakeMutex);
            woken = true;
        }
        wakeCv.notify_one();
    }

    void callbackLoop() {
        while (running) {
            {
                // The lock covers only the wait; held during the callbacks, it would stall the
                // receive thread in wake. A wait that times out runs the callbacks as well, so the
                // loop looks at the queues without a wake too.
                std::unique_lock lock(wakeMutex);
                wakeCv.wait_for(lock, 20ms, [&] { return woken || !running; });
                woken = false;
            }
            runCallbacks();
        }
    }

    void supervise(TimePoint now) {
        std::lock_guard lock(nodesMutex);
        for (uint8_t node = 1; node <= kMaxNode; ++node) {
            NodeRecord& n = nodes[node];
            if (!n.added) continue;
            // The next request is timed from now and not from the previous due time, so a thread
            // that ran late sends one request and no burst.
            if (n.supervision.mode == kGuarding && n.supervision.time.count() > 0 && now >= n.nextGuard) {
                send(makeRemoteFrame(static_cast<uint16_t>(0x700 + node), 1));
                // Stops at 255 instead of wrapping to 0, which would switch off the toggle check
                // in onNodeState while requests are still open.
                if (n.guardsAwaited < UINT8_MAX) ++n.guardsAwaited;
                n.supervision.requested(now);
                n.nextGuard = now + n.supervision.time;
            }
            if (n.supervision.checkLost(now))
                event(kEventNodeState, node,
                      n.supervision.mode == kGuarding ? kNodeGuardingLost : kNodeHeartbeatLost);
        }
        const uint8_t self = masterNode;
        const std::chrono::milliseconds period(masterHeartbeatMs.load());
        // Node number 0 or a period of 0 turns the heartbeat off. nextMasterHeartbeat is used by
        // the receive thread alone and so needs no lock. The byte 0x05 is the operational state.
        if (self != 0 && period.count() > 0 && now >= nextMasterHeartbeat) {
            send(makeFrame(static_cast<uint16_t>(0x700 + self), {0x05}));
            nextMasterHeartbeat = now + period;
        }
    }

    void runCallbacks() {
        // The pointer is loaded once, so the test and the call use the same value even if
        // defineCallbacks changes it in between. No lock is held during the call, so a callback
        // can use the read procedures.
        const auto call = [](std::atomic<Callback>& cb, size_t pending) {
            if (Callback f = cb.load(); f && pending > 0) f();
        };
        call(pdoCallback, pdos.size());
        call(emergencyCallback, emergencies.size());
        call(syncCallback, syncs.size());
        call(eventCallback, events.size());
    }

    // --- SDO client ------------------------------------------------------------------------
    // Sends a request and waits for the node's answer until the SDO time-out.
    // Answers to an initiate request must name its object; others are late answers to an earlier
    // transfer and are passed over.
    uint16_t exchange(uint8_t node, const std::array<uint8_t, 8>& request, Frame& answer) {
        // The top three bits are the command: 0x21 and 0x23 give 1, 0x40 gives 2, the two initiate
        // requests; segment requests give 0 or 3. Segment answers do not name the object, so they
        // are taken without comparing it.
        const uint8_t cs = request[0] >> 5;
        const bool initiate = cs == 1 || cs == 2;
        const auto matches = [&](const Frame& f) {
            return !initiate ||
                   (f.data[1] == request[1] && f.data[2] == request[2] && f.data[3] == request[3]);
        };
        SdoSlot& s = sdo[node];
        {
            // Emptied before the send, since the answer may arrive before this thread starts to
            // wait; emptying the slot afterwards could throw that answer away.
            std::lock_guard lock(s.mutex);
            s.answer.reset();
        }
        if (const uint16_t st = send(makeFrame(static_cast<uint16_t>(0x600 + node), request.data(), 8));
            st != kOk)
            return st;
        // Time runs from the moment the frame is accepted, so a stay in the transmit queue counts
        // too.
        const auto deadline = clock.now() + std::chrono::milliseconds(sdoTimeoutMs.load());
        std::unique_lock lock(s.mutex);
        bool lastLook = false;
        for (;;) {
            if (s.answer && matches(*s.answer)) break;
            s.answer.reset();
            const auto now = clock.now();
            // A board being stopped also ends the wait, with the time-out status. stop does not
            // notify the slots; the wait below is cut into pieces of at most 50 ms so that running
            // is looked at again.
            if (!running || (now >= deadline && lastLook)) return kSdoTimeout;
            if (now >= deadline) {
                // An answer the station received before the deadline counts even when the receive
                // thread has not handed it over yet: one more of its passes first.
                lock.unlock();
                // With the slot's lock still held, the receive thread would block in onSdoAnswer
                // and the awaited pass would not end.
                awaitReceivePass();
                lock.lock();
                lastLook = true;
                continue;
            }
            // The system clock's time-out is real time; a simulated clock is looked at again every
            // real millisecond.
            s.cv.wait_for(lock, systemClock ? std::min<Clock::Steady::duration>(deadline - now, 50ms)
                                            : Clock::Steady::duration(1ms));
        }
        answer = *s.answer;
        s.answer.reset();
        return kOk;
    }

    // An abort is not answered, so nothing is waited for, and the result of the send is ignored
    // because the transfer has failed already.
    void sendAbort(uint8_t node, uint16_t index, uint8_t sub, uint32_t code) {
        auto request = sdoRequest(0x80, index, sub);
        putU32(request.data() + 4, code);
        send(makeFrame(static_cast<uint16_t>(0x600 + node), request.data(), 8));
    }

    // Ends a transfer with a failure: the abort code goes to the caller, and, when the master is
    // the one aborting, to the node as well.
    uint16_t fail(uint8_t node, uint16_t index, uint8_t sub, uint16_t status, uint32_t code,
                  uint32_t* abortCode, bool tellNode) {
        if (tellNode) sendAbort(node, index, sub, code);
        if (abortCode) *abortCode = code;
        return status;
    }

    // Checks an answer: kOk when its command matches expected under mask; otherwise the status
    // and abort code of the failure.
    uint16_t check(uint8_t node, uint16_t index, uint8_t sub, uint16_t st, const Frame& a, uint8_t mask,
                   uint8_t expected, uint32_t* abortCode) {
        // a must stay a reference: callers run exchange, which fills it, among the arguments of
        // the same call, and a copy could be made before that. It is read only once st is known to
        // be kOk.
        if (st == kSdoTimeout) return fail(node, index, sub, kSdoTimeout, kAbortTimeout, abortCode, true);
        // The request was not accepted for sending, kBusy for instance: the status is passed on
        // and the abort code is left as it was.
        if (st != kOk) return st;
        // The node has ended the transfer itself, so its code goes to the caller and no abort is
        // sent back.
        if (a.data[0] == 0x80)
            return fail(node, index, sub, kSdoAbort, getU32(a.data.data() + 4), abortCode, false);
        if ((a.data[0] & mask) != expected) {
            // Bit 0x10 is the toggle. With 0x30 expected under mask 0xF0, an answer 0x20 differs
            // only there and is a toggle error, while 0x60 is a wrong command.
            const bool toggleOnly = (a.data[0] & (mask & ~0x10)) == (expected & ~0x10);
            return fail(node, index, sub, kSdoAbort, toggleOnly ? kAbortToggle : kAbortCommand, abortCode,
                        true);
        }
        return kOk;
    }

    uint16_t writeSdo(uint8_t node, uint16_t index, uint8_t sub, const uint8_t* data, uint32_t length,
                      uint32_t* abortCode) {
        // Held to the end of the transfer: transfers with one node follow each other, while those
        // with other nodes go on in parallel.
        std::lock_guard transfer(sdo[node].transfer);
        Frame a;
        if (length >= 1 && length <= 4) {
            // Bits 2 and 3 hold the number of unused bytes: 2 bytes of data give 0x23 | 2 << 2 =
            // 0x2B, 4 bytes give 0x23. Length 0 cannot be expressed this way and takes the
            // segmented path below.
            auto request = sdoRequest(static_cast<uint8_t>(0x23 | ((4 - length) << 2)), index, sub);
            std::copy_n(data, length, request.begin() + 4);
            return check(node, index, sub, exchange(node, request, a), a, 0xFF, 0x60, abortCode);
        }
        auto request = sdoRequest(0x21, index, sub);
        putU32(request.data() + 4, length);
        if (auto st = check(node, index, sub, exchange(node, request, a), a, 0xFF, 0x60, abortCode);
            st != kOk)
            return st;
        uint32_t offset = 0;
        bool toggle = false;
        for (;;) {
            const uint32_t n = std::min<uint32_t>(7, length - offset);
            const bool last = offset + n == length;
            std::array<uint8_t, 8> segment{};
            // 10 bytes go as 7 and 3: the first segment starts with 0x00, the second with 0x10 | 4
            // << 1 | 1 = 0x19, which is toggle set, 4 bytes unused, last segment. Length 0 sends a
            // single empty segment, 0x0F.
            segment[0] = static_cast<uint8_t>((toggle ? 0x10 : 0) | ((7 - n) << 1) | (last ? 1 : 0));
            std::copy_n(data + offset, n, segment.begin() + 1);
            const uint8_t expected = toggle ? 0x30 : 0x20;
            if (auto st = check(node, index, sub, exchange(node, segment, a), a, 0xF0, expected, abortCode);
                st != kOk)
                return st;
            offset += n;
            toggle = !toggle;
            if (last) return kOk;
        }
    }

    uint16_t readSdo(uint8_t node, uint16_t index, uint8_t sub, uint8_t* buffer, uint32_t* length,
                     uint32_t* abortCode) {
        std::lock_guard transfer(sdo[node].transfer);
        // Read once as the capacity and written again only on success, so after a failure *length
        // still holds the capacity.
        const uint32_t capacity = *length;
        Frame a;
        if (auto st = check(node, index, sub, exchange(node, sdoRequest(0x40, index, sub), a), a, 0xE0, 0x40,
                            abortCode);
            st != kOk)
            return st;
        const uint8_t command = a.data[0];
        if (command & 0x02) {  // expedited
            // 0x4B has the size flag (bit 0) and 2 unused bytes in bits 2 and 3, so 4 - 2 = 2
            // bytes are delivered; without the flag, as in 0x42, all 4 are.
            const uint32_t size = (command & 0x01) ? 4u - ((command >> 2) & 0x03u) : 4u;
            // No abort is sent here: an expedited transfer is already over with this answer.
            if (size > capacity) return kErrBuffer;
            std::copy_n(a.data.begin() + 4, size, buffer);
            *length = size;
            return kOk;
        }
        const bool sized = command & 0x01;
        const uint32_t size = sized ? getU32(a.data.data() + 4) : 0;
        // An announced size that does not fit is refused before the first segment, with the buffer
        // untouched.
        if (sized && size > capacity)
            return fail(node, index, sub, kErrBuffer, kAbortOutOfMemory, abortCode, true);
        uint32_t received = 0;
        bool toggle = false;
        for (;;) {
            const uint8_t request = toggle ? 0x70 : 0x60;
            const uint8_t expected = toggle ? 0x10 : 0x00;
            // A segment request carries only its command, the other bytes being zero; check still
            // gets the real index, which an abort has to name.
            if (auto st = check(node, index, sub, exchange(node, sdoRequest(request, 0, 0), a), a, 0xF0,
                                expected, abortCode);
                st != kOk)
                return st;
            const uint32_t n = 7u - ((a.data[0] >> 1) & 0x07u);
            // Checked for each segment, because a node may announce no size or send more than it
            // announced.
            if (received + n > capacity)
                return fail(node, index, sub, kErrBuffer, kAbortOutOfMemory, abortCode, true);
            std::copy_n(a.data.begin() + 1, n, buffer + received);
            received += n;
            toggle = !toggle;
            if (a.data[0] & 0x01) break;
        }
        // The bytes are in the buffer by now, but a total that differs from the announced size
        // still fails the transfer.
        if (sized && size != received)
            return fail(node, index, sub, kSdoAbort, kAbortLength, abortCode, true);
        *length = received;
        return kOk;
    }

    Clock& clock;
    const bool systemClock;
    std::unique_ptr<Channel> channel;
    // False when the channel's send waits for the wire: every frame then goes through the transmit
    // thread and callers do not block.
    const bool directSend;
    std::atomic<bool> running{true};
    std::atomic<bool> interfaceReady{false};
    std::atomic<uint16_t> sdoTimeoutMs{1000};
    std::atomic<uint16_t> commTimeoutMs{1000};
    std::atomic<bool> busErrors{false};
    std::atomic<int> receiveErrors{0};  // the controller's receive error counter
    std::atomic<bool> busOff{false};
    std::atomic<uint8_t> masterNode{0};
    std::atomic<uint16_t> masterHeartbeatMs{0};
    TimePoint nextMasterHeartbeat{};
    std::atomic<Callback> pdoCallback{nullptr}, emergencyCallback{nullptr}, eventCallback{nullptr},
        syncCallback{nullptr};

    BoundedQueue<Frame> tx;
    BoundedQueue<PdoMessage> pdos;
    BoundedQueue<EmergencyMessage> emergencies;
    BoundedQueue<uint32_t> syncs;
    BoundedQueue<EventMessage> events;
    uint32_t syncCounter = 0;

    // Indexed by node number. Entry 0 stays unused, here and in nodes, because 0 stands for every
    // node.
    std::array<SdoSlot, kMaxNode + 1> sdo;
    std::mutex nodesMutex;
    std::array<NodeRecord, kMaxNode + 1> nodes;
    std::mutex pdoMutex;
    std::map<uint16_t, PdoEntry> receivePdos;                         // by COB-ID
    std::map<std::pair<uint8_t, uint8_t>, PdoEntry> transmitPdos;     // by node and PDO number
    std::map<std::pair<uint8_t, uint8_t>, PdoEntry> receiveByNumber;  // for remote requests

    std::mutex wakeMutex;
    std::condition_variable wakeCv;
    bool woken = false;

    std::thread rxThread, txThread, callbackThread;
};

Master::Master(MasterOptions options) : options_(options), clock_(options.clock) {}

Master::~Master() = default;

void Master::setClock(Clock* clock) {
    std::lock_guard lock(mutex_);
    clock_ = clock;
}

// A master has one board, and its handle is 1; any other handle, or no open board, gives null. The
// returned pointer keeps the board alive for the caller even if another thread releases it
// meanwhile.
std::shared_ptr<Master::Board> Master::find(uint16_t handle) {
    std::lock_guard lock(mutex_);
    return handle == 1 ? board_ : nullptr;
}

// Opens the one board; while it is open a second call answers kErrState and leaves it alone. A
// channel passed in is used without looking for adapters. The lock is held throughout, so two
// calls cannot both find no board, and *handle is written only on success.
uint16_t Master::initBoard(uint16_t* handle, std::unique_ptr<Channel> channel) {
    if (!handle) return kErrParam;
    std::lock_guard lock(mutex_);
    if (board_) return kErrState;
    if (!channel) {
        if (adapterCount() == 0) return kNoBoard;
        channel = openChannel();
        if (!channel) return kNoBoard;
    }
    board_ = std::make_shared<Board>(clock_ ? *clock_ : Clock::system(), std::move(channel), options_);
    *handle = 1;
    return kOk;
}

uint16_t Master::releaseBoard(uint16_t board) {
    std::shared_ptr<Board> b;
    {
        std::lock_guard lock(mutex_);
        if (board != 1 || !board_) return kErrBoard;
        // Taken out under the lock, so later calls find no board and initBoard can open a new one.
        // Flush and stop then run without the lock: stop joins the callback thread, which could
        // itself be waiting for mutex_ in find.
        b = std::move(board_);
    }
    b->flushTransmit(200ms);
    b->stop();
    return kOk;
}

uint16_t Master::initInterface(uint16_t board, uint8_t bitRateIndex, uint8_t masterNode,
                               uint16_t masterHeartbeatMs) {
    auto b = find(board);
    if (!b) return kErrBoard;
    // The index is only checked, 0 to 8; it is not stored and changes nothing on the station.
    if (bitRateIndex >= std::size(kBitRates) || masterNode > kMaxNode) return kErrParam;
    // A second initialisation on the open board reconfigures it (a connect that is repeated).
    b->masterNode = masterNode;
    b->masterHeartbeatMs = masterHeartbeatMs;
    // Set last, so that operations on nodes are refused until the settings above are in place.
    b->interfaceReady = true;
    return kOk;
}

uint16_t Master::defineCallbacks(uint16_t board, Callback pdo, Callback emergency, Callback event,
                                 Callback sync) {
    auto b = find(board);
    if (!b) return kErrBoard;
    // A null pointer turns that callback off; its queue goes on filling and can still be read.
    b->pdoCallback = pdo;
    b->emergencyCallback = emergency;
    b->eventCallback = event;
    b->syncCallback = sync;
    return kOk;
}

// which names the field to set, so that both setters share the same checks; 0 ms is refused.
uint16_t Master::setTimeout(uint16_t board, uint16_t ms, std::atomic<uint16_t> Board::*which) {
    auto b = find(board);
    if (!b) return kErrBoard;
    if (ms == 0) return kErrParam;
    ((*b).*which) = ms;
    return kOk;
}

uint16_t Master::setSdoTimeout(uint16_t board, uint16_t ms) {
    return setTimeout(board, ms, &Board::sdoTimeoutMs);
}
uint16_t Master::setCommTimeout(uint16_t board, uint16_t ms) {
    return setTimeout(board, ms, &Board::commTimeoutMs);
}

namespace {

// The board for an operation on a node of a ready interface, or the status that refuses it.
template <typename B>
uint16_t ready(const std::shared_ptr<B>& b, uint8_t node, bool allowAll) {
    // The order decides the answer: without an open board it is kErrBoard, whatever the node. Only
    // nmt passes allowAll, which admits node 0.
    if (!b) return kErrBoard;
    if (!b->interfaceReady) return kErrState;
    if (node > kMaxNode || (node == 0 && !allowAll)) return kErrNode;
    return kOk;
}

}  // namespace

uint16_t Master::addNode(uint16_t board, uint8_t node, uint8_t mode, uint16_t timeMs, uint8_t factor) {
    auto b = find(board);
    if (auto st = ready(b, node, false); st != kOk) return st;
    if (mode != kGuarding && mode != kHeartbeat) return kErrParam;
    // Adding a node again replaces its supervision but keeps the state last heard. With nextGuard
    // at the present time, the first guarding request leaves on the receive thread's next pass.
    std::lock_guard lock(b->nodesMutex);
    NodeRecord& n = b->nodes[node];
    n.added = true;
    n.supervision.mode = static_cast<SupervisionMode>(mode);
    n.supervision.time = std::chrono::milliseconds(timeMs);
    n.supervision.factor = factor;
    n.supervision.start(b->clock.now());
    n.guardToggle = false;
    n.guardsAwaited = 0;
    n.nextGuard = b->clock.now();
    return kOk;
}

uint16_t Master::deleteNode(uint16_t board, uint8_t node) {
    auto b = find(board);
    if (auto st = ready(b, node, false); st != kOk) return st;
    {
        std::lock_guard lock(b->nodesMutex);
        // Replacing the whole record ends supervision and sets the state back to 0xFF, never
        // heard. This lock is released before pdoMutex is taken.
        b->nodes[node] = NodeRecord{};
    }
    std::lock_guard lock(b->pdoMutex);
    std::erase_if(b->receivePdos, [node](const auto& e) { return e.second.node == node; });
    std::erase_if(b->transmitPdos, [node](const auto& e) { return e.second.node == node; });
    std::erase_if(b->receiveByNumber, [node](const auto& e) { return e.second.node == node; });
    return kOk;
}

uint16_t Master::createPdo(uint16_t board, uint8_t node, uint8_t pdo, uint8_t kind, uint8_t length,
                           uint16_t cobId) {
    auto b = find(board);
    if (auto st = ready(b, node, false); st != kOk) return st;
    if (pdo == 0 || length > 8 || cobId == 0 || cobId > kMaxStandardId ||
        (kind != kReceivePdo && kind != kTransmitPdo))
        return kErrParam;
    const PdoEntry e{node, pdo, length, cobId};
    std::lock_guard lock(b->pdoMutex);
    if (kind == kTransmitPdo) {
        b->transmitPdos[{node, pdo}] = e;
        return kOk;
    }
    // The same node and PDO may be created again on its COB-ID, which updates the length. Another
    // one is refused, since onPdo finds a PDO by COB-ID alone.
    if (auto it = b->receivePdos.find(cobId);
        it != b->receivePdos.end() && (it->second.node != node || it->second.pdo != pdo))
        return kErrParam;  // two receive PDOs cannot share a COB-ID
    b->receivePdos[cobId] = e;
    b->receiveByNumber[{node, pdo}] = e;
    return kOk;
}

uint16_t Master::nmt(uint16_t board, uint8_t node, uint8_t command) {
    auto b = find(board);
    if (auto st = ready(b, node, true); st != kOk) return st;
    if (command != kNmtStart && command != kNmtStop && command != kNmtPreOperational &&
        command != kNmtReset && command != kNmtResetComm)
        return kErrParam;
    // Done before the command is sent: otherwise the boot-up could arrive first and be wiped by
    // start. For a heartbeat consumer, start also keeps the silence of the restart from counting
    // as a loss. With guardsAwaited at 0, answers to earlier requests pass unchecked.
    if (command == kNmtReset || command == kNmtResetComm) {
        // Supervision starts again with the boot-up the node will send.
        std::lock_guard lock(b->nodesMutex);
        const auto now = b->clock.now();
        for (uint8_t n = 1; n <= kMaxNode; ++n)
            if (node == 0 || node == n) {
                b->nodes[n].supervision.start(now);
                b->nodes[n].guardToggle = false;
                b->nodes[n].guardsAwaited = 0;
            }
    }
    return b->send(makeFrame(0x000, {command, node}));
}

// Reads object 0x1000, the device type, which every CANopen device has. An absent node is noticed
// only when the SDO time-out has run out.
uint16_t Master::searchNode(uint16_t board, uint8_t node) {
    uint8_t buffer[4];
    uint32_t length = sizeof buffer;
    uint32_t abortCode = 0;
    const uint16_t st = readSdo(board, node, 0x1000, 0, buffer, &length, &abortCode);
    // An answer of any kind: the node is there.
    return st == kSdoAbort || st == kErrBuffer ? uint16_t{kOk} : st;
}

uint16_t Master::writeSdo(uint16_t board, uint8_t node, uint16_t index, uint8_t sub, const void* data,
                          uint32_t length, uint32_t* abortCode) {
    auto b = find(board);
    if (auto st = ready(b, node, false); st != kOk) return st;
    if (length > 0 && !data) return kErrParam;
    // Cleared first, so that a failure without an SDO abort, such as kBusy, leaves 0 and no stale
    // code.
    if (abortCode) *abortCode = 0;
    return b->writeSdo(node, index, sub, static_cast<const uint8_t*>(data), length, abortCode);
}

uint16_t Master::readSdo(uint16_t board, uint8_t node, uint16_t index, uint8_t sub, void* buffer,
                         uint32_t* length, uint32_t* abortCode) {
    auto b = find(board);
    if (auto st = ready(b, node, false); st != kOk) return st;
    // A capacity of 0 with a null buffer is accepted; data from the node then ends in kErrBuffer.
    if (!length || (*length > 0 && !buffer)) return kErrParam;
    if (abortCode) *abortCode = 0;
    return b->readSdo(node, index, sub, static_cast<uint8_t*>(buffer), length, abortCode);
}

uint16_t Master::writePdo(uint16_t board, uint8_t node, uint8_t pdo, const uint8_t* data) {
    auto b = find(board);
    if (auto st = ready(b, node, false); st != kOk) return st;
    PdoEntry e;
    {
        // The entry is copied so that pdoMutex is free during the send and the receive thread can
        // go on in onPdo.
        std::lock_guard lock(b->pdoMutex);
        auto it = b->transmitPdos.find({node, pdo});
        if (it == b->transmitPdos.end()) return kErrParam;
        e = it->second;
    }
    if (e.length > 0 && !data) return kErrParam;
    // The length is the one given to createPdo; the caller passes none, so data must hold at least
    // that many bytes.
    return b->send(makeFrame(e.cobId, data, e.length));
}

// Asks the node for a receive PDO with a remote frame and does not wait. The answer comes in as an
// ordinary frame through onPdo and is fetched with readPdo.
uint16_t Master::requestPdo(uint16_t board, uint8_t node, uint8_t pdo) {
    auto b = find(board);
    if (auto st = ready(b, node, false); st != kOk) return st;
    PdoEntry e;
    {
        std::lock_guard lock(b->pdoMutex);
        auto it = b->receiveByNumber.find({node, pdo});
        if (it == b->receiveByNumber.end()) return kErrParam;
        e = it->second;
    }
    return b->send(makeRemoteFrame(e.cobId, e.length));
}

uint16_t Master::readPdo(uint16_t board, uint8_t* node, uint8_t* pdo, uint8_t* data, uint8_t* length,
                         uint32_t* timestampUs) {
    auto b = find(board);
    if (!b) return kErrBoard;
    PdoMessage m;
    // The message is taken off the queue even when outputs are null and skipped.
    if (!b->pdos.pop(m)) return kQueueEmpty;
    if (node) *node = m.node;
    if (pdo) *pdo = m.pdo;
    // Copies all 8 bytes whatever the length, so data must have room for 8.
    if (data) std::copy(m.data.begin(), m.data.end(), data);
    if (length) *length = m.length;
    if (timestampUs) *timestampUs = m.timestampUs;
    return kOk;
}

uint16_t Master::getEmergency(uint16_t board, uint8_t* node, uint16_t* code, uint8_t* errorRegister,
                              uint8_t* data5) {
    auto b = find(board);
    if (!b) return kErrBoard;
    EmergencyMessage m;
    if (!b->emergencies.pop(m)) return kQueueEmpty;
    if (node) *node = m.node;
    if (code) *code = m.code;
    if (errorRegister) *errorRegister = m.errorRegister;
    // data5 must have room for 5 bytes.
    if (data5) std::copy(m.data.begin(), m.data.end(), data5);
    return kOk;
}

// Takes one sync per call, so a caller that wants the latest counter reads until kQueueEmpty.
uint16_t Master::checkSync(uint16_t board, uint32_t* counter) {
    auto b = find(board);
    if (!b) return kErrBoard;
    uint32_t c = 0;
    if (!b->syncs.pop(c)) return kQueueEmpty;
    if (counter) *counter = c;
    return kOk;
}

uint16_t Master::getEvent(uint16_t board, uint8_t* kind, uint8_t* a, uint8_t* bOut, uint32_t* timestampUs) {
    auto b = find(board);
    if (!b) return kErrBoard;
    EventMessage m;
    if (!b->events.pop(m)) return kQueueEmpty;
    if (kind) *kind = m.kind;
    if (a) *a = m.a;
    if (bOut) *bOut = m.b;
    if (timestampUs) *timestampUs = m.timestampUs;
    return kOk;
}

uint16_t Master::getStatus(uint16_t board, uint16_t* busState, uint16_t* pendingEvents) {
    auto b = find(board);
    if (!b) return kErrBoard;
    if (busState) {
        // Reading clears the mark, so error frames seen once give state 1 in one call only; with
        // busState null the mark is kept. The worst state wins: bus-off, then error passive, then
        // errors seen.
        const bool seen = b->busErrors.exchange(false);
        *busState = b->busOff ? 3 : b->receiveErrors >= kErrorPassive ? 2 : seen ? 1 : 0;
    }
    // Capped at 65535, since a plain cast would turn 65536 into 0.
    if (pendingEvents) *pendingEvents = static_cast<uint16_t>(std::min<size_t>(b->events.size(), 0xFFFF));
    return kOk;
}

// Also answers for nodes that were not added, since onNodeState records the state of each node it
// hears.
uint16_t Master::getNodeState(uint16_t board, uint8_t node, uint8_t* state) {
    auto b = find(board);
    if (auto st = ready(b, node, false); st != kOk) return st;
    if (!state) return kErrParam;
    std::lock_guard lock(b->nodesMutex);
    *state = b->nodes[node].state;
    return kOk;
}

}  // namespace os::can::cop
