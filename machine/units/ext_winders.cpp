/*
 * Drives the external unwinder and winder rolls so that each side's dancer stays near its set
 * point. One class serves both sides, told apart by a Side table. Each cycle it takes a snapshot
 * of buttons, dancer and roll direction, updates the machine flags, checks both ends of the dancer
 * range and steps a phase machine for manual jog and automatic mode. While printing, SpeedControl
 * sets the speed and the phase machine only stops and resumes the roll. The setup functions choose
 * by parameter between this control, a unit linked through a PLC and a mere status watch, and
 * register the matching callbacks.
 */
#include "machine/units/ext_winders.h"

#include <cmath>
#include <numbers>

#include "devices/base/zrf_drv.h"
#include "devices/lxm32/lxm32.h"
#include "devices/m221/schneider_plc.h"
#include "fieldbus/gateway/acc_dev_ktb.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/model/machine_states.h"
#include "machine/model/plotter.h"

namespace {

constexpr double kManualSpeed = 150.0;  // mm/s of a manual jog and of the way into automatic mode
constexpr double kRampSpeed = 500.0;    // mm/s whose drive speed is the ramp
constexpr double kAutoRampFactor = 1.6;
constexpr int64_t kControllerPeriodMs = 100;
constexpr int64_t kEnterAutoTimeoutMs = 5000;
// Each limit acts at one value and is re-armed at another, so a dancer swinging around it does not
// trigger repeatedly: the upper one acts from 90 and is released below 85, the lower one acts
// below 5 and is released above 7.
constexpr double kDancerMax = 90, kDancerMaxRelease = 85, kDancerMin = 5, kDancerMinRelease = 7;
// The dancer travel that proves a roll direction in WAIT_RELEASE; WaitAuto uses the same 3 as the
// distance from the set point that counts as reached.
constexpr double kLearnTravel = 3;
constexpr int32_t kWinderFirstJogSetPoint = 67;
constexpr int32_t kWinderDiameterHysteresis = 50;

int AutomatSource() {
    static const int source = RegisterLogSource(GetLog(), "Automat");
    return source;
}

template <typename... Args>
void Log(const char* format, Args... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"  // the caller's format, passed on
    LogPrintf(GetLog(), AutomatSource(), format, args...);
#pragma GCC diagnostic pop
}

bool Pressed(const Byte& b) {
    return b.load() != 0;
}

int32_t BeltSpeed(const PLOTTER& plotter) {
    return plotter.yAxisDrv != nullptr ? plotter.yAxisDrv->axes[0].reserved.load() : 0;
}

bool BeltJogging(const PLOTTER& plotter) {
    return plotter.yAxisDrv != nullptr && plotter.yAxisDrv->IsJogging(0);
}

void Halt(ZRFdrv* drive) {
    if (drive != nullptr) drive->SetAxisRequest(0);
}

}  // namespace

namespace extwind {

// Turns a web speed into a motor speed through the roll's circumference and gear ratio. With
// diameter 200 and ratio 28, one mm/s needs 28 * 60 / 628.3 = 2.674 rpm, so 150 mm/s gives 401 and
// the ramp, taken from 500 mm/s, is 1336. Both are cut towards zero.
bool ComputeRollRpm(double speedMmPerSecond, const RollRecord& roll, int32_t& speedRpm, int32_t& ramp) {
    const double diameter = roll.diameter.Value();
    // The negated comparison catches NaN together with zero and negative diameters. Speed and ramp
    // are then 0, so callers can pass them on without testing the result.
    if (!(diameter > 0) || !std::isfinite(diameter)) {
        speedRpm = 0;
        ramp = 0;
        return false;
    }
    const double turn = diameter * std::numbers::pi;
    const double perMm = roll.gearRatio * 60.0 / turn;
    speedRpm = static_cast<int32_t>(perMm * speedMmPerSecond);
    ramp = static_cast<int32_t>(kRampSpeed * perMm);
    return true;
}

double PercentOfTopSpeed(double speed, double topSpeed) {
    if (!(topSpeed != 0) || !std::isfinite(topSpeed)) return 0;
    return speed * 100.0 / topSpeed;
}

}  // namespace extwind

// Both tables are filled by position, so a new field in Side needs its value at the same place in
// each. A manager keeps only a pointer to its table, which must outlive it.
const ExtWinderManager::Side ExtWinderManager::kUnwinder{false,
                                                         "ZR Ex Unwinder mgr",
                                                         "ExtUnwinder Jog",
                                                         "ExtUnwinder Print",
                                                         "NVram.ExtUnwinderRollDirection",
                                                         "Motion.ExtUnwinder.TorqueTimeout",
                                                         "Motion.ExtUnwinder.",
                                                         PLOTTER::kExtUnwinder,
                                                         4,
                                                         extwind::kUnwinderNotReady,
                                                         extwind::kUnwinderFailure,
                                                         66,
                                                         30};
