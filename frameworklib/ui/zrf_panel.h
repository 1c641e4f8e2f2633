#pragma once
// The main panel: the main window of the touch UI, one object for the whole program. It holds the
// pool of 2048 widgets addressed by control id, the UI geometry and grid, the skin, the stack of open
// framework windows and the shown pages. The application derives its own panel, sets the geometry and
// the skin, and creates the panel framed or full screen; creation runs the UI's message loop on the
// calling thread (the UI thread) until the UI ends. Page switches and refreshes asked for on other
// threads are posted to the UI thread and run there.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "frameworklib/ui/zrf_widget.h"
#include "frameworklib/ui/zrf_wnd.h"
#include "oslayer/ui/display.h"
#include "oslayer/ui/message_queue.h"

struct PageElement;
struct ErrorRecord;
class ZRFlogwnd;
class ZRFparm;
class ZRFrpanel;
class UIeditor;

// Messages of the main panel's queue beyond UiCommandMessage and UiErrorMessage: a page switch (the
// page name as payload, none = the current page again) and a refresh (wParam = blink).
inline constexpr uint32_t UiShowPageMessage = os::ui::kAppMessageBase + 0x42;
inline constexpr uint32_t UiUpdatePagesMessage = os::ui::kAppMessageBase + 0x43;

// Turns page elements into widgets of the window: with a pool the widget of id n is pool[n] and keeps
// the element's name; without one the window gets new widgets of its own. Group frames are drawn into
// the window's background. Returns the number of widgets created.
int CreateWidgetsFromElements(ZRFwnd& window, ZRFwidget* pool, const PageElement* elements, int selectedId,
                              bool visible);

class ZRFpanel : public ZRFwnd {
  public:
    static constexpr int kPoolSize = 2048;
    static constexpr size_t kSkinNameLength = 39;
    static constexpr int kRefreshTimer = 667;
    // Loop end codes.
    static constexpr int kEndClosed = 4;
    static constexpr int kEndBootFailed = 3;
    static constexpr int kEndRestartDelayed = 7;

    // The last constructed panel becomes the main panel.
    explicit ZRFpanel(os::Clock& clock = os::Clock::system());
    ~ZRFpanel() override;

    static ZRFpanel* Main();

    // The open framework windows in creation order; the last is the top window.
    static void PushWindow(ZRFwnd* window);
    static void RemoveWindow(ZRFwnd* window);
    static ZRFwnd* TopWindow();
    // A test driver that handles the panel's messages itself, without the loop, takes the UI thread's
    // place (true) or gives it up (false): other threads' page switches and updates are then posted
    // to it, as in the running program.
    void TakeUiThread(bool take);
    static std::vector<ZRFwnd*> WindowStack();
    // Whether a window above this one in the stack covers the screen (a modal dialog).
    static bool IsCovered(const ZRFwnd* window);
    // Remote input and the remote viewer's first picture, posted to the top window (any thread).
    static bool PostRemoteInputToTop(int message, int x, int y);
    static bool RequestTopRepaint();

    // --- Geometry ---
    // Design size := screen size := (width, height); grid := columns × rows.
    void SetGeometry(int16_t width, int16_t height, int16_t columns, int16_t rows);
    // The size of the full-screen window's UI part.
    void SetScreenSize(int16_t width, int16_t height);
    // Cells and margins from the design size and the grid.
    void ComputeGrid();

    // --- Skin ---
    // Selects the skin (null: "Default"); a name longer than 39 characters is refused (logged) and the
    // skin stays. With the window created, reloads the skin elements, fonts and layouts and shows the
    // current page again.
    void LoadSkin(const char* name);
    // The skin elements, then the layout file of every registered page.
    void LoadSkinElements();
    void LoadFonts();
    const std::string& SkinName() const { return skinName_; }

