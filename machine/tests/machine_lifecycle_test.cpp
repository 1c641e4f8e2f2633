// Start-up, stop and restart of machine control, the progress line, and the homing and initialisation
// of model 8's mechanics on simulated axes.
#include "machine/control/machine_lifecycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "axis_bench.h"
#include "fieldbus/access/acc_manager.h"
#include "machine/control/error_sink.h"
#include "machine/control/supervision.h"
#include "machine_fixture.h"

namespace {

// What the lifecycle asked of the application.
struct HostRecord {
    std::mutex mutex;
    std::atomic<int32_t> status{ST_BOOTING};
    std::vector<std::pair<int, std::string>> events;
    std::vector<std::string> pages;

    void Wire(LifecycleHost& host) {
        host.status = [this] { return status.load(); };
        host.setStatus = [this](int32_t s) { status = s; };
        host.replaceStatus = [this](int32_t expected, int32_t s) {
            return status.compare_exchange_strong(expected, s);
        };
        host.addEvent = [this](int code, std::string_view text) {
            std::lock_guard lock(mutex);
            events.emplace_back(code, std::string(text));
        };
        host.showPage = [this](const char* page) {
            std::lock_guard lock(mutex);
            pages.emplace_back(page);
        };
    }
    std::vector<int> EventCodes() {
        std::lock_guard lock(mutex);
        std::vector<int> codes;
        for (const auto& e : events) codes.push_back(e.first);
        return codes;
    }
};

class LifecycleTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        UseModel(8);
        control.MachineControlReady = false;
        host.Wire(life.host);
    }
    void TearDown() override {
        life.Join();
        if (life.Started()) life.Lifecycle(3);
        MachineTest::TearDown();
    }
    void Simulated() {
        ControlOptions options;
        options.noCtrl = true;
        control.SetOptions(options);
    }

    MachineLifecycle& life = control.Lifecycle();
    HostRecord host;
};

TEST_F(LifecycleTest, TheProgressLineShowsDotsAndAPercentage) {
    const struct {
        const char* text;
        bool dots;
        int percent;
        const char* line;
        bool withoutPercent;
    } cases[] = {
        {"<Homing X axis>", true, -1, "<Homing X axis>...", true},
        {"<Homing X axis>", true, 40, "<Homing X axis>... 40%", false},
        {"<Homing X axis>", false, 0, "<Homing X axis>", false},
        {"", true, 40, "", false},
    };
    for (const auto& c : cases) {
        life.SetProgress(c.text, c.dots, c.percent);
        EXPECT_EQ(life.ProgressText(), c.line) << c.text << " " << c.percent;
        EXPECT_EQ(life.ProgressWithoutPercent(), c.withoutPercent) << c.percent;
    }
    // The line holds at most 91 characters.
    life.SetProgress(std::string(200, 'x'), true, 5);
    EXPECT_EQ(life.ProgressText(), std::string(91, 'x'));
    // The automation object's progress goes to the same line, without a percentage.
    plotter.progress = [this](const char* text) { life.SetProgress(text, false, -1); };
    plotter.ShowProgress("Xaxis dictionary updated. Restarting...");
    EXPECT_EQ(life.ProgressText(), "Xaxis dictionary updated. Restarting...");
    EXPECT_TRUE(life.ProgressWithoutPercent());
}

TEST_F(LifecycleTest, PrepareShowsStartingUpAndRegistersTheErrors) {
    int registrations = 0;
    life.host.registerErrors = [&] { ++registrations; };
    EXPECT_FALSE(life.Lifecycle(6));
    EXPECT_EQ(life.ProgressText(), "<Starting up>...");
    EXPECT_EQ(registrations, 1);
    EXPECT_FALSE(life.Lifecycle(8));  // an unknown kind does nothing
    EXPECT_FALSE(control.Supervisor().Running());
}

