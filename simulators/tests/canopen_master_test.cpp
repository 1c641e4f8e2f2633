// The CANopen master of the coplib libraries against the generic simulated node.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <numeric>
#include <thread>

#include "oslayer/can/copmaster.h"
#include "simulators/canopen/canopen_node.h"

using namespace std::chrono_literals;
namespace can = os::can;
namespace cop = os::can::cop;

namespace {

// The literal COB-IDs in the tests follow from this number: 0x185 is 0x180 + 5, 0x205 is 0x200 +
// 5, 0x285 is 0x280 + 5. A change here also needs the "node 5" line of kDrive and those literals
// changed.
constexpr uint8_t kNode = 5;

// TPDO 1 goes out on 0x180 + 5 = 0x185 with 6 bytes: the status word in bytes 0 and 1, the
// position in bytes 2 to 5, low byte first, so 0x0250 arrives as 0x50, 0x02. Several tests append
// a line of their own to this text, which is why it ends in a line break.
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
    // The pause between two looks is real time, even where the condition moves a TestClock. The
    // condition may have side effects, such as draining a queue or advancing time, and is not
    // called again once it has returned true.
    for (int i = 0; i < 6000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One more look after the last pause, so that a condition that came true during it still
    // counts.
    return cond();
}

// A node on a private bus and a master with its board and interface ready. The node runs on real
// time; the master on a TestClock that moves only when the test moves it, so that no SDO time-out or
// supervision passes on a loaded machine unless the test asks for it.
struct Rig {
    explicit Rig(std::string description = kDrive)
        : node(std::make_shared<sim::CanopenNode>(*sim::parseNodeDescription(description).description)),
          host(bus.attach()),
          master({.clock = &time}) {
        host.add(node);
        host.start();
        // EXPECT and not ASSERT, because the fatal macros of GoogleTest return from the function
        // and cannot be used in a constructor.
        EXPECT_EQ(master.initBoard(&board, bus.attach()), cop::kOk);
        EXPECT_EQ(master.initInterface(board, 0, 0, 0), cop::kOk);
        // In milliseconds of the master's clock. As that clock stands still by default, a test
        // that wants the time-out has to move time on, as whileTimePasses does.
        EXPECT_EQ(master.setSdoTimeout(board, 2000), cop::kOk);
    }

    // Whether an event of the queue matches, moving the master's time on while none does.
    bool awaitEvent(uint8_t kind, uint8_t a, uint8_t b) {
        // Events that do not match are taken from the queue and dropped, while those behind the
        // match stay. A test that needs two events therefore has to await them in the order they
        // are queued.
        return eventually([&] {
            uint8_t k = 0, x = 0, y = 0;
            while (master.getEvent(board, &k, &x, &y, nullptr) == cop::kOk)
                if (k == kind && x == a && y == b) return true;
            // Time moves on only after the queue was found without a match, 10 ms for each pause
            // of 5 ms in eventually. A supervision time of 300 ms thus needs about 30 rounds.
            time.advance(10ms);
            return false;
        });
    }

    // Runs a call on a thread of its own while the master's time moves on: a call whose wait has to
    // end in a time-out.
    template <typename Call>
    auto whileTimePasses(Call&& call) {
        // The launch policy has to be async: a deferred call would start only at get(), so
        // wait_for would not report ready and the loop below would run to its bound.
        auto result = std::async(std::launch::async, std::forward<Call>(call));
        eventually([&] {
            // The first step may come before the call has set its deadline. That does no harm,
            // since steps follow until the call returns: a time-out of 2000 ms takes about 20 of
            // them.
            time.advance(100ms);
            return result.wait_for(0s) == std::future_status::ready;
        });
        return result.get();
    }

    // The order of the members matters. The clock and the bus come first because host and master
    // are built from them, and as destruction runs in reverse, the master and the host are gone
    // before the bus and the clock they use.
    os::TestClock time{false};
    can::Bus bus;
    std::shared_ptr<sim::CanopenNode> node;
    sim::NodeHost host;
    cop::Master master;
    uint16_t board = 0;
};

// A master on a private bus beside a bare station, through which the test plays the node frame by frame.
struct MasterBesideStation : ::testing::Test {
    // An ASSERT that fails in here leaves only this helper, not the test that called it. Callers
    // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, which ends the test as well.
    void OpenBoard(uint8_t masterNode = 0, uint16_t heartbeatMs = 0) {
        ASSERT_EQ(master.initBoard(&board, bus.attach()), cop::kOk);
        ASSERT_EQ(master.initInterface(board, 0, masterNode, heartbeatMs), cop::kOk);
    }

    os::TestClock time{false};
    can::Bus bus;
    // Attached while the fixture is built, so the station is on the bus before OpenBoard attaches
    // the master and can see its first frames.
    std::unique_ptr<can::Channel> station = bus.attach();
    cop::Master master{{.clock = &time}};
    uint16_t board = 0;
};

sim::Faults silence(bool on) {
    sim::Faults f;
    f.silent = on;
    return f;
}

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    // The bytes wrap at 256: byte 206 is 0xFF and byte 207 is 0x00. As 256 is no multiple of the 7
    // bytes of an SDO segment, neighbouring segments differ, and a lost or swapped one shows in
    // the comparison.
    std::iota(v.begin(), v.end(), uint8_t{0x31});
    return v;
}

