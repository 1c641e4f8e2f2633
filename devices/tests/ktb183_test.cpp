// The KTB183 motor and I/O board driver against the simulated board on the virtual CAN bus: start-up
// values and the axis configuration, the home, jog and move handshakes on simulated time with their
// time-outs and board errors, the software limits, the ready bit of each board's own firmware, and the
// sensors and valves.
#include <gtest/gtest.h>

#include "devices/ktb/ktb183.h"
#include "devices/tests/can_driver_fixture.h"
#include "fieldbus/access/fieldbus_errors.h"
#include "simulators/canopen/ktb_motor_model.h"

namespace {

// Must match the node at the end of the driver's "ixxat_can:10".
constexpr uint8_t kNode = 10;

struct Ktb183Test : ::testing::Test {
    Ktb183Test() {
        bench.automation.AddDriver(&driver);
        // True once the driver has received as many PDOs as the board has sent. The lambda
        // captures the fixture and not the board, so it counts the right one when a test replaces
        // the board before connecting.
        bench.delivered = [this] { return driver.device->rxPdoCount >= board->pdosSent(); };
    }

    bool Connect() { return bench.Connect({board}); }
    // All three conditions are needed: a jog sets the completion as soon as it runs, while its
    // phase is still JOG_WAIT_RELEASE.
    bool Done() { return driver.Phase() == KTB183::IDLE && axis.completion.isSet() && !driver.IsBusy(0); }
    // Cycles until the command ended; the states the phase passed through, each once in a row.
    std::vector<int> RunToEnd(int limit = 5000) {
        // At 2 ms a cycle the default limit of 5000 cycles is 10 s of simulated time. Tests that
        // wait for a time-out must therefore shorten the axis time-out, which is 45 s by default.
        std::vector<int> states;
        for (int k = 0; k < limit; ++k) {
            // A cycle runs before the first check, so a command that was just issued is taken up
            // first. The phase is recorded before the loop ends, which makes IDLE the last entry
            // of a finished command.
            EXPECT_TRUE(bench.Cycle());
            if (states.empty() || states.back() != driver.Phase()) states.push_back(driver.Phase());
            if (Done()) break;
        }
        EXPECT_TRUE(Done());
        return states;
    }
    void Home() {
        axis.commands[kCmdPower] = 1;
        driver.Home(0, 500, 4000);
        RunToEnd();
        // A failed assertion leaves only this helper; the calling test goes on.
        ASSERT_TRUE(board->referenced());
    }

    CanDriverBench bench{"ktb183"};
    KTB183 driver{bench.manager, "Carriage", 10, "ixxat_can:10"};
    std::shared_ptr<sim::KtbMotorModel> board =
        std::make_shared<sim::KtbMotorModel>(sim::ktb183Model(kNode, "0105"), sim::KtbMotorSettings{});
    ZRFaxis& axis = driver.axes[0];
};

bool Contains(const std::vector<int>& states, int state) {
    return std::find(states.begin(), states.end(), state) != states.end();
}

}  // namespace

TEST_F(Ktb183Test, StartupWritesTheBoardsValuesAndTheAxisConfiguration) {
    driver.SetConfig("AI Threshold", 7, 300);  // the channel is not the board's
    EXPECT_EQ(axis.custom[KtbBoard::kAxisTimeout], 45000);
    ASSERT_TRUE(Connect()) << bench.manager.LastErrorCode();
    EXPECT_EQ(driver.Version(), "KTB183 V0105");
    EXPECT_EQ(board->number(0x2071, 4), 1u);
    EXPECT_EQ(board->number(0x2071, 5), 1250u);
    EXPECT_EQ(board->number(0x2071, 11), 100u);
    EXPECT_EQ(board->number(0x2071, 28), 55u);
    // With neither a file nor a refresh period the driver writes its own axis configuration,
    // 0x2803. The tests of the software limits build on this value.
    EXPECT_EQ(board->number(0x2071, 3), 0x2803u);  // no file, no refresh period
    EXPECT_EQ(board->number(0x2011, 16), 300u);
    // Zero ramps of the requests take the board's.
    EXPECT_EQ(axis.jogAcceleration, 1000);
    EXPECT_EQ(axis.moveDeceleration, 1000);
    EXPECT_EQ(driver.ReadyMask(), KTB183::kReadyBit);
    EXPECT_TRUE(bench.app.Records().empty());
}

