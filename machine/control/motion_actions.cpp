// The carriage, belt, height, capping and wiper commands.
#include <cstdlib>

#include "frameworklib/log/zrf_log.h"
#include "machine/control/command_actions.h"
#include "machine/control/machine_control.h"
#include "machine/model/io_ids.h"
#include "machine/parms/machine_parameters.h"

namespace {

using namespace std::chrono_literals;

// Codes handed to Raise when a command is refused. Several describe the same kind of clash from
// different sides: 55 to 58 for where the carriage or the wiper is now, 59 and 60 for a Z target
// that would go too low.
constexpr int32_t kWiperEngaged = 55;
constexpr int32_t kWiperPositionUnknown = 50;
constexpr int32_t kCappingWhileMoving = 51;
constexpr int32_t kCappingWrongPosition = 52;
constexpr int32_t kWiperCarriageEngaged = 56;
constexpr int32_t kCappingWiperEngaged = 57;
constexpr int32_t kCarriageBeltEngaged = 58;
constexpr int32_t kDownWiperEngaged = 59;
constexpr int32_t kDownBeltEngaged = 60;
constexpr int32_t kZNotReady = 77;
constexpr int kMoving = 4;             // the axis's command state while it moves
constexpr int32_t kWiperPark = -2000;  // where the wiper rests after homing on models 10, 11 and 14
// Applies when a move gives no acceleration or deceleration of its own: an axis value of 1000
// becomes 200.
constexpr int kAccelerationDivisor = 5;

// Wiping height, the reference for nearly all wiper clearances here. They are written as W() plus
// or minus millimetres turned into counts, and a larger Z means more clearance.
int32_t W() {
    return parm::Int(parm::kWipingPositionZ);
}
int32_t H() {
    return parm::Int(parm::kHeightOffset);
}

}  // namespace

// Applies two separate lower limits. The first counts only while kWiperClear is off, the second
// holds regardless of the wiper. With W() at 1000 and ZCounts(millimetres) at 30, a Z of 1020
// passes the first limit only if the wiper is clear, while 1030 passes either way. The encoders
// are not refreshed here.
bool CommandActions::ZGuard(double millimetres) {
    if (Z() < W() + ZCounts(millimetres) && !Status(status::kWiperClear)) return Raise(kWiperEngaged);
    if (Z() < H() - ZCounts(0.4)) return Raise(kCarriageBeltEngaged);
    return true;
}

void CommandActions::LogEncoders() {
    // The refresh is more than a logging detail: both capping guards call this method just before
    // they compare X().
    control_.UpdateEncoders();
    LogPrintf(GetLog(), ControlLogSource(), "Encoders: X:%d, Y:%d, Z:%d, S:%d", X(),
              plotter_.yAxis.position.load(), Z(), plotter_.legacy.sEncoder.load());
}

void CommandActions::XHome(CommandStart& start, const CommandArgs&) {
    if (!IsLegacyModel(plotter_.modelId)) {
        control_.UpdateEncoders();
        if (!Status(status::kWiperClear)) return (void)Raise(kWiperEngaged);
        if (Z() < W() + ZCounts(0.4)) return (void)Raise(kCarriageBeltEngaged);
    }
    if (plotter_.xAxisDrv == nullptr) return;
    start.timeoutSeconds = kLongTimeout;
    plotter_.xAxisDrv->Home(plotter_.xAxisIndex, kKeep, kKeep);
}

void CommandActions::XJog(CommandStart&, const CommandArgs& args) {
    const bool on = args[0] != 0;
    if (!Status(status::kZReady)) return (void)Raise(kZNotReady);
    // Only a start is held to the height limits, because stopping the axis cannot bring the
    // carriage into anything.
    if (!IsLegacyModel(plotter_.modelId) && on && !ZGuard(0.3)) return;
    ZRFdrv* x = plotter_.xAxisDrv;
    // A stop goes to the drive only while the axis reports busy, so stopping an idle axis does
    // nothing.
    if (x != nullptr && (on || x->IsBusy(plotter_.xAxisIndex)))
        x->Jog(plotter_.xAxisIndex, on, args[1], kKeep, kKeep, kKeep);
}