TEST_F(LifecycleTest, ASimulatedStartUpReadiesTheMachineAndTheShutdownSwitchesOutputsOff) {
    Simulated();
    SetParm("Status.Dryer", 1);
    SetParm("Status.Extraction", 2);
    SetParm("Options.EnableExtraction", 0);  // the extraction then runs at 1
    SetParm("Status.BeltHeater", 1);
    plotter.requests.vacuum = 1;
    ASSERT_TRUE(life.Lifecycle(1));

    EXPECT_EQ(host.EventCodes(), (std::vector<int>{120, 121}));
    EXPECT_EQ(host.events[0].second, "Initializing");
    EXPECT_EQ(host.events[1].second, "Machine ready");
    EXPECT_TRUE(log.Contains("startup..."));
    EXPECT_TRUE(log.Contains("InkSupply Hardware type: 9"));
    EXPECT_EQ(host.status, ST_INIT_REQUIRED);
    EXPECT_TRUE(control.MachineControlReady);
    EXPECT_FALSE(life.InitializationRunning);
    EXPECT_EQ(life.ProgressText(), "");
    EXPECT_TRUE(control.Supervisor().Running());
    EXPECT_EQ(plotter.requests.vacuum, 0);
    EXPECT_EQ(plotter.requests.dryer, 1);
    EXPECT_EQ(plotter.requests.extraction, 1);
    EXPECT_EQ(plotter.requests.beltHeater, 1);
    // Model 8's ink supply: the shared hardware, all channels fed from the first, colour 9 not loaded.
    EXPECT_EQ(plotter.inkSupply.hardwareType, 9);
    EXPECT_EQ(plotter.inkSupply.ChannelPairingMode, 2);
    EXPECT_EQ(parm::Int(parm::kColour9LoadingDisabled), 1);
    EXPECT_EQ(parm::Int(parm::kCappingType), 2);
    EXPECT_EQ(plotter.inkSupply.InkSupplyReady, 1);
    EXPECT_EQ(life.IgnorableWarnings, 0x400u);
    EXPECT_EQ(life.BlockingWarnings, 0x31FADDFu);
    EXPECT_EQ(life.PanelWarningMask, 2u);
    EXPECT_EQ(life.StatusPageWarningMask, 2u);
    EXPECT_EQ(life.ModelVariantText(), "");

    EXPECT_TRUE(life.Lifecycle(0));
    EXPECT_FALSE(control.Supervisor().Running());
    EXPECT_FALSE(life.Started());
    EXPECT_EQ(plotter.requests.dryer, 0);
    EXPECT_EQ(plotter.requests.beltHeater, 0);
    EXPECT_EQ(plotter.requests.extraction, 0);
}

TEST_F(LifecycleTest, TheStatusOnlyLeavesBootingAndModelOneNamesItsInkSupplyVariant) {
    Simulated();
    host.status = ST_RUNNING;
    ASSERT_TRUE(life.Lifecycle(1));
    EXPECT_EQ(host.status, ST_RUNNING);
    EXPECT_TRUE(life.Lifecycle(3));

    UseModel(1);
    plotter.inkSupply.hardwareType = 4;
    ASSERT_TRUE(life.Lifecycle(1));
    EXPECT_EQ(life.ModelVariantText(), "(WACx1,CAPv2,VALx8)");
    EXPECT_EQ(plotter.inkSupply.ChannelPairingMode, 2);
    EXPECT_EQ(plotter.inkSupply.InkSupplyReady, 1);  // simulated machine control
}

// Only models 12 and 13 have a safety controller to report the safety bus: on every other model the bus
// reads as operational from machine control's start, so that the start-up page shows an emergency.
TEST_F(LifecycleTest, WithoutASafetyControllerTheSafetyBusReadsOperational) {
    Simulated();
    for (const int model : {0, 3, 7, 8, 10, 12}) {
        SCOPED_TRACE(model);
        UseModel(model);
        plotter.safety.operational = 0;
        plotter.safety.zudedUdovStatus = 0;
        ASSERT_TRUE(life.Lifecycle(1));
        const bool controller = model == 12;
        EXPECT_EQ(plotter.safety.operational.load(), controller ? 0 : 1);
        EXPECT_EQ(plotter.safety.zudedUdovStatus.load(), controller ? 0 : 1);
        EXPECT_TRUE(life.Lifecycle(3));
    }
}

// A bus whose connect always fails.
class DeadBus : public AccBusSide {
  public:
    explicit DeadBus(ACC_MANAGER& manager) : manager_(manager) {}
    bool Connect() override {
        manager_.RaiseError(1, 400, -34, 0, 0, nullptr);
        return false;
    }
    void Release() override {}

  private:
    ACC_MANAGER& manager_;
};

