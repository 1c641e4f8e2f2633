/*
 * Runs the drive of the media roll in one of three ways, chosen in each cycle from the keys:
 * jogging by hand with the direction selector off, feeding by a sensor with the feed key on, or
 * holding a torque otherwise. A halt sets a hold that stops the drive and outlasts the halt by a
 * delay. Feeding first needs the turning direction confirmed by a search. In torque mode, the roll
 * diameter is worked out from belt and unwinder travel while printing, and it scales the torque as
 * the roll gets smaller. Turning the selector off discards the confirmed direction and the start
 * diameter.
 */
#include "machine/control/vqk_unwinder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "devices/lxm32/lxm32.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/control/error_sink.h"
#include "machine/control/machine_control.h"
#include "machine/model/plotter.h"
#include "machine/parms/machine_parameters.h"

namespace {

constexpr int32_t kTargetTorque = 223;     // "Settings.Unwinder.TargetTorque", percent
constexpr int32_t kMaxTargetTorque = 225;  // "Settings.Unwinder.MaxTargetTorque", tens of percent
// A target of 50 percent becomes 80 drive units.
constexpr double kTorqueFactor = 1.6;      // drive torque units per percent of target torque
constexpr double kFeedFactor = 1100.0, kFeedDivisor = 108.0;
constexpr int32_t kSampleCounts = 1500;  // belt and unwinder travel between two diameter samples
// The largest drive reading that still counts as standing still for the unwinder; the belt has to
// stay below kStillBelt.
constexpr int32_t kStillUnwinder = 16;
constexpr int32_t kStillBelt = 5;
constexpr double kMinDiameter = 50.0;  // millimetres; a smaller result is a measuring fault
// The correction can lower the torque to a tenth of the target but cannot raise it above the
// target.
constexpr double kMinCorrection = 0.1, kMaxCorrection = 1.0;
constexpr double kFreeTurn = 0.05;  // of a roll revolution per second
constexpr double kMillimetresPerInch = 25.4;

bool Pressed(const Byte& key) {
    return key.load() != 0;
}

// With either option set, torque mode is not switched on.
bool AutomationOff() {
    return ZRFapp::Instance != nullptr && (ZRFapp::Instance->debugAuto || ZRFapp::Instance->noAuto);
}

}  // namespace

VqkUnwinder::VqkUnwinder(MachineControl& control)
    : control_(control), plotter_(control.Plotter()), logSource_(RegisterLogSource(GetLog(), "Automat")) {}

const CycleCallback VqkUnwinder::UnwinderDirectionCycle = MemberCycle<&VqkUnwinder::Cycle>;

ZRFdrv* VqkUnwinder::Drive() const {
    return plotter_.unwinderDrv;
}

void VqkUnwinder::SetPower(ZRFdrv& drive, bool on) {
    drive.axes[0].commands[kCmdPower] = on ? 1 : 0;
}

// Called in each cycle of a hold, so it ends a jog or torque mode only where one is active and
// does not repeat the command. Power is taken away last.
void VqkUnwinder::Stop(ZRFdrv& drive) {
    if (drive.IsJogging(0)) drive.Jog(0, false, kKeep, kKeep, kKeep, kKeep);
    if (drive.IsTorqueActive(0)) drive.Torque(0, false, kKeep, 0, kKeep);
    SetPower(drive, false);
}

// Atomic bit operations, because other threads change other bits of the same word.
void VqkUnwinder::SetFlag(bool on) {
    if (on)
        control_.machineFlags.fetch_or(kFlagDirectionUnconfirmed);
    else
        control_.machineFlags.fetch_and(~kFlagDirectionUnconfirmed);
}

