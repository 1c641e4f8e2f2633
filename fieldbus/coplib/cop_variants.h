#pragma once
// The three versions of the CANopen master library. Each loads its library file by name (dlopen,
// standard search order) and resolves the COP_ procedures by name (dlsym), in its own order:
//
//   version 4  Cop4  "cop40un6.so"                      no COP_GetStatus
//   version 5  Cop5  "XatCOP50-64.so" ("XatCOP50-32.so" in a 32-bit build)
//   version 6  Cop6  "XatCOP60-64.so" ("XatCOP60.so" in a 32-bit build)   COP_ResetNode before COP_StopNode
//
// They differ further in the parameters of COP_InitBoard, COP_ReadPDO and COP_CheckSync and in the
// tails of their failure texts.
#include <array>
#include <cstdint>
#include <memory>

#include "fieldbus/coplib/cop_app.h"

// The library file of a version (4, 5 or 6); null for any other.
const char* CopLibraryFileName(int32_t version);

// What one version of the library looks like to the binding.
struct CopVariant;

// The common implementation of the three versions, driven by their CopVariant.
class CopLibrary : public ICop {
  public:
    ~CopLibrary() override;  // frees the binding record; does not unload the library (Close does)

    void Open(const char** libraryName) override;
    void Close() override;
    int InitBoard(CoplibBoardArgs* board) override;
    int InitInterface(CoplibBoardArgs* board, CoplibInterfaceArgs* args) override;
    int DefineCallbacks(CoplibBoardArgs* board, CoplibPointerArgs* callbacks) override;
    int SetSDOTimeOut(CoplibBoardArgs* board, uint16_t* time) override;
    int SetCommTimeOut(CoplibBoardArgs* board, uint16_t* time) override;
    int AddNode(CoplibBoardArgs* board, CoplibNodeArgs* node) override;
    int CreatePDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPdoArgs* pdo) override;
    int ResetComm(CoplibBoardArgs* board, CoplibNodeArgs* node) override;
    int SearchNode(CoplibBoardArgs* board, CoplibNodeArgs* node) override;
    int WriteSDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibSdoArgs* sdo) override;
    int StartNode(CoplibBoardArgs* board, CoplibNodeArgs* node) override;
    int StopNode(CoplibBoardArgs* board, CoplibNodeArgs* node) override;
    int ResetNode(CoplibBoardArgs* board, CoplibNodeArgs* node) override;
    int ReleaseBoard(CoplibBoardArgs* board) override;
    int ReadPDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPointerArgs* out) override;
    int GetEmergencyObj(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPointerArgs* out) override;
    int CheckSync(CoplibBoardArgs* board, CoplibPointerArgs* out) override;
    int GetEvent(CoplibBoardArgs* board, CoplibPointerArgs* out) override;
    int EnterPreOperational(CoplibBoardArgs* board, CoplibNodeArgs* node) override;
    int WritePDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPdoArgs* pdo) override;
    int RequestPDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibPdoArgs* pdo) override;
    int ReadSDO(CoplibBoardArgs* board, CoplibNodeArgs* node, CoplibSdoArgs* sdo) override;
    int DeleteNode(CoplibBoardArgs* board, CoplibNodeArgs* node) override;
    int GetStatus(CoplibBoardArgs* board, CoplibPointerArgs* out) override;
    int GetNodeState(CoplibBoardArgs* board, CoplibNodeArgs* node) override;

  protected:
    explicit CopLibrary(const CopVariant& variant);

  private:
    // The library module and one entry per procedure (slots 3 to 27), null until resolved.
    struct Binding {
        void* module = nullptr;
        std::array<void*, 25> procedures{};
    };

    void ResolveAll();
    template <typename Fn>
    Fn Procedure(int slot) const;
    int Check(int slot, uint32_t result) const;
    int CallNode(int slot, CoplibBoardArgs* board, CoplibNodeArgs* node);
    void ReportSuccess(int slot, const CoplibBoardArgs* board) const;

    const CopVariant& variant_;
    std::unique_ptr<Binding> binding_;
};

class Cop4 final : public CopLibrary {
  public:
    Cop4();
};

class Cop5 final : public CopLibrary {
  public:
    Cop5();
};

class Cop6 final : public CopLibrary {
  public:
    Cop6();
};