TEST_F(LifecycleTest, AFailedAutomationStartLeavesNothingRunningAndTheStopSkipsWhatWasNeverMade) {
    for (const char* device : {"Devices.Enable.Xaxis", "Devices.Enable.Carriage_KTB183"}) SetParm(device, 1);
    bench.manager.SetBusSide(kAccIxxat, std::make_unique<DeadBus>(bench.manager));
    EXPECT_FALSE(life.Lifecycle(1));
    EXPECT_FALSE(life.InitializationRunning);
    EXPECT_FALSE(control.MachineControlReady);
    EXPECT_FALSE(control.Supervisor().Running());
    EXPECT_FALSE(plotter.Running());
    EXPECT_EQ(host.EventCodes(), (std::vector<int>{120}));
    EXPECT_EQ(executor.Event(CMD_X_HOME), nullptr);  // command events not bound
    EXPECT_EQ(host.status, ST_BOOTING);

    EXPECT_TRUE(life.Lifecycle(0));
    for (const std::string& line : log.From("Control"))
        EXPECT_EQ(line.rfind("Executing", 0), std::string::npos) << line;
}

TEST_F(LifecycleTest, ARestartStopsAndStartsAgainFromTheStartupPage) {
    Simulated();
    ASSERT_TRUE(life.Lifecycle(1));
    host.status = ST_RUNNING;
    EXPECT_FALSE(life.Lifecycle(2));
    life.Join();
    EXPECT_EQ(host.pages, (std::vector<std::string>{"StartupPage"}));
    EXPECT_EQ(host.EventCodes(), (std::vector<int>{120, 121, 120, 121}));
    EXPECT_EQ(host.status, ST_INIT_REQUIRED);  // booting, then initialisation required
    EXPECT_TRUE(control.MachineControlReady);
    EXPECT_FALSE(life.InitializationRunning);
    EXPECT_TRUE(control.Supervisor().Running());
}

TEST_F(LifecycleTest, ARestartRebuildsModelEightsTreeWithEachCallbackOnce) {
    for (const char* name :
         {"Devices.Enable.Xaxis", "Devices.Enable.Yaxis", "Devices.Enable.Carriage_KTB183",
          "Devices.Enable.PMU_ISS_KTB184", "Devices.Enable.Winder", "Devices.Enable.Unwinder"})
        SetParm(name, 1);
    app.debugAuto = true;  // the loop runs without connecting the bus
    ASSERT_TRUE(life.Lifecycle(1));
    ASSERT_TRUE(plotter.Running());
    const int drivers = plotter.DriverCount();
    const int callbacks = plotter.CallbackCount();
    EXPECT_EQ(drivers, 6);
    const ZRFdrv* firstX = plotter.xAxisDrv;
    EXPECT_EQ(executor.Event(CMD_X_HOME).get(), &plotter.xAxisDrv->Axis(0)->completion);

    EXPECT_FALSE(life.Lifecycle(2));
    life.Join();
    app.debugAuto = false;
    ASSERT_TRUE(plotter.Running());
    EXPECT_EQ(plotter.DriverCount(), drivers);
    EXPECT_EQ(plotter.CallbackCount(), callbacks);
    EXPECT_NE(plotter.xAxisDrv, firstX);
    EXPECT_EQ(executor.Event(CMD_X_HOME).get(), &plotter.xAxisDrv->Axis(0)->completion);
    EXPECT_EQ(executor.Event(CMD_Z_HOME).get(), &plotter.zAxisDrv->Axis(0)->completion);
    EXPECT_EQ(executor.Event(CMD_WIPER_MOVETO), plotter.wiperReadyEvent);
    EXPECT_EQ(host.EventCodes(), (std::vector<int>{120, 121, 120, 121}));
    EXPECT_TRUE(control.MachineControlReady);
    // The restart's stop: model 8 has no washer, so no washer command is tried.
    EXPECT_FALSE(log.Contains("Rejecting CMD_WASHER already in progress!"));
    EXPECT_TRUE(log.Contains("Executing CMD_MEDIA_FEED"));
}

