/*
 * Lets a user pick a widget of the main panel and move, resize or restyle it by dragging, with the
 * arrow keys or by pressing rows of the inspector. An edit goes through StoreOverride, which hands
 * the rectangle and style to the page that contributed the widget; ReshowPage then shows the page
 * again and the inspector is repainted. The selection is kept as an id and looked up afresh by
 * Selected. A drag runs from PressWidget through MoveWidget to ReleaseWidget, with its zone and
 * edges held between the calls.
 */
#include "frameworklib/ui/ui_editor.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "frameworklib/ui/zrf_page.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_widget.h"
#include "oslayer/ui/window.h"

namespace {

// Indexed by Option, so the order must match the enum; name k stands on inspector row 1 + k.
constexpr const char* kOptionNames[] = {"SHOW_IDS", "SHOW_BORDERS", "SHOW_AUTH_LEVEL", "CHECK_TRANSLATION",
                                        "SHOW_ALL_WIDGETS"};
// Entry k is drawn and toggled on row kFirstFlagRow + k, so the eight entries must fill rows 14 to
// 21 exactly.
constexpr std::pair<const char*, uint32_t> kFlags[] = {
    {"UI_SMALL", UI_SMALL},           {"UI_ALTERNATE_SKIN", UI_ALTERNATE_SKIN},
    {"UI_FILLED", UI_FILLED},         {"UI_SHADOW", UI_SHADOW},
    {"UI_BLINK", UI_BLINK},           {"UI_ICON_LEFT", UI_ICON_LEFT},
    {"UI_ICON_RIGHT", UI_ICON_RIGHT}, {"UI_LED_ROUND", UI_LED_ROUND}};
// The dark colour is not pure black because the window is laid over the screen with black
// transparent.
constexpr uint32_t kSetColour = 0xFFFFFF, kClearColour = 0x010101;
constexpr int kFontCount = 8, kAlignCount = 11;
// StoreOverride adds this to each coordinate and size, so x = 100 reaches the page as 4196.
constexpr int kPixels = 4096;

std::string Padded(const char* format, const std::string& text) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, text.c_str());
    return buffer;
}

std::string Number(const char* format, int value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// The token of a style field (font or alignment).
std::string TokenOf(uint32_t style, uint32_t mask) {
    // The first token with this very mask and the field's value wins; a value without a token
    // gives an empty text.
    for (const StyleToken& token : StyleTokens())
        if (token.mask == mask && (style & mask) == token.value) return token.name;
    return "";
}

}  // namespace

UIeditor::UIeditor(ZRFpanel& panel) : panel_(panel) {}

UIeditor* UIeditor::Active() {
    ZRFpanel* panel = ZRFpanel::Main();
    UIeditor* editor = panel ? panel->Editor() : nullptr;
    return editor && editor->active_ ? editor : nullptr;
}

// A zone is a sum of edge bits, the ones MoveWidget tests: 8 left, 4 right, 2 top, 1 bottom. So 10
// is the top-left corner, 6 the top-right one, and 15 takes all four edges, which moves the
// widget.
UIeditor::Cursor UIeditor::CursorOfZone(int zone) {
    switch (zone) {
        case 15:
            return Cursor::SizeAll;
        case 1:
        case 2:
            return Cursor::NorthSouth;
        case 4:
        case 8:
            return Cursor::WestEast;
        case 5:
        case 10:
            return Cursor::NorthWestSouthEast;
        case 6:
        case 9:
            return Cursor::NorthEastSouthWest;
        case 0:
            return Cursor::Arrow;
        default:
            return Cursor::None;  // opposite edges together have no shape
    }
}

void UIeditor::Toggle() {
    if (IsOpen()) {
        Close();
        return;
    }
    // The mode and its options are set before the page is shown again, so that widgets painting
    // then already see them. Open comes last, as its first paint draws the rows from this fresh
    // state.
    active_ = true;
    options_[SHOW_BORDERS] = true;
    selectedId_ = 0;
    lastExaminedId_ = 0;
    overridden_ = false;
    ReshowPage();
    SetTitleAlignment(1);
    Open(InspectorX(), 10, kEditorWidth, kEditorHeight, "UI Editor");
}

int UIeditor::InspectorX() const {
    // Right of the UI where the screen is wider than it; else inside it at its right edge, where the
    // window is seen at all.
    os::ui::Window* platform = panel_.PlatformWindow();
    const int screen = platform ? platform->display().width() : panel_.screenWidth;
    const int beside = panel_.screenWidth + 10;
    // With a 1024 wide UI, a 1920 wide screen gives 1034, and a 1024 wide one gives 1024 - 190 -
    // 10 = 824. The floor of 0 matters because Open counts a negative x from the right screen
    // edge.
    return beside + kEditorWidth <= screen ? beside : std::max(screen - kEditorWidth - 10, 0);
}

