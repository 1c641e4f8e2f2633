// The monitor tables and pair documents of the browser pages: exact bytes from the row templates,
// read back by Python's json module and html.parser, names escaped for both, the ids of the table
// and the document matching, and the phase log toggle.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "devices/base/zrf_auto.h"
#include "devices/base/zrf_phase.h"
#include "devices/base/zrpid.h"
#include "devices/monitors/auto_monitor.h"
#include "devices/monitors/phase_monitor.h"
#include "devices/monitors/pid_monitor.h"
#include "devices/monitors/web_monitors.h"
#include "devices/tests/device_fixture.h"
#include "frameworklib/http/resources/web_monitors.h"
#include "frameworklib/http/zrf_httpresource.h"
#include "frameworklib/tests/work_folder.h"
#include "oslayer/process/spawn.h"

using namespace std::chrono_literals;

namespace {

// Prints a pair document as "id=value" lines (values as JSON literals) or an HTML fragment as one line
// per table row: each cell as id|class|colspan|text.
constexpr const char* kReader = R"(
import json, sys
from html.parser import HTMLParser
kind, source, target = sys.argv[1], sys.argv[2], sys.argv[3]
text = open(source, encoding='utf-8', newline='').read()
out = []
if kind == 'json':
    for pair in json.loads(text)['pair']:
        out.append(pair['id'] + '=' + json.dumps(pair['val']))
else:
    class Rows(HTMLParser):
        def __init__(self):
            super().__init__(convert_charrefs=True)
            self.row = None; self.cell = None
        def handle_starttag(self, tag, attrs):
            a = dict(attrs)
            if tag == 'tr': self.row = []
            if tag == 'td': self.cell = [a.get('id', ''), a.get('class', ''), a.get('colspan', ''), '']
        def handle_endtag(self, tag):
            if tag == 'td' and self.cell is not None:
                self.row.append('|'.join(self.cell)); self.cell = None
            if tag == 'tr' and self.row is not None:
                out.append(' '.join(self.row)); self.row = None
        def handle_data(self, data):
            if self.cell is not None: self.cell[3] += data.strip()
    p = Rows(); p.feed(text); p.close()
open(target, 'w', encoding='utf-8').write('\n'.join(out) + '\n')
)";

