/*
 * Fills two scrolling lists, the print heads (installed and replaced) and the printed jobs, from
 * data read when a page is entered and dropped when it is left. BuildControls creates a fixed set
 * of row labels; OnEnter loads the data and sets the scroll bar's range, and OnUpdate writes the
 * visible slice into the labels from the bar's position. The labels never move: scrolling changes
 * which entry each one shows. ListPage supplies what both share, the frame and the immediate
 * refresh on a scroll event.
 */
#include "pages/info/history_pages.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>

#include "frameworklib/app/utilities.h"
#include "frameworklib/ui/zrf_dc.h"
#include "frameworklib/ui/zrf_widget.h"
#include "frameworklib/ui/zrf_wnd.h"
#include "pages/kit/control_ids.h"
#include "pages/kit/controls.h"
#include "printer/views/heads.h"
#include "printer/views/ink_colours.h"
#include "printer/views/job_texts.h"

namespace {

using kit::Pixels;
using Row = UI_PAGE_Info_Installed_Heads::Row;

// These serve as a row's layout value, on which SetLook chooses the column stops; the text of a
// row must have as many '|' separated parts as its layout has columns.
constexpr uint8_t kNoColumns = 0, kInstalledColumns = 4, kReplacedColumns = 5;
// Shades 0 and 1 are the alternating stripes of ordinary rows; this one marks titles and column
// headings.
constexpr uint8_t kTitleShade = 2;
constexpr int kUsedInkColours = 24;  // "#24" and above name no colour of their own

constexpr int32_t kHeadsRowStyle = UI_FONT_SMALL | UI_CENTER;
constexpr int32_t kJobsRowStyle = UI_FONT_DEFAULT | UI_LEFT;

constexpr PageElement kHeadsRows[] = {
    kit::Repeated(kit::Row(info::kFirstListRow, "ID_LIST1", kHeadsRowStyle, {1.5, Pixels(12), 6, Pixels(17)}),
                  UI_PAGE_Info_Installed_Heads::kRowLabels, {0, 17}),
    kit::Row(info::kScrollBar, "ID_SCROLL", kKindScrollBar, {7.6, Pixels(6), 0.4, Pixels(590)}),
};
// The header occupies 12 to 35 pixels, so the first row starts right beneath it at 35 and the rest
// follow every 23.
constexpr PageElement kJobsRows[] = {
    kit::Row(info::kListHeader, "ID_LIST0", kJobsRowStyle, {1.5, Pixels(12), 6, Pixels(23)}),
    kit::Repeated(kit::Row(info::kFirstListRow, "ID_LIST1", kJobsRowStyle, {1.5, Pixels(35), 6, Pixels(23)}),
                  UI_PAGE_Info_PrintedJobs::kShownRows, {0, 23}),
    kit::Row(info::kScrollBar, "ID_SCROLL", kKindScrollBar, {7.6, Pixels(6), 0.4, Pixels(587)}),
};

// A column stop: its width in pixels and its alignment (0 left, 2 right).
constexpr int32_t Stop(int width, int align) {
    // The width sits in the high 16 bits and the alignment in the low ones: Stop(80, 2) is
    // 0x500002.
    return (width << 16) | align;
}

// The printed jobs' columns: the date with its time, the metres, then the name in the rest of the row.
constexpr int32_t kDateColumn = Stop(130, 0), kMetresColumn = Stop(80, 2);

// printf into a row's text, cut at its length.
std::string RowText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The buffer has one byte more than kTextLength for the terminator, which vsnprintf writes even
// when it cuts the text. The format attribute stands on a separate declaration because GCC does
// not accept it on a definition.
std::string RowText(const char* format, ...) {
    std::array<char, UI_PAGE_Info_Installed_Heads::kTextLength + 1> buffer{};
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    return buffer.data();
}

std::string Date(int64_t time) {
    return FormatTime(kTimeDate, time, 0, false);
}

// A label shows different entries as the list scrolls, so both columns and colour are set each
// time; the default case clears the stops that an earlier entry may have left.
void SetLook(ZRFwidget& widget, const Row& row) {
    switch (row.layout) {
        case kInstalledColumns:
            widget.SetColumns(Stop(40, 0), Stop(100, 0), Stop(100, 0));
            break;
        case kReplacedColumns:
            widget.SetColumns(Stop(40, 0), Stop(100, 0), Stop(100, 0), Stop(100, 0));
            break;
        default:
            widget.SetColumnList(nullptr, 0);
            break;
    }
    if (row.shade == kTitleShade)
        widget.SetBackColor(200, 220, 250, 128);
    else
        widget.SetBackColor(220, 220, 220, row.shade == 0 ? 128 : 64);
}

// The old position is kept where it still fits. With 40 rows and 25 visible it is held to 0..15;
// with fewer rows than fit, the inner max makes the range 0..0, since clamp needs an upper bound
// not below the lower.
void SetScroll(ZRFwidget& scroll, int total, int visible) {
    scroll.totalCount = total;
    scroll.visibleCount = visible;
    scroll.value = std::clamp(scroll.value, 0, std::max(0, total - visible));
    scroll.Paint();
}

int ScrollPosition(ZRFpage& page) {
    return std::max(0, page.GetWidget(info::kScrollBar)->value);
}

}  // namespace

