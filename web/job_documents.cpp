/*
 * Answers requests for the printer's status, its job list and one job's details as JSON or XML.
 * Each handler takes the current printer view, sets the format from the request path, writes
 * nested elements and finishes with EndHtml. Status and details share WriteJobInfo and differ in
 * the end time they pass, while the list writes shorter entries of its own. A job's id is its
 * index in Jobs(false), so an id from the list selects the same job in a details request as long
 * as that order stands.
 */
#include "web/job_documents.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

#include "frameworklib/http/http_codecs.h"
#include "frameworklib/http/http_request.h"
#include "frameworklib/http/resources/resource_text.h"
#include "frameworklib/http/zrf_httpresource.h"
#include "machine/model/machine_states.h"
#include "printer/printer.h"
#include "printer/views/ink_colours.h"
#include "printer/views/ink_columns.h"
#include "web/printer_resources.h"
#include "web/web_text.h"

namespace web {

namespace {

double HeadGapMillimetres(const PrintJobRecord& r) {
    return r.headGap / 10.0 + Parameter("Motion.CarriageHeight.OffsetMM");
}

bool ShowsActiveRows(const PrintJobRecord& r) {
    return r.activeRows != 0 && Parameter("HeadsLayout.HeadsPerColor") > 1;
}

// Three ints of at most 11 characters, two commas and the terminator need 36 bytes, so the buffer
// holds any values.
std::string ErrorText(const PrintJobRecord& r) {
    char text[48];
    std::snprintf(text, sizeof text, "%d,%d,%d", r.errorCode, r.errorSub1, r.errorSub2);
    return text;
}

// The code is an index into the table: 1 gives 75, and codes from 4 up give 0.
int FireDensity(uint8_t code) {
    constexpr int kDensities[] = {100, 75, 50, 25};
    return code < std::size(kDensities) ? kDensities[code] : 0;
}

// The numbers written for the fire settings, in their order.
struct FireValue {
    const char* name;
    int value;
};

// The names become element names in WriteJobInfo, so renaming or reordering an entry changes the
// document.
std::vector<FireValue> FireValues(const PrintJobRecord& r) {
    return {{"FireDensity", FireDensity(r.fireDensity)},
            {"FireCount", r.fireCount},
            {"FireDistance", r.fireDistance},
            {"FirePulses", r.firePulses},
            {"ShadedSize", r.shadedSize}};
}

// The head columns with an ink, at most the record's entries.
std::vector<size_t> ColumnsInUse(const PrintJobRecord& r) {
    // Two limits apply, the entries in the record and the columns of the printer now. The result
    // holds indexes into r.inks, not copies.
    const int colours = views::InkColumnCount();
    std::vector<size_t> columns;
    for (size_t i = 0; i < r.inks.size() && static_cast<int>(i) < colours; ++i)
        if (!r.inks[i].name.empty() && r.inks[i].color != 0) columns.push_back(i);
    return columns;
}

void WriteInk(ZRFhttpresource& out, const JobInkEntry& ink) {
    out.BeginObject("Ink");
    out.WriteString("Color", views::InkColourName(ink.color).c_str());
    out.WriteString("Type", ink.name.c_str());
    if (!ink.partNumber.empty()) out.WriteString("PartNumber", ink.partNumber.c_str());
    out.BeginObject("Cleanings");
    out.WriteInt("Soft", ink.soft);
    out.WriteInt("Normal", ink.normal);
    out.WriteInt("Strong", ink.strong);
    out.EndElement();
    out.BeginObject("Usage");
    out.WriteDouble("ToPrint", ink.toPrint);
    out.WriteDouble("ToClean", ink.toClean);
    out.EndElement();
    out.EndElement();
}

// Notes, duration and metres are left out when empty or zero, so a reader has to take a missing
// element as that value.
void WriteEvent(ZRFhttpresource& out, const EventLogEntry& e) {
    out.BeginObject("Event");
    out.WriteInt("Time", e.time);
    out.WriteInt("Code", e.code);
    out.WriteString("Description", e.description.c_str());
    if (!e.notes.empty()) out.WriteString("Notes", e.notes.c_str());
    if (e.duration != 0) out.WriteInt("Duration", e.duration);
    if (e.metres != 0) out.WriteDouble("Meters", e.metres);
    out.EndElement();
}

// Asks the view for its event history only when the job has events of its own.
std::vector<EventLogEntry> HistoryFor(const PrintJobRecord& r, const printer::PrinterView& view) {
    return r.eventCount != 0 ? JobEvents(r, view.Events()) : std::vector<EventLogEntry>{};
}

std::string PrintModeText(const printer::PrinterView& view, const PrintJobRecord& r) {
    return view.PrintModeName(static_cast<uint32_t>(r.printMode));
}

}  // namespace

const char* DirectionName(uint8_t direction) {
    constexpr const char* kDirections[] = {"Uni", "Bidi", "SmartBidi"};
    return direction < std::size(kDirections) ? kDirections[direction] : "";
}

// The position in the table is the status number, so the order must not change; 6 and above give
// an empty text.
const char* JobStatusText(uint8_t status) {
    constexpr const char* kTexts[] = {"in progress...",          "completed", "terminated from RIP",
                                      "terminated from printer", "error",     "incomplete log!"};
    return status < std::size(kTexts) ? kTexts[status] : "";
}

std::vector<EventLogEntry> JobEvents(const PrintJobRecord& r, const std::vector<EventLogEntry>& history) {
    std::vector<EventLogEntry> events;
    // Events start one past firstEvent: 9 with a count of 3 means entries 10, 11 and 12. Widening
    // comes before the addition so that the largest 32-bit value does not wrap to 0.
    const int64_t first = static_cast<int64_t>(r.firstEvent) + 1;
    for (int64_t j = 0; j < r.eventCount; ++j) {
        const int64_t at = first + j;
        // An index below zero is only skipped, since later ones may still be in range. Past the
        // end the loop stops, because the index only grows: a history of 12 entries gives just 10
        // and 11 of the example above.
        if (at < 0) continue;
        if (at >= static_cast<int64_t>(history.size())) break;
        events.push_back(history[static_cast<size_t>(at)]);
    }
    return events;
}

// Zero or negative seconds give 0 instead of a division by zero. Multiplying first keeps small
// rates: 100 mm in 7200 s is 50, where dividing first would give 0.
int64_t MillimetresPerHour(int64_t millimetres, int64_t seconds) {
    return seconds > 0 ? millimetres * 3600 / seconds : 0;
}

// Finds "xml" anywhere in the path, in lower case only; everything else becomes JSON. The handlers
// call this before they write their first element.
void SetDocumentFormat(ZRFhttpresource& out, const HttpRequest& request) {
    out.SetDataFormat(std::strstr(request.path, "xml") ? "application/xml" : "application/json", nullptr);
}

// The end time is a parameter because a running job is reported with the current time instead of
// its record's; 0 leaves "EndTime" out. Without a printer the print mode is empty and the events
// are omitted.
void WriteJobInfo(ZRFhttpresource& out, const PrintJobRecord& r, int64_t endTime) {
    const printer::PrinterView* view = printer::Current();
    out.BeginObject("ZRjobinfo");
    out.WriteString("Name", UrlEncode(r.name).c_str());
    if (!r.uuid.empty()) out.WriteString("UUID", UrlEncode(r.uuid).c_str());
    out.WriteInt("Status", r.status);
    if (r.status == PrintJobRecord::kStatusError) out.WriteString("Error", ErrorText(r).c_str());
    if (!r.user.empty()) out.WriteString("User", r.user.c_str());
    out.WriteString("PrintMode", view ? PrintModeText(*view, r).c_str() : "");
    out.WriteString("Direction", DirectionName(r.direction));
    if (ShowsActiveRows(r)) out.WriteInt("ActiveRows", r.activeRows);
    if (!r.order.empty()) out.WriteString("Order", r.order.c_str());
    if (!r.media.empty()) out.WriteString("Media", r.media.c_str());
    out.WriteDouble("HeadGap", HeadGapMillimetres(r));
    out.WriteInt("Width", r.width);
    if (r.firingPresent)
        for (const FireValue& f : FireValues(r)) out.WriteInt(f.name, f.value);
    out.WriteInt("RequestedLength", r.requestedLength);
    // Both times carry a leading '#' here, which the job list's times do not have.
    out.WriteValue("StartTime", "#%lld", static_cast<long long>(r.startTime));
    if (endTime != 0) out.WriteValue("EndTime", "#%lld", static_cast<long long>(endTime));
    out.WriteInt("PrintedLength", r.printedLength);
    out.WriteInt("FoldDetected", r.foldDetected);
    if (r.pauseCounter != 0) {
        out.WriteInt("PauseCounter", r.pauseCounter);
        out.WriteInt("PauseTime", r.pauseTime);
    }
    out.BeginArray("ZRinkusage");
    for (const size_t i : ColumnsInUse(r)) WriteInk(out, r.inks[i]);
    out.EndElement();
    // The test is on the job's own count, so the array is written even when the history no longer
    // reaches its events, and is then empty.
    if (r.eventCount != 0 && view != nullptr) {
        out.BeginArray("ZRevents");
        for (const EventLogEntry& e : HistoryFor(r, *view)) WriteEvent(out, e);
        out.EndElement();
    }
    out.EndElement();
}

namespace {

class StatusResource : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        const printer::PrinterView* view = printer::Current();
        // Taken once, so "CurrentTime" and the running job's end time are the same moment.
        const int64_t now = Now();
        SetDocumentFormat(*this, request);
        BeginObject("ZRstatus");
        WriteString("StatusString", view ? view->StatusLine().c_str() : "");
        WriteUInt("CurrentTime", static_cast<unsigned>(now));
        if (view != nullptr && view->MachineState() == ST_RUNNING) {
            const std::optional<PrintJobRecord> job = view->CurrentJob();
            // Job details need a running machine as well as a current job with a start time;
            // otherwise the document has only the status line and the time.
            if (job && job->startTime != 0) WriteJobInfo(*this, *job, now);
        }
        EndElement();
        EndHtml();
        return ZRF_HTTP_OK;
    }
};

