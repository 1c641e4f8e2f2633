// The job page's detail document: one job of the history, or the job in progress, with the state of the
// commands the page offers.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "frameworklib/http/http_request.h"
#include "frameworklib/http/resources/resource_text.h"
#include "frameworklib/http/zrf_httpresource.h"
#include "machine/model/machine_states.h"
#include "printer/printer.h"
#include "printer/views/ink_colours.h"
#include "web/job_documents.h"
#include "web/printer_resources.h"
#include "web/web_text.h"

namespace web {

namespace {

// An error is told by its three numbers, so error 12 with sub-codes 3 and 0 reads "Terminated with
// error code 12,3,0". Other statuses go through the shared table and give an empty text when they
// are not in it.
std::string StatusText(const PrintJobRecord& r) {
    if (r.status == PrintJobRecord::kStatusError)
        return format("Terminated with error code %d,%d,%d", r.errorCode, r.errorSub1, r.errorSub2);
    return JobStatusText(r.status);
}

// The receive buffer's fill is shown to service users and above.
constexpr int kServiceLevel = 4;

// Column totals that WriteInks gathers while it writes the rows, so the sums after the array match
// the rows above them.
struct Sums {
    int soft = 0, normal = 0, strong = 0;
    double toPrint = 0, toClean = 0;
};

class JobPageResource : public ZRFhttpresource {
  public:
    // A request without "id" gets -1, which Write takes as the job in progress. Without a printer
    // the reply is still a complete document, with an empty "Job" object.
    int HandleRequest(HttpRequest& request) override {
        SetDataFormat("application/json", nullptr);
        const printer::Printer* p = printer::Current();
        BeginObject("Job");
        if (p != nullptr) Write(*p, request.GetInt("id", -1), request.level);
        EndElement();
        EndHtml();
        return ZRF_HTTP_OK;
    }

  private:
    // An id is an index into Jobs(false), the same list and numbering the printed-jobs page uses
    // for its links. The commands come first because they describe the printer and hold without a
    // job; a start time of 0 then means there is no job to describe, and the rest is left out.
    void Write(const printer::Printer& p, int id, int level) {
        const std::vector<PrintJobRecord> jobs = p.Jobs(false);
        const int64_t n = static_cast<int64_t>(jobs.size());
        // An id beyond the history has no record: the leading fields only.
        PrintJobRecord r;
        if (id < 0) r = p.CurrentJob().value_or(PrintJobRecord{});
        // The bounds are tested before the index is used: with 3 records, ids 0 to 2 are read and
        // 3 leaves the blank record.
        if (id >= 0 && id < n) r = jobs[static_cast<size_t>(id)];
        WriteCommands(p, r, n);
        if (r.startTime == 0) return;
        WriteProgress(p, r, level);
        WriteJob(p, r);
        WriteInks(r);
        WriteEvents(p, r);
    }

    void WriteCommands(const printer::Printer& p, const PrintJobRecord& r, int64_t n) {
        WriteString("machine_status", p.StatusLine().c_str());
        WriteInt("jobs_count", static_cast<int>(n));
        WriteString("idle_entry", r.printMode == 0 ? "true" : "false");
        // A machine without power control hides the button whatever the request flags say.
        // "enabled" rests on the same flag that the power-off command tests before it acts.
        const char* power = Parameter("Devices.Enable.PowerControl") == 0     ? "hidden"
                            : p.RequestSet(printer::Request::PowerOffAllowed) ? "enabled"
                                                                              : "disabled";
        WriteString("power_off", power);
        // Abort and pause follow what the printer is doing now, not the record shown, so they are
        // enabled on the page of an old job while another one prints.
        const char* job = p.JobState() != JOB_IDLE ? "enabled" : "disabled";
        WriteString("abort_job", job);
        WriteString("pause_job", job);
    }

    void WriteProgress(const printer::Printer& p, const PrintJobRecord& r, int level) {
        const printer::EngineState engine = p.Engine();
        // The engine's counters belong to the present job, so a record with another status must
        // not show them. The test for swathes also keeps the division below from dividing by zero.
        const bool running = r.status == 0 && engine.totalSwathes > 0;
        // Clamping holds the percentage between 0 and 100 even if the engine counts more swathes
        // than planned. With 45 of 120 printed, 45 * 100 / 120 gives 37; the 64-bit type leaves
        // room for the multiplication.
        const int64_t done = std::clamp<int64_t>(engine.printedSwathes, 0, engine.totalSwathes);
        WriteInt("job_progress", running ? static_cast<int>(done * 100 / engine.totalSwathes) : 0);
        if (running && level >= kServiceLevel) WriteInt("buffer_value", engine.bufferFill);
    }

