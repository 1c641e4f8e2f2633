/*
 * Controls the washer's raising, blade, water and brushes in small steps that Execute calls in a
 * fixed order. RaiseStep and BladeStep work through their sequences over many cycles and clear
 * their axis's move flag when done or failed. active_ tells WaterStep that washing is on, while
 * PauseStep leaves startRequest_ and stopRequest_ for BrushesStep to carry out. The brushes are
 * axis 0 of the motor device, reached through Jog; the other outputs belong to the control device.
 */
#include "machine/units/washer_unit.h"

#include <algorithm>

#include "devices/impact67/impact67.h"
#include "devices/m200/m200.h"
#include "fieldbus/access/acc_manager.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "machine/control/error_sink.h"
#include "machine/control/machine_cycles.h"
#include "machine/model/plotter.h"
#include "machine/parms/machine_parameters.h"
#include "machine/units/axis_motions.h"

namespace {

constexpr int32_t kMovingBladeParameter = 74;  // "Options.WasherMovingBlade"
constexpr int kServiceLevel = 4;
constexpr int64_t kLowerWaitMs = 3000;
constexpr int64_t kRaiseTimeoutMs = 10000;
constexpr int64_t kWaterStepMs = 12000;

// Points of the washer block: outputs and inputs of the washer control.
constexpr int kMoveUp = 0, kBladeUpOut = 1, kBladeRot = 4, kBladeUnlock = 5;
// These index the WasherBlock arrays and are not device channels: kWasherUp is index 0 but comes
// in on digital input 5.
constexpr int kWasherUp = 0, kBladeUpIn = 1, kBladeRotDown = 2, kBladeRotUp = 3, kInPosition = 4;

// sub is the number the steps pass to SetAxisError: BladeError(3) picks the fall timeout, and a
// thermal error of 1 means the front brush, 2 the rear one.
struct AxisErrorRow {
    int axis;
    int32_t sub;
    const char* text;
    int32_t flags;
};
constexpr AxisErrorRow kErrors[] = {
    {3, 0, "$u|<Blade motion error>", 32},
    {3, 1, "$u|<Blade in wrong position>|<Should be rotated up>", 32},
    {3, 2, "$u|<Blade in wrong position>|<Should be rotated down>", 32},
    {3, 3, "$u|<Blade motion error>|<Fall timeout>", 32},
    {3, 4, "$u|<Blade motion error>|<Raise timeout>", 32},
    {3, 5, "$u|<Blade motion error>|<Turn down timeout>", 96},
    {3, 6, "$u|<Blade  motion error>|<Turn up timeout>", 96},
    {1, 1, "$u|<Drawer out of position>", 32},
    {2, 1, "$u|<Front brush>|<Thermal switch off>", 96},
    {2, 2, "$u|<Rear brush>|<Thermal switch off>", 96},
};

int AccessLevel() {
    return ZRFapp::Instance != nullptr ? ZRFapp::Instance->accounts.CurrentLevel() : 0;
}

}  // namespace

WasherUnit::WasherUnit(const char* unitName, int unit, PLOTTER& plotter, const MachineStatus& status)
    : WasherUnit(unitName, unit, plotter, status, Options{}) {}

