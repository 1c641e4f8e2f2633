#include "fieldbus/access/acc_dev_modbus.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fieldbus/tests/access_fakes.h"
#include "frameworklib/log/zrf_log.h"
#include "simulators/modbus/modbus_plc_sim.h"

using namespace std::chrono_literals;

namespace {

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 30000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

int countLogLines(uint32_t mark, const std::string& prefix) {
    int n = 0;
    ZRFlog::LogEntry entry;
    for (uint32_t k = mark; k < GetLog()->Posted(); ++k)
        n += GetLog()->ReadEntry(k, entry) && std::string(entry.text).rfind(prefix, 0) == 0;
    return n;
}

std::string logSince(uint32_t mark) {
    std::string out;
    ZRFlog::LogEntry entry;
    for (uint32_t k = mark; k < GetLog()->Posted(); ++k)
        if (GetLog()->ReadEntry(k, entry)) out += std::string(entry.text) + "\n";
    return out;
}

// The PLC driver of the tests: its start-up configures the PDO headers the way the real driver does,
// through the device's PDO configuration objects.
class TestPlc : public PlcLinkDriver {
  public:
    TestPlc() : PlcLinkDriver("RE-Dodo::Dryer") {}
    int StartUp() override {
        // TxPDO 1 and 2: write 4 registers at 100 and 104; RxPDO 1 and 2: read 4 registers at 200 and 300.
        // Every transaction id of the PDO traffic begins with 0xE0 or more.
        Write(0x1600, 1, 0xF001FF10);
        Write(0x1600, 2, 0x00640004);
        Write(0x1601, 1, 0xF002FF10);
        Write(0x1601, 2, 0x00680004);
        Write(0x1A00, 1, 0xE101FF03);
        Write(0x1A00, 2, rx1Address << 16 | 4);
        Write(0x1A01, 1, 0xE202FF03);
        Write(0x1A01, 2, 0x012C0004);
        Write(0x1800, 5, 250);  // RxPDO 1 every 250 ms; RxPDO 2 keeps 100 ms
        return startUpResult;
    }
    void Write(uint16_t index, uint8_t subindex, uint32_t value) {
        device->SendSDO(index, subindex, 4, &value);
    }

    ACC_DEV* device = nullptr;
    uint32_t rx1Address = 200;
    int startUpResult = 0;
};

class ModbusDeviceTest : public ::testing::Test {
  protected:
    static constexpr int kNode = 52;

    void SetUp() override {
        // The PLC "2.1.1.52":502 is reached on loopback, where the simulated PLC listens.
        ASSERT_TRUE(sim_.Start());
        setenv("KOA_NET_LOOPBACK", "1", 1);
        setenv("KOA_NET_PORT_OFFSET", std::to_string(int(sim_.Port()) - ModbusPlcLink::kPort).c_str(), 1);
        EnableModbusDevices(manager_);
        device_ = dynamic_cast<ACC_DEV_MODBUS*>(manager_.CreateDevice("Dryer PLC", "modbus:52", &plc_));
        ASSERT_NE(device_, nullptr);
        plc_.device = device_;
        device_->debug.logSource = RegisterLogSource(GetLog(), "ModbusTest");
        for (int k = 0; k < txPdos_; ++k) device_->AddTxPDO(&tx_[k], 0);
        device_->AddRxPDO(&rx_[0], 0, kRxDirect);
        device_->AddRxPDO(&rx_[1], 0, kRxDirect);
        for (int r = 0; r < 4; ++r) {
            sim_.SetRegister(200 + r, static_cast<uint16_t>(0x1110 * (r + 1)));
            sim_.SetRegister(300 + r, static_cast<uint16_t>(0xA000 + r));
        }
    }
    void TearDown() override {
        manager_.Disconnect();
        sim_.Stop();
        unsetenv("KOA_NET_LOOPBACK");
        unsetenv("KOA_NET_PORT_OFFSET");
    }

    // One automation cycle at the next step of simulated time.
    void Cycle(std::chrono::milliseconds step) {
        clock_.advance(step);
        manager_.ReceivePDOs();
        manager_.SendPDOs();
    }

    // The requests the PLC has seen, once there are `count` of them.
    std::vector<sim::ModbusPlc::Request> RequestsWhen(size_t count) {
        waitFor([&] { return sim_.Requests().size() >= count; });
        return sim_.Requests();
    }

