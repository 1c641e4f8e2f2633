// The access control page (machine-side login, accounts, the web authentication switches) and the
// remote display of the main panel's screen.
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/http/http_request.h"
#include "frameworklib/http/resources/framework_resources.h"
#include "frameworklib/http/resources/resource_text.h"
#include "frameworklib/http/web_files.h"
#include "frameworklib/http/zrf_httpresource.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_rpanel.h"
#include "oslayer/ui/window.h"

namespace {

using web::Html;

// Indexed by access level; level 0 means nobody and has an empty name. kMaxLevel must stay the
// last index.
constexpr const char* kLevelNames[] = {"", "User", "PowerUser", "Admin", "ZR-Admin", "Developer"};
constexpr int kMaxLevel = 5;
constexpr int kMaxCreatedLevel = 3;  // the web page creates users, power users and administrators
constexpr int kToggleLevel = 3;      // as the switches at the panel
constexpr const char* kHttpAuthentication = "ZRF.DisableHTTPAuthentication";
constexpr const char* kXmlAuthentication = "ZRF.DisableXMLauthentication";

// A level outside the table gives the same empty text as level 0, so callers may print the result
// unchecked.
const char* LevelName(int level) {
    return level >= 0 && level <= kMaxLevel ? kLevelNames[level] : "";
}

// The path still holds its query, so a prefix ending in '?' matches only when a query follows.
// Without one the command is not recognised and just the page is shown.
bool PathBegins(const HttpRequest& request, const char* prefix) {
    return std::strncmp(request.path, prefix, std::strlen(prefix)) == 0;
}

// The level of the account that a removal of `name` removes (the first administrator of that name,
// else the first user); -1 when none has it.
int AccountLevel(const AccountStore& accounts, const std::string& name) {
    // The kinds must be tried in the order DeleteAccount uses; otherwise RunCommand would check
    // the level of one account and remove another. Each inner loop ends when GetAccount finds
    // nothing at the index.
    for (const int kind : {kAdminAccounts, kUserAccounts}) {
        std::string found;
        int level = 0;
        for (int index = 0; accounts.GetAccount(kind, index, found, &level); ++index)
            if (found == name) return level;
    }
    return -1;
}

// Each request first carries out the command its path names, if there is one, and then writes the
// whole page from the state that results. The page's buttons, icons and check boxes do nothing but
// navigate to such a command path, so the answer to a click already shows its effect.
class AccessControl : public ZRFhttpresource {
  public:
    int HandleRequest(HttpRequest& request) override {
        // These functions only ask the user and then navigate; the decision whether the command is
        // allowed is made in RunCommand.
        SetScript(
            "function RemoveUser(var1){var msg=\"Are you sure to remove account '\"+var1+\"'?\";if "
            "(confirm(msg)==true) { window.location.href = 'access_remove_user?user='+var1; }}\r\nfunction "
            "AddAccount(type, level){var title='Enter the name of the new '+type+'\\r\\nPassword will be "
            "equal to "
            "the user name.\\r\\nRemember to change password using the machine control panel';var "
            "parm=prompt(title,\"\");if (parm!=null && parm!=\"\") { window.location.href = "
            "'access_create_user?user='+parm+'&level='+level; } }\r\n");
        ZRFapp* app = ZRFapp::Instance;
        // This return and the one for a refused command come before the first Printf, so neither
        // leaves part of a page behind.
        if (!app) return ZRF_HTTP_DECLINED;
        bool creationFailed = false;
        if (const int answer = RunCommand(request, *app, creationFailed); answer != ZRF_HTTP_OK)
            return answer;
        Printf("<body>\r\n");
        Printf("<div id=\"%s\" class=\"container-%s\">\r\n", "root", "fluid");
        // With the web's authentication off, a client that sent no credentials has a level but no name.
        std::string title = "Access control configuration";
        // A PowerUser named bob gets "Access control configuration - Logged as: bob (PowerUser)";
        // level 0 leaves the plain title.
        if (request.level != 0 && request.user[0] != '\0')
            title += " - Logged as: " + Html(request.user) + " (" + LevelName(request.level) + ")";
        else if (request.level != 0)
            title += std::string(" - Not logged in (") + LevelName(request.level) + ")";
        NavBar(title.c_str(), nullptr, "");
        Printf("</form></div></div>\r\n");
        if (request.level != 0) WritePanels(request.level, *app);
        if (creationFailed) Printf("<script>alert('User already exist!');</script>");
        Printf("</div>\r\n</body>\r\n");
        EndHtml();
        return ZRF_HTTP_OK;
    }

