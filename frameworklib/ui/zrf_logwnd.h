#pragma once
// The log window: the tail of the application log beside or over the touch UI, one 12-pixel line per
// message with its time, source and text. Docked right of the UI (beside it on a wider screen, off
// the screen otherwise) or moved over the UI; dragging scrolls it and freezes the view, a double click
// jumps to the start or the end, a swipe to the right hides it. Its column of buttons docks it, opens
// the diagnostic monitors and writes a separator line into the log.
//
// Threads: the log calls OnLogChanged on every posting thread; it moves the first shown line (an
// atomic) and asks for a repaint, which the UI thread does in Pump.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "frameworklib/ui/zrf_dc.h"
#include "oslayer/time/clock.h"
#include "oslayer/ui/font.h"
#include "oslayer/ui/surface.h"

class ZRFlog;
class ZRFlogwnd;
class ZRFpanel;

class LOGbutton {
  public:
    static constexpr size_t kCaptionSize = 84;
    int32_t width = 150;
    int32_t height = 35;
    int32_t id = 0;
    char caption[kCaptionSize] = {};
    int32_t x = 0, y = 0;  // in the log window
    bool created = false;
    bool enabled = true;

    // Grey face, black caption centred in (0, 8, width, height - 8), at the button's place.
    void DrawItem(os::Surface& surface, ZRFdc& dc) const;
    // The action of the id; nothing outside 0 to 5.
    void OnPress(ZRFlogwnd& window) const;
};

class ZRFlogwnd {
  public:
    static constexpr int kLineHeight = 12;
    static constexpr int kButtons = 8;
    static constexpr int kMarkerLength = 163;
    static constexpr int kSourceSlots = 63;
    static constexpr std::chrono::milliseconds kTimerPeriod{100};
    static constexpr std::chrono::milliseconds kRepaintThrottle{100};
    static constexpr uint32_t kDockedBackground = 0x000000, kExpandedBackground = 0xF0F0F0;

    // Builds the window as a child of the panel right of the UI, its buttons and font, and registers
    // with the log's notification.
    explicit ZRFlogwnd(ZRFpanel& panel, ZRFlog* log = nullptr, os::Clock& clock = os::Clock::system());
    ~ZRFlogwnd();
    ZRFlogwnd(const ZRFlogwnd&) = delete;
    ZRFlogwnd& operator=(const ZRFlogwnd&) = delete;

    // The log's notification after each new line (any thread).
    static void OnLogChanged(void* window);

    // --- Placement (the panel's DockLogWindow and MoveLogWindow) ---
    void Dock();
    void MoveOver(int x, int y, int w, int h);
    // A swipe to the left on the panel: the window shown at (0, 0), its size kept.
    void ShowFromSwipe();

    // --- Messages, window coordinates ---
    void EraseBackground();
    void Paint();  // the view when visible
    void PointerDown(int x, int y);
    void PointerMove(int x, int y, bool buttonDown);
    void PointerUp(int x, int y);
    void DoubleClick(int x, int y);
    void Timer();
    // UI thread: a repaint asked for by the log, the timer when its period passed.
    void Pump();
    // A pointer event in screen pixels: true when it fell on the window (or a drag of it is on).
    bool DispatchPointer(uint32_t message, int x, int y, uint32_t time);

    // --- State ---
    int32_t VisibleLines() const { return visibleLines_.load(); }
    int32_t FirstLine() const { return firstLine_.load(); }
    int32_t PaintedCount() const { return paintedCount_; }
    bool Visible() const { return visible_.load(); }
    bool Frozen() const { return frozen_.load(); }
    bool Expanded() const { return expanded_; }
    int X() const { return x_; }
    int Y() const { return y_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    const std::array<LOGbutton, kButtons>& Buttons() const { return buttons_; }
    const os::Surface& Pixels() const { return surface_; }
    int SourceColumnWidth() const { return sourceWidth_; }
    bool RepaintPending() const { return invalidated_.load(); }
    // The text drawn on view line k at the last paint ("time|source|text"); empty when none.
    std::string LineText(int k) const;
    // The number of lines the log keeps.
    int32_t KeptLines() const;
    ZRFpanel& panel() { return panel_; }
    ZRFlog& log() { return log_; }

  private:
    int UiWidth() const;
    int UiHeight() const;
    bool WiderScreen() const;
    void Place(int x, int y, int w, int h);
    void Invalidate() { invalidated_ = true; }
    void PaintLine(ZRFdc& dc, int k, int32_t kept, uint32_t posted, uint32_t textColour, uint32_t back);
    void PaintMarkers(int32_t kept);
    void Present();
    void ButtonPress(int x, int y);

    ZRFpanel& panel_;
    ZRFlog& log_;
    os::Clock& clock_;
    std::atomic<int32_t> visibleLines_{0};
    std::atomic<int32_t> firstLine_{0};
    int32_t paintedCount_ = 0;
    std::atomic<bool> visible_{false};
    std::atomic<bool> frozen_{false};
    std::atomic<bool> expanded_{false};
    std::array<LOGbutton, kButtons> buttons_{};
    int32_t firstAtPress_ = 0;
    std::shared_ptr<const os::Font> font_;
    int32_t dragX_ = 0, dragY_ = 0;
    int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
    os::Surface surface_;
    std::atomic<bool> invalidated_{false};
    os::Clock::Steady::time_point timerDue_{};
    int sourceWidth_ = 40;
    int32_t seenSourceChanges_ = -1;
    bool jumpToggle_ = false;
    uint32_t lastDownTime_ = 0;
    bool hadDown_ = false;
    bool pressed_ = false;
    std::array<std::string, 128> lineTexts_;
};
