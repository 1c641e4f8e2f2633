// The ink usage page and documents, the heads page and document and the environment resources, called as
// the server calls them over a fake printer with model 8's parameters.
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

// The table rows of a page, one line each, cells joined by '|'.
constexpr const char* kRows = R"(
import sys
from html.parser import HTMLParser
rows = []
class Rows(HTMLParser):
    def __init__(self):
        super().__init__(); self.row = None; self.cell = False
    def handle_starttag(self, tag, attrs):
        if tag == 'tr': self.row = []
        if tag in ('td', 'th') and self.row is not None: self.row.append(''); self.cell = True
    def handle_endtag(self, tag):
        if tag in ('td', 'th'): self.cell = False
        if tag == 'tr' and self.row is not None: rows.append('|'.join(c.strip() for c in self.row)); self.row = None
    def handle_data(self, data):
        if self.cell: self.row[-1] += data
p = Rows(); p.feed(open(sys.argv[1]).read()); p.close()
open(sys.argv[2], 'w').write(''.join(r + '\n' for r in rows))
)";

// The tests below share these three columns, and the expected colours, ink names and alarm flags
// follow from them. Changing a column here therefore means recalculating expectations in the
// usage, part-number and heads tests.
class InkPages : public PrinterResourceTest {
  protected:
    // Three columns: Black "InkK" (part number "PN-1"), Cyan "InkC", and a third without an ink.
    void SetUp() override {
        // The base set-up goes first, so nothing it prepares can overwrite the parameters written
        // below.
        PrinterResourceTest::SetUp();
        ZRFparm::Find("HeadsLayout.NumberOfColors") = 3;
        SetColumn(1, 1, "InkK", "PN-1");
        SetColumn(2, 8, "InkC", "");
        SetColumn(3, 0, "", "");
        // Costs of 1, 10 and 100 keep the three cleaning kinds apart in a sum: one cleaning of
        // each makes 111, and a kind left out or counted twice shows in its own digit.
        ZRFparm::Find("InkSupply.Cleaning.SoftCleanInkUsage").SetValue(1.0);
        ZRFparm::Find("InkSupply.Cleaning.CleanigInkUsage").SetValue(10.0);
        ZRFparm::Find("InkSupply.Cleaning.StrongPurgeInkUsage").SetValue(100.0);
    }
    // The column number n counts from 1, as in the parameter names, while the fake printer's
    // alarms and installed heads count columns from 0. The ink name goes into InkWaveform, which
    // is what a usage record's name is matched with.
    static void SetColumn(int n, int colour, const char* ink, const char* partNumber) {
        ZRFparm::Find(web::format("InkSet.Color%d.ColorIndex", n).c_str()) = colour;
        ZRFparm::Find(web::format("InkSet.Color%d.InkWaveform", n).c_str()).SetText(ink);
        ZRFparm::Find(web::format("InkSet.Color%d.InkPartNumber", n).c_str()).SetText(partNumber);
    }
    // One count serves all three cleaning kinds, so a record costs 111 times that count in
    // cleaning ink. The total is the printed amount alone, without cleaning. Channel is the column
    // counted from 1, and 0 marks an ink that is in no column.
    static InkUsageRecord Record(const char* name, uint8_t colour, uint8_t channel, uint32_t cleanings,
                                 double total) {
        InkUsageRecord r;
        r.name = name, r.color = colour, r.channel = channel;
        r.soft = r.normal = r.strong = cleanings;
        r.total = total;
        return r;
    }
};

