/*
 * Keeps the rolls and the belt's media loop under control from the dancers' readings. Each cycle,
 * Master merges the key sources, sets and checks the dancer limits, publishes the machine flags
 * and then steps the phase machines of the unwinder, winder and feeder that are enabled. A hand
 * jog teaches the sign that links a roll's turning to its dancer; automatic mode uses that stored
 * sign to regulate the roll speed. The managers share the merged keys, the roll records with their
 * autoMode, and the stored directions. Their done marks are collected at the end of the cycle to
 * release whoever waits for the mode command.
 */
#include "machine/control/winder_managers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "devices/lxm32/lxm32.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/control/error_sink.h"
#include "machine/control/machine_control.h"
#include "machine/control/machine_lifecycle.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_model.h"
#include "machine/model/plotter.h"
#include "machine/parms/machine_parameters.h"

namespace {

constexpr int32_t kHandSpeed = 300;
constexpr int32_t kUnwinderAcceleration = 500, kWinderAcceleration = 2500, kStopDeceleration = 3000;
// Change of the dancer reading, in the units of Dancer::value, that a hand jog must exceed before
// its direction is stored. Smaller movements count as noise.
constexpr double kUnwinderLearnTravel = 10, kWinderLearnTravel = 3;
constexpr double kBigRollLow = 10, kBigRollHigh = 90;
constexpr double kBeltReferenceSpeed = 3000;
constexpr int64_t kWaitPeriodMs = 10, kAutoPeriodMs = 5;
constexpr double kFullScale = 0xFFFF;
constexpr double kFeederGear = 30;

// Each key is read on its own with relaxed order, so nothing may be concluded about the order in
// which two keys changed.
bool Pressed(const std::atomic<uint8_t>& key) {
    return key.load(std::memory_order_relaxed) != 0;
}

// a / b, or `otherwise` when b is 0 (a drive that reports no top speed, a roll without diameter).
double Ratio(double a, double b, double otherwise = 0) {
    return b == 0 ? otherwise : a / b;
}

// A missing drive reads as position 0, so the baselines of the diameter estimate can be taken
// without a null test at each caller.
int32_t Position(ZRFdrv* drive) {
    return drive != nullptr ? drive->axes[0].actualPosition.load() : 0;
}

// A stored roll direction: only its sign counts, whatever value of the parameter's range the file holds.
double DirectionOf(const ZRFparm& stored) {
    const double value = stored.Value();
    return value > 0 ? 1 : (value < 0 ? -1 : 0);
}

void Raise(ZRFauto& automation, int32_t code, int32_t sub1, int32_t sub2 = 0) {
    automation.RaiseError(code, sub1, sub2, 0, nullptr);
}

}  // namespace

void WinderManager::Prepare(const char* phaseName, const char* controllerName) {
    phase.SetStates(phaseName, kStates);
    pid.SetName(controllerName);
    done = 0;
}

Vq4Winders::Vq4Winders(MachineControl& control) : control_(control), plotter_(control.Plotter()) {}

// Runs from the first Master cycle, which recognises it by the null winderDirection_. The
// parameter lookups must succeed before any later step, since the key, limit and manager code
// dereferences these pointers without a test.
void Vq4Winders::Prepare() {
    winderDirection_ = &ZRFparm::Find("NVram.WinderRollDirection");
    unwinderDirection_ = &ZRFparm::Find("NVram.UnwinderRollDirection");
    activeMotor_ = &ZRFparm::Find("NVram.WinderActiveMotor");
    const bool feeder = parm::Int(parm::kEnableFeeder) != 0;
    if (feeder) feeder_.Prepare("Feeder. mgr", "Feeder");
    winder_.Prepare("Winder mgr", "Winder");
    unwinder_.Prepare("Unwinder mgr", "Unwinder");
    const double range = parm::Value("Motion.Belt.MaxSpeedRange");
    const double beltGear = plotter_.yAxis.beltGearRatio;
    // All three controllers are scaled and limited even when the feeder is disabled. They work in
    // percent: the belt's speed range corresponds to 100 on the feedforward side, and the result
    // stays within -100 to 100.
    for (WinderManager* m : {&feeder_, &winder_, &unwinder_}) {
        m->done = 0;
        m->pid.SetFeedForwardScale(0, 0, range, 100);
        m->pid.SetOutputLimits(-100, 100);
    }
    // Full controller output of 100 percent corresponds to a drive speed of 2000 for both rolls.
    winder_.pid.SetOutputScale(0, 0, 2000, 100);
    unwinder_.pid.SetOutputScale(0, 0, 2000, 100);
    // The feeder turns at the belt's speed through its own gear.
    feeder_.pid.SetOutputScale(0, 0, range * Ratio(kFeederGear, beltGear, 1), 100);
    feeder_.pid.SetSetpoint(50);
    const bool builtinUnwinder = plotter_.vq4.unwinderKind != 0;
    // Set points are percentages of the dancer's travel, the same scale as Dancer::percent. The
    // winder's value is replaced later by WinderSetpoint, at a hand jog or on entering automatic
    // mode.
    unwinder_.pid.SetSetpoint(builtinUnwinder ? 70 : 50);
    winder_.pid.SetSetpoint(50);
}

// ---- Dancers ----

double Vq4Winders::DancerPercent(const ZRFai& dancer) {
    // Places the raw reading within the input's raw range. With a minimum of 10000 and a span of
    // 40000, a raw 20000 gives 25 percent, or 75 if the gain is negative. The result is not
    // clamped, so a reading outside the range falls below 0 or rises above 100.
    const double raw = dancer.Raw();
    // A zero span (a range whose ends are equal) reads over the input's whole range instead.
    const double percent =
        dancer.rawSpan == 0 ? raw * 100 / kFullScale : (raw - dancer.rawMinimum) * 100 / dancer.rawSpan;
    return dancer.gain < 0 ? 100 - percent : percent;
}

// Only the value 1 counts as a big roll on both sides. Other non-zero values still switch the
// unwinder's dancer to percent, but not the winder's.
bool Vq4Winders::BigRoll() const {
    return parm::Int(parm::kBuiltinWinderUnwinder) == 1;
}

bool Vq4Winders::UnwinderPercentInput() const {
    return parm::Int(parm::kBuiltinWinderUnwinder) != 0 || parm::Int(parm::kUnwinderType) == 1;
}

bool Vq4Winders::WinderPercentInput() const {
    return BigRoll() || parm::Int(parm::kWinderType) == 1;
}

