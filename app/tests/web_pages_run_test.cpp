// The framework's web pages of KOAfw on a simulated machine, asked by real clients on loopback: curl,
// Python's json, xml and html.parser, unzip and Pillow. The live log, the logs archive, the stored
// logs, the versions and the error list; parameters set, backed up and restored across a restart;
// access control and the remote display; the monitors' PDO image.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/tests/web_run.h"
#include "oslayer/tests/test_paths.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using namespace web_run;

// count, the number of entries, whether every entry has time, mod and msg as texts.
constexpr const char* kLiveLog = R"(
import json, sys
doc = json.loads(open(sys.argv[1], encoding='utf-8').read())
log = doc['log']
ok = all(isinstance(e['time'], str) and isinstance(e['mod'], str) and isinstance(e['msg'], str) for e in log)
open(sys.argv[2], 'w').write('%d\n%d\n%s\n' % (doc['count'], len(log), ok))
)";

// The element names and texts of an XML document, or the items of a JSON array, one per line.
constexpr const char* kVersions = R"(
import json, sys, xml.etree.ElementTree as ET
text = open(sys.argv[1], encoding='utf-8').read()
if text.startswith('<?xml'):
    root = ET.fromstring(text.encode())
    lines = [root.tag] + [child.tag + '=' + (child.text or '') for child in root]
else:
    lines = ['array'] + ['Device=' + item for item in json.loads(text)]
open(sys.argv[2], 'w').write('\n'.join(lines) + '\n')
)";

// The rows of the log table: the number of rows, then each row's cells joined by '|'.
constexpr const char* kTableRows = R"(
import sys
from html.parser import HTMLParser
rows = []
class Rows(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True); self.row = None; self.body = False; self.cell = False
    def handle_starttag(self, tag, attrs):
        if tag == 'tbody': self.body = True
        if tag == 'tr' and self.body: self.row = []
        if tag == 'td' and self.row is not None: self.row.append(''); self.cell = True
    def handle_endtag(self, tag):
        if tag == 'td': self.cell = False
        if tag == 'tr' and self.row is not None: rows.append('|'.join(self.row)); self.row = None
        if tag == 'tbody': self.body = False
    def handle_data(self, data):
        if self.cell: self.row[-1] += data
p = Rows(); p.feed(open(sys.argv[1], encoding='latin-1').read()); p.close()
open(sys.argv[2], 'w', encoding='utf-8').write('\n'.join([str(len(rows))] + rows) + '\n')
)";

const std::string kChallenge = "WWW-Authenticate: Basic realm=\"Authentication required\"";

class WebPagesRun : public WebRunTest {};

