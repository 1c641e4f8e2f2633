// The event log's resources: the page of the events of a time range, the settings page of the event
// log's options and code table, and the events document. The page and the document read the history
// newest first through one walk.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "frameworklib/http/http_request.h"
#include "frameworklib/http/resources/resource_text.h"
#include "frameworklib/http/zrf_httpresource.h"
#include "frameworklib/parms/zrf_parm.h"
#include "printer/printer.h"
#include "web/job_documents.h"
#include "web/printer_resources.h"
#include "web/web_text.h"

namespace web {

namespace {

struct EventRange {
    const char* name;
    int64_t seconds;
};

// The position in this table is the time_range value that the page's choice sends, so reordering
// the entries changes what an existing query means. The lengths are whole days in seconds: 7, 31,
// 90 and 180 days, for example 31 * 86400 = 2678400.
constexpr EventRange kEventRanges[] = {
    {"Last week", 604800},
    {"Last month", 2678400},
    {"Last three months", 7776000},
    {"Last six months", 15552000},
};

constexpr const char* kStyle = "tr td { padding: 5px !important; }";

// Without a current printer the history is empty, and the page and the document are still written,
// just without events.
std::vector<EventLogEntry> History() {
    const printer::RecordsView* view = printer::Current();
    return view != nullptr ? view->Events() : std::vector<EventLogEntry>{};
}

// The history newest first: `take` decides for each event whether it is listed and whether the walk
// goes on after it.
enum class Walk { Next, LastOne, Stop };
template <typename Take>
void NewestFirst(const std::vector<EventLogEntry>& history, Take take) {
    // The reverse walk gives newest first only because the history is kept oldest first. LastOne
    // and Stop both end the walk here; they differ in whether `take` has already written the event
    // before returning.
    for (auto it = history.rbegin(); it != history.rend(); ++it)
        if (take(*it) != Walk::Next) return;
}

class EventLogPageResource : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        // The index is brought into the table here because it is used below as a subscript without
        // another check; 4 or -1 becomes 0, the last week.
        const int range = RangeIndex(request.GetInt("time_range", 0));
        SetStyle(kStyle);
        Body("root", "fluid");
        // The form's name and method matter: the range choice submits it as document.filter, and
        // GET puts time_range into the query that this method reads.
        NavBar("Event log", nullptr, "name=\"filter\" action=\"eventlog\" method=\"GET\"");
        WriteRangeChoice(range);
        NavBar(nullptr, nullptr, nullptr);
        Printf("<div class=\"row\">\r\n<div class=\"col-xs-12\">\r\n%s", kTableHead);
        const int64_t since = Now() - kEventRanges[range].seconds;
        int rows = 0;
        // The row is written and counted before its time is tested, so one event from before the
        // range closes the table. With `since` at 1000 and events at 900, 950, 1100 and 1200, the
        // rows are 1200, 1100 and 950, and the count is 3.
        NewestFirst(History(), [&](const EventLogEntry& e) {
            WriteRow(e);
            ++rows;
            // The newest event older than the range is the last row.
            return e.time < since ? Walk::LastOne : Walk::Next;
        });
        Printf("</tbody></table>\r\n</div></div>");
        // The caption stands above the table but its count is known only after the walk, so a
        // script fills in the element with the id "table_caption" from the table head. Changing
        // that id needs a change in both places.
        Printf("<script>$(\"#table_caption\").text(\"Showing %d events since %s\");</script>\r\n", rows,
               LocalTime(since, "%d/%m/%y %H:%M").c_str());
        Body(nullptr, nullptr);
        EndHtml();
        return ZRF_HTTP_OK;
    }

  private:
    static constexpr const char* kTableHead =
        "<div class=\"panel panel-default\">\r\n<div class=\"panel-heading table-responsive\" "
        "id=\"table_caption\">Events since </div>\r\n<table class=\"table table-striped table-bordered\">\r\n"
        "<thead><tr>\r\n<th style='width:150px' class='text-center'>Date</th>\r\n<th style='width:100px' "
        "class='text-center'>Duration</th>\r\n<th style='width:70px' class='text-center'>Code</th>\r\n<th "
        "class='text-center'>Description</th>\r\n<th class='text-center'>Notes</th>\r\n<th "
        "style='width:90px' "
        "class='text-center'>Position</th><tr></thead>\r\n";

