/*
 * Runs the main window of the touch interface: it turns the current page and its sub pages into
 * live widgets and feeds them messages, timer ticks and blinking. A page switch asked for on
 * another thread is posted to the panel's queue and comes back through the message handler, so
 * pages are built and drawn on the thread that holds the UI claim. Widgets come from a fixed pool
 * indexed by element id, which lets code address them by number whether or not they are on show. A
 * mutex-guarded stack shared by the whole process records the open windows, the topmost last.
 * Opening prepares grid, window, skin and fonts in that order, then the application boots and the
 * modal loop runs until an end code closes the window.
 */
#include "frameworklib/ui/zrf_panel.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "frameworklib/app/error_registry.h"
#include "frameworklib/app/zrf_app.h"
#include "frameworklib/log/zrf_log.h"
#include "frameworklib/net/share_panel.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/system/write_filter.h"
#include "frameworklib/ui/hud_monitors.h"
#include "frameworklib/ui/hud_wnd.h"
#include "frameworklib/ui/top_window.h"
#include "frameworklib/ui/ui_editor.h"
#include "frameworklib/ui/zrf_logwnd.h"
#include "frameworklib/ui/zrf_msgbox.h"
#include "frameworklib/ui/zrf_page.h"
#include "frameworklib/ui/zrf_rpanel.h"
#include "frameworklib/ui/zrf_skin.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kFlashTimer = ZRFwnd::kFlashTimerId;
constexpr int kEscapeKey = 27;
// At one tick per 500 ms the hiding goes on for about 20 seconds.
constexpr int kCursorHideTicks = 40;
constexpr auto kCursorPeriod = 500ms;
constexpr auto kFlashPeriod = 150ms;
constexpr auto kRestartDelay = 2500ms;
constexpr int kFramedWindowPosition = 100;
// Widens the gap in the frame's top edge to the left, so that it also spans the LED.
constexpr int kGroupCaptionIconShift = 12;

// The panel constructed last. Atomic, because Main() reads it without a lock.
std::atomic<ZRFpanel*> mainPanel{nullptr};

// The two vectors run in parallel: entry i of one belongs to entry i of the other, and both change
// together under the mutex. The counter is raised before use, so real openings start at 1 and 0
// stays free for "no window".
struct WindowStackState {
    std::mutex mutex;
    std::vector<ZRFwnd*> windows;
    std::vector<uint64_t> openings;  // of each window, the number of its opening
    uint64_t opened = 0;
};

// A function-local static is built on first use and its initialisation is thread-safe, so windows
// may be pushed from any thread at any time.
WindowStackState& Stack() {
    static WindowStackState stack;
    return stack;
}

// A group frame drawn into the window's background: the skin's rectangle frame with the caption
// set into its top edge and optionally a round LED before it.
void DrawGroupFrame(ZRFwnd& window, const PageElement& e) {
    std::wstring caption;
    const uint32_t colour = TranslateCaption(e.caption, caption);
    const auto [px, py] = window.GridToPixels(e.x, e.y);
    window.layoutCursorX = px;
    window.layoutCursorY = py;
    const auto [pw, ph] = window.GridToSize(e.w, e.h);
    const uint32_t style = uint32_t(e.style);
    const SkinElements& skin = ZRFskin::Instance().Elements();
    ZRFdc& dc = window.BackgroundDC();
    int shift = 0;
    if (style & UI_LED_ROUND) {
        const auto& leds = skin.ledRound;
        // Style bits beyond the last LED image are held to that image: with 5 images, a value of 7
        // picks index 4.
        const size_t index = std::min<size_t>(style & kStyleLedMask, leds.size() - 1);
        dc.DrawBitmap(px, py - 16, leds[index][1].get(), 255);
        shift = kGroupCaptionIconShift;
    }
    os::Size text{0, 0};
    const auto previousFont = dc.font();
    if (!caption.empty()) {
        dc.setTextBackground(0xFFFFFF, false);
        if (auto font = ZRFskin::Instance().Font(int((style >> 3) & 7))) dc.setFont(font);
        dc.setTextColor(0x000000);
        text = dc.GetTextExtent(caption, -1);
        // Leaves the caption's strip out of the frame drawing, so the top edge is interrupted
        // there. With py = 100 and text 20 high the strip covers 80 to 100, and the frame starts
        // at 87, inside it. With an LED the strip starts at px - 2 instead of px + 10, while its
        // right end stays the same.
        dc.SetClipRect(px + 10 - shift, py - 10 - text.h / 2, text.w + 10 + shift, text.h,
                       int(os::ClipMode::Diff));
    }
    const int variant = (style & UI_ALTERNATE_SKIN) ? 1 : 0, state = (style & UI_FILLED) ? 1 : 0;
    // The frame lies outside the group's own area: 13 pixels to the left, right and top, and 11
    // below. A group 200 wide gets a frame 226 wide.
    if (const os::Surface* frame = skin.rectFrame[size_t(variant)][size_t(state)].get())
        dc.DrawFramed(px - 13, py - 13, pw + 26, ph + 24, *frame, 255);
    if (!caption.empty()) {
        // The exclusion must be lifted first, because the caption goes into the very strip that
        // was left out.
        dc.SetClipRect(0, 0, 0, 0, 0);
        // Swaps the outer two colour bytes, so 0x112233 becomes 0x332211. A colour of 0 means the
        // caption names none, and the black set above stays.
        if (colour != 0)
            dc.setTextColor(((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF));
        os::Rect rect{px + 10, py - 10 - text.h / 2, text.w + 10, text.h};
        dc.DrawText(caption, -1, rect, os::kTextCenter | os::kTextVCenter | os::kTextSingleLine);
    }
    // The background DC is shared with whatever is drawn next, so its font is put back.
    dc.setFont(previousFont);
}

}  // namespace

