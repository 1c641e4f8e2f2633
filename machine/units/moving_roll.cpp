/*
 * Drives a pressure roll that follows the belt, with an optional E+L motor and tension control.
 * The constructor creates the drives and input/output boards, then connects function blocks that
 * work out the jog speeds from the belt speed; this needs the belt driver to be in the plotter
 * already. Commands copy the settings of this unit's axis 0 to the roll motor and are passed on to
 * it. Execute runs once per cycle: it supervises the inputs, mirrors the motor's state back to
 * axis 0, moves the roll up or down, runs the modes and publishes the readings.
 */
#include "machine/units/moving_roll.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "devices/ktb/ktb224.h"
#include "devices/ktb/ktb231.h"
#include "devices/lxm32/lxm32.h"
#include "fieldbus/gateway/acc_dev_ktb.h"
#include "frameworklib/app/zrf_app.h"
#include "machine/model/machine_states.h"
#include "machine/model/plotter.h"
#include "machine/parms/machine_parameters.h"
#include "machine/units/axis_motions.h"
#include "machine/units/moving_roll_log.h"

namespace {

constexpr int32_t kErrorFlags = 96;
// The position gives the sub-code: entry 0 is sub-code 1 and entry 3, the moving up timeout, is
// the 4 raised in WatchRollUp. A new text belongs at the end so that the numbers stay. Each text
// must begin with the three characters "$u|", which QueryText skips.
constexpr const char* kErrorTexts[] = {"$u|SSR failure",
                                       "$u|Thermal switch off",
                                       "$u|Moving down timeout",
                                       "$u|Moving up timeout",
                                       "$u|Selvedge motors failure",
                                       "$u|E+L failure",
                                       "$u|Timeout going to min",
                                       "$u|Timeout soft stopping",
                                       "$u|PressureRoll down sensor not active",
                                       "$u|E+L Excessive tension",
                                       "$u|Pressure roll temperature sensor fault",
                                       "$u|Pressure roll temperature sensor over setpoint"};
constexpr int32_t kSubCodes = static_cast<int32_t>(std::size(kErrorTexts));
constexpr int64_t kUpSensorMs = 4000;
constexpr int32_t kElSpeedLimit = 350;
constexpr int32_t kBeltMovingSpeed = 5;
constexpr int32_t kTensionRaw = 4095, kTensionScale = 200;

// The inputs of the blocks are 32-bit words, so a floating-point value goes in as its bit pattern:
// 1.0 becomes 0x3F800000, not 1.
uint32_t FloatBits(double value) {
    return std::bit_cast<uint32_t>(static_cast<float>(value));
}

// A double within the 32-bit range (NaN as 0), cut towards zero as the controllers expect.
int32_t ToInt(double value) {
    // NaN is the one value unequal to itself. It is caught first because it would pass both range
    // tests, and converting it to an integer is undefined.
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

MovingRoll::MovingRoll(const char* unitName, int unit, PLOTTER& plotter, MovingRollHost& host,
                       Options options)
    : plotter_(plotter),
      host_(host),
      manager_(options.manager != nullptr ? *options.manager : plotter.manager()),
      debugAuto_(options.debugAuto) {
    SetName(unitName != nullptr ? unitName : "");
    unitId = unit;
    upDown.debugAuto = options.debugAuto;
    modePhase.SetStates(
        "M.Roll Mode",
        "STOPPED, ENTER_PENDULUM_MODE, PENDULUM_MODE, EXIT_PENDULUM_MODE, ENTER_FOLLOW_MODE, "
        "FM_MOVE_TO_START, FM_WAIT_MOVE_TO_START, FM_BEGIN, FOLLOW_MODE, FM_LIMIT_REACHED_MIN, "
        "FM_LIMIT_REACHED_MAX, FM_EXITING_LIMITS, FM_SOFT_STOP");
    ZRFaxis& a = axes[0];
    // These settings belong to the unit's own axis. They reach the roll motor when a command
    // copies them, so a change made here takes effect with the next jog, move or homing.
    a.jogSpeed = 600;
    axis_motions::SetJogRamp(a, {1800, 4000});
    a.moveSpeed = 600;
    axis_motions::SetMoveRamp(a, {1800, 4000});
    axis_motions::SetHoming(a, 60, 300, {1800, 4000});
    a.positionRefreshMs = 10;
    a.lowerLimit = -3000;
    a.upperLimit = 3000;
    plotter_.mediaFeed.rollCountsPerMm = kRollCountsPerTurn / kRollMmPerTurn;
    plotter_.mediaFeed.rollMmPerTurnShared = kRollMmPerTurn;
    moving_roll::LogSource();
    RegisterError(kErrorCode, "$u|<Driver error>", kErrorFlags);
    for (int32_t sub = 1; sub <= kSubCodes; ++sub)
        RegisterError(kErrorCode, sub, kErrorTexts[sub - 1], kErrorFlags);
    // A negative option means that the machine parameter decides; 0 or more overrides it.
    const int widener = options.widener >= 0 ? options.widener : parm::Int("Options.EnableWidener");
    const bool withEl = widener == kWidenerWithEl;
    SetupDevices(withEl);
    // Must follow SetupDevices, because the blocks take input and output addresses from the
    // motors. Without a belt driver the blocks stay unconnected.
    if (Belt() != nullptr) SetupBlocks(withEl);
}

MovingRoll::~MovingRoll() = default;

// ---- Construction ----

void MovingRoll::SetupDevices(bool withEl) {
    // The unit keeps the drivers in its own pointers and gives the plotter plain ones. The boards
    // are bound to the addresses of members, so this object must stay in place for as long as the
    // drivers use them.
    MediaFeedBlock& media = plotter_.mediaFeed;
    rollMotor_ =
        std::make_unique<LXM32>(manager_, "Roll Motor", 20012, "tarvo_ktb:1->can1:12", lxm32::kLXM32i, "");
    plotter_.AddDriver(rollMotor_.get());
    rollMotor_->SetConfigText("ConfigFile", "DeviceConfigs/VQKR8-SM-05.ccr");
    rollMotor_->SetConfig("EncoderScaling", 1, kRollCountsPerTurn);
    rollMotor_->BindCommand(0, "Halt", media.rollCoverOpen.Ptr());
    rollMotor_->BindCommand(0, "Power", &motorPower);
    // The motor starts with the unit's move settings: the way to the start position returns at its
    // move speed before any move was made.
    axis_motions::CopyMove(axes[0], rollMotor_->axes[0]);

    rollControl_ = std::make_unique<KTB231>(manager_, "Roll Control", 20700, "tarvo_ktb:1->can1:7");
    plotter_.AddDriver(rollControl_.get());
    rollControl_->SetConfigText("ConfigFile", "DeviceConfigs/VQKR8-SC-03.ccr");
    rollControl_->SetConfig("OUT Diagnostic", 0, 0);
    rollControl_->MapAnalogInput(0, 1, &rollTemperature_);
    rollControl_->AddDigitalInput(1, media.rollUpSensor.Ptr(), "Roll Up");
    rollControl_->AddDigitalInput(2, media.rollDownSensor.Ptr(), "Roll Down");
    rollControl_->AddDigitalInput(3, &ssrReady, "SSR Ready");
    // In debug mode the thermal switch is not bound to an input, so nothing overwrites the fixed
    // 1, which Supervise also sets again in every cycle.
    if (debugAuto_)
        ssrThermalSwitch = 1;
    else
        rollControl_->AddDigitalInput(4, &ssrThermalSwitch, "SSR T.SW");
    rollControl_->AddDigitalInput(5, &widenerThermalSwitch, "Widener T.SW");
    rollControl_->AddDigitalInput(6, &selvedgeThermalSwitch, "SelvedgeOp T.SW");
    rollControl_->AddDigitalOutput(1, &upDown.rollDownOutput, "Roll down");
    rollControl_->AddDigitalOutput(2, &plotter_.requests.widener, "Widener");
    rollControl_->AddDigitalOutput(3, &selvedgeOpener, "SelvEdgeOpener");
    // Without E+L both elMotor_ and elControl_ stay null; the methods that use them test for this.
    if (!withEl) return;

    elMotor_ =
        std::make_unique<LXM32>(manager_, "E+L Motor", 20016, "tarvo_ktb:1->can1:16", lxm32::kLXM32i, "");
    plotter_.AddDriver(elMotor_.get());
    elMotor_->SetConfigText("ConfigFile", "DeviceConfigs/VQKR8-EL-01.ccr");
    elMotor_->BindCommand(0, "Halt", media.rollCoverOpen.Ptr());
    ZRFaxis& el = elMotor_->axes[0];
    el.jogSpeed = 600;
    axis_motions::SetJogRamp(el, {12000, 12000});
    el.lowerLimit = -3000;
    el.upperLimit = 3000;
    el.positionRefreshMs = 1000;
    elMotor_->SetConfig("EncoderScaling", 1, 2048);

    elControl_ = std::make_unique<KTB224>(manager_, "E+L Control", 21300, "tarvo_ktb:1->can1:13");
    plotter_.AddDriver(elControl_.get());
    elControl_->AddAnalogInput(1, &elTension, "tension");
    elControl_->SetConfig("AI Threshold", 1, 5);
    elControl_->SetConfig("AI Inhibit Time", 20, 0);
    elControl_->SetConfig("AI Threshold", 2, 1000);
    elControl_->AddDigitalInput(1, &elReady, "EL Ready");
    elControl_->AddDigitalOutput(1, &elCentering, "el_CenteringUnitEn");
}

void MovingRoll::SetupBlocks(bool withEl) {
    // The constructor calls this with a belt driver present, so the reference is valid.
    ZRFdrv& belt = *Belt();
    const auto beltSpeed = belt.FindIOAddress("Actual speed", kIOInput);
    if (auto* servo = dynamic_cast<LXM32*>(&belt)) {
        double resolution = 0;
        servo->QueryValue("EncoderResolution", nullptr, &resolution);
        const double beltResolution = parm::Value("Motion.Belt.EncoderResolution");
        // Worked example: a drive resolution of 2000 and a parameter of 1000 give 2000 * 25.4 /
        // 1000 = 50.8. A parameter of 0 gives 0 instead of a division by zero. With a belt driver
        // of another type beltToRoll is not set here.
        beltToRoll = beltResolution != 0 ? resolution * 25.4 / beltResolution : 0.0;
    }
    KtbGateways* gateways = KtbGateways::Of(manager_);
    // Without gateways a block is not added, but its parameters and inputs are still filled in.
    const auto attach = [gateways](KTB_FB& block, const char* blockName) {
        if (gateways != nullptr) gateways->AddFunctionBlock(1, block, blockName);
    };

    attach(followDelta, "MovingRoll::delta");
    followDelta.ConnectInput("value1", beltSpeed);
    // Factors are handed over as fractions of whole numbers: a Kspeed of 1.25 becomes 12500 over
    // 10000, and a reduction of 0.5 becomes 50 over 100. Further decimals are cut off.
    followDelta.parameters[kValue1Mul] =
        static_cast<uint32_t>(ToInt(parm::Value("Motion.PressureRoll.Kspeed") * 10000));
    followDelta.parameters[kValue1Div] = 10000;
    followDelta.parameters[kResultDiv] = 100;
    followDelta.parameters[kResultMul] =
        static_cast<uint32_t>(ToInt(parm::Value("Motion.PressureRoll.AccDecReduction") * 100));
    followDelta.SetInputHalf("value2", static_cast<uint32_t>(ToInt(ReturnSpeed())));
    SetLowerClamp(0);

    attach(followSelect, "MovingRoll::select");
    // Index 1 of this selector passes the speed derived from the belt, index 0 the constant in
    // value[0]. The result feeds the motor's jog speed directly, so following the belt does not
    // wait for Execute.
    followSelect.ConnectInput("value[1]", followDelta.ParameterAddress("result"));
    followSelect.ConnectOutput(rollMotor_->FindIOAddress("Jog speed", kIOOutput), "result");
    if (!withEl) return;

    attach(elDelta, "E+L::delta");
    elDelta.ConnectInput("value1", beltSpeed);
    elDelta.ConnectInput("value2", rollMotor_->FindIOAddress("Actual speed", kIOInput));
    elDelta.parameters[kValue1Mul] = static_cast<uint32_t>(ToInt(beltToRoll * 10000));
    elDelta.parameters[kValue1Div] = 10000;
    elDelta.parameters[kValue2Mul] = static_cast<uint32_t>(ToInt(kRollMmPerTurn * 10000));
    elDelta.parameters[kValue2Div] = 10000;
    // Together the two factors divide by kElMmPerTurn: 50 mm per turn would be 10000 over 500000,
    // which is 1/50.
    elDelta.parameters[kResultMul] = 10000;
    elDelta.parameters[kResultDiv] = static_cast<uint32_t>(ToInt(kElMmPerTurn * 10000));

    attach(elPid, "E+L::pid");
    elPid.parameters[kPidUpdateTimer] = 10;
    elPid.parameters[kPidMaxI] = FloatBits(5.0);
    elPid.parameters[kPidMinI] = FloatBits(-5.0);
    elPid.parameters[kPidValueMul] = 100;
    elPid.parameters[kPidValueDiv] = 100;
    // The feed-forward is divided by 25 and the result multiplied by 25, so the two cancel: with
    // kff at 1.0 a feed-forward of 250 enters as 10 and contributes 250 again.
    elPid.parameters[kPidFfwdMul] = 1;
    elPid.parameters[kPidFfwdDiv] = 25;
    elPid.parameters[kPidResultMul] = 25;
    elPid.parameters[kPidResultDiv] = 1;
    elPid.ConnectInput("value", elControl_->FindIOAddress("tension", kIOInput));
    elPid.ConnectInput("ffwd", elDelta.ParameterAddress("result"));
    elPid.SetInputHalf("enable", 0);
    UpdatePidValues();
    elPid.SetInputHalf("kd", 0);
    elPid.SetInputHalf("kff", FloatBits(1.0));

    attach(elSelect, "E+L::select");
    // The indexes used by ElSelectInput and LogChanges refer to this order: 0 is the return
    // constant, 1 the speed difference, 2 and 3 the fixed speeds -350 and 350, and 4 the tension
    // controller. Renumbering an entry means changing those methods too.
    elSelect.ConnectInput("value[1]", elDelta.ParameterAddress("result"));
    elSelect.SetInputHalf("value[2]", static_cast<uint32_t>(-kElSpeedLimit));
    elSelect.SetInputHalf("value[3]", static_cast<uint32_t>(kElSpeedLimit));
    elSelect.ConnectInput("value[4]", elPid.ParameterAddress("result"));
    elSelect.SetInputHalf("value[0]", static_cast<uint32_t>(ElReturnConstant()));
    elSelect.ConnectOutput(elMotor_->FindIOAddress("Jog speed", kIOOutput), "result");
}

// ---- Configuration and queries ----

int MovingRoll::SetConfig(const char* key, int32_t value1, int32_t value2) {
    // Passes each key to the board it concerns. Every path answers 0, also for an unknown or null
    // key, so the result does not tell whether anything was set.
    if (key == nullptr) return 0;
    const std::string_view k(key);
    if (k == "EncoderScaling") {
        rollMotor_->SetConfig(key, value1, value2);
    } else if (k == "SetPoint" || k == "Run") {
        rollControl_->SetConfig(key, value1, 0);
    } else if (k == "ComputeReturnSpeed") {
        // The value comes in thousandths: 500 stands for 0.5 metres per second.
        ComputeReturnSpeed(value1 / 1000.0);
    }
    return 0;
}

void MovingRoll::ComputeReturnSpeed(double metresPerSecond) {
    // Written as a negation so that NaN is refused as well as zero and negative values; the former
    // return speed then stays.
    if (!(metresPerSecond > 0)) return;
    // Metres per second become turns per minute: 0.5 is 30000 mm per minute, which at 100 mm per
    // turn would be 300. The hourly figure for the same speed is 1800.
    returnControl.returnSpeed = metresPerSecond * 1000 * 60 / kRollMmPerTurn;
    returnSpeedPerHour = ToInt(metresPerSecond * 3600);
    moving_roll::Log("r/min: %.3f", returnControl.returnSpeed.load());
}

bool MovingRoll::QueryText(const char* key, std::string& text, int axis) {
    if (key == nullptr) return false;
    const std::string_view k(key);
    if (k != "ErrorMessage" && k != "WarningMessage") return false;
    // The unit's own message comes first. The motor is asked when the sub-code is 0 and the motor
    // is not ready; its text then gets the motor's name in front. A sub-code outside the table
    // answers false with an empty text.
    const int32_t sub = k == "ErrorMessage" ? UnitError() : warningCode.load();
    text.clear();
    if (sub >= 1 && sub <= kSubCodes) {
        text = kErrorTexts[sub - 1] + 3;  // without "$u|"
        return true;
    }
    if (sub != 0) return false;
    if (rollMotor_->axes[0].status[kStReady].load() != 0) return false;
    std::string motorText;
    rollMotor_->QueryText(key, motorText, axis);
    if (motorText.empty()) return false;
    text = rollMotor_->name + ": " + motorText;
    return true;
}

bool MovingRoll::QueryValues(const char* key, int32_t* values, int count) {
    if (key == nullptr || values == nullptr) return false;
    const std::string_view k(key);
    // The caller's array must hold `count` values. Five are required, and the sixth is written
    // when there is room for it; "ELdata" treats its third value the same way.
    if (k == "CompSpeedParms" && count >= 5) {
        values[0] = MotorSpeed();
        values[1] = Position();
        // The block's inputs are wider than 32 bits. The value is in the low half, and the cast
        // restores its sign.
        values[2] = static_cast<int32_t>(followSelect.Input(1) & 0xFFFFFFFFu);
        values[3] = static_cast<int32_t>(followSelect.Input(2) & 0xFFFFFFFFu);
        values[4] = compSpeed.load();
        if (count >= 6) values[5] = returnControl.returnCorrection.load();
        return true;
    }
    if (k == "ELdata" && count >= 2) {
        values[0] = elTension.load();
        values[1] = elPidResult.load();
        if (count >= 3) values[2] = returnSpeedPerHour.load();
        return true;
    }
    return false;
}

bool MovingRoll::ResetFault(int axis) {
    // Resets the drives; the unit's own sub-code in supervision is not touched here.
    rollMotor_->ResetFault(axis);
    if (elMotor_) elMotor_->ResetFault(axis);
    return true;
}

// ---- Commands ----

void MovingRoll::CopyLimits() {
    ZRFaxis& m = rollMotor_->axes[0];
    m.lowerLimit = axes[0].lowerLimit.load();
    m.upperLimit = axes[0].upperLimit.load();
}

int MovingRoll::Jog(int axis, bool on, int32_t direction, int32_t speed, int32_t acceleration,
                    int32_t deceleration) {
    // Settings are copied when a jog starts; a stop leaves the motor's ramps and limits as they
    // are.
    if (on) {
        axis_motions::CopyJog(axes[0], rollMotor_->axes[0]);
        CopyLimits();
    }
    // Reset before the motor gets the command. Done afterwards, it could wipe out the completion
    // that MirrorMotor has already set for a command that ended quickly.
    axes[0].completion.reset();
    return rollMotor_->Jog(axis, on, direction, speed, acceleration, deceleration);
}

bool MovingRoll::Move(int axis, int32_t mode, int32_t position, int32_t speed, int32_t acceleration,
                      int32_t deceleration, int32_t extra) {
    // Mode 3 leaves the motor's own move settings and limits in place.
    if (mode != 3) {
        axis_motions::CopyMove(axes[0], rollMotor_->axes[0]);
        CopyLimits();
    }
    axes[0].completion.reset();
    return rollMotor_->Move(axis, mode, position, speed, acceleration, deceleration, extra);
}

int MovingRoll::Home(int axis, int32_t lowSpeed, int32_t highSpeed) {
    axis_motions::CopyHoming(axes[0], rollMotor_->axes[0]);
    CopyLimits();
    axes[0].completion.reset();
    const int result = rollMotor_->Home(axis, lowSpeed, highSpeed);
    if (elMotor_) elMotor_->SetConfig("HomePosition", 100, 0);
    return result;
}

void MovingRoll::JogWithSelector(bool on, int32_t direction, int32_t speed, int32_t acceleration,
                                 int32_t deceleration) {
    // The constant is written before index 0 is selected, so the selector does not pass on an old
    // speed. Switching off sets it to 0.
    SetFollowConstant(on ? speed : 0);
    SetFollowIndex(0);
    Jog(0, on, direction, speed, acceleration, deceleration);
}

void MovingRoll::SelectFollow(bool follow) {
    // A motor speed of 300 at 100 mm per turn gives 300 * 100 / 1000 = 30. AfterModes subtracts
    // this from the belt's speed.
    rollSurfaceSpeed = ToInt(MotorSpeed() * plotter_.mediaFeed.rollMmPerTurnShared.load() / 1000);
    followSelected = follow ? 1 : 0;
    // On leaving follow mode the last computed speed becomes the constant before the index
    // changes, which avoids a jump to an older value.
    if (!follow) SetFollowConstant(compSpeed.load());
    SetFollowIndex(follow ? 1 : 0);
    elSelect.SetInputHalf("value[0]", static_cast<uint32_t>(ElReturnConstant()));
}

int32_t MovingRoll::ElSelectInput() const {
    // With the roll's down output off or no widener the E+L motor gets the return constant.
    // Otherwise the tension controller is selected with grip and the plain speed difference
    // without.
    if (upDown.rollDownOutput.load() == 0 || parm::Int("Status.Widener") == 0) return 0;
    return plotter_.mediaFeed.withGrip.load() != 0 ? 4 : 1;
}

int32_t MovingRoll::ElReturnConstant() const {
    // Converts the roll's return speed to the same surface speed on the E+L roll: 120 turns at 200
    // mm equal 240 turns at 100 mm.
    return ToInt(ReturnSpeed() * kRollMmPerTurn / kElMmPerTurn);
}

void MovingRoll::SetFollowIndex(int32_t index) {
    followSelect.SetInputHalf("index", static_cast<uint32_t>(index));
}

void MovingRoll::SetFollowConstant(int32_t value) {
    followSelect.SetInputHalf("value[0]", static_cast<uint32_t>(value));
}

void MovingRoll::SetElIndex(int32_t index) {
    elSelect.SetInputHalf("index", static_cast<uint32_t>(index));
}

void MovingRoll::SetLowerClamp(int32_t value) {
    followDelta.SetInputHalf("min_clamp", static_cast<uint32_t>(value));
}

void MovingRoll::SetRollRamp(int32_t acceleration, int32_t deceleration) {
    ZRFaxis& m = rollMotor_->axes[0];
    if (acceleration != kKeep) m.jogAcceleration = acceleration;
    if (deceleration != kKeep) m.jogDeceleration = deceleration;
}

int32_t MovingRoll::SoftDeceleration() const {
    // The deceleration grows with the return speed: 1200 gives 9000 and 600 gives 4500.
    return ToInt(9000 * ReturnSpeed() / 1200);
}

void MovingRoll::UpdatePidValues() {
    // A tension setpoint of 40 becomes 40 * 1500 / 100 = 600. AfterModes calls this in every
    // cycle, so changed parameters take effect while running.
    elPid.SetInputHalf("set_point", FloatBits(parm::Value("Motion.EL.TensionSetpoint") * 1500 / 100));
    elPid.SetInputHalf("kp", FloatBits(parm::Value("Motion.EL.pid_kp")));
    elPid.SetInputHalf("ki", FloatBits(parm::Value("Motion.EL.pid_ki")));
}

// ---- Errors ----

void MovingRoll::RaiseUnitError(int32_t sub) {
    // Stored before the error is raised, so that QueryText finds the matching text as soon as the
    // error is seen.
    supervision.unitError = sub;
    SetError(kErrorCode, sub, 0, 0);
}

void MovingRoll::StopHeater() {
    rollControl_->SetConfig("SetPoint", 0, 0);
    rollControl_->SetConfig("Run", 0, 0);
}

bool MovingRoll::BeltJogging() {
    ZRFdrv* belt = Belt();
    return belt != nullptr && belt->IsJogging(plotter_.yAxisIndex);
}

// ---- Readings ----

ZRFdrv* MovingRoll::Belt() const {
    return plotter_.yAxisDrv;
}

int32_t MovingRoll::BeltSpeed() const {
    const ZRFdrv* belt = Belt();
    // Without a belt driver or with an invalid axis index the speed reads as 0, which the callers
    // treat as a belt at rest.
    if (belt == nullptr || !belt->ValidAxis(plotter_.yAxisIndex)) return 0;
    return belt->axes[static_cast<size_t>(plotter_.yAxisIndex)].reserved.load();
}

int32_t MovingRoll::Position() const {
    return rollMotor_->axes[0].actualPosition.load();
}

int32_t MovingRoll::MotorSpeed() const {
    return rollMotor_->axes[0].reserved.load();
}

bool MovingRoll::Key(const std::atomic<uint8_t>& key) {
    return key.load() != 0;
}

// ---- The cycle ----

void MovingRoll::SelectIntroduction() {
    MediaFeedBlock& media = plotter_.mediaFeed;
    // The two keys form a bit pattern: pendulum is 1, follow is 2 and both together are 3. The LED
    // value is 0 with no key, 3 when the selection is already the active mode and 2 while they
    // differ.
    const auto selected =
        static_cast<uint8_t>((Key(plotter_.vqk.pendulumKey) ? 1 : 0) + (Key(plotter_.vqk.followKey) ? 2 : 0));
    media.introductionSelectedMode = selected;
    media.introductionLed = selected == 0 ? 0 : selected == media.introductionActiveMode.load() ? 3 : 2;
}

bool MovingRoll::BoardsUp() const {
    // Counts as down when a device is online but not connected. A board that does not exist, such
    // as E+L on a machine without it, or one that is not online, does not block the unit.
    const auto up = [](const ZRFdrv* board) {
        return board == nullptr || board->device == nullptr || !board->device->online ||
               board->device->connected.load();
    };
    return up(rollControl_.get()) && up(elControl_.get());
}

void MovingRoll::Supervise() {
    plotter_.mediaFeed.rollTemperature = rollTemperature_.load();
    if (debugAuto_) ssrThermalSwitch = 1;
    // While a board is down its inputs may be out of date, so supervision is skipped and the unit
    // just reports not ready.
    if (!BoardsUp()) {
        axes[0].status[kStReady] = 0;
        return;
    }
    RollSupervisionInputs in;
    in.ssrReady = ssrReady.load() != 0;
    in.ssrThermalSwitch = ssrThermalSwitch.load() != 0;
    in.selvedgeThermalSwitch = selvedgeThermalSwitch.load() != 0;
    in.selvedgeOpenerOutput = selvedgeOpener.load() != 0;
    in.elPresent = elControl_ != nullptr;
    in.elReady = elReady.load() != 0;
    in.rollTemperature = rollTemperature_.load();
    in.elTension = elTension.load();
    in.motorReady = rollMotor_->axes[0].status[kStReady].load() != 0;
    axes[0].status[kStReady] = supervision.Cycle(in, *this) ? 1 : 0;
}

void MovingRoll::MirrorMotor() {
    const ZRFaxis& m = rollMotor_->axes[0];
    ZRFaxis& a = axes[0];
    a.status[kStRefDone] = m.status[kStRefDone].load();
    a.switches[kSwHome] = m.switches[kSwHome].load();
    a.actualPosition = m.actualPosition.load();
    a.reserved = m.reserved.load();
    // The motor's completion is passed on once it is no longer busy, so waiting on this unit's
    // axis ends when the motor has really finished.
    if (m.completion.isSet() && !rollMotor_->IsBusy(0)) a.completion.set();
}

void MovingRoll::LogChanges() {
    MediaFeedBlock& media = plotter_.mediaFeed;
    const int request = static_cast<int>(media.pressureRollRequest);
    if (request != loggedRequest_) {
        loggedRequest_ = request;
        moving_roll::Log("Plotter.Introduction.PressureRoll=%d", request);
    }
    const uint8_t active = media.introductionActiveMode.load(),
                  selected = media.introductionSelectedMode.load();
    // Returns when neither mode has changed, so the E+L selector below is written on a change and
    // not in every cycle.
    if (active == loggedActive_ && selected == loggedSelected_) return;
    moving_roll::Log(
        "Plotter.Introduction.SelectedMode=%d, Plotter.Introduction.PrevIntroductionActiveMode=%d", selected,
        loggedActive_ == 0xFF ? 0 : loggedActive_);
    loggedActive_ = active;
    loggedSelected_ = selected;
    if (!elMotor_) return;
    // Active mode 1 selects the return constant, 0 and 2 the choice of ElSelectInput; another mode
    // leaves the index unchanged.
    if (active == 1)
        SetElIndex(0);
    else if (active == 0 || active == 2)
        SetElIndex(ElSelectInput());
}

bool MovingRoll::BeltMoving() const {
    ZRFdrv* belt = Belt();
    const bool jogging = belt != nullptr && belt->IsJogging(plotter_.yAxisIndex);
    // The speed must be above 5, so a belt creeping at 5 or running backwards does not count.
    // Remote printing counts as moving whatever the speed.
    const bool introduction =
        BeltSpeed() > kBeltMovingSpeed && jogging && plotter_.mediaFeed.introductionSelectedMode.load() != 1;
    return introduction || (host_.JobState() == JOB_PRINTING && host_.IsRemoteMode());
}

void MovingRoll::ElAndSelvedge() {
    // Without selvedge equipment both outputs keep their last value.
    if (parm::Int("Status.WidenerSelvedgesPresent") == 0) return;
    const bool moving = BeltMoving();
    selvedgeOpener = moving && parm::Int("Status.WidenerELCentering") != 0 && !host_.TestPrint() ? 1 : 0;
    // This output is inverted: it is 0 while the belt moves with the centering key on, and 1
    // otherwise.
    elCentering = moving && Key(plotter_.vqk.elCentering) ? 0 : 1;
}

void MovingRoll::WatchRollUp() {
    if (debugAuto_ || !BoardsUp()) return;
    MediaFeedBlock& media = plotter_.mediaFeed;
    const bool down = upDown.rollDownOutput.load() != 0;
    if (down || media.rollUpSensor) {
        const int32_t error = UnitError();
        // An up or down timeout, sub-code 4 or 3, is withdrawn once the sensor of the wanted
        // position reports. With the down output on, that must be the down sensor.
        if ((!down || media.rollDownSensor) && (error == 3 || error == 4)) supervision.unitError = 0;
        // Reached when the output is off but the up sensor has not answered. After 4000 ms
        // sub-code 4 is raised, and the test for an error code of 0 keeps it from being raised
        // again in each cycle.
        upTimer_.Clear();
    } else if (axes[0].errorCode.load() == 0 && upTimer_.Expired(kUpSensorMs)) {
        RaiseUnitError(4);
    }
}

void MovingRoll::AfterModes() {
    UpdatePidValues();
    beltSpeedPerMinute = ToInt(BeltSpeed() * plotter_.yAxis.beltSpeedScale * 60);
    speedDifference = beltSpeedPerMinute.load() - rollSurfaceSpeed.load();
    if (!elMotor_) return;
    const bool wanted =
        upDown.rollDownOutput.load() != 0 || Key(plotter_.vqk.elJogRev) || Key(plotter_.vqk.elJogFwd);
    // The speed argument is 0 because the jog speed comes from the elSelect block. The jog is
    // started again whenever the motor is ready and wanted but not jogging, for example after a
    // fault.
    if (elMotor_->axes[0].status[kStReady].load() != 0 && wanted && !elMotor_->IsJogging(0))
        elMotor_->Jog(0, true, 1, 0, kKeep, kKeep);
    elPidResult = static_cast<int32_t>(elPid.Output(1) & 0xFFFFFFFFu);
    // Scales the raw reading from 0-4095 to 0-200 in whole numbers: 2048 gives 100.
    elTensionScaled = elTension.load() * kTensionScale / kTensionRaw;
}

void MovingRoll::Execute() {
    MediaFeedBlock& media = plotter_.mediaFeed;
    // The order matters: the key selection, the inputs and the motor's state are brought up to
    // date before the up/down logic and the modes use them.
    SelectIntroduction();
    Supervise();
    MirrorMotor();
    LogChanges();
    upDown.Cycle(plotter_, rollMotor_.get(), *this);
    const int request = static_cast<int>(media.pressureRollRequest);
    const int output = upDown.rollDownOutput.load();
    // The indicator is 0 without a request, 1 while the output still differs from the request and
    // 3 once they agree.
    media.rollIndicator = request == 0 ? 0 : request == output ? 3 : 1;
    ElAndSelvedge();
    WatchRollUp();
    if (Belt() != nullptr) {
        // Computed before Modes, since SelectFollow may take it as the new constant. Worked
        // example: a reduction of 0.5, belt speed 100, Kspeed 2 and return speed 60 give 0.5 * 200
        // - 60 = 40.
        compSpeed = ToInt(parm::Value("Motion.PressureRoll.AccDecReduction") *
                              (BeltSpeed() * parm::Value("Motion.PressureRoll.Kspeed")) -
                          ReturnSpeed());
        Modes();
    }
    AfterModes();
    plotter_.movingRollPosition = Position();
    PublishMonitorValues();
}

void MovingRoll::PublishMonitorValues() {
    std::array<int32_t, 5> comp{};
    std::array<int32_t, 2> el{};
    QueryValues("CompSpeedParms", comp.data(), int(comp.size()));
    QueryValues("ELdata", el.data(), int(el.size()));
    // Each value is stored whole, but relaxed stores set no order between them, so a reader on
    // another thread may see values of two cycles side by side.
    for (size_t k = 0; k < comp.size(); ++k) compSpeedParms[k].store(comp[k], std::memory_order_relaxed);
    for (size_t k = 0; k < el.size(); ++k) elData[k].store(el[k], std::memory_order_relaxed);
}

// ---- Set-up ----

MovingRoll* SetupMovingRoll(PLOTTER& plotter, MovingRollHost& host) {
    // Call this after the belt's axis driver has been set in the plotter, because the constructor
    // connects the function blocks to it.
    MovingRoll::Options options;
    options.debugAuto = ZRFapp::Instance != nullptr && ZRFapp::Instance->debugAuto;
    auto* unit = new MovingRoll("MovingRoll", 20712, plotter, host, options);
    plotter.movingRollDrv = plotter.AddDriver(unit);
    plotter.movingRollAxisIndex = 0;
    // Execute writes the position to this same variable in every cycle, so the bound axis value
    // follows the motor.
    unit->BindAxisValue(0, &plotter.movingRollPosition);
    return unit;
}
