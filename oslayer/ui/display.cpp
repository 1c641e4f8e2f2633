/*
 * Carries pointer input to windows and keeps the cursor state of a display. A pointer event is
 * packed into a generic message, posted to the queue attached last, and unpacked again by the
 * receiver. One mutex guards the queue list and the cursor state, another the screen surface.
 * Opening a display tries SDL first and falls back to a headless one, which just records what was
 * presented.
 */
#include "oslayer/ui/display.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace os::ui {

Message pointerMessage(const PointerEvent& event) {
    Message m;
    m.id = event.message;
    // The time fills the low 32 bits and the source sits above it.
    m.wParam = uint64_t(event.time) | (uint64_t(event.source) << 32);
    // Going through uint32_t stops a negative x from spreading its sign into y's half: x = -5
    // becomes FFFFFFFB in the low 32 bits only.
    m.lParam = int64_t(uint64_t(uint32_t(event.x)) | (uint64_t(uint32_t(event.y)) << 32));
    return m;
}

std::optional<PointerEvent> pointerEvent(const Message& message) {
    if (message.id != kPointerDownMessage && message.id != kPointerMoveMessage &&
        message.id != kPointerUpMessage && message.id != kPointerDoubleClickMessage)
        return std::nullopt;
    PointerEvent e;
    e.message = message.id;
    e.time = uint32_t(message.wParam);
    // Any source value other than Touch reads as Mouse.
    e.source = (message.wParam >> 32) == uint64_t(PointerSource::Touch) ? PointerSource::Touch
                                                                        : PointerSource::Mouse;
    e.x = int32_t(uint32_t(uint64_t(message.lParam)));
    e.y = int32_t(uint32_t(uint64_t(message.lParam) >> 32));
    return e;
}

Display::Display(int width, int height) : screen_(width, height) {}

Surface Display::snapshot() {
    std::lock_guard lock(screenMutex_);
    // The copy is made before the lock is released, so it cannot mix two drawings made under that
    // lock.
    return screen_;
}

void Display::attach(MessageQueue* queue) {
    std::lock_guard lock(targetsMutex_);
    targets_.push_back(queue);
}

void Display::detach(MessageQueue* queue) {
    std::lock_guard lock(targetsMutex_);
    std::erase(targets_, queue);
}

bool Display::deliver(const PointerEvent& event) {
    return deliver(pointerMessage(event));
}

bool Display::deliver(Message message) {
    std::lock_guard lock(targetsMutex_);
    if (targets_.empty()) return false;
    // The back of the list is the newest window still attached. Posting under the lock means that
    // once detach returns, no delivery can still be using that queue.
    return targets_.back()->post(std::move(message));
}

uint32_t Display::elapsedMilliseconds() const {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened_);
    // Wraps to 0 after 2^32 ms, about 49.7 days.
    return uint32_t(ms.count());
}

int Display::showCursor(bool show) {
    int count = 0;
    {
        std::lock_guard lock(targetsMutex_);
        // Calls are counted, not just switched: from 0, two hides give -2, and it takes two shows
        // before the cursor is visible again.
        count = cursorCount_ += show ? 1 : -1;
    }
    // Runs after the lock is released, so an implementation may read cursorCount() without locking
    // the mutex twice.
    applyCursor(count >= 0);
    return count;
}

int Display::cursorCount() const {
    std::lock_guard lock(targetsMutex_);
    return cursorCount_;
}

void Display::setCursorShape(MouseCursor shape) {
    {
        std::lock_guard lock(targetsMutex_);
        // An unchanged shape ends here and never reaches applyCursorShape.
        if (cursorShape_ == shape) return;
        cursorShape_ = shape;
    }
    applyCursorShape(shape);
}

MouseCursor Display::cursorShape() const {
    std::lock_guard lock(targetsMutex_);
    return cursorShape_;
}

void HeadlessDisplay::present(const Rect& rect) {
    std::lock_guard lock(mutex_);
    ++presents_;
    last_ = rect;
}

uint64_t HeadlessDisplay::presentCount() const {
    std::lock_guard lock(mutex_);
    return presents_;
}

Rect HeadlessDisplay::lastPresented() const {
    std::lock_guard lock(mutex_);
    return last_;
}

namespace {

bool environmentSet(const char* name) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return value && *value;
}

}  // namespace

// Always returns a display; the note is written only on a fallback that KOA_DISPLAY did not
// request, or when no display server is named.
std::unique_ptr<Display> openDisplay(const DisplayOptions& options, std::string* note) {
    const char* choice = std::getenv("KOA_DISPLAY");
    const bool headless = choice && std::string_view(choice) == "headless";
    if (!headless && (environmentSet("DISPLAY") || environmentSet("WAYLAND_DISPLAY"))) {
        std::string error;
        if (auto sdl = openSdlDisplay(options, &error)) return sdl;
        if (note) *note = "no SDL2 display (" + error + "), running headless";
    } else if (note) {
        *note = "no display server, running headless";
    }
    return std::make_unique<HeadlessDisplay>(options.width, options.height);
}

}  // namespace os::ui