// Gives two readings of one dancer. The controller and its window use percent; limits, hand jog
// threshold and direction learning use value, whose unit depends on the configuration and must
// match that of DancerLimits and HandJogThreshold.
Vq4Winders::Dancer Vq4Winders::UnwinderDancer() const {
    const ZRFai& input = plotter_.rolls[PLOTTER::kUnwinder].dancer;
    const double percent = DancerPercent(input);
    return {percent, UnwinderPercentInput() ? percent : input.Value()};
}

Vq4Winders::Dancer Vq4Winders::WinderDancer() const {
    const ZRFai& input = plotter_.rolls[PLOTTER::kWinder].dancer;
    const double percent = DancerPercent(input);
    return {percent, WinderPercentInput() ? percent : input.Value()};
}

// The feeder's dancer has no scaled form here: both readings are percent, which suits the fixed
// limits of 10 and 90.
Vq4Winders::Dancer Vq4Winders::FeederDancer() const {
    const double percent = DancerPercent(plotter_.rolls[PLOTTER::kFeeder].dancer);
    return {percent, percent};
}

bool Vq4Winders::Printing() const {
    return plotter_.printingOn.Get();
}

// ---- Master cycle ----

const CycleCallback Vq4Winders::WinderMasterCycle = MemberCycle<&Vq4Winders::Master>;

// The order of the steps matters. Drive selection and keys come first because the managers read
// them, the limits must be set before they are compared, and ReportDone comes last so that it sees
// the done marks of this very cycle.
void Vq4Winders::Master() {
    if (winderDirection_ == nullptr) Prepare();
    FirstCall();
    if (plotter_.vq4.unwinderKind == 2) DualUnwinder();
    MergeKeys();
    ZRFdrv* belt = plotter_.yAxisDrv;
    // A belt jog or any accepted hand key is taken as the operator dealing with the media, which
    // ends the media end condition.
    if ((belt != nullptr && belt->IsJogging(0)) || keys_.any) control_.machineFlags.fetch_and(~kFlagMediaEnd);
    // Written anew each cycle in this configuration, so it also replaces a current limit that
    // FirstCall has just set for the winder.
    if (plotter_.vq4.unwinderKind == 0 && plotter_.vq4.winderKind == 0 &&
        parm::Int(parm::kEnableIoModule) == 0)
        for (ZRFdrv* drive : {plotter_.winderDrv, plotter_.frontWinderDrv, plotter_.unwinderDrv.load()})
            if (drive != nullptr) drive->axes[0].custom[kLxmCurrentLimit] = 1000;
    DancerLimits();
    if (belt != nullptr && belt->IsJogging(0)) {
        BeltJogLimits();
    } else {
        // Once the belt no longer jogs its latches are released, so the next jog into a limit is
        // stopped and reported again.
        beltRollLimit_[0] = beltRollLimit_[1] = beltFeederLimit_ = false;
        PrintingLimits();
    }
    NearEnd();
    MediaEnd();
    // Comes after MediaEnd, so a direction that was forgotten there shows up in the flags within
    // the same cycle.
    UpdateFlags();
    if (parm::Int(parm::kEnableUnwinder) != 0) UnwinderManagerStep();
    if (parm::Int(parm::kEnableWinder) != 0) WinderManagerStep();
    if (parm::Int(parm::kEnableFeeder) != 0) FeederManagerStep();
    ReportDone();
}

// Settles in the first cycle what depends on the connected hardware: the winder's gear, derived
// from its motor type, and the starting choice of a dual unwinder. A motor type that is not listed
// leaves the gear ratio as it was.
void Vq4Winders::FirstCall() {
    if (!firstCall_) return;
    firstCall_ = false;
    RollRecord& winder = plotter_.rolls[PLOTTER::kWinder];
    if (ZRFdrv* drive = plotter_.winderDrv) {
        std::string motor;
        drive->QueryText("MotorType", motor, 0);
        const bool wide = MachineModel::IsWide(parm::Int(parm::kPrintingWidth));
        if (motor == "BMI0703P16A") {
            winder.gearRatio = 30;
        } else if (motor == "BMI1002P16A" || motor == "BMI1002P32A") {
            winder.gearRatio = wide ? 45 : 30;
            drive->axes[0].custom[kLxmCurrentLimit] = 4300;
        }
        // Must follow the choice of the gear: a ratio of 30 gives 983040 pulses per roll turn, a
        // ratio of 45 gives 1474560.
        winder.pulsesPerTurn = static_cast<int32_t>(32768 * winder.gearRatio);
    }
    log_("Plotter.Winder.GearRatio=%d", static_cast<int>(winder.gearRatio));
    if (plotter_.vq4.unwinderKind == 2) {
        selected_ = plotter_.vq4.selector ? 0 : 1;
        plotter_.unwinderDrv = plotter_.unwinderDrvs[selected_];
        // A machine with two unwinders starts without a winder direction, so a hand jog has to
        // teach it again after each start.
        winderDirection_->SetValue(0, false);
        parm::Set(parm::kFeederVacuum, 0);
    }
}

// Makes two unwinders look like one to the remaining code. The selected roll's diameter input is
// copied into the common record each cycle, while the drive pointer changes in two stages: the
// request is noted at once, the exchange waits for standstill.
void Vq4Winders::DualUnwinder() {
    const int selected = plotter_.vq4.selector ? 0 : 1;
    ZRFai& diameter = plotter_.rolls[PLOTTER::kUnwinder].diameter;
    const ZRFai& source = plotter_.vq4.unwinderDiameters[static_cast<size_t>(selected)];
    diameter.gain = source.gain.load();
    diameter.offset = source.offset.load();
    diameter.raw = static_cast<uint16_t>(source.Raw());
    // Acts once per change of the selector. The stored direction belongs to the roll that was in
    // use, so it is dropped and automatic mode ends before the other drive takes over.
    if (selected != selected_) {
        selected_ = selected;
        control_.EnterLocalMode(false);
        unwinderDirection_->SetValue(0, false);
        plotter_.rolls[PLOTTER::kUnwinder].autoMode = 0;
        switchPending_ = true;
    }
    ZRFdrv* belt = plotter_.yAxisDrv;
    ZRFdrv* current = plotter_.unwinderDrv;
    // A missing drive counts as still, otherwise a switch away from it would wait for ever.
    const bool unwinderStill = current == nullptr || !current->IsJogging(0);
    const bool beltStill = belt == nullptr || (!belt->IsJogging(0) && !belt->IsMoving(0));
    // The managers step just the drive behind unwinderDrv. Exchanging it during a jog would leave
    // the old drive turning with nobody to stop it, so the request stays pending until unwinder
    // and belt both rest.
    if (switchPending_ && unwinderStill && beltStill) {
        switchPending_ = false;
        control_.Executor().Command(CMD_UW_SETOPMODE, {0});
        plotter_.unwinderDrv = plotter_.unwinderDrvs[selected_];
        log_("Dual unwinder switch to %d ", selected_);
    }
}