    static std::string Describe(const sim::ModbusPlc::Request& r) {
        return (r.function == 16 ? "W" : "R") + std::to_string(r.start);
    }
    std::vector<std::string> Sequence(size_t from, size_t count) {
        std::vector<std::string> out;
        const auto all = RequestsWhen(from + count);
        for (size_t i = from; i < all.size(); ++i) out.push_back(Describe(all[i]));
        return out;
    }

    sim::ModbusPlc sim_{"127.1.1.52", 0};
    os::TestClock clock_;
    ACC_MANAGER manager_{ACC_MANAGER::Options{&clock_}};
    TestPlc plc_;
    ACC_DEV_MODBUS* device_ = nullptr;
    int txPdos_ = 2;
    uint64_t tx_[2] = {0x0004000300020001, 0x1234};
    uint64_t rx_[2] = {};
};

TEST_F(ModbusDeviceTest, WritesTxPdosWithTheirRegistersAndPollsRxPdosAtTheirPeriods) {
    ASSERT_TRUE(manager_.Connect(nullptr));
    EXPECT_TRUE(device_->connected);
    // Connecting writes both TxPDOs, TxPDO 1 with bit 7 set; four registers, least significant first.
    EXPECT_EQ(Sequence(0, 2), (std::vector<std::string>{"W100", "W104"}));
    EXPECT_TRUE(waitFor([&] { return sim_.Register(100) == 0x0081 && sim_.Register(107) == 0; }));
    EXPECT_EQ(sim_.Register(101), 0x0002);
    EXPECT_EQ(sim_.Register(103), 0x0004);
    EXPECT_EQ(sim_.Register(104), 0x1234);

    // One request per cycle at most: RxPDO 2 every 100 ms, RxPDO 1 every 250 ms, polls in index order.
    for (int i = 0; i < 11; ++i) Cycle(50ms);
    EXPECT_EQ(Sequence(2, 7),
              (std::vector<std::string>{"R300", "R300", "R200", "R300", "R300", "R200", "R300"}));
    const auto polls = RequestsWhen(9);
    EXPECT_EQ(polls[2].transaction, 0xE202);
    EXPECT_EQ(polls[4].transaction, 0xE101);
    EXPECT_EQ(polls[4].count, 4);

    // The answers reach the RxPDOs: registers in order of significance, each high byte first.
    EXPECT_TRUE(waitFor([&] { return device_->rx[0].value.load() == 0x4440333022201110; }));
    EXPECT_TRUE(waitFor([&] { return device_->rx[1].value.load() == 0xA003A002A001A000; }));
    manager_.ReceivePDOs();
    EXPECT_EQ(rx_[1], 0xA003A002A001A000u);

    // Unchanged TxPDOs are not written, except TxPDO 1 once a second, before any poll due.
    for (int i = 0; i < 9; ++i) Cycle(50ms);  // up to t = 1000 ms
    EXPECT_EQ(Sequence(9, 5), (std::vector<std::string>{"R300", "R200", "R300", "R300", "W100"}));
}

TEST_F(ModbusDeviceTest, TwoChangedTxPdosGoOutInConsecutiveCyclesInIndexOrder) {
    ASSERT_TRUE(manager_.Connect(nullptr));
    const size_t start = RequestsWhen(2).size();
    tx_[0] = 0x11;
    tx_[1] = 0x22;
    Cycle(0ms);  // no poll is due without time passing
    EXPECT_EQ(Sequence(start, 1), (std::vector<std::string>{"W100"}));
    Cycle(0ms);
    EXPECT_EQ(Sequence(start, 2), (std::vector<std::string>{"W100", "W104"}));
    EXPECT_TRUE(waitFor([&] { return sim_.Register(100) == 0x91 && sim_.Register(104) == 0x22; }));
}

TEST_F(ModbusDeviceTest, ReadSdoReadsWholeRegistersAndCopiesTheLength) {
    ASSERT_TRUE(manager_.Connect(nullptr));
    sim_.SetRegister(12, 0x4142);
    sim_.SetRegister(13, 0x4344);
    sim_.SetRegister(14, 0x4546);
    // Polls keep flowing while the driver's read waits for its answer.
    std::atomic<bool> cycling{true};
    std::thread automation([&] {
        while (cycling) {
            Cycle(50ms);
            std::this_thread::sleep_for(1ms);
        }
    });
    uint8_t buffer[8] = {};
    const int read = device_->ReadSDO(12, 0, 5, buffer, true);
    cycling = false;
    automation.join();
    ASSERT_EQ(read, 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), "ABCDE");
    bool found = false;
    for (const auto& r : sim_.Requests()) found |= r.transaction == 0xD0D0 && r.start == 12 && r.count == 3;
    EXPECT_TRUE(found) << "5 bytes are read as 3 registers";

