#pragma once
// What a whole-program test sees of the windows that open over a page of the remote panel: a question
// among the message boxes (told by their frame, `MessageBoxShown` in program_run.h) and a popup list, each
// by its own look, so that a test neither takes one for the other nor for a page, and taps a page's control
// only once no box is over it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "app/tests/program_run.h"
#include "oslayer/ui/surface.h"

namespace program_run {

// A question box: a message box with a second button (Yes) left of its first, whose outline crosses the
// column at (4.78, 8.0..8.5) in grid units; the busy box has only its Ok there, the box's pale inside.
inline bool QuestionShown(const PanelViewer& viewer, const os::Surface& screen) {
    if (!MessageBoxShown(screen)) return false;
    const auto [x, top] = viewer.Pixel(4.78, 7.8);
    const int bottom = std::min(viewer.Pixel(4.78, 8.6).second, screen.height());
    for (int y = top; y < bottom && x < screen.width(); ++y)
        if (ColourDistance(screen.pixel(x, y), 0xFFFFFF) > 100) return true;
    return false;
}

// Waits until no message box is over the page (the busy box closes by itself once the panel takes
// presses again): true when none is, false when one stays for `limit`.
inline bool NoMessageBox(const PanelViewer& viewer, std::chrono::seconds limit = 30s) {
    return Within(limit, [&] { return !MessageBoxShown(viewer.Screen()); });
}

// The popup list that a control at (x, y), `w` grid units wide, opens with `items` rows of `kRowHeight`
// pixels: they stand under a title of `kTitleHeight` pixels at the control's top left corner, moved up
// where they would reach the screen's bottom. The pixel of the list's top left corner.
inline constexpr int kPopupTitleHeight = 25, kPopupRowHeight = 35;
inline std::pair<int, int> PopupListCorner(const PanelViewer& viewer, int screenHeight, double x, double y,
                                           int items) {
    constexpr int kKeepBottom = 30;
    const auto [left, top] = viewer.Pixel(x, y);
    return {left, std::min(top + kPopupTitleHeight, screenHeight - kKeepBottom - items * kPopupRowHeight)};
}

// That list as it looks: over a pale veil (above its title), a dark title bar, then its rows in grey
// across at least the control's width (the item's text a few dark points on them). A message box there
// is pale or coloured, a page has no veil.
inline bool PopupListShown(const PanelViewer& viewer, const os::Surface& screen, double x, double y, double w,
                           int items) {
    const auto [left, listTop] = PopupListCorner(viewer, screen.height(), x, y, items);
    const int right = std::min(viewer.Pixel(x + w, y).first, screen.width()) - 8;
    const int titleTop = listTop - kPopupTitleHeight;
    if (titleTop < 16 || right <= left + 16) return false;
    const auto grey = [](uint32_t c) {
        const int r = int((c >> 16) & 0xFF), g = int((c >> 8) & 0xFF), b = int(c & 0xFF);
        return std::max({r, g, b}) - std::min({r, g, b}) < 30 && (r + g + b) / 3 >= 60 &&
               (r + g + b) / 3 <= 160;
    };
    int veil = 0, dark = 0, rows = 0, points = 0;
    for (int px = left + 8; px < right; px += 4) {
        veil += Pale(screen.pixel(px, titleTop - 12)) ? 1 : 0;
        const uint32_t title = screen.pixel(px, titleTop + kPopupTitleHeight / 2);
        dark += ColourDistance(title, 0) < 110 ? 1 : 0;
        for (int py = listTop + 5; py < listTop + items * kPopupRowHeight - 5; py += 5, ++points)
            rows += grey(screen.pixel(px, py)) ? 1 : 0;
    }
    const int across = (right - left - 8 + 3) / 4;
    return 4 * veil > 3 * across && 4 * dark > 3 * across && points > 0 && 4 * rows > 3 * points;
}

}  // namespace program_run
