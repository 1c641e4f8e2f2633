/*
 * Keeps the ink tanks filled and carries out the fill-up sequence that loads, purges and vents a
 * channel. InkPumps and InkFillUp are phase machines advanced by their cycle callbacks, and they
 * meet only in the plotter's inkSupply record. The fill-up waits for secondaryTankLow to clear
 * while the pumps do the loading, and it sets channelOff to hold the pumps back during purge and
 * discharge. The pumps set the same channelOff after a loading timeout, so a change to who sets or
 * clears that flag affects both machines.
 */
#include "machine/units/ink_pumps.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "devices/base/perf_counter.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/model/io_ids.h"
#include "machine/model/model_sets.h"
#include "machine/model/plotter.h"
#include "machine/parms/machine_parameters.h"

namespace {

constexpr int32_t kPwmFactor = 1281;  // "InkSupply.PMU.pwm_factor"
constexpr int32_t kErrLoading = 62, kSubLoading = 51;
constexpr int32_t kErrMaxLevel = 64, kSubMaxLevel = 31;
constexpr int kBankChannels = 8;
// Output numbers of the channel signals.

const std::initializer_list<const char*> kPumpStates = {"IDLE", "START", "STOP", "MAX_LEVEL", "QUICKSTOP"};
const std::initializer_list<const char*> kFillUpStates = {"IDLE",
                                                          "BEGIN",
                                                          "LOAD",
                                                          "READY_TO_PURGE",
                                                          "RAISE_PRESSURE",
                                                          "PURGE",
                                                          "READY_TO_DISCHARGE",
                                                          "AIR_DISCHARGE",
                                                          "INK_LOADING",
                                                          "WAIT_DISCHARGE",
                                                          "END"};

// The number of served channels: "HeadsLayout.NumberOfColors", at most a bank.
int ServedChannels() {
    // A parameter of 12 serves 8 channels and a negative one serves none, so loops over the result
    // stay within one bank.
    return std::clamp(parm::Int(parm::kNumberOfColors), 0, kBankChannels);
}

// Without an application instance the error is dropped silently; callers change their phase
// regardless.
void Raise(int32_t code, int32_t sub1, int32_t sub2) {
    if (ZRFapp::Instance != nullptr) ZRFapp::Instance->RaiseError(code, sub1, sub2);
}

}  // namespace

// ---- InkPumps ----

InkPumps::InkPumps(PLOTTER& plotter) : plotter_(plotter) {}

// An out-of-range pump number lands on the first or last pump instead of indexing outside the
// arrays.
size_t InkPumps::Index(int pump) {
    return static_cast<size_t>(std::clamp(pump, 0, kPumps - 1));
}

void InkPumps::Init() {
    // Any nonzero tank parameter turns pairing on.
    StoreFlag(plotter_.inkSupply.pairMode, parm::Int(parm::kNumberOfTanks) != 0 ? 1 : 0);
    const bool twoBanks = plotter_.inkSupply.pumpBanks == 2;
    for (int k = 0; k < kPumps; ++k) {
        // With two banks, k = 10 gives channel 10 % 8 + 1 = 3 and the name "Ink 3R Pump"; with one
        // bank, k from 8 up is skipped and gets no name.
        const int channel = k % kBankChannels + 1;
        if (!twoBanks && k >= kBankChannels) continue;
        const std::string name =
            twoBanks ? "Ink " + std::to_string(channel) + (k < kBankChannels ? "F" : "R") + " Pump"
                     : "Ink " + std::to_string(channel) + " Pump";
        phases_[Index(k)].SetStates(name.c_str(), kPumpStates);
    }
}

const CycleCallback InkPumps::Cycle = MemberCycle<&InkPumps::Step>;

