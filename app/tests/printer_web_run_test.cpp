// The printer's web resources of KOAfw on the simulated model 8, asked by real clients on loopback while
// a RIP job prints on the simulated head controllers: curl fetches, Python's json and csv and xmllint
// read. The history before the run is written here from the job record's layout: a thousand jobs of
// last month, one of them 5000 m long in 20 hours and one named with a quote and a comma.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/tests/rip_peer_run.h"
#include "app/tests/web_run.h"
#include "oslayer/tests/test_paths.h"

using namespace std::chrono_literals;

namespace {

using namespace web_run;

// printjobs5.dat with 1000 jobs of last month, oldest first, 1024 bytes each: the name at 0, the print
// mode, width, requested and printed length (mm) from 160, start and end (64-bit) from 176, the status
// at 704.
constexpr const char* kHistory = R"py(
import struct, sys, time
t = time.localtime()
y, m = (t.tm_year, t.tm_mon - 1) if t.tm_mon > 1 else (t.tm_year - 1, 12)
first = int(time.mktime((y, m, 2, 0, 0, 0, 0, 0, -1)))
out = b''
for i in range(1000):
    r = bytearray(1024)
    name = {0: 'Roses, "red"', 500: 'Long run'}.get(i, 'Job %d' % i).encode()
    r[0:len(name)] = name
    start = first + 60 * i
    length, end = (5000000, start + 20 * 3600) if i == 500 else (1000, start + 30)
    struct.pack_into('<4i2q', r, 160, 3, 100, length, length, start, end)
    r[704] = 1
    out += bytes(r)
open('printjobs5.dat', 'wb').write(out)
open(sys.argv[2], 'w').write('written\n')
)py";

// A document's values as Python's json reads them: argv[3] is the expression over `d`.
constexpr const char* kJson = R"py(
import json, sys
d = json.load(open(sys.argv[1], encoding='latin-1'))
open(sys.argv[2], 'w').write(str(eval(open('expression.txt').read())) + '\n')
)py";

// The CSV's records as Python's csv reads them, fields joined by '|'.
constexpr const char* kCsv = R"py(
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline='', encoding='latin-1')))
open(sys.argv[2], 'w').write(''.join('|'.join(r) + '\n' for r in rows))
)py";

// An image's format and size as Pillow reads it.
constexpr const char* kImageSize = R"py(
import sys
from PIL import Image
image = Image.open(sys.argv[1])
open(sys.argv[2], 'w').write('%s %dx%d\n' % (image.format, image.width, image.height))
)py";

class PrinterWebRun : public WebRunTest {
  protected:
    // The value of a Python expression over the JSON document at `path`.
    std::string Json(const std::string& path, const std::string& expression, Login login = kNobody) {
        const Reply reply = Curl(path, login);
        EXPECT_EQ(reply.status, 200) << path;
        WorkFolder::Write("doc.json", reply.body);
        WorkFolder::Write("expression.txt", expression);
        const std::vector<std::string> lines = Python(kJson, "doc.json");
        return lines.empty() ? std::string() : lines.front();
    }
    bool WellFormedXml(const std::string& path) {
        const Reply reply = Curl(path);
        WorkFolder::Write("doc.xml", reply.body);
        return reply.status == 200 && os::runProgram({"/usr/bin/xmllint", "--noout", "doc.xml"}, 60s) == 0;
    }
    // The job ids of a page of the printed-jobs list.
    std::vector<std::string> PageIds(const std::string& query) {
        const std::string body = Curl("/pjlist" + query, kPowerUser).body;
        std::vector<std::string> ids;
        const std::string link = "jobs.html?id=";
        for (size_t at = body.find(link); at != std::string::npos; at = body.find(link, at + 1))
            ids.push_back(body.substr(at + link.size(), body.find('\'', at) - at - link.size()));
        return ids;
    }
};

