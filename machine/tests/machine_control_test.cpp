/*
 * Checks how the machine control turns numbered outputs, status queries, error records and mode
 * changes into fields of the plotter, calls on its drives and commands of the executor. A test
 * prepares parameters, the model, the job state and simulated drives, calls the control, then
 * compares the plotter's fields, the drives' counters, the log and the list of started commands.
 * The model and the job state have to be set before the call, because the reaction depends on
 * them. Time comes from a test clock, so delays and time stamps can be compared exactly. The tests
 * at the end exercise the metre counter and the wrap counter alone, without the fixture.
 */
#include "machine/control/machine_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "machine/parms/machine_parameters.h"
#include "machine_fixture.h"

namespace {

using namespace std::chrono_literals;

class MachineControlTest : public MachineTest {
  protected:
    void SetUp() override {
        // The base set-up runs first, because the lines after it use the executor inherited from
        // there.
        MachineTest::SetUp();
        executor.BindEvent(CMD_X_POSITION, std::make_shared<os::Event>(true, true));
        executor.BindEvent(CMD_Y_POSITION, std::make_shared<os::Event>(true, true));
        executor.BindEvent(CMD_Z_POSITION, std::make_shared<os::Event>(true, true));
        for (int id : {CMD_UW_SETOPMODE, CMD_UW_FIND_DIAMETERS, CMD_X_POSITION, CMD_Z_POSITION,
                       CMD_SET_CAPPING, CMD_MEDIA_FEED}) {
            // These actions move nothing; they only note that the command was started. The id is
            // captured by value because the loop variable is gone when the action runs. args[1] is
            // not kept, so an expected {CMD_X_POSITION, 11000, 100} shows the first and third
            // arguments. CMD_Y_POSITION has an event but is not recorded.
            executor.SetAction(id, [this, id](CommandStart&, const CommandArgs& args) {
                started.push_back({id, args[0], args[2]});
            });
        }
    }
    struct Started {
        int id;
        int32_t arg0, arg2;
        // The defaulted comparison lets tests compare whole lists, which checks the order and the
        // number of commands as well as their arguments.
        bool operator==(const Started&) const = default;
    };
    std::vector<Started> started;
};

// Outputs and the statuses that read the same member back.
TEST_F(MachineControlTest, OutputsAreReadBackByTheirStatusIds) {
    // The expected value differs from the written one where an output is stored as on or off: 5 on
    // channel 3 and 7 on channel 98 read back as 1, while 3 on channel 44 reads back as 3.
    struct Case {
        int channel, value, status;
        int64_t expected;
    };
    const Case cases[] = {
        {1, 1, 1, 1},     {3, 5, 3, 1},     {8, 1, 8, 1},     {17, 1, 17, 1},   {18, 1, 18, 1},
        {27, 1, 27, 1},   {61, 1, 61, 1},   {69, 1, 69, 1},   {70, 1, 70, 1},   {71, 1, 71, 1},
        {72, 1, 72, 1},   {73, 1, 73, 1},   {98, 7, 98, 1},   {44, 3, 44, 3},   {45, 1, 45, 1},
        {52, 1, 52, 1},   {101, 1, 101, 1}, {115, 1, 115, 1}, {122, 1, 122, 1}, {139, 1, 139, 1},
        {154, 1, 154, 1}, {107, 1, 107, 1}, {130, 1, 130, 1}, {138, 1, 138, 1}, {68, 1, 68, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        control.SetOutput(c.channel, c.value);
        EXPECT_EQ(control.GetStatus(c.status), c.expected);
        control.SetOutput(c.channel, 0);
        EXPECT_EQ(control.GetStatus(c.status), 0);
    }
    // Outside the tables: nothing happens, and the status reads 0.
    control.SetOutput(1000, 1);
    control.SetOutput(-1, 1);
    EXPECT_EQ(control.GetStatus(1000), 0);
    EXPECT_EQ(control.GetStatus(-3), 0);
}

TEST_F(MachineControlTest, AxisOutputsSetBothCommandBytesOrClearTheSecond) {
    control.SetOutput(9, 1);
    EXPECT_EQ(plotter.yAxis.power, 1);
    EXPECT_EQ(plotter.yAxis.secondCommand, 1);
    control.SetOutput(8, 0);
    EXPECT_EQ(plotter.yAxis.secondCommand, 0);
    control.SetOutput(28, 1);
    control.SetOutput(27, 1);
    EXPECT_EQ(plotter.xAxis.secondCommand, 1);  // a non-zero power keeps it
    // Statuses 9 and 28 read the second byte only with the legacy motion unit.
    EXPECT_EQ(control.GetStatus(28), 1);
    control.SetOutput(27, 0);
    EXPECT_EQ(plotter.xAxis.secondCommand, 0);
    // Only the power byte is set here and the second byte is still 0, so the 1 read next can come
    // from power alone. Once the legacy drive is added the same status reads the second byte and
    // gives 0.
    plotter.yAxis.power = 1;
    EXPECT_EQ(control.GetStatus(9), 1);
    SimDrive* legacy = Add(plotter.legacyMotionDrv);
    EXPECT_EQ(control.GetStatus(9), 0);
    // Output 9 first pushes the motion settings to the legacy unit.
    control.SetOutput(9, 0);
    EXPECT_EQ(legacy->parameterSends, 1);
    // Fault resets reach the drive's own axis.
    SimDrive* x = Add(plotter.xAxisDrv);
    plotter.xAxisIndex = 2;
    control.SetOutput(26, 1);
    // The drive must see index 2, the value of xAxisIndex, and not a fixed axis 0.
    EXPECT_EQ(x->faultResets, std::vector<int>{2});
}

TEST_F(MachineControlTest, OpeningAValveClosesTheOtherTwoOfItsChannel) {
    InkSupplyRecord& ink = plotter.inkSupply;
    ink.pressureValve[3] = 1;
    ink.ventValve[3] = 1;
    ink.pressureValve[4] = 1;
    // Outputs from 123 on are the vacuum valves, one per zero-based channel, so 126 is index 3.
    // Index 4 is opened beforehand to show that the neighbouring channel is left alone.
    control.SetOutput(123 + 3, 1);
    EXPECT_EQ(ink.vacuumValve[3], 1);
    EXPECT_EQ(ink.pressureValve[3], 0);
    EXPECT_EQ(ink.ventValve[3], 0);
    EXPECT_EQ(ink.pressureValve[4], 1);
    ink.pressureValve[3] = 1;
    control.SetOutput(123 + 3, 0);  // closing clears nothing else
    EXPECT_EQ(ink.vacuumValve[3], 0);
    EXPECT_EQ(ink.pressureValve[3], 1);
}

TEST_F(MachineControlTest, WithColourNineLoadingDisabledTheValvesAddressChannelZero) {
    SetParm(parm::kColour9LoadingDisabled, 1);
    // Each pass opens another valve of channel 0 and thereby closes the one opened before. The
    // statuses are therefore checked inside the loop, and only the vent valve, opened last, can be
    // checked after it.
    for (int first : {107, 123, 131}) {
        SCOPED_TRACE(first);
        control.SetOutput(first + 5, 1);
        EXPECT_EQ(control.GetStatus(first), 1);
        EXPECT_EQ(control.GetStatus(first + 5), 1);  // channel 5 reads channel 0 too
    }
    EXPECT_EQ(plotter.inkSupply.ventValve[0], 1);
    EXPECT_EQ(plotter.inkSupply.ventValve[5], 0);
    // The plain channel outputs keep their channel.
    control.SetOutput(115 + 5, 1);
    EXPECT_EQ(plotter.inkSupply.channelValve[5], 1);
    EXPECT_EQ(plotter.inkSupply.channelValve[0], 0);
}

TEST_F(MachineControlTest, MissingAxesReadReadyAndHomedOtherDrivesZero) {
    for (int id : {6, 11, 20, 15, 25}) EXPECT_EQ(control.GetStatus(id), 1) << id;
    for (int id : {21, 31, 32, 54, 56, 58, 60, 89, 90}) EXPECT_EQ(control.GetStatus(id), 0) << id;

    SimDrive* z = Add(plotter.zAxisDrv);
    SimDrive* x = Add(plotter.xAxisDrv);
    // Bit n of the mask is the status of the n-th id in the list, not of the id itself. Adding the
    // drives turned the three defaults of 1 into real readings, which are still 0.
    EXPECT_EQ(control.GetStatusMask({11, 15, 25, 0}), 0);
    z->Axis(0)->status[kStReady] = 1;
    EXPECT_EQ(control.GetStatusMask({11, 15, 25, 0}), 0b001);
    x->Axis(0)->status[kStRefDone] = 1;
    z->Axis(0)->status[kStRefDone] = 1;
    EXPECT_EQ(control.GetStatusMask({11, 15, 25, 0}), 0b111);
    // The list ends at its first further 0.
    EXPECT_EQ(control.GetStatusMask({11, 0, 15}), 0b1);
    x->Axis(0)->status[kStRefDone] = 0;
    // The order of the list decides the bits: id 25 now reads 0 in bit 0 because the x reference
    // was taken away, and id 11 still reads 1 in bit 1.
    EXPECT_EQ(control.GetStatusMask({25, 11}), 0b10);
}

TEST_F(MachineControlTest, CappingAndWiperStatusesFollowTheCarriageHeight) {
    // The resolution is per inch: 25400 / 25.4 = 1000 counts per millimetre, so the heights below
    // are in micrometres.
    SetParm("Motion.CarriageHeight.EncoderResolution", 25400.0);  // 1000 counts per millimetre
    SetParm(parm::kWipingPositionZ, 5000);
    SetParm(parm::kCappingPositionZ, 2000);
    // 199 counts from the capping height of 2000 are 0.199 mm, the last count that still reads as
    // closed.
    plotter.zAxis.position = 2199;
    EXPECT_EQ(control.GetStatus(33), 1);
    plotter.zAxis.position = 2200;  // 0.2 mm away is no longer closed
    EXPECT_EQ(control.GetStatus(36), 0);
    // The limit is 5000 + 1500 = 6500 counts and is itself excluded, so 6500 reads 0 and 6501
    // reads 1.
    plotter.zAxis.position = 6500;
    EXPECT_EQ(control.GetStatus(34), 0);  // clear only above the wiping height + 1.5 mm
    plotter.zAxis.position = 6501;
    EXPECT_EQ(control.GetStatus(35), 1);

    EXPECT_EQ(control.GetStatus(30), 0);
    plotter.wiperIo.home.value = 1;
    EXPECT_EQ(control.GetStatus(39), 1);
    EXPECT_EQ(control.GetStatus(30), 1);
    // On the legacy models the capping reports itself, and the wiper's home is not read.
    UseModel(1);
    // The height of 6501 set above would read as clear and not capped, so the two values checked
    // next show that the input decides on this model and the height does not.
    plotter.legacy.CappingClosedInput.value = 1;
    EXPECT_EQ(control.GetStatus(33), 1);
    EXPECT_EQ(control.GetStatus(34), 0);
    EXPECT_EQ(control.GetStatus(39), 0);
    // Without the motion unit statuses 39 and 30 read 1, even on a model that has just read 0 for
    // 39.
    control.SetOptions({.noMotion = true});
    EXPECT_EQ(control.GetStatus(39), 1);
    EXPECT_EQ(control.GetStatus(30), 1);
}

// The wiper's sensors by model: its home (parked, out of the carriage's way) from model 3 on, the legacy
// board's start sensor (A) on models 3 to 7 and 9 and its end sensor (B) on 3, 5 and 6. The wiper is
// clear of the carriage when at home and at neither of the others.
TEST_F(MachineControlTest, WiperStatusesReadTheSensorsEachModelHas) {
    struct Row {
        int model;
        bool home, a, b;  // which sensors the model reads
    };
    const Row rows[] = {{0, false, false, false}, {1, false, false, false}, {2, false, false, false},
                        {3, true, true, true},    {4, true, true, false},   {5, true, true, true},
                        {6, true, true, true},    {7, true, true, false},   {8, true, false, false},
                        {9, true, true, false},   {10, true, false, false}, {11, true, false, false},
                        {12, true, false, false}, {13, true, false, false}, {14, true, false, false}};
    for (const Row& row : rows) {
        UseModel(row.model);
        // The three low bits of the counter run through the eight combinations of the sensors, so
        // sensors = 5 means home and B on, A off.
        for (int sensors = 0; sensors < 8; ++sensors) {
            const bool home = sensors & 1, a = sensors & 2, b = sensors & 4;
            SCOPED_TRACE(testing::Message()
                         << "model " << row.model << " home " << home << " A " << a << " B " << b);
            plotter.wiperIo.home.value = home;
            plotter.legacy.wiperInputA.value = a;
            plotter.legacy.wiperInputB.value = b;
            // Set opposite to home, so status 40, expected as !home on each model, is seen to
            // follow this input even where the home sensor itself is not read.
            plotter.legacy.wiperPosition.value = !home;
            EXPECT_EQ(control.GetStatus(39), row.home && home);
            EXPECT_EQ(control.GetStatus(37), row.a && a);
            EXPECT_EQ(control.GetStatus(38), row.b && b);
            EXPECT_EQ(control.GetStatus(40), !home);
            // A sensor the model lacks cannot block the wiper. With home and B on, model 7 reads 1
            // because it ignores B, while model 3 reads 0. Models 0 to 2 never read 1, as they
            // have no home sensor.
            EXPECT_EQ(control.GetStatus(30), row.home && home && !(row.a && a) && !(row.b && b));
        }
    }
}

TEST_F(MachineControlTest, WiperWaterIsChangedOnceADayUnlessForced) {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count();
    // The last change was an hour ago, so a plain request of 1 is refused, while the 2 below
    // forces the pump on and stores the new time.
    SetParm(parm::kWiperWaterChanged, static_cast<double>(now - 3600));
    control.SetOutput(43, 1);
    EXPECT_FALSE(plotter.wiperIo.waterPump);
    control.SetOutput(43, 2);
    EXPECT_TRUE(plotter.wiperIo.waterPump);
    EXPECT_EQ(parm::Value(parm::kWiperWaterChanged), static_cast<double>(now));
    control.SetOutput(43, 0);
    EXPECT_FALSE(plotter.wiperIo.waterPump);

    // 86401 s is one second more than a day, so the water is due and only the waste tank can hold
    // the pump back.
    SetParm(parm::kWiperWaterChanged, static_cast<double>(now - 86401));
    plotter.wiperIo.wasteTank.value = 1;  // a full waste tank keeps the pump off
    control.SetOutput(43, 1);
    EXPECT_FALSE(plotter.wiperIo.waterPump);
    // Models 3, 5 and 6 ask the legacy wiper instead.
    UseModel(5);
    // The time is written again after the change of model, so that the request is due whatever
    // happened to the parameter before.
    SetParm(parm::kWiperWaterChanged, static_cast<double>(now - 86401));
    control.SetOutput(43, 1);
    EXPECT_EQ(plotter.legacy.wiperWaterRequest, 1);
}

TEST_F(MachineControlTest, HeadsPowerOffTellsTheControllersAndWaits) {
    std::vector<std::pair<int, int>> calls;
    control.peers.setHeadsPower = [&](int a, int b) { calls.push_back({a, b}); };
    control.SetOutput(68, 1);
    EXPECT_TRUE(calls.empty());
    const auto start = clock.now();
    control.SetOutput(68, 0);
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 0}}));
    // The wait runs on the test clock, so its length can be compared exactly. The earlier
    // switching on must not call the controllers; only switching off does.
    EXPECT_EQ(clock.now() - start, 2500ms);
    EXPECT_FALSE(plotter.requests.headsPower);
    control.SetOptions({.noHeads = true});
    // headsPower is still off here, so the 1 comes from the noHeads option.
    EXPECT_EQ(control.GetStatus(68), 1);
}