const ExtWinderManager::Side ExtWinderManager::kWinder{true,
                                                       "ZR Ex Winder mgr",
                                                       "ExtWinder Jog",
                                                       "ExtWinder Print",
                                                       "NVram.ExtWinderRollDirection",
                                                       "Motion.ExtWinder.TorqueTimeout",
                                                       "Motion.ExtWinder.",
                                                       PLOTTER::kExtWinder,
                                                       5,
                                                       extwind::kWinderNotReady,
                                                       extwind::kWinderFailure,
                                                       67,
                                                       65};

// The values of one cycle.
struct ExtWinderManager::Inputs {
    RollRecord& roll;
    ExternalDevice& device;
    ZRFdrv& drive;
    bool forward = false, reverse = false;
    double dancer = 0;
    // 1, -1 or, while not yet learned, 0. Jog times direction is negative for a jog that raises
    // the dancer and positive for one that lowers it; Step and EnterAuto both build on this.
    int32_t dir = 0;
    bool Released() const { return !forward && !reverse; }
    int32_t Jog() const { return (forward ? 1 : 0) - (reverse ? 1 : 0); }
};

ExtWinderManager::ExtWinderManager(const Side& side) : side_(&side) {
    periodTimer.Clear();
    enterAutoTimer.Clear();
    torqueTimer.Clear();
}

void ExtWinderManager::Setup(const Side& side) {
    side_ = &side;
    phase.SetStates(side.phaseName,
                    "IDLE, RUN, SEARCH T0, WAIT RELEASE, WAIT END, WAIT END 2, ENTER AUTO, "
                    "WAIT AUTO, AUTO, WAIT_TORQUE");
    jogPid.SetName(side.jogName);
    printPid.SetName(side.printName);
    setPoint = side.setPoint;
}

// Only the sign of the parameter counts: 5 gives 1, -5 gives -1, and 0 means that a manual jog
// still has to find the direction.
int32_t ExtWinderManager::Direction() const {
    const int value = static_cast<int>(ZRFparm::Find(side_->directionParameter));
    return value > 0 ? 1 : (value < 0 ? -1 : 0);
}

void ExtWinderManager::SetDirection(int32_t value) const {
    ZRFparm::Find(side_->directionParameter).SetValue(static_cast<int>(value));
}

// A jog at speed 0, not the end of the jog: the drive stays commanded until WAIT_TORQUE switches
// the jog off after its time-out.
void ExtWinderManager::Hold(ZRFdrv& drive) const {
    drive.Jog(0, true, kKeep, 0, kKeep, kKeep);
}

bool ExtWinderManager::SpeedFor(double mmPerSecond, const RollRecord& roll) {
    int32_t rpm = 0, rampNow = 0;
    const bool known = extwind::ComputeRollRpm(mmPerSecond, roll, rpm, rampNow);
    speed = rpm;
    ramp = rampNow;
    return known;
}

// The order of the steps matters: UpdateFlags may cancel the buttons and MediaEnd may clear the
// direction, and Step must see the snapshot after both. A side without a drive does nothing.
void ExtWinderManager::Cycle(PLOTTER& plotter, ExtWinderHost& host) {
    RollRecord& roll = plotter.rolls[static_cast<size_t>(side_->rollIndex)];
    if (roll.externalDrv == nullptr) return;
    Inputs in{roll, plotter.externalDevices[static_cast<size_t>(side_->deviceIndex)], *roll.externalDrv};
    in.forward = Pressed(roll.jogForward);
    in.reverse = Pressed(roll.jogReverse);
    in.dancer = roll.dancer.Value();
    in.dir = Direction();
    UpdateFlags(plotter, host, in);
    Limits(plotter, host, in);
    MediaEnd(plotter, host, in);
    Step(plotter, host, in);
}

