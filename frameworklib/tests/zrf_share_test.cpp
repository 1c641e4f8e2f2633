#include "frameworklib/net/zrf_share.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/net/share_panel.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/net_fixture.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/ui/message_queue.h"

using namespace net_test;
using namespace share;

namespace {

// An application that keeps the errors raised to it.
class ErrorApp : public ZRFapp {
  public:
    ErrorApp() {
        errors.RegisterError(904, "$m|Queue Overrun!", 0);
        errors.RegisterError(905, 1, "$m|Connection Lost!", 0);
    }
    bool SetError(ErrorRecord* record) override {
        std::lock_guard lock(mutex);
        raised.push_back({record->code, record->sub1, record->text});
        return false;
    }
    struct Raised {
        int32_t code, sub1;
        std::string text;
    };
    std::vector<Raised> Errors(int32_t code) {
        std::lock_guard lock(mutex);
        std::vector<Raised> out;
        for (const auto& r : raised)
            if (r.code == code) out.push_back(r);
        return out;
    }
    std::mutex mutex;
    std::vector<Raised> raised;
};

// Items every test may offer; offered once per process, since the lists never shrink.
struct Offered {
    ZRFvar<int> speed;    // writable by peers
    ZRFvar<double> temp;  // read-only for peers
    ZRFvar<short> level;  // read-only
    ZRFparm gain{"", 0.0, 1.5, 10.0, static_cast<double*>(nullptr), 9001, "%.2f"};
    ZRFparm mode{"", "auto", 0, "%s", nullptr};
    Offered() {
        ZRFshare::ShareVar("Test.Speed", speed, true);
        ZRFshare::ShareVar("Test.Temp", temp, false);
        ZRFshare::ShareVar("Test.Level", level, false);
        ZRFshare::ShareParm("Test.Gain", gain, true);
        ZRFshare::ShareParm("Test.Mode", mode, false);
        ZRFshare::ShareCommand("Test.Start", 241);
    }
};

Offered& offeredItems() {
    static Offered* items = new Offered;
    return *items;
}

// The limit of a wait for something a peer link delivers. A link is several threads and, in the two-process
// test, two processes; on a loaded machine one step can take seconds. The limit is normally never reached.
constexpr auto kLinkLimit = 30000ms;

// A share server on a loopback port of its own, reached through the port override.
class ShareTest : public ::testing::Test {
  protected:
    static constexpr int32_t kNode = 1;
    void SetUp() override {
        offeredItems();
        port_ = freePort();
        setenv("KOA_NET_PORT_OFFSET", std::to_string(int(port_) - ZRFshare::NodePort(kNode)).c_str(), 1);
        os::ui::mainPanelQueue().open();
    }
    void TearDown() override {
        server_.Stop();
        os::ui::mainPanelQueue().close();
        unsetenv("KOA_NET_PORT_OFFSET");
    }
    void StartServer() { ASSERT_TRUE(ShareServerStart(server_, kNode)); }

    // Whether the main panel receives UiCommandMessage (code, argument) within the limit; other messages
    // before it are passed over.
    static bool PanelReceives(int64_t code, int64_t argument, std::chrono::milliseconds limit = kLinkLimit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const auto m = NextCommand(100ms);
            if (m && m->first == code && m->second == argument) return true;
        }
        return false;
    }

    // The next UiCommandMessage posted to the main panel, if any arrives within the limit.
    static std::optional<std::pair<int64_t, int64_t>> NextCommand(std::chrono::milliseconds limit = 5000ms) {
        auto m = os::ui::mainPanelQueue().get(limit);
        if (!m || m->id != os::ui::UiCommandMessage) return std::nullopt;
        return std::make_pair(static_cast<int64_t>(m->wParam), m->lParam);
    }

    ErrorApp app_;
    ZRFshare server_;
    uint16_t port_ = 0;
};