TEST_F(MachineControlTest, CarriageUnitErrorTakesEveryChannelOutOfInkLoading) {
    // The loops below assume eight channels; another number of colours would make their
    // expectations meaningless, so the test stops here.
    ASSERT_EQ(parm::Int(parm::kNumberOfColors), 8);
    for (size_t i = 0; i < 8; ++i) {
        plotter.inkSupply.channelValve[i] = 1;
        plotter.inkSupply.pressureValve[i] = 1;
        // The switches of the channels are consecutive parameter ids, with channel i at
        // kDisableInkLoading + i.
        SetParm(parm::kDisableInkLoading + static_cast<int>(i), 0);
    }
    plotter.xAxis.power = 1;
    plotter.yAxis.power = 1;
    ErrorRecord record;
    record.code = 64;
    record.sub1 = 32;
    control.HandleError(&record);
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(parm::Int(parm::kDisableInkLoading + static_cast<int>(i)), 1);
        EXPECT_EQ(plotter.inkSupply.loadingDisabled[i], 1);
        EXPECT_EQ(plotter.inkSupply.channelValve[i], 0);
        EXPECT_EQ(plotter.inkSupply.pressureValve[i], 0);
    }
    EXPECT_EQ(plotter.xAxis.power, 0);
    EXPECT_EQ(plotter.yAxis.power, 0);
    EXPECT_TRUE(executor.Event(CMD_ERROR)->isSet());
}

