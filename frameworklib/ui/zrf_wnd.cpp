/*
 * Runs a window: its drawing buffers, its input and timers, and a thread for slow events. Widgets
 * take their ground from the background buffer, paint into the work buffer and have UpdateScreen
 * copy the rectangle to the display. Pointer messages find a widget, which stays noted as pressed
 * until the release, and its event is offered to the current pages before the window itself.
 * Events handed to the executor wait in a queue under one mutex, and while some of them hold
 * presses, `busy` keeps widgets from being hit. RunModalLoop drives all this on the UI thread
 * until an end is asked for.
 */
#include "frameworklib/ui/zrf_wnd.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/ui/box_blur.h"
#include "frameworklib/ui/hud_wnd.h"
#include "frameworklib/ui/ui_editor.h"
#include "frameworklib/ui/zrf_page.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_skin.h"
#include "frameworklib/ui/zrf_widget.h"

namespace {

constexpr int kDefaultScreenWidth = 800;
constexpr int kDefaultScreenHeight = 600;
// Backdrops of UIs wider than this are blurred on three threads, one per colour channel.
constexpr int kSingleThreadBlurWidth = 1024;
constexpr int kAbsolutePixels = 4096;
// The refresh timer every window starts when it is created (its ticks are handled with the messages).
constexpr uint32_t kRefreshTimer = ZRFwnd::kRefreshTimerId;
constexpr auto kRefreshPeriod = std::chrono::milliseconds(500);
constexpr auto kLoopWait = std::chrono::milliseconds(10);
constexpr auto kRepeatPeriod = std::chrono::milliseconds(100);
constexpr int kDefaultHoldPeriod = 2000;
// Wider than this to the left, and no more than kSwipeHeight up or down: the swipe shows the log.
constexpr int kSwipeWidth = 350;
constexpr int kSwipeHeight = 80;

// The page at work on this thread (ZRFwnd::PageAtWork); an event it hands to the executor goes back
// to it.
thread_local ZRFpage* askedPage = nullptr;

std::atomic<int> screenWidth{kDefaultScreenWidth};
std::atomic<int> screenHeight{kDefaultScreenHeight};

// Grid coordinate to pixels: the low 12 bits from 4096 on, else cell × value (+ margin).
int GridValue(double value, int cell, int margin) {
    // Both kinds of coordinate share one number. With a cell of 80 and a margin of 10, 1.5 becomes
    // 130 pixels, while 4096 + 300 means pixel 300 with no margin. The mask limits absolute places
    // to 4095.
    if (value >= kAbsolutePixels) return int(value) & 0xFFF;
    return int(cell * value + margin);
}

}  // namespace

int GetScreenWidth() {
    return screenWidth;
}
int GetScreenHeight() {
    return screenHeight;
}
void SetScreenSize(int width, int height) {
    // At least one pixel each way, so that buffers made from the screen size are never empty.
    screenWidth = std::max(width, 1);
    screenHeight = std::max(height, 1);
}

ZRFwnd::ZRFwnd(os::Clock& clock) : clock_(clock), backgroundDc_(background_.get()), workDc_(&work_) {
    // Started in the body, when all members the thread uses, such as the queue, its mutex and the
    // wake event, have been built.
    executor_ = std::thread([this] { RunExecutor(); });
}

// The order is needed. The executor stops first because a running event may still use the widgets;
// the live marks are cleared while the widgets exist, and only then are they freed. The platform
// window goes last.
ZRFwnd::~ZRFwnd() {
    StopExecutor();
    ClearLiveWidgets();
    ownedWidgets_.clear();
    DestroyPlatformWindow();
}

void ZRFwnd::StopExecutor() {
    // Set before the wake-up, so the executor sees it when it comes out of its wait. An event
    // already running is finished; those still waiting are dropped.
    stopping_ = true;
    wake_.set();
    if (!executor_.joinable()) return;
    // A window destroyed by its own event: the executor ends once that event returns.
    if (executor_.get_id() == std::this_thread::get_id())
        executor_.detach();
    else
        executor_.join();
}

bool ZRFwnd::Create(os::ui::Display& display) {
    if (platform_) return false;
    platform_ = std::make_unique<os::ui::Window>(display, clock_);
    *background_ = os::Surface(GetScreenWidth(), GetScreenHeight());
    work_ = os::Surface(GetScreenWidth(), GetScreenHeight());
    // Both buffers have just been replaced by surfaces of the current screen size, so the drawing
    // contexts are selected onto them again. The window joins the panel's stack last, when it is
    // ready to be drawn and pressed.
    backgroundDc_.select(background_.get());
    workDc_.select(&work_);
    platform_->setTimer(kRefreshTimer, kRefreshPeriod);
    ZRFpanel::PushWindow(this);
    return true;
}

