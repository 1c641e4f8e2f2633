#pragma once
// The framework window: draws into a work buffer over a background buffer, both 32-bit bitmaps of
// the UI design size, and copies changed rectangles to the screen (UpdateScreen), which also feeds
// the remote panel. Widgets restore their rectangle from the background, paint into the work buffer
// and update the screen. Each window runs one asynchronous executor thread for widget events that
// must not hold up the UI thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "frameworklib/ui/zrf_dc.h"
#include "oslayer/sync/waitable.h"
#include "oslayer/time/clock.h"
#include "oslayer/ui/display.h"
#include "oslayer/ui/message_queue.h"
#include "oslayer/ui/window.h"

class ZRFpage;
struct PageElement;
class ZRFwidget;

// The UI design size: the main panel's, 800 × 600 until a panel sets another.
int GetScreenWidth();
int GetScreenHeight();
void SetScreenSize(int width, int height);

// What the window base needs of the remote panel: its lock, whether a viewer is connected, and the
// sending of a rectangle of a work buffer.
class RemoteFrameSink {
  public:
    virtual ~RemoteFrameSink() = default;
    virtual std::mutex& Lock() = 0;
    virtual bool ViewerConnected() = 0;
    virtual void SendFrame(const os::Surface& work, const os::Rect& rect) = 0;
};

// Asks a window to copy its whole work buffer to the screen (and to the remote viewer).
inline constexpr uint32_t UiRepaintMessage = os::ui::kAppMessageBase + 0x48;

// Element and widget coordinates from this value on are pixels (the low 12 bits).
inline constexpr int kPixelCoordinate = 4096;

class ZRFwnd {
  public:
    static constexpr int kLiveWidgetStep = 50;
    static constexpr int kMaxCurrentPages = 10;
    static constexpr int kMaxBackgroundLayers = 5;
    static constexpr int kCountdownTimers = 32;

    // Starts the asynchronous executor. Event times come from `clock`.
    explicit ZRFwnd(os::Clock& clock = os::Clock::system());
    // Stops the executor, deletes the widgets the window owns, and leaves the window stack.
    virtual ~ZRFwnd();
    ZRFwnd(const ZRFwnd&) = delete;
    ZRFwnd& operator=(const ZRFwnd&) = delete;

    // Window creation: opens the platform window on the display, creates both buffers at the UI size,
    // starts the refresh timer (667, every 500 ms) and pushes the window on the panel's window stack.
    // False when the window exists already.
    bool Create(os::ui::Display& display);
    bool IsCreated() const { return platform_ != nullptr; }
    // Closes the platform window; the buffers stay and screen updates stop.
    void DestroyPlatformWindow();
    os::ui::Window* PlatformWindow() { return platform_.get(); }

    // Buffer operations; a width or height of 0 means the UI's.
    void UpdateScreen(int x = 0, int y = 0, int w = 0, int h = 0);
    void RestoreBackground(int x, int y, int w, int h);
    // The bitmap, or the skin's page background when null, into the background buffer at (0, 0).
    void PaintBackground(const os::Surface* bitmap);
    // Saves the background as a layer and starts a new one from the work buffer; false when five
    // layers are saved already (nothing changes then).
    bool PushBackground();
    // Returns to the last saved layer; false when none is saved.
    bool PopBackground();
    // The dialog backdrop: the screen into the background, the rectangle blurred (radius > 0), the
    // bitmap blended at (x, y), and the whole background into the work buffer.
    void PrepareModalBackground(const os::Surface* bitmap, int radius, int x = 0, int y = 0, int w = 0,
                                int h = 0);

    ZRFdc& BackgroundDC() { return backgroundDc_; }
    ZRFdc& WorkDC() { return workDc_; }
    const os::Surface& Background() const { return *background_; }
    const os::Surface& Work() const { return work_; }

    // Widget bookkeeping.
    void AddLiveWidget(ZRFwidget* widget);
    void ClearLiveWidgets();
    // The first live widget with that id; the shared empty widget (never live) when none.
    ZRFwidget* GetWidget(int id);
    static ZRFwidget* EmptyWidget();
    // The widget or its linked widget at the point; null while the window is busy.
    ZRFwidget* HitTest(ZRFwidget* widget, int x, int y) const;
    const std::vector<ZRFwidget*>& LiveWidgets() const { return liveWidgets_; }
    size_t LiveCapacity() const { return liveWidgets_.capacity(); }
    // A free-standing widget of the window (dialogs): position and size in grid units, bound to the
    // parameter of its id; live, with the given visible flag. The window owns it.
    ZRFwidget* CreateWidget(double x, double y, double w, double h, const char* caption,
                            const char* imageSpec, int id, uint32_t style, bool visible);
    // Widgets of the window's own for an element list (windows without a pool: dialogs).
    int CreateWidgets(const PageElement* elements, int selectedId, bool visible);
    // Paints every live widget whose visible flag is set, in list order.
    void PaintWidgets();
    // Widgets the window owns (dialog windows): deleted with the window.
    void AdoptWidget(std::unique_ptr<ZRFwidget> widget);

