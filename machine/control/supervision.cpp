/*
 * Polls the machine from two threads: one finishes a pending capping command, the other runs a
 * fixed sequence of checks about ten times a second. The recirculation flag links the steps of
 * that sequence: IdleWork sets it late in a pass, and the next pass turns it into an on phase and
 * then into valve commands. Cleaning and spitting do not start while it is set. Idle periods are
 * measured from time stamps that IdleWork keeps at the present while a job exists, so they count
 * from the end of the job.
 */
#include "machine/control/supervision.h"

#include <chrono>
#include <cstdlib>
#include <memory>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/control/machine_control.h"
#include "machine/control/machine_settings.h"
#include "machine/model/io_ids.h"
#include "machine/parms/machine_parameters.h"

namespace {

namespace id {
constexpr int32_t kAutomaticLogout = 227;
constexpr int32_t kAutomaticLogoutTimeout = 228;  // minutes
constexpr int32_t kSpittingEnable = 1290;
constexpr int32_t kSpittingFreq = 1291;  // seconds
constexpr int32_t kSpittingCount = 1292;
constexpr int32_t kCleaningEnable = 1300;
constexpr int32_t kCleaningFreq = 1301;           // minutes
constexpr int32_t kRecirculationFreq = 1303;      // minutes
constexpr int32_t kRecirculationDuration = 1304;  // seconds
constexpr int32_t kRecirculationOn = 1305;        // seconds
constexpr int32_t kRecirculationOff = 1306;       // seconds
}  // namespace id

// Counted in timed passes of 100 ms, so the head statuses are refreshed about once a second.
constexpr int kHeadsStatusPasses = 10;
// Follows from the 100 ms of kTimedPeriod; changing one without the other would stretch or shrink
// the recirculation phases.
constexpr int kPassesPerSecond = 10;
constexpr int kAdminLevel = 2;  // levels above this one are logged out automatically
// Bits of the control's machineFlags. Covers and Fold write the first four; the two supply bits
// are just read here.
constexpr uint32_t kBitHalt = 0x1, kBitProtection = 0x2, kBitFold = 0x4, kBitExternalStop = 0x8;
constexpr uint32_t kBitSupplyFault = 1u << 20, kBitSupplyWarning = 1u << 21;
constexpr int kHeadsRunning = 3;
constexpr int kSpitStart = 2, kSpitAbort = 4;
constexpr int kRemoteTimeoutDialog = 33;
constexpr double kCappingWindowMm = 0.5;

}  // namespace

Supervision::Supervision(MachineControl& control, os::Clock& clock)
    : control_(control),
      clock_(clock),
      controlSource_(RegisterLogSource(GetLog(), "Control")),
      mainSource_(RegisterLogSource(GetLog(), "MainApp")) {
    // These two timers wait for the value 0, that is for the falling edge of the recirculation
    // flag and of its on phase.
    recirculationOff_.SetTarget(0);
    phaseOff_.SetTarget(0);
}

Supervision::~Supervision() {
    // Destroying a std::thread that is still joinable ends the program, so both are joined first.
    Stop();
}

void Supervision::Start() {
    // Assigning to a thread that is still joinable would also end the program, so a second Start
    // does nothing.
    if (Running()) return;
    // Cleared before the threads start: an event left set by an earlier Stop would end both loops
    // at their first wait.
    stop_.reset();
    pending_ = std::thread([this] { PendingLoop(); });
    timed_ = std::thread([this] { TimedLoop(); });
}

void Supervision::Stop() {
    // One signal ends both loops, each after the pass it is in, so Stop can block for as long as a
    // pass takes. It must not be called from either thread, which cannot join itself.
    stop_.set();
    if (pending_.joinable()) pending_.join();
    if (timed_.joinable()) timed_.join();
}

int64_t Supervision::NowSeconds() const {
    // Wall-clock seconds since 1970, so that Fold can subtract the panel's pause time from them.
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.wallNow().time_since_epoch()).count();
}

// ---- Pending commands ----

void Supervision::PendingLoop() {
    LogPrintf(GetLog(), controlSource_, "CheckPendingCommands thread started");
    while (!stop_.wait(kPendingPeriod)) PendingPoll();
    LogPrintf(GetLog(), controlSource_, "CheckPendingCommands thread ended");
}