// Empty options fall back to the default manager and device specs. Both devices must exist before
// BindPoints, which registers the points on them; this unit owns them, and the plotter is handed
// plain pointers.
WasherUnit::WasherUnit(const char* unitName, int unit, PLOTTER& plotter, const MachineStatus& status,
                       Options options)
    : plotter_(plotter),
      status_(status),
      logSource_(RegisterLogSource(GetLog(), "Washer")),
      raise_("Washer raise", {"IDLE", "WAIT", "RUN", "DONE", "ERROR"}),
      blade_("Washer wiper", {"INIT", "IDLE", "DOWN", "TURN_DOWN", "WAIT_DOWN", "CLEAN", "TURN_UP", "UP",
                              "DONE", "DEBOUNCE", "ERROR"}) {
    SetName(unitName ? unitName : "");
    unitId = unit;
    ACC_MANAGER& manager = options.manager != nullptr ? *options.manager : AccManager();
    const std::string controlSpec = options.controlSpec.empty() ? "tarvo_ktb:1->can0:7" : options.controlSpec;
    const std::string motorSpec = options.motorSpec.empty() ? "tarvo_ktb:1->can0:6" : options.motorSpec;
    control_ = std::make_unique<IMPACT67>(manager, "Washer Control", 107, controlSpec.c_str());
    plotter.AddDriver(control_.get());
    motor_ = std::make_unique<M200>(manager, "Washer Motor", 106, motorSpec.c_str());
    motor_->SetConfigText("ConfigFile", "DeviceConfigs/VQKR8-Ws-06.ccr");
    plotter.AddDriver(motor_.get());
    axes[kRaiseAxis].SetName("Raise");
    axes[kBrushAxis].SetName("Brushes");
    axes[kBladeAxis].SetName("Blade");
    BindPoints();
    RegisterErrors();
    if (options.cycles != nullptr) plotter.AddCycleCallback(MachineCycles::WasherBeltCycle, options.cycles);
}

WasherUnit::~WasherUnit() = default;

void WasherUnit::BindPoints() {
    WasherBlock& w = plotter_.washer;
    IMPACT67& c = *control_;
    c.AddDigitalOutput(1, w.outputs[kMoveUp].Ptr(), "Washer move up");
    c.AddDigitalOutput(2, w.outputs[kBladeUpOut].Ptr(), "Blade up");
    c.AddDigitalOutput(3, water1_.Ptr(), "Water 1");
    c.AddDigitalOutput(4, w.antifoam.Ptr(), "Antifoam");
    c.AddDigitalOutput(5, w.outputs[kBladeRot].Ptr(), "Blade rot");
    c.AddDigitalOutput(6, w.outputs[kBladeUnlock].Ptr(), "Blade unlock");
    c.AddDigitalOutput(7, water2_.Ptr(), "Water 2");
    c.AddDigitalInput(1, w.inputs[kBladeUpIn].Ptr(), "Blade up");
    c.AddDigitalInput(2, w.inputs[kBladeRotDown].Ptr(), "Blade rot.down");
    c.AddDigitalInput(3, beltSpeedLess_.Ptr(), "Belt speed less");
    c.AddDigitalInput(4, beltMove_.Ptr(), "Belt move");
    c.AddDigitalInput(5, w.inputs[kWasherUp].Ptr(), "Washer up");
    c.AddDigitalInput(6, w.inputs[kBladeRotUp].Ptr(), "Blade rot.up");
    c.AddDigitalInput(7, beltSpeedMore_.Ptr(), "Belt speed more");
    c.AddDigitalInput(8, w.inputs[kInPosition].Ptr(), "In position");
    motor_->AddDigitalInput(1, tsFront_.Ptr(), "TS Front");
    motor_->AddDigitalInput(2, tsRear_.Ptr(), "TS Rear");
}

void WasherUnit::RegisterErrors() {
    for (const AxisErrorRow& row : kErrors)
        RegisterAxisError(row.axis, kErrWasher, row.sub, row.text, row.flags);
}

bool WasherUnit::InPosition() const {
    return plotter_.washer.inputs[kInPosition];
}

bool WasherUnit::WasherUp() const {
    return plotter_.washer.inputs[kWasherUp];
}

bool WasherUnit::Pause() const {
    return plotter_.washer.pause.load() != 0;
}

std::array<int64_t, 2> WasherUnit::WaterOnTimes(int w) {
    // A w of 30 gives 36 s and 0; 80 gives 60 s for the first valve and 36 s for the second. The
    // first valve gets at least 12 s even for 0, so WaterStep has to test for a flow of 0 itself.
    return {std::clamp(w / 10, 1, 5) * kWaterStepMs, std::clamp((w - 50) / 10, 0, 5) * kWaterStepMs};
}

// ---- Commands and texts ----

