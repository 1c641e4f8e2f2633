// Pointer input, timers, keys and start options of the framework windows and the main panel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frameworklib/tests/ui_widget_fixture.h"
#include "frameworklib/ui/hud_monitors.h"
#include "frameworklib/ui/ui_editor.h"
#include "oslayer/ui/display.h"

namespace {

// Feeds a panel hand-made messages and checks what it leaves behind. The helpers pass each message
// straight to panel.HandleMessage, so a press happens at whatever time its message carries and a
// timer fires when a test says so. The panel's pointer operations are recorded as text in
// panel.pointer and widget events as ids in panel.events. These records add up, so a test that
// goes through several steps clears them in between, and many cases sit right at a limit to show
// on which side it falls.
class InputTest : public PanelTest {
  protected:
    void Pointer(uint32_t message, int x, int y, uint32_t time = 0) {
        os::ui::Message m = os::ui::pointerMessage({message, x, y, os::ui::PointerSource::Mouse, time});
        panel.HandleMessage(m);
    }
    void Timer(uint32_t id) {
        os::ui::Message m{os::ui::kTimerMessage, id, 0, nullptr};
        panel.HandleMessage(m);
    }
    void Char(int key) {
        os::ui::Message m{os::ui::kCharMessage, uint64_t(key), 1, nullptr};
        panel.HandleMessage(m);
    }
};

TEST_F(InputTest, BackgroundPressesWithinTwoHundredMillisecondsAreADoubleTapEvenOverTheClockWrap) {
    struct Case {
        const char* name;
        uint32_t first, second;
        const char* secondOperation;
    };
    // The limit is exclusive: 199 ms still pairs the presses, 200 ms does not. In the wrap case
    // the clock has 16 ms left before 0 and runs 80 ms (0x50) after it, so the unsigned 32-bit
    // difference is 96.
    const Case cases[] = {
        {"199 ms later", 5000, 5199, "double 1 30 40"},
        {"200 ms later", 5000, 5200, "down 1 30 40"},
        {"across the 32-bit wrap, 96 ms later", 0xFFFFFFF0u, 0x50, "double 1 30 40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        panel.pointer.clear();
        Pointer(os::ui::kPointerDownMessage, 30, 40, c.first);
        Pointer(os::ui::kPointerUpMessage, 30, 40, c.first);
        Pointer(os::ui::kPointerDownMessage, 30, 40, c.second);
        Pointer(os::ui::kPointerUpMessage, 30, 40, c.second);
        // Each press and each release leaves one entry, so index 2 is the second press. The size
        // is asserted first because the entries are then read by index.
        ASSERT_EQ(panel.pointer.size(), 4u);
        // This also shows that the first press did not pair with the last press of the case
        // before.
        EXPECT_EQ(panel.pointer[0], "down 1 30 40");
        EXPECT_EQ(panel.pointer[2], c.secondOperation);
        // After a double tap the next press is a new one; keep the clock running forwards.
        Pointer(os::ui::kPointerDownMessage, 1, 1, c.second + 10);
        Pointer(os::ui::kPointerUpMessage, 1, 1, c.second + 10);
        Pointer(os::ui::kPointerDownMessage, 1, 1, c.second + 5000);
        Pointer(os::ui::kPointerUpMessage, 1, 1, c.second + 5000);
    }
}

TEST_F(InputTest, APressOnAWidgetGoesToItAndTheReleaseReportsWhereThePressWent) {
    // The widget spans x from 100 to 180 and y from 100 to 140.
    Make(5, 100, 100, 80, 40, "B", kKindButton);
    Pointer(os::ui::kPointerDownMessage, 120, 110, 1000);
    EXPECT_EQ(panel.pressedWidget, panel.Widget(5));
    Pointer(os::ui::kPointerUpMessage, 125, 115, 1010);
    EXPECT_EQ(panel.pressedWidget, nullptr);
    // The first number tells where the press went: 0 for a widget, 1 for the background.
    EXPECT_EQ(panel.pointer, (std::vector<std::string>{"down 0 120 110", "up 0 125 115"}));
    EXPECT_EQ(panel.events, std::vector<int>{5});
    // On the edge of the rectangle the press hits the background.
    panel.pointer.clear();
    // x = 100 is the widget's left edge, so the edge itself does not belong to it. The time lies
    // far beyond the last press, so this cannot count as a double tap.
    Pointer(os::ui::kPointerDownMessage, 100, 110, 9000);
    EXPECT_EQ(panel.pointer, std::vector<std::string>{"down 1 100 110"});
}

TEST_F(InputTest, AReleaseWithoutAPressDoesNothing) {
    Pointer(os::ui::kPointerUpMessage, 10, 10, 100);
    EXPECT_TRUE(panel.pointer.empty());
}

TEST_F(InputTest, ADoubleClickOnAWidgetPressesItAndTheFollowingReleaseEndsThePress) {
    ZRFwidget* widget = Make(6, 50, 50, 80, 40, "B", kKindButton);
    Pointer(os::ui::kPointerDoubleClickMessage, 60, 60, 100);
    EXPECT_EQ(panel.pressedWidget, widget);
    EXPECT_TRUE(panel.pointer.empty()) << "a double click calls no pointer operation";
    Pointer(os::ui::kPointerUpMessage, 60, 60, 110);
    // The release has to clear both the panel's pointer and the widget's own flag; if one stayed
    // set, the two would disagree about the press.
    EXPECT_EQ(panel.pressedWidget, nullptr);
    EXPECT_FALSE(widget->pressed);
}

TEST_F(InputTest, ASwipeOfMoreThan350PixelsToTheLeftShowsTheLogWindow) {
    struct Case {
        int endX, endY, shown;
    };
    // From x = 390, ending at 40 is exactly 350 pixels and not enough, while 39 makes 351. The
    // height may change by 79 pixels (100 to 179) but not by 80.
    for (const Case c : {Case{40, 100, 0}, Case{39, 100, 1}, Case{39, 179, 1}, Case{39, 180, 0}}) {
        SCOPED_TRACE(c.endX);
        panel.logWindowShown = 0;
        Pointer(os::ui::kPointerDownMessage, 390, 100, 1000);
        Pointer(os::ui::kPointerMoveMessage, c.endX, c.endY, 1010);
        Pointer(os::ui::kPointerUpMessage, c.endX, c.endY, 1020);
        EXPECT_EQ(panel.logWindowShown, c.shown);
    }
}

TEST_F(InputTest, ACountdownTimerTicksItsCountAndStops) {
    // An accepted id is returned as it is; compare the refused 704 at the end, which returns its
    // period.
    EXPECT_EQ(panel.SetTimer(680, 100, 3), 680);
    for (int i = 0; i < 3; ++i) Timer(680);
    EXPECT_EQ(panel.userTimers, (std::vector<int>{680, 680, 680}));
    // Counters are indexed from id 672, so timer 680 uses entry 8. Three ticks take it from 3 to
    // 0.
    EXPECT_EQ(panel.countdowns[680 - 672], 0);
    // Started with count 0 the counter runs down through the negative range.
    panel.SetTimer(672, 100, 0);
    Timer(672);
    EXPECT_EQ(panel.countdowns[0], -1);
    // Killing the timer also clears its counter, here from -1 back to 0.
    panel.KillTimer(672);
    EXPECT_EQ(panel.countdowns[0], 0);
    // Other ids start nothing and give the period back.
    EXPECT_EQ(panel.SetTimer(704, 250, 1), 250);
}

TEST_F(InputTest, TheHoldTimerWithoutAPressedWidgetIsAClickWhileThePointerStayedNear) {
    Pointer(os::ui::kPointerDownMessage, 200, 200, 1000);
    // Nine pixels off on both axes still counts as near; the click then reports where the press
    // was, not where the pointer moved to.
    Pointer(os::ui::kPointerMoveMessage, 209, 191, 1010);
    panel.pointer.clear();
    Timer(kHoldTimer);
    EXPECT_EQ(panel.pointer, std::vector<std::string>{"click 1 200 200"});
    panel.pointer.clear();
    // Ten pixels off on one axis is already too far, so the timer adds no click.
    Pointer(os::ui::kPointerMoveMessage, 210, 200, 1020);
    panel.pointer.clear();
    Timer(kHoldTimer);
    EXPECT_TRUE(panel.pointer.empty());
}

TEST_F(InputTest, TheCursorTimerHidesTheCursorFortyTimesInAll) {
    const int before = display.cursorCount();
    // Each of the first 40 ticks lowers the count by one; the last five change nothing.
    for (int i = 0; i < 45; ++i) Timer(ZRFwnd::kCursorTimer);
    EXPECT_EQ(display.cursorCount(), before - 40);
}

TEST_F(InputTest, KeysOfThePanel) {
    const int before = display.cursorCount();
    Char('h');
    Char('H');
    Char('s');
    // Only the sum of the three keys is checked: the count ends one lower.
    EXPECT_EQ(display.cursorCount(), before - 1);
    EXPECT_FALSE(panel.EndRequested());
    Char(27);
    EXPECT_TRUE(panel.EndRequested());
    // The end requested by Esc (27) is already pending, so the loop returns instead of blocking
    // the test.
    EXPECT_EQ(panel.RunModalLoop(), ZRFpanel::kEndClosed);
}

TEST_F(InputTest, F4OpensAndClosesTheUiEditor) {
    ASSERT_NE(panel.Editor(), nullptr);
    os::ui::Message f4{os::ui::kKeyDownMessage, os::ui::kKeyF1 + 3, 1, nullptr};
    panel.HandleMessage(f4);
    EXPECT_TRUE(panel.Editor()->IsActive());
    panel.HandleMessage(f4);
    EXPECT_FALSE(panel.Editor()->IsActive());
}

// F1, F2 and F3 toggle the automation, phase and gateway monitors; other function keys touch none.
TEST_F(InputTest, F1ToF3ToggleTheirMonitors) {
    // Static, so the lambdas can use it without capturing anything.
    static std::string toggled;
    HudMonitorHooks& hooks = HudMonitors();
    // HudMonitors() returns shared hooks by reference; the copy puts them back for later tests.
    const HudMonitorHooks saved = hooks;
    hooks.toggleAuto = [] { toggled += "auto "; };
    hooks.togglePhase = [] { toggled += "phase "; };
    hooks.toggleGateway = [] { toggled += "gateway "; };
    toggled.clear();
    // The keys come out of order, so a hook tied to the wrong key shows up in the text. F5 and F6
    // (4 and 5) must add nothing; F4 is left out because it opens the editor.
    for (const int offset : {2, 0, 1, 4, 5}) {
        os::ui::Message key{os::ui::kKeyDownMessage, uint64_t(os::ui::kKeyF1 + offset), 1, nullptr};
        panel.HandleMessage(key);
    }
    hooks = saved;
    EXPECT_EQ(toggled, "gateway auto phase ");
}

TEST_F(InputTest, AnErrorMessageWithAnotherTagIsIgnored) {
    // The two messages differ only in the tag, so the tag alone decides whether panel.payloads
    // goes up.
    os::ui::Message wrong{os::ui::UiErrorMessage, 0x5A524646, 0, nullptr};
    panel.HandleMessage(wrong);
    EXPECT_EQ(panel.payloads, 0);
    os::ui::Message right{os::ui::UiErrorMessage, os::ui::kErrorRecordTag, 0, nullptr};
    panel.HandleMessage(right);
    EXPECT_EQ(panel.payloads, 1);
}

TEST_F(InputTest, StartOptionsAreFoundAnywhereInTheCommandLine) {
    panel.ReadStartOptions("KOAfw");
    EXPECT_FALSE(panel.showCursor);
    EXPECT_EQ(panel.logWindowX, kWidth) << "the log window starts beside the panel";
    // An option the test does not check stands before the others, and a negative position keeps
    // its sign.
    panel.ReadStartOptions("KOAfw -simulator -xlog=1200 -showcursor -xpos=-5 -ypos=30");
    EXPECT_TRUE(panel.showCursor);
    EXPECT_EQ(panel.logWindowX, 1200);
    EXPECT_EQ(panel.windowX, -5);
    EXPECT_EQ(panel.windowY, 30);
}

}  // namespace