void CommandActions::XPosition(CommandStart&, const CommandArgs& args) {
    int32_t acceleration = args[3];
    int32_t deceleration = args[4];
    // Zero stands for "not given". Each of the two values falls back on its own, so a caller may
    // set one and leave the other.
    if (acceleration == 0) acceleration = plotter_.xAxis.acceleration / kAccelerationDivisor;
    if (deceleration == 0) deceleration = plotter_.xAxis.deceleration / kAccelerationDivisor;
    if (!IsLegacyModel(plotter_.modelId)) {
        // With the wiper's position unknown, kWiperClear cannot be relied on, so X may travel only
        // while Z is within 0.3 mm of zero.
        if (plotter_.wiper.WiperPositionUnknown && std::abs(Z()) > ZCounts(0.3))
            return (void)Raise(kWiperPositionUnknown);
        if (!ZGuard(0.3)) return;
    }
    ZRFdrv* x = plotter_.xAxisDrv;
    if (x == nullptr) return;
    const int axis = plotter_.xAxisIndex;
    // Lets a running move finish before the next one is sent. A state other than 0 after that is
    // logged but does not hold back the new move.
    PollUntil([&] { return x->CommandState(axis) != kMoving; }, 1ms);
    if (const int state = x->CommandState(axis); state != 0)
        LogPrintf(GetLog(), ControlLogSource(), "CMD_X_POSITION GetState=%d", state);
    // The first two command arguments swap places on the way to the drive: {5000, 0, 300} becomes
    // Move(axis, 0, 5000, 300, ...).
    x->Move(axis, args[1], args[0], args[2], acceleration, deceleration, args[5]);
}

void CommandActions::YPosition(CommandStart&, const CommandArgs& args) {
    // With this parameter set the command ends quietly, without an error.
    if (parm::Int(parm::kBeltMovesDisabled) != 0) return;
    // The exchange takes the pending flag, so one request delays one belt move only. The model
    // test comes first, so other models leave the flag untouched.
    if (IsWasherModel(plotter_.modelId) && control_.WasherRaiseDelayPending.exchange(false))
        executor_.Delay(500);
    ZRFdrv* y = plotter_.yAxisDrv;
    if (y == nullptr) return;
    const int axis = plotter_.yAxisIndex;
    PollUntil([&] { return !y->IsMoving(axis); }, 1ms);
    y->Move(axis, args[1], args[0], args[2], kKeep, kKeep, args[3]);
}

void CommandActions::ZHome(CommandStart& start, const CommandArgs& args) {
    // Homing is skipped when Z is already homed and ready; a nonzero first argument forces it.
    if (Status(status::kZHomed) && args[0] == 0 && Status(status::kZReady)) return;
    if (plotter_.zAxisDrv == nullptr) return;
    plotter_.zAxisDrv->Home(plotter_.zAxisIndex, kKeep, kKeep);
    start.timeoutSeconds = kLongTimeout;
}

void CommandActions::ZJog(CommandStart&, const CommandArgs& args) {
    const bool on = args[0] != 0;
    ZRFdrv* z = plotter_.zAxisDrv;
    // The direction argument is inverted for this axis: 0 reaches the drive as 1, and any other
    // value as 0.
    if (z != nullptr && (on || z->IsBusy(plotter_.zAxisIndex)))
        z->Jog(plotter_.zAxisIndex, on, args[1] == 0 ? 1 : 0, kKeep, kKeep, kKeep);
}

void CommandActions::ZPosition(CommandStart& start, const CommandArgs& args) {
    const int32_t position = args[0];
    if (!IsLegacyModel(plotter_.modelId)) {
        // Position 0 stays allowed, so Z can still be brought to where XPosition accepts an
        // unknown wiper.
        if (plotter_.wiper.WiperPositionUnknown && position != 0) return (void)Raise(kWiperPositionUnknown);
        // A nonzero third argument skips both collision checks below. These test the requested
        // target, not the present height.
        if (args[2] == 0) {
            if (!Status(status::kWiperClear) && position < W() - ZCounts(0.1))
                return (void)Raise(kDownWiperEngaged);
            control_.UpdateEncoders();
            // Within 1.2 mm of the capping position the carriage may go below the belt limit,
            // which capping needs. Elsewhere, with H() at 500 and ZCounts(0.1) at 10, a target of
            // 480 is refused and 490 is accepted.
            const bool awayFromCapping = std::abs(X() - parm::Int(parm::kCappingPosition)) > XCounts(1.2);
            if (awayFromCapping && position < H() - ZCounts(0.1)) return (void)Raise(kDownBeltEngaged);
        }
    }
    start.timeoutSeconds = kLongTimeout;
    if (plotter_.zAxisDrv != nullptr)
        plotter_.zAxisDrv->Move(plotter_.zAxisIndex, args[1], position, kKeep, kKeep, kKeep, kKeep);
}

