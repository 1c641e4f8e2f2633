/*
 * Checks how parameters, ink supply flags and sensor readings turn into outputs, drive commands,
 * head reports, alarms and calibrated speeds. The fixtures build on one another: the base one
 * prepares parameters and a mask of installed channels, the status one opens the panel queue, and
 * the calibration one replaces the carriage and capping commands with recorders. A test writes its
 * inputs through parameters, plotter or control, calls methods of settings, then reads back
 * plotter records, simulated drives, status outputs or the log. State persists within a test, so
 * later steps often build on what earlier ones left.
 */
#include "machine/control/machine_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "machine_fixture.h"
#include "oslayer/ui/message_queue.h"

namespace {

using namespace std::chrono_literals;

// The first two ids each start a run with one id per channel, so channel i is at the base plus i:
// the target meniscus of channel 4 is 1176. The number of tanks is a single id.
constexpr int32_t kTargetMeniscus = 1172;
constexpr int32_t kTargetTemperature = 1188;
constexpr int32_t kNumberOfTanks = 1107;

class SettingsTest : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        Defaults();
        // Bit i of installed answers for channel i, so 0x0F means channels 0 to 3. The mask is
        // read at each call, which lets a test assign it after SetUp and have the next settings
        // call see the change.
        control.peers.channelInstalled = [this](int channel) { return (installed >> channel & 1) != 0; };
    }
    // A fresh parameter store of the model with every colour enabled and no meniscus target.
    void Fresh(int model) {
        // The model comes first: switching it starts a new store, so defaults written before it
        // would be lost.
        UseModel(model);
        Defaults();
    }
    void Defaults() {
        SetParm(parm::kNumberOfColors, 8);
        for (int i = 0; i < 8; ++i) {
            SetParm(parm::kDisableInkLoading + i, 0);
            // A target of 0 keeps a channel out of the supply mask, so a test that wants supply
            // has to set targets itself.
            SetParm(kTargetMeniscus + i, 0);
        }
    }
    // Loading disabled, ink channel (with the tanks), channel valve and valve outputs of channel i.
    int Output(int first, int i) { return static_cast<int>(control.GetStatus(first + i)); }

    MachineSettings& settings = control.Settings();
    InkSupplyRecord& ink = plotter.inkSupply;
    uint32_t installed = 0xFF;
};

// ---- Channel settings ----