void InkPumps::Step() {
    auto& ink = plotter_.inkSupply;
    // Pairing comes before the pumps, so a low flag it copies is acted on in the same cycle.
    if (ink.pairMode != 0) Pair();
    // Any value other than 2 is treated as a single bank.
    const int banks = ink.pumpBanks == 2 ? 2 : 1;
    const int served = ServedChannels();
    for (int bank = 0; bank < banks; ++bank)
        for (int m = 0; m < served; ++m) Pump(bank, m);
}

// Channels 1-4 share the tanks of channels 8-5: either one low asks for ink.
void InkPumps::Pair() {
    // Mirrored indices: k = 0 takes the flag of channel 8 (index 7), k = 3 that of channel 5
    // (index 4). The copy goes only towards channels 1-4.
    auto& low = plotter_.inkSupply.secondaryTankLow;
    for (size_t k = 0; k < 4; ++k)
        if (low[k] == 0 && low[7 - k] != 0) StoreFlag(low[k], 1);
}

// `m` selects what both banks share, such as channelOff and inkLow, while `f` selects the single
// pump: channel index 2 in bank 1 is pump 10.
void InkPumps::Pump(int bank, int m) {
    auto& ink = plotter_.inkSupply;
    const int f = m + kBankChannels * bank;
    ZRFphase& phase = phases_[Index(f)];
    const int pwm = parm::Int(kPwmFactor);
    const bool max = ink.secondaryTankMax[Index(f)] != 0;
    // QUICKSTOP is left out of the test, so a full tank raises the error once and not in every
    // cycle. The switch below sees the new phase at once, which turns the pump off in the same
    // pass.
    if ((max && (phase == IDLE || phase == START || phase == STOP)) || phase == MAX_LEVEL) {
        phase = QUICKSTOP;
        Raise(kErrMaxLevel, kSubMaxLevel, f + 1);
    }
    switch (phase) {
        case QUICKSTOP:
            Off(f);
            // The pump is held off until the maximum sensor clears; only then can IDLE start it
            // again.
            if (!max) phase = IDLE;
            break;
        case IDLE:
            Idle(f, m, pwm);
            break;
        case START:
            Run(f, m, pwm);
            break;
        case STOP:
            // Run restarted this timer when the tank stopped being low, so the pump runs on for
            // kStopMs before it is switched off.
            if (loadTimers_[Index(f)].ElapsedMs() >= kStopMs) {
                Off(f);
                phase = IDLE;
            }
            break;
        default:
            phase = QUICKSTOP;
            break;
    }
}

// pumpRunning is not updated here, because the other bank's pump may still be on; Idle or the
// caller recomputes it.
void InkPumps::Off(int f) {
    StoreFlag(plotter_.inkSupply.pumpOn[Index(f)], 0);
    plotter_.inkSupply.pumpSpeed[Index(f)] = 0;
}

void InkPumps::UpdateRunning(int m) {
    auto& ink = plotter_.inkSupply;
    const size_t k = static_cast<size_t>(m);
    // Pumps k and k + 8 feed the same channel, which counts as running while either is on.
    StoreFlag(ink.pumpRunning[k], ink.pumpOn[k] != 0 || ink.pumpOn[k + kBankChannels] != 0 ? 1 : 0);
}

// The timer is restarted for as long as ink is present, so it measures how long the ink has been
// low. inkEmpty is set only after inkReserveTime, which lets the remaining reserve be used. If the
// very first check finds the ink low, there is no start time to measure from and the channel
// counts as empty at once.
void InkPumps::Reserve(int m) {
    auto& ink = plotter_.inkSupply;
    const size_t k = static_cast<size_t>(m);
    if (ink.inkLow[k] == 0) {
        StoreFlag(ink.inkEmpty[k], 0);
        reserveTimers_[k].Start(true);
    } else if (!checked_[k] || reserveTimers_[k].ElapsedMs() >= ink.inkReserveTime) {
        StoreFlag(ink.inkEmpty[k], 1);
    }
    checked_[k] = true;
}

