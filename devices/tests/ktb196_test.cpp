// The KTB196 motor controller board driver against the simulated board: the start-up options (brake,
// limits, direction, the home switch's sense by firmware), the board's own home search, the encoder
// round-up of rotary axes, the position-counter handshake with its bound, the power time-out and the
// acknowledged board errors.
#include <gtest/gtest.h>

#include <future>

#include "devices/ktb/ktb196.h"
#include "devices/tests/can_driver_fixture.h"
#include "simulators/canopen/ktb_motor_model.h"

namespace {

// Has to match the number after the colon in "ixxat_can:8".
constexpr uint8_t kNode = 8;

// Only the ktb196 switch of the motor model is changed; the other settings keep their defaults.
sim::KtbMotorSettings Motor() {
    sim::KtbMotorSettings m;
    m.ktb196 = true;
    return m;
}

struct Ktb196Test : ::testing::Test {
    Ktb196Test() {
        bench.automation.AddDriver(&driver);
        // PDOs are compared by count: the driver must have received as many as the board has sent
        // before the bench treats them as delivered.
        bench.delivered = [this] { return driver.device->rxPdoCount >= board->pdosSent(); };
    }

    void UseFirmware(const char* version) {
        board = std::make_shared<sim::KtbMotorModel>(sim::ktb196Model(kNode, version), Motor());
    }
    bool Connect() { return bench.Connect({board}); }
    // A motion has ended only when all three agree: the state machine is back in IDLE, the
    // completion is set and axis 0 is no longer busy.
    bool Done() { return driver.Phase() == KTB196::IDLE && axis.completion.isSet() && !driver.IsBusy(0); }
    bool RunToEnd() {
        return bench.CyclesUntil([&] { return Done(); });
    }
    // A failed ASSERT leaves only this helper, not the test that called it; the test runs on with
    // the failure recorded.
    void Home() {
        driver.Home(0, 500, 4000);
        ASSERT_TRUE(RunToEnd());
        ASSERT_TRUE(board->referenced());
    }
    // SetConfig "Encoder" on a thread of its own while the cycles run.
    int SetEncoder(int32_t value) {
        // SetConfig blocks until the board has taken the value, and that handshake advances only
        // through bench cycles. Calling it on the cycling thread would leave it waiting for its
        // time-out.
        auto answer = std::async(std::launch::async, [&] { return driver.SetConfig("Encoder", value, 0); });
        // A wait of 0 ms only polls, so one cycle runs per pass until the answer is there.
        while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            if (!bench.Cycle()) break;
        }
        // get() blocks until SetConfig returns, even if the loop was left early because a cycle
        // failed.
        return answer.get();
    }

    CanDriverBench bench{"ktb196"};
    KTB196 driver{bench.manager, "Wiper", 8, "ixxat_can:8"};
    std::shared_ptr<sim::KtbMotorModel> board =
        std::make_shared<sim::KtbMotorModel>(sim::ktb196Model(kNode, "0106"), Motor());
    // A reference into the driver, so it must be declared after the driver it binds to.
    ZRFaxis& axis = driver.axes[0];
};

}  // namespace