TEST_F(SettingsTest, SupplyMaskAndSetPointsFollowThePairingMode) {
    struct Case {
        const char* name;
        int mode;
        uint32_t installed;
        std::vector<std::pair<int, int>> targets;  // channel, target meniscus
        std::vector<int> disabled;
        uint16_t mask;
        std::array<int, 8> setPoints;
    };
    // In the first case channel 1 has no target and channel 5 is not installed, so neither gets a
    // bit; channel 2 is disabled but keeps its bit, giving 0x05, while its set point drops to 0.
    // In mode 2 the disabled channel 1 does lose its bit, so 0x07 becomes 0x05. The 300 there has
    // to fit into one byte, 300 - 256 = 44, for all eight set points.
    const Case cases[] = {
        {"independent", 0, 0x0F, {{0, 40}, {1, 0}, {2, 50}, {5, 60}}, {2}, 0x05, {40, 0, 0, 0, 0, 0, 0, 0}},
        // Channel 1 installed, channel 0 not: both take channel 0's target, only bit 1 is set.
        {"pairs, odd installed", 1, 0x02, {{0, 40}, {1, 99}}, {}, 0x02, {40, 40, 0, 0, 0, 0, 0, 0}},
        // A disabled channel keeps its bit; its set point goes only when its partner is disabled too.
        {"pairs, disabled", 1, 0x0F, {{0, 40}, {2, 50}}, {0, 2, 3}, 0x0F, {40, 40, 0, 0, 0, 0, 0, 0}},
        {"all from channel 0", 2, 0x07, {{0, 300}, {1, 7}}, {1}, 0x05, {44, 44, 44, 44, 44, 44, 44, 44}},
        {"all from channel 0, none supplied", 2, 0x03, {{0, 30}}, {0, 1}, 0x00, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs new parameters, because the previous one left targets, disabled flags
        // and copied values behind.
        Fresh(10);
        installed = c.installed;
        ink.ChannelPairingMode = static_cast<uint8_t>(c.mode);
        for (auto [channel, target] : c.targets) SetParm(kTargetMeniscus + channel, target);
        for (int channel : c.disabled) SetParm(parm::kDisableInkLoading + channel, 1);
        settings.ApplyChannelSettings(false, false);
        EXPECT_EQ(ink.supplyMask, c.mask);
        for (size_t i = 0; i < 8; ++i) EXPECT_EQ(ink.meniscusSetPoints[i], c.setPoints[i] & 0xFF) << i;
        // The odd channels take the even one's target, or every channel channel 0's.
        const int copied = c.mode == 1 ? parm::Int(kTargetMeniscus + 1) : parm::Int(kTargetMeniscus + 6);
        // The copy goes into the parameters, not just into the set points: with the odd channel
        // installed, channel 1's own 99 becomes 40, and in mode 2 channel 6 reads the full 300
        // although its set point holds 44. Mode 0 copies nothing, so it has no expected value
        // here.
        EXPECT_EQ(copied, c.mode == 0 ? copied : c.mode == 1 ? 40 : c.targets[0].second);
    }
}

TEST_F(SettingsTest, ChannelOutputsOfTheSupplyBoardModels) {
    Fresh(10);
    SetParm(parm::kNumberOfColors, 6);
    installed = 0x3F;
    for (int i = 0; i < 6; ++i) SetParm(kTargetMeniscus + i, 40);
    // Channel 4 loses its place in the mask, yet it lies below the six colours and is not
    // disabled, so its loading output stays 0 and its ink output 1. Channels 6 and 7 lie beyond
    // the colours and outside the mask, hence 1 and 0 for them.
    SetParm(kTargetMeniscus + 4, 0);
    SetParm(parm::kDisableInkLoading + 1, 1);
    SetParm(kTargetTemperature + 3, 41.5);
    SimDrive* wiper = Add(plotter.wiperDrv);
    SetParm(parm::kWiperDownPos, 12345);
    settings.ApplyChannelSettings(false, true);
    // Below the number of colours the disabled flag wins; above, the supply mask decides.
    const int loading[] = {0, 1, 0, 0, 0, 0, 1, 1};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Output(139, i), loading[i]) << i;
    const int inkChannel[] = {1, 0, 1, 1, 1, 1, 0, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(plotter.legacy.inkChannels[static_cast<size_t>(i)], inkChannel[i]) << i;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(Output(115, i), 0) << i;  // these models do not open the valves here
    // The fraction is dropped, not rounded: 41.5 is held as 41.
    EXPECT_EQ(ink.heaterSetPoints[3].Raw(), 41);
    EXPECT_EQ(wiper->configs, (std::vector<SimDrive::Config>{{"EncoderRoundUp", 12345, 0}}));
}

TEST_F(SettingsTest, OtherModelsSetTheVacuumValvesAndOpenTheChannelValves) {
    Fresh(3);
    installed = 0x7F;
    for (int i = 0; i < 8; ++i) SetParm(kTargetMeniscus + i, 30);
    SetParm(parm::kDisableInkLoading + 2, 1);
    // Stale values that the apply has to clear: the loop below expects zeros for all pressure and
    // vent valves, on channel 0 as well as on channel 7, which is not installed.
    ink.pressureValve[0] = 1;
    ink.ventValve[7] = 1;
    settings.ApplyChannelSettings(false, true);
    for (size_t i = 0; i < 8; ++i) {
        // Channel 2 is disabled but still gets its vacuum valve, since that follows the supply
        // mask; its channel valve is what stays closed.
        EXPECT_EQ(ink.vacuumValve[i], i < 7 ? 1 : 0) << i;
        EXPECT_EQ(ink.pressureValve[i], 0) << i;
        EXPECT_EQ(ink.ventValve[i], 0) << i;
        // Installed, below the colours and loading enabled.
        EXPECT_EQ(Output(115, static_cast<int>(i)), i < 7 && i != 2 ? 1 : 0) << i;
    }
    // With colour 9 loading disabled every vacuum valve follows the whole mask.
    SetParm(parm::kColour9LoadingDisabled, 1);
    settings.ApplyChannelSettings(false, true);
    // Channel 7 is not installed and has no bit of its own. The mask is non-zero as a whole, and
    // that is enough to set its valve.
    EXPECT_EQ(ink.vacuumValve[7], 1);
    // "-test_pmu" keeps the channel valves closed; closing them waits a second.
    ControlOptions options;
    options.testPmu = true;
    control.SetOptions(options);
    settings.OpenChannelValves();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Output(115, i), 0);
    // Opened by hand, since the option left this output closed and the close would otherwise have
    // nothing to change.
    control.SetOutput(115, 1);
    settings.CloseChannelValves();
    EXPECT_EQ(Output(115, 0), 0);
}

