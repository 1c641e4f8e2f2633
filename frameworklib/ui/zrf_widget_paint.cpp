// Widget painting: every setter, click and page switch ends here, so this alone decides how each kind
// of widget looks in each state. Widgets draw into their window's work buffer under its paint lock and
// copy their rectangle to the screen.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>

#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/ui/hud_draw.h"
#include "frameworklib/ui/ui_editor.h"
#include "frameworklib/ui/zrf_dc.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_widget.h"
#include "frameworklib/ui/zrf_wnd.h"

namespace {

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;
// The text of an inactive widget: dark grey, which reads against the inactive button face, the grey
// input box and the page's background alike (contrast 3:1 at least); a light grey was lost on them.
constexpr uint32_t kGrey = 0x303030;
constexpr uint32_t kBlue = 0x0000FF;
constexpr int kShadowRadius = 10;
constexpr int kHaloRadius = 2;
constexpr int kShadowOffset = 135;
constexpr int kFaceDisabled = 0, kFaceEnabled = 1;
constexpr int kLowButton = 28;
constexpr int kNarrowWidget = 28;
constexpr int kIconMargin = 8;

uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) {
    return (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
}

// Rectangle from its edges.
os::Rect Edges(int left, int top, int right, int bottom) {
    return {left, top, right - left, bottom - top};
}

// The bitmap of a colour index, clamped to the table.
template <class Table>
const os::Surface* ByColour(const Table& table, int colour) {
    return table[size_t(std::clamp(colour, 0, int(table.size()) - 1))].get();
}

// The second index picks the size, 1 being the small bitmap. Colour numbers past the table end up
// on its last LED and negative ones on its first, so callers may pass a computed number.
const os::Surface* RoundLed(int colour, bool small) {
    const auto& leds = ZRFskin::Instance().Elements().ledRound;
    return leds[size_t(std::clamp(colour, 0, int(leds.size()) - 1))][small ? 1 : 0].get();
}

// Horizontal place of a picture or round LED: 8 pixels from the left or right edge, or centred.
int IconX(uint32_t style, int x, int w, int iconWidth) {
    if (style & UI_ICON_LEFT) return x + kIconMargin;
    if (style & UI_ICON_RIGHT) return x + w - kIconMargin - iconWidth;
    return x + (w - iconWidth) / 2;
}

// Gives 0 when there is no main panel. The input box then has no height, and the height test for
// the lock icon passes for any button with a height.
int CellHeight() {
    const ZRFpanel* panel = ZRFpanel::Main();
    return panel ? panel->gridCellHeight : 0;
}

// Format bits of the one-line alignment codes.
unsigned AlignmentFormat(uint32_t code) {
    using namespace os;
    switch (code) {
        case UI_BOTTOMCENTER:
            return kTextCenter | kTextBottom;
        case UI_BOTTOMRIGHT:
            return kTextRight | kTextBottom;
        case UI_LEFT:
        case UI_LEFT_ELLIPSIS:
        case UI_LEFT_FIT:
            return kTextLeft | kTextVCenter;
        case UI_CENTER:
            return kTextCenter | kTextVCenter;
        case UI_RIGHT:
            return kTextRight | kTextVCenter;
        case UI_TOPLEFT:
            return kTextLeft | kTextTop;
        case UI_TOPCENTER:
            return kTextCenter | kTextTop;
        case UI_TOPRIGHT:
            return kTextRight | kTextTop;
        // UI_BOTTOMLEFT and every code not listed above land here, so an unknown alignment still
        // draws, at the bottom left.
        default:
            return kTextLeft | kTextBottom;
    }
}

// The text cut so that it fits the width with an ellipsis at its end.
std::wstring WithEndEllipsis(const ZRFdc& dc, std::wstring text, int width) {
    // Text that fits is returned untouched. Otherwise characters go from the end until text and
    // dots fit together; if not even the dots fit, the loop stops at the empty text and the dots
    // alone are returned.
    if (dc.GetTextExtent(text, -1).w <= width) return text;
    while (!text.empty() && dc.GetTextExtent(text + L"...", -1).w > width) text.pop_back();
    return text + L"...";
}

void DrawLine(ZRFdc& dc, std::wstring_view text, const os::Rect& r, unsigned format) {
    // DrawText takes a rectangle it may write to, as the measuring call in DrawCaption relies on,
    // so it gets a copy and the caller's rectangle stays as it was.
    os::Rect rect = r;
    dc.DrawText(text, -1, rect, format | os::kTextSingleLine);
}

// The caption's font, or a smaller skin font when the caption is wider than `width` in it: a narrow value
// field shows its caption whole. The font itself when none of them takes it whole.
std::shared_ptr<const os::Font> FittingFont(ZRFdc& dc, const std::shared_ptr<const os::Font>& font,
                                            std::wstring_view text, int width) {
    // Measuring selects the tried font into dc and leaves it there. The caller therefore has to
    // select the font that is returned, since the last one tried may be another.
    const auto fits = [&](const std::shared_ptr<const os::Font>& f) {
        dc.setFont(f);
        return dc.GetTextExtent(text, -1).w <= width;
    };
    if (fits(font)) return font;
    for (const uint32_t smaller : {UI_FONT_SMALL, UI_FONT_TINY})
        if (auto f = ZRFskin::Instance().Font(int(smaller >> 3)); f && fits(f)) return f;
    return font;
}

}  // namespace

