/*
 * Shows the heads' voltage offsets in a window of four rows and sends edits to the printer.
 * BuildControls places the rows from the shared scroll position, and OnEnter sets what may be
 * edited and fills in the scroll bar. OnUpdate watches the machine state and asks for the page
 * again when it changes, because the enabled states are not refreshed in between. Edits pass from
 * OnEvent to OnCommand, which posts them once and sends them in the asynchronous pass.
 */
#include "pages/inkheads/heads_voltages.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <string>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_widget.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "pages/inkheads/heads_kit.h"
#include "pages/kit/change_watch.h"
#include "pages/kit/controls.h"
#include "pages/shell/shell_services.h"

namespace {

using heads::Pixels;

constexpr const char* kName = "HeadsVoltages";
constexpr int kMenuEntry = 594;
constexpr int kFirstRowText = 1628;
constexpr int kTest20kHz = 596, kTest30kHz = 595;
constexpr int kSubVoltageLevel = 3;
constexpr int kSubVoltageCount = 4;

constexpr model::Set kWithoutSubVoltages{model::kVq5Evo, model::kVq4, model::kVq3, model::kVq4_16,
                                         model::kVq3Evo};

constexpr PageElement kScrollRow =
    kit::Row(heads::kScrollBar, "ID_SCROLL", kKindScrollBar, {7.5, Pixels(7), 0.4, Pixels(527)}, nullptr, "");
constexpr PageElement kBottomRows[] = {
    kit::Row(40, "ID_PRINTSTART", kKindInput | UI_RIGHT, {4.0, 9.25, 1.0, 0.75}, nullptr, "Print start"),
    kit::Row(597, "ID_VADJUST_COLOR", kKindInput | UI_LEFT, {5.0, 9.25, 1.0, 0.75}, nullptr, "Test color"),
    // The test buttons' captions in the small font: the default one is wider than the buttons.
    kit::Row(kTest20kHz, "ID_TEST_VADJUST_20KHZ", kKindButton | UI_CENTER | UI_FONT_SMALL,
             {6.0, 9.48, 1.0, 0.53}, nullptr, "20 KHZ Test"),
    kit::Row(kTest30kHz, "ID_TEST_VADJUST_30KHZ", kKindButton | UI_CENTER | UI_FONT_SMALL,
             {7.0, 9.48, 1.0, 0.53}, nullptr, "30 KHZ Test"),
};

// Held outside the page object, so the static ScrollPosition can read it and a rebuilt page keeps
// its place.
std::atomic<int> scrollPosition{0};
ChangeWatch machineStatus;

}  // namespace

UI_PAGE_HeadsVoltages::UI_PAGE_HeadsVoltages() {
    Register(this, kName);
    // OnEnter replaces this start value with the machine's state, so that OnUpdate reacts to later
    // changes and not to the entry itself.
    machineStatus.Reset(-1);
}

// Rows are 2.28 apart, which holds a field of 0.55 and four sub-fields of 0.4, together 2.15. With
// four rows or more, row 0 lies at 2 + 6.84 − 2 = 6.84 and row 3 at 0. With two rows the shift is
// 4, which puts them at 4.84 and 2.56, nearer the middle.
double UI_PAGE_HeadsVoltages::RowY(int i, int rows) {
    const double d = rows <= kVisibleRows ? 6 - rows : 2;
    return 2 + 2.28 * (3 - i) - d;
}

bool UI_PAGE_HeadsVoltages::SubVoltages(int model) {
    return !kWithoutSubVoltages.Has(model);
}

int UI_PAGE_HeadsVoltages::ScrollPosition() {
    return scrollPosition.load();
}

void UI_PAGE_HeadsVoltages::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    into.AddSubPage("MenuParms", kMenuEntry);
    const int rows = heads::RowsPerColour();
    const int columns = heads::CurrentColumns();
    const bool subVoltages = SubVoltages(heads::CurrentModel());
    // A position kept from a layout with more rows is brought within this one's: rows 1 … R stay
    // reachable.
    const int first = std::clamp(scrollPosition.load(), 0, std::max(0, rows - kVisibleRows));
    // Stored back so that OnEnter gives the scroll bar the position that was drawn: a 4 left from
    // eight rows becomes 2 with six.
    scrollPosition.store(first);
    if (rows > kVisibleRows) kit::AddRow(into, kScrollRow);
    for (int i = 0; i < std::min(rows, kVisibleRows); ++i) {
        // i is the place on the screen and n the head row shown there. Positions and the row
        // text's id go by i; the number, the names and the field ids go by n.
        const int n = i + first;
        // The fields exist for eight rows: a stored position beyond them shows no field.
        if (n >= heads::kRows) break;
        const double y = RowY(i, rows);
        const std::string number = std::to_string(n + 1);
        into.AddControlsCopy(1, 0, 0, 1.0, y, 0.5, 0.55, nullptr, UI_CENTER | UI_FONT_MEDIUM,
                             kFirstRowText + i, heads::IndexedName("ID_TEXT1", n), {number.c_str()});
        for (int c = 0; c < columns; ++c) {
            const double x = 1.5 + 0.75 * c;
            into.AddControlsCopy(1, 0, 0, x, y, 0.7, 0.55, nullptr,
                                 kKindInput | UI_RIGHT | kit::AccessLevel(3), heads::VoltageId(c, n),
                                 heads::IndexedName("ID_HEADVOFFSET_C1_H1", n * 8 + c), {""});
            if (!subVoltages) continue;
            // Four ids per column and 32 per row: s 2, column 3, row 1 is 662 + 2 + 12 + 32 = 708,
            // with the name suffix 46.
            for (int s = 0; s < kSubVoltageCount; ++s)
                into.AddControlsCopy(
                    1, 0, 0, x, y + 0.55 + 0.4 * s, 0.7, 0.4, nullptr,
                    kKindInput | UI_SMALL | UI_RIGHT | kit::AccessLevel(3), heads::SubVoltageId(s, c, n),
                    heads::IndexedName("ID_HEAD_SUBVOFFSET_C1_H1_1", n * 32 + c * 4 + s), {""});
        }
    }
    kit::AddRows(into, kBottomRows);
}

