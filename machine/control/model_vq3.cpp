/*
 * Creates the enabled drives of this machine model, binds their inputs and outputs to the
 * plotter's shared records and registers the cyclic callbacks that work on those records. The
 * wiper, the dryer and the two media rolls each advance by a small step per call, so waiting is
 * done with states and timers, not by blocking. The stored roll directions link the roll logic: 0
 * means unknown, jogging a roll by its buttons learns the sign, and the dancer and media-end
 * checks set it back to 0. The mode change, the machine flags and the belt stop all depend on
 * these values.
 */
#include "machine/control/model_vq3.h"

#include <algorithm>
#include <memory>
#include <string>

#include "devices/atv312/atv312.h"
#include "devices/lxm32/lxm32.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/control/error_sink.h"
#include "machine/control/machine_control.h"
#include "machine/control/machine_devices.h"
#include "machine/model/io_ids.h"
#include "machine/model/plotter.h"
#include "machine/parms/machine_parameters.h"
#include "machine/units/axis_motions.h"

namespace {

namespace id {
constexpr int32_t kBeltMotorLocation = 1005;  // "Motion.Belt.VQ3MotorLocation": 0 left, 1 right
}  // namespace id

constexpr int kXNode = 11, kYNode = 12, kUnwinderNode = 14, kWinderNode = 15;
constexpr int32_t kXRamp = 20000;
constexpr int32_t kYRamp = 24000;
constexpr uint16_t kMotionEndedBit = 0x4000;  // of the Lexium's status word

constexpr int64_t kWiperHomeOutMs = 2000, kWiperHomeInMs = 10000, kWiperSettleMs = 100, kJogEndMs = 250;
constexpr int64_t kManualMs = 2000, kManualSettleMs = 200;
constexpr int64_t kWinderDancerMs = 15000, kUnwinderDancerMs = 3000;
constexpr int64_t kSlowLimitMs = 1000, kFastLimitMs = 800;
// Jog speeds of the two rolls: slow for a time-limited jog with the direction unknown, medium
// while the direction is being learned, full once it is known or the dancer has responded.
constexpr int32_t kSlowSpeed = 200, kLearnSpeed = 1000, kRunSpeed = 2000;
constexpr int64_t kDryerPeriodStepMs = 300;  // a percent of the 30-second relay period
constexpr double kMediaEndMillimetres = 80.0;
constexpr double kSensorMinimum = 2.0;  // degrees: below, the sensor is missing
constexpr double kHysteresis = 0.4, kTrend = 0.2;

// Position and power are bound per axis, but the halt command is one plotter-wide variable, so a
// single write to it reaches both Lexium drives.
void ConfigureLexium(ZRFdrv& drive, PLOTTER& plotter, Word32& position, Byte& power) {
    drive.BindAxisValue(0, &position);
    drive.BindCommand(0, "Power", &power);
    drive.BindCommand(0, "Halt", &plotter.haltCommand);
}

LXM32* CreateLexium(PLOTTER& plotter, const char* name, int node) {
    const std::string spec = "ixxat_can:" + std::to_string(node);
    auto drive = std::make_unique<LXM32>(plotter.manager(), name, node, spec.c_str(), lxm32::kLXM32i,
                                         "EnableAnticipation");
    // The release hands ownership to the plotter. Callers keep the returned pointer only as a
    // reference and must not delete it.
    return static_cast<LXM32*>(plotter.AddDriver(drive.release()));
}

ATV312* CreateInverter(PLOTTER& plotter, const char* name, int node, const char* configFile) {
    const std::string spec = "ixxat_can:" + std::to_string(node);
    auto inverter = std::make_unique<ATV312>(plotter.manager(), name, node, spec.c_str());
    auto* added = static_cast<ATV312*>(plotter.AddDriver(inverter.release()));
    added->SetConfigText("ConfigFile", configFile);
    return added;
}

void Input(ZRFdrv& drive, int index, std::atomic<uint8_t>* variable, const char* name) {
    drive.MapDigitalInput(0, index, variable);
    drive.RenameIO(("D.IN:" + std::to_string(index)).c_str(), name);
}

void Relay(ZRFdrv& drive, int index, std::atomic<uint8_t>* variable, const char* name) {
    drive.MapDigitalOutput(0, index, variable);
    drive.RenameIO(("Relay:" + std::to_string(index)).c_str(), name);
}

void SetupX(PLOTTER& plotter) {
    LXM32* x = CreateLexium(plotter, "Xaxis", kXNode);
    plotter.xAxisDrv = x;
    plotter.xAxisIndex = 0;
    ConfigureLexium(*x, plotter, plotter.xAxis.position, plotter.xAxis.power);
    x->BindStatus(0, "Home", plotter.xAxis.home.Ptr());
    x->SetConfigText("ConfigFile", "DeviceConfigs/VQ3-X-01.ccr");
    x->SetConfig("EncoderScaling", 1000, 8078740);
    ZRFaxis& a = x->axes[0];
    axis_motions::SetJogRamp(a, {1800, 4000});
    axis_motions::SetHoming(a, 150, 350, {1800, 6000});
    axis_motions::SetMoveRamp(a, {kXRamp, kXRamp});
    a.custom[kLxmMaxSpeed] = 150;
    a.positionRefreshMs = 250;
    a.keepPowered = 1;
    // These repeat the move ramp given to the drive above, so change both together.
    plotter.xAxis.acceleration = kXRamp;
    plotter.xAxis.deceleration = kXRamp;
}

void SetupY(PLOTTER& plotter) {
    LXM32* y = CreateLexium(plotter, "Yaxis", kYNode);
    plotter.yAxisDrv = y;
    plotter.yAxisIndex = 0;
    ConfigureLexium(*y, plotter, plotter.yAxis.position, plotter.yAxis.power);
    y->SetConfigText("ConfigFile", parm::Int(id::kBeltMotorLocation) == 0 ? "DeviceConfigs/VQ3-YL-01.ccr"
                                                                          : "DeviceConfigs/VQ3-YR-01.ccr");
    y->SetConfig("EncoderScaling", 1, 32768);
    y->SetConfig("AllowAbsolutePositioningWithoutHome", 0, 0);
    ZRFaxis& a = y->axes[0];
    axis_motions::SetJogRamp(a, {1800, 8000});
    axis_motions::SetMoveRamp(a, {kYRamp, kYRamp});
    // The speed limits are 10 % and 50 % of the configured range. Multiplying before dividing
    // keeps the integer result exact to the unit: a range of 3000 gives 300 and 1500.
    const int32_t range = parm::Int(parm::kBeltMaxSpeedRange);
    a.custom[kLxmMinSpeed] = range * 10 / 100;
    a.custom[kLxmMaxSpeed] = range * 50 / 100;
    a.positionRefreshMs = 500;
    a.keepPowered = 1;
}

// The unwinder's inverter also carries signals that have nothing to do with the roll: the thermal
// switch, two operator buttons, the dryer and the vacuum plate. With the unwinder disabled, none
// of these are mapped here.
void SetupUnwinder(PLOTTER& plotter) {
    ATV312* u = CreateInverter(plotter, "Unwinder", kUnwinderNode, "DeviceConfigs/VQ3-U-02.ccr");
    plotter.unwinderDrv = u;
    RollRecord& roll = plotter.rolls[PLOTTER::kUnwinder];
    RequestBlock& requests = plotter.requests;
    Input(*u, 1, roll.dancerSwitch.Ptr(), "Ballerino");
    Input(*u, 2, &roll.jogReverse, "Jog rev button");
    Input(*u, 3, &roll.jogForward, "Jog fwd button");
    Input(*u, 4, requests.dryerInputs[0].Ptr(), "Thermal switch");
    Input(*u, 5, &requests.operatorButtons[0], "Media fwd button");
    Input(*u, 6, &requests.operatorButtons[1], "Pause button");
    DryerLink& dryer = plotter.dryerLink;
    // The wiring is chosen once, at setup, while the dryer cycle reads the option each time it
    // runs. A changed option therefore does not move the output to the other terminal until the
    // setup runs again. The analog output is only given 0 or 1 by the cycle, so it acts as a
    // switch.
    if (parm::Int(parm::kEnableDryer) == Vq3Cycles::kDryerAnalog) {
        u->MapAnalogOutput(0, 1, dryer.output.Ptr());
        u->RenameIO("A.OUT:1", "Dryer");
        dryer.output.SetScale(0, 0, 1, 10000);
    } else {
        Relay(*u, 1, dryer.heater.Ptr(), "Dryer");
    }
    Relay(*u, 2, &requests.vacuum, "Vacuum plate");
    u->MapAnalogInput(0, 1, dryer.input.Ptr());
    u->RenameIO("A.IN:1", "Dryer temp.");
    dryer.input.SetScale(0, 0, 10000, 100);
}

void SetupWinder(PLOTTER& plotter) {
    ATV312* w = CreateInverter(plotter, "Winder+Wiper", kWinderNode, "DeviceConfigs/VQ3-W+Wp-01.ccr");
    plotter.winderDrv = w;
    RollRecord& roll = plotter.rolls[PLOTTER::kWinder];
    Input(*w, 1, roll.dancerSwitch.Ptr(), "Ballerino");
    Input(*w, 2, &roll.jogReverse, "Jog rev button");
    Input(*w, 3, &roll.jogForward, "Jog fwd button");
    // The wiper has no node of its own. Its three inputs and two relays sit on the winder's
    // inverter and are reached through this second driver pointer, so the wiper is available only
    // when the winder is enabled.
    ZRFdrv* wiper = ZRFauto::RefDriver(w);
    plotter.wiperDrv = wiper;
    WiperIo& io = plotter.wiperIo;
    Input(*wiper, 4, io.home.Ptr(), "Wiper down");
    Input(*wiper, 5, io.waterTank.Ptr(), "Water tank low");
    Input(*wiper, 6, io.wasteTank.Ptr(), "Waste tank full");
    Relay(*wiper, 1, io.motor.Ptr(), "Wiper jog");
    Relay(*wiper, 2, io.waterPump.Ptr(), "Wiper water");
}

}  // namespace