void ZRFwnd::DestroyPlatformWindow() {
    if (!platform_) return;
    // The display's events go to the window below before this one leaves the stack: whoever sees the
    // stack without it and presses on the screen reaches the window now on top.
    platform_->detachFromDisplay();
    ZRFpanel::RemoveWindow(this);
    platform_.reset();
}

ZRFwidget* ZRFwnd::CreateWidget(double x, double y, double w, double h, const char* caption,
                                const char* imageSpec, int id, uint32_t style, bool visible) {
    auto widget = std::make_unique<ZRFwidget>();
    ZRFwidget* created = widget.get();
    created->Create(this, x, y, w, h, caption ? caption : "", imageSpec ? imageSpec : "", id, "", style,
                    WidgetParameter(id));
    created->visible = visible;
    // Paint does nothing for a widget that is not live, so visibility and the rest are settled
    // before this line. Moving the owner in AdoptWidget does not move the widget, and the pointer
    // in the live list stays good.
    AddLiveWidget(created);
    AdoptWidget(std::move(widget));
    return created;
}

int ZRFwnd::CreateWidgets(const PageElement* elements, int selectedId, bool visible) {
    return CreateWidgetsFromElements(*this, nullptr, elements, selectedId, visible);
}

void ZRFwnd::PaintWidgets() {
    // A copy: painting a widget may not change the list, but a linked widget may be painted twice.
    const std::vector<ZRFwidget*> widgets = liveWidgets_;
    for (ZRFwidget* widget : widgets)
        if (widget->visible) widget->Paint();
}

void ZRFwnd::UpdateScreen(int x, int y, int w, int h) {
    // A window that is covered, hidden from drawing or not yet created keeps painting into its
    // work buffer; just the copy to the display is left out. A width or height of 0 stands for the
    // whole screen.
    if (!drawingEnabled || !platform_ || ZRFpanel::IsCovered(this)) return;
    if (w == 0) w = GetScreenWidth();
    if (h == 0) h = GetScreenHeight();
    os::ui::Display& display = platform_->display();
    os::Rect shown{x, y, w, h};
    {
        std::lock_guard lock(display.screenLock());
        os::DrawContext screen(&display.screen());
        if (scaleFactor > 0) {
            // The buffer keeps its unscaled size and only the display is scaled. At 0.5 the
            // rectangle 100, 40, 200, 80 goes to 50, 20, 100, 40.
            const double s = scaleFactor;
            shown = {int(x * s), int(y * s), int(w * s), int(h * s)};
            screen.stretch(shown, work_, {x, y, w, h}, os::StretchMode::Halftone);
        } else {
            screen.copy(x, y, work_, {x, y, w, h});
        }
    }
    // The monitors stay on top of what the window painted.
    if (this == ZRFpanel::Main()) HUDwnd::OverlayOpenWindows(shown);
    display.present(shown);
    ZRFpanel* panel = ZRFpanel::Main();
    if (panel && panel->remotePanel && ZRFpanel::TopWindow() == this) {
        // The remote viewer gets the unscaled buffer, and from the top window alone. One lock
        // covers the question whether a viewer is connected and the sending, so the answer still
        // holds when the frame goes out.
        std::lock_guard lock(panel->remotePanel->Lock());
        if (panel->remotePanel->ViewerConnected()) panel->remotePanel->SendFrame(work_, {x, y, w, h});
    }
}

void ZRFwnd::RestoreBackground(int x, int y, int w, int h) {
    if (w == 0) w = GetScreenWidth();
    if (h == 0) h = GetScreenHeight();
    os::DrawContext(&work_).copy(x, y, *background_, {x, y, w, h});
}

// Changes the background buffer alone. The new picture reaches the work buffer when
// RestoreBackground copies it, be it for a widget or for the whole window. Without a bitmap the
// skin's backdrop is taken, and if there is none either, the old background stays.
void ZRFwnd::PaintBackground(const os::Surface* bitmap) {
    if (!bitmap) bitmap = ZRFskin::Instance().Elements().background.get();
    if (!bitmap) return;
    os::DrawContext(background_.get()).copy(0, 0, *bitmap, {0, 0, GetScreenWidth(), GetScreenHeight()});
}

