// The dual Z axis unit's own rules with its sub-devices' states set by hand (their devices are probes):
// the stop position of a jog, the encoder distance check and the sync check that single-motor commands
// turn off.
#include <gtest/gtest.h>

#include "devices/mkt/mkt.h"
#include "devices/msa501/msa501.h"
#include "devices/tests/device_fixture.h"
#include "machine/units/dual_z_axis.h"

namespace {

struct DualZLogicTest : ::testing::Test {
    // Both encoders and both motors start Ready, because the distance check and the moves depend
    // on it.
    DualZLogicTest() {
        for (int n = 1; n <= 2; ++n) {
            unit.Encoder(n).axes[0].status[kStReady] = 1;
            unit.Motor(n).axes[0].status[kStReady] = 1;
        }
    }
    static DualZaxis::Options Probes(ACC_MANAGER& manager) {
        DualZaxis::Options o;
        o.manager = &manager;
        o.motorSpecs = {"ixxat_can:1", "ixxat_can:2"};
        o.encoderSpecs = {"ixxat_can:5", "ixxat_can:6"};
        return o;
    }
    // Sets both positions and runs one Execute, the step in which the unit compares them and
    // updates its flags.
    void Encoders(int32_t e1, int32_t e2) {
        unit.Encoder(1).axes[0].actualPosition = e1;
        unit.Encoder(2).axes[0].actualPosition = e2;
        unit.Execute();
    }
    size_t Mismatches() {
        size_t count = 0;
        // Counts reports rather than looking at the flag, which shows whether a lasting mismatch
        // is reported again.
        for (const ErrorRecord& r : app.Records())
            count += r.code == 500 && r.sub1 == DualZaxis::kSubMismatch;
        return count;
    }