TEST_F(WebPagesRun, LogsVersionsAndErrorsAnswerRealClients) {
    ASSERT_TRUE(Start());

    // The live log as the page script reads it: the newest messages, then nothing new past the count.
    Reply live = Curl("/json/logs/debug?index=0");
    ASSERT_EQ(live.status, 200);
    EXPECT_NE(live.headers.find("Content-Type: application/json"), std::string::npos);
    WorkFolder::Write("live.json", live.body);
    const std::vector<std::string> first = Python(kLiveLog, "live.json");
    ASSERT_EQ(first.size(), 3u);
    const int count = std::stoi(first[0]);
    EXPECT_GT(count, 0);
    EXPECT_EQ(std::stoi(first[1]), std::min(count, 2048));
    EXPECT_EQ(first[2], "True");
    for (const std::string& index : {std::to_string(count + 1000000), std::string("-7")}) {
        const Reply past = Curl("/json/logs/debug?index=" + index);
        WorkFolder::Write("past.json", past.body);
        const std::vector<std::string> lines = Python(kLiveLog, "past.json");
        ASSERT_EQ(lines.size(), 3u) << index;
        EXPECT_GE(std::stoi(lines[0]), count) << index;
        if (index != "-7") {
            EXPECT_EQ(lines[1], "0");
        }
    }

    // All logs as one archive, for logged-in users only.
    const Reply anonymous = Curl("/Logs-anything.zip");
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_NE(anonymous.headers.find(kChallenge), std::string::npos);
    const Reply logs = Curl("/Logs-anything.zip", kPowerUser);
    ASSERT_EQ(logs.status, 200);
    EXPECT_NE(logs.headers.find("Content-Type: application/octet-stream"), std::string::npos);
    WorkFolder::Write("logs.zip", logs.body);
    EXPECT_EQ(os::runProgram({"unzip", "-t", "-q", "logs.zip"}, 60s), 0);

    // Versions as XML and as JSON.
    for (const char* path : {"/xml/devices", "/json/devices"}) {
        const Reply versions = Curl(path);
        ASSERT_EQ(versions.status, 200) << path;
        WorkFolder::Write("versions.txt", versions.body);
        const std::vector<std::string> lines = Python(kVersions, "versions.txt");
        ASSERT_GE(lines.size(), 2u) << path;
        EXPECT_EQ(lines[0], std::string(path).find("xml") != std::string::npos ? "Devices" : "array");
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.starts_with("Device=Print engine");
        })) << versions.body;
    }

    // The entry page is the printer's frame.html (its web folder comes first); the error list has one
    // line per error.
    const Reply root = Curl("/");
    EXPECT_EQ(root.body, WorkFolder::Read(koa_test::SourcePath("web/data/Http/frame.html")));
    const Reply errors = Curl("/errors");
    EXPECT_EQ(errors.status, 200);
    EXPECT_GT(std::count(errors.body.begin(), errors.body.end(), '\n'), 20) << errors.body;
    EXPECT_NE(errors.body.find("<br>\n"), std::string::npos);

    // The stored logs: a log file of the folder shows its rows; a name that leaves the folder shows
    // none, and the name is shown escaped.
    WorkFolder::Write("Logs/web-test.log",
                      "01/02/26 10:00:00.001 Main: first\r\n01/02/26 10:00:00.002 Main: second\r\n");
    WorkFolder::Write("outside.log", "01/02/26 10:00:00.001 Main: outside\r\n");
    const Reply stored = Curl("/log.html?mode=stored&file=web-test.log&line=1");
    WorkFolder::Write("stored.html", stored.body);
    EXPECT_EQ(Python(kTableRows, "stored.html"),
              (std::vector<std::string>{"2", "01/02/26 10:00:00.001|Main| first",
                                        "01/02/26 10:00:00.002|Main| second"}));
    EXPECT_NE(stored.body.find("<td style='background-color:yellow;' id=l1> second</td>"), std::string::npos);
    for (const char* name : {"..%2Foutside.log", "%2E%2E/outside.log", "..%5Coutside.log"}) {
        const Reply refused = Curl(std::string("/log.html?mode=stored&file=") + name);
        EXPECT_EQ(refused.status, 200);
        WorkFolder::Write("refused.html", refused.body);
        EXPECT_EQ(Python(kTableRows, "refused.html"), std::vector<std::string>{"0"}) << name;
    }
    const Reply echoed = Curl("/log.html?mode=stored&file=%3Cimg%20src%3Dx%3E");
    EXPECT_EQ(echoed.body.find("<img src=x>"), std::string::npos);
    EXPECT_NE(echoed.body.find("&lt;img src=x&gt;"), std::string::npos);

    // The login of the log page: 401 with the challenge below level 4, the debug menu at 4.
    const Reply challenge = Curl("/log.html?auth=yes", kPowerUser);
    EXPECT_EQ(challenge.status, 401);
    EXPECT_NE(challenge.headers.find(kChallenge), std::string::npos);
    const Reply menu = Curl("/log.html?auth=yes", kService);
    EXPECT_NE(menu.body.find("Debug windows"), std::string::npos);
    EXPECT_EQ(menu.body.find("Remote Panel"), std::string::npos);
    EXPECT_NE(Curl("/log.html", kDeveloper).body.find("Remote Panel"), std::string::npos);
}

// One parameter of the list document: "id=value" of the parameter named in argv[3].
constexpr const char* kParameter = R"(
import json, sys
doc = json.loads(open(sys.argv[1], encoding='utf-8').read())
items = doc['parms'] if 'parms' in doc else [doc]
open(sys.argv[2], 'w').write(''.join(p['id'] + '=' + str(p['value']) + '\n' for p in items if p['id'] == sys.argv[3]))
)";

// The backup file's header read field by field: version, entry count, name.
constexpr const char* kBackupHeader = R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
version, count = struct.unpack_from('<hh', data, 0)
name = data[4:36].split(b'\0')[0].decode()
created, size, packed = struct.unpack_from('<III', data, 36)
ok = len(data) == 136 + 88 * count + packed
open(sys.argv[2], 'w').write('%d\n%d\n%s\n%s\n' % (version, count, name, ok))
)";

