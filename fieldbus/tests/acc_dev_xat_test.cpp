// The IXXAT access device against the real CANopen master library (each version, loaded by file name)
// and simulated nodes on this process's virtual bus.
#include "fieldbus/access/acc_dev_xat.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fieldbus/access/fieldbus_errors.h"
#include "fieldbus/access/xat_coplib.h"
#include "fieldbus/tests/fakes/fake_cop.h"
#include "fieldbus/tests/xat_fixture.h"
#include "frameworklib/log/zrf_log.h"
#include "oslayer/tests/test_paths.h"
#include "simulators/canopen/node_host.h"

using namespace std::chrono_literals;

TEST(CopVersionForProgram, ChosenFromTheProgramsFileName) {
    const std::pair<const char*, int> cases[] = {{"/opt/koa/KOAfw", 4},
                                                 {"/opt/koa/KOAfw64.exe", 5},
                                                 {"C:\\KOA\\KOAFW64.EXE", 5},
                                                 {"/opt/koa/KOAfw_cop6", 6},
                                                 {"KOAcop6-64.exe", 6},
                                                 {"/opt/cop6/KOAfw", 4},
                                                 {"/opt/64.exe/KOAfw", 4},
                                                 {"KOAfw64", 4},
                                                 {"", 4}};
    for (const auto& [program, version] : cases) EXPECT_EQ(CopVersionForProgram(program), version) << program;
}

namespace {

constexpr int kFeed = 5;    // heartbeat
constexpr int kWinder = 9;  // guarding, reset at connect (which also restarts its guarding toggle)

class XatBus : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        unsetenv("KOA_CAN_HUB");
        unsetenv("KOA_CAN_ADAPTERS");
        busTime.hosts.push_back(&host);
        MakeManager();
    }

    void MakeManager() {
        manager = std::make_unique<ACC_MANAGER>(ACC_MANAGER::Options{&clock});
        IxxatOptions options;
        options.programPath = ProgramForVersion(GetParam());
        options.noGuarding = noGuarding;
        options.boardDialog = false;
        options.showProgress = [this](const char* text) { progress.push_back(text); };
        InstallIxxatAccess(*manager, options);
    }

    // Creates the two devices and powers on their nodes.
    void StartNodes(uint8_t winderFlags = kNodeGuarding | kNodeResetAtConnect) {
        feed.Create(*manager, "Feed", kFeed, kNodeHeartbeat);
        winder.Create(*manager, "Winder", kWinder, winderFlags);
        feedNode = MakeEchoNode(kFeed, "Feed");
        winderNode = MakeEchoNode(kWinder, "Winder");
        host.add(feedNode);
        host.add(winderNode);
        host.start();
    }

    void TearDown() override {
        manager.reset();
        host.stop();
    }

    // Connects, and names the kept error when it fails.
    testing::AssertionResult Connected(AccProgressFn progress = {}) {
        if (manager->Connect(std::move(progress))) return testing::AssertionSuccess();
        const AccError e = manager->LastError();
        return testing::AssertionFailure()
               << "error " << e.code << " (" << e.value1 << ", " << e.value2 << ")";
    }

    bool Exchange(int cycles) {
        for (int i = 1; i <= cycles; ++i) {
            feed.out = 0x1122334455660000ull + i;
            winder.out = ~feed.out;
            manager->SendPDOs();
            if (!WaitForEchoes(*manager, {&feed, &winder})) return false;
        }
        return true;
    }

    CopLibraryFile library{GetParam()};
    BusTime busTime;
    LibraryClock libraryClock{library, busTime.clock};
    os::TestClock clock;  // the manager's
    std::unique_ptr<ACC_MANAGER> manager;
    std::optional<bool> noGuarding = false;
    std::vector<std::string> progress;
    sim::NodeHost host{os::can::processBus().attach(), busTime.clock};
    EchoDevice feed, winder;
    std::shared_ptr<sim::CanopenNode> feedNode, winderNode;
};

sim::Faults Silent() {
    sim::Faults faults;
    faults.silent = true;
    return faults;
}