    // --- Creation and the UI loop ---
    // Open the display (SDL2 where a display server is set, else headless), create the main window and
    // run the UI until it ends; the result is the loop's end code.
    int CreateFramed(const char* title);
    int CreateFullScreen();
    // The first steps of creation on a given display: grid, window, skin elements and fonts. False when
    // the window exists already.
    bool Open(os::ui::Display& display);
    // OnInit, the application's boot, and the message loop until EndModalLoop. Runs on the UI thread.
    int Run();
    // The application's boot could not start its thread: Run ended at once with kEndBootFailed.
    bool BootFailed() const { return bootFailed_; }
    // Called on the UI thread once the panel's loop has ended with `code`, while the window still shows
    // and other threads' page switches are still posted: what the application shows while it ends.
    std::function<void(int code)> loopEnded;
    // The panel's loop: it takes the messages posted to the main panel while it runs.
    int RunModalLoop() override;
    bool OnUiThread() const;
    // Closes the main window (the widgets stay, drawing into the buffers only) once the event the
    // executor runs, if any, has ended; no asynchronous event runs afterwards.
    void CloseWindow();

    // --- Widgets ---
    // The pool widget of an id; the shared empty widget outside 1 … 2047.
    ZRFwidget* Widget(int id);
    void SetWidgetsEnabled(bool on, std::initializer_list<int> ids);
    void SetWidgetsVisible(bool on, std::initializer_list<int> ids);
    void SetBlinking(bool on, std::initializer_list<int> ids);
    // Hands an event to the executor (HandOverAsyncEvent): it runs once the events before it have run.
    // With `flash` the pressed widget flashes until it has run, and no press reaches a widget
    // meanwhile (a press on a control is refused in the busy box). False when it was refused (too many
    // wait): the refusal is logged and, on the UI thread, shown to the operator in the busy box.
    bool PostAsyncEvent(int id, bool flash);
    void RefuseAsyncEvent(int id);
    // On the UI thread, the box that tells the operator that what they asked for was not started: it
    // closes on Ok, or by itself once presses are taken again (the panel not busy, the executor not
    // full). Not a second one while it is open.
    void TellBusy();
    // A press on a control while the panel is busy: logged, told in the busy box, and nothing starts.
    bool OnPressRefused(ZRFwidget& widget) override;
    // The busy flag of the asynchronous executor, also set by work that runs without it (the print
    // loop's automatic cleaning) so that no operator action starts meanwhile.
    void SetIdle(bool idle) { busy = !idle; }
    bool IsIdle() const { return !busy; }
    // Presses reach the controls: the panel is idle and its executor takes events.
    bool TakesPresses() const { return !busy && !ExecutorFull(); }
    void NotifyWidgetPeers(int id, int state);
    // The ids of the shown page's blinking widgets, ascending.
    std::vector<int16_t> BlinkingIds();

    // --- Pages ---
    // Shows the registered page of that name (null: the current page again); an unknown name changes
    // nothing. From another thread the switch is posted to the UI thread.
    void ShowPage(const char* name);
    // Shows the page object (null: no page). UI thread.
    void ActivatePage(ZRFpage* page);
    // Periodic refresh of the shown pages; from another thread it is posted to the UI thread.
    void UpdatePages(bool blink);
    ZRFpage* CurrentPage() const { return currentPageCount > 0 ? currentPages[0].load() : nullptr; }

    // The timers of the monitor windows and the log window's updates; every round of a modal loop.
    void PumpWindows();

    // --- The log window ---
    // Back into its docked place right of the UI (visible only on a wider screen), following the log.
    void DockLogWindow();
    // Over the UI at (x, y, w, h), on a light background.
    void MoveLogWindow(int x, int y, int w, int h);
    // Null until the panel's window is created.
    ZRFlogwnd* LogWindow() { return logWindow_.get(); }
    // The UI editor (F4); null until the panel's window is created.
    UIeditor* Editor() { return editor_.get(); }

    // --- The panel's own operations ---
    // The panel's messages beyond those of every window: keys, close, commands, error records,
    // page switches and refreshes posted from other threads, and the cursor timer.
    void HandleMessage(os::ui::Message& message) override;
    // The start options of the command line: "-showcursor", "-xlog=", "-xpos=", "-ypos=".
    void ReadStartOptions(std::string_view commandLine);
    // The log window shown at the top-left corner (a long swipe to the left).
    virtual void ShowLogWindow();

