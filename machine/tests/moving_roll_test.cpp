// The moving roll unit on simulated time: its devices and gateway blocks, the keypad's introduction
// modes, the up/down sequence lowering it, the pendulum between the limits, the follow mode with the way
// to the start position and back from the upper limit, the soft stop, the return-speed control's gating
// and the unit's configuration and texts.
//
// The roll motor is the unit's own LXM32 driver; a small plant stands for the drive and the gateway: it
// carries out moves and jogs (a jog runs at the follow selector's result, computed from the belt speed as
// the delta block does), moves the position, and makes the roll sensors follow the "Roll down" valve.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "devices/ktb/ktb224.h"
#include "devices/ktb/ktb231.h"
#include "devices/lxm32/lxm32.h"
#include "devices/tests/device_fixture.h"
#include "machine/model/plotter.h"
#include "machine/tests/catalogue_fixture.h"
#include "machine/units/moving_roll.h"

namespace {

using namespace std::chrono_literals;

class FakeRollHost : public MovingRollHost {
  public:
    int32_t JobState() override { return jobState; }
    bool IsRemoteMode() override { return remote; }
    bool MachineRunning() override { return running; }
    bool JobPaused() override { return paused; }
    bool TestPrint() override { return testPrint; }

    int32_t jobState = 0;
    bool remote = false, running = true, paused = false, testPrint = false;
};

constexpr int32_t kMin = 10000, kMax = 100000, kMargin = 5000;

struct MovingRollTest : CatalogueTest {
    void SetUp() override {
        CatalogueTest::SetUp();
        Create(12);
        Parm("Motion.PressureRoll.MinRange", kMin);
        Parm("Motion.PressureRoll.MaxRange", kMax);
        Parm("Motion.PressureRoll.StartMargin", kMargin);
        Parm("Motion.PressureRoll.StopMargin", kMargin);
        Parm("Motion.PressureRoll.PendulumSpeed", 50);
        Parm("Motion.PressureRoll.Kspeed", 0.35);
        Parm("Motion.PressureRoll.AccDecReduction", 0.8);
        Parm("Motion.PressureRoll.ReturnSpeedInc", 15);
        Parm("Motion.PressureRoll.ReturnSpeedDec", 15);
        Parm("Motion.PressureRoll.SlowSpeed", 40);
        Parm("Status.PressureRollTemperatureSetpoint", 0);
        Parm("Settings.Belt.PressureRollTimeout", 0);
        plotter.yAxisDrv = &belt;
        plotter.yAxis.beltSpeedScale = 1.0;
    }
    void TearDown() override {
        unit.reset();
        plotter.yAxisDrv = nullptr;
        CatalogueTest::TearDown();
    }
    static void Parm(const char* name, double value) { ZRFparm::Find(name).SetValue(value); }

    MovingRoll& Make(int widener = 0) {
        unit = std::make_unique<MovingRoll>("MovingRoll", 20712, plotter, host,
                                            MovingRoll::Options{&bench.manager, false, widener});
        ZRFaxis& m = Motor();
        m.status[kStReady] = 1;
        m.status[kStRefDone] = 1;
        unit->ssrReady = 1;
        unit->ssrThermalSwitch = 1;
        unit->elReady = 1;
        plotter.mediaFeed.rollUpSensor.value = 1;
        return *unit;
    }
    ZRFaxis& Motor() { return unit->RollMotor().axes[0]; }
    int Mode() { return unit->modePhase; }
    void SetPosition(int32_t counts) { Motor().actualPosition = counts; }
    void Press(Byte& key, bool on) { key = on ? 1 : 0; }
    void SetBelt(int32_t speed, bool jog) {
        belt.axes[0].reserved = speed;
        belt.axes[0].jogSpeed = std::abs(speed);
        belt.SetFlag(0, kFlagJog, jog && speed != 0 ? 1 : 0);
        belt.SetFlag(0, kFlagMove, !jog && speed != 0 ? 1 : 0);
    }
    uint32_t Half(const KTB_FB& block, const char* name) {
        for (int slot = 1; slot <= KTB_FB::kSlots; ++slot) {
            for (const KtbFbValue& v : block.valueTable) {
                if (v.slot != slot || v.cls != 0) continue;
                if (std::string_view(v.low) == name) return static_cast<uint32_t>(block.Input(slot));
                if (std::string_view(v.high) == name) return static_cast<uint32_t>(block.Input(slot) >> 32);
            }
        }
        ADD_FAILURE() << "no input " << name;
        return 0;
    }
    int32_t SignedHalf(const KTB_FB& block, const char* name) {
        return static_cast<int32_t>(Half(block, name));
    }