TEST_F(Ktb183Test, AConfigurationFileSetsTheAxisConfigurationTheDriverKeeps) {
    // The line gives index, subindex, length and then the data bytes, lowest first: 00,29 is
    // 0x2900.
    WorkFolder::Write("DeviceConfigs/carriage.ccr", "0x2071,  3, 2,00,29\t\t Axis configuration\r\n");
    driver.SetConfigText("ConfigFile", "DeviceConfigs/carriage.ccr");
    // The expected word is still the file's 0x2900 although a refresh period is set.
    axis.positionRefreshMs = 5;
    ASSERT_TRUE(Connect());
    EXPECT_EQ(driver.AxisConfiguration(), 0x2900);
    EXPECT_EQ(board->number(0x2071, 3), 0x2900u);
}

TEST_F(Ktb183Test, AMissingConfigurationFileFailsTheStartupWith431) {
    driver.SetConfigText("ConfigFile", "DeviceConfigs/missing.ccr");
    EXPECT_FALSE(Connect());
    // One code and nothing after it: the missing file ends the start-up without follow-up errors.
    EXPECT_EQ(bench.Codes(), (std::vector<int32_t>{kErrMissingConfiguration}));
}

TEST_F(Ktb183Test, HomeSearchesTheSwitchAndTheBoardSetsTheReference) {
    ASSERT_TRUE(Connect());
    axis.commands[kCmdPower] = 1;
    driver.Home(0, 500, 4000);
    // Home clears the completion at once, before a cycle has run. Otherwise RunToEnd could take
    // the end of an earlier command for this one's.
    EXPECT_FALSE(axis.completion.isSet());
    const auto states = RunToEnd();
    // The search is a jog to the switch. It is stopped and has to end before the board's own home
    // command is sent in HOME_EXECUTE; the board then sets the reference.
    EXPECT_EQ(states,
              (std::vector<int>{KTB183::HOME_SET_PARMS, KTB183::HOME_SEARCH_START, KTB183::HOME_SEARCH_WAIT,
                                KTB183::HOME_SEARCH_END, KTB183::HOME_EXECUTE, KTB183::HOME_WAIT_EXEC,
                                KTB183::HOME_WAIT_END, KTB183::HOME_END, KTB183::IDLE}));
    // The third argument, 4000, goes to subindex 12 and the second, 500, to subindex 13.
    EXPECT_EQ(board->number(0x2071, 12), 4000u);
    EXPECT_EQ(board->number(0x2071, 13), 500u);
    EXPECT_TRUE(board->referenced());
    EXPECT_EQ(axis.status[kStRefDone], 1);
    EXPECT_EQ(axis.actualPosition, 0);
    EXPECT_EQ(axis.errorCode, 0);
    EXPECT_FALSE(driver.CommandWord() & (1u << KTB183::kHome));
    EXPECT_TRUE(driver.CommandWord() & (1u << KTB183::kRun));  // "Run" stays on
    EXPECT_TRUE(bench.app.Records().empty());
}

TEST_F(Ktb183Test, AHomeOnTheSwitchSkipsTheSearch) {
    // At -150 the simulated home switch is already actuated, so the phase goes from HOME_SET_PARMS
    // straight to HOME_EXECUTE.
    board->setPosition(-150);
    ASSERT_TRUE(Connect());
    driver.Home(0, 500, 4000);
    const auto states = RunToEnd();
    EXPECT_EQ(states.at(1), KTB183::HOME_EXECUTE);
    EXPECT_FALSE(Contains(states, KTB183::HOME_SEARCH_WAIT));
    EXPECT_TRUE(board->referenced());
}

