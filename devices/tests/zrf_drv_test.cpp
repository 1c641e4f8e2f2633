// The driver base: axis requests, bindings, the I/O description table and its addresses, mapping runs,
// parameter writes that name their parameter, and the error path to the application.
#include "devices/base/zrf_drv.h"

#include <gtest/gtest.h>

#include "devices/tests/device_fixture.h"
#include "fieldbus/access/fieldbus_errors.h"

namespace {

// The driver refers to the bench's manager, so the bench is declared first and destroyed last. The
// 5 is the driver's unit: it shows up as U5 in error codes and as the node in I/O addresses.
struct DriverTest : ::testing::Test {
    DeviceBench bench;
    ImageDriver driver{bench.manager, "Belt", 5};
};

}  // namespace

TEST_F(DriverTest, RequestsKeepTheValuesGivenAsKeepAndTakeEverythingElse) {
    ZRFaxis& a = driver.axes[1];
    driver.Move(1, 1, 1000, 50, 60, 70, 80);
    // The first request fills the fields with known numbers, and the second replaces only the
    // acceleration among the kept ones: 50, 70 and 80 remain and 61 is new. The calls for jog,
    // home and torque below work in the same pairs.
    driver.Move(1, 2, 2000, kKeep, 61, kKeep, kKeep);
    EXPECT_EQ(a.moveMode, 2);
    EXPECT_EQ(a.moveTarget, 2000);
    EXPECT_EQ(a.moveSpeed, 50);
    EXPECT_EQ(a.moveAcceleration, 61);
    EXPECT_EQ(a.moveDeceleration, 70);
    EXPECT_EQ(a.moveExtra, 80);
    driver.Move(1, 1, kKeep, 1, 1, 1, 1);  // the target is always taken, the keep value too
    EXPECT_EQ(a.moveTarget, kKeep);

    driver.Jog(1, true, 1, 10, 20, 30);
    driver.Jog(1, true, kKeep, kKeep, 21, kKeep);
    EXPECT_EQ(a.jogDirection, 1);
    EXPECT_EQ(a.jogSpeed, 10);
    EXPECT_EQ(a.jogAcceleration, 21);
    EXPECT_EQ(a.jogDeceleration, 30);

    driver.Home(1, 5, 6);
    driver.Home(1, kKeep, 7);
    EXPECT_EQ(a.homeLowSpeed, 5);
    EXPECT_EQ(a.homeHighSpeed, 7);

    driver.Torque(1, true, 3, 100, 200);
    driver.Torque(1, true, kKeep, kKeep, 201);
    EXPECT_EQ(a.torqueMode, 3);
    EXPECT_EQ(a.torqueValue1, 100);
    EXPECT_EQ(a.torqueValue2, 201);
}

TEST_F(DriverTest, ArmingResetsTheEventAndClearsCodes) {
    ZRFaxis& a = driver.axes[0];
    EXPECT_TRUE(a.completion.isSet());  // an idle axis's event is signalled
    // Codes left by an earlier command must not outlive the next one, since WaitDone judges the
    // axis by errorCode.
    a.errorCode = 511;
    a.warningCode = 3;
    EXPECT_TRUE(driver.Move(0, 1, 100, 1, 1, 1, 0));
    // The event stays unset while the command is pending, so a wait for its end cannot return on
    // the signal of an idle axis.
    EXPECT_FALSE(a.completion.isSet());
    EXPECT_EQ(a.errorCode, 0);
    EXPECT_EQ(a.warningCode, 0);
    EXPECT_TRUE(driver.IsMoving());
    EXPECT_EQ(driver.CommandState(), 4);
}

TEST_F(DriverTest, JogOffWhileNotJoggingOnlySignalsTheEvent) {
    ZRFaxis& a = driver.axes[0];
    driver.Jog(0, true, 1, 10, 20, 30);
    driver.Jog(0, false, 0, 11, 21,
               31);  // off while jogging: new ramp, flag cleared, event left to the driver
    EXPECT_FALSE(driver.IsJogging());
    EXPECT_EQ(a.jogDeceleration, 31);
    EXPECT_FALSE(a.completion.isSet());

    // The jog flag is already clear, so the call drops its values: speed stays 11 and direction 0
    // from the call before. It signals the event because no motion is left to wait for.
    driver.Jog(0, false, 1, 99, 99, 99);  // off while not jogging
    EXPECT_TRUE(a.completion.isSet());
    EXPECT_EQ(a.jogSpeed, 11);
    EXPECT_EQ(a.jogDirection, 0);
}

