#include "fieldbus/coplib/cop_variants.h"

#include <dlfcn.h>

#include <fmt/format.h>
#include <cstdio>

namespace {

// The procedures' signatures as the libraries export them; every one answers its status in the low
// 16 bits of its result.
extern "C" {
typedef void (*CopCallback)(void);
typedef uint32_t (*InitBoard4Fn)(uint16_t* board, uintptr_t select, uintptr_t initArg);
typedef uint32_t (*InitBoard56Fn)(uint16_t* board, uintptr_t select, uintptr_t initArg, uint32_t initValue);
typedef uint32_t (*InitInterfaceFn)(uint16_t board, uint8_t value1, uint8_t bitRate, uint8_t value3,
                                    uint16_t value4, uint32_t value5);
typedef uint32_t (*DefineCallbacksFn)(uint16_t board, CopCallback pdo, CopCallback emergency,
                                      CopCallback event, CopCallback sync);
typedef uint32_t (*TimeOutFn)(uint16_t board, uint16_t milliseconds);
typedef uint32_t (*AddNodeFn)(uint16_t board, uint8_t node, uint8_t mode, uint16_t time, uint8_t factor);
typedef uint32_t (*CreatePDOFn)(uint16_t board, uint8_t node, uint8_t pdo, uint8_t kind, uint8_t transmission,
                                uint8_t length, uint16_t cobId);
typedef uint32_t (*NodeFn)(uint16_t board, uint8_t node);
typedef uint32_t (*WriteSDOFn)(uint16_t board, uint8_t node, uint8_t value1, uint8_t value2, uint16_t index,
                               uint8_t subIndex, uint32_t length, const void* data, uint32_t* extra);
typedef uint32_t (*ReadSDOFn)(uint16_t board, uint8_t node, uint8_t value1, uint8_t value2, uint16_t index,
                              uint8_t subIndex, uint32_t* length, void* buffer, uint32_t* extra);
typedef uint32_t (*ReleaseBoardFn)(uint16_t board);
typedef uint32_t (*ReadPDO45Fn)(uint16_t board, uint8_t* node, uint8_t* pdo, uint8_t* data8, uint8_t* length);
typedef uint32_t (*ReadPDO6Fn)(uint16_t board, uint8_t* node, uint8_t* pdo, uint8_t* data8, uint8_t* length,
                               uint32_t* timestamp);
typedef uint32_t (*GetEmergencyObjFn)(uint16_t board, uint8_t* node, uint16_t* code, uint8_t* errorRegister,
                                      uint8_t* data5);
typedef uint32_t (*CheckSync45Fn)(uint16_t board);
typedef uint32_t (*CheckSync6Fn)(uint16_t board, uint32_t* counter);
typedef uint32_t (*GetEventFn)(uint16_t board, uint8_t* kind, uint8_t* a, uint8_t* b, uint32_t* timestamp);
typedef uint32_t (*WritePDOFn)(uint16_t board, uint8_t node, uint8_t pdo, const uint8_t* data8);
typedef uint32_t (*RequestPDOFn)(uint16_t board, uint8_t node, uint8_t pdo);
typedef uint32_t (*GetStatusFn)(uint16_t board, uint16_t* busState, uint16_t* pending);
typedef uint32_t (*GetNodeStateFn)(uint16_t board, uint8_t node, uint8_t* state);
}

enum Slot : int {
    kInitBoard = 3,
    kInitInterface,
    kDefineCallbacks,
    kSetSDOTimeOut,
    kSetCommTimeOut,
    kAddNode,
    kCreatePDO,
    kResetComm,
    kSearchNode,
    kWriteSDO,
    kStartNode,
    kStopNode,
    kResetNode,
    kReleaseBoard,
    kReadPDO,
    kGetEmergencyObj,
    kCheckSync,
    kGetEvent,
    kEnterPreOperational,
    kWritePDO,
    kRequestPDO,
    kReadSDO,
    kDeleteNode,
    kGetStatus,
    kGetNodeState,
};
constexpr int kFirstSlot = kInitBoard;
constexpr int kSlotCount = 25;

// Name and failure-text tail of each procedure, the tail per version 4, 5, 6: 'A' "failed with
// error code = ", 'B' "failed with error code ", 'C' "vfailed with error code = ".
struct ProcedureInfo {
    const char* name;
    const char tails[4];
};
constexpr ProcedureInfo kProcedures[kSlotCount] = {
    {"COP_InitBoard", "AAB"},
    {"COP_InitInterface", "AAA"},
    {"COP_DefineCallbacks", "AAA"},
    {"COP_SetSDOTimeOut", "ABA"},
    {"COP_SetCommTimeOut", "AAA"},
    {"COP_AddNode", "AAA"},
    {"COP_CreatePDO", "AAA"},
    {"COP_ResetComm", "BBB"},
    {"COP_SearchNode", "BBB"},
    {"COP_WriteSDO", "BBB"},
    {"COP_StartNode", "AAA"},
    {"COP_StopNode", "BBB"},
    {"COP_ResetNode", "BBB"},
    {"COP_ReleaseBoard", "---"},
    {"COP_ReadPDO", "AAB"},
    {"COP_GetEmergencyObj", "AAA"},
    {"COP_CheckSync", "AAA"},
    {"COP_GetEvent", "BBB"},
    {"COP_EnterPreOperational", "AAA"},
    {"COP_WritePDO", "ACC"},
    {"COP_RequestPDO", "AAA"},
    {"COP_ReadSDO", "AAA"},
    {"COP_DeleteNode", "AAA"},
    {"COP_GetStatus", "AAA"},
    {"COP_GetNodeState", "AAA"},
};

const ProcedureInfo& Info(int slot) {
    return kProcedures[slot - kFirstSlot];
}

const char* TailText(char tail) {
    switch (tail) {
        case 'B':
            return "failed with error code ";
        case 'C':
            return "vfailed with error code = ";
        default:
            return "failed with error code = ";
    }
}

#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr const char* kFileName5 = "XatCOP50-64.so";
constexpr const char* kFileName6 = "XatCOP60-64.so";
#else
constexpr const char* kFileName5 = "XatCOP50-32.so";
constexpr const char* kFileName6 = "XatCOP60.so";
#endif
constexpr const char* kFileName4 = "cop40un6.so";

template <typename T>
T* Required(T* pointer) {
    if (!pointer) throw CopLibException("bad api call (null argument)", -1);
    return pointer;
}

uint16_t Handle(const CoplibBoardArgs* board) {
    return *Required(Required(board)->board);
}
uint8_t NodeOf(const CoplibNodeArgs* node) {
    return *Required(Required(node)->node);
}
uint8_t PdoOf(const CoplibPdoArgs* pdo) {
    return *Required(Required(pdo)->pdo);
}

template <typename T>
T As(uintptr_t value) {
    return reinterpret_cast<T>(value);
}

}  // namespace