// Later tests win over earlier ones: the access level turns an enabled widget to 0, a press turns
// either into 3, and on a button faceOverride beats them all, 1 giving state 3 and 2 giving state
// 4. Plain widgets ignore the access level. State 0 is what the painters treat as inactive.
int ZRFwidget::DrawingState() const {
    int state = enabled ? 1 : 0;
    if (kind != kKindPlain && UserBelowAccess()) state = 0;
    if (pressed) state = 3;
    const int face = faceOverride;
    if (kind == kKindButton && (face == 1 || face == 2)) state = face + 2;
    return state;
}

// The background is put back first, so an invisible widget, or one in the dark phase of its
// blinking, is erased simply by not being drawn. Check boxes are drawn in that phase too, because
// they blink by their LED and keep the caption. The lock is held until the screen copy is done, so
// no other painter under it can change the rectangle in between.
void ZRFwidget::Paint() {
    if (id == 0 || !live || !window) return;
    std::lock_guard lock(window->paintLock);
    window->RestoreBackground(x, y, w, h);
    if (visible && (!blinkPhase || kind == kKindCheckBox)) PaintInto(window->WorkDC(), true);
    if (UIeditor* editor = EditorOfWindow(); editor && editor->OptionSet(UIeditor::SHOW_BORDERS) && visible)
        hud::FrameRect(*window->WorkDC().target(), {x, y, w, h},
                       editor->SelectedId() == id ? 0xFFFF00 : 0x000000);
    window->UpdateScreen(x, y, w, h);
}

// Shared by Paint and PaintGround. The order matters: the back colour lies under everything, and
// stateValue is refreshed from the parameter before any painter chooses a face, LED or colour by
// it. Parameters with options and input fields keep the stateValue they have.
void ZRFwidget::PaintInto(ZRFdc& dc, bool withLinked) {
    if (hasBackColor) dc.FillAlpha(x, y, w, h, backColor[0], backColor[1], backColor[2], backColor[3]);
    const int state = DrawingState();
    if (parameter && !parameter->options && kind != kKindInput) stateValue = int(*parameter);
    switch (kind) {
        case kKindInput:
            PaintInputField(dc, state);
            break;
        case kKindScrollBar:
            PaintScrollBar(dc, state);
            break;
        case kKindCheckBox:
            PaintCheckBox(dc, state);
            break;
        default:
            PaintGeneral(dc, state, withLinked);
            break;
    }
}

