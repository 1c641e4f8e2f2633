#pragma once
// One control of the touch panel: a label or picture, a push button, a parameter input field, a
// scroll bar or a check box with a round LED. The panel keeps a pool of 2048 widgets addressed by
// control id; a page switch makes the widgets of the shown page's elements live. Pages and the
// application change widgets only through the setters, each of which repaints what changed.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frameworklib/ui/zrf_skin.h"
#include "oslayer/ui/draw_context.h"
#include "oslayer/ui/font.h"

class ZRFwnd;
class UIeditor;
class ZRFdc;
class ZRFparm;
struct PageElement;

// Style bits of widgets and page elements (the layout files name them the same way).
inline constexpr uint32_t UI_FONT_DEFAULT = 0x00;
inline constexpr uint32_t UI_FONT_TINY = 0x08;
inline constexpr uint32_t UI_FONT_SMALL = 0x10;
inline constexpr uint32_t UI_FONT_MEDIUM = 0x18;
inline constexpr uint32_t UI_FONT_BIG = 0x20;
inline constexpr uint32_t UI_FONT_HUGE = 0x28;
inline constexpr uint32_t UI_FONT_BOOT = 0x30;
inline constexpr uint32_t UI_FONT_NONE = 0x38;
inline constexpr uint32_t UI_BOTTOMLEFT = 0x000;
inline constexpr uint32_t UI_BOTTOMCENTER = 0x040;
inline constexpr uint32_t UI_BOTTOMRIGHT = 0x080;
inline constexpr uint32_t UI_LEFT = 0x0C0;
inline constexpr uint32_t UI_CENTER = 0x100;
inline constexpr uint32_t UI_RIGHT = 0x140;
inline constexpr uint32_t UI_TOPLEFT = 0x180;
inline constexpr uint32_t UI_TOPCENTER = 0x1C0;
inline constexpr uint32_t UI_TOPRIGHT = 0x200;
inline constexpr uint32_t UI_LEFT_ELLIPSIS = 0x240;
inline constexpr uint32_t UI_LEFT_FIT = 0x280;
inline constexpr uint32_t UI_SMALL = 0x2000;
inline constexpr uint32_t UI_ALTERNATE_SKIN = 0x8000;
inline constexpr uint32_t UI_FILLED = 0x10000;
inline constexpr uint32_t UI_SHADOW = 0x20000;
inline constexpr uint32_t UI_ICON_LEFT = 0x1000000;
inline constexpr uint32_t UI_ICON_RIGHT = 0x2000000;
inline constexpr uint32_t UI_LED_ROUND = 0x10000000;
inline constexpr uint32_t UI_BLINK = 0x20000000;

// Widget kinds (style & kWidgetKindMask).
inline constexpr uint32_t kWidgetKindMask = 0x1C00;
inline constexpr uint32_t kKindPlain = 0x000;
inline constexpr uint32_t kKindButton = 0x400;
inline constexpr uint32_t kKindInput = 0x800;
inline constexpr uint32_t kKindScrollBar = 0xC00;
inline constexpr uint32_t kKindCheckBox = 0x1000;
inline constexpr uint32_t kKindGroupFrame = 0x1400;

// Further style bits.
inline constexpr uint32_t kStyleLedMask = 0x7;
inline constexpr uint32_t kStyleFontMask = 0x38;
inline constexpr uint32_t kStyleAlignMask = 0x3C0;
inline constexpr uint32_t kStyleThreeState = 0x4000;
inline constexpr uint32_t kStyleLinkPrevious = 0x40000;
inline constexpr uint32_t kStyleNoTint = 0x80000;
inline constexpr uint32_t kStyleMomentary = 0x100000;
inline constexpr uint32_t kStyleHoldToSwitchOn = 0x4000000;
inline constexpr uint32_t kStyleHoldToSwitchOff = 0x8000000;
inline constexpr uint32_t kStyleVerticalLed = 0x40000000;

