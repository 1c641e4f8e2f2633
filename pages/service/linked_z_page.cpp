/*
 * Shows and drives the linked height motors from two parallel tables: kRowInfo says which axis a
 * row shows, kButtons which controls it gets. Control ids are 1724 + 10 × row + a position in the
 * row, and the handlers rely on that scheme. A command button passes through OnEvent to OnCommand,
 * which defers it to the asynchronous pass and there sends the command name from the table, while
 * jog buttons act at once. BuildControls stores each row's status code in codes_, and OnUpdate
 * asks for a rebuild when a live code differs.
 */
#include "pages/service/linked_z_page.h"

#include <string>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/ui/zrf_panel.h"
#include "pages/kit/controls.h"
#include "pages/service/diagnostics_page.h"
#include "printer/printer.h"

using printer::Drive;
using printer::DriveService;

namespace {

constexpr const char* kName = "AdvancedZdiag";
constexpr const char* kDiagnostics = "Diagnostics";
constexpr int kBack = 1482;
// These ids appear in the button table, in the jog list of OnEvent and in the enabling loop of
// OnUpdate; a new jog button needs all three.
constexpr int kM1Up = 1739, kM1Down = 1740, kM2Up = 1759, kM2Down = 1760;
constexpr double kCell = 0.75;

struct RowInfo {
    const char* title;
    int axis;
    double y;
    bool encoder;
};
// The index is the screen row and must match kButtons. The axis number differs from it, because
// each encoder is shown below its motor: row 2 is axis 3 and row 3 is axis 2.
constexpr RowInfo kRowInfo[UI_PAGE_AdvancedZdiag::kRows] = {
    {"Z axis", 0, 1.0, false},  {"Motor 1", 1, 3.4, false},  {"Encoder 1", 3, 4.6, true},
    {"Motor 2", 2, 7.0, false}, {"Encoder 2", 4, 8.2, true},
};

constexpr int32_t kHome3 = 0x600404, kButton3 = 0x600400, kButton4 = 0x800400, kHold4 = 0xc800400,
                  kIcon4 = 0x900400;

// Entries left out are value-initialized with id 0, which ends the row. The ids must stay within
// the row's block of ten and skip position 1, which holds the position field: row 1 has 1735 for
// the field and 1736 to 1740 for its buttons. The caption is only for display and may differ from
// the command, as with "Set Zero" and "Initialize".
const UI_PAGE_AdvancedZdiag::Table kButtons = {{
    {{{"Home", "HomePosition", 1726, kHome3},
      {"Set Zero", "Initialize", 1727, kHold4},
      {"Home from E1", "HomeFromE1", 1728, kButton4},
      {"Home from E2", "HomeFromE2", 1729, kButton4}}},
    {{{"Home", "M1_Home", 1736, kHome3},
      {"Home from E2", "M1_HomeFromE2", 1737, kButton4},
      {"Align to M2", "M1_MoveToM2", 1738, kButton3},
      {"Icon_Heads_up", nullptr, kM1Up, kIcon4},
      {"Icon_Heads_down", nullptr, kM1Down, kIcon4}}},
    {{{"Set Zero", "E1_Zero", 1746, kHold4}, {"Copy from E2", "E1_CopyFromE2", 1747, kHold4}}},
    {{{"Home", "M2_Home", 1756, kHome3},
      {"Home from E1", "M2_HomeFromE1", 1757, kButton4},
      {"Align to M1", "M2_MoveToM1", 1758, kButton3},
      {"Icon_Heads_up", nullptr, kM2Up, kIcon4},
      {"Icon_Heads_down", nullptr, kM2Down, kIcon4}}},
    {{{"Set Zero", "E2_Zero", 1766, kHold4}, {"Copy from E1", "E2_CopyFromE1", 1767, kHold4}}},
}};

// Null without a current printer, and callers also handle a printer that has no drive service.
DriveService* Drives() {
    printer::Printer* printer = printer::Current();
    return printer != nullptr ? printer->Drives() : nullptr;
}

}  // namespace

const UI_PAGE_AdvancedZdiag::Table& UI_PAGE_AdvancedZdiag::Buttons() {
    return kButtons;
}

// Filler entries with id 0 are skipped. The jog buttons are found but have no command, so they
// give null just like an unknown id.
const char* UI_PAGE_AdvancedZdiag::CommandOf(int id) {
    for (const auto& row : kButtons)
        for (const Entry& entry : row)
            if (entry.id != 0 && entry.id == id) return entry.command;
    return nullptr;
}

UI_PAGE_AdvancedZdiag::UI_PAGE_AdvancedZdiag() {
    Register(this, kName);
}

