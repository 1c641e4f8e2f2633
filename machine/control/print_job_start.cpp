// The start sequence of a print job on the print-loop thread: carriage window check, counters, unwinder,
// media back, heads, outputs, capping, washer, pressure roll and the move to the start position.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "frameworklib/parms/zrf_parm.h"
#include "machine/control/machine_control.h"
#include "machine/control/print_job_control.h"
#include "machine/model/io_ids.h"
#include "machine/model/model_sets.h"
#include "machine/model/plotter.h"
#include "machine/parms/machine_parameters.h"
#include "machine/units/moving_roll.h"

namespace {

using namespace std::chrono_literals;

constexpr int32_t kXLimitExceeded = 509;
constexpr int32_t kMediaBackMode = 441;
constexpr int32_t kMediaBackDistance = 442;  // mm
constexpr int64_t kRollTopClearance = 300;   // roll counts
constexpr int64_t kRollMarginSteps = 100;
constexpr int64_t kRollMoveLimit = 0x7FFFFFFF;  // a move, never the "keep" value
constexpr auto kRollChangeSettle = 10s;

double P(const char* key) {
    return ZRFparm::Find(key).Value();
}
int32_t PInt(const char* key) {
    return static_cast<int32_t>(P(key));
}
// Pass counts between which the moving roll is re-adjusted.
bool RollPair(int32_t a, int32_t b) {
    static constexpr std::pair<int32_t, int32_t> kPairs[] = {{1, 4}, {1, 8}, {2, 8}, {3, 8}};
    for (const auto& [x, y] : kPairs)
        if ((a == x && b == y) || (a == y && b == x)) return true;
    return false;
}

}  // namespace

int PrintJobControl::Command(int command, std::initializer_list<int32_t> args) {
    return control_.Executor().Command(command, CommandArgs(args));
}

bool PrintJobControl::Wait(int id) {
    return control_.Executor().WaitCommand(id, kWaitSeconds) == 1;
}

void PrintJobControl::Fail(const std::string& text) {
    throw Failure{text};
}

int32_t PrintJobControl::PrintHeight(double extra) const {
    const double gap = parm::Value(parm::kMediaHeadHeight) + extra;
    return static_cast<int32_t>(std::trunc(gap * parm::Value(parm::kHeightResolution) / 25.4)) +
           parm::Int(parm::kHeightOffset);
}

void PrintJobControl::BeginJob() {
    if (job_.x_end > PInt("Motion.Carriage.MaxPulsesLimit")) {
        link_.SetJobState(JOB_ABORTING);
        Log(". Exceeded positive X axis limit!");
        link_.RaiseError(kXLimitExceeded, 0, 0);
        Fail("");
    }
    Log("PrintJobControl::StartJob");
    if (os::Semaphore* pass = link_.PassSemaphore()) pass->release();
    const int32_t returnPosition = counters_.returnPosition;
    counters_ = Counters{};
    counters_.returnPosition = returnPosition;
    // The job's metres count from this job's first pass.
    stats_.jobMetres = 0;
    stats_.jobMillimetres = 0;
    const bool jogFeed = model::kVacuumPlate.Has(Model()) && (job_.printFlags & kPrintJogFeed);
    counters_.feedSpeed = parm::Int(jogFeed ? parm::kBeltJogSpeed : parm::kBeltMaxSpeed);
    // The belt's ramps as the machine set them: the feed of models 12 and 13 scales them per feed.
    if (ZRFaxis* belt = plotter_.yAxisDrv ? plotter_.yAxisDrv->Axis(plotter_.yAxisIndex) : nullptr)
        beltAcceleration_ = belt->moveAcceleration, beltDeceleration_ = belt->moveDeceleration;
    UnwinderAuto();
    MediaBack(-1);
    RollChangeWait(1);
    if (!link_.StartPrinting()) Fail("");
    control_.SetOutput(output::kPrintingOn, 1);
    // The carriage drive is powered for the whole job, as the initialisation powers it for its moves and
    // the job's end until it has parked: a drive whose power an earlier halt or its power time-out took
    // would refuse every pass.
    control_.SetOutput(output::kCarriageEnable, 1);
    control_.SetOutput(output::kDegasserPower, 1);
    control_.SetOutput(output::kBeltEnable, (job_.printFlags & kPrintNoFeed) ? 0 : 1);
    control_.SetOutput(output::kVacuum, parm::Int(parm::kStatusVacuum));
    markers_.exhausterRequest = parm::Int(parm::kDustExhauster) != 0;
    OpenCapping(1);
    if (!markers_.testPrint) PressureRollCheck();
    RaiseWasher();
    OpenCapping(-2);
    MoveToStart();
    RollChangeWait(-2);
    if (!MediaBack(-2)) Fail("Error while moving belt back");
    markers_.lampsActive = true, markers_.forwardLamp = false, markers_.backwardLamp = false;
}