// The restore selection form: its hidden restore_path, then every check box as name=value.
constexpr const char* kSelection = R"(
import sys
from html.parser import HTMLParser
out = []
class Form(HTMLParser):
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == 'input' and a.get('name') == 'restore_path': out.insert(0, a['value'])
        if tag == 'input' and a.get('type') == 'checkbox' and a.get('name', '').startswith('section_'):
            out.append(a['name'] + '=' + a['value'])
p = Form(); p.feed(open(sys.argv[1], encoding='latin-1').read()); p.close()
open(sys.argv[2], 'w').write('\n'.join(out) + '\n')
)";

std::vector<std::string> Uploads() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("."))
        if (entry.path().extension() == ".bkfile") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A parameter set over the web lands in its group file; the backup downloaded then, uploaded again
// and restored whole, ends the program (exit code 3) and brings the value back across a restart.
// Uploads that are no backup, restore paths the selection did not make, and requests below level 4
// change nothing.
TEST_F(WebPagesRun, AParameterSetBackedUpAndRestoredSurvivesTheRestart) {
    ASSERT_TRUE(Start());
    const auto valueOf = [&](const char* path, Login login) {
        const Reply reply = Curl(path, login);
        WorkFolder::Write("parm.json", reply.body);
        const auto code = os::runProgram(
            {"/usr/bin/python3", "-c", kParameter, "parm.json", "python.txt", "Settings.PrinterName"}, 60s);
        EXPECT_EQ(code, 0) << reply.body;
        return WorkFolder::Read("python.txt");
    };
    const auto inGroupFile = [](const std::string& text) {
        return Within(120s, [&] { return WorkFolder::Read("Settings.par").find(text) != std::string::npos; });
    };

    EXPECT_EQ(Curl("/set_parm?Settings.PrinterName=Nobody").status, 401);
    const Reply low = Curl("/set_parm?Settings.PrinterName=Power", kPowerUser);
    EXPECT_EQ(low.status, 401);
    EXPECT_NE(low.headers.find(kChallenge), std::string::npos);
    EXPECT_EQ(Curl("/set_parm?", kService).status, 404);
    EXPECT_EQ(valueOf("/set_parm?Settings.PrinterName=Line%207", kService), "Settings.PrinterName=Line 7\n");
    EXPECT_EQ(valueOf("/json/parms", kNobody), "Settings.PrinterName=Line 7\n");
    EXPECT_TRUE(inGroupFile("Line 7"));
    EXPECT_NE(Curl("/json/logs/debug?index=0")
                  .body.find("\"msg\": \"Settings.PrinterName changed from  to Line 7\""),
              std::string::npos);

    // The backup as it is now, which holds the accounts: from level 4 only.
    const Reply info = Curl("/json/backupname");
    EXPECT_NE(info.body.find("\"name\": \""), std::string::npos) << info.body;
    const Reply anonymous = Curl("/Backup-x.vqbk");
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_NE(anonymous.headers.find(kChallenge), std::string::npos);
    EXPECT_EQ(Curl("/Backup-x.vqbk", kPowerUser).status, 401);
    const Reply backup = Curl("/Backup-anything.vqbk", kService);
    ASSERT_EQ(backup.status, 200);
    WorkFolder::Write("saved.vqbk", backup.body);
    const std::vector<std::string> header = Python(kBackupHeader, "saved.vqbk");
    ASSERT_EQ(header.size(), 4u);
    EXPECT_EQ(header[0], "100");
    EXPECT_EQ(header[2], "Line 7");
    EXPECT_EQ(header[3], "True");

    // A later change, which the restore takes back.
    EXPECT_EQ(valueOf("/set_parm?Settings.PrinterName=Changed", kService), "Settings.PrinterName=Changed\n");
    EXPECT_TRUE(inGroupFile("Changed"));

    // Uploads: below level 4 refused; a file that is no backup stores nothing.
    EXPECT_EQ(Curl("/restore_selection", kPowerUser, {"-F", "backup=@saved.vqbk"}).status, 401);
    WorkFolder::Write("not-a-backup.vqbk", "just some text that is no backup at all");
    const Reply invalid = Curl("/restore_selection", kService, {"-F", "backup=@not-a-backup.vqbk"});
    EXPECT_NE(invalid.body.find("<strong>Restore error!</strong> Invalid backup file."), std::string::npos);
    EXPECT_EQ(Uploads(), std::vector<std::string>{});

    const Reply selection = Curl("/restore_selection", kService, {"-F", "backup=@saved.vqbk"});
    ASSERT_EQ(selection.status, 200);
    WorkFolder::Write("selection.html", selection.body);
    const std::vector<std::string> form = Python(kSelection, "selection.html");
    ASSERT_GE(form.size(), 2u) << selection.body;
    const std::string stored = form[0];
    EXPECT_TRUE(std::regex_match(stored, std::regex("[0-9]+\\.bkfile"))) << stored;
    EXPECT_EQ(Uploads(), std::vector<std::string>{stored});
    EXPECT_TRUE(WorkFolder::Read(stored) == backup.body) << "the stored upload differs from the file sent";

    // Restore paths the selection did not make: refused, nothing deleted.
    WorkFolder::Write("1000.bkfile", backup.body);
    for (const std::string& path :
         std::vector<std::string>{"1000.bkfile", "../" + stored, "admins.dat", "./" + stored, ""}) {
        const Reply refused =
            Curl("/restore", kService, {"--data-urlencode", "restore_path=" + path, "-d", "section_1=1"});
        EXPECT_NE(refused.body.find("<strong>Restore failed!</strong>"), std::string::npos) << path;
    }
    EXPECT_EQ(Uploads(), (std::vector<std::string>{"1000.bkfile", stored}));
    EXPECT_TRUE(fs::exists("admins.dat"));
    EXPECT_EQ(Curl("/restore", kPowerUser, {"-d", "restore_path=" + stored}).status, 401);

    // Everything restored, indexes outside the selection ignored: the program ends for its restart.
    std::vector<std::string> args = {"-d",          "restore_path=" + stored, "-d", "section_9=5000", "-d",
                                     "section_9=-1"};
    for (size_t k = 1; k < form.size(); ++k) args.insert(args.end(), {"-d", form[k]});
    const Reply restored = Curl("/restore", kService, args);
    EXPECT_NE(restored.body.find("<strong>Restore completed succesfully.</strong> Restarting..."),
              std::string::npos)
        << restored.body;
    ASSERT_EQ(program_->wait(120s), std::optional<int>(3));
    EXPECT_FALSE(fs::exists(stored));
    EXPECT_NE(WorkFolder::Read("Settings.par").find("Line 7"), std::string::npos);

    ASSERT_TRUE(Restart());
    EXPECT_EQ(valueOf("/json/parms", kNobody), "Settings.PrinterName=Line 7\n");
}

