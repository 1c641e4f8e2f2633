/*
 * Calls a CANopen master library loaded at run time, with one set of operations for versions 4, 5
 * and 6 and a CopVariant record for most of what differs. Open loads the file and fills a table of
 * procedure addresses; before that, and again after Close, an operation throws instead of calling.
 * An operation unpacks its argument structures, fetches its address by slot number, casts it to
 * the signature of the version and hands the result to Check, which throws on a non-zero status;
 * ReleaseBoard alone skips Check. Nothing here locks, so Open and Close must not overlap the
 * operations.
 */
#include "fieldbus/coplib/cop_variants.h"

#include <dlfcn.h>

#include <cstdio>

#include <fmt/format.h>

#include "oslayer/can/coplib/cop_api.h"

namespace {

// Slot numbers run without a gap from 3 to 27, in the order of the ICop operations. kProcedures is
// indexed by slot minus 3, so a new slot goes in at the same place in both, and kSlotCount and the
// array in Binding must grow with it.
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
    // Serves both as the symbol given to dlsym and as the start of the failure and success texts.
    const char* name;
    // Three letters and the terminating zero, indexed by version minus 4. COP_SetSDOTimeOut has
    // "ABA", so version 5 reads index 1, 'B', and its text carries no equals sign.
    const char tails[4];
};
// The '-' letters of COP_ReleaseBoard are never looked up, because ReleaseBoard does not call
// Check.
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

// The slot must be 3 to 27, as there is no range check. Slot 12, for example, gives index 9,
// COP_WriteSDO.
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
// A process can load only libraries of its own pointer width, so the names for versions 5 and 6
// are fixed at build time. Version 4 has one name for both widths.
constexpr const char* kFileName5 = "XatCOP50-64.so";
constexpr const char* kFileName6 = "XatCOP60-64.so";
#else
constexpr const char* kFileName5 = "XatCOP50-32.so";
constexpr const char* kFileName6 = "XatCOP60.so";
#endif
constexpr const char* kFileName4 = "cop40un6.so";

// Returns its argument so that the check can sit inside an expression. In Handle, for instance,
// the inner call guards the structure and the outer one the pointer stored in it.
template <typename T>
T* Required(T* pointer) {
    if (!pointer) throw CopLibException("bad api call (null argument)", -1);
    return pointer;
}

// Reads the handle that the library stored through board->board during InitBoard, so the value
// means something only after that call has succeeded.
uint16_t Handle(const CoplibBoardArgs* board) {
    return *Required(Required(board)->board);
}
uint8_t NodeOf(const CoplibNodeArgs* node) {
    return *Required(Required(node)->node);
}
uint8_t PdoOf(const CoplibPdoArgs* pdo) {
    return *Required(Required(pdo)->pdo);
}

// Turns a pointer-sized integer of the C API into the pointer type a procedure expects. Nothing is
// checked: 0 becomes a null pointer and goes on to the library, and the caller answers for the
// type behind the address.
template <typename T>
T As(uintptr_t value) {
    return reinterpret_cast<T>(value);
}

}  // namespace

// resolveCount must equal the number of slots listed in resolveOrder. The remaining elements are
// filled with 0, which is no slot: ResolveAll would turn it into index -3.
struct CopVariant {
    int32_t version;
    const char* fileName;
    const char* alreadyOpenText;
    int resolveCount;
    std::array<int, kSlotCount> resolveOrder;
};

