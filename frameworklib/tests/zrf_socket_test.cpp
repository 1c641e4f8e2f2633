#include "frameworklib/net/zrf_socket.h"

#include <gtest/gtest.h>

#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "frameworklib/tests/net_fixture.h"
#include "oslayer/time/clock.h"

using namespace net_test;

namespace {

// A server whose clones echo every byte until the peer closes; counts the connections it served.
class EchoServer : public ZRFsocket {
  public:
    explicit EchoServer(std::atomic<int>* served) : served_(served) {}
    ~EchoServer() override { StopListening(); }
    std::unique_ptr<ZRFclonable> Clone() const override { return std::make_unique<EchoServer>(*this); }
    void OnConnection() override {
        served_->fetch_add(1);
        uint8_t b[256];
        for (int n; (n = Receive(b, sizeof b, false)) > 0;) Send(b, static_cast<uint32_t>(n));
    }

  private:
    std::atomic<int>* served_;
};

// A connected pair: our socket as the client of a raw peer.
struct ClientPair {
    RawPeer peer;
    ZRFsocket socket;
    ClientPair() {
        EXPECT_TRUE(socket.Connect("pair", "127.0.0.1", peer.port(), 3, false));
        EXPECT_TRUE(peer.Accept());
    }
};

TEST(ZRFsocket, ServerClonesAHandlerPerConnectionAndLogsIt) {
    std::atomic<int> served{0};
    EchoServer server(&served);
    const uint32_t mark = GetLog()->Posted();
    ASSERT_TRUE(server.Listen("echo-test", 0, true, true));
    const uint16_t port = server.LocalPort();
    ASSERT_NE(port, 0);

    ZRFsocket a, b;
    ASSERT_TRUE(a.Connect("a", "127.0.0.1", port, 3, false));
    ASSERT_TRUE(b.Connect("b", "127.0.0.1", port, 3, false));
    EXPECT_EQ(a.Send("hello", 0), 5);  // length 0: the text without its terminator
    EXPECT_EQ(b.Send("bye!", 4), 4);
    char got[8] = {};
    EXPECT_EQ(b.Receive(got, 4, true), 4);
    EXPECT_STREQ(got, "bye!");
    std::memset(got, 0, sizeof got);
    EXPECT_EQ(a.Receive(got, 5, true), 5);
    EXPECT_STREQ(got, "hello");
    EXPECT_TRUE(waitFor([&] { return served == 2; }));

    a.Disconnect();
    b.Disconnect();
    EXPECT_FALSE(a.IsConnected());
    server.StopListening();
    const auto lines = logLinesSince(mark, server.logSource);
    EXPECT_EQ(countLines(lines, "waiting connection..."), 1);
    EXPECT_EQ(countLines(lines, "connection accepted  from 127.0.0.1"), 2);
}

// Connections that come and go one after the other while another stays open: each is served on its
// own thread, the ended ones are cleared away, and stopping ends the one still open.
TEST(ZRFsocket, ShortConnectionsComeAndGoBesideALongOne) {
    std::atomic<int> served{0};
    EchoServer server(&served);
    ASSERT_TRUE(server.Listen("churn", 0, true, false));
    const uint16_t port = server.LocalPort();
    ZRFsocket longOne;
    ASSERT_TRUE(longOne.Connect("long", "127.0.0.1", port, 3, false));
    longOne.SetReceiveTimeout(5000);
    constexpr int kShort = 40;
    for (int i = 0; i < kShort; ++i) {
        ZRFsocket brief;
        ASSERT_TRUE(brief.Connect("brief", "127.0.0.1", port, 3, false));
        brief.SetReceiveTimeout(5000);
        const uint8_t sent = static_cast<uint8_t>(i);
        uint8_t back = 0xFF;
        ASSERT_EQ(brief.Send(&sent, 1), 1);
        ASSERT_EQ(brief.Receive(&back, 1, true), 1);
        EXPECT_EQ(back, sent);
        brief.Disconnect();
    }
    uint8_t x = 42;
    ASSERT_EQ(longOne.Send(&x, 1), 1);
    x = 0;
    ASSERT_EQ(longOne.Receive(&x, 1, true), 1);
    EXPECT_EQ(x, 42);
    EXPECT_EQ(served, kShort + 1);
    server.StopListening();  // ends the long connection's thread and waits for it
    EXPECT_EQ(longOne.Receive(&x, 1, true), -1);
}

// Clients on threads of their own open short connections all at once, twice with a pause between (the
// connection threads of the first burst are idle then): each connection is served once, on a thread of
// the pool, and answered with its own byte.
TEST(ZRFsocket, BurstsOfConnectionsFromManyClientsAreEachServedOnce) {
    std::atomic<int> served{0};
    EchoServer server(&served);
    server.SetConnectionThreads(4, std::chrono::milliseconds(60000));
    // A queue for every client's connection at once: no connection attempt is dropped and made again.
    ASSERT_TRUE(server.Listen("burst", 0, true, false, 64));
    const uint16_t port = server.LocalPort();
    constexpr int kClients = 8;
    constexpr int kEach = 25;
    std::atomic<int> answered{0};
    const auto burst = [&] {
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&, c] {
                for (int i = 0; i < kEach; ++i) {
                    ZRFsocket client;
                    if (!client.Connect("client", "127.0.0.1", port, 3, false)) continue;
                    client.SetReceiveTimeout(60000);
                    const uint8_t sent = static_cast<uint8_t>(c * kEach + i);
                    uint8_t back = 0;
                    if (client.Send(&sent, 1) == 1 && client.Receive(&back, 1, true) == 1 && back == sent)
                        answered.fetch_add(1);
                    client.Disconnect();
                }
            });
        }
        for (auto& t : clients) t.join();
    };
    burst();
    EXPECT_EQ(answered, kClients * kEach);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    burst();
    EXPECT_EQ(answered, 2 * kClients * kEach);
    EXPECT_TRUE(waitFor([&] { return served == 2 * kClients * kEach; }));
    server.StopListening();
}