struct CopVariant {
    int32_t version;
    const char* fileName;
    const char* alreadyOpenText;
    int resolveCount;
    std::array<int, kSlotCount> resolveOrder;
};

namespace {

constexpr CopVariant kCop4{
    4,
    kFileName4,
    "bad api call (cop4lib already initialized)",
    24,
    {kInitBoard,       kInitInterface, kDefineCallbacks, kSetSDOTimeOut,       kSetCommTimeOut,
     kAddNode,         kCreatePDO,     kResetComm,       kSearchNode,          kWriteSDO,
     kStartNode,       kStopNode,      kResetNode,       kReleaseBoard,        kReadPDO,
     kGetEmergencyObj, kCheckSync,     kGetEvent,        kEnterPreOperational, kWritePDO,
     kRequestPDO,      kReadSDO,       kDeleteNode,      kGetNodeState}};
constexpr CopVariant kCop5{
    5,
    kFileName5,
    "bad api call (cop5lib already initialized)",
    25,
    {kInitBoard,       kInitInterface, kDefineCallbacks, kSetSDOTimeOut,       kSetCommTimeOut,
     kAddNode,         kCreatePDO,     kResetComm,       kSearchNode,          kWriteSDO,
     kStartNode,       kStopNode,      kResetNode,       kReleaseBoard,        kReadPDO,
     kGetEmergencyObj, kCheckSync,     kGetEvent,        kEnterPreOperational, kWritePDO,
     kRequestPDO,      kReadSDO,       kDeleteNode,      kGetStatus,           kGetNodeState}};
constexpr CopVariant kCop6{
    6,
    kFileName6,
    "bad api call (cop6lib already initialized)",
    25,
    {kInitBoard,       kInitInterface, kDefineCallbacks, kSetSDOTimeOut,       kSetCommTimeOut,
     kAddNode,         kCreatePDO,     kResetComm,       kSearchNode,          kWriteSDO,
     kStartNode,       kResetNode,     kStopNode,        kReleaseBoard,        kReadPDO,
     kGetEmergencyObj, kCheckSync,     kGetEvent,        kEnterPreOperational, kWritePDO,
     kRequestPDO,      kReadSDO,       kDeleteNode,      kGetStatus,           kGetNodeState}};

}  // namespace

