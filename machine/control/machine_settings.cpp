/*
 * Carries stored parameters into the plotter model, the drive units and the outputs, and reads the
 * state of the ink channels and heads back for display and alarms. ApplyMotionSettings and
 * ApplyChannelSettings share settingsMutex_, and the channel part derives one supply mask from
 * which valves and loading outputs follow. UpdateHeadsStatus fills the channel reports, and
 * UpdateHeadsAlarms judges those stored reports, so it needs a status update before it. The
 * calibration and the dual encoder check drive the carriage with waiting commands, uncover the
 * heads first and park again at the end.
 */
#include "machine/control/machine_settings.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/control/error_sink.h"
#include "machine/control/machine_control.h"
#include "machine/model/io_ids.h"
#include "machine/model/plotter.h"
#include "machine/parms/machine_parameters.h"

namespace {

// Parameters of the settings, by id.
constexpr int32_t kExtractionCompensation = 56;
constexpr int32_t kDryerPower = 59;
constexpr int32_t kDryerTemperature = 61;
constexpr int32_t kBeltHeaterPower = 64;
constexpr int32_t kIrPower = 86;
constexpr int32_t kHeadPortMap = 312;  // + colour + 8 * row: controller * 10 + head, 0 for none
constexpr int32_t kCarriageAcceleration = 936;
constexpr int32_t kCarriageDeceleration = 937;
constexpr int32_t kCarriageForwardReset = 934;
constexpr int32_t kCarriageReverseReset = 935;
constexpr int32_t kCarriageApproach = 941;
constexpr int32_t kCarriageMinThreshold = 942;
constexpr int32_t kMaintenancePosition = 950;
constexpr int32_t kCarriageMinLimit = 951;
constexpr int32_t kCarriageMaxLimit = 952;
constexpr int32_t kBeltAcceleration = 970;
constexpr int32_t kBeltDeceleration = 971;
constexpr int32_t kBeltApproach = 974;
constexpr int32_t kBeltMinThreshold = 975;
constexpr int32_t kBeltSlowTorque = 976;
constexpr int32_t kBeltFastTorque = 977;
constexpr int32_t kKExtraction = 978;
constexpr int32_t kHeatersTimeout = 979;
constexpr int32_t kPressureRollTimeout = 982;
constexpr int32_t kMaxTempWarning = 1105;
constexpr int32_t kPressureOffset = 1180;  // + channel
constexpr int32_t kTargetTemperature = 1188;
constexpr int32_t kNegativeMin = 1257, kNegativeMax = 1259, kPositiveMin = 1260, kPositiveMax = 1262;

// Machine control's output channels.

constexpr double kRampScale = 100000;
constexpr double kZWindowMillimetres = 0.3;
constexpr int kFullPower = 100;
constexpr int kExtractionOn = 1000;
constexpr int32_t kRecirculationDischarge = 34;
// ReadChannelStatuses rewrites both flags in one step; a fault suppresses the warning flag, so the
// two are not set together there.
constexpr uint32_t kFlagSupplyFault = 1u << 20;
constexpr uint32_t kFlagSupplyWarning = 1u << 21;
constexpr int kDeciDegree = 10;

// Alarm bits of a channel.
constexpr uint32_t kAlarmLowPressure = 1u << 0;
constexpr uint32_t kAlarmHighPressure = 1u << 1;
constexpr uint32_t kAlarmStatus = 1u << 2;
constexpr uint32_t kAlarmCold = 1u << 3;
constexpr uint32_t kAlarmHot = 1u << 4;
constexpr uint32_t kAlarmBelowTarget = 1u << 7;
// Both limits are exclusive: a pressure of exactly -30 or 10 raises no alarm.
constexpr float kLowPressure = -30, kHighPressure = 10;
constexpr double kBelowTargetMargin = 2;

// Environment samples.
constexpr int64_t kSamplePeriod = 900;  // seconds
constexpr int32_t kMinTemperature = 6, kMinHumidity = 11;
constexpr int32_t kSimulatedTemperature = 23, kSimulatedHumidity = 55;
constexpr float kSimulatedPressure = -5;

// Calibration.
constexpr int kHeadDpi = 600;
constexpr double kSpeedTolerance = 0.005;
// Both the first speed tried and the first step size of the search. The step is halved before use,
// so the tried speeds stay between 1 and 511.
constexpr int32_t kTrialSpeed = 256;
constexpr const char* kCalibratedSpeeds[][2] = {
    {"Motion.Carriage.CalibratedSpeed1Forward", "Motion.Carriage.CalibratedSpeed1Reverse"},
    {"Motion.Carriage.CalibratedSpeed2Forward", "Motion.Carriage.CalibratedSpeed2Reverse"},
    {"Motion.Carriage.CalibratedSpeed3Forward", "Motion.Carriage.CalibratedSpeed3Reverse"}};

// Dual encoder check.
constexpr double kCheckStart = 400;  // millimetres
constexpr double kCheckStep = 0.5;
constexpr int kCheckSpeedPercent = 2;
constexpr int32_t kCheckRamp = 1000;
constexpr int kCheckPause = 1000;  // ms
constexpr int32_t kEncoderMonitorOn = 25;

// The channel is a shift count and must lie between 0 and 31.
bool Bit(uint32_t mask, int channel) {
    return (mask & (1u << channel)) != 0;
}

// 100000 / ramp, or the previous value for a ramp of 0.
int32_t Ramp(int32_t rampId, int32_t previous) {
    // A parameter of 500 gives 200. Keeping the previous value for 0 avoids a division by zero and
    // leaves the axis with the ramp it had.
    const double ramp = parm::Value(rampId);
    return ramp != 0 ? static_cast<int32_t>(kRampScale / ramp) : previous;
}

bool Disabled(int channel) {
    return parm::Int(parm::kDisableInkLoading + channel) != 0;
}

int32_t Target(int channel) {
    return parm::Int(parm::kTargetMeniscus + channel);
}

}  // namespace

