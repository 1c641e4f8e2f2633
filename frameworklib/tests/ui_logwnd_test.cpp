// The log window over a log of its own on simulated time: docking and visibility, following the
// newest line, the frozen view over a full ring, drag scrolling and its limits, the double-click
// jumps, the repaint throttle, the painted lines and markers, and the buttons.
#include <gtest/gtest.h>

#include "frameworklib/log/zrf_log.h"
#include "frameworklib/tests/ui_widget_fixture.h"
#include "frameworklib/ui/hud_draw.h"
#include "frameworklib/ui/hud_monitors.h"
#include "frameworklib/ui/zrf_logwnd.h"

using namespace std::chrono_literals;

namespace {

// The log starts with a line of its own ("Starting log"): the lines posted here come after it.
struct LogWindowTest : ::testing::Test {
    LogWindowTest() {
        panel.screenWidth = 800;
        panel.screenHeight = 600;
        panel.logWindowWidth = 224;
    }
    ZRFlog::Options Options() {
        ZRFlog::Options options;
        options.folder = "logwnd_logs_unused";
        options.clock = &clock;
        options.startWriter = false;
        return options;
    }
    void Post(int count) {
        for (int k = 0; k < count; ++k) LogPrintf(&log, source, "line %d", posted++);
    }

    os::TestClock clock{true};
    TestPanel panel;
    ZRFlog log{Options()};
    int source = RegisterLogSource(&log, "Feeder");
    int posted = 0;
};

}  // namespace

TEST_F(LogWindowTest, DockedWindowIsVisibleOnlyBesideTheUi) {
    {
        ZRFlogwnd window(panel, &log, clock);
        EXPECT_TRUE(window.Visible());
        EXPECT_EQ(window.X(), 800);
        EXPECT_EQ(window.Width(), 224);
        EXPECT_EQ(window.VisibleLines(), 50);
        EXPECT_FALSE(window.Expanded());
        EXPECT_FALSE(window.Frozen());
    }
    panel.logWindowWidth = 0;
    ZRFlogwnd narrow(panel, &log, clock);
    EXPECT_FALSE(narrow.Visible());
    narrow.MoveOver(0, 0, 800, 600);
    EXPECT_TRUE(narrow.Visible());
    EXPECT_TRUE(narrow.Expanded());
    EXPECT_EQ(narrow.Pixels().pixel(300, 590) & 0xFFFFFF, 0xF0F0F0u);  // light background over the UI
    narrow.Dock();
    EXPECT_FALSE(narrow.Visible());
    EXPECT_FALSE(narrow.Expanded());
}

TEST_F(LogWindowTest, ViewFollowsTheNewestLineUntilFrozen) {
    ZRFlogwnd window(panel, &log, clock);
    Post(30);
    EXPECT_EQ(window.FirstLine(), 0);  // fewer lines than fit
    Post(40);
    EXPECT_EQ(window.FirstLine(), 71 - 50);  // the log's own first line and 70 more
    window.Paint();
    EXPECT_EQ(window.PaintedCount(), 71);
    EXPECT_NE(window.LineText(0).find("|Feeder|line 20"), std::string::npos) << window.LineText(0);
    EXPECT_NE(window.LineText(49).find("|Feeder|line 69"), std::string::npos);
    EXPECT_EQ(window.LineText(0).size(), std::string("00:00:00.000|Feeder|line 20").size());
    // Dragging 12 pixels down shows one older line and freezes the view; new lines then leave it.
    window.PointerDown(100, 300);
    window.PointerMove(100, 312, true);
    EXPECT_EQ(window.FirstLine(), 20);
    EXPECT_TRUE(window.Frozen());
    Post(5);
    EXPECT_EQ(window.FirstLine(), 20);
    // Dragging up beyond the end stops 10 lines before the last line; the release there unfreezes it.
    window.PointerMove(100, 300 - 12 * 100, true);
    EXPECT_EQ(window.FirstLine(), 76 - 10);
    window.PointerUp(100, 300 - 12 * 100);
    EXPECT_FALSE(window.Frozen());
    Post(1);
    EXPECT_EQ(window.FirstLine(), 66);  // the last line is still in view
    Post(60);
    EXPECT_EQ(window.FirstLine(), 137 - 50);
}