    // What the gateway does with the two follow blocks: the delta's scaled belt speed less its second
    // value, not below its lower clamp; the selector's constant (index 0) or the delta (index 1).
    int32_t FollowResult() {
        const KTB_FB_DELTA& d = unit->followDelta;
        const auto p = [&](int i) { return static_cast<double>(static_cast<int32_t>(d.parameters[i])); };
        const double scaled = belt.axes[0].reserved.load() * p(0) / p(1) * p(4) / p(5);
        double result = scaled - SignedHalf(d, "value2");
        const int32_t clamp = SignedHalf(d, "min_clamp");
        if (clamp != MovingRoll::kNoClamp && result < clamp) result = clamp;
        const int32_t index = SignedHalf(unit->followSelect, "index");
        return index == 0 ? SignedHalf(unit->followSelect, "value[0]") : static_cast<int32_t>(result);
    }
    // One 10-ms cycle of the drive: a halt request stops it, a move runs at its speed to its target, a
    // jog at the follow selector's result.
    void Plant() {
        LXM32& drive = unit->RollMotor();
        ZRFaxis& m = Motor();
        int32_t speed = 0;
        if (m.haltRequest.exchange(0) != 0) {
            drive.SetFlag(0, kFlagMove, 0);
            drive.SetFlag(0, kFlagJog, 0);
        } else if (drive.Flag(0, kFlagMove) != 0) {
            const int32_t step = m.moveSpeed.load() * 2000 / 6000;
            const int32_t remaining = m.moveTarget.load() - m.actualPosition.load();
            if (std::abs(remaining) <= step) {
                m.actualPosition = m.moveTarget.load();
                drive.SetFlag(0, kFlagMove, 0);
                m.completion.set();
            } else {
                speed = remaining > 0 ? m.moveSpeed.load() : -m.moveSpeed.load();
                m.actualPosition += remaining > 0 ? step : -step;
            }
        } else if (drive.Flag(0, kFlagJog) != 0) {
            speed = FollowResult();
            if (!frozen) m.actualPosition += speed * 2000 / 6000;
        }
        if (stuck) speed = stuckSpeed;
        m.reserved = speed;
        m.switches[kSwHome] = m.actualPosition.load() <= -200 ? 1 : 0;
        const bool down = unit->upDown.rollDownOutput.load() != 0;
        plotter.mediaFeed.rollDownSensor.value = down ? 1 : 0;
        plotter.mediaFeed.rollUpSensor.value = down ? 0 : 1;
    }
    void Step() {
        unit->Execute();
        Plant();
        bench.clock.advance(10ms);
    }
    // Steps until the mode is reached; false after `limit` steps.
    bool RunTo(int mode, int limit = 2000) {
        for (int k = 0; k < limit; ++k) {
            if (Mode() == mode) return true;
            Step();
        }
        return Mode() == mode;
    }
    // Lowers the roll with the selected mode; the up/down sequence takes the selection over.
    void LowerRoll(Byte& key) {
        Press(key, true);
        plotter.mediaFeed.pressureRollRequest.SetValue(1);
        for (int k = 0; k < 200 && plotter.mediaFeed.introductionActiveMode.load() == 0; ++k) Step();
    }