// One phase for the whole panel, flipped by each UpdatePages(true), which keeps all visible
// blinking widgets in step.
std::atomic<bool> ZRFpanel::blinkPhase{false};

// Walks the list up to the entry with a null caption. With a pool, the element id selects the
// widget; without one, new widgets are made and handed to the window. The result counts widgets
// only, not group frames or skipped elements. Widgets keep a pointer to their element, so the list
// must stay in place as long as they are live.
int CreateWidgetsFromElements(ZRFwnd& window, ZRFwidget* pool, const PageElement* elements, int selectedId,
                              bool visible) {
    int created = 0;
    bool groupDrawn = false;
    ZRFwidget* previous = nullptr;
    for (const PageElement* e = elements; e && e->caption; ++e) {
        // A group frame is only a picture in the background. It leaves `previous` alone, so a link
        // between two widgets reaches across a frame that stands between them.
        if ((uint32_t(e->style) & kWidgetKindMask) == kKindGroupFrame) {
            DrawGroupFrame(window, *e);
            groupDrawn = true;
            continue;
        }
        ZRFwidget* widget = nullptr;
        if (pool) {
            // The id is used as an array index, so anything outside 1 to kPoolSize - 1 must be
            // turned away before the pool is touched.
            if (e->id <= 0 || e->id >= ZRFpanel::kPoolSize) {
                LogPrintf(GetLog(), 0, "Element %s has no widget: id %d out of range", e->name ? e->name : "",
                          e->id);
                continue;
            }
            widget = &pool[e->id];
        } else {
            // The widget lives on the heap, so the raw pointer stays valid when ownership passes
            // to the window.
            auto owned = std::make_unique<ZRFwidget>();
            widget = owned.get();
            window.AdoptWidget(std::move(owned));
        }
        widget->Create(&window, e->x, e->y, e->w, e->h, e->caption, e->bitmap ? e->bitmap : "", e->id,
                       pool && e->name ? e->name : "", uint32_t(e->style), WidgetParameter(e->id));
        widget->visible = visible;
        window.AddLiveWidget(widget);
        widget->sourceElement = e;
        if (selectedId != 0 && selectedId == e->id) widget->SetValue(1);
        // The flag sits on the later element but the pointer goes into the earlier one. Elements
        // 10, 11 and 12 with the flag on 11 and 12 give the chain 10 to 11 to 12.
        if ((uint32_t(e->style) & kStyleLinkPrevious) && previous) previous->linkedWidget = widget;
        previous = widget;
        ++created;
    }
    // The page's Draw filled the work buffer before the frames were added to the background, so
    // the background is copied once more. This overwrites what was drawn into the work buffer
    // alone.
    if (groupDrawn) {
        const os::Surface& background = window.Background();
        window.WorkDC().copy(0, 0, background, background.bounds());
    }
    return created;
}

// The pool is allocated once and never resized, so widget pointers hold for the panel's lifetime.
// With no window yet, LoadSkin only settles the skin's name; images and fonts wait for Open.
ZRFpanel::ZRFpanel(os::Clock& clock) : ZRFwnd(clock), pool_(std::make_unique<ZRFwidget[]>(kPoolSize)) {
    mainPanel = this;
    LoadSkin("Default");
}