void ExtWinderManager::UpdateFlags(PLOTTER& plotter, ExtWinderHost& host, Inputs& in) {
    std::atomic<uint32_t>& flags = host.MachineFlags();
    const bool fabric = host.FabricPresent();
    // A set kFault bit counts as ready here, as it does in ExtStatusCycle. The unwinder needs this
    // bit and a known direction, the winder the direction alone; without fabric neither is
    // reported as not ready.
    const bool ready = (in.device.flags.load() & ExternalDevice::kFault) != 0;
    SetFlagBits(flags, side_->notReadyBit,
                side_->winder ? fabric && in.dir == 0 : fabric && (!ready || in.dir == 0));

    in.device.filter.Set((in.device.flags.load() & ExternalDevice::kFailure) != 0);
    const bool failure = in.device.filter.Get();
    SetFlagBits(flags, side_->failureBit, failure);
    // A failure halts the X drive and also the winder's roll or, for the unwinder, the belt. A
    // pressed jog button holds this off, so the roll can still be jogged while the failure lasts.
    if (failure && in.Released()) {
        Halt(plotter.xAxisDrv);
        if (side_->winder)
            in.drive.Jog(0, false, 0, kKeep, kKeep, kKeep);
        else
            Halt(plotter.yAxisDrv);
    }
    if (side_->winder) {
        const double diameter = in.roll.diameter.Value();
        // Between the two bounds the flag keeps its state: with a maximum of 700 it is set above
        // 700 and cleared below 650.
        if (diameter > in.roll.maxDiameter) SetFlagBits(flags, extwind::kWinderDiameterHigh, true);
        if (diameter < in.roll.maxDiameter - kWinderDiameterHysteresis)
            SetFlagBits(flags, extwind::kWinderDiameterHigh, false);
    }

    // Both buttons together count as none. A belt jog overrides the roll buttons, and a jog of
    // either belt or roll clears the media-end flag.
    if (in.forward && in.reverse) in.forward = in.reverse = false;
    if (BeltJogging(plotter)) {
        SetFlagBits(flags, extwind::kMediaEnd, false);
        in.forward = in.reverse = false;
    }
    if (!in.Released()) SetFlagBits(flags, extwind::kMediaEnd, false);
}

void ExtWinderManager::Limits(PLOTTER& plotter, ExtWinderHost& host, Inputs& in) {
    if (in.dancer < kDancerMaxRelease) maxLatch = 0;
    // The latch is set only where a branch below has acted. At 92 with neither a belt jog nor
    // printing nothing happens, and the test is repeated in the next cycle.
    if (in.dancer < kDancerMax || maxLatch != 0) return;
    ZRFdrv* belt = plotter.yAxisDrv;
    // BeltJogging is false without a belt drive, so it also guards the pointer. Only a jog in
    // direction 1 is stopped; one the other way may go on.
    if (BeltJogging(plotter) && belt->axes[0].jogDirection.load() == 1) {
        Log(side_->winder ? "ZR Ex Winder limit reached! Jog Y" : "ZR ex Unwinder max limit reached! Jog Y");
        belt->Jog(0, false, kKeep, kKeep, kKeep, kKeep);
        host.PostNotification(extwind::kNotification);
        if (in.dir != 0) host.RaiseError(side_->limitError, 1);
        maxLatch = 1;
    } else if (plotter.printingOn && in.dir != 0) {
        in.drive.Jog(0, false, 0, kKeep, kKeep, kKeep);
        Log(side_->winder ? "ZR EX Winder limit reached! printing phase"
                          : "ZR ex Unwinder max limit reached! Printing phase");
        host.RaiseError(side_->limitError, 1);
        maxLatch = 1;
    }
}

void ExtWinderManager::MediaEnd(PLOTTER&, ExtWinderHost& host, Inputs& in) {
    if (in.dancer > kDancerMinRelease) minLatch = 0;
    if (in.dir == 0 || in.dancer >= kDancerMin) return;
    // During a job in remote mode the unwinder leaves automatic mode and raises the media-end flag
    // before it hands over to local mode; within this class a belt or roll jog clears that flag.
    if (!side_->winder && host.JobState() != JOB_IDLE && host.IsRemoteMode()) {
        Log("ZR ex Unwinder EnterLocalMode due to media end");
        in.roll.autoMode = 0;
        SetFlagBits(host.MachineFlags(), extwind::kMediaEnd, true);
        host.EnterLocalMode();
    }
    // With the direction cleared, the next jog has to learn it again, and this method returns
    // early from the next cycle on.
    SetDirection(0);
    in.dir = 0;
    if (side_->winder) return;
    if (in.Released() && minLatch == 0) {
        Hold(in.drive);
        Log("ZR ex Unwinder min limit reached!");
        minLatch = 1;
    }
}

