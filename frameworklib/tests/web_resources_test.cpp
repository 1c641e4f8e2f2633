// The framework's web resources called as the server calls them, read back by Python's json and
// html.parser: the PDO image of a driver (cells, bit positions, signed fields, fields past 64 bits,
// unknown ids, the switches), the stored log and the live log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/http/http_request.h"
#include "frameworklib/http/resources/framework_resources.h"
#include "frameworklib/http/resources/web_monitors.h"
#include "frameworklib/http/zrf_httpresource.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/tests/memory_source.h"
#include "frameworklib/tests/net_fixture.h"
#include "frameworklib/tests/resource_call.h"
#include "frameworklib/tests/work_folder.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/unreadable_file.h"

using namespace std::chrono_literals;

namespace {

// The reply to a POST of `file` as the first part of a multipart body.
Answer PostFile(ZRFhttpresource& resource, const std::string& path, const std::string& file, int level) {
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"backup\"; filename=\"b.vqbk\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        file + "\r\n--XyZ--\r\n";
    HttpRequest request;
    MemorySource in("POST " + path + " HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n" +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_TRUE(request.Read(in));
    request.level = static_cast<int8_t>(level);
    Answer answer;
    answer.result = resource.Handle(request);
    answer.body = resource.Reply();
    resource.Reset();
    return answer;
}

// Runs a Python script on the text; its standard output's lines.
std::vector<std::string> Python(const char* script, const std::string& text) {
    WorkFolder::Write("in.txt", text);
    const auto code = os::runProgram({"/usr/bin/python3", "-c", script, "in.txt", "out.txt"}, 60s);
    EXPECT_EQ(code, 0) << text;
    std::vector<std::string> lines;
    std::ifstream in("out.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// "id=val" per item of the PDO document (val as a JSON literal, so non-ASCII shows as \u escapes).
constexpr const char* kBits = R"(
import json, sys
doc = json.loads(open(sys.argv[1], encoding='utf-8').read())
open(sys.argv[2], 'w').write(''.join(b['id'] + '=' + json.dumps(b['val']) + '\n' for b in doc['bits']))
)";

// One line per table cell with an id: id|class|text (character references resolved).
constexpr const char* kCells = R"(
import sys
from html.parser import HTMLParser
out = []
class Cells(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True); self.cell = None
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == 'td' and 'id' in a: self.cell = [a['id'], a.get('class') or '', '']
    def handle_endtag(self, tag):
        if tag == 'td' and self.cell: out.append('|'.join(self.cell)); self.cell = None
    def handle_data(self, data):
        if self.cell: self.cell[2] += data
p = Cells(); p.feed(open(sys.argv[1], encoding='latin-1').read()); p.close()
open(sys.argv[2], 'w', encoding='utf-8').write('\n'.join(out) + '\n')
)";

// The state of the test's driver; each view the hook makes reads and switches it.
struct DriverState {
    std::string name = "Drive \"A\"";
    int level = 0;
    bool rx = false, tx = false;
    std::vector<WebIOEntry> list;
    uint64_t rx1 = 0, tx2 = 0;
};

class FakeDriver : public WebMonitorDriver {
  public:
    explicit FakeDriver(DriverState& state) : s_(state) {}
    std::string Name() const override { return s_.name; }
    int LogLevel() const override { return s_.level; }
    void SetLogLevel(int level) override { s_.level = level; }
    bool RxLog() const override { return s_.rx; }
    bool TxLog() const override { return s_.tx; }
    void ToggleRxLog() override { s_.rx = !s_.rx; }
    void ToggleTxLog() override { s_.tx = !s_.tx; }
    std::vector<WebIOEntry> IOList() const override { return s_.list; }
    void IOListSize(int& modules, int& points) const override { modules = 1, points = 3; }
    uint64_t RxData(int n) const override { return n == 1 ? s_.rx1 : 0; }
    uint64_t TxData(int n) const override { return n == 2 ? s_.tx2 : 0; }

  private:
    DriverState& s_;
};

DriverState* theDriver = nullptr;

struct WebResources : ::testing::Test {
    void SetUp() override {
        for (const FrameworkResourceRow& row : FrameworkResourceRows()) ConstructFrameworkResource(row);
        theDriver = &driver;
        WebMonitors().driver = [](int index) -> std::unique_ptr<WebMonitorDriver> {
            // Drivers 0 to 2 have no I/O list; driver 3 is the test's.
            static DriverState empty;
            if (index < 0 || index > 3 || !theDriver) return nullptr;
            return std::make_unique<FakeDriver>(index == 3 ? *theDriver : empty);
        };
    }
    void TearDown() override {
        WebMonitors().driver = nullptr;
        theDriver = nullptr;
    }
    WorkFolder folder{"web_resources"};
    DriverState driver;
};

// Module "In", RxPDO 1, then ready (1 bit), an unnamed bit and speed (signed 16 bits from bit 2); a
// 64-bit field after them reaches past the PDO and has no cell; TxPDO 2 in a second module. The
// document's ids are the page's cell ids, with the same texts.
TEST_F(WebResources, PdoMonitorShowsTheFieldsOfEachPdoAtTheirBits) {
    driver.list = {{100, "In", true},    {101, "", false},   {1, "ready", true}, {1, "", false},
                   {-16, "speed", true}, {64, "wide", true}, {100, "Out", true}, {112, "", false},
                   {-8, "torque", true}, {3, "mode", true}};
    driver.rx1 = 0x1 | (uint64_t{0xFFFE} << 2);  // ready set, speed -2
    driver.tx2 = 0xFF | (uint64_t{5} << 8);      // torque -1, mode 5

    const Answer data = Get(PdoMonitorDataResource(), "/json/pdo_monitor?id=3");
    EXPECT_EQ(data.type, "application/json");
    EXPECT_EQ(Python(kBits, data.body),
              (std::vector<std::string>{"c1r1=\"In\"", "c1r2=\"RX1: 0x000000000003FFF9\"", "c1r3=\"\\u2b24\"",
                                        "c1r5=\"-2\"", "c2r1=\"Out\"", "c2r2=\"TX2: 0x00000000000005FF\"",
                                        "c2r3=\"-1\"", "c2r4=\"5\""}));

    const Answer page = Get(PdoMonitorResource(), "/pdo_monitor?id=3");
    EXPECT_EQ(Python(kCells, page.body),
              (std::vector<std::string>{"dev-name||Drive \"A\"", "c1r2|left|RX1: 0x000000000003FFF9",
                                        "c1r3|bit|\u2b24", "c1r5||-2", "c2r2|left|TX2: 0x00000000000005FF",
                                        "c2r3||-1", "c2r4||5"}));
    EXPECT_NE(page.body.find("<td width='65px'>bit 0</td>"), std::string::npos);
    EXPECT_NE(page.body.find("updatePage('json/pdo_monitor?id=3')"), std::string::npos);
}

TEST_F(WebResources, PdoMonitorSwitchesTheLogLevelWithinItsRangeAndTheLogging) {
    driver.list = {{100, "In", true}, {101, "", false}, {1, "ready", true}};
    struct Case {
        const char* query;
        int level;
        bool rx, tx;
    };
    const Case cases[] = {
        {"&log_level=2", 2, false, false},  {"&log_level=9", 5, false, false},
        {"&log_level=-1", 5, false, false}, {"&toggle=rx", 5, true, false},
        {"&toggle=tx", 5, true, true},      {"&toggle=rx", 5, false, true},
        {"&log_level=0", 0, false, true},
    };
    for (const Case& c : cases) {
        const Answer page = Get(PdoMonitorResource(), std::string("/pdo_monitor?id=3") + c.query);
        EXPECT_EQ(driver.level, c.level) << c.query;
        EXPECT_EQ(driver.rx, c.rx) << c.query;
        EXPECT_EQ(driver.tx, c.tx) << c.query;
        for (int n = 1; n <= 5; ++n) {
            const std::string cell =
                std::string("<td class='") + (n == c.level ? "on" : "off") +
                "' onclick='location.replace(\"pdo_monitor?id=3&log_level=" + std::to_string(n) + "\")'>";
            EXPECT_NE(page.body.find(cell), std::string::npos) << c.query << " " << n;
        }
    }
}

TEST_F(WebResources, PdoMonitorOfAnUnknownDriverIsEmpty) {
    for (const char* id : {"0", "4", "-1", "99999999999"}) {
        const Answer data = Get(PdoMonitorDataResource(), std::string("/json/pdo_monitor?id=") + id);
        EXPECT_EQ(Python(kBits, data.body), std::vector<std::string>{}) << id;
        const Answer page = Get(PdoMonitorResource(), std::string("/pdo_monitor?id=") + id);
        EXPECT_EQ(Python(kCells, page.body), std::vector<std::string>{""}) << id;
        EXPECT_EQ(page.body.find("<table"), std::string::npos) << id;
    }
}

// One line per row of the log table: its cells' texts joined by '|', each after its style.
constexpr const char* kRows = R"(
import sys
from html.parser import HTMLParser
out = []
class Rows(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True); self.row = None; self.cell = None; self.body = False
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == 'tbody': self.body = True
        if tag == 'tr' and self.body: self.row = []
        if tag == 'td' and self.row is not None: self.cell = [a.get('style') or '', '']
    def handle_endtag(self, tag):
        if tag == 'td' and self.cell is not None: self.row.append(':'.join(self.cell).strip()); self.cell = None
        if tag == 'tr' and self.row is not None: out.append('|'.join(self.row)); self.row = None
        if tag == 'tbody': self.body = False
    def handle_data(self, data):
        if self.cell is not None: self.cell[1] += data
p = Rows(); p.feed(open(sys.argv[1], encoding='latin-1').read()); p.close()
open(sys.argv[2], 'w', encoding='utf-8').write('\n'.join(out) + '\n')
)";

// The stored log: the rows that split into date, time, source and message, the highlighted one
// yellow, a SetError line's message red, the loop's brown; names that leave the log folder show
// nothing, and what the request names is escaped where the page shows it.
TEST_F(WebResources, StoredLogShowsItsRowsAndOnlyFilesOfTheLogFolder) {
    WorkFolder::Write("Logs/old.log",
                      "01/02/26 10:00:00.001 Main: started\r\n"
                      "01/02/26 10:00:01.002 Control: SetError: #40 <FieldBus>\r\n"
                      "a line without its parts\r\n"
                      "01/02/26 10:00:02.003 A.Loop: cycle\r\n"
                      "01/02/26 10:00:03.004 Main: a <b> & c\r\n");
    WorkFolder::Write("secret.log", "01/02/26 10:00:00.001 Main: secret\r\n");
    const Answer page = Get(LogActivityResource(), "/log.html?mode=stored&file=old.log&line=3", 4);
    EXPECT_EQ(page.result, ZRF_HTTP_OK);
    const std::string yellow = "background-color:yellow;";
    EXPECT_EQ(Python(kRows, page.body),
              (std::vector<std::string>{
                  ":01/02/26 10:00:00.001|:Main|: started",
                  ":01/02/26 10:00:01.002|:Control|color:red;: SetError: #40 FieldBus",
                  ":01/02/26 10:00:02.003|:A.Loop|color:brown;: cycle",
                  yellow + ":01/02/26 10:00:03.004|" + yellow + ":Main|" + yellow + ": a b & c",
              }));
    EXPECT_NE(page.body.find("<td  id=l0>"), std::string::npos);
    EXPECT_NE(page.body.find("<option selected value='stored'>old.log</option>"), std::string::npos);
    EXPECT_NE(page.body.find("$(document).ready(initPage('stored'));"), std::string::npos);

    for (const char* file :
         {"../secret.log", "..%2Fsecret.log", "%2Ftmp%2Fsecret.log", "..", "a%5Cb.log", ""}) {
        const Answer refused =
            Get(LogActivityResource(), std::string("/log.html?mode=stored&file=") + file, 4);
        EXPECT_EQ(Python(kRows, refused.body), std::vector<std::string>{""}) << file;
    }
    const Answer echoed =
        Get(LogActivityResource(), "/log.html?mode=stored&file=%3Cscript%3Ex%27%3C%2Fscript%3E", 4);
    EXPECT_EQ(echoed.body.find("<script>x"), std::string::npos);
    EXPECT_NE(
        echoed.body.find("<option selected value='stored'>&lt;script&gt;x&#39;&lt;/script&gt;</option>"),
        std::string::npos);
    const Answer mode = Get(LogActivityResource(), "/log.html?mode=%27%29%3Balert%281%29%3B%2F%2F", 4);
    EXPECT_NE(mode.body.find("initPage('\\x27\\x29\\x3Balert\\x281\\x29\\x3B\\x2F\\x2F')"),
              std::string::npos);
}

// The error and history modes: the index files' lines newest first; an error links to its line of the
// stored log; an empty log is grey over four columns, sizes in whole KB, one error singular; lines
// without all their fields, or with a size or error count that is no whole number in range, are left out.
TEST_F(WebResources, ErrorAndHistoryLogsListTheIndexesNewestFirst) {
    WorkFolder::Write("Logs/errors.index",
                      "a.log;12;01/02/26 10:00:00.001 Control: SetError: #40 <FieldBus>\n"
                      "broken line\n"
                      "b.log;3;02/02/26 11:00:00.002 Main: SetError: #7 x & y\r\n");
    WorkFolder::Write("Logs/history.index",
                      "a.log;2047;1;Starting log Version 7\n"
                      "b.log;0;0;Continued\n"
                      "c.log;5000;2;Part 2\n"
                      "d.log;9000;0\n"
                      "f.log;99999999999999999999999;0;Huge\n"
                      "g.log;-1;0;Negative\n"
                      "h.log;100;x;No count\n"
                      "i.log;100;99999999999;Too many\n"
                      "e.log;1024;0;Last\n");
    const Answer errors = Get(LogActivityResource(), "/log.html?mode=errors", 4);
    EXPECT_EQ(Python(kRows, errors.body),
              (std::vector<std::string>{":02/02/26 11:00:00.002|: #7 x & y",
                                        ":01/02/26 10:00:00.001|: #40 FieldBus"}));
    EXPECT_NE(errors.body.find("<a href='log.html?mode=stored&file=b.log&line=3#l3'>"), std::string::npos);
    const Answer history = Get(LogActivityResource(), "/log.html?mode=history", 4);
    EXPECT_EQ(
        Python(kRows, history.body),
        (std::vector<std::string>{":e.log|:1 KB|:No errors|:Last", ":c.log|:4 KB|color:red;:2 errors|:Part 2",
                                  "color:lightgray;:b.log Empty log",
                                  ":a.log|:1 KB|color:red;:1 error|:Starting log Version 7"}));
    EXPECT_NE(history.body.find("<td style='color:lightgray;'colspan=4>b.log Empty log</td>"),
              std::string::npos);
}

// An index that cannot be read (a folder, a pipe without a writer or a read error in its place) leaves
// its page without rows at once; the log names the file, which is kept.
TEST_F(WebResources, AnUnreadableLogIndexOrStoredLogIsSaidAndKept) {
    std::filesystem::create_directories("Logs");
    const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
        {"Logs/errors.index", "/log.html?mode=errors"},
        {"Logs/history.index", "/log.html?mode=history"},
        {"Logs/old.log", "/log.html?mode=stored&file=old.log"},
    };
    for (const koa_test::Unreadable how : koa_test::kUnreadableKinds) {
        for (const auto& [file, url] : cases) {
            koa_test::MakeUnreadable(file, how);
            const uint32_t mark = GetLog()->Posted();
            const Answer page = Get(LogActivityResource(), url, 4);
            EXPECT_EQ(Python(kRows, page.body), std::vector<std::string>{""}) << url;
            const auto lines = net_test::logLinesSince(mark, 0);
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [&, said = file.string() + "' cannot be read"](const std::string& line) {
                                        return line.find(said) != std::string::npos;
                                    }),
                      1)
                << koa_test::UnreadableName(how) << " " << url;
            EXPECT_TRUE(koa_test::StillUnreadable(file, how)) << url;
            std::filesystem::remove_all(file);
        }
    }
}

