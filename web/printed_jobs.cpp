/*
 * Serves the job history in two forms from one resource: an HTML page with filter and paging, and
 * a CSV download. A request is first reduced to a Selection, then the month ranges are computed
 * from the present time and the request's path decides between the two writers. Both get their
 * rows from Matching, which returns indexes into the history rather than copies, and these indexes
 * double as the job ids in links and in the names of unnamed jobs. The cell functions are shared,
 * so dates, metres and durations read the same in both. Nothing is kept between requests: ranges,
 * matches and page count are worked out anew.
 */
#include "web/printed_jobs.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "frameworklib/http/http_request.h"
#include "frameworklib/http/resources/resource_text.h"
#include "frameworklib/http/zrf_httpresource.h"
#include "printer/printer.h"
#include "printer/views/job_texts.h"
#include "web/job_documents.h"
#include "web/printer_resources.h"
#include "web/web_text.h"

namespace web {

namespace {

// 00:00:00 local time on the first of the month `back` months before the month of `now`.
int64_t MonthStart(const std::tm& now, int back) {
    std::tm first{};
    // Counting in months lets the year roll over by plain division. For March 2024 the count is
    // 124 * 12 + 2 = 1490; going back 3 gives 1487, which is year 123 and month 11, December 2023.
    // A `back` of -1 gives the month after, which TimeRanges uses as the end of the current one.
    const int months = now.tm_year * 12 + now.tm_mon - back;
    first.tm_year = months / 12;
    first.tm_mon = months % 12;
    first.tm_mday = 1;
    // Leaves it to mktime to find out whether summer time applied on that day; a fixed value could
    // move the start of the month by an hour.
    first.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&first));
}

