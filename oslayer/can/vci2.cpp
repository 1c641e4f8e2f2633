/*
 * Gives callers numbered board handles over the virtual CAN adapters: a call looks its handle up
 * in one process-wide table and works on the adapter found there. A bit rate must be set before
 * the controller starts, filters are added while it is stopped, and reading and sending need the
 * queue handles from VCI_ConfigQueue. The table is locked only for the lookup or change itself, so
 * a read that waits for a frame does not hold it.
 */
#include "oslayer/can/vci2.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "oslayer/can/adapter.h"

namespace {

struct Board {
    std::shared_ptr<os::can::Adapter> adapter;
    // 0 means that the queue has not been configured yet; the same goes for rxQueue.
    uint16_t txQueue = 0;
    uint16_t rxQueue = 0;
};

// The open boards of this process: the library's own table.
class BoardTable {
  public:
    static BoardTable& instance() {
        static BoardTable table;
        return table;
    }
    int add(std::shared_ptr<os::can::Adapter> adapter) {
        std::lock_guard lock(mutex_);
        // Handles count up from 0 and are not reused, so the handle of a closed board cannot reach
        // a board opened later.
        const int handle = next_++;
        boards_[handle].adapter = std::move(adapter);
        return handle;
    }
    // A copy, so that a call works on the board although another thread closes it meanwhile.
    bool find(int handle, Board& out) {
        std::lock_guard lock(mutex_);
        auto it = boards_.find(handle);
        if (it == boards_.end()) return false;
        out = it->second;
        return true;
    }
    // Writes to the table's own entry, because withBoard hands out a copy and a change to that
    // would be lost. The kind alone fixes the number, 1 for transmit and 2 for receive, so
    // configuring a queue again yields the same handle.
    uint16_t setQueue(int handle, int kind) {
        std::lock_guard lock(mutex_);
        Board& b = boards_.at(handle);
        const uint16_t q = static_cast<uint16_t>(kind == VCI_TX_QUEUE ? 1 : 2);
        (kind == VCI_TX_QUEUE ? b.txQueue : b.rxQueue) = q;
        return q;
    }
    void remove(int handle) {
        std::lock_guard lock(mutex_);
        boards_.erase(handle);
    }

  private:
    std::mutex mutex_;
    std::map<int, Board> boards_;
    int next_ = 0;
};

// Runs f with the table unlocked, so f may use the table again, as VCI_ConfigQueue does; the mutex
// is not recursive. The copied pointer keeps the adapter alive until f returns.
template <typename F>
int withBoard(int handle, F&& f) {
    Board b;
    if (!BoardTable::instance().find(handle, b)) return VCI_ERR_HANDLE;
    return f(b);
}

}  // namespace

int VCI2_PrepareBoard(int /*boardType*/, int boardIndex) {
    if (boardIndex < 0) return VCI_ERR_HANDLE;
    auto adapter = os::can::Adapter::open(static_cast<unsigned>(boardIndex));
    if (!adapter) return VCI_ERR_HANDLE;
    return BoardTable::instance().add(std::move(adapter));
}

int VCI_InitCan(int board, int controller, uint8_t btr0, uint8_t btr1, int mode) {
    return withBoard(board, [&](Board& b) {
        if (controller != 0 || mode != 0) return VCI_ERR;
        b.adapter->stop();
        b.adapter->setBitRate(os::can::bitRateFromTiming(btr0, btr1));
        return VCI_OK;
    });
}

int VCI_ConfigQueue(int board, int controller, int kind, uint16_t size, uint16_t, uint16_t, uint16_t,
                    uint16_t* queue) {
    return withBoard(board, [&](Board&) {
        // The size is only checked for zero; it is not passed on to the adapter.
        if (controller != 0 || (kind != VCI_TX_QUEUE && kind != VCI_RX_QUEUE) || size == 0 || !queue)
            return VCI_ERR;
        *queue = BoardTable::instance().setQueue(board, kind);
        return VCI_OK;
    });
}

int VCI_StartCan(int board, int controller) {
    return withBoard(board, [&](Board& b) {
        if (controller != 0 || b.adapter->bitRate() == 0) return VCI_ERR;
        b.adapter->start();
        return VCI_OK;
    });
}

int VCI_ResetCan(int board, int controller) {
    return withBoard(board, [&](Board& b) {
        if (controller != 0) return VCI_ERR;
        b.adapter->stop();
        return VCI_OK;
    });
}

int VCI_AssignRxQueObj(int board, uint16_t queue, int mode, uint32_t id, uint32_t mask) {
    return withBoard(board, [&](Board& b) {
        // An unconfigured rxQueue is 0, so without the first test a caller's 0 would pass as a
        // valid queue.
        if (queue == 0 || queue != b.rxQueue) return VCI_ERR_HANDLE;
        if (mode == 0) {
            b.adapter->clearFilters();
            return VCI_OK;
        }
        // Adding a filter needs a stopped controller; the removal above is accepted in either
        // state.
        if (mode != 1 || b.adapter->started()) return VCI_ERR;
        b.adapter->addFilter(id, mask);
        return VCI_OK;
    });
}

int VCI_ReadQueObj(int board, uint16_t queue, uint16_t count, VCI_CAN_OBJ* objects) {
    return withBoard(board, [&](Board& b) {
        if (queue == 0 || queue != b.rxQueue || !objects) return VCI_ERR_HANDLE;
        int n = 0;
        while (n < count) {
            bool overrun = false;
            // The receive may wait 1 ms only while no object is stored; after that it takes what
            // is already there, so a burst comes back in one call.
            auto f = b.adapter->receive(std::chrono::milliseconds(n == 0 ? 1 : 0), &overrun);
            if (!f) break;
            if (f->error) continue;  // this library reports no bus errors
            VCI_CAN_OBJ& o = objects[n++];
            o = VCI_CAN_OBJ{};
            // The low 32 bits of a microsecond count wrap after about 71.6 minutes.
            o.timeStamp = static_cast<uint32_t>(f->timestampUs);
            o.id = f->id;
            // A remote frame of length 8 gives 0x08 | 0x10 = 0x18.
            o.lengthInfo = static_cast<uint8_t>((f->len & VCI_LEN_MASK) | (f->rtr ? VCI_RTR : 0));
            std::copy_n(f->data.begin(), 8, o.data);
            o.status = overrun ? VCI_QUEUE_OVERRUN : 0;
        }
        return n;
    });
}

int VCI_TransmitObj(int board, uint16_t queue, uint32_t id, uint8_t length, const uint8_t* data) {
    return withBoard(board, [&](Board& b) {
        // The range is checked before the cast to 16 bits, which would turn 0x10001 into
        // identifier 1.
        if (queue == 0 || queue != b.txQueue || id > os::can::kMaxStandardId || length > 8 ||
            (length > 0 && !data))
            return VCI_ERR_TX;
        const auto f = os::can::makeFrame(static_cast<uint16_t>(id), data, length);
        return b.adapter->transmit(f) ? VCI_OK : VCI_ERR_TX;
    });
}

void VCI_ResetBoard(int board) {
    withBoard(board, [](Board& b) {
        b.adapter->stop();
        return VCI_OK;
    });
}

// An unknown handle is ignored. A call already running on the board keeps its own reference to the
// adapter.
void VCI_CancelBoard(int board) {
    BoardTable::instance().remove(board);
}