// Combines the buttons of the page, the IO keys and the rear keys into one request per roll.
// Contradictory requests cancel each other. The result goes to keys_ for the managers and to the
// roll records.
void Vq4Winders::MergeKeys() {
    Vq4Block& io = plotter_.vq4;
    const auto& page = io.pageButtons;
    const auto& keys = io.ioKeys;
    const auto& rear = io.rearKeys;
    bool uf = Pressed(page[Vq4Block::kPageUnwinderFwd]) || Pressed(keys[Vq4Block::kUnwinderFwd]) ||
              Pressed(rear[Vq4Block::kRearUnwinderFwd]);
    bool ur = Pressed(page[Vq4Block::kPageUnwinderRev]) || Pressed(keys[Vq4Block::kUnwinderRev]) ||
              Pressed(rear[Vq4Block::kRearUnwinderRev]);
    // Forward and reverse together mean no movement, so the unwinder's keys sum to -1, 0 or 1
    // later on.
    if (uf && ur) uf = ur = false;
    bool rearForward = Pressed(page[Vq4Block::kPageWinderFwd]) || Pressed(keys[Vq4Block::kWinderFwd]) ||
                       Pressed(rear[Vq4Block::kRearWinderFwd]);
    bool rearReverse = Pressed(page[Vq4Block::kPageWinderRev]) || Pressed(keys[Vq4Block::kWinderRev]) ||
                       Pressed(rear[Vq4Block::kRearWinderRev]);
    bool frontForward = Pressed(rear[Vq4Block::kFrontWinderFwd]) || Pressed(page[Vq4Block::kPageFrontFwd]);
    bool frontReverse = Pressed(rear[Vq4Block::kFrontWinderRev]) || Pressed(page[Vq4Block::kPageFrontRev]);
    const int pressed = rearForward + rearReverse + frontForward + frontReverse;
    const bool autoMode =
        plotter_.rolls[PLOTTER::kWinder].autoMode != 0 || plotter_.rolls[PLOTTER::kUnwinder].autoMode != 0;
    // The four winder keys exclude one another across both motors, and automatic mode of the
    // winder or unwinder blocks them all. The unwinder's own keys are not blocked here; its
    // manager does not act on them in the automatic phases.
    if (pressed > 1 || autoMode) rearForward = rearReverse = frontForward = frontReverse = false;
    const bool learned = winderDirection_->Value() != 0;
    const int active = static_cast<int>(activeMotor_->Value());
    // Until a direction is learned, pressing a key selects the motor: 1 for the rear winder, 2 for
    // the front one. Afterwards the choice is fixed, because the learned sign belongs to that
    // motor, and keys of the other motor are dropped.
    if (rearForward || rearReverse) {
        if (!learned)
            activeMotor_->SetValue(1, false);
        else if (active == 2)
            rearForward = rearReverse = false;
    }
    if (frontForward || frontReverse) {
        if (!learned)
            activeMotor_->SetValue(2, false);
        else if (active != 2)
            frontForward = frontReverse = false;
    }
    // Without a front winder drive the rear one stays active, even if the stored choice says 2.
    plotter_.SetActiveWinder(activeMotor_->Value() == 2 && plotter_.frontWinderDrv != nullptr
                                 ? plotter_.frontWinderDrv
                                 : plotter_.winderDrv);
    keys_.unwinderForward = uf;
    keys_.unwinderReverse = ur;
    keys_.winderForward = rearForward || frontForward;
    keys_.winderReverse = rearReverse || frontReverse;
    keys_.any = uf || ur || keys_.winderForward || keys_.winderReverse;
    RollRecord& unwinder = plotter_.rolls[PLOTTER::kUnwinder];
    RollRecord& winder = plotter_.rolls[PLOTTER::kWinder];
    unwinder.jogForward = uf ? 1 : 0;
    unwinder.jogReverse = ur ? 1 : 0;
    winder.jogForward = keys_.winderForward ? 1 : 0;
    winder.jogReverse = keys_.winderReverse ? 1 : 0;
}

// The limits are refreshed each cycle, so a changed parameter takes effect at once. They must use
// the same unit as Dancer::value: fixed percentages for percent inputs, the configured range for
// scaled ones.
void Vq4Winders::DancerLimits() {
    if (UnwinderPercentInput()) {
        unwinder_.lowerLimit = kBigRollLow;
        unwinder_.upperLimit = kBigRollHigh;
    } else {
        unwinder_.lowerLimit = parm::Int(parm::kUnwinderRangeMin);
        unwinder_.upperLimit = parm::Int(parm::kUnwinderRangeMax);
    }
    if (WinderPercentInput()) {
        winder_.lowerLimit = kBigRollLow;
        winder_.upperLimit = kBigRollHigh;
    } else {
        winder_.lowerLimit = parm::Int(parm::kWinderRangeMin);
        winder_.upperLimit = parm::Int(parm::kWinderRangeMax);
    }
}

// A jog in direction 1 draws on the unwinder, the other on the winder, so just that roll's dancer
// is watched. Master calls this only with a belt that exists and is jogging.
void Vq4Winders::BeltJogLimits() {
    ZRFdrv* belt = plotter_.yAxisDrv;
    const bool forward = belt->axes[0].jogDirection == 1;
    const bool learned = (forward ? unwinderDirection_ : winderDirection_)->Value() != 0;
    const double dancer = forward ? UnwinderDancer().value : WinderDancer().value;
    const double limit = forward ? unwinder_.lowerLimit : winder_.lowerLimit;
    // The jog flag stays set while the belt stops: each limit stops it and reports once.
    const auto stop = [&](bool atLimit, bool& latch, const char* text, int32_t code, bool raise) {
        // The latch follows the condition: it stays set while the dancer remains at the limit and
        // is released as soon as the dancer recovers, which makes the next arrival count as new.
        if (!atLimit || latch) {
            latch = atLimit;
            return;
        }
        latch = true;
        log_("%s", text);
        belt->Jog(0, false, kKeep, kKeep, kKeep, kKeep);
        ZRFapp::PostCommand(panel_code::kMediaFeedStop, 0);
        if (raise) Raise(plotter_, code, kSubLimit);
    };
    // The belt stops at the limit even when the roll's direction is not learned yet; the error is
    // raised just for a learned roll. Each jog direction has its own latch.
    stop(dancer <= limit, beltRollLimit_[forward ? 1 : 0],
         forward ? "Unwinder limit reached!" : "Winder limit reached!", forward ? kErrUnwinder : kErrWinder,
         learned);
    stop(BigRoll() && FeederDancer().value <= kBigRollLow, beltFeederLimit_, "Feeder limit reached!",
         kErrFeeder, true);
}