    DeviceBench bench;
    PLOTTER plotter{ZRFauto::Options{&bench.clock, &bench.manager, false}};
    ZRFdrv belt;
    FakeRollHost host;
    std::unique_ptr<MovingRoll> unit;
    bool stuck = false;  // the drive reports stuckSpeed whatever it is told
    int32_t stuckSpeed = 0;
    bool frozen = false;  // a jog does not move the roll
};

// The unit builds its devices with their points and, with a belt drive, the follow blocks with the
// scales of the parameters; the widener adds the E+L devices and blocks.
TEST_F(MovingRollTest, DevicesAndBlocksFollowTheWidenerOption) {
    MovingRoll& roll = Make(0);
    EXPECT_EQ(roll.RollMotor().name, "Roll Motor");
    EXPECT_EQ(roll.RollMotor().unitId, 20012);
    EXPECT_EQ(roll.RollControl().unitId, 20700);
    EXPECT_EQ(roll.ElMotor(), nullptr);
    EXPECT_EQ(roll.ElControl(), nullptr);
    EXPECT_NE(roll.RollControl().FindIOAddress("Roll down", kIOOutput), 0u);
    EXPECT_NE(roll.RollControl().FindIOAddress("SSR T.SW", kIOInput), 0u);
    EXPECT_EQ(roll.followDelta.parameters[0], 3500u);  // 0.35 x 10000
    EXPECT_EQ(roll.followDelta.parameters[1], 10000u);
    EXPECT_EQ(roll.followDelta.parameters[4], 80u);  // 0.8 x 100
    EXPECT_EQ(roll.followDelta.parameters[5], 100u);
    EXPECT_EQ(SignedHalf(roll.followDelta, "value2"), 600);
    EXPECT_EQ(SignedHalf(roll.followDelta, "min_clamp"), 0);

    MovingRoll& withEl = Make(2);
    ASSERT_NE(withEl.ElMotor(), nullptr);
    ASSERT_NE(withEl.ElControl(), nullptr);
    EXPECT_EQ(withEl.ElMotor()->unitId, 20016);
    EXPECT_EQ(withEl.ElControl()->unitId, 21300);
    EXPECT_NE(withEl.ElControl()->FindIOAddress("tension", kIOInput), 0u);
    EXPECT_EQ(withEl.ElMotor()->axes[0].jogAcceleration.load(), 12000);
    EXPECT_EQ(withEl.elDelta.parameters[2], 137468u);  // 13.74687 mm per turn x 10000
    EXPECT_EQ(withEl.elDelta.parameters[5], 225671u);
    EXPECT_EQ(withEl.elPid.parameters[9], 10u);
    EXPECT_EQ(std::bit_cast<float>(withEl.elPid.parameters[2]), 5.0f);
    EXPECT_EQ(std::bit_cast<float>(withEl.elPid.parameters[1]), -5.0f);
    EXPECT_EQ(std::bit_cast<float>(Half(withEl.elPid, "set_point")), 1500.0f);  // 100 x 1500 / 100
    EXPECT_EQ(SignedHalf(withEl.elSelect, "value[2]"), -350);
    EXPECT_EQ(SignedHalf(withEl.elSelect, "value[3]"), 350);
    EXPECT_EQ(SignedHalf(withEl.elSelect, "value[0]"), 365);  // 600 x 13.74687 / 22.5671
}

// Pressing both introduction keys selects 3, which no mode acts on; one key lights the lamp 2 until the
// roll is down and the mode active, then 3.
TEST_F(MovingRollTest, KeypadSelectsTheIntroductionMode) {
    Make();
    MediaFeedBlock& media = plotter.mediaFeed;
    Press(plotter.vqk.pendulumKey, true);
    Press(plotter.vqk.followKey, true);
    media.introductionActiveMode = 3;
    for (int k = 0; k < 100; ++k) Step();
    EXPECT_EQ(media.introductionSelectedMode.load(), 3);
    EXPECT_EQ(Mode(), MovingRoll::STOPPED);
    EXPECT_EQ(media.introductionLed.load(), 3);
    media.introductionActiveMode = 0;
    Press(plotter.vqk.pendulumKey, false);
    Step();
    EXPECT_EQ(media.introductionSelectedMode.load(), 2);
    EXPECT_EQ(media.introductionLed.load(), 2);
    Press(plotter.vqk.followKey, false);
    Step();
    EXPECT_EQ(media.introductionLed.load(), 0);
}

// The up/down sequence lowers the roll and takes the pendulum selection over; the pendulum waits 300 ms,
// then swings between MaxRange - 50 and MinRange + 50, turning inside the margins; releasing the key
// halts the roll, and a request of 0 raises it.
TEST_F(MovingRollTest, PendulumSwingsBetweenTheLimitsOnceTheRollIsDown) {
    Make();
    SetPosition(kMin);
    LowerRoll(plotter.vqk.pendulumKey);
    ASSERT_EQ(plotter.mediaFeed.introductionActiveMode.load(), 1);
    EXPECT_EQ(unit->upDown.rollDownOutput.load(), 1);
    EXPECT_EQ(plotter.mediaFeed.rollIndicator.load(), 3);
    for (int k = 0; k < 25; ++k) Step();  // 250 ms: not yet
    EXPECT_EQ(Mode(), MovingRoll::STOPPED);
    EXPECT_EQ(plotter.mediaFeed.introductionLed.load(), 3);
    ASSERT_TRUE(RunTo(MovingRoll::PENDULUM_MODE, 20));
    EXPECT_EQ(Motor().moveSpeed.load(), 1000);  // 50 % of 2000
    EXPECT_EQ(Motor().jogAcceleration.load(), 6000);

    std::vector<int32_t> targets;
    int32_t lowest = INT32_MAX, highest = INT32_MIN;
    for (int k = 0; k < 3000; ++k) {
        Step();
        const int32_t target = Motor().moveTarget.load();
        if (targets.empty() || targets.back() != target) targets.push_back(target);
        lowest = std::min(lowest, Motor().actualPosition.load());
        highest = std::max(highest, Motor().actualPosition.load());
    }
    ASSERT_GE(targets.size(), 4u);
    for (size_t k = 0; k < targets.size(); ++k)
        EXPECT_EQ(targets[k], k % 2 == 0 ? kMax - 50 : kMin + 50) << k;
    EXPECT_GE(lowest, kMin);
    EXPECT_LE(highest, kMax);
    EXPECT_EQ(unit->UnitError(), 0);

    Press(plotter.vqk.pendulumKey, false);
    ASSERT_TRUE(RunTo(MovingRoll::STOPPED, 10));
    EXPECT_FALSE(unit->RollMotor().IsBusy(0));
    EXPECT_EQ(plotter.mediaFeed.introductionActiveMode.load(), 0);

    plotter.mediaFeed.pressureRollRequest.SetValue(0);
    for (int k = 0; k < 20; ++k) Step();
    EXPECT_EQ(unit->upDown.rollDownOutput.load(), 0);
    EXPECT_EQ(static_cast<int>(unit->upDown.phase), RollUpDown::IDLE);
    EXPECT_EQ(plotter.mediaFeed.rollIndicator.load(), 0);
    EXPECT_EQ(unit->UnitError(), 0);
}

}  // namespace

