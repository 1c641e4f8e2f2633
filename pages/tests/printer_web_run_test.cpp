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

#include "pages/tests/rip_peer_run.h"
#include "pages/tests/web_run.h"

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

    // A RIP job, held before its end until the web has seen it printing.
    std::optional<os::ChildProcess> rip = StartRipJob(
        ports_->data(), {"--name=Web, \"job\" 1.tif", "--width=64", "--height=20000", "--xres=300",
                         "--yres=600", "--passes=4", "--direction=1", "--dpd=3", "--hold=never"});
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
    ASSERT_EQ(rip->wait(60s), 0);
    EXPECT_EQ(ReadPeerFields("rip.txt")["closed"], "1") << "the printer ended the job and closed";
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
              WorkFolder::Read(KOA_SOURCE_DIR "/web/data/Http/status.html"));
    EXPECT_EQ(Json("/json/usage", "d['PrintedJobs']"), "1001");
    EXPECT_EQ(Json("/json/info", "(d['NetAddress'], d['NetMask'])"), "('192.168.4.101', '255.255.255.0')");

    // Identity: the order number from level 4, cut to the block's 15 characters; the name from level 3.
    EXPECT_EQ(Curl("/info_set?OrderNumber=Order-12345678901234", kPowerUser).status, 401);
    EXPECT_EQ(Curl("/info_set?OrderNumber=Order-12345678901234", kService).status, 200);
    EXPECT_EQ(Json("/json/info", "d['OrderID']"), "Order-123456789");
    EXPECT_EQ(EndProgram(), 0);
}

// Headless Chromium from Debian (printer_web_browser.py, through Selenium) on the printer's pages while
// a RIP job prints: the status page shows the job's name and progress, the menu its rows, the job page
// the job. The screenshots stay in the build's test output folder.
TEST_F(PrinterWebRun, ABrowserFollowsTheJobOnTheStatusPage) {
    ASSERT_TRUE(StartInRemoteMode());
    std::optional<os::ChildProcess> rip = StartRipJob(
        ports_->data(), {"--name=Browser_job.tif", "--width=64", "--height=20000", "--xres=300", "--yres=600",
                         "--passes=4", "--direction=1", "--dpd=3", "--hold=send-end"});
    ASSERT_TRUE(rip);
    ASSERT_TRUE(Within(90s, [&] { return StatusCode(ports_->status()) == 9; })) << "printing";

    const std::string shots = KOA_BINARY_DIR "/test-output/printer_web_browser";
    std::filesystem::remove_all(shots);
    const int out = OutputFile("browser.out");
    std::error_code error;
    auto browser =
        os::ChildProcess::start({"/usr/bin/python3", KOA_SOURCE_DIR "/pages/tests/printer_web_browser.py",
                                 Url(""), kService.user, kService.password, shots, "Browser_job.tif"},
                                error, {}, os::ChildStdio{-1, out});
    if (out >= 0) close(out);
    ASSERT_TRUE(browser) << error.message();
    const std::optional<int> code = browser->wait(300s);
    if (!code) browser->kill();
    EXPECT_EQ(code, std::optional<int>(0)) << WorkFolder::Read("browser.out");
    for (const char* name : {"status", "menu", "job"})
        EXPECT_TRUE(std::filesystem::exists(shots + "/" + name + ".png")) << name;

    WorkFolder::Write("send-end", "1");
    EXPECT_EQ(rip->wait(120s), 0);
    EXPECT_EQ(EndProgram(), 0);
}

}  // namespace