  private:
    static int64_t Now() {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    // The command of the path; ZRF_HTTP_OK to go on with the page.
    static int RunCommand(HttpRequest& request, ZRFapp& app, bool& creationFailed) {
        if (PathBegins(request, "/access_remove_user?")) {
            // The account's level is looked up before anything is deleted, so a client removes
            // accounts up to its own level only: level 2 cannot remove an administrator of level
            // 3. An unknown name gives -1, which passes the check, deletes nothing and goes on to
            // the page.
            const std::string user = request.GetString("user", "");
            const int level = AccountLevel(app.accounts, user);
            if (level > request.level) return ZRF_HTTP_AUTH_REQUIRED;
            if (level >= 0) app.accounts.DeleteAccount(user);
        } else if (PathBegins(request, "/access_authenticate?")) {
            // Level 0 is the machine logout; level 2 logs the machine side in under the name
            // "PowerUser". A negative level changes nothing. Since request.level is an int8_t, the
            // check against it also keeps the cast below from cutting the value.
            const int level = request.GetInt("level", 1);
            if (level > request.level) return ZRF_HTTP_AUTH_REQUIRED;
            if (level >= 0) app.accounts.SetLogin(LevelName(level), static_cast<int8_t>(level), true, Now());
        } else if (PathBegins(request, "/access_create_user?")) {
            const std::string user = request.GetString("user", "");
            const int level = request.GetInt("level", 1);
            if (level > request.level) return ZRF_HTTP_AUTH_REQUIRED;
            // A level outside 1 to 3 or an empty name creates nothing and still shows the page.
            // The same text fills all three string arguments, which is how the password comes to
            // equal the user name, as the prompt announces.
            if (level >= 1 && level <= kMaxCreatedLevel && !user.empty())
                creationFailed =
                    app.accounts.AddAccount(kUserAccounts, user, user, user, level) != kAccountAdded;
        } else if (PathBegins(request, "/access_toggle_html_auth")) {
            if (request.level < kToggleLevel) return ZRF_HTTP_AUTH_REQUIRED;
            Toggle(kHttpAuthentication);
        } else if (PathBegins(request, "/access_toggle_xml_auth")) {
            if (request.level < kToggleLevel) return ZRF_HTTP_AUTH_REQUIRED;
            Toggle(kXmlAuthentication);
        }
        return ZRF_HTTP_OK;
    }

    static void Toggle(const char* name) {
        ZRFparm& parm = ZRFparm::Find(name);
        // Any value other than 0 counts as set and becomes 0, so a stored 5 turns into 0 and the
        // next call makes it 1.
        parm.SetValue(parm.Value() == 0 ? 1 : 0, true);
    }

    // The action stands inside a double-quoted attribute, so it may hold single quotes only. A
    // button is greyed out when the client's level is below the bound, for example level 2 with
    // bound 3; that is display only, as RunCommand makes its own check.
    void Button(const char* value, const char* action, int requestLevel, int bound) {
        Printf(
            "<tr><td><input type=\"button\" class=\"form-control btn-default\" value=\"%s\" onclick=\"%s\" "
            "%s></td></tr>\r\n",
            value, action, requestLevel < bound ? "disabled" : "");
    }

    // Called with the level of the web client, at least 1, which decides the buttons and the
    // account lists.
    void WritePanels(int level, ZRFapp& app) {
        Printf("<div class=\"row\">\r\n");
        Printf("<div class=\"col-xs-3\">\r\n");
        Panel("Machine side authentication", nullptr);
        Printf("<table class=\"table\">\r\n");
        // This is the login at the machine, which is separate from the web client's own level.
        const LoginState login = app.accounts.CurrentLogin();
        const std::string who = login.level != 0 ? Html(login.name) + " (" + LevelName(login.level) + ")"
                                                 : std::string("No user logged in");
        Printf("<tr><td class=\"text-center\"><strong>%s</strong></td></tr>", who.c_str());
        Button("Machine logout", "window.location.href='access_authenticate?level=0';", level, 1);
        Button("Authenticate as User", "window.location.href='access_authenticate?level=1';", level, 1);
        Button("Authenticate as PowerUser", "window.location.href='access_authenticate?level=2';", level, 2);
        Button("Authenticate as Administrator", "window.location.href='access_authenticate?level=3';", level,
               3);
        Button("Authenticate as ZR-Administrator", "window.location.href='access_authenticate?level=4';",
               level, 4);
        Printf("</table>\r\n</div>\r\n");
        Panel("Users management", nullptr);
        Printf("<table class=\"table\">\r\n");
        Button("Create User", "AddAccount('user', '1');", level, 1);
        Button("Create PowerUser", "AddAccount('poweruser', '2');", level, 2);
        Button("Create Administrator", "AddAccount('admin', '3');", level, 3);
        Printf("</table>\r\n</div>\r\n");
        Panel("Options", nullptr);
        // A box is ticked while its parameter is not 0, that is, while that authentication is off.
        // A click submits no form: it opens the toggle path, and the new page draws the box from
        // the changed parameter.
        const auto checked = [](const char* name) {
            return ZRFparm::Find(name).Value() != 0 ? "checked" : "";
        };
        Printf(
            "&nbsp;&nbsp;<input type='checkbox' %s name='ZRF.DisableHTMLAuthentication' "
            "onclick=\"window.location.href='access_toggle_html_auth';\">&nbsp; Disable HTTP/HTML "
            "authentication</td><br>\r\n",
            checked(kHttpAuthentication));
        Printf(
            "&nbsp;&nbsp;<input type='checkbox' %s name='ZRF.DisableXMLAuthentication' "
            "onclick=\"window.location.href='access_toggle_xml_auth';\">&nbsp; Disable HTTP/XML "
            "authentication</td><br>\r\n",
            checked(kXmlAuthentication));
        Printf("</div>\r\n");
        Printf("</div>\r\n");
        Printf("<div class=\"col-xs-9\">\r\n");
        // A client sees the accounts of its own level and below: level 3 gets three tables, User
        // to Admin.
        for (int shown = 1; shown <= std::min(level, kMaxLevel); ++shown) WriteAccounts(shown, app.accounts);
        Printf("</div>\r\n");
        Printf("</div>\r\n");
        Printf("</div>\r\n");
    }

    void WriteAccounts(int level, const AccountStore& accounts) {
        Printf(
            "<div class=\"panel panel-default\">\r\n<div class=\"panel-heading\"><span class=\"glyphicon "
            "glyphicon-user\"></span>&nbsp;%s</div>\r\n<table class=\"table table-bordered\">\r\n",
            LevelName(level));
        Printf("<tr>\r\n");
        // Levels 4 and 5 are looked up among the administrator accounts and lower ones among the
        // user accounts, where RunCommand also creates its administrators of level 3.
        const int kind = level >= 4 ? kAdminAccounts : kUserAccounts;
        std::string name;
        int accountLevel = 0, cells = 0;
        for (int index = 0; accounts.GetAccount(kind, index, name, &accountLevel); ++index) {
            if (accountLevel != level) continue;
            // The name in the onclick is a script string inside an HTML attribute. The browser
            // undoes the HTML escaping before it runs the script, so JsString must be applied
            // first and Html around it.
            Printf(
                "<td width=\"20%%\"><span class=\"glyphicon glyphicon-remove-circle\" "
                "onclick=\"RemoveUser('%s')\"></span>&nbsp;%s</td>\r\n",
                Html(web::JsString(name)).c_str(), Html(name).c_str());
            // Five cells of 20% fill a row; seven accounts give a row of five and one of two.
            if (++cells % 5 == 0) Printf("</tr><tr>\r\n");
        }
        Printf("</tr>\r\n");
        Printf("</table>\r\n</div>\r\n");
    }
};

// Without a query it serves the viewer page; with one it takes a mouse event, a frame request or
// both. The input is posted before the frame is captured. The compressor and its buffers are
// created for the first frame and kept for later ones.
class RemoteDisplay : public ZRFhttpresource {
  public:
    static constexpr int kQuality = 40;

