/*
 * Lets the operator arrange the print heads and set their ports and offsets. BuildControls lays
 * out the controls from the row count, the printer's model and columns and the sections in open_;
 * a toggled section or an edited layout asks kit::ShowPage(nullptr) for the page again. Edits and
 * presses arrive in OnEvent, which leaves the port and voltage fields to OnCommand. Port and
 * layout changes mark the printer's layout as changed, and OnUpdate locks or frees controls by the
 * printer's state. Waveform downloads, voltage offsets and the restart run in a second,
 * asynchronous pass of the same event.
 */
#include "pages/inkheads/heads_layout.h"

#include <string>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_widget.h"
#include "machine/model/machine_states.h"
#include "machine/model/model_sets.h"
#include "pages/inkheads/heads_diagnostics.h"
#include "pages/inkheads/heads_kit.h"
#include "pages/kit/controls.h"
#include "printer/views/ink_columns.h"

namespace {

using heads::Pixels;

constexpr const char* kName = "HeadsLayout2";
constexpr int kMenuEntry = 298;
constexpr int kResetPorts = 303, kDefaultPorts = 304, kDefaultOffsets = 305;
constexpr int kFire6Pulses = 310;
constexpr int kFirstTree = 1522, kFirstTitle = 1555;
constexpr int kFirstPortId = 312, kLastPortId = 375;
// OnUpdate writes this bit to the printer's warnings and tests it again in their word, so both
// uses depend on the one mask.
constexpr uint32_t kLayoutWarning = 1u << 16;

constexpr int32_t kValueField = kKindInput | UI_SMALL | kit::AccessLevel(3);
constexpr int32_t kHeadField = kKindInput | UI_CENTER | kit::AccessLevel(3);
// Its captions in the small font, which holds "Set default X offsets" on one line, at the bottom: the
// lock an operator sees in the top corner ends above them (a caption across the middle ran under it).
constexpr int32_t kLevelButton = kKindButton | UI_BOTTOMCENTER | UI_FONT_SMALL | kit::AccessLevel(3);
constexpr int32_t kFrame = kKindGroupFrame | kit::kGreen;

constexpr PageElement kLayoutFrame = kit::Row(0, "", kFrame, {1.5, 0.25, 1.45, 0.75}, nullptr, "Layout");
constexpr PageElement kColoursRow =
    kit::Row(heads::kColours, "ID_NUMBER_OF_COLORS", kValueField, {1.5, 0.2, 0.7, 0.75}, nullptr, "Colors");
constexpr PageElement kHeadsRow = kit::Row(heads::kNumberOfHeads, "ID_NUMBER_OF_HEADS", kValueField,
                                           {2.25, 0.2, 0.7, 0.75}, nullptr, "Heads");
constexpr PageElement kRowsRow = kit::Row(heads::kRowsPerColour, "ID_HEADS_PER_COLOR", kValueField,
                                          {2.25, 0.2, 0.7, 0.75}, nullptr, "Rows");
constexpr PageElement kNozzleRows[] = {
    kit::Row(0, "", kFrame, {4.8, 0.25, 2.95, 0.75}, nullptr, "Nozzle activation"),
    kit::Row(308, "ID_FIRE6_DURATION", kValueField | UI_RIGHT, {4.8, 0.2, 0.7, 0.75}, nullptr, "Count"),
    kit::Row(307, "ID_FIRE6_INTERVAL", kValueField | UI_RIGHT, {5.55, 0.2, 0.7, 0.75}, nullptr, "Distance"),
    kit::Row(309, "ID_FIRE6_DENSITY", kValueField | UI_RIGHT, {6.3, 0.2, 0.7, 0.75}, nullptr, "Density"),
    kit::Row(kFire6Pulses, "ID_FIRE6_PULSES", kValueField | UI_RIGHT, {7.05, 0.2, 0.7, 0.75}, nullptr,
             "Pulses"),
};
constexpr PageElement kButtonRows[] = {
    kit::Row(kResetPorts, "ID_RESET_PORTS", kLevelButton, {1.5, 9.25, 1.5, 0.75}, nullptr, "Reset ports"),
    kit::Row(kDefaultPorts, "ID_SET_DEFAULT_PORTS", kLevelButton, {3.0, 9.25, 1.5, 0.75}, nullptr,
             "Set default ports"),
    kit::Row(kDefaultOffsets, "ID_SET_DEFAULT_XOFFSETS", kLevelButton, {4.5, 9.25, 1.5, 0.75}, nullptr,
             "Set default X offsets"),
    kit::Row(heads::kReinit, "ID_HEADS_REINIT", kLevelButton, {6.5, 9.25, 1.5, 0.75}, nullptr,
             "Heads reinit"),
};
// The index is the section number used throughout: 0 ports, 1 X offsets, 2 voltage offsets. These
// four arrays, FieldId and open_ must keep the same order.
constexpr const char* kTitles[] = {"Connection ports", "Physical X position offset", "Voltage offset"};
constexpr const char* kTreeNames[] = {"ID_TREE1", "ID_TREE1+1", "ID_TREE1+2"};
constexpr const char* kTitleNames[] = {"ID_TITLE1", "ID_TITLE1+1", "ID_TITLE1+2"};
constexpr const char* kFieldNames[] = {"ID_HEADPORT_C1_H1", "ID_HEADOFFSET_C1_H1", "ID_HEADVOFFSET_C1_H1"};

using Sections = UI_PAGE_HeadsLayout2::Sections;
using FieldStep = UI_PAGE_HeadsLayout2::FieldStep;

// Ids run through the eight columns of a row before the next row starts: section 1, column 3, row
// 2 is 376 + 3 + 16 = 395.
int FieldId(int section, int c, int n) {
    switch (section) {
        case 0:
            return heads::PortId(c, n);
        case 1:
            return heads::OffsetId(c, n);
        default:
            return heads::VoltageId(c, n);
    }
}

// The models whose heads form groups of two: an offset field for every second column.
constexpr model::Set kPairedHeads{model::kVq5Evo, model::kVq4, model::kVq4_16, model::kVq3Evo};

// The rows of a section lie half a grid row apart, in pixels; a field is as high as its row (a field of
// 0.55 grid rows would cover the top of the one below).
int RowPitch() {
    // Cut to whole pixels, so that fields one pitch high meet exactly: a cell of 75 pixels gives
    // 37. Without a panel the pitch is 0.
    const ZRFpanel* panel = ZRFpanel::Main();
    return static_cast<int>(0.5 * (panel != nullptr ? panel->gridCellHeight : 0));
}

// The pixel y of row n of a section whose fields start at grid y: row 0 is the lowest.
double RowY(double y, int n, int rows) {
    // The start is cut to a pixel once and whole pitches are added to it, so rounding does not
    // build up from row to row. With cells of 75, no margin, y 1.75 and three rows, row 2 lies at
    // 131, row 1 at 168 and row 0 at 205.
    const ZRFpanel* panel = ZRFpanel::Main();
    const int h = panel != nullptr ? panel->gridCellHeight : 0;
    const int y0 = panel != nullptr ? panel->gridMarginY : 0;
    return Pixels(static_cast<int>(y * h) + y0 + RowPitch() * (rows - 1 - n));
}

void MarkChanged(printer::Printer* printer) {
    if (printer != nullptr) printer->SetHeadsLayoutChanged();
}

}  // namespace

