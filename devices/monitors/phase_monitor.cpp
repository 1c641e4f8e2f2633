/*
 * Lists the phases with their state and a LOG switch, both in a window and as a web table with a
 * JSON feed. Layout turns the number of phases into rows and columns, and drawing and presses
 * share that grid, filled column by column. Since a phase is known only by its index in the phase
 * list, the content pass compares the list's size with the laid out count and lays out again when
 * they differ.
 */
#include "devices/monitors/phase_monitor.h"

#include <algorithm>

#include "devices/base/zrf_phase.h"
#include "devices/monitors/monitor_text.h"
#include "frameworklib/http/zrf_httpresource.h"
#include "frameworklib/ui/hud_draw.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_wnd.h"

namespace {

// The name is cut short of the state's column, with a gap between them.
constexpr int kNameX = 5, kNameWidth = 112;
constexpr int kStateX = 122, kStateWidth = 96;
constexpr int kLogX = 220;
constexpr int kLeft = 10;

// Below the top row of the pages' buttons (mode buttons, Local and Remote), which it must not cover.
int TopY() {
    const ZRFpanel* panel = ZRFpanel::Main();
    return panel ? panel->gridMarginY + panel->gridCellHeight + 10 : 10;
}

}  // namespace

// The first guess fills the screen height, then the phases are spread evenly. With 50 phases and
// room for 40 rows it gives 2 columns, then (50 + 2) / 2 = 26 rows. No phases give 0 rows and 1
// column.
void ZRFphaseMonitor::Layout(int count) {
    shownCount_ = count;
    const int fit = std::max((GetScreenHeight() - TopY() - 40) / kRowHeight, 1);
    rows_ = std::min(count, fit);
    columns_ = rows_ > 0 ? (count + rows_ - 1) / rows_ : 1;
    // This is the whole quotient plus one, so rows times columns always exceeds the count and
    // every phase has a place.
    if (columns_ > 1) rows_ = (count + columns_) / columns_;
}

void ZRFphaseMonitor::Open() {
    if (IsOpen()) {
        Close();
        return;
    }
    Layout(static_cast<int>(PhaseList().size()));
    HUDwnd::Open(kLeft, TopY(), columns_ * kColumnWidth + 10, rows_ * kRowHeight + 25, "ZRFphase Monitor");
    SetTimer(std::chrono::milliseconds(100));
}

void ZRFphaseMonitor::DrawHeader(ZRFdc& dc) {
    const auto phases = PhaseList();
    for (size_t i = 0; i < phases.size() && rows_ > 0; ++i) {
        // With 26 rows, phase 30 lands in column 1, row 4. The loop's test for rows_ above 0 also
        // keeps this division from dividing by zero.
        const int column = int(i) / rows_, row = int(i) % rows_;
        const int left = column * kColumnWidth;
        SetCellColours(dc);
        DrawCell(dc, {left + kNameX, HudRowY(row), kNameWidth, kRowHeight}, phases[i]->Name(), os::kTextLeft);
        const bool logging = phases[i]->logFlag.load() != 0;
        const int w = dc.GetTextExtent("LOG", -1).w + 8;
        if (logging) {
            SetTextColours(dc, 0x010101, 0xC8C8C8);
        } else {
            SetTextColours(dc, 0xFFFFFF, 0x808080);
        }
        DrawCell(dc, {left + kLogX, HudRowY(row), w, kRowHeight}, "LOG", os::kTextCenter);
    }
    // The LOG cells changed the text colours, so the normal ones are set again before the pass
    // ends.
    SetCellColours(dc);
    for (int column = 1; column < columns_; ++column) {
        hud::Line(Canvas(), column * kColumnWidth, 22, column * kColumnWidth, Height() - 5, 0xC8C8C8);
    }
}

void ZRFphaseMonitor::DrawContent(ZRFdc& dc) {
    const auto phases = PhaseList();
    // After a change in the count this pass only resizes the window and draws no states, since the
    // old grid no longer fits the list.
    if (static_cast<int>(phases.size()) != shownCount_) {
        Layout(static_cast<int>(phases.size()));
        Resize(columns_ * kColumnWidth + 10, rows_ * kRowHeight + 25);
        return;
    }
    for (size_t i = 0; i < phases.size() && rows_ > 0; ++i) {
        const int column = int(i) / rows_, row = int(i) % rows_;
        DrawCell(dc, {column * kColumnWidth + kStateX, HudRowY(row), kStateWidth, kRowHeight},
                 monitor::Format("%-48s", phases[i]->StateText().c_str()), os::kTextLeft);
    }
}

void ZRFphaseMonitor::OnInput(int, int x, int y) {
    // Division rounds toward zero, so without this test a press just above the first row would
    // count as row 0.
    if (y < kFirstRowY || rows_ <= 0) return;
    const int row = (y - kFirstRowY) / kRowHeight, column = x / kColumnWidth;
    if (row >= rows_) return;
    // This reverses the drawing order: column 1, row 4 with 26 rows gives 1 * 26 + 4 = 30. The
    // whole width of a column reacts, not just the LOG cell.
    ToggleLog(column * rows_ + row);
    Repaint();
}

void ZRFphaseMonitor::ToggleLog(int index) {
    const auto phases = PhaseList();
    // The last column can have empty places, and a press there gives an index past the end of the
    // list.
    if (index < 0 || index >= static_cast<int>(phases.size())) return;
    phases[size_t(index)]->logFlag ^= 1;
}

void ZRFphaseMonitor::WriteHtml(ZRFhttpresource& reply) {
    reply.Printf("<table><tbody>\r\n");
    const auto phases = PhaseList();
    for (size_t i = 0; i < phases.size(); ++i) {
        reply.Printf("<tr>\r\n");
        reply.Printf("<td style='width:150px;'>%s</td>\r\n",
                     EscapeMarkup(phases[i]->Name(), ApostropheEntity::Numeric, false).c_str());
        // The state cell is left empty here; its id, such as l3, matches the pair that WriteJson
        // sends for the same index.
        reply.Printf("<td style='width:130px; text-align:left;' id='l%d'></td>\r\n", int(i));
        reply.Printf(
            "<td class='%s' "
            "onclick='location.replace(\"phase_monitor?toggle_log=%d\")'>&nbsp;LOG&nbsp;</td>\r\n",
            phases[i]->logFlag.load() ? "on" : "off", int(i));
        reply.Printf("</tr>\r\n");
    }
    reply.Printf("</tbody></table>\r\n");
}

void ZRFphaseMonitor::WriteJson(ZRFhttpresource& reply) {
    monitor::JsonPairs pairs(reply);
    const auto phases = PhaseList();
    for (size_t i = 0; i < phases.size(); ++i) pairs.Add(std::to_string(i), phases[i]->StateText());
    // One more pair with an empty value follows the phases: three phases give l0 to l2 and then an
    // empty l3.
    pairs.Add(std::to_string(phases.size()), "");
    pairs.End();
}

ZRFphaseMonitor& PhaseMonitor() {
    static ZRFphaseMonitor monitor;
    return monitor;
}
