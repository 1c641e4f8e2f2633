#pragma once
// Plain raster shapes of the monitor windows on a 32-bit surface: filled and framed rectangles with
// or without rounded corners, ellipses, and solid or dotted lines. Everything is clipped to the
// surface. Colours are 0xRRGGBB.
#include <cstdint>

#include "oslayer/ui/surface.h"

namespace hud {

// An opaque screen pixel of a colour.
constexpr uint32_t Pixel(uint32_t rgb) {
    return 0xFF000000u | (rgb & 0xFFFFFFu);
}
constexpr uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) {
    return (uint32_t{r} << 16) | (uint32_t{g} << 8) | uint32_t{b};
}

void FillRect(os::Surface& surface, const os::Rect& rect, uint32_t rgb);
void FrameRect(os::Surface& surface, const os::Rect& rect, uint32_t rgb);
// A rectangle whose corners are quarter circles of the given diameter.
void FillRoundRect(os::Surface& surface, const os::Rect& rect, int corner, uint32_t rgb);
// The ellipse inscribed in the rectangle, filled, with a one-pixel outline.
void FillEllipse(os::Surface& surface, const os::Rect& rect, uint32_t fill, uint32_t outline);
// A line from (x0, y0) to (x1, y1), the end point excluded; dotted lines set every other pixel.
void Line(os::Surface& surface, int x0, int y0, int x1, int y1, uint32_t rgb, bool dotted = false);
// An anti-aliased line of `width` pixels from (x0, y0) to (x1, y1), both ends included and rounded, so
// that a line of length 0 is a dot. Pixel (x, y) is the unit square around the point (x, y); it is
// covered by the part of it nearer to the segment than width / 2 (estimated from its centre's
// distance), and the colour is blended over it by that part.
void SmoothLine(os::Surface& surface, double x0, double y0, double x1, double y1, double width, uint32_t rgb);

}  // namespace hud