TEST_F(SettingsTest, WithTwoTanksAChannelsInkOutputGoesOnlyWhenItsMirrorChannelIsDisabledToo) {
    // The parameter is 1 in the two-tank case, which pairs channel 2 with channel 5. Disabling
    // channel 2 alone leaves its ink output on; once channel 5 is disabled as well, both go to 0.
    // Channel 3, enabled throughout, shows that the switch-off does not spread to it.
    SetParm(kNumberOfTanks, 1);
    SetParm(parm::kDisableInkLoading + 2, 1);
    settings.ApplyChannelSettings(false, false);
    EXPECT_EQ(plotter.legacy.inkChannels[2], 1);
    SetParm(parm::kDisableInkLoading + 5, 1);
    settings.ApplyChannelSettings(false, false);
    EXPECT_EQ(plotter.legacy.inkChannels[2], 0);
    EXPECT_EQ(plotter.legacy.inkChannels[5], 0);
    EXPECT_EQ(plotter.legacy.inkChannels[3], 1);
}

TEST_F(SettingsTest, ThePumpPeriodFollowsTheHeadsPerColourAndANoStrokeModelKeepsIt) {
    struct Case {
        int model, heads, tanks;
        int32_t period;
    };
    // The expected values divide in whole numbers first: 1000 / 30 is 33, so the period is 33 * 60
    // * 1000 = 1980000, not 2000000. With 60 it is 16 * 60000 = 960000, and with 180 it is 5 *
    // 60000 = 300000.
    const Case cases[] = {
        {8, 2, 0, (1000 / 30) * 60 * 1000},  {10, 1, 1, (1000 / 30) * 60 * 1000},
        {10, 1, 0, (1000 / 60) * 60 * 1000}, {3, 3, 1, (1000 / 180) * 60 * 1000},
        {4, 2, 2, (1000 / 180) * 60 * 1000},  // no strokes: the period of the case before stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        // Just the model id changes here, without a fresh store, and the cases must keep their
        // order: the last one expects the 300000 computed right before it.
        plotter.modelId = static_cast<int8_t>(c.model);
        SetParm(parm::kHeadsPerColor, c.heads);
        SetParm(kNumberOfTanks, c.tanks);
        settings.ApplyChannelSettings(false, false);
        EXPECT_EQ(ink.pumpPeriod, c.period);
    }
}

TEST_F(SettingsTest, TheLegacyInkUnitGetsItsParametersOnlyWhenAsked) {
    SimDrive* unit = Add(plotter.legacyInkDrv);
    settings.ApplyChannelSettings(false, false);
    EXPECT_EQ(unit->parameterSends, 0);
    settings.ApplyChannelSettings(true, false);
    EXPECT_EQ(unit->parameterSends, 1);
    // The request alone is not enough: while machine control is not ready, the count must stay at
    // 1.
    control.MachineControlReady = false;
    settings.ApplyChannelSettings(true, false);
    EXPECT_EQ(unit->parameterSends, 1);
}

// ---- Motion settings ----

