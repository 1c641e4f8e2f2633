/*
 * Forwards the flasher's calls to the VCI functions and hands back any integer result unchanged.
 * Two methods do more: prepareBoard first checks that a hub run by another process can be reached,
 * and readQueueObject turns a library record into the flasher's own CanObject.
 */
#include "canflash/vci2_adapter.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "oslayer/can/hub.h"
#include "oslayer/can/vci2.h"

namespace canflash {

namespace {

// A board can only be on a bus that another process runs. The bus of this process alone, or a
// hub that this process would have to start because none listens, holds no board.
bool busOfOtherProcesses() {
    const char* hub = std::getenv(os::can::kHubEnvironment);
    // An unset or empty variable ends the test before any connection is tried.
    return hub && *hub && os::can::connectHub(hub) != nullptr;
}

}  // namespace

int Vci2Adapter::prepareBoard(int boardType, int boardIndex) {
    if (!busOfOtherProcesses()) return VCI_ERR_HANDLE;
    return VCI2_PrepareBoard(boardType, boardIndex);
}

int Vci2Adapter::initCan(int board, int controller, uint8_t bt0, uint8_t bt1, int mode) {
    return VCI_InitCan(board, controller, bt0, bt1, mode);
}

int Vci2Adapter::configQueue(int board, int controller, int kind, int size, uint16_t* queue) {
    // The cast keeps only the low 16 bits, so size must lie between 0 and 65535.
    return VCI_ConfigQueue(board, controller, kind, static_cast<uint16_t>(size), 0, 0, 100, queue);
}

int Vci2Adapter::startCan(int board, int controller) {
    return VCI_StartCan(board, controller);
}

int Vci2Adapter::resetCan(int board, int controller) {
    return VCI_ResetCan(board, controller);
}

int Vci2Adapter::assignRxFilter(int board, uint16_t queue, int mode, uint32_t id, uint32_t mask) {
    return VCI_AssignRxQueObj(board, queue, mode, id, mask);
}

int Vci2Adapter::readQueueObject(int board, uint16_t queue, CanObject* object) {
    VCI_CAN_OBJ raw;
    const int rc = VCI_ReadQueObj(board, queue, 1, &raw);
    // Zero or a negative result goes back with object untouched; raw is uninitialised until a read
    // succeeds, so nothing may be copied earlier.
    if (rc <= 0) return rc;
    object->id = raw.id;
    object->length = raw.lengthInfo;
    // The whole array is copied whatever lengthInfo says, so object->data needs room for all of
    // raw.data.
    std::copy(std::begin(raw.data), std::end(raw.data), object->data);
    object->status = raw.status;
    return rc;
}

int Vci2Adapter::transmit(int board, uint16_t queue, uint32_t id, uint8_t length, const uint8_t* data) {
    return VCI_TransmitObj(board, queue, id, length, data);
}

void Vci2Adapter::closeBoard(int board) {
    VCI_ResetBoard(board);
}

void Vci2Adapter::releaseBoard(int board) {
    VCI_CancelBoard(board);
}

}  // namespace canflash