TEST_F(LogWindowTest, FrozenViewOverAFullRingMovesUpWithEveryLine) {
    ZRFlogwnd window(panel, &log, clock);
    Post(int(ZRFlog::kRingSize) + 100);
    EXPECT_EQ(window.KeptLines(), int32_t(ZRFlog::kRingSize));
    window.PointerDown(100, 300);
    window.PointerMove(100, 300 + 12 * (int(ZRFlog::kRingSize) - 50 - 3), true);  // down to line 3
    window.PointerUp(100, 300);
    ASSERT_TRUE(window.Frozen());
    ASSERT_EQ(window.FirstLine(), 3);
    window.Paint();
    EXPECT_NE(window.LineText(0).find("|line 103"), std::string::npos) << window.LineText(0);
    Post(2);
    EXPECT_EQ(window.FirstLine(), 1);
    window.Paint();
    EXPECT_NE(window.LineText(0).find("|line 103"), std::string::npos);  // the same lines stay in view
    Post(1);
    EXPECT_EQ(window.FirstLine(), 0);
    Post(1);
    EXPECT_EQ(window.FirstLine(), 0);  // at the oldest line it stays
}

TEST_F(LogWindowTest, DoubleClickJumpsToTheStartThenTheEnd) {
    ZRFlogwnd window(panel, &log, clock);
    Post(200);
    EXPECT_EQ(window.FirstLine(), 151);
    window.DoubleClick(10, 10);
    EXPECT_EQ(window.FirstLine(), 0);
    window.DoubleClick(10, 10);
    EXPECT_EQ(window.FirstLine(), 201 - 50 + 5);  // five empty lines below the last
    window.DoubleClick(10, 10);
    EXPECT_EQ(window.FirstLine(), 0);
    // Two presses within the double-click time through the pointer entry do the same.
    window.DispatchPointer(os::ui::kPointerDownMessage, 810, 100, 1000);
    window.DispatchPointer(os::ui::kPointerUpMessage, 810, 100, 1050);
    window.DispatchPointer(os::ui::kPointerDownMessage, 810, 100, 1200);
    EXPECT_EQ(window.FirstLine(), 156);
}

TEST_F(LogWindowTest, APressAtXZeroStartsNoDragAndASwipeRightHidesTheWindow) {
    ZRFlogwnd window(panel, &log, clock);
    Post(200);
    window.PointerDown(0, 300);
    window.PointerMove(0, 400, true);
    EXPECT_EQ(window.FirstLine(), 151);
    EXPECT_FALSE(window.Frozen());
    window.PointerUp(0, 400);
    window.MoveOver(0, 0, 800, 600);
    window.PointerDown(10, 300);
    window.PointerMove(215, 300, true);
    EXPECT_FALSE(window.Visible());
    EXPECT_EQ(window.X(), 800);
    // A swipe to the left on the panel brings it back at the left edge.
    window.ShowFromSwipe();
    EXPECT_TRUE(window.Visible());
    EXPECT_EQ(window.X(), 0);
    EXPECT_EQ(window.Y(), 0);
}

TEST_F(LogWindowTest, RepaintsAreThrottledAndTheFirstLineOnlyRecordsTheTime) {
    ZRFlogwnd window(panel, &log, clock);
    Post(1);
    EXPECT_FALSE(window.RepaintPending());
    clock.advance(50ms);
    Post(1);
    EXPECT_FALSE(window.RepaintPending());
    clock.advance(60ms);
    Post(1);
    EXPECT_TRUE(window.RepaintPending());
    window.Pump();
    EXPECT_FALSE(window.RepaintPending());
    EXPECT_EQ(window.PaintedCount(), 4);  // with the log's own first line
    Post(1);
    EXPECT_FALSE(window.RepaintPending());
    // The timer paints what the throttle held back.
    clock.advance(100ms);
    window.Pump();
    EXPECT_EQ(window.PaintedCount(), 5);
}