class JobListResource : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        const printer::PrinterView* view = printer::Current();
        const std::vector<PrintJobRecord> jobs = view ? view->Jobs(false) : std::vector<PrintJobRecord>{};
        const int64_t n = static_cast<int64_t>(jobs.size());
        const int fromId = request.GetInt("from_id", -1);
        const bool newestFirst = fromId == -1;
        // Both bounds are held between 0 and the number of jobs, so WriteEntry gets valid indexes
        // only. With 10 jobs, "last" 3 alone lists ids 9, 8 and 7. With "from_id" 4 and "last" 7
        // it lists 4, 5 and 6: there "last" is the end position, not a count.
        const int64_t last = std::max<int64_t>(0, std::min<int64_t>(n, request.GetInt("last", INT32_MAX)));
        const int64_t from = std::max<int64_t>(0, std::min<int64_t>(n, fromId));
        SetDocumentFormat(*this, request);
        BeginArray("ZRjoblist");
        for (int64_t i = from; i < last; ++i) WriteEntry(jobs, newestFirst ? n - i - 1 : i);
        EndElement();
        EndHtml();
        return ZRF_HTTP_OK;
    }

  private:
    void WriteEntry(const std::vector<PrintJobRecord>& jobs, int64_t id) {
        const PrintJobRecord& r = jobs[static_cast<size_t>(id)];
        BeginObject("Job");
        WriteInt("Id", static_cast<int>(id));
        WriteValue("StartTime", "%lld", static_cast<long long>(r.startTime));
        if (!r.name.empty()) WriteString("Name", UrlEncode(r.name).c_str());
        // Divided by 1000 here, so 123456 is written as 123.456, while WriteJobInfo writes the
        // printed length undivided.
        WriteDouble("Length", r.printedLength / 1000.0);
        if (r.endTime != 0) WriteValue("EndTime", "%lld", static_cast<long long>(r.endTime));
        WriteInt("Status", r.status);
        if (r.status == PrintJobRecord::kStatusError) WriteString("Error", ErrorText(r).c_str());
        EndElement();
    }
};

