/*
 * Runs one heads cleaning cycle: the carriage goes to the capping, timed valve and pump settings
 * purge the chosen channels, the capping opens, the head groups are wiped, and the carriage is
 * capped again or returns to its print. From the end of the purge a second thread brings the ink
 * pressure back while the first uncaps and wipes; it opens the inlets of channels as done_ reports
 * them wiped. abort_ tells that thread to stop, and it is joined before the final valve settings
 * are written. Execute keeps this order and resets the outputs after a failed step too.
 */
#include "machine/control/heads_cleaning.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/model/io_ids.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "machine/parms/machine_parameters.h"

namespace {

constexpr int kColourIndexes = 25;
constexpr int kNoRank = 30;
// The order in which a by-colour step pulses the channels, by ink colour index (0 is no ink).
constexpr int kRank[kColourIndexes] = {kNoRank, 1,  13, 4,  8,  10, 11, 6,  7,  2,  3, 5, 24,
                                       23,      22, 16, 20, 21, 18, 19, 14, 15, 17, 9, 12};
// First output of each group, to which the channel index 0 to 7 is added. The seven values of a
// Setting stand in this same order, so {1, 0, 0, 0, 1, l, 1} opens inlet and vent, drives the
// capping pump and passes l to the loading-disabled output.
constexpr int kGroups[] = {output::kInletValve,  output::kOutletValve, output::kPressureValve,
                           output::kVacuumValve, output::kVentValve,   output::kLoadingDisabled,
                           output::kCappingPump};
constexpr int kSingleValveGroup = 5;     // index of 139 in kGroups
constexpr int kParmSelectedFirst = 131;  // the channels chosen for cleaning, one per channel
constexpr int kPressurePoll = 250;
constexpr int kRestoreBeforeWipingPolls = 160;
constexpr int kInletPolls = 180;
constexpr int kZPoll = 100;
constexpr double kMmPerInch = 25.4;

int IntParm(const char* key) {
    return static_cast<int>(parm::Value(key));
}

double ColourParm(const char* format, int colour) {
    char key[ZRFparm::kTextSize];
    std::snprintf(key, sizeof key, format, colour);
    return parm::Value(key);
}

bool ModelIn(int model, std::initializer_list<int> models) {
    return std::find(models.begin(), models.end(), model) != models.end();
}

bool PressureModel(int model) {
    return ModelIn(model, {8, 10, 11, 12, 13, 14});
}

int HeadsPerBoard(int model) {
    if (model == model::kVq3) return 4;
    return ModelIn(model, {4, 7, 10, 14}) ? 2 : 1;
}

// Millimetres as counts of an encoder of `resolution` counts per inch.
int32_t Counts(double millimetres, double resolution) {
    // Cut toward zero, so equal distances either way give equal counts: at 720 counts per inch 3
    // mm is 85 and -3 mm is -85.
    return static_cast<int32_t>(std::trunc(millimetres * resolution / kMmPerInch));
}

int32_t JogSpeed(int divider = 1) {
    // Whole-number arithmetic from left to right: a jog speed of 50 with divider 4 and a range of
    // 200 gives 12, then 2400, then 24, not 25.
    return IntParm("Motion.Carriage.JogSpeed") / divider * IntParm("Motion.Carriage.MaxSpeedRange") / 100;
}

int32_t Seconds(const char* key) {
    return static_cast<int32_t>(std::max(0.0, parm::Value(key)) * 1000);
}

bool Bit(uint8_t mask, int channel) {
    return (mask >> channel) & 1u;
}

}  // namespace

HeadsCleaning::HeadsCleaning(CleaningMachine& machine)
    : machine_(machine), controlSource_(RegisterLogSource(GetLog(), "Control")) {}

HeadsCleaning::~HeadsCleaning() {
    abort_.store(true);
    JoinRestore();
}

std::string HeadsCleaning::EventDescription(int kind) {
    static const char* const kNames[] = {"Soft", "Normal", "Strong"};
    return std::string("Heads cleaning (") + kNames[std::clamp(kind, 0, 2)] + ")";
}