ZRFpanel::~ZRFpanel() {
    // Events on the executor may still use pages and widgets, so it ends before anything is taken
    // apart.
    StopExecutor();
    // No frame goes out any more: the remote panel stops before the windows go.
    if (remotePanel == remotePanelServer_.get()) remotePanel = nullptr;
    remotePanelServer_.reset();
    // The live list points into the pool, which goes before the window base.
    ClearLiveWidgets();
    CloseWindow();
    ZRFpanel* self = this;
    // Clears the entry only if it still names this panel, so a panel constructed later stays
    // registered.
    mainPanel.compare_exchange_strong(self, nullptr);
}

ZRFpanel* ZRFpanel::Main() {
    return mainPanel.load();
}

// Each push gets a fresh number, so a window that is closed and opened again can be told from its
// earlier opening even at the same address.
void ZRFpanel::PushWindow(ZRFwnd* window) {
    std::lock_guard lock(Stack().mutex);
    Stack().windows.push_back(window);
    Stack().openings.push_back(++Stack().opened);
}

// Removes every entry of the window. Going from the end means an erase does not shift entries
// still to be visited, and the same index is erased from both vectors to keep them parallel.
void ZRFpanel::RemoveWindow(ZRFwnd* window) {
    std::lock_guard lock(Stack().mutex);
    auto& windows = Stack().windows;
    for (size_t i = windows.size(); i-- > 0;)
        if (windows[i] == window) {
            windows.erase(windows.begin() + static_cast<std::ptrdiff_t>(i));
            Stack().openings.erase(Stack().openings.begin() + static_cast<std::ptrdiff_t>(i));
        }
}

// The callback runs under the stack's lock, so the window cannot leave the stack while it is
// looked at. For the same reason the callback must not call anything that takes this lock again,
// such as TopWindow or PushWindow, or it would deadlock.
void LookAtTopWindow(const std::function<void(const ZRFwnd* window, uint64_t opening)>& look) {
    std::lock_guard lock(Stack().mutex);
    const WindowStackState& stack = Stack();
    if (stack.windows.empty())
        look(nullptr, 0);
    else
        look(stack.windows.back(), stack.openings.back());
}

// The lock ends with the call. Work that needs the window to stay on the stack belongs in
// LookAtTopWindow.
ZRFwnd* ZRFpanel::TopWindow() {
    std::lock_guard lock(Stack().mutex);
    return Stack().windows.empty() ? nullptr : Stack().windows.back();
}

// Asks only the windows above this one. A window that is not on the stack counts as not covered.
bool ZRFpanel::IsCovered(const ZRFwnd* window) {
    std::lock_guard lock(Stack().mutex);
    const auto& windows = Stack().windows;
    const auto at = std::find(windows.begin(), windows.end(), window);
    if (at == windows.end()) return false;
    return std::any_of(at + 1, windows.end(), [](const ZRFwnd* above) { return above->CoversScreen(); });
}

bool ZRFpanel::PostRemoteInputToTop(int message, int x, int y) {
    // Under the stack's lock: a window leaves the stack before it is destroyed.
    std::lock_guard lock(Stack().mutex);
    return !Stack().windows.empty() && Stack().windows.back()->PostRemoteInput(message, x, y);
}

// Only posts the request; painting is left to whoever works through that window's queue. False
// also when the queue refuses the message.
bool ZRFpanel::RequestTopRepaint() {
    std::lock_guard lock(Stack().mutex);
    if (Stack().windows.empty()) return false;
    os::ui::Window* platform = Stack().windows.back()->PlatformWindow();
    return platform && platform->queue().post({UiRepaintMessage, 0, 0, nullptr});
}

std::vector<ZRFwnd*> ZRFpanel::WindowStack() {
    std::lock_guard lock(Stack().mutex);
    return Stack().windows;
}

// The lower limit of 1 keeps the later divisions by columns, rows and design width defined. The
// screen size is reset to the design size too, so a differing screen size has to be set after this
// call.
void ZRFpanel::SetGeometry(int16_t width, int16_t height, int16_t columns, int16_t rows) {
    designWidth = screenWidth = std::max<int16_t>(width, 1);
    designHeight = screenHeight = std::max<int16_t>(height, 1);
    gridColumns = std::max<int16_t>(columns, 1);
    gridRows = std::max<int16_t>(rows, 1);
    ::SetScreenSize(designWidth, designHeight);
}