// Writes the body to a file, lets python3 parse it and returns the lines of its output. Text that
// is not valid JSON makes the reader end with an error, so the exit code is the syntax check and
// the body is printed with the failure. The file names are relative and reused, so each call
// replaces the files of the one before.
std::vector<std::string> ReadBack(const char* kind, const std::string& body) {
    WorkFolder::Write("body.txt", body);
    const auto code = os::runProgram({"python3", "-c", kReader, kind, "body.txt", "out.txt"}, 60s);
    EXPECT_EQ(code, 0) << body;
    std::vector<std::string> lines;
    std::ifstream in("out.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The fragment of an HTML reply: from its table on (the page head comes first).
std::string Fragment(const ZRFhttpresource& reply) {
    // A reply without a table gives an empty string, which then fails the caller's comparison.
    const std::string& text = reply.Reply();
    const size_t at = text.find("<table><tbody>");
    return at == std::string::npos ? std::string() : text.substr(at);
}

// Stands in for a request's reply without a server. Reset expects the mutex to be held, so the
// constructor takes it and the destructor gives it back through Reset. The tests use a new object
// for each reply.
struct Page : ZRFhttpresource {
    Page() { mutex_.lock(); }  // Reset releases it
    ~Page() override { Reset(); }
};

// The valid document without pairs, as given for a controller index that does not exist. It
// differs from the empty reply given while the automation is not running.
constexpr const char* kEmptyDocument = "{\r\n\r\n  \"pair\": [\r\n  ]\r\n}";

struct MonitorWebTest : ::testing::Test {
    void SetUp() override {
        // Phases and controllers enter these lists when they are constructed, and the ids in the
        // pages count positions in them. One left over from elsewhere would shift every expected
        // id.
        ASSERT_TRUE(PhaseList().empty());
        ASSERT_TRUE(PidList().empty());
    }
    ZRFauto::Options Options() { return {&bench.clock, &bench.manager, false}; }

    WorkFolder folder{"monitor_web"};
    DeviceBench bench;
    RecordingApp app;
    // Has to stay declared after bench, because Options takes the addresses of its clock and
    // manager.
    ZRFauto automation{Options()};
};

}  // namespace

// A phase's name is kept with its colon and shown so.
TEST_F(MonitorWebTest, PhaseTableAndDocumentCarryEveryPhaseWithItsLogSwitch) {
    // The state names hold what JSON has to escape: quotes, a tab, a backslash and the control
    // character 1. The second phase's name holds what HTML has to escape.
    ZRFphase feed("Feed", {"Idle", "Run \"fast\"", "Tab\tback\\slash\x01"});
    ZRFphase dryer("Dryer<2> & Co", {"Cold", "Warm"});
    dryer = 1;
    dryer.logFlag = 1;

    Page html;
    ZRFphaseMonitor::WriteHtml(html);
    // The value cells are empty and carry only their ids; the pair document delivers the texts for
    // the same ids.
    EXPECT_EQ(
        Fragment(html),
        "<table><tbody>\r\n"
        "<tr>\r\n<td style='width:150px;'>Feed:</td>\r\n"
        "<td style='width:130px; text-align:left;' id='l0'></td>\r\n"
        "<td class='off' onclick='location.replace(\"phase_monitor?toggle_log=0\")'>&nbsp;LOG&nbsp;</td>\r\n"
        "</tr>\r\n"
        "<tr>\r\n<td style='width:150px;'>Dryer&lt;2&gt; &amp; Co:</td>\r\n"
        "<td style='width:130px; text-align:left;' id='l1'></td>\r\n"
        "<td class='on' onclick='location.replace(\"phase_monitor?toggle_log=1\")'>&nbsp;LOG&nbsp;</td>\r\n"
        "</tr>\r\n"
        "</tbody></table>\r\n");
    // The reader decodes the entities and strips the non-breaking spaces, so the names appear as
    // they were given and the switch as plain LOG.
    EXPECT_EQ(ReadBack("html", Fragment(html)),
              (std::vector<std::string>{"|||Feed: l0||| |off||LOG", "|||Dryer<2> & Co: l1||| |on||LOG"}));

    Page json;
    ZRFphaseMonitor::WriteJson(json);
    EXPECT_EQ(json.ContentType(), "application/json");
    // Every phase's pair ends with a comma, so an empty pair with the next free id, here l2,
    // closes the list and keeps it valid JSON.
    EXPECT_EQ(json.Reply(),
              "{\r\n\r\n  \"pair\": [{ \"id\" : \"l0\", \"val\" : \"Idle\" },\r\n"
              "{ \"id\" : \"l1\", \"val\" : \"Warm\" },\r\n"
              "{ \"id\" : \"l2\", \"val\" : \"\" }\r\n\r\n  ]\r\n}");
    feed = 1;
    Page quoted;
    ZRFphaseMonitor::WriteJson(quoted);
    // The reader prints values as JSON literals again, so the quotes appear escaped here although
    // Python has decoded them.
    EXPECT_EQ(ReadBack("json", quoted.Reply()),
              (std::vector<std::string>{"l0=\"Run \\\"fast\\\"\"", "l1=\"Warm\"", "l2=\"\""}));
    // Control characters and backslashes are escaped; Python reads the text back as it was.
    feed = 2;
    Page controls;
    ZRFphaseMonitor::WriteJson(controls);
    EXPECT_EQ(ReadBack("json", controls.Reply())[0], "l0=\"Tab\\tback\\\\slash\\u0001\"");
}

TEST_F(MonitorWebTest, ToggleLogFlipsOnlyExistingPhases) {
    ZRFphase a("A", {"x"}), b("B", {"y"});
    // One below the range, one just past the two phases and one far outside: all must be ignored,
    // since the index comes from the page's toggle_log parameter.
    for (int index : {-1, 2, 1000}) ZRFphaseMonitor::ToggleLog(index);
    EXPECT_EQ(a.logFlag.load(), 0);
    EXPECT_EQ(b.logFlag.load(), 0);
    ZRFphaseMonitor::ToggleLog(1);
    EXPECT_EQ(b.logFlag.load(), 1);
    ZRFphaseMonitor::ToggleLog(1);
    EXPECT_EQ(b.logFlag.load(), 0);
    EXPECT_EQ(a.logFlag.load(), 0);
}

TEST_F(MonitorWebTest, PidTableHasElevenRowsAndTheDocumentTheControllerTerms) {
    Page html;
    ZRFpidMonitor::WriteHtml(html);
    // The order is the contract with the document: the label at position n belongs to the value
    // with id l followed by n. No controller exists yet, so the table does not depend on one.
    const char* labels[] = {"Set point:",    "IN %:", "Error:", "OUT %:", "Prop.:",  "Integr.:",
                            "Feed forward:", "Kp:",   "Ki:",    "Kff:",   "Loop ms:"};
    std::string expected = "<table><tbody>\r\n";
    for (int n = 0; n < 11; ++n)
        expected += std::string("<tr><td style='width:150px;'>") + labels[n] +
                    "</td><td style='width:120px;' id='l" + std::to_string(n) + "'></td></tr>\r\n";
    EXPECT_EQ(Fragment(html), expected + "</tbody></table>\r\n");

    ZRPID pid("Tension");
    pid.setpoint = 12.5;
    pid.scaledInput = 40.25;
    pid.error = -0.125;
    pid.output = 66.6;
    pid.proportionalTerm = 1.5;
    pid.integralTerm = 2.25;
    pid.feedForwardTerm = 0.75;
    pid.kp = 0.8;
    pid.ki = 0.05;
    pid.kf = 1;
    pid.countsSinceLastStep = 2'500'000;  // 2.5 ms of the 1 GHz counter
    pid.Step();                           // disabled: publishes the values as they are

    Page stopped;
    // While automation.run is false nothing is written, although the controller has already
    // published its values.
    ZRFpidMonitor::WriteJson(stopped, 0);
    EXPECT_EQ(stopped.Reply(), "");

    automation.run = true;
    // With one controller only index 0 exists; -1 and 1 lie just outside on either side.
    for (int index : {-1, 1}) {
        Page beyond;
        ZRFpidMonitor::WriteJson(beyond, index);
        EXPECT_EQ(beyond.Reply(), kEmptyDocument) << index;
    }
    Page json;
    ZRFpidMonitor::WriteJson(json, 0);
    // The number of decimals differs by row: 40.25 is an exact tie and prints as 40.2, the output
    // 66.6 is rounded to 67, and 2,500,000 counts at 1 GHz are 2.50 ms.
    EXPECT_EQ(
        ReadBack("json", json.Reply()),
        (std::vector<std::string>{"l0=\"   12.500\"", "l1=\"   40.2%\"", "l2=\"   -0.125\"", "l3=\"   67%\"",
                                  "l4=\"   1.500\"", "l5=\"   2.250\"", "l6=\"   0.750\"", "l7=\"   0.800\"",
                                  "l8=\"   0.050\"", "l9=\"   1.000\"", "l10=\"   2.50 ms\""}));
    automation.run = false;
}

TEST_F(MonitorWebTest, AutomationTableWithoutControllersPutsTotalSdoAtL8) {
    ImageDriver unit(bench.manager, "Unit \"A\"", 3);
    automation.AddDriver(&unit);
    Page html;
    ZRFautoMonitor::WriteHtml(html);
    const auto rows = ReadBack("html", Fragment(html));
    // The spacer and the title take up numbers 6 and 7 without having ids, so the totals begin at
    // l8 and the first driver is l10.
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "|||Slow Counter Threshold: l0|||", "|||Slow Cycles Counter: l1|||",
                        "|||Fast Cycles Counter: l2|||", "|||Average Cycle Time: l3|||",
                        "|||Max Average Cycle Time: l4|||", "|||Max Absolute Cycle Time: l5|||", "||2|",
                        "|title|2|---------------- PDO/SDO monitor ( Tx / Rx ) ---------------------",
                        "|||Total SDO: l8|||", "|||Total PDO: l9|||", "|||Unit \"A\": l10|||"}));
    // Checked in the raw text, because the reader would turn the entity back into a quote.
    EXPECT_NE(Fragment(html).find("<td style='width:150px;'>Unit &quot;A&quot;:</td>"), std::string::npos);

    Page stopped;
    ZRFautoMonitor::WriteJson(stopped);
    EXPECT_EQ(stopped.Reply(), "");
    EXPECT_EQ(stopped.ContentType(), "text/html");  // not even the data mode

    automation.overrunThreshold = 10;
    automation.statistics.overruns = 4;
    automation.statistics.overrunShare = 2;
    automation.statistics.sdoWritesInInterval = 5;
    automation.statistics.sdoReadsInInterval = 6;
    automation.statistics.pdoSentInInterval = 70;
    automation.statistics.pdoReceivedInInterval = 80;
    // Index 0 is the first driver added, shown as l10 in the order sent / received.
    automation.statistics.pdoSentPerDriver[0] = 7;
    automation.statistics.pdoReceivedPerDriver[0] = 8;
    automation.statistics.averagePeriod = 1.25f;
    automation.statistics.longestDuration = 3'456'000;
    automation.run = true;
    Page json;
    ZRFautoMonitor::WriteJson(json);
    automation.run = false;
    // The document leaves out l6 and l7, the rows without a value cell. The longest duration is in
    // nanoseconds: 3,456,000 becomes 3.46 ms.
    EXPECT_EQ(ReadBack("json", json.Reply()),
              (std::vector<std::string>{"l0=\"10 ms\"", "l1=\"4 (2%)\"", "l2=\"0 (0%)\"", "l3=\"   1.25 ms\"",
                                        "l4=\"   0.00 ms\"", "l5=\"   3.46 ms\"", "l8=\"     5 / 6\"",
                                        "l9=\"     70 / 80\"", "l10=\"     7 / 8\"", "l11=\"\""}));
}