    virtual void OnInit() {}
    // A posted error record: the error box (ShowErrorRecord).
    virtual void OnPostedPayload(std::unique_ptr<os::ui::Payload> payload);
    virtual bool OnKey(int /*key*/, int /*repeat*/, int /*flags*/) { return false; }
    void OnRefresh() override {}
    // A click of a user below a widget's access level asks for a login.
    virtual void Login() { Login(true); }
    // With `ask` the password prompt, its check and the login; without, the log-out. Except after a
    // cancelled prompt the current page is shown again.
    void Login(bool ask);
    // Edits the parameter of an input field: its option list as a popup, else the on-screen keyboard
    // with the caption as prompt. True when the operator confirmed.
    virtual bool EditParameter(ZRFwidget& widget);
    // The operator's choice from the parameter's option list: 1 + the option's index, 0 cancelled.
    virtual int ChooseOption(ZRFwidget& widget);

    // --- Dialogs (UI thread) ---
    // The on-screen keyboard on the parameter; true when OK ended it (then OnRefresh is called).
    bool EditParameter(const char* prompt, ZRFparm* parameter, bool masked);
    // The message boxes; buttons and icons are zero-terminated lists. The index of the button pressed,
    // -1 when no box could be shown.
    int QuestionBox(const char* text, const char* const* buttons, const char* const* icons = nullptr);
    int ErrorBox(const char* text, const char* detail, const char* const* buttons,
                 const char* const* icons = nullptr);
    int PictureBox(const char* text, const char* const* buttons, const char* const* icons, int x, int y);
    // The registered page in a floating window; w and h (grid units) replace its floating size when
    // not 0. Nothing when no page has the name.
    void ShowFloatingPage(const char* name, double w, double h);
    // The error box of a posted error record; the bit value of the button pressed.
    int ShowErrorRecord(const ErrorRecord& record);
    // The remote panel on port 9200 + n; logged and left out when the port cannot be used.
    void StartRemotePanel(int n);
    ZRFrpanel* RemotePanel() { return remotePanelServer_.get(); }

    // --- Fields ---
    int16_t windowX = 0, windowY = 0;
    int16_t designWidth = 800, logWindowWidth = 0, designHeight = 600;
    int16_t gridColumns = 8, gridRows = 10;
    int16_t screenWidth = 800, screenHeight = 600;
    int16_t gridMarginX = 0, gridMarginY = 0;
    int16_t gridCellWidth = 100, gridCellHeight = 60;
    bool showCursor = false;
    int16_t logWindowX = 0;  // where the log window opens beside the panel
    bool logSwipe = true;
    RemoteFrameSink* remotePanel = nullptr;
    static std::atomic<bool> blinkPhase;
    // Counts the blink ticks; incremented before the pages' update of each (pages pace their
    // rotating texts by it).
    std::atomic<uint32_t> blinkCounter{0};

  private:
    int CreateOn(const os::ui::DisplayOptions& options);
    void HandleChar(int key, int repeat, int flags);
    void HandleKeyDown(int key);
    void HandleCursorTimer();
    void BuildShownPage(ZRFpage* page);
    template <class Each>
    void ForEachCurrentPage(Each each);

    std::unique_ptr<ZRFrpanel> remotePanelServer_;
    std::unique_ptr<ZRFwidget[]> pool_;
    std::unique_ptr<ZRFlogwnd> logWindow_;
    std::unique_ptr<UIeditor> editor_;
    std::string skinName_ = "Default";
    std::unique_ptr<os::ui::Display> display_;  // the display the panel opened itself
    std::mutex blinkMutex_;                     // guards the window's blink set
    // While a thread has claimed the panel (its run, its loop, a test driver), other threads' page
    // switches and updates are posted to that thread.
    class UiThreadClaim {
      public:
        explicit UiThreadClaim(ZRFpanel& panel);
        ~UiThreadClaim();
        UiThreadClaim(const UiThreadClaim&) = delete;
        UiThreadClaim& operator=(const UiThreadClaim&) = delete;

      private:
        ZRFpanel& panel_;
        const std::thread::id thread_;  // the claim before this one, back at its end
        const bool claimed_;
    };
    std::atomic<std::thread::id> uiThread_{};
    bool bootFailed_ = false;
    std::atomic<bool> claimed_{false};
    int cursorHideTicks_ = 0;
    bool busyBoxOpen_ = false;  // UI thread
};
