/*
 * Keeps small overlay windows that draw into their own surface and are then blended onto the
 * screen. Open puts a window on a shared stack, Repaint draws the frame, header and content, and
 * Tick redraws the content alone when RunTimers finds it due. Both end in Present, which hands the
 * surface to PresentOnScreen. DispatchPointer offers pointer events to the topmost window hit, or
 * to the one being dragged. The recursive HudMutex guards the stack, places and pixels across
 * threads.
 */
#include "frameworklib/ui/hud_wnd.h"

#include <algorithm>
#include <mutex>

#include "frameworklib/system/write_filter.h"
#include "frameworklib/ui/hud_draw.h"
#include "frameworklib/ui/hud_monitors.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_wnd.h"
#include "oslayer/ui/window.h"

namespace {

constexpr uint32_t kFrameGrey = hud::Rgb(128, 128, 128);
constexpr uint32_t kTitleGrey = hud::Rgb(40, 40, 40);
constexpr uint32_t kLightPen = hud::Rgb(200, 200, 200);
constexpr uint32_t kWhite = 0xFFFFFF;
// Not pure black, because PresentOnScreen treats black pixels of these windows as transparent and
// the text of lit buttons would become holes.
constexpr uint32_t kNearBlack = hud::Rgb(1, 1, 1);
constexpr int kCloseCorner = 20;
constexpr int kButtonRightMargin = 10;
constexpr int kButtonGap = 2;

// Guards the stack and the open windows' places and pixels: the UI thread changes them, and a window
// that copies its work buffer to the screen on any thread lays the open windows over it again.
std::recursive_mutex& HudMutex() {
    // Recursive because Open, Resize and Close call other methods that lock it again. It is never
    // deleted, so destructors of static windows can still lock it at exit.
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}

// The open windows, the last one on top; changed on the UI thread under HudMutex. Kept until the
// process ends: static monitor objects leave it in their destructors at exit.
std::vector<HUDwnd*>& Stack() {
    static auto* stack = new std::vector<HUDwnd*>;
    return *stack;
}

// The window being dragged, or null. PointerDown sets it; PointerUp and LeaveStack clear it, so it
// does not outlive its window.
HUDwnd*& Captured() {
    static HUDwnd* captured = nullptr;
    return captured;
}

}  // namespace

HUDwnd::HUDwnd(os::Clock& clock) : clock_(clock) {}

HUDwnd::~HUDwnd() {
    LeaveStack();
}

// Does nothing if the window is already open. A negative x or y counts from the right or bottom
// edge: x = -10 with width 200 on a screen 1024 wide gives 814. Embedded systems ignore both and
// use 5, 5.
void HUDwnd::Open(int x, int y, int w, int h, const char* title) {
    std::lock_guard lock(HudMutex());
    if (open_) return;
    width_ = std::max(w, 1);
    height_ = std::max(h, 1);
    title_ = title ? title : "";
    x_ = x < 0 ? x + GetScreenWidth() - width_ : x;
    y_ = y < 0 ? y + GetScreenHeight() - height_ : y;
    if (EmbeddedWindows()) x_ = y_ = 5;
    bigFont_ = os::Font::create("Arial", 14, os::kFontWeightBold);
    smallFont_ = os::Font::create("Arial", 10, os::kFontWeightBold);
    surface_ = os::Surface(width_, height_);
    dc_ = std::make_unique<ZRFdc>(&surface_);
    // Must be set before Repaint, which returns at once for a window that is not open.
    open_ = true;
    Stack().push_back(this);
    period_ = kDefaultPeriod;
    due_ = clock_.now() + period_;
    Repaint();
}

void HUDwnd::Close() {
    {
        std::lock_guard lock(HudMutex());
        if (!open_) return;
        open_ = false;
        // The window has to be off the stack before the page is updated below, or
        // OverlayOpenWindows could lay it over the page again. The lock ends with this block, so
        // the update does not run under it.
        LeaveStack();
        dc_.reset();
        bigFont_.reset();
        smallFont_.reset();
        texts_.clear();
        buttons_.clear();
        dragging_ = false;
    }
    // What the window covered shows again at once, not only when the page next paints there.
    if (ZRFwnd* top = ZRFpanel::TopWindow()) top->UpdateScreen(x_, y_, width_, height_);
}