void InkPumps::Idle(int f, int m, int pwm) {
    auto& ink = plotter_.inkSupply;
    const size_t pump = Index(f), k = static_cast<size_t>(m);
    // Cleared first and set again below if a reason to pump still stands, so a forced load ends on
    // the first pass after its flag drops.
    StoreFlag(ink.pumpOn[pump], 0);
    UpdateRunning(m);
    Reserve(m);
    if (ink.inkEmpty[k] == 0) {
        // Forced loading ignores channelOff and the low sensor and stays in IDLE, so the
        // kLoadLimitMs limit in Run does not apply to it. An empty supply or the maximum sensor
        // still ends it.
        if (ink.forceLoading[k] != 0) {
            StoreFlag(ink.pumpOn[pump], 1);
            StoreFlag(ink.pumpRunning[k], 1);
        } else if (ink.channelOff[k] == 0 && ink.secondaryTankLow[pump] != 0) {
            StoreFlag(ink.pumpOn[pump], 1);
            UpdateRunning(m);
            loadTimers_[pump].Start(true);
            kickTimers_[pump].Start(true);
            phases_[pump] = START;
        }
    }
    ink.pumpSpeed[pump] = static_cast<uint16_t>(ink.pumpOn[pump] != 0 ? pwm : 0);
}

void InkPumps::Run(int f, int m, int pwm) {
    auto& ink = plotter_.inkSupply;
    const size_t pump = Index(f), k = static_cast<size_t>(m);
    // The order matters: a tank that has filled gets its run-on through STOP even if the channel
    // was switched off in the same cycle, and it is not reported as a timeout.
    if (ink.secondaryTankLow[pump] == 0) {
        phases_[pump] = STOP;
        loadTimers_[pump].Start(true);
    } else if (ink.channelOff[k] != 0) {
        Off(f);
        phases_[pump] = IDLE;
    } else if (loadTimers_[pump].ElapsedMs() >= kLoadLimitMs) {
        Off(f);
        UpdateRunning(m);
        // Without this, Idle would see the tank still low and restart the pump in the next cycle.
        // The channel stays off until something clears the flag.
        StoreFlag(ink.channelOff[k], 1);
        phases_[pump] = IDLE;
        Raise(kErrLoading, kSubLoading, f + 1);
    } else {
        // The speed is written anew in each pass, so the boost lasts only while the timer reports
        // expiry.
        const bool kick = kickTimers_[pump].Expired(kKickMs);
        ink.pumpSpeed[pump] = static_cast<uint16_t>(pwm + (kick ? kKickBoost : 0));
    }
}

// ---- InkFillUp ----

InkFillUp::InkFillUp(PLOTTER& plotter, Services services)
    : plotter_(plotter), services_(std::move(services)) {
    for (int p = 0; p < kChannels; ++p)
        phases_[Slot(p)].SetStates(("Ink " + std::to_string(p + 1) + " FillUp").c_str(), kFillUpStates);
}

size_t InkFillUp::Slot(int channel) {
    return static_cast<size_t>(std::clamp(channel, 0, kChannels - 1));
}

const CycleCallback InkFillUp::Cycle = MemberCycle<&InkFillUp::Step>;

int InkFillUp::Served() const {
    return ServedChannels();
}

int64_t InkFillUp::NowSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(dev::PerfClock().wallNow().time_since_epoch())
        .count();
}

// The test setting takes precedence over the model: 500 ms with it, otherwise 2000 ms for a PMU
// model and 5000 ms for the rest.
int64_t InkFillUp::PurgeMs() const {
    if (services_.testPmu) return 500;
    return IsPmuModel(services_.model) ? 2000 : 5000;
}

// With two banks the channel counts as low while either of its tanks is low.
bool InkFillUp::TankLow(int p) const {
    const auto& low = plotter_.inkSupply.secondaryTankLow;
    const size_t k = Slot(p);
    return low[k] != 0 || (plotter_.inkSupply.pumpBanks == 2 && low[k + kChannels] != 0);
}

void InkFillUp::SetOutput(int id, int value) {
    if (services_.setOutput) services_.setOutput(id, value);
}