TEST_F(DriverTest, MoveModeThreeStopsWithoutTouchingTheMoveFlag) {
    ZRFaxis& a = driver.axes[0];
    driver.Jog(0, true, 1, 10, 20, 30);
    // Mode 3 is a stop request in the form of a move. It ends the jog and records the stop kind,
    // but stores no target, so 555 is not taken.
    EXPECT_TRUE(driver.Move(0, 3, 555, 1, 1, 1, 1));
    EXPECT_FALSE(driver.IsMoving());
    EXPECT_FALSE(driver.IsJogging());
    EXPECT_EQ(a.stopKind, kStopNow);
    EXPECT_NE(a.moveTarget, 555);

    driver.Move(0, 1, 10, 1, 1, 1, 1);
    // The same stop over a running move leaves the move flag set, unlike the jog flag above.
    driver.Move(0, 3, 0, 0, 0, 0, 0);
    EXPECT_TRUE(driver.IsMoving());  // left as it was
}

TEST_F(DriverTest, StopsActOnTheirAxisOnly) {
    for (int axis : {1, 2}) driver.Jog(axis, true, 1, 1, 1, 1);
    // Stop clears the motion flag of its axis and leaves the stop kind behind. Axis 1 is jogging
    // too, to show that it keeps running.
    driver.Stop(2);
    EXPECT_TRUE(driver.IsJogging(1));
    EXPECT_FALSE(driver.IsJogging(2));
    EXPECT_EQ(driver.axes[2].stopKind, kStopNow);
    EXPECT_EQ(driver.axes[1].stopKind, kStopNone);

    // A ramp stop clears the flag in the same way but also stores the deceleration to use.
    driver.StopRamp(1, 900);
    EXPECT_FALSE(driver.IsJogging(1));
    EXPECT_EQ(driver.axes[1].stopKind, kStopRamp);
    EXPECT_EQ(driver.axes[1].stopDeceleration, 900);

    driver.Move(1, 1, 0, 1, 1, 1, 1);  // the next command clears the stop kind
    EXPECT_EQ(driver.axes[1].stopKind, kStopNone);
    // The request lands in haltRequest and needs no motion flag.
    driver.SetAxisRequest(1);
    EXPECT_EQ(driver.axes[1].haltRequest, 1);
}

TEST_F(DriverTest, CommandStateOrderAndFault) {
    struct Case {
        bool home, jog, move, torque, fault;
        int state;
    };
    // Several flags may be set at once, and the state is the first found in the order home, jog,
    // move, torque. With all four set it is 2. A fault goes before them all, so the last row gives
    // -1 although home is set.
    const Case cases[] = {
        {false, false, false, false, false, 0}, {true, true, true, true, false, 2},
        {false, true, true, true, false, 3},    {false, false, true, true, false, 4},
        {false, false, false, true, false, 5},  {true, false, false, false, true, -1},
    };
    for (const Case& c : cases) {
        // Every row writes all four flags and the fault, so nothing carries over from the row
        // before.
        driver.SetFlag(0, kFlagHome, c.home);
        driver.SetFlag(0, kFlagJog, c.jog);
        driver.SetFlag(0, kFlagMove, c.move);
        driver.SetFlag(0, kFlagTorque, c.torque);
        driver.axes[0].status[kStFault] = c.fault;
        EXPECT_EQ(driver.CommandState(), c.state);
        EXPECT_EQ(driver.IsBusy(), c.home || c.jog || c.move || c.torque);
    }
    // Axis 0 still has the fault of the last row, so a 0 here also shows that an unknown axis does
    // not fall back to axis 0.
    EXPECT_EQ(driver.CommandState(9), 0);  // no such axis
    EXPECT_FALSE(driver.Move(6, 1, 0, 0, 0, 0, 0));
}

TEST_F(DriverTest, WaitDoneReportsTheAxisOutcome) {
    ZRFaxis& a = driver.axes[0];
    // No command is pending, so the event is already signalled and the wait returns at once.
    EXPECT_TRUE(driver.WaitDone());
    a.errorCode = 507;
    EXPECT_FALSE(driver.WaitDone());
    a.errorCode = 0;
    // The fault status is enough to fail the wait, even with errorCode back at 0.
    a.status[kStFault] = 1;
    EXPECT_FALSE(driver.WaitDone());
}

