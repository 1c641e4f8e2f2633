// The monitor window base, headless: placement from the screen edges, the title-bar buttons and their
// hit ranges, the close corner, dragging by the title strip, the routing of pointer events to the
// topmost window, the refresh timer on simulated time, and the bitmap blend.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "frameworklib/tests/ui_widget_fixture.h"
#include "frameworklib/ui/hud_draw.h"
#include "frameworklib/ui/hud_wnd.h"
#include "frameworklib/ui/zrf_wnd.h"

using namespace std::chrono_literals;

namespace {

class ProbeWindow : public HUDwnd {
  public:
    using HUDwnd::HUDwnd;
    void DrawHeader(ZRFdc& dc) override {
        ++headers;
        DrawButtons(dc, {"LOG", "RUN", "x1"}, 0b010);
    }
    void DrawContent(ZRFdc&) override { ++contents; }
    void OnInput(int flags, int x, int y) override { inputs.push_back({flags, x, y}); }
    void OnButton(int index) override { buttons.push_back(index); }
    void Blend(int x, int y, const os::Surface& bitmap) { BlendBitmap(x, y, bitmap); }

    int headers = 0, contents = 0;
    std::vector<std::array<int, 3>> inputs;
    std::vector<int> buttons;
};

struct HudTest : ::testing::Test {
    void TearDown() override {
        for (HUDwnd* window : HUDwnd::OpenWindows()) window->Close();
        SetScreenSize(800, 600);
    }
    os::TestClock clock{true};
};

os::ui::PointerEvent Event(uint32_t message, int x, int y) {
    return os::ui::PointerEvent{message, x, y};
}

}  // namespace

TEST_F(HudTest, NegativePositionsCountFromTheRightAndBottomEdges) {
    SetScreenSize(1024, 768);
    ProbeWindow window(clock);
    window.Open(-10, -20, 200, 100, "Probe");
    EXPECT_EQ(window.X(), 1024 - 10 - 200);
    EXPECT_EQ(window.Y(), 768 - 20 - 100);
    window.Open(5, 5, 10, 10, "Again");  // open already: nothing changes
    EXPECT_EQ(window.Title(), "Probe");
    EXPECT_EQ(window.Width(), 200);
    EXPECT_EQ(window.headers, 1);
    EXPECT_EQ(window.contents, 1);
}

TEST_F(HudTest, ButtonsCloseCornerTitleDragAndInput) {
    ProbeWindow window(clock);
    window.Open(100, 50, 300, 120, "Probe");
    const auto& ranges = window.ButtonRanges();
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[2].second, 300 - 10);  // the last one 10 pixels from the right edge
    EXPECT_EQ(ranges[1].second, ranges[2].first - 2);
    EXPECT_LT(ranges[0].second, ranges[1].first);
    // The lit button (RUN) is filled light grey, the others framed in white.
    EXPECT_EQ(window.Pixels().pixel(ranges[1].first + 1, 3) & 0xFFFFFF, hud::Rgb(200, 200, 200));
    EXPECT_EQ(window.Pixels().pixel(ranges[0].first, 3) & 0xFFFFFF, 0xFFFFFFu);

    window.PointerDown(0, ranges[1].first + 2, 8);
    EXPECT_EQ(window.buttons, std::vector<int>{1});
    window.PointerDown(0x08, 60, 70);
    ASSERT_EQ(window.inputs.size(), 1u);
    EXPECT_EQ(window.inputs[0], (std::array<int, 3>{0x08, 60, 70}));

    // Through the stack in screen pixels: a press on the strip drags the window until the release.
    EXPECT_TRUE(HUDwnd::DispatchPointer(Event(os::ui::kPointerDownMessage, 100 + 60, 50 + 5)));
    EXPECT_TRUE(HUDwnd::DispatchPointer(Event(os::ui::kPointerMoveMessage, 100 + 90, 50 + 25)));
    EXPECT_TRUE(HUDwnd::DispatchPointer(Event(os::ui::kPointerUpMessage, 100 + 90, 50 + 25)));
    EXPECT_EQ(window.X(), 130);
    EXPECT_EQ(window.Y(), 70);
    EXPECT_FALSE(HUDwnd::DispatchPointer(Event(os::ui::kPointerMoveMessage, 10, 10)));
    EXPECT_FALSE(HUDwnd::DispatchPointer(Event(os::ui::kPointerDownMessage, 10, 10)));  // outside

    // The close corner.
    EXPECT_TRUE(HUDwnd::DispatchPointer(Event(os::ui::kPointerDownMessage, 130 + 5, 70 + 5)));
    EXPECT_FALSE(window.IsOpen());
    EXPECT_TRUE(HUDwnd::OpenWindows().empty());
}

TEST_F(HudTest, TopmostWindowTakesThePressAndTimersTickOnTheirPeriod) {
    ProbeWindow below(clock), above(clock);
    below.Open(0, 0, 200, 200, "Below");
    above.Open(50, 50, 200, 200, "Above");
    EXPECT_TRUE(HUDwnd::DispatchPointer(Event(os::ui::kPointerDownMessage, 100, 100)));
    EXPECT_EQ(above.inputs.size(), 1u);
    EXPECT_TRUE(below.inputs.empty());
    EXPECT_TRUE(HUDwnd::DispatchPointer(Event(os::ui::kPointerDownMessage, 30, 100)));
    EXPECT_EQ(below.inputs.size(), 1u);

    below.SetTimer(100ms);
    above.SetTimer(500ms);
    const int belowBefore = below.contents, aboveBefore = above.contents;
    clock.advance(99ms);
    HUDwnd::RunTimers();
    EXPECT_EQ(below.contents, belowBefore);
    clock.advance(1ms);
    HUDwnd::RunTimers();
    EXPECT_EQ(below.contents, belowBefore + 1);
    EXPECT_FALSE(below.FullRepaint());
    clock.advance(400ms);
    HUDwnd::RunTimers();
    EXPECT_EQ(below.contents, belowBefore + 2);
    EXPECT_EQ(above.contents, aboveBefore + 1);
    EXPECT_EQ(below.headers, 1);  // ticks draw only the content
}

