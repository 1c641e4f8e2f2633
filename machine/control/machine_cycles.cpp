/*
 * Supervises the machine once per automation cycle: dryer, covers, washer and belt, media
 * presence, folds, static bars, a Z endurance test and belt speed, and also works out roll
 * diameters and fold-sensor thresholds on request. The cycle methods read inputs and parameters
 * from the shared plotter object and write outputs and status back to it. Between cycles they
 * remember their state in members and in the bits of `machineFlags`, which several of them compare
 * with new readings to react to a change rather than a level. Serious changes end in
 * `EnterLocalMode(false)`, which does not wait, because these methods run inside the cycle.
 */
#include "machine/control/machine_cycles.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/net/zrf_share.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/control/machine_control.h"
#include "machine/model/io_ids.h"
#include "machine/model/plotter.h"
#include "machine/parms/machine_parameters.h"
#include "machine/parms/model_defaults.h"

namespace {

constexpr int kDryerProgram = 6;
constexpr int kDryerPlc = 7;
constexpr uint8_t kDryerPlcReadyBit = 0x20;
constexpr uint8_t kDryerPlcFailureBit = 0x40;
constexpr size_t kDryerPlcDevice = 2;
constexpr size_t kFailureDevices = 6;
constexpr int32_t kBeltMovingSpeed = 10;
// The factor comes to 1200, so a speed of 0.5 goes out to the PLC as 600.
constexpr double kPlcSpeedScale = 60.0 * 1000.0 / 50.0;
constexpr uint8_t kCoverHalts = 1;
constexpr uint8_t kCoverStops = 2;
constexpr double kMillimetresPerInch = 25.4;
constexpr double kFoldBelowOffset = 0.1;  // millimetres under the height offset that count as no height
constexpr double kFoldSensorGap = 1.5;    // millimetres between the sensors and the media
constexpr double kFoldPauseMargin = 0.5;
constexpr int32_t kFoldThresholdScale = 16;  // the board compares the top 12 bits
constexpr int32_t kFoldFilterMs = 3000;
constexpr int32_t kFoldPauseAction = 2;
constexpr int32_t kFoldAbortAction = 4;
constexpr double kFoldAbortMargin = 0.8;

// Indexed by the `Divisor` value given to `Divide()`, so the order of the texts has to follow that
// enumeration.
const char* const kDivisorNames[] = {
    "Motion.Belt.MaxSpeedRange",           "Motion.CarriageHeight.EncoderResolution",
    "the unwinder's pulses per turn",      "the winder's pulses per turn",
    "the unwinder's feed-forward divisor", "the winder's feed-forward divisor"};

// The function-local static registers the source on the first call and hands back the same number
// afterwards.
int MainAppLogSource() {
    static const int source = RegisterLogSource(GetLog(), "MainApp");
    return source;
}

int AutomatLogSource() {
    static const int source = RegisterLogSource(GetLog(), "Automat");
    return source;
}

// Without an application instance this reads false, so open covers take full effect.
bool DebugAuto() {
    return ZRFapp::Instance != nullptr && ZRFapp::Instance->debugAuto;
}

// Without an application instance the level is 0.
int AccessLevel() {
    return ZRFapp::Instance != nullptr ? ZRFapp::Instance->accounts.CurrentLevel() : 0;
}

}  // namespace

// `MachineControl` builds this object as a member initialiser with `*this`. `Plotter()` already
// works there because `plotter_` is declared before `cycles_`; members declared after it, such as
// the settings and devices, do not exist yet and must not be touched here.
MachineCycles::MachineCycles(MachineControl& control)
    : control_(control),
      plotter_(control.Plotter()),
      mediaPhase_("Media detect", {"INIT", "DISABLED", "CHECK", "CHECK COUNT"}),
      zPhase_("ZDurability", {"Z_IDLE", "Z_POS1", "Z_PAUSE", "Z_POS2", "Z_END"}) {}

