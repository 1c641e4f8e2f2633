// A fake CANopen master library, built once per version (FAKE_COP_VERSION) under the library's file
// name. FAKE_COP_OMIT_GETSTATUS and FAKE_COP_OMIT_STOP_RESET leave procedures out, as a broken or
// older library file would.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "fieldbus/tests/fakes/fake_cop.h"

// Each exported procedure formats its name and arguments into one shared control block through
// Record and returns the result a test planted there, so a test can check what the library's
// client passed and in which order. Some procedures also fill output parameters with fixed values
// first, whatever result they then return. FAKE_COP_VERSION selects between signatures that differ
// in their parameters, and the logged text differs with them. The block has no lock, so calls and
// the test's own access must not overlap.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Internal linkage gives each library built from this source its own block. It starts zeroed: both
// strings empty and the next result 0.
FakeCopControl control{};

// The attribute makes the compiler check arguments against the format. It sits on a separate
// declaration because GCC rejects it in this position on a definition.
uint32_t Record(const char* format, ...) __attribute__((format(printf, 1, 2)));
uint32_t Record(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(control.lastCall, sizeof control.lastCall, format, args);
    va_end(args);
    // The text is appended at the current terminator, and the size passed on is what remains. With
    // 4090 characters used, 6 bytes are left: five characters and the terminator. Later text is
    // cut off, but the string stays terminated.
    const size_t used = std::strlen(control.history);
    std::snprintf(control.history + used, sizeof control.history - used, "%s\n", control.lastCall);
    ++control.calls;
    const uint32_t result = control.nextResult;
    control.nextResult = 0;
    return result;
}

// Pointers are logged as 1 or 0, since an address changes between runs and could not be compared
// with a fixed text.
int Set(const void* pointer) {
    return pointer != nullptr;
}

}  // namespace

// FAKE_EXPORT keeps the name unmangled and visible, so it can be looked up by name even in a build
// that hides symbols by default.
FAKE_EXPORT FakeCopControl* FakeCop_Control() {
    return &control;
}

#if FAKE_COP_VERSION == 4
FAKE_EXPORT uint32_t COP_InitBoard(uint16_t* board, uintptr_t select, uintptr_t initArg) {
    if (board) *board = 7;
    return Record("COP_InitBoard(%d,%lu,%lu)", Set(board), (unsigned long)select, (unsigned long)initArg);
}
#else
FAKE_EXPORT uint32_t COP_InitBoard(uint16_t* board, uintptr_t select, uintptr_t initArg, uint32_t initValue) {
    if (board) *board = 7;
    return Record("COP_InitBoard(%d,%lu,%lu,%u)", Set(board), (unsigned long)select, (unsigned long)initArg,
                  initValue);
}
#endif

FAKE_EXPORT uint32_t COP_InitInterface(uint16_t board, uint8_t a, uint8_t rate, uint8_t c, uint16_t d,
                                       uint32_t e) {
    return Record("COP_InitInterface(%u,%u,%u,%u,%u,%u)", board, a, rate, c, d, e);
}

// Function pointers do not convert implicitly to const void*, so Set cannot take them and each is
// compared here.
FAKE_EXPORT uint32_t COP_DefineCallbacks(uint16_t board, void (*a)(), void (*b)(), void (*c)(), void (*d)()) {
    return Record("COP_DefineCallbacks(%u,%d,%d,%d,%d)", board, a != nullptr, b != nullptr, c != nullptr,
                  d != nullptr);
}

FAKE_EXPORT uint32_t COP_SetSDOTimeOut(uint16_t board, uint16_t ms) {
    return Record("COP_SetSDOTimeOut(%u,%u)", board, ms);
}
FAKE_EXPORT uint32_t COP_SetCommTimeOut(uint16_t board, uint16_t ms) {
    return Record("COP_SetCommTimeOut(%u,%u)", board, ms);
}

FAKE_EXPORT uint32_t COP_AddNode(uint16_t board, uint8_t node, uint8_t mode, uint16_t time, uint8_t factor) {
    return Record("COP_AddNode(%u,%u,%u,%u,%u)", board, node, mode, time, factor);
}

FAKE_EXPORT uint32_t COP_CreatePDO(uint16_t board, uint8_t node, uint8_t pdo, uint8_t kind,
                                   uint8_t transmission, uint8_t length, uint16_t cobId) {
    return Record("COP_CreatePDO(%u,%u,%u,%u,%u,%u,0x%X)", board, node, pdo, kind, transmission, length,
                  cobId);
}