void InkFillUp::SetChannelOff(int p, bool off) {
    StoreFlag(plotter_.inkSupply.channelOff[Slot(p)], off ? 1 : 0);
}

// The pressure, vacuum and vent valves exclude each other, and each caller asks for one of them.
// Those to be closed are switched before the one to be opened: going from purge to discharge,
// pressure goes off before vent goes on.
void InkFillUp::Valves(int p, bool channel, bool channel2, bool supply, bool pressure, bool vacuum,
                       bool vent) {
    SetOutput(output::kInletValve + p, channel);
    SetOutput(output::kOutletValve + p, channel2);
    StoreFlag(plotter_.inkSupply.supplyValve[Slot(p)], supply ? 1 : 0);
    const std::pair<int, bool> exclusive[] = {
        {output::kPressureValve, pressure}, {output::kVacuumValve, vacuum}, {output::kVentValve, vent}};
    for (const auto& [id, on] : exclusive)
        if (!on) SetOutput(id + p, 0);
    for (const auto& [id, on] : exclusive)
        if (on) SetOutput(id + p, 1);
}

// The meeting point of a shared unit: channels without a request or still waiting in BEGIN do not
// hold the group up.
bool InkFillUp::AllRequestedAt(int state) const {
    for (int q = 0; q < kChannels; ++q)
        if (Requested(q) && !Waiting(q) && phases_[Slot(q)] != state) return false;
    return true;
}

void InkFillUp::Step() {
    moved_.fill(false);
    for (int p = 0; p < kChannels; ++p) {
        if (moved_[Slot(p)]) continue;  // moved with its group: it takes the new step next cycle
        // Comes before the switch so that the handler sees a withdrawn request in the same pass.
        Cancel(p);
        switch (phases_[Slot(p)]) {
            case IDLE:
                if (Requested(p)) phases_[Slot(p)] = BEGIN;
                break;
            case BEGIN:
                Begin(p);
                break;
            case LOAD:
                Load(p);
                break;
            case READY_TO_PURGE:
                ReadyToPurge(p);
                break;
            case RAISE_PRESSURE:
                RaisePressure(p);
                break;
            case PURGE:
                Purge(p);
                break;
            case READY_TO_DISCHARGE:
                ReadyToDischarge(p);
                break;
            case AIR_DISCHARGE:
                AirDischarge(p);
                break;
            case INK_LOADING:
                if (timers_[Slot(p)].ElapsedMs() >= kInkLoadingMs) Reload(p);
                break;
            case WAIT_DISCHARGE:
                // The fraction is dropped before comparing, so a feedback of 399 counts as 3.
                if (static_cast<int>(plotter_.inkSupply.meniscusFeedback.Value() / 100) >=
                    kDischargedMeniscus) {
                    SetChannelOff(p, false);
                    Reload(p);
                }
                break;
            case END:
                End(p);
                break;
            default:
                // An unknown phase goes through END, which puts the valves into their resting
                // position and releases the channel.
                phases_[Slot(p)] = END;
                break;
        }
    }
}

// Only withdraws the request; the phase's own handler then chooses the way out. LOAD goes to END,
// while the later phases still pass through the air discharge, so pressure is vented. Low supply
// ink cancels only in LOAD, where ink is needed.
void InkFillUp::Cancel(int p) {
    const int phase = phases_[Slot(p)];
    const bool cancellable =
        phase == LOAD || phase == READY_TO_PURGE || phase == PURGE || phase == READY_TO_DISCHARGE;
    if (!cancellable) return;
    const bool waste = services_.getStatus && services_.getStatus(status::kWasteTankFull) != 0;
    const bool disabled = parm::Int(parm::kDisableInkLoading + p) != 0;
    const bool empty = phase == LOAD && plotter_.inkSupply.inkLow[Slot(p)] != 0;
    if (waste || disabled || empty) requests_[Slot(p)].requested = 0;
}