TEST_F(MachineControlTest, InkUnitErrorsNameTheirChannelByTheSecondSubCode) {
    struct Case {
        int32_t sub1, sub2;
        uint32_t channels;
    };
    // The second sub-code counts channels from 1, so 3 gives bit 2 (0b100) and 8 gives bit 7
    // (0x80). With sub1 31 the values 0, 9 and -4 name no channel and disable none. Sub1 3
    // disables the eight channels together, and sub1 7 disables none.
    for (const Case c : {Case{31, 3, 0b100}, Case{51, 8, 0x80}, Case{3, 0, 0xFF}, Case{31, 0, 0},
                         Case{31, 9, 0}, Case{31, -4, 0}, Case{7, 1, 0}}) {
        SCOPED_TRACE(c.sub2);
        // The flags are cleared for each case, otherwise a channel disabled by an earlier error
        // would show up in the next mask.
        for (size_t i = 0; i < 8; ++i) plotter.inkSupply.loadingDisabled[i] = 0;
        ErrorRecord record;
        record.code = 500;
        record.unit = 104;
        record.sub1 = c.sub1;
        record.sub2 = c.sub2;
        control.HandleError(&record);
        uint32_t disabled = 0;
        for (size_t i = 0; i < 8; ++i) disabled |= plotter.inkSupply.loadingDisabled[i] ? 1u << i : 0;
        EXPECT_EQ(disabled, c.channels);
    }
}