const char* CopLibraryFileName(int32_t version) {
    switch (version) {
        case 4:
            return kCop4.fileName;
        case 5:
            return kCop5.fileName;
        case 6:
            return kCop6.fileName;
        default:
            return nullptr;
    }
}

Cop4::Cop4() : CopLibrary(kCop4) {}
Cop5::Cop5() : CopLibrary(kCop5) {}
Cop6::Cop6() : CopLibrary(kCop6) {}

CopLibrary::CopLibrary(const CopVariant& variant)
    : variant_(variant), binding_(std::make_unique<Binding>()) {}

CopLibrary::~CopLibrary() = default;

void CopLibrary::Open(const char** libraryName) {
    if (binding_->module) throw CopLibException(variant_.alreadyOpenText, -1);
    binding_->module = dlopen(variant_.fileName, RTLD_NOW | RTLD_LOCAL);
    if (!binding_->module) {
        throw CopLibException(fmt::format("cannot load library '{}'", variant_.fileName), -2);
    }
    try {
        if (libraryName) *libraryName = variant_.fileName;
        ResolveAll();
    } catch (...) {
        Close();
        throw;
    }
}

void CopLibrary::ResolveAll() {
    for (int i = 0; i < variant_.resolveCount; ++i) {
        const int slot = variant_.resolveOrder[i];
        void* address = dlsym(binding_->module, Info(slot).name);
        if (!address) {
            throw CopLibException(
                fmt::format("cannot find procedure '{}' in library '{}'", Info(slot).name, variant_.fileName),
                -1);
        }
        binding_->procedures[slot - kFirstSlot] = address;
    }
}

void CopLibrary::Close() {
    if (!binding_->module) return;
    dlclose(binding_->module);
    *binding_ = Binding{};
}

template <typename Fn>
Fn CopLibrary::Procedure(int slot) const {
    void* address = binding_->procedures[slot - kFirstSlot];
    if (!address) {
        // Never call through an entry that was not resolved: version 4 has no COP_GetStatus, and a
        // closed library has none at all.
        throw CopLibException(
            fmt::format("bad api call ({} not bound from library '{}')", Info(slot).name, variant_.fileName),
            -1);
    }
    return reinterpret_cast<Fn>(address);
}

int CopLibrary::Check(int slot, uint32_t result) const {
    const auto status = static_cast<uint16_t>(result & 0xFFFFu);
    if (status == 0) return 0;
    const auto code = static_cast<int16_t>(status);
    const char tail = Info(slot).tails[variant_.version - 4];
    throw CopLibException(fmt::format("{} {} {}{}", Info(slot).name, variant_.version, TailText(tail), code),
                          code);
}

void CopLibrary::ReportSuccess(int slot, const CoplibBoardArgs* board) const {
    if (!board->message) return;
    char text[48];
    std::snprintf(text, sizeof text, "%s %d success", Info(slot).name, static_cast<int>(variant_.version));
    board->message(text, 0);
}

int CopLibrary::InitBoard(CoplibBoardArgs* board) {
    Required(board);
    uint32_t result;
    if (variant_.version == 4) {
        result = Procedure<InitBoard4Fn>(kInitBoard)(Required(board->board), board->select, board->initArgV4);
    } else {
        result = Procedure<InitBoard56Fn>(kInitBoard)(Required(board->board), board->select, board->initArg,
                                                      board->initValue);
    }
    Check(kInitBoard, result);
    ReportSuccess(kInitBoard, board);
    return 0;
}