TEST_F(WebResources, LogPageAsksForALoginAndShowsTheDebugMenuFromLevelFour) {
    EXPECT_EQ(Get(LogActivityResource(), "/log.html?auth=yes", 3).result, ZRF_HTTP_AUTH_REQUIRED);
    const Answer user = Get(LogActivityResource(), "/log.html", 3);
    EXPECT_NE(user.body.find("value='Login'"), std::string::npos);
    EXPECT_EQ(user.body.find("Debug windows"), std::string::npos);
    driver.list = {{100, "In", true}, {101, "", false}, {1, "ready", true}};
    const Answer four = Get(LogActivityResource(), "/log.html?auth=yes", 4);
    EXPECT_NE(four.body.find("Debug windows"), std::string::npos);
    EXPECT_EQ(four.body.find("Remote Panel"), std::string::npos);
    EXPECT_NE(four.body.find("window.open(\"pdo_monitor?id=3\", \"Drive &quot;A&quot;\""), std::string::npos);
    EXPECT_NE(Get(LogActivityResource(), "/log.html", 5).body.find("Remote Panel"), std::string::npos);
}

// The live log: the index is held to [0, count] and at most 2048 messages come, the newest, oldest
// first.
TEST_F(WebResources, LiveLogGivesTheNewestMessagesAfterTheIndex) {
    static const int source = RegisterLogSource(GetLog(), "WebTest");
    for (int n = 0; n < 3000; ++n) LogPrintf(GetLog(), source, "message <%d>", n);
    constexpr const char* kLog = R"(
import json, sys
doc = json.loads(open(sys.argv[1], encoding='utf-8').read())
log = doc['log']
open(sys.argv[2], 'w').write('%d\n%d\n%s\n%s\n' % (doc['count'], len(log), log[0]['msg'] if log else '', log[-1]['msg'] if log else ''))
)";
    const uint32_t count = GetLog()->Posted();
    const std::string all = std::to_string(count);
    EXPECT_EQ(
        Python(kLog, Get(LogDebugResource(), "/json/logs/debug?index=0").body),
        (std::vector<std::string>{all, "2048", "message " + std::to_string(2999 - 2047), "message 2999"}));
    EXPECT_EQ(Python(kLog, Get(LogDebugResource(), "/json/logs/debug?index=-5").body),
              (std::vector<std::string>{all, "2048", "message 952", "message 2999"}));
    EXPECT_EQ(
        Python(kLog, Get(LogDebugResource(), "/json/logs/debug?index=" + std::to_string(count - 2)).body),
        (std::vector<std::string>{all, "2", "message 2998", "message 2999"}));
    for (const uint32_t index : {count, count + 1, 0xFFFFFFFFu}) {
        EXPECT_EQ(
            Python(kLog, Get(LogDebugResource(), "/json/logs/debug?index=" + std::to_string(index)).body),
            (std::vector<std::string>{all, "0", "", ""}))
            << index;
    }
    const Answer entry = Get(LogDebugResource(), "/json/logs/debug?index=" + std::to_string(count - 1));
    EXPECT_NE(entry.body.find("\"mod\": \"WebTest\""), std::string::npos) << entry.body;
}

