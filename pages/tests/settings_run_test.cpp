// The settings pages in the program: an account added on the accounts page logs in at the panel and, by
// the same name and password, over the web server's basic authentication (curl as the client).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "frameworklib/app/accounts.h"
#include "frameworklib/http/http_request.h"
#include "frameworklib/http/zrf_http.h"
#include "frameworklib/http/zrf_httpresource.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/tests/work_folder.h"
#include "machine/model/model_sets.h"
#include "oslayer/process/spawn.h"
#include "oslayer/time/clock.h"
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
        PageProbe probe;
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

}  // namespace