std::string HeadsCleaning::EventNotes(uint8_t selected) {
    std::string notes = "Inks: ";
    bool first = true;
    for (int c = 0; c < kChannels; ++c) {
        if (!Bit(selected, c)) continue;
        notes += (first ? "" : ", ") + std::to_string(c + 1);
        first = false;
    }
    return notes;
}

uint8_t HeadsCleaning::Selection() const {
    uint8_t mask = 0;
    for (int c = 0; c < kChannels; ++c)
        if (ZRFparm::ById(kParmSelectedFirst + c).Value() != 0) mask |= static_cast<uint8_t>(1u << c);
    return mask;
}

int HeadsCleaning::Colours() const {
    return std::clamp(IntParm("HeadsLayout.NumberOfColors"), 0, kChannels);
}

int HeadsCleaning::Load2Tank() const {
    return IntParm("InkSupply.Cleaning.Load2TankDuringPurge") != 0 ? 0 : 1;
}

int HeadsCleaning::Execute(int kind) {
    return Execute(kind, Selection());
}

int HeadsCleaning::Execute(int kind, uint8_t selected) {
    kind = std::clamp(kind, 0, 2);
    const int64_t start = machine_.Now();
    bool success = false;
    // A failed cycle's restore thread was told to stop: it ends within one slice.
    JoinRestore();
    // With machine control off the cycle is only played: five seconds pass, no output is touched,
    // and the run still enters the history as done.
    if (machine_.ControlDisabled()) {
        machine_.Sleep(5000);
        success = true;
        selected_ = selected;
    } else {
        machine_.SetCleaningActive(true);
        selected_ = selected;
        // Unselected channels start as done so that the restore thread does not wait for them; a
        // selected one becomes done when Wipe has finished its group. The flags must be set before
        // that thread starts.
        for (int c = 0; c < kChannels; ++c) done_[static_cast<size_t>(c)].store(!Bit(selected_, c));
        phase_.SetStates("Restore Pres.", {"IDLE", "ATMOSPHERIC", "NEGATIVE", "OPEN INLET", "DONE", "ERROR"});
        phase_ = kIdle;
        if (machine_.Status(status::kMediaFeeding)) {
            machine_.Command(CMD_MEDIA_FEED, {0});
            machine_.Command(CMD_WASHER, {0});
        }
        if (Prepare()) {
            if (machine_.SingleValveSupply()) {
                for (int c = 0; c < kChannels; ++c) machine_.SetOutput(output::kInletValve + c, 0);
                machine_.Delay(1000);
            }
            RunRecipe(kind);
            // Started before the capping opens, so the pressure can recover during uncapping and
            // wiping. Soft skips the atmospheric phase: its last step already had the vent valve
            // open, while the other recipes end with the pressure valve on.
            StartRestore(kind == kSoft ? kNegative : kAtmospheric);
            machine_.CountCleaning(kind, selected_);
            const int model = machine_.Model();
            const bool keepPowered = PressureModel(model);
            if (Uncap()) {
                machine_.SetOutput(output::kCarriageEnable, 1);
                if (keepPowered) machine_.SetZKeepPowered(true);
                RestoreBeforeWiping();
                if (IntParm("InkSupply.Cleaning.OpenAllVIAfterWiping"))
                    LogPrintf(GetLog(), controlSource_, "Open_all_VI_after_wiping: enabled");
                for (int c = 0; c < kChannels; ++c) machine_.SetOutput(output::kInletValve + c, 0);
                machine_.Delay(1000);
                success = Wipe() && Finish();
                machine_.SetOutput(output::kCarriageEnable, 0);
                if (keepPowered) machine_.SetZKeepPowered(false);
            }
            // The restore thread has ended when this returns, so the valve writes below cannot mix
            // with its own. A failed cycle stops it early, a good one lets it finish within its
            // time limit.
            StopRestore(!success);
            OpenInlets();
        }
        CloseValves();
    }
    if (!success) return 0;
    EventLogEntry entry;
    entry.time = static_cast<int32_t>(start);
    entry.duration = static_cast<int32_t>(machine_.Now() - start);
    entry.code = static_cast<uint8_t>(kEventCode + kind);
    entry.description = EventDescription(kind);
    entry.notes = EventNotes(selected_);
    // A cycle that ran is reported as done also when its record could not be written (logged there);
    // the record's index 0 must not read as a failed cycle.
    machine_.AppendEvent(entry);
    return 1;
}