TEST_F(PrinterWebRun, ARipJobIsFollowedListedAndAbortedOverTheWeb) {
    EXPECT_EQ(Python(kHistory, "unused"), std::vector<std::string>{"written"});
    ASSERT_TRUE(StartInRemoteMode());

    // Running, with a history but no job since the start: the status names no job.
    EXPECT_EQ(Json("/json/status", "sorted(d.keys())"), "['CurrentTime', 'StatusString']");

    // The history as it was loaded: the job list, a job's details, the speed of the long run.
    EXPECT_EQ(Json("/json/joblist?last=2", "[(j['Id'], j['Name']) for j in d]"),
              "[(999, 'Job%20999'), (998, 'Job%20998')]");
    EXPECT_EQ(Json("/json/job?id=500", "(d['job_name'], d['average_speed'], d['printed_length'])"),
              "('Long run', '250.0 m/h', '5000.0 m')");
    EXPECT_EQ(Json("/json/jobid-0", "d['Name']"), "Roses%2C%20%22red%22");
    // Beyond the list: the leading fields only, and an empty details document.
    EXPECT_EQ(Json("/json/job?id=5000", "sorted(d.keys())"),
              "['abort_job', 'idle_entry', 'jobs_count', 'machine_status', 'pause_job', 'power_off']");
    EXPECT_EQ(Curl("/json/jobid-5000").body, "");

    // Last month's thousand jobs make two pages of 500, newest first, none twice.
    const std::vector<std::string> first = PageIds("?time_range=2"),
                                   second = PageIds("?time_range=2&current_page=1");
    ASSERT_EQ(first.size(), 500u);
    ASSERT_EQ(second.size(), 500u);
    EXPECT_EQ(first.front(), "999");
    EXPECT_EQ(first.back(), "500");
    EXPECT_EQ(second.front(), "499");
    EXPECT_EQ(second.back(), "0");
    EXPECT_EQ(PageIds("?time_range=2&name_string=long%20RUN"), std::vector<std::string>{"500"});
    // A range outside the table is the current month, which has no job yet.
    EXPECT_TRUE(PageIds("?time_range=77").empty());
    EXPECT_EQ(Curl("/pjlist").status, 401) << "level 1";

    // Its CSV as Python's csv reads it: the name with its quote and comma whole.
    const Reply csv = Curl("/PrintedJobs-month.csv?time_range=2", kPowerUser);
    ASSERT_EQ(csv.status, 200);
    WorkFolder::Write("jobs.csv", csv.body);
    const std::vector<std::string> rows = Python(kCsv, "jobs.csv");
    ASSERT_EQ(rows.size(), 1001u);
    EXPECT_EQ(rows.front(), "Date|Name|Meters|Duration|Ink Used|Status");
    EXPECT_TRUE(rows.back().ends_with("|Roses, \"red\"|1.0|00:00:30|0.000|completed")) << rows.back();
    EXPECT_TRUE(rows[500].ends_with("|Long run|5000.0|20:00:00|0.000|completed")) << rows[500];

    // A RIP job that holds its end until the abort below has been asked, however slowly the checks before
    // the pause run (a sanitizer build under load took over a minute for them).
    std::optional<os::ChildProcess> rip =
        StartRipJob(ports_->data(),
                    {"--name=Web, \"job\" 1.tif", "--width=64", "--height=20000", "--xres=300", "--yres=600",
                     "--passes=4", "--direction=1", "--dpd=3", "--hold=send-end", "--hold-max=280"});
    ASSERT_TRUE(rip);
    EXPECT_TRUE(Within(90s, [&] { return StatusCode(ports_->status()) == 9; })) << "printing";
    EXPECT_TRUE(Within(60s, [&] { return Json("/json/job", "d.get('job_progress', 0)") != "0"; }));
    EXPECT_EQ(Json("/json/status", "d['ZRjobinfo']['Name']"), "Web%2C%20%22job%22%201.tif");
    EXPECT_EQ(Json("/json/status", "d['ZRjobinfo']['EndTime'] == d['CurrentTime']"), "True");
    EXPECT_EQ(Json("/json/joblist?last=1", "[(j['Id'], j['Status']) for j in d]"), "[(1000, 0)]");
    EXPECT_EQ(Json("/json/job", "(d['job_name'], d['abort_job'], d['pause_job'])"),
              "('Web, &quot;job&quot; 1.tif', 'enabled', 'enabled')")
        << "the framework's value escaping";
    for (const char* path :
         {"/xml/status", "/xml/joblist", "/xml/jobid-1000", "/xml/jobid-500", "/xml/info", "/xml/usage"})
        EXPECT_TRUE(WellFormedXml(path)) << path;

    // The receive buffer's fill is shown from level 4 only.
    EXPECT_EQ(Json("/json/job", "'buffer_value' in d", kPowerUser), "False");
    EXPECT_EQ(Json("/json/job", "0 <= d['buffer_value'] <= 200", kService), "True");

    // Pause: refused below level 3; at level 4 the main panel pauses and parks: the machine leaves remote
    // mode with the job paused, which the status port reports.
    EXPECT_EQ(Curl("/pause_job", kPowerUser).status, 401);
    EXPECT_EQ(StatusCode(ports_->status()), 9) << "still printing";
    const Reply paused = Curl("/pause_job", kService);
    EXPECT_EQ(paused.status, 200);
    EXPECT_TRUE(paused.body.ends_with("</html>\r\n"));
    EXPECT_TRUE(Within(60s, [&] { return StatusCode(ports_->status()) == 10; })) << "paused";

    // Abort: refused below level 3, and at level 4 the job ends aborted with the machine out of remote
    // mode, which the status port and the RIP see.
    const Reply refused = Curl("/abort_job", kPowerUser);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(StatusCode(ports_->status()), 10) << "still paused";
    const Reply aborted = Curl("/abort_job", kService);
    EXPECT_EQ(aborted.status, 200);
    EXPECT_TRUE(aborted.body.ends_with("</html>\r\n"));
    WorkFolder::Write("send-end", "1");
    ASSERT_EQ(rip->wait(60s), 3) << "the RIP says the job was aborted";
    EXPECT_EQ(ReadPeerFields("rip.txt")["closed"], "1") << "the printer ended the job and closed";
    EXPECT_EQ(ReadPeerFields("rip.txt")["reason"],
              "the printer recorded the job as terminated from the printer");
    EXPECT_TRUE(Within(60s, [&] { return StatusCode(ports_->status()) == 7; })) << "local mode, no job";
    EXPECT_TRUE(Within(60s, [&] { return Json("/json/jobid-1000", "d['Status']") == "3"; }))
        << "terminated from printer";
    // Idle, abort changes nothing.
    EXPECT_EQ(Curl("/abort_job", kService).status, 200);
    EXPECT_EQ(Json("/json/job", "d['abort_job']"), "disabled");

    // The month's export holds the new job, its name whole.
    const Reply month = Curl("/PrintedJobs-now.csv", kPowerUser);
    WorkFolder::Write("month.csv", month.body);
    const std::vector<std::string> now = Python(kCsv, "month.csv");
    ASSERT_EQ(now.size(), 2u);
    EXPECT_NE(now[1].find("|Web, \"job\" 1.tif|"), std::string::npos) << now[1];
    EXPECT_NE(now[1].find("terminated from printer"), std::string::npos) << now[1];

    // The printer's own pages: the information page (not the framework's of the same path), the menu,
    // the status page from the printer's web folder, the usage document counting the jobs.
    const Reply info = Curl("/info.html");
    EXPECT_NE(info.body.find("Printer info"), std::string::npos);
    EXPECT_NE(info.body.find("Identification"), std::string::npos);
    EXPECT_EQ(Curl("/info").status, 404);
    EXPECT_NE(Curl("/menu.html").body.find("Printed job list"), std::string::npos);
    // The menu's logo from the printer's web folder, as Pillow reads it.
    const Reply logo = Curl("/ZR-Logo.png");
    EXPECT_EQ(logo.status, 200);
    WorkFolder::Write("logo.png", logo.body);
    EXPECT_EQ(Python(kImageSize, "logo.png"), std::vector<std::string>{"PNG 180x52"});
    EXPECT_EQ(Curl("/status", kPowerUser).body,
              WorkFolder::Read(koa_test::SourcePath("web/data/Http/status.html")));
    EXPECT_EQ(Json("/json/usage", "d['PrintedJobs']"), "1001");
    EXPECT_EQ(Json("/json/info", "(d['NetAddress'], d['NetMask'])"), "('192.168.4.101', '255.255.255.0')");

    // Identity: the order number from level 4, cut to the block's 15 characters; the name from level 3.
    EXPECT_EQ(Curl("/info_set?OrderNumber=Order-12345678901234", kPowerUser).status, 401);
    EXPECT_EQ(Curl("/info_set?OrderNumber=Order-12345678901234", kService).status, 200);
    EXPECT_EQ(Json("/json/info", "d['OrderID']"), "Order-123456789");
    EXPECT_EQ(EndProgram(), 0);
}