// A server whose clones note the options their socket came with, and the peer address.
class OptionsProbe : public ZRFsocket {
  public:
    struct Seen {
        std::mutex mutex;
        bool done = false;
        int noDelay = -1;
        timeval receive{};
        timeval send{};
        sockaddr_in peer{};
    };
    explicit OptionsProbe(Seen* seen) : seen_(seen) {}
    ~OptionsProbe() override { StopListening(); }
    std::unique_ptr<ZRFclonable> Clone() const override { return std::make_unique<OptionsProbe>(*this); }
    void OnConnection() override {
        std::lock_guard lock(seen_->mutex);
        const int fd = sock.load();
        socklen_t size = sizeof seen_->noDelay;
        ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &seen_->noDelay, &size);
        size = sizeof(timeval);
        ::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &seen_->receive, &size);
        size = sizeof(timeval);
        ::getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &seen_->send, &size);
        seen_->peer = PeerAddress();
        seen_->done = true;
    }

  private:
    Seen* seen_;
};

// The options set for accepted connections are on each connection's socket from its start, and the
// clone knows the address it was accepted from.
TEST(ZRFsocket, AcceptedConnectionsBeginWithTheirOptionsAndKnowTheirPeer) {
    OptionsProbe::Seen seen;
    OptionsProbe server(&seen);
    server.SetAcceptedOptions({.noDelay = true, .receiveTimeoutMs = 1500, .sendTimeoutMs = 2500});
    ASSERT_TRUE(server.Listen("options", 0, true, false));
    ZRFsocket client;
    ASSERT_TRUE(client.Connect("client", "127.0.0.1", server.LocalPort(), 3, false));
    sockaddr_in local{};
    socklen_t size = sizeof local;
    ASSERT_EQ(::getsockname(client.sock.load(), reinterpret_cast<sockaddr*>(&local), &size), 0);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(seen.mutex);
        return seen.done;
    }));
    std::lock_guard lock(seen.mutex);
    EXPECT_NE(seen.noDelay, 0);
    EXPECT_EQ(seen.receive.tv_sec, 1);
    EXPECT_EQ(seen.receive.tv_usec, 500000);
    EXPECT_EQ(seen.send.tv_sec, 2);
    EXPECT_EQ(seen.send.tv_usec, 500000);
    EXPECT_EQ(seen.peer.sin_family, AF_INET);
    EXPECT_EQ(seen.peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(seen.peer.sin_port, local.sin_port);
}

