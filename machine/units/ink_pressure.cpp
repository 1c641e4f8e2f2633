/*
 * Keeps an ink supply's negative and positive pressure tanks between their limits and regulates
 * the meniscus pressure. Step runs once per cycle: it advances the phase machine, then the
 * meniscus controller, then the status text, so the later two see the phase just reached. Normal
 * flow is configure, initialise, optional zero calibration, idle, and from idle a tank cycle and
 * back. Detected failures raise an error and set the fault phase, whose outputs are switched off
 * on the next cycle. Both machines meet in the plotter's ink supply record, mainly through the
 * fault flag, the valves and the meniscus signals.
 */
#include "machine/units/ink_pressure.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "devices/base/perf_counter.h"
#include "devices/ktb/ktb184.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/control/error_sink.h"
#include "machine/model/machine_states.h"
#include "machine/model/plotter.h"
#include "machine/parms/machine_parameters.h"

namespace {

// Analog inputs of the board that can feed the meniscus reading; Configure maps one of the two,
// depending on the sensor fitted.
constexpr int kHpsInput = 6, kCkdInput = 2;
// Smallest rise of a tank's reading that counts as progress while it loads; see Progressing.
constexpr int32_t kNegativeStep = 5, kPositiveStep = 50;
constexpr int kTargetJump = 9;  // a larger change of the target restarts the integral

// First sub-code sent with kError. The numbers leave this unit through RaiseError, so renumbering
// them changes what is reported.
enum Sub : int32_t {
    kLoad = 1,
    kNegativeSensor = 2,
    kPositiveSensor = 3,
    kNegativeTimeout = 4,
    kPositiveTimeout = 5,
    kIntegral = 6,
    kFeedback = 7,
    kBoard = 8,
    kTrap = 9,
    kExternalAir = 10,
};

// Indexed by pmuCalibration.source, so the order must match the values 0, 1 and 2 that Configure
// assigns.
const char* const kSourceNames[] = {"NONE", "PARAMETERS", "EEPROM"};

// Drops the fraction: a reading of 99.9 counts as 99 and does not yet meet a limit of 100.
int32_t Whole(const ZRFai& input) {
    return static_cast<int32_t>(input.Value());
}

}  // namespace

InkPressureControl::InkPressureControl(PLOTTER& plotter, Services services)
    : plotter_(plotter),
      services_(std::move(services)),
      logSource_(RegisterLogSource(GetLog(), "Automat")),
      phase_("PMU status", {"CONFIG", "INIT", "CALIBRATING", "IDLE", "START", "RUN NEGATIVE", "RUN_POSITIVE",
                            "FAULT", "WAIT RESET"}),
      pid_("PID Meniscus", {"WAITING", "INIT", "RUNNING", "PAUSED", "DISABLED"}) {}

const CycleCallback InkPressureControl::Cycle = MemberCycle<&InkPressureControl::Step>;

int64_t InkPressureControl::NowMs() const {
    return dev::CountsToMs(dev::PerfCounter());
}

// Without a machine status service the machine counts as running, so configuration does not wait
// for the end of a boot.
int32_t InkPressureControl::MachineStatusNow() const {
    return services_.machineStatus ? services_.machineStatus() : ST_RUNNING;
}

int32_t InkPressureControl::Target() const {
    return parm::Int(parm::kTargetMeniscus);
}