    // The synchronous widget event: the current pages first, then OnEvent; then the event clock. The
    // page that took it; null when none did and the window's OnEvent had it.
    ZRFpage* DispatchWidgetEvent(int id);
    // Hands an event id to the executor, which runs the events in the order they were handed over, one
    // at a time. The page at work when it was handed over (PageAtWork: the page taking a press, or the
    // shown page entering, updating or leaving) gets it back, whether or not it is still shown;
    // otherwise the shown pages and the window's OnEvent are asked, as for a press. An id that already waits
    // is not queued again: it runs once, with the values its handler reads then. With a flashing widget, or
    // `holdPresses`, the busy flag is set (no press reaches a widget) until every such event has run. False
    // for id 0, and when kMaxWaitingEvents wait already (nothing is queued then).
    static constexpr size_t kMaxWaitingEvents = 16;
    bool HandOverAsyncEvent(int id, ZRFwidget* flashing, bool holdPresses = false);
    // kMaxWaitingEvents wait: the executor takes no further event.
    bool ExecutorFull() const;
    // The event the executor runs, else the first one waiting; 0 when it has nothing to do.
    int GetPendingAsyncEvent() const { return pendingEventId_.load(); }
    // The events handed over that have not yet ended, the running one included.
    size_t AsyncEventsQueued() const;
    // The widget flashing while its event runs on the executor; null when none.
    ZRFwidget* FlashingWidget() const { return flashingWidget_.load(); }
    // While it lives, `page` is the page at work on this thread: an event handed to the executor goes
    // back to it. Null while nothing a page started runs (a modal loop's own messages).
    class PageAtWork {
      public:
        explicit PageAtWork(ZRFpage* page);
        ~PageAtWork();
        PageAtWork(const PageAtWork&) = delete;
        PageAtWork& operator=(const PageAtWork&) = delete;

      private:
        ZRFpage* outer_;
    };
    // On the UI thread: the widget whose event the executor finished gets its face back and is painted.
    void RestoreFinishedWidget();
    uint64_t LastEventTime() const;

    // Grid conversion of element coordinates (grid units, −1 = layout cursor, ≥ 4096 = pixels).
    std::pair<int, int> GridToPixels(double x, double y) const;
    std::pair<int, int> GridToSize(double w, double h) const;

    // --- Messages, the modal loop and timers (UI thread) ---
    // Timer ids of every framework window.
    static constexpr uint32_t kCursorTimer = 666;
    static constexpr uint32_t kRefreshTimerId = 667;
    static constexpr uint32_t kFlashTimerId = 668;
    static constexpr int kFirstCountdownTimer = 672;
    static constexpr int kLastCountdownTimer = 703;
    // A second background press sooner than this after the first is a double tap.
    static constexpr uint64_t kDoubleTapTime = 200;
    // The pointer may move this far from the press before a hold no longer counts as a click.
    static constexpr int kClickSlack = 10;

    // The handlers of pointer, timer and touch messages; window classes replace or extend them.
    virtual void HandleMessage(os::ui::Message& message);
    // Runs the window's message loop until EndModalLoop; returns the code. While a window other
    // than the main panel runs it, the main panel's own messages are handled as well.
    virtual int RunModalLoop();
    // Ends the running (or the next) modal loop with the code.
    void EndModalLoop(int code);
    bool EndRequested() const { return endRequested_; }
    // The last modal loop ended because the main panel's loop was asked to end, not by its own end.
    bool Abandoned() const { return abandoned_; }
    // Timer 671 (period 0: 2000 ms) and the countdown timers 672 to 703, which tick `count` times;
    // other ids start nothing and give back the period.
    int SetTimer(int id, int period, int count);
    void KillTimer(int id);
    // Posts a pointer message as the remote panel's or the web page's input (UI pixels).
    bool PostRemoteInput(int message, int x, int y);
    // The clock of the window's event and press times.
    os::Clock& Clock() const { return clock_; }
    // The 64-bit press clock of a 32-bit message time: never runs backwards over a wrap.
    uint64_t ExtendPressClock(uint32_t messageTime);
    // The first visible live widget hit at the point, in list order; null while the window is busy.
    ZRFwidget* HitLiveWidget(int x, int y) const;
    // The same, busy or not.
    ZRFwidget* WidgetUnder(int x, int y) const;

    // A modal dialog covering the screen: the windows below it draw nothing on the screen.
    virtual bool CoversScreen() const { return false; }
    // The part of the screen that shows the window's content, where its controls belong: the whole
    // screen unless the window floats over a backdrop.
    virtual os::Rect ShownArea() const { return work_.bounds(); }

