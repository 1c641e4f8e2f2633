#pragma once
// A drawing context on a surface: copies, stretches, alpha blends, fills and text, all limited to
// the surface and to the context's clip region. It stands in for the platform's device context; a
// context draws into the surface that is selected into it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "oslayer/ui/font.h"
#include "oslayer/ui/surface.h"

namespace os {

// How a rectangle combines with the current clip region (no region counts as the whole surface).
enum class ClipMode : int { And = 1, Or = 2, Xor = 3, Diff = 4, Copy = 5 };

// How a stretch samples: the nearest source pixel, or the average of the source area (halftone).
enum class StretchMode { Nearest, Halftone };

// Text format bits.
inline constexpr unsigned kTextLeft = 0x0;
inline constexpr unsigned kTextCenter = 0x1;
inline constexpr unsigned kTextRight = 0x2;
inline constexpr unsigned kTextTop = 0x0;
inline constexpr unsigned kTextVCenter = 0x4;  // single-line text only
inline constexpr unsigned kTextBottom = 0x8;   // single-line text only
inline constexpr unsigned kTextWordBreak = 0x10;
inline constexpr unsigned kTextSingleLine = 0x20;
inline constexpr unsigned kTextNoClip = 0x100;
inline constexpr unsigned kTextCalcRect = 0x400;  // measure only: the rectangle gets the text's size

// One line of text as drawText placed it, for the checks of what a window shows.
struct PlacedText {
    std::u32string text;
    Rect box;           // the rectangle drawText was given
    Rect ink;           // where the line's ink lands, before any clipping (empty for a blank line)
    int cutPixels = 0;  // ink pixels of at least half coverage that the box, the clip or the surface cut off
    uint32_t colour = 0;  // 0xRRGGBB
    int lineHeight = 0;   // of the font it is drawn in
};

class DrawContext {
  public:
    explicit DrawContext(Surface* target = nullptr) : target_(target) {}
    virtual ~DrawContext() = default;
    DrawContext(const DrawContext&) = delete;
    DrawContext& operator=(const DrawContext&) = delete;

    // Selects another surface and returns the one selected before. The clip region is removed.
    Surface* select(Surface* target);
    Surface* target() const { return target_; }

    void removeClip() { clip_.clear(); }
    void combineClip(const Rect& rect, ClipMode mode);
    bool hasClip() const { return !clip_.empty(); }
    bool inClip(int x, int y) const;

    // Copies the source rectangle to (x, y), all four bytes of each pixel.
    void copy(int x, int y, const Surface& source, const Rect& from);
    // Stretches the source rectangle into `to`.
    void stretch(const Rect& to, const Surface& source, const Rect& from, StretchMode mode);
    // Blends the source rectangle, stretched into `to` by nearest sampling, over the target: each
    // source byte is first scaled by constAlpha / 255; with perPixelAlpha the target keeps
    // (255 − scaled source alpha) / 255 of itself, else (255 − constAlpha) / 255.
    void alphaBlend(const Rect& to, const Surface& source, const Rect& from, uint8_t constAlpha,
                    bool perPixelAlpha);
    // Sets every pixel of the rectangle to `value` (0xAARRGGBB).
    void fillRect(const Rect& rect, uint32_t value);

    void setFont(std::shared_ptr<const Font> font) { font_ = std::move(font); }
    const std::shared_ptr<const Font>& font() const { return font_; }
    void setTextColor(uint32_t rgb) { textColor_ = rgb; }
    uint32_t textColor() const { return textColor_; }
    // Opaque: each text line's box is filled with the background colour before the characters.
    void setTextBackground(uint32_t rgb, bool opaque) {
        backColor_ = rgb;
        opaqueText_ = opaque;
    }

    // Draws text in the rectangle with the format bits; returns the height of the text drawn, 0
    // without a font. With kTextCalcRect nothing is drawn and `rect` gets the text's width and
    // height (its left and top stay).
    int drawText(std::u32string_view text, Rect& rect, unsigned format);
    // The size of one line of text in the selected font; (0, 0) without a font.
    Size textExtent(std::u32string_view text) const;
    // While `placed` is set, drawText appends every line it places to it and draws no text.
    void recordText(std::vector<PlacedText>* placed) { placed_ = placed; }

  private:
    std::vector<std::u32string> layoutLines(std::u32string_view text, int width, unsigned format) const;
    void drawLine(std::u32string_view line, int x, int baseline, const Rect& clip);
    PlacedText placeLine(std::u32string_view line, int x, int baseline, const Rect& box,
                         const Rect& clip) const;
    // Row y's cells of the clip, or null without a clip.
    const uint8_t* clipRow(int y) const;
    // Fills the part of `r` (inside the target) that lies in the clip.
    void fillClipped(const Rect& r, uint32_t value);
    void blendCoverage(int x, int y, uint8_t coverage);

    Surface* target_ = nullptr;
    std::vector<uint8_t> clip_;  // one byte a pixel of the target, 1 = inside; empty = no clip
    std::shared_ptr<const Font> font_;
    uint32_t textColor_ = 0;
    uint32_t backColor_ = 0xFFFFFF;
    bool opaqueText_ = false;
    std::vector<PlacedText>* placed_ = nullptr;
};

}  // namespace os