// The last states start at -1, meaning not yet read. Only a change from 0 to 1 posts a panel
// command, so a warning or fault already present at the first reading posts none.
MachineSettings::MachineSettings(MachineControl& control) : control_(control), plotter_(control.Plotter()) {
    lastWarning_.fill(-1);
    lastFault_.fill(-1);
}

// The peer's answer decides when there is one; otherwise the channels below the number of colours
// count as installed.
bool MachineSettings::Installed(int channel) const {
    if (control_.peers.channelInstalled) return control_.peers.channelInstalled(channel);
    return channel < parm::Int(parm::kNumberOfColors);
}

// ---- Motion settings ----

void MachineSettings::ApplyMotionSettings(bool send) {
    if (plotter_.legacyMotionDrv != nullptr) ApplyLegacyMotion();
    ApplyAxes();
    InkSupplyRecord& ink = plotter_.inkSupply;
    ink.negativeMin = parm::Int(kNegativeMin);
    ink.negativeMax = parm::Int(kNegativeMax);
    ink.positiveMin = parm::Int(kPositiveMin);
    ink.positiveMax = parm::Int(kPositiveMax);

    // On the automation thread (an output switched by an error reaction) the rest waits for no one: it is
    // left out while another thread applies settings, which may itself wait for the automation cycle.
    std::unique_lock lock(settingsMutex_, std::defer_lock);
    if (!OnAutomationThread())
        lock.lock();
    else if (!lock.try_lock())
        return;
    // Legacy models get a window of 0; the others get 0.3 mm converted to Z counts.
    plotter_.zAxis.positionWindow = !IsLegacyModel(plotter_.modelId) ? ZCounts(kZWindowMillimetres) : 0;
    control_.Cycles().SetFoldSensorThresholds();
    ApplyUnitValues();
    const ControlOptions& options = control_.Options();
    // The unit hands its parameters to the automation cycle and waits for it, which that thread cannot.
    if (send && control_.MachineControlReady && !options.noCtrl && !options.noMotion &&
        plotter_.legacyMotionDrv != nullptr && !OnAutomationThread())
        plotter_.legacyMotionDrv->SendParameters();
}

// Needs a legacy motion unit, which the caller checks. It must run before ApplyAxes, which copies
// the carriage ramps computed here into the axis; in the other order the axis would keep the
// former ramps until the next call.
void MachineSettings::ApplyLegacyMotion() {
    ZRFdrv* unit = plotter_.legacyMotionDrv;
    XAxisRecord& x = plotter_.xAxis;
    x.acceleration = Ramp(kCarriageAcceleration, x.acceleration);
    x.deceleration = Ramp(kCarriageDeceleration, x.deceleration);
    const int32_t xAxis = plotter_.xAxisIndex, yAxis = plotter_.yAxisIndex;
    unit->SetConfig("Approach", xAxis, parm::Int(kCarriageApproach));
    unit->SetConfig("MinThreshold", xAxis, parm::Int(kCarriageMinThreshold));
    // The belt's ramps go straight into its axis, whose own values serve as the fallback for a
    // ramp parameter of 0.
    if (ZRFaxis* y = unit->Axis(yAxis)) {
        y->moveAcceleration = Ramp(kBeltAcceleration, y->moveAcceleration);
        y->moveDeceleration = Ramp(kBeltDeceleration, y->moveDeceleration);
        y->jogSpeed = parm::Int(parm::kBeltJogSpeed);
    }
    unit->SetConfig("Approach", yAxis, parm::Int(kBeltApproach));
    unit->SetConfig("MinThreshold", yAxis, parm::Int(kBeltMinThreshold));
    // The first element names the axis, the two torques follow; the order is part of the call.
    const int32_t keep[] = {yAxis, parm::Int(kBeltSlowTorque), parm::Int(kBeltFastTorque)};
    unit->SetConfigValues("KeepPosition", keep);
}

