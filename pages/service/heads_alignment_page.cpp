/*
 * Lays out the service screen for aligning the print heads and reacts to its buttons. Each build
 * reads the head layout and the direction parameter, then creates the test colour toggles and a
 * grid of value fields whose control ids are also the ids of the parameters behind them. Because
 * the choice between forward and reverse is made during the build, changing the direction or
 * copying values ends in kit::ShowPage(nullptr), which builds the page again. Strings made for a
 * build live in texts_ until the next one. Events are tried against the toggles, then the test
 * prints, then the single buttons, and the rest go to ZRFpage.
 */
#include "pages/service/heads_alignment_page.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_panel.h"
#include "machine/model/io_ids.h"
#include "machine/model/model_sets.h"
#include "machine/parms/machine_parameters.h"
#include "pages/kit/controls.h"
#include "pages/kit/ink_drops.h"
#include "pages/kit/jog_controls.h"
#include "pages/kit/warning_line.h"
#include "pages/operation/cleaning_page.h"
#include "pages/shell/shell_services.h"
#include "printer/views/ink_columns.h"

namespace {

using Page = UI_PAGE_HeadsAlignment2;

constexpr const char* kName = "HeadsAlignment2";
constexpr int kMenuEntry = 440;
// Added to the row tops and heights that Geometry gives in pixels; the other coordinates in the
// same calls stay in grid cells.
constexpr double kPixels = 4096;
constexpr int32_t kFieldStyle = 0x200938;
constexpr int32_t kSmallStyle = 0x2000;
// From this row count on, both the row height and the font shrink. With 59-pixel cells and origin
// 5, five rows of 35 pixels reach up to y = 83, but a sixth would reach 48 and run into the top
// controls, which end at 64.
constexpr int kSmallRowsFrom = 6;
constexpr const char* kNumbers[] = {"1", "2", "3", "4", "5", "6", "7", "8"};

// A style with its caption in the small font.
constexpr int32_t Small(int32_t style) {
    // The old font bits are cleared first, since ORing alone would mix two font codes; all other
    // style bits stay as they were.
    return (style & ~int32_t(kStyleFontMask)) | int32_t(UI_FONT_SMALL);
}

// The two reverse alignment buttons' captions in the small font: in the normal one the second line ran
// under the lock a service button shows to an operator.
constexpr PageElement kTopRows[] = {
    kit::Row(211, "ID_ACTIVEHEADSROWS", 0x8C0, {1.5, 0, 0.9, 1.0}, nullptr, "Active rows"),
    kit::Row(40, "ID_PRINTSTART", 0x940, {2.5, 0, 0.75, 1.0}, nullptr, "Print start"),
    kit::Row(Page::kDirection, "ID_X_ALIGN_DIRECTION", 0x8C0, {3.5, 0, 0.9, 1.0}, nullptr, "Alignment"),
    kit::Row(Page::kEnableReverse, "ID_ENABLE_REVERSE_ALIGNMENT", Small(0x200501), {4.5, 0.2, 1.5, 0.85},
             nullptr, "Enable\nreverse alignment"),
    kit::Row(Page::kCopyReverse, "ID_COPY_REVERSE_ALIGNMENTS", Small(0x200500), {6.0, 0.2, 1.5, 0.85},
             nullptr, "Copy forward to\nreverse alignments"),
};

// A button 1.5 × 0.75 cells; its caption in the small font, which holds "Keep capping open" and the
// like on one line.
constexpr PageElement Button(int id, double x, double y, const char* name, const char* caption,
                             int32_t style = 0x200400) {
    return kit::Row(id, name, Small(style), {x, y, 1.5, 0.75}, nullptr, caption);
}

constexpr PageElement kBottomRows[] = {
    Button(Page::kSoftCleaning, 6.0, 5.75, "ID_HEAD_CLEANING_SOFT", "Soft cleaning", 0x500),
    Button(456, 1.5, 5.75, "ID_HEAD_SLANT_STACK", "Slant/stack (single)"),
    Button(457, 3.0, 5.75, "ID_CARRIAGE_SLANTTEST", "Slant test (all)"),
    Button(458, 1.5, 6.5, "ID_STACK_FINE_TEST", "Stack fine (single)"),
    Button(455, 3.0, 6.5, "ID_STACK_ADJUST_TEST", "Stack adjust (all)"),
    Button(459, 1.5, 7.25, "ID_Y_ALIGNMENT_TEST", "Y Alignment"),
    Button(445, 3.0, 7.25, "ID_X_ALIGNMENT", "X Alignment"),
    Button(593, 1.5, 8.0, "ID_HEAD_SLANT", "Slant test"),
    Button(454, 3.0, 8.0, "ID_CHECK_PATTERN", "Check pattern"),
    Button(Page::kStepBack, 4.5, 5.75, "ID_STEP_BACK_BEFORE_TEST", "Step back", 0x200401),
    kit::Row(443, "ID_HEAD_PARMS_TEST_A", Small(0x200400), {4.5, 7.25, 0.75, 0.75}, nullptr, "XT test\nA"),
    kit::Row(444, "ID_HEAD_PARMS_TEST_B", Small(0x200400), {4.5, 8.0, 0.75, 0.75}, nullptr, "XT test\nB"),
    Button(Page::kCapping, 1.5, 9.0, "ID_CAPPING", "Move capping", 0x401),
    Button(1409, 3.0, 9.0, "ID_KEEPCAPPINGOPEN", "Keep capping open", 0x400402),
    Button(149, 4.5, 9.0, "ID_CARRIAGE_MAINTENANCE", "Maint position", 0x400),
};

// OnEvent sends exactly these ids to RunTestDraw. A new test button in kBottomRows has to be
// listed here too, or its event falls through to ZRFpage.
constexpr int kTestPrints[] = {443, 444, 445, 454, 455, 456, 457, 458, 459, 593};

ZRFparm& Parm(int id) {
    return ZRFparm::ById(id);
}

int IntParm(const char* key) {
    return static_cast<int>(ZRFparm::Find(key).Value());
}

}  // namespace