// "envlog.dat" of three days from the sample layout (time i32, two readings, two zero bytes): the first
// day at 00:00 and 12:00, none the second day, the third at 06:00 only.
constexpr const char* kEnvLog = R"py(
import struct, sys, time
day = int(time.time()) // 86400 - 2
samples = [(day * 86400, 21, 45), (day * 86400 + 43200, 23, 50), ((day + 2) * 86400 + 21600, 25, 55)]
open('envlog.dat', 'wb').write(b''.join(struct.pack('<iBBxx', *s) for s in samples))
open(sys.argv[2], 'w').write('%d\n' % (day * 86400))
)py";

// "events.log" of eight events an hour apart, a day ago, codes 1 to 8 (the record layout: time, duration,
// metres, code, description of 38 bytes, notes of 77).
constexpr const char* kEvents = R"py(
import struct, sys, time
first = int(time.time()) - 86400
records = [struct.pack('<iifB38s77s', first + 3600 * i, 60 * i, 1.5 * i, i, b'Event <%d>' % i, b'') for i in range(1, 9)]
open('events.log', 'wb').write(b''.join(records))
open(sys.argv[2], 'w').write('%d\n' % first)
)py";

// The entries of "events2.dat" that are not empty, as "index|code|remarks|description" lines: 40 entries
// of 40 bytes, the code, the remarks flag and the description ending at its first zero.
constexpr const char* kEventCodes = R"py(
import sys
data = open(sys.argv[1], 'rb').read()
assert len(data) == 40 * 40, len(data)
lines = []
for i in range(40):
    e = data[40 * i:40 * i + 40]
    if e[0]:
        lines.append('%d|%d|%d|%s' % (i, e[0], e[1], e[2:].split(b'\0')[0].decode('latin-1')))