void CommandActions::SetCapping(CommandStart& start, const CommandArgs& args) {
    int32_t arg = args[0];
    if (IsLegacyModel(plotter_.modelId)) {
        // Only argument 1 is guarded. WipeLegacyCapping passes 2 and so closes without the
        // carriage checks.
        if (arg == 1 && !LegacyCappingGuards()) return;
        ++control_.CappingMotionCount;
        std::shared_ptr<os::Event> own = executor_.Event(CMD_SET_CAPPING);
        std::atomic_store(&control_.PendingCappingEvent, own);  // read by the pending-commands thread
        // The reset comes before the request is written; in the reverse order it could erase a
        // signal that answers this very request.
        if (own) own->reset();
        const bool open = parm::Int(parm::kCappingKeptOpen) != 0 || arg == 0;
        plotter_.legacy.LegacyCappingOpenRequest = open ? 1 : 0;
        return;
    }
    // The override comes before the guards, so with the capping kept open a request to close
    // becomes an opening and skips CappingGuards.
    if (parm::Int(parm::kCappingKeptOpen) != 0) arg = 0;
    if (!Status(status::kZReady)) return (void)Raise(kZNotReady);
    start.forceWait = true;
    // The Z move does the actual work, so the wait is tied to that command.
    start.waited = CMD_Z_POSITION;
    if (arg == 1 && !CappingGuards()) return;
    const int32_t target = arg != 0 ? parm::Int(parm::kCappingPositionZ) : W() + ZCounts(4);
    Run(CMD_Z_POSITION, {target});
}

// The carriage must stand still over the capping before the legacy unit closes it.
bool CommandActions::LegacyCappingGuards() {
    executor_.Delay(750);
    LogEncoders();
    const int32_t first = X();
    executor_.Delay(250);
    LogEncoders();
    if (std::abs(X() - first) > XCounts(1)) return Raise(kCappingWhileMoving);
    const int32_t capping = parm::Int(parm::kCappingPosition);
    // The span is 500 mm on kVq6 and 700 mm on the others. A carriage parked further than this
    // past the capping is accepted as well as one within 0.5 mm of it: on kVq6, 510 mm past passes
    // and 300 mm past is refused.
    const int32_t parkSpan = XCounts(plotter_.modelId == model::kVq6 ? 450 : 650) + XCounts(50);
    if (std::abs(X() - capping) >= XCounts(0.5) && !(first > capping + parkSpan))
        return Raise(kCappingWrongPosition);
    return true;
}

// Takes two positions 250 ms apart; a difference above 1 mm, about 4 mm/s, counts as moving.
// Unlike the legacy guards it accepts no parked carriage, and it also requires the wiper to be
// clear.
bool CommandActions::CappingGuards() {
    LogEncoders();
    const int32_t first = X();
    executor_.Delay(250);
    LogEncoders();
    if (std::abs(X() - first) > XCounts(1)) {
        LogPrintf(GetLog(), ControlLogSource(), "CMD_SET_CAPPING error %d %d", first, X());
        return Raise(kCappingWhileMoving);
    }
    const int32_t capping = parm::Int(parm::kCappingPosition);
    if (std::abs(X() - capping) > XCounts(1.2)) {
        LogPrintf(GetLog(), ControlLogSource(),
                  "CMD_SET_CAPPING - Encoder X in wrong position: expected=%d, current=%d", capping, X());
        return Raise(kCappingWrongPosition);
    }
    if (!Status(status::kWiperClear)) return Raise(kCappingWiperEngaged);
    return true;
}