// The picture of a reply: format, width and height, as Pillow reads it.
constexpr const char* kPicture = R"(
import sys
from PIL import Image
with Image.open(sys.argv[1]) as picture:
    picture.load()
    open(sys.argv[2], 'w').write('%s %dx%d\n' % (picture.format, picture.width, picture.height))
)";

// The access page at each level: what a power user may and may not do, the account rules, the
// machine-side login, the authentication switch; the remote display's frames and taps at level 5.
TEST_F(WebPagesRun, AccessControlKeepsToTheUsersLevelAndTheRemoteDisplayShowsThePanel) {
    ASSERT_TRUE(Start());
    EXPECT_EQ(Curl("/access").status, 401);
    const Reply power = Curl("/access", kPowerUser);
    ASSERT_EQ(power.status, 200);
    EXPECT_NE(power.body.find(" - Logged as: power (PowerUser)"), std::string::npos);
    for (const char* button :
         {"Authenticate as Administrator", "Authenticate as ZR-Administrator", "Create Administrator"})
        EXPECT_TRUE(
            std::regex_search(power.body, std::regex(std::string("value=\"") + button + "\"[^>]* disabled>")))
            << button;
    for (const char* button : {"Authenticate as PowerUser", "Create PowerUser"})
        EXPECT_TRUE(std::regex_search(power.body, std::regex(std::string("value=\"") + button + "\"[^>]* >")))
            << button;
    EXPECT_NE(power.body.find("glyphicon-user\"></span>&nbsp;User</div>"), std::string::npos);
    EXPECT_NE(power.body.find("glyphicon-user\"></span>&nbsp;PowerUser</div>"), std::string::npos);
    EXPECT_EQ(power.body.find("glyphicon-user\"></span>&nbsp;Admin</div>"), std::string::npos);

    // Accounts: a new user logs in with its name as password; the name once more is refused.
    EXPECT_EQ(Curl("/access_create_user?user=op1&level=1", kPowerUser).body.find("User already exist!"),
              std::string::npos);
    EXPECT_NE(Curl("/access", {"op1", "op1"}).body.find(" - Logged as: op1 (User)"), std::string::npos);
    EXPECT_NE(
        Curl("/access_create_user?user=op1&level=1", kPowerUser).body.find("alert('User already exist!')"),
        std::string::npos);
    EXPECT_EQ(Curl("/access_create_user?user=op3&level=3", kPowerUser).status, 401);
    EXPECT_EQ(Curl("/access_create_user?user=op0&level=0", kPowerUser).status, 200);
    EXPECT_EQ(Curl("/access", {"op0", "op0"}).status, 401) << "no account below level 1";
    EXPECT_EQ(Curl("/access_create_user?user=op4&level=4", kDeveloper).status, 200);
    EXPECT_EQ(Curl("/access", {"op4", "op4"}).status, 401) << "no account above level 3 from the web";
    // Removal: not of an account above the request's level.
    const Reply remove = Curl("/access_remove_user?user=svc", kPowerUser);
    EXPECT_EQ(remove.status, 401);
    EXPECT_NE(remove.headers.find(kChallenge), std::string::npos);
    EXPECT_EQ(Curl("/access", kService).status, 200);
    EXPECT_EQ(Curl("/access_remove_user?user=op1", kPowerUser).status, 200);
    EXPECT_EQ(Curl("/access", {"op1", "op1"}).status, 401);

    // Machine-side login up to the user's own level.
    EXPECT_EQ(Curl("/access_authenticate?level=3", kPowerUser).status, 401);
    EXPECT_EQ(Curl("/access_authenticate?level=6", kDeveloper).status, 401);
    EXPECT_NE(
        Curl("/access_authenticate?level=2", kPowerUser).body.find("<strong>PowerUser (PowerUser)</strong>"),
        std::string::npos);
    EXPECT_NE(
        Curl("/access_authenticate?level=0", kPowerUser).body.find("<strong>No user logged in</strong>"),
        std::string::npos);

    // The authentication switch: level 3 as at the panel; on, a client without credentials has level 1.
    EXPECT_EQ(Curl("/access_toggle_html_auth", kPowerUser).status, 401);
    EXPECT_NE(
        Curl("/access_toggle_html_auth", kService).body.find("checked name='ZRF.DisableHTMLAuthentication'"),
        std::string::npos);
    const Reply anonymous = Curl("/access");
    EXPECT_EQ(anonymous.status, 200);
    EXPECT_NE(anonymous.body.find("Access control configuration - Not logged in (User)"), std::string::npos)
        << "no user to name";
    EXPECT_EQ(Curl("/set_parm?Settings.PrinterName=x").status, 401);
    EXPECT_NE(Curl("/access_toggle_html_auth", kService).body.find(" name='ZRF.DisableHTMLAuthentication'"),
              std::string::npos);
    EXPECT_EQ(Curl("/access").status, 401);
    // The XML switch likewise: a power user's toggle changes nothing, the administrator's flips it.
    const auto xmlOff = [](const Reply& page) {
        return page.body.find("checked name='ZRF.DisableXMLAuthentication'") != std::string::npos;
    };
    const bool before = xmlOff(Curl("/access", kService));
    EXPECT_EQ(Curl("/access_toggle_xml_auth", kPowerUser).status, 401);
    EXPECT_EQ(xmlOff(Curl("/access", kService)), before);
    EXPECT_EQ(xmlOff(Curl("/access_toggle_xml_auth", kService)), !before);
    EXPECT_EQ(xmlOff(Curl("/access_toggle_xml_auth", kService)), before);

    // The remote display: level 5 only; a frame is a JPEG of the panel; a tap answers the empty page.
    EXPECT_EQ(Curl("/remote?frame=1", kService).status, 401);
    const Reply frame = Curl("/remote?frame=1", kDeveloper);
    ASSERT_EQ(frame.status, 200);
    WorkFolder::Write("frame.bin", frame.body);
    EXPECT_EQ(Python(kPicture, "frame.bin"), std::vector<std::string>{"JPEG 800x600"});
    const Reply tap = Curl("/remote?mouse=down&x=10&y=20", kDeveloper);
    EXPECT_TRUE(tap.body.starts_with("<!DOCTYPE HTML>")) << tap.body;
    EXPECT_TRUE(tap.body.ends_with("</head>\r\n</html>\r\n")) << tap.body;
    EXPECT_EQ(Curl("/remote?mouse=up&x=-5&y=99999", kDeveloper).status, 200);
    EXPECT_EQ(Curl("/remote", kDeveloper).body,
              WorkFolder::Read(koa_test::SourcePath("frameworklib/data/Http/remote.html")));
}

