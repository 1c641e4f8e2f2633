/*
 * Reports the controls a window shows by repainting them one at a time on a scratch surface and
 * measuring their texts there. ShownControls restores the background around a widget, lets it
 * paint its ground, and has Judge compare each placed text with the pixels now under its ink. The
 * luminance and contrast functions supply the figures, and the ShownControl methods sum up a
 * control's texts.
 */
#include "frameworklib/ui/window_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "frameworklib/ui/zrf_dc.h"
#include "frameworklib/ui/zrf_widget.h"
#include "frameworklib/ui/zrf_wnd.h"
#include "oslayer/text/unicode.h"

namespace {

// A widget paints around its rectangle too: a value field's label above its box, shadows and halos.
constexpr int kPaintReach = 64;

// Undoes the sRGB curve, linear near black and a power above, so that 0 gives 0 and 255 gives 1.
double LinearChannel(uint8_t value) {
    const double v = value / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

std::string Utf8(const std::u32string& text) {
    const std::wstring wide(text.begin(), text.end());
    return os::wideToUtf8(wide).value_or(std::string());
}

os::Rect Grown(const os::Rect& r, int by) {
    return {r.x - by, r.y - by, r.w + 2 * by, r.h + 2 * by};
}

// The mean relative luminance of the ground's pixels in the rectangle (inside the surface).
double MeanLuminance(const os::Surface& ground, const os::Rect& r) {
    // The area divides the sum, so the rectangle must not be empty; Judge checks the ink first.
    double sum = 0;
    for (int y = r.y; y < r.bottom(); ++y)
        for (int x = r.x; x < r.right(); ++x) sum += RelativeLuminance(ground.pixel(x, y) & 0xFFFFFF);
    return sum / (double(r.w) * double(r.h));
}

// A press at some point of the widget reaches it: its centre, else one of the points 3 pixels apart.
bool Reachable(const ZRFwnd& window, const ZRFwidget& widget) {
    constexpr int kStep = 3;
    // The centre settles the common case with one hit test; the grid is walked only when something
    // else answers there.
    if (window.HitLiveWidget(widget.x + widget.w / 2, widget.y + widget.h / 2) == &widget) return true;
    for (int y = widget.y + 1; y < widget.y + widget.h; y += kStep)
        for (int x = widget.x + 1; x < widget.x + widget.w; x += kStep)
            if (window.HitLiveWidget(x, y) == &widget) return true;
    return false;
}

// Ink is clipped to the surface before its pixels are read; without ink the contrast stays 0.
ShownText Judge(const os::PlacedText& placed, const os::Surface& ground) {
    ShownText shown{.text = Utf8(placed.text),
                    .box = placed.box,
                    .ink = placed.ink.intersect(ground.bounds()),
                    .fits = placed.cutPixels == 0,
                    .fontHeight = placed.lineHeight};
    if (!shown.ink.empty())
        shown.contrast = ContrastRatio(RelativeLuminance(placed.colour), MeanLuminance(ground, shown.ink));
    return shown;
}

}  // namespace

double RelativeLuminance(uint32_t rgb) {
    // The weights add up to 1, so white gives 1.
    return 0.2126 * LinearChannel(uint8_t(rgb >> 16)) + 0.7152 * LinearChannel(uint8_t(rgb >> 8)) +
           0.0722 * LinearChannel(uint8_t(rgb));
}

double ContrastRatio(double luminanceA, double luminanceB) {
    const auto [low, high] = std::minmax(luminanceA, luminanceB);
    // The added 0.05 keeps the divisor above zero; white on black gives 1.05 / 0.05 = 21, in
    // either argument order.
    return (high + 0.05) / (low + 0.05);
}

bool ShownControl::CaptionFits() const {
    // A control without texts counts as fitting.
    return std::all_of(texts.begin(), texts.end(), [](const ShownText& t) { return t.fits; });
}

double ShownControl::Contrast() const {
    double lowest = 0;
    // Zero can mark "none yet" because a contrast ratio is at least 1.
    for (const ShownText& t : texts)
        if (!t.ink.empty()) lowest = lowest == 0 ? t.contrast : std::min(lowest, t.contrast);
    return lowest;
}

std::string ShownControl::Caption() const {
    std::string caption;
    for (const ShownText& t : texts) {
        if (!caption.empty()) caption += '\n';
        caption += t.text;
    }
    return caption;
}

std::vector<ShownControl> ShownControls(ZRFwnd& window) {
    std::vector<ShownControl> shown;
    const os::Surface& background = window.Background();
    os::Surface scratch(background.width(), background.height());
    ZRFdc dc(&scratch);
    dc.copy(0, 0, background, background.bounds());
    for (ZRFwidget* widget : window.LiveWidgets()) {
        // Widgets with id 0 are left out along with dead and hidden ones.
        if (widget == nullptr || !widget->live || !widget->visible || widget->id == 0) continue;
        ShownControl control;
        control.id = widget->id;
        control.name = widget->name;
        control.rect = {widget->x, widget->y, widget->w, widget->h};
        control.pressable = widget->Pressable();
        control.enabled = widget->enabled != 0;
        control.linkedId = widget->linkedWidget != nullptr ? widget->linkedWidget->id : 0;
        control.reachable = Reachable(window, *widget);
        // The margin covers what a widget paints outside its rectangle, and the clipping keeps the
        // copy inside the surface.
        const os::Rect reach = Grown(control.rect, kPaintReach).intersect(scratch.bounds());
        // Wipes what earlier widgets painted here, which would otherwise count as ground under
        // this widget's texts.
        dc.copy(reach.x, reach.y, background, reach);
        // A text under the button's corner icon is as good as cut off there.
        for (const os::PlacedText& placed : widget->PaintGround(dc)) {
            ShownText text = Judge(placed, scratch);
            if (!text.ink.intersect(widget->cornerIcon).empty()) text.underIcon = true, text.fits = false;
            control.texts.push_back(std::move(text));
        }
        shown.push_back(std::move(control));
    }
    return shown;
}
