/*
 * Runs two motors and two encoders as one lifting axis. Jog, Move and Home empty a shared wait
 * list, command the motors, list their completion events and then raise a pending flag. Execute
 * compares the encoders once per cycle, derives axis 0's status from the four sub-devices, mirrors
 * their values and completes the command when the listed events are set. The encoders are also the
 * reference for the motors, whose home positions are taken from them. SetConfig's text commands
 * reach single motors and encoders, so that the two sides can be aligned by hand.
 */
#include "machine/units/dual_z_axis.h"

#include <algorithm>
#include <cstdlib>

#include "devices/base/zrf_auto.h"
#include "devices/mkt/mkt.h"
#include "devices/msa501/msa501.h"
#include "fieldbus/access/acc_manager.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/units/axis_motions.h"

namespace {

constexpr const char* kMotorConfigFile = "DeviceConfigs/VQKR8-Z-02.ccr";
// Written to each motor's time-out slot and read back by MoveMotorToOther, whose wait is therefore
// 20000 + 5000 ms = 25 s.
constexpr int32_t kHomeTimeoutMs = 20000;
constexpr int32_t kMaxDeltaLow = 20, kMaxDeltaHigh = 300;
// A motor-to-motor move waits this much longer than the motor's own time-out before it gives up.
constexpr std::chrono::milliseconds kMoveWaitMargin{5000};

int AutomatSource() {
    static const int source = RegisterLogSource(GetLog(), "Automat");
    return source;
}

int MainAppSource() {
    static const int source = RegisterLogSource(GetLog(), "MainApp");
    return source;
}

// An address from the options wins; an empty one is built from the format, so channel 0 with the
// motor format gives "tarvo_ktb:1->can0:1".
std::string SpecOr(const std::string& given, const char* format, int channel) {
    if (!given.empty()) return given;
    char text[48];
    std::snprintf(text, sizeof text, format, channel);
    return text;
}

// The allowed encoder distance; a value outside the parameter's range (no catalogue) is held within it.
int32_t MaxDelta() {
    // 0 is taken as not set and gives the default of 80. Otherwise 10 becomes 20, 150 stays and
    // 500 becomes 300.
    const int value = static_cast<int>(ZRFparm::Find(DualZaxis::kMaxDeltaParameter));
    if (value == 0) return DualZaxis::kDefaultMaxDelta;
    return std::clamp(value, kMaxDeltaLow, kMaxDeltaHigh);
}

}  // namespace

DualZaxis::DualZaxis(const char* unitName, int unit, ZRFauto& automation)
    : DualZaxis(unitName, unit, automation, Options{}) {}

DualZaxis::DualZaxis(const char* unitName, int unit, ZRFauto& automation, Options options)
    : clock_(options.clock != nullptr ? *options.clock : os::Clock::system()) {
    SetName(unitName ? unitName : "");
    unitId = unit;
    ACC_MANAGER& manager = options.manager != nullptr ? *options.manager : AccManager();
    for (int n = 1; n <= 2; ++n) {
        const int channel = n - 1;
        char text[32];
        std::snprintf(text, sizeof text, "Z%d Motor", n);
        const std::string motorSpec = SpecOr(options.motorSpecs[channel], "tarvo_ktb:1->can%d:1", channel);
        motors_[channel] = std::make_unique<MKT>(manager, text, 100 * channel + 113, motorSpec.c_str());
        automation.AddDriver(motors_[channel].get());
        std::snprintf(text, sizeof text, "Z%d Encoder", n);
        const std::string encoderSpec =
            SpecOr(options.encoderSpecs[channel], "tarvo_ktb:1->can%d:5", channel);
        encoders_[channel] =
            std::make_unique<MSA501>(manager, text, 100 * channel + 105, encoderSpec.c_str());
        automation.AddDriver(encoders_[channel].get());

        MKT& motor = *motors_[channel];
        ZRFaxis& a = motor.axes[0];
        motor.SetConfigText("ConfigFile", kMotorConfigFile);
        a.custom[kMktTimeout] = kHomeTimeoutMs;
        // The motors start at the slow refresh and get the fast one when a jog or move begins; the
        // encoders below stay at 10 ms because CheckSync compares them between commands too.
        a.positionRefreshMs = kIdleRefreshMs;
        a.jogSpeed = 100;
        axis_motions::SetJogRamp(a, {500, 500});
        a.moveSpeed = 300;
        axis_motions::SetMoveRamp(a, {500, 500});
        motor.SetConfig("EncoderScaling", 1, 125);
        motor.SetConfig("PositionWindow", 3, 10);
        motor.SetConfig("PowerTimeout", 500, 0);
        motor.SetConfig("HomingMethod", 1, 0);
        encoders_[channel]->SetConfig("Bus_Terminator", 1, 0);
        encoders_[channel]->axes[0].positionRefreshMs = kJogRefreshMs;
    }
    // Encoders come before motors. QueryText indexes this array by fixed positions, so a new order
    // here needs the same change in its kMirrors table.
    resetOrder_ = {encoders_[0].get(), encoders_[1].get(), motors_[0].get(), motors_[1].get()};
    RegisterError(kErrDriver, "$u|<Driver error>", 0);
    RegisterError(kErrDriver, kSubMismatch, "$u|Encoders mismatch", 32);
}