void InkFillUp::Begin(int p) {
    auto& ink = plotter_.inkSupply;
    FillUpRequest& request = requests_[Slot(p)];
    request.stage = FillUpRequest::kWaiting;
    if (services_.sharedPmu) {
        for (int q = 0; q < kChannels; ++q) {
            const int phase = phases_[Slot(q)];
            // Relies on the order of the phase values. While another requested channel is past
            // LOAD, this one stays in BEGIN and tries again each cycle; channels that are still
            // loading can be joined.
            if (q != p && Requested(q) && phase > LOAD) return;
        }
    }
    request.stage = FillUpRequest::kRunning;
    request.startTime = NowSeconds();
    phases_[Slot(p)] = LOAD;
    if (services_.sharedPmu) {
        for (int q = 0; q < Served(); ++q) {
            // Channels taking part are passed over, including this one, whose stage is already
            // running. The others are shut off from the shared unit until the last fill-up ends.
            if (Requested(q) && !Waiting(q)) continue;
            SetChannelOff(q, true);
            SetOutput(output::kInletValve + q, 0);
            SetOutput(output::kOutletValve + q, 0);
        }
    }
    // One bit per channel: p = 3 sets 8. End uses the mask to find out whether other fill-ups are
    // still going on.
    ink.fillingMask = static_cast<uint16_t>(ink.fillingMask | (1u << p));
    ink.meniscusOutput.SetIntValue(kLoadingMeniscus);
}

void InkFillUp::Load(int p) {
    if (!Requested(p)) {
        // End measures kEndMs from this restart.
        timers_[Slot(p)].Start(true);
        phases_[Slot(p)] = END;
    } else if (TankLow(p)) {
        Valves(p, false, false, false, false, true, false);
    } else {
        phases_[Slot(p)] = READY_TO_PURGE;
        timers_[Slot(p)].Start(true);
    }
}

void InkFillUp::ReadyToPurge(int p) {
    if (!Requested(p)) {
        phases_[Slot(p)] = READY_TO_DISCHARGE;
        return;
    }
    auto toPressure = [this](int q) {
        FillUpRequest& request = requests_[Slot(q)];
        // The wall clock can be set back during a load, so a negative duration becomes 0; the
        // upper bound keeps it within 16 bits.
        request.loadSeconds =
            static_cast<uint16_t>(std::clamp<int64_t>(NowSeconds() - request.startTime, 0, 0xFFFF));
        phases_[Slot(q)] = RAISE_PRESSURE;
        timers_[Slot(q)].Start(true);
        // Without this mark, a channel with a higher index would run its new phase later in the
        // same pass, ahead of the lower ones.
        moved_[Slot(q)] = true;
    };
    if (!services_.sharedPmu) {
        toPressure(p);
        return;
    }
    if (!AllRequestedAt(READY_TO_PURGE)) return;
    for (int q = 0; q < kChannels; ++q)
        if (Requested(q) && !Waiting(q)) toPressure(q);
}

void InkFillUp::RaisePressure(int p) {
    // Only the test setting spends time here, with the pressure valve open; otherwise the phase is
    // left on its first pass.
    if (services_.testPmu) {
        SetOutput(output::kPressureValve + p, 1);
        if (timers_[Slot(p)].ElapsedMs() < kTestPressureMs) return;
    }
    phases_[Slot(p)] = PURGE;
    timers_[Slot(p)].Start(true);
}

void InkFillUp::Purge(int p) {
    if (!Requested(p)) {
        phases_[Slot(p)] = READY_TO_DISCHARGE;
        return;
    }
    // Keeps the pump from refilling the tank while it is being emptied.
    SetChannelOff(p, true);
    Valves(p, true, true, true, true, false, false);
    PerfTimer& timer = timers_[Slot(p)];
    // The time starts to count only once the tank is low: with 5000 ms, the purge goes on for 5 s
    // after that, however long the emptying took.
    if (!TankLow(p)) timer.Start(true);
    if (timer.ElapsedMs() < PurgeMs()) return;
    // Only the channel valves close here; supply and pressure stay open until AirDischarge sets
    // the valves.
    SetOutput(output::kInletValve + p, 0);
    SetOutput(output::kOutletValve + p, 0);
    phases_[Slot(p)] = READY_TO_DISCHARGE;
}

