#pragma once
// The display: one screen surface that every window of the process draws on, and a backend that
// shows it. SDL2 shows it in a window or full screen and turns mouse and touch into pointer events;
// the headless backend shows nothing (tests, CI, services) and takes pointer events from the caller.
// Pointer events go to the message queue of the top window (the last one attached).
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "oslayer/ui/message_queue.h"
#include "oslayer/ui/surface.h"

namespace os::ui {

// Pointer and timer messages, below the application's numbers.
inline constexpr uint32_t kPointerMoveMessage = 0x0200;
inline constexpr uint32_t kPointerDownMessage = 0x0201;
inline constexpr uint32_t kPointerUpMessage = 0x0202;
inline constexpr uint32_t kPointerDoubleClickMessage = 0x0203;
// Keyboard messages: wParam = the key (a character code, or a function key below), lParam = repeat count.
inline constexpr uint32_t kKeyDownMessage = 0x0100;
inline constexpr uint32_t kCharMessage = 0x0102;
inline constexpr uint32_t kKeyF1 = 0x70;  // F1 ... F12 follow on
inline constexpr uint32_t kKeyLeft = 0x25, kKeyUp = 0x26, kKeyRight = 0x27, kKeyDown = 0x28;
inline constexpr uint32_t kTimerMessage = 0x0113;  // wParam = timer id
inline constexpr uint32_t kCloseMessage = 0x0010;  // the user closed the display's window

enum class PointerSource : uint8_t { Mouse = 0, Touch = 1 };

// Shapes of the mouse cursor: the arrow, and the move and resize shapes over a widget being edited.
enum class MouseCursor : uint8_t {
    Arrow,
    SizeAll,
    SizeNorthSouth,
    SizeWestEast,
    SizeNorthWestSouthEast,
    SizeNorthEastSouthWest,
};

struct PointerEvent {
    uint32_t message = 0;  // kPointerDownMessage, kPointerMoveMessage, kPointerUpMessage or a double click
    int x = 0;             // screen pixels
    int y = 0;
    PointerSource source = PointerSource::Mouse;
    uint32_t time = 0;  // milliseconds since the display opened (wraps)
};

// A pointer event as a message: wParam = time | source << 32, lParam = x (low 32 bits) | y << 32.
Message pointerMessage(const PointerEvent& event);
// The event of a pointer message; nullopt for any other message.
std::optional<PointerEvent> pointerEvent(const Message& message);

class Display {
  public:
    Display(int width, int height);
    virtual ~Display() = default;
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    int width() const { return screen_.width(); }
    int height() const { return screen_.height(); }
    // The screen surface; hold screenLock() while reading or writing it.
    Surface& screen() { return screen_; }
    std::mutex& screenLock() { return screenMutex_; }
    // Copy of the screen as it is now.
    Surface snapshot();

    // Shows the rectangle of the screen surface. Callable from any thread.
    virtual void present(const Rect& rect) = 0;
    // Handles what the backend has to tell (input, window events) for at most `timeout`; true when
    // the backend needs this to be called by the thread that opened it (SDL), false when it has
    // nothing to do (headless: returns at once).
    virtual bool pump(std::chrono::milliseconds timeout) = 0;
    virtual std::string backendName() const = 0;

    // Input targets: the queue of each window in creation order; pointer events go to the last.
    void attach(MessageQueue* queue);
    void detach(MessageQueue* queue);
    // Hands a pointer event, or another message, to the top window. False when no window is
    // attached or its queue refuses the message.
    bool deliver(const PointerEvent& event);
    bool deliver(Message message);
    uint32_t elapsedMilliseconds() const;

    // The mouse cursor's display count: hiding lowers it, showing raises it; the cursor shows while
    // it is 0 or more. Returns the new count.
    int showCursor(bool show);
    int cursorCount() const;
    // The mouse cursor's shape (the arrow at first). Callable from any thread.
    void setCursorShape(MouseCursor shape);
    MouseCursor cursorShape() const;

  protected:
    // Shows or hides the backend's cursor.
    virtual void applyCursor(bool) {}
    // Gives the backend's cursor the shape.
    virtual void applyCursorShape(MouseCursor) {}

  private:
    std::mutex screenMutex_;
    Surface screen_;
    mutable std::mutex targetsMutex_;
    std::vector<MessageQueue*> targets_;
    int cursorCount_ = 0;                           // under targetsMutex_
    MouseCursor cursorShape_ = MouseCursor::Arrow;  // under targetsMutex_
    const std::chrono::steady_clock::time_point opened_ = std::chrono::steady_clock::now();
};

class HeadlessDisplay final : public Display {
  public:
    using Display::Display;
    void present(const Rect& rect) override;
    bool pump(std::chrono::milliseconds) override { return false; }
    std::string backendName() const override { return "headless"; }
    // How many rectangles were presented, and the last one.
    uint64_t presentCount() const;
    Rect lastPresented() const;

  private:
    mutable std::mutex mutex_;
    uint64_t presents_ = 0;
    Rect last_;
};

struct DisplayOptions {
    int width = 800;
    int height = 600;
    bool fullScreen = false;
    bool showCursor = true;
    int x = -1;  // window position; -1 = centred
    int y = -1;
    std::string title = "KOAfw";
};

// Opens the SDL2 backend. Null, with the reason in `error`, when SDL2 cannot open a window (no
// display server).
std::unique_ptr<Display> openSdlDisplay(const DisplayOptions& options, std::string* error = nullptr);

// The display a program starts with: SDL2 when a display server is named in the environment
// (DISPLAY or WAYLAND_DISPLAY) and KOA_DISPLAY is not "headless"; headless otherwise or when SDL2
// fails (the reason in `note`).
std::unique_ptr<Display> openDisplay(const DisplayOptions& options, std::string* note = nullptr);

}  // namespace os::ui