DualZaxis::~DualZaxis() = default;

ZRFdrv& DualZaxis::MotorDrv(int n) const {
    return *motors_.at(n - 1);
}

ZRFdrv& DualZaxis::EncoderDrv(int n) const {
    return *encoders_.at(n - 1);
}

int32_t DualZaxis::EncoderPosition(int n) const {
    return encoders_.at(n - 1)->axes[0].actualPosition;
}

// ---- Commands ----

void DualZaxis::BeginCommand() {
    waitCount_.store(0, std::memory_order_relaxed);
    axes[0].completion.reset();
}

// Fills the slot before raising the count, so the entries below the count are valid. The list has
// one slot per motor; a further entry is dropped.
void DualZaxis::AddWait(int motor) {
    const int k = waitCount_.load(std::memory_order_relaxed);
    if (k >= static_cast<int>(waitList_.size())) return;
    waitList_[k].store(&MotorDrv(motor).axes[0].completion, std::memory_order_relaxed);
    waitCount_.store(k + 1, std::memory_order_relaxed);
}

void DualZaxis::SetMotorRefresh(int32_t ms) {
    for (auto& motor : motors_) motor->axes[0].positionRefreshMs = ms;
}

int DualZaxis::Jog(int axis, bool on, int32_t direction, int32_t, int32_t, int32_t) {
    // Stopping an axis 0 that does not jog sends nothing and completes at once, so a caller
    // waiting on the event is not left hanging.
    if (axis == 0 && !on && !IsJogging(0)) {
        axes[0].completion.set();
        return 0;
    }
    LogPrintf(GetLog(), AutomatSource(), "Jog !run && exec[a].jog=%d",
              ValidAxis(axis) ? Flag(axis, kFlagJog) : 0);
    // One motor moving alone changes the distance between the sides, so the check is off from here
    // until the next Jog or Move of axis 0 gets this far.
    syncCheck_ = axis == 0;
    BeginCommand();
    if (on) {
        SetMotorRefresh(kJogRefreshMs);
        for (auto& motor : motors_) {
            motor->axes[0].lowerLimit = axes[0].lowerLimit.load();
            motor->axes[0].upperLimit = axes[0].upperLimit.load();
        }
        for (int n = 1; n <= 2; ++n) {
            if (axis != 0 && axis != n) continue;
            MotorDrv(n).Jog(0, true, direction, kKeep, kKeep, kKeep);
            AddWait(n);
        }
    } else if (axis == 0) {
        // Both motors get one stop target taken from motor 1, so that they end level: from 1000
        // with direction 1 both ramp to 1008, otherwise to 992, held within axis 0's limits.
        const int32_t offset = direction == 1 ? kStopOffset : -kStopOffset;
        int32_t stop = MotorDrv(1).axes[0].actualPosition + offset;
        stop = std::min(stop, axes[0].upperLimit.load());
        stop = std::max(stop, axes[0].lowerLimit.load());
        for (int n = 1; n <= 2; ++n) {
            MotorDrv(n).StopRamp(0, stop);
            AddWait(n);
        }
    } else if (axis == 1 || axis == 2) {
        LogPrintf(GetLog(), AutomatSource(), axis == 1 ? "Stop1" : "Stop2");
        MotorDrv(axis).Jog(0, false, kKeep, kKeep, kKeep, kKeep);
        AddWait(axis);
    }
    // The flag goes up after the list is complete; raised earlier, it would let CompleteWait see a
    // half-filled list and report the end too soon.
    waitPending_.store(true, std::memory_order_release);
    return 0;
}

