// The main panel's pause-reason dialog (event dialog 20) before remote mode: the order number where
// the jobs need one, and the reason of a pause long enough to be logged.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_popup.h"
#include "machine/control/error_sink.h"
#include "machine/control/machine_control.h"
#include "machine/model/machine_states.h"
#include "pages/shell/kfw_panel.h"
#include "pages/shell/panel_host.h"
#include "printing/engine/print_engine.h"

namespace {

constexpr size_t kOrderNumberLength = 15;
constexpr size_t kOrderNumberMinimum = 7;
constexpr size_t kNotesLength = 40;
constexpr int kPopupRowHeight = 35;

// Hours are not wrapped into days: 3725 seconds give "01:02:05" and 360000 give "100:00:00".
std::string DurationText(int64_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace

bool KfwPanel::OrderNumberValid(const std::string& entry) {
    if (entry.size() < kOrderNumberMinimum) return false;
    for (const char c : entry)
        if (c < '0' || c > '9') return false;
    return true;
}

// True means the caller may go on, also when there is nothing to ask: no active job, a number
// already held, or the option off.
bool KfwPanel::AskOrderNumber(PanelHost& app) {
    const int32_t job = app.JobState().load();
    if (job == JOB_IDLE || job == JOB_ABORTING || !orderNumber_.empty() ||
        ZRFparm::Find("Options.Tessavi.OrderNumberRequired").IsZero())
        return true;
    ZRFparm entry("", "", 0, "%s", nullptr);
    if (!EditParameter("Numero ordine/disposizione", &entry, false)) return false;
    const char* typed = entry.GetText();
    // The cut comes before the check, so of 20 typed digits the first 15 are kept and accepted. A
    // null text becomes empty and fails the check.
    orderNumber_ = std::string(typed != nullptr ? typed : "").substr(0, kOrderNumberLength);
    if (!OrderNumberValid(orderNumber_)) {
        // A rejected entry must not stay, because a non-empty number makes the next call skip the
        // question.
        orderNumber_.clear();
        return false;
    }
    return true;
}

// False stops the caller: the order number was refused, no reason was chosen, or required notes
// were not given. Nothing is logged in those cases.
bool KfwPanel::PauseReasonDialog(PanelHost& app) {
    if (!AskOrderNumber(app)) return false;
    if (ZRFparm::Find("Settings.EventLog.EnableLog").IsZero()) return true;
    const int64_t began = app.Control().panel.pauseStartTime.load();
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(Clock().wallNow().time_since_epoch()).count();
    const int64_t elapsed = began > 0 ? now - began : 0;
    // Without a recorded start, or below the minimum, no reason is asked. With a minimum of 60, a
    // pause of 59 s passes silently and one of 60 s asks.
    if (began <= 0 ||
        elapsed < static_cast<int64_t>(ZRFparm::Find("Settings.EventLog.MinimumPauseTime").Value()))
        return true;
    // Codes, rows and menu items keep the same order, so the chosen position leads back to its
    // code.
    std::vector<EventCode> codes;
    for (const EventCode& code : app.GetEventLog().Codes())
        if (code.code != 0 && !code.description.empty()) codes.push_back(code);
    std::vector<std::string> rows;
    for (const EventCode& code : codes) {
        char row[64];
        std::snprintf(row, sizeof row, "%02d - %s", code.code, code.description.c_str());
        rows.emplace_back(row);
    }
    // The pointers are taken after the last row is added, since a growing vector would move the
    // strings and leave them dangling.
    std::vector<const char*> items;
    for (const std::string& row : rows) items.push_back(row.c_str());
    items.push_back(nullptr);
    char title[96];
    std::snprintf(title, sizeof title, "Enter pause reason (Elapsed time: %s)",
                  DurationText(elapsed).c_str());
    const int chosen =
        ZRFpopup::ShowModal(*Widget(panel_code::kRemote), title, items.data(), nullptr, kPopupRowHeight);
    // Choices count from 1: choice 1 is codes[0], and zero, negative or too large values end the
    // dialog without a record.
    if (chosen <= 0 || static_cast<size_t>(chosen) > codes.size()) return false;
    const EventCode& code = codes[static_cast<size_t>(chosen - 1)];
    EventLogEntry entry;
    entry.code = code.code;
    entry.description = code.description;
    entry.duration = static_cast<int32_t>(elapsed);
    if (code.remarksRequired != 0) {
        ZRFparm notes("", "", 0, "%s", nullptr);
        if (!EditParameter("Enter notes", &notes, false)) return false;
        const char* typed = notes.GetText();
        entry.notes = std::string(typed != nullptr ? typed : "").substr(0, kNotesLength);
    }
    // The record is timed at the start of the pause, not at the moment the reason was given.
    app.AppendEvent(entry, static_cast<int32_t>(began));
    // The job state is read again because it may have changed while the dialogs were open.
    const int32_t job = app.JobState().load();
    if (PrintEngine* engine = app.Engine(); engine != nullptr && job != JOB_IDLE && job != JOB_ABORTING)
        engine->AddPause(entry.duration);
    return true;
}
