#pragma once
// KOAfw's window on a virtual X display of the test's own (Xvfb): the server with a connection to it, the
// window found by its title and its pixels once the UI has drawn.
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "oslayer/process/spawn.h"
#include "oslayer/ui/image.h"

// Last: Xlib defines macros with common names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "oslayer/tests/xvfb_server.h"

namespace virtual_display {

using namespace std::chrono_literals;

// An Xvfb server of its own with a connection to it; stopped with the object.
class VirtualDisplay {
  public:
    explicit VirtualDisplay(const std::string& screen = "1024x768x24") {
        if (server_.Start(140, screen)) display_ = XOpenDisplay(server_.Name().c_str());
    }
    ~VirtualDisplay() {
        if (display_) XCloseDisplay(display_);
    }
    Display* display() const { return display_; }
    const std::string& name() const { return server_.Name(); }
    pid_t pid() const { return server_.Pid(); }

    std::optional<Window> FindWindow(const std::string& title) {
        return Find(DefaultRootWindow(display_), title, 0);
    }

  private:
    std::optional<Window> Find(Window parent, const std::string& title, int depth) {
        Window root = 0, up = 0, *children = nullptr;
        unsigned count = 0;
        if (depth > 3 || !XQueryTree(display_, parent, &root, &up, &children, &count)) return std::nullopt;
        std::optional<Window> found;
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            if (XFetchName(display_, children[i], &name) && name) {
                if (title == name) found = children[i];
                XFree(name);
            }
            if (!found) found = Find(children[i], title, depth + 1);
        }
        if (children) XFree(children);
        return found;
    }

    xvfb_test::XvfbServer server_;
    Display* display_ = nullptr;
};

// X errors of requests about a window that went away (SDL may replace its window while it starts)
// are counted instead of ending the test.
inline int xErrors = 0;
inline int CountXError(Display*, XErrorEvent*) {
    ++xErrors;
    return 0;
}

// The pixels of the window once it shows more than one colour (the UI has drawn); nothing when the
// window went away or shows nothing.
inline std::optional<os::Surface> Screenshot(Display* display, Window window, int width, int height) {
    XSync(display, False);
    const int errorsBefore = xErrors;
    XImage* image = XGetImage(display, window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    XSync(display, False);
    if (!image || xErrors != errorsBefore) {
        if (image) XDestroyImage(image);
        return std::nullopt;
    }
    os::Surface shot(width, height);
    std::set<uint32_t> colours;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            shot.setPixel(x, y, uint32_t(p & 0xFFFFFF) | 0xFF000000u);
            colours.insert(uint32_t(p & 0xFFFFFF));
        }
    XDestroyImage(image);
    if (colours.size() <= 16) return std::nullopt;
    return shot;
}

// The window's picture once it has stood still for a second (the page has drawn its updates), or the
// last one after 30 s when it keeps changing (a blinking icon).
inline std::optional<os::Surface> SettledScreenshot(Display* display, Window window, int width, int height) {
    std::optional<os::Surface> last;
    int still = 0;
    for (int i = 0; i < 150 && still < 5; ++i) {
        std::this_thread::sleep_for(200ms);
        std::optional<os::Surface> shot = Screenshot(display, window, width, height);
        still = shot && last && *shot == *last ? still + 1 : 0;
        if (shot) last = std::move(shot);
    }
    return last;
}

// A screenshot of the shown window with that title, waiting at most 150 s (a sanitizer build on a
// busy machine starts slowly).
inline std::optional<std::pair<Window, os::Surface>> WaitForShownWindow(VirtualDisplay& x,
                                                                        const std::string& title,
                                                                        os::ChildProcess& program) {
    for (int i = 0; i < 1500; ++i) {
        if (const std::optional<int> ended = program.wait(0ms)) {
            ADD_FAILURE() << "the program ended with " << *ended << " before it showed its window";
            return std::nullopt;
        }
        if (const std::optional<Window> window = x.FindWindow(title)) {
            XWindowAttributes attributes{};
            const int errorsBefore = xErrors;
            const bool known =
                XGetWindowAttributes(x.display(), *window, &attributes) && xErrors == errorsBefore;
            if (known && attributes.map_state == IsViewable)
                if (auto shot = Screenshot(x.display(), *window, attributes.width, attributes.height))
                    return std::make_pair(*window, std::move(*shot));
        }
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

}  // namespace virtual_display