const CycleCallback MachineCycles::DryerCycle = MemberCycle<&MachineCycles::Dryer>;
const CycleCallback MachineCycles::CoversCycle = MemberCycle<&MachineCycles::Covers>;
const CycleCallback MachineCycles::WasherBeltCycle = MemberCycle<&MachineCycles::WasherBelt>;
const CycleCallback MachineCycles::MediaDetectCycle = MemberCycle<&MachineCycles::MediaDetect>;
const CycleCallback MachineCycles::FoldLatchCycle = MemberCycle<&MachineCycles::FoldLatch>;
const CycleCallback MachineCycles::StaticBarsCycle = MemberCycle<&MachineCycles::StaticBars>;
const CycleCallback MachineCycles::ZDurabilityCycle = MemberCycle<&MachineCycles::ZDurability>;
const CycleCallback MachineCycles::MediaSpeedCycle = MemberCycle<&MachineCycles::MediaSpeed>;

// The atomic read-modify-write changes one bit and keeps changes that other threads make to the
// rest of the word at the same time. A separate load and store could lose them.
void MachineCycles::SetFlag(uint32_t bit, bool on) {
    if (on)
        control_.machineFlags.fetch_or(bit);
    else
        control_.machineFlags.fetch_and(~bit);
}

bool MachineCycles::Flag(uint32_t bit) const {
    return (control_.machineFlags.load() & bit) != 0;
}

// Called from within a cycle, hence `false`: waiting for the carriage or belt here would hold up
// the very loop that moves them on.
void MachineCycles::LocalModeWithNotice() {
    control_.EnterLocalMode(false);
    ZRFapp::PostCommand(panel_code::kMediaFeedStop, 0);
}

// Returns `previous` for a zero divisor, so that no infinity or NaN reaches a drive value.
// `fetch_or` returns the mask as it was before, so the first zero of a divisor is logged and
// repeats stay silent while its bit is set.
double MachineCycles::Divide(double dividend, double divisor, double previous, Divisor which) {
    if (divisor != 0) return dividend / divisor;
    const uint32_t bit = 1u << which;
    if ((loggedDivisors_.fetch_or(bit) & bit) == 0)
        LogPrintf(GetLog(), ControlLogSource(), "Division by zero: %s is 0, the previous value is kept",
                  kDivisorNames[which]);
    return previous;
}

// ---- Dryer ----

void MachineCycles::Dryer() {
    // The model and the enable parameter together select the dryer kind; a kind other than these
    // two does nothing.
    const int kind = modeldefaults::DryerType(plotter_.modelId, parm::Int(parm::kEnableDryer));
    if (kind == kDryerProgram) DryerProgram();
    if (kind == kDryerPlc) DryerPlc();
}

void MachineCycles::DryerProgram() {
    const DryerLink& dryer = plotter_.dryerLink;
    // A null share counts as not connected, so the not-ready bit stays off until a link has been
    // set and is up.
    const ZRFshare* link = dryerShare_.load(std::memory_order_acquire);
    const bool connected = link != nullptr && link->IsConnected();
    SetFlag(kFlagDryerNotReady, !dryer.ready.Get() && dryer.fabricPresent.Get() && connected);
    SetFlag(kFlagMaxDiameter, dryer.maxDiamReached.Get());
    const bool fault = dryer.fault.Get();
    // The flag still holds the fault of the previous cycle, which makes this an edge test. It has
    // to come before the `SetFlag()` at the end of the method, or a new fault would never be seen
    // as rising.
    const bool faultRises = fault && !Flag(kFlagDryerFault);
    // Media fed into a dryer that is not ready leaves remote mode once per episode, not every cycle.
    const bool feedingIntoDryer = plotter_.mediaFeed.mediaFeeding.Get() != 0 && Flag(kFlagDryerNotReady);
    if (faultRises || (feedingIntoDryer && !dryerFeedingReacted_)) LocalModeWithNotice();
    dryerFeedingReacted_ = feedingIntoDryer;
    SetFlag(kFlagDryerFault, fault);
}

