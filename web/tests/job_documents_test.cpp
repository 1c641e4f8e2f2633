// The status and print-job documents called as the server calls them, over a fake printer, and read back
// by Python's json and by xmllint.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "machine/model/machine_states.h"
#include "web/printer_resources.h"
#include "web/tests/web_test_tools.h"

using namespace std::chrono_literals;

namespace {

using web_test::Json;
using web_test::WellFormedXml;

// Builds a history record for the tests. Mode 7 and direction 1 are fixed so that the status test
// can expect the text of modeNames[7] and "Bidi". An end of 0 stands for a job that has not ended.
PrintJobRecord Job(const std::string& name, int64_t start, int64_t end, uint8_t status) {
    PrintJobRecord r;
    r.name = name;
    r.startTime = start;
    r.endTime = end;
    r.status = status;
    r.printMode = 7;
    r.direction = 1;
    return r;
}

EventLogEntry Event(int32_t time, uint8_t code, const char* description, const char* notes) {
    EventLogEntry e;
    e.time = time, e.code = code, e.description = description, e.notes = notes;
    return e;
}

// Members are constructed in the order declared and destroyed in reverse, so the work folder is
// there before the printer and outlives it. Each test gets a new pair, so no history carries over.
struct JobDocuments : ::testing::Test {
    // Replaces the whole history. A job's place in the vector is the id the documents report, so
    // three jobs get the ids 0, 1 and 2, oldest first.
    void SetJobs(std::vector<PrintJobRecord> jobs) {
        printer.Set([&jobs](printer::FakePrinter::State& s) { s.jobs = std::move(jobs); });
    }
    WorkFolder folder{"job_documents"};
    printer::FakePrinter printer;
};

TEST_F(JobDocuments, StatusNamesTheRunningJobOnlyWhileTheMachineRuns) {
    // The machine state is left at its default here. The second job has no end, yet it must not
    // show up as the running one while the machine is idle.
    printer.Set([](printer::FakePrinter::State& s) {
        s.statusLine = "Printing... (40 %)";
        s.modeNames[7] = "600x600 4 pass";
        s.jobs = {Job("old", 1000, 2000, 1), Job("Roll & \"Rose\"", 3000, 0, 0)};
    });
    const Answer idle = Get(web::StatusDocument(), "/json/status");
    EXPECT_EQ(idle.type, "application/json");
    // The keys are sorted because this check is about which ones are present, not about their
    // order.
    EXPECT_EQ(Json(idle.body, "sorted(d.keys())"), "['CurrentTime', 'StatusString']");

    // Running, but no job since the program started: the history's jobs are not the current one.
    printer.Set([](printer::FakePrinter::State& s) { s.machineState = ST_RUNNING; });
    EXPECT_EQ(Json(Get(web::StatusDocument(), "/json/status").body, "sorted(d.keys())"),
              "['CurrentTime', 'StatusString']");
    // From here both conditions hold: the state is ST_RUNNING and a current job exists. It is the
    // last record, with start 3000 and end 0.
    printer.Set([](printer::FakePrinter::State& s) { s.currentJob = s.jobs.back(); });
    const Answer running = Get(web::StatusDocument(), "/json/status");
    EXPECT_EQ(Json(running.body, "d['StatusString']"), "Printing... (40 %)");
    // The name is percent-encoded within the JSON: a space becomes %20, the ampersand %26 and each
    // quote %22.
    EXPECT_EQ(Json(running.body, "d['ZRjobinfo']['Name']"), "Roll%20%26%20%22Rose%22");
    EXPECT_EQ(Json(running.body, "d['ZRjobinfo']['PrintMode']"), "600x600 4 pass");
    EXPECT_EQ(Json(running.body, "d['ZRjobinfo']['Direction']"), "Bidi");
    // An unfinished job has an end of 0, and the document gives its own current time instead. Both
    // values are compared within one reply, so a second passing between requests cannot break the
    // test.
    EXPECT_EQ(Json(running.body, "d['ZRjobinfo']['EndTime'] == d['CurrentTime']"), "True");

    // In any other status the document never names a job.
    printer.Set([](printer::FakePrinter::State& s) { s.machineState = ST_ERROR; });
    // The current job is still set from the step before, so the machine state alone removes it
    // from the document.
    EXPECT_EQ(Json(Get(web::StatusDocument(), "/json/status").body, "'ZRjobinfo' in d"), "False");

    // The same resource answers both formats, and the path's prefix picks the body's syntax as
    // well as the content type.
    const Answer xml = Get(web::StatusDocument(), "/xml/status");
    EXPECT_EQ(xml.type, "application/xml");
    EXPECT_TRUE(WellFormedXml(xml.body)) << xml.body;
    EXPECT_TRUE(WellFormedXml(Get(web::StatusDocument(), "/xml/status").body));
}

TEST_F(JobDocuments, JobListSelectsByLastAndFromId) {
    EXPECT_EQ(Json(Get(web::JobListDocument(), "/json/joblist").body, "d"), "[]");
    // Job 1 has no name, no end and status 0, so that the later check can tell which fields are
    // left out of an entry.
    SetJobs({Job("a", 100, 200, 1), Job("", 300, 0, 0), Job("c", 500, 600, 4)});
    struct Case {
        const char* path;
        const char* ids;
    };
    // Without from_id the list runs from the newest job down, and last=2 keeps the newest two.
    // With from_id it runs upwards from that id. Both together give [1] although jobs 1 and 2
    // exist, so last is not a plain count there. An id past the end or a negative last gives an
    // empty list, not an error.
    const Case cases[] = {
        {"/json/joblist", "[2, 1, 0]"},        {"/json/joblist?last=2", "[2, 1]"},
        {"/json/joblist?from_id=1", "[1, 2]"}, {"/json/joblist?from_id=1&last=2", "[1]"},
        {"/json/joblist?from_id=5", "[]"},     {"/json/joblist?last=-4", "[]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Json(Get(web::JobListDocument(), c.path).body, "[j['Id'] for j in d]"), c.ids) << c.path;
    const std::string all = Get(web::JobListDocument(), "/json/joblist").body;
    // The tuples follow the list's order, so they stand for jobs 2, 1 and 0. An empty name or an
    // end of 0 drops its key, and of these jobs the one with status 4 carries an Error.
    EXPECT_EQ(Json(all, "[('Name' in j, 'EndTime' in j, 'Error' in j) for j in d]"),
              "[(True, True, True), (False, False, False), (True, True, False)]");
    EXPECT_TRUE(WellFormedXml(Get(web::JobListDocument(), "/xml/joblist").body));
}

TEST_F(JobDocuments, JobDetailsByPathOrKeyAndNothingBeyondTheList) {
    PrintJobRecord error = Job("err", 500, 600, PrintJobRecord::kStatusError);
    error.errorCode = 12, error.errorSub1 = -3, error.errorSub2 = 4;
    // The history below holds three events, so a first event of 1 and a count of 5 ask for indexes
    // 1 to 5 where only 1 and 2 exist.
    error.eventCount = 5, error.firstEvent = 1;  // reaches past the end of the history
    SetJobs({Job("a", 100, 200, 1), Job("b", 300, 400, 1), error});
    printer.Set([](printer::FakePrinter::State& s) {
        s.events = {Event(10, 1, "before", ""), Event(20, 2, "job start", ""),
                    Event(30, 200, "stop", "<cut>")};
    });
    // The id may be part of the path or a query key, and both forms must give the same bytes.
    const std::string byPath = Get(web::JobDetailsDocument(), "/xml/jobid-2").body;
    EXPECT_EQ(byPath, Get(web::JobDetailsDocument(), "/xml/jobid?id=2").body);
    // The note "<cut>" would open an element if it were copied as it is, so this also shows that
    // event text is escaped.
    EXPECT_TRUE(WellFormedXml(byPath)) << byPath;
    const std::string json = Get(web::JobDetailsDocument(), "/json/jobid-2").body;
    EXPECT_EQ(Json(json, "d['Error']"), "12,-3,4");
    // Of the two events in reach, the job's start with code 2 is left out and the stop with code
    // 200 stays.
    EXPECT_EQ(Json(json, "[e['Code'] for e in d['ZRevents']]"), "[200]");
    EXPECT_EQ(Json(Get(web::JobDetailsDocument(), "/json/jobid-1").body, "'Error' in d"), "False");
    // Three jobs have the ids 0 to 2, so 3 is the first one past the end. Negative and non-numeric
    // ids get the same empty body.
    for (const char* path : {"/json/jobid?id=7", "/json/jobid-3", "/json/jobid--1", "/json/jobid-U12"})
        EXPECT_EQ(Get(web::JobDetailsDocument(), path).body, "") << path;
}

TEST_F(JobDocuments, JobPageReadsSpeedWithoutOverflowAndClampsInks) {
    // The job takes 20 hours, so 5000 m give 250 m/h. Worked out in millimetres per hour,
    // 5,000,000 times 3600 is 18,000,000,000, which does not fit in 32 bits.
    PrintJobRecord job = Job("long", 100000, 100000 + 20 * 3600, 1);
    job.printedLength = 5000 * 1000;  // 5000 m
    // The count claims far more inks than the record has room for, and the document must stop at
    // the eight entries that exist.
    job.inkCount = 200;
    for (size_t i = 0; i < job.inks.size(); ++i) {
        // Colour 99 has no name and must come out as "Unused" without a read past the names. The
        // other entries take their index, so entry 1 is "Black".
        job.inks[i].color = static_cast<uint8_t>(i == 0 ? 99 : i);
        job.inks[i].toPrint = 1.5f, job.inks[i].soft = 1;
    }
    PrintJobRecord hour = Job("hour", 100000, 100000 + 10 * 3600, 1);
    hour.printedLength = 1000 * 1000;
    SetJobs({job, hour});

    const std::string details = Get(web::JobPageDetails(), "/json/job?id=0").body;
    EXPECT_EQ(Json(details, "d['average_speed']"), "250.0 m/h");
    EXPECT_EQ(Json(details, "d['printed_length']"), "5000.0 m");
    EXPECT_EQ(Json(details, "len(d['inks'])"), "8");
    EXPECT_EQ(Json(details, "d['inks'][0]['color']"), "Unused");
    EXPECT_EQ(Json(details, "d['inks'][1]['color']"), "Black");
    // Each of the eight entries adds 1 to the soft cleaning and 1.5 to the ink to print: 8 and
    // 12.0. A sum over all 200 claimed inks would differ.
    EXPECT_EQ(Json(details, "(d['sum_clean_soft'], d['sum_ink_toprint'])"), "(8, 12.0)");
    EXPECT_EQ(Json(Get(web::JobPageDetails(), "/json/job?id=1").body, "d['average_speed']"), "100.0 m/h");

    // Id 2 is one past the two jobs. The reply keeps the machine's fields but has none of the
    // job's, and listing the keys unsorted checks their order too.
    const std::string beyond = Get(web::JobPageDetails(), "/json/job?id=2").body;
    EXPECT_EQ(Json(beyond, "list(d.keys())"),
              "['machine_status', 'jobs_count', 'idle_entry', 'power_off', 'abort_job', 'pause_job']");
    // Without an id: the current job, none before the program's first.
    EXPECT_EQ(Get(web::JobPageDetails(), "/json/job").body, beyond);
    printer.Set([](printer::FakePrinter::State& s) { s.currentJob = s.jobs.back(); });
    EXPECT_EQ(Json(Get(web::JobPageDetails(), "/json/job").body, "d['job_name']"), "hour");
}

// The receive buffer's fill beside the progress: for a running job only, and from level 4.
TEST_F(JobDocuments, JobPageShowsTheBufferFillToServiceUsersWhileAJobRuns) {
    printer.Set([](printer::FakePrinter::State& s) {
        // An end of 0 makes this job count as running. With 3 of 12 swathes printed the progress
        // is 25 percent.
        s.currentJob = Job("running", 100000, 0, 0);
        s.engine = {.present = true, .printedSwathes = 3, .totalSwathes = 12, .bufferFill = 87};
    });
    struct Case {
        int level;
        const char* expected;  // (job_progress, buffer_value)
    };
    // Progress is the same at each level, while get() gives None where the fill's key is absent,
    // as at levels 3 and 0.
    for (const Case c :
         {Case{4, "(25, 87)"}, Case{5, "(25, 87)"}, Case{3, "(25, None)"}, Case{0, "(25, None)"}})
        EXPECT_EQ(Json(Get(web::JobPageDetails(), "/json/job", c.level).body,
                       "(d['job_progress'], d.get('buffer_value'))"),
                  c.expected)
            << c.level;
    // An ended job has neither progress nor fill.
    printer.Set([](printer::FakePrinter::State& s) { s.currentJob = Job("done", 100000, 100100, 1); });
    // Level 5 would show the fill, and the engine still reports 3 of 12 swathes and a fill of 87.
    // Only the job's end can explain the 0 and the missing key.
    EXPECT_EQ(
        Json(Get(web::JobPageDetails(), "/json/job", 5).body, "(d['job_progress'], d.get('buffer_value'))"),
        "(0, None)");
}

}  // namespace