TEST_F(InkPages, UsageDocumentSumsTheColumnsRecordsAndKeepsTheLastCleanings) {
    Set([](State& s) {
        // Records belong to a column when both name and colour match, whatever their channel. The
        // fourth has the right name but colour 3, so its 99 and its 9 cleanings must stay out. The
        // order matters too: the InkK record with 2 cleanings has to follow the one with 1 to be
        // the one reported.
        s.inkUsage = {Record("InkK", 1, 0, 1, 1000), Record("InkC", 8, 2, 5, 10),
                      Record("InkK", 1, 1, 2, 500), Record("InkK", 3, 0, 9, 99)};
        // The alarm's column counts from 0, so 1 means the second column and Cyan is the ink
        // reported as low.
        s.columnAlarms = {{1, 4}};
    });
    const std::string doc = Get(web::InkUsageDocument(), "/json/inkusage", 0).body;
    // The third column has no ink and is left out here, whereas the configuration document below
    // still lists it, as Unused with an empty colour.
    EXPECT_EQ(Json(doc, "[(i['Color'], i['Type'], i['LowLevel']) for i in d]"),
              "[('Black', 'InkK', False), ('Cyan', 'InkC', True)]");
    // The later InkK record's cleanings; both InkK amounts, and their cleaning ink (1 × 1 + 1 × 10 + 1 × 100
    // and 2 × 111).
    EXPECT_EQ(Json(doc, "(d[0]['Cleanings'], d[0]['Usage'])"),
              "({'Soft': 2, 'Normal': 2, 'Strong': 2}, {'ToPrint': 1500.0, 'ToClean': 333.0})");
    EXPECT_TRUE(WellFormedXml(Get(web::InkUsageDocument(), "/xml/inkusage", 0).body));

    const std::string config = Get(web::InkConfigDocument(), "/json/inkconfig", 0).body;
    EXPECT_EQ(Json(config, "[(i['color'], i['type'], i['rgbcolor']) for i in d['inks']]"),
              "[('Black', 'InkK', '#404040'), ('Cyan', 'InkC', '#00ffff'), ('Unused', '', '')]");
}

TEST_F(InkPages, UsagePageListsLoadedAndUnloadedInksAndTheEditorForDevelopers) {
    Set([](State& s) {
        // The unloaded ink comes first in the data, so the split into two tables has to come from
        // the channel and not from the order of the records.
        s.inkUsage = {Record("Old", 3, 0, 1, 2000), Record("InkK", 1, 1, 1, 1000),
                      Record("Lost", 5, 3, 0, 0)};
    });
    const Answer user = Get(web::InkUsagePage(), "/inkusage", 1);
    EXPECT_EQ(user.body.find("Waveform editor"), std::string::npos);
    // Only the last argument differs from the request above: at level 1 the editor is missing, at
    // level 5 it is offered.
    EXPECT_NE(Get(web::InkUsagePage(), "/inkusage", 5).body.find("Waveform editor"), std::string::npos);
    const std::string rows = Python(kRows, user.body);
    // Loaded: column 1's record with the column's ink and part number, then column 3's, whose column names
    // no ink. Unloaded: the old record. Each table with its totals.
    EXPECT_NE(rows.find("Black|InkK (PN: PN-1)|1|1|1|1.000|0.111|1.111\n"
                        "Golden Yellow||0|0|0|0.000|0.000|0.000\n"
                        "Totals|1|1|1|1.000|0.111|1.111\n"),
              std::string::npos)
        << rows;
    // The page shows thousandths of the stored amounts: 2000 printed gives 2.000, one cleaning of
    // each kind gives 111 / 1000 = 0.111, and the last cell is their sum, 2.111.
    EXPECT_NE(rows.find("Red|Old|1|1|1|2.000|0.111|2.111\nTotals|1|1|1|2.000|0.111|2.111\n"),
              std::string::npos)
        << rows;
    // The link carries the full parameter name, the same form of name that the /inkusage_setpn
    // request in the next test takes as its query key.
    EXPECT_NE(user.body.find("onclick=\"GetPN('InkK','InkSet.Color1.InkPartNumber','PN-1');return false;\""),
              std::string::npos);
}

