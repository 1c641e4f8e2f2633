/*
 * Keeps one process-wide list of non-owning pointers to shared variables behind a mutex: SetShared
 * appends, the destructor removes, and the two lookups read it.
 */
#include "frameworklib/net/zrf_shvar.h"

#include <algorithm>
#include <mutex>

namespace {

struct VariableList {
    std::mutex mutex;
    std::vector<ZRFshvar*> entries;
};

VariableList& variableList() {
    static VariableList* list = new VariableList;  // lives as long as the shared variables
    return *list;
}

}  // namespace

ZRFshvar::~ZRFshvar() {
    auto& list = variableList();
    std::lock_guard lock(list.mutex);
    // Erases every match, since each SetShared(true) call appends another entry; a variable never
    // shared matches none.
    std::erase(list.entries, this);
}

void ZRFshvar::SetShared(bool share) {
    shared = share;
    if (!share) return;
    auto& list = variableList();
    std::lock_guard lock(list.mutex);
    list.entries.push_back(this);
}

std::vector<ZRFshvar*> SharedVariables() {
    auto& list = variableList();
    std::lock_guard lock(list.mutex);
    // Copied under the lock, so the caller walks its own snapshot while others append or erase.
    return list.entries;
}

ZRFshvar* FindSharedVariable(const char* name) {
    auto& list = variableList();
    std::lock_guard lock(list.mutex);
    for (ZRFshvar* v : list.entries) {
        if (std::strcmp(v->name, name) == 0) return v;
    }
    return nullptr;
}