void CommandActions::Wiping(CommandStart& start, const CommandArgs&) {
    start.forceWait = true;
    const int model = plotter_.modelId;
    if (model == model::kVq3) return WipeModel8();
    if (!IsLegacyModel(model)) return WipeWithDrive();
    if (parm::Int(parm::kCappingType) > 1) return WipeLegacyCapping();
    plotter_.wiperReadyEvent->reset();
    plotter_.wiper.WipingRequest = 1;
}

void CommandActions::WipeModel8() {
    // A wiper away from home is sent back first, with the carriage raised 2 mm to let it pass.
    if (!Status(status::kWiperHome)) {
        if (!Run(kCommandWait + CMD_Z_POSITION, {W() + ZCounts(2)})) return;
        if (!Run(kCommandWait + CMD_WIPER_MOVETO, {0})) return;
    }
    if (!Run(kCommandWait + CMD_Z_POSITION, {W()})) return;
    if (Run(kCommandWait + CMD_WIPER_MOVETO, {0}) == 0)
        Run(kCommandWait + CMD_Z_POSITION, {W() + ZCounts(4)});
}

// Raises the carriage, sets the wiper at its start, lowers to wiping height, strokes to the end,
// then raises again. The lifts are required: WiperMoveTo demands 0.3 mm of clearance for targets 0
// and 1, and only target 2 may run at W().
void CommandActions::WipeWithDrive() {
    if (!executor_.WaitCommand(CMD_WIPER_MOVETO, kDefaultCommandTimeout)) return;
    if (!Run(kCommandWait + CMD_Z_POSITION, {W() + ZCounts(4)})) return;
    if (!Run(kCommandWait + CMD_WIPER_MOVETO, {1})) return;
    if (!Run(kCommandWait + CMD_Z_POSITION, {W()})) return;
    // The result is kept instead of returning at once, so a failed stroke still lifts the carriage
    // off the wiper. Only the wiper's return is then skipped.
    const int wiped = Run(kCommandWait + CMD_WIPER_MOVETO, {2});
    if (!Run(kCommandWait + CMD_Z_POSITION, {W() + ZCounts(4)})) return;
    if (wiped) Run(kCommandWait + CMD_WIPER_MOVETO, {0});
}

void CommandActions::WipeLegacyCapping() {
    if (Run(kCommandWait + CMD_SET_CAPPING, {0}) && Run(kCommandWait + CMD_WIPER_MOVETO, {1}) &&
        Run(kCommandWait + CMD_SET_CAPPING, {2}))
        Run(kCommandWait + CMD_WIPER_MOVETO, {2});
    // From here on the steps run whether or not the chain above succeeded, so the capping is told
    // to open and the ready event is set even after a failure. The opening is not awaited at once:
    // the wiper starts back 800 ms later, and the wait follows.
    Run(CMD_SET_CAPPING, {0});
    executor_.Delay(800);
    Run(kCommandWait + CMD_WIPER_MOVETO, {1});
    executor_.WaitCommand(CMD_SET_CAPPING, kDefaultCommandTimeout);
    plotter_.wiperReadyEvent->set();
}

void CommandActions::WiperHome(CommandStart&, const CommandArgs&) {
    ZRFdrv* wiper = plotter_.wiperDrv;
    if (wiper == nullptr) return;
    if (Z() < W() + ZCounts(1)) return (void)Raise(kWiperCarriageEngaged);
    // The drive's homing starts from the home switch, so a wiper that is away from it is jogged
    // there first.
    if (!Status(status::kWiperHome) && !StopWiperJogAtHome()) return;
    const auto homeWait =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(kLongTimeout));
    // The automation thread only starts the homing; other threads wait for it, with the limit
    // converted from seconds to milliseconds.
    if (!OnAutomationThread())
        plotter_.HomeAndWait(static_cast<int>(homeWait.count()), wiper, plotter_.wiperAxisIndex, kKeep,
                             kKeep);
    else
        wiper->Home(plotter_.wiperAxisIndex, kKeep, kKeep);
    executor_.Delay(800);
    if (model::kVq4_16Config.Has(plotter_.modelId))
        MoveAxis(wiper, plotter_.wiperAxisIndex, kWiperPark, kUnitWait);
}