TEST_F(Ktb183Test, AHomeThatNeverFindsTheSwitchEndsAfterTheAxisTimeOut) {
    // The second setting puts the home switch so far away that the search cannot reach it within
    // the time-out.
    board = std::make_shared<sim::KtbMotorModel>(sim::ktb183Model(kNode, "0105"),
                                                 sim::KtbMotorSettings{false, -1'000'000'000});
    // 3000 ms are 1500 cycles, well within the limit of RunToEnd.
    axis.custom[KtbBoard::kAxisTimeout] = 3000;
    ASSERT_TRUE(Connect());
    // The tests set 1 where they look for time-out, error and limit lines, and 2 where they look
    // for requests and completions.
    driver.logFlags = 1;
    const LogLines log;
    driver.Home(0, 500, 4000);
    RunToEnd();
    EXPECT_TRUE(log.Contains("Home Execution Timeout (Sensor not found)"));
    EXPECT_EQ(bench.Errors(), (std::vector<std::pair<int32_t, int32_t>>{{505, 1}}));
    EXPECT_EQ(axis.errorCode, 505);
    // The command has ended and its completion is set, but WaitDone still reports false because it
    // ended with an error.
    EXPECT_FALSE(driver.WaitDone(0));
}

// A board that reports its search jog running after "Stop Jog" (a motor still slowing down, or its
// status not yet through): the home is sent only once the jog has ended, so that the jog's "Execute"
// is not taken for the home's; a jog that never ends is a home time-out.
TEST_F(Ktb183Test, TheHomeWaitsForTheSearchJogToEnd) {
    ASSERT_TRUE(Connect());
    axis.commands[kCmdPower] = 1;
    // The mask takes command bits. The board goes on with the search jog although the driver sends
    // "Stop Jog".
    board->ignoreCommands(1u << KTB183::kStopJog);
    driver.Home(0, 500, 4000);
    ASSERT_TRUE(bench.CyclesUntil([&] { return driver.Phase() == KTB183::HOME_SEARCH_END; }));
    bench.Cycles(50);  // 100 ms
    EXPECT_EQ(driver.Phase(), KTB183::HOME_SEARCH_END);
    // This looks at the word the board received and not at the driver's own, so it shows that no
    // home command went over the bus.
    EXPECT_FALSE(board->commandWord() & (1u << KTB183::kHome));
    // Taking the enable away ends the jog that the board would not stop by command. It is given
    // back before the next cycle, so the home can go on.
    board->setDriverReady(false);  // the motor stops
    board->setDriverReady(true);
    RunToEnd();
    EXPECT_TRUE(board->referenced());
    EXPECT_EQ(axis.actualPosition, 0);
    EXPECT_TRUE(bench.app.Records().empty());
}

TEST_F(Ktb183Test, ASearchJogThatNeverEndsIsAHomeTimeOut) {
    axis.custom[KtbBoard::kAxisTimeout] = 3000;
    ASSERT_TRUE(Connect());
    axis.commands[kCmdPower] = 1;
    board->ignoreCommands(1u << KTB183::kStopJog);
    driver.logFlags = 1;
    const LogLines log;
    driver.Home(0, 500, 4000);
    RunToEnd();
    // The error is the same 505 as for a switch that is not found; only the log text tells the two
    // apart.
    EXPECT_TRUE(log.Contains("Home Execution Timeout (search jog not ended)"));
    EXPECT_EQ(bench.Errors(), (std::vector<std::pair<int32_t, int32_t>>{{505, 1}}));
    EXPECT_FALSE(board->commandWord() & (1u << KTB183::kHome));
}

TEST_F(Ktb183Test, AJogRunsUntilReleasedAndDropsTheCommandWord) {
    ASSERT_TRUE(Connect());
    driver.logFlags = 2;
    const LogLines log;
    axis.commands[kCmdPower] = 1;
    // The arguments after the axis are start, direction, speed and the two ramps. kKeep leaves a
    // value as it is.
    driver.Jog(0, true, 1, 3000, kKeep, kKeep);
    ASSERT_TRUE(bench.CyclesUntil([&] { return driver.Phase() == KTB183::JOG_WAIT_RELEASE; }));
    EXPECT_TRUE(axis.completion.isSet());  // the jog has started
    EXPECT_TRUE(log.Contains("Positive Jog Request Speed=3000"));
    EXPECT_EQ(driver.SpeedWord(), 3000);
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.actualPosition > 200; }));
    EXPECT_TRUE(board->moving());
    driver.Jog(0, false, kKeep, kKeep, kKeep, kKeep);
    ASSERT_TRUE(bench.CyclesUntil([&] { return driver.Phase() == KTB183::IDLE; }));
    EXPECT_FALSE(board->moving());
    // The whole word is cleared, "Run" included, unlike after a home, where "Run" stays on.
    EXPECT_EQ(driver.CommandWord(), 0);
    EXPECT_TRUE(log.Contains("Jog Execution done"));
    // A negative jog sets the reverse bit.
    driver.Jog(0, true, 0, 1000, kKeep, kKeep);
    ASSERT_TRUE(bench.CyclesUntil([&] { return driver.Phase() == KTB183::JOG_WAIT_RELEASE; }));
    // Bit 15 is the direction and the bits below it hold the speed as a plain magnitude, not in
    // two's complement: 0x8000 | 1000 = 0x83E8.
    EXPECT_EQ(driver.SpeedWord(), 0x8000 | 1000);
    EXPECT_TRUE(log.Contains("Negative Jog Request Speed=1000"));
    driver.Jog(0, false, kKeep, kKeep, kKeep, kKeep);
    ASSERT_TRUE(bench.CyclesUntil([&] { return driver.Phase() == KTB183::IDLE; }));
    EXPECT_TRUE(bench.app.Records().empty());
}