// Turns a lasting condition into a single error. The latch is released when the condition ends, so
// a second crossing raises a second error.
void Vq4Winders::RaiseLatched(bool condition, bool& latch, int32_t code, int32_t sub) {
    if (!condition) {
        latch = false;
        return;
    }
    if (latch) return;
    latch = true;
    Raise(plotter_, code, sub);
}

// Reports limits without stopping the belt itself. Outside printing the latches are cleared, so a
// dancer that still sits at its limit is reported anew when the next print begins.
void Vq4Winders::PrintingLimits() {
    if (!Printing()) {
        unwinderLow_ = winderLow_ = feederLow_ = feederHigh_ = false;
        return;
    }
    const bool unwinderLearned = unwinderDirection_->Value() != 0;
    const bool winderLearned = winderDirection_->Value() != 0;
    RaiseLatched(unwinderLearned && UnwinderDancer().value <= unwinder_.lowerLimit, unwinderLow_,
                 kErrUnwinder, kSubLimit);
    RaiseLatched(winderLearned && WinderDancer().value <= winder_.lowerLimit, winderLow_, kErrWinder,
                 kSubLimit);
    if (!BigRoll()) return;
    const double feeder = FeederDancer().value;
    RaiseLatched(feeder <= kBigRollLow, feederLow_, kErrFeeder, kSubLimit);
    // Too much media in the feeder's loop counts as an error only when the winder's direction is
    // known; the lower limit above applies in either case.
    RaiseLatched(winderLearned && feeder >= kBigRollHigh, feederHigh_, kErrFeeder, kSubFeederHigh);
}

void Vq4Winders::NearEnd() {
    const int nearEnd = parm::Int(parm::kNearEndDiameter);
    const double diameter = plotter_.rolls[PLOTTER::kUnwinder].diameter.Value();
    // A parameter of 0 turns the watch off, and a diameter of 0 means that none is known, which
    // must not pass for an empty roll.
    if (nearEnd != 0 && diameter != 0 && diameter <= nearEnd) {
        const uint32_t before = control_.machineFlags.fetch_or(kFlagNearEnd);
        // fetch_or returns the flags from before, so the pause is requested just on the change
        // from clear to set. Repeating it in each cycle would flood the command queue.
        if ((before & kFlagNearEnd) == 0 && control_.JobState() == JOB_PRINTING)
            ZRFapp::PostCommand(panel_code::kPauseAndPark, 0);
    } else {
        control_.machineFlags.fetch_and(~kFlagNearEnd);
    }
}

// A dancer above its upper limit on a learned roll is read as the media having run out. Forgetting
// the direction also ends the condition, so the reaction happens once and the roll must be taught
// again by a hand jog.
void Vq4Winders::MediaEnd() {
    RollRecord& unwinder = plotter_.rolls[PLOTTER::kUnwinder];
    if (unwinderDirection_->Value() != 0 && UnwinderDancer().value > unwinder_.upperLimit) {
        // Only a job under remote control is aborted. Automatic mode is switched off on all three
        // rolls first, so their managers leave their automatic phases in the steps that follow.
        if (control_.JobState() != JOB_IDLE && control_.IsRemoteMode()) {
            log_("EnterLocalMode due to media end");
            for (int r : {PLOTTER::kWinder, PLOTTER::kUnwinder, PLOTTER::kFeeder})
                plotter_.rolls[static_cast<size_t>(r)].autoMode = 0;
            control_.machineFlags.fetch_or(kFlagMediaEnd);
            control_.EnterLocalMode(false);
            if (control_.peers.abortJob) control_.peers.abortJob();
        }
        unwinderDirection_->SetValue(0, false);
        unwinder.diameter.SetValue(0);
    }
    // On the winder's side the direction and diameter are dropped, but no job is aborted.
    if (winderDirection_->Value() != 0 && WinderDancer().value > winder_.upperLimit) {
        winderDirection_->SetValue(0, false);
        plotter_.rolls[PLOTTER::kWinder].diameter.SetValue(0);
    }
}

// Collects the bits to set and to clear, then applies both in one atomic step each, which keeps
// bits that other code changes in machineFlags intact.
void Vq4Winders::UpdateFlags() {
    uint32_t set = 0, clear = 0;
    (unwinderDirection_->Value() == 0 ? set : clear) |= kFlagUnwinderDirection;
    (plotter_.winderDrv != nullptr && winderDirection_->Value() == 0 ? set : clear) |= kFlagWinderDirection;
    const RollRecord& winder = plotter_.rolls[PLOTTER::kWinder];
    const double diameter = winder.diameter.Value();
    // The full mark has a hysteresis of 50. With a maximum of 600 it is set above 600 and cleared
    // below 550; in between it keeps its state, so a fluctuating diameter does not make it
    // flicker.
    if (diameter > winder.maxDiameter) set |= kFlagWinderFull;
    if (diameter < winder.maxDiameter - 50) clear |= kFlagWinderFull;
    control_.machineFlags.fetch_or(set);
    control_.machineFlags.fetch_and(~clear);
}

// The managers may finish in different cycles, so their marks stay set until all three are
// present. A roll without a drive counts as finished, as does the feeder unless it is in use with
// a big roll; otherwise the waiting command would not be released.
void Vq4Winders::ReportDone() {
    if (plotter_.winderDrv == nullptr) winder_.done = 1;
    if (plotter_.unwinderDrv == nullptr) unwinder_.done = 1;
    if (!(BigRoll() && plotter_.feederDrv != nullptr)) feeder_.done = 1;
    if (winder_.done == 0 || unwinder_.done == 0 || feeder_.done == 0) return;
    if (const std::shared_ptr<os::Event> event = control_.Executor().Event(CMD_UW_SETOPMODE)) event->set();
    // Cleared together after the signal, so the next mode command waits for fresh marks.
    winder_.done = unwinder_.done = feeder_.done = 0;
}

// ---- Shared steps of the managers ----

void Vq4Winders::StopJog(ZRFdrv* drive, int32_t acceleration) {
    // Unlike Hold, this also writes direction, speed and both ramps, so the drive leaves automatic
    // mode with the values of a hand jog.
    if (drive != nullptr) drive->Jog(0, false, 0, kHandSpeed, acceleration, kStopDeceleration);
}

// With standstill the jog stays switched on at speed 0, so the drive goes on regulating the roll
// in place. Without it the jog is ended.
void Vq4Winders::Hold(ZRFdrv* drive, bool standstill) {
    if (drive == nullptr) return;
    if (standstill)
        drive->Jog(0, true, kKeep, 0, kKeep, kKeep);
    else
        drive->Jog(0, false, kKeep, kKeep, kKeep, kKeep);
}

