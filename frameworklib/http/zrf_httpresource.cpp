#include "frameworklib/http/zrf_httpresource.h"

#include <algorithm>
#include <array>

namespace {

struct ResourceLists {
    std::mutex mutex;
    std::array<std::vector<ZRFhttpresource*>, 2> lists;
};

// Built on first use: resources with static storage register from any place of the start.
ResourceLists& Lists() {
    static ResourceLists lists;
    return lists;
}

}  // namespace

ZRFhttpresource::~ZRFhttpresource() {
    if (list_ < 0) return;
    ResourceLists& all = Lists();
    std::lock_guard lock(all.mutex);
    auto& list = all.lists[static_cast<size_t>(list_)];
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void ZRFhttpresource::Register(const char* patterns, int level, int list) {
    ResourceLists& all = Lists();
    std::lock_guard lock(all.mutex);
    if (list_ >= 0) return;  // registered already
    patterns_ = patterns ? patterns : "";
    level_ = level;
    list_ = list == 0 ? 0 : 1;
    all.lists[static_cast<size_t>(list_)].push_back(this);
}

std::vector<ZRFhttpresource*> ZRFhttpresource::Resources(int list) {
    ResourceLists& all = Lists();
    std::lock_guard lock(all.mutex);
    return all.lists[list == 0 ? 0 : 1];
}
