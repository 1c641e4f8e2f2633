/*
 * Passes every library operation to one ICop object, chosen by the stored library version. init
 * creates and opens that object, cleanup closes and destroys it, and the operations between them
 * return its results unchanged. Without such an object an operation throws CopLibException with
 * code -1. The operations work on a plain reference to the object, so cleanup must not run while
 * one is under way.
 */
#include "fieldbus/coplib/cop_app.h"

#include <fmt/format.h>
#include <cstring>

#include "fieldbus/coplib/cop_variants.h"

// Never returns. The number is looked up as an errno value: 2 gives the system's text for a
// missing file, while 0 or a number without a text gives its hexadecimal form, such as "system
// error 0x0". `code` goes into the exception unchanged.
void ThrowWin32Error(uint32_t error, int32_t code) {
    char buffer[256];
    // The GNU strerror_r answers a text for every number; "Unknown error" means the system has none.
    const char* text = error != 0 ? strerror_r(static_cast<int>(error), buffer, sizeof buffer) : nullptr;
    // Only the first 13 characters, the length of "Unknown error", are compared, because the
    // number follows them.
    if (!text || std::strncmp(text, "Unknown error", 13) == 0) {
        throw CopLibException(fmt::format("system error 0x{:x}", error), code);
    }
    throw CopLibException(text, code);
}

namespace {

std::unique_ptr<ICop> CreateVariant(int32_t version) {
    switch (version) {
        case 4:
            return std::make_unique<Cop4>();
        case 5:
            return std::make_unique<Cop5>();
        case 6:
            return std::make_unique<Cop6>();
        default:
            return nullptr;
    }
}

}  // namespace

// Defined here, where ICop is a complete type, which the unique_ptr needs to delete it.
CopApp::CopApp() = default;
CopApp::~CopApp() = default;

void CopApp::init(const char** libraryName) {
    const int32_t version = CoplibStoredParams().version;
    // Version 0 is the value before any configuration: no library can be meant by it.
    if (version == 0) throw CopLibException("bad api call (coplib version not set)", -1);
    // An unsupported version such as 7 gives null and init returns normally; the first operation
    // after it then throws.
    impl_ = CreateVariant(version);
    if (!impl_) return;
    try {
        impl_->Open(libraryName);
    } catch (...) {
        // A variant whose Open failed is closed and deleted too, so impl_ is null again before the
        // error goes on to the caller.
        cleanup();
        throw;
    }
}

void CopApp::cleanup() {
    if (!impl_) throw CopLibException(kNoImplementationText, -1);
    // Deletes the variant even when Close throws, so a failed close does not leave a half-closed
    // object for later calls.
    struct DeleteAtEnd {
        std::unique_ptr<ICop>& impl;
        ~DeleteAtEnd() { impl.reset(); }
    } guard{impl_};
    impl_->Close();
}

// The one check that all operations share: they reach the variant only through this method, so
// none uses a null pointer.
ICop& CopApp::impl() const {
    if (!impl_) throw CopLibException(kNoImplementationText, -1);
    return *impl_;
}

// Like the forwarders below, hands the argument pointers on without examining them; what they must
// hold is up to the variant.
int CopApp::InitBoard(CoplibBoardArgs* b) {
    return impl().InitBoard(b);
}
int CopApp::InitInterface(CoplibBoardArgs* b, CoplibInterfaceArgs* a) {
    return impl().InitInterface(b, a);
}
int CopApp::DefineCallbacks(CoplibBoardArgs* b, CoplibPointerArgs* c) {
    return impl().DefineCallbacks(b, c);
}
int CopApp::SetSDOTimeOut(CoplibBoardArgs* b, uint16_t* t) {
    return impl().SetSDOTimeOut(b, t);
}
int CopApp::SetCommTimeOut(CoplibBoardArgs* b, uint16_t* t) {
    return impl().SetCommTimeOut(b, t);
}
int CopApp::AddNode(CoplibBoardArgs* b, CoplibNodeArgs* n) {
    return impl().AddNode(b, n);
}
int CopApp::CreatePDO(CoplibBoardArgs* b, CoplibNodeArgs* n, CoplibPdoArgs* p) {
    return impl().CreatePDO(b, n, p);
}
int CopApp::ResetComm(CoplibBoardArgs* b, CoplibNodeArgs* n) {
    return impl().ResetComm(b, n);
}
int CopApp::SearchNode(CoplibBoardArgs* b, CoplibNodeArgs* n) {
    return impl().SearchNode(b, n);
}
int CopApp::WriteSDO(CoplibBoardArgs* b, CoplibNodeArgs* n, CoplibSdoArgs* s) {
    return impl().WriteSDO(b, n, s);
}
int CopApp::StartNode(CoplibBoardArgs* b, CoplibNodeArgs* n) {
    return impl().StartNode(b, n);
}
int CopApp::StopNode(CoplibBoardArgs* b, CoplibNodeArgs* n) {
    return impl().StopNode(b, n);
}
int CopApp::ResetNode(CoplibBoardArgs* b, CoplibNodeArgs* n) {
    return impl().ResetNode(b, n);
}
// Releases only the board: the variant stays loaded until cleanup, so further calls still reach
// it.
int CopApp::ReleaseBoard(CoplibBoardArgs* b) {
    return impl().ReleaseBoard(b);
}
int CopApp::ReadPDO(CoplibBoardArgs* b, CoplibNodeArgs* n, CoplibPointerArgs* o) {
    return impl().ReadPDO(b, n, o);
}
int CopApp::GetEmergencyObj(CoplibBoardArgs* b, CoplibNodeArgs* n, CoplibPointerArgs* o) {
    return impl().GetEmergencyObj(b, n, o);
}
int CopApp::CheckSync(CoplibBoardArgs* b, CoplibPointerArgs* o) {
    return impl().CheckSync(b, o);
}
int CopApp::GetEvent(CoplibBoardArgs* b, CoplibPointerArgs* o) {
    return impl().GetEvent(b, o);
}
int CopApp::EnterPreOperational(CoplibBoardArgs* b, CoplibNodeArgs* n) {
    return impl().EnterPreOperational(b, n);
}
int CopApp::WritePDO(CoplibBoardArgs* b, CoplibNodeArgs* n, CoplibPdoArgs* p) {
    return impl().WritePDO(b, n, p);
}
int CopApp::RequestPDO(CoplibBoardArgs* b, CoplibNodeArgs* n, CoplibPdoArgs* p) {
    return impl().RequestPDO(b, n, p);
}
int CopApp::ReadSDO(CoplibBoardArgs* b, CoplibNodeArgs* n, CoplibSdoArgs* s) {
    return impl().ReadSDO(b, n, s);
}
int CopApp::DeleteNode(CoplibBoardArgs* b, CoplibNodeArgs* n) {
    return impl().DeleteNode(b, n);
}
int CopApp::GetStatus(CoplibBoardArgs* b, CoplibPointerArgs* o) {
    return impl().GetStatus(b, o);
}
// Has no output record of its own, unlike GetStatus: the variant gets just the board and node
// arguments.
int CopApp::GetNodeState(CoplibBoardArgs* b, CoplibNodeArgs* n) {
    return impl().GetNodeState(b, n);
}