// Each device is set up only if its parameter enables it, and the callbacks are added after the
// drives they use. The pointers of disabled drives are not set here, which is why the cycles check
// for a missing drive or are not registered at all.
void PLOTTER::SetupModelVQ3(MachineControl& control) {
    directCan = 1;
    MachineDevices& devices = control.Devices();
    if (parm::Enabled(parm::kEnablePmuIss)) devices.SetupInkSupply(nullptr, false);
    if (parm::Enabled(parm::kEnableCarriage)) {
        devices.SetupCarriage(true);
        // The machine's emergency stop takes the power of the carriage board's motor driver: the board's
        // power-missing bit is the machine's emergency.
        carriageDrv->BindStatus(0, "Emergency", &haltInput);
    }
    if (parm::Enabled(parm::kEnableX)) SetupX(*this);
    if (parm::Enabled(parm::kEnableY)) SetupY(*this);
    if (parm::Enabled(parm::kEnableUnwinder)) SetupUnwinder(*this);
    Vq3Cycles& cycles = control.Vq3();
    if (parm::Enabled(parm::kEnableWinder)) {
        SetupWinder(*this);
        AddCycleCallback(Vq3Cycles::WiperCycleVQ3, &cycles);
    }
    AddCycleCallback(Vq3Cycles::DryerCycleVQ3, &cycles);
    // The mode change and the button handling dereference both inverters without a check, so this
    // cycle may run only when both exist.
    if (winderDrv != nullptr && unwinderDrv != nullptr)
        AddCycleCallback(Vq3Cycles::WinderUnwinderCycleVQ3, &cycles);
}