// An axis is skipped when its drive or the axis itself is absent. The homing speeds are written
// only with a legacy motion unit, so other drives keep theirs.
void MachineSettings::ApplyAxes() {
    if (ZRFaxis* x = plotter_.xAxisDrv != nullptr ? plotter_.xAxisDrv->Axis(plotter_.xAxisIndex) : nullptr) {
        x->jogSpeed = CarriageJogSpeed();
        if (plotter_.legacyMotionDrv != nullptr) {
            x->homeLowSpeed = parm::Int(kCarriageForwardReset);
            x->homeHighSpeed = parm::Int(kCarriageReverseReset);
        }
        x->lowerLimit = parm::Int(kCarriageMinLimit);
        x->upperLimit = parm::Int(kCarriageMaxLimit);
        // The ramps come from the model's record rather than from the parameters, because the
        // record already holds the converted values.
        x->moveAcceleration = plotter_.xAxis.acceleration.load();
        x->moveDeceleration = plotter_.xAxis.deceleration.load();
    }
    if (ZRFaxis* z = plotter_.zAxisDrv != nullptr ? plotter_.zAxisDrv->Axis(plotter_.zAxisIndex) : nullptr) {
        z->lowerLimit = parm::Int(parm::kHeightMinPulses);
        z->upperLimit = parm::Int(parm::kHeightMaxPulses);
    }
}

void MachineSettings::ApplyUnitValues() {
    UnitSettings& units = plotter_.unitSettings;
    units.irPower = parm::Int(kIrPower);
    units.heatersTimeout[0] = parm::Int(kHeatersTimeout);
    units.heatersTimeout[1] = parm::Int(kHeatersTimeout);
    units.fullPower = kFullPower;
    units.dryerPower = parm::Int(kDryerPower);
    units.dryerTemperature = parm::Int(kDryerTemperature);
    // The compensation is a percentage on top of the factor: a factor of 2 with a compensation of
    // 10 gives 2 * 110 / 100 = 2.2.
    units.extraction = parm::Value(kKExtraction) * (100 + parm::Value(kExtractionCompensation)) / 100;
    // Only a status of exactly 1 switches the extraction on; other values give 0.
    units.extractionPower = parm::Int(parm::kStatusExtraction) == 1 ? kExtractionOn : 0;
    units.pressureRollTimeout = parm::Int(kPressureRollTimeout);
    // The roll and the belt heater below are configured only for the models of this group.
    if (!model::kVqk20Config.Has(plotter_.modelId)) return;
    if (ZRFdrv* roll = plotter_.movingRollDrv) {
        // The unit takes the set point in tenths, so 80 is sent as 800. The set point goes out
        // before Run.
        roll->SetConfig("SetPoint", ZRFparm::Find("Status.PressureRollTemperatureSetpoint") * kDeciDegree, 0);
        roll->SetConfig("Run", 1, 0);
    }
    if (ZRFdrv* heater = plotter_.beltHeaterDrv) {
        heater->SetConfig("SetPoint", parm::Int(kBeltHeaterPower) * kDeciDegree, 0);
        heater->SetConfig("Run", parm::Int(parm::kStatusBeltHeater), 0);
    }
}

// ---- Channel settings ----

void MachineSettings::ApplyChannelSettings(bool send, bool applyOutputs) {
    std::lock_guard lock(settingsMutex_);
    InkSupplyRecord& ink = plotter_.inkSupply;
    plotter_.unitSettings.tempSensorRangeMax =
        static_cast<int>(ZRFparm::Find("InkSupply.TempSensorRangeMax"));
    // The clamp keeps the later loops over the colours inside the arrays of kChannels entries,
    // whatever the parameter holds.
    const int colours = std::clamp(parm::Int(parm::kNumberOfColors), 0, kChannels);
    const ChannelMask channels = SupplyMask(colours);
    for (int i = 0; i < kChannels; ++i)
        ink.meniscusSetPoints[static_cast<size_t>(i)] =
            static_cast<uint8_t>(channels.setPoints[static_cast<size_t>(i)]);
    ink.supplyMask = static_cast<uint16_t>(channels.mask);
    if (applyOutputs) ApplyChannelOutputs(channels);
    ApplyPumpPeriod();
    // Sending is left out on the automation thread, as ApplyMotionSettings does for the motion
    // unit.
    if (control_.MachineControlReady && !control_.Options().noCtrl && send &&
        plotter_.legacyInkDrv != nullptr && !OnAutomationThread())
        plotter_.legacyInkDrv->SendParameters();
    // Runs even without applyOutputs, and after ApplyChannelOutputs: for the channels below the
    // number of colours it writes the same loading-disabled outputs again, so their final state
    // follows the disable parameters and not the supply mask.
    ApplyLoadingOutputs(colours);
    for (int i = 0; i < kChannels; ++i)
        ink.heaterSetPoints[static_cast<size_t>(i)].SetValue(parm::Value(kTargetTemperature + i));
    if (plotter_.wiperDrv != nullptr)
        plotter_.wiperDrv->SetConfig("EncoderRoundUp", parm::Int(parm::kWiperDownPos), 0);
}