TEST_F(MonitorWebTest, AutomationIdsFollowTheControllers) {
    ZRPID a("Dancer <1>"), b("Pump");
    a.kp = 1.5;
    a.error = 0.25;
    a.output = 49.6;
    a.countsSinceLastStep = 1'000'000;
    b.integralTerm = 3;
    // Only Step makes the values above visible to the pages, so it has to follow the assignments.
    // The controllers are not enabled, so it publishes them unchanged.
    a.Step();
    b.Step();
    Page html;
    ZRFautoMonitor::WriteHtml(html);
    const std::string fragment = Fragment(html);
    // A controller takes three rows: its name with the id l8, then two detail rows whose ids
    // append 01 and 02 to it. They start with text of their own, which the document replaces
    // later.
    EXPECT_NE(fragment.find(
                  "<tr><td colspan=2>&nbsp;</td></tr>\r\n<tr><td class='title' colspan=2>"
                  "-------------------------- PID monitor -----------------------------</td></tr>\r\n"
                  "<tr><td style='width:150px;'>Dancer &lt;1&gt;:</td><td style='width:90px;' "
                  "id='l8'></td></tr>\r\n"
                  "<tr><td id='l801' style='width:150px;' colspan=2>Kp=1.500 Ki=0.000 Kff=0.000</td></tr>\r\n"
                  "<tr><td id='l802' style='width:150px;' colspan=2>Err=0.250 Int.=0.000</td></tr>\r\n"
                  "<tr><td style='width:150px;'>Pump:</td><td style='width:90px;' id='l9'></td></tr>\r\n"),
              std::string::npos)
        << fragment;
    const auto rows = ReadBack("html", fragment);
    // Six statistics, spacer and title, two controllers of three rows, spacer and title, two
    // totals: 18 rows. The detail rows do not advance the numbering, so the controllers are 8 and
    // 9, the next spacer and title 10 and 11, and the totals 12 and 13.
    ASSERT_EQ(rows.size(), 6u + 2 + 6 + 2 + 2);
    EXPECT_EQ(rows[16], "|||Total SDO: l12|||");
    EXPECT_EQ(rows[17], "|||Total PDO: l13|||");
    EXPECT_EQ(rows[9], "l801||2|Kp=1.500 Ki=0.000 Kff=0.000");

    automation.run = true;
    Page json;
    ZRFautoMonitor::WriteJson(json);
    automation.run = false;
    const auto pairs = ReadBack("json", json.Reply());
    // Six statistics, three pairs for each of the two controllers, two totals and the closing
    // empty pair: 15.
    ASSERT_EQ(pairs.size(), 6u + 6 + 2 + 1);
    EXPECT_EQ(pairs[6], "l8=\"   1.00 ms\"");
    // The same id that showed the gains in the table now carries error and output; 49.6 is shown
    // as 50%.
    EXPECT_EQ(pairs[7], "l801=\"Err:0.250 Out:50%\"");
    EXPECT_EQ(pairs[8], "l802=\"Prop:0.000 Int:0.000 FF:0.000\"");
    EXPECT_EQ(pairs[11], "l902=\"Prop:0.000 Int:3.000 FF:0.000\"");
    EXPECT_EQ(pairs[12], "l12=\"     0 / 0\"");
    EXPECT_EQ(pairs[13], "l13=\"     0 / 0\"");
    EXPECT_EQ(pairs[14], "l14=\"\"");
}

