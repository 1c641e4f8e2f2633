/*
 * Draws one day of quarter-hour samples as two curves over grids kept in the window's background,
 * and lets a scroll bar choose the day. Draw refreshes the day list and paints the grids; OnUpdate
 * restores the background under the old curves, draws both curves on the working surface and sends
 * that area to the screen. List and selection live in a function-local static, so they outlast the
 * page object. OnUpdate draws nothing until Draw has noted the window and a list is loaded.
 */
#include "pages/info/env_history_page.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <optional>

#include "frameworklib/app/utilities.h"
#include "frameworklib/ui/hud_draw.h"
#include "frameworklib/ui/zrf_dc.h"
#include "frameworklib/ui/zrf_widget.h"
#include "frameworklib/ui/zrf_wnd.h"
#include "oslayer/ui/font.h"
#include "pages/kit/control_ids.h"
#include "pages/kit/controls.h"
#include "printer/printer.h"

namespace {

using kit::Pixels;
using Graph = UI_PAGE_Info_EnvHistory::Graph;

constexpr int kQuarterHour = 900;
constexpr int kDaySeconds = 86400;
constexpr int kGraphWidth = 576, kGraphHeight = 200;
// Tied to the other sizes: 24 hours of 24 pixels give the 576 of kGraphWidth, and one hour is four
// slots of kSlotPixels (6).
constexpr int kHourPixels = 24;
constexpr double kCurveWidth = 2;
// The part of the window the curves change.
constexpr int kCurvesX = 140, kCurvesY = 60, kCurvesW = 640, kCurvesH = 480;

constexpr PageElement kRows[] = {
    kit::Row(UI_PAGE_Info_EnvHistory::kDate, "ID_TEXT1", UI_FONT_BIG | UI_RIGHT, {5, 0, 3, 1}),
    kit::Row(UI_PAGE_Info_EnvHistory::kScrollBar, "ID_SCROLL", kKindScrollBar,
             {Pixels(147), Pixels(546), Pixels(625), 0.7}),
};

// The day list of the program's run; used on the UI thread only.
struct DayList {
    // No value means not loaded. Reload never stores an empty list, so a list that is present has
    // at least one day.
    std::optional<std::vector<EnvLogDay>> days;
    int selected = 0;
    int64_t loadedQuarter = 0;
};
DayList& List() {
    static DayList list;
    return list;
}

// Whole quarter hours since the clock's epoch: 1799 seconds give 1 and 1800 give 2, so the number
// changes exactly when a new quarter begins.
int64_t Quarter(const ZRFwnd& window) {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(window.Clock().wallNow().time_since_epoch()).count();
    return now / kQuarterHour;
}

// Released when a later quarter hour has begun; loaded (newest day selected) when there is none.
void Reload(const ZRFwnd& window) {
    DayList& list = List();
    const int64_t quarter = Quarter(window);
    // A clock set back gives a smaller quarter and keeps the list. Once released, the list stays
    // unset if the printer is missing or has no days.
    if (list.days && quarter > list.loadedQuarter) list.days.reset();
    if (list.days) return;
    const printer::Printer* printer = printer::Current();
    if (printer == nullptr) return;
    std::vector<EnvLogDay> days = printer->EnvironmentDays();
    if (days.empty()) return;  // tried again at the next drawing
    // Taken before the move below, which leaves the local vector without its days.
    list.selected = static_cast<int>(days.size()) - 1;
    list.days = std::move(days);
    list.loadedQuarter = quarter;
}

// The pointer leads into the shared list and is valid only until Reload releases it, so callers
// fetch it anew instead of keeping it.
const EnvLogDay* SelectedDayRecord() {
    const DayList& list = List();
    if (!list.days || list.selected < 0 || static_cast<size_t>(list.selected) >= list.days->size())
        return nullptr;
    return &(*list.days)[static_cast<size_t>(list.selected)];
}

const std::shared_ptr<const os::Font>& GraphFont() {
    static const std::shared_ptr<const os::Font> font = os::Font::create("Arial", 12, os::kFontWeightNormal);
    return font;
}

void Band(os::Surface& surface, const Graph& g, int y, int h, uint32_t rgb) {
    hud::FillRect(surface, {g.originX + 1, y, kGraphWidth, h}, rgb);
}

void Label(ZRFdc& dc, const wchar_t* text, int left, int top, int right, int bottom, unsigned format) {
    dc.DrawText(std::wstring_view(text), left, top, right - left, bottom - top, format | os::kTextSingleLine);
}

// Hours, the value labels every five units with their lines, and the axes.
void DrawScale(ZRFdc& dc, const Graph& g, int low, int high, const wchar_t* unit, int labelLeft,
               int labelRight) {
    os::Surface& surface = *dc.target();
    const int ox = g.originX, oy = g.originY;
    const std::shared_ptr<const os::Font> previous = dc.font();
    dc.setFont(GraphFont());
    dc.setTextColor(0x000000);
    wchar_t text[16];
    // Runs to 24 inclusive, so the right edge gets a line too: 180 + 24 * 24 = 756 for a graph
    // that starts at 180.
    for (int h = 0; h <= 24; ++h) {
        const int x = ox + kHourPixels * h;
        hud::FillRect(surface, {x, oy - kGraphHeight, 1, kGraphHeight}, hud::Rgb(160, 160, 160));
        std::swprintf(text, std::size(text), L"%d", h);
        Label(dc, text, x - 7, oy, x + 8, oy + 10, os::kTextCenter);
    }
    for (int v = low; v <= high; v += 5) {
        const int y = g.Y(v);
        hud::FillRect(surface, {ox + 1, y, kGraphWidth, 1}, hud::Rgb(160, 160, 160));
        std::swprintf(text, std::size(text), L"%d%ls", v, unit);
        Label(dc, text, ox + labelLeft, y - 8, ox + labelRight, y + 2, os::kTextLeft);
    }
    dc.setFont(previous);
    // The axes come last because the grey lines of hour 0 and of the lowest value run along them
    // and would cover the black.
    hud::FillRect(surface, {ox, oy, kGraphWidth + 1, 1}, 0x000000);
    hud::FillRect(surface, {ox, oy - kGraphHeight, 1, kGraphHeight}, 0x000000);
}

}  // namespace