// The supply mask and the set points of the channels below the number of colours, by the pairing
// mode; the others stay 0.
MachineSettings::ChannelMask MachineSettings::SupplyMask(int colours) const {
    // Channels that the loops below do not reach keep a clear mask bit and a set point of 0.
    ChannelMask result;
    const auto set = [&](int i, bool supplied, int32_t setPoint) {
        if (supplied) result.mask |= 1u << i;
        result.setPoints[static_cast<size_t>(i)] = setPoint;
    };
    switch (plotter_.inkSupply.ChannelPairingMode.load()) {
        case 1:
            // Channels work in pairs of an even one and the next odd one. A last channel without a
            // partner is left at 0: with 5 colours the pairs are 0/1 and 2/3, and channel 4 gets
            // nothing.
            for (int even = 0; even + 1 < colours; even += 2) {
                const int odd = even + 1;
                const int32_t target = Target(even);
                // The even channel's target is also written to the odd channel's parameter, so
                // this calculation changes stored settings although the method is const.
                ZRFparm::ById(parm::kTargetMeniscus + odd).SetValue(static_cast<int>(target));
                const bool any = Installed(even) || Installed(odd);
                // One installed channel is enough for both to get the set point, and only
                // disabling both clears it. The mask bit, in contrast, depends on the channel's
                // own installation and the target.
                const bool bothDisabled = Disabled(even) && Disabled(odd);
                for (int i : {even, odd})
                    set(i, Installed(i) && target != 0, any && !bothDisabled ? target : 0);
            }
            break;
        case 2: {
            // Channel 0 gives the target for all colours and overwrites their parameters.
            const int32_t target = Target(0);
            for (int i = 0; i < colours; ++i) {
                ZRFparm::ById(parm::kTargetMeniscus + i).SetValue(static_cast<int>(target));
                set(i, Installed(i) && target != 0 && !Disabled(i), 0);
            }
            // Needs the finished mask, hence a second loop: as soon as one channel is supplied,
            // each colour gets the common target, also those not installed or disabled themselves.
            for (int i = 0; i < colours; ++i)
                result.setPoints[static_cast<size_t>(i)] = result.mask != 0 ? target : 0;
            break;
        }
        default:
            // Each channel stands alone. Disabling clears the set point but not the mask bit: an
            // installed channel with target 40 that is disabled keeps its bit and gets set point
            // 0.
            for (int i = 0; i < colours; ++i) {
                const bool installed = Installed(i);
                set(i, installed && Target(i) != 0, installed && !Disabled(i) ? Target(i) : 0);
            }
            break;
    }
    return result;
}

// PMU models get the loading outputs only; the other models also have their valve records set and
// their inlet valves switched.
void MachineSettings::ApplyChannelOutputs(const ChannelMask& channels) {
    const int model = plotter_.modelId;
    if (IsPmuModel(model)) {
        for (int i = 0; i < kChannels; ++i)
            control_.SetOutput(output::kLoadingDisabled + i, !Bit(channels.mask, i));
        return;
    }
    InkSupplyRecord& ink = plotter_.inkSupply;
    const bool colour9Disabled = parm::Int(parm::kColour9LoadingDisabled) != 0;
    for (size_t i = 0; i < kChannels; ++i) {
        // With the colour 9 parameter set, the vacuum valves act together: a mask of 5 opens all
        // of them instead of only channels 0 and 2.
        ink.vacuumValve[i] = colour9Disabled ? channels.mask != 0 : Bit(channels.mask, static_cast<int>(i));
        ink.pressureValve[i] = 0;
        ink.ventValve[i] = 0;
    }
    for (int i = 0; i < kChannels; ++i)
        control_.SetOutput(output::kLoadingDisabled + i, !Bit(channels.mask, i));
    OpenChannelValves();
}

