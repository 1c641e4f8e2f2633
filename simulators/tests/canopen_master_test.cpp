// The CANopen master of the coplib libraries against the generic simulated node.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <numeric>
#include <thread>

#include "oslayer/can/copmaster.h"
#include "simulators/canopen/canopen_node.h"

using namespace std::chrono_literals;
namespace can = os::can;
namespace cop = os::can::cop;

namespace {

constexpr uint8_t kNode = 5;

const char* const kDrive = R"(node 5
heartbeat 0
object 0x1000 0 u32 ro 0x00020192
object 0x2000 0 domain rw
object 0x2001 0 u32 rw 0
object 0x2002 0 u16 ro 0x1234
object 0x6040 0 u16 rw 0
object 0x6041 0 u16 ro 0x0250
object 0x6064 0 i32 ro 0
tpdo 1 +0x180 0x6041:0 0x6064:0
rpdo 1 +0x200 0x6040:0
)";

// Bounded at 30 s, far above what a loaded machine needs, so only a real failure reaches it.
bool eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 6000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return cond();
}

// A node on a private bus and a master with its board and interface ready.
struct Rig {
    explicit Rig(std::string description = kDrive, os::Clock* masterClock = nullptr,
                 os::Clock& nodeClock = os::Clock::system())
        : node(std::make_shared<sim::CanopenNode>(*sim::parseNodeDescription(description).description)),
          host(bus.attach(), nodeClock),
          master({.clock = masterClock}) {
        host.add(node);
        host.start();
        EXPECT_EQ(master.initBoard(&board, bus.attach()), cop::kOk);
        EXPECT_EQ(master.initInterface(board, 0, 0, 0), cop::kOk);
        EXPECT_EQ(master.setSdoTimeout(board, 2000), cop::kOk);
    }

    // Events of the queue until one matches, or none is left within the wait.
    bool awaitEvent(uint8_t kind, uint8_t a, uint8_t b) {
        return eventually([&] {
            uint8_t k = 0, x = 0, y = 0;
            while (master.getEvent(board, &k, &x, &y, nullptr) == cop::kOk)
                if (k == kind && x == a && y == b) return true;
            return false;
        });
    }

    can::Bus bus;
    std::shared_ptr<sim::CanopenNode> node;
    sim::NodeHost host;
    cop::Master master;
    uint16_t board = 0;
};

sim::Faults silence(bool on) {
    sim::Faults f;
    f.silent = on;
    return f;
}

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), uint8_t{0x31});
    return v;
}

TEST(CanopenMaster, SdoTransfersOfEveryLengthClassRoundTrip) {
    Rig rig;
    for (const size_t n : {0, 1, 4, 5, 7, 8, 889}) {
        const auto data = pattern(n);
        uint32_t abortCode = 1;
        ASSERT_EQ(rig.master.writeSdo(rig.board, kNode, 0x2000, 0, data.data(), static_cast<uint32_t>(n),
                                      &abortCode),
                  cop::kOk)
            << n << " bytes, abort 0x" << std::hex << abortCode;
        EXPECT_EQ(abortCode, 0u);
        EXPECT_EQ(rig.node->value(0x2000, 0), data) << n;

        std::vector<uint8_t> back(1000, 0xEE);
        uint32_t length = static_cast<uint32_t>(back.size());
        ASSERT_EQ(rig.master.readSdo(rig.board, kNode, 0x2000, 0, back.data(), &length, &abortCode), cop::kOk)
            << n;
        ASSERT_EQ(length, n);
        back.resize(length);
        EXPECT_EQ(back, data) << n;
    }
}

TEST(CanopenMaster, NumbersTravelExpeditedAndTooSmallBuffersAreRefused) {
    Rig rig;
    uint8_t value[4] = {0x78, 0x56, 0x34, 0x12};
    ASSERT_EQ(rig.master.writeSdo(rig.board, kNode, 0x2001, 0, value, 4, nullptr), cop::kOk);
    uint8_t back[4] = {};
    uint32_t length = 4;
    ASSERT_EQ(rig.master.readSdo(rig.board, kNode, 0x1000, 0, back, &length, nullptr), cop::kOk);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(back[0], 0x92);
    length = 1;
    EXPECT_EQ(rig.master.readSdo(rig.board, kNode, 0x2002, 0, back, &length, nullptr), cop::kErrBuffer);
    EXPECT_EQ(rig.master.searchNode(rig.board, kNode), cop::kOk);
}