void PrintJobControl::UnwinderAuto() {
    if (Command(CMD_UW_SETOPMODE | kCommandWait, {1}) != 1) Fail("UnWinder fails to enter auto mode");
    if (!WaitRun()) Fail("");
    const bool small = plotter_.rolls[PLOTTER::kWinder].diameter.Value() < 70 ||
                       plotter_.rolls[PLOTTER::kUnwinder].diameter.Value() < 70;
    if (model::kVq4_16Config.Has(Model()) && !(job_.printFlags & kPrintNoFeed) && small &&
        Command(CMD_UW_FIND_DIAMETERS | kCommandWait, {1}) != 1)
        Fail("UnWinder fails to find diameters");
}

void PrintJobControl::RollChangeWait(int phase) {
    os::Clock& clock = control_.Executor().Clock();
    if (phase == 1) {
        counters_.rollChangeTime = 0;
        if (P("Options.EnableMovingRoll") != 0 && job_.passes != previousPasses_) {
            if (previousPasses_ != 0 && RollPair(previousPasses_, job_.passes) &&
                model::kMovingRollWithoutModes.Has(Model())) {
                markers_.rollReadjustRequest = true;
                counters_.rollChangeTime =
                    std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch())
                        .count();
            }
            previousPasses_ = job_.passes;
        }
        return;
    }
    if (counters_.rollChangeTime == 0) return;
    const auto until = clock.wallNow() - std::chrono::seconds(counters_.rollChangeTime);
    const auto left =
        kRollChangeSettle - std::chrono::duration_cast<std::chrono::milliseconds>(until.time_since_epoch());
    for (auto waited = 0ms; waited < left; waited += 100ms) clock.sleepFor(100ms);
}

bool PrintJobControl::MediaBack(int mode) {
    if (model::kVacuumPlate.Has(Model()) || parm::Int(kMediaBackMode) == 0 ||
        !(job_.printFlags & kPrintMediaBack))
        return true;
    if (plotter_.dryerLink.fabricPresent.Get() || plotter_.mediaFeed.mediaPresent) {
        ZRFparm::ById(kMediaBackMode).SetValue(0, false);
        return true;
    }
    if (IsWasherModel(Model())) {
        ZRFparm::ById(parm::kStatusWasher).SetValue(0, false);
        Wait(CMD_WASHER);
        Command(CMD_WASHER | kCommandWait, {0});
    }
    const double ry = parm::Value(parm::kBeltResolution);
    const int32_t speed = parm::Int(parm::kBeltMaxSpeed) * parm::Int(parm::kBeltMaxSpeedRange) / 100;
    if (mode == -2) return Wait(CMD_Y_POSITION);
    if (mode == -1) {
        rememberedY_ = plotter_.yAxis.position;
        const double distance = parm::Value(kMediaBackDistance);
        Command(CMD_Y_POSITION, {-static_cast<int32_t>(std::trunc(distance * ry / 25.4)), 1, speed, 0});
    } else if (mode == 1) {
        control_.UpdateEncoders();
        const int32_t back = rememberedY_ - plotter_.yAxis.position;
        if (back > 0) Command(CMD_Y_POSITION, {back, 1, speed, 0});
    }
    return true;
}