void HeadsCleaning::SetChannelOutputs(uint8_t mask, const Setting& setting) {
    const bool single = machine_.SingleValveSupply();
    for (int c = 0; c < kChannels; ++c) {
        if (!Bit(mask, c)) continue;
        for (size_t g = 0; g < setting.size(); ++g) {
            if (g == kSingleValveGroup && single) continue;
            machine_.SetOutput(kGroups[g] + c, setting[g]);
        }
    }
    // With a single-valve supply the loading-disabled group, skipped above, is written for all
    // enabled channels that may load ink, whether or not they are in the mask; an empty mask
    // changes nothing.
    if (!single || mask == 0) return;
    for (int k = 0; k < kChannels; ++k)
        if (machine_.ChannelEnabled(k) && ColourParm("InkSupply.Color%d.DisableInkLoading", k + 1) == 0)
            machine_.SetOutput(kGroups[kSingleValveGroup] + k, setting[kSingleValveGroup]);
}

bool HeadsCleaning::Prepare() {
    machine_.UpdateEncoders();
    // Read before any move: Finish brings the carriage back to this position when a print goes on.
    savedX_ = machine_.XEncoder();
    if (machine_.JobState() == JOB_PRINTING) machine_.SuspendPrinting(1);
    if (!machine_.Status(status::kCappingClosed) &&
        machine_.Command(kCommandWait + CMD_X_POSITION,
                         {IntParm("Motion.Carriage.CappingPosition"), 0, JogSpeed(), 0, 0, 0}) == 0)
        return false;
    // Legacy models close the capping for the purge; the others go to a height instead, the
    // cleaning height plus 4 mm above the wiping position.
    if (IsLegacyModel(machine_.Model())) return machine_.Command(kCommandWait + CMD_SET_CAPPING, {1}) != 0;
    const int32_t z = Counts(parm::Value("Settings.Carriage.CleaningHeight") + 4,
                             parm::Value("Motion.CarriageHeight.EncoderResolution")) +
                      IntParm("Motion.Carriage.WipingPositionZ");
    return machine_.Command(kCommandWait + CMD_Z_POSITION, {z, 0, 0}) != 0;
}

void HeadsCleaning::RunRecipe(int kind) {
    const int l = Load2Tank();
    const int heads = std::max(IntParm("HeadsLayout.NumberOfHeads"), 1);
    const int preOp = Seconds("InkSupply.Cleaning.PreOpDelay");
    // Each step is a setting, a time in milliseconds and whether it may pulse by colour. Strong
    // divides its purge times by the number of heads and cuts to whole seconds: 25 seconds over 4
    // heads become 6.25, so 6000 ms.
    const std::array<Step, 3> recipes[] = {
        {{{{1, 0, 1, 0, 0, 1, 1}, 1000, true},
          {{1, 0, 0, 0, 1, l, 1}, Seconds("InkSupply.Cleaning.SoftCleaningTime"), false},
          {{}, 0, false}}},
        {{{{0, 0, 1, 0, 0, 1, 0}, preOp, false},
          {{1, 0, 1, 0, 0, l, 1}, Seconds("InkSupply.Cleaning.CleaningTime"), true},
          {{}, 0, false}}},
        {{{{0, 0, 1, 0, 0, 1, 0}, preOp, false},
          {{1, 1, 1, 0, 0, l, 1},
           static_cast<int>(std::trunc(parm::Value("InkSupply.Cleaning.StrongPurgeTime1") / heads)) * 1000,
           false},
          {{1, 0, 1, 0, 0, l, 1},
           static_cast<int>(std::trunc(parm::Value("InkSupply.Cleaning.StrongPurgeTime2") / heads)) * 1000,
           true}}},
    };
    machine_.SetOutput(output::kDegasserPower, 1);
    const bool byColourModel = ModelIn(machine_.Model(), {4, 7, 8, 10, 14});
    for (const Step& step : recipes[kind]) {
        // An empty step marks the end, as in Soft and Normal, which have two real ones. A
        // configured time of 0 ends the recipe in the same way, so later steps do not run.
        if (step.milliseconds <= 0) break;
        if (byColourModel && step.byColour)
            PulseByColour(step);
        else
            SetChannelOutputs(selected_, step.setting);
        machine_.Sleep(step.milliseconds);
    }
}