TEST(ZRFsocket, WithoutThreadPerConnectionTheNextConnectionWaitsInTheBacklog) {
    std::atomic<int> served{0};
    EchoServer server(&served);
    ASSERT_TRUE(server.Listen("serial", 0, false, false));
    ZRFsocket a, b;
    ASSERT_TRUE(a.Connect("a", "127.0.0.1", server.LocalPort(), 3, false));
    ASSERT_TRUE(b.Connect("b", "127.0.0.1", server.LocalPort(), 3, false));
    uint8_t x = 7;
    ASSERT_EQ(a.Send(&x, 1), 1);
    ASSERT_EQ(a.Receive(&x, 1, true), 1);
    ASSERT_EQ(b.Send(&x, 1), 1);
    EXPECT_EQ(served, 1);  // b waits while a is served
    a.Disconnect();
    b.SetReceiveTimeout(5000);
    EXPECT_EQ(b.Receive(&x, 1, true), 1);
    EXPECT_EQ(served, 2);
}

TEST(ZRFsocket, StoppingEndsTheConnectionServedOnTheAcceptThread) {
    std::atomic<int> served{0};
    EchoServer server(&served);
    ASSERT_TRUE(server.Listen("serial", 0, false, false));
    ZRFsocket a;
    ASSERT_TRUE(a.Connect("a", "127.0.0.1", server.LocalPort(), 3, false));
    uint8_t x = 7;
    ASSERT_EQ(a.Send(&x, 1), 1);
    ASSERT_EQ(a.Receive(&x, 1, true), 1);
    server.StopListening();  // returns although the connection is still open on the client's side
    a.SetReceiveTimeout(5000);
    EXPECT_EQ(a.Receive(&x, 1, true), -1);
}

TEST(ZRFsocket, ListenOnAPortInUseFails) {
    std::atomic<int> served{0};
    EchoServer first(&served), second(&served);
    ASSERT_TRUE(first.Listen("first", 0, true, false));
    const uint32_t mark = GetLog()->Posted();
    EXPECT_FALSE(second.Listen("second-listener", first.LocalPort(), true, true));
    EXPECT_EQ(second.sock.load(), -1);
    const auto lines = logLinesSince(mark, second.logSource);
    EXPECT_EQ(countLines(lines, "bind() failed"), 1);
    EXPECT_EQ(countLines(lines, "waiting connection..."), 0);  // no accept thread
}

TEST(ZRFsocket, ConnectWithTimeOutGivesUpWithOneFailureLine) {
    os::TestClock clock;  // every pause moves simulated time on
    ZRFsocket s;
    s.SetClock(clock);
    const uint16_t port = freePort();
    const uint32_t mark = GetLog()->Posted();
    EXPECT_FALSE(s.Connect("connect-fail", "127.0.0.1", port, 3, true));
    EXPECT_FALSE(s.IsConnected());
    const auto lines = logLinesSince(mark, s.logSource);
    ASSERT_EQ(countLines(lines, "connect 127.0.0.1:"), 1);
    EXPECT_EQ(lines.back(), "connect 127.0.0.1:" + std::to_string(port) + " failed error code 10061");
    EXPECT_GE(countLines(lines, "connecting to 127.0.0.1:" + std::to_string(port) + " (elapsed time "), 1);
}

