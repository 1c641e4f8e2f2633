/*
 * Draws pixels and text into one selected surface, and keeps each write inside both that surface
 * and a clip mask of one byte per pixel. An empty mask means no clipping; it is built at the first
 * clip combination and dropped whenever a surface is selected, so a surface is selected first,
 * then clipped, then drawn on. Copies, blends and fills walk the unclipped runs of a row, while
 * stretching and glyphs test pixel by pixel. Text is split into lines and aligned, and each line
 * is then either drawn through the glyph coverage or only recorded with its position. Without a
 * selected surface the drawing calls do nothing.
 */
#include "oslayer/ui/draw_context.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace os {

namespace {

// Multiplies two bytes as fractions of 255, rounded to nearest: 255 with 255 stays 255, and 128
// with 128 gives (16384 + 127) / 255 = 64.
uint8_t scaleByte(unsigned value, unsigned factor) {
    return uint8_t((value * factor + 127) / 255);
}

// One blended pixel; see DrawContext::alphaBlend.
uint32_t blendPixel(uint32_t dst, uint32_t src, unsigned constAlpha, bool perPixelAlpha) {
    const unsigned srcAlpha = scaleByte(alphaOf(src), constAlpha);
    // With per-pixel alpha the source colours must already be multiplied by their alpha, since
    // they are scaled by constAlpha alone below. Source 0x80800000 over opaque white with
    // constAlpha 255 keeps 127 of the target and gives 0xFFFF7F7F.
    const unsigned keep = 255 - (perPixelAlpha ? srcAlpha : constAlpha);
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const unsigned s = scaleByte((src >> shift) & 0xFF, constAlpha);
        const unsigned d = scaleByte((dst >> shift) & 0xFF, keep);
        // The cap matters when a source colour is larger than its alpha: the sum could pass 255
        // and carry into the next channel.
        out |= uint32_t(std::min(s + d, 255u)) << shift;
    }
    return out;
}

// Source coordinate that samples the centre of target step i of n over a source span of m.
int sampleAt(int i, int n, int m) {
    // Doubling both sides keeps the half-pixel offset in integers. Shrinking 4 pixels to 2 samples
    // 1 and 3; enlarging 2 to 4 samples 0, 0, 1, 1. The 64-bit product keeps large sizes from
    // overflowing.
    return int((2 * int64_t(i) + 1) * m / (2 * int64_t(n)));
}

}  // namespace

// The mask is laid out by the target's width and height, so it cannot outlive a change of target.
// Selecting the returned surface again restores the target but not its clip.
Surface* DrawContext::select(Surface* target) {
    Surface* previous = target_;
    target_ = target;
    clip_.clear();
    return previous;
}

bool DrawContext::inClip(int x, int y) const {
    // The bounds test has to come first, because the mask index below is valid only for a point on
    // the target.
    if (!target_ || x < 0 || y < 0 || x >= target_->width() || y >= target_->height()) return false;
    return clip_.empty() || clip_[size_t(y) * size_t(target_->width()) + size_t(x)] != 0;
}

// Null stands for a row without clipping, so callers check for it before adding an x offset. The
// row must lie on the target; it is not checked here.
const uint8_t* DrawContext::clipRow(int y) const {
    return clip_.empty() ? nullptr : clip_.data() + size_t(y) * size_t(target_->width());
}

