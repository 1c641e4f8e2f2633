/*
 * Fills in a control's record, applies changes to it and turns pointer input into parameter writes
 * and events. Create derives kind, font, access level and size from the style word and grid
 * values, and the setters then edit the record and call Paint. A press goes to the UI editor if
 * one is active for the window, else it grabs a scroll handle, starts a hold timer or runs
 * Activate. Activate checks enabled state and access level first, then acts by kind and reports
 * through the window. Release clears the pressed look or scroll action, and for momentary controls
 * also switches the parameter back to 0.
 */
#include "frameworklib/ui/zrf_widget.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "frameworklib/app/zrf_app.h"
#include "frameworklib/net/share_panel.h"
#include "frameworklib/parms/zrf_parm.h"
#include "frameworklib/system/text_helpers.h"
#include "frameworklib/ui/ui_editor.h"
#include "frameworklib/ui/zrf_dc.h"
#include "frameworklib/ui/zrf_panel.h"
#include "frameworklib/ui/zrf_wnd.h"

namespace {

constexpr size_t kSetTextBuffer = 1024;
constexpr int kButtonMarginX = 7;
constexpr int kButtonMarginY = 5;
constexpr int kEdgeGrip = 7;
constexpr auto kScrollRepeatDelay = std::chrono::milliseconds(400);
constexpr auto kHoldTime = std::chrono::milliseconds(3000);
constexpr const char* kCheckBoxLed = "Led_Round[17,17]#FFA0A0A0";
// The index is the drawing state (0 disabled, 1 enabled, 3 pressed, 4 highlighted), so entry 2
// repeats "enabled" to keep the later states in place.
constexpr const char* kFaceStates[5] = {"disabled", "enabled", "enabled", "pressed", "hilight"};

// One line of text in the font; (0, 0) without a font.
os::Size TextSize(const std::shared_ptr<const os::Font>& font, std::wstring_view text) {
    if (!font) return {0, 0};
    ZRFdc measure;
    measure.setFont(font);
    return measure.GetTextExtent(text, -1);
}

std::string Cut(std::string_view text, size_t length) {
    return std::string(text.substr(0, std::min(text.size(), length)));
}

}  // namespace

// Translates a caption; the colour the localisation check returns (0x00BBGGRR), else 0.
uint32_t TranslateCaption(std::string_view text, std::wstring& out) {
    // Without an application object there is no language table, so the text is only widened and no
    // colour is asked for.
    if (ZRFapp::Instance) return ZRFapp::Instance->languages.Translate(text, out);
    out = ToWideString(text);
    return 0;
}

ZRFparm* WidgetParameter(int id) {
    ZRFparm& parm = ZRFparm::ById(id);
    // ById returns a reference and so cannot signal "none" by null; the scratch parameter stands
    // for that and is recognised by its address.
    return &parm == &ParmScratch() ? nullptr : &parm;
}

bool ZRFwidget::Pressable() const {
    if (kind == kKindButton || kind == kKindInput || kind == kKindScrollBar) return true;
    return parameter != nullptr || (style & kStyleMomentary) != 0;
}

int ZRFwidget::CurrentUserLevel() const {
    // Without an application the level is 0, so only widgets with access level 0 can then be
    // operated.
    return ZRFapp::Instance ? ZRFapp::Instance->accounts.CurrentLogin().level : 0;
}

void ZRFwidget::TakeCaption(std::string_view text, size_t maxLength, bool split) {
    captionSource = Cut(text, maxLength);
    std::wstring translated;
    const uint32_t colour = TranslateCaption(captionSource, translated);
    if (split) {
        const size_t lineBreak = translated.find(L'\n');
        if (lineBreak == std::wstring::npos) {
            captionLine1.clear();
            captionLine2 = translated.substr(0, kCaptionLength);
        } else {
            captionLine1 = translated.substr(0, std::min(lineBreak, kCaptionLength));
            captionLine2 = translated.substr(lineBreak + 1, kCaptionLength);
        }
    } else {
        captionLine2 = translated.substr(0, kCaptionLength);
    }
    if (colour != 0) {
        // Red is in the low byte: 0x00FF8000 becomes red 0, green 128, blue 255. SetTextColor also
        // paints.
        SetTextColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
    }
}

