#include "machine/control/machine_control.h"

#include <gtest/gtest.h>

#include <atomic>

#include "devices/tests/device_fixture.h"
#include "oslayer/time/clock.h"

namespace {

class MachineControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        executor.CreateOwnEvents();
        executor.BindEvent(CMD_X_POSITION, std::make_shared<os::Event>(true, true));
        executor.BindEvent(CMD_Y_POSITION, std::make_shared<os::Event>(true, true));
        executor.SetAction(CMD_UW_SETOPMODE,
                           [this](CommandStart&, const CommandArgs& args) { modes.push_back(args[0]); });
    }

    os::TestClock clock;
    CommandExecutor executor{clock};
    std::atomic<int32_t> jobState{kJobIdle};
    MachineControl control{executor, jobState};
    std::vector<int32_t> modes;
    LogLines log;
};

TEST_F(MachineControlTest, RemoteAndLocalModeSwitchTheEventAndTheFlag) {
    control.machineFlags = MachineControl::kFlagMediaEnd | 0x1;
    control.foldReported = true;
    EXPECT_EQ(control.EnterRemoteMode(), 0);
    EXPECT_TRUE(control.IsRemoteMode());
    EXPECT_TRUE(control.RemoteModeEvent().isSet());
    EXPECT_EQ(control.machineFlags, 0x1u);
    EXPECT_FALSE(control.foldReported);
    EXPECT_TRUE(modes.empty());  // no job: the winders keep their mode

    EXPECT_EQ(control.EnterLocalMode(true), 0);
    EXPECT_FALSE(control.IsRemoteMode());
    EXPECT_FALSE(control.RemoteModeEvent().isSet());
    EXPECT_EQ(log.From("Control"), (std::vector<std::string>{"CTRL_EnterRemoteMode", "CTRL_EnterLocalMode"}));
}

TEST_F(MachineControlTest, ModeChangesDuringAJobDriveTheWinders) {
    jobState = kJobPrinting;
    control.EnterRemoteMode();
    control.EnterLocalMode(false);
    EXPECT_FALSE(log.Contains("CTRL_EnterLocalMode - Waiting......."));
    control.EnterLocalMode(true);
    EXPECT_TRUE(log.Contains("CTRL_EnterLocalMode - Waiting......."));
    EXPECT_TRUE(log.Contains("Wait pending CMD_X_POSITION = DONE"));
    EXPECT_TRUE(log.Contains("Wait pending CMD_Y_POSITION = DONE"));
    EXPECT_EQ(modes, (std::vector<int32_t>{1, 0}));
}

TEST_F(MachineControlTest, ErrorReactionEndsAWaitingCommandAsError) {
    executor.Event(CMD_X_POSITION)->reset();
    control.HandleError(nullptr);
    EXPECT_EQ(executor.WaitCommand(CMD_X_POSITION, 30), 0);
    EXPECT_TRUE(log.Contains("Wait pending CMD_X_POSITION = ERROR"));
}

}  // namespace