// ---- The callbacks ----

Vq3Cycles::Vq3Cycles(MachineControl& control) : control_(control), plotter_(control.Plotter()) {}

// Looks the parameters up once and keeps their addresses. The belt resolution is assigned last and
// serves as the mark that all four are found, so a parameter added here must go before it. Every
// cycle that uses these pointers has to call this first.
void Vq3Cycles::FindParameters() {
    if (beltResolution_ != nullptr) return;
    winderDirection_ = &ZRFparm::Find("NVram.WinderRollDirection");
    unwinderDirection_ = &ZRFparm::Find("NVram.UnwinderRollDirection");
    enableDryer_ = &ZRFparm::Find("Options.EnableDryer");
    beltResolution_ = &ZRFparm::Find("Motion.Belt.EncoderResolution");
}

// These adapt member functions to plain callbacks. The object they work on is the pointer passed
// to AddCycleCallback at setup.
const CycleCallback Vq3Cycles::WiperCycleVQ3 = MemberCycle<&Vq3Cycles::Wiper>;
const CycleCallback Vq3Cycles::DryerCycleVQ3 = MemberCycle<&Vq3Cycles::Dryer>;
const CycleCallback Vq3Cycles::WinderUnwinderCycleVQ3 = MemberCycle<&Vq3Cycles::WinderUnwinder>;

// ---- Wiper ----

