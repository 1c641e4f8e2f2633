#pragma once
// The page table of the UI framework as far as the registration of the pages goes: every page
// constructor enters its page under its name (the class name without "UI_PAGE_"). Showing, drawing and
// the page slots come with the UI framework.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ZRFpage {
  public:
    ZRFpage() = default;
    virtual ~ZRFpage() = default;
    ZRFpage(const ZRFpage&) = delete;
    ZRFpage& operator=(const ZRFpage&) = delete;

    // A widget event of the shown page or one of its sub pages (async: on the window's executor
    // thread); true when the page handled it.
    virtual bool OnEvent(int /*id*/, bool /*async*/) { return false; }

    // Appends `page` to the page table under a copy of `name`.
    static void Register(ZRFpage* page, const char* name);
    // The first page registered under `name`; null when none is.
    static ZRFpage* Find(std::string_view name);
    // The table in the order of registration.
    static std::vector<std::pair<std::string, ZRFpage*>> Table();
};