// A raw peer speaking the protocol byte by byte.
struct WirePeer : RawPeer {
    bool SendMessage(Header h, const std::vector<uint8_t>& payload = {}) {
        const auto bytes = encodeHeader(h);
        return Send(bytes.data(), bytes.size()) && (payload.empty() || Send(payload));
    }
    bool SendRequest(uint8_t type, uint64_t handle, const Request& r) {
        Header h;
        h.type = type;
        h.handleA = handle;
        return SendMessage(h, encodeRequest(r));
    }
    // The next message, or a header of type 0xFF when none arrives in time.
    Message Next() {
        Message m;
        m.header.type = 0xFF;
        const auto h = Receive(kHeaderSize);
        if (h.size() != kHeaderSize) return m;
        m.header = decodeHeader(h.data());
        m.payload = Receive(payloadLength(m.header));
        return m;
    }
};

TEST(ZRFvarTest, TypeCodesAndSizes) {
    ZRFvar<int> i;
    ZRFvar<float> f;
    ZRFvar<double> d;
    ZRFvar<bool> b;
    ZRFvar<unsigned char> u;
    ZRFvar<short> s;
    ZRFvar<int64_t> l;
    ZRFvar<uint64_t> ul;
    ZRFvar<long long> ll;
    const std::vector<std::pair<ZRFshvar*, std::pair<int, int>>> table = {
        {&i, {6, 4}}, {&f, {12, 4}}, {&d, {13, 8}},  {&b, {1, 1}},  {&u, {3, 1}},
        {&s, {4, 2}}, {&l, {10, 8}}, {&ul, {11, 8}}, {&ll, {10, 8}}};
    for (const auto& [v, expected] : table) {
        EXPECT_EQ(v->typeCode, expected.first);
        EXPECT_EQ(v->size, expected.second);
        EXPECT_FALSE(v->shared);
        EXPECT_FALSE(v->peerWritable);
    }
}

TEST(ShareWireTest, ParameterUpdateTextTakesAtMostHundredBytes) {
    const auto bytes = [](std::string text) { return std::vector<uint8_t>(text.begin(), text.end()); };
    const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
        {bytes(std::string("12.5") + '\0' + std::string(95, 'x')), "12.5"},  // the usual 100 bytes
        {bytes("abc"), "abc"},                                               // shorter, unterminated
        {bytes(std::string(300, '7')), std::string(100, '7')},               // longer: the first 100
        {{}, ""},
    };
    for (const auto& [payload, text] : cases) EXPECT_EQ(parUpdateText(payload), text) << payload.size();
}

TEST(ZRFvarTest, RegisterResetsAndListsAgain) {
    ZRFvar<int> v;
    v.Register("Test.Twice", false);
    v = 5;
    v.Register("Test.Twice", true);
    EXPECT_EQ(v.Get(), 0);
    const auto list = SharedVariables();
    EXPECT_EQ(std::count(list.begin(), list.end(), &v), 2);
    EXPECT_EQ(ZRFshare::FindVar("Test.Twice"), &v);
}

TEST(ShareSubscriberListTest, HoldsEightAndReusesTheFirstFreedRecord) {
    ShareSubscriberList list;
    std::vector<ZRFshare> links(9);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(list.Add(&links[i], 100 + i));
    EXPECT_FALSE(list.Add(&links[8], 108));  // a ninth is refused
    EXPECT_TRUE(list.Remove(&links[2]));
    EXPECT_TRUE(list.Remove(&links[5]));
    EXPECT_TRUE(list.Add(&links[8], 108));
    const auto records = list.Records();
    ASSERT_EQ(records.size(), 7u);
    EXPECT_EQ(records[2].link, &links[8]);  // took the first freed record
    EXPECT_EQ(records[2].handle, 108u);
    EXPECT_FALSE(list.Remove(&links[2]));
}

TEST(ZRFshareQueue, FullQueueLosesTheOldestAndRaises904Once) {
    ErrorApp app;
    ZRFshare link;
    std::snprintf(link.peerName, sizeof link.peerName, "dryer");
    link.ResetQueue();
    uint8_t message[24] = {};
    for (int i = 0; i < 128; ++i) link.Enqueue(message, sizeof message);
    EXPECT_TRUE(app.Errors(kErrorQueueOverrun).empty());
    for (int i = 0; i < 10; ++i) link.Enqueue(message, sizeof message);
    EXPECT_EQ(link.Waiting(), 128u);
    const auto raised = app.Errors(kErrorQueueOverrun);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].text, "dryer|Queue Overrun!");
}

