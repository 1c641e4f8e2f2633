/*
 * Lets the operator pick one entry from a list that opens at a widget, and ends its modal loop
 * with the result. The constructor translates and measures the entries and fixes the layout; Build
 * then draws ground, shadow and title into the background, and PaintList lays the visible cells
 * over it, again after each page turn. Pointer presses go through HandleMessage to Press, which
 * turns a page or ends the loop, with the result of Choose or with 0. Painting and hit testing
 * share layout_ and firstShown_ and count entries down the columns, so the two must change
 * together.
 */
#include "frameworklib/ui/zrf_popup.h"

#include <algorithm>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/zrf_skin.h"
#include "frameworklib/ui/zrf_widget.h"

namespace {

constexpr int kItemPadding = 20;
constexpr int kScreenBottomReserve = 85;
constexpr int kRightMargin = 30;
constexpr int kKeepRight = 10;
constexpr int kKeepBottom = 30;
constexpr int kItemMargin = 10;
constexpr int kCellAlpha = 64;
constexpr int kShadowRadius = 4;
constexpr int kShadowOffset = 135;
constexpr uint8_t kShadowAlpha = 192;
constexpr int kThumbWidth = 20;
constexpr uint32_t kTitleFont = UI_FONT_BIG;
constexpr uint32_t kListFont = UI_FONT_MEDIUM;

}  // namespace

// On an 800 by 600 screen with rows of 35, at most (600 - 85) / 35 = 14 rows fit. 20 entries of
// width 150 take 2 columns. 60 entries of width 200 would need 5 columns, but only 3 fit into 770;
// their 42 cells are too few, so the list becomes one column with 5 pages.
PopupLayout LayoutPopup(int widgetX, int widgetY, int widgetW, int itemWidth, int count, int rowHeight,
                        int screenW, int screenH) {
    PopupLayout l;
    count = std::max(count, 0);
    l.rowHeight = std::max(rowHeight, 1);
    l.itemWidth = itemWidth;
    // At least one row, also for an empty list or a very low screen, because rows is a divisor
    // here and in PaintList.
    l.rows = std::max(1, std::min(count, (screenH - kScreenBottomReserve) / l.rowHeight));
    l.columns = std::max(1, (count + l.rows - 1) / l.rows);
    if (l.columns == 1) l.itemWidth = std::max(l.itemWidth, widgetW);
    while (l.columns >= 2 && l.columns * l.itemWidth > screenW - kRightMargin) --l.columns;
    if (l.rows * l.columns < count) {
        l.paging = true;
        l.columns = 1;
        l.pages = (count + l.rows - 1) / l.rows;
    }
    // The scroll bar is added to the right of the cells, so paging takes no width from the
    // entries.
    const int width = l.columns * l.itemWidth + (l.paging ? ZRFpopup::kScrollBarWidth : 0);
    const int height = l.rows * l.rowHeight;
    int x = widgetX, y = widgetY + ZRFpopup::kTitleHeight;
    // Moves the list left or up only by what sticks out: x 700 with width 300 on a screen of 800
    // goes back by 210 to 490. The title follows because it is placed from the corrected y.
    x -= std::max(0, x + width - (screenW - kKeepRight));
    y -= std::max(0, y + height - (screenH - kKeepBottom));
    l.list = {x, y, width, height};
    l.title = {x, y - ZRFpopup::kTitleHeight, width, ZRFpopup::kTitleHeight};
    return l;
}

int ZRFpopup::ShowModal(ZRFwidget& widget, std::string_view title, const char* const* items,
                        ZRFparm* parameter, int rowHeight) {
    ZRFpopup popup(widget, title, items, parameter, rowHeight);
    return popup.RunModal(0);
}

ZRFpopup::ZRFpopup(ZRFwidget& widget, std::string_view title, const char* const* items, ZRFparm* parameter,
                   int rowHeight)
    : parameter_(parameter) {
    TranslateCaption(title, title_);
    for (; items && *items; ++items) {
        // The untranslated text is kept because Choose writes it to the parameter; the translated
        // one is only measured and drawn.
        rawItems_.emplace_back(*items);
        std::wstring item;
        TranslateCaption(*items, item);
        items_.push_back(std::move(item));
    }
    // Measured in the fonts the list is drawn with.
    ZRFdc& dc = WorkDC();
    SelectStyleFont(dc, kTitleFont);
    int widest = dc.GetTextExtent(title_, -1).w;
    SelectStyleFont(dc, kListFont);
    for (const auto& item : items_) widest = std::max(widest, dc.GetTextExtent(item, -1).w);
    layout_ = LayoutPopup(widget.x, widget.y, widget.w, widest + kItemPadding, int(items_.size()), rowHeight,
                          GetScreenWidth(), GetScreenHeight());
}

void ZRFpopup::Build() {
    const SkinElements& skin = ZRFskin::Instance().Elements();
    PrepareModalBackground(nullptr, 0);
    ZRFdc& dc = BackgroundDC();
    dc.DrawStretched(0, 0, GetScreenWidth(), GetScreenHeight(), skin.popupGround.get(), 255);
    const os::Rect& t = layout_.title;
    dc.DrawBoxShadow(t.x, t.y, t.w, t.h + layout_.list.h, kShadowRadius, kShadowOffset, kShadowAlpha);
    if (skin.popupFrame) dc.DrawFramed(t.x, t.y, t.w, t.h, *skin.popupFrame, 255);
    dc.setTextBackground(0xFFFFFF, false);
    dc.setTextColor(0x000000);
    SelectStyleFont(dc, kTitleFont);
    dc.DrawText(title_, t.x, t.y, t.w, t.h, os::kTextCenter | os::kTextVCenter | os::kTextSingleLine);
    // PaintList restores just the list's rectangle, so the title and the shadow have to reach the
    // work buffer by this full copy.
    WorkDC().copy(0, 0, Background(), Background().bounds());
    PaintList();
}

