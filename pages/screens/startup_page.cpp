#include "pages/screens/startup_page.h"

#include "frameworklib/app/global_objects.h"

namespace {

constexpr const char* kName = "StartupPage";

const GlobalObject startupPage(60, "UI_PAGE_StartupPage", [] { static UI_PAGE_StartupPage page; });

}  // namespace

UI_PAGE_StartupPage::UI_PAGE_StartupPage() {
    Register(this, kName);
}

const char* StartupPageName() {
    return kName;
}
