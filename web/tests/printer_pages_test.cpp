// The menu, the printer information page and its settings, the information and usage documents, the
// status page and the job commands, called as the server calls them over a fake printer with model 8's
// parameters; pages read back by Python's html.parser, documents by json and xmllint.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "frameworklib/http/zrf_httpresource.h"
#include "frameworklib/parms/zrf_parm.h"
#include "machine/model/machine_states.h"
#include "pages/shell/fake_shell.h"
#include "web/printer_resources.h"
#include "web/tests/web_test_tools.h"

namespace {

using namespace web_test;
using State = printer::FakePrinter::State;

// The menu's panels: one line per panel, its heading, then the texts of its links joined by '|'.
constexpr const char* kMenuPanels = R"(
import sys
from html.parser import HTMLParser
panels = []
class Menu(HTMLParser):
    def __init__(self):
        super().__init__(); self.where = None
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == 'div' and a.get('class') == 'panel-heading': panels.append(['']); self.where = 'head'
        if tag == 'a' and self.where == 'rows': panels[-1].append(''); self.where = 'link'
        if tag == 'table': self.where = 'rows'
    def handle_endtag(self, tag):
        if tag == 'table': self.where = None
        if tag == 'a' and self.where == 'link': self.where = 'rows'
        if tag == 'div' and self.where == 'head': self.where = None
    def handle_data(self, data):
        if self.where == 'head': panels[-1][0] += data.strip()
        elif self.where == 'link': panels[-1][-1] += data
p = Menu(); p.feed(open(sys.argv[1]).read()); p.close()
open(sys.argv[2], 'w').write('\n'.join('|'.join(panel) for panel in panels))
)";

// The information page's table rows: "label=value" each, the label's text without its markup.
constexpr const char* kTableRows = R"(
import sys
from html.parser import HTMLParser
rows = []
class Rows(HTMLParser):
    def __init__(self):
        super().__init__(); self.row = None; self.cell = False
    def handle_starttag(self, tag, attrs):
        if tag == 'tr': self.row = []
        if tag == 'td': self.row.append(''); self.cell = True
    def handle_endtag(self, tag):
        if tag == 'td': self.cell = False
        if tag == 'tr': rows.append('='.join(self.row)); self.row = None
    def handle_data(self, data):
        if self.cell: self.row[-1] += data
p = Rows(); p.feed(open(sys.argv[1]).read()); p.close()
open(sys.argv[2], 'w').write(''.join(row + '\n' for row in rows))
)";

using PrinterPages = PrinterResourceTest;

TEST_F(PrinterPages, MenuShowsThePanelsAndRowsItsSettingsAllow) {
    struct Case {
        int pellix, disableJobList, dryer;
        bool envLog;
        const char* panels;
    };
    // An entry holding just a blank is a link with blank text between groups of rows. The script
    // keeps it, so the grouping is checked along with the names.
    const char* printer =
        "Printer|Info|Status|Printed job list|Events| |Inks|Printheads| |Logs|Parameters| |Access control";
    // Differs from the list above by Environment, between Inks and Printheads. It is expected in
    // the one case that writes envlog.dat.
    const std::string withEnvironment =
        "Printer|Info|Status|Printed job list|Events| |Inks|Environment|Printheads| |Logs|Parameters| "
        "|Access control";
    const std::string all = withEnvironment +
                            "\nPellix|Info| |Logs|Parameters"
                            "\nBrenX|Info| |Logs|Parameters| |Access control";
    // The first case is the plain menu, the second loses the printed job list, and the third turns
    // everything on and expects all three panels.
    const Case cases[] = {
        {0, 0, 0, false, printer},
        {0, 1, 0, false, "Printer|Info|Status|Events| |Inks|Printheads| |Logs|Parameters| |Access control"},
        {1, 0, 6, true, all.c_str()},
    };
    for (const Case& c : cases) {
        // Parameters and printer state outlast an iteration, so each case sets all of its inputs,
        // including those that are 0.
        ZRFparm::Find("Devices.Enable.Pellix") = c.pellix;
        ZRFparm::Find("Settings.DisablePrintjobList") = c.disableJobList;
        Set([&](State& s) { s.identity.dryerKind = c.dryer; });
        // Removed first so that a file from an earlier case cannot bring the Environment row back.
        // A failure because there is no file does not matter.
        std::remove("envlog.dat");
        if (c.envLog) WorkFolder::Write("envlog.dat", "");
        const Answer menu = Get(web::MainMenuPage(), "/menu.html", 0);
        EXPECT_EQ(menu.result, ZRF_HTTP_OK);
        EXPECT_EQ(Python(kMenuPanels, menu.body), c.panels) << c.pellix << c.disableJobList << c.dryer;
    }
    // Runs on the settings of the last case, where the job list is enabled. The raw body is
    // searched because the script above keeps only the link's text and not its target.
    const Answer menu = Get(web::MainMenuPage(), "/menu.html", 0);
    EXPECT_NE(menu.body.find("<a href=\"pjlist\" target=\"formframe\"><strong>Printed job list</strong></a>"),
              std::string::npos);
}