int WasherUnit::Jog(int axis, bool on, int32_t direction, int32_t speed, int32_t acceleration,
                    int32_t deceleration) {
    if (axis != kBrushAxis) return 0;
    // The motor device jogs with its own axis 0, so the settings kept on the brush axis are copied
    // there before each start; a stop needs none of them.
    if (on) {
        const ZRFaxis& brushes = axes[kBrushAxis];
        ZRFaxis& m = motor_->axes[0];
        m.jogDirection = brushes.jogDirection.load();
        axis_motions::CopyJog(brushes, m);
        m.positionRefreshMs = brushes.positionRefreshMs.load();
        m.lowerLimit = brushes.lowerLimit.load();
        m.upperLimit = brushes.upperLimit.load();
        for (int k = 0; k < ZRFaxis::kCustomValues; ++k) m.custom[k] = brushes.custom[k].load();
    }
    return motor_->Jog(0, on, direction, speed, acceleration, deceleration);
}

bool WasherUnit::Move(int axis, int32_t mode, int32_t position, int32_t speed, int32_t acceleration,
                      int32_t deceleration, int32_t extra) {
    if (axis != kUnitAxis)
        return ZRFdrv::Move(axis, mode, position, speed, acceleration, deceleration, extra);
    // A unit move is carried out by the raise axis, and one already running is not disturbed. The
    // unit's completion is reset before the new move begins, because the raise sequence signals
    // both axes at its end.
    if (Flag(kRaiseAxis, kFlagMove)) return false;
    axes[kUnitAxis].completion.reset();
    return ZRFdrv::Move(kRaiseAxis, mode, position, speed, acceleration, deceleration, extra);
}

bool WasherUnit::IsJogging(int) {
    return motor_->IsJogging(0);
}

bool WasherUnit::QueryText(const char* key, std::string& text, int) {
    if (SameKey(key, "ErrorMessage")) {
        text.clear();
        if (!control_->axes[0].status[kStReady]) return control_->QueryText(key, text, 0);
        if (!motor_->axes[0].status[kStReady]) return motor_->QueryText(key, text, 0);
        const bool front = tsFront_, rear = tsRear_;
        if (front && rear) return false;
        text = !front && !rear
                   ? "brushes thermal switch off"
                   : (!front ? "front brush thermal switch off" : "rear brush thermal switch off");
        return true;
    }
    if (SameKey(key, "WarningMessage")) {
        text.clear();
        bool result = false;
        if (!InPosition()) {
            text = "drawer out of position!";
            result = true;
        }
        if (!control_->axes[0].status[kStReady]) return control_->QueryText(key, text, 0);
        if (!motor_->axes[0].status[kStReady]) return motor_->QueryText(key, text, 0);
        return result;
    }
    return false;
}

// ---- Cycle ----

void WasherUnit::Brushes(bool on) {
    const int32_t speed = BrushSpeed(parm::Int(parm::kWasherBrushSpeed));
    axes[kBrushAxis].jogSpeed = speed;
    Jog(kBrushAxis, on, 0, speed, kKeep, kKeep);
}

// Also serves to shut the water: with both hand parameters at 0 it closes both valves.
void WasherUnit::ManualWater() {
    water1_ = parm::Int(kManualWater1) != 0;
    water2_ = parm::Int(kManualWater2) != 0;
}

// The order matters. DrawerGuard goes first so that RaiseStep sees the dropped output; BrushesStep
// precedes PauseStep, so requests made by a pause change are carried out in the next cycle;
// ThermalStep comes after both and can stop brushes started earlier in the same cycle.
void WasherUnit::Execute() {
    DrawerGuard();
    RaiseStep();
    BladeStep();
    WaterStep();
    BrushesStep();
    PauseStep();
    ThermalStep();
    axes[kUnitAxis].status[kStReady] =
        control_->axes[0].status[kStReady] && motor_->axes[0].status[kStReady] && tsFront_ && tsRear_;
    // From service level 4 up, the washer stays enabled with the drawer out.
    plotter_.safety.enableWasher = InPosition() || AccessLevel() >= kServiceLevel;
}