// Follow mode waits for a still roll and belt, starts once the belt is fast enough for the roll to
// follow it, follows, and from above MaxRange returns against the belt through the limit states back
// into FOLLOW_MODE without leaving the mode; letting go of the key soft-stops the roll.
TEST_F(MovingRollTest, FollowModeFollowsTheBeltAndComesBackFromTheUpperLimit) {
    Make();
    SetPosition(0);
    SetBelt(500, true);
    LowerRoll(plotter.vqk.followKey);
    ASSERT_EQ(plotter.mediaFeed.introductionActiveMode.load(), 2);
    ASSERT_TRUE(RunTo(MovingRoll::ENTER_FOLLOW_MODE, 40));
    for (int k = 0; k < 50; ++k) Step();
    EXPECT_EQ(Mode(), MovingRoll::ENTER_FOLLOW_MODE);  // the belt still runs
    SetBelt(0, false);
    ASSERT_TRUE(RunTo(MovingRoll::FM_BEGIN, 10));
    for (int k = 0; k < 20; ++k) Step();
    EXPECT_EQ(Mode(), MovingRoll::FM_BEGIN);  // compSpeed -600: the roll would only return
    EXPECT_EQ(SignedHalf(unit->followDelta, "min_clamp"), 0);
    EXPECT_EQ(Motor().jogAcceleration.load(), 48000);
    EXPECT_EQ(unit->followDelta.parameters[4], 80u);

    SetBelt(3000, false);  // printing: 0.8 x 3000 x 0.35 - 600 = 240
    ASSERT_TRUE(RunTo(MovingRoll::FOLLOW_MODE, 10));
    EXPECT_EQ(SignedHalf(unit->followDelta, "min_clamp"), MovingRoll::kNoClamp);
    EXPECT_EQ(SignedHalf(unit->followSelect, "index"), 1);
    const LogLines log;
    std::vector<int> modes{Mode()};
    for (int k = 0; k < 6000; ++k) {
        Step();
        if (modes.back() != Mode()) modes.push_back(Mode());
        if (modes.size() == 5) break;
    }
    const std::vector<int> expected{MovingRoll::FOLLOW_MODE, MovingRoll::FM_LIMIT_REACHED_MAX,
                                    MovingRoll::FM_LIMIT_REACHED_MIN, MovingRoll::FM_EXITING_LIMITS,
                                    MovingRoll::FOLLOW_MODE};
    EXPECT_EQ(modes, expected);
    EXPECT_EQ(unit->UnitError(), 0);
    EXPECT_NE(unit->ReturnSpeed(), 600.0);  // corrected once per stroke
    bool maxLogged = false;
    for (const std::string& line : log.From("MovingRoll"))
        maxLogged |= line.starts_with("MovingRoll Max limit reached: return speed=-600");
    EXPECT_TRUE(maxLogged);
    unit->Execute();
    EXPECT_EQ(plotter.movingRollPosition.load(), Motor().actualPosition.load());

    Press(plotter.vqk.followKey, false);
    Step();
    Step();
    EXPECT_EQ(Mode(), MovingRoll::FM_SOFT_STOP);
    ASSERT_TRUE(RunTo(MovingRoll::STOPPED, 10));
    EXPECT_EQ(unit->UnitError(), 0);
    EXPECT_EQ(SignedHalf(unit->followSelect, "index"), 0);
}

