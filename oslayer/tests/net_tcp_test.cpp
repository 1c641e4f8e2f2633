// TCP streams on loopback with reads timed on a test clock, and the neighbour-table look-up.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "oslayer/net/arp.h"
#include "oslayer/net/tcp.h"

using namespace std::chrono_literals;

namespace {

struct Pair {
    os::net::TcpListener listener = os::net::TcpListener::listen("127.0.0.1", 0);
    os::net::TcpStream client = os::net::TcpStream::connect("127.0.0.1", listener.port(), 2s);
    os::net::TcpStream server = listener.accept(2s);
};

TEST(NetTcp, ReadsEndOnDataTimeOutCloseOrShutdown) {
    Pair p;
    ASSERT_TRUE(p.client.valid());
    ASSERT_TRUE(p.server.valid());
    os::TestClock clock(false);

    const uint8_t hello[] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(p.client.writeAll(hello).ok());
    std::array<uint8_t, 5> in{};
    ASSERT_TRUE(p.server.readExact(in, clock, 750ms).ok());
    EXPECT_EQ(in, (std::array<uint8_t, 5>{1, 2, 3, 4, 5}));

    // The time-out runs on the clock: moved past it by hand, the read gives up. The clock moves
    // once the read has taken its start time from it, so that the time-out counts from before.
    std::thread mover([&, before = clock.reads()] {
        while (clock.reads() == before) std::this_thread::sleep_for(1ms);
        clock.advance(751ms);
    });
    EXPECT_EQ(p.server.readExact(in, clock, 750ms).status, os::net::IoStatus::Timeout);
    mover.join();

    // Without a time-out, shutdown from another thread ends the wait.
    std::thread stopper([&] {
        std::this_thread::sleep_for(30ms);
        p.server.shutdown();
    });
    EXPECT_EQ(p.server.readExact(in, clock, std::nullopt).status, os::net::IoStatus::Closed);
    stopper.join();

    p.client.close();
    Pair q;
    q.client.writeAll(std::span(hello).first(2));
    q.client.close();
    EXPECT_EQ(q.server.readExact(in, clock, std::nullopt).status, os::net::IoStatus::Closed);
}

TEST(NetTcp, AReceiveTimeOutSetLaterEndsAReadAlreadyWaiting) {
    Pair p;
    os::TestClock clock(false);
    std::array<uint8_t, 2> in{};
    std::atomic<int> status{-1};
    std::thread reader([&] { status = static_cast<int>(p.server.readExact(in, clock).status); });
    std::this_thread::sleep_for(30ms);
    p.server.setReceiveTimeout(750ms);
    clock.advance(100ms);
    const uint8_t one = 1;
    p.client.writeAll({&one, 1});  // progress: the time-out counts from here
    std::this_thread::sleep_for(30ms);
    clock.advance(700ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(status.load(), -1);
    for (int i = 0; i < 100 && status.load() == -1; ++i) {
        clock.advance(100ms);
        std::this_thread::sleep_for(10ms);
    }
    reader.join();
    EXPECT_EQ(status.load(), static_cast<int>(os::net::IoStatus::Timeout));
}

// A reserved port refuses connections and cannot be taken by another socket until it listens.
TEST(NetTcp, ConnectFailuresReportTheirErrorAndAReservedPortListensLater) {
    auto reserved = os::net::TcpListener::reserve("127.0.0.1", 0);
    ASSERT_TRUE(reserved.valid());
    EXPECT_FALSE(reserved.listening());
    const uint16_t port = reserved.port();
    int error = 0;
    EXPECT_FALSE(os::net::TcpStream::connect("127.0.0.1", port, 1s, &error).valid());
    EXPECT_EQ(error, ECONNREFUSED);
    EXPECT_FALSE(reserved.accept(10ms).valid());
    EXPECT_FALSE(os::net::TcpListener::listen("127.0.0.1", port, &error).valid());
    EXPECT_EQ(error, EADDRINUSE);
    EXPECT_FALSE(os::net::TcpStream::connect("not an address", port, 1s, &error).valid());
    EXPECT_EQ(error, EINVAL);

    ASSERT_TRUE(reserved.startListening());
    auto client = os::net::TcpStream::connect("127.0.0.1", port, 2s);
    EXPECT_TRUE(client.valid());
    EXPECT_TRUE(reserved.accept(2s).valid());
    EXPECT_FALSE(reserved.accept(10ms).valid());
}

TEST(NetArp, FindsCompleteEntriesOnly) {
    const char* table =
        "IP address       HW type     Flags       HW address            Mask     Device\n"
        "2.1.1.5          0x1         0x2         00:1b:21:aa:bb:0c     *        eth1\n"
        "2.1.1.4          0x1         0x0         00:00:00:00:00:00     *        eth1\n"
        "2.1.1.6          0x1         0x2         garbage               *        eth1\n";
    const auto found = os::net::findNeighbour(table, "2.1.1.5");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (os::net::HardwareAddress{0x00, 0x1b, 0x21, 0xaa, 0xbb, 0x0c}));
    EXPECT_FALSE(os::net::findNeighbour(table, "2.1.1.4"));  // incomplete
    EXPECT_FALSE(os::net::findNeighbour(table, "2.1.1.6"));
    EXPECT_FALSE(os::net::findNeighbour(table, "2.1.1.55"));
    EXPECT_FALSE(os::net::findNeighbour("", "2.1.1.5"));
}

}  // namespace