void MachineCycles::DryerPlc() {
    RequestBlock& requests = plotter_.requests;
    // `feedingSpeed` is refreshed by `MediaSpeed()` at its own period, so the PLC may get the same
    // value over several cycles.
    requests.dryerAnalog[0].SetValue(plotter_.mediaSpeeds.feedingSpeed.Get() * kPlcSpeedScale);
    requests.dryerAnalog[1].SetValue(plotter_.mediaSpeeds.averageProductionSpeed.Get() * kPlcSpeedScale);
    const uint8_t status = plotter_.externalDevices[kDryerPlcDevice].flags;
    SetFlag(kFlagDryerNotReady, (status & kDryerPlcReadyBit) != 0);
    SetFlag(kFlagDryerFault, (status & kDryerPlcFailureBit) != 0);
    // The belt speed is read from the axis field `reserved`, as in `MediaSpeed()`; without a belt
    // drive it counts as 0.
    const int32_t speed = plotter_.yAxisDrv != nullptr ? plotter_.yAxisDrv->axes[0].reserved.load() : 0;
    // The band from -10 to 10 counts as standing: 11 sets the first output, -11 the second, and 10
    // neither.
    requests.dryerOutputs[0] = speed > kBeltMovingSpeed;
    requests.dryerOutputs[1] = speed < -kBeltMovingSpeed;
    requests.dryerOutputs[2] = control_.JobState() == JOB_PRINTING;
}

// ---- Covers ----

void MachineCycles::Covers() {
    SafetyBlock& safety = plotter_.safety;
    const bool pause = safety.pauseRequest;
    // Posted on the rising edge only; a request that stays on does not post again until it has
    // dropped.
    if (pause && !pauseRequestBefore_) ZRFapp::PostCommand(panel_code::kPause, 1);
    pauseRequestBefore_ = pause;

    const char* haltText = nullptr;
    const char* stopText = nullptr;
    ScanCovers(&haltText, &stopText);
    // The texts are replaced only when a cover is found open, so the last one remains readable
    // after the cover closes.
    if (haltText != nullptr) safety.coverHaltText = haltText;
    if (stopText != nullptr) safety.coverStopText = stopText;

    bool failure = false;
    for (size_t k = 0; k < kFailureDevices; ++k)
        failure = failure || (plotter_.externalDevices[k].flags & ExternalDevice::kFailure) != 0;
    safety.externalFailure = failure ? 1 : 0;

    // Debug mode suppresses the halt and the roll-cover state, but the texts above are stored all
    // the same.
    const bool debugAuto = DebugAuto();
    const bool halt = haltText != nullptr && !debugAuto;
    const bool rollCover = stopText != nullptr && !debugAuto;
    plotter_.haltCommand = halt ? 1 : 0;
    StoreFlag(plotter_.mediaFeed.rollCoverOpen.value, rollCover ? 1 : 0);

    // Placed before the early return below, since the service mode has to be updated even when no
    // cover has changed.
    ServiceMode();

    // The two flags hold the state of the previous cycle. Any difference, closing as well as
    // opening, goes on to local mode and ends an active introduction.
    if (Flag(kFlagHalt) == halt && Flag(kFlagRollCover) == rollCover) return;
    SetFlag(kFlagHalt, halt);
    SetFlag(kFlagRollCover, rollCover);
    LocalModeWithNotice();
    plotter_.mediaFeed.introductionActiveMode = 0;
    LogPrintf(GetLog(), MainAppLogSource(),
              control_.JobState() != JOB_IDLE ? "EnterLocalMode due to covers status changed"
                                              : "MediaFeedStop due to covers status changed");
}