void VqkUnwinder::Cycle() {
    ZRFdrv* drive = Drive();
    if (drive == nullptr) return;
    // Comes before everything else: with the halt input set, power is removed and no key, hold or
    // search is looked at.
    if (plotter_.haltInput != 0) {
        SetPower(*drive, false);
        return;
    }
    const bool halt = plotter_.haltCommand != 0 || plotter_.mediaFeed.rollCoverOpen;
    // Acts on the start of a halt; the hold then lives on by itself until the halt has been gone
    // for kHoldReleaseMs.
    if (halt && !haltBefore_) {
        hold_ = true;
        holdTimer_.Clear();
        search_ = kSearchIdle;  // a search stopped by the halt starts again once the hold is over
    }
    haltBefore_ = halt;
    if (hold_) {
        Stop(*drive);
        if (holdTimer_.ElapsedWhile(!halt, kHoldReleaseMs)) hold_ = false;
    }

    const VqkBlock& keys = plotter_.vqk;
    // Gives 1 for forward, -1 for reverse and 0 if neither or both keys are on, so a contradictory
    // selector counts as off.
    const int direction = (Pressed(keys.unwinderFwd) ? 1 : 0) - (Pressed(keys.unwinderRev) ? 1 : 0);
    if (drive->axes[0].errorCode != 0) drive->ResetFault(0);

    const bool feedKey = Pressed(keys.unwinderFeed);
    if (direction == 0) {
        HandJog(*drive);
        // Forgets the confirmed direction, so the next feed searches again. The -1 equals neither
        // key state, so that feed also counts as newly entered and switches torque mode off.
        confirmed_ = 0;
        lastFeedKey_ = -1;
        SetFlag(false);
        ZRFparm::ById(kTargetTorque).SetValue(kSelectorOffTorque, false);
        // A start diameter of 0 makes the next valid diameter sample the new reference.
        plotter_.rolls[PLOTTER::kUnwinder].startDiameter = 0;
        return;
    }
    if (feedKey)
        Feed(*drive, direction, feedKey);
    else
        UnwinderTorqueControl(hold_, direction);
    // Stored after the mode has run, because Feed compares it with the present key to notice the
    // change.
    lastFeedKey_ = feedKey ? 1 : 0;
}

// Jogs while a key is held and stops the drive once both are released. Forward wins if both are
// pressed, and a busy drive is given no new command.
void VqkUnwinder::HandJog(ZRFdrv& drive) {
    const bool forward = Pressed(plotter_.vqk.unwinderJogFwd);
    const bool reverse = Pressed(plotter_.vqk.unwinderJogRev);
    if (!forward && !reverse) {
        Stop(drive);
        return;
    }
    if (!drive.IsBusy(0)) drive.Jog(0, true, forward ? 1 : 0, kHandJogSpeed, kAcceleration, kDeceleration);
}

void VqkUnwinder::Feed(ZRFdrv& drive, int direction, bool feedKey) {
    if ((feedKey ? 1 : 0) != lastFeedKey_) {
        LogPrintf(GetLog(), logSource_, "Unwinder disable torque mode to enter in fold mode");
        drive.Torque(0, false, kKeep, 0, kKeep);
    }
    const bool sensor = plotter_.rolls[PLOTTER::kUnwinder].sensors[0];
    // Also true after the selector is turned straight from one direction to the other. A hold
    // suspends the search but leaves the flag set.
    if (confirmed_ != direction) {
        SetFlag(true);
        if (!hold_) DirectionSearch(drive, direction, sensor);
        return;
    }
    // A failed search leaves the flag set although the direction is stored, so the drive stays
    // without power until the selector is turned off or reversed.
    const bool unconfirmed = (control_.machineFlags.load() & kFlagDirectionUnconfirmed) != 0;
    if (plotter_.yAxisDrv == nullptr || unconfirmed || drive.axes[0].status[kStReady] == 0) {
        SetPower(drive, false);
        return;
    }
    // Updated during a hold as well, so the speed is ready when feeding goes on.
    FeedSpeedStep(drive, sensor);
    if (hold_) return;
    SetPower(drive, true);
    // With the sensor on, the jog stays active at speed 0 and the roll waits; it turns again when
    // the sensor goes off.
    drive.Jog(0, true, Pressed(plotter_.vqk.unwinderFwd) ? 1 : 0, sensor ? 0 : feedSpeed_, kAcceleration,
              kDeceleration);
}

// With the sensor on, the speed is derived from the belt's advance per pass; with it off, the
// speed is raised step by step while the belt moves. An advance of 1000 counts at 500 counts per
// inch is 50.8 mm, which with one head per colour gives 517 before the minimum is applied.
void VqkUnwinder::FeedSpeedStep(ZRFdrv& drive, bool sensor) {
    if (sensor) {
        const double resolution = parm::Value(parm::kBeltResolution);
        const int32_t advance = control_.peers.passAdvance ? control_.peers.passAdvance() : 0;
        const double millimetres = resolution > 0 ? advance * kMillimetresPerInch / resolution : 0.0;
        // At least 1, since it is a divisor below.
        const int32_t heads = std::max(1, parm::Int(parm::kHeadsPerColor));
        feedSpeed_ =
            std::max(kMinFeedSpeed, static_cast<int32_t>(kFeedFactor * millimetres / (heads * kFeedDivisor)));
        if (firstSample_) {
            firstSample_ = false;
            LogPrintf(GetLog(), logSource_, "Initial unwinder speed=%d, y_advance_mm=%.2f", feedSpeed_,
                      millimetres);
        }
        return;
    }
    firstSample_ = true;
    // A resting belt takes no media, so the sensor staying off is then no reason to speed up.
    if (!BeltJogsOrMoves()) {
        feedStepTimer_.Clear();
        return;
    }
    // The ceiling is compared with the speed the drive was last given, not with feedSpeed_.
    if (feedStepTimer_.Expired(kFeedStepMs) && drive.axes[0].jogSpeed < kFeedSpeedCeiling)
        feedSpeed_ += kFeedSpeedStep;
}