std::optional<uint64_t> NodeValue(const sim::CanopenNode& node, uint16_t index, uint8_t sub) {
    const auto bytes = node.value(index, sub);
    if (!bytes) return std::nullopt;
    uint64_t v = 0;
    for (size_t i = bytes->size(); i-- > 0;) v = v << 8 | (*bytes)[i];
    return v;
}

}  // namespace

TEST_P(XatBus, ConnectConfiguresSupervisesAndStartsEveryNode) {
    StartNodes();
    progress.clear();
    const LogWatch log;
    ASSERT_TRUE(Connected([this](const char* text) { progress.push_back(text); }));
    EXPECT_EQ(manager->LastErrorCode(), 0);
    EXPECT_TRUE(feed.device->connected);
    EXPECT_TRUE(winder.device->connected);
    // Its communication was reset and its boot-up awaited (the wait is bounded; the boot-up comes).
    EXPECT_TRUE(Eventually([&] { return winder.device->bootedUp.load(); }));
    EXPECT_EQ(feed.driver.startUps, 1);
    EXPECT_EQ(winder.driver.startUps, 1);
    EXPECT_EQ(progress, (std::vector<std::string>{"<Initializing Feed>...", "<Initializing Winder>..."}));
    EXPECT_TRUE(log.Contains("coplib: initialization completed"));

    // The supervision objects written into the nodes, and all nodes started.
    EXPECT_EQ(NodeValue(*feedNode, 0x1017, 0), 500u);
    EXPECT_EQ(NodeValue(*feedNode, 0x1016, 1), 0x007F03E8u);
    EXPECT_EQ(NodeValue(*winderNode, 0x100C, 0), 500u);
    EXPECT_EQ(NodeValue(*winderNode, 0x100D, 0), 4u);
    EXPECT_TRUE(Eventually([&] { return feedNode->state() == sim::NmtState::Operational; }));
    EXPECT_TRUE(Eventually([&] { return winderNode->state() == sim::NmtState::Operational; }));

    // PDOs both ways: each node echoes what it receives, and holds it in its dictionary.
    ASSERT_TRUE(Exchange(50));
    EXPECT_EQ(NodeValue(*feedNode, 0x2000, 0), feed.out);
    EXPECT_EQ(NodeValue(*winderNode, 0x2000, 0), winder.out);

    // SDOs through the device.
    uint32_t seven = 0;
    EXPECT_EQ(winder.device->ReadObject(0x2001, 0, 4, &seven, nullptr), 4);
    EXPECT_EQ(seven, 7u);
    const uint64_t written = 0x0102030405060708ull;
    EXPECT_TRUE(feed.device->WriteObject(0x2000, 0, 8, &written, nullptr));
    EXPECT_EQ(NodeValue(*feedNode, 0x2000, 0), written);
}

TEST_P(XatBus, NoGuardingAddsNodesWithoutSupervisionAndWritesZeros) {
    manager.reset();
    noGuarding = true;
    MakeManager();
    StartNodes();
    ASSERT_TRUE(Connected());
    EXPECT_EQ(NodeValue(*feedNode, 0x1017, 0), 0u);
    EXPECT_EQ(NodeValue(*feedNode, 0x1016, 1), 0x007F0000u);
    EXPECT_EQ(NodeValue(*winderNode, 0x100C, 0), 0u);
    EXPECT_EQ(NodeValue(*winderNode, 0x100D, 0), 0u);
    EXPECT_TRUE(Exchange(5));
}

namespace {

// The registered text of a kept fieldbus error.
std::string ErrorText(int32_t code) {
    for (const FieldbusErrorText& entry : FieldbusErrorTexts())
        if (entry.code == code && entry.sub == 0) return entry.text;
    return {};
}

}  // namespace

