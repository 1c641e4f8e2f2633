// TCP streams on loopback with reads timed on a test clock, and the neighbour-table look-up.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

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

// Two pieces sent through a system call that takes part of what it is offered, is interrupted, runs
// out of time or fails: each call is offered all that is left, and what went out is the pieces' bytes
// in order, no byte twice or missing.
TEST(NetSendAll, PartialAndInterruptedSendsContinueWhereTheyStopped) {
    using os::net::IoStatus;
    struct Step {
        ssize_t take;  // the bytes the call takes at most; -1: it fails with `error`
        int error = 0;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        IoStatus status;
        size_t transferred;
    };
    std::vector<uint8_t> head(12), body(100);
    for (size_t i = 0; i < head.size(); ++i) head[i] = uint8_t(0xA0 + i);
    for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i * 7 + 1);
    std::vector<uint8_t> whole(head);
    whole.insert(whole.end(), body.begin(), body.end());
    const Case cases[] = {
        {"all at once", {{500}}, IoStatus::Ok, 112},
        {"part of the head, then the rest", {{5}, {500}}, IoStatus::Ok, 112},
        {"the head exactly, then the body in parts", {{12}, {30}, {1}, {500}}, IoStatus::Ok, 112},
        {"a part that ends inside the body", {{20}, {91}, {1}}, IoStatus::Ok, 112},
        {"interrupted calls are repeated", {{-1, EINTR}, {7}, {-1, EINTR}, {500}}, IoStatus::Ok, 112},
        {"the send time-out ends it", {{40}, {-1, EAGAIN}}, IoStatus::Timeout, 40},
        {"a failure ends it", {{3}, {-1, EPIPE}}, IoStatus::Error, 3},
        {"a call that takes nothing ends it", {{0}}, IoStatus::Error, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> wire;
        size_t calls = 0;
        const auto send = [&](const msghdr& message) -> ssize_t {
            if (calls == c.steps.size()) {
                ADD_FAILURE() << "more calls than steps";
                errno = EIO;
                return -1;
            }
            const Step step = c.steps[calls++];
            size_t offered = 0;
            for (size_t i = 0; i < message.msg_iovlen; ++i) offered += message.msg_iov[i].iov_len;
            EXPECT_EQ(offered, whole.size() - wire.size()) << "call " << calls;
            if (step.take < 0) {
                errno = step.error;
                return -1;
            }
            size_t left = std::min(size_t(step.take), offered);
            for (size_t i = 0; i < message.msg_iovlen && left > 0; ++i) {
                const auto* bytes = static_cast<const uint8_t*>(message.msg_iov[i].iov_base);
                const size_t n = std::min(left, message.msg_iov[i].iov_len);
                wire.insert(wire.end(), bytes, bytes + n);
                left -= n;
            }
            return ssize_t(std::min(size_t(step.take), offered));
        };
        std::array<iovec, 2> pieces{iovec{head.data(), head.size()}, iovec{body.data(), body.size()}};
        const os::net::IoResult result = os::net::sendAllWith(pieces, send);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.transferred, c.transferred);
        EXPECT_EQ(calls, c.steps.size());
        EXPECT_EQ(wire, std::vector<uint8_t>(whole.begin(), whole.begin() + ptrdiff_t(c.transferred)));
    }
}

// On a real connection: a head and a large body reach a reader that takes small pieces byte for byte;
// a reader that stops reading ends the send with the send time-out, part of it sent.
TEST(NetSendAll, PiecesArriveWholeAndAStalledReaderEndsTheSendOnItsTimeOut) {
    Pair p;
    ASSERT_TRUE(p.server.valid());
    p.server.setSendBuffer(4096);
    std::vector<uint8_t> head{0x32, 1, 2, 3}, body(300000);
    for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i * 31 + i / 256);
    std::vector<uint8_t> received;
    std::thread reader([&] {
        std::array<uint8_t, 7> piece{};
        while (received.size() < head.size() + body.size()) {
            const ssize_t n = ::recv(p.client.fd(), piece.data(), piece.size(), 0);
            if (n <= 0) return;
            received.insert(received.end(), piece.begin(), piece.begin() + n);
        }
    });
    std::array<iovec, 2> pieces{iovec{head.data(), head.size()}, iovec{body.data(), body.size()}};
    const os::net::IoResult sent = os::net::sendAll(p.server.fd(), pieces);
    if (!sent.ok()) p.client.shutdown();  // ends the reader's wait for the rest
    reader.join();
    EXPECT_TRUE(sent.ok());
    EXPECT_EQ(sent.transferred, head.size() + body.size());
    std::vector<uint8_t> whole(head);
    whole.insert(whole.end(), body.begin(), body.end());
    EXPECT_TRUE(received == whole) << received.size() << " bytes received";

    // Nobody reads now: the socket's buffers fill and the send gives up on its time-out.
    p.server.setSendTimeout(50ms);
    std::vector<uint8_t> flood(64 << 20);
    iovec floodPiece{flood.data(), flood.size()};
    const os::net::IoResult stalled = os::net::sendAll(p.server.fd(), {&floodPiece, 1});
    EXPECT_EQ(stalled.status, os::net::IoStatus::Timeout);
    EXPECT_GT(stalled.transferred, 0u);
    EXPECT_LT(stalled.transferred, flood.size());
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