// Panel timers started by widgets.
inline constexpr uint32_t kScrollRepeatDelayTimer = 669;
inline constexpr uint32_t kScrollRepeatTimer = 670;
inline constexpr uint32_t kHoldTimer = 671;

// Translates a caption into the current language; the colour the localisation check asks the text
// to be drawn in (0x00BBGGRR), else 0.
uint32_t TranslateCaption(std::string_view text, std::wstring& out);
// The parameter a widget of that id is bound to: the one whose numeric id it is; null when none is.
ZRFparm* WidgetParameter(int id);

class ZRFwidget {
  public:
    static constexpr size_t kImageSpecLength = 119;
    static constexpr size_t kValueTextLength = 79;
    static constexpr size_t kCaptionLength = 79;         // characters of one caption line
    static constexpr size_t kCaptionSourceLength = 159;  // characters of the caption as given
    static constexpr size_t kSetCaptionLength = 80;
    static constexpr size_t kNameLength = 63;
    static constexpr size_t kMaxColumns = 16;
    static constexpr int kLedSize = 17;
    static constexpr int kSmallLedSize = 13;

    ZRFwidget() = default;
    virtual ~ZRFwidget() = default;
    ZRFwidget(const ZRFwidget&) = delete;
    ZRFwidget& operator=(const ZRFwidget&) = delete;

    // Makes the widget one of the window's: position and size in grid units (see
    // ZRFwnd::GridToPixels), caption, picture spec (may be empty), id, element name, style and the
    // bound parameter (may be null).
    void Create(ZRFwnd* owner, double gx, double gy, double gw, double gh, std::string_view caption,
                std::string_view imageSpec, int newId, std::string_view newName, uint32_t newStyle,
                ZRFparm* newParameter);

    // Repaints the widget into its window and copies its rectangle to the screen.
    virtual void Paint();
    // Paints the visible widget into `dc` (a context on a surface of its window's size) as Paint would, but
    // without its texts and its linked widget, and returns the texts it would have drawn: the ground
    // under each text and the texts themselves, for the checks of what a page shows.
    std::vector<os::PlacedText> PaintGround(ZRFdc& dc);
    // A press on it does something: a button, a value field or a scroll bar, or another kind that is
    // bound to a parameter or momentary. Labels, pictures and LEDs without either only show.
    bool Pressable() const;
    // The caption in the widget's font at (px, py); state −1 draws white text (the halo's mask).
    void DrawCaption(ZRFdc& dc, int px, int py, int state);