    void WriteJob(const printer::Printer& p, const PrintJobRecord& r) {
        WriteString("job_name", r.name.c_str());
        if (!r.order.empty()) WriteString("order_number", r.order.c_str());
        if (!r.user.empty()) WriteString("user_name", r.user.c_str());
        WriteString("start_time", LocalTime(r.startTime, "%d/%m/%y %H:%M:%S").c_str());
        // A finished job is measured to its end. One that is unfinished, or has no end time, is
        // measured to the present moment, so its elapsed time grows with each request.
        const int64_t reference = r.status != 0 && r.endTime != 0 ? r.endTime : Now();
        const int64_t elapsed = reference - r.startTime;
        // If the clock was set back the difference can be zero or negative; time, speed and
        // printed length are then left out together.
        if (elapsed > 0) {
            WriteString("elapsed_time", Clock(elapsed).c_str());
            if (r.printedLength > 0) {
                // The speed comes in millimetres per hour: 12500 mm in 1800 s is 25000, shown as
                // "25.0 m/h".
                const int64_t speed = MillimetresPerHour(r.printedLength, elapsed);
                WriteString("average_speed", format("%.1f m/h", static_cast<double>(speed) / 1000).c_str());
                WriteString("printed_length", format("%.1f m", r.printedLength / 1000.0).c_str());
            }
        }
        WriteString("job_status", StatusText(r).c_str());
        WriteString("print_mode", format("%s %s", p.PrintModeName(static_cast<uint32_t>(r.printMode)).c_str(),
                                         DirectionName(r.direction))
                                      .c_str());
        if (r.activeRows != 0 && Parameter("HeadsLayout.HeadsPerColor") > 1)
            WriteInt("active_heads", r.activeRows);
        WriteString("media_name", r.media.c_str());
        // The record holds the gap in tenths of a millimetre: 18 with an offset of 0.2 is shown as
        // "2.0 mm". Dividing by 10.0 keeps the fraction that an integer division would drop.
        const double gap = r.headGap / 10.0 + Parameter("Motion.CarriageHeight.OffsetMM");
        WriteString("head_gap", format("%.1f mm", gap).c_str());
        WriteString("print_width", format("%d mm", r.width).c_str());
        WriteString("requested_length", format("%.1f m", r.requestedLength / 1000.0).c_str());
        // An entry with print mode 0 is no print job, so it has no fold or pause figures.
        if (r.printMode == 0) return;
        WriteInt("fold_detected", r.foldDetected);
        if (r.pauseCounter != 0)
            WriteString("pause_counter",
                        format("%d (%s)", r.pauseCounter, Clock(r.pauseTime).c_str()).c_str());
    }

    void WriteInks(const PrintJobRecord& r) {
        Sums sums;
        BeginArray("inks");
        // The stored count is limited to the array's size, so a record with too large a count
        // cannot make the loop read past the end.
        const size_t count = std::min<size_t>(r.inkCount, r.inks.size());
        for (size_t i = 0; i < count; ++i) {
            const JobInkEntry& ink = r.inks[i];
            BeginObject("Ink");
            WriteString("color", views::InkColourName(ink.color).c_str());
            WriteString("type", ink.name.c_str());
            WriteString("rgbcolor", views::InkColourCode(ink.color));
            WriteInt("clean_soft", ink.soft);
            WriteInt("clean_normal", ink.normal);
            WriteInt("clean_strong", ink.strong);
            WriteDouble("ink_toprint", ink.toPrint);
            WriteDouble("ink_toclean", ink.toClean);
            WriteDouble("ink_total", static_cast<double>(ink.toPrint) + ink.toClean);
            EndElement();
            sums.soft += ink.soft, sums.normal += ink.normal, sums.strong += ink.strong;
            sums.toPrint += ink.toPrint, sums.toClean += ink.toClean;
        }
        EndElement();
        WriteInt("sum_clean_soft", sums.soft);
        WriteInt("sum_clean_normal", sums.normal);
        WriteInt("sum_clean_strong", sums.strong);
        WriteDouble("sum_ink_toprint", sums.toPrint);
        WriteDouble("sum_ink_toclean", sums.toClean);
        WriteDouble("sum_ink_total", sums.toPrint + sums.toClean);
    }

    void WriteEvents(const printer::Printer& p, const PrintJobRecord& r) {
        // Without events the "events" array is missing altogether, unlike "inks", which is written
        // even when empty; a reader of the document has to allow for both.
        if (r.eventCount == 0) return;
        BeginArray("events");
        for (const EventLogEntry& e : JobEvents(r, p.Events())) {
            BeginObject("event");
            WriteString("time", LocalTime(e.time, "%d/%m/%y %H:%M").c_str());
            WriteString("duration", DurationText(e.duration).c_str());
            WriteString("code", format("%02d", e.code).c_str());
            // The formatted text is a temporary that lives until the end of the whole call, so its
            // pointer is still valid inside WriteString.
            WriteString("position", e.metres != 0 ? format("%.2fm", e.metres).c_str() : "");
            WriteString("description", e.description.c_str());
            WriteString("notes", e.notes.c_str());
            EndElement();
        }
        EndElement();
    }
};

}  // namespace

ZRFhttpresource& JobPageDetails() {
    return Instance<JobPageResource>();
}

}  // namespace web