// What has been painted so far becomes the ground for what comes on top: the old background goes
// onto the stack and a copy of the work buffer takes its place. At the limit it returns false and
// changes nothing. The context must be selected again, since it pointed at the surface that was
// put away.
bool ZRFwnd::PushBackground() {
    if (int(layers_.size()) >= kMaxBackgroundLayers) return false;
    layers_.push_back(std::move(background_));
    background_ = std::make_unique<os::Surface>(work_);
    backgroundDc_.select(background_.get());
    return true;
}

// Brings back the background but leaves the work buffer as it is, so the caller still has to
// restore and paint what the upper layer covered.
bool ZRFwnd::PopBackground() {
    if (layers_.empty()) return false;
    background_ = std::move(layers_.back());
    layers_.pop_back();
    backgroundDc_.select(background_.get());
    return true;
}

// Builds the ground of a window that opens over others: a copy of the screen, blurred in the given
// area, with the bitmap blended on top. Radius 0 means no blur. At the end the work buffer gets
// the same picture, so that both start out equal.
void ZRFwnd::PrepareModalBackground(const os::Surface* bitmap, int radius, int x, int y, int w, int h) {
    if (w == 0) w = GetScreenWidth();
    if (h == 0) h = GetScreenHeight();
    if (platform_) {
        os::ui::Display& display = platform_->display();
        std::lock_guard lock(display.screenLock());
        backgroundDc_.copy(0, 0, display.screen(), {0, 0, GetScreenWidth(), GetScreenHeight()});
    }
    // The blur stays inside the buffer whatever rectangle the caller passes.
    const os::Rect area = os::Rect{x, y, w, h}.intersect(background_->bounds());
    if (radius != 0 && !area.empty()) BlurBackground(radius, area);
    if (bitmap)
        backgroundDc_.alphaBlend({x, y, bitmap->width(), bitmap->height()}, *bitmap, bitmap->bounds(), 255,
                                 true);
    work_ = *background_;
}

void ZRFwnd::BlurBackground(int radius, const os::Rect& area) {
    // The blur reads from one copy and writes to another, as a pixel's neighbours must still have
    // their old values when it is computed. The target starts as a full copy, so pixels outside
    // the area are kept.
    os::Surface source = *background_;
    os::Surface blurred = source;
    const int stride = background_->width();
    // Only the alpha bytes: the workers write the colour bytes of the same pixels meanwhile.
    auto setAlpha = [&blurred] {
        uint8_t* bytes = blurred.bytes();
        const size_t count = size_t(blurred.width()) * size_t(blurred.height());
        for (size_t i = 0; i < count; ++i) bytes[i * 4 + 3] = 255;
    };
    // One block per colour byte of the four-byte pixels, each starting at its own byte and sharing
    // the row length in pixels. The blocks and both surfaces are locals, so the threads have to be
    // joined before this method goes on to move the result.
    std::array<BlurWorkerBlock, 3> blocks;
    for (int c = 0; c < 3; ++c)
        blocks[size_t(c)] = {
            source.bytes() + c, blurred.bytes() + c, area.x, area.y, area.w, area.h, radius, stride};
    if (GetScreenWidth() <= kSingleThreadBlurWidth) {
        for (const auto& block : blocks) BlurWorker(&block);
        setAlpha();
    } else {
        // The channels share no bytes, the alpha bytes belong to this thread alone.
        std::vector<std::thread> workers;
        for (const auto& block : blocks) workers.emplace_back(BlurWorker, &block);
        setAlpha();
        for (auto& worker : workers) worker.join();
    }
    *background_ = std::move(blurred);
}

void ZRFwnd::AddLiveWidget(ZRFwidget* widget) {
    if (liveWidgets_.size() % kLiveWidgetStep == 0)
        liveWidgets_.reserve(liveWidgets_.size() + kLiveWidgetStep);
    liveWidgets_.push_back(widget);
    widget->live = true;
}

// Frees nothing: the widgets belong to ownedWidgets_. Losing the mark is what makes Paint skip
// them and stops HandlePress from passing on a press to a widget whose page was closed meanwhile.
void ZRFwnd::ClearLiveWidgets() {
    for (ZRFwidget* widget : liveWidgets_) widget->live = false;
    liveWidgets_.clear();
    liveWidgets_.shrink_to_fit();
}

ZRFwidget* ZRFwnd::EmptyWidget() {
    // GetWidget returns this object for an unknown id, so callers can use the result without a
    // null check. Whatever they write to it is seen by every window, so nothing may depend on its
    // contents.
    static ZRFwidget* const empty = new ZRFwidget;  // shared by every window, never freed
    return empty;
}

