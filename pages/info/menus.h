#pragma once
// The three side menus of the information, parameters and settings pages. A menu is never shown by
// itself: a page that belongs to it includes it (ZRFpage::AddSubPage with its own menu id), and the
// menu's buttons are built into that page, the including page's own entry lit. A press on a menu button
// goes to the main panel, which shows the entry's page.
#include "frameworklib/ui/zrf_page.h"

// The information menu: printed jobs (unless the job list is switched off), the environment history
// (while the room readings are valid), firmware, installed heads, and back to the local page.
class UI_PAGE_MenuInfo : public ZRFpage {
  public:
    UI_PAGE_MenuInfo();
    void BuildControls(ZRFpage* target) override;
};

// The parameters menu: the service pages, the heads voltages on the models that set them, and back.
class UI_PAGE_MenuParms : public ZRFpage {
  public:
    UI_PAGE_MenuParms();
    void BuildControls(ZRFpage* target) override;
};

// The settings menu: general settings, ink set, passwords, system settings, and back.
class UI_PAGE_MenuSettings : public ZRFpage {
  public:
    UI_PAGE_MenuSettings();
    void BuildControls(ZRFpage* target) override;
};