void UI_PAGE_AdvancedZdiag::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    into.AddControls(1, 0, 0, 1.5, 0, 5, 0.5, nullptr, UI_FONT_MEDIUM, 1628, "ID_TEXT1",
                     {"Linked motor control"});
    into.AddControls(1, 0, 0, 1.5, 2.5, 5, 0.5, nullptr, UI_FONT_MEDIUM, 1629, "ID_TEXT2",
                     {"Machine front - Fabric exit"});
    into.AddControls(1, 0, 0, 1.5, 6.0, 5, 0.5, nullptr, UI_FONT_MEDIUM, 1630, "ID_TEXT3",
                     {"Machine back - Fabric entry"});
    DriveService* drives = Drives();
    const bool controlOff = drives != nullptr && drives->ControlOff();
    for (int i = 0; i < kRows; ++i) {
        const RowInfo& info = kRowInfo[i];
        const printer::AxisState axis =
            drives != nullptr ? drives->Axis(Drive::Height, info.axis) : printer::AxisState{};
        // The status text and header style are fixed at build time, which is why a changed status
        // needs a whole rebuild and not just a field update.
        const std::string caption = std::string(info.title) + " - " + axis.text;
        into.AddControlsCopy(1, 0, 0, 1.5, info.y, 6, kCell, nullptr,
                             UI_PAGE_Diagnostics::HeaderStyle(axis.code), 0, "", {caption.c_str()});
        // The state this row was built for, compared in OnUpdate. With the control off, 1 is
        // stored instead of the axis code, so any other code found once the control is back causes
        // a rebuild.
        codes_[size_t(i)] = controlOff ? 1 : axis.code;
        const int positionId = kFirstId + kIdsPerRow * i + 1;
        into.AddControls(1, 0, 0, 1.5, info.y, kCell, kCell, nullptr, 0x802940, positionId,
                         "ID_ZM_ENCODER+i*N_IDS", {"Position"});
        // A motor or linked axis that is not ready keeps its header and position but gets no
        // buttons. Encoder rows keep theirs regardless, so zeroing and copying stay available, and
        // with the control off every row shows its buttons.
        if (!controlOff && !info.encoder && !axis.ready) continue;
        for (const Entry& entry : kButtons[size_t(i)]) {
            if (entry.id == 0) break;
            // For an icon entry the text is the bitmap name, so it goes into the picture argument
            // and the caption stays empty.
            if (entry.command != nullptr)
                into.AddControlsCopy(1, 0, 0, -1, info.y, 1.75 * kCell, kCell, nullptr, entry.style, entry.id,
                                     "ZD_buttons[i][b].id", {entry.text});
            else
                into.AddControls(1, 0, 0, -1, info.y, 0.7, kCell, entry.text, entry.style, entry.id,
                                 "ZD_buttons[i][b].id", {""});
        }
    }
    into.AddControls(1, 0, 0, 0, 9, 1, 1, "Icon_Back", 0x400, kBack, "ID_BACK", {""});
}

// Jog buttons are handled here directly, without the detour through the asynchronous pass that the
// named commands take. Each event forwards the widget's present pressed state, and a missing
// widget counts as not pressed.
bool UI_PAGE_AdvancedZdiag::OnEvent(int id, bool async) {
    struct Jog {
        int id;
        const char* log;
        int axis;
        int direction;
    };
    static constexpr Jog kJogs[] = {{kM1Up, "ID_M1_UP=%d", 1, 1},
                                    {kM1Down, "ID_M1_DOWN=%d", 1, 0},
                                    {kM2Up, "ID_M2_UP=%d", 2, 1},
                                    {kM2Down, "ID_M2_DOWN=%d", 2, 0}};
    if (id == kBack) {
        kit::ShowPage(kDiagnostics);
        return true;
    }
    for (const Jog& jog : kJogs) {
        if (jog.id != id) continue;
        const ZRFwidget* widget = GetWidget(id);
        const bool pressed = widget != nullptr && widget->pressed;
        LogPrintf(GetLog(), kit::LogSource(), jog.log, pressed ? 1 : 0);
        if (DriveService* drives = Drives())
            drives->Jog(Drive::Height, jog.axis, pressed, jog.direction, DriveService::kKeep);
        return true;
    }
    return OnCommand(id, async);
}

// Runs twice for one press: the first pass only posts the id, the second arrives with async set
// and sends the command, so the log line appears twice. The logged numbers come from the id alone:
// 1747 gives l=2, b=3, where b is the position in the block of ten and not the index in the button
// table.
bool UI_PAGE_AdvancedZdiag::OnCommand(int id, bool async) {
    const int l = (id - kFirstId) / kIdsPerRow, b = (id - kFirstId) % kIdsPerRow;
    LogPrintf(GetLog(), kit::LogSource(), "l=%d, b=%d", l, b);
    if (!async) {
        if (ZRFpanel* panel = ZRFpanel::Main()) panel->PostAsyncEvent(id, true);
        return true;
    }
    // Only an entry of the table that carries a command name sends anything.
    const char* command = CommandOf(id);
    DriveService* drives = Drives();
    if (command != nullptr && drives != nullptr) drives->NamedCommand(Drive::Height, command);
    return true;
}

// Nothing is refreshed while the control is off or the height unit is absent, so the fields then
// keep their last content.
void UI_PAGE_AdvancedZdiag::OnUpdate(bool /*blink*/) {
    DriveService* drives = Drives();
    if (drives == nullptr || drives->ControlOff() || !drives->Present(Drive::Height)) return;
    for (int i = 0; i < kRows; ++i) {
        const printer::AxisState axis = drives->Axis(Drive::Height, kRowInfo[i].axis);
        if (axis.code != codes_[size_t(i)]) {
            // One rebuild renews every row, so the pass stops at the first difference.
            kit::ShowPage(nullptr);
            return;
        }
        if (ZRFwidget* field = GetWidget(kFirstId + kIdsPerRow * i + 1))
            field->SetTextString(std::to_string(axis.position));
    }
    // Pairs each Home button with its axis number, which cannot be taken from the row: 1756 is in
    // row 3 but belongs to axis 2. A row built without buttons has no such widget, hence the null
    // check.
    constexpr std::array<std::pair<int, int>, 3> kHomes = {{{1726, 0}, {1736, 1}, {1756, 2}}};
    for (const auto& [id, axis] : kHomes)
        if (ZRFwidget* home = GetWidget(id)) home->SetValue(drives->Axis(Drive::Height, axis).homed ? 1 : 0);
    const bool service = drives->ServiceButton();
    for (const int id : {kM1Up, kM1Down, kM2Up, kM2Down})
        if (ZRFwidget* jog = GetWidget(id)) jog->SetEnabled(service ? 1 : 0);
}

const char* LinkedZPageName() {
    return kName;
}