TEST_F(ShareTest, ClientMirrorsVariablesBothWays) {
    auto& o = offeredItems();
    o.speed = 0;
    o.temp = 21.5;
    StartServer();
    ZRFvar<int> speed;
    ZRFvar<double> temp;
    ZRFshare client;
    std::snprintf(client.peerName, sizeof client.peerName, "dryer");  // names the mirrors
    client.LinkVar("Test.Speed", speed, true);
    client.LinkVar("Test.Temp", temp, false);
    client.StartClient("dryer", kNode, true, 3);

    // The current value arrives at once, even though it never changed.
    ASSERT_TRUE(waitFor([&] { return temp.Get() == 21.5; }));
    ASSERT_TRUE(waitFor([&] { return client.IsOperational() && o.speed.subscribers.Used() == 1; }));
    EXPECT_STREQ(temp.name, "dryer|Test.Temp");
    o.temp = 80.25;
    EXPECT_TRUE(waitFor([&] { return temp.Get() == 80.25; }));
    ASSERT_TRUE(waitFor([&] { return speed.subscribers.Used() == 1; }));  // the server allowed writing
    speed = 1200;
    EXPECT_TRUE(waitFor([&] { return o.speed.Get() == 1200; }));
    o.speed = 7;
    EXPECT_TRUE(waitFor([&] { return speed.Get() == 7; }));
    client.Stop();
}

TEST_F(ShareTest, ClientMirrorsParametersAndCommands) {
    auto& o = offeredItems();
    o.gain.SetValue(2.5);
    StartServer();
    ZRFparm gain;
    ZRFparm mode;
    ZRFshare client;
    client.LinkParm("Test.Gain", gain, true);
    client.LinkParm("Test.Mode", mode, false);
    client.LinkCommand("Test.Start", 17, true);
    client.StartClient("dryer", kNode, true, 3);

    // The link's thread defines the mirrors: they are read under their definition locks.
    ASSERT_TRUE(waitFor([&] {
        const auto definition = gain.LockDefinition();
        return gain.Value() == 2.5 && gain.max == 10.0;
    }));
    EXPECT_STREQ(gain.Format(true), "2.50");
    {
        const auto definition = gain.LockDefinition();
        EXPECT_EQ(gain.type, ZRFparm::kDouble);
        EXPECT_STREQ(gain.name, "");
    }
    ASSERT_TRUE(waitFor([&] {
        const auto definition = mode.LockDefinition();
        return mode.IsText() && std::string(mode.GetText()) == "auto";
    }));

    ASSERT_TRUE(waitFor([&] { return client.IsOperational() && PanelWidgetSubscribers(241)->Used() == 1; }));
    ASSERT_TRUE(waitFor([&] { return PanelWidgetSubscribers(17)->Used() == 1; }));
    // The server's widget 241 changes: the client's panel runs its command 17, and the other way round.
    // The server's side of the link notifies once it has read the client's CODE_ENTER_OPERATIONAL, which
    // may come just after the command link shows here: the change is made again until it arrives.
    EXPECT_TRUE(waitFor(
        [&] {
            NotifyWidgetPeers(241, 5);
            return PanelReceives(17, 1, 100ms);
        },
        kLinkLimit));
    NotifyWidgetPeers(17, 0);
    EXPECT_TRUE(PanelReceives(241, 0));

    // The client changes the writable parameter: the server takes the text and tells its panel.
    gain.SetValue(4.0);
    EXPECT_TRUE(waitFor([&] { return o.gain.Value() == 4.0; }));
    EXPECT_TRUE(PanelReceives(-1, 9001));
    client.Stop();
}