// With a start request the roll first returns at its move speed until it is 122 mm up at most; a roll
// that does not get there within 30 s raises error 7 and soft-stops, a halt stops at once.
TEST_F(MovingRollTest, MoveToStartReturnsTheRollOrTimesOut) {
    const struct {
        bool frozen, halt;
        int endMode;
        int32_t error;
    } cases[] = {{false, false, MovingRoll::FM_BEGIN, 0},
                 {true, false, MovingRoll::FM_SOFT_STOP, 7},
                 {false, true, MovingRoll::STOPPED, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endMode);
        Make();
        frozen = c.frozen;
        SetPosition(40000);  // 275 mm
        plotter.mediaFeed.moveToStartRequest = 1;
        plotter.mediaFeed.introductionActiveMode = 2;
        plotter.mediaFeed.introductionLastMode = 2;
        Press(plotter.vqk.followKey, true);
        plotter.mediaFeed.pressureRollRequest.SetValue(1);
        plotter.haltInput = c.halt ? 1 : 0;
        ASSERT_TRUE(RunTo(MovingRoll::FM_MOVE_TO_START, 100));
        Step();
        if (!c.halt) {
            EXPECT_EQ(unit->compSpeed.load(), -600);
            EXPECT_EQ(SignedHalf(unit->followSelect, "value[0]"), -600);
            EXPECT_EQ(Motor().jogAcceleration.load(), 3000);
        }
        EXPECT_TRUE(RunTo(c.endMode, 3100));
        EXPECT_EQ(unit->UnitError(), c.error);
        EXPECT_EQ(plotter.mediaFeed.moveToStartRequest.load(), 0);
        if (c.endMode == MovingRoll::FM_BEGIN) {
            EXPECT_LE(Motor().actualPosition.load(), 17750);
        }
        plotter.haltInput = 0;
        Press(plotter.vqk.followKey, false);
        plotter.mediaFeed.pressureRollRequest.SetValue(0);
        plotter.mediaFeed.introductionActiveMode = 0;
        plotter.mediaFeed.introductionLastMode = 0;
    }
}

