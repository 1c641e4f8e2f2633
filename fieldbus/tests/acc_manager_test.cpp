// The fieldbus manager: device spec strings, the device table, connect and disconnect, the PDO steps
// of the automation cycle and the kept error.
#include "fieldbus/access/acc_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fieldbus/access/fieldbus_errors.h"
#include "fieldbus/tests/access_fakes.h"
#include "frameworklib/app/zrf_app.h"

namespace {

// One accepted spec string with the address it must parse to. Where the string carries no gateway
// or line, the expected value is 0.
struct SpecCase {
    const char* specString;
    int16_t type;
    int gateway, line, node;
};

TEST(DeviceSpecString, ValidForms) {
    // The list sits on the accepted limits: IXXAT nodes 1 and 127, gateway 31, node 63 on can0,
    // node 5 on can3. The values just past them are in the malformed list of the next test, so a
    // changed limit needs both lists changed.
    const SpecCase cases[] = {
        {"ixxat_can:104", kAccIxxat, 0, 0, 104},
        {"ixxat_can:1", kAccIxxat, 0, 0, 1},
        {"ixxat_can:127", kAccIxxat, 0, 0, 127},
        {"tarvo_ktb:1->can0:9", kAccGateway, 1, 0, 9},
        {"tarvo_ktb:1->can1:9", kAccGateway, 1, 1, 9},
        {"tarvo_ktb:1->can1:16", kAccGateway, 1, 1, 16},
        {"tarvo_ktb:31->can0:63", kAccGateway, 31, 0, 63},
        {"tarvo_ktb:5->can3:5", kAccGateway, 5, 3, 5},
        {"tarvo_ktb:4->can0:x can1:7", kAccGateway, 4, 1, 7},  // the marker later in check order wins
        {"modbus:52", kAccModbus, 0, 0, 52},
        {"modbus:55", kAccModbus, 0, 0, 55},
        {"virtual_can:", kAccVirtual, 0, 0, 0},
        {"plc virtual_can:7", kAccVirtual, 0, 0, 0},  // found anywhere, carries no place
    };
    for (const SpecCase& c : cases) {
        SCOPED_TRACE(c.specString);
        std::string error;
        // The assertion below has to stop the test on a refusal, because the address is
        // dereferenced after it; the parser's reason is printed with the failure.
        const auto address = ParseDeviceSpecString(c.specString, &error);
        ASSERT_TRUE(address) << error;
        EXPECT_EQ(address->type, c.type);
        EXPECT_EQ(address->gateway, c.gateway);
        EXPECT_EQ(address->line, c.line);
        EXPECT_EQ(address->node, c.node);
    }
}

TEST(DeviceSpecString, MalformedFormsAreRefusedWithAReason) {
    // Besides numbers out of range, this pins how the markers are found: a leading space spoils
    // "ixxat_can:", and "virtual_can" without its colon does not count as a virtual device.
    const char* cases[] = {
        "",
        "can:1",
        "ixxat_can:",
        "ixxat_can:0",
        "ixxat_can:128",
        "ixxat_can:12x",
        "ixxat_can:-1",
        "ixxat_can:99999999999",
        " ixxat_can:3",
        "virtual_can ixxat_can:3",
        "tarvo_ktb:0->can0:9",
        "tarvo_ktb:32->can0:9",
        "tarvo_ktb:->can0:9",
        "tarvo_ktb:1->can2:9",
        "tarvo_ktb:1->can0:64",
        "tarvo_ktb:1->can0:0",
        "tarvo_ktb:1->can3:6",
        "tarvo_ktb:1->can0:",
        "tarvo_ktb:1",
        "tarvo_ktb:4->can3:x can1:7",  // can3 is checked last and wins, whatever its position
        "modbus:198",
        "modbus:",
        "modbus:5 2",
    };
    for (const char* specString : cases) {
        SCOPED_TRACE(specString);
        // A fresh string for each case, so that a reason left by an earlier case cannot satisfy
        // the check for a non-empty one.
        std::string error;
        EXPECT_FALSE(ParseDeviceSpecString(specString, &error));
        EXPECT_FALSE(error.empty());
    }
}

// Runs the real manager on fake devices and fake bus sides for the IXXAT, gateway and Modbus
// kinds. No factory is set here for virtual devices, so those come from the manager itself.
// Nothing touches a bus: tests feed values with StoreRxPdo and read back what the fakes recorded.
class Manager : public ::testing::Test {
  protected:
    Manager() : manager(ACC_MANAGER::Options{&clock}) {
        manager.SetDeviceFactory(kAccIxxat, MakeFakeDevice<kAccIxxat>);
        manager.SetDeviceFactory(kAccGateway, MakeFakeDevice<kAccGateway>);
        manager.SetDeviceFactory(kAccModbus, MakeFakeDevice<kAccModbus>);
        // The manager takes ownership of a side, so its raw pointer is noted before the move. The
        // sides share one call list, which is what makes their order relative to each other
        // visible.
        for (int16_t type : {kAccIxxat, kAccGateway, kAccModbus}) {
            auto side = std::make_unique<FakeSide>(manager, type, calls);
            sides[type] = side.get();
            manager.SetBusSide(type, std::move(side));
        }
    }