void Vq3Cycles::Wiper() {
    OperatorWiperBlock& request = plotter_.wiper;
    WiperIo& io = plotter_.wiperIo;
    const bool home = io.home;
    switch (wiper_) {
        // A requested move runs from idle through leaving the home switch, returning to it and a
        // short settling time, back to idle. The request stays set until the move has ended and is
        // then cleared here.
        case kWiperIdle:
            if (request.WiperMoveRequest != 0) {
                io.motor = true;
                wiper_ = kWaitHomeOut;
                wiperB_.Clear();
            } else if (io.motor != motorLatch_) {
                // The latch follows a motor relay that was switched from outside this cycle. When
                // such a jog ends, the wiper rests for 250 ms in its own state, and a move request
                // made meanwhile is served only afterwards.
                motorLatch_ = io.motor;
                if (!motorLatch_) {  // a manual jog ended
                    wiperA_.Clear();
                    wiper_ = kJogEnd;
                }
            }
            break;
        case kWaitHomeOut:
            // A wiper that is already away from home passes on at once. One that still holds the
            // switch after 2 seconds has its motor stopped, and the move ends without a full
            // stroke.
            if (!home) {
                wiper_ = kWaitHomeIn;
                wiperB_.Clear();
            } else if (wiperB_(kWiperHomeOutMs)) {
                io.motor = false;
                wiper_ = kMoveEnd;
                wiperA_.Clear();
            }
            break;
        case kWaitHomeIn:
            // Arrival and the 10-second limit end the stroke in the same way. The difference shows
            // only in the position check after settling.
            if (home || wiperB_(kWiperHomeInMs)) {
                io.motor = false;
                wiper_ = kMoveEnd;
                wiperA_.Clear();
            }
            break;
        case kMoveEnd:
            if (wiperA_(kWiperSettleMs)) {
                // A move that failed is only logged. The event is set and the request cleared all
                // the same, so whoever waits learns that the move is over, not that it succeeded.
                if (!home) log_("Wiper out of position!");
                wiper_ = kWiperIdle;
                plotter_.wiperReadyEvent->set();
                request.WiperMoveRequest = 0;
            }
            break;
        case kJogEnd:
            if (wiperA_(kJogEndMs)) wiper_ = kWiperIdle;
            break;
        default:
            wiper_ = kWiperIdle;
            break;
    }
}

// ---- Dryer ----

bool Vq3Cycles::DryerOutput() const {
    return enableDryer_->Value() == kDryerAnalog ? output_ : static_cast<bool>(plotter_.dryerLink.heater);
}

void Vq3Cycles::SetDryerOutput(bool on) {
    // In analog mode the state is also kept in output_, because the temperature control decides
    // its next switching from it. In relay mode the relay variable itself holds the state.
    if (enableDryer_->Value() == kDryerAnalog) {
        output_ = on;
        plotter_.dryerLink.output.SetValue(on ? 1 : 0);
    } else {
        plotter_.dryerLink.heater = on;
    }
}

void Vq3Cycles::Dryer() {
    FindParameters();
    const bool thermal = plotter_.requests.dryerInputs[0];
    // Only the rising edge raises the error, so a switch that stays open or closed for long
    // reports once. The output is switched off in each cycle in which the input is set.
    if (thermal && !thermalBefore_ && ZRFapp::Instance != nullptr)
        ZRFapp::Instance->RaiseError(kErrDryer, kSubThermalSwitch);
    thermalBefore_ = thermal;
    if (thermal) {
        enableLatch_ = false;
        SetDryerOutput(false);
    }
    const bool request = plotter_.requests.dryer != 0;
    if (enableDryer_->Value() == kDryerAnalog)
        AnalogDryer(plotter_.dryerLink.input.Value(), request);
    else
        RelayDryer(request);
    // This must follow the control call, because AnalogDryer recognises a new or withdrawn request
    // by comparing it with the previous cycle's value.
    requestBefore_ = request;
    HeaterTimeout();
}

void Vq3Cycles::AnalogDryer(double temperature, bool request) {
    const int32_t set = plotter_.unitSettings.dryerTemperature;
    // A changed request or set point restarts the control: the heater follows the request at once,
    // without waiting for the temperature to fall, and the peak and trough are reset so that the
    // next reading replaces both.
    if (request != requestBefore_ || set != setTemperature_) {
        output_ = request;
        peak_ = 0;
        trough_ = 100.0;
        setTemperature_ = set;
    }
    // A missing sensor reads near zero, which would otherwise look like a cold dryer and keep the
    // heater on. The output goes off, and the error is raised once until a plausible reading
    // returns.
    if (temperature < kSensorMinimum) {
        if (!sensorFault_ && ZRFapp::Instance != nullptr)
            ZRFapp::Instance->RaiseError(kErrDryer, kSubTemperatureSensor);
        sensorFault_ = true;
        output_ = false;
    } else {
        sensorFault_ = false;
    }
    if (!request) {
        output_ = false;
    } else if (!sensorFault_) {
        peak_ = std::max(peak_, temperature);
        trough_ = std::min(trough_, temperature);
        // Switching follows the trend, not just the set point. With a set point of 50 and the
        // heater off, a peak of 50.5 followed by 50.25 has fallen by 0.25 and lies below 50.4, so
        // the heater goes on. With it on, a rise from 49.3 to 49.65 exceeds 0.2 and lies above
        // 49.6, so it goes off before the set point is reached.
        if (peak_ - temperature > kTrend && !output_ && temperature < set + kHysteresis) {
            output_ = true;
            log_("Dryer ON %.2f°)", temperature);
            peak_ = 0;
            trough_ = 100.0;
        } else if (temperature - trough_ > kTrend && output_ && temperature > set - kHysteresis) {
            output_ = false;
            log_("Dryer OFF %.2f°", temperature);
            peak_ = 0;
            trough_ = 100.0;
        }
    }
    plotter_.dryerLink.output.SetValue(output_ ? 1 : 0);
}