// Proves that turning the way the selector says switches the sensor on. If the sensor is on at the
// start, the roll first turns the other way until it goes off, then reverses and waits for it to
// come on. Each stage may last kSearchMs. With direction 1 and the sensor on, it jogs in reverse,
// then forward.
void VqkUnwinder::DirectionSearch(ZRFdrv& drive, int direction, bool sensor) {
    const auto jog = [&](bool on) {
        drive.Jog(0, on, searchForward_ ? 1 : 0, kSearchSpeed, kAcceleration, kDeceleration);
    };
    switch (search_) {
        case kSearchIdle:
            search_ = sensor ? kSearchOpen : kSearchClose;
            searchForward_ = sensor ? direction == -1 : direction == 1;
            jog(true);
            searchTimer_.Start(true);
            break;
        case kSearchOpen:
            if (!sensor) {
                // The running jog turns round: its speed reversed (the drive takes a signed jog speed).
                search_ = kSearchClose;
                searchTimer_.Start(true);
                drive.Jog(0, true, kKeep, -drive.axes[0].jogSpeed, kKeep, kKeep);
            } else if (searchTimer_.Expired(kSearchMs)) {
                search_ = kSearchError;
            }
            break;
        case kSearchClose:
            if (sensor) {
                jog(false);
                search_ = kSearchDone;
            } else if (searchTimer_.Expired(kSearchMs)) {
                search_ = kSearchError;
            }
            break;
        case kSearchDone:
        case kSearchError:
            // Both outcomes store the direction, so the search does not repeat in each cycle; the
            // flag tells Feed which outcome it was.
            jog(false);
            SetFlag(search_ == kSearchError);
            confirmed_ = direction;
            search_ = kSearchIdle;
            break;
        default:
            search_ = kSearchIdle;
            break;
    }
}

bool VqkUnwinder::BeltJogsOrMoves() const {
    ZRFdrv* belt = plotter_.yAxisDrv;
    if (belt == nullptr) return false;
    const int state = belt->CommandState(0);
    // The command state and the matching query have to agree before the belt counts as moving.
    return (state == 3 && belt->IsJogging(0)) || (state == 4 && belt->IsMoving(0));
}

bool VqkUnwinder::BeltStopped() const {
    // Without a belt drive the answer is false, which also keeps SampleDiameter from being reached
    // with a null pointer.
    ZRFdrv* belt = plotter_.yAxisDrv;
    return belt != nullptr && Lxm32MotionEnded(belt) && std::abs(belt->axes[0].reserved.load()) < kStillBelt;
}

// ---- Torque mode ----

void VqkUnwinder::UnwinderTorqueControl(bool hold, int direction) {
    ZRFdrv* drive = Drive();
    if (drive == nullptr) return;
    // Centring is permitted in torque mode and withdrawn while the feed key is on.
    plotter_.vqk.centringPermission = Pressed(plotter_.vqk.unwinderFeed) ? 0 : 1;
    ZRFaxis& axis = drive->axes[0];
    if (plotter_.haltInput != 0 || axis.status[kStFault] != 0) {
        drive->Torque(0, false, 0, 0, kTorqueFullScale);
        return;
    }
    // Torque mode is switched on once, when it is not yet active, and stays off during a hold.
    if (!hold && !drive->IsTorqueActive(0) && !AutomationOff())
        drive->Torque(0, true, 0, 0, kTorqueFullScale);

    double target = std::clamp(parm::Value(kTargetTorque), kMinTorque, kMaxTorque);
    TrimTorque(target, direction);
    RollRecord& roll = plotter_.rolls[PLOTTER::kUnwinder];
    if (direction == 0) {
        target = 0;
    } else if (control_.JobState() == JOB_IDLE) {
        UnwinderTorqueLimit(static_cast<int32_t>(target));
        // The torque direction is set while idle, so it does not turn round in the middle of a
        // job.
        axis.torqueMode = direction >= 0 ? 1 : 0;
    } else if (control_.JobState() == JOB_PRINTING && BeltStopped() &&
               std::abs(axis.reserved.load()) <= kStillUnwinder) {
        SampleDiameter(*drive, target);
    }
    roll.correction = std::clamp(roll.correction.load(), kMinCorrection, kMaxCorrection);
    // With a target of 50 and a correction of 0.8, 40 percent is passed on, unless kMinTorque is
    // higher.
    UnwinderTorqueLimit(
        std::max(static_cast<int32_t>(kMinTorque), static_cast<int32_t>(target * roll.correction)));
    UnwinderDirectionCheck();
}

