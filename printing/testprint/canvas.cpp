/*
 * Draws lines, areas, text and bitmaps into a packed raster from which whole rows are copied out.
 * Create has to succeed first; on an empty canvas drawing has no effect. The shapes step through
 * drawing units and hand each point to SetPixel, which scales it and passes it to Write, where the
 * bounds are checked and the bits are set. Text takes the same path with its own scales and a
 * device offset. Clear keeps the size, so one canvas can be redrawn for the next pass.
 */
#include "printing/testprint/canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "frameworklib/ui/zrf_skin.h"
#include "oslayer/ui/draw_context.h"
#include "oslayer/ui/font.h"
#include "oslayer/ui/surface.h"

namespace {

// Larger rasters are refused rather than attempted (a test print is at most a few hundred megabytes).
constexpr int64_t kMaxRasterBytes = int64_t{1} << 31;

int32_t Sign(int32_t v) {
    return (v > 0) - (v < 0);
}

// An empty pattern draws everywhere, which also avoids a modulo by zero. With "..._" the positions
// 3, 7, 11 are gaps.
bool Ink(std::string_view pattern, int64_t k) {
    if (pattern.empty()) return true;
    return pattern[static_cast<size_t>(k % static_cast<int64_t>(pattern.size()))] != '_';
}

// Multiplies in 64 bits and adds the offset unscaled, in device pixels: 100 at 360 dpi with offset
// 5 gives 65. Below 600 dpi several units fall on one pixel, and the last value written stays.
int32_t Map(int32_t v, int32_t resolution, int32_t offset) {
    return static_cast<int32_t>(offset + int64_t{v} * resolution / 600);
}

}  // namespace

Canvas::~Canvas() {
    Free();
}

// Drops the old raster first, so a failure leaves an empty canvas. The returned pointer belongs to
// the canvas and is good until the next Create or Free.
uint8_t* Canvas::Create(int32_t w, int32_t h, int32_t depth) {
    Free();
    const int32_t perByte = depth == 2 ? 4 : 2;
    if (w <= 0 || h <= 0) return nullptr;
    // Rounds up to whole bytes: 10 pixels of 2 bits take 3 bytes.
    const int32_t rowBytes = (w + perByte - 1) / perByte;
    if (int64_t{rowBytes} * h > kMaxRasterBytes) return nullptr;
    try {
        data.assign(static_cast<size_t>(rowBytes) * static_cast<size_t>(h), 0);
    } catch (const std::bad_alloc&) {
        data = {};
        return nullptr;
    }
    pixelsPerByte = perByte;
    // Set only once the memory is there, so a failed Create leaves a width and height of 0.
    width = w, height = h, stride = rowBytes;
    return data.data();
}

void Canvas::Free() {
    data = {};
    width = height = stride = 0;
}

void Canvas::Clear() {
    std::fill(data.begin(), data.end(), 0);
}

void Canvas::GetRow(int32_t row, std::span<uint8_t> destination) const {
    if (row < 0 || row >= height) return;
    // Whole bytes only: a width of 10 at four pixels per byte copies 2 of the 3 row bytes. The
    // rest of the destination keeps its contents.
    const size_t n = std::min(static_cast<size_t>(width / pixelsPerByte), destination.size());
    std::copy_n(
        data.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(row) * static_cast<size_t>(stride)), n,
        destination.begin());
}

int32_t Canvas::Pixel(int32_t x, int32_t y) const {
    if (x < 0 || x >= width || y < 0 || y >= height) return 0;
    const uint8_t byte =
        data[static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x / pixelsPerByte)];
    if (pixelsPerByte == 4) return byte >> (2 * (3 - x % 4)) & 3;
    return x % 2 == 0 ? byte >> 4 : byte & 0xF;
}

void Canvas::Write(int32_t px, int32_t py, int32_t value) {
    if (px < 0 || px >= width || py < 0 || py >= height) return;
    uint8_t& byte =
        data[static_cast<size_t>(py) * static_cast<size_t>(stride) + static_cast<size_t>(px / pixelsPerByte)];
    const unsigned shift =
        pixelsPerByte == 4 ? 2u * static_cast<unsigned>(3 - px % 4) : (px % 2 == 0 ? 4u : 0u);
    const unsigned mask = pixelsPerByte == 4 ? 3u : 0xFu;
    // Clears this pixel's bits and ORs in the unmasked value. Value 5 at pixel 1 of a 2-bit byte
    // shifts to 0x50: pixel 1 becomes 1 and pixel 0 gains bit 1 too.
    byte =
        static_cast<uint8_t>((byte & ~(mask << shift)) | ((static_cast<unsigned>(value) << shift) & 0xFFu));
}

void Canvas::SetPixel(int32_t x, int32_t y, int32_t value, int32_t rx, int32_t ry, int32_t ox, int32_t oy) {
    // A moved-from canvas keeps its width and height but has no data, so the bounds check in Write
    // would not be enough.
    if (data.empty()) return;
    Write(Map(x, rx, ox), Map(y, ry, oy), value);
}

