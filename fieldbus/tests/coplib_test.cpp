// The CANopen master binding against fake libraries (fieldbus/tests/fakes): statuses, texts,
// parameters passed per version, and the misuse rules of the C API.
#include "fieldbus/coplib/coplib.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fieldbus/coplib/cop_variants.h"
#include "fieldbus/tests/fakes/fake_cop.h"
#include "oslayer/tests/test_paths.h"

namespace {

// Global because Collect is passed as a plain function pointer and has no context argument to
// reach the fixture through. The int is the message kind: 0 accompanies the success texts and 1
// the errors. SetUp clears the list, so a test sees just its own texts.
std::vector<std::pair<std::string, int>> messages;
void Collect(const char* text, int kind) {
    messages.emplace_back(text, kind);
}

// The file name stays the same in both directories. For version 4 the path ends in /cop40un6.so,
// or in /missing/cop40un6.so for the build that lacks a procedure. The binding therefore asks for
// the same name in either case, and the test chooses which build it gets by loading that one
// first.
std::string FakePath(int version, bool missing = false) {
    return koa_test::Built("fake_cop") + (missing ? "/missing/" : "/") + CopLibraryFileName(version);
}

// Loads a fake library by its full path, so that the binding's load by file name finds it.
class FakeLibrary {
  public:
    // Loads a library by its full path for the length of a scope.
    class Preload {
      public:
        // RTLD_LOCAL keeps the symbols out of the global scope, so libraries that export the same
        // COP_ names cannot bind to one another. A failed load throws here, and since the
        // constructor did not finish, no dlclose follows.
        explicit Preload(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            if (!handle_) throw std::runtime_error(dlerror());
        }
        ~Preload() { dlclose(handle_); }
        Preload(const Preload&) = delete;
        // Copying is deleted because each object owns one dlopen reference; a copy would close the
        // same handle twice.
        Preload& operator=(const Preload&) = delete;

      private:
        void* handle_;
    };

    // Must be constructed before Init. The dynamic loader hands out one shared copy of a loaded
    // library and counts references, so the control block fetched here belongs to the very copy
    // that the binding calls.
    explicit FakeLibrary(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_) throw std::runtime_error(dlerror());
        auto control = reinterpret_cast<FakeCopControl* (*)()>(dlsym(handle_, "FakeCop_Control"));
        control_ = control();
    }
    // Gives back the test's own reference only. If the binding still holds one, the library stays
    // mapped until CopLibExit, which TearDown calls when a test has not done so. The control
    // pointer must not be used after this.
    ~FakeLibrary() { dlclose(handle_); }
    FakeLibrary(const FakeLibrary&) = delete;
    FakeLibrary& operator=(const FakeLibrary&) = delete;
    FakeCopControl& control() { return *control_; }

  private:
    void* handle_;
    FakeCopControl* control_;
};

// Holds one set of argument records with distinct values, so that a swapped or dropped parameter
// shows up in the recorded call. The records point into the fixture's own members; changing
// nodeNumber or sdoLength between calls therefore changes what the next call passes, without
// rebuilding a record.
class Coplib : public ::testing::Test {
  public:
    void SetUp() override { messages.clear(); }
    // The binding's state is global to the process, so a test that stops early would leave it
    // initialised and the next Init would be refused. An exit with nothing initialised returns 0
    // and does no harm.
    void TearDown() override { CopLibExit(); }

    int Init(int32_t version) {
        // The record is a local and is gone when Init returns, yet later misuse texts still arrive
        // at Collect.
        CoplibInitParams params{version, Collect};
        return zrCoplibInit(&params, &libraryName);
    }
    std::string LastMessage() const { return messages.empty() ? "" : messages.back().first; }