void Supervision::PendingPoll() {
    // The local shared pointer keeps the event alive through this poll even if the control
    // replaces or drops it meanwhile.
    std::shared_ptr<os::Event> event = std::atomic_load(&control_.PendingCappingEvent);
    if (!event) {
        budget_ = 0;
        return;
    }
    // A zero budget marks the first poll of a command. 30 polls at 250 ms give the capping about
    // 7.5 s to arrive.
    if (budget_ == 0) budget_ = kCappingPolls;
    // A request of 0 asks for closing, so the closed input decides; otherwise the open input does.
    const LegacyUnitsImage& legacy = control_.Plotter().legacy;
    const bool reached = legacy.LegacyCappingOpenRequest == 0 ? bool(legacy.CappingClosedInput)
                                                              : bool(legacy.CappingOpenInput);
    if (reached) {
        // The waiting side is signalled half a second after the input, once the capping has
        // settled.
        clock_.sleepFor(kCappingSettle);
        event->set();
        // Cleared only if it is still the same event, so a command issued during the settling time
        // is not lost.
        std::atomic_compare_exchange_strong(&control_.PendingCappingEvent, &event,
                                            std::shared_ptr<os::Event>());
        budget_ = 0;
        return;
    }
    if (--budget_ > 0) return;
    // The budget is used up: the error is raised and the event dropped without being set, so its
    // waiter is not told of a success. The budget is 0 again for the next command.
    if (ZRFapp::Instance != nullptr) ZRFapp::Instance->RaiseError(kErrCapping);
    std::atomic_compare_exchange_strong(&control_.PendingCappingEvent, &event, std::shared_ptr<os::Event>());
}

// ---- Timed events ----

void Supervision::TimedLoop() {
    while (!stop_.wait(kTimedPeriod)) TimedPass();
    LogPrintf(GetLog(), controlSource_, "CheckTimedEventsThread thread ended");
}

void Supervision::TimedPass() {
    // The counter starts at 0, so the very first pass already refreshes the statuses.
    if (passes_ % kHeadsStatusPasses == 0) control_.Settings().UpdateHeadsStatus();
    Logout();
    // Must run before ChannelValves, which acts on the edges of the phase computed here.
    RecirculationPhases();
    ChannelValves();
    if (!model::kVqk20Config.Has(control_.Plotter().modelId)) Covers();
    Fold();
    auto& countdown = control_.Plotter().legacyInk.startupCountdown;
    if (countdown > 0) --countdown;
    IdleWork();
    CappingPumps();
    control_.meterCounter.Update(control_.Plotter().yAxis.position, parm::Value(parm::kBeltResolution));
    ++passes_;
}

// The timer starts at the first pass that sees a level above kAdminLevel, and a loginTime_ of 0
// means it is not running. With a time-out of 10 minutes, 600 s still passes and 601 s logs out.
void Supervision::Logout() {
    const int level = peers.accessLevel ? peers.accessLevel() : 0;
    if (parm::Int(id::kAutomaticLogout) == 0 || level <= kAdminLevel) {
        loginTime_ = 0;
        return;
    }
    const int64_t now = NowSeconds();
    if (loginTime_ == 0) loginTime_ = now;
    if (now - loginTime_ <= int64_t{parm::Int(id::kAutomaticLogoutTimeout)} * 60) return;
    LogPrintf(GetLog(), mainSource_, "Automatic admin logout!");
    if (peers.logout) peers.logout();
    loginTime_ = 0;
}

// Derives the on phase from a pass counter. With 5 s on and 10 s off, on is 50 and cycle 150, so
// the phase is on for the counts 0 to 49 and off for the rest. Without recirculation the counter
// returns to 0, so the next one begins with its on phase.
void Supervision::RecirculationPhases() {
    if (!recirculation) {
        onPhase = false;
        phaseCounter_ = 0;
        return;
    }
    const int32_t on = parm::Int(id::kRecirculationOn) * kPassesPerSecond;
    const int32_t cycle = on + parm::Int(id::kRecirculationOff) * kPassesPerSecond;
    onPhase = phaseCounter_ < on;
    if (++phaseCounter_ > cycle) phaseCounter_ = 0;
}