void InkPressureControl::Step() {
    auto& ink = plotter_.inkSupply;
    const int32_t status = MachineStatusNow();
    // Acts on the change into booting only, which is why lastStatus_ is updated after this test.
    // It applies in each phase, so a reboot also leads out of WAIT_RESET.
    if (status == ST_BOOTING && lastStatus_ > ST_INIT_REQUIRED) {
        phase_ = CONFIG;
        boardTimer_.Clear();
    }
    lastStatus_ = status;
    const uint8_t trap = ink.degasserTrap ? 1 : 0;
    // Raises the error once when the trap input comes on, not on each cycle it stays on. The phase
    // is left as it is.
    if (trap != lastTrap_) {
        lastTrap_ = trap;
        if (trap != 0) Raise(kTrap);
    }
    switch (phase_) {
        case CONFIG:
            Configure();
            break;
        case INIT:
            Initialise();
            break;
        case CALIBRATING:
            Calibrate();
            break;
        case IDLE:
            Idle();
            break;
        case START:
            StartCycle();
            break;
        case RUN_NEGATIVE:
            RunNegative();
            break;
        case RUN_POSITIVE:
            RunPositive();
            break;
        case FAULT:
            Fault();
            break;
        case WAIT_RESET:
            WaitReset();
            break;
        default:
            phase_ = FAULT;
            break;
    }
    // Must follow the phase switch: when Fault has just set pmuFault, a running controller pauses
    // in this same cycle and does not overwrite the zeroed output.
    Meniscus();
    UpdateStatusText();
}

// False also when there is no board or it is of another type, so a true result guarantees
// Configure a non-null board.
bool InkPressureControl::HighPrecisionSensor() {
    auto* board = dynamic_cast<KTB184*>(plotter_.pmuDrv);
    return board != nullptr && board->QueryValue("HighPrecisionSensor", {}) == 1;
}

void InkPressureControl::Configure() {
    if (MachineStatusNow() == ST_BOOTING) return;
    LogPrintf(GetLog(), logSource_, "PMU configuration");
    ClearChannelValves();
    auto& ink = plotter_.inkSupply;
    auto& calibration = plotter_.pmuCalibration;
    ZRFdrv* board = plotter_.pmuDrv;
    const int32_t hps[] = {2, 100};
    if (HighPrecisionSensor()) {
        board->MapAnalogInput(0, kHpsInput, ink.meniscusFeedback.Ptr());
        board->SetConfigValues("AI Threshold", hps);
        ink.meniscusFeedback.SetScale(14745, -10000, 2110, 9520);
        ink.auxPressure.SetScale(903, 0, 1268, 304);
        LogPrintf(GetLog(), logSource_, "PMU version 2 (HPS)");
        // Source 0 means no calibration data; Initialise then goes straight to idle and the fixed
        // scale above stays in force.
        calibration.source = 0;
    } else {
        // The board keeps thresholds of its inputs 1 to 5 only: the sixth, the high-precision sensor's,
        // is not read without that sensor, and a threshold asked for it is refused.
        const int32_t off[] = {2, 0};
        if (board != nullptr) {
            board->MapAnalogInput(0, kCkdInput, ink.meniscusFeedback.Ptr());
            board->SetConfigValues("AI Threshold", off);
        }
        // Provisional scale. Calibrate replaces it with one built from the measured zero when
        // calibration data is found below.
        ink.meniscusFeedback.SetScale(992, 0, 1400, 10000);
        LogPrintf(GetLog(), logSource_, "PMU version 1 (CKD)");
        calibration.source = 2;
        std::array<int32_t, 2> stored{calibration.raw.load(), calibration.mbar.load()};
        auto* ktb = dynamic_cast<KTB184*>(board);
        // The board's stored pair has priority. If the query gives 0, the two parameters are used,
        // and a pressure of 0 there means that no calibration exists.
        if (ktb != nullptr && ktb->QueryValue("CalibrationData", stored) != 0) {
            calibration.raw = stored[0];
            calibration.mbar = stored[1];
        } else {
            calibration.raw = static_cast<int32_t>(ZRFparm::Find("InkSupply.PMU.Calib_ReadRawValue"));
            calibration.mbar = static_cast<int32_t>(ZRFparm::Find("InkSupply.PMU.Calib_InputMbarValue"));
            calibration.source = calibration.mbar != 0 ? 1 : 0;
        }
        LogPrintf(GetLog(), logSource_, "PMU calibration: DataSource=%s InputMbarValue=%d, ReadRawValue=%d",
                  kSourceNames[calibration.source], calibration.mbar.load(), calibration.raw.load());
    }
    phase_ = INIT;
}

