/*
 * Ties each operator page class to a row number, its class name and a function that constructs it,
 * and passes these rows to the registry of global objects. Registering constructs no page by
 * itself: a page's object comes into being when the function in its row is first called. The table
 * is constant and shared by the three functions below, which list the rows, derive a page's short
 * name and fill the registry. The registry gets the full class name, while the short name is
 * computed from the row on request.
 */
#include "pages/shell/page_list.h"

#include "pages/info/env_history_page.h"
#include "pages/info/firmware_page.h"
#include "pages/info/general_settings.h"
#include "pages/info/history_pages.h"
#include "pages/info/ink_set.h"
#include "pages/info/menus.h"
#include "pages/info/passwords_page.h"
#include "pages/info/system_settings.h"
#include "pages/inkheads/heads_diagnostics.h"
#include "pages/inkheads/heads_layout.h"
#include "pages/inkheads/heads_voltages.h"
#include "pages/inkheads/ink_supply_page.h"
#include "pages/inkheads/pmu_calibration.h"
#include "pages/media/mech_page.h"
#include "pages/media/media_page.h"
#include "pages/media/position_keyboards.h"
#include "pages/media/speed_calibration.h"
#include "pages/operation/cleaning_page.h"
#include "pages/operation/feed_washer_pages.h"
#include "pages/operation/head_gap_keyboard.h"
#include "pages/operation/mode_pages.h"
#include "pages/operation/standby_page.h"
#include "pages/operation/startup_page.h"
#include "pages/operation/status_bar.h"
#include "pages/operation/test_print_page.h"
#include "pages/service/diagnostics_page.h"
#include "pages/service/heads_alignment_page.h"
#include "pages/service/linked_z_page.h"
#include "pages/service/logs_page.h"
#include "pages/service/test_prints_page.h"