TEST(CanopenMaster, SdoTransfersOfEveryLengthClassRoundTrip) {
    Rig rig;
    // The lengths sit at the borders of the SDO protocol: up to 4 bytes fit an expedited transfer,
    // 5 is the first that needs segments, 7 fills one segment, 8 needs a second, and 889 is 127
    // full segments of 7 bytes. An empty transfer is a case of its own.
    for (const size_t n : {0, 1, 4, 5, 7, 8, 889}) {
        const auto data = pattern(n);
        // Starts at 1 so that the check for 0 below passes only if the successful call has written
        // the code.
        uint32_t abortCode = 1;
        ASSERT_EQ(rig.master.writeSdo(rig.board, kNode, 0x2000, 0, data.data(), static_cast<uint32_t>(n),
                                      &abortCode),
                  cop::kOk)
            << n << " bytes, abort 0x" << std::hex << abortCode;
        EXPECT_EQ(abortCode, 0u);
        EXPECT_EQ(rig.node->value(0x2000, 0), data) << n;

        std::vector<uint8_t> back(1000, 0xEE);
        // The length goes both ways: the call takes the size of the buffer from it and leaves the
        // number of bytes read in it. It is set anew for each transfer for that reason.
        uint32_t length = static_cast<uint32_t>(back.size());
        ASSERT_EQ(rig.master.readSdo(rig.board, kNode, 0x2000, 0, back.data(), &length, &abortCode), cop::kOk)
            << n;
        ASSERT_EQ(length, n);
        // Cuts off the 0xEE filling behind the received bytes, so that the comparison covers
        // exactly the data and also works for length 0.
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
    // The device type 0x00020192 travels low byte first, so byte 0 is 0x92.
    EXPECT_EQ(back[0], 0x92);
    // The object has 2 bytes and the buffer now claims 1: the call answers with an error and not
    // with a shortened value. The search that follows shows that the node can still be reached
    // after the refused read.
    length = 1;
    EXPECT_EQ(rig.master.readSdo(rig.board, kNode, 0x2002, 0, back, &length, nullptr), cop::kErrBuffer);
    EXPECT_EQ(rig.master.searchNode(rig.board, kNode), cop::kOk);
}

TEST(CanopenMaster, AbortCodesOfTheNodeAndOfTheTimeOut) {
    Rig rig;
    struct Case {
        const char* what;
        bool write;
        uint16_t index;
        uint32_t length;
        bool silent;
        uint16_t status;
        uint32_t abortCode;
    };
    // With 0x2001 being 4 bytes long, a write of 2 bytes is refused as an expedited transfer and
    // one of 6 bytes as a segmented one, both with the same code. In the time-out rows the node
    // sends nothing, so the abort code there comes from the master itself, and the status tells
    // the two origins apart.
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
        // Set anew for each row, so that a row does not depend on the faults of the one before it.
        rig.node->setFaults(silence(c.silent));
        uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        uint32_t length = c.length, abortCode = 0;
        // Captures by reference although it may run on another thread: whileTimePasses returns
        // only after the call has ended, so the locals of this round outlive it.
        const auto transfer = [&] {
            return c.write ? rig.master.writeSdo(rig.board, kNode, c.index, 0, data, c.length, &abortCode)
                           : rig.master.readSdo(rig.board, kNode, c.index, 0, data, &length, &abortCode);
        };
        // Time moves only for the rows that expect a time-out. For the others it stands still, so
        // that a slow answer cannot turn an expected abort into a time-out.
        const uint16_t st = c.silent ? rig.whileTimePasses(transfer) : transfer();
        EXPECT_EQ(st, c.status) << c.what;
        EXPECT_EQ(abortCode, c.abortCode) << c.what << std::hex << " got 0x" << abortCode;
    }
}