void PrintJobControl::OpenCapping(int phase) {
    Log("PrintJobControl::OpenCapping %d", phase);
    const int model = Model();
    if (phase == 1) {
        if (IsLegacyModel(model)) {
            Command(CMD_SET_CAPPING, {0});
            return;
        }
        control_.UpdateEncoders();
        const int32_t capping = parm::Int(parm::kCappingPosition);
        const int32_t oneMm = static_cast<int32_t>(parm::Value(parm::kCarriageResolution) / 25.4);
        if (job_.returnToCapping && std::abs(int64_t{plotter_.xAxis.position} - capping) > oneMm) {
            if (Command(CMD_SET_CAPPING | kCommandWait, {0}) != 1)
                Fail("Fail to move Z axis to open position (to disengage X axis)");
            const int32_t speed =
                parm::Int(parm::kCarriageJogSpeed) / 2 * parm::Int(parm::kCarriageMaxSpeedRange) / 100;
            if (Command(CMD_X_POSITION | kCommandWait, {capping, 0, speed, 0, 0, 0}) != 1)
                Fail("Fail to move X axis to capping position (1)");
        }
        if (model == model::kVqkEvo && Command(CMD_Z_POSITION | kCommandWait, {PrintHeight(0.5)}) != 1)
            Fail("Fail to move to Z axis to media height position +.5 mm (1)");
        Command(CMD_Z_POSITION, {PrintHeight(0)});
        Log("Z Print Positioning: Encoder pos read: %d cmd: %d", plotter_.zAxis.position.load(),
            PrintHeight(0));
        return;
    }
    if (!IsLegacyModel(model)) {
        if (plotter_.zAxisDrv != nullptr && !Wait(CMD_Z_POSITION))
            Fail("Fail to move to Z axis to media height position");
        markers_.zRepositionRequest = false;
    } else if (!Wait(CMD_SET_CAPPING)) {
        Fail("Fail to open capping");
    }
    if (model == model::kMiniVesto) control_.Executor().Delay(100);
    control_.UpdateEncoders();
    Log("OpenCapping: Z Encoder pos: %d ", plotter_.zAxis.position.load());
}

void PrintJobControl::MoveToStart() {
    if (!WaitRun()) Fail("");
    const int32_t speed =
        parm::Int(parm::kCarriageJogSpeed) / 2 * parm::Int(parm::kCarriageMaxSpeedRange) / 100;
    if (Command(CMD_X_POSITION | kCommandWait, {job_.x_start, 0, speed, 0, 0, 0}) != 1)
        Fail("Fail to move X axis to starting position");
    control_.panel.jobStartX = job_.x_start.load();
    ReportCarriage(job_.x_start);
    if (!markers_.zRepositionRequest) return;
    if (!Wait(CMD_Z_POSITION)) Fail("Error while moving Z axis");
    if (Model() == model::kVqkEvo && Command(CMD_Z_POSITION | kCommandWait, {PrintHeight(0.5)}) != 1)
        Fail("Fail to move to Z axis to media height position +.5 mm (2)");
    if (Command(CMD_Z_POSITION | kCommandWait, {PrintHeight(0)}) != 1)
        Fail("Fail to move to Z axis to media height position (2)");
    markers_.zRepositionRequest = false;
}