// Feeds the active entries to their filters up to the first open cover and names it by its kind.
bool MachineCycles::ScanCovers(const char** haltText, const char** stopText) {
    for (CoverEntry& cover : plotter_.safety.coverInputs) {
        // The first inactive entry ends the list; entries behind it are not looked at.
        if (cover.active == 0) return false;
        // A null input is fed to the filter as 0, the same as an open cover.
        cover.filter.Set(cover.input != nullptr && cover.input->load(std::memory_order_relaxed) != 0);
        if (cover.filter.Get()) continue;
        // At most one text is set per scan. With a halting cover open ahead of a stopping one,
        // only the halt text is reported, and the later filters get no new value in that cycle.
        if (cover.kind == kCoverHalts) *haltText = cover.text;
        if (cover.kind == kCoverStops) *stopText = cover.text;
        return true;
    }
    return false;
}

void MachineCycles::ServiceMode() {
    SafetyBlock& safety = plotter_.safety;
    // During a hold the service mode is off whatever the access level. The cycle in which the hold
    // runs out still leaves it off; the level decides again from the next one.
    if (safety.serviceModeHold != 0) {
        safety.serviceMode = false;
        if (serviceTimer_.Expired(kServiceHoldMs)) safety.serviceModeHold = 0;
        return;
    }
    // Cleared outside a hold, so that each hold gets its full time.
    serviceTimer_.Clear();
    safety.serviceMode = AccessLevel() >= kServiceLevel;
}

// ---- Washer and belt ----

void MachineCycles::WasherBelt() {
    WasherBlock& washer = plotter_.washer;
    ZRFdrv* belt = plotter_.yAxisDrv;
    if (!washer.yCoolerOverload) {
        // The mark is reset when the overload ends, not when the belt stops. A belt that starts
        // again under the same overload is halted without a second error.
        coolerOverloadRaised_ = false;
    } else if (belt != nullptr && belt->IsBusy(0)) {
        // Raised once while the overload lasts; the belt is halted every cycle.
        if (!coolerOverloadRaised_) plotter_.RaiseError(kErrYCoolerOverload, 0, 0, 0, nullptr);
        coolerOverloadRaised_ = true;
        belt->SetAxisRequest(0);
    }
    // The timeout and the antifoam pulse below are handled only while this input is on.
    if (!washer.inputs[0]) return;

    if (const int timeout = parm::Int(parm::kWasherTimeout); timeout != 0) {
        if (control_.JobState() != JOB_IDLE || plotter_.mediaFeed.mediaFeeding.Get() != 0) {
            // A job or a media feed restarts the idle time, so the timeout counts from the last
            // activity.
            washerTimer_.Clear();
        } else if (washerTimer_.Expired(int64_t{timeout} * 1000) && plotter_.washerDrv != nullptr) {
            plotter_.washerDrv->Move(0, 0, 0, kKeep, kKeep, kKeep, kKeep);
        }
    }

    // A non-zero `antifoamTime` is both the request and the pulse length in milliseconds; writing
    // 0 at the end completes it.
    if (const int32_t pulse = washer.antifoamTime; pulse != 0) {
        // The timer is cleared while the output is still off, so the pulse is measured from the
        // moment it switches on.
        if (!washer.antifoam) antifoamTimer_.Clear();
        washer.antifoam = true;
        if (antifoamTimer_.Expired(pulse)) {
            washer.antifoam = false;
            washer.antifoamTime = 0;
        }
    }
}

// ---- Media detection ----