    // The cast holds only for the three faked kinds. A virtual device is not a FakeDevice, so
    // tests that expect one call manager.CreateDevice directly; a refused spec stays null through
    // the cast.
    FakeDevice* Create(const char* specString, const char* name = "Dev") {
        return static_cast<FakeDevice*>(manager.CreateDevice(name, specString, &driver));
    }

    // Declared before the manager, which is given its address: members are built in this order and
    // destroyed in reverse, so the clock outlives its user. Waits on it show as a jump of now(),
    // as in the reconnect tests.
    os::TestClock clock;
    ACC_MANAGER manager;
    RecordingDriver driver;
    // The sides' calls in order, as a verb and the type code, for example "connect 1" for IXXAT
    // and "connect 4" for Modbus.
    std::vector<std::string> calls;
    // Not owned, indexed by type code. The codes are bits, 1, 2 and 4, so five slots are needed to
    // reach Modbus and slots 0 and 3 stay null.
    std::array<FakeSide*, 5> sides{};
};

TEST_F(Manager, CreateDeviceFilesDevicesByKindAndPlace) {
    FakeDevice* xat = Create("ixxat_can:104", "Lexium X");
    FakeDevice* ktb0 = Create("tarvo_ktb:1->can0:9");
    FakeDevice* ktb1 = Create("tarvo_ktb:1->can1:9");
    FakeDevice* plc = Create("modbus:52");
    ACC_DEV* virtual1 = manager.CreateDevice("V1", "virtual_can:", &driver);
    ACC_DEV* virtual2 = manager.CreateDevice("V2", "virtual_can:", &driver);
    ASSERT_TRUE(xat && ktb0 && ktb1 && plc && virtual1 && virtual2);

    // Lookup takes gateway, line and node. IXXAT and Modbus devices have no gateway and both lie
    // in row 0, so node 9 can exist on both lines of gateway 1 without a clash.
    EXPECT_EQ(manager.Lookup(0, 0, 104), xat);
    EXPECT_EQ(manager.Lookup(1, 0, 9), ktb0);
    EXPECT_EQ(manager.Lookup(1, 1, 9), ktb1);
    EXPECT_EQ(manager.Lookup(0, 0, 52), plc);
    EXPECT_EQ(manager.Lookup(ACC_MANAGER::kVirtualRow, 0, 0), virtual2);  // all virtual devices share a cell
    EXPECT_EQ(manager.Lookup(40, 0, 1), nullptr);
    EXPECT_EQ(manager.Lookup(1, 3, 6), nullptr);
    // Virtual devices are counted in deviceCount but leave no bit in typeMask: six devices, three
    // kinds.
    EXPECT_EQ(manager.typeMask, kAccIxxat | kAccGateway | kAccModbus);
    EXPECT_EQ(manager.deviceCount, 6);
    EXPECT_EQ(manager.devices[0], xat);
    EXPECT_EQ(xat->name, "Lexium X");
    EXPECT_EQ(xat->driver, &driver);
    EXPECT_TRUE(xat->online);
    EXPECT_FALSE(xat->connected);
    EXPECT_EQ(ktb1->line, 1);
    EXPECT_EQ(ktb1->gateway, 1);
    // With no factory set for the kind, the manager must have built its own virtual class; the
    // cast would give null for another one.
    EXPECT_EQ(dynamic_cast<ACC_DEV_VIRTUAL*>(virtual1)->type, kAccVirtual);
}

TEST_F(Manager, CreateDeviceRefusesWhatTheTableCannotHold) {
    ASSERT_TRUE(Create("ixxat_can:5"));
    EXPECT_EQ(Create("ixxat_can:5"), nullptr);  // place taken
    FakeDevice* plc = Create("modbus:5");       // shares row 0 but never takes an IXXAT node's place
    ASSERT_TRUE(plc);
    EXPECT_EQ(manager.Lookup(0, 0, 5)->type, kAccIxxat);
    // The same clash in the other order: the Modbus device is there first, and the IXXAT node
    // still gets the cell.
    ASSERT_TRUE(Create("modbus:6"));
    FakeDevice* xat6 = Create("ixxat_can:6");
    EXPECT_EQ(manager.Lookup(0, 0, 6), xat6);
    EXPECT_EQ(Create("ixxat_can:500"), nullptr);  // outside the table
    EXPECT_EQ(Create("canbus:5"), nullptr);
    EXPECT_EQ(manager.CreateDevice("X", nullptr, &driver), nullptr);
    // A null factory withdraws the kind for new devices only; the two Modbus devices made above
    // stay, which is why their bit is still in typeMask at the end.
    manager.SetDeviceFactory(kAccModbus, nullptr);
    EXPECT_EQ(Create("modbus:52"), nullptr);  // kind not available
    // Nodes 5 and 6 are taken, so filling starts at 7. The loop ends by deviceCount, not by node
    // number, and works only while the last node needed stays within 127, the highest the parser
    // accepts.
    for (int node = 7; manager.deviceCount < ACC_MANAGER::kMaxDevices; ++node) {
        ASSERT_TRUE(Create(("ixxat_can:" + std::to_string(node)).c_str()));
    }
    // Virtual devices share one cell, yet each takes an entry of the device list, so a full list
    // refuses them too.
    EXPECT_EQ(Create("virtual_can:"), nullptr);
    EXPECT_EQ(manager.typeMask, kAccIxxat | kAccModbus);

    const std::string longName(100, 'n');
    // Needed before the next create: the list is full and node 5 is in use.
    manager.DeleteDevices();
    EXPECT_EQ(Create("ixxat_can:5", longName.c_str())->name, longName.substr(0, kAccNameLength));
}

TEST_F(Manager, DebugAutoMakesDevicesOfflineAndFeedsInputsFromTheirEntries) {
    ZRFapp app;
    // Has to be set before the device is created, since online is already decided when Create
    // returns.
    app.debugAuto = true;
    FakeDevice* device = Create("ixxat_can:3");
    EXPECT_FALSE(device->online);
    uint64_t input = 0;
    device->AddRxPDO(&input, 0, 0);
    device->rx[0].value = 0x1234;
    device->StoreRxPdo(0, 0x9999);  // a bus value is not used
    EXPECT_TRUE(manager.ReceivePDOs());
    EXPECT_EQ(input, 0x1234u);
    // Bit 0 is set although nothing was taken from the bus: in this mode the entry's own value
    // counts as received.
    EXPECT_EQ(device->rxReceived, 1u);
}

TEST_F(Manager, ReceivePDOsDeliversEachPdoOncePerCycleInOrder) {
    // The four accepted values are a=1, b=10, a=2, b=20. The first cycle delivers 1 and 10, the
    // second 2 and 20, and the third finds nothing, so rxReceived falls back to 0. The variable c
    // gets no value and its bit stays clear throughout.
    FakeDevice* device = Create("ixxat_can:3");
    uint64_t a = 0, b = 0, c = 0;
    device->AddRxPDO(&a, 0, 0);
    device->AddRxPDO(&b, 0, 0);
    device->AddRxPDO(&c, 0, 0);
    device->StoreRxPdo(0, 1);
    device->StoreRxPdo(1, 10);
    device->StoreRxPdo(0, 2);  // waits: PDO 1 has delivered this cycle
    device->StoreRxPdo(1, 20);
    // StoreRxPdo counts from 0, so three RxPDOs end at index 2. The refused value is left out of
    // both counters checked below, which stay at 4.
    EXPECT_EQ(device->StoreRxPdo(3, 5), false);  // not an RxPDO of the device

    ASSERT_TRUE(manager.ReceivePDOs());
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 10u);
    EXPECT_EQ(device->rxReceived, 0b011u);
    ASSERT_TRUE(manager.ReceivePDOs());
    EXPECT_EQ(a, 2u);
    EXPECT_EQ(b, 20u);
    ASSERT_TRUE(manager.ReceivePDOs());
    EXPECT_EQ(device->rxReceived, 0u);
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(device->rxPdoCount, 4u);
    EXPECT_EQ(manager.pdoReceived, 4u);
    // The value 20 was the fourth to arrive, and the counter stood at 3 before it was counted.
    EXPECT_EQ(device->rx[1].stamp, 3u);  // the received-PDO counter when the value arrived
    EXPECT_TRUE(manager.receiveEvent.wait(std::chrono::milliseconds(0)));
}