ZRFwidget* ZRFwnd::GetWidget(int id) {
    // With a repeated id the widget added first is the one found.
    for (ZRFwidget* widget : liveWidgets_)
        if (widget->id == id) return widget;
    return EmptyWidget();
}

ZRFwidget* ZRFwnd::HitTest(ZRFwidget* widget, int x, int y) const {
    return busy ? nullptr : Hit(widget, x, y);
}

// The linked widget is asked first, so it wins where both overlap and can be hit outside its
// partner as well. The edges do not count: with x = 10 and w = 50, the places 11 to 59 are inside.
ZRFwidget* ZRFwnd::Hit(ZRFwidget* widget, int x, int y) {
    if (!widget) return nullptr;
    if (widget->linkedWidget && widget->linkedWidget->live)
        if (ZRFwidget* hit = Hit(widget->linkedWidget, x, y)) return hit;
    const bool inside =
        widget->x < x && x < widget->x + widget->w && widget->y < y && y < widget->y + widget->h;
    return inside ? widget : nullptr;
}

void ZRFwnd::AdoptWidget(std::unique_ptr<ZRFwidget> widget) {
    ownedWidgets_.push_back(std::move(widget));
}

ZRFpage* ZRFwnd::AskPages(int id, bool async) {
    // Read once and clamped to the array, so the loop keeps its bounds even if the count changes
    // while a page handles the event. Pages are asked in order and the first that takes the event
    // ends the search.
    const int count = std::clamp(currentPageCount.load(), 0, kMaxCurrentPages);
    for (int i = 0; i < count; ++i) {
        ZRFpage* page = currentPages[size_t(i)];
        if (page == nullptr) continue;
        // Marks the page as the one at work just while it is asked, so HandOverAsyncEvent can note
        // where the event came from. The mark belongs to the thread and the outer one returns at
        // the end of each round, which lets handlers nest.
        const PageAtWork atWork(page);
        if (page->OnEvent(id, async)) return page;
    }
    return nullptr;
}

ZRFwnd::PageAtWork::PageAtWork(ZRFpage* page) : outer_(std::exchange(askedPage, page)) {}

ZRFwnd::PageAtWork::~PageAtWork() {
    askedPage = outer_;
}

ZRFpage* ZRFwnd::DispatchWidgetEvent(int id) {
    ZRFpage* const taker = AskPages(id, false);
    if (taker == nullptr) OnEvent(id, 0, false);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch());
    // The time is cut to 32 bits, which run out after about 49.7 days, and a smaller tick than the
    // last counts as one wrap. After 4294967290 a tick of 5 gives 4294967296 + 5 = 4294967301, so
    // the event times keep rising. The stamp is taken once the handlers have returned.
    const uint32_t tick = uint32_t(ms.count());
    std::lock_guard lock(eventClockMutex_);
    if (tick < eventLastTick_) ++eventWrapCount_;
    eventLastTick_ = tick;
    lastEventTime_ = (uint64_t(eventWrapCount_) << 32) + tick;
    return taker;
}

uint64_t ZRFwnd::LastEventTime() const {
    std::lock_guard lock(eventClockMutex_);
    return lastEventTime_;
}

// False means the event was not accepted: id 0 or a full queue. An id that is already waiting is
// merged with its entry, but one that is running has left the queue and is queued once more. A
// flashing widget always holds presses. Each entry counts once in heldEvents_, however often it
// was asked for, because FinishAsyncEvent takes it off once.
bool ZRFwnd::HandOverAsyncEvent(int id, ZRFwidget* flashing, bool holdPresses) {
    if (id == 0) return false;
    holdPresses = holdPresses || flashing != nullptr;
    {
        std::lock_guard lock(eventQueueMutex_);
        const auto waiting = std::find_if(eventQueue_.begin(), eventQueue_.end(),
                                          [id](const AsyncEvent& e) { return e.id == id; });
        if (waiting != eventQueue_.end()) {
            // It runs once, reading its values then; what this hand-over asks for it gets too.
            if (waiting->flashing == nullptr) waiting->flashing = flashing;
            if (holdPresses && !waiting->holdsPresses) {
                waiting->holdsPresses = true;
                ++heldEvents_;
                busy = true;
            }
            return true;
        }
        if (eventQueue_.size() >= kMaxWaitingEvents) return false;
        eventQueue_.push_back({id, flashing, askedPage, holdPresses});
        if (holdPresses) {
            ++heldEvents_;
            busy = true;
        }
        // Filled in just when no event is pending; while another one runs, its id stays here until
        // FinishAsyncEvent moves on to the next.
        if (pendingEventId_ == 0) pendingEventId_ = id;
    }
    wake_.set();
    return true;
}