UI_PAGE_HeadsLayout2::UI_PAGE_HeadsLayout2() {
    Register(this, kName);
}

// A field spans its columns, 0.75 apart, less a gap of 0.05: four columns give 4 × 0.75 − 0.05 =
// 2.95, two give 1.45 and one gives 0.7. Step and width have to change together, or fields
// overlap.
FieldStep UI_PAGE_HeadsLayout2::OffsetStep(int model) {
    if (model == model::kVq3) return {4, 2.95};
    if (kPairedHeads.Has(model)) return {2, 1.45};
    return {1, 0.7};
}

// Differs from OffsetStep for the paired models: their voltage is set per column although two
// columns share an offset field.
FieldStep UI_PAGE_HeadsLayout2::VoltageStep(int model) {
    if (model == model::kVq3) return {2, 1.45};
    return {1, 0.7};
}

// The limits keep the sections above the buttons at y 9.25. Titles and gaps end at 2.95, and
// twelve open rows of 0.5 bring that to 8.95: three sections of 4 rows or two of 6. With all three
// open at 5 rows the ports close; with more than one open from 7 rows on, the ports alone stay
// open, whichever were open before.
Sections UI_PAGE_HeadsLayout2::Normalised(Sections open, int rows) {
    if (rows < 5) return {true, true, true};
    if (rows <= 6) {
        if (open[0] && open[1] && open[2]) open[0] = false;
        return open;
    }
    if (static_cast<int>(open[0]) + open[1] + open[2] > 1) return {true, false, false};
    return open;
}