// Prepares the search for the set point. The gains passed in serve just this search; kWaitAuto
// loads the working gains for the winder and unwinder, while the feeder keeps its own.
void Vq4Winders::EnterAuto(WinderManager& m, ZRFdrv* drive, double kp, double ki, int32_t ramp) {
    m.pid.kp = kp;
    m.pid.ki = ki;
    m.pid.Reset();
    m.pid.Enable(true);
    m.inWindow.Clear();
    m.timeout.Clear();
    // The diameters are estimated over the belt's travel from here on, not from an earlier session.
    m.beltAt = Position(plotter_.yAxisDrv);
    m.rollAt = Position(drive);
    // Marks the estimate as already made, so DiameterAtStop waits for a belt movement before it
    // calculates one.
    m.estimated = true;
    // The jog begins at speed 0 in a fixed direction. The following phases steer it through
    // jogSpeed alone, whose sign carries the turning direction.
    if (drive != nullptr) drive->Jog(0, true, 1, 0, ramp, ramp);
    m.phase = WinderManager::kWaitAuto;
}

void Vq4Winders::WindowTimeout(WinderManager& m, ZRFdrv* drive, RollRecord& roll, int32_t acceleration,
                               int32_t code, int32_t sub2) {
    // A failed search also counts as done, or the command that waits for all rolls would hang.
    m.done = 1;
    // Must be 0 before the phase returns to kIdle, which would otherwise enter automatic mode
    // again in the next cycle.
    roll.autoMode = 0;
    StopJog(drive, acceleration);
    Raise(plotter_, code, kSubWindow, sub2);
    ZRFapp::PostCommand(panel_code::kMediaFeedStop, 0);
    m.phase = WinderManager::kIdle;
}

// Distance from the set point in percent of the dancer's travel, regardless of the unit used for
// the limits.
double Vq4Winders::WindowDelta(const Dancer& dancer, const WinderManager& m) const {
    return std::abs(dancer.percent - m.pid.setpoint.load());
}

// The share of the belt's speed that the roll adds without waiting for the dancer. For a built-in
// unwinder it falls as the roll grows: twice the diameter needs half the turns for the same media.
// Otherwise the roll's own factor applies once a diameter is known.
double Vq4Winders::UnwinderFeedForward(double diameter) const {
    const RollRecord& roll = plotter_.rolls[PLOTTER::kUnwinder];
    const YAxisRecord& belt = plotter_.yAxis;
    // A top speed or diameter of 0 makes its ratio 0, so the feedforward vanishes and the dancer
    // alone regulates the roll.
    if (plotter_.vq4.unwinderKind != 0)
        return parm::Value("Motion.UnwinderBigRoll.Kff") * Ratio(kBeltReferenceSpeed, roll.maxDriveSpeed) *
               Ratio(roll.gearRatio * belt.beltRollerDiameter, belt.beltGearRatio * diameter);
    if (diameter != 0) return roll.kff;
    return parm::Int(parm::kUnwinderType) == 1 ? parm::Value("Motion.UnwinderWide.Kff")
                                               : parm::Value("Motion.Unwinder.Kff3");
}

// Follows the unwinder's calculation with the opposite sign for the built-in winder. The condition
// differs too: here just kind 1 counts as built-in, there any non-zero kind.
double Vq4Winders::WinderFeedForward(double diameter) const {
    const RollRecord& roll = plotter_.rolls[PLOTTER::kWinder];
    const YAxisRecord& belt = plotter_.yAxis;
    if (plotter_.vq4.winderKind == 1)
        return -(parm::Value("Motion.WinderBigRoll.Kff") * Ratio(kBeltReferenceSpeed, roll.maxDriveSpeed)) *
               Ratio(roll.gearRatio * belt.beltRollerDiameter, belt.beltGearRatio * diameter);
    if (diameter != 0) return roll.kff;
    return parm::Int(parm::kWinderType) == 1 ? parm::Value("Motion.WinderWide.Kff")
                                             : parm::Value("Motion.Winder.Kff");
}

// While the belt moves the roll follows its dancer; at each stop it stands (its controller rests, so
// the dancer's error during the stop is not integrated) and the roll's diameter is estimated once from
// the belt's travel and the roll's turns since the last stop.
void Vq4Winders::DiameterAtStop(WinderManager& m, ZRFdrv* drive, const Dancer& dancer, double direction,
                                bool winder) {
    ZRFdrv* belt = plotter_.yAxisDrv;
    // While the belt is under way the estimate is armed again by clearing estimated, so each stop
    // yields one new estimate.
    if (!Lxm32MotionEnded(belt)) {
        drive->axes[0].jogSpeed = static_cast<int32_t>(FollowDancer(m, dancer, direction));
        m.estimated = false;
        return;
    }
    drive->axes[0].jogSpeed = 0;
    // The roll may still be slowing down after the belt has stopped. Its turns are read when it
    // stands, otherwise the run-out would be missing from the sum.
    if (m.estimated || !Lxm32SpeedZero(drive)) return;
    const int32_t beltAt = Position(belt), rollAt = Position(drive);
    const double resolution = parm::Value(parm::kBeltResolution);
    // Pulses divided by the resolution and multiplied by 25.4 turn inches into millimetres: 2000
    // pulses at a resolution of 1000 give 50.8. A resolution of 0 gives a travel of 0.
    const double travel = Ratio(ZRFaxis::Travel(m.beltAt, beltAt) * 25.4, resolution);
    // The distance is a 64-bit value and is capped before the conversion, because a larger one
    // would not fit the 32-bit argument.
    const auto turned = static_cast<int32_t>(
        std::min<int64_t>(ZRFaxis::Distance(m.rollAt, rollAt), std::numeric_limits<int32_t>::max()));
    if (control_.peers.rollDiameterEstimate)
        control_.peers.rollDiameterEstimate(travel, winder ? 0 : turned, winder ? turned : 0);
    // The next interval starts from the same two readings that ended this one, so no movement
    // between them is lost or counted twice.
    m.beltAt = beltAt;
    m.rollAt = rollAt;
    m.estimated = true;
}