bool ZRFwnd::ExecutorFull() const {
    std::lock_guard lock(eventQueueMutex_);
    // The running event is not counted, as it has already left the queue; AsyncEventsQueued does
    // add it.
    return eventQueue_.size() >= kMaxWaitingEvents;
}

size_t ZRFwnd::AsyncEventsQueued() const {
    std::lock_guard lock(eventQueueMutex_);
    return eventQueue_.size() + (running_ ? 1 : 0);
}

// One wake-up may stand for several events, so the inner loop empties the queue before waiting
// again. The event is taken out under the lock but runs without it, so that handlers and the UI
// thread can go on queueing and asking for the state meanwhile.
void ZRFwnd::RunExecutor() {
    while (wake_.wait() && !stopping_) {
        for (;;) {
            AsyncEvent event;
            {
                std::lock_guard lock(eventQueueMutex_);
                if (stopping_ || eventQueue_.empty()) break;
                event = eventQueue_.front();
                eventQueue_.pop_front();
                running_ = true;
                pendingEventId_ = event.id;
                flashingWidget_ = event.flashing;
            }
            RunAsyncEvent(event);
            FinishAsyncEvent(event);
        }
    }
}

// If the page that was noted declines, the search goes on as for a normal event: the current
// pages, then the window. The page is held as a bare pointer, so it must still exist when its
// event runs.
void ZRFwnd::RunAsyncEvent(const AsyncEvent& event) {
    LogPrintf(GetLog(), 0, "Start async execution ID:%d.%d", event.id, 0);
    // The page that took the press does its work even when another page is shown by now.
    if (event.page != nullptr && event.page->OnEvent(event.id, true)) return;
    if (AskPages(event.id, true) == nullptr) OnEvent(event.id, 0, true);
}

void ZRFwnd::FinishAsyncEvent(const AsyncEvent& event) {
    // All the state changes under one lock, so nobody sees an event that has ended but still
    // counts. Presses are let through again when the last event that holds them is done, not after
    // each one.
    std::lock_guard lock(eventQueueMutex_);
    running_ = false;
    pendingEventId_ = eventQueue_.empty() ? 0 : eventQueue_.front().id;
    flashingWidget_ = nullptr;
    // The widget is the UI thread's: its loop puts the face back and paints it on its next round.
    if (event.flashing != nullptr) finishedWidget_ = event.flashing;
    if (event.holdsPresses && --heldEvents_ == 0) busy = false;
}

bool ZRFwnd::FlashedEventsWaiting() const {
    std::lock_guard lock(eventQueueMutex_);
    return std::any_of(eventQueue_.begin(), eventQueue_.end(),
                       [](const AsyncEvent& e) { return e.flashing != nullptr; });
}

void ZRFwnd::RestoreFinishedWidget() {
    // The exchange takes the widget and empties the slot in one step, so the executor can put the
    // next one in at any time and none is painted twice for the same end.
    if (ZRFwidget* widget = finishedWidget_.exchange(nullptr)) {
        widget->faceOverride = 0;
        widget->Paint();
    }
}

std::pair<int, int> ZRFwnd::CellSize() const {
    const ZRFpanel* panel = ZRFpanel::Main();
    // A cell size set on the window goes before the panel's; 0 means not set. Without either the
    // cell is 0 and grid coordinates shrink to the margin.
    return {cellWidth ? cellWidth : (panel ? panel->gridCellWidth : 0),
            cellHeight ? cellHeight : (panel ? panel->gridCellHeight : 0)};
}

std::pair<int, int> ZRFwnd::GridToPixels(double x, double y) const {
    const ZRFpanel* panel = ZRFpanel::Main();
    const auto [cw, ch] = CellSize();
    // -1 means the place of the layout cursor. The cursor already includes the origin, so it is
    // taken off here and added back below. With an origin of 100, a cell of 80 and a margin of 10,
    // the coordinate 2 gives 170 + 100 = 270, while a cursor at 260 stays at 260.
    const int px = x == -1 ? layoutCursorX - originX : GridValue(x, cw, panel ? panel->gridMarginX : 0);
    const int py = y == -1 ? layoutCursorY - originY : GridValue(y, ch, panel ? panel->gridMarginY : 0);
    return {px + originX, py + originY};
}