void VqkUnwinder::TrimTorque(double& target, int direction) {
    const bool forward = Pressed(plotter_.vqk.unwinderJogFwd);
    const bool reverse = Pressed(plotter_.vqk.unwinderJogRev);
    // The latch allows one step per key press: it is set by the step and released when both keys
    // are up.
    if (torqueKeyLatch_) {
        if (!forward && !reverse) torqueKeyLatch_ = false;
        return;
    }
    if (forward) {
        target += kTorqueStep;
        LogPrintf(GetLog(), logSource_, "direction: %d, Torque %d%%", direction, static_cast<int>(target));
    } else if (reverse) {
        target -= kTorqueStep;
        LogPrintf(GetLog(), logSource_, "direction: %d, Torque: %d%%", direction, static_cast<int>(target));
    }
    if (forward || reverse) torqueKeyLatch_ = true;
    target = std::clamp(target, kMinTorque, kMaxTorque);
    ZRFparm::ById(kTargetTorque).SetValue(target, false);
}

void VqkUnwinder::SampleDiameter(ZRFdrv& drive, double target) {
    const int32_t belt = plotter_.yAxisDrv->axes[0].actualPosition;
    const int32_t unwinder = drive.axes[0].actualPosition;
    // The first call just fixes the origins; both distances are then 0 and no sample is taken.
    if (!originSet_) {
        beltOrigin_ = belt;
        unwinderOrigin_ = unwinder;
        originSet_ = true;
    }
    const int64_t deltaBelt = ZRFaxis::Distance(beltOrigin_, belt);
    const int64_t deltaUnwinder = ZRFaxis::Distance(unwinderOrigin_, unwinder);
    // Short travel would make the quotient inaccurate, so the origins stay and the distance grows
    // over further stops.
    if (deltaBelt <= kSampleCounts || deltaUnwinder <= kSampleCounts) return;
    beltOrigin_ = belt;
    unwinderOrigin_ = unwinder;
    LogPrintf(GetLog(), logSource_, "+++++ *** delta_b=%d delta_u=%d", static_cast<int>(deltaBelt),
              static_cast<int>(deltaUnwinder));
    RollRecord& roll = plotter_.rolls[PLOTTER::kUnwinder];
    const double resolution = parm::Value(parm::kBeltResolution);
    // The first three samples are counted but not used, so the calculation begins with the fourth.
    if (roll.diameterSamples > 2 && resolution > 0 && roll.pulsesPerTurn > 0) {
        // Belt length divided by roll turns is the circumference. With 10000 pulses per turn, 2500
        // pulses are 0.25 turns; 5000 belt counts at 500 per inch are 254 mm, which gives a
        // diameter of about 323 mm.
        const double turns = static_cast<double>(deltaUnwinder) / roll.pulsesPerTurn;
        const double diameter = deltaBelt * kMillimetresPerInch / resolution / turns / std::numbers::pi;
        const int32_t start = roll.startDiameter;
        if (start != 0 && diameter > kMinDiameter) {
            roll.diameter.SetValue(diameter);
            // For a constant pull on the media, torque has to follow the diameter: a roll down
            // from 323 to 258.4 mm gets a correction of 0.8.
            roll.correction = diameter / start;
            LogPrintf(GetLog(), logSource_, "+++++ *** Unwinder diameter=%.2lf StartDiameter=%d CALCULATE",
                      diameter, start);
        } else if (start != 0) {
            // A result that is too small is just logged; the last diameter and correction stay in
            // force.
            LogPrintf(GetLog(), logSource_, "+++++ WRONG  Unwinder KCalc=%.2lf  WROMG   CALCULATE", diameter);
        } else if (diameter > kMinDiameter) {
            roll.startDiameter = static_cast<int32_t>(diameter);
            roll.correction = 1.0;
            LogPrintf(GetLog(), logSource_, "+++++ *** Unwinder StartDiameter=%.2lf             INIT",
                      diameter);
        } else {
            LogPrintf(GetLog(), logSource_, "+++++ WRONG  Unwinder StartDiameter=%.2lf  WROMG   INIT",
                      diameter);
            roll.correction = 1.0;
        }
    }
    ++roll.diameterSamples;
    const double correction = roll.correction;
    LogPrintf(GetLog(), logSource_, "+++++ *** K Torque correction = %.3f Torque=%.3f, %d", correction,
              target * correction, drive.axes[0].torqueValue.load());
}

