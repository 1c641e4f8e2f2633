/*
 * Puts the application's log window into the page area and offers log backup, controller status
 * requests and a graph. BuildControls picks the way out by who opened the page, and the button set
 * by access level. OnEnter moves the panel's log window into the frame that Draw paints, and
 * OnLeave docks it again, so the two belong together. Backup and status requests are first posted
 * and then carried out when OnEvent is called again with async set.
 */
#include "pages/service/logs_page.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "frameworklib/app/utilities.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/ui/zrf_dc.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_widget.h"
#include "oslayer/fs/atomic_file.h"
#include "oslayer/fs/paths.h"
#include "pages/kit/control_ids.h"
#include "pages/kit/controls.h"
#include "pages/operation/mode_pages.h"
#include "pages/shell/shell_services.h"
#include "printer/printer.h"

namespace {

constexpr const char* kName = "LogsPage";
constexpr int kControllerButtons = 4;
// Below this access level the page offers one status button per controller; from it upwards, the
// graph and a single button for all controllers.
constexpr int kGraphLevel = 5;
constexpr int kGraphX = 10, kGraphY = 10;  // the graph window's place on the screen
constexpr size_t kSerialLength = 63;
constexpr std::string_view kRefusedInName = "/\\|<>*?:";
constexpr int32_t kCentredButton = kKindButton | UI_CENTER;

constexpr PageElement kBackRow =
    kit::Row(UI_PAGE_LogsPage::kBack, "ID_CLOSE_LOG", kKindButton, {0, 9, 1, 1}, "Icon_Back", "");
constexpr PageElement kBackupRow = kit::Row(UI_PAGE_LogsPage::kBackup, "ID_BACKUP_LOGS", kCentredButton,
                                            {6, 9.25, 1.5, 0.75}, nullptr, "Backup\nlogs");
// Ids run consecutively from kFirstController, since OnEvent gets the controller index by
// subtraction.
constexpr PageElement kControllerRows[] = {
    kit::Row(UI_PAGE_LogsPage::kFirstController, "ID_CTRL1_LOG", kCentredButton, {1.5, 9.25, 1, 0.75},
             nullptr, "ZRHC #1\nstatus"),
    kit::Row(UI_PAGE_LogsPage::kFirstController + 1, "ID_CTRL2_LOG", kCentredButton, {2.5, 9.25, 1, 0.75},
             nullptr, "ZRHC #2\nstatus"),
    kit::Row(UI_PAGE_LogsPage::kFirstController + 2, "ID_CTRL3_LOG", kCentredButton, {3.5, 9.25, 1, 0.75},
             nullptr, "ZRHC #3\nstatus"),
    kit::Row(UI_PAGE_LogsPage::kFirstController + 3, "ID_CTRL4_LOG", kCentredButton, {4.5, 9.25, 1, 0.75},
             nullptr, "ZRHC #4\nstatus"),
};
// Shares the strip at y = 9.25 with kControllerRows, so only one of the two sets can be shown.
constexpr PageElement kServiceRows[] = {
    kit::Row(UI_PAGE_LogsPage::kGraph, "ID_XXX1", kCentredButton, {1.5, 9.25, 1.5, 0.75}, nullptr,
             "Belt/Roll Graph"),
    kit::Row(UI_PAGE_LogsPage::kAllControllers, "ID_CTRL_LOG", kCentredButton, {3, 9.25, 1.5, 0.75}, nullptr,
             "ZRHC All\nstatus"),
};

}  // namespace

UI_PAGE_LogsPage::UI_PAGE_LogsPage() {
    Register(this, kName);
}

std::filesystem::path UI_PAGE_LogsPage::DriveD() {
    return os::mapDrivePath("d:");
}

// An order number "12/34:A" gives "Logs-12_34_A-" and then the date. That is the installation date
// and not today's, so the name stays the same for a machine and a later backup replaces the
// earlier file.
std::string UI_PAGE_LogsPage::BackupName(const MachineInfo& info) {
    std::string serial = info.orderNumber.substr(0, std::min(info.orderNumber.size(), kSerialLength));
    for (char& ch : serial)
        if (kRefusedInName.find(ch) != std::string_view::npos) ch = '_';
    return "Logs-" + serial + "-" + FormatTime(kTimeCompactDate, info.installationDate, 0, false) + ".zip";
}