TEST_F(InkPages, OnlyAColumnsPartNumberIsSetFromThePage) {
    struct Case {
        const char* query;
        const char* name;  // the parameter that changes, null: none
        const char* value;
    };
    // Columns 1 to 8 are accepted even though the layout has only three colours; 8 and 9 test the
    // upper edge, 0 the lower, and 12 a number whose first digit alone would pass.
    const Case cases[] = {
        {"InkSet.Color2.InkPartNumber=PN-22", "InkSet.Color2.InkPartNumber", "PN-22"},
        {"InkSet.Color8.InkPartNumber=PN%208", "InkSet.Color8.InkPartNumber", "PN 8"},
        {"InkSet.Color9.InkPartNumber=X", nullptr, nullptr},
        {"InkSet.Color0.InkPartNumber=X", nullptr, nullptr},
        {"InkSet.Color12.InkPartNumber=X", nullptr, nullptr},
        {"Settings.PrinterName=X", nullptr, nullptr},
        {"InkSet.Color2.InkWaveform=X", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    ZRFparm::Find("Settings.PrinterName").SetText("Kept");
    for (const Case& c : cases) {
        const Answer page = Get(web::InkUsagePage(), std::string("/inkusage_setpn?") + c.query, 1);
        EXPECT_EQ(page.result, ZRF_HTTP_OK);
        // A refused query still answers with the page, and has no value of its own to compare. The
        // printer name and column 2's ink are checked after the loop.
        if (c.name == nullptr) continue;
        EXPECT_STREQ(ZRFparm::Find(c.name).GetText(), c.value) << c.query;
    }
    EXPECT_STREQ(ZRFparm::Find("Settings.PrinterName").GetText(), "Kept");
    EXPECT_STREQ(ZRFparm::Find("InkSet.Color2.InkWaveform").GetText(), "InkC");
}

// The ink text holds the ink's name and its colour index joined by '#', as in "InkK#1".
HeadRecord Head(int32_t serial, const char* serialText, int32_t installed, int32_t removed, const char* ink) {
    HeadRecord r;
    r.serial = serial, r.serialText = serialText, r.firstSeen = installed, r.lastSeen = removed,
    r.inkText = ink;
    return r;
}

TEST_F(InkPages, HeadsAreInstalledInTheLayoutAndRemovedOtherwise) {
    // Two heads per colour allow row indexes 0 and 1, which puts head d, at row index 5, outside
    // the layout.
    ZRFparm::Find("HeadsLayout.HeadsPerColor") = 2;
    const HeadRecord a = Head(12345678, "1234-5678", 1700000000, 1700000500, "InkK#1");
    const HeadRecord b = Head(22220001, "2222-0001", 1600000000, 1650000000, "Old ink#8");
    const HeadRecord c = Head(33330003, "3333-0003", 1500000000, 1550000000, "No colour");
    const HeadRecord d = Head(44440004, "4444-0004", 1500000000, 1550000000, "Far#99");
    Set([&](State& s) {
        // Column 2 (index 1), row 1 (index 0); a head beyond the layout's rows counts as removed.
        s.installedHeads = {{1, 0, a}, {0, 5, d}};
        // The blank record in the middle must be skipped without ending the list, since c and d
        // come after it.
        s.headsHistory = {a, b, HeadRecord{}, c, d};
    });
    const std::string doc = Get(web::HeadsDocument(), "/json/heads", 0).body;
    // Colour and ink come from the column the head sits in, not from its own text: head a says
    // "InkK#1" but is reported as Cyan with InkC. Column and row are shown counted from 1.
    EXPECT_EQ(
        Json(doc, "[(h['Column'], h['Row'], h['Serial'], h['Color'], h['InkType']) for h in d['Installed']]"),
        "[(2, 1, '1234-5678', 'Cyan', 'InkC')]");
    // A removed head has no column, so its own text is split at '#': "Old ink#8" gives Cyan.
    // Without a '#', or with an index such as 99 that has no colour, the colour is Unused and the
    // name is kept.
    EXPECT_EQ(
        Json(doc, "[(h['Serial'], h['Removed'], h['Color'], h['InkType']) for h in d['Uninstalled']]"),
        "[('2222-0001', 1650000000, 'Cyan', 'Old ink'), ('3333-0003', 1550000000, 'Unused', 'No colour'), "
        "('4444-0004', 1550000000, 'Unused', 'Far')]");
    EXPECT_TRUE(WellFormedXml(Get(web::HeadsDocument(), "/xml/heads", 0).body));

    // The head is replaced: it is listed as removed at once.
    Set([&](State& s) { s.installedHeads = {{1, 0, b}}; });
    const std::string page = Python(kRows, Get(web::HeadsPage(), "/heads", 1).body);
    EXPECT_NE(page.find("2|1|2222-0001|" + web::LocalTime(1600000000, "%d/%m/%y") + "|Cyan|InkC\n"),
              std::string::npos)
        << page;
    // Now that head a is out of the layout, its last-seen time serves as the removal date and its
    // colour comes from its own text, so it turns from Cyan to Black.
    EXPECT_NE(page.find("1|1234-5678|" + web::LocalTime(1700000000, "%d/%m/%y") + "|" +
                        web::LocalTime(1700000500, "%d/%m/%y") + "|Black|InkK\n"),
              std::string::npos)
        << page;
    EXPECT_EQ(Get(web::HeadsPage(), "/heads/anything", 1).result, ZRF_HTTP_OK);
}

TEST_F(InkPages, EnvironmentDocumentShowsADayAndTheAveragesWithoutAQuery) {
    std::vector<EnvLogDay> days(3);
    // Days are counted from the Unix epoch, so day 20000 begins at 20000 × 86400 = 1728000000, the
    // first_day expected below.
    for (int i = 0; i < 3; ++i) days[static_cast<size_t>(i)].day = 20000 + i;
    // The first and last slots of the day are filled, and the middle day is left without readings.
    // Averages skip empty slots: (20 + 24) / 2 = 22 and (40 + 50) / 2 = 45, while the day without
    // readings gives 0.
    days[0].readings[0] = {20, 40};
    days[0].readings[95] = {24, 50};
    days[2].readings[4] = {30, 60};
    Set([&](State& s) { s.environment = days; });
    struct Case {
        const char* path;
        const char* expected;
    };
    // Days are indexed from the oldest, but the averages run from the newest. An index outside 0
    // to 2 falls back to the newest day, yet still counts as a query, so the averages are left
    // out.
    const Case cases[] = {
        {"/json/envlog", "(3, 2, 1728000000, 1728172800, 1728172800, 30, 60, [30, 0, 22], [60, 0, 45])"},
        {"/json/envlog?index=0", "(3, 0, 1728000000, 1728000000, 1728172800, 24, 50, None, None)"},
        {"/json/envlog?index=7", "(3, 2, 1728000000, 1728172800, 1728172800, 30, 60, None, None)"},
        {"/json/envlog?index=-2", "(3, 2, 1728000000, 1728172800, 1728172800, 30, 60, None, None)"},
    };
    // Reading the averages with get turns a missing key into None, which tells "not sent" apart
    // from an empty list.
    const std::string expression =
        "(d['days'], d['day_index'], d['first_day'], d['current_date'], d['last_day'], "
        "max(d['temperature']), "
        "max(d['humidity']), d.get('average_t'), d.get('average_h'))";
    for (const Case& c : cases)
        EXPECT_EQ(Json(Get(web::EnvironmentInfo(), c.path, 0).body, expression), c.expected) << c.path;
    EXPECT_EQ(Json(Get(web::EnvironmentInfo(), "/json/envlog", 0).body,
                   "(len(d['temperature']), len(d['humidity']))"),
              "(96, 96)");
    EXPECT_TRUE(WellFormedXml(Get(web::EnvironmentInfo(), "/xml/envlog", 0).body));

    // No data: no days, empty arrays.
    Set([](State& s) { s.environment.clear(); });
    // With no days the averages are still sent, as an empty list, because the request has no
    // query.
    EXPECT_EQ(Json(Get(web::EnvironmentInfo(), "/json/envlog", 0).body,
                   "(d['days'], d['temperature'], d['humidity'], d['average_t'])"),
              "(0, [], [], [])");
}

TEST_F(InkPages, EnvironmentFileIsServedAsItIs) {
    // This must run before the file is written: with no file there yet, the answer is an empty
    // body.
    EXPECT_EQ(Get(web::EnvironmentData(), "/envlog.dat", 0).body, "");
    // The length is given because the data contains zero bytes; without it the string would end at
    // the first one, after two bytes.
    const std::string bytes("\x84\x03\x00\x00\x14\x28\x00\x00", 8);
    WorkFolder::Write("envlog.dat", bytes);
    const Answer file = Get(web::EnvironmentData(), "/envlog.dat", 0);
    EXPECT_EQ(file.body, bytes);
    EXPECT_EQ(file.type, "application/octet-stream");
}

}  // namespace
