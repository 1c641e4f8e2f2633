/*
 * Adds bitmap, frame, shadow, text and clip calls on top of os::DrawContext. The skin element
 * methods look up a bitmap with Pick and hand it to DrawFramed, which either draws it at its own
 * size or stretches it in nine parts. Both shadow methods build an oversized buffer, blur its
 * alpha with BlurAlpha and blend the result under the spot the caller names. The text methods cut
 * the string with Prefix and convert it to code points before the base class draws or measures it.
 */
#include "frameworklib/ui/zrf_dc.h"

#include "frameworklib/ui/box_blur.h"
#include "frameworklib/ui/zrf_skin.h"

namespace {

constexpr int kShadowStrength = 192;

// A negative count or one past the end yields the whole text; "abc" with 2 yields "ab". The cut
// comes before the conversion to code points, so for a std::string_view the count is in bytes.
template <class Text>
Text Prefix(Text text, int count) {
    return count < 0 || size_t(count) >= text.size() ? text : text.substr(0, size_t(count));
}

// The bitmap of a two-level skin table, or null when an index is out of range.
template <class Table>
const os::Surface* Pick(const Table& table, int first, int second) {
    // The check on first comes before table[0] is touched, so an empty table returns early. Row
    // 0's length stands for that of all rows.
    if (first < 0 || size_t(first) >= table.size() || second < 0 || size_t(second) >= table[0].size())
        return nullptr;
    // The pointer is borrowed from the table and must not be freed.
    return table[size_t(first)][size_t(second)].get();
}

// Blurs the alpha channel of the whole shadow buffer (colour bytes stay 0).
os::Surface BlurAlpha(os::Surface& buffer, int radius) {
    os::Surface out(buffer.width(), buffer.height());
    // The offset of 3 starts both buffers on the alpha byte of the first pixel, so a change of
    // pixel layout would have to be followed here.
    GaussianBlur(buffer.bytes() + 3, out.bytes() + 3, 0, 0, buffer.width(), buffer.height(), radius,
                 buffer.width());
    return out;
}

}  // namespace

void ZRFdc::DrawBitmap(int x, int y, const os::Surface* bitmap, int alpha) {
    if (!bitmap) return;
    // A negative alpha replaces the target pixels instead of blending. The other branch limits
    // alpha to 255 before the cast, because 256 would wrap to 0.
    if (alpha < 0)
        copy(x, y, *bitmap, bitmap->bounds());
    else
        alphaBlend({x, y, bitmap->width(), bitmap->height()}, *bitmap, bitmap->bounds(),
                   uint8_t(std::min(alpha, 255)), true);
}

// Unlike DrawBitmap, a negative alpha does not lead to a copy here: it becomes 255 and the bitmap
// is still blended.
void ZRFdc::DrawStretched(int x, int y, int w, int h, const os::Surface* bitmap, int alpha, bool skip) {
    if (!bitmap || skip) return;
    alphaBlend({x, y, w, h}, *bitmap, bitmap->bounds(), uint8_t(alpha < 0 ? 255 : std::min(alpha, 255)),
               true);
}

void ZRFdc::DrawFramed(int x, int y, int w, int h, const os::Surface& bitmap, int alpha) {
    const int bw = bitmap.width(), bh = bitmap.height();
    if (w == 0) w = bw;
    if (h == 0) h = bh;
    // Without scaling the nine parts are needless, and this path keeps the plain copy for a
    // negative alpha, which the stretched path turns into 255.
    if (w == bw && h == bh) {
        DrawBitmap(x, y, &bitmap, alpha);
        return;
    }
    const uint8_t a = uint8_t(alpha < 0 ? 255 : std::min(alpha, 255));
    const int b = kFrameBorder;
    // Columns and rows of the nine parts: source start and size, target start and size.
    const int sx[3] = {0, b, bw - b}, sw[3] = {b, bw - 2 * b, b};
    // A 40-pixel-wide bitmap drawn at x 100 with w 200 has source columns at 0, 10 and 30, and
    // target columns at 100, 110 and 290 with widths 10, 180 and 10. The middle part is the size
    // less 20, so the scheme presumes bitmap and target sizes of at least 20.
    const int tx[3] = {x, x + b, x + w - b}, tw[3] = {b, w - 2 * b, b};
    const int sy[3] = {0, b, bh - b}, sh[3] = {b, bh - 2 * b, b};
    const int ty[3] = {y, y + b, y + h - b}, th[3] = {b, h - 2 * b, b};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            alphaBlend({tx[col], ty[row], tw[col], th[row]}, bitmap, {sx[col], sy[row], sw[col], sh[row]}, a,
                       true);
}

void ZRFdc::DrawSkinElement(int x, int y, int w, int h, int kind, int state) {
    if (const os::Surface* bitmap = Pick(ZRFskin::Instance().Elements().bevel, kind, state))
        DrawFramed(x, y, w, h, *bitmap, 255);
}

void ZRFdc::DrawButtonFace(int x, int y, int w, int h, int variant, int state) {
    if (const os::Surface* bitmap = Pick(ZRFskin::Instance().Elements().buttonFace, variant, state))
        DrawFramed(x, y, w, h, *bitmap, 255);
}