// The PDO pages of every device the log page lists: the document's ids are the page's cells, every
// bit shows the bit of its PDO at its place, and the unwinder inverter's status word (its first
// received PDO) carries the simulator's remote bit. Ids outside the list give empty pages.
constexpr const char* kPdoCheck = R"(
import json, re, sys
from html.parser import HTMLParser
page = open(sys.argv[1], encoding='latin-1').read()
doc = json.loads(open(sys.argv[3], encoding='utf-8').read())
cells = {}
class Cells(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True); self.cell = None; self.row = []
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == 'tr': self.row = []
        if tag == 'td': self.cell = [a.get('id'), '']
    def handle_endtag(self, tag):
        if tag == 'td' and self.cell:
            self.row.append(self.cell)
            if self.cell[0]: cells[self.cell[0]] = (self.cell[1], self.row)
            self.cell = None
    def handle_data(self, data):
        if self.cell: self.cell[1] += data
p = Cells(); p.feed(page); p.close()
items = {b['id']: b['val'] for b in doc['bits']}
problems = []
pdo = None
for key in sorted(items, key=lambda k: tuple(int(x) for x in re.findall(r'\d+', k))):
    val = items[key]
    m = re.match(r'(RX|TX)\d: 0x([0-9A-F]{16})$', val)
    if m:
        pdo = int(m.group(2), 16)
        if not re.match(r'(RX|TX)\d: 0x[0-9A-F]{16}$', cells.get(key, ('',))[0]): problems.append('pdo cell ' + key)
        continue
    if key.endswith('r1'): continue
    if key not in cells: problems.append('no cell ' + key); continue
    row = cells[key][1]
    if len(row) == 3 and row[2][1].startswith('bit '):
        bit = int(row[2][1][4:])
        if pdo is None or val != ('\u2b24' if (pdo >> bit) & 1 else '\u25ef'): problems.append('bit ' + key)
