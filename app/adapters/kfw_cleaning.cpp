/*
 * Carries out the heads cleaning's requests through machine control: commands and waits go to its
 * executor, outputs and statuses to the control itself, and several readings come straight from
 * the plotter record. A finished cleaning is counted twice, in the job's counters per channel and
 * in the ink-usage list, where the record is found by ink name and colour. The peers' hooks and
 * the application instance are tested before use, so cleaning runs on without them.
 */
#include "app/adapters/kfw_cleaning.h"

#include <chrono>
#include <cstdio>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/control/machine_control.h"
#include "machine/control/machine_settings.h"
#include "machine/data/machine_data.h"
#include "machine/events/event_log.h"
#include "machine/model/io_ids.h"

namespace {

// Kinds 0, 1 and 2 are soft, normal and strong, the order CountCleaning lists its counters in; the
// number must match the inner size of counts_.
constexpr int kKinds = 3;

// The colour goes into the key counted from 1: "InkSet.Color%d.ColorIndex" with 3 reads
// "InkSet.Color3.ColorIndex".
double ColourParm(const char* format, int colour) {
    char key[ZRFparm::kTextSize];
    std::snprintf(key, sizeof key, format, colour);
    return ZRFparm::Find(key).Value();
}

std::string ColourText(const char* format, int colour) {
    char key[ZRFparm::kTextSize];
    std::snprintf(key, sizeof key, format, colour);
    const char* text = ZRFparm::Find(key).GetText();
    // A std::string cannot be built from a null pointer, so a missing text becomes an empty one.
    return text ? text : "";
}

}  // namespace

// Each counter is cleared by its own atomic store, so a reader on another thread may see some
// channels cleared and others not yet.
void JobCleanings::Reset() {
    for (auto& channel : counts_)
        for (auto& count : channel) count.store(0);
}

void JobCleanings::Add(int channel, int kind) {
    if (channel < 0 || channel >= 8 || kind < 0 || kind >= kKinds) return;
    // The counters are 8 bits wide: they run to 255 and then start again at 0.
    counts_[static_cast<size_t>(channel)][static_cast<size_t>(kind)].fetch_add(1);
}

uint8_t JobCleanings::Count(int channel, int kind) const {
    if (channel < 0 || channel >= 8 || kind < 0 || kind >= kKinds) return 0;
    return counts_[static_cast<size_t>(channel)][static_cast<size_t>(kind)].load();
}

int KfwCleaningMachine::Model() {
    return control_.Plotter().modelId;
}

bool KfwCleaningMachine::ControlDisabled() {
    return control_.Executor().Disabled();
}

int KfwCleaningMachine::Command(int command, const CommandArgs& args) {
    return control_.Executor().Command(command, args);
}

int KfwCleaningMachine::WaitCommand(int id, int seconds) {
    return control_.Executor().WaitCommand(id, seconds);
}

void KfwCleaningMachine::Delay(int milliseconds) {
    control_.Executor().Delay(milliseconds);
}

// Sleeps on the executor's clock, the one Now reads, so both follow the same time source.
void KfwCleaningMachine::Sleep(int milliseconds) {
    control_.Executor().Clock().sleepFor(std::chrono::milliseconds(milliseconds));
}

void KfwCleaningMachine::SetOutput(int channel, int value) {
    control_.SetOutput(channel, value);
}

int64_t KfwCleaningMachine::Status(int id) {
    return control_.GetStatus(id);
}

void KfwCleaningMachine::UpdateEncoders() {
    control_.UpdateEncoders();
}

int32_t KfwCleaningMachine::XEncoder() {
    return static_cast<int32_t>(control_.GetStatus(status::kXEncoder));
}

int32_t KfwCleaningMachine::ZEncoder() {
    return control_.Plotter().zAxis.position.load();
}

int32_t KfwCleaningMachine::TankPressure() {
    return static_cast<int32_t>(control_.Plotter().inkSupply.meniscusFeedback.Value());
}

int32_t KfwCleaningMachine::CarriageAcceleration() {
    return control_.Plotter().xAxis.acceleration.load();
}

int32_t KfwCleaningMachine::CarriageDeceleration() {
    return control_.Plotter().xAxis.deceleration.load();
}

// The peer's answer decides when its hook is set. Otherwise channels count from 0 up to the number
// of colours: with 4 colours, channels 0 to 3 are enabled.
bool KfwCleaningMachine::ChannelEnabled(int channel) {
    if (control_.peers.channelInstalled) return control_.peers.channelInstalled(channel);
    return channel < static_cast<int>(ZRFparm::Find("HeadsLayout.NumberOfColors").Value());
}

bool KfwCleaningMachine::SingleValveSupply() {
    return control_.SingleValveSet();
}

bool KfwCleaningMachine::PmuTestMode() {
    return control_.Options().testPmu;
}

void KfwCleaningMachine::ApplyChannelSettings() {
    control_.Settings().ApplyChannelSettings(true, true);
}

int32_t KfwCleaningMachine::JobState() {
    return control_.JobState();
}

bool KfwCleaningMachine::HeadsParkedByOperator() {
    return control_.panel.carriageMovedWhilePaused.load();
}

void KfwCleaningMachine::SuspendPrinting(int flag) {
    if (control_.peers.suspendPrinting) control_.peers.suspendPrinting(flag != 0);
}

// Bit c of the mask stands for channel c: 0x05 counts channels 0 and 2. The kind must be 0 to 2,
// as it indexes the three counters below.
void KfwCleaningMachine::CountCleaning(int kind, uint8_t selected) {
    for (int c = 0; c < 8; ++c) {
        if (!((selected >> c) & 1)) continue;
        job_.Add(c, kind);
        const std::string ink = ColourText("InkSet.Color%d.InkWaveform", c + 1);
        const int colour = static_cast<int>(ColourParm("InkSet.Color%d.ColorIndex", c + 1));
        data_.UpdateInkUsage([&](std::vector<InkUsageRecord>& usage) {
            for (InkUsageRecord& r : usage) {
                // Name and colour must both match. Only the first such record is counted; the
                // return leaves the lambda, and the loop goes on with the next channel.
                if (r.name != ink || r.color != colour) continue;
                uint32_t* counts[kKinds] = {&r.soft, &r.normal, &r.strong};
                ++*counts[kind];
                return;
            }
        });
    }
}

int KfwCleaningMachine::AppendEvent(EventLogEntry& entry) {
    return events_.Append(entry, entry.time);
}

// Whole seconds since the clock's epoch; the cast cuts off the fraction.
int64_t KfwCleaningMachine::Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               control_.Executor().Clock().wallNow().time_since_epoch())
        .count();
}

void KfwCleaningMachine::RaiseError(int32_t code) {
    if (ZRFapp::Instance) ZRFapp::Instance->RaiseError(code, 0, 0);
}
