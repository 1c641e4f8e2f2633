// The M221 PLC driver against a Modbus server built on libmodbus (the simulated PLC) on loopback: the
// address, the start-up's PDO configuration and alarm read, the process image cycle by cycle, and the
// driver's own reads answered wrongly.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "devices/m221/schneider_plc.h"
#include "devices/tests/device_fixture.h"
#include "fieldbus/access/acc_dev_modbus.h"
#include "simulators/modbus/modbus_plc_sim.h"

using namespace std::chrono_literals;

namespace {

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 30000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// An answer to the driver's read (transaction 0xD0D0) with the given unit, function, byte count, data
// bytes (all 0) and length field.
std::vector<uint8_t> AlarmAnswer(uint8_t unit, uint8_t function, uint8_t count, size_t dataBytes,
                                 uint16_t length) {
    std::vector<uint8_t> frame = {
        0xD0, 0xD0,     0x00, 0x00, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
        unit, function, count};
    frame.resize(frame.size() + dataBytes, 0x00);
    return frame;
}

class SchneiderPlcTest : public ::testing::Test {
  protected:
    SchneiderPlcTest() {
        EnableModbusDevices(manager);
        automation.cycleSetting = 3;
    }
    ~SchneiderPlcTest() override {
        manager.Disconnect();
        for (auto& plc : plcs) plc->Stop();
        unsetenv("KOA_NET_LOOPBACK");
        unsetenv("KOA_NET_PORT_OFFSET");
    }

    // A PLC listening where "2.1.<net>.<node>" port 502 leads on loopback.
    sim::ModbusPlc& StartPlc(const std::string& address) {
        plcs.push_back(std::make_unique<sim::ModbusPlc>(address, port));
        sim::ModbusPlc& plc = *plcs.back();
        EXPECT_TRUE(plc.Start());
        port = plc.Port();
        setenv("KOA_NET_LOOPBACK", "1", 1);
        setenv("KOA_NET_PORT_OFFSET", std::to_string(int(port) - ModbusPlcLink::kPort).c_str(), 1);
        return plc;
    }

    void MakeDriver(const char* options) {
        driver = std::make_unique<SchneiderPLC>(manager, "RE-Dodo::Dryer", "modbus:52", options);
        automation.AddDriver(driver.get());
    }

    ACC_DEV_MODBUS& Device(SchneiderPLC& driver) { return dynamic_cast<ACC_DEV_MODBUS&>(*driver.device); }

    // One automation cycle after `step` of the PLC link's simulated time.
    bool Cycle(std::chrono::milliseconds step = 50ms) {
        managerClock.advance(step);
        return automation.RunCycle();
    }

    uint16_t port = 0;  // every PLC of a test listens on the same port, each on its own address
    std::vector<std::unique_ptr<sim::ModbusPlc>> plcs;
    RecordingApp app;
    os::TestClock clock{true};
    dev::PerfClockScope perfClock{clock};
    os::TestClock managerClock{true};
    ACC_MANAGER manager{ACC_MANAGER::Options{&managerClock}};
    std::unique_ptr<SchneiderPLC> driver;  // outlives the disconnect and the automation object
    ZRFauto automation{ZRFauto::Options{&clock, &manager, false}};
};

struct AddressCase {
    const char* options;
    const char* listen;
    const char* address;
};

void PrintTo(const AddressCase& c, std::ostream* out) {
    *out << c.address;
}

class SchneiderPlcAddressTest : public SchneiderPlcTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(SchneiderPlcAddressTest, StartupConnectsToItsAddressConfiguresThePdosAndReadsTheAlarms) {
    const AddressCase& c = GetParam();
    sim::ModbusPlc& plc = StartPlc(c.listen);
    for (int k = 0; k < static_cast<int>(SchneiderPLC::kAlarmCount); ++k)
        plc.SetRegister(SchneiderPLC::kAlarmRegister + k, k % 3 == 0 ? 1 : 0);
    MakeDriver(c.options);
    driver->logFlags = 1;
    const LogLines log;
    ASSERT_TRUE(manager.Connect({})) << manager.LastErrorCode();
    EXPECT_EQ(plc.Connections(), 1);
    const auto lines = log.From(c.address);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Connect");
    EXPECT_EQ(lines[1], "Connected to userproc!");

