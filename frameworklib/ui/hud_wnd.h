#pragma once
// HUDwnd: the base of the small floating diagnostic windows (monitors, graph, UI editor). A monitor
// window is borderless and topmost, with a dark title strip, a close dot at its top-left corner,
// optional title-bar buttons, drag to move, and a periodic refresh that redraws only the live values.
//
// The window draws into its own surface at its size; when the main panel has a display, every paint
// lays the surface over the screen at the window's place (constant alpha 240, black transparent).
// Open monitor windows form a stack on the UI thread: the panel hands pointer events to
// HUDwnd::DispatchPointer before its own widgets and calls HUDwnd::RunTimers from its message loop.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frameworklib/ui/zrf_dc.h"
#include "oslayer/time/clock.h"
#include "oslayer/ui/display.h"
#include "oslayer/ui/font.h"
#include "oslayer/ui/surface.h"

class HUDwnd {
  public:
    static constexpr int kTitleHeight = 15;  // the title strip
    static constexpr int kRowHeight = 14;    // a text row
    static constexpr int kFirstRowY = 20;
    static constexpr int kMaxButtons = 16;
    static constexpr int kAlpha = 240;
    static constexpr std::chrono::milliseconds kDefaultPeriod{500};
    static constexpr const char* kWindowName = "HUD Debug";

    explicit HUDwnd(os::Clock& clock = os::Clock::system());
    virtual ~HUDwnd();
    HUDwnd(const HUDwnd&) = delete;
    HUDwnd& operator=(const HUDwnd&) = delete;

    // Opens the window unless it is open. A negative x counts from the right screen edge, a negative
    // y from the bottom edge. Paints it and starts the refresh with 500 ms.
    void Open(int x, int y, int w, int h, const char* title);
    bool IsOpen() const { return open_; }
    // Destroys the window and its drawing objects; nothing when closed.
    virtual void Close();

    // --- The operations of the monitors ---
    // Live values: on every paint and every timer tick.
    virtual void DrawContent(ZRFdc& /*dc*/) {}
    // The completion of the graph's sampling timer.
    virtual void OnTimerDone() {}
    // Static labels and title-bar buttons: on a full paint only, before DrawContent.
    virtual void DrawHeader(ZRFdc& /*dc*/) {}
    // A press below the title strip (window coordinates).
    virtual void OnInput(int /*keyFlags*/, int /*x*/, int /*y*/) {}
    // A press on title-bar button `index` (its position in the monitor's button list).
    virtual void OnButton(int /*index*/) {}

    // --- Window operations ---
    void Resize(int w, int h);
    // The live values at once, as the timer does.
    void Refresh();
    // Frame, header and content.
    void Repaint();
    // The refresh period (the timer of the window).
    void SetTimer(std::chrono::milliseconds period);
    std::chrono::milliseconds TimerPeriod() const { return period_; }
    void SetTitle(const std::string& title) { title_ = title; }
    void SetTitleAlignment(int centred) { titleCentred_ = centred != 0; }
    void SetAlpha(int alpha) { alpha_ = alpha; }

    // --- Input, window coordinates; key flags as the panel's (kCtrlKey) ---
    static constexpr int kCtrlKey = 0x08;
    void PointerDown(int keyFlags, int x, int y);
    void PointerMove(int x, int y);
    void PointerUp(int x, int y);
    // One timer period passed: clears the full-paint flag and draws the content.
    void Tick();

    // --- The stack of open windows (UI thread) ---
    // Offers a pointer event in screen pixels: a window that is dragged takes every event until the
    // release; else the topmost open window under a press takes it. True when a window took it.
    static bool DispatchPointer(const os::ui::PointerEvent& event);
    // Ticks every open window whose period has passed on its clock.
    static void RunTimers();
    static std::vector<HUDwnd*> OpenWindows();
    // Lays the open windows that reach into `place` (screen pixels) over the screen again, after a
    // window copied its buffer there (any thread).
    static void OverlayOpenWindows(const os::Rect& place);

    // --- What the window shows ---
    int X() const { return x_; }
    int Y() const { return y_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    const std::string& Title() const { return title_; }
    bool TitleCentred() const { return titleCentred_; }
    bool FullRepaint() const { return fullRepaint_; }
    const os::Surface& Pixels() const { return surface_; }
    // The text last drawn into the cell whose rectangle starts at (x, y); empty when none.
    std::string TextAt(int x, int y) const;
    // The hit range of each title-bar button drawn last, left and right x.
    const std::vector<std::pair<int16_t, int16_t>>& ButtonRanges() const { return buttons_; }

  protected:
    // Text into a rectangle with the current colours (opaque cell), remembered for TextAt.
    void DrawCell(ZRFdc& dc, const os::Rect& rect, const std::string& text, unsigned format);
    // Column layout: the whole cell, its label part (left two thirds) or value part (right third).
    enum class CellPart { Whole, Label, Value };
    void DrawColumnCell(ZRFdc& dc, int column, int row, int columnWidth, CellPart part,
                        const std::string& text, unsigned format);
    // A bitmap blended at (x, y) with its own (premultiplied) alpha.
    void BlendBitmap(int x, int y, const os::Surface& bitmap);
    // Title-bar buttons laid out from the right edge; bit k of `active` lights button k.
    void DrawButtons(ZRFdc& dc, const std::vector<std::string>& names, uint32_t active);
    // White text on the grey opaque background in the bold 14 font (the cell colours).
    void SetCellColours(ZRFdc& dc);
    // The colours of the next cells: text and the opaque background.
    void SetTextColours(ZRFdc& dc, uint32_t text, uint32_t back);
    // The drawing context on the window's surface with the cell colours selected.
    ZRFdc& Dc();
    // The window's pixels, for shapes drawn by the monitors.
    os::Surface& Canvas() { return surface_; }
    os::Clock& clock() const { return clock_; }
    std::shared_ptr<const os::Font> BigFont() const { return bigFont_; }
    std::shared_ptr<const os::Font> SmallFont() const { return smallFont_; }

  private:
    void PaintFrame();
    // Lays the window over the screen, only within `clip` when one is given.
    void Present(const os::Rect* clip = nullptr);
    void LeaveStack();

    os::Clock& clock_;
    std::shared_ptr<const os::Font> bigFont_, smallFont_;
    os::Surface surface_;
    std::unique_ptr<ZRFdc> dc_;
    std::string title_;
    std::vector<std::pair<int16_t, int16_t>> buttons_;
    int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
    int alpha_ = kAlpha;
    uint32_t cellBack_ = 0x808080;
    bool titleCentred_ = true;
    int dragX_ = 0, dragY_ = 0;
    bool dragging_ = false;
    bool open_ = false;
    bool fullRepaint_ = false;
    std::chrono::milliseconds period_ = kDefaultPeriod;
    os::Clock::Steady::time_point due_{};
    std::map<std::pair<int, int>, std::string> texts_;
};

// Lays the surface over the display's screen at `place` with constant alpha (255: a plain copy), black
// pixels left out when `blackTransparent`, and shows the rectangle.
void PresentOnScreen(os::ui::Display& display, const os::Surface& surface, const os::Rect& place, int alpha,
                     bool blackTransparent = false, const os::Rect* clip = nullptr);

// Cell layout of the monitors: row r of a column starts at y = 20 + 14 r.
constexpr int HudRowY(int row) {
    return HUDwnd::kFirstRowY + row * HUDwnd::kRowHeight;
}