void ZRFwidget::Create(ZRFwnd* owner, double gx, double gy, double gw, double gh, std::string_view caption,
                       std::string_view spec, int newId, std::string_view newName, uint32_t newStyle,
                       ZRFparm* newParameter) {
    window = owner;
    style = newStyle;
    name = Cut(newName, kNameLength);
    id = newId;
    parameter = newParameter;
    stateValue = 0;
    pressed = false;
    blinkPhase = false;
    sourceElement = nullptr;
    linkedWidget = nullptr;
    image.reset();
    imageSpec.clear();
    // Must be cleared before TakeCaption below, which may set a text colour again for the new
    // caption.
    hasBackColor = hasTextColor = false;
    marginX = marginY = 0;
    value = visibleCount = pageStep = totalCount = 0;
    faceOverride = 0;
    editDragEdges = 0;
    scrollAction = handlePosition = handleLength = grabOffset = handleAtGrab = 0;
    cornerIcon = {};
    enabled = 1;
    kind = style & kWidgetKindMask;
    // Bits 21 to 23 hold the lowest user level that may operate the widget: 0x600000 gives 3.
    accessLevel = int32_t((style >> 21) & 7);

    TakeCaption(caption, kCaptionSourceLength, true);
    valueText = kind == kKindInput && parameter ? Cut(parameter->Format(true), kValueTextLength) : "";
    // The font bits shifted down are the slot in the skin's font table: UI_FONT_BIG (0x20) gives
    // 4. Index 7 is UI_FONT_NONE and leaves the font null, which also rules out sizing by caption.
    const uint32_t fontIndex = (style & kStyleFontMask) >> 3;
    font = fontIndex == 7 ? nullptr : ZRFskin::Instance().Font(int(fontIndex));

    // A size of 0 is the caption's when there is one, else a grid cell.
    const bool measured = (gw == 0 || gh == 0) && !captionLine2.empty() && font;
    os::Size text = measured ? TextSize(font, captionLine2) : os::Size{0, 0};
    std::tie(x, y) = window->GridToPixels(gx, gy);
    std::tie(w, h) = window->GridToSize(gw, gh);
    if (measured && gw == 0) w = text.w + 10 + ((style & 0x400) ? 4 : 0);
    if (measured && gh == 0) h = text.h;
    window->layoutCursorX = x + w;
    window->layoutCursorY = y + h;

    if (kind == kKindCheckBox) {
        // The text size is still 0 when both sizes were given or nothing could be measured, and
        // the height below needs it.
        if (!measured) text = TextSize(font, captionLine2);
        image = GetSkinBitmap(kCheckBoxLed, true, false);
        stateValue = 1;
        const int led = (style & UI_SMALL) ? kSmallLedSize : kLedSize;
        // The width is text, LED and a gap of 10: a caption 40 pixels wide gives 40 + 17 + 10 =
        // 67, and no caption gives 17.
        if (gw == 0) w = text.w + kLedSize + (captionLine2.empty() ? 0 : 10);
        if (gh == 0) h = std::max(text.h, led);
        if (style & 0x140) x = x - w + kLedSize;
        return;
    }
    hasLed = (style & kStyleLedMask) != 0;
    if (kind == kKindButton) {
        marginX = kButtonMarginX;
        marginY = kButtonMarginY;
    }
    if (!spec.empty()) {
        imageSpec = Cut(spec, kImageSpecLength);
        image = GetSkinBitmap(imageSpec, true, false);
        // A picture the skin lacks loads empty: the widget keeps its grid-cell size.
        if ((gw == 0 || gh == 0) && image && !image->empty()) {
            w = image->width();
            h = image->height();
        }
    }
}

void ZRFwidget::SetEnabled(int on) {
    // Compared after reducing to 0 or 1, so SetEnabled(5) on an enabled widget does nothing.
    // Widgets that are free or not live keep their state.
    if (!Settable() || enabled == (on != 0 ? 1 : 0)) return;
    enabled = on != 0 ? 1 : 0;
    Paint();
}

void ZRFwidget::SetVisible(int on) {
    // While the editor shows all widgets, a request to hide is turned into a request to show.
    if (UIeditor* editor = UIeditor::Active(); editor && editor->OptionSet(UIeditor::SHOW_ALL_WIDGETS))
        on = 1;
    if (!Settable() || visible == (on != 0)) return;
    visible = on != 0;
    Paint();
}