// Automatic step shared by winder and unwinder. Requests to leave or restart are examined in each
// cycle, the regulation itself runs at the slower controller period. The drive must not be null.
void Vq4Winders::AutoStep(WinderManager& m, ZRFdrv* drive, RollRecord& roll, const Dancer& dancer,
                          double direction, bool winder) {
    const int32_t acceleration = winder ? kWinderAcceleration : kUnwinderAcceleration;
    const uint8_t autoMode = roll.autoMode;
    if (autoMode == 0) {
        StopJog(drive, acceleration);
        m.done = 1;
        m.phase = WinderManager::kIdle;
        return;
    }
    if (autoMode == 2) {
        // A value of 2 asks for a new search of the set point. It is set back to 1 first;
        // otherwise the roll would restart again each time it came back to this phase.
        roll.autoMode = 1;
        m.phase = WinderManager::kEnterAuto;
        return;
    }
    // Without a learned sign the controller could turn the roll the wrong way, so it stands until
    // a direction is known.
    if (direction == 0) {
        drive->axes[0].jogSpeed = 0;
        return;
    }
    if (!m.period.Expired(kAutoPeriodMs)) return;
    const double diameter = roll.diameter.Value();
    const bool builtin = winder ? plotter_.vq4.winderKind == 1 : plotter_.vq4.unwinderKind != 0;
    m.pid.kf = winder ? WinderFeedForward(diameter) : UnwinderFeedForward(diameter);
    if (builtin) {
        // The gain grows on a straight line from the winder's Kp at diameter 74 to the unwinder's
        // Kp at 1000. With 1 and 2 as ends, a diameter of 537 gives 1.5.
        const double low = parm::Value("Motion.WinderBigRoll.Kp"),
                     high = parm::Value("Motion.UnwinderBigRoll.Kp");
        const double kp = (high - low) / 926 * (diameter - 74) + low;
        // The unwinder raises the gain to the power 1.5, so 1.5 becomes about 1.84. The lower
        // bound of 0 is needed because a negative base with this exponent yields NaN.
        m.pid.kp = winder ? kp : std::pow(std::max(kp, 0.0), 1.5);
    }
    // Printing moves the belt in steps, which allows an estimate at each stop. In other cases the
    // roll follows its dancer continuously and the baselines move along, so a print that begins
    // later measures from its own start.
    if (Printing() && !builtin) return DiameterAtStop(m, drive, dancer, direction, winder);
    m.beltAt = Position(plotter_.yAxisDrv);
    m.rollAt = Position(drive);
    m.estimated = true;
    drive->axes[0].jogSpeed = static_cast<int32_t>(FollowDancer(m, dancer, direction));
}

// Gives the controllers their forward term from the belt axis's reserved field. When the belt is
// missing or not busy the term is 0, whatever the field still holds.
double Vq4Winders::BeltFeedForward() const {
    ZRFdrv* belt = plotter_.yAxisDrv;
    return belt != nullptr && belt->IsBusy(0) ? belt->axes[0].reserved.load() : 0.0;
}

// The controller works on the dancer alone and knows no turning direction; the sign is applied to
// its result afterwards.
double Vq4Winders::FollowDancer(WinderManager& m, const Dancer& dancer, double direction) {
    return m.pid.Compute(dancer.percent, BeltFeedForward()) * direction;
}

// ---- Hand jogs ----

bool Vq4Winders::Halted() const {
    // While no status source is connected the machine counts as not halted, so hand jogs stay
    // possible.
    return control_.peers.machineStatus && control_.peers.machineStatus() == ST_HALT_STATUS;
}

// The last two arguments are parameter ids, not values. The set point in percent is carried over
// to the unit of Dancer::value: with a range of 200 to 800 and a set point of 50, the threshold is
// 500.
double Vq4Winders::HandJogThreshold(const WinderManager& m, bool percentInput, int32_t rangeMin,
                                    int32_t rangeMax) const {
    const double setpoint = m.pid.setpoint;
    if (percentInput) return setpoint;
    const double low = parm::Int(rangeMin), high = parm::Int(rangeMax);
    return low + setpoint * (high - low) / 100;
}

// The signed direction is the key's sign times the learned sign; a negative value means that this
// jog lowers the dancer. Such a jog is refused when the dancer is already below the threshold. An
// unlearned roll gives 0 and may turn, which is what makes learning possible.
void Vq4Winders::StartHandJog(WinderManager& m, ZRFdrv* drive, const Dancer& dancer, bool forward,
                              double signedDirection, double threshold, bool standstill) {
    drive->axes[0].jogDirection = forward ? 1 : 0;
    m.threshold = threshold;
    m.signedDirection = static_cast<int32_t>(signedDirection);
    if (m.signedDirection < 0 && dancer.value < m.threshold)
        Hold(drive, standstill);
    else
        m.phase = WinderManager::kRun;
}

// The halt input takes precedence over standstill: the jog is then ended instead of holding the
// roll at speed 0. With neither in force nothing is sent to the drive.
void Vq4Winders::HoldIdle(ZRFdrv* drive, bool standstill) {
    if (plotter_.haltInput != 0)
        Hold(drive, false);
    else if (standstill)
        Hold(drive, true);
}

// Stores which way the dancer moves when the roll turns forward. With a travel of 10, the reverse
// key and a dancer going from 40 to 55, the movement of +15 stores -1. Later jogs keep a stored
// sign; it has to be reset to 0 before it can be learned again.
void Vq4Winders::LearnDirection(WinderManager& m, ZRFparm& stored, double travel, const Dancer& dancer,
                                int keys) {
    if (stored.Value() != 0 || keys == 0) return;
    const double moved = dancer.value - m.startDancer;
    if (moved <= travel && moved >= -travel) return;
    stored.SetValue(moved > 0 ? keys : -keys, false);
    // Updated at once, so the running jog already obeys the threshold if it turns out to lower the
    // dancer. In the example above it becomes -1 times -1, a jog that raises it.
    m.signedDirection = static_cast<int32_t>(keys * stored.Value());
}

// ---- Unwinder ----

