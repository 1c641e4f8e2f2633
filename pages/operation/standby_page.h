#pragma once
// The standby picture: one picture over the whole panel until the operator touches it; then the local
// page, which goes on to the remote page when the printer is in remote mode.
#include "frameworklib/ui/zrf_page.h"

class UI_PAGE_Standby : public ZRFpage {
  public:
    static constexpr int kPicture = 23;  // the picture's id, also the event that shows the page

    UI_PAGE_Standby();
    void BuildControls(ZRFpage* target) override;
    bool OnEvent(int id, bool async) override;
};

// The name the standby page is registered under ("Standby").
const char* StandbyPageName();
