#include "frameworklib/ui/zrf_page.h"

#include <mutex>

namespace {

struct PageTable {
    std::mutex mutex;
    std::vector<std::pair<std::string, ZRFpage*>> pages;
};

// Built on first use: pages with static storage register from any place of the start.
PageTable& Pages() {
    static PageTable table;
    return table;
}

}  // namespace

void ZRFpage::Register(ZRFpage* page, const char* name) {
    PageTable& table = Pages();
    std::lock_guard lock(table.mutex);
    table.pages.emplace_back(name ? name : "", page);
}

ZRFpage* ZRFpage::Find(std::string_view name) {
    PageTable& table = Pages();
    std::lock_guard lock(table.mutex);
    for (const auto& [pageName, page] : table.pages)
        if (pageName == name) return page;
    return nullptr;
}

std::vector<std::pair<std::string, ZRFpage*>> ZRFpage::Table() {
    PageTable& table = Pages();
    std::lock_guard lock(table.mutex);
    return table.pages;
}