std::pair<int, int> ZRFwnd::GridToSize(double w, double h) const {
    const auto [cw, ch] = CellSize();
    // A size of 0 means one cell, and sizes get no margin.
    return {w == 0 ? cw : GridValue(w, cw, 0), h == 0 ? ch : GridValue(h, ch, 0)};
}

// --- Messages ---

void ZRFwnd::HandleMessage(os::ui::Message& message) {
    if (auto pointer = os::ui::pointerEvent(message)) {
        switch (pointer->message) {
            case os::ui::kPointerDownMessage:
                if (pointer->source == os::ui::PointerSource::Touch)
                    LogPrintf(GetLog(), 0, "WM_TOUCH from(%d,%d)", pointer->x, pointer->y);
                HandlePress(*pointer);
                break;
            case os::ui::kPointerUpMessage:
                HandleRelease(*pointer);
                break;
            case os::ui::kPointerMoveMessage:
                HandleMove(*pointer);
                break;
            case os::ui::kPointerDoubleClickMessage:
                HandleDoubleClick(*pointer);
                break;
            default:
                break;
        }
        return;
    }
    if (message.id == os::ui::kTimerMessage) HandleTimer(uint32_t(message.wParam));
    // Copies the work buffer once more; the widgets themselves are not painted again.
    if (message.id == UiRepaintMessage) UpdateScreen(0, 0, 0, 0);
}

std::pair<int, int> ZRFwnd::ScalePoint(int x, int y) const {
    // Turns a display point into one of the buffer, the reverse of the scaling in UpdateScreen: at
    // 0.5 the screen place 50 is 100.
    if (scaleFactor > 0) return {int(x / scaleFactor), int(y / scaleFactor)};
    return {x, y};
}

uint64_t ZRFwnd::ExtendPressClock(uint32_t messageTime) {
    // A message time below the last one counts as a wrap of the 32-bit clock. Equal times do not,
    // so two presses in the same millisecond keep their order.
    if (messageTime < pressLastMessageTime) ++pressWrapCount;
    pressLastMessageTime = messageTime;
    return (uint64_t(pressWrapCount) << 32) | messageTime;
}

ZRFwidget* ZRFwnd::HitLiveWidget(int x, int y) const {
    return busy ? nullptr : WidgetUnder(x, y);
}

// Ignores `busy`, because PressRefused has to know what was pressed just when presses are held.
// The first visible widget of the list wins where several overlap.
ZRFwidget* ZRFwnd::WidgetUnder(int x, int y) const {
    for (ZRFwidget* widget : liveWidgets_)
        if (widget->visible)
            if (ZRFwidget* hit = Hit(widget, x, y)) return hit;
    return nullptr;
}

// Returns true when the press has been dealt with and must go no further. That needs events
// holding presses or a full queue, a widget that would react, and an OnPressRefused that took the
// matter on. In all other cases pointerDown is set and the press goes its normal way.
bool ZRFwnd::PressRefused(int x, int y) {
    if (!busy && !ExecutorFull()) return false;
    ZRFwidget* widget = WidgetUnder(x, y);
    // A label or a greyed control does nothing when pressed: there is nothing to refuse.
    if (widget == nullptr || !widget->enabled || !widget->Pressable()) return false;
    // The release that follows belongs to no press.
    pointerDown = false;
    if (OnPressRefused(*widget)) return true;
    pointerDown = true;
    return false;
}

void ZRFwnd::HandlePress(const os::ui::PointerEvent& event) {
    const uint64_t now = ExtendPressClock(event.time);
    const auto [x, y] = ScalePoint(event.x, event.y);
    // The last pointer place stays at the press while the cursor follows the moves; swipes and the
    // hold timer compare the two.
    lastPointerX = cursorX = x;
    lastPointerY = cursorY = y;
    pointerDown = true;
    if (PressRefused(x, y)) return;
    if (ZRFwidget* widget = HitLiveWidget(x, y)) {
        pressedWidget = widget;
        // 0 stands for a press on a widget and 1 for one on the background. The moves and the
        // release of this press pass the same flag on.
        pressFlags_ = 0;
        OnPointerDown(0, x, y);
        // The handler may have closed the page the widget belongs to.
        if (pressedWidget == widget && widget->live) widget->OnPointerDown(0, x, y);
        return;
    }
    pressFlags_ = 1;
    // Right after a double tap the next background press is a new one.
    if (lastBackgroundPressTime != 0 && now - lastBackgroundPressTime < kDoubleTapTime) {
        lastBackgroundPressTime = 0;
        OnDoubleTap(1, x, y);
    } else {
        lastBackgroundPressTime = now;
        OnPointerDown(1, x, y);
    }
}