TEST_F(PrinterPages, InfoPageTakesOnlyItsOwnPaths) {
    // Near misses of the page's own path must be declined rather than answered. The last one is
    // the settings path without a query; with a query it is handled, as a later test shows.
    for (const char* path : {"/info", "/info.htm", "/info.html/x", "/infox.html", "/info_set"})
        EXPECT_EQ(Get(web::InfoPage(), path).result, ZRF_HTTP_DECLINED) << path;
    EXPECT_EQ(Get(web::InfoPage(), "/info.html", 0).result, ZRF_HTTP_OK);
}

TEST_F(PrinterPages, InfoPageShowsTheIdentityUsageAndVersions) {
    ZRFparm::Find("Settings.PrinterName").SetText("Line 3");
    Set([](State& s) {
        // The model decides whether the capping row appears: model 1 has it, and the end of this
        // test switches to model 3, which does not.
        s.model = 1;
        s.identity = {.modelName = "VQ3",
                      .modelOptions = "(WACx4,CAPv1,VALx8)",
                      .systemId = 4023233417u,
                      .dryerKind = 0,
                      .versions = {"KOAfw: 1.2", "Head boards: 3.4", "", "after the end"}};
        // The bracket and the apostrophe in these two values are what HTML and script text must
        // escape.
        s.info.manufacturingId = "M<17>";
        s.info.orderNumber = "O'1";
        s.counters.powerCycles = 12;
        // One day, one hour, one minute and one second, so each part of "1 days 01:01:01" is
        // checked by a different term.
        s.counters.powerOnTime = 86400 + 3600 + 60 + 1;
        s.counters.printedMetres = 1234.5;
        s.counters.printedSquareMetres = 2000.5;
        s.counters.carriageScans = 77;
        // The length is in millimetres: 123456 shows as 123.46 meters.
        s.counters.scannedLength = 123456;
        s.counters.cappingMotions = 9;
        // Only the number of jobs matters here, so empty records will do.
        s.jobs.resize(3);
    });
    // The power-on time's clock is the same in any time zone.
    const char* previous = getenv("TZ");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = previous ? previous : "";
    // This zone lies three and a half hours behind UTC in winter. If the 90061 seconds were
    // formatted as local time, the clock would read 21:31:01 instead of 01:01:01.
    setenv("TZ", "America/St_Johns", 1);
    // Makes the C library take up the new TZ before the page is built.
    tzset();
    const Answer page = Get(web::InfoPage(), "/info.html", 0);
    // A variable that was not set is removed again instead of being set to an empty string, since
    // the two can mean different zones. This is done before the checks, so a failing one cannot
    // leave the zone changed.
    previous ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
    tzset();
    const std::string rows = Python(kTableRows, page.body);
    // Each text is looked up with the line feed after it, so a value must end there: "=9" does not
    // match "=90". The start is left open. The version rows have an empty label and so begin with
    // the equals sign.
    for (const char* row :
         {"Name:=Line 3", "Model:=VQ3 (WACx4,CAPv1,VALx8)", "Manufacturing ID:=M<17>",
          "Order number/Serial number:=O'1", "System ID:=4023233417",
          "Network IP config:=192.168.4.101/255.255.255.0", "Installation date:=00/00/0000",
          "Power cycles:=12", "Power on time:=1 days 01:01:01 hours", "Printed jobs:=3",
          "Printed meters:=1234.50 linear / 2000.50 square", "Carriage scans:=77 / 123.46 meters",
          "Capping motion:=9", "=KOAfw: 1.2", "=Head boards: 3.4"})
        EXPECT_NE(rows.find(std::string(row) + "\n"), std::string::npos) << row << "\n" << rows;
    // The list of versions ends at its first empty entry, so the text after that is not shown.
    EXPECT_EQ(rows.find("after the end"), std::string::npos);
    // Text from the identity reaches the page and its scripts escaped.
    EXPECT_EQ(page.body.find("M<17>"), std::string::npos);
    // Inside the script string the apostrophe must be written as \x27. A plain one would close the
    // string early, and an HTML entity would be decoded before the script runs.
    EXPECT_NE(page.body.find("onclick=\"GetOrderID('O\\x271');return false;\""), std::string::npos)
        << page.body;

    Set([](State& s) { s.model = 3; });
    EXPECT_EQ(Python(kTableRows, Get(web::InfoPage(), "/info.html", 0).body).find("Capping"),
              std::string::npos);
}

