// The settings pages in the program. In process: an account added on the accounts page logs in at the
// panel and, by the same name and password, over the web server's basic authentication (curl as the
// client). On the simulated model 8 through the remote panel, from the local page's settings to the
// settings menu's pages: a login on the accounts page is the login the web server's access page shows
// to a client of the same account, and a new address on the system settings page starts the RIP ports
// anew (new listening sockets, seen by `ss`) with the discovery reply carrying it (a Python client).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/tests/panel_boxes.h"
#include "app/tests/web_run.h"
#include "frameworklib/app/accounts.h"
#include "frameworklib/http/http_request.h"
#include "frameworklib/http/zrf_http.h"
#include "frameworklib/http/zrf_httpresource.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/model/model_sets.h"
#include "oslayer/process/spawn.h"
#include "oslayer/tests/test_paths.h"
#include "oslayer/time/clock.h"
#include "oslayer/ui/image.h"
#include "pages/info/passwords_page.h"
#include "pages/tests/keyboard_operator.h"
#include "pages/tests/kfw_app_fixture.h"
#include "pages/tests/page_probe.h"

namespace {

using namespace std::chrono_literals;
using Page = UI_PAGE_Passwords2;

// A web resource for administrators that answers the name of the user it served.
class WhoAmI : public ZRFhttpresource {
  public:
    WhoAmI() { Register("/whoami", 3, 1); }
    ~WhoAmI() override { Unregister(); }
    int HandleRequest(HttpRequest& request) override {
        SetDataFormat("text/plain", nullptr);
        Printf("%s", request.user);
        return ZRF_HTTP_OK;
    }
};

// The status code and body of a GET by curl as "user:password".
std::pair<int, std::string> Get(uint16_t port, const std::string& user) {
    const std::string command = "curl -s --max-time 60 -o body -w '%{http_code}' -u '" + user +
                                "' http://127.0.0.1:" + std::to_string(port) + "/whoami > code";
    if (os::runProgram({"sh", "-c", command}, 120s) != 0) return {0, ""};
    return {std::stoi(WorkFolder::Read("code")), WorkFolder::Read("body")};
}

TEST(SettingsRunTest, AnAccountAddedOnThePageLogsInAtThePanelAndOverTheWeb) {
    WorkFolder folder("settings_login_run");
    os::TestClock clock(false);
    std::unique_ptr<KfwApp> app = MakeLoadedApp(clock, model::kVq3);
    ZRFhttp server;
    ASSERT_TRUE(server.Start("/", 0));
    const uint16_t port = server.LocalPort();
    WhoAmI whoAmI;
    ASSERT_EQ(app->accounts.AddAccount(kAdminAccounts, "dev", "dev-pass", "dev-pass", 5), kAccountAdded);
    {
        PageProbe probe(*app);
        ASSERT_TRUE(probe.Show(PasswordsName()));
        // The developer logs in and adds an administrator, then logs out.
        {
            KeyboardOperator typist(probe.Display(), {"dev-pass"});
            ASSERT_TRUE(probe.Press(Page::kLogin));
        }
        ASSERT_EQ(app->accounts.CurrentLevel(), 5);
        {
            KeyboardOperator typist(probe.Display(), {"chief", "s3cret", "s3cret"});
            ASSERT_TRUE(probe.Press(Page::kAddAdmin));
            EXPECT_EQ(typist.typed, 3);
        }
        EXPECT_TRUE(app->accounts.AccountExists("chief"));
        ASSERT_TRUE(probe.Press(Page::kLogout));
        EXPECT_EQ(app->accounts.CurrentLevel(), 0);
        // The new account at the panel.
        {
            KeyboardOperator typist(probe.Display(), {"s3cret"});
            ASSERT_TRUE(probe.Press(Page::kLogin));
        }
        EXPECT_EQ(app->accounts.CurrentLogin().name, "chief");
        EXPECT_EQ(app->accounts.CurrentLevel(), 3);
        EXPECT_EQ(probe.Find(Page::kUser)->text, "Logged as chief (<Administrator>)");
    }
    // And over the web.
    EXPECT_EQ(Get(port, "chief:wrong").first, 401);
    EXPECT_EQ(Get(port, "chief:s3cret"), (std::pair<int, std::string>{200, "chief"}));
    server.StopListening();
    app.reset();
    ZRFparm::ResetStore();
}

// --- The program on the simulated model 8, through its remote panel ---

using namespace web_run;

// Places on the panel in grid units.
struct Area {
    double x, y, w, h;
};
constexpr Area kSetup{0, 4.5, 1, 1};                  // the local page's settings
constexpr Area kMenuColumn{0, 0, 1, 3};               // the settings menu's first entries
constexpr Area kPasswordsEntry{0, 2, 1, 1};           // the settings menu's accounts entry
constexpr Area kSystemEntry{0, 3, 1, 1};              // and its system settings entry
constexpr Area kGeneralFields{5.25, 0.7, 0.75, 3.5};  // the general settings' first value fields
constexpr Area kSystemFields{6.05, 0.7, 0.4, 3.4};    // the right ends of the system settings' fields
constexpr Area kLogin{2, 1.25, 2, 0.75};
constexpr Area kLogout{4, 1.25, 2, 0.75};
constexpr Area kAddAdministrator{2.5, 4.25, 3.5, 0.75};
constexpr Area kAddress{4.5, 2.1, 2, 0.55};
// Where a keyboard's keys cover the page: the full keyboard's first letters (the accounts page has nothing
// there), the numeric keyboard's digits.
constexpr Area kLetterKeys{0.1, 4.1, 2.2, 1.8};
constexpr Area kDigitKeys{2, 4, 4, 4};

// The operator's entry of `text` on the full keyboard that a text field opens over the whole screen,
// ended by Enter. Its keys are two half columns wide in fourteen columns across the screen (the screen's
// width from the panel grid's margin): the digits from half column 3 in the grid's row 3, the letter rows
// 4, 5 and 6 from half columns 0, 3 and 4, Enter three half columns wide from half column 25 in row 5. A
// character of the shifted rows (the capitals) takes Shift first, four half columns wide at the start of
// row 6, which holds for one key. True once every key was sent (Enter too, unless `enter` is false).
bool TypeText(PanelViewer& viewer, std::string_view text, bool enter = true) {
    struct KeyRow {
        std::string_view keys, shifted;
        int row, start;
    };
    constexpr KeyRow kRows[] = {{"1234567890/", "", 3, 3},
                                {"()qwertyuiop+*", "[]QWERTYUIOP=%", 4, 0},
                                {"!asdfghjkl#", "?ASDFGHJKL@", 5, 3},
                                {"<zxcvbnm.-", ">ZXCVBNM:_", 6, 4}};
    const int width =
        8 * (viewer.Pixel(1, 0).first - viewer.Pixel(0, 0).first) + 2 * viewer.Pixel(0, 0).first;
    const int column = width / 14, left = (width - 14 * column) / 2;
    const auto at = [&](int halfColumns, double middle, int row) {
        return std::pair<int, int>{left + halfColumns * column / 2 + static_cast<int>(middle * column / 2),
                                   viewer.Pixel(0, row + 0.5).second};
    };
    for (const char ch : text) {
        const KeyRow* row = std::find_if(std::begin(kRows), std::end(kRows), [&](const KeyRow& r) {
            return r.keys.find(ch) != std::string_view::npos || r.shifted.find(ch) != std::string_view::npos;
        });
        if (row == std::end(kRows)) return false;
        const bool shifted = row->keys.find(ch) == std::string_view::npos;
        if (shifted && !viewer.TapAt(at(0, 2, 6))) return false;
        const int index = static_cast<int>((shifted ? row->shifted : row->keys).find(ch));
        if (!viewer.TapAt(at(row->start + 2 * index, 1, row->row))) return false;
    }
    return !enter || viewer.TapAt(at(25, 1.5, 5));
}

// Whether a line of the program's logs holds the text.
bool Logged(const std::string& text) {
    const std::vector<std::string> lines = Lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// The listening TCP sockets by port, each with its inode (`ss -ltnHe`).
std::map<int, std::string> ListeningSockets() {
    std::map<int, std::string> sockets;
    if (os::runProgram({"sh", "-c", "ss -ltnHe > ss.txt"}, 60s) != 0) return sockets;
    std::ifstream in("ss.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string state, received, sent, local, word;
        fields >> state >> received >> sent >> local;
        const size_t colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        while (fields >> word)
            if (word.starts_with("ino:")) sockets[std::atoi(local.c_str() + colon + 1)] = word;
    }
    return sockets;
}

// A discovery request ("KOAsoft", "WhoRU") to the UDP port on loopback; the reply's second field and
// address text, one a line.
constexpr const char* kDiscover = R"(
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(20)
s.sendto(b'KOAsoft\0WhoRU\0\0\0' + bytes(48), ('127.0.0.1', int(sys.argv[1])))
reply, _ = s.recvfrom(64)
text = lambda b: b.split(b'\0')[0].decode()
open(sys.argv[2], 'w').write(text(reply[8:16]) + '\n' + text(reply[16:64]) + '\n' + str(len(reply)) + '\n')
)";

class SettingsRun : public WebRunTest {
  protected:
    void TearDown() override {
        if (viewer_ && HasFailure())
            os::savePng(viewer_->Screen(),
                        std::filesystem::path(koa_test::BuildPath("settings_run_failed.png")), false);
        viewer_.reset();
        WebRunTest::TearDown();
    }
    // The machine and the program, initialised by the operator, then the general settings from the
    // local page.
    bool StartOnGeneralSettings() {
        if (!Start()) return false;
        viewer_ = std::make_unique<PanelViewer>(ports_->panel(), true);
        return viewer_->Ready() && Initialise(*viewer_, ports_->status()) &&
               TapUntil(kSetup, [&] { return GeneralSettingsShown(); });
    }
    bool Shows(const os::Surface& screen, const Area& a) const {
        return viewer_->Shows(screen, a.x, a.y, a.w, a.h);
    }
    bool Tap(const Area& a) { return viewer_->TapControl(a.x, a.y, a.w, a.h); }
    // Taps the control until `done` holds: a tap before the page shows it meets nothing. No tap goes
    // while a message box is over the page (the busy box refuses it).
    template <typename Done>
    bool TapUntil(const Area& a, Done&& done) {
        return Within(60s, [&] { return NoMessageBox(*viewer_) && Tap(a) && Within(5s, done); });
    }
    // The settings pages told apart by what they draw, each on one picture of the screen: the menu's
    // column on each; the general settings' value fields, the accounts page's login button, the system
    // settings' wide fields. (The start-up page's dark background covers every area, a message box's
    // white the menu's column.)
    bool GeneralSettingsShown() const {
        const os::Surface s = viewer_->Screen();
        return !MessageBoxShown(s) && Shows(s, kMenuColumn) && Shows(s, kGeneralFields) &&
               !Shows(s, kLogin) && !Shows(s, kSystemFields);
    }
    bool PasswordsShown() const {
        const os::Surface s = viewer_->Screen();
        return !MessageBoxShown(s) && Shows(s, kMenuColumn) && Shows(s, kLogin) && !Shows(s, kSystemFields);
    }
    bool SystemSettingsShown() const {
        const os::Surface s = viewer_->Screen();
        return !MessageBoxShown(s) && Shows(s, kMenuColumn) && Shows(s, kSystemFields) && !Shows(s, kLogin);
    }
    // Taps the control and waits until the keyboard covers `keys` of the screen as it was.
    bool OpenKeyboard(const Area& control, const Area& keys) {
        const os::Surface page = viewer_->Screen();
        const std::array<int, 4> area = viewer_->Area(keys.x, keys.y, keys.w, keys.h);
        return Tap(control) && Within(60s, [&] { return viewer_->Covers(page, area); });
    }
    // Types each text on the keyboard that opens for it: the first one opened by `control`, each next one
    // by the Enter of the one before. The keyboard's value box (a row below its title, six cells wide)
    // tells them apart: Enter is tapped once the box shows the text, the next text typed once the box is
    // empty again, as on the first keyboard.
    bool TypeOnKeyboards(const Area& control, std::initializer_list<std::string_view> texts) {
        if (!OpenKeyboard(control, kLetterKeys)) return false;
        const std::array<int, 4> box = viewer_->Area(1.2, 1.15, 3.5, 0.7);
        const os::Surface empty = viewer_->Screen();
        const auto shown = [&] { return Drawn(viewer_->Screen(), empty, box, 24); };
        bool first = true;
        for (const std::string_view text : texts) {
            if (!first && !Within(60s, [&] { return shown() == 0; })) return false;
            first = false;
            if (!TypeText(*viewer_, text, false) || !Within(60s, [&] { return shown() > 0; })) return false;
            if (!TypeText(*viewer_, "")) return false;
        }
        return true;
    }
    std::unique_ptr<PanelViewer> viewer_;
};

// The login at the panel is the machine side's login on the web server's access page, which a client
// of the same account (basic authentication) reads; a wrong password is refused.
TEST_F(SettingsRun, ALoginOnTheAccountsPageIsTheWebServersMachineLogin) {
    ASSERT_TRUE(StartOnGeneralSettings());
    ASSERT_TRUE(TapUntil(kPasswordsEntry, [&] { return PasswordsShown(); })) << "no accounts page";
    ASSERT_TRUE(OpenKeyboard(kLogin, kLetterKeys)) << "no keyboard";
    ASSERT_TRUE(TypeText(*viewer_, kService.password));
    // The access page shows the machine's login once the panel has made it (the log file has it at its
    // next write, at least once a minute).
    ASSERT_TRUE(Within(
        60s, [&] { return Curl("/access", kService).body.find("<strong>svc (") != std::string::npos; }));

    const Reply reply = Curl("/access", kService);
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find("Logged as: svc ("), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("<strong>svc ("), std::string::npos) << reply.body;
    EXPECT_EQ(Curl("/access", {"svc", "svc-wrong"}).status, 401);

