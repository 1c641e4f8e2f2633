/*
 * Wraps the C interface of a CANopen library in one process-wide object that owns the board handle
 * and sends the library's texts to the log. Initialize comes first, then InitBoard, whose handle
 * the later calls use; until Initialize has succeeded they answer -1. Board setup, node, SDO, PDO
 * and queue calls build their argument blocks on the stack and run through Wrap, which adds handle
 * and message callback and decides what is logged. ReleaseBoard goes to the library directly and
 * may finish on a thread of its own, which InitBoard and Exit wait for before they go on.
 */
#include "fieldbus/access/xat_coplib.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "frameworklib/log/zrf_log.h"

namespace {

// Set only through CallbackScope and read by ReleaseBoard, which must know whether it was called
// from inside a library callback. Being per thread, it leaves releases on other threads
// unaffected.
thread_local bool tOnCallbackThread = false;

// Where the library's text goes while a queue read runs on this thread (the library reports on the
// thread of the failing call); null otherwise.
thread_local std::string* tHeldMessage = nullptr;

// The library's texts: failures (kind 1) and the board's success texts (kind 0) go to the log.
void LogLibraryMessage(const char* text, int) {
    if (text == nullptr) return;
    // Each text replaces the one held before, so a queue read that produces several keeps the
    // last. Wrap decides after the call whether it is logged.
    if (tHeldMessage != nullptr) {
        *tHeldMessage = text;
        return;
    }
    LogPrintf(GetLog(), XatCop::Instance().LogSource(), "%s", text);
}

}  // namespace

// Judges by the file name alone, without regard to case: "/cop6/run.exe" gives 4, because the
// directory is cut off first. "cop6" is tested before "64.exe", so "Cop6_64.exe" gives 6 and
// "tool64.exe" gives 5.
int CopVersionForProgram(std::string_view programPath) {
    const size_t slash = programPath.find_last_of("/\\");
    std::string name(slash == std::string_view::npos ? programPath : programPath.substr(slash + 1));
    // The unsigned char parameter matters: passing tolower a negative char, as from a non-ASCII
    // name, is undefined.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name.find("cop6") != std::string::npos) return 6;
    if (name.find("64.exe") != std::string::npos) return 5;
    return 4;
}

XatCop& XatCop::Instance() {
    static XatCop instance;
    return instance;
}

int XatCop::LogSource() {
    // A negative value means not registered yet, so registration happens at the first message,
    // whichever method logs it.
    if (logSource_.load(std::memory_order_acquire) < 0) logSource_ = RegisterLogSource(GetLog(), "COP");
    return logSource_;
}

// Keeps the previous flag so that scopes can nest: an inner scope's end leaves the thread marked
// until the outermost one ends.
XatCop::CallbackScope::CallbackScope() : outer_(tOnCallbackThread) {
    tOnCallbackThread = true;
}

XatCop::CallbackScope::~CallbackScope() {
    tOnCallbackThread = outer_;
}

bool XatCop::Initialize(int32_t version) {
    // The flag stays set after success, so a second call answers false without touching the
    // library until Exit clears it. A failed attempt clears it below and may be repeated.
    if (initializing_.exchange(true)) return false;
    LogPrintf(GetLog(), LogSource(), "coplib: version '%s' initializing...", CopLibVersion());
    CoplibInitParams params{version, LogLibraryMessage};
    const char* name = nullptr;
    const int result = zrCoplibInit(&params, &name);
    if (result < 0) {
        LogPrintf(GetLog(), LogSource(), "coplib: initialization failed (%d)", result);
        initializing_ = false;
        return false;
    }
    // The library may leave the name null, and a std::string must not be assigned a null pointer.
    libraryName_ = name ? name : "";
    version_ = version;
    initialized_ = true;
    LogPrintf(GetLog(), LogSource(), "coplib: initialization completed");
    return true;
}

void XatCop::Exit() {
    // A release still running on its own thread uses the library, so it has to end before the
    // library is shut down.
    JoinRelease();
    CopLibExit();
    initialized_ = false;
    initializing_ = false;
    board_ = 0;
}

