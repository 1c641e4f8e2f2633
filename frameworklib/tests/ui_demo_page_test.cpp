// A demo page with every widget kind, LEDs, a group frame and a sub page, shown on a headless panel:
// checked by geometry, probe pixels and a reviewed reference picture; then moved and restyled by a
// layout file of the skin.
#include <gtest/gtest.h>

#include "frameworklib/tests/ui_widget_fixture.h"

namespace {

constexpr int32_t kSmallFont = int32_t(UI_FONT_SMALL);

class DemoSubPage : public ZRFpage {
  public:
    DemoSubPage() { Register(this, "DemoSub"); }
    void BuildControls(ZRFpage* target) override {
        ClearControls();
        target->AddControls(2, 0, 0.5, 3, 3, 0, 0, nullptr, int32_t(kKindCheckBox) | kSmallFont | 1, 620,
                            "Option", {"Heater", "Fan"});
    }
};

class DemoPage : public ZRFpage {
  public:
    DemoPage() { Register(this, "DemoPage"); }
    void BuildControls(ZRFpage* target) override {
        ClearControls();
        const int32_t button = int32_t(kKindButton | UI_CENTER) | kSmallFont;
        target->AddControls(1, 0, 0, 0.1, 0.1, 1.5, 0.5, nullptr,
                            int32_t(kKindPlain | UI_LEFT | UI_FONT_MEDIUM), 600, "Title", {"Demo page"});
        target->AddControls(1, 0, 0, 0.1, 0.8, 0.9, 0.8, nullptr, button | 1, 601, "Start", {"Start"});
        target->AddControls(1, 0, 0, 1.1, 0.8, 0.9, 0.8, nullptr,
                            button | 2 | int32_t(UI_LED_ROUND | UI_ICON_LEFT), 602, "Alarm", {"Alarm"});
        target->AddControls(1, 0, 0, 2.1, 0.8, 0.9, 0.8, nullptr,
                            button | 3 | int32_t(kStyleThreeState | UI_ALTERNATE_SKIN), 603, "Pump",
                            {"Pump\nmode"});
        target->AddControls(1, 0, 0, 0.1, 1.8, 1.4, 0.9, nullptr, int32_t(kKindInput) | kSmallFont, 604,
                            "Width", {"Width"});
        target->AddControls(1, 0, 0, 0.1, 3.0, 2.5, 0.5, nullptr, int32_t(kKindScrollBar), 605, "Scroll",
                            {""});
        target->AddControls(1, 0, 0, 3.0, 0.1, 0.2, 0.6, nullptr,
                            int32_t(kKindPlain | 4 | UI_LEFT) | kSmallFont, 606, "Level", {"Level"});
        target->AddControls(1, 0, 0, 2.7, 2.6, 1.2, 1.4, nullptr, int32_t(kKindGroupFrame) | kSmallFont, 607,
                            "Group", {"Options"});
        target->AddSubPage("DemoSub", 601);
    }
};

class DemoPageTest : public PanelTest {
  protected:
    void SetUp() override {
        PanelTest::SetUp();
        width.SetValue(1250);
    }
    ZRFparm width{"", 0, 0, 5000, nullptr, 604, "%d"};
    DemoSubPage sub;
    DemoPage page;
};

TEST_F(DemoPageTest, EveryWidgetKindShows) {
    panel.ShowPage("DemoPage");
    ZRFwidget* scroll = panel.Widget(605);
    scroll->visibleCount = 5;
    scroll->totalCount = 20;
    scroll->value = 5;
    scroll->Paint();
    panel.Widget(602)->SetValue(1);
    panel.Widget(603)->SetValue(2);
    panel.Widget(621)->SetValue(0);

    // Geometry: cells of 99 × 59 with margins of 2, the check boxes of the sub page after the page's.
    EXPECT_EQ(panel.LiveWidgets().size(), 9u);  // the group frame is no widget
    EXPECT_FALSE(panel.Widget(607)->live);
    const ZRFwidget* start = panel.Widget(601);
    EXPECT_EQ(std::make_tuple(start->x, start->y, start->w, start->h), std::make_tuple(11, 49, 89, 47));
    EXPECT_EQ(panel.Widget(604)->valueText, "1250");
    EXPECT_EQ(panel.Widget(620)->y, 2 + 3 * 59);
    EXPECT_EQ(panel.Widget(621)->y, 2 + int(3.5 * 59));
    EXPECT_EQ(panel.Widget(620)->sourceElement->owner, &sub);
    EXPECT_EQ(panel.Widget(601)->stateValue, 1);  // selected by the sub page
    EXPECT_EQ(panel.currentPages[1], &sub);

    const os::Surface screen = display.snapshot();
    // The group frame lies in the background, its caption gap cut into the top edge.
    int frameDiffers = 0;
    for (int x = 2 + int(2.7 * 99) - 13; x < 2 + int(2.7 * 99) + 5; ++x)
        frameDiffers += (panel.Background().pixel(x, 2 + int(2.6 * 59)) & 0xFFFFFF) !=
                        (ZRFskin::Instance().Elements().background->pixel(x, 2 + int(2.6 * 59)) & 0xFFFFFF);
    EXPECT_GT(frameDiffers, 0);
    // The start button's green LED is lit, the Level label's vertical bar blue.
    const uint32_t led = screen.pixel(start->x + 10, start->y + 6);
    EXPECT_GT(os::greenOf(led), os::redOf(led) + 60) << std::hex << led;
    const ZRFwidget* level = panel.Widget(606);
    EXPECT_LT(level->w, 28);
    ExpectLooksLike(screen, "demo_page");
}

TEST_F(DemoPageTest, LayoutFileMovesAndRestylesAWidget) {
    std::filesystem::create_directories("Skins/Default/Layout");
    WriteFile("Skins/Default/Layout/DemoPage.pld",
              "1\r\nStart 4296 4296 4216 4146 UI_FONT_BIG|UI_TOPLEFT|UI_SHADOW\r\n");
    // Options from the sub page's layout reach the elements the sub page contributed.
    WriteFile("Skins/Default/Layout/DemoSub.pld",
              "1\nOption+1 4106 4250 4150 4120 UI_FONT_SMALL|UI_BOTTOMLEFT\n");
    panel.LoadSkin("Default");  // reads the layouts of every page
    panel.ShowPage("DemoPage");
    const ZRFwidget* start = panel.Widget(601);
    EXPECT_EQ(std::make_tuple(start->x, start->y, start->w, start->h), std::make_tuple(200, 200, 120, 50));
    EXPECT_EQ(start->style & (kStyleFontMask | kStyleAlignMask | UI_SHADOW),
              UI_FONT_BIG | UI_TOPLEFT | UI_SHADOW);
    EXPECT_EQ(start->kind, kKindButton);
    EXPECT_EQ(start->style & kStyleLedMask, 1u);
    EXPECT_EQ(std::make_pair(panel.Widget(621)->x, panel.Widget(621)->y), std::make_pair(10, 154));
    EXPECT_TRUE(ShowsBackground(11, 49, 89, 47));
    EXPECT_FALSE(ShowsBackground(200, 200, 120, 50));
    // The big caption in the top left corner, and the drop shadow beyond the right edge.
    EXPECT_GT(ChangedPixels(200 + 7, 200 + 5, 60, 20), 10);
    const uint32_t shadow = display.snapshot().pixel(200 + 120 + 4, 200 + 25);
    const uint32_t ground = ZRFskin::Instance().Elements().background->pixel(200 + 120 + 4, 200 + 25);
    EXPECT_LT(os::greenOf(shadow), os::greenOf(ground));
}

}  // namespace