    // The alarm read is the first request: 18 registers from 12.
    const auto requests = plc.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].bytes,
              (std::vector<uint8_t>{0xD0, 0xD0, 0x00, 0x00, 0x00, 0x06, 0xFF, 0x03, 0x00, 0x0C, 0x00, 0x12}));
    EXPECT_TRUE(log.Contains(" SendCmd(M221_READ_SDO, board:52, trans_id:208, func:3, start:12, length:6)"));
    std::string text;
    EXPECT_TRUE(driver->QueryText("io_ALARMS", text, 0));
    EXPECT_EQ(text, "100100100100100100");
    EXPECT_TRUE(log.Contains("Diagnostica analog i/o M221 n.52 = 100100100100100100"));
    EXPECT_FALSE(driver->QueryText("ErrorMessage", text, 0));

    // The polls of the three RxPDOs every 500, 700 and 800 ms.
    ACC_DEV_MODBUS& device = Device(*driver);
    EXPECT_EQ((std::vector<uint32_t>{device.pollPeriods[0], device.pollPeriods[1], device.pollPeriods[2]}),
              (std::vector<uint32_t>{500, 700, 800}));
    manager.Disconnect();
    EXPECT_TRUE(log.Contains("Disconnect " + std::string(c.address)));
    EXPECT_TRUE(app.Records().empty());
}

INSTANTIATE_TEST_SUITE_P(Addresses, SchneiderPlcAddressTest,
                         ::testing::Values(AddressCase{"", "127.1.1.52", "2.1.1.52"},
                                           AddressCase{"NetAddress:3", "127.1.3.52", "2.1.3.52"}),
                         [](const auto& info) {
                             return std::string(info.param.options[0] ? "Net3" : "Default");
                         });

// The points of the I/O description lie where the mapping slots put them.
TEST_F(SchneiderPlcTest, TheIODescriptionNamesEveryPointWhereTheMappingPutsIt) {
    StartPlc("127.1.1.52");
    MakeDriver("");
    struct Point {
        const char* name;
        int kind;
        int module;
        int bit;
    };
    const Point points[] = {
        {"D.IN:9", kIOInput, 0, 8},      {"A.IN:1", kIOInput, 0, 16},     {"A.IN:2", kIOInput, 0, 32},
        {"D.IN:1:1", kIOInput, 0, 48},   {"D.IN:1:9", kIOInput, 0, 56},   {"D.IN:1:16", kIOInput, 0, 63},
        {"A.IN:3:4", kIOInput, 1, 48},   {"A.IN:4:1", kIOInput, 2, 0},    {"D.OUT:8", kIOOutput, 0, 7},
        {"A.OUT:1", kIOOutput, 0, 16},   {"D.OUT:2:1", kIOOutput, 0, 48}, {"A.OUT:5:2", kIOOutput, 1, 16},
        {"A.OUT:6:4", kIOOutput, 2, 48},
    };
    for (const Point& p : points) {
        SCOPED_TRACE(p.name);
        const uint32_t address = driver->FindIOAddress(p.name, p.kind);
        ASSERT_NE(address, 0u);
        EXPECT_EQ((address >> 10) & 0xF, static_cast<uint32_t>(p.module));
        EXPECT_EQ((address >> 14) & 0x7F, static_cast<uint32_t>(p.bit));
    }
    EXPECT_EQ(driver->FindIOAddress("D.IN:10", kIOAny), 0u);
}

TEST_F(SchneiderPlcTest, InputsAndOutputsTravelThroughThePlcRegisters) {
    sim::ModbusPlc& plc = StartPlc("127.1.1.52");
    MakeDriver("");
    std::atomic<uint8_t> fold{0}, lamp{0}, refused{0};
    std::atomic<uint16_t> level{0}, power{0}, refusedWord{0};
    driver->MapDigitalInput(1, 9, &fold);      // receive byte 7, bit 0
    driver->MapAnalogInput(3, 2, &level);      // RxPDO 2, bytes 10-11
    driver->MapDigitalOutput(0, 3, &lamp);     // transmit byte 0, bit 2
    driver->MapAnalogOutput(5, 2, &power);     // TxPDO 2, bytes 10-11
    driver->MapDigitalInput(0, 10, &refused);  // D.IN:1 to 9 only
    driver->MapDigitalInput(2, 1, &refused);   // an output module
    driver->MapDigitalOutput(1, 1, &refused);
    driver->MapAnalogInput(5, 1, &refusedWord);
    driver->MapAnalogOutput(3, 1, &refusedWord);
    ASSERT_TRUE(manager.Connect({}));
    automation.PrepareLoop();

    plc.SetInputBlock(1, ~uint64_t{0} & ~(uint64_t{0xFF} << 8));  // every input, except D.IN:9 to 16
    plc.SetInputBlock(2, uint64_t{0x1234} << 16);
    lamp = 1;
    power = 0xABCD;
    EXPECT_TRUE(WaitFor([&] { return Cycle() && fold == 1 && level == 0x1234; }));
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(refusedWord, 0);
    EXPECT_TRUE(WaitFor([&] { return Cycle() && plc.OutputBlock(2) == uint64_t{0xABCD} << 16; }));
    // TxPDO 1 carries bit 7 of its first byte in every write.
    EXPECT_TRUE(WaitFor([&] { return Cycle() && plc.Register(SchneiderPLC::kOutputRegister) == 0x0084; }));

    // Polls read four registers of a block, writes write four; each kind with its transaction ids.
    for (const auto& r : plc.Requests()) {
        if (r.transaction == ModbusPlcLink::kReadTransaction) continue;
        SCOPED_TRACE(r.transaction);
        EXPECT_EQ(r.count, 4);
        if (r.function == 3) {
            const int n = r.transaction >> 8 & 0xF;
            EXPECT_EQ(r.transaction, 0xE000 | n << 8 | n);
            EXPECT_EQ(r.start, SchneiderPLC::kInputRegister + 4 * (n - 1));
        } else {
            EXPECT_EQ(r.function, 16);
            const int n = r.transaction >> 8 & 0xF;
            EXPECT_EQ(r.transaction, 0xF000 | n << 8 | n);
            EXPECT_EQ(r.start, SchneiderPLC::kOutputRegister + 4 * (n - 1));
        }
    }
}