void ZRFpopup::PaintList() {
    const os::Rect& l = layout_.list;
    // The cells are drawn with alpha 64, so without a fresh background the previous page would
    // show through.
    RestoreBackground(l.x, l.y, l.w, l.h);
    ZRFdc& dc = WorkDC();
    const SkinElements& skin = ZRFskin::Instance().Elements();
    dc.setTextBackground(0xFFFFFF, false);
    dc.setTextColor(0x000000);
    SelectStyleFont(dc, kListFont);
    for (int column = 0; column < layout_.columns; ++column)
        for (int row = 0; row < layout_.rows; ++row) {
            const int x = l.x + column * layout_.itemWidth, y = l.y + row * layout_.rowHeight;
            dc.DrawStretched(x, y, layout_.itemWidth, layout_.rowHeight, skin.popupGround.get(), kCellAlpha);
            // With 14 rows, column 1 and row 2 give entry 16; when paging, the single column
            // reaches the same entry with firstShown_ 14 and row 2. Cells past the last entry stay
            // empty.
            const size_t index = size_t(column * layout_.rows + row + firstShown_);
            if (index < items_.size())
                dc.DrawText(items_[index], x + kItemMargin, y, layout_.itemWidth - kItemMargin,
                            layout_.rowHeight, os::kTextLeft | os::kTextVCenter | os::kTextSingleLine);
        }
    if (layout_.paging) {
        const int barX = l.right() - kScrollBarWidth;
        const int track = l.h - 2 * kScrollBarWidth;
        dc.DrawStretched(barX, l.y, kScrollBarWidth, kScrollBarWidth, skin.scrollbar[3].get(), 255);
        dc.DrawStretched(barX, l.y + kScrollBarWidth, kScrollBarWidth, track, skin.scrollbar[0].get(), 255);
        const int page = firstShown_ / layout_.rows;
        // The thumb travels so that the last page ends at the track's end: a track of 400 and 5
        // pages give a thumb of 60 and offsets 0, 85, 170, 255 and 340.
        const int thumb = std::max(1, (track - 100) / std::max(layout_.pages, 1));
        const int thumbY =
            l.y + kScrollBarWidth + (layout_.pages > 1 ? (track - thumb) * page / (layout_.pages - 1) : 0);
        dc.DrawStretched(barX + (kScrollBarWidth - kThumbWidth) / 2, thumbY, kThumbWidth, thumb,
                         skin.scrollbar[2].get(), 255);
        dc.DrawStretched(barX, l.bottom() - kScrollBarWidth, kScrollBarWidth, kScrollBarWidth,
                         skin.scrollbar[4].get(), 255);
    }
    UpdateScreen(l.x, l.y, l.w, l.h);
}

void ZRFpopup::HandleMessage(os::ui::Message& message) {
    if (message.id == os::ui::kPointerDownMessage || message.id == os::ui::kPointerDoubleClickMessage)
        if (auto pointer = os::ui::pointerEvent(message)) {
            const auto [x, y] = ScalePoint(pointer->x, pointer->y);
            Press(x, y);
        }
    ZRFwnd::HandleMessage(message);
}

void ZRFpopup::Press(int x, int y) {
    const os::Rect& l = layout_.list;
    const int count = int(items_.size());
    // Only the two end squares of the bar turn pages. A press on the track between them lies right
    // of the cells and closes the list with 0, like a press outside.
    if (layout_.paging && x >= l.right() - kScrollBarWidth && x < l.right()) {
        const bool up = y >= l.y && y < l.y + kScrollBarWidth;
        const bool down = y >= l.bottom() - kScrollBarWidth && y < l.bottom();
        if (up || down) {
            // The list stays open; it turns a page when there is one that way.
            const int first = firstShown_ + (up ? -layout_.rows : layout_.rows);
            // firstShown_ stays a multiple of rows: 60 entries in 14 rows start at 0, 14, 28, 42
            // or 56, and a step to 70 is refused.
            if (first >= 0 && first < count) {
                firstShown_ = first;
                PaintList();
            }
            return;
        }
    }
    const int cellsRight = l.x + layout_.columns * layout_.itemWidth;
    int result = 0;
    if (x >= l.x && x < cellsRight && y >= l.y && y < l.bottom()) {
        const int column = (x - l.x) / layout_.itemWidth, row = (y - l.y) / layout_.rowHeight;
        const int index = column * layout_.rows + row + firstShown_;
        if (index < count) result = Choose(index);
    }
    EndModalLoop(result);
}

int ZRFpopup::Choose(int index) {
    // The shift by one keeps 0 free for a closed list without a choice.
    if (!parameter_) return index + 1;
    // Read before the write below, since the result compares the old value with the chosen index.
    // Choosing the old entry still writes it but returns 0.
    const int previous = int(parameter_->Value());
    if (parameter_->options)
        parameter_->SetText(rawItems_[size_t(index)].c_str(), true);
    else
        parameter_->SetValue(index, true);
    return index != previous ? 1 : 0;
}