    const char* libraryName = nullptr;
    // Stays 0 until zrCoplibInitBoard stores the library's handle, 7 in the fakes, through the
    // board record. Calls made without that step pass 0.
    uint16_t handle = 0;
    uint8_t nodeNumber = 12;
    uint8_t pdoNumber = 2;
    uint8_t data[8] = {};
    uint8_t state = 0;
    uint32_t sdoLength = 4;
    uint32_t abortCode = 0;
    uint16_t time = 250;
    // The four numbers tell apart which fields a version passes: version 4 receives 0x11 and 0x22
    // (17,34), versions 5 and 6 receive 0x11, 0x33 and 0x44 (17,51,68).
    CoplibBoardArgs board{&handle, 0x11, 0x22, 0x33, 0x44, Collect};
    CoplibNodeArgs node{&nodeNumber, 1, 500, 4, reinterpret_cast<uintptr_t>(&state)};
    CoplibInterfaceArgs interfaceArgs{0, 2, 1, 300, 77};
    CoplibPdoArgs pdo{&pdoNumber, 1, 0xFE, 8, 0x200, data};
    // Carries two different lengths, so a mix-up is visible. A write passes the 2 stored in the
    // record, giving 0x6040,3,2, while a read passes the 4 found through the sdoLength pointer,
    // giving 0x6040,3,4.
    CoplibSdoArgs sdo{1,
                      0,
                      0x6040,
                      3,
                      2,
                      reinterpret_cast<uintptr_t>(data),
                      reinterpret_cast<uintptr_t>(&abortCode),
                      &sdoLength,
                      reinterpret_cast<uintptr_t>(data)};
    // The third entry is deliberately zero among non-null ones. The fakes print a pointer as 1 or
    // 0, so the position of the 0 in the recorded call shows whether the order was kept, as in
    // COP_GetEvent(7,1,1,0,1).
    CoplibPointerArgs pointers{reinterpret_cast<uintptr_t>(&pdoNumber),
                               reinterpret_cast<uintptr_t>(&Collect),
                               0,
                               reinterpret_cast<uintptr_t>(data),
                               reinterpret_cast<uintptr_t>(&pdoNumber),
                               reinterpret_cast<uintptr_t>(&abortCode)};
};

using Operation = std::function<int(Coplib&)>;
// Takes one macro argument, which works because the commas of the wrapped call sit inside its own
// parentheses. The lambda captures nothing and gets the fixture at call time, so a static table
// can serve any test instance.
#define OP(call) [](Coplib& t) { return call; }

// One operation with the exact text the fake should record. A null v4 or v6 falls back to v5,
// whereas an empty string is a value of its own and means that the version refuses the operation.
struct ForwardCase {
    const char* what;
    Operation op;
    const char* v4;  // the call the library received; null: same as v5
    const char* v5;
    const char* v6;  // null: same as v5
};

