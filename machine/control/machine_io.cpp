// Outputs and statuses of the machine by number.
#include <chrono>
#include <cstdlib>

#include "frameworklib/parms/zrf_parm.h"
#include "machine/control/machine_control.h"
#include "machine/control/machine_parameters.h"

namespace {

constexpr int64_t kWaterChangePeriod = 86400;  // seconds
constexpr std::chrono::milliseconds kHeadsPowerOffPause{2500};

// A channel block of eight outputs or statuses: the channel of `id`, or -1 outside [first, first + 8).
int ChannelOf(int id, int first) {
    return id >= first && id < first + MachineControl::kChannels ? id - first : -1;
}

// The valve channels address channel 0 alone while the colour-9 loading is disabled.
int ValveChannel(int channel) {
    return parm::Int(parm::kColour9LoadingDisabled) != 0 ? 0 : channel;
}

uint8_t AsByte(int value) {
    return static_cast<uint8_t>(value);
}

int64_t Bit(bool on) {
    return on ? 1 : 0;
}

// The axis record of a drive, or null when there is none.
const ZRFaxis* AxisOf(ZRFdrv* drive, int axis) {
    return drive != nullptr ? drive->Axis(axis) : nullptr;
}

// A status byte of a drive's axis; a missing drive reads `missing`.
int64_t AxisBit(ZRFdrv* drive, int axis, AxisStatus status, int64_t missing) {
    const ZRFaxis* record = AxisOf(drive, axis);
    return record != nullptr ? Bit(record->status[status] != 0) : missing;
}

int64_t AxisPosition(ZRFdrv* drive) {
    const ZRFaxis* record = AxisOf(drive, 0);
    return record != nullptr ? record->actualPosition.load() : 0;
}

int64_t ModelBit(bool inModel, const ZRFdi& input) {
    return inModel ? Bit(input) : 0;
}

}  // namespace

void MachineControl::SetOutput(int channel, int value) {
    if (SetChannelOutput(channel, value) || SetAxisOutput(channel, value)) return;
    PLOTTER& p = plotter_;
    RequestBlock& r = p.requests;
    const uint8_t byte = AsByte(value);
    if (const int i = ChannelOf(channel, 45); i >= 0) {
        p.legacy.cappingPumps[static_cast<size_t>(i)] = byte;
        return;
    }
    switch (channel) {
        case 1:
            p.haltInput = byte;
            break;
        case 3:
            p.printingOn = value != 0;
            break;
        case 43:
            SetWiperWater(value);
            break;
        case 44:
            p.legacy.motionRequests[8] = byte;
            break;
        case 61:
            p.haltCommand = byte;
            break;
        case 68:
            SetHeadsPower(value);
            break;
        case 69:
            r.vacuum = byte;
            break;
        case 70:
            r.widener = byte;
            break;
        case 71:
            r.extraction = byte;
            break;
        case 72:
            r.dryer = byte;
            break;
        case 73:
            r.beltHeater = byte;
            break;
        case 74:
            r.irLamps = byte;
            break;
        case 76:
            r.signalLamp[2] = byte;
            break;
        case 77:
            r.signalLamp[1] = byte;
            break;
        case 79:
            r.signalLamp[0] = AsByte(3 * value);
            break;
        case 80:
            r.signalLamp[3] = byte;
            break;
        case 81:
            r.lampTiming[0] = value;
            break;
        case 82:
            r.lampTiming[1] = value;
            break;
        case 98:
            r.vacuumType = Bit(value != 0);
            break;
        default:
            break;
    }
}

bool MachineControl::SetAxisOutput(int channel, int value) {
    PLOTTER& p = plotter_;
    const uint8_t byte = AsByte(value);
    switch (channel) {
        case 4:
            if (p.legacyMotionDrv == nullptr) break;
            p.legacy.resetRequest = 1;
            executor_.Delay(500);
            p.legacy.resetRequest = 0;
            break;
        case 7:
            if (p.yAxisDrv != nullptr) p.yAxisDrv->ResetFault(p.yAxisIndex);
            break;
        case 8:
            p.yAxis.power = byte;
            if (value == 0) p.yAxis.secondCommand = 0;
            break;
        case 9:
            ApplyMotionSettings(true);
            p.yAxis.power = byte;
            p.yAxis.secondCommand = byte;
            break;
        case 16:
            if (p.zAxisDrv != nullptr) p.zAxisDrv->ResetFault(p.zAxisIndex);
            break;
        case 17:
            p.zAxis.power = byte;
            break;
        case 18:
            p.zAxis.UnlockBrake = byte;
            break;
        case 26:
            if (p.xAxisDrv != nullptr) p.xAxisDrv->ResetFault(p.xAxisIndex);
            break;
        case 27:
            p.xAxis.power = byte;
            if (value == 0) p.xAxis.secondCommand = 0;
            break;
        case 28:
            p.xAxis.power = byte;
            p.xAxis.secondCommand = byte;
            break;
        default:
            return false;
    }
    return true;
}

