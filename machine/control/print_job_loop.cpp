// The print-loop thread: the passes of a job, the media feed between them, spitting and automatic
// cleaning when they fall due, and the job's statistics.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "frameworklib/parms/zrf_parm.h"
#include "machine/control/machine_control.h"
#include "machine/control/print_job_control.h"
#include "machine/model/io_ids.h"
#include "machine/model/plotter.h"
#include "machine/parms/machine_parameters.h"

namespace {

using namespace std::chrono_literals;

// The ids from here down to kAutoCleaningChannels are looked up with ZRFparm::ById; kHeadTimeout
// is an error number for RaiseError instead.
constexpr int32_t kBothLamps = 180;
constexpr int32_t kFeedCompensation = 195;  // −5 to 5
constexpr int32_t kWasherMetreStep = 203;   // metres, 0 to 200
constexpr int32_t kWasherRunTime = 204;     // seconds, 0 to 15
constexpr int32_t kCleaningKind = 139;      // 1 to 3
constexpr int32_t kCleaningChannels = 131;  // 8 channel selections
constexpr int32_t kAutoCleaningChannels = 141;
constexpr int32_t kHeadTimeout = 225;
// Head states in which WaitHeadsReady lets a pass go without waiting for the pass semaphore.
constexpr int kHeadsSwitchedOff = -1, kHeadsSimulated = 9;
// How long the end of a job waits for the heads to start the loop, and how often it looks.
constexpr std::chrono::seconds kLoopStartBound{10};
constexpr std::chrono::milliseconds kPoll{20};
constexpr int kSpitPrepare = 6, kSpitExecute = 5, kSpitAbort = 4;
// Polls are 100 ms apart, so ExecuteSpittingOnPrint gives the heads about 1.9 s before it sends
// the abort request.
constexpr int kSpitPolls = 19;
constexpr int kControllers = 8;
constexpr int32_t kBeltAccelerationLimiter = 969;  // percent

double P(const char* key) {
    return ZRFparm::Find(key).Value();
}
// Carriage pulses per inch: lengths in mm become pulses by mm * Rx() / 25.4, and pulses become mm
// by the inverse.
double Rx() {
    return parm::Value(parm::kCarriageResolution);
}
double Ry() {
    return parm::Value(parm::kBeltResolution);
}

}  // namespace

// Read from the executor's clock, the same one the loop sleeps on. The epoch is whatever that
// clock uses, so use the difference of two readings and not a single value.
int64_t PrintJobControl::NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               control_.Executor().Clock().now().time_since_epoch())
        .count();
}

bool PrintJobControl::Aborting() {
    return link_.JobState() == JOB_ABORTING;
}

// --- Thread ---

void PrintJobControl::StartThread() {
    // The mutex covers replacing and joining thread_, which WaitPrintingComplete and the
    // destructor also do.
    std::lock_guard lock(threadMutex_);
    // A loop that still runs keeps the machine: no second one starts beside it. An ended one is joined
    // at once.
    if (running_) {
        Log("PrintJobControl::StartThread - print loop still running");
        return;
    }
    if (thread_.joinable()) thread_.join();
    // Both flags are set before the thread exists. WaitPrintingComplete can therefore stop waiting
    // for a start as soon as this call has decided to make one, even if Run has not been scheduled
    // yet.
    running_ = true;
    loopStarted_ = true;
    thread_ = std::thread([this] {
        Run();
        // Cleared as the thread's last act, so a StartThread that sees false has at most a
        // returning thread to join.
        running_ = false;
    });
}

void PrintJobControl::SignalSwatheReady() {
    // One release stands for one computed swathe and is taken by WaitSwathe. Nothing is released
    // during an abort, when the loop no longer consumes swathes.
    if (!Aborting()) control_.JobRequestSemaphore().release();
}

