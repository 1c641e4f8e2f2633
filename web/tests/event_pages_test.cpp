// The event log's page, settings page and document, called as the server calls them over a fake printer
// with model 8's parameters; pages read back by Python's html.parser, documents by json and xmllint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frameworklib/parms/zrf_parm.h"
#include "web/printer_resources.h"
#include "web/tests/web_test_tools.h"
#include "web/web_text.h"

namespace {

using namespace web_test;
using State = printer::FakePrinter::State;

constexpr int64_t kDay = 86400;

// The event table's rows, one line each, cells joined by '|'; then the caption script's text.
constexpr const char* kEventRows = R"py(
import sys, re
from html.parser import HTMLParser
rows = []
class Rows(HTMLParser):
    def __init__(self):
        super().__init__(); self.row = None; self.cell = False; self.body = False
    def handle_starttag(self, tag, attrs):
        if tag == 'thead': self.body = False
        if tag == 'tr' and self.body: self.row = []
        if tag == 'td' and self.row is not None: self.row.append(''); self.cell = True
    def handle_endtag(self, tag):
        if tag == 'thead': self.body = True
        if tag == 'td': self.cell = False
        if tag == 'tr' and self.row is not None: rows.append('|'.join(self.row)); self.row = None
    def handle_data(self, data):
        if self.cell: self.row[-1] += data
text = open(sys.argv[1]).read()
p = Rows(); p.feed(text); p.close()
caption = re.search(r'text\("(.*?)"\)', text).group(1)
open(sys.argv[2], 'w').write(''.join(r + '\n' for r in rows) + caption)
)py";

EventLogEntry Event(int64_t time, uint8_t code, const char* description, const char* notes = "") {
    EventLogEntry e;
    e.time = static_cast<int32_t>(time), e.code = code, e.description = description, e.notes = notes;
    return e;
}

using EventPages = PrinterResourceTest;

TEST_F(EventPages, ThePageListsTheRangeNewestFirstAndOneOlderEvent) {
    const int64_t now = web::Now();
    struct Case {
        const char* query;
        std::vector<int64_t> ages;  // days, oldest first
        int rows;
        int64_t rangeDays;
    };
    const Case cases[] = {
        // The newest event is 10 days old: a week shows it alone.
        {"?time_range=0", {40, 20, 10}, 1, 7},
        // Every event within the range: all of them.
        {"?time_range=1", {20, 10, 1}, 3, 31},
        // Three months: the two within, then the first older one.
        {"?time_range=2", {200, 100, 60, 2}, 3, 90},
        // Outside the table: the first range.
        {"?time_range=9", {10, 2}, 2, 7},
        {"?time_range=-1", {10, 2}, 2, 7},
        // An empty history: no rows.
        {"", {}, 0, 7},
    };
    for (const Case& c : cases) {
        std::vector<EventLogEntry> events;
        for (const int64_t age : c.ages)
            events.push_back(Event(now - age * kDay, static_cast<uint8_t>(age), "Pause"));
        Set([&](State& s) { s.events = events; });
        // The page reads the clock itself, between these two readings: a minute may begin in between.
        const int64_t before = web::Now();
        const Answer page = Get(web::EventLogPage(), std::string("/eventlog") + c.query, 1);
        const int64_t after = web::Now();
        ASSERT_EQ(page.result, ZRF_HTTP_OK);
        const std::string text = Python(kEventRows, page.body);
        const auto caption = [&c](int64_t at) {
            return std::to_string(c.rows) + " events since " +
                   web::LocalTime(at - c.rangeDays * kDay, "%d/%m/%y %H:%M");
        };
        EXPECT_TRUE(text.ends_with(caption(before)) || text.ends_with(caption(after))) << c.query << "\n"
                                                                                       << text;
        if (c.rows == 0) continue;
        // The newest event first.
        const std::string newest = web::LocalTime(now - c.ages.back() * kDay, "%d/%m/%y %H:%M") + "||" +
                                   web::format("%02d", static_cast<int>(c.ages.back())) + "|Pause||";
        EXPECT_TRUE(text.starts_with(newest)) << text;
    }
}

TEST_F(EventPages, ThePageShowsDurationsPositionsAndEscapedTexts) {
    EventLogEntry e = Event(web::Now() - 60, 7, "<b>Stop</b>", "a & \"b\"");
    e.duration = 2 * kDay + 3723, e.metres = 12.5f;
    EventLogEntry plain = Event(web::Now() - 30, 8, "Plain");
    plain.duration = 59;
    Set([&](State& s) { s.events = {e, plain}; });
    const Answer page = Get(web::EventLogPage(), "/eventlog", 1);
    const std::string text = Python(kEventRows, page.body);
    EXPECT_NE(text.find("|0:00:59|08|Plain||\n"), std::string::npos) << text;
    EXPECT_NE(text.find("|2:01:02:03|07|<b>Stop</b>|a & \"b\"|12.50 m\n"), std::string::npos) << text;
    EXPECT_EQ(page.body.find("<b>Stop"), std::string::npos);
}