void HeadsCleaning::PulseByColour(const Step& step) {
    // Channels with the same ink rank pulse together, in rising rank: colour index 3 (rank 4)
    // comes before index 2 (rank 13). No colour has rank 0, so that round finds nothing.
    for (int rank = 0; rank < kColourIndexes; ++rank) {
        uint8_t mask = 0;
        for (int c = 0; c < kChannels; ++c) {
            const int index = static_cast<int>(ColourParm("InkSet.Color%d.ColorIndex", c + 1));
            const int r = index >= 0 && index < kColourIndexes ? kRank[index] : kNoRank;
            if (r == rank && Bit(selected_, c) && machine_.ChannelEnabled(c))
                mask |= static_cast<uint8_t>(1u << c);
        }
        if (mask == 0) continue;
        // Only the inlet valve, first in the setting, is switched; the other groups keep the
        // step's values during the pulse and after it. Closing it before the next rank starts
        // keeps the pulses apart.
        Setting open = step.setting;
        open[0] = 1;
        SetChannelOutputs(mask, open);
        machine_.Sleep(step.milliseconds);
        Setting closed = step.setting;
        closed[0] = 0;
        SetChannelOutputs(mask, closed);
    }
}

bool HeadsCleaning::Uncap() {
    if (!machine_.Status(status::kWasteTankFull) && !machine_.Status(status::kWiperWaterEmpty))
        machine_.SetOutput(output::kWiperWater, 1);
    if (machine_.Command(kCommandWait + CMD_SET_CAPPING, {0}) == 0) return false;
    for (int c = 0; c < kChannels; ++c)
        if (Bit(selected_, c)) machine_.SetOutput(output::kCappingPump + c, 1);
    const int type = IntParm("InkSupply.Cleaning.CappingType");
    const int wipingDelay = Seconds("InkSupply.Cleaning.WipingDelay3");
    // Type 0 switches the pumps off after the wiping delay, then closes the capping for 3 seconds
    // and opens it again. Types 1 and 2 keep it open and wait or shake the carriage before the
    // pumps go off. Any other type goes straight on.
    if (type == 0) {
        machine_.Sleep(wipingDelay);
        for (int c = 0; c < kChannels; ++c)
            if (Bit(selected_, c)) machine_.SetOutput(output::kCappingPump + c, 0);
        if (machine_.Command(kCommandWait + CMD_SET_CAPPING, {1}) == 0) return false;
        machine_.Sleep(3000);
        return machine_.Command(kCommandWait + CMD_SET_CAPPING, {0}) != 0;
    }
    if (type == 1 || type == 2) {
        if (!IntParm("InkSupply.Cleaning.CarriageShake"))
            machine_.Sleep(wipingDelay);
        else if (!ShakeCarriage())
            return false;
        for (int c = 0; c < Colours(); ++c) machine_.SetOutput(output::kCappingPump + c, 0);
    }
    return true;
}