// Blocks the caller until the loop thread has been joined. The result is false when the job state
// is aborting at that point, whoever set it.
bool PrintJobControl::WaitPrintingComplete() {
    Log("Waiting printing complete");
    // The heads start the loop once they hold the preload; their acknowledges (or, without heads, the
    // senders' counts) may still be on the way when the last swathe is computed. A loop that has not
    // started by the bound never will: its swathes never reach the heads, and the job ends aborted with
    // the heads' time-out instead of as printed.
    const auto end = std::chrono::steady_clock::now() + kLoopStartBound;
    // The bound runs on the steady clock, in real time, and not on the executor's clock. A job
    // with nothing left to print skips the wait.
    while (!loopStarted_ && !Aborting() && link_.PrintedSwathes() < link_.TotalSwathes() &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(kPoll);
    // The conditions are tested again because the wait above also ends on a start, an abort or a
    // finished count. Only a loop that is still missing with swathes left is treated as a head
    // time-out, which sets the aborting state and so makes the result false.
    if (!loopStarted_ && !Aborting() && link_.PrintedSwathes() < link_.TotalSwathes()) {
        Log("Printing aborted - the heads never took the job's first swathes");
        HeadsTimedOut();
    }
    // Skipped when the loop never started, since the printed count would then have nothing here to
    // drive it.
    while (loopStarted_ && link_.PrintedSwathes() < link_.TotalSwathes()) {
        if (Aborting()) {
            Log("Printing aborted");
            break;
        }
        std::this_thread::sleep_for(kSlice);
    }
    Log("Waiting printer control thread end...");
    {
        // Joining under the mutex keeps StartThread from replacing thread_ at the same time. The
        // wait covers the job's ending too, because EndJob runs on that thread.
        std::lock_guard lock(threadMutex_);
        if (thread_.joinable()) thread_.join();
    }
    Log("Printer control thread ended.");
    Log("Printing complete");
    return !Aborting();
}

// Body of the thread. The helpers report trouble in two ways: a wait that returns false makes the
// loop leave quietly and reach the normal EndJob, while a Failure jumps straight to the handler
// below.
void PrintJobControl::Run() {
    counters_ = Counters{};
    try {
        BeginJob();
        if (control_.Options().noCtrl)
            SimulationLoop();
        else
            Loop();
        EndJob(false);
    } catch (const Failure& failure) {
        Log("PrintJobControl::Loop aborted - %s", failure.text.c_str());
        // A Failure without text passes false, the same as a normal end; one with text ends the
        // job as failed.
        EndJob(!failure.text.empty());
    } catch (const std::exception& e) {
        // Anything else that fails on this thread ends the job as aborted instead of the program.
        Log("PrintJobControl::Loop aborted - %s", e.what());
        EndJob(true);
    }
}

// --- Waits ---

// A swathe that never reached its head would keep this wait from ending: the heads' time-out error
// ends the job instead, as when a pass is not triggered.
bool PrintJobControl::WaitSwathe() {
    // Two conditions gate a pass: a computed swathe and the run event, which Suspend resets.
    // Waiting in slices of kSlice lets an abort or a lost swathe be noticed in between.
    os::Semaphore& swathes = control_.JobRequestSemaphore();
    os::Event& run = control_.RemoteModeEvent();
    while (os::waitAll({&swathes, &run}, kSlice) == os::kWaitTimeout)
        if (Aborting() || SwatheLost()) return false;
    // Otherwise two swathes must be in stock before the pass starts. With two or fewer left to
    // print that stock may never build up, so the check is dropped: of 10 swathes it applies while
    // 7 are printed, but not from 8 on.
    if (link_.TotalSwathes() - link_.PrintedSwathes() <= 2) return true;
    while (link_.AvailableSwathes() < 2) {
        if (Aborting() || SwatheLost()) return false;
        std::this_thread::sleep_for(100ms);
    }
    return !Aborting();
}

// Not a plain query: a lost swathe also raises the time-out error and puts the job into the
// aborting state.
bool PrintJobControl::SwatheLost() {
    if (!link_.SwatheLost()) return false;
    HeadsTimedOut();
    return true;
}

// Holds the loop while the run event is reset, that is, during a pause. False means the job is
// aborting, and the caller must leave its loop.
bool PrintJobControl::WaitRun() {
    while (!control_.RemoteModeEvent().wait(kSlice))
        if (Aborting()) return false;
    return !Aborting();
}

bool PrintJobControl::WaitHeadsReady() {
    const int32_t state = link_.HeadState();
    // A null semaphore counts as ready, like heads that are off, simulated or excluded by the
    // options.
    os::Semaphore* pass = link_.PassSemaphore();
    if (state == kHeadsSwitchedOff || state == kHeadsSimulated || control_.Options().noHeads ||
        pass == nullptr)
        return true;
    if (pass->wait(kHeadsReadyWait)) return true;
    HeadsTimedOut();
    return false;
}

// The heads' time-out error (a trigger failure when no controller reports a status) aborts the job.
void PrintJobControl::HeadsTimedOut() {
    link_.RaiseError(kHeadTimeout, link_.GetAllStatus() == 0 ? 1 : 0, 0);
    control_.Executor().ResetErrorEvent();
    // This state is what Aborting() reads, so setting it ends the other waits of the loop and
    // makes WaitPrintingComplete return false.
    link_.SetJobState(JOB_ABORTING);
}

// --- Passes ---

int32_t PrintJobControl::StepPulses(int32_t pass) const {
    // The compensation parameter is divided by 300, so its range of −5 to 5 changes a step by at
    // most about 1.7 percent. A value of 3 gives a factor of 1.01, and a step of 2000 pulses
    // becomes 2020.
    return static_cast<int32_t>(
        std::trunc(job_.MediaStep(pass) * (1 + ZRFparm::ById(kFeedCompensation).Value() / 300)));
}

// Returns while the carriage is still moving, which lets the unidirectional path overlap the
// return with the media feed. Follow it with WaitCarriage before commanding the carriage again.
void PrintJobControl::StartCarriage(int32_t position, int32_t speed) {
    Command(CMD_X_POSITION, {position, 0, speed, plotter_.xAxis.acceleration, plotter_.xAxis.deceleration,
                             job_.XAnticipation});
    link_.NotifyPass();
    link_.UpdateInkConsumption();
}

void PrintJobControl::WaitCarriage(const char* failure) {
    if (!Wait(CMD_X_POSITION)) Fail(failure);
}

void PrintJobControl::MoveCarriage(int32_t position, int32_t speed, const char* failure) {
    StartCarriage(position, speed);
    WaitCarriage(failure);
}

// The external rolls follow the production speed from the first pass; whatever ends the passes stops
// that again.
void PrintJobControl::Loop() {
    try {
        Passes();
    } catch (...) {
        // The rolls are stopped before the exception goes on to Run, which decides how the job
        // ends.
        ExternalRollSpeed(2);
        throw;
    }
    ExternalRollSpeed(2);
}

void PrintJobControl::ExternalRollSpeed(int mode) {
    // Mode 5 goes to a roll only if its direction parameter is not 0. The other modes used here, 1
    // at the first pass and 2 at the end, reach both rolls regardless.
    const bool update = mode == 5;
    if (!update || P("NVram.ExtUnwinderRollDirection") != 0) plotter_.ExtUnwinderSpeedControl(mode);
    if (!update || P("NVram.ExtWinderRollDirection") != 0) plotter_.ExtWinderSpeedControl(mode);
}

// One turn of the loop prints one swathe: wait for the data, the heads and the run event, move the
// carriage, feed the media, then account for it. A break leaves without an error, usually because
// the job is aborting; a failed motion leaves through Fail.
void PrintJobControl::Passes() {
    static constexpr const char* kToEnd = "Error while moving X axis to end position";
    static constexpr const char* kToStart = "Error while moving X axis to start position";
    Log("PrintJobControl::Loop running");
    const int32_t capping = parm::Int(parm::kCappingPosition);
    // Two millimetres beyond the capping position, converted to carriage pulses.
    const int32_t spitPosition = capping + static_cast<int32_t>(std::trunc(2 * Rx() / 25.4));
    // At least 1, because it is used as a divisor for the pass groups.
    const int passes = std::max(job_.passes, 1);
    while (link_.PrintedSwathes() < link_.TotalSwathes()) {
        ++counters_.sinceSpitting, ++counters_.sinceCleaning, ++counters_.sinceBladeCleaning;
        // Taken before WaitSwathe, so time spent waiting for data lowers the production speed that
        // GroupSpeed computes for the group.
        if (counters_.pass % passes == 0) groupStart_ = NowMs();
        if (!WaitSwathe()) break;
        WasherByMetres();
        if (counters_.pass == 0) {
            // The rolls are started before the first feed so that they already follow when the
            // belt moves.
            ExternalRollSpeed(1);
            const double compensation = ZRFparm::ById(kFeedCompensation).Value();
            // Compensation scales the initial feed but not yOffset, which is added as it stands.
            // The feed is waited for, since the first swathe is printed right after it.
            MediaFeed(
                static_cast<int32_t>(std::trunc(job_.initialFeed * (1 + compensation / 300))) + job_.yOffset,
                true);
        }
        if (!WaitHeadsReady() || !WaitRun()) break;
        // Holds for this whole turn: SignalSwathePrinted and Account come later. With 10 swathes
        // it is true when 9 are counted as printed.
        const bool last = link_.TotalSwathes() == link_.PrintedSwathes() + 1;
        // Where the carriage goes after printing: back to the start for another pass, or to the
        // capping on an abort or on a last pass that asks for it.
        const int32_t target = (Aborting() || (last && job_.returnToCapping)) ? capping : job_.x_start.load();
        const int32_t step = StepPulses(counters_.pass);
        // One carriage stroke in millimetres, for the travel statistics.
        const double travel = std::abs(target - job_.x_end) * 25.4 / Rx();
        if (!job_.Bidirectional()) {
            markers_.forwardLamp = true;
            MoveCarriage(job_.x_end, job_.XForwardSpeed, kToEnd);
            markers_.forwardLamp = false;
            link_.SignalSwathePrinted();
            ReportCarriage(job_.x_end);
            // The feed is only started here, once the carriage has reached the end position, so
            // that it runs during the empty return stroke below.
            if (!last && (!MediaFeed(step, false) || !WaitRun())) break;
            const bool spit = SpittingDue() && !last;
            // The heads get the spitting position before the carriage starts towards the capping,
            // because the stroke passes that position.
            if (spit) PrepareSpittingOnPrint(spitPosition);
            StartCarriage(spit ? capping : target, job_.XBackSpeed);
            CountScans(2, 2 * travel);
            // Zero pulses means no new feed, only a wait for the one started above. The next
            // forward pass must not print on media that is still moving.
            if (!last && !MediaFeed(0, true)) break;
            WaitCarriage(kToStart);
            // Cleaning is tried first; when it ran, the spitting of this pass is dropped.
            if (!last && !ExecuteAutocleaning() && spit) ExecuteSpittingOnPrint();
            ReportCarriage(spit ? capping : target);
            if (Aborting()) break;
        } else {
            const bool both = ZRFparm::ById(kBothLamps).Value() != 0;
            // Even passes print from start to end and odd ones on the way back. Spitting and
            // cleaning are handled on odd passes, when the carriage ends up at the start side.
            if (counters_.pass % 2 == 0) {
                markers_.forwardLamp = true, markers_.backwardLamp = both;
                MoveCarriage(job_.x_end, job_.XForwardSpeed, kToEnd);
                ReportCarriage(job_.x_end);
            } else {
                markers_.forwardLamp = both, markers_.backwardLamp = true;
                const bool spit = SpittingDue() && !last;
                if (spit) PrepareSpittingOnPrint(spitPosition);
                const int32_t destination = spit ? capping : target;
                MoveCarriage(destination, job_.XBackSpeed, kToStart);
                ReportCarriage(destination);
                if (!last && !ExecuteAutocleaning() && spit) ExecuteSpittingOnPrint();
                // The class drops by one with each return pass: starting from class 4, pass 1
                // selects 3 and pass 3 selects 2. ComputeXRamp stops at class 0. Its returned ramp
                // is not used here; what matters is that it stores new carriage speeds for the
                // following passes.
                if (job_.printFlags & kPrintTopSpeed)
                    ComputeXRamp(job_.speedClass - (counters_.pass + 1) / 2);
            }
            link_.SignalSwathePrinted();
            CountScans(1, travel);
            if (!WaitRun()) break;
            // There is no empty stroke to hide the feed in, so it is completed before the next
            // pass prints.
            if (!last && !MediaFeed(step, true)) break;
        }
        // Account advances counters_.pass, and GroupSpeed relies on the advanced value to
        // recognise the end of a group. Keep this order.
        Account();
        GroupSpeed(last);
    }
}

// Takes swathes and keeps the statistics like Passes, but without carriage strokes or media feeds.
// The short sleep in each turn paces the count.
void PrintJobControl::SimulationLoop() {
    Log("PrintJobControl::SIMULATION");
    const int passes = std::max(job_.passes, 1);
    groupStart_ = NowMs();
    while (link_.PrintedSwathes() < link_.TotalSwathes()) {
        ++counters_.sinceSpitting, ++counters_.sinceCleaning;
        if (!WaitSwathe() || !WaitRun()) return;
        const bool last = link_.TotalSwathes() == link_.PrintedSwathes() + 1;
        link_.SignalSwathePrinted();
        ReportCarriage(job_.x_end);
        Account();
        GroupSpeed(last);
        if (!ExecuteAutocleaning() && SpittingDue()) ExecuteSpittingOnPrint();
        control_.Executor().Clock().sleepFor(100ms);
        // Account has already advanced the pass counter, so this is the start of the next group.
        // It must come after GroupSpeed, which still needs the old start time.
        if (counters_.pass % passes == 0) groupStart_ = NowMs();
    }
}

void PrintJobControl::CountScans(int32_t scans, double travel) {
    stats_.machinePasses += scans;
    stats_.carriageTravel = stats_.carriageTravel + travel;
    link_.AddMachineCounts({.scans = scans, .travel = travel});
}

void PrintJobControl::Account() {
    // Counts the nominal media step, without the compensation that StepPulses adds. At 2540 pulses
    // per inch a step of 1000 pulses is 10 mm, or 0.01 m.
    const double metres = job_.MediaStep(counters_.pass) * 25.4 / Ry() / 1000;
    // The width is in dots: 7200 dots at 600 per inch are 0.3048 m, which times 0.01 m gives
    // 0.003048 square metres. An unset resolution counts no area instead of dividing by zero.
    const double squareMetres =
        job_.xResolution > 0 ? metres * job_.width / job_.xResolution * 25.4 / 1000 : 0.0;
    stats_.jobMetres = stats_.jobMetres + static_cast<float>(metres);
    // Derived from the running total rather than summed up, so that the truncation to whole
    // millimetres does not accumulate.
    stats_.jobMillimetres = static_cast<int32_t>(stats_.jobMetres * 1000);
    stats_.machineMetres = stats_.machineMetres + metres;
    stats_.machineSquareMetres = stats_.machineSquareMetres + squareMetres;
    link_.AddMachineCounts({.metres = metres, .squareMetres = squareMetres});
    link_.SetMetresPrinted(stats_.jobMetres);
    // Advanced only after the step of this pass was read above. AddPrintedSwathe then moves the
    // count on which the loops and WaitPrintingComplete end.
    ++counters_.pass;
    link_.AddPrintedSwathe();
}

void PrintJobControl::GroupSpeed(bool last) {
    if (last) {
        stats_.productionSpeed = 0, stats_.productionSpeedInt = 0;
        return;
    }
    // The speed is refreshed once per complete group, when the media has advanced by
    // mediaPerPassGroup.
    if (counters_.pass % std::max(job_.passes, 1) != 0) return;
    int64_t elapsed = NowMs() - groupStart_;
    // Keeps the division below from meeting zero when a group ends within the same millisecond.
    if (elapsed < 2) elapsed = 1;
    // Whole groups per hour, as the division is done on integers: a group of 7000 ms gives 514. At
    // 0.1 m per group that is 51.4 m per hour, before the factor from Options.Trk.
    const double perHour = static_cast<double>(3600000 / elapsed);
    const auto speed = static_cast<float>(
        static_cast<float>(perHour * (job_.mediaPerPassGroup * 25.4 / Ry()) / 1000) * P("Options.Trk"));
    stats_.productionSpeed = speed;
    stats_.productionSpeedInt = static_cast<int32_t>(speed);
}

// --- Media feed ---

bool PrintJobControl::MediaFeed(int32_t pulses, bool wait) {
    const int model = Model();
    // Axis 3 of the washer drive is the blade that a previous call may have set moving; the belt
    // waits for it.
    if (model == model::kMiniVesto) WaitWhileMoving(plotter_.washerDrv, 3);
    // A call with zero pulses completes a feed that was started earlier with wait set to false.
    if (pulses == 0) {
        if (wait && !Wait(CMD_Y_POSITION)) Fail("Error while feeding media (wait)");
        return true;
    }
    const bool washerOn = parm::Int(parm::kStatusWasher) != 0;
    const int32_t range = parm::Int(parm::kBeltMaxSpeedRange);
    // With this flag, feeds requested while the pass counter is even are dropped further down. The
    // restart and blade handling around them still takes place.
    const bool oddOnly = (job_.printFlags & kPrintOddFeeds) && counters_.pass % 2 == 0;
    const bool vqk = model::kVqk20Config.Has(model);
    int32_t anticipation = job_.YAnticipation;
    if (vqk) {
        // Scaled from the stored base values and not from the axis, so repeated feeds do not
        // reduce it further. A base of 2000 with a limiter of 80 gives 1600.
        int32_t acceleration = beltAcceleration_ * parm::Int(kBeltAccelerationLimiter) / 100;
        int32_t deceleration = beltDeceleration_ * parm::Int(kBeltAccelerationLimiter) / 100;
        // The first feed after a pause starts the washing belt gently, once.
        if (plotter_.washer.pause != 0 && washerOn) {
            markers_.pause = false;
            // Clearing the pause here is what makes the gentle start happen once. It uses a
            // quarter of the base acceleration and no anticipation, and the next feed gets the
            // normal values back.
            plotter_.washer.pause = 0;
            anticipation = 0;
            acceleration = beltAcceleration_ / 4;
        }
        // Written to the axis ahead of the position command. Without a belt drive or axis the step
        // is skipped.
        if (ZRFaxis* belt = plotter_.yAxisDrv ? plotter_.yAxisDrv->Axis(plotter_.yAxisIndex) : nullptr)
            belt->moveAcceleration = acceleration, belt->moveDeceleration = deceleration;
    } else if (model::kLegacyWasher.Has(model) && plotter_.washer.pause != 0 && !RestartFeed(pulses)) {
        return false;
    }
    if (oddOnly) pulses = 0;
    if (pulses != 0) {
        // The machine may have been paused since the caller's last check, so the run event is
        // tested once more just before the belt moves.
        if (!WaitRun()) return false;
        if (vqk && washerOn && !plotter_.washer.inputs[0]) RaiseWasher();
        PressureRollCheck();
        plotter_.mediaSpeeds.averageProductionSpeed = job_.average_speed.load();
        if (vqk && plotter_.mediaFeed.mediaPresent) ExternalRollSpeed(5);
        // The first feed of a job goes without anticipation on these models.
        const int32_t ant = vqk && counters_.pass == 0 ? 0 : anticipation;
        // FeedSpeed is a percentage of the belt's speed range: 60 of a range of 3000 commands
        // 1800.
        Command(CMD_Y_POSITION, {pulses, 1, FeedSpeed(vqk) * range / 100, ant});
        if (wait && !Wait(CMD_Y_POSITION)) Fail("Error while feeding media");
    }
    if (model == model::kMiniVesto) {
        // A first step of 0 leaves the blade without an interval.
        const int32_t first = job_.mediaSteps[0];
        // The cleaning frequency is a length in metres, converted to belt pulses. At 2540 pulses
        // per inch, 5 m are 500000 pulses; with a first step of 10000 the blade is due every 50
        // passes.
        const auto span = static_cast<int32_t>(
            std::trunc(P("Settings.Washer.BladeCleaningFrequency") * 1000 * Ry() / 25.4));
        counters_.bladeInterval = first != 0 ? span / first : 0;
        // An interval of 0 turns the automatic cleaning off, but an explicit request is still
        // served.
        if ((counters_.bladeInterval != 0 && counters_.sinceBladeCleaning >= counters_.bladeInterval) ||
            markers_.bladeCleaningRequest) {
            counters_.sinceBladeCleaning = 0;
            markers_.bladeCleaningRequest = false;
            // The belt should stand still before the blade moves. The move below is not waited for
            // here; the next MediaFeed does that at its start.
            WaitWhileMoving(plotter_.yAxisDrv, plotter_.yAxisIndex);
            if (ZRFdrv* washer = plotter_.washerDrv; washer != nullptr && washer->Axis(3) != nullptr) {
                ZRFaxis& blade = *washer->Axis(3);
                washer->Move(3, blade.moveMode, 0, blade.moveSpeed, blade.moveAcceleration,
                             blade.moveDeceleration, blade.moveExtra);
            }
        }
    }
    return true;
}

int32_t PrintJobControl::FeedSpeed(bool vqk) const {
    const VqkBlock& keys = plotter_.vqk;
    const bool unwinderFeeds = keys.unwinderFeed != 0 && (keys.unwinderFwd != 0 || keys.unwinderRev != 0);
    // The first feed runs at a quarter of the speed when the unwinder feeds in either direction,
    // on the models of the vqk group only.
    return vqk && counters_.pass == 0 && unwinderFeeds ? counters_.feedSpeed / 4 : counters_.feedSpeed;
}

void PrintJobControl::WaitWhileMoving(ZRFdrv* drive, int axis) {
    if (drive == nullptr) return;
    os::Clock& clock = control_.Executor().Clock();
    // The wait is bounded: after kWaitSeconds the method returns even if the axis still reports
    // motion, and the caller is not told which it was.
    const auto deadline = clock.now() + std::chrono::seconds(kWaitSeconds);
    while (drive->IsMoving(axis) && clock.now() < deadline) clock.sleepFor(10ms);
}

// Feeds the first stretch after a pause slowly and takes it off pulses, leaving the rest to
// MediaFeed. False means that the job was aborted while waiting.
bool PrintJobControl::RestartFeed(int32_t& pulses) {
    markers_.pause = false;
    if (parm::Int(parm::kStatusWasher) != 0 && !WaitRun()) return false;
    plotter_.washer.pause = 0;
    // At most 15 mm. At 2540 pulses per inch that is 1500 pulses: a feed of 4000 leaves 2500 for
    // normal speed, and one of 1000 is done entirely here and leaves 0.
    const int32_t slow = std::min(pulses, static_cast<int32_t>(std::trunc(15 * Ry() / 25.4)));
    pulses -= slow;
    if (plotter_.movingRollMode == 2) plotter_.movingRollSlowFeed = 1;
    PressureRollCheck();
    const int32_t speed = parm::Int(parm::kBeltSlowSpeed) * parm::Int(parm::kBeltMaxSpeedRange) / 100;
    const bool fed = Command(CMD_Y_POSITION | kCommandWait, {slow, 1, speed, 0}) == 1;
    // Cleared before the result is examined, so that a failed feed does not leave the moving roll
    // in slow mode.
    plotter_.movingRollSlowFeed = 0;
    if (!fed) Fail("Error while feeding media (slow)");
    return true;
}

void PrintJobControl::WasherByMetres() {
    const double runTime = ZRFparm::ById(kWasherRunTime).Value();
    const double step = ZRFparm::ById(kWasherMetreStep).Value();
    // A run time or a step of 0 switches this off. The washer's first input must also be on and
    // the job must have no print flags.
    if (runTime == 0 || step == 0 || stats_.jobMetres < counters_.washerThreshold ||
        !plotter_.washer.inputs[0] || job_.printFlags != 0)
        return;
    plotter_.washer.antifoamTime = static_cast<int32_t>(runTime * 1000);
    // Moves on by one step so that the next run waits for more metres. With a step of 20, a run at
    // a threshold of 20 sets the next one to 40.
    counters_.washerThreshold += static_cast<int32_t>(step);
}

// --- Spitting and cleaning ---

bool PrintJobControl::SpittingDue() const {
    // The same test as in ExecuteAutocleaning: when a cleaning is due it takes the place of the
    // spitting.
    if (job_.cleaningInterval != 0 && counters_.pass > 1 && counters_.sinceCleaning > job_.cleaningInterval)
        return false;
    if (P("InkSupply.Spitting.OnPrintEnable") == 0) return false;
    // Due as soon as the interval is reached, whereas cleaning must exceed its own: with 10 for
    // both, spitting is due at a count of 10 and cleaning at 11.
    return job_.spittingInterval != 0 && counters_.pass > 1 &&
           counters_.sinceSpitting >= job_.spittingInterval;
}

bool PrintJobControl::PrepareSpittingOnPrint(int32_t position) {
    // Only model 1 is prepared before the stroke. Model 2 gets its request in
    // ExecuteSpittingOnPrint, with the carriage already at rest.
    if (P("InkSupply.Spitting.OnPrintModel") != 1) return false;
    if (link_.SetHeadSpit(kSpitPrepare, position) != 0) {
        Log("PrintJobControl::PrepareSpittingOnPrint pos=%d", position);
        return true;
    }
    Log("PrintJobControl::PrepareSpittingOnPrint Error");
    return false;
}

bool PrintJobControl::ExecuteSpittingOnPrint() {
    CommandExecutor& executor = control_.Executor();
    executor.Delay(500);
    markers_.spittingBusy = true;
    const bool model2 = P("InkSupply.Spitting.OnPrintModel") == 2;
    const char* message = "PrintJobControl::ExecuteSpittingOnPrint";
    if (model2) {
        // For model 2 printing is suspended around the spitting and the panel is marked busy; both
        // are undone after the poll, whether it succeeded or not.
        link_.SetPanelIdle(false);
        link_.SuspendPrinting(1);
        executor.Delay(500);
        message = link_.SetHeadSpit(kSpitExecute, 0) != 0 ? "PrintJobControl::ExecuteSpittingOnPrintM2"
                                                          : "Execute spittingOnPrint error";
    }
    Log("%s", message);
    bool done = false;
    // Ends at the first non-zero answer from the heads or when the polls are used up.
    for (int i = 0; i < kSpitPolls && !(done = link_.GetHeadSpit() != 0); ++i) executor.Delay(100);
    if (!done) {
        for (int c = 0; c < kControllers; ++c) link_.GetStatus(c);
        Log(link_.SetHeadSpit(kSpitAbort, 0) != 0 ? "PrintJobControl::AbortSpittingOnPrint"
                                                  : "PrintJobControl::AbortSpittingOnPrint error");
        executor.Delay(1000);
        for (int c = 0; c < kControllers; ++c) link_.GetStatus(c);
    }
    if (model2) {
        link_.SuspendPrinting(0);
        link_.SetPanelIdle(true);
    }
    markers_.spittingBusy = false;
    // Reset after a failure too, so the next attempt comes after a full interval and not on the
    // following pass.
    counters_.sinceSpitting = 0;
    return done;
}

// The carriage returns where it was before the cleaning: the X encoder position read before the move to
// the capping.
bool PrintJobControl::ExecuteAutocleaning() {
    const int32_t interval = job_.cleaningInterval;
    // Only a cleaning that is due goes on. The result tells the caller whether one ran, in which
    // case the spitting is skipped.
    if (interval == 0 || counters_.pass <= 1 || counters_.sinceCleaning <= interval) return false;
    Log("PrintJobControl::ExecuteAutocleaning");
    control_.Executor().Delay(500);
    // Refreshes the axis position from the encoder; the return move below depends on it being
    // current.
    control_.UpdateEncoders();
    counters_.returnPosition = plotter_.xAxis.position;
    const int32_t range = parm::Int(parm::kCarriageMaxSpeedRange);
    const int32_t jog = parm::Int(parm::kCarriageJogSpeed);
    // The jog speed is a percentage of the carriage range. The command waits, so the carriage is
    // at the capping before the heads are cleaned.
    Command(CMD_X_POSITION | kCommandWait, {parm::Int(parm::kCappingPosition), 0, jog * range / 100});
    link_.SetPanelIdle(false);
    Suspend(true);
    // Copies the eight automatic channel selections over the parameters for a cleaning, before the
    // cleaning is requested.
    for (int i = 0; i < 8; ++i)
        ZRFparm::ById(kCleaningChannels + i)
            .SetValue(ZRFparm::ById(kAutoCleaningChannels + i).Value(), false);
    // The parameter counts from 1 and CleanHeads from 0, so kinds 1 to 3 are passed as 0 to 2.
    link_.CleanHeads(static_cast<int>(ZRFparm::ById(kCleaningKind).Value()) - 1);
    // Back at half the jog speed, in whole percent: a jog speed of 15 returns at 7.
    Command(CMD_X_POSITION | kCommandWait, {counters_.returnPosition, 0, jog / 2 * range / 100});
    Suspend(false);
    link_.SetPanelIdle(true);
    counters_.sinceCleaning = 0;
    return true;
}

// Resetting the run event holds WaitRun and WaitSwathe. ExecuteAutocleaning calls this on the loop
// thread itself, so it must resume before the loop reaches one of those waits.
void PrintJobControl::Suspend(bool pause) {
    if (pause) {
        plotter_.mediaSpeeds.averageProductionSpeed = 0.0f;
        control_.RemoteModeEvent().reset();
        // A stroke that is under way is allowed to finish before the printing output goes off.
        if (link_.JobState() == JOB_PRINTING) Wait(CMD_X_POSITION);
        markers_.pause = true;
        // Stays set after the resume: MediaFeed uses it to start the belt gently and clears it
        // then.
        plotter_.washer.pause = 1;
        control_.SetOutput(output::kPrintingOn, 0);
        markers_.exhausterRequest = false;
        return;
    }
    markers_.stop = false;
    control_.RemoteModeEvent().set();
    control_.SetOutput(output::kPrintingOn, 1);
    markers_.exhausterRequest = parm::Int(parm::kDustExhauster) != 0;
}
