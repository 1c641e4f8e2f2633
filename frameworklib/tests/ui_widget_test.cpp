// Widgets: creation and its sizes, the setters and what they repaint, clicks of each kind, and how
// each kind is painted, checked by geometry and probe pixels on a headless panel.
#include <gtest/gtest.h>

#include <algorithm>

#include "frameworklib/tests/ui_widget_fixture.h"

namespace {

using WidgetTest = PanelTest;

constexpr uint32_t kButton = kKindButton | UI_FONT_SMALL | UI_CENTER;

TEST_F(WidgetTest, GridOfTheApplicationsGeometry) {
    panel.SetGeometry(800, 600, 8, 10);
    panel.ComputeGrid();
    EXPECT_EQ(panel.gridCellWidth, 99);
    EXPECT_EQ(panel.gridCellHeight, 59);
    EXPECT_EQ(panel.gridMarginX, 4);
    EXPECT_EQ(panel.gridMarginY, 5);
    EXPECT_EQ(panel.GridToPixels(1, 1), std::make_pair(103, 64));
}

TEST_F(WidgetTest, CreationSizesFromTheCaptionAndThePicture) {
    ZRFdc measure;
    measure.setFont(ZRFskin::Instance().Font(2));
    const int textWidth = measure.GetTextExtent("Start", -1).w;

    // A button of width 0 is as wide as its caption plus 10 and 4; the next widget follows on at −1.
    ZRFwidget* button = Make(10, 20, 30, 0, 40, "Start", kButton);
    EXPECT_EQ(button->w, textWidth + 14);
    EXPECT_EQ(button->marginX, 7);
    EXPECT_EQ(button->marginY, 5);
    ZRFwidget* next = panel.Widget(11);
    next->Create(&panel, -1, 4096 + 30, 4096 + 50, 4096 + 20, "", "", 11, "n", kKindPlain, nullptr);
    EXPECT_EQ(next->x, 20 + textWidth + 14);

    // Two lines: the text before the line break is line 1.
    ZRFwidget* twoLines = Make(12, 0, 0, 100, 50, "Upper\nLower", kButton);
    EXPECT_EQ(twoLines->captionLine1, L"Upper");
    EXPECT_EQ(twoLines->captionLine2, L"Lower");
    EXPECT_EQ(button->captionLine1, L"");

    // A check box aligned right keeps its LED at the given x.
    ZRFwidget* check = Make(13, 200, 100, 0, 0, "Option", kKindCheckBox | UI_FONT_SMALL | UI_RIGHT);
    EXPECT_EQ(check->x + check->w - ZRFwidget::kLedSize, 200);
    EXPECT_EQ(check->stateValue, 1);

    // A picture gives its size to a widget of size 0.
    ZRFwidget* picture = Make(14, 10, 10, 0, 0, "", kKindPlain | UI_FONT_NONE, nullptr, "Led_Round[21,23]");
    EXPECT_EQ(std::make_pair(picture->w, picture->h), std::make_pair(21, 23));
    EXPECT_EQ(picture->font, nullptr);

    // A picture the skin does not have leaves a widget of size 0 one grid cell, so it can still be
    // seen and pressed.
    panel.SetGeometry(800, 600, 8, 10);
    panel.ComputeGrid();
    ZRFwidget* missing = Make(15, 10, 10, 0, 0, "", kKindPlain, nullptr, "NoSuchPicture");
    EXPECT_EQ(std::make_pair(missing->w, missing->h), std::make_pair(99, 59));
}

TEST_F(WidgetTest, SettersStoreBoundedValuesAndRepaintOnlyOnChange) {
    ZRFwidget* led = Make(20, 10, 10, 100, 40, "Led", kButton | 1);
    led->stateValue = 1;
    const uint64_t before = Presents();
    led->SetValue(2);  // 2 counts as on: no change
    EXPECT_EQ(led->stateValue, 1);
    EXPECT_EQ(Presents(), before);
    led->stateValue = 2;
    led->SetValue(1);
    EXPECT_EQ(led->stateValue, 1);
    EXPECT_EQ(Presents(), before + 1);

    ZRFwidget* label = Make(21, 10, 60, 200, 30, "", kKindPlain | UI_FONT_SMALL | UI_LEFT);
    const uint64_t beforeText = Presents();
    EXPECT_EQ(label->SetText("%d mm", 12), 5);
    EXPECT_EQ(label->SetText("%d mm", 12), 5);
    EXPECT_EQ(Presents(), beforeText + 1);
    EXPECT_EQ(label->captionLine2, L"12 mm");

    // Long texts are cut to their fields; the length formatted is still told.
    const std::string longText(2000, 'x');
    EXPECT_EQ(label->SetText("%s", longText.c_str()), 2000);
    EXPECT_EQ(label->captionSource.size(), 159u);
    ZRFwidget* input = Make(22, 10, 100, 200, 60, "Width", kKindInput | UI_FONT_SMALL);
    input->SetText("%s", std::string(100, '7').c_str());
    EXPECT_EQ(input->valueText, std::string(79, '7'));
    const uint64_t beforeSame = Presents();
    input->SetText("%s", std::string(90, '7').c_str());  // the same first 79 characters
    EXPECT_EQ(Presents(), beforeSame);

    // At most 16 column stops.
    label->SetColumns(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20);
    EXPECT_EQ(label->columns[15], 16);
    EXPECT_EQ(label->columns[16], 0);

    // Setters other than the "any widget" ones leave a released widget alone.
    label->live = false;
    label->SetEnabled(0);
    EXPECT_EQ(label->enabled, 1);
    label->SetStyleBits(UI_SHADOW, UI_SHADOW);
    EXPECT_TRUE(label->style & UI_SHADOW);
}

TEST_F(WidgetTest, BlinkingSettersKeepThePanelsBlinkSet) {
    ZRFwidget* led = Make(30, 10, 10, 100, 40, "Led", kButton);
    led->SetLed(1, 2, true);
    EXPECT_EQ(led->style & 7, 2u);
    EXPECT_TRUE(led->style & UI_BLINK);
    EXPECT_EQ(panel.BlinkingIds(), std::vector<int16_t>{30});
    led->SetImage("Button_menu", false);
    EXPECT_FALSE(led->style & UI_BLINK);
    EXPECT_TRUE(panel.BlinkingIds().empty());
    EXPECT_NE(led->image, nullptr);
    led->SetImage(nullptr, false);
    EXPECT_EQ(led->image, nullptr);
    EXPECT_TRUE(led->imageSpec.empty());
}

TEST_F(WidgetTest, ClicksChangeTheBoundParameterAndReportTheEvent) {
    ZRFparm threeState("", 0, 0, 2, nullptr, 40, "");
    ZRFparm toggle("", 0, 0, 1, nullptr, 41, "");
    ZRFparm momentary("", 0, 0, 1, nullptr, 42, "");
    ZRFwidget* cycle = Make(40, 10, 10, 100, 40, "Cycle", kButton | kStyleThreeState, &threeState);
    ZRFwidget* onOff = Make(41, 10, 60, 100, 40, "Toggle", kButton | 1, &toggle);
    ZRFwidget* hold = Make(42, 10, 110, 100, 40, "Jog", kButton | kStyleMomentary, &momentary);

    threeState.SetValue(2);
    cycle->OnPointerDown(0, 20, 20);
    EXPECT_EQ(int(threeState), 0);
    cycle->OnPointerUp();
    cycle->OnPointerDown(0, 20, 20);
    EXPECT_EQ(int(threeState), 1);

    onOff->OnPointerDown(0, 20, 70);
    EXPECT_EQ(int(toggle), 1);
    EXPECT_TRUE(onOff->pressed);
    onOff->OnPointerUp();
    EXPECT_FALSE(onOff->pressed);
    EXPECT_EQ(int(toggle), 1);

    hold->OnPointerDown(0, 20, 120);
    EXPECT_EQ(int(momentary), 1);
    hold->OnPointerUp();
    EXPECT_EQ(int(momentary), 0);
    // Presses report 40, 40, 41, 42; the momentary release reports 42 again.
    EXPECT_EQ(panel.events, (std::vector<int>{40, 40, 41, 42, 42}));

    // A user below the widget's access level is asked to log in; nothing changes.
    ZRFwidget* locked = Make(43, 200, 10, 100, 40, "Admin", kButton | (2u << 21), &toggle);
    locked->OnPointerDown(0, 210, 20);
    EXPECT_EQ(panel.logins, 1);
    EXPECT_EQ(int(toggle), 1);
    EXPECT_EQ(panel.events.size(), 5u);

    // A disabled widget takes no click.
    onOff->SetEnabled(0);
    onOff->Activate();
    EXPECT_EQ(int(toggle), 1);
}

TEST_F(WidgetTest, ScrollBarStepsPagesAndDrags) {
    ZRFwidget* bar = Make(50, 10, 200, 300, 30, "", kKindScrollBar);
    bar->visibleCount = 10;
    bar->totalCount = 10;
    bar->Paint();
    bar->OnPointerDown(0, 305, 215);  // nothing to scroll: presses are ignored
    EXPECT_EQ(bar->scrollAction, 0);
    EXPECT_TRUE(panel.events.empty());

    bar->totalCount = 40;
    bar->Paint();  // places the handle
    const int handleStart = bar->handlePosition, handleLength = bar->handleLength;
    EXPECT_GT(handleLength, 0);
    bar->OnPointerDown(0, 10 + 300 - 5, 215);  // the forward arrow
    EXPECT_EQ(bar->scrollAction, 5);
    EXPECT_EQ(bar->value, 1);
    bar->OnPointerUp();
    bar->OnPointerDown(0, 10 + 290 - 35, 215);  // after the handle: one page forward
    EXPECT_EQ(bar->scrollAction, 4);
    EXPECT_EQ(bar->value, 11);
    bar->OnPointerUp();
    bar->value = 30;
    bar->scrollAction = 4;
    bar->Activate();  // capped at total − visible
    EXPECT_EQ(bar->value, 30);
    EXPECT_EQ(panel.events, (std::vector<int>{50, 50}));

    // Dragging the handle to the far end gives the last position.
    bar->value = 0;
    bar->Paint();
    bar->OnPointerDown(0, 10 + handleStart + handleLength / 2, 215);
    EXPECT_EQ(bar->scrollAction, 3);
    bar->OnPointerMove(10 + 300, 215);
    EXPECT_EQ(bar->value, 30);
    bar->OnPointerMove(0, 215);
    EXPECT_EQ(bar->value, 0);
}

TEST_F(WidgetTest, HoldWidgetsWaitForTheHoldTimer) {
    ZRFparm power("", 0, 0, 1, nullptr, 60, "");
    ZRFwidget* on = Make(60, 10, 10, 100, 40, "Power", kButton | kStyleHoldToSwitchOn, &power);
    on->OnPointerDown(0, 20, 20);
    EXPECT_TRUE(on->pressed);
    EXPECT_EQ(int(power), 0);  // runs when the hold timer fires
    on->Activate();
    EXPECT_EQ(int(power), 1);
    on->OnPointerUp();
    // Switching off needs no hold without bit 27.
    on->OnPointerDown(0, 20, 20);
    EXPECT_EQ(int(power), 0);
}

TEST_F(WidgetTest, WindowsWithoutPoolOwnTheirWidgetsAndGroupFramesDrawIntoTheBackground) {
    class Dialog : public ZRFwnd {
      public:
        void OnEvent(int, int, bool) override {}
    } dialog;
    ASSERT_TRUE(dialog.Create(display));
    ZRFpage().Draw(&dialog);
    const os::Surface before = dialog.Background();
    // A list that ends at once creates nothing and copies nothing.
    const PageElement empty[] = {{}};
    dialog.WorkDC().fillRect({0, 0, kWidth, kHeight}, os::argb(255, 1, 2, 3));
    EXPECT_EQ(dialog.CreateWidgets(empty, 0, true), 0);
    EXPECT_EQ(dialog.Work().pixel(5, 5), os::argb(255, 1, 2, 3));
    // Group frames only: no widget, the frame in the background and the background in the work buffer.
    const PageElement frames[] = {{.id = 5,
                                   .count = 1,
                                   .style = int32_t(kKindGroupFrame | UI_FONT_SMALL),
                                   .x = 4096 + 40,
                                   .y = 4096 + 40,
                                   .w = 4096 + 200,
                                   .h = 4096 + 100,
                                   .name = "Frame",
                                   .caption = "Frame"},
                                  {}};
    EXPECT_EQ(dialog.CreateWidgets(frames, 0, true), 0);
    EXPECT_TRUE(dialog.LiveWidgets().empty());
    int frame = 0;  // pixels of the frame's left edge, 13 pixels before the position
    for (int y = 60; y < 120; ++y)
        for (int x = 40 - 13; x < 40; ++x) frame += dialog.Background().pixel(x, y) != before.pixel(x, y);
    EXPECT_GT(frame, 60);
    EXPECT_EQ(dialog.Work().pixel(5, 5), dialog.Background().pixel(5, 5));
    // A free-standing widget is live, bound to the parameter of its id, and has no name.
    ZRFparm bound("", 0, 1, 1, nullptr, 321, "");
    ZRFwidget* widget = dialog.CreateWidget(4096 + 10, 4096 + 10, 4096 + 80, 4096 + 30, "Ok", "", 321,
                                            kKindButton | UI_FONT_SMALL, false);
    EXPECT_TRUE(widget->live);
    EXPECT_FALSE(widget->visible);
    EXPECT_EQ(widget->parameter, &bound);
    EXPECT_EQ(widget->name, "");
    EXPECT_EQ(dialog.GetWidget(321), widget);
}

TEST_F(WidgetTest, EditorEdgesOfAPoint) {
    ZRFwidget* widget = Make(70, 100, 100, 100, 50, "", kKindPlain);
    EXPECT_EQ(widget->HitTestEdges(102, 102), 8 | 2);
    EXPECT_EQ(widget->HitTestEdges(198, 148), 4 | 1);
    EXPECT_EQ(widget->HitTestEdges(150, 125), 15);
    EXPECT_EQ(widget->HitTestEdges(100, 125), 0);
    EXPECT_EQ(widget->HitTestEdges(250, 125), 0);
}

// --- Painting ---

TEST_F(WidgetTest, BlinkDarkPhaseShowsOnlyTheBackgroundExceptForCheckBoxes) {
    ZRFwidget* button = Make(80, 10, 10, 120, 50, "Blink", kButton | UI_BLINK);
    button->Paint();
    EXPECT_FALSE(ShowsBackground(10, 10, 120, 50));
    button->blinkPhase = true;
    button->Paint();
    EXPECT_TRUE(ShowsBackground(10, 10, 120, 50));

    // The check box keeps its text, its LED goes dark (colour 0) in the dark phase.
    ZRFwidget* check = Make(81, 10, 100, 160, 20, "Checked", kKindCheckBox | UI_FONT_SMALL | UI_BLINK | 1);
    check->Paint();
    const uint32_t lit = ScreenPixel(10 + 8, 100 + 10);
    check->blinkPhase = true;
    check->Paint();
    const uint32_t dark = ScreenPixel(10 + 8, 100 + 10);
    EXPECT_GT(os::greenOf(lit), os::redOf(lit) + 60) << std::hex << lit;
    EXPECT_LT(std::abs(int(os::greenOf(dark)) - int(os::redOf(dark))), 20) << std::hex << dark;
    EXPECT_GT(ChangedPixels(10 + 20, 100, 140, 20), 20);
}

TEST_F(WidgetTest, BoundToggleShowsTheParameterWithoutASetter) {
    ZRFparm toggle("", 0, 0, 1, nullptr, 90, "");
    ZRFwidget* button = Make(90, 10, 10, 120, 50, "Pump", kButton | 1, &toggle);
    button->Paint();
    const uint32_t off = ScreenPixel(10 + 4 + 6, 10 + 4 + 2);
    toggle.SetValue(1);
    button->Paint();
    const uint32_t on = ScreenPixel(10 + 4 + 6, 10 + 4 + 2);
    EXPECT_EQ(button->stateValue, 1);
    EXPECT_GT(os::greenOf(on), os::redOf(on) + 60) << std::hex << on;
    EXPECT_NE(on, off);
}

TEST_F(WidgetTest, ColumnStopsPlaceTheSegments) {
    // One stop of 100 pixels: the first segment in the first 100 pixels, the second left aligned after.
    ZRFwidget* row = Make(100, 0, 200, 400, 30, "A|B", kKindPlain | UI_FONT_SMALL | UI_LEFT);
    row->SetColumns(100 << 16);
    row->Paint();
    EXPECT_GT(ChangedPixels(0, 200, 20, 30), 5);
    EXPECT_EQ(ChangedPixels(20, 200, 80, 30), 0);
    EXPECT_GT(ChangedPixels(100, 200, 20, 30), 5);
    EXPECT_EQ(ChangedPixels(120, 200, 280, 30), 0);
}

TEST_F(WidgetTest, ScrollBarWithoutItemsToScrollHasNoHandle) {
    ZRFwidget* bar = Make(110, 10, 200, 300, 30, "", kKindScrollBar);
    bar->visibleCount = 10;
    bar->totalCount = 10;
    bar->Paint();
    EXPECT_EQ(bar->handleLength, 0);
    const os::Surface all = display.snapshot();
    bar->totalCount = 11;
    bar->Paint();
    EXPECT_GT(bar->handleLength, 0);
    // The handle now covers the track's middle, which showed only the container before.
    const int middle = 10 + bar->handlePosition + bar->handleLength / 2;
    EXPECT_NE(display.snapshot().pixel(middle, 215), all.pixel(middle, 215));
}

TEST_F(WidgetTest, LockIconOnlyOnTallButtonsOfTooLowAUser) {
    // A user below the level sees the button as disabled, and taller than 0.7 of the cell height (59)
    // with the lock; a disabled button of a user with the level looks the same with its clock in place of
    // the lock: they differ only in the corner the two icons take.
    auto draw = [this](int id, int h, uint32_t level) {
        ZRFwidget* b =
            Make(id, 10, 10, 120, h, "", kKindButton | UI_FONT_NONE | kStyleHoldToSwitchOn | (level << 21));
        if (level == 0) b->SetEnabled(0);
        b->Paint();
        return display.snapshot();
    };
    const os::Surface lockedTall = draw(120, 60, 1), disabledTall = draw(121, 60, 0);
    const os::Surface lockedLow = draw(122, 30, 1), disabledLow = draw(123, 30, 0);
    const os::Surface* lock = ZRFskin::Instance().Elements().buttonLock.get();
    const os::Surface* clock = ZRFskin::Instance().Elements().buttonClock.get();
    ASSERT_NE(lock, nullptr);
    ASSERT_NE(clock, nullptr);
    const int cornerLeft = std::min(10 + 120 - 7 - lock->width(), 10 + 120 - 5 - clock->width());
    const int cornerBottom = std::max(10 + 7 + lock->height(), 10 + 5 + clock->height());
    int lockPixels = 0, lowDifferences = 0;
    for (int y = 10; y < 10 + 60; ++y)
        for (int x = 10; x < 10 + 120; ++x) {
            if (lockedTall.pixel(x, y) != disabledTall.pixel(x, y)) {
                ++lockPixels;
                EXPECT_GE(x, cornerLeft);
                EXPECT_LT(y, cornerBottom);
            }
            if (y < 10 + 30) lowDifferences += lockedLow.pixel(x, y) != disabledLow.pixel(x, y);
        }
    EXPECT_GT(lockPixels, 10);
    EXPECT_EQ(lowDifferences, 0);
}

TEST_F(WidgetTest, ColourIndexesBeyondTheTablesAreClamped) {
    // LED colour 7 on a bar and a check box whose colour × state lies beyond the six round LEDs.
    ZRFwidget* bar = Make(130, 10, 10, 120, 50, "Bar", kButton | 7);
    bar->SetLed(2, 0, false);
    ZRFwidget* check = Make(131, 10, 100, 120, 20, "Box", kKindCheckBox | UI_FONT_SMALL | 5);
    check->stateValue = 2;
    check->Paint();
    ZRFwidget* round = Make(132, 10, 150, 120, 40, "Round", kButton | 7 | UI_LED_ROUND);
    round->SetLed(1, 0, false);
    EXPECT_FALSE(ShowsBackground(10, 10, 120, 50));
    EXPECT_FALSE(ShowsBackground(10, 100, 20, 20));
}

}  // namespace