void MachineCycles::MediaDetect() {
    // Leaving the job is the way out of the disabled state, so each job decides anew whether to
    // watch the media.
    if (control_.JobState() == JOB_IDLE) {
        mediaPhase_ = kMediaInit;
        return;
    }
    const bool present = plotter_.mediaFeed.mediaPresent;
    switch (static_cast<int>(mediaPhase_)) {
        case kMediaInit:
            // A job that starts without media is not watched at all; otherwise it would be ended
            // for media that was never there.
            mediaPhase_ = present ? kMediaCheck : kMediaDisabled;
            break;
        case kMediaCheck:
            if (present) break;
            mediaTimer_.Start(true);
            mediaPhase_ = kMediaCheckCount;
            break;
        case kMediaCheckCount:
            // Media seen again before the time is up cancels the count, so a short gap does not
            // end the printing. Outside remote mode the count stays open, and it takes effect once
            // remote mode is on with the time already passed.
            if (present) {
                mediaPhase_ = kMediaCheck;
            } else if (mediaTimer_.ElapsedMs() >= kMediaEndMs && control_.IsRemoteMode()) {
                LogPrintf(GetLog(), MainAppLogSource(), "EnterLocalMode due to media end");
                // The bit is set before the mode change, so whatever runs because of that change
                // already finds the reason in the flags.
                control_.machineFlags.fetch_or(MachineControl::kFlagMediaEnd);
                control_.EnterLocalMode(false);
                mediaPhase_ = kMediaDisabled;
            }
            break;
        default:
            break;
    }
}

// ---- Fold latch and electrostatic bars ----

void MachineCycles::FoldLatch() {
    MediaFeedBlock& media = plotter_.mediaFeed;
    // With an abort level of zero the detection is off, and the latched status keeps its last
    // value.
    if (media.foldAbortLevel.IsZero()) return;
    // Either latch shows as a fold in the status, while the error and the carriage stop below
    // depend on the abort latch alone.
    StoreFlag(media.foldLatched.value, media.foldAbortLatch || media.foldPauseLatch ? 1 : 0);
    if (!media.foldAbortLatch) {
        control_.foldReported = false;
        return;
    }
    ZRFdrv* carriage = plotter_.xAxisDrv;
    if (carriage == nullptr) return;
    // The error needs a moving carriage. `foldReported` then holds back repeats, and this method
    // clears it once the abort latch is off.
    if (carriage->IsBusy(0) && !control_.foldReported) {
        plotter_.RaiseError(kErrFold, 2, 0, 0, nullptr);
        control_.foldReported = true;
    }
    // Repeated in each cycle while the latch is on, so a carriage move started meanwhile is
    // stopped too.
    carriage->SetAxisRequest(0);
}

void MachineCycles::StaticBars() {
    StaticBarsBlock& bars = plotter_.staticBars;
    const bool enable = parm::Int(parm::kStaticBarsEnable) != 0;
    const int timeout = parm::Int(parm::kStaticBarsTimeout);
    // A timeout of 0 means no idle switch-off: the bars simply follow the parameter.
    if (timeout == 0) {
        bars.esbEnable = enable;
    } else if (control_.JobState() != JOB_IDLE || plotter_.mediaFeed.mediaFeeding.Get() != 0) {
        staticBarsTimer_.Clear();
        bars.esbEnable = enable;
    } else if (staticBarsTimer_.Expired(int64_t{timeout} * 1000) || !enable) {
        bars.esbEnable = false;
        staticBarsTimer_.Clear();
    }
    bars.esbPower.SetIntValue(parm::Int(parm::kStaticBarsPower));
    // Uses the `esbEnable` just worked out, so it has to come last; discharge goes off together
    // with the bars.
    bars.esbDischargeEnable = parm::Int(parm::kStaticBarsDischarge) != 0 && bars.esbEnable;
}

// ---- Z axis endurance test ----