TEST_F(PrinterPages, InfoSetChangesTheNameFromLevelThreeAndTheIdentityFromLevelFour) {
    ZRFparm::Find("Settings.PrinterName").SetText("Old");
    Set([](State& s) { s.info.manufacturingId = "M-1", s.info.orderNumber = "O-1"; });

    // Level 2 is one too low. The parameter is read back afterwards to show that the refusal came
    // before the change.
    EXPECT_EQ(Get(web::InfoPage(), "/info_set?Settings.PrinterName=New%20name", 2).result,
              ZRF_HTTP_AUTH_REQUIRED);
    EXPECT_STREQ(ZRFparm::Find("Settings.PrinterName").GetText(), "Old");
    const Answer renamed = Get(web::InfoPage(), "/info_set?Settings.PrinterName=New%20name", 3);
    EXPECT_EQ(renamed.result, ZRF_HTTP_OK);
    EXPECT_STREQ(ZRFparm::Find("Settings.PrinterName").GetText(), "New name");
    // The reply to a change is the information page itself, already showing the new name.
    EXPECT_NE(Python(kTableRows, renamed.body).find("Name:=New name\n"), std::string::npos);

    EXPECT_EQ(Get(web::InfoPage(), "/info_set?SerialNumber=M-2", 3).result, ZRF_HTTP_AUTH_REQUIRED);
    // Level 3 may rename the printer but not change its identity, and the refused request must not
    // have sent the printer a command.
    EXPECT_EQ(printer.Count("SetMachineInfo"), 0);
    EXPECT_EQ(Get(web::InfoPage(), "/info_set?SerialNumber=M-2", 4).result, ZRF_HTTP_OK);
    // The SerialNumber key sets the manufacturing ID. One command carries both values, so the
    // order number is sent along unchanged as O-1.
    EXPECT_EQ(printer.Commands(), std::vector<std::string>{"SetMachineInfo M-2 O-1"});
    // The identity block keeps 15 characters of each.
    Get(web::InfoPage(), "/info_set?OrderNumber=0123456789abcdefXYZ", 4);
    // The 19 characters are cut to the first 15, and M-2 from the previous change is still there,
    // so the two requests build on each other.
    EXPECT_EQ(printer.Commands().back(), "SetMachineInfo M-2 0123456789abcde");
}

TEST_F(PrinterPages, InfoAndUsageDocumentsInTheirOrder) {
    ZRFparm::Find("Settings.PrinterName").SetText("P1");
    // The same number is written into the Python script below, so the two must be changed
    // together.
    const int64_t installed = 1700000000;
    Set([&](State& s) {
        s.model = 2;
        s.identity.modelName = "VQ2", s.identity.systemId = 5;
        s.info = {
            .manufacturingId = "M", .installationDate = static_cast<int32_t>(installed), .orderNumber = "O"};
        // The power-on time is reported in plain seconds here, unlike on the page, while the 2500
        // millimetres of travel become 2.5 meters.
        s.counters.powerOnTime = 90000, s.counters.scannedLength = 2500, s.counters.cappingMotions = 4;
        s.jobs.resize(2);
    });
    const std::string info = Get(web::InfoDocument(), "/json/info").body;
    // Python dictionaries keep the order of insertion, so the list of items checks the order as
    // well as the values. There is no Options key, because the model options are empty.
    EXPECT_EQ(
        Json(info, "list(d.items())"),
        "[('FriendlyName', 'P1'), ('Model', 'VQ2'), ('ManufacturingID', 'M'), ('OrderID', 'O'), "
        "('SystemID', 5), ('NetAddress', '192.168.4.101'), ('NetMask', '255.255.255.0'), ('Gateway', '')]");
    const std::string usage = Get(web::UsageDocument(), "/json/usage").body;
    // The format ends in a space because the document's date does too. The date is in local time,
    // so it is computed and not written out.
    const std::string date = Python(
        "import sys, time\nopen(sys.argv[2], 'w').write(time.strftime('%d/%m/%Y ', "
        "time.localtime(1700000000)))",
        "");
    EXPECT_EQ(Json(usage, "list(d.items())"),
              "[('InstallationDate', '" + date +
                  "'), ('PowerCycles', 0), ('PowerOnTime', 90000), ('PrintedJobs', 2), "
                  "('PrintedLinearMeters', 0.0), ('PrintedSquareMeters', 0.0), ('CarriageScans', 0), "
                  "('CarriageTravel', 2.5), ('CappingMotion', 4)]");
    // The comparison of addresses picks the path, which works because each function returns a
    // reference to the same object on each call.
    for (auto* resource : {&web::InfoDocument(), &web::UsageDocument()}) {
        const Answer xml =
            Get(*resource, std::string("/xml/") + (resource == &web::InfoDocument() ? "info" : "usage"));
        EXPECT_EQ(xml.type, "application/xml");
        EXPECT_TRUE(WellFormedXml(xml.body)) << xml.body;
    }
    // Set changes only the fields it names and the rest stays as above. Model 3 drops the capping
    // count, and options that are not empty bring the Options key back.
    Set([](State& s) { s.model = 3, s.identity.modelOptions = "(WACx1,CAPv2,VALx1)"; });
    EXPECT_EQ(Json(Get(web::UsageDocument(), "/json/usage").body, "'CappingMotion' in d"), "False");
    EXPECT_EQ(Json(Get(web::InfoDocument(), "/json/info").body, "d['Options']"), "(WACx1,CAPv2,VALx1)");
}