bool DualZaxis::Move(int axis, int32_t mode, int32_t position, int32_t speed, int32_t acceleration,
                     int32_t deceleration, int32_t extra) {
    const int32_t e1 = EncoderPosition(1), e2 = EncoderPosition(2);
    const int32_t m1 = MotorDrv(1).axes[0].actualPosition, m2 = MotorDrv(2).axes[0].actualPosition;
    LogPrintf(
        GetLog(), MainAppSource(),
        "ZMove START: ABS_E 1=%d, ABS_E 2=%d, delta ABS_E =%d, RT_ENC 1=%d, RT_ENC 2=%d, delta RT_ENC=%d", e1,
        e2, std::abs(e1 - e2), m1, m2, std::abs(m1 - m2));
    // A refused move still sets axis 0's completion event, so a caller that waits without looking
    // at the result goes on.
    if (!ValidAxis(axis) || !axes[axis].status[kStReady]) {
        axes[0].completion.set();
        return false;
    }
    SetMotorRefresh(kJogRefreshMs);
    syncCheck_ = axis == 0;
    BeginCommand();
    for (int n = 1; n <= 2; ++n) {
        if (axis != 0 && axis != n) continue;
        MotorDrv(n).Move(0, mode, position, speed, acceleration, deceleration, extra);
        AddWait(n);
    }
    waitPending_.store(true, std::memory_order_release);
    return true;
}

void DualZaxis::HomeMotor(int motor, int32_t position) {
    MotorDrv(motor).SetConfig("HomePosition", position, 0);
}

void DualZaxis::PresetEncoder(int encoder, int32_t position) {
    EncoderDrv(encoder).SetConfig("Value", position, 0);
}

// Gives each motor the position of its own side's encoder as home position, then starts and stops
// a short jog of both. The arguments are not used. The sleeps add up to 800 + 100 + 500 + 400 ms =
// 1.8 s, so a call on the automation thread would hold up the cycle for that long.
int DualZaxis::Home(int, int32_t, int32_t) {
    using namespace std::chrono_literals;
    const int32_t e1 = EncoderPosition(1), e2 = EncoderPosition(2);
    LogPrintf(GetLog(), MainAppSource(), "ZHome START: ABS_E 1=%d, ABS_E 2=%d, delta ABS_E =%d", e1, e2,
              std::abs(e1 - e2));
    BeginCommand();
    HomeMotor(1, axes[3].actualPosition);
    AddWait(1);
    HomeMotor(2, axes[4].actualPosition);
    AddWait(2);
    clock_.sleepFor(800ms);
    LogPrintf(GetLog(), AutomatSource(), "Forced Z JOG after Home to enable Axor motors...");
    clock_.sleepFor(100ms);
    LogPrintf(GetLog(), AutomatSource(), "Forced Z JOG 1 ON");
    // Jog calls BeginCommand itself, so the wait list built for the two home commands is replaced
    // by the jog's. Being a jog of axis 0, it also turns the distance check on again.
    Jog(0, true, 1, kKeep, kKeep, kKeep);
    clock_.sleepFor(500ms);
    LogPrintf(GetLog(), AutomatSource(), "Forced Z JOG 1 OFF");
    Jog(0, false, 1, kKeep, kKeep, kKeep);
    clock_.sleepFor(400ms);
    const int32_t end1 = EncoderPosition(1), end2 = EncoderPosition(2);
    LogPrintf(GetLog(), MainAppSource(), "ZHome END: ABS_E 1=%d, ABS_E 2=%d, delta ABS_E =%d", end1, end2,
              std::abs(end1 - end2));
    waitPending_.store(true, std::memory_order_release);
    return 0;
}