int CopLibrary::InitInterface(CoplibBoardArgs* board, CoplibInterfaceArgs* args) {
    const uint16_t handle = Handle(board);
    Required(args);
    Check(kInitInterface, Procedure<InitInterfaceFn>(kInitInterface)(
                              handle, args->value1, args->bitRate, args->value3, args->value4, args->value5));
    ReportSuccess(kInitInterface, board);
    return 0;
}

int CopLibrary::DefineCallbacks(CoplibBoardArgs* board, CoplibPointerArgs* callbacks) {
    const uint16_t handle = Handle(board);
    Required(callbacks);
    return Check(kDefineCallbacks, Procedure<DefineCallbacksFn>(kDefineCallbacks)(
                                       handle, As<CopCallback>(callbacks->p0), As<CopCallback>(callbacks->p1),
                                       As<CopCallback>(callbacks->p2), As<CopCallback>(callbacks->p3)));
}

int CopLibrary::SetSDOTimeOut(CoplibBoardArgs* board, uint16_t* time) {
    const uint16_t handle = Handle(board);
    return Check(kSetSDOTimeOut, Procedure<TimeOutFn>(kSetSDOTimeOut)(handle, *Required(time)));
}

int CopLibrary::SetCommTimeOut(CoplibBoardArgs* board, uint16_t* time) {
    const uint16_t handle = Handle(board);
    return Check(kSetCommTimeOut, Procedure<TimeOutFn>(kSetCommTimeOut)(handle, *Required(time)));
}

int CopLibrary::AddNode(CoplibBoardArgs* board, CoplibNodeArgs* node) {
    const uint16_t handle = Handle(board);
    return Check(kAddNode,
                 Procedure<AddNodeFn>(kAddNode)(handle, NodeOf(node), node->mode, node->time, node->factor));
}

int CopLibrary::CreatePDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPdoArgs* pdo) {
    const uint16_t handle = Handle(board);
    return Check(kCreatePDO, Procedure<CreatePDOFn>(kCreatePDO)(handle, NodeOf(node), PdoOf(pdo), pdo->kind,
                                                                pdo->transmission, pdo->length, pdo->cobId));
}

int CopLibrary::CallNode(int slot, CoplibBoardArgs* board, CoplibNodeArgs* node) {
    const uint16_t handle = Handle(board);
    return Check(slot, Procedure<NodeFn>(slot)(handle, NodeOf(node)));
}

int CopLibrary::ResetComm(CoplibBoardArgs* board, CoplibNodeArgs* node) {
    return CallNode(kResetComm, board, node);
}
int CopLibrary::SearchNode(CoplibBoardArgs* board, CoplibNodeArgs* node) {
    return CallNode(kSearchNode, board, node);
}
int CopLibrary::StartNode(CoplibBoardArgs* board, CoplibNodeArgs* node) {
    return CallNode(kStartNode, board, node);
}
int CopLibrary::StopNode(CoplibBoardArgs* board, CoplibNodeArgs* node) {
    return CallNode(kStopNode, board, node);
}
int CopLibrary::ResetNode(CoplibBoardArgs* board, CoplibNodeArgs* node) {
    return CallNode(kResetNode, board, node);
}
int CopLibrary::EnterPreOperational(CoplibBoardArgs* board, CoplibNodeArgs* node) {
    return CallNode(kEnterPreOperational, board, node);
}
int CopLibrary::DeleteNode(CoplibBoardArgs* board, CoplibNodeArgs* node) {
    return CallNode(kDeleteNode, board, node);
}

int CopLibrary::WriteSDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibSdoArgs* sdo) {
    const uint16_t handle = Handle(board);
    const uint8_t number = NodeOf(node);
    Required(sdo);
    return Check(kWriteSDO,
                 Procedure<WriteSDOFn>(kWriteSDO)(handle, number, sdo->value1, sdo->value2, sdo->index,
                                                  sdo->subIndex, uint32_t{sdo->length},
                                                  As<const void*>(sdo->data), As<uint32_t*>(sdo->extra)));
}

