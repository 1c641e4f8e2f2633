#pragma once
// The operator pages in the order the program constructs them, one row each. A page registers itself
// under its class name without "UI_PAGE_" when it is constructed. A new page adds its row here, at its
// place in the order (rows 40 to 80 are the pages').
#include <span>
#include <string_view>

#include "frameworklib/app/global_objects.h"

struct PageRow {
    int row;
    const char* className;  // "UI_PAGE_" and the name the page registers under
    GlobalConstructor construct;
    // The page can be shown by itself; false for pages shown only inside another page or a keyboard.
    bool shownAlone;
};

std::span<const PageRow> PageRows();
// The name a row's page registers under.
std::string_view RegisteredName(const PageRow& row);
// Adds the page rows to a registry.
void RegisterPages(GlobalObjectRegistry& registry);