TEST_F(Manager, DirectAndMaskedEntries) {
    FakeDevice* device = Create("tarvo_ktb:1->can0:4");
    uint64_t direct = 0, masked = 0xFF00;
    device->AddRxPDO(&direct, 0, kRxDirect);
    device->AddRxPDO(&masked, 0, kRxMasked);
    // The masks work on the variable's own content when no value has arrived: 0xFF00 & 0x0FF0 is
    // 0x0F00, and | 0x1 gives 0x0F01. After 0xFFFF arrives, the same masks give 0x0FF1.
    device->rx[1].andMask = 0x0FF0;
    device->rx[1].orMask = 0x1;

    device->StoreRxPdo(0, 0xAB);
    EXPECT_EQ(device->ringWrite, 0);  // a direct value bypasses the ring
    manager.ReceivePDOs();
    EXPECT_EQ(direct, 0xABu);
    EXPECT_EQ(masked, 0x0F01u);
    EXPECT_EQ(device->rxReceived, 0b11u);  // masking marks every entry
    device->StoreRxPdo(1, 0xFFFF);
    manager.ReceivePDOs();
    EXPECT_EQ(masked, 0x0FF1u);
    direct = 7;  // the driver overwrote it: the entry's value is written back
    manager.ReceivePDOs();
    EXPECT_EQ(direct, 0xABu);
}