    // An index outside the table is the first range.
    static int RangeIndex(int index) {
        return index >= 0 && index < static_cast<int>(std::size(kEventRanges)) ? index : 0;
    }

    void WriteRangeChoice(int chosen) {
        Printf("<label class=\"control-label\">Time range:</label>\r\n");
        Printf(
            "<select class=\"form-control\" id=\"time_range\" name=time_range "
            "onChange=\"document.filter.submit()\">\r\n");
        // The option's value is the table index, which comes back as time_range; the chosen range
        // is marked so that the reloaded page keeps showing it.
        for (int i = 0; i < static_cast<int>(std::size(kEventRanges)); ++i)
            Printf("<option %s value=\"%d\">%s</option>\r\n", i == chosen ? "selected" : "", i,
                   kEventRanges[i].name);
        Printf("</select>\r\n");
        Printf(
            "<input type=\"button\" class=\"form-control btn-default\" name=\"EventsSetup\" "
            "value=\"Settings\" onclick=\"window.location.href='setup_eventlog';\">\r\n");
    }

    // Description and notes are free text and pass through Html() before they go into the markup.
    // The position cell stays empty only for exactly zero metres; 0.004 would print as "0.00 m".
    void WriteRow(const EventLogEntry& e) {
        Printf("<tr><td class='text-center'>%s</td>\r\n", LocalTime(e.time, "%d/%m/%y %H:%M").c_str());
        Printf("<td class='text-right'>%s</td>\r\n", DurationText(e.duration).c_str());
        Printf("<td class='text-center'>%02d</td>\r\n", e.code);
        Printf("<td>%s</td>\r\n", Html(e.description).c_str());
        Printf("<td>%s</td>\r\n", Html(e.notes).c_str());
        if (e.metres != 0)
            Printf("<td class='text-right'>%.2f m</td>\r\n", e.metres);
        else
            Printf("<td></td>\r\n");
        Printf("</tr>\r\n");
    }
};

class EventsDocumentResource : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        const std::vector<EventLogEntry> history = History();
        const int64_t n = static_cast<int64_t>(history.size());
        // Without "last" the limit is the number of events, held to INT32_MAX because the default
        // is passed as an int. A limit of zero or less lists nothing.
        const int64_t last = request.GetInt("last", static_cast<int>(std::min<int64_t>(n, INT32_MAX)));
        const int64_t from = request.GetInt("from_time", 0);
        SetDocumentFormat(*this, request);
        BeginArray("ZRevents");
        int64_t listed = 0;
        NewestFirst(history, [&](const EventLogEntry& e) {
            // Both limits are tested before writing, so the event that ends the walk is not
            // listed, while one exactly at from_time is. With events at 10, 20, 30, 40 and 50,
            // last=3 and from_time=35, the document holds 50 and 40 and the walk stops at 30.
            // Stopping at the first older event relies on the history being in time order.
            if (listed >= last || e.time < from) return Walk::Stop;
            Write(e);
            ++listed;
            return Walk::Next;
        });
        EndElement();
        EndHtml();
        return ZRF_HTTP_OK;
    }

  private:
    // Time and code are written for every listed event, the other values only when they are not
    // zero or empty. A reader of the document has to take a missing value as zero or empty.
    void Write(const EventLogEntry& e) {
        BeginObject("Event");
        WriteInt("Time", e.time);
        WriteInt("Code", e.code);
        if (e.duration != 0) WriteInt("Duration", e.duration);
        if (e.metres != 0) WriteDouble("Meters", e.metres);
        if (!e.description.empty()) WriteString("Description", e.description.c_str());
        if (!e.notes.empty()) WriteString("Notes", e.notes.c_str());
        EndElement();
    }
};

// ---- Settings ----

constexpr const char* kFlags[] = {"Settings.EventLog.EnableLog", "Settings.EventLog.RequestPowerOffReason",
                                  "Settings.EventLog.CreateIdlePrintJob"};
// These names serve both as parameter names and as the names of the posted form fields.
// WriteOptions() spells them out again in its markup, so a renamed parameter has to be changed
// there too, or Apply() no longer finds the posted value.
constexpr const char* kRemoteTimeout = "Settings.EventLog.RemoteModeTimeout";
constexpr const char* kMinimumPause = "Settings.EventLog.MinimumPauseTime";
// The fields that hold the two numbers: minutes in a byte, seconds in a signed 16-bit field (a negative
// pause time has no meaning).
constexpr int kMaxRemoteTimeout = 255, kMaxMinimumPause = 32767;
constexpr int kMaxCode = 255;