TEST_P(XatBus, ALostNodeKeepsItsErrorDisconnectsTheBusAndReconnects) {
    StartNodes();
    ASSERT_TRUE(Connected());
    ASSERT_TRUE(Exchange(5));
    struct Case {
        std::shared_ptr<sim::CanopenNode> node;
        int number;
        int32_t code;
        const char* text;
    };
    const Case cases[] = {{feedNode, kFeed, kErrHeartbeat, "<FieldBus>|<Heartbeat failure>"},
                          {winderNode, kWinder, kErrNodeguard, "<FieldBus>|<Nodeguard failure>"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        c.node->setFaults(Silent());
        // Until the node's supervision time is over: the other node keeps its heartbeat or its
        // guarding answers (whose life time of 2 s the heartbeat node's 1 s stays below).
        if (c.number == kFeed)
            ASSERT_TRUE(busTime.Pass(1100ms));
        else
            ASSERT_TRUE(busTime.PassUntil([&] { return manager->LastErrorCode() != 0; }, 10s));
        ASSERT_TRUE(Eventually([&] { return manager->LastErrorCode() != 0; }));
        const AccError error = manager->LastError();
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(ErrorText(error.code), c.text);
        EXPECT_EQ(error.value2, c.number);
        // The box names the node: its number and its device's name.
        EXPECT_EQ(error.text,
                  "|Node:" + std::to_string(c.number) + (c.number == kFeed ? " Feed" : " Winder"));
        EXPECT_TRUE(Eventually([&] { return !feed.device->connected && !winder.device->connected; }));
        EXPECT_FALSE(manager->ResetError());  // a lost node stays kept until the next connect
        // SDOs on the disconnected nodes fail without traffic.
        uint32_t value = 0;
        EXPECT_EQ(feed.device->ReadObject(0x2001, 0, 4, &value, nullptr), 0);
        // A step more, so the node has passed over, while silent, the requests sent before its loss.
        ASSERT_TRUE(busTime.Step(BusTime::kStep));

        c.node->setFaults(sim::Faults{});
        ASSERT_TRUE(Connected());
        EXPECT_EQ(manager->LastErrorCode(), 0);
        EXPECT_TRUE(feed.device->connected && winder.device->connected);
        EXPECT_TRUE(Exchange(5));
    }
}

// What only troubles the line without losing it: error frames of a faulty station, and a node whose
// PDO maps fewer bytes than the PDO was created with.
TEST_P(XatBus, ErrorFramesAndShortPdosKeepTheLine) {
    StartNodes();
    auto parsed = sim::parseNodeDescription("node 7\nobject 0x6041 0 u16 ro 0x1234\ntpdo 1 0x187 0x6041:0\n");
    ASSERT_TRUE(parsed.description) << parsed.error;
    sim::NodeHost shortHost{os::can::processBus().attach(), busTime.clock};
    shortHost.add(std::make_shared<sim::CanopenNode>(*parsed.description));
    shortHost.start();
    EchoDevice status;
    status.Create(*manager, "Status", 7, 0);
    ASSERT_TRUE(Connected());

    auto watch = os::can::processBus().attach();
    sim::Faults faults;
    faults.busErrorPeriodMs = 2;
    winderNode->setFaults(faults);
    int errorFrames = 0;
    const auto fifty = [&] {
        while (auto f = watch->tryReceive()) errorFrames += f->error;
        return errorFrames >= 50;
    };
    EXPECT_TRUE(busTime.PassUntil(fifty, 1s, 1ms));
    ASSERT_TRUE(Exchange(5));
    // The node sends its PDO once when started: two bytes.
    EXPECT_TRUE(Eventually([&] {
        manager->ReceivePDOs();
        return status.in == 0x1234;
    }));
    EXPECT_EQ(manager->LastErrorCode(), 0);
    EXPECT_TRUE(feed.device->connected && winder.device->connected && status.device->connected);
}

// The device's PDO configuration runs against a simulated node: its transmit PDO 1 is remapped to a
// 32-bit object, which then arrives in the device's RxPDO.
TEST_P(XatBus, ConfigurePdosRemapsTheNode) {
    StartNodes();
    ASSERT_TRUE(Connected());
    const AccPdoCommunication communication[] = {{2, 1, 0x180, 255, 0, 0}, {1, 1, 0x200, 255, 0, 0}, {}};
    const AccPdoMapping mapping[] = {{2, 1, {0x20010020}}, {}};
    ASSERT_TRUE(feed.device->ConfigurePDOs(communication, mapping));
    EXPECT_EQ(NodeValue(*feedNode, 0x1A00, 0), 1u);
    EXPECT_EQ(NodeValue(*feedNode, 0x1A00, 1), 0x20010020u);
    EXPECT_EQ(NodeValue(*feedNode, 0x1800, 1), 0x180u + kFeed);
    EXPECT_EQ(manager->LastErrorCode(), 0);
    feed.in = 0;
    feed.device->RequestPDO(1);
    EXPECT_TRUE(Eventually([&] {
        manager->ReceivePDOs();
        return feed.in == 7;
    }));
}

TEST_P(XatBus, ConnectFailuresKeepTheErrorOfTheirStep) {
    // A node that does not answer, configured first: its search's time-out passes while nothing
    // else waits on the bus.
    EchoDevice absent;
    absent.Create(*manager, "Absent", 40, 0);
    // Connects are repeated without resetting the nodes in between: heartbeat nodes only.
    StartNodes(kNodeHeartbeat);
    EXPECT_FALSE(busTime.PassWhile([&] { return manager->Connect({}); }));
    AccError error = manager->LastError();
    EXPECT_EQ(error.code, kErrNodeNotFound);
    EXPECT_EQ(error.value2, 40);
    EXPECT_EQ(absent.driver.startUps, 0);

    // A driver whose start-up reports an invalid configuration.
    absent.device->online = false;  // no bus traffic for it any more
    winder.driver.startUpResult = 3;
    EXPECT_FALSE(manager->Connect({}));
    EXPECT_EQ(winder.driver.errors, std::vector<int32_t>{kErrInvalidConfiguration});

    // A driver that asks for a restart.
    winder.driver.startUpResult = 1;
    EXPECT_FALSE(manager->Connect({}));
    EXPECT_EQ(manager->LastErrorCode(), kErrRestartRequired);
}

TEST_P(XatBus, SdoFailuresAreLoggedAndKept) {
    StartNodes();
    ASSERT_TRUE(Connected());
    const LogWatch log;
    uint32_t value = 0;
    EXPECT_EQ(feed.device->ReadSDO(0x3000, 2, 4, &value, false), 0);
    EXPECT_EQ(manager->LastErrorCode(), 0);  // not raised when not asked to
    EXPECT_EQ(feed.device->ReadSDO(0x3000, 2, 4, &value, true), 0);
    EXPECT_EQ(manager->LastErrorCode(), kErrSdoRead);
    EXPECT_TRUE(log.Contains("ReadSDO: node=5 id=0x3000 subid=2 failed"));
    EXPECT_TRUE(log.Contains("coplib: sdo read failed (4)"));  // the node aborted the transfer
    manager->ResetError();
    EXPECT_FALSE(feed.device->SendSDO(0x2001, 0, 4, &value));  // read-only
    EXPECT_EQ(manager->LastError().code, kErrSdoWrite);
    EXPECT_EQ(manager->LastError().value1, 4);
    EXPECT_EQ(manager->LastError().value2, kFeed);
    EXPECT_TRUE(log.Contains("SendSDO: node=5 id=0x2001 subid=0 failed"));
}

TEST_P(XatBus, CallbacksCheckNodeAndPdoNumbersBeforeUsingThem) {
    StartNodes();  // not connected: the library delivers nothing itself
    auto* side = IxxatSide::Active();
    ASSERT_NE(side, nullptr);
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint32_t received = manager->pdoReceived;
    side->DeliverPdo(kFeed, 0, data);  // PDO numbers count from 1
    side->DeliverPdo(kFeed, 2, data);  // the device has one RxPDO
    side->DeliverPdo(kFeed, 255, data);
    side->DeliverPdo(200, 1, data);  // beyond the table
    side->DeliverPdo(77, 1, data);   // no device there
    EXPECT_EQ(manager->pdoReceived, received);
    side->DeliverEvent(1, 250, 1);
    side->DeliverEvent(1, 77, 3);
    side->DeliverEmergency(250, 0x1000, 1, data);
    EXPECT_EQ(manager->LastErrorCode(), 0);
    side->DeliverPdo(kFeed, 1, data);
    EXPECT_EQ(manager->pdoReceived, received + 1);
}

TEST_P(XatBus, EmergencyMessagesAreStoredAndLogged) {
    StartNodes();
    ASSERT_TRUE(Connected());
    const LogWatch log;
    feedNode->emitEmergency(0x2310, 0x05, {0xA1, 0xB2, 0xC3});
    ASSERT_TRUE(Eventually([&] { return feed.device->emcyCode == 0x2310; }));
    EXPECT_EQ(feed.device->emcyRegister, 0x05);
    EXPECT_EQ(feed.device->emcyData[0], 0xA1);
    EXPECT_EQ(feed.device->emcyData[2], 0xC3);
    EXPECT_TRUE(
        Eventually([&] { return log.Contains("EMCY: value=0x2310, register=5, err_data=A1,B2,C3,00,00"); }));
}

TEST_P(XatBus, CloseStopsAndResetsAllNodesAndReleasesTheBoard) {
    StartNodes();
    ASSERT_TRUE(Connected());
    const int boots = feedNode->bootCount();
    manager->Disconnect();
    EXPECT_FALSE(feed.device->connected);
    EXPECT_FALSE(XatCop::Instance().boardOpen());
    EXPECT_TRUE(Eventually([&] { return feedNode->bootCount() > boots; }));
    // Reconnecting opens the board again.
    ASSERT_TRUE(Connected());
    EXPECT_TRUE(Exchange(3));
}

INSTANTIATE_TEST_SUITE_P(Versions, XatBus, ::testing::Values(4, 5, 6),
                         [](const auto& info) { return "V" + std::to_string(info.param); });

TEST(XatBoard, MissingBoardFailsWith401AfterItsTries) {
    setenv("KOA_CAN_ADAPTERS", "0", 1);
    for (int version : {4, 6}) {
        SCOPED_TRACE(version);
        CopLibraryFile library(version);
        os::TestClock clock;  // the tries' waits pass at once
        ACC_MANAGER manager(ACC_MANAGER::Options{&clock});
        IxxatOptions options;
        options.programPath = ProgramForVersion(version);
        InstallIxxatAccess(manager, options);
        ASSERT_NE(manager.CreateDevice("Feed", "ixxat_can:5", nullptr), nullptr);
        const LogWatch log;
        const auto start = clock.now();
        EXPECT_FALSE(manager.Connect({}));
        EXPECT_EQ(manager.LastError().code, kErrInitFailure);
        EXPECT_EQ(manager.LastError().value1, 8);  // no board
        const auto tries = log.Starting("coplib: board init failed").size();
        EXPECT_EQ(tries, version == 4 ? 1u : 30u);
        EXPECT_EQ(clock.now() - start, version == 4 ? 0s : 29s);  // tries 1 s apart
    }
    unsetenv("KOA_CAN_ADAPTERS");
}

namespace {

// Whether a library of the version's file name is loaded already: the real library stays resident once
// an earlier test of this process loaded it, and the fake one could not take its place. CTest runs
// every test in a process of its own.
bool LibraryResident(int version) {
    void* resident = dlopen(CopLibraryFileName(version), RTLD_NOW | RTLD_NOLOAD);
    if (resident) dlclose(resident);
    return resident != nullptr;
}

// The driver of a device on the fake library: its start-up makes the library's next answer `result`.
struct FailNextCallDriver : XatDriver {
    int StartUp() override {
        control->nextResult = result;
        return XatDriver::StartUp();
    }
    FakeCopControl* control = nullptr;
    uint32_t result = 0;
};

// A manager with the IXXAT side on the recording fake library of a version.
struct FakeBench {
    explicit FakeBench(int version, bool noGuarding = false)
        : library(version, koa_test::Built("fake_cop")),
          control(reinterpret_cast<FakeCopControl* (*)()>(library.Symbol("FakeCop_Control"))()) {
        IxxatOptions options;
        options.programPath = ProgramForVersion(version);
        options.noGuarding = noGuarding;
        InstallIxxatAccess(manager, options);
    }
    CopLibraryFile library;
    FakeCopControl* control;
    os::TestClock clock;  // waits pass at once
    ACC_MANAGER manager{ACC_MANAGER::Options{&clock}};
};

}  // namespace

// The PDO write's answers, from the recording fake library: a busy transmit queue (17) is tried again
// with version 6 only, and a failure keeps 412 while the other PDOs still go.
TEST(XatTxPdos, VersionSixTriesABusyQueueAgain) {
    for (int version : {4, 6}) {
        SCOPED_TRACE(version);
        if (LibraryResident(version)) GTEST_SKIP() << "a library of that name is already loaded";
        FakeBench bench(version);
        FakeCopControl* control = bench.control;
        ACC_MANAGER& manager = bench.manager;
        EchoDevice drive;
        drive.Create(manager, "Drive", 3, 0);
        drive.device->AddTxPDO(nullptr, 0);
        ASSERT_TRUE(manager.Connect({}));
        ASSERT_TRUE(drive.device->connected);

        const int before = control->calls;
        control->nextResult = kCopBusy;  // the first write finds the queue full
        const bool sent = drive.device->SendTxPDOs();
        const int writes = control->calls - before;
        EXPECT_STREQ(control->lastCall, "COP_WritePDO(7,3,2,1)");  // the second PDO went all the same
        if (version == 6) {
            EXPECT_TRUE(sent);
            EXPECT_EQ(writes, 3);
            EXPECT_EQ(manager.LastErrorCode(), 0);
        } else {
            EXPECT_FALSE(sent);
            EXPECT_EQ(writes, 2);
            EXPECT_EQ(manager.LastError().code, kErrPdoWrite);
            EXPECT_EQ(manager.LastError().value1, kCopBusy);
            EXPECT_EQ(manager.LastError().value2, 3);
        }
        const int calls = control->calls;
        EXPECT_TRUE(drive.device->SendTxPDOs());  // nothing changed: nothing written
        EXPECT_EQ(control->calls, calls);
    }
}

namespace {

// Lines on the "COP" log source since the mark.
int CopLogLines(uint32_t mark) {
    int lines = 0;
    ZRFlog::LogEntry entry;
    for (uint32_t k = mark; k < GetLog()->Posted(); ++k)
        if (GetLog()->ReadEntry(k, entry) && GetLog()->SourceName(entry.source) == "COP") ++lines;
    return lines;
}

}  // namespace

// The callbacks read each queue until the library answers something else than success: "queue empty"
// (9) ends them quietly, without a log line, any other answer keeps the queue's error with the answer as
// value1 and is logged. While the side closes, only the event queue's failure is passed over; once the
// board is released, every one.
TEST(XatCallbacks, QueueReadsEndQuietlyWhenEmptyAndKeepTheirErrorOtherwise) {
    constexpr int kVersion = 5;
    if (LibraryResident(kVersion)) GTEST_SKIP() << "a library of that name is already loaded";
    FakeBench bench(kVersion);
    FakeCopControl* control = bench.control;
    ACC_MANAGER& manager = bench.manager;
    EchoDevice drive;
    drive.Create(manager, "Drive", 3, 0);
    ASSERT_TRUE(manager.Connect({}));
    IxxatSide* side = IxxatSide::Active();
    ASSERT_NE(side, nullptr);

    struct Case {
        const char* name;
        void (*callback)();
        int32_t error;  // kept after a failed read
        bool keptWhileClosing;
    };
    const Case cases[] = {{"PDO", IxxatSide::OnPdo, kErrPdoRead, true},
                          {"emergency", IxxatSide::OnEmergency, kErrEmcyRead, true},
                          {"sync", IxxatSide::OnSync, kErrSyncRead, true},
                          {"event", IxxatSide::OnEvent, kErrEventRead, false}};
    for (bool closing : {false, true}) {
        if (closing) side->Close();
        ASSERT_EQ(side->stopping(), closing);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (closing ? " closing" : ""));
            manager.ResetError();
            uint32_t mark = GetLog()->Posted();
            control->nextResult = kCopQueueEmpty;
            c.callback();
            EXPECT_EQ(manager.LastErrorCode(), 0);
            EXPECT_EQ(CopLogLines(mark), 0);
            mark = GetLog()->Posted();
            control->nextResult = 5;
            c.callback();
            EXPECT_GE(CopLogLines(mark), 1);
            const bool kept = !closing || c.keptWhileClosing;
            EXPECT_EQ(manager.LastError().code, kept ? c.error : 0);
            EXPECT_EQ(manager.LastError().value1, kept ? 5 : 0);
        }
    }
    // A callback still reading when the board is released under it (a drive's warm start reconnects the
    // bus) keeps nothing and logs nothing.
    side->Release();
    manager.ResetError();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t mark = GetLog()->Posted();
        control->nextResult = 5;
        c.callback();
        EXPECT_EQ(manager.LastErrorCode(), 0);
        EXPECT_EQ(CopLogLines(mark), 0);
    }
}