TEST(ZRFsocket, ConnectWithoutTimeOutKeepsTryingUntilThePeerListens) {
    const uint16_t port = freePort();
    ZRFsocket client;
    std::atomic<bool> done{false};
    bool result = false;
    std::thread t([&] {
        result = client.Connect("late", "127.0.0.1", port, 0, false);
        done = true;
    });
    std::this_thread::sleep_for(100ms);  // let some attempts fail first
    EXPECT_FALSE(done);
    std::atomic<int> served{0};
    EchoServer server(&served);
    ASSERT_TRUE(server.Listen("late-server", port, true, false));
    EXPECT_TRUE(waitFor([&] { return done.load(); }, 10000ms));
    t.join();
    EXPECT_TRUE(result);
}

TEST(ZRFsocket, AbortEndsAConnectWithoutTimeOut) {
    ZRFsocket client;
    std::thread t([&] { EXPECT_FALSE(client.Connect("aborted", "127.0.0.1", freePort(), 0, false)); });
    std::this_thread::sleep_for(50ms);
    client.Abort();
    t.join();
}

TEST(ZRFsocket, ReceiveWaitsForAllOrReturnsTheFirstPiece) {
    for (const bool buffered : {false, true}) {
        for (const bool waitAll : {true, false}) {
            SCOPED_TRACE(testing::Message() << "buffered " << buffered << " waitAll " << waitAll);
            ClientPair pair;
            if (buffered) pair.socket.SetReceiveBuffer(64);
            std::vector<uint8_t> bytes(24);
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
            ASSERT_TRUE(pair.peer.Send(bytes.data(), 10));
            // The receive buffer always waits for the whole length. Otherwise the rest is sent only
            // once the first piece has been returned, whatever the load of the machine.
            const bool whole = waitAll || buffered;
            std::thread later;
            if (whole) later = std::thread([&] { pair.peer.Send(bytes.data() + 10, 14); });
            uint8_t got[24] = {};
            const int n = pair.socket.Receive(got, 24, waitAll);
            if (later.joinable()) later.join();
            ASSERT_EQ(n, whole ? 24 : 10);
            EXPECT_EQ(std::memcmp(got, bytes.data(), static_cast<size_t>(n)), 0);
        }
    }
}

TEST(ZRFsocket, ReceiveReportsCloseAndTimeOut) {
    ClientPair pair;
    pair.socket.logSource = RegisterLogSource(GetLog(), "recv-test");
    pair.socket.SetReceiveTimeout(50);
    uint8_t b[4];
    EXPECT_EQ(pair.socket.Receive(b, 4, true), 0);  // time-out
    const uint32_t mark = GetLog()->Posted();
    pair.peer.Close();
    EXPECT_EQ(pair.socket.Receive(b, 4, true), -1);
    EXPECT_EQ(countLines(logLinesSince(mark, pair.socket.logSource), "error code"), 0);
}

TEST(ZRFsocket, DoubleBufferingSendsWholeBuffersAndFlushes) {
    ClientPair pair;
    pair.socket.EnableDoubleBuffer(1024);
    std::vector<uint8_t> message(400);
    for (int i = 0; i < 3; ++i) {
        std::fill(message.begin(), message.end(), static_cast<uint8_t>('a' + i));
        ASSERT_EQ(pair.socket.Send(message.data(), 400), 400);
        if (i == 1) {
            EXPECT_EQ(pair.peer.Available(), 0u);  // both still in the buffer
        }
    }
    const auto first = pair.peer.Receive(800);  // the third send started the 800 bytes before it
    ASSERT_EQ(first.size(), 800u);
    EXPECT_EQ(first[0], 'a');
    EXPECT_EQ(first[799], 'b');
    EXPECT_EQ(pair.socket.Send(nullptr, 0), 0);  // flush
    const auto rest = pair.peer.Receive(400);
    ASSERT_EQ(rest.size(), 400u);
    EXPECT_EQ(rest[0], 'c');
}