void HUDwnd::OverlayOpenWindows(const os::Rect& place) {
    std::lock_guard lock(HudMutex());
    // Runs from bottom to top, so that overlapping windows keep their order on the screen.
    for (HUDwnd* window : Stack())
        if (window->open_ &&
            !place.intersect({window->x_, window->y_, window->width_, window->height_}).empty())
            window->Present(&place);
}

// May be called again for a window that has already left: Close does so first and the destructor
// later.
void HUDwnd::LeaveStack() {
    std::lock_guard lock(HudMutex());
    auto& stack = Stack();
    stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
    if (Captured() == this) Captured() = nullptr;
}

void HUDwnd::Resize(int w, int h) {
    std::lock_guard lock(HudMutex());
    if (!open_) return;
    width_ = std::max(w, 1);
    height_ = std::max(h, 1);
    surface_ = os::Surface(width_, height_);
    dc_ = std::make_unique<ZRFdc>(&surface_);
    texts_.clear();
    Repaint();
}

// Restarts the countdown from now. Open sets the default period, so a period chosen earlier is
// lost and this call belongs after it.
void HUDwnd::SetTimer(std::chrono::milliseconds period) {
    period_ = std::max(period, std::chrono::milliseconds(1));
    due_ = clock_.now() + period_;
}

// Needs an open window, since dc_ is null otherwise. Font and colours are reset on each call, so
// the drawing hooks do not inherit what the previous one left behind.
ZRFdc& HUDwnd::Dc() {
    SetCellColours(*dc_);
    return *dc_;
}

void HUDwnd::SetTextColours(ZRFdc& dc, uint32_t text, uint32_t back) {
    // DrawCell fills the cell with this colour before the text, so colours changed on the dc alone
    // would not reach the whole cell.
    cellBack_ = back;
    dc.setTextColor(text);
    dc.setTextBackground(back, true);
}

void HUDwnd::SetCellColours(ZRFdc& dc) {
    dc.setFont(bigFont_);
    SetTextColours(dc, kWhite, kFrameGrey);
}

void HUDwnd::PaintFrame() {
    // Black is left outside the rounded corners, and PresentOnScreen skips it, so the screen shows
    // through there.
    hud::FillRect(surface_, surface_.bounds(), 0);
    hud::FillRoundRect(surface_, {0, 0, width_, height_}, 15, kFrameGrey);
    hud::FillRoundRect(surface_, {0, 0, width_, kTitleHeight}, 15, kTitleGrey);
    // Squares off the lower corners of the title strip. The top rounding takes up rows 0 to 6 at
    // most and stays as it is.
    hud::FillRect(surface_, {0, 8, width_, kTitleHeight - 8}, kTitleGrey);
    hud::FillEllipse(surface_, {5, 2, 11, 11}, kWhite, kLightPen);
    dc_->setFont(bigFont_);
    dc_->setTextColor(kWhite);
    dc_->setTextBackground(kTitleGrey, false);
    os::Rect titleRect{20, 1, width_ - 40, 19};
    dc_->DrawText(title_, -1, titleRect,
                  (titleCentred_ ? os::kTextCenter : os::kTextLeft) | os::kTextSingleLine);
}

void HUDwnd::Repaint() {
    std::lock_guard lock(HudMutex());
    if (!open_) return;
    PaintFrame();
    // Tells DrawContent that the frame has wiped its cells; Tick clears the flag, as earlier
    // content is then still on the surface.
    fullRepaint_ = true;
    DrawHeader(Dc());
    DrawContent(Dc());
    Present();
}

void HUDwnd::Refresh() {
    Tick();
}

void HUDwnd::Tick() {
    std::lock_guard lock(HudMutex());
    if (!open_) return;
    fullRepaint_ = false;
    DrawContent(Dc());
    Present();
    // Counted from the end of the drawing, so a slow redraw delays the next tick instead of making
    // several due at once. Refresh postpones it in the same way.
    due_ = clock_.now() + period_;
}