// Changes the physical size only. The grid stays in design units, and Open derives the scale from
// the two widths.
void ZRFpanel::SetScreenSize(int16_t width, int16_t height) {
    screenWidth = std::max<int16_t>(width, 1);
    screenHeight = std::max<int16_t>(height, 1);
}

// Integer division, less one pixel per cell, leaves a rest that is split into equal margins. For a
// width of 1024 and 40 columns: 1024 / 40 = 25, cell 24, margin (1024 - 960) / 2 = 32.
void ZRFpanel::ComputeGrid() {
    gridCellWidth = int16_t(designWidth / gridColumns - 1);
    gridCellHeight = int16_t(designHeight / gridRows - 1);
    gridMarginX = int16_t((designWidth - gridColumns * gridCellWidth) / 2);
    gridMarginY = int16_t((designHeight - gridRows * gridCellHeight) / 2);
}

// A null name means "Default"; a name that is too long leaves the current skin untouched.
void ZRFpanel::LoadSkin(const char* name) {
    const std::string_view chosen = name ? name : "Default";
    if (chosen.size() > kSkinNameLength) {
        LogPrintf(GetLog(), 0, "Skin name too long, skin %s kept", skinName_.c_str());
        return;
    }
    skinName_ = std::string(chosen);
    ZRFskin& skin = ZRFskin::Instance();
    skin.SetSkin(skinName_);
    // From here on a window exists, so cached images, elements and fonts are loaded again. The
    // current page is then activated anew, which also runs its OnLeave and OnEnter.
    if (!IsCreated()) return;
    skin.ClearCache();
    LoadSkinElements();
    LoadFonts();
    if (ZRFpage* page = CurrentPage()) ActivatePage(page);
}

void ZRFpanel::LoadSkinElements() {
    ZRFskin& skin = ZRFskin::Instance();
    if (ZRFapp::Instance) skin.SetFrameworkFolder(ZRFapp::Instance->frameworkPath, EmbeddedWindows());
    skin.LoadElements();
    // Layout files belong to a skin, so they are read again for the registered pages. A page
    // registered after this point does not get its overrides here.
    for (const auto& [name, page] : ZRFpage::Table()) ZRFpage::LoadLayout(page);
}

void ZRFpanel::LoadFonts() {
    ZRFskin::Instance().LoadFonts();
}

bool ZRFpanel::Open(os::ui::Display& display) {
    ComputeGrid();
    if (!Create(display)) return false;
    // The scale comes from the widths alone: a design width of 1024 on a screen 1280 wide gives
    // 1.25.
    if (screenWidth != designWidth) scaleFactor = double(screenWidth) / designWidth;
    LoadSkinElements();
    LoadFonts();
    logWindow_ = std::make_unique<ZRFlogwnd>(*this);
    if (!editor_) editor_ = std::make_unique<UIeditor>(*this);
    // Drawing is allowed only once skin elements and fonts are there to draw with.
    drawingEnabled = true;
    return true;
}

void ZRFpanel::PumpWindows() {
    HUDwnd::RunTimers();
    if (logWindow_) logWindow_->Pump();
}

void ZRFpanel::ShowLogWindow() {
    if (!logWindow_) return;
    // Without a docked place beside the UI (no log window width) it comes over the whole UI.
    const int w = logWindow_->Width() > 0 ? logWindow_->Width() : screenWidth;
    const int h = logWindow_->Height() > 0 ? logWindow_->Height() : screenHeight;
    logWindow_->MoveOver(0, 0, w, h);
}

void ZRFpanel::DockLogWindow() {
    if (logWindow_) logWindow_->Dock();
}

void ZRFpanel::MoveLogWindow(int x, int y, int w, int h) {
    if (logWindow_) logWindow_->MoveOver(x, y, w, h);
}

// Covers the window's whole life: open the display, prepare the panel, run, close. Returns the
// loop's end code, or kEndClosed when the window could not be created.
int ZRFpanel::CreateOn(const os::ui::DisplayOptions& options) {
    std::string note;
    display_ = os::ui::openDisplay(options, &note);
    if (!note.empty()) LogPrintf(GetLog(), 0, "Display: %s", note.c_str());
    if (!Open(*display_)) return kEndClosed;
    if (options.fullScreen && !showCursor) PlatformWindow()->setTimer(kCursorTimer, kCursorPeriod);
    int code = kEndClosed;
    {
        // Until the window is closed no other thread draws: what they show is posted, and once the
        // loop has ended, refused.
        const UiThreadClaim claim(*this);
        code = Run();
        CloseWindow();
    }
    // The wait comes after the window is closed and the claim released, so nothing stays on screen
    // meanwhile.
    if (code == kEndRestartDelayed) std::this_thread::sleep_for(kRestartDelay);
    return code;
}