// One receiving thread against the automation thread: every value arrives once, in order, one per
// PDO and cycle.
TEST_F(Manager, ReceiveRingAcrossThreads) {
    FakeDevice* device = Create("ixxat_can:3");
    std::array<uint64_t, 2> variables{};
    device->AddRxPDO(&variables[0], 0, 0);
    device->AddRxPDO(&variables[1], 0, 0);
    constexpr uint64_t kValues = 5000;
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        // Odd values go to PDO index 1 and even ones to index 0, so each variable should step by
        // 2. The wait inside takes the ring's fill level modulo its size; adding the size first
        // keeps the difference from going negative once the write index has wrapped.
        for (uint64_t v = 1; v <= kValues && !stop; ++v) {
            // Stays well away from a full ring, as a bus of bounded rate does.
            while (!stop && (device->ringWrite - device->ringRead + kAccRingSize) % kAccRingSize > 100) {
                std::this_thread::yield();
            }
            device->StoreRxPdo(static_cast<int>(v % 2), v);
        }
    });
    std::array<uint64_t, 2> last{};
    for (int cycle = 0; cycle < 10'000'000 && (last[0] < kValues - 1 || last[1] < kValues); ++cycle) {
        ASSERT_TRUE(manager.ReceivePDOs());
        for (int n = 0; n < 2; ++n) {
            // Without its bit a variable still holds the value of an earlier cycle, and comparing
            // it again would look like a duplicate.
            if (!(device->rxReceived & (1u << n))) continue;
            // Zero means nothing seen yet: index 0 must then start with 2 and index 1 with 1.
            // After that, a lost, repeated or reordered value breaks the step of 2.
            ASSERT_EQ(variables[n], last[n] == 0 ? 2 - n : last[n] + 2) << "PDO " << n;
            last[n] = variables[n];
        }
    }
    // Must come before the join: the receiver may be waiting for room in the ring that no further
    // cycle would make.
    stop = true;
    receiver.join();
    EXPECT_EQ(last[0], kValues);
    EXPECT_EQ(last[1], kValues - 1);
    EXPECT_EQ(manager.LastErrorCode(), 0);
}