// The order matters: InitBoard comes first because it stores the handle 7 that the texts of the
// other entries expect.
const std::vector<ForwardCase>& ForwardCases() {
    static const std::vector<ForwardCase> cases = {
        {"InitBoard", OP(zrCoplibInitBoard(&t.board)), "COP_InitBoard(1,17,34)", "COP_InitBoard(1,17,51,68)",
         nullptr},
        {"InitInterface", OP(zrCoplibInitInterface(&t.board, &t.interfaceArgs)), nullptr,
         "COP_InitInterface(7,0,2,1,300,77)", nullptr},
        {"DefineCallbacks", OP(zrCoplibDefineCallbacks(&t.board, &t.pointers)), nullptr,
         "COP_DefineCallbacks(7,1,1,0,1)", nullptr},
        {"SetSDOTimeOut", OP(zrCoplibSetSDOTimeOut(&t.board, &t.time)), nullptr, "COP_SetSDOTimeOut(7,250)",
         nullptr},
        {"SetCommTimeOut", OP(zrCoplibSetCommTimeOut(&t.board, &t.time)), nullptr,
         "COP_SetCommTimeOut(7,250)", nullptr},
        {"AddNode", OP(zrCoplibAddNode(&t.board, &t.node)), nullptr, "COP_AddNode(7,12,1,500,4)", nullptr},
        {"CreatePDO", OP(zrCoplibCreatePDO(&t.board, &t.node, &t.pdo)), nullptr,
         "COP_CreatePDO(7,12,2,1,254,8,0x200)", nullptr},
        {"ResetComm", OP(zrCoplibResetComm(&t.board, &t.node)), nullptr, "COP_ResetComm(7,12)", nullptr},
        {"SearchNode", OP(zrCoplibSearchNode(&t.board, &t.node)), nullptr, "COP_SearchNode(7,12)", nullptr},
        {"WriteSDO", OP(zrCoplibWriteSDO(&t.board, &t.node, &t.sdo)), nullptr,
         "COP_WriteSDO(7,12,1,0,0x6040,3,2,1,1)", nullptr},
        {"StartNode", OP(zrCoplibStartNode(&t.board, &t.node)), nullptr, "COP_StartNode(7,12)", nullptr},
        {"StopNode", OP(zrCoplibStopNode(&t.board, &t.node)), nullptr, "COP_StopNode(7,12)", nullptr},
        {"ResetNode", OP(zrCoplibResetNode(&t.board, &t.node)), nullptr, "COP_ResetNode(7,12)", nullptr},
        {"ReleaseBoard", OP(zrCoplibReleaseBoard(&t.board)), nullptr, "COP_ReleaseBoard(7)", nullptr},
        {"ReadPDO", OP(zrCoplibReadPDO(&t.board, &t.node, &t.pointers)), nullptr, "COP_ReadPDO(7,1,1,1,1)",
         "COP_ReadPDO(7,1,1,1,1,1)"},
        {"GetEmergencyObj", OP(zrCoplibGetEmergencyObj(&t.board, &t.node, &t.pointers)), nullptr,
         "COP_GetEmergencyObj(7,1,1,1,0)", nullptr},
        {"CheckSync", OP(zrCoplibCheckSync(&t.board, &t.pointers)), nullptr, "COP_CheckSync(7)",
         "COP_CheckSync(7,1)"},
        {"GetEvent", OP(zrCoplibGetEvent(&t.board, &t.pointers)), nullptr, "COP_GetEvent(7,1,1,0,1)",
         nullptr},
        {"EnterPreOperational", OP(zrCoplibEnterPreOperational(&t.board, &t.node)), nullptr,
         "COP_EnterPreOperational(7,12)", nullptr},
        {"WritePDO", OP(zrCoplibWritePDO(&t.board, &t.node, &t.pdo)), nullptr, "COP_WritePDO(7,12,2,1)",
         nullptr},
        {"RequestPDO", OP(zrCoplibRequestPDO(&t.board, &t.node, &t.pdo)), nullptr, "COP_RequestPDO(7,12,2)",
         nullptr},
        {"ReadSDO", OP(zrCoplibReadSDO(&t.board, &t.node, &t.sdo)), nullptr,
         "COP_ReadSDO(7,12,1,0,0x6040,3,4,1,1)", nullptr},
        {"DeleteNode", OP(zrCoplibDeleteNode(&t.board, &t.node)), nullptr, "COP_DeleteNode(7,12)", nullptr},
        {"GetStatus", OP(zrCoplibGetStatus(&t.board, &t.pointers)), "", "COP_GetStatus(7,1,0)", nullptr},
        {"GetNodeState", OP(zrCoplibGetNodeState(&t.board, &t.node)), nullptr, "COP_GetNodeState(7,12,1)",
         nullptr},
    };
    return cases;
}

TEST_F(Coplib, EveryOperationPassesItsVersionsParameters) {
    // Each pass loads, initialises and exits, so the three versions follow one another in one
    // process and the binding has to switch completely between them.
    for (int version : {4, 5, 6}) {
        SCOPED_TRACE(version);
        FakeLibrary fake(FakePath(version));
        ASSERT_EQ(Init(version), 0);
        EXPECT_STREQ(libraryName, CopLibraryFileName(version));
        for (const ForwardCase& c : ForwardCases()) {
            SCOPED_TRACE(c.what);
            // For version 4, CheckSync has a null v4 and resolves to the v5 text, while GetStatus
            // has "" there, which is not null and so is kept. For version 6, CheckSync picks its
            // own text with the extra pointer argument.
            const char* expected = version == 4 && c.v4 ? c.v4 : version == 6 && c.v6 ? c.v6 : c.v5;
            // Cleared before each operation so that a text left from the previous one cannot pass
            // for a new call.
            fake.control().lastCall[0] = '\0';
            // ReadPDO stores 3 through the node pointer; without this reset the operations after
            // it would be recorded with node 3 instead of 12. The SDO length is likewise passed by
            // pointer and restored.
            nodeNumber = 12;
            sdoLength = 4;
            if (*expected == '\0') {  // version 4 has no COP_GetStatus: refused, nothing called
                EXPECT_EQ(c.op(*this), -1);
                EXPECT_EQ(LastMessage(), "bad api call (COP_GetStatus not bound from library 'cop40un6.so')");
                EXPECT_STREQ(fake.control().lastCall, "");
                continue;
            }
            EXPECT_EQ(c.op(*this), 0);
            EXPECT_STREQ(fake.control().lastCall, expected);
        }
        EXPECT_EQ(nodeNumber, 12);
        EXPECT_EQ(zrCoplibReadPDO(&board, &node, &pointers), 0);
        EXPECT_EQ(nodeNumber, 3);  // the node of the PDO read, stored through the node pointer
        EXPECT_EQ(state, 5);       // written by the library through the node record's state pointer
        EXPECT_EQ(CopLibExit(), 0);
    }
}