// Derives the period from the strokes per minute, which depend on the model and the heads per
// colour.
void MachineSettings::ApplyPumpPeriod() {
    const int model = plotter_.modelId;
    const int heads = parm::Int(parm::kHeadsPerColor);
    int strokes = 60 * heads;  // pump strokes per minute
    if (model == model::kVq3) strokes = 15 * heads;
    // The tank count scales the strokes: none gives 60 per head, one gives 30, and two give 0,
    // which keeps the former period below.
    if (model::kHeadPairs.Has(model)) strokes = 30 * heads * (2 - parm::Int(parm::kNumberOfTanks));
    if (strokes <= 0) {
        // The atomic bit lets the message through once only, since the settings can be applied
        // again and again.
        if ((loggedDivisors_.fetch_or(1) & 1) == 0)
            LogPrintf(GetLog(), ControlLogSource(),
                      "Ink pump period: no pump strokes (%d), the period is kept", strokes);
        return;
    }
    // The integer division comes first, so the period is a multiple of 60000: 60 strokes give 16
    // and thus 960000, 120 give 8 and thus 480000.
    plotter_.inkSupply.pumpPeriod = (1000 / strokes) * 60 * 1000;
}

void MachineSettings::ApplyLoadingOutputs(int colours) {
    const bool tanks = parm::Int(parm::kNumberOfTanks) != 0;
    for (int i = 0; i < colours; ++i) {
        control_.SetOutput(output::kLoadingDisabled + i, Disabled(i));
        // With tanks a channel is paired with its mirror image, 0 with the last, 1 with the last
        // but one. The output goes off only when both of a pair are disabled.
        const bool on = tanks ? !(Disabled(i) && Disabled(kChannels - 1 - i)) : !Disabled(i);
        control_.SetOutput(output::kInkChannel + i, on);
    }
}

// Writes the inlet valve of each channel, so the ones that may not be open are closed in the same
// pass. The PMU test option keeps all of them closed.
void MachineSettings::OpenChannelValves() {
    const int colours = parm::Int(parm::kNumberOfColors);
    const bool testPmu = control_.Options().testPmu;
    for (int i = 0; i < kChannels; ++i)
        control_.SetOutput(output::kInletValve + i, i < colours && Installed(i) && !Disabled(i) && !testPmu);
}

// Returns only after a delay of one second following the last output, so the caller's next step
// does not come directly after the switching.
void MachineSettings::CloseChannelValves() {
    for (int i = 0; i < kChannels; ++i) control_.SetOutput(output::kInletValve + i, 0);
    control_.Executor().Delay(1000);
}

// ---- Channel statuses and alarms ----

bool MachineSettings::UpdateHeadsStatus() {
    // The lock keeps two updates from interleaving their writes to the reports and the last
    // states.
    const std::lock_guard lock(statusMutex_);
    ReadHeadTemperatures();
    // Without a controller, fixed values stand in for the channel and environment readings. The
    // pressure of -5 lies between the alarm limits, so it raises no pressure alarm. Head
    // temperatures are still read above.
    if (control_.Options().noCtrl) {
        for (ChannelReport& report : reports_) {
            report.status = kSupplyGood;
            report.pressure = kSimulatedPressure;
        }
        environment_[0] = kSimulatedTemperature;
        environment_[1] = kSimulatedHumidity;
        environmentValid_ = true;
        return true;
    }
    ReadChannelStatuses();
    ReadPressures();
    ReadEnvironment();
    return true;
}

void MachineSettings::ReadHeadTemperatures() {
    const ControlPeers& peers = control_.peers;
    if (!peers.headRows || !peers.headTemperature) return;
    const int colours = std::clamp(peers.headRows(), 0, kChannels);
    const int rows = std::clamp(parm::Int(parm::kHeadsPerColor), 0, kHeadsPerChannel);
    for (int c = 0; c < colours; ++c) {
        for (int r = 0; r < rows; ++r) {
            // Colour 2 in row 1 reads parameter 312 + 2 + 8 = 322; a value of 23 there means
            // controller 2, head 3. With no head assigned, the report keeps its former
            // temperature.
            const int port = parm::Int(kHeadPortMap + c + kChannels * r);
            if (port <= 0) continue;
            // The peer delivers hundredths of a degree: 3850 becomes 38.5.
            reports_[static_cast<size_t>(c)].headTemperatures[static_cast<size_t>(r)] =
                static_cast<float>(peers.headTemperature(port / 10, port % 10)) / 100.0f;
        }
    }
}