TEST_F(Manager, SendPDOsSendsOnlyWhatChanged) {
    FakeDevice* device = Create("ixxat_can:3");
    FakeDevice* offline = Create("ixxat_can:4");
    uint64_t out = 0x55;
    device->AddTxPDO(&out, 0);
    device->AddTxPDO(nullptr, 0);  // never changes: sent once
    offline->AddTxPDO(&out, 0);
    // Set by hand, without a connect, so that one device sends and the other only keeps track.
    device->connected = true;

    for (int cycle = 0; cycle < 100; ++cycle) {
        if (cycle == 40) out = 0x56;
        if (cycle == 41) device->tx[0].orMask = 0x100;
        ASSERT_TRUE(manager.SendPDOs());
    }
    // The three sends are 0x55 in cycle 0, 0x56 in cycle 40 and 0x156 in cycle 41, where only the
    // mask changed. The comparison is therefore made on the masked value, not on the variable.
    EXPECT_EQ(device->sent[0], 3);
    EXPECT_EQ(device->wire[0], 0x156u);
    EXPECT_EQ(device->sent[1], 1);
    EXPECT_EQ(device->wire[1], 0u);
    EXPECT_EQ(device->txPdoCount, 4u);
    // A device that is not connected keeps track of its outputs without sending them.
    EXPECT_EQ(offline->sent[0], 0);
    // Two changes, 0x55 and 0x56, are counted here although nothing was sent, since the mask was
    // set on the other device only. With the four of the connected device that makes the manager's
    // total of 6.
    EXPECT_EQ(offline->txPdoCount, 2u);
    EXPECT_EQ(offline->tx[0].value, 0x56u);
    EXPECT_EQ(manager.pdoSent, 6u);
    // The side is flushed once per cycle, also in the many cycles without a changed output.
    EXPECT_EQ(sides[kAccIxxat]->flushes, 100);

    device->sendResult = false;
    EXPECT_FALSE(manager.SendPDOs());
}