// One step per cycle. A manual jog runs through IDLE, RUN, WAIT_RELEASE, WAIT_TORQUE, WAIT_END and
// WAIT_END_2 back to IDLE; automatic mode goes from IDLE through ENTER_AUTO and WAIT_AUTO to AUTO
// and leaves by WAIT_TORQUE. IDLE tests automatic mode first, so it wins over a pressed button.
void ExtWinderManager::Step(PLOTTER& plotter, ExtWinderHost& host, Inputs& in) {
    switch (static_cast<int>(phase)) {
        case IDLE:
            if (in.roll.autoMode.load() != 0) {
                phase = ENTER_AUTO;
                break;
            }
            if (in.Released()) break;
            // From its first jog on the winder works with 67 instead of its table's set point, in
            // automatic mode too, which reads the same member.
            if (side_->winder) setPoint = kWinderFirstJogSetPoint;
            directionSign = in.Jog() * in.dir;
            if (!side_->winder) SpeedFor(kManualSpeed, in.roll);
            // Refuses a jog that would raise a dancer already at or above the set point. With the
            // direction unknown the product is 0 and the jog may start, since learning needs it.
            if (directionSign < 0 && in.dancer >= setPoint) break;
            phase = RUN;
            break;
        case RUN:
            startDancer = in.dancer;
            if (side_->winder) SpeedFor(kManualSpeed, in.roll);
            if (!in.Released()) {
                in.drive.Jog(0, true, in.forward ? 1 : 0, speed, ramp, ramp);
                phase = WAIT_RELEASE;
            } else {
                in.drive.Jog(0, false, kKeep, kKeep, kKeep, kKeep);
                phase = IDLE;
            }
            break;
        case WAIT_RELEASE:
            // The dancer's reaction shows how the roll is wound. A forward jog that takes it from
            // 20 to 24 gives 20 - 24 = -4, below -3, and stores -1; a fall to 16 stores 1. Travel
            // of 3 or less decides nothing, and the test goes on in the next cycle.
            if (in.dir == 0) {
                if (startDancer - in.dancer < -kLearnTravel)
                    SetDirection(-in.Jog());
                else if (startDancer - in.dancer > kLearnTravel)
                    SetDirection(in.Jog());
                in.dir = Direction();
                directionSign = in.Jog() * in.dir;
            }
            if (in.Released()) {
                Hold(in.drive);
                torqueTimer.Start(true);
                // Once the jog has lifted the dancer past the set point, the roll is held even
                // with the button still pressed; it has to be released before a new jog can start.
                phase = WAIT_TORQUE;
            } else if (directionSign < 0 && in.dancer > setPoint) {
                Hold(in.drive);
            }
            break;
        case WAIT_END:
            if (in.drive.IsBusy(0)) break;
            phase = WAIT_END_2;
            Log(side_->winder ? "ZR Ex WinderRollDirection=%d" : "ZR Ex UnwinderRollDirection=%d", in.dir);
            break;
        case WAIT_END_2:
            if (in.Released()) phase = IDLE;
            break;
        case ENTER_AUTO:
            EnterAuto(plotter, host, in);
            break;
        case WAIT_AUTO:
            WaitAuto(plotter, host, in);
            break;
        case AUTO:
            Auto(plotter, host, in);
            break;
        case WAIT_TORQUE:
            // A button or automatic mode ends the holding early, and IDLE takes up the request in
            // the next cycle.
            if (!in.Released() || in.roll.autoMode.load() != 0) {
                phase = IDLE;
            } else if (torqueTimer.ElapsedMs() >=
                       static_cast<int>(ZRFparm::Find(side_->torqueTimeoutParameter))) {
                in.drive.Jog(0, false, kKeep, kKeep, kKeep, kKeep);
                phase = WAIT_END;
            }
            break;
        default:
            phase = IDLE;
            break;
    }
}

void ExtWinderManager::EnterAuto(PLOTTER&, ExtWinderHost&, Inputs& in) {
    // Below the set point the dancer has to rise, otherwise to fall. With dancer 20, set point 30
    // and direction -1 the product is -1, so the roll jogs forward, which for this winding raises
    // the dancer.
    const int32_t sign = in.dancer < setPoint ? 1 : -1;
    SpeedFor(kManualSpeed, in.roll);
    const int32_t direction = sign * in.dir < 0 ? 1 : 0;
    if (side_->winder) {
        in.drive.Jog(0, true, direction, speed, ramp, ramp);
    } else {
        Log("ENTER_AUTO_MODE UW: speed_rpm=%d, acc=%d", speed.load(), ramp.load());
        // The unwinder slows down with 1.6 times the ramp: 1336 gives a deceleration of 2137.
        in.drive.Jog(0, true, direction, speed, ramp, static_cast<int32_t>(ramp * kAutoRampFactor));
    }
    enterAutoTimer.Start(true);
    phase = WAIT_AUTO;
}