// Heats by switching the relay within a 30-second period. A cleared enableLatch_ prevents the next
// pulse; it is set again when the request is withdrawn or, in HeaterTimeout, while the belt is
// moving.
void Vq3Cycles::RelayDryer(bool request) {
    ZRFdo& relay = plotter_.dryerLink.heater;
    if (!request) {
        relay = false;
        enableLatch_ = true;
        return;
    }
    const int64_t power = std::clamp<int64_t>(plotter_.unitSettings.dryerPower, 0, 100);
    // 0 % keeps the relay off and 100 % on: no one-cycle pulse at the end of a period.
    if (relay) {
        // The on time is the power share of the period: 40 % gives 40 x 300 = 12000 ms on and 60 x
        // 300 = 18000 ms off.
        if (power < 100 && pulse_(power * kDryerPeriodStepMs)) relay = false;
    } else if (pulse_((100 - power) * kDryerPeriodStepMs)) {
        relay = enableLatch_ && power > 0;
    }
}

void Vq3Cycles::HeaterTimeout() {
    auto* belt = dynamic_cast<LXM32*>(plotter_.yAxisDrv);
    const int64_t timeout = plotter_.unitSettings.heatersTimeout[0];
    // Only a belt at rest counts towards the timeout. Without a Lexium belt drive the belt is
    // treated as moving, so the timeout does not act. The setting is in seconds, and 0 turns the
    // timeout off.
    if (belt == nullptr || (belt->StatusWord() & kMotionEndedBit) == 0) {
        heaters_.Clear();
        enableLatch_ = true;
        return;
    }
    if (timeout != 0 && heaters_(timeout * 1000)) {
        enableLatch_ = false;
        SetDryerOutput(false);
    }
}

// ---- Winder and unwinder ----

void Vq3Cycles::WinderUnwinder() {
    // The order matters. The mode change comes before the button handling because it presses the
    // unwinder's jog buttons by software. The dancer and media-end checks come before the flags,
    // so a direction they forget shows in the flags in the same cycle, while a newly learned one
    // shows in the next.
    FindParameters();
    ForgetDirectionsAtStart();
    OperatingMode();
    PanelButtonsVQ3();
    const int32_t job = control_.JobState();
    const int32_t flags = control_.peers.jobFlags ? control_.peers.jobFlags() : 0;
    if (job == JOB_IDLE || flags != 0)
        WatchDancers();
    else
        WatchMediaEnd();
    UpdateFlags();
    StopBeltAtDancers();
    WinderKeyboard();
    UnwinderKeyboard();
}

void Vq3Cycles::ForgetDirectionsAtStart() {
    // A stored direction is kept over a restart only if the dancers agree with it: the unwinder's
    // switch must be on and the winder's off. Otherwise it has to be learned again.
    if (!firstCall_) return;
    firstCall_ = false;
    if (!plotter_.rolls[PLOTTER::kUnwinder].dancerSwitch) unwinderDirection_->SetValue(0, false);
    if (plotter_.rolls[PLOTTER::kWinder].dancerSwitch) winderDirection_->SetValue(0, false);
}

bool Vq3Cycles::InverterStill(ZRFdrv* drive) const {
    const auto* inverter = dynamic_cast<const ATV312*>(drive);
    // A drive that is missing or of another type counts as still, so the mode change does not wait
    // for it.
    return inverter == nullptr || inverter->ActualSpeed() == 0;
}

void Vq3Cycles::JogInverter(ZRFdrv* drive, bool on, int32_t speed) {
    if (drive == nullptr) return;
    // The speed is written only for a start, so a stop leaves the last one in place. The caller
    // sets the direction beforehand, and may call again during a jog to change the speed.
    if (on) drive->axes[0].jogSpeed = speed;
    drive->Jog(0, on, kKeep, kKeep, kKeep, kKeep);
}

namespace {

int32_t DirectionSpeed(double direction) {
    if (direction == 0) return 0;
    return direction < 0 ? -kRunSpeed : kRunSpeed;
}

}  // namespace