// What the monitors show of a PDO changes only with a cycle: an RxPDO the variable after the cycle that
// delivered it (masks applied), a TxPDO the value sent; before any cycle, the driver's variable.
TEST_F(Manager, MonitorsSeeTheValuesOfTheLastCycle) {
    FakeDevice* device = Create("ixxat_can:3");
    FakeDevice* forced = Create("ixxat_can:4");
    uint64_t in = 0x11, masked = 0xF0, out = 0x55;
    device->AddRxPDO(&in, 0, 0);
    device->AddTxPDO(&out, 0);
    forced->AddRxPDO(&masked, 0, kRxMasked);
    forced->rx[0].andMask = 0x0F;
    forced->rx[0].orMask = 0x100;
    // Adding a PDO publishes the variable as it is. The masked entry shows 0xF0 too, because masks
    // are applied only in a cycle; afterwards it shows (0xF0 & 0x0F) | 0x100, which is 0x100.
    EXPECT_EQ(device->rx[0].shown, 0x11u);
    EXPECT_EQ(device->tx[0].shown, 0x55u);
    EXPECT_EQ(forced->rx[0].shown, 0xF0u);

    device->StoreRxPdo(0, 0x1234);
    EXPECT_EQ(device->rx[0].shown, 0x11u);  // received, not yet delivered
    ASSERT_TRUE(manager.ReceivePDOs());
    EXPECT_EQ(device->rx[0].shown, 0x1234u);
    EXPECT_EQ(forced->rx[0].shown, 0x100u);
    in = 7;  // the driver's own write is no received value
    ASSERT_TRUE(manager.ReceivePDOs());
    EXPECT_EQ(device->rx[0].shown, 0x1234u);

    out = 0x56;
    device->tx[0].orMask = 0x200;
    EXPECT_EQ(device->tx[0].shown, 0x55u);
    ASSERT_TRUE(manager.SendPDOs());  // not connected: tracked, not sent
    // The new variable and the new mask appear together: 0x56 | 0x200 is 0x256.
    EXPECT_EQ(device->tx[0].shown, 0x256u);
}

// A monitor thread reads the published copies while the automation thread cycles (the ThreadSanitizer
// build checks that no variable of the loop is read).
TEST_F(Manager, MonitorsReadWhileTheLoopCycles) {
    FakeDevice* device = Create("ixxat_can:3");
    uint64_t in = 0, out = 0;
    device->AddRxPDO(&in, 0, 0);
    device->AddTxPDO(&out, 0);
    constexpr uint64_t kCycles = 2000;
    std::atomic<bool> done{false};
    std::thread monitor([&] {
        uint64_t seenIn = 0, seenOut = 0;
        while (!done) {
            // The two copies are read one after the other while the loop goes on, so each is
            // compared only with its own earlier value, not with the other.
            const uint64_t a = device->rx[0].shown, b = device->tx[0].shown;
            EXPECT_GE(a, seenIn);  // values only grow in this run
            EXPECT_GE(b, seenOut);
            seenIn = a;
            seenOut = b;
        }
    });
    for (uint64_t cycle = 1; cycle <= kCycles; ++cycle) {
        device->StoreRxPdo(0, cycle);
        // An expectation rather than an assertion: returning from here with the monitor thread
        // still joinable would terminate the program.
        EXPECT_TRUE(manager.ReceivePDOs());
        out = in;
        EXPECT_TRUE(manager.SendPDOs());
    }
    // Ends the monitor's loop; the join would otherwise wait forever.
    done = true;
    monitor.join();
    EXPECT_EQ(device->rx[0].shown, kCycles);
    EXPECT_EQ(device->tx[0].shown, kCycles);
}