bool HeadsCleaning::ShakeCarriage() {
    const int32_t capping = IntParm("Motion.Carriage.CappingPosition");
    const double rx = parm::Value("Motion.Carriage.EncoderResolution");
    // Each cycle swings 3 mm to either side and returns to the capping position, so the shake also
    // ends there. The pauses alone take 24 times 200 ms plus three times 2 seconds, 10.8 seconds
    // in all.
    for (int cycle = 1; cycle <= 6; ++cycle) {
        for (const int mm : {-3, 0, 3, 0}) {
            if (machine_.Command(kCommandWait + CMD_X_POSITION,
                                 {capping + Counts(mm, rx), 0, 2 * JogSpeed(), 0, 0, 0}) == 0)
                return false;
            machine_.Sleep(200);
        }
        if (cycle % 2 == 0) machine_.Sleep(2000);
    }
    return true;
}

void HeadsCleaning::RestoreBeforeWiping() {
    if (!IntParm("InkSupply.Cleaning.RestoreNegPresBeforeWiping") || !PressureModel(machine_.Model())) return;
    // The pressure comes in hundredths: with a target meniscus of -30 the limit is -31, so a
    // reading of -3250 (cut to -32) waits and -3150 (cut to -31) does not. The target of colour 1
    // is used for the whole tank.
    const double target = ColourParm("InkSupply.Color%d.TargetMeniscus", 1) - 1;
    for (int poll = 0;; ++poll) {
        const int32_t pressure = machine_.TankPressure();
        if (!(pressure / 100 < target) || abort_.load()) return;
        if (poll % 4 == 0)
            LogPrintf(GetLog(), controlSource_, "Negative pressure restoring... %d, TankPress:%.2f", poll / 4,
                      pressure / 100.0);
        // A time-out here, after about 40 seconds, is only logged: the cycle goes on to wipe.
        if (poll >= kRestoreBeforeWipingPolls) {
            LogPrintf(GetLog(), controlSource_,
                      "WARNING: Timeout in Negative pressure restoring before wiping.");
            return;
        }
        machine_.Sleep(kPressurePoll);
    }
}

bool HeadsCleaning::Wipe() {
    const int model = machine_.Model();
    const int32_t acc = machine_.CarriageAcceleration() / 11;
    const int32_t dec = machine_.CarriageDeceleration() / 11;
    const int32_t speed = JogSpeed(4);
    const double rx = parm::Value("Motion.Carriage.EncoderResolution");
    const double rz = parm::Value("Motion.CarriageHeight.EncoderResolution");
    const int32_t wipingZ = IntParm("Motion.Carriage.WipingPositionZ");
    if (!IsLegacyModel(model) &&
        machine_.Command(kCommandWait + CMD_Z_POSITION, {wipingZ + Counts(4, rz), 0, 0}) == 0)
        return false;
    uint8_t selection = selected_;
    // Mirrors the lower four channels onto the upper four and drops what was chosen there: 0x12
    // (channels 1 and 4) becomes 0x42 (channels 1 and 6).
    if ((model == model::kVq3 && IntParm("HeadsLayout.NumberOfHeads") == 2) ||
        IntParm("HeadsLayout.ForceMirroredWiping") == 1)
        for (int c = 0; c < 4; ++c)
            selection = static_cast<uint8_t>((selection & ~(1u << (7 - c))) | (Bit(selection, c) << (7 - c)));
    // Head groups of one head board; the scan stays within the eight channel entries.
    const int n = HeadsPerBoard(model);
    const int heads = std::clamp(Colours() * std::max(IntParm("HeadsLayout.NumberOfHeads"), 1), 0, kChannels);
    const int32_t first = Counts(ColourParm("HeadsLayout.Color%dRow1.Offset", 1), rx);
    for (int g = 0; g < heads; g += n) {
        bool wiped = false;
        for (int h = g; h < g + n && h < heads; ++h) wiped = wiped || Bit(selection, h);
        if (!wiped) continue;
        // The first head group is wiped at the wiping position itself; a later one is shifted by
        // the distance between its first row and that of the first group.
        const int32_t position = IntParm("Motion.Carriage.WipingPosition") +
                                 Counts(ColourParm("HeadsLayout.Color%dRow1.Offset", g + 1), rx) - first;
        if (!WipeGroup(g, position, speed, acc, dec)) return false;
        // From here on the restore thread may open the inlets of this group, so the mark must not
        // come before the wipe has ended.
        for (int h = g; h < g + n && h < kChannels; ++h) done_[static_cast<size_t>(h)].store(true);
        if (ModelIn(model, {0, 1, 2, 8})) continue;
        // The rise to 4 mm above the wiping height was only started by WipeGroup; 2 mm is taken as
        // enough for the carriage to go sideways to the next group.
        if (!WaitZRise(wipingZ + Counts(2, rz))) return false;
    }
    if (!ModelIn(model, {0, 1, 2, 8})) {
        machine_.Command(CMD_X_POSITION, {IntParm("Motion.Carriage.CappingPosition"), 0, speed, acc, dec, 0});
        machine_.Command(CMD_WIPER_MOVETO, {ModelIn(model, {12, 13}) ? 0 : 3});
        if (machine_.WaitCommand(CMD_X_POSITION, kDefaultCommandTimeout) == 0 ||
            machine_.WaitCommand(CMD_Z_POSITION, kDefaultCommandTimeout) == 0)
            return false;
    }
    machine_.SetOutput(output::kWiperWater, 0);
    if (ModelIn(model, {3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14}))
        machine_.WaitCommand(CMD_WIPER_MOVETO, kDefaultCommandTimeout);
    if (HasWiperDrive(model)) machine_.Command(kCommandWait + CMD_WIPER_HOME, {});
    return true;
}