void MachineCycles::ZDurability() {
    // One round goes up to `top`, pauses, checks, goes down to 0, pauses and checks again. The
    // request is not cleared here, so rounds repeat while it is set. The null test also covers
    // `StartZMove()` and `ZMoveEnded()`, which use the drive without testing it.
    ZRFdrv* z = plotter_.zAxisDrv;
    if (z == nullptr || z->Axis(plotter_.zAxisIndex) == nullptr) return;
    ZAxisRecord& record = plotter_.zAxis;
    const int32_t top = parm::Int(parm::kCappingPositionZ) + kZStroke;
    const int32_t actual = z->Axis(plotter_.zAxisIndex)->actualPosition;
    switch (static_cast<int>(zPhase_)) {
        case kZIdle:
            if (record.durabilityRequest == 0) break;
            zPhase_ = kZPos1;
            // The counter starts again at 0 once it has passed the limit.
            record.durabilityCycles =
                record.durabilityCycles > kZCountLimit ? 0 : record.durabilityCycles + 1;
            StartZMove(top);
            break;
        case kZPos1:
            ZMoveEnded(kZPause);
            break;
        case kZPos2:
            ZMoveEnded(kZEnd);
            break;
        case kZPause:
            if (!zPauseTimer_.Expired(kZPauseMs)) break;
            zPhase_ = kZPos2;
            // The position is judged after the pause, when the axis has had time to settle, and
            // before the next move changes it.
            CheckZError(top - actual);
            StartZMove(0);
            break;
        case kZEnd:
            if (!zPauseTimer_.Expired(kZPauseMs)) break;
            zPhase_ = kZIdle;
            // The target of the way down is 0, so the position itself is the error.
            CheckZError(actual);
            break;
        default:
            break;
    }
}

void MachineCycles::StartZMove(int32_t target) {
    // Each move gets its own time limit, checked in `ZMoveEnded()`.
    zMoveTimer_.Clear();
    plotter_.zAxisDrv->Move(plotter_.zAxisIndex, 0, target, kKeep, kKeep, kKeep, kKeep);
}

bool MachineCycles::ZMoveEnded(ZState next) {
    if (!plotter_.zAxisDrv->IsMoving(plotter_.zAxisIndex)) {
        zPhase_ = next;
        // Starts the pause that follows the move; the upper and the lower pause share this timer.
        zPauseTimer_.Clear();
        return true;
    }
    // A move over its limit raises an error and drops the round to idle, from where a request that
    // is still set begins a new one.
    if (zMoveTimer_.Expired(kZMoveLimitMs)) {
        plotter_.RaiseError(kErrZDurability, 1, 0, 0, nullptr);
        zPhase_ = kZIdle;
    }
    return false;
}

void MachineCycles::CheckZError(int32_t error) {
    plotter_.zAxis.durabilityError = error;
    // Failure is only ever set here, so one bad position marks the whole test even if later ones
    // are good.
    if (std::abs(error) >= kZTolerance) plotter_.zAxis.durabilityFailed = 1;
}

// ---- Media speed ----

void MachineCycles::MediaSpeed() {
    ZRFdrv* belt = plotter_.yAxisDrv;
    if (belt != nullptr && speedTimer_.Expired(kSpeedPeriodMs)) {
        const double speed = belt->axes[0].reserved.load();
        MediaSpeeds& speeds = plotter_.mediaSpeeds;
        speeds.feedingSpeed = static_cast<float>(speed * plotter_.yAxis.beltSpeedScale);
        // The speed as a percentage of its range: 300 with a range of 1500 gives 300 * 100 / 1500
        // = 20.
        speeds.feedForward = Divide(speed * 100, parm::Value(parm::kBeltMaxSpeedRange),
                                    speeds.feedForward.Get(), kDivBeltSpeedRange);
    }
    // Outside the period test, so the moving state is updated in each cycle, on machines that have
    // both drives.
    if (belt != nullptr && plotter_.safetyPlcDrv != nullptr)
        plotter_.mediaFeed.mediaIsMoving = belt->IsBusy(0) ? 1 : 0;
}

// ---- Roll diameters ----

double MachineCycles::DiameterSample(double length, int32_t pulses, int32_t pulsesPerTurn) {
    // The callers have to rule out zero for both counts. With a length of 314.16 and 2000 pulses
    // at 1000 per turn there are 2 turns of 157.08, a diameter of about 50. A result outside the
    // limits becomes 0, which the callers take as no sample.
    const double turns = static_cast<double>(pulses) / pulsesPerTurn;
    const double d = length / turns / std::numbers::pi;
    return d > kMinDiameter && d < kMaxDiameter ? d : 0;
}

