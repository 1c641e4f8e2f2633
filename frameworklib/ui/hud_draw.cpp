/*
 * Draws shapes straight into the surface's pixels. Filled shapes are built row by row from Span,
 * with EllipseInset giving the indent of curved rows, while Line sets single pixels through Plot.
 * Both Span and Plot clip, so callers may pass coordinates outside the surface. SmoothLine limits
 * its own loops and is the one shape that reads the pixels below it, since it blends by coverage.
 */
#include "frameworklib/ui/hud_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace hud {

namespace {

void Plot(os::Surface& surface, int x, int y, uint32_t rgb) {
    if (x < 0 || y < 0 || x >= surface.width() || y >= surface.height()) return;
    surface.setPixel(x, y, Pixel(rgb));
}

// Covers x0 up to but not including x1, so an empty or inverted range draws nothing. Clipping must
// come before the fill, which writes directly to the row's memory.
void Span(os::Surface& surface, int x0, int x1, int y, uint32_t rgb) {
    if (y < 0 || y >= surface.height()) return;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, surface.width());
    if (x0 < x1) std::fill_n(surface.row(y) + x0, x1 - x0, Pixel(rgb));
}

// The horizontal inset of row y of an ellipse of width w and height h (y from 0), so that the row
// spans [inset, w - inset).
int EllipseInset(int w, int h, int y) {
    const double a = w / 2.0, b = h / 2.0;
    // Rows are measured at their centre, hence the 0.5. For w = h = 11, row 0 has dy = -0.909 and
    // half = 2.29, so the inset is 3 and the row spans [3, 8).
    const double dy = (y + 0.5 - b) / b;
    const double half = dy * dy >= 1.0 ? 0.0 : a * std::sqrt(1.0 - dy * dy);
    return std::clamp(static_cast<int>(a - half + 0.5), 0, w / 2);
}

}  // namespace

void FillRect(os::Surface& surface, const os::Rect& rect, uint32_t rgb) {
    for (int y = rect.y; y < rect.bottom(); ++y) Span(surface, rect.x, rect.right(), y, rgb);
}

void FrameRect(os::Surface& surface, const os::Rect& rect, uint32_t rgb) {
    if (rect.empty()) return;
    Span(surface, rect.x, rect.right(), rect.y, rgb);
    Span(surface, rect.x, rect.right(), rect.bottom() - 1, rgb);
    for (int y = rect.y; y < rect.bottom(); ++y) {
        Plot(surface, rect.x, y, rgb);
        Plot(surface, rect.right() - 1, y, rgb);
    }
}

void FillRoundRect(os::Surface& surface, const os::Rect& rect, int corner, uint32_t rgb) {
    if (rect.empty()) return;
    const int d = std::clamp(corner, 0, std::min(rect.w, rect.h));
    for (int y = 0; y < rect.h; ++y) {
        int inset = 0;
        if (d > 0 && y < d / 2) inset = EllipseInset(d, d, y);
        // Bottom rows use the lower half of the same circle: with a height of 40 and d = 15, row
        // 39 becomes circle row 14.
        if (d > 0 && y >= rect.h - d / 2) inset = EllipseInset(d, d, y - (rect.h - d));
        Span(surface, rect.x + inset, rect.right() - inset, rect.y + y, rgb);
    }
}