void Vq4Winders::UnwinderManagerStep() {
    // A hand jog passes through kRun, kWaitRelease and kWaitEnd back to kIdle; automatic mode
    // passes through kEnterAuto and kWaitAuto to kAuto. One phase is handled per cycle, and kIdle
    // gives automatic mode precedence over the keys.
    WinderManager& m = unwinder_;
    ZRFdrv* drive = plotter_.unwinderDrv;
    if (drive == nullptr) return;
    RollRecord& roll = plotter_.rolls[PLOTTER::kUnwinder];
    const Dancer dancer = UnwinderDancer();
    const double direction = DirectionOf(*unwinderDirection_);
    const bool forward = keys_.unwinderForward, reverse = keys_.unwinderReverse;
    const int keys = (forward ? 1 : 0) - (reverse ? 1 : 0);
    const bool standstill = parm::Value("Motion.Unwinder.Standstill") != 0;
    switch (m.phase) {
        case WinderManager::kIdle: {
            if (roll.autoMode != 0) {
                m.phase = WinderManager::kEnterAuto;
                break;
            }
            // A halt prevents a new hand jog, but a key still held then does not fall through to
            // HoldIdle either.
            if ((forward || reverse) && !Halted()) {
                const double threshold = HandJogThreshold(m, UnwinderPercentInput(), parm::kUnwinderRangeMin,
                                                          parm::kUnwinderRangeMax);
                StartHandJog(m, drive, dancer, forward, keys * direction, threshold, standstill);
            } else if (!forward && !reverse) {
                HoldIdle(drive, standstill);
            }
            break;
        }
        case WinderManager::kRun: {
            // The reference for LearnDirection is taken before the roll starts to turn, so the
            // whole movement of the dancer counts.
            m.startDancer = dancer.value;
            if (!forward && !reverse) {
                Hold(drive, false);
                m.phase = WinderManager::kIdle;
                break;
            }
            const double d = roll.diameter.Value();
            int32_t speed = kHandSpeed, deceleration = kStopDeceleration;
            if (d >= 50) {
                // Keeps the speed at the roll's surface at 100 per second whatever its size. A
                // diameter of 100 and a gear of 30 give 100 / 314 * 60 * 30, about 573; at 200 it
                // is half of that. Below 50 the fixed hand speed applies.
                speed = static_cast<int32_t>(100 / (d * 3.14) * 60 * roll.gearRatio);
                // Larger rolls are braked more gently: a diameter of 550 gives a share of 0.5 and
                // a deceleration of 750, one of 1100 ends at the lower bound of 200.
                const double share = (1100 - d) / 1100;
                deceleration = std::max(static_cast<int32_t>(share * share * kStopDeceleration), 200);
            }
            drive->Jog(0, true, kKeep, speed, kUnwinderAcceleration, deceleration);
            m.phase = WinderManager::kWaitRelease;
            break;
        }
        case WinderManager::kWaitRelease:
            // Learning comes before the stop conditions, so a sign found in this cycle can already
            // end the jog below.
            LearnDirection(m, *unwinderDirection_, kUnwinderLearnTravel, dancer, keys);
            if (!forward && !reverse) {
                Hold(drive, false);
                m.phase = WinderManager::kWaitEnd;
            } else if (m.signedDirection < 0 && dancer.value < m.threshold) {
                Hold(drive, false);
                m.phase = WinderManager::kWaitEnd;
            }
            break;
        case WinderManager::kWaitEnd:
            // The next jog has to wait until the drive has finished its stopping ramp.
            if (!drive->IsBusy(0)) {
                m.phase = WinderManager::kIdle;
                log_("UnwinderRollDirection=%d", static_cast<int>(direction));
            }
            break;
        case WinderManager::kEnterAuto:
            // During printing the dancer must stay within 2 percent for a second before the roll
            // counts as ready; otherwise 10 percent for a moment is enough.
            m.window = Printing() ? 2 : 10;
            m.windowTime = Printing() ? 1000 : 1;
            // The search runs on the integral part alone, which brings the roll up to speed
            // gradually.
            EnterAuto(m, drive, 0, 0.005, 65000);
            break;
        case WinderManager::kWaitAuto:
            if (m.period.Expired(kWaitPeriodMs))
                drive->axes[0].jogSpeed = static_cast<int32_t>(m.pid.Compute(dancer.percent, 0) * direction);
            // An unknown direction passes as reached: the speed is then 0, the dancer could not
            // get to its set point, and the mode command would end in a timeout.
            if (WindowDelta(dancer, m) < m.window || direction == 0) {
                // A start of 0 marks the first cycle inside the window. The working gains are
                // loaded there and stay in use even if the dancer leaves the window again.
                if (m.inWindow.start == 0) {
                    m.pid.Reset();
                    if (plotter_.vq4.unwinderKind != 0) {
                        m.pid.kp = parm::Value("Motion.UnwinderBigRoll.Kp");
                        m.pid.ki = parm::Value("Motion.UnwinderBigRoll.Ki");
                    } else if (parm::Int(parm::kUnwinderType) == 1) {
                        m.pid.kp = parm::Value("Motion.UnwinderWide.Kp");
                        m.pid.ki = parm::Value("Motion.UnwinderWide.Ki");
                    } else {
                        m.pid.kp = parm::Value("Motion.Unwinder.Kp3");
                        m.pid.ki = parm::Value("Motion.Unwinder.Ki3");
                    }
                }
                if (m.inWindow.Expired(m.windowTime)) {
                    m.done = 1;
                    m.pid.Reset();
                    m.phase = WinderManager::kAuto;
                }
                break;
            }
            if (m.inWindow.start != 0) log_("Unwinder OUT OF THE WINDOW (delta=%d)", m.window);
            // Restarts the dwell time, so separate short visits to the window do not add up.
            m.inWindow.Clear();
            if (roll.autoMode == 0) {
                // A feed stopped while the roll searched its set point: no fault of the dancer.
                m.done = 1;
                StopJog(drive, kUnwinderAcceleration);
                m.phase = WinderManager::kIdle;
            } else if (m.timeout.Expired(kWindowTimeoutMs)) {
                WindowTimeout(m, drive, roll, kUnwinderAcceleration, kErrUnwinder, 0);
            }
            break;
        case WinderManager::kAuto:
            AutoStep(m, drive, roll, dancer, direction, false);
            break;
        default:
            // Catches phases that this roll does not use, such as kWaitEnd2.
            m.phase = WinderManager::kIdle;
            break;
    }
}

// ---- Winder ----

double Vq4Winders::WinderSetpoint() const {
    // On these models the media tension shifts the dancer's set point: a tension of 0 gives 100,
    // 40 gives 62 and 100 gives 5. Other configurations keep the dancer in the middle.
    if (model::kVq4_16Config.Has(plotter_.modelId) && parm::Int(parm::kWinderType) == 0 && !BigRoll())
        return 100 - parm::Int(parm::kMediaTension) * 95.0 / 100;
    return 50;
}

