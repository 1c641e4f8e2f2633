#include "frameworklib/app/global_objects.h"

#include <algorithm>
#include <array>

#include "frameworklib/http/zrf_httpresource.h"
#include "frameworklib/parms/parm_registry.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/hud_monitors.h"

namespace {

// The framework's HTTP resources with the arguments of their registration, rows 92 to 115.
struct FrameworkResource {
    int row;
    const char* className;
    const char* patterns;
    int level;
    int list;
};
constexpr FrameworkResource kFrameworkResources[] = {
    {92, "ZRF_HTTP_BINARY_Log_Download", "/Logs-*", 0, 1},
    {93, "ZRF_HTTP_BINARY_Parameters_Backup", "/Backup-*", 0, 1},
    {94, "ZRF_HTTP_CMD_Parameters_Set", "/set_parm?*", 4, 1},
    {95, "ZRF_HTTP_DUMP_RegisteredErrorsList", "/errors", 0, 1},
    {96, "ZRF_HTTP_HTML_AUTOmonitor", "/auto_monitor", 4, 1},
    {97, "ZRF_HTTP_HTML_AccessControl", "/access*", 1, 1},
    {98, "ZRF_HTTP_HTML_Log_Activity", "/log.html*", 0, 1},
    {99, "ZRF_HTTP_HTML_MachineInfo", "/info.html", 0, 1},
    {100, "ZRF_HTTP_HTML_PDOmonitor", "/pdo_monitor?*", 4, 1},
    {101, "ZRF_HTTP_HTML_PHASEmonitor", "/phase_monitor*", 4, 1},
    {102, "ZRF_HTTP_HTML_PIDmonitor", "/pid_monitor", 5, 1},
    {103, "ZRF_HTTP_HTML_Parameters", "/parameters", 0, 1},
    {104, "ZRF_HTTP_HTML_Parameters_Restore", "/restore", 0, 1},
    {105, "ZRF_HTTP_HTML_Parameters_RestoreSelection", "/restore_selection", 0, 1},
    {106, "ZRF_HTTP_HTML_RemoteDisplay", "/remote*", 5, 0},
    {107, "ZRF_HTTP_HTML_Root", "/", 0, 1},
    {108, "ZRF_HTTP_JSON_AUTOmonitorData", "/json/auto_monitor", 0, 1},
    {109, "ZRF_HTTP_JSON_Log_Debug", "/json/logs/debug*", 0, 1},
    {110, "ZRF_HTTP_JSON_PDOmonitorData", "/json/pdo_monitor?*", 0, 1},
    {111, "ZRF_HTTP_JSON_PHASEmonitorData", "/json/phase_monitor", 0, 1},
    {112, "ZRF_HTTP_JSON_PIDmonitorData", "/json/pid_monitor", 0, 1},
    {113, "ZRF_HTTP_JSON_Parameters_BackupInfo", "/json/backupname", 0, 1},
    {114, "ZRF_HTTP_JSON_Parameters_List", "/json/parms", 0, 1},
    {115, "ZRF_HTTP_XJ_DevicesVersions", "/xml/devices;/json/devices", 0, 0},
};

// Until the web server brings the resources' replies, each framework resource is a registered entry.
class FrameworkResourceStandIn final : public ZRFhttpresource {
  public:
    explicit FrameworkResourceStandIn(const FrameworkResource& resource) {
        Register(resource.patterns, resource.level, resource.list);
    }
    ~FrameworkResourceStandIn() override { Unregister(); }
};

// One initialiser per resource row: the object lives until the process ends.
template <size_t Index>
void ConstructFrameworkResource() {
    static FrameworkResourceStandIn resource(kFrameworkResources[Index]);
}

template <size_t... Index>
void RegisterFrameworkResources(GlobalObjectRegistry& registry, std::index_sequence<Index...>) {
    (registry.Register(kFrameworkResources[Index].row, kFrameworkResources[Index].className,
                       ConstructFrameworkResource<Index>),
     ...);
}

// Rows 84 to 89: the monitor objects, made by the automation library's hooks when it is linked.
template <size_t Row>
void ConstructMonitors() {
    if (auto construct = HudMonitors().construct[Row]) construct();
}

}  // namespace

void GlobalObjectRegistry::Register(int row, const char* name, GlobalConstructor construct) {
    std::lock_guard lock(mutex_);
    pending_.push_back({{row, name ? name : ""}, construct});
}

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
    RegisterFrameworkResources(registry, std::make_index_sequence<std::size(kFrameworkResources)>());
}

void ConstructGlobalObjects() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterFrameworkGlobalObjects(GlobalObjects());
        GlobalObjects().ConstructAll();
    });
}
