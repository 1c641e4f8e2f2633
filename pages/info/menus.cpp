/*
 * Puts a column of menu buttons into the page that includes the menu. Each BuildControls picks its
 * rows and hands them to BuildInto, which empties the menu and adds the rows to the target. The
 * settings rows are fixed, while the information and parameters rows are worked out on each build
 * from the current printer and, for the job list, a parameter, so a change in those shows only
 * after the page is built again.
 */
#include "pages/info/menus.h"

#include <span>
#include <vector>

#include "frameworklib/parms/zrf_parm.h"
#include "machine/model/model_sets.h"
#include "pages/kit/control_ids.h"
#include "pages/kit/controls.h"
#include "printer/printer.h"

namespace {

// The back button's row, below the longest menu: with the heads voltages the parameters menu fills
// rows 0 to 8, so one more entry there would land on it.
constexpr double kBackRow = 9;
// The models whose heads take no voltages from the panel.
constexpr model::Set kWithoutVoltages{model::kVq3Evo, model::kVq4, model::kVq4_16, model::kVq5Evo,
                                      model::kVq3};

constexpr PageElement Button(int id, double y, const char* name, const char* caption, const char* bitmap,
                             uint32_t font = UI_FONT_DEFAULT) {
    return kit::Row(id, name, kKindButton | font, {0, y, 1, 1}, bitmap, caption);
}

constexpr PageElement kBackToLocal =
    Button(control::kLocalModePage, kBackRow, "ID_LOCALMODEPAGE", "", "Icon_Back");

constexpr PageElement kSettingsRows[] = {
    Button(control::kSettings, 0, "ID_SETTINGS", "", "Icon_Settings"),
    Button(control::kInkSet, 1, "ID_INKSET", "", "Icon_Inkset"),
    Button(control::kPasswords, 2, "ID_PASSWORDS", "", "Icon_Key"),
    Button(control::kSystemSettings, 3, "ID_SYSTEM_SETTINGS", "", "Icon_Parameters"),
    kBackToLocal,
};

// A menu's buttons go into the page that includes it; the menu itself keeps no controls.
void BuildInto(ZRFpage& menu, ZRFpage* target, std::span<const PageElement> rows) {
    // A menu built with no target, or with itself as the target, ends up empty rather than showing
    // its buttons on its own.
    menu.ClearControls();
    if (target == nullptr || target == &menu) return;
    kit::AddRows(*target, rows);
}

// The information menu on the current printer: its optional entries take the next free rows.
std::vector<PageElement> InfoRows() {
    const printer::Printer* p = printer::Current();
    const bool jobList = ZRFparm::Find("Settings.DisablePrintjobList").IsZero();
    const bool environment = p != nullptr && p->EnvironmentValid();
    std::vector<PageElement> rows;
    // y is the next free row and moves on only when an entry is added: with both optional entries
    // firmware is in row 2 and heads in row 3, without them in rows 0 and 1.
    double y = 0;
    if (jobList)
        rows.push_back(Button(control::kPrintedJobs, y++, "ID_PRINTEDJOBS", "<Printed jobs>", nullptr));
    // "Environment" is wider than the button in the menu's font.
    if (environment)
        rows.push_back(
            Button(control::kEnvHistory, y++, "ID_ENVHISTORY", "<Environment>", nullptr, UI_FONT_SMALL));
    rows.push_back(Button(control::kFirmware, y++, "ID_FIRMWARE", "Firmware", nullptr));
    rows.push_back(Button(control::kInstalledHeads, y, "ID_INSTALLED_HEADS", "Heads", nullptr));
    rows.push_back(kBackToLocal);
    return rows;
}

// The parameters menu of a model: the entries after the heads voltages move up where it is left out.
std::vector<PageElement> ParmsRows(int model) {
    std::vector<PageElement> rows = {
        Button(control::kMotionDiagnostics, 0, "ID_DEBUG", "Motion\nDiagnostics", nullptr),
        Button(control::kHeadsDiagnostics, 1, "ID_HEADS_DIAGNOSTICS", "Heads\nDiagnostics", nullptr),
        Button(control::kInkSupplyParameters, 2, "ID_INKSUPPLYPARMS", "Ink supply", nullptr),
        Button(control::kHeadsLayout, 3, "ID_HEADS_LAYOUT", "Heads\nlayout", nullptr),
        Button(control::kHeadsAlignment, 4, "ID_HEADS_ALIGNMENT_PAGE", "Heads\nalignment", nullptr),
    };
    // With the voltages entry the last three are in rows 6, 7 and 8; a model of kWithoutVoltages
    // has them in rows 5, 6 and 7.
    double y = 5;
    if (!kWithoutVoltages.Has(model))
        rows.push_back(Button(control::kHeadsVoltages, y++, "ID_HEADS_VOLTAGES", "Heads\nvoltages", nullptr));
    rows.push_back(
        Button(control::kMechanicalParameters, y++, "ID_MECHPARMS", "Mechanical\nparameters", nullptr));
    rows.push_back(Button(control::kAdvancedTests, y++, "ID_ADVANCEDTEST", "Test", nullptr));
    rows.push_back(Button(control::kLogFromParameters, y, "ID_DEBUG_VIEWLOG_FROM_PARMS", "Logs", nullptr));
    // Back has its own id here, kSaveParameters, instead of the shared kBackToLocal row, so
    // leaving this menu raises a different event from the other two.
    rows.push_back(Button(control::kSaveParameters, kBackRow, "ID_SAVEPARMS", "", "Icon_Back"));
    return rows;
}

}  // namespace

UI_PAGE_MenuInfo::UI_PAGE_MenuInfo() {
    Register(this, "MenuInfo");
}

void UI_PAGE_MenuInfo::BuildControls(ZRFpage* target) {
    BuildInto(*this, target, InfoRows());
}

UI_PAGE_MenuParms::UI_PAGE_MenuParms() {
    Register(this, "MenuParms");
}

void UI_PAGE_MenuParms::BuildControls(ZRFpage* target) {
    const printer::Printer* p = printer::Current();
    BuildInto(*this, target, ParmsRows(p != nullptr ? p->Model() : -1));
}

UI_PAGE_MenuSettings::UI_PAGE_MenuSettings() {
    Register(this, "MenuSettings");
}

void UI_PAGE_MenuSettings::BuildControls(ZRFpage* target) {
    BuildInto(*this, target, kSettingsRows);
}