TEST_F(Ktb196Test, StartupWritesTheOptionsIntoTheAxisConfiguration) {
    struct Case {
        const char* firmware;
        bool invert, brake, reverse;
        int32_t lower, upper;
        uint16_t config;
        int invertWrites;
    };
    // The configuration word is built from 0x2800: the brake adds 0x8, software limits add 0x80
    // and the reversed direction adds 0x4000. The third case is therefore 0x2800 + 0x80 + 0x4000 =
    // 0x6880. With both limits at 0 the limit bit stays clear.
    const Case cases[] = {
        {"0105", true, false, false, 0, 0, 0x2800, 0},
        {"0106", true, true, false, 0, 0, 0x2808, 1},
        {"0106", false, false, true, -10, 900, 0x6880, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.firmware << " " << c.config);
        CanDriverBench bench{"ktb196_startup"};
        KTB196 wiper{bench.manager, "Wiper", 8, "ixxat_can:8"};
        // The options are set before Connect, because the start-up is what writes them to the
        // board.
        wiper.SetConfig("InvertHomeSwitch", c.invert, 0);
        wiper.SetConfig("Brake", c.brake, 0);
        wiper.SetConfig("ReverseDirection", c.reverse, 0);
        wiper.axes[0].lowerLimit = c.lower;
        wiper.axes[0].upperLimit = c.upper;
        wiper.axes[0].homeHighSpeed = 200;
        wiper.axes[0].homeLowSpeed = 100;
        auto model = std::make_shared<sim::KtbMotorModel>(sim::ktb196Model(kNode, c.firmware), Motor());
        ASSERT_TRUE(bench.Connect({model})) << bench.manager.LastErrorCode();
        EXPECT_EQ(model->number(0x2071, 5), 10000u);
        EXPECT_EQ(model->number(0x2071, 7), 2000u);
        EXPECT_EQ(model->number(0x2071, 8), 2000u);
        EXPECT_EQ(model->number(0x2071, 12), 200u);
        EXPECT_EQ(model->number(0x2071, 13), 100u);
        // Firmware 0105 never gets sub 40, even with the inversion asked for. Firmware 0106 gets
        // it exactly once, also when the value is 0, so the board does not keep an earlier
        // setting.
        EXPECT_EQ(model->writes(0x2071, 40), c.invertWrites);
        if (c.invertWrites) {
            EXPECT_EQ(model->number(0x2071, 40), c.invert ? 1u : 0u);
        }
        EXPECT_EQ(model->number(0x2071, 3), c.config);
        // The board model returns unsigned values, so a negative limit is compared in two's
        // complement: -10 is 0xFFFFFFF6.
        EXPECT_EQ(model->number(0x2071, 17), static_cast<uint32_t>(c.lower));
        EXPECT_EQ(model->number(0x2071, 18), static_cast<uint32_t>(c.upper));
        EXPECT_TRUE(bench.app.Records().empty());
        bench.manager.Disconnect();
    }
}

TEST_F(Ktb196Test, TheBoardSearchesItsHomeAndAZeroPowerTimeOutDropsRun) {
    ASSERT_TRUE(Connect());
    driver.logFlags = 2;
    const LogLines log;
    axis.commands[kCmdPower] = 1;
    driver.Home(0, 500, 4000);
    std::vector<int> states;
    ASSERT_TRUE(bench.CyclesUntil([&] {
        // A phase is recorded only when it differs from the last one, so the list does not depend
        // on how many cycles each phase lasts. Recording comes before the Done() check, or the
        // closing IDLE would be missing.
        if (states.empty() || states.back() != driver.Phase()) states.push_back(driver.Phase());
        return Done();
    }));
    EXPECT_EQ(states,
              (std::vector<int>{KTB196::HOME_WAIT_SDO, KTB196::HOME_WAIT_POWER, KTB196::HOME_WAIT_EXEC,
                                KTB196::HOME_WAIT_END, KTB196::HOME_END, KTB196::IDLE}));
    EXPECT_TRUE(board->referenced());
    EXPECT_EQ(axis.actualPosition, 0);
    EXPECT_TRUE(log.Contains("Home request"));
    EXPECT_TRUE(log.Contains("Home Execution Done"));
    EXPECT_EQ(driver.CommandWord(), 0);  // power time-out 0: the whole command word
    // The speed given to Home, 4000, ends up in sub 12, the entry that the start-up fills from
    // homeHighSpeed.
    EXPECT_EQ(board->number(0x2071, 12), 4000u);
    EXPECT_TRUE(bench.app.Records().empty());
}