// Board and interface initialisation report success with kind 0. StartNode also succeeds but adds
// no text, which is why the expected list has two entries after three calls.
TEST_F(Coplib, SuccessTextsOfBoardAndInterfaceInitialisation) {
    FakeLibrary fake(FakePath(6));
    ASSERT_EQ(Init(6), 0);
    ASSERT_EQ(zrCoplibInitBoard(&board), 0);
    EXPECT_EQ(handle, 7);  // stored by the library through the board pointer
    ASSERT_EQ(zrCoplibInitInterface(&board, &interfaceArgs), 0);
    ASSERT_EQ(zrCoplibStartNode(&board, &node), 0);
    const std::vector<std::pair<std::string, int>> expected = {{"COP_InitBoard 6 success", 0},
                                                               {"COP_InitInterface 6 success", 0}};
    EXPECT_EQ(messages, expected);

    board.message = nullptr;  // without a callback nothing is called
    ASSERT_EQ(zrCoplibInitBoard(&board), 0);
    EXPECT_EQ(messages.size(), 2u);
}

// One status returned by the fake library and what the caller should see of it. The texts are
// compared verbatim, since the wording depends on both operation and version: ReadPDO says "code =
// 9" in version 4 and "code 9" in version 6.
struct FailureCase {
    int version;
    const char* what;
    Operation op;
    uint32_t result;
    const char* text;  // null: success
    int code;
};

// Only the low 16 bits of a status count, read as a signed number: 0xFFFF gives -1, 0x8001 gives
// -32767 and 0x70004 gives 4. By the same rule 0x30000 is 0 and therefore a success. ReleaseBoard
// differs: its status 3 is dropped and the caller gets 0 without a text.
TEST_F(Coplib, LibraryStatusesBecomeTextsAndSignExtendedCodes) {
    const FailureCase cases[] = {
        {5, "StartNode", OP(zrCoplibStartNode(&t.board, &t.node)), 0xFFFF,
         "COP_StartNode 5 failed with error code = -1", -1},
        {6, "StartNode", OP(zrCoplibStartNode(&t.board, &t.node)), 5,
         "COP_StartNode 6 failed with error code = 5", 5},
        {6, "WritePDO", OP(zrCoplibWritePDO(&t.board, &t.node, &t.pdo)), 17,
         "COP_WritePDO 6 vfailed with error code = 17", 17},
        {4, "WritePDO", OP(zrCoplibWritePDO(&t.board, &t.node, &t.pdo)), 17,
         "COP_WritePDO 4 failed with error code = 17", 17},
        {5, "SetSDOTimeOut", OP(zrCoplibSetSDOTimeOut(&t.board, &t.time)), 2,
         "COP_SetSDOTimeOut 5 failed with error code 2", 2},
        {6, "InitBoard", OP(zrCoplibInitBoard(&t.board)), 8, "COP_InitBoard 6 failed with error code 8", 8},
        {4, "ReadPDO", OP(zrCoplibReadPDO(&t.board, &t.node, &t.pointers)), 9,
         "COP_ReadPDO 4 failed with error code = 9", 9},
        {6, "ReadPDO", OP(zrCoplibReadPDO(&t.board, &t.node, &t.pointers)), 9,
         "COP_ReadPDO 6 failed with error code 9", 9},
        {4, "GetEvent", OP(zrCoplibGetEvent(&t.board, &t.pointers)), 0x8001,
         "COP_GetEvent 4 failed with error code -32767", -32767},
        {5, "ReadSDO", OP(zrCoplibReadSDO(&t.board, &t.node, &t.sdo)), 0x70004,
         "COP_ReadSDO 5 failed with error code = 4", 4},
        {5, "DeleteNode high bits only", OP(zrCoplibDeleteNode(&t.board, &t.node)), 0x30000, nullptr, 0},
        {6, "ReleaseBoard", OP(zrCoplibReleaseBoard(&t.board)), 3, nullptr, 0},
        {6, "InitInterface", OP(zrCoplibInitInterface(&t.board, &t.interfaceArgs)), 1,
         "COP_InitInterface 6 failed with error code = 1", 1},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " " + c.what);
        FakeLibrary fake(FakePath(c.version));
        ASSERT_EQ(Init(c.version), 0);
        // Drops anything reported during Init, so the count of one below covers the operation
        // alone.
        messages.clear();
        // Set after Init and directly before the operation, so that the prepared status goes to
        // the call under test.
        fake.control().nextResult = c.result;
        EXPECT_EQ(c.op(*this), c.code);
        if (c.text) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0], std::make_pair(std::string(c.text), 1));
        } else {
            EXPECT_TRUE(messages.empty());
        }
        EXPECT_EQ(CopLibExit(), 0);
    }
}