TEST_F(DriverTest, BindingsByNameCopiedByTheCycleCopies) {
    std::atomic<uint8_t> power{0}, brake{0}, ready{0}, negLimit{0}, fault{0}, unknown{0};
    std::atomic<int32_t> position{0};
    driver.BindCommand(1, "power", &power);
    // Names match in any case, but only whole: "Brake" below does not stand for UNLOCKBRAKE.
    driver.BindCommand(1, "UNLOCKBRAKE", &brake);
    driver.BindCommand(1, "Brake", &unknown);  // not a command name: nothing bound
    driver.BindStatus(1, "Ready", &ready);
    driver.BindStatus(1, "neglimit", &negLimit);
    driver.BindStatus(1, "fault", &fault);
    driver.BindStatus(1, "Busy", &unknown);
    driver.BindAxisValue(1, &position);

    ZRFaxis& a = driver.axes[1];
    a.status[kStReady] = 1;
    a.switches[kSwNegLimit] = 1;
    a.actualPosition = -4242;
    a.status[kStFault] = 1;
    // Status, switches and position go from the axis to the bound variables here.
    // WriteCommandBindings further down carries the commands the other way.
    driver.ReadMappedInputs();
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(negLimit, 1);
    EXPECT_EQ(fault, 1);
    EXPECT_EQ(position, -4242);

    power = 1;
    brake = 1;
    // Set so that a binding made by mistake for "Brake" would show up as a command among those
    // checked below.
    unknown = 1;
    driver.WriteCommandBindings();
    EXPECT_EQ(a.commands[kCmdPower], 1);
    EXPECT_EQ(a.commands[kCmdUnlockBrake], 1);
    EXPECT_EQ(a.commands[kCmdHalt], 0);
    EXPECT_EQ(a.commands[kCmdExternalStop], 0);
    EXPECT_EQ(driver.axes[0].commands[kCmdPower], 0);
}