TEST_F(SettingsTest, MotionSettingsReachTheLegacyUnitTheAxesAndTheUnits) {
    Fresh(13);
    SimDrive* unit = Add(plotter.legacyMotionDrv);
    SimDrive* x = Add(plotter.xAxisDrv);
    SimDrive* z = Add(plotter.zAxisDrv);
    SimDrive* roll = Add(plotter.movingRollDrv);
    plotter.yAxisIndex = 1;
    // Ramps become accelerations as 100000 divided by the parameter, in whole numbers: 90 gives
    // 1111, 300 gives 333 and 200 gives 500. Parameter 937 is 0, which has no quotient, so the 777
    // set beforehand has to survive.
    const std::pair<int32_t, double> values[] = {
        {936, 90},   {937, 0},    {941, 150},  {942, 3},  {970, 300}, {971, 200}, {966, 10}, {974, 170},
        {975, 7},    {976, 9},    {977, 18},   {931, 20}, {925, 500}, {934, 9},   {935, 25}, {951, -10000},
        {952, 4000}, {959, -600}, {960, 1300}, {86, 30},  {978, 2},   {56, -10},  {54, 1},   {1257, 780}};
    for (auto [id, value] : values) SetParm(id, value);
    SetParm("Status.PressureRollTemperatureSetpoint", 45);
    plotter.xAxis.deceleration = 777;
    settings.ApplyMotionSettings(true);
    EXPECT_EQ(plotter.xAxis.acceleration, 100000 / 90);
    EXPECT_EQ(plotter.xAxis.deceleration, 777);  // a ramp of 0 keeps the value
    // Comparing the whole vector fixes the order as well as the values: both settings of axis 0,
    // then both of axis 1. An additional command would fail it too.
    EXPECT_EQ(
        unit->configs,
        (std::vector<SimDrive::Config>{
            {"Approach", 0, 150}, {"MinThreshold", 0, 3}, {"Approach", 1, 170}, {"MinThreshold", 1, 7}}));
    EXPECT_EQ(unit->valueConfigs.at(0).second, (std::vector<int32_t>{1, 9, 18}));
    EXPECT_EQ(unit->axes[1].moveAcceleration, 100000 / 300);
    EXPECT_EQ(unit->axes[1].moveDeceleration, 100000 / 200);
    EXPECT_EQ(unit->axes[1].jogSpeed, 10);
    EXPECT_EQ(unit->parameterSends, 1);
    EXPECT_EQ(x->axes[0].jogSpeed, 100);
    EXPECT_EQ(x->axes[0].homeLowSpeed, 9);
    EXPECT_EQ(x->axes[0].homeHighSpeed, 25);
    EXPECT_EQ(x->axes[0].lowerLimit, -10000);
    EXPECT_EQ(x->axes[0].upperLimit, 4000);
    EXPECT_EQ(x->axes[0].moveAcceleration, 100000 / 90);
    EXPECT_EQ(z->axes[0].lowerLimit, -600);
    EXPECT_EQ(z->axes[0].upperLimit, 1300);
    EXPECT_EQ(plotter.inkSupply.negativeMin, 780);
    EXPECT_EQ(plotter.unitSettings.irPower, 30);
    EXPECT_DOUBLE_EQ(plotter.unitSettings.extraction, 2 * 90 / 100.0);
    EXPECT_EQ(plotter.unitSettings.extractionPower, 1000);
    // The roll takes its set point in tenths, so 45 is sent as 450, and it goes out before the run
    // command.
    EXPECT_EQ(roll->configs, (std::vector<SimDrive::Config>{{"SetPoint", 450, 0}, {"Run", 1, 0}}));
    EXPECT_EQ(plotter.zAxis.positionWindow, ZCounts(0.3));
    // Without send, or with "-no_motion", nothing is sent.
    settings.ApplyMotionSettings(false);
    ControlOptions options;
    options.noMotion = true;
    control.SetOptions(options);
    settings.ApplyMotionSettings(true);
    EXPECT_EQ(unit->parameterSends, 1);
}

// ---- Statuses and alarms ----

class HeadsStatusTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // The queue is opened after the base set-up and closed before the base teardown, so it is
        // open for the whole test body, where the status updates post to it.
        os::ui::mainPanelQueue().open();
        installed = 0x0F;
    }
    void TearDown() override {
        os::ui::mainPanelQueue().close();
        SettingsTest::TearDown();
    }
};