TEST_F(MachineControlTest, LostWiperPositionLowersTheCarriageAndEmergencyStopsTheFeed) {
    ErrorRecord record;
    record.code = 500;
    record.unit = 103;
    record.sub1 = 92;
    control.HandleError(&record);
    EXPECT_EQ(plotter.wiper.WiperPositionUnknown, 1);
    EXPECT_EQ(started, (std::vector<Started>{{CMD_Z_POSITION, 0, 0}}));

    started.clear();
    // A null record stands for the emergency stop. It sends a feed command with 0 only while
    // mediaFeeding is set, so the first call must start nothing.
    control.HandleError(nullptr);
    EXPECT_TRUE(started.empty());  // no feed running
    plotter.mediaFeed.mediaFeeding = 1;
    control.HandleError(nullptr);
    EXPECT_EQ(started, (std::vector<Started>{{CMD_MEDIA_FEED, 0, 0}}));
}

TEST_F(MachineControlTest, RemoteAndLocalModeSwitchTheEventAndTheFlag) {
    control.machineFlags = MachineControl::kFlagMediaEnd | 0x1;
    control.foldReported = true;
    EXPECT_EQ(control.EnterRemoteMode(), 0);
    EXPECT_TRUE(control.IsRemoteMode());
    EXPECT_TRUE(control.RemoteModeEvent().isSet());
    // Entering remote mode clears the media end flag alone; the unrelated bit 0x1 has to survive.
    EXPECT_EQ(control.machineFlags, 0x1u);
    EXPECT_FALSE(control.foldReported);
    EXPECT_TRUE(started.empty());  // no job: the winders keep their mode

    control.panel.pauseReason = 4;
    // Moving the clock on makes the idle time checked below differ from the moment remote mode was
    // entered.
    clock.advance(10s);
    EXPECT_EQ(control.EnterLocalMode(true), 0);
    EXPECT_FALSE(control.IsRemoteMode());
    EXPECT_FALSE(control.RemoteModeEvent().isSet());
    EXPECT_EQ(control.panel.pauseReason, 0);
    EXPECT_EQ(plotter.requests.localMode, 1);
    EXPECT_TRUE(control.WasherRaiseDelayPending);
    EXPECT_EQ(control.IdleSince,
              std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count());
    // No job: nothing was waited for.
    EXPECT_EQ(log.From("Control"), (std::vector<std::string>{"CTRL_EnterRemoteMode", "CTRL_EnterLocalMode"}));
}

