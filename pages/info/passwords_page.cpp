/*
 * Shows who is logged in and offers the steps that fit that login: logging in and out, changing
 * the password, adding accounts, taking over an admins file from drive D: and switching the login
 * options. BuildControls decides from the login which buttons exist, OnEnter and OnUpdate which
 * are enabled or visible, so the page has to be built again after the login changes. OnEvent
 * handles the single presses, while accounts are added through AddAccount, one at a time, with the
 * entries made on the panel's keyboard.
 */
#include "pages/info/passwords_page.h"

#include <array>
#include <atomic>

#include "frameworklib/app/accounts.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_widget.h"
#include "oslayer/fs/paths.h"
#include "pages/kit/controls.h"
#include "printer/printer.h"

namespace {

using Page = UI_PAGE_Passwords2;

constexpr const char* kName = "Passwords2";
constexpr const char* kHttpAuthenticationParameter = "ZRF.DisableHTTPAuthentication";

constexpr int32_t kButton = kKindButton | UI_CENTER;
// Indexed by the login level, 1 to 5; entry 0 only keeps the index equal to the level, as
// LoginText returns before using it.
constexpr std::array<const char*, 6> kLevelNames = {
    "", "<Authorized user>", "<Advanced user>", "<Administrator>", "ZR-Admin", "Developer"};

constexpr PageElement kUserRow =
    kit::Row(Page::kUser, "ID_USER", kKindPlain | UI_FONT_BIG | UI_LEFT, {2, 0, 5, 1}, nullptr, "");
constexpr PageElement kLoginRow =
    kit::Row(Page::kLogin, "ID_LOGIN", kButton, {2, 1.25, 2, 0.75}, nullptr, "<Login>");
constexpr PageElement kLoggedInRows[] = {
    kit::Row(Page::kLogout, "ID_LOGOUT", kButton, {4, 1.25, 2, 0.75}, nullptr, "<Logout>"),
    kit::Row(Page::kChangePassword, "ID_CHANGEPASSWORD", kButton, {2.5, 2, 3.5, 0.75}, nullptr,
             "<Change password>"),
};
// Sits in the same place as the change-password button; BuildControls adds one or the other, by
// whether somebody is logged in.
constexpr PageElement kUpdateRow = kit::Row(Page::kUpdatePasswords, "ID_UPDATEPASSWORDS", kButton,
                                            {2.5, 2, 3.5, 0.75}, nullptr, "<Update passwords>");
constexpr PageElement kAddRows[] = {
    kit::Row(Page::kAddUser, "ID_ADDUSER", kButton | kit::AccessLevel(1), {2.5, 2.75, 3.5, 0.75}, nullptr,
             "<Add authorized user>"),
    kit::Row(Page::kAddPowerUser, "ID_ADDPOWERUSER", kButton | kit::AccessLevel(2), {2.5, 3.5, 3.5, 0.75},
             nullptr, "<Add advanced user>"),
    kit::Row(Page::kAddAdmin, "ID_ADDADMIN", kButton | kit::AccessLevel(3), {2.5, 4.25, 3.5, 0.75}, nullptr,
             "<Add administrator>"),
};
constexpr PageElement kAddServiceAdminRow =
    kit::Row(Page::kAddServiceAdmin, "ID_ADDZRADMIN", kButton | kit::AccessLevel(3), {2.5, 5, 3.5, 0.75},
             nullptr, "Add ZR Administrator");
constexpr PageElement kOptionRows[] = {
    kit::Row(Page::kLoginToPrint, "ID_LOGIN_REQUIRED_TO_PRINT", kButton | kit::kGreen | kit::AccessLevel(3),
             {2, 5.75, 2, 0.75}, nullptr, "<Login required to\n start printjobs>"),
    kit::Row(Page::kAutomaticLogout, "ID_AUTOMATIC_LOGOUT", kButton | kit::kRed | kit::AccessLevel(3),
             {4, 5.75, 2, 0.75}, nullptr, "<Administrator\n auto logout>"),
    kit::Row(Page::kLogoutTimeout, "ID_AUTOMATIC_LOGOUT_TIMEOUT",
             kKindInput | UI_LEFT | UI_SMALL | UI_ALTERNATE_SKIN | kit::AccessLevel(3), {6, 5.9, 1, 0.5},
             nullptr, "<Timeout (min)>"),
    kit::Row(Page::kHttpAuthentication, "ID_DISABLE_HTTP_AUTHENTICATION",
             kButton | kit::kRed | kit::AccessLevel(3), {2.5, 6.5, 3.5, 0.75}, nullptr,
             "<Disable HTTP authentication>"),
};

printer::Login CurrentLogin() {
    const printer::Printer* p = printer::Current();
    return p != nullptr ? p->CurrentLogin() : printer::Login{};
}

// One entry on the keyboard into a scratch text; false when the operator cancelled.
bool Enter(ZRFpanel& panel, const char* prompt, bool masked, std::string& out) {
    // The text is typed into a nameless parameter that lives only for this call, and out is left
    // as it was on a cancel.
    ZRFparm entry("", "", 0, "%s", nullptr);
    if (!panel.EditParameter(prompt, &entry, masked)) return false;
    out = entry.GetText();
    return true;
}

// Set while an account is being added: a second press is ignored.
std::atomic<bool> adding{false};

void AddAccountSteps(ZRFpanel& panel, printer::Printer& printer, int id) {
    std::string name, password, confirm;
    if (!Enter(panel, "Enter user name", false, name)) return;
    if (printer.AccountExists(name)) {
        printer.RaiseError(kAccountNameTaken);
        return;
    }
    if (!Enter(panel, "Enter password", true, password) || !Enter(panel, "Confirm password", true, confirm))
        return;
    // The level follows from the button: kAddUser gives 1, the id after it 2, and so on. The ids
    // of the add buttons must therefore stay consecutive and in the order of the levels.
    const int level = id - (Page::kAddUser - 1);
    const int result = printer.AddAccount(id == Page::kAddServiceAdmin, name, password, confirm, level);
    if (result != kAccountAdded) printer.RaiseError(result);
}

}  // namespace

