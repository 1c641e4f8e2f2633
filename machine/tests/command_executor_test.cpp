/*
 * Drives CommandExecutor through Command, WaitCommand and Delay and checks three things: the
 * answer, the lines logged under "Control" and the state of the events. The fixture binds command
 * ids to the completion events of axis 0 of two drivers, so a command is busy while its event is
 * not set. Actions, the slice wait and the message peek are replaced by lambdas that count calls
 * or end at once. Time-outs are therefore counted in slices and delays are measured on the test
 * clock. Only the homing thread and the racing threads bring in real concurrency.
 */
#include "machine/control/command_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "devices/base/zrf_auto.h"
#include "devices/base/zrf_drv.h"
#include "devices/tests/device_fixture.h"
#include "machine/control/axis_event.h"
#include "oslayer/time/clock.h"

namespace {

using namespace std::chrono_literals;

// A driver as the machine holds one: by a counted reference, dropped at the end of the scope.
class Driver {
  public:
    Driver() : driver_(new ZRFdrv) {}
    // After reset() this releases through the same pointer variable a second time, so
    // ReleaseDriver has to accept what its first call left there.
    ~Driver() { ZRFauto::ReleaseDriver(&driver_); }
    // A copy would drop the same counted reference twice.
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;
    ZRFdrv* operator->() const { return driver_; }
    ZRFdrv* get() const { return driver_; }
    void reset() { ZRFauto::ReleaseDriver(&driver_); }

  private:
    ZRFdrv* driver_;
};

std::shared_ptr<os::Event> AxisEvent(const Driver& driver, int axis) {
    return AxisCompletionEvent(driver.get(), axis);
}

// Ends the home move of axis 0 as the automation loop would: once armed, clear the flag and signal.
class SimulatedHoming {
  public:
    explicit SimulatedHoming(ZRFdrv* driver) : driver_(driver), thread_([this] { Run(); }) {}
    ~SimulatedHoming() {
        // Ends the polling early when the home flag was never armed; join() would otherwise wait
        // for up to 20000 looks of 1 ms.
        stop_ = true;
        thread_.join();
    }

  private:
    void Run() {
        for (int k = 0; k < 20000 && !stop_; ++k) {
            if (driver_->Flag(0, kFlagHome) != 0) {
                // The flag is cleared before the signal, so a thread woken by the event finds the
                // axis no longer homing.
                driver_->SetFlag(0, kFlagHome, 0);
                driver_->Axis(0)->completion.set();
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
    }
    ZRFdrv* driver_;
    std::atomic<bool> stop_{false};
    // Declared last because the thread runs Run() as soon as it is constructed, and Run() reads
    // driver_ and stop_.
    std::thread thread_;
};

// Slices that end at once: every slice without a signal counts as a passed second.
int InstantSlice(os::Waitable& error, os::Waitable& command) {
    // The error event is listed first; GuardFailureEndsTheWaitAsErrorInOneSlice relies on the
    // error being the answer.
    return os::waitAny({&error, &command}, 0ms);
}

class CommandExecutorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        executor.CreateOwnEvents();
        // The three X commands share one event, so while one of them is in progress the other two
        // are refused as well.
        for (int id : {CMD_X_HOME, CMD_X_JOG, CMD_X_POSITION}) executor.BindEvent(id, AxisEvent(x, 0));
        for (int id : {CMD_Y_HOME, CMD_Y_POSITION}) executor.BindEvent(id, AxisEvent(y, 0));
        executor.SetAction(CMD_X_HOME, [this](CommandStart&, const CommandArgs& args) {
            ++homeStarts;
            x->Home(0, args[0], args[1]);
        });
        executor.SetAfterCommand([this](int id) { after.push_back(id); });
        executor.SetMessagePeek([this] { ++peeks; });
    }