TEST_F(Manager, ConnectWaitsAfterDisconnectDefaultsAndRequestsPdos) {
    EXPECT_TRUE(manager.Connect(nullptr));  // no fieldbus at all
    EXPECT_TRUE(calls.empty());

    FakeDevice* xat = Create("ixxat_can:3");
    FakeDevice* plc = Create("modbus:52");
    xat->AddRxPDO(nullptr, 0, 0);
    xat->AddRxPDO(nullptr, 0, 0);
    // Leaves a kept error behind, so that the LastErrorCode check below proves that Connect clears
    // it.
    manager.RaiseError(0, kErrSdoRead, 0, 0, 0, nullptr);
    manager.Disconnect();
    const auto disconnected = clock.now();
    std::vector<std::string> progress;
    ASSERT_TRUE(manager.Connect([&](const char* text) { progress.emplace_back(text); }));

    EXPECT_GE(clock.now() - disconnected, std::chrono::seconds(2));  // waited out the reconnect delay
    // The first four calls come from Disconnect: only the IXXAT side is closed, but all three
    // sides are released, even the gateway's, which has no device. Connect then calls only the
    // sides of kinds that have devices, hence no "connect 2".
    const std::vector<std::string> expected = {"close 1",   "release 1", "release 2",
                                               "release 4", "connect 1", "connect 4"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(xat->prepared, 1);
    EXPECT_TRUE(xat->connected && plc->connected);
    EXPECT_EQ(manager.LastErrorCode(), 0);
    // Nothing in this test sets these three, so they are the values a connect works with by
    // default.
    EXPECT_EQ(manager.guardTime, 500);
    EXPECT_EQ(manager.lifeTimeFactor, 4);
    EXPECT_EQ(manager.gatewayBaud, 3);
    // Requests use PDO numbers counted from 1, unlike the index of StoreRxPdo. Two RxPDOs give
    // requests 1 and 2.
    EXPECT_EQ(xat->requested, (std::vector<int>{1, 2}));
    // The manager still holds the progress callback after Connect has returned, so whatever the
    // callback captures must live on as well.
    manager.ShowProgress("Lexium X");
    EXPECT_EQ(progress, std::vector<std::string>{"<Initializing Lexium X>..."});

    manager.Disconnect();
    EXPECT_FALSE(xat->connected);
    sides[kAccModbus]->connectResult = false;
    EXPECT_FALSE(manager.Connect(nullptr));
}

TEST_F(Manager, KeptErrorAndItsReset) {
    struct Case {
        int32_t code;
        bool survivesReset;
    };
    // Ordinary errors can be reset by hand; the last four codes stay kept until the next connect.
    const Case cases[] = {{413, false}, {400, false}, {425, false}, {419, true},
                          {420, true},  {421, true},  {427, true}};
    // Gives Connect a fieldbus to work on. The errors below are raised with type 2, the gateway's.
    Create("tarvo_ktb:1->can0:3");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        manager.Connect(nullptr);  // clears whatever is kept
        EXPECT_EQ(manager.RaiseError(2, c.code, 1, 2, 3, "first"), c.code);
        // While an error is kept, RaiseError answers with the kept code rather than the one it was
        // given, and the later text is dropped.
        EXPECT_EQ(manager.RaiseError(2, 414, 0, 0, 0, "second"), c.code);  // the first wins
        EXPECT_FALSE(manager.ReceivePDOs());
        const AccError kept = manager.LastError();
        EXPECT_EQ(kept.value2, 2);
        EXPECT_EQ(kept.text, "first");
        // ResetError answers whether the error is gone, and the PDO cycle works again only in that
        // case.
        EXPECT_EQ(manager.ResetError(), !c.survivesReset);
        EXPECT_EQ(manager.LastErrorCode(), c.survivesReset ? c.code : 0);
        EXPECT_EQ(manager.ReceivePDOs(), !c.survivesReset);
    }
}

TEST_F(Manager, BusLossErrorsOfTheIxxatSideDisconnectEverything) {
    FakeDevice* xat = Create("ixxat_can:3");
    FakeDevice* ktb = Create("tarvo_ktb:1->can0:3");
    ASSERT_TRUE(manager.Connect(nullptr));
    manager.RaiseError(2, kErrInternalQueueOverrun, 0, 0, 0, nullptr);  // from a gateway: kept only
    EXPECT_TRUE(xat->connected && ktb->connected);
    // Clears the gateway's error first; while it was kept, the next one would not be taken up.
    manager.Connect(nullptr);
    manager.RaiseError(1, kErrInternalQueueOverrun, 0, 0, 0, nullptr);
    // One lost IXXAT bus takes the gateway's device down with it.
    EXPECT_FALSE(xat->connected || ktb->connected);
    // Two connects and one disconnect have run by now, and the count matches the disconnect.
    EXPECT_EQ(xat->prepared, 1);
}

