/*
 * Collects construction functions under row numbers and later runs them in ascending row order.
 * Registering only queues an entry; ConstructAll takes the queue, sorts it, runs it and records
 * each finished row. ConstructGlobalObjects adds the framework's rows to those that registrars
 * queued earlier, then starts the run.
 */
#include "frameworklib/app/global_objects.h"

#include <algorithm>
#include <array>

#include "frameworklib/http/resources/framework_resources.h"
#include "frameworklib/parms/parm_registry.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/hud_monitors.h"

namespace {

// One initialiser per resource row: the object lives until the process ends.
template <size_t Index>
void ConstructResourceRow() {
    ConstructFrameworkResource(FrameworkResourceRows()[Index]);
}

// GlobalConstructor takes no argument, so the row index is baked into a separate function for each
// resource.
template <size_t... Index>
void RegisterFrameworkResources(GlobalObjectRegistry& registry, std::index_sequence<Index...>) {
    (registry.Register(FrameworkResourceRows()[Index].row, FrameworkResourceRows()[Index].className,
                       ConstructResourceRow<Index>),
     ...);
}

// Rows 84 to 89: the monitor objects, made by the automation library's hooks when it is linked.
template <size_t Row>
void ConstructMonitors() {
    // An empty hook is skipped, yet its row still appears in Constructed.
    if (auto construct = HudMonitors().construct[Row]) construct();
}

}  // namespace

void GlobalObjectRegistry::Register(int row, const char* name, GlobalConstructor construct) {
    std::lock_guard lock(mutex_);
    pending_.push_back({{row, name ? name : ""}, construct});
}

// The queue is swapped out and the lock released before anything runs, because an initialiser that
// calls Register would otherwise deadlock on mutex_. Rows registered during the run wait for
// another ConstructAll.
void GlobalObjectRegistry::ConstructAll() {
    std::vector<Initializer> todo;
    {
        std::lock_guard lock(mutex_);
        todo.swap(pending_);
    }
    std::stable_sort(todo.begin(), todo.end(),
                     [](const Initializer& a, const Initializer& b) { return a.row.row < b.row.row; });
    for (const Initializer& initializer : todo) {
        if (initializer.construct) initializer.construct();
        std::lock_guard lock(mutex_);
        constructed_.push_back(initializer.row);
    }
}

std::vector<GlobalObjectRow> GlobalObjectRegistry::Constructed() const {
    std::lock_guard lock(mutex_);
    return constructed_;
}

GlobalObjectRegistry& GlobalObjects() {
    // Built at the first call, so registrars constructed during static initialisation find it
    // ready in whatever order their files come.
    static GlobalObjectRegistry registry;
    return registry;
}

void RegisterFrameworkGlobalObjects(GlobalObjectRegistry& registry) {
    registry.Register(81, "ParmStore", [] { ParmRegistry::instance(); });
    registry.Register(82, "ParmScratch", [] { ParmScratch(); });
    registry.Register(84, "ZRFautoMonitor", ConstructMonitors<0>);
    registry.Register(85, "ZRFdrvMonitor", ConstructMonitors<1>);
    registry.Register(86, "ZRFfbMonitor", ConstructMonitors<2>);
    registry.Register(87, "ZRFgatewayMonitor", ConstructMonitors<3>);
    registry.Register(88, "ZRFphaseMonitor", ConstructMonitors<4>);
    registry.Register(89, "ZRFpidMonitor", ConstructMonitors<5>);
    RegisterFrameworkResources(registry, std::make_index_sequence<kFrameworkResourceCount>());
}

void ConstructGlobalObjects() {
    static std::once_flag once;
    // An initialiser must not call ConstructGlobalObjects, since it would wait for its own
    // call_once to finish.
    std::call_once(once, [] {
        RegisterFrameworkGlobalObjects(GlobalObjects());
        GlobalObjects().ConstructAll();
    });
}