    // Logged out at the panel: the access page says so.
    EXPECT_TRUE(TapUntil(kLogout, [&] {
        return Curl("/access", kService).body.find("No user logged in") != std::string::npos;
    }));
    EXPECT_EQ(EndProgram(), 0);
    EXPECT_TRUE(Logged("Logged as 'svc' with access level 4"));
}

// The README's logins on a fresh working folder of the simulated model 8, whose files bring the
// documented service account: over the web, that account sets a level-4 parameter that no request without
// it may set; on the panel, the service login with the password of the day (as koa_accounts prints it)
// adds an administrator, who then logs in by name and password over the web, below level 4.
TEST_F(SettingsRun, TheReadmesLoginsOnTheWebAndOnThePanel) {
    writeAccounts_ = false;
    ASSERT_TRUE(StartOnGeneralSettings());
    const Login service{"service", "service"}, chief{"chief", "s3cret"};
    const std::string set = "/set_parm?Options.AutomaticLogoutTimeout=25";
    EXPECT_EQ(Curl(set).status, 401);
    EXPECT_EQ(Curl(set, {"service", "wrong"}).status, 401);
    const Reply changed = Curl(set, service);
    EXPECT_EQ(changed.status, 200);
    EXPECT_NE(changed.body.find("\"value\": 25"), std::string::npos) << changed.body;

    // The password of the day, as the README has it printed; a login made across midnight is tried again
    // with the new day's.
    const auto servicePassword = [] {
        os::runProgram({"sh", "-c", "\"$0\" password > password.txt", koa_test::Built("koa_accounts")}, 60s);
        std::string password = WorkFolder::Read("password.txt");
        while (!password.empty() && password.back() == '\n') password.pop_back();
        return password;
    };
    ASSERT_TRUE(TapUntil(kPasswordsEntry, [&] { return PasswordsShown(); })) << "no accounts page";
    const os::Surface locked = viewer_->Screen();
    // The machine's login, as the access page shows it to the service account.
    const auto loggedIn = [&] {
        return Within(
            60s, [&] { return Curl("/access", service).body.find("<strong>tAdmin (") != std::string::npos; });
    };
    const std::string password = servicePassword();
    ASSERT_FALSE(password.empty());
    bool serviceLogin = OpenKeyboard(kLogin, kLetterKeys) && TypeText(*viewer_, password) && loggedIn();
    if (!serviceLogin && servicePassword() != password)
        serviceLogin =
            OpenKeyboard(kLogin, kLetterKeys) && TypeText(*viewer_, servicePassword()) && loggedIn();
    ASSERT_TRUE(serviceLogin) << "the service login";
    // The page, back from the keyboard, unlocks its level-3 controls once it has seen the login: a tap
    // before would ask for a password. (The frames are JPEG: "the same" is fewer than 1 point in 20
    // changed, "changed" more.)
    const auto changedShare = [&](const os::Surface& s, const Area& a) {
        const std::array<int, 4> area = viewer_->Area(a.x, a.y, a.w, a.h);
        const int points = ((area[2] + 3) / 4) * ((area[3] + 3) / 4);
        return 20 * Drawn(s, locked, area, 24) / std::max(points, 1);
    };
    ASSERT_TRUE(Within(60s, [&] {
        const os::Surface s = viewer_->Screen();
        return changedShare(s, kMenuColumn) == 0 && changedShare(s, kAddAdministrator) > 0;
    })) << "\"Add administrator\" unlocked";
    ASSERT_TRUE(TypeOnKeyboards(kAddAdministrator, {chief.user, chief.password, chief.password}));

    // The account is in the users' file, at level 3, and logs in over the web by its name, where level 4
    // stays out of its reach.
    const auto added = [&] {
        std::filesystem::create_directories("check");
        std::error_code ignored;
        std::filesystem::copy_file("users.dat", "check/users.dat",
                                   std::filesystem::copy_options::overwrite_existing, ignored);
        AccountStore store("check");
        std::string name = chief.user;
        return store.LoadAccounts() && store.Login(name, chief.password, true) == 3;
    };
    EXPECT_TRUE(Within(60s, added)) << "no administrator 'chief' in users.dat";
    const Reply access = Curl("/access", chief);
    EXPECT_EQ(access.status, 200);
    EXPECT_NE(access.body.find("Logged as: chief (Admin)"), std::string::npos) << access.body;
    EXPECT_EQ(Curl("/set_parm?Options.AutomaticLogoutTimeout=30", chief).status, 401);
    EXPECT_EQ(EndProgram(), 0);
    // The service account's value reached the group file.
    std::ifstream options("Options.par");
    std::string text((std::istreambuf_iterator<char>(options)), {});
    EXPECT_NE(text.find("Options.AutomaticLogoutTimeout=25\r\n"), std::string::npos) << text;
}