UI_PAGE_HeadsAlignment2::UI_PAGE_HeadsAlignment2() {
    Register(this, kName);
}

// Limits the count to what the id ranges and kNumbers can hold. The atomic exchange lets only the
// first caller log the excess, although the page asks again at each build and copy. A negative
// count becomes 0, which gives a page without toggles or fields.
int UI_PAGE_HeadsAlignment2::Columns(const printer::PrinterView& printer) {
    const int columns = printer.HeadLayout().columns;
    if (columns > kMaxColumns) {
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true)) {
            static const int source = RegisterLogSource(GetLog(), "MainApp");
            LogPrintf(GetLog(), source, "Heads alignment: %d head columns, the first %d shown", columns,
                      kMaxColumns);
        }
    }
    return std::clamp(columns, 0, kMaxColumns);
}

// A parameter of 0 still gives one row, and anything above 8 is cut, since kNumbers has eight
// entries and a ninth row would leave the field id ranges.
int UI_PAGE_HeadsAlignment2::Rows() {
    return std::clamp(IntParm("HeadsLayout.HeadsPerColor"), 1, kMaxRows);
}

// Rows are stacked upwards from a fixed bottom edge 4.3 cells down, so more rows grow towards the
// top and the toggles below stay put. Both products are truncated: for 4 rows, cell 59 and origin
// 5 the height is 35 and the lowest top is 253 + 5 - 35 = 223, with row 3 at 118. For 8 rows the
// height is 23 and the tops run from 235 to 74.
UI_PAGE_HeadsAlignment2::RowGeometry UI_PAGE_HeadsAlignment2::Geometry(int rows, int cellHeight,
                                                                       int originY) {
    const int height = static_cast<int>((rows < kSmallRowsFrom ? 0.6 : 0.4) * cellHeight);
    return {.height = height, .bottomTop = static_cast<int>(4.3 * cellHeight) + originY - height};
}

bool UI_PAGE_HeadsAlignment2::IsTestPrint(int id) {
    return std::find(std::begin(kTestPrints), std::end(kTestPrints), id) != std::end(kTestPrints);
}