TEST_F(HudTest, BitmapsBlendWithTheirOwnAlpha) {
    ProbeWindow window(clock);
    window.Open(0, 0, 100, 100, "Probe");
    os::Surface bitmap(4, 4);
    bitmap.fill(os::argb(128, 0, 0, 128));  // half-transparent blue, premultiplied
    window.Blend(40, 40, bitmap);
    // Over the frame grey 128: blue 128 + 128 * 127 / 255, red and green 128 * 127 / 255.
    const uint32_t p = window.Pixels().pixel(41, 41);
    EXPECT_NEAR(os::blueOf(p), 128 + 64, 1);
    EXPECT_NEAR(os::redOf(p), 64, 1);
}

namespace {

// The screen's pixels in a rectangle.
std::vector<uint32_t> ScreenPart(os::ui::HeadlessDisplay& display, const os::Rect& r) {
    std::lock_guard lock(display.screenLock());
    std::vector<uint32_t> pixels;
    for (int y = r.y; y < r.bottom(); ++y)
        for (int x = r.x; x < r.right(); ++x) pixels.push_back(display.screen().pixel(x, y));
    return pixels;
}

}  // namespace

// A monitor stays over the panel when the panel copies its picture to the screen under it (a widget
// repainted, the status line on every refresh), and closing it shows what it covered at once.
TEST_F(PanelTest, AMonitorStaysOverThePanelsRepaintsAndLeavesNoTraceWhenClosed) {
    const os::Rect place{20, 30, 120, 90};
    panel.UpdateScreen();
    const std::vector<uint32_t> before = ScreenPart(display, place);
    ProbeWindow monitor;
    monitor.Open(place.x, place.y, place.w, place.h, "Probe");
    const std::vector<uint32_t> shown = ScreenPart(display, place);
    EXPECT_NE(shown, before);
    panel.UpdateScreen(0, 0, 100, 100);  // a part of the panel painted again, under the monitor
    EXPECT_EQ(ScreenPart(display, place), shown);
    panel.UpdateScreen();
    EXPECT_EQ(ScreenPart(display, place), shown);
    monitor.Close();
    EXPECT_EQ(ScreenPart(display, place), before);
}

// The anti-aliased wide line: a pixel is covered by its centre's distance from the segment, half a
// width to each side and round at both ends; a line of length 0 is a dot; the rest of the surface and
// anything outside it stay untouched.
TEST(HudSmoothLineTest, CoversPixelsByTheirDistanceFromTheSegment) {
    constexpr uint32_t kWhite = 0xFFFFFFFFu;
    os::Surface surface(40, 30);
    surface.fill(kWhite);
    hud::SmoothLine(surface, 5, 10, 15, 10, 2, 0x000000);   // horizontal, width 2
    hud::SmoothLine(surface, 30, 20, 30, 20, 2, 0x000000);  // a dot
    struct Case {
        int x, y;
        uint32_t pixel;
    };
    const Case cases[] = {
        {10, 10, 0xFF000000u},                         // on the segment
        {10, 9, 0xFF808080u},                          // one pixel off: covered by half
        {10, 11, 0xFF808080u}, {10, 8, kWhite},        // two pixels off: untouched
        {5, 10, 0xFF000000u},                          // both ends included
        {15, 10, 0xFF000000u}, {16, 10, 0xFF808080u},  // round end: half a width beyond it
        {17, 10, kWhite},      {30, 20, 0xFF000000u},  // the dot's centre and its rim
        {31, 20, 0xFF808080u}, {29, 20, 0xFF808080u}, {30, 22, kWhite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(surface.pixel(c.x, c.y), c.pixel);
    }
    // A diagonal of width 1: the pixel beside it, √2 / 2 away, is covered by 1 − √2 / 2 (red and green
    // 255 × √2 / 2 = 180.3 left).
    hud::SmoothLine(surface, 0, 25, 4, 29, 1, 0x0000FF);
    EXPECT_EQ(surface.pixel(2, 27), 0xFF0000FFu);
    EXPECT_EQ(surface.pixel(1, 25), 0xFFB4B4FFu);
}

TEST(HudSmoothLineTest, LinesBeyondTheSurfaceAreClippedAndBadOnesDrawNothing) {
    os::Surface surface(20, 20);
    surface.fill(0xFFFFFFFFu);
    const os::Surface blank = surface;
    hud::SmoothLine(surface, 0, 0, 0, 0, 0, 0);  // no width
    hud::SmoothLine(surface, std::nan(""), 0, 5, 5, 2, 0);
    hud::SmoothLine(surface, -1e9, 5, 1e9, 5, std::numeric_limits<double>::infinity(), 0);
    EXPECT_EQ(surface, blank);
    hud::SmoothLine(surface, -50, -50, 850, 50, 2, 0);
    hud::SmoothLine(surface, -5, 10, 25, 10, 2, 0);
    EXPECT_EQ(surface.pixel(0, 10), 0xFF000000u);
    EXPECT_EQ(surface.pixel(19, 10), 0xFF000000u);
}
