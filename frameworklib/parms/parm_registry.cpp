#include "frameworklib/parms/parm_registry.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "oslayer/time/clock.h"

namespace {

// A clock other than the system one may be moved forward without notice (a test clock), so a wait
// against it re-reads it often instead of sleeping until its deadline in real time.
constexpr std::chrono::milliseconds kForeignClockRecheck{2};

bool isSystemClock(const os::Clock& clock) {
    return dynamic_cast<const os::SystemClock*>(&clock) != nullptr;
}

}  // namespace

ParmRegistry& ParmRegistry::instance() {
    static ParmRegistry* registry = new ParmRegistry;  // never destroyed: see the header
    return *registry;
}

std::string_view ParmRegistry::groupOf(std::string_view name) {
    const size_t dot = name.find('.');
    if (dot != std::string_view::npos) name = name.substr(0, dot);
    return name.substr(0, std::min(name.size(), kMaxGroupLength));
}

void ParmRegistry::growIdTable(int32_t id) {
    const IdTable* old = ids_.load(std::memory_order_relaxed);
    auto table = std::make_unique<IdTable>();
    table->size = id + kIdTableSlack;
    table->slots = std::make_unique<std::atomic<ZRFparm*>[]>(static_cast<size_t>(table->size) + 1);
    if (old) {
        for (int32_t i = 0; i <= old->size; ++i)
            table->slots[i].store(old->slots[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    ids_.store(table.get(), std::memory_order_release);
    idTables_.push_back(std::move(table));
}

void ParmRegistry::clearIdSlot(ZRFparm& parm) {
    IdTable* table = ids_.load(std::memory_order_relaxed);
    if (parm.tableId_ <= 0 || !table || parm.tableId_ > table->size) return;
    ZRFparm* expected = &parm;
    table->slots[parm.tableId_].compare_exchange_strong(expected, nullptr);
    parm.tableId_ = 0;
}

void ParmRegistry::add(ZRFparm& parm) {
    std::lock_guard lock(mutex_);
    if (parm.id > ZRFparm::kMaxId) throw std::logic_error("Parameter ID out of bound");
    // Refused before anything is entered: a constructor that throws leaves no object behind, and the
    // store must not keep a pointer to it.
    if (parm.name[0] != '\0' && tables())
        throw std::logic_error("Cannot create new named parms after 'Load()'");
    clearIdSlot(parm);  // registered again (redefined): it leaves its former place
    if (!parm.inStore_) {
        created_.push_back(&parm);
        parm.inStore_ = true;
    }
    if (parm.id > 0) {
        const IdTable* table = ids_.load(std::memory_order_relaxed);
        if (!table || parm.id > table->size) growIdTable(parm.id);
        ids_.load(std::memory_order_relaxed)->slots[parm.id].store(&parm, std::memory_order_release);
        parm.tableId_ = parm.id;
    }
}

void ParmRegistry::remove(ZRFparm& parm) noexcept {
    if (!parm.inStore_) return;
    std::lock_guard saving(saveMutex);
    std::lock_guard lock(mutex_);
    clearIdSlot(parm);
    // A catalogue's parameters go in the reverse order of their creation: looked for from the back,
    // each is found at once instead of after all the others.
    if (const auto it = std::find(created_.rbegin(), created_.rend(), &parm); it != created_.rend())
        created_.erase(std::next(it).base());
    parm.inStore_ = false;
    if (ParmTables* t = tables()) clearTableEntry(*t, parm);
}

// The name table holds each parameter once, under the name it had when the table was built. It keeps
// that name (a named definition after the table exists is refused) unless it was defined again without
// one: then only a look through the whole table finds it.
void ParmRegistry::clearTableEntry(ParmTables& t, ZRFparm& parm) {
    ParmTables::Entry* const begin = t.entries.get();
    ParmTables::Entry* const end = begin + t.size;
    const std::string_view name = parm.name;
    auto* entry = std::lower_bound(begin, end, name, [](const ParmTables::Entry& e, std::string_view n) {
        return std::string_view(e.name) < n;
    });
    const auto clear = [&parm](ParmTables::Entry& e) {
        ZRFparm* expected = &parm;
        return e.parm.compare_exchange_strong(expected, nullptr);
    };
    for (; entry != end && entry->name == name; ++entry)
        if (clear(*entry)) return;
    for (entry = begin; entry != end; ++entry)
        if (clear(*entry)) return;
}

ZRFparm* ParmRegistry::findId(int32_t id) const noexcept {
    const IdTable* table = ids_.load(std::memory_order_acquire);
    if (!table || id <= 0 || id > table->size) return nullptr;
    return table->slots[id].load(std::memory_order_acquire);
}

int32_t ParmRegistry::idTableSize() const noexcept {
    const IdTable* table = ids_.load(std::memory_order_acquire);
    return table ? table->size : 0;
}

ZRFparm* ParmRegistry::findName(std::string_view name) const noexcept {
    const ParmTables* t = tables();
    if (!t) return nullptr;
    size_t lo = 0, hi = t->size;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const int c = std::string_view(t->entries[mid].name).compare(name);
        if (c == 0) return t->entries[mid].parm.load(std::memory_order_acquire);
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

ParmTables& ParmRegistry::buildTables() {
    std::lock_guard lock(mutex_);
    if (ParmTables* t = tables()) return *t;

    // The parameters of the ID table first, then the others in creation order (those without ID and
    // those whose ID was taken over by a later parameter); each named one once.
    std::vector<ZRFparm*> named;
    const IdTable* ids = ids_.load(std::memory_order_relaxed);
    for (int32_t i = 1; ids && i <= ids->size; ++i) {
        ZRFparm* p = ids->slots[i].load(std::memory_order_relaxed);
        if (p && p->name[0] != '\0') named.push_back(p);
    }
    for (ZRFparm* p : created_) {
        if (p->name[0] != '\0' && !(p->tableId_ > 0 && findId(p->tableId_) == p)) named.push_back(p);
    }
    std::stable_sort(named.begin(), named.end(),
                     [](const ZRFparm* a, const ZRFparm* b) { return std::strcmp(a->name, b->name) < 0; });

    auto t = std::make_unique<ParmTables>();
    t->size = named.size();
    t->entries = std::make_unique<ParmTables::Entry[]>(t->size);
    for (size_t i = 0; i < named.size(); ++i) {
        ZRFparm* p = named[i];
        t->entries[i].name = p->name;
        t->entries[i].parm.store(p, std::memory_order_relaxed);
        const std::string_view group = groupOf(p->name);
        auto it =
            std::find_if(t->groups.begin(), t->groups.end(), [&](const auto& g) { return g->name == group; });
        if (it == t->groups.end()) {
            auto g = std::make_unique<ParmGroup>();
            g->name = group;
            g->fileName = g->name + ".par";
            t->groups.push_back(std::move(g));
            it = t->groups.end() - 1;
        }
        (*it)->members.push_back(i);
        p->group = static_cast<int32_t>(it - t->groups.begin());
    }
    tables_.store(t.get(), std::memory_order_release);
    oldTables_.push_back(std::move(t));
    return *tables();
}

void ParmRegistry::signalSave() {
    {
        std::lock_guard lock(waitMutex_);
        savePending_ = true;
    }
    waitCv_.notify_all();
}

bool ParmRegistry::savePending() const {
    std::lock_guard lock(waitMutex_);
    return savePending_;
}

ParmRegistry::Wake ParmRegistry::waitSave(os::Clock& clock, std::chrono::steady_clock::time_point deadline,
                                          bool takeSignal) {
    std::unique_lock lock(waitMutex_);
    const bool foreignClock = !isSystemClock(clock);
    for (;;) {
        if (stop_) return Wake::kStopped;
        if (takeSignal && savePending_) {
            savePending_ = false;
            return Wake::kSignalled;
        }
        const auto now = clock.now();
        if (now >= deadline) return Wake::kTimedOut;
        auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
        if (foreignClock) remaining = std::min<std::chrono::nanoseconds>(remaining, kForeignClockRecheck);
        waitCv_.wait_for(lock, remaining);
    }
}

void ParmRegistry::requestStop() {
    {
        std::lock_guard lock(waitMutex_);
        stop_ = true;
    }
    waitCv_.notify_all();
}

void ParmRegistry::clearStop() {
    std::lock_guard lock(waitMutex_);
    stop_ = false;
    savePending_ = false;
}

void ParmRegistry::reset() {
    std::lock_guard saving(saveMutex);
    std::lock_guard lock(mutex_);
    for (ZRFparm* p : created_) {
        p->inStore_ = false;
        p->tableId_ = 0;
        p->group = -1;
    }
    created_.clear();
    // Readers may still hold the old tables: keep them, publish empty ones.
    ids_.store(nullptr, std::memory_order_release);
    tables_.store(nullptr, std::memory_order_release);
    loading.store(false);
}