// A board that never delivers its readings (both tanks at 0) is a board failure once it has stayed so
// for kBoardMs while initialising; the unit waits here meanwhile instead of loading blind.
void InkPressureControl::Initialise() {
    auto& ink = plotter_.inkSupply;
    // Clearing the fault here is what lets Idle work again after a restart of the configuration.
    // The channel valves stay closed until Idle opens them through valvesPending_.
    StoreFlag(ink.pmuFault, 0);
    valvesPending_ = false;
    ClearChannelValves();
    if (MachineStatusNow() == ST_BOOTING) return;
    // One non-zero tank reading is enough to go on; only both at zero keeps the unit waiting.
    if (ink.negativePressure.IsZero() && ink.positivePressure.IsZero()) {
        if (boardTimer_.Expired(kBoardMs)) {
            Raise(kBoard);
            phase_ = FAULT;
        }
        return;
    }
    boardTimer_.Clear();
    if (HighPrecisionSensor() || plotter_.pmuCalibration.source == 0) {
        phase_ = IDLE;
        valvesPending_ = true;
    } else {
        phase_ = CALIBRATING;
    }
    // Starts the calibration's settling time; Calibrate measures from here.
    stateTimer_.Start(true);
}

// Holds vacuum and pressure off and the vent open for kCalibrationMs, then takes the sensor's raw
// reading as its zero point. Further cycles only repeat the valve settings until the time is up.
void InkPressureControl::Calibrate() {
    auto& ink = plotter_.inkSupply;
    StoreFlag(ink.vacuumValve[0], 0);
    StoreFlag(ink.pressureValve[0], 0);
    StoreFlag(ink.ventValve[0], 1);
    if (!stateTimer_.Expired(kCalibrationMs)) return;
    LogPrintf(GetLog(), logSource_, "PMU zero calibration");
    auto& calibration = plotter_.pmuCalibration;
    const int zero = ink.meniscusFeedback.Raw();
    calibration.zeroRaw = zero;
    // Both limits are themselves accepted. A zero outside them is never used for the scale; the
    // vent is then closed by Fault on the next cycle.
    if (zero < kZeroLow || zero > kZeroHigh) {
        Raise(kFeedback);
        phase_ = FAULT;
        return;
    }
    StoreFlag(ink.ventValve[0], 0);
    // Two-point scale in hundredths: the measured zero gives 0 and calibration.raw gives mbar *
    // 100. With a calibration pressure of 40, that raw value reads 4000, which the controller
    // divides back to 40.
    ink.meniscusFeedback.SetScale(zero, 0, calibration.raw, calibration.mbar * 100);
    valvesPending_ = true;
    phase_ = IDLE;
}

void InkPressureControl::Idle() {
    auto& ink = plotter_.inkSupply;
    if (ink.pmuFault != 0) return;
    StoreFlag(ink.InkSupplyReady, 1);
    WatchExternalAir();
    const bool external = ink.externalAir != 0;
    const int32_t negative = Whole(ink.negativePressure), positive = Whole(ink.positivePressure);
    // A low negative tank starts a cycle in any case, a low positive one only without external
    // air, since that source feeds the positive side.
    if (negative < ink.negativeMin || (positive < ink.positiveMin && !external)) {
        Count(kTankCycles);
        ink.tankCycleActive = true;
        phase_ = START;
        stateTimer_.Start(true);
        cycleTimer_.Start(true);
        progressTimer_.Start(true);
        // Stays fixed for the whole cycle and gives the total load time, while cycleTimer_ is
        // restarted for each tank's own timeout.
        cycleStartMs_ = NowMs();
        lastNegative_ = negative;
        lastPositive_ = positive;
        // Leaves before OpenValves, so pending channel valves wait until the tanks are back within
        // limits.
        return;
    }
    if (valvesPending_) OpenValves();
}