namespace {

// Lists 24 slots, without kGetStatus. The last array element therefore stays 0, and the count of
// 24 keeps ResolveAll from reaching it.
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
// The order decides only which missing procedure is named first: a library lacking both
// COP_StopNode and COP_ResetNode fails on COP_ResetNode here, but on COP_StopNode with versions 4
// and 5.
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

// The base class keeps a reference to the record, not a copy, so a record must outlive the
// instance; these are constants of static lifetime.
Cop4::Cop4() : CopLibrary(kCop4) {}
Cop5::Cop5() : CopLibrary(kCop5) {}
Cop6::Cop6() : CopLibrary(kCop6) {}

// Loads nothing. The empty Binding is what makes the operations throw until Open has succeeded.
CopLibrary::CopLibrary(const CopVariant& variant)
    : variant_(variant), binding_(std::make_unique<Binding>()) {}

CopLibrary::~CopLibrary() = default;

// A second Open throws with -1 and leaves the loaded library as it is; a file that cannot be
// loaded gives -2. After either a failed load or a missing procedure the module is null again, so
// Open may be retried.
void CopLibrary::Open(const char** libraryName) {
    if (binding_->module) throw CopLibException(variant_.alreadyOpenText, -1);
    // RTLD_NOW makes unresolved references inside the library fail here instead of during a later
    // call. RTLD_LOCAL keeps its symbols from being used to resolve libraries loaded afterwards.
    binding_->module = dlopen(variant_.fileName, RTLD_NOW | RTLD_LOCAL);
    if (!binding_->module) {
        throw CopLibException(fmt::format("cannot load library '{}'", variant_.fileName), -2);
    }
    try {
        // Set before the procedures are resolved, so the caller learns which file was loaded even
        // when one of them is missing. The name is a string literal and must not be freed.
        if (libraryName) *libraryName = variant_.fileName;
        ResolveAll();
    } catch (...) {
        // ResolveAll may have filled part of the table by now; Close drops those addresses
        // together with the module before the original exception travels on.
        Close();
        throw;
    }
}

// Stops at the first missing name with code -1. Addresses found before it stay in the table, and
// Open clears them.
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
    // The stored addresses point into the module, so the whole record is reset with it. Procedure
    // then finds null and throws instead of jumping into unloaded code, a second Close does
    // nothing, and Open works again.
    dlclose(binding_->module);
    *binding_ = Binding{};
}

// Fn must be the signature the procedure has in the loaded version, because neither the compiler
// nor the cast can verify it. Operations whose parameters differ between versions branch on
// variant_.version before choosing Fn.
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

// Returns 0 or throws, so an operation that gets past it has succeeded. Only the low 16 bits of
// the result count, and they are read as signed: 0xFFFE from COP_WritePDO in version 5 becomes
// code -2 with the text "COP_WritePDO 5 vfailed with error code = -2".
int CopLibrary::Check(int slot, uint32_t result) const {
    const auto status = static_cast<uint16_t>(result & 0xFFFFu);
    if (status == 0) return 0;
    const auto code = static_cast<int16_t>(status);
    const char tail = Info(slot).tails[variant_.version - 4];
    throw CopLibException(fmt::format("{} {} {}{}", Info(slot).name, variant_.version, TailText(tail), code),
                          code);
}

// Uses the callback in the board arguments, not the one stored by zrCoplibInit, and does nothing
// without one. The stack buffer avoids an allocation; the longest text sent, "COP_InitInterface 6
// success", needs 28 of the 48 bytes including the terminator.
void CopLibrary::ReportSuccess(int slot, const CoplibBoardArgs* board) const {
    if (!board->message) return;
    char text[48];
    std::snprintf(text, sizeof text, "%s %d success", Info(slot).name, static_cast<int>(variant_.version));
    board->message(text, 0);
}

// Passes the pointer board->board itself, since no handle exists yet: the library writes it there,
// and the other operations read it back through Handle.
int CopLibrary::InitBoard(CoplibBoardArgs* board) {
    Required(board);
    uint32_t result;
    // Version 4 takes three parameters, versions 5 and 6 take four, and the later ones come from
    // separate fields. A call through the wrong signature would be undefined behaviour.
    if (variant_.version == 4) {
        result =
            Procedure<COP_InitBoard4Fn>(kInitBoard)(Required(board->board), board->select, board->initArgV4);
    } else {
        result = Procedure<COP_InitBoard56Fn>(kInitBoard)(Required(board->board), board->select,
                                                          board->initArg, board->initValue);
    }
    Check(kInitBoard, result);
    ReportSuccess(kInitBoard, board);
    return 0;
}

// The success text is sent only once Check has let the result through; on a failure the exception
// skips it.
int CopLibrary::InitInterface(CoplibBoardArgs* board, CoplibInterfaceArgs* args) {
    const uint16_t handle = Handle(board);
    Required(args);
    Check(kInitInterface, Procedure<COP_InitInterfaceFn>(kInitInterface)(
                              handle, args->value1, args->bitRate, args->value3, args->value4, args->value5));
    ReportSuccess(kInitInterface, board);
    return 0;
}