// Dropping the output also redirects a running raise: RAISE_RUN compares the sensor with moveUp,
// which is now false, and ends once the washer is not up. With the output off, the message is not
// repeated every cycle.
void WasherUnit::DrawerGuard() {
    ZRFdo& moveUp = plotter_.washer.outputs[kMoveUp];
    if (!moveUp || InPosition()) return;
    LogPrintf(GetLog(), logSource_, "drawer out of position!");
    moveUp = false;
    Brushes(false);
}

// ---- Raise sequence ----

void WasherUnit::RaiseStep() {
    if (!Flag(kRaiseAxis, kFlagMove)) return;
    ZRFdo& moveUp = plotter_.washer.outputs[kMoveUp];
    switch (static_cast<int>(raise_)) {
        case RAISE_IDLE:
            RaiseIdleStep();
            break;
        case RAISE_WAIT:
            if (raiseTimerA_.Expired(kLowerWaitMs)) {
                moveUp = false;
                raiseTimerA_.Clear();
                raiseTimerB_.Clear();
                raise_ = RAISE_RUN;
            }
            break;
        case RAISE_RUN:
            // A timeout still goes on to RAISE_DONE, so EndRaise signals both axes and clears the
            // move flag in either case. Success means that the sensor agrees with the output,
            // which serves raising and lowering alike.
            if (raiseTimerB_.Expired(kRaiseTimeoutMs)) {
                SetAxisError(kRaiseAxis, kErrMoveTimeout, 0, 0, 0);
                raise_ = RAISE_DONE;
            } else if (WasherUp() == bool(moveUp)) {
                raise_ = RAISE_DONE;
            }
            break;
        case RAISE_DONE:
            EndRaise();
            break;
        default:
            raise_ = RAISE_IDLE;
            break;
    }
}

void WasherUnit::RaiseIdleStep() {
    ZRFdo& moveUp = plotter_.washer.outputs[kMoveUp];
    // Any non-zero target means raise. A raise with the drawer out is refused here, with both axes
    // signalled, so that a caller waiting on the unit axis is released too.
    if (axes[kRaiseAxis].moveTarget != 0) {
        if (!InPosition()) {
            SetAxisError(kRaiseAxis, kErrWasher, 1, 0, 0);
            Signal(kRaiseAxis);
            Signal(kUnitAxis);
            SetFlag(kRaiseAxis, kFlagMove, 0);
            return;
        }
        moveUp = true;
        raise_ = RAISE_RUN;
    } else {
        Brushes(false);
        // A pause lowers the washer at once. Otherwise RAISE_WAIT holds it up for 3 s first, with
        // active_ off so that WaterStep does not open the valves meanwhile.
        if (Pause()) {
            moveUp = false;
            raise_ = RAISE_RUN;
        } else {
            raise_ = RAISE_WAIT;
            active_ = false;
            ManualWater();
        }
    }
    raiseTimerA_.Clear();
    raiseTimerB_.Clear();
}

void WasherUnit::EndRaise() {
    Signal(kRaiseAxis);
    Signal(kUnitAxis);
    // Goes by the sensor, not the target: if the washer is not up after a raise that timed out,
    // brushes and water stay off. In a pause only active_ is set, and the brushes are left to
    // PauseStep's requests.
    if (WasherUp()) {
        if (!Pause()) Brushes(true);
        active_ = true;
    }
    raise_ = RAISE_IDLE;
    SetFlag(kRaiseAxis, kFlagMove, 0);
}

// ---- Blade sequence ----

void WasherUnit::BladeError(int32_t sub) {
    // Ends the request as failed. BladeStep has no way out of ERROR, so later blade requests are
    // not served.
    SetAxisError(kBladeAxis, kErrWasher, sub, 0, 0);
    Signal(kBladeAxis);
    SetFlag(kBladeAxis, kFlagMove, 0);
    blade_ = ERROR;
}

