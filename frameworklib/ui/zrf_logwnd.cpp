/*
 * Draws the tail of the log into an off-screen surface, copies that to the display, and turns
 * pointer events into scrolling, freezing, hiding and button actions. Posting threads come in
 * through OnLogChanged, which moves the first shown line and sets a flag; Pump picks the flag up
 * on the UI thread, erases and paints. Pump also runs a timer that paints when the number of kept
 * lines differs from the number last painted. Shown lines are counted from the oldest kept one,
 * which is 0, and PaintLine turns that count into the log's entry number. Place may replace the
 * surface, so it has to come before erasing and painting.
 */
#include "frameworklib/ui/zrf_logwnd.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "frameworklib/app/utilities.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/ui/hud_draw.h"
#include "frameworklib/ui/hud_monitors.h"
#include "frameworklib/ui/hud_wnd.h"
#include "frameworklib/ui/zrf_panel.h"
#include "oslayer/ui/display.h"
#include "oslayer/ui/window.h"

namespace {

// Captions of buttons 1 to 7; an empty caption keeps its id and place but makes no button.
constexpr const char* kCaptions[] = {"ZRFauto Monitor", "ZRFphase Monitor", "KTB204 Monitor", "",
                                     "Insert marker"};
constexpr int kDoubleClickTime = 500;  // ms between the presses of a double click
// Pixels a drag must go beyond, to the right of its press point, before it hides the window.
constexpr int kSwipeDistance = 200;
constexpr int kHiddenX = 800;
// Side of the top right square in which a release puts the docked window aside; PaintLine also
// leaves this width out of its row fill.
constexpr int kCorner = 64;

// The time of the last repaint the log asked for, process-wide; kNever before the first call.
constexpr int64_t kNever = INT64_MIN;
std::atomic<int64_t> lastRepaintMs{kNever};

// The window the log notifies: a notification that the log started before the window went away finds
// it gone here instead of calling into a destroyed window.
std::mutex windowMutex;
ZRFlogwnd* notifiedWindow = nullptr;

void CallHook(HudMonitorHooks::Hook hook) {
    if (hook) hook();
}

}  // namespace

// The caption gets a band that leaves 8 pixels free above and below: 19 pixels high for the
// default height of 35.
void LOGbutton::DrawItem(os::Surface& surface, ZRFdc& dc) const {
    hud::FillRect(surface, {x, y, width, height}, hud::Rgb(128, 128, 128));
    dc.setTextColor(0x000000);
    dc.setTextBackground(0, false);
    os::Rect rect{x, y + 8, width, height - 16};
    dc.DrawText(caption, -1, rect, os::kTextCenter | os::kTextSingleLine);
}

// An id is the button's index in the window's array, so ids from 1 up follow the order of
// kCaptions and a moved caption needs its case moved too.
void LOGbutton::OnPress(ZRFlogwnd& window) const {
    switch (id) {
        case 0:
            window.panel().DockLogWindow();
            break;
        case 1:
            CallHook(HudMonitors().toggleAuto);
            break;
        case 2:
            CallHook(HudMonitors().togglePhase);
            break;
        case 3:
            CallHook(HudMonitors().toggleGateway);
            break;
        case 5:
            // The separator goes through the log like other messages and comes back to the view by
            // OnLogChanged, which locks windowMutex; the mutex must therefore not be held here.
            LogPrintf(&window.log(), 0, "%s", std::string(ZRFlogwnd::kMarkerLength, '-').c_str());
            break;
        default:
            break;  // id 4 has no button: the error list is written from the panel's keys only
    }
}

ZRFlogwnd::ZRFlogwnd(ZRFpanel& panel, ZRFlog* log, os::Clock& clock)
    : panel_(panel), log_(log ? *log : *GetLog()), clock_(clock) {
    frozen_ = false;
    expanded_ = false;
    // Shown at once only if there is room right of the UI. Without a platform window the desktop
    // is taken as UI plus log window: 800 + 600 with windowX 0 gives 800 < 1400, so it shows. On a
    // real display 800 wide, 800 < 800 fails and it stays hidden.
    visible_ = UiWidth() < panel_.screenWidth + panel_.logWindowWidth - panel_.windowX;
    if (os::ui::Window* platform = panel_.PlatformWindow())
        visible_ = UiWidth() < platform->display().width() - panel_.windowX;
    visibleLines_ = UiHeight() / kLineHeight;
    font_ = os::Font::create("Arial", 12, os::kFontWeightBold);
    Place(UiWidth(), 0, panel_.logWindowWidth, UiHeight());
    buttons_[0].id = 0;
    // The buffer starts zeroed and the copy stops one byte short of its size, so the caption stays
    // terminated even when it is cut.
    std::strncpy(buttons_[0].caption, "Close log", LOGbutton::kCaptionSize - 1);
    buttons_[0].x = UiWidth() - 155;
    buttons_[0].y = UiHeight() - 40;
    buttons_[0].created = true;
    for (size_t n = 0; n < std::size(kCaptions); ++n) {
        LOGbutton& button = buttons_[n + 1];
        button.id = int32_t(n + 1);
        std::strncpy(button.caption, kCaptions[n], LOGbutton::kCaptionSize - 1);
        button.x = UiWidth() - 155;
        // A button 35 high every 40 pixels; the empty fourth caption leaves a gap, and the marker
        // button lands at 5 + 40 * 4 = 165.
        button.y = int32_t(5 + 40 * n);
        button.created = kCaptions[n][0] != '\0';
    }
    {
        // Set before the log gets the callback, because OnLogChanged drops a call for a window
        // that is not the registered one.
        std::lock_guard lock(windowMutex);
        notifiedWindow = this;
    }
    log_.SetNotify(&ZRFlogwnd::OnLogChanged, this);
    timerDue_ = clock_.now() + kTimerPeriod;
}