// A node lost on another thread while a connect runs: the disconnect waits for the connect, which
// then answers false with every device disconnected, and the next connect waits out the delay.
TEST_F(Manager, ABusLossDuringAConnectDisconnectsAfterIt) {
    FakeDevice* xat = Create("ixxat_can:3");
    FakeDevice* plc = Create("modbus:52");
    sides[kAccIxxat]->duringConnect = [this] {
        // The join runs inside Connect, so RaiseError must return without waiting for the connect
        // to end, or both threads would block each other. The disconnect it asks for is left for
        // later: "connect 4" still follows "lost" before anything is closed.
        std::thread callback([this] { manager.RaiseError(1, kErrHeartbeat, 0, 3, 0, nullptr); });
        callback.join();
        calls.push_back("lost");
    };
    EXPECT_FALSE(manager.Connect(nullptr));
    const std::vector<std::string> expected = {"connect 1", "lost",      "connect 4", "close 1",
                                               "release 1", "release 2", "release 4"};
    EXPECT_EQ(calls, expected);
    EXPECT_FALSE(xat->connected || plc->connected);
    EXPECT_EQ(manager.LastErrorCode(), kErrHeartbeat);

    // The hook would otherwise lose the bus again in the second connect.
    sides[kAccIxxat]->duringConnect = nullptr;
    const auto before = clock.now();
    EXPECT_TRUE(manager.Connect(nullptr));
    EXPECT_GE(clock.now() - before, std::chrono::seconds(2));  // the reconnect delay was kept
    EXPECT_TRUE(xat->connected && plc->connected);
}

// Drivers keep their virtual device: DeleteDevices drops it from the list, and it stays usable.
TEST_F(Manager, VirtualDevicesOutliveDeleteDevices) {
    ACC_DEV* panel = manager.CreateDevice("Panel", "virtual_can:", &driver);
    ASSERT_NE(panel, nullptr);
    manager.DeleteDevices();
    EXPECT_EQ(manager.deviceCount, 0);
    uint64_t input = 0;
    EXPECT_TRUE(panel->AddRxPDO(&input, 0, 0));
    uint32_t value = 0;
    // Without any bus a virtual device answers a read with the full size asked for, and it accepts
    // writes.
    EXPECT_EQ(panel->ReadObject(0x1000, 0, 4, &value, nullptr), 4);
    EXPECT_TRUE(panel->WriteValue(0x1017, 0, 2, 500, nullptr));
    EXPECT_EQ(panel->name, "Panel");
    EXPECT_EQ(panel->driver, &driver);
}

TEST_F(Manager, DeleteDevicesEmptiesTheTable) {
    Create("ixxat_can:3");
    manager.CreateDevice("V", "virtual_can:", &driver);
    manager.DeleteDevices();
    EXPECT_EQ(manager.deviceCount, 0);
    EXPECT_EQ(manager.typeMask, 0);
    EXPECT_EQ(manager.Lookup(0, 0, 3), nullptr);
    EXPECT_EQ(manager.Lookup(ACC_MANAGER::kVirtualRow, 0, 0), nullptr);
    // The place is free again: the same spec was in use before the delete and would have been
    // refused.
    EXPECT_TRUE(Create("ixxat_can:3"));
}

TEST(FieldbusErrors, RegisteredTextsAreFoundBySubCode) {
    ErrorRegistry registry;
    RegisterFieldbusErrors(registry);
    ErrorRecord record;
    // The arguments after the record are the code and its sub code: -34 picks the specific cause
    // within 401, and 0 is the plain entry of 425.
    ASSERT_TRUE(registry.GetErrorInfo(record, 401, -34, 0, 0, ""));
    EXPECT_EQ(record.text, "<FieldBus Init failure>|<Interface not found>");
    ASSERT_TRUE(registry.GetErrorInfo(record, 425, 0, 0, 0, ""));
    EXPECT_EQ(record.text, "<FieldBus>|<Internal queue overrun>");
    // Pins the size of the table, so adding or removing a text means changing this number too.
    EXPECT_EQ(FieldbusErrorTexts().size(), 45u);
}

}  // namespace