// The monitor pages read while the automation thread steps a controller and cycles a device: they show
// only what the loop published (the ThreadSanitizer build checks that no working field is read).
TEST_F(MonitorWebTest, PagesReadWhileTheLoopRuns) {
    ZRPID pid("Tension");
    pid.kp = 0.5;
    pid.ki = 0.1;
    pid.Enable(true);
    ImageDriver unit(bench.manager, "Unit", 3);
    automation.AddDriver(&unit);
    const std::unique_ptr<WebMonitorDriver> view = MakeWebMonitorDriver(unit);
    automation.run = true;
    constexpr int kCycles = 300;
    std::atomic<bool> done{false};
    std::thread loop([&] {
        for (int cycle = 1; cycle <= kCycles; ++cycle) {
            // One turn of the loop: the frame is stored, ReceivePDOs brings it into unit.rx, the
            // driver and the controller work on it, and SendPDOs sends the copy in unit.tx.
            unit.probe().StoreRxPdo(0, uint64_t(cycle));
            bench.manager.ReceivePDOs();
            pid.SetSetpoint(cycle);
            unit.tx = unit.rx;
            pid.Compute(static_cast<double>(unit.rx) / 2);
            bench.manager.SendPDOs();
        }
        // Set last, so the reading loop does not stop before the final cycle has been sent.
        done = true;
    });
    int pages = 0;
    // The second condition guarantees at least one round of pages even if the loop thread finishes
    // first.
    while (!done || pages == 0) {
        Page pidJson, autoHtml, autoJson;
        ZRFpidMonitor::WriteJson(pidJson, 0);
        ZRFautoMonitor::WriteHtml(autoHtml);
        ZRFautoMonitor::WriteJson(autoJson);
        // Only an upper bound can be checked here, because the loop may be at any cycle; the exact
        // values are checked after the join.
        EXPECT_LE(view->RxData(1), uint64_t(kCycles));
        EXPECT_LE(view->TxData(1), uint64_t(kCycles));
        ++pages;
    }
    loop.join();
    automation.run = false;
    EXPECT_EQ(view->RxData(1), uint64_t(kCycles));
    EXPECT_EQ(view->TxData(1), uint64_t(kCycles));
    // The last cycle has setpoint 300 and input 300 / 2 = 150, so the published error is 150.
    EXPECT_DOUBLE_EQ(pid.Published().terms.error, kCycles - kCycles / 2.0);
}