void InkPressureControl::WatchExternalAir() {
    auto& ink = plotter_.inkSupply;
    // While the halt input is on, the settling time keeps restarting. Air pressure is judged only
    // after the input has been off for kAirSettleMs; airReady_ then remembers this until the next
    // halt.
    if (plotter_.haltInput != 0) {
        airTimer_.Start(true);
        airReady_ = false;
        return;
    }
    if (!airReady_ && !airTimer_.Expired(kAirSettleMs)) return;
    airReady_ = true;
    if (ink.externalAir == 0) return;
    // A sufficient reading restarts the timer, so only an uninterrupted low period of kAirLowMs
    // raises the error. The phase does not change.
    if (Whole(ink.positivePressure) >= kExternalAirMinimum) {
        airLowTimer_.Start(true);
    } else if (airLowTimer_.Expired(kAirLowMs)) {
        Raise(kExternalAir);
    }
}

// Called from Idle on each cycle while valvesPending_ is set. An early return leaves the flag set,
// which makes the next idle cycle try again.
void InkPressureControl::OpenValves() {
    auto& ink = plotter_.inkSupply;
    const int colours =
        std::min(parm::Int(parm::kNumberOfColors), static_cast<int>(InkSupplyRecord::kChannels));
    bool anyOn = false;
    for (int c = 0; c < colours; ++c) anyOn = anyOn || ink.channelOff[static_cast<size_t>(c)] == 0;
    if (anyOn) {
        StoreFlag(ink.vacuumValve[0], 1);
        // Vacuum comes first; the channels follow once the meniscus reading reaches the tank
        // height plus 2. With a height of 40, a feedback of 4150 (41.5) still waits and 4200 (42)
        // opens them.
        if (parm::Int(parm::kInkTanksHeight) + 2 > ink.meniscusFeedback.Value() / 100) return;
    }
    for (int c = 0; c < colours; ++c) {
        const auto k = static_cast<size_t>(c);
        // Switched-off channels stay closed, as do all of them in the PMU test, yet the request
        // still counts as done.
        if (ink.channelOff[k] == 0 && !services_.testPmu) StoreFlag(ink.channelValve[k], 1);
    }
    valvesPending_ = false;
}

void InkPressureControl::StartCycle() {
    auto& ink = plotter_.inkSupply;
    if (stateTimer_.ElapsedMs() < kStartMs) return;
    const int32_t negative = Whole(ink.negativePressure), positive = Whole(ink.positivePressure);
    // When both tanks are low the negative one loads first; RunNegative then hands over to the
    // positive one.
    if (negative < ink.negativeMin) {
        ChangePressureTank(true, true);
        phase_ = RUN_NEGATIVE;
    } else if (positive < ink.positiveMin) {
        ChangePressureTank(false, true);
        phase_ = RUN_POSITIVE;
    }
    // Progress is measured from the readings at the start of loading, not from those Idle saw.
    lastNegative_ = negative;
    lastPositive_ = positive;
}

void InkPressureControl::ChangePressureTank(bool negative, bool on) {
    auto& ink = plotter_.inkSupply;
    (negative ? ink.negativeTankLoad : ink.positiveTankLoad) = on;
    Count(negative ? kNegativeSwitches : kPositiveSwitches);
    // The tank's last load time: from its loading's start to its end.
    int64_t& started = negative ? negativeLoadStartMs_ : positiveLoadStartMs_;
    if (on) {
        // A negative start time means no load is being timed. A repeated switch-on keeps the first
        // start: on at 10000 ms and off at 14700 ms gives 4 seconds.
        if (started < 0) started = NowMs();
        return;
    }
    if (started < 0) return;
    const auto seconds = static_cast<int32_t>(std::max<int64_t>(NowMs() - started, 0) / 1000);
    (negative ? ink.lastNegativeLoadSeconds : ink.lastPositiveLoadSeconds) = seconds;
    started = -1;
}

