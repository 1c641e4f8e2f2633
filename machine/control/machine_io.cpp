// Outputs and statuses of the machine by number.
#include <chrono>
#include <cstdlib>

#include "frameworklib/parms/zrf_parm.h"
#include "machine/control/machine_control.h"
#include "machine/model/io_ids.h"
#include "machine/model/model_sets.h"
#include "machine/parms/machine_parameters.h"

namespace {

// A switch-on request for the wiper water is ignored until more than this time has passed since
// the stored change, unless its value is 2.
constexpr int64_t kWaterChangePeriod = 86400;  // seconds
// SetHeadsPower waits this long between telling the heads' controllers and dropping the power
// request.
constexpr std::chrono::milliseconds kHeadsPowerOffPause{2500};

// A channel block of eight outputs or statuses: the channel of `id`, or -1 outside [first, first + 8).
int ChannelOf(int id, int first) {
    // The result can be used directly as an array index once it is checked for >= 0. With first =
    // 40, id 47 gives 7 and id 48 gives -1.
    return id >= first && id < first + MachineControl::kChannels ? id - first : -1;
}

// The valve channels address channel 0 alone while the colour-9 loading is disabled.
int ValveChannel(int channel) {
    // SetChannelOutput and ChannelStatus both map through here, so a status read finds the byte
    // that the matching output wrote. Changing the mapping in one place only would break that
    // pairing.
    return parm::Int(parm::kColour9LoadingDisabled) != 0 ? 0 : channel;
}

// Keeps the low eight bits only: 255 stays 255, 256 becomes 0 and -1 becomes 255.
uint8_t AsByte(int value) {
    return static_cast<uint8_t>(value);
}

int64_t Bit(bool on) {
    return on ? 1 : 0;
}

// The axis record of a drive, or null when there is none.
const ZRFaxis* AxisOf(ZRFdrv* drive, int axis) {
    // The drive may itself return null for an axis, so callers test the record and not just the
    // drive.
    return drive != nullptr ? drive->Axis(axis) : nullptr;
}

// A status byte of a drive's axis; a missing drive reads `missing`.
int64_t AxisBit(ZRFdrv* drive, int axis, AxisStatus status, int64_t missing) {
    // The caller picks the value for a missing drive. X, Y and Z read as ready and X and Z as
    // homed without a drive, so nothing waits for an axis the machine lacks, while the wiper,
    // winders and pressure roll read 0.
    const ZRFaxis* record = AxisOf(drive, axis);
    return record != nullptr ? Bit(record->status[status] != 0) : missing;
}

int64_t AxisPosition(ZRFdrv* drive) {
    // Reads axis 0 only. A missing drive gives 0, which a caller cannot tell from a real position
    // of 0.
    const ZRFaxis* record = AxisOf(drive, 0);
    return record != nullptr ? record->actualPosition.load() : 0;
}

// An input that the model does not have reads 0, whatever its record holds.
int64_t ModelBit(bool inModel, const ZRFdi& input) {
    return inModel ? Bit(input) : 0;
}

}  // namespace

// The number is tried against the channel blocks, then the axis outputs, then the capping pumps
// and last the single outputs; the first match ends the search and an unknown number is ignored.
// Most cases only store the value in the shared machine object, so returning from here does not
// mean that the hardware has switched.
void MachineControl::SetOutput(int channel, int value) {
    if (SetChannelOutput(channel, value) || SetAxisOutput(channel, value)) return;
    PLOTTER& p = plotter_;
    RequestBlock& r = p.requests;
    const uint8_t byte = AsByte(value);
    if (const int i = ChannelOf(channel, output::kCappingPump); i >= 0) {
        p.legacy.cappingPumps[static_cast<size_t>(i)] = byte;
        return;
    }
    switch (channel) {
        case output::kEmergency:
            p.haltInput = byte;
            break;
        case output::kPrintingOn:
            p.printingOn = value != 0;
            break;
        case output::kWiperWater:
            SetWiperWater(value);
            break;
        case output::kLegacyRequest8:
            p.legacy.motionRequests[8] = byte;
            break;
        case output::kCoversOpen:
            p.haltCommand = byte;
            break;
        case output::kHeadsPower:
            SetHeadsPower(value);
            break;
        case output::kVacuum:
            r.vacuum = byte;
            break;
        case output::kWidener:
            r.widener = byte;
            break;
        case output::kExtraction:
            r.extraction = byte;
            break;
        case output::kDryer:
            r.dryer = byte;
            break;
        case output::kBeltHeater:
            r.beltHeater = byte;
            break;
        case output::kIrLamps:
            r.irLamps = byte;
            break;
        case output::kLampRed:
            r.signalLamp[RequestBlock::kRedLamp] = byte;
            break;
        case output::kLampYellow:
            r.signalLamp[RequestBlock::kYellowLamp] = byte;
            break;
        case output::kLamp:
            // The value is tripled before it is cut to a byte, so 1 is stored as 3 and 0 stays 0.
            r.signalLamp[RequestBlock::kMediaFeedLamp] = AsByte(3 * value);
            break;
        case output::kBeeper:
            r.signalLamp[RequestBlock::kBeeperEnable] = byte;
            break;
        case output::kBeeperOffTime:
            // The beeper times keep the full integer; only the switching requests are cut to a
            // byte.
            r.lampTiming[RequestBlock::kBeeperOffTime] = value;
            break;
        case output::kBeeperOnTime:
            r.lampTiming[RequestBlock::kBeeperOnTime] = value;
            break;
        case output::kDegasserPower:
            // Normalised to 0 or 1, so that a caller may pass any non-zero type number to switch
            // it on.
            r.vacuumType = Bit(value != 0);
            break;
        default:
            break;
    }
}