// A value of 0 in p0 to p3 reaches the library as a null callback.
int CopLibrary::DefineCallbacks(CoplibBoardArgs* board, CoplibPointerArgs* callbacks) {
    const uint16_t handle = Handle(board);
    Required(callbacks);
    return Check(kDefineCallbacks,
                 Procedure<COP_DefineCallbacksFn>(kDefineCallbacks)(
                     handle, As<COP_Callback>(callbacks->p0), As<COP_Callback>(callbacks->p1),
                     As<COP_Callback>(callbacks->p2), As<COP_Callback>(callbacks->p3)));
}

// The C API takes the time by pointer, but the library receives the value, so the caller's
// variable need not outlive the call. SetCommTimeOut shares this signature and differs only in its
// slot.
int CopLibrary::SetSDOTimeOut(CoplibBoardArgs* board, uint16_t* time) {
    const uint16_t handle = Handle(board);
    return Check(kSetSDOTimeOut, Procedure<COP_TimeOutFn>(kSetSDOTimeOut)(handle, *Required(time)));
}

int CopLibrary::SetCommTimeOut(CoplibBoardArgs* board, uint16_t* time) {
    const uint16_t handle = Handle(board);
    return Check(kSetCommTimeOut, Procedure<COP_TimeOutFn>(kSetCommTimeOut)(handle, *Required(time)));
}

int CopLibrary::AddNode(CoplibBoardArgs* board, CoplibNodeArgs* node) {
    const uint16_t handle = Handle(board);
    return Check(kAddNode, Procedure<COP_AddNodeFn>(kAddNode)(handle, NodeOf(node), node->mode, node->time,
                                                              node->factor));
}

int CopLibrary::CreatePDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPdoArgs* pdo) {
    const uint16_t handle = Handle(board);
    return Check(kCreatePDO,
                 Procedure<COP_CreatePDOFn>(kCreatePDO)(handle, NodeOf(node), PdoOf(pdo), pdo->kind,
                                                        pdo->transmission, pdo->length, pdo->cobId));
}

// Shared by the seven operations whose procedure takes just the handle and a node number. The slot
// picks both the address and the failure text, so a procedure with other parameters must not be
// routed through here.
int CopLibrary::CallNode(int slot, CoplibBoardArgs* board, CoplibNodeArgs* node) {
    const uint16_t handle = Handle(board);
    return Check(slot, Procedure<COP_NodeFn>(slot)(handle, NodeOf(node)));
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

// The board, node and sdo structures are checked in that order before the library is entered. The
// 16-bit length is widened to the 32 bits the procedure takes, while data and extra go on
// unchecked as addresses.
int CopLibrary::WriteSDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibSdoArgs* sdo) {
    const uint16_t handle = Handle(board);
    const uint8_t number = NodeOf(node);
    Required(sdo);
    return Check(kWriteSDO,
                 Procedure<COP_WriteSDOFn>(kWriteSDO)(handle, number, sdo->value1, sdo->value2, sdo->index,
                                                      sdo->subIndex, uint32_t{sdo->length},
                                                      As<const void*>(sdo->data), As<uint32_t*>(sdo->extra)));
}

// Unlike in WriteSDO, the length goes as a pointer: the caller sets *lengthInOut to the buffer
// size beforehand and finds the number of bytes read there afterwards.
int CopLibrary::ReadSDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibSdoArgs* sdo) {
    const uint16_t handle = Handle(board);
    const uint8_t number = NodeOf(node);
    Required(sdo);
    return Check(kReadSDO, Procedure<COP_ReadSDOFn>(kReadSDO)(
                               handle, number, sdo->value1, sdo->value2, sdo->index, sdo->subIndex,
                               sdo->lengthInOut, As<void*>(sdo->buffer), As<uint32_t*>(sdo->extra)));
}

// Returns the library's result unchanged instead of throwing on a non-zero one. A null argument or
// an unbound procedure still throws.
int CopLibrary::ReleaseBoard(CoplibBoardArgs* board) {
    const uint16_t handle = Handle(board);
    return static_cast<int>(Procedure<COP_ReleaseBoardFn>(kReleaseBoard)(handle));
}