    ~RemoteDisplay() override {
        if (compressor_) tjDestroy(compressor_);
    }

    int HandleRequest(HttpRequest& request) override {
        if (!std::strchr(request.path, '?')) {
            SetBody(LoadWebFile("remote.html"));
            EndHtml();
            return ZRF_HTTP_OK;
        }
        const char* mouse = request.GetString("mouse", nullptr);
        if (mouse) {
            // The inner max keeps the upper bound at 0 or more, since std::clamp is undefined when
            // it lies below the lower one. On a screen 800 wide, x=900 becomes 799.
            const int x = std::clamp(request.GetInt("x", 0), 0, std::max(GetScreenWidth() - 1, 0));
            const int y = std::clamp(request.GetInt("y", 0), 0, std::max(GetScreenHeight() - 1, 0));
            // Every value other than "down" counts as a release.
            ZRFpanel::PostRemoteInputToTop(
                std::strcmp(mouse, "down") == 0 ? rpanel::kPress : rpanel::kRelease, x, y);
        }
        // GetString serves as a test for the parameter's presence. When compression fails, no
        // image is set and the request still ends with ZRF_HTTP_OK.
        if (request.GetString("frame", nullptr) && Compress()) {
            SetBody(image_.data(), imageLength_);
        }
        EndHtml();
        return ZRF_HTTP_OK;
    }