void ZRFwnd::HandleRelease(const os::ui::PointerEvent& event) {
    if (!pointerDown) return;
    pointerDown = false;
    const auto [x, y] = ScalePoint(event.x, event.y);
    cursorX = x;
    cursorY = y;
    // The widget is told before the window, and pressedWidget is cleared after both, so either
    // handler can still see it. Stopping the timers keeps a hold or a repeat from firing after the
    // finger is up.
    if (pressedWidget) pressedWidget->OnPointerUp();
    OnPointerUp(pressFlags_, x, y);
    pressedWidget = nullptr;
    if (platform_) {
        platform_->killTimer(kScrollRepeatDelayTimer);
        platform_->killTimer(kScrollRepeatTimer);
        platform_->killTimer(kHoldTimer);
    }
}

void ZRFwnd::HandleMove(const os::ui::PointerEvent& event) {
    const auto [x, y] = ScalePoint(event.x, event.y);
    cursorX = x;
    cursorY = y;
    if (this == ZRFpanel::Main())
        if (UIeditor* editor = UIeditor::Active()) editor->PointerMoved(x, y);
    if (!pointerDown) return;
    // Measured from the place of the press: after a press at 600, 200 the point 240, 230 counts,
    // being 360 to the left and 30 down. The move still goes on to the window and the widget.
    if (x < lastPointerX - kSwipeWidth && std::abs(y - lastPointerY) < kSwipeHeight)
        if (ZRFpanel* panel = ZRFpanel::Main()) panel->ShowLogWindow();
    OnPointerMove(pressFlags_, x, y);
    if (pressedWidget) pressedWidget->OnPointerMove(x, y);
}

void ZRFwnd::HandleDoubleClick(const os::ui::PointerEvent& event) {
    const auto [x, y] = ScalePoint(event.x, event.y);
    lastPointerX = cursorX = x;
    lastPointerY = cursorY = y;
    // Double clicks on the background are dropped. On a widget one acts as a further press, given
    // straight to the widget without the window's OnPointerDown.
    ZRFwidget* widget = HitLiveWidget(x, y);
    if (!widget) return;
    pressedWidget = widget;
    pressFlags_ = 0;
    // The release that follows ends the press, so the widget does not stay pressed.
    pointerDown = true;
    widget->OnPointerDown(0, x, y);
}

void ZRFwnd::HandleTimer(uint32_t id) {
    os::ui::Window* platform = platform_.get();
    const auto kill = [platform](uint32_t timer) {
        if (platform) platform->killTimer(timer);
    };
    if (id >= uint32_t(kFirstCountdownTimer) && id <= uint32_t(kLastCountdownTimer)) {
        // The count is the number of ticks to deliver: with 3 the handler is called at 3, 2 and 1,
        // and the timer is stopped before the last call. A count started at 0 goes on to -1, so it
        // does not stop the timer there.
        int16_t& count = countdowns[id - kFirstCountdownTimer];
        if (count == 1) {
            count = 0;
            kill(id);
        } else {
            count = int16_t(count - 1);
        }
        OnUserTimer(int(id));
        return;
    }
    switch (id) {
        case kRefreshTimer:
            ++tickCounter;
            if (ZRFpanel* panel = ZRFpanel::Main()) panel->UpdatePages(true);
            break;
        case kFlashTimerId:
            // The widget whose event runs alternates between its pressed and its highlight face.
            if (ZRFwidget* widget = FlashingWidget()) {
                widget->faceOverride = widget->faceOverride == 1 ? 2 : 1;
                widget->Paint();
            } else if (!FlashedEventsWaiting()) {
                kill(kFlashTimerId);
            }
            break;
        case kScrollRepeatDelayTimer:
            if (pressedWidget) {
                // The delay runs once: its end gives the first repeat, and from then on the other
                // timer activates the widget every 100 ms until the release.
                kill(kScrollRepeatDelayTimer);
                pressedWidget->Activate();
                if (platform) platform->setTimer(kScrollRepeatTimer, kRepeatPeriod);
            }
            break;
        case kScrollRepeatTimer:
            if (pressedWidget) pressedWidget->Activate();
            break;
        case kHoldTimer:
            if (pressedWidget) {
                pressedWidget->Activate();
                // Asked again because the activation may have ended the press, for instance by
                // closing the page.
                if (pressedWidget) pressedWidget->OnPointerUp();
            } else if (std::abs(cursorX - lastPointerX) < kClickSlack &&
                       std::abs(cursorY - lastPointerY) < kClickSlack) {
                OnClick(1, lastPointerX, lastPointerY);
            }
            // The hold fires once per press. On the background it counts as a click if the pointer
            // stayed near where it went down.
            kill(kHoldTimer);
            break;
        default:
            break;
    }
}