// A new address on the system settings page: the data, status and control ports listen again on
// sockets of their own, and the discovery reply carries the new address.
TEST_F(SettingsRun, ANewAddressStartsTheRipPortsAnew) {
    ASSERT_TRUE(StartOnGeneralSettings());
    const std::vector<int> ports = {ports_->data(), ports_->status(), ports_->control()};
    const std::map<int, std::string> before = ListeningSockets();
    for (const int port : ports) ASSERT_TRUE(before.contains(port)) << port;
    ASSERT_TRUE(TapUntil(kSystemEntry, [&] { return SystemSettingsShown(); })) << "no system settings";

    ASSERT_TRUE(OpenKeyboard(kAddress, kDigitKeys)) << "no keyboard";
    ASSERT_TRUE(TypeNumber(*viewer_, "10.1.2.3"));
    const auto anew = [&] {
        const std::map<int, std::string> now = ListeningSockets();
        return std::all_of(ports.begin(), ports.end(),
                           [&](int port) { return now.contains(port) && now.at(port) != before.at(port); });
    };
    EXPECT_TRUE(Within(60s, anew)) << "the ports did not listen anew";
    EXPECT_EQ(Python(kDiscover, std::to_string(ports_->status())),
              (std::vector<std::string>{"HereIM", "10.1.2.3", "64"}));
    EXPECT_EQ(EndProgram(), 0);
}

}  // namespace