  private:
    // The screen as the panel shows it, into the JPEG buffer; false when it could not be compressed.
    bool Compress() {
        // The frame size is fixed here, from the screen at the first frame. If tjInitCompress
        // fails, compressor_ stays null and the next frame request tries again.
        if (!compressor_) {
            width_ = std::max(GetScreenWidth(), 1);
            height_ = std::max(GetScreenHeight(), 1);
            compressor_ = tjInitCompress();
            if (!compressor_) return false;
            pixels_.assign(size_t(width_) * size_t(height_) * 4, 0);
            // TJFLAG_NOREALLOC forbids the library to enlarge the buffer, so it must hold the
            // worst case that tjBufSize gives for this size and subsampling. Changing TJSAMP_444
            // means changing it in both places.
            image_.assign(std::max<size_t>(pixels_.size(), tjBufSize(width_, height_, TJSAMP_444)), 0);
        }
        CopyScreen();
        unsigned char* out = image_.data();
        unsigned long length = image_.size();
        if (tjCompress2(compressor_, pixels_.data(), width_, width_ * 4, height_, TJPF_BGRX, &out, &length,
                        TJSAMP_444, kQuality, TJFLAG_FASTDCT | TJFLAG_NOREALLOC) != 0)
            return false;
        // image_ keeps its full capacity for the next frame; only the first imageLength_ bytes are
        // the JPEG.
        imageLength_ = length;
        return true;
    }

    void CopyScreen() {
        ZRFpanel* panel = ZRFpanel::Main();
        os::ui::Window* window = panel ? panel->PlatformWindow() : nullptr;
        // Without a window the pixels stay as they were: the previous frame, or zeros if none was
        // copied yet.
        if (!window) return;
        const os::Surface screen = window->display().snapshot();
        // Only the area common to buffer and screen is copied, which keeps both sides in bounds if
        // the screen size has changed. With a buffer 800 wide and a screen 1024 wide, each row
        // copies 800 pixels, or 3200 bytes.
        const int w = std::min(width_, screen.width()), h = std::min(height_, screen.height());
        const size_t pitch = size_t(width_) * 4;
        for (int row = 0; row < h; ++row)
            std::memcpy(pixels_.data() + size_t(row) * pitch, screen.row(row), size_t(w) * 4);
    }

    tjhandle compressor_ = nullptr;
    int width_ = 0, height_ = 0;
    std::vector<uint8_t> pixels_, image_;
    size_t imageLength_ = 0;
};

}  // namespace

// Both classes live in the unnamed namespace, so other files reach them only through these two
// functions and the base class.
ZRFhttpresource& AccessControlResource() {
    return web::Instance<AccessControl>();
}
ZRFhttpresource& RemoteDisplayResource() {
    return web::Instance<RemoteDisplay>();
}
