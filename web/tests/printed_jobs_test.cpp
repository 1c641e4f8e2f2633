// The printed-jobs page and its CSV export over a fake printer's history: the CSV read by Python's csv,
// the page's rows, options and buttons by html.parser, month names and bounds from Python's time.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "frameworklib/http/zrf_httpresource.h"
#include "web/printed_jobs.h"
#include "web/printer_resources.h"
#include "web/tests/web_test_tools.h"

namespace {

using namespace web_test;
using State = printer::FakePrinter::State;

// The page read by a browser's parser: "rows N", each row's cells joined by '|' with the link's target,
// the page button's value, whether prev and next are disabled, the selected option and the caption.
constexpr const char* kPage = R"py(
import sys, re
from html.parser import HTMLParser
out = []
class Page(HTMLParser):
    def __init__(self):
        super().__init__(); self.body = False; self.row = None; self.cell = False; self.option = None
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == 'tbody': self.body = True
        if tag == 'tr' and self.body: self.row = []
        if tag == 'td' and self.row is not None: self.row.append(''); self.cell = True
        if tag == 'a' and self.row is not None: self.row[-1] += a['href'] + '>'
        if tag == 'input' and a.get('name') == 'page': out.append('page ' + a['value'])
        if tag == 'button': out.append(a['name'] + (' disabled' if 'disabled' in a else ''))
        if tag == 'option' and 'selected' in a: self.option = a['value']
    def handle_endtag(self, tag):
        if tag == 'td': self.cell = False
        if tag == 'tr' and self.row is not None: out.append('|'.join(self.row)); self.row = None
        if tag == 'tbody': self.body = False
    def handle_data(self, data):
        if self.cell: self.row[-1] += data
        if self.option is not None: out.append('selected %s %s' % (self.option, data)); self.option = None
text = open(sys.argv[1]).read()
p = Page(); p.feed(text); p.close()
out += re.findall(r'text\("(Showing [^"]*)"\)', text)
open(sys.argv[2], 'w').write(''.join(line + '\n' for line in out))
)py";

// The CSV's records as Python's csv reads them, one per line, fields joined by '|'.
constexpr const char* kCsv = R"(
import csv, sys
with open(sys.argv[1], newline='') as f:
    rows = list(csv.reader(f))
open(sys.argv[2], 'w').write(''.join('|'.join(r) + '\n' for r in rows))
)";

// Takes a duration where the record stores an end, and metres where it stores millimetres: 12
// metres become 12000. Status 1 is the one the export writes as "completed".
PrintJobRecord Job(const std::string& name, int64_t start, int64_t seconds, int32_t metres) {
    PrintJobRecord r;
    r.name = name;
    r.startTime = start;
    r.endTime = start + seconds;
    r.status = 1;
    r.printMode = 3;
    r.printedLength = metres * 1000;
    return r;
}

// Splits at line feeds and drops whatever follows the last one: "a\nb\n" gives a and b, but "a\nb"
// gives only a. The scripts read through it end each line with a line feed, so nothing is lost.
// Empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
        lines.push_back(text.substr(from, at - from));
    return lines;
}

// Python's local time of a start, as the page and the CSV write it.
std::string PythonTime(int64_t seconds) {
    // The script reads no input, hence the empty second argument. It writes no line feed, so the
    // result can be joined straight into an expected row. localtime ties it to the zone of the
    // machine that runs the test.
    return Python(
        "import sys, time\nopen(sys.argv[2], 'w').write(time.strftime('%d/%m/%y %H:%M', time.localtime(" +
            std::to_string(seconds) + ")))",
        "");
}