TEST_F(HeadsStatusTest, StatusesNotifyChangesFromAKnownValueAndSetTheMachineFlags) {
    ink.InkSupplyReady = 1;
    ink.supplyWarning[1] = 1;  // seen first: only remembered
    settings.UpdateHeadsStatus();
    EXPECT_TRUE(PanelCommands().empty());
    EXPECT_EQ(settings.Report(0).status, MachineSettings::kSupplyGood);
    EXPECT_EQ(settings.Report(1).status, MachineSettings::kSupplyWarning);
    // 0x300000 selects bits 20 and 21. A warning alone sets bit 21. Once a fault is added below,
    // bit 20 stands alone although channels 1 and 3 still warn, so a fault outranks the warnings.
    EXPECT_EQ(control.machineFlags & 0x300000u, 1u << 21);
    ink.supplyFault[2] = 1;
    ink.supplyWarning[3] = 1;
    ink.supplyFault[6] = 1;  // not installed
    settings.UpdateHeadsStatus();
    // Command 39 carries the channel with a fault and 38 the one with a warning. Channel 1 was
    // already warning and is not repeated, and channel 6 is ignored because installed is 0x0F.
    EXPECT_EQ(PanelCommands(), (std::vector<std::pair<uint64_t, int64_t>>{{39, 2}, {38, 3}}));
    EXPECT_EQ(settings.Report(2).status, MachineSettings::kSupplyFault);
    EXPECT_EQ(control.machineFlags & 0x300000u, 1u << 20);
    // With recirculation the change of the fault flag raises 64/34 once.
    SetParm("InkSupply.Recirculation.Enable", 1);
    // Clearing the one fault among the installed channels drops the fault flag, and that change
    // raises the code. The second update sees no change, so the list still holds a single 64.
    ink.supplyFault[2] = 0;
    settings.UpdateHeadsStatus();
    settings.UpdateHeadsStatus();
    EXPECT_EQ(app.Codes(), std::vector<int32_t>{64});
}

// The supervision thread and the boot thread both update the statuses; a change is still notified
// once (ThreadSanitizer checks the two are never inside the update together).
TEST_F(HeadsStatusTest, TwoThreadsUpdateOneAtATime) {
    ink.InkSupplyReady = 1;
    // Records the good statuses first, because a status seen for the first time is not notified.
    // Without this call the fault on channel 2 would be remembered silently and the expected
    // command would not come.
    settings.UpdateHeadsStatus();
    ink.supplyFault[2] = 1;
    std::thread other([&] {
        for (int k = 0; k < 50; ++k) settings.UpdateHeadsStatus();
    });
    for (int k = 0; k < 50; ++k) settings.UpdateHeadsStatus();
    // Joining before the check makes sure that all hundred updates are finished and nothing is
    // still being posted to the queue.
    other.join();
    EXPECT_EQ(PanelCommands(), (std::vector<std::pair<uint64_t, int64_t>>{{39, 2}}));
}

TEST_F(HeadsStatusTest, PressuresFollowTheHardwareAndThePairingMode) {
    SetParm("Motion.Carriage.InkTanksHeight", 20);
    for (int i = 0; i < 8; ++i) {
        ink.pressureReadings[static_cast<size_t>(i)] = -10 * (i + 1);
        SetParm(1180 + i, i);
    }
    settings.UpdateHeadsStatus();
    // The pressure is the reading minus the channel's offset plus the tank height: channel 3 gives
    // -40 - 3 + 20 = -23. In pairs it takes the reading and offset of channel 2, which gives -12;
    // in mode 2 channel 7 takes those of channel 0, which gives 10.
    EXPECT_FLOAT_EQ(settings.Report(3).pressure, -40 - 3 + 20);
    ink.ChannelPairingMode = 1;
    settings.UpdateHeadsStatus();
    EXPECT_FLOAT_EQ(settings.Report(3).pressure, -30 - 2 + 20);
    ink.ChannelPairingMode = 2;
    settings.UpdateHeadsStatus();
    EXPECT_FLOAT_EQ(settings.Report(7).pressure, -10 - 0 + 20);
    ink.hardwareType = 9;
    // For this hardware type the pressure comes from the meniscus feedback instead of the channel
    // readings. The raw 550 counts as hundredths with the sign turned, -5.5, and the height brings
    // channel 5 to 14.5.
    ink.meniscusFeedback.raw = 550;
    settings.UpdateHeadsStatus();
    EXPECT_FLOAT_EQ(settings.Report(5).pressure, -5.5f + 20);
}