void ExtWinderManager::WaitAuto(PLOTTER&, ExtWinderHost& host, Inputs& in) {
    // A winder without a known direction skips the approach; Auto then takes it out of automatic
    // mode in the next cycle.
    if (std::fabs(in.dancer - setPoint) < kLearnTravel || (side_->winder && in.dir == 0)) {
        Hold(in.drive);
        autoReached = 1;
        jogPid.Reset();
        jogPid.SetOutputLimits(-100, 100);
        jogPid.SetSetpoint(setPoint);
        jogPid.kp = side_->winder ? -1.0 : -1.35;
        jogPid.ki = 0;
        jogPid.kf = side_->winder ? -1.0 : 1.0;
        jogPid.Enable(true);
        // Clears the speed of the approach, so that a resume while printing cannot use it;
        // SpeedControl or the controller in Auto sets the next one.
        speed = 0;
        phase = AUTO;
        return;
    }
    if (enterAutoTimer.ElapsedMs() >= kEnterAutoTimeoutMs) {
        // A failed approach counts as reached too, so ExtAutoModeDoneCycle does not go on waiting
        // for this side; the error and the notification report the failure.
        autoReached = 1;
        in.roll.autoMode = 0;
        Hold(in.drive);
        host.RaiseError(side_->limitError, 2);
        host.PostNotification(extwind::kNotification);
        phase = IDLE;
    }
}

void ExtWinderManager::Auto(PLOTTER& plotter, ExtWinderHost& host, Inputs& in) {
    if (in.roll.autoMode.load() == 0) {
        Hold(in.drive);
        torqueTimer.Start(true);
        autoReached = 1;
        phase = WAIT_TORQUE;
        return;
    }
    if (in.dir == 0) {
        Hold(in.drive);
        phase = WAIT_TORQUE;
        in.roll.autoMode = 0;
        return;
    }
    const double s = setPoint;
    if (host.JobState() == JOB_PRINTING) {
        // Stop and resume lie apart so that the roll does not chatter: with set point 65 the
        // winder stops above 75 and resumes below 65, with 30 the unwinder stops below 25 and
        // resumes above 30. In between the last command stands.
        const bool stop = side_->winder ? in.dancer > s + 10 : in.dancer < s - 5;
        const bool resume = side_->winder ? in.dancer < s : in.dancer > s;
        if (stop && stopLatch == 0) {
            stopLatch = 1;
            Log(side_->winder ? "ZR Ex Winder stopped: Plotter.ExtWinder.Sensor=%lf"
                              : "ZR Ex Unwinder stopped: Plotter.ExtUnwinder.Sensor=%lf",
                in.dancer);
            in.drive.Jog(0, true, 1, 0, ramp, ramp);
        }
        if (resume) {
            in.drive.Jog(0, true, in.dir > 0 ? 1 : 0, speed, ramp, ramp);
            stopLatch = 0;
        }
        return;
    }
    const double feeding = plotter.mediaSpeeds.feedingSpeed;
    if (feeding == 0) {
        if (in.Released()) {
            if (!side_->winder && host.JobState() == JOB_IDLE) Hold(in.drive);
            if (side_->winder && in.dancer > s + 10 && stopLatch == 0) {
                Log("ZR Ex Winder stopped in AUTO_MODE: in Undefined");
                in.drive.Jog(0, true, 1, 0, ramp, ramp);
                stopLatch = 1;
            }
        } else {
            phase = WAIT_TORQUE;
            in.roll.autoMode = 0;
            Log(side_->winder ? "ZR Ex Winder AUTO_MODE: Reset EnableAutoMode from AUTO_MODE"
                              : "ZR Ex Unwinder AUTO_MODE: Reset EnableAutoMode from AUTO_MODE");
        }
        return;
    }
    if (!periodTimer.Expired(kControllerPeriodMs)) return;
    const int32_t belt = BeltSpeed(plotter);
    // Belt speeds from -2 to 2 count as standing: the roll is held although a feeding speed is
    // set, so it does not run ahead of the belt.
    if (belt < -2 || belt > 2) {
        const double top = plotter.yAxis.beltTopSpeed;
        const double out = jogPid.Compute(in.dancer, extwind::PercentOfTopSpeed(feeding, top));
        // The output is a percentage of the belt's top speed, and the factor 1000 brings it to
        // mm/s: a top speed of 1 and an output of 20 give 200 mm/s.
        SpeedFor(top * out / 100.0 * 1000.0, in.roll);
        const int32_t dec = side_->winder ? ramp.load() : static_cast<int32_t>(ramp * kAutoRampFactor);
        in.drive.Jog(0, true, in.dir > 0 ? 1 : 0, speed, ramp, dec);
    } else {
        Hold(in.drive);
    }
}