// When the printer stopped printing: at the entry of remote mode (the time-out of a remote mode without
// a job counts from it), and when a job leaves remote mode (its pause); leaving remote mode without a job
// keeps the time the printer has stood since.
TEST_F(MachineControlTest, TheModeChangesKeepWhenThePrinterStoppedPrinting) {
    const auto now = [this] {
        return std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count();
    };
    EXPECT_EQ(control.panel.pauseStartTime, 0);
    control.EnterLocalMode(false);  // at the start: the printer stands from now on
    EXPECT_EQ(control.panel.pauseStartTime, now());
    clock.advance(60s);
    control.EnterRemoteMode();
    const int64_t entered = now();
    EXPECT_EQ(control.panel.pauseStartTime, entered);
    clock.advance(60s);
    control.EnterLocalMode(false);
    // This leaves remote mode 60 s after the entry with no job, so the stamp must still be the
    // entry time and not the present.
    EXPECT_EQ(control.panel.pauseStartTime, entered);
    control.EnterRemoteMode();
    // The job begins only after the entry, so it is the leaving that sees a job and writes a new
    // stamp.
    jobState = JOB_PRINTING;
    clock.advance(60s);
    control.EnterLocalMode(false);
    EXPECT_EQ(control.panel.pauseStartTime, now());
}

