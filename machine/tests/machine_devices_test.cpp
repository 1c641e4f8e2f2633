#include "machine/control/machine_devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "devices/ktb/ktb_board.h"
#include "frameworklib/net/zrf_share.h"
#include "frameworklib/tests/net_fixture.h"
#include "machine/model/io_ids.h"
#include "machine_fixture.h"
#include "oslayer/tests/test_paths.h"

namespace {

using namespace std::chrono_literals;
using net_test::waitFor;

class DevicesTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        // Devices behind the gateway and the PLC on Modbus are probes of the test as well.
        bench.manager.SetDeviceFactory(kAccGateway, ProbeDevice::Make);
        bench.manager.SetDeviceFactory(kAccModbus, ProbeDevice::Make);
    }
    MachineDevices& devices = control.Devices();
};

TEST_F(DevicesTest, NodesSitOnThePcsInterfaceOnlyWithDirectCan) {
    EXPECT_EQ(devices.NodeSpec(10), "tarvo_ktb:1->can0:10");
    plotter.directCan = 1;
    EXPECT_EQ(devices.NodeSpec(8), "ixxat_can:8");
}

TEST_F(DevicesTest, TheWiperBoardBindsItsTanksAndPumpAndItsAxisEvent) {
    devices.SetupWiper();
    ZRFdrv* wiper = plotter.wiperDrv;
    ASSERT_NE(wiper, nullptr);
    EXPECT_EQ(wiper->name, "Wiper");
    EXPECT_EQ(wiper->unitId, 8);
    EXPECT_EQ(plotter.wiperReadyEvent.get(), &wiper->axes[0].completion);
    for (const char* input : {"Water tank", "Waste tank"})
        EXPECT_NE(wiper->FindIOAddress(input, kIOInput), 0u);
    EXPECT_NE(wiper->FindIOAddress("Water pump", kIOOutput), 0u);
    const ZRFaxis& axis = wiper->axes[0];
    EXPECT_EQ(axis.jogSpeed, 1000);
    EXPECT_EQ(axis.homeLowSpeed, 100);
    EXPECT_EQ(axis.homeHighSpeed, 200);
    EXPECT_EQ(axis.moveSpeed, 1300);
}

TEST_F(DevicesTest, TheInkSupplyBoardScalesItsPressuresAndSetsUpThePmu) {
    UseModel(12);
    SetParm(parm::kNumberOfTanks, 1);
    devices.SetupInkSupply(nullptr, true);
    ZRFdrv* board = plotter.pmuDrv;
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->name, "PMU+ISS");
    EXPECT_EQ(board->unitId, 9);
    InkSupplyRecord& ink = plotter.inkSupply;
    EXPECT_EQ(ink.meniscusOutput.SetValue(7500), 2360);
    ink.positivePressure.raw = 3170;
    EXPECT_NEAR(ink.positivePressure.Value(), 4700, 1e-9);
    ink.negativePressure.raw = 180;
    EXPECT_NEAR(ink.negativePressure.Value(), 0, 1e-9);
    ink.auxPressure.raw = 1268;
    EXPECT_NEAR(ink.auxPressure.Value(), 750, 1e-9);
    // The pair mode goes on model 12; two pump banks; the PMU is named, enabled and type 9.
    EXPECT_EQ(parm::Int(parm::kNumberOfTanks), 0);
    EXPECT_EQ(ink.pumpBanks, 2);
    EXPECT_EQ(ink.pmu.enable, 1);
    EXPECT_EQ(ink.hardwareType, 9);
    EXPECT_EQ(ink.externalAir, 1);
}

TEST_F(DevicesTest, WithDebugAutoThePressuresAreFixed) {
    app.debugAuto = true;
    devices.SetupInkSupply("ixxat_can:9", false);
    app.debugAuto = false;
    EXPECT_NEAR(plotter.inkSupply.positivePressure.Value(), 4501, 2);
    EXPECT_NEAR(plotter.inkSupply.negativePressure.Value(), 800, 2);
}