bool HeadsCleaning::WipeGroup(int group, int32_t position, int32_t speed, int32_t acc, int32_t dec) {
    (void)group;
    // Models 0, 1, 2 and 8 leave the wipe to CMD_WIPING once the carriage is in place; the others
    // bring carriage and wiper into position, lower the heads and then send the wiper from
    // position 1 to 2.
    const int model = machine_.Model();
    if (ModelIn(model, {0, 1, 2, 8}))
        return machine_.Command(kCommandWait + CMD_X_POSITION, {position, 0, speed, acc, dec, 0}) != 0 &&
               machine_.Command(kCommandWait + CMD_WIPING, {position}) != 0;
    const int32_t wipingZ = IntParm("Motion.Carriage.WipingPositionZ");
    const double rz = parm::Value("Motion.CarriageHeight.EncoderResolution");
    machine_.Command(CMD_X_POSITION, {position, 0, speed, acc, dec, 0});
    if (model == model::kVqkEvo && machine_.Command(kCommandWait + CMD_WIPER_MOVETO, {0}) == 0) return false;
    machine_.Command(CMD_WIPER_MOVETO, {1});
    // All three must have arrived before the heads go down; the Z wait covers the rise begun by
    // the previous group.
    for (const int id : {CMD_X_POSITION, CMD_WIPER_MOVETO, CMD_Z_POSITION})
        if (machine_.WaitCommand(id, kDefaultCommandTimeout) == 0) return false;
    if (machine_.Command(kCommandWait + CMD_Z_POSITION, {wipingZ, 0, 0}) == 0) return false;
    if (machine_.Command(kCommandWait + CMD_WIPER_MOVETO, {2}) == 0) return false;
    machine_.Command(CMD_Z_POSITION, {wipingZ + Counts(4, rz), 0, 0});
    return true;
}

bool HeadsCleaning::WaitZRise(int32_t target) {
    for (int waited = 0;; waited += kZPoll) {
        machine_.UpdateEncoders();
        if (machine_.ZEncoder() >= target) return true;
        if (waited >= kZRiseLimitMs) {
            LogPrintf(GetLog(), controlSource_, "Heads cleaning: Z did not rise to %d within %d s", target,
                      kZRiseLimitMs / 1000);
            return false;
        }
        machine_.Sleep(kZPoll);
    }
}

