/*
 * Exposes the CANopen binding as C functions that turn exceptions into status codes. zrCoplibInit
 * stores the parameters, creates a CopApp and keeps it in holder; a board operation then runs
 * through BoardOperation and Guarded, obtains the CopApp from App and calls the matching method;
 * CopLibExit takes it down again. The shared state is holder and storedParams, changed only by
 * those two functions and without a lock.
 */
#include "fieldbus/coplib/coplib.h"

#include <exception>
#include <memory>

#include "fieldbus/coplib/cop_app.h"

namespace {

// The process-wide state of the binding. zrCoplibInit and CopLibExit are kept apart from every other
// call by the caller, so the board operations only read it.
CoplibInitParams storedParams{0, nullptr};
// Set only after CopApp::init has succeeded and emptied at the start of CopLibExit, so a non-null
// holder means the binding is initialised.
std::unique_ptr<CopApp> holder;

// Silent until a zrCoplibInit with non-null params has stored a callback. The parameters survive
// CopLibExit, so later misuse is still reported.
void Report(const char* text) {
    if (storedParams.message) storedParams.message(text, 1);
}

// Runs `body` and turns every failure into the status of the C API.
template <typename Body>
int Guarded(Body&& body) noexcept {
    // The order of the handlers matters: CopLibException derives from std::exception, and the
    // general handler placed first would replace its code with -1. A callback that throws from
    // Report ends the process, because the function is noexcept.
    try {
        return body();
    } catch (const CopLibException& e) {
        Report(e.what());
        return e.code();
    } catch (const std::exception& e) {
        Report(e.what());
        return -1;
    } catch (...) {
        return -1;
    }
}

// Both checks come before each board operation, so a call before zrCoplibInit or after CopLibExit
// gives -1 instead of using a null pointer. The reference stays valid only until CopLibExit.
CopApp& App() {
    if (!holder) throw CopLibException("bad api call (coplib library not initialized)", -1);
    if (!holder->hasImplementation()) throw CopLibException(kNoImplementationText, -1);
    return *holder;
}

// A board operation: the result of the library procedure is not passed on, a failure is thrown.
template <typename Call>
int BoardOperation(Call&& call) noexcept {
    // App runs inside the guarded body, so its exceptions become status codes too.
    return Guarded([&] {
        call(App());
        return 0;
    });
}

}  // namespace

// Gives a reference to the live record, so a reader sees the values of the latest zrCoplibInit
// that stored any.
const CoplibInitParams& CoplibStoredParams() {
    return storedParams;
}