TEST_F(DevicesTest, WithTestPumpEveryPumpRunsAtPumpOnesSpeed) {
    ControlOptions options;
    options.testPump = true;
    control.SetOptions(options);
    devices.SetupInkSupply("ixxat_can:9", false);
    std::vector<uint64_t> sent;
    static_cast<ProbeDevice&>(*plotter.pmuDrv->device).onSend = [&](int, uint64_t value) {
        sent.push_back(value);
    };
    plotter.inkSupply.pumpSpeed[0] = 0x21;
    plotter.inkSupply.pumpSpeed[1] = 0x55;  // no effect
    plotter.PrepareLoop();
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(plotter.RunCycle());
    plotter.EndLoop();
    // The eight PWM bytes of the board's PDO all carry pump 1's speed.
    EXPECT_NE(std::find(sent.begin(), sent.end(), 0x2121212121212121u), sent.end());
}

TEST_F(DevicesTest, TheCarriageBoardCarriesTheZAxisAndItsEnduranceTest) {
    devices.SetupCarriage(true);
    ASSERT_NE(plotter.carriageDrv, nullptr);
    EXPECT_EQ(plotter.carriageDrv->name, "Carriage");
    EXPECT_EQ(plotter.carriageDrv->unitId, 10);
    EXPECT_EQ(plotter.zAxisDrv, plotter.carriageDrv);
    EXPECT_EQ(plotter.carriageDrv->referenceCount, 2);  // the Z handle is a reference of its own
    EXPECT_EQ(plotter.GetDriver(0), plotter.carriageDrv);
    const ZRFaxis& z = plotter.carriageDrv->axes[0];
    EXPECT_EQ(plotter.zAxis.completion.get(), &z.completion);
    EXPECT_EQ(z.jogSpeed, 600);
    EXPECT_EQ(z.homeLowSpeed, 50);
    EXPECT_EQ(z.homeHighSpeed, 1000);
    EXPECT_EQ(z.moveSpeed, 2500);
    EXPECT_EQ(z.custom[KtbBoard::kAxisTimeout], 20000);
    EXPECT_EQ(z.positionRefreshMs, 1);
    // A restart releases both references and builds the board anew.
    plotter.ReleaseDrivers();
    EXPECT_EQ(plotter.zAxisDrv, nullptr);
}

TEST_F(DevicesTest, TheFoldSensorBoardNamesItsPointsAndScalesItsValues) {
    devices.SetupFoldSensors();
    ZRFdrv* io = plotter.afsIoDrv;
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->name, "AFS-IO");
    EXPECT_EQ(io->unitId, 104);
    for (const char* input : {"FoldPause", "FoldAbort", "Pause", "Vacuum failure", "Intr. media present"})
        EXPECT_NE(io->FindIOAddress(input, kIOInput), 0u) << input;
    for (const char* output :
         {"ESB Power", "Vacuum Power", "ESB Enable", "ESB Discharge Enable", "Vacuum Enable"})
        EXPECT_NE(io->FindIOAddress(output, kIOOutput), 0u) << output;
    plotter.mediaFeed.foldAbortLevel.raw = 4095;
    EXPECT_DOUBLE_EQ(plotter.mediaFeed.foldAbortLevel.Value(), 65535);
    EXPECT_EQ(plotter.mediaFeed.foldPauseLevel.Raw(), 0);
    EXPECT_EQ(plotter.staticBars.esbPower.SetIntValue(100), 2047);
}

