#pragma once
// Building a page's controls from constant rows. A control is a PageElement written with designated
// initialisers, so each field says what it is:
//
//   constexpr PageElement kAbortRow{.id = panel_code::kAbortPrint, .count = 1, .style = kKindButton,
//                                   .x = 7, .y = 0, .w = 1, .h = 1, .bitmap = "Icon_Abort",
//                                   .name = "ID_ABORTPRINT", .caption = ""};
//
// or, for the common single control, kit::Row(panel_code::kAbortPrint, "ID_ABORTPRINT", kKindButton,
// {7, 0, 1, 1}, "Icon_Abort"), and for a repeated one kit::Repeated(kit::Row(…), count, {stepX, stepY}).
//
// A row with count n > 1 stands for n controls: ids id … id + n − 1, each moved by stepX and stepY from
// the one before, named "name", "name+1" …, with the captions of a '|'-separated caption (or the one
// caption for all).
#include <cstdint>
#include <span>

#include "frameworklib/ui/zrf_page.h"

class ZRFpanel;

namespace kit {

// The colour index of a control's style (bits 0-2): its LED's colour, a tint on buttons and labels.
inline constexpr int32_t kGrey = 0, kGreen = 1, kRed = 2, kYellow = 3, kBlue = 4, kLightGrey = 5;

// The access level a control asks of the user (style bits 21-23).
constexpr uint32_t AccessLevel(int level) {
    return static_cast<uint32_t>(level) << 21;
}

// Where a control sits: grid units, or pixels + 4096 (kit::Pixels).
struct Place {
    double x = 0, y = 0, w = 0, h = 0;
};

constexpr double Pixels(int pixels) {
    return 4096.0 + pixels;
}

// One control (count 1, no step).
constexpr PageElement Row(int id, const char* name, uint32_t style, Place place, const char* bitmap = nullptr,
                          const char* caption = "") {
    return {.id = static_cast<int16_t>(id),
            .count = 1,
            .style = static_cast<int32_t>(style),
            .x = place.x,
            .y = place.y,
            .w = place.w,
            .h = place.h,
            .bitmap = bitmap,
            .name = name,
            .caption = caption};
}

// The offset from one control of a repeated row to the next.
struct Step {
    double x = 0, y = 0;
};

// A row standing for `count` controls, each moved by `step` from the one before (see above).
constexpr PageElement Repeated(PageElement row, int count, Step step) {
    row.count = static_cast<uint8_t>(count);
    row.stepX = step.x;
    row.stepY = step.y;
    return row;
}

// The page the controls go to: the target of BuildControls, or the page itself (null or itself), whose
// old controls are cleared first.
ZRFpage& BuildTarget(ZRFpage& page, ZRFpage* target);
// Appends the controls of one row, or of several in order.
void AddRow(ZRFpage& target, const PageElement& row);
void AddRows(ZRFpage& target, std::span<const PageElement> rows);

// The UI editor shows every control, also those the page leaves out in the machine's state.
bool EditorShowsAll();
// Shows the registered page of that name on the main panel (null: the current page again); nothing
// without a main panel.
void ShowPage(const char* name);
// The question box with "<No>  " and "<Yes>  "; true for Yes.
bool AskYesNo(ZRFpanel& panel, const char* text);
// The menu entry that opened the log page last (it shows that entry's menu); 0 before any.
void SetLogPageOpener(int id);
int LogPageOpener();
// The message box with one "<OK>  " button.
void Tell(ZRFpanel& panel, const char* text);
// The log source the pages write to ("MainApp").
int LogSource();

}  // namespace kit