void Vq3Cycles::OperatingMode() {
    ZRFdrv* winder = plotter_.winderDrv;
    ZRFdrv* unwinder = plotter_.unwinderDrv;
    RollRecord& unwinderRoll = plotter_.rolls[PLOTTER::kUnwinder];
    const uint8_t autoMode = plotter_.rolls[PLOTTER::kWinder].autoMode;
    const bool still = InverterStill(winder) && InverterStill(unwinder);
    // Carries out a change of the winder's auto mode and reports its end through the command's
    // event. The mode is compared only in the idle state, so a change made during a sequence is
    // picked up after that sequence has finished.
    switch (mode_) {
        case kModeIdle:
            if (autoMode != autoSeen_) {
                autoSeen_ = autoMode;
                mode_ = autoMode != 0 ? kEnterAuto : kEnterManual;
                modeTimer_.Clear();
            }
            break;
        case kEnterAuto:
            winder->axes[0].jogSpeed = DirectionSpeed(winderDirection_->Value());
            winder->SetConfig("Terminal Control", 1, 0);
            unwinder->axes[0].jogSpeed = DirectionSpeed(unwinderDirection_->Value());
            unwinder->SetConfig("Terminal Control", 1, 0);
            mode_ = kWaitAuto;
            break;
        case kWaitAuto:
            if (still) mode_ = kOpModeChanged;
            break;
        case kEnterManual:
            // Terminal control is taken away once both inverters stand still, or after 2 seconds
            // if they do not.
            if (modeTimer_(kManualMs) || still) {
                winder->SetConfig("Terminal Control", 0, 0);
                unwinder->SetConfig("Terminal Control", 0, 0);
                mode_ = kWaitManual;
                modeTimer_.Clear();
            }
            break;
        case kWaitManual:
            if (modeTimer_(kManualSettleMs)) mode_ = kMoving;
            break;
        case kMoving: {
            const double direction = unwinderDirection_->Value();
            // Back in manual mode, the unwinder is turned until its dancer switch comes on, by
            // setting the jog buttons that UnwinderKeyboard reads. A negative direction presses
            // forward, matching the sign that function learns. With the direction unknown nothing
            // is moved and the change ends at once.
            if (unwinderRoll.dancerSwitch || direction == 0) {
                unwinderRoll.jogForward = 0;
                unwinderRoll.jogReverse = 0;
                mode_ = kOpModeChanged;
            } else {
                unwinderRoll.jogForward = direction < 0 ? 1 : 0;
                unwinderRoll.jogReverse = direction > 0 ? 1 : 0;
            }
            break;
        }
        case kOpModeChanged:
            // There may be no event to set, in which case the sequence simply returns to idle.
            if (const std::shared_ptr<os::Event> done = control_.Executor().Event(CMD_UW_SETOPMODE))
                done->set();
            mode_ = kModeIdle;
            break;
        default:
            break;
    }
}

void Vq3Cycles::PanelButtonsVQ3() {
    const bool booting = control_.peers.machineStatus && control_.peers.machineStatus() == ST_BOOTING;
    const bool mediaForward = plotter_.requests.operatorButtons[0] != 0;
    const bool pause = plotter_.requests.operatorButtons[1] != 0;
    if (!booting) {
        // Commands go out on the press only, and the media button counts only outside remote mode.
        if (!control_.IsRemoteMode() && mediaForward && !mediaForwardBefore_)
            ZRFapp::PostCommand(panel_code::kMediaFeedForward, 1);
        if (pause != pauseBefore_ && pause) ZRFapp::PostCommand(panel_code::kPause, pause ? 1 : 0);
    }
    // The states are remembered during boot as well, so a button held down through the boot does
    // not count as a new press afterwards.
    mediaForwardBefore_ = mediaForward;
    pauseBefore_ = pause;
}

void Vq3Cycles::WatchDancers() {
    // In auto mode no direction is forgotten, and clearing the timers keeps time from before from
    // counting once manual mode returns.
    if (plotter_.rolls[PLOTTER::kWinder].autoMode != 0) {
        winderTimer_.Clear();
        unwinderTimer_.Clear();
        return;
    }
    const uint8_t winder = plotter_.rolls[PLOTTER::kWinder].dancerSwitch ? 1 : 0;
    // The switch going off is accepted at once. The switch being on is acted on only after the
    // 15-second timer, and recording it as seen makes the direction be forgotten once per change.
    if (winder != winderDancerSeen_) {
        if (winder == 0) {
            winderDancerSeen_ = 0;
            winderTimer_.Clear();
        } else if (winderTimer_(kWinderDancerMs)) {
            winderDirection_->SetValue(0, false);
            winderDancerSeen_ = 1;
        }
    }
    const uint8_t unwinder = plotter_.rolls[PLOTTER::kUnwinder].dancerSwitch ? 1 : 0;
    // Here the meaning is reversed: the switch going off is what makes the direction unknown. The
    // timer restarts whenever the switch is back in its known state, so separate short drops do
    // not add up to the 3 seconds.
    if (unwinder == unwinderDancerSeen_) {
        unwinderTimer_.Clear();
    } else if (unwinder == 1) {
        unwinderDancerSeen_ = 1;
        unwinderTimer_.Clear();
    } else if (unwinderTimer_(kUnwinderDancerMs)) {
        unwinderDirection_->SetValue(0, false);
        unwinderDancerSeen_ = 0;
    }
}

