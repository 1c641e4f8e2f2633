// One CANopen master library: COP_VERSION (4, 5 or 6) selects the procedures it exports
// (cop_api.h). All of them act on one master per library.
#include "oslayer/can/coplib/cop_api.h"
#include "oslayer/can/copmaster.h"

#ifndef COP_VERSION
#error "COP_VERSION must be 4, 5 or 6"
#endif

// C linkage gives each procedure the plain name a program binds by, and default visibility exports
// it even from a build that hides symbols. The name carries no parameter types: a signature that
// drifts from its typedef in cop_api.h still binds, and the caller then passes the wrong
// arguments.
#define COP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

namespace cop = os::can::cop;

// Built on the first call that needs it, once even when several threads come at the same moment.
// Because it outlives the single call, all procedures see the same open board, time-outs and
// clock.
cop::Master& master() {
    static cop::Master m;
    return m;
}

}  // namespace

#if COP_VERSION == 4
COP_EXPORT uint32_t COP_InitBoard(uint16_t* board, uintptr_t, uintptr_t) {
    return master().initBoard(board);
}
#else
// The two forms differ only in their parameter list: neither passes the selection or the init
// values on, so none of them can make the call fail.
COP_EXPORT uint32_t COP_InitBoard(uint16_t* board, uintptr_t, uintptr_t, uint32_t) {
    return master().initBoard(board);
}
#endif

// The mode and the reserved value stop here, so any value is accepted; the bit-rate index goes on
// and is range-checked by the master.
COP_EXPORT uint32_t COP_InitInterface(uint16_t board, uint8_t, uint8_t bitRate, uint8_t masterNode,
                                      uint16_t masterHeartbeatMs, uint32_t) {
    return master().initInterface(board, bitRate, masterNode, masterHeartbeatMs);
}

// The four callbacks have the same type, so the compiler does not notice two of them swapped; the
// order must match defineCallbacks.
COP_EXPORT uint32_t COP_DefineCallbacks(uint16_t board, COP_Callback pdo, COP_Callback emergency,
                                        COP_Callback event, COP_Callback sync) {
    return master().defineCallbacks(board, pdo, emergency, event, sync);
}

COP_EXPORT uint32_t COP_SetSDOTimeOut(uint16_t board, uint16_t ms) {
    return master().setSdoTimeout(board, ms);
}
COP_EXPORT uint32_t COP_SetCommTimeOut(uint16_t board, uint16_t ms) {
    return master().setCommTimeout(board, ms);
}

COP_EXPORT uint32_t COP_AddNode(uint16_t board, uint8_t node, uint8_t mode, uint16_t time, uint8_t factor) {
    return master().addNode(board, node, mode, time, factor);
}

COP_EXPORT uint32_t COP_CreatePDO(uint16_t board, uint8_t node, uint8_t pdo, uint8_t kind, uint8_t,
                                  uint8_t length, uint16_t cobId) {
    return master().createPdo(board, node, pdo, kind, length, cobId);
}

// The five NMT procedures differ only in the command. Node 0 is accepted by them, while
// COP_SearchNode and COP_DeleteNode refuse it.
COP_EXPORT uint32_t COP_ResetComm(uint16_t board, uint8_t node) {
    return master().nmt(board, node, cop::kNmtResetComm);
}
// Blocks as COP_ReadSDO does, because the search is an SDO read: an absent node costs the whole
// SDO time-out.
COP_EXPORT uint32_t COP_SearchNode(uint16_t board, uint8_t node) {
    return master().searchNode(board, node);
}
COP_EXPORT uint32_t COP_StartNode(uint16_t board, uint8_t node) {
    return master().nmt(board, node, cop::kNmtStart);
}
COP_EXPORT uint32_t COP_StopNode(uint16_t board, uint8_t node) {
    return master().nmt(board, node, cop::kNmtStop);
}
COP_EXPORT uint32_t COP_ResetNode(uint16_t board, uint8_t node) {
    return master().nmt(board, node, cop::kNmtReset);
}
COP_EXPORT uint32_t COP_EnterPreOperational(uint16_t board, uint8_t node) {
    return master().nmt(board, node, cop::kNmtPreOperational);
}
COP_EXPORT uint32_t COP_DeleteNode(uint16_t board, uint8_t node) {
    return master().deleteNode(board, node);
}

// The master takes data before length, the other way round from this signature. The call blocks
// until the transfer has ended or failed.
COP_EXPORT uint32_t COP_WriteSDO(uint16_t board, uint8_t node, uint8_t, uint8_t, uint16_t index,
                                 uint8_t subIndex, uint32_t length, const void* data, uint32_t* abortCode) {
    return master().writeSdo(board, node, index, subIndex, data, length, abortCode);
}

// length goes both ways: the buffer's capacity on entry, the number of bytes read on success.
COP_EXPORT uint32_t COP_ReadSDO(uint16_t board, uint8_t node, uint8_t, uint8_t, uint16_t index,
                                uint8_t subIndex, uint32_t* length, void* buffer, uint32_t* abortCode) {
    return master().readSdo(board, node, index, subIndex, buffer, length, abortCode);
}

COP_EXPORT uint32_t COP_ReleaseBoard(uint16_t board) {
    return master().releaseBoard(board);
}

#if COP_VERSION == 6
COP_EXPORT uint32_t COP_ReadPDO(uint16_t board, uint8_t* node, uint8_t* pdo, uint8_t* data, uint8_t* length,
                                uint32_t* timestampUs) {
    return master().readPdo(board, node, pdo, data, length, timestampUs);
}
COP_EXPORT uint32_t COP_CheckSync(uint16_t board, uint32_t* counter) {
    return master().checkSync(board, counter);
}
#else
// The master skips outputs that are null, so the bus time is simply not handed out.
COP_EXPORT uint32_t COP_ReadPDO(uint16_t board, uint8_t* node, uint8_t* pdo, uint8_t* data, uint8_t* length) {
    return master().readPdo(board, node, pdo, data, length, nullptr);
}
COP_EXPORT uint32_t COP_CheckSync(uint16_t board) {
    return master().checkSync(board, nullptr);
}
#endif

COP_EXPORT uint32_t COP_GetEmergencyObj(uint16_t board, uint8_t* node, uint16_t* code, uint8_t* errorRegister,
                                        uint8_t* data5) {
    return master().getEmergency(board, node, code, errorRegister, data5);
}

COP_EXPORT uint32_t COP_GetEvent(uint16_t board, uint8_t* kind, uint8_t* a, uint8_t* b,
                                 uint32_t* timestampUs) {
    return master().getEvent(board, kind, a, b, timestampUs);
}

COP_EXPORT uint32_t COP_WritePDO(uint16_t board, uint8_t node, uint8_t pdo, const uint8_t* data) {
    return master().writePdo(board, node, pdo, data);
}

COP_EXPORT uint32_t COP_RequestPDO(uint16_t board, uint8_t node, uint8_t pdo) {
    return master().requestPdo(board, node, pdo);
}

#if COP_VERSION != 4
COP_EXPORT uint32_t COP_GetStatus(uint16_t board, uint16_t* busState, uint16_t* pendingEvents) {
    return master().getStatus(board, busState, pendingEvents);
}
#endif

// Answers from what was last heard and sends nothing on the bus.
COP_EXPORT uint32_t COP_GetNodeState(uint16_t board, uint8_t node, uint8_t* state) {
    return master().getNodeState(board, node, state);
}

// Not a procedure of the library's interface: the clock of the boards opened from then on (see
// cop_api.h).
COP_EXPORT void koa_cop_set_clock(os::Clock* clock) {
    master().setClock(clock);
}
