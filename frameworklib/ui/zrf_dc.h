#pragma once
// The drawing context of a window buffer, with the bitmap primitives all painting code uses. Alpha
// arguments below 0 mean a plain copy, 0 to 255 a constant opacity; per-pixel alpha means the
// bitmap's own premultiplied alpha is used as well.
#include <cstdint>
#include <string_view>

#include "oslayer/ui/draw_context.h"
#include "oslayer/ui/surface.h"

// Size of the border of frame images that stays unscaled when they are stretched.
inline constexpr int kFrameBorder = 10;

class ZRFdc : public os::DrawContext {
  public:
    using os::DrawContext::DrawContext;

    // At its own size; nothing when bitmap is null.
    void DrawBitmap(int x, int y, const os::Surface* bitmap, int alpha);
    // The whole bitmap stretched into the rectangle; nothing when bitmap is null or skip is set.
    void DrawStretched(int x, int y, int w, int h, const os::Surface* bitmap, int alpha, bool skip = false);
    // Nine-part stretch of a frame image with a fixed 10-pixel border; w or h 0 = the bitmap's.
    void DrawFramed(int x, int y, int w, int h, const os::Surface& bitmap, int alpha);
    // Skin frames: bevel kind 0 to 2 and state 0 (empty) or 1 (filled); button face variant 0 or 1
    // and state 0 to 4; rectangle frame variant 0 or 1 and state 0 or 1, drawn 3 pixels larger on
    // every side. Indexes out of range draw nothing.
    void DrawSkinElement(int x, int y, int w, int h, int kind, int state);
    void DrawButtonFace(int x, int y, int w, int h, int variant, int state);
    void DrawRectElement(int x, int y, int w, int h, int variant, int state);
    // Covers the rectangle with the colour at constant opacity.
    void FillAlpha(int x, int y, int w, int h, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);
    // Soft shadow of a rectangle: a halo when offset < 0, else a drop shadow moved right and down
    // by the radius.
    void DrawBoxShadow(int x, int y, int w, int h, int radius, int offset, uint8_t alpha);
    // Soft shadow of a bitmap's shape (mode 0) or luminance (mode 1), strength 192.
    void DrawShadow(int x, int y, const os::Surface& bitmap, int radius, int offset, int mode);

    // Text in the selected font; count −1 = the whole text (count is in characters of that text).
    int DrawText(std::string_view text, int count, os::Rect& rect, unsigned format);
    int DrawText(std::wstring_view text, int count, os::Rect& rect, unsigned format);
    int DrawText(std::string_view text, int x, int y, int w, int h, unsigned format);
    int DrawText(std::wstring_view text, int x, int y, int w, int h, unsigned format);
    os::Size GetTextExtent(std::string_view text, int count) const;
    os::Size GetTextExtent(std::wstring_view text, int count) const;

    // w or h 0 removes the clip region; else the rectangle combines with it in the given mode
    // (1 and, 2 or, 3 xor, 4 difference, 5 copy; others are ignored).
    void SetClipRect(int x, int y, int w, int h, int mode);
};

// The shadow bitmap of a bitmap: (bw + 6r) × (bh + 6r), colour 0, alpha from the source's shape
// (mode 0) or luminance (mode 1) at strength s, blurred with radius r.
os::Surface MakeShadowBitmap(const os::Surface& bitmap, int radius, int strength, int mode);