// Runs one library call with the current board and returns its result unchanged; quietness affects
// only the log. `failText` is a printf format taking the result as its single %d, or null when the
// wrapper has nothing to add. With `quietWhenEmpty` the library's text is held back until the
// result is known.
template <typename Call>
int XatCop::Wrap(const char* failText, Call&& call, bool quietWhenEmpty) {
    if (!initialized()) return -1;
    // The library gets the address of this copy, not of the shared handle. The copy also shows
    // afterwards whether the board changed during the call.
    uint16_t handle = board();
    CoplibBoardArgs args{};
    args.board = &handle;
    args.message = LogLibraryMessage;
    // "Queue empty" ends every queue read loop: neither the library's text of it nor the wrapper's is
    // logged.
    std::string held;
    if (quietWhenEmpty) tHeldMessage = &held;
    const int result = call(args);
    // Must be cleared before `held` goes out of scope, or the next library text on this thread
    // would be written to a dead string.
    tHeldMessage = nullptr;
    // A queue read whose board was released before or under it (the bus side reconnects, as after a
    // drive's warm start) just ends: the released board's "no such board" is no failure to report.
    const bool released = result != 0 && (handle == 0 || board() != handle);
    const bool quiet = quietWhenEmpty && (result == kCopQueueEmpty || released);
    if (!held.empty() && !quiet) LogPrintf(GetLog(), LogSource(), "%s", held.c_str());
    if (result != 0 && failText != nullptr && !quiet) LogPrintf(GetLog(), LogSource(), failText, result);
    return result;
}

// Shared path of the operations that need just a node number. `node` is a by-value parameter, so
// its address stays valid for the whole call.
int XatCop::NodeCall(const char* failText, int (*operation)(CoplibBoardArgs*, CoplibNodeArgs*),
                     uint8_t node) {
    return Wrap(failText, [&](CoplibBoardArgs& board) {
        CoplibNodeArgs args{};
        args.node = &node;
        return operation(&board, &args);
    });
}

// ---- Board ----

int XatCop::InitBoard(uintptr_t select) {
    // A release begun on a callback thread must be through before a board is opened again, so the
    // two do not overlap in the library.
    JoinRelease();
    uint16_t handle = 0;
    const int result = Wrap("coplib: board init failed (%d)", [&](CoplibBoardArgs& board) {
        // Replaces the handle Wrap put in, so the library writes the new one here. It becomes the
        // current board only on success; after a failure the previous value stays.
        board.board = &handle;
        board.select = select;
        return zrCoplibInitBoard(&board);
    });
    if (result == 0) board_ = handle;
    return result;
}

int XatCop::InitInterface(CoplibInterfaceArgs interface) {
    return Wrap("coplib: interface init failed (%d)",
                [&](CoplibBoardArgs& board) { return zrCoplibInitInterface(&board, &interface); });
}

int XatCop::SetSdoTimeout(uint16_t milliseconds) {
    return Wrap("coplib: sdo timeout failed (%d)",
                [&](CoplibBoardArgs& board) { return zrCoplibSetSDOTimeOut(&board, &milliseconds); });
}

int XatCop::SetCommTimeout(uint16_t milliseconds) {
    return Wrap("coplib: comm timeout failed (%d)",
                [&](CoplibBoardArgs& board) { return zrCoplibSetCommTimeOut(&board, &milliseconds); });
}

// The callbacks travel as integers in the first four slots. One that may lead to ReleaseBoard
// needs a CallbackScope open, as nothing here marks its thread.
int XatCop::DefineCallbacks(void (*pdo)(), void (*emergency)(), void (*event)(), void (*sync)()) {
    CoplibPointerArgs callbacks{reinterpret_cast<uintptr_t>(pdo),
                                reinterpret_cast<uintptr_t>(emergency),
                                reinterpret_cast<uintptr_t>(event),
                                reinterpret_cast<uintptr_t>(sync),
                                0,
                                0};
    return Wrap("coplib: define callbacks failed (%d)",
                [&](CoplibBoardArgs& board) { return zrCoplibDefineCallbacks(&board, &callbacks); });
}

int XatCop::ReleaseBoard() {
    // The exchange lets exactly one caller obtain the handle: a concurrent or repeated release
    // sees 0 and returns 0. It also makes queue reads under way recognise their board as released,
    // before the library call begins.
    const uint16_t handle = board_.exchange(0);
    if (!initialized() || handle == 0) return 0;
    // Captures the handle by value because the thread may still run after this method has
    // returned.
    const auto release = [handle] {
        uint16_t slot = handle;
        CoplibBoardArgs args{};
        args.board = &slot;
        zrCoplibReleaseBoard(&args);
    };
    // Elsewhere the release is done when the method returns. On a callback thread it is only
    // started, so the callback can return without waiting for it, and 0 then does not mean that it
    // has finished.
    if (!tOnCallbackThread) {
        release();
        return 0;
    }
    std::lock_guard lock(releaseMutex_);
    // Assigning to a std::thread that is still joinable terminates the program, so an earlier
    // release is joined first.
    if (release_.joinable()) release_.join();
    release_ = std::thread(release);
    return 0;
}