TEST_F(Ktb183Test, SoftwareLimitsFollowTheAxisOnceReferencedAndStopAJogBeyondThem) {
    ASSERT_TRUE(Connect());
    axis.lowerLimit = -50;
    axis.upperLimit = 500;
    bench.Cycles(5);
    EXPECT_EQ(board->writes(0x2071, 17), 0);  // not referenced yet
    Home();
    // The limits follow once the board's status word reports the reference.
    ASSERT_TRUE(bench.CyclesUntil([&] { return board->number(0x2071, 3) == (0x2803u | 0x80u); }, 200));
    // The limit is signed but read back as 32 unsigned bits: -50 is 0xFFFFFFCE.
    EXPECT_EQ(board->number(0x2071, 17), static_cast<uint32_t>(-50));
    EXPECT_EQ(board->number(0x2071, 18), 500u);

    board->setPosition(600);
    driver.logFlags = 1;
    const LogLines log;
    // The driver judges the limit by the position it last received, so 600 has to arrive before
    // the jog is requested.
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.actualPosition == 600; }));
    driver.Jog(0, true, 1, 1000, kKeep, kKeep);
    ASSERT_TRUE(bench.CyclesUntil([&] { return Done(); }));
    EXPECT_TRUE(log.Contains("Jog Software Positive Limit"));
    EXPECT_EQ(driver.CommandWord(), 0);
    EXPECT_FALSE(board->moving());
    // Reaching a software limit is logged but raises no error record.
    EXPECT_TRUE(bench.app.Records().empty());

    // Equal limits disable them.
    axis.lowerLimit = 0;
    axis.upperLimit = 0;
    // Bit 7 goes off again and the rest of the configuration word stays as it was.
    EXPECT_TRUE(bench.CyclesUntil([&] { return board->number(0x2071, 3) == 0x2803u; }, 200));
}

TEST_F(Ktb183Test, AnAbsoluteMoveNeedsTheReference) {
    ASSERT_TRUE(Connect());
    axis.commands[kCmdPower] = 1;
    // The second argument chooses the kind of move: 0 is absolute and 1 relative. The absolute one
    // is turned down with 508 before the board moves.
    driver.Move(0, 0, 300, 2000, kKeep, kKeep, kKeep);
    RunToEnd();
    EXPECT_EQ(bench.Errors(), (std::vector<std::pair<int32_t, int32_t>>{{508, 0}}));
    EXPECT_EQ(board->position(), 0);

    // A relative one does not.
    driver.Move(0, 1, 120, 2000, kKeep, kKeep, kKeep);
    RunToEnd();
    // The refused move left the axis at 0, so 120 further is 120.
    EXPECT_EQ(board->position(), 120);
    EXPECT_EQ(axis.actualPosition, 120);
}