open(sys.argv[2], 'w').write('%d\n%s\n' % (len(items), ' '.join(problems)))
)";

// An administrator logged in at the printer (here through the access page's authentication) is logged
// out by the supervision once "Options.AutomaticLogoutTimeout" minutes have passed.
TEST_F(WebPagesRun, AnAdministratorIsLoggedOutAutomaticallyAfterTheTimeOut) {
    WorkFolder::Write("Options.par", "Options.AutomaticLogout=1\r\nOptions.AutomaticLogoutTimeout=1\r\n");
    ASSERT_TRUE(Start());
    ASSERT_NE(Curl("/access_authenticate?level=4", kService).status, 0);
    // A minute, then the supervision's next pass: the live log has it before the log file's next write
    // (at least once a minute).
    EXPECT_TRUE(LiveLogShows(ports_->Moved(80), "Automatic admin logout!", 180s));
    ASSERT_EQ(EndProgram(), std::optional<int>(0));
    EXPECT_TRUE(Has("MainApp: Automatic admin logout!"));
}

// The number of pairs of a monitor document (an empty document without any, too).
constexpr const char* kPairCount = R"(
import json, sys
text = open(sys.argv[1], encoding='utf-8').read()
open(sys.argv[2], 'w').write('%d\n' % (len(json.loads(text)['pair']) if text else 0))
)";