TEST(CanopenMaster, InjectedAbortAndDelayedAnswers) {
    Rig rig;
    sim::Faults faults;
    // The key is index and sub-index. The abort concerns this object alone: the read of 0x6041
    // further down succeeds under the same faults.
    faults.aborts[{0x2001, 0}] = 0x08000020;
    // The node waits in real time while the master's clock stands still, so the delay uses up
    // nothing of the 2000 ms time-out.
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
        // The states are the numbers a CANopen heartbeat carries: 127 is pre-operational, 5
        // operational and 4 stopped.
        return rig.master.getNodeState(rig.board, kNode, &state) == cop::kOk && state == 127;
    })) << "heartbeats tell pre-operational";

    ASSERT_EQ(rig.master.nmt(rig.board, kNode, cop::kNmtStart), cop::kOk);
    EXPECT_TRUE(eventually([&] { return rig.node->state() == sim::NmtState::Operational; }));
    EXPECT_TRUE(eventually(
        [&] { return rig.master.getNodeState(rig.board, kNode, &state) == cop::kOk && state == 5; }));

    // Node 0 addresses all nodes of the bus in an NMT command, so the simulated node has to obey
    // without being named.
    ASSERT_EQ(rig.master.nmt(rig.board, 0, cop::kNmtStop), cop::kOk);
    EXPECT_TRUE(eventually([&] { return rig.node->state() == sim::NmtState::Stopped; }));
    uint8_t data[4];
    uint32_t length = 4;
    // A short time-out for the one read that is meant to fail: a step or two of 100 ms ends it.
    // The 2000 ms are restored before the next transfer that has to succeed.
    ASSERT_EQ(rig.master.setSdoTimeout(rig.board, 100), cop::kOk);
    EXPECT_EQ(rig.whileTimePasses(
                  [&] { return rig.master.readSdo(rig.board, kNode, 0x6041, 0, data, &length, nullptr); }),
              cop::kSdoTimeout)
        << "no SDO in stopped";

    // Differs from the initial 0 of object 0x2001, so that the value read after each reset tells
    // whether the reset has restored it or kept it.
    const uint8_t written[4] = {9, 9, 9, 9};
    ASSERT_EQ(rig.master.nmt(rig.board, kNode, cop::kNmtPreOperational), cop::kOk);
    ASSERT_EQ(rig.master.setSdoTimeout(rig.board, 2000), cop::kOk);
    ASSERT_EQ(rig.master.writeSdo(rig.board, kNode, 0x2001, 0, written, 4, nullptr), cop::kOk);
    // Taken before the command, because the node has already booted when it was switched on; only
    // the difference of one counts.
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

// A heartbeat is lost `time` after the last one; a guarded node when a request of the master stays
// unanswered for time x factor, counted from that request.
TEST(NodeSupervision, LossIsDeclaredOnceAfterTheConfiguredTime) {
    using TP = os::Clock::Steady::time_point;
    const TP t0{std::chrono::hours(1)};
    struct Case {
        cop::SupervisionMode mode;
        int timeMs;
        uint8_t factor;
        int requestMs;  // guarding: when the master sent its request after the last answer; -1: none
        int silentMs;
        bool lost;
    };
    // Loss needs strictly more than the limit: 1000 ms of silence are still in time and 1001 are
    // not, and with guarding the limit is 100 x 3 = 300 ms. A time or a factor of 0 turns the
    // supervision off, however long the silence. In the last rows the limit counts from the
    // request at 2000, which gives 2300 and 2301.
    const Case cases[] = {
        {cop::kHeartbeat, 1000, 0, -1, 1000, false},
        {cop::kHeartbeat, 1000, 0, -1, 1001, true},
        {cop::kGuarding, 100, 3, 0, 300, false},
        {cop::kGuarding, 100, 3, 0, 301, true},
        {cop::kHeartbeat, 0, 0, -1, 100000, false},
        {cop::kGuarding, 100, 0, 0, 100000, false},
        // The master ran late: no request for 2 s, then one; the node has its life time to answer it.
        {cop::kGuarding, 100, 3, -1, 2000, false},
        {cop::kGuarding, 100, 3, 2000, 2300, false},
        {cop::kGuarding, 100, 3, 2000, 2301, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.timeMs << "/" << c.requestMs << "/" << c.silentMs);
        cop::Supervision s{c.mode, std::chrono::milliseconds(c.timeMs), c.factor};
        s.start(t0);
        s.heardAt(t0);
        if (c.requestMs >= 0) {
            // Two requests, one guard time apart. With requests at 0 and 100 the loss falls due at
            // 301; if the later request replaced the earlier one, it would come only after 400,
            // and the row with 301 would fail.
            s.requested(t0 + std::chrono::milliseconds(c.requestMs));
            s.requested(t0 + std::chrono::milliseconds(c.requestMs + c.timeMs));  // the oldest counts
        }
        EXPECT_EQ(s.checkLost(t0 + std::chrono::milliseconds(c.silentMs)), c.lost);
        if (c.lost) {
            // The first check has recorded the loss, so the next one stays quiet until the node
            // has been heard again.
            EXPECT_FALSE(s.checkLost(t0 + std::chrono::milliseconds(c.silentMs + 1))) << "only once";
        }
        s.heardAt(t0 + std::chrono::milliseconds(c.silentMs + 2));
        EXPECT_FALSE(s.lost) << "heard again";
        // checkLost runs for both modes, but only the result for guarding counts: a heartbeat
        // consumer may rightly report a new loss after this long a silence, while a guarded node
        // owes no answer without a request.
        EXPECT_FALSE(s.checkLost(t0 + std::chrono::milliseconds(c.silentMs + 100000)) &&
                     c.mode == cop::kGuarding)
            << "an answer leaves no request awaited";
    }
    cop::Supervision consumer{cop::kHeartbeat, 100ms, 0};
    consumer.start(t0);
    // start() alone does not begin the count. An hour is far beyond the 100 ms, yet without a
    // first heardAt nothing can be lost.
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
    // The master's clock has stood still up to here, so no loss can have been declared yet.
    // awaitEvent now carries it past the 300 ms while the node is silent.
    rig.node->setFaults(silence(true));
    EXPECT_TRUE(rig.awaitEvent(cop::kEventNodeState, kNode, cop::kNodeHeartbeatLost));
}