void ZRFwidget::SetValue(int v) {
    if (id == 0 || stateValue == (v != 0 ? 1 : 0)) return;
    stateValue = v;
    Paint();
}

void ZRFwidget::ApplyBlink(bool blink) {
    if (blink == ((style & UI_BLINK) != 0)) return;
    if (ZRFpanel* panel = ZRFpanel::Main()) panel->SetBlinking(blink, {id});
    // Without a panel only the style bit follows.
    else
        style = blink ? (style | UI_BLINK) : (style & ~UI_BLINK);
}

void ZRFwidget::SetLed(int v, int colour, bool blink) {
    // Style and value are saved first because ApplyBlink may change the style too; comparing at
    // the end gives one test for value, colour and blink.
    const uint32_t oldStyle = style;
    const int32_t oldValue = stateValue;
    stateValue = v;
    // Colour 0 keeps the present LED colour; of any other value only the three LED bits are used.
    if (colour != 0) style = (style & ~kStyleLedMask) | (uint32_t(colour) & kStyleLedMask);
    hasLed = kind != kKindCheckBox && (style & kStyleLedMask) != 0;
    ApplyBlink(blink);
    if (stateValue != oldValue || style != oldStyle) Paint();
}

void ZRFwidget::SetImage(const char* spec, bool blink) {
    ApplyBlink(blink);
    // Null removes the picture, whereas an unchanged spec further down returns without loading or
    // painting.
    if (!spec) {
        if (imageSpec.empty()) return;
        imageSpec.clear();
        image.reset();
        Paint();
        return;
    }
    const std::string newSpec = Cut(spec, kImageSpecLength);
    if (newSpec == imageSpec) return;
    imageSpec = newSpec;
    image = GetSkinBitmap(imageSpec, true, false);
    Paint();
}

void ZRFwidget::SetStyleBits(uint32_t bits, uint32_t mask) {
    // Bits under the mask are replaced and the rest kept: style 0x2008 with bits 0x10 and mask
    // 0x38 becomes 0x2010. The kind, font and accessLevel fields stay as Create derived them.
    const uint32_t changed = bits | (style & ~mask);
    if (changed == style) return;
    style = changed;
    Paint();
}

void ZRFwidget::SetBackColor(int red, int green, int blue, int alpha) {
    // A negative red removes the background colour; the other arguments then have no effect on
    // whether it is used.
    hasBackColor = red >= 0;
    backColor = {uint8_t(red), uint8_t(green), uint8_t(blue), uint8_t(alpha)};
    Paint();
}

void ZRFwidget::SetTextColor(int red, int green, int blue) {
    hasTextColor = true;
    textColor = {uint8_t(red), uint8_t(green), uint8_t(blue)};
    Paint();
}

void ZRFwidget::SetMargins(int mx, int my) {
    marginX = mx;
    marginY = my;
    Paint();
}

void ZRFwidget::SetColumnList(const int32_t* stops, size_t count) {
    columns.fill(0);
    // Copying ends at the first 0 or after 16 stops. The array has 17 entries, so the terminating
    // 0 written by fill survives.
    for (size_t i = 0; i < count && i < kMaxColumns && stops[i] != 0; ++i) columns[i] = stops[i];
}

void ZRFwidget::UpdateFromParameter() {
    if (parameter) valueText = Cut(parameter->Format(true), kValueTextLength);
    Paint();
}

int ZRFwidget::SetText(const char* format, ...) {
    char buffer[kSetTextBuffer];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // A negative length is a formatting error; the buffer is then not used and the old text stays.
    if (length < 0) return length;
    SetTextString(buffer);
    return length;
}

void ZRFwidget::SetTextString(std::string_view text) {
    bool changed = false;
    if (kind == kKindInput) {
        const std::string cut = Cut(text, kValueTextLength);
        // Compared after cutting, because the stored text is cut as well; an overlong text set
        // repeatedly would otherwise count as changed each time.
        changed = cut != valueText;
        valueText = cut;
    } else {
        const std::string cut = Cut(text, kCaptionSourceLength);
        changed = cut != captionSource;
        if (changed) TakeCaption(cut, kCaptionSourceLength, false);
    }
    // In the dark half of the blink cycle the new text is only stored, since painting now would
    // break the blink.
    if (changed && live && visible && !blinkPhase) Paint();
}

void ZRFwidget::SetCaption(std::string_view text, bool force) {
    if (force || (style & 0x800)) TakeCaption(text, kSetCaptionLength, true);
}