// Roll control while printing, in modes: 1 prepares the controller, 2 zeroes the speed, 5 computes
// and sends a new speed, and others do nothing. Mode 1 has to come before mode 5, which works with
// the limits and gains loaded there. Speed, ramp and set point are shared with the phase machine.
void ExtWinderManager::SpeedControl(PLOTTER& plotter, int mode) {
    RollRecord& roll = plotter.rolls[static_cast<size_t>(side_->rollIndex)];
    if (roll.externalDrv == nullptr) return;
    const std::string prefix = side_->gainPrefix;
    switch (mode) {
        case 1:
            printPid.Reset();
            if (side_->winder)
                printPid.SetOutputLimits(-100, 0);
            else
                printPid.SetOutputLimits(0, 100);
            printPid.SetSetpoint(setPoint);
            printPid.kp = static_cast<double>(ZRFparm::Find((prefix + "pid_kp").c_str()).Value());
            printPid.ki = static_cast<double>(ZRFparm::Find((prefix + "pid_ki").c_str()).Value());
            printPid.kf = static_cast<double>(ZRFparm::Find((prefix + "pid_kff").c_str()).Value());
            printPid.Enable(true);
            speed = 0;
            break;
        case 2:
            speed = 0;
            break;
        case 5: {
            const double top = plotter.yAxis.beltTopSpeed;
            const double perc = extwind::PercentOfTopSpeed(
                static_cast<float>(plotter.mediaSpeeds.averageProductionSpeed), top);
            const double out = printPid.Compute(roll.dancer.Value(), perc);
            SpeedFor(top * out / 100.0 * 1000.0, roll);
            if (side_->winder) {
                Log("PID_EXT_UPDATE_W-perc=%.4f,prop=%.4f,int=%.4f,ff=%.4f,diam=%.1f", out,
                    printPid.proportionalTerm, printPid.integralTerm, printPid.feedForwardTerm,
                    roll.diameter.Value());
                Log("EXT_W_SPEED_ACC speed_rpm=%d, acc=%d", speed.load(), ramp.load());
            }
            roll.externalDrv->Jog(0, true, Direction() > 0 ? 1 : 0, speed, ramp, ramp);
            break;
        }
        default:
            break;
    }
}

// One object per side, built at first use, so the cycle callbacks and PLOTTER's speed control
// share its state.
ExtWinderManager& ExtUnwinderManager() {
    static ExtWinderManager manager;
    return manager;
}

ExtWinderManager& ExtWinderManagerObject() {
    static ExtWinderManager manager{ExtWinderManager::kWinder};
    return manager;
}

void PLOTTER::ExtUnwinderSpeedControl(int mode) {
    ExtUnwinderManager().SpeedControl(*this, mode);
}

void PLOTTER::ExtWinderSpeedControl(int mode) {
    ExtWinderManagerObject().SpeedControl(*this, mode);
}

// Status watch for sides without a manager of their own. An inactive device leaves the flags
// untouched. Not-ready is raised only when no job runs or the fabric is at its start, and cleared
// otherwise.
void ExtStatusCycle(PLOTTER& plotter, ExtWinderHost& host, bool winder) {
    const ExtWinderManager::Side& side = winder ? ExtWinderManager::kWinder : ExtWinderManager::kUnwinder;
    ExternalDevice& device = plotter.externalDevices[static_cast<size_t>(side.deviceIndex)];
    const uint8_t flags = device.flags.load();
    if ((flags & ExternalDevice::kActive) == 0) return;
    std::atomic<uint32_t>& machineFlags = host.MachineFlags();
    const bool jobAllows = host.JobState() == JOB_IDLE || host.FabricAtStart();
    SetFlagBits(machineFlags, side.notReadyBit,
                jobAllows && (flags & ExternalDevice::kFault) == 0 && host.FabricPresent());
    device.filter.Set((flags & ExternalDevice::kFailure) != 0);
    const bool failure = device.filter.Get();
    SetFlagBits(machineFlags, side.failureBit, failure);
    if (failure && plotter.xAxisDrv != nullptr) plotter.xAxisDrv->SetAxisRequest(0);
}