namespace info {

void ListPage::Draw(ZRFwnd* window) {
    ZRFpage::Draw(window);
    if (window == nullptr) return;
    // The frame goes into the background after the base class has drawn, and RestoreBackground
    // follows so that it works from a background that already holds the frame.
    window->BackgroundDC().DrawSkinElement(frame_.x, frame_.y, frame_.w, frame_.h, 0, 1);
    window->RestoreBackground(0, 0, 0, 0);
}

// Refreshes at once instead of waiting for the next periodic update. The argument must be false,
// because both lists ignore a blink update.
bool ListPage::OnEvent(int id, bool async) {
    if (id != kScrollBar) return ZRFpage::OnEvent(id, async);
    OnUpdate(false);
    return true;
}

}  // namespace info

// --- Installed heads ---

UI_PAGE_Info_Installed_Heads::UI_PAGE_Info_Installed_Heads() : ListPage({147, 6, 605, 590}) {
    Register(this, "Info_Installed_Heads");
}

std::string UI_PAGE_Info_Installed_Heads::UsedInk(const std::string& inkText) {
    const views::UsedInk used = views::SplitUsedInk(inkText);
    // A missing colour is mapped to 24, the first number without a name, so one comparison covers
    // both cases and the ink is shown alone.
    const int colour = used.colour.value_or(kUsedInkColours);
    return colour < kUsedInkColours ? used.ink + " - " + views::InkColourName(colour) : used.ink;
}

namespace {

// A place's row: empty without a head, "Not found" for a head without a serial.
std::string PlaceText(const views::HeadPlace& place) {
    if (!place.head.has_value()) return {};
    // Places count from 0 but are shown from 1: column 0, row 1 without a serial reads " 1.2|Not
    // found".
    const int c = place.column + 1, k = place.row + 1;
    if (!place.Installed()) return RowText(" %d.%d|Not found", c, k);
    // The temporary strings behind these c_str calls live until the full expression ends, by which
    // time RowText has copied them.
    return RowText(" %d.%d|%s|%s|%s %s", c, k, place.head->serialText.c_str(),
                   Date(place.head->firstSeen).c_str(), place.ink.c_str(),
                   views::InkColourName(place.colour).c_str());
}

}  // namespace

// Makes one flat list of both sections, so a single scroll position runs through titles, headings
// and heads alike.
std::vector<Row> UI_PAGE_Info_Installed_Heads::BuildRows(const views::HeadsHistory& heads) {
    std::vector<Row> rows;
    // Called before the row is appended, so the size is that row's own index; the first place, at
    // index 2, gets shade 0.
    const auto shade = [&rows] { return static_cast<uint8_t>(rows.size() & 1); };
    rows.push_back({kNoColumns, kTitleShade, "Installed heads"});
    rows.push_back({kInstalledColumns, kTitleShade, " Pos|Serial|Installed|Ink"});
    for (const views::HeadPlace& place : heads.places)
        rows.push_back({kInstalledColumns, shade(), PlaceText(place)});
    rows.push_back({kNoColumns, kTitleShade, "Replaced heads"});
    rows.push_back({kReplacedColumns, kTitleShade, " #|Serial|Installed|Removed|Used ink"});
    int number = 0;
    for (const views::RemovedHead& removed : heads.removed) {
        const HeadRecord& record = removed.record;
        rows.push_back(
            {kReplacedColumns, shade(),
             RowText(" %d|%s|%s|%s|%s", ++number, record.serialText.c_str(), Date(record.firstSeen).c_str(),
                     Date(record.lastSeen).c_str(), UsedInk(record.inkText).c_str())});
    }
    while (rows.size() < kShownRows) rows.push_back({kNoColumns, shade(), ""});
    // The padding gives each shown label an entry even in a short list, so blank rows overwrite
    // whatever a label held before.
    return rows;
}