namespace {
// Calls run(start, length) for each run of cells inside the clip among the `n` cells from `cells`
// (every cell when there is no clip). Cells hold 0 or 1; a run ends at the next 0.
template <class Run>
void forEachRunInside(const uint8_t* cells, int n, Run run) {
    if (!cells) {
        if (n > 0) run(0, n);
        return;
    }
    const uint8_t* const end = cells + n;
    for (const uint8_t* at = cells; at < end;) {
        // Cells 0 1 1 0 1 give run(1, 2) and run(4, 1). The search finds only cells equal to 1, so
        // any other nonzero value in the mask would count as clipped here although inClip accepts
        // it.
        const auto* first = static_cast<const uint8_t*>(std::memchr(at, 1, size_t(end - at)));
        if (!first) return;
        const auto* last = static_cast<const uint8_t*>(std::memchr(first, 0, size_t(end - first)));
        if (!last) last = end;
        run(int(first - cells), int(last - first));
        at = last;
    }
}

// Combines a run of cells that all lie inside or all outside the rectangle. The cells hold 0 or 1, so
// every mode either keeps the run, sets it to one value or (Xor inside the rectangle) inverts it.
void combineRun(uint8_t* first, uint8_t* last, bool inRect, ClipMode mode) {
    // A run may have no cells, as when the rectangle touches the left edge; each mode then changes
    // nothing.
    const auto set = [&](uint8_t value) { std::memset(first, value, size_t(last - first)); };
    switch (mode) {
        case ClipMode::And:
            if (!inRect) set(0);
            return;
        case ClipMode::Or:
            if (inRect) set(1);
            return;
        case ClipMode::Xor:
            if (inRect)
                for (uint8_t* cell = first; cell != last; ++cell) *cell ^= 1;
            return;
        case ClipMode::Diff:
            if (inRect) set(0);
            return;
        case ClipMode::Copy:
            set(inRect ? 1 : 0);
            return;
    }
}
}  // namespace

void DrawContext::combineClip(const Rect& rect, ClipMode mode) {
    if (!target_) return;
    const size_t w = size_t(target_->width());
    // With no mask yet everything is visible, so the mask starts as all ones: And then leaves just
    // the rectangle, and Or changes nothing. A mask that ends up all zeros is still not empty, so
    // it hides everything instead of lifting the clip.
    if (clip_.empty()) clip_.assign(w * size_t(target_->height()), 1);
    const Rect r = rect.intersect(target_->bounds());
    // Row by row, in runs left of, in and right of the rectangle.
    const size_t left = r.empty() ? w : size_t(r.x), right = r.empty() ? w : size_t(r.right());
    for (int y = 0; y < target_->height(); ++y) {
        uint8_t* row = clip_.data() + size_t(y) * w;
        // Rows that miss the rectangle still need combining, because And and Copy clear what lies
        // outside it.
        if (r.empty() || y < r.y || y >= r.bottom()) {
            combineRun(row, row + w, false, mode);
            continue;
        }
        combineRun(row, row + left, false, mode);
        combineRun(row + left, row + right, true, mode);
        combineRun(row + right, row + w, false, mode);
    }
}

void DrawContext::copy(int x, int y, const Surface& source, const Rect& from) {
    if (!target_) return;
    const Rect src = from.intersect(source.bounds());
    // What was cut off the source's left or top moves the target by the same amount. Copying
    // from.x = -3 with width 8 to x = 10 leaves source 0 to 4, which lands at 13.
    const Rect to = Rect{x + src.x - from.x, y + src.y - from.y, src.w, src.h}.intersect(target_->bounds());
    if (to.empty()) return;
    // Runs of whole rows: a copy within one surface whose areas overlap on a row stays intact.
    for (int ty = to.y; ty < to.bottom(); ++ty) {
        uint32_t* out = target_->row(ty) + to.x;
        // Maps the target position back to the source, so the cut made by the target's bounds is
        // carried over as well.
        const uint32_t* in = source.row(ty - y + from.y) + (to.x - x + from.x);
        const uint8_t* cells = clipRow(ty);
        forEachRunInside(cells ? cells + to.x : nullptr, to.w, [&](int start, int length) {
            std::memmove(out + start, in + start, size_t(length) * sizeof(uint32_t));
        });
    }
}

