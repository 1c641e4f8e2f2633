#pragma once
// The CAN adapter library the flasher links: boards, one CAN controller per board, one transmit and
// one receive queue, over the virtual bus (boards and bus: see adapter.h).
//
// Results follow the adapter library's conventions: 1 is success for the set-up calls; a board
// handle is >= 0; reads return the number of objects read (0: none waiting, negative: error);
// a transmit returns 1 when the frame was accepted, 0 when it was not accepted yet (queue full) and
// VCI_ERR_TX (-6) on error.
#include <cstdint>

inline constexpr int VCI_OK = 1;
inline constexpr int VCI_ERR = 0;
inline constexpr int VCI_ERR_HANDLE = -1;  // no such board or queue
inline constexpr int VCI_ERR_TX = -6;
inline constexpr int VCI_TX_QUEUE = 0;
inline constexpr int VCI_RX_QUEUE = 1;
inline constexpr uint8_t VCI_LEN_MASK = 0x0F;
inline constexpr uint8_t VCI_RTR = 0x10;
inline constexpr uint8_t VCI_QUEUE_OVERRUN = 0x80;

// One received object.
struct VCI_CAN_OBJ {
    uint32_t timeStamp = 0;  // bus time, microseconds
    uint32_t id = 0;
    uint8_t lengthInfo = 0;  // low 4 bits: data length; VCI_RTR: remote request
    uint8_t data[8] = {};
    uint8_t status = 0;  // VCI_QUEUE_OVERRUN: objects were lost before this one
};

// Opens board index of the given type (every type code is answered by the virtual adapter).
// Returns the board handle, or a negative value when there is no such board.
int VCI2_PrepareBoard(int boardType, int boardIndex);
// Sets the bit rate from the bus-timing register pair (0x03/0x1C: 125 kbit/s) and puts the
// controller in reset. mode: 0 standard identifiers.
int VCI_InitCan(int board, int controller, uint8_t btr0, uint8_t btr1, int mode);
// Creates a queue of kind VCI_TX_QUEUE or VCI_RX_QUEUE; the handle is stored in *queue.
int VCI_ConfigQueue(int board, int controller, int kind, uint16_t size, uint16_t limit, uint16_t time,
                    uint16_t timeStampResolution, uint16_t* queue);
int VCI_StartCan(int board, int controller);
// Stops the controller (resets it), so that the filters can be changed; received objects are lost.
int VCI_ResetCan(int board, int controller);
// mode 0: remove every filter of the receive queue (id and mask ignored). mode 1: accept the
// identifiers with (identifier & mask) == (id & mask) as well.
int VCI_AssignRxQueObj(int board, uint16_t queue, int mode, uint32_t id, uint32_t mask);
// Reads up to count objects without blocking (it pauses at most 1 ms when nothing is waiting).
int VCI_ReadQueObj(int board, uint16_t queue, uint16_t count, VCI_CAN_OBJ* objects);
int VCI_TransmitObj(int board, uint16_t queue, uint32_t id, uint8_t length, const uint8_t* data);
// Closing a board: VCI_ResetBoard stops its controller, then VCI_CancelBoard releases it.
void VCI_ResetBoard(int board);
void VCI_CancelBoard(int board);