// The driver's own read takes only a whole answer: any other fails at once, keeps 465 and leaves the
// connection in step for the next read.
TEST_F(SchneiderPlcTest, ExceptionsAndMalformedAnswersFailTheRead) {
    sim::ModbusPlc& plc = StartPlc("127.1.1.52");
    MakeDriver("");
    ASSERT_TRUE(manager.Connect({}));
    ACC_DEV_MODBUS& device = Device(*driver);
    plc.SetRegister(SchneiderPLC::kAlarmRegister, 0x0001);

    std::vector<uint8_t> badProtocol = AlarmAnswer(0xFF, 0x03, 36, 36, 39);
    badProtocol[3] = 0x01;
    std::vector<uint8_t> oversized = AlarmAnswer(0xFF, 0x03, 36, 0, 1600);
    oversized.resize(6 + 1600, 0x01);
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"exception", {0xD0, 0xD0, 0x00, 0x00, 0x00, 0x03, 0xFF, 0x83, 0x02}},
        {"byte count of one register", AlarmAnswer(0xFF, 0x03, 2, 2, 5)},
        {"byte count beyond the frame", AlarmAnswer(0xFF, 0x03, 36, 2, 5)},
        {"frame longer than its byte count", AlarmAnswer(0xFF, 0x03, 36, 38, 41)},
        {"another unit", AlarmAnswer(0x07, 0x03, 36, 36, 39)},
        {"protocol id", badProtocol},
        {"oversized", oversized},
    };
    for (const auto& [name, reply] : cases) {
        SCOPED_TRACE(name);
        manager.ResetError();
        plc.ReplyRawOnce(reply, ModbusPlcLink::kReadTransaction);
        uint8_t alarms[36];
        std::fill(std::begin(alarms), std::end(alarms), 0xEE);
        EXPECT_EQ(device.ReadSDO(SchneiderPLC::kAlarmRegister, 0, sizeof alarms, alarms, true), 0);
        EXPECT_EQ(alarms[1], 0xEE);  // nothing copied
        EXPECT_EQ(manager.LastErrorCode(), 465);
        // The next read is answered whole.
        EXPECT_EQ(device.ReadSDO(SchneiderPLC::kAlarmRegister, 0, sizeof alarms, alarms, true), 36);
        EXPECT_EQ(alarms[1], 0x01);
    }
}

TEST_F(SchneiderPlcTest, AFailedAlarmReadLeavesEveryAlarmClear) {
    sim::ModbusPlc& plc = StartPlc("127.1.1.52");
    for (int k = 0; k < static_cast<int>(SchneiderPLC::kAlarmCount); ++k)
        plc.SetRegister(SchneiderPLC::kAlarmRegister + k, 1);
    plc.ReplyRawOnce({0xD0, 0xD0, 0x00, 0x00, 0x00, 0x03, 0xFF, 0x83, 0x04}, ModbusPlcLink::kReadTransaction);
    MakeDriver("");
    ASSERT_TRUE(manager.Connect({}));  // the start-up goes on
    std::string text;
    EXPECT_TRUE(driver->QueryText("IO_Alarms", text, 0));
    EXPECT_EQ(text, std::string(SchneiderPLC::kAlarmCount, '0'));
    EXPECT_EQ(manager.LastErrorCode(), 465);
}

}  // namespace