TEST_F(MachineControlTest, RemoteModeDuringAJobStartsTheBeltAndTheWinders) {
    SimDrive* y = Add(plotter.yAxisDrv);
    // 254 counts per inch / 25.4 = 10 counts per millimetre.
    SetParm(parm::kBeltResolution, 254.0);  // 10 counts per millimetre
    SetParm(parm::kHeadsPerColor, 2);
    SetParm(parm::kBeltMaxSpeed, 80);
    plotter.rolls[PLOTTER::kWinder].diameter.SetValue(65);
    plotter.rolls[PLOTTER::kUnwinder].diameter.SetValue(120);
    jobState = JOB_PRINTING;
    control.EnterRemoteMode();
    EXPECT_EQ(plotter.yAxis.power, 1);
    EXPECT_EQ(y->configs, (std::vector<SimDrive::Config>{{"MoveToLastRequestedPosition", 2200, 80}}));
    EXPECT_TRUE(plotter.printingOn.Get());
    // A winder below 70 mm on model 10 has its diameters found first.
    EXPECT_EQ(started, (std::vector<Started>{{CMD_UW_SETOPMODE, 1, 0}, {CMD_UW_FIND_DIAMETERS, 0, 0}}));

    started.clear();
    control.EnterLocalMode(false);
    // With false the call returns without waiting for the pending moves; the call with true below
    // logs the wait for X and for Y.
    EXPECT_FALSE(log.Contains("CTRL_EnterLocalMode - Waiting......."));
    EXPECT_FALSE(plotter.printingOn.Get());
    EXPECT_EQ(plotter.yAxis.power, 1);  // model 10 keeps the belt enabled
    control.EnterLocalMode(true);
    EXPECT_TRUE(log.Contains("CTRL_EnterLocalMode - Waiting......."));
    EXPECT_TRUE(log.Contains("Wait pending CMD_X_POSITION = DONE"));
    EXPECT_TRUE(log.Contains("Wait pending CMD_Y_POSITION = DONE"));
    // EnterLocalMode was called twice since the list was cleared, yet the winders get their mode
    // command once.
    EXPECT_EQ(started, (std::vector<Started>{{CMD_UW_SETOPMODE, 0, 0}}));
    UseModel(4);
    control.EnterLocalMode(false);
    EXPECT_EQ(plotter.yAxis.power, 0);
}

TEST_F(MachineControlTest, RemoteModeReturnsACarriageMovedDuringThePause) {
    UseModel(3);
    SetParm("Motion.CarriageHeight.EncoderResolution", 25400.0);  // 1000 counts per millimetre
    SetParm(parm::kMediaHeadHeight, 2.0);
    SetParm(parm::kHeightOffset, 300);
    SetParm(parm::kCarriageJogSpeed, 20);
    SetParm(parm::kCarriageMaxSpeedRange, 1000);
    std::vector<bool> suspended;
    control.peers.suspendPrinting = [&](bool on) { suspended.push_back(on); };
    control.panel.jobStartX = 11000;
    control.panel.jobReturnX = 12000;
    control.panel.carriageMovedWhilePaused = true;
    jobState = JOB_PRINTING;
    control.EnterRemoteMode();
    // The target height is 2.0 mm * 1000 + 300 = 2300 counts. The carriage first goes to 2800, 500
    // counts above it, then to 2300, then in X to the start and return positions of the job. The
    // winders are started last, and the comparison fixes this order.
    const std::vector<Started> expected = {{CMD_Z_POSITION, 2800, 0},
                                           {CMD_Z_POSITION, 2300, 0},
                                           {CMD_X_POSITION, 11000, 100},
                                           {CMD_X_POSITION, 12000, 200},
                                           {CMD_UW_SETOPMODE, 1, 0}};
    EXPECT_EQ(started, expected);
    EXPECT_EQ(suspended, std::vector<bool>{false});
    // Cleared so that the next entry of remote mode does not repeat the return.
    EXPECT_FALSE(control.panel.carriageMovedWhilePaused);
}