// The index counts from 0 and must match the field names that WriteCode() prints: Key("CODE_", 3)
// is "CODE_3".
std::string Key(const char* prefix, size_t i) {
    return format("%s%zu", prefix, i);
}

// A number from the request into a parameter, held to its field; the parameter's value when not given.
void SetNumber(HttpRequest& request, const char* name, int highest) {
    ZRFparm& parameter = ZRFparm::Find(name);
    const int value = request.GetInt(name, static_cast<int>(parameter.Value()));
    // The clamp also applies to the present value when the field is missing. For the remote
    // timeout, 300 becomes 255 and -5 becomes 0.
    parameter.SetValue(std::clamp(value, 0, highest));
}

// The posted options and code table. An entry's code outside a byte is an empty entry.
EventLog::CodeTable PostedCodes(HttpRequest& request) {
    EventLog::CodeTable codes{};
    for (size_t i = 0; i < codes.size(); ++i) {
        EventCode& c = codes[i];
        const int code = request.GetInt(Key("CODE_", i).c_str(), 0);
        // The range is tested before the cast, since a cast alone would wrap 300 to 44 and store a
        // different code. Code 0 marks an empty entry, which WriteCode() shows as a blank field.
        c.code = static_cast<uint8_t>(code >= 0 && code <= kMaxCode ? code : 0);
        c.description = request.GetString(Key("DESCRIPTION_", i).c_str(), "");
        // The text is cut to at most kDescriptionSize - 1 bytes. The min() keeps resize() from
        // padding a shorter text with null characters.
        c.description.resize(std::min(c.description.size(), EventCode::kDescriptionSize - 1));
        // A browser sends "on" for a ticked checkbox without a value attribute and leaves out an
        // unticked one, so a missing field means that no remarks are required.
        c.remarksRequired =
            std::strcmp(request.GetString(Key("REMARKS_REQUIRED_", i).c_str(), ""), "on") == 0;
    }
    return codes;
}

void Apply(HttpRequest& request) {
    // An unticked box is not posted, so a missing flag has to be stored as "off"; keeping the old
    // value would make it impossible to switch an option off. The two numbers below, in contrast,
    // keep their value when missing.
    for (const char* flag : kFlags) ZRFparm::Find(flag).SetText(request.GetString(flag, "off"));
    SetNumber(request, kRemoteTimeout, kMaxRemoteTimeout);
    SetNumber(request, kMinimumPause, kMaxMinimumPause);
    // The table is built whole from the request, so entries that a partial post leaves out arrive
    // here as empty ones. Only the codes need a printer; the parameters above are set without one.
    if (printer::Printer* printer = printer::Current()) printer->SaveEventCodes(PostedCodes(request));
}