TEST_F(PrinterPages, StatusPageAnswersTheStaticFile) {
    // With no file in place the answer is still OK, with an empty body.
    const Answer missing = Get(web::StatusPage(), "/status", 1);
    EXPECT_EQ(missing.result, ZRF_HTTP_OK);
    EXPECT_EQ(missing.body, "");
    // Written after the first request and found by the second, so the file is read for each
    // request and an earlier miss is not remembered.
    WorkFolder::Write("Http/status.html", "<html>status</html>\n");
    const Answer page = Get(web::StatusPage(), "/status", 1);
    EXPECT_EQ(page.body, "<html>status</html>\n");
    EXPECT_EQ(page.type, "text/html");
}

TEST_F(PrinterPages, AbortActsOnlyOnARunningJob) {
    struct Case {
        int32_t jobState, testJob;
        std::vector<std::string> commands;
        int32_t after;
    };
    // An idle printer gets no command and keeps its state. A printing job makes the printer go to
    // local mode before the abort is requested. With a job flag of 4 the abort is requested
    // directly. The order of the commands is part of the check.
    const Case cases[] = {
        {JOB_IDLE, 0, {}, JOB_IDLE},
        {JOB_PRINTING, 0, {"EnterLocalMode wait", "RequestAbort"}, JOB_ABORTING},
        {JOB_RECEIVING, 4, {"RequestAbort"}, JOB_ABORTING},
    };
    for (const Case& c : cases) {
        Set([&](State& s) { s.jobState = c.jobState, s.engine.jobFlags = c.testJob, s.remote = true; });
        // The printer's record of commands runs on across the cases, so it is emptied before each
        // request.
        printer.ClearCommands();
        const Answer reply = Get(web::AbortJobCommand(), "/abort_job", 3);
        // The reply is OK even when there was nothing to abort, so the caller cannot tell the
        // cases apart by the result.
        EXPECT_EQ(reply.result, ZRF_HTTP_OK);
        EXPECT_TRUE(reply.body.ends_with("</head>\r\n</html>\r\n")) << reply.body;
        EXPECT_EQ(printer.Commands(), c.commands) << c.jobState;
        EXPECT_EQ(printer.JobState(), c.after);
    }
}

TEST_F(PrinterPages, PausePostsToThePanelAndPowerOffNeedsItsPermission) {
    shell::FakeShell shell;
    Get(web::PauseJobCommand(), "/pause_job", 3);
    // The pause goes to the shell as a panel code, and the next check shows that nothing is sent
    // to the printer itself.
    EXPECT_EQ(shell.Calls(), std::vector<std::string>{"PostPanelCode 32 0"});
    EXPECT_EQ(printer.Commands(), std::vector<std::string>{});
    Get(web::PowerOffCommand(), "/power_off", 3);
    // The page's command runs without the printer's permission, and the request must stay unset.
    EXPECT_FALSE(printer.RequestSet(printer::Request::PowerOffRequest, 0));
    // Only the permission changes between the two calls, so it alone explains why the second one
    // sets the request.
    printer.SetRequest(printer::Request::PowerOffAllowed, 0, true);
    const Answer reply = Get(web::PowerOffCommand(), "/power_off", 3);
    EXPECT_TRUE(reply.body.ends_with("</html>\r\n"));
    EXPECT_TRUE(printer.RequestSet(printer::Request::PowerOffRequest, 0));
}

}  // namespace