TEST_F(MachineControlTest, EncoderUpdateAsksTheLegacyUnitAndLogsAFailure) {
    control.UpdateEncoders();  // no legacy unit: nothing to ask
    SimDrive* legacy = Add(plotter.legacyMotionDrv);
    legacy->synchronizeResult = false;
    // Reading this status asks the unit to synchronize its encoders first; the refusal is logged
    // and the status still returns a value.
    EXPECT_EQ(control.GetStatus(19), 0);
    EXPECT_EQ(legacy->synchronizes, 1);
    EXPECT_TRUE(log.Contains("UpdateEncoders Failed!"));
    control.SetOptions({.noMotion = true});
    control.GetStatus(5);
    EXPECT_EQ(legacy->synchronizes, 1);
    plotter.legacy.carriageSpeed = 420;
    // The noMotion option is still set: it stops the encoder request of status 5, but status 189
    // still triggers a status read of the unit.
    EXPECT_EQ(control.GetStatus(189), 420);
    EXPECT_EQ(legacy->statusReads, 1);
}

TEST_F(MachineControlTest, AnErrorRaisedOnTheAutomationThreadReactsWithoutWaitingForTheCycle) {
    SimDrive* legacy = Add(plotter.legacyMotionDrv);
    legacy->unitId = 103;
    plotter.AddDriver(legacy);
    executor.BindEvent(CMD_Z_POSITION, std::make_shared<os::Event>(true, true));
    // Replaces the recording action of SetUp with one that calls back into the control, so the Z
    // command started by the error reaction tries to read the encoders from inside the cycle.
    executor.SetAction(CMD_Z_POSITION, [&](CommandStart&, const CommandArgs&) { control.UpdateEncoders(); });
    plotter.xAxis.power = 1;
    // Runs inside RunCycle, on the thread that carries out the cycles. Waiting there for a cycle
    // to finish would wait for itself, so the reaction has to go on without the unit's answers.
    legacy->onExecute = [&] {
        legacy->RaiseError(500, 91, 0, 0, "");
        EXPECT_EQ(executor.WaitCommand(CMD_Z_POSITION, 30), 0);  // refused at once on this thread
        EXPECT_EQ(control.GetStatus(189), 0);
    };
    ASSERT_TRUE(plotter.RunCycle());
    EXPECT_EQ(app.Codes(), std::vector<int32_t>{500});
    EXPECT_EQ(plotter.wiper.WiperPositionUnknown, 1);
    EXPECT_TRUE(log.Contains("Executing CMD_Z_POSITION"));
    EXPECT_EQ(plotter.xAxis.power, 0);
    EXPECT_TRUE(executor.Event(CMD_ERROR)->isSet());
    // Neither the encoder read, the status read nor the parameter send was waited for.
    EXPECT_EQ(legacy->synchronizes, 0);
    EXPECT_EQ(legacy->statusReads, 0);
    EXPECT_EQ(legacy->parameterSends, 0);
    // The same reaction off the automation thread does ask the unit.
    control.HandleError(nullptr);
    EXPECT_EQ(legacy->parameterSends, 1);
}

TEST_F(MachineControlTest, StopJogsSwitchesTheJogOffOnEveryAxisThatExists) {
    SimDrive* x = Add(plotter.xAxisDrv);
    SimDrive* z = Add(plotter.zAxisDrv);
    // Z uses axis 1 of its drive, so the jog is only found if StopJogs goes by zAxisIndex. There
    // is no y drive, and the call has to cope with that.
    plotter.zAxisIndex = 1;
    x->Jog(0, true, 1, 500, 10, 10);
    z->Jog(1, true, 0, 300, 10, 10);
    // While the start-up still builds the drivers, an error box leaves them alone.
    control.MachineControlReady = false;
    control.StopJogs();
    EXPECT_EQ(x->Flag(0, kFlagJog), 1);
    control.MachineControlReady = true;
    control.StopJogs();
    EXPECT_EQ(x->Flag(0, kFlagJog), 0);
    EXPECT_EQ(z->Flag(1, kFlagJog), 0);
    EXPECT_EQ(x->Axis(0)->jogSpeed, 500);  // the rest of the request is kept
    EXPECT_EQ(x->Axis(0)->jogDirection, 1);
}