void XatCop::JoinRelease() {
    std::lock_guard lock(releaseMutex_);
    if (release_.joinable()) release_.join();
}

int XatCop::GetStatus(uint16_t* busState, uint16_t* pendingEvents) {
    return Wrap("coplib: board status failed (%d)", [&](CoplibBoardArgs& board) {
        // The meaning of the six slots depends on the library function: here the second and third
        // carry the results, while GetEvent fills from the first.
        CoplibPointerArgs out{
            0, reinterpret_cast<uintptr_t>(busState), reinterpret_cast<uintptr_t>(pendingEvents), 0, 0, 0};
        return zrCoplibGetStatus(&board, &out);
    });
}

// ---- Nodes ----

int XatCop::AddNode(uint8_t node, uint8_t mode, uint16_t time, uint8_t factor) {
    return Wrap("coplib: node add failed (%d)", [&](CoplibBoardArgs& board) {
        CoplibNodeArgs args{&node, mode, time, factor, 0};
        return zrCoplibAddNode(&board, &args);
    });
}

int XatCop::CreatePdo(uint8_t node, uint8_t pdo, uint8_t kind, uint8_t length, uint16_t cobId) {
    return Wrap("coplib: pdo create failed (%d)", [&](CoplibBoardArgs& board) {
        CoplibNodeArgs nodeArgs{};
        nodeArgs.node = &node;
        CoplibPdoArgs pdoArgs{&pdo, kind, 0xFE, length, cobId, nullptr};
        return zrCoplibCreatePDO(&board, &nodeArgs, &pdoArgs);
    });
}

int XatCop::ResetComm(uint8_t node) {
    return NodeCall("coplib: comm reset failed (%d)", zrCoplibResetComm, node);
}

int XatCop::SearchNode(uint8_t node) {
    return NodeCall("coplib: node search failed (%d)", zrCoplibSearchNode, node);
}

int XatCop::StartNode(uint8_t node) {
    return NodeCall("coplib: node start failed (%d)", zrCoplibStartNode, node);
}

int XatCop::StopNode(uint8_t node) {
    return NodeCall("coplib: node stop failed (%d)", zrCoplibStopNode, node);
}

int XatCop::ResetNode(uint8_t node) {
    return NodeCall("coplib: node reset failed (%d)", zrCoplibResetNode, node);
}

int XatCop::DeleteNode(uint8_t node) {
    return NodeCall("coplib: node delete failed (%d)", zrCoplibDeleteNode, node);
}

int XatCop::EnterPreOperational(uint8_t node) {
    return NodeCall("coplib: enter pre operational failed (%d)", zrCoplibEnterPreOperational, node);
}

int XatCop::GetNodeState(uint8_t node, uint8_t* state) {
    return Wrap("coplib: board status failed (%d)", [&](CoplibBoardArgs& board) {
        CoplibNodeArgs args{};
        args.node = &node;
        args.state = reinterpret_cast<uintptr_t>(state);
        return zrCoplibGetNodeState(&board, &args);
    });
}

namespace {

// The SDO argument of a transfer of the object (mode 1 on SDO channel 0); the abort code goes to
// *abortCode.
CoplibSdoArgs SdoArgs(uint16_t index, uint8_t subindex, uint32_t* abortCode) {
    CoplibSdoArgs sdo{};
    sdo.value1 = 1;
    sdo.value2 = 0;
    sdo.index = index;
    sdo.subIndex = subindex;
    sdo.extra = reinterpret_cast<uintptr_t>(abortCode);
    return sdo;
}

}  // namespace

int XatCop::WriteSdo(uint8_t node, uint16_t index, uint8_t subindex, uint32_t length, const void* data) {
    return Wrap("coplib: sdo write failed (%d)", [&](CoplibBoardArgs& board) {
        CoplibNodeArgs nodeArgs{};
        nodeArgs.node = &node;
        // Has to live until the library call returns, as the argument block holds its address. The
        // value is then dropped; callers see only the result code.
        uint32_t abortCode = 0;
        CoplibSdoArgs sdo = SdoArgs(index, subindex, &abortCode);
        sdo.length = static_cast<uint16_t>(length);
        sdo.data = reinterpret_cast<uintptr_t>(data);
        return zrCoplibWriteSDO(&board, &nodeArgs, &sdo);
    });
}