// The UI reads a mirrored parameter while the link's description redefines it (a data race without
// the parameter's definition lock, which ThreadSanitizer reports).
TEST_F(ShareTest, AMirroredParameterIsRedefinedWhileItIsRead) {
    offeredItems().gain.SetValue(2.5);
    StartServer();
    ZRFparm gain;
    std::atomic<bool> reading{true};
    std::thread ui([&] {
        char shown[ZRFparm::kTextSize];
        while (reading) {
            gain.FormatInto(shown, true);
            gain.IsCharRejected('-');
        }
    });
    ZRFshare client;
    client.LinkParm("Test.Gain", gain, false);
    client.StartClient("dryer", kNode, true, 3);
    EXPECT_TRUE(waitFor([&] {
        const auto definition = gain.LockDefinition();
        return gain.Value() == 2.5 && gain.max == 10.0;
    }));
    reading = false;
    ui.join();
    EXPECT_STREQ(gain.Format(true), "2.50");
    client.Stop();
}

TEST_F(ShareTest, RequestErrorsComeBackWithTheRequestPayload) {
    StartServer();
    WirePeer peer;
    ASSERT_TRUE(peer.ConnectTo(port_));
    const std::vector<std::pair<Request, int32_t>> cases = {
        {{"Test.Nothing", 6, 4, 0}, kErrorNotFound},
        {{"Test.Temp", 6, 4, 0}, kErrorTypeMismatch},
        {{"Test.Temp", 13, 8, 1}, kErrorBadAccess},
    };
    for (const auto& [request, code] : cases) {
        ASSERT_TRUE(peer.SendRequest(CODE_LINK_VAR, 77, request));
        const Message m = peer.Next();
        EXPECT_EQ(m.header.type, CODE_LINK_ERROR) << request.name;
        EXPECT_EQ(m.header.errorCode(), code);
        EXPECT_EQ(m.header.handleA, 77u);
        EXPECT_EQ(m.payload, encodeRequest(request));
    }
    // The code takes bytes 16-19 of the echoed header; bytes 20-23 come back as sent.
    Header request;
    request.type = CODE_LINK_VAR;
    request.handleA = 79;
    request.handleB = 0x1234567800000000ull;
    ASSERT_TRUE(peer.SendMessage(request, encodeRequest({"Test.Nothing", 6, 4, 0})));
    EXPECT_EQ(peer.Next().header.handleB, 0x1234567800000000ull | uint32_t{kErrorNotFound});
    // A good request after the failed ones still links.
    ASSERT_TRUE(peer.SendRequest(CODE_LINK_VAR, 78, {"Test.Temp", 13, 8, 0}));
    EXPECT_EQ(peer.Next().header.type, CODE_NOP);
    const Message value = peer.Next();
    EXPECT_EQ(value.header.type, CODE_UPDATE_VAR);
    EXPECT_EQ(value.header.handleA, 78u);
}

// A ninth link asking for the same item is refused before anything of the item is sent to it: its first
// message is the refusal.
TEST_F(ShareTest, ANinthSubscriberIsRefusedFirst) {
    StartServer();
    struct Case {
        uint8_t requestType;
        Request request;
        uint8_t firstReply;  // to each of the first eight
        ShareSubscriberList* list;
    };
    const Case cases[] = {
        {CODE_LINK_VAR, {"Test.Level", 4, 2, 0}, CODE_NOP, &offeredItems().level.subscribers},
        {CODE_LINK_PAR, {"Test.Mode", 0, 0, 0}, CODE_LINK_PAR_INIT, offeredItems().mode.subscribers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.name);
        std::vector<std::unique_ptr<WirePeer>> peers;
        for (int i = 0; i < 9; ++i) {
            auto& peer = *peers.emplace_back(std::make_unique<WirePeer>());
            ASSERT_TRUE(peer.ConnectTo(port_));
            ASSERT_TRUE(peer.SendRequest(c.requestType, 5, c.request));
            const Message m = peer.Next();
            if (i < 8) {
                EXPECT_EQ(m.header.type, c.firstReply);
            } else {
                EXPECT_EQ(m.header.type, CODE_LINK_ERROR);
                EXPECT_EQ(m.header.errorCode(), kErrorBadAccess);
            }
        }
        EXPECT_EQ(c.list->Used(), 8);
    }
}