class EventSettingsResource : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        // The form posts to "setup_eventlog_apply" and gets this same page as its answer. Applying
        // comes before anything is read or written, so that the page shows the new values as they
        // were stored, after clamping and cutting.
        if (std::strstr(request.path, "apply") != nullptr) Apply(request);
        const printer::RecordsView* view = printer::Current();
        SetStyle(kStyle);
        Body("root", "fluid");
        NavBar("Event log settings", nullptr, nullptr);
        NavBar(nullptr, nullptr, nullptr);
        // The form spans both columns, so the one Apply button posts the options and the code
        // table together.
        Printf(
            "<form name=\"setup_eventlog_apply\" action=\"setup_eventlog_apply\" method=\"POST\">\r\n"
            "<div class=\"row\">\r\n<div class=\"col-xs-6\">\r\n");
        WriteOptions();
        Printf("<div class=\"col-xs-6\">\r\n%s<table style='width:100%%'>\r\n", kCodesHead);
        const EventLog::CodeTable codes = view != nullptr ? view->EventCodes() : EventLog::CodeTable{};
        for (size_t i = 0; i < codes.size(); ++i) WriteCode(i, codes[i]);
        // The three closing divs end the panel that kCodesHead leaves open, the right column and
        // the row.
        Printf("</table>\r\n</div>\r\n</div>\r\n</div>\r\n</form>\r\n");
        Body(nullptr, nullptr);
        EndHtml();
        return ZRF_HTTP_OK;
    }

  private:
    // The single percent sign in "width:100%" is right only while this text is passed as an
    // argument for %s. Used as a format itself it would need "%%", as in the other Printf texts.
    static constexpr const char* kCodesHead =
        "<div class='panel panel-default'>\r\n<div class='panel-heading'>\r\n<table style='width:100%'>\r\n"
        "<thead><tr>\r\n<th style='width:60px' class='text-left'>Code</th><th class='text-left'>Description"
        "</th><th style='width:50px' class='text-right'>Notes</th></tr></thead>\r\n</table></div>\r\n";

    static const char* Checked(bool on) { return on ? "checked" : ""; }

    void WriteOptions() {
        Panel("Options", nullptr);
        Printf("<table style='width:98%%'>");
        Printf(
            "<tr><td colspan='3'><input type='checkbox' %s name='Settings.EventLog.EnableLog'>&nbsp; Enable "
            "Idle Time Event Log</td>\r\n",
            Checked(Parameter(kFlags[0]) != 0));
        Printf(
            "<tr><td colspan='3'><input type='checkbox' %s name='Settings.EventLog.RequestPowerOffReason'>"
            "&nbsp; Compute power off time</td></tr>\r\n",
            Checked(Parameter(kFlags[1]) != 0));
        Printf(
            "<tr><td colspan='3'><input type='checkbox' %s name='Settings.EventLog.CreateIdlePrintJob'>"
            "&nbsp; Create #IDLE# print job entry during pause time</td></tr>\r\n",
            Checked(Parameter(kFlags[2]) != 0));
        // The maxlength only limits what is typed in a browser; the real bounds of the two numbers
        // are kept by SetNumber().
        Printf(
            "<tr><td class='text-right'>Return to Local Mode after</td><td style='width:40px'><input "
            "style='text-align: center' type='text' maxlength='2' size='1' "
            "name='Settings.EventLog.RemoteModeTimeout' value=%d></td><td class='text-left'>minutes "
            "(0=never)</td></tr>\r\n",
            static_cast<int>(Parameter(kRemoteTimeout)));
        Printf(
            "<tr><td class='text-right'>Ignore pause time less than</td><td style='width:40px'><input "
            "style='text-align: center' type='text' maxlength='2' size='1' "
            "name='Settings.EventLog.MinimumPauseTime' value=%d></td><td class='text-left'>seconds</td>"
            "</tr>\r\n",
            static_cast<int>(Parameter(kMinimumPause)));
        Printf("</table>");
        Panel(nullptr, nullptr);
        // The closing div ends the left column, which HandleRequest() opened before calling this
        // method.
        Printf(
            "<input class=\"form-control btn-default\"type=\"submit\" value=\"Apply\" width=100>\r\n"
            "</div>\r\n");
    }

    // Code 7 is shown as "07" and code 0 as a blank field. The description is escaped because it
    // stands inside a quoted attribute, where a quotation mark would end the value early.
    void WriteCode(size_t i, const EventCode& c) {
        const std::string code = c.code != 0 ? format("%02d", c.code) : std::string();
        Printf("<tr border=\"0\" padding=\"0\">\r\n");
        Printf(
            "<td style='width:60px'><input type=\"text\" maxlength=2 name=CODE_%zu value=\"%s\" "
            "class=\"form-control\"></td>\r\n",
            i, code.c_str());
        Printf("<td>\r\n<div class=\"input-group\">\r\n");
        Printf(
            "<input type=\"text\" maxlength=40 name=DESCRIPTION_%zu value=\"%s\" class=\"form-control\">\r\n",
            i, Html(c.description).c_str());
        Printf("<div class=\"input-group-addon\">\r\n<input type=checkbox %s name=REMARKS_REQUIRED_%zu>\r\n",
               Checked(c.remarksRequired != 0), i);
        Printf("</div></div></td>\r\n</tr>\r\n");
    }
};

}  // namespace

// The page class adds no fields to its base: the range, the cut-off time and the row count are
// locals of HandleRequest().
ZRFhttpresource& EventLogPage() {
    return Instance<EventLogPageResource>();
}

// This one resource both shows the settings and takes the form's post; the path of the request
// tells the two apart.
ZRFhttpresource& EventSettingsPage() {
    return Instance<EventSettingsResource>();
}

ZRFhttpresource& EventsDocument() {
    return Instance<EventsDocumentResource>();
}

}  // namespace web