std::string Upper(std::string_view text) {
    std::string upper(text);
    // toupper is undefined for negative values, which a plain char above 127 can be, hence the
    // step through unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

bool InRange(const TimeRange& range, const PrintJobRecord& r) {
    // Both ends at 0 mark the "All" entry. The upper end is excluded, because it is also the lower
    // end of the following month.
    const bool unbounded = range.from == 0 && range.to == 0;
    return unbounded || (r.startTime >= range.from && r.startTime < range.to);
}

// What the page and the export show of a record.
std::string DateCell(const PrintJobRecord& r) {
    // Taken from the texts the printer's own views use, so the web shows the start of a job in the
    // same form.
    return views::TextsOf(r).start;
}

// The printed metres; nothing for an entry that is no print job.
std::string MetresCell(const PrintJobRecord& r) {
    return r.printMode != 0 ? views::TextsOf(r).metres : std::string();
}

std::string DurationCell(const PrintJobRecord& r) {
    // A job without an end, or whose end is not after its start, gets an empty cell rather than a
    // zero or negative duration.
    return r.endTime != 0 && r.endTime > r.startTime ? Clock(r.endTime - r.startTime) : std::string();
}

double InkLitres(const PrintJobRecord& r) {
    double millilitres = 0;
    // Ink spent on cleaning counts as used too: 750 ml printed and 50 ml cleaned away give 0.8
    // litres. The cast makes the addition run in double.
    for (const JobInkEntry& ink : r.inks) millilitres += static_cast<double>(ink.toPrint) + ink.toClean;
    return millilitres / 1000;
}

// The request's selection, each value range-checked.
struct Selection {
    int range = kDefaultTimeRange;
    std::string filter;
    int page = 0;
};

Selection ReadSelection(HttpRequest& request) {
    Selection s;
    const int range = request.GetInt("time_range", kDefaultTimeRange);
    // The value is later used as an index into the ranges without a further test, so a number
    // outside 0 to 31 must be replaced here; 40, for example, becomes the current month.
    s.range = range >= 0 && range < kTimeRanges ? range : kDefaultTimeRange;
    s.filter = request.GetString("name_string", "", true);
    // Taken as sent, since the number of pages is not known until the records are matched;
    // WritePage clamps it.
    s.page = request.GetInt("current_page", 0);
    return s;
}

// The ids of the records in the range whose name holds the filter (any case), newest first.
std::vector<size_t> Matching(const std::vector<PrintJobRecord>& jobs, const TimeRange& range,
                             const std::string& filter) {
    // Upper-cased once before the loop, so the record names alone are converted inside it. An
    // empty filter lets through unnamed jobs as well.
    const std::string wanted = Upper(filter);
    std::vector<size_t> ids;
    // The test comes before the decrement, so three records are visited as 2, 1, 0 and an empty
    // history is not entered, without the unsigned index wrapping round in the body.
    for (size_t id = jobs.size(); id-- > 0;) {
        const PrintJobRecord& r = jobs[id];
        if (InRange(range, r) && (wanted.empty() || Upper(r.name).find(wanted) != std::string::npos))
            ids.push_back(id);
    }
    return ids;
}

constexpr const char* kStyle =
    "tr td { padding-top:0px !important; padding-bottom:0px !important; padding-left:5px !important; }\r\n"
    "td.item { max-width: 350px; text-overflow: ellipsis; overflow: hidden; white-space: nowrap; }";

// Shows the clear button while the name box has text. The script finds both by the ids that
// WriteNavBar gives them, so the names must agree. Clearing hides the button itself, because
// setting the value from script raises no input event, and it does not send the form.
constexpr const char* kScript =
    "function updateSearchInput() {\r\n"
    "    if ($('#name_filter').val()) $('#searchclear').show(); else $('#searchclear').hide();\r\n"
    "}\r\n"
    "function initControls() {\r\n"
    "    $('#name_filter').on('input', updateSearchInput);\r\n"
    "    updateSearchInput();\r\n"
    "    $('#searchclear').click(function() { $(this).hide(); $('#name_filter').val('').focus(); });\r\n"
    "}\r\n"
    "$(document).ready(initControls);";

// The caption starts empty and is filled by a script after the rows, when their number and metres
// are known. The five headings must keep the order of the cells in WriteRow.
constexpr const char* kTableHead =
    "<div class='panel panel-default'>\r\n<div class='panel-heading table-responsive' "
    "id='table_caption'></div>\r\n"
    "<table class='table table-sm table-striped table-bordered' style='white-space: "
    "nowrap'>\r\n<thead><tr>\r\n"
    "<th class='text-center' style='width:100px'>Date</th>\r\n<th class='text-center'>Job name</th>\r\n"
    "<th class='text-center' style='width:80px'>Meters</th>\r\n"
    "<th class='text-center' style='width:100px'>Duration</th>\r\n"
    "<th class='text-center' style='width:200px'>Status</th>\r\n</tr></thead>\r\n<tbody>\r\n";

class PrintedJobsResource : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        const Selection selection = ReadSelection(request);
        const std::array<TimeRange, kTimeRanges> ranges = TimeRanges(Now());
        const printer::Printer* printer = printer::Current();
        // Without a printer the history counts as empty, so the page still appears with its
        // controls and the export still has its heading line.
        const std::vector<PrintJobRecord> jobs =
            printer ? printer->Jobs(false) : std::vector<PrintJobRecord>{};
        if (std::strstr(request.path, "PrintedJobs") != nullptr)
            WriteCsv(jobs, ranges[static_cast<size_t>(selection.range)]);
        else
            WritePage(jobs, ranges, selection);
        EndHtml();
        return ZRF_HTTP_OK;
    }

  private:
    void WriteCsv(const std::vector<PrintJobRecord>& jobs, const TimeRange& range) {
        SetDataFormat("application/octet-stream", nullptr);
        Printf("Date,Name,Meters,Duration,Ink Used,Status\r\n");
        // The export passes no filter and knows no pages: it holds the whole of the chosen range.
        for (const size_t id : Matching(jobs, range, "")) {
            const PrintJobRecord& r = jobs[id];
            // The name is free text and may contain commas, which would shift the columns without
            // the quotes. An unnamed job is called by its id, as in the page's list.
            const std::string name = r.name.empty() ? format("Job #%zu", id) : CsvQuoted(r.name);
            Printf("%s,%s,%s,%s,%.3lf,", DateCell(r).c_str(), name.c_str(), MetresCell(r).c_str(),
                   DurationCell(r).c_str(), InkLitres(r));
            if (r.printMode == 0)
                Printf("\r\n");
            else if (r.status == PrintJobRecord::kStatusError)
                Printf("error #%d/%d/%d\r\n", r.errorCode, r.errorSub1, r.errorSub2);
            else
                Printf("%s\r\n", JobStatusText(r.status));
        }
    }

    void WritePage(const std::vector<PrintJobRecord>& jobs, const std::array<TimeRange, kTimeRanges>& ranges,
                   const Selection& s) {
        const std::vector<size_t> ids = Matching(jobs, ranges[static_cast<size_t>(s.range)], s.filter);
        // Division rounded up: 1201 matches give (1201 + 499) / 500 = 3 pages, and no matches give
        // 0.
        const int pages = static_cast<int>((ids.size() + kJobsPerPage - 1) / kJobsPerPage);
        // A page before the first shows the first; one far beyond the last shows, as the next one
        // beyond it would, nothing.
        const int page = std::clamp(s.page, 0, pages);
        SetStyle(kStyle);
        SetScript(kScript);
        Body("root", "fluid");
        WriteNavBar(ranges, s, page, pages);
        Printf(
            "<div class=\"row\" id=\"list\" style=\"display: block; height: 450px; overflow-y: scroll\">\r\n"
            "<div class=\"col-xs-12\">\r\n%s",
            kTableHead);
        // Pages count from 0: page 2 of 1201 matches covers 1000 up to 1201, which is 201 rows. On
        // the empty page after the last, `first` lies beyond `end` and the loop does not run.
        const size_t first = static_cast<size_t>(page) * kJobsPerPage;
        const size_t end = std::min(ids.size(), first + kJobsPerPage);
        double metres = 0;
        for (size_t k = first; k < end; ++k) {
            WriteRow(jobs[ids[k]], ids[k]);
            metres += jobs[ids[k]].printedLength / 1000.0;
        }
        Printf("</tbody></table></div>\r\n</div></div>\r\n<script>\r\n");
        // The first count and the metres cover the rows on this page, while the second count is
        // the whole history, not the matches. The comparison keeps the unsigned subtraction from
        // wrapping on an empty page.
        Printf("$(\"#table_caption\").text(\"Showing %zu out of %zu jobs for a total of %.1f meters\");\r\n",
               end > first ? end - first : 0, jobs.size(), metres);
        // Replaces the fixed height in the list's style with one fitted to the window when the
        // page loads.
        Printf(
            "var target=document.getElementById(\"list\");\r\nvar h=window.innerHeight-120;\r\n"
            "var hstr=h.toString()+\"px\";\r\ntarget.style.height = hstr;\r\n</script>\r\n");
        Body(nullptr, nullptr);
    }

    void WriteNavBar(const std::array<TimeRange, kTimeRanges>& ranges, const Selection& s, int page,
                     int pages) {
        // The form's name is what the time range's onChange submits, and its fields arrive as the
        // parameters that ReadSelection reads. The form sends no "current_page", so a new name or
        // range starts at the first page.
        NavBar("Printed job list", nullptr, "name=\"filter\" action=\"pjlist\" method=\"GET\"");
        Printf("<label class=\"control-label\">Name:</label>\r\n<div class=\"btn-group\">\r\n");
        Printf(
            "    <input id=\"name_filter\" type=\"search\" name=\"name_string\" value=\"%s\" "
            "class=\"form-control\" >\r\n",
            Html(s.filter).c_str());
        Printf(
            "    <span id=\"searchclear\" class=\"glyphicon glyphicon-remove-circle form-control-feedback\" "
            "style=\"pointer-events: auto;\"></span>\r\n</div>\r\n");
        Printf(
            "<label class=\"control-label\">Time range:</label>\r\n<select class=\"form-control\" "
            "id=\"time_range\" "
            "name=time_range onChange=\"document.filter.submit()\">\r\n");
        // An option's value is the index into the ranges, and the same index comes back as
        // "time_range"; the list must therefore keep the order of TimeRanges.
        for (int i = 0; i < kTimeRanges; ++i)
            Printf("<option %s value=\"%d\">%s</option>\r\n", i == s.range ? "selected" : "", i,
                   Html(ranges[static_cast<size_t>(i)].name).c_str());
        Printf(
            "</select>\r\n<form class=\"navbar-form navbar-right form-inline\">\r\n<div "
            "class=\"form-group\">\r\n");
        // Pages are shown counting from 1 though handled from 0, and an empty result reads "Page 1
        // of 1". With no pages, 0 >= -1 holds, so the "next" button is disabled too.
        PageButton("prev", "left", page <= 0, page - 1, s.range);
        Printf(
            "<input type=\"button\" class=\"form-control btn-default\" name=\"page\" value=\"Page %d of "
            "%d\">\r\n",
            page + 1, std::max(pages, 1));
        PageButton("next", "right", page >= pages - 1, page + 1, s.range);
        // The word PrintedJobs in the address leads HandleRequest to the CSV. The range's name
        // merely gives the download a readable file name; the records are chosen by "time_range".
        Printf(
            "<input type=\"button\" class=\"form-control btn-default\" name=\"export\" value=\"Export\" "
            "onclick=\"window.location.href='PrintedJobs-%s.csv?time_range=%d';\">\r\n",
            JsString(ranges[static_cast<size_t>(s.range)].name).c_str(), s.range);
        Printf("</div>\r\n</form>\r\n");
        NavBar(nullptr, nullptr, nullptr);
    }

    void PageButton(const char* name, const char* arrow, bool disabled, int target, int range) {
        // A disabled button still carries its target, which can be -1 on the first page; should it
        // be requested anyway, WritePage clamps it.
        Printf(
            "<button %s type=\"button\" class=\"form-control btn-default\" name=\"%s\" "
            "onclick=\"window.location.href='pjlist?current_page=%d&time_range=%d';\"><span "
            "class=\"glyphicon "
            "glyphicon-arrow-%s\"></span></button>\r\n",
            disabled ? "disabled" : "", name, target, range, arrow);
    }

    // A cell of its class, or an empty one without a class.
    void Cell(const char* type, const std::string& text) {
        // The text goes into the markup as it is, so free text has to pass through Html first, as
        // WriteRow does with the job name.
        if (text.empty())
            Printf("<td></td>\r\n");
        else
            Printf("<td class='%s'>%s</td>\r\n", type, text.c_str());
    }

    void WriteRow(const PrintJobRecord& r, size_t id) {
        Printf("<tr>\r\n<td>%s</td>\r\n", DateCell(r).c_str());
        if (r.name.empty())
            Printf("<td><a href='jobs.html?id=%zu'>Job #%zu</a></td>\r\n", id, id);
        else
            Printf("<td class='item'><a href='jobs.html?id=%zu'>%s</a></td>\r\n", id, Html(r.name).c_str());
        Cell("text-right", MetresCell(r));
        Cell("text-center", DurationCell(r));
        // The suffix is dropped when there are no events. An entry with print mode 0 has no status
        // to show, so its cell holds the event count alone, even when that is 0.
        const std::string events = r.eventCount != 0 ? format(" (%d events)", r.eventCount) : std::string();
        if (r.printMode == 0)
            Printf("<td>(%d events)</td>\r\n", r.eventCount);
        else if (r.status == PrintJobRecord::kStatusError)
            Printf("<td>error #%d,%d,%d%s</td>\r\n", r.errorCode, r.errorSub1, r.errorSub2, events.c_str());
        else
            Printf("<td>%s%s</td>\r\n", JobStatusText(r.status), events.c_str());
        Printf("</tr>\r\n");
    }
};

}  // namespace

std::array<TimeRange, kTimeRanges> TimeRanges(int64_t now) {
    std::array<TimeRange, kTimeRanges> ranges;
    ranges[0].name = "All";
    const time_t t = static_cast<time_t>(now);
    std::tm local{};
    localtime_r(&t, &local);
    for (int k = 1; k < kTimeRanges; ++k) {
        TimeRange& range = ranges[static_cast<size_t>(k)];
        // Entry 1 runs from 0 months back to -1, the start of next month; entry 31 starts 30
        // months back. A range ends exactly where the newer one before it begins, so no second
        // falls between two months.
        range.from = MonthStart(local, k - 1);
        range.to = MonthStart(local, k - 2);
        range.name = LocalTime(range.from, "%B %y");
    }
    return ranges;
}

std::string CsvQuoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        // The extra quote goes in before the one from the text, so 12" roll becomes "12"" roll".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

ZRFhttpresource& PrintedJobsPage() {
    return Instance<PrintedJobsResource>();
}

}  // namespace web