// The counterpart of the zero time-out above: with 5000 the run bit is still set when the move has
// ended.
TEST_F(Ktb196Test, APowerTimeOutKeepsTheMotorOnAfterAMove) {
    driver.SetConfig("PowerTimeout", 5000, 0);
    ASSERT_TRUE(Connect());
    axis.commands[kCmdPower] = 1;
    driver.Move(0, 1, 100, 5000, kKeep, kKeep, kKeep);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(board->position(), 100);
    EXPECT_TRUE(driver.CommandWord() & (1u << KTB196::kRun));
}

// One turn is 3600 counts. From 3590 the target 10 lies behind, so the driver moves on to 10 +
// 3600 = 3610 and then sets the counter back to 10. From 100 the target 200 is already ahead, so
// it is used unchanged.
TEST_F(Ktb196Test, TheRoundUpMakesEveryMoveForwardAndBringsTheCounterIntoOneTurn) {
    driver.SetConfig("EncoderRoundUp", 3600, 0);
    ASSERT_TRUE(Connect());
    Home();
    driver.logFlags = 2;
    const LogLines log;
    struct Case {
        int32_t encoder, target, moveTo, counter;
        bool adjusted;
    };
    const Case cases[] = {
        {3590, 10, 3610, 10, true},
        {100, 200, 200, 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoder);
        board->setPosition(c.encoder);
        // The target is worked out from the encoder value the driver has received, so the move
        // must not start before the new position has arrived.
        ASSERT_TRUE(bench.CyclesUntil([&] { return driver.Encoder() == c.encoder; }));
        driver.Move(0, 0, c.target, 20000, kKeep, kKeep, kKeep);
        // The target is read while the move is still under way, before the counter is corrected.
        ASSERT_TRUE(bench.CyclesUntil([&] { return driver.Phase() == KTB196::MOVE_WAIT; }));
        EXPECT_EQ(driver.TargetPosition(), c.moveTo);
        ASSERT_TRUE(RunToEnd());
        char line[96];
        std::snprintf(line, sizeof line, "Roundup adjustment: encoder=%d cur_pos=%d new_pos=%d", c.encoder,
                      c.target, c.target + 3600);
        // One log serves both cases, but the line carries the case's own numbers, so the first
        // case's line cannot match in the second.
        EXPECT_EQ(log.Contains(line), c.adjusted);
        EXPECT_EQ(board->position(), c.counter);
        EXPECT_EQ(axis.actualPosition, c.counter);
        // The request bit must be withdrawn after the handshake, otherwise the next correction
        // would have no rising edge.
        EXPECT_FALSE(driver.CommandWord() & (1u << KTB196::kSetEncoder));
    }
    EXPECT_TRUE(bench.app.Records().empty());
}

TEST_F(Ktb196Test, ABoardThatNeverTakesTheNewCounterEndsTheMoveAfterTheAxisTimeOut) {
    driver.SetConfig("EncoderRoundUp", 3600, 0);
    ASSERT_TRUE(Connect());
    Home();
    axis.custom[KtbBoard::kAxisTimeout] = 300;
    // Only the set-encoder command is ignored, so the motion itself completes and the driver gets
    // stuck at the counter handshake alone.
    board->ignoreCommands(1u << KTB196::kSetEncoder);
    driver.Move(0, 1, 50, 20000, kKeep, kKeep, kKeep);
    ASSERT_TRUE(bench.CyclesUntil([&] { return driver.Phase() == KTB196::MOVE_RESET_ENCODER; }));
    ASSERT_TRUE(RunToEnd());
    // The time-out is reported once, as error 506, and still ends the move: the request bit and
    // the move flag are both cleared below.
    EXPECT_EQ(bench.Errors(), (std::vector<std::pair<int32_t, int32_t>>{{506, 1}}));
    EXPECT_FALSE(driver.CommandWord() & (1u << KTB196::kSetEncoder));
    EXPECT_EQ(driver.Flag(0, kFlagMove), 0);
}