// Each supervision object is written even when the one before it failed; the first failure is kept
// with the library's answer and the node, and the nodes are still started.
TEST(XatSupervision, BothObjectsOfANodeAreWrittenWhenTheFirstFails) {
    constexpr int kVersion = 5;
    if (LibraryResident(kVersion)) GTEST_SKIP() << "a library of that name is already loaded";
    const std::pair<uint8_t, int32_t> cases[] = {{kNodeHeartbeat, kErrProducerHeartbeat},
                                                 {kNodeGuarding, kErrGuardRefresh}};
    for (const auto& [flags, error] : cases) {
        SCOPED_TRACE(flags);
        FakeBench bench(kVersion);
        FakeCopControl* control = bench.control;
        ACC_MANAGER& manager = bench.manager;
        FailNextCallDriver driver;
        driver.control = control;
        driver.result = 6;  // the first supervision write after the start-up fails
        ACC_DEV* device = manager.CreateDevice("Drive", "ixxat_can:3", &driver);
        ASSERT_NE(device, nullptr);
        device->nodeFlags = flags;
        const int before = control->calls;
        EXPECT_TRUE(manager.Connect({}));
        EXPECT_EQ(manager.LastError().code, error);
        EXPECT_EQ(manager.LastError().value1, 6);
        EXPECT_EQ(manager.LastError().value2, 3);
        EXPECT_STREQ(control->lastCall, "COP_StartNode(7,0)");
        // board, interface, two time-outs, callbacks, node, search, two objects, start
        EXPECT_EQ(control->calls - before, 10);
    }
}