    // Operations of the window classes (arguments: flags, x, y).
    virtual void OnPointerDown(int, int, int) {}
    virtual void OnPointerHook(int, int, int) {}
    virtual void OnClick(int, int, int) {}
    virtual void OnPointerMove(int, int, int) {}
    virtual void OnPointerUp(int, int, int) {}
    virtual void OnDoubleTap(int flags, int x, int y) { OnPointerDown(flags, x, y); }
    virtual void OnUserTimer(int) {}
    virtual void OnRefresh() {}
    virtual void OnTick(bool) {}
    virtual void OnEvent(int id, int param, bool async) = 0;
    // A press on an enabled control while the window is busy or its executor full: true when the window
    // refused it (then nothing else happens), false when it goes on as a press on the background.
    virtual bool OnPressRefused(ZRFwidget& /*widget*/) { return false; }
    // Called after each round of the modal loop.
    virtual void OnLoopRound() {}

    // --- State shared with the panel, pages and message handlers ---
    int32_t layoutCursorX = 0, layoutCursorY = 0;  // right and bottom edge of the last widget
    int32_t originX = 0, originY = 0;              // added to every element position
    int32_t cellWidth = 0, cellHeight = 0;         // 0 = the panel's grid cell
    double scaleFactor = 0;                        // screen pixels per UI pixel; 0 = 1:1
    int32_t tickCounter = 0;
    std::set<int16_t> blinkSet;
    // Switched on the UI thread, read by the window's executor thread too.
    std::array<std::atomic<ZRFpage*>, kMaxCurrentPages> currentPages{};
    std::atomic<int32_t> currentPageCount{0};
    ZRFwidget* pressedWidget = nullptr;
    std::recursive_mutex paintLock;  // held by a widget while it paints into this window
    std::atomic<bool> drawingEnabled{false};
    std::atomic<bool> busy{false};
    bool pointerDown = false;
    uint32_t pressWrapCount = 0, pressLastMessageTime = 0;
    uint64_t lastBackgroundPressTime = 0;
    std::array<int16_t, kCountdownTimers> countdowns{};
    int32_t lastPointerX = 0, lastPointerY = 0;  // UI units, of the last press or double click
    int32_t cursorX = 0, cursorY = 0;            // UI units, of the last pointer message

  protected:
    // Message handlers of every framework window.
    void HandleTimer(uint32_t id);
    void HandlePress(const os::ui::PointerEvent& event);
    void HandleRelease(const os::ui::PointerEvent& event);
    void HandleMove(const os::ui::PointerEvent& event);
    void HandleDoubleClick(const os::ui::PointerEvent& event);
    // The point in UI units.
    std::pair<int, int> ScalePoint(int x, int y) const;
    // One round of the loop: the window's own messages, then the main panel's.
    void PumpMessages();
    // The main panel's loop is asked to end while this other window's loop runs.
    bool UiEnding() const;
    // Stops the executor and waits for the event it runs, if any; no event runs afterwards. Every
    // class that handles events calls it first in its destructor, so that no event runs in a window
    // that is partly destroyed. Idempotent.
    void StopExecutor();

  private:
    // An event handed to the executor: its id, its flashing widget, the page that handed it over, and
    // whether the panel takes no press until it has run.
    struct AsyncEvent {
        int id = 0;
        ZRFwidget* flashing = nullptr;
        ZRFpage* page = nullptr;
        bool holdsPresses = false;
    };
    bool FlashedEventsWaiting() const;
    // A press at the point that the window refuses: an enabled control while it takes none.
    bool PressRefused(int x, int y);
    static ZRFwidget* Hit(ZRFwidget* widget, int x, int y);
    void RunExecutor();
    void RunAsyncEvent(const AsyncEvent& event);
    void FinishAsyncEvent(const AsyncEvent& event);
    // The first current page whose event operation takes the id; null when none does.
    ZRFpage* AskPages(int id, bool async);
    std::pair<int, int> CellSize() const;  // the window's grid cell, else the panel's
    void BlurBackground(int radius, const os::Rect& rect);

    os::Clock& clock_;
    std::unique_ptr<os::ui::Window> platform_;
    std::unique_ptr<os::Surface> background_ = std::make_unique<os::Surface>();
    os::Surface work_;
    ZRFdc backgroundDc_;
    ZRFdc workDc_;
    std::vector<std::unique_ptr<os::Surface>> layers_;
    std::vector<ZRFwidget*> liveWidgets_;
    std::vector<std::unique_ptr<ZRFwidget>> ownedWidgets_;
    mutable std::mutex eventClockMutex_;
    uint32_t eventWrapCount_ = 0, eventLastTick_ = 0;
    uint64_t lastEventTime_ = 0;
    os::Event wake_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex eventQueueMutex_;
    std::deque<AsyncEvent> eventQueue_;  // the events waiting; guarded by eventQueueMutex_
    bool running_ = false;               // an event runs; guarded likewise
    int heldEvents_ = 0;                 // queued or running events that hold presses; likewise
    std::atomic<int> pendingEventId_{0};
    std::atomic<ZRFwidget*> flashingWidget_{nullptr};
    std::atomic<ZRFwidget*> finishedWidget_{nullptr};
    std::atomic<bool> endRequested_{false};
    std::atomic<int> endCode_{0};
    bool abandoned_ = false;
    int pressFlags_ = 0;  // 0: the press went to a widget, 1: to the background
    std::thread executor_;
};