void VqkUnwinder::UnwinderTorqueLimit(int32_t percent) {
    ZRFdrv* drive = Drive();
    if (drive == nullptr) return;
    const double limit = parm::Value(kMaxTargetTorque) * 10.0;
    const auto value = static_cast<int32_t>(percent * kTorqueFactor);
    ZRFaxis& axis = drive->axes[0];
    if (limit >= value && value >= 0) {
        // Without a machineStatus peer the machine counts as running. The computed torque is given
        // only while it runs, with no halt input and no error on the panel; otherwise it is 0.
        const int32_t status =
            control_.peers.machineStatus ? control_.peers.machineStatus() : int32_t{ST_RUNNING};
        const bool panelError = control_.peers.panelShowsError && control_.peers.panelShowsError();
        axis.torqueValue = status != ST_RUNNING || plotter_.haltInput != 0 || panelError ? 0 : value;
    } else if (limit > 0) {
        // Above the limit, the torque is held at the limit. This can happen in each cycle, so one
        // line is logged per kLogEvery calls.
        axis.torqueValue = static_cast<int32_t>(limit);
        if (++overLimitCalls_ >= kLogEvery) {
            overLimitCalls_ = 0;
            LogPrintf(GetLog(), logSource_, "ERROR Unwind TORQUE VALUE over MAX : %d MAX: %d ", value,
                      static_cast<int>(limit));
        }
    } else {
        axis.torqueValue = 0;
        if (++negativeCalls_ >= kLogEvery) {
            negativeCalls_ = 0;
            LogPrintf(GetLog(), logSource_, "ERROR Unwind TORQUE VALUE negative : %d", value);
        }
    }
}

void VqkUnwinder::UnwinderDirectionCheck() {
    ZRFdrv* drive = Drive();
    if (drive == nullptr) return;
    const bool beltJogs = plotter_.yAxisDrv != nullptr && plotter_.yAxisDrv->IsJogging(0);
    // The roll is meant to turn while the belt jogs or a job prints, so the check period starts
    // over.
    if (beltJogs || control_.JobState() == JOB_PRINTING) {
        checkTimer_.Clear();
        return;
    }
    if (!checkTimer_.Expired(kCheckPeriodMs)) return;
    const int32_t position = drive->axes[0].actualPosition;
    const int32_t pulses = plotter_.rolls[PLOTTER::kUnwinder].pulsesPerTurn;
    const double turned =
        pulses > 0 ? static_cast<double>(ZRFaxis::Distance(lastPosition_, position)) / pulses : 0.0;
    // A position of 0 means there is no reference yet. With 10000 pulses per turn, more than 500
    // pulses between two checks count as free turning.
    if (lastPosition_ != 0 && turned > kFreeTurn) {
        ++freeRevolutions_;
        LogPrintf(GetLog(), logSource_, "CheckTorqueDirOk,FreeRevCounter:%d", freeRevolutions_);
    } else {
        freeRevolutions_ = 0;
    }
    lastPosition_ = position;
    // The checks must follow one another without a break, as a single quiet one sets the counter
    // back to 0.
    if (freeRevolutions_ < kFreeRevolutions) return;
    drive->axes[0].torqueValue1 = 0;
    if (ZRFapp::Instance != nullptr) ZRFapp::Instance->RaiseError(kErrWrongDirection);
    // Starts over after the error, so it is raised again only after a full new series of checks.
    freeRevolutions_ = 0;
    lastPosition_ = 0;
    checkTimer_.Start(true);
    LogPrintf(GetLog(), logSource_, "ERROR: CheckTorqueDirOk Wrong direction detected");
}

// Prepares for a new roll: full torque, no reference diameter, and again three samples to pass
// before the calculation begins.
void VqkUnwinder::ResetUnwinderTorqueCorrection() {
    RollRecord& roll = plotter_.rolls[PLOTTER::kUnwinder];
    roll.startDiameter = 0;
    roll.correction = 1.0;
    roll.diameterSamples = 0;
}
