// The SDL2 backend of the display. SDL's video calls stay on the thread that opened the display:
// other threads only mark what changed and wake that thread, which uploads and shows it in pump().
#include <SDL2/SDL.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "oslayer/process/sanitizers.h"
#include "oslayer/ui/display.h"
#include "oslayer/ui/dropped_file.h"

namespace os::ui {

namespace {

Rect unite(const Rect& a, const Rect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    const int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    return {left, top, std::max(a.right(), b.right()) - left, std::max(a.bottom(), b.bottom()) - top};
}

class SdlDisplay final : public Display {
  public:
    SdlDisplay(const DisplayOptions& options, std::string* error) : Display(options.width, options.height) {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");  // touch arrives as finger events only
        SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            *error = SDL_GetError();
            return;
        }
        int x = options.x < 0 ? int(SDL_WINDOWPOS_CENTERED) : options.x;
        int y = options.y < 0 ? int(SDL_WINDOWPOS_CENTERED) : options.y;
        int w = options.width, h = options.height;
        // A full-screen window is made as large as the screen itself: without a window manager nobody
        // resizes it, while SDL scales the picture for the screen's size all the same.
        SDL_Rect screen{};
        if (options.fullScreen && SDL_GetDisplayBounds(0, &screen) == 0) {
            x = screen.x;
            y = screen.y;
            w = screen.w;
            h = screen.h;
        }
        const Uint32 flags = options.fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS
                                                : SDL_WINDOW_BORDERLESS;
        window_ = SDL_CreateWindow(options.title.c_str(), x, y, w, h, flags);
        if (window_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (renderer_) {
            SDL_RenderSetLogicalSize(renderer_, options.width, options.height);
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                         options.width, options.height);
        }
        if (!texture_) {
            *error = SDL_GetError();
            return;
        }
        wakeEvent_ = SDL_RegisterEvents(1);
        SDL_ShowCursor(options.showCursor ? SDL_ENABLE : SDL_DISABLE);
        owner_ = std::this_thread::get_id();
        ready_ = true;
        present(bounds());
    }