void UIeditor::Close() {
    // Cleared before the page is shown again, so that its widgets paint without the editing mode.
    active_ = false;
    dragZone_ = 0;
    ShowCursorOfZone(0);
    ReshowPage();
    HUDwnd::Close();
}

void UIeditor::ReshowPage() {
    if (panel_.CurrentPage()) panel_.ShowPage(nullptr);
}

// A closed inspector goes through Toggle, which starts the mode with nothing selected and paints
// by opening the window.
void UIeditor::RepaintInspector() {
    if (!IsOpen()) {
        Toggle();
        return;
    }
    Repaint();
}

void UIeditor::PointerMoved(int px, int py) {
    if (const ZRFwidget* widget = Selected(); widget && active_)
        ShowCursorOfZone(widget->HitTestEdges(px, py));
}

void UIeditor::ShowCursorOfZone(int zone) {
    static constexpr std::array<os::ui::MouseCursor, 6> kShapes{os::ui::MouseCursor::Arrow,
                                                                os::ui::MouseCursor::SizeAll,
                                                                os::ui::MouseCursor::SizeNorthSouth,
                                                                os::ui::MouseCursor::SizeWestEast,
                                                                os::ui::MouseCursor::SizeNorthWestSouthEast,
                                                                os::ui::MouseCursor::SizeNorthEastSouthWest};
    // The shapes stand in the order of Cursor, which serves as the index. The assertion checks
    // only their number, so a reordered enum needs the table changed by hand.
    static_assert(size_t(Cursor::None) == kShapes.size());
    cursor_ = CursorOfZone(zone);
    // CursorShape then reports None while the display keeps the shape it had.
    if (cursor_ == Cursor::None) return;
    if (os::ui::Window* window = panel_.PlatformWindow())
        window->display().setCursorShape(kShapes[size_t(cursor_)]);
}

// Looks the widget up by id on each call instead of holding a pointer, and accepts it only if it
// still carries that id. Id 0 stands for no selection.
ZRFwidget* UIeditor::Selected() const {
    if (selectedId_ == 0) return nullptr;
    ZRFwidget* widget = panel_.Widget(selectedId_);
    return widget && widget->id == selectedId_ ? widget : nullptr;
}

ZRFpage* UIeditor::PageOf(const ZRFwidget* widget) const {
    if (widget && widget->sourceElement && widget->sourceElement->owner) return widget->sourceElement->owner;
    return nullptr;
}

void UIeditor::Row(ZRFdc& dc, int row, const std::string& text, bool set) {
    SetTextColours(dc, set ? kSetColour : kClearColour, 0x808080);
    DrawCell(dc, {5, HudRowY(row), kEditorWidth - 10, kRowHeight}, text, os::kTextLeft);
}

void UIeditor::DrawHeader(ZRFdc& dc) {
    const ZRFwidget* widget = Selected();
    ZRFpage* page = widget ? PageOf(widget) : panel_.CurrentPage();
    // The page's overrides are searched only when the selection changes; after that StoreOverride
    // and OnInput keep the flag up to date.
    if (selectedId_ != lastExaminedId_) {
        lastExaminedId_ = selectedId_;
        overridden_ = false;
        if (ZRFpage* owner = PageOf(widget)) {
            for (const LayoutOverride& o : owner->LayoutOverrides())
                overridden_ = overridden_ || o.id == selectedId_;
        }
    }
    Row(dc, kRowPage, Padded("Page: %-40s", page ? page->Name() : ""), true);
    for (int k = 0; k < 5; ++k) Row(dc, 1 + k, kOptionNames[k], options_[size_t(k)]);
    if (widget) {
        Row(dc, kRowWidget, Padded("Widget: %-40s", widget->name), true);
        Row(dc, 8, Number("POS X: %d     ", widget->x), true);
        Row(dc, 9, Number("POS Y: %d     ", widget->y), true);
        Row(dc, 10, Number("WIDTH: %d     ", widget->w), true);
        Row(dc, 11, Number("HEIGHT: %d    ", widget->h), true);
        Row(dc, kRowFont, Padded("%-40s", TokenOf(widget->style, kStyleFontMask)), true);
        Row(dc, kRowAlign, Padded("%-40s", TokenOf(widget->style, kStyleAlignMask)), true);
        for (int k = 0; k < 8; ++k)
            Row(dc, kFirstFlagRow + k, kFlags[k].first, (widget->style & kFlags[k].second) != 0);
        Row(dc, kRowRemoveOverride, "REMOVE_OVERRIDE", overridden_);
        Row(dc, kRowSaveLayout, "SAVE_LAYOUT", true);
    }
    // Row leaves its own text colour selected, so the normal cell colours are put back for what is
    // drawn next.
    SetCellColours(dc);
}