TEST_F(HeadsStatusTest, HeadTemperaturesComeThroughThePortMapAndEnvironmentSamplesEveryQuarterHour) {
    SetParm(parm::kHeadsPerColor, 2);
    // The port map slot is 312 + colour + 8 * row, here 321, and its value holds the controller in
    // the tens and the head in the units. The fake answers in hundredths, so 4250 becomes 42.5; a
    // wrong lookup would read 0.
    SetParm(312 + 1 + 8 * 1, 23);  // colour 1, row 1: controller 2, head 3
    control.peers.headRows = [] { return 4; };
    control.peers.headTemperature = [](int c, int h) { return c == 2 && h == 3 ? 4250 : 0; };
    std::vector<int32_t> samples;
    control.peers.saveEnvLog = [&](int32_t time) {
        samples.push_back(time);
        return true;
    };
    plotter.carriageAnalogIn[0].raw = 24;
    plotter.carriageAnalogIn[1].raw = 10;  // too dry: not valid
    settings.UpdateHeadsStatus();
    EXPECT_FLOAT_EQ(settings.Report(1).headTemperatures[1], 42.5f);
    EXPECT_FALSE(settings.EnvironmentValid());
    EXPECT_TRUE(samples.empty());
    plotter.carriageAnalogIn[1].raw = 45;
    // 1700000100 is a multiple of 900. The first sample is taken 23 seconds after it, the update
    // at 999 still falls in the same quarter hour and adds nothing, and 1700001000 starts the next
    // one.
    clock.setWall(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'123)));
    settings.UpdateHeadsStatus();
    clock.setWall(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'999)));
    settings.UpdateHeadsStatus();
    clock.setWall(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'001'000)));
    settings.UpdateHeadsStatus();
    // Stamped with the time rounded down to the quarter hour.
    EXPECT_EQ(samples, (std::vector<int32_t>{1'700'000'100, 1'700'001'000}));
    EXPECT_EQ(settings.EnvironmentReadings(), (std::array<int32_t, 2>{24, 45}));
    // Simulated machine control reads fixed values.
    ControlOptions options;
    // The option wins over the readings set above: 24 and 45 give way to the fixed pair, and
    // channel 6 reports a good supply although it is not installed.
    options.noCtrl = true;
    control.SetOptions(options);
    settings.UpdateHeadsStatus();
    EXPECT_EQ(settings.EnvironmentReadings(), (std::array<int32_t, 2>{23, 55}));
    EXPECT_FLOAT_EQ(settings.Report(6).pressure, -5);
    EXPECT_EQ(settings.Report(6).status, MachineSettings::kSupplyGood);
}

TEST_F(HeadsStatusTest, AlarmBitsAndTheSignalLamp) {
    SetParm(parm::kHeadsPerColor, 1);
    SetParm(312 + 0, 10);
    SetParm(312 + 1, 11);
    SetParm("InkSupply.MaxTempWarning", 50);
    SetParm(kTargetTemperature + 1, 40);
    bool running = false;
    control.peers.headRows = [] { return 2; };
    control.peers.headsRunning = [&] { return running; };
    // The port map sends colour 0 to head 0 at 51.00 and colour 1 to head 1 at 37.00, so one lies
    // above the warning limit of 50 and the other below its target of 40 by more than 2.
    control.peers.headTemperature = [](int, int h) { return h == 0 ? 5100 : 3700; };
    SetParm("Motion.Carriage.InkTanksHeight", 0);
    ink.pressureReadings[0] = -31;
    ink.channelValve[0] = 1;
    ink.supplyWarning[2] = 1;
    settings.UpdateHeadsStatus();
    settings.UpdateHeadsAlarms();
    EXPECT_EQ(settings.Report(0).alarms, 0x01u);  // low pressure; no head state: no temperature bits
    EXPECT_EQ(settings.Report(2).alarms, 0x04u);
    running = true;
    jobState = JOB_PRINTING;
    settings.UpdateHeadsAlarms();
    // The low pressure bit 0x01 stays and 0x10 is added for the heat. No status update ran in
    // between; the running heads and the printing job are what let the temperature bits appear.
    EXPECT_EQ(settings.Report(0).alarms, 0x11u);  // too hot
    EXPECT_EQ(settings.Report(1).alarms, 0x80u);  // 37 is below 40 - 2
    // A warning only: yellow, blinking, long off time unchanged at 5000.
    struct Lamp {
        int red, yellow, blink, off;
    };
    // Takes a new snapshot at each call. In signalLamp, index 1 is yellow, 2 is red and 3 is
    // blinking; lampTiming[1] is the off time.
    const auto lamp = [&] {
        return Lamp{int(plotter.requests.signalLamp[2]), int(plotter.requests.signalLamp[1]),
                    int(plotter.requests.signalLamp[3]), plotter.requests.lampTiming[1].load()};
    };
    Lamp l = lamp();
    EXPECT_EQ(l.red, 0);
    EXPECT_EQ(l.yellow, 1);
    EXPECT_EQ(l.blink, 1);
    EXPECT_EQ(l.off, 5000);
    ink.supplyFault[3] = 1;
    settings.UpdateHeadsStatus();
    settings.UpdateHeadsAlarms();
    l = lamp();
    // Red replaces yellow although channel 2 still warns, and the off time shrinks from 5000 to
    // 1000.
    EXPECT_EQ(l.red, 1);
    EXPECT_EQ(l.yellow, 0);
    EXPECT_EQ(l.off, 1000);
    // No status update follows this change, so the alarm update has to ask for the installed
    // channels itself.
    installed = 0;
    settings.UpdateHeadsAlarms();
    l = lamp();
    EXPECT_EQ(l.red, 1);
    EXPECT_EQ(l.blink, 0);
}