class PrintedJobs : public PrinterResourceTest {
  protected:
    // The vector's order is the history's order, oldest first, and the index is the id used in the
    // page's links.
    void SetJobs(std::vector<PrintJobRecord> jobs) {
        Set([&](State& s) { s.jobs = std::move(jobs); });
    }
    // The query carries its own question mark, or is empty to get the defaults. The checks are
    // EXPECTs, so a wrong type is reported and the test goes on to the rows.
    std::vector<std::string> Page(const std::string& query) {
        const Answer page = Get(web::PrintedJobsPage(), "/pjlist" + query, 1);
        EXPECT_EQ(page.result, ZRF_HTTP_OK);
        EXPECT_EQ(page.type, "text/html");
        return Lines(Python(kPage, page.body));
    }
    // The same resource serves the export, told apart by the path. Python's csv undoes the
    // quoting, so tests compare the plain field values.
    std::vector<std::string> Csv(const std::string& query) {
        const Answer csv = Get(web::PrintedJobsPage(), "/PrintedJobs-x.csv" + query, 1);
        EXPECT_EQ(csv.type, "application/octet-stream");
        return Lines(Python(kCsv, csv.body));
    }
    // Read once per test, so all the offsets in a history and in its expected rows count from the
    // same second.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
};

TEST_F(PrintedJobs, CsvQuotesNamesAndListsEveryKindOfRecord) {
    PrintJobRecord error = Job("", now - 500, 0, 0);
    // Job() set the end equal to the start. An end of 0 means there is none, and the Duration
    // field then stays empty instead of showing zero.
    error.endTime = 0;
    error.status = PrintJobRecord::kStatusError;
    error.errorCode = 7, error.errorSub1 = -1, error.errorSub2 = 2;
    // A record with mode 0 and events. Its row keeps the duration but leaves Meters and Status
    // empty.
    PrintJobRecord pause = Job("Pause", now - 400, 30, 0);
    pause.printMode = 0, pause.eventCount = 2;
    // The name holds a comma and quotes, which would split or break the row if it were not quoted.
    // The 90061 seconds are one day plus 3661 seconds, and the row reads 01:01:01, without the
    // day.
    PrintJobRecord inks = Job("Roses, \"red\"", now - 300, 90061, 12);
    // Uses the first and the last ink slot, and both kinds of use count: 250.75 + 100 = 350.75,
    // which the row gives divided by a thousand and rounded to 0.351.
    inks.inks[0].toPrint = 250.75f, inks.inks[7].toClean = 100;
    SetJobs({error, pause, inks, Job("plain", now - 200, 3600, 1)});
    // The rows run from the newest job to the oldest, below the header. The nameless job is shown
    // by its id as "Job #0".
    const std::vector<std::string> expected = {
        "Date|Name|Meters|Duration|Ink Used|Status",
        PythonTime(now - 200) + "|plain|1.0|01:00:00|0.000|completed",
        PythonTime(now - 300) + "|Roses, \"red\"|12.0|01:01:01|0.351|completed",
        PythonTime(now - 400) + "|Pause||00:00:30|0.000|",
        PythonTime(now - 500) + "|Job #0|0.0||0.000|error #7/-1/2",
    };
    EXPECT_EQ(Csv("?time_range=0"), expected);
    // The export ignores the name filter.
    EXPECT_EQ(Csv("?time_range=0&name_string=plain").size(), expected.size());
    // With no jobs at all the export still has its header row, so a reader finds the columns.
    SetJobs({});
    EXPECT_EQ(Csv(""), std::vector<std::string>{"Date|Name|Meters|Duration|Ink Used|Status"});
}

