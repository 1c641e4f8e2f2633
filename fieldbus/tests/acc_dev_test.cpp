// Access devices: process-image entries, the receive ring's full rule, SDO access with byte layouts,
// prepared transfers, PDO configuration by SDO, the start-up results and the emergency hand-over.
#include "fieldbus/access/acc_dev.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "fieldbus/access/fieldbus_errors.h"
#include "fieldbus/tests/access_fakes.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Device : public ::testing::Test {
  protected:
    Device() : manager(ACC_MANAGER::Options{&clock}) {
        manager.SetDeviceFactory(kAccIxxat, MakeFakeDevice<kAccIxxat>);
        manager.SetDeviceFactory(kAccGateway, MakeFakeDevice<kAccGateway>);
        device = static_cast<FakeDevice*>(manager.CreateDevice("Board", "ixxat_can:9", &driver));
        device->connected = true;
    }

    os::TestClock clock;
    ACC_MANAGER manager;
    RecordingDriver driver;
    FakeDevice* device;
};

TEST_F(Device, EntriesTakeTheirPositionsDefaults) {
    uint64_t variable = 0x1234;
    for (int n = 0; n < kAccMaxPdos; ++n) {
        ASSERT_TRUE(device->AddRxPDO(nullptr, 0, 0));
        ASSERT_TRUE(device->AddTxPDO(n == 0 ? &variable : nullptr, n == 5 ? 0x2A0 : 0));
    }
    EXPECT_FALSE(device->AddRxPDO(nullptr, 0, 0));  // 8 per table
    EXPECT_FALSE(device->AddTxPDO(nullptr, 0));
    const uint16_t rxCobIds[] = {0x180, 0x280, 0x380, 0x480, 0, 0, 0, 0};
    const uint16_t txCobIds[] = {0x200, 0x300, 0x400, 0x500, 0, 0x2A0, 0, 0};
    for (int n = 0; n < kAccMaxPdos; ++n) {
        EXPECT_EQ(device->rx[n].cobId, rxCobIds[n]);
        EXPECT_EQ(device->tx[n].cobId, txCobIds[n]);
    }
    EXPECT_EQ(device->tx[0].value, 0x12CBu);  // low byte inverted: the first cycle sends it
    EXPECT_EQ(device->tx[0].andMask, ~uint64_t{0});

    ACC_DEV* ktb = manager.CreateDevice("Gateway node", "tarvo_ktb:1->can0:5", &driver);
    ktb->gatewayNodeRecord.kind = GatewayNodeRecord::kKindGatewayNode;
    ktb->gatewayNodeRecord.pdo.fill(GatewayNodeRecord::kPdoFree);
    for (int n = 0; n < kAccMaxPdos; ++n) ktb->AddRxPDO(nullptr, 0, 0);
    for (uint8_t byte : ktb->gatewayNodeRecord.pdo) EXPECT_EQ(byte, GatewayNodeRecord::kPdoRegistered);
}

TEST_F(Device, FullRingKeepsItsWaitingValuesAndDropsTheNewOne) {
    uint64_t variable = 0;
    device->AddRxPDO(&variable, 0, 0);
    for (uint64_t v = 1; v <= kAccRingSize - 1; ++v) ASSERT_TRUE(device->StoreRxPdo(0, v));
    EXPECT_EQ(manager.LastErrorCode(), 0);

    EXPECT_FALSE(device->StoreRxPdo(0, 1000));
    const AccError error = manager.LastError();
    EXPECT_EQ(error.code, kErrInternalQueueOverrun);
    EXPECT_EQ(error.value1, 9);       // the node
    EXPECT_EQ(error.value2, 1);       // the PDO number
    EXPECT_FALSE(device->connected);  // the IXXAT side's 425 disconnects the bus
    EXPECT_EQ(device->rxPdoCount, static_cast<uint32_t>(kAccRingSize - 1));

    // The first cycle takes the newest of the values older than the catch-up depth, the next cycles the
    // rest one at a time.
    constexpr uint64_t kSkippedTo = kAccRingSize - 1 - kAccRingCatchUp;
    for (uint64_t v = kSkippedTo; v <= kAccRingSize - 1; ++v) {
        manager.ReceivePDOs();
        ASSERT_EQ(variable, v);
    }
    manager.ReceivePDOs();
    EXPECT_EQ(device->rxReceived, 0u);
    EXPECT_EQ(variable, static_cast<uint64_t>(kAccRingSize - 1));
}