// What reached the master's station before a check counts, however late the master's threads run:
// time moves on right after each frame, before the master may have taken it.
TEST_F(MasterBesideStation, FramesReceivedBeforeTheirDeadlineCount) {
    ASSERT_NO_FATAL_FAILURE(OpenBoard());
    ASSERT_EQ(master.setSdoTimeout(board, 100), cop::kOk);
    const auto readStatusWord = [&] {
        uint8_t value[2] = {};
        uint32_t length = sizeof value;
        const uint16_t st = master.readSdo(board, kNode, 0x6041, 0, value, &length, nullptr);
        // The answering thread sends 0x1234 low byte first, so byte 1 is 0x12. Status and content
        // are checked together: a time-out counts as a failure too.
        return st == cop::kOk && value[1] == 0x12;
    };

    // SDO answers, each sent just before the time-out passes.
    std::atomic<bool> done{false}, advance{true};
    // Plays the SDO server of the node. The short wait in receive lets the thread notice `done`
    // when no request comes, and it has to be joined before the fixture takes the station away.
    std::thread answering([&] {
        while (!done) {
            auto request = station->receive(10ms);
            if (!request || request->id != 0x600 + kNode) continue;
            // 0x4B announces an expedited answer with 2 bytes of data. Index and sub-index are
            // copied from the request, since they tell the master which request is answered.
            station->send(can::makeFrame(0x580 + kNode, {0x4B, request->data[1], request->data[2],
                                                         request->data[3], 0x34, 0x12, 0, 0}));
            // 101 ms are more than the time-out of 100 ms, so the deadline has passed by the time
            // the master may look. The answer counts because it was on the bus before.
            if (advance) time.advance(101ms);
        }
    });
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(readStatusWord()) << i;

    // Heartbeats 900 ms apart against a consumer time of 1000 ms.
    advance = false;
    // The answering thread must no longer move time from here on: its 101 ms on top of the 900 ms
    // of the last round would make 1001 ms, a real loss against 1000 ms.
    ASSERT_EQ(master.addNode(board, kNode, cop::kHeartbeat, 1000, 0), cop::kOk);
    const auto heartbeat = can::makeFrame(0x700 + kNode, {0x05});
    // The first heartbeat starts the supervision. Waiting for state 5 makes sure that the master
    // has taken it before time begins to move.
    station->send(heartbeat);
    uint8_t state = 0;
    EXPECT_TRUE(
        eventually([&] { return master.getNodeState(board, kNode, &state) == cop::kOk && state == 5; }));
    for (int i = 0; i < 200; ++i) {
        station->send(heartbeat);
        time.advance(900ms);
    }
    EXPECT_TRUE(readStatusWord());  // the master has looked at the nodes at the last time since
    // Starts at 1 so that the 0 expected below has to come from the master.
    uint16_t pending = 1;
    EXPECT_EQ(master.getStatus(board, nullptr, &pending), cop::kOk);
    EXPECT_EQ(pending, 0) << "no heartbeat loss";
    done = true;
    answering.join();
}

TEST(CanopenMaster, GuardingAnswersAndLoss) {
    Rig rig;
    // The life time is 20 ms x 5 = 100 ms. Time stands still until the node is silenced, so the
    // state awaited next comes from the request that the master sends without waiting for a guard
    // time.
    ASSERT_EQ(rig.master.addNode(rig.board, kNode, cop::kGuarding, 20, 5), cop::kOk);
    uint8_t state = 0;
    ASSERT_TRUE(eventually([&] {
        return rig.master.getNodeState(rig.board, kNode, &state) == cop::kOk && state == 127;
    })) << "guarding answers carry the state";
    rig.node->setFaults(silence(true));
    EXPECT_TRUE(rig.awaitEvent(cop::kEventNodeState, kNode, cop::kNodeGuardingLost));
}