open(sys.argv[2], 'w').write(''.join(l + '\n' for l in lines))
)py";

// The events log, the event settings, the environment log and the waveform editor of the running program,
// asked by curl and read by Python and xmllint; then headless Chromium on the environment page and the
// waveform editor (printer_data_browser.py), with a screenshot of each.
TEST_F(PrinterWebRun, EventsEnvironmentAndWaveformsOverTheWeb) {
    const std::vector<std::string> written = Python(kEnvLog, "unused");
    ASSERT_EQ(written.size(), 1u);
    const std::string firstDay = written.front();
    const std::string envlog = WorkFolder::Read("envlog.dat");
    const std::vector<std::string> events = Python(kEvents, "unused");
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(Start());

    // The event history (with what the program added since its start), newest first.
    EXPECT_TRUE(WellFormedXml("/xml/events?last=5"));
    EXPECT_EQ(Json("/json/events?last=5", "len(d)"), "5");
    EXPECT_EQ(Json("/json/events?from_time=" + events.front(), "[e['Code'] for e in d if e['Code'] < 10]"),
              "[8, 7, 6, 5, 4, 3, 2, 1]");
    EXPECT_EQ(Json("/json/events?from_time=2000000000", "d"), "[]");
    EXPECT_NE(Curl("/eventlog?time_range=3", kPowerUser).body.find("Event &lt;8&gt;"), std::string::npos);
    EXPECT_EQ(Curl("/eventlog?time_range=9", kPowerUser).status, 200);

    // The event settings rewrite "events2.dat", from level 3 only.
    const std::vector<std::string> form = {
        "--data",
        "CODE_0=42&DESCRIPTION_0=Coffee%2C%20%22long%22&REMARKS_REQUIRED_0=on"
        "&CODE_5=7&DESCRIPTION_5=Belt&CODE_6=999&DESCRIPTION_6=Too%20big"};
    EXPECT_EQ(Curl("/setup_eventlog_apply", kPowerUser, form).status, 401);
    EXPECT_EQ(Curl("/setup_eventlog_apply", kService, form).status, 200);
    EXPECT_EQ(Python(kEventCodes, "events2.dat"),
              (std::vector<std::string>{"0|42|1|Coffee, \"long\"", "5|7|0|Belt"}));

    // The environment: the last day and the averages without a query, the first day with one; the file
    // as it was written.
    EXPECT_EQ(Json("/json/envlog",
                   "(d['days'], d['day_index'], d['temperature'][24], d['humidity'][24], "
                   "d['average_t'], d['average_h'], d['first_day'])"),
              "(3, 2, 25, 55, [25, 0, 22], [55, 0, 47], " + firstDay + ")");
    EXPECT_EQ(Json("/json/envlog?index=0", "(d['temperature'][0], d['temperature'][48], 'average_t' in d)"),
              "(21, 23, False)");
    EXPECT_EQ(Json("/json/envlog?index=99", "d['day_index']"), "2");
    EXPECT_EQ(Curl("/envlog.dat").body, envlog);
    // The ink and heads documents of the simulated machine, and their pages from level 1.
    for (const char* path : {"/xml/envlog", "/xml/inkusage", "/xml/inkconfig", "/xml/heads"})
        EXPECT_TRUE(WellFormedXml(path)) << path;
    for (const char* path : {"/inkusage", "/heads"}) {
        EXPECT_EQ(Curl(path).status, 401) << path;
        EXPECT_EQ(Curl(path, kPowerUser).status, 200) << path;
    }

    // A waveform exported as text, imported, loaded and exported again as stored bytes: the same bytes
    // as its first export as stored bytes.
    std::string values;
    for (int i = 0; i < 224; ++i) values += "V" + std::to_string(i) + "=" + std::to_string(i % 20) + ".5&";
    const Reply asText = Curl("/wfedit", kDeveloper, {"--data", values + "export=shape.txt"});
    ASSERT_EQ(asText.status, 200);
    EXPECT_NE(asText.headers.find("filename=\"shape.txt\""), std::string::npos) << asText.headers;
    WorkFolder::Write("shape.txt", asText.body);
    WorkFolder::Write("first.wf", Curl("/wfedit", kDeveloper, {"--data", values + "export=first.wf"}).body);
    EXPECT_EQ(Curl("/wfedit", kPowerUser, {"--data", values + "export=first.wf"}).status, 401);
    EXPECT_EQ(Curl("/wfedit?file=shape.txt", kDeveloper, {"-F", "file=@shape.txt"}).status, 200);
    EXPECT_EQ(os::runProgram({"/usr/bin/cmp", "first.wf", "Inks/WFtest/shape.wf"}, 60s), 0);
    const std::string loaded = Json("/json/wf_load?file=Inks/WFtest/shape.wf",
                                    "'&'.join('V%d=%.1f' % (i, v / 10) for i, v in enumerate(d['wf_data']))");
    WorkFolder::Write("again.wf", Curl("/wfedit", kDeveloper, {"--data", loaded + "&export=again.wf"}).body);
    EXPECT_EQ(os::runProgram({"/usr/bin/cmp", "first.wf", "again.wf"}, 60s), 0);
    // Names outside the waveform folders and short imports write nothing; the loader reads nothing else.
    EXPECT_EQ(Curl("/wfedit", kDeveloper, {"--data", values + "save=..%2Fevil.wf"}).status, 200);
    WorkFolder::Write("short.wf", std::string(100, 'x'));
    EXPECT_EQ(Curl("/wfedit?file=short.wf", kDeveloper, {"-F", "file=@short.wf"}).status, 200);
    EXPECT_FALSE(std::filesystem::exists("Inks/evil.wf"));
    EXPECT_FALSE(std::filesystem::exists("Inks/WFtest/short.wf"));
    EXPECT_EQ(Json("/json/wf_load?file=..%2Fenvlog.dat", "d['wf_data']"), "[]");
    EXPECT_EQ(Json("/json/wf_list", "d['wf_test']"), "['shape.wf']");

    // The browser: the environment page drawn from the fixture, the editor listing and loading the waveform.
    RunBrowser("printer_data_browser.py", kDeveloper, "printer_data_browser", {"Inks/WFtest/shape.wf", "0.5"},
               {"envgraph", "wfedit"});
    EXPECT_EQ(EndProgram(), 0);
}

