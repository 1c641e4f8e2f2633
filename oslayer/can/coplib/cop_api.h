#pragma once
// The procedures of our CANopen master libraries, loaded by file name and bound by procedure name:
//
//   version 4  "cop40un6.so"
//   version 5  "XatCOP50-64.so"   (32-bit build: "XatCOP50-32.so")
//   version 6  "XatCOP60-64.so"   (32-bit build: "XatCOP60.so")
//
// They are built into <build>/lib; a program finds them through LD_LIBRARY_PATH or its run path.
// The three export the same procedures with these differences: version 4 has no COP_GetStatus and
// its COP_InitBoard takes three parameters (versions 5 and 6: four); version 6's COP_ReadPDO also
// gives the PDO's bus time and its COP_CheckSync the sync counter.
//
// How the libraries find the bus: COP_InitBoard opens a station on the virtual CAN bus of
// oslayer/can/hub.h: the hub whose socket KOA_CAN_HUB names, or, when it is unset, the process's
// own bus (shared with the program that loaded the library). KOA_CAN_ADAPTERS=0 means no board.
//
// Every procedure returns its status in the low 16 bits: 0 success, 9 queue empty, 17 busy
// (transmit queue full), the other values as os::can::cop::Status (oslayer/can/copmaster.h)
// lists them. The SDO procedures' last parameter, when not null, receives the SDO abort code
// (0x05040000 on a time-out).
//
// Meanings of the parameters:
//   COP_InitBoard: board out; select: a board code (version 4) or a pointer to a 16-byte board
//     selection record, all 0x00 or all 0xFF (first board); the further values are not used.
//   COP_InitInterface: mode (0), bit-rate index (0 1000, 1 800, 2 500, 3 250, 4 125, 5 100, 6 50,
//     7 20, 8 10 kbit/s), the master's own node number and its heartbeat time in milliseconds (the
//     master produces a heartbeat when both are set), and a reserved 32-bit value.
//   COP_DefineCallbacks: PDO received, emergency message, event, sync; each called on the library's
//     thread while its queue holds entries; it reads them until the read answers 9.
//   COP_AddNode: mode 0 node guarding (time = guard time in ms, factor = life time factor), mode 1
//     heartbeat consumer (time = consumer time in ms); time 0: no supervision.
//   COP_CreatePDO: kind 0 a PDO the master receives, 1 a PDO the master transmits; the
//     transmission type is not used; length 0-8 bytes; COB-ID 1-0x7FF.
//   COP_WriteSDO/COP_ReadSDO: mode (1) and SDO channel (0) are not used.
//   COP_GetEvent: kind, a, b, bus time (os::can::cop::EventKind lists them): kind 1 node state (a
//     node; b 1 guarding lost, 2 boot-up, 3 heartbeat lost), kind 2 data link (b 1 receive queue
//     overrun, 4 bus-off), kind 5 a full library queue (a 1 PDO, 2 emergency, 3 sync; b node).
//     Error frames alone raise no event.
//   COP_GetStatus: bus state (0 quiet, 1 error frames seen since the last call, 2 error passive,
//     3 bus-off), events queued.
//   COP_GetNodeState: the NMT state last heard (0xFF: never).
//
// Beside the procedures, each library exports koa_cop_set_clock, which no program calls: it puts the
// time-outs and supervision of the boards opened afterwards on a clock of the caller's (null: the
// system clock), so that a test moves the library's time by hand. The clock must outlive those boards.
#include <cstdint>

namespace os {
class Clock;
}

extern "C" {
typedef void (*COP_Callback)(void);

typedef uint32_t (*COP_InitBoard4Fn)(uint16_t* board, uintptr_t select, uintptr_t initArg);
typedef uint32_t (*COP_InitBoard56Fn)(uint16_t* board, uintptr_t select, uintptr_t initArg,
                                      uint32_t initValue);
typedef uint32_t (*COP_InitInterfaceFn)(uint16_t board, uint8_t mode, uint8_t bitRate, uint8_t masterNode,
                                        uint16_t masterHeartbeatMs, uint32_t reserved);
typedef uint32_t (*COP_DefineCallbacksFn)(uint16_t board, COP_Callback pdo, COP_Callback emergency,
                                          COP_Callback event, COP_Callback sync);
typedef uint32_t (*COP_TimeOutFn)(uint16_t board,
                                  uint16_t milliseconds);  // COP_SetSDOTimeOut, COP_SetCommTimeOut
typedef uint32_t (*COP_AddNodeFn)(uint16_t board, uint8_t node, uint8_t mode, uint16_t time, uint8_t factor);
typedef uint32_t (*COP_CreatePDOFn)(uint16_t board, uint8_t node, uint8_t pdo, uint8_t kind,
                                    uint8_t transmission, uint8_t length, uint16_t cobId);
// COP_ResetComm, COP_SearchNode, COP_StartNode, COP_StopNode, COP_ResetNode, COP_EnterPreOperational,
// COP_DeleteNode; node 0 is every node for the NMT ones.
typedef uint32_t (*COP_NodeFn)(uint16_t board, uint8_t node);
typedef uint32_t (*COP_WriteSDOFn)(uint16_t board, uint8_t node, uint8_t mode, uint8_t channel,
                                   uint16_t index, uint8_t subIndex, uint32_t length, const void* data,
                                   uint32_t* abortCode);
typedef uint32_t (*COP_ReadSDOFn)(uint16_t board, uint8_t node, uint8_t mode, uint8_t channel, uint16_t index,
                                  uint8_t subIndex, uint32_t* length, void* buffer, uint32_t* abortCode);
typedef uint32_t (*COP_ReleaseBoardFn)(uint16_t board);
typedef uint32_t (*COP_ReadPDO45Fn)(uint16_t board, uint8_t* node, uint8_t* pdo, uint8_t* data8,
                                    uint8_t* length);
typedef uint32_t (*COP_ReadPDO6Fn)(uint16_t board, uint8_t* node, uint8_t* pdo, uint8_t* data8,
                                   uint8_t* length, uint32_t* timestampUs);
typedef uint32_t (*COP_GetEmergencyObjFn)(uint16_t board, uint8_t* node, uint16_t* errorCode,
                                          uint8_t* errorRegister, uint8_t* data5);
typedef uint32_t (*COP_CheckSync45Fn)(uint16_t board);
typedef uint32_t (*COP_CheckSync6Fn)(uint16_t board, uint32_t* counter);
typedef uint32_t (*COP_GetEventFn)(uint16_t board, uint8_t* kind, uint8_t* a, uint8_t* b,
                                   uint32_t* timestampUs);
typedef uint32_t (*COP_WritePDOFn)(uint16_t board, uint8_t node, uint8_t pdo, const uint8_t* data8);
typedef uint32_t (*COP_RequestPDOFn)(uint16_t board, uint8_t node, uint8_t pdo);
typedef uint32_t (*COP_GetStatusFn)(uint16_t board, uint16_t* busState, uint16_t* pendingEvents);
typedef uint32_t (*COP_GetNodeStateFn)(uint16_t board, uint8_t node, uint8_t* state);
typedef void (*koa_cop_set_clock_fn)(os::Clock* clock);
}