// One blade cycle lowers the blade, turns it down, holds it for a second, turns it back and raises
// it. Sensors move the sequence on, and a movement that takes too long ends in BladeError. free is
// used only in INIT and IDLE, so a halt or an open drawer keeps a cycle from starting but does not
// stop one under way.
void WasherUnit::BladeStep() {
    WasherBlock& w = plotter_.washer;
    const bool free = !plotter_.haltInput && InPosition();
    switch (static_cast<int>(blade_)) {
        case INIT:
            if (free && status_.Get() == ST_RUNNING && parm::Int(kMovingBladeParameter) != 0) {
                // The first run enters at TURN_UP, which brings the blade to its upper position
                // without a cleaning pass. The flag is set by hand because no Move call asked for
                // it.
                SetFlag(kBladeAxis, kFlagMove, 1);
                blade_ = TURN_UP;
            }
            break;
        case IDLE:
            bladeTimer_.Clear();
            if (free && axes[kBladeAxis].errorCode == 0 && Flag(kBladeAxis, kFlagMove)) blade_ = DOWN;
            break;
        case DOWN:
            w.outputs[kBladeUpOut] = false;
            w.outputs[kBladeUnlock] = true;
            if (!w.inputs[kBladeUpIn]) {
                bladeTimer_.Clear();
                blade_ = TURN_DOWN;
            } else if (bladeTimer_.Expired(500)) {
                BladeError(3);
            }
            break;
        case TURN_DOWN:
            w.outputs[kBladeRot] = false;
            w.outputs[kBladeUnlock] = true;
            // The turn is watched in two parts: here the upper rotation sensor must go off, in
            // WAIT_DOWN the lower one must come on. Each part has 2 s, and both report error 5.
            if (!w.inputs[kBladeRotUp]) {
                bladeTimer_.Clear();
                blade_ = WAIT_DOWN;
            } else if (bladeTimer_.Expired(2000)) {
                BladeError(5);
            }
            break;
        case WAIT_DOWN:
            if (w.inputs[kBladeRotDown]) {
                bladeTimer_.Clear();
                blade_ = CLEAN;
            } else if (bladeTimer_.Expired(2000)) {
                BladeError(5);
            }
            break;
        case CLEAN:
            if (bladeTimer_.Expired(1000)) blade_ = TURN_UP;
            break;
        case TURN_UP:
            w.outputs[kBladeUnlock] = !w.inputs[kBladeRotUp];
            w.outputs[kBladeRot] = true;
            if (bladeTimer_.Expired(2000)) {
                BladeError(6);
            } else if (w.inputs[kBladeRotUp] && bladeTimer_.ElapsedMs() >= 50) {
                bladeTimer_.Clear();
                bladeUpTimer_.Clear();
                bladeUpSeen_ = false;
                blade_ = UP;
            }
            break;
        case UP:
            BladeUpStep();
            break;
        case DONE:
            w.outputs[kBladeUnlock] = false;
            // The axis is signalled now, but the move flag stays set through DEBOUNCE, so the next
            // cycle cannot start for another 500 ms.
            Signal(kBladeAxis);
            bladeTimer_.Clear();
            blade_ = DEBOUNCE;
            break;
        case DEBOUNCE:
            if (bladeTimer_.Expired(500)) {
                SetFlag(kBladeAxis, kFlagMove, 0);
                blade_ = IDLE;
            }
            break;
        default:  // ERROR: stays until the program restarts
            break;
    }
}

// "Blade up" must be on without a break for a second, and on at all within two seconds.
void WasherUnit::BladeUpStep() {
    WasherBlock& w = plotter_.washer;
    w.outputs[kBladeUpOut] = true;
    const bool up = w.inputs[kBladeUpIn];
    // Read before the branch so that the 2 s run on whatever the sensor does. An input first seen
    // at 1.9 s may still finish at 2.9 s, since bladeUpSeen_ rules out the error from then on.
    const bool late = bladeUpTimer_.Expired(2000);
    if (up) {
        bladeUpSeen_ = true;
        if (bladeTimer_.Expired(1000)) {
            bladeTimer_.Clear();
            blade_ = DONE;
        }
        return;
    }
    bladeTimer_.Clear();
    if (late && !bladeUpSeen_) BladeError(4);
}

// ---- Water, brushes, pause, thermal switches ----

