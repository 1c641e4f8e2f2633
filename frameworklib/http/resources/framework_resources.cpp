/*
 * Binds the framework's web resources to their URL patterns and access levels through one constant
 * table. FrameworkResourceRows hands the table out as a span, and ConstructFrameworkResource takes
 * one row, calls the row's accessor for the resource object and registers that object with the
 * row's patterns, level and list. The table holds accessor functions instead of objects, so
 * reading it builds no resource. One row can carry several paths, split by a semicolon as in row
 * 115.
 */
#include "frameworklib/http/resources/framework_resources.h"

#include <iterator>

#include "frameworklib/http/zrf_httpresource.h"

namespace {

// The logs archive holds what the program logged about its users and machine: for logged-in users only.
constexpr int kLogDownloadLevel = 1;
// A backup holds the account files, whose passwords can be recovered from their scramble: it takes the
// level that restoring one takes.
constexpr int kBackupLevel = 4;

// Rows 92 to 115 of the program's global objects.
constexpr FrameworkResourceRow kRows[] = {
    {92, "ZRF_HTTP_BINARY_Log_Download", "/Logs-*", kLogDownloadLevel, 1, LogDownloadResource},
    {93, "ZRF_HTTP_BINARY_Parameters_Backup", "/Backup-*", kBackupLevel, 1, BackupResource},
    {94, "ZRF_HTTP_CMD_Parameters_Set", "/set_parm?*", 4, 1, SetParameterResource},
    {95, "ZRF_HTTP_DUMP_RegisteredErrorsList", "/errors", 0, 1, ErrorsListResource},
    {96, "ZRF_HTTP_HTML_AUTOmonitor", "/auto_monitor", 4, 1, AutoMonitorResource},
    {97, "ZRF_HTTP_HTML_AccessControl", "/access*", 1, 1, AccessControlResource},
    {98, "ZRF_HTTP_HTML_Log_Activity", "/log.html*", 0, 1, LogActivityResource},
    {99, "ZRF_HTTP_HTML_MachineInfo", "/info.html", 0, 1, MachineInfoResource},
    {100, "ZRF_HTTP_HTML_PDOmonitor", "/pdo_monitor?*", 4, 1, PdoMonitorResource},
    {101, "ZRF_HTTP_HTML_PHASEmonitor", "/phase_monitor*", 4, 1, PhaseMonitorResource},
    {102, "ZRF_HTTP_HTML_PIDmonitor", "/pid_monitor", 5, 1, PidMonitorResource},
    {103, "ZRF_HTTP_HTML_Parameters", "/parameters", 0, 1, ParametersResource},
    {104, "ZRF_HTTP_HTML_Parameters_Restore", "/restore", 0, 1, RestoreResource},
    {105, "ZRF_HTTP_HTML_Parameters_RestoreSelection", "/restore_selection", 0, 1, RestoreSelectionResource},
    {106, "ZRF_HTTP_HTML_RemoteDisplay", "/remote*", 5, 0, RemoteDisplayResource},
    {107, "ZRF_HTTP_HTML_Root", "/", 0, 1, RootResource},
    {108, "ZRF_HTTP_JSON_AUTOmonitorData", "/json/auto_monitor", 0, 1, AutoMonitorDataResource},
    {109, "ZRF_HTTP_JSON_Log_Debug", "/json/logs/debug*", 0, 1, LogDebugResource},
    {110, "ZRF_HTTP_JSON_PDOmonitorData", "/json/pdo_monitor?*", 0, 1, PdoMonitorDataResource},
    {111, "ZRF_HTTP_JSON_PHASEmonitorData", "/json/phase_monitor", 0, 1, PhaseMonitorDataResource},
    {112, "ZRF_HTTP_JSON_PIDmonitorData", "/json/pid_monitor", 0, 1, PidMonitorDataResource},
    {113, "ZRF_HTTP_JSON_Parameters_BackupInfo", "/json/backupname", 0, 1, BackupInfoResource},
    {114, "ZRF_HTTP_JSON_Parameters_List", "/json/parms", 0, 1, ParametersListResource},
    {115, "ZRF_HTTP_XJ_DevicesVersions", "/xml/devices;/json/devices", 0, 0, DevicesVersionsResource},
};

// Ties the table to the count published in the header: 115 - 92 + 1 = 24 rows. A row added or
// removed without changing that count stops the build.
static_assert(std::size(kRows) == kFrameworkResourceCount);

}  // namespace

// The span points at constant data of static storage, so it stays valid for the whole run and
// needs no copy.
std::span<const FrameworkResourceRow> FrameworkResourceRows() {
    return kRows;
}

void ConstructFrameworkResource(const FrameworkResourceRow& row) {
    // The accessor hands out the same object each time, so a repeated call registers no second
    // object but reaches Register again on the first.
    row.instance().Register(row.patterns, row.level, row.list);
}