TEST_F(WebPagesRun, MonitorPagesShowTheDevicesProcessImage) {
    ASSERT_TRUE(Start());
    const Reply menu = Curl("/log.html", kService);
    std::vector<std::pair<int, std::string>> devices;
    const std::regex link("window.open\\(\"pdo_monitor\\?id=([0-9]+)\", \"([^\"]*)\"");
    for (auto it = std::sregex_iterator(menu.body.begin(), menu.body.end(), link);
         it != std::sregex_iterator(); ++it)
        devices.emplace_back(std::stoi((*it)[1]), (*it)[2]);
    ASSERT_GE(devices.size(), 3u) << menu.body;
    bool unwinder = false;
    for (const auto& [id, name] : devices) {
        EXPECT_EQ(Curl("/pdo_monitor?id=" + std::to_string(id)).status, 401);
        const Reply page = Curl("/pdo_monitor?id=" + std::to_string(id), kService);
        const Reply data = Curl("/json/pdo_monitor?id=" + std::to_string(id));
        WorkFolder::Write("page.html", page.body);
        WorkFolder::Write("data.json", data.body);
        const auto code = os::runProgram(
            {"/usr/bin/python3", "-c", kPdoCheck, "page.html", "python.txt", "data.json"}, 60s);
        ASSERT_EQ(code, 0) << data.body;
        const std::string result = WorkFolder::Read("python.txt");
        EXPECT_NE(result.substr(0, 2), "0\n") << name;
        EXPECT_TRUE(result.ends_with("\n\n")) << name << ": " << result;
        if (name == "Unwinder") {
            unwinder = true;
            std::smatch rx;
            ASSERT_TRUE(std::regex_search(data.body, rx, std::regex("\"RX[1-8]: 0x([0-9A-F]{16})\"")))
                << data.body;
            EXPECT_NE(std::stoull(rx[1], nullptr, 16) & 0x0200, 0u) << rx[1];
        }
    }
    EXPECT_TRUE(unwinder);
    for (const char* id : {"-1", "500"}) {
        const Reply empty = Curl(std::string("/json/pdo_monitor?id=") + id);
        EXPECT_NE(empty.body.find("\"bits\": [\r\n  ]"), std::string::npos) << empty.body;
    }
    const Reply pid = Curl("/pid_monitor?pid_index=999", kDeveloper);
    EXPECT_TRUE(pid.body.ends_with("</head>\r\n</html>\r\n")) << pid.body;
    for (const char* index : {"-1", "999"}) {
        const Reply data = Curl(std::string("/json/pid_monitor?pid_index=") + index);
        WorkFolder::Write("pid.json", data.body);
        EXPECT_EQ(Python(kPairCount, "pid.json"), std::vector<std::string>{"0"}) << data.body;
    }
    // The driver's log level is held to 0..5.
    const std::string first = "/pdo_monitor?id=" + std::to_string(devices.front().first);
    const Reply clamped = Curl(first + "&log_level=9", kService);
    EXPECT_NE(clamped.body.find("<td class='on' onclick='location.replace(\"pdo_monitor?id=" +
                                std::to_string(devices.front().first) + "&log_level=5\")'>"),
              std::string::npos)
        << clamped.body;
    EXPECT_EQ(Curl(first + "&log_level=0", kService).body.find("<td class='on'"), std::string::npos);
    const Reply autoPage = Curl("/auto_monitor", kService);
    EXPECT_NE(autoPage.body.find("$(document).ready(updatePage('json/auto_monitor'));"), std::string::npos);
    EXPECT_EQ(Curl("/phase_monitor?toggle_log=99999", kService).status, 200);
}

}  // namespace

namespace {

// Headless Chromium from Debian drives the pages through Selenium (web_browser.py) of the program that
// scripts/machine.sh runs, as ./run.sh does: the entry page shows the printer's menu, the live log
// fills with rows, a parameter edited on the parameters page reaches the program, the remote display
// draws frames, and a backup restored through the parameters page ends the program, which the script
// starts again, and which comes back with the restored value. The screenshots stay in the build's test
// output folder.
TEST_F(WebPagesRun, ABrowserUsesThePagesAndARestoreComesBackUnderTheRunScript) {
    ASSERT_TRUE(StartUnderScript());
    RunBrowser("web_browser.py", kDeveloper, "web_browser", {},
               {"root", "log", "parameters", "remote", "restore"});
    EXPECT_EQ(WorkFolder::Read("browser.out").find("Traceback"), std::string::npos)
        << WorkFolder::Read("browser.out");
    const std::string said = WorkFolder::Read(kProgramOutput);
    EXPECT_NE(said.find("machine.sh: KOAfw ended with 3 (start me again): starting it again"),
              std::string::npos)
        << said;
    EXPECT_TRUE(Within(60s, [&] { return StatusCode(ports_->status()) == 1; })) << "the program is back";
    EXPECT_EQ(EndScript(), std::optional<int>(143));
}

}  // namespace
