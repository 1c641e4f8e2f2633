/*
 * Checks the CAN bus in layers: the bit arithmetic of one frame, the records sent over a hub's
 * socket, the bus within one process, the hub that joins stations of several processes, and the
 * canhub and canpeer programs. Ordering tests send frames that carry a counter in their data, so a
 * lost or swapped frame shows at the receiver. Events on other threads or in other processes are
 * awaited with a time limit, by polling a condition or by a receive with a time-out.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "oslayer/can/bus.h"
#include "oslayer/can/frame.h"
#include "oslayer/can/hub.h"
#include "oslayer/can/hub_wire.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

using namespace std::chrono_literals;
namespace can = os::can;

namespace {

// A private folder for hub sockets, removed at the end.
struct TempDir {
    TempDir() {
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        // The path is kept short because a Unix socket address on Linux holds only 108 bytes of
        // path.
        char tmpl[] = "/tmp/koa-can-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string path;
};

// The reverse of numbered(): puts the counter together from four data bytes, lowest byte first.
uint32_t seqOf(const can::Frame& f) {
    return uint32_t{f.data[0]} | uint32_t{f.data[1]} << 8 | uint32_t{f.data[2]} << 16 |
           uint32_t{f.data[3]} << 24;
}

// Stores the counter lowest byte first: 3000, which is 0xBB8, becomes B8 0B 00 00.
can::Frame numbered(uint16_t id, uint32_t i) {
    return can::makeFrame(id, {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                               static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 24)});
}

// Runs canpeer with KOA_CAN_HUB set; wait() gives its exit status.
class Peer {
  public:
    Peer(const std::string& hub, std::vector<std::string> args) {
        args.insert(args.begin(), koa_test::Built("canpeer"));
        // argv and envp point into the strings of args and envs, so both lists must be complete
        // before the pointers are collected; a later insertion could move the strings.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The inherited KOA_CAN_HUB is left out of the copy below, so the child finds one value
        // for it and not two.
        std::vector<std::string> envs{"KOA_CAN_HUB=" + hub};
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("KOA_CAN_HUB=", 0) != 0) envs.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    }
    // Blocks until the child ends and collects it. A child killed by a signal has no exit status
    // and gives -1, which no test takes for success.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
};

// Polls for about ten seconds, 1000 times 10 ms, and tests once more after the last sleep, so a
// condition met during that sleep still counts.
bool waitFor(const std::function<bool()>& cond) {
    for (int i = 0; i < 1000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return cond();
}

TEST(CanFrame, TimingOfTheWire) {
    // 47 bits surround the data: 47 + 8 * 8 = 111. A remote frame of length 8 carries no data
    // bytes and stays at 47.
    EXPECT_EQ(can::frameBits(can::makeFrame(0x123, {1, 2, 3, 4, 5, 6, 7, 8})), 111u);
    EXPECT_EQ(can::frameBits(can::makeRemoteFrame(0x123, 8)), 47u);
    // The longest frames with stuffing: 135 bits with 8 data bytes, 55 with none.
    const auto full = can::makeFrame(0x123, {1, 2, 3, 4, 5, 6, 7, 8});
    // Stuffing adds at most 24 bits to the 111 of the full frame and at most 8 to the 47 of the
    // empty one.
    EXPECT_EQ(can::frameBits(full) + can::maxStuffBits(full), 135u);
    EXPECT_EQ(can::frameBits(can::makeFrame(0x123, {})) + can::maxStuffBits(can::makeFrame(0x123, {})), 55u);
    // At 1 Mbit/s a bit lasts 1 us, so 111 bits take 111 us.
    EXPECT_EQ(can::frameTime(can::makeFrame(1, {1, 2, 3, 4, 5, 6, 7, 8}), 1'000'000), 111us);
    // Going from 0x03 to 0x00 in the first value makes the bus four times as fast, from 125 to 500
    // kbit/s.
    EXPECT_EQ(can::bitRateFromTiming(0x03, 0x1C), 125'000u);
    EXPECT_EQ(can::bitRateFromTiming(0x00, 0x1C), 500'000u);
    EXPECT_EQ(can::bitRateFromTiming(0x00, 0x14), 1'000'000u);
    // Values out of range are cut down, not refused: nine bytes become eight, and the identifier
    // keeps its low 11 bits.
    EXPECT_EQ(can::makeFrame(0xFFFF, {1, 2, 3, 4, 5, 6, 7, 8, 9}).len, 8);
    EXPECT_EQ(can::makeFrame(0xFFFF, {}).id, 0x7FF);
}

TEST(CanHubWire, RecordsSurviveEncodingAndBadOnesAreRefused) {
    can::wire::Record r{can::wire::Kind::Frame, can::makeFrame(0x7FF, {9, 8, 7})};
    r.frame.rtr = true;
    // Eight different bytes, so that a wrong byte order in the encoding would show.
    r.frame.timestampUs = 0x0102030405060708ull;
    std::array<uint8_t, can::wire::kRecordSize> buf{};
    can::wire::encode(r, buf);
    auto back = can::wire::decode(buf);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->frame, r.frame);
    // Compared on its own, so that the check does not depend on operator== looking at the
    // timestamp.
    EXPECT_EQ(back->frame.timestampUs, r.frame.timestampUs);

    struct Bad {
        size_t offset;
        uint8_t value;
    };
    // Each pair overwrites a single byte of a record that was just decoded without complaint, so
    // the refusal is due to that byte alone.
    for (const Bad bad : {Bad{0, 0}, Bad{0, 3}, Bad{1, 4}, Bad{2, 9}, Bad{3, 1}, Bad{5, 8}, Bad{7, 1}}) {
        auto copy = buf;
        copy[bad.offset] = bad.value;
        EXPECT_FALSE(can::wire::decode(copy)) << "offset " << bad.offset;
    }
}

TEST(CanHubWire, StreamIsCutIntoRecordsWhateverTheReadSizes) {
    std::vector<uint8_t> stream;
    for (uint32_t i = 0; i < 5; ++i) {
        std::array<uint8_t, can::wire::kRecordSize> buf{};
        can::wire::encode({can::wire::Kind::Frame, numbered(0x100, i)}, buf);
        stream.insert(stream.end(), buf.begin(), buf.end());
    }
    can::wire::StreamDecoder dec;
    std::vector<can::wire::Record> out;
    // A record is longer than 7 bytes, so no single piece holds a whole one and the decoder must
    // keep the rest between calls. The last piece may be shorter.
    for (size_t pos = 0; pos < stream.size(); pos += 7)
        ASSERT_TRUE(dec.feed({stream.data() + pos, std::min<size_t>(7, stream.size() - pos)}, out));
    ASSERT_EQ(out.size(), 5u);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(seqOf(out[i].frame), i);

    std::vector<uint8_t> garbage(can::wire::kRecordSize, 0xEE);
    EXPECT_FALSE(dec.feed(garbage, out));
    // These same bytes were accepted above; they are refused now because of the garbage fed before
    // them.
    EXPECT_FALSE(dec.feed(stream, out)) << "a bad stream stays bad";
}

TEST(CanBus, FrameReachesEveryOtherStationButNotTheSender) {
    can::Bus bus;
    auto a = bus.attach(), b = bus.attach(), c = bus.attach();
    ASSERT_TRUE(a->send(can::makeFrame(0x181, {1, 2})));
    for (auto* ch : {b.get(), c.get()}) {
        auto f = ch->receive(1s);
        ASSERT_TRUE(f);
        EXPECT_EQ(*f, can::makeFrame(0x181, {1, 2}));
    }
    EXPECT_FALSE(a->tryReceive());
    EXPECT_EQ(bus.framesCarried(), 1u);
}

// With room for three, frames 0 to 2 stay and 3 and 4 are dropped. The two losses make one overrun
// report, and asking for it clears it.
TEST(CanBus, FullQueueDropsAndReportsOverrunOnce) {
    can::Bus bus({.queueCapacity = 3});
    auto tx = bus.attach(), rx = bus.attach();
    for (uint32_t i = 0; i < 5; ++i) tx->send(numbered(0x10, i));
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(seqOf(*rx->tryReceive()), i) << "the oldest frames are kept";
    EXPECT_FALSE(rx->tryReceive());
    EXPECT_TRUE(rx->takeOverrun());
    EXPECT_FALSE(rx->takeOverrun());
}

// Simulated time whose sleeps wake a fixed time late, as a loaded machine's do.
class LateWakingClock final : public os::Clock {
  public:
    explicit LateWakingClock(std::chrono::microseconds late) : late_(late) {}
    Steady::time_point now() const override { return now_; }
    Wall::time_point wallNow() const override { return {}; }
    // Adds the delay even when the deadline has already passed: a sleep until 888 us with a delay
    // of 100 us ends at 988 us.
    void sleepUntil(Steady::time_point deadline) override { now_ = std::max(now_, deadline) + late_; }
    void advance(std::chrono::microseconds d) { now_ += d; }

  private:
    const std::chrono::microseconds late_;
    Steady::time_point now_{std::chrono::hours(1)};
};

// Frames follow each other by their time on the wire, however late the sender wakes; a frame after an
// idle bus starts when it is sent.
TEST(CanBus, TimingModelSpacesFramesByTheirTimeOnTheWire) {
    // Each delay is shorter than one frame's 888 us, so the sender wakes before the next frame
    // would have ended: at 800 us late it wakes at 1688 us, and the second frame ends at 1776 us.
    for (const auto late : {0us, 100us, 800us}) {
        SCOPED_TRACE(late.count());
        LateWakingClock clock(late);
        can::Bus bus({.bitRate = 125'000, .modelTiming = true, .clock = &clock});
        auto tx = bus.attach(), rx = bus.attach();
        const auto start = clock.now();
        for (uint32_t i = 0; i < 10; ++i) tx->send(can::makeFrame(0x640, {1, 2, 3, 4, 5, 6, 7, 8}));
        // At 125 kbit/s a bit lasts 8 us, so a frame takes 111 * 8 = 888 us. The delay may count
        // once, for the last wake-up. If each frame started at the late wake-up instead, a delay
        // of 100 us would give 9880 us and not 8980 us.
        EXPECT_EQ(clock.now() - start, 10 * 888us + late);
        // Far longer than the delays, so the bus is idle when the next frame is sent.
        clock.advance(5ms);
        const auto idleEnd = clock.now();
        tx->send(can::makeFrame(0x640, {1, 2, 3, 4, 5, 6, 7, 8}));
        std::vector<uint64_t> stamps;
        while (auto f = rx->tryReceive()) stamps.push_back(f->timestampUs);
        ASSERT_EQ(stamps.size(), 11u);
        for (size_t i = 1; i < 10; ++i) EXPECT_EQ(stamps[i] - stamps[i - 1], 888u);
        const auto expectedLast =
            std::chrono::duration_cast<std::chrono::microseconds>((idleEnd + 888us).time_since_epoch());
        // The stamp marks the end of the frame on the wire: the moment of sending plus 888 us, not
        // counted on from the tenth frame.
        EXPECT_EQ(stamps[10], static_cast<uint64_t>(expectedLast.count()));
    }
}

TEST(CanHub, StationsInAndOutOfTheHubProcessShareOneBus) {
    TempDir dir;
    can::Hub hub(dir.path + "/bus");
    auto local = hub.bus().attach();
    auto remote1 = can::connectHub(hub.path());
    auto remote2 = can::connectHub(hub.path());
    ASSERT_TRUE(remote1 && remote2);
    // Until the hub counts both clients, a frame sent by one could miss the other.
    ASSERT_TRUE(waitFor([&] { return hub.clientCount() == 2; }));

    remote1->send(can::makeFrame(0x701, {0x05}));
    auto atRemote2 = remote2->receive(5s);
    auto atLocal = local->receive(5s);
    ASSERT_TRUE(atRemote2 && atLocal);
    EXPECT_EQ(*atRemote2, can::makeFrame(0x701, {0x05}));
    EXPECT_EQ(*atLocal, *atRemote2);
    EXPECT_FALSE(remote1->receive(50ms)) << "the sender does not hear itself";

    local->send(can::makeFrame(0x000, {0x01, 0x00}));
    EXPECT_TRUE(remote1->receive(5s));
    EXPECT_TRUE(remote2->receive(5s));
}

TEST(CanHub, ClientSeesTheHubGoAway) {
    TempDir dir;
    auto hub = std::make_unique<can::Hub>(dir.path + "/bus");
    auto remote = can::connectHub(hub->path());
    ASSERT_TRUE(remote);
    hub.reset();
    // The client notices the closed connection in its own time, hence the polling; only then is
    // send expected to fail.
    EXPECT_TRUE(waitFor([&] { return !remote->connected(); }));
    EXPECT_FALSE(remote->send(can::makeFrame(1, {})));
    EXPECT_FALSE(can::connectHub(dir.path + "/bus"));
}

// A hub takes over only a stale socket; a regular file or a hub that still listens stays as it is.
TEST(CanHub, SocketPathIsTakenOverOnlyFromAStaleSocket) {
    TempDir dir;
    const std::string path = dir.path + "/bus";
    {
        std::FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("keep me", f);
        std::fclose(f);
    }
    // The refused hub must leave the file as it was, which the size of 7 bytes, the length of
    // "keep me", confirms.
    EXPECT_THROW(can::Hub hub(path), std::system_error);
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(std::filesystem::file_size(path), 7u);
    std::filesystem::remove(path);

    {
        // A socket whose hub is gone: bound, never listening, closed.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        // bind creates the socket file and closing the descriptor does not remove it, so the path
        // is left as a killed hub would leave it.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    ASSERT_TRUE(std::filesystem::is_socket(path));
    auto hub = std::make_unique<can::Hub>(path);
    EXPECT_TRUE(can::connectHub(path));
    // The failed constructor must not remove the path on its way out, or the running hub could no
    // longer be reached; the connection after it checks that.
    EXPECT_THROW(can::Hub second(path), std::system_error) << "a hub listens there";
    EXPECT_TRUE(can::connectHub(path)) << "and keeps its socket";
    // An orderly end removes the socket file, so the next hub finds the path free.
    hub.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(CanHubProgram, HelpPrintsUsageAndBadOptionsAreRefused) {
    EXPECT_EQ(os::runProgram({koa_test::Built("canhub"), "--help"}, 30s), 0);
    EXPECT_EQ(os::runProgram({koa_test::Built("canhub"), "--frobnicate", "/tmp/koa-never"}, 30s), 2);
    EXPECT_EQ(os::runProgram({koa_test::Built("canhub"), "--bitrate", "fast", "/tmp/koa-never"}, 30s), 2);
    // An option must not be taken for the socket path, which would have left a socket of that name
    // in the current folder.
    EXPECT_FALSE(std::filesystem::exists("--help"));
}

TEST(CanHub, BadRecordDropsOnlyThatClient) {
    TempDir dir;
    can::Hub hub(dir.path + "/bus");
    auto good = can::connectHub(hub.path());
    ASSERT_TRUE(good);
    // A plain socket in place of connectHub, so that the test can write bytes that form no valid
    // record.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, hub.path().c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_TRUE(waitFor([&] { return hub.clientCount() == 2; }));
    std::array<uint8_t, can::wire::kRecordSize> junk;
    junk.fill(0xFF);
    ASSERT_EQ(write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    EXPECT_TRUE(waitFor([&] { return hub.clientCount() == 1; }));
    // Closed only after the count fell to 1, so it was the hub that dropped the client and not the
    // client that left.
    close(fd);
    auto local = hub.bus().attach();
    good->send(can::makeFrame(2, {}));
    EXPECT_TRUE(local->receive(5s));
}

// Frames cross from another process in order and none is lost, both at the pace of a 1 Mbit/s bus
// and as fast as the sender can write.
TEST(CanHub, FramesFromAnotherProcessArriveInOrderWithoutLoss) {
    struct Case {
        bool timing;
        uint32_t count;
    };
    // A paced frame with 4 data bytes has 47 + 32 = 79 bits, so 3000 of them take about 0.24 s;
    // without pacing 20000 frames press on the queues instead.
    for (const Case c : {Case{true, 3000}, Case{false, 20000}}) {
        TempDir dir;
        can::Hub hub(dir.path + "/bus", {.bitRate = 1'000'000, .modelTiming = c.timing});
        // Attached before the peer starts, otherwise the first frames could pass before anyone
        // listens.
        auto local = hub.bus().attach();
        Peer peer(hub.path(), {"send", std::to_string(c.count), "0x321"});
        uint32_t next = 0;
        while (next < c.count) {
            auto f = local->receive(10s);
            ASSERT_TRUE(f) << "lost after " << next;
            // Comparing with the exact next number catches loss, repetition and swapping alike.
            ASSERT_EQ(seqOf(*f), next);
            ++next;
        }
        EXPECT_EQ(peer.wait(), 0);
        EXPECT_FALSE(local->takeOverrun());
    }
}

TEST(CanHub, FramesToAnotherProcessArriveInOrderWithoutLoss) {
    TempDir dir;
    can::Hub hub(dir.path + "/bus", {.bitRate = 1'000'000, .modelTiming = true});
    auto local = hub.bus().attach();
    Peer peer(hub.path(), {"expect", "3000", "0x222", "10000"});
    // Frames sent before the peer is on the bus would not reach it, and its count would never be
    // complete.
    ASSERT_TRUE(waitFor([&] { return hub.clientCount() == 1; }));
    for (uint32_t i = 0; i < 3000; ++i) local->send(numbered(0x222, i));
    // The receiving side is checked inside the peer, so its exit status is the result of this
    // test.
    EXPECT_EQ(peer.wait(), 0);
}

TEST(CanOpenChannel, EnvironmentChoosesTheBus) {
    TempDir dir;
    // A value inherited from the shell would send the first two channels to a hub.
    unsetenv(can::kHubEnvironment);
    auto a = can::openChannel(), b = can::openChannel();
    a->send(can::makeFrame(5, {}));
    EXPECT_TRUE(b->receive(1s)) << "without KOA_CAN_HUB both are on the process bus";

    const std::string path = dir.path + "/hub";
    setenv(can::kHubEnvironment, path.c_str(), 1);
    auto first = can::openChannel();  // starts the hub in this process
    ASSERT_TRUE(first);
    auto other = can::connectHub(path);  // as another process would
    ASSERT_TRUE(other);
    other->send(can::makeFrame(6, {}));
    EXPECT_TRUE(first->receive(5s));

    // The folder does not exist, so no socket can be made there. The failure comes back as an
    // empty channel and a text naming the path, not as an exception.
    setenv(can::kHubEnvironment, (dir.path + "/missing/hub").c_str(), 1);
    std::string error;
    EXPECT_FALSE(can::openChannel(&error));
    EXPECT_NE(error.find("missing/hub"), std::string::npos);
    // Left set, it would send channels opened later in this process to the missing path.
    unsetenv(can::kHubEnvironment);
}

}  // namespace