void MachineSettings::ReadChannelStatuses() {
    const InkSupplyRecord& ink = plotter_.inkSupply;
    bool anyFault = false, anyWarning = false;
    for (int i = 0; i < kChannels; ++i) {
        // A channel that is not installed keeps its former report and contributes to neither flag.
        if (!Installed(i)) continue;
        const size_t c = static_cast<size_t>(i);
        const bool fault = ink.supplyFault[c] != 0;
        const bool warning = ink.supplyWarning[c] != 0;
        reports_[c].status = fault ? kSupplyFault : warning ? kSupplyWarning : kSupplyGood;
        // The panel is told only when a state changes from 0 to 1 while the supply is ready, not
        // on each pass.
        if (ink.InkSupplyReady != 0) {
            if (warning && lastWarning_[c] == 0) ZRFapp::PostCommand(panel_code::kWarning, i);
            if (fault && lastFault_[c] == 0) ZRFapp::PostCommand(panel_code::kFault, i);
        }
        // Recorded even while the supply is not ready, so a fault that arose in that time is not
        // posted later when the supply becomes ready.
        lastWarning_[c] = warning ? 1 : 0;
        lastFault_[c] = fault ? 1 : 0;
        anyFault = anyFault || fault;
        anyWarning = anyWarning || warning;
    }
    // Must be read before the loop below rewrites the flag: it still holds the previous pass's
    // result, so the error is raised on a change and not repeated while the state lasts.
    const bool faultFlag = (control_.machineFlags.load() & kFlagSupplyFault) != 0;
    if (parm::Int(parm::kRecirculation) != 0 && anyFault != faultFlag && ZRFapp::Instance != nullptr)
        ZRFapp::Instance->RaiseError(kCarriageUnitError, kRecirculationDischarge);
    uint32_t flags = control_.machineFlags.load();
    uint32_t next;
    // Other threads may change other bits of machineFlags meanwhile. A failed exchange reloads
    // flags, and next is built anew from them, so those changes are not lost.
    do {
        next = flags & ~(kFlagSupplyFault | kFlagSupplyWarning);
        if (anyFault) next |= kFlagSupplyFault;
        if (!anyFault && anyWarning) next |= kFlagSupplyWarning;
    } while (!control_.machineFlags.compare_exchange_weak(flags, next));
}

void MachineSettings::ReadPressures() {
    const InkSupplyRecord& ink = plotter_.inkSupply;
    const double tanksHeight = parm::Value(parm::kInkTanksHeight);
    const int mode = ink.ChannelPairingMode;
    for (int i = 0; i < kChannels; ++i) {
        double pressure = 0;
        // This hardware has a single feedback for all channels, in hundredths and with the
        // opposite sign: 500 counts as -5 before the tank height is added.
        if (ink.hardwareType == 9) {
            pressure = -(ink.meniscusFeedback.Value() / 100) + tanksHeight;
        } else {
            // Paired channels share the sensor of the even one, so channel 5 reads channel 4; in
            // mode 2 all read channel 0. The offset is taken from the same source, as it belongs
            // to the sensor.
            const int source = mode == 1 ? i & ~1 : mode == 2 ? 0 : i;
            pressure = ink.pressureReadings[static_cast<size_t>(source)] -
                       parm::Value(kPressureOffset + source) + tanksHeight;
        }
        reports_[static_cast<size_t>(i)].pressure = static_cast<float>(pressure);
    }
}

void MachineSettings::ReadEnvironment() {
    const int32_t first = static_cast<int32_t>(plotter_.carriageAnalogIn[0].Value());
    const int32_t second = static_cast<int32_t>(plotter_.carriageAnalogIn[1].Value());
    environment_[0] = first;
    environment_[1] = second;
    // Readings below either minimum count as invalid. They are still stored and passed to the
    // peer, but no sample is saved from them.
    const bool valid = first >= kMinTemperature && second >= kMinHumidity;
    environmentValid_ = valid;
    if (control_.peers.environmentReadings) control_.peers.environmentReadings(first, second);
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            control_.Executor().Clock().wallNow().time_since_epoch())
                            .count();
    if (!valid || now < nextEnvironmentSample_) return;
    // Rounds down to a multiple of 900 seconds, so samples stay on fixed quarter-hour marks: at
    // 2000 the mark is 1800 and the next sample is due from 2700.
    const int64_t mark = now / kSamplePeriod * kSamplePeriod;
    if (control_.peers.saveEnvLog) control_.peers.saveEnvLog(static_cast<int32_t>(mark));
    nextEnvironmentSample_ = mark + kSamplePeriod;
}

void MachineSettings::UpdateHeadsAlarms() {
    for (int i = 0; i < kChannels; ++i)
        if (Installed(i)) reports_[static_cast<size_t>(i)].alarms = ChannelAlarms(i);
    SetSignalLamp();
}