bool Supervision::RecirculationModel() const {
    return IsPmuModel(control_.Plotter().modelId);
}

void Supervision::ChannelValves() {
    MachineSettings& settings = control_.Settings();
    const uint8_t recirculating = recirculation ? 1 : 0;
    // Models with a PMU keep the valves closed for the whole recirculation; the others open and
    // close them with each phase.
    if (RecirculationModel()) {
        if (recirculationOn_.Update(recirculating, false, 0)) {
            LogPrintf(GetLog(), controlSource_, "Trig ON recirculation");
            settings.CloseChannelValves();
        }
    } else if (recirculating) {
        const uint8_t phase = onPhase ? 1 : 0;
        if (phaseOn_.Update(phase, false, 0)) settings.OpenChannelValves();
        if (phaseOff_.Update(phase, false, 0)) settings.CloseChannelValves();
    }
    const InkSupplyRecord& ink = control_.Plotter().inkSupply;
    // The feedback is divided by 100 before the comparison and may be 1 below the target: for a
    // target of 50, a reading of 4900 is enough.
    const bool restored =
        RecirculationModel() && ink.meniscusFeedback.Value() / 100 >= parm::Int(parm::kTargetMeniscus) - 1;
    // Evaluated in both states, since the edge comes when recirculation ends. Restored pressure
    // lets the valves open early; otherwise, and on models without a PMU, they open after
    // kValveRestoreMs.
    if (recirculationOff_.Update(recirculating, restored, kValveRestoreMs)) {
        LogPrintf(GetLog(), controlSource_, "Trig Off recirculation, so open valves %s",
                  restored ? "after pressure restored " : "for timeout");
        settings.OpenChannelValves();
    }
}

void Supervision::Covers() {
    PLOTTER& plotter = control_.Plotter();
    SetFlagBits(control_.machineFlags, kBitHalt, plotter.haltCommand != 0);
    SetFlagBits(control_.machineFlags, kBitProtection, plotter.mediaFeed.rollCoverOpen);
    SetFlagBits(control_.machineFlags, kBitExternalStop, control_.GetStatus(status::kExternalStop) != 0);
    // One snapshot serves all the tests below, as other threads may change further bits in the
    // meantime.
    const uint32_t flags = control_.machineFlags.load();
    // The machine boots or waits for its initialisation: the panel shows the change itself.
    const int32_t status = peers.machineStatus ? peers.machineStatus() : 0;
    // Without a machineStatus peer the status is 0, which counts as starting too.
    const bool starting = status == 0 || status == 1;
    // Marks the bits that differ from the last pass, so opening and closing both count, each once.
    // lastFlags_ begins at 0, so a condition present at the first pass is a change as well.
    const uint32_t changed = flags ^ lastFlags_;
    lastFlags_ = flags;
    if (changed & kBitHalt) {
        if (starting) {
            if (peers.reshowPage) peers.reshowPage();
        } else if (control_.IsRemoteMode()) {
            LogPrintf(GetLog(), mainSource_, "EnterLocalMode due to Cover Open status changed");
            control_.EnterLocalMode(false);
        }
    }
    // Tests the level and not the change, so an external stop that was already active when
    // printing began is caught too.
    if (control_.JobState() == JOB_PRINTING && (flags & kBitExternalStop) && control_.IsRemoteMode()) {
        LogPrintf(GetLog(), mainSource_, "EnterLocalMode due to External Stop");
        control_.EnterLocalMode(false);
    }
    if (changed & kBitProtection) {
        if (!starting) {
            LogPrintf(GetLog(), mainSource_, "Media Feed STOP due to rear_cover_open change");
            control_.Executor().Command(CMD_MEDIA_FEED, {0});
            if (control_.JobState() != JOB_IDLE) control_.SetOutput(output::kBeltEnable, 0);
        } else if (peers.reshowPage) {
            peers.reshowPage();
        }
    }
}