TEST_F(Ktb183Test, AnAbsoluteMoveReachesItsTarget) {
    ASSERT_TRUE(Connect());
    // Without the reference the absolute move would end with 508.
    Home();
    driver.logFlags = 2;
    const LogLines log;
    driver.Move(0, 0, 300, 2000, 700, 800, kKeep);
    const auto states = RunToEnd();
    EXPECT_TRUE(Contains(states, KTB183::MOVE_WAIT));
    EXPECT_EQ(board->position(), 300);
    EXPECT_EQ(axis.actualPosition, 300);
    // The ramps given with the move are written to the board, acceleration to subindex 7 and
    // deceleration to 8.
    EXPECT_EQ(board->number(0x2071, 7), 700u);
    EXPECT_EQ(board->number(0x2071, 8), 800u);
    EXPECT_TRUE(log.Contains("Absolute Move Request Position=300 Speed=2000 Encoder=0"));
    EXPECT_TRUE(log.Contains("Move Target Reached"));
    EXPECT_EQ(driver.CommandWord() & 0x3, 0);
    EXPECT_TRUE(bench.app.Records().empty());
}

TEST_F(Ktb183Test, AnInvalidParameterDuringAMoveIsReportedAndAcknowledged) {
    ASSERT_TRUE(Connect());
    driver.logFlags = 1;
    const LogLines log;
    // The next command fails with error 8, which names parameter 5 as the invalid one.
    board->failNextCommand(8, 5);
    axis.commands[kCmdPower] = 1;
    driver.Move(0, 1, 100, 2000, kKeep, kKeep, kKeep);
    RunToEnd();
    EXPECT_TRUE(log.Contains("Move Execution Error 8"));
    EXPECT_TRUE(log.Contains("Move Execution Parameter 5 invalid"));
    const auto records = bench.app.Records();
    // Two log lines but a single record: code 500 with the board's error number as its first
    // sub-code.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].code, 500);
    EXPECT_EQ(records[0].sub1, 8);
    EXPECT_NE(records[0].text.find("Invalid parameter"), std::string::npos) << records[0].text;
    // "Reset Error" acknowledges it in the next cycles.
    ASSERT_TRUE(bench.CyclesUntil([&] { return board->error() == 0; }));
    ASSERT_TRUE(bench.CyclesUntil([&] { return !(driver.CommandWord() & (1u << KTB183::kResetError)); }));
}

TEST_F(Ktb183Test, ABoardThatDoesNotBeginAMoveRaises503) {
    ASSERT_TRUE(Connect());
    Home();
    // The commands are blocked only after the home, which needs them. With the axis referenced,
    // the move gets past the 508 check and fails because the board does not start it.
    board->ignoreCommands(sim::KtbMotorModel::kAllCommands);
    driver.Move(0, 0, 100, 2000, kKeep, kKeep, kKeep);
    RunToEnd();
    EXPECT_EQ(bench.Errors(), (std::vector<std::pair<int32_t, int32_t>>{{503, 0}}));
}