// The toggle of a guarding answer is checked against the master's own requests: an answer to a
// request sent before the node was restarted (late, after the restart) is no loss; a wrong toggle in
// the answer to a request is.
TEST(CanopenMaster, OnlyAnswersToItsOwnGuardingRequestsAreChecked) {
    Rig rig;
    // A number other than that of the simulated node, so that nobody but the test answers the
    // requests for it.
    constexpr uint8_t kPeer = 6;
    auto peer = rig.bus.attach();
    const auto awaitRequest = [&] {
        return eventually([&] {
            // Takes frames until a remote frame on 0x706 turns up and drops the others; a request
            // left over from before would satisfy the wait as well.
            while (auto f = peer->tryReceive())
                if (f->rtr && f->id == 0x700 + kPeer) return true;
            return false;
        });
    };
    const auto answer = [&](uint8_t state, bool toggle) {
        // Bit 7 is the toggle and the lower 7 bits are the state: answer(4, true) sends 0x84.
        peer->send(can::makeFrame(0x700 + kPeer, {uint8_t(state | (toggle ? 0x80 : 0))}));
        uint8_t seen = 0;
        // The new state in the master proves that it has taken the frame. This works only if each
        // call uses another state than the one before, as 127, 4 and 5 do here; with the same
        // state the wait would end at once.
        return eventually(
            [&] { return rig.master.getNodeState(rig.board, kPeer, &seen) == cop::kOk && seen == state; });
    };
    // Empties the queue without waiting. That is enough after answer(), which returns only once
    // the master has processed the frame.
    const auto lossQueued = [&] {
        uint8_t kind = 0, node = 0, event = 0;
        bool lost = false;
        while (rig.master.getEvent(rig.board, &kind, &node, &event, nullptr) == cop::kOk)
            lost |= kind == cop::kEventNodeState && node == kPeer && event == cop::kNodeGuardingLost;
        return lost;
    };

    ASSERT_EQ(rig.master.addNode(rig.board, kPeer, cop::kGuarding, 1000, 3), cop::kOk);
    ASSERT_TRUE(awaitRequest());
    ASSERT_TRUE(answer(127, false));
    ASSERT_EQ(rig.master.nmt(rig.board, kPeer, cop::kNmtResetComm), cop::kOk);
    // The peer answers a request of before the restart, with the toggle that followed it.
    ASSERT_TRUE(answer(4, true));
    EXPECT_FALSE(lossQueued()) << "a late answer is no loss";

    // One guard time of 1000 ms makes the next request due, the first one sent after the restart.
    rig.time.advance(1000ms);
    ASSERT_TRUE(awaitRequest());
    ASSERT_TRUE(answer(5, true));  // the first answer after a restart carries toggle 0
    EXPECT_TRUE(rig.awaitEvent(cop::kEventNodeState, kPeer, cop::kNodeGuardingLost));
}

TEST(CanopenMaster, EventQueueAnswersEmptyAndBusy) {
    os::TestClock clock(false);  // the wire holds the first frame until the test moves time on
    can::Bus bus({.bitRate = 1'000'000, .modelTiming = true, .clock = &clock});
    // With room for two frames behind the one on the wire, the fourth write at the latest has to
    // be refused.
    cop::Master master({.clock = &clock, .txQueueCapacity = 2});
    uint16_t board = 0;
    ASSERT_EQ(master.initBoard(&board, bus.attach()), cop::kOk);
    uint8_t b8 = 0;
    uint16_t b16 = 0;
    uint32_t b32 = 0;
    uint8_t data[8] = {};
    // The same variable serves for several results, as an empty queue is told by the status and
    // the values are not looked at.
    EXPECT_EQ(master.getEvent(board, &b8, &b8, &b8, &b32), cop::kQueueEmpty);
    EXPECT_EQ(master.readPdo(board, &b8, &b8, data, &b8, &b32), cop::kQueueEmpty);
    EXPECT_EQ(master.getEmergency(board, &b8, &b16, &b8, data), cop::kQueueEmpty);
    EXPECT_EQ(master.checkSync(board, &b32), cop::kQueueEmpty);

    EXPECT_EQ(master.writePdo(board, kNode, 1, data), cop::kErrState) << "interface first";
    ASSERT_EQ(master.initInterface(board, 0, 0, 0), cop::kOk);
    ASSERT_EQ(master.createPdo(board, kNode, 1, cop::kTransmitPdo, 8, 0x205), cop::kOk);
    // PDO 2 was not created, so the number is refused although the node is known from PDO 1.
    EXPECT_EQ(master.writePdo(board, kNode, 2, data), cop::kErrParam);
    // The limit of 10 in the loop only keeps the test from hanging if the queue should take frames
    // without end; `status` keeps the answer of the last write.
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
    // Static because the callbacks are lambdas without captures and can reach no locals. The
    // counters outlive the test body, so they are set to 0 anew for repeated runs.
    static std::atomic<int> pdoCalls{0}, emcyCalls{0};
    pdoCalls = emcyCalls = 0;
    ASSERT_EQ(rig.master.defineCallbacks(
                  rig.board, [] { ++pdoCalls; }, [] { ++emcyCalls; }, nullptr, nullptr),
              cop::kOk);
    // The directions are those of the master: what it receives on 0x185 is TPDO 1 of the node, and
    // what it transmits on 0x205 is the node's RPDO 1. Both may carry the number 1.
    ASSERT_EQ(rig.master.createPdo(rig.board, kNode, 1, cop::kReceivePdo, 6, 0x185), cop::kOk);
    ASSERT_EQ(rig.master.createPdo(rig.board, kNode, 1, cop::kTransmitPdo, 2, 0x205), cop::kOk);
    EXPECT_EQ(rig.master.createPdo(rig.board, 6, 1, cop::kReceivePdo, 6, 0x185), cop::kErrParam)
        << "COB-ID taken";
    ASSERT_EQ(rig.master.nmt(rig.board, kNode, cop::kNmtStart), cop::kOk);
    ASSERT_TRUE(eventually([] { return pdoCalls > 0; })) << "the start sends each TPDO once";

    const uint8_t control[2] = {0x0F, 0x00};
    // No length is passed: it is the 2 bytes given to createPdo.
    ASSERT_EQ(rig.master.writePdo(rig.board, kNode, 1, control), cop::kOk);
    EXPECT_TRUE(eventually([&] { return rig.node->value(0x6040, 0) == std::vector<uint8_t>{0x0F, 0x00}; }));

    // 0x2710 low byte first. The change makes the node send its TPDO, in which the position starts
    // at byte 2; the loop below skips the PDO of the start, which still carries position 0.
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

    // The two bytes {1, 2} are the node's own part of the message and arrive behind code and
    // register, so data[1] is 2.
    rig.node->emitEmergency(0x2310, 0x03, {1, 2});
    // The callback reads nothing: the message stays queued until the test takes it.
    ASSERT_TRUE(eventually([] { return emcyCalls > 0; }));
    EXPECT_TRUE(eventually([&] {
        uint8_t node = 0, reg = 0, data[5] = {};
        uint16_t code = 0;
        return rig.master.getEmergency(rig.board, &node, &code, &reg, data) == cop::kOk && node == kNode &&
               code == 0x2310 && reg == 3 && data[1] == 2;
    }));
}