void ZRFwidget::LoadFaceImages(std::string_view prefix) {
    for (size_t i = 0; i < faceImages.size(); ++i)
        faceImages[i] = GetSkinBitmap(std::string(prefix) + "_" + kFaceStates[i], true, false);
}

void ZRFwidget::ReportEvent() {
    if (window) window->DispatchWidgetEvent(id);
}

UIeditor* ZRFwidget::EditorOfWindow() const {
    UIeditor* editor = UIeditor::Active();
    // The null test matters when there is no main panel: a widget without a window would otherwise
    // match it, null against null.
    return editor && window != nullptr && window == ZRFpanel::Main() ? editor : nullptr;
}

// Edges add up at corners: for a widget at (100, 100) of 50 × 50, the point (103, 102) gives 8 + 2
// = 10, top left. A point farther than the grip from all four edges gives 15.
int ZRFwidget::HitTestEdges(int px, int py) const {
    if (!(x < px && px < x + w && y <= py && py < y + h)) return 0;
    int mask = 0;
    if (px - x < kEdgeGrip) mask |= 8;
    if (py - y < kEdgeGrip) mask |= 2;
    if (x + w - px < kEdgeGrip) mask |= 4;
    if (y + h - py < kEdgeGrip) mask |= 1;
    return mask ? mask : 15;
}

void ZRFwidget::OnPointerDown(int, int px, int py) {
    if (!visible) return;
    if (UIeditor* editor = EditorOfWindow()) {
        editor->PressWidget(*this, px, py);
        return;
    }
    os::ui::Window* platform = window ? window->PlatformWindow() : nullptr;
    if (kind == kKindScrollBar) {
        // When everything fits into the visible part there is nothing to scroll.
        if (!enabled || visibleCount >= totalCount) return;
        const bool horizontal = w > h;
        const int along = horizontal ? px - x : py - y;
        const int thickness = std::min(w, h), length = horizontal ? w : h;
        // The arrow ends are tested before the handle. For a bar 20 wide and 200 high with its
        // handle at 60 and 40 long, 185 is action 5 (one forward), 10 is 1 (one back), 45 is 2
        // (page back), 120 is 4 (page forward) and 80 is 3 (drag).
        if (along > length - thickness)
            scrollAction = 5;
        else if (along < thickness)
            scrollAction = 1;
        else if (along < handlePosition)
            scrollAction = 2;
        else if (along > handlePosition + handleLength)
            scrollAction = 4;
        else {
            scrollAction = 3;
            // Both values are frozen at the press, so that ScrollPositionAt can move the handle by
            // the pointer's travel instead of jumping to the pointer.
            grabOffset = along;
            handleAtGrab = handlePosition;
            return;
        }
        if (platform) platform->setTimer(kScrollRepeatDelayTimer, kScrollRepeatDelay);
        // Takes the first step at once; the timer started above covers a press that lasts.
        Activate();
        return;
    }
    const uint32_t hold = style & (kStyleHoldToSwitchOn | kStyleHoldToSwitchOff);
    // A user below the access level skips the hold and falls through to Activate, which offers the
    // login.
    if (hold && !UserBelowAccess()) {
        // With a bound parameter the hold is needed only in the direction its style bit names:
        // with hold-to-switch-on alone, a parameter that is already on is switched off at once.
        // Unbound widgets and input fields need it either way.
        const bool required = !parameter || kind == kKindInput ||
                              ((style & kStyleHoldToSwitchOn) && !*parameter) ||
                              ((style & kStyleHoldToSwitchOff) && (*parameter && true));
        if (required) {
            if (platform) platform->setTimer(kHoldTimer, kHoldTime);
            pressed = true;
            Paint();
            // Only the pressed look is shown so far; the parameter is untouched and no event is
            // reported.
            return;
        }
    }
    Activate();
}

int ZRFwidget::ScrollPositionAt(int px, int py) const {
    const int range = totalCount - visibleCount;
    const bool horizontal = w > h;
    const int thickness = std::min(w, h), length = horizontal ? w : h;
    const int along = horizontal ? px - x : py - y;
    // The pixels the handle can travel between the arrows, which are squares of the bar's
    // thickness.
    const int span = length - handleLength + 6 - 2 * thickness;
    // Keeps the division below from a zero or negative divisor, as with a bar too short for its
    // handle.
    if (span <= 0 || range <= 0) return 0;
    // With length 200, thickness 20, handle length 46 and range 60, span is 120. A handle grabbed
    // at 30 while it stood at 23 and pulled to 90 gives 60 × (90 + 23 − 30 − 20 − 3) / 120 = 30.
    const int position = range * (along + handleAtGrab - grabOffset - thickness - 3) / span;
    return std::clamp(position, 0, range);
}

