#include "pages/info/history_pages.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "frameworklib/app/utilities.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_dc.h"
#include "frameworklib/ui/zrf_widget.h"
#include "frameworklib/ui/zrf_wnd.h"
#include "pages/kit/control_ids.h"
#include "pages/kit/controls.h"
#include "printer/views/ink_colours.h"
#include "printer/views/ink_columns.h"

namespace {

using kit::Pixels;
using Row = UI_PAGE_Info_Installed_Heads::Row;

constexpr uint8_t kNoColumns = 0, kInstalledColumns = 4, kReplacedColumns = 5;
constexpr uint8_t kTitleShade = 2;
constexpr int kMaxChannels = printer::HeadTables::kColumns, kMaxRows = printer::HeadTables::kRows;
constexpr int kUsedInkColours = 24;  // "#24" and above name no colour of their own

constexpr int32_t kHeadsRowStyle = UI_FONT_SMALL | UI_CENTER;
constexpr int32_t kJobsRowStyle = UI_FONT_DEFAULT | UI_LEFT;

constexpr PageElement kHeadsRows[] = {
    {.id = info::kFirstListRow,
     .count = UI_PAGE_Info_Installed_Heads::kRowLabels,
     .style = kHeadsRowStyle,
     .stepY = 17,
     .x = 1.5,
     .y = Pixels(12),
     .w = 6,
     .h = Pixels(17),
     .name = "ID_LIST1",
     .caption = ""},
    kit::Row(info::kScrollBar, "ID_SCROLL", kKindScrollBar, {7.6, Pixels(6), 0.4, Pixels(590)}),
};
constexpr PageElement kJobsRows[] = {
    kit::Row(info::kListHeader, "ID_LIST0", kJobsRowStyle, {1.5, Pixels(12), 6, Pixels(23)}),
    {.id = info::kFirstListRow,
     .count = UI_PAGE_Info_PrintedJobs::kShownRows,
     .style = kJobsRowStyle,
     .stepY = 23,
     .x = 1.5,
     .y = Pixels(35),
     .w = 6,
     .h = Pixels(23),
     .name = "ID_LIST1",
     .caption = ""},
    kit::Row(info::kScrollBar, "ID_SCROLL", kKindScrollBar, {7.6, Pixels(6), 0.4, Pixels(587)}),
};

// A column stop: its width in pixels and its alignment (0 left, 2 right).
constexpr int32_t Stop(int width, int align) {
    return (width << 16) | align;
}

// The printed jobs' columns: the date with its time, the metres, then the name in the rest of the row.
constexpr int32_t kDateColumn = Stop(130, 0), kMetresColumn = Stop(80, 2);

// printf into a row's text, cut at its length.
std::string RowText(const char* format, ...) __attribute__((format(printf, 1, 2)));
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

void SetScroll(ZRFwidget& scroll, int total, int visible) {
    scroll.totalCount = total;
    scroll.visibleCount = visible;
    scroll.value = std::clamp(scroll.value, 0, std::max(0, total - visible));
    scroll.Paint();
}

int ScrollPosition(ZRFpage& page) {
    return std::max(0, page.GetWidget(info::kScrollBar)->value);
}

int ParmInt(const char* name, int low, int high) {
    return std::clamp(static_cast<int>(ZRFparm::Find(name).Value()), low, high);
}

}  // namespace

namespace info {

void ListPage::Draw(ZRFwnd* window) {
    ZRFpage::Draw(window);
    if (window == nullptr) return;
    window->BackgroundDC().DrawSkinElement(frame_.x, frame_.y, frame_.w, frame_.h, 0, 1);
    window->RestoreBackground(0, 0, 0, 0);
}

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
    const size_t hash = inkText.find('#');
    if (hash == std::string::npos) return inkText;
    std::string used = inkText.substr(0, hash);
    const std::string_view number = std::string_view(inkText).substr(hash + 1);
    const bool digits = !number.empty() && number.size() <= 2 &&
                        std::ranges::all_of(number, [](char ch) { return ch >= '0' && ch <= '9'; });
    const int colour = digits ? std::stoi(std::string(number)) : -1;
    if (colour >= 0 && colour < kUsedInkColours) used += " - " + views::InkColourName(colour);
    return used;
}