// The window is made wider by the log window's width, for example 1024 + 300 = 1324. Position and
// cursor are fixed here, so -xpos, -ypos and -showcursor have no effect on them.
int ZRFpanel::CreateFramed(const char* title) {
    if (ZRFapp::Instance) ReadStartOptions(ZRFapp::Instance->CommandLineText());
    os::ui::DisplayOptions options;
    options.width = screenWidth + logWindowWidth;
    options.height = screenHeight;
    options.fullScreen = false;
    options.showCursor = true;
    options.x = kFramedWindowPosition;
    options.y = kFramedWindowPosition;
    options.title = title ? title : "";
    return CreateOn(options);
}

int ZRFpanel::CreateFullScreen() {
    // Must run before the options are filled, since the cursor flag and the window position may
    // come from the command line.
    if (ZRFapp::Instance) ReadStartOptions(ZRFapp::Instance->CommandLineText());
    os::ui::DisplayOptions options;
    options.width = screenWidth + logWindowWidth;
    options.height = screenHeight;
    options.fullScreen = true;
    options.showCursor = showCursor;
    options.x = windowX;
    options.y = windowY;
    options.title = ZRFapp::Instance ? ZRFapp::Instance->exeName : "KOAfw";
    return CreateOn(options);
}

// Remembers the claim it replaces, because claims nest: CreateOn, Run and RunModalLoop each make
// one. The thread id is stored before the flag, so a thread that sees the flag newly set also
// finds the matching id.
ZRFpanel::UiThreadClaim::UiThreadClaim(ZRFpanel& panel)
    : panel_(panel), thread_(panel.uiThread_.load()), claimed_(panel.claimed_.load()) {
    panel.uiThread_ = std::this_thread::get_id();
    panel.claimed_ = true;
}

// Goes back to the outer claim, or to none, so claims must end in the reverse order of their
// making.
ZRFpanel::UiThreadClaim::~UiThreadClaim() {
    panel_.claimed_ = claimed_;
    panel_.uiThread_ = thread_;
}

int ZRFpanel::Run() {
    // The boot thread starts before the loop: its first page switches wait in the queue.
    const UiThreadClaim claim(*this);
    // Opened before Boot, otherwise page switches posted by the boot thread would be refused.
    os::ui::mainPanelQueue().open();
    OnInit();
    if (ZRFapp::Instance && !ZRFapp::Instance->Boot()) {
        bootFailed_ = true;
        // No loop will empty the queue now, so later posts are refused instead of piling up.
        os::ui::mainPanelQueue().close();
        return kEndBootFailed;
    }
    return RunModalLoop();
}

int ZRFpanel::RunModalLoop() {
    const UiThreadClaim claim(*this);
    os::ui::MessageQueue& queue = os::ui::mainPanelQueue();
    // Also opened here, so the loop works for a caller that does not come through Run.
    queue.open();
    const int code = ZRFwnd::RunModalLoop();
    // Still the UI thread's: other threads' page switches meanwhile are posted, not drawn beside it.
    if (loopEnded) loopEnded(code);
    queue.close();
    return code;
}

// A claim without a scope, for a caller that drives the panel itself. Taking it opens the queue;
// giving it up leaves the queue as it is.
void ZRFpanel::TakeUiThread(bool take) {
    uiThread_ = take ? std::this_thread::get_id() : std::thread::id();
    claimed_ = take;
    if (take) os::ui::mainPanelQueue().open();
}

// While nobody holds a claim every thread counts as the UI thread, so pages are then built
// directly in the calling thread instead of being posted.
bool ZRFpanel::OnUiThread() const {
    return !claimed_ || uiThread_.load() == std::this_thread::get_id();
}

// Runs at the end of CreateOn and again from the destructor, so each step has to cope with being
// repeated. The display goes last, after the window that was created on it.
void ZRFpanel::CloseWindow() {
    // An event still running on the executor draws into the window and sets its timers: it ends first.
    StopExecutor();
    DestroyPlatformWindow();
    display_.reset();
}