TEST_F(DevicesTest, AFoldReportedByTheBoardHaltsTheCarriageThroughTheAutomationLoop) {
    devices.SetupFoldSensors();
    SimDrive* x = Add(plotter.xAxisDrv);
    x->Move(0, 0, 90000, 500, 100, 100, 0);
    plotter.PrepareLoop();
    for (int k = 0; k < ZRFauto::kCallbackDelay; ++k) ASSERT_TRUE(plotter.RunCycle());
    // The board reports its abort level (word 2 of its second PDO) and then the abort latch (input 26).
    ACC_DEV& board = *plotter.afsIoDrv->device;
    board.StoreRxPdo(1, uint64_t{1200} << 16);
    for (int k = 0; k < 5; ++k) ASSERT_TRUE(plotter.RunCycle());
    EXPECT_EQ(x->axes[0].haltRequest, 0);
    board.StoreRxPdo(0, uint64_t{1} << 25);
    for (int k = 0; k < 5; ++k) ASSERT_TRUE(plotter.RunCycle());
    EXPECT_TRUE(plotter.mediaFeed.foldLatched);
    EXPECT_EQ(x->axes[0].haltRequest, 1);
    EXPECT_EQ(app.Codes(), std::vector<int32_t>{MachineCycles::kErrFold});
    plotter.EndLoop();
}

TEST_F(DevicesTest, InkHeatersComeOnlyWithUvAndTheirEnableSwitches) {
    SetParm("Devices.Enable.CarriageTankHeater1", 1);
    devices.SetupInkHeaters();
    EXPECT_EQ(plotter.inkHeaterDrv[0], nullptr);
    ControlOptions options;
    options.uv = true;
    control.SetOptions(options);
    devices.SetupInkHeaters();
    ASSERT_NE(plotter.inkHeaterDrv[0], nullptr);
    EXPECT_EQ(plotter.inkHeaterDrv[0]->name, "Carriage Ink Heater (1:4)");
    EXPECT_EQ(plotter.inkHeaterDrv[0]->unitId, 83);
    EXPECT_EQ(plotter.inkHeaterDrv[1], nullptr);
    EXPECT_EQ(plotter.inkSupply.heaterSetPoints[5].SetValue(42), 420);
    plotter.inkSupply.heaterInputs[0][2].raw = 425;
    EXPECT_DOUBLE_EQ(plotter.inkSupply.heaterInputs[0][2].Value(), 42.5);
}

TEST_F(DevicesTest, TheDryerPlcDrivesTheDryersSpeedsAndBeltBits) {
    UseModel(13);
    SetParm(parm::kEnableDryer, 2);
    devices.DryerUnit();
    ASSERT_NE(plotter.dryerPlc, nullptr);
    EXPECT_EQ(plotter.dryerPlc->name, "RE-Dodo::Dryer");
    EXPECT_EQ(devices.DryerShare(), nullptr);
    // Another kind creates nothing.
    plotter.ReleaseDrivers();
    SetParm(parm::kEnableDryer, 0);
    devices.DryerUnit();
    EXPECT_EQ(plotter.dryerPlc, nullptr);
}

// The dryer program: the stand-in started as "../Bren-X/ZR-BDryer64.exe" from the program's folder, its
// share server on a loopback port of its own.
class DryerProgramTest : public DevicesTest {
  protected:
    void SetUp() override {
        DevicesTest::SetUp();
        namespace fs = std::filesystem;
        const fs::path root = fs::current_path();
        fs::create_directories(root / "Bren-X");
        fs::create_symlink(koa_test::Built("dryersim"), root / "Bren-X" / "ZR-BDryer64.exe");
        fs::create_directories(root / "KOAfw");
        fs::current_path(root / "KOAfw");
        setenv("KOA_LOCK_DIR", root.c_str(), 1);
        // The program binds its port a while after the start: a leased port, which no other test's
        // connection can take in between (an ephemeral one could).
        ports_ = net_test::PortRangeLease::Claim([](int base) {
            net_test::RawPeer probe;
            return !probe.ConnectTo(static_cast<uint16_t>(base));
        });
        ASSERT_TRUE(ports_.has_value());
        setenv("KOA_NET_PORT_OFFSET", std::to_string(ports_->base() - ZRFshare::NodePort(2)).c_str(), 1);
        setenv("KOA_DRYERSIM_FABRIC", "1", 1);
        os::ui::mainPanelQueue().open();
        UseModel(13);
        SetParm(parm::kEnableDryer, 1);
    }
    void TearDown() override {
        // The program ends on "Exit"; else it ends with this process.
        if (ZRFshare* link = devices.DryerShare(); link != nullptr && link->IsOperational()) {
            link->SendCommand(MachineDevices::kDryerExit, 1);
            waitFor([&] { return !link->IsConnected(); }, 10000ms);
        }
        devices.StopDryerLink();
        os::ui::mainPanelQueue().close();
        for (const char* name : {"KOA_LOCK_DIR", "KOA_NET_PORT_OFFSET", "KOA_DRYERSIM_FABRIC"})
            unsetenv(name);
        DevicesTest::TearDown();
    }
    bool DryerBit() { return (control.machineFlags & MachineCycles::kFlagDryerNotReady) != 0; }
    std::optional<net_test::PortRangeLease> ports_;
};