// True means that the number belongs to an axis, not that something was switched: a reset for a
// missing drive also returns true and so keeps SetOutput from searching further.
bool MachineControl::SetAxisOutput(int channel, int value) {
    PLOTTER& p = plotter_;
    const uint8_t byte = AsByte(value);
    switch (channel) {
        case output::kErrorReset:
            if (p.legacyMotionDrv == nullptr) break;
            // The reset is a pulse: the request stands for the delay and is then withdrawn, and
            // the caller is held for that time. The value passed in plays no part.
            p.legacy.resetRequest = 1;
            executor_.Delay(500);
            p.legacy.resetRequest = 0;
            break;
        case output::kYFaultReset:
            if (p.yAxisDrv != nullptr) p.yAxisDrv->ResetFault(p.yAxisIndex);
            break;
        case output::kYPower:
            p.yAxis.power = byte;
            // Switching the power off also withdraws the second command, but switching it on
            // leaves that command as it was. The belt enable below sets both together.
            if (value == 0) p.yAxis.secondCommand = 0;
            break;
        case output::kBeltEnable:
            // The motion settings are applied before the power and the second command change, and
            // this happens on switching off as well.
            ApplyMotionSettings(true);
            p.yAxis.power = byte;
            p.yAxis.secondCommand = byte;
            break;
        case output::kZFaultReset:
            if (p.zAxisDrv != nullptr) p.zAxisDrv->ResetFault(p.zAxisIndex);
            break;
        case output::kZPower:
            p.zAxis.power = byte;
            break;
        case output::kZBrakeRelease:
            // The brake request is separate from the Z power, so either can be set without the
            // other.
            p.zAxis.UnlockBrake = byte;
            break;
        case output::kXFaultReset:
            if (p.xAxisDrv != nullptr) p.xAxisDrv->ResetFault(p.xAxisIndex);
            break;
        case output::kXPower:
            // Same rule as for Y: power off clears the second command, power on does not set it;
            // the carriage enable drives both.
            p.xAxis.power = byte;
            if (value == 0) p.xAxis.secondCommand = 0;
            break;
        case output::kCarriageEnable:
            p.xAxis.power = byte;
            p.xAxis.secondCommand = byte;
            break;
        default:
            return false;
    }
    return true;
}