namespace {

constexpr std::string_view kClassPrefix = "UI_PAGE_";

// Each page is one object for the life of the process.
template <class Page>
void Construct() {
    // A local static is constructed on the first call and later calls do nothing, so calling a
    // row's function twice still gives one object. Each page class has its own instantiation and
    // so its own object.
    static Page page;
}

// Row numbers run from 40 to 80 without gaps or repeats, in the order of the table. The class is
// written twice in a row, as text and as template argument, and the compiler does not check that
// the two agree, so a renamed page needs both changed.
constexpr PageRow kPages[] = {
    {40, "UI_PAGE_AdvancedTests", Construct<UI_PAGE_AdvancedTests>, true},
    {41, "UI_PAGE_AdvancedZdiag", Construct<UI_PAGE_AdvancedZdiag>, true},
    {42, "UI_PAGE_Diagnostics", Construct<UI_PAGE_Diagnostics>, true},
    {43, "UI_PAGE_HeadsDiagnostics", Construct<UI_PAGE_HeadsDiagnostics>, true},
    {44, "UI_PAGE_LogsPage", Construct<UI_PAGE_LogsPage>, true},
    {45, "UI_PAGE_HeadsAlignment2", Construct<UI_PAGE_HeadsAlignment2>, true},
    {46, "UI_PAGE_HeadsLayout2", Construct<UI_PAGE_HeadsLayout2>, true},
    {47, "UI_PAGE_HeadsVoltages", Construct<UI_PAGE_HeadsVoltages>, true},
    {48, "UI_PAGE_Info_EnvHistory", Construct<UI_PAGE_Info_EnvHistory>, true},
    {49, "UI_PAGE_Info_Firmware", Construct<UI_PAGE_Info_Firmware>, true},
    {50, "UI_PAGE_Info_Installed_Heads", Construct<UI_PAGE_Info_Installed_Heads>, true},
    {51, "UI_PAGE_Info_PrintedJobs", Construct<UI_PAGE_Info_PrintedJobs>, true},
    {52, "UI_PAGE_Cleaning", Construct<UI_PAGE_Cleaning>, true},
    {53, "UI_PAGE_InkSupplyParms3", Construct<UI_PAGE_InkSupplyParms3>, true},
    {54, "UI_PAGE_PMU_calibration_page", Construct<UI_PAGE_PMU_calibration_page>, false},
    {55, "UI_PAGE_FeedCompAndWasher", Construct<UI_PAGE_FeedCompAndWasher>, false},
    {56, "UI_PAGE_HeadGap_Keyboard", Construct<UI_PAGE_HeadGap_Keyboard>, false},
    {57, "UI_PAGE_LocalModePage", Construct<UI_PAGE_LocalModePage>, true},
    {58, "UI_PAGE_RemoteModePage", Construct<UI_PAGE_RemoteModePage>, true},
    {59, "UI_PAGE_Standby", Construct<UI_PAGE_Standby>, true},
    {60, "UI_PAGE_StartupPage", Construct<UI_PAGE_StartupPage>, true},
    {61, "UI_PAGE_StatusAndControls", Construct<UI_PAGE_StatusAndControls>, false},
    {62, "UI_PAGE_TestPrintPage", Construct<UI_PAGE_TestPrintPage>, true},
    {63, "UI_PAGE_WasherOptions", Construct<UI_PAGE_WasherOptions>, false},
    {64, "UI_PAGE_FoldSensor_Abort_Keyboard", Construct<UI_PAGE_FoldSensor_Abort_Keyboard>, false},
    {65, "UI_PAGE_FoldSensor_Pause_Keyboard", Construct<UI_PAGE_FoldSensor_Pause_Keyboard>, false},
    {66, "UI_PAGE_MechanicalParametersTree", Construct<UI_PAGE_MechanicalParametersTree>, true},
    {67, "UI_PAGE_S_Encoder_Keyboard", Construct<UI_PAGE_S_Encoder_Keyboard>, false},
    {68, "UI_PAGE_SpeedCalibration", Construct<UI_PAGE_SpeedCalibration>, true},
    {69, "UI_PAGE_UnWinderTestPage", Construct<UI_PAGE_UnWinderTestPage>, false},
    {70, "UI_PAGE_Wiper_Encoder_Keyboard", Construct<UI_PAGE_Wiper_Encoder_Keyboard>, false},
    {71, "UI_PAGE_X_Encoder_Keyboard", Construct<UI_PAGE_X_Encoder_Keyboard>, false},
    {72, "UI_PAGE_Z_Encoder_Keyboard", Construct<UI_PAGE_Z_Encoder_Keyboard>, false},
    {73, "UI_PAGE_MediaAndAlignments", Construct<UI_PAGE_MediaAndAlignments>, true},
    {74, "UI_PAGE_GeneralSettings", Construct<UI_PAGE_GeneralSettings>, true},
    {75, "UI_PAGE_InkSet", Construct<UI_PAGE_InkSet>, true},
    {76, "UI_PAGE_Passwords2", Construct<UI_PAGE_Passwords2>, true},
    {77, "UI_PAGE_SystemSettings", Construct<UI_PAGE_SystemSettings>, true},
    {78, "UI_PAGE_MenuInfo", Construct<UI_PAGE_MenuInfo>, false},
    {79, "UI_PAGE_MenuParms", Construct<UI_PAGE_MenuParms>, false},
    {80, "UI_PAGE_MenuSettings", Construct<UI_PAGE_MenuSettings>, false},
};

}  // namespace

// The view refers to the static table, so it stays valid for the whole run and callers need not
// copy it.
std::span<const PageRow> PageRows() {
    return kPages;
}

// "UI_PAGE_Cleaning" gives "Cleaning"; a name without the prefix comes back unchanged. The result
// points into the row's className and owns nothing, so that text must outlive it, as the literals
// in the table do.
std::string_view RegisteredName(const PageRow& row) {
    std::string_view name = row.className;
    if (name.starts_with(kClassPrefix)) name.remove_prefix(kClassPrefix.size());
    return name;
}

// Rows are handed over in table order, with the full class name. The shownAlone flag is not passed
// on; whoever needs it reads it through PageRows.
void RegisterPages(GlobalObjectRegistry& registry) {
    for (const PageRow& page : kPages) registry.Register(page.row, page.className, page.construct);
}