    ~SdlDisplay() override {
        for (SDL_Cursor* cursor : cursors_)
            if (cursor) SDL_FreeCursor(cursor);
        if (texture_) SDL_DestroyTexture(texture_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
        // SDL's video stays initialised for the rest of the process: quitting it unloads the display
        // libraries it opened, which a later display would load again for nothing.
    }

    bool ready() const { return ready_; }

    void present(const Rect& rect) override {
        {
            std::lock_guard lock(dirtyMutex_);
            dirty_ = unite(dirty_, rect.intersect(bounds()));
        }
        if (std::this_thread::get_id() == owner_)
            flush();
        else
            wake();
    }

    bool pump(std::chrono::milliseconds timeout) override {
        SDL_Event event;
        if (SDL_WaitEventTimeout(&event, int(std::max<int64_t>(timeout.count(), 0))) != 0) {
            handle(event);
            while (SDL_PollEvent(&event) != 0) handle(event);
        }
        applyCursorState();
        flush();
        return true;
    }

    std::string backendName() const override { return "sdl2"; }

  private:
    Rect bounds() const { return {0, 0, width(), height()}; }

    // Makes the owner thread run pump() soon.
    void wake() {
        if (!wakePending_.exchange(true)) {
            SDL_Event wake{};
            wake.type = wakeEvent_;
            SDL_PushEvent(&wake);
        }
    }

    void flush() {
        Rect rect;
        {
            std::lock_guard lock(dirtyMutex_);
            rect = dirty_;
            dirty_ = {};
        }
        if (rect.empty()) return;
        {
            std::lock_guard lock(screenLock());
            const SDL_Rect area{rect.x, rect.y, rect.w, rect.h};
            SDL_UpdateTexture(texture_, &area, screen().row(rect.y) + rect.x, width() * 4);
        }
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_RenderPresent(renderer_);
    }

    // The cursor changes on the owner thread: at once when it asks, else at its next pump.
    void applyCursor(bool visible) override {
        cursorVisible_ = visible;
        visibilityChanged_ = true;
        cursorChanged();
    }
    void applyCursorShape(MouseCursor) override {
        shapeChanged_ = true;
        cursorChanged();
    }
    void cursorChanged() {
        if (std::this_thread::get_id() == owner_)
            applyCursorState();
        else
            wake();
    }
    void applyCursorState() {
        if (visibilityChanged_.exchange(false)) SDL_ShowCursor(cursorVisible_ ? SDL_ENABLE : SDL_DISABLE);
        if (shapeChanged_.exchange(false))
            if (SDL_Cursor* cursor = systemCursor(cursorShape())) SDL_SetCursor(cursor);
    }
    // SDL's cursor of the shape, made at its first use.
    SDL_Cursor* systemCursor(MouseCursor shape) {
        static constexpr std::array<SDL_SystemCursor, kCursorShapes> kSystem{
            SDL_SYSTEM_CURSOR_ARROW,  SDL_SYSTEM_CURSOR_SIZEALL,  SDL_SYSTEM_CURSOR_SIZENS,
            SDL_SYSTEM_CURSOR_SIZEWE, SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_SIZENESW};
        const auto index = size_t(shape);
        if (index >= kCursorShapes) return nullptr;
        if (!cursors_[index]) cursors_[index] = SDL_CreateSystemCursor(kSystem[index]);
        return cursors_[index];
    }

    void key(uint32_t message, uint32_t code) { deliver(Message{message, code, 1, nullptr}); }

    // Keys that type a control character, and the function and arrow keys.
    void keyDown(const SDL_Keysym& k) {
        if (k.sym == SDLK_ESCAPE) return key(kCharMessage, 27);
        if (k.sym == SDLK_BACKSPACE) return key(kCharMessage, 8);
        if (k.sym == SDLK_RETURN || k.sym == SDLK_KP_ENTER) return key(kCharMessage, 13);
        if (k.sym >= SDLK_F1 && k.sym <= SDLK_F12)
            return key(kKeyDownMessage, kKeyF1 + uint32_t(k.sym - SDLK_F1));
        if (k.sym == SDLK_LEFT) return key(kKeyDownMessage, kKeyLeft);
        if (k.sym == SDLK_RIGHT) return key(kKeyDownMessage, kKeyRight);
        if (k.sym == SDLK_UP) return key(kKeyDownMessage, kKeyUp);
        if (k.sym == SDLK_DOWN) return key(kKeyDownMessage, kKeyDown);
    }

    void pointer(uint32_t message, int x, int y, PointerSource source) {
        deliver(PointerEvent{message, x, y, source, elapsedMilliseconds()});
    }

    void finger(uint32_t message, const SDL_TouchFingerEvent& f) {
        pointer(message, int(f.x * float(width())), int(f.y * float(height())), PointerSource::Touch);
    }

    void handle(const SDL_Event& e) {
        switch (e.type) {
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                if (e.button.button == SDL_BUTTON_LEFT && e.button.which != SDL_TOUCH_MOUSEID) {
                    const bool second = e.type == SDL_MOUSEBUTTONDOWN && e.button.clicks == 2;
                    pointer(e.type == SDL_MOUSEBUTTONUP ? kPointerUpMessage
                            : second                    ? kPointerDoubleClickMessage
                                                        : kPointerDownMessage,
                            e.button.x, e.button.y, PointerSource::Mouse);
                }
                break;
            case SDL_KEYDOWN:
                keyDown(e.key.keysym);
                break;
            case SDL_TEXTINPUT:
                // One character message per byte of plain ASCII text.
                for (const char* c = e.text.text; *c; ++c)
                    if (uint8_t(*c) < 0x80) key(kCharMessage, uint8_t(*c));
                break;
            case SDL_MOUSEMOTION:
                if (e.motion.which != SDL_TOUCH_MOUSEID)
                    pointer(kPointerMoveMessage, e.motion.x, e.motion.y, PointerSource::Mouse);
                break;
            case SDL_FINGERDOWN:
                finger(kPointerDownMessage, e.tfinger);
                break;
            case SDL_FINGERMOTION:
                finger(kPointerMoveMessage, e.tfinger);
                break;
            case SDL_FINGERUP:
                finger(kPointerUpMessage, e.tfinger);
                break;
            case SDL_QUIT:
                deliver(Message{kCloseMessage, 0, 0, nullptr});
                break;
            case SDL_DROPFILE:
                if (e.drop.file != nullptr) {
                    deliver(Message{kDropFileMessage, 0, 0,
                                    std::make_unique<OwnedPayload<std::string>>(
                                        std::make_unique<std::string>(e.drop.file))});
                    SDL_free(e.drop.file);
                }
                break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                    e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    std::lock_guard lock(dirtyMutex_);
                    dirty_ = bounds();
                }
                break;
            default:
                if (e.type == wakeEvent_) wakePending_ = false;
                break;
        }
    }

    bool ready_ = false;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    Uint32 wakeEvent_ = 0;
    std::thread::id owner_;
    std::mutex dirtyMutex_;
    Rect dirty_;
    std::atomic<bool> wakePending_{false};
    static constexpr size_t kCursorShapes = size_t(MouseCursor::SizeNorthEastSouthWest) + 1;
    std::array<SDL_Cursor*, kCursorShapes> cursors_{};  // owner thread
    std::atomic<bool> cursorVisible_{true}, visibilityChanged_{false}, shapeChanged_{false};
};

}  // namespace

std::unique_ptr<Display> openSdlDisplay(const DisplayOptions& options, std::string* error) {
    std::string reason;
    auto display = std::make_unique<SdlDisplay>(options, &reason);
    if (display->ready()) return display;
    if (error) *error = reason;
    return nullptr;
}

}  // namespace os::ui

#if defined(KOA_TSAN_BUILD)
// The software GL rasteriser that SDL's renderer loads on a display without a GPU (Xvfb, virtual
// machines) runs threads of its own and synchronises them in code ThreadSanitizer does not see; its
// internal races are not ours and would end every sanitizer run that opens a window. Its shader
// compiler (LLVM) keeps a lock of its own across a frame's presentation, which reads as a lock-order
// cycle with the widgets' paint lock. (Ignoring its calls altogether would also hide the unwinder's
// unlocks when it compiles, which then reads as a double lock on the next exception.)
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:swrast_dri.so\n"
           "race:swrast_dri.so\n"
           "deadlock:libLLVM\n"
           "race:libLLVM\n";
}
#endif