UI_PAGE_Passwords2::UI_PAGE_Passwords2() {
    Register(this, kName);
}

std::string UI_PAGE_Passwords2::LoginText(const std::string& name, int level) {
    // Levels outside 1 to 5 give an empty text, which clears the line when nobody is logged in;
    // the name "lab" at level 5 gives "Logged as lab (Developer)".
    if (level <= 0 || level >= static_cast<int>(kLevelNames.size())) return "";
    return "Logged as " + name + " (" + kLevelNames[static_cast<size_t>(level)] + ")";
}

std::filesystem::path UI_PAGE_Passwords2::DriveAdmins() {
    return os::mapDrivePath("d:") / "admins.dat";
}

void UI_PAGE_Passwords2::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    into.AddSubPage("MenuSettings", kMenuEntry);
    const printer::Login login = CurrentLogin();
    kit::AddRow(into, kUserRow);
    kit::AddRow(into, kLoginRow);
    if (login.level > 0)
        kit::AddRows(into, kLoggedInRows);
    else
        kit::AddRow(into, kUpdateRow);
    kit::AddRows(into, kAddRows);
    if (login.level >= kServiceAdminLevel) kit::AddRow(into, kAddServiceAdminRow);
    kit::AddRows(into, kOptionRows);
}

void UI_PAGE_Passwords2::OnEnter() {
    const printer::Login login = CurrentLogin();
    const bool loggedIn = login.level > 0;
    GetWidget(kUser)->SetTextString(LoginText(login.name, login.level));
    // The parameter disables authentication, so the button is on, value 1, while authentication is
    // off.
    GetWidget(kHttpAuthentication)->SetValue(ZRFparm::Find(kHttpAuthenticationParameter).IsZero() ? 0 : 1);
    GetWidget(kLogout)->SetEnabled(loggedIn);
    // ChangePassword tests the same two conditions again, since the login may have changed after
    // the page was entered.
    GetWidget(kChangePassword)->SetEnabled(loggedIn && !login.remote);
    for (const int id : {kAddUser, kAddPowerUser, kAddAdmin, kAddServiceAdmin})
        GetWidget(id)->SetEnabled(!login.remote);
}

void UI_PAGE_Passwords2::OnUpdate(bool /*blink*/) {
    const printer::Printer* p = printer::Current();
    if (p == nullptr) return;
    const printer::Login login = p->CurrentLogin();
    // Looked at on each update, so the button can appear when a drive with a newer admins file is
    // plugged in while the page is open.
    GetWidget(kUpdatePasswords)->SetVisible(login.level == 0 && p->IsNewerAdminsFile(DriveAdmins()));
    const bool options = login.level >= kOptionsLevel;
    GetWidget(kAutomaticLogout)->SetEnabled(options);
    GetWidget(kLogoutTimeout)->SetEnabled(options);
}

bool UI_PAGE_Passwords2::OnEvent(int id, bool async) {
    ZRFpanel* panel = ZRFpanel::Main();
    printer::Printer* p = printer::Current();
    switch (id) {
        case kLogout:
        case kLogin:
            if (panel != nullptr) panel->Login(id == kLogin);
            return true;
        case kChangePassword:
            if (panel != nullptr) ChangePassword(*panel);
            return true;
        case kUpdatePasswords:
            // Judged again: the file may have changed since the button was shown.
            if (p != nullptr && CurrentLogin().level == 0) p->ReplaceAdmins(DriveAdmins());
            kit::ShowPage(nullptr);
            return true;
        case kHttpAuthentication: {
            ZRFparm& disabled = ZRFparm::Find(kHttpAuthenticationParameter);
            disabled.SetValue(disabled.IsZero() ? 1 : 0, true);
            kit::ShowPage(nullptr);
            return true;
        }
        default:
            return ZRFpage::OnEvent(id, async);
    }
}

void UI_PAGE_Passwords2::ChangePassword(ZRFpanel& panel) {
    printer::Printer* p = printer::Current();
    if (p == nullptr) return;
    // The login is taken once, before the keyboard opens: the new password goes to the account
    // that was logged in at the press, and only after both entries were made and agree.
    const printer::Login login = p->CurrentLogin();
    if (login.level <= 0 || login.remote) return;
    std::string password, confirm;
    if (!Enter(panel, "<Enter password>", true, password) ||
        !Enter(panel, "<Confirm password>", true, confirm))
        return;
    if (password != confirm) {
        p->RaiseError(kAccountPasswordMismatch);
        return;
    }
    p->SetPassword(login.name, password);
}

bool UI_PAGE_Passwords2::AddAccount(ZRFpanel& panel, int id) {
    // False tells the caller that id is no add button; a press that is ignored, or made without a
    // printer, still counts as handled.
    if (id < kAddUser || id > kAddServiceAdmin) return false;
    printer::Printer* p = printer::Current();
    // exchange sets the flag and returns its old value, so only the first of two presses goes on.
    // The printer is tested first: the other way round, a missing printer would leave the flag set
    // with no Done to clear it.
    if (p == nullptr || adding.exchange(true)) return true;
    // Clears the flag on every way out, a cancelled entry included. It must come after the test
    // above, or an ignored second press would clear the flag of the one still running.
    struct Done {
        ~Done() { adding = false; }
    } done;
    AddAccountSteps(panel, *p, id);
    return true;
}

const char* PasswordsName() {
    return kName;
}