// A bool offered to peers under `name`, once per process: the share keeps what it was offered.
ZRFvar<bool>& OfferedBool(const std::string& name, bool peerWritable) {
    static std::map<std::string, std::unique_ptr<ZRFvar<bool>>> offered;
    std::unique_ptr<ZRFvar<bool>>& variable = offered[name];
    if (!variable) {
        variable = std::make_unique<ZRFvar<bool>>();
        ZRFshare::ShareVar(offered.find(name)->first.c_str(), *variable, peerWritable);
    }
    return *variable;
}

// A peer's update of a bool may carry any byte; anything but 0 is true.
TEST_F(ShareTest, ABoolUpdateTakesAnyNonZeroByteAsTrue) {
    ZRFvar<bool>& door = OfferedBool("Test.Door", true);
    StartServer();
    WirePeer peer;
    ASSERT_TRUE(peer.ConnectTo(port_));
    ASSERT_TRUE(peer.SendRequest(CODE_LINK_VAR, 1, {"Test.Door", 1, 1, 1}));
    const Message reply = peer.Next();
    ASSERT_EQ(reply.header.type, CODE_REVERSE_LINK_VAR);
    ASSERT_EQ(peer.Next().header.type, CODE_UPDATE_VAR);
    Header h;
    h.type = CODE_ENTER_OPERATIONAL;
    ASSERT_TRUE(peer.SendMessage(h));
    for (const uint64_t sent : {uint64_t{2}, uint64_t{0}, uint64_t{0xFF}, uint64_t{0x100}}) {
        const bool expected = (sent & 0xFF) != 0;  // one byte travels for a bool
        door = !expected;
        h = {};
        h.type = CODE_UPDATE_VAR;
        h.handleA = reply.header.handleB;
        h.handleB = sent;
        ASSERT_TRUE(peer.SendMessage(h));
        ASSERT_TRUE(waitFor([&] { return door.Get() == expected; })) << sent;
        uint8_t stored = 0xAA;
        door.GetValue(&stored);
        EXPECT_EQ(stored, expected ? 1 : 0) << sent;
    }
}

// A value changed after its link was granted, while the link is not yet operational, reaches the peer
// once the link is: a flag that changes once (fabric in the dryer) was otherwise never seen there.
TEST_F(ShareTest, AChangeBeforeTheOperationalStateIsSentWhenTheLinkEntersIt) {
    ZRFvar<bool>& fabric = OfferedBool("Test.Fabric", false);
    fabric = false;
    StartServer();
    WirePeer peer;
    ASSERT_TRUE(peer.ConnectTo(port_));
    ASSERT_TRUE(peer.SendRequest(CODE_LINK_VAR, 7, {"Test.Fabric", ShareTypeCode<bool>(), 1, 0}));
    ASSERT_EQ(peer.Next().header.type, CODE_NOP);  // granted, read only
    const Message granted = peer.Next();
    ASSERT_EQ(granted.header.type, CODE_UPDATE_VAR);
    EXPECT_EQ(granted.header.handleB, 0u);
    fabric = true;
    Header h;
    h.type = CODE_ENTER_OPERATIONAL;
    ASSERT_TRUE(peer.SendMessage(h));
    const Message update = peer.Next();
    EXPECT_EQ(update.header.type, CODE_UPDATE_VAR);
    EXPECT_EQ(update.header.handleA, 7u);
    EXPECT_EQ(update.header.handleB, 1u);
}

TEST_F(ShareTest, ARemoteNodeIsReachedAtItsMachineNetworkAddress) {
    // Node 2 without `local` is 2.1.1.102:51668; on loopback that is 127.1.1.102 at the test's port.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port_);
    a.sin_addr.s_addr = htonl(0x7F010166);  // 127.1.1.102
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    setenv("KOA_NET_LOOPBACK", "1", 1);
    setenv("KOA_NET_PORT_OFFSET", std::to_string(int(port_) - ZRFshare::NodePort(2)).c_str(), 1);
    ZRFshare client;
    client.StartClient("dryer", 2, false, 3);
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    WirePeer peer;
    peer.Adopt(::accept(listener, nullptr, nullptr));
    const Message name = peer.Next();
    EXPECT_EQ(name.header.type, CODE_SET_CONNECTION_NAME);
    EXPECT_EQ(decodeRequest(name.payload.data()).name, "dryer");
    EXPECT_EQ(peer.Next().header.type, CODE_ENTER_OPERATIONAL);
    client.Stop();
    ::close(listener);
    unsetenv("KOA_NET_LOOPBACK");
}

