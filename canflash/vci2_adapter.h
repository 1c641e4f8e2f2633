/*
 * Declares an implementation of the Adapter interface without data members: boards and queues are
 * known only by the numbers the caller passes with each call. The program's main creates one and
 * hands it to flasherMain.
 */
#pragma once
// The flasher's adapter calls bound to the CAN adapter library it links.
#include "canflash/adapter.h"

namespace canflash {

class Vci2Adapter final : public Adapter {
  public:
    // Returns VCI_ERR_HANDLE, without asking the library, when no hub can be reached.
    int prepareBoard(int boardType, int boardIndex) override;
    int initCan(int board, int controller, uint8_t bt0, uint8_t bt1, int mode) override;
    int configQueue(int board, int controller, int kind, int size, uint16_t* queue) override;
    int startCan(int board, int controller) override;
    int resetCan(int board, int controller) override;
    int assignRxFilter(int board, uint16_t queue, int mode, uint32_t id, uint32_t mask) override;
    int readQueueObject(int board, uint16_t queue, CanObject* object) override;
    int transmit(int board, uint16_t queue, uint32_t id, uint8_t length, const uint8_t* data) override;
    void closeBoard(int board) override;
    void releaseBoard(int board) override;
};

}  // namespace canflash