// The events of the data link and the queues; error frames alone are none.
TEST(CanopenMaster, ErrorFramesKeepTheLineAndShortPdosAreDelivered) {
    Rig rig(std::string(kDrive) + "fault buserror 5\n");
    uint16_t busState = 0;
    EXPECT_TRUE(eventually([&] {
        return rig.master.getStatus(rig.board, &busState, nullptr) == cop::kOk && busState == 2;
    })) << "error frames make the controller error passive";
    // The node's TPDO maps 6 bytes; the PDO was created with 8.
    ASSERT_EQ(rig.master.createPdo(rig.board, kNode, 1, cop::kReceivePdo, 8, 0x185), cop::kOk);
    ASSERT_EQ(rig.master.nmt(rig.board, kNode, cop::kNmtStart), cop::kOk);
    uint8_t length = 0, data[8];
    // Filled with 0xEE so that the zeros expected in bytes 6 and 7 must have been written by
    // readPdo. The length still tells the 6 bytes that were really received.
    std::fill(std::begin(data), std::end(data), 0xEE);
    ASSERT_TRUE(eventually(
        [&] { return rig.master.readPdo(rig.board, nullptr, nullptr, data, &length, nullptr) == cop::kOk; }));
    EXPECT_EQ(length, 6);
    EXPECT_EQ(data[0], 0x50);  // 0x6041 = 0x0250
    EXPECT_EQ(data[6], 0);
    EXPECT_EQ(data[7], 0);
    uint16_t pending = 1;
    ASSERT_EQ(rig.master.getStatus(rig.board, &busState, &pending), cop::kOk);
    EXPECT_EQ(pending, 0) << "no event at all";
}

namespace {

// A station whose bus is out of reach.
class UnreachableChannel final : public can::Channel {
  public:
    UnreachableChannel() : Channel(std::make_shared<can::RxQueue>(16)) {}
    // A refused send together with connected() being false is what the master reports as bus-off.
    bool send(const can::Frame&) override { return false; }
    bool connected() const override { return false; }
};

}  // namespace

TEST(CanopenMaster, BusOffAndFullQueuesBecomeEvents) {
    {
        cop::Master master;
        uint16_t board = 0;
        ASSERT_EQ(master.initBoard(&board, std::make_unique<UnreachableChannel>()), cop::kOk);
        ASSERT_EQ(master.initInterface(board, 0, 0, 0), cop::kOk);
        // The command is accepted although the frame cannot leave; the failure shows only later,
        // as an event. Two commands are given so that the check for a single bus-off event means
        // something.
        ASSERT_EQ(master.nmt(board, 0, cop::kNmtStart), cop::kOk);
        ASSERT_EQ(master.nmt(board, 0, cop::kNmtStart), cop::kOk);
        uint8_t k = 0, a = 0, b = 0;
        ASSERT_TRUE(eventually([&] { return master.getEvent(board, &k, &a, &b, nullptr) == cop::kOk; }));
        EXPECT_EQ(k, cop::kEventDataLink);
        EXPECT_EQ(b, cop::kBusOff);
        uint16_t busState = 0;
        ASSERT_EQ(master.getStatus(board, &busState, nullptr), cop::kOk);
        EXPECT_EQ(busState, 3);
        EXPECT_EQ(master.getEvent(board, &k, &a, &b, nullptr), cop::kQueueEmpty) << "bus-off is told once";
    }
    can::Bus bus;
    auto node = bus.attach();
    // With room for one entry, the second PDO sent below finds the queue full. The overrun event
    // then names the queue and the node whose PDO did not fit.
    cop::Master master({.queueCapacity = 1});
    uint16_t board = 0;
    ASSERT_EQ(master.initBoard(&board, bus.attach()), cop::kOk);
    ASSERT_EQ(master.initInterface(board, 0, 0, 0), cop::kOk);
    ASSERT_EQ(master.createPdo(board, kNode, 1, cop::kReceivePdo, 8, 0x185), cop::kOk);
    node->send(can::makeFrame(0x185, {1, 2}));
    node->send(can::makeFrame(0x185, {3, 4}));
    uint8_t k = 0, a = 0, b = 0;
    ASSERT_TRUE(eventually([&] { return master.getEvent(board, &k, &a, &b, nullptr) == cop::kOk; }));
    EXPECT_EQ(k, cop::kEventQueueOverrun);
    EXPECT_EQ(a, cop::kQueuePdo);
    EXPECT_EQ(b, kNode);
}