// Headless Chromium from Debian (printer_web_browser.py, through Selenium) on the printer's pages, from
// "/" by clicks in one window, while a RIP job named in UTF-8 prints: the status page shows the name as
// sent and the progress, Abort asks first (declined, the job goes on; confirmed, it ends), the printed
// jobs and the job page show the name as sent, the event settings, heads and environment pages are
// reached, and the waveform editor commits a waveform and assigns it to the first column, whose heads
// take it. The screenshots stay in the build's test output folder.
TEST_F(PrinterWebRun, ABrowserReachesEveryPrinterPageFromTheEntryPageWhileAJobPrints) {
    ASSERT_EQ(Python(kEnvLog, "unused").size(), 1u);
    ASSERT_TRUE(StartInRemoteMode());
    const std::string name = "Grüße & – Печать ~1.tif";
    std::optional<os::ChildProcess> rip = StartRipJob(
        ports_->data(), {"--name=" + name, "--width=64", "--height=20000", "--xres=300", "--yres=600",
                         "--passes=4", "--direction=1", "--dpd=3", "--hold=send-end", "--hold-max=280"});
    ASSERT_TRUE(rip);
    ASSERT_TRUE(Within(90s, [&] { return StatusCode(ports_->status()) == 9; })) << "printing";

    RunBrowser(
        "printer_web_browser.py", kDeveloper, "printer_web_browser", {name},
        {"root", "status", "pjlist", "job", "eventsetup", "heads", "envgraph", "status-ended", "wfedit"});

    // The abort ended the job; the RIP saw the printer close and found the job's record by its name.
    WorkFolder::Write("send-end", "1");
    EXPECT_EQ(rip->wait(120s), 3);
    EXPECT_EQ(ReadPeerFields("rip.txt")["closed"], "1");
    EXPECT_EQ(ReadPeerFields("rip.txt")["reason"],
              "the printer recorded the job as terminated from the printer");
    EXPECT_TRUE(Within(60s, [&] { return Json("/json/joblist?last=1", "d[0]['Status']") == "3"; }))
        << "terminated from printer";
    // The waveform assigned to the first column: its parameter, and its heads took it.
    EXPECT_EQ(Json("/json/inkconfig", "d['inks'][0]['type']"), "Browser");
    // (The live log writes the quotes as entities.)
    EXPECT_TRUE(LiveLogShows(ports_->Moved(80), "wf &apos;Inks/Browser.wf&apos; downloaded", 60s));
    EXPECT_EQ(EndProgram(), 0);
}

}  // namespace