TEST_F(ShareTest, ADroppedLinkFreesItsSubscriptions) {
    StartServer();
    auto& level = offeredItems().level;
    const int before = level.subscribers.Used();
    {
        WirePeer peer;
        ASSERT_TRUE(peer.ConnectTo(port_));
        ASSERT_TRUE(peer.SendRequest(CODE_LINK_VAR, 9, {"Test.Level", 4, 2, 0}));
        ASSERT_EQ(peer.Next().header.type, CODE_NOP);
        EXPECT_EQ(level.subscribers.Used(), before + 1);
    }  // the peer closes its connection
    // The server frees them once its receiving thread has seen the close and waited out the unsubscribe
    // delay.
    EXPECT_TRUE(waitFor([&] { return level.subscribers.Used() == before; }, kLinkLimit));
}

TEST_F(ShareTest, ForgedHandlesCodesAndLengthsChangeNothing) {
    auto& o = offeredItems();
    o.speed = 5;
    o.level = 3;
    const double gain = o.gain.Value();
    StartServer();
    WirePeer peer;
    ASSERT_TRUE(peer.ConnectTo(port_));
    while (NextCommand(0ms)) {
    }
    // Link the writable speed to learn the one handle the server issues.
    ASSERT_TRUE(peer.SendRequest(CODE_LINK_VAR, 1, {"Test.Speed", 6, 4, 1}));
    const Message reply = peer.Next();
    ASSERT_EQ(reply.header.type, CODE_REVERSE_LINK_VAR);
    const uint64_t speedHandle = reply.header.handleB;
    ASSERT_EQ(peer.Next().header.type, CODE_UPDATE_VAR);

    Header h;
    h.type = CODE_ENTER_OPERATIONAL;
    ASSERT_TRUE(peer.SendMessage(h));
    ASSERT_EQ(peer.Next().header.type, CODE_UPDATE_VAR);  // sent again on entering the operational state
    // Updates under handles the server never issued, and a command never linked on this link.
    for (const uint64_t forged : {speedHandle + 1, uint64_t{0}, ~uint64_t{0}, uint64_t(&o.level)}) {
        h = {};
        h.type = CODE_UPDATE_VAR;
        h.handleA = forged;
        h.handleB = 999;
        ASSERT_TRUE(peer.SendMessage(h));
        h.type = CODE_UPDATE_PAR;
        h.count = kParTextSize;
        ASSERT_TRUE(peer.SendMessage(h, std::vector<uint8_t>(kParTextSize, '9')));
    }
    h = {};
    h.type = CODE_EXECUTE_CMD;
    h.state = 1;
    h.handleA = 241;  // offered, but not linked on this link
    ASSERT_TRUE(peer.SendMessage(h));
    h.type = CODE_REVERSE_LINK_CMD;
    h.handleA = 5000;  // no such widget
    ASSERT_TRUE(peer.SendMessage(h));
    // A parameter update longer than 100 bytes is read whole; the stream stays in step.
    h = {};
    h.type = CODE_UPDATE_PAR;
    h.count = 300;
    ASSERT_TRUE(peer.SendMessage(h, std::vector<uint8_t>(300, '1')));
    // The one legal update, last: once it shows, everything before it has been handled.
    h = {};
    h.type = CODE_UPDATE_VAR;
    h.handleA = speedHandle;
    h.handleB = 42;
    ASSERT_TRUE(peer.SendMessage(h));
    ASSERT_TRUE(waitFor([&] { return o.speed.Get() == 42; }));
    EXPECT_EQ(o.level.Get(), 3);
    EXPECT_EQ(o.gain.Value(), gain);
    EXPECT_FALSE(NextCommand(0ms));
    EXPECT_EQ(PanelWidgetSubscribers(241)->Used(), 0);
    // The incoming value is not sent back to the peer that wrote it.
    EXPECT_EQ(peer.Available(), 0u);
}