UI_PAGE_Info_EnvHistory::UI_PAGE_Info_EnvHistory() {
    Register(this, "Info_EnvHistory");
}

const std::vector<EnvLogDay>& UI_PAGE_Info_EnvHistory::Days() {
    static const std::vector<EnvLogDay> none;
    return List().days ? *List().days : none;
}

int UI_PAGE_Info_EnvHistory::SelectedDay() {
    return List().days ? List().selected : -1;
}

void UI_PAGE_Info_EnvHistory::DrawTemperatureGrid(ZRFdc& dc) {
    os::Surface& surface = *dc.target();
    const Graph& g = kTemperature;
    // Each blue band fills the degree below its value: for 22 it starts at 280 - 7 * 9 = 217, the
    // line of 22, and ends just above the line of 21 at 226. The colour deepens towards 16.
    for (int v = 22, c = 220; v >= 16; --v, c -= 15)
        Band(surface, g, g.originY - (v - 15) * 9, 9, hud::Rgb(uint8_t(c), uint8_t(c), 255));
    // Here the band fills the degree above its value, hence 14 instead of 15: for 28 it starts at
    // 154, the line of 29. The range from 22 to 28 degrees keeps the plain background.
    for (int v = 28, c = 220; v <= 36; ++v, c -= 15)
        Band(surface, g, g.originY - (v - 14) * 9, 9, hud::Rgb(255, uint8_t(c), uint8_t(c)));
    for (int v = 15; v <= 37; ++v) Band(surface, g, g.Y(v), 1, hud::Rgb(220, 220, 220));
    DrawScale(dc, g, 15, 35, L"\u00B0", -20, -5);
}

void UI_PAGE_Info_EnvHistory::DrawHumidityGrid(ZRFdc& dc) {
    os::Surface& surface = *dc.target();
    const Graph& g = kHumidity;
    // The bands cover 30 to 55 percent, five pixels for each percent, with a stronger yellow the
    // drier it is; above 55 the background stays plain.
    for (int v = 55, c = 220; v >= 31; --v, c -= 8)
        Band(surface, g, g.Y(v), 5, hud::Rgb(255, 255, uint8_t(c)));
    for (int v = 30; v <= 70; ++v) Band(surface, g, g.Y(v), 1, hud::Rgb(220, 220, 220));
    DrawScale(dc, g, 30, 70, L"%", -22, -2);
}