TEST_F(EventPages, TheDocumentListsTheNewestUpToLastAndFromTime) {
    std::vector<EventLogEntry> events;
    for (int i = 1; i <= 8; ++i)
        events.push_back(Event(1000 * i, static_cast<uint8_t>(i), i == 3 ? "" : "E"));
    events[4].duration = 30, events[4].metres = 2.25f, events[4].notes = "n";
    Set([&](State& s) { s.events = events; });
    struct Case {
        const char* query;
        const char* codes;
    };
    const Case cases[] = {
        {"", "[8, 7, 6, 5, 4, 3, 2, 1]"},
        {"?last=5", "[8, 7, 6, 5, 4]"},
        {"?from_time=6000", "[8, 7, 6]"},
        {"?from_time=9000", "[]"},
        {"?last=0", "[]"},
        {"?last=-3", "[]"},
        {"?last=2&from_time=1", "[8, 7]"},
        {"?last=99", "[8, 7, 6, 5, 4, 3, 2, 1]"},
    };
    for (const Case& c : cases) {
        const Answer doc = Get(web::EventsDocument(), std::string("/json/events") + c.query, 0);
        EXPECT_EQ(doc.type, "application/json");
        EXPECT_EQ(Json(doc.body, "[e['Code'] for e in d]"), c.codes) << c.query;
    }
    const std::string all = Get(web::EventsDocument(), "/json/events", 0).body;
    EXPECT_EQ(Json(all, "[list(e.keys()) for e in d if e['Code'] in (5, 3)]"),
              "[['Time', 'Code', 'Duration', 'Meters', 'Description', 'Notes'], ['Time', 'Code']]");
    const Answer xml = Get(web::EventsDocument(), "/xml/events?last=5", 0);
    EXPECT_EQ(xml.type, "application/xml");
    EXPECT_TRUE(WellFormedXml(xml.body)) << xml.body;
}

TEST_F(EventPages, SettingsApplyTheOptionsAndTheCodeTable) {
    EventLog::CodeTable codes{};
    codes[3] = {.code = 12, .remarksRequired = 1, .description = "Old"};
    Set([&](State& s) { s.eventCodes = codes; });
    for (const char* flag : {"Settings.EventLog.EnableLog", "Settings.EventLog.RequestPowerOffReason",
                             "Settings.EventLog.CreateIdlePrintJob"})
        ZRFparm::Find(flag) = 1;
    ZRFparm::Find("Settings.EventLog.MinimumPauseTime") = 20;

    // Shown as it is, without applying anything.
    const Answer shown = Get(web::EventSettingsPage(), "/setup_eventlog", 3);
    EXPECT_NE(shown.body.find("name=CODE_3 value=\"12\""), std::string::npos);
    EXPECT_NE(shown.body.find("<input type=checkbox checked name=REMARKS_REQUIRED_3>"), std::string::npos);
    EXPECT_EQ(printer.Count("SaveEventCodes"), 0);

    // Every checkbox cleared, two entries, a code beyond a byte, a description beyond its field and
    // numbers beyond theirs.
    const Answer applied =
        Post(web::EventSettingsPage(), "/setup_eventlog_apply",
             "Settings.EventLog.RemoteModeTimeout=300&Settings.EventLog.MinimumPauseTime=-5"
             "&CODE_0=7&DESCRIPTION_0=Lunch%20%3Cbreak%3E&REMARKS_REQUIRED_0=on"
             "&CODE_1=4000&DESCRIPTION_1=0123456789012345678901234567890123456789",
             3);
    EXPECT_EQ(applied.result, ZRF_HTTP_OK);
    EXPECT_EQ(printer.Count("SaveEventCodes"), 1);
    const EventLog::CodeTable saved = printer.EventCodes();
    EXPECT_EQ(saved[0], (EventCode{.code = 7, .remarksRequired = 1, .description = "Lunch <break>"}));
    EXPECT_EQ(saved[1].code, 0);
    EXPECT_EQ(saved[1].description, "0123456789012345678901234567890123456");
    EXPECT_EQ(saved[3], EventCode{}) << "not posted: emptied";
    for (const char* flag : {"Settings.EventLog.EnableLog", "Settings.EventLog.RequestPowerOffReason",
                             "Settings.EventLog.CreateIdlePrintJob"})
        EXPECT_EQ(ZRFparm::Find(flag).Value(), 0) << flag;
    EXPECT_EQ(ZRFparm::Find("Settings.EventLog.RemoteModeTimeout").Value(), 255);
    EXPECT_EQ(ZRFparm::Find("Settings.EventLog.MinimumPauseTime").Value(), 0);
    // The page shows what was stored: the empty entry's code cell is empty, texts escaped.
    EXPECT_NE(applied.body.find("name=CODE_1 value=\"\""), std::string::npos);
    EXPECT_NE(applied.body.find("value=\"Lunch &lt;break&gt;\""), std::string::npos);
    EXPECT_NE(applied.body.find("<input type='checkbox'  name='Settings.EventLog.EnableLog'>"),
              std::string::npos);

    // Ticked flags are set; the numbers keep their values when not posted.
    Post(web::EventSettingsPage(), "/setup_eventlog_apply", "Settings.EventLog.EnableLog=on", 3);
    EXPECT_EQ(ZRFparm::Find("Settings.EventLog.EnableLog").Value(), 1);
    EXPECT_EQ(ZRFparm::Find("Settings.EventLog.RemoteModeTimeout").Value(), 255);
}

}  // namespace