// The feed-forward factor of a roll of `diameter`: the turns of its motor per turn of the belt's motor
// that wind the media the belt moves (the belt's motor turns the drive roll through the belt gear, the
// roll's motor turns the roll through its own gear), times the belt's reference speed over the roll
// drive's top speed; `previous` when a divisor is 0.
double MachineCycles::FeedForwardFactor(const RollRecord& roll, double diameter, double previous,
                                        Divisor which) {
    // Example: a belt speed of 1000 over a drive speed of 2000 gives 0.5. With a roll gear of 10,
    // a belt roller of 200, a belt gear of 20 and a diameter of 100, the factor is 0.5 * 10 * 200
    // / (20 * 100) = 0.5. A roll of twice the diameter needs half of that.
    const YAxisRecord& belt = plotter_.yAxis;
    const double speedRatio = Divide(belt.beltMaxSpeed, roll.maxDriveSpeed, 0, which);
    return Divide(speedRatio * roll.gearRatio * belt.beltRollerDiameter, belt.beltGearRatio * diameter,
                  previous, which);
}

void MachineCycles::RollDiameterEstimate(double length, int32_t unwinderPulses, int32_t winderPulses) {
    // Short lengths and counts above the maximum are dropped before any roll is touched.
    if (parm::Int(parm::kBuiltinWinderUnwinder) == 1 || length < kMinLength || unwinderPulses > kMaxPulses ||
        winderPulses > kMaxPulses)
        return;
    // Guards the sample rings of both rolls, which are read and rewritten in several steps.
    std::lock_guard lock(rollMutex_);
    // A count of 0 skips its roll, which keeps the turns in `DiameterSample()` from being zero.
    if (unwinderPulses != 0) UnwinderSample(length, unwinderPulses);
    if (winderPulses != 0) WinderSample(length, winderPulses);
}

void MachineCycles::UnwinderSample(double length, int32_t pulses) {
    RollRecord& roll = plotter_.rolls[PLOTTER::kUnwinder];
    // A diameter of zero is the signal to forget the old samples, so a new roll is not averaged
    // with the last one.
    if (roll.diameter.IsZero()) unwinder_ = RollSamples{};
    if (roll.pulsesPerTurn == 0) {
        // Called for its log entry only; the diameter and the factor stay as they are.
        Divide(0, 0, 0, kDivUnwinderTurn);
        return;
    }
    const double d = DiameterSample(length, pulses, roll.pulsesPerTurn);
    if (d == 0) return;
    unwinder_.ring[unwinder_.index] = d;
    unwinder_.index = (unwinder_.index + 1) % kDiameterSamples;
    double sum = 0;
    int count = 0;
    for (double sample : unwinder_.ring) {
        // Empty slots hold 0 and are left out of the average: samples of 100 and 102 give 101
        // however long the ring is. The sample stored above is not 0, so `count` is at least 1.
        if (sample == 0) continue;
        sum += sample;
        ++count;
    }
    const double average = sum / count;
    roll.diameter.SetValue(average);
    roll.kff = FeedForwardFactor(roll, average, roll.kff, kDivUnwinderFactor);
    LogPrintf(GetLog(), AutomatLogSource(), "Diameters: Unwinder avg_d=%.2f, d=%.2f, Kff=%.2f delta=%d",
              average, d, roll.kff.load(), pulses);
}