void ExtLinkCycle(PLOTTER& plotter, ExtWinderHost& host) {
    RequestBlock& link = plotter.requests;
    // Scales the speed for the PLC: 0.5 becomes 0.5 * 60 * 1000 / 50 = 600.
    link.dryerAnalog[0].SetValue(static_cast<float>(plotter.mediaSpeeds.feedingSpeed) * 60.0 * 1000.0 / 50.0);
    link.dryerAnalog[1].SetValue(static_cast<float>(plotter.mediaSpeeds.averageProductionSpeed) * 60.0 *
                                 1000.0 / 50.0);
    const int32_t belt = BeltSpeed(plotter);
    link.dryerOutputs[0] = belt > 10;
    link.dryerOutputs[1] = belt < -10;
    link.dryerOutputs[2] = host.JobState() == JOB_PRINTING;
}

void ExtAutoModeDoneCycle(ExtWinderHost& host, int32_t unwinderType, int32_t winderType) {
    ExtWinderManager& winder = ExtWinderManagerObject();
    ExtWinderManager& unwinder = ExtUnwinderManager();
    // A side not of the own type counts as reached, since its manager does not run. Clearing both
    // marks makes the signal a single one; with two own units this callback is registered twice,
    // and the second run finds the marks already cleared.
    const bool a = winderType != extwind::kTypeOwn || winder.autoReached.load() != 0;
    const bool b = unwinderType != extwind::kTypeOwn || unwinder.autoReached.load() != 0;
    if (!a || !b) return;
    host.SignalAutoModeDone();
    winder.autoReached = 0;
    unwinder.autoReached = 0;
}