// Handles the outputs that come in blocks of one number per ink channel. False tells SetOutput
// that the number lies in none of the blocks.
bool MachineControl::SetChannelOutput(int channel, int value) {
    InkSupplyRecord& ink = plotter_.inkSupply;
    const uint8_t byte = AsByte(value);
    const bool on = value != 0;
    if (int i = ChannelOf(channel, output::kOutletValve); i >= 0) {
        const int model = plotter_.modelId;
        // On these models any outlet number works the valves of all colours together and the
        // channel in the number is ignored. With 4 colours, channels 0 to 3 are written and 4 to 7
        // keep their state; more than 8 colours still stop at channel 7.
        if (model::kCommonOutletValve.Has(model)) {
            const int colours = parm::Int(parm::kNumberOfColors);
            for (int k = 0; k < kChannels && k < colours; ++k)
                ink.channelValve2[static_cast<size_t>(k)] = byte;
        } else {
            ink.channelValve2[static_cast<size_t>(i)] = byte;
        }
        return true;
    }
    // The three valves of a channel exclude each other: opening one closes the other two.
    struct Valve {
        int first;
        Bytes<kChannels> InkSupplyRecord::*valve;
        Bytes<kChannels> InkSupplyRecord::*other1;
        Bytes<kChannels> InkSupplyRecord::*other2;
    };
    // Each row gives the first number of a valve block, the valve it works and the two valves it
    // excludes. A new row needs all three members, since the loop below closes exactly the two
    // named here.
    const Valve valves[] = {
        {output::kPressureValve, &InkSupplyRecord::pressureValve, &InkSupplyRecord::vacuumValve,
         &InkSupplyRecord::ventValve},
        {output::kVacuumValve, &InkSupplyRecord::vacuumValve, &InkSupplyRecord::pressureValve,
         &InkSupplyRecord::ventValve},
        {output::kVentValve, &InkSupplyRecord::ventValve, &InkSupplyRecord::pressureValve,
         &InkSupplyRecord::vacuumValve},
    };
    for (const Valve& v : valves) {
        const int i = ChannelOf(channel, v.first);
        if (i < 0) continue;
        // While the colour-9 loading is disabled, a number for channel 5 works channel 0, and the
        // two excluded valves are closed on that same channel.
        const size_t c = static_cast<size_t>(ValveChannel(i));
        (ink.*v.valve)[c] = byte;
        // Closing a valve leaves the other two as they are, so all three of a channel may be shut
        // at once.
        if (on) {
            (ink.*v.other1)[c] = 0;
            (ink.*v.other2)[c] = 0;
        }
        return true;
    }
    // These blocks have no exclusion and do not go through ValveChannel, so a number for channel 5
    // writes channel 5 in either loading mode.
    const std::pair<int, Bytes<kChannels>*> plain[] = {{output::kInletValve, &ink.channelValve},
                                                       {output::kLoadingDisabled, &ink.loadingDisabled},
                                                       {output::kInkPump, &ink.pumpEnable},
                                                       {output::kInkChannel, &plotter_.legacy.inkChannels}};
    for (const auto& [first, bytes] : plain) {
        if (const int i = ChannelOf(channel, first); i >= 0) {
            (*bytes)[static_cast<size_t>(i)] = byte;
            return true;
        }
    }
    return false;
}

// Zero switches the water off at once. Any other value asks for it to be switched on but is held
// back by the change period, and 2 overrides that period.
void MachineControl::SetWiperWater(int value) {
    PLOTTER& p = plotter_;
    const int model = p.modelId;
    const bool legacyWiper = model::kLegacyMotion3.Has(model);
    if (value == 0) {
        if (legacyWiper)
            p.legacy.wiperWaterRequest = 0;
        else
            p.wiperIo.waterPump = false;
        return;
    }
    // Wall-clock seconds since the epoch, the same unit in which the time of the last change is
    // stored in the parameter.
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(executor_.Clock().wallNow().time_since_epoch())
            .count();
    const int64_t changed = static_cast<int64_t>(parm::Value(parm::kWiperWaterChanged));
    // The limit itself still blocks: with a stored time of 1000000, a request at 1086400 is
    // dropped and one at 1086401 goes through.
    if (now - changed <= kWaterChangePeriod && value != 2) return;
    if (legacyWiper)
        p.legacy.wiperWaterRequest = 1;
    else if (!p.wiperIo.wasteTank)
        p.wiperIo.waterPump = true;
    // Switching off returned earlier, so only a switch-on request that passed the period check
    // restarts the period.
    ZRFparm::ById(parm::kWiperWaterChanged).SetValue(static_cast<double>(now));
}

// Switching off goes in three steps: the peers are told, the pause runs, then the power request
// drops. On the automation thread the pause is left out, because sleeping there would hold up the
// cycle for 2.5 seconds. Switching on sets the request directly.
void MachineControl::SetHeadsPower(int value) {
    if (value == 0) {
        if (peers.setHeadsPower) peers.setHeadsPower(0, 0);
        // The controllers need the time to switch the heads off before their supply goes.
        if (!OnAutomationThread()) executor_.Clock().sleepFor(kHeadsPowerOffPause);
    }
    // This stays last, because dropping the request before the pause would take the supply away
    // while the heads are still switching off.
    plotter_.requests.headsPower = value != 0;
}