void ZRFdc::DrawRectElement(int x, int y, int w, int h, int variant, int state) {
    // An x of 50 and w of 100 become 47 and 106. A w of 0 arrives as 6, so it does not select the
    // bitmap's own size as it does for the other two elements.
    if (const os::Surface* bitmap = Pick(ZRFskin::Instance().Elements().rectFrame, variant, state))
        DrawFramed(x - 3, y - 3, w + 6, h + 6, *bitmap, 255);
}

void ZRFdc::FillAlpha(int x, int y, int w, int h, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
    // The tile is one flat colour, so stretching it to any size leaves the colour unchanged; the
    // opacity comes from the alpha passed to the blend.
    os::Surface tile(16, 16);
    tile.fill(os::argb(255, red, green, blue));
    alphaBlend({x, y, w, h}, tile, tile.bounds(), alpha, false);
}

void ZRFdc::DrawBoxShadow(int x, int y, int w, int h, int radius, int offset, uint8_t alpha) {
    const int r = radius;
    // The margin of 3r on each side gives the blur room to fade out. With w 100 and radius 5 the
    // buffer is 130 wide and the box fills columns 15 to 114.
    os::Surface buffer(w + 6 * r, h + 6 * r);
    for (int row = 3 * r; row < 3 * r + h && row < buffer.height(); ++row)
        for (int col = 3 * r; col < 3 * r + w && col < buffer.width(); ++col)
            buffer.setPixel(col, row, os::argb(alpha, 0, 0, 0));
    const os::Surface shadow = BlurAlpha(buffer, r);
    // Only the sign of offset counts; the distance is the radius, so an offset of 135 with radius
    // 5 still moves the shadow by 5.
    const int shift = offset < 0 ? 0 : r;
    alphaBlend({x + shift - 3 * r, y + shift - 3 * r, shadow.width(), shadow.height()}, shadow,
               shadow.bounds(), 255, true);
}

os::Surface MakeShadowBitmap(const os::Surface& bitmap, int radius, int strength, int mode) {
    const int r = radius;
    os::Surface buffer(bitmap.width() + 6 * r, bitmap.height() + 6 * r);
    for (int row = 0; row < bitmap.height(); ++row)
        for (int col = 0; col < bitmap.width(); ++col) {
            const uint32_t p = bitmap.pixel(col, row);
            // A mode other than 0 or 1 leaves every alpha at 0, which gives an empty shadow.
            int a = 0;
            // 765 is three times 255, so white yields the full strength and pure red at strength
            // 192 yields 64. The result is cast to 8 bits, so strength must stay within 0 to 255.
            if (mode == 1) a = strength * (os::redOf(p) + os::greenOf(p) + os::blueOf(p)) / 765;
            if (mode == 0) a = strength * os::alphaOf(p) / 255;
            buffer.setPixel(3 * r + col, 3 * r + row, os::argb(uint8_t(a), 0, 0, 0));
        }
    return BlurAlpha(buffer, r);
}

void ZRFdc::DrawShadow(int x, int y, const os::Surface& bitmap, int radius, int offset, int mode) {
    const os::Surface shadow = MakeShadowBitmap(bitmap, radius, kShadowStrength, mode);
    const int shift = offset < 0 ? 0 : radius;
    // Taking off 3 * radius cancels the margin MakeShadowBitmap added, so the shape lines up with
    // x, y before the shift.
    alphaBlend({x + shift - 3 * radius, y + shift - 3 * radius, shadow.width(), shadow.height()}, shadow,
               shadow.bounds(), 255, true);
}

int ZRFdc::DrawText(std::string_view text, int count, os::Rect& rect, unsigned format) {
    return drawText(os::toCodePoints(Prefix(text, count)), rect, format);
}

int ZRFdc::DrawText(std::wstring_view text, int count, os::Rect& rect, unsigned format) {
    return drawText(os::toCodePoints(Prefix(text, count)), rect, format);
}

int ZRFdc::DrawText(std::string_view text, int x, int y, int w, int h, unsigned format) {
    // The rectangle is a local copy, so a caller who needs what drawText may write back must use
    // the overload that takes a rect.
    os::Rect rect{x, y, w, h};
    return DrawText(text, -1, rect, format);
}

int ZRFdc::DrawText(std::wstring_view text, int x, int y, int w, int h, unsigned format) {
    os::Rect rect{x, y, w, h};
    return DrawText(text, -1, rect, format);
}

os::Size ZRFdc::GetTextExtent(std::string_view text, int count) const {
    return textExtent(os::toCodePoints(Prefix(text, count)));
}

os::Size ZRFdc::GetTextExtent(std::wstring_view text, int count) const {
    return textExtent(os::toCodePoints(Prefix(text, count)));
}

void ZRFdc::SetClipRect(int x, int y, int w, int h, int mode) {
    // This test comes before the mode check, so an empty rectangle removes the clip even with an
    // invalid mode.
    if (w == 0 || h == 0) {
        removeClip();
        return;
    }
    // Checked before the cast so that combineClip receives a mode within the enum's range.
    if (mode < int(os::ClipMode::And) || mode > int(os::ClipMode::Copy)) return;
    combineClip({x, y, w, h}, os::ClipMode(mode));
}