TEST_F(LogWindowTest, MarkersShowTheStartAndTheEnd) {
    ZRFlogwnd window(panel, &log, clock);
    Post(10);
    window.Paint();
    const os::Surface& pixels = window.Pixels();
    EXPECT_EQ(pixels.pixel(5, 0) & 0xFFFFFF, hud::Rgb(255, 128, 0));  // at the start
    // d = min(0 + 50 - 11 + 20, 20) = 20: the end marker in full orange.
    EXPECT_EQ(pixels.pixel(5, 599) & 0xFFFFFF, hud::Rgb(255, 128, 0));
    EXPECT_EQ(pixels.pixel(5, 300) & 0xFFFFFF, 0u);  // docked: black lines
    Post(100);
    window.DoubleClick(0, 0);  // to the start
    window.DoubleClick(0, 0);  // to the end + 5
    window.PointerDown(10, 100);
    window.PointerMove(10, 100 + 12 * 10, true);  // 10 lines back: first = 111 - 50 + 5 - 10 = 56
    ASSERT_EQ(window.FirstLine(), 56);
    // d = min(56 + 50 - 111 + 20, 20) = 15: red 255 - 5 * 255 / 20 = 192, green 128 - 32 = 96.
    EXPECT_EQ(pixels.pixel(5, 599) & 0xFFFFFF, hud::Rgb(192, 96, 0));
    EXPECT_EQ(pixels.pixel(731, 0) & 0xFFFFFF, 0u);  // far from the start: no marker
}

TEST_F(LogWindowTest, ButtonsDockOpenMonitorsAndInsertMarkers) {
    ZRFlogwnd window(panel, &log, clock);
    const auto& buttons = window.Buttons();
    EXPECT_STREQ(buttons[0].caption, "Close log");
    EXPECT_EQ(buttons[0].y, 600 - 40);
    EXPECT_STREQ(buttons[5].caption, "Insert marker");
    EXPECT_EQ(buttons[5].y, 5 + 40 * 4);
    EXPECT_FALSE(buttons[4].created);
    EXPECT_FALSE(buttons[6].created);

    static int autoToggles = 0;
    HudMonitors().toggleAuto = [] { ++autoToggles; };
    window.PointerDown(buttons[1].x + 10, buttons[1].y + 10);
    window.PointerDown(buttons[1].x + 10, buttons[1].y + 10);
    EXPECT_EQ(autoToggles, 2);
    HudMonitors().toggleAuto = nullptr;

    const uint32_t before = log.Posted();
    window.PointerDown(buttons[4].x + 10, buttons[4].y + 10);  // no button with id 4
    EXPECT_EQ(log.Posted(), before);
    window.PointerDown(buttons[5].x + 10, buttons[5].y + 10);
    window.PointerDown(buttons[5].x + 10, buttons[5].y + 10);
    ASSERT_EQ(log.Posted(), before + 2);
    ZRFlog::LogEntry entry;
    ASSERT_TRUE(log.ReadEntry(before + 1, entry));
    EXPECT_EQ(std::string(entry.text), std::string(ZRFlog::kMaxTextLength, '-'));
    EXPECT_EQ(entry.source, 0);
}

// The panel's own log window: created with the panel's window, moved over the UI and docked again by
// its "Close log" button, reached through the panel's pointer events.
TEST_F(PanelTest, PanelLogWindowMovesOverTheUiAndDocksAgain) {
    ZRFlogwnd* window = panel.LogWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->Visible());  // the screen is as wide as the UI
    panel.MoveLogWindow(0, 0, kWidth, kHeight);
    EXPECT_TRUE(window->Visible());
    EXPECT_TRUE(window->Expanded());
    EXPECT_EQ(window->VisibleLines(), kHeight / 12);
    const LOGbutton& close = window->Buttons()[0];
    EXPECT_EQ(close.x, kWidth - 155);
    os::ui::PointerEvent press{os::ui::kPointerDownMessage, close.x + 5, close.y + 5};
    std::thread ui([&] { panel.RunModalLoop(); });
    EXPECT_TRUE(display.deliver(press));
    for (int k = 0; k < 5000 && window->Expanded(); ++k) std::this_thread::sleep_for(1ms);
    panel.EndModalLoop(0);
    ui.join();
    EXPECT_FALSE(window->Expanded());
    EXPECT_FALSE(window->Visible());
}

// A long swipe shows the log window at the top left in its docked size; a panel without a docked place
// for it (no log window width) shows it over the whole UI instead of a window of no width.
TEST_F(PanelTest, ASwipeShowsTheLogWindowAlsoWithoutADockedPlace) {
    ZRFlogwnd* window = panel.LogWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(panel.logWindowWidth, 0);
    EXPECT_FALSE(window->Visible());
    panel.ZRFpanel::ShowLogWindow();
    EXPECT_TRUE(window->Visible());
    EXPECT_EQ(window->X(), 0);
    EXPECT_EQ(window->Width(), kWidth);
    EXPECT_EQ(window->Height(), kHeight);
    EXPECT_EQ(window->VisibleLines(), kHeight / 12);
}