void InkFillUp::ReadyToDischarge(int p) {
    auto toDischarge = [this](int q) {
        phases_[Slot(q)] = AIR_DISCHARGE;
        timers_[Slot(q)].Start(true);
        moved_[Slot(q)] = true;
    };
    // A withdrawn request discharges alone, since AllRequestedAt no longer counts it and the group
    // does not wait for it.
    if (!Requested(p) || !services_.sharedPmu) {
        toDischarge(p);
        return;
    }
    if (!AllRequestedAt(READY_TO_DISCHARGE)) return;
    for (int q = 0; q < kChannels; ++q)
        if (Requested(q) && !Waiting(q)) toDischarge(q);
}

void InkFillUp::AirDischarge(int p) {
    SetChannelOff(p, true);
    Valves(p, false, false, true, false, false, true);
    // This hardware waits for the meniscus feedback instead of a fixed time; the channel stays off
    // and the vent open until then.
    if (plotter_.inkSupply.hardwareType == kDischargeHardware) {
        phases_[Slot(p)] = WAIT_DISCHARGE;
        return;
    }
    if (timers_[Slot(p)].ElapsedMs() < kDischargeMs) return;
    // Lets the pump refill the tank during INK_LOADING.
    SetChannelOff(p, false);
    timers_[Slot(p)].Start(true);
    phases_[Slot(p)] = INK_LOADING;
}

// After a discharge: the next loading while the request stands, else the end.
void InkFillUp::Reload(int p) {
    // Restarted so that loadSeconds covers only the coming load. The load, purge and discharge
    // round repeats until the request is withdrawn.
    requests_[Slot(p)].startTime = NowSeconds();
    timers_[Slot(p)].Start(true);
    phases_[Slot(p)] = Requested(p) ? LOAD : END;
}

void InkFillUp::End(int p) {
    SetChannelOff(p, false);
    Valves(p, !services_.testPmu, false, false, false, true, false);
    if (!services_.sharedPmu) {
        Finish(p);
        return;
    }
    // The parameter is scaled by 100 for the output, so 35 is written as 3500. This replaces the
    // loading set point from Begin and is repeated until kEndMs has passed.
    plotter_.inkSupply.meniscusOutput.SetIntValue(parm::Int(parm::kTargetMeniscus) * 100);
    if (timers_[Slot(p)].ElapsedMs() < kEndMs) return;
    Finish(p);
    auto& ink = plotter_.inkSupply;
    // Finish has already removed this channel's bit, so a nonzero mask means others are still
    // filling: from 0b101, channel index 0 leaves 0b100. Its valves are then closed again, and the
    // last channel to finish reopens them for all.
    if (ink.fillingMask != 0) {
        SetChannelOff(p, false);
        SetOutput(output::kInletValve + p, 0);
        SetOutput(output::kOutletValve + p, 0);
        return;
    }
    if (services_.openChannelValves) services_.openChannelValves();
    for (int q = 0; q < Served(); ++q) {
        // Without the callback every channel counts as installed. Channels disabled by parameter
        // keep their off flag.
        const bool installed = !services_.installed || services_.installed(q);
        if (installed && parm::Int(parm::kDisableInkLoading + q) == 0) SetChannelOff(q, false);
    }
}

// The request flag itself is left alone, so a request that still stands starts a new fill-up from
// IDLE in the next cycle.
void InkFillUp::Finish(int p) {
    auto& ink = plotter_.inkSupply;
    phases_[Slot(p)] = IDLE;
    ink.fillingMask = static_cast<uint16_t>(ink.fillingMask & ~(1u << p));
    requests_[Slot(p)].stage = FillUpRequest::kNone;
}