TEST_F(Ktb196Test, TheEncoderKeyLoadsTheBoardsCounterAndWaitsAtMostTheAxisTimeOut) {
    ASSERT_TRUE(Connect());
    EXPECT_EQ(SetEncoder(1234), 1);
    EXPECT_EQ(board->position(), 1234);
    EXPECT_FALSE(driver.EncoderRequestPending());
    // The board has let go of "Execute" (what the pause after the handshake waits for).
    ASSERT_TRUE(bench.CyclesUntil([&] { return axis.actualPosition == 1234 && !(driver.StatusWord() & 1); }));

    // A board that does not take it: the answer is 0 after the time-out, and the request stays.
    axis.custom[KtbBoard::kAxisTimeout] = 100;
    // No command gets through now, so SetEncoder returns only when the time-out of 100 has run
    // out.
    board->ignoreCommands(sim::KtbMotorModel::kAllCommands);
    EXPECT_EQ(SetEncoder(77), 0);
    EXPECT_TRUE(driver.EncoderRequestPending());
    // The request is still pending, so the driver repeats it from its cycles without another
    // SetConfig call.
    board->ignoreCommands(0);
    // The bit is set already: the board takes a new rising edge once the driver tries again.
    ASSERT_TRUE(bench.CyclesUntil([&] { return driver.CommandWord() & (1u << KTB196::kSetEncoder); }));
}

TEST_F(Ktb196Test, BoardErrorsAreAcknowledgedOnceAndLoggedOnce) {
    ASSERT_TRUE(Connect());
    driver.logFlags = 1;
    const LogLines log;
    // The board will answer its next command, the jog below, with error 24.
    board->failNextCommand(24, 0);
    axis.commands[kCmdPower] = 1;
    driver.Jog(0, true, 1, 1000, kKeep, kKeep);
    // Done() alone could come before the acknowledgement has cleared the error on the board, so
    // both are awaited.
    ASSERT_TRUE(bench.CyclesUntil([&] { return Done() && board->error() == 0; }));
    EXPECT_EQ(bench.Errors(), (std::vector<std::pair<int32_t, int32_t>>{{500, 24}}));
    EXPECT_EQ(log.From("Wiper").size(), 2u);  // the jog's error and "Error code: 24 "
    EXPECT_TRUE(log.Contains("Error code: 24 "));
    // The acknowledge bit must drop again by itself; it may outlast the board's error by some
    // cycles, hence the wait.
    ASSERT_TRUE(bench.CyclesUntil([&] { return !(driver.CommandWord() & (1u << KTB196::kResetError)); }));
}

// The limits are changed on a running board that has not been homed. Three cycles are enough to
// write both values and to add the limit bit, which turns 0x2800 into 0x2880.
TEST_F(Ktb196Test, SoftwareLimitsAreWrittenAsSoonAsTheyChange) {
    ASSERT_TRUE(Connect());
    axis.lowerLimit = -20;
    axis.upperLimit = 700;
    bench.Cycles(3);
    EXPECT_FALSE(board->referenced());
    EXPECT_EQ(board->number(0x2071, 17), static_cast<uint32_t>(-20));
    EXPECT_EQ(board->number(0x2071, 18), 700u);
    EXPECT_EQ(board->number(0x2071, 3), 0x2880u);
}

TEST_F(Ktb196Test, InputsOutputsAndTheHomeSwitch) {
    std::atomic<uint8_t> in2{0}, out1{0};
    driver.MapDigitalInput(2, &in2);
    driver.MapDigitalOutput(1, &out1);
    ASSERT_TRUE(Connect());
    // Input n is bit n - 1, so 0x2 is input 2. At position -200 the model reports its home switch
    // as active.
    board->setInputs(0x2);
    board->setPosition(-200);
    out1 = 1;
    ASSERT_TRUE(bench.CyclesUntil([&] { return in2 == 1 && axis.switches[kSwHome] == 1; }));
    ASSERT_TRUE(bench.CyclesUntil([&] { return board->outputs() == 1; }));
    // The text starts as "x" to show that a query without a warning empties it as well as
    // returning false.
    std::string text = "x";
    EXPECT_FALSE(driver.QueryText("WarningMessage", text, 0));
    EXPECT_EQ(text, "");
}