// Without a main panel or its platform window nothing is shown, but the surface keeps what was
// drawn for a later call.
void HUDwnd::Present(const os::Rect* clip) {
    ZRFpanel* panel = ZRFpanel::Main();
    os::ui::Window* platform = panel ? panel->PlatformWindow() : nullptr;
    if (platform == nullptr || !open_) return;
    PresentOnScreen(platform->display(), surface_, {x_, y_, width_, height_}, alpha_, true, clip);
}

void PresentOnScreen(os::ui::Display& display, const os::Surface& surface, const os::Rect& place, int alpha,
                     bool blackTransparent, const os::Rect* clip) {
    os::Rect target = place.intersect(display.screen().bounds());
    if (clip) target = target.intersect(*clip);
    if (target.empty()) return;
    const uint32_t a = uint32_t(std::clamp(alpha, 0, 255));
    const auto mix = [a](uint32_t s, uint32_t u, int shift) {
        // Alpha 255 gives the source and 0 keeps the screen. With a = 128, 200 over 100 gives
        // 38300 / 255 = 150.
        const uint32_t top = (s >> shift) & 0xFF, under = (u >> shift) & 0xFF;
        return ((top * a + under * (255 - a)) / 255) << shift;
    };
    {
        std::lock_guard lock(display.screenLock());
        os::Surface& screen = display.screen();
        for (int y = target.y; y < target.bottom(); ++y) {
            for (int x = target.x; x < target.right(); ++x) {
                const int sx = x - place.x, sy = y - place.y;
                // The place may be larger than the surface; the excess is left untouched.
                if (sx >= surface.width() || sy >= surface.height()) continue;
                const uint32_t source = surface.pixel(sx, sy);
                if (blackTransparent && (source & 0xFFFFFFu) == 0) continue;
                const uint32_t under = screen.pixel(x, y);
                screen.setPixel(
                    x, y,
                    0xFF000000u | mix(source, under, 16) | mix(source, under, 8) | mix(source, under, 0));
            }
        }
    }
    display.present(target);
}

void HUDwnd::DrawCell(ZRFdc& dc, const os::Rect& rect, const std::string& text, unsigned format) {
    os::Rect box = rect;
    hud::FillRect(surface_, rect, cellBack_);
    dc.DrawText(text, -1, box, format | os::kTextSingleLine);
    // Keyed by the cell's top left corner, so drawing a cell again replaces its text. TextAt needs
    // exactly that corner and returns an empty string for others.
    texts_[{rect.x, rect.y}] = text;
}

void HUDwnd::DrawColumnCell(ZRFdc& dc, int column, int row, int columnWidth, CellPart part,
                            const std::string& text, unsigned format) {
    const int left = column * columnWidth;
    // Labels take two thirds and values the rest. With columnWidth 100, the value in column 1
    // starts at 166 and is 34 wide.
    const int split = columnWidth * 2 / 3;
    os::Rect rect{left, HudRowY(row), columnWidth, kRowHeight};
    if (part == CellPart::Label) rect.w = split;
    if (part == CellPart::Value) rect = {left + split, HudRowY(row), columnWidth - split, kRowHeight};
    DrawCell(dc, rect, text, format);
}

void HUDwnd::BlendBitmap(int x, int y, const os::Surface& bitmap) {
    if (dc_) dc_->DrawBitmap(x, y, &bitmap, 255);
}