bool MachineControl::SetChannelOutput(int channel, int value) {
    InkSupplyRecord& ink = plotter_.inkSupply;
    const uint8_t byte = AsByte(value);
    const bool on = value != 0;
    if (int i = ChannelOf(channel, 99); i >= 0) {
        const int model = plotter_.modelId;
        if (model == 4 || model == 7 || model == 9) {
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
    const Valve valves[] = {
        {107, &InkSupplyRecord::pressureValve, &InkSupplyRecord::vacuumValve, &InkSupplyRecord::ventValve},
        {123, &InkSupplyRecord::vacuumValve, &InkSupplyRecord::pressureValve, &InkSupplyRecord::ventValve},
        {131, &InkSupplyRecord::ventValve, &InkSupplyRecord::pressureValve, &InkSupplyRecord::vacuumValve},
    };
    for (const Valve& v : valves) {
        const int i = ChannelOf(channel, v.first);
        if (i < 0) continue;
        const size_t c = static_cast<size_t>(ValveChannel(i));
        (ink.*v.valve)[c] = byte;
        if (on) {
            (ink.*v.other1)[c] = 0;
            (ink.*v.other2)[c] = 0;
        }
        return true;
    }
    const std::pair<int, Bytes<kChannels>*> plain[] = {{115, &ink.channelValve},
                                                       {139, &ink.loadingDisabled},
                                                       {147, &ink.pumpEnable},
                                                       {155, &plotter_.legacy.inkChannels}};
    for (const auto& [first, bytes] : plain) {
        if (const int i = ChannelOf(channel, first); i >= 0) {
            (*bytes)[static_cast<size_t>(i)] = byte;
            return true;
        }
    }
    return false;
}

void MachineControl::SetWiperWater(int value) {
    PLOTTER& p = plotter_;
    const int model = p.modelId;
    const bool legacyWiper = model == 3 || model == 5 || model == 6;
    if (value == 0) {
        if (legacyWiper)
            p.legacy.wiperWaterRequest = 0;
        else
            p.wiperIo.waterPump = false;
        return;
    }
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(executor_.Clock().wallNow().time_since_epoch())
            .count();
    const int64_t changed = static_cast<int64_t>(parm::Value(parm::kWiperWaterChanged));
    if (now - changed <= kWaterChangePeriod && value != 2) return;
    if (legacyWiper)
        p.legacy.wiperWaterRequest = 1;
    else if (!p.wiperIo.wasteTank)
        p.wiperIo.waterPump = true;
    ZRFparm::ById(parm::kWiperWaterChanged).SetValue(static_cast<double>(now));
}

void MachineControl::SetHeadsPower(int value) {
    if (value == 0) {
        if (peers.setHeadsPower) peers.setHeadsPower(0, 0);
        // The controllers need the time to switch the heads off before their supply goes.
        if (!OnAutomationThread()) executor_.Clock().sleepFor(kHeadsPowerOffPause);
    }
    plotter_.requests.headsPower = value != 0;
}

int MachineControl::GetStatusMask(std::initializer_list<int> ids) {
    int mask = 0;
    int bit = 0;
    for (int id : ids) {
        if (bit > 0 && id == 0) break;
        if (bit >= 31) break;
        if (GetStatus(id) != 0) mask |= 1 << bit;
        ++bit;
    }
    return mask;
}

int64_t MachineControl::GetStatus(int id) {
    if ((id >= 99 && id <= 170)) return ChannelStatus(id);
    if ((id >= 5 && id <= 28) || id == 88) return AxisStatus(id);
    return MachineStatusValue(id);
}

int64_t MachineControl::ChannelStatus(int id) {
    const InkSupplyRecord& ink = plotter_.inkSupply;
    const std::pair<int, const Bytes<kChannels>*> blocks[] = {
        {99, &ink.channelValve2}, {115, &ink.channelValve}, {139, &ink.loadingDisabled},
        {147, &ink.pumpEnable},   {163, &ink.headsSupply},  {107, &ink.pressureValve},
        {123, &ink.vacuumValve},  {131, &ink.ventValve},
    };
    for (const auto& [first, bytes] : blocks) {
        int i = ChannelOf(id, first);
        if (i < 0) continue;
        if (first == 107 || first == 123 || first == 131) i = ValveChannel(i);
        return (*bytes)[static_cast<size_t>(i)].load();
    }
    return 0;
}

int64_t MachineControl::AxisStatus(int id) {
    PLOTTER& p = plotter_;
    const bool legacy = p.legacyMotionDrv != nullptr;
    switch (id) {
        case 5:
            UpdateEncoders();
            return p.yAxis.position.load();
        case 10:
            UpdateEncoders();
            return p.zAxis.position.load();
        case 19:
            UpdateEncoders();
            return p.xAxis.position.load();
        case 88:
            UpdateEncoders();
            return p.legacy.sEncoder.load();
        case 6:
            return AxisBit(p.yAxisDrv, p.yAxisIndex, kStReady, 1);
        case 11:
            return AxisBit(p.zAxisDrv, p.zAxisIndex, kStReady, 1);
        case 20:
            return AxisBit(p.xAxisDrv, p.xAxisIndex, kStReady, 1);
        case 15:
            return AxisBit(p.zAxisDrv, p.zAxisIndex, kStRefDone, 1);
        case 25:
            return AxisBit(p.xAxisDrv, p.xAxisIndex, kStRefDone, 1);
        case 21:
            return AxisBit(p.xAxisDrv, p.xAxisIndex, kStFault, 0);
        case 8:
            return p.yAxis.power.load();
        case 17:
            return p.zAxis.power.load();
        case 27:
            return p.xAxis.power.load();
        case 9:
            return legacy ? p.yAxis.secondCommand.load() : p.yAxis.power.load();
        case 28:
            return legacy ? p.xAxis.secondCommand.load() : p.xAxis.power.load();
        case 18:
            return p.zAxis.UnlockBrake.load();
        case 12:
            return Bit(p.zAxis.home);
        case 13:
            return Bit(p.zAxis.negLimit);
        case 14:
            return Bit(p.zAxis.posLimit);
        case 22:
            return Bit(p.xAxis.home);
        case 23:
            return Bit(p.xAxis.negLimit);
        case 24:
            return Bit(p.xAxis.posLimit);
        default:
            return 0;
    }
}

int64_t MachineControl::MachineStatusValue(int id) {
    PLOTTER& p = plotter_;
    const int model = p.modelId;
    const bool legacyModel = IsLegacyModel(model);
    const bool freeWiper = options_.noCtrl || options_.noMotion;
    const int32_t wipingZ = parm::Int(parm::kWipingPositionZ);
    if (id >= 45 && id <= 52) return p.legacy.cappingPumps[static_cast<size_t>(id - 45)].load();
    if (id >= 184 && id <= 188) return p.requests.operatorButtons[static_cast<size_t>(id - 184)].load();
    switch (id) {
        case 1:
            return p.haltInput.load();
        case 2:
            return Bit(p.legacy.motionStatus[4] != 0 || p.legacy.inkStatus != 0);
        case 3:
            return Bit(p.printingOn.Get());
        case 30:
            return Bit(freeWiper || (GetStatus(39) != 0 && GetStatus(37) == 0 && GetStatus(38) == 0));
        case 31:
            return AxisBit(p.wiperDrv, p.wiperAxisIndex, kStReady, 0);
        case 32:
            return AxisBit(p.wiperDrv, p.wiperAxisIndex, kStRefDone, 0);
        case 33:
        case 36:
            if (legacyModel) return Bit(p.legacy.CappingClosedInput);
            if (id == 33) UpdateEncoders();
            return Bit(std::llabs(int64_t{p.zAxis.position} - parm::Int(parm::kCappingPositionZ)) <
                       ZCounts(0.2));
        case 34:
        case 35:
            if (legacyModel) return Bit(p.legacy.CappingOpenInput);
            if (id == 34) UpdateEncoders();
            return Bit(p.zAxis.position > wipingZ + ZCounts(1.5));
        case 37:
            return ModelBit((model >= 3 && model <= 7) || model == 9, p.legacy.wiperInputA);
        case 38:
            return ModelBit(model == 3 || model == 5 || model == 6, p.legacy.wiperInputB);
        case 39:
            return Bit(freeWiper || (model >= 3 && p.wiperIo.home));
        case 40:
            return p.legacy.wiperPosition.load();
        case 41:
            return ModelBit(model == 8 || model >= 10, p.wiperIo.waterTank);
        case 42:
            return Bit(p.wiperIo.wasteTank);
        case 43:
            return Bit(p.wiperIo.waterPump);
        case 44:
            return p.legacy.motionRequests[8].load();
        case 53:
            return AxisPosition(p.winderDrv);
        case 55:
            return AxisPosition(p.unwinderDrv);
        case 57:
            return AxisPosition(p.feederDrv);
        case 59:
            return AxisPosition(p.frontWinderDrv);
        case 54:
            return AxisBit(p.winderDrv, 0, kStReady, 0);
        case 56:
            return AxisBit(p.unwinderDrv, 0, kStReady, 0);
        case 58:
            return AxisBit(p.feederDrv, 0, kStReady, 0);
        case 60:
            return AxisBit(p.frontWinderDrv, 0, kStReady, 0);
        case 61:
            return p.haltCommand.load();
        case 62:
            return Bit(parm::Int(parm::kExternalUnitCheck) != 0 && !p.mediaFeed.externalStop);
        case 63:
            return p.legacy.motionStatus[0].load();
        case 66:
            return p.legacy.motionStatus[1].load();
        case 93:
            return p.legacy.motionStatus[2].load();
        case 94:
            return p.legacy.motionStatus[3].load();
        case 64:
            return Bit(p.requests.dryerInputs[0]);
        case 65:
            return Bit(p.requests.dryerInputs[1]);
        case 67:
            return p.mediaFeed.mediaFeeding.Get();
        case 68:
            return Bit(p.requests.headsPower || options_.noHeads);
        case 69:
            return p.requests.vacuum.load();
        case 70:
            return p.requests.widener.load();
        case 71:
            return p.requests.extraction.load();
        case 72:
            return p.requests.dryer.load();
        case 73:
            return p.requests.beltHeater.load();
        case 75:
            return Bit(p.requests.irLampInput);
        case 83:
            return Bit(p.mediaFeed.foldLatched);
        case 84:
            return Bit(p.mediaFeed.foldAbortLatch);
        case 86:
            return Bit(p.mediaFeed.foldPauseLatch);
        case 85:
            return static_cast<int64_t>(p.mediaFeed.foldAbortLevel.Value());
        case 87:
            return static_cast<int64_t>(p.mediaFeed.foldPauseLevel.Value());
        case 89:
            return AxisBit(p.movingRollDrv, 0, kStRefDone, 0);
        case 90:
            return AxisBit(p.movingRollDrv, 0, kStReady, 0);
        case 91:
            return AxisBit(p.movingRollDrv, 0, kStFault, 0);
        case 92:
            return Bit(p.mediaFeed.mediaPresent);
        case 95:
            return Bit(p.mediaFeed.rollUpSensor);
        case 96:
            return Bit(p.mediaFeed.rollDownSensor);
        case 97:
            return Bit(p.mediaFeed.rollCoverOpen);
        case 98:
            return p.requests.vacuumType.load();
        case 171:
            return Bit(!p.rolls[PLOTTER::kWinder].dancerSwitch);
        case 172:
            return Bit(p.rolls[PLOTTER::kUnwinder].dancerSwitch);
        case 189:
            return CarriageSpeed();
        default:
            return 0;
    }
}

int64_t MachineControl::CarriageSpeed() {
    // The unit reads its status on the automation cycle; there the last reading stands.
    if (plotter_.legacyMotionDrv != nullptr && !OnAutomationThread()) plotter_.legacyMotionDrv->ReadStatus();
    return plotter_.legacy.carriageSpeed.load();
}