// Takes the mutex that OnLogChanged holds for its whole run, so a notification under way is done
// with the window before its members go. A window that a newer one has replaced leaves the newer
// registration alone.
ZRFlogwnd::~ZRFlogwnd() {
    std::lock_guard lock(windowMutex);
    if (notifiedWindow == this) {
        log_.SetNotify(nullptr, nullptr);
        notifiedWindow = nullptr;
    }
}

int ZRFlogwnd::UiWidth() const {
    return panel_.screenWidth;
}

int ZRFlogwnd::UiHeight() const {
    return panel_.screenHeight;
}

bool ZRFlogwnd::WiderScreen() const {
    os::ui::Window* platform = panel_.PlatformWindow();
    const int desktop = platform ? platform->display().width() : panel_.screenWidth + panel_.logWindowWidth;
    return UiWidth() < desktop;
}

int32_t ZRFlogwnd::KeptLines() const {
    return int32_t(std::min<uint32_t>(log_.Posted(), ZRFlog::kRingSize));
}

// A mere move keeps the surface and its pixels; a new size starts with a fresh one. The surface is
// at least as large as the UI, since EraseBackground and the rows are laid out by the UI's size
// and not by the window's.
void ZRFlogwnd::Place(int x, int y, int w, int h) {
    x_ = x;
    y_ = y;
    if (w != width_ || h != height_ || surface_.empty()) {
        width_ = std::max(w, 0);
        height_ = std::max(h, 0);
        surface_ = os::Surface(std::max(width_, UiWidth()), std::max(height_, UiHeight()));
    }
}

void ZRFlogwnd::OnLogChanged(void* data) {
    std::lock_guard lock(windowMutex);
    auto* window = static_cast<ZRFlogwnd*>(data);
    // The pointer is compared before it is used, so one to a window already gone is never
    // followed.
    if (window == nullptr || window != notifiedWindow) return;
    const uint32_t posted = window->log_.Posted();
    const int32_t kept = int32_t(std::min<uint32_t>(posted, ZRFlog::kRingSize));
    if (window->frozen_) {
        // Once the ring is full, a new line pushes the oldest out and the others move up one
        // place; taking 1 off keeps a frozen view on the same text. No repaint is needed until its
        // first line has left the ring, and then the view stays at 0.
        if (posted >= ZRFlog::kRingSize) window->firstLine_.fetch_sub(1);
        if (window->firstLine_.load() >= 0) return;
        window->firstLine_ = 0;
    } else {
        const int32_t visible = window->visibleLines_;
        // Follows the tail: with 100 lines kept and 40 visible the first line becomes 60. A view
        // that already reaches past the end is left where it is.
        if (window->firstLine_.load() + visible < kept) window->firstLine_ = kept - visible;
    }
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(window->clock_.now().time_since_epoch())
            .count();
    int64_t last = lastRepaintMs.load();
    // Tested apart because subtracting kNever from a non-negative time would overflow. The first
    // call just records its time.
    if (last == kNever) {
        lastRepaintMs.compare_exchange_strong(last, now);
        return;
    }
    // With the last repaint at 1000 ms, a line at 1060 asks for none and one at 1100 does.
    if (now - last >= kRepaintThrottle.count() && lastRepaintMs.compare_exchange_strong(last, now))
        window->Invalidate();
}

// The colours depend on expanded_, so it is reset before erasing. The first line is not moved
// here; with the freeze lifted, the next notification brings the view to the tail if it lags
// behind.
void ZRFlogwnd::Dock() {
    Place(UiWidth(), 0, panel_.logWindowWidth, UiHeight());
    visible_ = WiderScreen();
    expanded_ = false;
    frozen_ = false;
    visibleLines_ = UiHeight() / kLineHeight;
    EraseBackground();
    Paint();
}