TEST(CanopenMaster, AbortCodesOfTheNodeAndOfTheTimeOut) {
    os::TestClock clock;  // the silent case's time-out passes in simulated time
    Rig rig(kDrive, &clock);
    // Simulated time runs ahead of real time while the master waits: a long time-out leaves the
    // answering node ample real time even on a loaded machine.
    ASSERT_EQ(rig.master.setSdoTimeout(rig.board, 30000), cop::kOk);
    struct Case {
        const char* what;
        bool write;
        uint16_t index;
        uint32_t length;
        bool silent;
        uint16_t status;
        uint32_t abortCode;
    };
    const Case cases[] = {
        {"unknown object", false, 0x6099, 4, false, cop::kSdoAbort, 0x06020000},
        {"unknown object", true, 0x6099, 4, false, cop::kSdoAbort, 0x06020000},
        {"wrong length", true, 0x2001, 2, false, cop::kSdoAbort, 0x06070010},
        {"wrong length, segmented", true, 0x2001, 6, false, cop::kSdoAbort, 0x06070010},
        {"write to read-only", true, 0x2002, 2, false, cop::kSdoAbort, 0x06010002},
        {"time-out", true, 0x2001, 4, true, cop::kSdoTimeout, 0x05040000},
        {"time-out", false, 0x2001, 4, true, cop::kSdoTimeout, 0x05040000},
    };
    for (const auto& c : cases) {
        rig.node->setFaults(silence(c.silent));
        uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        uint32_t length = c.length, abortCode = 0;
        const uint16_t st =
            c.write ? rig.master.writeSdo(rig.board, kNode, c.index, 0, data, c.length, &abortCode)
                    : rig.master.readSdo(rig.board, kNode, c.index, 0, data, &length, &abortCode);
        EXPECT_EQ(st, c.status) << c.what;
        EXPECT_EQ(abortCode, c.abortCode) << c.what << std::hex << " got 0x" << abortCode;
    }
}

TEST(CanopenMaster, InjectedAbortAndDelayedAnswers) {
    Rig rig;
    sim::Faults faults;
    faults.aborts[{0x2001, 0}] = 0x08000020;
    faults.sdoDelayMs = 20;
    rig.node->setFaults(faults);
    uint8_t data[4] = {};
    uint32_t length = 4, abortCode = 0;
    EXPECT_EQ(rig.master.readSdo(rig.board, kNode, 0x2001, 0, data, &length, &abortCode), cop::kSdoAbort);
    EXPECT_EQ(abortCode, 0x08000020u);
    EXPECT_EQ(rig.master.readSdo(rig.board, kNode, 0x6041, 0, data, &length, &abortCode), cop::kOk);
    EXPECT_EQ(data[0], 0x50);
}