// The master's own heartbeat time in the interface record: 244 ms when any device of the machine, of
// whatever kind, asks for heartbeat supervision and "-no_guarding" is absent; otherwise 0.
TEST(XatInterface, MasterHeartbeatWhenAnyDeviceAsksForIt) {
    constexpr int kVersion = 5;
    if (LibraryResident(kVersion)) GTEST_SKIP() << "a library of that name is already loaded";
    struct Case {
        uint8_t ixxatFlags;
        uint8_t virtualFlags;
        bool noGuarding;
        const char* interface;
    };
    const Case cases[] = {{kNodeGuarding, 0, false, "COP_InitInterface(7,0,2,127,0,0)"},
                          {kNodeHeartbeat, 0, false, "COP_InitInterface(7,0,2,127,244,0)"},
                          {kNodeGuarding, kNodeHeartbeat, false, "COP_InitInterface(7,0,2,127,244,0)"},
                          {kNodeHeartbeat, 0, true, "COP_InitInterface(7,0,2,127,0,0)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interface);
        FakeBench bench(kVersion, c.noGuarding);
        FakeCopControl* control = bench.control;
        ACC_MANAGER& manager = bench.manager;
        ACC_DEV* drive = manager.CreateDevice("Drive", "ixxat_can:3", nullptr);
        ACC_DEV* panel = manager.CreateDevice("Panel", "virtual_can:", nullptr);
        ASSERT_TRUE(drive && panel);
        drive->nodeFlags = c.ixxatFlags;
        panel->nodeFlags = c.virtualFlags;
        control->history[0] = '\0';
        EXPECT_TRUE(manager.Connect({}));
        EXPECT_NE(std::strstr(control->history, c.interface), nullptr) << control->history;
    }
}