// Works like the unwinder's manager, with three differences: the set point may depend on the media
// tension, a jog ends fully only when the keys are released, and the set point search needs no
// dwell time in the window.
void Vq4Winders::WinderManagerStep() {
    WinderManager& m = winder_;
    // MergeKeys chooses the active drive earlier in the cycle; the rear winder stands in when none
    // is set.
    ZRFdrv* drive = plotter_.activeWinderDrv != nullptr ? plotter_.activeWinderDrv : plotter_.winderDrv;
    if (drive == nullptr) return;
    RollRecord& roll = plotter_.rolls[PLOTTER::kWinder];
    const Dancer dancer = WinderDancer();
    const double direction = DirectionOf(*winderDirection_);
    const bool forward = keys_.winderForward, reverse = keys_.winderReverse;
    const int keys = (forward ? 1 : 0) - (reverse ? 1 : 0);
    const bool standstill = parm::Value("Motion.Winder.Standstill") != 0;
    switch (m.phase) {
        case WinderManager::kIdle: {
            if (roll.autoMode != 0) {
                m.phase = WinderManager::kEnterAuto;
                break;
            }
            if ((forward || reverse) && !Halted()) {
                m.pid.SetSetpoint(WinderSetpoint());
                drive->axes[0].jogSpeed = kHandSpeed;
                const double threshold =
                    HandJogThreshold(m, WinderPercentInput(), parm::kWinderRangeMin, parm::kWinderRangeMax);
                StartHandJog(m, drive, dancer, forward, keys * direction, threshold, standstill);
            } else if (!forward && !reverse) {
                HoldIdle(drive, standstill);
            }
            break;
        }
        case WinderManager::kRun:
            m.startDancer = dancer.value;
            if (!forward && !reverse) {
                Hold(drive, false);
                m.phase = WinderManager::kIdle;
                break;
            }
            drive->Jog(0, true, kKeep, kHandSpeed, kWinderAcceleration, kStopDeceleration);
            m.phase = WinderManager::kWaitRelease;
            break;
        case WinderManager::kWaitRelease:
            LearnDirection(m, *winderDirection_, kWinderLearnTravel, dancer, keys);
            if (!forward && !reverse) {
                Hold(drive, false);
                m.phase = WinderManager::kWaitEnd;
            } else if (m.signedDirection < 0 && dancer.value < m.threshold) {
                Hold(drive, false);
                log_("Stop for limit reached, winder.direction=%d",
                     static_cast<int>(winderDirection_->Value()));
                m.phase = WinderManager::kWaitEnd;
            }
            break;
        case WinderManager::kWaitEnd:
            if (!drive->IsBusy(0)) {
                m.phase = WinderManager::kWaitEnd2;
                log_("WinderRollDirection=%d", static_cast<int>(direction));
            }
            break;
        case WinderManager::kWaitEnd2:
            // A key still held after a stop at the limit must not start another jog, so both keys
            // have to be released first.
            if (!forward && !reverse) m.phase = WinderManager::kIdle;
            break;
        case WinderManager::kEnterAuto:
            // Read again on each entry, since the tension may have been changed since the last
            // jog.
            m.pid.SetSetpoint(WinderSetpoint());
            m.window = BigRoll() ? 10 : 2;
            EnterAuto(m, drive, 0.2, 0.001, 40000);
            break;
        case WinderManager::kWaitAuto:
            if (m.period.Expired(kWaitPeriodMs))
                drive->axes[0].jogSpeed = static_cast<int32_t>(m.pid.Compute(dancer.percent, 0) * direction);
            // The first cycle within the window completes the search. As with the unwinder, an
            // unlearned direction also passes, and AutoStep then keeps the roll standing.
            if (WindowDelta(dancer, m) < m.window || direction == 0) {
                m.done = 1;
                m.pid.Reset();
                if (BigRoll()) {
                    m.pid.kp = parm::Value("Motion.WinderBigRoll.Kp");
                    m.pid.ki = parm::Value("Motion.WinderBigRoll.Ki");
                } else if (parm::Int(parm::kWinderType) == 1) {
                    m.pid.kp = parm::Value("Motion.WinderWide.Kp");
                    m.pid.ki = parm::Value("Motion.WinderWide.Ki");
                } else {
                    m.pid.kp = parm::Value("Motion.Winder.Kp");
                    m.pid.ki = parm::Value("Motion.Winder.Ki");
                }
                m.phase = WinderManager::kAuto;
                break;
            }
            if (roll.autoMode == 0) {
                m.done = 1;
                StopJog(drive, kWinderAcceleration);
                m.phase = WinderManager::kIdle;
            } else if (m.timeout.Expired(kWindowTimeoutMs)) {
                WindowTimeout(m, drive, roll, kWinderAcceleration, kErrWinder, 0);
                // A winder that fails to find its set point also switches the feeder's vacuum off.
                parm::Set(parm::kFeederVacuum, 0);
            }
            break;
        case WinderManager::kAuto:
            AutoStep(m, drive, roll, dancer, direction, true);
            break;
        default:
            m.phase = WinderManager::kIdle;
            break;
    }
}

// ---- Feeder ----

void Vq4Winders::FeederManagerStep() {
    // The feeder has neither hand jogs nor a learned sign: its controller's result goes to the
    // drive unchanged. It therefore has just the idle and the automatic phases.
    WinderManager& m = feeder_;
    ZRFdrv* drive = plotter_.feederDrv;
    if (drive == nullptr) return;
    RollRecord& roll = plotter_.rolls[PLOTTER::kFeeder];
    const Dancer dancer = FeederDancer();
    switch (m.phase) {
        case WinderManager::kIdle:
            if (roll.autoMode != 0) m.phase = WinderManager::kEnterAuto;
            break;
        case WinderManager::kEnterAuto:
            // The belt's share is a fixed factor, independent of any roll diameter, and enters
            // with a negative sign.
            m.pid.kf = -1.0;
            m.window = 2;
            EnterAuto(m, drive, parm::Value("Motion.Feeder.Kp"), parm::Value("Motion.Feeder.Ki"), 40000);
            break;
        case WinderManager::kWaitAuto:
            if (m.period.Expired(kWaitPeriodMs))
                drive->axes[0].jogSpeed = static_cast<int32_t>(m.pid.Compute(dancer.percent, 0));
            // Without a winder direction the feeder does not wait for its dancer, so the mode
            // command can complete.
            if (WindowDelta(dancer, m) < m.window || winderDirection_->Value() == 0) {
                m.done = 1;
                m.pid.Reset();
                m.phase = WinderManager::kAuto;
            } else if (roll.autoMode == 0) {
                m.done = 1;
                StopJog(drive, kWinderAcceleration);
                m.phase = WinderManager::kIdle;
            } else if (m.timeout.Expired(kWindowTimeoutMs)) {
                WindowTimeout(m, drive, roll, kWinderAcceleration, kErrFeeder, kSubLimit);
            }
            break;
        case WinderManager::kAuto: {
            if (roll.autoMode == 0) {
                StopJog(drive, kWinderAcceleration);
                m.done = 1;
                m.phase = WinderManager::kIdle;
                break;
            }
            if (!m.period.Expired(kAutoPeriodMs)) break;
            m.pid.kf = -1.0;
            ZRFdrv* belt = plotter_.yAxisDrv;
            // Between the belt's steps the feeder stands and its controller is not called, so the
            // dancer's error during the pause does not build up in the integral part.
            if (Printing() && Lxm32MotionEnded(belt)) {
                drive->axes[0].jogSpeed = 0;
                break;
            }
            drive->axes[0].jogSpeed = static_cast<int32_t>(FollowDancer(m, dancer, 1));
            break;
        }
        default:
            m.phase = WinderManager::kIdle;
            break;
    }
}