// A soft stop whose motor does not come to rest raises error 8 after 5 s; one whose drive reports its
// Halt status ends at once.
TEST_F(MovingRollTest, SoftStopEndsAtRestOrTimesOut) {
    const struct {
        int32_t speed;
        bool haltStatus;
        int stepsToStop;
        int32_t error;
    } cases[] = {{0, false, 1, 0}, {100, true, 1, 0}, {100, false, 501, 8}, {2, false, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        Make();
        stuck = true;
        stuckSpeed = c.speed;
        Motor().reserved = c.speed;
        Motor().switches[kSwHalt] = c.haltStatus ? 1 : 0;
        unit->modePhase = MovingRoll::FM_SOFT_STOP;
        const LogLines log;
        int steps = 0;
        while (Mode() == MovingRoll::FM_SOFT_STOP && steps < 1000) {
            Step();
            Motor().switches[kSwHalt] = c.haltStatus ? 1 : 0;
            ++steps;
        }
        EXPECT_EQ(Mode(), MovingRoll::STOPPED);
        EXPECT_EQ(steps, c.stepsToStop);
        EXPECT_EQ(unit->UnitError(), c.error);
        EXPECT_EQ(
            log.From("MovingRoll").size() > 0 &&
                log.From("MovingRoll").back().starts_with("TimeOutSpeedZero mot_speed=100 comp_speed=0"),
            c.error == 8);
    }
}

// The return-speed control in FOLLOW_MODE, one cycle each: nothing unless the machine runs; a jogging
// belt sets the delta's second value from its jog speed; above MaxRange the roll returns at 600 on its
// own; at Home or below, a returning roll stops, a following one keeps following while the belt moves
// and is stopped while the washer moves the belt. Expected values from the formulas of the design with
// steps of 15 and a slow speed of 40.
TEST_F(MovingRollTest, ReturnSpeedControlGatesAndOverridesTheFollowBlocks) {
    constexpr int32_t kMarker = 12345;
    const struct {
        const char* name;
        bool running;
        int32_t belt;
        bool jog, washer;
        int32_t position;
        int32_t value2, clamp, index, constant, acceleration, deceleration;
    } cases[] = {
        {"not running", false, 3000, false, false, 50000, kMarker, kMarker, kMarker, kMarker, 1, 2},
        {"belt jogs", true, 3000, true, false, 50000, 1060, 0, 1, kMarker, 1, 4500},
        {"above max", true, 3000, false, false, 100500, 615, MovingRoll::kNoClamp, 0, -600, 16000, 16000},
        {"home returning", true, 0, false, false, -150, 600, MovingRoll::kNoClamp, 0, 0, 1, 4500},
        {"home following", true, 3000, false, false, -150, 570, MovingRoll::kNoClamp, 1, kMarker, 48000,
         48000},
        {"home washer", true, 3000, false, true, -150, 585, 0, 0, 0, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Make();
        host.running = c.running;
        plotter.mediaFeed.WasherMoving = c.washer ? 1 : 0;
        plotter.mediaFeed.introductionActiveMode = 2;
        Press(plotter.vqk.followKey, true);
        SetBelt(c.belt, c.jog);
        SetPosition(c.position);
        unit->returnControl.lastPosition = c.position;
        unit->modePhase = MovingRoll::FOLLOW_MODE;
        unit->followDelta.SetInputHalf("value2", kMarker);
        unit->followDelta.SetInputHalf("min_clamp", kMarker);
        unit->followSelect.SetInputHalf("index", kMarker);
        unit->followSelect.SetInputHalf("value[0]", kMarker);
        Motor().jogAcceleration = 1;
        Motor().jogDeceleration = 2;
        unit->Execute();
        EXPECT_EQ(SignedHalf(unit->followDelta, "value2"), c.value2);
        EXPECT_EQ(SignedHalf(unit->followDelta, "min_clamp"), c.clamp);
        EXPECT_EQ(SignedHalf(unit->followSelect, "index"), c.index);
        EXPECT_EQ(SignedHalf(unit->followSelect, "value[0]"), c.constant);
        EXPECT_EQ(Motor().jogAcceleration.load(), c.acceleration);
        EXPECT_EQ(Motor().jogDeceleration.load(), c.deceleration);
        host.running = true;
        plotter.mediaFeed.WasherMoving = 0;
    }
}

// The configuration keys reach the roll control and the motor; the job's media speed sets the return
// speed in motor turns per minute; the error texts come without their unit prefix, and a motor that is
// not ready speaks for the unit.
TEST_F(MovingRollTest, ConfigurationAndTexts) {
    Make();
    EXPECT_EQ(unit->SetConfig("SetPoint", 450, 0), 0);
    unit->SetConfig("Run", 1, 0);
    EXPECT_EQ(unit->RollControl().SetPoint(), 450);
    EXPECT_TRUE(unit->RollControl().RunRequested());
    unit->SetConfig("ComputeReturnSpeed", 500, 0);  // 0.5 m/s
    EXPECT_NEAR(unit->ReturnSpeed(), 500.0 * 60 / 13.74687, 1e-9);
    EXPECT_EQ(unit->returnSpeedPerHour.load(), 1800);
    unit->SetConfig("ComputeReturnSpeed", 0, 0);  // no speed: kept
    EXPECT_NEAR(unit->ReturnSpeed(), 2182.3, 0.1);
    unit->SetConfig("EncoderScaling", 1, 4000);
    double resolution = 0;
    unit->RollMotor().QueryValue("EncoderResolution", nullptr, &resolution);
    EXPECT_EQ(resolution, 4000.0);

    std::string text = "old";
    EXPECT_FALSE(unit->QueryText("ErrorMessage", text, 0));
    EXPECT_EQ(text, "");
    const struct {
        int32_t sub;
        const char* text;
    } errors[] = {{7, "Timeout going to min"}, {12, "Pressure roll temperature sensor over setpoint"}};
    for (const auto& e : errors) {
        unit->RaiseUnitError(e.sub);
        EXPECT_TRUE(unit->QueryText("ErrorMessage", text, 0));
        EXPECT_EQ(text, e.text);
        EXPECT_EQ(unit->axes[0].errorCode.load(), MovingRoll::kErrorCode);
    }
    unit->warningCode = 3;
    EXPECT_TRUE(unit->QueryText("WarningMessage", text, 0));
    EXPECT_EQ(text, "Moving down timeout");
    EXPECT_FALSE(unit->QueryText("Other", text, 0));

    int32_t values[6] = {};
    SetPosition(1234);
    unit->compSpeed = 40;
    unit->returnControl.returnCorrection = 2;
    ASSERT_TRUE(unit->QueryValues("CompSpeedParms", values, 6));
    EXPECT_EQ(values[1], 1234);
    EXPECT_EQ(values[4], 40);
    EXPECT_EQ(values[5], 2);
    EXPECT_FALSE(unit->QueryValues("CompSpeedParms", values, 4));
}

// With the "Roll down" output off, the up sensor must be covered: after 4 s without it error 4 is raised,
// and once the sensors agree again it is cleared. Under "-debug_auto" nothing is watched and the SSR
// thermal switch reads 1.
TEST_F(MovingRollTest, RollUpSensorIsWatched) {
    Make();
    plotter.mediaFeed.rollUpSensor.value = 0;
    for (int k = 0; k < 399; ++k) {
        unit->Execute();
        bench.clock.advance(10ms);
    }
    EXPECT_EQ(unit->UnitError(), 0);
    unit->Execute();
    bench.clock.advance(10ms);
    unit->Execute();
    EXPECT_EQ(unit->UnitError(), 4);
    plotter.mediaFeed.rollUpSensor.value = 1;
    unit->Execute();
    EXPECT_EQ(unit->UnitError(), 0);

    unit = std::make_unique<MovingRoll>("MovingRoll", 20712, plotter, host,
                                        MovingRoll::Options{&bench.manager, true, 0});
    Motor().status[kStReady] = 1;
    unit->ssrReady = 1;
    plotter.mediaFeed.rollUpSensor.value = 0;
    for (int k = 0; k < 700; ++k) {
        unit->Execute();
        bench.clock.advance(10ms);
    }
    EXPECT_EQ(unit->UnitError(), 0);
    EXPECT_EQ(unit->ssrThermalSwitch.load(), 1);
    EXPECT_EQ(unit->RollControl().FindIOAddress("SSR T.SW", kIOInput), 0u);
}

// The E+L selector follows the widener: off without the roll down or the widener, 1 from the belt, 4
// through the tension PID with the grip; while nothing moves the widener keys select 3 and 2. Once the
// E+L motor is ready and the roll down, its jog is started at speed 0 so that the selector drives it.
TEST_F(MovingRollTest, ElSelectionFollowsTheWidener) {
    Make(2);
    const struct {
        bool down;
        int widener, grip;
        int32_t input;
    } cases[] = {{false, 1, 0, 0}, {true, 0, 0, 0}, {true, 1, 0, 1}, {true, 1, 1, 4}};
    for (const auto& c : cases) {
        unit->upDown.rollDownOutput = c.down ? 1 : 0;
        Parm("Status.Widener", c.widener);
        plotter.mediaFeed.withGrip = c.grip;
        EXPECT_EQ(unit->ElSelectInput(), c.input) << c.down << c.widener << c.grip;
    }
    unit->upDown.rollDownOutput = 0;
    Press(plotter.vqk.elJogFwd, true);
    unit->Execute();
    EXPECT_EQ(SignedHalf(unit->elSelect, "index"), 3);
    Press(plotter.vqk.elJogFwd, false);
    Press(plotter.vqk.elJogRev, true);
    unit->Execute();
    EXPECT_EQ(SignedHalf(unit->elSelect, "index"), 2);
    EXPECT_EQ(SignedHalf(unit->elPid, "enable"), 1);
    host.jobState = 5;  // printing and not paused: the keys do nothing
    unit->Execute();
    EXPECT_EQ(SignedHalf(unit->elSelect, "index"), 0);
    host.jobState = 0;
    Press(plotter.vqk.elJogRev, false);

    LXM32& el = *unit->ElMotor();
    EXPECT_FALSE(el.IsJogging(0));
    el.axes[0].status[kStReady] = 1;
    unit->upDown.rollDownOutput = 1;
    unit->Execute();
    EXPECT_TRUE(el.IsJogging(0));
    EXPECT_EQ(el.axes[0].jogSpeed.load(), 0);
    EXPECT_EQ(el.axes[0].jogDirection.load(), 1);
    unit->elTension = 4095;
    unit->Execute();
    EXPECT_EQ(unit->elTensionScaled.load(), 200);
}

// With selvedges the opener runs while the belt moves (an introduction jog faster than 5 outside the
// pendulum, or a remote job) and the centring is on, but never during a test print; the E+L centring
// unit is enabled unless the belt moves with the centring key held.
TEST_F(MovingRollTest, SelvedgeOpenerAndCentringFollowTheBelt) {
    Make(2);
    Parm("Status.WidenerSelvedgesPresent", 1);
    Parm("Status.WidenerELCentering", 1);
    const struct {
        int32_t belt;
        bool jog, pendulum, remoteJob, testPrint, key;
        uint8_t opener, centring;
    } cases[] = {
        {0, false, false, false, false, false, 0, 1}, {6, true, false, false, false, false, 1, 1},
        {5, true, false, false, false, false, 0, 1},  {6, true, true, false, false, false, 0, 1},
        {6, false, false, false, false, false, 0, 1}, {0, false, false, true, false, false, 1, 1},
        {0, false, false, true, true, false, 0, 1},   {6, true, false, false, false, true, 1, 0},
        {0, false, false, false, false, true, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.belt << c.jog << c.pendulum << c.remoteJob << c.testPrint << c.key);
        SetBelt(c.belt, c.jog);
        Press(plotter.vqk.pendulumKey, c.pendulum);
        host.jobState = c.remoteJob ? 5 : 0;
        host.remote = c.remoteJob;
        host.testPrint = c.testPrint;
        Press(plotter.vqk.elCentering, c.key);
        unit->Execute();
        EXPECT_EQ(unit->selvedgeOpener.load(), c.opener);
        EXPECT_EQ(unit->elCentering.load(), c.centring);
    }
    Parm("Status.WidenerELCentering", 0);
    SetBelt(6, true);
    Press(plotter.vqk.pendulumKey, false);
    host.testPrint = false;
    unit->Execute();
    EXPECT_EQ(unit->selvedgeOpener.load(), 0);
}

// Commands to the unit go to its motor with the unit's own settings; the unit's axis completes when the
// motor has, so that a caller waiting on the unit (homing, the pressure-roll check) sees the end.
TEST_F(MovingRollTest, CommandsGoToTheMotorAndTheUnitCompletesWithIt) {
    Make(2);
    unit->Home(0, kKeep, kKeep);
    EXPECT_EQ(Motor().homeLowSpeed.load(), 60);
    EXPECT_EQ(Motor().homeHighSpeed.load(), 300);
    EXPECT_EQ(Motor().homeDeceleration.load(), 4000);
    EXPECT_EQ(unit->RollMotor().Flag(0, kFlagHome), 1);
    EXPECT_FALSE(unit->axes[0].completion.isSet());
    unit->RollMotor().SetFlag(0, kFlagHome, 0);
    Motor().completion.set();
    Motor().status[kStRefDone] = 1;
    Step();
    EXPECT_TRUE(unit->axes[0].completion.isSet());
    EXPECT_EQ(unit->axes[0].status[kStRefDone].load(), 1);

    SetPosition(1000);
    unit->Move(0, 1, 500, kKeep, kKeep, kKeep, kKeep);
    EXPECT_EQ(Motor().moveSpeed.load(), 600);
    EXPECT_EQ(Motor().moveAcceleration.load(), 1800);
    Step();
    EXPECT_FALSE(unit->axes[0].completion.isSet());
    for (int k = 0; k < 10 && !unit->axes[0].completion.isSet(); ++k) Step();
    EXPECT_TRUE(unit->axes[0].completion.isSet());

    EXPECT_TRUE(unit->ResetFault(0));
    unit->RaiseUnitError(6);
    EXPECT_TRUE(unit->ResetFault(0));
    EXPECT_EQ(unit->UnitError(), 6);  // the drives only
}
