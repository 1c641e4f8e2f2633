#pragma once
// The page the main panel shows first. It has no controls yet; the operator pages fill it.
#include "frameworklib/ui/zrf_page.h"

class UI_PAGE_StartupPage : public ZRFpage {
  public:
    UI_PAGE_StartupPage();
};

// The name the start-up page is registered under ("StartupPage").
const char* StartupPageName();
