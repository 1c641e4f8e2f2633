#pragma once
// What a window shows, control by control, as a reviewer reads it: each visible control's rectangle,
// whether a press on it does something and whether a press can reach it, and every text it draws
// with whether the text fits the place it was given and how well it stands out from what lies under it.
// The review pictures write it beside each picture and the layout tests check it.
#include <cstdint>
#include <string>
#include <vector>

#include "oslayer/ui/surface.h"

class ZRFwnd;

// One line of text a control draws.
struct ShownText {
    std::string text;        // UTF-8, as drawn
    os::Rect box;            // the place the control gave it
    os::Rect ink;            // where its characters land, clipped to the window (empty: nothing visible)
    bool fits = true;        // no ink cut off by its place, its control's clip or the window, nor under
                             // the button's corner icon
    bool underIcon = false;  // some of its ink lies under the button's corner icon (then it does not fit)
    double contrast = 0;     // the text's colour against the mean of what lies under its ink; 0 without ink
    int fontHeight = 0;      // the line height of the font it is drawn in
};

struct ShownControl {
    int id = 0;
    std::string name;
    os::Rect rect;           // window pixels
    bool pressable = false;  // see ZRFwidget::Pressable
    bool enabled = false;
    int linkedId = 0;        // the widget painted with it and hit-tested before it; 0 none
    bool reachable = false;  // a press somewhere on it reaches it (not a control above it)
    std::vector<ShownText> texts;

    // Every text fits its place.
    bool CaptionFits() const;
    // The lowest contrast of its texts with ink; 0 when it draws none.
    double Contrast() const;
    // Its texts as drawn, one a line.
    std::string Caption() const;
};

// The window's visible live widgets, in its order. The widgets are painted again into a scratch copy of
// the window's background, never into the window itself.
std::vector<ShownControl> ShownControls(ZRFwnd& window);

// The relative luminance of a colour (0xRRGGBB): 0 black to 1 white.
double RelativeLuminance(uint32_t rgb);
// The contrast ratio of two relative luminances: 1 (none) to 21 (black on white).
double ContrastRatio(double luminanceA, double luminanceB);