void UI_PAGE_Info_Installed_Heads::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    into.AddSubPage("MenuInfo", control::kInstalledHeads);
    kit::AddRows(into, kHeadsRows);
}

void UI_PAGE_Info_Installed_Heads::OnEnter() {
    const printer::Printer* printer = printer::Current();
    rows_ = printer != nullptr ? BuildRows(views::ReadHeadsHistory(*printer)) : std::vector<Row>{};
    SetScroll(*GetWidget(info::kScrollBar), static_cast<int>(rows_.size()), kShownRows);
    // The label after the shown rows would lie across the screen's bottom edge; no row is written to it.
    if (ZRFwidget* spare = GetWidget(info::kFirstListRow + kShownRows)) spare->SetVisible(0);
}

void UI_PAGE_Info_Installed_Heads::OnLeave() {
    rows_.clear();
}

void UI_PAGE_Info_Installed_Heads::OnUpdate(bool blink) {
    if (blink) return;
    const int first = ScrollPosition(*this);
    for (int i = 0; i < kShownRows; ++i) {
        const size_t b = static_cast<size_t>(first + i);
        // Guards the empty list left when there is no printer, which gets no padding.
        if (b >= rows_.size()) break;
        ZRFwidget* label = GetWidget(info::kFirstListRow + i);
        SetLook(*label, rows_[b]);
        label->SetTextString(rows_[b].text);
    }
}

// --- Printed jobs ---

UI_PAGE_Info_PrintedJobs::UI_PAGE_Info_PrintedJobs() : ListPage({147, 6, 605, 587}) {
    Register(this, "Info_PrintedJobs");
}

std::string UI_PAGE_Info_PrintedJobs::JobText(const PrintJobRecord& job) {
    const views::JobTexts texts = views::TextsOf(job);
    // Shares RowText with the heads page, so a long job name is cut at that page's kTextLength.
    // The name comes last, leaving the date and metres whole when the cut falls in it.
    return RowText("  %s|%s  |  %s", texts.start.c_str(), texts.metres.c_str(), job.name.c_str());
}

void UI_PAGE_Info_PrintedJobs::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    into.AddSubPage("MenuInfo", control::kPrintedJobs);
    kit::AddRows(into, kJobsRows);
}

// Colours and columns are set once here because, unlike on the heads page, they do not depend on
// the entry shown.
void UI_PAGE_Info_PrintedJobs::OnEnter() {
    const printer::Printer* printer = printer::Current();
    jobs_ = printer != nullptr ? printer->Jobs(true) : std::vector<PrintJobRecord>{};
    SetScroll(*GetWidget(info::kScrollBar), static_cast<int>(jobs_.size()), kShownRows);
    ZRFwidget* header = GetWidget(info::kListHeader);
    header->SetBackColor(200, 220, 250, 128);
    header->SetColumns(kDateColumn, kMetresColumn);
    header->SetText("  %s|%s  |  %s", "<Current date>", "<meters>", "<Name>");
    for (int i = 0; i < kShownRows; ++i) {
        ZRFwidget* row = GetWidget(info::kFirstListRow + i);
        // The stripe belongs to the label, not the job, so the pattern stands still while the list
        // scrolls.
        row->SetBackColor(220, 220, 220, i % 2 == 1 ? 64 : 128);
        row->SetColumns(kDateColumn, kMetresColumn);
    }
}

void UI_PAGE_Info_PrintedJobs::OnLeave() {
    jobs_.clear();
}

void UI_PAGE_Info_PrintedJobs::OnUpdate(bool blink) {
    if (blink) return;
    const int count = static_cast<int>(jobs_.size());
    const int first = ScrollPosition(*this);
    for (int i = 0; i < kShownRows; ++i) {
        // Counts back from the end, so the last record comes first. With 5 jobs at position 0, the
        // labels take 4, 3, 2, 1, 0 and then -1, which is written as blank to clear old text.
        const int j = count - 1 - (first + i);
        ZRFwidget* row = GetWidget(info::kFirstListRow + i);
        row->SetTextString(j < 0 ? std::string() : JobText(jobs_[static_cast<size_t>(j)]));
    }
}