bool HeadsCleaning::Finish() {
    const int model = machine_.Model();
    // Without a running print, or with the heads parked by the operator, the cycle ends capped.
    // Otherwise non-legacy models are sent to their head gap before the carriage returns to
    // savedX_, and printing resumes only after it has arrived there.
    if (machine_.JobState() != JOB_PRINTING || machine_.HeadsParkedByOperator()) {
        const bool parked =
            machine_.Command(kCommandWait + CMD_X_POSITION,
                             {IntParm("Motion.Carriage.CappingPosition"), 0, JogSpeed(2), 0, 0, 0}) != 0;
        const bool capped = parked && machine_.Command(kCommandWait + CMD_SET_CAPPING, {1}) != 0;
        if (!capped) return false;
        machine_.SetOutput(output::kDegasserPower, IntParm("InkSupply.VacuumType"));
        return true;
    }
    if (!IsLegacyModel(model)) {
        const double gap = ZRFparm::ById(parm::kMediaHeadHeight).Value();
        const double rz = parm::Value("Motion.CarriageHeight.EncoderResolution");
        const int32_t offset = IntParm("Motion.CarriageHeight.Offset");
        if (model == model::kVqkEvo)
            machine_.Command(kCommandWait + CMD_Z_POSITION, {Counts(gap + 0.5, rz) + offset, 0, 0});
        machine_.Command(kCommandWait + CMD_Z_POSITION, {Counts(gap, rz) + offset, 0, 0});
    }
    if (machine_.Command(kCommandWait + CMD_X_POSITION, {savedX_, 0, JogSpeed(), 0, 0, 0}) == 0) return false;
    machine_.SuspendPrinting(0);
    return true;
}

void HeadsCleaning::OpenInlets() {
    const int value = machine_.PmuTestMode() ? 0 : 1;
    for (int c = 0; c < Colours(); ++c)
        if (machine_.ChannelEnabled(c) && ColourParm("InkSupply.Color%d.DisableInkLoading", c + 1) == 0)
            machine_.SetOutput(output::kInletValve + c, value);
}

void HeadsCleaning::CloseValves() {
    machine_.ApplyChannelSettings();
    machine_.SetOutput(output::kWiperWater, 0);
    for (int c = 0; c < Colours(); ++c) machine_.SetOutput(output::kCappingPump + c, 0);
    machine_.SetCleaningActive(false);
}

// --- Pressure restore ---

void HeadsCleaning::StartRestore(Phase phase) {
    // The old thread must be gone before abort_ is cleared, or it would run on; assigning to a
    // joinable std::thread would also end the process.
    JoinRestore();
    abort_.store(false);
    restoreDone_.reset();
    phase_ = phase;
    restore_ = std::thread([this, phase] {
        restoreExit_.store(RestorePressure(phase));
        restoreDone_.set();
    });
}

void HeadsCleaning::JoinRestore() {
    if (restore_.joinable()) restore_.join();
}

int HeadsCleaning::StopRestore(bool failed) {
    abort_.store(failed);
    if (!restore_.joinable()) return 0;
    // Within the restore's own bound (its inlet phase gives up after 180 polls of a second), so this
    // wait ends on the thread's end.
    if (!failed && !restoreDone_.wait(std::chrono::milliseconds(kRestoreWaitMs))) {
        LogPrintf(GetLog(), controlSource_, "Restore ink pressure timeout %d expired", kRestoreWaitMs);
        abort_.store(true);
    }
    JoinRestore();
    const int exit = restoreExit_.load();
    // Exit 4 covers both a finished and an aborted restore; 5 means that the inlet phase ran out
    // of polls. Only a 5 in a cycle that otherwise went well raises the error.
    if (!failed && exit == 5) machine_.RaiseError(kRestoreTimeoutError);
    return exit;
}