// The job id of a details request: the number after the path's first '-', else the key "id"; -1 when
// the text after the '-' is no number.
int64_t DetailsId(HttpRequest& request) {
    const char* dash = std::strchr(request.path, '-');
    if (dash == nullptr) return request.GetInt("id", 0);
    char* end = nullptr;
    const long long id = std::strtoll(dash + 1, &end, 10);
    // The number must have digits and be followed by the end, '?' or '&': "-12?x" gives 12,
    // "-12abc" gives -1.
    const bool number = end != dash + 1 && (*end == '\0' || *end == '?' || *end == '&');
    return number ? id : -1;
}

class JobDetailsResource : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        const printer::PrinterView* view = printer::Current();
        const std::vector<PrintJobRecord> jobs = view ? view->Jobs(false) : std::vector<PrintJobRecord>{};
        const int64_t id = DetailsId(request);
        SetDocumentFormat(*this, request);
        // An id outside the list, including the -1 from DetailsId, gives a reply with no job
        // element.
        if (id >= 0 && id < static_cast<int64_t>(jobs.size())) {
            const PrintJobRecord& r = jobs[static_cast<size_t>(id)];
            WriteJobInfo(*this, r, r.endTime);
        }
        EndHtml();
        return ZRF_HTTP_OK;
    }
};

}  // namespace

ZRFhttpresource& StatusDocument() {
    return Instance<StatusResource>();
}

ZRFhttpresource& JobListDocument() {
    return Instance<JobListResource>();
}

ZRFhttpresource& JobDetailsDocument() {
    return Instance<JobDetailsResource>();
}

}  // namespace web