    // The PDO configuration's own objects are answered without traffic.
    uint8_t subindexCount = 0;
    EXPECT_EQ(device_->ReadSDO(0x1803, 0, 1, &subindexCount, true), 1);
    EXPECT_EQ(subindexCount, 5);
}

TEST_F(ModbusDeviceTest, ExceptionReplyFillsTheEmcyFields) {
    plc_.rx1Address = 5000;  // beyond the PLC's 1000 registers: an exception
    ASSERT_TRUE(manager_.Connect(nullptr));
    EXPECT_TRUE(waitFor([&] {
        Cycle(50ms);
        return device_->emcyCode.load() == 0x83;
    }));
    EXPECT_EQ(device_->emcyRegister.load(), 2);  // illegal data address
    EXPECT_EQ(manager_.LastErrorCode(), 0);
    // The thread goes on: RxPDO 2 is still delivered.
    EXPECT_TRUE(waitFor([&] { return device_->rx[1].value.load() == 0xA003A002A001A000; }));
}

// The PLC goes away: 460 is kept, the cycles log the missing connection once, and the connection is
// made again as soon as the PLC is back, without a new Connect of the bus.
TEST_F(ModbusDeviceTest, ALostConnectionIsMadeAgainAndLoggedOnce) {
    ASSERT_TRUE(manager_.Connect(nullptr));
    ASSERT_TRUE(waitFor([&] {
        Cycle(50ms);
        return device_->rx[1].value.load() == 0xA003A002A001A000;
    }));
    const uint32_t mark = GetLog()->Posted();
    sim_.Stop();  // the connection drops, and new ones are refused
    ASSERT_TRUE(waitFor([&] { return manager_.LastErrorCode() == 460; }));
    const AccError error = manager_.LastError();
    EXPECT_EQ(error.value1, kNode);
    EXPECT_EQ(error.value2, 91);
    ASSERT_TRUE(waitFor([&] { return countLogLines(mark, "Disconnect 2.1.1.52") == 1; })) << logSince(mark);
    for (int i = 0; i < 40; ++i) Cycle(50ms);  // two seconds of cycles without the PLC

    ASSERT_TRUE(sim_.Start());  // back, on the same port
    sim_.SetRegister(300, 0x7777);
    EXPECT_TRUE(waitFor([&] {
        Cycle(50ms);
        return (device_->rx[1].value.load() & 0xFFFF) == 0x7777;
    }));
    EXPECT_EQ(sim_.Connections(), 2);
    EXPECT_EQ(countLogLines(mark, "ACC_ERR_MODBUS_CONNECT_FAILED in SendPdos"), 1) << logSince(mark);
    EXPECT_EQ(countLogLines(mark, "Disconnect 2.1.1.52"), 1);
    EXPECT_EQ(countLogLines(mark, "Connected to userproc!"), 1);
    EXPECT_EQ(countLogLines(mark, "Callback Thread ended."), 1);
}

// A poll answer is delivered only with the registers asked for: a byte count of one register for a
// poll of four, or a count the answer does not hold, is a failed poll. The same holds for the driver's
// own read.
TEST_F(ModbusDeviceTest, ShortOrTruncatedAnswersAreFailedPolls) {
    ASSERT_TRUE(manager_.Connect(nullptr));
    // The driver's read of 3 registers answered with one, while no cycle runs: Connect's two writes are
    // all the PLC has seen before it.
    RequestsWhen(2);
    sim_.SetRegister(12, 0x4142);
    sim_.ReplyRawOnce({0xD0, 0xD0, 0x00, 0x00, 0x00, 0x05, 0xFF, 0x03, 0x02, 0x41, 0x42});
    uint8_t buffer[6] = {};
    EXPECT_EQ(device_->ReadSDO(12, 0, 5, buffer, true), 0);
    EXPECT_EQ(manager_.LastErrorCode(), 465);
    EXPECT_EQ(device_->ReadSDO(12, 0, 2, buffer, false), 2);  // the next read is answered whole
    EXPECT_EQ(buffer[0], 0x41);

    ASSERT_TRUE(waitFor([&] {
        Cycle(50ms);
        return device_->rx[1].value.load() == 0xA003A002A001A000;
    }));
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"one register", {0xE2, 0x02, 0x00, 0x00, 0x00, 0x05, 0xFF, 0x03, 0x02, 0x12, 0x34}},
        {"truncated", {0xE2, 0x02, 0x00, 0x00, 0x00, 0x05, 0xFF, 0x03, 0x08, 0x12, 0x34}},
    };
    for (const auto& [name, reply] : cases) {
        SCOPED_TRACE(name);
        const uint32_t mark = GetLog()->Posted();
        sim_.ReplyRawOnce(reply);
        EXPECT_TRUE(waitFor([&] {
            Cycle(50ms);
            return countLogLines(mark, "Callback: poll answer of RxPDO2 refused") == 1;
        })) << logSince(mark);
        EXPECT_EQ(device_->rx[1].value.load(), 0xA003A002A001A000u);
    }
}

