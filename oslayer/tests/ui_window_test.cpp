// Windows on the display: pointer routing to the top window, timers on an injected clock, and a real
// SDL2 window on a private Xvfb server that draws, takes a pointer event, shows what it drew and
// changes the mouse cursor's shape.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "oslayer/process/spawn.h"
#include "oslayer/time/clock.h"
#include "oslayer/ui/display.h"
#include "oslayer/ui/draw_context.h"
#include "oslayer/ui/font.h"
#include "oslayer/ui/window.h"

// Last: Xlib's macros must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include "oslayer/tests/xvfb_server.h"

namespace {

using namespace std::chrono_literals;
using os::ui::kPointerDownMessage;
using os::ui::kPointerMoveMessage;
using os::ui::kPointerUpMessage;
using xvfb_test::XvfbServer;

constexpr auto kBound = 30s;  // every wait of these tests; generous for loaded machines

// Waits for a message of that id, dropping others; nullopt after the bound.
std::optional<os::ui::Message> WaitFor(os::ui::Window& window, uint32_t id) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline)
        if (auto m = window.getMessage(100ms); m && m->id == id) return m;
    return std::nullopt;
}

TEST(UiWindow, PointerMessagesRoundTrip) {
    const os::ui::PointerEvent cases[] = {
        {kPointerDownMessage, 12, 34, os::ui::PointerSource::Mouse, 99},
        {kPointerMoveMessage, -5, 70000, os::ui::PointerSource::Touch, 0xFFFFFFFF},
        {kPointerUpMessage, 0, -1, os::ui::PointerSource::Touch, 0},
    };
    for (const auto& e : cases) {
        const auto back = os::ui::pointerEvent(os::ui::pointerMessage(e));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->message, e.message);
        EXPECT_EQ(back->x, e.x);
        EXPECT_EQ(back->y, e.y);
        EXPECT_EQ(back->source, e.source);
        EXPECT_EQ(back->time, e.time);
    }
    EXPECT_FALSE(os::ui::pointerEvent(os::ui::Message{os::ui::kTimerMessage, 1, 0, nullptr}));
}

TEST(UiWindow, PointerEventsGoToTheTopWindow) {
    os::ui::HeadlessDisplay display(64, 48);
    EXPECT_FALSE(display.deliver(os::ui::PointerEvent{kPointerDownMessage, 1, 1}));  // no window yet
    os::ui::Window panel(display);
    {
        os::ui::Window dialog(display);
        ASSERT_TRUE(display.deliver(os::ui::PointerEvent{kPointerDownMessage, 5, 6}));
        EXPECT_EQ(dialog.queue().size(), 1u);
        EXPECT_EQ(panel.queue().size(), 0u);
    }
    ASSERT_TRUE(display.deliver(os::ui::PointerEvent{kPointerUpMessage, 7, 8}));
    const auto m = panel.getMessage(0ms);
    ASSERT_TRUE(m);
    const auto e = os::ui::pointerEvent(*m);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->message, kPointerUpMessage);
    EXPECT_EQ(e->x, 7);
    EXPECT_FALSE(display.pump(10ms));  // headless: nothing to pump
}

TEST(UiWindow, TimersFollowTheInjectedClockAndDoNotPileUp) {
    os::TestClock clock(false);
    os::ui::HeadlessDisplay display(8, 8);
    os::ui::Window window(display, clock);
    window.setTimer(7, 100ms);
    window.setTimer(9, 1000ms);
    EXPECT_FALSE(window.getMessage(50ms));  // no simulated time has passed
    clock.advance(350ms);
    const auto first = WaitFor(window, os::ui::kTimerMessage);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->wParam, 7u);
    // Three periods passed, but a timer whose message waited posts no second one meanwhile.
    EXPECT_FALSE(window.getMessage(50ms));
    clock.advance(700ms);
    std::set<uint64_t> fired;
    for (int i = 0; i < 2; ++i)
        if (auto m = WaitFor(window, os::ui::kTimerMessage)) fired.insert(m->wParam);
    EXPECT_EQ(fired, (std::set<uint64_t>{7, 9}));
    window.killTimer(7);
    window.killTimer(9);
    while (window.getMessage(20ms)) {
    }
    clock.advance(5000ms);
    EXPECT_FALSE(window.getMessage(100ms));
}

// The test scene: coloured bands, a frame and a line of text.
void DrawScene(os::ui::Display& display) {
    std::lock_guard lock(display.screenLock());
    os::DrawContext dc(&display.screen());
    dc.fillRect({0, 0, 160, 120}, os::argb(255, 30, 40, 60));
    dc.fillRect({10, 10, 60, 40}, os::argb(255, 220, 40, 40));
    dc.fillRect({90, 10, 60, 40}, os::argb(255, 40, 200, 80));
    dc.fillRect({10, 60, 140, 2}, os::argb(255, 255, 255, 255));
    dc.setFont(os::Font::create("Arial", -18));
    dc.setTextColor(0xFFFFFF);
    os::Rect text{10, 70, 140, 40};
    dc.drawText(U"Touch me", text, os::kTextCenter | os::kTextSingleLine | os::kTextVCenter);
}