void Vq3Cycles::WatchMediaEnd() {
    const int32_t y = plotter_.yAxis.position;
    if (plotter_.rolls[PLOTTER::kUnwinder].dancerSwitch) {
        // While the dancer switch is on, the reference moves along with the belt, so the distance
        // is counted from where the switch went off.
        mediaEndReference_ = y;
        return;
    }
    // Backward travel lowers the reference, so the limit applies to forward travel from the lowest
    // point reached.
    mediaEndReference_ = std::min(mediaEndReference_, y);
    // At 1000 counts per inch, 80 mm is 80 x 1000 / 25.4 = 3149 counts, with the fraction cut off.
    const auto limit = static_cast<int32_t>(kMediaEndMillimetres * beltResolution_->Value() / 25.4);
    if (int64_t{y} - mediaEndReference_ > limit && control_.IsRemoteMode()) {
        log_("EnterLocalMode due to media end");
        control_.machineFlags.fetch_or(kFlagMediaEnd);
        control_.EnterLocalMode(false);
        unwinderDirection_->SetValue(0, false);
        if (control_.peers.abortJob) control_.peers.abortJob();
    }
}

void Vq3Cycles::UpdateFlags() {
    // Each flag goes into exactly one of the two masks: set while its direction is unknown,
    // cleared otherwise. The or and the and touch only these bits, so flags that others keep in
    // the same word survive.
    uint32_t set = 0, clear = 0;
    (unwinderDirection_->Value() == 0 ? set : clear) |= kFlagUnwinderDirection;
    (plotter_.winderDrv != nullptr && winderDirection_->Value() == 0 ? set : clear) |= kFlagWinderDirection;
    control_.machineFlags.fetch_or(set);
    control_.machineFlags.fetch_and(~clear);
}

void Vq3Cycles::StopBeltAtDancers() {
    ZRFdrv* belt = plotter_.yAxisDrv;
    if (belt == nullptr || !belt->IsJogging(0)) return;
    const bool forward = belt->axes[0].jogDirection == 1;
    const bool winderDancer = plotter_.rolls[PLOTTER::kWinder].dancerSwitch;
    const bool unwinderDancer = plotter_.rolls[PLOTTER::kUnwinder].dancerSwitch;
    // A backward jog needs the winder's dancer switch on. A forward jog is stopped only if the
    // unwinder's switch is on while its direction is unknown, since the roll then cannot be turned
    // the right way.
    if ((!forward && !winderDancer) || (forward && unwinderDancer && unwinderDirection_->Value() == 0)) {
        belt->Jog(0, false, kKeep, kKeep, kKeep, kKeep);
        ZRFapp::PostCommand(panel_code::kMediaFeedStop, 0);
    }
}