// Starts from the channel's present alarms and changes only the bits it can judge now; a bit not
// touched keeps its state.
uint32_t MachineSettings::ChannelAlarms(int channel) const {
    const ChannelReport& report = reports_[static_cast<size_t>(channel)];
    uint32_t alarms = report.alarms.load();
    const auto put = [&alarms](uint32_t bit, bool on) { alarms = on ? alarms | bit : alarms & ~bit; };
    put(kAlarmStatus, report.status < kSupplyGood);
    // Pressure is judged only while the channel's valve value is set. Otherwise both pressure bits
    // stay as they were.
    if (plotter_.inkSupply.channelValve[static_cast<size_t>(channel)] != 0) {
        put(kAlarmLowPressure, report.pressure < kLowPressure);
        put(kAlarmHighPressure, report.pressure > kHighPressure);
    }
    const bool headsState = control_.peers.headsRunning && control_.peers.headsRunning();
    const int rows = std::clamp(parm::Int(parm::kHeadsPerColor), 0, kHeadsPerChannel);
    const double maxTemperature = parm::Value(kMaxTempWarning);
    // With a target of 40 the limit is 38; a head at exactly 38 is not yet below it.
    const double target = parm::Value(kTargetTemperature + channel) - kBelowTargetMargin;
    bool hot = false, cold = false;
    // A single head out of range is enough to raise the alarm for its channel.
    for (int r = 0; r < rows; ++r) {
        const float t = report.headTemperatures[static_cast<size_t>(r)];
        hot = hot || t > maxTemperature;
        cold = cold || t < target;
    }
    put(kAlarmHot, headsState && hot);
    // Heads below target matter only while a job is active and the heads run; otherwise the bits
    // are cleared, so a machine at rest shows no cold alarm.
    if (control_.JobState() != JOB_IDLE && headsState) {
        put(kAlarmBelowTarget, cold);
    } else {
        put(kAlarmCold, false);
        put(kAlarmBelowTarget, false);
    }
    return alarms;
}

// A fault gives red, a warning without a fault yellow. With no channel installed the red lamp is
// lit but the beeper stays silent.
void MachineSettings::SetSignalLamp() {
    int installed = 0;
    bool allGood = true, anyWarning = false;
    for (int i = 0; i < kChannels; ++i) {
        if (!Installed(i)) continue;
        ++installed;
        const uint8_t status = reports_[static_cast<size_t>(i)].status;
        allGood = allGood && status != kSupplyFault;
        anyWarning = anyWarning || status == kSupplyWarning;
    }
    const bool any = installed > 0;
    control_.SetOutput(output::kLampRed, !allGood || !any);
    control_.SetOutput(output::kLampYellow, allGood && anyWarning && any);
    control_.SetOutput(output::kBeeper, any && (!allGood || anyWarning));
    control_.SetOutput(output::kBeeperOffTime, 1000);
    // The tone length tells the states apart: 5000 for a warning, 1000 for a fault.
    control_.SetOutput(output::kBeeperOnTime, allGood && any ? 5000 : 1000);
}

// ---- Carriage speed calibration ----

bool MachineSettings::MoveCarriage(int32_t position, int32_t speed, int32_t acceleration,
                                   int32_t deceleration) {
    // The waiting form of the command returns 0 on failure, which becomes false here.
    return control_.Executor().Command(kCommandWait + CMD_X_POSITION,
                                       {position, 0, speed, acceleration, deceleration}) != 0;
}

// The capping command stands first in the condition so that it runs even after a failed move; the
// other way round, a failed move would skip it.
bool MachineSettings::ParkCarriage() {
    const bool parked = MoveCarriage(parm::Int(parm::kCappingPosition), CarriageJogSpeed());
    return control_.Executor().Command(kCommandWait + CMD_SET_CAPPING, {1}) != 0 && parked;
}

// Nothing is moved when the heads cannot be uncovered. After that the carriage is parked whatever
// the steps return, and a failed step ends the series before the next one starts.
bool MachineSettings::CalibrateCarriageSpeed() {
    if (control_.Executor().Command(kCommandWait + CMD_SET_CAPPING, {0}) == 0) return false;
    bool calibrated = true;
    for (int step = 0; step < kSpeedSteps; ++step) {
        if (!calibrated) {
            LogPrintf(GetLog(), ControlLogSource(), "CTRL_CalibrateCarriageSpeed aborted (%d)", step);
            break;
        }
        calibrated = CalibrateStep(step);
    }
    // A calibration that did not end reports failure even when the carriage is parked again.
    return ParkCarriage() && calibrated;
}