// Packs statuses into one integer, the first id in bit 0. Three ids that read 1, 0 and 7 give
// binary 101, which is 5, since any non-zero status sets its bit and a zero status still uses up
// its place.
int MachineControl::GetStatusMask(std::initializer_list<int> ids) {
    int mask = 0;
    int bit = 0;
    for (int id : ids) {
        // An id of 0 ends the list, except in first place, where it is queried like any other
        // number.
        if (bit > 0 && id == 0) break;
        // At most 31 ids are used, bits 0 to 30, so the sign bit of the mask stays clear.
        if (bit >= 31) break;
        if (GetStatus(id) != 0) mask |= 1 << bit;
        ++bit;
    }
    return mask;
}

// The number ranges decide who answers, so they depend on the order of the ids: channel blocks
// must lie between the outlet valve and the end of the ink-low block, axis statuses between the Y
// encoder and the carriage enable. The S encoder lies outside the axis range and is named
// separately.
int64_t MachineControl::GetStatus(int id) {
    if (id >= status::kOutletValve && id < status::kInkLow + kChannels) return ChannelStatus(id);
    if ((id >= status::kYEncoder && id <= status::kCarriageEnable) || id == status::kSEncoder)
        return AxisStatus(id);
    return MachineStatusValue(id);
}

// A number inside the channel range that falls between two blocks reads 0. The result is the
// stored byte and not just 0 or 1.
int64_t MachineControl::ChannelStatus(int id) {
    const InkSupplyRecord& ink = plotter_.inkSupply;
    const std::pair<int, const Bytes<kChannels>*> blocks[] = {
        {status::kOutletValve, &ink.channelValve2},
        {status::kInletValve, &ink.channelValve},
        {status::kLoadingDisabled, &ink.loadingDisabled},
        {status::kInkPumpLoading, &ink.pumpEnable},
        {status::kInkLow, &ink.headsSupply},
        {status::kPressureValve, &ink.pressureValve},
        {status::kVacuumValve, &ink.vacuumValve},
        {status::kVentValve, &ink.ventValve},
    };
    for (const auto& [first, bytes] : blocks) {
        int i = ChannelOf(id, first);
        if (i < 0) continue;
        // The same three blocks are mapped as in SetChannelOutput, so while the colour-9 loading
        // is disabled all eight numbers of such a block report channel 0.
        if (first == status::kPressureValve || first == status::kVacuumValve || first == status::kVentValve)
            i = ValveChannel(i);
        return (*bytes)[static_cast<size_t>(i)].load();
    }
    return 0;
}

// The encoder cases refresh the positions before they read them, whereas power, enable and switch
// statuses return what the machine object holds at that moment.
int64_t MachineControl::AxisStatus(int id) {
    PLOTTER& p = plotter_;
    const bool legacy = p.legacyMotionDrv != nullptr;
    switch (id) {
        case status::kYEncoder:
            UpdateEncoders();
            return p.yAxis.position.load();
        case status::kZEncoder:
            UpdateEncoders();
            return p.zAxis.position.load();
        case status::kXEncoder:
            UpdateEncoders();
            return p.xAxis.position.load();
        case status::kSEncoder:
            UpdateEncoders();
            return p.legacy.sEncoder.load();
        case status::kYReady:
            return AxisBit(p.yAxisDrv, p.yAxisIndex, kStReady, 1);
        case status::kZReady:
            return AxisBit(p.zAxisDrv, p.zAxisIndex, kStReady, 1);
        case status::kXReady:
            return AxisBit(p.xAxisDrv, p.xAxisIndex, kStReady, 1);
        case status::kZHomed:
            return AxisBit(p.zAxisDrv, p.zAxisIndex, kStRefDone, 1);
        case status::kXHomed:
            return AxisBit(p.xAxisDrv, p.xAxisIndex, kStRefDone, 1);
        case status::kXFault:
            // Here a missing drive reads 0, so an absent X axis does not count as faulty.
            return AxisBit(p.xAxisDrv, p.xAxisIndex, kStFault, 0);
        case status::kYPower:
            return p.yAxis.power.load();
        case status::kZPower:
            return p.zAxis.power.load();
        case status::kXPower:
            return p.xAxis.power.load();
        case status::kBeltEnable:
            // With the legacy motion unit a powered belt is not yet an enabled one, so the second
            // command is reported. Otherwise power and enable read alike; the carriage enable
            // follows the same rule.
            return legacy ? p.yAxis.secondCommand.load() : p.yAxis.power.load();
        case status::kCarriageEnable:
            return legacy ? p.xAxis.secondCommand.load() : p.xAxis.power.load();
        case status::kZBrakeRelease:
            return p.zAxis.UnlockBrake.load();
        case status::kZHome:
            return Bit(p.zAxis.home);
        case status::kZNegLimit:
            return Bit(p.zAxis.negLimit);
        case status::kZPosLimit:
            return Bit(p.zAxis.posLimit);
        case status::kXHome:
            return Bit(p.xAxis.home);
        case status::kXNegLimit:
            return Bit(p.xAxis.negLimit);
        case status::kXPosLimit:
            return Bit(p.xAxis.posLimit);
        default:
            return 0;
    }
}

