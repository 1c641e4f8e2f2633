#pragma once
// The CAN adapter calls the flasher makes, one virtual operation per library entry it uses.
// The production binding goes to the adapter library over the shared CAN bus; tests use a fake.
#include <cstdint>

namespace canflash {

// One object read from a receive queue.
struct CanObject {
    uint32_t id = 0;
    uint8_t length = 0;  // low 4 bits: data length; 0x10: remote request
    uint8_t data[8] = {};
    uint8_t status = 0;  // 0x80: the queue overran
};

inline constexpr uint8_t kRemoteRequestBit = 0x10;
inline constexpr uint8_t kQueueOverrun = 0x80;
inline constexpr int kTransmitError = -6;

class Adapter {
  public:
    virtual ~Adapter() = default;
    virtual int prepareBoard(int boardType, int boardIndex) = 0;  // handle >= 0, else failure
    virtual int initCan(int board, int controller, uint8_t bt0, uint8_t bt1, int mode) = 0;       // 1 = ok
    virtual int configQueue(int board, int controller, int kind, int size, uint16_t* queue) = 0;  // 1 = ok
    virtual int startCan(int board, int controller) = 0;                                          // 1 = ok
    virtual int resetCan(int board, int controller) = 0;                                          // 1 = ok
    virtual int assignRxFilter(int board, uint16_t queue, int mode, uint32_t id,
                               uint32_t mask) = 0;  // 1 = ok
    virtual int readQueueObject(int board, uint16_t queue,
                                CanObject* object) = 0;  // <0 error, 0 none, >0 read
    virtual int transmit(int board, uint16_t queue, uint32_t id, uint8_t length, const uint8_t* data) = 0;
    virtual void closeBoard(int board) = 0;    // first close call
    virtual void releaseBoard(int board) = 0;  // second close call: the board is free again
};

}  // namespace canflash
