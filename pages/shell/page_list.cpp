#include "pages/shell/page_list.h"

#include "pages/operation/feed_washer_pages.h"
#include "pages/operation/head_gap_keyboard.h"
#include "pages/operation/mode_pages.h"
#include "pages/operation/standby_page.h"
#include "pages/operation/startup_page.h"
#include "pages/operation/status_bar.h"
#include "pages/operation/test_print_page.h"

namespace {

constexpr std::string_view kClassPrefix = "UI_PAGE_";

// Each page is one object for the life of the process.
template <class Page>
void Construct() {
    static Page page;
}

constexpr PageRow kPages[] = {
    {55, "UI_PAGE_FeedCompAndWasher", Construct<UI_PAGE_FeedCompAndWasher>, false},
    {56, "UI_PAGE_HeadGap_Keyboard", Construct<UI_PAGE_HeadGap_Keyboard>, false},
    {57, "UI_PAGE_LocalModePage", Construct<UI_PAGE_LocalModePage>, true},
    {58, "UI_PAGE_RemoteModePage", Construct<UI_PAGE_RemoteModePage>, true},
    {59, "UI_PAGE_Standby", Construct<UI_PAGE_Standby>, true},
    {60, "UI_PAGE_StartupPage", Construct<UI_PAGE_StartupPage>, true},
    {61, "UI_PAGE_StatusAndControls", Construct<UI_PAGE_StatusAndControls>, false},
    {62, "UI_PAGE_TestPrintPage", Construct<UI_PAGE_TestPrintPage>, true},
    {63, "UI_PAGE_WasherOptions", Construct<UI_PAGE_WasherOptions>, false},
};

}  // namespace

std::span<const PageRow> PageRows() {
    return kPages;
}

std::string_view RegisteredName(const PageRow& row) {
    std::string_view name = row.className;
    if (name.starts_with(kClassPrefix)) name.remove_prefix(kClassPrefix.size());
    return name;
}

void RegisterPages(GlobalObjectRegistry& registry) {
    for (const PageRow& page : kPages) registry.Register(page.row, page.className, page.construct);
}