void DrawContext::stretch(const Rect& to, const Surface& source, const Rect& from, StretchMode mode) {
    if (!target_ || to.empty() || from.empty() || source.empty()) return;
    const Rect visible = to.intersect(target_->bounds());
    for (int ty = visible.y; ty < visible.bottom(); ++ty) {
        // Steps count from the full target rectangle, not its visible part, so a picture partly
        // off the surface keeps its scale and position.
        const int i = ty - to.y;
        const int y0 = from.y + int(int64_t(i) * from.h / to.h);
        // Neighbouring spans meet without gaps: 5 source rows on 2 target rows give 0 to 2 and 2
        // to 5, the end excluded. The minimum of one row serves an axis that is enlarged while the
        // other shrinks, and keeps the pixel count below from being zero.
        const int y1 = std::max(y0 + 1, from.y + int(int64_t(i + 1) * from.h / to.h));
        for (int tx = visible.x; tx < visible.right(); ++tx) {
            if (!inClip(tx, ty)) continue;
            const int j = tx - to.x;
            // Averaging is used only if at least one axis shrinks; otherwise one sample per target
            // pixel is enough.
            if (mode == StretchMode::Nearest || (from.w <= to.w && from.h <= to.h)) {
                // The source rectangle may reach past the surface; clamping then repeats the edge
                // pixels.
                const int sx = std::clamp(from.x + sampleAt(j, to.w, from.w), 0, source.width() - 1);
                const int sy = std::clamp(from.y + sampleAt(i, to.h, from.h), 0, source.height() - 1);
                target_->setPixel(tx, ty, source.pixel(sx, sy));
                continue;
            }
            const int x0 = from.x + int(int64_t(j) * from.w / to.w);
            const int x1 = std::max(x0 + 1, from.x + int(int64_t(j + 1) * from.w / to.w));
            unsigned sum[4] = {0, 0, 0, 0};
            unsigned count = 0;
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx) {
                    const uint32_t p = source.pixel(std::clamp(sx, 0, source.width() - 1),
                                                    std::clamp(sy, 0, source.height() - 1));
                    for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xFF;
                    ++count;
                }
            uint32_t out = 0;
            // Adding half the count rounds to nearest: a sum of 21 over 2 pixels gives 11.
            for (int c = 0; c < 4; ++c) out |= uint32_t((sum[c] + count / 2) / count) << (8 * c);
            target_->setPixel(tx, ty, out);
        }
    }
}

void DrawContext::alphaBlend(const Rect& to, const Surface& source, const Rect& from, uint8_t constAlpha,
                             bool perPixelAlpha) {
    if (!target_ || to.empty() || from.empty() || source.empty()) return;
    const Rect visible = to.intersect(target_->bounds());
    for (int ty = visible.y; ty < visible.bottom(); ++ty) {
        const int sy = std::clamp(from.y + sampleAt(ty - to.y, to.h, from.h), 0, source.height() - 1);
        uint32_t* out = target_->row(ty);
        const uint32_t* in = source.row(sy);
        const uint8_t* cells = clipRow(ty);
        // Runs are counted from visible.x, while the row pointers start at column 0, hence the
        // offset added in the loop.
        forEachRunInside(cells ? cells + visible.x : nullptr, visible.w, [&](int start, int length) {
            for (int tx = visible.x + start; tx < visible.x + start + length; ++tx) {
                const int sx = std::clamp(from.x + sampleAt(tx - to.x, to.w, from.w), 0, source.width() - 1);
                out[tx] = blendPixel(out[tx], in[sx], constAlpha, perPixelAlpha);
            }
        });
    }
}

void DrawContext::fillRect(const Rect& rect, uint32_t value) {
    if (!target_) return;
    fillClipped(rect.intersect(target_->bounds()), value);
}

// Expects a selected target and a rectangle already cut to its bounds, as neither is checked here.
// The value replaces all four channels without blending.
void DrawContext::fillClipped(const Rect& r, uint32_t value) {
    if (r.empty()) return;
    for (int y = r.y; y < r.bottom(); ++y) {
        uint32_t* out = target_->row(y) + r.x;
        const uint8_t* cells = clipRow(y);
        forEachRunInside(cells ? cells + r.x : nullptr, r.w,
                         [&](int start, int length) { std::fill_n(out + start, length, value); });
    }
}