TEST(CanopenMaster, NmtStartStopAndResetWithBootUp) {
    Rig rig(std::string(kDrive) + "heartbeat 10\n");
    uint8_t state = 0;
    ASSERT_TRUE(eventually([&] {
        return rig.master.getNodeState(rig.board, kNode, &state) == cop::kOk && state == 127;
    })) << "heartbeats tell pre-operational";

    ASSERT_EQ(rig.master.nmt(rig.board, kNode, cop::kNmtStart), cop::kOk);
    EXPECT_TRUE(eventually([&] { return rig.node->state() == sim::NmtState::Operational; }));
    EXPECT_TRUE(eventually(
        [&] { return rig.master.getNodeState(rig.board, kNode, &state) == cop::kOk && state == 5; }));

    ASSERT_EQ(rig.master.nmt(rig.board, 0, cop::kNmtStop), cop::kOk);
    EXPECT_TRUE(eventually([&] { return rig.node->state() == sim::NmtState::Stopped; }));
    uint8_t data[4];
    uint32_t length = 4;
    ASSERT_EQ(rig.master.setSdoTimeout(rig.board, 100), cop::kOk);
    EXPECT_EQ(rig.master.readSdo(rig.board, kNode, 0x6041, 0, data, &length, nullptr), cop::kSdoTimeout)
        << "no SDO in stopped";

    const uint8_t written[4] = {9, 9, 9, 9};
    ASSERT_EQ(rig.master.nmt(rig.board, kNode, cop::kNmtPreOperational), cop::kOk);
    ASSERT_EQ(rig.master.setSdoTimeout(rig.board, 2000), cop::kOk);
    ASSERT_EQ(rig.master.writeSdo(rig.board, kNode, 0x2001, 0, written, 4, nullptr), cop::kOk);
    const int boots = rig.node->bootCount();
    ASSERT_EQ(rig.master.nmt(rig.board, kNode, cop::kNmtReset), cop::kOk);
    EXPECT_TRUE(rig.awaitEvent(cop::kEventNodeState, kNode, cop::kNodeBooted));
    EXPECT_EQ(rig.node->bootCount(), boots + 1);
    EXPECT_EQ(rig.node->state(), sim::NmtState::PreOperational);
    EXPECT_EQ(rig.node->value(0x2001, 0), (std::vector<uint8_t>{0, 0, 0, 0}))
        << "reset node restores the values";

    ASSERT_EQ(rig.master.writeSdo(rig.board, kNode, 0x2001, 0, written, 4, nullptr), cop::kOk);
    ASSERT_EQ(rig.master.nmt(rig.board, kNode, cop::kNmtResetComm), cop::kOk);
    EXPECT_TRUE(rig.awaitEvent(cop::kEventNodeState, kNode, cop::kNodeBooted));
    EXPECT_EQ(rig.node->value(0x2001, 0), (std::vector<uint8_t>{9, 9, 9, 9}))
        << "reset communication keeps them";
}

TEST(NodeSupervision, LossIsDeclaredOnceAfterTheConfiguredTime) {
    using TP = os::Clock::Steady::time_point;
    const TP t0{std::chrono::hours(1)};
    struct Case {
        cop::SupervisionMode mode;
        int timeMs;
        uint8_t factor;
        int silentMs;
        bool lost;
    };
    const Case cases[] = {
        {cop::kHeartbeat, 1000, 0, 1000, false}, {cop::kHeartbeat, 1000, 0, 1001, true},
        {cop::kGuarding, 100, 3, 300, false},    {cop::kGuarding, 100, 3, 301, true},
        {cop::kHeartbeat, 0, 0, 100000, false},  {cop::kGuarding, 100, 0, 100000, false},
    };
    for (const auto& c : cases) {
        cop::Supervision s{c.mode, std::chrono::milliseconds(c.timeMs), c.factor};
        s.start(t0);
        s.heardAt(t0);
        EXPECT_EQ(s.checkLost(t0 + std::chrono::milliseconds(c.silentMs)), c.lost)
            << c.timeMs << "/" << c.silentMs;
        if (c.lost) {
            EXPECT_FALSE(s.checkLost(t0 + std::chrono::milliseconds(c.silentMs + 1))) << "only once";
        }
        s.heardAt(t0 + std::chrono::milliseconds(c.silentMs + 2));
        EXPECT_FALSE(s.lost) << "heard again";
    }
    cop::Supervision consumer{cop::kHeartbeat, 100ms, 0};
    consumer.start(t0);
    EXPECT_FALSE(consumer.checkLost(t0 + 1h)) << "a consumer waits for the first heartbeat";
}

TEST(CanopenMaster, HeartbeatLossIsDetected) {
    Rig rig(std::string(kDrive) + "heartbeat 20\n");
    ASSERT_EQ(rig.master.addNode(rig.board, kNode, cop::kHeartbeat, 300, 0), cop::kOk);
    // Supervision begins with the first heartbeat after addNode. One heard before it may already
    // tell pre-operational; only heartbeats after the start tell operational.
    ASSERT_EQ(rig.master.nmt(rig.board, kNode, cop::kNmtStart), cop::kOk);
    uint8_t state = 0;
    ASSERT_TRUE(eventually(
        [&] { return rig.master.getNodeState(rig.board, kNode, &state) == cop::kOk && state == 5; }));
    rig.node->setFaults(silence(true));
    EXPECT_TRUE(rig.awaitEvent(cop::kEventNodeState, kNode, cop::kNodeLost));
}