// The PDO objects of the node, changed by SDO as a master configures them: the mapping takes new
// entries while its count is 0 and checks them when the count is set; bit 31 of the COB-ID stops it.
TEST(CanopenMaster, PdoMappingIsChangedBySdo) {
    Rig rig;
    // Sends the value low byte first and returns the abort code, 0 for success. With length 1 only
    // data[0] travels, which is how the counts in sub-index 0 are written.
    const auto write = [&](uint16_t index, uint8_t sub, uint32_t value, uint32_t length) {
        uint8_t data[4];
        for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(value >> (8 * i));
        uint32_t abortCode = 0;
        rig.master.writeSdo(rig.board, kNode, index, sub, data, length, &abortCode);
        return abortCode;
    };
    // A mapping entry holds the index in the upper 16 bits, then the sub-index and the length in
    // bits: 0x60640020 is object 0x6064, sub-index 0, 32 bits.
    const uint32_t statusWord = 0x60410010, position = 0x60640020;
    struct Step {
        uint16_t index;
        uint8_t sub;
        uint32_t value;
        uint32_t length;
        uint32_t abortCode;
    };
    // The steps build on each other, so their order must stay. After the refused count of 3, TPDO
    // 1 ends with position and status word, 32 + 16 = 48 bits. TPDO 2 drops its third entry by
    // setting the count to 2 and ends with the position twice, 64 bits, the most a CAN frame
    // holds.
    const Step steps[] = {
        {0x1A00, 1, position, 4, 0x06010000},    // the mapping is in use
        {0x1A00, 0, 0, 1, 0},                    // taken out of use
        {0x1A00, 1, 0x60990020, 4, 0x06040041},  // no such object
        {0x1A00, 1, 0x60640010, 4, 0x06040041},  // not its size
        {0x1A00, 1, 0x20000000, 4, 0x06040041},  // a domain
        {0x1A00, 1, position, 4, 0},
        {0x1A00, 2, statusWord, 4, 0},
        {0x1A00, 0, 3, 1, 0x06040041},  // entry 3 is empty
        {0x1A00, 0, 9, 1, 0x06090031},
        {0x1A00, 0, 2, 1, 0},
        {0x1600, 0, 0, 1, 0},
        {0x1600, 1, 0x60410010, 4, 0x06040041},  // the node cannot receive into a read-only object
        {0x1A01, 0, 0, 1, 0},
        {0x1A01, 1, position, 4, 0},
        {0x1A01, 2, position, 4, 0},
        {0x1A01, 3, 0x20010020, 4, 0},
        {0x1A01, 0, 3, 1, 0x06040042},  // 96 bits
        {0x1A01, 0, 2, 1, 0},
        {0x1801, 1, 0x285, 4, 0},  // TPDO 2 valid from now on
        {0x1800, 0, 5, 1, 0x06010002},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(write(step.index, step.sub, step.value, step.length), step.abortCode)
            << std::hex << step.index << ":" << int(step.sub) << " = " << step.value;
    }
    ASSERT_EQ(rig.master.createPdo(rig.board, kNode, 1, cop::kReceivePdo, 8, 0x185), cop::kOk);
    ASSERT_EQ(rig.master.createPdo(rig.board, kNode, 2, cop::kReceivePdo, 8, 0x285), cop::kOk);
    // Set before the start, so that both TPDOs sent on the start already carry this position.
    ASSERT_TRUE(rig.node->setValue(0x6064, 0, {0x78, 0x56, 0x34, 0x12}));
    ASSERT_EQ(rig.master.nmt(rig.board, kNode, cop::kNmtStart), cop::kOk);
    // Keyed by the PDO number; a later PDO of the same number replaces the earlier one, so the
    // size counts different PDOs and not frames.
    std::map<uint8_t, std::vector<uint8_t>> received;
    ASSERT_TRUE(eventually([&] {
        uint8_t pdo = 0, length = 0, data[8] = {};
        while (rig.master.readPdo(rig.board, nullptr, &pdo, data, &length, nullptr) == cop::kOk)
            received[pdo].assign(data, data + length);
        return received.size() == 2;
    }));
    // Position before status word, the reverse of the order in kDrive, which proves that the new
    // mapping is in use.
    EXPECT_EQ(received[1], (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12, 0x50, 0x02}));
    EXPECT_EQ(received[2], (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12}));

    // Not valid any more: the node does not send it.
    EXPECT_EQ(write(0x1800, 1, 0x80000185, 4), 0u);
    ASSERT_TRUE(rig.node->setValue(0x6064, 0, {1, 0, 0, 0}));
    received.clear();
    // The arrival of PDO 2 shows that the node has acted on the new position. Without that, the
    // missing PDO 1 would prove nothing.
    ASSERT_TRUE(eventually([&] {
        uint8_t pdo = 0, length = 0, data[8] = {};
        while (rig.master.readPdo(rig.board, nullptr, &pdo, data, &length, nullptr) == cop::kOk)
            received[pdo].assign(data, data + length);
        return received.count(2) == 1;
    }));
    EXPECT_EQ(received.count(1), 0u);
}