// A stop while an error waits for the operator (the program ends with the error box open) moves
// nothing: the error's reaction left the machine standing; the stop after the acknowledgement stops
// the media feed as ever.
TEST_F(LifecycleTest, AStopWhileAnErrorWaitsForTheOperatorRunsNoMachineCommand) {
    for (const char* name :
         {"Devices.Enable.Xaxis", "Devices.Enable.Yaxis", "Devices.Enable.Carriage_KTB183"})
        SetParm(name, 1);
    app.debugAuto = true;  // the loop runs without connecting the bus
    ASSERT_TRUE(life.Lifecycle(1));
    executor.SetErrorEvent({248, 0, 0, "#248"});
    EXPECT_TRUE(life.Lifecycle(0));
    EXPECT_FALSE(log.Contains("Executing CMD_MEDIA_FEED"));
    EXPECT_TRUE(log.Contains("An error waits for the operator: the stop moves nothing"));

    executor.ResetErrorEvent();
    ASSERT_TRUE(life.Lifecycle(1));
    EXPECT_TRUE(life.Lifecycle(0));
    app.debugAuto = false;
    EXPECT_TRUE(log.Contains("Executing CMD_MEDIA_FEED"));
}

// ---- Initialisation ----

class InitializationTest : public AxisBenchTest {
  protected:
    void SetUp() override {
        AxisBenchTest::SetUp();
        UseModel(8);
        SetParm(parm::kHeightResolution, 25400.0);
        SetParm(parm::kCarriageResolution, 25400.0);
        SetParm(parm::kWipingPositionZ, 10000);
        SetParm(parm::kCappingPosition, 50000);
        SetParm(parm::kCappingPositionZ, 8000);
        SetParm(parm::kCarriageJogSpeed, 40);
        SetParm(parm::kCarriageMaxSpeedRange, 3000);
        host.Wire(life.host);
    }
    void TearDown() override {
        life.Join();
        AxisBenchTest::TearDown();
    }

    MachineLifecycle& life = control.Lifecycle();
    HostRecord host;
};

TEST_F(InitializationTest, ModelEightHomesZAndXAndClosesTheCapping) {
    SetParm("Status.StartupRetryCount", 3);
    int32_t meterStart = -1;
    life.host.startMeterCounter = [&](int32_t encoder) { meterStart = encoder; };
    std::vector<AxisSimulator::Move> moves;
    {
        auto sim = Simulate();
        life.StartInitialization();
        life.Join();
        moves = sim->Moves();
    }
    EXPECT_EQ(host.status, ST_RUNNING);
    EXPECT_FALSE(life.InitializationRunning);
    EXPECT_EQ(life.ProgressText(), "");
    EXPECT_EQ(ZRFparm::Find("Status.StartupRetryCount").Value(), 0);
    // Z above the wiper (10000 + 4 mm), X homed and parked over the capping, Z down onto it.
    EXPECT_EQ(moves, (std::vector<AxisSimulator::Move>{{"Z", 14000}, {"X", 50000}, {"Z", 8000}}));
    for (int status : {15, 25, 33}) EXPECT_EQ(control.GetStatus(status), 1) << status;
    EXPECT_EQ(meterStart, plotter.yAxis.position);
    EXPECT_EQ(control.IdleSince,
              std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count());
    for (const char* line :
         {"Wait pending CMD_Z_HOME = DONE", "Wait pending CMD_X_HOME = DONE", "Executing CMD_SET_CAPPING"})
        EXPECT_TRUE(log.Contains(line)) << line;
    EXPECT_EQ(plotter.zAxis.UnlockBrake, 0);  // released for the homing only
}