// A valve whose on-time is the whole cycle stays open and one whose on-time is 0 stays closed; the others
// open for their on-time once every minute.
void WasherUnit::WaterStep() {
    // Hand control overrides the pause, the flow setting and the washer position.
    if (parm::Int(kManualWater1) != 0 || parm::Int(kManualWater2) != 0) {
        ManualWater();
        return;
    }
    const int waterFlow = parm::Int(parm::kWasherWaterFlow);
    const std::array<int64_t, 2> onTimes = WaterOnTimes(waterFlow);
    std::array<ZRFdo*, 2> valves = {&water1_, &water2_};
    if (!active_ || Pause() || waterFlow == 0 || !WasherUp()) {
        water1_ = false;
        water2_ = false;
        return;
    }
    if (active_ != waterActiveSeen_) {
        water1_ = onTimes[0] != 0;
        water2_ = onTimes[1] != 0;
        for (PerfTimer& t : waterTimers_) t.Clear();
        waterActiveSeen_ = active_;
    }
    for (size_t n = 0; n < 2; ++n) {
        ZRFdo& valve = *valves[n];
        // With a flow of 30 the first valve alternates between 36 s open and 24 s closed while the
        // second stays closed; from 100 up both stay open.
        if (onTimes[n] <= 0 || onTimes[n] >= kWaterCycleMs) {
            valve = onTimes[n] > 0;
            continue;
        }
        if (valve && waterTimers_[n].Expired(onTimes[n]))
            valve = false;
        else if (!valve && waterTimers_[n].Expired(kWaterCycleMs - onTimes[n]))
            valve = true;
    }
}

void WasherUnit::BrushesStep() {
    const bool closed = tsFront_ && tsRear_;
    if (parm::Int(kBrushesByHand) != 0) {
        if (closed != motor_->IsJogging(0)) Brushes(closed);
        return;
    }
    if (startRequest_ && !IsJogging(kBrushAxis)) {
        if (closed) Brushes(true);
        startRequest_ = false;
    }
    ZRFdrv* belt = plotter_.yAxisDrv;
    // The stop waits for the belt to stand still; without a belt drive it is carried out at once.
    if (stopRequest_ && (belt == nullptr || !belt->IsMoving(0))) {
        active_ = false;
        ManualWater();
        Brushes(false);
        stopRequest_ = false;
    }
}

void WasherUnit::PauseStep() {
    const uint8_t pause = plotter_.washer.pause;
    ZRFdrv* belt = plotter_.yAxisDrv;
    const bool beltBusy = belt != nullptr && belt->IsBusy(0);
    // This branch handles the one cycle in which pause changes. While it then stays set, the belt
    // decides: a busy belt asks for the brushes if the washer is up, an idle one asks for a stop.
    if (pause != lastPause_) {
        LogPrintf(GetLog(), logSource_, "pause status changed (%d)", pause);
        lastPause_ = pause;
        if (pause) {
            stopRequest_ = true;
        } else if (WasherUp()) {
            active_ = true;
            startRequest_ = true;
        }
    } else if (pause && beltBusy && WasherUp()) {
        startRequest_ = true;
    } else if (pause && !beltBusy) {
        stopRequest_ = true;
    } else if (parm::Int(parm::kStatusWasher) == 0) {
        stopRequest_ = false;
    }
}

// An open thermal switch stops the brushes; its error is raised once while the motor runs down, and
// again only after both switches were closed.
void WasherUnit::ThermalStep() {
    const bool front = tsFront_, rear = tsRear_;
    // Rearmed before the motor is looked at, so closing the switches counts even while the brushes
    // stand.
    if (front && rear) thermalRaised_ = false;
    if (!motor_->IsBusy(0) && !motor_->IsJogging(0)) return;
    if (front && rear) {
        // Refreshed every cycle while running, so a changed speed setting reaches the motor's axis
        // without a new start.
        motor_->axes[0].jogSpeed = BrushSpeed(parm::Int(parm::kWasherBrushSpeed));
        return;
    }
    Brushes(false);
    if (thermalRaised_) return;
    thermalRaised_ = true;
    // With both switches open, only the front one is reported, as 1.
    SetAxisError(kBrushAxis, kErrWasher, front ? 2 : 1, 0, 0);
}