namespace {

// The callbacks get the ExtUnits address as a bare pointer, so that object must stay alive and in
// place as long as the plotter calls them.
void UnwinderStatusCallback(void* argument) {
    auto& units = *static_cast<ExtUnits*>(argument);
    ExtStatusCycle(units.plotter, units.host, false);
}
void WinderStatusCallback(void* argument) {
    auto& units = *static_cast<ExtUnits*>(argument);
    ExtStatusCycle(units.plotter, units.host, true);
}
void LinkCallback(void* argument) {
    auto& units = *static_cast<ExtUnits*>(argument);
    ExtLinkCycle(units.plotter, units.host);
}
void AutoModeDoneCallback(void* argument) {
    auto& units = *static_cast<ExtUnits*>(argument);
    ExtAutoModeDoneCycle(units.host, units.unwinderType, units.winderType);
}
void UnwinderManagerCallback(void* argument) {
    auto& units = *static_cast<ExtUnits*>(argument);
    ExtUnwinderManager().Cycle(units.plotter, units.host);
}
void WinderManagerCallback(void* argument) {
    auto& units = *static_cast<ExtUnits*>(argument);
    ExtWinderManagerObject().Cycle(units.plotter, units.host);
}

struct SetupNames {
    const char* typeParameter;
    int32_t errorSub;
    const char* notFound;
    const char* emergency2;
    const char* emergency3;
    const char* driveName;
    int unit;
    const char* driveSpec;
    const char* mediaFeedName;
    int gateway;
    const char* plcName;
    int plcUnit;
    const char* plcSpec;
    ZRFdrv* PLOTTER::*plcSlot;
    CycleCallback status, manager;
};

const SetupNames kUnwinderNames{"Options.ExternalUnwinderType",
                                4,
                                "External unwinder not found",
                                "<Unwinder right emergency button>",
                                "<Unwinder left emergency button>",
                                "ExtUnwinder",
                                1,
                                "tarvo_ktb:4->can0:1",
                                "Media feed",
                                4,
                                "RE-Dodo::Unwinder",
                                54,
                                "modbus:54",
                                &PLOTTER::extUnwinderPlc,
                                UnwinderStatusCallback,
                                UnwinderManagerCallback};
const SetupNames kWinderNames{"Options.ExternalWinderType",
                              5,
                              "External winder not found",
                              "<Winder left emergency button>",
                              "<Winder right emergency button>",
                              "ExtWinder",
                              15,
                              "tarvo_ktb:5->can0:1",
                              "Mediafeed",
                              5,
                              "RE-Dodo::Winder",
                              55,
                              "modbus:55",
                              &PLOTTER::extWinderPlc,
                              WinderStatusCallback,
                              WinderManagerCallback};

// Builds the drive and binds its signals before it registers the cycle callbacks, so the manager
// finds its roll, drive and set point in place at its first cycle.
void SetupOwnUnit(ExtUnits& units, const SetupNames& names, const ExtWinderManager::Side& side,
                  ExtWinderManager& manager) {
    PLOTTER& plotter = units.plotter;
    if (ZRFapp::Instance != nullptr)
        ZRFapp::Instance->errors.RegisterError(441, names.errorSub, names.notFound, 0);
    ExternalDevice& device = plotter.externalDevices[static_cast<size_t>(side.deviceIndex)];
    device.name = names.emergency2;
    device.failureText = names.emergency3;
    LXM32* drive =
        new LXM32(plotter.manager(), names.driveName, names.unit, names.driveSpec, lxm32::kLXM32M, "");
    RollRecord& roll = plotter.rolls[static_cast<size_t>(side.rollIndex)];
    roll.externalDrv = plotter.AddDriver(drive);
    drive->SetConfigText("ConfigFile", "DeviceConfigs/Ext-UWN-01.ccr");
    drive->BindCommand(0, "Halt", &plotter.haltInput);
    drive->SetConfig("EncoderScaling", 1, 0x8000);
    drive->AddDigitalInput(10, &roll.jogForward, "Jog forward");
    drive->AddDigitalInput(11, &roll.jogReverse, "Jog reverse");
    drive->AddDigitalInput(12, &units.centerFault, "Center fault");
    drive->AddDigitalInput(13, &roll.mediaFeed, names.mediaFeedName);
    drive->AddDigitalOutput(10, plotter.wiper.mediaMove.Ptr(), "Media move");
    drive->AddAnalogInput(11, roll.dancer.Ptr(), "Dancer");
    roll.dancer.SetRawRange(0, 10000);
    roll.dancer.SetScale(0, 0, 9800, 100);
    drive->AddAnalogInput(12, roll.diameter.Ptr(), "Diameter");
    roll.diameter.SetScale(0, 1098, 7876, 74);
    roll.gearRatio = 28.0;
    // Printing widths above 2300 get the smaller maximum of 700, others 1000; UpdateFlags compares
    // the measured diameter with it.
    roll.maxDiameter = static_cast<int>(ZRFparm::Find("Motion.Carriage.PrintingWidth")) > 2300 ? 700 : 1000;
    ZRFaxis& axis = drive->axes[0];
    axis.positionRefreshMs = 1000;
    drive->SetConfig("IOM Inhibit Time", 50, 0);
    axis.lowerLimit = -3000;
    axis.upperLimit = 3000;
    manager.Setup(side);
    plotter.AddCycleCallback(AutoModeDoneCallback, &units);
    plotter.AddCycleCallback(names.manager, &units);
    if (KtbGateways* gateways = KtbGateways::Of(plotter.manager())) {
        std::array<uint8_t, KtbGateways::kLineConfigSize> line{};
        line.fill(255);
        line[0] = 1;
        gateways->SetGatewayLineConfig(names.gateway, 0, line);
    }
}

void SetupLinkedUnit(ExtUnits& units, const SetupNames& names) {
    PLOTTER& plotter = units.plotter;
    auto* plc = new SchneiderPLC(plotter.manager(), names.plcName, names.plcSpec, "");
    plc->unitId = names.plcUnit;
    plotter.*names.plcSlot = plotter.AddDriver(plc);
    RequestBlock& link = plotter.requests;
    // These points belong to the machine and not to a side, so with both sides linked the two PLCs
    // get the same values.
    plc->MapAnalogOutput(1, link.dryerAnalog[0].Ptr());
    plc->MapAnalogOutput(2, link.dryerAnalog[1].Ptr());
    for (int k = 0; k < 3; ++k) plc->MapDigitalOutput(k + 1, link.dryerOutputs[static_cast<size_t>(k)].Ptr());
    plotter.AddCycleCallback(LinkCallback, &units);
    plotter.AddCycleCallback(names.status, &units);
}

void SetupUnit(ExtUnits& units, const SetupNames& names, const ExtWinderManager::Side& side,
               ExtWinderManager& manager, int32_t& type) {
    // Stored through the reference into ExtUnits, where ExtAutoModeDoneCycle later reads which
    // sides it has to wait for. A type without a case below sets up nothing.
    type = static_cast<int>(ZRFparm::Find(names.typeParameter));
    switch (type) {
        case extwind::kTypeUnmanaged:
            units.plotter.AddCycleCallback(names.status, &units);
            break;
        case extwind::kTypeOwn:
            SetupOwnUnit(units, names, side, manager);
            break;
        case extwind::kTypeLinked:
            SetupLinkedUnit(units, names);
            break;
        default:
            break;
    }
}

}  // namespace

void SetupExtUnwinder(ExtUnits& units) {
    SetupUnit(units, kUnwinderNames, ExtWinderManager::kUnwinder, ExtUnwinderManager(), units.unwinderType);
}

void SetupExtWinder(ExtUnits& units) {
    SetupUnit(units, kWinderNames, ExtWinderManager::kWinder, ExtWinderManagerObject(), units.winderType);
}