    // Setters; each repaints what changed (see the widget table of the framework documentation).
    void SetEnabled(int on);
    void SetVisible(int on);
    void SetValue(int v);
    void SetLed(int v, int colour, bool blink);
    void SetImage(const char* spec, bool blink);
    void SetStyleBits(uint32_t bits, uint32_t mask);
    void SetBackColor(int red, int green, int blue, int alpha);
    void SetTextColor(int red, int green, int blue);
    void SetMargins(int mx, int my);
    // The stops of the zero-terminated list; at most 16 are kept.
    template <class... Stops>
    void SetColumns(Stops... stops) {
        const int32_t list[] = {int32_t(stops)..., 0};
        SetColumnList(list, sizeof...(stops));
    }
    void SetColumnList(const int32_t* stops, size_t count);
    void UpdateFromParameter();
    // printf into a 1024-byte buffer; returns the formatted length (the full length when it was cut).
    int SetText(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void SetTextString(std::string_view text);
    void SetCaption(std::string_view text, bool force);
    void LoadFaceImages(std::string_view prefix);

    // Pointer input from the window's handlers.
    void OnPointerDown(int keyFlags, int px, int py);
    void OnPointerMove(int px, int py);
    void OnPointerUp();
    void Activate();
    // The editor's edge mask of a point: 8 left, 2 top, 4 right, 1 bottom, 15 inside, 0 outside.
    int HitTestEdges(int px, int py) const;
    // The UI editor while its mode is on and the widget belongs to the main panel; null otherwise.
    UIeditor* EditorOfWindow() const;

    // The drawing state: 0 disabled, 1 enabled, 3 pressed, 4 highlighted (see Paint).
    int DrawingState() const;

    // --- The record ---
    std::string name;                    // element name, at most 63 characters
    bool live = false;                   // belongs to what its window shows
    bool visible = false;                // drawn when set
    bool pressed = false;                // pressed look
    bool blinkPhase = false;             // dark half of the blink cycle
    int32_t x = 0, y = 0, w = 0, h = 0;  // screen pixels of the UI design
    int32_t id = 0;                      // control id; 0 = free
    uint32_t style = 0;
    int32_t value = 0;  // scroll bar position
    int32_t visibleCount = 0, pageStep = 0, totalCount = 0;
    const PageElement* sourceElement = nullptr;
    ZRFwidget* linkedWidget = nullptr;  // painted right after this one, hit-tested first
    ZRFwnd* window = nullptr;           // the window that shows it
    ZRFparm* parameter = nullptr;       // bound parameter
    uint32_t kind = 0;
    int32_t enabled = 0;
    std::atomic<int32_t> faceOverride{0};  // 0 none, 1 pressed face, 2 highlight face (flashing: any thread)
    int32_t stateValue = 0;                // LED or toggle state: 0 off, 1 on, 2 second LED on
    int32_t accessLevel = 0;
    bool hasLed = false;
    std::array<SkinBitmap, 5> faceImages{};
    bool hasBackColor = false;
    std::array<uint8_t, 4> backColor{255, 0, 0, 255};  // red, green, blue, alpha
    bool hasTextColor = false;
    std::array<uint8_t, 3> textColor{255, 0, 0};
    int32_t marginX = 0, marginY = 0;
    std::array<int32_t, kMaxColumns + 1> columns{};  // zero-terminated
    SkinBitmap image;
    os::Rect cornerIcon;  // a button's lock, menu or clock icon as last painted; empty: none
    std::shared_ptr<const os::Font> font;
    std::string imageSpec;
    std::string valueText;
    std::wstring captionLine1, captionLine2;
    std::string captionSource;
    uint8_t editDragEdges = 0;
    int32_t dragPointerX = 0, dragPointerY = 0;
    std::array<int32_t, 4> dragRect{};  // left, top, right, bottom
    int32_t handlePosition = 0, handleLength = 0;
    int32_t scrollAction = 0;
    int32_t grabOffset = 0, handleAtGrab = 0;

  private:
    bool Settable() const { return id != 0 && live; }
    // Caption source := text; translated into the lines; a returned colour paints at once.
    void TakeCaption(std::string_view text, size_t maxLength, bool split);
    void ReportEvent();
    void ApplyBlink(bool blink);
    int CurrentUserLevel() const;
    bool UserBelowAccess() const { return CurrentUserLevel() < accessLevel; }
    // Painting by kind (zrf_widget_paint.cpp).
    void PaintInputField(ZRFdc& dc, int state);
    void PaintScrollBar(ZRFdc& dc, int state);
    void PaintCheckBox(ZRFdc& dc, int state);
    void PaintGeneral(ZRFdc& dc, int state, bool withLinked);
    // The kind's painting into a context (the background under the widget already restored).
    void PaintInto(ZRFdc& dc, bool withLinked);
    void PaintButtonFace(ZRFdc& dc, int state, int alpha);
    int PaintLeds(ZRFdc& dc);
    void PaintPicture(ZRFdc& dc, int state, int alpha);
    void PaintCaptionHalo(ZRFdc& dc, int ledOffset, int buttonOffset);
    void DrawColumns(ZRFdc& dc, int px, int py);
    void DrawOneLine(ZRFdc& dc, int px, int py);
    int ScrollPositionAt(int px, int py) const;
};