void UI_PAGE_HeadsVoltages::OnEnter() {
    const printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    const bool running = printer->MachineState() == ST_RUNNING;
    machineStatus.Reset(printer->MachineState());
    GetWidget(kTest20kHz)->SetEnabled(running);
    GetWidget(kTest30kHz)->SetEnabled(running);
    const bool subVoltages = SubVoltages(printer->Model());
    const bool level = printer->AccessLevel() >= kSubVoltageLevel;
    const int rows = heads::RowsPerColour();
    // Goes over the whole layout, not just the rows in the window, so GetWidget is also asked for
    // fields that are scrolled out.
    for (int n = 0; n < rows; ++n)
        for (int c = 0; c < heads::Columns(printer->HeadTable()); ++c) {
            GetWidget(heads::VoltageId(c, n))->SetEnabled(running);
            if (!subVoltages) continue;
            // A sub-voltage needs the running machine and the access level; the main offset above
            // asks for the running machine alone.
            for (int s = 0; s < kSubVoltageCount; ++s)
                GetWidget(heads::SubVoltageId(s, c, n))->SetEnabled(running && level);
        }
    // The same condition as in BuildControls, which creates the bar. Its value runs from 0 to rows
    // − 4, so eight rows give 0 to 4.
    if (rows > kVisibleRows) {
        ZRFwidget* scroll = GetWidget(heads::kScrollBar);
        scroll->totalCount = rows;
        scroll->visibleCount = kVisibleRows;
        scroll->pageStep = kVisibleRows;
        scroll->value = std::clamp(scrollPosition.load(), 0, rows - kVisibleRows);
        scroll->Paint();
    }
}

void UI_PAGE_HeadsVoltages::OnUpdate(bool /*blink*/) {
    const printer::Printer* printer = printer::Current();
    if (printer != nullptr && machineStatus.Changed(printer->MachineState())) kit::ShowPage(nullptr);
}

bool UI_PAGE_HeadsVoltages::OnEvent(int id, bool async) {
    switch (id) {
        case heads::kScrollBar:
            // Just the lower end is held here; BuildControls limits the upper end once it knows
            // the rows.
            scrollPosition.store(std::max(0, GetWidget(heads::kScrollBar)->value));
            kit::ShowPage(nullptr);
            return true;
        case kTest20kHz:
        case kTest30kHz:
            // The button's id is handed on as the choice of test, so these two ids are also known
            // to RunTestDraw.
            if (shell::Services* shell = shell::Current()) shell->RunTestDraw(id);
            return true;
        default:
            return OnCommand(id, async);
    }
}

bool UI_PAGE_HeadsVoltages::OnCommand(int id, bool async) {
    const bool voltage = id >= heads::kFirstVoltageId && id <= heads::kLastVoltageId;
    const bool subVoltage = id >= heads::kFirstSubVoltageId && id <= heads::kLastSubVoltageId;
    if (!voltage && !subVoltage) return false;
    if (!async) {
        if (ZRFpanel* panel = ZRFpanel::Main()) panel->PostAsyncEvent(id, true);
        return true;
    }
    printer::Printer* printer = printer::Current();
    // Without a printer the edit counts as handled and stays in the parameter.
    if (printer == nullptr) return true;
    if (voltage) {
        const int index = id - heads::kFirstVoltageId;
        printer->SetVoltageOffset(index % heads::kColumns, index / heads::kColumns,
                                  static_cast<float>(ZRFparm::ById(id).Value()));
        return true;
    }
    // Undoes SubVoltageId: id 708 gives index 46, so the column is 46 / 4 % 8 = 3 and the row 46 /
    // 32 = 1.
    const int index = id - heads::kFirstSubVoltageId;
    const int c = (index / kSubVoltageCount) % heads::kColumns,
              n = index / (kSubVoltageCount * heads::kColumns);
    std::array<float, kSubVoltageCount> values{};
    // The printer takes the four values of a head in one call, so an edit of one sends the other
    // three along from their parameters.
    for (int s = 0; s < kSubVoltageCount; ++s)
        values[s] = static_cast<float>(ZRFparm::ById(heads::SubVoltageId(s, c, n)).Value());
    printer->SetSubVoltageOffsets(c, n, values);
    return true;
}

const char* HeadsVoltagesName() {
    return kName;
}
