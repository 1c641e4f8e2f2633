// Arbitrary bytes as what the nodes on a bus send the CANopen master: its receive thread takes SDO
// answers, boot-up, heartbeat and guarding answers, emergency messages, sync and PDO frames while the
// master runs the operations of a script and its callbacks empty the queues.
//
// Input: a 16-bit length of the script, the script, then the nodes' replies. Each operation of the script
// is an opcode and its arguments; the frames it puts on the bus come from the script. Every SDO request
// and NMT command of the master is answered with the next reply: a count, then that many frames (an SDO
// request once the replies are used up: with an abort). A frame
// is a 16-bit word (identifier in bits 0-10, remote request bit 11, error frame bit 12), a length (at
// most 8) and its data bytes. The master's clock moves on with the script, so time-outs and supervision
// times pass without waiting.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "oslayer/can/bus.h"
#include "oslayer/can/copmaster.h"

namespace {

namespace can = os::can;
namespace cop = os::can::cop;

constexpr size_t kMaxOperations = 48;

class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t Word() {
        const uint8_t low = Byte();
        return static_cast<uint16_t>(low | Byte() << 8);
    }
    can::Frame Frame() {
        const uint16_t word = Word();
        can::Frame f;
        f.id = word & can::kMaxStandardId;
        f.rtr = word & 0x800;
        f.error = word & 0x1000;
        f.len = Byte() % (can::kMaxDataLength + 1);
        for (uint8_t i = 0; i < f.len; ++i) f.data[i] = Byte();
        if (f.error) f = can::Frame{.error = true};
        return f;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// A clock that moves on 10 ms whenever the thread that runs the script reads it (an SDO transfer
// waiting for its answer does), so that a time-out passes after a read or two; the master's own threads
// only read it.
class SteppingClock final : public os::Clock {
  public:
    Steady::time_point now() const override {
        const int64_t step = std::this_thread::get_id() == script_ ? 10 : 0;
        return Steady::time_point(std::chrono::hours(1)) +
               std::chrono::milliseconds(elapsed_.fetch_add(step));
    }
    Wall::time_point wallNow() const override {
        return Wall::time_point(std::chrono::seconds(1'700'000'000));
    }
    void sleepUntil(Steady::time_point) override {}

  private:
    const std::thread::id script_ = std::this_thread::get_id();
    mutable std::atomic<int64_t> elapsed_{0};
};

// The master's station: the nodes' replies to what it sends come from the input.
class ScriptedChannel final : public can::Channel {
  public:
    explicit ScriptedChannel(Input replies)
        : can::Channel(std::make_shared<can::RxQueue>(64)), replies_(replies) {}

    bool send(const can::Frame& f) override {
        const bool sdoRequest = f.id > 0x600 && f.id <= 0x67F;
        std::lock_guard lock(mutex_);
        if (sdoRequest && replies_.empty()) {
            // A node that has nothing more to say aborts: no time-out to wait for.
            rx_->push(
                can::makeFrame(static_cast<uint16_t>(f.id - 0x80), {0x80, f.data[1], f.data[2], f.data[3]}));
        } else if (sdoRequest || f.id == 0) {
            for (uint8_t n = replies_.Byte() % 8; n > 0 && !replies_.empty(); --n)
                rx_->push(replies_.Frame());
        }
        return true;
    }
    bool connected() const override { return true; }
    void Deliver(const can::Frame& f) { rx_->push(f); }

  private:
    std::mutex mutex_;
    Input replies_;
};

cop::Master* theMaster = nullptr;
uint16_t theBoard = 0;

// The program's callbacks read their queue until it is empty.
void EmptyPdos() {
    uint8_t node = 0, pdo = 0, length = 0, data[8];
    while (theMaster->readPdo(theBoard, &node, &pdo, data, &length, nullptr) == cop::kOk)
        if (length > 8 || node > 127) __builtin_trap();
}
void EmptyEmergencies() {
    uint8_t node = 0, reg = 0, data[5];
    uint16_t code = 0;
    while (theMaster->getEmergency(theBoard, &node, &code, &reg, data) == cop::kOk)
        if (node == 0 || node > 127) __builtin_trap();
}
void EmptyEvents() {
    uint8_t kind = 0, a = 0, b = 0;
    while (theMaster->getEvent(theBoard, &kind, &a, &b, nullptr) == cop::kOk)
        if (kind == cop::kEventNodeState && (a == 0 || a > 127)) __builtin_trap();
}
void EmptySyncs() {
    uint32_t counter = 0;
    while (theMaster->checkSync(theBoard, &counter) == cop::kOk) {
    }
}

void ReadSdo(cop::Master& master, uint16_t board, Input& script) {
    const uint8_t node = script.Byte() % 128;
    const uint16_t index = script.Word();
    const uint8_t sub = script.Byte();
    std::vector<uint8_t> buffer(script.Byte() % 64);
    uint32_t length = static_cast<uint32_t>(buffer.size());
    uint32_t abortCode = 0;
    if (master.readSdo(board, node, index, sub, buffer.data(), &length, &abortCode) == cop::kOk &&
        length > buffer.size())
        __builtin_trap();
}

void WriteSdo(cop::Master& master, uint16_t board, Input& script) {
    const uint8_t node = script.Byte() % 128;
    const uint16_t index = script.Word();
    const uint8_t sub = script.Byte();
    std::vector<uint8_t> data(script.Byte() % 40);
    for (uint8_t& b : data) b = script.Byte();
    uint32_t abortCode = 0;
    master.writeSdo(board, node, index, sub, data.data(), static_cast<uint32_t>(data.size()), &abortCode);
}

void Run(cop::Master& master, uint16_t board, ScriptedChannel& channel, Input& script) {
    for (size_t op = 0; op < kMaxOperations && !script.empty(); ++op) {
        switch (script.Byte() % 10) {
            case 0:
                ReadSdo(master, board, script);
                break;
            case 1:
                WriteSdo(master, board, script);
                break;
            case 2: {
                const uint8_t node = script.Byte() % 128;
                master.nmt(board, node, script.Byte());
                break;
            }
            case 3: {
                const uint8_t node = script.Byte(), mode = script.Byte() % 3;
                const uint16_t time = script.Word() % 200;
                master.addNode(board, node, mode, time, script.Byte() % 4);
                break;
            }
            case 4:
                for (uint8_t n = script.Byte() % 16; n > 0; --n) channel.Deliver(script.Frame());
                break;
            case 5: {
                const uint8_t node = script.Byte(), pdo = script.Byte(), kind = script.Byte() % 3;
                const uint8_t length = script.Byte() % 10;
                master.createPdo(board, node, pdo, kind, length, script.Word());
                break;
            }
            case 6: {
                uint16_t busState = 0, pending = 0;
                uint8_t state = 0;
                master.getStatus(board, &busState, &pending);
                if (busState > 3) __builtin_trap();
                master.getNodeState(board, script.Byte(), &state);
                break;
            }
            case 7:
                master.deleteNode(board, script.Byte());
                break;
            case 8:
                master.setSdoTimeout(board, script.Byte() % 40);
                break;
            default: {
                const uint8_t node = script.Byte(), pdo = script.Byte();
                const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
                master.writePdo(board, node, pdo, data);
                master.requestPdo(board, node, pdo);
                break;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t scriptSize = std::min<size_t>(data[0] | data[1] << 8, size - 2);
    Input script(data + 2, scriptSize);
    SteppingClock clock;
    cop::Master master({.clock = &clock, .txQueueCapacity = 8, .queueCapacity = 8});
    auto owned = std::make_unique<ScriptedChannel>(Input(data + 2 + scriptSize, size - 2 - scriptSize));
    ScriptedChannel& channel = *owned;
    uint16_t board = 0;
    if (master.initBoard(&board, std::move(owned)) != cop::kOk) __builtin_trap();
    theMaster = &master;
    theBoard = board;
    master.initInterface(board, 0, script.Byte() % 128, script.Byte() % 4 * 10);
    master.setSdoTimeout(board, 15);
    master.defineCallbacks(board, EmptyPdos, EmptyEmergencies, EmptyEvents, EmptySyncs);
    Run(master, board, channel, script);
    master.releaseBoard(board);
    theMaster = nullptr;
    return 0;
}