// Without a current printer only the fixed rows of buttons are built; toggles, alignment fields
// and jog controls all depend on its layout.
void UI_PAGE_HeadsAlignment2::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    // Ends the life of the strings from the previous build, so a pointer from Keep must not be
    // used past the next build.
    texts_.clear();
    into.AddSubPage("MenuParms", kMenuEntry);
    kit::AddRows(into, kTopRows);
    const printer::Printer* printer = printer::Current();
    if (printer != nullptr) {
        const int columns = Columns(*printer);
        // At least 1, because the group size is the divisor in c % group below. With 8 columns and
        // groups of 2, fields start at columns 0, 2, 4 and 6, each two toggles wide.
        const int group = std::max(printer->HeadLayout().groupSize, 1);
        // A model 8 with one head per colour prints without alignment fields.
        const bool fields = !(printer->Model() == model::kVq3 && IntParm("HeadsLayout.NumberOfHeads") == 1);
        const bool reverse = Parm(kDirection).Value() != 0;
        for (int c = 0; c < columns; ++c) {
            const char* drop = Keep(kit::InkDropImage(views::InkColumnColour(c), kit::kSmallDrop));
            const char* name = c == 0 ? "ID_TESTCOLOR1" : Keep("ID_TESTCOLOR1+" + std::to_string(c));
            into.AddControlsCopy(1, 0, 0, 1.5 + 0.75 * c, 4.5, 0.75, 0.75, drop, 0x2000401, kTestColours + c,
                                 name, {kNumbers[c]});
            // The row numbers once, beside the first group: every group's would lie on the same place.
            if (fields && c % group == 0) AddAlignmentRows(into, c, group, c == 0, reverse);
        }
    }
    kit::AddRows(into, kBottomRows);
    if (printer != nullptr) kit::AddJogControls(into, *printer, 5.5, 6.75, 0.75, true);
}

// Adds one field per row for the group that starts at this column. Row 0 is the lowest on screen
// and carries the number 1. When there is no main panel, a cell height of 59 and a margin of 5
// stand in for the grid.
void UI_PAGE_HeadsAlignment2::AddAlignmentRows(ZRFpage& into, int column, int group, bool numbers,
                                               bool reverse) {
    const ZRFpanel* panel = ZRFpanel::Main();
    const int rows = Rows();
    const RowGeometry geometry = Geometry(rows, panel != nullptr ? panel->gridCellHeight : 59,
                                          panel != nullptr ? panel->gridMarginY : 5);
    const bool small = rows >= kSmallRowsFrom;
    for (int n = 0; n < rows; ++n) {
        const double y = kPixels + geometry.Top(n), h = kPixels + geometry.height;
        if (numbers)
            into.AddControlsCopy(1, 0, 0, 1.0, y, 0.5, h, "", small ? 0x110 : 0x118, kRowNumbers + n,
                                 n == 0 ? "ID_TEXT1" : Keep("ID_TEXT1+" + std::to_string(n)), {kNumbers[n]});
        // Columns advance by 1 and rows by 8, whatever the real column count. Column 2, row 3 has
        // offset 26, so forward id 491 and reverse id 555. Forward ids fill 465 to 528 and reverse
        // ids 529 to 592, directly followed by the slant test button 593, so neither maximum can
        // grow without new ids.
        const int forward = kForward + column + kMaxColumns * n;
        const int id = reverse ? kReverse + column + kMaxColumns * n : forward;
        // Set again at every build in reverse, so the default follows forward values changed in
        // the meantime.
        if (reverse) Parm(id).SetDefault(Parm(forward).Value());
        const std::string caption = "Color " + std::to_string(column + 1) + " Row " + std::to_string(n + 1) +
                                    (reverse ? " Reverse" : " Forward");
        const int offset = column + kMaxColumns * n;
        const std::string base = reverse ? "ID_HEADALIGN_REV_C1_H1" : "ID_HEADALIGN_FWD_C1_H1";
        const char* name = offset == 0 ? Keep(base) : Keep(base + "+" + std::to_string(offset));
        into.AddControlsCopy(1, 0, 0, 1.5 + 0.75 * column, y, 0.75 * group, h, "",
                             kFieldStyle | (small ? kSmallStyle : 0), id, name, {caption.c_str()});
    }
}