// Stores the whole rectangle and style, even when only one of them changed. A widget without an
// owning page has nowhere to keep an override, so nothing happens.
void UIeditor::StoreOverride(int x, int y, int w, int h, uint32_t style) {
    ZRFpage* page = PageOf(Selected());
    if (page == nullptr) return;
    page->SetLayoutOverride(selectedId_, kPixels + x, kPixels + y, kPixels + w, kPixels + h, int(style));
    overridden_ = true;
}

void UIeditor::OnInput(int, int, int y) {
    // The inverse of HudRowY: a press at y = 190 gives 170 / 14 = 12, the font row.
    const int row = (y - kFirstRowY) / kRowHeight;
    if (row >= 1 && row <= 5) options_[size_t(row - 1)] = !options_[size_t(row - 1)].load();
    if (ZRFwidget* widget = Selected()) {
        uint32_t style = widget->style;
        if (row == kRowFont) {
            // Steps the field at bit 3 to the next font and wraps around: font 7 becomes 8 % 8 =
            // 0. The alignment below does the same at bit 6, from 10 back to 0.
            const uint32_t font = ((style & kStyleFontMask) >> 3) + 1;
            style = (style & ~kStyleFontMask) | ((font % kFontCount) << 3);
        } else if (row == kRowAlign) {
            const uint32_t align = ((style & kStyleAlignMask) >> 6) + 1;
            style = (style & ~kStyleAlignMask) | ((align % kAlignCount) << 6);
        } else if (row >= kFirstFlagRow && row <= kLastFlagRow) {
            style ^= kFlags[row - kFirstFlagRow].second;
        }
        // Removing and saving must not reach StoreOverride, which would put the removed override
        // straight back.
        if (row == kRowRemoveOverride) {
            if (ZRFpage* page = PageOf(widget)) page->RemoveLayoutOverride(selectedId_);
            overridden_ = false;
        } else if (row == kRowSaveLayout) {
            for (int k = 0; k < panel_.currentPageCount; ++k)
                if (ZRFpage* page = panel_.currentPages[size_t(k)]) page->SaveLayout();
        } else {
            StoreOverride(widget->x, widget->y, widget->w, widget->h, style);
        }
    }
    ReshowPage();
    Repaint();
}

void UIeditor::PressWidget(ZRFwidget& widget, int px, int py) {
    // The first press only selects; a drag needs a further press on the widget once it is
    // selected.
    if (widget.id != selectedId_) {
        selectedId_ = widget.id;
        dragZone_ = 0;
        RepaintInspector();
        ReshowPage();
        return;
    }
    lastX_ = px;
    lastY_ = py;
    // The drag works on edges rather than on position and size, so that pulling one edge leaves
    // the opposite one in place.
    left_ = widget.x;
    top_ = widget.y;
    right_ = widget.x + widget.w;
    bottom_ = widget.y + widget.h;
    dragZone_ = widget.HitTestEdges(px, py);
}

bool UIeditor::MoveWidget(ZRFwidget& widget, int px, int py) {
    if (selectedId_ != 0 && widget.id == selectedId_) ShowCursorOfZone(widget.HitTestEdges(px, py));
    if (dragZone_ == 0) return false;
    // The step since the last move is added to the edges of the zone. With x = 100, w = 50, zone 8
    // and dx = -5, the left edge goes to 95, the right stays at 150 and the width becomes 55.
    const int dx = px - lastX_, dy = py - lastY_;
    if (dragZone_ & 8) left_ += dx;
    if (dragZone_ & 4) right_ += dx;
    if (dragZone_ & 2) top_ += dy;
    if (dragZone_ & 1) bottom_ += dy;
    StoreOverride(left_, top_, right_ - left_, bottom_ - top_, widget.style);
    // The next step counts from this point; otherwise the distance already covered would be added
    // again.
    lastX_ = px;
    lastY_ = py;
    ReshowPage();
    RepaintInspector();
    return true;
}

// Nothing is stored here, because each move of the drag has already stored its result.
void UIeditor::ReleaseWidget() {
    dragZone_ = 0;
}

bool UIeditor::OnKey(int key, bool shift) {
    ZRFwidget* widget = Selected();
    if (!active_ || widget == nullptr) return false;
    int x = widget->x, y = widget->y, w = widget->w, h = widget->h;
    // With shift the arrows change the size instead of the position: shift and right turns a width
    // of 50 into 51.
    int& horizontal = shift ? w : x;
    int& vertical = shift ? h : y;
    switch (key) {
        case kKeyLeft:
            --horizontal;
            break;
        case kKeyRight:
            ++horizontal;
            break;
        case kKeyUp:
            --vertical;
            break;
        case kKeyDown:
            ++vertical;
            break;
        default:
            // Other keys leave before anything is stored, so they create no override.
            return false;
    }
    StoreOverride(x, y, w, h, widget->style);
    ReshowPage();
    RepaintInspector();
    return true;
}