void InkPressureControl::EndCycle(int64_t loadMs) {
    // The clamp to zero matters because the counter amount is unsigned; a negative duration would
    // become a huge number.
    Count(kLoadSeconds, static_cast<uint32_t>(std::max<int64_t>(loadMs, 0) / 1000));
    Count(kTankCycles);
    plotter_.inkSupply.tankCycleActive = false;
    phase_ = IDLE;
}

// Loads the negative tank up to its maximum, then passes to the positive tank if that needs air,
// or ends the cycle. Besides the overall timeout, a reading that stops rising also leads to a
// fault.
void InkPressureControl::RunNegative() {
    auto& ink = plotter_.inkSupply;
    const int32_t negative = Whole(ink.negativePressure);
    if (negative >= ink.negativeMax) {
        ChangePressureTank(true, false);
        const int64_t duration = NowMs() - cycleStartMs_;
        // An external air source feeds the positive side: its loading output is never switched on.
        const bool positiveLow = Whole(ink.positivePressure) < ink.positiveMin || positivePending_;
        if (positiveLow && ink.externalAir == 0) {
            ChangePressureTank(false, true);
            cycleTimer_.Start(true);
            positivePending_ = false;
            phase_ = RUN_POSITIVE;
        } else {
            EndCycle(duration);
        }
    } else if (cycleTimer_.Expired(kCycleMs)) {
        Raise(kNegativeTimeout);
        phase_ = FAULT;
    }
    if (!Progressing(negative, lastNegative_, kNegativeStep)) {
        Raise(kLoad, 2);
        phase_ = FAULT;
    }
}

void InkPressureControl::RunPositive() {
    auto& ink = plotter_.inkSupply;
    if (ink.externalAir != 0) {
        ink.tankCycleActive = false;
        phase_ = IDLE;
        return;
    }
    const int32_t positive = Whole(ink.positivePressure);
    // The negative tank has priority: if it falls below its minimum, the positive load is broken
    // off and marked for resumption, and the timeout starts afresh.
    if (Whole(ink.negativePressure) < ink.negativeMin) {
        ChangePressureTank(true, true);
        ChangePressureTank(false, false);
        cycleTimer_.Start(true);
        positivePending_ = true;
        phase_ = RUN_NEGATIVE;
    } else if (positive >= ink.positiveMax) {
        ChangePressureTank(false, false);
        EndCycle(NowMs() - cycleStartMs_);
    } else if (cycleTimer_.Expired(kCycleMs)) {
        Raise(kPositiveTimeout);
        phase_ = FAULT;
    }
    if (!Progressing(positive, lastPositive_, kPositiveStep)) {
        Raise(kLoad, 1);
        phase_ = FAULT;
    }
}

// True while the reading has risen by at least step within kProgressMs. With step 5 and last 100,
// 104 leaves the timer running and 105 becomes the new base and restarts it.
bool InkPressureControl::Progressing(int32_t value, int32_t& last, int32_t step) {
    if (value - last >= step) {
        last = value;
        progressTimer_.Start(true);
        return true;
    }
    // The base follows a falling reading but the timer is not restarted. After a drop from 100 to
    // 97, 102 counts as progress.
    if (value < last) last = value;
    return !progressTimer_.Expired(kProgressMs);
}

void InkPressureControl::ClearChannelValves() {
    auto& ink = plotter_.inkSupply;
    for (size_t c = 0; c < InkSupplyRecord::kChannels; ++c) {
        StoreFlag(ink.channelValve[c], 0);
        StoreFlag(ink.channelValve2[c], 0);
    }
}