int XatCop::ReadSdo(uint8_t node, uint16_t index, uint8_t subindex, uint32_t* length, void* buffer) {
    return Wrap("coplib: sdo read failed (%d)", [&](CoplibBoardArgs& board) {
        CoplibNodeArgs nodeArgs{};
        nodeArgs.node = &node;
        uint32_t abortCode = 0;
        CoplibSdoArgs sdo = SdoArgs(index, subindex, &abortCode);
        // The caller's own variable is handed over, so the library can change it, whereas WriteSdo
        // passes its length by value.
        sdo.lengthInOut = length;
        sdo.buffer = reinterpret_cast<uintptr_t>(buffer);
        return zrCoplibReadSDO(&board, &nodeArgs, &sdo);
    });
}

int XatCop::WritePdo(uint8_t node, uint8_t pdo, const uint8_t data[8]) {
    return Wrap("coplib: pdo write failed (%d)", [&](CoplibBoardArgs& board) {
        CoplibNodeArgs nodeArgs{};
        nodeArgs.node = &node;
        uint8_t bytes[8];
        // Eight bytes are copied whatever the PDO's length, so `data` must have eight readable
        // bytes; the library gets the copy, not the caller's const data.
        std::copy_n(data, 8, bytes);
        CoplibPdoArgs pdoArgs{&pdo, 1, 0xFE, 8, 0, bytes};
        return zrCoplibWritePDO(&board, &nodeArgs, &pdoArgs);
    });
}

int XatCop::RequestPdo(uint8_t node, uint8_t pdo) {
    return Wrap("coplib: pdo request failed (%d)", [&](CoplibBoardArgs& board) {
        CoplibNodeArgs nodeArgs{};
        nodeArgs.node = &node;
        CoplibPdoArgs pdoArgs{&pdo, 0, 0xFE, 8, 0, nullptr};
        return zrCoplibRequestPDO(&board, &nodeArgs, &pdoArgs);
    });
}

// ---- Queue reads ----

int XatCop::ReadPdo(uint8_t* node, uint8_t* pdo, uint8_t data[8]) {
    // Without a failure text of its own, a failed read is logged only in the library's words, and
    // not at all when the queue is empty or the board was released. Length and timestamp are
    // received but not passed on.
    return Wrap(
        nullptr,
        [&](CoplibBoardArgs& board) {
            CoplibNodeArgs nodeArgs{};
            nodeArgs.node = node;
            uint8_t length = 0;
            uint32_t timestamp = 0;
            CoplibPointerArgs out{reinterpret_cast<uintptr_t>(pdo),
                                  0,
                                  0,
                                  reinterpret_cast<uintptr_t>(data),
                                  reinterpret_cast<uintptr_t>(&length),
                                  reinterpret_cast<uintptr_t>(&timestamp)};
            return zrCoplibReadPDO(&board, &nodeArgs, &out);
        },
        true);
}

int XatCop::GetEmergency(uint8_t* node, uint16_t* code, uint8_t* errorRegister, uint8_t data[5]) {
    return Wrap(
        nullptr,
        [&](CoplibBoardArgs& board) {
            CoplibNodeArgs nodeArgs{};
            nodeArgs.node = node;
            CoplibPointerArgs out{reinterpret_cast<uintptr_t>(code),
                                  reinterpret_cast<uintptr_t>(errorRegister),
                                  reinterpret_cast<uintptr_t>(data),
                                  0,
                                  0,
                                  0};
            return zrCoplibGetEmergencyObj(&board, &nodeArgs, &out);
        },
        true);
}

// Unlike ReadPdo and GetEmergency it has a failure text, so a real failure can log two lines: the
// library's held text, then this one with the result.
int XatCop::GetEvent(uint8_t* kind, uint8_t* a, uint8_t* b) {
    return Wrap(
        "coplib: get event failed (%d)",
        [&](CoplibBoardArgs& board) {
            uint32_t timestamp = 0;
            CoplibPointerArgs out{reinterpret_cast<uintptr_t>(kind),
                                  reinterpret_cast<uintptr_t>(a),
                                  reinterpret_cast<uintptr_t>(b),
                                  reinterpret_cast<uintptr_t>(&timestamp),
                                  0,
                                  0};
            return zrCoplibGetEvent(&board, &out);
        },
        true);
}

// The caller learns only the result code; the counter the library fills in is discarded.
int XatCop::CheckSync() {
    return Wrap(
        "coplib: check sync failed (%d)",
        [&](CoplibBoardArgs& board) {
            uint32_t counter = 0;
            CoplibPointerArgs out{0, 0, 0, 0, 0, reinterpret_cast<uintptr_t>(&counter)};
            return zrCoplibCheckSync(&board, &out);
        },
        true);
}