// Here the line count follows the given height and not the UI's: 240 pixels hold 20 lines.
void ZRFlogwnd::MoveOver(int x, int y, int w, int h) {
    visible_ = true;
    expanded_ = true;
    Place(x, y, w, h);
    visibleLines_ = h / kLineHeight;
    EraseBackground();
    Paint();
}

void ZRFlogwnd::ShowFromSwipe() {
    visible_ = true;
    Place(0, 0, width_, height_);
    EraseBackground();
    Paint();
}

void ZRFlogwnd::EraseBackground() {
    hud::FillRect(surface_, {0, 0, UiWidth(), UiHeight()},
                  expanded_ ? kExpandedBackground : kDockedBackground);
}

std::string ZRFlogwnd::LineText(int k) const {
    return k >= 0 && size_t(k) < lineTexts_.size() ? lineTexts_[size_t(k)] : std::string();
}

void ZRFlogwnd::PaintLine(ZRFdc& dc, int k, int32_t kept, uint32_t posted, uint32_t textColour,
                          uint32_t back) {
    const int y = kLineHeight * k;
    // Paint does not erase the surface, so the row is wiped here even when no entry follows;
    // otherwise old text would remain.
    hud::FillRect(surface_, {0, y, UiWidth() - kCorner, kLineHeight}, back);
    const int32_t line = firstLine_.load() + k;
    std::string shown;
    ZRFlog::LogEntry entry;
    const uint32_t index =
        posted > ZRFlog::kRingSize ? uint32_t(line) + posted - ZRFlog::kRingSize : uint32_t(line);
    if (line >= 0 && line < kept && log_.ReadEntry(index, entry)) {
        entry.text[ZRFlog::kTextSize - 1] = '\0';
        const std::string time = FormatTime(kTimeClock | kTimeMilliseconds, entry.time, entry.millis, false);
        const std::string source = log_.SourceName(entry.source);
        dc.setTextColor(textColour);
        dc.DrawText(time, 0, y, 70, kLineHeight, os::kTextLeft | os::kTextSingleLine);
        dc.DrawText(source, 70, y, sourceWidth_, kLineHeight, os::kTextLeft | os::kTextSingleLine);
        dc.DrawText(entry.text, 70 + sourceWidth_, y, UiWidth() - 70 - sourceWidth_, kLineHeight,
                    os::kTextLeft | os::kTextSingleLine);
        shown = time + "|" + source + "|" + entry.text;
    }
    // Rows past the end of lineTexts_ are drawn but not recorded.
    if (size_t(k) < lineTexts_.size()) lineTexts_[size_t(k)] = shown;
}

void ZRFlogwnd::PaintMarkers(int32_t kept) {
    const int32_t first = firstLine_;
    if (first >= 0 && first < 20) {
        const auto red = uint8_t(255 - first * 255 / 20), green = uint8_t(128 - first * 128 / 20);
        hud::FillRect(surface_, {0, 0, UiWidth(), 2}, hud::Rgb(red, green, 0));
    }
    // The same fade at the bottom, by the lines still below the view: first 50, 40 visible and 100
    // kept give d = 10, half brightness; at the tail or past it d is 20.
    const int32_t d = std::min(first + visibleLines_.load() - kept + 20, 20);
    if (d > 0) {
        const auto green = uint8_t(128 + (d - 20) * 128 / 20), red = uint8_t(255 + (d - 20) * 255 / 20);
        hud::FillRect(surface_, {0, height_ - 2, UiWidth(), 2}, hud::Rgb(red, green, 0));
    }
}

void ZRFlogwnd::Paint() {
    if (!visible_) return;
    // Read once, so that the kept count and the entry numbers of one paint agree while other
    // threads post.
    const uint32_t posted = log_.Posted();
    const int32_t kept = int32_t(std::min<uint32_t>(posted, ZRFlog::kRingSize));
    paintedCount_ = kept;
    ZRFdc dc(&surface_);
    dc.setFont(font_);
    const uint32_t textColour = expanded_ ? 0x000000 : 0xC0C0C0;
    const uint32_t back = expanded_ ? kExpandedBackground : kDockedBackground;
    dc.setTextBackground(back, false);
    const int32_t changes = log_.SourceTableChanges();
    // Names are measured again only after the source table changed, and the column never shrinks,
    // so the text beside it does not jump back.
    if (changes != seenSourceChanges_) {
        seenSourceChanges_ = changes;
        for (int source = 1; source <= kSourceSlots; ++source) {
            const std::string name = log_.SourceName(source);
            if (!name.empty()) sourceWidth_ = std::max(sourceWidth_, dc.GetTextExtent(name, -1).w + 10);
        }
    }
    // Cleared first, so that rows beyond a smaller visible count do not report text of an earlier
    // paint.
    std::fill(lineTexts_.begin(), lineTexts_.end(), std::string());
    for (int k = 0; k < visibleLines_.load(); ++k) PaintLine(dc, k, kept, posted, textColour, back);
    PaintMarkers(kept);
    for (const LOGbutton& button : buttons_) {
        if (button.created) button.DrawItem(surface_, dc);
    }
    Present();
}