    os::TestClock clock;
    // Built with clock, which must therefore be declared before it. The drivers come later and so
    // are destroyed before the executor.
    CommandExecutor executor{clock};
    Driver x;
    Driver y;
    // Atomic because TwoThreadsRacingForOneCommandStartItOnce may run the home action on either
    // thread.
    std::atomic<int> homeStarts{0};
    std::vector<int> after;
    int peeks = 0;
    LogLines log;
};

TEST_F(CommandExecutorTest, HomeWithWaitEndsDoneWhenTheAxisSignals) {
    // Has to be running before the command, which blocks this thread until the axis signals.
    SimulatedHoming axis(x.get());
    EXPECT_EQ(executor.Command(kCommandWait + CMD_X_HOME, {100, 400}), 1);
    EXPECT_EQ(homeStarts, 1);
    // The second argument, 400, has passed from Command through the action into Home.
    EXPECT_EQ(x->Axis(0)->homeHighSpeed, 400);
    EXPECT_EQ(log.From("Control"),
              (std::vector<std::string>{"Executing CMD_X_HOME", "Wait pending CMD_X_HOME",
                                        "Wait pending CMD_X_HOME = DONE"}));
    EXPECT_EQ(after, std::vector<int>{CMD_X_HOME});
}

TEST_F(CommandExecutorTest, CommandOnABusyEventIsRejectedWithoutItsAction) {
    int positionStarts = 0;
    executor.SetAction(CMD_X_POSITION, [&](CommandStart&, const CommandArgs&) { ++positionStarts; });
    EXPECT_EQ(executor.Command(CMD_X_HOME), 0);  // armed, not waited for
    EXPECT_FALSE(x->Axis(0)->completion.isSet());

    // A refused command answers 0, just as an accepted one without a wait does, so only the start
    // counts and the log tell them apart.
    EXPECT_EQ(executor.Command(CMD_X_HOME), 0);
    EXPECT_EQ(executor.Command(kCommandWait + CMD_X_POSITION), 0);
    EXPECT_EQ(homeStarts, 1);
    EXPECT_EQ(positionStarts, 0);
    EXPECT_TRUE(log.Contains("Rejecting CMD_X_HOME already in progress!"));
    EXPECT_TRUE(log.Contains("Rejecting CMD_X_POSITION already in progress!"));

    x->Axis(0)->completion.set();  // the move ended: the axis is idle again
    EXPECT_EQ(executor.Command(CMD_X_POSITION), 0);
    EXPECT_EQ(positionStarts, 1);
}

TEST_F(CommandExecutorTest, CommandsWithoutAnEventAreAlwaysRefused) {
    // Binding null takes away the event that SetUp gave this command.
    executor.BindEvent(CMD_X_JOG, nullptr);
    for (int command : {int{CMD_U_JOG}, int{CMD_U_MOVE}, int{CMD_W_JOG}, int{CMD_W_MOVE}, int{CMD_WASHER},
                        int{CMD_X_JOG}, kCommandCount, kCommandWait + kCommandIdMask}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(executor.Command(command), 0);
    }
    const auto lines = log.From("Control");
    // One rejection for each of the eight values, including the two that are not named commands.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "Rejecting CMD_U_JOG already in progress!");
}

TEST_F(CommandExecutorTest, ReleasedDriverLeavesItsBoundEventUsable) {
    Driver z;
    executor.BindEvent(CMD_Z_JOG, AxisEvent(z, 0));
    // Drops the driver while the executor still holds the axis event by shared pointer; the
    // command below must still find it idle and run.
    z.reset();
    EXPECT_EQ(executor.Command(CMD_Z_JOG), 0);
    EXPECT_TRUE(log.Contains("Executing CMD_Z_JOG"));
}

TEST_F(CommandExecutorTest, CommandWithoutActionLeavesItsEventIdle) {
    EXPECT_EQ(executor.Command(CMD_Y_HOME), 0);
    EXPECT_TRUE(log.Contains("Executing CMD_Y_HOME"));
    EXPECT_TRUE(y->Axis(0)->completion.isSet());
}

TEST_F(CommandExecutorTest, GuardFailureEndsTheWaitAsErrorInOneSlice) {
    int slices = 0;
    executor.SetSliceWait([&](os::Waitable& error, os::Waitable& command) {
        ++slices;
        return InstantSlice(error, command);
    });
    // A failed precondition reaches the error sink, which sets the error event before the wait.
    executor.SetAction(CMD_Z_HOME, [&](CommandStart& start, const CommandArgs&) {
        // With 45 seconds allowed, a wait that ends after one slice cannot be a time-out.
        start.timeoutSeconds = 45;
        executor.SetErrorEvent();
    });
    Driver z;
    executor.BindEvent(CMD_Z_HOME, AxisEvent(z, 0));
    z->Axis(0)->completion.reset();  // both signalled below: the error must win
    // Sets the event just reset through the driver, seen here through its binding; left unset, the
    // command would be refused as busy and never reach its action.
    executor.Event(CMD_Z_HOME)->set();

    EXPECT_EQ(executor.Command(kCommandWait + CMD_Z_HOME), 0);
    EXPECT_EQ(slices, 1);
    EXPECT_TRUE(log.Contains("Wait pending CMD_Z_HOME = ERROR"));
    EXPECT_FALSE(log.Contains("Wait pending CMD_Z_HOME = DONE"));
    EXPECT_TRUE(z->Axis(0)->completion.isSet());
    EXPECT_EQ(after, std::vector<int>{CMD_Z_HOME});

    executor.ResetErrorEvent();
    EXPECT_FALSE(executor.Event(CMD_ERROR)->isSet());
}

TEST_F(CommandExecutorTest, TimeOutEndsAfterItsSecondsAndMakesTheCommandIdle) {
    executor.SetSliceWait(InstantSlice);
    EXPECT_EQ(executor.Command(kCommandWait + CMD_X_HOME), 0);
    EXPECT_TRUE(log.Contains("Wait pending CMD_X_HOME = TIMEOUT"));
    // The peek runs between slices and not after the last one, so a wait of N seconds peeks N - 1
    // times.
    EXPECT_EQ(peeks, kDefaultCommandTimeout - 1);
    // Nothing signalled the axis here; the executor itself sets the event after the time-out, or
    // the next X command would be refused.
    EXPECT_TRUE(x->Axis(0)->completion.isSet());
    EXPECT_EQ(after, std::vector<int>{CMD_X_HOME});
}

TEST_F(CommandExecutorTest, ActionChangesTimeOutAndForcesTheWaitOnAnotherCommand) {
    Driver z;
    executor.BindEvent(CMD_Z_POSITION, AxisEvent(z, 0));
    executor.SetAction(CMD_SET_CAPPING, [&](CommandStart& start, const CommandArgs&) {
        start.forceWait = true;
        start.waited = CMD_Z_POSITION;
        start.timeoutSeconds = 3;
        // Makes the waited event pending; if it stayed set, the wait would end as done instead of
        // timing out.
        z->Axis(0)->completion.reset();
    });
    executor.SetSliceWait(InstantSlice);
    // Sent without kCommandWait: forceWait alone causes the wait. Three seconds make three slices
    // with two peeks between them.
    EXPECT_EQ(executor.Command(CMD_SET_CAPPING, {1}), 0);
    EXPECT_TRUE(log.Contains("Wait pending CMD_Z_POSITION = TIMEOUT"));
    EXPECT_EQ(peeks, 2);
    EXPECT_TRUE(executor.Event(CMD_SET_CAPPING)->isSet());
}

TEST_F(CommandExecutorTest, WaitWithoutPositiveSecondsNeverTimesOut) {
    for (int seconds : {0, -1}) {
        SCOPED_TRACE(seconds);
        x->Axis(0)->completion.reset();
        int slices = 0;
        executor.SetSliceWait([&](os::Waitable& error, os::Waitable& command) {
            // The signal comes before the look of the same slice, so the wait ends on exactly the
            // 100th.
            if (++slices == 100) x->Axis(0)->completion.set();
            return InstantSlice(error, command);
        });
        EXPECT_EQ(executor.WaitCommand(CMD_X_POSITION, seconds), 1);
        EXPECT_EQ(slices, 100);
    }
}

TEST_F(CommandExecutorTest, WaitSkipAnswersDoneWithoutWaiting) {
    executor.SetWaitSkip([](int id) { return id == CMD_Y_POSITION; });
    y->Axis(0)->completion.reset();
    EXPECT_EQ(executor.Command(kCommandWait + CMD_Y_POSITION), 0);  // busy: refused before any wait
    y->Axis(0)->completion.set();
    EXPECT_EQ(executor.Command(kCommandWait + CMD_Y_POSITION), 1);
    EXPECT_FALSE(log.Contains("Wait pending CMD_Y_POSITION"));
}

TEST_F(CommandExecutorTest, DisabledControlAnswersOneAndLogsNothing) {
    executor.SetDisabled(true);
    EXPECT_EQ(executor.Command(kCommandWait + CMD_X_HOME), 1);
    // This command has no event and would be refused with 0 if the control were enabled.
    EXPECT_EQ(executor.Command(CMD_U_JOG), 1);
    EXPECT_EQ(executor.WaitCommand(CMD_X_HOME, 30), 1);
    EXPECT_EQ(homeStarts, 0);
    EXPECT_TRUE(log.From("Control").empty());
}

TEST_F(CommandExecutorTest, DelaySleepsWholeStepsAndPeeksAfterEach) {
    struct Case {
        int milliseconds;
        int steps;
    };
    // Whole steps of 100 ms with the rest dropped, but at least one: 750 gives 7, while 50, 0 and
    // -5 each give 1.
    for (const Case c : {Case{50, 1}, Case{0, 1}, Case{-5, 1}, Case{100, 1}, Case{750, 7}, Case{1000, 10}}) {
        SCOPED_TRACE(c.milliseconds);
        peeks = 0;
        const auto start = clock.now();
        executor.Delay(c.milliseconds);
        EXPECT_EQ(clock.now() - start, c.steps * CommandExecutor::kDelayStep);
        EXPECT_EQ(peeks, c.steps);
    }
}

TEST_F(CommandExecutorTest, AnActionStartsInnerCommandsOnItsOwnEventButNoOtherThreadDoes) {
    // Two commands on one event, as the wiper's: the outer action starts the inner one itself.
    int inner = 0;
    // Starts at -1 so that an answer of 0 proves the other thread really made its call.
    int refusedFromOtherThread = -1;
    executor.SetAction(CMD_X_JOG, [&](CommandStart&, const CommandArgs&) { ++inner; });
    executor.SetAction(CMD_X_POSITION, [&](CommandStart&, const CommandArgs&) {
        EXPECT_EQ(executor.Command(kCommandWait + CMD_X_JOG), 1);
        std::thread other([&] { refusedFromOtherThread = executor.Command(CMD_X_JOG); });
        // Joined inside the action, so the other thread's attempt falls while the outer start is
        // still in progress.
        other.join();
    });
    EXPECT_EQ(executor.Command(CMD_X_POSITION), 0);
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(refusedFromOtherThread, 0);
    EXPECT_TRUE(log.Contains("Rejecting CMD_X_JOG already in progress!"));
    // Once the outer start has ended, any thread may start the command again.
    std::thread([&] { executor.Command(CMD_X_JOG); }).join();
    EXPECT_EQ(inner, 2);
}

TEST_F(CommandExecutorTest, TwoThreadsRacingForOneCommandStartItOnce) {
    constexpr int kRounds = 200;
    // Each round meets twice: first to release both threads together, then to make sure both calls
    // have returned before the result is read.
    std::barrier sync(2);
    std::atomic<int> accepted{0};
    auto racer = [&] {
        for (int round = 0; round < kRounds; ++round) {
            sync.arrive_and_wait();
            executor.Command(CMD_X_HOME);
            sync.arrive_and_wait();
        }
    };
    std::thread other(racer);
    for (int round = 0; round < kRounds; ++round) {
        sync.arrive_and_wait();
        executor.Command(CMD_X_HOME);
        sync.arrive_and_wait();
        // Reads and clears the count in one step; a round scores only with exactly one start, so
        // neither two starts nor none can pass.
        accepted += homeStarts.exchange(0) == 1 ? 1 : 0;
        // Ends the simulated move before the next meeting, so the next round begins with an idle
        // axis.
        x->Axis(0)->completion.set();
    }
    other.join();
    EXPECT_EQ(accepted, kRounds);
}

}  // namespace