int CopLibrary::ReadPDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPointerArgs* out) {
    const uint16_t handle = Handle(board);
    // Passes the pointer and not the value, because the library reports here which node the data
    // came from. NodeOf would lose that result.
    uint8_t* nodeOut = Required(Required(node)->node);
    Required(out);
    // Version 6 has one more output, a 32-bit value stored through p5. The other outputs use p0,
    // p3 and p4 in all three versions, and p1 and p2 are not read.
    if (variant_.version == 6) {
        return Check(kReadPDO, Procedure<COP_ReadPDO6Fn>(kReadPDO)(
                                   handle, nodeOut, As<uint8_t*>(out->p0), As<uint8_t*>(out->p3),
                                   As<uint8_t*>(out->p4), As<uint32_t*>(out->p5)));
    }
    return Check(kReadPDO,
                 Procedure<COP_ReadPDO45Fn>(kReadPDO)(handle, nodeOut, As<uint8_t*>(out->p0),
                                                      As<uint8_t*>(out->p3), As<uint8_t*>(out->p4)));
}

// The node is an output here as well. The outputs have different widths: p0 must point to 16 bits,
// p1 and p2 to bytes.
int CopLibrary::GetEmergencyObj(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPointerArgs* out) {
    const uint16_t handle = Handle(board);
    uint8_t* nodeOut = Required(Required(node)->node);
    Required(out);
    return Check(kGetEmergencyObj,
                 Procedure<COP_GetEmergencyObjFn>(kGetEmergencyObj)(
                     handle, nodeOut, As<uint16_t*>(out->p0), As<uint8_t*>(out->p1), As<uint8_t*>(out->p2)));
}

int CopLibrary::CheckSync(CoplibBoardArgs* board, CoplibPointerArgs* out) {
    const uint16_t handle = Handle(board);
    // Only version 6 has an output, so out may be null with versions 4 and 5 but is required here.
    if (variant_.version == 6) {
        return Check(kCheckSync,
                     Procedure<COP_CheckSync6Fn>(kCheckSync)(handle, As<uint32_t*>(Required(out)->p5)));
    }
    return Check(kCheckSync, Procedure<COP_CheckSync45Fn>(kCheckSync)(handle));
}

// p0 to p2 must point to bytes and p3 to a 32-bit value.
int CopLibrary::GetEvent(CoplibBoardArgs* board, CoplibPointerArgs* out) {
    const uint16_t handle = Handle(board);
    Required(out);
    return Check(kGetEvent,
                 Procedure<COP_GetEventFn>(kGetEvent)(handle, As<uint8_t*>(out->p0), As<uint8_t*>(out->p1),
                                                      As<uint8_t*>(out->p2), As<uint32_t*>(out->p3)));
}

// The data go as a bare pointer with no length, so the buffer must hold all 8 bytes.
int CopLibrary::WritePDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPdoArgs* pdo) {
    const uint16_t handle = Handle(board);
    return Check(kWritePDO,
                 Procedure<COP_WritePDOFn>(kWritePDO)(handle, NodeOf(node), PdoOf(pdo), pdo->data));
}

int CopLibrary::RequestPDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPdoArgs* pdo) {
    const uint16_t handle = Handle(board);
    return Check(kRequestPDO, Procedure<COP_RequestPDOFn>(kRequestPDO)(handle, NodeOf(node), PdoOf(pdo)));
}

// Uses p1 and p2 and leaves p0 alone. With version 4 entry 23 (slot 26) is null, so Procedure
// throws with -1 once the arguments have passed their checks.
int CopLibrary::GetStatus(CoplibBoardArgs* board, CoplibPointerArgs* out) {
    const uint16_t handle = Handle(board);
    Required(out);
    return Check(kGetStatus, Procedure<COP_GetStatusFn>(kGetStatus)(handle, As<uint16_t*>(out->p1),
                                                                    As<uint16_t*>(out->p2)));
}

// The node number goes in by value; the answer comes back as one byte through the address in
// node->state, not in the return value.
int CopLibrary::GetNodeState(CoplibBoardArgs* board, CoplibNodeArgs* node) {
    const uint16_t handle = Handle(board);
    return Check(kGetNodeState, Procedure<COP_GetNodeStateFn>(kGetNodeState)(handle, NodeOf(node),
                                                                             As<uint8_t*>(node->state)));
}