// Moves one motor by itself to the other's position and waits, bounded, for the move to end.
void DualZaxis::MoveMotorToOther(int axis, int other) {
    // If the move is refused, the event is already set and the wait has nothing to wait for.
    // Otherwise the unit's Execute sets it, so on the automation thread this call could only run
    // into its time-out.
    Move(axis, 0, MotorDrv(other).axes[0].actualPosition, kKeep, kKeep, kKeep, kKeep);
    const std::chrono::milliseconds bound{MotorDrv(axis).axes[0].custom[kMktTimeout].load()};
    if (!axes[0].completion.wait(bound + kMoveWaitMargin))
        Log("M%d_MoveToM%d: no end within %lld ms", axis, other,
            static_cast<long long>((bound + kMoveWaitMargin).count()));
}

int DualZaxis::SetConfig(const char* key, int32_t, int32_t) {
    const int32_t e1 = axes[3].actualPosition, e2 = axes[4].actualPosition;
    if (SameKey(key, "HomePosition")) {
        HomeMotor(1, e1);
        HomeMotor(2, e2);
    } else if (SameKey(key, "Initialize")) {
        PresetEncoder(1, 0);
        PresetEncoder(2, 0);
    } else if (SameKey(key, "HomeFromE1") || SameKey(key, "HomeFromE2")) {
        // Both motors take the position of one encoder and so count alike even where the encoders
        // differ: with e1 = 500 and e2 = 510, "HomeFromE1" homes both to 500.
        const int32_t position = SameKey(key, "HomeFromE1") ? e1 : e2;
        HomeMotor(1, position);
        HomeMotor(2, position);
    } else if (SameKey(key, "M1_Home")) {
        HomeMotor(1, e1);
    } else if (SameKey(key, "M1_HomeFromE2")) {
        HomeMotor(1, e2);
    } else if (SameKey(key, "M1_MoveToM2")) {
        MoveMotorToOther(1, 2);
    } else if (SameKey(key, "M2_Home")) {
        HomeMotor(2, e2);
    } else if (SameKey(key, "M2_HomeFromE1")) {
        HomeMotor(2, e1);
    } else if (SameKey(key, "M2_MoveToM1")) {
        MoveMotorToOther(2, 1);
    } else if (SameKey(key, "E1_Zero")) {
        PresetEncoder(1, 0);
    } else if (SameKey(key, "E1_CopyFromE2")) {
        PresetEncoder(1, EncoderPosition(2));
    } else if (SameKey(key, "E2_Zero")) {
        PresetEncoder(2, 0);
    } else if (SameKey(key, "E2_CopyFromE1")) {
        PresetEncoder(2, EncoderPosition(1));
    }
    return 0;
}

bool DualZaxis::QueryText(const char* key, std::string& text, int axis) {
    const bool error = SameKey(key, "ErrorMessage");
    if (!error && !SameKey(key, "WarningMessage")) return false;
    text.clear();
    static constexpr int kMirrors[] = {2, 3, 0, 1};  // axes 1-4: motor 1, motor 2, encoder 1, encoder 2
    if (axis >= 1 && axis <= 4) return resetOrder_[kMirrors[axis - 1]]->QueryText(key, text, 0);
    if (error && Mismatch()) {
        text = "Encoders mismatch";
        return true;
    }
    // The first device that is not Ready gives the answer, even if its text is empty; those behind
    // it are not asked.
    for (ZRFdrv* device : resetOrder_) {
        if (device->axes[0].status[kStReady]) continue;
        std::string own;
        const bool result = device->QueryText(key, own, 0);
        if (!own.empty()) text = device->name + ": " + own;
        return result;
    }
    return false;
}

bool DualZaxis::ResetFault(int) {
    for (ZRFdrv* device : resetOrder_)
        if (!device->axes[0].status[kStReady]) device->ResetFault(0);
    return true;
}

// ---- Cycle ----