void Supervision::Fold() {
    const bool fold = control_.GetStatus(status::kFold) != 0;
    SetFlagBits(control_.machineFlags, kBitFold, fold);
    if (control_.JobState() != JOB_IDLE) {
        // The exchange lets one fold be reported once, however many passes still see the input,
        // until foldReported is cleared.
        if (fold && !control_.foldReported.exchange(true)) {
            LogPrintf(GetLog(), controlSource_, "Fold detected (%d)", ++foldCount);
            control_.EnterLocalMode(false);
        }
        return;
    }
    if (!control_.IsRemoteMode() || parm::Value("Settings.EventLog.EnableLog") == 0) return;
    const int timeout = static_cast<int>(ZRFparm::Find("Settings.EventLog.RemoteModeTimeout").Value());
    const int64_t paused = peers.pauseTime ? peers.pauseTime() : 0;
    // The time-out is in minutes and 0 turns it off: a setting of 15 returns to local mode 900 s
    // after the panel's pause began.
    if (timeout == 0 || paused == 0 || NowSeconds() - paused < int64_t{timeout} * 60) return;
    control_.EnterLocalMode(false);
    if (peers.eventDialog) peers.eventDialog(kRemoteTimeoutDialog);
}

bool Supervision::SupplyFault() const {
    return (control_.machineFlags & (kBitSupplyFault | kBitSupplyWarning)) != 0;
}

bool Supervision::AtCapping() const {
    if (control_.Options().noCtrl) return true;
    if (peers.carriageAtCapping) return peers.carriageAtCapping();
    const int32_t x = control_.Plotter().xAxis.position;
    // Subtracted in 64 bits so that two distant 32-bit positions cannot overflow.
    return std::abs(int64_t{x} - parm::Int(parm::kCappingPosition)) <= XCounts(kCappingWindowMm);
}

void Supervision::IdleWork() {
    const int64_t now = NowSeconds();
    if (control_.JobState() != JOB_IDLE) {
        lastCleaning_ = lastSpitting_ = lastRecirculation_ = now;
        recirculation = false;
        EndSpitting();
        return;
    }
    const bool blocked = (peers.errorDialogOpen && peers.errorDialogOpen()) || SupplyFault();
    const bool atCapping = AtCapping();
    // Remote mode stops cleaning and recirculation and restarts their periods, but spitting below
    // goes on.
    if (control_.IsRemoteMode()) {
        lastCleaning_ = lastRecirculation_ = now;
        recirculation = false;
    } else {
        LocalIdle(now);
        // Recirculate runs before Clean and Spit because both test the flag it may set in this
        // pass.
        Recirculate(now, blocked);
        Clean(now, blocked, atCapping);
    }
    Spit(now, blocked, atCapping);
}

// Counts in passes, so 600 is about a minute. It runs while idle in local mode; a job or remote
// mode suspends the countdown.
void Supervision::LocalIdle(int64_t) {
    if (headsHeaterCountdown <= 0) return;
    if (--headsHeaterCountdown == 0) {
        if (peers.setHeaterTargets) peers.setHeaterTargets(false);
        LogPrintf(GetLog(), controlSource_, "Head heater 24V off!");
    }
}

void Supervision::Recirculate(int64_t now, bool blocked) {
    if (parm::Int(parm::kRecirculation) == 0 || blocked) {
        recirculation = false;
        return;
    }
    // The stamp is the time of the last start. With a period of 30 minutes and a duration of 60 s,
    // recirculation starts at 1800 s and ends at the first pass after 1860 s. The start test comes
    // first, so a duration no shorter than the period keeps it running.
    if (now >= lastRecirculation_ + int64_t{parm::Int(id::kRecirculationFreq)} * 60) {
        LogPrintf(GetLog(), controlSource_, "Start recirculation");
        recirculation = true;
        lastRecirculation_ = now;
    } else if (recirculation && now > lastRecirculation_ + parm::Int(id::kRecirculationDuration)) {
        recirculation = false;
        LogPrintf(GetLog(), controlSource_, "End recirculation");
    }
}