// A stalled automation thread leaves a backlog that a receiver sending once a cycle would keep for good:
// beyond the catch-up depth, one cycle takes each PDO's newest value among the older ones, and the
// last kAccRingCatchUp values follow one per cycle, in the order they came.
TEST_F(Device, AStallsBacklogIsBackToTheCatchUpDepthInOneCycle) {
    std::array<uint64_t, 3> variables{};
    for (uint64_t& variable : variables) device->AddRxPDO(&variable, 0, 0);
    constexpr int kStall = 900;
    for (int k = 1; k <= kStall; ++k) ASSERT_TRUE(device->StoreRxPdo(k % 2, static_cast<uint64_t>(k)));
    ASSERT_TRUE(device->StoreRxPdo(2, 7));  // the newest value of a PDO sent once
    manager.ReceivePDOs();
    // 901 values wait: the older are 1 ... 773, of which PDO 1 (even values) takes 772 and PDO 2 (odd
    // ones) 773; PDO 3's value is among the newest.
    constexpr int kOlder = kStall + 1 - kAccRingCatchUp;
    EXPECT_EQ(variables[0], static_cast<uint64_t>(kOlder - 1));
    EXPECT_EQ(variables[1], static_cast<uint64_t>(kOlder));
    EXPECT_EQ(variables[2], 0u);
    EXPECT_EQ(device->rxReceived, 0b011u);
    for (int k = kOlder + 1; k < kStall; k += 2) {  // then both, one value each a cycle
        manager.ReceivePDOs();
        ASSERT_EQ(variables[0], static_cast<uint64_t>(k));
        ASSERT_EQ(variables[1], static_cast<uint64_t>(k + 1));
    }
    manager.ReceivePDOs();
    EXPECT_EQ(variables[0], static_cast<uint64_t>(kStall));
    EXPECT_EQ(variables[2], 7u);
    manager.ReceivePDOs();
    EXPECT_EQ(device->rxReceived, 0u);
    EXPECT_EQ(manager.LastErrorCode(), 0);
}

// A receiver that sends two values a cycle, faster than the cycles take them: the ring never fills, and
// the variable stays within the catch-up depth of the newest value.
TEST_F(Device, AReceiverFasterThanTheCyclesNeverFillsTheRing) {
    uint64_t variable = 0;
    device->AddRxPDO(&variable, 0, 0);
    uint64_t sent = 0, last = 0;
    for (int cycle = 0; cycle < 4 * kAccRingSize; ++cycle) {
        ASSERT_TRUE(device->StoreRxPdo(0, ++sent));
        ASSERT_TRUE(device->StoreRxPdo(0, ++sent));
        manager.ReceivePDOs();
        ASSERT_GT(variable, last);  // in order, never back
        ASSERT_LE(sent - variable, static_cast<uint64_t>(kAccRingCatchUp));
        last = variable;
    }
    EXPECT_EQ(manager.LastErrorCode(), 0);
    EXPECT_TRUE(device->connected);
}

// Values left in the ring for the next cycle signal the receive event again, so that a cycle waiting on
// it takes them at once; an emptied ring leaves the event as the receivers set it.
TEST_F(Device, ValuesLeftForTheNextCycleSignalTheReceiveEvent) {
    std::array<uint64_t, 2> variables{};
    device->AddRxPDO(&variables[0], 0, 0);
    device->AddRxPDO(&variables[1], 0, 0);
    ASSERT_TRUE(device->StoreRxPdo(0, 1));
    ASSERT_TRUE(device->StoreRxPdo(1, 2));
    ASSERT_TRUE(device->StoreRxPdo(0, 3));
    ASSERT_TRUE(device->StoreRxPdo(0, 4));
    ASSERT_TRUE(manager.receiveEvent.wait(std::chrono::milliseconds(0)));  // the receivers' signal
    struct Cycle {
        uint64_t first;
        bool left;
    };
    for (const Cycle c : {Cycle{1, true}, {3, true}, {4, false}}) {
        manager.ReceivePDOs();
        EXPECT_EQ(variables[0], c.first);
        EXPECT_EQ(manager.receiveEvent.wait(std::chrono::milliseconds(0)), c.left) << c.first;
    }
    EXPECT_EQ(variables[1], 2u);
}