// The selection form's layout: "column", "panel:<heading>" and "box:<name>=<value>" in page order,
// then the hidden restore path.
constexpr const char* kSelectionLayout = R"(
import sys
from html.parser import HTMLParser
out = []; path = []
class Form(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True); self.heading = None
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == 'div' and a.get('class') == 'col-xs-4': out.append('column')
        if tag == 'div' and a.get('class') == 'panel-heading': self.heading = ''
        if tag == 'input' and a.get('type') == 'checkbox' and a['name'].startswith('section_'):
            out.append('box:' + a['name'] + '=' + a['value'])
        if tag == 'input' and a.get('name') == 'restore_path': path.append(a['value'])
    def handle_endtag(self, tag):
        if tag == 'div' and self.heading is not None: out.append('panel:' + self.heading.strip()); self.heading = None
    def handle_data(self, data):
        if self.heading is not None: self.heading += data
p = Form(); p.feed(open(sys.argv[1], encoding='latin-1').read()); p.close()
open(sys.argv[2], 'w').write('\n'.join(out + path) + '\n')
)";

// A backup of a title, two files, a column break, a title and the administrators' file: two panels in
// two columns, the two files' boxes in the first, none in the second. The upload is stored byte for
// byte; anything that is no backup stores nothing; below level 4 nothing happens.
TEST_F(WebResources, RestoreSelectionShowsTheBackupsSectionsAndKeepsTheUpload) {
    WorkFolder::Write("a.par", "A=1\r\n");
    WorkFolder::Write("b.par", "B=2\r\n");
    WorkFolder::Write("admins.dat", std::string(64, 'x'));
    const std::vector<BackupEntry> rows = {{"[TITLE]", "First <one>"}, {"a.par", "File A"},
                                           {"b.par", "File B"},        {"[COLUMN]", ""},
                                           {"[TITLE]", "Second"},      {"admins.dat", "Admins"}};
    const std::unique_ptr<ParametersBackup> image = ZRFapp::BuildBackup("Line \"7\"", rows);
    ASSERT_TRUE(image);
    std::vector<uint8_t> bytes = image->SerializeHead();
    bytes.insert(bytes.end(), image->data.begin(), image->data.end());
    const std::string file(bytes.begin(), bytes.end());

    EXPECT_EQ(PostFile(RestoreSelectionResource(), "/restore_selection", file, 3).result,
              ZRF_HTTP_AUTH_REQUIRED);
    const Answer page = PostFile(RestoreSelectionResource(), "/restore_selection", file, 4);
    ASSERT_EQ(page.result, ZRF_HTTP_OK);
    const std::vector<std::string> layout = Python(kSelectionLayout, page.body);
    ASSERT_EQ(layout.size(), 7u) << page.body;
    EXPECT_EQ(std::vector<std::string>(layout.begin(), layout.end() - 1),
              (std::vector<std::string>{"column", "panel:First <one>", "box:section_1=1", "box:section_1=2",
                                        "column", "panel:Second"}));
    EXPECT_NE(page.body.find("Restore from backup: Line &quot;7&quot; "), std::string::npos);
    const std::string stored = layout.back();
    EXPECT_TRUE(WorkFolder::Read(stored) == file) << "the stored upload differs from the file sent";

    // A path that the selection did not make is refused and left alone.
    WorkFolder::Write("42.bkfile", file);
    for (const std::string& form :
         {std::string("restore_path=42.bkfile&section_1=1"), "restore_path=..%2F" + stored + "&section_1=1",
          std::string("section_1=1")}) {
        HttpRequest request;
        MemorySource in(
            "POST /restore HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
            std::to_string(form.size()) + "\r\n\r\n" + form);
        ASSERT_TRUE(request.Read(in));
        request.level = 4;
        EXPECT_EQ(RestoreResource().Handle(request), ZRF_HTTP_OK);
        EXPECT_NE(RestoreResource().Reply().find("<strong>Restore failed!</strong> Invalid restore file."),
                  std::string::npos)
            << form;
        RestoreResource().Reset();
    }
    EXPECT_TRUE(std::filesystem::exists("42.bkfile"));
    EXPECT_TRUE(std::filesystem::exists(stored));

    const Answer invalid = PostFile(RestoreSelectionResource(), "/restore_selection", "no backup", 4);
    EXPECT_NE(invalid.body.find("<strong>Restore error!</strong> Invalid backup file."), std::string::npos);
    size_t uploads = 0;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        uploads += entry.path().extension() == ".bkfile";
    EXPECT_EQ(uploads, 2u);
}

}  // namespace