TEST_F(Coplib, MisuseTextsBeforeInitialisationAndAfterExit) {
    EXPECT_STREQ(CopLibVersion(), "1.0.10");
    EXPECT_STREQ(CopLibKindName(1), "Error");
    EXPECT_STREQ(CopLibKindName(3), "Debug");
    // Exit is repeatable: with nothing initialised it returns 0 both times, whereas an operation
    // in the same state returns -1.
    EXPECT_EQ(CopLibExit(), 0);
    EXPECT_EQ(CopLibExit(), 0);
    EXPECT_EQ(zrCoplibStartNode(&board, &node), -1);

    {
        FakeLibrary fake(FakePath(5));
        ASSERT_EQ(Init(5), 0);
        EXPECT_STREQ(CopLibVersion(), "1.0.10");
        // The second Init asks for another version with no callback and no place for the library
        // name. That its refusal still reaches Collect proves the first callback was not
        // overwritten.
        CoplibInitParams other{6, nullptr};
        EXPECT_EQ(zrCoplibInit(&other, nullptr), -1);
        // The first library, its state and its callback stay.
        EXPECT_EQ(LastMessage(), "bad api call (called zrCoplibInit function more than once)");
        EXPECT_EQ(zrCoplibStartNode(&board, &node), 0);
        // The handle is 0 because InitBoard was not called. The binding passes it on as it is and
        // does not insist on an initialised board.
        EXPECT_STREQ(fake.control().lastCall, "COP_StartNode(0,12)");
        EXPECT_EQ(CopLibExit(), 0);
    }
    messages.clear();
    // After the exit the stored callback still hears of misuse.
    EXPECT_EQ(zrCoplibAddNode(&board, &node), -1);
    EXPECT_EQ(LastMessage(), "bad api call (coplib library not initialized)");
    EXPECT_EQ(messages.back().second, 1);
    EXPECT_STREQ(CopLibVersion(), "1.0.10");
}

// Without a preloaded fake the bare file name is not found, and Init answers -2, distinct from the
// -1 used for misuse. The failure leaves the binding uninitialised, so the second attempt gives -2
// again rather than the "more than once" refusal, and a third succeeds once the library is loaded.
TEST_F(Coplib, MissingLibraryFileAnswersMinusTwoAndCanBeRetried) {
    ASSERT_EQ(Init(6), -2);
    EXPECT_EQ(LastMessage(), std::string("cannot load library '") + CopLibraryFileName(6) + "'");
    EXPECT_EQ(zrCoplibStartNode(&board, &node), -1);
    EXPECT_EQ(LastMessage(), "bad api call (coplib library not initialized)");
    ASSERT_EQ(Init(6), -2);
    FakeLibrary fake(FakePath(6));
    EXPECT_EQ(Init(6), 0);
}

TEST_F(Coplib, MissingProcedureFailsInitialisationAndUnloadsTheLibrary) {
    // Each pair names the procedure that the incomplete build of that version lacks. GetStatus is
    // required in version 5, although a normal version 4 library initialises without it.
    const std::pair<int, const char*> cases[] = {
        {4, "COP_StopNode"}, {5, "COP_GetStatus"}, {6, "COP_ResetNode"}};
    for (const auto& [version, procedure] : cases) {
        SCOPED_TRACE(version);
        const std::string path = FakePath(version, true);
        {
            // The inner scope ends the test's own reference before the check below; otherwise the
            // library would still be loaded on the test's account and the check would say nothing
            // about the binding.
            FakeLibrary fake(path);
            messages.clear();
            EXPECT_EQ(Init(version), -1);
            EXPECT_EQ(LastMessage(), std::string("cannot find procedure '") + procedure + "' in library '" +
                                         CopLibraryFileName(version) + "'");
            EXPECT_EQ(zrCoplibStartNode(&board, &node), -1);
            EXPECT_EQ(LastMessage(), "bad api call (coplib library not initialized)");
        }
        // The binding closed its load: with the test's closed too, nothing of the file stays.
        EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    }
}