// Runs for one cycle: sets the fault flag, switches the outputs off and moves on to WAIT_RESET,
// which holds until the flag is cleared.
void InkPressureControl::Fault() {
    auto& ink = plotter_.inkSupply;
    StoreFlag(ink.pmuFault, 1);
    ink.meniscusOutput.SetIntValue(0);
    ClearChannelValves();
    StoreFlag(ink.ventValve[0], 0);
    StoreFlag(ink.vacuumValve[0], 0);
    StoreFlag(ink.pressureValve[0], 0);
    ink.tankCycleActive = false;
    ink.negativeTankLoad = false;
    ink.positiveTankLoad = false;
    phase_ = WAIT_RESET;
}

void InkPressureControl::WaitReset() {
    if (plotter_.inkSupply.pmuFault != 0) return;
    boardTimer_.Clear();
    plotter_.inkSupply.pmu.Reset();
    // Restarts at INIT rather than IDLE, so the board check and any zero calibration are repeated
    // after a fault.
    phase_ = INIT;
}

void InkPressureControl::Raise(int32_t sub1, int32_t sub2) {
    // Without an application object the error is dropped, but callers still change to the fault
    // phase. For kLoad, sub2 is 2 for the negative tank and 1 for the positive.
    if (ZRFapp::Instance != nullptr) ZRFapp::Instance->RaiseError(kError, sub1, sub2);
}

void InkPressureControl::Count(Counter counter, uint32_t amount) {
    if (services_.addCounter) services_.addCounter(counter, amount);
}

// ---- The meniscus controller ----

bool InkPressureControl::PidPaused() const {
    // Regulation needs no job, vacuum on, no filling and no fault. A missing job service counts as
    // idle. While paused, the controller leaves the meniscus output at its last value.
    const auto& ink = plotter_.inkSupply;
    const int32_t job = services_.jobState ? services_.jobState() : JOB_IDLE;
    return job != JOB_IDLE || ink.vacuumValve[0] == 0 || ink.fillingMask != 0 || ink.pmuFault != 0;
}

void InkPressureControl::Meniscus() {
    auto& ink = plotter_.inkSupply;
    ZRPID& pid = ink.pmu;
    const int32_t target = Target();
    if (pid.enable == 0) {
        // A fault keeps the output at 0 until the operator's reset.
        if (!LeftToOperator() && ink.pmuFault == 0) ink.meniscusOutput.SetIntValue(target * 100);
        // Repeated on each cycle while disabled, so no old integral is carried over when the
        // controller is enabled.
        pid.Reset();
        return;
    }
    switch (pid_) {
        case WAITING:
            // CONFIG, INIT and CALIBRATING come before IDLE, so this order comparison keeps the
            // controller waiting until the unit is set up.
            if (phase_ >= IDLE && Whole(ink.negativePressure) >= 100) {
                if (!LeftToOperator()) ink.meniscusOutput.SetIntValue(target * 100);
                pid_ = PID_INIT;
                pidTimer_.Start(true);
            }
            break;
        case PID_INIT:
            pid.kp = 0;
            pid.ki = 0.1;
            pid.kf = 1.0;
            // The limits are in the target's unit; PidRunning multiplies by 100, so 150
            // corresponds to an output of 15000.
            pid.SetOutputLimits(0, 150);
            pid.Reset();
            pid.Enable(true);
            pid.Reset();
            if (pidTimer_.Expired(kPidInitMs)) {
                pidTimer_.Start(true);
                pid_ = RUNNING;
            }
            break;
        case RUNNING:
            if (PidPaused() || LeftToOperator()) {
                pid_ = PAUSED;
            } else {
                PidRunning(target);
            }
            break;
        case PAUSED:
            if (!PidPaused() && !LeftToOperator()) {
                pidTimer_.Start(true);
                pid_ = DISABLED;
            }
            break;
        case DISABLED:
            // Only the vacuum valve is watched during the resume delay. Another reason to pause is
            // caught by RUNNING before it computes anything.
            if (ink.vacuumValve[0] == 0) {
                pid_ = PAUSED;
            } else if (pidTimer_.Expired(kPidResumeMs)) {
                pid_ = RUNNING;
            }
            break;
        default:
            pid_ = WAITING;
            break;
    }
}