// ---- Calibration and the encoder check ----

// A carriage drive whose measured speed is the trial speed times a gain (the executor's position
// command on a simulated drive), counting the moves; a move to `failAt` fails.
class CalibrationTest : public SettingsTest {
  protected:
    void SetUp() override {
        SettingsTest::SetUp();
        executor.BindEvent(CMD_X_POSITION, std::make_shared<os::Event>(true, true));
        executor.BindEvent(CMD_SET_CAPPING, std::make_shared<os::Event>(true, true));
        executor.SetAction(CMD_X_POSITION, [this](CommandStart&, const CommandArgs& args) {
            // The count is compared before the move is added, so failAt counts from zero and 3
            // fails the fourth move, which is still recorded. The measured speed is the trial
            // speed times the gain, so 240 at a gain of 500 reads 120000, and the position jumps
            // straight to its target.
            if (moves.size() == failAt) executor.SetErrorEvent();
            moves.push_back({args[0], args[2]});
            plotter.legacy.carriageSpeed = static_cast<int32_t>(args[2] * gain);
            plotter.xAxis.position = args[0];
        });
        executor.SetAction(CMD_SET_CAPPING,
                           [this](CommandStart&, const CommandArgs& args) { capping.push_back(args[0]); });
        SetParm(parm::kCarriageResolution, 3600);  // targets 120000, 180000, 240000
        SetParm("Motion.Carriage.MaintenancePosition", 5000);
        SetParm(parm::kCappingPosition, 100);
    }
    struct Move {
        int32_t position, speed;
    };
    double gain = 500;
    // No run reaches this count, so by default no move fails.
    size_t failAt = SIZE_MAX;
    std::vector<Move> moves;
    std::vector<int32_t> capping;
};

TEST_F(CalibrationTest, EachStepFindsTheTrialSpeedThatMeetsItsTarget) {
    // The search starts at 256 and halves its step each time: 256 * 500 = 128000 is too fast, so
    // it goes down 128; 64000 is too slow, so it goes up 64 to 192, then 32 and 16 more, until 240
    // * 500 meets 120000 exactly.
    ASSERT_TRUE(settings.CalibrateCarriageSpeed());
    // Step 1: 256, 128, 192, 224, 240 (5 measurements per direction); steps 2 and 3 are 360 and 480.
    const std::pair<const char*, int> expected[] = {
        {"Motion.Carriage.CalibratedSpeed1Forward", 240}, {"Motion.Carriage.CalibratedSpeed1Reverse", 240},
        {"Motion.Carriage.CalibratedSpeed2Forward", 360}, {"Motion.Carriage.CalibratedSpeed2Reverse", 360},
        {"Motion.Carriage.CalibratedSpeed3Forward", 480}, {"Motion.Carriage.CalibratedSpeed3Reverse", 480}};
    for (auto [name, speed] : expected) EXPECT_EQ(static_cast<int>(ZRFparm::Find(name)), speed) << name;
    for (int step = 0; step < 3; ++step) {
        EXPECT_EQ(settings.Calibration(step, false), MachineSettings::kCalibrationDone);
        EXPECT_EQ(settings.Calibration(step, true), MachineSettings::kCalibrationDone);
    }
    // The first trial runs forward to the maintenance position and the second one back to the
    // capping position, so each direction is measured on its own move.
    EXPECT_EQ(moves.front().position, 5000);
    EXPECT_EQ(moves[1].position, 100);
    EXPECT_EQ(capping, (std::vector<int32_t>{0, 1}));
    // 0.847 is the speed in metres per second: 120000 counts at 3600 per inch are 33.3 inches,
    // times 0.0254.
    EXPECT_TRUE(log.Contains("REV_OK[0]: 240=0.847 (120000 delta=0)"));
}