bool HeadsCleaning::RestoreSleep(int milliseconds) {
    // Cut into slices so that abort_ is seen within about 100 ms: 250 ms is slept as 100, 100 and
    // 50.
    for (int slept = 0; slept < milliseconds; slept += kZPoll) {
        if (abort_.load()) return false;
        machine_.Sleep(std::min(kZPoll, milliseconds - slept));
    }
    return !abort_.load();
}

bool HeadsCleaning::TankBelowAtmosphere() const {
    // Whole-number division comes first: -2099 gives -20 and ends the wait, -2100 gives -21 and
    // goes on.
    return machine_.TankPressure() / 100 < -20;
}

bool HeadsCleaning::TankAboveMeniscus() const {
    return ColourParm("InkSupply.Color%d.TargetMeniscus", 1) - 1 > machine_.TankPressure() / 100;
}

// Polls every 250 ms while the condition holds; false (with `aborted`) when the restore was told to stop.
bool HeadsCleaning::WaitWhile(bool (HeadsCleaning::*condition)() const, bool* aborted) {
    // The condition is looked at before abort_, so a pressure that has just come right counts as
    // reached. There is no time limit of its own; StopRestore sets abort_ when the whole restore
    // takes too long.
    while ((this->*condition)()) {
        if (abort_.load()) {
            *aborted = true;
            return false;
        }
        machine_.Sleep(kPressurePoll);
    }
    return true;
}

int HeadsCleaning::RestorePressure(Phase start) {
    const int l = Load2Tank();
    const int model = machine_.Model();
    const bool single = machine_.SingleValveSupply();
    const auto stopped = [this] {
        phase_ = kDone;
        return 4;
    };
    // Pressure models hold the valve setting until the tank pressure ends the condition; the
    // others hold it for a fixed time, in the atmospheric phase 15 seconds with a single-valve
    // supply and 3 without.
    const auto step = [&](const Setting& setting, bool (HeadsCleaning::*condition)() const, int singleMs,
                          int otherMs, const char* name) {
        SetChannelOutputs(selected_, setting);
        if (l == 0) LogPrintf(GetLog(), controlSource_, "%s: load_2tank_during_purge enabled", name);
        bool aborted = false;
        if (PressureModel(model)) return WaitWhile(condition, &aborted);
        return RestoreSleep(single ? singleMs : otherMs);
    };
    if (start != kAtmospheric && start != kNegative) return stopped();
    if (start == kAtmospheric) {
        if (!step({0, 0, 0, 0, 1, l, 0}, &HeadsCleaning::TankBelowAtmosphere, 15000, 3000,
                  "RESTORE_PRESSURE_ATMOSPHERIC"))
            return stopped();
        phase_ = kNegative;
        LogPrintf(GetLog(), controlSource_, "RESTORE_PRESSURE_ATMOSPHERIC: OK");
    }
    if (!step({0, 0, 0, 1, 0, l, 0}, &HeadsCleaning::TankAboveMeniscus, 7000, 2000,
              "RESTORE_PRESSURE_NEGATIVE"))
        return stopped();
    phase_ = kOpenInlet;
    LogPrintf(GetLog(), controlSource_, "RESTORE_PRESSURE_NEGATIVE: OK");
    // When set, no inlet is opened by this thread, and OpenInlets opens them after it has ended.
    const bool openAll = IntParm("InkSupply.Cleaning.OpenAllVIAfterWiping") != 0;
    const int colours = Colours();
    int i = 0;
    // One look a second at the next channel: a channel still unwiped holds back those after it,
    // since inlets open in channel order. Eight wiped channels take about 8 seconds; the 180 polls
    // bound the phase at about 3 minutes.
    for (int poll = 0; poll < kInletPolls; ++poll) {
        if (i >= colours || abort_.load()) return stopped();
        if (done_[static_cast<size_t>(i)].load()) {
            // A channel that was not cleaned was never closed by the cycle: it is passed over.
            if (!openAll && Bit(selected_, i))
                machine_.SetOutput(output::kInletValve + i, machine_.ChannelEnabled(i) ? 1 : 0);
            ++i;
        }
        machine_.Sleep(1000);
    }
    return 5;
}