void Vq3Cycles::WinderKeyboard() {
    ZRFdrv* winder = plotter_.winderDrv;
    RollRecord& roll = plotter_.rolls[PLOTTER::kWinder];
    const bool forward = roll.jogForward != 0, reverse = roll.jogReverse != 0;
    const bool button = forward || reverse;
    const bool dancer = roll.dancerSwitch;
    // Runs the winder while one of its buttons is held; forward wins if both are pressed. In this
    // sequence learning_ means that the jog is to stop as soon as the dancer switch goes off.
    switch (winderKeys_) {
        case kKeyIdle: {
            if (roll.autoMode != 0 || !button) break;
            winder->axes[0].jogDirection = forward ? 1 : 0;
            learning_ = true;
            int32_t speed = kRunSpeed;
            const double direction = winderDirection_->Value();
            if (direction == 0) {
                // With the direction unknown, a switch that is on allows learning at medium speed.
                // If it is already off, there is no change to learn from, so the jog is slow and
                // limited to a second.
                speed = dancer ? kLearnSpeed : kSlowSpeed;
                winderKeys_ = dancer ? kKeyRun : kKeySlow;
                if (!dancer) learning_ = false;
            } else {
                winderKeys_ = kKeyRun;
                // A jog against the known direction must not stop at the dancer, or the roll could
                // not be turned back while the switch is off.
                if ((direction == -1 && forward) || (direction == 1 && reverse)) learning_ = false;
            }
            JogInverter(winder, true, speed);
            keyTimer_.Clear();
            break;
        }
        case kKeySlow:
            if (dancer) {
                // The dancer has responded, so the turn is harmless to continue at full speed
                // until the button is released.
                JogInverter(winder, true, kRunSpeed);
                winderKeys_ = kKeyRun;
            } else if (!button) {
                JogInverter(winder, false);
                winderKeys_ = kKeyEnd;
            } else if (keyTimer_(kSlowLimitMs)) {
                JogInverter(winder, false);
                winderKeys_ = kKeyWaitRelease;
                log_("=== WINDER CRITICAL STOP!!");
            }
            break;
        case kKeyRun:
            if (!dancer && learning_) {
                JogInverter(winder, false);
                // The switch going off shows which way this roll winds: forward is stored as 1 and
                // reverse as -1. The button must then be released before another jog.
                const int learned = forward ? 1 : -1;
                winderDirection_->SetValue(learned, false);
                log_("=== WINDER DIRECTION CONFIRMED = %d", learned);
                winderKeys_ = kKeyWaitRelease;
            } else if (!button) {
                JogInverter(winder, false);
                winderKeys_ = kKeyEnd;
            }
            break;
        case kKeyWaitRelease:
            if (!button) winderKeys_ = kKeyEnd;
            break;
        case kKeyEnd:
            // A new press is accepted only after the drive has finished stopping.
            if (!winder->IsBusy(0)) winderKeys_ = kKeyIdle;
            break;
        default:
            break;
    }
}

void Vq3Cycles::UnwinderKeyboard() {
    ZRFdrv* unwinder = plotter_.unwinderDrv;
    RollRecord& roll = plotter_.rolls[PLOTTER::kUnwinder];
    const bool forward = roll.jogForward != 0, reverse = roll.jogReverse != 0;
    const bool button = forward || reverse;
    const bool dancer = roll.dancerSwitch;
    // Mirrors the winder's sequence with the dancer the other way round: here the switch coming on
    // is what reveals the direction.
    switch (unwinderKeys_) {
        case kKeyIdle: {
            if (roll.autoMode != 0 || !button) break;
            unwinder->axes[0].jogDirection = forward ? 1 : 0;
            unwinderKeys_ = kKeyRun;
            // With a known direction and the switch already on, only a jog against that direction
            // is started. The state still becomes kKeyRun, so the button has to be released or the
            // fast limit reached before the next attempt.
            const double direction = unwinderDirection_->Value();
            if (direction == 0) {
                unwinderKeys_ = dancer ? kKeySlow : kKeyRun;
                JogInverter(unwinder, true, dancer ? kSlowSpeed : kLearnSpeed);
            } else if (!dancer || (forward && direction > 0) || (reverse && direction < 0)) {
                JogInverter(unwinder, true, kRunSpeed);
            }
            dancerAtStart_ = dancer;
            keyTimer_.Clear();
            break;
        }
        case kKeySlow:
            if (!dancer) {
                JogInverter(unwinder, true, kRunSpeed);
                unwinderKeys_ = kKeyRun;
            } else if (!button) {
                JogInverter(unwinder, false);
                unwinderKeys_ = kKeyEnd;
            } else if (keyTimer_(kSlowLimitMs)) {
                JogInverter(unwinder, false);
                unwinderKeys_ = kKeyWaitRelease;
                log_("=== UNWINDER CRITICAL STOP!!");
            }
            break;
        case kKeyRun:
            if (!button) {
                JogInverter(unwinder, false);
                unwinderKeys_ = kKeyEnd;
            } else if (!dancerAtStart_ && dancer) {
                JogInverter(unwinder, false);
                // The signs are opposite to the winder's: forward is stored as -1 and reverse as
                // 1. OperatingMode relies on this when it presses the buttons.
                const int learned = forward ? -1 : 1;
                unwinderDirection_->SetValue(learned, false);
                log_("=== UnwinderRollDirection=%d", learned);
                unwinderKeys_ = kKeyWaitRelease;
            } else if (dancerAtStart_ && dancer && keyTimer_(kFastLimitMs)) {
                // A jog that began with the switch on and still has it on after 800 ms is stopped,
                // because the dancer did not respond.
                JogInverter(unwinder, false);
                unwinderKeys_ = kKeyWaitRelease;
                log_("=== UNWINDER FAST CRITICAL STOP!!");
            }
            break;
        case kKeyWaitRelease:
            if (!button) unwinderKeys_ = kKeyEnd;
            break;
        case kKeyEnd:
            if (!unwinder->IsBusy(0)) unwinderKeys_ = kKeyIdle;
            break;
        default:
            break;
    }
}
