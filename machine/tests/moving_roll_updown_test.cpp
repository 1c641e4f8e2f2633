// The pressure roll's up/down sequence on simulated time: the down and up handshakes with the roll
// sensors, the sync time-out that only runs while a sync is asked for, the down sensor dropping during
// the settle delay, the pressure-roll time-out and the halt that raise the roll.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "devices/tests/device_fixture.h"
#include "machine/model/plotter.h"
#include "machine/units/moving_roll_updown.h"

namespace {

using namespace std::chrono_literals;

class Host : public RollUpDownHost {
  public:
    int32_t JobState() override { return jobState; }
    bool IsRemoteMode() override { return remote; }
    void RaiseUnitError(int32_t sub) override { errors.push_back(sub); }
    int32_t jobState = 0;
    bool remote = false;
    std::vector<int32_t> errors;
};

struct RollUpDownTest : ::testing::Test {
    ~RollUpDownTest() override { plotter.yAxisDrv = nullptr; }
    void Step(std::chrono::milliseconds dt = 10ms) {
        sequence.Cycle(plotter, &motor, host);
        bench.clock.advance(dt);
    }
    void Steps(int n, std::chrono::milliseconds dt = 10ms) {
        for (int k = 0; k < n; ++k) Step(dt);
    }
    int State() const { return sequence.phase; }
    void Request(int value) { media.pressureRollRequest.SetValue(value, false); }
    // Lowered with the down sensor on: DOWN reached.
    void Lower() {
        Request(1);
        Steps(3);
        ASSERT_EQ(State(), RollUpDown::WAIT_DOWN);
        media.rollDownSensor.value = 1;
        Step();
        ASSERT_EQ(State(), RollUpDown::DOWN_DELAY);
        Steps(3, 300ms);
        ASSERT_EQ(State(), RollUpDown::DOWN);
    }

    DeviceBench bench;
    PLOTTER plotter{ZRFauto::Options{&bench.clock, &bench.manager, false}};
    MediaFeedBlock& media = plotter.mediaFeed;
    ZRFdrv motor;
    Host host;
    RollUpDown sequence;
};

TEST_F(RollUpDownTest, DownAndUpFollowTheSensorsAndTakeOverTheSelectedMode) {
    media.introductionSelectedMode = 2;
    Lower();
    EXPECT_EQ(sequence.rollDownOutput.load(), 1);
    EXPECT_EQ(media.introductionActiveMode.load(), 2);
    EXPECT_EQ(media.introductionLastMode.load(), 2);
    EXPECT_EQ(sequence.rememberedMode.load(), 2);
    // A new selection while down is taken over outside a remote job.
    media.introductionSelectedMode = 1;
    Step();
    EXPECT_EQ(media.introductionActiveMode.load(), 1);
    Request(0);
    Steps(2);
    EXPECT_EQ(State(), RollUpDown::WAIT_UP);
    EXPECT_EQ(sequence.rollDownOutput.load(), 0);
    EXPECT_EQ(media.introductionActiveMode.load(), 0);
    media.rollUpSensor.value = 1;
    Step();
    EXPECT_EQ(State(), RollUpDown::IDLE);
    EXPECT_TRUE(host.errors.empty());
}

TEST_F(RollUpDownTest, TheSyncTimeoutRunsOnlyWhileASyncIsAskedFor) {
    Request(1);
    Steps(3);
    ASSERT_EQ(State(), RollUpDown::WAIT_DOWN);
    Steps(10, 1s);  // no sync asked for: waits for ever
    EXPECT_EQ(State(), RollUpDown::WAIT_DOWN);
    media.rollSyncRequest = 1;
    Steps(4, 1s);
    EXPECT_EQ(State(), RollUpDown::IDLE);
    EXPECT_EQ(media.rollSyncRequest.load(), 0);
    EXPECT_EQ(host.errors, std::vector<int32_t>{3});
}

TEST_F(RollUpDownTest, DownSensorDroppingDuringTheDelayRaisesNineAndStillGoesDown) {
    Request(1);
    Steps(3);
    media.rollDownSensor.value = 1;
    Step();
    ASSERT_EQ(State(), RollUpDown::DOWN_DELAY);
    media.rollDownSensor.value = 0;
    Steps(3, 300ms);
    EXPECT_EQ(State(), RollUpDown::DOWN);
    EXPECT_EQ(host.errors, std::vector<int32_t>{9});
}

TEST_F(RollUpDownTest, UpWithoutTheUpSensorRaisesFourAfterFourSeconds) {
    Lower();
    Request(0);
    Steps(2);
    ASSERT_EQ(State(), RollUpDown::WAIT_UP);
    Steps(3, 1s);
    EXPECT_EQ(State(), RollUpDown::WAIT_UP);
    Steps(2, 1s);
    EXPECT_EQ(State(), RollUpDown::IDLE);
    EXPECT_EQ(host.errors, std::vector<int32_t>{4});
}

// The pressure-roll time-out, or a halt, raises the roll once its motor is still.
TEST_F(RollUpDownTest, TimeoutAndHaltRaiseTheRollOnceTheMotorIsStill) {
    plotter.unitSettings.pressureRollTimeout = 60;
    Lower();
    Steps(5, 10s);
    EXPECT_EQ(State(), RollUpDown::DOWN);
    motor.axes[0].reserved = 50;  // still turning: halted, waits
    Steps(2, 10s);
    EXPECT_EQ(State(), RollUpDown::DOWN);
    EXPECT_EQ(motor.axes[0].haltRequest.load(), 1);
    motor.axes[0].reserved = -9;
    Step();
    EXPECT_EQ(State(), RollUpDown::MOVE_UP);
    EXPECT_EQ(media.rollUpPending.load(), 1);

    // With the up pending, a new down waits for a sync.
    media.rollUpSensor.value = 1;
    Steps(3);
    ASSERT_EQ(State(), RollUpDown::IDLE);
    Steps(3);
    EXPECT_EQ(State(), RollUpDown::IDLE);
    media.rollSyncRequest = 1;
    media.rollUpSensor.value = 0;
    Steps(2);
    EXPECT_EQ(State(), RollUpDown::WAIT_DOWN);

    Steps(1);
    media.rollDownSensor.value = 1;
    Step();
    Steps(3, 300ms);
    ASSERT_EQ(State(), RollUpDown::DOWN);
    motor.axes[0].reserved = 0;
    plotter.haltInput = 1;
    Step();
    EXPECT_EQ(State(), RollUpDown::MOVE_UP);
}

}  // namespace