void ZRFpanel::HandleMessage(os::ui::Message& message) {
    if (auto pointer = os::ui::pointerEvent(message)) {
        // The floating monitor and log windows over the panel take their presses first.
        if (HUDwnd::DispatchPointer(*pointer)) return;
        if (logWindow_ &&
            logWindow_->DispatchPointer(pointer->message, pointer->x, pointer->y, pointer->time))
            return;
    }
    switch (message.id) {
        case os::ui::kTimerMessage:
            if (message.wParam == kCursorTimer)
                HandleCursorTimer();
            else
                ZRFwnd::HandleMessage(message);
            break;
        case os::ui::kCharMessage:
            HandleChar(int(message.wParam), int(message.lParam), 0);
            break;
        case os::ui::kKeyDownMessage:
            HandleKeyDown(int(message.wParam));
            break;
        case os::ui::kCloseMessage:
            EndModalLoop(kEndClosed);
            break;
        // The message owns its copy of the name. Without a payload the name is null, and ShowPage
        // activates the current page again.
        case UiShowPageMessage: {
            const auto name = os::ui::takePayload<std::string>(message);
            ShowPage(name ? name->c_str() : nullptr);
            break;
        }
        case UiUpdatePagesMessage:
            UpdatePages(message.wParam != 0);
            break;
        case os::ui::UiCommandMessage:
            // All bits set in wParam marks the second form of the message: lParam is then the
            // widget id, and the widget takes its parameter's value before the page hears of the
            // event. Otherwise wParam is the id and lParam goes along with it.
            if (message.wParam == ~uint64_t(0)) {
                Widget(int(message.lParam))->UpdateFromParameter();
                OnEvent(int(message.lParam), 0, false);
            } else {
                OnEvent(int(message.wParam), int(message.lParam), false);
            }
            break;
        case os::ui::UiErrorMessage:
            if (message.wParam == os::ui::kErrorRecordTag) OnPostedPayload(std::move(message.payload));
            break;
        default:
            ZRFwnd::HandleMessage(message);
            break;
    }
}

// OnKey comes first; when it returns true, the built-in keys for closing and for the cursor are
// passed over.
void ZRFpanel::HandleChar(int key, int repeat, int flags) {
    if (OnKey(key, repeat, flags)) return;
    os::ui::Window* platform = PlatformWindow();
    if (key == kEscapeKey) EndModalLoop(kEndClosed);
    if ((key == 'H' || key == 'h') && platform) platform->display().showCursor(false);
    if ((key == 'S' || key == 's') && platform) platform->display().showCursor(true);
}

void ZRFpanel::HandleKeyDown(int key) {
    // F1, F2 and F3 open or close the automation, phase and gateway monitors.
    const HudMonitorHooks& monitors = HudMonitors();
    for (const auto& [offset, toggle] :
         {std::pair{0, monitors.toggleAuto}, std::pair{1, monitors.togglePhase},
          std::pair{2, monitors.toggleGateway}})
        if (key == int(os::ui::kKeyF1 + offset) && toggle) toggle();
    // F4 toggles the layout editor, and F11 below dumps the errors.
    if (key == int(os::ui::kKeyF1 + 3) && editor_) editor_->Toggle();
    if (key == int(os::ui::kKeyF1 + 10) && ZRFapp::Instance) dump_errors(*ZRFapp::Instance, nullptr);
    // The arrow keys move the widget the editor has selected.
    if (editor_) editor_->OnKey(key, false);
}

void ZRFpanel::HandleCursorTimer() {
    os::ui::Window* platform = PlatformWindow();
    if (!platform) return;
    // The cursor is hidden at most this many times, then the timer stops.
    if (cursorHideTicks_ < kCursorHideTicks) {
        platform->display().showCursor(false);
        ++cursorHideTicks_;
    }
    if (cursorHideTicks_ >= kCursorHideTicks) platform->killTimer(kCursorTimer);
}

// Options are found by plain text search and may stand anywhere in the line. An absent option
// leaves its field alone; one without digits sets it to 0. "-xpos=-20 -ypos=5" gives -20 and 5,
// since the conversion stops at the blank.
void ZRFpanel::ReadStartOptions(std::string_view commandLine) {
    const auto number = [commandLine](std::string_view option, auto& field) {
        const size_t at = commandLine.find(option);
        if (at == std::string_view::npos) return;
        const std::string rest(commandLine.substr(at + option.size()));
        field = static_cast<std::remove_reference_t<decltype(field)>>(std::strtol(rest.c_str(), nullptr, 10));
    };
    if (commandLine.find("-showcursor") != std::string_view::npos) showCursor = true;
    // The default place of the log window is the right edge of the UI; -xlog replaces it.
    logWindowX = screenWidth;
    number("-xlog=", logWindowX);
    number("-xpos=", windowX);
    number("-ypos=", windowY);
}

