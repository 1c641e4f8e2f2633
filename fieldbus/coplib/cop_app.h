#pragma once
// The inside of the CANopen master binding: ICop is one version of the library (one operation per
// library procedure, plus open and close), Cop4/Cop5/Cop6 implement it (cop_variants.h), CopApp
// creates the one the configured version asks for and forwards to it. Every failure is a
// CopLibException with a text and a status code, which the C API (coplib.h) turns into its result.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "fieldbus/coplib/coplib.h"

class CopLibException : public std::exception {
  public:
    CopLibException(std::string message, int32_t code) : message_(std::move(message)), code_(code) {}
    const char* what() const noexcept override { return message_.c_str(); }
    int32_t code() const { return code_; }

  private:
    std::string message_;
    int32_t code_;
};

// Throws CopLibException with `code` and the system's text for the error number `error` (an errno
// value on this platform), or "system error 0x" and the number in hexadecimal when there is none.
[[noreturn]] void ThrowWin32Error(uint32_t error, int32_t code);

// The text of every forwarding made without an implementation.
inline constexpr const char* kNoImplementationText = "bad api call (coplib no implementation instance)";

// One version of the CANopen master library. Slots 3 to 27 return the procedure's status (0) or
// throw CopLibException with the procedure's failure text and status.
class ICop {
  public:
    virtual ~ICop() = default;
    // Loads the library by its file name and resolves its procedures; all or nothing. Stores the
    // file name (valid for the whole run) in *libraryName as soon as the file has loaded.
    virtual void Open(const char** libraryName) = 0;
    virtual void Close() = 0;  // unloads the library; nothing without one
    virtual int InitBoard(CoplibBoardArgs* board) = 0;
    virtual int InitInterface(CoplibBoardArgs* board, CoplibInterfaceArgs* args) = 0;
    virtual int DefineCallbacks(CoplibBoardArgs* board, CoplibPointerArgs* callbacks) = 0;
    virtual int SetSDOTimeOut(CoplibBoardArgs* board, uint16_t* time) = 0;
    virtual int SetCommTimeOut(CoplibBoardArgs* board, uint16_t* time) = 0;
    virtual int AddNode(CoplibBoardArgs* board, CoplibNodeArgs* node) = 0;
    virtual int CreatePDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPdoArgs* pdo) = 0;
    virtual int ResetComm(CoplibBoardArgs* board, CoplibNodeArgs* node) = 0;
    virtual int SearchNode(CoplibBoardArgs* board, CoplibNodeArgs* node) = 0;
    virtual int WriteSDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibSdoArgs* sdo) = 0;
    virtual int StartNode(CoplibBoardArgs* board, CoplibNodeArgs* node) = 0;
    virtual int StopNode(CoplibBoardArgs* board, CoplibNodeArgs* node) = 0;
    virtual int ResetNode(CoplibBoardArgs* board, CoplibNodeArgs* node) = 0;
    virtual int ReleaseBoard(CoplibBoardArgs* board) = 0;  // the library's result, never a failure
    virtual int ReadPDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPointerArgs* out) = 0;
    virtual int GetEmergencyObj(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPointerArgs* out) = 0;
    virtual int CheckSync(CoplibBoardArgs* board, CoplibPointerArgs* out) = 0;
    virtual int GetEvent(CoplibBoardArgs* board, CoplibPointerArgs* out) = 0;
    virtual int EnterPreOperational(CoplibBoardArgs* board, CoplibNodeArgs* node) = 0;
    virtual int WritePDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPdoArgs* pdo) = 0;
    virtual int RequestPDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPdoArgs* pdo) = 0;
    virtual int ReadSDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibSdoArgs* sdo) = 0;
    virtual int DeleteNode(CoplibBoardArgs* board, CoplibNodeArgs* node) = 0;
    virtual int GetStatus(CoplibBoardArgs* board, CoplibPointerArgs* out) = 0;
    virtual int GetNodeState(CoplibBoardArgs* board, CoplibNodeArgs* node) = 0;
};

// The stored initialisation parameters of the C API (version 0 and no callback before the first
// zrCoplibInit).
const CoplibInitParams& CoplibStoredParams();

class CopApp {
  public:
    CopApp();
    ~CopApp();
    CopApp(const CopApp&) = delete;
    CopApp& operator=(const CopApp&) = delete;

    // Creates the implementation of the stored version (none for another version) and opens it; on a
    // failure of Open the implementation is closed and deleted again and the failure rethrown.
    void init(const char** libraryName);
    // Closes the library and deletes the implementation, also when Close throws.
    void cleanup();
    bool hasImplementation() const { return impl_ != nullptr; }

    int InitBoard(CoplibBoardArgs* board);
    int InitInterface(CoplibBoardArgs* board, CoplibInterfaceArgs* args);
    int DefineCallbacks(CoplibBoardArgs* board, CoplibPointerArgs* callbacks);
    int SetSDOTimeOut(CoplibBoardArgs* board, uint16_t* time);
    int SetCommTimeOut(CoplibBoardArgs* board, uint16_t* time);
    int AddNode(CoplibBoardArgs* board, CoplibNodeArgs* node);
    int CreatePDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPdoArgs* pdo);
    int ResetComm(CoplibBoardArgs* board, CoplibNodeArgs* node);
    int SearchNode(CoplibBoardArgs* board, CoplibNodeArgs* node);
    int WriteSDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibSdoArgs* sdo);
    int StartNode(CoplibBoardArgs* board, CoplibNodeArgs* node);
    int StopNode(CoplibBoardArgs* board, CoplibNodeArgs* node);
    int ResetNode(CoplibBoardArgs* board, CoplibNodeArgs* node);
    int ReleaseBoard(CoplibBoardArgs* board);
    int ReadPDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPointerArgs* out);
    int GetEmergencyObj(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPointerArgs* out);
    int CheckSync(CoplibBoardArgs* board, CoplibPointerArgs* out);
    int GetEvent(CoplibBoardArgs* board, CoplibPointerArgs* out);
    int EnterPreOperational(CoplibBoardArgs* board, CoplibNodeArgs* node);
    int WritePDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPdoArgs* pdo);
    int RequestPDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPdoArgs* pdo);
    int ReadSDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibSdoArgs* sdo);
    int DeleteNode(CoplibBoardArgs* board, CoplibNodeArgs* node);
    int GetStatus(CoplibBoardArgs* board, CoplibPointerArgs* out);
    int GetNodeState(CoplibBoardArgs* board, CoplibNodeArgs* node);

  private:
    ICop& impl() const;

    std::unique_ptr<ICop> impl_;
};