extern "C" {

int zrCoplibInit(CoplibInitParams* params, const char** libraryName) {
    return Guarded([&] {
        // Checked before anything is stored, so a repeated call leaves the parameters and callback
        // in use untouched.
        if (holder) throw CopLibException("bad api call (called zrCoplibInit function more than once)", -1);
        if (!params) throw CopLibException("bad api call (null argument)", -1);
        // Must come before init, which takes the version from these stored parameters; it also
        // lets a load failure reach the new callback. The parameters stay stored even when init
        // fails.
        storedParams = *params;
        auto app = std::make_unique<CopApp>();
        app->init(libraryName);
        // Reached only if init did not throw. After a failure the local app is destroyed and
        // holder stays empty, so zrCoplibInit can be called again.
        holder = std::move(app);
        return 0;
    });
}

int CopLibExit() {
    return Guarded([] {
        if (!holder) return 0;
        // Emptying holder first leaves the binding uninitialised even when cleanup throws; the
        // failure is returned, yet a new zrCoplibInit is accepted. Without a holder the function
        // returns 0, so calling it twice is harmless.
        std::unique_ptr<CopApp> app = std::move(holder);
        app->cleanup();
        return 0;
    });
}

const char* CopLibVersion() {
    return "1.0.10";
}

const char* CopLibKindName(int kind) {
    static constexpr const char* kNames[] = {"Info", "Error", "Warning", "Debug"};
    // The bound 4 must follow the length of kNames. The strings are literals, so the caller keeps
    // no ownership.
    return kind >= 0 && kind < 4 ? kNames[kind] : nullptr;
}

int zrCoplibInitBoard(CoplibBoardArgs* b) {
    return BoardOperation([&](CopApp& app) { app.InitBoard(b); });
}
int zrCoplibInitInterface(CoplibBoardArgs* b, CoplibInterfaceArgs* a) {
    return BoardOperation([&](CopApp& app) { app.InitInterface(b, a); });
}
int zrCoplibDefineCallbacks(CoplibBoardArgs* b, CoplibPointerArgs* c) {
    return BoardOperation([&](CopApp& app) { app.DefineCallbacks(b, c); });
}
int zrCoplibSetSDOTimeOut(CoplibBoardArgs* b, uint16_t* t) {
    return BoardOperation([&](CopApp& app) { app.SetSDOTimeOut(b, t); });
}
int zrCoplibSetCommTimeOut(CoplibBoardArgs* b, uint16_t* t) {
    return BoardOperation([&](CopApp& app) { app.SetCommTimeOut(b, t); });
}
int zrCoplibAddNode(CoplibBoardArgs* b, CoplibNodeArgs* n) {
    return BoardOperation([&](CopApp& app) { app.AddNode(b, n); });
}
int zrCoplibCreatePDO(CoplibBoardArgs* b, CoplibNodeArgs* n, CoplibPdoArgs* p) {
    return BoardOperation([&](CopApp& app) { app.CreatePDO(b, n, p); });
}
int zrCoplibResetComm(CoplibBoardArgs* b, CoplibNodeArgs* n) {
    return BoardOperation([&](CopApp& app) { app.ResetComm(b, n); });
}
int zrCoplibSearchNode(CoplibBoardArgs* b, CoplibNodeArgs* n) {
    return BoardOperation([&](CopApp& app) { app.SearchNode(b, n); });
}
int zrCoplibWriteSDO(CoplibBoardArgs* b, CoplibNodeArgs* n, CoplibSdoArgs* s) {
    return BoardOperation([&](CopApp& app) { app.WriteSDO(b, n, s); });
}
int zrCoplibStartNode(CoplibBoardArgs* b, CoplibNodeArgs* n) {
    return BoardOperation([&](CopApp& app) { app.StartNode(b, n); });
}
int zrCoplibStopNode(CoplibBoardArgs* b, CoplibNodeArgs* n) {
    return BoardOperation([&](CopApp& app) { app.StopNode(b, n); });
}
// The library's answer is dropped by BoardOperation, but a null argument or a missing
// initialisation still returns -1.
int zrCoplibReleaseBoard(CoplibBoardArgs* b) {
    return BoardOperation([&](CopApp& app) { app.ReleaseBoard(b); });
}
int zrCoplibResetNode(CoplibBoardArgs* b, CoplibNodeArgs* n) {
    return BoardOperation([&](CopApp& app) { app.ResetNode(b, n); });
}
int zrCoplibReadPDO(CoplibBoardArgs* b, CoplibNodeArgs* n, CoplibPointerArgs* o) {
    return BoardOperation([&](CopApp& app) { app.ReadPDO(b, n, o); });
}
int zrCoplibGetEmergencyObj(CoplibBoardArgs* b, CoplibNodeArgs* n, CoplibPointerArgs* o) {
    return BoardOperation([&](CopApp& app) { app.GetEmergencyObj(b, n, o); });
}
// A null o fails with -1 in version 6 only, since the other versions do not read it.
int zrCoplibCheckSync(CoplibBoardArgs* b, CoplibPointerArgs* o) {
    return BoardOperation([&](CopApp& app) { app.CheckSync(b, o); });
}
int zrCoplibGetEvent(CoplibBoardArgs* b, CoplibPointerArgs* o) {
    return BoardOperation([&](CopApp& app) { app.GetEvent(b, o); });
}
int zrCoplibEnterPreOperational(CoplibBoardArgs* b, CoplibNodeArgs* n) {
    return BoardOperation([&](CopApp& app) { app.EnterPreOperational(b, n); });
}
int zrCoplibWritePDO(CoplibBoardArgs* b, CoplibNodeArgs* n, CoplibPdoArgs* p) {
    return BoardOperation([&](CopApp& app) { app.WritePDO(b, n, p); });
}
int zrCoplibRequestPDO(CoplibBoardArgs* b, CoplibNodeArgs* n, CoplibPdoArgs* p) {
    return BoardOperation([&](CopApp& app) { app.RequestPDO(b, n, p); });
}
int zrCoplibReadSDO(CoplibBoardArgs* b, CoplibNodeArgs* n, CoplibSdoArgs* s) {
    return BoardOperation([&](CopApp& app) { app.ReadSDO(b, n, s); });
}
int zrCoplibDeleteNode(CoplibBoardArgs* b, CoplibNodeArgs* n) {
    return BoardOperation([&](CopApp& app) { app.DeleteNode(b, n); });
}
// With version 4 this returns -1, because that library's procedure is never bound.
int zrCoplibGetStatus(CoplibBoardArgs* b, CoplibPointerArgs* o) {
    return BoardOperation([&](CopApp& app) { app.GetStatus(b, o); });
}
int zrCoplibGetNodeState(CoplibBoardArgs* b, CoplibNodeArgs* n) {
    return BoardOperation([&](CopApp& app) { app.GetNodeState(b, n); });
}

}  // extern "C"