TEST_F(InitializationTest, MechanicsInPlaceOnlyRefreshTheStatusAndReturnTrue) {
    for (SimDrive* axis : {x, z}) axis->Axis(0)->status[kStRefDone] = 1;
    SetZ(8000);  // on the capping
    EXPECT_TRUE(life.RunInitialization());
    for (const std::string& line : log.From("Control"))
        EXPECT_EQ(line.rfind("Executing", 0), std::string::npos) << line;
    EXPECT_EQ(control.IdleSince, 1'700'000'000);
}

// The emergency stop pressed (or pressed and released) while the initialisation runs gives the machine
// its status; the initialisation's end, done or failed, leaves that status as it is.
TEST_F(InitializationTest, AStatusGivenWhileItRunsStaysAtItsEnd) {
    const struct {
        const char* what;
        int32_t given;  // while the initialisation runs; 0: none
        bool zReady;
        int32_t after;
    } cases[] = {
        {"nothing given, done", 0, true, ST_RUNNING},
        {"nothing given, failed", 0, false, ST_INIT_REQUIRED},
        {"emergency, done", ST_EMERGENCY, true, ST_EMERGENCY},
        {"emergency, failed", ST_EMERGENCY, false, ST_EMERGENCY},
        {"emergency pressed and released, done", ST_INIT_REQUIRED, true, ST_INIT_REQUIRED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Done: X and Z homed and Z on the capping, the initialisation ends at once. Failed: Z is homed
        // first and is not ready after it.
        for (SimDrive* axis : {x, z}) axis->Axis(0)->status[kStRefDone] = c.zReady ? 1 : 0;
        z->Axis(0)->status[kStReady] = c.zReady ? 1 : 0;
        SetZ(8000);
        executor.ResetErrorEvent();
        host.status = ST_INIT_REQUIRED;
        // The status is given right after the start has set the machine initialising.
        life.host.setStatus = [&](int32_t s) {
            host.status = s;
            if (s == ST_INITIALIZING && c.given != 0) host.status = c.given;
        };
        {
            auto sim = Simulate();
            life.StartInitialization();
            life.Join();
        }
        EXPECT_EQ(host.status, c.after);
        EXPECT_FALSE(life.InitializationRunning);
    }
}

TEST_F(InitializationTest, ZNotReadyAfterHomingFailsWithItsError) {
    z->Axis(0)->status[kStReady] = 0;
    {
        auto sim = Simulate();
        EXPECT_FALSE(life.RunInitialization());
    }
    EXPECT_TRUE(log.Contains("Z not ready! Init fail"));
    const std::vector<int32_t> codes = app.Codes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), MachineLifecycle::kErrZNotReady), codes.end());
    EXPECT_EQ(life.ProgressText(), "");
    EXPECT_EQ(control.GetStatus(25), 0);  // X was not homed
}

// The X motor of the older models: powered up it reports a fault; the motion unit's reset clears it
// or not. The executor's delay steps stand for the time in which the drive reacts.
TEST_F(InitializationTest, TheXMotorCalibrationRetriesFiveTimesOrEndsAtAFaultThatStays) {
    UseModel(3);
    Add(plotter.legacyMotionDrv);  // the motion unit, whose reset output 4 asks for
    z->Axis(0)->status[kStRefDone] = 1;
    const struct {
        bool resetClears;
        int failedLines;
    } cases[] = {{true, 5}, {false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resetClears);
        executor.ResetErrorEvent();  // the operator's reset after the last case's error
        LogLines lines;
        const size_t errorsBefore = app.Codes().size();
        uint8_t powerBefore = 0;
        executor.SetMessagePeek([&] {
            std::atomic<uint8_t>& fault = x->Axis(0)->status[kStFault];
            const uint8_t power = plotter.xAxis.power;
            if (power != 0 && powerBefore == 0) fault = 1;
            powerBefore = power;
            if (plotter.legacy.resetRequest != 0 && c.resetClears) fault = 0;
        });
        {
            auto sim = Simulate();
            EXPECT_FALSE(life.RunInitialization());
        }
        executor.SetMessagePeek(nullptr);
        int failed = 0;
        for (const std::string& line : lines.From("Control")) {
            if (line.rfind("Wake and Shake failed (", 0) == 0) {
                ++failed;
                EXPECT_EQ(line, "Wake and Shake failed (" + std::to_string(failed) + ")");
            }
        }
        EXPECT_EQ(failed, c.failedLines);
        const std::vector<int32_t> codes = app.Codes();
        EXPECT_EQ(std::count(codes.begin() + static_cast<long>(errorsBefore), codes.end(),
                             MachineLifecycle::kErrXCalibration),
                  1);
        EXPECT_EQ(control.GetStatus(25), 0);
        x->Axis(0)->status[kStFault] = 0;
    }
}

TEST_F(InitializationTest, SimulatedMachineControlTakesTheIdleStartFromThePowerOff) {
    ControlOptions options;
    options.noCtrl = true;
    control.SetOptions(options);
    life.host.lastPowerOff = [] { return int64_t{1'600'000'000}; };
    const struct {
        int request;
        int64_t idleSince;
    } cases[] = {{0, 1'700'000'000}, {1, 1'600'000'000}};
    for (const auto& c : cases) {
        SetParm("Settings.EventLog.RequestPowerOffReason", c.request);
        EXPECT_TRUE(life.RunInitialization());
        EXPECT_EQ(control.IdleSince, c.idleSince) << c.request;
    }
}

}  // namespace