TEST(MeterCounterTest, CountsMetresAcrossTheWrapOfTheEncoder) {
    std::atomic<float> metres{12.5f};
    MeterCounter counter;
    counter.Update(5, 25.4);  // not started: nothing
    EXPECT_EQ(metres, 12.5f);
    // Counts -1000 .. 1000 (range 2001); at 25.4 counts per inch a count is a millimetre.
    counter.Start(&metres, 1000, 900);
    EXPECT_TRUE(counter.Active());
    counter.Update(950, 25.4);
    EXPECT_FLOAT_EQ(metres, 12.55f);
    // Forward across the wrap: 950 -> 1000 -> -1000 -> -950 is 101 counts.
    counter.Update(-950, 25.4);
    // 101 counts are 0.101 m: 12.55 + 0.101 = 12.651. Going back 50 counts below takes off 0.05 m
    // again.
    EXPECT_FLOAT_EQ(metres, 12.651f);
    counter.Update(-1000, 25.4);  // back again
    EXPECT_FLOAT_EQ(metres, 12.601f);
    counter.Update(-990, 0.0);  // a resolution of 0 cannot convert: the value stays
    EXPECT_FLOAT_EQ(metres, 12.601f);
    counter.Reset();
    EXPECT_EQ(metres, 0.0f);
    // The count of -990 was taken over although it could not be converted: from -990 to -490 is
    // 500 counts, or 0.5 m. Counted from -1000 it would be 0.51 m.
    counter.Update(-490, 25.4);
    EXPECT_FLOAT_EQ(metres, 0.5f);
}

TEST(WrapCounterTest, WrapsJumpsAndSettings) {
    struct Step {
        int32_t raw;
        int64_t position;
    };
    struct Case {
        const char* name;
        int64_t set;  // the starting position
        std::vector<Step> steps;
    };
    // With a range of 11, -5 after 5 is 11 - 5 = 6, and 5 after -5 is 5 - 11 = -6. From 4 to 0 is
    // 4 counts, above the threshold, so the position stays 4; from 2 to 0 is just 2 and counts as
    // a step. Starting at 16 = 11 + 5, a raw -5 gives 2 * 11 - 5 = 17.
    const Case cases[] = {
        // Range 11, threshold 2: 5 then -5 is one more turn.
        {"wrap forward", 0, {{5, 5}, {-5, 6}}},
        {"wrap back", 0, {{-5, -5}, {5, -6}}},
        // A jump without a sign change keeps the distance counted; a small one is a step.
        {"reset jump", 0, {{2, 2}, {4, 4}, {0, 4}}},
        {"small step", 0, {{1, 1}, {2, 2}, {0, 0}}},
        {"set then count", 16, {{-5, 17}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WrapCounter counter;
        counter.SetRange(5);
        // A limit of 5 covers the counts -5 to 5, so the range is 2 * 5 + 1 = 11, and the
        // threshold is a quarter of it, rounded down to 2. The defaults checked below fit the same
        // rule.
        EXPECT_EQ(counter.Range(), 11);
        EXPECT_EQ(counter.Threshold(), 2);
        counter.Set(c.set);
        for (const Step& step : c.steps) EXPECT_EQ(counter.Update(step.raw), step.position) << step.raw;
        EXPECT_EQ(counter.Position(), c.steps.back().position);
    }
    WrapCounter counter;
    EXPECT_EQ(counter.Range(), 0xFFFFFFFF);
    EXPECT_EQ(counter.Threshold(), 1073741823);
    counter.SetRange(5);
    counter.Set(-5);
    EXPECT_EQ(counter.Turns(), 0);
    EXPECT_EQ(counter.Last(), -5);
    // Set splits a position into whole turns and a raw count: 25 = 2 * 11 + 3, while -5 lies
    // within the first turn.
    counter.Set(25);
    EXPECT_EQ(counter.Turns(), 2);
    EXPECT_EQ(counter.Last(), 3);
    counter.SetRange(-1);  // kept
    EXPECT_EQ(counter.Range(), 11);
}

TEST(WrapCounterTest, FullRangeFollowsTheThirtyTwoBitWrap) {
    WrapCounter counter;
    counter.Set(2147483000);
    // The raw count changes sign near the limits, which is read as a wrap forward of 1295 counts.
    // The result, 2147484295, no longer fits 32 bits, so the position has to be 64 bits wide.
    EXPECT_EQ(counter.Update(-2147483000), 0xFFFFFFFFll - 2147483000);  // one turn of 2^32 - 1 counts
    EXPECT_EQ(counter.Update(-2147483100), 0xFFFFFFFFll - 2147483100);
}

}  // namespace