int CopLibrary::ReadSDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibSdoArgs* sdo) {
    const uint16_t handle = Handle(board);
    const uint8_t number = NodeOf(node);
    Required(sdo);
    return Check(kReadSDO, Procedure<ReadSDOFn>(kReadSDO)(handle, number, sdo->value1, sdo->value2,
                                                          sdo->index, sdo->subIndex, sdo->lengthInOut,
                                                          As<void*>(sdo->buffer), As<uint32_t*>(sdo->extra)));
}

int CopLibrary::ReleaseBoard(CoplibBoardArgs* board) {
    const uint16_t handle = Handle(board);
    return static_cast<int>(Procedure<ReleaseBoardFn>(kReleaseBoard)(handle));
}

int CopLibrary::ReadPDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPointerArgs* out) {
    const uint16_t handle = Handle(board);
    uint8_t* nodeOut = Required(Required(node)->node);
    Required(out);
    if (variant_.version == 6) {
        return Check(kReadPDO, Procedure<ReadPDO6Fn>(kReadPDO)(handle, nodeOut, As<uint8_t*>(out->p0),
                                                               As<uint8_t*>(out->p3), As<uint8_t*>(out->p4),
                                                               As<uint32_t*>(out->p5)));
    }
    return Check(kReadPDO, Procedure<ReadPDO45Fn>(kReadPDO)(handle, nodeOut, As<uint8_t*>(out->p0),
                                                            As<uint8_t*>(out->p3), As<uint8_t*>(out->p4)));
}

int CopLibrary::GetEmergencyObj(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPointerArgs* out) {
    const uint16_t handle = Handle(board);
    uint8_t* nodeOut = Required(Required(node)->node);
    Required(out);
    return Check(kGetEmergencyObj,
                 Procedure<GetEmergencyObjFn>(kGetEmergencyObj)(
                     handle, nodeOut, As<uint16_t*>(out->p0), As<uint8_t*>(out->p1), As<uint8_t*>(out->p2)));
}

int CopLibrary::CheckSync(CoplibBoardArgs* board, CoplibPointerArgs* out) {
    const uint16_t handle = Handle(board);
    if (variant_.version == 6) {
        return Check(kCheckSync,
                     Procedure<CheckSync6Fn>(kCheckSync)(handle, As<uint32_t*>(Required(out)->p5)));
    }
    return Check(kCheckSync, Procedure<CheckSync45Fn>(kCheckSync)(handle));
}

int CopLibrary::GetEvent(CoplibBoardArgs* board, CoplibPointerArgs* out) {
    const uint16_t handle = Handle(board);
    Required(out);
    return Check(kGetEvent,
                 Procedure<GetEventFn>(kGetEvent)(handle, As<uint8_t*>(out->p0), As<uint8_t*>(out->p1),
                                                  As<uint8_t*>(out->p2), As<uint32_t*>(out->p3)));
}

int CopLibrary::WritePDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPdoArgs* pdo) {
    const uint16_t handle = Handle(board);
    return Check(kWritePDO, Procedure<WritePDOFn>(kWritePDO)(handle, NodeOf(node), PdoOf(pdo), pdo->data));
}

int CopLibrary::RequestPDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPdoArgs* pdo) {
    const uint16_t handle = Handle(board);
    return Check(kRequestPDO, Procedure<RequestPDOFn>(kRequestPDO)(handle, NodeOf(node), PdoOf(pdo)));
}

int CopLibrary::GetStatus(CoplibBoardArgs* board, CoplibPointerArgs* out) {
    const uint16_t handle = Handle(board);
    Required(out);
    return Check(kGetStatus,
                 Procedure<GetStatusFn>(kGetStatus)(handle, As<uint16_t*>(out->p1), As<uint16_t*>(out->p2)));
}

int CopLibrary::GetNodeState(CoplibBoardArgs* board, CoplibNodeArgs* node) {
    const uint16_t handle = Handle(board);
    return Check(kGetNodeState,
                 Procedure<GetNodeStateFn>(kGetNodeState)(handle, NodeOf(node), As<uint8_t*>(node->state)));
}