int ZRFwnd::SetTimer(int id, int period, int count) {
    if (id == int(kHoldTimer)) {
        if (platform_)
            platform_->setTimer(kHoldTimer, std::chrono::milliseconds(period ? period : kDefaultHoldPeriod));
        return id;
    }
    // An id outside the countdown range starts nothing and returns the period; a started timer
    // returns its id. The count is stored in 16 bits, so it must not exceed 32767.
    if (id < kFirstCountdownTimer || id > kLastCountdownTimer) return period;
    countdowns[size_t(id - kFirstCountdownTimer)] = int16_t(count);
    if (platform_) platform_->setTimer(uint32_t(id), std::chrono::milliseconds(period));
    return id;
}

void ZRFwnd::KillTimer(int id) {
    if (id >= kFirstCountdownTimer && id <= kLastCountdownTimer)
        countdowns[size_t(id - kFirstCountdownTimer)] = 0;
    if (platform_ && id >= 0) platform_->killTimer(uint32_t(id));
}

bool ZRFwnd::PostRemoteInput(int message, int x, int y) {
    if (!platform_) return false;
    // The handlers divide by the scale factor: the point goes in screen pixels.
    const double scale = scaleFactor > 0 ? scaleFactor : 1.0;
    os::ui::PointerEvent event{uint32_t(message), int(x * scale), int(y * scale),
                               os::ui::PointerSource::Mouse, platform_->display().elapsedMilliseconds()};
    return platform_->queue().post(os::ui::pointerMessage(event));
}

// --- The modal loop ---

void ZRFwnd::EndModalLoop(int code) {
    // The code is stored before the flag, since the loop reads the code as soon as it sees the
    // flag.
    endCode_ = code;
    endRequested_ = true;
}

// One round: put back the face of a finished widget, handle at most one message of this window,
// then empty what waits for the main panel. A modal window thus keeps the panel's timers and
// messages going while it is open.
void ZRFwnd::PumpMessages() {
    RestoreFinishedWidget();
    ZRFpanel* panel = ZRFpanel::Main();
    os::ui::MessageQueue& panelQueue = os::ui::mainPanelQueue();
    if (platform_) {
        if (auto message = platform_->getMessage(kLoopWait)) HandleMessage(*message);
    } else if (!panel) {
        std::this_thread::sleep_for(kLoopWait);
    }
    if (!panel) return;
    // What waits for the main panel, handled until this loop is asked to end.
    const auto drain = [this, panel](auto next) {
        while (!endRequested_ && !UiEnding()) {
            auto message = next();
            if (!message) break;
            panel->HandleMessage(*message);
        }
    };
    if (panel != this && panel->platform_)
        drain([panel] { return panel->platform_->getMessage(std::chrono::milliseconds(0)); });
    // Each round should wait in one place. A window with a platform has already waited above; one
    // without waits here, which keeps the loop from spinning.
    const auto wait = platform_ ? std::chrono::milliseconds(0) : kLoopWait;
    drain([&panelQueue, wait] { return panelQueue.get(wait); });
    panel->PumpWindows();
}

bool ZRFwnd::UiEnding() const {
    const ZRFpanel* panel = ZRFpanel::Main();
    // The panel itself is left out, because its own loop ends by its own flag.
    return panel && panel != this && panel->EndRequested();
}

int ZRFwnd::RunModalLoop() {
    // What the loop handles is not the work of the page that opened the window.
    const PageAtWork none(nullptr);
    // A window over the panel also ends when the whole UI ends.
    while (!endRequested_ && !UiEnding()) {
        PumpMessages();
        OnLoopRound();
    }
    // True when the loop ended because the whole UI is ending and not by EndModalLoop; the code
    // returned is then just the one last stored. The flag is reset so the window can run its loop
    // again, and an end asked for before the start makes the loop return at once.
    abandoned_ = !endRequested_;
    endRequested_ = false;
    return endCode_;
}