// #name joins the procedure's name to the format: COP_StartNode(2, 9) is logged as
// "COP_StartNode(2,9)".
#define FAKE_NODE_PROCEDURE(name)                             \
    FAKE_EXPORT uint32_t name(uint16_t board, uint8_t node) { \
        return Record(#name "(%u,%u)", board, node);          \
    }
FAKE_NODE_PROCEDURE(COP_ResetComm)
FAKE_NODE_PROCEDURE(COP_SearchNode)
FAKE_NODE_PROCEDURE(COP_StartNode)
#ifndef FAKE_COP_OMIT_STOP_RESET
FAKE_NODE_PROCEDURE(COP_StopNode)
FAKE_NODE_PROCEDURE(COP_ResetNode)
#endif
FAKE_NODE_PROCEDURE(COP_EnterPreOperational)
FAKE_NODE_PROCEDURE(COP_DeleteNode)

FAKE_EXPORT uint32_t COP_WriteSDO(uint16_t board, uint8_t node, uint8_t a, uint8_t b, uint16_t index,
                                  uint8_t sub, uint32_t length, const void* data, uint32_t* abortCode) {
    if (abortCode) *abortCode = 0;
    return Record("COP_WriteSDO(%u,%u,%u,%u,0x%X,%u,%u,%d,%d)", board, node, a, b, index, sub, length,
                  Set(data), Set(abortCode));
}

FAKE_EXPORT uint32_t COP_ReadSDO(uint16_t board, uint8_t node, uint8_t a, uint8_t b, uint16_t index,
                                 uint8_t sub, uint32_t* length, void* buffer, uint32_t* abortCode) {
    // Saved before *length is overwritten, so the log shows the size the caller offered: a 4-byte
    // buffer logs 4 and gets back 2.
    const uint32_t size = length ? *length : 0;
    // The answer is 0x1234 in little-endian order. With less than two bytes of room, both buffer
    // and length stay untouched.
    if (length && buffer && *length >= 2) {
        static_cast<uint8_t*>(buffer)[0] = 0x34;
        static_cast<uint8_t*>(buffer)[1] = 0x12;
        *length = 2;
    }
    return Record("COP_ReadSDO(%u,%u,%u,%u,0x%X,%u,%u,%d,%d)", board, node, a, b, index, sub, size,
                  Set(buffer), Set(abortCode));
}

FAKE_EXPORT uint32_t COP_ReleaseBoard(uint16_t board) {
    return Record("COP_ReleaseBoard(%u)", board);
}

#if FAKE_COP_VERSION == 6
FAKE_EXPORT uint32_t COP_ReadPDO(uint16_t board, uint8_t* node, uint8_t* pdo, uint8_t* data, uint8_t* length,
                                 uint32_t* timestamp) {
    // Only node and timestamp are filled; pdo, data and length keep the caller's values.
    if (node) *node = 3;
    if (timestamp) *timestamp = 99;
    return Record("COP_ReadPDO(%u,%d,%d,%d,%d,%d)", board, Set(node), Set(pdo), Set(data), Set(length),
                  Set(timestamp));
}
FAKE_EXPORT uint32_t COP_CheckSync(uint16_t board, uint32_t* counter) {
    return Record("COP_CheckSync(%u,%d)", board, Set(counter));
}
#else
FAKE_EXPORT uint32_t COP_ReadPDO(uint16_t board, uint8_t* node, uint8_t* pdo, uint8_t* data,
                                 uint8_t* length) {
    if (node) *node = 3;
    return Record("COP_ReadPDO(%u,%d,%d,%d,%d)", board, Set(node), Set(pdo), Set(data), Set(length));
}
FAKE_EXPORT uint32_t COP_CheckSync(uint16_t board) {
    return Record("COP_CheckSync(%u)", board);
}
#endif

FAKE_EXPORT uint32_t COP_GetEmergencyObj(uint16_t board, uint8_t* node, uint16_t* code, uint8_t* reg,
                                         uint8_t* data5) {
    if (node) *node = 4;
    return Record("COP_GetEmergencyObj(%u,%d,%d,%d,%d)", board, Set(node), Set(code), Set(reg), Set(data5));
}

FAKE_EXPORT uint32_t COP_GetEvent(uint16_t board, uint8_t* kind, uint8_t* a, uint8_t* b,
                                  uint32_t* timestamp) {
    return Record("COP_GetEvent(%u,%d,%d,%d,%d)", board, Set(kind), Set(a), Set(b), Set(timestamp));
}

// Only the presence of data is logged, not its bytes.
FAKE_EXPORT uint32_t COP_WritePDO(uint16_t board, uint8_t node, uint8_t pdo, const uint8_t* data) {
    return Record("COP_WritePDO(%u,%u,%u,%d)", board, node, pdo, Set(data));
}

FAKE_EXPORT uint32_t COP_RequestPDO(uint16_t board, uint8_t node, uint8_t pdo) {
    return Record("COP_RequestPDO(%u,%u,%u)", board, node, pdo);
}

#if FAKE_COP_VERSION != 4 && !defined(FAKE_COP_OMIT_GETSTATUS)
// When this is left out, a lookup of the name in the built library finds nothing.
FAKE_EXPORT uint32_t COP_GetStatus(uint16_t board, uint16_t* busState, uint16_t* pending) {
    return Record("COP_GetStatus(%u,%d,%d)", board, Set(busState), Set(pending));
}
#endif

FAKE_EXPORT uint32_t COP_GetNodeState(uint16_t board, uint8_t node, uint8_t* state) {
    if (state) *state = 5;
    return Record("COP_GetNodeState(%u,%u,%d)", board, node, Set(state));
}