// An empty archive ends the backup before the drive is touched and without a log entry; a failed
// write is logged. Both give no file.
std::optional<std::filesystem::path> UI_PAGE_LogsPage::BackupLogs(const MachineInfo& info) {
    const std::vector<uint8_t> archive = GetLog()->ZipLogs();
    if (archive.empty()) return std::nullopt;
    const std::filesystem::path file = DriveD() / BackupName(info);
    // The size is passed explicitly because zip data contains zero bytes, which would cut a plain
    // C string short.
    const std::error_code error = os::replaceFileAtomically(
        file, std::string_view(reinterpret_cast<const char*>(archive.data()), archive.size()));
    if (error) {
        LogPrintf(GetLog(), kit::LogSource(), "Log backup %s not written: %s", file.c_str(),
                  error.message().c_str());
        return std::nullopt;
    }
    return file;
}

void UI_PAGE_LogsPage::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    // The page hangs under the menu it was opened from. Any other opener leaves it without a menu,
    // so only then is the Back button added.
    switch (kit::LogPageOpener()) {
        case control::kLogViewer:
            into.AddSubPage("MenuInfo", control::kLogViewer);
            break;
        case control::kLogFromParameters:
            into.AddSubPage("MenuParms", control::kLogFromParameters);
            break;
        default:
            kit::AddRow(into, kBackRow);
            break;
    }
    kit::AddRow(into, kBackupRow);
    const printer::Printer* printer = printer::Current();
    const int level = printer != nullptr ? printer->AccessLevel() : 0;
    if (level < kGraphLevel)
        kit::AddRows(into, kControllerRows);
    else
        kit::AddRows(into, kServiceRows);
}

void UI_PAGE_LogsPage::Draw(ZRFwnd* window) {
    ZRFpage::Draw(window);
    if (window == nullptr) return;
    // The frame is 6 pixels larger on every side than the log window placed in OnEnter: 155 + 6 =
    // 161, 4 + 6 = 10, 585 - 12 = 573 and 528 - 12 = 516. Change both sets of numbers together.
    window->BackgroundDC().DrawSkinElement(155, 4, 585, 528, 0, 1);
    window->RestoreBackground(0, 0, 0, 0);
}

void UI_PAGE_LogsPage::OnEnter() {
    // Done before the printer check, so the log is in place even without a printer.
    if (ZRFpanel* panel = ZRFpanel::Main()) panel->MoveLogWindow(161, 10, 573, 516);
    const printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    const printer::HeadTables table = printer->HeadTable();
    for (int i = 0; i < kControllerButtons; ++i)
        GetWidget(kFirstController + i)->SetEnabled(table.masks[static_cast<size_t>(i)] != 0);
}

void UI_PAGE_LogsPage::OnLeave() {
    if (ZRFpanel* panel = ZRFpanel::Main()) panel->DockLogWindow();
}

void UI_PAGE_LogsPage::OnUpdate(bool /*blink*/) {
    std::error_code ec;
    // Checked at each update, so the button follows the drive being plugged in or removed. The
    // error_code overload returns false for a missing drive instead of throwing.
    GetWidget(kBackup)->SetEnabled(std::filesystem::is_directory(DriveD(), ec));
}

bool UI_PAGE_LogsPage::OnEvent(int id, bool async) {
    // Covers 1450 to 1454: the four single controllers and, right behind them, the button for all.
    // Back is 1455 and falls just outside.
    const bool controller = id >= kFirstController && id <= kAllControllers;
    // The menu entries this page can hang under are consumed here without any action.
    if (id == control::kLogViewer || id == control::kLogFromParameters) return true;
    if (id == kBack) {
        // Shown without a menu of its own: back to the operator's page.
        kit::ShowPage(LocalModePageName());
        return true;
    }
    if (id == kGraph) {
        if (shell::Services* shell = shell::Current()) shell->OpenGraph(kGraphX, kGraphY);
        return true;
    }
    if (id != kBackup && !controller) return ZRFpage::OnEvent(id, async);
    printer::Printer* printer = printer::Current();
    if (printer == nullptr) return true;
    // The archive and the controllers' answers take their time: on the executor, not the UI thread.
    if (!async) {
        if (ZRFpanel* panel = ZRFpanel::Main()) panel->PostAsyncEvent(id, true);
        return true;
    }
    if (id == kBackup) {
        BackupLogs(printer->Info());
    } else if (id == kAllControllers) {
        for (int c = 0; c < printer::HeadTables::kControllers; ++c) printer->ControllerStatus(c);
    } else {
        // The id gives a zero-based index: 1452, captioned "ZRHC #3", asks controller 2.
        printer->ControllerStatus(id - kFirstController);
    }
    return true;
}

const char* LogsPageName() {
    return kName;
}