// A deque keeps existing elements in place when one is appended, so pointers handed out earlier
// stay valid. A vector could move its strings on growth, and short texts stored inside the string
// object would move with them.
const char* UI_PAGE_HeadsAlignment2::Keep(std::string text) {
    return texts_.emplace_back(std::move(text)).c_str();
}

void UI_PAGE_HeadsAlignment2::OnUpdate(bool /*blink*/) {
    const printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    // The two arguments follow separate signals, so a capping that reports neither end has its own
    // combination, 1 and 3.
    if (ZRFwidget* capping = GetWidget(kCapping))
        capping->SetLed(printer->Status(status::kCappingOpenLast) == 0 ? 1 : 0,
                        printer->Status(status::kCappingClosedLast) != 0 ? 1 : 3, false);
    // Soft cleaning works on the test colours, so it is disabled while none is chosen, and also
    // while the fold warning is up.
    bool anyColour = false;
    for (int c = 0; c < kMaxColumns; ++c) anyColour = anyColour || Parm(kTestColours + c).Value() != 0;
    if (ZRFpanel* panel = ZRFpanel::Main())
        panel->SetWidgetsEnabled(anyColour && (printer->CurrentWarnings().word & warnings::kFold) == 0,
                                 {kSoftCleaning});
}

// Covers every shown column and row, including the columns inside a group that have no field of
// their own. Parameters beyond the shown layout keep their values.
void UI_PAGE_HeadsAlignment2::CopyForwardToReverse(const printer::PrinterView& printer) {
    const int columns = Columns(printer), rows = Rows();
    for (int c = 0; c < columns; ++c)
        for (int n = 0; n < rows; ++n) {
            const int offset = c + kMaxColumns * n;
            Parm(kReverse + offset) = static_cast<int>(Parm(kForward + offset).Value());
        }
}

// Makes the toggles act like radio buttons: pressing the chosen one again leaves it on. Column 2
// sets parameter 1311 to 1 and the others from 1309 to 1316 to 0. Columns that are not shown are
// cleared as well, though they have no widget to refresh.
void UI_PAGE_HeadsAlignment2::ChooseTestColour(int column) {
    for (int c = 0; c < kMaxColumns; ++c) {
        Parm(kTestColours + c) = c == column ? 1 : 0;
        if (ZRFwidget* toggle = GetWidget(kTestColours + c)) toggle->UpdateFromParameter();
    }
}

bool UI_PAGE_HeadsAlignment2::OnEvent(int id, bool async) {
    printer::Printer* printer = printer::Current();
    if (id >= kTestColours && id < kTestColours + kMaxColumns) {
        ChooseTestColour(id - kTestColours);
        return true;
    }
    if (IsTestPrint(id)) {
        if (shell::Services* shell = shell::Current()) shell->RunTestDraw(id);
        return true;
    }
    switch (id) {
        // All eight values are written, zeros too, so an earlier manual choice on the cleaning
        // page cannot add colours. This must happen before returning false, which passes the event
        // on.
        case kSoftCleaning:
            // The main panel then cleans exactly the test colours.
            for (int c = 0; c < kMaxColumns; ++c)
                Parm(UI_PAGE_Cleaning::kManualColours + c) = static_cast<int>(Parm(kTestColours + c).Value());
            return false;
        case kStepBack:
            // A step back before a test print must not feed the belt into a running washer.
            Parm(parm::kStatusWasher) = 0;
            return true;
        // The printer supplies the column count and the panel asks the question, so without either
        // nothing is copied. The rebuild afterwards makes the fields show the new values.
        case kCopyReverse: {
            ZRFpanel* panel = ZRFpanel::Main();
            if (printer == nullptr || panel == nullptr) return true;
            if (!kit::AskYesNo(*panel, "Copy reverse alignment data?")) return true;
            CopyForwardToReverse(*printer);
            kit::ShowPage(nullptr);
            return true;
        }
        case kDirection:
        case kEnableReverse:
            kit::ShowPage(nullptr);
            return true;
        default:
            return ZRFpage::OnEvent(id, async);
    }
}