void PrintJobControl::RaiseWasher() {
    if (!Wait(CMD_WASHER)) Fail("Raise washer error");
    if (parm::Int(parm::kStatusWasher) == 0 || (job_.printFlags & kPrintNoFeed)) return;
    if (Command(CMD_WASHER | kCommandWait, {1}) != 1) Fail("Fail to raise washer");
    if (Model() == model::kMiniVesto && plotter_.washerDrv != nullptr &&
        P("Settings.Washer.BladeCleaningFrequency") != 0) {
        ZRFaxis* blade = plotter_.washerDrv->Axis(3);
        if (blade != nullptr)
            plotter_.washerDrv->Move(3, blade->moveMode, 1, blade->moveSpeed, blade->moveAcceleration,
                                     blade->moveDeceleration, blade->moveExtra);
        markers_.bladeCleaningRequest = false;
    }
}

// The roll's up/down cycle answers the lowering request by clearing it. On models 12 and 13 with the
// moving roll selected to follow the belt, the roll first goes up by at most its margin (never closer
// than 300 counts to the top of its range), and the follow mode that starts once it is down answers the
// move to its start. Both waits are bounded by "Settings.Belt.PressureRollTimeout"; a request left
// unanswered is withdrawn and counts as a roll not down.
//
// Only the moving roll unit lowers the roll on request and reads its down sensor: on a machine without it
// (model 8 among them) nothing would ever answer, and every job and feed would wait the whole time-out
// for a sensor that is not there. There the check is left out.
void PrintJobControl::PressureRollCheck() {
    MediaFeedBlock& feed = plotter_.mediaFeed;
    if (parm::Int(parm::kPressureRollCheck) == 0 || feed.rollDownSensor) return;
    if (plotter_.movingRollDrv == nullptr) {
        Log("Pressure roll: no pressure-roll unit on this machine, its sensor is not checked");
        return;
    }
    const bool follow = FollowingRoll();
    if (follow) {
        ZRFdrv& roll = *plotter_.movingRollDrv;
        const ZRFaxis* axis = roll.Axis(0);
        const int64_t position = axis != nullptr ? axis->actualPosition.load() : 0;
        const int64_t room = int64_t{PInt("Motion.PressureRoll.MaxRange")} - position - kRollTopClearance;
        const int64_t margin = kRollMarginSteps * int64_t{PInt("Motion.PressureRoll.StopMargin")};
        const auto up = static_cast<int32_t>(
            std::clamp<int64_t>(std::min(room, margin), -kRollMoveLimit, kRollMoveLimit));
        plotter_.MoveAndWait(kWaitSeconds * 1000, &roll, 1, up, kKeep, kKeep, kKeep, kKeep);
        feed.moveToStartRequest = 1;
    }
    os::Clock& clock = control_.Executor().Clock();
    const auto limit = std::chrono::seconds(std::max(PInt("Settings.Belt.PressureRollTimeout"), 0));
    const auto deadline = clock.now() + limit;
    feed.rollSyncRequest = 1;
    auto pending = [&] { return feed.rollSyncRequest != 0 || (follow && feed.moveToStartRequest != 0); };
    while (pending() && clock.now() < deadline) clock.sleepFor(10ms);
    feed.rollSyncRequest = 0;
    if (follow) feed.moveToStartRequest = 0;
    if (feed.rollDownSensor) return;
    Log("Pressure roll down but sensor not covered");
    if (plotter_.movingRollDrv != nullptr)
        plotter_.movingRollDrv->SetError(MovingRoll::kErrorCode, MovingRoll::kSubDownSensor,
                                         MovingRoll::kDownSensorDetail, 0);
}

bool PrintJobControl::FollowingRoll() const {
    return model::kVqk20Config.Has(Model()) && plotter_.movingRollDrv != nullptr &&
           plotter_.movingRollEnabled != 0 && plotter_.mediaFeed.introductionSelectedMode == 2;
}

// The carriage's position as the job reports it; a return to remote mode brings the carriage back there.
void PrintJobControl::ReportCarriage(int32_t position) {
    control_.panel.jobReturnX = position;
    stats_.carriagePosition = position;
}