// Answers for the numbers that are neither channel nor axis statuses. Capping pumps and operator
// buttons are matched by range before the switch, and an unknown number reads 0.
int64_t MachineControl::MachineStatusValue(int id) {
    PLOTTER& p = plotter_;
    const int model = p.modelId;
    const bool legacyModel = IsLegacyModel(model);
    // Without control or motion there is no wiper movement to wait for, so the wiper then reads as
    // home and clear.
    const bool freeWiper = options_.noCtrl || options_.noMotion;
    const int32_t wipingZ = parm::Int(parm::kWipingPositionZ);
    if (const int c = ChannelOf(id, status::kCappingPump); c >= 0)
        return p.legacy.cappingPumps[static_cast<size_t>(c)].load();
    // The button ids must stay consecutive and in the order of the array, because the distance
    // from the first id is the index.
    if (id >= status::kPressureRollButton && id <= status::kPauseButton)
        return p.requests.operatorButtons[static_cast<size_t>(id - status::kPressureRollButton)].load();
    switch (id) {
        case status::kEmergency:
            return p.haltInput.load();
        case status::kZMoving:
            return Bit(p.legacy.motionStatus[4] != 0 || p.legacy.inkStatus != 0);
        case status::kPrintingOn:
            return Bit(p.printingOn.Get());
        case status::kWiperClear:
            // The two wiper inputs read 0 on models that lack them, so there the home input alone
            // decides.
            return Bit(freeWiper ||
                       (GetStatus(status::kWiperHome) != 0 && GetStatus(status::kWiperInputA) == 0 &&
                        GetStatus(status::kWiperInputB) == 0));
        case status::kWiperReady:
            return AxisBit(p.wiperDrv, p.wiperAxisIndex, kStReady, 0);
        case status::kWiperHomed:
            return AxisBit(p.wiperDrv, p.wiperAxisIndex, kStRefDone, 0);
        case status::kCappingClosed:
        case status::kCappingClosedLast:
            if (legacyModel) return Bit(p.legacy.CappingClosedInput);
            // Only the plain status refreshes the encoders; the "Last" one judges the position
            // already stored and so costs no new reading.
            if (id == status::kCappingClosed) UpdateEncoders();
            // Other models have no closed switch here: closed means that Z is less than
            // ZCounts(0.2) from the capping position, on either side. The difference is taken in
            // 64 bits so that it cannot overflow.
            return Bit(std::llabs(int64_t{p.zAxis.position} - parm::Int(parm::kCappingPositionZ)) <
                       ZCounts(0.2));
        case status::kCappingOpen:
        case status::kCappingOpenLast:
            if (legacyModel) return Bit(p.legacy.CappingOpenInput);
            if (id == status::kCappingOpen) UpdateEncoders();
            // Open is measured from the wiping position, not from the capping position, so a Z
            // position on the way can read as neither closed nor open.
            return Bit(p.zAxis.position > wipingZ + ZCounts(1.5));
        case status::kWiperInputA:
            return ModelBit(model::kLegacyUnits.Has(model) && !IsLegacyModel(model), p.legacy.wiperInputA);
        case status::kWiperInputB:
            return ModelBit(model::kLegacyMotion3.Has(model), p.legacy.wiperInputB);
        case status::kWiperHome:
            return Bit(freeWiper || (!IsLegacyModel(model) && p.wiperIo.home));
        case status::kWiperPosition:
            return Bit(p.legacy.wiperPosition);
        case status::kWiperWaterEmpty:
            return ModelBit(IsPmuModel(model), p.wiperIo.waterTank);
        case status::kWasteTankFull:
            return Bit(p.wiperIo.wasteTank);
        case status::kWiperWaterPump:
            return Bit(p.wiperIo.waterPump);
        case status::kLegacyRequest8:
            return p.legacy.motionRequests[8].load();
        case status::kWinderPosition:
            return AxisPosition(p.winderDrv);
        case status::kUnwinderPosition:
            return AxisPosition(p.unwinderDrv);
        case status::kFeederPosition:
            return AxisPosition(p.feederDrv);
        case status::kFrontWinderPosition:
            return AxisPosition(p.frontWinderDrv);
        case status::kWinderReady:
            return AxisBit(p.winderDrv, 0, kStReady, 0);
        case status::kUnwinderReady:
            return AxisBit(p.unwinderDrv, 0, kStReady, 0);
        case status::kFeederReady:
            return AxisBit(p.feederDrv, 0, kStReady, 0);
        case status::kFrontWinderReady:
            return AxisBit(p.frontWinderDrv, 0, kStReady, 0);
        case status::kCoversOpen:
            return p.haltCommand.load();
        case status::kExternalStop:
            // The input is inverted: an input that is off reads as a stop, provided that the check
            // of the external unit is enabled. With the check disabled the status is 0.
            return Bit(parm::Int(parm::kExternalUnitCheck) != 0 && !p.mediaFeed.externalStop);
        case status::kLegacyMotionStatus0:
            return p.legacy.motionStatus[0].load();
        case status::kLegacyMotionStatus1:
            return p.legacy.motionStatus[1].load();
        case status::kLegacyMotionStatus2:
            return p.legacy.motionStatus[2].load();
        case status::kLegacyMotionStatus3:
            return p.legacy.motionStatus[3].load();
        case status::kDryerInput0:
            return Bit(p.requests.dryerInputs[0]);
        case status::kDryerInput1:
            return Bit(p.requests.dryerInputs[1]);
        case status::kMediaFeeding:
            return p.mediaFeed.mediaFeeding.Get();
        case status::kHeadsPower:
            // Without heads the power reads as on, so code that waits for it can carry on.
            return Bit(p.requests.headsPower || options_.noHeads);
        case status::kVacuum:
            return p.requests.vacuum.load();
        case status::kWidener:
            return p.requests.widener.load();
        case status::kExtraction:
            return p.requests.extraction.load();
        case status::kDryer:
            return p.requests.dryer.load();
        case status::kBeltHeater:
            return p.requests.beltHeater.load();
        case status::kIrLampInput:
            return Bit(p.requests.irLampInput);
        case status::kFold:
            return Bit(p.mediaFeed.foldLatched);
        case status::kFoldAbortLatched:
            return Bit(p.mediaFeed.foldAbortLatch);
        case status::kFoldPauseLatched:
            return Bit(p.mediaFeed.foldPauseLatch);
        case status::kFoldAbortLevel:
            // The level is cut to a whole number, so 2.9 reads as 2.
            return static_cast<int64_t>(p.mediaFeed.foldAbortLevel.Value());
        case status::kFoldPauseLevel:
            return static_cast<int64_t>(p.mediaFeed.foldPauseLevel.Value());
        case status::kPressureRollHomed:
            return AxisBit(p.movingRollDrv, 0, kStRefDone, 0);
        case status::kPressureRollReady:
            return AxisBit(p.movingRollDrv, 0, kStReady, 0);
        case status::kPressureRollFault:
            return AxisBit(p.movingRollDrv, 0, kStFault, 0);
        case status::kMediaPresent:
            return Bit(p.mediaFeed.mediaPresent);
        case status::kRollUp:
            return Bit(p.mediaFeed.rollUpSensor);
        case status::kRollDown:
            return Bit(p.mediaFeed.rollDownSensor);
        case status::kRollCoverOpen:
            return Bit(p.mediaFeed.rollCoverOpen);
        case status::kDegasserPower:
            return p.requests.vacuumType.load();
        case status::kWinderDancerOff:
            // Reads 1 while the switch is off, the reverse of the unwinder's status below.
            return Bit(!p.rolls[PLOTTER::kWinder].dancerSwitch);
        case status::kUnwinderDancer:
            return Bit(p.rolls[PLOTTER::kUnwinder].dancerSwitch);
        case status::kCarriageSpeed:
            return CarriageSpeed();
        default:
            return 0;
    }
}

// Other threads make the legacy motion unit read its status first, so they get a fresh speed.
// Without that unit the stored value is returned as it stands.
int64_t MachineControl::CarriageSpeed() {
    // The unit reads its status on the automation cycle; there the last reading stands.
    if (plotter_.legacyMotionDrv != nullptr && !OnAutomationThread()) plotter_.legacyMotionDrv->ReadStatus();
    return plotter_.legacy.carriageSpeed.load();
}