// With 6 rows and sections 0 and 1 open, toggling 2 would open all three, so 0 closes and 1 and 2
// remain. Closing a section leaves the others as they are. Below 5 rows a toggle has no lasting
// effect, since Normalised opens everything again when the page is built.
Sections UI_PAGE_HeadsLayout2::Toggled(Sections open, int k, int rows) {
    open[k] = !open[k];
    const int a = (k + 1) % kSections, b = (k + 2) % kSections;
    if (rows >= 7) {
        open[a] = open[b] = false;
    } else if (rows >= 5) {
        // The section that would make three open is closed: 2 after toggling 0 or 1, 0 after toggling 2.
        if (k == 0 && open[1]) open[2] = false;
        if (k == 1 && open[0]) open[2] = false;
        if (k == 2 && open[1]) open[0] = false;
    }
    return open;
}

void UI_PAGE_HeadsLayout2::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    const int rows = heads::RowsPerColour();
    const int model = heads::CurrentModel();
    const int columns = heads::CurrentColumns();
    // The row count may have changed since the last build, so the kept sections are fitted to it
    // before anything is placed.
    open_ = Normalised(open_, rows);
    into.AddSubPage("MenuParms", kMenuEntry);
    kit::AddRow(into, kLayoutFrame);
    kit::AddRow(into, kColoursRow);
    if (model == model::kVq3) kit::AddRow(into, kHeadsRow);
    if (heads::ParmInt(heads::kMaxRowsPerColour) > 1) kit::AddRow(into, kRowsRow);
    kit::AddRows(into, kNozzleRows);
    // y is the grid position of the next title. A title takes 0.5, an open section 0.5 per row,
    // and 0.1 separates the sections: with 4 rows the second title comes at 1.25 + 0.5 + 2.0 + 0.1
    // = 3.85.
    double y = 1.25;
    for (int k = 0; k < kSections; ++k) {
        into.AddControls(1, 0, 0, 1.5, y + 0.1, 0, 0, open_[k] ? "Tree_Open" : "Tree_Closed", 0,
                         kFirstTree + k, kTreeNames[k], {""});
        into.AddControls(1, 0, 0, 1.75, y, 4.0, 0.55, nullptr, UI_LEFT | UI_FONT_MEDIUM, kFirstTitle + k,
                         kTitleNames[k], {kTitles[k]});
        y += 0.5;
        if (open_[k]) {
            const FieldStep step = k == 0   ? FieldStep{1, 0.7}
                                   : k == 1 ? OffsetStep(model)
                                            : VoltageStep(model);
            for (int n = 0; n < rows; ++n)
                for (int c = 0; c < columns; c += step.step) {
                    // The name's suffix equals the id's distance from the section's first id: the
                    // port of column 1, row 2 has id 329 = 312 + 17 and the name
                    // "ID_HEADPORT_C1_H1+17".
                    into.AddControlsCopy(1, 0, 0, 1.75 + 0.75 * c, RowY(y, n, rows), step.width,
                                         Pixels(RowPitch()), nullptr, kHeadField, FieldId(k, c, n),
                                         heads::IndexedName(kFieldNames[k], n * heads::kColumns + c), {""});
                }
            y += 0.5 * rows;
        }
        if (k < 2) y += 0.1;
    }
    kit::AddRows(into, kButtonRows);
}

void UI_PAGE_HeadsLayout2::OnEnter() {
    // The upper limit is a parameter itself, so it is read anew on entry. RowsPerColour still
    // holds the value to 8 for the loops here.
    ZRFparm::ById(heads::kRowsPerColour).SetRange(1, heads::ParmInt(heads::kMaxRowsPerColour));
}

void UI_PAGE_HeadsLayout2::OnUpdate(bool /*blink*/) {
    printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    const bool initialising = printer->MachineState() == ST_INITIALIZING;
    printer->SetWarning(kLayoutWarning, initialising);
    // Read back after the write above, so the ports, their default buttons and the pulses follow
    // the warning word, while colours and rows follow the machine state directly.
    const bool layoutFree = (printer->CurrentWarnings().word & kLayoutWarning) == 0;
    GetWidget(heads::kColours)->SetEnabled(!initialising);
    GetWidget(heads::kRowsPerColour)->SetEnabled(!initialising);
    for (const int id : {kResetPorts, kDefaultPorts, kFire6Pulses}) GetWidget(id)->SetEnabled(layoutFree);
    const int rows = heads::RowsPerColour();
    const int columns = heads::Columns(printer->HeadTable());
    for (int c = 0; c < columns; ++c)
        for (int n = 0; n < rows; ++n) GetWidget(heads::PortId(c, n))->SetEnabled(layoutFree);
    // A restart is offered when the layout has changed and the head boards have power; one without
    // the other leaves the button disabled.
    GetWidget(heads::kReinit)
        ->SetEnabled(printer->HeadTable().layoutChanged && heads::ParmInt(heads::kBoardsPower) != 0);
}