// SDL2 on a private X server, one for the test program: SDL's video stays connected to the first
// server it used for the rest of the process. Each test opens a 160 × 120 display at the top left,
// software rendered, and a window on it.
class UiSdlWindow : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (XvfbServer::Program()) {
            server_ = std::make_unique<XvfbServer>();
            if (!server_->Start(90, "640x480x24")) server_.reset();
        }
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        if (!XvfbServer::Program()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
        ASSERT_TRUE(server_) << "Xvfb did not start";
        setenv("DISPLAY", server_->Name().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("SDL_RENDER_DRIVER", "software", 1);
        // X11 windows still load the GL driver; its software rasteriser keeps no worker threads then.
        setenv("LP_NUM_THREADS", "0", 1);
        std::string note;
        display = os::ui::openDisplay({160, 120, false, true, 0, 0, "KOA test"}, &note);
        ASSERT_EQ(display->backendName(), "sdl2") << note;
        window = std::make_unique<os::ui::Window>(*display);
    }
    void TearDown() override {
        window.reset();
        display.reset();
    }
    const XvfbServer& Server() const { return *server_; }

    static inline std::unique_ptr<XvfbServer> server_;
    std::unique_ptr<os::ui::Display> display;
    std::unique_ptr<os::ui::Window> window;
};

TEST_F(UiSdlWindow, DrawsTakesAPointerEventAndShowsTheScene) {
    DrawScene(*display);
    display->present({0, 0, 160, 120});

    // Real X input through the XTEST extension: the pointer moves over the window and clicks.
    Display* x = XOpenDisplay(Server().Name().c_str());
    ASSERT_NE(x, nullptr);
    std::optional<os::ui::PointerEvent> press;
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!press && std::chrono::steady_clock::now() < deadline) {
        XTestFakeMotionEvent(x, 0, 40, 30, CurrentTime);
        XTestFakeButtonEvent(x, 1, True, CurrentTime);
        XTestFakeButtonEvent(x, 1, False, CurrentTime);
        XFlush(x);
        const auto until = std::chrono::steady_clock::now() + 500ms;
        while (!press && std::chrono::steady_clock::now() < until)
            if (auto m = window->getMessage(50ms))
                if (auto e = os::ui::pointerEvent(*m); e && e->message == kPointerDownMessage) press = e;
    }
    ASSERT_TRUE(press) << "no pointer press arrived";
    EXPECT_EQ(press->x, 40);
    EXPECT_EQ(press->y, 30);
    EXPECT_EQ(press->source, os::ui::PointerSource::Mouse);

    // What the X server shows in the window's place is the screen surface, pixel for pixel.
    while (window->getMessage(50ms)) {
    }
    XImage* shot = XGetImage(x, DefaultRootWindow(x), 0, 0, 160, 120, AllPlanes, ZPixmap);
    ASSERT_NE(shot, nullptr);
    const os::Surface expected = display->snapshot();
    int differing = 0;
    for (int py = 0; py < 120; ++py)
        for (int px = 0; px < 160; ++px)
            differing += (XGetPixel(shot, px, py) & 0xFFFFFF) != (expected.pixel(px, py) & 0xFFFFFF);
    XDestroyImage(shot);
    XCloseDisplay(x);
    EXPECT_EQ(differing, 0);
    // The scene has what it should: red left, green right, text pixels below the line.
    EXPECT_EQ(expected.pixel(20, 20) & 0xFFFFFF, 0xDC2828u);
    EXPECT_EQ(expected.pixel(120, 20) & 0xFFFFFF, 0x28C850u);
}

// The cursor the X server shows: its size, then its pixels.
std::vector<unsigned long> CursorImage(Display* x) {
    XFixesCursorImage* image = XFixesGetCursorImage(x);
    if (!image) return {};
    std::vector<unsigned long> shown{image->width, image->height};
    shown.insert(shown.end(), image->pixels, image->pixels + size_t(image->width) * image->height);
    XFree(image);
    return shown;
}

TEST_F(UiSdlWindow, ACursorShapeSetOnAnyThreadShowsOverTheWindow) {
    Display* x = XOpenDisplay(Server().Name().c_str());
    ASSERT_NE(x, nullptr);
    int event = 0, error = 0;
    ASSERT_TRUE(XFixesQueryExtension(x, &event, &error));
    XTestFakeMotionEvent(x, 0, 40, 30, CurrentTime);
    XFlush(x);
    ASSERT_TRUE(WaitFor(*window, kPointerMoveMessage)) << "the pointer is over the window";
    // Waits, pumping the display, until the cursor is no longer `before`.
    const auto changedFrom = [&](const std::vector<unsigned long>& before) {
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        std::vector<unsigned long> shown = CursorImage(x);
        while (shown == before && std::chrono::steady_clock::now() < deadline) {
            window->getMessage(20ms);
            shown = CursorImage(x);
        }
        return shown;
    };
    const std::vector<unsigned long> initial = CursorImage(x);
    ASSERT_FALSE(initial.empty());
    // From another thread the shape waits for the display's thread, which shows it at its next pump.
    std::thread([&] { display->setCursorShape(os::ui::MouseCursor::SizeWestEast); }).join();
    const std::vector<unsigned long> westEast = changedFrom(initial);
    EXPECT_NE(westEast, initial);
    EXPECT_EQ(display->cursorShape(), os::ui::MouseCursor::SizeWestEast);
    display->setCursorShape(os::ui::MouseCursor::SizeAll);
    const std::vector<unsigned long> sizeAll = changedFrom(westEast);
    EXPECT_NE(sizeAll, westEast);
    std::thread([&] { display->setCursorShape(os::ui::MouseCursor::SizeWestEast); }).join();
    EXPECT_EQ(changedFrom(sizeAll), westEast) << "the same shape shows the same cursor again";
    XCloseDisplay(x);
}

}  // namespace
