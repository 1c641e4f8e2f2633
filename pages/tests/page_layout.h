#pragma once
// The layout of one picture of the page pictures: the window it shows and that window's visible controls
// (frameworklib/ui/window_layout.h). The page pictures write it as JSON beside the picture; the layout
// test checks it for every page of every model.
#include <string>
#include <vector>

#include "frameworklib/ui/window_layout.h"

class ZRFwnd;

struct PageLayout {
    std::string picture;  // the picture's name: the page's, or the page's and what it shows
    os::Rect area;        // the window's shown area
    std::vector<ShownControl> controls;
};

PageLayout LayoutOf(std::string picture, ZRFwnd& window);

// Why two visible pressable controls of the picture overlap by design; "" when they are not meant to.
std::string OverlapReason(const PageLayout& layout, const ShownControl& a, const ShownControl& b);

// A JSON list of the visible controls, each with its id, name, rectangle (window pixels), caption as
// drawn, whether it is pressable, enabled and reachable, whether its caption fits, its lowest text
// contrast (null without a text), its texts one by one and, where it overlaps another pressable control
// by design, the reason.
std::string LayoutJson(const PageLayout& layout);

// What a reviewer would object to, one line each: two visible pressable controls that overlap (beyond the
// designed ones), a pressable control no press can reach, a text that does not fit its place or lies under
// another control or against the window's edge, a text of contrast below 3:1 against its ground, a control
// outside the window.
std::vector<std::string> LayoutFaults(const PageLayout& layout);
