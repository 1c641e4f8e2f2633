#pragma once
// The framework's web resources and the one ordered list they register from: each row gives the
// resource's global-object row, its class name, its patterns, access level and list, and the
// resource object itself.
#include <cstddef>
#include <span>

class ZRFhttpresource;

struct FrameworkResourceRow {
    int row;
    const char* className;
    const char* patterns;
    int level;
    int list;
    ZRFhttpresource& (*instance)();
};

inline constexpr std::size_t kFrameworkResourceCount = 24;

// The rows in their registration order.
std::span<const FrameworkResourceRow> FrameworkResourceRows();
// Builds the row's resource and enters it in its list; a second call changes nothing.
void ConstructFrameworkResource(const FrameworkResourceRow& row);

// The resource objects (built on first use, living until the process ends).
// Root, information, versions, logs and the error list.
ZRFhttpresource& RootResource();
ZRFhttpresource& MachineInfoResource();
ZRFhttpresource& DevicesVersionsResource();
ZRFhttpresource& LogActivityResource();
ZRFhttpresource& LogDebugResource();
ZRFhttpresource& LogDownloadResource();
ZRFhttpresource& ErrorsListResource();
// Parameters, backups and restore.
ZRFhttpresource& ParametersResource();
ZRFhttpresource& ParametersListResource();
ZRFhttpresource& BackupInfoResource();
ZRFhttpresource& BackupResource();
ZRFhttpresource& SetParameterResource();
ZRFhttpresource& RestoreSelectionResource();
ZRFhttpresource& RestoreResource();
// Access control and the remote display.
ZRFhttpresource& AccessControlResource();
ZRFhttpresource& RemoteDisplayResource();
// The monitors.
ZRFhttpresource& AutoMonitorResource();
ZRFhttpresource& AutoMonitorDataResource();
ZRFhttpresource& PidMonitorResource();
ZRFhttpresource& PidMonitorDataResource();
ZRFhttpresource& PhaseMonitorResource();
ZRFhttpresource& PhaseMonitorDataResource();
ZRFhttpresource& PdoMonitorResource();
ZRFhttpresource& PdoMonitorDataResource();