UI_PAGE_Info_Installed_Heads::Heads UI_PAGE_Info_Installed_Heads::CurrentHeads(
    const printer::PrinterView& printer) {
    Heads heads{.history = printer.HeadsHistory(),
                .installed = printer.InstalledHeads(),
                .channels = views::InkColumnCount(),
                .rowsPerChannel = ParmInt("HeadsLayout.HeadsPerColor", 0, kMaxRows),
                .inks = {},
                .colours = {}};
    for (const views::InkColumn& column : views::InkColumns(printer)) {
        heads.inks.push_back(column.ink);
        heads.colours.push_back(column.colour);
    }
    return heads;
}

std::vector<Row> UI_PAGE_Info_Installed_Heads::BuildRows(const Heads& heads) {
    std::vector<Row> rows;
    const auto shade = [&rows] { return static_cast<uint8_t>(rows.size() & 1); };
    rows.push_back({kNoColumns, kTitleShade, "Installed heads"});
    rows.push_back({kInstalledColumns, kTitleShade, " Pos|Serial|Installed|Ink"});
    // The marks of the records installed now; a record replaced since an earlier visit is listed again.
    std::vector<bool> installed(heads.history.size(), false);
    const int channels = std::clamp(heads.channels, 0, kMaxChannels);
    const int perChannel = std::clamp(heads.rowsPerChannel, 0, kMaxRows);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < perChannel; ++k) {
            const auto head = std::ranges::find_if(heads.installed, [c, k](const printer::InstalledHead& h) {
                return h.column == c && h.row == k;
            });
            std::string text;
            if (head != heads.installed.end() && head->record.serial != 0) {
                for (size_t i = 0; i < heads.history.size(); ++i)
                    if (heads.history[i].serial == head->record.serial) installed[i] = true;
                const size_t channel = static_cast<size_t>(c);
                const std::string ink = channel < heads.inks.size() ? heads.inks[channel] : "";
                const int colour = channel < heads.colours.size() ? heads.colours[channel] : 0;
                text = RowText(" %d.%d|%s|%s|%s %s", c + 1, k + 1, head->record.serialText.c_str(),
                               Date(head->record.firstSeen).c_str(), ink.c_str(),
                               views::InkColourName(colour).c_str());
            } else if (head != heads.installed.end()) {
                text = RowText(" %d.%d|Not found", c + 1, k + 1);
            }
            rows.push_back({kInstalledColumns, shade(), text});
        }
    rows.push_back({kNoColumns, kTitleShade, "Replaced heads"});
    rows.push_back({kReplacedColumns, kTitleShade, " #|Serial|Installed|Removed|Used ink"});
    int number = 0;
    for (size_t i = 0; i < heads.history.size(); ++i) {
        // The history's spare records (all zero, serial 0) were never a head.
        if (installed[i] || heads.history[i].serial == 0) continue;
        const HeadRecord& record = heads.history[i];
        rows.push_back(
            {kReplacedColumns, shade(),
             RowText(" %d|%s|%s|%s|%s", ++number, record.serialText.c_str(), Date(record.firstSeen).c_str(),
                     Date(record.lastSeen).c_str(), UsedInk(record.inkText).c_str())});
    }
    while (rows.size() < kShownRows) rows.push_back({kNoColumns, shade(), ""});
    return rows;
}

void UI_PAGE_Info_Installed_Heads::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    into.AddSubPage("MenuInfo", control::kInstalledHeads);
    kit::AddRows(into, kHeadsRows);
}

void UI_PAGE_Info_Installed_Heads::OnEnter() {
    const printer::Printer* printer = printer::Current();
    rows_ = printer != nullptr ? BuildRows(CurrentHeads(*printer)) : std::vector<Row>{};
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
    return RowText("  %s|%.1f  |  %s",
                   FormatTime(kTimeDate | kTimeHourMinute, job.startTime, 0, false).c_str(),
                   job.printedLength / 1000.0, job.name.c_str());
}

void UI_PAGE_Info_PrintedJobs::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    into.AddSubPage("MenuInfo", control::kPrintedJobs);
    kit::AddRows(into, kJobsRows);
}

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
        const int j = count - 1 - (first + i);
        ZRFwidget* row = GetWidget(info::kFirstListRow + i);
        row->SetTextString(j < 0 ? std::string() : JobText(jobs_[static_cast<size_t>(j)]));
    }
}