// Draws into the caller's dc with neither background, border nor screen copy, and leaves the
// linked widget out. The blink phase does not hide the widget here. The dc holds a pointer to the
// local list while painting, so it must be taken back before the list is returned.
std::vector<os::PlacedText> ZRFwidget::PaintGround(ZRFdc& dc) {
    std::vector<os::PlacedText> texts;
    if (!visible || !window) return texts;
    std::lock_guard lock(window->paintLock);
    dc.recordText(&texts);
    PaintInto(dc, false);
    dc.recordText(nullptr);
    return texts;
}

void ZRFwidget::PaintInputField(ZRFdc& dc, int state) {
    const bool small = (style & UI_SMALL) != 0;
    const uint32_t colour = hasTextColor ? Rgb(textColor[0], textColor[1], textColor[2])
                            : state == 0 ? kGrey
                                         : kBlack;
    dc.setTextBackground(kWhite, false);
    // The box stands on the widget's bottom edge and its height comes from the grid cell, not from
    // h. With a cell 80 pixels high it is 40, or 32 for a small field.
    const int box = small ? int(CellHeight() * 0.4) : CellHeight() / 2;
    const int variant = (style & UI_ALTERNATE_SKIN) ? 1 : 0;
    if (const os::Surface* field =
            ZRFskin::Instance().Elements().inputField[size_t(variant)][state != 0 ? 1 : 0].get())
        dc.DrawFramed(x, y + h - box, w, box - 1, *field, 255);
    const auto previousFont = dc.font();
    if (font) {
        // The width given is that of the caption rectangle, which runs from x + 2 to x + w. Both
        // sizes give the caption a strip 20 pixels high above the line of the value, from 50 to 30
        // pixels over the bottom or from 42 to 22.
        dc.setFont(FittingFont(dc, font, captionLine2, w - 2));
        dc.setTextColor(colour);
        const int top = small ? 42 : 50, bottom = small ? 22 : 30;
        DrawLine(dc, captionLine2, Edges(x + 2, y + h - top, x + w, y + h - bottom),
                 os::kTextLeft | os::kTextBottom);
    }
    dc.setFont(ZRFskin::Instance().Font(int((small ? UI_FONT_SMALL : UI_FONT_MEDIUM) >> 3)));
    const int face = faceOverride;
    // While faceOverride is 1 or 2 it decides the colour of the value, even over the widget's own
    // text colour. The caption above has already been drawn and keeps its colour.
    dc.setTextColor(face == 1 ? kBlack : face == 2 ? kWhite : colour);
    std::wstring shown;
    if (parameter && parameter->options)
        TranslateCaption(parameter->Format(true), shown);
    else
        TranslateCaption(valueText, shown);
    const uint32_t align = style & kStyleAlignMask;
    const unsigned horizontal = align == UI_RIGHT ? os::kTextRight : align == UI_CENTER ? os::kTextCenter : 0;
    DrawLine(dc, shown, Edges(x + 8, y + h - (small ? 22 : 28), x + w - 8, y + h),
             horizontal | os::kTextVCenter);
    // The dc is the one all widgets of the window draw with, so each painter hands back the font
    // it found.
    dc.setFont(previousFont);
}