TEST_F(PrintedJobs, AThousandJobsMakeTwoPagesWithoutRepeats) {
    std::vector<PrintJobRecord> jobs;
    // Starts rise by a second per job, so job i has id i and the newest is 999.
    for (int i = 0; i < 1000; ++i) jobs.push_back(Job("job " + std::to_string(i), now - 1000 + i, 60, 1));
    SetJobs(jobs);
    // The query counts pages from 0 while the page shows them from 1, so current_page=1 is "Page 2
    // of 2".
    const std::vector<std::string> first = Page("?time_range=0"),
                                   second = Page("?time_range=0&current_page=1");
    // Page() returns buttons, captions and rows in one list. Only the job rows hold a link to
    // jobs.html, which is how they are picked out.
    auto rows = [](const std::vector<std::string>& lines) {
        std::vector<std::string> found;
        for (const std::string& line : lines)
            if (line.find("jobs.html?id=") != std::string::npos) found.push_back(line);
        return found;
    };
    const std::vector<std::string> a = rows(first), b = rows(second);
    // These must be ASSERTs, because front() and back() below are undefined on an empty vector.
    ASSERT_EQ(a.size(), 500u);
    ASSERT_EQ(b.size(), 500u);
    EXPECT_NE(a.front().find("jobs.html?id=999>job 999"), std::string::npos) << a.front();
    // The first page ends at id 500 and the second begins at 499, so the boundary neither repeats
    // nor skips a job.
    EXPECT_NE(a.back().find("id=500>"), std::string::npos);
    EXPECT_NE(b.front().find("id=499>"), std::string::npos);
    EXPECT_NE(b.back().find("id=0>job 0"), std::string::npos);
    // Each job is one metre long, so the 500.0 meters show that the total covers the rows on the
    // page and not the whole history.
    for (const char* line : {"page Page 1 of 2", "prev disabled", "next",
                             "Showing 500 out of 1000 jobs for a total of 500.0 meters"})
        EXPECT_NE(std::find(first.begin(), first.end(), line), first.end()) << line;
    for (const char* line : {"page Page 2 of 2", "prev", "next disabled"})
        EXPECT_NE(std::find(second.begin(), second.end(), line), second.end()) << line;
    // Beyond the last page: no rows; a huge or negative page number stays in range.
    EXPECT_TRUE(rows(Page("?time_range=0&current_page=2")).empty());
    // At 500 rows a page, this page's first row would be number 1,073,741,823,500, which a 32-bit
    // product cannot hold.
    EXPECT_TRUE(rows(Page("?time_range=0&current_page=2147483647")).empty());
    // A negative page number gives the first page.
    EXPECT_EQ(rows(Page("?time_range=0&current_page=-3")), a);
}

TEST_F(PrintedJobs, NameFilterIgnoresCaseAndIsEscaped) {
    SetJobs({Job("Flowers A", now - 30, 10, 1), Job("flowers b", now - 20, 10, 1),
             Job("<b>Tree</b>", now - 10, 10, 1)});
    const std::vector<std::string> lower = Page("?time_range=0&name_string=flow");
    // The lists compared hold rows, buttons and caption but not the filter's own text, so they are
    // equal even though the queries differ in case.
    EXPECT_EQ(lower, Page("?time_range=0&name_string=FLOW"));
    EXPECT_EQ(std::count_if(lower.begin(), lower.end(),
                            [](const std::string& l) { return l.find("jobs.html") != std::string::npos; }),
              2);
    EXPECT_NE(std::find(lower.begin(), lower.end(), "page Page 1 of 1"), lower.end());
    // Decoded, the filter is a quote, a closing bracket and a script tag. If the page echoed it
    // unescaped, it would end the attribute and start an element. The raw body is searched because
    // the parser would turn the escapes back into text.
    const Answer echoed =
        Get(web::PrintedJobsPage(), "/pjlist?time_range=0&name_string=%22%3E%3Cscript%3Ex", 1);
    EXPECT_EQ(echoed.body.find("\"><script>"), std::string::npos);
    const Answer names = Get(web::PrintedJobsPage(), "/pjlist?time_range=0", 1);
    EXPECT_EQ(names.body.find("<b>Tree"), std::string::npos);
    // The parser decodes the escaped name, so the row shows the tags as text. Unescaped, they
    // would be parsed as elements and be missing from the cell. It also shows that the filter
    // matches inside a name.
    const std::vector<std::string> page = Page("?time_range=0&name_string=tree");
    EXPECT_NE(
        std::find_if(page.begin(), page.end(),
                     [](const std::string& l) { return l.find("id=2><b>Tree</b>") != std::string::npos; }),
        page.end());
}