void ZRFwidget::OnPointerMove(int px, int py) {
    if (UIeditor* editor = EditorOfWindow(); editor && editor->MoveWidget(*this, px, py)) return;
    if (scrollAction != 3) return;
    const int position = ScrollPositionAt(px, py);
    // Small pointer moves often map to the same position; they cause neither a repaint nor an
    // event.
    if (position == value) return;
    value = position;
    Paint();
    ReportEvent();
}

void ZRFwidget::OnPointerUp() {
    if (UIeditor* editor = EditorOfWindow()) {
        editor->ReleaseWidget();
        return;
    }
    // Edges left over from an editor drag mean this release ends that drag, so it must not act on
    // the widget.
    if (editDragEdges) {
        editDragEdges = 0;
        return;
    }
    if (kind == kKindScrollBar) {
        scrollAction = 0;
        return;
    }
    pressed = false;
    const bool momentary = (style & kStyleMomentary) != 0;
    // Done outside the visibility test below, so a momentary widget hidden while held still resets
    // its parameter. It comes before Paint and the event, which thus find the value already 0.
    if (momentary && parameter) parameter->SetValue(0, true);
    if (visible) Paint();
    if (momentary) {
        ReportEvent();
        NotifyWidgetPeers(id, 0);
    }
}

void ZRFwidget::Activate() {
    if (!enabled) return;
    if (UserBelowAccess()) {
        // The press itself is spent on the login; nothing is switched afterwards.
        if (ZRFpanel* panel = ZRFpanel::Main()) panel->Login();
        return;
    }
    ZRFpanel* panel = ZRFpanel::Main();
    if (kind == kKindScrollBar) {
        // A page step of 0 means one visible page.
        const int step = pageStep ? pageStep : visibleCount;
        int position = value;
        switch (scrollAction) {
            case 1:
                position = std::max(position - 1, 0);
                break;
            case 2:
                position = std::max(position - step, 0);
                break;
            case 4:
                // Limited to the last full page: total 50, visible 10, position 37 and step 10
                // give min(47, 40) = 40.
                position = std::min(position + step, totalCount - visibleCount);
                break;
            case 5:
                position = std::min(position + 1, totalCount - visibleCount);
                break;
            default:
                // No action, or a handle drag, which OnPointerMove carries out.
                return;
        }
        if (position == value) return;
        value = position;
        Paint();
        ReportEvent();
        return;
    }
    if (kind == kKindInput) {
        if (parameter) {
            // Without a main panel there is no editing and the input counts as not confirmed. The
            // text is read back from the parameter in either case.
            const bool confirmed = panel && panel->EditParameter(*this);
            valueText = Cut(parameter->Format(true), kValueTextLength);
            if (confirmed) {
                window->OnRefresh();
                ReportEvent();
            }
            Paint();
        } else {
            ReportEvent();
        }
        return;
    }
    if (parameter) {
        if (parameter->options) {
            const int choice = panel ? panel->ChooseOption(*this) : 0;
            // Choices count from 1 and 0 means none was made: the third option stores the value 2.
            if (choice == 0) return;
            parameter->SetValue(choice - 1, true);
            window->OnRefresh();
            ReportEvent();
            return;
        }
        const int current = int(*parameter);
        // Three-state parameters run 0, 1, 2, 0; for the others any nonzero value goes to 0 and 0
        // goes to 1.
        const int next = (style & kStyleThreeState) ? (current + 1) % 3 : (!*parameter ? 1 : 0);
        parameter->SetValue(next, true);
        window->OnRefresh();
    }
    // Stays set until OnPointerUp clears it. Input fields, scroll bars and option lists have
    // returned before this point and never get the pressed look here.
    pressed = true;
    Paint();
    ReportEvent();
    // Peers get 1 for the press; the matching 0 comes from OnPointerUp, and only for momentary
    // widgets.
    NotifyWidgetPeers(id, 1);
}