void ZRFwidget::PaintScrollBar(ZRFdc& dc, int state) {
    const SkinElements& skin = ZRFskin::Instance().Elements();
    const bool horizontal = h < w;
    const int t = horizontal ? h : w, length = horizontal ? w : h;
    const int v = visibleCount, n = totalCount, p = value;
    if (skin.scrollbar[0]) dc.DrawFramed(x, y, w, h, *skin.scrollbar[0], 255);
    // The handle is 5 pixels shorter for every hidden entry but never shorter than one and a half
    // times the bar's thickness. For t = 40, length = 400, v = 10 and n = 30 it is 400 - 100 - 74
    // = 226; with 70 entries the sum would be 26, so 60 is used.
    const int handle = std::max(int(1.5 * t), length + 5 * (v - n) + 2 * (3 - t));
    int arrowFace = kFaceDisabled;
    // Centres a bitmap in the rectangle at the offset along the track.
    auto centred = [&](const os::Surface* bitmap, int along, int size, int alpha) {
        // A skin without this bitmap leaves its place empty; the face below it is drawn all the
        // same.
        if (!bitmap) return;
        const int bx = horizontal ? x + along + (size - bitmap->width()) / 2 : x + (t - bitmap->width()) / 2;
        const int by =
            horizontal ? y + (t - bitmap->height()) / 2 : y + along + (size - bitmap->height()) / 2;
        dc.DrawBitmap(bx, by, bitmap, alpha);
    };
    if (v < n) {
        // Maps p from 0 to n - v onto the free way between the arrows, multiplying before dividing
        // so that the integer division loses little. In the example above the free way is 100
        // pixels: p = 10 gives 37 + 50 = 87, and p = 20 gives 137, where the handle ends at 363,
        // just at the far arrow. The test v < n keeps the divisor above zero.
        const int offset = t - 3 + ((2 * (3 - t) + length - handle) * p) / (n - v);
        const int face = enabled ? kFaceEnabled : kFaceDisabled;
        if (horizontal)
            dc.DrawButtonFace(x + offset, y + 3, handle, t - 6, 0, face);
        else
            dc.DrawButtonFace(x + 3, y + offset, t - 6, handle, 0, face);
        centred(skin.scrollbar[horizontal ? 1 : 2].get(), offset, handle, 255);
        // The place of the handle is noted in the same units as `along`, from the start of the
        // bar. When all entries fit, no handle is drawn and both fields keep their last values.
        handlePosition = offset;
        handleLength = handle;
        arrowFace = state != 0 ? kFaceEnabled : kFaceDisabled;
    }
    // When there is nothing to scroll, the arrows stay but fade to 128 on the inactive face that
    // arrowFace started with.
    const int arrowAlpha = v < n ? 192 : 128;
    const int far = length - t;
    for (const int along : {0, far}) {
        if (horizontal)
            dc.DrawButtonFace(x + along + 3, y + 3, t - 6, t - 6, 0, arrowFace);
        else
            dc.DrawButtonFace(x + 3, y + along + 3, t - 6, t - 6, 0, arrowFace);
    }
    centred(skin.scrollbar[horizontal ? 5 : 3].get(), 0, t, arrowAlpha);
    centred(skin.scrollbar[horizontal ? 6 : 4].get(), far, t, arrowAlpha);
}

void ZRFwidget::PaintCheckBox(ZRFdc& dc, int state) {
    const uint32_t colour = hasTextColor ? Rgb(textColor[0], textColor[1], textColor[2])
                            : state == 0 ? kGrey
                                         : kBlack;
    const int shownValue = (style & UI_BLINK) && blinkPhase ? 0 : stateValue;
    const bool small = (style & UI_SMALL) != 0;
    const int size = small ? kSmallLedSize : kLedSize;
    // A value of 0 gives bitmap 0, a value of 1 the colour from the style. Larger values multiply
    // the colour number: colour 2 with value 3 asks for 6, which RoundLed clamps to the table.
    const os::Surface* led = RoundLed(int(style & kStyleLedMask) * shownValue, small);
    const auto previousFont = dc.font();
    dc.setFont(font);
    dc.setTextColor(colour);
    dc.setTextBackground(kWhite, false);
    // Either of these two style bits puts the LED at the right edge with the caption ending just
    // before it. With w = 200 and an LED of 24 the caption ends at x + 172 and the LED starts at x
    // + 173.
    if (style & 0x140) {
        dc.DrawBitmap(x + w - size - 3, y + 1 + (h - size) / 2, led, 255);
        if (font)
            DrawLine(dc, captionLine2, Edges(x, y, x + w - size - 4, y + h - 1),
                     os::kTextRight | os::kTextVCenter);
    } else {
        dc.DrawBitmap(x, y + (h - size) / 2, led, 255);
        if (font)
            DrawLine(dc, captionLine2, Edges(x + size + 3, y, x + size + w + 2, y + h - 1),
                     os::kTextLeft | os::kTextVCenter);
    }
    dc.setFont(previousFont);
}