// Both axes accumulate their length plus one and step when the sum exceeds the longer one. From
// (0,0) to (3,1) that is 4 and 2 against 4, giving (0,0), (1,0), (2,1), (3,1).
void Canvas::Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t value, std::string_view pattern) {
    const int32_t dx = x1 - x0, dy = y1 - y0;
    const int64_t ax = std::abs(int64_t{dx}) + 1, ay = std::abs(int64_t{dy}) + 1;
    const int64_t n = std::max(ax, ay);
    const int32_t sx = Sign(dx), sy = Sign(dy);
    int32_t x = x0, y = y0;
    if (Ink(pattern, 0)) SetPixel(x, y, value, resolutionX, resolutionY, 0, 0);
    int64_t k = 1, ex = 0, ey = 0;
    for (int64_t i = 0; i < n; ++i) {
        bool moved = false;
        ex += ax, ey += ay;
        if (ex > n) ex -= n, x += sx, moved = sx != 0;
        if (ey > n) ey -= n, y += sy, moved = moved || sy != 0;
        // The first round moves neither axis; skipping it keeps the start point from being drawn
        // twice and the dash count in step with the points.
        if (!moved) continue;
        if (Ink(pattern, k++)) SetPixel(x, y, value, resolutionX, resolutionY, 0, 0);
    }
}

// Both patterns count from the rectangle's own corner, and value 0 erases. A width or height of
// zero or less draws nothing.
void Canvas::Fill(int32_t x, int32_t y, int32_t w, int32_t h, int32_t value, std::string_view columns,
                  std::string_view rows) {
    for (int32_t r = 0; r < h; ++r) {
        if (!Ink(rows, r)) continue;
        for (int32_t c = 0; c < w; ++c)
            if (Ink(columns, c)) SetPixel(x + c, y + r, value, resolutionX, resolutionY, 0, 0);
    }
}

void Canvas::MaskFill(int32_t x, int32_t y, int32_t w, int32_t h, int32_t mw, int32_t mh, int32_t value,
                      std::span<const uint8_t> mask) {
    // A mask shorter than mw * mh draws nothing, so the tiled index below stays within it.
    if (mw <= 0 || mh <= 0 || mask.size() < static_cast<size_t>(mw) * static_cast<size_t>(mh)) return;
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
            if (mask[static_cast<size_t>((r % mh) * mw + c % mw)])
                SetPixel(x + c, y + r, value, resolutionX, resolutionY, 0, 0);
}

// Renders the line black on white into a temporary bitmap, then copies its dark pixels one by one.
// The background is not written, so earlier drawing shows through between the letters.
void Canvas::Text(int32_t x, int32_t y, int32_t boxWidth, int32_t boxHeight, int32_t value,
                  std::string_view text, int32_t flags) {
    if (boxWidth <= 0 || boxHeight <= 0 || int64_t{boxWidth} * boxHeight > kMaxRasterBytes) return;
    // Rounded up to a multiple of four, 181 to 184; alignment and rotation then work with this
    // width.
    const int32_t w4 = (boxWidth + 3) / 4 * 4;
    const int32_t bh = boxHeight;
    auto font =
        os::Font::create("Arial", bh, (flags & kTextBold) ? os::kFontWeightBold : os::kFontWeightNormal);
    if (!font) return;
    os::Surface bitmap(w4, bh);
    bitmap.fill(0xFFFFFFFF);
    os::DrawContext dc(&bitmap);
    dc.setFont(font);
    dc.setTextColor(0x000000);
    os::Rect box{0, 0, w4, bh};
    const unsigned align = (flags & 3) == 1   ? os::kTextCenter
                           : (flags & 3) == 2 ? os::kTextRight
                                              : os::kTextLeft;
    dc.drawText(os::toCodePoints(text), box,
                os::kTextSingleLine | os::kTextVCenter | os::kTextNoClip | align);
    const int32_t rotation = flags & kTextRotationMask;
    for (int32_t l = 0; l < bh; ++l)
        for (int32_t c = 0; c < w4; ++c) {
            // The rasteriser smooths its edges; a pixel at least half covered is ink.
            if ((bitmap.pixel(c, l) >> 8 & 0xFF) >= 128) continue;
            // Each rotation maps into non-negative u and v, so (x, y) stays the top left corner of
            // the turned box. Along y, the bitmap's top line goes to u = bh - 1 and the text
            // starts at v = 0.
            int32_t u = c, v = l;
            if (rotation == kTextAlongY) u = bh - 1 - l, v = c;
            if (rotation == kTextTurned) u = w4 - 1 - c, v = bh - 1 - l;
            if (rotation == kTextAgainstY) u = l, v = w4 - 1 - c;
            SetPixel(u, v, value, textScaleX, textScaleY, x, y);
        }
}

// A missing or empty bitmap leaves the canvas as it was; after that point Create has replaced the
// old contents.
bool Canvas::LoadBitmap(std::string_view name) {
    const SkinBitmap bitmap = GetSkinBitmap(name, false, true);
    if (!bitmap || bitmap->empty()) return false;
    if (!Create(bitmap->width() + 10, bitmap->height(), 2)) return false;
    for (int32_t row = 0; row < bitmap->height(); ++row)
        for (int32_t column = 0; column < bitmap->width(); ++column) {
            const uint32_t p = bitmap->pixel(column, row);
            const double red = p >> 16 & 0xFF, green = p >> 8 & 0xFF, blue = p & 0xFF;
            // Rounds to the nearest whole number, and a neutral grey keeps its own value. Colours
            // can match as well: pure red 89 gives 18.9, hence 19, and prints.
            const int luminance = static_cast<int>(0.2126 * red + 0.7152 * green + 0.0722 * blue + 0.5);
            const bool dark = luminance == 0 || luminance == 19 || luminance == 62 || luminance == 124;
            SetPixel(column, row, dark ? 3 : 0, resolutionX, resolutionY, 0, 0);
        }
    return true;
}
