// The event dialogs that ask the operator nothing: a job's start and end, the media code, the ink
// warnings and faults of a channel, the remote mode's time-out; each appended to the event log while the
// log is enabled.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <string>

#include "app/kfw_app.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/model/machine_states.h"

namespace {

constexpr int kStartJobCode = 102, kEndJobCode = 103, kMediaCodeCode = 104, kInkLowCode = 105,
              kInkEndCode = 106;
constexpr int kChannels = 8;

int32_t Seconds(int64_t seconds) {
    return static_cast<int32_t>(std::clamp<int64_t>(seconds, 0, INT32_MAX));
}

std::string ChannelNotes(int channel) {
    char name[48];
    std::snprintf(name, sizeof name, "InkSet.Color%d.InkWaveform", channel + 1);
    const char* ink = ZRFparm::Find(name).GetText();
    char notes[96];
    std::snprintf(notes, sizeof notes, "Color %d (%s)", channel + 1, ink != nullptr ? ink : "");
    return notes;
}

}  // namespace

void KfwApp::RecordEvent(int dialog, int channel) {
    if (ZRFparm::Find("Settings.EventLog.EnableLog").IsZero()) return;
    switch (dialog) {
        case event_dialog::kRemoteTimeOut:
            RecordRemoteTimeOut();
            break;
        case event_dialog::kStartJob:
            jobStartEvent_ = AddEvent(kStartJobCode, "Start job", "");
            RecordEvent(event_dialog::kMediaCode, 0);
            break;
        case event_dialog::kEndJob: {
            EventLogEntry entry;
            entry.code = kEndJobCode;
            entry.description = "End job";
            const int64_t paused = control_.panel.pauseStartTime.load();
            // A job that stood paused ended when its pause began.
            const int32_t time = jobState_.load() == JOB_RESERVED && paused > 0 ? Seconds(paused) : 0;
            eventLog_.Append(entry, time);
            break;
        }
        case event_dialog::kPowerOff:
            RecordPowerOff();
            break;
        case event_dialog::kMediaCode: {
            const char* code = ZRFparm::Find("Status.CurrentMediaCode").GetText();
            if (code != nullptr && *code != 0) AddEvent(kMediaCodeCode, "Media code", code);
            break;
        }
        case event_dialog::kInkLow:
        case event_dialog::kInkEnd:
            if (channel < 0 || channel >= kChannels) return;
            AddEvent(dialog == event_dialog::kInkLow ? kInkLowCode : kInkEndCode,
                     dialog == event_dialog::kInkLow ? "Ink low" : "Ink end", ChannelNotes(channel));
            break;
        default:
            break;
    }
}