void UI_PAGE_Info_EnvHistory::DrawCurve(os::Surface& surface, const EnvLogDay& day, int reading) {
    const bool humidity = reading == 1;
    const Graph& g = humidity ? kHumidity : kTemperature;
    const size_t index = humidity ? 1 : 0;
    int previous = 0;
    for (int i = 0; i < EnvLogDay::kSlots; ++i) {
        int v = day.readings[static_cast<size_t>(i)][index];
        // Zero marks a slot without a sample and must not be raised, or gaps would appear as a
        // line along the axis. A real 25 becomes 30 and lies on the axis.
        if (humidity && v != 0) v = std::max(v, kLowestHumidity);
        const int x = g.originX + kSlotPixels * i;
        if (v != 0) {
            // After a gap start and end are the same point, which gives the dot. Otherwise the
            // line starts one slot to the left, at the height of the previous sample.
            const double startX = previous != 0 ? x - kSlotPixels : x;
            const double startY = previous != 0 ? g.Y(previous) : g.Y(v);
            hud::SmoothLine(surface, startX, startY, x, g.Y(v), kCurveWidth, 0x000000);
        }
        previous = v;
    }
}

void UI_PAGE_Info_EnvHistory::BuildControls(ZRFpage* target) {
    ZRFpage& into = kit::BuildTarget(*this, target);
    into.AddSubPage("MenuInfo", control::kEnvHistory);
    kit::AddRows(into, kRows);
}

void UI_PAGE_Info_EnvHistory::Draw(ZRFwnd* window) {
    ZRFpage::Draw(window);
    if (window == nullptr) return;
    Reload(*window);
    ZRFdc& dc = window->BackgroundDC();
    dc.DrawSkinElement(147, 65, 625, 231, 0, 1);
    dc.DrawSkinElement(147, 305, 625, 231, 0, 1);
    DrawTemperatureGrid(dc);
    DrawHumidityGrid(dc);
    window->RestoreBackground(0, 0, 0, 0);
    // OnUpdate and the scroll bar have no window passed to them and draw into this one.
    drawnInto_ = window;
}

void UI_PAGE_Info_EnvHistory::OnEnter() {
    ZRFwidget* scroll = GetWidget(kScrollBar);
    scroll->totalCount = static_cast<int>(Days().size());
    scroll->visibleCount = 1;
    scroll->pageStep = 7;
    // Without a list SelectedDay is -1, which is raised to 0 for the scroll bar.
    scroll->value = std::max(0, SelectedDay());
    scroll->Paint();
}

void UI_PAGE_Info_EnvHistory::OnUpdate(bool blink) {
    const EnvLogDay* day = SelectedDayRecord();
    if (blink || day == nullptr || drawnInto_ == nullptr) return;
    // The background holds the grids without curves, so this wipes the curves of the day shown
    // before.
    drawnInto_->RestoreBackground(kCurvesX, kCurvesY, kCurvesW, kCurvesH);
    os::Surface& work = *drawnInto_->WorkDC().target();
    DrawCurve(work, *day, 0);
    DrawCurve(work, *day, 1);
    drawnInto_->UpdateScreen(kCurvesX, kCurvesY, kCurvesW, kCurvesH);
    // The record counts whole days, while FormatTime is given seconds: day 2 becomes 172800.
    GetWidget(kDate)->SetTextString(FormatTime(kTimeDate, int64_t{day->day} * kDaySeconds, 0, false));
}

bool UI_PAGE_Info_EnvHistory::OnEvent(int id, bool async) {
    if (id != kScrollBar) return ZRFpage::OnEvent(id, async);
    const int position = GetWidget(kScrollBar)->value;
    // A position outside the list, as with an empty one, leaves the selection as it was.
    if (position >= 0 && static_cast<size_t>(position) < Days().size()) List().selected = position;
    OnUpdate(false);
    return true;
}