void MachineCycles::WinderSample(double length, int32_t pulses) {
    RollRecord& roll = plotter_.rolls[PLOTTER::kWinder];
    if (roll.diameter.IsZero()) {
        LogPrintf(GetLog(), AutomatLogSource(), "Diameters: Winder reset!");
        winder_ = RollSamples{};
    }
    if (roll.pulsesPerTurn == 0) {
        Divide(0, 0, 0, kDivWinderTurn);
        return;
    }
    const double d = DiameterSample(length, pulses, roll.pulsesPerTurn);
    if (d == 0) return;
    // Unlike the unwinder's, this index counts on and is reduced at the access, so it also tells
    // how many slots are filled.
    double& slot = winder_.ring[winder_.index % kDiameterSamples];
    // Swaps the oldest sample for the new one in the running sum; this must happen before the slot
    // is overwritten. An unused slot takes away 0.
    winder_.sum = winder_.sum - slot + d;
    slot = d;
    ++winder_.index;
    const double average = winder_.sum / std::min<uint32_t>(winder_.index, kDiameterSamples);
    roll.diameter.SetValue(average);
    // The winder's factor is stored negated. The previous value is negated on the way in as well,
    // so that a kept value comes back with its sign unchanged.
    roll.kff = -FeedForwardFactor(roll, average, -roll.kff, kDivWinderFactor);
    LogPrintf(GetLog(), AutomatLogSource(), "Diameters: Winder avg_d=%.2f, d=%.2f, Kff=%.2f delta=%d",
              average, d, roll.kff.load(), pulses);
}

// ---- Fold-sensor thresholds ----

void MachineCycles::SetFoldSensorThresholds() {
    const int model = plotter_.modelId;
    if (!model::kFoldSensors.Has(model)) return;
    plotter_.foldSensibility = parm::Int(parm::kFoldSensorSensibility);
    const double resolution = parm::Value(parm::kHeightResolution);
    const int32_t offset = parm::Int(parm::kHeightOffset);
    const int32_t z = plotter_.zAxis.position;
    // Example: a resolution of 25400 allows about 100 counts below the offset. Lower than that
    // there is no usable height, and both levels become 0.
    if (z < offset - static_cast<int32_t>(kFoldBelowOffset * resolution / kMillimetresPerInch)) {
        plotter_.foldPauseLevel = 0;
        plotter_.foldAbortLevel = 0;
    } else if (resolution == 0) {
        // Reached with a resolution of 0 at or above the offset: it is logged and both levels keep
        // their earlier values.
        Divide(0, 0, 0, kDivHeightResolution);
    } else {
        const double height = (z - offset) * kMillimetresPerInch / resolution;
        const double step = parm::Value(parm::kFoldSensorRes);
        // The level falls as the carriage rises and stops at 0. With a height of 2, a step of 100
        // and a margin of 0.5, (2 + 1.5 + 0.5) * 100 = 400 comes off the base, so a base of 1000
        // gives 600.
        const auto level = [step, height](int32_t base, double margin) {
            return std::max(0, base - static_cast<int32_t>((height + kFoldSensorGap + margin) * step));
        };
        plotter_.foldPauseLevel = level(parm::Int(parm::kFoldSensorAbortOffset), kFoldPauseMargin);
        plotter_.foldAbortLevel = level(parm::Int(parm::kFoldSensorPauseOffset), kFoldAbortMargin);
    }
    // The board takes them by SDO transfers, which the automation thread does not wait for.
    if (model::kVqk20Config.Has(model) && plotter_.afsIoDrv != nullptr && !OnAutomationThread()) {
        // The integer division fits the level to the board's scale: 600 becomes 37.
        const int32_t pause[] = {1, kFoldPauseAction, plotter_.foldPauseLevel / kFoldThresholdScale,
                                 kFoldFilterMs, 0};
        const int32_t abort[] = {2, kFoldAbortAction, plotter_.foldAbortLevel / kFoldThresholdScale,
                                 kFoldFilterMs, 1};
        plotter_.afsIoDrv->SetConfigValues("AI Set Threshold Action", pause);
        plotter_.afsIoDrv->SetConfigValues("AI Set Threshold Action", abort);
    }
    LogPrintf(GetLog(), ControlLogSource(), "Fold sensor pause=%d abort=%d", plotter_.foldPauseLevel.load(),
              plotter_.foldAbortLevel.load());
}