// Guarding is answered only by a node that produces no heartbeat.
TEST(CanopenNode, AnswersGuardingOnlyWithoutHeartbeat) {
    // Collects the frames and keeps a time that the test sets by hand. The node is driven by
    // direct calls, without bus or thread, so its answers can be checked right after each call.
    struct Io final : sim::NodeIo {
        void send(const can::Frame& f) override { sent.push_back(f); }
        sim::TimePoint now() const override { return at; }
        std::vector<can::Frame> sent;
        sim::TimePoint at{std::chrono::hours(1)};
    } io;
    sim::CanopenNode node(*sim::parseNodeDescription(kDrive).description);
    node.onPowerOn(io);
    ASSERT_EQ(io.sent.size(), 1u);  // boot-up
    node.onFrame(can::makeRemoteFrame(0x700 + kNode, 1), io);
    ASSERT_EQ(io.sent.size(), 2u);
    EXPECT_EQ(io.sent[1].data[0], 0x7F);  // pre-operational, toggle 0
    node.onFrame(can::makeRemoteFrame(0x700 + kNode, 1), io);
    ASSERT_EQ(io.sent.size(), 3u);
    EXPECT_EQ(io.sent[2].data[0], 0xFF);  // toggle 1

    // Object 0x1017 is the producer heartbeat time in ms, low byte first: 100 ms. From here on the
    // node counts as a heartbeat producer.
    ASSERT_TRUE(node.setValue(0x1017, 0, {100, 0}));
    io.sent.clear();
    node.onFrame(can::makeRemoteFrame(0x700 + kNode, 1), io);
    EXPECT_TRUE(io.sent.empty()) << "a heartbeat producer is not guarded";
    // Exactly the heartbeat time, so the next tick has to send one. It carries the plain state
    // 0x7F: a heartbeat has no toggle, unlike the guarding answer before it.
    io.at += std::chrono::milliseconds(100);
    node.onTick(io);
    ASSERT_EQ(io.sent.size(), 1u);
    EXPECT_EQ(io.sent[0].id, 0x700 + kNode);
    EXPECT_EQ(io.sent[0].data[0], 0x7F);
}

TEST_F(MasterBesideStation, MasterProducesItsOwnHeartbeat) {
    ASSERT_NO_FATAL_FAILURE(OpenBoard(127, 10));
    // The master's own node number 127 gives the COB-ID 0x700 + 127 = 0x77F, and the state 5 is
    // operational. Other frames met on the way are dropped.
    const auto heartbeat = [&] {
        return eventually([&] {
            auto f = station->tryReceive();
            return f && f->id == 0x77F && f->len == 1 && f->data[0] == 5;
        });
    };
    ASSERT_TRUE(heartbeat());
    // These 20 ms are real time while the master's clock stands still, so a heartbeat here would
    // mean that the master does not go by its own clock.
    EXPECT_FALSE(station->receive(20ms)) << "the next one only once its time has come";
    time.advance(10ms);
    EXPECT_TRUE(heartbeat());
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
    // Node numbers run from 1 to 127, so 0 and 128 are the nearest values outside. The checks
    // stand after initInterface because before it the same call answers with kErrState.
    EXPECT_EQ(master.addNode(board, 0, cop::kHeartbeat, 100, 0), cop::kErrNode);
    EXPECT_EQ(master.addNode(board, 128, cop::kHeartbeat, 100, 0), cop::kErrNode);
    EXPECT_EQ(master.addNode(board, kNode, 7, 100, 0), cop::kErrParam);
    EXPECT_EQ(master.nmt(board, 0, 0x33), cop::kErrParam);
    EXPECT_EQ(master.releaseBoard(board), cop::kOk);
    EXPECT_EQ(master.releaseBoard(board), cop::kErrBoard);
    EXPECT_EQ(master.initBoard(&board, bus.attach()), cop::kOk) << "a released board can be opened again";
}

}  // namespace