TEST_F(CalibrationTest, AStepThatNeverMeetsItsTargetEndsAfterNineMeasurementsWithTheLastSpeed) {
    gain = 100000;  // always far too fast
    ASSERT_TRUE(settings.CalibrateCarriageSpeed());
    // From 256 the steps 128, 64, 32 and so on down to 1 lead to trial speed 1 at the ninth
    // measurement. Speed 2 reads 200000, still above the target of 120000, and after speed 1 no
    // step is left. For the third target, 240000, the same 200000 is too slow, so the last step
    // goes up to 3.
    EXPECT_EQ(static_cast<int>(ZRFparm::Find("Motion.Carriage.CalibratedSpeed1Forward")), 1);
    // The third step's target lies between trial speeds 2 and 3: the last step of 1 goes up.
    EXPECT_EQ(static_cast<int>(ZRFparm::Find("Motion.Carriage.CalibratedSpeed3Reverse")), 3);
    EXPECT_EQ(moves.size(), 3u * 9 * 2 + 1);  // nine moves each way per step, then back to the capping
}

TEST_F(CalibrationTest, AFailedMoveAbortsTheCalibrationAndReportsFailure) {
    // The fourth move belongs to the first step, so the forward state of step 0 stays at running
    // instead of done.
    failAt = 3;
    EXPECT_FALSE(settings.CalibrateCarriageSpeed());
    EXPECT_TRUE(log.Contains("CTRL_CalibrateCarriageSpeed aborted (1)"));
    EXPECT_EQ(settings.Calibration(0, false), MachineSettings::kCalibrationRunning);
}

TEST_F(CalibrationTest, TheEncoderCheckWritesARowPerStepUntilItsPageStopsIt) {
    // At 10 counts per millimetre the width of 402 is 4020 counts. The rows start at 4000, advance
    // by 5 and end at 4015, below that limit. The other two columns are the head encoders 0 and 5,
    // which the fake answers as 1000 plus the index.
    SetParm("Motion.Carriage.PrintingWidth", 402);
    SetParm(parm::kCarriageResolution, 254);  // 10 counts per millimetre
    std::vector<int32_t> monitor;
    control.peers.setEncoderMonitor = [&](int32_t value) { monitor.push_back(value); };
    control.peers.headEncoder = [](int index) { return 1000 + index; };
    ASSERT_TRUE(settings.CheckDualXEncoders());
    std::ifstream file(MachineSettings::kDualEncoderFile);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "4000,1000,1005\n4005,1000,1005\n4010,1000,1005\n4015,1000,1005\n");
    // The check has to leave the machine at rest: the encoder monitor goes back to 0, the axis
    // power is 0 and the carriage ends at the capping position.
    EXPECT_EQ(monitor, (std::vector<int32_t>{25, 0}));
    EXPECT_EQ(plotter.xAxis.power, 0);
    EXPECT_EQ(moves.back().position, 100);
    // Stopped by the page after the first step.
    moves.clear();
    // Clears the run flag from inside the first move. The step under way still ends and one more
    // move follows, two in all, and being stopped this way does not count as a failure.
    executor.SetAction(CMD_X_POSITION, [this](CommandStart&, const CommandArgs& args) {
        moves.push_back({args[0], args[2]});
        settings.dualEncoderRun = false;
    });
    EXPECT_TRUE(settings.CheckDualXEncoders());
    EXPECT_EQ(moves.size(), 2u);
}

}  // namespace