// Searches the speed setting for one target in both directions by halving the step after each
// measurement.
bool MachineSettings::CalibrateStep(int step) {
    const double resolution = parm::Value(parm::kCarriageResolution);
    // At a resolution of 600 the steps aim at 20000, 30000 and 40000, and the tolerance for the
    // first is 100.
    const int32_t target = static_cast<int32_t>((20000 + 10000 * step) * resolution / kHeadDpi);
    const int32_t tolerance = static_cast<int32_t>(target * kSpeedTolerance);
    struct Direction {
        int32_t position;
        int32_t speed = kTrialSpeed;
        int32_t size = kTrialSpeed;
        bool done = false;
    };
    // The forward direction ends at the maintenance position and the reverse one at the capping
    // position, so alternating them gives each run the full way between the two.
    Direction directions[2] = {{parm::Int(kMaintenancePosition)}, {parm::Int(parm::kCappingPosition)}};
    auto& states = calibration_[static_cast<size_t>(step)];
    states[0] = kCalibrationRunning;
    states[1] = kCalibrationRunning;
    while (!directions[0].done || !directions[1].done) {
        for (int reverse = 0; reverse < 2; ++reverse) {
            Direction& d = directions[reverse];
            // A direction that is already done still moves, because the carriage has to come back
            // before the other direction can be measured again.
            if (!MoveCarriage(d.position, d.speed)) return false;
            if (d.done) continue;
            const int32_t measured = static_cast<int32_t>(control_.GetStatus(status::kCarriageSpeed));
            const int32_t delta = measured - target;
            if (std::abs(delta) < tolerance) {
                d.done = true;
            } else {
                // From 256 the first correction is 128, giving 384 when too slow or 128 when too
                // fast, then 64, 32 and so on. At the ninth measurement the step reaches 0 and the
                // search ends with the speed reached, so the loop is bounded.
                d.size /= 2;
                d.speed += measured > target ? -d.size : d.size;
                d.done = d.size == 0;
            }
            if (!d.done) continue;
            // The check for 0 protects the division. At a resolution of 600 a measured 20000 is
            // logged as 0.847.
            if (reverse != 0)
                LogPrintf(GetLog(), ControlLogSource(), "REV_OK[%d]: %d=%.3f (%d delta=%d)", step, d.speed,
                          resolution != 0 ? measured * 25.4 / resolution / 1000 : 0.0, measured, delta);
            ZRFparm::Find(kCalibratedSpeeds[step][reverse]).SetValue(d.speed);
            states[static_cast<size_t>(reverse)] = kCalibrationDone;
        }
    }
    return true;
}

// ---- Dual encoder check ----

bool MachineSettings::CheckDualXEncoders() {
    // Set before the first move; clearing it from elsewhere ends the check at the next position.
    dualEncoderRun = true;
    if (control_.Executor().Command(kCommandWait + CMD_SET_CAPPING, {0}) == 0) return false;
    // Truncating replaces the results of an earlier run.
    std::ofstream file(kDualEncoderFile, std::ios::trunc);
    if (!file) {
        LogPrintf(GetLog(), ControlLogSource(), "CTRL_CheckDualXEncoders: \"%s\" cannot be created",
                  kDualEncoderFile);
        // The heads are already uncovered here, so the carriage must be parked before giving up.
        ParkCarriage();
        return false;
    }
    const ControlPeers& peers = control_.peers;
    control_.SetOutput(output::kXPower, 1);
    if (peers.setEncoderMonitor) peers.setEncoderMonitor(kEncoderMonitorOn);
    const int32_t speed = kCheckSpeedPercent * parm::Int(parm::kCarriageMaxSpeedRange) / 100;
    const double width = parm::Value(parm::kPrintingWidth);
    bool moved = true;
    // Each position is computed from k instead of adding up steps, so rounding does not
    // accumulate. A width of 1000 gives 1200 positions, from 400 to 999.5; a width of 400 or less
    // gives none.
    for (int k = 0; kCheckStart + k * kCheckStep < width; ++k) {
        if (!MoveCarriage(XCounts(kCheckStart + k * kCheckStep), speed, kCheckRamp, kCheckRamp)) {
            moved = false;
            break;
        }
        // A stop leaves moved true, so an ended check can still return true.
        if (!dualEncoderRun) break;  // stopped by its page
        control_.Executor().Delay(kCheckPause);
        const auto encoder = [&peers](int index) { return peers.headEncoder ? peers.headEncoder(index) : 0; };
        // One line for each position: the X encoder and two head encoders, 0 where no peer
        // supplies them. Flushing at once keeps the lines already measured if the run is cut
        // short.
        file << control_.GetStatus(status::kXEncoder) << ',' << encoder(0) << ',' << encoder(5) << '\n'
             << std::flush;
    }
    // Reached after a failed move as well, so the monitor is switched off on each way out of the
    // loop.
    if (peers.setEncoderMonitor) peers.setEncoderMonitor(0);
    // Parking needs the carriage to move and therefore comes before the X power output is switched
    // off.
    const bool parked = ParkCarriage();
    control_.SetOutput(output::kXPower, 0);
    return moved && parked && file.good();
}