void FillEllipse(os::Surface& surface, const os::Rect& rect, uint32_t fill, uint32_t outline) {
    if (rect.empty()) return;
    for (int y = 0; y < rect.h; ++y) {
        const int inset = EllipseInset(rect.w, rect.h, y);
        const int left = rect.x + inset, right = rect.right() - inset;
        Span(surface, left, right, rect.y + y, fill);
        // Outline: the row's ends, and the whole row where the ellipse turns (first and last rows).
        const bool edgeRow = y == 0 || y == rect.h - 1;
        const int prev = y > 0 ? EllipseInset(rect.w, rect.h, y - 1) : inset;
        const int next = y + 1 < rect.h ? EllipseInset(rect.w, rect.h, y + 1) : inset;
        // The outline runs on to the larger inset of the neighbouring rows, so it has no gaps
        // where the edge is flat. In an 11 by 11 circle, row 1 has inset 2 and row 0 inset 3, so
        // column 2 alone is outlined on the left.
        const int reach = std::max({prev, next, inset + 1});
        if (edgeRow) {
            Span(surface, left, right, rect.y + y, outline);
            continue;
        }
        Span(surface, left, std::min(rect.x + reach, right), rect.y + y, outline);
        Span(surface, std::max(rect.right() - reach, left), right, rect.y + y, outline);
    }
}

void Line(os::Surface& surface, int x0, int y0, int x1, int y1, uint32_t rgb, bool dotted) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    // Bresenham error term, with dy held negative. From (0, 0) to (3, 1) the loop sets (0, 0), (1,
    // 0) and (2, 1); equal end points set nothing.
    int err = dx + dy;
    int step = 0;
    while (x0 != x1 || y0 != y1) {
        if (!dotted || step % 2 == 0) Plot(surface, x0, y0, rgb);
        ++step;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

namespace {

// The distance of (px, py) from the segment.
double SegmentDistance(double px, double py, double x0, double y0, double x1, double y1) {
    const double dx = x1 - x0, dy = y1 - y0;
    const double length2 = dx * dx + dy * dy;
    // Holding t to 0..1 measures from the nearer end beyond the segment, which rounds the ends. A
    // zero length would divide by zero, so it uses the start point.
    const double t = length2 > 0 ? std::clamp(((px - x0) * dx + (py - y0) * dy) / length2, 0.0, 1.0) : 0.0;
    return std::hypot(px - (x0 + t * dx), py - (y0 + t * dy));
}

uint32_t BlendChannel(uint32_t under, uint32_t over, double cover, int shift) {
    const double a = static_cast<double>((under >> shift) & 0xFFu);
    const double b = static_cast<double>((over >> shift) & 0xFFu);
    return static_cast<uint32_t>(std::lround(a + (b - a) * cover)) << shift;
}

}  // namespace

void SmoothLine(os::Surface& surface, double x0, double y0, double x1, double y1, double width,
                uint32_t rgb) {
    if (!(width > 0) || !std::isfinite(width) || !std::isfinite(x0) || !std::isfinite(y0) ||
        !std::isfinite(x1) || !std::isfinite(y1))
        return;
    const double half = width / 2;
    const double reach = half + 1;
    // The rows and columns the line may touch, held to the surface before they become pixels.
    const auto first = [reach](double a, double b, int size) {
        // Clamped while still a double, because converting an out-of-range double to int is
        // undefined. The limits size here and -1 in last leave an empty range for a line wholly
        // off the surface.
        return static_cast<int>(std::clamp(std::floor(std::min(a, b) - reach), 0.0, double(size)));
    };
    const auto last = [reach](double a, double b, int size) {
        return static_cast<int>(std::clamp(std::ceil(std::max(a, b) + reach), -1.0, double(size - 1)));
    };
    const int left = first(x0, x1, surface.width()), right = last(x0, x1, surface.width());
    const int top = first(y0, y1, surface.height()), bottom = last(y0, y1, surface.height());
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            // Cover falls from 1 to 0 over one pixel across the edge: with width 2 it is 1 at
            // distance 0.5, 0.5 at distance 1 and 0 at distance 1.5.
            const double cover = std::clamp(half + 0.5 - SegmentDistance(x, y, x0, y0, x1, y1), 0.0, 1.0);
            if (cover <= 0) continue;
            const uint32_t under = surface.pixel(x, y);
            surface.setPixel(x, y,
                             0xFF000000u | BlendChannel(under, rgb, cover, 16) |
                                 BlendChannel(under, rgb, cover, 8) | BlendChannel(under, rgb, cover, 0));
        }
}

}  // namespace hud
