/*
 * Takes a snapshot of the controls a window shows and turns it into a JSON listing or a list of
 * layout faults in words. LayoutOf reads the window once; LayoutJson and LayoutFaults then work on
 * that PageLayout alone, without going back to the window. Both ask OverlapReason about pressable
 * controls that overlap, so an overlap the listing explains is not reported as a fault.
 */
#include "pages/tests/page_layout.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

#include "frameworklib/parms/parm_text.h"
#include "frameworklib/ui/zrf_wnd.h"

namespace {

// The lowest contrast that passes: a text at exactly 3.0 is accepted, one at 2.99 is a fault.
constexpr double kMinContrast = 3.0;
// A text nearer the window's edge than this reads as touching it: the panel keeps 4 pixels free at its
// edge, a text needs as much again.
constexpr int kEdgeMargin = 8;

// Pressable controls that overlap by design, on every page they meet: the ids, either order.
struct DesignedOverlap {
    int a, b;
    const char* reason;
};
// An entry with a null reason matches no pair; this one keeps the array from being empty, which
// C++ does not allow.
constexpr DesignedOverlap kDesignedOverlaps[] = {
    {0, 0, nullptr},
};

// `b` hangs on `a` by the controls' links, directly or through others between them: it is drawn over `a`
// and a press tries it first (the unit bar's small buttons on their unit's switch).
bool HangsOn(const PageLayout& layout, const ShownControl& a, const ShownControl& b) {
    // The links run from the carrying control to the attached one: with 10 linked to 11 and 11 to
    // 12, both 11 and 12 hang on 10, but 10 hangs on neither.
    int id = a.linkedId;
    // Id 0 ends the chain, and the hop limit ends the walk when links form a ring that does not
    // contain `b`.
    for (size_t hops = 0; id != 0 && hops < layout.controls.size(); ++hops) {
        if (id == b.id) return true;
        const auto next = std::find_if(layout.controls.begin(), layout.controls.end(),
                                       [id](const ShownControl& c) { return c.id == id; });
        // A link to an id that is not in the layout breaks the chain, so nothing behind it counts
        // as attached.
        if (next == layout.controls.end()) return false;
        id = next->linkedId;
    }
    return false;
}

bool Meet(const os::Rect& a, const os::Rect& b) {
    return !a.intersect(b).empty();
}

// Shared edges count as inside, so a control may fill the area exactly.
bool Inside(const os::Rect& inner, const os::Rect& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() &&
           inner.bottom() <= outer.bottom();
}

os::Rect Shrunk(const os::Rect& r, int by) {
    // An area of 800x600 at (0,0) shrunk by 8 becomes 784x584 at (8,8).
    return {r.x + by, r.y + by, r.w - 2 * by, r.h - 2 * by};
}

std::string Describe(const ShownControl& c) {
    char text[160];
    // A long name is cut to the buffer, and the position and size after it may then be lost.
    std::snprintf(text, sizeof text, "%d %s (%d,%d %dx%d)", c.id, c.name.c_str(), c.rect.x, c.rect.y,
                  c.rect.w, c.rect.h);
    return text;
}

std::string Quoted(std::string_view text) {
    return "\"" + parmtext::JsonEscape(text) + "\"";
}

// Gives the members without braces, so that they can be set among the other members of a control's
// or a text's object.
std::string RectJson(const os::Rect& r) {
    char text[96];
    std::snprintf(text, sizeof text, "\"x\": %d, \"y\": %d, \"w\": %d, \"h\": %d", r.x, r.y, r.w, r.h);
    return text;
}

std::string Ratio(double value) {
    // A ratio of zero or less is written as JSON's null instead of a number.
    if (value <= 0) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

const char* Bool(bool value) {
    return value ? "true" : "false";
}

// The reasons of the control's designed overlaps with other pressable controls, "; " between them.
std::string OverlapReasons(const PageLayout& layout, const ShownControl& control) {
    std::string reasons;
    if (!control.pressable) return reasons;
    for (const ShownControl& other : layout.controls) {
        // The control is told from the others by its address, not its id, so it must be an element
        // of this layout's own list; a copy would be compared with itself.
        if (&other == &control || !other.pressable || !Meet(control.rect, other.rect)) continue;
        const std::string reason = OverlapReason(layout, control, other);
        if (reason.empty()) continue;
        if (!reasons.empty()) reasons += "; ";
        reasons += reason;
    }
    return reasons;
}

void TextFaults(const PageLayout& layout, const ShownControl& control, std::vector<std::string>& faults) {
    const std::string who = layout.picture + ": " + Describe(control);
    for (const ShownText& text : control.texts) {
        const std::string what = who + " \"" + text.text + "\"";
        // A text under the icon gets only that fault, even if it does not fit either.
        if (text.underIcon)
            faults.push_back(what + " lies under its button's corner icon");
        else if (!text.fits)
            faults.push_back(what + " does not fit its place");
        if (!text.ink.empty() && text.contrast < kMinContrast)
            faults.push_back(what + " has the contrast " + Ratio(text.contrast) + " against its ground");
        // The checks below compare places, which a text without ink does not have.
        if (text.ink.empty()) continue;
        if (!Inside(text.ink, Shrunk(layout.area, kEdgeMargin)))
            faults.push_back(what + " touches or passes the window's edge");
        for (const ShownControl& other : layout.controls)
            if (&other != &control && !HangsOn(layout, control, other) && !HangsOn(layout, other, control) &&
                Meet(text.ink, other.rect))
                faults.push_back(what + " lies under " + Describe(other));
    }
}

}  // namespace

PageLayout LayoutOf(std::string picture, ZRFwnd& window) {
    return {std::move(picture), window.ShownArea(), ShownControls(window)};
}

std::string OverlapReason(const PageLayout& layout, const ShownControl& a, const ShownControl& b) {
    if (HangsOn(layout, a, b))
        return "attached to " + std::to_string(a.id) + ": drawn over it and pressed before it";
    if (HangsOn(layout, b, a))
        return "attached to " + std::to_string(b.id) + ": drawn over it and pressed before it";
    // Reached only when neither control hangs on the other; the pair matches in either order.
    for (const DesignedOverlap& o : kDesignedOverlaps)
        if (o.reason != nullptr && ((o.a == a.id && o.b == b.id) || (o.a == b.id && o.b == a.id)))
            return o.reason;
    return "";
}

std::string LayoutJson(const PageLayout& layout) {
    std::string json = "[";
    for (size_t i = 0; i < layout.controls.size(); ++i) {
        const ShownControl& c = layout.controls[i];
        json += i == 0 ? "\n" : ",\n";
        json += "  {\"id\": " + std::to_string(c.id) + ", \"name\": " + Quoted(c.name) + ", " +
                RectJson(c.rect) + ", \"caption\": " + Quoted(c.Caption()) +
                ", \"pressable\": " + Bool(c.pressable) + ", \"enabled\": " + Bool(c.enabled) +
                ", \"reachable\": " + Bool(c.reachable) + ", \"linkedId\": " + std::to_string(c.linkedId) +
                ", \"captionFits\": " + Bool(c.CaptionFits()) + ", \"contrast\": " + Ratio(c.Contrast());
        json += ", \"texts\": [";
        for (size_t t = 0; t < c.texts.size(); ++t) {
            const ShownText& text = c.texts[t];
            // The explicit std::string is needed because two C strings cannot be joined with +.
            json += std::string(t == 0 ? "" : ", ") + "{\"text\": " + Quoted(text.text) + ", " +
                    RectJson(text.ink) + ", \"fits\": " + Bool(text.fits) +
                    ", \"contrast\": " + Ratio(text.contrast) +
                    ", \"fontHeight\": " + std::to_string(text.fontHeight) + "}";
        }
        json += "]";
        // The member is left out, not written empty, when no overlap of this control has a reason.
        if (const std::string reasons = OverlapReasons(layout, c); !reasons.empty())
            json += ", \"overlapReason\": " + Quoted(reasons);
        json += "}";
    }
    json += "\n]\n";
    return json;
}

// Faults come in the order of the controls, and an empty result means that no check failed.
std::vector<std::string> LayoutFaults(const PageLayout& layout) {
    std::vector<std::string> faults;
    const auto& controls = layout.controls;
    for (size_t i = 0; i < controls.size(); ++i) {
        const ShownControl& control = controls[i];
        const std::string who = layout.picture + ": " + Describe(control);
        if (!Inside(control.rect, layout.area)) faults.push_back(who + " lies outside the window");
        if (control.pressable && !control.reachable) faults.push_back(who + " cannot be reached by a press");
        TextFaults(layout, control, faults);
        // Overlaps count only between pressable controls; a label may share its place with a
        // button here, though TextFaults still reports a text that lies under another control.
        if (!control.pressable) continue;
        // Starting behind `i` reports each pair once, under the control that comes first in the
        // list.
        for (size_t j = i + 1; j < controls.size(); ++j) {
            const ShownControl& other = controls[j];
            if (other.pressable && Meet(control.rect, other.rect) &&
                OverlapReason(layout, control, other).empty())
                faults.push_back(who + " overlaps " + Describe(other));
        }
    }
    return faults;
}