void ZRFlogwnd::Present() {
    os::ui::Window* platform = panel_.PlatformWindow();
    if (platform == nullptr) return;
    PresentOnScreen(platform->display(), surface_, {x_, y_, width_, height_}, 255);
}

void ZRFlogwnd::ButtonPress(int x, int y) {
    for (const LOGbutton& button : buttons_) {
        if (!button.created || !button.enabled) continue;
        if (x >= button.x && x < button.x + button.width && y >= button.y && y < button.y + button.height) {
            button.OnPress(*this);
            return;
        }
    }
}

// A press on a created button never starts a drag, even when the button is disabled and
// ButtonPress therefore does nothing.
void ZRFlogwnd::PointerDown(int x, int y) {
    for (const LOGbutton& button : buttons_) {
        if (button.created && x >= button.x && x < button.x + button.width && y >= button.y &&
            y < button.y + button.height) {
            ButtonPress(x, y);
            return;
        }
    }
    pressed_ = true;
    dragX_ = x;
    dragY_ = y;
    firstAtPress_ = firstLine_;
}

void ZRFlogwnd::PointerMove(int x, int y, bool buttonDown) {
    if (dragX_ == 0) return;
    const int32_t kept = KeptLines();
    int32_t line = (dragY_ - y) / kLineHeight + firstAtPress_;
    line = std::max(std::min(line, kept - 10), 0);
    if (line != firstLine_) {
        firstLine_ = line;
        frozen_ = true;
        Paint();
    }
    if (buttonDown && x - dragX_ > kSwipeDistance) {
        visible_ = false;
        Place(kHiddenX, 0, width_, height_);
    }
}

void ZRFlogwnd::PointerUp(int x, int y) {
    dragX_ = 0;
    dragY_ = 0;
    pressed_ = false;
    if (x > UiWidth() - kCorner && y < kCorner && !expanded_) {
        visible_ = WiderScreen();
        Place(kHiddenX, 0, width_, height_);
        const bool service = ZRFapp::Instance && ZRFapp::Instance->accounts.CurrentLevel() >= 4;
        // Button 0 is left out, so the window can be docked at any account level; the others need
        // level 4 and stay disabled without an application instance.
        for (size_t k = 1; k < buttons_.size(); ++k) buttons_[k].enabled = service;
    }
    // A view that reaches the newest kept line again resumes following the log.
    if (firstLine_ + visibleLines_ >= KeptLines()) frozen_ = false;
}

void ZRFlogwnd::DoubleClick(int, int) {
    const int32_t kept = KeptLines(), visible = visibleLines_;
    if (!jumpToggle_) {
        firstLine_ = 0;
    } else if (firstLine_ < kept - visible) {
        firstLine_ = kept - visible + 5;
    }
    jumpToggle_ = !jumpToggle_;
    Paint();
}

// A full ring keeps its count, so from then on new lines reach the screen through the flag set by
// OnLogChanged.
void ZRFlogwnd::Timer() {
    if (!frozen_ && KeptLines() != paintedCount_) Paint();
}

void ZRFlogwnd::Pump() {
    // The flag is cleared before painting, so a request that arrives during the paint is kept for
    // the next round.
    if (invalidated_.exchange(false)) {
        EraseBackground();
        Paint();
    }
    if (clock_.now() >= timerDue_) {
        timerDue_ = clock_.now() + kTimerPeriod;
        Timer();
    }
}

bool ZRFlogwnd::DispatchPointer(uint32_t message, int x, int y, uint32_t time) {
    const int wx = x - x_, wy = y - y_;
    const bool inside = wx >= 0 && wy >= 0 && wx < width_ && wy < height_;
    if (message == os::ui::kPointerDownMessage) {
        if (!inside) return false;
        // The unsigned difference holds when the time wraps: 0x00000010 - 0xFFFFFF00 is 272 ms.
        // The second press goes to DoubleClick alone, and clearing hadDown_ makes a third press
        // start a new pair.
        if (hadDown_ && time - lastDownTime_ <= uint32_t(kDoubleClickTime)) {
            hadDown_ = false;
            DoubleClick(wx, wy);
            return true;
        }
        hadDown_ = true;
        lastDownTime_ = time;
        PointerDown(wx, wy);
        return true;
    }
    // A drag begun inside the window keeps its moves and its release, even when the pointer has
    // left the window.
    if (!pressed_) return false;
    if (message == os::ui::kPointerMoveMessage) PointerMove(wx, wy, true);
    if (message == os::ui::kPointerUpMessage) PointerUp(wx, wy);
    return true;
}