TEST(CanopenMaster, GuardingAnswersAndLoss) {
    Rig rig;
    ASSERT_EQ(rig.master.addNode(rig.board, kNode, cop::kGuarding, 20, 5), cop::kOk);
    uint8_t state = 0;
    ASSERT_TRUE(eventually([&] {
        return rig.master.getNodeState(rig.board, kNode, &state) == cop::kOk && state == 127;
    })) << "guarding answers carry the state";
    rig.node->setFaults(silence(true));
    EXPECT_TRUE(rig.awaitEvent(cop::kEventNodeState, kNode, cop::kNodeLost));
}

TEST(CanopenMaster, EventQueueAnswersEmptyAndBusy) {
    os::TestClock clock(false);  // the wire holds the first frame until the test moves time on
    can::Bus bus({.bitRate = 1'000'000, .modelTiming = true, .clock = &clock});
    cop::Master master({.clock = &clock, .txQueueCapacity = 2});
    uint16_t board = 0;
    ASSERT_EQ(master.initBoard(&board, bus.attach()), cop::kOk);
    uint8_t b8 = 0;
    uint16_t b16 = 0;
    uint32_t b32 = 0;
    uint8_t data[8] = {};
    EXPECT_EQ(master.getEvent(board, &b8, &b8, &b8, &b32), cop::kQueueEmpty);
    EXPECT_EQ(master.readPdo(board, &b8, &b8, data, &b8, &b32), cop::kQueueEmpty);
    EXPECT_EQ(master.getEmergency(board, &b8, &b16, &b8, data), cop::kQueueEmpty);
    EXPECT_EQ(master.checkSync(board, &b32), cop::kQueueEmpty);

    EXPECT_EQ(master.writePdo(board, kNode, 1, data), cop::kErrState) << "interface first";
    ASSERT_EQ(master.initInterface(board, 0, 0, 0), cop::kOk);
    ASSERT_EQ(master.createPdo(board, kNode, 1, cop::kTransmitPdo, 8, 0x205), cop::kOk);
    EXPECT_EQ(master.writePdo(board, kNode, 2, data), cop::kErrParam);
    int accepted = 0;
    uint16_t status = cop::kOk;
    while ((status = master.writePdo(board, kNode, 1, data)) == cop::kOk && accepted < 10) ++accepted;
    EXPECT_EQ(status, cop::kBusy);
    EXPECT_LE(accepted, 3) << "one frame on the wire and two queued";
    // Time moves on: the wire carries the queue away.
    std::atomic<bool> pumping{true};
    std::thread pump([&] {
        while (pumping) {
            clock.advance(1ms);
            std::this_thread::sleep_for(100us);
        }
    });
    EXPECT_TRUE(eventually([&] { return master.writePdo(board, kNode, 1, data) == cop::kOk; }));
    EXPECT_EQ(master.releaseBoard(board), cop::kOk);  // the transmit thread ends while time still moves
    pumping = false;
    pump.join();
}

TEST(CanopenMaster, PdosEmergenciesAndCallbacks) {
    Rig rig;
    static std::atomic<int> pdoCalls{0}, emcyCalls{0};
    pdoCalls = emcyCalls = 0;
    ASSERT_EQ(rig.master.defineCallbacks(
                  rig.board, [] { ++pdoCalls; }, [] { ++emcyCalls; }, nullptr, nullptr),
              cop::kOk);
    ASSERT_EQ(rig.master.createPdo(rig.board, kNode, 1, cop::kReceivePdo, 6, 0x185), cop::kOk);
    ASSERT_EQ(rig.master.createPdo(rig.board, kNode, 1, cop::kTransmitPdo, 2, 0x205), cop::kOk);
    EXPECT_EQ(rig.master.createPdo(rig.board, 6, 1, cop::kReceivePdo, 6, 0x185), cop::kErrParam)
        << "COB-ID taken";
    ASSERT_EQ(rig.master.nmt(rig.board, kNode, cop::kNmtStart), cop::kOk);
    ASSERT_TRUE(eventually([] { return pdoCalls > 0; })) << "the start sends each TPDO once";

    const uint8_t control[2] = {0x0F, 0x00};
    ASSERT_EQ(rig.master.writePdo(rig.board, kNode, 1, control), cop::kOk);
    EXPECT_TRUE(eventually([&] { return rig.node->value(0x6040, 0) == std::vector<uint8_t>{0x0F, 0x00}; }));

    rig.node->setValue(0x6064, 0, {0x10, 0x27, 0, 0});
    EXPECT_TRUE(eventually([&] {
        uint8_t node = 0, pdo = 0, length = 0, data[8] = {};
        while (rig.master.readPdo(rig.board, &node, &pdo, data, &length, nullptr) == cop::kOk)
            if (node == kNode && pdo == 1 && length == 6 && data[2] == 0x10 && data[3] == 0x27) return true;
        return false;
    }));
    ASSERT_EQ(rig.master.requestPdo(rig.board, kNode, 1), cop::kOk);
    EXPECT_TRUE(eventually([&] {
        uint8_t length = 0;
        return rig.master.readPdo(rig.board, nullptr, nullptr, nullptr, &length, nullptr) == cop::kOk &&
               length == 6;
    }));

    rig.node->emitEmergency(0x2310, 0x03, {1, 2});
    EXPECT_TRUE(eventually([&] {
        uint8_t node = 0, reg = 0, data[5] = {};
        uint16_t code = 0;
        return rig.master.getEmergency(rig.board, &node, &code, &reg, data) == cop::kOk && node == kNode &&
               code == 0x2310 && reg == 3 && data[1] == 2;
    }));
    EXPECT_GT(emcyCalls, 0);
}