// Version 7 initialises with 0 although there is nothing to call, and the error appears at the
// first operation. Exit then returns -1 but still resets the state: the next operation reports
// "not initialized" instead of "no implementation instance", and a new Init is accepted for
// processing.
TEST_F(Coplib, VersionWithoutImplementation) {
    ASSERT_EQ(Init(7), 0);
    EXPECT_EQ(zrCoplibStartNode(&board, &node), -1);
    EXPECT_EQ(LastMessage(), "bad api call (coplib no implementation instance)");
    messages.clear();
    EXPECT_EQ(CopLibExit(), -1);
    EXPECT_EQ(LastMessage(), "bad api call (coplib no implementation instance)");
    EXPECT_EQ(zrCoplibStartNode(&board, &node), -1);
    EXPECT_EQ(LastMessage(), "bad api call (coplib library not initialized)");

    // Version 0 names no library at all: refused, nothing initialised.
    EXPECT_EQ(Init(0), -1);
    EXPECT_EQ(LastMessage(), "bad api call (coplib version not set)");
    EXPECT_EQ(CopLibExit(), 0);
}

TEST_F(Coplib, NullRecordsAreRefusedNotFollowed) {
    FakeLibrary fake(FakePath(5));
    ASSERT_EQ(Init(5), 0);
    // The record itself exists but its node number pointer is null, so the check has to look
    // inside the record as well as at the record pointers.
    CoplibNodeArgs noNode{nullptr, 0, 0, 0, 0};
    EXPECT_EQ(zrCoplibStartNode(&board, &noNode), -1);
    EXPECT_EQ(zrCoplibStartNode(nullptr, &node), -1);
    EXPECT_EQ(LastMessage(), "bad api call (null argument)");
    // Both refusals happen before the library is reached.
    EXPECT_EQ(fake.control().calls, 0);
}

// A known errno value yields the system's text. An unknown value, and 0 too, yields the number in
// hexadecimal, so 0 does not turn into a text about success. The second argument comes back
// unchanged from code().
TEST(CopLibException, SystemErrorTexts) {
    const std::pair<uint32_t, std::string> cases[] = {
        {ENOENT, "No such file or directory"}, {0xDEAD0, "system error 0xdead0"}, {0, "system error 0x0"}};
    for (const auto& [error, text] : cases) {
        try {
            ThrowWin32Error(error, -7);
        } catch (const CopLibException& e) {
            EXPECT_EQ(e.what(), text);
            EXPECT_EQ(e.code(), -7);
        }
    }
}

// The binding over the program's own CANopen master libraries, on this process's virtual CAN bus.
TEST_F(Coplib, DrivesOurOwnLibraries) {
    for (int version : {4, 5, 6}) {
        SCOPED_TRACE(version);
        // Declared inside the loop so that it outlives CopLibExit in each pass and is closed
        // before the next version is loaded.
        FakeLibrary::Preload library(koa_test::Built("coplib") + "/" + CopLibraryFileName(version));
        ASSERT_EQ(Init(version), 0);
        CoplibBoardArgs realBoard{&handle, 0, 0, 0, 0, Collect};
        ASSERT_EQ(zrCoplibInitBoard(&realBoard), 0);
        CoplibInterfaceArgs bitRate{0, 2, 0, 0, 0};
        ASSERT_EQ(zrCoplibInitInterface(&realBoard, &bitRate), 0);
        // CANopen node numbers run from 1 to 127, so 200 is rejected by the library with status 3,
        // and the binding passes that status on as its result and in the text.
        uint8_t badNode = 200;
        CoplibNodeArgs addBad{&badNode, 1, 0, 0, 0};
        EXPECT_EQ(zrCoplibAddNode(&realBoard, &addBad), 3);
        EXPECT_EQ(LastMessage(), "COP_AddNode " + std::to_string(version) + " failed with error code = 3");
        // Starts at 0 so that the 0xFF expected below must have been written by the library. Node
        // 5 was not added, and asking for its state is still a success.
        uint8_t nodeState = 0;
        uint8_t nodeFive = 5;
        CoplibNodeArgs stateOfFive{&nodeFive, 0, 0, 0, reinterpret_cast<uintptr_t>(&nodeState)};
        EXPECT_EQ(zrCoplibGetNodeState(&realBoard, &stateOfFive), 0);
        EXPECT_EQ(nodeState, 0xFF);  // never heard
        EXPECT_EQ(zrCoplibReleaseBoard(&realBoard), 0);
        EXPECT_EQ(CopLibExit(), 0);
    }
}

}  // namespace
