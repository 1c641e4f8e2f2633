#pragma once
// Logging in and out at the machine, the own password, new accounts of the four account levels, the
// administrators from drive D:, and the login options: login required to print, the administrators'
// automatic logout and its time-out, and the web server's authentication.
#include <filesystem>
#include <string>

#include "frameworklib/ui/zrf_page.h"

class ZRFpanel;

class UI_PAGE_Passwords2 : public ZRFpage {
  public:
    static constexpr int kMenuEntry = 276;
    static constexpr int kAddUser = 285, kAddPowerUser = 286, kAddAdmin = 287, kAddServiceAdmin = 288;
    static constexpr int kLogout = 289, kLogin = 290, kChangePassword = 291, kUser = 292,
                         kUpdatePasswords = 293;
    static constexpr int kLoginToPrint = 294, kHttpAuthentication = 295;
    static constexpr int kAutomaticLogout = 227, kLogoutTimeout = 228;
    static constexpr int kServiceAdminLevel = 5;  // the level that sees "Add ZR Administrator"
    static constexpr int kOptionsLevel = 3;       // the level that sets the automatic logout

    UI_PAGE_Passwords2();
    void BuildControls(ZRFpage* target) override;
    void OnEnter() override;
    void OnUpdate(bool blink) override;
    // The add buttons are left to the main panel (AddAccount).
    bool OnEvent(int id, bool async) override;

    // "Logged as <name> (<level's name>)", empty when nobody is.
    static std::string LoginText(const std::string& name, int level);
    // The replacement administrators file on drive D:.
    static std::filesystem::path DriveAdmins();
    // The main panel's addition of an account for an add button (285 … 288): the name, then the
    // password twice, on the keyboard; a taken name or a differing confirmation is raised as its error.
    // A second press while one runs is ignored. False for another id.
    static bool AddAccount(ZRFpanel& panel, int id);

  private:
    static void ChangePassword(ZRFpanel& panel);
};

const char* PasswordsName();