Size DrawContext::textExtent(std::u32string_view text) const {
    if (!font_) return {};
    return font_->extent(text);
}

std::vector<std::u32string> DrawContext::layoutLines(std::u32string_view text, int width,
                                                     unsigned format) const {
    std::vector<std::u32string> lines;
    if (format & kTextSingleLine) {
        std::u32string line(text);
        // A line break of "\r\n" becomes one space, since the carriage return is dropped. Word
        // breaking is not applied in this mode.
        std::replace(line.begin(), line.end(), U'\n', U' ');
        std::erase(line, U'\r');
        lines.push_back(std::move(line));
        return lines;
    }
    size_t start = 0;
    // The comparison includes the end of the text, so empty text yields one empty line and "a\n"
    // yields "a" and an empty line.
    while (start <= text.size()) {
        size_t end = text.find(U'\n', start);
        if (end == std::u32string_view::npos) end = text.size();
        std::u32string paragraph(text.substr(start, end - start));
        std::erase(paragraph, U'\r');
        // Word break: fill each line with whole words while they fit; a word wider than the line
        // stands alone on its own line.
        while ((format & kTextWordBreak) && font_ && font_->extent(paragraph).w > width) {
            // Finds the last space whose preceding text still fits. If each character is 1 wide
            // and the width is 5, "ab cd ef" is cut at 5 into "ab cd" and "ef".
            size_t cut = 0;
            for (size_t pos = paragraph.find(U' '); pos != std::u32string::npos;
                 pos = paragraph.find(U' ', pos + 1)) {
                if (font_->extent(std::u32string_view(paragraph).substr(0, pos)).w > width) break;
                cut = pos;
            }
            // No space fits, so the cut goes to the first one and the overlong word gets its own
            // line; with no space left, the rest is added whole after the loop.
            if (cut == 0) cut = paragraph.find(U' ');
            if (cut == std::u32string::npos) break;
            lines.push_back(paragraph.substr(0, cut));
            // Removes the spaces at the cut too, so the next line starts with a word and each
            // round shortens the paragraph, which ends the loop.
            paragraph.erase(0, paragraph.find_first_not_of(U' ', cut));
            if (paragraph.find_first_not_of(U' ') == std::u32string::npos) paragraph.clear();
        }
        lines.push_back(std::move(paragraph));
        start = end + 1;
    }
    return lines;
}

int DrawContext::drawText(std::u32string_view text, Rect& rect, unsigned format) {
    if (!font_) return 0;
    const auto lines = layoutLines(text, rect.w, format);
    const int lineHeight = font_->height();
    const int total = lineHeight * int(lines.size());
    // Measuring needs a font but no target. The incoming width sets the wrapping and is then
    // replaced by the widest line; the position stays as it was.
    if (format & kTextCalcRect) {
        int widest = 0;
        for (const auto& line : lines) widest = std::max(widest, font_->extent(line).w);
        rect.w = widest;
        rect.h = total;
        return total;
    }
    if (!target_) return 0;
    int top = rect.y;
    if (format & kTextSingleLine) {
        // When both flags are set, bottom wins over centre, and likewise right wins over centre
        // below. Several lines always start at the top of the rectangle.
        if (format & kTextVCenter) top = rect.y + (rect.h - lineHeight) / 2;
        if (format & kTextBottom) top = rect.bottom() - lineHeight;
    }
    const Rect clip = (format & kTextNoClip) ? target_->bounds() : rect;
    for (const auto& line : lines) {
        const int width = font_->extent(line).w;
        int left = rect.x;
        if (format & kTextCenter) left = rect.x + (rect.w - width) / 2;
        if (format & kTextRight) left = rect.right() - width;
        // Recording replaces drawing, but comes after the alignment so that the recorded position
        // is the one drawing would use.
        if (placed_) {
            placed_->push_back(placeLine(line, left, top + font_->ascent(), rect, clip));
            top += lineHeight;
            continue;
        }
        if (opaqueText_) {
            // The background covers just the line's own width and height, not the whole rectangle,
            // and is forced opaque.
            fillClipped(Rect{left, top, width, lineHeight}.intersect(clip).intersect(target_->bounds()),
                        backColor_ | 0xFF000000u);
        }
        drawLine(line, left, top + font_->ascent(), clip);
        top += lineHeight;
    }
    return total;
}