// Jogs the wiper towards its home switch until the switch reports; a switch that never reports ends the
// homing with the wiper's position unknown.
bool CommandActions::StopWiperJogAtHome() {
    Run(CMD_WIPER_JOG, {1});
    // The outcome is stored, not acted on, so the jog is stopped in both cases before success or
    // failure is decided.
    const bool home = PollUntil([this] { return Status(status::kWiperHome); }, 1ms);
    Run(kCommandWait + CMD_WIPER_JOG, {0});
    // A stop refused while the jog's start was still pending must not leave the wiper running.
    ZRFdrv* wiper = plotter_.wiperDrv;
    if (wiper->IsJogging(plotter_.wiperAxisIndex))
        wiper->Jog(plotter_.wiperAxisIndex, false, kKeep, kKeep, kKeep, kKeep);
    if (home) return true;
    LogPrintf(GetLog(), ControlLogSource(), "CMD_WIPER_HOME: home switch not reached");
    // This flag makes XPosition and ZPosition restrict their moves on models that are not legacy.
    plotter_.wiper.WiperPositionUnknown = 1;
    return Raise(kWiperPositionUnknown);
}

void CommandActions::WiperJog(CommandStart&, const CommandArgs& args) {
    if (Z() < W() + ZCounts(1)) return (void)Raise(kWiperCarriageEngaged);
    const bool on = args[0] != 0;
    if (HasWiperDrive(plotter_.modelId) && plotter_.wiperDrv != nullptr) {
        const int32_t jogSpeed = plotter_.wiper.jogSpeed;
        // A configured speed of 0 means none is set, and the drive is given kKeep.
        const int32_t speed = jogSpeed != 0 ? jogSpeed : kKeep;
        plotter_.wiperDrv->Jog(plotter_.wiperAxisIndex, on, 0, speed, kKeep, kKeep);
        return;
    }
    plotter_.wiper.WiperJogRequest = on ? 1 : 0;
}

void CommandActions::WiperMoveTo(CommandStart&, const CommandArgs& args) {
    const int32_t target = args[0];
    // The range check also protects the table below, which is indexed by the target.
    if (target < 0 || target > 3) {
        LogPrintf(GetLog(), ControlLogSource(), "CMD_WIPER_MOVETO: no target %d", target);
        return;
    }
    const int model = plotter_.modelId;
    if (HasWiperDrive(model) && plotter_.wiperDrv != nullptr) {
        struct Place {
            int32_t position, speed;
            double minimumZ;
        };
        const int32_t down = parm::Int(parm::kWiperDownPos);
        const int32_t downSpeed = parm::Int(parm::kWiperToDownSpeed);
        // The row order is the target number: down, start, end, and twice the down position, so a
        // down position of -500 puts target 3 at -1000. The end row alone allows Z slightly below
        // W(), since that stroke is made at wiping height.
        const Place places[] = {{down, downSpeed, 0.3},
                                {parm::Int(parm::kWiperStartPos), parm::Int(parm::kWiperToStartSpeed), 0.3},
                                {parm::Int(parm::kWiperEndPos), parm::Int(parm::kWiperToEndSpeed), -0.3},
                                {2 * down, downSpeed, 0.3}};
        const Place& place = places[target];
        if (Z() < W() + ZCounts(place.minimumZ)) return (void)Raise(kWiperCarriageEngaged);
        plotter_.wiperDrv->Move(plotter_.wiperAxisIndex, 0, place.position, place.speed, kKeep, kKeep, kKeep);
        return;
    }
    int32_t mode = target;
    double minimumZ = 0.3;
    if (target == 2) minimumZ = -0.3;
    // Targets 0 and 3 are the same move without a drive. Their mode is 2 on models in
    // kLegacyWiperWithoutEnd, the same as target 2, and 0 elsewhere.
    if (target == 0 || target == 3) {
        mode = model::kLegacyWiperWithoutEnd.Has(model) ? 2 : 0;
        minimumZ = model == model::kVq3 ? -1.0 : 0.3;
    }
    if (!IsLegacyModel(model)) {
        control_.UpdateEncoders();
        if (Z() < W() + ZCounts(minimumZ)) return (void)Raise(kWiperCarriageEngaged);
    }
    // The event is cleared and the target stored before the request is raised, so whoever sees the
    // request finds the matching target.
    plotter_.wiperReadyEvent->reset();
    plotter_.wiper.WiperMoveTarget = mode;
    plotter_.wiper.WiperMoveRequest = 1;
}