void Supervision::Clean(int64_t now, bool blocked, bool atCapping) {
    if (parm::Int(id::kCleaningEnable) == 0 || blocked || recirculation || !atCapping) return;
    if (now < lastCleaning_ + int64_t{parm::Int(id::kCleaningFreq)} * 60) return;
    const int model = control_.Plotter().modelId;
    const bool mirrored = model::kVq4_16Config.Has(model) && parm::Int(parm::kNumberOfTanks) != 0;
    const int colours = parm::Int(parm::kNumberOfColors);
    const InkSupplyRecord& ink = control_.Plotter().inkSupply;
    // A channel qualifies if it is within the number of colours, installed, not disabled and free
    // of a supply warning. The disable parameters have consecutive ids, one for each channel.
    auto selectable = [&](int c) {
        const bool installed = !control_.peers.channelInstalled || control_.peers.channelInstalled(c);
        return c < colours && installed && parm::Int(parm::kDisableInkLoading + c) == 0 &&
               ink.supplyWarning[static_cast<size_t>(c)] == 0;
    };
    uint32_t mask = 0;
    for (int c = 0; c < (mirrored ? 4 : MachineControl::kChannels); ++c) {
        if (!selectable(c)) continue;
        mask |= 1u << c;
        // Mirrored machines carry each colour twice, on channels c and 7 - c: colour 1 sets bits 1
        // and 6, which gives 0x42.
        if (mirrored) mask |= 1u << (7 - c);
    }
    if (mask != 0) {
        LogPrintf(GetLog(), controlSource_, "Execute cleaningOnIdle");
        if (peers.setBusy) peers.setBusy(true);
        if (peers.cleanHeads) peers.cleanHeads(mask);
        if (peers.setBusy) peers.setBusy(false);
    }
    // Both periods restart even if no channel qualified, so the next attempt waits a full period,
    // and no spit follows right after a cleaning.
    lastCleaning_ = lastSpitting_ = now;
}

void Supervision::EndSpitting() {
    // The exchange releases the busy flag just when a spit was running, so calling this in each
    // pass of a job leaves a busy flag set by others alone.
    if (spitting.exchange(false) && peers.setBusy) peers.setBusy(false);
}

void Supervision::Spit(int64_t now, bool blocked, bool atCapping) {
    const int state = peers.headLinkState ? peers.headLinkState() : 0;
    if (state != kHeadsRunning || parm::Int(id::kSpittingEnable) == 0) {
        lastSpitting_ = now;
        EndSpitting();
        return;
    }
    if (spitting) {
        // Times are whole seconds: the end of the spit is polled while the clock still shows the
        // second it began in, and the first pass in another second aborts it.
        if (now == spitStart_) {
            if (control_.Options().noHeads) {
                // Without heads there is nothing to report the end, so a fixed wait stands for the
                // spit.
                clock_.sleepFor(std::chrono::milliseconds(500));
                EndSpitting();
            } else if (peers.headSpitDone && peers.headSpitDone() != 0) {
                EndSpitting();
            }
            return;
        }
        const bool aborted = peers.setHeadSpit && peers.setHeadSpit(kSpitAbort, 0) == 0;
        LogPrintf(GetLog(), controlSource_, aborted ? "Abort spittingOnIdle" : "Abort spittingOnIdle error");
        EndSpitting();
        return;
    }
    if (parm::Int(id::kSpittingCount) == 0 || blocked || recirculation || !atCapping) return;
    if (now < lastSpitting_ + parm::Int(id::kSpittingFreq)) return;
    if (peers.setBusy) peers.setBusy(true);
    // Set before the command and kept even if that fails; a later pass then ends the spit and
    // releases the busy flag.
    spitting = true;
    spitStart_ = now;
    const bool started =
        peers.setHeadSpit && peers.setHeadSpit(kSpitStart, parm::Int(id::kSpittingCount)) == 0;
    LogPrintf(GetLog(), controlSource_, started ? "Execute spittingOnIdle" : "Execute spittingOnIdle error");
    lastSpitting_ = now;
}

// Runs in each pass whatever the job state, so a pump started by a cleaning stops on time. A
// countdown of 50 is about 5 s, and the output is switched off once, on reaching 0.
void Supervision::CappingPumps() {
    for (int i = 0; i < kPumps; ++i) {
        auto& countdown = cappingPumpCountdowns[static_cast<size_t>(i)];
        if (countdown <= 0) continue;
        if (--countdown == 0) {
            control_.SetOutput(output::kCappingPump + i, 0);
            LogPrintf(GetLog(), controlSource_, "Capping pump %d stopped", i);
        }
    }
}