bool UI_PAGE_HeadsLayout2::OnEvent(int id, bool async) {
    printer::Printer* printer = printer::Current();
    ZRFpanel* panel = ZRFpanel::Main();
    switch (id) {
        case heads::kNumberOfHeads:
        case heads::kColours:
        case heads::kRowsPerColour:
            // The flag tells the printer whether the number of heads was the value edited, as
            // opposed to colours or rows.
            if (printer != nullptr) printer->ApplyHeadsLayout(id == heads::kNumberOfHeads);
            kit::ShowPage(nullptr);
            MarkChanged(printer);
            return true;
        case kResetPorts:
            if (panel == nullptr || !kit::AskYesNo(*panel, "Reset ports to 0?")) return true;
            // Clears the ports of the columns and rows in use. The defaults below go over all 64
            // ids instead, including heads that are not on the page now.
            for (int c = 0; c < heads::CurrentColumns(); ++c)
                for (int n = 0; n < heads::RowsPerColour(); ++n)
                    ZRFparm::ById(heads::PortId(c, n)).SetValue(0);
            MarkChanged(printer);
            kit::ShowPage(nullptr);
            return true;
        case kDefaultPorts:
        case kDefaultOffsets:
            if (panel == nullptr ||
                !kit::AskYesNo(*panel, id == kDefaultPorts ? "Set ports to default values?"
                                                           : "Set offsets to default values?"))
                return true;
            for (int c = 0; c < heads::kColumns; ++c)
                for (int n = 0; n < heads::kRows; ++n)
                    ZRFparm::ById(id == kDefaultPorts ? heads::PortId(c, n) : heads::OffsetId(c, n))
                        .ResetToDefault();
            // Offsets do not change how the heads are wired, so new default offsets leave the
            // layout unmarked.
            if (id == kDefaultPorts) MarkChanged(printer);
            kit::ShowPage(nullptr);
            return true;
        case kFire6Pulses:
            // The press posts its own id and returns; the event then comes back with async true
            // and does the download. Calling DownloadWaveforms in the first pass would hold up the
            // caller for every connected head.
            if (!async) {
                if (panel != nullptr) panel->PostAsyncEvent(id, true);
                return true;
            }
            DownloadWaveforms();
            return true;
        case heads::kReinit:
            if (!async) {
                if (panel != nullptr) panel->PostAsyncEvent(id, true);
                return true;
            }
            if (printer != nullptr) printer->HeadsLifecycle(printer::HeadsStep::Restart);
            kit::ShowPage(HeadsDiagnosticsName());
            return true;
        default:
            break;
    }
    for (int k = 0; k < kSections; ++k)
        if (id == kFirstTree + k || id == kFirstTitle + k) {
            // The arrow and the title beside it act alike. The new state has to be in open_ before
            // the page is asked for, because BuildControls reads it from there.
            open_ = Toggled(open_, k, heads::RowsPerColour());
            kit::ShowPage(nullptr);
            return true;
        }
    return OnCommand(id, async);
}

bool UI_PAGE_HeadsLayout2::OnCommand(int id, bool async) {
    printer::Printer* printer = printer::Current();
    // A port edit takes effect through the mark and the rebuilt page. It returns false, unlike a
    // voltage edit, which is claimed in both passes.
    if (id >= kFirstPortId && id <= kLastPortId) {
        MarkChanged(printer);
        kit::ShowPage(nullptr);
        return false;
    }
    if (id < heads::kFirstVoltageId || id > heads::kLastVoltageId) return false;
    if (!async) {
        if (ZRFpanel* panel = ZRFpanel::Main()) panel->PostAsyncEvent(id, true);
        return true;
    }
    // Undoes VoltageId: id 615 gives index 17, which is column 1, row 2. The value is read in the
    // asynchronous pass, so it is the parameter's value at that moment.
    const int index = id - heads::kFirstVoltageId;
    if (printer != nullptr)
        printer->SetVoltageOffset(index % heads::kColumns, index / heads::kColumns,
                                  static_cast<float>(ZRFparm::ById(id).Value()));
    return true;
}

void UI_PAGE_HeadsLayout2::DownloadWaveforms() {
    printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    // Taken once, so the column count stays the same for the whole download.
    const printer::HeadTables table = printer->HeadTable();
    const int rows = heads::RowsPerColour();
    for (int c = 0; c < heads::Columns(table); ++c) {
        const views::InkColumn column = views::ReadInkColumn(*printer, c);
        for (int n = 0; n < rows; ++n)
            if (ZRFparm::ById(heads::PortId(c, n)).Value() != 0)
                printer->DownloadHeadWaveform(c, n, column.ink, column.colour, true);
    }
}

const char* HeadsLayoutName() {
    return kName;
}