// Never null: an id outside the pool yields the shared empty widget, so callers can use the result
// without a check.
ZRFwidget* ZRFpanel::Widget(int id) {
    if (id <= 0 || id >= kPoolSize) return EmptyWidget();
    return &pool_[size_t(id)];
}

// An id of 0 ends the list early: {12, 13, 0, 14} reaches only 12 and 13. The two methods below
// treat their lists the same way.
void ZRFpanel::SetWidgetsEnabled(bool on, std::initializer_list<int> ids) {
    for (int id : ids) {
        if (id == 0) break;
        Widget(id)->SetEnabled(on);
    }
}

void ZRFpanel::SetWidgetsVisible(bool on, std::initializer_list<int> ids) {
    for (int id : ids) {
        if (id == 0) break;
        Widget(id)->SetVisible(on);
    }
}

void ZRFpanel::SetBlinking(bool on, std::initializer_list<int> ids) {
    for (int id : ids) {
        if (id == 0) break;
        // Widget() would return the shared empty widget for such an id, and its style must not be
        // changed.
        if (id < 0 || id >= kPoolSize) continue;
        ZRFwidget* widget = Widget(id);
        {
            // The style bit and the set change under one lock so that they agree; painting happens
            // after it is released.
            std::lock_guard lock(blinkMutex_);
            if (on) {
                widget->style |= UI_BLINK;
                blinkSet.insert(int16_t(id));
            } else {
                widget->style &= ~UI_BLINK;
                blinkSet.erase(int16_t(id));
            }
        }
        // The widget may just be in its other blink phase, so it is put back to the normal look
        // and painted.
        if (!on) {
            widget->blinkPhase = false;
            widget->Paint();
        }
    }
}

// Returns a copy, so that UpdatePages can paint the widgets without holding the lock.
std::vector<int16_t> ZRFpanel::BlinkingIds() {
    std::lock_guard lock(blinkMutex_);
    return {blinkSet.begin(), blinkSet.end()};
}

// Queues the event for the executor thread. False means it was refused, in which case it has been
// logged and the operator told where possible.
bool ZRFpanel::PostAsyncEvent(int id, bool flash) {
    ZRFwidget* flashing = nullptr;
    if (flash) {
        ZRFwidget* widget = GetWidget(id);
        // An id without a real widget still posts its event, but nothing flashes.
        if (widget != EmptyWidget()) flashing = widget;
    }
    if (!HandOverAsyncEvent(id, flashing, flash)) {
        RefuseAsyncEvent(id);
        return false;
    }
    // The count includes this event, so 3 queued are logged as 2 before it.
    if (const size_t queued = AsyncEventsQueued(); queued > 1)
        LogPrintf(GetLog(), 0, "Event %d waits for the executor: %zu before it", id, queued - 1);
    if (flashing && PlatformWindow()) PlatformWindow()->setTimer(kFlashTimer, kFlashPeriod);
    return true;
}

void ZRFpanel::RefuseAsyncEvent(int id) {
    LogPrintf(GetLog(), 0, "Event %d refused: %zu events wait for the executor", id, AsyncEventsQueued());
    TellBusy();
}

bool ZRFpanel::OnPressRefused(ZRFwidget& widget) {
    LogPrintf(GetLog(), 0, "Press on %d refused: the panel is busy", widget.id);
    TellBusy();
    return true;
}

void ZRFpanel::TellBusy() {
    // On the UI thread the operator is told at once; elsewhere the log line is what remains.
    if (!OnUiThread() || PlatformWindow() == nullptr || busyBoxOpen_) return;
    // The modal box handles messages itself, so another refused press could arrive while it is
    // open. The flag stops a second box, and the destructor resets it however the function is
    // left.
    struct Open {
        bool& flag;
        explicit Open(bool& f) : flag(f) { flag = true; }
        ~Open() { flag = false; }
    } open(busyBoxOpen_);
    static const char* const kOk[] = {"Ok", nullptr};
    ZRFmsgbox box(ZRFmsgbox::kQuestion, "<Busy: the command was not started>", "", kOk, nullptr);
    // Once presses are taken again the box would only hide the page the operator wants to use.
    box.CloseWhen([this] { return TakesPresses(); }, -1);
    box.RunModal(-1);
}

void ZRFpanel::NotifyWidgetPeers(int id, int state) {
    ::NotifyWidgetPeers(id, state);
}