TEST_F(DryerProgramTest, ThePrinterStartsTheDryerProgramLinksItsValuesAndCommandsIt) {
    devices.DryerUnit();
    ZRFshare* link = devices.DryerShare();
    ASSERT_NE(link, nullptr);
    DryerLink& dryer = plotter.dryerLink;
    ASSERT_TRUE(waitFor([&] { return link->IsOperational() && dryer.temperatures[3].Get() == 25; }, 30000ms));
    EXPECT_EQ(WorkFolder::Read("dryersim.args"),
              "../Bren-X/ZR-BDryer64.exe\n-Release2\n-ypos=600\n-run_once\n");
    // The line names the working folder (a log line keeps its first characters only).
    const std::string started = "ShellCommand KELV-X BDryer64.exe (ret=0):CurrentPath=/";
    const auto lines = log.From("Automat");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.starts_with(started) &&
               std::filesystem::current_path().string().starts_with(line.substr(started.size() - 1));
    }));
    // Fabric in a dryer that is not ready: reported, and media fed into it leaves remote mode once.
    ASSERT_TRUE(waitFor([&] { return dryer.fabricPresent.Get(); }, 30000ms));
    control.EnterRemoteMode();
    plotter.mediaFeed.mediaFeeding = 1;
    PanelCommands();
    for (int k = 0; k < 3; ++k) MachineCycles::DryerCycle(&control.Cycles());
    EXPECT_TRUE(DryerBit());
    EXPECT_FALSE(control.IsRemoteMode());
    EXPECT_EQ(PanelCommands(), (std::vector<std::pair<uint64_t, int64_t>>{{panel_code::kMediaFeedStop, 0}}));
    // Switched on, the dryer heats up to its set points and becomes ready.
    link->SendCommand(MachineDevices::kDryerPowerToggle, 1);
    ASSERT_TRUE(waitFor([&] { return dryer.ready.Get(); }, 30000ms));
    EXPECT_EQ(dryer.power.Get(), 1);
    EXPECT_GE(dryer.temperatures[0].Get(), dryer.setPoints[0].Get() - 5);
    MachineCycles::DryerCycle(&control.Cycles());
    EXPECT_FALSE(DryerBit());
    // "Exit" ends the program: the link goes down.
    link->SendCommand(MachineDevices::kDryerExit, 1);
    EXPECT_TRUE(waitFor([&] { return !link->IsConnected(); }, 30000ms));
}

TEST_F(DryerProgramTest, WithSimulatedMachineControlTheDebugProgramIsStarted) {
    namespace fs = std::filesystem;
    fs::create_directories("bin");
    fs::current_path("bin");  // "../../Bren-X" from here
    ControlOptions options;
    options.noCtrl = true;
    control.SetOptions(options);
    devices.DryerUnit();
    ASSERT_TRUE(waitFor([&] { return devices.DryerShare()->IsOperational(); }, 30000ms));
    EXPECT_EQ(WorkFolder::Read("dryersim.args"),
              "../../Bren-X/ZR-BDryer64.exe\n-Release2\n-ypos=600\n-run_once\n-debug_auto\n");
    // A restart starts the link and the program again; the second copy ends at once and the link
    // reaches the first.
    devices.DryerUnit();
    ASSERT_TRUE(waitFor([&] { return devices.DryerShare()->IsOperational(); }, 30000ms));
}

}  // namespace
