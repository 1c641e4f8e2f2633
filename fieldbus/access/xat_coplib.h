#pragma once
// The program's one CANopen master library on the PC's own CAN interface, reached through the
// binding's C API (fieldbus/coplib/coplib.h). Every library operation goes through a call wrapper:
// before the library is initialised it answers -1 without calling; a non-zero result is logged on
// the "COP" source with the wrapper's text and returned. The PDO and emergency-message reads return
// the library's result unchanged and unlogged, the event and sync reads do not log "queue empty"
// (the callbacks read every queue until it is empty), and the board release always answers 0.
//
// One instance per process (the C API is process-wide). The board handle and the flags are atomics:
// the wrappers are called from the connecting thread, the automation thread and the library's own
// callback thread at once.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "fieldbus/coplib/coplib.h"

// Results of the library that the callers rely on.
inline constexpr int kCopQueueEmpty = 9;
inline constexpr int kCopBusy = 17;

// The library version for a program, from its file name without the folder, compared in lower
// case: a name containing "cop6" selects 6, otherwise one containing "64.exe" selects 5, otherwise 4.
int CopVersionForProgram(std::string_view programPath);

class XatCop {
  public:
    static XatCop& Instance();

    // Registers the "COP" source, logs the C API's version and initialises the library of `version`.
    // False when it already ran (nothing done) or failed ("coplib: initialization failed (%d)").
    bool Initialize(int32_t version);
    // The C API's exit; clears both flags. Waits for a board release still under way.
    void Exit();
    bool initialized() const { return initialized_.load(std::memory_order_acquire); }
    int32_t version() const { return version_.load(std::memory_order_relaxed); }
    // The file name of the loaded library ("" before).
    const std::string& libraryName() const { return libraryName_; }
    int LogSource();

    uint16_t board() const { return board_.load(std::memory_order_acquire); }
    bool boardOpen() const { return board() != 0; }

    // --- Board ---
    // select: the board code (version 4) or a pointer to the board-selection record (5 and 6).
    int InitBoard(uintptr_t select);
    int InitInterface(CoplibInterfaceArgs interface);
    int SetSdoTimeout(uint16_t milliseconds);
    int SetCommTimeout(uint16_t milliseconds);
    int DefineCallbacks(void (*pdo)(), void (*emergency)(), void (*event)(), void (*sync)());
    // Releases the board and sets the handle to 0; always 0. Called on the library's own callback
    // thread, the release is handed to a helper thread: the library cannot end the thread that is
    // calling it. InitBoard and Exit wait for that release first.
    int ReleaseBoard();
    int GetStatus(uint16_t* busState, uint16_t* pendingEvents);

    // --- Nodes (node 0: every node for start, stop and reset) ---
    int AddNode(uint8_t node, uint8_t mode, uint16_t time, uint8_t factor);
    int CreatePdo(uint8_t node, uint8_t pdo, uint8_t kind, uint8_t length, uint16_t cobId);
    int ResetComm(uint8_t node);
    int SearchNode(uint8_t node);
    int StartNode(uint8_t node);
    int StopNode(uint8_t node);
    int ResetNode(uint8_t node);
    int DeleteNode(uint8_t node);
    int EnterPreOperational(uint8_t node);
    int GetNodeState(uint8_t node, uint8_t* state);
    int WriteSdo(uint8_t node, uint16_t index, uint8_t subindex, uint32_t length, const void* data);
    // *length: in the buffer size, out the bytes read.
    int ReadSdo(uint8_t node, uint16_t index, uint8_t subindex, uint32_t* length, void* buffer);
    int WritePdo(uint8_t node, uint8_t pdo, const uint8_t data[8]);
    int RequestPdo(uint8_t node, uint8_t pdo);

    // --- Queue reads of the callbacks ---
    int ReadPdo(uint8_t* node, uint8_t* pdo, uint8_t data[8]);                                 // unlogged
    int GetEmergency(uint8_t* node, uint16_t* code, uint8_t* errorRegister, uint8_t data[5]);  // unlogged
    int GetEvent(uint8_t* kind, uint8_t* a, uint8_t* b);
    int CheckSync();

    // Marks the calling thread as the library's callback thread while it lives.
    class CallbackScope {
      public:
        CallbackScope();
        ~CallbackScope();
        CallbackScope(const CallbackScope&) = delete;
        CallbackScope& operator=(const CallbackScope&) = delete;

      private:
        bool outer_;
    };

  private:
    XatCop() = default;
    // -1 without a library; otherwise the call's result, logged with `failText` when not 0 (and, with
    // quietWhenEmpty, not "queue empty", which ends every queue read).
    template <typename Call>
    int Wrap(const char* failText, Call&& call, bool quietWhenEmpty = false);
    int NodeCall(const char* failText, int (*operation)(CoplibBoardArgs*, CoplibNodeArgs*), uint8_t node);
    void JoinRelease();

    std::atomic<bool> initialized_{false};
    std::atomic<bool> initializing_{false};
    std::atomic<int32_t> version_{0};
    std::atomic<uint16_t> board_{0};
    std::string libraryName_;
    std::atomic<int> logSource_{-1};
    std::mutex releaseMutex_;
    std::thread release_;
};