// Visits the shown page first, then its sub pages in the order they joined. The count is read
// once, so a page that joins during a callback is not visited in that pass. Each page is marked as
// at work for the length of its callback.
template <class Each>
void ZRFpanel::ForEachCurrentPage(Each each) {
    const int count = std::clamp(currentPageCount.load(), 0, kMaxCurrentPages);
    for (int i = 0; i < count; ++i)
        if (ZRFpage* page = currentPages[size_t(i)]) {
            const PageAtWork atWork(page);
            each(*page);
        }
}

// Off the UI thread the name is copied into the message, because the caller's text may be gone
// when it is handled. A null name means the current page; an unknown name changes nothing.
void ZRFpanel::ShowPage(const char* name) {
    if (!OnUiThread()) {
        os::ui::Message message{UiShowPageMessage, 0, 0, nullptr};
        if (name)
            message.payload =
                std::make_unique<os::ui::OwnedPayload<std::string>>(std::make_unique<std::string>(name));
        if (!os::ui::mainPanelQueue().post(std::move(message)))
            LogPrintf(GetLog(), 0, "Page %s not shown: the panel takes no messages",
                      name ? name : "(current)");
        return;
    }
    if (!name) {
        if (ZRFpage* page = CurrentPage()) ActivatePage(page);
        return;
    }
    if (ZRFpage* page = ZRFpage::Find(name)) ActivatePage(page);
}

// Fills the window from the page. The page takes slot 0 before BuildControls runs, so that sub
// pages added there line up behind it.
void ZRFpanel::BuildShownPage(ZRFpage* page) {
    currentPages[0] = page;
    currentPageCount = 1;
    page->window = this;
    page->BuildControls(page);
    page->Prepare();
    // Fetched only now, because adding elements can move the list in memory and leave an earlier
    // pointer stale.
    PageElement* elements = page->Elements();
    ForEachCurrentPage([elements](ZRFpage& p) { p.ApplyLayoutOverrides(elements); });
    {
        // Collected after the overrides, since these can change an element's style.
        std::lock_guard lock(blinkMutex_);
        blinkSet.clear();
        for (const PageElement* e = elements; e && e->caption; ++e)
            if (uint32_t(e->style) & UI_BLINK) blinkSet.insert(e->id);
    }
    // The background must be complete before the widgets are created, because group frames are
    // drawn on top of it.
    page->Draw(this);
    CreateWidgetsFromElements(*this, pool_.get(), elements, page->selectedId, true);
    // Every page has entered before the first one is updated, so an update can rely on the others
    // being set up.
    ForEachCurrentPage([](ZRFpage& p) { p.OnEnter(); });
    ForEachCurrentPage([](ZRFpage& p) { p.OnUpdate(false); });
}

// Swaps the shown page with drawing switched off, so no half-built state appears. A null page just
// leaves the current one and shows none.
void ZRFpanel::ActivatePage(ZRFpage* page) {
    drawingEnabled = false;
    if (currentPageCount > 0) {
        // Pages leave while their widgets are still live, so OnLeave can still read them.
        ForEachCurrentPage([](ZRFpage& p) { p.OnLeave(); });
        ClearLiveWidgets();
        currentPageCount = 0;
    }
    if (page) BuildShownPage(page);
    OnTick(false);
    PaintWidgets();
    drawingEnabled = true;
    // Everything painted while drawing was off reaches the screen through this one call.
    UpdateScreen(0, 0, 0, 0);
}

// Gives the shown pages their regular update; with `blink` it first advances the blinking. Other
// threads only post the request.
void ZRFpanel::UpdatePages(bool blink) {
    if (!OnUiThread()) {
        if (!os::ui::mainPanelQueue().post({UiUpdatePagesMessage, blink ? 1u : 0u, 0, nullptr}))
            LogPrintf(GetLog(), 0, "Pages not updated: the panel takes no messages");
        return;
    }
    if (blink) {
        blinkCounter.fetch_add(1);
        // Load and store are separate steps, which relies on one thread at a time coming through
        // here.
        const bool phase = !blinkPhase.load();
        blinkPhase = phase;
        for (int16_t id : BlinkingIds()) {
            ZRFwidget* widget = Widget(id);
            // A hidden widget keeps its old phase and picks up the common one at the first blink
            // after it is visible again.
            if (!widget->visible) continue;
            widget->blinkPhase = phase;
            widget->Paint();
        }
    }
    ForEachCurrentPage([blink](ZRFpage& p) { p.OnUpdate(blink); });
    OnTick(blink);
}