void ZRFwidget::PaintButtonFace(ZRFdc& dc, int state, int alpha) {
    const SkinElements& skin = ZRFskin::Instance().Elements();
    const int variant = (style & UI_ALTERNATE_SKIN) ? 1 : 0;
    auto drawFace = [&](ZRFdc& target, int fx, int fy) {
        // A widget that is switched on uses its own image 4 whatever the state. If that slot is
        // empty, the skin face is drawn by state instead; the other images of the widget are not
        // tried.
        const SkinBitmap& own = faceImages[size_t(stateValue != 0 ? 4 : std::clamp(state, 0, 4))];
        if (own)
            target.DrawFramed(fx, fy, w, h, *own, 255);
        else
            target.DrawButtonFace(fx, fy, w, h, variant, state);
    };
    // The shadow needs the outline of the face, so the face is first drawn alone into a surface of
    // its own. The real face is drawn afterwards and covers the shadow where they overlap.
    if (style & UI_SHADOW) {
        os::Surface face(w, h);
        ZRFdc faceDc(&face);
        drawFace(faceDc, 0, 0);
        dc.DrawShadow(x, y, face, kShadowRadius, kShadowOffset, 0);
    }
    drawFace(dc, x, y);
    // The corner icon: the lock for a user below the access level, else the menu or the clock.
    const auto corner = [&](const os::Surface* icon, int inset, int iconAlpha) {
        if (!icon) return;
        cornerIcon = {x + w - inset - icon->width(), y + inset, icon->width(), icon->height()};
        dc.DrawBitmap(cornerIcon.x, cornerIcon.y, icon, iconAlpha);
    };
    // Cleared on every paint, so that the rectangle of an icon from an earlier state does not
    // survive when no icon is drawn now.
    cornerIcon = {};
    // The lock goes before the other icons but needs room: with a cell of 80 pixels the button
    // must be higher than 56. On a lower button a locked-out user sees the menu or the clock icon
    // if one applies.
    if (UserBelowAccess() && h > 0.7 * CellHeight())
        corner(skin.buttonLock.get(), 7, alpha);
    else if (parameter && parameter->options && imageSpec.empty())
        corner(skin.buttonMenu.get(), 5, alpha);
    else if (style & (kStyleHoldToSwitchOn | kStyleHoldToSwitchOff))
        corner(skin.buttonClock.get(), 5, alpha / 2);
}

// Returns how far the caption has to move right to clear the LED. With three states the second LED
// lights at values above 1, so 1 lights one and 2 lights both; an unlit LED is still drawn, as
// bitmap 0. Without an LED colour in the style nothing is drawn.
int ZRFwidget::PaintLeds(ZRFdc& dc) {
    const int colour = int(style & kStyleLedMask);
    if (colour == 0) return 0;
    const SkinElements& skin = ZRFskin::Instance().Elements();
    const int first = stateValue > 0 ? colour : 0, second = stateValue > 1 ? colour : 0;
    const bool threeState = (style & kStyleThreeState) != 0;
    if (style & UI_LED_ROUND) {
        const bool small = (style & UI_SMALL) != 0;
        const os::Surface* led = RoundLed(first, small);
        const int size = small ? kSmallLedSize : kLedSize;
        dc.DrawBitmap(IconX(style, x, w, size), y + (h - size) / 2, led, 255);
        return 0;
    }
    // A widget below 28 pixels gets the upright LEDs even without the style bit. They stand beside
    // the text, so a left-aligned caption moves by 10 pixels, or 18 with two LEDs; other
    // alignments stay where they are.
    if ((style & kStyleVerticalLed) || w < kNarrowWidget) {
        dc.DrawBitmap(x + 4, y + 3, ByColour(skin.buttonVled, first), 255);
        if (threeState) dc.DrawBitmap(x + 13, y + 3, ByColour(skin.buttonVled, second), 255);
        const uint32_t align = style & kStyleAlignMask;
        const bool leftAligned = align == UI_LEFT || align == UI_BOTTOMLEFT || align == UI_TOPLEFT;
        return leftAligned ? 10 + (threeState ? 8 : 0) : 0;
    }
    dc.DrawBitmap(x + 4, y + 4, ByColour(skin.buttonLed, first), 255);
    if (threeState) dc.DrawBitmap(x + 4, y + 12, ByColour(skin.buttonLed, second), 255);
    return 0;
}