TEST_F(PrintedJobs, TimeRangesAreTheMonthsBackFromNow) {
    // Python's months: name and the first second of each, newest first.
    const std::string months = Python(R"(
import sys, time
t = time.localtime()
y, m = t.tm_year, t.tm_mon
out = []
for k in range(31):
    start = time.mktime((y, m, 1, 0, 0, 0, 0, 0, -1))
    out.append('%s %d' % (time.strftime('%B %y', time.localtime(start)), int(start)))
    y, m = (y, m - 1) if m > 1 else (y - 1, 12)
open(sys.argv[2], 'w').write(''.join(line + '\n' for line in out))
)",
                                      "");
    // One line for each of 31 months, starting with the current one. The script passes -1 for
    // daylight saving, so the library works out whether it applied at each month's start.
    const std::vector<std::string> expected = Lines(months);
    const auto ranges = web::TimeRanges(now);
    EXPECT_EQ(ranges[0].name, "All");
    // Guards the indexing below: if the script failed, there would be fewer lines and expected[k -
    // 1] would read past the end.
    ASSERT_EQ(expected.size(), 31u);
    // Entry 0 is "All", so the months start at entry 1, and entry k matches line k - 1.
    for (size_t k = 1; k < ranges.size(); ++k) {
        EXPECT_EQ(ranges[k].name + " " + std::to_string(ranges[k].from), expected[k - 1]);
        // A month ends at the second the next newer one begins, so neighbouring ranges leave no
        // gap. Entry 1 is skipped because the entry before it is "All", not a month.
        if (k > 1) {
            EXPECT_EQ(ranges[k].to, ranges[k - 1].from);
        }
    }

    const int64_t thisMonth = ranges[1].from, lastMonth = ranges[2].from;
    // Two jobs start exactly on a month's first second, the one moment where an inclusive end
    // would put a job in two months.
    SetJobs({Job("old", lastMonth, 10, 1), Job("edge", thisMonth, 10, 1), Job("new", now, 10, 1)});
    // The job names of the page's rows.
    auto names = [&](const std::string& query) {
        std::string found;
        for (const std::string& line : Page(query)) {
            const size_t link = line.find("jobs.html?id=");
            if (link == std::string::npos) continue;
            // In a row the link's target ends with '>' and the cell with '|', so the name lies
            // between them. A name with a bar in it would be cut short, which none of these has.
            const size_t from = line.find('>', link) + 1;
            found += line.substr(from, line.find('|', from) - from) + ",";
        }
        return found;
    };
    // A job that starts on the stroke of midnight on the first belongs to that month only.
    EXPECT_EQ(names(""), "new,edge,");
    // "edge" starts at the second where last month's range ends, and it is missing here, so the
    // end is exclusive.
    EXPECT_EQ(names("?time_range=2"), "old,");
    EXPECT_EQ(names("?time_range=0"), "new,edge,old,");
    // A range outside the table is the current month.
    for (const char* query : {"?time_range=32", "?time_range=-1", "?time_range=99999999999"})
        EXPECT_EQ(names(query), "new,edge,") << query;
    // The fallback must show in the selection box as well, or the page would list one month and
    // name another.
    const std::vector<std::string> page = Page("?time_range=99");
    EXPECT_NE(std::find(page.begin(), page.end(), "selected 1 " + ranges[1].name), page.end());
    // The month's export holds the page's jobs.
    EXPECT_EQ(Csv("?time_range=2").size(), 2u);
    // The sizes include the header row: one job last month makes 2, and two jobs this month make
    // 3.
    EXPECT_EQ(Csv("").size(), 3u);
}

}  // namespace