TEST(CanopenMaster, BusErrorsAndShortPdosBecomeEvents) {
    Rig rig(std::string(kDrive) + "fault buserror 10\n");
    EXPECT_TRUE(rig.awaitEvent(cop::kEventBus, 0, 1));
    uint16_t busState = 0;
    EXPECT_TRUE(eventually(
        [&] { return rig.master.getStatus(rig.board, &busState, nullptr) == cop::kOk && busState == 1; }));
    ASSERT_EQ(rig.master.createPdo(rig.board, kNode, 1, cop::kReceivePdo, 8, 0x185), cop::kOk);
    ASSERT_EQ(rig.master.nmt(rig.board, kNode, cop::kNmtStart), cop::kOk);
    EXPECT_TRUE(rig.awaitEvent(cop::kEventPdoLength, 1, kNode));
}

TEST(CanopenMaster, MasterProducesItsOwnHeartbeat) {
    can::Bus bus;
    auto station = bus.attach();
    cop::Master master;
    uint16_t board = 0;
    ASSERT_EQ(master.initBoard(&board, bus.attach()), cop::kOk);
    ASSERT_EQ(master.initInterface(board, 0, 127, 10), cop::kOk);
    int heartbeats = 0;
    for (int i = 0; i < 500 && heartbeats < 2; ++i)
        if (auto f = station->receive(10ms); f && f->id == 0x77F && f->len == 1 && f->data[0] == 5)
            ++heartbeats;
    EXPECT_EQ(heartbeats, 2);
}

TEST(CanopenMaster, BoardAndOrderMistakesAreRefused) {
    cop::Master master;
    uint16_t board = 0;
    uint8_t state = 0;
    EXPECT_EQ(master.getNodeState(1, kNode, &state), cop::kErrBoard);
    can::Bus bus;
    ASSERT_EQ(master.initBoard(&board, bus.attach()), cop::kOk);
    EXPECT_EQ(master.initBoard(&board, bus.attach()), cop::kErrState);
    EXPECT_EQ(master.addNode(board, kNode, cop::kHeartbeat, 100, 0), cop::kErrState);
    ASSERT_EQ(master.initInterface(board, 4, 127, 0), cop::kOk);
    EXPECT_EQ(master.addNode(board, 0, cop::kHeartbeat, 100, 0), cop::kErrNode);
    EXPECT_EQ(master.addNode(board, 128, cop::kHeartbeat, 100, 0), cop::kErrNode);
    EXPECT_EQ(master.addNode(board, kNode, 7, 100, 0), cop::kErrParam);
    EXPECT_EQ(master.nmt(board, 0, 0x33), cop::kErrParam);
    EXPECT_EQ(master.releaseBoard(board), cop::kOk);
    EXPECT_EQ(master.releaseBoard(board), cop::kErrBoard);
    EXPECT_EQ(master.initBoard(&board, bus.attach()), cop::kOk) << "a released board can be opened again";
}

}  // namespace
