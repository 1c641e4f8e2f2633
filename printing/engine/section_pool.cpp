/*
 * Recycles shared sections by head and bank. Take searches the kept list for an exact size and
 * renames what it finds, creating a section only when none will do; Give puts one back, and Keep
 * weeds out other sizes. The map is touched only under the mutex, while renaming and creating run
 * outside it.
 */
#include "printing/engine/section_pool.h"

#include <algorithm>

namespace printjob {

// The section leaves the list under the lock, so two workers cannot be handed the same one.
std::unique_ptr<os::SharedSection> SectionPool::TakeKept(Key key, size_t size) {
    std::lock_guard lock(mutex_);
    const auto it = kept_.find(key);
    if (it == kept_.end()) return nullptr;
    auto& list = it->second;
    const auto match =
        std::find_if(list.begin(), list.end(), [size](const auto& s) { return s->View().size() == size; });
    if (match == list.end()) return nullptr;
    auto section = std::move(*match);
    list.erase(match);
    return section;
}

std::unique_ptr<os::SharedSection> SectionPool::Take(int head, int bank, const std::string& name, size_t size,
                                                     os::SharedSection::Failure& failure) {
    // A kept section whose name another section took over cannot serve again: it goes, the next is tried.
    while (auto section = TakeKept({head, bank}, size))
        if (section->Rename(name)) return section;
    return os::SharedSection::Create(name, size, failure);
}

void SectionPool::Give(int head, int bank, std::unique_ptr<os::SharedSection> section) {
    if (!section) return;
    std::lock_guard lock(mutex_);
    kept_[{head, bank}].push_back(std::move(section));
}

void SectionPool::Keep(size_t size) {
    std::vector<std::unique_ptr<os::SharedSection>> going;
    {
        std::lock_guard lock(mutex_);
        for (auto& [key, list] : kept_) {
            const auto other = std::stable_partition(list.begin(), list.end(), [size](const auto& s) {
                // Size 0 matches no section, so the whole list moves to `going`.
                return size != 0 && s->View().size() == size;
            });
            std::move(other, list.end(), std::back_inserter(going));
            // An emptied list stays in the map under its key and adds nothing to Kept().
            list.erase(other, list.end());
        }
    }
    // The sections are unmapped and unlinked outside the lock.
}

size_t SectionPool::Kept() const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& [key, list] : kept_) n += list.size();
    return n;
}

}  // namespace printjob