void DrawContext::drawLine(std::u32string_view line, int x, int baseline, const Rect& clip) {
    const Rect area = clip.intersect(target_->bounds());
    for (char32_t c : line) {
        const Glyph g = font_->glyph(c);
        for (int gy = 0; gy < g.height; ++gy) {
            // A glyph's top is its height above the baseline: baseline 20 and top 12 put its first
            // row at 8.
            const int py = baseline - g.top + gy;
            if (py < area.y || py >= area.bottom()) continue;
            for (int gx = 0; gx < g.width; ++gx) {
                const int px = x + g.left + gx;
                if (px < area.x || px >= area.right() || !inClip(px, py)) continue;
                blendCoverage(px, py, g.coverage[size_t(gy) * size_t(g.width) + size_t(gx)]);
            }
        }
        // The pen advances even for glyphs that were clipped away, so the visible ones keep their
        // places.
        x += g.advance;
    }
}

PlacedText DrawContext::placeLine(std::u32string_view line, int x, int baseline, const Rect& box,
                                  const Rect& clip) const {
    constexpr uint8_t kHalfCoverage = 128;
    PlacedText placed;
    placed.text = std::u32string(line);
    placed.box = box;
    placed.colour = textColor_ & 0xFFFFFF;
    placed.lineHeight = font_->height();
    // The visible area and the pixel positions must be worked out as in drawLine, or the record
    // would no longer match what is drawn.
    const Rect area = clip.intersect(target_->bounds());
    int left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    for (char32_t c : line) {
        const Glyph g = font_->glyph(c);
        for (int gy = 0; gy < g.height; ++gy)
            for (int gx = 0; gx < g.width; ++gx) {
                const uint8_t coverage = g.coverage[size_t(gy) * size_t(g.width) + size_t(gx)];
                if (coverage == 0) continue;
                const int px = x + g.left + gx, py = baseline - g.top + gy;
                left = std::min(left, px);
                top = std::min(top, py);
                // Right and bottom are exclusive, so ink in columns 3 to 7 gives a width of 5. The
                // ink box also takes in pixels that are clipped away.
                right = std::max(right, px + 1);
                bottom = std::max(bottom, py + 1);
                const bool shown =
                    px >= area.x && px < area.right() && py >= area.y && py < area.bottom() && inClip(px, py);
                // Only pixels at least half covered count as cut, so losing a glyph's faint edge
                // is not reported.
                if (!shown && coverage >= kHalfCoverage) ++placed.cutPixels;
            }
        x += g.advance;
    }
    // A line without ink, such as one of spaces, leaves the limits at their starting values, and
    // the box keeps its default.
    if (left < right) placed.ink = {left, top, right - left, bottom - top};
    return placed;
}

void DrawContext::blendCoverage(int x, int y, uint8_t coverage) {
    if (coverage == 0) return;
    const uint32_t dst = target_->pixel(x, y);
    // Full alpha in the text colour keeps an opaque target opaque, because the alpha channel is
    // blended like the others.
    const uint32_t colour = textColor_ | 0xFF000000u;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int d = int((dst >> shift) & 0xFF);
        const int s = int((colour >> shift) & 0xFF);
        // Integer division truncates toward zero, so the rounding term takes the sign of the
        // difference. From 200 to 0 at coverage 128 the step is (-25600 - 127) / 255 = -100, which
        // leaves 100; coverage 255 lands exactly on the text colour.
        out |= uint32_t(d + ((s - d) * coverage + (s > d ? 127 : -127)) / 255) << shift;
    }
    target_->setPixel(x, y, out);
}

}  // namespace os