TEST_F(DriverTest, MappedBitsAndWordsMoveBetweenImageAndVariables) {
    std::atomic<uint8_t> in3{0}, out2{0}, out9{0};
    std::atomic<uint16_t> ain1{0}, aout2{0};
    driver.MapDigitalInput(3, &in3);
    driver.MapDigitalOutput(2, &out2);
    driver.MapDigitalOutput(9, &out9);
    driver.MapAnalogInput(1, &ain1);
    driver.MapAnalogOutput(2, &aout2);

    // Digital points count bits from the lowest, and analog points count 16-bit words. Bit 3 is
    // the 8 in the lowest word, and word 1 covers bits 16 to 31.
    driver.rx = 0x0000'0000'BEEF'0008ull;  // bit 3 set, word 1 = 0xBEEF
    driver.ReadMappedInputs();
    EXPECT_EQ(in3, 1);
    EXPECT_EQ(ain1, 0xBEEF);

    driver.tx = 0x00FF'0000'0000'FFFBull;  // bit 2 clear, bit 9 set; other bits must stay
    out2 = 7;                              // any non-zero value sets the bit
    out9 = 0;
    aout2 = 0x1234;
    driver.WriteMappedOutputs();
    // In the low word, setting bit 2 turns FFFB into FFFF and clearing bit 9 leaves FDFF. Word 2
    // becomes 1234, and the 00FF at the top is untouched.
    EXPECT_EQ(driver.tx, 0x00FF'1234'0000'FDFFull);
}

TEST_F(DriverTest, RunsMapEveryStepAndNothingForAStepBelowOne) {
    std::vector<int> mapped;
    // Overrides the mapping of a single point, which the run functions call for each step. Module
    // and index are packed into one number, so module 4, index 1 is recorded as 401.
    struct RunDriver : ZRFdrv {
        std::vector<int>* indexes;
        void MapDigitalInput(int module, int index, std::atomic<uint8_t>*) override {
            indexes->push_back(module * 100 + index);
        }
    } run;
    // The override writes through this pointer, so it must be set before the first run is mapped.
    run.indexes = &mapped;
    std::atomic<uint8_t> vars[3];
    // The arguments are count, first index and step, which gives 2, 4 and 6. The module form has
    // the module after the count.
    run.MapDigitalInputs(3, 2, 2, vars);
    run.MapModuleDigitalInputs(2, 4, 0, 1, vars);
    // A step of 0 would map every variable to the same point, and a negative one would run
    // backwards. Both calls map nothing.
    run.MapDigitalInputs(3, 2, 0, vars);
    run.MapDigitalInputs(3, 2, -1, vars);
    EXPECT_EQ(mapped, (std::vector<int>{2, 4, 6, 400, 401}));
}

namespace {

// A module entry starts a new module with its offset at bit 0. The point entries after it advance
// the offset by their width, also when they have no name: two bits and a gap of six put A.IN:0 at
// offset 8. The entry with code 0 and no name ends the table. "Status" occurs once as an input and
// once as an output for the lookups by kind.
const IOPoint kBoardPoints[] = {
    {IOPoint::kGroup, "Inputs"},
    {IOPoint::kFirstInputModule, nullptr},
    {1, "D.IN:0"},
    {1, "D.IN:1"},
    {6, nullptr},  // a gap of 6 bits
    {-16, "A.IN:0"},
    {IOPoint::kFirstInputModule + 2, nullptr},
    {8, "Status"},
    {1, "D.IN:2:5"},
    {IOPoint::kGroup, "Outputs"},
    {IOPoint::kFirstOutputModule + 1, nullptr},
    {1, "D.OUT:1:0"},
    {1, "Status"},
    {16, "A.OUT:1:1"},
    {0, nullptr},
    {1, "after the end"},
};

}  // namespace

TEST_F(DriverTest, IoAddressesPackLineNodeModuleOffsetAndCode) {
    driver.SetIOList(kBoardPoints, sizeof kBoardPoints);
    // The line number goes into every address, so it has to be set before the first lookup.
    driver.device->line = 1;
    struct Case {
        const char* name;
        int kind;
        bool output;
        int module, offset, code;
    };
    // The kind decides between equal names: with kIOAny "Status" is the input of module 2, which
    // comes first in the table, and with kIOOutput it is the output of module 1.
    const Case cases[] = {
        {"D.IN:0", kIOAny, false, 0, 0, 1},       {"d.in:1", kIOInput, false, 0, 1, 1},
        {"A.IN:0", kIOAny, false, 0, 8, -16},     {"Status", kIOAny, false, 2, 0, 8},
        {"Status", kIOOutput, true, 1, 1, 1},     {"D.IN:2:5", kIOInput, false, 2, 8, 1},
        {"A.OUT:1:1", kIOOutput, true, 1, 2, 16},
    };
    for (const Case& c : cases) {
        // From the lowest bit up: output flag, line from bit 1, node from bit 4, module from bit
        // 10, bit offset from bit 14 and the low six bits of the code from bit 21. A code of -16
        // is packed as 0x30. For D.IN:0 this is 0x2 + 0x50 + 0x200000.
        const uint32_t expected = (c.output ? 1u : 0u) | 1u << 1 | 5u << 4 | uint32_t(c.module) << 10 |
                                  uint32_t(c.offset) << 14 | (uint32_t(c.code) & 0x3F) << 21;
        EXPECT_EQ(driver.FindIOAddress(c.name, c.kind), expected) << c.name;
    }
    // The first input point of module 0, one bit, on node 5 of line 1.
    EXPECT_EQ(driver.FindIOAddress("D.IN:0", kIOInput), 0x0020'0052u);
    // The name exists, but only as an input, so a search among outputs finds nothing and returns
    // 0.
    EXPECT_EQ(driver.FindIOAddress("A.IN:0", kIOOutput), 0u);
    EXPECT_EQ(driver.FindIOAddress("after the end", kIOAny), 0u);
    EXPECT_EQ(driver.FindIOAddress("Inputs", kIOAny), 0u);  // a group title is no point
    EXPECT_EQ(driver.FindIOAddress(nullptr, kIOAny), 0u);
}

TEST_F(DriverTest, IoListCountsGroupsAndTheWidestGroup) {
    driver.SetIOList(kBoardPoints, sizeof kBoardPoints);
    int groups = 0, width = 0;
    const auto& list = driver.GetIOList(&groups, &width);
    // Gaps, group titles and module entries count as well. The end entry and what follows it do
    // not.
    EXPECT_EQ(list.size(), 14u);
    EXPECT_EQ(groups, 2);
    EXPECT_EQ(width, 6);  // five named points in "Inputs", plus one

    // The appended table needs an end entry of its own, as no size is passed. That entry is not
    // counted, so 14 becomes 15.
    const IOPoint extra[] = {{1, "Spare"}, {0, nullptr}};
    driver.AppendIOList(extra);
    EXPECT_EQ(driver.GetIOList(nullptr, nullptr).size(), 15u);
    // A size shorter than the table ends it early.
    driver.SetIOList(kBoardPoints, 3 * sizeof(IOPoint));
    EXPECT_EQ(driver.GetIOList(nullptr, nullptr).size(), 3u);
}

TEST_F(DriverTest, AddingPointsRenamesTheirDefaultNameAndMaps) {
    driver.SetIOList(kBoardPoints, sizeof kBoardPoints);
    std::atomic<uint8_t> in{0}, out{0};
    // The point is found by the default name made from its numbers: index 1 gives D.IN:1, and
    // module 2 with index 5 gives D.IN:2:5. Once renamed it no longer answers to the default name.
    driver.AddDigitalInput(1, &in, "Cover closed");
    driver.AddDigitalOutput(1, 0, &out, "Lamp");
    std::atomic<uint8_t> other{0};
    driver.AddDigitalInput(2, 5, &other, "Door");
    EXPECT_NE(driver.FindIOAddress("Cover closed", kIOInput), 0u);
    EXPECT_EQ(driver.FindIOAddress("D.IN:1", kIOAny), 0u);
    EXPECT_NE(driver.FindIOAddress("Lamp", kIOOutput), 0u);
    EXPECT_NE(driver.FindIOAddress("Door", kIOInput), 0u);
    EXPECT_FALSE(driver.RenameIO("D.IN:7", "x"));

    driver.rx = 0x02;  // bit 1: the image driver's digital input 1
    driver.ReadMappedInputs();
    EXPECT_EQ(in, 1);  // mapped as well as named
}

TEST_F(DriverTest, ModuleOptionsGoToTheGatewayNodeRecord) {
    driver.SetIOList(kBoardPoints, sizeof kBoardPoints);
    // The name only serves to find the module. Module 2 stores its option in pdo[1], and module 0
    // stores it in kind.
    driver.SetModuleOption("Status", 0x21);  // module 2 (first match, any kind)
    driver.SetModuleOption("D.IN:0", 14);
    // An unknown name falls back to module 0, so this 15 overwrites the 14 just stored through
    // D.IN:0.
    driver.SetModuleOption("no such point", 15);  // module 0
    EXPECT_EQ(driver.device->gatewayNodeRecord.pdo[1], 0x21);
    EXPECT_EQ(driver.device->gatewayNodeRecord.kind, 15);
}

namespace {

// Entries are looked up by index and subindex together, and the entry with index 0 ends the table.
const DictionaryEntry kDictionary[] = {
    {0x6060, 0, {}, "Mode of operation"},
    {0x3006, 0x3B, {}, "Brake release time"},
    {0, 0, {}, ""},
};

}  // namespace

TEST_F(DriverTest, FailedParameterWriteNamesTheParameterThroughError434) {
    RecordingApp app;
    ZRFauto automation(ZRFauto::Options{&bench.clock, &bench.manager, false});
    ZRFauto::RegisterAutomationErrors(app.errors);
    driver.AddDictionary(kDictionary, "ccr");
    // Makes the write itself fail. The SDO error raised next is the one such a write would leave
    // in the manager.
    driver.probe().writeResult = false;
    bench.manager.RaiseError(1, kErrSdoWrite, 0, 0, 0, nullptr);

    // The failed write is looked up in the dictionary. Index and subindex go into the code text,
    // and the entry's name is added to the message.
    EXPECT_FALSE(driver.WriteValue(0x3006, 0x3B, 2, 7, nullptr));
    ASSERT_EQ(app.Records().size(), 1u);
    const ErrorRecord record = app.Records()[0];
    EXPECT_EQ(record.code, kErrInvalidParameter);
    EXPECT_EQ(record.unit, 5);
    EXPECT_EQ(record.codeText, "#434,U5,0x3006,0x3B");
    EXPECT_EQ(record.text, "<Belt unit>|<Invalid parameter>|Brake release time");
    EXPECT_EQ(bench.manager.LastErrorCode(), 0);  // the kept SDO error was cleared for the named one

    EXPECT_FALSE(driver.WriteValue(0x2000, 1, 4, 7, nullptr));  // not in a dictionary: only false
    EXPECT_EQ(app.Records().size(), 1u);
    driver.probe().writeResult = true;
    EXPECT_TRUE(driver.WriteValue(0x6060, 0, 1, 6, nullptr));
}

TEST_F(DriverTest, DictionarySlotsFillInOrderUpToEight) {
    // The ninth dictionary finds no free slot. It is dropped and does not replace the last one,
    // which is why slot 7 is still "ccr".
    for (int k = 0; k < 9; ++k) driver.AddDictionary(kDictionary, k == 8 ? "ninth" : "ccr");
    EXPECT_EQ(driver.dictionaries[7].name, "ccr");
    EXPECT_NE(driver.FindDictionaryEntry(0x6060, 0), nullptr);
    // The index exists but not with subindex 1, so there is no match.
    EXPECT_EQ(driver.FindDictionaryEntry(0x6060, 1), nullptr);
}

TEST_F(DriverTest, ErrorsPassTheFilterAndTheSinkToTheMainPanel) {
    RecordingApp app;
    app.accept = true;
    struct Filter : ZRFauto {
        using ZRFauto::ZRFauto;
        // Runs before the application sees the error, and returning false ends its way there. That
        // is why three errors raised below leave two records.
        bool OnError(ErrorRecord* record) override { return record->code != 512; }
    } automation(ZRFauto::Options{&bench.clock, &bench.manager, false});
    ZRFauto::RegisterAxisErrors(app.errors);
    driver.axes[2].SetName("Z");
    os::ui::MessageQueue& panel = os::ui::mainPanelQueue();
    panel.open();

    driver.SetAxisError(2, 507, 0, 0, 0);
    EXPECT_EQ(driver.axes[2].errorCode, 507);
    driver.RaiseAxisError(2, 512, 2, 0, 0, nullptr);  // dropped by the filter
    // Without an axis number the code is kept on axis 0, and the text names the driver alone.
    driver.SetError(511, 0, 0, 0);
    EXPECT_EQ(driver.axes[0].errorCode, 511);

    const std::vector<ErrorRecord> records = app.Records();
    ASSERT_EQ(records.size(), 2u);
    // The axis name follows the driver's name after a colon, and the code text carries the axis
    // number behind the unit.
    EXPECT_EQ(records[0].text, "<Belt:Z unit>|<Following error>");
    EXPECT_EQ(records[0].codeText, "#507,U5:2");
    EXPECT_EQ(records[1].text, "<Belt unit>|<Driver fault!>");
    // Accepted errors reach the panel in the order raised, one message each, with the record as
    // payload. The id and the tag are checked first because they tell what the payload is.
    for (int k = 0; k < 2; ++k) {
        auto message = panel.get();
        ASSERT_TRUE(message);
        EXPECT_EQ(message->id, os::ui::UiErrorMessage);
        EXPECT_EQ(message->wParam, os::ui::kErrorRecordTag);
        auto record = os::ui::takePayload<ErrorRecord>(*message);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->code, k == 0 ? 507 : 511);
    }
    EXPECT_FALSE(panel.get());

    app.accept = false;  // the sink keeps it from the panel
    driver.SetError(511, 0, 0, 0);
    EXPECT_FALSE(panel.get());
    panel.close();
}

TEST_F(DriverTest, DriverErrorTextsBelongToTheDriversUnit) {
    RecordingApp app;
    ZRFauto automation(ZRFauto::Options{&bench.clock, &bench.manager, false});
    driver.axes[1].SetName("Y");
    driver.RegisterError(600, "$u|<Board error>", 0);
    // Code 600 now has a general text and one for subcode 3. The exact match wins, and subcode 4
    // below falls back to the general text.
    driver.RegisterError(600, 3, "$u|<Board error three>", 0);
    // Registered for axis 1, so the placeholder is filled with driver and axis name, giving
    // "Belt:Y unit".
    driver.RegisterAxisError(1, 601, "$d|<Encoder lost>", 0);
    driver.RaiseError(600, 3, 0, 0, nullptr);
    driver.RaiseError(600, 4, 0, 0, nullptr);
    driver.RaiseAxisError(1, 601, 0, 0, 0, nullptr);
    const auto records = app.Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].text, "<Belt unit>|<Board error three>");
    EXPECT_EQ(records[1].text, "<Belt unit>|<Board error>");
    EXPECT_EQ(records[2].text, "<Belt:Y unit>|<Encoder lost>");
}