TEST_F(ModbusDeviceTest, MalformedRepliesAreSkippedOrEndTheThread) {
    struct Case {
        const char* name;
        std::vector<uint8_t> reply;
        const char* logLine;
        bool threadEnds;
    };
    std::vector<uint8_t> oversized = {0xE2, 0x02, 0x00, 0x00, 0x06, 0x40};  // announces 1600 bytes
    oversized.resize(6 + 1600, 0xFF);
    const std::vector<Case> cases = {
        {"protocol id", {0xE2, 0x02, 0x00, 0x07}, "5- Callback: invalid format 2-0-7-%!", false},
        {"start byte", {0x12}, "3- Callback: start byte non valid 18", false},
        {"oversized", oversized, "7- Callback: packet size larger than 1500 bytes! (rx_len=1600)", false},
        {"unit id",
         {0xE2, 0x02, 0x00, 0x00, 0x00, 0x03, 0x07, 0x03, 0x00},
         "9- Callback: invalid UnitID (7)",
         true},
        {"function",
         {0xE2, 0x02, 0x00, 0x00, 0x00, 0x03, 0xFF, 0x04, 0x00},
         "10- Callback: invalid functionID (4)",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager_.Disconnect();
        manager_.ResetError();
        const int before = sim_.Connections();
        ASSERT_TRUE(manager_.Connect(nullptr));
        // Once the PLC serves the new connection, the old one has had its last answer.
        ASSERT_TRUE(waitFor([&] { return sim_.Connections() > before; }));
        const uint32_t mark = GetLog()->Posted();
        sim_.ReplyRawOnce(c.reply);  // for the next request, a poll or a write
        EXPECT_TRUE(waitFor([&] {
            Cycle(50ms);
            return countLogLines(mark, c.logLine) == 1;
        })) << logSince(mark);
        if (c.threadEnds) {
            EXPECT_TRUE(waitFor([&] { return manager_.LastErrorCode() == 460; }));
            continue;
        }
        sim_.SetRegister(300, static_cast<uint16_t>(mark));
        EXPECT_TRUE(waitFor([&] {
            Cycle(50ms);
            return (device_->rx[1].value.load() & 0xFFFF) == (mark & 0xFFFF);
        }));
        EXPECT_EQ(countLogLines(mark, "Callback Thread ended."), 0);
    }
}

TEST_F(ModbusDeviceTest, DeltaMonitorLogsTheTimeBetweenMatchingValues) {
    PdoMonitor& monitor = device_->pdoMonitors[1];
    monitor = PdoMonitor{1, 1000, 0xFFFF, 0, 0x9FFF, 0xB000, 0};  // RxPDO 2's first register: 0xA000
    ASSERT_TRUE(manager_.Connect(nullptr));
    const uint32_t mark = GetLog()->Posted();
    // RxPDO 2 is polled every 100 ms of simulated time: the second answer logs a delta of 100 ms or more.
    EXPECT_TRUE(waitFor([&] {
        Cycle(50ms);
        return countLogLines(mark, "++++++++++++++++++++++++++++ PDO2, delta=") >= 1;
    }));
}

TEST_F(ModbusDeviceTest, PollPeriodSetsTheReceiveTimeOut) {
    ASSERT_TRUE(manager_.Connect(nullptr));
    timeval tv{};
    socklen_t size = sizeof tv;
    ::getsockopt(plc_.connection.sock.load(), SOL_SOCKET, SO_RCVTIMEO, &tv, &size);
    EXPECT_EQ(tv.tv_sec * 1000 + tv.tv_usec / 1000, 500);  // twice the longest period, 250 ms
}

TEST_F(ModbusDeviceTest, FailedStartUpFailsTheConnect) {
    plc_.startUpResult = 7;
    EXPECT_FALSE(manager_.Connect(nullptr));
}

// A PLC the driver only reads: without TxPDOs there is no once-a-second write, and the polls go on.
class ReceiveOnlyModbusTest : public ModbusDeviceTest {
  protected:
    ReceiveOnlyModbusTest() { txPdos_ = 0; }
};

TEST_F(ReceiveOnlyModbusTest, PollsGoOnForTenSeconds) {
    ASSERT_TRUE(manager_.Connect(nullptr));
    for (int i = 0; i < 200; ++i) Cycle(50ms);  // 10 s: RxPDO 2 is due 100 times, RxPDO 1 40 times
    const auto requests = RequestsWhen(120);
    EXPECT_GE(requests.size(), 120u);
    for (const auto& r : requests) EXPECT_EQ(r.function, 3);
    // Polls still come in the last second.
    const size_t before = requests.size();
    for (int i = 0; i < 20; ++i) Cycle(50ms);
    EXPECT_GE(RequestsWhen(before + 10).size(), before + 10);
}

// The driver's read beside the automation's traffic on one connection, against the simulated PLC:
// every read gets its own registers and every poll answer reaches its RxPDO, whichever thread reads it.
TEST_F(ModbusDeviceTest, DriverReadsBesideThePollsAndWritesGetTheirOwnAnswers) {
    ASSERT_TRUE(manager_.Connect(nullptr));
    for (int r = 0; r < 4; ++r) sim_.SetRegister(12 + r, static_cast<uint16_t>(0x0101 * (r + 1)));
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread driver([&] {
        for (int i = 0; i < 300; ++i) {
            uint8_t buffer[8] = {};
            const bool whole = device_->ReadSDO(12, 0, 8, buffer, true) == 8;
            wrong +=
                !whole || buffer[0] != 0x01 || buffer[1] != 0x01 || buffer[6] != 0x04 || buffer[7] != 0x04;
        }
        done = true;
    });
    uint64_t value = 0;
    while (!done) {
        value = (value + 1) & 0xFFFF;
        tx_[1] = value;  // TxPDO 2 changes every cycle
        sim_.SetRegister(300, static_cast<uint16_t>(value));
        Cycle(50ms);
        std::this_thread::sleep_for(1ms);
    }
    driver.join();
    EXPECT_EQ(wrong, 0);
    // The polls still deliver: the newest value comes through once the cycles go on alone.
    sim_.SetRegister(300, 0xBEEF);
    EXPECT_TRUE(waitFor([&] {
        Cycle(50ms);
        return (device_->rx[1].value.load() & 0xFFFF) == 0xBEEF;
    }));
    EXPECT_NE(manager_.LastErrorCode(), 460);
}

// A PLC whose every byte the test writes: it accepts the driver's connections and hands the test each
// request it reads. Every wait is bounded.
class ScriptedPlc {
  public:
    ScriptedPlc() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, "127.1.1.53", &address.sin_addr);
        const int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            ::listen(listener_, 4);
    }
    ~ScriptedPlc() {
        if (client_ >= 0) ::close(client_);
        ::close(listener_);
    }
    uint16_t Port() const {
        sockaddr_in local{};
        socklen_t size = sizeof local;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &size);
        return ntohs(local.sin_port);
    }
    // Serves the next connection; the previous one is closed.
    bool Accept() {
        if (!Readable(listener_)) return false;
        if (client_ >= 0) ::close(client_);
        client_ = ::accept(listener_, nullptr, nullptr);
        return client_ >= 0;
    }
    // The next request on the connection (header and body); empty when none came.
    std::vector<uint8_t> Request() {
        std::vector<uint8_t> bytes(6);
        if (!ReadAll(bytes.data(), 6)) return {};
        bytes.resize(6 + (bytes[4] << 8 | bytes[5]));
        if (!ReadAll(bytes.data() + 6, bytes.size() - 6)) return {};
        return bytes;
    }
    bool RequestWaiting() const {
        pollfd ready{client_, POLLIN, 0};
        return ::poll(&ready, 1, 0) == 1;
    }
    void Send(const std::vector<uint8_t>& bytes) {
        ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

  private:
    static bool Readable(int fd) {
        pollfd ready{fd, POLLIN, 0};
        return ::poll(&ready, 1, 10000) == 1;
    }
    bool ReadAll(uint8_t* out, size_t length) {
        for (size_t got = 0; got < length;) {
            if (!Readable(client_)) return false;
            const ssize_t n = ::recv(client_, out + got, length - got, 0);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }

    int listener_ = -1;
    int client_ = -1;
};

// The driver's read against a PLC that answers out of order, not at all or with garbage. The one RxPDO
// polls 4 registers from 200 every 250 ms (transaction 0xE101); the driver reads 4 registers from 12
// (0xD0D0).
class ModbusReadingTest : public ::testing::Test {
  protected:
    static constexpr int kNode = 53;
    const std::vector<uint8_t> kDriverAnswer = {0xD0, 0xD0, 0x00, 0x00, 0x00, 0x0B, 0xFF, 0x03, 0x08,
                                                0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    const std::vector<uint8_t> kPollAnswer = {0xE1, 0x01, 0x00, 0x00, 0x00, 0x0B, 0xFF, 0x03, 0x08,
                                              0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04};

    void SetUp() override {
        setenv("KOA_NET_LOOPBACK", "1", 1);
        setenv("KOA_NET_PORT_OFFSET", std::to_string(int(peer_.Port()) - ModbusPlcLink::kPort).c_str(), 1);
        EnableModbusDevices(manager_);
        device_ = dynamic_cast<ACC_DEV_MODBUS*>(manager_.CreateDevice("Dryer PLC", "modbus:53", &plc_));
        ASSERT_NE(device_, nullptr);
        plc_.device = device_;
        device_->debug.logSource = RegisterLogSource(GetLog(), "ModbusReadingTest");
        device_->AddRxPDO(&rx_, 0, kRxDirect);
        ASSERT_TRUE(manager_.Connect(nullptr));
        ASSERT_TRUE(peer_.Accept());
    }
    void TearDown() override {
        manager_.Disconnect();
        unsetenv("KOA_NET_LOOPBACK");
        unsetenv("KOA_NET_PORT_OFFSET");
    }

    // The driver's read of 4 registers, on a thread of its own; the request it sent, as the PLC read it.
    std::future<int> StartRead() {
        auto result =
            std::async(std::launch::async, [this] { return device_->ReadSDO(12, 0, 8, buffer_, true); });
        request_ = peer_.Request();
        return result;
    }
    // The next cycle of the automation, due for the poll; the poll as the PLC read it. (A cycle that
    // finds the connection busy sends nothing: the next one sends the poll.)
    std::vector<uint8_t> Poll() {
        clock_.advance(250ms);
        waitFor([&] {
            manager_.SendPDOs();
            return peer_.RequestWaiting();
        });
        return peer_.Request();
    }
    static std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    ScriptedPlc peer_;
    os::TestClock clock_;
    ACC_MANAGER manager_{ACC_MANAGER::Options{&clock_}};
    TestPlc plc_;
    ACC_DEV_MODBUS* device_ = nullptr;
    uint64_t rx_ = 0;
    uint8_t buffer_[8] = {};
    std::vector<uint8_t> request_;
};

// The driver's request and a poll are both out; the PLC answers them in either order, apart or in one
// segment. Each answer reaches its owner, whichever thread reads it.
TEST_F(ModbusReadingTest, AnswersInAnyOrderReachTheirOwners) {
    struct Case {
        const char* name;
        bool pollFirst;
        bool oneSegment;
    };
    const Case cases[] = {{"poll's answer first", true, false},
                          {"driver's answer first", false, false},
                          {"both in one segment, poll's first", true, true}};
    uint16_t mark = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = StartRead();
        ASSERT_EQ(request_.size(), 12u);
        EXPECT_EQ(request_[0], 0xD0);
        const auto poll = Poll();
        ASSERT_EQ(poll.size(), 12u);
        EXPECT_EQ(poll[0], 0xE1);
        auto pollAnswer = kPollAnswer;
        pollAnswer[10] = static_cast<uint8_t>(++mark);  // each case's poll delivers its own value
        const auto& first = c.pollFirst ? pollAnswer : kDriverAnswer;
        const auto& second = c.pollFirst ? kDriverAnswer : pollAnswer;
        if (c.oneSegment) {
            peer_.Send(Join(first, second));
        } else {
            peer_.Send(first);
            if (c.pollFirst) {  // the driver's read delivers it while it waits for its own
                EXPECT_TRUE(waitFor([&] { return (device_->rx[0].value.load() & 0xFF) == mark; }));
            }
            peer_.Send(second);
        }
        ASSERT_EQ(read.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(read.get(), 8);
        EXPECT_EQ(buffer_[0], 0x11);
        EXPECT_EQ(buffer_[7], 0x88);
        EXPECT_TRUE(waitFor([&] { return (device_->rx[0].value.load() & 0xFF) == mark; }));
    }
    EXPECT_NE(manager_.LastErrorCode(), 460);
}

// A request nobody answers fails once the connection's receive time-out has passed six times, like
// any frame that never starts: the connection is given up (460) and made again, and the next read on
// it is answered. A frame that breaks the protocol, read while the request waits, fails the request at
// once and the connection is made again too.
TEST_F(ModbusReadingTest, UnansweredOrGarbledRequestsFailAndTheConnectionIsMadeAgain) {
    struct Case {
        const char* name;
        std::vector<uint8_t> answer;  // none: silence
        const char* logLine;
    };
    const Case cases[] = {
        {"no answer", {}, "Callback: Ritentattivi maggiore di 5 faccio break;"},
        {"a poll answer from unit 7",
         {0xE1, 0x01, 0x00, 0x00, 0x00, 0x03, 0x07, 0x03, 0x00},
         "9- Callback: invalid UnitID (7)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A receive time-out of 20 ms: twice the longest poll period.
        for (uint16_t n = 0; n < kAccMaxPdos; ++n) plc_.Write(0x1800 + n, 5, 10);
        const uint32_t mark = GetLog()->Posted();
        manager_.ResetError();
        auto read = StartRead();
        ASSERT_EQ(request_.size(), 12u);
        if (!c.answer.empty()) peer_.Send(c.answer);
        ASSERT_EQ(read.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(read.get(), 0);
        EXPECT_EQ(countLogLines(mark, c.logLine), 1) << logSince(mark);
        EXPECT_TRUE(waitFor([&] { return manager_.LastErrorCode() == 460; }));
        // The new connection, with the periods back at 100 ms before the thread reads on it.
        for (uint16_t n = 0; n < kAccMaxPdos; ++n) plc_.Write(0x1800 + n, 5, 100);
        ASSERT_TRUE(peer_.Accept());
        ASSERT_TRUE(waitFor([&] { return plc_.connection.IsConnected(); }));
        read = StartRead();
        ASSERT_EQ(request_.size(), 12u);
        peer_.Send(kDriverAnswer);
        ASSERT_EQ(read.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(read.get(), 8);
        EXPECT_EQ(buffer_[0], 0x11);
    }
}

// A PLC that trickles its answer, each byte within the receive time-out, holds the driver's read no
// longer than the read's own limit (5 s) and one receive time-out: the read fails while bytes are still
// to come, and the connection, whose frame was cut, is made again.
TEST_F(ModbusReadingTest, ATrickledAnswerEndsTheReadAtItsLimit) {
    // A first read, answered: the response thread reads the connection by now (until it does, a read
    // waits for the thread to hand over its answer).
    auto first = StartRead();
    peer_.Send(kDriverAnswer);
    ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(first.get(), 8);
    const uint32_t mark = GetLog()->Posted();
    auto read = StartRead();
    ASSERT_EQ(request_.size(), 12u);
    peer_.Send({0xD0, 0xD0, 0x00, 0x00, 0x00, 0xC8});  // 200 bytes announced
    int sent = 0;
    for (; sent < 200 && read.wait_for(50ms) != std::future_status::ready; ++sent) peer_.Send({0xFF});
    EXPECT_LT(sent, 200);  // 200 bytes take 10 s and more at this pace
    ASSERT_EQ(read.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(read.get(), 0);
    EXPECT_EQ(countLogLines(mark, "8- Callback: errore nella lettura dei bytes del body"), 1)
        << logSince(mark);
    EXPECT_TRUE(waitFor([&] { return manager_.LastErrorCode() == 460; }));
    ASSERT_TRUE(peer_.Accept());
}

}  // namespace