void InkPressureControl::PidRunning(int32_t target) {
    auto& ink = plotter_.inkSupply;
    ZRPID& pid = ink.pmu;
    // A target moving from 40 to 49 keeps the integral; from 40 to 50 it restarts. This is checked
    // on each running cycle, before the period timer, so a jump between two computations is not
    // missed.
    const bool jump = std::abs(lastTarget_ - target) > kTargetJump;
    if (jump) pid.Reset();
    pid.SetSetpoint(target);
    if (jump) pid.Reset();
    lastTarget_ = target;
    if (!pidTimer_.Expired(kPidPeriodMs)) return;
    const double out = pid.Compute(ink.meniscusFeedback.Value() / 100, target);
    // The output is in whole hundredths, with the rest cut off: 42.378 is sent as 4237.
    ink.meniscusOutput.SetIntValue(static_cast<int>(out * 100));
    WatchIntegral();
    if (overflows_ != 0)
        LogPrintf(GetLog(), logSource_, "Fb: %.2f, Diff: %.2f, Int: %.2f, out: %.2f",
                  ink.meniscusFeedback.Value() / 100, pid.error, pid.integralTerm, out / 100);
}

// Clamps the integral and counts consecutive computations that exceeded the limit. A clamped value
// lies exactly on the limit, which does not count, so the run continues only if the next
// computation pushes past it again.
void InkPressureControl::WatchIntegral() {
    ZRPID& pid = plotter_.inkSupply.pmu;
    if (pid.integralTerm > kIntegralLimit || pid.integralTerm < -kIntegralLimit) {
        pid.integralTerm = std::clamp(pid.integralTerm, -kIntegralLimit, kIntegralLimit);
        ++overflows_;
    } else {
        overflows_ = 0;
    }
    if (overflows_ > kOverflowLimit) {
        Raise(kIntegral);
        overflows_ = 0;
        // Set after this cycle's phase switch, so Fault switches the outputs off on the next
        // cycle.
        phase_ = FAULT;
        pid.Reset();
    }
}

const char* InkPressureControl::StatusText() const {
    return plotter_.pmuCalibration.statusText.load(std::memory_order_relaxed);
}

// True while someone sets the output by hand or calibrates. The controller then neither writes the
// output nor changes the status text; Fault still forces the output to 0.
bool InkPressureControl::LeftToOperator() const {
    return plotter_.inkSupply.manualOverride != 0 || plotter_.pmuCalibration.calibrating != 0;
}

void InkPressureControl::UpdateStatusText() {
    if (LeftToOperator()) return;
    // Keeps the initial text until the first configuration is over; after that textShown_ lets
    // each later phase update it.
    if (phase_ == CONFIG && overflows_ == 0 && !textShown_) return;
    textShown_ = true;
    const char* text = nullptr;
    if (overflows_ != 0) {
        text = "Negative pressure adjustment overflow";
    } else {
        switch (phase_) {
            case CALIBRATING:
                text = "Zero calibration";
                break;
            case IDLE:
                text = "Idle";
                break;
            case RUN_NEGATIVE:
                text = "Negative pressure tank cycle";
                break;
            case RUN_POSITIVE:
                text = "Positive pressure tank cycle";
                break;
            case FAULT:
                text = "Fault!";
                break;
            // Phases without a text of their own, such as INIT and START, leave the previous one
            // standing.
            default:
                break;
        }
    }
    // Only string literals are stored, so a reader on another thread may keep the pointer, and a
    // relaxed store is enough.
    if (text != nullptr) plotter_.pmuCalibration.statusText.store(text, std::memory_order_relaxed);
}
