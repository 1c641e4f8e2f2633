// A foreign unwinder of type 3 against a simulated Modbus PLC on loopback: the set-up creates the PLC
// link and the machine's cycle writes the media speeds and the belt state into the PLC's output
// registers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "devices/m221/schneider_plc.h"
#include "devices/tests/device_fixture.h"
#include "fieldbus/access/modbus_plc_services.h"
#include "machine/model/plotter.h"
#include "machine/tests/catalogue_fixture.h"
#include "machine/tests/ext_winder_host.h"
#include "simulators/modbus/modbus_plc_sim.h"

// The Modbus device kind of the manager (its header clashes with the units' timer).
void EnableModbusDevices(ACC_MANAGER& manager);

namespace {

using namespace std::chrono_literals;

struct ExtLinkModbusTest : CatalogueTest {
    void SetUp() override {
        CatalogueTest::SetUp();
        Create(12);
        EnableModbusDevices(manager);
        plotter.cycleSetting = 3;
        plotter.yAxisDrv = &belt;
    }
    void TearDown() override {
        manager.Disconnect();
        if (plc) plc->Stop();
        unsetenv("KOA_NET_LOOPBACK");
        unsetenv("KOA_NET_PORT_OFFSET");
        plotter.yAxisDrv = nullptr;
        CatalogueTest::TearDown();
    }
    bool StartPlc(const char* address) {
        plc = std::make_unique<sim::ModbusPlc>(address, 0);
        if (!plc->Start()) return false;
        setenv("KOA_NET_LOOPBACK", "1", 1);
        setenv("KOA_NET_PORT_OFFSET", std::to_string(int(plc->Port()) - ModbusPlcLink::kPort).c_str(), 1);
        return true;
    }
    // Cycles until the condition holds; bounded in cycles and in real time.
    template <typename Condition>
    bool CyclesUntil(Condition&& condition) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        for (int k = 0; k < 20000 && std::chrono::steady_clock::now() < end; ++k) {
            managerClock.advance(50ms);
            clock.advance(2ms);
            if (!plotter.RunCycle()) return false;
            if (condition()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    RecordingApp app;
    os::TestClock clock{true};
    dev::PerfClockScope perfClock{clock};
    os::TestClock managerClock{true};
    ACC_MANAGER manager{ACC_MANAGER::Options{&managerClock}};
    std::unique_ptr<sim::ModbusPlc> plc;
    PLOTTER plotter{ZRFauto::Options{&clock, &manager, false}};
    ZRFdrv belt;
    FakeHost host;
};

TEST_F(ExtLinkModbusTest, TypeThreeUnwinderWritesTheLinkOutputsToThePlc) {
    ASSERT_TRUE(StartPlc("127.1.1.54"));
    ZRFparm::Find("Options.ExternalUnwinderType").SetValue(3);
    ExtUnits units{plotter, host};
    SetupExtUnwinder(units);
    ASSERT_NE(plotter.extUnwinderPlc, nullptr);
    ASSERT_TRUE(manager.Connect({})) << manager.LastErrorCode();
    plotter.PrepareLoop();

    plotter.mediaSpeeds.feedingSpeed = 0.5f;             // m/s: 0.5 x 60000 / 50 = 600
    plotter.mediaSpeeds.averageProductionSpeed = 0.25f;  // 300
    belt.axes[0].reserved = 11;                          // forward
    host.jobState = 5;
    // Register 100: bit 7 always, outputs 1 (forward) and 3 (printing); 101 and 102 the two speeds.
    EXPECT_TRUE(CyclesUntil([&] {
        return plc->Register(SchneiderPLC::kOutputRegister) == 0x0085 &&
               plc->Register(SchneiderPLC::kOutputRegister + 1) == 600 &&
               plc->Register(SchneiderPLC::kOutputRegister + 2) == 300;
    })) << plc->Register(SchneiderPLC::kOutputRegister)
        << " " << plc->Register(SchneiderPLC::kOutputRegister + 1);

    belt.axes[0].reserved = -11;
    host.jobState = 0;
    EXPECT_TRUE(CyclesUntil([&] { return plc->Register(SchneiderPLC::kOutputRegister) == 0x0082; }));
}

}  // namespace