void ZRFwidget::PaintPicture(ZRFdc& dc, int state, int alpha) {
    SkinBitmap picture = image;
    // With no LED to show that the widget is on, the picture itself shows it through a tinted
    // variant made from its name. If that variant cannot be had, no picture is drawn, as the plain
    // one has been replaced.
    if (!hasLed && stateValue != 0 && state != 0 && !(style & kStyleNoTint) && !imageSpec.empty())
        picture = GetSkinBitmap(imageSpec + "#000000FF", true, false);
    if (!picture) return;
    dc.DrawBitmap(IconX(style, x, w, picture->width()), y + (h - picture->height()) / 2, picture.get(),
                  alpha);
}

// The caption is drawn in white on a black mask as big as the widget, and DrawShadow makes the
// halo from it. The mask has its own origin, so the offsets go in without x and y. State -1 is the
// sign for DrawCaption to use white; DrawingState does not produce it.
void ZRFwidget::PaintCaptionHalo(ZRFdc& dc, int ledOffset, int buttonOffset) {
    if (w <= 0 || h <= 0) return;
    os::Surface mask(w, h);
    mask.fill(os::argb(255, 0, 0, 0));
    ZRFdc maskDc(&mask);
    DrawCaption(maskDc, ledOffset, buttonOffset, -1);
    dc.DrawShadow(x, y, mask, kHaloRadius, kShadowOffset, 1);
}

// Paints from back to front: face, LEDs, picture, halo, caption. The clip rectangle keeps picture
// and text inside the widget and is lifted before the linked widget paints, which would otherwise
// be cut to this one's area. The comparison with `this` stops a widget linked to itself from
// painting without end.
void ZRFwidget::PaintGeneral(ZRFdc& dc, int state, bool withLinked) {
    const int alpha = state != 0 ? 255 : 100;
    int buttonOffset = 0;
    if (kind == kKindButton) {
        PaintButtonFace(dc, state, alpha);
        if (h < kLowButton) buttonOffset = 2;
    }
    const int ledOffset = PaintLeds(dc);
    dc.SetClipRect(x, y, w, h, int(os::ClipMode::Copy));
    PaintPicture(dc, state, alpha);
    if ((style & UI_SHADOW) && kind != kKindButton) PaintCaptionHalo(dc, ledOffset, buttonOffset);
    DrawCaption(dc, x + ledOffset, y + buttonOffset, state);
    dc.SetClipRect(0, 0, 0, 0, 0);
    if (withLinked && linkedWidget && linkedWidget != this) linkedWidget->Paint();
}