TEST_F(ShareTest, DroppedServerRaises905AndTheClientReconnects) {
    StartServer();
    ZRFvar<double> temp;
    ZRFshare client;
    client.LinkVar("Test.Temp", temp, false);
    const uint32_t mark = GetLog()->Posted();
    client.StartClient("dryer", kNode, true, 0);
    ASSERT_TRUE(waitFor([&] { return client.IsOperational(); }));
    server_.Stop();
    ASSERT_TRUE(waitFor([&] { return !app_.Errors(kErrorConnectionLost).empty(); }, 10000ms));
    const auto lost = app_.Errors(kErrorConnectionLost);
    EXPECT_EQ(lost[0].sub1, kNode);
    EXPECT_EQ(lost[0].text, "dryer|Connection Lost!");
    EXPECT_GE(countLines(logLinesSince(mark, client.logSource), "Disconnected"), 1);

    // The server comes back on the same port: the link is made again.
    ZRFshare again;
    ASSERT_TRUE(ShareServerStart(again, kNode));
    EXPECT_TRUE(waitFor([&] { return client.IsOperational(); }, 15000ms));
    client.Stop();
    again.Stop();
}

TEST_F(ShareTest, TwoProcessesShareVariablesAParameterAndACommand) {
    std::error_code error;
    // The peer inherits the port override of this test.
    auto peer = os::ChildProcess::start({koa_test::Built("share_peer"), std::to_string(kNode)}, error);
    ASSERT_TRUE(peer) << error.message();
    ZRFvar<int> counter;
    ZRFvar<double> twice;
    ZRFparm gain;
    ZRFshare client;
    client.LinkVar("Peer.Counter", counter, true);
    client.LinkVar("Peer.Twice", twice, false);
    client.LinkParm("Peer.Gain", gain, true);
    client.LinkCommand("Peer.Go", 33, true);
    const uint32_t mark = GetLog()->Posted();
    client.StartClient("peer", kNode, true, 0);  // tries until the peer listens

    ASSERT_TRUE(waitFor([&] { return client.IsOperational() && PanelWidgetSubscribers(33)->Used() == 1; },
                        kLinkLimit));
    ASSERT_TRUE(waitFor(
        [&] {
            const auto definition = gain.LockDefinition();
            return gain.max == 10.0 && twice.Get() == 2.0;
        },
        kLinkLimit));
    // Each step waits for the one before it to show here: a "Peer.Go" still under way when the counter is
    // written would add 1 to the written value, and the later checks would see a count the peer never made.
    NotifyWidgetPeers(33, 1);  // the peer's panel runs "Peer.Go"
    ASSERT_TRUE(waitFor([&] { return counter.Get() == 1; }, kLinkLimit)) << "counter " << counter.Get();
    counter = 10;  // written into the peer's variable
    NotifyWidgetPeers(33, 1);
    ASSERT_TRUE(waitFor([&] { return counter.Get() == 11; }, kLinkLimit)) << "counter " << counter.Get();
    gain.SetValue(3.0);  // the peer's parameter follows, and its loop doubles it
    EXPECT_TRUE(waitFor([&] { return twice.Get() == 6.0; }, kLinkLimit)) << "twice " << twice.Get();

    peer->kill();
    ASSERT_TRUE(waitFor([&] { return !app_.Errors(kErrorConnectionLost).empty(); }, kLinkLimit));
    const auto lost = app_.Errors(kErrorConnectionLost);
    EXPECT_EQ(lost[0].sub1, kNode);
    EXPECT_EQ(lost[0].text, "peer|Connection Lost!");
    EXPECT_GE(countLines(logLinesSince(mark, client.logSource), "Disconnected"), 1);
    client.Stop();
}

}  // namespace