// The receiving thread stores emergencies while the automation thread polls the code: a driver that
// sees a new code must read that message's register and data, not the previous one's.
TEST_F(Device, AnEmergencysCodeIsSeenOnlyWithItsOwnData) {
    constexpr int kMessages = 2000;
    std::atomic<int> handled{0};
    std::atomic<int> mismatches{0};
    std::thread driverThread([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        uint16_t last = 0;
        while (handled < kMessages && std::chrono::steady_clock::now() < deadline) {
            const uint16_t code = device->emcyCode;
            if (code == last) continue;
            last = code;
            const auto low = static_cast<uint8_t>(code);
            bool same = device->emcyRegister == low;
            for (const auto& byte : device->emcyData) same = same && byte == low;
            if (!same) ++mismatches;
            ++handled;
        }
    });
    for (int k = 1; k <= kMessages; ++k) {
        const auto low = static_cast<uint8_t>(k);
        const std::array<uint8_t, 5> data{low, low, low, low, low};
        device->StoreEmergency(static_cast<uint16_t>(k), low, data);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (handled < k && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
    driverThread.join();
    EXPECT_EQ(handled, kMessages);
    EXPECT_EQ(mismatches, 0);
}

TEST(ByteLayout, ConvertsFieldByField) {
    const uint8_t from[] = {1, 2, 3, 4, 5, 6};
    uint8_t to[6] = {};
    ConvertByLayout(from, to, "24");
    EXPECT_EQ(Bytes(to, to + 6), (Bytes{2, 1, 6, 5, 4, 3}));
    uint8_t two[6] = {};
    ConvertByLayout(from, two, "1x1");
    EXPECT_EQ(Bytes(two, two + 6), (Bytes{1, 2, 0, 0, 0, 0}));
    EXPECT_EQ(LayoutSize("24"), 6u);
    EXPECT_EQ(LayoutSize("1x1"), 2u);
    EXPECT_EQ(LayoutSize(""), 0u);
}

TEST_F(Device, ReadObjectConvertsOnlyWhatWasRead) {
    device->objects[FakeDevice::Key(0x2000, 1)] = {1, 2, 3, 4, 5, 6};
    uint8_t value[6] = {};
    EXPECT_EQ(device->ReadObject(0x2000, 1, 6, value, "24"), 6);
    EXPECT_EQ(Bytes(value, value + 6), (Bytes{2, 1, 6, 5, 4, 3}));

    // A failed read leaves the variable as it was, with or without a layout, even when the device
    // wrote into its buffer before failing.
    device->scribbleOnFailure = true;
    uint32_t untouched = 0xCAFEF00D;
    EXPECT_EQ(device->ReadObject(0x2001, 0, 4, &untouched, "4"), 0);
    EXPECT_EQ(device->ReadObject(0x2001, 0, 4, &untouched, nullptr), 0);
    EXPECT_EQ(untouched, 0xCAFEF00Du);

    // A layout longer than the object is refused before any traffic.
    const int reads = device->reads;
    EXPECT_EQ(device->ReadObject(0x2000, 1, 4, value, "44"), 0);
    EXPECT_EQ(device->reads, reads);
    EXPECT_EQ(manager.sdoStatistics[0], 3u);
    EXPECT_EQ(manager.sdoStatistics[2], 14u);
}

TEST_F(Device, VirtualDeviceReadLeavesTheVariableUnchanged) {
    ACC_DEV* virtualDevice = manager.CreateDevice("V", "virtual_can:", &driver);
    uint32_t value = 77;
    EXPECT_EQ(virtualDevice->ReadObject(0x1000, 0, 4, &value, nullptr), 4);
    EXPECT_EQ(value, 77u);
    EXPECT_TRUE(virtualDevice->WriteValue(0x1000, 0, 4, 5, nullptr));
}

TEST_F(Device, WritesConvertTheSourceByTheLayout) {
    const uint8_t source[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(device->WriteObject(0x2100, 2, 6, source, "24"));
    EXPECT_TRUE(device->WriteValue(0x2101, 0, 2, 0x1234, nullptr));
    EXPECT_FALSE(device->WriteObject(0x2102, 0, 2, source, "4"));
    const AccDictionaryEntry dictionary[] = {{0x6060, 0, 1, nullptr, 6, nullptr},
                                             {0x6081, 0, 4, source, 0, "4"},
                                             {0, 0, 0, nullptr, 0, nullptr},
                                             {0x9999, 0, 1, nullptr, 1, nullptr}};
    EXPECT_TRUE(device->SendDictionary(dictionary));
    const std::vector<std::pair<uint32_t, Bytes>> expected = {
        {FakeDevice::Key(0x2100, 2), {2, 1, 6, 5, 4, 3}},
        {FakeDevice::Key(0x2101, 0), {0x34, 0x12}},
        {FakeDevice::Key(0x6060, 0), {6}},
        {FakeDevice::Key(0x6081, 0), {4, 3, 2, 1}},
    };
    EXPECT_EQ(device->writes, expected);
    EXPECT_EQ(manager.sdoStatistics[3], 4u);
    EXPECT_EQ(manager.sdoStatistics[5], 13u);
}

TEST_F(Device, PreparedTransfersStayInsideTheirBuffer) {
    uint8_t target[200] = {};
    EXPECT_EQ(device->NewSdoRead(0x3000, 0, 129, target, 0), nullptr);
    EXPECT_EQ(device->NewSdoRead(0x3000, 0, 4, target, 5), nullptr);  // copy count beyond the length
    auto read = device->NewSdoRead(0x3000, 0, 4, target, 2);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->SetLayout("44"));
    EXPECT_TRUE(read->layout.empty());

    device->objects[FakeDevice::Key(0x3000, 0)] = {9, 8, 7, 6};
    ASSERT_TRUE(read->Read());
    EXPECT_EQ(Bytes(target, target + 4), (Bytes{9, 8, 0, 0}));  // the copy count
    ASSERT_TRUE(read->SetLayout("4"));
    uint32_t other = 0;
    ASSERT_TRUE(read->Read(&other));
    EXPECT_EQ(other, 0x09080706u);

    auto write = device->NewSdoWrite(0x3001, 1, 2, target, 0);
    ASSERT_TRUE(write->Write());
    EXPECT_EQ(device->objects[FakeDevice::Key(0x3001, 1)], (Bytes{9, 8}));

    // Not connected: error 426 with the node, no traffic. Offline: success without traffic.
    device->connected = false;
    const int reads = device->reads;
    EXPECT_FALSE(read->Read());
    EXPECT_FALSE(write->Write());
    EXPECT_EQ(manager.LastError().code, kErrNodeNotConnected);
    EXPECT_EQ(manager.LastError().value2, 9);
    device->online = false;
    EXPECT_TRUE(read->Read());
    EXPECT_EQ(device->reads, reads);
}

TEST_F(Device, ConfigurePDOsWritesTheCommunicationAndMappingObjects) {
    device->objects[FakeDevice::Key(0x1800, 0)] = {5};  // TxPDO 1 has 5 entries
    const AccPdoCommunication communication[] = {
        {2, 1, 0x180, 254, 10, 100},  // transmitted by the node, all parameters
        {2, 2, 0, 0, 0, 0},           // not valid
        {1, 1, 0x200, 255, 0, 0},     // received by the node
        {7, 1, 0, 0, 0, 0},           // unknown kind: skipped
        {2, 0, 1, 0, 0, 0},           // no PDO 0: skipped
        {0, 0, 0, 0, 0, 0},
    };
    const AccPdoMapping mapping[] = {
        {2, 1, {0x60410010, 0x60640020, 0, 0, 0, 0, 0, 0}},
        {0, 0, {}},
    };
    ASSERT_TRUE(device->ConfigurePDOs(communication, mapping));
    const std::vector<std::pair<uint32_t, Bytes>> expected = {
        {FakeDevice::Key(0x1800, 1), {0x89, 1, 0, 0}},
        {FakeDevice::Key(0x1800, 2), {254}},
        {FakeDevice::Key(0x1800, 3), {10, 0}},
        {FakeDevice::Key(0x1800, 5), {100, 0}},
        {FakeDevice::Key(0x1801, 1), {9, 0, 0, 0x80}},
        {FakeDevice::Key(0x1400, 1), {0x09, 2, 0, 0}},
        {FakeDevice::Key(0x1400, 2), {255}},
        {FakeDevice::Key(0x1A00, 0), {0}},
        {FakeDevice::Key(0x1A00, 1), {0x10, 0x00, 0x41, 0x60}},
        {FakeDevice::Key(0x1A00, 2), {0x20, 0x00, 0x64, 0x60}},
        {FakeDevice::Key(0x1A00, 0), {2}},
    };
    EXPECT_EQ(device->writes, expected);
    EXPECT_EQ(manager.sdoStatistics[0], 1u);

    device->failWrites = true;
    EXPECT_FALSE(device->ConfigurePDOs(nullptr, mapping));
}

TEST_F(Device, StartupResultsBecomeErrors) {
    const std::pair<int, int32_t> cases[] = {{2, 431}, {3, 432}, {4, 429}, {5, 433}, {6, 430},
                                             {7, 428}, {8, 435}, {0, 0},   {9, 0}};
    for (const auto& [result, code] : cases) {
        driver.errors.clear();
        device->ReportStartupResult(result);
        if (code == 0) {
            EXPECT_TRUE(driver.errors.empty()) << result;
        } else {
            EXPECT_EQ(driver.errors, (std::vector<std::pair<int32_t, int32_t>>{{code, 0}})) << result;
        }
    }
    device->ReportStartupResult(1);
    EXPECT_EQ(manager.LastError().code, kErrRestartRequired);
    EXPECT_EQ(manager.LastError().value2, 9);
}

TEST_F(Device, KeepsItsOwnCopyOfTheIOList) {
    Bytes table = {1, 2, 3};
    device->SetIOList(table.data(), table.size());
    table[0] = 9;
    EXPECT_EQ(device->IOList(), (Bytes{1, 2, 3}));
}

}  // namespace