// Splits the second caption line at its bars and gives each part a column. A stop holds the width
// in its upper 16 bits and the alignment in its lowest two; a zero entry ends the list. With w =
// 200 and the one stop 0x00500002, the first part is right-aligned in 80 pixels and the next gets
// the remaining 120, left-aligned. Parts beyond one more than the stops are not drawn.
void ZRFwidget::DrawColumns(ZRFdc& dc, int px, int py) {
    size_t stops = 0;
    while (stops < kMaxColumns && columns[stops] != 0) ++stops;
    int sum = 0;
    size_t start = 0;
    for (size_t k = 0; k <= stops && start <= captionLine2.size(); ++k) {
        const size_t bar = captionLine2.find(L'|', start);
        const std::wstring_view segment =
            std::wstring_view(captionLine2)
                .substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start);
        const uint32_t stop = k < stops ? uint32_t(columns[k]) : 0;
        const int stopWidth = int(stop >> 16);
        const int width = stopWidth != 0 ? stopWidth : w - sum;
        const uint32_t horizontal = stop & 3;
        const unsigned format = horizontal == 1   ? os::kTextCenter
                                : horizontal == 2 ? os::kTextRight
                                                  : os::kTextLeft;
        DrawLine(dc, segment,
                 Edges(px + marginX + sum, py + marginY, px + sum + width - marginX, py + h - marginY),
                 format | os::kTextVCenter);
        sum += width;
        if (bar == std::wstring::npos) break;
        start = bar + 1;
    }
}

void ZRFwidget::DrawOneLine(ZRFdc& dc, int px, int py) {
    const uint32_t align = style & kStyleAlignMask;
    const os::Rect rect = Edges(px + marginX, py + marginY, px + w - marginX, py + h - marginY);
    std::wstring text = captionLine2;
    if (align == UI_LEFT_ELLIPSIS) text = WithEndEllipsis(dc, text, rect.w);
    if (align == UI_LEFT_FIT) {
        // Starts one below the font number in the style and goes down to 1 until the text fits in
        // w - 10; numbers without a font are passed over. If none fits, the last one tried is
        // used. DrawCaption restores the font afterwards.
        for (int index = int((style & kStyleFontMask) >> 3) - 1;
             index >= 1 && dc.GetTextExtent(text, -1).w > w - 10; --index)
            if (auto smaller = ZRFskin::Instance().Font(index)) dc.setFont(smaller);
    }
    DrawLine(dc, text, rect, AlignmentFormat(align));
}

// The colour goes by rank: white for the mask, then the widget's own colour, then blue for a
// switched-on widget without LED, then grey when inactive. For the layout, columns go before a
// two-line caption, and a single line is the rest.
void ZRFwidget::DrawCaption(ZRFdc& dc, int px, int py, int state) {
    if (!font) return;
    const auto previousFont = dc.font();
    dc.setFont(font);
    dc.setTextBackground(kWhite, false);
    uint32_t colour = kBlack;
    if (state == -1)
        colour = kWhite;
    else if (hasTextColor)
        colour = Rgb(textColor[0], textColor[1], textColor[2]);
    else if (!hasLed && stateValue != 0 && state != 0)
        colour = kBlue;
    else if (state == 0)
        colour = kGrey;
    dc.setTextColor(colour);
    if (columns[0] != 0) {
        DrawColumns(dc, px, py);
    } else if (!captionLine1.empty()) {
        if ((style & kStyleAlignMask) == UI_CENTER) {
            const std::wstring block = captionLine1 + L"\n" + captionLine2;
            os::Rect measure{0, 0, w, h};
            // This call only measures: it sets the rectangle to the size of the block, which is
            // then centred by hand. A block 36 high in a widget of 80 starts 22 pixels below its
            // top.
            dc.DrawText(block, -1, measure, os::kTextCenter | os::kTextCalcRect);
            os::Rect rect{px, py + (h - measure.h) / 2, w, measure.h};
            dc.DrawText(block, -1, rect, os::kTextCenter);
        } else {
            DrawLine(dc, captionLine1, Edges(px + 7, py + h - 36, px + w - 5, py + h - 20),
                     os::kTextLeft | os::kTextBottom);
            DrawLine(dc, captionLine2, Edges(px + 7, py + h - 22, px + w - 5, py + h - 6),
                     os::kTextLeft | os::kTextBottom);
        }
    } else {
        DrawOneLine(dc, px, py);
    }
    dc.setFont(previousFont);
}