void DualZaxis::CheckSync() {
    // Without both encoders Ready the distance cannot be judged, so the last verdict stands.
    if (!EncoderDrv(1).axes[0].status[kStReady] || !EncoderDrv(2).axes[0].status[kStReady]) return;
    const int32_t e1 = EncoderPosition(1), e2 = EncoderPosition(2);
    const int32_t delta = std::abs(e1 - e2);
    // The bound itself is still allowed: with the default, 80 passes and 81 is a mismatch. The
    // verdict clears itself when the sides are close again or the check is off.
    if (delta > MaxDelta() && syncCheck_) {
        if (mismatch_ == 0) Log("e1=%d, e2=%d, delta=%d", e1, e2, delta);
        mismatch_ = 1;
    } else {
        mismatch_ = 0;
    }
}

void DualZaxis::Execute() {
    CheckSync();
    // Acts on the change, so a lasting mismatch raises one error; its return to 0 arms this again.
    if (const int mismatch = mismatch_; mismatch != lastMismatch_) {
        lastMismatch_ = mismatch;
        if (mismatch) SetError(kErrDriver, kSubMismatch, 0, 0);
    }
    ZRFaxis& a = axes[0];
    // A mismatch takes Ready from axis 0, and Move then refuses it. Axes 1 and 2 keep their own
    // motor's Ready, so "M1_MoveToM2" can still bring the sides level.
    bool ready = !Mismatch();
    for (ZRFdrv* device : resetOrder_) ready = ready && device->axes[0].status[kStReady];
    a.status[kStReady] = ready;
    const bool fault = MotorDrv(1).axes[0].status[kStFault] || MotorDrv(2).axes[0].status[kStFault];
    a.status[kStFault] = fault;
    for (AxisFlag flag : {kFlagHome, kFlagMove, kFlagJog})
        SetFlag(0, flag, MotorDrv(1).Flag(0, flag) | MotorDrv(2).Flag(0, flag));
    const bool busy = Flag(0, kFlagHome) || Flag(0, kFlagMove) || Flag(0, kFlagJog);
    // One motor going on alone would drive the sides apart, so a fault of either motor, or a
    // mismatch, drops the requests of both.
    if (busy && (fault || Mismatch())) {
        MotorDrv(1).SetAxisRequest(0);
        MotorDrv(2).SetAxisRequest(0);
    }
    if (busy != lastBusy_) {
        lastBusy_ = busy;
        if (!busy) SetMotorRefresh(kIdleRefreshMs);
    }
    // Mirroring comes before completion, so a caller woken by the event reads this cycle's
    // positions and status.
    MirrorAxes();
    CompleteWait();
}

void DualZaxis::MirrorAxes() {
    // Axes 0 and 1 both show motor 1's position. Axis 0's Ready is left out of the loop because
    // Execute has already worked it out from all the sub-devices.
    ZRFdrv* sources[] = {motors_[0].get(), motors_[0].get(), motors_[1].get(), encoders_[0].get(),
                         encoders_[1].get()};
    for (int k = 0; k <= 4; ++k) {
        axes[k].actualPosition = sources[k]->axes[0].actualPosition.load();
        if (k > 0) axes[k].status[kStReady] = sources[k]->axes[0].status[kStReady].load();
    }
    const uint8_t homed1 = MotorDrv(1).axes[0].status[kStRefDone],
                  homed2 = MotorDrv(2).axes[0].status[kStRefDone];
    axes[1].status[kStRefDone] = homed1;
    axes[2].status[kStRefDone] = homed2;
    axes[0].status[kStRefDone] = homed1 && homed2;
}

void DualZaxis::CompleteWait() {
    // The acquire pairs with the release store at the end of a command, which makes the list
    // entries visible here. An empty list completes in this same cycle.
    if (!waitPending_.load(std::memory_order_acquire)) return;
    const int count = waitCount_.load(std::memory_order_relaxed);
    for (int k = 0; k < count; ++k) {
        const os::Event* event = waitList_[k].load(std::memory_order_relaxed);
        if (event != nullptr && !event->isSet()) return;
    }
    axes[0].completion.set();
    waitCount_.store(0, std::memory_order_relaxed);
    waitPending_.store(false, std::memory_order_relaxed);
}
