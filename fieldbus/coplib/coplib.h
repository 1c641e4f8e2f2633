#pragma once
// The CANopen master binding's C-style API: free functions over one process-wide CopApp, which
// loads one of the three versions of the CANopen master library (cop_app.h) and forwards to it.
//
// Every function with a status result catches every failure: 0 success; -1 misuse (texts beginning
// "bad api call"), a procedure missing from the library or an unexpected exception; -2 the library
// file cannot be loaded (zrCoplibInit only); any other value is the 16-bit status of a library
// procedure, sign-extended. A failure's text goes to the message callback stored by zrCoplibInit,
// with kind 1.
//
// zrCoplibInit and CopLibExit must not overlap any other call; the board operations may be called
// from several threads at once. On success a board operation takes no lock and allocates nothing.
#include <cstdint>

extern "C" {

// Receives a text (valid only during the call) and its kind: 0 Info, 1 Error, 2 Warning, 3 Debug.
typedef void (*CoplibMessageFn)(const char* text, int kind);

struct CoplibInitParams {
    int32_t version;  // 4, 5 or 6 selects the library
    CoplibMessageFn message;
};

// The first argument of every board operation.
struct CoplibBoardArgs {
    uint16_t*
        board;  // zrCoplibInitBoard passes the pointer (the library stores the handle), the rest its value
    uintptr_t select;         // board selection of zrCoplibInitBoard
    uintptr_t initArgV4;      // passed by zrCoplibInitBoard with version 4 only
    uintptr_t initArg;        // passed by zrCoplibInitBoard with versions 5 and 6 only
    uint32_t initValue;       // passed by zrCoplibInitBoard with versions 5 and 6 only
    CoplibMessageFn message;  // receives the success texts of board and interface initialisation, kind 0
};

struct CoplibNodeArgs {
    uint8_t* node;  // node operations pass the value; ReadPDO and GetEmergencyObj the pointer (node out)
    uint8_t mode;   // supervision of zrCoplibAddNode
    uint16_t time;
    uint8_t factor;
    uintptr_t state;  // zrCoplibGetNodeState: where the library stores the node's state (uint8_t*)
};

struct CoplibInterfaceArgs {
    uint8_t value1;
    uint8_t bitRate;  // bit-rate index
    uint8_t value3;
    uint16_t value4;
    uint32_t value5;
};

struct CoplibPdoArgs {
    uint8_t* pdo;  // the value is passed
    uint8_t kind;  // 0 a PDO the master receives, 1 one it transmits
    uint8_t transmission;
    uint8_t length;
    uint16_t cobId;
    uint8_t* data;  // the 8 data bytes of zrCoplibWritePDO
};

struct CoplibSdoArgs {
    uint8_t value1;
    uint8_t value2;
    uint16_t index;
    uint8_t subIndex;
    uint16_t length;        // data length of zrCoplibWriteSDO
    uintptr_t data;         // data of zrCoplibWriteSDO
    uintptr_t extra;        // last parameter of both directions (uint32_t*: the SDO abort code)
    uint32_t* lengthInOut;  // zrCoplibReadSDO: in the buffer size, out the bytes read
    uintptr_t buffer;       // receive buffer of zrCoplibReadSDO
};

// Six pointer-sized values passed unchanged; each operation names those it passes.
struct CoplibPointerArgs {
    uintptr_t p0, p1, p2, p3, p4, p5;
};

int zrCoplibInit(CoplibInitParams* params, const char** libraryName);
int CopLibExit();
const char* CopLibVersion();           // "1.0.10"
const char* CopLibKindName(int kind);  // "Info", "Error", "Warning", "Debug"; null outside 0 to 3

int zrCoplibInitBoard(CoplibBoardArgs* board);
int zrCoplibInitInterface(CoplibBoardArgs* board, CoplibInterfaceArgs* args);
int zrCoplibDefineCallbacks(CoplibBoardArgs* board, CoplibPointerArgs* callbacks);  // p0 to p3
int zrCoplibSetSDOTimeOut(CoplibBoardArgs* board, uint16_t* time);
int zrCoplibSetCommTimeOut(CoplibBoardArgs* board, uint16_t* time);
int zrCoplibAddNode(CoplibBoardArgs* board, CoplibNodeArgs* node);
int zrCoplibCreatePDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPdoArgs* pdo);
int zrCoplibResetComm(CoplibBoardArgs* board, CoplibNodeArgs* node);
int zrCoplibSearchNode(CoplibBoardArgs* board, CoplibNodeArgs* node);
int zrCoplibWriteSDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibSdoArgs* sdo);
int zrCoplibStartNode(CoplibBoardArgs* board, CoplibNodeArgs* node);
int zrCoplibStopNode(CoplibBoardArgs* board, CoplibNodeArgs* node);
int zrCoplibReleaseBoard(CoplibBoardArgs* board);  // 0 whatever the library answers
int zrCoplibResetNode(CoplibBoardArgs* board, CoplibNodeArgs* node);
int zrCoplibReadPDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPointerArgs* out);
int zrCoplibGetEmergencyObj(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPointerArgs* out);
int zrCoplibCheckSync(CoplibBoardArgs* board, CoplibPointerArgs* out);
int zrCoplibGetEvent(CoplibBoardArgs* board, CoplibPointerArgs* out);
int zrCoplibEnterPreOperational(CoplibBoardArgs* board, CoplibNodeArgs* node);
int zrCoplibWritePDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPdoArgs* pdo);
int zrCoplibRequestPDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPdoArgs* pdo);
int zrCoplibReadSDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibSdoArgs* sdo);
int zrCoplibDeleteNode(CoplibBoardArgs* board, CoplibNodeArgs* node);
int zrCoplibGetStatus(CoplibBoardArgs* board, CoplibPointerArgs* out);  // p1, p2
int zrCoplibGetNodeState(CoplibBoardArgs* board, CoplibNodeArgs* node);

}  // extern "C"