void HUDwnd::DrawButtons(ZRFdc& dc, const std::vector<std::string>& names, uint32_t active) {
    buttons_.clear();
    // The font must be chosen before the names are measured. SetCellColours at the end puts the
    // cell font and colours back on the shared dc.
    dc.setFont(smallFont_);
    int right = width_ - kButtonRightMargin;
    std::vector<std::pair<int16_t, int16_t>> ranges(std::min<size_t>(names.size(), kMaxButtons));
    // Laid out from the right edge, last name first, but stored by name index so that PointerDown
    // passes the matching k to OnButton. In a window 300 wide, a last button 30 wide covers [260,
    // 290) and the next one ends at 258.
    for (size_t k = ranges.size(); k-- > 0;) {
        const int w = dc.GetTextExtent(names[k], -1).w + 8;
        const os::Rect rect{right - w, 2, w, 12};
        const bool lit = (active >> k) & 1u;
        if (lit) {
            hud::FillRect(surface_, rect, kLightPen);
        } else {
            hud::FillRect(surface_, rect, kTitleGrey);
            hud::FrameRect(surface_, rect, kWhite);
        }
        dc.setTextColor(lit ? kNearBlack : kWhite);
        dc.setTextBackground(0, false);
        os::Rect text = rect;
        dc.DrawText(names[k], -1, text, os::kTextCenter | os::kTextVCenter | os::kTextSingleLine);
        ranges[k] = {int16_t(rect.x), int16_t(rect.right())};
        right = rect.x - kButtonGap;
    }
    buttons_ = std::move(ranges);
    SetCellColours(dc);
}

std::string HUDwnd::TextAt(int x, int y) const {
    const auto it = texts_.find({x, y});
    return it == texts_.end() ? std::string() : it->second;
}

// Takes coordinates relative to the window. The close corner is tested first, then the buttons,
// and the rest of the top strip starts a drag; only points below it reach OnInput.
void HUDwnd::PointerDown(int keyFlags, int x, int y) {
    if (!open_) return;
    if (x < kCloseCorner && y < kCloseCorner) {
        Close();
        return;
    }
    if (y < kCloseCorner) {
        for (size_t k = 0; k < buttons_.size(); ++k) {
            if (x >= buttons_[k].first && x < buttons_[k].second) {
                OnButton(int(k));
                return;
            }
        }
        dragging_ = true;
        dragX_ = x;
        dragY_ = y;
        Captured() = this;
        return;
    }
    OnInput(keyFlags, x, y);
}

void HUDwnd::PointerMove(int x, int y) {
    std::lock_guard lock(HudMutex());  // the place is read where other windows reach the screen
    if (!dragging_) return;
    // x is relative to the window's current origin, so the move brings the pointer back to the
    // held point. Held at 50 with the pointer at 60, the window moves by 10 and the next event
    // measures from there.
    x_ += x - dragX_;
    y_ += y - dragY_;
    Present();
}

void HUDwnd::PointerUp(int, int) {
    dragging_ = false;
    if (Captured() == this) Captured() = nullptr;
}

bool HUDwnd::DispatchPointer(const os::ui::PointerEvent& event) {
    // A drag takes every event until it ends, even when the pointer has left the window or is over
    // another one.
    if (HUDwnd* captured = Captured()) {
        const int x = event.x - captured->x_, y = event.y - captured->y_;
        if (event.message == os::ui::kPointerMoveMessage) captured->PointerMove(x, y);
        if (event.message == os::ui::kPointerUpMessage) captured->PointerUp(x, y);
        return true;
    }
    if (event.message != os::ui::kPointerDownMessage) return false;
    // A copy, because PointerDown can close the window and change the stack during the loop.
    const auto stack = Stack();
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        HUDwnd* window = *it;
        const int x = event.x - window->x_, y = event.y - window->y_;
        if (x < 0 || y < 0 || x >= window->width_ || y >= window->height_) continue;
        window->PointerDown(0, x, y);
        return true;
    }
    return false;
}

void HUDwnd::RunTimers() {
    // Also a copy, since drawing may open or close windows. The open_ test skips those closed by
    // an earlier tick; a window must not be destroyed during a tick, as its pointer is still
    // followed here.
    const auto stack = Stack();
    for (HUDwnd* window : stack) {
        if (!window->open_) continue;
        if (window->clock_.now() >= window->due_) window->Tick();
    }
}

std::vector<HUDwnd*> HUDwnd::OpenWindows() {
    return Stack();
}

HudMonitorHooks& HudMonitors() {
    // Created on first use, so static objects in other units can fill the hooks whatever their
    // order of construction.
    static HudMonitorHooks hooks;
    return hooks;
}