    // Declared first so that it exists before the unit is built and outlives it.
    RecordingApp app;
    DeviceBench bench;
    ZRFauto automation{ZRFauto::Options{&bench.clock, &bench.manager, false}};
    DualZaxis unit{"Z Axis", 13, automation, Probes(bench.manager)};
};

TEST_F(DualZLogicTest, AJogOffStopsBothMotorsEightCountsOnWithinTheLimits) {
    // The stop is the position plus 8 for direction 1 and minus 8 for 0 or 2, held within the
    // limits: 995 + 8 = 1003 becomes 1000, and 5 - 8 = -3 becomes 0. With the limits crossed the
    // lower one wins, so 508 becomes 800.
    const struct {
        int32_t position, direction, lower, upper, stop;
    } cases[] = {
        {100, 1, 0, 1000, 108},  {100, 0, 0, 1000, 92}, {100, 2, 0, 1000, 92},
        {995, 1, 0, 1000, 1000}, {5, 0, 0, 1000, 0},    {500, 1, 800, 200, 800},
    };
    for (const auto& c : cases) {
        unit.axes[0].lowerLimit = c.lower;
        unit.axes[0].upperLimit = c.upper;
        // Only motor 1 gets a position; both motors are expected to receive the stop worked out
        // from it.
        unit.Motor(1).axes[0].actualPosition = c.position;
        // Without the jog flag, a jog off completes at once and sends no stop.
        unit.SetFlag(0, kFlagJog, 1);
        unit.Jog(0, false, c.direction, kKeep, kKeep, kKeep);
        for (int n = 1; n <= 2; ++n) {
            EXPECT_EQ(unit.Motor(n).axes[0].stopKind, kStopRamp) << c.position << " " << c.direction;
            // For this ramp stop the field stopDeceleration carries the stop position.
            EXPECT_EQ(unit.Motor(n).axes[0].stopDeceleration, c.stop) << c.position << " " << c.direction;
        }
    }
}

TEST_F(DualZLogicTest, AJogOffWhileNotJoggingCompletesAtOnceAndSendsNothing) {
    unit.axes[0].completion.reset();
    unit.Jog(0, false, 1, kKeep, kKeep, kKeep);
    EXPECT_TRUE(unit.axes[0].completion.isSet());
    EXPECT_EQ(unit.Motor(1).axes[0].stopKind, kStopNone);
    EXPECT_FALSE(unit.WaitPending());
}

TEST_F(DualZLogicTest, TheMismatchNeedsBothEncodersAndIsReportedOncePerEpisode) {
    // A distance of 80 is still allowed; 81 below is the first mismatch, and it also takes Ready
    // away from the unit.
    Encoders(1000, 1080);  // exactly the allowed distance
    EXPECT_FALSE(unit.Mismatch());
    EXPECT_EQ(unit.axes[0].status[kStReady], 1);
    Encoders(1000, 1081);
    EXPECT_TRUE(unit.Mismatch());
    EXPECT_EQ(unit.axes[0].status[kStReady], 0);
    Encoders(1000, 1200);
    // The distance grew to 200 within the same episode, so there is still one report.
    EXPECT_EQ(Mismatches(), 1u);

    // One encoder not Ready: the flag neither clears nor sets.
    unit.Encoder(2).axes[0].status[kStReady] = 0;
    Encoders(1000, 1000);
    EXPECT_TRUE(unit.Mismatch());
    unit.Encoder(2).axes[0].status[kStReady] = 1;
    Encoders(1000, 1000);
    EXPECT_FALSE(unit.Mismatch());
    unit.Encoder(2).axes[0].status[kStReady] = 0;
    Encoders(1000, 2000);
    EXPECT_FALSE(unit.Mismatch());

    unit.Encoder(2).axes[0].status[kStReady] = 1;
    Encoders(1000, 2000);
    // The flag had cleared in between, so this is a new episode and adds a second report.
    EXPECT_EQ(Mismatches(), 2u);
}

TEST_F(DualZLogicTest, ASingleMotorMoveTurnsTheCheckOffUntilACommandOnAxisZero) {
    Encoders(0, 0);
    // Axis 2 addresses motor 2 alone, so the encoders are bound to drift apart and the check must
    // stay off.
    ASSERT_TRUE(unit.Move(2, 0, 500, kKeep, kKeep, kKeep, kKeep));
    EXPECT_FALSE(unit.SyncCheck());
    EXPECT_EQ(unit.Motor(2).Flag(0, kFlagMove), 1);
    EXPECT_EQ(unit.Motor(1).Flag(0, kFlagMove), 0);
    // 500 apart, far beyond the allowed 80, yet no mismatch while the check is off.
    Encoders(0, 500);
    EXPECT_FALSE(unit.Mismatch());
    EXPECT_EQ(unit.Flag(0, kFlagMove), 1);  // the unit is busy with motor 2's move

    // A motor fault while busy halts both motors.
    unit.Motor(1).axes[0].status[kStFault] = 1;
    Encoders(0, 500);
    EXPECT_EQ(unit.Motor(1).axes[0].haltRequest, 1);
    EXPECT_EQ(unit.Motor(2).axes[0].haltRequest, 1);
    EXPECT_EQ(unit.CommandState(0), -1);
    unit.Motor(1).axes[0].status[kStFault] = 0;
    unit.Motor(1).axes[0].status[kStReady] = 1;

    // A move of a unit that is not Ready is refused and signals its caller.
    unit.Motor(2).axes[0].status[kStReady] = 0;
    // The unit takes over the motor's lost Ready in Execute, so this step must come before the
    // move.
    Encoders(0, 500);
    // Reset first, so that finding it set afterwards proves the refused move signalled it; a
    // caller waiting on the event would otherwise hang.
    unit.axes[0].completion.reset();
    EXPECT_FALSE(unit.Move(0, 0, 100, kKeep, kKeep, kKeep, kKeep));
    EXPECT_TRUE(unit.axes[0].completion.isSet());

    unit.Motor(2).axes[0].status[kStReady] = 1;
    // Brings the encoders together before the axis 0 move turns the check on again.
    Encoders(0, 0);
    ASSERT_TRUE(unit.Move(0, 0, 100, kKeep, kKeep, kKeep, kKeep));
    EXPECT_TRUE(unit.SyncCheck());
}

}  // namespace