TEST(ZRFsocket, MessageLargerThanTheDoubleBufferGoesDirectlyAfterTheBufferedOnes) {
    ClientPair pair;
    pair.socket.EnableDoubleBuffer(64);
    ASSERT_EQ(pair.socket.Send("head", 4), 4);
    std::vector<uint8_t> big(5000, 'x');
    ASSERT_EQ(pair.socket.Send(big.data(), 5000), 5000);
    ASSERT_EQ(pair.socket.Send("tail", 4), 4);
    pair.socket.Disconnect();  // sends what the buffer still holds
    const auto got = pair.peer.Receive(5008);
    ASSERT_EQ(got.size(), 5008u);
    EXPECT_EQ(std::string(got.begin(), got.begin() + 4), "head");
    EXPECT_EQ(got[4], 'x');
    EXPECT_EQ(got[5003], 'x');
    EXPECT_EQ(std::string(got.end() - 4, got.end()), "tail");
}

// A header and a body sent together reach the peer as the header's bytes followed by the body's,
// straight or through double buffers smaller or larger than the body, between other sends.
TEST(ZRFsocket, AHeaderAndABodyArriveInOrderBetweenOtherSends) {
    const std::string head = "HEAD:";
    std::vector<uint8_t> body(3000);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 13 + 5);
    std::vector<uint8_t> expected{'<'};
    expected.insert(expected.end(), head.begin(), head.end());
    expected.insert(expected.end(), body.begin(), body.end());
    expected.push_back('>');
    for (const uint32_t doubleBuffer : {0u, 64u, 8192u}) {
        SCOPED_TRACE(doubleBuffer);
        ClientPair pair;
        pair.socket.EnableDoubleBuffer(doubleBuffer);
        ASSERT_EQ(pair.socket.Send("<", 1), 1);
        const std::span<const uint8_t> headBytes(reinterpret_cast<const uint8_t*>(head.data()), head.size());
        EXPECT_EQ(pair.socket.Send(headBytes, body), int(head.size() + body.size()));
        ASSERT_EQ(pair.socket.Send(">", 1), 1);
        pair.socket.Disconnect();  // sends what the buffers still hold
        EXPECT_EQ(pair.peer.Receive(expected.size()), expected);
    }
}

TEST(ZRFsocket, SendValueSendsLittleEndianBytes) {
    ClientPair pair;
    EXPECT_EQ(pair.socket.SendValue(0x00434241, 0), 3);  // up to the first zero byte
    EXPECT_EQ(pair.socket.SendValue(0x11223344, 2), 2);
    EXPECT_EQ(pair.peer.Receive(5), (std::vector<uint8_t>{'A', 'B', 'C', 0x44, 0x33}));
}

TEST(ZRFsocket, SendOnAClosedConnectionFails) {
    ClientPair pair;
    pair.peer.Close();
    std::vector<uint8_t> big(1 << 16, 1);
    int result = 0;
    for (int i = 0; i < 50 && result >= 0; ++i) result = pair.socket.Send(big.data(), big.size());
    EXPECT_EQ(result, -1);
}

// A datagram server whose clone answers every datagram with its reverse.
class ReverseUdp : public ZRFsocket {
  public:
    ~ReverseUdp() override { StopListening(); }
    std::unique_ptr<ZRFclonable> Clone() const override { return std::make_unique<ReverseUdp>(*this); }
    void OnConnection() override {
        sockaddr_in from{};
        char b[64];
        for (int n; (n = ReceiveFrom(from, b, sizeof b)) > 0;) {
            std::reverse(b, b + n);
            SendTo(from, b, static_cast<uint32_t>(n));
        }
    }
};

TEST(ZRFsocket, UdpCloneServesDatagrams) {
    ReverseUdp server;
    const uint16_t port = freePort();
    ASSERT_TRUE(server.OpenUdp("udp-test", port, true));
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const auto to = loopback(port);
    ::sendto(fd, "abc", 3, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char got[8] = {};
    EXPECT_EQ(::recv(fd, got, sizeof got, 0), 3);
    EXPECT_STREQ(got, "cba");
    ::close(fd);
    server.StopListening();
}

}  // namespace
