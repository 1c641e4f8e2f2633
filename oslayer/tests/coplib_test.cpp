// The CANopen master libraries as the program loads them: by file name, procedures by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "oslayer/can/bus.h"
#include "oslayer/can/coplib/cop_api.h"
#include "oslayer/can/hub.h"
#include "oslayer/tests/test_paths.h"

using namespace std::chrono_literals;

namespace {

// Procedures looked up in each of the three libraries. COP_GetStatus is kept out of the list
// because one of the libraries is expected to lack it.
const char* const kCommon[] = {"COP_InitBoard",
                               "COP_InitInterface",
                               "COP_DefineCallbacks",
                               "COP_SetSDOTimeOut",
                               "COP_SetCommTimeOut",
                               "COP_AddNode",
                               "COP_CreatePDO",
                               "COP_ResetComm",
                               "COP_SearchNode",
                               "COP_WriteSDO",
                               "COP_StartNode",
                               "COP_StopNode",
                               "COP_ResetNode",
                               "COP_ReleaseBoard",
                               "COP_ReadPDO",
                               "COP_GetEmergencyObj",
                               "COP_CheckSync",
                               "COP_GetEvent",
                               "COP_EnterPreOperational",
                               "COP_WritePDO",
                               "COP_RequestPDO",
                               "COP_ReadSDO",
                               "COP_DeleteNode",
                               "COP_GetNodeState"};

// Ties a loaded library to a scope. A procedure obtained through get may be called only while its
// Library object lives, because the destructor closes the handle.
class Library {
  public:
    // RTLD_NOW resolves undefined symbols during dlopen, so a library that lacks one shows up as
    // loaded() == false here and not later, in the middle of a call.
    explicit Library(const std::string& name)
        : handle_(dlopen((koa_test::Built("coplib") + "/" + name).c_str(), RTLD_NOW)) {}
    ~Library() {
        if (handle_) dlclose(handle_);
    }
    bool loaded() const { return handle_ != nullptr; }
    template <typename F>
    F get(const char* name) const {
        // Gives null for a name the library does not export, which the version test relies on. The
        // cast checks nothing: F must match the procedure's real signature.
        return reinterpret_cast<F>(dlsym(handle_, name));
    }

  private:
    void* handle_;
};

TEST(CoplibFiles, EachVersionExportsItsProcedures) {
    struct Case {
        const char* file;
        bool hasGetStatus;
    };
    for (const Case c :
         {Case{"cop40un6.so", false}, Case{"XatCOP50-64.so", true}, Case{"XatCOP60-64.so", true}}) {
        Library lib(c.file);
        ASSERT_TRUE(lib.loaded()) << c.file << ": " << dlerror();
        for (const char* name : kCommon) EXPECT_TRUE(lib.get<void*>(name)) << c.file << " " << name;
        EXPECT_EQ(lib.get<void*>("COP_GetStatus") != nullptr, c.hasGetStatus) << c.file;
    }
}

// Version 6 on the program's own bus: the library's frames reach a station of the test program.
TEST(CoplibFiles, LibraryUsesTheProgramsBus) {
    // Cleared before the bus and the library are first used in this test, so that values inherited
    // from the shell cannot steer it.
    unsetenv(os::can::kHubEnvironment);
    unsetenv("KOA_CAN_ADAPTERS");
    // Attached before the library sends anything, so that the start frame finds this station
    // listening.
    auto station = os::can::processBus().attach();
    Library lib("XatCOP60-64.so");
    ASSERT_TRUE(lib.loaded());
    auto initBoard = lib.get<COP_InitBoard56Fn>("COP_InitBoard");
    auto initInterface = lib.get<COP_InitInterfaceFn>("COP_InitInterface");
    auto startNode = lib.get<COP_NodeFn>("COP_StartNode");
    auto getEvent = lib.get<COP_GetEventFn>("COP_GetEvent");
    auto checkSync = lib.get<COP_CheckSync6Fn>("COP_CheckSync");
    auto release = lib.get<COP_ReleaseBoardFn>("COP_ReleaseBoard");
    uint16_t board = 0;
    uint8_t select[16] = {};
    // Only the low 16 bits of these results decide success; the mask drops whatever the upper bits
    // hold.
    ASSERT_EQ(initBoard(&board, reinterpret_cast<uintptr_t>(select), 0, 0) & 0xFFFF, 0u);
    ASSERT_EQ(initInterface(board, 0, 0, 127, 0, 0) & 0xFFFF, 0u);
    ASSERT_EQ(startNode(board, 0) & 0xFFFF, 0u);
    auto nmt = station->receive(5s);
    ASSERT_TRUE(nmt);
    // Identifier 0 is CANopen network management: command 1 starts nodes, and node 0, as passed to
    // startNode, addresses all of them.
    EXPECT_EQ(*nmt, os::can::makeFrame(0x000, {0x01, 0x00}));

    uint8_t kind, a, b;
    // With nothing waiting the answer is 9, the same value that keeps the checkSync loop below
    // polling.
    EXPECT_EQ(getEvent(board, &kind, &a, &b, nullptr), 9u);
    // 0x080 is the CANopen SYNC identifier; the frame carries no data.
    station->send(os::can::makeFrame(0x080, {}));
    uint32_t counter = 0;
    // The frame may not have been taken in at the first call, so this polls for up to 500 × 5 ms =
    // 2.5 s.
    for (int i = 0; i < 500 && checkSync(board, &counter) == 9; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(counter, 1u);
    EXPECT_EQ(release(board) & 0xFFFF, 0u);
}

}  // namespace