TEST(Ktb183Boards, EachBoardReadsTheReadyBitOfItsOwnFirmware) {
    CanDriverBench bench{"ktb183_ready"};
    KTB183 older{bench.manager, "Carriage 1", 201, "ixxat_can:10"};
    KTB183 newer{bench.manager, "Carriage 2", 202, "ixxat_can:11"};
    bench.automation.AddDriver(&older);
    bench.automation.AddDriver(&newer);
    // The two boards differ in firmware, and so in the bit that reports the driver ready. Each
    // driver keeps its own mask: one shared by both would be wrong for one of the boards.
    auto a = std::make_shared<sim::KtbMotorModel>(sim::ktb183Model(10, "0103"), sim::KtbMotorSettings{});
    auto b = std::make_shared<sim::KtbMotorModel>(sim::ktb183Model(11, "0105"), sim::KtbMotorSettings{});
    // With two boards on the bus both drivers must have caught up.
    bench.delivered = [&] {
        return older.device->rxPdoCount >= a->pdosSent() && newer.device->rxPdoCount >= b->pdosSent();
    };
    ASSERT_TRUE(bench.Connect({a, b}));
    EXPECT_EQ(older.ReadyMask(), KTB183::kReadyOldFirmware);
    EXPECT_EQ(newer.ReadyMask(), KTB183::kReadyBit);

    // The motor drivers are ready with the motors unpowered: the ready bit is the driver's, not the
    // motor's "Run".
    ASSERT_TRUE(
        bench.CyclesUntil([&] { return older.axes[0].status[kStReady] && newer.axes[0].status[kStReady]; }));
    EXPECT_EQ(older.axes[0].commands[kCmdPower], 0);
    EXPECT_EQ(older.axes[0].switches[kSwHalt], 0);
    std::string text;
    older.QueryText("WarningMessage", text, 0);
    EXPECT_EQ(text, "");
    // A driver whose enable is cut is not ready: the axis halts.
    a->setDriverReady(false);
    ASSERT_TRUE(bench.CyclesUntil([&] { return older.axes[0].status[kStReady] == 0; }));
    EXPECT_EQ(older.axes[0].switches[kSwHalt], 1);
    // The result is false although the text is filled in, so a caller must not take false to mean
    // that there is no message.
    EXPECT_FALSE(older.QueryText("WarningMessage", text, 0));
    EXPECT_EQ(text, "Motor disabled");
    a->setDriverReady(true);
    ASSERT_TRUE(bench.CyclesUntil([&] { return older.axes[0].status[kStReady] == 1; }));
    // Missing driver power shows in the emergency status, whereas a cut enable shows in Ready.
    a->setDriverPower(false);
    ASSERT_TRUE(bench.CyclesUntil([&] { return older.axes[0].status[kStEmergency] == 1; }));
    older.QueryText("WarningMessage", text, 0);
    EXPECT_EQ(text, "Driver power missing");
}

TEST_F(Ktb183Test, SensorsValvesAndSwitchesReachTheirVariables) {
    std::array<std::atomic<uint8_t>, 16> levels{};
    std::array<std::atomic<uint8_t>, 16> valves{};
    std::atomic<uint16_t> temperature{0}, humidity{0};
    std::atomic<uint8_t> limitHigh{0}, auxIn{0};
    driver.MapDigitalInputs(16, 1, 1, levels.data());
    driver.MapDigitalOutputs(16, 1, 1, valves.data());
    driver.MapAnalogInput(1, &temperature);
    driver.MapAnalogInput(2, &humidity);
    driver.BindStatus("limit h", &limitHigh);
    driver.BindStatus("Aux In", &auxIn);
    board = std::make_shared<sim::KtbMotorModel>(sim::ktb183Model(kNode, "0105"),
                                                 sim::KtbMotorSettings{false, -100, -5000, 50});
    ASSERT_TRUE(Connect());
    board->setInputs(0x8001);
    board->setEnvironment(23, 61);
    board->setAuxIn(true);
    board->setPosition(60);
    valves[4] = 1;   // "Vr 1"
    valves[15] = 1;  // "Vr 8"
    // One wait covers a digital input, an analog value and a switch; the checks after it run
    // without another cycle.
    ASSERT_TRUE(bench.CyclesUntil([&] { return levels[15] == 1 && humidity == 61 && limitHigh == 1; }));
    EXPECT_EQ(levels[0], 1);
    EXPECT_EQ(levels[1], 0);
    EXPECT_EQ(temperature, 23);
    EXPECT_EQ(auxIn, 1);
    EXPECT_EQ(axis.switches[kSwPosLimit], 1);
    // Each valve is the bit of its array index: 4 gives 0x0010 and 15 gives 0x8000, together
    // 0x8010.
    ASSERT_TRUE(bench.CyclesUntil([&] { return board->outputs() == 0x8010; }));
    // The outputs are the low 16 bits of a 64-bit PDO, so the rest is masked off before comparing.
    EXPECT_EQ(*static_cast<uint64_t*>(driver.QueryAddress("D.OUT PDO Address")) & 0xFFFF, 0x8010u);
    // The address points to 16-bit words and the humidity is the second of them.
    EXPECT_EQ(static_cast<uint16_t*>(driver.QueryAddress("ENV Status Address"))[1], 61);
    // An unknown name gives a null pointer, so callers must check it before the cast and the
    // access.
    EXPECT_EQ(driver.QueryAddress("Other"), nullptr);
}
